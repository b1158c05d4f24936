#pragma once
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mysql_client.h"
#include "mysql_command.h"

class TJobRunContext;

// Collects what a child writes to one pipe (its standard error) on a thread of its own, so
// that the child never blocks on a full pipe nobody reads. Keeps the first kLimit bytes.
class TPipeCollector {
public:
    static constexpr size_t kLimit = 65536;
    TPipeCollector() = default;
    ~TPipeCollector();
    TPipeCollector(const TPipeCollector&) = delete;
    TPipeCollector& operator=(const TPipeCollector&) = delete;

    // Takes ownership of fd.
    bool Start(int fd);
    // Reads what is still in the pipe, then stops (the writer has ended).
    void Stop();
    std::string Text() const;

private:
    void Run(int fd, int stopFd);
    std::thread thread_;
    int stopWrite_ = -1;
    int stopRead_ = -1;
    mutable std::mutex mutex_;
    std::string text_;
};

// How a child ended.
struct TChildExit {
    int exitCode = -1;     // its exit status, -1 when it was ended by a signal
    int signal = 0;        // the signal that ended it, 0 when it exited by itself
    bool killed = false;   // ended by us: kill flag, cancellation or time-out
    std::string errorText; // what it wrote to its standard error (the first 64 KiB)
    bool Ok() const { return signal == 0 && exitCode == 0; }
};

// One started mysqldump or mysql child. Belongs to the engine that started it; ended (and
// freed) by the matching end operation. Destroying a record whose child still runs kills
// and reaps the child.
struct TCOMMAND_HANDLE {
    TCOMMAND_HANDLE() = default;
    ~TCOMMAND_HANDLE();
    TCOMMAND_HANDLE(const TCOMMAND_HANDLE&) = delete;
    TCOMMAND_HANDLE& operator=(const TCOMMAND_HANDLE&) = delete;

    pid_t pid = -1;
    int outRead = -1;   // dump child: its standard output
    int inWrite = -1;   // client child: its standard input
    TPipeCollector errors;  // its standard error
    // The longest the child may leave its output pipe silent (dump) or its input pipe
    // full (client), in milliseconds; then it is killed and the read or write fails with
    // ETIMEDOUT. -1: no limit. Set from the connections' read and write time-outs.
    int stallLimitMs = -1;
    bool stalled = false;  // killed for that; its error text then says so (stall_limit_text)
    bool dump = false;     // a mysqldump child (else a mysql one)
    // A dump child holds its output until some has gathered, so that even after it has
    // connected it may say nothing for long (a table lock it waits for). When it is silent
    // from the start, the agent asks the server itself, with the same login and this
    // connect limit (ms; -1: never): a server that does not answer ends the child, as a
    // connection that could not be made, unless the child's own connection to it has been
    // answered (a proxy or a busy server may hold new connections while it serves the
    // child's).
    int connectLimitMs = -1;
    MYSQL_CONN_INFO login;
    bool answered = false;     // output came, or the server answered the agent
    std::string unreachable;   // why the child was ended for a server that did not answer
    TJobRunContext* thread = nullptr;
    bool reaped = false;
    TChildExit exit;
};
using TCommandHandlePtr = std::unique_ptr<TCOMMAND_HANDLE>;

// Where mysqldump and mysql are looked for first: the folder "mysql" beside the agent
// unless set otherwise (tests, installations with their own client programs). An empty
// folder restores the default. Programs missing there are taken from PATH.
void SetMySqlProgramDir(const std::string& folder);
std::string GetMySqlProgramDir();
// The program file that a command for `program` runs.
std::string ResolveMySqlProgram(const std::string& program);

// Starts mysqldump: its standard output on a pipe the agent reads (read_dump_output), its
// standard error collected apart. nullptr after logging the failure.
// Every child gets its option text (password, time-outs) through an inherited memory file,
// "--defaults-extra-file=/dev/fd/3", so that no file holding a password is ever written;
// it leads a process group of its own and is killed when the thread that started it ends
// (the agent killed included).
TCommandHandlePtr start_dump_process(const TMySqlCommand& command, TJobRunContext* thread);

// Kills the child first when `kill` is set (or the job is cancelled), waits for it (at most
// five minutes, then kills it and waits once more), removes its option file, frees the record.
TChildExit end_dump_process(TCommandHandlePtr handle, bool kill);

// Starts mysql: its standard input on a pipe the agent writes (write_client_input), its
// standard error collected (read_client_errors), its standard output to /dev/null.
TCommandHandlePtr start_client_process(const TMySqlCommand& command, TJobRunContext* thread);

// Closes the client's input (the client then ends on its own), kills it first when `kill`
// is set, waits for it without a time limit while the job is not cancelled, frees the
// record.
TChildExit end_client_process(TCommandHandlePtr handle, bool kill);

// One blocking read of the dump child's output: bytes read, 0 at the end of the data (also
// when the child was ended because its server did not answer: its exit says so), -1 on
// an error (errno set; ETIMEDOUT when the child stayed silent past its stall limit).
ssize_t read_dump_output(TCOMMAND_HANDLE* handle, void* buffer, size_t size);

// Bytes waiting in the dump child's output pipe.
size_t dump_output_available(const TCOMMAND_HANDLE* handle);

// Writes all bytes into the client's input. False on failure (errno set; EPIPE when the
// client has ended, ETIMEDOUT when it took nothing for longer than its stall limit).
bool write_client_input(TCOMMAND_HANDLE* handle, const void* data, size_t size);

// What the child has written to its standard error so far.
std::string read_client_errors(const TCOMMAND_HANDLE* handle);

// Why a child was stopped at its stall limit, in the report's words: how long the server
// gave no answer, and the setting of Vandrel.ini that limits it (readtimeout for
// mysqldump, writetimeout for mysql). A stopped child's error text ends with it.
std::string stall_limit_text(const TCOMMAND_HANDLE* handle);

// Waits for the child and keeps how it ended in the record (the record stays usable for
// its error text; the end operation then only frees it).
const TChildExit& wait_child_process(TCOMMAND_HANDLE* handle, bool kill, int timeoutMs);
