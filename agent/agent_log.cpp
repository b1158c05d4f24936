/*
 * Writes the agent's log file. Each message becomes one line "[time][file, line] : text",
 * formatted outside the lock and written under mutex_ by an appending write. WritePosition stores
 * the prefix in a thread-local string that the same thread's next WriteMessage completes, so
 * threads splitting their lines this way do not swap prefixes. Once enough lines are written, the
 * size is checked and an oversized file is emptied in place.
 */
#include "agent_log.h"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "date_time.h"
#include "helpers.h"

namespace fs = std::filesystem;

CAgentFileLog* AgentLog = nullptr;

namespace {

constexpr size_t kMaxMessage = 65535;  // longer messages are cut

// The prefix of this thread's line between WritePosition and WriteMessage.
thread_local std::string pendingPrefix;

std::string NowText()
{
    return FormatDateTime("yyyy-mm-dd hh:mm:ss", Now());
}

std::string BaseName(const char* source)
{
    // Both separators cut, so "src\agent/x.cpp" gives "x.cpp"; a null source gives an empty name.
    std::string s = source ? source : "";
    size_t cut = s.find_last_of("\\/");
    return cut == std::string::npos ? s : s.substr(cut + 1);
}

std::string Prefix(const char* source, int line)
{
    return "[" + NowText() + "][" + BaseName(source) + ", " + std::to_string(line) + "] : ";
}

std::string MessageText(const char* fmt, va_list ap)
{
    std::string msg = FormatV(fmt, ap);
    if (msg.size() > kMaxMessage)
        msg.resize(kMaxMessage);
    return msg;
}

}  // namespace

CAgentFileLog::CAgentFileLog(const std::string& programName)
{
    std::string name = programName;
    // With no name given, the name comes from the /proc/self/exe link. If that link cannot be
    // read, fd_ stays -1 and every later call returns early.
    if (name.empty()) {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec)
            return;
        name = exe.filename().string();
    }
    std::string dir = DataLogFolder();
    CreateSharedDirectory(dir);
    // Only the file name is kept and its extension replaced: "Quessel" gives "Quessel.log", and
    // "agent.bin" gives "agent.log".
    path_ = dir + "/" + fs::path(name).filename().replace_extension(".log").string();

    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd_ < 0)
        return;
    // The lock is taken here because SizeCheck requires its caller to hold mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    SizeCheck();
    WriteLine("----------------------------Begin(" + NowText() + ")-----------------------------");
}

CAgentFileLog::~CAgentFileLog()
{
    if (fd_ < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        WriteLine("----------------------------End(" + NowText() + ")-------------------------------");
    }
    close(fd_);
    fd_ = -1;
}

void CAgentFileLog::SizeCheck()
{
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0 || st.st_size <= kMaxSize)
        return;
    // Appends go to the new end, so emptying the file in place restarts it.
    if (ftruncate(fd_, 0) != 0) {
        // If the file cannot be emptied the log shuts itself off: fd_ at -1 turns every later
        // write into a no-op.
        close(fd_);
        fd_ = -1;
        return;
    }
    lineCount_ = 0;
}

void CAgentFileLog::WriteLine(const std::string& text)
{
    if (fd_ < 0)
        return;
    // The size is checked only after more than 100 lines. lineCount_ is reset only by a
    // truncation, so after 101 lines every further line checks until the file is emptied.
    if (lineCount_ > 100)
        SizeCheck();
    if (fd_ < 0)
        return;
    std::string line = text + "\n";
    const char* p = line.data();
    size_t left = line.size();
    // A short write resumes where it stopped, and an interrupted one is retried.
    while (left > 0) {
        ssize_t n = write(fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // a full disk loses the line, as the log has nobody to tell
        p += n;
        left -= static_cast<size_t>(n);
    }
    ++lineCount_;
}

void CAgentFileLog::WritePosition(const char* source, int line)
{
    if (fd_ >= 0)
        pendingPrefix = Prefix(source, line);
}

void CAgentFileLog::WriteMessage(const char* fmt, ...)
{
    if (fd_ < 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    // The prefix is moved out and cleared per thread, so a WriteMessage with no WritePosition
    // before it writes the bare message.
    std::string text = std::move(pendingPrefix) + MessageText(fmt, ap);
    va_end(ap);
    pendingPrefix.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine(text);
}

void CAgentFileLog::Log(const char* source, int line, const char* fmt, ...)
{
    if (fd_ < 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::string text = Prefix(source, line) + MessageText(fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine(text);
}
