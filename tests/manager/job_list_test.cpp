// The backup, restore and synchronisation job lists on a real catalogue, and Run Now
// starting the real agent.
#include <filesystem>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <QAccessible>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "job_list.h"
#include "main_window.h"
#include "catalog_rows.h"
#include "codes.h"
#include "date_time.h"
#include "helpers.h"
#include "manager_fixture.h"
#include "tab_chain.h"

namespace fs = std::filesystem;

namespace {

// Collects every column's text of one row, in column order, so a whole row can be compared with
// one expected list.
QStringList RowTexts(QTreeWidgetItem* item)
{
    QStringList cells;
    for (int i = 0; i < item->columnCount(); ++i)
        cells << item->text(i);
    return cells;
}

// Reads one column down the top-level rows in their displayed order, so after a header click it
// reflects the current sort.
QStringList Column(QTreeWidget* lv, int column)
{
    QStringList texts;
    for (int i = 0; i < lv->topLevelItemCount(); ++i)
        texts << lv->topLevelItem(i)->text(column);
    return texts;
}

// Returns the first top-level row whose first column equals the name exactly (letter case counts),
// or nullptr when none does; callers assert on the result before using it.
QTreeWidgetItem* RowNamed(QTreeWidget* lv, const QString& name)
{
    for (int i = 0; i < lv->topLevelItemCount(); ++i)
        if (lv->topLevelItem(i)->text(0) == name)
            return lv->topLevelItem(i);
    return nullptr;
}

// The colour of each line of the pane ("" for an empty line).
QStringList PaneColours(QTextEdit* pane)
{
    QStringList colours;
    // Only the first fragment of each block is read, so a line reports the colour its text starts
    // with. An empty block has no fragment and gives an empty string. name() yields the "#rrggbb"
    // form that the tests compare against.
    for (QTextBlock b = pane->document()->firstBlock(); b.isValid(); b = b.next())
        colours << (b.begin().atEnd() ? QString() : b.begin().fragment().charFormat().foreground().color().name());
    return colours;
}

void ClickHeader(QTreeWidget* lv, int column)
{
    QHeaderView* header = lv->header();
    // The click lands in the middle of the section, in viewport coordinates.
    // sectionViewportPosition already allows for horizontal scrolling, so the point stays on the
    // section as long as the section is in view.
    QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// True once the process is gone (or only waits to be reaped).
bool ProcessEnded(qint64 pid)
{
    // Signal 0 sends nothing and only checks whether the pid can be signalled. Any failure,
    // including a pid that no longer exists, counts as ended.
    if (kill(static_cast<pid_t>(pid), 0) != 0)
        return true;
    // The stat line has the form "pid (name) state ...". The name may itself hold ')' or blanks,
    // so the state is taken two characters after the last ')'. For "1234 (sh) Z 1", the ')' is at
    // index 8 and index 10 holds 'Z'.
    std::string stat = ReadFileText(Format("/proc/%lld/stat", static_cast<long long>(pid)));
    size_t close = stat.rfind(')');
    // An unreadable stat file gives an empty string, which has no ')' and so counts as ended. Only
    // a 'Z' state (exited but not yet reaped) counts as ended among live entries.
    return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// Fixture whose helpers write catalogue rows through dm_ and read them back through Db(). Boxes()
// gathers the question and message texts the pages show and supplies scripted Yes/No answers.
class JobListPage : public ManagerFixture {
protected:
    // EXPECT rather than ASSERT lets the test go on after a failed save. The id returned is job.id
    // as it stands after Save, and the tests compare it with the ids the page reports.
    int SaveJob(TJobRow job)
    {
        EXPECT_TRUE(job.Save(*dm_)) << dm_->LastDbError();
        return job.id;
    }
    // Only the name and type are set; every other field keeps its TJobRow default, so such a job
    // shows no last run and no state.
    TJobRow Job(const std::string& name, int type)
    {
        TJobRow job;
        job.jobname = name;
        job.jobtype = type;
        return job;
    }
    // A date string that TryParseDateTime rejects fails the expectation, but the row is still
    // returned and can be saved.
    TJobRow RanJob(const std::string& name, int type, int state, const std::string& lastRun)
    {
        TJobRow job = Job(name, type);
        EXPECT_TRUE(TryParseDateTime(lastRun, job.lastruntime)) << lastRun;
        job.lastrunstate = state;
        return job;
    }
    // The report row always carries the job name "job", whatever the job is called. The file is
    // written only when text is given, so a row may name a file that does not exist, or any path
    // at all. An ASSERT failure here returns from this helper only, not from the calling test.
    void AddReport(int jobId, const std::string& created, const std::string& file, const std::string& text = "")
    {
        TJobReportRow row;
        row.jobid = jobId;
        row.jobname = "job";
        row.filename = file;
        ASSERT_TRUE(TryParseDateTime(created, row.creation_time));
        ASSERT_TRUE(row.Save(*dm_));
        if (!text.empty())
            WriteFileText(Reports() + file, text);
    }
    // Callers append file names and "sub" directly to this path without adding a separator.
    std::string Reports() { return GetCommonDataPath("Velmor/Vandrel/Reports"); }
    bool JobExists(int id)
    {
        // Counts the rows with that id. A failed query gives a null result, which makes JobExists
        // answer false.
        auto q = Db().Query(Format("select count(*) as n from tbljob where id=%d", id));
        return q && q->FieldByName("n").AsInteger() == 1;
    }
};

}  // namespace

TEST(JobDatabaseColumn, FiltersOrDatabasesTrimmedWithExclusionNamed)
{
    // Each case shows the rule: usefilter picks filters over databases. Lines split on \r\n, \n or
    // \r, empty lines are dropped and leading blanks are trimmed ("  mysql" becomes "mysql").
    // isexclude prefixes "Exclude: " and shows "None" for an empty list; without it an empty list
    // stays an empty cell.
    struct Case {
        bool isexclude, usefilter;
        std::string databases, filters;
        const char* shown;
    } cases[] = {
        {false, false, "shop\r\nsales\r\n", "x%", "shop,sales"},
        {false, false, "", "x%", ""},
        {false, true, "shop", "app%\r\nlog%.t%\r\n", "app%,log%.t%"},
        {false, true, "shop", "", ""},
        {true, false, "", "x%", "Exclude: None"},
        {true, false, "  mysql\r\ntest\r\n", "", "Exclude: mysql,test"},
        {true, true, "shop", "tmp%\r\n", "Exclude: tmp%"},
        {false, false, "a\nb\rc", "", "a,b,c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JobDatabaseColumnText(c.isexclude, c.usefilter, c.databases, c.filters), QString::fromLatin1(c.shown))
            << c.databases << " / " << c.filters;
}

TEST_F(JobListPage, EachPageListsItsJobsWithLastRunNextRunAndNoStateForANeverRunJob)
{
    // nightly is the first backup row saved, so it becomes the page's current row and its id is
    // what SelectedId must return below.
    TJobRow nightly = RanJob("nightly", jtBackup, jsFailed, "2026-12-01 02:00:05");
    nightly.servername = "local";
    nightly.databases = "shop\r\nsales\r\n";
    nightly.backuppath = "/srv/backups";
    nightly.nextruntime = "2026-12-14 02:00:00";
    const int nightlyId = SaveJob(nightly);
    TJobRow fresh = Job("never run", jtBackup);  // the state column holds 0 all the same
    fresh.servername = "local";
    fresh.isexclude = true;
    // A next run time that is not a date is stored and shown as the text itself.
    fresh.nextruntime = "Paused";
    SaveJob(fresh);
    // The quote and percent sign in this name must come through verbatim in the first column.
    TJobRow filtered = RanJob("it's 100%", jtBackup, jsPartly, "2026-11-30 23:59:59");
    filtered.usefilter = true;
    filtered.filters = "app%\r\n";
    SaveJob(filtered);
    TJobRow restore = RanJob("restore shop", jtRestore, jsCanceled, "2026-12-02 10:00:00");
    restore.databases = "shop <= shop_2026-12-01.sql";
    SaveJob(restore);
    TJobRow sync = RanJob("mirror", jtSync, jsSucceeded, "2026-12-03 11:00:00");
    sync.databases = "shop\r\n";
    sync.nextruntime = "2026-12-14 11:00:00";
    SaveJob(sync);
    SaveJob(Job("sync never run", jtSync));

    // Each page lists only its own job type, with its own column set, in the order the rows were
    // saved. A never-run job shows empty last-run and state cells even though its state is stored
    // as 0.
    struct Page {
        int type;
        QStringList headers;
        std::vector<QStringList> rows;
    } pages[] = {
        {jtBackup,
         {"Job Name", "Server", "Database", "Backup Folder", "Last Run Time", "Next Run Time", "Status"},
         {{"nightly", "local", "shop,sales", "/srv/backups", "2026-12-01 02:00:05", "2026-12-14 02:00:00", "Failed"},
          {"never run", "local", "Exclude: None", "", "", "Paused", ""},
          {"it's 100%", "", "app%", "", "2026-11-30 23:59:59", "", "Partial Succeeded"}}},
        {jtRestore,
         {"Job Name", "Database", "Last Run Time", "Next Run Time", "Status"},
         {{"restore shop", "shop <= shop_2026-12-01.sql", "2026-12-02 10:00:00", "", "Canceled"}}},
        {jtSync,
         {"Job Name", "Database", "Last Run Time", "Next Run Time", "Status"},
         {{"mirror", "shop", "2026-12-03 11:00:00", "2026-12-14 11:00:00", "Succeeded"},
          {"sync never run", "", "", "", ""}}},
    };
    for (const Page& p : pages) {
        // A fresh page reads the catalogue while being built and makes its first row current,
        // which the check on currentItem below relies on.
        TJobListPage page(p.type);
        QStringList headers;
        for (int i = 0; i < page.lv->columnCount(); ++i)
            headers << page.lv->headerItem()->text(i);
        EXPECT_EQ(headers, p.headers) << p.type;
        ASSERT_EQ(page.lv->topLevelItemCount(), static_cast<int>(p.rows.size())) << p.type;
        for (size_t i = 0; i < p.rows.size(); ++i)
            EXPECT_EQ(RowTexts(page.lv->topLevelItem(static_cast<int>(i))), p.rows[i]) << p.type << " row " << i;
        EXPECT_EQ(page.lv->currentItem(), page.lv->topLevelItem(0));
    }
    TJobListPage backups(jtBackup);
    EXPECT_EQ(backups.SelectedId(), nightlyId);

    // The list reads the catalogue again on Refresh, not before.
    SaveJob(Job("added later", jtBackup));
    // The row saved after the page was built is not listed until Refresh: three backup rows before
    // the click, four after.
    EXPECT_EQ(backups.lv->topLevelItemCount(), 3);
    QTest::mouseClick(backups.btnrefresh, Qt::LeftButton);
    EXPECT_EQ(backups.lv->topLevelItemCount(), 4);
    // Nothing in this test may raise a message box; any text shown is printed to help diagnose.
    EXPECT_TRUE(Boxes().shown.isEmpty()) << Boxes().shown.join('\n').toStdString();
}

// At the size of a first start each list shows the columns a user looks for (the name, the
// last and next run and the state) in full view, however long a job's name, server, path
// or database text; the columns between them are shortened and hold their whole text as a
// tool tip.
TEST_F(JobListPage, AtTheFirstStartSizeNameRunTimesAndStatusAreInViewOnEveryPage)
{
    const std::string longName = "Nightly backup of the shop, the sales and the accounting databases";
    const std::string longPath = "/srv/backups/mysql/production/nightly/kept-for-ninety-days/and/then/moved/offsite";
    std::string manyDatabases;
    // Seven long database names joined by \r\n make the database column far wider than the window
    // can hold.
    for (const char* db : {"shop", "sales", "accounting", "warehouse", "customers", "suppliers", "newsletter"})
        manyDatabases += std::string(db) + "_production\r\n";
    TJobRow backup = RanJob(longName, jtBackup, jsPartly, "2026-12-01 02:00:05");
    backup.servername = "production-database-server.example.com";
    backup.databases = manyDatabases;
    backup.backuppath = longPath;
    backup.nextruntime = "2026-12-14 02:00:00";
    SaveJob(backup);
    TJobRow shortBackup = RanJob("logs", jtBackup, jsCanceled, "2026-12-02 03:00:00");
    shortBackup.backuppath = "/b";
    SaveJob(shortBackup);
    TJobRow restore = RanJob(longName, jtRestore, jsSucceeded, "2026-12-03 04:00:00");
    restore.databases = "shop_production <= production-database-server_shop_production_2026_12_01_02_00_05.sql";
    restore.nextruntime = "Paused";
    SaveJob(restore);
    TJobRow sync = RanJob(longName, jtSync, jsFailed, "2026-12-04 05:00:00");
    sync.isexclude = true;
    sync.databases = manyDatabases;
    sync.nextruntime = "2026-12-15 01:00:00";
    SaveJob(sync);

    TMainWindow w(std::string(VANDREL_BIN_DIR) + "/", 0);
    w.show();
    // The main window opens at 1000x680, the size these width checks are tuned to.
    ASSERT_EQ(w.size(), QSize(1000, 680));
    struct Page {
        TMainWindow::Tab tab;
        // Indices follow each page's column set: the backup page has seven columns, so its last
        // run, next run and status are 4, 5 and 6; restore and sync have five columns.
        std::vector<int> inView;  // name, last run, next run, status
        std::vector<int> shortened;
    } pages[] = {
        {TMainWindow::tsbackup, {0, 4, 5, 6}, {2, 3}},
        {TMainWindow::tsrestore, {0, 2, 3, 4}, {1}},
        {TMainWindow::tssync, {0, 2, 3, 4}, {1}},
    };
    for (const Page& p : pages) {
        SCOPED_TRACE(p.tab);
        w.ShowTab(p.tab);
        QCoreApplication::processEvents();
        auto* page = w.sheets[p.tab]->findChild<TJobListPage*>();
        ASSERT_NE(page, nullptr);
        QTreeWidget* lv = page->lv;
        QHeaderView* header = lv->header();
        const int room = lv->viewport()->width();
        // With a viewport narrower than 500 px the in-view checks below would say little, so the
        // test stops there.
        ASSERT_GT(room, 500);
        // The list must not have scrolled sideways, so section positions are measured from the
        // left edge the user sees.
        EXPECT_EQ(lv->horizontalScrollBar()->value(), 0);
        for (int c : p.inView) {
            SCOPED_TRACE(lv->headerItem()->text(c).toStdString());
            // Each named column must lie wholly inside the viewport, from 0 to room, and be at
            // least 100 px wide.
            EXPECT_GE(header->sectionViewportPosition(c), 0);
            EXPECT_LE(header->sectionViewportPosition(c) + header->sectionSize(c), room);
            EXPECT_GE(header->sectionSize(c), 100);
        }
        // The dates and states are never shortened.
        for (int c : {p.inView[1], p.inView[2], p.inView[3]})
            for (int r = 0; r < lv->topLevelItemCount(); ++r)
                EXPECT_LE(lv->fontMetrics().horizontalAdvance(lv->topLevelItem(r)->text(c)), header->sectionSize(c))
                    << lv->topLevelItem(r)->text(c).toStdString();
        // The same long name was saved for each job type, so each page has this row.
        QTreeWidgetItem* row = RowNamed(lv, QString::fromStdString(longName));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->toolTip(0), QString::fromStdString(longName));
        for (int c : p.shortened) {
            // A shortened middle column keeps its whole text in the tool tip and stays at least 70
            // px wide.
            EXPECT_EQ(row->toolTip(c), row->text(c));
            EXPECT_GE(header->sectionSize(c), 70);
        }
        // Every column stays the user's to resize.
        for (int c = 0; c < lv->columnCount(); ++c)
            EXPECT_EQ(header->sectionResizeMode(c), QHeaderView::Interactive) << c;
    }
}

// Once the user sizes a column the page leaves the widths alone, through a resize of the
// window and a refresh.
TEST_F(JobListPage, ColumnsTheUserSizedKeepTheirWidths)
{
    TJobRow job = RanJob("nightly", jtBackup, jsSucceeded, "2026-12-01 02:00:05");
    job.backuppath = "/srv/backups/a/rather/long/path/for/the/nightly/backup";
    SaveJob(job);
    TJobListPage page(jtBackup);
    page.resize(800, 500);
    page.show();
    QCoreApplication::processEvents();
    QHeaderView* header = page.lv->header();
    // Width of the backup-folder column (3) as fitted at 800 px. It must grow once the page widens
    // to 1200.
    const int fitted = header->sectionSize(3);
    page.resize(1200, 500);
    QCoreApplication::processEvents();
    EXPECT_GT(header->sectionSize(3), fitted);  // fitted to the wider list

    header->resizeSection(1, 333);  // as a drag of the header does
    // After the user has sized column 1, the fitted width of column 3 is frozen. Shrinking to 700
    // and refreshing must change neither column.
    const int path = header->sectionSize(3);
    page.resize(700, 500);
    QCoreApplication::processEvents();
    QTest::mouseClick(page.btnrefresh, Qt::LeftButton);
    EXPECT_EQ(header->sectionSize(1), 333);
    EXPECT_EQ(header->sectionSize(3), path);
}

TEST_F(JobListPage, ThePaneShowsTheNewestReportColouredAndFollowsOnlyPlainNames)
{
    const int a = SaveJob(Job("A", jtBackup));
    const int b = SaveJob(Job("B", jtBackup));
    // Report lines start with a level digit and a blank. This older report must not show, since
    // only the newest by creation time is displayed.
    AddReport(a, "2026-12-01 10:00:00", "A_old.log", "2 old run\r\n");
    // Levels 0, 1 and 2 map to #408080, #0000ff and #ff0000, and the prefixes are stripped. The
    // "x" line, which has no level, ends up as an empty fourth line with no colour.
    AddReport(a, "2026-12-02 10:00:00", "A_new.log", "0 Job Name : A\r\n1 notice\r\n2 error\r\nx\r\n");
    TJobListPage page(jtBackup);
    ASSERT_EQ(page.lv->topLevelItemCount(), 2);
    // The first row's newest report shows at once, each line in its level's colour.
    EXPECT_EQ(page.mmmsg->toPlainText(), QStringLiteral("Job Name : A\nnotice\nerror\n"));
    EXPECT_EQ(PaneColours(page.mmmsg),
              (QStringList{QStringLiteral("#408080"), QStringLiteral("#0000ff"), QStringLiteral("#ff0000"), QString()}));
    EXPECT_TRUE(page.mmmsg->isReadOnly());

    // A job without reports empties the pane; back on A its report shows again.
    page.lv->setCurrentItem(RowNamed(page.lv, QStringLiteral("B")));
    EXPECT_TRUE(page.mmmsg->toPlainText().isEmpty());
    page.lv->setCurrentItem(RowNamed(page.lv, QStringLiteral("A")));
    EXPECT_TRUE(page.mmmsg->toPlainText().startsWith(QStringLiteral("Job Name : A")));
    // The file shown already is not read again.
    WriteFileText(Reports() + "A_new.log", "0 grown\r\n");
    // The call is made directly, with the file now holding new text; the pane still shows the old
    // text.
    page.ShowLastReport(a);
    EXPECT_TRUE(page.mmmsg->toPlainText().startsWith(QStringLiteral("Job Name : A")));

    // A report name that leads out of the Reports folder shows nothing.
    TempDir outside;
    WriteFileText(outside.File("secret.log"), "0 secret\r\n");
    fs::create_directories(Reports() + "sub");
    WriteFileText(Reports() + "sub/inner.log", "0 inner\r\n");
    // The names tried are: a relative path climbing out of Reports, an absolute path outside it, a
    // path into a subfolder of Reports, "..", and an empty name. None of them may show anything,
    // not even the file that does exist inside the subfolder.
    const std::string names[] = {fs::relative(outside.File("secret.log"), Reports()).string(),
                                 outside.File("secret.log"), "sub/inner.log", "..", ""};
    // The day grows with each name, so the report just added is always B's newest.
    int day = 3;
    for (const std::string& name : names) {
        AddReport(b, Format("2026-12-%02d 10:00:00", day++), name);
        // Moving to A and back to B changes the current row, which makes the page look up B's
        // newest report again.
        page.lv->setCurrentItem(RowNamed(page.lv, QStringLiteral("A")));
        page.lv->setCurrentItem(RowNamed(page.lv, QStringLiteral("B")));
        EXPECT_TRUE(page.mmmsg->toPlainText().isEmpty()) << name;
    }
    EXPECT_TRUE(Boxes().shown.isEmpty()) << Boxes().shown.join('\n').toStdString();
}

TEST_F(JobListPage, DeleteAsksFirstAndRemovesOnlyThatRow)
{
    const int keep = SaveJob(Job("keep", jtRestore));
    const int doomed = SaveJob(Job("doomed", jtRestore));
    AddReport(doomed, "2026-12-01 10:00:00", "doomed.log", "0 doomed ran\r\n");
    TJobListPage page(jtRestore);
    page.show();

    page.lv->setCurrentItem(RowNamed(page.lv, QStringLiteral("doomed")));
    // Answering No leaves both the catalogue row and the list row in place.
    Boxes().AnswerYesNo(false);
    QTest::mouseClick(page.btndelete, Qt::LeftButton);
    EXPECT_TRUE(JobExists(doomed));
    EXPECT_EQ(page.lv->topLevelItemCount(), 2);

    // By keyboard: the Delete key on the list, Yes.
    Boxes().AnswerYesNo(true);
    page.lv->setFocus();
    // The Delete key on the list asks the same question as the button; this time it is answered
    // Yes.
    QTest::keyClick(page.lv, Qt::Key_Delete);
    EXPECT_FALSE(JobExists(doomed));
    EXPECT_TRUE(JobExists(keep));
    ASSERT_EQ(page.lv->topLevelItemCount(), 1);
    EXPECT_EQ(page.lv->topLevelItem(0)->text(0), QStringLiteral("keep"));
    {
        auto q = Db().Query("select count(*) as n from tbljobreport");
        EXPECT_EQ(q->FieldByName("n").AsInteger(), 1);  // its reports stay
    }

    // The last job: an empty list, the pane as it was.
    page.lv->setCurrentItem(page.lv->topLevelItem(0));
    // Text put in the pane by hand; deleting the last job must leave it untouched.
    page.mmmsg->setPlainText(QStringLiteral("kept"));
    Boxes().AnswerYesNo(true);
    QTest::mouseClick(page.btndelete, Qt::LeftButton);
    EXPECT_EQ(page.lv->topLevelItemCount(), 0);
    EXPECT_EQ(page.mmmsg->toPlainText(), QStringLiteral("kept"));

    // With the list empty, each command must say a job has to be selected rather than act.
    QTest::mouseClick(page.btndelete, Qt::LeftButton);
    QTest::mouseClick(page.btnedit, Qt::LeftButton);
    QTest::mouseClick(page.btncopy, Qt::LeftButton);
    QTest::mouseClick(page.btnrun, Qt::LeftButton);
    // The three questions come from the No, Yes and Yes deletions above. The four messages follow
    // from the clicks on an empty list, in click order.
    EXPECT_EQ(Boxes().shown, (QStringList{
                                 QStringLiteral("question: Do you really want to delete the selected job?"),
                                 QStringLiteral("question: Do you really want to delete the selected job?"),
                                 QStringLiteral("question: Do you really want to delete the selected job?"),
                                 QStringLiteral("message: Please select a job to delete."),
                                 QStringLiteral("message: Please select a job."),
                                 QStringLiteral("message: Please select a job."),
                                 QStringLiteral("message: Please select a job to run."),
                             }));
}

TEST_F(JobListPage, HeaderClicksRunThroughAscendingDescendingAndIdOrder)
{
    SaveJob(RanJob("beta", jtSync, jsSucceeded, "2026-12-02 10:00:00"));
    SaveJob(RanJob("Alpha", jtSync, jsFailed, "2026-12-03 10:00:00"));
    SaveJob(RanJob("gamma", jtSync, jsSucceeded, "2026-12-01 10:00:00"));
    TJobListPage page(jtSync);
    page.show();
    // Id order is the order the jobs were saved, which is also how the list first shows them.
    const QStringList idOrder = {"beta", "Alpha", "gamma"};
    EXPECT_EQ(Column(page.lv, 0), idOrder);
    ClickHeader(page.lv, 0);
    // A third click on the same header drops sorting and returns to id order, as the next two
    // checks show.
    EXPECT_EQ(Column(page.lv, 0), (QStringList{"Alpha", "beta", "gamma"}));  // letter case ignored
    ClickHeader(page.lv, 0);
    EXPECT_EQ(Column(page.lv, 0), (QStringList{"gamma", "beta", "Alpha"}));
    ClickHeader(page.lv, 0);
    EXPECT_EQ(Column(page.lv, 0), idOrder);
    // One direction for all columns: the second click, on another column, sorts it descending.
    ClickHeader(page.lv, 1);
    ClickHeader(page.lv, 2);
    EXPECT_EQ(Column(page.lv, 0), (QStringList{"Alpha", "beta", "gamma"}));  // newest last run first
    EXPECT_EQ(page.lv->header()->sortIndicatorSection(), 2);
    EXPECT_EQ(page.lv->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    // A refill keeps the order the user chose and selects its first row.
    QTest::mouseClick(page.btnrefresh, Qt::LeftButton);
    EXPECT_EQ(Column(page.lv, 0), (QStringList{"Alpha", "beta", "gamma"}));
    EXPECT_EQ(page.lv->currentItem()->text(0), QStringLiteral("Alpha"));
}

// Each column sorts by its text, letter case aside (dates as stored text, "Paused" after
// them, an empty cell first); rows that compare equal keep the order they stood in.
TEST_F(JobListPage, ColumnsSortByTheirTextAndKeepTiesInPlace)
{
    auto backup = [&](const std::string& name, const std::string& server, const std::string& path,
                      const std::string& lastRun, int state, const std::string& next) {
        // An empty lastRun saves a job that never ran, whose last-run and state cells are empty.
        TJobRow job = lastRun.empty() ? Job(name, jtBackup) : RanJob(name, jtBackup, state, lastRun);
        job.servername = server;
        job.backuppath = path;
        job.nextruntime = next;
        SaveJob(job);
    };
    backup("b-job", "Zed", "/b", "2026-12-10 09:00:00", jsSucceeded, "Paused");
    backup("A-job", "alpha", "/a", "2026-02-01 10:00:00", jsFailed, "2026-12-20 01:00:00");
    backup("c-job", "Alpha", "/c", "", 0, "");
    backup("a-JOB", "zed", "/b", "2025-06-30 23:59:59", jsCanceled, "2027-01-01 00:00:00");
    struct Case {
        std::vector<int> clicks;  // header sections clicked, in order, on a new page
        QStringList names;
    } cases[] = {
        {{0}, {"A-job", "a-JOB", "b-job", "c-job"}},
        {{1}, {"A-job", "c-job", "b-job", "a-JOB"}},
        {{1, 1}, {"b-job", "a-JOB", "A-job", "c-job"}},
        {{1, 1, 1}, {"b-job", "A-job", "c-job", "a-JOB"}},
        {{4}, {"c-job", "a-JOB", "A-job", "b-job"}},
        {{5}, {"c-job", "A-job", "a-JOB", "b-job"}},
        {{6}, {"c-job", "a-JOB", "A-job", "b-job"}},
        {{6, 6}, {"b-job", "A-job", "a-JOB", "c-job"}},
        // One direction for all columns: descending by path from the name order.
        {{0, 3}, {"c-job", "a-JOB", "b-job", "A-job"}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh page so that the shared sort direction starts anew.
        TJobListPage page(jtBackup);
        page.show();
        QString trace;
        for (int column : c.clicks) {
            ClickHeader(page.lv, column);
            trace += QString::number(column) + " ";
        }
        SCOPED_TRACE(trace.toStdString());
        EXPECT_EQ(Column(page.lv, 0), c.names);
    }
}

TEST_F(JobListPage, CommandsAreReachedByKeyboardAndNamed)
{
    SaveJob(Job("one", jtBackup));
    TJobListPage page(jtBackup);
    page.resize(900, 600);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    // TabChain walks focus from New onward; every widget in order must sit at a larger position
    // than the one before it.
    QList<QWidget*> chain = TabChain(page.btnnew);
    QWidget* order[] = {page.btnnew, page.btnedit, page.btncopy, page.btndelete,
                        page.btnrefresh, page.btnrun, page.lv, page.mmmsg};
    int last = -1;
    for (QWidget* w : order) {
        int at = ChainIndex(chain, w);
        EXPECT_GT(at, last) << w->objectName().toStdString() << " " << w->accessibleName().toStdString();
        last = at;
    }
    for (QWidget* w : order) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << w->objectName().toStdString();
        // Accessible names must be set, and must not contain the '&' that marks a mnemonic in a
        // caption.
        EXPECT_FALSE(a->text(QAccessible::Name).contains('&')) << a->text(QAccessible::Name).toStdString();
    }
    QStringList captions;
    for (QToolButton* b : {page.btnnew, page.btnedit, page.btncopy, page.btndelete, page.btnrefresh, page.btnrun})
        captions << QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name);
    EXPECT_EQ(captions, (QStringList{"New Backup", "Edit", "Copy", "Delete", "Refresh", "Run Now"}));
    EXPECT_EQ(page.btnnew->toolTip(), QStringLiteral("New backup job"));

    // The mnemonic of Run Now and Enter on the list (Edit, here without a row) reach their commands.
    page.lv->setCurrentItem(page.lv->topLevelItem(0));
    // Answering No to the run question means no agent is started, so LastAgentPid stays 0.
    Boxes().AnswerYesNo(false);
    QTest::keyClick(&page, Qt::Key_U, Qt::AltModifier);
    // The wait lasts up to 2000 ms because the mnemonic's click arrives after keyClick returns.
    WaitUntil([&] { return !Boxes().shown.isEmpty(); }, 2000);  // a mnemonic clicks a moment later
    EXPECT_EQ(Boxes().shown, QStringList{QStringLiteral("question: Do you really want to run this job now?")});
    EXPECT_EQ(page.LastAgentPid(), 0);
    page.lv->setFocus();
    page.lv->clearSelection();
    // Return on the list triggers Edit. With no selected row, the only message must be the one
    // asking for a job.
    QTest::keyClick(page.lv, Qt::Key_Return);
    EXPECT_EQ(Boxes().messages, QStringList{QStringLiteral("Please select a job.")});
}

TEST_F(JobListPage, NewBackupOrSyncWithoutAServerSendsTheUserToTheServerTab)
{
    TMainWindow w(std::string(VANDREL_BIN_DIR) + "/", 0);
    w.show();
    for (TMainWindow::Tab tab : {TMainWindow::tsbackup, TMainWindow::tssync}) {
        w.ShowTab(tab);
        auto* page = w.sheets[tab]->findChild<TJobListPage*>();
        ASSERT_NE(page, nullptr);
        QTest::mouseClick(page->btnnew, Qt::LeftButton);
        // With no server in the catalogue, New on either page switches the main window to the
        // MySQL server tab.
        EXPECT_EQ(w.pcmain->currentIndex(), TMainWindow::tsmysql) << tab;
    }
    EXPECT_EQ(Boxes().messages.size(), 2);
    for (const QString& m : Boxes().messages)
        EXPECT_EQ(m, QStringLiteral("No MySQL server is configured yet: please add one here."));
}

TEST_F(JobListPage, RunNowStartsTheAgentWithItsTwoArgumentsAndNoShell)
{
    const int id = SaveJob(Job("nightly", jtBackup));
    // A stand-in agent in a folder whose name holds a blank and quotes: it writes what
    // it was given, one argument a line, and the data folder it inherited.
    TempDir root;
    // The blank, the double quotes and the apostrophe in the folder name would split or break a
    // command line built as shell text, so the arguments must reach the agent as they are.
    const std::string folder = root.File("my \"agent\" folder's");
    fs::create_directories(folder);
    const std::string seen = folder + "/seen.txt";
    // The script writes to seen.tmp and then renames it, so seen.txt appears complete in one step
    // and the wait on its existence never reads a half-written file.
    WriteFileText(folder + "/Quessel",
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" \"$ALLUSERSPROFILE\" > \"$(dirname \"$0\")/seen.tmp\"\n"
                  "mv \"$(dirname \"$0\")/seen.tmp\" \"$(dirname \"$0\")/seen.txt\"\n");
    // Mode 0700 makes the script executable for the owner; the later 0600 copy lacks exactly that
    // bit.
    chmod((folder + "/Quessel").c_str(), 0700);

    TJobListPage page(jtBackup);
    // The page looks for its agent program in this folder; AgentProgram() gives the resulting
    // path.
    page.SetAgentFolder(QString::fromStdString(folder));
    page.lv->setCurrentItem(page.lv->topLevelItem(0));
    Boxes().AnswerYesNo(true);
    QTest::mouseClick(page.btnrun, Qt::LeftButton);
    EXPECT_GT(page.LastAgentPid(), 0);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(seen); }, 20000));
    // Exactly two arguments, "jobid=<id>" and "show", must arrive, followed by ALLUSERSPROFILE as
    // the agent inherited it from this process's environment.
    EXPECT_EQ(SplitLines(ReadFileText(seen)),
              (std::vector<std::string>{Format("jobid=%d", id), "show", std::string(getenv("ALLUSERSPROFILE"))}));
    EXPECT_EQ(page.lv->topLevelItemCount(), 1);
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join('\n').toStdString();

    // No agent there, or one that cannot run: the user is told, nothing starts.
    fs::create_directories(root.File("empty"));
    fs::create_directories(root.File("not executable"));
    WriteFileText(root.File("not executable/Quessel"), "#!/bin/sh\n");
    chmod(root.File("not executable/Quessel").c_str(), 0600);
    for (const char* bad : {"empty", "not executable"}) {
        page.SetAgentFolder(QString::fromStdString(root.File(bad)));
        // Messages are cleared before each try, so the count of one covers only that attempt.
        Boxes().messages.clear();
        Boxes().AnswerYesNo(true);
        QTest::mouseClick(page.btnrun, Qt::LeftButton);
        ASSERT_EQ(Boxes().messages.size(), 1) << bad;
        // The message starts with the agent's full path followed by a reason, for both the missing
        // and the non-executable program.
        EXPECT_TRUE(Boxes().messages[0].startsWith(QStringLiteral("The job agent ") + page.AgentProgram() + QStringLiteral(" could not be started: ")))
            << Boxes().messages[0].toStdString();
    }
}

TEST_F(JobListPage, RunNowThroughTheMainWindowRunsTheRealAgentAndRefreshShowsItsRun)
{
    MySqlTestServer server;
    REQUIRE_MARIADB(server);
    MySqlCleanup cleanup(server);
    // The database name carries this process's id, so runs in parallel use separate databases.
    const std::string database = cleanup.Database(Format("vm_joblist_%d", static_cast<int>(getpid())));
    // A table with two rows gives the backup something to write; a non-zero exit stops the test
    // with the client's output.
    CommandResult made = RunMySql(server, "DROP DATABASE IF EXISTS " + database + "; CREATE DATABASE " + database +
                                              "; CREATE TABLE " + database + ".t (x INT); INSERT INTO " + database +
                                              ".t VALUES (1),(2);");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    InsertServer(TestServerRow(server, "local"));
    TempDir backups;
    TJobRow job = Job("run now", jtBackup);
    job.servername = "local";
    job.backuppath = backups.Path();
    job.backup_format = 1;
    job.outputfiletype = ofSql;
    job.contenttype = 2;
    job.defcharset = "<Default>";
    job.namerule = "0[server]_[database]_[table]_[datetime]";
    job.backupoptions = "17412 8 4096";
    job.databases = database + "\r\n";
    job.nextruntime = "2026-12-14 02:00:00";
    const int id = SaveJob(job);

    TMainWindow w(std::string(VANDREL_BIN_DIR) + "/", 0);
    w.show();
    w.ShowTab(TMainWindow::tsbackup);
    auto* page = w.sheets[TMainWindow::tsbackup]->findChild<TJobListPage*>();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->lv->topLevelItemCount(), 1);
    QTreeWidgetItem* row = page->lv->topLevelItem(0);
    // Before any run, the row shows only the stored next run; last run, status and the pane are
    // empty.
    EXPECT_EQ(row->text(5), QStringLiteral("2026-12-14 02:00:00"));
    EXPECT_EQ(row->text(4), QString());
    EXPECT_EQ(row->text(6), QString());
    EXPECT_TRUE(page->mmmsg->toPlainText().isEmpty());

    // The agent beside the program, shown: it stays a while after the job, the page goes on.
    ASSERT_EQ(page->AgentProgram(), QStringLiteral(VANDREL_BIN_DIR "/Quessel"));
    Boxes().AnswerYesNo(true);
    QTest::mouseClick(page->btnrun, Qt::LeftButton);
    const qint64 pid = page->LastAgentPid();
    ASSERT_GT(pid, 0) << Boxes().messages.join('\n').toStdString();
    // The run counts as finished once the agent has written exactly one report row for this job
    // and set its last run time.
    auto ran = [&] {
        auto q = Db().Query(Format("select count(*) as n from tbljobreport where jobid=%d", id));
        auto j = Db().Query(Format("select lastruntime from tbljob where id=%d", id));
        return q && j && q->FieldByName("n").AsInteger() == 1 && !j->FieldByName("lastruntime").IsNull();
    };
    // The agent gets up to 120 s; the result is checked only after the agent has been stopped
    // below.
    const bool finished = WaitUntil(ran, 120000);
    EXPECT_FALSE(ProcessEnded(pid));  // still showing its window
    if (finished) {
        // The agent's writes to the catalogue do not change the list until Refresh is clicked.
        EXPECT_EQ(page->lv->topLevelItem(0)->text(6), QString());  // nothing reloads by itself
        QTest::mouseClick(page->btnrefresh, Qt::LeftButton);
        row = page->lv->topLevelItem(0);
        EXPECT_EQ(row->text(6), QStringLiteral("Succeeded"));
        EXPECT_FALSE(row->text(4).isEmpty());
        EXPECT_EQ(row->text(2), QString::fromStdString(database));
        const QString text = page->mmmsg->toPlainText();
        EXPECT_TRUE(text.contains(QStringLiteral("Job Name : run now"))) << text.toStdString();
        QStringList colours = PaneColours(page->mmmsg);
        // The report must contain level-0 lines in their colour and no level-2 (error) line.
        EXPECT_TRUE(colours.contains(QStringLiteral("#408080"))) << colours.join(' ').toStdString();
        EXPECT_FALSE(colours.contains(QStringLiteral("#ff0000"))) << text.toStdString();
    }
    // Not 30 seconds more: the agent's window closes on a stop signal once the job is over.
    kill(static_cast<pid_t>(pid), SIGTERM);
    // ProcessEnded also counts a process that has exited but is not yet reaped, so the wait does
    // not depend on the page collecting its child.
    EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(pid); }, 30000));
    // This assert comes after the kill, so the agent is stopped even when it left no report.
    ASSERT_TRUE(finished) << "the agent left no report";
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join('\n').toStdString();
}
