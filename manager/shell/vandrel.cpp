// The manager: one per user at a time, over the catalogue of the data folder.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <QApplication>

#include "manager_data.h"
#include "instance_lock.h"
#include "main_window.h"
#include "manager_application.h"
#include "server_listing.h"
#include "termination_watch.h"
#include "backup_convert.h"
#include "data_folder.h"
#include "gzip_settings.h"
#include "helpers.h"
#include "ini_file.h"
#include "user_dialogs.h"

namespace {

// What a killed conversion left in the last output folder goes at start; a conversion
// into any other folder cleans that one as it starts.
void RemoveStoppedConversions()
{
    RemoveStaleConvertFiles(TIniFile(DataIniFile()).ReadString("recently", "convert_output", ""));
}

// A start that cannot go on says what failed, in a box and on the terminal, and ends
// with a failure status.
int RefuseStart(int& argc, char** argv, const std::string& why)
{
    std::fprintf(stderr, "%s\n", why.c_str());
    QApplication app(argc, argv);
    TTerminationWatch termination;  // SIGTERM closes the box
    Dialogs().ShowMessage(nullptr, QString::fromLocal8Bit(why.c_str()));
    return 1;
}

// One manager per user: -1 when this start goes on, else its exit status. A second start
// ends at once, showing nothing; a lock that cannot be made is no other manager.
int CheckSingleInstance(TInstanceLock& instance, int& argc, char** argv)
{
    switch (instance.Take()) {
    case TInstanceLock::Taken:
        return -1;
    case TInstanceLock::HeldByAnother:
        return 0;
    case TInstanceLock::Failed:
        break;
    }
    return RefuseStart(argc, argv, instance.Error());
}

// The windows are gone. A server that says nothing may still hold a worker: the program
// ends without waiting for it (the application object's end would wait).
int LeaveWithoutWaiting(int status)
{
    if (ServerWorkPending()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    ApplyVandrelUmask();
    // From the first moment SIGTERM ends the manager as Exit does, with status 0, however
    // early it comes; it is acted on once a watch is there.
    TTerminationWatch::CatchSignal();
    TInstanceLock instance;
    if (int status = CheckSingleInstance(instance, argc, argv); status >= 0)
        return status;

    TManagerApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vandrel"));
    int status = 0;
    try {
        // SIGTERM cancels a running conversion, then quits.
        TTerminationWatch termination;
        // Before any window shows: the start reads Vandrel.ini, which an older installation
        // may still keep beside the program.
        TMainWindow::MigrateConfigFiles(ProgramDir());
        ApplyGzipSettings();
        RemoveStoppedConversions();
        TManagerData data;
        TMainWindow window;
        // A SIGTERM that came during the start (a box of the data module may have run the
        // event loop) leaves before the loop.
        if (!TTerminationWatch::Requested()) {
            window.show();
            status = QApplication::exec();
        }
    } catch (const std::exception& e) {
        Dialogs().ShowMessage(nullptr, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Dialogs().ShowMessage(nullptr, QString());
    }
    return LeaveWithoutWaiting(status);
}
