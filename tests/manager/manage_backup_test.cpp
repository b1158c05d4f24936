// The backup catalogue page on a real catalogue and real files: the tree of successful
// backups, the list of a leaf, toggling, deleting and renaming backup files.
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "backup_file_move.h"
#include "check_list_view.h"
#include "check_tree_view.h"
#include "convert_backup.h"
#include "convert_message_window.h"
#include "convert_control.h"
#include "delete_backup.h"
#include "manager_data.h"
#include "manage_backup.h"
#include "rename_backup.h"
#include "helpers.h"
#include "accessible.h"
#include "manager_fixture.h"
#include "tab_chain.h"

namespace fs = std::filesystem;

// Rows are described by the fields they differ in; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Fixture for the backup page tests: each test fills tblbackups through Add, writes the backup
// files into files_, opens a page with Page and drives it by clicks and keys. TNextModal handlers
// answer the dialogs the page opens. Count and NameOf read the catalogue back, so a test can check
// that a file and its row changed together.
class ManageBackupTest : public ManagerFixture {
protected:
    // One catalogue row, given by the fields a test sets through designated initialisers. The
    // defaults make a successful database-level backup of database shop on server local with
    // format 1.
    struct Backup {
        std::string server = "local";
        std::string db = "shop";
        std::string table;  // empty: database level
        std::string file;
        int isok = 1;
        std::string created = "2026-01-01 10:00:00";
        int format = 1;
    };
    // Inserts the row and returns its id as int. backuplevel is derived from table: Add({}) gives
    // 0 and lands under Database Level, while Add({.table = "orders"}) gives 1 and lands under
    // Table Level. jobid, jobname, jobtype and outputfiletype are the same on every row.
    int Add(const Backup& b)
    {
        return static_cast<int>(InsertRow("tblbackups", {{"jobid", int64_t{1}},
                                                         {"jobname", std::string("nightly")},
                                                         {"backuplevel", int64_t{b.table.empty() ? 0 : 1}},
                                                         {"jobtype", int64_t{0}},
                                                         {"servername", b.server},
                                                         {"dbname", b.db},
                                                         {"tablename", b.table},
                                                         {"backupname", b.file},
                                                         {"creationtime", b.created},
                                                         {"backup_format", int64_t{b.format}},
                                                         {"isok", int64_t{b.isok}},
                                                         {"outputfiletype", int64_t{0}}}));
    }
    // The condition is pasted into the SQL as it is, so callers quote values themselves with
    // SqlQuote or literal quotes. A failed query returns -1, so it cannot pass as an expected
    // count of 0.
    int Count(const std::string& where = "1=1")
    {
        auto q = Db().Query("select count(*) as n from tblbackups where " + where);
        return q ? q->FieldByName("n").AsInteger() : -1;
    }
    std::string NameOf(int id)
    {
        auto q = Db().Query("select backupname from tblbackups where id=?", {int64_t{id}});
        return q && !q->Eof() ? q->FieldByName("backupname").AsString() : "<none>";
    }
    // Returns the full path inside files_, which is what Add stores as backupname. The default
    // text "data" is 4 bytes long.
    std::string File(const std::string& name, const std::string& text = "data")
    {
        std::string path = files_.File(name);
        WriteFileText(path, text);
        return path;
    }
    // The texts of a node's children, in order.
    static QStringList Children(QTreeWidgetItem* node)
    {
        QStringList out;
        // A null node makes the loop run zero times and return an empty list, so nested calls such
        // as Children(Child(...)) fail in a comparison rather than crash.
        for (int i = 0; node && i < node->childCount(); ++i)
            out << node->child(i)->text(0);
        return out;
    }
    // Returns the first child whose column-0 text matches exactly, letter case included, or
    // nullptr. A null node also gives nullptr, so lookups can be chained.
    static QTreeWidgetItem* Child(QTreeWidgetItem* node, const QString& text)
    {
        for (int i = 0; node && i < node->childCount(); ++i)
            if (node->child(i)->text(0) == text)
                return node->child(i);
        return nullptr;
    }
    // The page is shown and given a real size so that visibility checks, rectangles and mouse
    // clicks on its widgets work. The caller owns it.
    std::unique_ptr<TManageBackupPage> Page()
    {
        auto page = std::make_unique<TManageBackupPage>();
        page->resize(1000, 600);
        page->show();
        return page;
    }
    // Makes the leaf the tree's current node, as a click or the keyboard does.
    static void Choose(TManageBackupPage& page, QTreeWidgetItem* leaf)
    {
        // ASSERT_NE in a void helper ends only Choose. The calling test goes on, and its checks on
        // the list then fail.
        ASSERT_NE(leaf, nullptr);
        // The tests expect the list view to be filled right after the current item changes, with
        // no other call.
        page.tv->setCurrentItem(leaf);
    }
    // Always looks on server local. Level 0 is the database level and 1 the table level, matching
    // how Add sets backuplevel. Pass an empty table for a database leaf.
    static QTreeWidgetItem* Leaf(TManageBackupPage& page, int level, const std::string& db, const std::string& table = "")
    {
        return page.FindCatalogNode(level, "local", db, table);
    }
    // Column 0 of each list row holds the full backup path, so the tests compare these captions
    // with paths returned by File.
    static QStringList Captions(TManageBackupPage& page)
    {
        QStringList out;
        for (int i = 0; i < page.lv->topLevelItemCount(); ++i)
            out << page.lv->topLevelItem(i)->text(0);
        return out;
    }
    // Sets each box directly, without a click, so the page's own toggle handling is not involved.
    static void CheckAll(TManageBackupPage& page)
    {
        for (int i = 0; i < page.lv->topLevelItemCount(); ++i)
            WriteCheckState(page.lv->topLevelItem(i), csChecked);
    }
    // Runs Rename with the text typed into the dialog and OK pressed.
    void Rename(TManageBackupPage& page, int row, const QString& typed)
    {
        // The row is made current first because Rename acts on the current row, and the handler
        // checks that edtold shows that row's path.
        page.lv->setCurrentItem(page.lv->topLevelItem(row));
        TNextModal next([&](QDialog* d) {
            auto* r = qobject_cast<TRenameBackupDialog*>(d);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->edtold->text(), page.lv->topLevelItem(row)->text(0));
            EXPECT_TRUE(r->edtnew->text().isEmpty());
            r->edtnew->setText(typed);
            QTest::mouseClick(r->btnok, Qt::LeftButton);
            // A dialog still visible after OK has refused the text, for example an empty name.
            // Rejecting it ends the modal, so the click on btnrename returns.
            if (r->isVisible())
                r->reject();  // refused by the dialog itself
        });
        QTest::mouseClick(page.btnrename, Qt::LeftButton);
    }

    // Holds every backup file a test writes. Each test gets a fresh folder.
    TempDir files_;
};

// Only names with at least one isok=1 row get a tree node. A leaf's list also shows that leaf's
// failed rows.
TEST_F(ManageBackupTest, TreeHoldsSuccessfulBackupsAndLeafListsFailedOnesToo)
{
    // 1234 bytes, so the size column is expected to read "1,234" with a thousands separator.
    const std::string good = File("[local]_[shop]_[1].sql", std::string(1234, 'x'));
    // This path is never written, so its row lists size 0 and the failed status.
    const std::string gone = files_.File("[local]_[shop]_[0].sql");  // never made
    // gone is created a day after good, so it becomes row 0. The list shows the newest first.
    Add({.file = good, .created = "2026-01-02 10:00:00"});
    Add({.file = gone, .isok = 0, .created = "2026-01-03 10:00:00"});
    // Databases whose names differ only in letter case are two databases.
    Add({.db = "Shop", .file = File("big.sql")});
    // Only failed backups: no leaf.
    Add({.db = "failedonly", .file = File("f.sql"), .isok = 0});
    // Server remote has only a failed backup, so Database Level holds local alone.
    Add({.server = "remote", .db = "crm", .file = File("crm.sql"), .isok = 0});
    Add({.db = "shop", .table = "orders", .file = File("orders.sql")});
    // The failed lines table gets no leaf, which leaves orders as the only table under shop.
    Add({.db = "shop", .table = "lines", .file = File("lines.sql"), .isok = 0});

    auto page = Page();
    ASSERT_EQ(page->tv->topLevelItemCount(), 1);
    QTreeWidgetItem* root = page->tv->topLevelItem(0);
    EXPECT_EQ(root->text(0), QStringLiteral("All Backups"));
    EXPECT_EQ(Children(root), (QStringList{"Database Level", "Table Level"}));
    QTreeWidgetItem* dbLevel = Child(root, QStringLiteral("Database Level"));
    EXPECT_EQ(Children(dbLevel), QStringList{"local"});
    // Shop and shop are separate children, and Shop is listed first.
    EXPECT_EQ(Children(Child(dbLevel, "local")), (QStringList{"Shop", "shop"}));
    QTreeWidgetItem* tableServer = Child(Child(root, QStringLiteral("Table Level")), "local");
    EXPECT_EQ(Children(tableServer), QStringList{"shop"});
    EXPECT_EQ(Children(Child(tableServer, "shop")), QStringList{"orders"});
    // Each node kind has its own image index, both for the root and for a table leaf.
    EXPECT_EQ(TCheckTreeView::ImageIndex(root), TManageBackupPage::imRoot);
    EXPECT_EQ(TCheckTreeView::ImageIndex(Child(tableServer, "shop")->child(0)), TManageBackupPage::imTable);

    // The database-level shop leaf lists only its own two rows: not Shop's big.sql and not the
    // table-level orders row.
    Choose(*page, Leaf(*page, 0, "shop"));
    ASSERT_EQ(page->lv->topLevelItemCount(), 2);
    QTreeWidgetItem* newest = page->lv->topLevelItem(0);
    EXPECT_EQ(newest->text(0).toStdString(), gone);
    EXPECT_EQ(newest->text(1), QStringLiteral("0"));
    EXPECT_EQ(newest->text(3), QStringLiteral("Created by failed job"));
    QTreeWidgetItem* older = page->lv->topLevelItem(1);
    EXPECT_EQ(older->text(1), QStringLiteral("1,234"));
    EXPECT_EQ(older->text(2), QStringLiteral("2026-01-02 10:00:00"));
    EXPECT_EQ(older->text(3), QStringLiteral("OK"));
    // New rows start unchecked.
    EXPECT_EQ(ReadCheckState(older), csUnchecked);

    // The listed leaf is not read again; Refresh reads it and finds the leaf again.
    Add({.file = File("later.sql"), .created = "2026-02-01 00:00:00"});
    // Asking again for the leaf that is already listed leaves the list at 2, although a third row
    // now exists.
    page->ListNodeBackups(Leaf(*page, 0, "shop"));
    EXPECT_EQ(page->lv->topLevelItemCount(), 2);
    // After Refresh, the current node is compared with a fresh Leaf lookup, so the page has to
    // select the same catalogue node again.
    QTest::mouseClick(page->btnrefresh, Qt::LeftButton);
    QTreeWidgetItem* again = page->tv->currentItem();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again, Leaf(*page, 0, "shop"));
    EXPECT_EQ(page->ListedLeaf(), again);
    EXPECT_EQ(page->lv->topLevelItemCount(), 3);

    // A table leaf lists its table only; the leaf is gone after Refresh when its
    // successful backups are.
    Choose(*page, Leaf(*page, 1, "shop", "orders"));
    EXPECT_EQ(Captions(*page), QStringList{QString::fromStdString(files_.File("orders.sql"))});
    // Removing the only successful row of orders removes the leaf at the next Refresh. The list is
    // then emptied and ListedLeaf cleared.
    Exec("delete from tblbackups where tablename='orders'");
    QTest::mouseClick(page->btnrefresh, Qt::LeftButton);
    EXPECT_EQ(Leaf(*page, 1, "shop", "orders"), nullptr);
    EXPECT_EQ(page->lv->topLevelItemCount(), 0);
    EXPECT_EQ(page->ListedLeaf(), nullptr);
    // None of the steps above may show a message box.
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join('|').toStdString();
}

// Toggle all inverts each box on its own rather than setting them all to one state.
TEST_F(ManageBackupTest, ToggleAllInvertsEveryCheckAndAClickOnABoxTogglesIt)
{
    // Creation days 1 to 3, so t2 is row 0.
    for (int i = 0; i < 3; ++i)
        Add({.file = File(Format("t%d.sql", i)), .created = Format("2026-01-0%d 00:00:00", i + 1)});
    auto page = Page();
    Choose(*page, Leaf(*page, 0, "shop"));
    ASSERT_EQ(page->lv->topLevelItemCount(), 3);
    QTreeWidgetItem* first = page->lv->topLevelItem(0);
    // Clicking the centre of the box's rectangle inside the viewport both ticks it and makes the
    // row current.
    QTest::mouseClick(page->lv->viewport(), Qt::LeftButton, {}, page->lv->CheckRect(first).center());
    EXPECT_EQ(ReadCheckState(first), csChecked);
    EXPECT_EQ(page->lv->currentItem(), first);
    // One row was checked and two were not, so after inverting the first is unchecked and the
    // other two are checked.
    QTest::mouseClick(page->btntoggleall, Qt::LeftButton);
    EXPECT_EQ(ReadCheckState(first), csUnchecked);
    EXPECT_EQ(ReadCheckState(page->lv->topLevelItem(1)), csChecked);
    EXPECT_EQ(ReadCheckState(page->lv->topLevelItem(2)), csChecked);
    page->lv->setFocus();
    page->lv->setCurrentItem(page->lv->topLevelItem(2));
    // Space toggles the current row of the focused list.
    QTest::keyClick(page->lv, Qt::Key_Space);
    EXPECT_EQ(ReadCheckState(page->lv->topLevelItem(2)), csUnchecked);
}

// The same through the accessibility interfaces: a node chosen in the tree lists its
// backups, a backup's box is reported to the page (which ticks it), nothing is nameless.
TEST_F(ManageBackupTest, TreeAndListThroughTheAccessibilityInterfaces)
{
    for (int i = 0; i < 2; ++i)
        Add({.file = File(Format("t%d.sql", i)), .created = Format("2026-01-0%d 00:00:00", i + 1)});
    auto page = Page();
    QTreeWidgetItem* leaf = Leaf(*page, 0, "shop");
    ASSERT_NE(leaf, nullptr);
    page->tv->scrollToItem(leaf);
    // setFocusAction on the tree cell makes the leaf current, and that alone fills the list with
    // two rows.
    Act(CellOf(page->tv, leaf), QAccessibleActionInterface::setFocusAction());
    EXPECT_EQ(page->tv->currentItem(), leaf);
    ASSERT_EQ(page->lv->topLevelItemCount(), 2);
    QTreeWidgetItem* first = page->lv->topLevelItem(0);
    // toggleAction on the list cell reaches the page, which ticks the row. The accessible state
    // then reports it as checked too.
    Act(CellOf(page->lv, first), QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(ReadCheckState(first), csChecked);
    EXPECT_TRUE(CellOf(page->lv, first)->state().checked);
    // An empty string means no control is nameless and every header is named.
    EXPECT_EQ(UnnamedControls(page.get()), "");
    EXPECT_EQ(HeadersWithoutName(page.get()), "");
}

// Rows are listed newest first: kept, plain, gone, shared, folder, fifo. A row of database other
// shares shared's file but is not listed.
TEST_F(ManageBackupTest, DeleteRemovesRowsAndRegularFilesOnlyAndStopsAtAFolder)
{
    const std::string kept = File("kept.sql");
    const std::string shared = File("shared.sql");
    // A folder with a backup name, holding a file, which must survive.
    const std::string folder = files_.File("folder.sql");
    ASSERT_TRUE(fs::create_directory(folder));
    WriteFileText(folder + "/inside.txt", "x");
    const std::string fifo = files_.File("pipe.sql");
    // A FIFO, which must be neither opened nor removed.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string plain = File("plain.sql");
    // Never created: deleting a missing file still removes its row.
    const std::string gone = files_.File("gone.sql");
    Add({.file = kept, .created = "2026-01-09 00:00:00"});  // not checked
    Add({.file = plain, .created = "2026-01-08 00:00:00"});
    Add({.file = gone, .created = "2026-01-07 00:00:00"});
    Add({.file = shared, .created = "2026-01-06 00:00:00"});
    Add({.db = "other", .file = shared});  // the same file, recorded for another database
    Add({.file = folder, .created = "2026-01-05 00:00:00"});
    Add({.file = fifo, .created = "2026-01-04 00:00:00"});

    auto page = Page();
    Choose(*page, Leaf(*page, 0, "shop"));
    // Six rows, because the row of database other belongs to another leaf.
    ASSERT_EQ(page->lv->topLevelItemCount(), 6);
    // Rows 4 and 5 are the folder and the FIFO, and both list size 0.
    EXPECT_EQ(page->lv->topLevelItem(4)->text(1), QStringLiteral("0"));  // a folder has no size
    EXPECT_EQ(page->lv->topLevelItem(5)->text(1), QStringLiteral("0"));

    // Nothing checked.
    QTest::mouseClick(page->btndelete, Qt::LeftButton);
    EXPECT_EQ(Boxes().messages.value(0), QStringLiteral("No backup is selected."));

    CheckAll(*page);
    // Every row but kept is ticked, so the confirmation dialog lists 5 backups.
    WriteCheckState(page->lv->topLevelItem(0), csUnchecked);
    // "No" keeps everything.
    {
        TNextModal next([](QDialog* d) {
            auto* c = qobject_cast<TDeleteBackupDialog*>(d);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->lstbackups->count(), 5);
            // Button2 answers No, so all 7 rows stay, counting the row of database other.
            QTest::mouseClick(c->Button2, Qt::LeftButton);
        });
        QTest::mouseClick(page->btndelete, Qt::LeftButton);
    }
    EXPECT_EQ(Count(), 7);
    {
        // Button1 confirms. The walk removes plain, drops gone's row, drops shared's row but keeps
        // its file, then stops at the folder.
        TNextModal next([](QDialog* d) { QTest::mouseClick(qobject_cast<TDeleteBackupDialog*>(d)->Button1, Qt::LeftButton); });
        QTest::mouseClick(page->btndelete, Qt::LeftButton);
    }
    // The walk ends at the folder: its row is gone, the folder and what it holds are not.
    ASSERT_EQ(Boxes().messages.size(), 2);
    // The message joins the path and the system error text with two CRLF pairs.
    EXPECT_EQ(Boxes().messages[1].toStdString(), "The backup " + folder + " could not be deleted.\r\n\r\nIs a directory");
    EXPECT_TRUE(fs::exists(folder + "/inside.txt"));
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_TRUE(fs::exists(kept));
    // Still the backup of the other row.
    EXPECT_TRUE(fs::exists(shared));
    EXPECT_EQ(Count("backupname=" + SqlQuote(shared)), 1);
    EXPECT_EQ(Count("dbname='shop'"), 2);  // kept, and the FIFO after the folder
    // The list is rebuilt from what is left: kept, then the FIFO, still ticked.
    EXPECT_EQ(Captions(*page), (QStringList{QString::fromStdString(kept), QString::fromStdString(fifo)}));

    // A FIFO is never opened nor removed.
    {
        TNextModal next([](QDialog* d) { QTest::mouseClick(qobject_cast<TDeleteBackupDialog*>(d)->Button1, Qt::LeftButton); });
        QTest::mouseClick(page->btndelete, Qt::LeftButton);
    }
    ASSERT_EQ(Boxes().messages.size(), 3);
    // The FIFO fails with its own text. After this attempt only one shop row, kept, remains, while
    // the FIFO itself stays on disk.
    EXPECT_EQ(Boxes().messages[2].toStdString(), "The backup " + fifo + " could not be deleted.\r\n\r\nNot a regular file");
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(Count("dbname='shop'"), 1);
}

// Each case renames row 0. A refused case changes nothing, and an accepted one moves the file,
// updates the row and the caption, and becomes the start of the next case.
TEST_F(ManageBackupTest, RenameMovesTheFileAndTheRowOrNeither)
{
    const std::string old = File("[local]_[shop]_[1].sql", "one");
    const std::string taken = File("taken.sql", "other");
    const int id = Add({.file = old});
    auto page = Page();
    Choose(*page, Leaf(*page, 0, "shop"));
    ASSERT_EQ(page->lv->topLevelItemCount(), 1);
    // expectedPath is empty for refused cases, and message is the single box each attempt shows.
    struct Case {
        const char* what;
        QString typed;
        std::string expectedPath;  // "" : nothing moves
        QString message;
    };
    // Trailing slash, so a case's expected path is folder plus the bare name.
    const std::string folder = files_.Path() + "/";
    // Names resolve against the current file's folder. For example ../<folder name>/./final.sql
    // from <folder>/renamed.sql climbs one level, comes back into the same folder and gives
    // <folder>/final.sql. FINAL.sql after final.sql differs only in letter case and still counts
    // as a new name.
    const Case cases[] = {
        {"empty", QStringLiteral("  "), "", QStringLiteral("The new name is empty.")},
        {"the same file", QString::fromStdString(BaseName(old)), "", QStringLiteral("The two names must be different.")},
        {"a taken name", QStringLiteral("taken.sql"), "", QStringLiteral("File exists")},
        {"a missing folder", QStringLiteral("nowhere/x.sql"), "", QStringLiteral("No such file or directory")},
        {"a bare name stays in the folder", QStringLiteral("renamed.sql"), folder + "renamed.sql",
         QStringLiteral("Backup renamed.")},
        {"a quote in the name", QStringLiteral("it's 100% [x].sql"), folder + "it's 100% [x].sql",
         QStringLiteral("Backup renamed.")},
        {"a relative name with a folder", QStringLiteral("../") + QString::fromStdString(BaseName(files_.Path())) +
                                              QStringLiteral("/./final.sql"),
         folder + "final.sql", QStringLiteral("Backup renamed.")},
        {"letter case alone", QStringLiteral("FINAL.sql"), folder + "FINAL.sql", QStringLiteral("Backup renamed.")},
    };
    // Where the file is now. Only accepted cases move it.
    std::string current = old;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Boxes().messages.clear();
        Rename(*page, 0, c.typed);
        // Exactly one box per attempt, whether refused or accepted.
        ASSERT_EQ(Boxes().messages.size(), 1) << Boxes().messages.join('|').toStdString();
        EXPECT_EQ(Boxes().messages[0], c.message);
        if (!c.expectedPath.empty()) {
            // An accepted move leaves nothing at the old path.
            EXPECT_FALSE(fs::exists(current));
            current = c.expectedPath;
        }
        // Content, catalogue row and caption must all agree on the current path, and the taken
        // file is never overwritten.
        EXPECT_EQ(ReadFileText(current), "one");
        EXPECT_EQ(NameOf(id), current);
        EXPECT_EQ(page->lv->topLevelItem(0)->text(0).toStdString(), current);
        EXPECT_EQ(ReadFileText(taken), "other");
    }

    // The save-file dialog fills in the new name.
    page->lv->setCurrentItem(page->lv->topLevelItem(0));
    Boxes().AnswerPath(QString::fromStdString(folder + "chosen.sql"));
    TNextModal next([&](QDialog* d) {
        auto* r = qobject_cast<TRenameBackupDialog*>(d);
        QTest::mouseClick(r->btnbrowse, Qt::LeftButton);
        EXPECT_EQ(r->edtnew->text().toStdString(), folder + "chosen.sql");
        QTest::mouseClick(r->btncancel, Qt::LeftButton);
    });
    QTest::mouseClick(page->btnrename, Qt::LeftButton);
    EXPECT_EQ(NameOf(id), current);
}

// File names are bytes: a name that is not UTF-8 ("caf\xe9", Latin-1) reaches the file
// system as the catalogue holds it, in every action of the page. Beside it lies the file
// that a text decoding of that name would lead to ("caf\xef\xbf\xbd"), never touched.
TEST_F(ManageBackupTest, ANameThatIsNotUtf8IsActedOnAsTheVeryFile)
{
    // The decoy's name and content are checked once all three sections have run.
    const std::string decoyName = "caf\xef\xbf\xbd.sql";
    const std::string decoy = File(decoyName, "not this one");
    auto page = Page();
    // Resets the catalogue to one row for file, refreshes, and chooses the shop leaf, so each
    // section starts with exactly that backup listed. Returns the row's id.
    auto listOnly = [&](const std::string& file) {
        Exec("delete from tblbackups");
        const int id = Add({.file = file});
        QTest::mouseClick(page->btnrefresh, Qt::LeftButton);
        Choose(*page, Leaf(*page, 0, "shop"));
        EXPECT_EQ(page->lv->topLevelItemCount(), 1);
        return id;
    };

    {
        SCOPED_TRACE("rename");
        const std::string file = File("caf\xe9.sql", "latin-1 named");
        const int id = listOnly(file);
        // "latin-1 named" is 13 bytes, so the size shows that the page read the file by its own
        // bytes.
        EXPECT_EQ(page->lv->topLevelItem(0)->text(1), QStringLiteral("13"));
        Rename(*page, 0, QStringLiteral("renamed.sql"));
        EXPECT_EQ(Boxes().messages.value(0), QStringLiteral("Backup renamed."));
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(ReadFileText(files_.File("renamed.sql")), "latin-1 named");
        EXPECT_EQ(NameOf(id), files_.File("renamed.sql"));
    }
    {
        SCOPED_TRACE("convert");
        // "select 1;\n" is 10 bytes, which the conversion log reports as written.
        listOnly(File("caf\xe9.sql", "select 1;\n"));
        TempDir out;
        CheckAll(*page);
        TNextModal next([&](QDialog* d) {
            auto* options = qobject_cast<TConvertBackupDialog*>(d);
            ASSERT_NE(options, nullptr);
            options->edtoutput->setText(QString::fromStdString(out.Path()));
            QTest::mouseClick(options->OK, Qt::LeftButton);
        });
        QTest::mouseClick(page->btnconverttogz, Qt::LeftButton);
        // A QPointer becomes null when the window is destroyed, which the wait below relies on.
        QPointer<TConvertMessageWindow> window = page->Conversion()->Window();
        ASSERT_TRUE(window);
        ASSERT_TRUE(WaitUntil([&] { return !window->Running(); }));
        EXPECT_TRUE(window->mmmsg->toPlainText().contains(QStringLiteral("OK, bytes written : 10")))
            << window->mmmsg->toPlainText().toStdString();
        // The output takes the source's base name with .gz in the chosen folder. Only its first
        // two bytes are checked.
        EXPECT_EQ(ReadFileText(out.File("caf\xe9.gz")).substr(0, 2), "\x1f\x8b");
        window->btncancel->click();
        // The next section starts only once the window is gone, so two conversions never overlap.
        ASSERT_TRUE(WaitUntil([&] { return window.isNull(); }));
    }
    {
        SCOPED_TRACE("delete");
        const std::string file = files_.File("caf\xe9.sql");
        listOnly(file);
        CheckAll(*page);
        TNextModal next([](QDialog* d) { QTest::mouseClick(qobject_cast<TDeleteBackupDialog*>(d)->Button1, Qt::LeftButton); });
        QTest::mouseClick(page->btndelete, Qt::LeftButton);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(Count(), 0);
        EXPECT_EQ(page->lv->topLevelItemCount(), 0);
    }
    EXPECT_EQ(ReadFileText(decoy), "not this one");
    // Over the three sections the only box is the one from the rename.
    EXPECT_EQ(Boxes().messages, QStringList{QStringLiteral("Backup renamed.")});
}

// Server, database and table names whose bytes are not UTF-8 show in the tree, and their
// leaves list their own backups: not those of the names their text would read back as
// (the UTF-8 of the replacement character), and not none.
TEST_F(ManageBackupTest, NamesThatAreNotUtf8ListTheirOwnBackups)
{
    // The byte names the tests use. shown holds the bytes the file's comment says the node text
    // encodes back to.
    const std::string odd = "caf\xe9 \xff";
    const std::string shown = "caf\xef\xbf\xbd \xef\xbf\xbd";  // what the node's text encodes to
    struct Case {
        const char* name;
        int level;
        std::string server, db, table;
    } cases[] = {
        {"Server", 0, odd, "shop", ""},
        {"Database", 0, "local", odd, ""},
        {"Table", 1, "local", odd, odd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exec("delete from tblbackups");
        // Replaces the odd name with its read-back form and leaves every other name alone, which
        // builds the decoy row.
        auto swap = [&](const std::string& name) { return name == odd ? shown : name; };
        Add({.server = c.server, .db = c.db, .table = c.table, .file = File("own.sql")});
        // A second row under the names the node text would read back as. The leaf must not list
        // it.
        Add({.server = swap(c.server), .db = swap(c.db), .table = swap(c.table), .file = File("decoy.sql")});
        auto page = Page();
        QTreeWidgetItem* leaf = page->FindCatalogNode(c.level, c.server, c.db, c.table);
        ASSERT_NE(leaf, nullptr);
        // A table leaf shows the table name. A database leaf shows the database name, which is
        // shop in the Server case and the read-back text otherwise.
        EXPECT_EQ(leaf->text(0).toStdString(), c.level == 1 ? shown : c.server == odd ? "shop" : shown);
        Choose(*page, leaf);
        EXPECT_EQ(Captions(*page), QStringList{QString::fromStdString(files_.File("own.sql"))});

        // Refresh finds the leaf again by its bytes and lists it anew.
        QTest::mouseClick(page->btnrefresh, Qt::LeftButton);
        EXPECT_EQ(page->tv->currentItem(), page->FindCatalogNode(c.level, c.server, c.db, c.table));
        EXPECT_EQ(Captions(*page), QStringList{QString::fromStdString(files_.File("own.sql"))});
    }
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join('|').toStdString();
}

// A backup file that cannot be removed, or not even looked at, keeps its row: row and file
// go together.
TEST_F(ManageBackupTest, DeleteKeepsTheRowOfAFileThatStays)
{
    // The permission cases need a user that folder modes can stop.
    if (geteuid() == 0)
        GTEST_SKIP() << "folder modes do not stop root";
    const std::string other = File("other.sql");
    Add({.file = other});
    auto page = Page();
    struct Case {
        const char* what;
        mode_t folderMode;
    } cases[] = {{"a folder that is read-only", 0555}, {"a folder that cannot be searched", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Boxes().messages.clear();
        TempDir locked;
        const std::string file = locked.File("locked.sql");
        WriteFileText(file, "kept");
        // A newer creation time than other.sql, so locked.sql is listed and walked first.
        Add({.file = file, .created = "2026-01-02 00:00:00"});
        QTest::mouseClick(page->btnrefresh, Qt::LeftButton);
        Choose(*page, Leaf(*page, 0, "shop"));
        ASSERT_EQ(page->lv->topLevelItemCount(), 2);
        CheckAll(*page);
        // The mode is set only after the rows are listed and checked, so the list still shows the
        // file's size.
        ASSERT_EQ(chmod(locked.Path().c_str(), c.folderMode), 0);
        TNextModal next(
            [](QDialog* d) { QTest::mouseClick(qobject_cast<TDeleteBackupDialog*>(d)->Button1, Qt::LeftButton); });
        QTest::mouseClick(page->btndelete, Qt::LeftButton);
        // The mode is restored before the checks, so the file can be read and TempDir can clean
        // up.
        chmod(locked.Path().c_str(), 0755);
        EXPECT_EQ(Boxes().messages, QStringList{QString::fromStdString("The backup " + file +
                                                                       " could not be deleted.\r\n\r\nPermission denied")});
        EXPECT_EQ(ReadFileText(file), "kept");
        EXPECT_EQ(Count("backupname=" + SqlQuote(file)), 1);
        EXPECT_EQ(Captions(*page).first().toStdString(), file);
        // The walk ended there: the next file and its row are both still there.
        EXPECT_TRUE(fs::exists(other));
        // Both rows remain, because the walk stopped at the first failure and never reached
        // other.sql.
        EXPECT_EQ(Count(), 2);
        // Removes this case's row, so the next case again starts from other.sql alone.
        Exec("delete from tblbackups where backupname=" + SqlQuote(file));
    }
}

// The trigger aborts every update of tblbackups, so the rename fails after the file has moved. The
// page must move it back and leave the row as it was.
TEST_F(ManageBackupTest, RenameRefusedByTheCatalogueMovesTheFileBack)
{
    const std::string old = File("a.sql", "one");
    const int id = Add({.file = old});
    Exec("create trigger refuse before update on tblbackups begin select raise(abort, 'refused'); end");
    auto page = Page();
    Choose(*page, Leaf(*page, 0, "shop"));
    Rename(*page, 0, QStringLiteral("b.sql"));
    ASSERT_FALSE(Boxes().messages.isEmpty());
    // The box starts with the failure text and the statement that was refused.
    EXPECT_TRUE(Boxes().messages.last().startsWith(QStringLiteral("The catalogue could not be updated.\r\n\r\nStatement: update tblbackups set "
                                                                  "backupname='")))
        << Boxes().messages.last().toStdString();
    EXPECT_EQ(ReadFileText(old), "one");
    EXPECT_FALSE(fs::exists(files_.File("b.sql")));
    EXPECT_EQ(NameOf(id), old);
    EXPECT_EQ(page->lv->topLevelItem(0)->text(0).toStdString(), old);
}

// A move between file systems has to copy and then remove, and the copy must keep the content,
// mode and modification time.
TEST_F(ManageBackupTest, RenameToAnotherFileSystemCopiesThenRemoves)
{
    struct stat a {}, b {};
    // Same st_dev means no second file system, so the test is skipped.
    if (stat("/dev/shm", &a) != 0 || stat(files_.Path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "/dev/shm and the temporary folder are one file system here";
    // The process id keeps the name apart from other runs in the shared /dev/shm.
    const std::string old = Format("/dev/shm/vandrel-rename-%d.sql", static_cast<int>(getpid()));
    // 3 << 20 is 3145728 bytes.
    WriteFileText(old, std::string(3 << 20, 'z'));
    ASSERT_EQ(chmod(old.c_str(), 0640), 0);
    // A fixed access and modification time, compared on the target afterwards.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
    const int id = Add({.file = old});
    auto page = Page();
    Choose(*page, Leaf(*page, 0, "shop"));
    const std::string target = files_.File("moved.sql");
    // A taken name on the other file system is refused too.
    WriteFileText(files_.File("taken.sql"), "other");
    // A name that is taken is refused before anything is copied, so taken.sql keeps its text.
    Rename(*page, 0, QString::fromStdString(files_.File("taken.sql")));
    EXPECT_EQ(Boxes().messages.value(0), QStringLiteral("File exists"));
    EXPECT_EQ(ReadFileText(files_.File("taken.sql")), "other");
    Rename(*page, 0, QString::fromStdString(target));
    EXPECT_EQ(Boxes().messages.value(1), QStringLiteral("Backup renamed."));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(ReadFileText(target), std::string(3 << 20, 'z'));
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(NameOf(id), target);
    // Cleanup in case a check above left the source behind.
    unlink(old.c_str());
}

// The free functions behind the page. A new name resolves against the old file's folder, so
// ../new.sql from /b/c gives /b/new.sql. A missing file yields Missing, and a folder is refused
// with "Is a directory". A symbolic link is not a regular file, so deleting it fails and its
// target stays.
TEST(BackupFileMove, NamesAndKindsOfFiles)
{
    EXPECT_EQ(ResolveNewBackupName("/b/old.sql", "new.sql"), "/b/new.sql");
    EXPECT_EQ(ResolveNewBackupName("/b/old.sql", "/c/new.sql"), "/c/new.sql");
    EXPECT_EQ(ResolveNewBackupName("/b/c/old.sql", "../new.sql"), "/b/new.sql");
    TempDir dir;
    std::string error;
    EXPECT_EQ(DeleteBackupFile(dir.File("none"), error), TDeleteOutcome::Missing);
    EXPECT_FALSE(MoveBackupFile(dir.Path(), dir.File("x"), error));  // a folder is not moved
    EXPECT_EQ(error, "Is a directory");
    EXPECT_TRUE(fs::is_directory(dir.Path()));
    const std::string link = dir.File("link.sql");
    WriteFileText(dir.File("real.sql"), "r");
    ASSERT_EQ(symlink(dir.File("real.sql").c_str(), link.c_str()), 0);
    EXPECT_FALSE(IsRegularBackupFile(link));
    EXPECT_EQ(DeleteBackupFile(link, error), TDeleteOutcome::Failed);
    EXPECT_TRUE(fs::exists(dir.File("real.sql")));
}

}  // namespace

namespace {

TEST_F(ManageBackupTest, KeyboardChoosesALeafAndActsOnItsFiles)
{
    const std::string file = File("k.sql");
    Add({.file = file});
    auto page = Page();
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    // Each control must be reachable in the tab chain that starts at btntoggleall.
    QList<QWidget*> chain = TabChain(page->btntoggleall);
    for (QWidget* w : QList<QWidget*>{page->btntoggleall, page->btnrename, page->btndelete, page->btnrefresh,
                                      page->btnconvert2raw, page->btnconverttogz, page->tv, page->lv})
        EXPECT_GE(ChainIndex(chain, w), 0) << w->objectName().toStdString();
    EXPECT_FALSE(page->tv->accessibleName().isEmpty());
    EXPECT_FALSE(page->lv->accessibleName().isEmpty());

    // Alt+B reaches the tree, End its last leaf, whose files are listed at once.
    QTest::keyClick(page.get(), Qt::Key_B, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), page->tv);
    QTest::keyClick(page->tv, Qt::Key_Home);  // the first key picks the first node
    QTest::keyClick(page->tv, Qt::Key_End);
    ASSERT_NE(page->tv->currentItem(), nullptr);
    // With one row, End reaches the only leaf, shop, and its single file is listed at once.
    EXPECT_EQ(page->tv->currentItem()->text(0).toStdString(), "shop");
    ASSERT_EQ(page->lv->topLevelItemCount(), 1);
    QTest::keyClick(page.get(), Qt::Key_I, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), page->lv);
    QTest::keyClick(page->lv, Qt::Key_Home);
    QTest::keyClick(page->lv, Qt::Key_Space);
    EXPECT_EQ(ReadCheckState(page->lv->topLevelItem(0)), csChecked);
    // F2 renames, Delete deletes (both answered No here).
    {
        SCOPED_TRACE("F2");
        // Escape closes the rename dialog without renaming.
        TNextModal next([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
        QTest::keyClick(page->lv, Qt::Key_F2);
    }
    {
        SCOPED_TRACE("Delete");
        TNextModal next([](QDialog* d) {
            EXPECT_NE(qobject_cast<TDeleteBackupDialog*>(d), nullptr);
            QTest::keyClick(d, Qt::Key_Return);  // the default answer is No
        });
        QTest::keyClick(page->lv, Qt::Key_Delete);
    }
    // Both dialogs were dismissed, so the file and its row remain.
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(Count(), 1);
}

}  // namespace

namespace {

// Only ticked rows are converted, into the folder typed into the options dialog.
TEST_F(ManageBackupTest, ConvertButtonsConvertTheCheckedFiles)
{
    const std::string raw = File("r.sql", std::string(200000, 'r'));
    Add({.file = raw, .created = "2026-01-02 00:00:00", .format = 1});
    Add({.file = File("o.sql", "o"), .format = 1});
    auto page = Page();
    Choose(*page, Leaf(*page, 0, "shop"));
    ASSERT_EQ(page->lv->topLevelItemCount(), 2);
    // With nothing ticked, the raw button asks for a tick and opens no dialog.
    QTest::mouseClick(page->btnconvert2raw, Qt::LeftButton);
    EXPECT_EQ(Boxes().messages.value(0), QStringLiteral("Please tick at least one backup."));

    TempDir out;
    // Only r.sql is ticked, so the dialog lists one file and o.gz must not appear.
    WriteCheckState(page->lv->topLevelItem(0), csChecked);
    {
        TNextModal next([&](QDialog* d) {
            auto* options = qobject_cast<TConvertBackupDialog*>(d);
            ASSERT_NE(options, nullptr);
            EXPECT_EQ(options->windowTitle(), QStringLiteral("Convert to .gz File"));
            ASSERT_EQ(options->lstbackups->count(), 1);
            EXPECT_EQ(options->lstbackups->item(0)->text().toStdString(), raw);
            options->edtoutput->setText(QString::fromStdString(out.Path()));
            QTest::mouseClick(options->OK, Qt::LeftButton);
        });
        QTest::mouseClick(page->btnconverttogz, Qt::LeftButton);
    }
    ASSERT_NE(page->Conversion(), nullptr);
    QPointer<TConvertMessageWindow> window = page->Conversion()->Window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(WaitUntil([&] { return !window->Running(); }));
    // The log reports 200000 bytes, the length of the source.
    EXPECT_TRUE(window->mmmsg->toPlainText().contains(QStringLiteral("OK, bytes written : 200000")))
        << window->mmmsg->toPlainText().toStdString();
    EXPECT_EQ(ReadFileText(out.File("r.gz")).substr(0, 2), "\x1f\x8b");
    EXPECT_FALSE(fs::exists(out.File("o.gz")));
    // Conversion only reads the source, which keeps its 200000 bytes unchanged.
    EXPECT_EQ(ReadFileText(raw), std::string(200000, 'r'));  // the source stays as it was
    window->btncancel->click();
    ASSERT_TRUE(WaitUntil([&] { return window.isNull(); }));
    // Once the window has closed, the conversion no longer has a thread.
    EXPECT_EQ(page->Conversion()->Thread(), nullptr);
}

}  // namespace
