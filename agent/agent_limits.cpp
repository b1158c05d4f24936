/*
 * Decides whether an agent may run. A job parameter becomes a per-job guard file name, and
 * TAgentLimits holds advisory file locks in the Locks folder: one for the job, and one of
 * maxAgents numbered slot files. Acquire first drops whatever it held, then takes the job guard,
 * then the first free slot. Release and the destructor let both go.
 */
#include "agent_limits.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

#include "helpers.h"

bool ParseJobParameter(const std::string& param, int& jobId)
{
    static const std::string kPrefix = "jobid=";
    // For example, "jobid= -42" passes the prefix, skips the blank, reads the sign and gives -42.
    // "jobid=x" has no digits and falls through to the name form.
    if (param.compare(0, kPrefix.size(), kPrefix) != 0)
        return false;
    size_t pos = kPrefix.size();
    while (pos < param.size() && std::isspace(static_cast<unsigned char>(param[pos])))
        ++pos;
    bool negative = false;
    if (pos < param.size() && (param[pos] == '+' || param[pos] == '-'))
        negative = param[pos++] == '-';
    size_t digits = pos;
    long long value = 0;
    while (pos < param.size() && std::isdigit(static_cast<unsigned char>(param[pos]))) {
        value = value * 10 + (param[pos] - '0');
        // The bound INT_MAX + 1 keeps -2147483648 reachable, since the range is checked again
        // after the sign. It also stops the long long from growing without end on long digit runs.
        if (value > static_cast<long long>(INT_MAX) + 1)
            return false;  // no int holds it: the text is a name
        ++pos;
    }
    if (pos == digits)
        return false;
    if (negative)
        value = -value;
    if (value > INT_MAX || value < INT_MIN)
        return false;
    jobId = static_cast<int>(value);
    return true;
}

std::string JobGuardName(const std::string& param)
{
    int id = 0;
    // Numeric parameters are normalised, so "jobid=7" and "jobid=007" share the guard
    // "vdrl_unique_name_7".
    if (ParseJobParameter(param, id))
        return Format("vdrl_unique_name_%d", id);
    // A parameter not read as a number keeps its whole text, so "jobid=abc" and "abc" get
    // different guards.
    return "vdrl_unique_name_" + param;
}

std::string JobGuardFileName(const std::string& param)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : JobGuardName(param)) {
        if (std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '=') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            // Each escaped byte becomes three characters, so a blank is written %20. '%' is itself
            // escaped, which keeps two different names from sharing a file below the length cut.
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    constexpr size_t kMaxEncoded = 200;  // a file name holds 255 bytes
    // Past 200 characters the name keeps its first 160, then '~' and 16 hex digits of a hash over
    // the raw parameter. That is 177 characters, plus ".lock".
    if (encoded.size() > kMaxEncoded) {
        uint64_t hash = 1469598103934665603ull;  // FNV-1a: the same in every agent build
        for (unsigned char c : param) {
            hash ^= c;
            hash *= 1099511628211ull;
        }
        encoded = encoded.substr(0, 160) + Format("~%016llx", static_cast<unsigned long long>(hash));
    }
    return encoded + ".lock";
}

std::string AgentLocksFolder()
{
    std::string folder = DataLocksFolder();
    CreateSharedDirectory(folder);
    return folder + "/";
}

TAgentLimits::TAgentLimits(int maxAgents, std::string locksFolder)
    : maxAgents_(maxAgents), folder_(std::move(locksFolder))
{
    IncludeBackslash(folder_);
}

TAgentLimits::~TAgentLimits()
{
    Release();
}

namespace {

// True when the lock file exists or could be made.
bool CanOpenLockFile(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

}  // namespace

TAgentAdmission TAgentLimits::Acquire(const std::string& param)
{
    Release();
    std::string guardPath = folder_ + JobGuardFileName(param);
    // When the guard file cannot be opened, the run goes on without a job guard. When the file
    // exists but another process holds it, the agent is refused before any slot is tried.
    if (CanOpenLockFile(guardPath)) {
        auto guard = std::make_unique<TFileLock>(guardPath);
        if (!guard->TryLock())
            return TAgentAdmission::JobRunning;
        jobLock_ = std::move(guard);
    }
    // Slots are tried from 1 upward and the first free one is kept. A slot file that cannot be
    // locked, whether taken or not creatable, counts as busy.
    for (int slot = 1; slot <= maxAgents_; ++slot) {
        auto lock = std::make_unique<TFileLock>(folder_ + Format("max_vandrel_agent_count.%d.lock", slot));
        if (lock->TryLock()) {
            slotLock_ = std::move(lock);
            slot_ = slot;
            return TAgentAdmission::Admitted;
        }
    }
    // When no slot is free the job guard is let go too, so a refused agent holds nothing.
    jobLock_.reset();
    return TAgentAdmission::NoSlot;
}

void TAgentLimits::Release()
{
    slotLock_.reset();
    slot_ = 0;
    jobLock_.reset();
}
