// From an empty data folder to a job report the agent wrote, seen, deleted and aged
// through the manager.
#include <filesystem>
#include <unistd.h>

#include <QTest>
#include <QCheckBox>
#include <QPushButton>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "manager_data.h"
#include "job_report.h"
#include "job_report_settings.h"
#include "mail_accounts.h"
#include "mail_setting.h"
#include "get_email_address.h"
#include "hotlink_label.h"
#include "main_window.h"
#include "server_edit.h"
#include "server_list.h"
#include "sql_maker.h"
#include "helpers.h"
#include "manager_fixture.h"
#include "smtp_server.h"

namespace fs = std::filesystem;

namespace {

// Fixture for the end-to-end tests. It adds a MariaDB test server and the name of the scratch
// database a test creates on it. The data folder and its catalogue come from DataFolderTest.
class ManagerEndToEnd : public DataFolderTest {
protected:
    void TearDown() override
    {
        // database_ is still empty when a test stops before creating its database, for example
        // when no MariaDB server is available. In that case nothing is dropped.
        if (!database_.empty())
            RunMySql(server_, "DROP DATABASE IF EXISTS " + database_ + ";");
        DataFolderTest::TearDown();
    }
    // The SQL text is streamed into the failure message. A fatal assertion here leaves only this
    // helper, so the calling test carries on after a failed insert.
    void Exec(TManagerData& dm, const TSqlMaker& maker) { ASSERT_TRUE(dm.ExecSql(maker.GetSql())) << maker.GetSql(); }
    int LastId(TManagerData& dm, const char* table)
    {
        // The highest id in the table is taken as the row just inserted, since the test is the
        // only writer to its fresh catalogue.
        auto q = dm.OpenQuery("select max(id) as n from %s", table);
        // Gives -1 when the query cannot be opened, so a caller's later lookup by id finds nothing
        // rather than a stale row.
        return q ? GetFieldInt(*q, "n") : -1;
    }
    // A raw backup job of the test database on the named server.
    TSqlMaker BackupJobRow(const std::string& name, const std::string& server, const std::string& folder)
    {
        TSqlMaker job("tbljob", 0);
        job.AddString("jobname", name);
        job.AddInteger("jobtype", 0);
        job.AddString("servername", server);
        job.AddString("backuppath", folder);
        job.AddInteger("backup_format", 1);
        job.AddInteger("outputfiletype", 0);
        job.AddInteger("contenttype", 2);
        job.AddString("defcharset", "<Default>");
        // The name rule and backup options are stored as opaque text. The agent reads them as they
        // are.
        job.AddString("namerule", "0[server]_[database]_[table]_[datetime]");
        job.AddString("backupoptions", "17412 8 4096");
        // The database list is CRLF-terminated, one name per line, and names only the scratch
        // database made by the test.
        job.AddString("databases", database_ + "\r\n");
        job.AddInteger("tablelevel", 0);
        job.AddInteger("isexclude", 0);
        job.AddInteger("usefilter", 0);
        job.AddInteger("purebackup", 0);
        return job;
    }
    CommandResult RunAgent(int job)
    {
        // Runs the agent as a separate process with a single "jobid=N" argument. The caller checks
        // its exit code and output.
        return RunProgram({std::string(VANDREL_BIN_DIR) + "/Quessel", Format("jobid=%d", job)});
    }
    int Rows(TManagerData& dm)
    {
        // Counts every report row, whatever job wrote it. The retention checks rely on this.
        auto q = dm.OpenQuery("%s", "select count(*) as n from tbljobreport");
        return q ? GetFieldInt(*q, "n") : -1;
    }
    // Sets the report retention through the page's settings dialog, as a user would.
    void SetRetention(TJobReportPage& page, bool pure, int period, int unit)
    {
        // The watcher must exist before the click, because the click opens the dialog modally. The
        // watcher's timer then polls from inside the dialog's own event loop.
        TNextModal next([&](QDialog* d) {
            auto* s = qobject_cast<TJobReportSettingsDialog*>(d);
            ASSERT_NE(s, nullptr);
            s->ckbdeleteold->setChecked(pure);
            s->udexpiredperiod->setValue(period);
            s->cmbexpireunit->setCurrentIndex(unit);
            // Return accepts the dialog. A dialog left open would be rejected by TNextModal and
            // fail the test.
            QTest::keyClick(d, Qt::Key_Return);
        });
        QTest::mouseClick(page.btnsettings, Qt::LeftButton);
    }
    void AddOldReport(TManagerData& dm, const std::string& file)
    {
        // The report file follows the agent's line form: a leading code, a blank, then the text.
        // The report page drops those first two characters when it shows the line.
        WriteFileText(ReportsDir() + file, "0 old\r\n");
        TSqlMaker row("tbljobreport", 0);
        // Job id 999 belongs to no real job. The retention run below still removes this report, so
        // aging is not limited to the running job's own reports.
        row.AddInteger("jobid", 999);
        row.AddString("jobname", "old job");
        row.AddString("filename", file);
        row.AddInteger("jobtype", 0);
        row.AddInteger("jobstate", 0);
        // The creation time is years older than any retention period, so this row always counts as
        // expired.
        row.AddField("creation_time", "#2001-02-03 04:05:06#");
        Exec(dm, row);
    }
    std::string ReportsDir() { return GetCommonDataPath("Velmor/Vandrel/Reports"); }

    MySqlTestServer server_;
    std::string database_;
};

}  // namespace

TEST_F(ManagerEndToEnd, AgentReportIsListedColouredDeletedAndAgedBySettings)
{
    REQUIRE_MARIADB(server_);
    TestApp();
    TScriptedDialogs boxes;
    // The data folder starts without a catalogue, so constructing TManagerData must create one at
    // the current schema version.
    ASSERT_FALSE(fs::exists(DataDir() + "catalog.dat"));
    TManagerData dm("");
    ASSERT_TRUE(dm.IsOpen());
    {
        auto q = dm.OpenQuery("%s", "select vernum from dbver");
        ASSERT_TRUE(q);
        EXPECT_EQ(GetFieldInt(*q, "vernum"), kCatalogVersion);
    }

    // The process id in the name keeps concurrent test processes from sharing or dropping each
    // other's database.
    database_ = Format("vm_e2e_%d", static_cast<int>(getpid()));
    CommandResult made = RunMySql(server_, "DROP DATABASE IF EXISTS " + database_ + "; CREATE DATABASE " + database_ +
                                               "; CREATE TABLE " + database_ + ".t (x INT); INSERT INTO " +
                                               database_ + ".t VALUES (1),(2);");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // The server row's name "local" is what the backup job refers to in its servername column.
    TSqlMaker server("tblserver", 0);
    server.AddString("servername", "local");
    server.AddString("dbhost", server_.host);
    server.AddInteger("port", server_.port);
    server.AddString("dbuser", server_.user);
    server.AddString("dbpwd", server_.password);
    server.AddInteger("sslconn", 0);
    Exec(dm, server);
    TempDir backups;
    TSqlMaker job = BackupJobRow("nightly", "local", backups.Path());
    Exec(dm, job);
    int jobId = LastId(dm, "tbljob");

    CommandResult run = RunAgent(jobId);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    // The window is created only after the agent has run, so the report page loads the new report
    // when it is shown.
    auto w = std::make_unique<TMainWindow>(std::string(VANDREL_BIN_DIR) + "/", 0);
    w->show();
    w->ShowTab(TMainWindow::tsjobreport);
    auto* page = w->findChild<TJobReportPage*>();
    ASSERT_NE(page, nullptr);
    // Selecting the Backup node of the log tree is what fills lvdata with the backup reports.
    page->tvlog->setCurrentItem(page->tvlog->findItems(QStringLiteral("Backup"), Qt::MatchExactly | Qt::MatchRecursive)[0]);
    ASSERT_EQ(page->lvdata->topLevelItemCount(), 1);
    QTreeWidgetItem* item = page->lvdata->topLevelItem(0);
    EXPECT_EQ(item->text(1), QStringLiteral("nightly"));
    EXPECT_EQ(item->text(2), QStringLiteral("Succeeded."));
    EXPECT_EQ(item->text(3), QStringLiteral("Backup"));
    std::string reportFile;
    {
        auto q = dm.OpenQuery("%s", "select filename from tbljobreport");
        ASSERT_TRUE(q && !q->Eof());
        reportFile = GetFieldStr(*q, "filename");
    }
    ASSERT_TRUE(fs::exists(ReportsDir() + reportFile));

    // Making the row current loads its report file into mmlog.
    page->lvdata->setCurrentItem(item);
    QTextDocument* doc = page->mmlog->document();
    std::vector<std::string> fileLines = SplitLines(ReadFileText(ReportsDir() + reportFile));
    ASSERT_GT(doc->blockCount(), 3);
    int infoLines = 0;
    for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next()) {
        // A block with no text has no fragment, so it yields an empty colour. Otherwise the colour
        // is the foreground of the block's first fragment.
        QString colour = b.begin().atEnd() ? QString() : b.begin().fragment().charFormat().foreground().color().name();
        // #408080 is the information colour. At least one such line must appear in the report.
        if (colour == QStringLiteral("#408080"))
            ++infoLines;
        EXPECT_NE(colour, QStringLiteral("#ff0000")) << b.text().toStdString();  // a good run has no errors
    }
    EXPECT_GT(infoLines, 0);
    EXPECT_TRUE(page->mmlog->toPlainText().contains(QStringLiteral("Job Name : nightly")));
    // The first shown line equals the file's first line minus its two-character prefix. For
    // example, "0 old" would show as "old".
    EXPECT_EQ(page->mmlog->toPlainText().split('\n').first().toStdString(), fileLines.front().substr(2));

    // The confirmation box is answered Yes ahead of time, since the click opens it modally.
    boxes.AnswerYesNo(true);
    QTest::mouseClick(page->btndelete, Qt::LeftButton);
    // Deleting removes the database row, the report file, the list entry and the shown text
    // together.
    EXPECT_EQ(Rows(dm), 0);
    EXPECT_FALSE(fs::exists(ReportsDir() + reportFile));
    EXPECT_EQ(page->lvdata->topLevelItemCount(), 0);
    EXPECT_TRUE(page->mmlog->toPlainText().isEmpty());

    // Retention on, one day: the agent's next good run removes an old report.
    SetRetention(*page, true, 1, 2);
    // Row count trace: 0 after the delete, 1 with this old row, then the agent adds its own report
    // and removes the old one, leaving 1.
    AddOldReport(dm, "old1.log");
    run = RunAgent(jobId);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(fs::exists(ReportsDir() + "old1.log"));
    EXPECT_EQ(Rows(dm), 1);  // this run's own report
    // Retention off: old reports stay.
    SetRetention(*page, false, 1, 2);
    // Row count trace: 1 plus this old row makes 2, and the agent's report makes 3, since nothing
    // is aged.
    AddOldReport(dm, "old2.log");
    run = RunAgent(jobId);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(fs::exists(ReportsDir() + "old2.log"));
    EXPECT_EQ(Rows(dm), 3);

    // What the user set up stays for the next start.
    w->mmstatusbar->trigger();
    w->SelectSkin(QStringLiteral("Office2007 Black"));
    w->close();
    // Destroying the first window before building the second means the second reads whatever the
    // first stored on close.
    w.reset();
    w = std::make_unique<TMainWindow>(std::string(VANDREL_BIN_DIR) + "/", 0);
    w->show();
    EXPECT_FALSE(w->statusBar()->isVisible());
    EXPECT_EQ(w->CheckedSkinName(), QStringLiteral("Office2007 Black"));
    EXPECT_FALSE(w->styleSheet().isEmpty());
    // Any message box shown during the whole test is recorded and would fail here.
    EXPECT_TRUE(boxes.messages.isEmpty()) << boxes.messages.join('\n').toStdString();
}

TEST_F(ManagerEndToEnd, ServerAndMailAccountMadeInTheManagerServeTheAgentsJob)
{
    REQUIRE_MARIADB(server_);
    TestApp();
    TScriptedDialogs boxes;
    TManagerData dm("");
    ASSERT_TRUE(dm.IsOpen());
    database_ = Format("vm_e2e_mail_%d", static_cast<int>(getpid()));
    CommandResult made = RunMySql(server_, "DROP DATABASE IF EXISTS " + database_ + "; CREATE DATABASE " + database_ +
                                               "; CREATE TABLE " + database_ + ".t (x INT); INSERT INTO " +
                                               database_ + ".t VALUES (7);");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    SmtpTestServer::Options options;
    options.user = "mailer";
    // The blank and apostrophe in this password check that it survives storage and the SMTP login
    // intact.
    options.password = "mail pw'1";
    SmtpTestServer smtp(options);

    // MySQL Server tab -> New Server -> Test -> OK -> listed.
    auto w = std::make_unique<TMainWindow>(std::string(VANDREL_BIN_DIR) + "/", 0);
    w->show();
    // Clicking the link switches to the MySQL Server tab, whose page holds the server list.
    QTest::mouseClick(w->links[TMainWindow::tsmysql], Qt::LeftButton);
    auto* page = w->sheets[TMainWindow::tsmysql]->findChild<TServerListPage*>();
    ASSERT_NE(page, nullptr);
    {
        TNextModal next([&](QDialog* d) {
            auto* e = qobject_cast<TServerEditor*>(d);
            ASSERT_NE(e, nullptr);
            e->edtname->setText(QStringLiteral("local db"));
            e->edthost->setText(QString::fromStdString(server_.host));
            e->edtport->setValue(server_.port);
            e->edtuser->setText(QString::fromStdString(server_.user));
            e->edtpwd->setText(QString::fromStdString(server_.password));
            e->edtconfirm->setText(QString::fromStdString(server_.password));
            // The connection test runs in the background. OK is pressed only after it has finished
            // and reported its result.
            QTest::mouseClick(e->btntest, Qt::LeftButton);
            ASSERT_TRUE(WaitUntil([&] { return !e->TestRunning(); }));
            QTest::mouseClick(e->btnok, Qt::LeftButton);
        });
        QTest::mouseClick(page->btnnew, Qt::LeftButton);
    }
    // The only box so far is the connection test's success message.
    EXPECT_EQ(boxes.messages, QStringList{QStringLiteral("The settings are correct: the server answered.")});
    ASSERT_EQ(page->lv->topLevelItemCount(), 1);
    EXPECT_EQ(page->lv->topLevelItem(0)->text(0), QStringLiteral("local db"));

    // A mail account, its test mail, and OK.
    int accountId = 0;
    {
        TMailAccountsDialog list(w.get());
        // The recipient watcher is created inside the settings action but must outlive it. The
        // address dialog opens during the mail test, and this watcher's destructor checks, at the
        // end of the block, that the dialog was seen.
        std::unique_ptr<TNextModal> recipient;
        TNextModal next([&](QDialog* d) {
            auto* s = qobject_cast<TMailSettingDialog*>(d);
            ASSERT_NE(s, nullptr);
            s->edtname->setText(QStringLiteral("Office mail"));
            s->edtmailserver->setText(QStringLiteral("127.0.0.1"));
            s->edtport->setValue(smtp.Port());
            s->edtaddress->setText(QStringLiteral("vandrel@example.org"));
            s->edtuser->setText(QStringLiteral("mailer"));
            s->edtpassword->setText(QString::fromStdString(options.password));
            s->edtconfirm->setText(QString::fromStdString(options.password));
            // The test-mail button asks for a recipient through a second modal dialog, handled by
            // this nested watcher.
            recipient = std::make_unique<TNextModal>([](QDialog* r) {
                auto* ask = qobject_cast<TEmailAddressDialog*>(r);
                ASSERT_NE(ask, nullptr);
                ask->edtmailto->setEditText(QStringLiteral("ops@example.net"));
                QTest::mouseClick(ask->btnok, Qt::LeftButton);
            });
            QTest::mouseClick(s->btntest, Qt::LeftButton);
            // The test mail runs on a worker: the window answers meanwhile.
            EXPECT_TRUE(s->MailTestRunning());
            ASSERT_TRUE(WaitUntil([&] { return !s->MailTestRunning(); }));
            QTest::mouseClick(s->btnok, Qt::LeftButton);
        });
        QTest::mouseClick(list.btnnew, Qt::LeftButton);
        ASSERT_EQ(list.Records().size(), 1u);
        // The account's id is kept so the job can point its mailserverid column at it.
        accountId = list.Records()[0].id;
    }
    // Exactly one mail so far: the test mail from the settings dialog.
    ASSERT_EQ(smtp.Messages().size(), 1u) << boxes.messages.join('\n').toStdString();
    // Two boxes in order: the server test result, then the mail test result.
    ASSERT_EQ(boxes.messages.size(), 2);
    EXPECT_TRUE(boxes.messages[1].startsWith(QStringLiteral("The test mail was sent to ops@example.net.")))
        << boxes.messages[1].toStdString();

    // The agent runs a backup job naming both.
    TempDir backups;
    // The job names "local db", the server created through the editor rather than by a raw insert.
    TSqlMaker job = BackupJobRow("mailed", "local db", backups.Path());
    job.AddInteger("useemail", 1);
    job.AddInteger("mailserverid", accountId);
    job.AddString("mailto", "ops@example.net");
    job.AddString("mailsubject", "<Default>");
    job.AddInteger("mailattachlog", 0);
    Exec(dm, job);
    int jobId = LastId(dm, "tbljob");
    CommandResult run = RunAgent(jobId);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    {
        // A lastrunstate of 0 and one successful backup row are expected after this good run.
        auto q = dm.OpenQuery("select lastrunstate from tbljob where id=%d", jobId);
        ASSERT_TRUE(q && !q->Eof());
        EXPECT_EQ(GetFieldInt(*q, "lastrunstate"), 0);
        auto b = dm.OpenQuery("select count(*) as n from tblbackups where isok=1 and jobid=%d", jobId);
        ASSERT_TRUE(b);
        EXPECT_EQ(GetFieldInt(*b, "n"), 1);
    }
    auto mails = smtp.Messages();
    // The first message is the earlier test mail, and the second is the job's report mail.
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[1].sender, "vandrel@example.org");
    EXPECT_EQ(mails[1].recipients, std::vector<std::string>{"ops@example.net"});
    EXPECT_EQ(mails[1].login, "mailer");
    // The subject, left as "<Default>" in the job, must contain the job name.
    EXPECT_NE(mails[1].Header("Subject").find("mailed"), std::string::npos) << mails[1].Header("Subject");
    // No message box may show either password. Matching the "mail pw" prefix also catches a copy
    // with its apostrophe altered.
    for (const QString& m : boxes.messages)
        EXPECT_FALSE(m.contains(QString::fromStdString(server_.password)) || m.contains(QStringLiteral("mail pw"))) << m.toStdString();
}
