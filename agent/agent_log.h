#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <sys/types.h>

// The agent's own log: <data folder>Log/<program name>.log, shared by every agent on the
// machine. Each line leaves the process in one write on a file opened for appending, so
// lines of agents running at once interleave whole. The file starts again when it has
// grown past kMaxSize.
class CAgentFileLog {
public:
    // programName "" takes the running program's file name (Quessel -> Quessel.log).
    explicit CAgentFileLog(const std::string& programName = "");
    ~CAgentFileLog();
    CAgentFileLog(const CAgentFileLog&) = delete;
    CAgentFileLog& operator=(const CAgentFileLog&) = delete;

    // The prefix "[time][source, line] : " of this thread's next message (the source
    // without its folders).
    void WritePosition(const char* source, int line);
    // The message, completing the line that WritePosition began.
    void WriteMessage(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Both at once.
    void Log(const char* source, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));

    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

    static constexpr off_t kMaxSize = 10240000;

private:
    void WriteLine(const std::string& text);
    void SizeCheck();  // caller holds mutex_

    std::atomic<int> fd_{-1};
    int lineCount_ = 0;
    std::string path_;
    std::mutex mutex_;
};

// The log of this process, created first by the entry function; nullptr when there is none.
extern CAgentFileLog* AgentLog;

// Logs one line through AgentLog, when there is one.
#define AGENT_LOG(source, line, ...)                      \
    do {                                                  \
        if (AgentLog)                                     \
            AgentLog->Log((source), (line), __VA_ARGS__); \
    } while (0)
