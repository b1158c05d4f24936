// The restore job editor on a catalogue with backup rows: the jobs it writes, read back
// as the agent reads them, its password list, the three modes and old rows.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "job_editors.h"
#include "restore_edit.h"
#include "backup_set.h"
#include "catalog_rows.h"
#include "accessible.h"
#include "restore_fixture.h"

namespace {

// A container enciphered with AES under the password.
void WriteEncryptedBackup(const std::string& path, const std::string& password)
{
    // One entry holding a one-line dump is enough for OpenBackup to tell a right password from a
    // wrong one. Each ASSERT_TRUE here returns only from this helper, not from the test that calls
    // it.
    TBackupSet set;
    ASSERT_TRUE(set.CreateBackup(path, true, 6, password, 1, 0));
    ASSERT_TRUE(set.BeginData("dump.sql", 0));
    const std::string dump = "CREATE TABLE t (x INT);\n";
    set.WriteData(dump.data(), static_cast<int>(dump.size()));
    ASSERT_TRUE(set.EndData());
}

}  // namespace

// Adds the backup rows of AddStandardBackups and an editor whose embedded restore widget the base
// helpers (W, Db, ClickBox, Select) act on.
class RestoreEditTest : public RestoreCatalogTest {
public:
    void SetUp() override
    {
        RestoreCatalogTest::SetUp();
        // The rows must exist before any Open, since LoadJob builds the backup tree from the
        // catalogue as it stands then.
        AddStandardBackups();
    }
    void TearDown() override
    {
        // The editor is destroyed first, while the catalogue and data module that the base
        // tear-downs remove are still there.
        editor_.reset();
        RestoreCatalogTest::TearDown();
    }
    // The editor on a job (0: new), loaded and shown; nullptr when it refused to open.
    TRestoreJobEditor* Open(int jobId = 0, bool copy = false)
    {
        // Assigning a new editor destroys the one from a previous Open, so a test can reopen the
        // same or another job any number of times.
        editor_ = std::make_unique<TRestoreJobEditor>(jobId, copy, nullptr);
        // LoadJob returns false when it refuses the job, after its message box has gone through
        // the scripted dialogs.
        if (!editor_->LoadJob()) {
            editor_.reset();
            return nullptr;
        }
        editor_->show();
        // The Backups page is made current so the tree is visible and the mouse clicks of ClickBox
        // and Select land on it.
        editor_->pc->setCurrentWidget(editor_->tsbackup);
        // From here on W() and the node helpers work on this editor's widget rather than one made
        // by Make.
        rb_ = editor_->resbackup;
        return editor_.get();
    }
    TRestoreJobEditor& E() { return *editor_; }
    // OK; true when the dialog closed with the row saved.
    bool Ok()
    {
        // A real click runs the editor's own checks. A refused save shows a box and leaves the
        // dialog open, so both conditions are needed for true.
        QTest::mouseClick(E().btnok, Qt::LeftButton);
        return E().result() == QDialog::Accepted && !E().isVisible();
    }
    void AddPassword(const QString& password)
    {
        // Typed text followed by Add, as a user does it. The field is emptied after each add.
        E().edtpwd->setText(password);
        QTest::mouseClick(E().btnadd, Qt::LeftButton);
    }
    TJobRow Row(int id)
    {
        TJobRow row;
        // EXPECT rather than ASSERT, because the helper returns a value; a row that fails to load
        // comes back as a default TJobRow.
        EXPECT_EQ(row.Load(*dm_, id), TRowLoad::Loaded);
        return row;
    }
    int JobCount()
    {
        auto q = dm_->OpenQuery("%s", "select count(*) as n from tbljob");
        // -1 marks a failed query, which keeps it apart from a catalogue with no jobs.
        return q ? GetFieldInt(*q, "n") : -1;
    }

    std::unique_ptr<TRestoreJobEditor> editor_;
};

// The unchanged OK: a row holding what the form cannot hold is written back as it was,
// every column byte for byte.
TEST_F(RestoreEditTest, UnchangedOkWritesTheRowBackAsItWas)
{
    ASSERT_NE(Open(), nullptr);
    ClickBox(W().tv, Db("local", "shop"));
    E().edtjobname->setText("unchanged");
    ASSERT_TRUE(Ok()) << Boxes().messages.join("|").toStdString();
    // The job is saved once so that there is a row to corrupt. Each oddity then overwrites one raw
    // column of that same row.
    const int id = E().SavedJobId();
    for (const TStoredOddity& odd : JobOddities(false)) {
        SCOPED_TRACE(odd.name);
        SetRawText("tbljob", id, odd.column, odd.bytes);
        const std::vector<std::string> before = RawRow("tbljob", id);
        // Reopened and saved with no edit, the raw row must equal the one read just before,
        // including columns the form never shows.
        ASSERT_NE(Open(id), nullptr);
        EXPECT_TRUE(Ok());
        EXPECT_EQ(RawRow("tbljob", id), before);
        EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join("|").toStdString();
        // Cleared per oddity so that a box raised by one case is not reported again under the
        // next.
        Boxes().messages.clear();
    }
}

// Jobs made in the editor as a user makes them, each read back from its row by the
// readers the agent runs.
TEST_F(RestoreEditTest, SavedJobsReadBackAsTheAgentReadsThem)
{
    // act does the clicks on the fresh editor. check receives the saved row and its resbackups
    // text parsed by read_restore_settings.
    struct Case {
        const char* name;
        std::string jobname;
        std::function<void(RestoreEditTest&)> act;
        std::function<void(RestoreEditTest&, const TJobRow&, const RestoreItems&)> check;
    } cases[] = {
        {"NewestBackupOfADatabase", "nightly restore",
         [](RestoreEditTest& t) { t.ClickBox(t.W().tv, t.Db("local", "shop")); },
         [](RestoreEditTest&, const TJobRow& row, const RestoreItems& items) {
             ASSERT_EQ(items.size(), 1u);
             EXPECT_EQ(items[0]->dbname, "shop");
             // With no radio clicked the item keeps selection 0, the newest backup, and no backup
             // id is checked.
             EXPECT_EQ(items[0]->backup_selection, 0);
             EXPECT_EQ(items[0]->target_server, "local");
             EXPECT_EQ(items[0]->target_dbname, "shop");
             EXPECT_EQ(row.databases, "[local->shop]");
             EXPECT_EQ(row.descryptpwdlist, "");
         }},
        {"ChosenBackupRenamedTargetAndATable", "it's 100% <a&b> \"q\" $x",
         [](RestoreEditTest& t) {
             t.ClickBox(t.W().tv, t.Db("local", "shop"));
             // Selecting shop makes it the shown node, so the radio, backup list, server and name
             // fields that follow apply to its item.
             t.Select(t.Db("local", "shop"));
             t.ClickRadio(t.W().rbselect);
             // Row 1 of the list is the older shop backup (checked against olderShop_ below): the
             // February backup comes first, the January one second.
             t.ClickBox(t.W().lvbackups, t.W().lvbackups->topLevelItem(1));
             t.W().cmbserver->setCurrentIndex(t.W().cmbserver->findText("target"));
             t.W().edtdbname->setText(QString::fromStdString(kOddDb));
             t.W().ckboverwrite->setChecked(true);
             // The table is ticked last. It becomes the second item, and its entry follows the
             // database in the databases column, joined by a comma.
             t.ClickBox(t.W().tv, t.Table("local", "shop", "orders"));
         },
         [](RestoreEditTest& t, const TJobRow& row, const RestoreItems& items) {
             ASSERT_EQ(items.size(), 2u);
             EXPECT_EQ(items[0]->backup_selection, 1);
             EXPECT_EQ(items[0]->backup_id, t.olderShop_);
             EXPECT_EQ(items[0]->target_server, "target");
             EXPECT_EQ(items[0]->target_dbname, kOddDb);
             EXPECT_EQ(items[0]->overwrite, 1);
             EXPECT_EQ(items[1]->backuplevel, 1);
             EXPECT_EQ(items[1]->tablename, "orders");
             EXPECT_EQ(row.databases, "[local->shop],[local->shop->orders]");
         }},
        {"OddSourceNameAndPasswords", "restore 'odd'",
         [](RestoreEditTest& t) {
             t.ClickBox(t.W().tv, t.Db("local", kOddDb));
             t.AddPassword("secret one");
             t.AddPassword("s'%<&\"$ two");
             // The repeat is kept: the stored list holds three lines, each ended by CR LF, with
             // the duplicate last.
             t.AddPassword("secret one");
         },
         [](RestoreEditTest&, const TJobRow& row, const RestoreItems& items) {
             ASSERT_EQ(items.size(), 1u);
             EXPECT_EQ(items[0]->dbname, kOddDb);
             // No target name was typed, so the target database defaults to the source name, odd
             // characters included.
             EXPECT_EQ(items[0]->target_dbname, kOddDb);
             EXPECT_EQ(row.databases, "[local->" + kOddDb + "]");
             EXPECT_EQ(row.descryptpwdlist, "secret one\r\ns'%<&\"$ two\r\nsecret one\r\n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Open(), nullptr);
        // Every new job starts with this default name, which the case then replaces.
        EXPECT_EQ(E().edtjobname->text(), QStringLiteral("New Restore"));
        E().edtjobname->setText(QString::fromStdString(c.jobname));
        c.act(*this);
        ASSERT_TRUE(Ok()) << Boxes().messages.join("|").toStdString();
        EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join("|").toStdString();
        TJobRow row = Row(E().SavedJobId());
        EXPECT_EQ(row.jobtype, jtRestore);
        EXPECT_EQ(row.jobname, c.jobname);
        RestoreItems items = ReadBack(row.resbackups);
        c.check(*this, row, items);
        // Edited again and saved unchanged, the row is the same.
        const int id = E().SavedJobId();
        // The same job is opened again from its saved id and OK is pressed with no change. The
        // three columns must come back equal.
        ASSERT_NE(Open(id), nullptr);
        ASSERT_TRUE(Ok()) << Boxes().messages.join("|").toStdString();
        TJobRow again = Row(id);
        EXPECT_EQ(again.resbackups, row.resbackups);
        EXPECT_EQ(again.databases, row.databases);
        EXPECT_EQ(again.descryptpwdlist, row.descryptpwdlist);
    }
}

TEST_F(RestoreEditTest, PasswordListShowsNoCharacterAndOpensTheBackup)
{
    TempDir dir;
    const std::string file = dir.File("enc.vbk");
    WriteEncryptedBackup(file, "s3cr'et");
    ASSERT_NE(Open(), nullptr);
    E().pc->setCurrentWidget(E().TabSheet3);
    // With an empty field Add shows one box, and Delete with nothing selected shows a second, in
    // that order.
    QTest::mouseClick(E().btnadd, Qt::LeftButton);
    QTest::mouseClick(E().btndelete, Qt::LeftButton);
    EXPECT_EQ(Boxes().messages, QStringList({"No password is entered.", "No password is selected."}));
    EXPECT_EQ(E().edtpwd->echoMode(), QLineEdit::Password);
    // The wrong password goes in first, so the list holds a failing line ahead of the right one.
    AddPassword("wrong");
    // Return in the field adds the password and does not press OK.
    E().edtpwd->setFocus();
    E().edtpwd->setText("s3cr'et");
    QTest::keyClick(E().edtpwd, Qt::Key_Return);
    EXPECT_TRUE(E().isVisible());
    // Still two boxes: had Return pressed OK, the name or selection checks would have added
    // another.
    EXPECT_EQ(Boxes().messages.size(), 2);  // no check of OK ran
    EXPECT_TRUE(E().edtpwd->text().isEmpty());
    ASSERT_EQ(E().pwdlist->count(), 2);
    for (int i = 0; i < E().pwdlist->count(); ++i) {
        const QString shown = E().pwdlist->item(i)->text();
        // No character of either password may appear in any shown item, so the items show only a
        // mask.
        for (QChar ch : QStringLiteral("wrongs3cr'et"))
            EXPECT_FALSE(shown.contains(ch)) << shown.toStdString();
    }
    const std::string text = E().GetPasswordListText();
    EXPECT_EQ(text, "wrong\r\ns3cr'et\r\n");
    // The agent tries the stored lines on the container.
    TBackupSet set;
    std::string message;
    // The list text is handed over whole. The right line is found even though a wrong one comes
    // before it.
    EXPECT_TRUE(set.OpenBackup(file, text, message)) << message;
    // The set is cleared before it opens the same file a second time.
    set.Clear();
    EXPECT_FALSE(set.OpenBackup(file, "wrong\r\n", message));
    EXPECT_EQ(message, kBackupIncorrectPassword);

    // Delete takes the selected one.
    E().pwdlist->setCurrentRow(0);
    // Row 0 is "wrong", so only the right password remains.
    QTest::mouseClick(E().btndelete, Qt::LeftButton);
    EXPECT_EQ(E().GetPasswordListText(), "s3cr'et\r\n");
    // A stored list of any line ends loads in order, an empty line included.
    E().pwdlist->clear();
    // LF and CR LF both end a line, and the empty line stays. "a\nb\r\n\r\nc" gives a, b, empty,
    // c, each written back with CR LF, the last one included.
    E().LoadPasswordList("a\nb\r\n\r\nc");
    EXPECT_EQ(E().GetPasswordListText(), "a\r\nb\r\n\r\nc\r\n");
}

TEST_F(RestoreEditTest, ChecksRunInOrder)
{
    ASSERT_NE(Open(), nullptr);
    // A name of spaces only fails like an empty one.
    E().edtjobname->setText("  ");
    EXPECT_FALSE(Ok());
    E().edtjobname->setText("r1");
    EXPECT_FALSE(Ok());
    // Only these two boxes: the first OK stopped at the name, the second at the empty selection.
    EXPECT_EQ(Boxes().messages,
              QStringList({"Job Name is required.", "No database or table is selected for restoring."}));
    // The failed selection check leaves the Backups page current.
    EXPECT_EQ(E().pc->currentWidget(), E().tsbackup);
    // Then the schedule, the name and the mail.
    ClickBox(W().tv, Db("local", "shop"));
    // A backup job named R1 blocks the restore named r1, so names are compared without regard to
    // case.
    InsertJob("R1", jtBackup);
    EXPECT_FALSE(Ok());
    EXPECT_EQ(Boxes().messages.last(), QStringLiteral("The job name r1 is already taken."));
    // The refused save added no row; the only job is the one just inserted.
    EXPECT_EQ(JobCount(), 1);
}

TEST_F(RestoreEditTest, CopyKeepsItemsTargetsAndPasswords)
{
    ASSERT_NE(Open(), nullptr);
    E().edtjobname->setText("weekly");
    ClickBox(W().tv, Db("local", "shop"));
    Select(Db("local", "shop"));
    W().edtdbname->setText("shop_copy");
    AddPassword("pw");
    ASSERT_TRUE(Ok());
    const int id = E().SavedJobId();
    const TJobRow original = Row(id);

    ASSERT_NE(Open(id, true), nullptr);
    // A copy opens under the original name with the prefix Copy_of_, and keeps the shown node, the
    // target name and the password list.
    EXPECT_EQ(E().edtjobname->text(), QStringLiteral("Copy_of_weekly"));
    EXPECT_EQ(W().ShownNode(), Db("local", "shop"));
    EXPECT_EQ(W().edtdbname->text(), QStringLiteral("shop_copy"));
    EXPECT_EQ(E().pwdlist->count(), 1);
    ASSERT_TRUE(Ok()) << Boxes().messages.join("|").toStdString();
    // OK on a copy inserts a new row and leaves the original, whose name is checked last, as it
    // was.
    ASSERT_NE(E().SavedJobId(), id);
    const TJobRow copy = Row(E().SavedJobId());
    EXPECT_EQ(copy.jobtype, jtRestore);
    EXPECT_EQ(copy.resbackups, original.resbackups);
    EXPECT_EQ(copy.descryptpwdlist, "pw\r\n");
    EXPECT_EQ(Row(id).jobname, "weekly");
}

// The same through the accessibility interfaces only: a backup ticked, its node made
// current (the target side shows it), the target server chosen from its list.
TEST_F(RestoreEditTest, BackupsTargetAndServerThroughTheAccessibilityInterfaces)
{
    ASSERT_NE(Open(), nullptr);
    QTreeWidgetItem* shop = Db("local", "shop");
    ASSERT_NE(shop, nullptr);
    W().tv->scrollToItem(shop);
    // The accessible toggle action ticks the box as a click does.
    Act(CellOf(W().tv, shop), QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(ReadCheckState(shop), csChecked);
    // Only one database under local is ticked, so the server node shows a mixed state.
    EXPECT_TRUE(CellOf(W().tv, shop->parent())->state().checkStateMixed);
    Act(CellOf(W().tv, shop), QAccessibleActionInterface::setFocusAction());
    EXPECT_EQ(W().ShownNode(), shop);
    ChooseAccessibly(W().cmbserver, W().cmbserver->findText(QStringLiteral("local")));
    EXPECT_EQ(W().cmbserver->currentText(), QStringLiteral("local"));
    // Every page is made current in turn, and both checks must return empty text for each.
    for (int i = 0; i < E().pc->count(); ++i) {
        E().pc->setCurrentIndex(i);
        SCOPED_TRACE(E().pc->tabText(i).toStdString());
        EXPECT_EQ(UnnamedControls(&E()), "");
        EXPECT_EQ(HeadersWithoutName(&E()), "");
    }
}

// Rows saved before backups were deleted, or by other versions.
TEST_F(RestoreEditTest, OldRowsOpen)
{
    // One item names a database with no backup rows left, the other targets a database that no
    // longer exists. Passwords are stored as two lines.
    const int gone = InsertJob(
        "old", jtRestore,
        {{"resbackups", std::string("<restore><restore_gone><backuplevel>0</backuplevel><servername>local</servername>"
                                    "<dbname>gone</dbname></restore_gone><restore_shop><backuplevel>0</backuplevel>"
                                    "<servername>local</servername><dbname>shop</dbname><target_server>local"
                                    "</target_server><target_dbname>dropped</target_dbname></restore_shop></restore>")},
         {"databases", std::string("[local->gone],[local->shop]")},
         {"descryptpwdlist", std::string("one\r\ntwo\r\n")}});
    ASSERT_NE(Open(gone), nullptr);
    // Exactly one box, and it names only the missing backup. A missing target database raises
    // nothing.
    EXPECT_EQ(Boxes().messages,
              QStringList({"A backup of this job no longer exists (server: local, database: gone)."}));
    EXPECT_EQ(E().pwdlist->count(), 2);
    ASSERT_TRUE(Ok());
    const TJobRow row = Row(gone);
    // After OK the missing item is gone from both columns, while the kept item and the passwords
    // are written back unchanged.
    EXPECT_EQ(row.databases, "[local->shop]");
    RestoreItems items = ReadBack(row.resbackups);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->target_dbname, "dropped");
    EXPECT_EQ(row.descryptpwdlist, "one\r\ntwo\r\n");

    // A text that cannot be read: the editor does not open (OK would lose the items).
    Boxes().messages.clear();
    // The resbackups text is cut off after an opening tag, so it cannot be parsed.
    const int bad = InsertJob("bad", jtRestore, {{"resbackups", std::string("<restore><a>")}});
    EXPECT_EQ(Open(bad), nullptr);
    ASSERT_EQ(Boxes().messages.size(), 1);
    EXPECT_TRUE(Boxes().messages[0].startsWith("The job \"bad\" cannot be opened. The restore settings cannot be read: "))
        << Boxes().messages[0].toStdString();
}

TEST_F(RestoreEditTest, FailedSaveShowsNoPassword)
{
    ASSERT_NE(Open(), nullptr);
    E().edtjobname->setText("to vanish");
    ClickBox(W().tv, Db("local", "shop"));
    AddPassword("hush-hush");
    ASSERT_TRUE(Ok());
    const int id = E().SavedJobId();
    ASSERT_NE(Open(id), nullptr);
    // The row is deleted behind the open editor, so the save that OK tries fails.
    Exec("delete from tbljob where id=" + std::to_string(id));
    EXPECT_FALSE(Ok());
    ASSERT_EQ(Boxes().messages.size(), 1);
    EXPECT_TRUE(Boxes().messages[0].startsWith("The job could not be saved.\n\nStatement: ")) << Boxes().messages[0].toStdString();
    // The message shows the statement but none of the password text, even though the password is
    // part of the saved row.
    EXPECT_FALSE(Boxes().messages[0].contains("hush")) << Boxes().messages[0].toStdString();
}

// The list page's entry point: a modal dialog, True only when OK saved.
TEST_F(RestoreEditTest, EditRestoreJobRunsModally)
{
    {
        // The poll starts before EditRestoreJob blocks in its modal loop, and acts on the editor
        // once it shows.
        TNextModal next([](QDialog* d) {
            auto* editor = qobject_cast<TRestoreJobEditor*>(d);
            ASSERT_NE(editor, nullptr);
            EXPECT_EQ(editor->windowTitle(), QStringLiteral("Restore Job Edit"));
            QStringList tabs;
            for (int i = 0; i < editor->pc->count(); ++i)
                tabs << editor->pc->tabText(i);
            EXPECT_EQ(tabs, QStringList({"General", "Backups", "Decrypt", "Schedule", "Notify"}));
            // Cancel closes the dialog, so EditRestoreJob returns false.
            QTest::mouseClick(editor->btncancel, Qt::LeftButton);
        });
        EXPECT_FALSE(EditRestoreJob(0, false, nullptr));
    }
    // The block is closed first so that TNextModal's check that a dialog appeared runs before the
    // count. Cancel saved no row.
    EXPECT_EQ(JobCount(), 0);
}
