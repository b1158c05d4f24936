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

    // Takes SIGTERM from the signal's default at once, before there is an application: a
    // signal that comes now is kept and acted on by the watch made later.
    static void CatchSignal();
    // SIGTERM has come since it was caught: a start still going on stops before its loop.
    static bool Requested();

    // What the signal leads to: every conversion of the application's windows cancelled,
    // then every event loop left (a box's too), the application's with status 0.
    static void Terminate();

private:
    void Signalled();

    QSocketNotifier* notifier_ = nullptr;
};
