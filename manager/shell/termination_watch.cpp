#include "termination_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include "convert_message_window.h"
#include "convert_control.h"

namespace {

int pipeFds[2] = {-1, -1};
struct sigaction previous {};
volatile sig_atomic_t requested = 0;
TTerminationWatch* active = nullptr;

void OnTerm(int)
{
    const int saved = errno;
    requested = 1;
    const char one = 1;
    if (write(pipeFds[1], &one, 1) < 0) {
        // A full pipe holds a wake-up already.
    }
    errno = saved;
}

}  // namespace

void TTerminationWatch::CatchSignal()
{
    if (pipeFds[0] >= 0 || pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnTerm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &previous);
}

bool TTerminationWatch::Requested()
{
    return requested != 0;
}

TTerminationWatch::TTerminationWatch(QObject* parent) : QObject(parent)
{
    if (active)
        return;
    CatchSignal();
    if (pipeFds[0] < 0)
        return;
    active = this;
    // A signal caught before is in the pipe: the first turn of the event loop acts on it.
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TTerminationWatch::Signalled);
}

TTerminationWatch::~TTerminationWatch()
{
    if (!notifier_)
        return;
    sigaction(SIGTERM, &previous, nullptr);
    delete notifier_;
    close(pipeFds[0]);
    close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
    requested = 0;
    active = nullptr;
}

void TTerminationWatch::Signalled()
{
    char buffer[16];
    while (read(pipeFds[0], buffer, sizeof buffer) > 0) {
    }
    Terminate();
}

void TTerminationWatch::Terminate()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        for (TConvertControl* conversion : window->findChildren<TConvertControl*>())
            conversion->CancelConversion();
    // Not quit(): before exec() it does nothing, and a box of the start would stay open.
    QCoreApplication::exit(0);
}
