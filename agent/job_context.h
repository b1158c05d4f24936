#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>

// Bytes moved in the current job: reset by an engine when its transfer starts, raised
// by its copy loops, read by the agent window's timer.
extern std::atomic<int64_t> JobBytesTransferred;

// What an engine sees of the job thread that runs it: the report's three logging levels,
// the termination flag, and the transfer begin/end notices for the window. The job
// thread derives from it; tests use a small recording one.
class TJobRunContext {
public:
    virtual ~TJobRunContext() = default;

    void LogInfo(const char* fmt, ...) __attribute__((format(printf, 2, 3)));    // level 0
    void LogNotice(const char* fmt, ...) __attribute__((format(printf, 2, 3)));  // level 1
    void LogError(const char* fmt, ...) __attribute__((format(printf, 2, 3)));   // level 2

    bool Terminated() const { return terminated_.load(); }
    // Sets the flag, kills the children the engine is running and cuts the process's open
    // MySQL connections, so that neither a child stalled on a pipe nor a call waiting on a
    // silent server can keep the agent waiting.
    void Terminate();

    // The engines register the children they start, and forget them once they have ended,
    // before they reap them (a reaped pid may be reused).
    void RegisterChild(pid_t pid);
    void UnregisterChild(pid_t pid);

    virtual void TransferBegin() {}
    virtual void TransferEnd() {}

protected:
    // One formatted report line (messages longer than 65,536 characters are cut).
    virtual void AddLogLine(int level, const std::string& message) = 0;

private:
    void LogV(int level, const char* fmt, va_list ap);
    std::atomic<bool> terminated_{false};
    std::mutex childMutex_;
    std::set<pid_t> children_;
};
