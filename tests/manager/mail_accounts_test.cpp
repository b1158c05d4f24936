// Mail accounts: the list, the account dialog and its test mail against a real SMTP server.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QThreadPool>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "manager_data.h"
#include "get_email_address.h"
#include "hotlink_label.h"
#include "mail_accounts.h"
#include "mail_setting.h"
#include "server_listing.h"
#include "manager_helpers.h"
#include "manager_fixture.h"
#include "silent_server.h"
#include "smtp_server.h"
#include "stored_password.h"

namespace {

// Boxes() records the message texts the dialogs show and dm_ reaches the database, as the tests
// below use them.
class MailAccountsTest : public ManagerFixture {
protected:
    // The next recipient dialog gets this address and OK.
    std::unique_ptr<TNextModal> AnswerRecipient(const QString& address)
    {
        // The returned pointer lets the caller end the wait by leaving a scope. An ASSERT inside
        // the lambda returns only from the lambda, not from the test.
        return std::make_unique<TNextModal>([address](QDialog* d) {
            auto* r = qobject_cast<TEmailAddressDialog*>(d);
            ASSERT_NE(r, nullptr);
            r->edtmailto->setEditText(address);
            QTest::mouseClick(r->btnok, Qt::LeftButton);
        });
    }
    // Leaves an alias already typed in place and puts the same text into password and
    // confirmation, so the dialog's checks pass unless a test changes a field afterwards.
    void Fill(TMailSettingDialog& d, int port, const QString& user, const QString& password)
    {
        if (d.edtname->text().isEmpty())
            d.edtname->setText(QStringLiteral("office"));
        d.edtmailserver->setText(QStringLiteral("127.0.0.1"));
        d.edtport->setValue(port);
        d.edtaddress->setText(QStringLiteral("backup@example.org"));
        d.edtuser->setText(user);
        d.edtpassword->setText(password);
        d.edtconfirm->setText(password);
    }
    struct Row {
        int id = 0;
        std::string alias;
        std::string password;
    };
    // Reads the table directly instead of through the list, so tests see what was really stored;
    // tests index rows by their place in this order.
    std::vector<Row> Rows()
    {
        std::vector<Row> rows;
        auto q = dm_->OpenQuery("%s", "select * from mailsettings order by setting_alias");
        // A null query yields no rows.
        for (; q && !q->Eof(); q->Next())
            rows.push_back({GetFieldInt(*q, "id"), GetFieldStr(*q, "setting_alias"), GetFieldStr(*q, "mailpassword")});
        return rows;
    }
    // Runs New or Edit of the list with one account dialog that takes alias and password.
    void RunDialog(THotlinkLabel* link, const QString& alias, const QString& password = QString())
    {
        // Only a dialog with an empty server field, that is a new account, is filled, so Edit
        // changes just the alias; password defaults to an empty string.
        TNextModal next([&](QDialog* d) {
            auto* s = qobject_cast<TMailSettingDialog*>(d);
            ASSERT_NE(s, nullptr);
            s->edtname->setText(alias);
            if (s->edtmailserver->text().isEmpty())
                Fill(*s, 25, QStringLiteral("user"), password);
            QTest::mouseClick(s->btnok, Qt::LeftButton);
        });
        QTest::mouseClick(link, Qt::LeftButton);
    }
    void ExpectNoMessageHolds(const QString& secret)
    {
        for (const QString& m : Boxes().messages)
            EXPECT_FALSE(m.contains(secret)) << m.toStdString();
    }
};

}  // namespace

TEST_F(MailAccountsTest, TestMailArrivesWithTheTypedSenderRecipientAndLogin)
{
    SmtpTestServer::Options options;
    options.user = "mailer";
    // Spaces, a semicolon and both quote kinds check that the password reaches the server
    // unchanged.
    options.password = "s3cret pass;'\"";
    SmtpTestServer smtp(options);
    TMailServerSetting setting;
    TMailSettingDialog d(setting);
    Fill(d, smtp.Port(), QStringLiteral("mailer"), QString::fromStdString(options.password));
    {
        auto next = AnswerRecipient(QStringLiteral("ops@example.net"));
        QTest::mouseClick(d.btntest, Qt::LeftButton);
    }
    // The test mail runs in the background; the click returns before it ends.
    ASSERT_TRUE(WaitUntil([&] { return !d.MailTestRunning(); }));
    auto mails = smtp.Messages();
    ASSERT_EQ(mails.size(), 1u) << Boxes().messages.join('\n').toStdString();
    EXPECT_EQ(mails[0].sender, "backup@example.org");
    EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"ops@example.net"});
    EXPECT_EQ(mails[0].login, "mailer");
    ASSERT_EQ(Boxes().messages.size(), 1);
    EXPECT_TRUE(Boxes().messages[0].startsWith(QStringLiteral("The test mail was sent to ops@example.net.")))
        << Boxes().messages[0].toStdString();
    // The address joins the history in the data folder and is offered next time.
    EXPECT_EQ(ReadFileText(DataDir() + "emailto.txt"), "ops@example.net\r\n");
    // A new recipient dialog loads the history and preselects that address.
    TEmailAddressDialog again;
    EXPECT_EQ(again.edtmailto->currentText(), QStringLiteral("ops@example.net"));

    // A refused login shows the server's reply, never the password.
    Boxes().messages.clear();
    d.edtpassword->setText(QStringLiteral("wrong-pass-9"));
    d.edtconfirm->setText(QStringLiteral("wrong-pass-9"));
    {
        auto next = AnswerRecipient(QStringLiteral("ops@example.net"));
        QTest::mouseClick(d.btntest, Qt::LeftButton);
    }
    ASSERT_TRUE(WaitUntil([&] { return !d.MailTestRunning(); }));
    // Still one: the refused login sent nothing.
    EXPECT_EQ(smtp.Messages().size(), 1u);
    ASSERT_EQ(Boxes().messages.size(), 1);
    // The message starts with the server's reply code for the refused login.
    EXPECT_TRUE(Boxes().messages[0].startsWith(QStringLiteral("Failed to connect to the SMTP server: 535")))
        << Boxes().messages[0].toStdString();
    ExpectNoMessageHolds(QStringLiteral("wrong-pass-9"));
    ExpectNoMessageHolds(QString::fromStdString(options.password));
    // Testing the settings stores no account.
    EXPECT_EQ(Rows().size(), 0u);  // a test saves nothing
}

TEST_F(MailAccountsTest, ASilentMailServerNeitherFreezesTheDialogNorOutlivesIt)
{
    TMailServerSetting setting;
    {
        // Destroyed at the end of this block, after the dialog, so the pending connection breaks
        // only once nothing is left to report to.
        SilentServer silent;
        ASSERT_NE(silent.Port(), 0);
        auto d = std::make_unique<TMailSettingDialog>(setting);
        Fill(*d, silent.Port(), QString(), QString());
        d->authButtons[0]->setChecked(true);
        {
            auto next = AnswerRecipient(QStringLiteral("ops@example.net"));
            QTest::mouseClick(d->btntest, Qt::LeftButton);
        }
        // The click returns while the test is still running, and the test button stays disabled
        // until it ends.
        EXPECT_TRUE(d->MailTestRunning());
        EXPECT_FALSE(d->btntest->isEnabled());
        // The window still takes input while the server says nothing.
        QTest::keyClicks(d->edtname, QStringLiteral("-2"));
        EXPECT_EQ(d->edtname->text(), QStringLiteral("office-2"));
        d.reset();  // closed before the server answered
    }  // the silent server goes: the test mail fails at once
    // Waits for the background work to end, then delivers any queued result; no message may appear
    // for the destroyed dialog.
    ServerWorkPool()->waitForDone(60000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join('\n').toStdString();
}

TEST_F(MailAccountsTest, CancellingTheRecipientEndsTheTestSilently)
{
    SmtpTestServer smtp;
    TMailServerSetting setting;
    TMailSettingDialog d(setting);
    Fill(d, smtp.Port(), QString(), QString());
    d.authButtons[0]->setChecked(true);
    {
        TNextModal next([](QDialog* dlg) {
            auto* r = qobject_cast<TEmailAddressDialog*>(dlg);
            ASSERT_NE(r, nullptr);
            r->edtmailto->setEditText(QStringLiteral("typed@example.net"));
            // Button2 cancels the recipient dialog; the typed address is still added to the
            // history, as the last check shows.
            QTest::mouseClick(r->Button2, Qt::LeftButton);
        });
        QTest::mouseClick(d.btntest, Qt::LeftButton);
    }
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join('\n').toStdString();
    EXPECT_TRUE(smtp.Messages().empty());
    EXPECT_EQ(ReadFileText(DataDir() + "emailto.txt"), "typed@example.net\r\n");
}

TEST_F(MailAccountsTest, AccountDialogChecksItsEntriesInOrder)
{
    struct Case {
        const char* what;
        std::function<void(TMailSettingDialog&)> change;
        QString okMessage;
        QString testMessage;
    };
    // 32 ASCII characters, so 32 bytes, one over the limit.
    const QString tooLong(32, QLatin1Char('x'));
    // Each case breaks one field of an otherwise valid dialog; OK and Test must each show one
    // message, compared exactly.
    const std::vector<Case> cases = {
        {"blank alias", [](TMailSettingDialog& d) { d.edtname->setText(QStringLiteral("  ")); },
         QStringLiteral("The alias cannot be empty."), QStringLiteral("The alias cannot be empty.")},
        {"port 0", [](TMailSettingDialog& d) { d.edtport->findChild<QLineEdit*>()->setText(QStringLiteral("0")); },
         QStringLiteral("The port number is not valid."), QStringLiteral("The port number is not valid.")},
        {"blank server", [](TMailSettingDialog& d) { d.edtmailserver->setText(QStringLiteral(" ")); },
         QStringLiteral("The SMTP server cannot be empty."), QStringLiteral("The SMTP server cannot be empty")},
        {"blank sender", [](TMailSettingDialog& d) { d.edtaddress->clear(); },
         QStringLiteral("The email address cannot be empty."), QStringLiteral("The email address cannot be empty.")},
        {"passwords differ", [](TMailSettingDialog& d) { d.edtconfirm->setText(QStringLiteral("other")); },
         QStringLiteral("The passwords are not identical."), QStringLiteral("The passwords are not identical.")},
        {"password of 32 bytes",
         [&](TMailSettingDialog& d) {
             d.edtpassword->setText(tooLong);
             d.edtconfirm->setText(tooLong);
         },
         QStringLiteral("The password cannot be longer than 31 bytes."), QStringLiteral("The password cannot be longer than 31 bytes.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMailServerSetting setting;
        setting.alias = "office";
        TMailSettingDialog d(setting);
        Fill(d, 25, QStringLiteral("user"), QStringLiteral("pw"));
        c.change(d);
        Boxes().messages.clear();
        QTest::mouseClick(d.btnok, Qt::LeftButton);
        // OK with a bad field does not close the dialog.
        EXPECT_NE(d.result(), QDialog::Accepted);
        // No recipient answer is set up, so asking for one here would show up as a failure.
        QTest::mouseClick(d.btntest, Qt::LeftButton);  // stops before asking for a recipient
        EXPECT_EQ(Boxes().messages, (QStringList{c.okMessage, c.testMessage}));
        ExpectNoMessageHolds(tooLong);
    }
    // 31 bytes fit.
    TMailServerSetting setting;
    setting.alias = "office";
    TMailSettingDialog d(setting);
    // 31 ASCII characters are exactly 31 bytes, the largest size allowed.
    Fill(d, 25, QStringLiteral("user"), QString(31, QLatin1Char('y')));
    Boxes().messages.clear();
    QTest::mouseClick(d.btnok, Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(Boxes().messages.isEmpty());
}

TEST_F(MailAccountsTest, DialogShowsTheStoredPortAndAuthentication)
{
    TMailServerSetting setting;
    setting.alias = "office";
    setting.ssl = true;
    setting.port = 587;
    setting.auth = true;
    // Stored encoded; the dialog must show the decoded text.
    setting.password = EncryptPassword("pw'1");
    TMailSettingDialog d(setting);
    EXPECT_TRUE(d.ckbssl->isChecked());
    // The stored port wins over the port SSL would suggest.
    EXPECT_EQ(d.edtport->value(), 587);  // not the 465 the box suggests
    EXPECT_EQ(d.edtpassword->text(), QStringLiteral("pw'1"));
    EXPECT_EQ(d.edtpassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.edtconfirm->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.authtype->checkedId(), 1);
    // Toggling SSL sets the port to 25 without SSL and 465 with it.
    d.ckbssl->setChecked(false);
    EXPECT_EQ(d.edtport->value(), 25);
    d.ckbssl->setChecked(true);
    EXPECT_EQ(d.edtport->value(), 465);
    d.authButtons[2]->setChecked(true);  // "simple" is stored as authentication on
    TMailServerSetting out;
    d.ApplyTo(out);
    EXPECT_TRUE(out.auth);
    EXPECT_EQ(out.port, 465);
}

TEST_F(MailAccountsTest, AccountIdsStayUniqueAndPasswordsAreStoredEncoded)
{
    TMailAccountsDialog list;
    ASSERT_EQ(list.lvdata->topLevelItemCount(), 0);
    // The account id comes from the alias; a new account named "Alpha" gets the value computed
    // from "alpha".
    const int32_t alphaId = MailAliasCrc("alpha");

    RunDialog(list.btnnew, QStringLiteral("Alpha"), QStringLiteral("pass 'one'"));
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, alphaId);
    // The stored password differs from the typed one yet decodes back to it.
    EXPECT_NE(rows[0].password, "pass 'one'");
    EXPECT_EQ(DecryptPassword(rows[0].password), "pass 'one'");
    ASSERT_EQ(list.lvdata->topLevelItemCount(), 1);
    EXPECT_EQ(list.lvdata->topLevelItem(0)->text(5), QStringLiteral("Yes"));
    // No column shows any part of the password.
    for (int col = 0; col < list.lvdata->columnCount(); ++col)
        EXPECT_FALSE(list.lvdata->topLevelItem(0)->text(col).contains(QStringLiteral("pass"))) << col;

    // Renamed, the account keeps its id; a new account given the old alias gets another.
    list.lvdata->setCurrentItem(list.lvdata->topLevelItem(0));
    // After the rename, a new "alpha" would get the same id as the old account, so it must be
    // given another one.
    RunDialog(list.btnedit, QStringLiteral("Beta"));
    RunDialog(list.btnnew, QStringLiteral("alpha"), QStringLiteral("two"));
    rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].alias, "alpha");
    EXPECT_EQ(rows[1].alias, "Beta");
    EXPECT_EQ(rows[1].id, alphaId);
    EXPECT_NE(rows[0].id, alphaId);
    EXPECT_EQ(DecryptPassword(rows[0].password), "two");
    EXPECT_EQ(DecryptPassword(rows[1].password), "pass 'one'");

    // Deleting the new one leaves the renamed one alone.
    list.lvdata->setCurrentItem(list.lvdata->topLevelItem(1));
    ASSERT_EQ(list.lvdata->currentItem()->text(0), QStringLiteral("alpha"));
    // The next yes/no question is answered with yes.
    Boxes().AnswerYesNo(true);
    QTest::mouseClick(list.btndelete, Qt::LeftButton);
    // shown records the question with its kind as a prefix.
    EXPECT_EQ(Boxes().shown.last(), QStringLiteral("question: Do you really want to delete the mail account alpha?"));
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, alphaId);
    EXPECT_EQ(rows[0].alias, "Beta");
    EXPECT_EQ(list.lvdata->topLevelItemCount(), 1);
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join('\n').toStdString();
}

TEST_F(MailAccountsTest, AnAliasInUseIsRefusedAndTheDialogReopens)
{
    TMailAccountsDialog list;
    RunDialog(list.btnnew, QStringLiteral("Office"));
    // Declared outside first so the lambda can set it up for the reopened dialog; reset after the
    // click ends that wait.
    std::unique_ptr<TNextModal> second;
    TNextModal first([&](QDialog* d) {
        auto* s = qobject_cast<TMailSettingDialog*>(d);
        ASSERT_NE(s, nullptr);
        Fill(*s, 2525, QStringLiteral("u"), QString());
        // Spaces and capitals still match the stored "Office"; the reopened dialog shows the alias
        // with the spaces trimmed.
        s->edtname->setText(QStringLiteral(" OFFICE "));
        QTest::mouseClick(s->btnok, Qt::LeftButton);
        // Refused: the dialog comes back with what was typed.
        second = std::make_unique<TNextModal>([](QDialog* again) {
            auto* s2 = qobject_cast<TMailSettingDialog*>(again);
            ASSERT_NE(s2, nullptr);
            EXPECT_EQ(s2->edtname->text(), QStringLiteral("OFFICE"));
            EXPECT_EQ(s2->edtport->value(), 2525);
            QTest::mouseClick(s2->btncancel, Qt::LeftButton);
        });
    });
    QTest::mouseClick(list.btnnew, Qt::LeftButton);
    second.reset();
    EXPECT_EQ(Boxes().messages, QStringList{QStringLiteral("The alias is already taken.")});
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_EQ(list.lvdata->topLevelItemCount(), 1);
}

TEST_F(MailAccountsTest, FailedWritesLeaveListAndCatalogueAsTheyWere)
{
    TMailAccountsDialog list;
    RunDialog(list.btnnew, QStringLiteral("Office"), QStringLiteral("pw"));
    // These triggers make every insert, update and delete on the table fail, so the dialogs take
    // their error paths.
    ASSERT_TRUE(dm_->ExecSql("create trigger refuse_insert before insert on mailsettings begin select raise(abort, 'refused'); end"));
    ASSERT_TRUE(dm_->ExecSql("create trigger refuse_update before update on mailsettings begin select raise(abort, 'refused'); end"));
    ASSERT_TRUE(dm_->ExecSql("create trigger refuse_delete before delete on mailsettings begin select raise(abort, 'refused'); end"));
    Boxes().messages.clear();
    RunDialog(list.btnnew, QStringLiteral("Home"), QStringLiteral("pw"));
    EXPECT_EQ(Boxes().messages.last(), QStringLiteral("The mail account could not be saved."));
    EXPECT_EQ(list.lvdata->topLevelItemCount(), 1);

    list.lvdata->setCurrentItem(list.lvdata->topLevelItem(0));
    Boxes().messages.clear();
    RunDialog(list.btnedit, QStringLiteral("Renamed"));
    EXPECT_EQ(Boxes().messages.last(), QStringLiteral("The mail account could not be saved."));
    EXPECT_EQ(list.lvdata->topLevelItem(0)->text(0), QStringLiteral("Office"));
    // The dialog's records keep the old alias, matching the list and the table.
    EXPECT_EQ(list.Records()[0].alias, "Office");

    Boxes().messages.clear();
    Boxes().AnswerYesNo(true);
    QTest::mouseClick(list.btndelete, Qt::LeftButton);
    EXPECT_EQ(Boxes().messages.last(), QStringLiteral("The mail account could not be deleted."));
    EXPECT_EQ(list.lvdata->topLevelItemCount(), 1);
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].alias, "Office");
}
