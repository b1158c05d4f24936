/*
 * Checks the XML text that holds a sync selection. build_sync_settings writes version 1 from a
 * TSyncSettings or from selection lines, read_sync_settings reads it back whole, and the agent
 * reads it in two passes: first into selection lines or TSyncSelection values plus the servers and
 * flag, then into items from a version-1 text it builds again from that selection. Older texts are
 * covered too, the version-0 layout with servers and flag per item and items named after a
 * database or table. Names full of XML characters and selection-line separators must survive each
 * path.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "settings_text.h"
#include "sync_settings.h"

namespace {

// Builds one item; in these cases level 0 items have no table name and level 1 items name one
// table, and the target may equal the source.
DB_SYNC_SETTINGS Item(int level, const std::string& db, const std::string& table, const std::string& target)
{
    DB_SYNC_SETTINGS item;
    item.backuplevel = level;
    item.dbname = db;
    item.tablename = table;
    item.target_dbname = target;
    return item;
}

// The server names hold a quote, a percent sign, angle brackets, an ampersand, double quotes and a
// dollar sign, so each case goes through escaping.
TSyncSettings Settings(std::vector<DB_SYNC_SETTINGS> items, int overwrite = 1)
{
    TSyncSettings s;
    s.servername = "o'k 100% <a&b> \"q\" $x";
    s.target_server = "mirror & <b>";
    s.overwrite = overwrite;
    s.items = std::move(items);
    return s;
}

// Pairs a test name with the settings to write; PrintTo prints only the name, so failure messages
// stay short.
struct WriteCase {
    const char* name;
    TSyncSettings settings;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class SyncSettingsWriter : public ::testing::TestWithParam<WriteCase> {};

TEST_P(SyncSettingsWriter, WrittenAndReadBack)
{
    const TSyncSettings& written = GetParam().settings;
    // Written once, then read back twice: by the full reader and by the agent's first pass.
    const std::string text = build_sync_settings(written);

    TSyncSettings read;
    ASSERT_TRUE(read_sync_settings(text, read));
    // Each written text reads back as version 1.
    EXPECT_EQ(read.version, 1);
    EXPECT_EQ(read.servername, written.servername);
    EXPECT_EQ(read.target_server, written.target_server);
    EXPECT_EQ(read.overwrite, written.overwrite);
    ASSERT_EQ(read.items.size(), written.items.size());
    for (size_t i = 0; i < read.items.size(); ++i) {
        SCOPED_TRACE(i);
        const DB_SYNC_SETTINGS& r = read.items[i];
        const DB_SYNC_SETTINGS& w = written.items[i];
        EXPECT_EQ(r.backuplevel, w.backuplevel);
        EXPECT_EQ(r.dbname, w.dbname);
        EXPECT_EQ(r.tablename, w.tablename);
        EXPECT_EQ(r.target_dbname, w.target_dbname);
        // Version 1 holds the servers and the flag once, for every item.
        EXPECT_EQ(r.servername, written.servername);
        EXPECT_EQ(r.target_server, written.target_server);
        EXPECT_EQ(r.overwrite, written.overwrite);
        // A version-1 text carries no charset, so it reads as empty.
        EXPECT_EQ(r.charset, "");
    }

    // The agent's first pass reads the same text into its lines.
    int version = 0, overwrite = 0;
    std::string source, target;
    std::vector<std::string> lines;
    // Only the servers are compared here; the lines themselves are not checked.
    ASSERT_TRUE(read_sync_database_list(text, version, source, target, overwrite, lines));
    EXPECT_EQ(source, written.servername);
    EXPECT_EQ(target, written.target_server);
}

// Cases run from an empty selection with flag 0 to names full of escaping characters and empty
// target names.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncSettingsWriter,
    ::testing::Values(
        WriteCase{"Nothing", Settings({}, 0)},
        WriteCase{"DatabaseAndTables", Settings({Item(0, "a", "", "a2"), Item(1, "b", "t1", "b"), Item(1, "b", "t2", "b")})},
        // Only the database name becomes part of an element name.
        WriteCase{"AnyCharacterOutsideTheDatabaseName",
                  Settings({Item(1, "shop", "o'k 100% <a&b> \"q\" $x", "my \"copy\" & 's $"),
                            Item(0, "caf\xc3\xa9", "", "target db")})},
        WriteCase{"EmptyNames", Settings({Item(0, "d", "", ""), Item(1, "d", "", "d")})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncSettingsWriter, LinesAndSettingsGiveTheSameText)
{
    std::string fromLines;
    // a=>a2 sends database a to a2, and b[t1,t2] sends tables t1 and t2 of b to b itself since the
    // line has no arrow; the settings below say the same, and both writers must give the identical
    // text.
    ASSERT_TRUE(build_sync_settings(std::vector<std::string>{"a=>a2", "b[t1,t2]"}, "s", "t", 1, fromLines));
    TSyncSettings s = Settings({Item(0, "a", "", "a2"), Item(1, "b", "t1", "b"), Item(1, "b", "t2", "b")});
    s.servername = "s";
    s.target_server = "t";
    EXPECT_EQ(build_sync_settings(s), fromLines);
}

TEST(SyncSettingsWriter, AnyDatabaseNameIsWritten)
{
    // Names with blanks, characters that XML escapes, a colon or a leading digit must come back
    // unchanged as the second item's database name.
    for (const char* db : {"my db", "app$db", "o'k", "100%", "<a>", "a&b", "\"q\"", "a:b", "2024"}) {
        SCOPED_TRACE(db);
        // The odd name sits in the second item, after a plain one, with an ampersand added to its
        // target so target and source differ.
        const std::string text =
            build_sync_settings(Settings({Item(0, "first", "", "first"), Item(1, db, "t u", std::string(db) + "&")}));
        TSyncSettings read;
        ASSERT_TRUE(read_sync_settings(text, read));
        ASSERT_EQ(read.items.size(), 2u);
        EXPECT_EQ(read.items[1].dbname, db);
        EXPECT_EQ(read.items[1].tablename, "t u");
        EXPECT_EQ(read.items[1].target_dbname, std::string(db) + "&");
    }
}

// The editor's text read the way the agent runs it: first pass into its selection, its
// own version-1 text from that, and the items of that text. Names that a selection line
// would cut ("[", "]", ",", "=>") come through whole.
TEST(SyncSettingsAgentRead, EditorsTextKeepsEveryNameThroughTheAgentsReaders)
{
    // Each case lists the items written; the order they must read back in is derived from them
    // below.
    struct Case {
        const char* name;
        std::vector<DB_SYNC_SETTINGS> written;
    } cases[] = {
        {"tables with separators into a bracketed target",
         {Item(1, "shop", "x,y", "copy[1]"), Item(1, "shop", "a[1]", "copy[1]"), Item(1, "shop", "]", "copy[1]")}},
        {"database into a target with an arrow", {Item(0, "shop", "", "c=>d")}},
        {"source database with every separator",
         {Item(0, "s[1],x=>y]", "", "plain"), Item(1, "a=>b", "t", "a=>b"), Item(1, "a", "b=>t", "a")}},
        {"same source, other targets", {Item(1, "d", "t", "d=>e"), Item(1, "d=>e", "t", "d"), Item(1, "d", "u", "d=>e")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stored = build_sync_settings(Settings(c.written));
        int version = 0, overwrite = 0;
        std::string source, target;
        std::vector<TSyncSelection> selection;
        ASSERT_TRUE(read_sync_database_list(stored, version, source, target, overwrite, selection));
        std::string own;
        // The agent writes its own version-1 text from the selection together with the servers and
        // flag of the first pass.
        ASSERT_TRUE(build_sync_settings(selection, source, target, overwrite, own));
        std::vector<DB_SYNC_SETTINGS> items;
        // The items are read from that rebuilt text, not the stored one, so a name cut apart
        // between the passes would show here.
        ASSERT_TRUE(read_sync_item_settings(own, version, source, target, overwrite, "", items));

        // Table items of one source and target come together, in their written order.
        std::vector<DB_SYNC_SETTINGS> expected;
        for (const DB_SYNC_SETTINGS& w : c.written) {
            // For a table item, searches from the back for the last expected table item with the
            // same source and target; database items never match and are appended.
            auto after = std::find_if(expected.rbegin(), expected.rend(), [&](const DB_SYNC_SETTINGS& e) {
                return w.backuplevel == 1 && e.backuplevel == 1 && e.dbname == w.dbname &&
                       e.target_dbname == w.target_dbname;
            });
            // base() of a reverse iterator points one past the found item, so w goes right after
            // it; with no match it goes to the end. In the last case u of d into d=>e lands after
            // t of d into d=>e, giving d/t, d/u, then d=>e/t.
            expected.insert(after == expected.rend() ? expected.end() : after.base(), w);
        }
        ASSERT_EQ(items.size(), expected.size());
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].backuplevel, expected[i].backuplevel) << i;
            EXPECT_EQ(items[i].dbname, expected[i].dbname) << i;
            EXPECT_EQ(items[i].tablename, expected[i].tablename) << i;
            EXPECT_EQ(items[i].target_dbname, expected[i].target_dbname) << i;
            // Each item gets the servers of the written settings, the escaped-character names from
            // Settings.
            EXPECT_EQ(items[i].servername, "o'k 100% <a&b> \"q\" $x") << i;
            EXPECT_EQ(items[i].target_server, "mirror & <b>") << i;
        }
    }
}

// Texts written before every item element had one name: named after the database or the
// table, and still read the same.
TEST(SyncSettingsRead, ItemsNamedAfterTheirDatabaseOrTable)
{
    // One item element is named after its database, the other after its table; both must still
    // read with the right fields.
    const char* text = R"(<?xml version="1.0"?>
<sync><server><name>s</name></server><target><name>t</name></target>
<overwrite><value>0</value></overwrite><version><value>1</value></version>
<selection>
  <sync_shop><backuplevel>0</backuplevel><dbname>shop</dbname><target_dbname>shop2</target_dbname></sync_shop>
  <sync_orders><backuplevel>1</backuplevel><dbname>b</dbname><tablename>orders</tablename><target_dbname>b</target_dbname></sync_orders>
</selection></sync>)";
    TSyncSettings read;
    ASSERT_TRUE(read_sync_settings(text, read));
    ASSERT_EQ(read.items.size(), 2u);
    EXPECT_EQ(read.items[0].dbname, "shop");
    EXPECT_EQ(read.items[0].target_dbname, "shop2");
    EXPECT_EQ(read.items[1].tablename, "orders");
}

TEST(SyncSettingsRead, SelectionLines)
{
    // A line is a source, an optional => target and optional bracketed tables split by commas; a
    // missing target is the source, the first => splits, and => inside brackets stays in the table
    // name.
    struct Case {
        const char* line;
        const char* db;
        const char* target;
        std::vector<std::string> tables;
    } cases[] = {
        {"a=>b", "a", "b", {}},
        {"a", "a", "a", {}},
        {"a=>b[t1,t2]", "a", "b", {"t1", "t2"}},
        {"o'k 100%=>\"q\" $x[<a&b>,my t]", "o'k 100%", "\"q\" $x", {"<a&b>", "my t"}},
        {"a=>b=>c", "a", "b=>c", {}},
        {"a[t=>u]", "a", "a", {"t=>u"}},
    };
    for (const Case& c : cases) {
        std::string db, target;
        // Pre-filled so the test shows the parser replaces the table list rather than adding to
        // it.
        std::vector<std::string> tables{"left over"};
        parse_sync_selection_line(c.line, db, target, tables);
        EXPECT_EQ(db, c.db) << c.line;
        EXPECT_EQ(target, c.target) << c.line;
        EXPECT_EQ(tables, c.tables) << c.line;
    }
}

TEST(SyncSettingsRead, VersionZeroItemsKeepTheirOwnServersAndFlags)
{
    // No version element, and servername, target_server and overwrite inside each item: the
    // version-0 layout.
    const char* text = "<sync><server><name>top</name></server><overwrite><value>1</value></overwrite><selection>"
                       "<a><backuplevel>0</backuplevel><servername>p</servername><dbname>a</dbname>"
                       "<target_server>m</target_server><target_dbname>a</target_dbname><overwrite>0</overwrite></a>"
                       "<b><backuplevel>1</backuplevel><servername>p</servername><dbname>b</dbname><tablename>t</tablename>"
                       "<target_server>o</target_server><target_dbname>c</target_dbname><overwrite>1</overwrite></b>"
                       "</selection></sync>";
    TSyncSettings read;
    ASSERT_TRUE(read_sync_settings(text, read));
    // With no version element the text reads as version 0.
    EXPECT_EQ(read.version, 0);
    EXPECT_EQ(read.servername, "top");
    // The top-level flag stays 1 although the first item says 0; each item keeps its own servers
    // and flag.
    EXPECT_EQ(read.overwrite, 1);
    ASSERT_EQ(read.items.size(), 2u);
    EXPECT_EQ(read.items[0].servername, "p");
    EXPECT_EQ(read.items[0].target_server, "m");
    EXPECT_EQ(read.items[0].overwrite, 0);
    EXPECT_EQ(read.items[1].tablename, "t");
    EXPECT_EQ(read.items[1].target_server, "o");
    EXPECT_EQ(read.items[1].target_dbname, "c");
    EXPECT_EQ(read.items[1].overwrite, 1);
}

TEST(SyncSettingsRead, EmptyOrBadTextLeavesTheSettings)
{
    // Pre-filled so the failures below can be shown to leave it as it was.
    TSyncSettings read = Settings({Item(0, "kept", "", "kept")});
    // Empty text is refused by returning false, not by throwing.
    EXPECT_FALSE(read_sync_settings("", read));
    // A flag that is not a number throws TSettingsTextError, and so does the unclosed element
    // below.
    EXPECT_THROW(read_sync_settings("<sync><selection><i><overwrite>on</overwrite></i></selection></sync>", read),
                 TSettingsTextError);
    EXPECT_THROW(read_sync_settings("<sync>", read), TSettingsTextError);
    // After all three failures the one kept item is still there.
    ASSERT_EQ(read.items.size(), 1u);
    EXPECT_EQ(read.items[0].dbname, "kept");
}

}  // namespace
