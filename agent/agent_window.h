#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <QColor>
#include <QMainWindow>
#include <QTimer>

#include "agent_messages.h"
#include "job_thread.h"

class QCloseEvent;
class QLabel;
class QPushButton;
class QTextEdit;

// The window's boxes. Tests install their own, so that no test waits on a modal box.
class IAgentDialogs {
public:
    virtual ~IAgentDialogs() = default;
    // A question with Yes and No; true for Yes.
    virtual bool AskYesNo(QWidget* parent, const QString& text) = 0;
    // A message that does not wait for the user.
    virtual void ShowInfo(QWidget* parent, const QString& text) = 0;
};

// The agent window: starts the job thread, shows the report lines as they come and the
// transfer's byte count and average speed, lets the user cancel the job, and closes a
// fixed time after the job has ended (2 s, or 30 s when it was asked to show itself).
// The job thread never waits on it: its news arrive as queued calls.
class TAgentWindow : public QMainWindow, public IJobThreadEvents, public IAgentMessages {
    Q_OBJECT
public:
    // param: the job parameter; shown: a second parameter was given. Starts the job.
    // dialogs: nullptr for real message boxes.
    TAgentWindow(const std::string& param, bool shown, IAgentDialogs* dialogs = nullptr, QWidget* parent = nullptr);
    ~TAgentWindow() override;

    // The window's own lines (level 1 and 2): shown and written to the agent log, but no
    // part of the report.
    void LogNotice(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void LogError(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // IJobThreadEvents, called on the job thread.
    void JobLogLine(const std::string& line) override;
    void JobInfo(int jobId, const std::string& jobName) override;
    void JobTransferBegin() override;
    void JobTransferEnd() override;
    void JobEnded() override;

    // IAgentMessages: the data module's boxes, from any thread; never waits.
    void ShowMessage(const std::string& text) override;

    // The handlers, public so that tests can drive them.
    void StartJob();
    void StopJob();
    void LoadSkin();
    void closetimerTimer();
    void infortimerTimer();
    void btncancelClick();
    void OnAgentShow();
    void OnJobEnd();
    void OnJobInfo(int jobId, const QString& jobName);
    void OnTransferBegin();
    void OnTransferEnd();
    // A stop signal: the job is canceled and the window closes once the run is recorded.
    void OnStopSignal();

    // The widgets and timers, for tests.
    QTextEdit* mmlog = nullptr;
    QLabel* lbtransferred = nullptr;
    QLabel* lbavspeed = nullptr;
    QPushButton* btncancel = nullptr;
    QLabel* sbJob = nullptr;   // status panel 0
    QLabel* sbTime = nullptr;  // status panel 1
    QTimer closetimer;
    QTimer infortimer;

    TJobThread* JobThread() const { return thread_.get(); }
    int LogLineCount() const;  // lines in the log view

signals:
    // The window has closed: the program may end.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void FormCreate();
    void ShowLogLine(const QString& line, bool reportLine);
    void ShowTransfer(int64_t seconds);
    void LogWindowLine(int level, const std::string& message);
    void AnnounceExit();
    void ShowJobStatus();

    std::string param_;
    bool shown_;
    IAgentDialogs* dialogs_;
    std::unique_ptr<IAgentDialogs> ownDialogs_;
    std::unique_ptr<TJobThread> thread_;
    bool running_ = false;
    bool closeWhenEnded_ = false;
    int64_t elapsedSeconds_ = 0;
    std::chrono::steady_clock::time_point transferStart_{};
    std::chrono::steady_clock::time_point transferEnd_{};
    QColor lineColor_;
    QString jobName_;
    int jobId_ = -1;  // none until the job thread names the job
};

// A display to show a window on: X11, Wayland, or a Qt platform named in QT_QPA_PLATFORM.
bool DisplayAvailable();

// Runs the application with the agent window until it closes. A stop signal read from
// signalFd (a signalfd, or -1) ends the job as closing the window does.
int RunAgentWindow(int& argc, char** argv, const std::string& param, int signalFd = -1);
