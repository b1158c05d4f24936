// The agent backs up a table in every format; the manager finds its files in the catalogue,
// converts the enciphered container, renames and deletes a backup, and records the
// converted files under another server; the agent restores one of them.
#include <filesystem>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "check_list_view.h"
#include "check_tree_view.h"
#include "convert_backup.h"
#include "convert_message_window.h"
#include "convert_control.h"
#include "delete_backup.h"
#include "manager_data.h"
#include "import_backup.h"
#include "mysql_client.h"
#include "manage_backup.h"
#include "rename_backup.h"
#include "catalog_rows.h"
#include "codes.h"
#include "helpers.h"
#include "manager_fixture.h"
#include "restore_settings.h"

namespace fs = std::filesystem;

namespace {

class BackupFilesEndToEnd : public ManagerFixture {
protected:
    CommandResult RunAgent(int job)
    {
        // The job id is the agent's only argument, so the job row must already be saved before
        // this call; the exit code and output come back for the test to assert on.
        return RunProgram({std::string(VANDREL_BIN_DIR) + "/Quessel", Format("jobid=%d", job)});
    }
    // A table-level backup job of the database in one format; a key enciphers the container.
    int BackupJob(const std::string& folder, const std::string& db, int format, const std::string& key = "")
    {
        TJobRow job;
        job.jobname = Format("backup %d", format);
        job.jobtype = jtBackup;
        job.servername = "local";
        job.backuppath = folder;
        job.backup_format = format;
        job.encrytionkey = key;
        // The flag follows the key. An empty key leaves the container plain, and any other key
        // sets 1; for example, format 0 with "k'ey 1" gets 1.
        job.encryptbackup = key.empty() ? 0 : 1;
        job.outputfiletype = 0;
        job.contenttype = 2;
        job.defcharset = "<Default>";
        job.namerule = "0[server]_[database]_[table]_[datetime]";
        job.backupoptions = "17412 8 4096";
        // Each database in the list ends with CRLF, so one database gives "name\r\n".
        job.databases = db + "\r\n";
        job.tablelevel = 1;
        // ASSERT_* cannot be used in a function that returns int, so a failed save is only
        // reported, and the id is still returned to the caller.
        EXPECT_TRUE(job.Save(*dm_)) << dm_->LastDbError();
        return job.id;
    }
    // The checked backups converted through the page's button: the options dialog takes
    // the folder and the key, the progress window runs to its end and is closed.
    QString Convert(TManageBackupPage& page, QPushButton* button, const std::string& folder, const std::string& key)
    {
        {
            // The handler is set up before the click that opens the modal options dialog, because
            // that click does not return until the dialog closes.
            TNextModal options([&](QDialog* d) {
                auto* dialog = qobject_cast<TConvertBackupDialog*>(d);
                // An ASSERT inside this lambda only leaves the lambda, so a wrong dialog type
                // skips the answers instead of stopping the test.
                ASSERT_TRUE(dialog);
                // The path is queued before Button3 is pressed, so the folder chooser it opens
                // takes this answer instead of waiting for input.
                Boxes().AnswerPath(QString::fromStdString(folder));
                QTest::mouseClick(dialog->Button3, Qt::LeftButton);
                QTest::keyClicks(dialog->PasswordFields()[0], QString::fromStdString(key));
                QTest::mouseClick(dialog->OK, Qt::LeftButton);
            });
            QTest::mouseClick(button, Qt::LeftButton);
        }
        // The QPointer turns null when the window is deleted, so the checks below can see its
        // destruction rather than a dangling pointer.
        QPointer<TConvertMessageWindow> window = page.Conversion()->Window();
        if (!window)
            return "no progress window";
        // A message string is returned in place of the log, so the caller's contains checks fail
        // and print the reason.
        if (!WaitUntil([&] { return !window->Running(); }))
            return "the conversion did not end";
        // The log is read before cancel is clicked, because the window is gone once the wait below
        // succeeds.
        const QString log = window->mmmsg->toPlainText();
        QTest::mouseClick(window->btncancel, Qt::LeftButton);
        // Waiting for null shows that cancel deletes the window, so the next conversion opens a
        // fresh one.
        EXPECT_TRUE(WaitUntil([&] { return window.isNull(); }));
        return log;
    }
    // Returns the first row whose format role matches, or nullptr when none does. After a deletion
    // the test relies on that nullptr to show the raw backup is gone.
    QTreeWidgetItem* ItemOfFormat(TManageBackupPage& page, int format)
    {
        for (int i = 0; i < page.lv->topLevelItemCount(); ++i)
            if (page.lv->topLevelItem(i)->data(0, TManageBackupPage::kFormatRole).toInt() == format)
                return page.lv->topLevelItem(i);
        return nullptr;
    }
};

// A null node gives an empty list, because the loop condition tests node before it reads any
// child.
QStringList Children(const QTreeWidgetItem* node)
{
    QStringList out;
    for (int i = 0; node && i < node->childCount(); ++i)
        out << node->child(i)->text(0);
    return out;
}

// For example, "x/a_b.bak" with ".sql" becomes "x/a_b.sql". Converted files are expected under the
// container's base name with only the extension replaced.
std::string WithExt(const std::string& file, const std::string& ext)
{
    return fs::path(file).replace_extension(ext).string();
}

TEST_F(BackupFilesEndToEnd, AgentBackupsAreConvertedRenamedDeletedImportedAndRestored)
{
    MySqlTestServer server;
    REQUIRE_MARIADB(server);
    MySqlCleanup cleanup(server);
    // The process id in each name keeps the databases of parallel runs apart.
    const std::string db = cleanup.Database(Format("vm_bkfiles_%d", static_cast<int>(getpid())));
    const std::string copyDb = cleanup.Database(Format("vm_bkfiles_%d_copy", static_cast<int>(getpid())));
    // The space and quotes in this name make the restore quote its target; the final query wraps
    // it in backticks.
    const std::string restoredDb = cleanup.Database(Format("vm_bkfiles_%d new 'one'", static_cast<int>(getpid())));
    // This is the expected client output of the table: tab-separated columns, one row per line.
    // The quote and the "<&>" test escaping through every format.
    const std::string data = "1\tit's\n2\t<&>\n";
    CommandResult made = RunMySql(server, "CREATE DATABASE " + db + "; CREATE TABLE " + db +
                                              ".t1 (x INT, s VARCHAR(20)); INSERT INTO " + db +
                                              ".t1 VALUES (1,'it''s'),(2,'<&>');");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    InsertServer(TestServerRow(server, "local"));
    InsertServer(TestServerRow(server, "other"));

    // Raw script, gzip, and an uncompressed AES container (its padding must not reach a script).
    const std::string key = "k'ey 1";
    TempDir folder;
    for (int format : {1, 2, 0}) {
        // Only format 0 gets the key, so only the container is enciphered.
        CommandResult run = RunAgent(BackupJob(folder.Path(), db, format, format == 0 ? key : ""));
        ASSERT_EQ(run.exitCode, 0) << "format " << format << ": " << run.output;
    }

    TManageBackupPage page;
    page.resize(1000, 600);
    page.show();
    // The catalogue tree nests Table Level, then server, then database, then table; each check
    // below walks one level deeper.
    QTreeWidgetItem* tableLevel = page.tv->topLevelItem(0)->child(0);
    ASSERT_NE(tableLevel, nullptr);
    EXPECT_EQ(tableLevel->text(0), QStringLiteral("Table Level"));
    EXPECT_EQ(Children(tableLevel), QStringList{"local"});
    EXPECT_EQ(Children(tableLevel->child(0)), QStringList{QString::fromStdString(db)});
    EXPECT_EQ(Children(tableLevel->child(0)->child(0)), QStringList{"t1"});

    QTreeWidgetItem* t1 = page.FindCatalogNode(1, "local", db, "t1");
    ASSERT_NE(t1, nullptr);
    page.tv->setCurrentItem(t1);
    // All three formats back up the same table, so they share one catalogue node.
    ASSERT_EQ(page.lv->topLevelItemCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QTreeWidgetItem* item = page.lv->topLevelItem(i);
        const std::string file = item->text(0).toStdString();
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        // The size column must equal the file's byte count written with thousands separators.
        EXPECT_EQ(item->text(1).toStdString(), FormatThousands(static_cast<int64_t>(fs::file_size(file))));
        EXPECT_EQ(item->text(3), QStringLiteral("OK"));
    }
    QTreeWidgetItem* container = ItemOfFormat(page, 0);
    QTreeWidgetItem* raw = ItemOfFormat(page, 1);
    ASSERT_TRUE(container && raw && ItemOfFormat(page, 2));
    const std::string containerFile = container->text(0).toStdString();
    // The converted names are derived from this base name by swapping the ".bak" extension.
    EXPECT_EQ(fs::path(containerFile).extension(), ".bak");

    // The container to a raw script and to gzip, into a folder of their own.
    TempDir out;
    // Conversion acts on checked rows. The container is unchecked again further down, so the later
    // delete touches only the raw backup.
    WriteCheckState(container, csChecked);
    QString log = Convert(page, page.btnconvert2raw, out.Path(), key);
    EXPECT_TRUE(log.contains("OK, bytes written") && !log.contains("Failed")) << log.toStdString();
    log = Convert(page, page.btnconverttogz, out.Path(), key);
    EXPECT_TRUE(log.contains("OK, bytes written") && !log.contains("Failed")) << log.toStdString();
    const std::string script = out.File(WithExt(BaseName(containerFile), ".sql"));
    const std::string gz = out.File(WithExt(BaseName(containerFile), ".gz"));
    ASSERT_TRUE(fs::is_regular_file(script));
    ASSERT_TRUE(fs::is_regular_file(gz));
    const std::string scriptText = ReadFileText(script);
    // The search covers the whole converted script.
    EXPECT_EQ(scriptText.find('\0'), std::string::npos);
    CommandResult unzipped = RunProgram({"gzip", "-dc", gz});
    ASSERT_EQ(unzipped.exitCode, 0) << unzipped.output;
    // The decompressed gzip matching the raw script shows that both conversions decoded the same
    // content.
    EXPECT_EQ(unzipped.output, scriptText);

    // The script restores through mysql to the same data.
    ASSERT_EQ(RunMySql(server, "CREATE DATABASE " + copyDb + ";").exitCode, 0);
    // The script runs with copyDb as the default database, so its unqualified table names, such as
    // "INSERT INTO `t1`", land there.
    CommandResult restored = RunMySql(server, scriptText, copyDb);
    ASSERT_EQ(restored.exitCode, 0) << restored.output;
    CommandResult rows = RunMySql(server, "SELECT x, s FROM " + copyDb + ".t1 ORDER BY x;");
    EXPECT_EQ(rows.output, data);
    WriteCheckState(container, csUnchecked);

    // Rename the raw backup to a bare name: the file stays in the backup folder.
    const std::string made1 = raw->text(0).toStdString();
    // Only the base name is typed into the dialog; the existence checks show the file stays in the
    // backup folder.
    const std::string renamed = folder.File("[local]_[" + db + "]_[t1]_[renamed].sql");
    page.lv->setCurrentItem(raw);
    {
        TNextModal next([&](QDialog* d) {
            auto* r = qobject_cast<TRenameBackupDialog*>(d);
            r->edtnew->setText(QString::fromStdString(BaseName(renamed)));
            QTest::mouseClick(r->btnok, Qt::LeftButton);
        });
        QTest::mouseClick(page.btnrename, Qt::LeftButton);
    }
    // The first recorded message box must be the rename confirmation.
    EXPECT_EQ(Boxes().messages.value(0), QStringLiteral("Backup renamed."));
    ASSERT_TRUE(fs::exists(renamed));
    EXPECT_FALSE(fs::exists(made1));
    EXPECT_NE(ReadFileText(renamed).find("INSERT INTO `t1`"), std::string::npos);

    // Delete it: the file and its row go, the other backups stay.
    WriteCheckState(raw, csChecked);
    {
        // Button1 confirms the deletion.
        TNextModal next([](QDialog* d) { QTest::mouseClick(qobject_cast<TDeleteBackupDialog*>(d)->Button1, Qt::LeftButton); });
        QTest::mouseClick(page.btndelete, Qt::LeftButton);
    }
    EXPECT_FALSE(fs::exists(renamed));
    // The list drops the row at once. The refresh below reloads the catalogue, which shows the row
    // is also gone from storage.
    EXPECT_EQ(page.lv->topLevelItemCount(), 2);
    QTest::mouseClick(page.btnrefresh, Qt::LeftButton);
    t1 = page.FindCatalogNode(1, "local", db, "t1");
    ASSERT_NE(t1, nullptr);
    page.tv->setCurrentItem(t1);
    EXPECT_EQ(page.lv->topLevelItemCount(), 2);
    EXPECT_EQ(ItemOfFormat(page, 1), nullptr);

    // The converted files recorded under the other server, each under its own database.
    TImportBackupPage import;
    import.show();
    // Both paths are queued for the file chooser that the hotlink opens, so both files are read in
    // one pass.
    Boxes().AnswerPaths({QString::fromStdString(script), QString::fromStdString(gz)});
    import.HotlinkLabel1Click();
    ASSERT_EQ(import.lvbackup->topLevelItemCount(), 2);
    for (int i = 0; i < 2; ++i) {
        // Column 1 shows the detected backup level and column 6 shows "No", for each imported
        // file.
        EXPECT_EQ(import.lvbackup->topLevelItem(i)->text(1), QStringLiteral("Table"));
        EXPECT_EQ(import.lvbackup->topLevelItem(i)->text(6), QStringLiteral("No"));
        WriteCheckState(import.lvbackup->topLevelItem(i), csChecked);
    }
    QTest::mouseClick(import.rbnew, Qt::LeftButton);
    const int other = import.cmbserver->findText(QStringLiteral("other"));
    ASSERT_GE(other, 0);
    import.cmbserver->setCurrentIndex(other);
    // setCurrentIndex does not emit activated, so the signal is emitted by hand to load the other
    // server's databases.
    emit import.cmbserver->activated(other);
    ASSERT_TRUE(WaitUntil([&] { return !import.DatabasesLoading(); }));
    import.cmbdatabase->setEditText(QString());
    QTest::mouseClick(import.Button1, Qt::LeftButton);
    EXPECT_EQ(Boxes().messages.last(), QStringLiteral("Done"));

    QTest::mouseClick(page.btnrefresh, Qt::LeftButton);
    QTreeWidgetItem* imported = page.FindCatalogNode(1, "other", db, "t1");
    ASSERT_NE(imported, nullptr);
    page.tv->setCurrentItem(imported);
    ASSERT_EQ(page.lv->topLevelItemCount(), 2);
    QTreeWidgetItem* importedGz = ItemOfFormat(page, 2);
    ASSERT_NE(importedGz, nullptr);
    EXPECT_EQ(importedGz->text(0).toStdString(), gz);
    EXPECT_EQ(importedGz->text(3), QStringLiteral("OK"));
    // The row id ties the restore item to this catalogue entry; a positive id shows the import
    // stored it.
    const int gzId = importedGz->data(0, TManageBackupPage::kIdRole).toInt();
    ASSERT_GT(gzId, 0);

    // A restore job picks the imported gzip file by its row; the agent restores it into a
    // new database.
    DB_RESTORE_DATA item;
    item.backuplevel = 1;
    item.servername = "other";
    item.dbname = db;
    item.tablename = "t1";
    item.charset = "<Default>";
    item.target_server = "local";
    item.target_dbname = restoredDb;
    item.backup_selection = 1;
    item.backup_id = gzId;
    item.backupset = gz;
    TJobRow restore;
    restore.jobname = "restore the imported copy";
    restore.jobtype = jtRestore;
    restore.resbackups = build_restore_settings({item});
    // The job lists its source in the form [server->database->table], matching the item's
    // servername, dbname and tablename.
    restore.databases = "[other->" + db + "->t1]";
    ASSERT_TRUE(restore.Save(*dm_)) << dm_->LastDbError();
    CommandResult run = RunAgent(restore.id);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    TJobRow ran;
    // The agent runs as a separate process, so its result is read back by reloading the job row
    // from the catalogue.
    ASSERT_EQ(ran.Load(*dm_, restore.id), TRowLoad::Loaded);
    EXPECT_EQ(ran.lastrunstate, jsSucceeded);

    TServerRow local;
    ASSERT_EQ(local.LoadByName(*dm_, "local"), TRowLoad::Loaded);
    // The check connects to "local" because the restore item's target_server is "local".
    MYSQL_CONN_INFO info = local.ConnInfo();
    MySqlHandle conn(ConnectMySql(info));
    ASSERT_TRUE(conn) << info.error;
    // group_concat turns both rows into one string, for example "1:it's|2:<&>". This checks row
    // order and the escaped characters together in the restored database.
    EXPECT_EQ(QueryValue(conn.get(), "select group_concat(x, ':', s order by x separator '|') from `" +
                                         restoredDb + "`.t1"),
              "1:it's|2:<&>");
}

}  // namespace
