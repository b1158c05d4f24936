#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "data_folder.h"  // the data folder and its paths

// A non-empty path ends with the path separator afterwards.
void IncludeBackslash(std::string& path);

// 1-based position of the last occurrence of c, 0 when absent.
size_t LastCharPos(const std::string& text, char c);

// Moves an older file to its new place only when the new place is still empty.
void MoveFileIfMissing(const std::string& source, const std::string& target);

// The system's text for the calling thread's last error (errno); code receives it.
std::string GetLastErrorText(uint32_t& code);
// The same without the code.
std::string SystemErrorText();

// The last part of a "/"-separated path: the whole text when it has no "/".
std::string BaseName(const std::string& path);

// Size in bytes; 0 when the file cannot be measured.
uint64_t GetFileSize64(const std::string& path);
// rename(2) that fails with EEXIST instead of replacing an existing name; on a file system
// without that rename, a link and an unlink (a link left behind when the unlink fails is
// undone). -1 with errno on failure; noHardLinks, when given, says whether it failed because
// the file system has no hard links either (a caller may then copy instead).
int RenameNoReplace(const std::string& from, const std::string& to, bool* noHardLinks = nullptr);

// 1234567 -> "1,234,567".
std::string FormatThousands(int64_t value);

// Items joined with "," (no blanks); empty leading items leave no separator.
std::string JoinStrings(const std::vector<std::string>& items);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", or "" when no random bytes could be had.
std::string NewGuidString();

// Text of the first child element named exactly `name`, else def.
std::string GetChildNodeText(const pugi::xml_node& node, const std::string& name, const std::string& def);

// Trim as the system has always trimmed: every character up to the blank goes.
std::string TrimText(const std::string& s);

// Text lower-cased in ASCII (other bytes, UTF-8 included, stay as they are).
std::string LowerAscii(std::string text);

// Lines end at CR LF, LF or CR; a final line end adds no empty line.
std::vector<std::string> SplitLines(const std::string& text);

// printf into a std::string of any length.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list ap);

// True for a plain file name: no "/", no "..", no NUL, not empty. Report names stored in
// the catalogue are followed into the Reports folder only when they pass.
bool IsPlainReportFileName(const std::string& name);

// A report line is "L [yyyy-mm-dd hh:mm:ss] : message". Its level: 0, 1 or 2 by the first
// character, -1 for any other (the reader keeps the colour it had).
int ReportLineLevel(const std::string& line);
// What readers show of it: the text from the third character on (the level digit and its
// blank dropped), "" for a shorter line. Characters, not bytes: UTF-8 stays whole.
std::string ReportLineText(const std::string& line);

// Folder of the running program, with a trailing "/".
std::string ProgramDir();
