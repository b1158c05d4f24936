#pragma once
#include <string>
#include <vector>

#include "date_time.h"

// The job texts that decide how mysqldump is called and how backup files are named:
// backupoptions, extra_options, contenttype, defcharset and namerule. The editors write
// them with the writers here, the agent reads them with the readers.

// ---- backupoptions: "%d %d %d" (option mask, packet size in MB, net buffer length) ----

// The three numbers of a backupoptions text; each that scans replaces its default (0, 8,
// 200), and scanning stops at the first that does not. The result is how many scanned.
int ParseBackupOptions(const std::string& text, int& mask, int& packetSize, int& netBufferLength);

// The backupoptions text of the three numbers.
std::string FormatBackupOptions(int mask, int packetSize, int netBufferLength);

// The option mask of a new job: --add-drop-table, --quote-names and --routines.
inline constexpr int kDefaultOptionMask = 0x4404;

// What one mysqldump run reads: every table of a database, or a single table.
enum class TDumpScope {
    Database,
    Table,
};

// mysqldump switches of the option mask (bits 0-20), the packet size (megabytes) and the
// net buffer length, in their fixed order; the text begins with a blank. A run over a
// whole database whose tables are not locked reads them from one snapshot
// (--single-transaction), so that a live database is copied as it stood at one moment.
std::string build_dump_options(int mask, int packetSize, int netBufferLength, TDumpScope scope);

// ---- extra_options: one or more mysqldump switches per line ----

// extra_options as it goes onto a command line: each line trimmed and put after a blank.
std::string BuildExtraOptions(const std::string& text);

// The extra_options text of switch lines: each line followed by CR LF.
std::string FormatExtraOptions(const std::vector<std::string>& lines);

// ---- contenttype ----

enum TContentType : int {
    ctStructureOnly = 0,
    ctDataOnly = 1,
    ctStructureAndData = 2,
};

// ---- defcharset and the character-set table ----

// The defcharset text for the server's own default (read in any letter case).
inline constexpr const char* kDefaultCharsetText = "<Default>";

// The descriptions of the character-set table, in its order (what the editors offer
// after kDefaultCharsetText).
std::vector<std::string> mysql_charset_descriptions();

// The MySQL name of a character-set description of the editors' list (trimmed, compared
// with case), "" when the description is not in the list.
std::string get_mysql_charset(const std::string& description);

// The defcharset texts the editors offer, in their order: kDefaultCharsetText, then each
// description of the table with the trailing blanks it is stored with (filled to 27
// characters; the last one with a single blank).
std::vector<std::string> defcharset_choices();

// The character sets a restore offers, in their order: kDefaultCharsetText, the most used
// ("UTF-8 Unicode", "GBK Simplified Chinese", "GB2312 Simplified Chinese", "Big5
// Traditional Chinese"), then the rest of the table in its order; no trailing blanks.
std::vector<std::string> restore_charset_choices();

// The position in defcharset_choices of the choice a stored defcharset text reads as: 0 for
// "", kDefaultCharsetText (any case) and any text the table does not hold (all of which give
// no switch), else the description's own.
int defcharset_choice_index(const std::string& defcharset);

// " --default-character-set=\"name\"" for a defcharset text, "" for an empty text,
// "<Default>" (any case) or a description that is not in the list.
std::string charset_switch(const std::string& defcharset);

// The defcharset text for a MySQL character-set name: kDefaultCharsetText for "", the
// table's description for a name in it, "" for any other name (which reads back as no
// switch, as the default does).
std::string build_defcharset(const std::string& mysqlName);

// " --no-data" (0), " --no-create-info" (1), "" otherwise.
std::string content_switch(int contenttype);

// ---- namerule: a flag character and the rule ----

// The rule the default flag stands for.
inline constexpr const char* kDefaultNameRule = "[server]_[database]_[table]_[datetime]";

// The rule of a namerule text: everything after its first character, whatever that is.
std::string read_name_rule(const std::string& namerule);

// True when the namerule text holds a custom rule (a first character other than "0").
bool name_rule_is_custom(const std::string& namerule);

// The namerule text: "0" and the default rule, or "1" and the custom rule as it stands.
std::string write_name_rule(bool custom, const std::string& rule);

// The relative file name of a backup item from a name rule ("\" or "/" between folders):
// the folder part with bare values, the file part with bracketed ones, ending ".xml" when
// `xml` is set and ".dat" otherwise. Folders in the result are separated by "/".
std::string build_name_rule(const std::string& rule, const std::string& server, const std::string& database,
                            const std::string& table, TDateTime dateTime, bool xml);

// One part of a rule, lower-cased, with [server], [database], [table], [datetime] and [date]
// replaced; mode 0 (file part) wraps each value in "[...]", mode 1 (folder part) inserts it
// bare. An empty table is replaced by nothing.
std::string expand_name_rule(const std::string& part, int mode, const std::string& server,
                             const std::string& database, const std::string& table, TDateTime dateTime);

// The file name of a kept synchronisation backup: the whole rule as a file part, [date]
// left as it stands, ".xml" or ".dat" appended.
std::string expand_sync_name_rule(const std::string& rule, const std::string& server, const std::string& database,
                                  const std::string& table, TDateTime dateTime, bool xml);

// A name from the server or the job as it may stand in a file name: "/" and NUL replaced
// by "_", so that it cannot name another folder.
std::string SafeFileNameValue(const std::string& value);

// True when `path` (after resolving "." and "..") lies inside `folder`.
bool PathInsideFolder(const std::string& path, const std::string& folder);

// The path with the extension of its file name (from the last ".") replaced by `ext`
// (which starts with "."); a name without "." gets `ext` appended.
std::string ChangeFileExt(const std::string& path, const std::string& ext);
