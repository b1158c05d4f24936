/*
 * Checks the catalogue database layer. TranslateJetSql rewrites Jet-dialect SQL into SQLite form,
 * SqlQuote turns text into a quoted literal, and TCatalogDb opens a file, runs statements with or
 * without bound values, and returns result cursors. Each database test opens a fresh file inside a
 * TempDir, passing true as the second Open argument so that a file that does not yet exist can be
 * opened. Results are walked with Eof, Next and FieldByName. Failures are read back through
 * LastError, which a later successful Execute leaves empty.
 */
#include <gtest/gtest.h>

#include "catalog_db.h"
#include "test_support.h"

// Each case pairs a Jet statement with the exact SQLite text expected. Counter becomes an
// autoincrement integer key, text(n) and memo become case-insensitive TEXT, and datetime becomes
// plain TEXT. A #...# literal becomes a quoted string, and top n moves to a trailing LIMIT n.
// Quoted literals, including one with a doubled quote, are copied untouched.
TEST(TranslateJetSql, TurnsJetIntoSqliteOutsideLiteralsOnly)
{
    struct Case {
        const char* jet;
        const char* sqlite;
    } cases[] = {
        {"create table t (id counter, a text(50), b Text(200), c memo, d datetime, e integer)",
         "create table t (id INTEGER PRIMARY KEY AUTOINCREMENT, a TEXT COLLATE NOCASE, b TEXT COLLATE "
         "NOCASE, c TEXT COLLATE NOCASE, d TEXT, e integer)"},
        {"alter table tbljob add column [filters] memo",
         "alter table tbljob add column [filters] TEXT COLLATE NOCASE"},
        {"select * from tblbackups where creationtime<#2024-03-05 14:07:09#",
         "select * from tblbackups where creationtime<'2024-03-05 14:07:09'"},
        {"select top 10 * from tbljobreport order by id", "select * from tbljobreport order by id LIMIT 10"},
        // Type words and date signs inside a text value stay as they are.
        {"insert into t (a) values ('memo counter #2024-01-01# text(5)')",
         "insert into t (a) values ('memo counter #2024-01-01# text(5)')"},
        {"update t set a='it''s #1#' where b=#2020-1-2#", "update t set a='it''s #1#' where b='2020-1-2'"},
        // Outside DDL a column that happens to be called memo is left alone.
        {"select memo from t", "select memo from t"},
    };
    // The Jet input is streamed into the failure message, so a mismatch names the case that broke.
    for (const Case& c : cases)
        EXPECT_EQ(TranslateJetSql(c.jet), c.sqlite) << c.jet;
}

// An embedded quote is doubled, and the empty string still yields a pair of quotes, so each result
// is one complete literal.
TEST(SqlQuote, DoublesQuotes)
{
    EXPECT_EQ(SqlQuote("O'Brien"), "'O''Brien'");
    EXPECT_EQ(SqlQuote(""), "''");
}

TEST(CatalogDb, QueriesExecutesAndReportsErrors)
{
    TempDir dir;
    TCatalogDb db;
    // Without the second argument, Open does not start a new file, so a missing path fails and
    // leaves an error text.
    ASSERT_FALSE(db.Open(dir.File("missing.dat")));
    EXPECT_FALSE(db.LastError().empty());
    ASSERT_TRUE(db.Open(dir.File("c.dat"), true));
    // Execute accepts Jet type words directly; counter makes id an autoincrement key, so the first
    // row's LastInsertId is 1.
    ASSERT_TRUE(db.Execute("create table t (id counter, name text(50), n integer, at datetime)"));
    ASSERT_TRUE(db.Execute("insert into t (name, at) values ('Abc', #2024-03-05 14:07:09#)"));
    EXPECT_EQ(db.LastInsertId(), 1);

    auto q = db.Query("select * from t where name='ABC'");  // text compares without case
    ASSERT_TRUE(q);
    ASSERT_FALSE(q->Eof());
    // Column names are looked up without regard to case as well.
    EXPECT_EQ(q->FieldByName("NAME").AsString(), "Abc");
    // A column the insert never wrote reads as null, and AsInteger on that null gives 0.
    EXPECT_TRUE(q->FieldByName("n").IsNull());
    EXPECT_EQ(q->FieldByName("n").AsInteger(), 0);
    // The datetime column is stored as TEXT, so the literal reads back as written, minus its #
    // marks.
    EXPECT_EQ(q->FieldByName("at").AsString(), "2024-03-05 14:07:09");
    // An unknown column name yields a null field rather than a failure.
    EXPECT_TRUE(q->FieldByName("nosuchcolumn").IsNull());
    q->Next();
    EXPECT_TRUE(q->Eof());

    // A failing statement returns false, and LastError carries the database's own message, which
    // names the missing table.
    EXPECT_FALSE(db.Execute("insert into nosuchtable values (1)"));
    EXPECT_NE(db.LastError().find("nosuchtable"), std::string::npos);
    // Query reports failure with a null pointer, not an empty cursor.
    EXPECT_EQ(db.Query("select * from nosuchtable"), nullptr);
    EXPECT_TRUE(db.Execute("delete from t"));
    // The successful delete clears the error left by the earlier failure.
    EXPECT_TRUE(db.LastError().empty());
}

TEST(CatalogDb, RefusesAFileThatIsNotADatabase)
{
    TempDir dir;
    // 4096 filler bytes do not form a database header, so Open must refuse the file and set
    // LastError.
    WriteFileText(dir.File("junk.dat"), std::string(4096, 'x'));
    TCatalogDb db;
    EXPECT_FALSE(db.Open(dir.File("junk.dat")));
    EXPECT_FALSE(db.LastError().empty());
}

// Each value is passed through a ? mark instead of being spliced into the SQL. Quotes, percent
// signs, semicolons, comment marks, a #...# literal and a question mark inside the text must all
// be stored and matched exactly. The empty string must bind as text, not null, or the lookup by
// name would find no row.
TEST(CatalogStatement, BoundTextIsOnlyData)
{
    TempDir dir;
    TCatalogDb db;
    ASSERT_TRUE(db.Open(dir.File("c.dat"), true));
    ASSERT_TRUE(db.Execute("create table t (id counter, name text(50), n integer, at datetime)"));
    const char* const values[] = {
        "O'Brien",
        "50% of %s %d",
        "#2024-03-05 14:07:09#",
        "a; drop table t",
        "x' -- ",
        "'); delete from t; --",
        "what?",
        "",
    };
    for (const char* v : values) {
        SCOPED_TRACE(v);
        // Values are given as a brace list mixing std::string and int64_t, one per ? mark, in
        // order.
        ASSERT_TRUE(db.Execute("insert into t (name, n) values (?, ?)", {std::string(v), int64_t{7}}))
            << db.LastError();
        int64_t id = db.LastInsertId();
        auto q = db.Query("select * from t where id=?", {id});
        ASSERT_TRUE(q) << db.LastError();
        ASSERT_FALSE(q->Eof());
        EXPECT_EQ(q->FieldByName("name").AsString(), v);
        EXPECT_EQ(q->FieldByName("n").AsInteger(), 7);
        // Matching by the bound text must find exactly one row; a value read as SQL would match
        // none or several.
        auto byName = db.Query("select id from t where name=?", {std::string(v)});
        ASSERT_TRUE(byName);
        EXPECT_EQ(byName->RecordCount(), 1u);
    }
    auto all = db.Query("select count(*) as c from t");
    ASSERT_TRUE(all);
    // Eight inserts must leave eight rows, so no value deleted or dropped anything.
    EXPECT_EQ(all->FieldByName("c").AsInteger(), static_cast<int>(std::size(values)));
}

// Bound values still go through the Jet rewrite. A nullptr binds SQL NULL, a #...# literal can sit
// beside a ? mark, and top 1 becomes a LIMIT.
TEST(CatalogStatement, TranslatesDialectAndBindsNull)
{
    TempDir dir;
    TCatalogDb db;
    ASSERT_TRUE(db.Open(dir.File("c.dat"), true));
    ASSERT_TRUE(db.Execute("create table t (id counter, name text(50), at datetime)"));
    ASSERT_TRUE(db.Execute("insert into t (name, at) values (?, ?)", {std::string("a"), nullptr}));
    // Only one ? mark here, so exactly one value is given; the date literal is rewritten, not
    // counted as a mark.
    ASSERT_TRUE(db.Execute("insert into t (name, at) values (?, #2024-03-05 14:07:09#)", {std::string("b")}));
    // Only row a matches, because row b has a date, and the uppercase A still matches through
    // NOCASE.
    auto q = db.Query("select top 1 * from t where at is null and name=?", {std::string("A")});
    ASSERT_TRUE(q) << db.LastError();
    ASSERT_EQ(q->RecordCount(), 1u);
    EXPECT_TRUE(q->FieldByName("at").IsNull());
    q = db.Query("select at from t where name=?", {std::string("b")});
    ASSERT_TRUE(q);
    EXPECT_EQ(q->FieldByName("at").AsString(), "2024-03-05 14:07:09");
}

TEST(CatalogStatement, ReportsErrorsAndWrongValueCounts)
{
    TempDir dir;
    TCatalogDb db;
    // Not open.
    EXPECT_FALSE(db.Execute("select 1", {}));
    EXPECT_EQ(db.LastError(), "The catalogue is not open");
    ASSERT_TRUE(db.Open(dir.File("c.dat"), true));
    ASSERT_TRUE(db.Execute("create table t (id counter, name text(50))"));

    // The count of values must equal the count of ? marks; too few and too many both fail with an
    // error about value marks.
    EXPECT_FALSE(db.Execute("insert into t (name) values (?)", {}));
    EXPECT_NE(db.LastError().find("value marks"), std::string::npos) << db.LastError();
    EXPECT_FALSE(db.Execute("insert into t (name) values (?)", {std::string("a"), std::string("b")}));
    EXPECT_NE(db.LastError().find("value marks"), std::string::npos) << db.LastError();
    // A statement that fails to prepare still makes Query return null and keeps the database's
    // message.
    EXPECT_EQ(db.Query("select * from nosuchtable where id=?", {int64_t{1}}), nullptr);
    EXPECT_NE(db.LastError().find("nosuchtable"), std::string::npos);
    // A statement object on its own: reusable after a rebind.
    TCatalogStatement st(db, "insert into t (name) values (?)");
    ASSERT_TRUE(st.Prepared());
    ASSERT_TRUE(st.Bind({std::string("one")}));
    ASSERT_TRUE(st.Execute()) << st.Error();
    ASSERT_TRUE(st.Bind({std::string("two")}));
    ASSERT_TRUE(st.Execute()) << st.Error();
    auto q = db.Query("select count(*) as c from t");
    ASSERT_TRUE(q);
    // Two executions of the one statement gave two rows.
    EXPECT_EQ(q->FieldByName("c").AsInteger(), 2);
    // Invalid SQL leaves the statement unprepared, with the reason kept in Error.
    TCatalogStatement bad(db, "selec nothing");
    EXPECT_FALSE(bad.Prepared());
    EXPECT_FALSE(bad.Error().empty());
}
