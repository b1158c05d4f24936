/*
 * Helpers for the entry function, and the run of a job without a window. AdmitAgent turns the
 * verdict of TAgentLimits into a log line. Stop signals reach the waiting main thread either
 * through a signalfd taken before any thread starts or, failing that, through a handler. The
 * handler writes one byte to a self-pipe, and the job thread's end writes to the same pipe.
 * RunJobWithoutWindow starts the job thread and loops on that pipe until the end byte arrives,
 * canceling the job on each stop.
 */
#include "agent_run.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "agent_log.h"
#include "job_thread.h"

std::string CommandLineText(int argc, char** argv)
{
    std::string text;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        if (i > 0)
            text += ' ';
        // For example, the arguments Quessel, jobid=5 and my job give: Quessel jobid=5 "my job".
        text += arg.empty() || arg.find(' ') != std::string::npos ? "\"" + arg + "\"" : arg;
    }
    return text;
}

bool AdmitAgent(TAgentLimits& limits, const std::string& param)
{
    switch (limits.Acquire(param)) {
    case TAgentAdmission::Admitted:
        return true;
    case TAgentAdmission::JobRunning:
        AGENT_LOG("Quessel", 60, "The job [%s] is already running: this run ends.", param.c_str());
        return false;
    case TAgentAdmission::NoSlot:
        // No slot was taken, so none is counted.
        AGENT_LOG("Quessel", 78, "The most agents that may run at once are running: this run ends.");
        return false;
    }
    return false;
}

namespace {

// A stop signal and the end of the job both wake the main thread through one pipe.
std::atomic<int> wakeFd{-1};
constexpr char kJobEnded = 'E';
constexpr char kStopSignal = 'S';

extern "C" void OnStopSignal(int)
{
    // The handler only loads an atomic and writes, and saves errno so the interrupted code sees
    // its own value.
    int saved = errno;
    int fd = wakeFd.load();
    if (fd >= 0) {
        char c = kStopSignal;
        (void)!write(fd, &c, 1);
    }
    errno = saved;
}

class TWakeOnEnd : public IJobThreadEvents {
public:
    explicit TWakeOnEnd(int fd) : fd_(fd) {}
    void JobLogLine(const std::string&) override {}
    void JobInfo(int, const std::string&) override {}
    void JobTransferBegin() override {}
    void JobTransferEnd() override {}
    void JobEnded() override
    {
        // This runs on the job thread, and the byte wakes the main thread's poll. The pipe is
        // non-blocking, so a full pipe drops the byte instead of stalling the job thread.
        char c = kJobEnded;
        (void)!write(fd_, &c, 1);
    }

private:
    int fd_;
};

// Reads one wake-up from the pipe, or a stop signal from the signalfd (when there is
// one); 0 when the time ran out.
char WaitWake(int fd, int signalFd, int timeoutMs)
{
    pollfd p[2] = {{fd, POLLIN, 0}, {signalFd, POLLIN, 0}};
    for (;;) {
        // Without a signalfd only the pipe is polled. A timeout of -1 waits without end.
        int rc = poll(p, signalFd >= 0 ? 2 : 1, timeoutMs);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return 0;
        // The signalfd is looked at before the pipe, so when both are ready the stop wins this
        // round and the pipe byte is read on the next.
        if (signalFd >= 0 && p[1].revents && DrainStopSignals(signalFd))
            return kStopSignal;
        char c = 0;
        if (p[0].revents && read(fd, &c, 1) == 1)
            return c;
    }
}

}  // namespace

int TakeStopSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    // Blocking the signals in the caller before any thread starts means every later thread
    // inherits the mask, so the signals are read only through the signalfd.
    if (pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0)
        return -1;
    int fd = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0)
        pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);  // better the default end than none
    return fd;
}

bool DrainStopSignals(int signalFd)
{
    bool any = false;
    signalfd_siginfo info;
    for (;;) {
        ssize_t n = read(signalFd, &info, sizeof info);
        if (n < 0 && errno == EINTR)
            continue;
        // On the non-blocking fd, a read that finds nothing left fails, and that ends the loop.
        if (n != static_cast<ssize_t>(sizeof info))
            return any;
        any = true;
    }
}

void RunJobWithoutWindow(const std::string& param, int closeDelayMs, int signalFd)
{
    int fds[2];
    // Without a pipe there is nothing to wait on: Execute is called directly, with no handler set
    // and no close delay.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        TJobThread job(param);
        job.Execute();
        return;
    }
    struct sigaction action {}, oldTerm {}, oldInt {}, oldHup {};
    if (signalFd < 0) {
        // wakeFd is set before the handlers are installed, so a signal that arrives right after
        // sigaction already finds the pipe.
        wakeFd = fds[1];
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, &oldTerm);
        sigaction(SIGINT, &action, &oldInt);
        sigaction(SIGHUP, &action, &oldHup);
    }

    {
        TWakeOnEnd wake(fds[1]);
        TJobThread job(param, &wake);
        job.Start();
        bool stopped = false;
        // Any byte other than the end byte is a stop. Terminate is called for each one, but the
        // log line is written only once. The loop leaves only when the job thread reports its end,
        // so the run's report is still recorded.
        while (WaitWake(fds[0], signalFd, -1) != kJobEnded) {
            if (!stopped)
                AGENT_LOG("Quessel", 90, "Stop signal received: the job is canceled.");
            stopped = true;
            job.Terminate();
        }
        job.WaitFor();
        // After a normal end the close delay is waited out, and a stop signal cuts it short. After
        // a stop there is no delay.
        if (!stopped)
            WaitWake(fds[0], signalFd, closeDelayMs);
    }

    // Handlers are restored and wakeFd cleared before the pipe closes, so a late signal never
    // writes to a closed descriptor.
    if (signalFd < 0) {
        sigaction(SIGTERM, &oldTerm, nullptr);
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGHUP, &oldHup, nullptr);
        wakeFd = -1;
    }
    close(fds[0]);
    close(fds[1]);
}
