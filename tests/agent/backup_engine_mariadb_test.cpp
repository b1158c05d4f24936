/*
 * End-to-end tests of the backup engine against a live MariaDB server, using the real mysqldump,
 * mysql and gzip programs and, in two tests, the built Quessel agent program. The fixture makes
 * test databases through RunMySql and names each one to a cleanup object that drops it however the
 * test ends. Each test inserts a server row and adds a job through the fixture. It then either
 * runs the job with a recording context or only prepares it. Finally it checks the report lines,
 * the rows of tblbackups and the written files, and restores or parses the files and compares them
 * with the source data.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mysql.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include <pugixml.hpp>

#include "agent_log.h"
#include "backup_engine.h"
#include "backup_set.h"
#include "backup_job_fixture.h"
#include "child_process.h"
#include "agent_data.h"
#include "helpers.h"
#include "job_records.h"
#include "recording_context.h"
#include "recording_messages.h"

// Backups of a real MariaDB server with the real mysqldump, read back and restored with
// the real mysql program.

namespace {

class MariaDbBackupTest : public BackupJobFixture {
protected:
    // Each test's setup: the base fixture sets up first, then the program directory is set.
    void SetUp() override
    {
        BackupJobFixture::SetUp();
        // The folder given is a fresh TempDir in which nothing is put, so no program can be found
        // there.
        SetMySqlProgramDir(noPrograms_.Path());  // the real programs, from PATH
    }

    // Runs one or more statements, optionally in a database. The ASSERT only leaves this helper,
    // so a calling test goes on after a failed statement unless it checks for the failure itself.
    void Sql(const std::string& sql, const std::string& database = "")
    {
        CommandResult r = RunMySql(server_, sql, database);
        ASSERT_EQ(r.exitCode, 0) << sql << "\n" << r.output;
    }

    // Two shop databases with text in several scripts, binary values and NULLs.
    void CreateShops(const std::string& prefix)
    {
        // Both names are handed to the cleanup before anything is created, so a creation that
        // fails halfway is still dropped.
        cleanup_.Database(prefix);
        cleanup_.Database(prefix + "2");
        // In orders, ids come from the seq_1_to_700 sequence table, so there are 700 rows. bin is
        // a 16-byte hash that may hold zero bytes, and note is NULL on every third row; for
        // example, seq 3 gives NULL and seq 7 gives seven 'n'. items has 300 rows, and the second
        // database holds one table of two rows.
        Sql("DROP DATABASE IF EXISTS " + prefix + "; CREATE DATABASE " + prefix +
            " CHARACTER SET utf8mb4; USE " + prefix +
            "; CREATE TABLE orders (id INT PRIMARY KEY, txt VARCHAR(100), bin VARBINARY(16), note TEXT NULL);"
            "INSERT INTO orders SELECT seq, CONCAT('order ', seq, ' \xC3\xA4\xE2\x82\xAC \xE6\x97\xA5'), "
            "UNHEX(MD5(seq)), IF(seq % 3 = 0, NULL, REPEAT('n', seq % 50)) FROM seq_1_to_700;"
            "CREATE TABLE items (id INT PRIMARY KEY, qty INT); INSERT INTO items SELECT seq, seq * 3 FROM seq_1_to_300;"
            "DROP DATABASE IF EXISTS " + prefix + "2; CREATE DATABASE " + prefix + "2; CREATE TABLE " + prefix +
            "2.t (x INT); INSERT INTO " + prefix + "2.t VALUES (1), (2);");
    }
    // Keeps what follows the first tab, dropping the table-name column, so the same table in two
    // databases gives comparable text. Output with no tab is returned whole, which then does not
    // match a real checksum.
    std::string Checksum(const std::string& database, const std::string& table)
    {
        std::string out = RunMySql(server_, "CHECKSUM TABLE `" + database + "`.`" + table + "`").output;
        size_t tab = out.find('\t');
        return tab == std::string::npos ? out : out.substr(tab + 1);
    }

    MySqlTestServer server_;
    // Members are built in declaration order, so server_ exists before this cleanup is given it.
    MySqlCleanup cleanup_{server_};  // what a test made, dropped however it ends
    // Left empty; only its path is used, by SetUp.
    TempDir noPrograms_;
};

// Report lines also go to the agent log, as the job thread sends them.
class TLoggingContext : public TRecordingContext {
protected:
    // Each recorded line is also written to the agent log as "level message", the same form as the
    // recorded lines, such as "0 Backup cmd : ...". One test then searches that log file for the
    // command and for the password.
    void AddLogLine(int level, const std::string& message) override
    {
        TRecordingContext::AddLogLine(level, message);
        AGENT_LOG("jobthread", 1, "%d %s", level, message.c_str());
    }
};

// The dump inside a container, as a restore reads it.
std::string ReadContainer(const std::string& file, const std::string& password)
{
    // An open failure returns text rather than dump data, so the caller's later checks on the
    // content fail and show the message.
    TBackupSet set;
    std::string message;
    if (!set.OpenBackup(file, password, message) || !set.OpenData())
        return "cannot open: " + message;
    std::string data;
    char buf[65536];
    for (;;) {
        // Reads in 64 KiB chunks. A result of zero or less ends the loop, so an error and the end
        // of the data are not told apart here.
        int n = set.ReadData(buf, sizeof buf);
        if (n <= 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    set.CloseData();
    // An uncompressed enciphered entry ends with up to 15 zero bytes of padding.
    while (!data.empty() && data.back() == '\0')
        data.pop_back();
    return data;
}

TEST_F(MariaDbBackupTest, EveryFormatAtBothLevelsRestoresToTheSameData)
{
    REQUIRE_MARIADB(server_);
    const std::string db = "vt_e2e";
    CreateShops(db);
    InsertServer(TestServerRow(server_));
    const std::vector<std::string> tables = {"items", "orders"};
    // Installs a file log as the global agent log for this test. Forget clears the global on any
    // exit, including an early ASSERT return, so later code never writes through a log that no
    // longer exists.
    CAgentFileLog log("Quessel");
    AgentLog = &log;
    struct Forget {
        ~Forget() { AgentLog = nullptr; }
    } forget;
    // Source checksums are taken once, before any backup, and every restore is compared with them.
    std::map<std::string, std::string> sums;
    for (const std::string& t : tables)
        sums[t] = Checksum(db, t);

    // format 0 writes a container file that can be compressed and enciphered with key; 1 writes a
    // raw file, as XML when outputType is 1; 2 writes gzip.
    struct Case {
        const char* name;
        int format, outputType, compress;
        const char* key;
        const char* extension;
    } cases[] = {
        {"container", 0, 0, 0, "", ".bak"},
        {"container gzip", 0, 0, 1, "", ".bak"},
        {"container AES", 0, 0, 1, "s3cret-key-of-some-length", ".bak"},
        {"container AES plain", 0, 0, 0, "k", ".bak"},
        {"raw SQL", 1, 0, 0, "", ".sql"},
        {"raw XML", 1, 1, 0, "", ".xml"},
        {"gzip SQL", 2, 0, 0, "", ".sql.gz"},
    };
    for (const Case& c : cases) {
        for (int level : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (level ? ", table level" : ", database level"));
            // Rows are cleared on each pass so that the row checks below see only this run.
            Exec("delete from tblbackups");
            TempDir folder;
            // The column names are given as the jobs table spells them. The databases list ends
            // each line with CRLF.
            auto job = LoadJob(AddJob(folder.Path(), {{"backup_format", c.format},
                                                      {"outputfiletype", c.outputType},
                                                      {"iscompress", c.compress},
                                                      {"encrytionkey", c.key},
                                                      {"databases", db + "\r\n"},
                                                      {"tablelevel", level}}));
            TLoggingContext ctx;
            run_backup_job(job.get(), &ctx);
            ASSERT_EQ(job->status, 0) << ctx.AllText();

            // Report: the command with the password masked, ageing after success.
            std::string cmd = Format("0 Backup cmd : mysqldump -h%s -u%s -p****** -P%d%s --no-create-db", server_.host.c_str(),
                                     server_.user.c_str(), server_.port, c.outputType == 1 ? " --xml" : "");
            EXPECT_TRUE(ctx.HasLineContaining(cmd)) << ctx.AllText();
            EXPECT_FALSE(ctx.HasLineContaining(server_.password));
            EXPECT_TRUE(ctx.HasLine("0 Deleting reports older than 60 day(s) ... ..."));
            // A "compressed." line appears only for gzip files and for compressed containers.
            EXPECT_EQ(ctx.HasLineContaining("compressed."), c.format == 2 || (c.format == 0 && c.compress));

            // Only the raw SQL database-level case checks the report layout. It walks from the
            // first 61-dash separator through the command, item name, level, file name, bytes read
            // and closing separator. With one item, the job total equals that item's bytes read.
            if (c.format == 1 && c.outputType == 0 && level == 0) {
                // One item's report, line by line.
                auto lines = ctx.Lines();
                auto at = std::find(lines.begin(), lines.end(), "0 " + std::string(61, '-'));
                ASSERT_GE(lines.end() - at, 9) << ctx.AllText();
                EXPECT_EQ(at[1].rfind(cmd, 0), 0u);
                EXPECT_TRUE(at[1].ends_with(" --skip-lock-tables --single-transaction --routines --add-drop-table --quote-names " +
                                            db))
                    << at[1];
                EXPECT_EQ(at[2], "0 Backing up [" + db + "] ....");
                EXPECT_EQ(at[3], "0 Backup level : Database ");
                EXPECT_EQ(at[4].rfind("0 Name of backup : [local]_[" + db + "]_[", 0), 0u) << at[4];
                EXPECT_TRUE(at[4].ends_with("].sql ")) << at[4];
                EXPECT_EQ(at[5].rfind("0 OK, bytes read : ", 0), 0u) << at[5];
                EXPECT_EQ(at[6], "0 " + std::string(61, '-'));
                EXPECT_EQ(at[7], "0 Job bytes total : " + at[5].substr(std::string("0 OK, bytes read : ").size()));
            }

            // Rows.
            auto q = Db().Query("select * from tblbackups order by id");
            ASSERT_TRUE(q);
            ASSERT_EQ(q->RecordCount(), level ? 2u : 1u);
            std::vector<std::string> files;
            for (size_t i = 0; !q->Eof(); q->Next(), ++i) {
                EXPECT_EQ(q->FieldByName("jobid").AsInteger(), job->id);
                EXPECT_EQ(q->FieldByName("jobname").AsString(), "nightly");
                EXPECT_EQ(q->FieldByName("jobtype").AsInteger(), 0);
                EXPECT_EQ(q->FieldByName("servername").AsString(), "local");
                EXPECT_EQ(q->FieldByName("dbname").AsString(), db);
                EXPECT_EQ(q->FieldByName("tablename").AsString(), level ? tables[i] : "");
                EXPECT_EQ(q->FieldByName("backuplevel").AsInteger(), level);
                EXPECT_EQ(q->FieldByName("isok").AsInteger(), 1);
                EXPECT_EQ(q->FieldByName("outputfiletype").AsInteger(), c.outputType);
                EXPECT_EQ(q->FieldByName("backup_format").AsString(), std::to_string(c.format));
                EXPECT_EQ(q->FieldByName("creationtime").AsString(), FormatDateTime("yyyy-mm-dd hh:mm:ss", job->startTime));
                std::string file = q->FieldByName("backupname").AsString();
                // 9 is the length of "/[local]_", so the file must sit directly in the job folder
                // with the server name first.
                EXPECT_EQ(file.substr(0, folder.Path().size() + 9), folder.Path() + "/[local]_");
                EXPECT_EQ(file.substr(file.size() - std::string(c.extension).size()), c.extension);
                files.push_back(file);
            }

            // Read back.
            for (size_t i = 0; i < files.size(); ++i) {
                std::string data;
                if (c.format == 0)
                    data = ReadContainer(files[i], c.key);
                else if (c.format == 2)
                    data = RunProgram({"gzip", "-dc", files[i]}).output;
                else
                    data = ReadFileText(files[i]);
                if (c.outputType == 1) {
                    // mysqldump writes binary values into XML as raw bytes; a zero byte
                    // would end the parser's text.
                    std::replace(data.begin(), data.end(), '\0', ' ');
                    pugi::xml_document doc;
                    ASSERT_TRUE(doc.load_buffer(data.data(), data.size())) << data.substr(0, 200);
                    auto items = doc.select_nodes("//table_data[@name='items']/row");
                    auto orders = doc.select_nodes("//table_data[@name='orders']/row");
                    // A table-level file holds only its own table, so the other table counts zero
                    // rows.
                    EXPECT_EQ(items.size(), level == 0 || tables[i] == "items" ? 300u : 0u);
                    EXPECT_EQ(orders.size(), level == 0 || tables[i] == "orders" ? 700u : 0u);
                    if (orders.size() == 700) {
                        // orders[9] is the tenth row, id 10, whose text holds the same multibyte
                        // characters that CreateShops wrote.
                        std::string txt = orders[9].node().select_node("field[@name='txt']").node().text().get();
                        EXPECT_EQ(txt, "order 10 \xC3\xA4\xE2\x82\xAC \xE6\x97\xA5");
                    }
                    continue;
                }
                // An SQL dump without any INSERT stops this pass before a restore is tried.
                ASSERT_NE(data.find("INSERT INTO"), std::string::npos) << data.substr(0, 300);
                const std::string restored = cleanup_.Database("vt_e2e_restored");
                // The restore target is dropped and made again for each file, so each restore
                // starts empty.
                Sql("DROP DATABASE IF EXISTS " + restored + "; CREATE DATABASE " + restored + " CHARACTER SET utf8mb4;");
                Sql(data, restored);
                for (const std::string& t : tables) {
                    // At table level only the file's own table was restored, so only it is
                    // compared.
                    if (level == 1 && t != tables[i])
                        continue;
                    EXPECT_EQ(Checksum(restored, t), sums[t]) << t;
                }
            }
        }
    }
    // The global log is released before its file is read. The whole run must have logged the
    // command, and never the password.
    AgentLog = nullptr;
    std::string agentLog = ReadFileText(log.Path());
    EXPECT_NE(agentLog.find("Backup cmd : mysqldump"), std::string::npos);
    EXPECT_EQ(agentLog.find(server_.password), std::string::npos);
}

// Which items a selection gives on a live server.
TEST_F(MariaDbBackupTest, SelectionsAgainstTheServer)
{
    REQUIRE_MARIADB(server_);
    const std::string db = "vt_sel";
    CreateShops(db);
    InsertServer(TestServerRow(server_));
    TempDir folder;
    // Only prepares the job, which selects items without dumping. Items are kept only when their
    // database begins with the test's prefix, so other databases on the server do not change the
    // result. Table items are given as database.table.
    auto items = [&](const Row& more, TRecordingContext& ctx, bool& ok) {
        auto job = LoadJob(AddJob(folder.Path(), more));
        ok = prepare_backup_job(job.get(), &ctx);
        std::vector<std::string> out;
        for (auto& item : job->backupItems)
            if (item->database.rfind(db, 0) == 0)
                out.push_back(item->table.empty() ? item->database : item->database + "." + item->table);
        return out;
    };
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        Row job;
        V expected;
        const char* line;
    } cases[] = {
        {"whole", {{"databases", db + "\r\n"}}, {db}, nullptr},
        {"table level", {{"databases", db + "\r\n"}, {"tablelevel", 1}}, {db + ".items", db + ".orders"}, nullptr},
        {"listed tables", {{"databases", db + "[orders]\r\n"}}, {db + ".orders"}, nullptr},
        {"exclude a table", {{"databases", db + "[orders]\r\n"}, {"isexclude", 1}}, {db + ".items", db + "2"}, nullptr},
        {"exclude every table", {{"databases", db + "[orders,items]\r\n"}, {"isexclude", 1}}, {db + "2"}, nullptr},
        {"exclude a table that is not there",
         {{"databases", db + "[x]\r\n"}, {"isexclude", 1}},
         {db + ".items", db + ".orders", db + "2"},
         nullptr},
        {"exclude a database that is gone",
         {{"databases", "vt_gone[a]\r\nvt_gone2\r\n" + db + "2\r\n"}, {"isexclude", 1}},
         {db},
         "1 Excluded database vt_gone does not exist on the server: skipped."},
        {"filters",
         {{"usefilter", 1}, {"filters", "vt_sel*\r\n" + db + ".ord*\r\n"}},
         {db + ".orders", db + "2"},
         nullptr},
        {"filters excluded", {{"usefilter", 1}, {"filters", db + ".ord*"}, {"isexclude", 1}}, {db + ".items", db + "2"}, nullptr},
    };
    for (const Case& c : cases) {
        TRecordingContext ctx;
        bool ok = false;
        V got = items(c.job, ctx, ok);
        EXPECT_TRUE(ok) << c.name << "\n" << ctx.AllText();
        EXPECT_EQ(got, c.expected) << c.name;
        if (c.line) {
            EXPECT_TRUE(ctx.HasLine(c.line)) << c.name << "\n" << ctx.AllText();
        }
    }

    // Filters that match nothing select nothing; an unclosed "[" fails the job.
    TRecordingContext none;
    // A mask matching nothing fails the whole run with status 2 instead of succeeding with no
    // work.
    auto job = LoadJob(AddJob(folder.Path(), {{"usefilter", 1}, {"filters", "vt_nothing_like_this*"}}));
    run_backup_job(job.get(), &none);
    EXPECT_EQ(job->status, 2);
    EXPECT_TRUE(none.HasLine("2 No database selected."));
    TRecordingContext bad;
    auto badJob = LoadJob(AddJob(folder.Path(), {{"usefilter", 1}, {"filters", "vt_sel["}}));
    run_backup_job(badJob.get(), &bad);
    EXPECT_EQ(badJob->status, 2);
    // The position 7 in the message is the one-based place of the unclosed bracket in "vt_sel[".
    EXPECT_TRUE(bad.HasLine("2 An error occurred during the job: 'vt_sel[' is an invalid mask at (7)")) << bad.AllText();

    // Items carry their folders: a rule with folders makes them.
    TRecordingContext ctx;
    // Backslashes in the name rule make folders. With table items, the file for items becomes
    // folder/vt_sel/items/x_[items].dat.
    auto foldered = LoadJob(AddJob(folder.Path(), {{"databases", db + "\r\n"}, {"tablelevel", 1},
                                                   {"namerule", "1[database]\\[table]\\x_[table]"}}));
    ASSERT_TRUE(prepare_backup_job(foldered.get(), &ctx)) << ctx.AllText();
    ASSERT_EQ(foldered->backupItems.size(), 2u);
    EXPECT_EQ(foldered->backupItems[0]->file, folder.Path() + "/" + db + "/items/x_[items].dat");
    EXPECT_TRUE(foldered->backupItems[0]->command.Text().ends_with(" --databases vt_sel --tables items"))
        << foldered->backupItems[0]->command.Text();
    struct stat st;
    // The orders folder exists after preparing alone, before any dump has run.
    EXPECT_EQ(stat((folder.Path() + "/" + db + "/orders").c_str(), &st), 0);
}

// Tables whose names hold "[", "]" or ",": an exclusion or a filter backs up exactly
// those tables, however a selection line would cut their names.
TEST_F(MariaDbBackupTest, ExclusionAndFilterKeepTableNamesWithSeparators)
{
    REQUIRE_MARIADB(server_);
    // The returned name is the one the cleanup will drop.
    const std::string db = cleanup_.Database("vt_sep");
    Sql("DROP DATABASE IF EXISTS " + db + "; CREATE DATABASE " + db + "; USE " + db +
        "; CREATE TABLE `x,y` (v INT); CREATE TABLE `a[1]` (v INT); CREATE TABLE t (v INT);");
    InsertServer(TestServerRow(server_));
    TempDir folder;
    struct Case {
        const char* name;
        Row job;
        std::vector<std::string> expected;
    } cases[] = {
        {"exclusion", {{"databases", db + "[t]\r\n"}, {"isexclude", 1}}, {"a[1]", "x,y"}},
        {"filter on a bracket", {{"usefilter", 1}, {"filters", db + ".*[[]*"}}, {"a[1]"}},
        {"filter on a comma", {{"usefilter", 1}, {"filters", db + ".*,*"}}, {"x,y"}},
    };
    for (const Case& c : cases) {
        TRecordingContext ctx;
        auto job = LoadJob(AddJob(folder.Path(), c.job));
        ASSERT_TRUE(prepare_backup_job(job.get(), &ctx)) << c.name << "\n" << ctx.AllText();
        std::vector<std::string> tables;
        for (auto& item : job->backupItems)
            if (item->database == db)
                tables.push_back(item->table);
        // Sorted because only which tables come back is checked, not their order.
        std::sort(tables.begin(), tables.end());
        EXPECT_EQ(tables, c.expected) << c.name;
    }
}

// The main road: the agent program started with a job number backs the job up and
// records the run.
TEST_F(MariaDbBackupTest, TheAgentProgramRunsABackupJobToItsRecordedEnd)
{
    REQUIRE_MARIADB(server_);
    const std::string db = "vt_prog";
    CreateShops(db);
    InsertServer(TestServerRow(server_));
    TempDir folder;
    // With periodunit 2 and expiredperiod 7, the report reads "older than 7 day(s)", as checked
    // below.
    int id = AddJob(folder.Path(), {{"backup_format", 2}, {"databases", db + "\r\n"}, {"purebackup", 1},
                                    {"expiredperiod", 7}, {"periodunit", 2}});
    // Runs the built agent as its own process, with the job given in the same jobid= form the
    // window tests use.
    CommandResult run = RunProgram({std::string(VANDREL_BIN_DIR) + "/Quessel", Format("jobid=%d", id)});
    EXPECT_EQ(run.exitCode, 0) << run.output;

    auto backups = Db().Query("select * from tblbackups");
    ASSERT_TRUE(backups && backups->RecordCount() == 1u);
    EXPECT_EQ(backups->FieldByName("isok").AsInteger(), 1);
    std::string file = backups->FieldByName("backupname").AsString();
    auto reports = Db().Query("select * from tbljobreport");
    ASSERT_TRUE(reports && reports->RecordCount() == 1u);
    EXPECT_EQ(reports->FieldByName("jobstate").AsInteger(), 0);
    std::string report = ReadFileText(DataDir() + "Reports/" + reports->FieldByName("filename").AsString());
    EXPECT_NE(report.find(Format("Backup cmd : mysqldump -h%s -u%s -p****** -P%d --no-create-db", server_.host.c_str(),
                                 server_.user.c_str(), server_.port)),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Deleting backups older than 7 day(s) ... ..."), std::string::npos);
    EXPECT_EQ(report.find(server_.password), std::string::npos);
    // Neither the saved report nor the agent's log file may hold the password.
    EXPECT_EQ(ReadFileText(DataDir() + "Log/Quessel.log").find(server_.password), std::string::npos);

    const std::string restored = cleanup_.Database("vt_prog_restored");
    Sql("DROP DATABASE IF EXISTS " + restored + "; CREATE DATABASE " + restored + " CHARACTER SET utf8mb4;");
    // The restore is compared with the live source tables rather than stored checksums.
    Sql(RunProgram({"gzip", "-dc", file}).output, restored);
    for (const char* t : {"items", "orders"})
        EXPECT_EQ(Checksum(restored, t), Checksum(db, t)) << t;
}

// An agent killed in mid-dump leaves the last good backup of a name rule without a date as
// it was, file and row; the job's next run removes what the killed run left.
TEST_F(MariaDbBackupTest, AKilledRunLeavesTheLastGoodBackupWhole)
{
    REQUIRE_MARIADB(server_);
    const std::string db = "vt_killed";
    // Table a holds 2000 rows of a 32-character hash repeated 30 times, about 960 bytes each, so
    // its dump is large enough to be seen mid-write.
    Sql("DROP DATABASE IF EXISTS " + db + "; CREATE DATABASE " + db + "; USE " + db +
        "; CREATE TABLE a (id INT PRIMARY KEY, t TEXT);"
        "INSERT INTO a SELECT seq, REPEAT(MD5(seq), 30) FROM seq_1_to_2000;"
        "CREATE TABLE b (x INT); INSERT INTO b VALUES (1);");
    InsertServer(TestServerRow(server_));
    const std::string agent = std::string(VANDREL_BIN_DIR) + "/Quessel";

    struct Case {
        const char* name;
        int format;
        const char* file;
    } cases[] = {{"raw", 1, "nightly.sql"}, {"gzip", 2, "nightly.sql.gz"}, {"container", 0, "nightly.bak"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exec("delete from tblbackups");
        TempDir folder;
        // The name rule "1nightly" gives the same file name on every run, so a second run would
        // replace the first run's file.
        int id = AddJob(folder.Path(), {{"backup_format", c.format}, {"namerule", "1nightly"},
                                        {"databases", db + "\r\n"}});
        const std::string param = Format("jobid=%d", id);
        CommandResult first = RunProgram({agent, param});
        ASSERT_EQ(first.exitCode, 0) << first.output;
        const std::string file = folder.File(c.file);
        const std::string good = ReadFileText(file);
        ASSERT_FALSE(good.empty());

        // Another session's write lock on b holds mysqldump once it has written a.
        MYSQL* lock = mysql_init(nullptr);
        ASSERT_TRUE(mysql_real_connect(lock, server_.host.c_str(), server_.user.c_str(), server_.password.c_str(),
                                       db.c_str(), static_cast<unsigned>(server_.port), nullptr, 0))
            << mysql_error(lock);
        ASSERT_EQ(mysql_query(lock, "LOCK TABLES b WRITE"), 0) << mysql_error(lock);

        // The child's output goes to /dev/null, and it becomes the agent with the same job.
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(agent.c_str(), agent.c_str(), param.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // Mid-dump: the unfinished file has data in it.
        std::string unfinished;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polls every 20 ms, for up to 60 seconds, until a non-empty .part file appears.
        while (unfinished.empty() && std::chrono::steady_clock::now() < deadline) {
            for (const auto& e : std::filesystem::directory_iterator(folder.Path()))
                if (e.path().filename().string().ends_with(".part") && e.file_size() > 0)
                    unfinished = e.path().string();
            if (unfinished.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // SIGKILL gives the agent no chance to tidy up, which is the case under test.
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        // The lock is dropped only once the agent is gone, so the dump never finishes.
        mysql_close(lock);
        ASSERT_FALSE(unfinished.empty()) << "the dump never reached its file";

        // The finished file from the first run is unchanged, its row is the only one and still
        // marked good, and the partial file is still there.
        EXPECT_EQ(ReadFileText(file), good);
        auto rows = Db().Query("select isok, backupname from tblbackups");
        ASSERT_TRUE(rows && rows->RecordCount() == 1u);
        EXPECT_EQ(rows->FieldByName("isok").AsInteger(), 1);
        EXPECT_EQ(rows->FieldByName("backupname").AsString(), file);
        EXPECT_TRUE(std::filesystem::exists(unfinished));

        // The next run removes it and writes the backup anew.
        CommandResult next = RunProgram({agent, param});
        ASSERT_EQ(next.exitCode, 0) << next.output;
        EXPECT_FALSE(std::filesystem::exists(unfinished));
        auto after = Db().Query("select isok from tblbackups where isok=1");
        EXPECT_TRUE(after && after->RecordCount() == 2u);
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(folder.Path()))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{c.file});
    }
    // This database is not given to the cleanup, so it is dropped here, and only when every check
    // passed.
    Sql("DROP DATABASE " + db);
}

TEST_F(MariaDbBackupTest, EncryptedConnectionsWhenTheServerAsksForThem)
{
    REQUIRE_MARIADB(server_);
    // The CA file comes from the environment; without it the test is skipped.
    const char* ca = std::getenv("VANDREL_TEST_MYSQL_SSL_CA");
    if (!ca)
        GTEST_SKIP() << "the test server has no TLS";
    const std::string db = cleanup_.Database("vt_ssl");
    cleanup_.User("vt_tls");
    // The user is created with REQUIRE SSL, so the server refuses it any unencrypted connection.
    // Status 0 therefore means the agent connected over TLS using the row's CA path.
    Sql("DROP DATABASE IF EXISTS vt_ssl; CREATE DATABASE vt_ssl; CREATE TABLE vt_ssl.t (x INT); INSERT INTO vt_ssl.t VALUES (5);"
        "CREATE OR REPLACE USER 'vt_tls'@'127.0.0.1' IDENTIFIED BY 'tls-pw' REQUIRE SSL; GRANT ALL ON *.* TO 'vt_tls'@'127.0.0.1';");
    ServerRow row = TestServerRow(server_);
    row.dbuser = "vt_tls";
    row.dbpwd = "tls-pw";
    row.sslconn = 1;
    row.ca_path = ca;
    InsertServer(row);
    TempDir folder;
    auto job = LoadJob(AddJob(folder.Path(), {{"backup_format", 1}, {"databases", db}, {"tablelevel", 1}}));
    TRecordingContext ctx;
    run_backup_job(job.get(), &ctx);
    EXPECT_EQ(job->status, 0) << ctx.AllText();
}

// A dump that the server keeps waiting past the read limit (a table lock held by another
// session) is given up, and the report says so and names the limit, wherever in the dump
// the wait came: before any output, within the first 64 KiB, or after them.
TEST_F(MariaDbBackupTest, ADumpHeldPastTheReadLimitSaysSoWhereverItStalls)
{
    REQUIRE_MARIADB(server_);
    const std::string db = cleanup_.Database("vt_readlimit");
    InsertServer(TestServerRow(server_));
    TempDir folder;
    // The read limit, in seconds, for this test's MySQL timeouts.
    const int readLimit = 2;
    struct Case {
        const char* what;
        int rows;            // of table a (1000 bytes each), dumped before table b
        const char* locked;  // the table the dump waits for
    };
    // With rows of 1000 bytes, 20 rows come to about 20 KB, which stays under 64 KiB before the
    // wait on b. 400 rows come to about 400 KB, which passes it. With no rows and a locked,
    // nothing is written before the wait.
    for (const Case& c : {Case{"before any output", 0, "a"}, Case{"within the first chunk", 20, "b"},
                          Case{"after the first chunk", 400, "b"}}) {
        SCOPED_TRACE(c.what);
        // The database is made again for each case, so each case's row count holds.
        Sql("DROP DATABASE IF EXISTS vt_readlimit; CREATE DATABASE vt_readlimit; USE vt_readlimit;"
            "CREATE TABLE a (id INT PRIMARY KEY, v TEXT); CREATE TABLE b (x INT); INSERT INTO b VALUES (1);" +
            (c.rows > 0 ? "INSERT INTO a SELECT seq, REPEAT('x', 1000) FROM seq_1_to_" + std::to_string(c.rows) : ""));
        MYSQL_CONN_INFO login = TestServerLogin(server_);
        MySqlHandle holder(ConnectMySql(login));
        ASSERT_TRUE(holder) << login.error;
        const std::string lock = std::string("LOCK TABLES vt_readlimit.") + c.locked + " WRITE";
        // A second session holds the write lock that the dump will wait on.
        ASSERT_EQ(mysql_query(holder.get(), lock.c_str()), 0) << mysql_error(holder.get());

        MYSQL_TIMEOUTS saved = DefaultMySqlTimeouts();
        // Only the middle value, the read limit, matters to this test. The saved defaults are put
        // back right after the run, so later cases and tests run with them.
        SetDefaultMySqlTimeouts({10, readLimit, 600});
        auto job = LoadJob(AddJob(folder.Path(), {{"databases", db}}));
        TRecordingContext ctx;
        const auto start = std::chrono::steady_clock::now();
        run_backup_job(job.get(), &ctx);
        const auto took = std::chrono::steady_clock::now() - start;
        SetDefaultMySqlTimeouts(saved);
        holder.reset();  // the lock goes with the session

        EXPECT_EQ(job->status, 2) << ctx.AllText();
        // The message names the 2-second limit and the ini setting. The two checks below keep the
        // wording of a plain timeout or a failed connection out of the report.
        EXPECT_TRUE(ctx.HasLine("2 No answer from the server for 2 seconds: no data came from mysqldump within the "
                                "read limit (readtimeout in Vandrel.ini), so it was stopped."))
            << ctx.AllText();
        EXPECT_FALSE(ctx.HasLineContaining("timed out")) << ctx.AllText();
        EXPECT_FALSE(ctx.HasLineContaining("Failed to connect")) << ctx.AllText();
        // The read limit, the moment a dump silent from its start waits before the agent asks
        // its server, and a few seconds of start and end.
        EXPECT_GE(took, std::chrono::seconds(readLimit));
        // With a 2-second limit, the run must take at least 2 and under 10 seconds.
        EXPECT_LT(took, std::chrono::seconds(readLimit + 3 + 5));
    }
}

}  // namespace
