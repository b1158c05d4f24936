#pragma once
#include <string>
#include <vector>

// An ini file: [section] and key=value lines, section and key names
// compared without regard to case. Every write saves the file at once (through a
// temporary file and a rename, so a reader never sees half a file).
class TIniFile {
public:
    explicit TIniFile(std::string path);

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) const;
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;

    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    bool WriteInteger(const std::string& section, const std::string& key, int value);
    bool WriteBool(const std::string& section, const std::string& key, bool value);

    const std::string& FileName() const { return path_; }

private:
    struct Line {
        std::string section;  // lower-cased owner section
        std::string key;      // lower-cased key, empty for other lines
        std::string text;     // the line as written
    };
    void Load();
    bool Save() const;
    const Line* Find(const std::string& section, const std::string& key) const;

    std::string path_;
    std::vector<Line> lines_;
};
