// The MySQL server list and editor against a real catalogue and the test MariaDB server.
#include <cstdlib>

#include <QAbstractButton>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "manager_data.h"
#include "get_email_address.h"
#include "hotlink_label.h"
#include "mail_accounts.h"
#include "mail_setting.h"
#include "main_window.h"
#include "server_edit.h"
#include "server_listing.h"
#include "server_list.h"
#include "sql_maker.h"
#include "manager_fixture.h"
#include "silent_server.h"

namespace {

class ServerEditorTest : public ManagerFixture {
protected:
    int AddServer(const std::string& name, const std::string& password = "pw")
    {
        TSqlMaker row("tblserver", 0);
        row.AddString("servername", name);
        row.AddString("dbhost", "db.example");
        row.AddInteger("port", 3307);
        row.AddString("dbuser", "backup");
        row.AddString("dbpwd", password);
        row.AddInteger("sslconn", 0);
        EXPECT_TRUE(dm_->ExecSql(row.GetSql()));
        auto q = dm_->OpenQuery("%s", "select max(id) as n from tblserver");
        return q ? GetFieldInt(*q, "n") : 0;
    }
    std::string Column(int id, const char* column)
    {
        auto q = dm_->OpenQuery("select %s as v from tblserver where id=%d", column, id);
        return q && !q->Eof() ? GetFieldStr(*q, "v") : std::string("<none>");
    }
    int Count(const std::string& where = "1=1")
    {
        auto q = dm_->OpenQuery("select count(*) as n from tblserver where %s", where.c_str());
        return q ? GetFieldInt(*q, "n") : -1;
    }
    void FillFor(TServerEditor& e, const MySqlTestServer& s)
    {
        e.edtname->setText(QStringLiteral("test server"));
        e.edthost->setText(QString::fromStdString(s.host));
        e.edtport->setValue(s.port);
        e.edtuser->setText(QString::fromStdString(s.user));
        e.edtpwd->setText(QString::fromStdString(s.password));
        e.edtconfirm->setText(QString::fromStdString(s.password));
    }
    void ExpectNoMessageHolds(const std::string& secret)
    {
        for (const QString& m : Boxes().messages)
            EXPECT_FALSE(m.contains(QString::fromStdString(secret))) << m.toStdString();
    }
};

}  // namespace

// Four cases, each in a fresh editor: two without TLS that differ only in the password, and two
// with TLS that differ only in the CA file chosen through the file button, so each outcome is tied
// to one setting of the form.
TEST_F(ServerEditorTest, ConnectionTestUsesTheFormsAccountAndTlsSettings)
{
    MySqlTestServer server;
    REQUIRE_MARIADB(server);
    // The TLS cases need the CA file of the test server from the environment; without it the test
    // fails under CI and is skipped everywhere else.
    const char* ca = std::getenv("VANDREL_TEST_MYSQL_SSL_CA");
    if (!ca) {
        if (RunningUnderCi())
            FAIL() << "the test server has no TLS certificate";
        GTEST_SKIP() << "the test server has no TLS certificate";
    }
    TempDir dir;
    // A CA that did not sign the server's certificate, so the last case must fail verification
    // although the account is right.
    CommandResult made = MakeUnrelatedCa(dir.File("other.pem"));
    ASSERT_EQ(made.exitCode, 0) << made.output;

    struct Case {
        const char* what;
        std::string password;
        bool ssl;
        std::string caFile;  // chosen through the file dialog
        bool connects;
    };
    // Built around the real password, so it differs from it whatever that password is.
    const std::string wrong = "not-" + server.password + "-x";
    for (const Case& c : {Case{"right password", server.password, false, "", true},
                          Case{"wrong password", wrong, false, "", false},
                          Case{"TLS with the server's CA", server.password, true, ca, true},
                          Case{"TLS with another CA", server.password, true, dir.File("other.pem"), false}}) {
        SCOPED_TRACE(c.what);
        // Boxes() is shared by all cases; the earlier case's messages are dropped so the count of
        // exactly one below belongs to this case.
        Boxes().messages.clear();
        TServerEditor e(0);
        FillFor(e, server);
        e.edtpwd->setText(QString::fromStdString(c.password));
        e.edtconfirm->setText(QString::fromStdString(c.password));
        e.ckbssl->setChecked(c.ssl);
        if (c.ssl) {
            // The path is queued before the click, so the scripted dialog opened by the button
            // returns it; the CA field must then show exactly that path.
            Boxes().AnswerPath(QString::fromStdString(c.caFile));
            QTest::mouseClick(e.btnsslca, Qt::LeftButton);
            EXPECT_EQ(e.edtsslca->text().toStdString(), c.caFile);
        }
        QTest::mouseClick(e.btntest, Qt::LeftButton);
        // The connection test runs without blocking the click, so the case waits until the editor
        // reports it finished before reading its one message.
        ASSERT_TRUE(WaitUntil([&] { return !e.TestRunning(); }));
        ASSERT_EQ(Boxes().messages.size(), 1);
        if (c.connects)
            EXPECT_EQ(Boxes().messages[0], QStringLiteral("The settings are correct: the server answered."));
        else
            EXPECT_TRUE(Boxes().messages[0].startsWith(QStringLiteral("Could not connect to the MySQL server: MySQL error: ")))
                << Boxes().messages[0].toStdString();
        // Neither the success text nor the server's error text may echo the password typed into
        // the form.
        ExpectNoMessageHolds(c.password);
        // Testing a connection never writes the server into the catalogue; the table stays empty
        // through all four cases.
        EXPECT_EQ(Count(), 0);  // a test saves nothing
    }
    // Every queued CA path was taken, so no TLS case skipped the file button.
    EXPECT_TRUE(Boxes().AllAnswered());
}

// Only the name, the password and the TLS fields are set; host, port and user keep a new editor's
// defaults, which the stored row must then hold.
TEST_F(ServerEditorTest, TlsSettingsAreSavedLoadedAndKept)
{
    TServerEditor e(0);
    // The blanks around the name must be trimmed on save.
    e.edtname->setText(QStringLiteral("  secure  "));
    // The quote in the password checks that it is stored verbatim and not mangled by SQL quoting.
    e.edtpwd->setText(QStringLiteral("pa'ss"));
    e.edtconfirm->setText(QStringLiteral("pa'ss"));
    // The TLS path fields stay disabled until the TLS box is ticked.
    EXPECT_FALSE(e.edtsslca->isEnabled());
    e.ckbssl->setChecked(true);
    EXPECT_TRUE(e.edtsslca->isEnabled());
    e.edtsslkey->setText(QStringLiteral("/etc/keys/client-key.pem"));
    e.edtsslcert->setText(QStringLiteral("/etc/keys/client.pem"));
    e.edtsslca->setText(QStringLiteral("/etc/keys/ca.pem"));
    // The CA folder comes from the scripted folder dialog, queued before its button is clicked.
    Boxes().AnswerPath(QStringLiteral("/etc/ssl/certs"));
    QTest::mouseClick(e.btnsslcapath, Qt::LeftButton);
    e.edtsslcipher->setText(QStringLiteral("ECDHE-ECDSA-AES128-GCM-SHA256"));
    QTest::mouseClick(e.btnok, Qt::LeftButton);
    ASSERT_EQ(e.result(), QDialog::Accepted) << Boxes().messages.join('\n').toStdString();
    auto q = dm_->OpenQuery("%s", "select * from tblserver");
    ASSERT_TRUE(q && !q->Eof());
    const int id = GetFieldInt(*q, "id");
    EXPECT_EQ(GetFieldStr(*q, "servername"), "secure");
    EXPECT_EQ(GetFieldStr(*q, "dbhost"), "localhost");
    EXPECT_EQ(GetFieldInt(*q, "port"), 3306);
    EXPECT_EQ(GetFieldStr(*q, "dbuser"), "root");
    EXPECT_EQ(GetFieldStr(*q, "dbpwd"), "pa'ss");
    EXPECT_EQ(GetFieldInt(*q, "sslconn"), 1);
    EXPECT_EQ(GetFieldStr(*q, "key_path"), "/etc/keys/client-key.pem");
    EXPECT_EQ(GetFieldStr(*q, "cert_path"), "/etc/keys/client.pem");
    EXPECT_EQ(GetFieldStr(*q, "ca_path"), "/etc/keys/ca.pem");
    EXPECT_EQ(GetFieldStr(*q, "pem_path"), "/etc/ssl/certs");
    EXPECT_EQ(GetFieldStr(*q, "cipher"), "ECDHE-ECDSA-AES128-GCM-SHA256");

    // Saved again without a change, the server keeps TLS on.
    TServerEditor again(id);
    // The saved row loads into a second editor; the password shows masked while the confirmation
    // field already holds the stored password, so an unchanged OK passes the equality check.
    ASSERT_TRUE(again.Loaded());
    EXPECT_TRUE(again.ckbssl->isChecked());
    EXPECT_EQ(again.edtpwd->echoMode(), QLineEdit::Password);
    EXPECT_EQ(again.edtconfirm->text(), QStringLiteral("pa'ss"));
    EXPECT_EQ(again.edtsslcapath->text(), QStringLiteral("/etc/ssl/certs"));
    // OK without a change updates the same row: TLS stays on, the CA path stays, and the count of
    // 1 shows no second row was inserted.
    QTest::mouseClick(again.btnok, Qt::LeftButton);
    EXPECT_EQ(again.result(), QDialog::Accepted);
    EXPECT_EQ(Column(id, "sslconn"), "1");
    EXPECT_EQ(Column(id, "ca_path"), "/etc/keys/ca.pem");
    EXPECT_EQ(Count(), 1);
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join('\n').toStdString();
}

// Each case changes one field of a new editor whose defaults would otherwise pass; the messages
// must equal exactly that one text, so only the first failing check is shown, and the table must
// stay empty.
TEST_F(ServerEditorTest, EntriesAreCheckedInOrderBeforeAnythingIsSaved)
{
    struct Case {
        const char* what;
        std::function<void(TServerEditor&)> change;
        QString message;
    };
    // The port cases type into the spin box's own line edit, since QSpinBox::setValue clamps to
    // its range and would never hand the editor 0 or 70000. Blank texts made of spaces show that
    // fields are trimmed before the required check.
    const std::vector<Case> cases = {
        {"blank name", [](TServerEditor& e) { e.edtname->setText(QStringLiteral("   ")); }, QStringLiteral("The server name is required.")},
        {"blank host", [](TServerEditor& e) { e.edthost->clear(); }, QStringLiteral("The host is required.")},
        {"blank user", [](TServerEditor& e) { e.edtuser->setText(QStringLiteral(" ")); }, QStringLiteral("The user is required.")},
        {"port 0", [](TServerEditor& e) { e.edtport->findChild<QLineEdit*>()->setText(QStringLiteral("0")); },
         QStringLiteral("The port number is not valid: it must be a number from 1 to 65535.")},
        {"port 70000", [](TServerEditor& e) { e.edtport->findChild<QLineEdit*>()->setText(QStringLiteral("70000")); },
         QStringLiteral("The port number is not valid: it must be a number from 1 to 65535.")},
        {"passwords differ by a blank",
         [](TServerEditor& e) {
             // The two passwords differ only in a trailing blank, which must still count as a
             // difference.
             e.edtpwd->setText(QStringLiteral("abc"));
             e.edtconfirm->setText(QStringLiteral("abc "));
         },
         QStringLiteral("Passwords are not identical.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Boxes().messages.clear();
        TServerEditor e(0);
        c.change(e);
        QTest::mouseClick(e.btnok, Qt::LeftButton);
        EXPECT_NE(e.result(), QDialog::Accepted);
        EXPECT_EQ(Boxes().messages, QStringList{c.message});
        EXPECT_EQ(Count(), 0);
    }
}

// The unchanged OK: what the fields cannot hold is written back as it was, every column
// byte for byte; the server name above all, which its jobs use to find it.
TEST_F(ServerEditorTest, UnchangedOkWritesTheRowBackAsItWas)
{
    // The row is saved once in the editor's own form; then in each round one more column gets
    // bytes a field cannot hold exactly, and an unchanged OK must leave every byte of the row as
    // it was.
    const int id = AddServer("plain");
    {
        // The row as this editor writes it (TLS columns as empty texts).
        TServerEditor first(id);
        // Saved once first, so the byte comparison below sees only the effect of each oddity and
        // not columns this editor writes in its own form on any save.
        ASSERT_TRUE(first.SaveToCatalog());
    }
    // Texts longer than the fields, bytes that are not valid UTF-8, and blanks that trimming would
    // drop, each aimed at one column.
    const struct {
        const char* name;
        const char* column;
        std::string bytes;
    } values[] = {
        {"NameOver50", "servername", std::string(60, 's')},
        {"NameNotUtf8", "servername", "caf\xE9 \xFF"},
        {"NameWithBlanks", "servername", " padded "},
        {"HostNotUtf8", "dbhost", "h\xF6st"},
        {"PasswordOver50", "dbpwd", std::string(70, 'p')},
        {"UserNotUtf8", "dbuser", "\xE9t\xE9"},
        {"KeyPathNotUtf8", "key_path", "/etc/k\xE9y.pem"},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.name);
        // Rounds build on each other: each name case overwrites the name, while the other columns
        // keep their odd bytes into later rounds.
        SetRawText("tblserver", id, v.column, v.bytes);
        // The raw snapshot is taken after the write and before the editor reads the row.
        const std::vector<std::string> before = RawRow("tblserver", id);
        TServerEditor editor(id);
        ASSERT_TRUE(editor.Loaded());
        editor.show();
        QTest::mouseClick(editor.btnok, Qt::LeftButton);
        EXPECT_EQ(editor.result(), QDialog::Accepted);
        EXPECT_EQ(RawRow("tblserver", id), before);
        EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join("|").toStdString();
        Boxes().messages.clear();
    }
}

// Rows alpha and beta exist; the name check ignores letter case and leaves out the row being
// edited.
TEST_F(ServerEditorTest, NameCheckLeavesOutTheEditedRowAndFailsWhenItCannotRun)
{
    const int alpha = AddServer("alpha");
    AddServer("beta");
    struct Case {
        const char* what;
        int row;  // 0: a new server
        QString name;
        QString message;  // "" when the save goes through
    };
    // "ALPHA" passes because its only match is the edited row; "Beta" clashes with beta ignoring
    // case; a new " beta " clashes after trimming, while the message repeats the name as typed,
    // blanks included.
    for (const Case& c : {Case{"own name unchanged", alpha, QStringLiteral("alpha"), QString()},
                          Case{"own name in other letter case", alpha, QStringLiteral("ALPHA"), QString()},
                          Case{"another server's name", alpha, QStringLiteral("Beta"),
                               QStringLiteral("The server name 'Beta' is already taken.")},
                          Case{"new server, taken name", 0, QStringLiteral(" beta "),
                               QStringLiteral("The server name ' beta ' is already taken.")},
                          Case{"new server, free name", 0, QStringLiteral("gamma"), QString()}}) {
        SCOPED_TRACE(c.what);
        Boxes().messages.clear();
        TServerEditor e(c.row);
        ASSERT_TRUE(e.Loaded());
        e.edtname->setText(c.name);
        QTest::mouseClick(e.btnok, Qt::LeftButton);
        if (c.message.isEmpty()) {
            EXPECT_EQ(e.result(), QDialog::Accepted);
            EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join('\n').toStdString();
            // The saved row is found by its trimmed name, exactly once.
            EXPECT_EQ(Count("servername='" + c.name.trimmed().toStdString() + "'"), 1);
        } else {
            EXPECT_NE(e.result(), QDialog::Accepted);
            EXPECT_EQ(Boxes().messages, QStringList{c.message});
        }
    }
    // After the loop alpha has been saved as ALPHA and gamma added, giving three rows.
    EXPECT_EQ(Column(alpha, "servername"), "ALPHA");
    EXPECT_EQ(Count(), 3);

    // A check that cannot run refuses the save.
    ASSERT_TRUE(dm_->ExecSql("alter table tblserver rename to tblserver_away"));
    // With the table renamed, the name query cannot run at all, which is not the same as finding
    // no clash.
    Boxes().messages.clear();
    {
        TServerEditor e(0);
        e.edtname->setText(QStringLiteral("delta"));
        QTest::mouseClick(e.btnok, Qt::LeftButton);
        EXPECT_NE(e.result(), QDialog::Accepted);
        ASSERT_FALSE(Boxes().messages.isEmpty());
        // Other boxes may come before it, so only the last one is compared.
        EXPECT_EQ(Boxes().messages.last(), QStringLiteral("Failed to check whether the server name is taken."));
    }
    // Table restored; delta must not have been written.
    ASSERT_TRUE(dm_->ExecSql("alter table tblserver_away rename to tblserver"));
    EXPECT_EQ(Count("servername='delta'"), 0);
}

TEST_F(ServerEditorTest, AnUnloadableRowIsNotOpened)
{
    // A row that is gone: EditServer says so and shows no editor (no modal dialog).
    EXPECT_FALSE(EditServer(4711));
    // For an id with no row, EditServer returns false and shows only the message about a deleted
    // server.
    EXPECT_EQ(Boxes().messages,
              QStringList{QStringLiteral("The MySQL server no longer exists; it may have been deleted.")});

    // A failed query: the editor does not open, and nothing is overwritten.
    const int id = AddServer("kept");
    // With the table renamed, loading fails on the query rather than finding no row, which has its
    // own message.
    ASSERT_TRUE(dm_->ExecSql("alter table tblserver rename to tblserver_away"));
    Boxes().messages.clear();
    {
        // Both the constructor and EditServer report the failure; with Loaded() false no OK can
        // write the empty form over the stored row.
        TServerEditor e(id);
        EXPECT_FALSE(e.Loaded());
        EXPECT_FALSE(EditServer(id));
    }
    ASSERT_FALSE(Boxes().messages.isEmpty());
    EXPECT_EQ(Boxes().messages.last(), QStringLiteral("Failed to load the MySQL server settings."));
    // Once restored, the row shows its original name and host.
    ASSERT_TRUE(dm_->ExecSql("alter table tblserver_away rename to tblserver"));
    EXPECT_EQ(Column(id, "servername"), "kept");
    EXPECT_EQ(Column(id, "dbhost"), "db.example");
}

TEST_F(ServerEditorTest, AFailedSaveShowsTheStatementWithThePasswordMasked)
{
    // An insert trigger aborts every insert into tblserver, so the save of a new server fails at
    // the statement itself after all entry checks have passed.
    ASSERT_TRUE(dm_->ExecSql("create trigger refuse_server before insert on tblserver begin select raise(abort, 'refused'); end"));
    TServerEditor e(0);
    e.edtname->setText(QStringLiteral("o'neil"));
    e.edtpwd->setText(QStringLiteral("Top$ecret1"));
    e.edtconfirm->setText(QStringLiteral("Top$ecret1"));
    QTest::mouseClick(e.btnok, Qt::LeftButton);
    EXPECT_NE(e.result(), QDialog::Accepted);
    ASSERT_FALSE(Boxes().messages.isEmpty());
    const QString last = Boxes().messages.last();
    // The box shows the statement: the name with its quote doubled as in an SQL literal, and the
    // password replaced by six asterisks.
    EXPECT_TRUE(last.startsWith(QStringLiteral("The server could not be saved.\n\nStatement: insert into tblserver"))) << last.toStdString();
    EXPECT_TRUE(last.contains(QStringLiteral("'o''neil'"))) << last.toStdString();
    EXPECT_TRUE(last.contains(QStringLiteral("'******'"))) << last.toStdString();
    ExpectNoMessageHolds("Top$ecret1");
    // A failed save keeps the dialog and its entries.
    EXPECT_EQ(e.edtname->text(), QStringLiteral("o'neil"));  // the entries stay for another try
}

TEST_F(ServerEditorTest, ListPageAddsEditsAndDeletesServers)
{
    // One stored server whose password must never appear in any column of the list.
    const int kept = AddServer("zulu", "secret-zulu");
    TServerListPage page(nullptr, false);
    // Columns are name, host and port, in that order.
    ASSERT_EQ(page.lv->topLevelItemCount(), 1);
    EXPECT_EQ(page.lv->topLevelItem(0)->text(1), QStringLiteral("db.example"));
    EXPECT_EQ(page.lv->topLevelItem(0)->text(2), QStringLiteral("3307"));
    for (int col = 0; col < page.lv->columnCount(); ++col)
        EXPECT_FALSE(page.lv->topLevelItem(0)->text(col).contains(QStringLiteral("secret"))) << col;

    {
        // The handler receives the editor that the New button opens and acts inside it; its checks
        // are a new server's defaults.
        TNextModal next([](QDialog* d) {
            auto* e = qobject_cast<TServerEditor*>(d);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->edtname->text(), QStringLiteral("New Server"));
            EXPECT_EQ(e->edthost->text(), QStringLiteral("localhost"));
            EXPECT_EQ(e->edtport->value(), 3306);
            EXPECT_EQ(e->edtuser->text(), QStringLiteral("root"));
            EXPECT_TRUE(e->edtpwd->text().isEmpty());
            e->edtname->setText(QStringLiteral("alpha"));
            QTest::mouseClick(e->btnok, Qt::LeftButton);
        });
        QTest::mouseClick(page.btnnew, Qt::LeftButton);
    }
    ASSERT_EQ(page.lv->topLevelItemCount(), 2);
    // The list is sorted by name, so the new alpha comes before zulu.
    EXPECT_EQ(page.lv->topLevelItem(0)->text(0), QStringLiteral("alpha"));  // by name

    // Edit without a selection does nothing; delete without one says so.
    page.lv->clearSelection();
    // With no current item, Edit does nothing and Delete shows one message.
    page.lv->setCurrentItem(nullptr);
    QTest::mouseClick(page.btnedit, Qt::LeftButton);
    QTest::mouseClick(page.btndelete, Qt::LeftButton);
    EXPECT_EQ(Boxes().messages, QStringList{QStringLiteral("Please select a server.")});

    // zulu is now the second row.
    page.lv->setCurrentItem(page.lv->topLevelItem(1));
    {
        TNextModal next([](QDialog* d) {
            auto* e = qobject_cast<TServerEditor*>(d);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->edtname->text(), QStringLiteral("zulu"));
            e->edthost->setText(QStringLiteral("db2.example"));
            QTest::keyClick(e, Qt::Key_Return);
        });
        // Return on the list opens the editor for the current item; Return in the editor accepts
        // it.
        QTest::keyClick(page.lv, Qt::Key_Return);
    }
    // The list row and the catalogue both show the new host.
    EXPECT_EQ(page.lv->topLevelItem(1)->text(1), QStringLiteral("db2.example"));
    EXPECT_EQ(Column(kept, "dbhost"), "db2.example");

    // Delete by key answered No keeps both rows; Delete by button answered Yes then removes zulu.
    Boxes().AnswerYesNo(false);
    QTest::keyClick(page.lv, Qt::Key_Delete);
    EXPECT_EQ(Count(), 2);
    Boxes().AnswerYesNo(true);
    QTest::mouseClick(page.btndelete, Qt::LeftButton);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(Column(kept, "servername"), "<none>");
    ASSERT_EQ(page.lv->topLevelItemCount(), 1);
    EXPECT_EQ(page.lv->topLevelItem(0)->text(0), QStringLiteral("alpha"));
    EXPECT_TRUE(Boxes().AllAnswered());
}

// The server list appears as a page on the MySQL tab of the main window and inside a modal dialog;
// both must list the same catalogue rows.
TEST_F(ServerEditorTest, TheServerTabAndTheModalListShowTheSameServers)
{
    AddServer("alpha");
    TempDir program;
    TMainWindow w(program.Path() + "/", 0);
    w.show();
    w.ShowTab(TMainWindow::tsmysql);
    auto* page = w.sheets[TMainWindow::tsmysql]->findChild<TServerListPage*>();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->IsModal());
    EXPECT_EQ(page->lv->topLevelItemCount(), 1);
    // Leaving the tab and coming back must reuse the page, not add a second one.
    w.ShowTab(TMainWindow::tsbackup);
    w.ShowTab(TMainWindow::tsmysql);
    EXPECT_EQ(w.sheets[TMainWindow::tsmysql]->findChildren<TServerListPage*>().size(), 1);

    // The handler gets the dialog opened by ShowServerListModal; Escape closes it, so the call
    // returns.
    TNextModal next([](QDialog* d) {
        auto* list = d->findChild<TServerListPage*>();
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(list->IsModal());
        EXPECT_EQ(list->lv->topLevelItemCount(), 1);
        QTest::keyClick(d, Qt::Key_Escape);
    });
    ShowServerListModal(&w);
}

TEST_F(ServerEditorTest, EveryControlOfTheDialogsIsReachableByKeyboardAndNamed)
{
    // A control here is a line edit outside a spin box, a button, a spin box or a hotlink label;
    // each must take Tab focus and have an accessible name, unless it is a button with text or a
    // combo box's line edit.
    auto check = [](QWidget& dialog) {
        SCOPED_TRACE(dialog.windowTitle().toStdString());
        for (QWidget* w : dialog.findChildren<QWidget*>()) {
            // The spin box's inner line edit is left out; the spin box itself is checked.
            bool field = qobject_cast<QLineEdit*>(w) && !qobject_cast<QSpinBox*>(w->parentWidget());
            bool control = field || qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                           qobject_cast<THotlinkLabel*>(w);
            if (!control)
                continue;
            EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus) << w->metaObject()->className() << " " << w->accessibleName().toStdString();
            auto* button = qobject_cast<QAbstractButton*>(w);
            EXPECT_FALSE(w->accessibleName().isEmpty() && (!button || button->text().isEmpty()) &&
                         !qobject_cast<QComboBox*>(w->parentWidget()))
                << w->metaObject()->className();
        }
    };
    // Five dialogs, each built fresh with nothing loaded.
    TServerEditor servers(0);
    check(servers);
    TServerListPage list(nullptr, false);
    check(list);
    TMailServerSetting setting;
    TMailSettingDialog mail(setting);
    check(mail);
    TMailAccountsDialog accounts;
    check(accounts);
    TEmailAddressDialog recipient;
    check(recipient);
}

TEST_F(ServerEditorTest, ConnectionTestWaitsOffTheWindowAndCanBeStoppedOrLeft)
{
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    // The default MySQL time limits are global; they are saved so they can be restored as soon as
    // each connection test has started.
    const MYSQL_TIMEOUTS saved = DefaultMySqlTimeouts();
    enum End { GivesUp, Stopped, Closed };
    struct Case {
        const char* what;
        End end;
        int timeoutSec;  // the server's time limits
    };
    // Only the give-up case uses a 1 second limit; the others use 30 so the test is surely still
    // running when stopped or closed.
    for (const Case& c : {Case{"the test gives up by itself", GivesUp, 1}, Case{"Stop test", Stopped, 30},
                          Case{"the dialog closes", Closed, 30}}) {
        SCOPED_TRACE(c.what);
        Boxes().messages.clear();
        // Applied before the click and restored straight after it; since the 1 second case still
        // ends by itself, the attempt takes the limits at its start.
        SetDefaultMySqlTimeouts({c.timeoutSec, c.timeoutSec, c.timeoutSec});
        auto e = std::make_unique<TServerEditor>(0);
        e->edthost->setText(QStringLiteral("127.0.0.1"));
        e->edtport->setValue(silent.Port());
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(e->btntest, Qt::LeftButton);
        SetDefaultMySqlTimeouts(saved);
        // The click returns within 2 seconds although the server never answers, so the wait runs
        // off the window's thread.
        EXPECT_LT(clock.elapsed(), 2000);  // the window answers at once
        // While it runs: a busy cursor on the editor, the Test button reading Stop test, and no
        // box yet.
        EXPECT_TRUE(e->TestRunning());
        EXPECT_EQ(e->cursor().shape(), Qt::BusyCursor);
        EXPECT_EQ(e->btntest->text(), QStringLiteral("&Stop test"));
        EXPECT_TRUE(Boxes().messages.isEmpty());
        switch (c.end) {
        case GivesUp:
            // Up to 20 seconds for the 1 second limits to end the attempt, followed by one error
            // box.
            ASSERT_TRUE(WaitUntil([&] { return !e->TestRunning(); }, 20000));
            ASSERT_EQ(Boxes().messages.size(), 1);
            EXPECT_TRUE(Boxes().messages[0].startsWith(
                QStringLiteral("Could not connect to the MySQL server: MySQL error: ")))
                << Boxes().messages[0].toStdString();
            break;
        case Stopped:
            // Clicking the same button again ends the test at once, with no message.
            QTest::mouseClick(e->btntest, Qt::LeftButton);
            EXPECT_FALSE(e->TestRunning());
            EXPECT_TRUE(Boxes().messages.isEmpty());
            break;
        case Closed:
            // Cancel, then destroying the editor, while the attempt is still waiting.
            QTest::mouseClick(e->btncancel, Qt::LeftButton);
            e.reset();
            // The wait goes on in a pool that nobody waits for at the end, not in the
            // application's own (which the program's exit would wait for).
            EXPECT_TRUE(ServerWorkPending());
            // waitForDone(0) returns true only when the global pool has nothing running, showing
            // the attempt is not there.
            EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(0));
            break;
        }
        EXPECT_LT(clock.elapsed(), c.end == GivesUp ? 20000 : 2000);
        // e is null only in the closed case.
        if (e) {
            EXPECT_EQ(e->cursor().shape(), Qt::ArrowCursor);
            EXPECT_EQ(e->btntest->text(), QStringLiteral("&Test"));
        }
        // No application-wide override cursor is left behind in any case.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}
