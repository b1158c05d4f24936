#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

// One value of a result row. NULL reads as 0 or "", as columns that a schema upgrade
// added are NULL in older rows.
class TField {
public:
    TField() = default;
    explicit TField(const std::optional<std::string>* value) : value_(value) {}
    bool IsNull() const { return !value_ || !value_->has_value(); }
    std::string AsString() const { return IsNull() ? std::string() : **value_; }
    int AsInteger() const;
    int64_t AsInt64() const;

private:
    const std::optional<std::string>* value_ = nullptr;
};

// A result set read whole into memory, walked like the original's query objects.
class TQuery {
public:
    TQuery(std::vector<std::string> columns, std::vector<std::vector<std::optional<std::string>>> rows);
    bool Eof() const { return pos_ >= rows_.size(); }
    void First() { pos_ = 0; }
    void Next() { if (pos_ < rows_.size()) ++pos_; }
    size_t RecordCount() const { return rows_.size(); }
    bool HasField(const std::string& name) const { return IndexOf(name) >= 0; }
    // A missing column or a read past the end gives a NULL field.
    TField FieldByName(const std::string& name) const;
    const std::vector<std::string>& Columns() const { return columns_; }

private:
    int IndexOf(const std::string& name) const;
    std::vector<std::string> columns_;
    std::vector<std::vector<std::optional<std::string>>> rows_;
    size_t pos_ = 0;
};

// Turns the catalogue's Jet SQL into SQLite SQL, outside string literals only:
// column types of CREATE/ALTER TABLE, "#yyyy-mm-dd hh:mm:ss#" date literals and "top N".
std::string TranslateJetSql(const std::string& sql);

// A text value as an SQL literal: quoted, every ' doubled. Every text value placed
// into a printf-built statement goes through here.
std::string SqlQuote(const std::string& value);

// The connection to the catalogue file.
class TCatalogDb {
public:
    TCatalogDb() = default;
    ~TCatalogDb();
    TCatalogDb(const TCatalogDb&) = delete;
    TCatalogDb& operator=(const TCatalogDb&) = delete;

    // Opens an existing file (create = false) or makes a new one. Sets a busy timeout, so
    // that a writer waits for another process instead of failing at once.
    bool Open(const std::string& path, bool create = false);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }

    bool Execute(const std::string& jetSql);
    std::unique_ptr<TQuery> Query(const std::string& jetSql);
    int64_t LastInsertId() const;
    const std::string& LastError() const { return lastError_; }

    static constexpr int kBusyTimeoutMs = 60000;

private:
    sqlite3* db_ = nullptr;
    std::string lastError_;
};
