#pragma once
#include <memory>
#include <string>
#include <vector>

// The restore settings text (tbljob.resbackups of a restore job): XML with the root
// "restore" and one element per item. Readers do not use the item elements' names: older
// texts name them "restore_" + the database or table, this writer "restore_item".

// One restore item of a restore job, read from the job's restore settings text. The
// reader fills the settings; the restore engine fills the chosen backup (id, format,
// file) and the mysql command.
struct DB_RESTORE_DATA {
    int backuplevel = 0;          // 0 database, 1 table
    std::string servername;       // server the backup was made from
    std::string dbname;           // database the backup was made from
    std::string tablename;        // empty for a database item
    std::string target_server;    // configured server to restore into
    std::string target_dbname;    // database to restore into
    int backup_selection = 0;     // 0 the newest successful backup, 1 the backup chosen by id
    int backup_id = 0;            // tblbackups.id: the chosen one, or the one found
    std::string backupset;        // file name of the chosen backup (backup_selection 1), for the editor
    int backup_format = 0;        // of the backup found: 0 container, 1 raw, 2 gzip
    std::string backupfile;       // full path of the backup found
    std::string charset;          // character-set description, "<Default>" or empty
    std::string command;          // the mysql command line built for the item
    int overwrite = 0;            // 1: drop the target database first (database items)
};

// Reads the items of a restore settings text, one per element child of the root, in
// document order, and appends them to items. False (and nothing added) for an empty text.
// Raises TSettingsTextError (settings_text.h) for a text that is not well-formed XML or a
// number element that is not a decimal integer; items is left as it was.
bool read_restore_settings(const std::string& resbackups, std::vector<std::unique_ptr<DB_RESTORE_DATA>>& items);

inline constexpr const char* kRestoreItemElement = "restore_item";

// The restore settings text of the items, one kRestoreItemElement each, in order:
// backuplevel, servername, dbname, tablename (table items), charset, target_server,
// target_dbname, overwrite, backup_selection, and with backup_selection 1 also backupset
// and backup_id. The engine's fields are not written. Any name is written as it stands
// (as element text, escaped by the XML layer).
std::string build_restore_settings(const std::vector<DB_RESTORE_DATA>& items);
