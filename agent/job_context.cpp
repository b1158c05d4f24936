#include "job_context.h"

#include <cstdarg>
#include <csignal>

#include "mysql_client.h"
#include "codes.h"
#include "helpers.h"

std::atomic<int64_t> JobBytesTransferred{0};

namespace {
constexpr size_t kMaxLogMessage = 65536;
}

void TJobRunContext::LogV(int level, const char* fmt, va_list ap)
{
    std::string msg = FormatV(fmt, ap);
    // A report line is one line: texts that end with a line break (the client library's
    // errors) lose it.
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r'))
        msg.pop_back();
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

namespace {

// A child leads its own process group: what it started goes with it.
void KillChildGroup(pid_t pid)
{
    if (kill(-pid, SIGKILL) != 0)
        kill(pid, SIGKILL);
}

}  // namespace

void TJobRunContext::Terminate()
{
    terminated_ = true;
    {
        std::lock_guard<std::mutex> lock(childMutex_);
        for (pid_t pid : children_)
            KillChildGroup(pid);
    }
    // The job's own connections: a call blocked on a silent server returns now.
    AbortMySqlConnections();
}

void TJobRunContext::RegisterChild(pid_t pid)
{
    std::lock_guard<std::mutex> lock(childMutex_);
    children_.insert(pid);
    if (terminated_)
        KillChildGroup(pid);
}

void TJobRunContext::UnregisterChild(pid_t pid)
{
    std::lock_guard<std::mutex> lock(childMutex_);
    children_.erase(pid);
}
