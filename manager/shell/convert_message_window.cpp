/*
 * Non-modal progress window of one conversion run. Events arrive through WMConvertProgress: the
 * file count sets the total bar, a file size sets the current bar, each finished file steps the
 * total bar and log lines go to the message box. A 400 ms timer moves the current bar from the
 * shared counters by bytes written. WMConvertDone stops the timer and turns Cancel into Close; a
 * close while running asks once, and convertClosed is sent at most once per window.
 */
#include "convert_message_window.h"

#include <algorithm>
#include <climits>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "job_report.h"
#include "user_dialogs.h"

namespace {

int BarValue(int64_t kilobytes)
{
    // Negative values become 0 and values beyond int become INT_MAX.
    return static_cast<int>(std::clamp<int64_t>(kilobytes, 0, INT_MAX));
}

}  // namespace

TConvertMessageWindow::TConvertMessageWindow(QWidget* page) : QDialog(page)
{
    setWindowTitle(QStringLiteral("Converting Backups ..."));
    setSizeGripEnabled(false);
    auto* layout = new QVBoxLayout(this);
    lb = new QLabel(this);
    lb->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lb->setMinimumWidth(480);
    layout->addWidget(lb);
    pbtotal = new QProgressBar(this);
    pbtotal->setRange(0, 100000);
    pbtotal->setValue(0);
    pbtotal->setFormat(QStringLiteral("%v / %m"));
    pbtotal->setAccessibleName(QStringLiteral("Files"));
    layout->addWidget(pbtotal);
    pbcurrent = new QProgressBar(this);
    pbcurrent->setRange(0, 1000000);
    pbcurrent->setValue(0);
    pbcurrent->setAccessibleName(QStringLiteral("Current file"));
    layout->addWidget(pbcurrent);
    auto* row = new QHBoxLayout;
    row->addStretch();
    btncancel = new QPushButton(QStringLiteral("Cancel"), this);
    btncancel->setAutoDefault(false);
    row->addWidget(btncancel);
    layout->addLayout(row);
    auto* heading = new QLabel(QStringLiteral("Message"), this);
    heading->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(heading);
    mmmsg = new QTextEdit(this);
    mmmsg->setReadOnly(true);
    mmmsg->setLineWrapMode(QTextEdit::NoWrap);
    mmmsg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmmsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmmsg->setAccessibleName(QStringLiteral("Message"));
    heading->setBuddy(mmmsg);
    layout->addWidget(mmmsg, 1);
    setTabOrder(btncancel, mmmsg);

    refreshtimer = new QTimer(this);
    refreshtimer->setInterval(400);
    connect(refreshtimer, &QTimer::timeout, this, &TConvertMessageWindow::refreshtimerTimer);
    connect(btncancel, &QPushButton::clicked, this, &TConvertMessageWindow::btncancelClick);
    refreshtimer->start();
    btncancel->setFocus();
    resize(600, 440);
}

TConvertMessageWindow::~TConvertMessageWindow() = default;

void TConvertMessageWindow::refreshtimerTimer()
{
    if (!counters_)
        return;
    // Bytes become kilobytes, at least 1 so an empty file still has a range: a 10 MB file gives a
    // maximum of 10240.
    int max = std::max(1, BarValue(counters_->ConvertFileSize / 1024));
    pbcurrent->setMaximum(max);
    // Decompressed bytes may outrun the file's size.
    pbcurrent->setValue(std::min(max, BarValue(counters_->ConvertBytesWritten / 1024)));
}

void TConvertMessageWindow::WMConvertProgress(int code, qint64 value, const QString& text)
{
    switch (code) {
    case kFileCount:
        // A count of 0 still gives the range 0 to 1.
        pbtotal->setRange(0, std::max(1, BarValue(value)));
        pbtotal->setValue(0);
        break;
    case kFileSize:
        pbcurrent->setRange(0, std::max(1, BarValue(value)));
        pbcurrent->setValue(0);
        break;
    case kFileName:
        lb->setText(text);
        break;
    case kFileDone:
        // Capped, so more done events than files leave the bar full.
        pbtotal->setValue(std::min(pbtotal->maximum(), pbtotal->value() + 1));
        break;
    case kLogLine: {
        QScrollBar* bar = mmmsg->verticalScrollBar();
        // Scrolls to the new line only if the view was already at the bottom.
        bool atEnd = bar->value() == bar->maximum();
        AppendReportLine(mmmsg, text);
        if (atEnd)
            bar->setValue(bar->maximum());
        break;
    }
    default: break;
    }
}

void TConvertMessageWindow::WMConvertDone()
{
    // The file bar keeps its count: a stopped run shows how far it came.
    pbcurrent->setValue(pbcurrent->maximum());
    refreshtimer->stop();
    running_ = false;
    btncancel->setText(QStringLiteral("Close"));
}

void TConvertMessageWindow::btncancelClick()
{
    // After the run ends, Close asks nothing.
    if (running_ && !Dialogs().AskYesNo(this, QStringLiteral("Do you really want to cancel the conversion?")))
        return;
    // Tells closeEvent the user already agreed, so it does not ask a second time.
    confirmed_ = true;
    close();
}

void TConvertMessageWindow::reject()
{
    // Escape is the Cancel button.
    btncancelClick();
}

void TConvertMessageWindow::closeEvent(QCloseEvent* event)
{
    if (running_ && !confirmed_ &&
        !Dialogs().AskYesNo(this,
                            QStringLiteral("Backups are being converted. Do you really want to cancel?"))) {
        event->ignore();
        return;
    }
    // Reset so that a later close asks again.
    confirmed_ = false;
    event->accept();
    // A window can get several close events; the control hears of it only once and frees it only
    // once.
    if (!closedSent_) {
        closedSent_ = true;
        emit convertClosed(this);
    }
}

TConvertMessageWindow* ShowConvertMessageWindow(QWidget* page)
{
    // Parented to the page, freed later through FreeConvertMessageWindow.
    auto* window = new TConvertMessageWindow(page);
    window->setModal(false);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void FreeConvertMessageWindow(TConvertMessageWindow* window)
{
    // Null is ignored; deletion waits for the event loop.
    if (window)
        window->deleteLater();
}
