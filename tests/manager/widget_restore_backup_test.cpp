// The restore selection widget on a catalogue with backup rows: the tree it offers, the
// right side and where it is stored, and the settings text it writes and reads back.
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include "restore_fixture.h"

// The catalogue fixture with one extra step for tests that need two widgets at the same time.
class ResBackupTest : public RestoreCatalogTest {
protected:
    // The first widget, kept while a second one loads its text.
    void KeepFirst(std::unique_ptr<TWidgetResBackup>& first) { first = std::move(widget_); }
};

// The tree has one root with a database-level folder and a table-level folder, each grouped by
// server and then by database. Only leaf items carry a record: Record returns null for every
// folder. Database names that differ only by case, such as "Shop" and "shop", are separate leaves.
// Every item starts unticked, and the right-side controls stay disabled until a leaf is shown.
TEST_F(ResBackupTest, TreeOffersOnlySuccessfulSqlBackupsByServerDatabaseAndTable)
{
    AddStandardBackups();
    Make();
    QTreeWidgetItem* root = W().tv->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(W().tv->topLevelItemCount(), 1);
    EXPECT_EQ(root->text(0), QStringLiteral("All Backups"));
    EXPECT_EQ(Captions(root), QStringList({"Database Level", "Table Level"}));
    EXPECT_EQ(Captions(Node({"Database Level"})), QStringList({"local", "other"}));
    // Two databases told apart by case are two items; failed and XML backups are absent.
    EXPECT_EQ(Captions(Node({"Database Level", "local"})), QStringList({QString::fromStdString(kOddDb), "Shop", "shop"}));
    EXPECT_EQ(Captions(Node({"Table Level", "local", "shop"})), QStringList({"lines", "orders"}));
    EXPECT_EQ(W().Record(Node({"Database Level"})), nullptr);
    EXPECT_EQ(W().Record(Node({"Table Level", "local", "shop"})), nullptr);
    RESTORE_NODE_DATA* orders = W().Record(Table("local", "shop", "orders"));
    ASSERT_NE(orders, nullptr);
    EXPECT_EQ(orders->item.backuplevel, 1);
    EXPECT_EQ(orders->item.target_server, "local");
    EXPECT_EQ(orders->item.target_dbname, "shop");
    for (QTreeWidgetItemIterator it(W().tv); *it; ++it)
        EXPECT_EQ(ReadCheckState(*it), csUnchecked) << (*it)->text(0).toStdString();
    // Nothing shown yet: the right side is off.
    EXPECT_FALSE(W().cmbserver->isEnabled());
    EXPECT_FALSE(W().btnreset->isEnabled());
    // Two target servers are offered, and the character set list has 37 entries with "<Default>"
    // first.
    EXPECT_EQ(W().cmbserver->count(), 2);
    EXPECT_EQ(W().cmbcharset->count(), 37);
    EXPECT_EQ(W().cmbcharset->itemText(0), QStringLiteral("<Default>"));
}

// The most used character sets come first; every stored choice shows as its item, and
// what the list does not hold, other letter case included (the agent would pass no
// character set for it either), shows the default.
TEST_F(ResBackupTest, CharsetListOrderAndStoredTextsLoadToTheirChoice)
{
    AddStandardBackups();
    Make();
    const QStringList expected = {
        "<Default>", "UTF-8 Unicode", "GBK Simplified Chinese", "GB2312 Simplified Chinese",
        "Big5 Traditional Chinese", "DEC West European", "DOS West European", "HP West European",
        "KOI8-R Relcom Russian", "cp1252 West European", "ISO 8859-2 Central European", "7bit Swedish", "US ASCII",
        "EUC-JP Japanese", "Shift-JIS Japanese", "ISO 8859-8 Hebrew", "TIS620 Thai", "EUC-KR Korean",
        "KOI8-U Ukrainian", "ISO 8859-7 Greek", "Windows Central European", "ISO 8859-9 Turkish",
        "ARMSCII-8 Armenian", "UCS-2 Unicode", "DOS Russian", "DOS Kamenicky Czech-Slovak", "Mac Central European",
        "Mac West European", "DOS Central European", "ISO 8859-13 Baltic", "Windows Cyrillic", "Windows Arabic",
        "Windows Baltic", "Binary pseudo charset", "GEOSTD8 Georgian", "SJIS for Windows Japanese",
        "UJIS for Windows Japanese"};
    QStringList items;
    for (int i = 0; i < W().cmbcharset->count(); ++i)
        items << W().cmbcharset->itemText(i);
    // The order is checked in full, so inserting or moving a character set breaks this test and
    // changes what every index in the list means.
    EXPECT_EQ(items, expected);

    struct Case {
        QString stored;
        QString shown;
    };
    std::vector<Case> cases;
    for (const QString& item : expected)
        cases.push_back({item, item});
    // The match is case-sensitive: "utf-8 unicode" does not match "UTF-8 Unicode". Like an empty
    // or unknown name, it falls back to "<Default>".
    cases.push_back({"utf-8 unicode", "<Default>"});
    cases.push_back({"", "<Default>"});
    cases.push_back({"latin1", "<Default>"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        Make();
        QString message;
        // The stored text is escaped before it goes into the XML, because "<Default>" written raw
        // would make the document unreadable.
        ASSERT_TRUE(W().LoadFromXml(Format("<restore><a><backuplevel>0</backuplevel><servername>local</servername>"
                                           "<dbname>shop</dbname><charset>%s</charset><target_server>local"
                                           "</target_server><target_dbname>shop</target_dbname></a></restore>",
                                           c.stored.toHtmlEscaped().toStdString().c_str()),
                                    message))
            << message.toStdString();
        EXPECT_EQ(W().cmbcharset->currentText(), c.shown);
    }
}

// The only backup added never reaches the tree, so the root has no children. With nothing ticked,
// Validate refuses with its own message.
TEST_F(ResBackupTest, EmptyCatalogueShowsTheRootAndRefusesToSave)
{
    AddBackup(0, "local", "failed", "", "2026-01-01 10:00:00", 0);
    Make();
    EXPECT_EQ(W().tv->topLevelItem(0)->childCount(), 0);
    QString message;
    EXPECT_FALSE(Validate(&message));
    EXPECT_EQ(message, QStringLiteral("No database or table is selected for restoring."));
}

// Selecting a database item fills the backup list newest first. Column 2 shows the size with
// thousands separators, and BackupId reads a row's catalogue id.
TEST_F(ResBackupTest, BackupListNewestFirstWithSizesAndOneCheckedRow)
{
    AddStandardBackups();
    Make();
    Select(Db("local", "shop"));
    ASSERT_EQ(W().lvbackups->topLevelItemCount(), 2);
    QTreeWidgetItem* newer = W().lvbackups->topLevelItem(0);
    QTreeWidgetItem* older = W().lvbackups->topLevelItem(1);
    EXPECT_EQ(newer->text(0), QStringLiteral("2026-02-01 10:00:00"));
    EXPECT_EQ(TWidgetResBackup::BackupId(newer), newerShop_);
    EXPECT_EQ(older->text(2), QStringLiteral("1,234,567"));
    EXPECT_TRUE(W().ckboverwrite->isEnabled());
    EXPECT_FALSE(W().lvbackups->isEnabled());  // the newest backup until one is chosen

    // In chosen-backup mode the rows behave like radio buttons: checking one clears the others.
    // Clicking the checked row again clears it and leaves no row checked.
    ClickRadio(W().rbselect);
    ASSERT_TRUE(W().lvbackups->isEnabled());
    ClickBox(W().lvbackups, newer);
    ClickBox(W().lvbackups, older);
    EXPECT_EQ(ReadCheckState(newer), csUnchecked);
    EXPECT_EQ(ReadCheckState(older), csChecked);
    ClickBox(W().lvbackups, older);
    EXPECT_EQ(ReadCheckState(older), csUnchecked);

    // A ticked item in chosen-backup mode with no row checked cannot be left.
    ClickBox(W().tv, Db("local", "shop"));
    Select(Table("local", "shop", "orders"));
    EXPECT_EQ(Boxes().messages, QStringList({"No backup is selected."}));
    EXPECT_EQ(W().tv->currentItem(), Db("local", "shop"));
    EXPECT_EQ(W().ShownNode(), Db("local", "shop"));

    // Once a row is checked the item can be left, and leaving it writes the mode, the row's id and
    // its file path into the database's record.
    ClickBox(W().lvbackups, older);
    Select(Table("local", "shop", "orders"));
    EXPECT_EQ(W().ShownNode(), Table("local", "shop", "orders"));
    EXPECT_FALSE(W().ckboverwrite->isEnabled());  // a table item never drops its database
    const DB_RESTORE_DATA& shop = W().Record(Db("local", "shop"))->item;
    EXPECT_EQ(shop.backup_selection, 1);
    EXPECT_EQ(shop.backup_id, olderShop_);
    EXPECT_EQ(shop.backupset, files_.File("b1.sql"));

    // Shown again, the chosen row is checked.
    Select(Db("local", "shop"));
    EXPECT_TRUE(W().rbselect->isChecked());
    // Showing the item again restores the stored choice: the older row, at index 1, is checked.
    EXPECT_EQ(ReadCheckState(W().lvbackups->topLevelItem(1)), csChecked);
}

// The right side belongs to the item it shows, whatever is selected next: another item,
// a folder, the root, or nothing before OK.
TEST_F(ResBackupTest, RightSideIsStoredWhenTheItemStopsBeingShown)
{
    AddStandardBackups();
    struct Case {
        const char* name;
        std::vector<std::string> next;  // node selected after the edit; empty: none (OK at once)
        bool back = false;              // then the item again: its right side is on
    } cases[] = {
        {"AnotherItem", {"Database Level", "local", "Shop"}},
        {"Folder", {"Database Level"}},
        {"Root", {}},
        {"OkAtOnce", {"-"}},
        {"FolderThenTheItemAgain", {"Database Level"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh widget for each case, so ticks and records from the previous case are gone.
        Make();
        ClickBox(W().tv, Db("local", "shop"));
        Select(Db("local", "shop"));
        W().cmbserver->setCurrentIndex(W().cmbserver->findText("target"));
        W().edtdbname->setText("new db 'x'");
        W().cmbcharset->setCurrentIndex(W().cmbcharset->findText("UTF-8 Unicode"));
        W().ckboverwrite->setChecked(true);
        // An empty path selects the root; "-" selects nothing, so the right side is stored only
        // when Validate runs.
        if (c.next.empty())
            Select(W().tv->topLevelItem(0));
        else if (c.next[0] != "-")
            Select(Node(c.next));
        if (c.back) {
            Select(Db("local", "shop"));
            // Back on a ticked item, every right-side control except the backup list is enabled.
            for (QWidget* w : std::initializer_list<QWidget*>{W().rblatest, W().rbselect, W().cmbserver, W().edtdbname,
                                                              W().ckboverwrite, W().btnreset})
                EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
            EXPECT_FALSE(W().lvbackups->isEnabled());  // the newest backup is still the choice
        }
        QString message;
        // Validate must succeed before SaveToXml, because it stores the right side of the item
        // still shown.
        ASSERT_TRUE(Validate(&message)) << message.toStdString();
        RestoreItems items = ReadBack(W().SaveToXml());
        // Only the one ticked item is saved; the items that were merely shown do not count.
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]->target_server, "target");
        EXPECT_EQ(items[0]->target_dbname, "new db 'x'");
        EXPECT_EQ(items[0]->charset, "UTF-8 Unicode");
        EXPECT_EQ(items[0]->overwrite, 1);
        EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join("|").toStdString();
    }
}

// Leaving a ticked item with an empty target name shows "No target database is entered." and keeps
// it shown. Validate then reports the missing server through its out parameter, without a box. The
// server is checked before the name, since both are missing here.
TEST_F(ResBackupTest, IncompleteRightSideKeepsTheItemShown)
{
    AddStandardBackups();
    Make();
    ClickBox(W().tv, Db("local", "shop"));
    Select(Db("local", "shop"));
    W().edtdbname->clear();
    Select(Node({"Database Level"}));
    W().cmbserver->setCurrentIndex(-1);
    QString message;
    EXPECT_FALSE(Validate(&message));
    EXPECT_EQ(message, QStringLiteral("Please select a target server."));
    EXPECT_EQ(Boxes().messages, QStringList({"No target database is entered."}));
    EXPECT_EQ(W().tv->currentItem(), Db("local", "shop"));

    // An unticked item keeps what it had and may be left.
    W().cmbserver->setCurrentIndex(0);
    W().edtdbname->setText("kept");
    ClickBox(W().tv, Db("local", "shop"));
    W().edtdbname->clear();
    Select(Db("local", "Shop"));
    EXPECT_EQ(W().ShownNode(), Db("local", "Shop"));
    EXPECT_EQ(W().Record(Db("local", "shop"))->item.target_dbname, "shop");
}

// Ticks one server folder (its three databases), one table, a chosen backup for "shop", a renamed
// target for the odd database and a different server for the table. The saved text must then read
// back item by item.
TEST_F(ResBackupTest, SavedTextReadsBackAsTheAgentReadsIt)
{
    AddStandardBackups();
    Make();
    // The whole database level, one table, a chosen backup and a renamed target.
    ClickBox(W().tv, Node({"Database Level", "local"}));
    ClickBox(W().tv, Table("local", "shop", "orders"));
    Select(Db("local", "shop"));
    ClickRadio(W().rbselect);
    ClickBox(W().lvbackups, W().lvbackups->topLevelItem(0));
    // Leaving "shop" here stores its chosen backup before the odd database is edited.
    Select(Db("local", kOddDb));
    W().edtdbname->setText(QString::fromStdString(kOddDb + " copy"));
    Select(Table("local", "shop", "orders"));
    W().cmbserver->setCurrentIndex(W().cmbserver->findText("target"));
    QString message;
    ASSERT_TRUE(Validate(&message)) << message.toStdString();
    const std::string text = W().SaveToXml();

    RestoreItems items = ReadBack(text);
    // Items are saved in tree order, database level first and then table level. "Shop" was never
    // shown, so its character set stays empty while every shown item gets "<Default>".
    ASSERT_EQ(items.size(), 4u);
    struct Want {
        int level;
        std::string db, table, target_server, target_db, charset;
        int selection, id;
    } want[] = {
        {0, kOddDb, "", "local", kOddDb + " copy", "<Default>", 0, 0},
        {0, "Shop", "", "local", "Shop", "", 0, 0},  // never shown: as the tree was built
        {0, "shop", "", "local", "shop", "<Default>", 1, newerShop_},
        {1, "shop", "orders", "target", "shop", "<Default>", 0, 0},
    };
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i]->backuplevel, want[i].level);
        EXPECT_EQ(items[i]->servername, "local");
        EXPECT_EQ(items[i]->dbname, want[i].db);
        EXPECT_EQ(items[i]->tablename, want[i].table);
        EXPECT_EQ(items[i]->target_server, want[i].target_server);
        EXPECT_EQ(items[i]->target_dbname, want[i].target_db);
        EXPECT_EQ(items[i]->charset, want[i].charset);
        EXPECT_EQ(items[i]->backup_selection, want[i].selection);
        EXPECT_EQ(items[i]->backup_id, want[i].id);
        EXPECT_EQ(items[i]->overwrite, 0);
    }
    EXPECT_EQ(items[2]->backupset, files_.File("b2.sql"));
    // The summary joins one bracketed "server->database" or "server->database->table" entry per
    // saved item, separated by commas.
    EXPECT_EQ(W().GetDatabasesText(),
              "[local->" + kOddDb + "],[local->Shop],[local->shop],[local->shop->orders]");
    // Saved elements are not named after their items; older "restore_<name>" elements are still
    // read, as OldTextsLoad shows.
    EXPECT_EQ(text.find("<restore_shop"), std::string::npos) << text;

    // A second widget loads the text to the same ticks and settings.
    std::unique_ptr<TWidgetResBackup> first;
    // The first widget is kept so the two summaries can be compared at the end.
    KeepFirst(first);
    Make();
    ASSERT_TRUE(W().LoadFromXml(text, message)) << message.toStdString();
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join("|").toStdString();
    // After loading, the first saved item is the one shown.
    EXPECT_EQ(W().ShownNode(), Db("local", kOddDb));
    EXPECT_EQ(W().edtdbname->text().toStdString(), kOddDb + " copy");
    EXPECT_EQ(ReadCheckState(Node({"Database Level", "local"})), csChecked);
    // A folder with only some leaves ticked shows the partial state.
    EXPECT_EQ(ReadCheckState(Node({"Database Level"})), csPartial);  // "other" stays unticked
    ASSERT_TRUE(Validate(&message)) << message.toStdString();
    // A load followed by a save reproduces the text byte for byte.
    EXPECT_EQ(W().SaveToXml(), text);
    EXPECT_EQ(W().GetDatabasesText(), first->GetDatabasesText());
}

// The same-target button copies the right side into every ticked leaf, table items included. It
// leaves the shown item's own record untouched when that item is not ticked. It refuses with a box
// when the target name is empty.
TEST_F(ResBackupTest, SameTargetForTickedItemsIncludesTableItems)
{
    AddStandardBackups();
    Make();
    ClickBox(W().tv, Db("local", "shop"));
    ClickBox(W().tv, Table("local", "shop", "lines"));
    Select(Db("local", "Shop"));  // not ticked: not changed
    // With the right side still valid, the click shows no message.
    QTest::mouseClick(W().btnsametarget, Qt::LeftButton);
    EXPECT_TRUE(Boxes().messages.isEmpty());
    W().cmbserver->setCurrentIndex(W().cmbserver->findText("target"));
    W().edtdbname->clear();
    QTest::mouseClick(W().btnsametarget, Qt::LeftButton);
    EXPECT_EQ(Boxes().messages, QStringList({"No target database is entered."}));
    W().edtdbname->setText("all");
    W().ckboverwrite->setChecked(true);
    QTest::mouseClick(W().btnsametarget, Qt::LeftButton);
    for (QTreeWidgetItem* node : {Db("local", "shop"), Table("local", "shop", "lines")}) {
        const DB_RESTORE_DATA& d = W().Record(node)->item;
        EXPECT_EQ(d.target_server, "target");
        EXPECT_EQ(d.target_dbname, "all");
        EXPECT_EQ(d.overwrite, 1);
        // The character set is copied too, here the "<Default>" entry the right side held.
        EXPECT_EQ(d.charset, "<Default>");
    }
    EXPECT_EQ(W().Record(Db("local", "Shop"))->item.target_dbname, "Shop");

    // Reset puts the source back into the right side only.
    QTest::mouseClick(W().btnreset, Qt::LeftButton);
    // Reset shows the shown item's source server and database, "local" and "Shop".
    EXPECT_EQ(W().cmbserver->currentText(), QStringLiteral("local"));
    EXPECT_EQ(W().edtdbname->text(), QStringLiteral("Shop"));
}

// Texts of earlier versions and of a catalogue that changed since the job was saved.
TEST_F(ResBackupTest, OldTextsLoad)
{
    AddStandardBackups();
    struct Case {
        const char* name;
        std::string text;
        QStringList messages;   // shown while loading
        std::string saved;      // GetDatabasesText after a save, when it validates
        QString validation;     // else its message
    } cases[] = {
        {"ElementsNamedAfterItemsAndServerInOtherCase",
         "<?xml version=\"1.0\"?><restore><restore_shop><backuplevel>0</backuplevel><servername>LOCAL</servername>"
         "<dbname>shop</dbname><charset>UTF-8 Unicode</charset><target_server>Target</target_server>"
         "<target_dbname>s2</target_dbname><overwrite>1</overwrite><backup_selection>0</backup_selection>"
         "</restore_shop></restore>",
         {},
         "[local->shop]",
         {}},
        {"BackupsGoneAndADroppedDatabase",
         "<restore><restore_gone><backuplevel>0</backuplevel><servername>local</servername><dbname>gone</dbname>"
         "</restore_gone><restore_t><backuplevel>1</backuplevel><servername>local</servername><dbname>shop</dbname>"
         "<tablename>dropped</tablename></restore_t><x><backuplevel>0</backuplevel><servername>local</servername>"
         "<dbname>Shop</dbname><target_server>local</target_server><target_dbname>dropped_db</target_dbname></x>"
         "</restore>",
         {"A backup of this job no longer exists (server: local, database: gone).",
          "A backup of this job no longer exists (server: local, database: shop, table: dropped)."},
         "[local->Shop]",
         {}},
        {"ChosenBackupAndTargetServerGone",
         Format("<restore><a><backuplevel>0</backuplevel><servername>local</servername><dbname>shop</dbname>"
                "<target_server>old</target_server><target_dbname>shop</target_dbname><backup_selection>1"
                "</backup_selection><backupset>/gone.sql</backupset><backup_id>%d</backup_id></a></restore>",
                9999),
         {"MySQL server old has been renamed or deleted.", "Backup /gone.sql has been renamed or deleted."},
         "",
         "No backup is selected."},
        {"NeverShownItemOfAnUnconfiguredServer",
         "<restore><a><backuplevel>0</backuplevel><servername>local</servername><dbname>shop</dbname>"
         "<target_server>local</target_server><target_dbname>shop</target_dbname></a><b><backuplevel>0</backuplevel>"
         "<servername>other</servername><dbname>crm</dbname><target_server>other</target_server>"
         "<target_dbname>crm</target_dbname></b></restore>",
         {},
         "",
         "MySQL server other has been renamed or deleted."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scripted boxes outlive Make, so the list is cleared for each case.
        Boxes().messages.clear();
        Make();
        QString message;
        ASSERT_TRUE(W().LoadFromXml(c.text, message)) << message.toStdString();
        EXPECT_EQ(Boxes().messages, c.messages);
        const bool ok = Validate(&message);
        EXPECT_EQ(ok, c.validation.isEmpty()) << message.toStdString();
        if (!ok) {
            EXPECT_EQ(message, c.validation);
            // A text that fails validation is not saved.
            continue;
        }
        // The summary is read after SaveToXml, as in the other tests.
        W().SaveToXml();
        EXPECT_EQ(W().GetDatabasesText(), c.saved);
    }
    // The first case kept its settings through the load.
    Make();
    QString message;
    ASSERT_TRUE(W().LoadFromXml(cases[0].text, message));
    const DB_RESTORE_DATA& d = W().Record(Db("local", "shop"))->item;
    // The record keeps "Target" as written, while the combo shows the configured "target".
    EXPECT_EQ(d.target_server, "Target");
    EXPECT_EQ(W().cmbserver->currentText(), QStringLiteral("target"));
    EXPECT_EQ(W().cmbcharset->currentText(), QStringLiteral("UTF-8 Unicode"));
    EXPECT_TRUE(W().ckboverwrite->isChecked());
}

// A truncated document and a non-numeric overwrite value both make LoadFromXml fail with a
// message, and nothing in the tree is ticked.
TEST_F(ResBackupTest, UnreadableTextTicksNothing)
{
    AddStandardBackups();
    for (const char* text : {"<restore><a><backuplevel>0</backuplevel>", "<restore><a><dbname>shop</dbname>"
                                                                          "<servername>local</servername>"
                                                                          "<overwrite>yes</overwrite></a></restore>"}) {
        SCOPED_TRACE(text);
        Make();
        QString message;
        EXPECT_FALSE(W().LoadFromXml(text, message));
        EXPECT_FALSE(message.isEmpty());
        EXPECT_EQ(ReadCheckState(W().tv->topLevelItem(0)), csUnchecked);
    }
}
