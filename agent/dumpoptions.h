#pragma once
#include <string>

#include "datetime.h"

// mysqldump switches of the option mask (bits 0-20), the packet size (megabytes) and the
// net buffer length, in their fixed order; the text begins with a blank.
std::string build_dump_options(int mask, int packetSize, int netBufferLength);

// The MySQL name of a character-set description of the editors' list (trimmed, compared
// with case), "" when the description is not in the list.
std::string get_mysql_charset(const std::string& description);

// " --default-character-set=\"name\"" for a defcharset text, "" for an empty text,
// "<Default>" (any case) or a description that is not in the list.
std::string charset_switch(const std::string& defcharset);

// " --no-data" (0), " --no-create-info" (1), "" otherwise.
std::string content_switch(int contenttype);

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

// Text lower-cased in ASCII (other bytes, UTF-8 included, stay as they are).
std::string LowerAscii(std::string text);
