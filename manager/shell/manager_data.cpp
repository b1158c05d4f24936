/*
 * Holds the global catalogue connection dm and the free functions that pages use to query it.
 * These return null or false while dm is unset. ShowDbError shows each kind of failure at most
 * once: a not-open error once per OpenCatalog, and a busy error once per pass through the event
 * loop. In the busy case, the connection's busy hold stays set until a zero-delay timer clears it.
 */
#include "manager_data.h"

#include <cstdarg>
#include <fstream>

#include <QApplication>
#include <QObject>
#include <QString>
#include <QTimer>

#include "date_time.h"
#include "user_dialogs.h"

TManagerData* dm = nullptr;

TManagerData::TManagerData(const std::string& programDir) : actionEnd_(std::make_unique<QObject>())
{
    // Only the first instance becomes dm. Later instances work on their own connections but are
    // not reached by the free functions.
    if (!dm)
        dm = this;
    if (!programDir.empty())
        LocateCatalog(programDir);
    OpenCatalog();
}

TManagerData::~TManagerData()
{
    CloseCatalog();
    // dm is cleared only when it is this object, so destroying another instance leaves the global
    // in place.
    if (dm == this)
        dm = nullptr;
}

void TManagerData::ShowMessage(const std::string& text)
{
    Dialogs().ShowMessage(QApplication::activeWindow(), QString::fromStdString(text));
}

std::string TManagerData::DbErrorText(TCatalogDb& db)
{
    // Busy errors get a fixed text instead of the driver's message.
    return db.LastErrorBusy() ? std::string(kCatalogBusyText) : db.LastError();
}

void TManagerData::ShowDbError(const std::string& text)
{
    if (conn.LastErrorNotOpen()) {
        // This flag is reset only by OpenCatalog, so a closed catalogue is reported once per open
        // attempt.
        if (notOpenShown_)
            return;
        notOpenShown_ = true;
    }
    if (conn.LastErrorBusy()) {
        if (busyShown_)
            return;
        busyShown_ = true;
        conn.HoldBusy(true);
        ShowMessage(text);
        // The zero-delay timer fires after the current action's event handling ends, so further
        // busy errors from the same action stay silent. Because it is tied to actionEnd_, which is
        // destroyed with this object, it never runs after destruction.
        QTimer::singleShot(0, actionEnd_.get(), [this] {
            busyShown_ = false;
            conn.HoldBusy(false);
        });
        return;
    }
    ShowMessage(text);
}

bool TManagerData::OpenCatalog()
{
    conn.Close();
    conn.HoldBusy(false);
    notOpenShown_ = false;
    // The open may have to wait for an agent's upgrade or write; the window's statements
    // later must not.
    conn.SetBusyTimeout(TCatalogDb::kBusyTimeoutMs);
    std::string error;
    switch (OpenCatalogFile(conn, *this, CatalogFilePath(), error)) {
    case CatalogOpenResult::Ok:
        // Once the open succeeds, later statements use the other timeout.
        conn.SetBusyTimeout(kBusyTimeoutMs);
        return true;
    case CatalogOpenResult::CreateFailed:
        ShowMessage("The catalogue could not be created: " + error);
        break;
    case CatalogOpenResult::ConnectFailed:
        ShowMessage("The catalogue could not be opened: " + error);
        break;
    case CatalogOpenResult::UpgradeFailed:
        break;  // the failing step has shown its message
    }
    // Every failed open leaves the connection closed.
    conn.Close();
    return false;
}

void TManagerData::CloseCatalog()
{
    conn.Close();
}

std::unique_ptr<TQuery> OpenQuery(const char* fmt, ...)
{
    if (!dm)
        return nullptr;
    va_list ap;
    va_start(ap, fmt);
    std::unique_ptr<TQuery> q = dm->OpenQueryV(fmt, ap);
    va_end(ap);
    return q;
}

bool ExecSQL(const char* fmt, ...)
{
    if (!dm)
        return false;
    va_list ap;
    va_start(ap, fmt);
    bool ok = dm->ExecSQLV(fmt, ap);
    va_end(ap);
    return ok;
}

int GetFieldInt(const TQuery& q, const std::string& field)
{
    return q.FieldByName(field).AsInteger();
}

std::string GetFieldStr(const TQuery& q, const std::string& field)
{
    std::string text = q.FieldByName(field).AsString();
    // Each \x01 byte is turned into a single quote as the text leaves the catalogue.
    for (char& c : text)
        if (c == '\x01')
            c = '\'';
    return text;
}

bool CatalogBusyShown()
{
    return dm && dm->BusyShown();
}

void DisconnectCatalog()
{
    if (dm)
        dm->CloseCatalog();
}

bool ReconnectCatalog()
{
    // SQLite hands the file over at once: no wait for the scheduler to let go.
    return dm && dm->OpenCatalog();
}

// Truncates any earlier file and writes the time of the change. Returns whether the stream was
// still good after the flush.
bool NotifyScheduleChanged()
{
    std::string folder = DataScheduleFolder();
    CreateSharedDirectory(folder);
    std::string path = folder + "/schedule.ntf";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "Schedule changed on: " << FormatDateTime("yyyy-mm-dd hh:mm:ss", Now()) << "\r\n";
    out.flush();
    return static_cast<bool>(out);
}
