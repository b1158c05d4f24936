// The manager's data module over a real catalogue file.
#include <filesystem>

#include <QAbstractButton>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "manager_data.h"
#include "job_list.h"
#include "job_report.h"
#include "main_window.h"
#include "manage_backup.h"
#include "server_edit.h"
#include "server_list.h"
#include "sql_maker.h"
#include "manager_fixture.h"

namespace fs = std::filesystem;

// Tests in this group run against the catalogue that ManagerFixture opens, and use its helpers for
// queries, inserted rows and the recorded message boxes.
class ManagerDm : public ManagerFixture {};

TEST_F(ManagerDm, StatementsRunAsWrittenAndErrorsShowOnce)
{
    // Nothing to run: nothing shown.
    EXPECT_EQ(OpenQuery("%s", ""), nullptr);
    // An empty statement gives no query and a false result, and neither counts as a database
    // error, so no box is recorded.
    EXPECT_FALSE(ExecSQL("%s", ""));
    EXPECT_TRUE(Boxes().shown.isEmpty());

    // A time in a date literal is text, not parameters; "%" in a value is never a directive.
    int job = InsertJob("nightly 100%", 0);
    // The colons inside the #...# literal must reach the database as plain text; if they were read
    // as bind parameters, the update would fail instead of matching the row by id.
    ASSERT_TRUE(ExecSQL("update tbljob set lastruntime=#2024-03-05 14:07:09# where id=%d", job));
    // The statement goes in through "%s", so its text is never read as a format string, and the
    // same literal finds the row just updated.
    auto q = OpenQuery("%s", "select * from tbljob where lastruntime=#2024-03-05 14:07:09#");
    ASSERT_TRUE(q);
    ASSERT_FALSE(q->Eof());
    EXPECT_EQ(GetFieldStr(*q, "jobname"), "nightly 100%");
    EXPECT_EQ(GetFieldInt(*q, "id"), job);
    // lastrunstate was never set on this row, so it is NULL, and the field reader maps it to 0.
    EXPECT_EQ(GetFieldInt(*q, "lastrunstate"), 0);  // NULL reads 0

    // A long statement is never cut.
    std::string longName(5000, 'x');
    // SqlQuote makes a 5000-character literal, and the read-back compares the full name, so a
    // formatting buffer that cut the statement short would show up here.
    ASSERT_TRUE(ExecSQL("update tbljob set jobname=%s where id=%d", SqlQuote(longName).c_str(), job));
    q = OpenQuery("select jobname from tbljob where id=%d", job);
    ASSERT_TRUE(q);
    EXPECT_EQ(GetFieldStr(*q, "jobname"), longName);

    // A statement the database refuses: one box with its message.
    EXPECT_EQ(OpenQuery("select * from nowhere"), nullptr);
    EXPECT_FALSE(ExecSQL("delete from nowhere"));
    // Each failing call records exactly one message, so two failures give two entries, and the
    // first must carry the database's text naming the missing table.
    ASSERT_EQ(Boxes().messages.size(), 2);
    EXPECT_TRUE(Boxes().messages[0].contains(QStringLiteral("nowhere"))) << Boxes().messages[0].toStdString();
}

TEST_F(ManagerDm, FieldTextTurnsTheStoredApostropheMarkBack)
{
    // The row is stored with byte 0x01 where the apostrophe belongs, and reading the field must
    // give the apostrophe back.
    int job = InsertJob(std::string("O") + '\x01' + "Brien", 0);
    auto q = OpenQuery("select jobname from tbljob where id=%d", job);
    ASSERT_TRUE(q);
    EXPECT_EQ(GetFieldStr(*q, "jobname"), "O'Brien");
}

TEST_F(ManagerDm, ScheduleMarkerHoldsOnlyTheLastSave)
{
    // The catalogue is closed first to show that the schedule marker file is written without it.
    DisconnectCatalog();
    EXPECT_FALSE(dm_->IsOpen());
    ASSERT_TRUE(NotifyScheduleChanged());
    // Two saves in a row: the marker is rewritten, not appended, so only the second save's line
    // remains.
    ASSERT_TRUE(NotifyScheduleChanged());
    EXPECT_TRUE(ReconnectCatalog());
    std::string text = ReadFileText(DataDir() + "Schedule/schedule.ntf");
    // The length of one line in the given pattern shows the file holds a single timestamped line
    // ending in CRLF; an appended second save would double it.
    ASSERT_EQ(text.size(), std::string("Schedule changed on: yyyy-mm-dd hh:mm:ss\r\n").size()) << text;
    EXPECT_TRUE(text.starts_with("Schedule changed on: 20"));
    EXPECT_TRUE(text.ends_with("\r\n"));
    // After reconnecting, the data module answers queries again.
    EXPECT_TRUE(OpenQuery("%s", "select count(*) as rc from tblserver"));
}

TEST_F(ManagerDm, AnotherProgramsWriteLockGivesTheBusyMessageSoonAndTheSaveWorksOnceReleased)
{
    InsertServer(ServerRow{});  // "local"
    const QString busy = QString::fromLatin1(TManagerData::kCatalogBusyText);
    struct Case {
        const char* lock;
        bool readsBlocked;  // an exclusive lock keeps readers out as well
    };
    // "begin immediate" takes the write lock but lets readers through, so the list refresh still
    // finds the one server; "begin exclusive" blocks reads too and leaves the list empty.
    for (const Case& c : {Case{"begin immediate", false}, Case{"begin exclusive", true}}) {
        SCOPED_TRACE(c.lock);
        Boxes().messages.clear();
        const std::string name = std::string("alpha ") + c.lock;
        // The pages and the editor are built before the other connection takes its lock, so
        // anything they read while being built is not blocked.
        TServerListPage page(nullptr, false);
        TManageBackupPage backups(nullptr);  // its tree reads the catalogue four times and more
        TServerEditor editor(0);
        editor.edtname->setText(QString::fromStdString(name));

        // A second, separate connection to the same file plays the other program that holds the
        // lock.
        TCatalogDb other;
        ASSERT_TRUE(other.Open(CatalogPath()));
        ASSERT_TRUE(other.Execute(c.lock));
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(page.btnrefresh, Qt::LeftButton);
        // A refresh under the lock must give up within five seconds rather than wait for the lock
        // to be released.
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(page.lv->topLevelItemCount(), c.readsBlocked ? 0 : 1);
        QCoreApplication::processEvents();
        QTest::mouseClick(backups.btnrefresh, Qt::LeftButton);
        EXPECT_LT(clock.elapsed(), 10000);
        // Under the exclusive lock, each of the two refreshes shows the busy message once, however
        // many reads the backup tree makes; under the immediate lock the reads pass and no box
        // appears.
        EXPECT_EQ(Boxes().messages.count(busy), c.readsBlocked ? 2 : 0) << Boxes().messages.join('\n').toStdString();
        QCoreApplication::processEvents();

        Boxes().messages.clear();
        clock.restart();
        // OK writes a server row, which both locks block, so the dialog must stay open.
        QTest::mouseClick(editor.btnok, Qt::LeftButton);
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_NE(editor.result(), QDialog::Accepted);
        // Only the busy message: no "Failed to save data" after it.
        EXPECT_EQ(Boxes().messages, QStringList{busy}) << Boxes().messages.join('\n').toStdString();

        // Released: the same OK saves, once.
        ASSERT_TRUE(other.Execute("commit"));
        // Pending events are handled so that nothing queued by the failed attempt runs into the
        // next click.
        QCoreApplication::processEvents();
        Boxes().messages.clear();
        // The same editor's OK now saves and accepts, and a count of 1 shows that the refused
        // attempt left no row behind.
        QTest::mouseClick(editor.btnok, Qt::LeftButton);
        EXPECT_EQ(editor.result(), QDialog::Accepted) << Boxes().messages.join('\n').toStdString();
        auto q = OpenQuery("select count(*) as rc from tblserver where servername=%s", SqlQuote(name).c_str());
        ASSERT_TRUE(q);
        EXPECT_EQ(GetFieldInt(*q, "rc"), 1);
        QTest::mouseClick(page.btnrefresh, Qt::LeftButton);
        // The list holds at least the pre-inserted "local" server plus the newly saved one.
        EXPECT_GE(page.lv->topLevelItemCount(), 2);
        EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join('\n').toStdString();
    }
}

// Another program's write transaction holds the catalogue, readers kept out until it ends.
// Each user action waits for it once (the data module's second), says so in one box and
// stops there: no later wait, no failure box of its own after the busy message.
TEST_F(ManagerDm, AnActionUnderAHeldWriteLockWaitsOnceAndSaysSoOnce)
{
    const int job = InsertJob("nightly", jtBackup);
    InsertRow("tbljobreport", {{"jobid", job}, {"jobname", std::string("nightly")}, {"filename", std::string("n.log")},
                               {"jobtype", 0}, {"creation_time", std::string("2024-05-01 10:00:00")}, {"jobstate", 0}});
    // Two backup rows for the job: level 0 with an empty table name and level 1 for the orders
    // table.
    for (int level : {0, 1})
        InsertRow("tblbackups", {{"jobid", job}, {"backuplevel", level}, {"servername", std::string("local")},
                                 {"dbname", std::string("shop")}, {"tablename", std::string(level ? "orders" : "")},
                                 {"backupname", std::string("/tmp/none.sql")}, {"isok", 1}});
    // The pages are built before the lock, so each starts with the job, report and backup rows
    // loaded.
    TJobReportPage reports(nullptr);
    TJobListPage jobs(jtBackup, nullptr);
    TManageBackupPage backups(nullptr);
    reports.tvlog->setCurrentItem(reports.tvlog->topLevelItem(0));  // all jobs
    ASSERT_EQ(jobs.lv->topLevelItemCount(), 1);
    jobs.lv->setCurrentItem(jobs.lv->topLevelItem(0));
    // The job row is made both current and selected, so the edit button has a job to act on.
    jobs.lv->topLevelItem(0)->setSelected(true);
    // An editor that opened would wait for a person: it is closed and counted.
    int editorsShown = 0;
    // Every 20 ms the timer rejects any active modal dialog and counts it, so an editor opened
    // under the lock cannot hang the test; the expected count is zero.
    QTimer guard;
    guard.setInterval(20);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ++editorsShown;
            d->reject();
        }
    });
    guard.start();

    TCatalogDb other;
    ASSERT_TRUE(other.Open(CatalogPath()));
    // An exclusive transaction with an uncommitted insert keeps the write lock and blocks readers
    // until "commit".
    ASSERT_TRUE(other.Execute("begin exclusive"));
    ASSERT_TRUE(other.Execute("insert into tblserver (servername) values ('agent')"));
    const QString busy = QString::fromLatin1(TManagerData::kCatalogBusyText);
    struct Action {
        const char* name;
        QAbstractButton* button;
    } actions[] = {
        {"open a job editor", jobs.btnedit},
        {"list the reports", reports.btnrefresh},
        {"list the jobs", jobs.btnrefresh},
        {"rebuild the backup tree", backups.btnrefresh},
    };
    for (const Action& a : actions) {
        SCOPED_TRACE(a.name);
        Boxes().messages.clear();
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(a.button, Qt::LeftButton);
        const qint64 stalled = clock.elapsed();
        // The range 900–1900 ms allows one wait of about a second and rules out a second wait,
        // which would reach two seconds.
        EXPECT_GE(stalled, 900);
        EXPECT_LT(stalled, 1900);  // a second wait would make it two seconds
        EXPECT_EQ(Boxes().messages, QStringList{busy}) << Boxes().messages.join('\n').toStdString();
        QCoreApplication::processEvents();
    }
    // No editor appeared, so "open a job editor" stopped at the busy message instead of opening
    // with missing data.
    EXPECT_EQ(editorsShown, 0);

    // Released: the same actions read again, without a box.
    ASSERT_TRUE(other.Execute("commit"));
    Boxes().messages.clear();
    const std::initializer_list<QAbstractButton*> refreshes = {reports.btnrefresh, jobs.btnrefresh, backups.btnrefresh};
    for (QAbstractButton* button : refreshes) {
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    // One report row, one job and a node for local/shop/orders show that each refresh read the
    // released catalogue.
    EXPECT_EQ(reports.lvdata->topLevelItemCount(), 1);
    EXPECT_EQ(jobs.lv->topLevelItemCount(), 1);
    EXPECT_NE(backups.FindCatalogNode(1, "local", "shop", "orders"), nullptr);
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join('\n').toStdString();
}

// No catalogue is opened for these tests: each one writes or leaves out catalog.dat and builds its
// own TManagerData.
class ManagerDmFresh : public DataFolderTest {};

TEST_F(ManagerDmFresh, AFailedOpenIsToldOnceWhateverThePagesAsk)
{
    TestApp();
    struct Case {
        const char* name;
        std::string content;
        const char* says;  // in the open's message
    };
    // An empty file and 4096 bytes of 'z' are the two contents that fail in different ways; each
    // expects its own detail after the shared prefix.
    const Case cases[] = {
        {"empty file", "", "is not a catalogue"},
        {"not a database", std::string(4096, 'z'), "The catalogue could not be opened: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TScriptedDialogs boxes;
        TempDir program;
        WriteFileText(DataDir() + "catalog.dat", c.content);
        // Building the data module tries the open right away, and a failure is reported in a box
        // before any page exists.
        TManagerData dm("");
        EXPECT_FALSE(dm.IsOpen());
        ASSERT_FALSE(boxes.messages.isEmpty());
        EXPECT_TRUE(boxes.messages[0].startsWith(QStringLiteral("The catalogue could not be opened: ")));
        EXPECT_TRUE(boxes.messages[0].contains(QString::fromLatin1(c.says))) << boxes.messages[0].toStdString();
        {
            // Showing every tab, then the backup tab again, makes each page ask the closed
            // catalogue, yet together they must produce the not-open message only once.
            TMainWindow w(program.Path() + "/", 0);
            for (int tab = 0; tab < TMainWindow::kTabCount; ++tab)
                w.ShowTab(static_cast<TMainWindow::Tab>(tab));
            w.ShowTab(TMainWindow::tsbackup);
        }
        EXPECT_EQ(boxes.messages.count(QStringLiteral("The catalogue is not open")), 1)
            << boxes.messages.join('\n').toStdString();
        // The bad file is removed so that no damaged catalogue is left in the data folder.
        fs::remove(DataDir() + "catalog.dat");
    }
}

// A catalogue whose version table lost its row: the manager says what is wrong with the
// file, once, and nothing of a script run again ("table dbver already exists").
TEST_F(ManagerDmFresh, AVersionTableWithoutItsRowIsSaidToBeDamaged)
{
    TestApp();
    TScriptedDialogs boxes;
    {
        TManagerData made("");
        ASSERT_TRUE(made.IsOpen());
        // A real catalogue is created, then its only version row is deleted, which leaves the
        // version table present but empty.
        ASSERT_TRUE(made.ExecSQL("%s", "delete from dbver"));
    }
    // Any messages from making the catalogue are cleared, so only those of the reopen are checked.
    boxes.messages.clear();
    TManagerData dm("");
    EXPECT_FALSE(dm.IsOpen());
    const std::string path = DataDir() + "catalog.dat";
    // The exact single message shows that the empty version table was reported as damage and no
    // creation script ran again.
    EXPECT_EQ(boxes.messages, QStringList{QString::fromStdString("The catalogue could not be opened: The file " + path +
                                                                 " is a damaged catalogue: its version table (dbver) "
                                                                 "has no row.")});
}

TEST_F(ManagerDmFresh, AMissingCatalogueIsMadeAtTheCurrentVersion)
{
    TestApp();
    TScriptedDialogs boxes;
    TempDir program;
    {
        // No catalog.dat exists, so opening creates one in the data folder and records the current
        // version.
        TManagerData dm(program.Path() + "/");
        ASSERT_TRUE(dm.IsOpen());
        auto q = dm.OpenQuery("%s", "select * from dbver");
        ASSERT_TRUE(q);
        EXPECT_EQ(GetFieldInt(*q, "vernum"), kCatalogVersion);
    }
    EXPECT_TRUE(fs::exists(DataDir() + "catalog.dat"));
    // Creating a catalogue is silent: no box of any kind is shown.
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join('\n').toStdString();
}
