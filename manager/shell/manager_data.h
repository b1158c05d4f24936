#pragma once
#include <memory>
#include <string>

#include "catalog.h"
#include "catalog_db.h"
#include "catalog_session.h"
#include "helpers.h"

class QObject;

// The manager's data module: one connection to the catalogue, opened at start and kept
// for the whole run (the agents take their own connections under their lock). The
// session's helpers (OpenQuery, ExecSQL, bound statements) run on conn; an empty
// statement gives nullptr / false without a message, a database error is shown in a
// message box.
class TManagerData : public TCatalogSession {
public:
    // Moves a catalogue left in programDir into the data folder first (when the data
    // folder has none), then opens it; a failed open has shown its message and leaves
    // the module closed. Becomes the global dm when there is none yet.
    explicit TManagerData(const std::string& programDir = ProgramDir());
    ~TManagerData() override;
    TManagerData(const TManagerData&) = delete;
    TManagerData& operator=(const TManagerData&) = delete;

    // True when the catalogue is open and at the current schema.
    bool OpenCatalog();
    void CloseCatalog();
    bool IsOpen() const { return conn.IsOpen(); }

    // TCatalogSession.
    TCatalogDb& Db() override { return conn; }
    void ShowMessage(const std::string& text) override;
    // The busy message has been shown in this user action.
    bool BusyShown() const { return busyShown_; }

    TCatalogDb conn;

    // How long a statement of the open window waits for another program's write lock
    // before it gives up with kCatalogBusyText (the open itself waits as long as an agent).
    static constexpr int kBusyTimeoutMs = 1000;
    static constexpr const char* kCatalogBusyText =
        "The catalogue is busy: another program is writing to it. Try again in a moment.";

protected:
    std::string DbErrorText(TCatalogDb& db) override;
    void ShowDbError(const std::string& text) override;

private:
    // "The catalogue is not open" is said once after each open, not by every page.
    bool notOpenShown_ = false;
    // One user action waits for the lock once and says so once: until the event loop takes
    // over again, later statements fail at once and their failures are not shown.
    bool busyShown_ = false;
    std::unique_ptr<QObject> actionEnd_;
};

// The data module of this process (the first one made).
extern TManagerData* dm;

// The module's operations on dm, as the pages and editors use them.
std::unique_ptr<TQuery> OpenQuery(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
bool ExecSQL(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A NULL value reads 0.
int GetFieldInt(const TQuery& q, const std::string& field);
// Every character U+0001 reads as "'".
std::string GetFieldStr(const TQuery& q, const std::string& field);
// True when a statement of this user action failed because another program held the
// catalogue: the busy message has been shown and the action's later statements fail at
// once, so a caller stops and adds no failure box of its own.
bool CatalogBusyShown();
void DisconnectCatalog();
bool ReconnectCatalog();
// Writes <data folder>Schedule/schedule.ntf for the outside scheduler: one line,
// "Schedule changed on: yyyy-mm-dd hh:mm:ss". False when the file could not be written.
bool NotifyScheduleChanged();
