// The manager: one per user at a time, over the catalogue of the data folder.
#include <exception>
#include <unistd.h>

#include <QApplication>

#include "Fdm.h"
#include "Main.h"
#include "Terminationwatch.h"
#include "backupconvert.h"
#include "datafolder.h"
#include "filelock.h"
#include "gzsettings.h"
#include "helpers.h"
#include "inifile.h"
#include "userdialogs.h"

namespace {

// What a killed conversion left in the last output folder goes at start; a conversion
// into any other folder cleans that one as it starts.
void RemoveStoppedConversions()
{
    RemoveStaleConvertFiles(TIniFile(DataIniFile()).ReadString("recently", "convert_output", ""));
}

}  // namespace

int main(int argc, char** argv)
{
    ApplyVandrelUmask();
    // One manager per user: a second start ends at once, showing nothing.
    std::string locks = DataLocksFolder();
    CreateSharedDirectory(locks);
    TFileLock instance(locks + "/Vandrel-" + std::to_string(getuid()) + ".lock");
    if (!instance.TryLock())
        return 0;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vandrel"));
    try {
        Tdm data;
        Tfmain window;
        // After the main window: it moves an older installation's Vandrel.ini into place.
        ApplyGzipSettings();
        RemoveStoppedConversions();
        // SIGTERM cancels a running conversion, then quits.
        TTerminationWatch termination;
        window.show();
        return QApplication::exec();
    } catch (const std::exception& e) {
        Dialogs().ShowMessage(nullptr, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Dialogs().ShowMessage(nullptr, QString());
    }
    return 0;
}
