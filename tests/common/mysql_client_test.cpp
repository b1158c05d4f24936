/*
 * Tests of the MySQL client wrapper against a MariaDB test server, plus a local server that never
 * answers. MySqlWrapperTest is guarded by REQUIRE_MARIADB, opens one connection in SetUp and drops
 * every database named through Name in TearDown, so tests create databases only through Name. The
 * cases cover failed logins and their messages, long credentials, listing, creating and dropping
 * databases with awkward names, TLS verification, read and connect time limits, and
 * AbortMySqlConnections ending calls made on other threads.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mysql_client.h"
#include "silent_server.h"
#include "test_support.h"

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}


class MySqlWrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_MARIADB(server_);
        MYSQL_CONN_INFO info = TestServerLogin(server_);
        conn_.reset(ConnectMySql(info));
        ASSERT_TRUE(conn_) << info.error;
    }
    void TearDown() override
    {
        // Drop errors are ignored; dropping a missing database succeeds anyway, and the conn_
        // check covers a SetUp that never connected.
        std::string error;
        for (const std::string& db : made_)
            if (conn_)
                DropDatabaseIfExists(conn_.get(), db, error);
    }
    // A database name of this test process, dropped at the end.
    std::string Name(const std::string& stem)
    {
        // The process id keeps names apart when several test processes share one server, e.g.
        // vt_list_12345.
        std::string n = stem + "_" + std::to_string(getpid());
        made_.push_back(n);
        return n;
    }
    std::vector<std::string> Databases()
    {
        std::vector<std::string> list;
        std::string error;
        EXPECT_TRUE(ListDatabases(conn_.get(), list, error)) << error;
        return list;
    }

    MySqlTestServer server_;
    MySqlHandle conn_;
    std::vector<std::string> made_;
};

}  // namespace

TEST_F(MySqlWrapperTest, FailedConnectionsCarryTheClientMessage)
{
    struct Case {
        const char* what;
        MYSQL_CONN_INFO info;
        const char* message;
    };
    MYSQL_CONN_INFO wrongPassword = TestServerLogin(server_);
    wrongPassword.password += "x";
    MYSQL_CONN_INFO noServer = TestServerLogin(server_);
    // Port 1 is expected to have no server, so the attempt fails at connecting rather than at
    // login.
    noServer.port = 1;
    for (Case c : {Case{"wrong password", wrongPassword, "Access denied for user"},
                   Case{"no server", noServer, "Can't connect"}}) {
        EXPECT_EQ(ConnectMySql(c.info), nullptr) << c.what;
        // Each message must start with the prefix, contain the client library's text and end with
        // a newline.
        EXPECT_EQ(c.info.error.rfind("MySQL error: ", 0), 0u) << c.what << ": " << c.info.error;
        EXPECT_NE(c.info.error.find(c.message), std::string::npos) << c.info.error;
        EXPECT_EQ(c.info.error.back(), '\n') << c.what;
    }
}

TEST_F(MySqlWrapperTest, LongUserAndPasswordAreNotCut)
{
    // Both longer than the 49 characters the old fixed record held.
    std::string user = "u" + std::to_string(getpid()) + std::string(60, 'l');
    // Exactly 64 characters: the process id keeps the user unique and the padding fills the rest.
    user.resize(64);
    std::string password(70, 'p');
    password += "!end";
    MySqlCleanup cleanup(server_);
    cleanup.User(user);
    std::string sql = "CREATE USER '" + user + "'@'127.0.0.1' IDENTIFIED BY '" + password + "';";
    ASSERT_EQ(RunMySql(server_, sql).exitCode, 0);
    MYSQL_CONN_INFO info = TestServerLogin(server_);
    info.user = user;
    info.password = password;
    MySqlHandle conn(ConnectMySql(info));
    EXPECT_TRUE(conn) << info.error;
}

TEST_F(MySqlWrapperTest, ListsDatabasesAndTablesAndKeepsTheDatabaseSelected)
{
    std::string db = Name("vt_list");
    ASSERT_EQ(RunMySql(server_, "CREATE DATABASE " + db + "; CREATE TABLE " + db + ".alpha (i int);" +
                                    "CREATE TABLE " + db + ".beta (i int);").exitCode, 0);
    std::vector<std::string> dbs = Databases();
    EXPECT_TRUE(Contains(dbs, "mysql"));
    EXPECT_TRUE(Contains(dbs, db));

    // The list is appended to, not replaced: the pre-filled entry stays first and the tables
    // follow it.
    std::vector<std::string> tables = {"kept"};
    std::string error;
    ASSERT_TRUE(ListTables(conn_.get(), db, tables, error)) << error;
    EXPECT_EQ(tables, (std::vector<std::string>{"kept", "alpha", "beta"}));
    // Listing tables leaves the connection switched to that database.
    EXPECT_EQ(QueryValue(conn_.get(), "select database()"), db);

    std::string missing = "vt_missing_" + std::to_string(getpid());
    EXPECT_FALSE(ListTables(conn_.get(), missing, tables, error));
    // A missing database fails with the server's text inside the wrapper's prefix, ending in a
    // newline.
    EXPECT_EQ(error, "MySQL: Cannot connect to db " + missing + ": Unknown database '" + missing + "'\n");
}

TEST_F(MySqlWrapperTest, CreateKeepsAnExistingDatabaseAndDropOfAMissingOneSucceeds)
{
    std::string db = Name("vt_keep");
    std::string error;
    ASSERT_TRUE(CreateDatabaseIfMissing(conn_.get(), db, error)) << error;
    // A statement without a result set gives an empty string.
    ASSERT_EQ(QueryValue(conn_.get(), "create table " + db + ".t1 (i int)"), "");
    // A second create leaves the database and its table intact.
    ASSERT_TRUE(CreateDatabaseIfMissing(conn_.get(), db, error)) << error;
    std::vector<std::string> tables;
    ASSERT_TRUE(ListTables(conn_.get(), db, tables, error)) << error;
    EXPECT_EQ(tables, std::vector<std::string>{"t1"});

    // A name that differs only in case is another database on this server.
    std::string upper = Name("VT_KEEP");
    EXPECT_TRUE(CreateDatabaseIfMissing(conn_.get(), upper, error)) << error;
    EXPECT_TRUE(Contains(Databases(), upper));

    ASSERT_TRUE(DropDatabaseIfExists(conn_.get(), db, error)) << error;
    EXPECT_FALSE(Contains(Databases(), db));
    // Dropping a database that no longer exists still succeeds.
    EXPECT_TRUE(DropDatabaseIfExists(conn_.get(), db, error)) << error;
}

TEST_F(MySqlWrapperTest, NamesThatNeedQuotingAreCreatedAndDroppedAsTheyStand)
{
    std::string victim = Name("vt_victim");
    std::string error;
    ASSERT_TRUE(CreateDatabaseIfMissing(conn_.get(), victim, error)) << error;
    // Names with a hyphen, a backtick, a space and embedded SQL; each must be handled as a single
    // identifier, which the surviving victim database shows for the last.
    for (const std::string& stem : {std::string("my-db"), std::string("we`ird"), std::string("two words"),
                                    "x`; drop database " + victim + "; -- "}) {
        std::string db = Name(stem);
        ASSERT_TRUE(CreateDatabaseIfMissing(conn_.get(), db, error)) << db << ": " << error;
        EXPECT_TRUE(Contains(Databases(), db)) << db;
        std::vector<std::string> tables;
        EXPECT_TRUE(ListTables(conn_.get(), db, tables, error)) << error;
        ASSERT_TRUE(DropDatabaseIfExists(conn_.get(), db, error)) << db << ": " << error;
        EXPECT_FALSE(Contains(Databases(), db)) << db;
    }
    EXPECT_TRUE(Contains(Databases(), victim));
}

TEST_F(MySqlWrapperTest, SslConnectionsAreEncryptedAndVerifiedAgainstTheGivenCa)
{
    const char* ca = std::getenv("VANDREL_TEST_MYSQL_SSL_CA");
    if (!ca) {
        if (RunningUnderCi())
            FAIL() << "the test server has no TLS certificate";
        GTEST_SKIP() << "the test server has no TLS certificate";
    }
    TempDir dir;
    // A CA that did not sign the server's certificate.
    CommandResult made = MakeUnrelatedCa(dir.File("other.pem"));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    WriteFileText(dir.File("key.pem"), "not a key");
    // Mode 0 makes the key file unreadable, so loading it must fail.
    chmod(dir.File("key.pem").c_str(), 0);

    struct Case {
        const char* what;
        std::string caFile;
        std::string keyFile;
        std::string host;  // "" for the test server's
        bool connects;
    };
    // 127.1 reaches the server too, but is not the name its certificate was made for.
    for (const Case& c : {Case{"given CA", ca, "", "", true}, Case{"no CA", "", "", "", true},
                          Case{"other CA", dir.File("other.pem"), "", "", false},
                          Case{"name not in the certificate", ca, "", "127.1", false},
                          Case{"name not in the certificate, no CA", "", "", "127.1", true},
                          Case{"unreadable key", "", dir.File("key.pem"), "", false}}) {
        MYSQL_CONN_INFO info = TestServerLogin(server_);
        if (!c.host.empty())
            info.host = c.host;
        info.use_ssl = true;
        info.ssl_ca = c.caFile;
        info.ssl_key = c.keyFile;
        // The same unreadable file serves as key and certificate; an empty string means none is
        // given.
        info.ssl_cert = c.keyFile;
        MySqlHandle conn(ConnectMySql(info));
        // The cases show the certificate and host name are checked only when a CA is given;
        // without one, 127.1 still connects.
        EXPECT_EQ(conn != nullptr, c.connects) << c.what << ": " << info.error;
        if (conn)
            EXPECT_NE(QueryValue(conn.get(), "select variable_value from information_schema.session_status where variable_name='Ssl_cipher'"), "") << c.what;
        else
            EXPECT_EQ(info.error.rfind("MySQL error: ", 0), 0u) << c.what;
    }
}

TEST(MySqlTimeouts, ASilentServerFailsTheConnectionWithinItsTimeLimit)
{
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    // The defaults every new connection starts with.
    MYSQL_CONN_INFO defaults;
    EXPECT_EQ(defaults.timeouts.connect, 30);
    EXPECT_EQ(defaults.timeouts.read, 600);
    EXPECT_EQ(defaults.timeouts.write, 600);

    MYSQL_CONN_INFO info;
    info.host = "127.0.0.1";
    info.user = "root";
    info.port = silent.Port();
    // A limit of 1 must make the attempt against the silent server fail instead of hanging.
    info.timeouts.connect = 1;
    MySqlHandle conn(ConnectMySql(info));
    EXPECT_FALSE(conn);
    EXPECT_EQ(info.error.rfind("MySQL error: ", 0), 0u) << info.error;
}

TEST_F(MySqlWrapperTest, AServerSilentDuringACallFailsItWithinTheReadTimeLimit)
{
    MYSQL_CONN_INFO info = TestServerLogin(server_);
    info.timeouts.read = 1;
    MySqlHandle conn(ConnectMySql(info));
    ASSERT_TRUE(conn) << info.error;
    // sleep(60) outlasts the read limit of 1, so the result is an error text starting with "error:
    // " rather than a value.
    EXPECT_EQ(QueryValue(conn.get(), "select sleep(60)").rfind("error: ", 0), 0u);
}

TEST_F(MySqlWrapperTest, AbortingEndsACallBlockedOnTheServer)
{
    MYSQL_CONN_INFO info = TestServerLogin(server_);
    MySqlHandle blocked(ConnectMySql(info));
    ASSERT_TRUE(blocked) << info.error;
    std::string marker = "vt_abort_" + std::to_string(getpid());
    std::string result;
    // The marker in the column alias lets the processlist query find exactly this statement.
    std::thread call([&] { result = QueryValue(blocked.get(), "select sleep(600) as " + marker); });
    // Wait until the server runs it, then cut every connection of the process.
    bool running = false;
    // Polls every 10 ms for up to 6000 tries, about a minute, before giving up.
    for (int i = 0; i < 6000 && !running; ++i) {
        running = QueryValue(conn_.get(), "select count(*) from information_schema.processlist where info like '%" +
                                              marker + "%' and info not like '%processlist%'") == "1";
        if (!running)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(running);
    AbortMySqlConnections();
    call.join();
    EXPECT_EQ(result.rfind("error: ", 0), 0u) << result;
    // Other connections were cut too; a new one works.
    MySqlHandle fresh(ConnectMySql(info));
    ASSERT_TRUE(fresh) << info.error;
    EXPECT_EQ(QueryValue(fresh.get(), "select 1"), "1");
    // The abort also cut conn_, so the fresh connection replaces it for TearDown's drops.
    conn_ = std::move(fresh);
}

TEST(MySqlTimeouts, AbortingEndsAConnectionAttemptToASilentServer)
{
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    MYSQL_CONN_INFO info;
    info.host = "127.0.0.1";
    info.user = "root";
    info.port = silent.Port();
    info.timeouts.connect = 3600;  // only the abort can end it
    std::atomic<bool> done{false};
    MYSQL* conn = nullptr;
    std::thread attempt([&] {
        conn = ConnectMySql(info);
        done = true;
    });
    // The attempt may not have begun yet: ring until it has ended.
    for (int i = 0; i < 12000 && !done; ++i) {
        // Up to 12000 rounds of 10 ms, about two minutes, before the loop gives up.
        AbortMySqlConnections();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    attempt.join();
    EXPECT_EQ(conn, nullptr);
    CloseMySql(conn);
    EXPECT_EQ(info.error, "MySQL error: the connection attempt was canceled\n");
}
