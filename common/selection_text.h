#pragma once
#include <string>
#include <vector>

#include "helpers.h"

// The selection texts of a backup job: `databases` (selection lines, also the excluded
// lines when isexclude is set) and `filters` (filter patterns). Lines are separated by
// CR LF; the readers also take a lone CR or LF.
//
// Selection line: "db" names the whole database, "db[t1,t2]" the listed tables.
// Filter pattern: "dbmask" or "dbmask.tablemask" (masks as MatchesMask reads them).
// Names are written as they stand: nothing is quoted, so a name that the readers would
// cut differently cannot be written (the text writers raise TSettingsTextError).

// "name" gives the database and no tables; "name[t1,t2]" the database and its listed
// tables (empty pieces included). A "[" without a "]" after it names the whole database.
void parse_selection_line(const std::string& line, std::string& database, std::vector<std::string>& tables);

// "dbmask.tablemask": the text before the first "." and the rest; no "." gives no table mask.
void split_filter_pattern(const std::string& pattern, std::string& databaseMask, std::string& tableMask);

// Lines of a text separated by CR LF, a lone CR or a lone LF (no empty last line for a
// text that ends with a break).
inline std::vector<std::string> SplitTextLines(const std::string& text) { return SplitLines(text); }

// The line of a database and its tables: "db" without tables, "db[t1,t2]" with them.
// Written as it stands; selection_line_fits tells whether it reads back the same.
std::string build_selection_line(const std::string& database, const std::vector<std::string>& tables);

// True when build_selection_line of these names reads back as the same names (and as one
// line).
bool selection_line_fits(const std::string& database, const std::vector<std::string>& tables);

// One database of a selection text with its tables (none: the whole database).
struct TSelectionEntry {
    std::string database;
    std::vector<std::string> tables;
    bool operator==(const TSelectionEntry&) const = default;
};

// The entries of a selection text, one per line, in order.
std::vector<TSelectionEntry> parse_selection_text(const std::string& text);

// The selection text: one line per entry, each followed by CR LF. Raises TSettingsTextError
// "'<line>' cannot be written as a selection line" for an entry whose names would not read
// back the same (a database with "[" or "]" and tables, a table with "," or "]", a line
// break in any name).
std::string build_selection_text(const std::vector<TSelectionEntry>& entries);

// One filter pattern: database mask and table mask (empty: the whole database).
struct TFilterPattern {
    std::string databaseMask;
    std::string tableMask;
    bool operator==(const TFilterPattern&) const = default;
};

// The patterns of a filter text, one per line, in order.
std::vector<TFilterPattern> parse_filter_text(const std::string& text);

// The filter text: "dbmask" or "dbmask.tablemask" per pattern, each followed by CR LF.
// Raises TSettingsTextError "'<pattern>' cannot be written as a filter pattern" for a
// database mask with "." or an empty one, or a line break in either mask.
std::string build_filter_text(const std::vector<TFilterPattern>& patterns);
