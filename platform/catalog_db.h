#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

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

// A result set read whole into memory, walked row by row.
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

// A value bound to a statement's "?": NULL, an integer or a text. Text never becomes
// part of the statement, so quotes, "%", "#", ";" and "--" in it are only data.
using TSqlValue = std::variant<std::nullptr_t, int64_t, std::string>;

class TCatalogDb;

// One prepared statement, finalised when it goes. The text is in the catalogue's Jet
// dialect (translated like TCatalogDb's); values go in through "?" marks, in order.
//   TCatalogStatement st(db, "select * from tbljob where jobname=?");
//   st.Bind({name});
//   std::unique_ptr<TQuery> q = st.Query();
class TCatalogStatement {
public:
    TCatalogStatement(TCatalogDb& db, const std::string& jetSql);
    ~TCatalogStatement();
    TCatalogStatement(const TCatalogStatement&) = delete;
    TCatalogStatement& operator=(const TCatalogStatement&) = delete;

    // False when the text did not compile; Error() tells why.
    bool Prepared() const { return st_ != nullptr; }
    // Binds values to the marks 1..n; a count that does not match the marks is an error.
    bool Bind(const std::vector<TSqlValue>& values);
    // Runs to the end; the rows are read whole. nullptr on failure.
    std::unique_ptr<TQuery> Query();
    // Runs a statement that returns no rows (any rows are skipped).
    bool Execute();
    const std::string& Error() const { return error_; }
    // The SQLite result code of the failure (TCatalogDb::kNotOpen without a connection).
    int ErrorCode() const { return code_; }

private:
    bool Fail(const std::string& text, int code);
    TCatalogDb& db_;
    sqlite3_stmt* st_ = nullptr;
    std::string error_;
    int code_ = 0;
};

// The connection to the catalogue file.
class TCatalogDb {
public:
    TCatalogDb() = default;
    ~TCatalogDb();
    TCatalogDb(const TCatalogDb&) = delete;
    TCatalogDb& operator=(const TCatalogDb&) = delete;

    // Opens an existing file (create = false) or makes a new one. Sets the busy timeout, so
    // that a writer waits for another process instead of failing at once.
    bool Open(const std::string& path, bool create = false);
    // How long a statement waits for another process's lock before it fails as busy; kept
    // for later opens. A window wants a short wait, a job a long one.
    void SetBusyTimeout(int ms);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }

    // Execute runs a script (any number of statements); Query runs one statement.
    bool Execute(const std::string& jetSql);
    std::unique_ptr<TQuery> Query(const std::string& jetSql);
    // One statement with its "?" marks bound to values, in order.
    bool Execute(const std::string& jetSql, const std::vector<TSqlValue>& values);
    std::unique_ptr<TQuery> Query(const std::string& jetSql, const std::vector<TSqlValue>& values);
    int64_t LastInsertId() const;
    // The rows the last insert, update or delete on this connection changed.
    int64_t Changes() const;
    const std::string& LastError() const { return lastError_; }
    // The last failure was another process's lock outlasting the busy timeout: nothing
    // was written, and the same statement may succeed later.
    bool LastErrorBusy() const;
    // The last failure was a statement without an open connection.
    bool LastErrorNotOpen() const { return lastCode_ == kNotOpen; }

    // While held, a statement outside a transaction fails at once as busy, without running:
    // an action that found the file locked stops there instead of waiting again at each
    // statement that follows. Inside a transaction statements still run, so that it ends.
    void HoldBusy(bool held) { busyHeld_ = held; }

    // True while an explicit transaction is open; RollbackOpenTransaction ends one that
    // was left open, so that the lock it holds goes.
    bool InTransaction() const;
    void RollbackOpenTransaction();

    static constexpr int kBusyTimeoutMs = 60000;
    static constexpr int kNotOpen = -1;

private:
    friend class TCatalogStatement;
    void SetLastError(const std::string& text, int code);
    // HoldBusy in force for a statement about to run: the busy failure is recorded.
    bool RefusedAsBusy(std::string& text, int& code) const;
    sqlite3* db_ = nullptr;
    std::string lastError_;
    int lastCode_ = 0;
    int busyTimeoutMs_ = kBusyTimeoutMs;
    bool busyHeld_ = false;
};
