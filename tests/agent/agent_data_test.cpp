/*
 * Tests the data module that owns the catalogue connection, each test starting from the data
 * folder DataFolderTest sets up. A TAgentData is built first, and TCatalogGuard brackets then take
 * the catalogue lock and open the connection; leaving the outermost bracket, even by an exception,
 * closes the connection and frees the lock. Inside a bracket, ExecSQL and OpenQuery run
 * printf-style statements. Failures are kept for GetLastDbError and shown through
 * RecordingMessages when one is attached, or else written to the AgentLog. Further tests cover
 * failed opens, several forked processes writing at once, and a catalogue file moved in from the
 * program folder.
 */
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent_log.h"
#include "catalog.h"
#include "agent_data.h"
#include "recording_messages.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Adds nothing to DataFolderTest; it only gives these tests a fixture name of their own.
class DataModuleTest : public DataFolderTest {};

}  // namespace

TEST_F(DataModuleTest, ABracketMakesTheCatalogueAndHoldsTheLockUntilItEnds)
{
    TAgentData dm("");
    RecordingMessages messages(dm);
    // Constructing a TAgentData is expected to register it in fdm.
    EXPECT_EQ(fdm, &dm);
    // Constructing alone must not create the catalogue file; the first bracket does.
    ASSERT_FALSE(fs::exists(CatalogFilePath()));
    {
        TCatalogGuard guard;
        ASSERT_TRUE(guard);
        EXPECT_TRUE(dm.conn.IsOpen());
        EXPECT_TRUE(fs::exists(CatalogFilePath()));
        EXPECT_FALSE(CatalogLockFree());
        // The quoted name goes in as a %s argument, so its apostrophe and percent sign are never
        // read as format or SQL syntax, and the query below must return them unchanged.
        ASSERT_TRUE(ExecSQL("insert into tbljobreport (jobid, jobname, creation_time) values (%d, %s, #%s#)", 7,
                            SqlQuote("it's 100%").c_str(), "2024-05-01 10:00:00"));
        // ":" in a statement is no parameter mark.
        auto q = OpenQuery("select * from tbljobreport where creation_time=#2024-05-01 10:00:00#");
        ASSERT_TRUE(q);
        EXPECT_EQ(q->FieldByName("jobname").AsString(), "it's 100%");

        // An inner bracket of the same thread reuses the open catalogue.
        ASSERT_TRUE(LockCatalog());
        // This inner pair must leave the outer guard's connection open.
        UnlockCatalog();
        EXPECT_TRUE(dm.conn.IsOpen());
    }
    // Once the outermost bracket ends, the connection is closed and the lock can be taken by
    // others.
    EXPECT_FALSE(dm.conn.IsOpen());
    EXPECT_TRUE(CatalogLockFree());
    // A run with no failures shows nothing.
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(DataModuleTest, AnExceptionLeavingABracketReleasesTheLock)
{
    TAgentData dm("");
    try {
        TCatalogGuard guard;
        ASSERT_TRUE(guard);
        // The guard's destructor runs during unwinding, so the lock must already be free when the
        // catch block ends.
        throw std::runtime_error("engine failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(dm.conn.IsOpen());
    EXPECT_TRUE(CatalogLockFree());
}

TEST_F(DataModuleTest, AFailedStatementIsShownAndKeptUntilTheNextSuccess)
{
    TAgentData dm("");
    RecordingMessages messages(dm);
    TCatalogGuard guard;
    ASSERT_TRUE(guard);

    // A failed statement returns false, keeps the engine's text naming the table, and shows that
    // text exactly once.
    EXPECT_FALSE(ExecSQL("insert into nosuchtable (a) values (%d)", 1));
    std::string error = GetLastDbError();
    EXPECT_NE(error.find("nosuchtable"), std::string::npos) << error;
    ASSERT_EQ(messages.shown, std::vector<std::string>{error});

    // OpenQuery also formats its arguments; a failure returns nullptr and shows a second message.
    EXPECT_EQ(OpenQuery("select * from %s", "nosuchtable"), nullptr);
    EXPECT_NE(GetLastDbError(), "");
    EXPECT_EQ(messages.shown.size(), 2u);

    // A successful query clears the kept error.
    EXPECT_TRUE(OpenQuery("select * from tbljob"));
    EXPECT_EQ(GetLastDbError(), "");

    // An empty statement runs nothing and shows nothing.
    EXPECT_EQ(OpenQuery("%s", ""), nullptr);
    EXPECT_FALSE(ExecSQL("%s", ""));
    EXPECT_EQ(messages.shown.size(), 2u);
}

TEST_F(DataModuleTest, WithoutAWindowMessagesGoToTheAgentLog)
{
    // AgentLog is a global pointer; it is cleared before the log is read, so it never outlives the
    // local log.
    CAgentFileLog log("Quessel");
    AgentLog = &log;
    {
        TAgentData dm("");
        TCatalogGuard guard;
        ASSERT_TRUE(guard);
        EXPECT_FALSE(ExecSQL("delete from nosuchtable"));
    }
    AgentLog = nullptr;
    std::string text = ReadFileText(log.Path());
    // The error line carries the tag "dm, 90" followed by the engine's own text.
    EXPECT_NE(text.find("][dm, 90] : no such table: nosuchtable"), std::string::npos) << text;
}

TEST_F(DataModuleTest, AFailedOpenReportsReleasesTheLockAndLeavesTheConnectionClosed)
{
    CAgentFileLog log("Quessel");
    AgentLog = &log;
    TAgentData dm("");
    RecordingMessages messages(dm);
    std::string path = CatalogFilePath();

    // The new catalogue cannot be made: its temporary name is taken by a folder.
    std::string blocker = path + ".new" + std::to_string(getpid());
    // A folder with a child cannot be replaced by a file, so making the catalogue under its
    // temporary name fails.
    fs::create_directories(blocker + "/x");
    EXPECT_FALSE(LockCatalog());
    ASSERT_EQ(messages.shown.size(), 1u);
    // rfind with a position of 0 checks that the message starts with the prefix.
    EXPECT_EQ(messages.shown[0].rfind("Failed to create the catalogue: ", 0), 0u) << messages.shown[0];
    std::string text = ReadFileText(log.Path());
    EXPECT_NE(text.find("][dm, 81] : Failed to create the catalogue: "), std::string::npos) << text;
    // A second log line names the catalogue path.
    EXPECT_NE(text.find("][dm, 82] : Catalogue file: " + path), std::string::npos) << text;
    fs::remove_all(blocker);
    EXPECT_TRUE(CatalogLockFree());

    // Not a database at all.
    WriteFileText(path, std::string(4096, 'z'));
    messages.shown.clear();
    EXPECT_FALSE(LockCatalog());
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].rfind("Failed to connect to the catalogue: ", 0), 0u) << messages.shown[0];
    // A connection failure also becomes the kept error.
    EXPECT_EQ(GetLastDbError(), messages.shown[0]);
    EXPECT_FALSE(dm.conn.IsOpen());
    EXPECT_TRUE(CatalogLockFree());

    // A database without the version table is no catalogue.
    fs::remove(path);
    {
        // A valid database is made directly, holding an unrelated table and no version table.
        TCatalogDb other;
        ASSERT_TRUE(other.Open(path, true));
        ASSERT_TRUE(other.Execute("create table something (a integer)"));
    }
    messages.shown.clear();
    EXPECT_FALSE(LockCatalog());
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_NE(messages.shown[0].find("is not a catalogue"), std::string::npos) << messages.shown[0];
    EXPECT_FALSE(dm.conn.IsOpen());
    EXPECT_TRUE(CatalogLockFree());
    AgentLog = nullptr;
}

TEST_F(DataModuleTest, AgentsFinishingTogetherAllRecordTheirRows)
{
    {
        TAgentData dm("");
        TCatalogGuard guard;  // the catalogue exists before the agents start
        ASSERT_TRUE(guard);
    }
    // Four processes with 25 rows each must leave 4 × 25 = 100 rows.
    const int kAgents = 4, kRows = 25;
    std::vector<pid_t> pids;
    for (int a = 0; a < kAgents; ++a) {
        // Each child takes and releases the lock once per row, so the four children contend for it
        // 25 times each.
        pid_t pid = fork();
        if (pid == 0) {
            int failures = 0;
            {
                TAgentData dm("");
                for (int i = 0; i < kRows; ++i) {
                    TCatalogGuard guard;
                    if (!guard || !ExecSQL("insert into tbljobreport (jobid, jobstate) values (%d, %d)", a, i))
                        ++failures;
                }
            }
            // The exit status carries the failure count, so the parent sees nonzero when any
            // insert failed; _exit keeps the child from running the test framework's exit
            // handlers.
            _exit(failures);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TAgentData dm("");
    TCatalogGuard guard;
    ASSERT_TRUE(guard);
    auto q = OpenQuery("select count(*) as n from tbljobreport");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->FieldByName("n").AsInteger(), kAgents * kRows);
}

TEST_F(DataModuleTest, ACatalogueLeftBesideTheProgramMovesIntoTheDataFolder)
{
    TempDir program;
    {
        TCatalogDb old;
        ASSERT_TRUE(old.Open(program.File("catalog.dat"), true));
        ASSERT_TRUE(old.Execute("create table marker (a integer)"));
    }
    // Given the program folder, the constructor moves its catalog.dat into the data folder.
    TAgentData dm(program.Path());
    EXPECT_FALSE(fs::exists(program.File("catalog.dat")));
    EXPECT_TRUE(fs::exists(CatalogFilePath()));
}
