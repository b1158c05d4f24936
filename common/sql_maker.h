#pragma once
#include <string>
#include <vector>

#include "date_time.h"

// Builds the text of one INSERT or UPDATE statement from column/value pairs. Callers
// append their own " where id=N" to an update.
class TSqlMaker {
public:
    TSqlMaker(std::string table, int kind);

    void AddString(const std::string& name, const std::string& value);
    void AddInteger(const std::string& name, int value);
    void AddDateTime(const std::string& name, TDateTime value);
    void AddField(const std::string& name, const std::string& literal);
    // True when a column of this name (any letter case) has been added.
    bool HasField(const std::string& name) const;

    void SetUpdateMode() { mode_ = 1; }
    void SetInsertMode() { mode_ = 0; }
    void Clear();
    std::string GetSql() const;

private:
    std::vector<std::string> names_;
    std::vector<std::string> values_;
    int mode_ = 0;  // 0 insert, 1 update
    std::string table_;
    int kind_;      // 0 the catalogue; 1-3 other database kinds
};
