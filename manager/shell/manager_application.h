#pragma once
#include <QApplication>

// The manager's application object. An exception that leaves an event handler is shown
// in a message box and the program goes on; a catalogue transaction it left open is
// rolled back, so that the connection stays usable and holds no lock.
class TManagerApplication : public QApplication {
public:
    TManagerApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

private:
    void ReportEventException(const QString& text);
};
