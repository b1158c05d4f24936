/*
 * Routes every statement through one reporting step: each call first empties the last error, then
 * a failed query or statement has its error text stored under a mutex and shown, so LastDbError
 * reflects only the most recent call on this session. The printf forms format first and pass the
 * finished text on.
 */
#include "catalog_session.h"

#include "helpers.h"

std::string TCatalogSession::LastDbError() const
{
    std::lock_guard<std::mutex> lock(errorMutex_);
    return lastDbError_;
}

void TCatalogSession::SetLastDbError(const std::string& text)
{
    std::lock_guard<std::mutex> lock(errorMutex_);
    lastDbError_ = text;
}

// A null query counts as a failure; the query is passed back unchanged either way.
std::unique_ptr<TQuery> TCatalogSession::Reported(std::unique_ptr<TQuery> q)
{
    Reported(q != nullptr);
    return q;
}

bool TCatalogSession::Reported(bool ok)
{
    if (!ok) {
        SetLastDbError(DbErrorText(Db()));
        ShowDbError(LastDbError());
    }
    return ok;
}

std::unique_ptr<TQuery> TCatalogSession::QuerySql(const std::string& sql)
{
    SetLastDbError("");
    // An empty statement returns before the database is touched, so it is neither reported nor
    // shown and the error text stays empty.
    if (sql.empty())
        return nullptr;
    return Reported(Db().Query(sql));
}

bool TCatalogSession::ExecSql(const std::string& sql)
{
    SetLastDbError("");
    if (sql.empty())
        return false;
    return Reported(Db().Execute(sql));
}

std::unique_ptr<TQuery> TCatalogSession::QueryBound(const std::string& sql, const std::vector<TSqlValue>& values)
{
    SetLastDbError("");
    return Reported(Db().Query(sql, values));
}

bool TCatalogSession::ExecBound(const std::string& sql, const std::vector<TSqlValue>& values)
{
    SetLastDbError("");
    return Reported(Db().Execute(sql, values));
}

std::unique_ptr<TQuery> TCatalogSession::OpenQueryV(const char* fmt, va_list ap)
{
    return QuerySql(FormatV(fmt, ap));
}

bool TCatalogSession::ExecSQLV(const char* fmt, va_list ap)
{
    return ExecSql(FormatV(fmt, ap));
}

// The list is closed only after OpenQueryV has formatted from it.
std::unique_ptr<TQuery> TCatalogSession::OpenQuery(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::unique_ptr<TQuery> q = OpenQueryV(fmt, ap);
    va_end(ap);
    return q;
}

bool TCatalogSession::ExecSQL(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    bool ok = ExecSQLV(fmt, ap);
    va_end(ap);
    return ok;
}
