#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "agent_messages.h"
#include "catalog.h"
#include "catalog_db.h"
#include "catalog_session.h"
#include "helpers.h"
#include "optex.h"

// The agent's data module: the catalogue connection and the machine-wide lock that lets
// one agent at a time use the catalogue. The catalogue is never kept open: every piece
// of work is bracketed by LockCatalog (lock, open, bring the schema up to date) and
// UnlockCatalog (close, release), best through TCatalogGuard. Inside a bracket the
// session's helpers (OpenQuery, ExecSQL, bound statements) run on conn.
class TAgentData : public TCatalogSession {
public:
    // Moves a catalogue left in programDir into the data folder first (when the data
    // folder has none), then makes the lock "vandrel_agent". Becomes the global fdm
    // when there is none yet.
    explicit TAgentData(const std::string& programDir = ProgramDir());
    ~TAgentData() override;
    TAgentData(const TAgentData&) = delete;
    TAgentData& operator=(const TAgentData&) = delete;

    // True when the calling thread holds the lock and the catalogue is open at the current
    // schema; on false nothing is held and UnlockCatalog must not be called. Recursive
    // for the holding thread: an inner bracket reuses the open connection.
    bool LockCatalog();
    void UnlockCatalog();

    bool OpenCatalog();
    void CloseCatalog();

    // The session's last database error.
    std::string GetLastDbError() const { return LastDbError(); }

    // nullptr restores the default (the agent log). Install before the job thread starts;
    // the object must outlive its use.
    void SetMessages(IAgentMessages* messages);

    // TCatalogSession: failures are shown through the message interface.
    TCatalogDb& Db() override { return conn; }
    void ShowMessage(const std::string& text) override;

    TCatalogDb conn;

private:
    std::unique_ptr<COptex> lock_;
    int openDepth_ = 0;  // brackets of the holding thread
    TLogMessages defaultMessages_;
    IAgentMessages* messages_ = &defaultMessages_;
};

// The data module of this process (the first one made).
extern TAgentData* fdm;

// The module's operations on fdm, as the job records, the job thread and the engines use
// them. Without a data module they fail (false, nullptr, "").
bool LockCatalog();
void UnlockCatalog();
std::unique_ptr<TQuery> OpenQuery(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
bool ExecSQL(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string GetLastDbError();

// LockCatalog for a scope: released on every way out, exceptions included.
//   TCatalogGuard guard;
//   if (!guard) return false;
class TCatalogGuard {
public:
    explicit TCatalogGuard(TAgentData* dm = fdm) : dm_(dm), locked_(dm && dm->LockCatalog()) {}
    ~TCatalogGuard() { Unlock(); }
    TCatalogGuard(const TCatalogGuard&) = delete;
    TCatalogGuard& operator=(const TCatalogGuard&) = delete;
    explicit operator bool() const { return locked_; }
    bool Locked() const { return locked_; }
    // Releases early; the destructor then does nothing.
    void Unlock()
    {
        if (locked_)
            dm_->UnlockCatalog();
        locked_ = false;
    }

private:
    TAgentData* dm_;
    bool locked_;
};

// One transaction inside a bracket: the statements between its start and Commit count
// together or not at all. It takes the catalogue's write lock at once ("begin immediate"),
// and one that goes uncommitted (a failed statement, an exception) is rolled back; the
// catalogue undoes one that a killed process left open the next time it is opened.
//   TCatalogTransaction transaction;
//   bool ok = transaction && ExecSQL(...) && ExecSQL(...) && transaction.Commit();
class TCatalogTransaction {
public:
    explicit TCatalogTransaction(TAgentData* dm = fdm);
    ~TCatalogTransaction();
    TCatalogTransaction(const TCatalogTransaction&) = delete;
    TCatalogTransaction& operator=(const TCatalogTransaction&) = delete;
    explicit operator bool() const { return open_; }
    // False (the error shown and kept, as for any statement) when the commit failed; the
    // transaction is rolled back then.
    bool Commit();

private:
    TAgentData* dm_;
    bool open_;
};
