#pragma once
#include <memory>

#include <QDialog>

#include "backup_convert.h"

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QTimer;

// The progress window of one conversion: a file bar, a byte bar, the current file and the
// coloured log. The conversion thread reaches it through queued signals only; its timer
// reads the thread's counters.
class TConvertMessageWindow : public QDialog {
    Q_OBJECT
public:
    // Codes of WMConvertProgress.
    enum : int { kFileCount = 0, kFileSize = 1, kFileName = 2, kFileDone = 3, kLogLine = 4 };

    explicit TConvertMessageWindow(QWidget* page = nullptr);
    ~TConvertMessageWindow() override;

    // The counters of the run the window shows.
    void AttachCounters(std::shared_ptr<TConvertCounters> counters) { counters_ = std::move(counters); }
    // True until the run reports that it is done.
    bool Running() const { return running_; }

    QLabel* lb = nullptr;
    QProgressBar* pbtotal = nullptr;
    QProgressBar* pbcurrent = nullptr;
    QPushButton* btncancel = nullptr;
    QTextEdit* mmmsg = nullptr;
    QTimer* refreshtimer = nullptr;

    void btncancelClick();
    void refreshtimerTimer();

public slots:
    void WMConvertProgress(int code, qint64 value, const QString& text);
    void WMConvertDone();

signals:
    // Emitted once when the window closes; the holder of the run stops it when this is
    // its window (an older window's close stops nothing).
    void convertClosed(TConvertMessageWindow* window);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    std::shared_ptr<TConvertCounters> counters_;
    bool running_ = true;
    bool confirmed_ = false;
    bool closedSent_ = false;
};

// Creates the window over the page, shows it and brings it to the front.
TConvertMessageWindow* ShowConvertMessageWindow(QWidget* page);
// Frees the window; nothing for none.
void FreeConvertMessageWindow(TConvertMessageWindow* window);
