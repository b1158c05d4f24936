/*
 * Holds the steps of an agent run with no window: quoting the command line for the log, turning
 * the slot limiter's answer into yes or no with a log line, and running the job while the main
 * thread sleeps on a pipe. A signal handler and the job thread's end event each write one byte
 * into the same pipe. RunJobWithoutWindow reads those bytes to tell a stop request from the job's
 * end: it cancels on a stop, and after the end it waits out the close delay, which a further
 * signal cuts short.
 */
#include "agentrun.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "agentlog.h"
#include "jobthread.h"

// Quotes an argument only when it is empty or holds a space; quotes inside an argument are not
// escaped. A null argv entry counts as empty, so {"agent", "my job", ""} gives: agent "my job" "".
std::string CommandLineText(int argc, char** argv)
{
    std::string text;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        if (i > 0)
            text += ' ';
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
        AGENT_LOG("Quessel", 60, "the [%s] already starts , new run abort", param.c_str());
        return false;
    case TAgentAdmission::NoSlot:
        // No slot was taken, so none is counted.
        AGENT_LOG("Quessel", 78, "Reach max process counter , new run abort , current=%d", 0);
        return false;
    }
    return false;
}

namespace {

// A stop signal and the end of the job both wake the main thread through one pipe.
std::atomic<int> wakeFd{-1};
constexpr char kJobEnded = 'E';
constexpr char kStopSignal = 'S';

// Does nothing but write one byte, with errno saved and restored so the interrupted code sees its
// own value. Both pipe ends are non-blocking, so a full pipe drops the byte instead of blocking in
// the handler.
extern "C" void OnStopSignal(int)
{
    int saved = errno;
    int fd = wakeFd.load();
    if (fd >= 0) {
        char c = kStopSignal;
        (void)!write(fd, &c, 1);
    }
    errno = saved;
}

// Turns the job thread's end into a kJobEnded byte on the pipe and ignores every other event, so
// the main thread learns of the end through the same poll as the signals.
class TWakeOnEnd : public IJobThreadEvents {
public:
    explicit TWakeOnEnd(int fd) : fd_(fd) {}
    void JobLogLine(const std::string&) override {}
    void JobInfo(int, const std::string&) override {}
    void JobTransferBegin() override {}
    void JobTransferEnd() override {}
    void JobEnded() override
    {
        char c = kJobEnded;
        (void)!write(fd_, &c, 1);
    }

private:
    int fd_;
};

// Reads one wake-up; 0 when the time ran out.
char WaitWake(int fd, int timeoutMs)
{
    // A timeout of -1 waits without limit. A poll cut by a signal is retried, and so is a readable
    // poll whose read fails, with the full timeout each time.
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int rc = poll(&p, 1, timeoutMs);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return 0;
        char c = 0;
        if (read(fd, &c, 1) == 1)
            return c;
    }
}

}  // namespace

void RunJobWithoutWindow(const std::string& param, int closeDelayMs)
{
    int fds[2];
    // Without a pipe the job runs on this thread, with no signal handling and no close delay.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        TJobThread job(param);
        job.Execute();
        return;
    }
    // wakeFd holds the write end before the handlers are installed, so the first signal caught
    // already finds the pipe.
    wakeFd = fds[1];
    struct sigaction action {}, oldTerm {}, oldInt {}, oldHup {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, &oldTerm);
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGHUP, &action, &oldHup);

    {
        TWakeOnEnd wake(fds[1]);
        TJobThread job(param, &wake);
        job.Start();
        bool stopped = false;
        // Any byte other than kJobEnded is a stop signal: only the first is logged, each one calls
        // Terminate, and the loop still waits for the job's own end so the run can record its
        // report.
        while (WaitWake(fds[0], -1) != kJobEnded) {
            if (!stopped)
                AGENT_LOG("Quessel", 90, "Stop signal received: the job is canceled.");
            stopped = true;
            job.Terminate();
        }
        // The close delay is skipped after a stop; otherwise it lasts closeDelayMs unless a signal
        // byte arrives first.
        job.WaitFor();
        if (!stopped)
            WaitWake(fds[0], closeDelayMs);
    }

    // The old handlers come back before wakeFd is cleared and the pipe closed, so the handler
    // never writes to a closed descriptor.
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
    wakeFd = -1;
    close(fds[0]);
    close(fds[1]);
}
