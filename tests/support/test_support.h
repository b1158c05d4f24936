#pragma once
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <mysql.h>

#include "mysql_client.h"

// A temporary folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }  // no trailing "/"
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Gives each test its own data folder: $ALLUSERSPROFILE points into a temporary folder,
// so no test touches the real one.
class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string DataDir() const;  // the system's data folder, trailing "/"
    TempDir root_;

private:
    std::string oldProfile_;
    bool hadProfile_ = false;
};

// The private MariaDB server that scripts/test starts.
struct MySqlTestServer {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
    std::string socket;
};

// False when the server is not there; see REQUIRE_MARIADB.
bool GetMySqlTestServer(MySqlTestServer& server);
// Its login for a connection of the client library (ConnectMySql), with the default limits.
MYSQL_CONN_INFO TestServerLogin(const MySqlTestServer& server);
bool RunningUnderCi();

// Fails (under CI=true) or skips the test when no test server is there.
#define REQUIRE_MARIADB(server)                                                              \
    do {                                                                                     \
        if (!GetMySqlTestServer(server)) {                                                   \
            if (RunningUnderCi())                                                            \
                FAIL() << "the test MariaDB server is missing (run the tests with scripts/test)"; \
            else                                                                             \
                GTEST_SKIP() << "no test MariaDB server (run the tests with scripts/test)";  \
        }                                                                                    \
    } while (0)

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

// Runs a program with an argument vector (no shell), feeding it `input`.
CommandResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "");

// Runs SQL through the real mysql program against the test server (password from an
// option file, never the command line). Output in batch form, no column names.
CommandResult RunMySql(const MySqlTestServer& server, const std::string& sql,
                       const std::string& database = "");

// A self-signed CA certificate (PEM) at `path` that signed nothing the test server has: a
// connection verified against it must fail. Its key lands beside it.
CommandResult MakeUnrelatedCa(const std::string& path);

// Databases and users a test makes on the test server, dropped when this object goes,
// however the test ends (a failed ASSERT returns early; destructors still run). Make it
// after REQUIRE_MARIADB, or as a fixture member over the fixture's server.
class MySqlCleanup {
public:
    explicit MySqlCleanup(const MySqlTestServer& server) : server_(server) {}
    ~MySqlCleanup();
    MySqlCleanup(const MySqlCleanup&) = delete;
    MySqlCleanup& operator=(const MySqlCleanup&) = delete;
    // Returns the name, so that it can be registered where it is made.
    std::string Database(const std::string& name);
    void User(const std::string& user, const std::string& host = "127.0.0.1");

private:
    const MySqlTestServer& server_;
    std::vector<std::string> databases_;
    std::vector<std::pair<std::string, std::string>> users_;
};

// The first value of the first row of a query on a client-library connection, or
// "error: ..." when the call failed.
std::string QueryValue(MYSQL* conn, const std::string& sql);

// The threads of this process as listed in /proc/self/task.
size_t ThreadsOfProcess();
// The same once threads just joined are gone: the kernel lists a thread for a moment after
// its join has returned, so this waits (up to 5 s) while more than `expected` are listed.
size_t ThreadsOfProcessAfterJoins(size_t expected);

std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
