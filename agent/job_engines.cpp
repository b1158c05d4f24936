/*
 * Maps a job type index to the function that runs it, checking atomic per-type test overrides
 * first, so tests can swap an engine while job threads read it.
 */
#include "job_engines.h"

#include <array>
#include <atomic>

#include "backup_engine.h"
#include "restore_engine.h"
#include "sync_engine.h"

namespace {

constexpr int kJobTypeCount = 3;

// The built-in engines by job type.
constexpr std::array<TJobEngine, kJobTypeCount> kEngines = {run_backup_job, run_restore_job, run_sync_job};

std::array<std::atomic<TJobEngine>, kJobTypeCount> testEngines{};

}  // namespace

TJobEngine GetJobEngine(int jobtype)
{
    if (jobtype < 0 || jobtype >= kJobTypeCount)
        return nullptr;
    if (TJobEngine engine = testEngines[jobtype].load())
        return engine;
    return kEngines[jobtype];
}

void SetJobEngineForTests(int jobtype, TJobEngine engine)
{
    if (jobtype >= 0 && jobtype < kJobTypeCount)
        testEngines[jobtype] = engine;
}
