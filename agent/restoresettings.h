#pragma once
#include <string>

// One restore item of a restore job, read from the job's restore settings text.
struct DB_RESTORE_DATA {
};
