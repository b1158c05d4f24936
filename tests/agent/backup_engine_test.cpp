/*
 * Tests run_backup_job, test_backup_path and delete_aged_backups against a database fixture and a
 * TRecordingContext that keeps each logged line behind its level digit. FakeDumpTest puts a shell
 * script named mysqldump in a temporary program folder. The script writes its argument vector to
 * an args file and acts on its last argument, so each failure path is chosen by the database name
 * listed in the job. Each test adds a job row with AddJob, loads it with LoadJob and runs it. It
 * then checks the job status, the tblbackups rows read back through Rows, the files in the backup
 * folder and the logged lines. A test that runs more than one job gives each run a fresh recording
 * context, so lines from an earlier run cannot satisfy a later check.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <pugixml.hpp>

#include "backup_engine.h"
#include "backup_set.h"
#include "backup_job_fixture.h"
#include "child_process.h"
#include "agent_data.h"
#include "helpers.h"
#include "job_records.h"
#include "recording_context.h"
#include "recording_messages.h"

namespace {

// Sixty-one dashes: the first line delete_aged_backups logs, at level 0, before its header line.
const std::string kRuler(61, '-');

// Backup jobs run with a recording job thread; the rows they leave.
class BackupEngineTest : public BackupJobFixture {
protected:
    // One tblbackups row; every field is read by its column name, so the column order in the table
    // does not matter here.
    struct BackupRow {
        int jobid, backuplevel, jobtype, isok, outputfiletype;
        std::string jobname, servername, dbname, tablename, backupname, backup_format, creationtime;
    };
    // Returns every tblbackups row ordered by id, so index 0 is the first row written, which in
    // these tests follows the order of the job's items.
    std::vector<BackupRow> Rows()
    {
        std::vector<BackupRow> rows;
        auto q = Db().Query("select * from tblbackups order by id");
        // A null query ends the loop at once and gives an empty vector.
        for (; q && !q->Eof(); q->Next()) {
            auto i = [&](const char* n) { return q->FieldByName(n).AsInteger(); };
            auto s = [&](const char* n) { return q->FieldByName(n).AsString(); };
            rows.push_back({i("jobid"), i("backuplevel"), i("jobtype"), i("isok"), i("outputfiletype"), s("jobname"),
                            s("servername"), s("dbname"), s("tablename"), s("backupname"), s("backup_format"),
                            s("creationtime")});
        }
        return rows;
    }
};

// ---------------------------------------------------------------------------------------
// Stand-in mysqldump programs for the error paths: what they do depends on the name they
// are asked to dump.

class FakeDumpTest : public BackupEngineTest {
protected:
    // The base SetUp runs first so the database exists before the program folder and the server
    // row are set.
    void SetUp() override
    {
        BackupEngineTest::SetUp();
        SetMySqlProgramDir(programs_.Path());
        // The for loop leaves the last argument in $last, and '/' becomes '_' so the args file
        // name stays in the program folder. Each name picks a behaviour: error text before any
        // data, data then an error, no output, a nonzero exit, a warning on stderr, a hang after
        // output, 100,000 bytes, or a two-line dump for any other name.
        std::string script =
            "#!/bin/sh\n"
            "for last; do :; done\n"
            "safe=$(printf '%s' \"$last\" | tr '/' '_')\n"
            "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args-$safe\"\n"
            "case \"$last\" in\n"
            "errfirst) echo \"-- MariaDB dump\"; echo \"mysqldump: Got error: 1049: Unknown database 'errfirst' "
            "when selecting the database\" >&2; exit 2;;\n"
            "errstdout) echo \"mysqldump: Got error: 1045: Access denied\"; echo \"second line\"; exit 2;;\n"
            "midfail) head -c 200000 /dev/zero | tr '\\0' 'x'; echo 'mysqldump: Error 2013: Lost connection to "
            "server during query when dumping table' >&2; exit 2;;\n"
            "empty) exit 0;;\n"
            "nonzero) echo '-- partial'; exit 5;;\n"
            "warns) echo '-- dump of warns'; echo 'Warning: something to know' >&2; exit 0;;\n"
            "hangfirst) echo '-- started'; exec sleep 600;;\n"
            "hangmid) head -c 200000 /dev/zero | tr '\\0' 'y'; exec sleep 600;;\n"
            "big) head -c 100000 /dev/zero | tr '\\0' 'a';;\n"
            "*) echo \"-- dump of $last\"; echo 'CREATE TABLE t (x INT);';;\n"
            "esac\n";
        WriteFileText(programs_.File("mysqldump"), script);
        // The script must be executable, or the engine cannot start it as mysqldump.
        chmod(programs_.File("mysqldump").c_str(), 0755);
        // These three values appear in the expected command lines as -hdbhost -ubackup, with the
        // password shown masked.
        ServerRow server;
        server.dbhost = "dbhost";
        server.dbuser = "backup";
        server.dbpwd = "pw";
        InsertServer(server);
    }
    // The name passed must already have '/' turned into '_', as the script does, for example
    // "--where=1" for the second table of Shop.
    std::string Args(const std::string& name) { return ReadFileText(programs_.File("args-" + name)); }

    // Runs the job on a thread of its own; `whileRunning` sees the recording context.
    void RunJob(TtblJob& job, TRecordingContext& ctx, const std::function<void()>& whileRunning = {})
    {
        std::thread t([&] { run_backup_job(&job, &ctx); });
        if (whileRunning)
            whileRunning();
        t.join();
    }
    // Polls 3000 times with 10 ms sleeps, so it gives up after about 30 seconds.
    static bool WaitForLine(const TRecordingContext& ctx, const std::string& part)
    {
        for (int i = 0; i < 3000; ++i) {
            if (ctx.HasLineContaining(part))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    TempDir programs_;
    TempDir backups_;
    TRecordingContext ctx_;
};

TEST_F(FakeDumpTest, ErrorsFailTheirItemOnlyAndNeverLandInAFile)
{
    // Seven items, one per script branch except the hangs and big; [database] in the rule gives
    // each item its own file name.
    int id = AddJob(backups_.Path(), {{"namerule", "1[database]"},
                                      {"databases", "good\r\nerrfirst\r\nerrstdout\r\nmidfail\r\nempty\r\nnonzero\r\nwarns\r\n"}});
    auto job = LoadJob(id);
    run_backup_job(job.get(), &ctx_);
    // Status 1 is the mixed result: some items are backed up and some fail.
    EXPECT_EQ(job->status, 1);

    auto rows = Rows();
    // Only items whose dump produced data get a row: good and warns succeed, and midfail wrote
    // 200,000 bytes before failing, so its row has isok 0.
    ASSERT_EQ(rows.size(), 3u) << ctx_.AllText();
    EXPECT_EQ(rows[0].dbname, "good");
    EXPECT_EQ(rows[0].isok, 1);
    EXPECT_EQ(rows[1].dbname, "midfail");
    EXPECT_EQ(rows[1].isok, 0);
    EXPECT_EQ(rows[2].dbname, "warns");
    EXPECT_EQ(rows[2].isok, 1);

    std::string folder = backups_.Path() + "/";
    EXPECT_EQ(ReadFileText(folder + "[good].sql"), "-- dump of good\nCREATE TABLE t (x INT);\n");
    // The warning went to stderr, so only the stdout line reaches the file.
    EXPECT_EQ(ReadFileText(folder + "[warns].sql"), "-- dump of warns\n");
    // A dump that broke off is no backup: it never takes the file's name.
    for (const char* name : {"[errfirst].sql", "[errstdout].sql", "[midfail].sql", "[empty].sql", "[nonzero].sql"})
        EXPECT_NE(access((folder + name).c_str(), F_OK), 0) << name;

    // The shown command masks the password. The database name comes after a space at the end, so
    // the line checked next ends with "errfirst ".
    const std::string cmd = "mysqldump -hdbhost -ubackup -p****** -P3306 --no-create-db --skip-lock-tables "
                            "--single-transaction --routines --add-drop-table --quote-names";
    EXPECT_TRUE(ctx_.HasLine("2 Failed to execute backup command : " + cmd + " errfirst ")) << ctx_.AllText();
    EXPECT_TRUE(ctx_.HasLine("2 Message : "));
    EXPECT_TRUE(ctx_.HasLine("2 mysqldump: Got error: 1049: Unknown database 'errfirst' when selecting the database"));
    EXPECT_TRUE(ctx_.HasLine("2 mysqldump: Got error: 1045: Access denied"));
    EXPECT_TRUE(ctx_.HasLine("2 second line"));
    EXPECT_TRUE(ctx_.HasLine("2 mysqldump: Error 2013: Lost connection to server during query when dumping table"));
    // The empty branch exits 0 without output, and the run still counts it as a failure.
    EXPECT_TRUE(ctx_.HasLine("2 No dump data was read: no data"));
    EXPECT_TRUE(ctx_.HasLine("2 mysqldump ended with exit code 5."));
    EXPECT_TRUE(ctx_.HasLine("1 Warning: something to know"));
    // Ageing is skipped because the job did not fully succeed.
    EXPECT_FALSE(ctx_.HasLineContaining("Deleting reports")) << "no ageing after a partial success";
}

TEST_F(FakeDumpTest, CommandsAreArgumentVectorsAndTheShownFormFollowsTheClassicSpacing)
{
    // With an empty password, no -p switch appears in the shown command.
    Exec("update tblserver set dbpwd='' where servername='local'");
    // Shop[a,--where=1] expands into one item per table. With good, that gives three rows, and a
    // table name that looks like a switch must still reach the program as a name.
    int id = AddJob(backups_.Path(), {{"databases", "good\r\nShop[a,--where=1]\r\n"},
                                      {"defcharset", "UTF-8 Unicode   "},
                                      {"extra_options", "  --skip-single-transaction\r\n --where=\"id > 5\"  "},
                                      {"outputfiletype", 1}});
    auto job = LoadJob(id);
    run_backup_job(job.get(), &ctx_);
    // Status 0 means every item succeeded.
    EXPECT_EQ(job->status, 0) << ctx_.AllText();
    // A database is read from one snapshot, a table needs none; the job's own switches come
    // last and may undo ours.
    const std::string head = "mysqldump -hdbhost -ubackup -P3306  --default-character-set=\"utf8mb4\" --xml --no-create-db "
                             "--skip-lock-tables";
    const std::string tail = " --routines --add-drop-table --quote-names --skip-single-transaction --where=\"id > 5\"";
    EXPECT_TRUE(ctx_.HasLine("0 Backup cmd : " + head + " --single-transaction" + tail + " good")) << ctx_.AllText();
    // The shown form names the table item with --databases Shop --tables, but the argument vector
    // below passes only the two names after "--".
    EXPECT_TRUE(ctx_.HasLine("0 Backup cmd : " + head + tail + " --databases Shop --tables --where=1"));
    EXPECT_TRUE(ctx_.HasLine("1 XML output: note that XML data cannot be used to restore a database or table."));
    EXPECT_TRUE(ctx_.HasLine("0 Backup name rule : [server]_[database]_[table]_[datetime]"));
    EXPECT_TRUE(ctx_.HasLine("0 Backing up [Shop].--where=1  ...."));
    EXPECT_TRUE(ctx_.HasLine("0 Backup level : Table "));
    // The extra options are trimmed and split on CRLF, and the quotes around id > 5 are gone in
    // the argument vector. "--" ends the switches, so --where=1 after it is read as a table name.
    const std::string argHead = "--host=dbhost\n--user=backup\n--port=3306\n--default-character-set=utf8mb4\n--xml\n"
                                "--no-create-db\n--skip-lock-tables\n";
    const std::string argTail = "--routines\n--add-drop-table\n--quote-names\n--skip-single-transaction\n--where=id > 5\n--\n";
    EXPECT_EQ(Args("good"), argHead + "--single-transaction\n" + argTail + "good\n");
    EXPECT_EQ(Args("--where=1"), argHead + argTail + "Shop\n--where=1\n");
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    // Level 0 is a database item and level 1 a table item; outputfiletype 1 gives --xml, the XML
    // warning and the .xml extension.
    EXPECT_EQ(rows[0].backuplevel, 0);
    EXPECT_EQ(rows[1].tablename, "a");
    EXPECT_EQ(rows[2].tablename, "--where=1");
    EXPECT_EQ(rows[2].backuplevel, 1);
    EXPECT_EQ(rows[2].outputfiletype, 1);
    // With no namerule set, the default rule logged above builds the name, so table items carry
    // both names in brackets.
    EXPECT_NE(rows[2].backupname.find("_[Shop]_[--where=1]_"), std::string::npos);
    EXPECT_EQ(rows[2].backupname.substr(rows[2].backupname.size() - 4), ".xml");
}

TEST_F(FakeDumpTest, SslSettingsReachTheProgram)
{
    // With sslconn=1, the key, cert, CA and cipher follow --ssl in that order, then
    // --ssl-verify-server-cert. The match is one contiguous block, so the empty pem_path adds
    // nothing among them.
    Exec("update tblserver set sslconn=1, ca_path='/etc/ca.pem', cert_path='/etc/c.pem', key_path='/etc/k.pem', "
         "pem_path='', cipher='AES128-SHA' where servername='local'");
    auto job = LoadJob(AddJob(backups_.Path(), {{"databases", "good"}}));
    run_backup_job(job.get(), &ctx_);
    EXPECT_EQ(job->status, 0) << ctx_.AllText();
    std::string args = Args("good");
    EXPECT_NE(args.find("\n--ssl\n--ssl-key=/etc/k.pem\n--ssl-cert=/etc/c.pem\n--ssl-ca=/etc/ca.pem\n"
                        "--ssl-cipher=AES128-SHA\n--ssl-verify-server-cert\n"),
              std::string::npos)
        << args;
}

TEST_F(FakeDumpTest, WriterFailuresAreRecordedAsFailedAndTheRunGoesOn)
{
    // A directory sits where each format's output file would go, so creating that file fails for
    // every format in turn.
    std::string folder = backups_.Path() + "/";
    // A folder where each format's file should go: the file cannot be made.
    for (const char* blocked : {"[blocked].sql", "[blocked].sql.gz", "[blocked].bak"})
        ASSERT_EQ(mkdir((folder + blocked).c_str(), 0770), 0);
    // Each pass clears tblbackups so Rows sees only this pass's two rows.
    for (int format : {1, 2, 0}) {
        Exec("delete from tblbackups");
        TRecordingContext ctx;
        auto job = LoadJob(AddJob(folder, {{"namerule", "1[database]"}, {"backup_format", format},
                                           {"databases", "blocked\r\ngood"}}));
        run_backup_job(job.get(), &ctx);
        // The blocked item fails while good still succeeds, so the job ends with status 1 rather
        // than 2.
        EXPECT_EQ(job->status, 1) << format << ctx.AllText();
        auto rows = Rows();
        ASSERT_EQ(rows.size(), 2u) << format;
        EXPECT_EQ(rows[0].isok, 0);
        EXPECT_EQ(rows[1].isok, 1);
        EXPECT_EQ(rows[0].backup_format, std::to_string(format));
        // Each format's writer reports the failure in its own words, so the expected text is
        // picked by format.
        const char* expected = format == 1   ? "2 Failed to create the raw backup: Is a directory"
                               : format == 2 ? "2 Failed to create the raw backup: "
                                             : "2 Failed to write backup : ";
        EXPECT_TRUE(ctx.HasLineContaining(expected)) << format << ctx.AllText();
    }
}

TEST_F(FakeDumpTest, TwoItemsNeverWriteTheSameFile)
{
    // "1nightly" is a rule with no [database], so both items map to nightly.sql. The first item
    // keeps the file and the second fails before writing.
    auto job = LoadJob(AddJob(backups_.Path(), {{"namerule", "1nightly"}, {"databases", "good\r\nother"}}));
    run_backup_job(job.get(), &ctx_);
    EXPECT_EQ(job->status, 1);
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(ReadFileText(backups_.Path() + "/nightly.sql"), "-- dump of good\nCREATE TABLE t (x INT);\n");
    EXPECT_TRUE(ctx_.HasLine("2 Failed to back up other: its backup file " + backups_.Path() +
                             "/nightly.sql is already the backup of good in this run."))
        << ctx_.AllText();
    EXPECT_TRUE(ctx_.HasLine("2 The name rule gives both the same file name: please add [database] to it."))
        << ctx_.AllText();

    // An empty custom rule is the same case.
    Exec("delete from tblbackups");
    TRecordingContext ctx;
    // A rule of "1" alone is the empty custom rule; it also names both items the same, so again
    // only one row is written.
    auto empty = LoadJob(AddJob(backups_.Path(), {{"namerule", "1"}, {"databases", "good\r\nother"}}));
    run_backup_job(empty.get(), &ctx);
    EXPECT_EQ(empty->status, 1);
    EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(FakeDumpTest, FileNamesStayInsideTheBackupFolder)
{
    // The rule climbs out of the folder through "..\", so the whole job fails with status 2 before
    // any item is dumped.
    auto job = LoadJob(AddJob(backups_.Path(), {{"namerule", "1..\\[database]"}, {"databases", "good"}}));
    run_backup_job(job.get(), &ctx_);
    EXPECT_EQ(job->status, 2);
    EXPECT_TRUE(ctx_.HasLineContaining("is not inside the backup folder")) << ctx_.AllText();

    // Names from the server cannot add folders.
    TRecordingContext ctx;
    // '/' in a database name becomes '_', so "a/../../b" gives [a_.._.._b].sql inside the folder
    // and the job succeeds.
    auto slashed = LoadJob(AddJob(backups_.Path(), {{"namerule", "1[database]"}, {"databases", "a/../../b"}}));
    run_backup_job(slashed.get(), &ctx);
    EXPECT_EQ(slashed->status, 0) << ctx.AllText();
    EXPECT_EQ(access((backups_.Path() + "/[a_.._.._b].sql").c_str(), F_OK), 0);
}

TEST_F(FakeDumpTest, CancelledItemsAreIncompleteAndTheJobIsCanceled)
{
    // Cancelled while mysqldump hangs before its first chunk is complete: no row.
    auto first = LoadJob(AddJob(backups_.Path(), {{"databases", "hangfirst\r\ngood"}}));
    // The test thread waits for the first item's start line and then cancels; status 3 is the
    // cancelled job.
    RunJob(*first, ctx_, [this] {
        ASSERT_TRUE(WaitForLine(ctx_, "Backing up [hangfirst]"));
        ctx_.Terminate();
    });
    EXPECT_EQ(first->status, 3);
    // hangfirst has written only one short line when it is cancelled, and that line leaves no row.
    // good is never started.
    EXPECT_TRUE(Rows().empty());
    EXPECT_FALSE(ctx_.HasLineContaining("Backing up [good]"));

    // Cancelled in mid-dump: the row says the file is not a good backup.
    TRecordingContext ctx;
    auto mid = LoadJob(AddJob(backups_.Path(), {{"namerule", "1[database]"}, {"databases", "hangmid\r\ngood"}}));
    // hangmid writes 200,000 bytes first, so the file has been named, as the awaited log line
    // shows, before the cancel arrives.
    RunJob(*mid, ctx, [&ctx] {
        ASSERT_TRUE(WaitForLine(ctx, "Name of backup : [hangmid].sql"));
        ctx.Terminate();
    });
    EXPECT_EQ(mid->status, 3);
    auto rows = Rows();
    // A cancel after the file was named still leaves a row, with isok 0, and the error line says
    // the file is incomplete.
    ASSERT_EQ(rows.size(), 1u) << ctx.AllText();
    EXPECT_EQ(rows[0].dbname, "hangmid");
    EXPECT_EQ(rows[0].isok, 0);
    EXPECT_TRUE(ctx.HasLine("2 Backup canceled: [hangmid].sql is incomplete.")) << ctx.AllText();
}

TEST_F(FakeDumpTest, CompressionLineAndByteCounts)
{
    auto job = LoadJob(AddJob(backups_.Path(), {{"namerule", "1[database]"}, {"databases", "big"}}));
    run_backup_job(job.get(), &ctx_);
    // Byte counts use thousands separators; a plain .sql backup logs no compression line.
    EXPECT_TRUE(ctx_.HasLine("0 OK, bytes read : 100,000")) << ctx_.AllText();
    EXPECT_FALSE(ctx_.HasLineContaining("compressed."));
    EXPECT_TRUE(ctx_.HasLine("0 Job bytes total : 100,000"));
    // A single item opens and closes one transfer on the context.
    EXPECT_EQ(ctx_.transferBegins, 1);
    EXPECT_EQ(ctx_.transferEnds, 1);

    TRecordingContext ctx;
    // Format 2 writes gzip to .sql.gz, and the log gives the ratio by integer division: for a
    // 500-byte file, (100000 - 500) * 100 / 100000 = 99%.
    auto gz = LoadJob(AddJob(backups_.Path(), {{"namerule", "1[database]"}, {"databases", "big"}, {"backup_format", 2}}));
    run_backup_job(gz.get(), &ctx);
    uint64_t size = GetFileSize64(backups_.Path() + "/[big].sql.gz");
    ASSERT_GT(size, 0u);
    EXPECT_TRUE(ctx.HasLine(Format("0 Backup size : %s, %d%% compressed.", FormatThousands(size).c_str(),
                                   static_cast<int>((100000 - static_cast<int64_t>(size)) * 100 / 100000))))
        << ctx.AllText();
    // The file starts with the two bytes every gzip stream begins with.
    EXPECT_EQ(ReadFileText(backups_.Path() + "/[big].sql.gz").substr(0, 2), "\x1f\x8b");
}

TEST_F(FakeDumpTest, PreparationFailures)
{
    // A server that has gone.
    auto job = LoadJob(AddJob(backups_.Path(), {{"servername", "gone"}, {"databases", "good"}}));
    // A job naming a server that no longer exists fails with status 2 and logs a level-1 line.
    run_backup_job(job.get(), &ctx_);
    EXPECT_EQ(job->status, 2);
    EXPECT_TRUE(ctx_.HasLine("1 MySQL Server : gone has been renamed or deleted."));

    // Nothing selected.
    TRecordingContext ctx;
    auto none = LoadJob(AddJob(backups_.Path(), {{"databases", ""}}));
    run_backup_job(none.get(), &ctx);
    EXPECT_EQ(none->status, 2);
    EXPECT_TRUE(ctx.HasLine("2 No database selected."));

    // A folder that cannot be made (its parent is a file).
    TRecordingContext ctx2;
    WriteFileText(backups_.File("file"), "x");
    // The folder's parent is a plain file, so creating the folder fails. The log shows the attempt
    // and then the failure, both with a trailing '/'.
    auto blocked = LoadJob(AddJob(backups_.File("file") + "/sub", {{"databases", "good"}}));
    run_backup_job(blocked.get(), &ctx2);
    EXPECT_EQ(blocked->status, 2);
    EXPECT_TRUE(ctx2.HasLine("0 Creating backup folder : " + backups_.File("file") + "/sub/")) << ctx2.AllText();
    EXPECT_TRUE(ctx2.HasLine("2 Failed to create backup folder : " + backups_.File("file") + "/sub/"));

    // A new folder is made; its test file is gone afterwards.
    TRecordingContext ctx3;
    // A two-level folder that does not exist yet is made, then the write test runs.
    auto fresh = LoadJob(AddJob(backups_.File("new/deeper"), {{"databases", "good"}}));
    run_backup_job(fresh.get(), &ctx3);
    EXPECT_EQ(fresh->status, 0) << ctx3.AllText();
    EXPECT_TRUE(ctx3.HasLine("0 Testing access to the backup folder ... ..."));
    // No logged line may contain the name pattern "test_{".
    for (const std::string& line : ctx3.Lines())
        EXPECT_EQ(line.find("test_{"), std::string::npos);

    // A folder that cannot be written: the reasons given fit this system (no Windows hints).
    TRecordingContext ctx4;
    const std::string gone = backups_.File("gone") + "/";
    // test_backup_path returns false for a missing folder. It logs the system error text and
    // numbered reasons that fit this system.
    EXPECT_FALSE(test_backup_path(&ctx4, gone));
    EXPECT_TRUE(ctx4.HasLine("2 Cannot write to the backup folder " + gone + ": No such file or directory"))
        << ctx4.AllText();
    EXPECT_TRUE(ctx4.HasLine("2 Possible reasons:"));
    EXPECT_TRUE(ctx4.HasLineContaining("2 (4) If the backup folder is on a network mount"));
    for (const char* windows : {"Windows", "mapped drive", "service", "Control Panel", "Administrator"})
        EXPECT_FALSE(ctx4.HasLineContaining(windows)) << windows;
}

// ---------------------------------------------------------------------------------------
// Ageing of the job's backups.

TEST_F(BackupEngineTest, AgedBackupsGoUnlessAYoungerRowStillNamesTheirFile)
{
    TempDir folder;
    // periodunit 4 is months, as the logged line "2 month(s)" shows. From a start of 2024-03-31
    // 12:00:00, the cutoff is 2024-01-31 12:00:00.
    auto job = LoadJob(AddJob(folder.Path(), {{"purebackup", 1}, {"expiredperiod", 2}, {"periodunit", 4}}));
    job->startTime = EncodeDateTime(2024, 3, 31, 12, 0, 0);
    auto add = [&](const std::string& file, const char* created, bool withFile, int jobid) {
        if (withFile)
            WriteFileText(file, "x");
        InsertRow("tblbackups", {{"jobid", jobid}, {"backupname", file}, {"creationtime", created}, {"isok", 1}});
    };
    // old is older than the cutoff and goes; edge lies exactly on it and stays, so only rows
    // strictly older than the cutoff age.
    add(folder.File("old.sql"), "2024-01-30 12:00:00", true, job->id);
    add(folder.File("edge.sql"), "2024-01-31 12:00:00", true, job->id);
    // This row's file never existed: the error is logged, and the row is not among the three left.
    add(folder.File("gone.sql"), "2024-01-01 00:00:00", false, job->id);
    add(folder.File("same.sql"), "2024-01-02 00:00:00", true, job->id);
    // A newer row names the same file, so the aged same.sql row is deleted but its file stays.
    add(folder.File("same.sql"), "2024-03-31 12:00:00", false, job->id);  // this run's, same file
    // This row belongs to another job, so it stays however old it is.
    add(folder.File("other.sql"), "2023-01-01 00:00:00", true, job->id + 1);

    TRecordingContext ctx;
    delete_aged_backups(job.get(), &ctx);
    EXPECT_NE(access(folder.File("old.sql").c_str(), F_OK), 0);
    EXPECT_EQ(access(folder.File("edge.sql").c_str(), F_OK), 0);
    EXPECT_EQ(access(folder.File("same.sql").c_str(), F_OK), 0);
    EXPECT_EQ(access(folder.File("other.sql").c_str(), F_OK), 0);
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].backupname, folder.File("edge.sql"));
    EXPECT_EQ(rows[1].creationtime, "2024-03-31 12:00:00");
    EXPECT_EQ(rows[2].backupname, folder.File("other.sql"));
    auto lines = ctx.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "0 " + kRuler);
    EXPECT_EQ(lines[1], "0 Deleting backups older than 2 month(s) ... ...");
    EXPECT_TRUE(ctx.HasLine("1 " + folder.File("old.sql") + " deleted, creation time : 2024-01-30 12:00:00"));
    EXPECT_TRUE(ctx.HasLine("2 Failed to delete " + folder.File("gone.sql") +
                            ": it may have been deleted or renamed."));
    EXPECT_TRUE(ctx.HasLine("1 " + folder.File("same.sql") + " is still used by a newer backup: only its record is deleted."));
    // The count is 1 because only old.sql's file was deleted; gone.sql failed and same.sql kept
    // its file.
    EXPECT_EQ(lines.back(), "0 OK, 1 expired backup(s) deleted.");

    // Weeks: two weeks before the start.
    TRecordingContext weeks;
    // Unit 3 is weeks: two weeks before the start is 2024-03-17 12:00:00. A row one second older
    // is deleted, and one at the cutoff stays.
    job->periodunit = 3;
    add(folder.File("w.sql"), "2024-03-17 11:59:59", true, job->id);
    add(folder.File("w2.sql"), "2024-03-17 12:00:00", true, job->id);
    delete_aged_backups(job.get(), &weeks);
    EXPECT_NE(access(folder.File("w.sql").c_str(), F_OK), 0);
    EXPECT_EQ(access(folder.File("w2.sql").c_str(), F_OK), 0);
}

TEST_F(BackupEngineTest, InvalidKeepPeriodsDeleteNothing)
{
    TempDir folder;
    auto job = LoadJob(AddJob(folder.Path(), {{"purebackup", 1}}));
    WriteFileText(folder.File("old.sql"), "x");
    InsertRow("tblbackups", {{"jobid", job->id}, {"backupname", folder.File("old.sql")}, {"creationtime", "2000-01-01 00:00:00"}});
    // An unknown unit (9), a zero period and a negative period each log a warning and delete
    // nothing.
    for (auto [period, unit] : {std::pair{2, 9}, std::pair{0, 2}, std::pair{-1, 2}}) {
        job->expiredperiod = period;
        job->periodunit = unit;
        TRecordingContext ctx;
        delete_aged_backups(job.get(), &ctx);
        EXPECT_TRUE(ctx.HasLine(Format("1 Aged backups are not deleted: the keep period (%d, unit %d) is not valid.",
                                       period, unit)))
            << ctx.AllText();
    }
    EXPECT_EQ(access(folder.File("old.sql").c_str(), F_OK), 0);
    EXPECT_EQ(Rows().size(), 1u);

    TRecordingContext off;
    // With purebackup 0, delete_aged_backups logs nothing at all, not even the ruler line.
    job->purebackup = 0;
    delete_aged_backups(job.get(), &off);
    EXPECT_TRUE(off.Lines().empty());
}

}  // namespace
