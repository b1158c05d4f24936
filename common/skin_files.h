#pragma once
#include <string>
#include <vector>

// Skins are Qt style sheets in the Skins folder beside the programs, one file each, with
// the extension ".asz" in any letter case.

// <program folder>Skins/
std::string SkinFolder();

// The skin files of a folder (names only): regular files whose lower-cased name holds
// ".asz", sorted by name.
std::vector<std::string> ListSkinFiles(const std::string& folder);

// A skin's name: its file name without the last extension.
std::string SkinNameOfFile(const std::string& fileName);

// The full path of the skin of that name in the folder, or "" when there is none. When
// the name holds "(", only the part before it, trimmed, is the name. The name is only
// compared with the files there, so it cannot point anywhere else.
std::string FindSkinFile(const std::string& folder, const std::string& skinName);
