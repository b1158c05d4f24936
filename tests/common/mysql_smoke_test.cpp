/*
 * Checks that the mysql command-line program reaches the test server and prints the bare result 42
 * for select 40+2.
 */
#include <gtest/gtest.h>

#include "test_support.h"

TEST(MariaDbTestServer, TheRealMysqlProgramReachesIt)
{
    MySqlTestServer server;
    REQUIRE_MARIADB(server);
    CommandResult r = RunMySql(server, "select 40+2;");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "42\n");
}
