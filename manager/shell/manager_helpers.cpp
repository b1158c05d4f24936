/*
 * Small shared helpers for the manager's windows: colour parsing, file names and times, the
 * version text, the mail-account checksum, combo-box history files, date-format setup, and
 * list-row deletion with its keys. Most functions stand alone. DeleteSelectedRow goes through the
 * data module's ExecSQL and CatalogBusyShown, so it needs dm open. DeleteSelectedRow and
 * SelectedRowId both read a row's catalogue id from column 0 under Qt::UserRole. InstallListKeys
 * connects a list's Delete and Enter keys to callbacks that pages usually point at those same row
 * helpers.
 */
#include "manager_helpers.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <vector>
#include <dirent.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLocale>
#include <QTreeWidget>

#include "manager_data.h"
#include "helpers.h"
#include "data_folder.h"
#include "ini_file.h"
#include "user_dialogs.h"

namespace fs = std::filesystem;

#ifndef VANDREL_VERSION
// Used only when the build does not define the version itself.
#define VANDREL_VERSION "0.0.0.0"
#endif

// An empty selection, such as a cancelled dialog, leaves path untouched and returns false.
bool BrowseForFolder(QWidget* owner, const QString& title, QString& path)
{
    QString chosen = Dialogs().SelectFolder(owner, title, QString());
    if (chosen.isEmpty())
        return false;
    path = chosen;
    return true;
}

// The low byte is red and the third byte is blue, so FromTColor(0x0000FF) gives QColor(255, 0, 0).
QColor FromTColor(uint32_t c)
{
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

namespace {

struct NamedColor {
    const char* name;
    uint32_t value;  // red in the low byte
};

// The values use FromTColor's byte order, and the names are written in lower case so the
// lower-cased lookup can match them.
constexpr NamedColor kColorNames[] = {
    {"white", 0xFFFFFF},      {"aqua", 0xFFFF00},       {"black", 0x000000},
    {"blue", 0xFF0000},       {"dark gray", 0x808080},  {"fuchsia", 0xFF00FF},
    {"gray", 0x808080},       {"green", 0x008000},      {"lime green", 0x00FF00},
    {"light gray", 0xC0C0C0}, {"maroon", 0x000080},     {"navy blue", 0x800000},
    {"olive green", 0x008080}, {"purple", 0x800080},    {"red", 0x0000FF},
    {"silver", 0xC0C0C0},     {"teal", 0x808000},       {"yellow", 0x00FFFF},
};

}  // namespace

// The lookup ignores letter case because both sides are lower case, and an unknown name gives
// white.
QColor ColorFromName(const QString& name)
{
    QString lower = name.toLower();
    for (const NamedColor& c : kColorNames)
        if (lower == QLatin1String(c.name))
            return FromTColor(c.value);
    return Qt::white;
}

// Hex text puts red in the high byte, the reverse of the stored values. For example, "#1A2b3C" is
// lower-cased, has length 7, and builds 0x1a2b3c, which gives QColor(0x1a, 0x2b, 0x3c). Text
// without a leading '#' goes to the name lookup.
QColor ParseColor(const QString& text)
{
    QString lower = text.toLower();
    if (!lower.startsWith(QLatin1Char('#')))
        return ColorFromName(lower);
    if (lower.size() != 7)
        return Qt::white;
    bool ok = true;
    uint value = 0;
    // The loop stops at the first character that is not a hex digit, and the check after the loop
    // then returns white.
    for (int i = 1; i < 7 && ok; ++i) {
        int digit = QStringView(lower).mid(i, 1).toInt(&ok, 16);
        value = value * 16 + static_cast<uint>(digit);
    }
    if (!ok)
        return Qt::white;
    return QColor((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

// When stat fails the result is 0. Otherwise the modification time in seconds is turned into a
// TDateTime by DateTimeFromUnix.
TDateTime FileDateTime(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return DateTimeFromUnix(st.st_mtime);
}

// The path is rebuilt folder by folder only when it is absolute, contains a replacement character,
// and its encoded bytes name nothing that lstat can find. In every other case the encoded text is
// returned at once.
std::string FileNameBytes(const QString& path)
{
    const std::string text = QFile::encodeName(path).toStdString();
    struct stat st {};
    if (!path.startsWith(QLatin1Char('/')) || !path.contains(QChar::ReplacementCharacter) ||
        ::lstat(text.c_str(), &st) == 0)
        return text;
    std::string resolved;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        std::string bytes = QFile::encodeName(part).toStdString();
        if (part.contains(QChar::ReplacementCharacter)) {
            // Two entries shown alike cannot be told apart: the text's bytes then stand.
            std::vector<std::string> alike;
            // The first part is searched in "/" because resolved is still empty at that point.
            // Each entry's decoded name is compared with the part as Qt shows it.
            if (DIR* dir = opendir(resolved.empty() ? "/" : resolved.c_str())) {
                while (const dirent* e = readdir(dir))
                    if (QFile::decodeName(e->d_name) == part)
                        alike.emplace_back(e->d_name);
                closedir(dir);
            }
            if (alike.size() == 1)
                bytes = alike.front();
        }
        // The parts are joined with "/", so empty parts from doubled or trailing slashes are
        // dropped from the result.
        resolved += "/" + bytes;
    }
    return resolved;
}

void MoveFolderFiles(const std::string& source, const std::string& target)
{
    std::error_code ec;
    // An error while opening or advancing the iterator ends the loop quietly, and any files not
    // yet reached stay where they are.
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kindError;
        // Entries whose kind cannot be read are skipped together with the folders.
        if (it->is_directory(kindError) || kindError)
            continue;
        std::string name = it->path().filename().string();
        MoveFileIfMissing(source + name, target + name);
    }
}

// The key's value is trimmed before parsing. StrictMode parsing, a scheme other than http or
// https, or a missing host each give an empty QUrl.
QUrl HomePageUrl(const TIniFile& ini)
{
    const QString text = QString::fromStdString(ini.ReadString("web", "home", "")).trimmed();
    if (text.isEmpty())
        return {};
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
        url.host().isEmpty())
        return {};
    return url;
}

QUrl HomePageUrl()
{
    return HomePageUrl(TIniFile(DataIniFile()));
}

// A "/" is added only when it is missing, so "/opt/x" and "/opt/x/" both give
// "/opt/x/help/index.html". An empty programDir gives the relative "help/index.html".
std::string ManualIndexPath(const std::string& programDir)
{
    std::string path = programDir;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + "help/index.html";
}

std::string ProgramVersion()
{
    return VANDREL_VERSION;
}

// The last dot is the one removed, so "4.1" gives "4".
std::string GetShortVersion(const std::string& version)
{
    size_t dot = version.rfind('.');
    return dot == std::string::npos ? version : version.substr(0, dot);
}

int32_t CrcChecksum(const void* data, size_t length)
{
    // The table is built once, on the first call, as a function-local static. Entry i is the
    // register after shifting byte i through eight steps of the polynomial.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        const uint32_t poly = 0x04C10DB7;
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t reg = 0, byte = i << 24;
            for (int bit = 0; bit < 8; ++bit) {
                reg = ((reg ^ byte) & 0x80000000u) ? (reg << 1) ^ poly : reg << 1;
                byte <<= 1;
            }
            t[i] = reg;
        }
        return t;
    }();
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t reg = 0;
    for (size_t i = 0; i < length; ++i)
        reg = table[((reg >> 24) ^ p[i]) & 0xFF] ^ (reg << 8);
    // The unsigned register is reinterpreted as signed, so any result with the top bit set reads
    // as negative.
    return static_cast<int32_t>(reg);
}

int32_t MailAliasCrc(const std::string& alias)
{
    return CrcChecksum(alias.data(), alias.size());
}

// Any name containing a slash is used exactly as given, relative ones included. Only bare names go
// into the data folder.
std::string HistoryFilePath(const std::string& fileName)
{
    if (fileName.find('/') != std::string::npos)
        return fileName;
    return VandrelDataPath() + fileName;
}

// Blank text, or text already in the list, returns true without writing anything, and an existing
// entry is not moved to the front. New text is inserted at the top even when the file write then
// fails.
bool SaveComboHistory(QComboBox* combo, const std::string& fileName)
{
    QString text = combo->currentText();
    if (text.trimmed().isEmpty() || combo->findText(text) >= 0)
        return true;
    combo->insertItem(0, text);
    // The whole list is rewritten on each save, with every item followed by CRLF.
    std::ofstream out(HistoryFilePath(fileName), std::ios::binary | std::ios::trunc);
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i).toStdString() << "\r\n";
    out.flush();
    return static_cast<bool>(out);
}

// A missing or unreadable file leaves the items as they were. Otherwise the items are replaced,
// and an editable combo gets back the text it showed before.
void LoadComboHistory(QComboBox* combo, const std::string& fileName)
{
    std::string path = HistoryFilePath(fileName);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QString current = combo->currentText();
    combo->clear();
    for (const std::string& line : SplitLines(text))
        combo->addItem(QString::fromStdString(line));
    if (combo->isEditable())
        combo->setEditText(current);
}

void UseLocaleShortDates()
{
    // The lambda builds QLocale() at each call, so a default locale set later still takes effect.
    SetShortDateFormatSource([] { return QLocale().dateFormat(QLocale::ShortFormat).toStdString(); });
}

QString JobStateText(int state)
{
    switch (state) {
    case 0: return QStringLiteral("Succeeded");
    case 1: return QStringLiteral("Partial Succeeded");
    case 2: return QStringLiteral("Failed");
    case 3: return QStringLiteral("Canceled");
    default: return QString();
    }
}

int SelectedRowId(const QTreeWidget* list)
{
    const QTreeWidgetItem* item = list->currentItem();
    // A current item that is not selected also counts as no row and gives 0.
    return item && item->isSelected() ? item->data(0, Qt::UserRole).toInt() : 0;
}

// The steps run in a fixed order: selection check, question, catalogue delete, then list removal.
// A refusal at any step stops there and returns false.
bool DeleteSelectedRow(QWidget* owner, QTreeWidget* list, const char* table, const QString& notSelected,
                       const QString& question, const QString& failed)
{
    QTreeWidgetItem* item = list->currentItem();
    if (!item || !item->isSelected()) {
        Dialogs().ShowMessage(owner, notSelected);
        return false;
    }
    if (!Dialogs().AskYesNo(owner, question))
        return false;
    const int id = item->data(0, Qt::UserRole).toInt();
    // The table name is placed into the statement as text, and the id as a number.
    if (!ExecSQL("delete from %s where id=%d", table, id)) {
        // When the catalogue was busy, its message has already been shown, so no second box
        // appears.
        if (!CatalogBusyShown())
            Dialogs().ShowMessage(owner, failed + QStringLiteral("\n\nStatement: delete from %1 where id=%2")
                                                      .arg(QString::fromLatin1(table))
                                                      .arg(id));
        return false;
    }
    // The list item is deleted only after the catalogue row is gone. Deleting a QTreeWidgetItem
    // also takes it out of its tree.
    delete item;
    return true;
}

namespace {

// Consumes Delete, Return and Enter key presses by returning true, so the list never sees them.
// Every other event goes on to the list.
class TListKeys : public QObject {
public:
    TListKeys(QObject* owner, std::function<void()> onDelete, std::function<void()> onEnter)
        : QObject(owner), onDelete_(std::move(onDelete)), onEnter_(std::move(onEnter))
    {
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete) {
            onDelete_();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            onEnter_();
            return true;
        }
        return false;
    }

private:
    std::function<void()> onDelete_;
    std::function<void()> onEnter_;
};

}  // namespace

void InstallListKeys(QWidget* list, std::function<void()> onDelete, std::function<void()> onEnter)
{
    // The filter is parented to the list, so it is destroyed together with the list.
    list->installEventFilter(new TListKeys(list, std::move(onDelete), std::move(onEnter)));
}
