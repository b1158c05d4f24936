#pragma once
#include <string>

#include "mysql_command.h"
#include "sync_settings.h"
#include "target_db.h"

// One item to synchronise as the agent runs it: the settings read from the job's text,
// and what the engine fills in: the backup file and the two command lines.
struct DB_SYNC_DATA : DB_SYNC_SETTINGS {
    std::string backupfile;       // full path of the kept backup file (engine)
    TMySqlCommand dumpcommand;    // mysqldump command (engine)
    TMySqlCommand clientcommand;  // mysql command for the target (engine); no program when
                                  // the target could not be prepared
    TDatabaseCharset sourceDefaults;  // the source database's defaults (engine; empty unknown)
};
