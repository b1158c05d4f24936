/*
 * These tests cover the selection and filter texts and the file-name masks matched against them. A
 * selection line holds a database and optional tables in brackets, written out as "db[t1,t2]"; a
 * filter pattern holds a database mask and an optional table mask joined by the first dot. Both
 * texts end each line with CR LF, are read back line by line, and have to give back the same
 * entries. Names that a line cannot hold make the writer throw TSettingsTextError. MatchesMask
 * ignores letter case per character, and MaskOfName builds a mask that matches only the given
 * name.
 */
#include <gtest/gtest.h>

#include "selection_text.h"
#include "masks.h"
#include "settings_text.h"

namespace {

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
        // The vector starts non-empty to show that the parser replaces the tables instead of
        // appending to them.
        std::vector<std::string> tables = {"left over"};
        parse_selection_line(c.line, db, tables);
        // The cases show the database ends at the first "[", and tables are read only when the
        // line ends in "]"; "Shop[]" gives one empty table, not none.
        EXPECT_EQ(db, c.database) << c.line;
        EXPECT_EQ(tables, c.tables) << c.line;
    }
}

TEST(SelectionLine, FilterPatternsAndLines)
{
    std::string db, table;
    // The split is at the first dot; with no dot the whole pattern is the database and the table
    // is empty.
    split_filter_pattern("shop1.ord*", db, table);
    EXPECT_EQ(db, "shop1");
    EXPECT_EQ(table, "ord*");
    split_filter_pattern("shop*", db, table);
    EXPECT_EQ(db, "shop*");
    EXPECT_EQ(table, "");
    split_filter_pattern("a.b.c", db, table);
    EXPECT_EQ(db, "a");
    EXPECT_EQ(table, "b.c");

    // CR LF, a lone CR and a lone LF each end a line, and a final terminator adds no empty line.
    EXPECT_EQ(SplitTextLines("a\r\nb[x]\r\n"), (std::vector<std::string>{"a", "b[x]"}));
    EXPECT_EQ(SplitTextLines("a\rb\nc"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(SplitTextLines("").empty());
}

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
    // "*" may match nothing ("shop" matches "shop*"), "?" needs exactly one character, and an
    // empty mask matches only the empty text.
    for (const Case& c : cases)
        EXPECT_EQ(MatchesMask(c.text, c.mask), c.match) << c.text << " ~ " << c.mask;
}

// A mask ignores letter case beyond ASCII too, and takes a character, not a byte, for "?"
// and a set; accents and letters without a one-to-one pair stay themselves.
TEST(Masks, LetterCaseIgnoredCharacterByCharacter)
{
    struct Case {
        const char* text;
        const char* mask;
        bool match;
    } cases[] = {
        {"MixedCase", "mixed*", true},
        {"mixedcase", "MIXED*", true},
        {"b", "[A-C]", true},
        {"ÜNÏ_x", "ünï_*", true},
        {"øst", "ØST", true},
        {"Őz", "őZ", true},
        {"Ÿ", "ÿ", true},
        {"Жа", "жА", true},
        {"Ω", "ω", true},
        {"Ά", "ά", true},
        {"ü", "u", false},
        {"×", "÷", false},
        {"ß", "SS", false},
        {"ı", "I", false},
        {"appÖv2", "app?v2", true},
        {"app€v2", "app?v2", true},
        {"app😀v2", "app?v2", true},
        {"appÖv2", "app??v2", false},
        {"Ö", "[ä-ö]", true},
        {"ä", "[!Ä]", false},
        // A byte that is no part of a character is one character, and only itself.
        {"a\xFF" "b", "a?b", true},
        {"a\xC3" "b", "a?b", true},
        {"a\xFF" "b", "a\xFE" "b", false},
        {"a\xFF" "b", "a\xFF" "B", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesMask(c.text, c.mask), c.match) << c.text << " ~ " << c.mask;
}

TEST(Masks, MalformedMasksAreErrors)
{
    // An unclosed set, an empty set and a range missing one of its ends each throw instead of
    // matching nothing.
    for (const char* mask : {"shop[", "a[bc", "[]", "[-a]", "[a-"})
        EXPECT_THROW(MatchesMask("shop", mask), EMaskException) << mask;
}

using Tables = std::vector<std::string>;

TEST(SelectionText, WrittenAndReadBack)
{
    struct Case {
        std::vector<TSelectionEntry> entries;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{{"shop", {}}, {"crm", {"a", "b"}}}, "shop\r\ncrm[a,b]\r\n"},
        {{{"o'k 100%", {"<a&b>", "\"q\" $x"}}, {"my db", {}}},
         "o'k 100%[<a&b>,\"q\" $x]\r\nmy db\r\n"},
        // Brackets that the reader does not cut at.
        {{{"a]b", {}}, {"d", {"t[1"}}}, "a]b\r\nd[t[1]\r\n"},
        {{{"caf\xc3\xa9", {""}}}, "caf\xc3\xa9[]\r\n"},
    };
    for (const Case& c : cases) {
        // Each entry is written as one line followed by CR LF, so an empty list gives an empty
        // text.
        const std::string text = build_selection_text(c.entries);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(parse_selection_text(text), c.entries) << c.text;
        // The agent reads the same text line by line.
        std::vector<std::string> lines = SplitTextLines(text);
        // SplitTextLines has to give one line per entry, each equal to the single-line writer's
        // result, so both ways of reading agree.
        ASSERT_EQ(lines.size(), c.entries.size()) << c.text;
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i], build_selection_line(c.entries[i].database, c.entries[i].tables));
    }
}

TEST(SelectionText, NamesTheLinesCannotCarryAreRefused)
{
    struct Case {
        TSelectionEntry entry;
        const char* message;
    } cases[] = {
        {{"a[b", {}}, "'a[b' cannot be written as a selection line"},
        {{"a[b", {"t"}}, "'a[b[t]' cannot be written as a selection line"},
        {{"a]b", {"t"}}, "'a]b[t]' cannot be written as a selection line"},
        {{"d", {"x,y"}}, "'d[x,y]' cannot be written as a selection line"},
        {{"d", {"x]"}}, "'d[x]]' cannot be written as a selection line"},
        {{"two\nlines", {}}, "'two\nlines' cannot be written as a selection line"},
        {{"d", {"t\r"}}, "cannot be written as a selection line"},
        {{"", {}}, "'' cannot be written as a selection line"},
    };
    for (const Case& c : cases) {
        // The check also has to refuse what the writer refuses: "[" in a database, "]" in a
        // database that has tables, "," or "]" in a table, a line break, or an empty database.
        EXPECT_FALSE(selection_line_fits(c.entry.database, c.entry.tables)) << c.entry.database;
        try {
            // A refused entry after a good one still fails the whole text, so no partial text
            // comes back.
            build_selection_text({{"fine", {}}, c.entry});
            ADD_FAILURE() << "no error for " << c.entry.database;
        } catch (const TSettingsTextError& e) {
            // The message is matched as a substring and quotes the line as it would have been
            // written.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(FilterText, WrittenAndReadBack)
{
    struct Case {
        std::vector<TFilterPattern> patterns;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{{"shop*", ""}, {"shop1", "ord*"}}, "shop*\r\nshop1.ord*\r\n"},
        {{{"o'k 100%", "<a&b>"}, {"\"q\" $x", "my table"}}, "o'k 100%.<a&b>\r\n\"q\" $x.my table\r\n"},
        {{{"d", "t.v2.*"}}, "d.t.v2.*\r\n"},
    };
    for (const Case& c : cases) {
        // An empty table mask writes the database mask alone; a table mask may hold dots, since
        // the reader splits at the first dot only.
        const std::string text = build_filter_text(c.patterns);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(parse_filter_text(text), c.patterns) << c.text;
    }
}

TEST(FilterText, MasksThePatternsCannotCarryAreRefused)
{
    struct Case {
        TFilterPattern pattern;
        const char* message;
    } cases[] = {
        {{"shop.v2", ""}, "'shop.v2' cannot be written as a filter pattern"},
        {{"shop.v2", "t"}, "'shop.v2.t' cannot be written as a filter pattern"},
        {{"", "t*"}, "'.t*' cannot be written as a filter pattern"},
        {{"a\nb", ""}, "cannot be written as a filter pattern"},
        {{"a", "b\r\nc"}, "cannot be written as a filter pattern"},
    };
    for (const Case& c : cases) {
        try {
            // A database mask with a dot, an empty database mask or a line break in either part
            // would not read back the same, so each must throw.
            build_filter_text({c.pattern});
            ADD_FAILURE() << "no error for " << c.pattern.databaseMask;
        } catch (const TSettingsTextError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(Masks, MaskOfANameMatchesThatNameOnly)
{
    struct Case {
        const char* name;
        const char* mask;
        const char* other;  // a name the mask must not match
    } cases[] = {
        {"shop", "shop", "shop1"},
        {"a*b", "a[*]b", "axxb"},
        {"a?b", "a[?]b", "axb"},
        {"a[1]", "a[[]1]", "a1"},
        {"o'k 100% <a&b> \"q\" $x", "o'k 100% <a&b> \"q\" $x", "o'k 100% <a&b> \"q\" $y"},
        {"[!x]-", "[[]!x]-", "y"},
    };
    for (const Case& c : cases) {
        // "*", "?" and "[" are each put in a one-character set so they match only themselves; "]"
        // and "!" outside a set stay as they are.
        EXPECT_EQ(MaskOfName(c.name), c.mask);
        EXPECT_TRUE(MatchesMask(c.name, MaskOfName(c.name))) << c.name;
        // The other name differs just where a wildcard would have let it match.
        EXPECT_FALSE(MatchesMask(c.other, MaskOfName(c.name))) << c.name;
    }
    // Letter case aside, as every mask.
    EXPECT_TRUE(MatchesMask("SHOP", MaskOfName("shop")));
}

}  // namespace
