#include "mysql_client.h"

#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <errmsg.h>

#include <cerrno>

#include <cstdlib>
#include <mutex>
#include <set>

namespace {

std::mutex timeoutsMutex;
MYSQL_TIMEOUTS defaultTimeouts;

// The open connections, so that a cancel can cut them. A connection leaves the set before
// it is closed, under the lock, so no socket is shut down after its number was freed.
std::mutex openMutex;
std::set<MYSQL*> openConnections;
// The wake-ups of connection attempts under way: an abort rings each.
std::set<int> connectingWakes;

// Runs the connection attempt without blocking, so that an abort can end it while the
// server is silent; the attempt still keeps its own time limits. False when it failed or
// was aborted (`aborted` set then).
bool ConnectAbortably(MYSQL* conn, const MYSQL_CONN_INFO& info, bool& aborted)
{
    aborted = false;
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0 || mysql_optionsv(conn, MYSQL_OPT_NONBLOCK, 0) != 0) {
        if (wake >= 0)
            close(wake);
        return mysql_real_connect(conn, info.host.c_str(), info.user.c_str(), info.password.c_str(), nullptr,
                                  static_cast<unsigned int>(info.port), nullptr, 0) != nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(openMutex);
        connectingWakes.insert(wake);
    }
    MYSQL* ret = nullptr;
    int status = mysql_real_connect_start(&ret, conn, info.host.c_str(), info.user.c_str(), info.password.c_str(),
                                          nullptr, static_cast<unsigned int>(info.port), nullptr, 0);
    while (status != 0) {
        short events = 0;
        if (status & MYSQL_WAIT_READ)
            events |= POLLIN;
        if (status & MYSQL_WAIT_WRITE)
            events |= POLLOUT;
        if (status & MYSQL_WAIT_EXCEPT)
            events |= POLLPRI;
        int timeoutMs = (status & MYSQL_WAIT_TIMEOUT) ? static_cast<int>(mysql_get_timeout_value_ms(conn)) : -1;
        pollfd fds[2] = {{static_cast<int>(mysql_get_socket(conn)), events, 0}, {wake, POLLIN, 0}};
        int rc = poll(fds, 2, timeoutMs);
        if (rc < 0 && errno == EINTR)
            continue;
        if (fds[1].revents) {
            aborted = true;
            break;
        }
        int happened = 0;
        if (rc == 0)
            happened = MYSQL_WAIT_TIMEOUT;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
            happened |= MYSQL_WAIT_READ;
        if (fds[0].revents & (POLLOUT | POLLHUP | POLLERR))
            happened |= MYSQL_WAIT_WRITE;
        if (fds[0].revents & POLLPRI)
            happened |= MYSQL_WAIT_EXCEPT;
        status = mysql_real_connect_cont(&ret, conn, happened);
    }
    {
        std::lock_guard<std::mutex> lock(openMutex);
        connectingWakes.erase(wake);
    }
    close(wake);
    return !aborted && ret != nullptr;
}

std::string ClientError(MYSQL* conn)
{
    const char* e = mysql_error(conn);
    return e ? e : "";
}

// The client library takes a missing setting as nullptr, not as "".
const char* OrNull(const std::string& s)
{
    return s.empty() ? nullptr : s.c_str();
}

// Appends the first column of every row whose first column is not NULL, and frees the
// result.
void TakeFirstColumn(MYSQL_RES* res, std::vector<std::string>& list)
{
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        if (!row[0])
            continue;
        unsigned long* lengths = mysql_fetch_lengths(res);
        list.emplace_back(row[0], lengths ? lengths[0] : std::char_traits<char>::length(row[0]));
    }
    mysql_free_result(res);
}

// 1 when the server lists the database (compared byte for byte, with case), 0 when it
// does not, -1 when the list failed (error set).
int DatabaseListed(MYSQL* conn, const std::string& database, std::string& error)
{
    std::vector<std::string> names;
    if (!ListDatabases(conn, names, error))
        return -1;
    for (const std::string& n : names)
        if (n == database)
            return 1;
    return 0;
}

bool RunStatement(MYSQL* conn, const std::string& sql, std::string& error)
{
    if (mysql_real_query(conn, sql.data(), sql.size()) != 0) {
        error = ClientError(conn);
        return false;
    }
    // A statement like these returns no rows; drain anything that came anyway.
    if (MYSQL_RES* res = mysql_store_result(conn))
        mysql_free_result(res);
    return true;
}

}  // namespace

std::string QuoteMySqlIdentifier(const std::string& name)
{
    std::string out = "`";
    for (char c : name) {
        out += c;
        if (c == '`')
            out += '`';
    }
    out += '`';
    return out;
}

void SetDefaultMySqlTimeouts(const MYSQL_TIMEOUTS& timeouts)
{
    std::lock_guard<std::mutex> lock(timeoutsMutex);
    defaultTimeouts = timeouts;
}

MYSQL_TIMEOUTS DefaultMySqlTimeouts()
{
    std::lock_guard<std::mutex> lock(timeoutsMutex);
    return defaultTimeouts;
}

void AbortMySqlConnections()
{
    std::lock_guard<std::mutex> lock(openMutex);
    for (int wake : connectingWakes) {
        uint64_t one = 1;
        (void)!write(wake, &one, sizeof one);
    }
    for (MYSQL* conn : openConnections) {
        my_socket fd = mysql_get_socket(conn);
        if (fd != MARIADB_INVALID_SOCKET)
            shutdown(fd, SHUT_RDWR);
    }
}

MYSQL* ConnectMySql(MYSQL_CONN_INFO& info)
{
    // mysql_init is not thread-safe until the library is set up once.
    static std::once_flag libraryInit;
    std::call_once(libraryInit, [] { mysql_library_init(0, nullptr, nullptr); });

    MYSQL* conn = mysql_init(nullptr);
    if (!conn) {
        info.error = "MySQL error: out of memory\n";
        return nullptr;
    }
    if (info.use_ssl) {
        if (mysql_ssl_set(conn, OrNull(info.ssl_key), OrNull(info.ssl_cert), OrNull(info.ssl_ca),
                          OrNull(info.ssl_capath), OrNull(info.ssl_cipher)) != 0) {
            info.error = "MySQL error: " + ClientError(conn) + "\n";
            mysql_close(conn);
            return nullptr;
        }
        // Asked for SSL means no silent fall-back to a plain connection.
        my_bool enforce = 1;
        mysql_optionsv(conn, MYSQL_OPT_SSL_ENFORCE, &enforce);
        my_bool verify = (!info.ssl_ca.empty() || !info.ssl_capath.empty()) ? 1 : 0;
        mysql_optionsv(conn, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    }
    // A server that accepts and then says nothing must not hold the caller for ever.
    for (auto [option, seconds] : {std::pair{MYSQL_OPT_CONNECT_TIMEOUT, info.timeouts.connect},
                                   std::pair{MYSQL_OPT_READ_TIMEOUT, info.timeouts.read},
                                   std::pair{MYSQL_OPT_WRITE_TIMEOUT, info.timeouts.write}}) {
        unsigned int value = seconds > 0 ? static_cast<unsigned int>(seconds) : 0;
        if (value > 0)
            mysql_optionsv(conn, option, &value);
    }
    bool aborted = false;
    if (!ConnectAbortably(conn, info, aborted)) {
        info.errorNumber = aborted ? 0 : mysql_errno(conn);
        info.error = "MySQL error: " + (aborted ? std::string("the connection attempt was canceled") : ClientError(conn)) + "\n";
        mysql_close(conn);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(openMutex);
    openConnections.insert(conn);
    return conn;
}

bool ServerDidNotAnswer(unsigned int errorNumber)
{
    switch (errorNumber) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_UNKNOWN_HOST:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
        return true;
    default:
        return false;
    }
}

bool ServerNeverGreeted(unsigned int errorNumber)
{
    return errorNumber == CR_SERVER_LOST || errorNumber == CR_SERVER_LOST_EXTENDED;
}

void CloseMySql(MYSQL* conn)
{
    if (!conn)
        return;
    {
        std::lock_guard<std::mutex> lock(openMutex);
        openConnections.erase(conn);
    }
    mysql_close(conn);
}

bool ListDatabases(MYSQL* conn, std::vector<std::string>& list, std::string& error)
{
    MYSQL_RES* res = mysql_list_dbs(conn, nullptr);
    if (!res) {
        error = "MySQL: Cannot list databases: " + ClientError(conn) + "\n";
        return false;
    }
    TakeFirstColumn(res, list);
    return true;
}

bool ListTables(MYSQL* conn, const std::string& database, std::vector<std::string>& list,
                std::string& error)
{
    if (mysql_select_db(conn, database.c_str()) != 0) {
        error = "MySQL: Cannot connect to db " + database + ": " + ClientError(conn) + "\n";
        return false;
    }
    MYSQL_RES* res = mysql_list_tables(conn, nullptr);
    if (!res) {
        error = "MySQL: Cannot list tables in " + database + ": " + ClientError(conn) + "\n";
        return false;
    }
    TakeFirstColumn(res, list);
    return true;
}

bool CreateDatabaseIfMissing(MYSQL* conn, const std::string& database, std::string& error)
{
    int listed = DatabaseListed(conn, database, error);
    if (listed != 0)
        return listed == 1;
    return RunStatement(conn, "create database " + QuoteMySqlIdentifier(database), error);
}

bool DropDatabaseIfExists(MYSQL* conn, const std::string& database, std::string& error)
{
    int listed = DatabaseListed(conn, database, error);
    if (listed != 1)
        return listed == 0;
    return RunStatement(conn, "drop database " + QuoteMySqlIdentifier(database), error);
}

bool ServerIgnoresNameCase(MYSQL* conn)
{
    if (mysql_query(conn, "select @@lower_case_table_names") != 0)
        return false;
    MYSQL_RES* res = mysql_store_result(conn);
    if (!res)
        return false;
    bool ignores = false;
    if (MYSQL_ROW row = mysql_fetch_row(res))
        ignores = row[0] && std::atoi(row[0]) != 0;
    mysql_free_result(res);
    return ignores;
}

bool IsSystemDatabase(const std::string& name)
{
    static const char* const kSystem[] = {"information_schema", "performance_schema", "mysql", "sys"};
    for (const char* s : kSystem)
        if (strcasecmp(name.c_str(), s) == 0)
            return true;
    return false;
}
