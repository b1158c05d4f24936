/*
 * Keeps an ini file as a list of lines, each tagged with its lower-cased section and key, so that
 * writing a value changes only that line and keeps comments and layout. The constructor loads the
 * file once and reads search that copy in memory. Each write reloads from disk, edits the list and
 * saves it through a temporary file and a rename.
 */
#include "ini_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

TIniFile::TIniFile(std::string path) : path_(std::move(path))
{
    Load();
}

void TIniFile::Load()
{
    lines_.clear();
    std::ifstream in(path_);
    std::string raw, section;
    while (std::getline(in, raw)) {
        // Dropping the CR makes files with CR LF endings give the same keys and values.
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        std::string t = Trim(raw);
        // Lines before any header get an empty section; every line keeps its raw text so that Save
        // writes it back unchanged.
        Line line{section, "", raw};
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            section = Lower(Trim(t.substr(1, t.size() - 2)));
            line.section = section;
            line.key.clear();
            // The header text is rewritten without inner blanks, so "[ Mail ]" is saved as
            // "[Mail]" while its section reads "mail".
            line.text = "[" + Trim(t.substr(1, t.size() - 2)) + "]";
        } else if (auto eq = t.find('='); eq != std::string::npos && t[0] != ';') {
            line.key = Lower(Trim(t.substr(0, eq)));
        }
        lines_.push_back(line);
    }
}

const TIniFile::Line* TIniFile::Find(const std::string& section, const std::string& key) const
{
    std::string s = Lower(section), k = Lower(key);
    for (const Line& l : lines_)
        if (!l.key.empty() && l.section == s && l.key == k)
            return &l;
    return nullptr;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const
{
    const Line* l = Find(section, key);
    if (!l)
        return def;
    // Find only returns key lines, which hold "="; the value is the trimmed text after the first
    // one, so "a = b=c" reads as "b=c".
    return Trim(l->text.substr(l->text.find('=') + 1));
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const
{
    std::string v = ReadString(section, key, "");
    if (v.empty())
        return def;
    char* end = nullptr;
    // Base 0 takes "0x10" as 16 and "010" as 8; trailing text, as in "12abc", gives the default.
    long n = std::strtol(v.c_str(), &end, 0);
    if (end == v.c_str() || *end != '\0')
        return def;
    return static_cast<int>(n);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value)
{
    Load();  // another program may have written since
    std::string s = Lower(section), k = Lower(key);
    // The saved line keeps the caller's case for the key, while lookups compare lower-cased names.
    std::string text = key + "=" + value;
    if (const Line* l = Find(section, key)) {
        const_cast<Line*>(l)->text = text;
    } else {
        // Append at the end of the section, or add the section.
        auto last = lines_.end();
        // last ends up just after the section's last non-blank line, so a new key goes before the
        // blank lines that separate it from the next section: for "[a]", "x=1", "", "[b]" it is
        // inserted at index 2.
        for (auto it = lines_.begin(); it != lines_.end(); ++it)
            if (it->section == s && !Trim(it->text).empty())
                last = it + 1;
        bool hasSection = std::any_of(lines_.begin(), lines_.end(),
                                      [&](const Line& l2) { return l2.section == s; });
        if (!hasSection) {
            // A new section goes at the end of the file, its header in the caller's case.
            lines_.push_back({s, "", "[" + section + "]"});
            lines_.push_back({s, k, text});
        } else {
            lines_.insert(last, Line{s, k, text});
        }
    }
    return Save();
}

bool TIniFile::WriteInteger(const std::string& section, const std::string& key, int value)
{
    return WriteString(section, key, std::to_string(value));
}

bool TIniFile::WriteBool(const std::string& section, const std::string& key, bool value)
{
    return WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::Save() const
{
    // The process id in the temporary name keeps two processes that save at once from writing the
    // same temporary file.
    std::string tmp = path_ + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::trunc);
        if (!out)
            return false;
        for (const Line& l : lines_)
            out << l.text << "\n";
        out.flush();
        if (!out) {
            out.close();
            std::remove(tmp.c_str());
            return false;
        }
    }
    // On a failed rename the old file stays as it was and the temporary one is removed.
    if (std::rename(tmp.c_str(), path_.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}
