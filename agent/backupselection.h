#pragma once
#include <string>
#include <vector>

// "name" gives the database and no tables; "name[t1,t2]" the database and its listed
// tables (empty pieces included). A "[" without a "]" after it names the whole database.
void parse_selection_line(const std::string& line, std::string& database, std::vector<std::string>& tables);

// "dbmask.tablemask": the text before the first "." and the rest; no "." gives no table mask.
void split_filter_pattern(const std::string& pattern, std::string& databaseMask, std::string& tableMask);

// Lines of a text separated by CR LF, a lone CR or a lone LF (no empty last line for a
// text that ends with a break).
std::vector<std::string> SplitTextLines(const std::string& text);
