/*
 * Checks the text helpers behind a job's stored selection. parse_selection_line splits a
 * "database[table,table]" line, split_filter_pattern splits a "db.table" filter, and
 * SplitTextLines breaks stored text on any line ending. MatchesMask compares a name to a file-name
 * style mask with "*", "?" and "[ ]" sets, both with letter case ignored and with it kept, and
 * SameMySqlName and IndexOfMySqlName compare names under the same choice. Each case table is
 * walked in a loop that streams the input into the failure message, so a failing row names itself.
 */
#include <gtest/gtest.h>

#include "backupselection.h"
#include "masks.h"

namespace {

// An unclosed bracket still cuts the name at "[" but yields no tables. A "]" before any "[" stays
// part of the name. Empty entries between or after commas are kept, and empty brackets give one
// empty table name.
TEST(SelectionLine, DatabaseAndTables)
{
    struct Case {
        const char* line;
        const char* database;
        std::vector<std::string> tables;
    } cases[] = {
        {"Shop", "Shop", {}},
        {"Shop[a,b]", "Shop", {"a", "b"}},
        {"Shop[a,,b,]", "Shop", {"a", "", "b", ""}},
        {"Shop[a", "Shop", {}},
        {"Shop]x[a", "Shop]x", {}},
        {"Shop[]", "Shop", {""}},
    };
    for (const Case& c : cases) {
        std::string db;
        // The vector starts non-empty, so each case also shows that the call clears what it held
        // before: "Shop" leaves it empty rather than {"left over"}.
        std::vector<std::string> tables = {"left over"};
        parse_selection_line(c.line, db, tables);
        EXPECT_EQ(db, c.database) << c.line;
        EXPECT_EQ(tables, c.tables) << c.line;
    }
}

TEST(SelectionLine, FilterPatternsAndLines)
{
    std::string db, table;
    // The split is at the first dot only, so "a.b.c" gives database "a" and table "b.c"; a pattern
    // with no dot leaves the table empty.
    split_filter_pattern("shop1.ord*", db, table);
    EXPECT_EQ(db, "shop1");
    EXPECT_EQ(table, "ord*");
    split_filter_pattern("shop*", db, table);
    EXPECT_EQ(db, "shop*");
    EXPECT_EQ(table, "");
    split_filter_pattern("a.b.c", db, table);
    EXPECT_EQ(db, "a");
    EXPECT_EQ(table, "b.c");

    // "\r\n", a lone "\r" and a lone "\n" each end a line, and a trailing line ending adds no
    // empty last line.
    EXPECT_EQ(SplitTextLines("a\r\nb[x]\r\n"), (std::vector<std::string>{"a", "b[x]"}));
    EXPECT_EQ(SplitTextLines("a\rb\nc"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(SplitTextLines("").empty());
}

// Without the third argument, letter case is ignored ("SHOP1" and "B" match). "*" may match
// nothing, "?" needs exactly one character, "[!...]" negates a set, and an empty mask matches only
// empty text.
TEST(Masks, MatchesLikeFileNameMasks)
{
    struct Case {
        const char* text;
        const char* mask;
        bool match;
    } cases[] = {
        {"shop1", "shop*", true},     {"SHOP1", "shop*", true},    {"myshop", "shop*", false},
        {"shop", "shop*", true},      {"orders", "ord*", true},    {"items", "ord*", false},
        {"ab", "a?", true},           {"a", "a?", false},          {"abc", "*c", true},
        {"abcbc", "*bc", true},       {"a1", "a[0-9]", true},      {"ax", "a[0-9]", false},
        {"ax", "a[!0-9]", true},      {"a5", "a[!0-9]", false},    {"b", "[abc]", true},
        {"B", "[abc]", true},         {"x.y", "*.*", true},        {"", "*", true},
        {"", "", true},               {"a", "", false},            {"a*b", "a*b", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesMask(c.text, c.mask), c.match) << c.text << " ~ " << c.mask;
}

// Names on a server that keeps letter case apart: a mask matches them with their case.
TEST(Masks, KeepLetterCaseWhenTheServerDoes)
{
    struct Case {
        const char* text;
        const char* mask;
        bool match;
    } cases[] = {
        {"MixedCase", "Mixed*", true}, {"mixedcase", "Mixed*", false}, {"MixedCase", "mixed*", false},
        {"B", "[abc]", false},         {"B", "[A-C]", true},           {"b", "[A-C]", false},
        {"Ab", "A?", true},            {"ab", "A?", false},            {"MixedCase", "*", true},
    };
    for (const Case& c : cases) {
        // With false the letter case must agree exactly. The check below only proves that every
        // name matched with case kept also matches with case ignored.
        EXPECT_EQ(MatchesMask(c.text, c.mask, false), c.match) << c.text << " ~ " << c.mask;
        EXPECT_TRUE(MatchesMask(c.text, c.mask, true) || !c.match) << c.text << " ~ " << c.mask;
    }
    EXPECT_TRUE(SameMySqlName("MixedCase", "mixedcase", true));
    EXPECT_FALSE(SameMySqlName("MixedCase", "mixedcase", false));
    // The first position that counts as the same name wins: with case kept that is the exact
    // "MixedCase" at 1, with case ignored the earlier "mixedcase" at 0.
    EXPECT_EQ(IndexOfMySqlName({"mixedcase", "MixedCase"}, "MixedCase", false), 1);
    EXPECT_EQ(IndexOfMySqlName({"mixedcase", "MixedCase"}, "MixedCase", true), 0);
}

TEST(Masks, MalformedMasksAreErrors)
{
    // An unclosed set, an empty set and a range missing its start or end throw EMaskException
    // rather than return false.
    for (const char* mask : {"shop[", "a[bc", "[]", "[-a]", "[a-"})
        EXPECT_THROW(MatchesMask("shop", mask), EMaskException) << mask;
}

}  // namespace
