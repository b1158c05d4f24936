/*
 * Reads and writes the two line-based job texts: selection lines naming a database with optional
 * tables, and filter patterns of a database mask and a table mask. The readers split a text into
 * lines and parse each one without errors, so every line gives one entry. The writers build each
 * line as it stands and throw TSettingsTextError for any entry that would not read back the same,
 * which selection_line_fits checks by parsing the built line again.
 */
#include "selection_text.h"

#include "settings_text.h"

void parse_selection_line(const std::string& line, std::string& database, std::vector<std::string>& tables)
{
    tables.clear();
    // Uses the first "[" and the first "]"; anything after that "]" is ignored, a "]" before the
    // "[" gives no tables, and "db[]" gives one empty table name.
    size_t p = line.find('[');
    if (p == std::string::npos) {
        database = line;
        return;
    }
    database = line.substr(0, p);
    size_t q = line.find(']');
    if (q == std::string::npos || q <= p)
        return;
    std::string inner = line.substr(p + 1, q - p - 1);
    size_t start = 0;
    for (;;) {
        size_t comma = inner.find(',', start);
        if (comma == std::string::npos) {
            tables.push_back(inner.substr(start));
            break;
        }
        tables.push_back(inner.substr(start, comma - start));
        start = comma + 1;
    }
}

void split_filter_pattern(const std::string& pattern, std::string& databaseMask, std::string& tableMask)
{
    // Only the first "." splits, so "db.a.b" has the table mask "a.b".
    size_t dot = pattern.find('.');
    if (dot == std::string::npos) {
        databaseMask = pattern;
        tableMask.clear();
        return;
    }
    databaseMask = pattern.substr(0, dot);
    tableMask = pattern.substr(dot + 1);
}

std::string build_selection_line(const std::string& database, const std::vector<std::string>& tables)
{
    if (tables.empty())
        return database;
    std::string line = database + "[";
    for (size_t i = 0; i < tables.size(); ++i)
        line += (i ? "," : "") + tables[i];
    return line + "]";
}

namespace {

bool HasLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

bool selection_line_fits(const std::string& database, const std::vector<std::string>& tables)
{
    const std::string line = build_selection_line(database, tables);
    // An empty database is refused even though the empty line would parse back to itself.
    if (database.empty() || HasLineBreak(line))
        return false;
    std::string readDatabase;
    std::vector<std::string> readTables;
    parse_selection_line(line, readDatabase, readTables);
    // For example database "a[b" with table "t" builds "a[b[t]", which reads back as database "a"
    // and the table "b[t", so it does not fit.
    return readDatabase == database && readTables == tables;
}

std::vector<TSelectionEntry> parse_selection_text(const std::string& text)
{
    std::vector<TSelectionEntry> entries;
    for (const std::string& line : SplitTextLines(text)) {
        TSelectionEntry& e = entries.emplace_back();
        parse_selection_line(line, e.database, e.tables);
    }
    return entries;
}

std::string build_selection_text(const std::vector<TSelectionEntry>& entries)
{
    std::string text;
    for (const TSelectionEntry& e : entries) {
        const std::string line = build_selection_line(e.database, e.tables);
        // The first unfit entry throws, so no partial text is returned.
        if (!selection_line_fits(e.database, e.tables))
            throw TSettingsTextError("'" + line + "' cannot be written as a selection line");
        text += line + "\r\n";
    }
    return text;
}

std::vector<TFilterPattern> parse_filter_text(const std::string& text)
{
    std::vector<TFilterPattern> patterns;
    for (const std::string& line : SplitTextLines(text)) {
        TFilterPattern& p = patterns.emplace_back();
        split_filter_pattern(line, p.databaseMask, p.tableMask);
    }
    return patterns;
}

std::string build_filter_text(const std::vector<TFilterPattern>& patterns)
{
    std::string text;
    for (const TFilterPattern& p : patterns) {
        const std::string line = p.tableMask.empty() ? p.databaseMask : p.databaseMask + "." + p.tableMask;
        // A "." in the table mask is allowed, as reading splits at the first "."; an empty table
        // mask is written without the dot.
        if (p.databaseMask.empty() || p.databaseMask.find('.') != std::string::npos || HasLineBreak(line))
            throw TSettingsTextError("'" + line + "' cannot be written as a filter pattern");
        text += line + "\r\n";
    }
    return text;
}
