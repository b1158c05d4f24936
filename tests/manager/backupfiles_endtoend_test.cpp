// The agent backs up tables; the manager finds its files in the catalogue, renames and
// deletes one, and records a copy made elsewhere.
#include <filesystem>
#include <unistd.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "Checklistview.h"
#include "Checktreeview.h"
#include "Delete_backup.h"
#include "Fdm.h"
#include "Importbackup.h"
#include "Managebackup.h"
#include "Rename_backup.h"
#include "helpers.h"
#include "managerfixture.h"

namespace fs = std::filesystem;

namespace {

// Adds no members of its own; the test relies only on what ManagerFixture provides.
class BackupFilesEndToEnd : public ManagerFixture {};

// Collects the column-0 texts of a node's children in order. A null node gives an empty list,
// because the loop condition tests the pointer before reading childCount().
QStringList Children(const QTreeWidgetItem* node)
{
    QStringList out;
    for (int i = 0; node && i < node->childCount(); ++i)
        out << node->child(i)->text(0);
    return out;
}

TEST_F(BackupFilesEndToEnd, AgentBackupIsBrowsedRenamedDeletedAndACopyImported)
{
    MySqlTestServer server;
    REQUIRE_MARIADB(server);
    MySqlCleanup cleanup(server);
    // Putting the process id in the database name keeps test processes that run at the same time
    // from sharing a database.
    const std::string db = cleanup.Database(Format("vm_bkfiles_%d", static_cast<int>(getpid())));
    // t1 gets one row and t2 none, so only t1's dump is later searched for an INSERT, while both
    // tables still get backups and catalogue nodes.
    CommandResult made = RunMySql(server, "CREATE DATABASE " + db + "; CREATE TABLE " + db +
                                              ".t1 (x INT); INSERT INTO " + db + ".t1 VALUES (1); CREATE TABLE " + db +
                                              ".t2 (y INT);");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    InsertServer(TestServerRow(server, "local"));
    TempDir folder;
    // The job points the agent at the temporary folder and at this one database, whose name is
    // ended by "\r\n"; the other values are passed as they stand.
    const int job = InsertJob("tables", 0,
                              {{"servername", std::string("local")},
                               {"backuppath", folder.Path()},
                               {"backup_format", int64_t{1}},
                               {"outputfiletype", int64_t{0}},
                               {"contenttype", int64_t{2}},
                               {"defcharset", std::string("<Default>")},
                               {"namerule", std::string("0[server]_[database]_[table]_[datetime]")},
                               {"backupoptions", std::string("17412 8 4096")},
                               {"databases", db + "\r\n"},
                               {"tablelevel", int64_t{1}},
                               {"isexclude", int64_t{0}},
                               {"usefilter", int64_t{0}},
                               {"purebackup", int64_t{0}}});
    // The manager reads the catalogue only after the agent binary has finished the job and exited
    // with code 0.
    CommandResult run = RunProgram({std::string(VANDREL_BIN_DIR) + "/Quessel", Format("jobid=%d", job)});
    ASSERT_EQ(run.exitCode, 0) << run.output;

    Tfmanagebackup page;
    page.resize(1000, 600);
    page.show();
    // The catalogue tree runs level, server, database, table; child 0 of the first top-level item
    // is the table-level branch.
    QTreeWidgetItem* tableLevel = page.tv->topLevelItem(0)->child(0);
    ASSERT_NE(tableLevel, nullptr);
    EXPECT_EQ(tableLevel->text(0), QStringLiteral("Table Level"));
    EXPECT_EQ(Children(tableLevel), QStringList{"local"});
    EXPECT_EQ(Children(tableLevel->child(0)), QStringList{QString::fromStdString(db)});
    EXPECT_EQ(Children(tableLevel->child(0)->child(0)), (QStringList{"t1", "t2"}));

    QTreeWidgetItem* t1 = page.FindCatalogNode(1, "local", db, "t1");
    ASSERT_NE(t1, nullptr);
    page.tv->setCurrentItem(t1);
    // Selecting a table node fills the list with that table's backups, and one agent run leaves
    // exactly one.
    ASSERT_EQ(page.lv->topLevelItemCount(), 1);
    QTreeWidgetItem* item = page.lv->topLevelItem(0);
    const std::string made1 = item->text(0).toStdString();
    ASSERT_TRUE(fs::is_regular_file(made1)) << made1;
    // Column 1 shows the file's byte size with thousands separators, and column 3 shows the
    // status.
    EXPECT_EQ(item->text(1).toStdString(), FormatThousands(static_cast<int64_t>(fs::file_size(made1))));
    EXPECT_EQ(item->text(3), QStringLiteral("OK"));

    // Rename to a bare name: the file stays in the backup folder.
    const std::string renamed = folder.File("[local]_[" + db + "]_[t1]_[renamed].sql");
    page.lv->setCurrentItem(item);
    {
        // The handler receives the rename dialog that the next click opens, types only the new
        // base name and confirms. The braces end the handler right after the click it serves.
        TNextModal next([&](QDialog* d) {
            auto* r = qobject_cast<Tfrename_backup*>(d);
            r->edtnew->setText(QString::fromStdString(BaseName(renamed)));
            QTest::mouseClick(r->btnok, Qt::LeftButton);
        });
        QTest::mouseClick(page.btnrename, Qt::LeftButton);
    }
    EXPECT_EQ(Boxes().messages.value(0), QStringLiteral("Backup renamed."));
    ASSERT_TRUE(fs::exists(renamed));
    EXPECT_FALSE(fs::exists(made1));
    const std::string dump = ReadFileText(renamed);
    EXPECT_NE(dump.find("INSERT INTO `t1`"), std::string::npos);

    // A copy made elsewhere, then the renamed backup deleted.
    TempDir elsewhere;
    // The copy's name starts with server "other", which is where the catalogue files it after the
    // import below.
    const std::string copy = elsewhere.File("[other]_[" + db + "]_[t1]_[2026-01-01-00-00-00].sql");
    WriteFileText(copy, dump);
    // Delete acts on checked rows, so the renamed backup's row is ticked first.
    WriteCheckState(item, csChecked);
    {
        TNextModal next([](QDialog* d) { QTest::mouseClick(qobject_cast<Tfdelete_backup*>(d)->Button1, Qt::LeftButton); });
        QTest::mouseClick(page.btndelete, Qt::LeftButton);
    }
    EXPECT_FALSE(fs::exists(renamed));
    // The list drops the row at once, but the tree changes only on refresh: t1 loses its only
    // backup and vanishes, while t2 keeps its own backup.
    EXPECT_EQ(page.lv->topLevelItemCount(), 0);
    QTest::mouseClick(page.btnrefresh, Qt::LeftButton);
    EXPECT_EQ(page.FindCatalogNode(1, "local", db, "t1"), nullptr);
    EXPECT_NE(page.FindCatalogNode(1, "local", db, "t2"), nullptr);

    Tfimportbackup import;
    import.show();
    // The queued path answers the file chooser that the hotlink click opens.
    Boxes().AnswerPaths({QString::fromStdString(copy)});
    import.HotlinkLabel1Click();
    ASSERT_EQ(import.lvbackup->topLevelItemCount(), 1);
    EXPECT_EQ(import.lvbackup->topLevelItem(0)->text(1), QStringLiteral("Table"));
    EXPECT_EQ(import.lvbackup->topLevelItem(0)->text(6), QStringLiteral("No"));
    WriteCheckState(import.lvbackup->topLevelItem(0), csChecked);
    // Button1 imports the checked rows, and the last message must be "Done".
    QTest::mouseClick(import.Button1, Qt::LeftButton);
    EXPECT_EQ(Boxes().messages.last(), QStringLiteral("Done"));

    QTest::mouseClick(page.btnrefresh, Qt::LeftButton);
    // After a refresh the copy is listed under server "other" by its own full path, outside the
    // backup folder, with status OK.
    QTreeWidgetItem* imported = page.FindCatalogNode(1, "other", db, "t1");
    ASSERT_NE(imported, nullptr);
    page.tv->setCurrentItem(imported);
    ASSERT_EQ(page.lv->topLevelItemCount(), 1);
    EXPECT_EQ(page.lv->topLevelItem(0)->text(0).toStdString(), copy);
    EXPECT_EQ(page.lv->topLevelItem(0)->text(3), QStringLiteral("OK"));
}

}  // namespace
