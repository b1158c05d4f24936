#pragma once
#include <memory>
#include <string>
#include <vector>

#include "mysqlcommand.h"

// One item to synchronise: a whole database or one table, from the source server into a
// database of the target server. The reader fills the settings; the engine fills the
// backup file and the two command lines.
struct DB_SYNC_DATA {
    int backuplevel = 0;          // 0 database, 1 table
    std::string servername;       // source server
    std::string dbname;           // source database
    std::string tablename;        // empty for a database item
    std::string target_server;    // target server
    std::string target_dbname;    // target database
    std::string backupfile;       // full path of the kept backup file (engine)
    TMySqlCommand dumpcommand;    // mysqldump command (engine)
    TMySqlCommand clientcommand;  // mysql command for the target (engine); no program when
                                  // the target could not be prepared
    std::string charset;          // the job's character-set text (tbljob.defcharset)
    int overwrite = 0;            // 1: drop and re-create the target database of a database item
};

// Selection lines, one per source and target database pair:
//   db=>target   db=>target[t1,t2]   db   db[t1,t2]
// The last two (no target part) are the backup selection lines that a filter or an
// exclusion yields; their target database has the source's name.

// First pass over a stored synchronisation settings text (either version): the top-level
// values go to the out parameters, each item to a selection line (add_sync_selection_line
// with the key dbname + "=>" + target_dbname). The out values start at 0 / empty; lines
// are appended. False for an empty text. Raises TSettingsTextError (settingstext.h) for a
// text that is not well-formed XML or a backuplevel, overwrite or version that is not an
// integer.
bool read_sync_database_list(const std::string& resbackups, int& version, std::string& sourceServer,
                             std::string& targetServer, int& overwrite, std::vector<std::string>& lines);

// Adds the item (level, key "db=>target", table) to the lines: a database item as a new
// line; a table item into the first line that is the key itself or starts with key + "[",
// else as a new line key[table].
void add_sync_selection_line(std::vector<std::string>& lines, int backuplevel, const std::string& key,
                             const std::string& table);

// The agent's own version-1 text from selection lines: one database item per line without
// tables, one table item per listed table. Always true. Raises TSettingsTextError when a
// database name cannot be part of an XML element name ("sync_" + name); no name is
// altered to fit.
bool build_sync_settings(const std::vector<std::string>& lines, const std::string& sourceServer,
                         const std::string& targetServer, int overwrite, std::string& text);

// The items of a settings text as records, in document order, appended to items; the
// engine's three texts stay empty and charset is the job's. Version 0: each item's own
// servername, target_server and overwrite. Any other version: the top-level values given
// here (those that read_sync_database_list returned for the stored text). False for an
// empty text. Raises as read_sync_database_list; items is left as it was then.
bool read_sync_items(const std::string& text, int version, const std::string& sourceServer,
                     const std::string& targetServer, int overwrite, const std::string& charset,
                     std::vector<std::unique_ptr<DB_SYNC_DATA>>& items);
