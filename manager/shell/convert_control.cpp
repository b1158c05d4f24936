/*
 * Holds one conversion thread and its progress window for a page. Start shows a new window, stops
 * any running thread, then starts the new one. A window's close arrives queued in
 * ConvertWindowClosed, which stops the thread only for the current window and frees the window in
 * every case.
 */
#include "convert_control.h"

#include <QWidget>

#include "convert_message_window.h"
#include "convert_backup_thread.h"

TConvertControl::TConvertControl(QWidget* page) : QObject(page), page_(page) {}

TConvertControl::~TConvertControl()
{
    StopConvertThread();
}

void TConvertControl::Start(const std::vector<TConvertFile>& files, const QStringList& passwords,
                            const QString& outputFolder, int mode)
{
    TConvertMessageWindow* window = ShowConvertMessageWindow(page_);
    // Queued, so the window is not freed while its own closeEvent is still running.
    connect(window, &TConvertMessageWindow::convertClosed, this, &TConvertControl::ConvertWindowClosed,
            Qt::QueuedConnection);
    // The old run is stopped only after the new window exists.
    StopConvertThread();
    window_ = window;
    thread_ = new TConvertBackupThread(outputFolder, window, mode, passwords, files);
    thread_->start();
}

void TConvertControl::StopConvertThread()
{
    if (!thread_)
        return;
    thread_->Terminate();
    thread_->wait();
    // Deleted only after wait, once run has returned.
    delete thread_;
    thread_ = nullptr;
}

void TConvertControl::CancelConversion()
{
    StopConvertThread();
    if (window_) {
        // Marks the window as no longer running, so close does not ask for confirmation.
        window_->WMConvertDone();
        window_->close();
    }
}

void TConvertControl::ConvertWindowClosed(TConvertMessageWindow* window)
{
    if (window && window == window_) {
        StopConvertThread();
        window_ = nullptr;
    }
    FreeConvertMessageWindow(window);
}
