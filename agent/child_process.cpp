#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <vector>

#include "mysql_client.h"
#include "socket_diagnostics.h"
#include "helpers.h"
#include "job_context.h"


namespace {

constexpr int kEndWaitMs = 300000;  // five minutes, then the child is killed
// How long a dump child may be silent from its start before the agent asks its server
// whether it answers (a small dump is usually over by then).
constexpr int kAskServerAfterMs = 3000;

std::mutex programDirMutex;
std::string programDirOverride;

void IgnoreSigpipe()
{
    static std::once_flag once;
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

// Keeps the pipe ends clear of 0-2, so that setting up the child's standard handles
// cannot overwrite one of them.
int AboveStdHandles(int fd)
{
    if (fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int e = errno;
    close(fd);
    errno = e;
    return moved;
}

bool MakePipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    fds[0] = AboveStdHandles(fds[0]);
    fds[1] = AboveStdHandles(fds[1]);
    if (fds[0] < 0 || fds[1] < 0) {
        int e = errno;
        if (fds[0] >= 0)
            close(fds[0]);
        if (fds[1] >= 0)
            close(fds[1]);
        errno = e;
        return false;
    }
    return true;
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// The option text in a memory file only this user may read (the client programs ignore
// a world-writable one); -1 with errno set on failure.
int OptionTextFile(const std::string& text)
{
    int fd = memfd_create("vandrel-options", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    int e = 0;
    if (fchmod(fd, 0600) != 0) {
        e = errno;
    } else {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                e = n < 0 ? errno : EIO;
                break;
            }
            done += static_cast<size_t>(n);
        }
    }
    if (e == 0 && lseek(fd, 0, SEEK_SET) != 0)
        e = errno;
    if (e != 0) {
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// The program file to run: a name without "/" is looked up on PATH here, before the fork.
bool FindProgram(const std::string& program, std::string& path)
{
    if (program.find('/') != std::string::npos) {
        path = program;
        return true;
    }
    const char* env = std::getenv("PATH");
    std::string list = env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t pos = 0;
    for (;;) {
        size_t cut = list.find(':', pos);
        std::string dir = list.substr(pos, cut == std::string::npos ? std::string::npos : cut - pos);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            path = candidate;
            return true;
        }
        if (cut == std::string::npos)
            break;
        pos = cut + 1;
    }
    errno = ENOENT;
    return false;
}

void KillGroup(pid_t pid)
{
    // The child leads its own process group: anything it started goes with it.
    if (kill(-pid, SIGKILL) != 0)
        kill(pid, SIGKILL);
}

// The option text goes to the child as this descriptor.
constexpr int kOptionFd = 3;
// The child tells an exec failure here (close-on-exec: closed by a good exec).
constexpr int kExecErrorFd = 4;

// In the forked child: only async-signal-safe calls. Never returns.
[[noreturn]] void RunChild(pid_t parent, const int sources[5], char* const* argv, const char* path)
{
    // Killed with the thread that started it, the agent included; a parent already gone
    // before the request took hold is caught by the check.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
    setpgid(0, 0);
    // Out of the way of the numbers they go to, then into place.
    int high[5];
    for (int i = 0; i < 5; ++i)
        high[i] = sources[i] >= 0 ? fcntl(sources[i], F_DUPFD_CLOEXEC, 16) : -1;
    for (int i = 0; i < 3; ++i)
        if (dup2(high[i], i) < 0)
            _exit(127);
    if (high[kOptionFd] >= 0)
        dup2(high[kOptionFd], kOptionFd);
    else
        close(kOptionFd);
    dup3(high[kExecErrorFd], kExecErrorFd, O_CLOEXEC);
    syscall(SYS_close_range, kExecErrorFd + 1, ~0U, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGPIPE, SIGXFSZ, SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(path, argv);
    int e = errno;
    (void)!write(kExecErrorFd, &e, sizeof e);
    _exit(127);
}

// Starts the program with the pipe ends already placed in `stdio` (-1: /dev/null).
bool SpawnChild(TCOMMAND_HANDLE& h, const TMySqlCommand& command, const int stdio[3])
{
    std::string program;
    if (!FindProgram(ResolveMySqlProgram(command.Program()), program))
        return false;
    std::string optionText = command.OptionFileText();
    int optionFd = -1;
    if (!optionText.empty() && (optionFd = OptionTextFile(optionText)) < 0)
        return false;

    std::vector<std::string> args;
    args.push_back(program);
    if (optionFd >= 0)
        args.push_back("--defaults-extra-file=/dev/fd/" + std::to_string(kOptionFd));  // must come first
    for (std::string& a : command.Arguments())
        args.push_back(std::move(a));
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    int report[2] = {-1, -1};
    if (nullFd < 0 || !MakePipe(report)) {
        int e = errno;
        if (nullFd >= 0)
            close(nullFd);
        if (optionFd >= 0)
            close(optionFd);
        errno = e;
        return false;
    }
    int sources[5];
    for (int i = 0; i < 3; ++i)
        sources[i] = stdio[i] >= 0 ? stdio[i] : nullFd;
    sources[kOptionFd] = optionFd;
    sources[kExecErrorFd] = report[1];

    // No handler of ours may run in the child between the fork and the exec.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0)
        RunChild(parent, sources, argv.data(), program.c_str());
    int forkErrno = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(report[1]);
    close(nullFd);
    if (optionFd >= 0)
        close(optionFd);  // the child has its own; the text now lives only as long as it
    if (pid < 0) {
        close(report[0]);
        errno = forkErrno;
        return false;
    }
    int execErrno = 0;
    ssize_t n;
    while ((n = read(report[0], &execErrno, sizeof execErrno)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof execErrno)) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        errno = execErrno;
        return false;
    }
    h.pid = pid;
    if (h.thread)
        h.thread->RegisterChild(pid);
    return true;
}

// The error of the call that failed, given by its caller.
void LogSystemError(TJobRunContext* thread, const char* fmt, int code)
{
    if (thread)
        thread->LogError(fmt, code, strerror(code));
}

}  // namespace

// ---- TPipeCollector ----

TPipeCollector::~TPipeCollector()
{
    Stop();
}

bool TPipeCollector::Start(int fd)
{
    int stop[2];
    if (!MakePipe(stop)) {
        close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    stopWrite_ = stop[1];
    stopRead_ = stop[0];
    thread_ = std::thread([this, fd] { Run(fd, stopRead_); });
    return true;
}

void TPipeCollector::Run(int fd, int stopFd)
{
    char buf[4096];
    bool stopping = false;
    for (;;) {
        if (!stopping) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[1].revents)
                stopping = true;  // read what is left, without waiting
        }
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0 && errno == EAGAIN && !stopping)
                continue;
            break;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (text_.size() < kLimit)
            text_.append(buf, std::min(static_cast<size_t>(n), kLimit - text_.size()));
    }
    close(fd);
}

void TPipeCollector::Stop()
{
    if (stopWrite_ >= 0) {
        char c = 1;
        (void)!write(stopWrite_, &c, 1);
    }
    if (thread_.joinable())
        thread_.join();
    // Closed only now: the thread may have ended before the stop byte came.
    CloseFd(stopWrite_);
    CloseFd(stopRead_);
}

std::string TPipeCollector::Text() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

// ---- TCOMMAND_HANDLE ----

TCOMMAND_HANDLE::~TCOMMAND_HANDLE()
{
    CloseFd(outRead);
    CloseFd(inWrite);
    if (pid > 0 && !reaped) {
        if (thread)
            thread->UnregisterChild(pid);
        KillGroup(pid);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
    }
    errors.Stop();
}

// ---- program folder ----

void SetMySqlProgramDir(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(programDirMutex);
    programDirOverride = folder;
}

std::string GetMySqlProgramDir()
{
    std::lock_guard<std::mutex> lock(programDirMutex);
    std::string dir = programDirOverride.empty() ? ProgramDir() + "mysql" : programDirOverride;
    IncludeBackslash(dir);
    return dir;
}

std::string ResolveMySqlProgram(const std::string& program)
{
    std::string local = GetMySqlProgramDir() + program;
    struct stat st;
    if (stat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(local.c_str(), X_OK) == 0)
        return local;
    return program;  // looked up on PATH
}

// ---- the runner ----

namespace {

// Starts a dump child (its standard output on the data pipe) or a client child (its
// standard input on it); its standard error goes to the collector either way.
TCommandHandlePtr StartChild(const TMySqlCommand& command, TJobRunContext* thread, bool dump)
{
    IgnoreSigpipe();
    const char* pipeError = dump ? "Failed to create the backup pipe: (%d) %s" : "Failed to create the pipe: (%d) %s";
    auto h = std::make_unique<TCOMMAND_HANDLE>();
    h->thread = thread;
    h->dump = dump;
    const MYSQL_TIMEOUTS limits = DefaultMySqlTimeouts();
    const int stallSeconds = dump ? limits.read : limits.write;
    h->stallLimitMs = stallSeconds > 0 ? stallSeconds * 1000 : -1;
    if (dump && limits.connect > 0) {
        // mysqldump has no connect time-out of its own.
        h->connectLimitMs = limits.connect * 1000;
        h->login = command.ConnInfo();
        h->login.timeouts = limits;
    }
    int data[2], err[2];
    if (!MakePipe(data)) {
        LogSystemError(thread, pipeError, errno);
        return nullptr;
    }
    if (!MakePipe(err)) {
        LogSystemError(thread, pipeError, errno);
        close(data[0]);
        close(data[1]);
        return nullptr;
    }
    int childEnd = dump ? data[1] : data[0];
    int ownEnd = dump ? data[0] : data[1];
    if (dump)
        fcntl(ownEnd, F_SETPIPE_SZ, 1 << 20);  // lets mysqldump run ahead while a chunk is stored
    const int stdio[3] = {dump ? -1 : childEnd, dump ? childEnd : -1, err[1]};
    bool started = SpawnChild(*h, command, stdio);
    int spawnErrno = errno;
    close(childEnd);
    close(err[1]);
    (dump ? h->outRead : h->inWrite) = ownEnd;
    if (!dump)
        fcntl(ownEnd, F_SETFL, fcntl(ownEnd, F_GETFL) | O_NONBLOCK);
    if (!started) {
        close(err[0]);
        if (thread) {
            thread->LogError(dump ? "Failed to create backup process." : "Failed to create restore process.");
            thread->LogError("%s : %s", command.Program().c_str(), strerror(spawnErrno));
        }
        return nullptr;
    }
    h->errors.Start(err[0]);
    return h;
}

}  // namespace

TCommandHandlePtr start_dump_process(const TMySqlCommand& command, TJobRunContext* thread)
{
    return StartChild(command, thread, true);
}

TCommandHandlePtr start_client_process(const TMySqlCommand& command, TJobRunContext* thread)
{
    return StartChild(command, thread, false);
}

namespace {

int OpenPidFd(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Waits until fd is ready for `events`, at most limitMs (-1: no limit). 1 ready, 0 time
// ran out, -1 error (errno set).
int WaitReady(int fd, short events, int limitMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs < 0 ? 0 : limitMs);
    for (;;) {
        int wait = -1;
        if (limitMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(std::min<int64_t>(left, INT32_MAX)) : 0;
        }
        pollfd p{fd, events, 0};
        int rc = poll(&p, 1, wait);
        if (rc < 0 && errno == EINTR)
            continue;
        return rc < 0 ? -1 : (rc > 0 ? 1 : 0);
    }
}

// The server said nothing for too long: the child is given up, and its error text will
// say why.
void StopStalledChild(TCOMMAND_HANDLE* h)
{
    if (h->pid > 0 && !h->reaped)
        KillGroup(h->pid);
    h->exit.killed = true;
    h->stalled = true;
}

// The dump child has been silent since it started: asks the server, as the child would
// have connected. One that does not answer within the connect limit ends the child.
void AskServer(TCOMMAND_HANDLE* h)
{
    MYSQL_CONN_INFO info = h->login;
    MySqlHandle conn(ConnectMySql(info));
    h->answered = true;  // either way: asked once
    if (conn || !ServerDidNotAnswer(info.errorNumber))
        return;
    // Output that came meanwhile, or a child that ended by itself, speaks for itself.
    pollfd p{h->outRead, POLLIN, 0};
    if (poll(&p, 1, 0) != 0)
        return;
    // Only new connections go unanswered (a proxy that holds them, a server with no thread
    // free): a child already greeted waits on something else, a table lock say.
    if (ProcessHasAnsweredConnection(h->pid, h->login.port))
        return;
    StopStalledChild(h);
    std::string why = info.error;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r'))
        why.pop_back();
    h->unreachable = Format("Failed to connect to the MySQL server: %s", why.c_str());
}

// Waits for the child to end, at most limitMs (-1: no limit): true when it has (it is
// then a zombie, not yet reaped, so its pid cannot be reused meanwhile).
bool WaitChildEnd(TCOMMAND_HANDLE* h, int pidFd, int limitMs)
{
    if (pidFd >= 0)
        return WaitReady(pidFd, POLLIN, limitMs) != 0;
    // No pidfd (an old kernel): look now and then.
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    int pauseMs = 1;
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(h->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR)
            return true;
        if (info.si_pid == h->pid)
            return true;
        if (limitMs >= 0 &&
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() >= limitMs)
            return false;
        usleep(static_cast<useconds_t>(pauseMs) * 1000);
        pauseMs = std::min(pauseMs * 2, 50);
    }
}

}  // namespace

const TChildExit& wait_child_process(TCOMMAND_HANDLE* h, bool killChild, int timeoutMs)
{
    static const TChildExit kNone;
    if (!h)
        return kNone;
    if (h->pid <= 0 || h->reaped)
        return h->exit;
    if (killChild) {
        KillGroup(h->pid);
        h->exit.killed = true;
    }
    // The child stays registered while we wait, so a cancellation kills it and so ends
    // the wait; it is forgotten only once it has ended, before it is reaped.
    int pidFd = OpenPidFd(h->pid);
    bool ended = WaitChildEnd(h, pidFd, timeoutMs);
    if (!ended) {
        KillGroup(h->pid);
        h->exit.killed = true;
        ended = WaitChildEnd(h, pidFd, timeoutMs);
    }
    if (pidFd >= 0)
        close(pidFd);
    if (!ended) {
        // Not even a killed child went away: leave it, the record's end reaps it.
        h->errors.Stop();
        h->exit.errorText = h->errors.Text();
        return h->exit;
    }
    if (h->thread) {
        h->thread->UnregisterChild(h->pid);
        if (h->thread->Terminated())
            h->exit.killed = true;
    }
    int status = 0;
    pid_t r;
    while ((r = waitpid(h->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    h->reaped = true;
    if (r == h->pid && WIFEXITED(status)) {
        h->exit.exitCode = WEXITSTATUS(status);
    } else if (r == h->pid && WIFSIGNALED(status)) {
        h->exit.signal = WTERMSIG(status);
        h->exit.exitCode = -1;
    }
    h->errors.Stop();
    h->exit.errorText = h->errors.Text();
    if (!h->unreachable.empty())
        h->exit.errorText += h->unreachable + "\n";
    else if (h->stalled)
        h->exit.errorText += stall_limit_text(h) + "\n";
    return h->exit;
}

std::string stall_limit_text(const TCOMMAND_HANDLE* h)
{
    const int seconds = h ? h->stallLimitMs / 1000 : 0;
    if (h && !h->dump)
        return Format("No answer from the server for %d seconds: mysql took no data within the write limit "
                      "(writetimeout in Vandrel.ini), so it was stopped.",
                      seconds);
    return Format("No answer from the server for %d seconds: no data came from mysqldump within the read limit "
                  "(readtimeout in Vandrel.ini), so it was stopped.",
                  seconds);
}

TChildExit end_dump_process(TCommandHandlePtr h, bool kill)
{
    if (!h)
        return {};
    // Nothing more is read: a child still writing gets a broken pipe instead of blocking.
    CloseFd(h->outRead);
    wait_child_process(h.get(), kill, kEndWaitMs);
    return h->exit;
}

TChildExit end_client_process(TCommandHandlePtr h, bool kill)
{
    if (!h)
        return {};
    // The end of its input ends the client once it has run what it was given. No time
    // limit: the last statement of a restore may take long, and a cancel still kills it.
    CloseFd(h->inWrite);
    wait_child_process(h.get(), kill, -1);
    return h->exit;
}

ssize_t read_dump_output(TCOMMAND_HANDLE* h, void* buffer, size_t size)
{
    if (!h || h->outRead < 0) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        if (h->stalled) {
            if (!h->unreachable.empty())
                return 0;  // no data will come; how the child ended tells why
            errno = ETIMEDOUT;
            return -1;
        }
        if (!h->answered && h->connectLimitMs >= 0) {
            int ready = WaitReady(h->outRead, POLLIN, std::min(kAskServerAfterMs, h->connectLimitMs));
            if (ready < 0)
                return -1;
            if (ready == 0) {
                AskServer(h);
                continue;
            }
        } else if (h->stallLimitMs >= 0) {
            int ready = WaitReady(h->outRead, POLLIN, h->stallLimitMs);
            if (ready < 0)
                return -1;
            if (ready == 0) {
                StopStalledChild(h);
                continue;
            }
        }
        ssize_t n = read(h->outRead, buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0)
            h->answered = true;
        return n;
    }
}

size_t dump_output_available(const TCOMMAND_HANDLE* h)
{
    int n = 0;
    if (!h || h->outRead < 0 || ioctl(h->outRead, FIONREAD, &n) != 0 || n < 0)
        return 0;
    return static_cast<size_t>(n);
}

bool write_client_input(TCOMMAND_HANDLE* h, const void* data, size_t size)
{
    if (!h || h->inWrite < 0) {
        errno = EBADF;
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        if (h->stalled) {
            errno = ETIMEDOUT;
            return false;
        }
        // The pipe is non-blocking: a full one is waited on here, within the limit.
        ssize_t n = write(h->inWrite, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            int ready = WaitReady(h->inWrite, POLLOUT, h->stallLimitMs);
            if (ready < 0)
                return false;
            if (ready == 0)
                StopStalledChild(h);
            continue;
        }
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string read_client_errors(const TCOMMAND_HANDLE* h)
{
    return h ? h->errors.Text() : std::string();
}
