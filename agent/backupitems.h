#pragma once
#include <string>

// One backup item of a backup job: a database or a table to dump. Its fields are filled
// by the database selection.
struct TCommandData {
};
