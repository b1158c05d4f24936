/*
 * Shared test plumbing built around a private temporary directory and a child-process runner.
 * TempDir backs both DataFolderTest, which points ALLUSERSPROFILE at it for the test's length, and
 * RunMySql, which keeps the password in an option file there. RunProgram is the single way out to
 * external programs: RunMySql feeds the mysql client SQL through it, and MakeUnrelatedCa runs
 * openssl. The MySQL server comes from environment variables, and MySqlCleanup collects the names
 * a test creates and drops them all in one mysql run when it is destroyed.
 */
#include "test_support.h"

#include <chrono>
#include <cstdlib>
#include <mysql.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "helpers.h"

namespace fs = std::filesystem;

TempDir::TempDir()
{
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory with mode 0700, so
    // the template has to be a writable buffer.
    std::string tmpl = (fs::temp_directory_path() / "vandrel-t.XXXXXX").string();
    char* p = mkdtemp(tmpl.data());
    if (!p)
        throw std::runtime_error("mkdtemp failed");
    path_ = p;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void DataFolderTest::SetUp()
{
    const char* old = std::getenv("ALLUSERSPROFILE");
    // Presence is kept apart from the value so TearDown can tell an unset variable from an empty
    // one.
    hadProfile_ = old != nullptr;
    if (old)
        oldProfile_ = old;
    setenv("ALLUSERSPROFILE", root_.Path().c_str(), 1);
}

void DataFolderTest::TearDown()
{
    if (hadProfile_)
        setenv("ALLUSERSPROFILE", oldProfile_.c_str(), 1);
    else
        unsetenv("ALLUSERSPROFILE");
}

std::string DataFolderTest::DataDir() const
{
    return VandrelDataPath();
}

bool RunningUnderCi()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

bool GetMySqlTestServer(MySqlTestServer& server)
{
    const char* host = std::getenv("VANDREL_TEST_MYSQL_HOST");
    const char* port = std::getenv("VANDREL_TEST_MYSQL_PORT");
    const char* user = std::getenv("VANDREL_TEST_MYSQL_USER");
    const char* pass = std::getenv("VANDREL_TEST_MYSQL_PASSWORD");
    const char* sock = std::getenv("VANDREL_TEST_MYSQL_SOCKET");
    // The socket variable is optional, but all four others must be set. A port that atoi reads as
    // 0 or less, such as "abc", also makes the server count as missing.
    if (!host || !port || !user || !pass)
        return false;
    server.host = host;
    server.port = std::atoi(port);
    server.user = user;
    server.password = pass;
    server.socket = sock ? sock : "";
    return server.port > 0;
}

MYSQL_CONN_INFO TestServerLogin(const MySqlTestServer& server)
{
    MYSQL_CONN_INFO login;
    login.host = server.host;
    login.user = server.user;
    login.password = server.password;
    login.port = server.port;
    return login;
}

CommandResult RunProgram(const std::vector<std::string>& argv, const std::string& input)
{
    CommandResult result;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return result;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return result;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // Output and error share one pipe, so output interleaves both. If execvp fails, the child
        // exits with 127.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    size_t written = 0;
    bool inOpen = true;
    // With no input, the child's stdin is closed at once, so a program that reads it sees end of
    // file instead of waiting.
    if (input.empty()) {
        close(in[1]);
        inOpen = false;
    }
    char buf[65536];
    for (;;) {
        // poll ignores an entry with a negative fd, so once input is finished only the output is
        // watched. Writing and reading in the same loop keeps a child that fills its output pipe
        // from blocking while input is still being written.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {inOpen ? in[1] : -1, POLLOUT, 0}};
        if (poll(fds, 2, -1) < 0)
            break;
        if (inOpen && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(in[1], input.data() + written, std::min<size_t>(65536, input.size() - written));
            if (n > 0)
                written += static_cast<size_t>(n);
            // A write error also ends the input, and the output is still read to its end.
            if (n < 0 || written >= input.size()) {
                close(in[1]);
                inOpen = false;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            ssize_t n = read(out[0], buf, sizeof buf);
            // End of file comes once every holder of the pipe's write end has closed it, normally
            // when the child exits.
            if (n <= 0)
                break;
            result.output.append(buf, static_cast<size_t>(n));
        }
    }
    if (inOpen)
        close(in[1]);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus the signal number, as shells do; for example,
    // SIGKILL gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

CommandResult RunMySql(const MySqlTestServer& server, const std::string& sql, const std::string& database)
{
    TempDir dir;
    std::string cnf = dir.File("my.cnf");
    // The password goes into an option file of mode 0600 instead of the command line. The file is
    // removed with dir when RunMySql returns.
    WriteFileText(cnf, "[client]\npassword=\"" + server.password + "\"\n");
    chmod(cnf.c_str(), 0600);
    std::vector<std::string> argv = {"mysql", "--defaults-extra-file=" + cnf, "--host=" + server.host,
                                     "--port=" + std::to_string(server.port), "--user=" + server.user,
                                     "--batch", "--skip-column-names"};
    if (!database.empty())
        argv.push_back(database);
    // The SQL reaches mysql on standard input. --batch and --skip-column-names leave only
    // tab-separated values in the output.
    return RunProgram(argv, sql);
}

size_t ThreadsOfProcess()
{
    size_t n = 0;
    // Each entry under /proc/self/task is one thread of this process.
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

size_t ThreadsOfProcessAfterJoins(size_t expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t n = ThreadsOfProcess();
    // Checks every 2 ms for up to 5 s until the count drops to expected, then returns the last
    // count, which may still be higher.
    while (n > expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        n = ThreadsOfProcess();
    }
    return n;
}

std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFileText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

MySqlCleanup::~MySqlCleanup()
{
    if (server_.port == 0 && server_.socket.empty())
        return;  // no server: nothing was made
    std::string sql;
    // All drops go to a single mysql run. "if exists" keeps names that were registered but never
    // created from failing the batch.
    for (const std::string& db : databases_)
        sql += "drop database if exists `" + db + "`;";
    for (const auto& [user, host] : users_)
        sql += "drop user if exists '" + user + "'@'" + host + "';";
    if (!sql.empty())
        RunMySql(server_, sql);
}

std::string MySqlCleanup::Database(const std::string& name)
{
    databases_.push_back(name);
    // The name comes back unchanged, so registering it can wrap the spot where it is first used.
    return name;
}

void MySqlCleanup::User(const std::string& user, const std::string& host)
{
    users_.emplace_back(user, host);
}

std::string QueryValue(MYSQL* conn, const std::string& sql)
{
    if (mysql_query(conn, sql.c_str()) != 0)
        return "error: " + std::string(mysql_error(conn));
    MYSQL_RES* res = mysql_store_result(conn);
    if (!res)
        return "";
    MYSQL_ROW row = mysql_fetch_row(res);
    std::string v = row && row[0] ? row[0] : "";
    mysql_free_result(res);
    return v;
}

CommandResult MakeUnrelatedCa(const std::string& path)
{
    // Makes a self-signed CA named Other CA, valid for one day, with its key written beside it as
    // path.key.
    return RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-days", "1", "-subj", "/CN=Other CA", "-keyout", path + ".key", "-out", path});
}
