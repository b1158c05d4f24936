#include "restore_engine.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "backup_file.h"
#include "backup_set.h"
#include "catalog_db.h"
#include "agent_data.h"
#include "dump_options.h"
#include "helpers.h"
#include "report_ageing.h"
#include "script_database_statements.h"
#include "streams.h"
#include "target_db.h"

namespace {

const char* const kRuler = "-------------------------------------------------------------";

bool SameTextIgnoringCase(const std::string& a, const std::string& b)
{
    return LowerAscii(a) == LowerAscii(b);
}

// id, backup_format and backupname of the first row of a lookup; "" when there is none.
std::string FirstBackupRow(std::unique_ptr<TQuery> q, int* id, int& format)
{
    if (!q || q->Eof())
        return "";
    if (id)
        *id = q->FieldByName("id").AsInteger();
    format = q->FieldByName("backup_format").AsInteger();
    return q->FieldByName("backupname").AsString();
}

}  // namespace

namespace {

// The newest backup row of the item; `exact` compares database and table names byte for
// byte, else as the catalogue compares text (without regard to case).
std::string LatestBackupRow(const DB_RESTORE_DATA& item, bool exact, int& id, int& format)
{
    TCatalogGuard guard;
    if (!guard)
        return "";
    const char* same = exact ? " collate binary" : "";
    // Equal creation times (items of one run) go by insertion order: the later row wins.
    std::unique_ptr<TQuery> q;
    if (item.backuplevel == ilTable)
        q = OpenQuery("select id, backup_format , backupname from tblbackups where isok=1 and outputfiletype=0 and  "
                      "backuplevel = %d and servername=%s and dbname=%s%s and tablename=%s%s "
                      "order by creationtime desc, id desc",
                      1, SqlQuote(item.servername).c_str(), SqlQuote(item.dbname).c_str(), same,
                      SqlQuote(item.tablename).c_str(), same);
    else
        q = OpenQuery("select id,  backup_format , backupname from tblbackups where isok=1 and outputfiletype=0 and "
                      "backuplevel = %d and servername=%s and dbname=%s%s order by creationtime desc, id desc",
                      0, SqlQuote(item.servername).c_str(), SqlQuote(item.dbname).c_str(), same);
    return FirstBackupRow(std::move(q), &id, format);
}

// Whether the server the backups came from takes names without regard to letter case.
// A server that cannot be asked is taken to keep case apart, as a Linux server does: an
// exact name is never the wrong database.
bool SourceIgnoresNameCase(const std::string& servername)
{
    TtblServer server;
    if (!server.LoadByName(servername))
        return false;
    MYSQL_CONN_INFO info = server.ConnInfo();
    MySqlHandle conn(ConnectMySql(info));
    return conn && ServerIgnoresNameCase(conn.get());
}

}  // namespace

std::string find_latest_backup(const DB_RESTORE_DATA& item, int& id, int& format)
{
    // Names as the server compares them: "MixedCase" and "mixedcase" are two databases on
    // a server that keeps case apart, and one on a server that does not.
    std::string file = LatestBackupRow(item, true, id, format);
    if (file.empty() && SourceIgnoresNameCase(item.servername))
        file = LatestBackupRow(item, false, id, format);
    return file;
}

std::string find_backup_by_id(int id, int& format)
{
    TCatalogGuard guard;
    if (!guard)
        return "";
    return FirstBackupRow(OpenQuery("select backup_format , backupname from tblbackups where id=%d", id), nullptr,
                          format);
}

bool prepare_restore_target(TJobRunContext* thread, const TtblServer& server, const std::string& database,
                            int overwrite, int level, bool* created, const TDatabaseCharset& wanted,
                            const std::string& wantedFrom)
{
    if (created)
        *created = false;
    MySqlHandle conn;
    std::vector<std::string> names;
    TTargetRequest request;
    request.database = database;
    request.dropFirst = overwrite == 1 && level != 1;  // a table item never drops its database
    request.wanted = wanted;
    TTargetOutcome out;
    const bool ok = PrepareTargetDatabase(server.ConnInfo(), conn, names, request, out);
    if (!log_target_failures(thread, out, ok, server.servername))
        return false;
    log_target_charset(thread, out, wantedFrom);
    // Only a database that was not there before is this run's to remove again.
    if (created)
        *created = out.created && !out.existed;
    return true;
}

bool log_target_failures(TJobRunContext* thread, const TTargetOutcome& out, bool ok, const std::string& servername)
{
    if (!out.dropError.empty())
        thread->LogError("Failed to drop the database: %s", out.dropError.c_str());
    if (ok)
        return true;
    if (out.failed == TTargetStep::Connect)
        thread->LogError("Failed to connect to the MySQL server [%s]: %s", servername.c_str(), out.error.c_str());
    else if (out.failed == TTargetStep::List)
        thread->LogError("Failed to get the database list: %s", out.error.c_str());
    else
        thread->LogError("Failed to create the database: %s", out.error.c_str());
    return false;
}

void log_target_charset(TJobRunContext* thread, const TTargetOutcome& out, const std::string& wantedFrom)
{
    if (!out.charsetNote.empty())
        thread->LogNotice("Character set of database [%s] : %s", out.name.c_str(), out.charsetNote.c_str());
    if (out.charset.Empty())
        return;
    std::string origin = TargetCharsetOriginText(out.origin);
    if (out.origin == TTargetCharsetOrigin::Requested && !wantedFrom.empty())
        origin += ", " + wantedFrom;
    thread->LogInfo("Character set of database [%s] : %s (%s)", out.name.c_str(), out.charset.Text().c_str(),
                    origin.c_str());
}

TMySqlCommand build_restore_command(const DB_RESTORE_DATA& item, const TtblServer& server)
{
    return build_client_command(server, charset_switch(item.charset), item.target_dbname, TClientInput::Script);
}

bool probe_restore_session(const DB_RESTORE_DATA& item, const TtblServer& server, TScriptSessionStart& start,
                           std::string& error)
{
    MYSQL_CONN_INFO info = server.ConnInfo();
    MySqlHandle conn(ConnectMySql(info));
    if (!conn) {
        error = info.error;
        return false;
    }
    const char* const kAsk = "select @@session.sql_mode, @@global.sql_mode";
    MYSQL_RES* res = nullptr;
    if (mysql_query(conn.get(), kAsk) != 0 || !(res = mysql_store_result(conn.get()))) {
        error = mysql_error(conn.get());
        return false;
    }
    if (MYSQL_ROW row = mysql_fetch_row(res)) {
        start.sqlModeKnown = row[0] && row[1];
        start.sqlMode = row[0] ? row[0] : "";
        start.globalSqlMode = row[1] ? row[1] : "";
    }
    mysql_free_result(res);
    const char* info_text = mysql_get_server_info(conn.get());
    start.mariadb = info_text && std::string(info_text).find("MariaDB") != std::string::npos;
    start.version = mysql_get_server_version(conn.get());
    // The client reads in its --default-character-set, else in its locale's.
    const std::string name = charset_switch(item.charset).empty() ? "" : get_mysql_charset(item.charset);
    start.client = name.empty() ? ScriptCharsetOfLocale() : ScriptCharsetOfName(name);
    return true;
}

namespace {
std::string BackupHead(const DB_RESTORE_DATA& item, const TtblJob* job);
}  // namespace

bool prepare_restore_job(TtblJob* job, TJobRunContext* thread, std::vector<std::unique_ptr<DB_RESTORE_DATA>>& items)
{
    if (!read_restore_settings(job->resbackups, items))
        return false;
    if (items.empty()) {
        thread->LogError("The restore job names nothing to restore.");
        return false;
    }
    for (auto& item : items) {
        int id = 0, format = 0;
        std::string file = item->backup_selection == 1 ? find_backup_by_id(item->backup_id, format)
                                                       : find_latest_backup(*item, id, format);
        if (file.empty()) {
            // Kept without a file: it counts as failed when the job's state is made.
            if (item->backuplevel == ilTable)
                thread->LogError("No backup found for table %s->%s->%s", item->servername.c_str(),
                                 item->dbname.c_str(), item->tablename.c_str());
            else
                thread->LogError("No backup found for database %s->%s", item->servername.c_str(),
                                 item->dbname.c_str());
            continue;
        }
        if (item->backup_selection != 1)
            item->backup_id = id;
        item->backup_format = format;
        item->backupfile = file;
    }
    // Table items of views after those of base tables: a view is made only where the
    // tables it reads are.
    std::vector<bool> isView;
    for (const auto& item : items)
        isView.push_back(item->backuplevel == 1 && !item->backupfile.empty() && [&] {
            const std::string head = BackupHead(*item, job);
            return DumpDefinesView(head.data(), head.size());
        }());
    std::vector<std::unique_ptr<DB_RESTORE_DATA>> ordered;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i] && isView[i] == (pass == 1))
                ordered.push_back(std::move(items[i]));
    items = std::move(ordered);
    return true;
}

namespace {

std::string WithoutFinalLineEnds(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

}  // namespace

std::string read_mysql_messages(TJobRunContext* /*thread*/, const TCOMMAND_HANDLE* client)
{
    return WithoutFinalLineEnds(read_client_errors(client));
}

void log_mysql_messages(TJobRunContext* thread, const std::string& text)
{
    if (text.empty())
        return;
    thread->LogError("------------------------------- MySQL messages ------------------------------");
    thread->LogError("%s", text.c_str());
    thread->LogError("------------------------------------------------------------------------------");
    thread->LogError("An incorrect character set may have caused this error: please try UTF8 or another "
                     "character set and run the job again.");
}

void log_charset_hints(const DB_RESTORE_DATA& item, TJobRunContext* thread)
{
    thread->LogError("Possible reasons:");
    thread->LogError("1. An incorrect character set (current: %s): please choose another character set for this "
                     "database in the restore job's settings and try again.",
                     item.charset.c_str());
    thread->LogError("2. The backup holds only data, without the table structures.");
    thread->LogError("3. The network is busy: please try again later.");
}

namespace {

constexpr int kChunkSize = 65536;

// The three restore functions differ in how they open the backup and in their messages;
// the copy into the client is one.
struct TRestoreMessages {
    const char* writeFailure;  // a write into the client failed
    const char* otherFailure;  // anything else went wrong during the copy
};

// Copies the backup into a client that `start` readies (target prepared, client started)
// once the first chunk is read, ends the client and tells whether the item succeeded.
// Target and client come after the first read, so that a backup that is damaged from
// its start leaves the target alone.
bool FeedClient(TBackupFileReader& reader, const TRestoreMessages& msg, const DB_RESTORE_DATA& item,
                const TScriptDatabaseStatements& scan, const TRestoreClientStarter& start, TJobRunContext* thread,
                int64_t& written)
{
    std::vector<char> buffer(kChunkSize);
    TScriptTargetRewriter rewriter(scan, item.target_dbname);
    std::string rewritten;
    bool ok = true;
    bool damaged = false;
    TCommandHandlePtr client;
    try {
        int n = reader.Read(buffer.data(), kChunkSize);
        if (n == 0) {
            // Nothing to restore: the target is not touched.
            thread->LogError("Failed to read backup %s: %s", BaseName(item.backupfile).c_str(),
                             kBackupNoData);
            return false;
        }
        if (n > 0)
            client = start(scan);
        if (n > 0 && !client)
            return false;
        // Room for more than one chunk: the client works on one while the next is read.
        if (client)
            fcntl(client->inWrite, F_SETPIPE_SZ, 1 << 20);

        while (n != 0) {
            if (n < 0) {
                damaged = true;
                break;
            }
            const char* data = buffer.data();
            size_t size = static_cast<size_t>(n);
            if (rewriter.Changes()) {
                rewriter.Rewrite(data, size, rewritten);
                data = rewritten.data();
                size = rewritten.size();
            }
            if (size > 0 && !write_client_input(client.get(), data, size)) {
                ok = false;
                if (!thread->Terminated()) {
                    thread->LogError(msg.writeFailure, SystemErrorText().c_str());
                    if (client->stalled)
                        thread->LogError("%s", stall_limit_text(client.get()).c_str());
                    // The client has closed its input: let it finish, so that all it has to
                    // say is there.
                    wait_child_process(client.get(), false, 10000);
                    log_mysql_messages(thread, read_mysql_messages(thread, client.get()));
                    log_charset_hints(item, thread);
                }
                break;
            }
            JobBytesTransferred += n;
            written += n;
            if (thread->Terminated()) {
                ok = false;
                break;
            }
            n = reader.Read(buffer.data(), kChunkSize);
        }
    } catch (const std::exception& e) {
        thread->LogError(msg.otherFailure, e.what());
        ok = false;
    }
    if (damaged) {
        thread->LogError("Failed to read backup %s: %s", BaseName(item.backupfile).c_str(),
                         reader.ErrorText().c_str());
        ok = false;
    }
    if (!client)
        return false;

    thread->LogInfo("Closing the restore ... ...");
    // A failed copy kills the client: a statement cut off by damage must not run.
    TChildExit exit = end_client_process(std::move(client), !ok || thread->Terminated());
    if (!ok || thread->Terminated())
        return false;
    if (!exit.Ok()) {
        if (exit.signal != 0)
            thread->LogError("The mysql program was ended by signal %d.", exit.signal);
        else
            thread->LogError("The mysql program failed with exit code %d.", exit.exitCode);
        log_mysql_messages(thread, WithoutFinalLineEnds(exit.errorText));
        log_charset_hints(item, thread);
        return false;
    }
    return true;
}

// Opens the item's backup; nullptr after logging why (openFailure names the format).
std::unique_ptr<TBackupFileReader> OpenBackupFile(const DB_RESTORE_DATA& item, TBackupFormat format,
                                                  const std::string& passwords, const char* openFailure,
                                                  TJobRunContext* thread)
{
    std::string error;
    auto reader = TBackupFileReader::Open(item.backupfile, format, passwords, error);
    if (!reader)
        thread->LogError(openFailure, BaseName(item.backupfile).c_str(), error.c_str());
    return reader;
}

// Decodes a backup on a thread of its own into a few reused buffers, so that inflating
// and deciphering run beside the reading of the script. The reader is the thread's until
// the object is destroyed (which stops and joins it).
class TDecodeAhead {
public:
    struct TPiece {
        std::unique_ptr<char[]> data;
        int size = 0;
    };

    explicit TDecodeAhead(TBackupFileReader& reader) : reader_(reader)
    {
        for (TPiece& piece : pieces_) {
            piece.data = std::make_unique<char[]>(kPieceSize);
            free_.push_back(&piece);
        }
        thread_ = std::thread([this] { Decode(); });
    }
    ~TDecodeAhead()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        room_.notify_all();
        thread_.join();
    }
    TDecodeAhead(const TDecodeAhead&) = delete;
    TDecodeAhead& operator=(const TDecodeAhead&) = delete;

    // The next decoded piece in order; nullptr at the end or after a failure (Failed). What
    // the reader threw is thrown here.
    TPiece* Next()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        filled_.wait(lock, [this] { return !ready_.empty() || ended_; });
        if (error_)
            std::rethrow_exception(error_);
        if (failed_ || ready_.empty())
            return nullptr;
        TPiece* piece = ready_.front();
        ready_.pop_front();
        return piece;
    }
    // A piece read, for the next decoding.
    void Release(TPiece* piece)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(piece);
        }
        room_.notify_one();
    }
    bool Failed() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return failed_;
    }

private:
    // Large pieces: few hand-overs between the threads.
    static constexpr int kPieceSize = 1 << 20;

    void Decode()
    {
        try {
            for (;;) {
                TPiece* piece;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    room_.wait(lock, [this] { return stop_ || !free_.empty(); });
                    if (stop_)
                        return;
                    piece = free_.front();
                    free_.pop_front();
                }
                int fill = 0;
                int n = 0;
                while (fill < kPieceSize && (n = reader_.Read(piece->data.get() + fill, kPieceSize - fill)) > 0)
                    fill += n;
                piece->size = fill;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // Damage fails the whole check: what came before it is not needed.
                    if (n < 0)
                        failed_ = true;
                    else if (fill > 0)
                        ready_.push_back(piece);
                    ended_ = n <= 0;
                }
                filled_.notify_one();
                if (n <= 0)
                    return;
            }
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                error_ = std::current_exception();
                ended_ = true;
            }
            filled_.notify_one();
        }
    }

    TBackupFileReader& reader_;
    std::array<TPiece, 6> pieces_;
    mutable std::mutex mutex_;
    std::condition_variable filled_;  // a piece is ready, or the decoding ended
    std::condition_variable room_;    // a piece is free, or the reading stopped
    std::deque<TPiece*> free_;
    std::deque<TPiece*> ready_;
    bool ended_ = false;
    bool failed_ = false;
    bool stop_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

// Reads the backup and its script one piece after the other, on the calling thread.
bool ScanInOrder(TBackupFileReader& reader, TScriptDatabaseStatements& scan)
{
    std::vector<char> buffer(kChunkSize);
    int64_t total = 0;
    for (;;) {
        const int n = reader.Read(buffer.data(), kChunkSize);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        scan.Scan(buffer.data(), static_cast<size_t>(n));
        total += n;
    }
    scan.Finish();
    return total > 0;
}

// Reads the whole backup through every layer, finding the statements that name a
// database. False (ErrorText) on damage or when it holds no data. A script the reading
// refuses is still read to its end: damage, when there is any, is what the report names.
// A raw file costs little more than a copy to read: only a compressed or enciphered one is
// decoded on a second thread.
bool ScanWhole(TBackupFileReader& reader, TScriptDatabaseStatements& scan)
{
    if (reader.Format() == TBackupFormat::Raw)
        return ScanInOrder(reader, scan);
    std::unique_ptr<TDecodeAhead> ahead;
    try {
        ahead = std::make_unique<TDecodeAhead>(reader);
    } catch (const std::system_error&) {
        return ScanInOrder(reader, scan);  // no thread to be had
    }
    int64_t total = 0;
    while (TDecodeAhead::TPiece* piece = ahead->Next()) {
        for (int at = 0; at < piece->size; at += kChunkSize)
            scan.Scan(piece->data.get() + at, static_cast<size_t>(std::min(kChunkSize, piece->size - at)));
        total += piece->size;
        ahead->Release(piece);
    }
    if (ahead->Failed())
        return false;
    ahead.reset();
    scan.Finish();
    return total > 0;
}

// The line (1-based) of an offset in the item's script, read again through every layer;
// 0 when it cannot be read.
int64_t LineAt(const DB_RESTORE_DATA& item, TBackupFormat format, const std::string& passwords, int64_t offset)
{
    std::string error;
    std::unique_ptr<TBackupFileReader> reader = TBackupFileReader::Open(item.backupfile, format, passwords, error);
    if (!reader)
        return 0;
    std::vector<char> buffer(kChunkSize);
    int64_t line = 1;
    int64_t at = 0;
    while (at < offset) {
        const int n = reader->Read(buffer.data(), kChunkSize);
        if (n <= 0)
            return 0;
        const int64_t take = std::min<int64_t>(n, offset - at);
        line += std::count(buffer.data(), buffer.data() + take, '\n');
        at += take;
    }
    return line;
}

// "[a], [b]" as the report names databases.
std::string DatabaseList(const std::vector<std::string>& names)
{
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "[" : ", [") + name + "]";
    return list;
}

// A script's statements that select, make, drop or alter a database go to the item's
// target: one that names one other database is turned to the target; one that names
// several cannot be. (A statement naming another database's table, "INSERT INTO other.t",
// writes there, as it does with the mysql program.)
bool CheckDatabaseStatements(const DB_RESTORE_DATA& item, const TScriptDatabaseStatements& scan,
                             TJobRunContext* thread)
{
    const std::vector<std::string> names = scan.Databases();
    if (names.size() > 1) {
        thread->LogError("The backup %s holds statements for the databases %s: it cannot be restored into the one "
                         "database [%s], so nothing was written.",
                         BaseName(item.backupfile).c_str(), DatabaseList(names).c_str(), item.target_dbname.c_str());
        return false;
    }
    if (names.size() == 1 && names.front() != item.target_dbname)
        thread->LogNotice("The backup selects database [%s]: its statements for it go to [%s].",
                          names.front().c_str(), item.target_dbname.c_str());
    return true;
}

// Checks the whole backup, then feeds it: damage found anywhere in it, a backup with no
// data, or one that names databases it cannot be turned from, fails the item before its
// target is dropped, made or fed.
bool CheckAndFeed(const DB_RESTORE_DATA& item, TBackupFormat format, const std::string& passwords,
                  const char* openFailure, const TRestoreMessages& msg, const TRestoreTargetProbe& probe,
                  const TRestoreClientStarter& start, TJobRunContext* thread, int64_t& written, bool velmor)
{
    std::unique_ptr<TBackupFileReader> check = OpenBackupFile(item, format, passwords, openFailure, thread);
    if (!check)
        return false;
    thread->LogInfo("Size of backup : %s", FormatThousands(check->FileSize()).c_str());
    if (format != TBackupFormat::Raw)
        thread->LogInfo("Checking backup ... ...");
    TScriptSessionStart session;
    if (!probe(session))
        return false;
    TScriptDatabaseStatements scan(session);
    if (!ScanWhole(*check, scan)) {
        thread->LogError("Failed to read backup %s: %s", BaseName(item.backupfile).c_str(),
                         check->ErrorText().empty() ? kBackupNoData : check->ErrorText().c_str());
        return false;
    }
    check.reset();
    if (scan.Refused()) {
        const TScriptDatabaseStatements::TRefusal& r = scan.Refusal();
        const int64_t line = LineAt(item, format, passwords, r.offset);
        const std::string where = "at offset " + std::to_string(r.offset) +
                                  (line > 0 ? " (line " + std::to_string(line) + ")" : std::string());
        thread->LogError("The backup %s cannot be restored: %s %s. Nothing was written.",
                         BaseName(item.backupfile).c_str(), r.reason.c_str(), where.c_str());
        // Read that far, it names several databases: it could not go into one anyway.
        if (const std::vector<std::string> names = scan.Databases(); names.size() > 1)
            thread->LogError("Before that place the backup %s holds statements for the databases %s: it cannot be "
                             "restored into the one database [%s].",
                             BaseName(item.backupfile).c_str(), DatabaseList(names).c_str(),
                             item.target_dbname.c_str());
        // Read in a character set it was not written in, a script reads otherwise.
        if (session.client != TScriptCharset::Plain && !charset_switch(item.charset).empty())
            thread->LogError("The backup was read in the character set of the restore job (%s): if it was made in "
                             "another one, choose that one in the job's settings and try again.",
                             item.charset.c_str());
        return false;
    }
    if (!CheckDatabaseStatements(item, scan, thread))
        return false;
    std::unique_ptr<TBackupFileReader> reader = OpenBackupFile(item, format, passwords, openFailure, thread);
    if (!reader)
        return false;
    if (velmor)
        thread->LogInfo("Writing data to the database ... ...");
    return FeedClient(*reader, msg, item, scan, start, thread, written);
}

}  // namespace

bool restore_with_velmor_backup(DB_RESTORE_DATA* item, const TRestoreTargetProbe& probe, const TRestoreClientStarter& start,
                                TtblJob* job, TJobRunContext* thread, int64_t& written)
{
    static const TRestoreMessages msg = {
        "Failed to write the backup to the database: %s", "Failed to restore the backup: %s"};
    return CheckAndFeed(*item, TBackupFormat::Container, job->descryptpwdlist, "Failed to open backup %s: %s",
                        msg, probe, start, thread, written, true);
}

bool restore_with_raw_backup(DB_RESTORE_DATA* item, const TRestoreTargetProbe& probe, const TRestoreClientStarter& start,
                             TtblJob* /*job*/, TJobRunContext* thread, int64_t& written)
{
    static const TRestoreMessages msg = {"Failed to write the raw backup to the database: %s",
                                         "Failed to restore the raw backup: %s"};
    return CheckAndFeed(*item, TBackupFormat::Raw, "", "Failed to open raw backup %s: %s", msg, probe,
                        start, thread, written, false);
}

bool restore_with_raw_gz_backup(DB_RESTORE_DATA* item, const TRestoreTargetProbe& probe, const TRestoreClientStarter& start,
                                TtblJob* /*job*/, TJobRunContext* thread, int64_t& written)
{
    static const TRestoreMessages msg = {
        "Failed to write the gzip backup to the database: %s", "Failed to restore the gzip backup: %s"};
    return CheckAndFeed(*item, TBackupFormat::Gzip, "", "Failed to open gzip backup %s: %s", msg, probe,
                        start, thread, written, false);
}

namespace {

// Removes a database that this run made for an item that then failed, so that a failed
// restore into a new database leaves nothing behind.
void DropCreatedTarget(TJobRunContext* thread, const TtblServer& server, const std::string& database)
{
    thread->LogInfo("Removing database [%s] made for this restore ... ...", database.c_str());
    MYSQL_CONN_INFO info = server.ConnInfo();
    MySqlHandle conn(ConnectMySql(info));
    std::string error = info.error;
    if (conn && DropDatabaseIfExists(conn.get(), database, error)) {
        thread->LogInfo("OK");
        return;
    }
    thread->LogError("Failed to drop the database: %s", error.c_str());
}

}  // namespace

namespace {

// The first 64 KiB of an item's dump (less only when the dump is shorter); empty when it
// cannot be read (the restore itself reports that).
std::string BackupHead(const DB_RESTORE_DATA& item, const TtblJob* job)
{
    std::string head(65536, '\0');
    size_t filled = 0;
    try {
        std::string error;
        auto reader = TBackupFileReader::Open(item.backupfile, BackupFormatOf(item.backup_format),
                                              job->descryptpwdlist, error);
        // A read may hand over less than asked for: read on until the head is whole.
        while (reader && filled < head.size()) {
            const int n = reader->Read(head.data() + filled, static_cast<int>(head.size() - filled));
            if (n <= 0)
                break;
            filled += static_cast<size_t>(n);
        }
    } catch (const std::exception&) {
        filled = 0;
    }
    head.resize(filled);
    return head;
}

// What the backup says about its database's defaults, for a target made (again): a
// container's settings entry or the head line of the agent's dump records them; a dump
// made elsewhere may have its own "CREATE DATABASE" statement (`from` then says so).
TDatabaseCharset BackupDatabaseCharset(const DB_RESTORE_DATA& item, const TtblJob* job,
                                       const TScriptDatabaseStatements& scan, std::string& from)
{
    from.clear();
    if (item.backup_format != 1 && item.backup_format != 2) {
        try {
            TBackupSet set;
            std::string message;
            if (set.OpenBackup(item.backupfile, job->descryptpwdlist, message) &&
                !(set.DatabaseCharset().empty() && set.DatabaseCollation().empty()))
                return {set.DatabaseCharset(), set.DatabaseCollation()};
        } catch (const std::exception&) {
        }
    }
    const std::string& head = scan.Head();
    TDatabaseCharset recorded;
    if (ReadDumpCharsetLine(head.data(), head.size(), recorded.charset, recorded.collation))
        return recorded;
    const TDatabaseCharset& stated = scan.CreatedCharset();
    if (!stated.Empty())
        from = "from the dump's CREATE DATABASE statement";
    return stated;
}

}  // namespace

int run_restore_commands(TtblJob* job, TJobRunContext* thread, std::vector<std::unique_ptr<DB_RESTORE_DATA>>& items)
{
    bool anyOk = false;
    bool anyFailed = false;
    thread->TransferBegin();
    JobBytesTransferred = 0;
    for (auto& owned : items) {
        if (thread->Terminated())
            break;
        DB_RESTORE_DATA* item = owned.get();
        if (item->backupfile.empty()) {
            anyFailed = true;  // reported when its backup was looked for
            continue;
        }
        bool table = item->backuplevel == ilTable;
        thread->LogInfo("%s", kRuler);
        if (table)
            thread->LogInfo("Restoring [%s].%s  ....", item->target_dbname.c_str(), item->tablename.c_str());
        else
            thread->LogInfo("Restoring [%s] ....", item->target_dbname.c_str());
        thread->LogInfo("Backup : %s", item->backupfile.c_str());
        thread->LogInfo(table ? "Level : Table" : "Level : Database");
        if (!SameTextIgnoringCase(item->target_server, item->servername))
            thread->LogInfo("Target Server : %s => %s", item->servername.c_str(), item->target_server.c_str());
        else
            thread->LogInfo("Target Server : %s ", item->target_server.c_str());
        if (!SameTextIgnoringCase(item->target_dbname, item->dbname))
            thread->LogInfo("Target Database : %s => %s", item->dbname.c_str(), item->target_dbname.c_str());
        else
            thread->LogInfo("Target Database : %s ", item->target_dbname.c_str());
        if (table && !item->tablename.empty())
            thread->LogInfo("Target Table : %s ", item->tablename.c_str());

        TtblServer server;
        bool created = false;
        bool started = false;
        TRestoreTargetProbe probe = [&](TScriptSessionStart& session) {
            if (!server.LoadByName(item->target_server)) {
                thread->LogError("Failed to load the settings of target server %s: it may have been renamed or deleted.",
                                 item->target_server.c_str());
                return false;
            }
            std::string error;
            if (!probe_restore_session(*item, server, session, error)) {
                thread->LogError("Failed to connect to the MySQL server [%s]: %s", server.servername.c_str(),
                                 error.c_str());
                return false;
            }
            return true;
        };
        TRestoreClientStarter start = [&](const TScriptDatabaseStatements& scan) -> TCommandHandlePtr {
            std::string from;
            const TDatabaseCharset wanted = BackupDatabaseCharset(*item, job, scan, from);
            if (!prepare_restore_target(thread, server, item->target_dbname, item->overwrite, item->backuplevel,
                                        &created, wanted, from))
                return nullptr;
            TMySqlCommand command = build_restore_command(*item, server);
            item->command = command.Text();
            TCommandHandlePtr client = start_client_process(command, thread);
            started = client != nullptr;
            return client;
        };

        int64_t written = 0;
        bool ok;
        switch (item->backup_format) {
        case 1:
            ok = restore_with_raw_backup(item, probe, start, job, thread, written);
            break;
        case 2:
            ok = restore_with_raw_gz_backup(item, probe, start, job, thread, written);
            break;
        default:
            ok = restore_with_velmor_backup(item, probe, start, job, thread, written);
            break;
        }
        if (ok) {
            anyOk = true;
            thread->LogInfo("OK, bytes written : %s", FormatThousands(written).c_str());
        } else {
            anyFailed = true;
            if (started)
                thread->LogInfo("Bytes written : %s", FormatThousands(written).c_str());
            if (created)
                DropCreatedTarget(thread, server, item->target_dbname);
        }
        if (started)
            thread->LogInfo("Restore ends.");
    }
    thread->TransferEnd();
    job->status = restore_job_state(anyOk, anyFailed, thread);
    return job->status;
}

bool run_restore_job(TtblJob* job, TJobRunContext* thread)
{
    thread->LogInfo("Preparing ... ...");
    if (!prepare_restore_job(job, thread, job->restoreItems)) {
        job->status = jsFailed;
        return false;
    }
    thread->LogInfo("OK");
    run_restore_commands(job, thread, job->restoreItems);
    delete_aged_reports(thread);
    return job->status == jsSucceeded;
}

int restore_job_state(bool anyOk, bool anyFailed, const TJobRunContext* thread)
{
    if (thread->Terminated())
        return 3;
    if (!anyOk && anyFailed)
        return 2;
    if (anyOk && !anyFailed)
        return 0;
    return 1;
}
