/*
 * Keeps the agent's catalog connection in a Tfdm object; the first instance constructed becomes
 * the global fdm, which the free functions at the end forward to. LockCatalog takes a named COptex
 * lock and opens the catalog only at the outermost level, and UnlockCatalog closes it when that
 * level ends. Queries and statements clear the last error, record the connection's error on
 * failure and show it through the message sink, which falls back to the agent log.
 */
#include "dm.h"

#include <cstdarg>

#include "agentlog.h"

Tfdm* fdm = nullptr;

void TLogMessages::ShowMessage(const std::string& text)
{
    AGENT_LOG("dm", 90, "%s", text.c_str());
}

Tfdm::Tfdm(const std::string& programDir)
{
    if (!programDir.empty())
        LocateCatalog(programDir);
    lock_ = std::make_unique<COptex>("vandrel_agent");
    // Only the first instance registers itself; its destructor clears fdm only if it is still the
    // registered one.
    if (!fdm)
        fdm = this;
}

Tfdm::~Tfdm()
{
    if (fdm == this)
        fdm = nullptr;
    conn.Close();
}

void Tfdm::SetMessages(IAgentMessages* messages)
{
    // Passing nullptr restores the logging sink.
    messages_ = messages ? messages : &defaultMessages_;
}

void Tfdm::ShowMessage(const std::string& text)
{
    messages_->ShowMessage(text);
}

void Tfdm::SetLastDbError(const std::string& text)
{
    std::lock_guard<std::mutex> lock(errorMutex_);
    lastDbError_ = text;
}

std::string Tfdm::GetLastDbError() const
{
    std::lock_guard<std::mutex> lock(errorMutex_);
    return lastDbError_;
}

// Nested: Lock, Lock, Unlock, Unlock opens the catalog once and closes it at depth 0. Enter runs
// on every call, so every successful Lock needs its own Unlock.
bool Tfdm::LockCatalog()
{
    if (!lock_ || !lock_->Enter())
        return false;
    if (openDepth_ > 0) {
        ++openDepth_;
        return true;
    }
    bool opened = false;
    try {
        opened = OpenCatalog();
    } catch (...) {
        conn.Close();
        lock_->Leave();
        throw;
    }
    if (!opened) {
        lock_->Leave();
        return false;
    }
    openDepth_ = 1;
    return true;
}

void Tfdm::UnlockCatalog()
{
    // An unlock from a thread that does not hold the lock is ignored.
    if (!lock_ || !lock_->HeldByThisThread())
        return;
    if (openDepth_ > 0 && --openDepth_ == 0)
        CloseCatalog();
    lock_->Leave();
}

bool Tfdm::OpenCatalog()
{
    std::string path = CatalogFilePath();
    std::string error;
    switch (OpenCatalogFile(conn, *this, path, error)) {
    case CatalogOpenResult::Ok:
        return true;
    case CatalogOpenResult::CreateFailed:
        AGENT_LOG("dm", 81, "Failed to create database, error = %s", error.c_str());
        AGENT_LOG("dm", 82, "Database name = %s", path.c_str());
        ShowMessage("Failed to create database, error=" + error);
        break;
    case CatalogOpenResult::ConnectFailed:
        SetLastDbError("Failed to connect to catalog , error=" + error);
        ShowMessage(GetLastDbError());
        break;
    case CatalogOpenResult::UpgradeFailed:
        break;  // the failing step has shown its message
    }
    conn.Close();
    return false;
}

void Tfdm::CloseCatalog()
{
    conn.Close();
}

std::unique_ptr<TQuery> Tfdm::RunQuery(const std::string& sql)
{
    // Cleared first, so GetLastDbError describes only this call; empty SQL returns nullptr without
    // recording an error.
    SetLastDbError("");
    if (sql.empty())
        return nullptr;
    std::unique_ptr<TQuery> q = conn.Query(sql);
    if (!q) {
        SetLastDbError(conn.LastError());
        ShowMessage(GetLastDbError());
    }
    return q;
}

bool Tfdm::RunStatement(const std::string& sql)
{
    SetLastDbError("");
    if (sql.empty())
        return false;
    if (!conn.Execute(sql)) {
        SetLastDbError(conn.LastError());
        ShowMessage(GetLastDbError());
        return false;
    }
    return true;
}

std::unique_ptr<TQuery> Tfdm::OpenQuery(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string sql = FormatV(fmt, ap);
    va_end(ap);
    return RunQuery(sql);
}

bool Tfdm::ExecSQL(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string sql = FormatV(fmt, ap);
    va_end(ap);
    return RunStatement(sql);
}

std::unique_ptr<TQuery> Tfdm::QuerySql(const std::string& sql)
{
    return RunQuery(sql);
}

bool Tfdm::ExecSql(const std::string& sql)
{
    return RunStatement(sql);
}

bool LockCatalog()
{
    // Without a registered instance, the free functions return false, nullptr or empty text.
    return fdm && fdm->LockCatalog();
}

void UnlockCatalog()
{
    if (fdm)
        fdm->UnlockCatalog();
}

std::unique_ptr<TQuery> OpenQuery(const char* fmt, ...)
{
    if (!fdm)
        return nullptr;
    va_list ap;
    va_start(ap, fmt);
    std::string sql = FormatV(fmt, ap);
    va_end(ap);
    return fdm->QuerySql(sql);
}

bool ExecSQL(const char* fmt, ...)
{
    if (!fdm)
        return false;
    va_list ap;
    va_start(ap, fmt);
    std::string sql = FormatV(fmt, ap);
    va_end(ap);
    return fdm->ExecSql(sql);
}

std::string GetLastDbError()
{
    return fdm ? fdm->GetLastDbError() : std::string();
}
