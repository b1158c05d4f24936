// The import of backup files: names read by the name rule, corrections, and the rows the
// import writes into a real catalogue, with a server's databases from the test MariaDB.
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "change_backup_info.h"
#include "check_list_view.h"
#include "manager_data.h"
#include "hotlink_label.h"
#include "import_backup.h"
#include "main_window.h"
#include "manager_helpers.h"
#include "helpers.h"
#include "manager_fixture.h"
#include "tab_chain.h"

namespace fs = std::filesystem;

namespace {

TEST(ImportBackupNames, BracketGroupsAndExtensions)
{
    struct Case {
        const char* name;
        int level;
        const char* server;
        const char* db;
        const char* table;
        int format;
        int flags;
        int xml;
    };
    // Worked examples: two or five bracket groups give level -1 with flag 1; text outside the
    // brackets is skipped, so "x[a b]y[c]z[d]" is a database backup whose missing extension gives
    // flag 2; "plain.txt" sets both bits, 3.
    const Case cases[] = {
        {"[Srv1]_[Shop]_[2024-05-01-10-00-00].bak", 0, "Srv1", "Shop", "", 0, 0, 0},
        {"[Srv1]_[Shop]_[Orders]_[2024-05-01-10-00-00].sql.gz", 1, "Srv1", "Shop", "Orders", 2, 0, 0},
        {"[Srv1]_[ Shop ]_[2024].sql", 0, "Srv1", "Shop", "", 1, 0, 0},
        {"x[a b]y[c]z[d]", 0, "a b", "c", "", -1, 2, 0},
        {"[a]_[b]_[2024.sql", 0, "a", "b", "", 1, 0, 0},  // an open group runs to the end
        {"[a]_[b]_[c].xml.bak", 0, "a", "b", "", 0, 0, 1},
        {"[a]_[b]_[t]_[c].XML.GZ", 1, "a", "b", "t", 2, 0, 1},
        {"[a]_[b]_[c].xml", 0, "a", "b", "", -1, 2, 1},  // a plain XML dump: format unknown
        {"[a]_[b]_[c].sql.xml", 0, "a", "b", "", 1, 0, 1},
        {"[a]_[b].sql", -1, "", "", "", 1, 1, 0},
        {"[a]_[b]_[c]_[d]_[e].sql", -1, "", "", "", 1, 1, 0},
        {"plain.txt", -1, "", "", "", -1, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBackupInfo info;
        info.filename = c.name;
        // The flags come back both as the return value and in errorflags.
        EXPECT_EQ(ParseBackupFileName(info), c.flags);
        EXPECT_EQ(info.errorflags, c.flags);
        EXPECT_EQ(info.level, c.level);
        EXPECT_EQ(info.servername, c.server);
        EXPECT_EQ(info.dbname, c.db);
        EXPECT_EQ(info.tablename, c.table);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.outputfiletype, c.xml);
        // The message is rebuilt from the flag bits; the format sentence starts with a space, so
        // with flag 2 alone the expected message begins with that space.
        std::string message;
        if (c.flags & 1)
            message = "The database could not be read from the file name: it does not follow the default backup "
                      "name rule. Please correct it manually.";
        if (c.flags & 2)
            message += " The backup file format is unknown. Please correct it manually.";
        EXPECT_EQ(info.message, message);
    }
}

class ImportBackupTest : public ManagerFixture {
protected:
    // Writes the file into this test's own folder and returns its full path; the default text is a
    // short SQL comment.
    std::string File(const std::string& name, const std::string& text = "-- dump\n")
    {
        std::string path = files_.File(name);
        WriteFileText(path, text);
        return path;
    }
    // A page shown at 1000x700, owned by the caller.
    std::unique_ptr<TImportBackupPage> Page()
    {
        auto page = std::make_unique<TImportBackupPage>();
        page->resize(1000, 700);
        page->show();
        return page;
    }
    // Queues the paths as the answer of the next file dialog, then clicks the link that opens it.
    void AddThroughDialog(TImportBackupPage& page, const QStringList& files)
    {
        Boxes().AnswerPaths(files);
        QTest::mouseClick(page.HotlinkLabel1, Qt::LeftButton);
    }
    static void CheckAll(TImportBackupPage& page)
    {
        for (int i = 0; i < page.lvbackup->topLevelItemCount(); ++i)
            WriteCheckState(page.lvbackup->topLevelItem(i), csChecked);
    }
    // Every field is read back by Rows; the -9 defaults are values no case expects.
    struct Row {
        int id = 0;
        std::string server, db, table, name, created, jobname;
        int level = -9, format = -9, isok = -9, jobid = 0, jobtype = -9, xml = -9;
    };
    std::vector<Row> Rows()
    {
        std::vector<Row> out;
        // Ordered by id, so rows[0] is the earliest row written.
        auto q = Db().Query("select * from tblbackups order by id");
        // A null query leaves the result empty.
        for (; q && !q->Eof(); q->Next()) {
            Row r;
            r.id = q->FieldByName("id").AsInteger();
            r.server = q->FieldByName("servername").AsString();
            r.db = q->FieldByName("dbname").AsString();
            r.table = q->FieldByName("tablename").AsString();
            r.name = q->FieldByName("backupname").AsString();
            r.created = q->FieldByName("creationtime").AsString();
            r.jobname = q->FieldByName("jobname").AsString();
            r.level = q->FieldByName("backuplevel").AsInteger();
            r.format = q->FieldByName("backup_format").AsInteger();
            r.isok = q->FieldByName("isok").AsInteger();
            r.jobid = q->FieldByName("jobid").AsInteger();
            r.jobtype = q->FieldByName("jobtype").AsInteger();
            r.xml = q->FieldByName("outputfiletype").AsInteger();
            out.push_back(r);
        }
        return out;
    }
    static void SetTime(const std::string& path, time_t t)
    {
        // Access and modification times are both set to t, so the creation time the import records
        // is known in advance.
        const struct timespec times[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // The catalogue's creationtime text for a Unix time, in the format string the code uses ("nn"
    // for minutes).
    static std::string CatalogTime(time_t t) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", DateTimeFromUnix(t)); }
    void Import(TImportBackupPage& page) { QTest::mouseClick(page.Button1, Qt::LeftButton); }

    // The folder the test's backup files are written to.
    TempDir files_;
};

TEST_F(ImportBackupTest, ListShowsWhatTheNamesSayAndErrorsInRed)
{
    // 2048 bytes, so the size column reads exactly "2048".
    const std::string db = File("[Srv1]_[Shop]_[2024-05-01-10-00-00].bak", std::string(2048, 'b'));
    const std::string table = File("[Srv1]_[Shop]_[Orders]_[2024-05-01-10-00-00].sql.gz");
    const std::string two = File("[a]_[b].sql");
    // A catalogue row with the table file's path makes its column 6 read "Yes", while the other
    // files read "No".
    InsertRow("tblbackups", {{"backupname", table}, {"servername", std::string("Srv1")}, {"isok", int64_t{1}}});
    auto page = Page();
    EXPECT_EQ(page->lbdir->text(), QStringLiteral("No selection"));
    // A server added while the page exists is offered when the page shows again.
    EXPECT_EQ(page->cmbserver->count(), 0);
    InsertServer(ServerRow{});
    // Hiding and showing the page reloads the servers, so the one inserted after creation appears.
    page->hide();
    page->show();
    EXPECT_EQ(page->cmbserver->count(), 1);
    // No server is preselected, and the group for another server stays disabled until that choice
    // is made.
    EXPECT_EQ(page->cmbserver->currentIndex(), -1);
    EXPECT_FALSE(page->gbnew->isEnabled());
    AddThroughDialog(*page, {QString::fromStdString(db), QString::fromStdString(table), QString::fromStdString(two)});
    ASSERT_EQ(page->lvbackup->topLevelItemCount(), 3);
    auto texts = [&](int row) {
        QStringList out;
        for (int c = 0; c < 7; ++c)
            out << page->lvbackup->topLevelItem(row)->text(c);
        return out;
    };
    EXPECT_EQ(texts(0), (QStringList{QString::fromStdString(BaseName(db)), "Database", "Srv1", "Shop", "", "2048", "No"}));
    EXPECT_EQ(texts(1), (QStringList{QString::fromStdString(BaseName(table)), "Table", "Srv1", "Shop", "Orders",
                                     QString::number(fs::file_size(table)), "Yes"}));
    // Columns 1 to 4 of the unreadable name: level "Unknown" and no server, database or table.
    EXPECT_EQ(texts(2).mid(1, 4), (QStringList{"Unknown", "", "", ""}));
    EXPECT_EQ(page->lvbackup->topLevelItem(2)->foreground(0).color(), QColor(Qt::red));
    EXPECT_NE(page->lvbackup->topLevelItem(0)->foreground(0).color(), QColor(Qt::red));

    // On a row with errors the label and text below the list show the error; on a good row they
    // show the folder, with a trailing slash.
    page->lvbackup->setCurrentItem(page->lvbackup->topLevelItem(2));
    EXPECT_EQ(page->lbdirname->text(), QStringLiteral("Error:"));
    EXPECT_TRUE(page->lbdir->text().startsWith(QStringLiteral("The database could not be read from the file name")));
    page->lvbackup->setCurrentItem(page->lvbackup->topLevelItem(0));
    EXPECT_EQ(page->lbdirname->text(), QStringLiteral("Folder:"));
    EXPECT_EQ(page->lbdir->text().toStdString(), files_.Path() + "/");

    // Remove takes the checked items only, after the question.
    QTest::mouseClick(page->HotlinkLabel2, Qt::LeftButton);
    // With nothing ticked, the remove link only asks for ticks.
    EXPECT_EQ(Boxes().messages.value(0), QStringLiteral("Please tick the files to remove."));
    WriteCheckState(page->lvbackup->topLevelItem(0), csChecked);
    WriteCheckState(page->lvbackup->topLevelItem(2), csChecked);
    // Answering No keeps all three rows; answering Yes removes the two ticked ones, leaving the
    // table backup.
    Boxes().AnswerYesNo(false);
    QTest::mouseClick(page->HotlinkLabel2, Qt::LeftButton);
    EXPECT_EQ(page->lvbackup->topLevelItemCount(), 3);
    Boxes().AnswerYesNo(true);
    QTest::mouseClick(page->HotlinkLabel2, Qt::LeftButton);
    ASSERT_EQ(page->lvbackup->topLevelItemCount(), 1);
    EXPECT_EQ(page->lvbackup->topLevelItem(0)->text(4), QStringLiteral("Orders"));
    // The question was asked once for each of the two ticked attempts.
    EXPECT_EQ(Boxes().shown.filter(QStringLiteral("question: Do you really want to remove the selected files?")).size(), 2);
    // Toggle inverts the boxes.
    QTest::mouseClick(page->btntoggle, Qt::LeftButton);
    EXPECT_EQ(ReadCheckState(page->lvbackup->topLevelItem(0)), csChecked);
    QTest::mouseClick(page->btntoggle, Qt::LeftButton);
    EXPECT_EQ(ReadCheckState(page->lvbackup->topLevelItem(0)), csUnchecked);
}

// The row for the .bak has jobid -1, jobname "import", jobtype 0, isok 1 and the file's
// modification time as its creation time; the .xml.gz one has format 2 and xml 1.
TEST_F(ImportBackupTest, ImportWritesRowsAndReimportRewritesThem)
{
    const std::string db = File("[Srv1]_[Shop]_[2024-05-01-10-00-00].bak");
    const std::string table = File("[Srv1]_[Shop]_[Orders]_[2024-05-01-10-00-00].xml.gz");
    SetTime(db, 1700000000);
    SetTime(table, 1700000100);
    auto page = Page();
    AddThroughDialog(*page, {QString::fromStdString(db), QString::fromStdString(table)});

    // With nothing ticked the import only asks for ticks.
    Import(*page);
    EXPECT_EQ(Boxes().messages.value(0), QStringLiteral("Please tick the backups to import."));
    CheckAll(*page);
    Import(*page);
    EXPECT_EQ(Boxes().messages.value(1), QStringLiteral("Done"));
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, db);
    EXPECT_EQ(rows[0].server, "Srv1");
    EXPECT_EQ(rows[0].db, "Shop");
    EXPECT_EQ(rows[0].table, "");
    EXPECT_EQ(rows[0].level, 0);
    EXPECT_EQ(rows[0].format, 0);
    EXPECT_EQ(rows[0].xml, 0);
    EXPECT_EQ(rows[0].jobid, -1);
    EXPECT_EQ(rows[0].jobname, "import");
    EXPECT_EQ(rows[0].jobtype, 0);
    EXPECT_EQ(rows[0].isok, 1);
    EXPECT_EQ(rows[0].created, CatalogTime(1700000000));
    EXPECT_EQ(rows[1].table, "Orders");
    EXPECT_EQ(rows[1].level, 1);
    EXPECT_EQ(rows[1].format, 2);
    EXPECT_EQ(rows[1].xml, 1);  // restore jobs must not feed it to mysql as SQL
    // After an import column 6 reads "Yes" and column 7 "Imported".
    EXPECT_EQ(page->lvbackup->topLevelItem(0)->text(6), QStringLiteral("Yes"));
    EXPECT_EQ(page->lvbackup->topLevelItem(0)->text(7), QStringLiteral("Imported"));

    // Importing the same items again rewrites their rows, with the file's time now.
    SetTime(db, 1700000500);
    Import(*page);
    std::vector<Row> again = Rows();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].id, rows[0].id);
    EXPECT_EQ(again[0].created, CatalogTime(1700000500));

    // So does a file added again, and one added on a new page.
    AddThroughDialog(*page, {QString::fromStdString(db)});
    EXPECT_EQ(page->lvbackup->topLevelItem(2)->text(6), QStringLiteral("Yes"));
    CheckAll(*page);
    Import(*page);
    EXPECT_EQ(Rows().size(), 2u);
    auto other = Page();
    AddThroughDialog(*other, {QString::fromStdString(table)});
    CheckAll(*other);
    Import(*other);
    EXPECT_EQ(Rows().size(), 2u);
}

// The lower-case row is already in the catalogue; the upper-case file is not matched to it, and
// importing adds a second row while the first keeps its id and its 2020 time.
TEST_F(ImportBackupTest, NamesDifferingOnlyInLetterCaseAreTwoFiles)
{
    const std::string lower = File("[local]_[shop]_[1].sql", "lower");
    const std::string upper = File("[local]_[SHOP]_[1].sql", "upper");
    const int64_t id = InsertRow("tblbackups", {{"backupname", lower},
                                                {"servername", std::string("local")},
                                                {"dbname", std::string("shop")},
                                                {"isok", int64_t{1}},
                                                {"creationtime", std::string("2020-01-01 00:00:00")}});
    auto page = Page();
    AddThroughDialog(*page, {QString::fromStdString(upper)});
    EXPECT_EQ(page->lvbackup->topLevelItem(0)->text(6), QStringLiteral("No"));
    CheckAll(*page);
    Import(*page);
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, id);
    EXPECT_EQ(rows[0].name, lower);
    EXPECT_EQ(rows[0].created, "2020-01-01 00:00:00");
    EXPECT_EQ(rows[1].name, upper);
    EXPECT_EQ(rows[1].db, "SHOP");
}

// "dump of shop.xml" breaks the name rule and is a plain XML dump, so level and format are
// unknown, the file type is XML (index 1), and the import refuses it with no rows written.
TEST_F(ImportBackupTest, CorrectionMakesAnUnknownNameImportable)
{
    const std::string xml = File("dump of shop.xml");
    auto page = Page();
    AddThroughDialog(*page, {QString::fromStdString(xml)});
    CheckAll(*page);
    Import(*page);
    EXPECT_EQ(Boxes().messages.value(0), QStringLiteral("Please correct the backup information that has errors."));
    EXPECT_TRUE(Rows().empty());

    // Without a current item the correction asks for one first.
    page->lvbackup->setCurrentItem(nullptr);
    QTest::mouseClick(page->btnedit, Qt::LeftButton);
    EXPECT_EQ(Boxes().messages.value(1), QStringLiteral("Please click a backup first."));

    page->lvbackup->setCurrentItem(page->lvbackup->topLevelItem(0));
    {
        // TNextModal runs this handler on the next modal dialog, the correction dialog opened by
        // the click below.
        TNextModal next([&](QDialog* d) {
            auto* c = qobject_cast<TChangeBackupInfoDialog*>(d);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->lbbackup->text(), QStringLiteral("dump of shop.xml"));
            EXPECT_EQ(c->cmblevel->currentIndex(), -1);
            EXPECT_EQ(c->cmbformat->currentIndex(), -1);
            EXPECT_EQ(c->cmbfiletype->currentIndex(), 1);
            // Each missing field in turn, in the order the dialog asks for them.
            QTest::mouseClick(c->Button1, Qt::LeftButton);
            // The spaces are trimmed: the list later shows "local".
            c->edtserver->setText(QStringLiteral(" local "));
            QTest::mouseClick(c->Button1, Qt::LeftButton);
            c->edtdb->setText(QStringLiteral("shop"));
            QTest::mouseClick(c->Button1, Qt::LeftButton);
            c->cmblevel->setCurrentIndex(1);
            QTest::mouseClick(c->Button1, Qt::LeftButton);
            c->edttable->setText(QStringLiteral("orders"));
            QTest::mouseClick(c->Button1, Qt::LeftButton);
            EXPECT_TRUE(c->isVisible());
            c->cmbformat->setCurrentIndex(1);
            QTest::mouseClick(c->Button1, Qt::LeftButton);
        });
        QTest::mouseClick(page->btnedit, Qt::LeftButton);
    }
    // mid(2) skips the two messages shown before the dialog.
    EXPECT_EQ(Boxes().messages.mid(2), (QStringList{"The server name cannot be empty.", "The database name cannot be empty.",
                                                    "Please choose the backup level.", "The table name cannot be empty.",
                                                    "Please choose the backup format."}));
    QTreeWidgetItem* item = page->lvbackup->topLevelItem(0);
    EXPECT_EQ(item->text(1), QStringLiteral("Table"));
    EXPECT_EQ(item->text(2), QStringLiteral("local"));
    EXPECT_EQ(item->text(4), QStringLiteral("orders"));
    // The status keeps the original error after "Corrected.", and the row is no longer painted
    // red.
    EXPECT_TRUE(item->text(7).startsWith(QStringLiteral("Corrected. The database could not be read from the file name")))
        << item->text(7).toStdString();
    EXPECT_NE(item->foreground(0).color(), QColor(Qt::red));

    // The dump is an XML one unless the user says otherwise.
    Import(*page);
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].xml, 1);
    EXPECT_EQ(rows[0].format, 1);
    EXPECT_EQ(rows[0].level, 1);
    EXPECT_EQ(rows[0].table, "orders");
    {
        // A second correction switches to SQL at database level; importing rewrites the one row,
        // and the table name goes with the level.
        TNextModal next([&](QDialog* d) {
            auto* c = qobject_cast<TChangeBackupInfoDialog*>(d);
            c->cmbfiletype->setCurrentIndex(0);
            c->cmblevel->setCurrentIndex(0);  // the table goes with the level
            QTest::mouseClick(c->Button1, Qt::LeftButton);
        });
        QTest::mouseClick(page->btnedit, Qt::LeftButton);
    }
    Import(*page);
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].xml, 0);
    EXPECT_EQ(rows[0].level, 0);
    EXPECT_EQ(rows[0].table, "");
}

TEST_F(ImportBackupTest, RefusedStatementOrVanishedFileStopsTheImport)
{
    const std::string a = File("[s]_[a]_[1].sql");
    const std::string b = File("[s]_[b]_[1].sql");
    const std::string c = File("[s]_[c]_[1].sql");
    auto page = Page();
    AddThroughDialog(*page, {QString::fromStdString(a), QString::fromStdString(b), QString::fromStdString(c)});
    CheckAll(*page);
    // The middle file is deleted after being listed, so the import reaches it and fails.
    ASSERT_EQ(unlink(b.c_str()), 0);
    Import(*page);
    EXPECT_EQ(Boxes().messages.value(0).toStdString(),
              "The backup could not be imported: " + b + "\r\n\r\nNo such file or directory");
    // Only the first file's row was written: the import stops at the failing file and never
    // reaches the third.
    ASSERT_EQ(Rows().size(), 1u);
    WriteFileText(b, "back");
    // The trigger makes the catalogue refuse any row whose database is "c", with the reason "no".
    Exec("create trigger refuse before insert on tblbackups when new.dbname='c' begin select raise(abort, 'no'); end");
    Import(*page);
    // The catalogue's own reason first, then which file.
    EXPECT_EQ(Boxes().messages.value(1), QStringLiteral("no"));
    EXPECT_EQ(Boxes().messages.value(2).toStdString(), "The backup could not be imported: " + c);
    // The first file's row is rewritten and the second added; the third is refused and its list
    // row still reads "No" in column 6.
    EXPECT_EQ(Rows().size(), 2u);
    EXPECT_EQ(page->lvbackup->topLevelItem(2)->text(6), QStringLiteral("No"));
}

TEST_F(ImportBackupTest, AnotherServerAndDatabase)
{
    MySqlTestServer server;
    REQUIRE_MARIADB(server);
    MySqlCleanup cleanup(server);
    // The process id in the database name keeps runs on the same MariaDB server apart.
    const std::string target = cleanup.Database(Format("vm_import_%d", static_cast<int>(getpid())));
    ASSERT_EQ(RunMySql(server, "CREATE DATABASE " + target + ";").exitCode, 0);
    // The server's name has an apostrophe, and the rows below must carry it unchanged.
    InsertServer(TestServerRow(server, "it's here"));
    ServerRow dead;
    dead.servername = "dead";
    // Port 1, so a connection to this server fails.
    dead.port = 1;
    InsertServer(dead);

    const std::string one = File("[src]_[shop]_[1].sql");
    const std::string two = File("[src]_[crm]_[t]_[1].sql");
    auto page = Page();
    AddThroughDialog(*page, {QString::fromStdString(one), QString::fromStdString(two)});
    CheckAll(*page);
    ASSERT_EQ(page->cmbserver->count(), 2);
    // "dead" is listed first though inserted second, and nothing is selected; the placeholder asks
    // for a choice.
    EXPECT_EQ(page->cmbserver->itemText(0), QStringLiteral("dead"));
    EXPECT_EQ(page->cmbserver->currentIndex(), -1);
    EXPECT_EQ(page->cmbserver->placeholderText(), QStringLiteral("Please select ..."));

    QTest::mouseClick(page->rbnew, Qt::LeftButton);
    EXPECT_TRUE(page->gbnew->isEnabled());
    Import(*page);
    EXPECT_EQ(Boxes().messages.value(0), QStringLiteral("Please select a server."));

    // A server that does not answer leaves the list as it was.
    page->cmbdatabase->addItem(QStringLiteral("before"));
    page->cmbserver->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, so the signal is emitted by hand to start the load,
    // which runs in the background until DatabasesLoading turns false.
    emit page->cmbserver->activated(0);
    ASSERT_TRUE(WaitUntil([&] { return !page->DatabasesLoading(); }));
    EXPECT_TRUE(Boxes().messages.value(1).startsWith(QStringLiteral("Could not connect to the MySQL server: ")))
        << Boxes().messages.value(1).toStdString();
    EXPECT_EQ(page->cmbdatabase->count(), 1);

    page->cmbserver->setCurrentIndex(1);
    emit page->cmbserver->activated(1);
    EXPECT_FALSE(page->cmbdatabase->isEnabled());  // until the list is there
    ASSERT_TRUE(WaitUntil([&] { return !page->DatabasesLoading(); }));
    EXPECT_TRUE(page->cmbdatabase->isEnabled());
    EXPECT_GE(page->cmbdatabase->findText(QString::fromStdString(target)), 0);
    // The prompt in the edit field is not taken as a database, so the import asks for one.
    EXPECT_EQ(page->cmbdatabase->currentText(), QStringLiteral("Enter a new database name or select an existing one ..."));
    Import(*page);
    EXPECT_EQ(Boxes().messages.value(2), QStringLiteral("Please select a target database."));

    page->cmbdatabase->setCurrentIndex(page->cmbdatabase->findText(QString::fromStdString(target)));
    // Both rows are rewritten with the chosen server and database; the table backup keeps its
    // table "t".
    Import(*page);
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    for (const Row& r : rows) {
        EXPECT_EQ(r.server, "it's here");
        EXPECT_EQ(r.db, target);
    }
    EXPECT_EQ(rows[1].table, "t");

    // An empty database keeps each backup's own database under the chosen server.
    page->cmbdatabase->setEditText(QString());
    Import(*page);
    rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].db, "shop");
    EXPECT_EQ(rows[1].db, "crm");
    EXPECT_EQ(rows[0].server, "it's here");

    // A new name typed in is taken (trimmed); the original choice goes back to the names.
    page->cmbdatabase->setEditText(QStringLiteral(" newdb "));
    Import(*page);
    EXPECT_EQ(Rows()[0].db, "newdb");
    // Back on the original choice, the server and database come from the file names again.
    QTest::mouseClick(page->rbori, Qt::LeftButton);
    EXPECT_FALSE(page->gbnew->isEnabled());
    Import(*page);
    EXPECT_EQ(Rows()[0].server, "src");
    EXPECT_EQ(Rows()[0].db, "shop");
}

// A file whose name is not UTF-8 reaches the page as the file dialog gives it: text with
// replacement characters. The page finds the file by its bytes, records them, keeps the
// names read from them through a correction of something else, and imports under a server
// whose name is not UTF-8 either.
TEST_F(ImportBackupTest, NamesThatAreNotUtf8AreTheFilesAndServersBytes)
{
    TempDir folder;
    // The folder's name and the second file's name carry bytes that are not UTF-8.
    fs::create_directory(folder.File("caf\xe9"));
    const std::string inFolder = folder.File("caf\xe9/[srv]_[shop]_[1].sql");
    WriteFileText(inFolder, "-- in a folder\n");
    const std::string named = folder.File("[caf\xe9]_[\xff shop]_[1].bak");
    WriteFileText(named, "-- named\n");
    const std::string oddServer = "srv \xe9";
    ServerRow row;
    // Two servers whose names display alike; only the bytes stored with each combo item tell them
    // apart, hence findData below.
    row.servername = "srv \xef\xbf\xbd";  // reads the same as oddServer
    InsertServer(row);
    row.servername = oddServer;
    InsertServer(row);

    // The paths as Qt's file dialog lists them.
    auto asListed = [](const std::string& path) { return QFileInfo(QFile::decodeName(path.c_str())).absoluteFilePath(); };
    // The text the dialog gives contains replacement characters and names no existing file, so the
    // page cannot find the file from that text alone.
    ASSERT_TRUE(asListed(named).contains(QChar::ReplacementCharacter));
    ASSERT_FALSE(fs::exists(asListed(named).toStdString()));
    auto page = Page();
    AddThroughDialog(*page, {asListed(inFolder), asListed(named)});
    ASSERT_EQ(page->lvbackup->topLevelItemCount(), 2);
    TBackupInfo* first = page->Record(page->lvbackup->topLevelItem(0));
    TBackupInfo* second = page->Record(page->lvbackup->topLevelItem(1));
    EXPECT_EQ(first->FullName(), inFolder);
    EXPECT_EQ(second->FullName(), named);
    // 9 is the length of "-- named\n", read from the right file.
    EXPECT_EQ(second->size, 9);
    EXPECT_EQ(second->servername, "caf\xe9");
    EXPECT_EQ(second->dbname, "\xff shop");

    // A correction of the format alone keeps the names' bytes.
    page->lvbackup->setCurrentItem(page->lvbackup->topLevelItem(1));
    TNextModal next([](QDialog* d) {
        auto* c = qobject_cast<TChangeBackupInfoDialog*>(d);
        ASSERT_NE(c, nullptr);
        c->cmbformat->setCurrentIndex(1);
        QTest::mouseClick(c->Button1, Qt::LeftButton);
    });
    QTest::mouseClick(page->btnedit, Qt::LeftButton);
    EXPECT_EQ(second->format, 1);
    EXPECT_EQ(second->servername, "caf\xe9");
    EXPECT_EQ(second->dbname, "\xff shop");

    CheckAll(*page);
    Import(*page);
    // "Done" is the only message: neither file was reported as missing.
    EXPECT_EQ(Boxes().messages, QStringList{QStringLiteral("Done")});
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, inFolder);
    EXPECT_EQ(rows[1].name, named);
    EXPECT_EQ(rows[1].server, "caf\xe9");
    EXPECT_EQ(rows[1].db, "\xff shop");
    EXPECT_EQ(rows[1].format, 1);

    // Added again, the file is known to the catalogue; imported under the chosen server, the
    // row holds that server's bytes.
    AddThroughDialog(*page, {asListed(named)});
    EXPECT_EQ(page->lvbackup->topLevelItem(2)->text(6), QStringLiteral("Yes"));
    ASSERT_EQ(page->cmbserver->count(), 2);
    const int chosen = page->cmbserver->findData(QByteArray::fromStdString(oddServer));
    ASSERT_GE(chosen, 0);
    QTest::mouseClick(page->rbnew, Qt::LeftButton);
    page->cmbserver->setCurrentIndex(chosen);
    page->cmbdatabase->setEditText(QString());
    for (int i = 0; i < 2; ++i)
        WriteCheckState(page->lvbackup->topLevelItem(i), csUnchecked);
    WriteCheckState(page->lvbackup->topLevelItem(2), csChecked);
    Boxes().messages.clear();
    Import(*page);
    EXPECT_EQ(Boxes().messages, QStringList{QStringLiteral("Done")});
    rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    // The second row is rewritten in place with the chosen server's bytes, while the database
    // still comes from the file name.
    EXPECT_EQ(rows[1].server, oddServer);
    EXPECT_EQ(rows[1].db, "\xff shop");
}

// In the main window at its first-start size every column is in view, with no scrolling
// sideways; the file's name is elided and whole in its tool tip.
TEST_F(ImportBackupTest, EveryColumnIsInViewAtTheFirstStartSize)
{
    const std::string file = File("[production-server]_[shop]_[orders]_[2026-12-14-08-24-20].sql.gz");
    TMainWindow window(files_.Path() + "/", 0);
    // The size the main window takes on a first start.
    ASSERT_EQ(window.size(), QSize(1000, 680));
    window.show();
    window.ShowTab(TMainWindow::tsimportbackup);
    auto* page = window.findChild<TImportBackupPage*>();
    ASSERT_NE(page, nullptr);
    AddThroughDialog(*page, {QString::fromStdString(file)});
    QCoreApplication::processEvents();
    QTreeWidget* list = page->lvbackup;
    // The header fits the visible width, so no sideways scrolling is needed.
    EXPECT_LE(list->header()->length(), list->viewport()->width());
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    // Column 0, the file's name, may be elided; each other column is at least as wide as its
    // caption.
    for (int c = 1; c < list->columnCount(); ++c) {
        const QString caption = list->headerItem()->text(c);
        EXPECT_GE(list->columnWidth(c), list->header()->fontMetrics().horizontalAdvance(caption)) << caption.toStdString();
    }
    // The tool tip is the file's full path, not just its name.
    EXPECT_EQ(list->topLevelItem(0)->toolTip(0).toStdString(), file);
}

TEST_F(ImportBackupTest, KeyboardReachesEveryControl)
{
    auto page = Page();
    page->activateWindow();
    // Keyboard focus only moves in an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    // Choosing another server enables cmbserver and cmbdatabase, which a disabled group would keep
    // out of the Tab chain.
    QTest::mouseClick(page->rbnew, Qt::LeftButton);
    QList<QWidget*> chain = TabChain(page->HotlinkLabel1);
    for (QWidget* w : QList<QWidget*>{page->HotlinkLabel1, page->HotlinkLabel2, page->btntoggle, page->btnedit,
                                      page->lvbackup, page->cmbserver, page->cmbdatabase, page->Button1})
        EXPECT_GE(ChainIndex(chain, w), 0) << w->accessibleName().toStdString();
    EXPECT_LT(ChainIndex(chain, page->lvbackup), ChainIndex(chain, page->cmbserver));
    for (QWidget* w : QList<QWidget*>{page->lvbackup, page->cmbserver, page->cmbdatabase})
        EXPECT_FALSE(w->accessibleName().isEmpty());
    // Insert adds, Enter corrects the current file.
    const std::string f = File("[a]_[b]_[c].sql");
    // The path answers the file dialog that Insert opens.
    Boxes().AnswerPaths({QString::fromStdString(f)});
    page->lvbackup->setFocus();
    QTest::keyClick(page->lvbackup, Qt::Key_Insert);
    ASSERT_EQ(page->lvbackup->topLevelItemCount(), 1);
    page->lvbackup->setCurrentItem(page->lvbackup->topLevelItem(0));
    // Return on the current row opens the correction dialog, which Escape closes.
    TNextModal next([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
    QTest::keyClick(page->lvbackup, Qt::Key_Return);
}

}  // namespace
