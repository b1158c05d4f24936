#include "server_listing.h"

#include <mysqld_error.h>

#include <QThreadPool>

#include "manager_data.h"
#include "catalog_rows.h"

namespace {

// A listing keeps the user waiting: limits far below a job's, or the program's own where
// those are shorter still.
MYSQL_TIMEOUTS ListingTimeouts()
{
    MYSQL_TIMEOUTS t = DefaultMySqlTimeouts();
    auto cap = [](int& seconds, int limit) {
        if (seconds <= 0 || seconds > limit)
            seconds = limit;
    };
    cap(t.connect, 15);
    cap(t.read, 60);
    cap(t.write, 60);
    return t;
}

TServerListing ListServer(MYSQL_CONN_INFO& info, bool withTables)
{
    TServerListing out;
    MySqlHandle conn(ConnectMySql(info));
    if (!conn) {
        out.outcome = TServerListing::ConnectFailed;
        out.error = info.error;
        return out;
    }
    std::vector<std::string> names;
    if (!ListDatabases(conn.get(), names, out.error)) {
        out.outcome = TServerListing::DatabasesFailed;
        return out;
    }
    out.ignoresCase = ServerIgnoresNameCase(conn.get());
    for (const std::string& database : names) {
        auto& entry = out.databases.emplace_back(database, std::vector<std::string>());
        if (!withTables || ListTables(conn.get(), database, entry.second, out.tableError))
            continue;
        // Dropped since the list was made: no longer there to choose.
        if (mysql_errno(conn.get()) == ER_BAD_DB_ERROR) {
            out.databases.pop_back();
            out.tableError.clear();
            continue;
        }
        break;
    }
    return out;
}

}  // namespace

bool ListingConnInfo(const std::string& serverName, MYSQL_CONN_INFO& info)
{
    TServerRow row;
    if (!dm || row.LoadByName(*dm, serverName) != TRowLoad::Loaded)
        return false;
    info = row.ConnInfo();
    info.timeouts = ListingTimeouts();
    return true;
}

TServerListing ListServerDatabases(MYSQL_CONN_INFO info)
{
    return ListServer(info, true);
}

TServerListing ListServerDatabaseNames(MYSQL_CONN_INFO info)
{
    return ListServer(info, false);
}

QThreadPool* ServerWorkPool()
{
    // Never destroyed: its destructor would wait for a silent server.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // Each silent server holds a thread until its time limit: room for several.
        p->setMaxThreadCount(16);
        return p;
    }();
    return pool;
}

bool ServerWorkPending()
{
    return ServerWorkPool()->activeThreadCount() > 0;
}
