#pragma once
#include <string>

// One synchronisation item, read from the job's synchronisation settings text.
struct DB_SYNC_DATA {
};
