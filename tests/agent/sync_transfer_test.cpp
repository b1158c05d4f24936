#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "child_process.h"
#include "sync_engine.h"
#include "sync_fixture.h"
#include "sync_transfer.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Stand-in mysqldump and mysql programs, so that the transfer meets what the real ones do
// only rarely: errors in the output, a dump that breaks off, a client that quits.
class SyncTransferTest : public SyncFixture {
protected:
    void SetUp() override
    {
        SyncFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        SetMySqlProgramDir(programs_.Path());
        Program("mysql", "cat > /dev/null\n");
    }
    void TearDown() override
    {
        SetMySqlProgramDir("");
        SyncFixture::TearDown();
    }

    void Program(const std::string& name, const std::string& script)
    {
        const std::string path = programs_.File(name);
        WriteFileText(path, "#!/bin/sh\n" + script);
        chmod(path.c_str(), 0755);
    }

    // A job with database items from "src" into new databases; keep-backup modes write raw
    // files unless `more` says otherwise.
    std::unique_ptr<TtblJob> Job(int items, const Row& more = {})
    {
        std::vector<Item> list;
        for (int i = 0; i < items; ++i)
            list.push_back({0, prefix_ + "src", "", DbName("t" + std::to_string(i))});
        Row columns = {{"syncmode", 0}, {"backup_format", 1}};
        columns.insert(columns.end(), more.begin(), more.end());
        return LoadJob(MakeJob(SyncText("src", "dst", 0, list), columns));
    }

    TempDir programs_;
};

struct FailureCase {
    const char* name;
    const char* dump;
    const char* client;
    int syncmode;
    std::vector<const char*> lines;  // report lines that must be there (a part of each)
    std::vector<int> rows;           // isok of the backup rows
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class SyncTransferFailures : public SyncTransferTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SyncTransferFailures, ItemFailsWithTheReason)
{
    const FailureCase& c = GetParam();
    Program("mysqldump", c.dump);
    Program("mysql", c.client);
    auto job = Job(1, {{"syncmode", c.syncmode}});
    const auto start = std::chrono::steady_clock::now();
    run_sync_job(job.get(), &ctx_);
    EXPECT_EQ(job->status, 2) << ctx_.AllText();
    for (const char* line : c.lines)
        EXPECT_TRUE(ctx_.HasLineContaining(line)) << line << "\n" << ctx_.AllText();
    std::vector<int> rows;
    for (const auto& row : BackupRows())
        rows.push_back(row.isok);
    EXPECT_EQ(rows, c.rows);
    EXPECT_THAT(ctx_.AllText(), Not(HasSubstr(server_.password)));
    EXPECT_FALSE(ctx_.HasLineContaining("must not start"));
    // Neither child is waited for once the item has failed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncTransferFailures,
    ::testing::Values(
        // The first chunk is mysqldump's error report: no copy, no backup row.
        FailureCase{"ErrorReportInTheOutput",
                    "echo \"MySQLDump: Got error: 1049: Unknown database 'x'\"\nexit 2\n",
                    "cat > /dev/null\n",
                    0,
                    {"2 Failed to execute backup command : mysqldump -h", " -p****** -P", "2 Message : ",
                     "2 MySQLDump: Got error: 1049"},
                    {}},
        // A small dump that ends in a failure is not copied at all: mysqldump's words say why.
        FailureCase{"DumpFailsAtOnce",
                    "echo '-- header'\necho \"mysqldump: Got error: 1045: Access denied\" >&2\nexit 2\n",
                    "echo 'the client must not start' >&2\nexit 1\n",
                    0,
                    {"2 Failed to execute backup command : mysqldump -h", "2 Message : ",
                     "2 mysqldump: Got error: 1045: Access denied"},
                    {}},
        // The dump breaks off after some chunks: copied, but failed, and its backup says so.
        FailureCase{"DumpBreaksOff",
                    "head -c 200000 /dev/zero | tr '\\000' ' '\n"
                    "echo 'mysqldump: Error 2013: Lost connection' >&2\nexit 3\n",
                    "cat > /dev/null\n",
                    0,
                    {"2 Failed to execute backup command : mysqldump -h", "2 mysqldump: Error 2013: Lost connection"},
                    {0}},
        // The client quits while mysqldump goes on writing: the dump is killed, not waited for.
        FailureCase{"ClientQuits",
                    "exec yes 'insert into t values (1);'\n",
                    "echo \"ERROR 1146 (42S02) at line 1: Table 't' doesn't exist\" >&2\nexit 1\n",
                    1,
                    {"2 Failed to write the data to the target database: Broken pipe",
                     "2 ------------------------------- MySQL messages ------------------------------",
                     "2 ERROR 1146 (42S02) at line 1: Table 't' doesn't exist",
                     "2 An incorrect character set may have caused this error"},
                    {}},
        // The client fails on the last statement, after all of its input.
        FailureCase{"ClientFailsAtTheEnd",
                    "echo 'select 1;'\n",
                    "cat > /dev/null\necho 'ERROR 1064 (42000) at line 9: syntax' >&2\nexit 1\n",
                    0,
                    {"2 The mysql program failed with exit code 1.",
                     "2 ERROR 1064 (42000) at line 9: syntax"},
                    {0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncTransferTest, RunWithoutItemsPostsBothNoticesAndIsPartial)
{
    auto job = Job(0);
    std::vector<std::unique_ptr<DB_SYNC_DATA>> none;
    EXPECT_EQ(run_sync_commands(job.get(), &ctx_, none), 1);
    EXPECT_EQ(job->status, 1);
    EXPECT_EQ(ctx_.transferBegins, 1);
    EXPECT_EQ(ctx_.transferEnds, 1);
}

TEST_F(SyncTransferTest, CompressedBackupReportsItsSizeAndRatio)
{
    Program("mysqldump", "head -c 1000000 /dev/zero | tr '\\000' 'a'\n");
    auto job = Job(1, {{"backup_format", 2}});
    run_sync_job(job.get(), &ctx_);
    ASSERT_EQ(job->status, 0) << ctx_.AllText();
    EXPECT_TRUE(ctx_.HasLine("0 OK, bytes transferred : 1,000,000")) << ctx_.AllText();
    EXPECT_EQ(JobBytesTransferred.load(), 1000000);
    auto rows = BackupRows();
    ASSERT_EQ(rows.size(), 1u);
    const int64_t size = static_cast<int64_t>(GetFileSize64(rows[0].backupname));
    EXPECT_TRUE(ctx_.HasLine(Format("0 Backup size : %s, %d%% compressed.", FormatThousands(size).c_str(),
                                    static_cast<int>((1000000 - size) * 100 / 1000000))))
        << ctx_.AllText();
    EXPECT_EQ(RunProgram({"gzip", "-dc", rows[0].backupname}).output, std::string(1000000, 'a'));
}

// The folders of the name rule are made; a rule that would leave the backup folder is refused.
TEST_F(SyncTransferTest, KeptBackupsGoIntoTheFoldersOfTheirNameRule)
{
    Program("mysqldump", "echo 'select 1;'\n");
    auto job = Job(1, {{"namerule", "1Nightly\\[date]\\[server]_[database]"}});
    run_sync_job(job.get(), &ctx_);
    ASSERT_EQ(job->status, 0) << ctx_.AllText();
    auto rows = BackupRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].backupname, backupDir_ + "nightly/[date]/[src]_[" + prefix_ + "src].sql");
    EXPECT_EQ(ReadFileText(rows[0].backupname), "select 1;\n");

    // Two items into one file: the second fails rather than overwrite the first.
    TRecordingContext same;
    job = Job(2, {{"namerule", "1[server]"}});
    run_sync_job(job.get(), &same);
    EXPECT_EQ(job->status, 1) << same.AllText();
    EXPECT_TRUE(same.HasLineContaining("is already the backup of")) << same.AllText();

    TRecordingContext ctx;
    job = Job(1, {{"namerule", "1..\\..\\[database]"}});
    run_sync_job(job.get(), &ctx);
    EXPECT_EQ(job->status, 2);
    EXPECT_TRUE(ctx.HasLineContaining("is not inside the backup folder")) << ctx.AllText();
}

// Two items whose kept backups get one file name: the later one fails, and the report says
// which items collided on which file, and why, with advice only where a name rule helps.
TEST_F(SyncTransferTest, ItemsWhoseBackupsShareAFileNameSayWhy)
{
    Program("mysqldump", "echo 'select 1;'\n");
    const std::string s1 = prefix_ + "s1", s2 = prefix_ + "s2";
    const std::string a = DbName("a"), b = DbName("b");
    struct Case {
        const char* name;
        const char* rule;
        std::vector<Item> items;  // the second collides with the first
        std::string first, second;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"the same table for two targets", "0[server]_[database]_[table]_[datetime]",
         {{1, s1, "t1", a}, {1, s1, "t1", b}}, "[" + s1 + "].t1", "[" + s1 + "].t1",
         "Both items back up the same source table, and a kept backup is named after its source, not its target: "
         "a run keeps one backup of it. To keep a backup for each target, synchronize [" + s1 + "].t1 into [" + b +
         "] in another job."},
        {"the same database for two targets", "1[server]_[database]_[table]", {{0, s1, "", a}, {0, s1, "", b}},
         "[" + s1 + "]", "[" + s1 + "]",
         "Both items back up the same source database, and a kept backup is named after its source, not its "
         "target: a run keeps one backup of it. To keep a backup for each target, synchronize [" + s1 + "] into [" +
         b + "] in another job."},
        {"the same item twice", "1[database]", {{0, s1, "", a}, {0, s1, "", a}}, "[" + s1 + "]", "[" + s1 + "]",
         "The job names this item more than once."},
        {"two tables, a rule without [table]", "1[server]_[database]", {{1, s1, "t1", a}, {1, s1, "t2", a}},
         "[" + s1 + "].t1", "[" + s1 + "].t2",
         "The name rule gives both the same file name: please add [table] to it."},
        {"two databases, a rule without [database]", "1[Server]_[TABLE]", {{0, s1, "", a}, {0, s2, "", b}},
         "[" + s1 + "]", "[" + s2 + "]",
         "The name rule gives both the same file name: please add [database] to it."},
        {"a database and a table, a rule without either", "1nightly", {{0, s1, "", a}, {1, s2, "t1", b}},
         "[" + s1 + "]", "[" + s2 + "].t1",
         "The name rule gives both the same file name: please add [database] and [table] to it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exec("delete from tblbackups");
        TRecordingContext ctx;
        auto job = LoadJob(MakeJob(SyncText("src", "dst", 0, c.items),
                                   {{"syncmode", 0}, {"backup_format", 1}, {"namerule", c.rule}}));
        run_sync_job(job.get(), &ctx);
        EXPECT_EQ(job->status, 1) << ctx.AllText();
        auto rows = BackupRows();
        ASSERT_EQ(rows.size(), 1u) << ctx.AllText();
        EXPECT_EQ(ReadFileText(rows[0].backupname), "select 1;\n");
        const std::string targetOf2 = c.items[1].target, targetOf1 = c.items[0].target;
        EXPECT_TRUE(ctx.HasLine("2 Failed to synchronize " + c.second + " into [" + targetOf2 + "]: its backup file " +
                                rows[0].backupname + " is already the backup of " + c.first + " into [" +
                                targetOf1 + "] in this run."))
            << ctx.AllText();
        EXPECT_TRUE(ctx.HasLine("2 " + c.why)) << ctx.AllText();
    }
}

// Cancelling stops the copy after the current chunk, kills both children, starts no further
// item, and the item's backup is recorded as failed; the part kept so far never takes the
// backup's name.
TEST_F(SyncTransferTest, CancelStopsTheItemAndRecordsItsBackupAsFailed)
{
    // A full chunk, then a dump that stalls until it is killed.
    Program("mysqldump", "head -c 100000 /dev/zero | tr '\\000' ' '\nexec sleep 600\n");
    Program("mysql", "exec cat > /dev/null\n");
    auto job = Job(2);
    std::thread canceller([this] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (JobBytesTransferred.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ctx_.Terminate();
    });
    JobBytesTransferred = 0;
    std::vector<std::unique_ptr<DB_SYNC_DATA>>& items = job->syncItems;
    ASSERT_TRUE(prepare_sync_job(job.get(), &ctx_, items)) << ctx_.AllText();
    run_sync_commands(job.get(), &ctx_, items);
    canceller.join();
    EXPECT_EQ(job->status, 3);
    auto rows = BackupRows();
    ASSERT_EQ(rows.size(), 1u) << ctx_.AllText();
    EXPECT_EQ(rows[0].isok, 0);
    EXPECT_FALSE(std::filesystem::exists(rows[0].backupname));
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(rows[0].backupname).parent_path()));
    EXPECT_TRUE(ctx_.HasLineContaining("2 Synchronization canceled: [")) << ctx_.AllText();
}

// A dump that stops in mid-copy is given up at the read limit, and the report names it.
TEST_F(SyncTransferTest, ADumpSilentPastTheReadLimitFailsTheItemAndTheReportNamesTheLimit)
{
    Program("mysqldump", "head -c 200000 /dev/zero | tr '\\000' ' '\nexec sleep 600\n");
    Program("mysql", "exec cat > /dev/null\n");
    const int readLimit = 2;
    MYSQL_TIMEOUTS saved = DefaultMySqlTimeouts();
    SetDefaultMySqlTimeouts({30, readLimit, 600});
    auto job = Job(1);
    const auto start = std::chrono::steady_clock::now();
    run_sync_job(job.get(), &ctx_);
    const auto took = std::chrono::steady_clock::now() - start;
    SetDefaultMySqlTimeouts(saved);
    EXPECT_EQ(job->status, 2);
    EXPECT_TRUE(ctx_.HasLine("2 No answer from the server for 2 seconds: no data came from mysqldump within the "
                             "read limit (readtimeout in Vandrel.ini), so it was stopped."))
        << ctx_.AllText();
    EXPECT_FALSE(ctx_.HasLineContaining("timed out")) << ctx_.AllText();
    EXPECT_LT(took, std::chrono::seconds(readLimit + 10));
}

// A backup file that cannot be made fails the item; the target copy does not go on.
TEST_F(SyncTransferTest, ContainerThatCannotBeCreatedFailsTheItem)
{
    Program("mysqldump", "echo 'select 1;'\n");
    auto job = Job(1, {{"backup_format", 0}});
    ASSERT_TRUE(prepare_sync_job(job.get(), &ctx_, job->syncItems)) << ctx_.AllText();
    std::filesystem::remove_all(backupDir_);
    run_sync_commands(job.get(), &ctx_, job->syncItems);
    EXPECT_EQ(job->status, 2);
    EXPECT_TRUE(ctx_.HasLineContaining("2 Failed to write backup : ")) << ctx_.AllText();
    auto rows = BackupRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].isok, 0);
}

}  // namespace
