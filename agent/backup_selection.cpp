/*
 * Turns a backup job's selection of databases and tables into backup items, checking each against
 * the live MySQL server. select_filtered_items and exclude_selection_lines build the selection
 * entries from filter masks or from exclusions. select_backup_items then makes one TCommandData
 * per database or table through AddItem, which gives each item its dump command, its file path and
 * its folder. Connections are opened only when a list or the databases' defaults must be read, and
 * every failure is logged through the job's run context.
 */
#include "backup_selection.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

#include "dump_options.h"
#include "helpers.h"
#include "job_context.h"
#include "job_records.h"
#include "masks.h"
#include "mysql_command.h"
#include "target_db.h"

bool SameMySqlName(const std::string& a, const std::string& b)
{
    // strcasecmp compares byte by byte, folding only ASCII letters, so "Shop" equals "SHOP".
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

int IndexOfMySqlName(const std::vector<std::string>& list, const std::string& name)
{
    return IndexOfMySqlName(list, name, true);
}

bool SameMySqlName(const std::string& a, const std::string& b, bool ignoresCase)
{
    return ignoresCase ? SameMySqlName(a, b) : a == b;
}

int IndexOfMySqlName(const std::vector<std::string>& list, const std::string& name, bool ignoresCase)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (SameMySqlName(list[i], name, ignoresCase))
            return static_cast<int>(i);
    // A name listed twice gives the index of its first entry.
    return -1;
}

namespace {

MySqlHandle Connect(const TtblServer& server, TJobRunContext* thread)
{
    MYSQL_CONN_INFO info = server.ConnInfo();
    MySqlHandle conn(ConnectMySql(info));
    // The reason comes from info.error, which ConnectMySql fills on failure.
    if (!conn)
        thread->LogError("Failed to connect to the MySQL server: %s", info.error.c_str());
    return conn;
}

// A connection and the server's databases; none (logged) when either fails.
MySqlHandle ConnectAndListDatabases(const TtblServer& server, std::vector<std::string>& databases,
                                    TJobRunContext* thread)
{
    MySqlHandle conn = Connect(server, thread);
    // Dropping the handle on a listing failure lets callers test only the handle: an empty one
    // means either step failed, and both are already logged.
    if (conn && !get_database_list(conn.get(), server, databases, thread))
        conn.reset();
    return conn;
}

// Erases every "_[table]" (8 characters), so a database item's file name has no empty table part.
// For example, "[database]_[table]" becomes "[database]".
std::string RemoveTableKeyword(const std::string& rule)
{
    std::string out = rule;
    for (size_t p; (p = out.find("_[table]")) != std::string::npos;)
        out.erase(p, 8);
    return out;
}

// Adds one item, after making its folder. False (and no item) when the file would lie
// outside the backup folder or its folder cannot be made.
bool AddItem(TtblJob* job, const TDumpCommands& commands, const std::string& database, const std::string& table,
             const TDatabaseCharset& charset, TJobRunContext* thread)
{
    auto item = std::make_unique<TCommandData>();
    item->database = database;
    item->charset = charset.charset;
    item->collation = charset.collation;
    item->table = table;
    // A table item is made whenever a table name is given, whatever job->tablelevel says.
    item->level = table.empty() ? 0 : 1;
    item->command = commands.ForTable(!table.empty());
    if (table.empty())
        item->command.AppendNames({database}, " " + database);
    else
        item->command.AppendNames({database, table}, " --databases " + database + " --tables " + table);
    item->backupFormat = job->backup_format;
    std::string rule = table.empty() ? RemoveTableKeyword(job->namerule) : job->namerule;
    item->file = job->backuppath +
                 build_name_rule(rule, job->servername, database, table, job->startTime, job->outputfiletype == 1);
    // Checked after build_name_rule because database and table names enter the path and could lead
    // it out of the backup folder.
    if (!PathInsideFolder(item->file, job->backuppath)) {
        thread->LogError("Backup file %s is not inside the backup folder %s: please check the name rule.",
                         item->file.c_str(), job->backuppath.c_str());
        return false;
    }
    // Folders are made while items are built, so a folder that cannot be made stops the selection
    // before any dump starts.
    if (!create_backup_path(thread, item->file))
        return false;
    // The item is added only after both checks, so a failed item leaves nothing behind. Items
    // added before it stay in job->backupItems.
    job->backupItems.push_back(std::move(item));
    return true;
}

}  // namespace

bool connect_dump_source(const TtblServer& server, MySqlHandle& conn, std::string& error, TJobRunContext* thread)
{
    MYSQL_CONN_INFO info = server.ConnInfo();
    conn.reset(ConnectMySql(info));
    if (conn)
        return true;
    error = info.error;
    // A server that kept this attempt waiting for its greeting would hold every dump as
    // long again.
    if (ServerNeverGreeted(info.errorNumber)) {
        thread->LogError("Failed to connect to the MySQL server: %s", error.c_str());
        return false;
    }
    // True with conn empty: the caller goes on without the databases' defaults, and error holds
    // the reason.
    return true;
}

bool get_database_list(MYSQL* conn, const TtblServer&, std::vector<std::string>& list, TJobRunContext* thread)
{
    std::string error;
    if (ListDatabases(conn, list, error))
        return true;
    thread->LogError("Failed to get the database list: %s", error.c_str());
    return false;
}

bool get_table_list(MYSQL* conn, const TtblServer&, const std::string& database, std::vector<std::string>& list,
                    TJobRunContext* thread)
{
    std::string error;
    // Only the entries appended from here on are reordered below. Entries already in the list keep
    // their place: with 2 earlier entries and 3 new tables, only positions 2 to 4 move.
    const size_t first = list.size();
    if (!ListTables(conn, database, list, error)) {
        thread->LogError("Failed to get the table list: %s", error.c_str());
        return false;
    }
    // Views after the base tables they read: items restored or copied one by one in this
    // order find their tables there. Without the view list the server's order stays.
    std::vector<std::string> views;
    if (ListViews(conn, database, views, error))
        std::stable_partition(list.begin() + static_cast<std::ptrdiff_t>(first), list.end(),
                              [&](const std::string& t) { return std::find(views.begin(), views.end(), t) == views.end(); });
    return true;
}

bool create_backup_path(TJobRunContext* thread, const std::string& file)
{
    size_t cut = LastCharPos(file, '/');
    std::string folder = file.substr(0, cut);
    struct stat st;
    // An empty folder part or an existing directory needs nothing made.
    if (folder.empty() || (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return true;
    // The return value of CreateSharedDirectory is not taken alone. The folder must also exist as
    // a directory afterwards.
    if (CreateSharedDirectory(folder) == 1 && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        thread->LogInfo("OK");
        return true;
    }
    thread->LogError("Failed to create backup folder : %s", folder.c_str());
    return false;
}

bool select_backup_items(TtblJob* job, const TtblServer& server, const TDumpCommands& commands,
                         const std::vector<TSelectionEntry>& selection, TJobRunContext* thread)
{
    if (selection.empty()) {
        thread->LogError("No database selected.");
        return false;
    }
    MySqlHandle conn;
    bool triedQuietly = false;
    for (const TSelectionEntry& entry : selection) {
        const std::string& database = entry.database;
        std::vector<std::string> tables = entry.tables;
        // Only here does a failed connection end the job, through Connect's logged error, since
        // the table list cannot be had without it.
        if (tables.empty() && job->tablelevel == ilTable) {
            if (!conn) {
                conn = Connect(server, thread);
                if (!conn)
                    return false;
            }
            if (!get_table_list(conn.get(), server, database, tables, thread))
                return false;
        }
        // The database's defaults go with the backup (a container's settings entry, a
        // dump's head line), so that a database made from it gets them again. Only asked
        // for: without an answer the backup goes on.
        TDatabaseCharset charset;
        std::string error;
        // Tried at most once per call. A quiet failure leaves conn empty for the rest of the loop,
        // so every later database also goes without its defaults.
        if (!conn && !triedQuietly) {
            triedQuietly = true;
            if (!connect_dump_source(server, conn, error, thread))
                return false;
        }
        // A failed read clears any partial answer, so the item gets "" for both charset and
        // collation.
        if (conn && !ReadDatabaseCharset(conn.get(), database, charset, error))
            charset = {};
        if (tables.empty()) {
            if (!AddItem(job, commands, database, "", charset, thread))
                return false;
            continue;
        }
        // Each table of the entry shares the database's charset. The first AddItem failure ends
        // the whole selection.
        for (const std::string& table : tables)
            if (!AddItem(job, commands, database, table, charset, thread))
                return false;
    }
    return true;
}

bool exclude_selection_lines(const TtblServer& server, const std::vector<TSelectionEntry>& excluded,
                             std::vector<TSelectionEntry>& selection, TJobRunContext* thread,
                             const std::function<bool(const std::string&, bool)>& keep)
{
    std::vector<std::string> databases;
    MySqlHandle conn = ConnectAndListDatabases(server, databases, thread);
    if (!conn)
        return false;
    // "mixedcase" leaves "MixedCase" alone on a server that keeps case apart.
    const bool ignoresCase = ServerIgnoresNameCase(conn.get());
    // Per database still selected: no entry = whole, else the tables that remain.
    std::vector<std::vector<std::string>> remaining(databases.size());
    std::vector<bool> limited(databases.size(), false);
    std::vector<bool> dropped(databases.size(), false);
    for (const auto& [database, tables] : excluded) {
        int index = IndexOfMySqlName(databases, database, ignoresCase);
        if (index < 0) {
            // A database that has gone from the server is nothing to leave out.
            thread->LogNotice("Excluded database %s does not exist on the server: skipped.", database.c_str());
            continue;
        }
        // An entry without tables drops the whole database, even after earlier entries had limited
        // it.
        if (tables.empty()) {
            dropped[index] = true;
            continue;
        }
        if (!limited[index]) {
            if (!get_table_list(conn.get(), server, databases[index], remaining[index], thread))
                return false;
            limited[index] = true;
        }
        std::vector<std::string>& left = remaining[index];
        const std::vector<std::string>& gone = tables;  // a lambda of clang 14 takes no binding
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [&](const std::string& t) { return IndexOfMySqlName(gone, t, ignoresCase) >= 0; }),
                   left.end());
        // Every table left out: so is the database.
        if (left.empty())
            dropped[index] = true;
    }
    // The server is no longer needed once the exclusions are applied, so the connection is closed
    // before keep runs.
    conn.reset();
    // Unlike select_filtered_items, the given selection is replaced, not appended to. For example,
    // with databases a, b and c, excluding b's table t1 while b holds t1 and t2 gives a whole, b
    // with [t2], and c whole.
    selection.clear();
    for (size_t i = 0; i < databases.size(); ++i)
        if (!dropped[i] && (!keep || keep(databases[i], limited[i])))
            selection.push_back({databases[i], limited[i] ? remaining[i] : std::vector<std::string>{}});
    return true;
}

bool select_excluded_items(TtblJob* job, const TtblServer& server, const TDumpCommands& commands,
                           const std::vector<TSelectionEntry>& excluded, TJobRunContext* thread)
{
    std::vector<TSelectionEntry> selection;
    // No keep callback, so only the exclusions themselves remove databases.
    if (!exclude_selection_lines(server, excluded, selection, thread))
        return false;
    return select_backup_items(job, server, commands, selection, thread);
}

bool select_filtered_items(TtblJob* job, const TtblServer& server, std::vector<TSelectionEntry>& selection,
                           TJobRunContext* thread)
{
    std::vector<std::string> databases;
    MySqlHandle conn = ConnectAndListDatabases(server, databases, thread);
    if (!conn)
        return false;
    std::vector<TSelectionEntry> out;
    bool result = true;
    // Each line of job->filters is one pattern, split into a database mask and a table mask. An
    // empty table mask selects the matched database whole.
    for (const std::string& pattern : SplitTextLines(job->filters)) {
        std::string dbMask, tableMask;
        split_filter_pattern(pattern, dbMask, tableMask);
        for (const std::string& database : databases) {
            // A mask ignores letter case whatever the server's rule: "shop-*" takes
            // "Shop-Data" as well on a server that keeps the two apart.
            if (!MatchesMask(database, dbMask))
                continue;
            std::vector<std::string> kept;
            if (!tableMask.empty()) {
                std::vector<std::string> tables;
                // A failed table list stops both loops. The entries gathered so far are still
                // appended to selection below, and false is returned.
                if (!get_table_list(conn.get(), server, database, tables, thread)) {
                    result = false;
                    break;
                }
                for (const std::string& t : tables)
                    if (MatchesMask(t, tableMask))
                        kept.push_back(t);
                // A database whose tables match nothing under a table mask gets no entry from this
                // pattern.
                if (kept.empty())
                    continue;
            }
            // Patterns that match the same database share one entry, found by exact name. Tables
            // are added only once, in the order first found.
            auto it = std::find_if(out.begin(), out.end(),
                                   [&](const TSelectionEntry& e) { return e.database == database; });
            if (it == out.end()) {
                out.push_back({database, {}});
                it = out.end() - 1;
            }
            for (const std::string& t : kept)
                if (std::find(it->tables.begin(), it->tables.end(), t) == it->tables.end())
                    it->tables.push_back(t);
        }
        if (!result)
            break;
    }
    // Appended to whatever selection already holds, and not merged with it.
    selection.insert(selection.end(), out.begin(), out.end());
    return result;
}
