// An encrypted backup made by the real agent, a restore job made in the editor with the
// password among others, and the agent restoring it into a new database on the test server.
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "restore_edit.h"
#include "sql_maker.h"
#include "backup_set.h"
#include "restore_fixture.h"

// Builds a real backup with the agent, then a restore job with the editor, and runs the agent
// again on that job.
class RestoreEndToEnd : public RestoreCatalogTest {
public:
    void SetUp() override
    {
        // No made-up servers: the one row reaches the test server.
        ManagerFixture::SetUp();
        REQUIRE_MARIADB(server_);
        cleanup_ = std::make_unique<MySqlCleanup>(server_);
        // The names carry the process id so that concurrent runs use different databases. The
        // target's space and quote must survive the restore's statements.
        source_ = cleanup_->Database(Format("vr_e2e_%d", static_cast<int>(getpid())));
        target_ = cleanup_->Database(Format("vr_e2e_%d new 'copy'", static_cast<int>(getpid())));
        InsertServer(TestServerRow(server_, "local"));
    }
    void TearDown() override
    {
        editor_.reset();
        cleanup_.reset();
        RestoreCatalogTest::TearDown();
    }
    CommandResult RunAgent(int job)
    {
        // Runs the agent program built beside the tests with the job id as its one argument.
        return RunProgram({std::string(VANDREL_BIN_DIR) + "/Quessel", Format("jobid=%d", job)});
    }
    int BackupJob(const std::string& folder)
    {
        // Id 0 makes an insert, and LastInsertId then gives the new job's id.
        TSqlMaker job("tbljob", 0);
        job.AddInteger("jobtype", 0);
        job.AddString("jobname", "nightly");
        job.AddString("servername", "local");
        job.AddString("backuppath", folder);
        job.AddInteger("backup_format", 0);  // the container, compressed and enciphered
        job.AddInteger("iscompress", 1);
        job.AddInteger("compresslevel", 1);
        job.AddInteger("encryptbackup", 1);
        job.AddString("encrytionkey", "k'ey 1");
        job.AddInteger("outputfiletype", 0);
        job.AddInteger("contenttype", 2);
        job.AddString("defcharset", "<Default>");
        job.AddString("namerule", "0[server]_[database]_[table]_[datetime]");
        job.AddString("backupoptions", "17412 8 4096");
        job.AddString("databases", source_ + "\r\n");
        job.AddInteger("tablelevel", 0);
        job.AddInteger("isexclude", 0);
        job.AddInteger("usefilter", 0);
        job.AddInteger("purebackup", 0);
        EXPECT_TRUE(dm_->ExecSql(job.GetSql())) << job.GetSql();
        return static_cast<int>(dm_->LastInsertId());
    }

    MySqlTestServer server_;
    std::unique_ptr<MySqlCleanup> cleanup_;
    std::string source_, target_;
    std::unique_ptr<TRestoreJobEditor> editor_;
};

TEST_F(RestoreEndToEnd, JobMadeInTheEditorRestoresTheAgentsEncryptedBackupIntoANewDatabase)
{
    // The quote and the <&> in the values must come back unchanged from the restored table.
    CommandResult made = RunMySql(server_, "CREATE DATABASE `" + source_ + "`; CREATE TABLE `" + source_ +
                                               "`.t (x INT, s VARCHAR(20)); INSERT INTO `" + source_ +
                                               "`.t VALUES (1,'it''s'),(2,'<&>');");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    TempDir backups;
    CommandResult run = RunAgent(BackupJob(backups.Path()));
    ASSERT_EQ(run.exitCode, 0) << run.output;

    // The same steps as RestoreEditTest::Open: load, show, the Backups page, and the helpers
    // pointed at this editor.
    editor_ = std::make_unique<TRestoreJobEditor>(0, false, nullptr);
    ASSERT_TRUE(editor_->LoadJob());
    editor_->show();
    editor_->pc->setCurrentWidget(editor_->tsbackup);
    rb_ = editor_->resbackup;
    editor_->edtjobname->setText("restore into a copy");
    QTreeWidgetItem* db = Db("local", source_);
    ASSERT_NE(db, nullptr);
    ClickBox(W().tv, db);
    Select(db);
    // The agent ran once, so exactly one backup is offered.
    ASSERT_EQ(W().lvbackups->topLevelItemCount(), 1);
    {
        // Enciphered: no file opens without the password.
        TBackupSet set;
        std::string message;
        // Column 1 holds the file path; with no password the file cannot be opened.
        EXPECT_FALSE(set.OpenBackup(W().lvbackups->topLevelItem(0)->text(1).toStdString(), "", message));
        EXPECT_EQ(message, kBackupIncorrectPassword);
    }
    W().edtdbname->setText(QString::fromStdString(target_));
    editor_->pc->setCurrentWidget(editor_->TabSheet3);
    // The wrong password goes first, so the agent has to go past a failing line.
    for (const char* password : {"wrong", "k'ey 1"}) {
        editor_->edtpwd->setText(password);
        QTest::mouseClick(editor_->btnadd, Qt::LeftButton);
    }
    QTest::mouseClick(editor_->btnok, Qt::LeftButton);
    ASSERT_EQ(editor_->result(), QDialog::Accepted) << Boxes().messages.join("|").toStdString();

    run = RunAgent(editor_->SavedJobId());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    TJobRow row;
    ASSERT_EQ(row.Load(*dm_, editor_->SavedJobId()), TRowLoad::Loaded);
    // Besides a zero exit code, the agent must have recorded the job as succeeded.
    EXPECT_EQ(row.lastrunstate, jsSucceeded);
    CommandResult rows = RunMySql(server_, "SELECT x, s FROM `" + target_ + "`.t ORDER BY x;");
    ASSERT_EQ(rows.exitCode, 0) << rows.output;
    // The client prints rows tab-separated, one per line, in the order given by x.
    EXPECT_EQ(rows.output, "1\tit's\n2\t<&>\n");
}
