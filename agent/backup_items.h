#pragma once
#include <cstdint>
#include <string>

#include "mysql_command.h"

// One backup item of a backup job: a database or a table to dump. Its fields are filled
// by the database selection; the run sets ok, buffer and count.
struct TCommandData {
    std::string database;
    std::string table;     // empty for a database item
    int level = 0;         // 0 database item, 1 table item
    TMySqlCommand command; // the mysqldump command; command.Text() is its shown form
    std::string file;      // full path; the writer gives it the extension of its format
    int backupFormat = 0;  // copy of the job's backup_format
    std::string charset;   // the database's defaults, kept with its backup ("" unknown)
    std::string collation;
    bool ok = true;        // the item's outcome after the run
    char* buffer = nullptr;  // the run's read buffer while the item runs
    uint32_t count = 0;      // bytes in the buffer
};
