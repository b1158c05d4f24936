#include <atomic>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "agent_window.h"
#include "ini_file.h"
#include "job_run_fixture.h"

namespace {

std::atomic<bool> engineStarted{false};
std::atomic<bool> childKilled{false};

// Runs a child that would sleep for a minute, until the job is canceled.
bool WaitingEngine(TtblJob* job, TJobRunContext* thread)
{
    pid_t child = fork();
    if (child == 0) {
        execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    thread->RegisterChild(child);
    engineStarted = true;
    thread->TransferBegin();
    while (!thread->Terminated())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int status = 0;
    waitpid(child, &status, 0);
    thread->UnregisterChild(child);
    childKilled = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    thread->TransferEnd();
    job->status = 3;
    return true;
}

// An engine that succeeds at once.
bool QuickEngine(TtblJob* job, TJobRunContext*)
{
    job->status = 0;
    return true;
}

// Answers the window's questions as told and keeps its messages.
class ScriptedDialogs : public IAgentDialogs {
public:
    bool AskYesNo(QWidget*, const QString& text) override
    {
        questions.push_back(text);
        return answer;
    }
    void ShowInfo(QWidget*, const QString& text) override { infos.push_back(text); }
    bool answer = false;
    std::vector<QString> questions;
    std::vector<QString> infos;
};

class AgentWindowTest : public JobRunFixture {
protected:
    static void SetUpTestSuite()
    {
        if (!QApplication::instance()) {
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
            static int argc = 1;
            static char name[] = "agent_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }
    // Serves the window's queued calls until the condition holds (or a long time passed,
    // which fails the test rather than hanging it).
    bool WaitUntil(const std::function<bool()>& done)
    {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        QCoreApplication::processEvents();
        return true;
    }
    static QStringList LogLines(const TAgentWindow& w) { return w.mmlog->toPlainText().split('\n'); }
    ScriptedDialogs dialogs_;
};

}  // namespace

TEST_F(AgentWindowTest, AFinishedJobNamesItselfAndTheCloseTimerRuns)
{
    int id = InsertJob("quick", 9);
    TAgentWindow w(Format("jobid=%d", id), false, &dialogs_);
    EXPECT_EQ(w.lbavspeed->text(), "0 KB/s");
    ASSERT_TRUE(WaitUntil([&] { return w.JobThread() == nullptr; }));

    EXPECT_EQ(w.windowTitle(), "Quessel - quick");
    EXPECT_EQ(w.sbJob->text(), QString::fromStdString(Format("Job Name : quick, Job ID : %d", id)));
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.closetimer.isActive());
    EXPECT_EQ(w.closetimer.interval(), 2000);
    EXPECT_FALSE(w.btncancel->isEnabled());

    QStringList lines = LogLines(w);
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines.first().endsWith("Job Begin ==========================="));
    // A hidden window closes after its own two seconds, and says so.
    EXPECT_TRUE(lines[lines.size() - 2].startsWith("[")) << lines[lines.size() - 2].toStdString();
    EXPECT_TRUE(lines[lines.size() - 2].endsWith("] : The agent will exit in 2 seconds."));
    EXPECT_TRUE(lines.last().endsWith("] : The above is also kept in the job reports of the Vandrel manager."));
    // The window's own lines are not part of the saved report.
    std::vector<std::string> saved = ReportFileLines(ReportRows().back().filename);
    EXPECT_EQ(static_cast<int>(saved.size()), lines.size() - 2);
}

// A backup, a restore and a synchronisation end with the same words about the agent.
TEST_F(AgentWindowTest, EveryJobTypeSaysTheAgentWillExitAfterTheShownWindowsThirtySeconds)
{
    for (int type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        EngineOverride engine(type, QuickEngine);
        int id = InsertJob(Format("job of type %d", type), type);
        TAgentWindow w(Format("jobid=%d", id), true, &dialogs_);
        ASSERT_TRUE(WaitUntil([&] { return w.JobThread() == nullptr; }));
        QStringList lines = LogLines(w);
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(lines[lines.size() - 2].endsWith("] : The agent will exit in 30 seconds."))
            << lines[lines.size() - 2].toStdString();
        EXPECT_FALSE(w.mmlog->toPlainText().contains("Backup agent")) << w.mmlog->toPlainText().toStdString();
        EXPECT_EQ(w.closetimer.interval(), 30000);
        w.closetimer.stop();
    }
}

// The caption names the program and the job; the status bar shows the whole job text when
// it fits and otherwise shortens the name, never the job id.
TEST_F(AgentWindowTest, CaptionAndStatusBarNameTheJobAndKeepItsId)
{
    int id = InsertJob("quick", 9);
    TAgentWindow w(Format("jobid=%d", id), false, &dialogs_);
    EXPECT_EQ(w.windowTitle(), "Quessel");
    ASSERT_TRUE(WaitUntil([&] { return w.JobThread() == nullptr; }));
    w.closetimer.stop();
    w.show();
    QCoreApplication::processEvents();

    const std::string longest(200, 'n');  // as long as the editor lets a name be
    struct Case {
        std::string name;
        bool whole;       // the text is shown complete
        bool transferring;  // the time panel shows the elapsed time
    } cases[] = {
        {"quick", true, false},
        {"Nightly backup of shop and sales", true, false},
        {"Nightly backup of shop and sales", true, true},
        {"<b>Tom & Jerry's</b> backup", true, false},
        {"Weekly full backup of every database on the production server, kept for a year", false, false},
        {longest, false, false},
        {longest, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (c.transferring ? " (transferring)" : ""));
        w.sbTime->setText(c.transferring ? "Time elapsed [1:12:34]" : "");
        QCoreApplication::processEvents();
        w.OnJobInfo(id, QString::fromStdString(c.name));
        QCoreApplication::processEvents();
        const QString full = QString::fromStdString(Format("Job Name : %s, Job ID : %d", c.name.c_str(), id));
        EXPECT_EQ(w.windowTitle(), QString::fromStdString("Quessel - " + c.name));
        const QString shown = w.sbJob->text();
        EXPECT_LE(QFontMetrics(w.sbJob->font()).horizontalAdvance(shown), w.sbJob->contentsRect().width())
            << shown.toStdString();
        EXPECT_LE(w.sbJob->geometry().right(), w.sbTime->geometry().left());
        EXPECT_TRUE(shown.startsWith("Job Name : ")) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(QString::fromStdString(Format(", Job ID : %d", id)))) << shown.toStdString();
        EXPECT_EQ(w.sbJob->accessibleName(), full);
        if (c.whole) {
            EXPECT_EQ(shown, full);
            EXPECT_TRUE(w.sbJob->toolTip().isEmpty());
        } else {
            EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
            EXPECT_EQ(w.sbJob->toolTip(), full);
        }
    }
    // A window made wide enough gives the long name its room again.
    const QString full = QString::fromStdString(Format("Job Name : %s, Job ID : %d", longest.c_str(), id));
    w.resize(QFontMetrics(w.sbJob->font()).horizontalAdvance(full) + w.sbTime->width() + 100, w.height());
    QCoreApplication::processEvents();
    EXPECT_EQ(w.sbJob->text(), full) << w.sbJob->text().toStdString();
}

TEST_F(AgentWindowTest, ByteCountRateAndElapsedTime)
{
    TAgentWindow w("jobid=1", false, &dialogs_);
    ASSERT_TRUE(WaitUntil([&] { return w.JobThread() == nullptr; }));

    JobBytesTransferred = 3145728;
    w.OnTransferBegin();
    EXPECT_TRUE(w.infortimer.isActive());
    for (int i = 0; i < 3; ++i)
        w.infortimerTimer();
    EXPECT_EQ(w.lbtransferred->text(), "3,145,728");
    EXPECT_EQ(w.lbavspeed->text(), "341 KB/s");
    EXPECT_EQ(w.sbTime->text(), "Time elapsed [0:00:09]");

    // A transfer that ends within the second it began counts one second.
    w.OnTransferEnd();
    EXPECT_FALSE(w.infortimer.isActive());
    EXPECT_EQ(w.lbavspeed->text(), "3072 KB/s");
    EXPECT_EQ(w.sbTime->text(), "Time elapsed [0:00:01]");

    // The counter goes on from the first transfer; minutes are left-aligned in two places.
    w.OnTransferBegin();
    for (int i = 0; i < 1200; ++i)
        w.infortimerTimer();
    EXPECT_EQ(w.sbTime->text(), "Time elapsed [1:00:09]");
    for (int i = 0; i < 4; ++i)
        w.infortimerTimer();
    EXPECT_EQ(w.sbTime->text(), "Time elapsed [1:00:21]");
    for (int i = 0; i < 20; ++i)
        w.infortimerTimer();
    EXPECT_EQ(w.sbTime->text(), "Time elapsed [1:01:21]");
    JobBytesTransferred = 0;
}

TEST_F(AgentWindowTest, CancelAnsweredNoChangesNothingAndYesCancelsTheJob)
{
    EngineOverride engine(0, WaitingEngine);
    engineStarted = false;
    childKilled = false;
    int id = InsertJob("long", 0);
    TAgentWindow w(Format("jobid=%d", id), true, &dialogs_);
    ASSERT_TRUE(WaitUntil([&] { return engineStarted.load(); }));
    EXPECT_TRUE(w.btncancel->isEnabled());
    EXPECT_EQ(w.closetimer.interval(), 30000);
    EXPECT_TRUE(w.isVisible());  // asked to show itself

    dialogs_.answer = false;
    w.btncancel->click();
    ASSERT_EQ(dialogs_.questions.size(), 1u);
    EXPECT_EQ(dialogs_.questions[0], "Do you really want to stop the job?");
    EXPECT_TRUE(w.btncancel->isEnabled());
    EXPECT_EQ(w.btncancel->text(), "Cancel Job");
    EXPECT_FALSE(w.closetimer.isActive());
    ASSERT_NE(w.JobThread(), nullptr);
    EXPECT_FALSE(w.JobThread()->Terminated());

    dialogs_.answer = true;
    w.btncancel->click();
    EXPECT_EQ(w.btncancel->text(), "Canceled");
    EXPECT_FALSE(w.btncancel->isEnabled());
    EXPECT_TRUE(w.closetimer.isActive());
    EXPECT_TRUE(w.mmlog->toPlainText().contains("] : The agent will exit in 30 seconds."));

    ASSERT_TRUE(WaitUntil([&] { return w.JobThread() == nullptr; }));
    EXPECT_TRUE(childKilled);  // a child of the job does not outlive the cancel
    ReportRow row = ReportRows().back();
    EXPECT_EQ(row.jobstate, 3);
    std::vector<std::string> saved = ReportFileLines(row.filename);
    EXPECT_GE(FindMessage(saved, "Job Status : [Canceled]"), 0);
    EXPECT_EQ(LastRun(id).first, 3);
    // The two closing lines were said once, by the cancel.
    EXPECT_EQ(w.mmlog->toPlainText().count("The agent will exit in 30 seconds."), 1);
}

TEST_F(AgentWindowTest, ClosingTheWindowCancelsTheJobAndWaitsForItsReport)
{
    EngineOverride engine(0, WaitingEngine);
    engineStarted = false;
    childKilled = false;
    int id = InsertJob("long", 0);
    TAgentWindow w(Format("jobid=%d", id), true, &dialogs_);
    bool closed = false;
    QObject::connect(&w, &TAgentWindow::closed, [&] {
        closed = true;
        // By then the run is recorded.
        EXPECT_EQ(ReportRows().size(), 1u);
    });
    ASSERT_TRUE(WaitUntil([&] { return engineStarted.load(); }));
    w.close();
    EXPECT_FALSE(closed);
    ASSERT_TRUE(WaitUntil([&] { return closed; }));
    EXPECT_TRUE(dialogs_.questions.empty());  // closing does not ask
    EXPECT_TRUE(childKilled);
    EXPECT_EQ(ReportRows().back().jobstate, 3);
}

TEST_F(AgentWindowTest, LinesAreColouredByLevelAndTheViewClearsPastTenThousand)
{
    TAgentWindow w("jobid=1", false, &dialogs_);
    ASSERT_TRUE(WaitUntil([&] { return w.JobThread() == nullptr; }));
    w.mmlog->clear();

    TDateTime t = EncodeDateTime(2024, 5, 1, 10, 0, 0);
    w.JobLogLine(FormatReportLine(0, t, "normal"));
    w.JobLogLine(FormatReportLine(1, t, "notice"));
    w.JobLogLine(FormatReportLine(2, t, "error"));
    w.JobLogLine("x keeps the colour");
    QCoreApplication::processEvents();
    w.LogNotice("the window's %s", "own");
    // The colour shows the level; the digit and its blank are not shown.
    const std::pair<QString, QColor> expected[] = {{"[2024-05-01 10:00:00] : normal", QColor(0x00, 0x80, 0x00)},
                                                  {"[2024-05-01 10:00:00] : notice", QColor(0x00, 0x00, 0xFF)},
                                                  {"[2024-05-01 10:00:00] : error", QColor(0xFF, 0x00, 0x00)},
                                                  {"keeps the colour", QColor(0xFF, 0x00, 0x00)}};
    QTextBlock block = w.mmlog->document()->firstBlock();
    for (const auto& [text, colour] : expected) {
        ASSERT_TRUE(block.isValid());
        EXPECT_EQ(block.text(), text);
        EXPECT_EQ(block.begin().fragment().charFormat().foreground().color(), colour) << text.toStdString();
        block = block.next();
    }
    ASSERT_TRUE(block.isValid());
    EXPECT_TRUE(block.text().startsWith("[")) << block.text().toStdString();
    EXPECT_TRUE(block.text().endsWith("] : the window's own"));
    EXPECT_EQ(block.begin().fragment().charFormat().foreground().color(), QColor(0x00, 0x00, 0xFF));

    // Fill the view to 10,001 lines: the next line clears it first.
    int missing = 10001 - w.LogLineCount();
    ASSERT_GT(missing, 0);
    for (int i = 0; i < missing; ++i)
        w.JobLogLine(FormatReportLine(0, t, Format("line %d", i)));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.mmlog->document()->blockCount(), 10001);
    w.JobLogLine(FormatReportLine(0, t, "after"));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.mmlog->document()->blockCount(), 1);
    EXPECT_EQ(w.mmlog->toPlainText(), "[2024-05-01 10:00:00] : after");
}

TEST_F(AgentWindowTest, SkinFromTheIniFile)
{
    struct Case {
        std::string ini;
        std::string marker;  // text of the style sheet expected; "" for none
    };
    const Case cases[] = {
        {"", "Office2007 Blue"},
        {"[Skin]\nskin=Office2007 Black\n", "Office2007 Black"},
        {"[Skin]\nskin=Office2007 Black (dark)\n", "Office2007 Black"},
        {"[Skin]\nskin=Office2007 Black\ndisable=1\n", ""},
        {"[Skin]\nskin=No Such Skin\n", ""},
        {"[Skin]\nskin=../Skins/Office2007 Black\n", ""},
    };
    TAgentWindow w("jobid=1", false, &dialogs_);
    ASSERT_TRUE(WaitUntil([&] { return w.JobThread() == nullptr; }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        WriteFileText(DataDir() + "Vandrel.ini", c.ini);
        w.LoadSkin();
        if (c.marker.empty())
            EXPECT_TRUE(w.styleSheet().isEmpty());
        else
            EXPECT_TRUE(w.styleSheet().contains(QString::fromStdString(c.marker)));
    }
}

TEST_F(AgentWindowTest, DataModuleMessagesShowWithoutWaitingOnlyInAShownWindow)
{
    for (bool shown : {false, true}) {
        ScriptedDialogs dialogs;
        TAgentWindow w("jobid=1", shown, &dialogs);
        ASSERT_TRUE(WaitUntil([&] { return w.JobThread() == nullptr; }));
        std::thread other([&] { w.ShowMessage("Failed to connect to the catalogue: x"); });
        other.join();
        QCoreApplication::processEvents();
        EXPECT_EQ(dialogs.infos.size(), shown ? 1u : 0u);
    }
}

// A screen reader names every control of the window and the figures it reads out.
TEST_F(AgentWindowTest, EveryControlAndFigureHasAnAccessibleName)
{
    int id = InsertJob("quick", 9);
    TAgentWindow w(Format("jobid=%d", id), false, &dialogs_);
    ASSERT_TRUE(WaitUntil([&] { return w.JobThread() == nullptr; }));
    w.show();
    QList<QWidget*> named{w.lbtransferred, w.lbavspeed};
    for (QWidget* c : w.findChildren<QWidget*>())
        if (c->isVisible() && (c->focusPolicy() & Qt::TabFocus) && !c->focusProxy())
            named << c;
    ASSERT_TRUE(named.contains(w.mmlog));
    for (QWidget* c : named) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c);
        ASSERT_NE(iface, nullptr);
        EXPECT_FALSE(iface->text(QAccessible::Name).trimmed().isEmpty()) << c->metaObject()->className() << " "
                                                                          << c->objectName().toStdString();
    }
    w.closetimer.stop();
}

// What a screen reader reads of a figure: its value, as the name of the figure, labelled
// by its caption (the relations the accessibility bus carries).
TEST_F(AgentWindowTest, AScreenReaderReadsEachFigureWithItsCaption)
{
    TAgentWindow w("jobid=1", false, &dialogs_);
    ASSERT_TRUE(WaitUntil([&] { return w.JobThread() == nullptr; }));
    w.closetimer.stop();
    w.show();
    QCoreApplication::processEvents();

    JobBytesTransferred = 3145728;
    w.OnTransferBegin();
    for (int i = 0; i < 3; ++i)
        w.infortimerTimer();
    w.OnTransferEnd();
    JobBytesTransferred = 0;

    const struct {
        QLabel* figure;
        const char* caption;
        const char* value;
    } figures[] = {{w.lbtransferred, "Bytes transferred", "3,145,728"}, {w.lbavspeed, "Average Speed", "3072 KB/s"}};
    for (const auto& f : figures) {
        SCOPED_TRACE(f.caption);
        QAccessibleInterface* figure = QAccessible::queryAccessibleInterface(f.figure);
        ASSERT_NE(figure, nullptr);
        EXPECT_EQ(figure->text(QAccessible::Name), QString::fromLatin1(f.value));
        const auto labels = figure->relations(QAccessible::Label);
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels[0].first->text(QAccessible::Name).section(':', 0, 0).trimmed(), QString::fromLatin1(f.caption));
        // The caption names what it labels, too.
        const auto labelled = labels[0].first->relations(QAccessible::Labelled);
        ASSERT_EQ(labelled.size(), 1);
        EXPECT_EQ(labelled[0].first, figure);
    }
}

// A line wider than the view (the backup command) leaves the view at the left edge, where
// each line's time is, both while the window is hidden (it shows itself after the first
// lines) and once it shows; a view the user scrolled sideways, and text the user selected,
// stay as the user left them.
TEST_F(AgentWindowTest, ALongLineKeepsTheViewAtTheLeftEdgeUnlessTheUserScrolled)
{
    TAgentWindow w("jobid=1", false, &dialogs_);
    ASSERT_TRUE(WaitUntil([&] { return w.JobThread() == nullptr; }));
    w.closetimer.stop();
    QScrollBar* across = w.mmlog->horizontalScrollBar();
    QScrollBar* down = w.mmlog->verticalScrollBar();
    TDateTime t = EncodeDateTime(2024, 5, 1, 10, 0, 0);
    const std::string command = "Backup cmd : mysqldump --defaults-extra-file=/dev/fd/3 " + std::string(400, 'x');
    // Forty lines, the last the long one (a dump runs after it).
    auto addLines = [&] {
        const int before = w.LogLineCount();
        for (int i = 0; i < 40; ++i)
            w.JobLogLine(FormatReportLine(0, t, i == 39 ? command : Format("line %d", i)));
        ASSERT_TRUE(WaitUntil([&] { return w.LogLineCount() == before + 40; }));
        // The view lays out and scrolls late, as it repaints.
        const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        WaitUntil([&] { return std::chrono::steady_clock::now() > settled; });
    };

    w.mmlog->clear();
    addLines();
    w.show();
    w.activateWindow();
    WaitUntil([&] { return w.isActiveWindow(); });
    ASSERT_GT(across->maximum(), 0) << "the command line is wider than the view";
    EXPECT_EQ(across->value(), 0);
    EXPECT_EQ(down->value(), down->maximum());
    addLines();
    EXPECT_EQ(across->value(), 0);
    EXPECT_EQ(down->value(), down->maximum());  // still following the newest line

    // The user scrolled sideways: new lines leave the view there.
    across->setValue(across->maximum() / 2);
    const int scrolled = across->value();
    ASSERT_GT(scrolled, 0);
    addLines();
    EXPECT_EQ(across->value(), scrolled);
    EXPECT_EQ(down->value(), down->maximum());

    // Text the user selected stays selected.
    QTextCursor selection(w.mmlog->document()->findBlockByNumber(3));
    selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    w.mmlog->setTextCursor(selection);
    const QString selected = w.mmlog->textCursor().selectedText();
    ASSERT_FALSE(selected.isEmpty());
    addLines();
    EXPECT_EQ(w.mmlog->textCursor().selectedText(), selected);
}
