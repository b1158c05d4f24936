/*
 * Collects column names and ready-made SQL literals in two parallel vectors and joins them into
 * one statement on GetSql. The typed Add methods turn values into literals and all go through
 * AddField. AddField brackets names for kind 0 and replaces the value of a column already added,
 * so the first addition fixes a column's place.
 */
#include "sql_maker.h"

#include <strings.h>

#include "catalog_db.h"
#include "helpers.h"

TSqlMaker::TSqlMaker(std::string table, int kind) : table_(std::move(table)), kind_(kind) {}

void TSqlMaker::AddString(const std::string& name, const std::string& value)
{
    AddField(name, SqlQuote(value));
}

void TSqlMaker::AddInteger(const std::string& name, int value)
{
    AddField(name, std::to_string(value));
}

void TSqlMaker::AddDateTime(const std::string& name, TDateTime value)
{
    // Kind 0 writes dates between '#' signs, while the other kinds write them as quoted strings.
    if (kind_ == 0)
        AddField(name, FormatDateTime("'#'yyyy-mm-dd hh:mm:ss'#'", value));
    else
        AddField(name, "'" + FormatDateTime("yyyy-mm-dd hh:mm:ss", value) + "'");
}

void TSqlMaker::AddField(const std::string& nameIn, const std::string& literal)
{
    std::string name = kind_ == 0 ? "[" + nameIn + "]" : nameIn;
    for (size_t i = 0; i < names_.size(); ++i) {
        // The case-blind compare runs on the bracketed form. After "Name" and then "NAME", one
        // column remains, holding the later value.
        if (strcasecmp(names_[i].c_str(), name.c_str()) == 0) {
            values_[i] = literal;
            return;
        }
    }
    names_.push_back(name);
    values_.push_back(literal);
}

bool TSqlMaker::HasField(const std::string& nameIn) const
{
    std::string name = kind_ == 0 ? "[" + nameIn + "]" : nameIn;
    for (const std::string& n : names_)
        if (strcasecmp(n.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

void TSqlMaker::Clear()
{
    names_.clear();
    values_.clear();
    // Clear also returns to insert mode, so a reused maker needs SetUpdateMode again.
    mode_ = 0;
}

std::string TSqlMaker::GetSql() const
{
    if (mode_ == 0) {
        return Format("insert into %s (%s) values (%s)", table_.c_str(), JoinStrings(names_).c_str(),
                      JoinStrings(values_).c_str());
    }
    std::string set;
    // Pairs come out in the order the columns were first added, e.g. " set [a]=1,[b]='x'".
    for (size_t i = 0; i < names_.size(); ++i) {
        std::string pair = names_[i] + "=" + values_[i];
        if (set.empty())
            set += " set " + pair;
        else
            set += "," + pair;
    }
    return Format("update %s %s", table_.c_str(), set.c_str());
}
