/*
 * Implements the agent's data module and the free functions that forward to the global fdm. The
 * constructor moves a stray catalogue, makes the machine-wide lock and registers the first module
 * as fdm. LockCatalog and UnlockCatalog form a counted bracket: the outermost entry takes the lock
 * and opens the catalogue, inner entries of the holding thread only count, and the last exit
 * closes the catalogue before leaving the lock.
 */
#include "agent_data.h"

#include <cstdarg>

#include "agent_log.h"

TAgentData* fdm = nullptr;

void TLogMessages::ShowMessage(const std::string& text)
{
    AGENT_LOG("dm", 90, "%s", text.c_str());
}

TAgentData::TAgentData(const std::string& programDir)
{
    if (!programDir.empty())
        LocateCatalog(programDir);
    lock_ = std::make_unique<COptex>("vandrel_agent");
    // Only the first module becomes fdm. The destructor clears fdm only when it is this one, so
    // freeing a second module leaves the first in place.
    if (!fdm)
        fdm = this;
}

TAgentData::~TAgentData()
{
    if (fdm == this)
        fdm = nullptr;
    conn.Close();
}

void TAgentData::SetMessages(IAgentMessages* messages)
{
    messages_ = messages ? messages : &defaultMessages_;
}

void TAgentData::ShowMessage(const std::string& text)
{
    messages_->ShowMessage(text);
}

bool TAgentData::LockCatalog()
{
    // The lock is entered before openDepth_ is read, so the count is only touched by the thread
    // that holds the lock.
    if (!lock_ || !lock_->Enter())
        return false;
    if (openDepth_ > 0) {
        ++openDepth_;
        return true;
    }
    bool opened = false;
    // A throwing open gives back the connection and the lock before rethrowing; otherwise every
    // other agent would queue behind a lock nobody leaves.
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

void TAgentData::UnlockCatalog()
{
    // A thread that does not hold the lock returns at once, so an unmatched call neither closes
    // another thread's catalogue nor leaves its lock.
    if (!lock_ || !lock_->HeldByThisThread())
        return;
    if (openDepth_ > 0 && --openDepth_ == 0)
        CloseCatalog();
    lock_->Leave();
}

bool TAgentData::OpenCatalog()
{
    std::string path = CatalogFilePath();
    std::string error;
    switch (OpenCatalogFile(conn, *this, path, error)) {
    case CatalogOpenResult::Ok:
        return true;
    case CatalogOpenResult::CreateFailed:
        AGENT_LOG("dm", 81, "Failed to create the catalogue: %s", error.c_str());
        AGENT_LOG("dm", 82, "Catalogue file: %s", path.c_str());
        ShowMessage("Failed to create the catalogue: " + error);
        break;
    case CatalogOpenResult::ConnectFailed:
        SetLastDbError("Failed to connect to the catalogue: " + error);
        ShowMessage(GetLastDbError());
        break;
    case CatalogOpenResult::UpgradeFailed:
        break;  // the failing step has shown its message
    }
    conn.Close();
    return false;
}

void TAgentData::CloseCatalog()
{
    conn.Close();
}

bool LockCatalog()
{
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
    std::unique_ptr<TQuery> q = fdm->OpenQueryV(fmt, ap);
    va_end(ap);
    return q;
}

bool ExecSQL(const char* fmt, ...)
{
    if (!fdm)
        return false;
    va_list ap;
    va_start(ap, fmt);
    bool ok = fdm->ExecSQLV(fmt, ap);
    va_end(ap);
    return ok;
}

std::string GetLastDbError()
{
    return fdm ? fdm->GetLastDbError() : std::string();
}

// open_ is false without a module, without an open connection, or when "begin immediate" failed.
// In those cases neither Commit nor the destructor issues any statement.
TCatalogTransaction::TCatalogTransaction(TAgentData* dm)
    : dm_(dm), open_(dm && dm->conn.IsOpen() && dm->ExecSQL("%s", "begin immediate"))
{
}

TCatalogTransaction::~TCatalogTransaction()
{
    if (open_)
        dm_->conn.RollbackOpenTransaction();
}

bool TCatalogTransaction::Commit()
{
    if (!open_)
        return false;
    bool committed = dm_->ExecSQL("%s", "commit");
    // After a failed commit the transaction may still be open, so it is rolled back here. open_ is
    // cleared either way, so the destructor does not roll back a second time.
    if (!committed)
        dm_->conn.RollbackOpenTransaction();
    open_ = false;
    return committed;
}
