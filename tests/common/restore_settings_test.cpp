/*
 * Tests of the restore settings text. read_restore_settings parses XML into DB_RESTORE_DATA items
 * in document order, returns false for empty text, and throws TSettingsTextError for malformed
 * text without changing the list. build_restore_settings writes items back. Reading is checked
 * against editor-saved text, missing elements, arbitrary root and item names, escaped and CDATA
 * values, and document-type entities; writing is checked by a round trip through the reader and by
 * the fragments the text must and must not hold.
 */
#include "restore_settings.h"

#include <gtest/gtest.h>

#include "settings_text.h"

namespace {

using Items = std::vector<std::unique_ptr<DB_RESTORE_DATA>>;

// Appends to the list and expects success, so callers only get items from well-formed text.
Items Read(const std::string& text)
{
    Items items;
    EXPECT_TRUE(read_restore_settings(text, items));
    return items;
}

// As the restore editor saves two ticked items: a database whose backup is chosen when
// the job runs, and a table whose backup was picked from the list.
const char* kEditorText = R"(<?xml version="1.0"?>
<restore>
  <restore_shop>
    <backuplevel>0</backuplevel>
    <servername>local</servername>
    <dbname>shop</dbname>
    <charset>UTF-8 Unicode</charset>
    <target_server>backup-host</target_server>
    <target_dbname>shop_copy</target_dbname>
    <overwrite>1</overwrite>
    <backup_selection>0</backup_selection>
  </restore_shop>
  <restore_orders>
    <backuplevel>1</backuplevel>
    <servername>local</servername>
    <dbname>shop</dbname>
    <tablename>orders</tablename>
    <charset></charset>
    <target_server>local</target_server>
    <target_dbname>shop</target_dbname>
    <overwrite>0</overwrite>
    <backup_selection>1</backup_selection>
    <backupset>/var/backups/local_shop_orders.vbk</backupset>
    <backup_id>42</backup_id>
  </restore_orders>
</restore>
)";

TEST(RestoreSettingsText, ReadsTheEditorsItemsInOrder)
{
    Items items = Read(kEditorText);
    ASSERT_EQ(items.size(), 2u);

    const DB_RESTORE_DATA& db = *items[0];
    EXPECT_EQ(db.backuplevel, 0);
    EXPECT_EQ(db.servername, "local");
    EXPECT_EQ(db.dbname, "shop");
    EXPECT_EQ(db.tablename, "");
    EXPECT_EQ(db.charset, "UTF-8 Unicode");
    EXPECT_EQ(db.target_server, "backup-host");
    EXPECT_EQ(db.target_dbname, "shop_copy");
    EXPECT_EQ(db.overwrite, 1);
    EXPECT_EQ(db.backup_selection, 0);
    EXPECT_EQ(db.backup_id, 0);

    const DB_RESTORE_DATA& table = *items[1];
    EXPECT_EQ(table.backuplevel, 1);
    EXPECT_EQ(table.tablename, "orders");
    EXPECT_EQ(table.charset, "") << "an empty charset element means no switch, not the default";
    EXPECT_EQ(table.backup_selection, 1);
    EXPECT_EQ(table.backup_id, 42);
    // What the engine fills later starts empty.
    EXPECT_EQ(table.backup_format, 0);
    EXPECT_EQ(table.backupfile, "");
    EXPECT_EQ(table.command, "");
}

TEST(RestoreSettingsText, MissingElementsTakeTheirDefaults)
{
    Items items = Read("<restore><restore_D><backuplevel>0</backuplevel><servername>S</servername>"
                       "<dbname>D</dbname></restore_D></restore>");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->servername, "S");
    EXPECT_EQ(items[0]->dbname, "D");
    // A missing charset element gives "<Default>", while an empty one gives "".
    EXPECT_EQ(items[0]->charset, "<Default>");
    EXPECT_EQ(items[0]->target_server, "");
    EXPECT_EQ(items[0]->target_dbname, "");
    EXPECT_EQ(items[0]->overwrite, 0);
    EXPECT_EQ(items[0]->backup_selection, 0);
    EXPECT_EQ(items[0]->backup_id, 0);
}

TEST(RestoreSettingsText, TableNameIsReadOnlyForTableItems)
{
    // A tablename under a level-0 item is ignored, and a level-1 item without one stays empty.
    Items items = Read("<restore>"
                       "<a><backuplevel>0</backuplevel><dbname>d</dbname><tablename>stray</tablename></a>"
                       "<b><backuplevel>1</backuplevel><dbname>d</dbname></b>"
                       "</restore>");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->tablename, "");
    EXPECT_EQ(items[1]->backuplevel, 1);
    EXPECT_EQ(items[1]->tablename, "");
}

TEST(RestoreSettingsText, NamesOfRootAndItemsDoNotMatterAndDuplicatesAreTwoItems)
{
    Items items = Read("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- saved by hand -->\n"
                       "<Other><restore_x><dbname>one</dbname></restore_x><!-- between -->"
                       "<restore_x><dbname>two</dbname></restore_x></Other>");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->dbname, "one");
    EXPECT_EQ(items[1]->dbname, "two");
}

TEST(RestoreSettingsText, ValuesComeBackExactly)
{
    // Escaped markup, non-ASCII names and surrounding blanks of a name all stay as written.
    Items items = Read("<restore><r><dbname>caf\xc3\xa9 &amp; &lt;b&gt;</dbname>"
                       "<target_dbname> padded </target_dbname><backup_id> 7 </backup_id>"
                       "<servername><![CDATA[a]]b]]></servername></r></restore>");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->dbname, "caf\xc3\xa9 & <b>");
    EXPECT_EQ(items[0]->target_dbname, " padded ");
    // Numbers accept surrounding blanks, while text values keep theirs.
    EXPECT_EQ(items[0]->backup_id, 7);
    EXPECT_EQ(items[0]->servername, "a]]b");
}

TEST(RestoreSettingsText, EmptyTextGivesNoItems)
{
    Items items;
    // Empty text fails without throwing, while an empty root is valid and gives no items.
    EXPECT_FALSE(read_restore_settings("", items));
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(read_restore_settings("<restore/>", items));
    EXPECT_TRUE(items.empty());
}

TEST(RestoreSettingsText, EntitiesOfADocumentTypeAreNotExpanded)
{
    Items items = Read("<!DOCTYPE restore [<!ENTITY big \"expanded\">]>"
                       "<restore><r><dbname>&big;</dbname></r></restore>");
    ASSERT_EQ(items.size(), 1u);
    // The only requirement is that the entity's text does not appear.
    EXPECT_NE(items[0]->dbname, "expanded");
}

struct BadText {
    const char* name;
    const char* text;
    const char* message;  // part of the error's text
};
// PrintTo makes gtest show the case name in test output instead of the struct's raw bytes.
void PrintTo(const BadText& c, std::ostream* os) { *os << c.name; }

class RestoreSettingsBadText : public ::testing::TestWithParam<BadText> {};

TEST_P(RestoreSettingsBadText, RaisesAndAddsNothing)
{
    Items items;
    // A pre-existing item shows that a failed read neither adds nor removes items.
    items.push_back(std::make_unique<DB_RESTORE_DATA>());
    try {
        read_restore_settings(GetParam().text, items);
        FAIL() << "no error for " << GetParam().text;
    } catch (const TSettingsTextError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
    EXPECT_EQ(items.size(), 1u);
}

// Texts contain quotes, percent, markup characters, a dollar sign and trailing blanks to test
// escaping; overwrite is 1 only for level 0, and only selection 1 carries a backupset and id.
DB_RESTORE_DATA Item(int level, const std::string& db, const std::string& table, int selection)
{
    DB_RESTORE_DATA item;
    item.backuplevel = level;
    item.servername = "o'k 100% <a&b> \"q\" $x";
    item.dbname = db;
    item.tablename = table;
    item.charset = "UTF-8 Unicode   ";
    item.target_server = "target & <server>";
    item.target_dbname = "copy of \"" + db + "\" 's $";
    item.overwrite = level == 0 ? 1 : 0;
    item.backup_selection = selection;
    if (selection == 1) {
        item.backupset = "/var/backups/it's 100% <mine> & \"yours\".vbk";
        item.backup_id = 42;
    }
    return item;
}

void ExpectSameSettings(const DB_RESTORE_DATA& read, const DB_RESTORE_DATA& written)
{
    EXPECT_EQ(read.backuplevel, written.backuplevel);
    EXPECT_EQ(read.servername, written.servername);
    EXPECT_EQ(read.dbname, written.dbname);
    EXPECT_EQ(read.tablename, written.tablename);
    EXPECT_EQ(read.charset, written.charset);
    EXPECT_EQ(read.target_server, written.target_server);
    EXPECT_EQ(read.target_dbname, written.target_dbname);
    EXPECT_EQ(read.overwrite, written.overwrite);
    EXPECT_EQ(read.backup_selection, written.backup_selection);
    EXPECT_EQ(read.backupset, written.backupset);
    EXPECT_EQ(read.backup_id, written.backup_id);
}

struct WriteCase {
    const char* name;
    std::vector<DB_RESTORE_DATA> items;
    std::vector<const char*> elements;  // what the text must hold
    std::vector<const char*> absent;    // and must not
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class RestoreSettingsWriter : public ::testing::TestWithParam<WriteCase> {};

TEST_P(RestoreSettingsWriter, WrittenAndReadBack)
{
    // The text must start with an XML declaration, contain every listed fragment and none of the
    // absent ones, and read back to the same items in order.
    const std::string text = build_restore_settings(GetParam().items);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\"", 0), 0u) << text;
    for (const char* e : GetParam().elements)
        EXPECT_NE(text.find(e), std::string::npos) << e << " in " << text;
    for (const char* e : GetParam().absent)
        EXPECT_EQ(text.find(e), std::string::npos) << e << " in " << text;
    Items items = Read(text);
    ASSERT_EQ(items.size(), GetParam().items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectSameSettings(*items[i], GetParam().items[i]);
    }
}

// Every item element is named restore_item whatever its database or table; tablename appears only
// for table items, backupset and backup_id only for selection 1, and an empty list gives a
// self-closing root.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreSettingsWriter,
    ::testing::Values(
        WriteCase{"Nothing", {}, {"<restore />"}, {"restore_"}},
        WriteCase{"NewestBackupOfADatabase",
                  {Item(0, "shop", "", 0)},
                  {"<restore_item>", "<backup_selection>0</backup_selection>", "<overwrite>1</overwrite>",
                   "&lt;a&amp;b&gt;"},
                  {"<tablename>", "<backupset>", "<backup_id>"}},
        WriteCase{"ChosenBackupOfATable",
                  {Item(1, "o'k 100% <a&b> \"q\" $x", "orders", 1)},
                  {"<restore_item>", "<tablename>orders</tablename>", "<backup_id>42</backup_id>"},
                  {"<restore_orders>"}},
        WriteCase{"SeveralInOrder",
                  {Item(0, "a", "", 1), Item(1, "b", "t1", 0), Item(1, "b", "t2", 0), Item(0, "caf\xc3\xa9", "", 0)},
                  {"<restore_item>"},
                  {"<restore_a>", "<restore_t1>", "<restore_t2>", "<restore_caf"}},
        WriteCase{"EmptyAndDefaultTexts",
                  {[] {
                      // Empty texts must still be written as empty elements so they read back as
                      // "" and not as "<Default>".
                      DB_RESTORE_DATA d = Item(0, "d", "", 0);
                      d.charset = "";
                      d.target_server = d.target_dbname = "";
                      return d;
                  }()},
                  {"<charset></charset>"},
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RestoreSettingsWriter, EngineFieldsAreNotWritten)
{
    DB_RESTORE_DATA item = Item(1, "d", "t", 0);
    item.backup_id = 9;  // the one found by a run, not chosen
    item.backup_format = 2;
    item.backupfile = "/found/file.sql.gz";
    item.command = "mysql -hlocal";
    // With selection 0, backup_id is left out, so reading gives 0 rather than 9; backup_format,
    // backupfile and command never appear.
    const std::string text = build_restore_settings({item});
    EXPECT_EQ(text.find("found"), std::string::npos) << text;
    EXPECT_EQ(text.find("mysql"), std::string::npos) << text;
    EXPECT_EQ(text.find("backup_id"), std::string::npos) << text;
    EXPECT_EQ(Read(text)[0]->backup_id, 0);
}

// Item elements are never named after databases or tables: any name is only text.
TEST(RestoreSettingsWriter, AnyNameIsWrittenAsText)
{
    const std::vector<DB_RESTORE_DATA> items = {
        Item(0, "my db", "", 0), Item(0, "app$db", "", 1), Item(0, "o'k", "", 0), Item(0, "100%", "", 0),
        Item(0, "<a>", "", 0),   Item(0, "a&b", "", 0),    Item(0, "\"q\"", "", 0), Item(1, "fine", "my table", 1),
        Item(1, "x", "-1 #t", 0), Item(0, "caf\xc3\xa9 ]", "", 0),
    };
    const std::string text = build_restore_settings(items);
    for (const char* e : {"<restore_my", "<restore_app", "<restore_<", "restore_fine", "<restore_orders>"})
        EXPECT_EQ(text.find(e), std::string::npos) << e << " in " << text;
    size_t elements = 0;
    // One restore_item per item shows that no name merged or split an item.
    for (size_t p = 0; (p = text.find("<restore_item>", p)) != std::string::npos; ++p)
        ++elements;
    EXPECT_EQ(elements, items.size()) << text;
    Items read = Read(text);
    ASSERT_EQ(read.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].dbname + "/" + items[i].tablename);
        ExpectSameSettings(*read[i], items[i]);
    }
}

// Puts one element in a second item after a valid first item, so a bad value must reject the whole
// text, not only its own item.
#define ITEM(x) "<restore><ok><dbname>first</dbname></ok><r>" x "</r></restore>"
// Malformed XML gives "not well-formed"; integer fields reject words, empty text, fractions, hex,
// a value one past the 32-bit int maximum and a lone sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreSettingsBadText,
    ::testing::Values(
        BadText{"Unclosed", "<restore><restore_a><dbname>a</dbname>", "not well-formed"},
        BadText{"PlainText", "shop", "not well-formed"},
        BadText{"Blanks", "   ", "not well-formed"},
        BadText{"DeclarationOnly", "<?xml version=\"1.0\"?>", "not well-formed"},
        BadText{"TwoRoots", "<restore/><restore/>", "more than one root"},
        BadText{"TextAfterRoot", "<restore/>junk", "outside the root"},
        BadText{"LevelWord", ITEM("<backuplevel>one</backuplevel>"), "'one' is not a valid integer value"},
        BadText{"LevelEmpty", ITEM("<backuplevel></backuplevel>"), "'' is not a valid integer value"},
        BadText{"OverwriteFraction", ITEM("<overwrite>1.0</overwrite>"), "'1.0' is not a valid integer value"},
        BadText{"SelectionHex", ITEM("<backup_selection>0x1</backup_selection>"), "'0x1' is not a valid"},
        BadText{"IdTooLarge", ITEM("<backup_id>2147483648</backup_id>"), "'2147483648' is not a valid"},
        BadText{"IdSignOnly", ITEM("<backup_id>-</backup_id>"), "'-' is not a valid"}),
    [](const auto& info) { return std::string(info.param.name); });
#undef ITEM

}  // namespace
