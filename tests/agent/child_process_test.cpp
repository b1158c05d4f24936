/*
 * Exercises the functions that start mysqldump and mysql as child processes, read the dump's
 * output, write the client's input, and end either child with its exit status and error text.
 * ChildProcessTest points the program folder at a temporary directory and writes small shell
 * scripts there, so each test controls what the child prints, how long it stays silent and how it
 * exits. RealClientProgramsTest runs the installed programs against a MariaDB test server. Every
 * test builds a command, starts it with a recording context that gathers log lines, reads or
 * writes through the handle, then moves the handle into the matching end function. Several cases
 * swap the process-wide default MySQL time limits around the start call only and restore them at
 * once.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "mysql_client.h"
#include "child_process.h"
#include "holding_proxy.h"
#include "recording_context.h"
#include "silent_server.h"
#include "test_support.h"

namespace {

// A temporary program folder for stand-in mysqldump and mysql scripts.
class ChildProcessTest : public ::testing::Test {
protected:
    // The folder is set for every test and cleared after it, so one test's scripts never serve
    // another and later fixtures see the default folder.
    void SetUp() override { SetMySqlProgramDir(dir_.Path()); }
    void TearDown() override { SetMySqlProgramDir(""); }

    // Each script gets a /bin/sh first line and mode 0755 so the start functions can run it
    // directly.
    void WriteProgram(const std::string& name, const std::string& script)
    {
        std::string path = dir_.File(name);
        WriteFileText(path, "#!/bin/sh\n" + script);
        chmod(path.c_str(), 0755);
    }

    // Stops at 0 (end of output) or at a negative result (a failed or timed-out read), so an error
    // just ends the text gathered so far.
    static std::string ReadAll(TCOMMAND_HANDLE* h)
    {
        std::string out;
        char buf[65536];
        for (;;) {
            ssize_t n = read_dump_output(h, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

    TempDir dir_;
    TRecordingContext ctx_;
};

TEST_F(ChildProcessTest, DumpOutputAndErrorsComeApartAndThePasswordStaysInAPrivateMemoryFile)
{
    // The script prints each argument on its own line, strips the "--defaults-extra-file=" prefix
    // from the first to find the option file, prints that file's mode, the first six characters of
    // its link target and its contents, writes one line to stderr and exits 3. One run thus shows
    // the argument order, where the password lives and that stdout and stderr are kept apart.
    WriteProgram("mysqldump",
                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
                 "f=\"${1#--defaults-extra-file=}\"\n"
                 "stat -L -c %a \"$f\"; readlink \"$f\" | cut -c1-6; cat \"$f\"\n"
                 "echo 'mysqldump: a warning' >&2\n"
                 "exit 3\n");
    // The password holds a space, which the expected output shows inside double quotes in the
    // option file.
    TMySqlCommand cmd = MakeDumpCommand("h", "u", "pw x", 33);
    cmd.AppendSwitches(" --quick");
    // The database name starts with a dash; the expected output puts it after "--" so the child
    // cannot take it for an option.
    cmd.AppendNames({"-db"}, " -db");
    TCommandHandlePtr h = start_dump_process(cmd, &ctx_);
    ASSERT_TRUE(h);
    std::string out = ReadAll(h.get());
    TChildExit exit = end_dump_process(std::move(h), false);

    // No file holds the password: a memory file the child inherits, gone with it.
    EXPECT_EQ(out, "--defaults-extra-file=/dev/fd/3"
                   "\n--host=h\n--user=u\n--port=33\n--quick\n--\n-db\n"
                   "600\n/memfd\n[client]\npassword=\"pw x\"\n");
    // The script's own exit code comes back unchanged and Ok() is false for it. Its stderr text
    // lands in errorText, and nothing reaches the context's log.
    EXPECT_EQ(exit.exitCode, 3);
    EXPECT_FALSE(exit.Ok());
    EXPECT_EQ(exit.errorText, "mysqldump: a warning\n");
    EXPECT_TRUE(ctx_.Lines().empty());
}

TEST_F(ChildProcessTest, MissingProgramIsReported)
{
    // PATH points at an empty folder only while both children start, since the program folder
    // holds no scripts in this test; it is restored before any check, so a failed expectation
    // cannot leave it changed.
    TempDir emptyPath;
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", emptyPath.Path().c_str(), 1);
    TCommandHandlePtr dump = start_dump_process(MakeDumpCommand("h", "u", "pw", 1), &ctx_);
    TCommandHandlePtr client = start_client_process(MakeClientCommand("h", "u", "pw", 1, "", "x"), &ctx_);
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_FALSE(dump);
    EXPECT_FALSE(client);
    // Each failed start returns an empty handle and logs its own line at level 2, naming the
    // backup or the restore process.
    EXPECT_TRUE(ctx_.HasLine("2 Failed to create backup process.")) << ctx_.AllText();
    EXPECT_TRUE(ctx_.HasLine("2 Failed to create restore process.")) << ctx_.AllText();
}

TEST_F(ChildProcessTest, ClientReadsItsInputAndItsErrorsCanBeReadMeanwhile)
{
    // The script writes its error first, then copies all of its input into input.txt beside itself
    // and exits 1.
    WriteProgram("mysql",
                 "echo 'ERROR 1064 (42000) at line 1: bad' >&2\n"
                 "cat > \"$(dirname \"$0\")/input.txt\"\n"
                 "exit 1\n");
    TCommandHandlePtr h = start_client_process(MakeClientCommand("h", "u", "", 1, "", "db"), &ctx_);
    ASSERT_TRUE(h);
    std::string errors;
    // The error text can still be empty right after the start, so the loop polls up to 1000 times
    // at 10 ms, about ten seconds, until the line arrives.
    for (int i = 0; i < 1000 && errors.empty(); ++i) {
        errors = read_client_errors(h.get());
        if (errors.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(errors, "ERROR 1064 (42000) at line 1: bad\n");
    // The length passed is 10, the size of "select 1;\n".
    ASSERT_TRUE(write_client_input(h.get(), "select 1;\n", 10));
    // The script's copy only finishes once its input ends. Ending the child without a kill still
    // gives exit code 1 from the script itself and the whole input in the file, so ending must
    // close the input and wait.
    TChildExit exit = end_client_process(std::move(h), false);
    EXPECT_EQ(exit.exitCode, 1);
    EXPECT_FALSE(exit.killed);
    EXPECT_EQ(ReadFileText(dir_.File("input.txt")), "select 1;\n");
}

TEST_F(ChildProcessTest, KillEndsAHangingChildAndWhatItStarted)
{
    // The shell stays alive and starts sleep as a separate process. After the first output,
    // passing true ends the child at once instead of after ten minutes, and the result reports the
    // kill with SIGKILL.
    WriteProgram("mysqldump", "echo started\nsleep 600\n");
    TCommandHandlePtr h = start_dump_process(MakeDumpCommand("h", "u", "", 1), &ctx_);
    ASSERT_TRUE(h);
    char buf[16];
    ASSERT_GT(read_dump_output(h.get(), buf, sizeof buf), 0);
    TChildExit exit = end_dump_process(std::move(h), true);
    EXPECT_TRUE(exit.killed);
    EXPECT_EQ(exit.signal, SIGKILL);
}

TEST_F(ChildProcessTest, CancellingTheJobEndsABlockedRead)
{
    // exec turns the shell into sleep, so the child prints nothing and the read below blocks until
    // another thread terminates the context after 100 ms. The blocked read then returns 0, as at
    // end of output, and ending the child afterwards still reports SIGKILL although false is
    // passed.
    WriteProgram("mysqldump", "exec sleep 600\n");
    TCommandHandlePtr h = start_dump_process(MakeDumpCommand("h", "u", "", 1), &ctx_);
    ASSERT_TRUE(h);
    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ctx_.Terminate();
    });
    char buf[16];
    EXPECT_EQ(read_dump_output(h.get(), buf, sizeof buf), 0);
    canceller.join();
    TChildExit exit = end_dump_process(std::move(h), false);
    EXPECT_EQ(exit.signal, SIGKILL);
}

TEST_F(ChildProcessTest, AChildSilentPastItsStallLimitIsKilledAndTheReadOrWriteFails)
{
    // The dump says a little, then nothing; the client takes nothing.
    WriteProgram("mysqldump", "echo started\nexec sleep 600\n");
    WriteProgram("mysql", "exec sleep 600\n");
    TCommandHandlePtr dump = start_dump_process(MakeDumpCommand("h", "u", "", 1), &ctx_);
    ASSERT_TRUE(dump);
    // Setting the limit on the handle after the start overrides the one taken from the settings;
    // 200 ms keeps the test short.
    dump->stallLimitMs = 200;
    char buf[16];
    ASSERT_GT(read_dump_output(dump.get(), buf, sizeof buf), 0);
    errno = 0;
    // The second read waits through 200 ms of silence, then fails with -1 and ETIMEDOUT. The child
    // has been killed, which end_dump_process then reports.
    EXPECT_EQ(read_dump_output(dump.get(), buf, sizeof buf), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    TChildExit exit = end_dump_process(std::move(dump), false);
    EXPECT_TRUE(exit.killed);
    EXPECT_EQ(exit.signal, SIGKILL);

    TCommandHandlePtr client = start_client_process(MakeClientCommand("h", "u", "", 1, "", "db"), &ctx_);
    ASSERT_TRUE(client);
    client->stallLimitMs = 200;
    std::string block(1 << 20, 'x');  // more than the pipe holds
    errno = 0;
    // A client that never reads lets the pipe fill. The write then stalls, fails after 200 ms with
    // ETIMEDOUT, and the child is killed.
    EXPECT_FALSE(write_client_input(client.get(), block.data(), block.size()));
    EXPECT_EQ(errno, ETIMEDOUT);
    exit = end_client_process(std::move(client), false);
    EXPECT_TRUE(exit.killed);
    EXPECT_EQ(exit.signal, SIGKILL);
}

// A dump child silent from its start: the agent asks its server after a moment. A server
// that cannot be reached or never greets ends the child as a connection that could not be
// made; one that answers leaves the child to the read limit.
TEST_F(ChildProcessTest, ASilentDumpEndsWhenItsServerDoesNotAnswer)
{
    MySqlTestServer server;
    REQUIRE_MARIADB(server);
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    // Bound but not listening: connections are refused.
    int refusing = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // addr is zeroed, so the bind asks for port 0 and the system picks a free loopback port;
    // getsockname reads that port back into addr for the "refuses" case.
    ASSERT_EQ(bind(refusing, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(getsockname(refusing, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    WriteProgram("mysqldump", "exec sleep 600\n");
    struct Case {
        const char* what;
        std::string host, user, password;
        int port;
        bool answers;
    };
    // Only whether the server greets at all decides the outcome. A silent listener and a refused
    // port both end the child as a failed connection with a read result of 0. A real server, even
    // one that turns the login down, counts as an answer, and the child is left to the read limit.
    for (const Case& c : {Case{"never greets", "127.0.0.1", "root", "", silent.Port(), false},
                          Case{"refuses", "127.0.0.1", "root", "", ntohs(addr.sin_port), false},
                          Case{"answers", server.host, server.user, server.password, server.port, true},
                          Case{"answers with a refused login", server.host, "vt_nobody", "x", server.port, true}}) {
        SCOPED_TRACE(c.what);
        MYSQL_TIMEOUTS saved = DefaultMySqlTimeouts();
        // The first value is the connect limit and the second the dump's read limit, in seconds; 2
        // reappears in the expected "for 2 seconds" text. The settings are restored right after
        // the start because the handle has already taken them.
        SetDefaultMySqlTimeouts({1, 2, 600});
        TCommandHandlePtr h = start_dump_process(MakeDumpCommand(c.host, c.user, c.password, c.port), &ctx_);
        SetDefaultMySqlTimeouts(saved);
        ASSERT_TRUE(h);
        char buf[16];
        errno = 0;
        // errno is cleared first, so the later ETIMEDOUT check can only see what this read set.
        ssize_t n = read_dump_output(h.get(), buf, sizeof buf);
        TChildExit exit = end_dump_process(std::move(h), false);
        EXPECT_TRUE(exit.killed);
        if (c.answers) {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(errno, ETIMEDOUT);
            EXPECT_NE(exit.errorText.find("No answer from the server for 2 seconds"), std::string::npos) << exit.errorText;
        } else {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(exit.errorText.rfind("Failed to connect to the MySQL server: MySQL error: ", 0), 0u)
                << exit.errorText;
        }
    }
    close(refusing);
}

TEST_F(ChildProcessTest, ChildrenGetTheConnectionTimeLimitsOfTheSettings)
{
    MYSQL_TIMEOUTS saved = DefaultMySqlTimeouts();
    // The checks below show which value goes where: the third, in seconds, becomes the client's
    // stall limit (9 → 9000 ms) and the second the dump's (8 → 8000 ms).
    SetDefaultMySqlTimeouts({7, 8, 9});
    // Both scripts print the option file they were given, so the dump's output shows exactly what
    // the agent wrote into it.
    WriteProgram("mysql", "cat \"${1#--defaults-extra-file=}\"\n");
    WriteProgram("mysqldump", "cat \"${1#--defaults-extra-file=}\"\n");
    TCommandHandlePtr client = start_client_process(MakeClientCommand("h", "u", "", 1, "", "db"), &ctx_);
    TCommandHandlePtr dump = start_dump_process(MakeDumpCommand("h", "u", "pw", 1), &ctx_);
    SetDefaultMySqlTimeouts(saved);
    ASSERT_TRUE(client && dump);
    EXPECT_EQ(client->stallLimitMs, 9000);
    EXPECT_EQ(dump->stallLimitMs, 8000);
    // mysqldump takes no connect time-out: its silence is limited by the runner instead.
    EXPECT_EQ(ReadAll(dump.get()), "[client]\npassword=\"pw\"\n");
    // Both children are ended, though only the dump was read, so neither outlives the test.
    end_client_process(std::move(client), false);
    end_dump_process(std::move(dump), false);
}

TEST_F(ChildProcessTest, EndingAChildThatHasExitedReturnsAtOnce)
{
    // The script exits at once: the read sees end of output, and ending needs no kill, with Ok()
    // true for exit code 0.
    WriteProgram("mysqldump", "exit 0\n");
    TCommandHandlePtr h = start_dump_process(MakeDumpCommand("h", "u", "", 1), &ctx_);
    ASSERT_TRUE(h);
    char buf[16];
    EXPECT_EQ(read_dump_output(h.get(), buf, sizeof buf), 0);
    TChildExit exit = end_dump_process(std::move(h), false);
    EXPECT_TRUE(exit.Ok());
    EXPECT_FALSE(exit.killed);
}

// The real programs against the test server.
class RealClientProgramsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMySqlProgramDir(noPrograms_.Path());  // nothing there: the programs come from PATH
    }
    void TearDown() override { SetMySqlProgramDir(""); }
    TempDir noPrograms_;
    TRecordingContext ctx_;
};

TEST_F(RealClientProgramsTest, PasswordNeverOnTheCommandLineAndOddPasswordsWork)
{
    MySqlTestServer server;
    REQUIRE_MARIADB(server);
    MySqlCleanup cleanup(server);
    cleanup.Database("vt_child");
    cleanup.User("vt_odd");
    // The password holds a double quote, a backslash, "#", a space and a single quote, all special
    // in option files or shells. The SQL below writes the same password with the quote doubled and
    // the backslash escaped for the SQL string literal.
    const std::string odd = "a\"b\\c#d e'f";
    // 3000 rows of 1000 characters each make about 3 MB of data, enough that the dump cannot fit
    // in the pipe at once.
    ASSERT_EQ(RunMySql(server,
                       "DROP DATABASE IF EXISTS vt_child; CREATE DATABASE vt_child;"
                       "USE vt_child; CREATE TABLE t (id INT PRIMARY KEY, v TEXT);"
                       "INSERT INTO t SELECT seq, REPEAT('x', 1000) FROM seq_1_to_3000;"
                       "CREATE OR REPLACE USER 'vt_odd'@'127.0.0.1' IDENTIFIED BY 'a\"b\\\\c#d e''f';"
                       "GRANT ALL ON *.* TO 'vt_odd'@'127.0.0.1';")
                  .exitCode,
              0);

    // A dump far larger than a pipe: the child stays alive, blocked, while we look at it.
    TMySqlCommand dump = MakeDumpCommand(server.host, "vt_odd", odd, server.port);
    dump.AppendNames({"vt_child"}, " vt_child");
    TCommandHandlePtr h = start_dump_process(dump, &ctx_);
    ASSERT_TRUE(h) << ctx_.AllText();
    char buf[1024];
    // Reading just 1 KiB leaves the child blocked on a full pipe, so its /proc entries can be
    // inspected while it lives.
    ASSERT_GT(read_dump_output(h.get(), buf, sizeof buf), 0);
    // The command line in /proc has its arguments separated by NUL bytes. Neither the whole
    // password nor its "#d e" part may appear anywhere in it.
    std::string cmdline = ReadFileText("/proc/" + std::to_string(h->pid) + "/cmdline");
    EXPECT_NE(cmdline.find("--defaults-extra-file=/dev/fd/3"), std::string::npos);
    EXPECT_EQ(cmdline.find(odd), std::string::npos);
    EXPECT_EQ(cmdline.find("#d e"), std::string::npos);
    // Descriptor 3 in the child is the option file. Its mode must be 0600 and its link must start
    // with "/memfd:", a memory file and not one on disk.
    std::string optionFd = "/proc/" + std::to_string(h->pid) + "/fd/3";
    struct stat st;
    ASSERT_EQ(stat(optionFd.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    char link[256] = {};
    ASSERT_GT(readlink(optionFd.c_str(), link, sizeof link - 1), 0);
    EXPECT_EQ(std::string(link).rfind("/memfd:", 0), 0u) << link;
    std::string rest;
    for (;;) {
        char chunk[65536];
        ssize_t n = read_dump_output(h.get(), chunk, sizeof chunk);
        if (n <= 0)
            break;
        rest.append(chunk, static_cast<size_t>(n));
    }
    TChildExit exit = end_dump_process(std::move(h), false);
    EXPECT_TRUE(exit.Ok()) << exit.errorText;
    EXPECT_NE(rest.find("INSERT INTO `t`"), std::string::npos);

    // The client: a good script runs, a bad one exits with the server's error text.
    TCommandHandlePtr c = start_client_process(
        MakeClientCommand(server.host, "vt_odd", odd, server.port, " --default-character-set=\"utf8\"", "vt_child"),
        &ctx_);
    ASSERT_TRUE(c);
    std::string sql = "CREATE TABLE t2 (x INT); INSERT INTO t2 VALUES (42);\n";
    ASSERT_TRUE(write_client_input(c.get(), sql.data(), sql.size()));
    // Ending closes the client's input, so the script runs and the client exits 0. The query
    // afterwards proves the table was made with the odd login.
    EXPECT_TRUE(end_client_process(std::move(c), false).Ok());
    EXPECT_EQ(RunMySql(server, "SELECT x FROM vt_child.t2").output, "42\n");

    // A server that never answers: the client gives up after its connect time-out.
    {
        SilentServer silent;
        ASSERT_NE(silent.Port(), 0);
        MYSQL_TIMEOUTS saved = DefaultMySqlTimeouts();
        // Only the connect limit is short here. The client is expected to give up by itself with
        // ERROR 2013 and not be killed, because the 600 s stall limit is never reached.
        SetDefaultMySqlTimeouts({1, 600, 600});
        c = start_client_process(MakeClientCommand(server.host, "vt_odd", odd, silent.Port(), "", "vt_child"), &ctx_);
        SetDefaultMySqlTimeouts(saved);
        ASSERT_TRUE(c);
        TChildExit hung = end_client_process(std::move(c), false);
        EXPECT_FALSE(hung.Ok());
        EXPECT_FALSE(hung.killed);
        EXPECT_NE(hung.errorText.find("ERROR 2013"), std::string::npos) << hung.errorText;
    }

    c = start_client_process(MakeClientCommand(server.host, "vt_odd", odd, server.port, "", "vt_child"), &ctx_);
    ASSERT_TRUE(c);
    // 16 is the length of "SELEC nonsense;\n".
    ASSERT_TRUE(write_client_input(c.get(), "SELEC nonsense;\n", 16));
    TChildExit bad = end_client_process(std::move(c), false);
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.errorText.find("ERROR 1064"), std::string::npos) << bad.errorText;
}

// A dump that its server has greeted and that waits on a table lock, while the server (a
// proxy in front of it) holds every new connection: the agent's own check gets no
// greeting, and the dump is left to finish once the lock goes. Held from the start, the
// dump is ended as a connection that could not be made, within the connect limit.
TEST_F(RealClientProgramsTest, OnlyADumpItsServerNeverGreetedIsEndedForAHeldCheck)
{
    MySqlTestServer server;
    REQUIRE_MARIADB(server);
    MySqlCleanup cleanup(server);
    cleanup.Database("vt_held");
    ASSERT_EQ(RunMySql(server, "DROP DATABASE IF EXISTS vt_held; CREATE DATABASE vt_held;"
                               "CREATE TABLE vt_held.t (x INT); INSERT INTO vt_held.t VALUES (7);")
                  .exitCode,
              0);
    struct Case {
        const char* what;
        int passed;  // connections the proxy passes before it holds the rest
        bool finishes;
    };
    for (const Case& c : {Case{"the dump's own connection passes", 1, true},
                          Case{"every connection is held", 0, false}}) {
        SCOPED_TRACE(c.what);
        MYSQL_CONN_INFO login = TestServerLogin(server);
        // A separate connection write-locks the table, so a dump reading it waits until this
        // handle is reset.
        MySqlHandle holder(ConnectMySql(login));
        ASSERT_TRUE(holder) << login.error;
        ASSERT_EQ(mysql_query(holder.get(), "LOCK TABLES vt_held.t WRITE"), 0) << mysql_error(holder.get());
        HoldingProxy proxy(server.host, server.port);
        ASSERT_NE(proxy.Port(), 0);
        // PassOnly(1) lets the dump's own connection through and holds every later one;
        // PassOnly(0) holds the dump's connection too.
        proxy.PassOnly(c.passed);

        const int connectLimit = 1;
        MYSQL_TIMEOUTS saved = DefaultMySqlTimeouts();
        SetDefaultMySqlTimeouts({connectLimit, 600, 600});
        TMySqlCommand dump = MakeDumpCommand("127.0.0.1", server.user, server.password, proxy.Port());
        dump.AppendSwitches(" --single-transaction");
        dump.AppendNames({"vt_held"}, " vt_held");
        const auto start = std::chrono::steady_clock::now();
        TCommandHandlePtr h = start_dump_process(dump, &ctx_);
        SetDefaultMySqlTimeouts(saved);
        ASSERT_TRUE(h) << ctx_.AllText();
        // The lock goes once a connection has been held past the connect limit.
        std::atomic<bool> reading{true};
        // The unlocker waits until the proxy holds a connection or the reading ends, then waits
        // one second past the connect limit and drops the lock holder. The lock thus only goes
        // after a held connection has outlasted the limit.
        std::thread unlocker([&] {
            while (reading && proxy.Held() < 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::chrono::seconds(connectLimit + 1));
            holder.reset();
        });
        std::string out;
        for (;;) {
            char chunk[65536];
            ssize_t n = read_dump_output(h.get(), chunk, sizeof chunk);
            if (n <= 0)
                break;
            out.append(chunk, static_cast<size_t>(n));
        }
        const auto took = std::chrono::steady_clock::now() - start;
        // The flag is cleared before the join so the unlocker's wait can end even when the proxy
        // never held a connection.
        reading = false;
        unlocker.join();
        TChildExit exit = end_dump_process(std::move(h), false);
        if (c.finishes) {
            // The single held connection is the agent's own check. The dump, already greeted, is
            // not ended for it and finishes with the row once the lock goes.
            EXPECT_EQ(proxy.Held(), 1);  // the agent's check
            EXPECT_TRUE(exit.Ok()) << exit.errorText;
            EXPECT_NE(out.find("(7);"), std::string::npos) << out;
        } else {
            // With its own connection held, the dump never got a greeting and is killed as a
            // connection that could not be made.
            EXPECT_TRUE(exit.killed);
            EXPECT_EQ(exit.errorText.rfind("Failed to connect to the MySQL server: MySQL error: ", 0), 0u)
                << exit.errorText;
            // The moment before the agent asks, the connect limit and a few seconds.
            EXPECT_LT(took, std::chrono::seconds(3 + connectLimit + 5));
        }
    }
}

}  // namespace
