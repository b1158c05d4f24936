/*
 * General utilities used across the program: path and name handling, file moves, renames and
 * sizes, errno text, number and list formatting, printf-style formatting into std::string, random
 * GUID text, XML child lookup and parsing of report lines. The functions keep no shared state; the
 * file ones go through std::filesystem or POSIX calls and report failure through return values and
 * error codes.
 */
#include "helpers.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data_folder.h"

namespace fs = std::filesystem;

// Appends '/', not a backslash; an empty path stays empty rather than becoming the root.
void IncludeBackslash(std::string& path)
{
    if (!path.empty() && path.back() != '/')
        path += '/';
}

size_t LastCharPos(const std::string& text, char c)
{
    // Returns the index just after the last c, or 0 without one: "a/b" gives 2, "b" gives 0, so a
    // substring from the result is the part after c in both cases.
    size_t p = text.rfind(c);
    return p == std::string::npos ? 0 : p + 1;
}

void MoveFileIfMissing(const std::string& source, const std::string& target)
{
    std::error_code ec;
    // An existing target is never touched, and the source is removed only after a successful copy;
    // errors are swallowed.
    if (fs::exists(target, ec) || !fs::exists(source, ec))
        return;
    if (fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec) && !ec)
        fs::remove(source, ec);
}

std::string GetLastErrorText(uint32_t& code)
{
    // Read first, before any other call can change errno.
    int e = errno;
    code = static_cast<uint32_t>(e);
    char buf[1024] = {0};
    return strerror_r(e, buf, sizeof buf);
}

std::string SystemErrorText()
{
    uint32_t code = 0;
    return GetLastErrorText(code);
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint64_t GetFileSize64(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

// The sign is skipped when placing commas: -123456 becomes "-123,456", not "-,123,456"; -1234567
// becomes "-1,234,567".
std::string FormatThousands(int64_t value)
{
    std::string digits = std::to_string(value);
    size_t n = digits.size();
    if (n < 2)
        return digits;
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[i];
        size_t rest = n - i - 1;
        if (rest > 0 && rest % 3 == 0 && digits[i] != '-')
            out += ',';
    }
    return out;
}

std::string JoinStrings(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& s : items) {
        if (out.empty())
            out = s;
        else
            out += "," + s;
    }
    return out;
}

std::string NewGuidString()
{
    unsigned char b[16];
    size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted, so it is called until all 16
    // are filled; any other failure gives "".
    while (got < sizeof b) {
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return "";
        }
        got += static_cast<size_t>(n);
    }
    // Version 4 and the RFC 4122 variant bits, as for a random UUID.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char out[40];
    std::snprintf(out, sizeof out,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

std::string GetChildNodeText(const pugi::xml_node& node, const std::string& name, const std::string& def)
{
    // The first element child with the name wins; one that is present but empty gives "", not def.
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && name == child.name())
            return child.text().get();
    }
    return def;
}

std::string FormatV(const char* fmt, va_list ap)
{
    va_list copy;
    // ap is used twice, so the first measuring pass runs on a copy.
    va_copy(copy, ap);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return "";
    // n excludes the terminator: it fits when n is below 512, otherwise the string is sized n + 1
    // for the second pass and cut back to n.
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Format(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = FormatV(fmt, ap);
    va_end(ap);
    return s;
}

bool IsPlainReportFileName(const std::string& name)
{
    // Accepts only a single name component with no "..", so it cannot reach outside its folder.
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

int ReportLineLevel(const std::string& line)
{
    if (line.empty() || line[0] < '0' || line[0] > '2')
        return -1;
    return line[0] - '0';
}

std::string ReportLineText(const std::string& line)
{
    size_t at = 0;
    // Skips two characters, counting UTF-8 continuation bytes as part of their character: "1 abc"
    // gives "abc".
    for (int skipped = 0; skipped < 2 && at < line.size(); ++skipped) {
        ++at;
        while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80)
            ++at;  // the rest of a multi-byte character
    }
    return line.substr(at);
}

std::string ProgramDir()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // Falls back to "./" when the link cannot be read.
    std::string dir = ec ? std::string(".") : exe.parent_path().string();
    IncludeBackslash(dir);
    return dir;
}

// Trim as the system has always trimmed: every character up to the blank goes.
std::string TrimText(const std::string& s)
{
    size_t b = 0, e = s.size();
    // Unsigned, so control characters are trimmed and bytes of 0x80 and above stay.
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

// Lines end at CR LF, LF or CR; a final line end adds no empty line.
std::string LowerAscii(std::string text)
{
    // Only ASCII A to Z change; other bytes, UTF-8 included, stay as they are.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find_first_of("\r\n", i);
        if (j == std::string::npos) {
            lines.push_back(text.substr(i));
            break;
        }
        lines.push_back(text.substr(i, j - i));
        // A CR directly followed by LF counts as one line end: "a\r\n\nb" gives "a", "" and "b";
        // empty text gives no lines.
        i = j + ((text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

int RenameNoReplace(const std::string& from, const std::string& to, bool* noHardLinks)
{
    if (noHardLinks)
        *noHardLinks = false;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only these codes, meaning the kernel or file system lacks the no-replace flag, lead to the
    // link-and-unlink fallback.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    // A new link fails on an existing name just the same.
    if (link(from.c_str(), to.c_str()) != 0) {
        // Tells the caller the file system refuses hard links, as opposed to the target existing.
        if (noHardLinks && (errno == EPERM || errno == ENOTSUP))
            *noHardLinks = true;
        return -1;
    }
    if (unlink(from.c_str()) != 0) {
        const int code = errno;
        // Removes the new link so the file keeps a single name, restoring errno from unlink for
        // the caller.
        unlink(to.c_str());
        errno = code;
        return -1;
    }
    return 0;
}
