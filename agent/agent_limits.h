#pragma once
#include <memory>
#include <string>

#include "file_lock.h"

// The job parameter rule: the parameter names a job by number when it holds "jobid=" and
// "jobid=%d" scans one integer from its first character (blanks and a sign may come
// before the digits; the number ends at the first non-digit). Otherwise the whole
// parameter is a job name.
bool ParseJobParameter(const std::string& param, int& jobId);

// The name of a job's guard: "vdrl_unique_name_%d" (by number) or "vdrl_unique_name_%s"
// (the parameter unchanged, by name).
std::string JobGuardName(const std::string& param);

// The guard's file in the Locks folder: the guard name with every byte other than
// letters, digits and "._-=" written as %XX, so any name (a "/" in it included) keeps a
// guard of its own; very long names end in a hash to fit a file name.
std::string JobGuardFileName(const std::string& param);

// <data folder>Locks/
std::string AgentLocksFolder();

inline constexpr int kMaxAgentCount = 100;

enum class TAgentAdmission {
    Admitted,
    JobRunning,  // another agent runs the same job
    NoSlot,      // every agent slot of the machine is taken
};

// The two limits of an agent process: one agent per job, and at most maxAgents agents
// on the machine. Both are advisory file locks, so the kernel gives them back when an
// agent dies, however it dies.
class TAgentLimits {
public:
    explicit TAgentLimits(int maxAgents = kMaxAgentCount, std::string locksFolder = AgentLocksFolder());
    ~TAgentLimits();
    TAgentLimits(const TAgentLimits&) = delete;
    TAgentLimits& operator=(const TAgentLimits&) = delete;

    // Takes the job's guard, then a slot. A guard file that cannot be made lets the run
    // go on unguarded; slots that cannot be made count as taken.
    TAgentAdmission Acquire(const std::string& param);
    void Release();

    bool JobGuarded() const { return jobLock_ != nullptr; }
    int Slot() const { return slot_; }  // 1-based; 0 when none is held

private:
    int maxAgents_;
    std::string folder_;
    std::unique_ptr<TFileLock> jobLock_;
    std::unique_ptr<TFileLock> slotLock_;
    int slot_ = 0;
};
