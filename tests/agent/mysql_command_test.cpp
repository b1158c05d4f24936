/*
 * Tests how dump and client commands are built: a human-readable Text() that masks any password as
 * six asterisks, an Arguments() list that never holds the password, and an option-file text that
 * carries it instead. Switch strings are split into arguments the way a shell would split them.
 * Database and table names go after a "--" separator so they are never read as options. The
 * connect time limit is copied from the process-wide defaults when a command is made.
 */
#include <gtest/gtest.h>

#include "dump_options.h"
#include "job_records.h"
#include "mysql_client.h"
#include "mysql_command.h"

namespace {

TEST(MySqlCommand, ShownFormMasksThePasswordAndKeepsTheSpacing)
{
    // An empty password adds no -p switch at all, rather than a masked one.
    TMySqlCommand noPwd = MakeDumpCommand("db1", "root", "", 3306);
    noPwd.AppendSwitches(build_dump_options(0, 8, 200, TDumpScope::Database));
    EXPECT_EQ(noPwd.Text(), "mysqldump -hdb1 -uroot -P3306  --no-create-db --skip-lock-tables --single-transaction");

    TMySqlCommand pwd = MakeDumpCommand("db1", "root", "s3cret pass", 3306);
    pwd.AppendSwitches(build_dump_options(0, 8, 200, TDumpScope::Table));
    pwd.AppendNames({"Shop", "Orders"}, " --databases Shop --tables Orders");
    EXPECT_EQ(pwd.Text(), "mysqldump -hdb1 -uroot -p****** -P3306 --no-create-db --skip-lock-tables"
                          " --databases Shop --tables Orders");
    EXPECT_EQ(pwd.Text().find("s3cret"), std::string::npos);
    for (const std::string& a : pwd.Arguments())
        EXPECT_EQ(a.find("s3cret"), std::string::npos) << a;

    TMySqlCommand client = MakeClientCommand("h", "u", "pw", 3307, " --default-character-set=\"utf8\"", "Shop");
    EXPECT_EQ(client.Text(), "mysql -hh -uu -p****** -P3307 --comments --binary-mode  --default-character-set=\"utf8\" Shop");
    // In the argument list the host, user and port take the long --name=value form and the quotes
    // around utf8 are removed; only the database name follows "--".
    EXPECT_EQ(client.Arguments(), (std::vector<std::string>{"--host=h", "--user=u", "--port=3307",
                                                            "--comments", "--binary-mode", "--default-character-set=utf8", "--", "Shop"}));
    EXPECT_EQ(MakeClientCommand("h", "u", "", 3307, "", "Shop").Text(), "mysql -hh -uu -P3307 --comments --binary-mode  Shop");
}

TEST(MySqlCommand, NamesNeverBecomeOptions)
{
    TMySqlCommand cmd = MakeDumpCommand("", "", "", 0);
    cmd.AppendSwitches(" --quick   --where=\"id > 5\"");
    // Names that look like options, such as "--all-databases", still come after "--"; the switch
    // text's runs of spaces split into no empty arguments.
    cmd.AppendNames({"--all-databases", "-e x"}, " --all-databases -e x");
    EXPECT_EQ(cmd.Arguments(),
              (std::vector<std::string>{"--quick", "--where=id > 5", "--", "--all-databases", "-e x"}));
}

TEST(MySqlCommand, SplitsLikeACommandLine)
{
    struct Case {
        const char* text;
        std::vector<std::string> args;
    } cases[] = {
        {"", {}},
        {"  a  b\tc ", {"a", "b", "c"}},
        {"--x=\"a b\" y", {"--x=a b", "y"}},
        {"\"\"", {""}},
        {"a\\\"b", {"a\"b"}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"c:\\dir\\file", {"c:\\dir\\file"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommandLine(c.text), c.args) << c.text;
}

TEST(MySqlCommand, OptionFileQuotesThePassword)
{
    TMySqlCommand cmd = MakeDumpCommand("h", "u", "a\"b\\c#d e'\n", 1);
    // The password is double-quoted with its quote, backslash and newline escaped; '#', space and
    // the single quote stay as they are.
    EXPECT_EQ(cmd.OptionFileText(), "[client]\npassword=\"a\\\"b\\\\c#d e'\\n\"\n");
    EXPECT_EQ(MakeDumpCommand("h", "u", "", 1).OptionFileText(), "");
}

TEST(MySqlCommand, TheClientsOptionTextCarriesItsConnectTimeLimit)
{
    MYSQL_TIMEOUTS saved = DefaultMySqlTimeouts();
    SetDefaultMySqlTimeouts({12, 600, 600});
    TMySqlCommand client = MakeClientCommand("h", "u", "pw", 1, "", "db");
    TMySqlCommand bare = MakeClientCommand("h", "u", "", 1, "", "db");
    // The client command was made while the limit was 12, so resetting it to 0 afterwards still
    // leaves 12 in its text; only `none` sees 0 and gets no group.
    SetDefaultMySqlTimeouts({0, 600, 600});
    TMySqlCommand none = MakeClientCommand("h", "u", "", 1, "", "db");
    SetDefaultMySqlTimeouts(saved);
    // In the group only mysql reads: mysqldump refuses the option.
    EXPECT_EQ(client.OptionFileText(), "[client]\npassword=\"pw\"\n[mysql]\nconnect-timeout=12\n");
    EXPECT_EQ(bare.OptionFileText(), "[mysql]\nconnect-timeout=12\n");
    EXPECT_EQ(none.OptionFileText(), "");
}

TEST(MySqlCommand, ServerRecordsGiveTheirLoginAndSsl)
{
    TtblServer server;
    server.dbhost = "db";
    server.dbuser = "u";
    server.dbpwd = "pw";
    server.port = 3306;
    server.ca_path = "/ca.pem";
    // With sslconn unset, ca_path adds nothing.
    EXPECT_EQ(build_client_command(server, "", "Shop").Arguments(),
              (std::vector<std::string>{"--host=db", "--user=u", "--port=3306", "--comments", "--binary-mode", "--", "Shop"}));
    server.sslconn = 1;
    EXPECT_EQ(build_client_command(server, "", "Shop").Arguments(),
              (std::vector<std::string>{"--host=db", "--user=u", "--port=3306", "--ssl", "--ssl-ca=/ca.pem",
                                        "--ssl-verify-server-cert", "--comments", "--binary-mode", "--", "Shop"}));
    server.ca_path.clear();
    // With no CA path there is no --ssl-verify-server-cert, and the cipher adds --ssl-cipher.
    server.cipher = "AES128-SHA";
    TMySqlCommand dump = build_dump_command(server);
    EXPECT_EQ(dump.Arguments(), (std::vector<std::string>{"--host=db", "--user=u", "--port=3306", "--ssl",
                                                          "--ssl-cipher=AES128-SHA"}));
    EXPECT_EQ(dump.Text(), "mysqldump -hdb -uu -p****** -P3306");
    // Password() still returns the plain password, even though Text() masks it.
    EXPECT_EQ(dump.Password(), "pw");
}

}  // namespace
