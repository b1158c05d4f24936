/*
 * Runs the MySQL command-line programs as child processes joined to the agent by pipes. A dump
 * child writes to a pipe the caller reads, and a client child reads from a pipe the caller writes.
 * StartChild builds the pipes, and SpawnChild writes any option file and spawns the program as
 * leader of its own process group, registered with the job context. A TPipeCollector thread drains
 * the child's standard error into bounded text. The caller moves data with read_dump_output or
 * write_client_input, then ends with end_dump_process or end_client_process, which close the
 * caller's pipe end and reap through wait_child_process; the handle's destructor kills and reaps
 * any child left unreaped.
 */
#include "childprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "helpers.h"
#include "jobcontext.h"

extern char** environ;

namespace {

// Only end_dump_process passes this limit. wait_child_process restarts its clock after the kill,
// so a child that outlives the kill is waited on for up to twice this span before being left
// unreaped.
constexpr int kEndWaitMs = 300000;  // five minutes, then the child is killed

// Guards programDirOverride, which SetMySqlProgramDir writes and GetMySqlProgramDir reads from any
// thread; an empty override means the mysql folder under ProgramDir().
std::mutex programDirMutex;
std::string programDirOverride;

// Process-wide and set once, so a write to a pipe whose reader has exited fails with EPIPE in
// write_client_input instead of ending the agent.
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
    // The duplicate is the lowest free descriptor at 3 or above and keeps close-on-exec; the
    // original is closed either way, and errno from the duplication survives that close for the
    // caller's log.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int e = errno;
    close(fd);
    errno = e;
    return moved;
}

bool MakePipe(int fds[2])
{
    // Both ends are close-on-exec, so other children do not inherit them; only the dup2 in
    // SpawnChild hands an end to the child. If only one end could be moved, the one that survived
    // is closed.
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

// Leaves -1 behind, so a second call, such as the handle's destructor after an end function, does
// nothing.
void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

std::string TempFolder()
{
    const char* t = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string dir = (t && *t) ? t : "/tmp";
    IncludeBackslash(dir);
    return dir;
}

// The password goes into a file only this user can read; the program gets its name.
bool WriteOptionFile(const std::string& text, std::string& path)
{
    std::string tmpl = TempFolder() + "vandrel-my-XXXXXX";
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0)
        return false;
    fchmod(fd, 0600);
    size_t done = 0;
    // Loops over short writes and EINTR; on failure the partly written file is unlinked and `path`
    // is left untouched.
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int e = errno;
            close(fd);
            unlink(tmpl.c_str());
            errno = e;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    path = tmpl;
    return true;
}

void RemoveOptionFile(std::string& path)
{
    if (!path.empty())
        unlink(path.c_str());
    path.clear();
}

// The group id equals the child's pid because of setpgroup(0) in SpawnChild; if signalling the
// group fails, the single pid is tried.
void KillGroup(pid_t pid)
{
    // The child leads its own process group: anything it started goes with it.
    if (kill(-pid, SIGKILL) != 0)
        kill(pid, SIGKILL);
}

enum class ChildKind { Dump, Client };

// Spawns the program with the pipe ends already placed in `stdio` (-1: /dev/null).
bool SpawnChild(TCOMMAND_HANDLE& h, const TMySqlCommand& command, const int stdio[3])
{
    // The option file exists before the spawn and its path sits in the handle, so a failed spawn
    // below and the destructor can both remove it.
    std::string optionText = command.OptionFileText();
    if (!optionText.empty() && !WriteOptionFile(optionText, h.optionFile))
        return false;

    std::string program = ResolveMySqlProgram(command.Program());
    std::vector<std::string> args;
    args.push_back(program);
    if (!h.optionFile.empty())
        args.push_back("--defaults-extra-file=" + h.optionFile);  // must come first
    for (std::string& a : command.Arguments())
        args.push_back(std::move(a));
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    static const int kModes[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
    // A -1 slot opens /dev/null in the direction that handle is used, read for input and write for
    // the two outputs; a dump passes {-1, data write end, error write end}.
    for (int target = 0; target < 3; ++target) {
        if (stdio[target] >= 0)
            posix_spawn_file_actions_adddup2(&fa, stdio[target], target);
        else
            posix_spawn_file_actions_addopen(&fa, target, "/dev/null", kModes[target], 0);
    }
    // Also closes, in the child, any inherited descriptor from 3 up that lacks close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    // The child starts with no blocked signals and with SIGPIPE back to its default, and
    // setpgroup(0) makes it leader of a new group whose id is its pid.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);  // ignored here, not in the child
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    // A name without "/" comes from ResolveMySqlProgram when no local copy exists and is searched
    // on PATH; a path is used as given.
    int rc = program.find('/') == std::string::npos
                 ? posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), environ)
                 : posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error instead of setting errno, so it is copied into errno for the
    // caller's strerror.
    if (rc != 0) {
        RemoveOptionFile(h.optionFile);
        errno = rc;
        return false;
    }
    h.pid = pid;
    // RegisterChild kills the child at once if the job has already been terminated.
    if (h.thread)
        h.thread->RegisterChild(pid);
    return true;
}

void LogSystemError(TJobRunContext* thread, const char* fmt)
{
    if (!thread)
        return;
    uint32_t code = 0;
    std::string text = GetLastErrorText(code);
    thread->LogError(fmt, static_cast<int>(code), text.c_str());
}

}  // namespace

// ---- TPipeCollector ----

TPipeCollector::~TPipeCollector()
{
    Stop();
}

// Takes ownership of fd: it is closed here on failure and otherwise by Run when the thread ends.
// Non-blocking lets the final drain stop at EAGAIN instead of waiting for more output.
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

// Ends when the child closes its standard error (read returns 0) or, after the stop byte, when the
// pipe is empty (EAGAIN). Output past kLimit is still read and dropped, so the child never blocks
// on a full error pipe.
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
    // The byte wakes the poll in Run; the stop pipe's descriptors stay open until the join.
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

// Returns a copy taken under the mutex, so it can be called while the thread still appends.
std::string TPipeCollector::Text() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

// ---- TCOMMAND_HANDLE ----

TCOMMAND_HANDLE::~TCOMMAND_HANDLE()
{
    // The agent's pipe ends are closed first, so a child blocked on the data pipe sees end of
    // input or a broken pipe. The pid is unregistered before the kill and the blocking reap,
    // because a reaped pid may be reused.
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
    RemoveOptionFile(optionFile);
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
    // The local copy is used only if it is a regular file this process may execute; otherwise the
    // bare name goes to a PATH search.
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
    // Both formats take the (code, text) pair that LogSystemError supplies.
    const char* pipeError = dump ? "Failed to create backup pipe, Error : (%d) %s" : "Error : (%d) %s";
    auto h = std::make_unique<TCOMMAND_HANDLE>();
    h->thread = thread;
    int data[2], err[2];
    if (!MakePipe(data)) {
        LogSystemError(thread, pipeError);
        return nullptr;
    }
    if (!MakePipe(err)) {
        LogSystemError(thread, pipeError);
        close(data[0]);
        close(data[1]);
        return nullptr;
    }
    // For a dump, the child's standard output gets data[1] and the agent keeps data[0]; for a
    // client, the child's standard input gets data[0] and the agent keeps data[1].
    int childEnd = dump ? data[1] : data[0];
    int ownEnd = dump ? data[0] : data[1];
    if (dump)
        fcntl(ownEnd, F_SETPIPE_SZ, 1 << 20);  // lets mysqldump run ahead while a chunk is stored
    const int stdio[3] = {dump ? -1 : childEnd, dump ? childEnd : -1, err[1]};
    bool started = SpawnChild(*h, command, stdio);
    // Saved before the closes below can change errno.
    int spawnErrno = errno;
    // The agent drops its copies of the child's ends, so the pipes reach end of file or break once
    // the child exits.
    close(childEnd);
    close(err[1]);
    (dump ? h->outRead : h->inWrite) = ownEnd;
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

// Returns a reference to h->exit, so repeated calls after the reap return the stored result. The
// poll pauses grow 1, 2, 4, 8, 16, 32 ms, then stay at 50 ms.
const TChildExit& wait_child_process(TCOMMAND_HANDLE* h, bool killChild, int timeoutMs)
{
    static const TChildExit kNone;
    if (!h)
        return kNone;
    if (h->pid <= 0 || h->reaped)
        return h->exit;
    // Forget the child before reaping it: its pid may be reused once reaped. From here on
    // a cancellation is noticed by this loop.
    if (h->thread)
        h->thread->UnregisterChild(h->pid);
    if (killChild) {
        KillGroup(h->pid);
        h->exit.killed = true;
    }
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    bool timedOutOnce = false;
    int pauseMs = 1;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(h->pid, &status, WNOHANG);
        if (r == h->pid)
            break;
        // Any waitpid error except EINTR ends the wait with status -1; the child is then marked
        // reaped and its exit code stays as it was.
        if (r < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        // A cancellation is noticed on every pass and kills the group only once.
        if (!h->exit.killed && h->thread && h->thread->Terminated()) {
            KillGroup(h->pid);
            h->exit.killed = true;
        }
        // A negative timeoutMs waits without limit.
        if (timeoutMs >= 0 &&
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() >= timeoutMs) {
            if (timedOutOnce) {
                // Not even a killed child went away: leave it, the record's end reaps it.
                h->errors.Stop();
                h->exit.errorText = h->errors.Text();
                return h->exit;
            }
            timedOutOnce = true;
            KillGroup(h->pid);
            h->exit.killed = true;
            start = Clock::now();
        }
        usleep(static_cast<useconds_t>(pauseMs) * 1000);
        pauseMs = std::min(pauseMs * 2, 50);
    }
    h->reaped = true;
    if (status != -1 && WIFEXITED(status)) {
        h->exit.exitCode = WEXITSTATUS(status);
    } else if (status != -1 && WIFSIGNALED(status)) {
        h->exit.signal = WTERMSIG(status);
        h->exit.exitCode = -1;
    }
    h->errors.Stop();
    h->exit.errorText = h->errors.Text();
    // The option file is removed only after the child has ended.
    RemoveOptionFile(h->optionFile);
    return h->exit;
}

// Takes the handle; when it goes out of scope at return, its destructor kills again and waits
// without limit if wait_child_process gave up without reaping.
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

// Returns 0 once the child has closed its output, and -1 with errno on error.
ssize_t read_dump_output(TCOMMAND_HANDLE* h, void* buffer, size_t size)
{
    if (!h || h->outRead < 0) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        ssize_t n = read(h->outRead, buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

// Bytes now buffered in the pipe; 0 also stands for a closed end or a failed ioctl.
size_t dump_output_available(const TCOMMAND_HANDLE* h)
{
    int n = 0;
    if (!h || h->outRead < 0 || ioctl(h->outRead, FIONREAD, &n) != 0 || n < 0)
        return 0;
    return static_cast<size_t>(n);
}

// Once the client has exited, write fails with EPIPE and this returns false, since SIGPIPE is
// ignored.
bool write_client_input(TCOMMAND_HANDLE* h, const void* data, size_t size)
{
    if (!h || h->inWrite < 0) {
        errno = EBADF;
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(h->inWrite, p, size);
        if (n < 0 && errno == EINTR)
            continue;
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
