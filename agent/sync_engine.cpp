#include "sync_engine.h"


#include <algorithm>
#include <map>

#include "backup_engine.h"
#include "backup_selection.h"
#include "dump_options.h"
#include "helpers.h"
#include "job_context.h"
#include "job_records.h"
#include "report_ageing.h"
#include "restore_engine.h"
#include "sync_transfer.h"

namespace {

// The start of every item's mysqldump command for the source server.
TDumpCommands BaseDumpCommands(const TtblJob& job, const TtblServer& source)
{
    TMySqlCommand command = build_dump_command(source);
    command.AppendSwitches(content_switch(job.contenttype));
    command.AppendSwitches(charset_switch(job.defcharset));
    return MakeDumpCommands(command, job.optionMask, job.packetSize, job.netBufferLength, job.extraOptions);
}

// A filter may match the server's own databases only by naming one (a mask without
// wildcards equal to its name): "*" must not carry mysql to another server.
void DropUnnamedSystemDatabases(const std::string& filters, std::vector<TSelectionEntry>& selection)
{
    std::vector<std::string> named;
    for (const std::string& pattern : SplitTextLines(filters)) {
        std::string dbMask, tableMask;
        split_filter_pattern(pattern, dbMask, tableMask);
        named.push_back(dbMask);
    }
    std::erase_if(selection, [&](const TSelectionEntry& entry) {
        return IsSystemDatabase(entry.database) && IndexOfMySqlName(named, entry.database) < 0;
    });
}

// Each database of a backup selection into a target database of its own name.
void AppendSameNamed(const std::vector<TSelectionEntry>& from, std::vector<TSyncSelection>& to)
{
    for (const TSelectionEntry& entry : from)
        to.push_back({entry.database, entry.database, entry.tables});
}

// An item whose target is its own source would drop or overwrite what it is reading.
// Database names compare as the source server compares them (it matters only when the
// target is that server); unknown, they are taken to be one.
bool TargetIsSource(const TtblJob& job, const TtblServer& target, const DB_SYNC_DATA& item, MYSQL* sourceConn)
{
    const bool ignoresCase = !sourceConn || ServerIgnoresNameCase(sourceConn);
    if (!SameMySqlName(item.dbname, item.target_dbname, ignoresCase))
        return false;
    TtblServer source;
    if (!source.LoadByName(job.servername))
        return SameMySqlName(job.servername, target.servername);
    return SameMySqlServer(source, target);
}

// The run's target server for an item (loaded once, into job->server); none, logged, when
// it cannot be loaded or when the item's target is its own source.
const TtblServer* CheckedTarget(TJobRunContext* thread, TtblJob* job, const DB_SYNC_DATA& item, MYSQL* source)
{
    if (!job->server) {
        auto target = std::make_unique<TtblServer>();
        if (!target->LoadByName(item.target_server)) {
            thread->LogError("Failed to load the settings of target server %s: it may have been renamed or deleted.",
                             item.target_server.c_str());
            return nullptr;
        }
        job->server = std::move(target);
    } else if (!SameMySqlName(item.target_server, job->server->servername)) {
        // One target server per run: an older text may name others.
        thread->LogNotice("Target server of [%s] is %s: it goes to %s, as every item of the job does.",
                          item.dbname.c_str(), item.target_server.c_str(), job->server->servername.c_str());
    }
    if (TargetIsSource(*job, *job->server, item, source)) {
        thread->LogError("Source and target of [%s] are the same database on the same server: it is not synchronized.",
                         item.dbname.c_str());
        return nullptr;
    }
    return job->server.get();
}

// Closes the target connection and forgets the target's database list.
void CloseTarget(TtblJob* job)
{
    job->connection.reset();
    job->syncList.clear();
}

// The dump command and the kept backup file of every item.
bool CompleteItems(TtblJob* job, TJobRunContext* thread, const TDumpCommands& base,
                   std::vector<std::unique_ptr<DB_SYNC_DATA>>& items)
{
    for (auto& item : items) {
        item->dumpcommand = base.ForTable(item->backuplevel == ilTable);
        if (item->backuplevel == ilTable)
            item->dumpcommand.AppendNames({item->dbname, item->tablename}, " " + item->dbname + " " + item->tablename);
        else
            item->dumpcommand.AppendNames({item->dbname}, " " + item->dbname);
        if (job->syncmode != 0)
            continue;
        const std::string table = item->backuplevel == ilTable ? item->tablename : std::string();
        item->backupfile = job->backuppath + expand_sync_name_rule(job->namerule, job->servername, item->dbname,
                                                                   table, job->startTime, job->outputfiletype == 1);
        if (!PathInsideFolder(item->backupfile, job->backuppath)) {
            thread->LogError("Backup file %s is not inside the backup folder %s: please check the name rule.",
                             item->backupfile.c_str(), job->backuppath.c_str());
            return false;
        }
        if (!create_backup_path(thread, item->backupfile))
            return false;
    }
    return true;
}

// A connection to the source server, to read what its databases' defaults are; none
// (noted: new targets then get the target server's defaults) when it cannot be made.
// False (logged) when the source took the connection and never greeted: the job ends.
bool ConnectSource(const TtblJob& job, TJobRunContext* thread, MySqlHandle& conn)
{
    TtblServer source;
    if (!source.LoadByName(job.servername))
        return true;
    std::string error;
    if (!connect_dump_source(source, conn, error, thread))
        return false;
    if (!conn)
        thread->LogNotice("Cannot read the character sets of the source databases: %s", error.c_str());
    return true;
}

// The source database's defaults: a target made new gets them, and so does a kept backup
// (a container in its settings entry, a raw or gzip SQL dump in its head line).
void ReadSourceDefaults(MYSQL* source, DB_SYNC_DATA& item)
{
    std::string error;
    if (!source || !ReadDatabaseCharset(source, item.dbname, item.sourceDefaults, error))
        item.sourceDefaults = {};
}

// Table items of views after those of base tables (from `first` on): a view is made only
// where the tables it reads are. The source tells which tables are views.
void PutViewsLast(MYSQL* source, std::vector<std::unique_ptr<DB_SYNC_DATA>>& items, size_t first)
{
    if (!source)
        return;
    std::map<std::string, std::vector<std::string>> views;
    auto isView = [&](const DB_SYNC_DATA& item) {
        if (item.backuplevel != 1)
            return false;
        auto it = views.find(item.dbname);
        if (it == views.end()) {
            std::string error;
            it = views.emplace(item.dbname, std::vector<std::string>()).first;
            ListViews(source, item.dbname, it->second, error);
        }
        return std::find(it->second.begin(), it->second.end(), item.tablename) != it->second.end();
    };
    std::stable_partition(items.begin() + static_cast<std::ptrdiff_t>(first), items.end(),
                          [&](const std::unique_ptr<DB_SYNC_DATA>& item) { return !isView(*item); });
}

}  // namespace

bool run_sync_job(TtblJob* job, TJobRunContext* thread)
{
    if (!prepare_sync_job(job, thread, job->syncItems)) {
        CloseTarget(job);
        job->status = jsFailed;
        return false;
    }
    run_sync_commands(job, thread, job->syncItems);
    delete_aged_backups(job, thread);
    delete_aged_reports(thread);
    return job->status == jsSucceeded;
}

bool prepare_sync_job(TtblJob* job, TJobRunContext* thread, std::vector<std::unique_ptr<DB_SYNC_DATA>>& items)
{
    TtblServer source;
    if (!source.LoadByName(job->servername)) {
        thread->LogNotice("MySQL Server : %s has been renamed or deleted.", job->servername.c_str());
        return false;
    }

    job->namerule = read_name_rule(job->namerule);

    if (job->syncmode == 0) {
        if (!prepare_backup_path(job, thread))
            return false;
    } else {
        thread->LogInfo("Sync on the fly.");
    }

    const TDumpCommands base = BaseDumpCommands(*job, source);

    std::vector<TSyncSelection> selection;
    int version = 0;
    int overwrite = 0;
    std::string sourceName, targetName;
    if (!read_sync_database_list(job->resbackups, version, sourceName, targetName, overwrite, selection)) {
        thread->LogError("Failed to get the sync database list.");
        return false;
    }

    if (version == 0) {
        thread->LogNotice("The sync job settings are of an older version.");
        const bool prepared = prepare_old_sync_commands(job, thread, items);
        // Nothing more is asked of the target before the transfer.
        CloseTarget(job);
        if (!prepared)
            return false;
    } else {
        if (job->usefilter) {
            selection.clear();
            // With an exclusion the filter names what is left out; the exclusion itself then
            // keeps the server's own databases out.
            bool selected;
            if (job->isexclude) {
                std::vector<TSelectionEntry> filtered;
                selected = select_filtered_items(job, source, filtered, thread);
                AppendSameNamed(filtered, selection);
            } else {
                selected = select_sync_filtered_items(job, source, selection, thread);
            }
            if (!selected) {
                thread->LogError("Failed to prepare the filter selection.");
                return false;
            }
        }
        if (job->isexclude && !select_sync_excluded_items(job, source, selection, thread)) {
            thread->LogError("Failed to get the exclusion list.");
            return false;
        }
        std::string settings;
        if (!build_sync_settings(selection, sourceName, targetName, overwrite, settings)) {
            thread->LogError("Failed to get the sync settings.");
            return false;
        }
        if (!prepare_sync_commands(job, thread, settings, sourceName, targetName, overwrite, items)) {
            thread->LogError("Failed to prepare the sync job commands.");
            return false;
        }
    }
    return CompleteItems(job, thread, base, items);
}

bool select_sync_filtered_items(TtblJob* job, const TtblServer& source, std::vector<TSyncSelection>& selection,
                                TJobRunContext* thread)
{
    std::vector<TSelectionEntry> filtered;
    if (!select_filtered_items(job, source, filtered, thread))
        return false;
    DropUnnamedSystemDatabases(job->filters, filtered);
    AppendSameNamed(filtered, selection);
    return true;
}

bool select_sync_excluded_items(TtblJob*, const TtblServer& source, std::vector<TSyncSelection>& selection,
                                TJobRunContext* thread)
{
    // Only the source database of an entry counts: "db=>target[t]" excludes t of db.
    std::vector<TSelectionEntry> excluded;
    for (const TSyncSelection& s : selection)
        excluded.push_back({s.database, s.tables});
    std::vector<TSelectionEntry> remaining;
    if (!exclude_selection_lines(source, excluded, remaining, thread, [](const std::string& database, bool named) {
            return named || !IsSystemDatabase(database);
        }))
        return false;
    selection.clear();
    AppendSameNamed(remaining, selection);
    return true;
}

bool prepare_sync_commands(TtblJob* job, TJobRunContext* thread, const std::string& settings,
                           const std::string& sourceServer, const std::string& targetServer, int overwrite,
                           std::vector<std::unique_ptr<DB_SYNC_DATA>>& items)
{
    if (settings.empty())
        return false;
    thread->LogInfo("Preparing the sync commands ... ...");
    std::vector<std::unique_ptr<DB_SYNC_DATA>> read;
    read_sync_items(settings, 1, sourceServer, targetServer, overwrite, job->defcharset, read);

    MySqlHandle source;
    if (!ConnectSource(*job, thread, source))
        return false;
    const size_t first = items.size();
    // Every item is checked before any target is prepared: an item refused late must not
    // leave databases made or dropped for the items before it.
    bool result = std::all_of(read.begin(), read.end(), [&](const std::unique_ptr<DB_SYNC_DATA>& item) {
        return CheckedTarget(thread, job, *item, source.get()) != nullptr;
    });
    for (auto& item : read) {
        if (!result)
            break;
        ReadSourceDefaults(source.get(), *item);
        item->clientcommand = build_sync_target_command(thread, job, *item, source.get());
        result = !item->clientcommand.Program().empty();
        if (result)
            items.push_back(std::move(item));
    }
    if (!result)
        thread->LogError("Failed to prepare the sync target command.");
    PutViewsLast(source.get(), items, first);
    if (job->connection) {
        thread->LogInfo("Closing the target server connection ... ...");
        CloseTarget(job);
        thread->LogInfo("OK");
    }
    if (result)
        thread->LogInfo("The sync commands are prepared.");
    return result;
}

bool prepare_old_sync_commands(TtblJob* job, TJobRunContext* thread,
                               std::vector<std::unique_ptr<DB_SYNC_DATA>>& items)
{
    std::vector<std::unique_ptr<DB_SYNC_DATA>> read;
    if (!read_sync_items(job->resbackups, 0, "", "", 0, job->defcharset, read))
        return false;
    MySqlHandle source;
    if (!ConnectSource(*job, thread, source))
        return false;
    const size_t first = items.size();
    for (auto& item : read) {
        ReadSourceDefaults(source.get(), *item);
        item->clientcommand = build_sync_target_command(thread, job, *item, source.get());
        if (job->server)
            item->target_server = job->server->servername;  // where it really goes
        items.push_back(std::move(item));
    }
    PutViewsLast(source.get(), items, first);
    return true;
}

TMySqlCommand build_sync_target_command(TJobRunContext* thread, TtblJob* job, const DB_SYNC_DATA& item,
                                        MYSQL* source)
{
    const TtblServer* target = CheckedTarget(thread, job, item, source);
    if (!target || !prepare_sync_target(thread, job, *target, item.target_dbname, item.overwrite, item.backuplevel,
                                        item.sourceDefaults))
        return {};
    return build_client_command(*target, charset_switch(item.charset), item.target_dbname);
}

bool prepare_sync_target(TJobRunContext* thread, TtblJob* job, const TtblServer& target,
                         const std::string& database, int overwrite, int backuplevel, const TDatabaseCharset& wanted)
{
    TTargetRequest request;
    request.database = database;
    request.wanted = wanted;
    if (overwrite == 1 && backuplevel != 1) {
        if (IsSystemDatabase(database))
            // Dropping it would take the target's user accounts (or cannot be done at all).
            thread->LogNotice("%s is a system database: it is not dropped before the synchronization.",
                              database.c_str());
        else
            request.dropFirst = true;
    }
    TTargetOutcome out;
    const bool ok = PrepareTargetDatabase(
        target.ConnInfo(), job->connection, job->syncList, request, out, [&](TTargetStep step, bool done) {
            if (step == TTargetStep::Connect && !done)
                thread->LogInfo("Connecting to target server [%s] ... ...", target.servername.c_str());
            else if (step == TTargetStep::List && !done)
                thread->LogInfo("Getting database information ... ...");
            else
                thread->LogInfo("OK");
        });
    if (!log_target_failures(thread, out, ok, target.servername))
        return false;
    log_target_charset(thread, out);
    return true;
}
