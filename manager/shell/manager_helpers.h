#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <QColor>
#include <QString>
#include <QUrl>

#include "date_time.h"

class QComboBox;
class TIniFile;
class QTreeWidget;
class QWidget;

// The folder dialog of the manager (through the dialogs interface). True when a folder
// was chosen; path then holds it, else it is left as it was.
bool BrowseForFolder(QWidget* owner, const QString& title, QString& path);

// "#rrggbb" (any letter case) or a colour name of the system's table; anything else,
// malformed hexadecimal digits included, gives white.
QColor ParseColor(const QString& text);
QColor ColorFromName(const QString& name);
// A colour value as the stored settings write them: red in the low byte, blue in the third.
QColor FromTColor(uint32_t c);

// The file's last-write time (local); 0 when the file cannot be read.
TDateTime FileDateTime(const std::string& path);

// The bytes of the file a dialog's path names. A name that is not UTF-8 reaches Qt as text
// with replacement characters, which names no file: each such part of the path stands for
// the one entry of its folder that Qt shows so. Otherwise the text's own bytes.
std::string FileNameBytes(const QString& path);

// Moves each file (not the sub-folders) of source into target where target has no file
// of that name. Both folders end with "/"; target must exist. Failures are silent.
void MoveFolderFiles(const std::string& source, const std::string& target);

// The product's web site, [web] home of Vandrel.ini: an http or https address with a host,
// else an empty QUrl. Every link to the site shows only when this is not empty.
QUrl HomePageUrl(const TIniFile& ini);
QUrl HomePageUrl();  // from the data folder's Vandrel.ini

// The user manual shipped beside the program: <programDir>help/index.html.
std::string ManualIndexPath(const std::string& programDir);

// The build's version, four dotted numbers.
std::string ProgramVersion();
// A version text without its last dotted part ("4.1.2.7" -> "4.1.2"); a text without a
// dot stays whole.
std::string GetShortVersion(const std::string& version);

// The checksum that gives each mail account its id: a plain MSB-first CRC with the
// polynomial 0x04C10DB7, no inversion, read as a signed number.
int32_t CrcChecksum(const void* data, size_t length);
int32_t MailAliasCrc(const std::string& alias);

// The history file of a combo box: a bare name lives in the data folder. Save puts a new,
// non-blank text first and rewrites the file; false when the file could not be written.
bool SaveComboHistory(QComboBox* combo, const std::string& fileName);
void LoadComboHistory(QComboBox* combo, const std::string& fileName);
// The file a history name stands for.
std::string HistoryFilePath(const std::string& fileName);

// Gives ParseDate the short date form of the locale the manager runs in (QLocale(), so the
// system's unless a default was set), read afresh at each call.
void UseLocaleShortDates();

// 0 "Succeeded", 1 "Partial Succeeded", 2 "Failed", 3 "Canceled", else "".
QString JobStateText(int state);

// The catalogue id that a list's selected row keeps (first column, Qt::UserRole); 0 when
// no row is selected.
int SelectedRowId(const QTreeWidget* list);

// Deletes, once the user agrees, the selected row of the list and the catalogue row of its
// id in table (a name of the program's own). notSelected is shown when no row is
// selected, question is asked first, failed begins the message when the catalogue
// refuses. True when the row went.
bool DeleteSelectedRow(QWidget* owner, QTreeWidget* list, const char* table, const QString& notSelected,
                       const QString& question, const QString& failed);

// Delete and Enter on the list call onDelete and onEnter (the page's delete and edit) in
// place of the keys' own work. The filter belongs to the list.
void InstallListKeys(QWidget* list, std::function<void()> onDelete, std::function<void()> onEnter);

// A stored text as a control shows it. A control cannot always hold the stored bytes
// (bytes that are not UTF-8, more characters than it takes, blanks a save trims): while
// it still shows what it showed when loaded, a save writes the stored text as it was.
//
//   name.Load(row.jobname, (edtjobname->setText(Q(row.jobname)), edtjobname->text()));
//   maker.AddString("jobname", name.ToSave(edtjobname->text(), Std(edtjobname->text().trimmed())));
class TKeptText {
public:
    void Load(const std::string& stored, const QString& shown)
    {
        stored_ = stored;
        shown_ = shown;
        held_ = true;
    }
    // True while shown is what the control showed when loaded.
    bool Unchanged(const QString& shown) const { return held_ && shown == shown_; }
    // The stored text while the control is unchanged, else the edited one.
    std::string ToSave(const QString& shown, const std::string& edited) const
    {
        return Unchanged(shown) ? stored_ : edited;
    }

private:
    std::string stored_;
    QString shown_;
    bool held_ = false;
};
