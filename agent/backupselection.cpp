/*
 * Turns the text of a database selection into names: a selection line into a database and its
 * tables, a filter pattern into two masks, and a text into lines.
 */
#include "backupselection.h"

void parse_selection_line(const std::string& line, std::string& database, std::vector<std::string>& tables)
{
    tables.clear();
    size_t p = line.find('[');
    if (p == std::string::npos) {
        database = line;
        return;
    }
    database = line.substr(0, p);
    // The first "]" anywhere is taken, so in "db]x[t]" it lies before the "[" and no tables are
    // returned; any text after the "]" is ignored.
    size_t q = line.find(']');
    if (q == std::string::npos || q <= p)
        return;
    std::string inner = line.substr(p + 1, q - p - 1);
    size_t start = 0;
    // Each comma closes one piece, so "a,,b" gives "a", "", "b" and "[]" gives one empty name.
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
    size_t dot = pattern.find('.');
    if (dot == std::string::npos) {
        databaseMask = pattern;
        tableMask.clear();
        return;
    }
    databaseMask = pattern.substr(0, dot);
    tableMask = pattern.substr(dot + 1);
}

std::vector<std::string> SplitTextLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            // The LF of a CR LF pair is skipped so the pair counts as one break, while "a\n\nb"
            // still keeps its empty middle line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        lines.push_back(cur);
    return lines;
}
