/*
 * Runs every Qt event inside a guard: an exception thrown by any event handler is caught in
 * notify, reported in a message over the active window, and the event is then treated as not
 * handled instead of ending the program. The constructor also turns on the accessibility
 * interfaces and locale short dates.
 */
#include "Managerapplication.h"

#include <exception>

#include "Accessibility.h"
#include "Fdm.h"
#include "Managerhelpers.h"
#include "userdialogs.h"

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
        // The exception's text is read as local 8-bit text.
        ReportEventException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ReportEventException(QStringLiteral("An unknown error occurred."));
    }
    // Reached only after a caught exception; false tells Qt the event went unhandled.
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
