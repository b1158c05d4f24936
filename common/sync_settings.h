#pragma once
#include <memory>
#include <string>
#include <vector>

// The synchronisation settings text (tbljob.resbackups of a synchronisation job): XML with
// the root "sync", the top-level elements server/name, target/name, overwrite/value,
// version/value and selection, one element per item in selection. Version 1 carries the
// servers and the overwrite flag once, at the top; version 0 (no version element, or 0)
// in every item. Both versions are read; version 1 is written.

// The settings of one item to synchronise: a whole database or one table, from the source
// server into a database of the target server. The agent's item (DB_SYNC_DATA) adds its
// commands to it.
struct DB_SYNC_SETTINGS {
    int backuplevel = 0;          // 0 database, 1 table
    std::string servername;       // source server
    std::string dbname;           // source database
    std::string tablename;        // empty for a database item
    std::string target_server;    // target server
    std::string target_dbname;    // target database
    std::string charset;          // the job's character-set text (tbljob.defcharset)
    int overwrite = 0;            // 1: drop and re-create the target database of a database item
};

// A whole settings text.
struct TSyncSettings {
    int version = 0;              // as read; the writer always writes 1
    std::string servername;       // source server (top-level server/name)
    std::string target_server;    // target server (top-level target/name)
    int overwrite = 0;            // top-level overwrite/value
    std::vector<DB_SYNC_SETTINGS> items;
};

// Reads a whole settings text. Items get, for version 0, their own servername,
// target_server and overwrite; for any other version (decided after the whole text) the
// top-level ones. charset stays empty. False (settings untouched) for an empty text.
// Raises TSettingsTextError (settings_text.h) for a text that is not well-formed XML or a
// backuplevel, overwrite or version that is not an integer; settings is untouched then.
bool read_sync_settings(const std::string& text, TSyncSettings& settings);

// The version-1 text of the settings: the top-level servername, target_server and
// overwrite; per item backuplevel, dbname, target_dbname and (table items) tablename. Every
// item element is named "sync_item", whatever its names hold: readers take the items by
// their children, so any database or table name is written as it is (older texts named
// items "sync_" + a name, and still read).
std::string build_sync_settings(const TSyncSettings& settings);

// Selection lines, one per source and target database pair:
//   db=>target   db=>target[t1,t2]   db   db[t1,t2]
// The last two (no target part) are the backup selection lines that a filter or an
// exclusion yields; their target database has the source's name. A line cannot carry a
// name that holds "[", "]", "," or "=>": the agent therefore keeps its selection taken
// apart (TSyncSelection) and uses the lines only where a text is asked for.

// One selection line taken apart: the source database, the target database and the
// tables (none: the whole database). Any name stays as it is.
struct TSyncSelection {
    std::string database;
    std::string target;
    std::vector<std::string> tables;
    bool operator==(const TSyncSelection&) const = default;
};

// The line of a selection: "db=>target", with "[t1,t2]" when it names tables.
std::string sync_selection_line(const TSyncSelection& selection);

// A selection line cut into source database, target database and tables: split at the
// first "[" as parse_selection_line does, the database part at its first "=>"; without
// "=>" the target is the source.
void parse_sync_selection_line(const std::string& line, std::string& database, std::string& target,
                               std::vector<std::string>& tables);

// First pass over a stored synchronisation settings text (either version): the top-level
// values go to the out parameters, each item to the selection (add_sync_selection). The
// out values start at 0 / empty; the selection is appended to. False for an empty text.
// Raises TSettingsTextError (settings_text.h) for a text that is not well-formed XML or a
// backuplevel, overwrite or version that is not an integer.
bool read_sync_database_list(const std::string& resbackups, int& version, std::string& sourceServer,
                             std::string& targetServer, int& overwrite, std::vector<TSyncSelection>& selection);

// The same as selection lines (sync_selection_line of each).
bool read_sync_database_list(const std::string& resbackups, int& version, std::string& sourceServer,
                             std::string& targetServer, int& overwrite, std::vector<std::string>& lines);

// Adds an item (level, source and target database, table) to the selection: a database
// item as a new entry; a table item to the first entry of the same source and target
// (an entry of the whole database becomes one of this table), else as a new entry.
void add_sync_selection(std::vector<TSyncSelection>& selection, int backuplevel, const std::string& database,
                        const std::string& target, const std::string& table);

// The same on selection lines, with the key "db=>target": a database item as a new line;
// a table item into the first line that is the key itself or starts with key + "[", else
// as a new line key[table].
void add_sync_selection_line(std::vector<std::string>& lines, int backuplevel, const std::string& key,
                             const std::string& table);

// The agent's own version-1 text from a selection (build_sync_settings above): one
// database item per entry without tables, one table item per table. Always true.
bool build_sync_settings(const std::vector<TSyncSelection>& selection, const std::string& sourceServer,
                         const std::string& targetServer, int overwrite, std::string& text);

// The same from selection lines (parse_sync_selection_line of each).
bool build_sync_settings(const std::vector<std::string>& lines, const std::string& sourceServer,
                         const std::string& targetServer, int overwrite, std::string& text);

// The items of a settings text, in document order, appended to items; charset is the
// job's. Version 0: each item's own servername, target_server and overwrite. Any other
// version: the top-level values given here (those that read_sync_database_list returned
// for the stored text). False for an empty text. Raises as read_sync_database_list; items
// is left as it was then.
bool read_sync_item_settings(const std::string& text, int version, const std::string& sourceServer,
                             const std::string& targetServer, int overwrite, const std::string& charset,
                             std::vector<DB_SYNC_SETTINGS>& items);

// The same into records of a type that holds DB_SYNC_SETTINGS (the agent's DB_SYNC_DATA),
// whose other fields keep their defaults.
template <typename Item>
bool read_sync_items(const std::string& text, int version, const std::string& sourceServer,
                     const std::string& targetServer, int overwrite, const std::string& charset,
                     std::vector<std::unique_ptr<Item>>& items)
{
    std::vector<DB_SYNC_SETTINGS> read;
    if (!read_sync_item_settings(text, version, sourceServer, targetServer, overwrite, charset, read))
        return false;
    for (DB_SYNC_SETTINGS& settings : read) {
        auto item = std::make_unique<Item>();
        static_cast<DB_SYNC_SETTINGS&>(*item) = std::move(settings);
        items.push_back(std::move(item));
    }
    return true;
}
