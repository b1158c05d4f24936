#pragma once
#include <memory>
#include <vector>

#include <QPointer>
#include <QStringList>
#include <QThread>

#include "backup_convert.h"

class TConvertMessageWindow;

// Converts the files one after the other on its own thread. It reaches its progress window
// only through queued signals carrying copies of the texts, and through the counters.
class TConvertBackupThread : public QThread, private IConvertEvents {
    Q_OBJECT
public:
    // Not started: start() runs it. The file list and the passwords are copied.
    TConvertBackupThread(const QString& outputFolder, TConvertMessageWindow* window, int mode,
                         const QStringList& passwords, const std::vector<TConvertFile>& files,
                         QObject* parent = nullptr);
    // Asks the run to end and waits for it.
    ~TConvertBackupThread() override;

    // Asks the run to end after the block it is copying; the file in work gets no target.
    void Terminate();
    const std::shared_ptr<TConvertCounters>& Counters() const { return counters_; }

signals:
    // The codes of TConvertMessageWindow::WMConvertProgress.
    void convertProgress(int code, qint64 value, const QString& text);
    void convertDone();

protected:
    void run() override { Execute(); }

private:
    void Execute();

    void FileCount(int count) override;
    void FileSize(int64_t kilobytes) override;
    void FileName(const std::string& fileName) override;
    void FileDone() override;
    void LogLine(const std::string& line) override;

    std::shared_ptr<TConvertCounters> counters_;
    std::unique_ptr<TBackupConverter> converter_;
};
