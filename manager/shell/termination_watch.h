#pragma once
#include <QObject>

class QSocketNotifier;

// SIGTERM (a logout, a shutdown, kill) ends the manager as the user would: a running
// conversion is cancelled as its Cancel button does, so that its unfinished file goes, and
// the application then quits normally. The handler only writes to a pipe; the work is done
// on the main thread. One watch at a time; its end restores the handler it replaced.
class TTerminationWatch : public QObject {
    Q_OBJECT
public:
    explicit TTerminationWatch(QObject* parent = nullptr);
    ~TTerminationWatch() override;
    TTerminationWatch(const TTerminationWatch&) = delete;
    TTerminationWatch& operator=(const TTerminationWatch&) = delete;

    // What the signal leads to: every conversion of the application's windows cancelled,
    // then QCoreApplication::quit.
    static void Terminate();

private:
    void Signalled();

    QSocketNotifier* notifier_ = nullptr;
};
