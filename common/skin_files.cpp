/*
 * Finds the skin files of a folder and maps a skin name back to one of them. ListSkinFiles
 * collects the matching names in sorted order, SkinNameOfFile cuts the last extension, and
 * FindSkinFile compares each listed name with the requested one.
 */
#include "skin_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "helpers.h"

namespace fs = std::filesystem;

std::string SkinFolder()
{
    return ProgramDir() + "Skins/";
}

std::vector<std::string> ListSkinFiles(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    // A folder that cannot be opened yields no names. A step that fails ends the loop and keeps
    // the names found so far, with no error passed on.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        std::string name = it->path().filename().string();
        // The match is a substring anywhere in the name, so "blue.asz.bak" also counts.
        if (LowerAscii(name).find(".asz") != std::string::npos)
            files.push_back(name);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string SkinNameOfFile(const std::string& fileName)
{
    size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

std::string FindSkinFile(const std::string& folder, const std::string& skinName)
{
    std::string name = skinName;
    // "Blue (dark)" is looked up as "Blue".
    if (size_t paren = name.find('('); paren != std::string::npos)
        name = TrimText(name.substr(0, paren));
    std::string dir = folder;
    IncludeBackslash(dir);
    for (const std::string& file : ListSkinFiles(folder))
        if (SkinNameOfFile(file) == name)
            return dir + file;
    return "";
}
