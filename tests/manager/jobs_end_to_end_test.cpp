// What a user does in the main window: a job made with New in each tab's editor, listed
// with its next run, started with Run Now by the real agent, and after Refresh shown with
// its last run, its state and its coloured report; the data arrives on the test server.
// Edit and Copy through the list reload it.
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "backup_edit.h"
#include "check_list_view.h"
#include "check_tree_view.h"
#include "job_list.h"
#include "main_window.h"
#include "restore_edit.h"
#include "sync_edit.h"
#include "widget_mysql_db.h"
#include "widget_restore_backup.h"
#include "widget_scheduler.h"
#include "widget_sync.h"
#include "catalog_rows.h"
#include "codes.h"
#include "helpers.h"
#include "manager_fixture.h"

namespace {

// True once the process is gone (or only waits to be reaped).
bool ProcessEnded(qint64 pid)
{
    if (kill(static_cast<pid_t>(pid), 0) != 0)
        return true;
    std::string stat = ReadFileText(Format("/proc/%lld/stat", static_cast<long long>(pid)));
    size_t close = stat.rfind(')');
    return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

QTreeWidgetItem* ChildNamed(QTreeWidgetItem* parent, const std::string& name)
{
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0).toStdString() == name)
            return parent->child(i);
    return nullptr;
}

// A click on the check box of a node, as the user ticks it.
void ClickBox(TCheckTreeView* tv, QTreeWidgetItem* node)
{
    ASSERT_NE(node, nullptr);
    tv->scrollToItem(node);
    QTest::mouseClick(tv->viewport(), Qt::LeftButton, Qt::NoModifier, tv->CheckRect(node).center());
}

}  // namespace

// The test server as "local" and once more as "mirror"; a source database of this test
// process with rows in it; the main window on the catalogue, the agent beside it.
class JobsEndToEnd : public ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        REQUIRE_MARIADB(server_);
        cleanup_ = std::make_unique<MySqlCleanup>(server_);
        const std::string prefix = Format("vj_%d_", static_cast<int>(getpid()));
        source_ = cleanup_->Database(prefix + "shop");
        restored_ = cleanup_->Database(prefix + "restored 'copy'");
        synced_ = cleanup_->Database(prefix + "mirror <&>");
        CommandResult made = RunMySql(server_, "CREATE DATABASE `" + source_ + "`; CREATE TABLE `" + source_ +
                                                   "`.t (x INT, s VARCHAR(20)); INSERT INTO `" + source_ +
                                                   "`.t VALUES (1,'it''s'),(2,'<&>');");
        ASSERT_EQ(made.exitCode, 0) << made.output;
        InsertServer(TestServerRow(server_, "local"));
        InsertServer(TestServerRow(server_, "mirror"));
        main_ = std::make_unique<TMainWindow>(std::string(VANDREL_BIN_DIR) + "/", 0);
        main_->show();
    }
    void TearDown() override
    {
        for (qint64 pid : agents_)
            if (!ProcessEnded(pid))
                kill(static_cast<pid_t>(pid), SIGTERM);
        main_.reset();
        cleanup_.reset();
        ManagerFixture::TearDown();
    }

    // The tab's job list, the tab in front.
    TJobListPage* Page(TMainWindow::Tab tab)
    {
        main_->ShowTab(tab);
        auto* page = main_->sheets[tab]->findChild<TJobListPage*>();
        EXPECT_NE(page, nullptr);
        return page;
    }
    static int ColumnOf(TJobListPage* page, const char* header)
    {
        for (int i = 0; i < page->lv->columnCount(); ++i)
            if (page->lv->headerItem()->text(i) == QLatin1String(header))
                return i;
        ADD_FAILURE() << "no column " << header;
        return 0;
    }
    static QTreeWidgetItem* Row(TJobListPage* page, const std::string& name)
    {
        for (int i = 0; i < page->lv->topLevelItemCount(); ++i)
            if (page->lv->topLevelItem(i)->text(0).toStdString() == name)
                return page->lv->topLevelItem(i);
        return nullptr;
    }
    static std::string Cell(TJobListPage* page, const std::string& name, const char* header)
    {
        QTreeWidgetItem* row = Row(page, name);
        return row ? row->text(ColumnOf(page, header)).toStdString() : "<no row>";
    }
    // The job names of the list in its order, "|" between them.
    static std::string Names(TJobListPage* page)
    {
        QStringList names;
        for (int i = 0; i < page->lv->topLevelItemCount(); ++i)
            names << page->lv->topLevelItem(i)->text(0);
        return names.join('|').toStdString();
    }
    // The row's job id, its row selected.
    static int Select(TJobListPage* page, const std::string& name)
    {
        QTreeWidgetItem* row = Row(page, name);
        EXPECT_NE(row, nullptr) << name;
        if (!row)
            return 0;
        page->lv->setCurrentItem(row);
        return page->SelectedId();
    }

    // Presses a command of the page that opens the job editor; fill sets the form, then
    // OK is pressed. The editor must have closed with its row saved.
    template <class Editor>
    void ThroughEditor(QToolButton* command, const std::function<void(Editor&)>& fill)
    {
        bool accepted = false;
        {
            TNextModal next([&](QDialog* d) {
                auto* e = qobject_cast<Editor*>(d);
                ASSERT_NE(e, nullptr) << d->metaObject()->className();
                fill(*e);
                if (::testing::Test::HasFatalFailure())
                    return;
                QTest::mouseClick(e->btnok, Qt::LeftButton);
                accepted = e->result() == QDialog::Accepted;
            });
            QTest::mouseClick(command, Qt::LeftButton);
        }
        EXPECT_TRUE(accepted) << Boxes().messages.join('\n').toStdString();
    }
    // The editor's shared tabs: a name and a daily schedule in use.
    static void NameAndDailySchedule(TJobEditFrame& e, const std::string& name)
    {
        e.edtjobname->setText(QString::fromStdString(name));
        e.ckbuseschedule->setChecked(true);
        e.schedule->cmbtype->setCurrentIndex(e.schedule->cmbtype->findText(QStringLiteral("Daily")));
    }
    // A new job is listed with its next run and no state yet.
    void ExpectListedNew(TJobListPage* page, const std::string& name)
    {
        ASSERT_NE(Row(page, name), nullptr) << Names(page);
        const QString next = QString::fromStdString(Cell(page, name, "Next Run Time"));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(next).hasMatch())
            << next.toStdString();
        EXPECT_EQ(Cell(page, name, "Last Run Time"), "");
        EXPECT_EQ(Cell(page, name, "Status"), "");
    }
    // Run Now on the job's row: the real agent, shown, runs it. Once its report row is in,
    // the shown agent is stopped (it would stay 30 s) and Refresh shows the run.
    void RunNowAndRefresh(TJobListPage* page, const std::string& name)
    {
        const int id = Select(page, name);
        ASSERT_GT(id, 0);
        Boxes().AnswerYesNo(true);
        QTest::mouseClick(page->btnrun, Qt::LeftButton);
        const qint64 pid = page->LastAgentPid();
        ASSERT_GT(pid, 0) << Boxes().messages.join('\n').toStdString();
        agents_.push_back(pid);
        const bool ran = WaitUntil(
            [&] {
                auto q = Db().Query(Format("select count(*) as n from tbljobreport where jobid=%d", id));
                auto j = Db().Query(Format("select lastruntime from tbljob where id=%d", id));
                return q && j && q->FieldByName("n").AsInteger() == 1 && !j->FieldByName("lastruntime").IsNull();
            },
            120000);
        kill(static_cast<pid_t>(pid), SIGTERM);
        EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(pid); }, 30000));
        ASSERT_TRUE(ran) << name << ": the agent left no report";

        QTest::mouseClick(page->btnrefresh, Qt::LeftButton);
        Select(page, name);
        EXPECT_EQ(Cell(page, name, "Status"), "Succeeded");
        EXPECT_FALSE(Cell(page, name, "Last Run Time").empty());
        const QString report = page->mmmsg->toPlainText();
        EXPECT_TRUE(report.contains(QString::fromStdString("Job Name : " + name))) << report.toStdString();
        QStringList colours;
        for (QTextBlock b = page->mmmsg->document()->firstBlock(); b.isValid(); b = b.next())
            if (!b.begin().atEnd())
                colours << b.begin().fragment().charFormat().foreground().color().name();
        EXPECT_TRUE(colours.contains(QStringLiteral("#408080"))) << colours.join(' ').toStdString();
        EXPECT_FALSE(colours.contains(QStringLiteral("#ff0000"))) << report.toStdString();
    }

    // New Backup on the Backup tab: "local" chosen, the source database ticked once the
    // tree's worker listed it, a folder, a daily schedule.
    void NewBackup(const std::string& name)
    {
        TJobListPage* page = Page(TMainWindow::tsbackup);
        ThroughEditor<TBackupJobEditor>(page->btnnew, [&](TBackupJobEditor& e) {
            NameAndDailySchedule(e, name);
            e.pc->setCurrentWidget(e.tsdb);
            const int index = e.cmbserver->findText(QStringLiteral("local"));
            ASSERT_GE(index, 0);
            e.cmbserver->setCurrentIndex(index);
            emit e.cmbserver->activated(index);
            ASSERT_TRUE(WaitUntil([&] { return !e.dbtree->IsLoading(); }));
            ASSERT_TRUE(e.dbtree->IsLoaded());
            ClickBox(e.dbtree->tv, ChildNamed(e.dbtree->tv->topLevelItem(0), source_));
            e.edtbackuppath->setEditText(QString::fromStdString(backups_.Path()));
        });
        ExpectListedNew(page, name);
        EXPECT_EQ(Cell(page, name, "Database"), source_);
    }
    std::string Rows(const std::string& database)
    {
        CommandResult rows = RunMySql(server_, "SELECT x, s FROM `" + database + "`.t ORDER BY x;");
        EXPECT_EQ(rows.exitCode, 0) << rows.output;
        return rows.output;
    }

    MySqlTestServer server_;
    std::unique_ptr<MySqlCleanup> cleanup_;
    std::string source_, restored_, synced_;
    TempDir backups_;
    std::unique_ptr<TMainWindow> main_;
    std::vector<qint64> agents_;
};

TEST_F(JobsEndToEnd, BackupThenARestoreOfItIntoANewDatabase)
{
    NewBackup("nightly");
    RunNowAndRefresh(Page(TMainWindow::tsbackup), "nightly");

    TJobListPage* restores = Page(TMainWindow::tsrestore);
    ThroughEditor<TRestoreJobEditor>(restores->btnnew, [&](TRestoreJobEditor& e) {
        NameAndDailySchedule(e, "restore nightly");
        e.pc->setCurrentWidget(e.tsbackup);
        TWidgetResBackup& rb = *e.resbackup;
        QTreeWidgetItem* db = ChildNamed(ChildNamed(ChildNamed(rb.tv->topLevelItem(0), "Database Level"), "local"), source_);
        ASSERT_NE(db, nullptr) << "the agent's backup is not offered";
        ClickBox(rb.tv, db);
        rb.tv->scrollToItem(db);
        QTest::mouseClick(rb.tv->viewport(), Qt::LeftButton, Qt::NoModifier, rb.tv->TextRect(db).center());
        ASSERT_EQ(rb.lvbackups->topLevelItemCount(), 1);
        rb.edtdbname->setText(QString::fromStdString(restored_));
    });
    ExpectListedNew(restores, "restore nightly");
    RunNowAndRefresh(restores, "restore nightly");
    EXPECT_EQ(Rows(restored_), "1\tit's\n2\t<&>\n");
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join('\n').toStdString();
}

TEST_F(JobsEndToEnd, SynchronisationBetweenTwoRecordsOfOneServer)
{
    TJobListPage* syncs = Page(TMainWindow::tssync);
    ThroughEditor<TSyncJobEditor>(syncs->btnnew, [&](TSyncJobEditor& e) {
        NameAndDailySchedule(e, "to mirror");
        e.pc->setCurrentWidget(e.tssync);
        ASSERT_TRUE(WaitUntil([&] { return !e.sync->IsLoading(); }, 30000));
        for (auto [combo, name] : {std::pair{e.cmbsource, "local"}, std::pair{e.cmbtarget, "mirror"}}) {
            const int index = combo->findText(QLatin1String(name));
            ASSERT_GE(index, 0) << name;
            combo->setCurrentIndex(index);
            emit combo->activated(index);
            ASSERT_TRUE(WaitUntil([&] { return !e.sync->IsLoading(); }, 30000));
        }
        ASSERT_TRUE(e.sync->IsListed());
        QTreeWidgetItem* db = ChildNamed(e.tv->topLevelItem(0), source_);
        ASSERT_NE(db, nullptr);
        e.tv->scrollToItem(db);
        QTest::mouseClick(e.tv->viewport(), Qt::LeftButton, Qt::NoModifier, e.tv->TextRect(db).center());
        ClickBox(e.tv, db);
        e.edtdb->selectAll();
        QTest::keyClicks(e.edtdb, QString::fromStdString(synced_));
    });
    ExpectListedNew(syncs, "to mirror");
    RunNowAndRefresh(syncs, "to mirror");
    EXPECT_EQ(Rows(synced_), "1\tit's\n2\t<&>\n");
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join('\n').toStdString();
}

TEST_F(JobsEndToEnd, EditAndCopyThroughTheListReloadIt)
{
    NewBackup("nightly");
    TJobListPage* page = Page(TMainWindow::tsbackup);
    const int id = Select(page, "nightly");
    // Both wait for the stored server's list before OK, as a user sees it ticked first.
    auto listed = [](TBackupJobEditor& e) { ASSERT_TRUE(WaitUntil([&] { return !e.dbtree->IsLoading(); })); };

    ThroughEditor<TBackupJobEditor>(page->btnedit, [&](TBackupJobEditor& e) {
        listed(e);
        e.edtjobname->setText(QStringLiteral("nightly renamed"));
    });
    EXPECT_EQ(Names(page), "nightly renamed");
    EXPECT_EQ(page->SelectedId(), id);  // the edited row stays selected

    ThroughEditor<TBackupJobEditor>(page->btncopy, [&](TBackupJobEditor& e) {
        listed(e);
        EXPECT_EQ(e.edtjobname->text(), QStringLiteral("Copy_of_nightly renamed"));
    });
    EXPECT_EQ(Names(page), "nightly renamed|Copy_of_nightly renamed");
    EXPECT_EQ(Cell(page, "Copy_of_nightly renamed", "Database"), source_);
    ExpectListedNew(page, "Copy_of_nightly renamed");
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join('\n').toStdString();
}
