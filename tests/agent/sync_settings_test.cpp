/*
 * Tests the sync settings text functions. read_sync_database_list turns a settings text into its
 * top-level values and "source=>target[tables]" lines. build_sync_settings writes such lines back
 * as the agent's own version-1 text. read_sync_items makes one DB_SYNC_DATA per database or table
 * from a text. Version-0 items carry their own servers and overwrite flag, while later versions
 * take them from the top level. Parameterised suites check how lines merge, round trips, arbitrary
 * names, and malformed text raising TSettingsTextError.
 */
#include "sync_items.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helpers.h"
#include "settings_text.h"

namespace {

using ::testing::ElementsAre;
using Lines = std::vector<std::string>;
using Items = std::vector<std::unique_ptr<DB_SYNC_DATA>>;

// The -1 defaults show whether the reader set a value: EmptyTextIsNoList expects version 0 even
// though the read fails.
struct ListResult {
    bool ok = false;
    int version = -1;
    std::string source, target;
    int overwrite = -1;
    Lines lines;
};

// Exceptions are not caught here; the bad-text tests call the reader directly for that reason.
ListResult ReadList(const std::string& text)
{
    ListResult r;
    r.ok = read_sync_database_list(text, r.version, r.source, r.target, r.overwrite, r.lines);
    return r;
}

void ExpectTopLevel(const ListResult& r, int version, const std::string& source, const std::string& target,
                    int overwrite)
{
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.version, version);
    EXPECT_EQ(r.source, source);
    EXPECT_EQ(r.target, target);
    EXPECT_EQ(r.overwrite, overwrite);
}

std::string Build(const Lines& lines, const std::string& source = "src", const std::string& target = "dst",
                  int overwrite = 0)
{
    std::string text;
    // A failed build is a non-fatal failure, and the (possibly empty) text is still returned.
    EXPECT_TRUE(build_sync_settings(lines, source, target, overwrite, text));
    return text;
}

// As the synchronisation editor saves it: database a into a2, tables t1 and t2 of b.
const char* kEditorV1 = R"(<?xml version="1.0"?>
<sync>
  <server><name>prod</name></server>
  <target><name>mirror</name></target>
  <overwrite><value>1</value></overwrite>
  <version><value>1</value></version>
  <selection>
    <sync_a><backuplevel>0</backuplevel><dbname>a</dbname><target_dbname>a2</target_dbname></sync_a>
    <sync_t1><backuplevel>1</backuplevel><dbname>b</dbname><tablename>t1</tablename><target_dbname>b</target_dbname></sync_t1>
    <sync_t2><backuplevel>1</backuplevel><dbname>b</dbname><tablename>t2</tablename><target_dbname>b</target_dbname></sync_t2>
  </selection>
</sync>
)";

// An older job: no version, each item names its servers and its own overwrite flag.
const char* kStoredV0 = R"(<?xml version="1.0"?>
<sync>
  <selection>
    <sync_a><backuplevel>0</backuplevel><servername>prod</servername><dbname>a</dbname>
      <target_server>mirror</target_server><target_dbname>a</target_dbname><overwrite>1</overwrite></sync_a>
    <sync_t><backuplevel>1</backuplevel><servername>prod</servername><dbname>b</dbname><tablename>t</tablename>
      <target_server>other</target_server><target_dbname>b_copy</target_dbname><overwrite>0</overwrite></sync_t>
  </selection>
</sync>
)";

TEST(SyncSettingsText, EditorTextBecomesLinesAndTheAgentsOwnText)
{
    ListResult r = ReadList(kEditorV1);
    ExpectTopLevel(r, 1, "prod", "mirror", 1);
    // Both table items of b into b merge into one line whose tables keep their order.
    EXPECT_THAT(r.lines, ElementsAre("a=>a2", "b=>b[t1,t2]"));

    const std::string own = Build(r.lines, r.source, r.target, r.overwrite);
    // Items are not named after their names: every one is a "sync_item".
    size_t named = 0;
    // p advances one past each hit so the same tag is not found again. Three tags means the merged
    // line "b=>b[t1,t2]" was split back into one item per table.
    for (size_t p = 0; (p = own.find("<sync_item>", p)) != std::string::npos; ++p)
        ++named;
    EXPECT_EQ(named, 3u) << own;
    EXPECT_EQ(own.find("<sync_a>"), std::string::npos);

    Items items;
    // The charset argument is copied into every item, as the loop below checks.
    ASSERT_TRUE(read_sync_items(own, r.version, r.source, r.target, r.overwrite, "UTF-8 Unicode", items));
    ASSERT_EQ(items.size(), 3u);
    const struct {
        int level;
        const char *db, *table, *target;
    } expected[] = {{0, "a", "", "a2"}, {1, "b", "t1", "b"}, {1, "b", "t2", "b"}};
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i]->backuplevel, expected[i].level);
        EXPECT_EQ(items[i]->dbname, expected[i].db);
        EXPECT_EQ(items[i]->tablename, expected[i].table);
        EXPECT_EQ(items[i]->target_dbname, expected[i].target);
        EXPECT_EQ(items[i]->servername, "prod");
        EXPECT_EQ(items[i]->target_server, "mirror");
        EXPECT_EQ(items[i]->overwrite, 1);
        EXPECT_EQ(items[i]->charset, "UTF-8 Unicode");
        // A freshly read item has no dump or client command and no backup file yet.
        EXPECT_EQ(items[i]->dumpcommand.Text(), "");
        EXPECT_EQ(items[i]->clientcommand.Program(), "");
        EXPECT_EQ(items[i]->backupfile, "");
    }
}

TEST(SyncSettingsText, VersionZeroItemsCarryTheirOwnServersAndFlags)
{
    ListResult r = ReadList(kStoredV0);
    // Without a version element the version is 0, both servers are empty and overwrite is 0.
    ExpectTopLevel(r, 0, "", "", 0);
    EXPECT_THAT(r.lines, ElementsAre("a=>a", "b=>b_copy[t]"));

    Items items;
    // The top-level values passed in play no part for version 0.
    ASSERT_TRUE(read_sync_items(kStoredV0, 0, "ignored", "ignored", 1, "", items));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->servername, "prod");
    EXPECT_EQ(items[0]->target_server, "mirror");
    EXPECT_EQ(items[0]->overwrite, 1);
    EXPECT_EQ(items[1]->servername, "prod");
    EXPECT_EQ(items[1]->target_server, "other");
    EXPECT_EQ(items[1]->tablename, "t");
    EXPECT_EQ(items[1]->target_dbname, "b_copy");
    EXPECT_EQ(items[1]->overwrite, 0);
}

TEST(SyncSettingsText, ExplicitVersionZeroIgnoresTopLevelValuesForItems)
{
    // Here version 0 is stated explicitly and a top-level server exists, yet the item keeps its
    // own servername.
    const std::string text = "<sync><server><name>top</name></server><version><value>0</value></version>"
                             "<selection><x><dbname>d</dbname><servername>own</servername></x></selection></sync>";
    ListResult r = ReadList(text);
    EXPECT_EQ(r.version, 0);
    EXPECT_EQ(r.source, "top");
    Items items;
    ASSERT_TRUE(read_sync_items(text, r.version, r.source, r.target, r.overwrite, "", items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->servername, "own");
}

TEST(SyncSettingsText, SharedReadingRules)
{
    // Any root name; top-level names in any letter case; unknown elements and comments
    // passed over; the version is the one read last, even after the selection.
    ListResult r = ReadList("<Job><SERVER><name>s</name></SERVER><Target><name>t</name></Target>"
                            "<notes>x</notes><!-- c --><Selection>"
                            "<sync_d><backuplevel>0</backuplevel><dbname>d</dbname><tablename>stray</tablename>"
                            "<target_dbname>d</target_dbname></sync_d>"
                            "<sync_e><backuplevel>1</backuplevel><dbname>e</dbname><target_dbname>e</target_dbname></sync_e>"
                            "</Selection><version><value>1</value></version></Job>");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.version, 1);
    EXPECT_EQ(r.source, "s");
    EXPECT_EQ(r.target, "t");
    // A stray table name of a database item is ignored; a table item without one has an
    // empty table name.
    EXPECT_THAT(r.lines, ElementsAre("d=>d", "e=>e[]"));
}

// An empty text reads as no list: false with version 0, and read_sync_items adds no items.
TEST(SyncSettingsText, EmptyTextIsNoList)
{
    ListResult r = ReadList("");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.version, 0);
    Items items;
    EXPECT_FALSE(read_sync_items("", 1, "", "", 0, "", items));
    EXPECT_TRUE(items.empty());
}

// key is "database=>target". before is the list handed to add_sync_selection_line and after is the
// list expected back.
struct LineCase {
    const char* name;
    Lines before;
    int level;
    const char* key;
    const char* table;
    Lines after;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class SyncSelectionLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(SyncSelectionLines, AddOrExtend)
{
    Lines lines = GetParam().before;
    // Per the cases below, a database item always appends, even as a duplicate. A table item
    // extends the line whose key matches exactly, with letter case counting, and narrows a
    // whole-database line to that table.
    add_sync_selection_line(lines, GetParam().level, GetParam().key, GetParam().table);
    EXPECT_EQ(lines, GetParam().after);
}

// In SuffixCollisionBeforeOwnLine, "myshop=>shop[x]" ends with the key "shop=>shop" but is not its
// line, so b joins "shop=>shop[a]" instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncSelectionLines,
    ::testing::Values(
        LineCase{"DatabaseItem", {}, 0, "d=>t", "", {"d=>t"}},
        LineCase{"DatabaseItemAgain", {"d=>t"}, 0, "d=>t", "", {"d=>t", "d=>t"}},
        LineCase{"FirstTable", {}, 1, "d=>t", "x", {"d=>t[x]"}},
        LineCase{"TableNarrowsWholeDatabase", {"d=>t"}, 1, "d=>t", "x", {"d=>t[x]"}},
        LineCase{"SecondTable", {"d=>t[a]"}, 1, "d=>t", "b", {"d=>t[a,b]"}},
        LineCase{"OtherTarget", {"d=>u[a]"}, 1, "d=>t", "b", {"d=>u[a]", "d=>t[b]"}},
        LineCase{"LetterCaseCounts", {"D=>T"}, 1, "d=>t", "x", {"D=>T", "d=>t[x]"}},
        // A longer database name that ends like the key is another database.
        LineCase{"SuffixCollision", {"myshop=>shop[x]"}, 1, "shop=>shop", "y", {"myshop=>shop[x]", "shop=>shop[y]"}},
        LineCase{"SuffixCollisionBeforeOwnLine",
                 {"myshop=>shop[x]", "shop=>shop[a]"}, 1, "shop=>shop", "b",
                 {"myshop=>shop[x]", "shop=>shop[a,b]"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncSettingsText, CollidingDatabaseNamesKeepTheirTables)
{
    const std::string text = "<sync><version><value>1</value></version><selection>"
                             "<sync_x><backuplevel>1</backuplevel><dbname>myshop</dbname><tablename>x</tablename>"
                             "<target_dbname>shop</target_dbname></sync_x>"
                             "<sync_y><backuplevel>1</backuplevel><dbname>shop</dbname><tablename>y</tablename>"
                             "<target_dbname>shop</target_dbname></sync_y></selection></sync>";
    ListResult r = ReadList(text);
    EXPECT_THAT(r.lines, ElementsAre("myshop=>shop[x]", "shop=>shop[y]"));

    Items items;
    // The lines go back through the agent's own text, where the two lines stay separate items with
    // their own tables.
    ASSERT_TRUE(read_sync_items(Build(r.lines), 1, "src", "dst", 0, "", items));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->dbname, "myshop");
    EXPECT_EQ(items[0]->tablename, "x");
    EXPECT_EQ(items[1]->dbname, "shop");
    EXPECT_EQ(items[1]->tablename, "y");
}

struct RoundTrip {
    const char* name;
    Lines lines;     // given to build_sync_settings
    Lines readBack;  // what read_sync_database_list makes of the result
};
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class SyncSettingsRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(SyncSettingsRoundTrip, BuildThenRead)
{
    // The server names contain a space, & and <, so the build must escape them and the read must
    // decode them.
    const std::string text = Build(GetParam().lines, "from server", "to & <server>", 1);
    ListResult r = ReadList(text);
    ExpectTopLevel(r, 1, "from server", "to & <server>", 1);
    EXPECT_EQ(r.lines, GetParam().readBack);
}

// An unclosed "[" makes the line a whole-database item. Everything after the first "=>" is the
// target, so "d=>t=>u" targets "t=>u".
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncSettingsRoundTrip,
    ::testing::Values(
        RoundTrip{"Nothing", {}, {}},
        RoundTrip{"Pairs", {"a=>a2", "b=>b[t1,t2]"}, {"a=>a2", "b=>b[t1,t2]"}},
        // Filter and exclusion lines have no target part: the target has the same name.
        RoundTrip{"FilterLines", {"shop[orders]", "crm"}, {"shop=>shop[orders]", "crm=>crm"}},
        RoundTrip{"TableNamesNeedNoElementName", {"d=>t[o'r&<d>,sp ace]"}, {"d=>t[o'r&<d>,sp ace]"}},
        RoundTrip{"NonAsciiDatabase", {"b\xc3\xbc" "cher=>archiv"}, {"b\xc3\xbc" "cher=>archiv"}},
        RoundTrip{"UnclosedBracketIsWholeDatabase", {"d[a"}, {"d=>d"}},
        RoundTrip{"TargetAfterFirstArrowOnly", {"d=>t=>u"}, {"d=>t=>u"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncSettingsText, FilterLineBecomesTableItemIntoSameDatabase)
{
    Items items;
    // A line without "=>" copies its tables into a database of the same name.
    ASSERT_TRUE(read_sync_items(Build({"shop[orders]"}), 1, "src", "dst", 0, "", items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->backuplevel, 1);
    EXPECT_EQ(items[0]->dbname, "shop");
    EXPECT_EQ(items[0]->target_dbname, "shop");
    EXPECT_EQ(items[0]->tablename, "orders");
}

// Any database or table name goes through the agent's own text and back: the item
// elements are not named after them.
struct AnyNameCase {
    const char* database;
    const char* table;  // "" for a database line
};
// Test names show the names (bytes outside printable ASCII as \xNN), never a pointer.
void PrintTo(const AnyNameCase& c, std::ostream* os)
{
    // The separator is printed like the names. For example, {"caf\xc3\xa9", ""} prints
    // "caf\xC3\xA9 / " because each byte outside 0x20..0x7e is written as uppercase hex.
    for (const char* text : {c.database, " / ", c.table})
        for (const char* p = text; *p; ++p) {
            unsigned char ch = static_cast<unsigned char>(*p);
            if (ch >= 0x20 && ch < 0x7f)
                *os << *p;
            else
                *os << Format("\\x%02X", ch);
        }
}

class SyncAnyName : public ::testing::TestWithParam<AnyNameCase> {};

TEST_P(SyncAnyName, RoundTripsThroughTheAgentsText)
{
    const std::string db = GetParam().database;
    const std::string table = GetParam().table;
    // For example, {"my db", "o'k..."} gives "my db=>my db_copy[o'k...]"; an empty table leaves
    // the bracket part out.
    const std::string line = db + "=>" + db + "_copy" + (table.empty() ? "" : "[" + table + "]");
    std::string text;
    ASSERT_TRUE(build_sync_settings({line}, "s", "t", 1, text));

    ListResult list = ReadList(text);
    ExpectTopLevel(list, 1, "s", "t", 1);
    EXPECT_THAT(list.lines, ElementsAre(line));

    Items items;
    ASSERT_TRUE(read_sync_items(text, list.version, list.source, list.target, list.overwrite, "", items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->backuplevel, table.empty() ? 0 : 1);
    EXPECT_EQ(items[0]->dbname, db);
    EXPECT_EQ(items[0]->tablename, table);
    EXPECT_EQ(items[0]->target_dbname, db + "_copy");
    EXPECT_EQ(items[0]->overwrite, 1);
}

// Test names use the index because GoogleTest only accepts letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Cases, SyncAnyName,
                         ::testing::Values(AnyNameCase{"shop.v2-1_x", ""}, AnyNameCase{"2024", ""},
                                           AnyNameCase{"caf\xc3\xa9", ""}, AnyNameCase{"my db", ""},
                                           AnyNameCase{"app$db", ""}, AnyNameCase{"a#b", ""}, AnyNameCase{"a@b", ""},
                                           AnyNameCase{"a:b", ""}, AnyNameCase{"a(b)", ""}, AnyNameCase{"<a>", ""},
                                           AnyNameCase{"a&b", ""}, AnyNameCase{"\"q\"", ""}, AnyNameCase{"o'k", ""},
                                           AnyNameCase{"100%", ""}, AnyNameCase{"my db", "o'k 100% <t&u> \"q\" $x"}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

struct BadSyncText {
    const char* name;
    const char* text;
    // A part of the expected error text, looked for anywhere in what().
    const char* message;
};
void PrintTo(const BadSyncText& c, std::ostream* os) { *os << c.name; }

class SyncSettingsBadText : public ::testing::TestWithParam<BadSyncText> {};

TEST_P(SyncSettingsBadText, ReadersRaise)
{
    // The "kept" entry checks that a reader that throws leaves the caller's list untouched.
    Lines lines{"kept"};
    int version = 0, overwrite = 0;
    std::string source, target;
    try {
        read_sync_database_list(GetParam().text, version, source, target, overwrite, lines);
        FAIL() << "no error";
    } catch (const TSettingsTextError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
    EXPECT_THAT(lines, ElementsAre("kept"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncSettingsBadText,
    ::testing::Values(
        BadSyncText{"Unclosed", "<sync><selection>", "not well-formed"},
        BadSyncText{"NotXml", "shop=>shop", "not well-formed"},
        BadSyncText{"Version", "<sync><version><value>v1</value></version></sync>", "'v1' is not a valid integer value"},
        BadSyncText{"Overwrite", "<sync><overwrite><value>yes</value></overwrite></sync>", "'yes' is not a valid"},
        BadSyncText{"Level", "<sync><selection><i><backuplevel>x</backuplevel></i></selection></sync>", "'x' is not"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncSettingsText, VersionZeroItemOverwriteIsCheckedWhenItemsAreRead)
{
    // "on" is not an integer, so the flag fails only where it is read: at version 0 in
    // read_sync_items.
    const char* text = "<sync><selection><i><dbname>d</dbname><overwrite>on</overwrite></i></selection></sync>";
    ListResult r = ReadList(text);  // the first pass does not look at the item's flag
    ASSERT_TRUE(r.ok);
    Items items;
    // The throw leaves items empty, so no half-read list escapes.
    EXPECT_THROW(read_sync_items(text, 0, "", "", 0, "", items), TSettingsTextError);
    EXPECT_TRUE(items.empty());
    // A later version takes the text's one flag and never reads the item's.
    EXPECT_TRUE(read_sync_items(text, 1, "", "", 0, "", items));
}

}  // namespace
