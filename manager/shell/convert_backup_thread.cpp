/*
 * Runs a TBackupConverter on a worker thread and relays its IConvertEvents callbacks as
 * convertProgress signals, queued to the progress window, plus convertDone when Run returns. The
 * byte counts are shared with the window through one counters object that both hold.
 */
#include "convert_backup_thread.h"

#include "convert_message_window.h"

TConvertBackupThread::TConvertBackupThread(const QString& outputFolder, TConvertMessageWindow* window, int mode,
                                           const QStringList& passwords, const std::vector<TConvertFile>& files,
                                           QObject* parent)
    : QThread(parent), counters_(std::make_shared<TConvertCounters>())
{
    // The passwords travel as one string, one per line.
    converter_ = std::make_unique<TBackupConverter>(files, passwords.join(QLatin1Char('\n')).toStdString(), mode,
                                                    outputFolder.toStdString(), static_cast<IConvertEvents&>(*this), counters_);
    if (window) {
        window->AttachCounters(counters_);
        connect(this, &TConvertBackupThread::convertProgress, window, &TConvertMessageWindow::WMConvertProgress,
                Qt::QueuedConnection);
        connect(this, &TConvertBackupThread::convertDone, window, &TConvertMessageWindow::WMConvertDone,
                Qt::QueuedConnection);
    }
}

TConvertBackupThread::~TConvertBackupThread()
{
    Terminate();
    // Stop and wait first, so the converter is never destroyed while Run is still going.
    wait();
}

void TConvertBackupThread::Terminate()
{
    requestInterruption();
    converter_->Stop();
}

void TConvertBackupThread::Execute()
{
    converter_->Run();
    // Sent after a stopped run as well, so the window leaves its running state either way.
    emit convertDone();
}

void TConvertBackupThread::FileCount(int count)
{
    // Codes 0 to 4 are read by WMConvertProgress as file count, size, name, file done and log
    // line.
    emit convertProgress(0, count, QString());
}

void TConvertBackupThread::FileSize(int64_t kilobytes)
{
    emit convertProgress(1, kilobytes, QString());
}

void TConvertBackupThread::FileName(const std::string& fileName)
{
    emit convertProgress(2, 0, QString::fromStdString(fileName));
}

void TConvertBackupThread::FileDone()
{
    emit convertProgress(3, 0, QString());
}

void TConvertBackupThread::LogLine(const std::string& line)
{
    emit convertProgress(4, 0, QString::fromStdString(line));
}
