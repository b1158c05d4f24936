/*
 * Keeps every report line a job writes, as its level digit, a space and the message. A mutex
 * guards the list, so lines added from a job's worker thread and read by the test stay whole. Each
 * query helper takes its own copy through Lines() and scans that copy. Two public counters tally
 * the transfer begin and end calls.
 */
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "job_context.h"

// A job thread stand-in that keeps every report line ("0 text", "1 text", "2 text").
class TRecordingContext : public TJobRunContext {
public:
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy made under the lock, so a caller's scan sees one fixed snapshot while
        // lines keep arriving.
        return lines_;
    }
    std::string AllText() const
    {
        std::string all;
        for (const std::string& l : Lines())
            all += l + "\n";
        return all;
    }
    bool HasLine(const std::string& line) const
    {
        for (const std::string& l : Lines())
            if (l == line)
                return true;
        return false;
    }
    bool HasLineContaining(const std::string& part) const
    {
        for (const std::string& l : Lines())
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    int transferBegins = 0;
    int transferEnds = 0;
    void TransferBegin() override { ++transferBegins; }
    void TransferEnd() override { ++transferEnds; }

protected:
    void AddLogLine(int level, const std::string& message) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Level 2 with message "x" is stored as "2 x", the exact form HasLine compares against.
        lines_.push_back(std::to_string(level) + " " + message);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
