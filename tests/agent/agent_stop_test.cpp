// The built agent, run as its users run it, stopped the hard ways: stop signals with and
// without its window, SIGKILL mid-dump, a file-size limit, a server that never answers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "backup_job_fixture.h"
#include "mysql_settings.h"
#include "recording_context.h"
#include "silent_server.h"

namespace {

namespace fs = std::filesystem;

// Waits for a condition, looking now and then; false when it did not come within the
// (generous) limit.
bool WaitUntil(const std::function<bool()>& condition, int limitSeconds = 120)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The processes whose command line holds `marker`.
std::vector<pid_t> ProcessesWith(const std::string& marker)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent* e = readdir(proc)) {
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        std::string cmdline = ReadFileText("/proc/" + std::string(e->d_name) + "/cmdline");
        // A zombie has no command line left; only live ones count.
        if (cmdline.find(marker) != std::string::npos)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// A copy of the agent in a folder of its own, with stand-in client programs in its
// "mysql" folder, so that no other test sees them.
class AgentStopTest : public BackupJobFixture {
protected:
    void SetUp() override
    {
        BackupJobFixture::SetUp();
        fs::copy_file(std::string(VANDREL_BIN_DIR) + "/Quessel", agentDir_.File("Quessel"));
        fs::create_directory(agentDir_.File("mysql"));
    }
    void TearDown() override
    {
        for (pid_t pid : ProcessesWith(agentDir_.Path()))
            kill(pid, SIGKILL);
        BackupJobFixture::TearDown();
    }

    void StandIn(const std::string& name, const std::string& script)
    {
        std::string path = agentDir_.File("mysql/" + name);
        WriteFileText(path, "#!/bin/sh\n" + script);
        chmod(path.c_str(), 0755);
    }
    // A mysqldump that writes the start of a dump, says so, and then hangs.
    void HangingDump()
    {
        StandIn("mysqldump",
                "printf '%s\\n' \"$1\" > \"$(dirname \"$0\")/args.txt\"\n"
                "echo '-- dump'\necho 'CREATE TABLE t (x INT);'\n"
                "touch \"$(dirname \"$0\")/started\"\n"
                "while :; do sleep 1; done\n");
    }
    bool DumpStarted() { return access(agentDir_.File("mysql/started").c_str(), F_OK) == 0; }

    // A backup job of one database of the test server into a folder of the test.
    int BackupJob(const Row& more = {})
    {
        InsertServer(TestServerRow(server_));
        Row row = {{"databases", "mysql\r\n"}};
        row.insert(row.end(), more.begin(), more.end());
        return AddJob(backups_.Path(), row);
    }

    // Starts the agent copy; fileSizeLimit > 0 sets RLIMIT_FSIZE for it.
    pid_t StartAgent(const std::vector<std::string>& args, rlim_t fileSizeLimit = 0)
    {
        std::vector<std::string> argv = {agentDir_.File("Quessel")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (std::string& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        std::string tmp = tmpDir_.Path();
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (fileSizeLimit > 0) {
                rlimit limit{fileSizeLimit, fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            setenv("TMPDIR", tmp.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            execv(raw[0], raw.data());
            _exit(127);
        }
        return pid;
    }
    // Waits for the agent to end; kills it and fails when it does not. Its exit status.
    int WaitAgent(pid_t pid)
    {
        int status = -1;
        bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the agent did not end";
        }
        return status;
    }
    // True when the agent blocks the stop signals: from then on they are its to handle.
    static bool TakesStopSignals(pid_t pid)
    {
        std::string status = ReadFileText("/proc/" + std::to_string(pid) + "/status");
        size_t at = status.find("SigBlk:\t");
        if (at == std::string::npos)
            return false;
        unsigned long long mask = std::stoull(status.substr(at + 8, 16), nullptr, 16);
        return (mask >> (SIGTERM - 1)) & 1;
    }
    void WriteIni(const std::string& text) { WriteFileText(DataDir() + "Vandrel.ini", text); }

    // The one recorded run: its state, and its report's text.
    int RecordedState(std::string& report)
    {
        std::vector<ReportRow> rows = ReportRows();
        EXPECT_EQ(rows.size(), 1u) << ReadFileText(DataDir() + "Log/Quessel.log");
        if (rows.size() != 1)
            return -1;
        for (const std::string& line : ReportFileLines(rows[0].filename))
            report += line + "\n";
        return rows[0].jobstate;
    }

    MySqlTestServer server_;
    TempDir agentDir_;
    TempDir backups_;
    TempDir tmpDir_;
};

TEST_F(AgentStopTest, AStopSignalCancelsAHangingDumpWithAndWithoutTheWindow)
{
    REQUIRE_MARIADB(server_);
    struct Case {
        const char* what;
        std::vector<std::string> extra;  // a second parameter shows the window
        int signal;
    };
    HangingDump();
    int job = BackupJob();
    for (const Case& c : {Case{"hidden, SIGTERM", {}, SIGTERM}, Case{"hidden, SIGINT", {}, SIGINT},
                          Case{"shown, SIGTERM", {"show"}, SIGTERM}, Case{"shown, SIGHUP", {"-reverse"}, SIGHUP}}) {
        SCOPED_TRACE(c.what);
        Exec("delete from tbljobreport");
        std::remove(agentDir_.File("mysql/started").c_str());
        std::vector<std::string> args = {"jobid=" + std::to_string(job)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        pid_t agent = StartAgent(args);
        ASSERT_TRUE(WaitUntil([&] { return DumpStarted(); }));
        kill(agent, c.signal);
        int status = WaitAgent(agent);
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        std::string report;
        EXPECT_EQ(RecordedState(report), 3) << report;
        EXPECT_NE(report.find("Job Status : [Canceled]"), std::string::npos) << report;
        if (!c.extra.empty()) {  // any second parameter shows the window, even one Qt knows
            EXPECT_NE(ReadFileText(DataDir() + "Log/Quessel.log").find("Job thread started."), std::string::npos);
        }
        EXPECT_TRUE(WaitUntil([&] { return ProcessesWith(agentDir_.File("mysql")).empty(); }))
            << "the dump child outlived the run";
    }
}

TEST_F(AgentStopTest, AStopSignalRightAfterTheStartIsARecordedCanceledRun)
{
    REQUIRE_MARIADB(server_);
    HangingDump();
    int job = BackupJob();
    pid_t agent = StartAgent({"jobid=" + std::to_string(job)});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The program must be there to take a signal at all; it takes them before main.
    ASSERT_TRUE(WaitUntil([&] { return TakesStopSignals(agent); }));
    kill(agent, SIGTERM);
    int status = WaitAgent(agent);
    EXPECT_TRUE(WIFEXITED(status));
    std::string report;
    EXPECT_EQ(RecordedState(report), 3) << report;
    EXPECT_TRUE(ProcessesWith(agentDir_.File("mysql")).empty());
}

TEST_F(AgentStopTest, AKilledAgentLeavesNoOptionFileAndNoDumpRunning)
{
    REQUIRE_MARIADB(server_);
    HangingDump();
    int job = BackupJob();
    pid_t agent = StartAgent({"jobid=" + std::to_string(job)});
    ASSERT_TRUE(WaitUntil([&] { return DumpStarted(); }));
    kill(agent, SIGKILL);
    WaitAgent(agent);
    // The password came through an inherited memory file, never a file in TMPDIR.
    EXPECT_EQ(ReadFileText(agentDir_.File("mysql/args.txt")), "--defaults-extra-file=/dev/fd/3\n");
    EXPECT_TRUE(fs::is_empty(tmpDir_.Path()));
    EXPECT_TRUE(WaitUntil([&] { return ProcessesWith(agentDir_.File("mysql")).empty(); }))
        << "the dump child outlived the agent";
}

TEST_F(AgentStopTest, AFileSizeLimitFailsTheWriteAndTheRunIsRecorded)
{
    REQUIRE_MARIADB(server_);
    // Far more than the limit, as plain SQL (no compression).
    StandIn("mysqldump", "yes 'INSERT INTO t VALUES (1234567890);' | head -c 20000000\n");
    int job = BackupJob();
    pid_t agent = StartAgent({"jobid=" + std::to_string(job)}, 4 << 20);
    int status = WaitAgent(agent);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    std::string report;
    EXPECT_EQ(RecordedState(report), 2) << report;
}

TEST_F(AgentStopTest, AServerThatNeverAnswersFailsTheRunWithinItsTimeLimit)
{
    REQUIRE_MARIADB(server_);
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    WriteIni("[mysql]\nconnecttimeout=1\nreadtimeout=2\nwritetimeout=2\n");
    InsertServer(TestServerRow(server_));
    ServerRow hung;
    hung.servername = "hung";
    hung.port = silent.Port();
    InsertServer(hung);
    // A dump that stops in mid-dump (the stand-in writes a little, then hangs) is limited by
    // the read time limit; the agent's own connection to a server that never greets by the
    // connect one.
    HangingDump();
    struct Case {
        const char* what;
        Row more;
        const char* says;
    };
    for (const Case& c : {Case{"a dump that stops", {{"databases", "mysql\r\n"}},
                               "No answer from the server for 2 seconds: no data came from mysqldump within the "
                               "read limit (readtimeout in Vandrel.ini), so it was stopped."},
                          Case{"table level, a server that never greets",
                               {{"servername", "hung"}, {"databases", "shop\r\n"}, {"tablelevel", 1}},
                               "Failed to connect to the MySQL server"}}) {
        SCOPED_TRACE(c.what);
        Exec("delete from tbljobreport");
        int job = AddJob(backups_.Path(), c.more);
        pid_t agent = StartAgent({"jobid=" + std::to_string(job)});
        WaitAgent(agent);
        std::string report;
        EXPECT_EQ(RecordedState(report), 2) << report;
        EXPECT_NE(report.find(c.says), std::string::npos) << report;
        Exec("delete from tbljob where id=" + std::to_string(job));
    }
}

// The real mysqldump, which has no connect time-out of its own, against a server that takes
// the connection and never greets: the item ends within the connect limit, as a connection
// that could not be made; the read limit (its default, 600 s) plays no part.
TEST_F(AgentStopTest, ABackupOfAServerThatNeverGreetsEndsWithinTheConnectLimit)
{
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    WriteIni("[mysql]\nconnecttimeout=3\n");
    ServerRow row;
    row.port = silent.Port();
    InsertServer(row);
    struct Case {
        const char* what;
        Row more;
    };
    for (const Case& c : {Case{"whole database, plain dump", {{"databases", "shop\r\n"}}},
                          Case{"whole database, container", {{"databases", "shop\r\n"}, {"backup_format", 0}}},
                          Case{"a table named in the selection", {{"databases", "shop[items]\r\n"}, {"tablelevel", 1}}},
                          Case{"tables listed by the server", {{"databases", "shop\r\n"}, {"tablelevel", 1}}}}) {
        SCOPED_TRACE(c.what);
        Exec("delete from tbljobreport");
        int job = AddJob(backups_.Path(), c.more);
        auto start = std::chrono::steady_clock::now();
        WaitAgent(StartAgent({"jobid=" + std::to_string(job)}));
        auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        // The connect limit, the moment the agent waits before it asks the server itself,
        // and the agent's own start and end; far below the read limit.
        EXPECT_LT(took.count(), 15);
        std::string report;
        EXPECT_EQ(RecordedState(report), 2) << report;
        EXPECT_NE(report.find("Failed to connect to the MySQL server: MySQL error: "), std::string::npos) << report;
        EXPECT_EQ(report.find("No answer from the server"), std::string::npos) << report;
        EXPECT_TRUE(WaitUntil([&] { return ProcessesWith(agentDir_.Path()).empty(); }));
        Exec("delete from tbljob where id=" + std::to_string(job));
    }
}

// mysqldump keeps its first output back until some has gathered: connected, it may wait
// on a table lock far longer than the connect limit before the agent sees a byte.
TEST_F(AgentStopTest, ADumpWaitingOnALockOutlastsTheConnectLimit)
{
    REQUIRE_MARIADB(server_);
    MySqlCleanup cleanup(server_);
    cleanup.Database("vt_locked");
    ASSERT_EQ(RunMySql(server_, "DROP DATABASE IF EXISTS vt_locked; CREATE DATABASE vt_locked;"
                                "CREATE TABLE vt_locked.t (x INT); INSERT INTO vt_locked.t VALUES (7);")
                  .exitCode,
              0);
    WriteIni("[mysql]\nconnecttimeout=1\n");
    InsertServer(TestServerRow(server_));
    int job = AddJob(backups_.Path(), {{"databases", "vt_locked\r\n"}});
    const std::string hold = "SELECT SLEEP(6) AS vt_lock_holder";
    std::thread holder([&] { RunMySql(server_, "LOCK TABLES vt_locked.t WRITE; " + hold + "; UNLOCK TABLES;"); });
    bool held = WaitUntil([&] {
        return RunMySql(server_, "SELECT COUNT(*) FROM information_schema.processlist WHERE info = '" + hold + "'")
                   .output == "1\n";
    });
    pid_t agent = held ? StartAgent({"jobid=" + std::to_string(job)}) : -1;
    if (agent > 0)
        WaitAgent(agent);
    holder.join();
    ASSERT_TRUE(held);
    std::string report;
    EXPECT_EQ(RecordedState(report), 0) << report;
    EXPECT_NE(report.find("OK, bytes read"), std::string::npos) << report;
}

TEST_F(AgentStopTest, TheTimeLimitsComeFromTheMysqlSection)
{
    struct Case {
        const char* ini;
        MYSQL_TIMEOUTS expected;
    };
    for (const Case& c : {Case{"", {30, 600, 600}},
                          Case{"[mysql]\nconnecttimeout=5\nreadtimeout=60\nwritetimeout=70\n", {5, 60, 70}},
                          Case{"[mysql]\nconnecttimeout=0\nreadtimeout=-3\n", {0, 600, 600}}}) {
        WriteIni(c.ini);
        MYSQL_TIMEOUTS t = ReadMySqlTimeouts(DataDir() + "Vandrel.ini");
        EXPECT_EQ(t.connect, c.expected.connect) << c.ini;
        EXPECT_EQ(t.read, c.expected.read) << c.ini;
        EXPECT_EQ(t.write, c.expected.write) << c.ini;
    }
}

}  // namespace

TEST(AgentCancel, CancelEndsACallBlockedOnTheAgentsOwnConnection)
{
    MySqlTestServer server;
    REQUIRE_MARIADB(server);
    MYSQL_CONN_INFO info = TestServerLogin(server);
    MySqlHandle blocked(ConnectMySql(info));
    ASSERT_TRUE(blocked) << info.error;
    TRecordingContext job;
    std::string marker = "vt_cancel_" + std::to_string(getpid());
    std::string result;
    std::thread call([&] { result = QueryValue(blocked.get(), "select sleep(600) as " + marker); });
    ASSERT_TRUE(WaitUntil([&] {
        CommandResult r = RunMySql(server, "select count(*) from information_schema.processlist where info like '%" +
                                               marker + "%' and info not like '%processlist%'");
        return r.output == "1\n";
    }));
    job.Terminate();
    call.join();
    EXPECT_EQ(result.rfind("error: ", 0), 0u) << result;
}
