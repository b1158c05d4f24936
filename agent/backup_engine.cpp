/*
 * Runs a backup job: loads the server, prepares the folder, builds the mysqldump commands and the
 * item list, then for each item starts mysqldump, checks its first chunk, streams the rest into a
 * raw, gzip or container file, and records the result in the catalogue. Data moves through one 64
 * KiB buffer per run that each item borrows as item->buffer and item->count: CheckFirstChunk fills
 * it, and CopyDump writes what is in hand before reading the next chunk. A file stays unfinished
 * until the copy, the writer and mysqldump's exit have all succeeded, and only then is it
 * committed. Aged backups and reports are deleted only after a fully successful run.
 */
#include "backup_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

#include "backup_items.h"
#include "backup_selection.h"
#include "backup_file.h"
#include "backup_set.h"
#include "child_process.h"
#include "agent_data.h"
#include "dump_options.h"
#include "helpers.h"
#include "job_context.h"
#include "job_records.h"
#include "report_ageing.h"
#include "streams.h"

namespace {

// The run's buffer size and the size of each read; a first read shorter than this tells
// CheckFirstChunk that mysqldump has already ended.
constexpr size_t kChunkSize = 65536;
constexpr size_t kErrorChunkSize = 1024;
// How long, in milliseconds (five minutes), the code waits for mysqldump to exit.
constexpr int kEndWaitMs = 300000;
const char* const kRuler = "-------------------------------------------------------------";

// stat follows symbolic links, so a link to a folder counts as a folder; any stat failure reads as
// no folder.
bool IsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A refused write of the backup file, with the reason.
class ESaveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads until the buffer is full or the dump has ended (whole chunks keep the writers'
// calls few): bytes read, 0 at the end, -1 on a read error.
ssize_t ReadChunk(TCOMMAND_HANDLE* child, char* buffer, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = read_dump_output(child, buffer + got, size - got);
        if (n < 0)
            return got > 0 ? static_cast<ssize_t>(got) : -1;  // the error shows at the next read
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
        // Faster than mysqldump: let it fill the pipe for a moment rather than wake this
        // thread for each of its small writes (that costs it more than a file would).
        if (got < size && dump_output_available(child) < size - got)
            usleep(1000);
    }
    return static_cast<ssize_t>(got);
}

enum class CopyEnd { Done, Cancelled, Failed };

// The loop all writers share: store the chunk in hand, read the next, until the dump ends.
CopyEnd CopyDump(TCommandData* item, TCOMMAND_HANDLE* child, TJobRunContext* thread, int64_t& jobBytes,
                 int64_t& itemBytes, const std::function<void(const char*, uint32_t)>& write)
{
    // Expects the first chunk already in item->buffer and already counted in jobBytes and
    // itemBytes, so each pass writes it, adds it to JobBytesTransferred, then reads and counts the
    // next. The write callback may throw to stop the copy. E.g. three full chunks then a 0 read
    // give three writes and Done.
    for (;;) {
        // A cancel is checked before each write, so a canceled file holds only whole chunks.
        if (thread->Terminated())
            return CopyEnd::Cancelled;
        write(item->buffer, item->count);
        JobBytesTransferred += item->count;
        ssize_t n = ReadChunk(child, item->buffer, kChunkSize);
        if (n < 0) {
            log_dump_read_failure(thread, item, child);
            return CopyEnd::Failed;
        }
        if (n == 0)
            return CopyEnd::Done;
        item->count = static_cast<uint32_t>(n);
        jobBytes += n;
        itemBytes += n;
    }
}

// Names the item's file for its format and says so.
void NameBackupFile(TtblJob* job, TCommandData* item, TJobRunContext* thread)
{
    item->file = backup_file_name(job, item);
    thread->LogInfo("Name of backup : %s ", BaseName(item->file).c_str());
}

std::vector<std::string> NonEmptyLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::string& l : SplitTextLines(text))
        if (!l.empty())
            lines.push_back(std::move(l));
    return lines;
}

std::string ExitText(const TChildExit& exit)
{
    // A signal number wins over the exit code when both are set.
    if (exit.signal != 0)
        return Format("mysqldump was ended by signal %d.", exit.signal);
    return Format("mysqldump ended with exit code %d.", exit.exitCode);
}

// The lines of a failed dump command: the command (password masked) and what mysqldump said.
void LogDumpFailure(TJobRunContext* thread, const TCommandData* item, const std::vector<std::string>& message)
{
    thread->LogError("Failed to execute backup command : %s ", item->command.Text().c_str());
    thread->LogError("Message : ");
    for (const std::string& line : message)
        thread->LogError("%s", line.c_str());
}

std::vector<std::string> ChildMessage(const TChildExit& exit)
{
    // When mysqldump wrote nothing to stderr, the line built from its exit status stands in, so a
    // failure always logs at least one message line.
    std::vector<std::string> lines = NonEmptyLines(exit.errorText);
    if (lines.empty())
        lines.push_back(ExitText(exit));
    return lines;
}

// Looks at the first chunk of a dump (and, when the dump already ended, at how mysqldump
// ended). False when the item fails here; nothing has been written then.
bool CheckFirstChunk(TCommandData* item, TCOMMAND_HANDLE* child, TJobRunContext* thread, int64_t& jobBytes,
                     int64_t& itemBytes)
{
    // The first chunk is counted in both totals even when the item then fails here.
    ssize_t n = ReadChunk(child, item->buffer, kChunkSize);
    if (n < 0) {
        log_dump_read_failure(thread, item, child);
        return false;
    }
    item->count = static_cast<uint32_t>(n);
    itemBytes += n;
    jobBytes += n;
    if (thread->Terminated())
        return false;  // the job ends as canceled; nothing of this item was stored

    // At most nine bytes are compared, case-insensitively, so a chunk shorter than nine bytes
    // never matches.
    std::string head = LowerAscii(std::string(item->buffer, std::min<size_t>(item->count, 9)));
    if (head == "mysqldump") {
        // A program that writes its error into the dump itself.
        std::string text(item->buffer, item->count);
        char more[kErrorChunkSize];
        // Gathers the rest of the message in 1 KiB reads until the end, a read error or a cancel.
        while (!thread->Terminated()) {
            ssize_t m = read_dump_output(child, more, sizeof more);
            if (m <= 0)
                break;
            text.append(more, static_cast<size_t>(m));
        }
        // One report line per line of the message.
        LogDumpFailure(thread, item, NonEmptyLines(text));
        return false;
    }
    if (item->count < kChunkSize) {
        // The whole dump is in hand: mysqldump has ended, and how it ended decides.
        const TChildExit& exit = wait_child_process(child, false, kEndWaitMs);
        if (!exit.Ok()) {
            LogDumpFailure(thread, item, ChildMessage(exit));
            return false;
        }
    }
    // Reached only after mysqldump ended well yet gave nothing: the item still fails, with
    // stderr's first non-empty line or "no data" as the reason.
    if (item->count == 0) {
        const TChildExit& exit = wait_child_process(child, false, kEndWaitMs);
        std::vector<std::string> said = NonEmptyLines(exit.errorText);
        std::string why = said.empty() ? "no data" : said.front();
        thread->LogError("No dump data was read: %s", why.c_str());
        return false;
    }
    return true;
}

bool StoreRaw(int fd, const char* data, uint32_t size)
{
    // Loops over partial writes and retries on EINTR; on failure errno holds the cause.
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that stores nothing is given ENOSPC so the caller's error text has a reason.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<uint32_t>(n);
    }
    return true;
}

// The catalogue's literal of a date-time.
std::string CatalogTime(TDateTime t)
{
    return FormatDateTime("yyyy-mm-dd hh:mm:ss", t);
}

}  // namespace

ssize_t read_dump_chunk(TCOMMAND_HANDLE* child, char* buffer, size_t size)
{
    return ReadChunk(child, buffer, size);
}

bool check_first_chunk(TCommandData* item, TCOMMAND_HANDLE* child, TJobRunContext* thread, int64_t& jobBytes,
                       int64_t& itemBytes)
{
    return CheckFirstChunk(item, child, thread, jobBytes, itemBytes);
}

void log_dump_failure(TJobRunContext* thread, const TCommandData* item, const TChildExit& exit)
{
    LogDumpFailure(thread, item, ChildMessage(exit));
}

// Explains why two items share one file name. Empty when both are the same database and table,
// which means the selection names it twice. Otherwise it asks for each placeholder the rule lacks
// for a part that differs; e.g. db1.t and db2.t under a rule without [database] asks to add
// [database].
std::string name_rule_collision(const std::string& rule, const std::string& database1, const std::string& table1,
                                const std::string& database2, const std::string& table2)
{
    if (database1 == database2 && table1 == table2)
        return "";
    // The rule is lowered so that placeholders are found whatever their case.
    const std::string lower = LowerAscii(rule);
    std::string missing;
    if (database1 != database2 && lower.find("[database]") == std::string::npos)
        missing = "[database]";
    if (table1 != table2 && lower.find("[table]") == std::string::npos)
        missing += (missing.empty() ? "" : " and ") + std::string("[table]");
    if (missing.empty())
        return "The name rule gives both the same file name.";
    return "The name rule gives both the same file name: please add " + missing + " to it.";
}

// Wherever in the dump the read failed: a child stopped at the read limit ends with what
// mysqldump said and the limit that stopped it; any other failure gives the system's reason.
void log_dump_read_failure(TJobRunContext* thread, const TCommandData* item, TCOMMAND_HANDLE* child)
{
    if (child->stalled) {
        LogDumpFailure(thread, item, ChildMessage(wait_child_process(child, true, kEndWaitMs)));
        return;
    }
    uint32_t code = 0;
    const std::string text = GetLastErrorText(code);
    thread->LogError("Failed to read the dump data while backing up %s: (%d) %s", item->database.c_str(),
                     static_cast<int>(code), text.c_str());
}

// Derived from item->file, the item's format and whether the job writes XML (outputfiletype 1).
std::string backup_file_name(const TtblJob* job, const TCommandData* item)
{
    return BackupFileName(item->file, BackupFormatOf(item->backupFormat), job->outputfiletype == 1);
}

// Proves the folder takes writes by creating a file with a fresh GUID in its name, writing ten
// bytes and closing it. folder must end with its separator, since the file name is appended
// directly.
bool test_backup_path(TJobRunContext* thread, const std::string& folder)
{
    thread->LogInfo("Testing access to the backup folder ... ...");
    std::string file = folder + Format("test_%s.txt", NewGuidString().c_str());
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && StoreRaw(fd, "1111111111", 10);
    std::string error = ok ? "" : SystemErrorText();
    // A failed close also fails the test, because a write error may only show at close; an earlier
    // error's text is kept.
    if (fd >= 0 && close(fd) != 0 && ok) {
        ok = false;
        error = SystemErrorText();
    }
    // The test file is removed whenever it was opened, pass or fail.
    if (fd >= 0)
        unlink(file.c_str());
    if (ok) {
        thread->LogInfo("OK");
        return true;
    }
    thread->LogError("Cannot write to the backup folder %s: %s", folder.c_str(), error.c_str());
    thread->LogError("Possible reasons:");
    thread->LogError("(1) Insufficient disk space.");
    thread->LogError("(2) The user that runs the agent may not write to the backup folder.");
    thread->LogError("(3) The backup folder may not exist: please check it.");
    thread->LogError("(4) If the backup folder is on a network mount, it may not be mounted when the job runs, "
                     "or the user that runs the agent (from cron or a systemd timer) may have no access to it.");
    return false;
}

bool prepare_backup_path(TtblJob* job, TJobRunContext* thread)
{
    if (job->backuppath.empty()) {
        thread->LogError("No backup folder is set.");
        return false;
    }
    // job->backuppath is changed in place here, and every later use of the folder sees the changed
    // path.
    IncludeBackslash(job->backuppath);
    if (!IsFolder(job->backuppath)) {
        thread->LogInfo("Creating backup folder : %s", job->backuppath.c_str());
        // Anything other than 1 from CreateSharedDirectory, or a path that is still no folder
        // afterwards, fails the job.
        if (CreateSharedDirectory(job->backuppath) != 1 || !IsFolder(job->backuppath)) {
            thread->LogError("Failed to create backup folder : %s", job->backuppath.c_str());
            return false;
        }
        thread->LogInfo("OK");
    }
    return test_backup_path(thread, job->backuppath);
}

// The steps run in order and stop at the first failure. A server that is no longer found ends the
// job with a notice rather than an error, and job->server is set only after a good load. The
// folder is prepared before any switch is added to the command.
bool prepare_backup_job(TtblJob* job, TJobRunContext* thread)
{
    auto server = std::make_unique<TtblServer>();
    if (!server->LoadByName(job->servername)) {
        thread->LogNotice("MySQL Server : %s has been renamed or deleted.", job->servername.c_str());
        return false;
    }
    job->server = std::move(server);
    const TtblServer& s = *job->server;
    TMySqlCommand command = build_dump_command(s);

    if (!prepare_backup_path(job, thread))
        return false;

    command.AppendSwitches(content_switch(job->contenttype));
    command.AppendSwitches(charset_switch(job->defcharset));
    if (job->outputfiletype == 1) {
        thread->LogNotice("XML output: note that XML data cannot be used to restore a database or table.");
        command.AppendSwitches(" --xml");
    }
    const TDumpCommands commands =
        MakeDumpCommands(command, job->optionMask, job->packetSize, job->netBufferLength, job->extraOptions);

    // The name rule is replaced by read_name_rule's result before any item is selected, and that
    // result is what the log shows.
    job->namerule = read_name_rule(job->namerule);
    thread->LogInfo("Backup name rule : %s", job->namerule.c_str());

    std::vector<TSelectionEntry> selection;
    if (job->usefilter) {
        if (!select_filtered_items(job, s, selection, thread))
            return false;
    } else {
        selection = parse_selection_text(job->databases);
    }
    // The selection comes from the filter or from the databases text; exclude mode then hands it
    // to a different selector.
    if (job->isexclude)
        return select_excluded_items(job, s, commands, selection, thread);
    return select_backup_items(job, s, commands, selection, thread);
}

namespace {

// What the job says of its backup file.
TBackupWriteOptions WriteOptions(const TtblJob& job, TBackupFormat format)
{
    // compress is on only when iscompress is exactly 1.
    TBackupWriteOptions options;
    options.format = format;
    options.compress = job.iscompress == 1;
    options.level = job.compresslevel;
    // A key always enciphers (AES); the encryptbackup column is not consulted.
    if (!job.encrytionkey.empty()) {
        options.password = job.encrytionkey;
        options.encryptMode = 1;
        options.keyLen = job.keyLength;
    }
    // The tag links the file to this job, so remove_unfinished_backups can find what a cut-short
    // run left behind.
    options.dateTime = job.startTime;
    options.tag = unfinished_backup_tag(job);
    return options;
}

// The rest of the dump into the item's file, left unfinished in `file` for the caller
// to commit once mysqldump has ended well.
bool WriteBackupFile(TtblJob* job, TCommandData* item, TCOMMAND_HANDLE* child, TJobRunContext* thread,
                     int64_t& jobBytes, int64_t& itemBytes, TBackupFormat format,
                     std::unique_ptr<TBackupFileWriter>& file)
{
    // Names the file, then creates the writer; a creation error is logged as the writer reports
    // it. `file` stays set even when the copy fails, and the caller decides what becomes of it.
    NameBackupFile(job, item, thread);
    std::string error;
    TBackupWriteOptions options = WriteOptions(*job, format);
    options.dbCharset = item->charset;
    options.dbCollation = item->collation;
    options.xml = job->outputfiletype == 1;
    file = TBackupFileWriter::Create(item->file, options, error);
    if (!file) {
        thread->LogError("%s", error.c_str());
        return false;
    }
    TBackupFileWriter* writer = file.get();
    bool ok = false;
    try {
        // A refused Write is thrown as ESaveError out of CopyDump's loop so the copy stops at
        // once; other exceptions are logged with the format's name.
        ok = CopyDump(item, child, thread, jobBytes, itemBytes, [writer](const char* p, uint32_t n) {
                 if (!writer->Write(p, n))
                     throw ESaveError(writer->ErrorText());
             }) == CopyEnd::Done;
    } catch (const ESaveError& e) {
        thread->LogError("%s", e.what());
    } catch (const std::exception& e) {
        if (format == TBackupFormat::Container)
            thread->LogError("Failed to write backup : %s", e.what());
        else
            thread->LogError("Failed to save the %s backup data: %s",
                             format == TBackupFormat::Gzip ? "gz" : "raw", e.what());
    }
    // Finish runs only after the copy reached the end of the dump; a cancel or read failure
    // returns false without it.
    if (ok && !writer->Finish()) {
        thread->LogError("%s", writer->ErrorText().c_str());
        ok = false;
    }
    return ok;
}

}  // namespace

// E.g. job 7 gives "job7".
std::string unfinished_backup_tag(const TtblJob& job)
{
    return Format("job%d", job.id);
}

void remove_unfinished_backups(const TtblJob& job, const std::string& folder, TJobRunContext* thread)
{
    for (const std::string& name : RemoveUnfinishedBackups(folder, unfinished_backup_tag(job)))
        thread->LogNotice("Removed the unfinished backup of an earlier run : %s", BaseName(name).c_str());
}

bool create_raw_backup(TtblJob* job, TCommandData* item, TCOMMAND_HANDLE* child, TJobRunContext* thread,
                       int64_t& jobBytes, int64_t& itemBytes, std::unique_ptr<TBackupFileWriter>& file)
{
    return WriteBackupFile(job, item, child, thread, jobBytes, itemBytes, TBackupFormat::Raw, file);
}

bool create_raw_gz_backup(TtblJob* job, TCommandData* item, TCOMMAND_HANDLE* child, TJobRunContext* thread,
                          int64_t& jobBytes, int64_t& itemBytes, std::unique_ptr<TBackupFileWriter>& file)
{
    return WriteBackupFile(job, item, child, thread, jobBytes, itemBytes, TBackupFormat::Gzip, file);
}

bool create_velmor_backup(TtblJob* job, TCommandData* item, TCOMMAND_HANDLE* child, TJobRunContext* thread,
                          int64_t& jobBytes, int64_t& itemBytes, std::unique_ptr<TBackupFileWriter>& file)
{
    return WriteBackupFile(job, item, child, thread, jobBytes, itemBytes, TBackupFormat::Container, file);
}

// Runs the items in order; each goes through the duplicate-name check, the start of mysqldump, the
// first-chunk check, the write, the end of mysqldump, the commit and the record. A failed step
// marks the item and moves on; only a cancel stops the loop.
int run_backup_commands(TtblJob* job, TJobRunContext* thread)
{
    bool anyOk = false, anyFailed = false;
    int64_t jobBytes = 0;
    // One buffer for the whole run; each item points into it only while it is processed.
    std::vector<char> buffer(kChunkSize);
    std::map<std::string, const TCommandData*> written;  // files of this run: no item may overwrite another's
    remove_unfinished_backups(*job, job->backuppath, thread);
    thread->TransferBegin();
    JobBytesTransferred = 0;

    for (auto& owned : job->backupItems) {
        if (thread->Terminated())
            break;
        TCommandData* item = owned.get();
        item->buffer = buffer.data();
        item->count = 0;
        item->ok = true;
        std::string target = backup_file_name(job, item);
        // The target is found before mysqldump starts, so a clash costs no dump: the first item
        // keeps the name and the later one fails. The failed item is not recorded, since
        // record_backup runs only at the loop's end.
        if (auto first = written.find(target); first != written.end()) {
            const TCommandData& other = *first->second;
            thread->LogError("Failed to back up %s%s%s: its backup file %s is already the backup of %s%s%s in this run.",
                             item->database.c_str(), item->table.empty() ? "" : ".", item->table.c_str(),
                             target.c_str(), other.database.c_str(), other.table.empty() ? "" : ".",
                             other.table.c_str());
            const std::string why =
                name_rule_collision(job->namerule, other.database, other.table, item->database, item->table);
            thread->LogError("%s", why.empty() ? "The selection names it more than once." : why.c_str());
            item->ok = false;
            anyFailed = true;
            continue;
        }

        // An item whose mysqldump cannot start fails without a catalogue row.
        TCommandHandlePtr child = start_dump_process(item->command, thread);
        if (!child) {
            item->ok = false;
            anyFailed = true;
            continue;
        }
        thread->LogInfo("%s", kRuler);
        thread->LogInfo("Backup cmd : %s", item->command.Text().c_str());
        // record_backup takes the item to record from currentItem.
        job->currentItem = item;
        if (item->level == ilDatabase)
            thread->LogInfo("Backing up [%s] ....", item->database.c_str());
        else
            thread->LogInfo("Backing up [%s].%s  ....", item->database.c_str(), item->table.c_str());
        thread->LogInfo("Backup level : %s ", item->level == ilDatabase ? "Database" : "Table");

        int64_t itemBytes = 0;
        // A failed check ends mysqldump with the flag that marks a failed or canceled item, skips
        // the write and records nothing.
        if (!CheckFirstChunk(item, child.get(), thread, jobBytes, itemBytes)) {
            end_dump_process(std::move(child), true);
            item->ok = false;
            anyFailed = true;
            continue;
        }

        // The name is claimed only after the first chunk passed, so an item that failed earlier
        // does not block a later one with the same name.
        written.emplace(target, item);
        bool ok = false;
        std::unique_ptr<TBackupFileWriter> file;
        try {
            switch (BackupFormatOf(item->backupFormat)) {
            case TBackupFormat::Raw:
                ok = create_raw_backup(job, item, child.get(), thread, jobBytes, itemBytes, file);
                break;
            case TBackupFormat::Gzip:
                ok = create_raw_gz_backup(job, item, child.get(), thread, jobBytes, itemBytes, file);
                break;
            default:
                ok = create_velmor_backup(job, item, child.get(), thread, jobBytes, itemBytes, file);
                break;
            }
        } catch (const std::exception& e) {
            thread->LogError("Failed to write backup : %s", e.what());
            ok = false;
        } catch (...) {
            thread->LogError("Failed to write backup : %s", "unknown error");
            ok = false;
        }
        // The flag is true when the job was canceled or the write failed.
        TChildExit exit = end_dump_process(std::move(child), thread->Terminated() || !ok);
        if (thread->Terminated()) {
            // Cut short: whatever the file holds is not the whole dump.
            thread->LogError("Backup canceled: %s is incomplete.", BaseName(item->file).c_str());
            ok = false;
        } else if (ok && !exit.Ok()) {
            // mysqldump stopped in mid-dump: what it wrote is not the whole backup.
            LogDumpFailure(thread, item, ChildMessage(exit));
            ok = false;
        } else if (ok) {
            for (const std::string& line : NonEmptyLines(exit.errorText))
                thread->LogNotice("%s", line.c_str());
        }
        // Only a whole backup takes the file's name; until then the last one stays.
        if (ok && !file->Commit()) {
            thread->LogError("%s", file->ErrorText().c_str());
            ok = false;
        }
        file.reset();
        item->ok = ok;

        if (ok) {
            thread->LogInfo("OK, bytes read : %s", FormatThousands(itemBytes).c_str());
            TBackupFormat format = BackupFormatOf(item->backupFormat);
            // Compression is shown only for gzip files and compressed containers, and only when
            // bytes were read, which keeps itemBytes from being a zero divisor.
            if (itemBytes > 0 && (format == TBackupFormat::Gzip ||
                                  (format == TBackupFormat::Container && job->iscompress != 0))) {
                int64_t size = static_cast<int64_t>(GetFileSize64(item->file));
                // E.g. 1,000,000 bytes read into a 250,000-byte file give (750,000 × 100) /
                // 1,000,000 = 75%; a file larger than the dump gives a negative percent.
                int percent = static_cast<int>((itemBytes - size) * 100 / itemBytes);
                thread->LogInfo("Backup size : %s, %d%% compressed.", FormatThousands(size).c_str(), percent);
            }
            thread->LogInfo("%s", kRuler);
            anyOk = true;
        } else {
            anyFailed = true;
        }
        // Every item that reached the write stage gets a catalogue row, whether it worked or not.
        record_backup(job, thread);
        item->buffer = nullptr;  // the run's buffer goes with the run
        item->count = 0;
    }

    thread->TransferEnd();
    thread->LogInfo("Job bytes total : %s", FormatThousands(jobBytes).c_str());
    // Partly covers some items working and some failing, and also no item having run at all (both
    // flags false). Failed means none worked, succeeded means none failed, and a cancel overrides
    // every other state.
    int state = jsPartly;
    if (!anyOk && anyFailed)
        state = jsFailed;
    else if (anyOk && !anyFailed)
        state = jsSucceeded;
    if (thread->Terminated())
        state = jsCanceled;
    job->status = state;
    return state;
}

// Builds one catalogue row from job->currentItem; with no current item nothing is saved and false
// is returned.
bool record_backup(TtblJob* job, TJobRunContext* thread)
{
    const TCommandData* item = job->currentItem;
    if (!item)
        return false;
    TBackupRow row;
    row.jobid = job->id;
    row.backuplevel = item->level;
    row.jobtype = job->jobtype;
    row.isok = item->ok ? 1 : 0;
    row.outputfiletype = job->outputfiletype;
    row.jobname = job->jobname;
    row.servername = job->servername;
    row.dbname = item->database;
    row.tablename = item->table;
    row.backupname = item->file;
    row.backup_format = item->backupFormat;
    row.creationtime = job->startTime;

    // The catalogue is touched only while the guard is held; if the guard cannot be taken, false
    // is returned with nothing logged.
    TCatalogGuard guard;
    if (!guard)
        return false;
    bool ok = row.Save(*fdm);
    // The error text is read before Unlock, so it belongs to this save.
    std::string error = ok ? "" : GetLastDbError();
    guard.Unlock();
    if (!ok)
        thread->LogError("Failed to record the backup information: %s", error.c_str());
    return ok;
}

void delete_aged_backups(TtblJob* job, TJobRunContext* thread)
{
    // Only jobs whose purebackup is 1 delete aged backups.
    if (job->purebackup != 1)
        return;
    TDateTime cutOff = 0;
    std::string unitText;
    // RetentionCutOff turns the start time, the period and its unit into a cut-off time and the
    // unit's text; an invalid period stops here with a notice.
    bool valid = RetentionCutOff(job->startTime, job->expiredperiod, job->periodunit, cutOff, unitText);
    thread->LogInfo("%s", kRuler);
    if (!valid) {
        thread->LogNotice("Aged backups are not deleted: the keep period (%d, unit %d) is not valid.",
                          job->expiredperiod, job->periodunit);
        return;
    }
    thread->LogInfo("Deleting backups older than %d %s ... ...", job->expiredperiod, unitText.c_str());

    TCatalogGuard guard;
    if (!guard)
        return;
    std::string cut = CatalogTime(cutOff);
    std::unique_ptr<TQuery> q =
        OpenQuery("select * from tblbackups where jobid=%d and creationtime < #%s#", job->id, cut.c_str());
    if (!q) {
        thread->LogError("Failed to query the expired backups: %s", GetLastDbError().c_str());
        return;
    }
    // With no rows the notice replaces the final count line.
    if (q->Eof()) {
        thread->LogNotice("No expired backup found.");
        return;
    }
    int deleted = 0;
    for (; !q->Eof(); q->Next()) {
        int id = q->FieldByName("id").AsInteger();
        std::string name = q->FieldByName("backupname").AsString();
        TDateTime created = 0;
        std::string createdText = q->FieldByName("creationtime").AsString();
        if (TryParseDateTime(createdText, created))
            createdText = CatalogTime(created);

        // A name rule without a date gives every run the same file: the newest backup must
        // not go with the row of an older one.
        std::unique_ptr<TQuery> users =
            OpenQuery("select id from tblbackups where backupname=%s and id<>%d and (jobid<>%d or creationtime >= #%s#)",
                      SqlQuote(name).c_str(), id, job->id, cut.c_str());
        // E.g. with a rule that has no date, the old row and the newest row share one file name:
        // only the old row is removed and the file stays.
        if (users && !users->Eof()) {
            thread->LogNotice("%s is still used by a newer backup: only its record is deleted.", name.c_str());
            ExecSQL("delete from tblbackups where id=%d", id);
            continue;
        }
        struct stat st;
        // lstat checks the name itself, so a symbolic link is removed rather than its target.
        if (!name.empty() && lstat(name.c_str(), &st) == 0) {
            if (unlink(name.c_str()) != 0) {
                thread->LogError("Failed to delete an aged backup: %s", SystemErrorText().c_str());
                continue;
            }
            ++deleted;
            thread->LogNotice("%s deleted, creation time : %s", name.c_str(), createdText.c_str());
        } else {
            thread->LogError("Failed to delete %s: it may have been deleted or renamed.", name.c_str());
        }
        // A missing file still loses its row; a file that could not be unlinked keeps its row, so
        // a later run tries again.
        ExecSQL("delete from tblbackups where id=%d", id);
    }
    thread->LogInfo("OK, %d expired backup(s) deleted.", deleted);
}

bool run_backup_job(TtblJob* job, TJobRunContext* thread)
{
    // Preparation failures and exceptions set status 3 when the job was canceled and 2 otherwise.
    try {
        if (!prepare_backup_job(job, thread)) {
            job->status = thread->Terminated() ? 3 : 2;
            return false;
        }
        run_backup_commands(job, thread);
        // Aged backups and reports are deleted only after a fully successful run, so a failed or
        // partial run never removes older backups.
        if (job->status == jsSucceeded) {
            delete_aged_backups(job, thread);
            delete_aged_reports(thread);
        }
    } catch (const std::exception& e) {
        // A malformed filter mask, for one: the job ends as failed with the reason.
        thread->LogError("An error occurred during the job: %s", e.what());
        job->status = thread->Terminated() ? 3 : 2;
    }
    return job->status == jsSucceeded;
}
