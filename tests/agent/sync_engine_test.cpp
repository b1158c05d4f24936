/*
 * Runs whole synchronisation jobs against a live server through the shared fixture: each test
 * makes source databases, stores a job whose settings list database items (level 0) and table
 * items (level 1), loads it, runs run_sync_job with a recording context, then checks the target
 * data, the report lines, the dump arguments and the recorded kept backups. Job status 0 means
 * success, 1 some items failed and 2 the job failed. The selection tests call the exclusion and
 * filter helpers directly and compare the selection lines they produce, keeping only lines that
 * name this test's databases or the server's own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "backup_selection.h"
#include "backup_set.h"
#include "masks.h"
#include "sync_engine.h"
#include "silent_server.h"
#include "sync_fixture.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class SyncEngineTest : public SyncFixture {
protected:
    // A kept backup as SQL text.
    static std::string BackupText(const std::string& file, int format, const std::string& key)
    {
        // Format 1 is plain SQL and is read as it stands; format 2 is gzip and is unpacked by
        // running gzip -dc.
        if (format == 1)
            return ReadFileText(file);
        if (format == 2)
            return RunProgram({"gzip", "-dc", file}).output;
        // Any other format is the backup container: it is opened with the job's key, then its data
        // is opened, in that order.
        TBackupSet set;
        std::string message;
        // On failure the text returned is not SQL but the message, so the restore that uses it
        // shows why.
        if (!set.OpenBackup(file, key, message) || !set.OpenData())
            return "cannot open: " + message;
        std::string text;
        char buf[65536];
        // Reads 64 KiB at a time until ReadData returns zero or less; only the bytes reported are
        // appended.
        for (int n; (n = set.ReadData(buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        set.CloseData();
        return text;
    }

    // Matches a whole report line, unlike HasLineContaining, which takes any line holding the
    // text.
    bool ReportHas(const std::string& line) { return ctx_.HasLine(line); }
};

// One kept-backup setting: syncmode 0 keeps backups and any other value copies on the fly; format
// 0 is the container, 1 plain SQL and 2 gzip; compress counts only for the container; extension is
// the ending each kept backup must have.
struct ModeCase {
    const char* name;
    int syncmode;
    int format;
    int compress;
    const char* key;
    const char* extension;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SyncModes : public SyncEngineTest, public ::testing::WithParamInterface<ModeCase> {};

// A database item and a table item, copied on the fly or with each kept-backup format:
// the targets hold the source's data, and each kept backup restores to the same.
TEST_P(SyncModes, DatabaseAndTableReachTheTargetAndKeptBackupsRestore)
{
    const ModeCase& c = GetParam();
    const std::string src = MakeSource("src");
    const std::string dstDb = DbName("dstdb");
    const std::string dstTab = DbName("dsttab");
    // Each item is {level, database, table, target}; the settings columns set how the job keeps
    // its backups.
    int id = MakeJob(SyncText("src", "dst", 0, {{0, src, "", dstDb}, {1, src, "t2", dstTab}}),
                     {{"syncmode", c.syncmode}, {"backup_format", c.format}, {"iscompress", c.compress},
                      {"encrytionkey", c.key}});
    auto job = LoadJob(id);
    run_sync_job(job.get(), &ctx_);

    ASSERT_EQ(job->status, 0) << ctx_.AllText();
    EXPECT_EQ(Rows(dstDb, "t1"), Rows(src, "t1"));
    EXPECT_EQ(Rows(dstDb, "t2"), Rows(src, "t2"));
    EXPECT_THAT(Tables(dstTab), ElementsAre("t2"));
    EXPECT_EQ(Rows(dstTab, "t2"), Rows(src, "t2"));
    EXPECT_THAT(Rows(src, "t1"), HasSubstr("O'Brien"));
    // Two items, yet one transfer begins and ends: the whole job runs as a single transfer.
    EXPECT_EQ(ctx_.transferBegins, 1);
    EXPECT_EQ(ctx_.transferEnds, 1);
    EXPECT_TRUE(ReportHas("0 Target Database : " + src + " => " + dstDb)) << ctx_.AllText();
    EXPECT_TRUE(ReportHas("0 Target Server : src => dst"));
    EXPECT_TRUE(ReportHas("0 Target Table : t2 "));
    // The server password must appear nowhere in the report, not even inside a logged command.
    EXPECT_THAT(ctx_.AllText(), Not(HasSubstr(server_.password)));
    EXPECT_TRUE(ctx_.HasLineContaining("0 Deleting reports older than"));
    // The whole database is read from one snapshot; a single table needs none.
    ASSERT_EQ(job->syncItems.size(), 2u);
    EXPECT_THAT(job->syncItems[0]->dumpcommand.Arguments(), Contains("--single-transaction"));
    EXPECT_THAT(job->syncItems[1]->dumpcommand.Arguments(), Not(Contains("--single-transaction")));

    auto rows = BackupRows();
    // Copying on the fly records no backups, so the restore checks below only run for syncmode 0.
    if (c.syncmode != 0) {
        EXPECT_TRUE(rows.empty());
        EXPECT_TRUE(ReportHas("0 Sync on the fly."));
        return;
    }
    // The rows follow the items: the database item first with no table, then the table item with
    // "t2".
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].isok, 1);
    EXPECT_EQ(rows[0].level, 0);
    EXPECT_EQ(rows[0].tablename, "");
    EXPECT_EQ(rows[1].isok, 1);
    EXPECT_EQ(rows[1].level, 1);
    EXPECT_EQ(rows[1].tablename, "t2");
    for (const auto& row : rows) {
        EXPECT_EQ(row.dbname, src);
        // Each backup file lies under the fixture's backup folder and ends with the case's
        // extension, e.g. ".sql.gz" for Gzip.
        EXPECT_EQ(row.backupname.substr(0, backupDir_.size()), backupDir_);
        EXPECT_EQ(row.backupname.substr(row.backupname.size() - std::string(c.extension).size()), c.extension)
            << row.backupname;
    }
    // Each kept backup restores into a new database with the source's data.
    const std::string fromDb = DbName("fromdb");
    const std::string fromTab = DbName("fromtab");
    Sql("create database `" + fromDb + "`; create database `" + fromTab + "`");
    // Each backup is restored with the same key the job used, into a database of its own.
    Sql(BackupText(rows[0].backupname, c.format, c.key), fromDb);
    Sql(BackupText(rows[1].backupname, c.format, c.key), fromTab);
    EXPECT_EQ(Rows(fromDb, "t1"), Rows(src, "t1"));
    EXPECT_EQ(Rows(fromDb, "t2"), Rows(src, "t2"));
    EXPECT_THAT(Tables(fromTab), ElementsAre("t2"));
    // Compression is reported for gzip, or for a container with compression on; for plain SQL and
    // an uncompressed container it must not be.
    if (c.format == 2 || (c.format == 0 && c.compress))
        EXPECT_TRUE(ctx_.HasLineContaining("% compressed.")) << ctx_.AllText();
    else
        EXPECT_FALSE(ctx_.HasLineContaining("% compressed."));
}

// Each case's name becomes the test's suffix; the encrypted case uses a key holding both kinds of
// quote, so it must reach the container unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncModes,
    ::testing::Values(ModeCase{"OnTheFly", 1, 0, 0, "", ""}, ModeCase{"Container", 0, 0, 0, "", ".bak"},
                      ModeCase{"ContainerCompressedEncrypted", 0, 0, 1, "pass 'word\"", ".bak"},
                      ModeCase{"Raw", 0, 1, 0, "", ".sql"}, ModeCase{"Gzip", 0, 2, 0, "", ".sql.gz"}),
    [](const auto& info) { return std::string(info.param.name); });

// Overwrite drops and re-creates the target of a database item before any transfer, never
// the target of a table item; without overwrite the target's other tables stay.
TEST_F(SyncEngineTest, OverwriteActsOnDatabaseItemsOnly)
{
    const std::string src = MakeSource("src");
    const std::string other = DbName("other");
    Sql("create database `" + other + "`; create table `" + other + "`.t3 (id int); insert into `" + other +
        "`.t3 values (7)");
    const std::string whole = DbName("whole");
    const std::string tables = DbName("tables");
    Sql("create database `" + whole + "`; create table `" + whole + "`.extra (id int);"
        "create database `" + tables + "`; create table `" + tables + "`.extra (id int);");

    // Two database items into one target: dropped and made once for each during the
    // preparation, so both transfers land.
    int id = MakeJob(SyncText("src", "dst", 1,
                              {{0, src, "", whole}, {0, other, "", whole}, {1, src, "t1", tables}}));
    // The third argument of SyncText turns overwrite on: whole receives src and then other, and
    // tables receives a table item.
    auto job = LoadJob(id);
    run_sync_job(job.get(), &ctx_);
    ASSERT_EQ(job->status, 0) << ctx_.AllText();
    // whole lost its "extra" table when it was dropped and made again, then got t1 and t2 from src
    // and t3 from other.
    EXPECT_THAT(Tables(whole), ElementsAre("t1", "t2", "t3"));
    // The table item's target keeps its "extra" table: overwrite leaves table items alone.
    EXPECT_THAT(Tables(tables), ElementsAre("extra", "t1"));
    EXPECT_EQ(Rows(tables, "t1"), Rows(src, "t1"));
}

TEST_F(SyncEngineTest, WithoutOverwriteTheTargetKeepsItsOtherTablesAndMissingOnesAreMade)
{
    const std::string src = MakeSource("src");
    const std::string target = DbName("target");
    Sql("create database `" + target + "`; create table `" + target + "`.extra (id int);"
        "create table `" + target + "`.t1 (id int primary key, name text, data blob); insert into `" + target +
        "`.t1 values (99, 'old', NULL)");
    const std::string fresh = DbName("fresh");
    // Another name in other letters: a database of its own where the server keeps names
    // apart by letter case, the same database where it does not.
    std::string upper = target;
    // The same name in capitals is tracked so that it is dropped afterwards if the run makes it.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    Track(upper);
    // lower_case_table_names is 0 only where the server keeps names apart by letter case.
    const bool serverIgnoresCase = RunMySql(server_, "select @@lower_case_table_names").output != "0\n";
    int id = MakeJob(SyncText("src", "dst", 0, {{0, src, "", target}, {0, src, "", fresh}, {1, src, "t2", upper}}));
    auto job = LoadJob(id);
    run_sync_job(job.get(), &ctx_);
    ASSERT_EQ(job->status, 0) << ctx_.AllText();
    // The existing t1 with its old row is brought to the source's rows, and "extra" stays.
    EXPECT_THAT(Tables(target), ElementsAre("extra", "t1", "t2"));
    EXPECT_EQ(Rows(target, "t1"), Rows(src, "t1"));
    EXPECT_THAT(Tables(fresh), ElementsAre("t1", "t2"));
    EXPECT_EQ(Rows(fresh, "t2"), Rows(src, "t2"));
    if (!serverIgnoresCase) {
        // Only where case matters does the capitalised name hold a database of its own with just
        // t2.
        EXPECT_THAT(Tables(upper), ElementsAre("t2"));
    }
}

TEST_F(SyncEngineTest, MissingTargetServerFailsWithoutAgeing)
{
    const std::string src = MakeSource("src");
    int id = MakeJob(SyncText("src", "gone", 0, {{0, src, "", DbName("x")}}));
    auto job = LoadJob(id);
    // run_sync_job returns false, and the job ends failed before any transfer and without deleting
    // old reports.
    EXPECT_FALSE(run_sync_job(job.get(), &ctx_));
    EXPECT_EQ(job->status, 2);
    EXPECT_TRUE(ReportHas("2 Failed to load the settings of target server gone: it may have been renamed or deleted."))
        << ctx_.AllText();
    EXPECT_TRUE(ReportHas("2 Failed to prepare the sync job commands."));
    EXPECT_FALSE(ctx_.HasLineContaining("Deleting reports older than"));
    EXPECT_EQ(ctx_.transferBegins, 0);
}

TEST_F(SyncEngineTest, PreparationFailuresEndTheJobAsFailed)
{
    struct Case {
        const char* name;
        Row columns;
        const char* line;
    };
    const std::string src = MakeSource("src");
    const std::string text = SyncText("src", "dst", 0, {{0, src, "", DbName("x")}});
    // A plain file, so a backup folder beneath it can never be made.
    WriteFileText(root_.File("afile"), "x");
    const std::vector<Case> cases = {
        {"source gone", {{"servername", "gone"}}, "1 MySQL Server : gone has been renamed or deleted."},
        {"no settings", {{"resbackups", ""}}, "2 Failed to get the sync database list."},
        {"backup folder not makeable",
         {{"syncmode", 0}, {"backuppath", root_.File("afile") + "/sub"}},
         "2 Failed to create backup folder : "},
    };
    for (const Case& c : cases) {
        // A fresh context for each case, so lines from one case cannot satisfy the next.
        TRecordingContext ctx;
        Row columns = c.columns;
        // The "no settings" case has an empty settings text; every other case keeps the valid text
        // and varies one other column.
        if (std::string(c.name) != "no settings")
            columns.push_back({"resbackups", text});
        auto job = LoadJob(MakeJob(text, columns));
        run_sync_job(job.get(), &ctx);
        EXPECT_EQ(job->status, 2) << c.name;
        EXPECT_TRUE(ctx.HasLineContaining(c.line)) << c.name << "\n" << ctx.AllText();
        EXPECT_FALSE(ctx.HasLineContaining("Deleting reports older than")) << c.name;
    }
}

// "shop=>t" must not take the tables of "myshop=>t": each table comes from its own database.
TEST_F(SyncEngineTest, DatabaseWhoseNameEndsAnotherKeepsItsOwnTables)
{
    const std::string shop = DbName("shop");
    // Track returns the name and makes sure it is dropped afterwards; "my" comes before the
    // prefix, so the name ends with the other database's name.
    const std::string myshop = Track("my" + shop);
    const std::string target = DbName("target");
    Sql("create database `" + shop + "`; create table `" + shop + "`.y (v int); insert into `" + shop +
        "`.y values (2);"
        "create database `" + myshop + "`; create table `" + myshop + "`.x (v int); insert into `" + myshop +
        "`.x values (1);");
    auto job = LoadJob(MakeJob(SyncText("src", "dst", 0, {{1, myshop, "x", target}, {1, shop, "y", target}})));
    run_sync_job(job.get(), &ctx_);
    ASSERT_EQ(job->status, 0) << ctx_.AllText();
    // Rows gives one line per row; each target table holds only the row from its own source
    // database.
    EXPECT_EQ(Rows(target, "x"), "1\n");
    EXPECT_EQ(Rows(target, "y"), "2\n");
}

// MySQL allows "[", "]", "," and "=>" in names, where a selection line would cut them:
// the items carry them whole, so the data lands under exactly the names chosen, and a
// kept backup is recorded under them.
TEST_F(SyncEngineTest, NamesWithSeparatorsLandUnderExactlyTheChosenNames)
{
    const std::string src = DbName("s[0],=>");
    const std::string copy = DbName("copy[1]");
    const std::string arrow = DbName("c=>d");
    // The pieces a cut selection line would produce are tracked, so any database made by mistake
    // is still dropped.
    for (const char* piece : {"s", "s[0]", "copy", "c", "d", "1"})
        Track(prefix_ + piece);  // dropped too, should the run make it
    Sql("create database `" + src + "`");
    Sql("create table `x,y` (id int primary key, v varchar(10)); insert into `x,y` values (1, 'xy');"
        "create table `a[1]` (id int primary key, v varchar(10)); insert into `a[1]` values (2, 'a1');",
        src);
    // Builds one item of the settings as the editor holds them, with names kept whole.
    auto item = [](int level, const std::string& db, const std::string& table, const std::string& target) {
        DB_SYNC_SETTINGS i;
        i.backuplevel = level;
        i.dbname = db;
        i.tablename = table;
        i.target_dbname = target;
        return i;
    };
    TSyncSettings settings;  // as the editor saves it
    settings.servername = "src";
    settings.target_server = "dst";
    settings.items = {item(1, src, "x,y", copy), item(1, src, "a[1]", copy), item(0, src, "", arrow)};
    // Keeps plain SQL backups, so each item also records a backup row.
    auto job = LoadJob(MakeJob(build_sync_settings(settings), {{"syncmode", 0}, {"backup_format", 1}}));
    run_sync_job(job.get(), &ctx_);
    ASSERT_EQ(job->status, 0) << ctx_.AllText();

    for (const std::string& target : {copy, arrow}) {
        EXPECT_THAT(Tables(target), ::testing::UnorderedElementsAre("a[1]", "x,y")) << target;
        EXPECT_EQ(Rows(target, "x,y"), "1\txy\n") << target;
        EXPECT_EQ(Rows(target, "a[1]"), "2\ta1\n") << target;
    }
    std::vector<std::string> made;
    // The only databases with this test's prefix must be the source and the two targets; a name
    // cut at a separator would have made another.
    for (const std::string& db : SplitTextLines(RunMySql(server_, "show databases").output))
        if (db.rfind(prefix_, 0) == 0)
            made.push_back(db);
    EXPECT_THAT(made, ::testing::UnorderedElementsAre(src, copy, arrow));

    std::vector<std::string> recorded;
    for (const BackupRow& row : BackupRows()) {
        EXPECT_EQ(row.isok, 1) << row.dbname << "." << row.tablename;
        recorded.push_back(row.dbname + "|" + row.tablename);
    }
    // Each backup row is keyed by its source database and table, the database item having an empty
    // table.
    EXPECT_THAT(recorded, ::testing::UnorderedElementsAre(src + "|x,y", src + "|a[1]", src + "|"));
}

// A target that is the source itself would be dropped or rewritten while it is read.
TEST_F(SyncEngineTest, TargetThatIsTheSourceIsRefused)
{
    const std::string src = MakeSource("src");
    const std::string before = Rows(src, "t1");
    // src and dst reach the same server here, so a target named like the source is the source
    // itself; overwrite is on, yet nothing may be dropped.
    auto job = LoadJob(MakeJob(SyncText("src", "dst", 1, {{0, src, "", src}})));
    run_sync_job(job.get(), &ctx_);
    EXPECT_EQ(job->status, 2);
    EXPECT_TRUE(ctx_.HasLineContaining("are the same database on the same server")) << ctx_.AllText();
    // The source's rows are unchanged after the refusal.
    EXPECT_EQ(Rows(src, "t1"), before);
}

// Writes one item of the older settings text; only a table item (level 1) carries a table name,
// and overwrite is always 0.
std::string OldItem(const std::string& source, const std::string& db, const std::string& target,
                    const std::string& targetDb, int level = 0, const std::string& table = "")
{
    std::string item = "<sync_x><backuplevel>" + std::to_string(level) + "</backuplevel><servername>" + source +
                       "</servername><dbname>" + db + "</dbname>";
    if (level == 1)
        item += "<tablename>" + table + "</tablename>";
    return item + "<target_server>" + target + "</target_server><target_dbname>" + targetDb +
           "</target_dbname><overwrite>0</overwrite></sync_x>";
}

// Every item is checked before any target is prepared: an item refused as its own target
// leaves no database made, nor one dropped and made again, for the items before it.
TEST_F(SyncEngineTest, TargetThatIsTheSourceIsRefusedBeforeAnyTargetIsPrepared)
{
    const std::string src = MakeSource("src");
    const std::string before = Rows(src, "t1");
    const std::string kept = DbName("kept");
    Sql("create database `" + kept + "`; create table `" + kept + "`.extra (id int); insert into `" + kept +
        "`.extra values (5)");
    const std::string fresh = DbName("fresh");
    struct Case {
        const char* name;
        int overwrite;
        std::vector<Item> items;
    };
    const std::vector<Case> cases = {
        {"a database item, then one into itself", 0, {{0, src, "", fresh}, {0, src, "", src}}},
        {"a table item, then one into its own database", 0, {{1, src, "t1", fresh}, {1, src, "t2", src}}},
        {"overwrite of an existing target, then an item into itself", 1,
         {{0, src, "", kept}, {1, src, "t1", fresh}, {0, src, "", src}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRecordingContext ctx;
        // The first items are valid, and only a later one targets its own source.
        auto job = LoadJob(MakeJob(SyncText("src", "dst", c.overwrite, c.items)));
        run_sync_job(job.get(), &ctx);
        EXPECT_EQ(job->status, 2);
        EXPECT_TRUE(ctx.HasLineContaining("2 Source and target of [" + src + "] are the same database on the same "
                                          "server: it is not synchronized."))
            << ctx.AllText();
        // No connection to the target is even opened, so nothing can have been prepared.
        EXPECT_FALSE(ctx.HasLineContaining("Connecting to target server")) << ctx.AllText();
        EXPECT_EQ(ctx.transferBegins, 0);
        // fresh was never made, and kept still holds its table and row after an overwrite that
        // would have dropped it.
        EXPECT_EQ(RunMySql(server_, "show databases like '" + fresh + "'").output, "");
        EXPECT_THAT(Tables(kept), ElementsAre("extra"));
        EXPECT_EQ(Rows(kept, "extra"), "5\n");
        EXPECT_EQ(Rows(src, "t1"), before);
    }
}

// A source that takes the connection and never greets: the job's first connection to it
// ends the job within the connect limit, however many items it has, and no dump waits on
// it nor any target is prepared.
TEST_F(SyncEngineTest, SourceThatNeverGreetsEndsTheJobWithinTheConnectLimit)
{
    // A server that accepts the connection but never greets; its port replaces the source
    // server's.
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    ServerRow row;
    row.servername = "silent";
    row.port = silent.Port();
    InsertServer(row);
    constexpr int kConnectLimit = 5;
    // The default timeouts are saved here and restored at the end, so the short connect limit only
    // applies in this test.
    const MYSQL_TIMEOUTS saved = DefaultMySqlTimeouts();
    MYSQL_TIMEOUTS limits = saved;
    limits.connect = kConnectLimit;
    SetDefaultMySqlTimeouts(limits);

    const std::string a = DbName("a"), b = DbName("b"), c = DbName("c");
    struct Case {
        const char* name;
        std::string settings;
        Row more;
    };
    const std::vector<Case> cases = {
        {"one database", SyncText("silent", "dst", 0, {{0, a, "", DbName("ta")}}), {}},
        {"three databases, keeping backups",
         SyncText("silent", "dst", 1, {{0, a, "", DbName("ta")}, {0, b, "", DbName("tb")}, {0, c, "", DbName("tc")}}),
         {{"syncmode", 0}}},
        {"an older settings text", "<?xml version=\"1.0\"?><sync><selection>" + OldItem("silent", a, "dst", DbName("ta")) +
         OldItem("silent", b, "dst", DbName("tb")) + "</selection></sync>", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TRecordingContext ctx;
        Row more = k.more;
        // Every case reads from the silent server, whatever the settings text names.
        more.push_back({"servername", "silent"});
        auto job = LoadJob(MakeJob(k.settings, more));
        const auto start = std::chrono::steady_clock::now();
        run_sync_job(job.get(), &ctx);
        const auto took = std::chrono::steady_clock::now() - start;
        // The bound is 5 + 3 = 8 seconds for any number of items: three items that each waited the
        // full limit would take at least 15.
        EXPECT_LT(took, std::chrono::seconds(kConnectLimit + 3)) << ctx.AllText();
        EXPECT_EQ(job->status, 2);
        EXPECT_TRUE(ctx.HasLineContaining("2 Failed to connect to the MySQL server: MySQL error: ")) << ctx.AllText();
        EXPECT_EQ(ctx.transferBegins, 0);
        EXPECT_FALSE(ctx.HasLineContaining("Connecting to target server")) << ctx.AllText();
        // No target database with this test's prefix and "t" (ta, tb, tc) was made.
        EXPECT_EQ(RunMySql(server_, "show databases like '" + prefix_ + "t%'").output, "");
    }
    SetDefaultMySqlTimeouts(saved);
}

// An older text: every item goes to the first item's target server, whatever it names.
TEST_F(SyncEngineTest, OldTextItemsAllGoToTheFirstTargetServer)
{
    const std::string src = MakeSource("src");
    const std::string a = DbName("a");
    const std::string b = DbName("b");
    // The second item names another target server, but in the older text every item goes to dst.
    const std::string text = "<?xml version=\"1.0\"?><sync><selection>" + OldItem("src", src, "dst", a) +
                             OldItem("src", src, "elsewhere", b, 1, "t1") + "</selection></sync>";
    auto job = LoadJob(MakeJob(text));
    run_sync_job(job.get(), &ctx_);
    ASSERT_EQ(job->status, 0) << ctx_.AllText();
    EXPECT_TRUE(ReportHas("1 The sync job settings are of an older version."));
    EXPECT_TRUE(ctx_.HasLineContaining("goes to dst")) << ctx_.AllText();
    EXPECT_EQ(Rows(a, "t2"), Rows(src, "t2"));
    EXPECT_EQ(Rows(b, "t1"), Rows(src, "t1"));
}

// An older text whose first target cannot be had: that item fails in the transfer, the
// others go on to the next target that can.
TEST_F(SyncEngineTest, OldTextItemWithoutTargetFailsAlone)
{
    const std::string src = MakeSource("src");
    const std::string a = DbName("a");
    // The first target server does not exist, and the second item names dst.
    const std::string text = "<?xml version=\"1.0\"?><sync><selection>" + OldItem("src", src, "gone", DbName("x")) +
                             OldItem("src", src, "dst", a) + "</selection></sync>";
    auto job = LoadJob(MakeJob(text));
    run_sync_job(job.get(), &ctx_);
    // Status 1: the job ends with one item failed and the other done, and old reports are still
    // deleted.
    EXPECT_EQ(job->status, 1) << ctx_.AllText();
    EXPECT_TRUE(ReportHas("2 Failed to load the settings of target server gone: it may have been renamed or deleted."));
    EXPECT_EQ(Rows(a, "t1"), Rows(src, "t1"));
    EXPECT_TRUE(ctx_.HasLineContaining("Deleting reports older than"));
}

// The agent program runs a synchronisation job from the catalogue to its recorded end.
TEST_F(SyncEngineTest, AgentProgramRunsASynchronisationJob)
{
    // Skipped where the agent program is not built or cannot be run.
    const std::string program = std::string(VANDREL_BIN_DIR) + "/Quessel";
    if (access(program.c_str(), X_OK) != 0)
        GTEST_SKIP() << "the agent program is not built";
    const std::string src = MakeSource("src");
    const std::string target = DbName("target");
    int id = MakeJob(SyncText("src", "dst", 0, {{0, src, "", target}}), {{"syncmode", 0}, {"backup_format", 2}});
    // The program is given only the job id and reads everything else from the catalogue.
    CommandResult result = RunProgram({program, Format("jobid=%d", id)});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    auto q = Db().Query(Format("select lastrunstate from tbljob where id=%d", id));
    ASSERT_TRUE(q && !q->Eof());
    // A failed run prints the agent's log file.
    EXPECT_EQ(q->FieldByName("lastrunstate").AsInteger(), 0) << ReadFileText(DataDir() + "Log/Quessel.log");
    EXPECT_EQ(Rows(target, "t1"), Rows(src, "t1"));
    auto rows = BackupRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].isok, 1);
}

class SyncSelectionTest : public SyncEngineTest {
protected:
    // Selection lines, as read from a stored text, taken apart; and back, written "db" or
    // "db[t1,t2]" when the target has the source's name.
    static std::vector<TSyncSelection> Selection(const std::vector<std::string>& lines)
    {
        std::vector<TSyncSelection> selection;
        for (const std::string& line : lines) {
            // Each line is parsed into its database, target and tables; a line without a target
            // part gets what the parser gives it.
            TSyncSelection& s = selection.emplace_back();
            parse_sync_selection_line(line, s.database, s.target, s.tables);
        }
        return selection;
    }
    static std::vector<std::string> Lines(const std::vector<TSyncSelection>& selection)
    {
        std::vector<std::string> lines;
        for (const TSyncSelection& s : selection)
            lines.push_back(s.target == s.database ? build_selection_line(s.database, s.tables)
                                                   : sync_selection_line(s));
        return lines;
    }
    // The lines that name a database of this test, or one of the server's own.
    std::vector<std::string> Mine(const std::vector<std::string>& lines)
    {
        std::vector<std::string> mine;
        for (const std::string& l : lines)
            if (l.rfind(prefix_, 0) == 0 || IsSystemDatabase(l.substr(0, l.find('['))))
                mine.push_back(l);
        return mine;
    }
    TtblServer Source()
    {
        TtblServer s;
        EXPECT_TRUE(s.LoadByName("src"));
        return s;
    }
};

TEST_F(SyncSelectionTest, ExclusionLeavesOutWhatItNamesAndTheServersOwnDatabases)
{
    const std::string a = MakeSource("a");
    const std::string b = MakeSource("b");
    const std::string c = MakeSource("c");
    const std::string d = MakeSource("d");
    auto job = LoadJob(MakeJob(""));
    // Excluding t1 of a keeps t2; excluding t1 and t2 of b leaves nothing of b; a missing table of
    // c excludes nothing; d without tables is excluded whole; the missing database adds nothing.
    auto selection = Selection({a + "[t1]", b + "=>elsewhere[t1,t2]", c + "[nosuch]", d + "=>x", prefix_ + "absent"});
    ASSERT_TRUE(select_sync_excluded_items(job.get(), Source(), selection, &ctx_)) << ctx_.AllText();
    // a keeps t2; b loses every table, so b goes; c keeps everything; d goes.
    EXPECT_THAT(Mine(Lines(selection)), ElementsAre(a + "[t2]", c + "[t1,t2]"));

    // Excluding one table of mysql keeps this test's databases and mysql with a table list, and
    // exactly one of the server's own databases among the lines kept.
    selection = Selection({"mysql[user]"});
    ASSERT_TRUE(select_sync_excluded_items(job.get(), Source(), selection, &ctx_));
    const auto lines = Lines(selection);
    const auto mine = Mine(lines);
    EXPECT_THAT(mine, Contains(a));
    ASSERT_EQ(std::count_if(mine.begin(), mine.end(), [](const std::string& l) { return IsSystemDatabase(l.substr(0, l.find('['))); }), 1)
        << ::testing::PrintToString(mine);
    EXPECT_THAT(lines, Contains(HasSubstr("mysql[")));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("user,"))));
}

// An exclusion of nothing with overwrite on, as the editor saves it: every database of
// the source but none of the server's own (overwriting them would replace the target's
// accounts).
TEST_F(SyncSelectionTest, ExcludingNothingWithOverwriteTakesNoSystemDatabase)
{
    const std::string a = MakeSource("a");
    TSyncSettings saved;
    saved.servername = "src";
    saved.target_server = "dst";
    saved.overwrite = 1;
    auto job = LoadJob(MakeJob(build_sync_settings(saved), {{"isexclude", 1}}));
    // Reads back the settings text as saved, to check that overwrite survives it before selecting.
    int version = 0, overwrite = 0;
    std::string source, target;
    std::vector<TSyncSelection> selection;
    ASSERT_TRUE(read_sync_database_list(job->resbackups, version, source, target, overwrite, selection));
    EXPECT_EQ(overwrite, 1);
    ASSERT_TRUE(select_sync_excluded_items(job.get(), Source(), selection, &ctx_)) << ctx_.AllText();
    EXPECT_THAT(Lines(selection), Contains(a));
    for (const TSyncSelection& s : selection)
        EXPECT_FALSE(IsSystemDatabase(s.database)) << s.database;
}

// With a filter and an exclusion, the filter names what is left out: the rest of the
// source goes into databases of the same names, never the server's own databases.
// The masks stay off other tests' databases, which may vanish while tables are listed.
TEST_F(SyncSelectionTest, FilterWithExclusionNeverReachesSystemDatabases)
{
    const std::string a = MakeSource("a");
    const std::string b = MakeSource("b");
    auto job = LoadJob(MakeJob("", {{"usefilter", 1},
                                    {"isexclude", 1},
                                    {"filters", prefix_ + "a\r\nmysql.nosuch*\r\nsys.nosuch*\r\n" + prefix_ + "*.nosuch*"}}));
    std::vector<TSelectionEntry> filtered;
    ASSERT_TRUE(select_filtered_items(job.get(), Source(), filtered, &ctx_));
    std::vector<TSyncSelection> selection;
    for (const TSelectionEntry& e : filtered)
        selection.push_back({e.database, e.database, e.tables});
    ASSERT_TRUE(select_sync_excluded_items(job.get(), Source(), selection, &ctx_));
    EXPECT_THAT(Mine(Lines(selection)), ElementsAre(b));
}

TEST_F(SyncSelectionTest, FilterTakesSystemDatabasesOnlyByName)
{
    const std::string a = MakeSource("a");
    // Of this test's and the server's own databases, "*" brings none; only the named table t2 of a
    // comes through.
    auto job = LoadJob(MakeJob("", {{"usefilter", 1}, {"filters", "*\r\n" + prefix_ + "a.t2"}}));
    std::vector<TSyncSelection> selection;
    ASSERT_TRUE(select_sync_filtered_items(job.get(), Source(), selection, &ctx_)) << ctx_.AllText();
    EXPECT_THAT(Mine(Lines(selection)), ElementsAre(a + "[t2]"));

    // Naming them brings the server's own databases: a table of mysql, and sys as a whole.
    job->filters = "mysql.db\r\nsys";
    selection.clear();
    ASSERT_TRUE(select_sync_filtered_items(job.get(), Source(), selection, &ctx_));
    EXPECT_THAT(Lines(selection), ElementsAre("mysql[db]", "sys"));
}

// An exclusion or a filter on tables whose names hold "[", "]" or ",": the selection
// keeps them whole.
TEST_F(SyncSelectionTest, ExclusionAndFilterKeepNamesWithSeparators)
{
    const std::string src = DbName("s[0],x");
    Sql("create database `" + src + "`");
    Sql("create table `x,y` (v int); create table `a[1]` (v int); create table `]` (v int);", src);
    auto job = LoadJob(MakeJob(""));
    auto tablesOf = [&](const std::vector<TSyncSelection>& selection) {
        for (const TSyncSelection& s : selection)
            if (s.database == src) {
                EXPECT_EQ(s.target, src);
                return s.tables;
            }
        return std::vector<std::string>{"(not selected)"};
    };

    // Excluding "x,y" keeps the other two tables, and the line's target comes back as the source's
    // own name.
    std::vector<TSyncSelection> selection = {{src, "elsewhere", {"x,y"}}};
    ASSERT_TRUE(select_sync_excluded_items(job.get(), Source(), selection, &ctx_)) << ctx_.AllText();
    EXPECT_THAT(tablesOf(selection), ::testing::UnorderedElementsAre("a[1]", "]"));

    struct Case {
        const char* tableMask;
        std::vector<std::string> tables;
    } cases[] = {{"*,*", {"x,y"}}, {"a[[]1]", {"a[1]"}}, {"*", {"a[1]", "x,y", "]"}}};
    for (const Case& c : cases) {
        job->filters = MaskOfName(src) + "." + c.tableMask;
        selection.clear();
        ASSERT_TRUE(select_sync_filtered_items(job.get(), Source(), selection, &ctx_)) << ctx_.AllText();
        EXPECT_THAT(tablesOf(selection), ::testing::UnorderedElementsAreArray(c.tables)) << c.tableMask;
    }
}

// On one server every line without a target part would go into its own source: refused
// before anything is dropped.
TEST_F(SyncSelectionTest, FilterRunOntoTheSameServerIsRefused)
{
    const std::string a = MakeSource("a");
    const std::string before = Rows(a, "t1");
    // With no items and a filter, every selected database has no target part and so goes into
    // itself on the same server; overwrite is on, yet nothing may be dropped.
    auto job = LoadJob(MakeJob(SyncText("src", "dst", 1, {}), {{"usefilter", 1}, {"filters", prefix_ + "a"}}));
    run_sync_job(job.get(), &ctx_);
    EXPECT_EQ(job->status, 2);
    EXPECT_TRUE(ctx_.HasLineContaining("are the same database on the same server")) << ctx_.AllText();
    EXPECT_EQ(Rows(a, "t1"), before);
}

}  // namespace
