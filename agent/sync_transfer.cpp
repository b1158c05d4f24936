/*
 * Copies each prepared synchronisation item by piping a mysqldump child's output into a mysql
 * client child, and with syncmode 0 writes every chunk into a kept backup file first.
 * run_sync_commands clears unfinished backups in the items' folders, skips any item whose kept
 * backup name an earlier item already took, and fills one TCommandData per item over a single
 * shared chunk buffer. SyncItem starts the dump, checks its first chunk, starts the client and
 * lets RunWriter pick a writer by syncmode and backup_format. Every writer runs CopyToTarget's
 * loop. After both children end, the backup is committed only when both ended well.
 */
#include "sync_transfer.h"

#include <cerrno>
#include <exception>
#include <functional>
#include <map>
#include <set>

#include "backup_items.h"
#include "backup_engine.h"
#include "backup_selection.h"
#include "backup_file.h"
#include "backup_set.h"
#include "child_process.h"
#include "dump_options.h"
#include "helpers.h"
#include "job_context.h"
#include "job_records.h"
#include "restore_engine.h"
#include "streams.h"

namespace {

// Logged as a separator before each item's lines.
constexpr const char* kRuler = "-------------------------------------------------------------";
// How long a client whose input broke may take to end before its messages are read.
constexpr int kClientEndWaitMs = 10000;

// What the client has said, once it has had time to end: its input broke because it quit.
std::string ClientMessages(TJobRunContext* thread, TCOMMAND_HANDLE* client)
{
    // The wait lets a client that is quitting finish its error output, so the messages read next
    // are complete.
    wait_child_process(client, false, kClientEndWaitMs);
    return read_mysql_messages(thread, client);
}

// A keep-backup writer's step for each chunk, before the chunk goes to the target; false
// after logging why.
using TChunkSaver = std::function<bool(const char* data, uint32_t count)>;

// The copy loop every writer shares.
bool CopyToTarget(TJobRunContext* thread, TCommandData* item, TCOMMAND_HANDLE* dump,
                  TCOMMAND_HANDLE* client, int64_t& total, const TChunkSaver& save)
{
    // On entry the first chunk is already in item->buffer. Each pass saves and writes the current
    // chunk, then reads the next. A zero-byte read ends the copy, and a cancel ends it with true.
    // Example: reads of 65536 and then 0 write two chunks in all, counting the one held on entry.
    while (!thread->Terminated()) {
        // The saver runs before the write, so the kept backup holds every chunk the target
        // received; when it fails, that chunk never reaches the target.
        if (save && !save(item->buffer, item->count))
            return false;
        if (!write_client_input(client, item->buffer, item->count)) {
            // The system error text is taken at once, before the later calls can replace it.
            const std::string error = SystemErrorText();
            thread->LogError("Failed to write the data to the target database: %s", error.c_str());
            if (client->stalled)
                thread->LogError("%s", stall_limit_text(client).c_str());
            log_mysql_messages(thread, ClientMessages(thread, client));
            return false;
        }
        // The run's byte counter grows only by chunks the target accepted. run_sync_commands
        // resets it at the start of a run.
        JobBytesTransferred += item->count;
        // The next chunk overwrites the same buffer, which run_sync_commands sized to
        // kSyncChunkSize.
        const ssize_t n = read_dump_chunk(dump, item->buffer, kSyncChunkSize);
        if (n < 0) {
            log_dump_read_failure(thread, item, dump);
            return false;
        }
        if (n == 0)
            break;
        // n is at most kSyncChunkSize (65536), so it fits in uint32_t.
        item->count = static_cast<uint32_t>(n);
        total += n;
    }
    return true;
}

// The kept backup's name in the job's format, as its writer gives it.
std::string KeptBackupName(const TtblJob& job, const std::string& ruleName)
{
    // This makes the same BackupFileName call as SyncWithBackup, so it yields the exact file an
    // item's writer would create; run_sync_commands keys its collision check on it.
    return BackupFileName(ruleName, BackupFormatOf(job.backup_format), false);
}

// Format 2 (gzip) is always compressed and format 1 (raw) never is; any other format is compressed
// when iscompress is nonzero.
bool IsCompressedBackup(const TtblJob& job)
{
    if (job.backup_format == 2)
        return true;
    return job.backup_format != 1 && job.iscompress != 0;
}

// The writer the job's mode and format choose.
bool RunWriter(TtblJob* job, TJobRunContext* thread, TCommandData* data, TCOMMAND_HANDLE* dump,
               TCOMMAND_HANDLE* client, int64_t& total, std::unique_ptr<TBackupFileWriter>& file)
{
    // Any syncmode other than 0 keeps no backup, so `file` stays empty and SyncItem has nothing to
    // commit.
    if (job->syncmode != 0)
        return sync_without_backup(job, thread, data, dump, client, total);
    // Format 1 selects raw, format 2 selects gzip, and any other value selects the container
    // writer.
    switch (job->backup_format) {
    case 1:
        return sync_and_create_raw_backup(job, thread, data, dump, client, total, file);
    case 2:
        return sync_and_create_raw_gz_backup(job, thread, data, dump, client, total, file);
    default:
        return sync_and_create_velmor_backup(job, thread, data, dump, client, total, file);
    }
}

// What an item copies, as the report names it: "[db]" or "[db].table".
std::string SourceText(const DB_SYNC_DATA& item)
{
    // Example: level ilTable, dbname "shop", tablename "orders" gives "[shop].orders"; a database
    // item gives "[shop]".
    return "[" + item.dbname + "]" + (item.backuplevel == ilTable ? "." + item.tablename : std::string());
}

// An item whose kept backup would take the file of an earlier item of the run: what
// collided, and why.
void LogBackupCollision(const TtblJob& job, TJobRunContext* thread, const DB_SYNC_DATA& first,
                        const DB_SYNC_DATA& item, const std::string& file)
{
    const std::string source = SourceText(item);
    thread->LogError("Failed to synchronize %s into [%s]: its backup file %s is already the backup of %s into [%s] "
                     "in this run.",
                     source.c_str(), item.target_dbname.c_str(), file.c_str(), SourceText(first).c_str(),
                     first.target_dbname.c_str());
    const std::string table = item.backuplevel == ilTable ? item.tablename : std::string();
    const std::string firstTable = first.backuplevel == ilTable ? first.tablename : std::string();
    // A non-empty text means the job's name rule maps both sources to one name. Otherwise the same
    // target means the item is listed twice, and a different target means one source is sent to
    // two targets.
    const std::string why = name_rule_collision(job.namerule, first.dbname, firstTable, item.dbname, table);
    if (!why.empty())
        thread->LogError("%s", why.c_str());
    else if (first.target_dbname == item.target_dbname)
        thread->LogError("The job names this item more than once.");
    else
        thread->LogError("Both items back up the same source %s, and a kept backup is named after its source, "
                         "not its target: a run keeps one backup of it. To keep a backup for each target, "
                         "synchronize %s into [%s] in another job.",
                         item.backuplevel == ilTable ? "table" : "database", source.c_str(),
                         item.target_dbname.c_str());
}

// One item, from starting mysqldump to its backup row. True when it succeeded.
bool SyncItem(TtblJob* job, TJobRunContext* thread, const DB_SYNC_DATA& item, TCommandData& data)
{
    TCommandHandlePtr dump = start_dump_process(item.dumpcommand, thread);
    if (!dump)
        return false;

    if (item.backuplevel == ilTable)
        thread->LogInfo("Synchronizing [%s].%s  ....", item.dbname.c_str(), item.tablename.c_str());
    else
        thread->LogInfo("Synchronizing [%s] ....", item.dbname.c_str());
    thread->LogInfo("Level : %s ", item.backuplevel == ilDatabase ? "Database" : "Table");

    int64_t total = 0;
    int64_t read = 0;
    // check_first_chunk loads the first chunk into data.buffer, which CopyToTarget expects to find
    // there. On failure the dump is ended with the same flag used for a failed copy.
    if (!check_first_chunk(&data, dump.get(), thread, read, total)) {
        end_dump_process(std::move(dump), true);
        return false;
    }

    // When SameMySqlName treats two names as equal, only the target is shown; otherwise the log
    // shows "source => target".
    if (!SameMySqlName(item.servername, item.target_server))
        thread->LogInfo("Target Server : %s => %s", item.servername.c_str(), item.target_server.c_str());
    else
        thread->LogInfo("Target Server : %s ", item.target_server.c_str());
    if (!SameMySqlName(item.dbname, item.target_dbname))
        thread->LogInfo("Target Database : %s => %s", item.dbname.c_str(), item.target_dbname.c_str());
    else
        thread->LogInfo("Target Database : %s ", item.target_dbname.c_str());
    if (item.backuplevel == ilTable && !item.tablename.empty())
        thread->LogInfo("Target Table : %s ", item.tablename.c_str());

    if (item.clientcommand.Program().empty()) {
        // Its target could not be prepared (an older settings text).
        thread->LogError("Failed to create restore process.");
        end_dump_process(std::move(dump), true);
        return false;
    }
    // The client starts only once mysqldump has produced a first chunk, so a dump that fails early
    // never touches the target.
    TCommandHandlePtr client = start_client_process(item.clientcommand, thread);
    if (!client) {
        end_dump_process(std::move(dump), true);
        return false;
    }

    bool ok = false;
    std::unique_ptr<TBackupFileWriter> file;
    // An exception from a writer fails only this item; the run goes on to the next one.
    try {
        ok = RunWriter(job, thread, &data, dump.get(), client.get(), total, file);
    } catch (const std::exception& e) {
        thread->LogError("Failed to synchronize the database: %s", e.what());
        ok = false;
    }

    // A failed or cancelled copy must not let the client run a cut statement, nor leave
    // mysqldump blocked on a pipe nobody reads.
    const bool cancelled = thread->Terminated();
    // The cancel flag is read once, so both children get the same flag. Terminated is asked again
    // below, so a cancel that arrives while they end still marks the item incomplete.
    const TChildExit clientExit = end_client_process(std::move(client), cancelled || !ok);
    const TChildExit dumpExit = end_dump_process(std::move(dump), cancelled || !ok);
    if (thread->Terminated()) {
        // A cancelled copy is incomplete, on the target and in its backup.
        thread->LogError("Synchronization canceled: [%s] is incomplete.", item.target_dbname.c_str());
        ok = false;
    } else if (ok) {
        // Exit states are checked only for a copy that succeeded; a failed copy has already logged
        // its reason.
        if (!dumpExit.Ok()) {
            log_dump_failure(thread, &data, dumpExit);
            ok = false;
        }
        if (!clientExit.Ok()) {
            if (clientExit.signal != 0)
                thread->LogError("The mysql program was ended by signal %d.", clientExit.signal);
            else
                thread->LogError("The mysql program failed with exit code %d.", clientExit.exitCode);
            // Trailing line breaks are trimmed, so a message ending in "\r\n" logs without a blank
            // line.
            std::string messages = clientExit.errorText;
            while (!messages.empty() && (messages.back() == '\n' || messages.back() == '\r'))
                messages.pop_back();
            log_mysql_messages(thread, messages);
            ok = false;
        }
    }
    // Only a whole copy's backup takes the file's name; until then the last one stays.
    if (ok && file && !file->Commit()) {
        thread->LogError("%s", file->ErrorText().c_str());
        ok = false;
    }
    file.reset();
    if (ok) {
        // Warnings of programs that ended well.
        for (const TChildExit* exit : {&dumpExit, &clientExit})
            for (const std::string& line : SplitTextLines(exit->errorText))
                if (!line.empty())
                    thread->LogNotice("%s", line.c_str());
    }
    // data.ok is set before record_backup, which runs for failed items too whenever syncmode is 0.
    data.ok = ok;

    if (job->syncmode == 0)
        record_backup(job, thread);

    if (!ok)
        return false;
    thread->LogInfo("OK, bytes transferred : %s", FormatThousands(total).c_str());
    // total > 0 guards the division. Example: 1,000,000 bytes read and a 250,000-byte file give
    // (1,000,000 - 250,000) * 100 / 1,000,000 = 75%.
    if (job->syncmode == 0 && total > 0 && IsCompressedBackup(*job)) {
        const int64_t size = static_cast<int64_t>(GetFileSize64(data.file));
        const int percent = static_cast<int>(static_cast<double>(total - size) * 100.0 / static_cast<double>(total));
        thread->LogInfo("Backup size : %s, %d%% compressed.", FormatThousands(size).c_str(), percent);
    }
    thread->LogInfo("%s", "\n");
    return true;
}

}  // namespace

int run_sync_commands(TtblJob* job, TJobRunContext* thread, std::vector<std::unique_ptr<DB_SYNC_DATA>>& items)
{
    // TransferBegin and TransferEnd bracket every item of the run, including those skipped or cut
    // short.
    thread->TransferBegin();
    JobBytesTransferred = 0;
    bool anyOk = false;
    bool anyFailed = false;
    // One buffer serves every item through data.buffer, which works because items run strictly one
    // after another.
    std::vector<char> buffer(kSyncChunkSize);
    std::map<std::string, const DB_SYNC_DATA*> written;  // kept backups of this run: no item may overwrite another's
    // The folder is everything up to and including the last '/': "/bk/j/[db]" gives "/bk/j/", and
    // a path with no '/' gives "". The set cleans each folder once.
    if (job->syncmode == 0) {
        std::set<std::string> folders;
        for (const auto& item : items)
            folders.insert(item->backupfile.substr(0, item->backupfile.rfind('/') + 1));
        for (const std::string& folder : folders)
            remove_unfinished_backups(*job, folder, thread);
    }

    for (const auto& item : items) {
        // After a cancel, the remaining items count as neither succeeded nor failed.
        if (thread->Terminated())
            break;
        thread->LogInfo("%s", kRuler);
        if (job->syncmode == 0) {
            const std::string file = KeptBackupName(*job, item->backupfile);
            // emplace keeps the first item under the file name. A later item with the same name
            // fails without running, so it cannot overwrite that backup.
            if (auto [first, added] = written.emplace(file, item.get()); !added) {
                LogBackupCollision(*job, thread, *first->second, *item, file);
                anyFailed = true;
                continue;
            }
        }
        TCommandData data;
        data.database = item->dbname;
        data.table = item->backuplevel == ilTable ? item->tablename : std::string();
        data.level = item->backuplevel;
        data.command = item->dumpcommand;
        data.file = item->backupfile;
        data.backupFormat = job->backup_format;
        data.charset = item->sourceDefaults.charset;
        data.collation = item->sourceDefaults.collation;
        data.ok = true;
        data.buffer = buffer.data();
        data.count = 0;
        // job->currentItem points at this stack object only while SyncItem runs.
        job->currentItem = &data;
        const bool ok = SyncItem(job, thread, *item, data);
        job->currentItem = nullptr;
        // The writer may have given data.file its format's extension; the item keeps that final
        // path.
        item->backupfile = data.file;
        if (ok)
            anyOk = true;
        else
            anyFailed = true;
    }

    thread->TransferEnd();
    // The stored status and the return value are the same number.
    job->status = restore_job_state(anyOk, anyFailed, thread);
    return job->status;
}

bool sync_without_backup(TtblJob*, TJobRunContext* thread, TCommandData* item, TCOMMAND_HANDLE* dump,
                         TCOMMAND_HANDLE* client, int64_t& total)
{
    return CopyToTarget(thread, item, dump, client, total, nullptr);
}

namespace {

// A keep-backup writer: every chunk into the kept backup, then to the target. The file
// stays unfinished in `file` for the caller to commit.
bool SyncWithBackup(TtblJob* job, TJobRunContext* thread, TCommandData* item,
                    TCOMMAND_HANDLE* dump, TCOMMAND_HANDLE* client, int64_t& total, TBackupFormat format,
                    std::unique_ptr<TBackupFileWriter>& file)
{
    // The extension is fixed before the writer is created; run_sync_commands later copies this
    // path back to the item.
    item->file = BackupFileName(item->file, format, false);
    thread->LogInfo("Name of backup : %s ", BaseName(item->file).c_str());
    TBackupWriteOptions options;
    options.format = format;
    // Compression is on only when iscompress is exactly 1. IsCompressedBackup treats any nonzero
    // value as compressed.
    options.compress = job->iscompress == 1;
    options.level = job->compresslevel;
    // A password always enciphers, whatever the encryption switch says.
    if (!job->encrytionkey.empty()) {
        options.password = job->encrytionkey;
        options.encryptMode = 1;
        options.keyLen = job->keyLength;
    }
    options.dateTime = job->startTime;
    options.tag = unfinished_backup_tag(*job);
    options.dbCharset = item->charset;
    options.dbCollation = item->collation;
    std::string error;
    // On failure `file` stays null, so SyncItem has nothing to commit.
    file = TBackupFileWriter::Create(item->file, options, error);
    if (!file) {
        thread->LogError("%s", error.c_str());
        return false;
    }
    TBackupFileWriter* w = file.get();
    bool ok = CopyToTarget(thread, item, dump, client, total, [&](const char* data, uint32_t count) {
        if (w->Write(data, count))
            return true;
        thread->LogError("%s", w->ErrorText().c_str());
        return false;
    });
    // Without its end the file is no backup: the item cannot count as kept.
    if (ok && !thread->Terminated() && !w->Finish()) {
        thread->LogError("%s", w->ErrorText().c_str());
        ok = false;
    }
    return ok;
}

}  // namespace

bool sync_and_create_velmor_backup(TtblJob* job, TJobRunContext* thread, TCommandData* item, TCOMMAND_HANDLE* dump,
                                   TCOMMAND_HANDLE* client, int64_t& total, std::unique_ptr<TBackupFileWriter>& file)
{
    // The three public writers differ only in the format they pass: Container here, then Raw, then
    // Gzip.
    return SyncWithBackup(job, thread, item, dump, client, total,
                          TBackupFormat::Container, file);
}

bool sync_and_create_raw_backup(TtblJob* job, TJobRunContext* thread, TCommandData* item, TCOMMAND_HANDLE* dump,
                                TCOMMAND_HANDLE* client, int64_t& total, std::unique_ptr<TBackupFileWriter>& file)
{
    return SyncWithBackup(job, thread, item, dump, client, total, TBackupFormat::Raw,
                          file);
}

bool sync_and_create_raw_gz_backup(TtblJob* job, TJobRunContext* thread, TCommandData* item, TCOMMAND_HANDLE* dump,
                                   TCOMMAND_HANDLE* client, int64_t& total, std::unique_ptr<TBackupFileWriter>& file)
{
    return SyncWithBackup(job, thread, item, dump, client, total,
                          TBackupFormat::Gzip, file);
}
