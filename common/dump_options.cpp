/*
 * Builds command-line switches for a MySQL dump from stored settings, maps charset descriptions to
 * MySQL charset names, and turns file name rules with bracketed keywords into paths. Backup
 * settings are kept as a three-number string that ParseBackupOptions reads and FormatBackupOptions
 * writes; its mask selects the switches in build_dump_options. Every charset function reads the
 * kCharsets table, whose order fixes the list indexes the choice functions hand out. Name rules
 * are stored behind a leading flag character. Both expansion paths go through ExpandKeywords,
 * which passes each substituted value through SafeFileNameValue.
 */
#include "dump_options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#include "helpers.h"

namespace {

// One entry: the description shown and stored in settings, and the MySQL charset name it maps to.
struct Charset {
    const char* description;
    const char* name;
};

// In lookup order.
constexpr Charset kCharsets[] = {
    {"Big5 Traditional Chinese", "big5"},
    {"DEC West European", "dec8"},
    {"DOS West European", "cp850"},
    {"HP West European", "hp8"},
    {"KOI8-R Relcom Russian", "koi8r"},
    {"cp1252 West European", "latin1"},
    {"ISO 8859-2 Central European", "latin2"},
    {"7bit Swedish", "swe7"},
    {"US ASCII", "ascii"},
    {"EUC-JP Japanese", "ujis"},
    {"Shift-JIS Japanese", "sjis"},
    {"ISO 8859-8 Hebrew", "hebrew"},
    {"TIS620 Thai", "tis620"},
    {"EUC-KR Korean", "euckr"},
    {"KOI8-U Ukrainian", "koi8u"},
    {"GB2312 Simplified Chinese", "gb2312"},
    {"ISO 8859-7 Greek", "greek"},
    {"Windows Central European", "cp1250"},
    {"GBK Simplified Chinese", "gbk"},
    {"ISO 8859-9 Turkish", "latin5"},
    {"ARMSCII-8 Armenian", "armscii8"},
    {"UTF-8 Unicode", "utf8mb4"},
    {"UCS-2 Unicode", "ucs2"},
    {"DOS Russian", "cp866"},
    {"DOS Kamenicky Czech-Slovak", "keybcs2"},
    {"Mac Central European", "macce"},
    {"Mac West European", "macroman"},
    {"DOS Central European", "cp852"},
    {"ISO 8859-13 Baltic", "latin7"},
    {"Windows Cyrillic", "cp1251"},
    {"Windows Arabic", "cp1256"},
    {"Windows Baltic", "cp1257"},
    {"Binary pseudo charset", "binary"},
    {"GEOSTD8 Georgian", "geostd8"},
    {"SJIS for Windows Japanese", "cp932"},
    {"UJIS for Windows Japanese", "eucjpms"},
};

bool StartsWithAt(const std::string& text, size_t pos, const char* word)
{
    // compare clips at the end of text, so a keyword cut short there does not match.
    return text.compare(pos, std::char_traits<char>::length(word), word) == 0;
}

// Replaces the keywords in one pass: a value that happens to hold a keyword is not
// expanded again. `keepDate` leaves [date] as it stands.
std::string ExpandKeywords(const std::string& lowered, bool bracket, bool keepDate, const std::string& server,
                           const std::string& database, const std::string& table, TDateTime dateTime)
{
    // Values are made file-name safe, then bracketed when bracket is set: database d1 gives [d1].
    auto value = [bracket](const std::string& v) {
        std::string safe = SafeFileNameValue(v);
        return bracket ? "[" + safe + "]" : safe;
    };
    std::string out;
    size_t i = 0;
    while (i < lowered.size()) {
        // Only text starting at '[' can be a keyword; callers lower-case the input first, so
        // keywords match in any case.
        if (lowered[i] == '[') {
            if (StartsWithAt(lowered, i, "[server]")) {
                out += value(server);
                i += 8;
                continue;
            }
            if (StartsWithAt(lowered, i, "[database]")) {
                out += value(database);
                i += 10;
                continue;
            }
            if (StartsWithAt(lowered, i, "[table]")) {
                // An empty table name leaves nothing where [table] stood.
                if (!table.empty())
                    out += value(table);
                i += 7;
                continue;
            }
            if (StartsWithAt(lowered, i, "[datetime]")) {
                out += value(FormatDateTime("yyyy-mm-dd-hh-nn-ss", dateTime));
                i += 10;
                continue;
            }
            // When keepDate is set, [date] falls through below and is copied character by
            // character.
            if (!keepDate && StartsWithAt(lowered, i, "[date]")) {
                out += value(FormatDateTime("yyyy-mm-dd", dateTime));
                i += 6;
                continue;
            }
        }
        out += lowered[i++];
    }
    return out;
}

std::string SlashFolders(std::string rule)
{
    for (char& c : rule)
        if (c == '\\')
            c = '/';
    return rule;
}

}  // namespace

int ParseBackupOptions(const std::string& text, int& mask, int& packetSize, int& netBufferLength)
{
    // Defaults stand for any number the text lacks: 5 16 sets mask 5 and packetSize 16, keeps
    // netBufferLength 200 and returns 2.
    mask = 0;
    packetSize = 8;
    netBufferLength = 200;
    int* targets[] = {&mask, &packetSize, &netBufferLength};
    const char* p = text.c_str();
    int scanned = 0;
    for (int* target : targets) {
        char* end = nullptr;
        errno = 0;
        long v = std::strtol(p, &end, 10);
        // strtol skips leading blanks. A non-number stops the scan and leaves later targets at
        // their defaults.
        if (end == p)
            break;
        ++scanned;
        // long may be wider than int, so values are clamped before narrowing.
        if (v > INT_MAX)
            v = INT_MAX;
        else if (v < INT_MIN)
            v = INT_MIN;
        *target = static_cast<int>(v);
        p = end;
    }
    return scanned;
}

std::string FormatBackupOptions(int mask, int packetSize, int netBufferLength)
{
    return Format("%d %d %d", mask, packetSize, netBufferLength);
}

std::string BuildExtraOptions(const std::string& text)
{
    std::string trimmed = TrimText(text);
    std::string out;
    // Each line is trimmed and prefixed with a space, so lines a and b become " a b", ready to
    // append to a command line.
    for (const std::string& line : SplitLines(trimmed))
        out += " " + TrimText(line);
    return out;
}

std::string FormatExtraOptions(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

std::string build_dump_options(int mask, int packetSize, int netBufferLength, TDumpScope scope)
{
    // Bits 0 to 10 pick entries of kLow; bits 11 to 20 pick the named switches. Mask 4097 (bits 0
    // and 12) gives --no-create-db --lock-tables --add-drop-database.
    auto bit = [mask](int n) { return (mask >> n) & 1; };
    std::string s = " --no-create-db";
    if (bit(11))
        s += " --flush-logs";
    if (bit(12)) {
        s += " --lock-tables";
    } else {
        s += " --skip-lock-tables";
        // Without it each table is read at its own moment while writers go on: rows that
        // never stood together. One table is one read anyway.
        if (scope == TDumpScope::Database)
            s += " --single-transaction";
    }
    if (bit(13))
        s += " --flush-privileges";
    if (bit(14))
        s += " --routines";
    if (bit(15))
        s += " --compress";
    if (bit(16))
        s += " --compact";
    if (bit(17))
        s += " --quick";
    if (bit(18))
        s += Format(" --max_allowed_packet=%dM", packetSize);
    if (bit(19))
        s += Format(" --net_buffer_length=%d", netBufferLength);
    static const char* const kLow[] = {" --add-drop-database", " --allow-keywords", " --add-drop-table",
                                       " --delayed-insert",    " --create-options",  " --disable-keys",
                                       " --extended-insert",   " --hex-blob",        " --insert-ignore",
                                       " --order-by-primary",  " --quote-names"};
    for (int n = 0; n <= 10; ++n)
        if (bit(n))
            s += kLow[n];
    if (bit(20))
        s += " --add-drop-trigger";
    return s;
}

std::string get_mysql_charset(const std::string& description)
{
    // Trimmed before matching, so the padded texts from defcharset_choices still match; an unknown
    // description gives an empty name.
    std::string d = TrimText(description);
    for (const Charset& c : kCharsets)
        if (d == c.description)
            return c.name;
    return "";
}

std::vector<std::string> mysql_charset_descriptions()
{
    std::vector<std::string> list;
    for (const Charset& c : kCharsets)
        list.push_back(c.description);
    return list;
}

std::vector<std::string> defcharset_choices()
{
    // Each description is padded to 27 characters, except the last, which gets one trailing space;
    // lookups trim, so both forms map back.
    constexpr size_t kStoredWidth = 27;
    // Index 0 is the default text, so table entry i sits at list index i + 1, which is the index
    // defcharset_choice_index returns.
    std::vector<std::string> list{kDefaultCharsetText};
    const size_t count = std::size(kCharsets);
    for (size_t i = 0; i < count; ++i) {
        std::string text = kCharsets[i].description;
        if (i + 1 == count)
            text += ' ';
        else if (text.size() < kStoredWidth)
            text.append(kStoredWidth - text.size(), ' ');
        list.push_back(text);
    }
    return list;
}

std::vector<std::string> restore_charset_choices()
{
    static const char* const kFirst[] = {"UTF-8 Unicode", "GBK Simplified Chinese", "GB2312 Simplified Chinese",
                                         "Big5 Traditional Chinese"};
    std::vector<std::string> list{kDefaultCharsetText};
    // The four preferred charsets lead; the rest follow in table order, skipping those already
    // listed.
    list.insert(list.end(), std::begin(kFirst), std::end(kFirst));
    for (const Charset& c : kCharsets)
        if (std::find(list.begin(), list.end(), c.description) == list.end())
            list.push_back(c.description);
    return list;
}

int defcharset_choice_index(const std::string& defcharset)
{
    const std::string d = TrimText(defcharset);
    const size_t count = std::size(kCharsets);
    for (size_t i = 0; i < count; ++i)
        if (d == kCharsets[i].description)
            return static_cast<int>(i) + 1;
    // Returns 0, the default entry's index, for a description not in the table.
    return 0;
}

std::string build_defcharset(const std::string& mysqlName)
{
    if (mysqlName.empty())
        return kDefaultCharsetText;
    for (const Charset& c : kCharsets)
        if (mysqlName == c.name)
            return c.description;
    // An unknown charset name gives an empty string, unlike the default text returned for an empty
    // name.
    return "";
}

std::string charset_switch(const std::string& defcharset)
{
    // An empty setting, or the default text in any case, adds no switch and leaves the dump tool's
    // own default.
    if (defcharset.empty() || LowerAscii(defcharset) == LowerAscii(kDefaultCharsetText))
        return "";
    std::string name = get_mysql_charset(defcharset);
    if (name.empty())
        return "";
    return " --default-character-set=\"" + name + "\"";
}

std::string content_switch(int contenttype)
{
    if (contenttype == 0)
        return " --no-data";
    if (contenttype == 1)
        return " --no-create-info";
    // Any other type adds neither switch, so both structure and data are dumped.
    return "";
}

std::string read_name_rule(const std::string& namerule)
{
    // The first character is the custom flag; the rule text follows it.
    return namerule.empty() ? std::string() : namerule.substr(1);
}

bool name_rule_is_custom(const std::string& namerule)
{
    return !namerule.empty() && namerule[0] != '0';
}

std::string write_name_rule(bool custom, const std::string& rule)
{
    // When not custom, the flag 0 is stored with kDefaultNameRule and the given rule is dropped.
    return custom ? "1" + rule : std::string("0") + kDefaultNameRule;
}

std::string expand_name_rule(const std::string& part, int mode, const std::string& server,
                             const std::string& database, const std::string& table, TDateTime dateTime)
{
    // Mode 0 brackets substituted values; other modes insert them bare.
    return ExpandKeywords(LowerAscii(part), mode == 0, false, server, database, table, dateTime);
}

std::string build_name_rule(const std::string& rule, const std::string& server, const std::string& database,
                            const std::string& table, TDateTime dateTime, bool xml)
{
    // Backslashes become '/'. The .tmp tail holds no keyword, so it survives expansion whole and
    // is cut off afterward, leaving a fixed end where the real extension goes.
    std::string name = SlashFolders(rule) + ".tmp";
    size_t cut = LastCharPos(name, '/');  // folder part up to and including the last "/"
    std::string folder = name.substr(0, cut);
    std::string file = name.substr(cut);
    // The folder part gets bare values and the file part bracketed ones: rule [server]/[database]
    // with server s1 and database d1 gives s1/[d1].dat.
    std::string result = expand_name_rule(folder, 1, server, database, table, dateTime) +
                         expand_name_rule(file, 0, server, database, table, dateTime);
    return result.substr(0, result.size() - 4) + (xml ? ".xml" : ".dat");
}

std::string expand_sync_name_rule(const std::string& rule, const std::string& server, const std::string& database,
                                  const std::string& table, TDateTime dateTime, bool xml)
{
    // Unlike build_name_rule, every value is bracketed, [date] stays unexpanded, and no .tmp tail
    // is used.
    return ExpandKeywords(LowerAscii(SlashFolders(rule)), true, true, server, database, table, dateTime) +
           (xml ? ".xml" : ".dat");
}

std::string SafeFileNameValue(const std::string& value)
{
    std::string out = value;
    // A '/' in a value would add a folder level and a NUL would end the name early, so both become
    // '_'.
    for (char& c : out)
        if (c == '/' || c == '\0')
            c = '_';
    return out;
}

bool PathInsideFolder(const std::string& path, const std::string& folder)
{
    namespace fs = std::filesystem;
    // Lexical only: . and .. segments are resolved without touching the file system, and symbolic
    // links are not followed.
    fs::path p = fs::path(path).lexically_normal();
    fs::path f = fs::path(folder).lexically_normal();
    // An absolute path never counts as inside a relative folder, nor the reverse.
    if (p.is_absolute() != f.is_absolute())
        return false;
    fs::path rel = p.lexically_relative(f);
    // Empty means no relative path exists between them; . means the path is the folder itself,
    // which does not count as inside it.
    if (rel.empty() || rel == ".")
        return false;
    // A first step of .. means the path climbs out: /a/b/../c in /a gives c and true, while
    // /a/../d in /a gives ../d and false.
    return *rel.begin() != "..";
}

std::string ChangeFileExt(const std::string& path, const std::string& ext)
{
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name: dir.v1/file with ext .txt becomes
    // dir.v1/file.txt.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + ext;
    // Otherwise everything from the last dot on is replaced: a.tar.gz becomes a.tar followed by
    // ext.
    return path.substr(0, dot) + ext;
}
