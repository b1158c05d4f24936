#pragma once
#include "job_context.h"

class TtblJob;

// An engine runs one job: it leaves the job state in the record's status and reports
// through the context. Its result is not used.
using TJobEngine = bool (*)(TtblJob* job, TJobRunContext* thread);

// The engine of a job type (0 backup, 1 restore, 2 synchronise); nullptr when there is
// none for that type.
TJobEngine GetJobEngine(int jobtype);

// For tests: runs `engine` for jobs of that type instead; nullptr puts the built-in back.
void SetJobEngineForTests(int jobtype, TJobEngine engine);
