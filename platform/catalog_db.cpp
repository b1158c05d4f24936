/*
 * Runs the catalogue on SQLite while accepting statements written in Jet SQL. TranslateJetSql
 * rewrites date literals and SELECT TOP, and in CREATE or ALTER TABLE statements also the column
 * types, never touching quoted literals. TCatalogDb owns the connection and records the last error
 * text and code. Its parameterised Query and Execute prepare, bind and step through a
 * TCatalogStatement and then copy that statement's error back. A query's result is read in full
 * into a TQuery of column names and rows of optional strings, where nullopt is SQL NULL and TField
 * converts the text to numbers when asked.
 */
#include "catalog_db.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <regex>
#include <sqlite3.h>
#include <strings.h>

// Narrows the 64-bit value with a plain cast, so a value beyond int's range does not clamp to its
// limits.
int TField::AsInteger() const
{
    return static_cast<int>(AsInt64());
}

int64_t TField::AsInt64() const
{
    // NULL reads as 0, and so does text that starts with no number at all.
    if (IsNull())
        return 0;
    const std::string& s = **value_;
    char* end = nullptr;
    // strtoll stops at the first character that is not a digit, so "3.9" gives 3 and "0x10" gives
    // 0. Only text it cannot start on reaches strtod: ".75" parses as 0.75 and is then cast to 0.
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (end == s.c_str()) {
        // A REAL value written by SQLite arithmetic.
        double d = std::strtod(s.c_str(), &end);
        return end == s.c_str() ? 0 : static_cast<int64_t>(d);
    }
    return v;
}

TQuery::TQuery(std::vector<std::string> columns,
               std::vector<std::vector<std::optional<std::string>>> rows)
    : columns_(std::move(columns)), rows_(std::move(rows))
{
}

// Names match without regard to case, and the first of two columns with the same name wins.
int TQuery::IndexOf(const std::string& name) const
{
    for (size_t i = 0; i < columns_.size(); ++i)
        if (strcasecmp(columns_[i].c_str(), name.c_str()) == 0)
            return static_cast<int>(i);
    return -1;
}

TField TQuery::FieldByName(const std::string& name) const
{
    int i = IndexOf(name);
    // An unknown column, or a cursor past the last row, gives a default TField instead of failing.
    if (i < 0 || Eof())
        return TField();
    // The field points into rows_, so it stays valid only as long as this query.
    return TField(&rows_[pos_][static_cast<size_t>(i)]);
}

// Doubles each single quote and wraps the result in quotes: it's becomes 'it''s'.
std::string SqlQuote(const std::string& value)
{
    std::string out = "'";
    for (char c : value) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    out += "'";
    return out;
}

namespace {

// Patterns are built once: building a std::regex costs far more than matching it.
bool IsTableDdl(const std::string& sql)
{
    static const std::regex ddlRe("^\\s*(create|alter)\\s+table\\b", std::regex::icase);
    return std::regex_search(sql, ddlRe);
}

// Applies fn to every stretch of text that is outside a '...' literal.
template <typename Fn>
std::string MapOutsideLiterals(const std::string& sql, Fn fn)
{
    std::string out, plain;
    size_t i = 0;
    while (i < sql.size()) {
        // Example: x='a''b' and y gives fn the text "x=", copies the literal 'a''b' unchanged,
        // then gives fn " and y".
        if (sql[i] == '\'') {
            out += fn(plain);
            plain.clear();
            size_t j = i + 1;
            while (j < sql.size()) {
                if (sql[j] == '\'') {
                    // Two quotes in a row are an escaped quote inside the literal, not its end.
                    if (j + 1 < sql.size() && sql[j + 1] == '\'') {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // j is on the closing quote, so j + 1 includes it; for an unterminated literal j
            // equals sql.size(), and min keeps the copy inside the string, so the literal runs to
            // the end.
            j = std::min(j + 1, sql.size());
            out.append(sql, i, j - i);
            i = j;
        } else {
            plain += sql[i++];
        }
    }
    // The text after the last literal is mapped too; fn may receive an empty string here or
    // between two adjacent literals.
    out += fn(plain);
    return out;
}

}  // namespace

std::string TranslateJetSql(const std::string& sql)
{
    // The type rewrites apply only when the statement opens with CREATE or ALTER TABLE, so the
    // words counter, memo or datetime elsewhere stay as they are.
    const bool ddl = IsTableDdl(sql);
    static const std::regex counterRe("\\bcounter\\b", std::regex::icase);
    static const std::regex textRe("\\b(text\\s*\\(\\s*\\d+\\s*\\)|memo)(?=\\W|$)", std::regex::icase);
    static const std::regex datetimeRe("\\bdatetime\\b", std::regex::icase);
    static const std::regex dateLitRe("#(\\d{4}-\\d{1,2}-\\d{1,2}( \\d{1,2}:\\d{1,2}(:\\d{1,2})?)?)#");
    static const std::regex topRe("^(\\s*select\\s+(distinct\\s+)?)top\\s+(\\d+)\\s+", std::regex::icase);

    std::string limit;
    std::string out = MapOutsideLiterals(sql, [&](const std::string& part) {
        // A #y-m-d# literal, with optional h:m or h:m:s, becomes the same text in single quotes; a
        // # inside a quoted string is never seen here.
        std::string p = std::regex_replace(part, dateLitRe, "'$1'");
        if (ddl) {
            // counter becomes an autoincrement integer key, text(n) and memo become
            // case-insensitive TEXT with the length dropped, and datetime becomes TEXT.
            p = std::regex_replace(p, counterRe, "INTEGER PRIMARY KEY AUTOINCREMENT");
            p = std::regex_replace(p, textRe, "TEXT COLLATE NOCASE");
            p = std::regex_replace(p, datetimeRe, "TEXT");
        }
        return p;
    });
    std::smatch m;
    // TOP is handled on the whole statement after the literal pass, and only when SELECT, or
    // SELECT DISTINCT, TOP n opens it. Example: "select top 5 name from t;" becomes "select name
    // from t LIMIT 5"; the trailing semicolon and spaces are dropped so that LIMIT ends the
    // statement.
    if (std::regex_search(out, m, topRe)) {
        limit = m[3].str();
        out = m[1].str() + out.substr(static_cast<size_t>(m.position(0) + m.length(0)));
        while (!out.empty() && (std::isspace(static_cast<unsigned char>(out.back())) || out.back() == ';'))
            out.pop_back();
        out += " LIMIT " + limit;
    }
    return out;
}

TCatalogDb::~TCatalogDb()
{
    Close();
}

void TCatalogDb::SetLastError(const std::string& text, int code)
{
    lastError_ = text;
    lastCode_ = code;
}

bool TCatalogDb::LastErrorBusy() const
{
    // With extended codes the primary code is the low byte, so an extended busy or locked variant
    // still counts.
    const int primary = lastCode_ & 0xff;
    return lastCode_ > 0 && (primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
}

bool TCatalogDb::RefusedAsBusy(std::string& text, int& code) const
{
    // While busyHeld_ is set, each statement outside a transaction is refused with SQLITE_BUSY
    // before SQLite runs it; statements inside an open transaction are not refused.
    if (!busyHeld_ || InTransaction())
        return false;
    text = sqlite3_errstr(SQLITE_BUSY);
    code = SQLITE_BUSY;
    return true;
}

void TCatalogDb::SetBusyTimeout(int ms)
{
    busyTimeoutMs_ = ms;
    // With no connection only the value is kept, and Open applies it to the next connection.
    if (db_)
        sqlite3_busy_timeout(db_, ms);
}

bool TCatalogDb::InTransaction() const
{
    return db_ && sqlite3_get_autocommit(db_) == 0;
}

void TCatalogDb::RollbackOpenTransaction()
{
    if (InTransaction())
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool TCatalogDb::Open(const std::string& path, bool create)
{
    Close();
    SetLastError("", 0);
    // CREATE is added only on request, so otherwise a missing file fails to open instead of being
    // created empty.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite's generic open message gets the path appended, so the error names the file.
        std::string text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        if (text.empty() || text == "unable to open database file")
            text = "unable to open database file " + path;
        SetLastError(text, rc);
        // sqlite3_open_v2 can return a handle even when it fails; Close releases it and resets
        // db_.
        Close();
        return false;
    }
    sqlite3_busy_timeout(db_, busyTimeoutMs_);
    // From here on errors carry extended codes, which LastErrorBusy masks back to primary ones.
    sqlite3_extended_result_codes(db_, 1);
    // Not a database at all (a damaged or foreign file) fails here, not later.
    char* err = nullptr;
    rc = sqlite3_exec(db_, "PRAGMA foreign_keys=OFF; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        SetLastError(err ? err : sqlite3_errmsg(db_), rc);
        sqlite3_free(err);
        Close();
        return false;
    }
    return true;
}

void TCatalogDb::Close()
{
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

bool TCatalogDb::Execute(const std::string& jetSql)
{
    // The error is cleared first, so after a success the last error is empty.
    SetLastError("", 0);
    if (!db_) {
        SetLastError("The catalogue is not open", kNotOpen);
        return false;
    }
    std::string refused;
    int code = 0;
    if (RefusedAsBusy(refused, code)) {
        SetLastError(refused, code);
        return false;
    }
    // This form runs through sqlite3_exec, so the text may hold several statements separated by
    // semicolons; the bound form prepares only the first.
    std::string sql = TranslateJetSql(jetSql);
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        SetLastError(err ? err : sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
        sqlite3_free(err);
        return false;
    }
    return true;
}

std::unique_ptr<TQuery> TCatalogDb::Query(const std::string& jetSql)
{
    return Query(jetSql, {});
}

std::unique_ptr<TQuery> TCatalogDb::Query(const std::string& jetSql, const std::vector<TSqlValue>& values)
{
    // The statement's error is copied even on success, where it is empty, so an older error does
    // not linger.
    TCatalogStatement st(*this, jetSql);
    std::unique_ptr<TQuery> q;
    if (st.Bind(values))
        q = st.Query();
    SetLastError(st.Error(), st.ErrorCode());
    return q;
}

bool TCatalogDb::Execute(const std::string& jetSql, const std::vector<TSqlValue>& values)
{
    TCatalogStatement st(*this, jetSql);
    bool ok = st.Bind(values) && st.Execute();
    SetLastError(st.Error(), st.ErrorCode());
    return ok;
}

TCatalogStatement::TCatalogStatement(TCatalogDb& db, const std::string& jetSql) : db_(db)
{
    if (!db_.db_) {
        error_ = "The catalogue is not open";
        code_ = TCatalogDb::kNotOpen;
        return;
    }
    if (db_.RefusedAsBusy(error_, code_))
        return;
    std::string sql = TranslateJetSql(jetSql);
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_.db_, sql.c_str(), static_cast<int>(sql.size()), &st_, &tail);
    if (rc != SQLITE_OK || !st_) {
        const char* msg = sqlite3_errmsg(db_.db_);
        // Text with no statement in it prepares to a null handle with SQLITE_OK, and SQLite's
        // message is then "not an error"; this case is reported as "empty statement" with
        // SQLITE_MISUSE.
        error_ = st_ || (msg && std::string(msg) != "not an error") ? msg : "empty statement";
        code_ = rc != SQLITE_OK ? sqlite3_extended_errcode(db_.db_) : SQLITE_MISUSE;
        sqlite3_finalize(st_);
        st_ = nullptr;
    }
}

TCatalogStatement::~TCatalogStatement()
{
    sqlite3_finalize(st_);
}

bool TCatalogStatement::Fail(const std::string& text, int code)
{
    error_ = text;
    code_ = code;
    return false;
}

bool TCatalogStatement::Bind(const std::vector<TSqlValue>& values)
{
    if (!st_)
        return false;
    // The value count must equal the number of ? marks: two marks and three values fail with
    // SQLITE_RANGE before anything is bound.
    if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(st_))
        return Fail("The statement has " + std::to_string(sqlite3_bind_parameter_count(st_)) +
                        " value marks but " + std::to_string(values.size()) + " values were given",
                    SQLITE_RANGE);
    // Reset and cleared first, so a statement that was stepped or bound before starts over.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    for (size_t i = 0; i < values.size(); ++i) {
        int index = static_cast<int>(i) + 1;
        int rc = SQLITE_OK;
        // int64_t binds as an integer, std::string as text that SQLite copies (SQLITE_TRANSIENT),
        // and any other alternative binds as NULL.
        if (const auto* n = std::get_if<int64_t>(&values[i]))
            rc = sqlite3_bind_int64(st_, index, *n);
        else if (const auto* t = std::get_if<std::string>(&values[i]))
            rc = sqlite3_bind_text(st_, index, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
        else
            rc = sqlite3_bind_null(st_, index);
        if (rc != SQLITE_OK)
            return Fail(sqlite3_errmsg(db_.db_), rc);
    }
    return true;
}

std::unique_ptr<TQuery> TCatalogStatement::Query()
{
    if (!st_)
        return nullptr;
    error_.clear();
    code_ = 0;
    sqlite3_reset(st_);
    int n = sqlite3_column_count(st_);
    std::vector<std::string> cols;
    for (int i = 0; i < n; ++i)
        cols.emplace_back(sqlite3_column_name(st_, i));
    std::vector<std::vector<std::optional<std::string>>> rows;
    int rc;
    // Every row is read before returning, so the whole result is held in memory.
    while ((rc = sqlite3_step(st_)) == SQLITE_ROW) {
        std::vector<std::optional<std::string>> row;
        row.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            // NULL stays nullopt, which is distinct from an empty string. Every other value is
            // taken in SQLite's text form, so an integer 42 becomes "42". column_bytes is called
            // after column_text so it gives the length of that text.
            if (sqlite3_column_type(st_, i) == SQLITE_NULL) {
                row.emplace_back(std::nullopt);
            } else {
                const unsigned char* t = sqlite3_column_text(st_, i);
                row.emplace_back(std::string(reinterpret_cast<const char*>(t),
                                             static_cast<size_t>(sqlite3_column_bytes(st_, i))));
            }
        }
        rows.push_back(std::move(row));
    }
    // A step error discards the rows already read and returns null.
    if (rc != SQLITE_DONE) {
        Fail(sqlite3_errmsg(db_.db_), rc);
        return nullptr;
    }
    return std::make_unique<TQuery>(std::move(cols), std::move(rows));
}

bool TCatalogStatement::Execute()
{
    if (!st_)
        return false;
    error_.clear();
    code_ = 0;
    sqlite3_reset(st_);
    int rc;
    // Any rows the statement yields are stepped past and dropped.
    while ((rc = sqlite3_step(st_)) == SQLITE_ROW) {
    }
    // Fail returns false, so the result is true only at SQLITE_DONE.
    return rc == SQLITE_DONE || Fail(sqlite3_errmsg(db_.db_), rc);
}

int64_t TCatalogDb::LastInsertId() const
{
    // Reads the connection, not a statement, so it reports the latest insert on it from any
    // statement, and 0 when closed.
    return db_ ? sqlite3_last_insert_rowid(db_) : 0;
}

int64_t TCatalogDb::Changes() const
{
    return db_ ? sqlite3_changes(db_) : 0;
}
