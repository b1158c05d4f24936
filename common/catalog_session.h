#pragma once
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalog.h"
#include "catalog_db.h"

// A data module's work on an open catalogue: the printf-style helpers, statements with
// bound values, and the last database error. Both programs' data modules derive from it
// and supply the connection and the message box. Every failure keeps the database's text
// for LastDbError and shows it through ShowMessage; a success empties it.
//
// Text from users goes in as a bound value ("?") or, in a printf-built statement, through
// SqlQuote. A finished statement is passed as OpenQuery("%s", sql), so that a "%" in it is
// never read as a directive.
class TCatalogSession : public ICatalogAccess {
public:
    // The open connection the statements run on.
    virtual TCatalogDb& Db() = 0;

    // printf-style. Statements are never cut; an empty text runs nothing (nullptr, false).
    std::unique_ptr<TQuery> OpenQuery(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    bool ExecSQL(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    std::unique_ptr<TQuery> OpenQueryV(const char* fmt, va_list ap);
    bool ExecSQLV(const char* fmt, va_list ap);

    // One statement with "?" marks and the values for them, in order.
    std::unique_ptr<TQuery> QueryBound(const std::string& sql, const std::vector<TSqlValue>& values);
    bool ExecBound(const std::string& sql, const std::vector<TSqlValue>& values);

    // The id the last insert on this connection gave.
    int64_t LastInsertId() { return Db().LastInsertId(); }

    std::string LastDbError() const;

    // ICatalogAccess: a finished statement, reported like the helpers above.
    std::unique_ptr<TQuery> QuerySql(const std::string& sql) override;
    bool ExecSql(const std::string& sql) override;

protected:
    void SetLastDbError(const std::string& text);
    // A failed statement's text as this module words it (by default the database's own)
    // and how it is shown (by default ShowMessage).
    virtual std::string DbErrorText(TCatalogDb& db) { return db.LastError(); }
    virtual void ShowDbError(const std::string& text) { ShowMessage(text); }

private:
    std::unique_ptr<TQuery> Reported(std::unique_ptr<TQuery> q);
    bool Reported(bool ok);

    mutable std::mutex errorMutex_;
    std::string lastDbError_;
};

// A session over a connection someone else opened; messages go nowhere but LastDbError.
// For tools and tests that have no message box.
class TPlainCatalogSession : public TCatalogSession {
public:
    explicit TPlainCatalogSession(TCatalogDb& db) : db_(db) {}
    TCatalogDb& Db() override { return db_; }
    void ShowMessage(const std::string&) override {}

private:
    TCatalogDb& db_;
};
