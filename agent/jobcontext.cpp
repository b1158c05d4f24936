/*
 * Gives a job run its shared logging and its means of stopping. The level wrappers format a
 * message and pass it to AddLogLine, and Terminate kills registered child processes.
 */
#include "jobcontext.h"

#include <cstdarg>
#include <csignal>

#include "codes.h"
#include "helpers.h"

std::atomic<int64_t> JobBytesTransferred{0};

namespace {
constexpr size_t kMaxLogMessage = 65536;
}

void TJobRunContext::LogV(int level, const char* fmt, va_list ap)
{
    std::string msg = FormatV(fmt, ap);
    // Empty messages are dropped, and longer ones are cut to 65536 bytes before they reach
    // AddLogLine.
    if (msg.empty())
        return;
    if (msg.size() > kMaxLogMessage)
        msg.resize(kMaxLogMessage);
    AddLogLine(level, msg);
}

#define VANDREL_LOG_LEVEL(name, level) \
    void TJobRunContext::name(const char* fmt, ...) \
    {                                               \
        va_list ap;                                 \
        va_start(ap, fmt);                          \
        LogV(level, fmt, ap);                       \
        va_end(ap);                                 \
    }
VANDREL_LOG_LEVEL(LogInfo, llInfo)
VANDREL_LOG_LEVEL(LogNotice, llNotice)
VANDREL_LOG_LEVEL(LogError, llError)
#undef VANDREL_LOG_LEVEL

void TJobRunContext::Terminate()
{
    terminated_ = true;
    std::lock_guard<std::mutex> lock(childMutex_);
    for (pid_t pid : children_)
        kill(pid, SIGKILL);
}

void TJobRunContext::RegisterChild(pid_t pid)
{
    std::lock_guard<std::mutex> lock(childMutex_);
    children_.insert(pid);
    // Checked under the same mutex that Terminate takes after setting the flag. So a child
    // registered during a stop is killed either here or by Terminate's loop.
    if (terminated_)
        kill(pid, SIGKILL);
}

void TJobRunContext::UnregisterChild(pid_t pid)
{
    std::lock_guard<std::mutex> lock(childMutex_);
    children_.erase(pid);
}
