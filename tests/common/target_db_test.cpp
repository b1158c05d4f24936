/*
 * Tests PrepareTargetDatabase against a live MySQL-family server. The fixture opens an admin
 * connection from the server's details and hands out per-process database names, all of which
 * TearDown drops. Each test builds a TTargetRequest, calls PrepareTargetDatabase, and checks the
 * TTargetOutcome flags. It also reads back through ReadDatabaseCharset the character set and
 * collation the database really ended with. Prepare gives every call a fresh handle and name list,
 * while OneConnectionForManyTargets shares them between calls.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "target_db.h"
#include "test_support.h"

namespace {

class TargetDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server's details must be in server_ before info_ is built from them.
        REQUIRE_MARIADB(server_);
        info_.host = server_.host;
        info_.user = server_.user;
        info_.password = server_.password;
        info_.port = server_.port;
        // ConnectMySql gets a copy, and the copy's error field is what the failure message prints;
        // info_ stays as built for later Prepare calls.
        MYSQL_CONN_INFO info = info_;
        admin_.reset(ConnectMySql(info));
        ASSERT_TRUE(admin_) << info.error;
        // Read once here so the letter-case test can skip itself on a server that folds database
        // names.
        caseKept_ = !ServerIgnoresNameCase(admin_.get());
    }
    void TearDown() override
    {
        // Drops every name Name handed out, made or not; "if exists" covers those a failed test
        // never created, and quoting keeps mixed-case names exact.
        for (const std::string& db : made_)
            Exec("drop database if exists " + QuoteMySqlIdentifier(db));
    }
    std::string Name(const std::string& stem)
    {
        // In process 4242, Name("kept") gives "td4242_kept", so parallel runs do not collide. The
        // name is recorded before use so TearDown drops it even if the test fails midway.
        made_.push_back("td" + std::to_string(getpid()) + "_" + stem);
        return made_.back();
    }
    void Exec(const std::string& sql)
    {
        // A fatal assertion here only leaves this helper; the failure is still recorded and the
        // calling test goes on.
        ASSERT_EQ(mysql_query(admin_.get(), sql.c_str()), 0) << sql << ": " << mysql_error(admin_.get());
    }
    TDatabaseCharset CharsetOf(const std::string& db)
    {
        TDatabaseCharset c;
        std::string error;
        // EXPECT rather than ASSERT since the helper returns a value; on failure an empty charset
        // comes back.
        EXPECT_TRUE(ReadDatabaseCharset(admin_.get(), db, c, error)) << error;
        return c;
    }
    TDatabaseCharset ServerDefault()
    {
        // The result set must be stored and freed before the admin connection can run another
        // query.
        Exec("select @@character_set_server, @@collation_server");
        MYSQL_RES* res = mysql_store_result(admin_.get());
        MYSQL_ROW row = mysql_fetch_row(res);
        TDatabaseCharset c{row[0], row[1]};
        mysql_free_result(res);
        return c;
    }
    // One call on a fresh connection, as a restore item makes it.
    bool Prepare(const TTargetRequest& request, TTargetOutcome& out)
    {
        // Empty handle and name list, so each call connects anew and reads the database list
        // itself.
        MySqlHandle conn;
        std::vector<std::string> names;
        return PrepareTargetDatabase(info_, conn, names, request, out);
    }

    MySqlTestServer server_;
    MYSQL_CONN_INFO info_;
    MySqlHandle admin_;
    bool caseKept_ = true;
    std::vector<std::string> made_;
};

// What a target gets: the wanted defaults when made new or made again after a drop, its
// own when kept or made again with none wanted, the server's when none are wanted or the
// server does not know them.
TEST_F(TargetDatabaseTest, DefaultsOfTheTarget)
{
    const TDatabaseCharset utf8mb4{"utf8mb4", "utf8mb4_unicode_ci"};
    const TDatabaseCharset server = ServerDefault();
    const std::string kept = Name("kept");
    // Unquoted because Name's stems here are plain lowercase words.
    Exec("create database " + kept + " character set utf8mb4 collate utf8mb4_bin");
    const std::string replaced = Name("replaced");
    Exec("create database " + replaced + " character set latin1 collate latin1_bin");
    const std::string remade = Name("remade");
    Exec("create database " + remade + " character set utf8mb4 collate utf8mb4_bin");
    // An empty expected collation means only the character set is compared; note says whether
    // charsetNote must be non-empty.
    struct Case {
        const char* name;
        std::string database;
        bool drop;
        TDatabaseCharset wanted;
        TDatabaseCharset expected;
        TTargetCharsetOrigin origin;
        bool created;
        bool note;
    } cases[] = {
        {"new, wanted", Name("wanted"), false, utf8mb4, utf8mb4, TTargetCharsetOrigin::Requested, true, false},
        {"new, none wanted", Name("plain"), false, {}, server, TTargetCharsetOrigin::ServerDefault, true, false},
        {"new, unknown collation", Name("nocoll"), false, {"utf8mb4", "utf8mb4_nosuch_ci"}, {"utf8mb4", ""},
         TTargetCharsetOrigin::Requested, true, true},
        // A collation names its character set.
        {"new, a collation alone", Name("est"), false, {"", "latin7_estonian_cs"}, {"latin7", "latin7_estonian_cs"},
         TTargetCharsetOrigin::Requested, true, false},
        {"new, an unknown collation alone", Name("nocoll2"), false, {"", "latin7_nosuch_cs"}, server,
         TTargetCharsetOrigin::ServerDefault, true, true},
        {"new, a forged collation alone", Name("forged2"), false, {"", "x; drop database mysql"}, server,
         TTargetCharsetOrigin::ServerDefault, true, true},
        {"new, unknown set", Name("noset"), false, {"klingon", ""}, server, TTargetCharsetOrigin::ServerDefault, true,
         true},
        {"new, not a name", Name("forged"), false, {"latin1; drop database mysql", ""}, server,
         TTargetCharsetOrigin::ServerDefault, true, true},
        {"kept", kept, false, utf8mb4, {"utf8mb4", "utf8mb4_bin"}, TTargetCharsetOrigin::Existing, false, false},
        {"dropped and made again with the wanted", replaced, true, utf8mb4, utf8mb4, TTargetCharsetOrigin::Requested,
         true, false},
        {"dropped and made again with a collation alone", replaced, true, {"", "utf8mb4_unicode_ci"}, utf8mb4,
         TTargetCharsetOrigin::Requested, true, false},
        {"dropped and made again, none wanted", remade, true, {}, {"utf8mb4", "utf8mb4_bin"},
         TTargetCharsetOrigin::KeptFromTarget, true, false},
    };
    // Order matters: the second "replaced" case starts from the utf8mb4_unicode_ci database the
    // first one made.
    for (const Case& c : cases) {
        TTargetRequest request;
        request.database = c.database;
        request.dropFirst = c.drop;
        request.wanted = c.wanted;
        TTargetOutcome out;
        ASSERT_TRUE(Prepare(request, out)) << c.name << ": " << out.error;
        EXPECT_EQ(out.created, c.created) << c.name;
        // dropped must follow dropFirst exactly, so new databases must report no drop.
        EXPECT_EQ(out.dropped, c.drop) << c.name;
        EXPECT_EQ(out.origin, c.origin) << c.name;
        EXPECT_EQ(!out.charsetNote.empty(), c.note) << c.name << ": " << out.charsetNote;
        const TDatabaseCharset got = CharsetOf(c.database);
        EXPECT_EQ(got.charset, c.expected.charset) << c.name;
        // For an unknown collation the server picks one, so only the set is checked.
        if (!c.expected.collation.empty())
            EXPECT_EQ(got.collation, c.expected.collation) << c.name;
        // The reported charset must be what the server holds, compared in Text() form.
        EXPECT_EQ(out.charset.Text(), got.Text()) << c.name;
    }
}

// "MixedCase" is its own database beside "mixedcase" on a server that keeps case apart:
// made, not taken for the other; dropped alone.
TEST_F(TargetDatabaseTest, NamesFollowTheServersLetterCaseRule)
{
    // Where case is folded, "MixedCase" and "mixedcase" would be one database and the test means
    // nothing.
    if (!caseKept_)
        GTEST_SKIP() << "the test server ignores letter case";
    const std::string lower = Name("mixedcase");
    const std::string upper = Name("MixedCase");
    Exec("create database " + QuoteMySqlIdentifier(lower));
    // The table is what must survive when the other-cased database is dropped.
    Exec("create table " + QuoteMySqlIdentifier(lower) + ".t (a int)");

    TTargetRequest request;
    request.database = upper;
    TTargetOutcome out;
    ASSERT_TRUE(Prepare(request, out)) << out.error;
    EXPECT_FALSE(out.ignoresCase);
    EXPECT_FALSE(out.existed);
    EXPECT_TRUE(out.created);
    EXPECT_EQ(out.name, upper);

    // Same request again: this time "MixedCase" exists, is dropped and remade, while "mixedcase"
    // must be untouched.
    request.dropFirst = true;
    ASSERT_TRUE(Prepare(request, out)) << out.error;
    EXPECT_TRUE(out.existed);
    EXPECT_TRUE(out.dropped);
    TDatabaseCharset c;
    std::string error;
    EXPECT_TRUE(ReadDatabaseCharset(admin_.get(), lower, c, error)) << "the other one is still there";
    // Fails through Exec if the table went with the wrong drop; the result is freed so TearDown
    // can query.
    Exec("select 1 from " + QuoteMySqlIdentifier(lower) + ".t");
    mysql_free_result(mysql_store_result(admin_.get()));
}

// The connection is made once: a later call uses it and the list read then, and still
// sees what an earlier call made.
TEST_F(TargetDatabaseTest, OneConnectionForManyTargets)
{
    // Handle and name list live across both calls, as a connection reused for several targets.
    MySqlHandle conn;
    std::vector<std::string> names;
    std::vector<std::string> steps;
    // Records each step as its number plus "-" when begun and "+" when done.
    auto progress = [&](TTargetStep step, bool done) {
        steps.push_back(std::to_string(static_cast<int>(step)) + (done ? "+" : "-"));
    };
    const std::string db = Name("twice");
    TTargetRequest request;
    request.database = db;
    TTargetOutcome out;
    ASSERT_TRUE(PrepareTargetDatabase(info_, conn, names, request, out, progress)) << out.error;
    EXPECT_TRUE(out.created);
    ASSERT_TRUE(PrepareTargetDatabase(info_, conn, names, request, out, progress)) << out.error;
    // The second call sees the database the first made, through the shared list, and keeps it.
    EXPECT_FALSE(out.created);
    EXPECT_EQ(out.origin, TTargetCharsetOrigin::Existing);
    // Exactly four entries over both calls; a step the second call repeated would add more.
    EXPECT_EQ(steps, (std::vector<std::string>{"1-", "1+", "2-", "2+"}));

    // A wrong password with a fresh handle and cleared list forces a new connection attempt that
    // must fail.
    MYSQL_CONN_INFO bad = info_;
    bad.password += "-wrong";
    MySqlHandle none;
    names.clear();
    EXPECT_FALSE(PrepareTargetDatabase(bad, none, names, request, out));
    EXPECT_EQ(out.failed, TTargetStep::Connect);
    EXPECT_NE(out.error.find("MySQL error: "), std::string::npos) << out.error;
    // A failed connect leaves the caller's handle empty.
    EXPECT_FALSE(none);
}

}  // namespace
