/*
 * The agent window. The job thread calls the IJobThreadEvents methods on its own thread, and each
 * of them only queues a call to a slot that runs on the GUI thread. There the log view, the
 * transfer figures and the status bar are updated. The window starts the job while it is built and
 * installs itself as the data module's message sink. It closes through the close timer after the
 * job ends, or once a canceled job reports its end, because closeEvent never lets it go while the
 * thread exists. RunAgentWindow wires the window into a QApplication and turns stop signals into a
 * close.
 */
#include "agent_window.h"

#include <cstdarg>
#include <cstdlib>

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "agent_log.h"
#include "agent_run.h"
#include "codes.h"
#include "date_time.h"
#include "agent_data.h"
#include "helpers.h"
#include "ini_file.h"
#include "skin_files.h"

namespace {

// This is the close delay of a hidden window; StartJob switches to the longer shown value when the
// window is shown.
constexpr int kHiddenCloseMs = 2000;
constexpr int kShownCloseMs = 30000;
// The transfer figures refresh every 3 s. infortimerTimer adds these 3 seconds to the elapsed
// count instead of reading a clock.
constexpr int kInfoIntervalMs = 3000;
// Above this many lines the view is cleared before the next job line; the window's own lines never
// trigger it.
constexpr int kMaxLogLines = 10000;
// The caption names the program; the job's name follows once it is known.
constexpr const char* kCaption = "Quessel";

class TMessageBoxDialogs : public IAgentDialogs {
public:
    bool AskYesNo(QWidget* parent, const QString& text) override
    {
        return QMessageBox::question(parent, QApplication::applicationName(), text,
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    }
    void ShowInfo(QWidget* parent, const QString& text) override
    {
        // The info box opens window-modal and deletes itself when closed, so ShowInfo returns at
        // once instead of waiting on a click.
        auto* box = new QMessageBox(QMessageBox::Information, QApplication::applicationName(), text,
                                    QMessageBox::Ok, parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
};

QColor LevelColor(int level, const QColor& current)
{
    // Any other level keeps the previous line's colour, which is why lineColor_ is passed in and
    // kept across lines.
    switch (level) {
    case llInfo:
        return QColor(0x00, 0x80, 0x00);
    case llNotice:
        return QColor(0x00, 0x00, 0xFF);
    case llError:
        return QColor(0xFF, 0x00, 0x00);
    default:
        return current;
    }
}

}  // namespace

TAgentWindow::TAgentWindow(const std::string& param, bool shown, IAgentDialogs* dialogs, QWidget* parent)
    : QMainWindow(parent), param_(param), shown_(shown), dialogs_(dialogs), lineColor_(Qt::black)
{
    // With no dialogs passed in, the window makes message-box ones and owns them.
    if (!dialogs_) {
        ownDialogs_ = std::make_unique<TMessageBoxDialogs>();
        dialogs_ = ownDialogs_.get();
    }
    BuildControls();
    closetimer.setInterval(kHiddenCloseMs);
    closetimer.setSingleShot(true);
    connect(&closetimer, &QTimer::timeout, this, &TAgentWindow::closetimerTimer);
    infortimer.setInterval(kInfoIntervalMs);
    connect(&infortimer, &QTimer::timeout, this, &TAgentWindow::infortimerTimer);
    connect(btncancel, &QPushButton::clicked, this, &TAgentWindow::btncancelClick);
    // FormCreate runs last because it starts the job thread, whose events need the controls and
    // timers already built and connected.
    FormCreate();
}

TAgentWindow::~TAgentWindow()
{
    // The thread calls back into this window, so it is stopped and joined before the members go.
    // The message sink is set back to the log for the same reason.
    if (thread_) {
        thread_->Terminate();
        thread_->WaitFor();
        thread_.reset();
    }
    if (fdm)
        fdm->SetMessages(nullptr);
}

void TAgentWindow::BuildControls()
{
    setWindowTitle(kCaption);
    resize(673, 363);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* panel1 = new QWidget(central);
    panel1->setObjectName("Panel1");
    panel1->setFixedHeight(41);
    auto* top = new QHBoxLayout(panel1);
    top->setContentsMargins(8, 0, 8, 0);
    // Each figure is named by what it shows, so that a screen reader reads the number (and
    // hears when it changes); its caption labels it (the caption's buddy).
    auto figure = [panel1, top](const char* caption, const char* name, const char* start) {
        auto* label = new QLabel(caption, panel1);
        auto* value = new QLabel(start, panel1);
        value->setObjectName(name);
        value->setMinimumWidth(120);
        label->setBuddy(value);
        top->addWidget(label);
        top->addWidget(value);
        return value;
    };
    lbtransferred = figure("Bytes transferred : ", "lbtransferred", "0");
    lbavspeed = figure("Average Speed : ", "lbavspeed", "0 KB/s");
    top->addStretch(1);
    btncancel = new QPushButton("Cancel Job", panel1);
    btncancel->setObjectName("btncancel");
    btncancel->setEnabled(false);
    top->addWidget(btncancel);
    layout->addWidget(panel1);

    mmlog = new QTextEdit(central);
    mmlog->setObjectName("mmlog");
    mmlog->setAccessibleName("Job log");
    mmlog->setReadOnly(true);
    mmlog->setLineWrapMode(QTextEdit::NoWrap);
    mmlog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmlog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmlog->setStyleSheet("QTextEdit#mmlog { background-color: #F2F2F2; }");
    layout->addWidget(mmlog, 1);
    setCentralWidget(central);

    // The job panel takes the width the time leaves; a name too long for it is shortened
    // in the middle, so that the job id stays in view (the whole text is its tool tip).
    sbJob = new QLabel(this);
    sbJob->setObjectName("sbJob");
    sbJob->setTextFormat(Qt::PlainText);
    sbJob->setMinimumWidth(250);
    sbJob->installEventFilter(this);
    sbTime = new QLabel(this);
    sbTime->setObjectName("sbTime");
    sbTime->setTextFormat(Qt::PlainText);
    sbTime->setMinimumWidth(50);
    statusBar()->addWidget(sbJob, 1);
    statusBar()->addPermanentWidget(sbTime);
}

bool TAgentWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Re-fitting on every resize of the job panel keeps the shortened name matched to the panel's
    // current width.
    if (watched == sbJob && event->type() == QEvent::Resize)
        ShowJobStatus();
    return QMainWindow::eventFilter(watched, event);
}

void TAgentWindow::ShowJobStatus()
{
    // Nothing is shown until OnJobInfo has set the id.
    if (jobId_ < 0)
        return;
    auto text = [this](const QString& name) {
        return QString::fromStdString(Format("Job Name : %s, Job ID : %d", name.toStdString().c_str(), jobId_));
    };
    const QString full = text(jobName_);
    const QFontMetrics metrics(sbJob->font());
    const int room = sbJob->contentsRect().width();
    QString shown = full;
    if (metrics.horizontalAdvance(full) > room) {
        // The name's room is the panel width less the width of the text with an empty name. For
        // example, 250 px of room and 170 px of fixed text leave 80 px. A negative remainder
        // becomes 0, which elides the whole name.
        const int nameRoom = room - metrics.horizontalAdvance(text(QString()));
        shown = text(metrics.elidedText(jobName_, Qt::ElideMiddle, qMax(nameRoom, 0)));
    }
    sbJob->setText(shown);
    // The tool tip is set only when the text was cut, while the accessible name always carries the
    // full text.
    sbJob->setToolTip(shown == full ? QString() : full);
    sbJob->setAccessibleName(full);
}

void TAgentWindow::FormCreate()
{
    QCoreApplication::setApplicationName("Vandrel Agent");
    // Centers the window on the available area of the primary screen, when one exists.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    LoadSkin();
    if (fdm)
        fdm->SetMessages(this);
    StartJob();
    if (shown_)
        QMetaObject::invokeMethod(this, &TAgentWindow::OnAgentShow, Qt::QueuedConnection);
}

void TAgentWindow::LoadSkin()
{
    TIniFile ini(DataIniFile());
    QString sheet;
    // With skins disabled, or no readable skin file, the sheet stays empty, and setting it clears
    // any earlier style sheet.
    if (!ini.ReadBool("Skin", "disable", false)) {
        std::string file = FindSkinFile(SkinFolder(), ini.ReadString("Skin", "skin", "Office2007 Blue"));
        QFile f(QString::fromStdString(file));
        if (!file.empty() && f.open(QIODevice::ReadOnly))
            sheet = QString::fromUtf8(f.readAll());
    }
    setStyleSheet(sheet);
}

void TAgentWindow::StartJob()
{
    // The interval is switched before the job starts, so the exit time announced later already
    // matches the shown window.
    if (shown_)
        closetimer.setInterval(kShownCloseMs);
    running_ = true;
    // The window is passed as the thread's event sink, so every event of the run arrives through
    // the Job... methods below.
    thread_ = std::make_unique<TJobThread>(param_, this);
    thread_->Start();
    btncancel->setEnabled(true);
    AGENT_LOG("main", 144, "Job thread started.");
}

void TAgentWindow::StopJob()
{
    if (!thread_)
        return;
    // Clearing running_ before Terminate marks the run as canceled. OnJobEnd then neither starts
    // the timer nor announces the exit a second time.
    running_ = false;
    thread_->Terminate();
    // The thread still records the run; it is freed when it reports its end, so the
    // window never waits on a mail server or the catalogue.
}

void TAgentWindow::AnnounceExit()
{
    // The same words for a backup, a restore and a synchronisation, and the close timer's
    // own time.
    LogNotice("The agent will exit in %d seconds.", closetimer.interval() / 1000);
    LogNotice("The above is also kept in the job reports of the Vandrel manager.");
}

void TAgentWindow::OnJobEnd()
{
    if (!thread_)
        return;
    // The end event arrives queued from the thread, so the join and the reset happen on the GUI
    // thread. Later calls return at the check above.
    thread_->WaitFor();
    thread_.reset();
    AGENT_LOG("main", 157, "Job thread ended.");
    // A close that was put off because the thread was running completes now that it has ended.
    if (closeWhenEnded_) {
        close();
        return;
    }
    if (!running_)
        return;  // canceled: the window has said its part
    running_ = false;
    closetimer.start();
    btncancel->setEnabled(false);
    AnnounceExit();
}

void TAgentWindow::btncancelClick()
{
    // The click is ignored once the job is canceled or has ended. The question is asked before
    // anything stops.
    if (!thread_ || !running_)
        return;
    if (!dialogs_->AskYesNo(this, "Do you really want to stop the job?"))
        return;
    StopJob();
    btncancel->setText("Canceled");
    closetimer.start();
    btncancel->setEnabled(false);
    AnnounceExit();
}

void TAgentWindow::closetimerTimer()
{
    close();
}

void TAgentWindow::closeEvent(QCloseEvent* event)
{
    // While a thread exists the close is refused and only marked, and OnJobEnd closes again once
    // the thread has ended. A second close in the meantime calls Terminate again.
    if (thread_) {
        // Closing stops the job as Cancel does; the window goes once the run is recorded.
        StopJob();
        closeWhenEnded_ = true;
        event->ignore();
        return;
    }
    event->accept();
    // closed is emitted only for an accepted close; RunAgentWindow quits the application on it.
    emit closed();
}

void TAgentWindow::OnStopSignal()
{
    AGENT_LOG("Quessel", 90, "Stop signal received: the job is canceled.");
    // Going through close means a running job is canceled and the window waits for its end, the
    // same as after Cancel.
    close();
}

void TAgentWindow::OnAgentShow()
{
    QCoreApplication::processEvents();
    if (isMinimized()) {
        showNormal();
    } else if (!isVisible()) {
        show();
        raise();
        activateWindow();
    }
}

void TAgentWindow::OnJobInfo(int jobId, const QString& jobName)
{
    // The caption becomes the program name, a dash and the job name.
    setWindowTitle(QString::fromLatin1(kCaption) + " - " + jobName);
    jobName_ = jobName;
    jobId_ = jobId;
    ShowJobStatus();
}

void TAgentWindow::OnTransferBegin()
{
    // The elapsed seconds go on from an earlier transfer of the same run.
    infortimer.start();
    transferStart_ = std::chrono::steady_clock::now();
}

void TAgentWindow::ShowTransfer(int64_t seconds)
{
    // The byte count is read with an atomic load from the shared counter, so it can be read while
    // the job runs.
    int64_t bytes = JobBytesTransferred.load();
    lbtransferred->setText(QString::fromStdString(FormatThousands(bytes)));
    if (seconds > 0)
        lbavspeed->setText(QString::number(bytes / (1024 * seconds)) + " KB/s");
    // For example, 3725 seconds show as [1:02:05].
    sbTime->setText(QString::fromStdString(Format("Time elapsed [%d:%02d:%02d]", static_cast<int>(seconds / 3600),
                                                  static_cast<int>(seconds % 3600 / 60),
                                                  static_cast<int>(seconds % 60))));
}

void TAgentWindow::infortimerTimer()
{
    // elapsedSeconds_ is never reset here, so a later transfer of the same run counts on from the
    // earlier one.
    elapsedSeconds_ += kInfoIntervalMs / 1000;
    ShowTransfer(elapsedSeconds_);
}

void TAgentWindow::OnTransferEnd()
{
    infortimer.stop();
    transferEnd_ = std::chrono::steady_clock::now();
    int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(transferEnd_ - transferStart_).count();
    // The final figures use the measured span, raised to at least 1 s so the speed is computed.
    ShowTransfer(seconds < 1 ? 1 : seconds);
}

void TAgentWindow::ShowLogLine(const QString& line, bool reportLine)
{
    if (line.isEmpty())
        return;
    const std::string text = line.toStdString();
    lineColor_ = LevelColor(ReportLineLevel(text), lineColor_);
    // Only job lines (reportLine true) clear the view, once it holds more than 10000 lines.
    if (reportLine && LogLineCount() > kMaxLogLines)
        mmlog->clear();
    // The view's own cursor would follow each line to its end, and the view keeps that
    // cursor in sight (when it first shows, for one): after a long line (the backup command)
    // it would show the line's end and hide every line's time. A cursor that follows the
    // lines waits at the start of the last one instead; one the user placed or that selects
    // text stays; the view stays where it was across (the left edge unless the user scrolled).
    const int across = mmlog->horizontalScrollBar()->value();
    const QTextCursor own = mmlog->textCursor();
    const bool following = !own.hasSelection() && own.block() == mmlog->document()->lastBlock();
    QTextCursor cursor(mmlog->document());
    cursor.movePosition(QTextCursor::End);
    // Each line after the first starts a new block, so blocks and lines match one for one.
    // LogLineCount relies on that.
    if (!mmlog->document()->isEmpty())
        cursor.insertBlock();
    QTextCharFormat format;
    format.setForeground(lineColor_);
    // The colour shows the level: the digit is dropped, as the manager's panes do.
    cursor.insertText(QString::fromStdString(ReportLineText(text)), format);
    if (following) {
        cursor.movePosition(QTextCursor::StartOfBlock);
        mmlog->setTextCursor(cursor);
    }
    // The view scrolls to the bottom for every line, while the horizontal position is restored.
    mmlog->verticalScrollBar()->setValue(mmlog->verticalScrollBar()->maximum());
    mmlog->horizontalScrollBar()->setValue(across);
}

int TAgentWindow::LogLineCount() const
{
    QTextDocument* doc = mmlog->document();
    // An empty document still has one block, so it is counted as 0.
    return doc->isEmpty() ? 0 : doc->blockCount();
}

void TAgentWindow::LogWindowLine(int level, const std::string& message)
{
    if (message.empty())
        return;
    // The window's own lines take the report-line form, so they are coloured and stripped like job
    // lines. The agent log gets the text without the level.
    std::string line = FormatReportLine(level, Now(), message);
    ShowLogLine(QString::fromStdString(line), false);
    AGENT_LOG("main", 71, "%s", ReportLineText(line).c_str());
}

void TAgentWindow::LogNotice(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string message = FormatV(fmt, ap);
    va_end(ap);
    LogWindowLine(1, message);
}

void TAgentWindow::LogError(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string message = FormatV(fmt, ap);
    va_end(ap);
    LogWindowLine(2, message);
}

void TAgentWindow::JobLogLine(const std::string& line)
{
    // This is called on the job thread. The text is copied into the queued call, so the view is
    // only touched on the GUI thread.
    QMetaObject::invokeMethod(
        this, [this, text = QString::fromStdString(line)] { ShowLogLine(text, true); }, Qt::QueuedConnection);
}

void TAgentWindow::JobInfo(int jobId, const std::string& jobName)
{
    QMetaObject::invokeMethod(
        this, [this, jobId, name = QString::fromStdString(jobName)] { OnJobInfo(jobId, name); },
        Qt::QueuedConnection);
}

void TAgentWindow::JobTransferBegin()
{
    QMetaObject::invokeMethod(this, &TAgentWindow::OnTransferBegin, Qt::QueuedConnection);
}

void TAgentWindow::JobTransferEnd()
{
    QMetaObject::invokeMethod(this, &TAgentWindow::OnTransferEnd, Qt::QueuedConnection);
}

void TAgentWindow::JobEnded()
{
    QMetaObject::invokeMethod(this, &TAgentWindow::OnJobEnd, Qt::QueuedConnection);
}

void TAgentWindow::ShowMessage(const std::string& text)
{
    // The text is logged at once on the calling thread. The box is queued and appears only when
    // the window is shown, so a hidden agent never waits on one.
    AGENT_LOG("main", 71, "%s", text.c_str());
    QMetaObject::invokeMethod(
        this, [this, message = QString::fromStdString(text)] {
            if (shown_)
                dialogs_->ShowInfo(this, message);
        },
        Qt::QueuedConnection);
}

bool DisplayAvailable()
{
    // Any one of these variables set to a non-empty value counts as a display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

int RunAgentWindow(int& argc, char** argv, const std::string& param, int signalFd)
{
    QApplication app(argc, argv);
    // The message sink and the job thread are set up inside the window's constructor, before the
    // event loop runs.
    TAgentWindow window(param, true);
    QObject::connect(&window, &TAgentWindow::closed, &app, &QCoreApplication::quit);
    std::unique_ptr<QSocketNotifier> stop;
    if (signalFd >= 0) {
        stop = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
        // The notifier fires on the GUI thread. Draining the signalfd keeps it from firing again
        // for the same signals, and only a signal actually read closes the window.
        QObject::connect(stop.get(), &QSocketNotifier::activated, &window, [&window, signalFd] {
            if (DrainStopSignals(signalFd))
                window.OnStopSignal();
        });
    }
    return app.exec();
}
