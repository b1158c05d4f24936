/*
 * Wraps Qt's event delivery in a try block. An escaping exception's text goes to
 * ReportEventException, and the event then counts as unhandled. The constructor installs
 * accessibility support and short locale dates before any window exists.
 */
#include "manager_application.h"

#include <exception>

#include "accessibility.h"
#include "manager_data.h"
#include "manager_helpers.h"
#include "user_dialogs.h"

TManagerApplication::TManagerApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    InstallAccessibility();
    UseLocaleShortDates();
}

bool TManagerApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        // The message is decoded in the local 8-bit encoding.
        ReportEventException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ReportEventException(QStringLiteral("An unknown error occurred."));
    }
    return false;
}

void TManagerApplication::ReportEventException(const QString& text)
{
    if (dm)
        dm->conn.RollbackOpenTransaction();
    // A wait cursor set before the throw is not restored by the handler any more.
    while (overrideCursor())
        restoreOverrideCursor();
    Dialogs().ShowMessage(activeWindow(), text);
}
