#pragma once
#include <string>

// The root of the folders shared by all users: $ALLUSERSPROFILE when set, else /var/lib
// when this process may write there, else the XDG data home. No trailing "/".
std::string AllUsersProfileRoot();

// Folders the programs create: group-shared, never world-writable.
constexpr unsigned kSharedFolderMode = 02770;

// Both programs run with this umask so that files they make stay within the group.
void ApplyVandrelUmask();

// The data folder shared by both programs: the all-users root, "/" and the sub-path
// ("\" in it is taken as "/"). Always ends with "/". Made on the way when missing.
std::string GetCommonDataPath(const std::string& subPath);

// The data folder of this system.
inline constexpr const char* kVandrelSubPath = "Velmor/Vandrel";
inline std::string VandrelDataPath() { return GetCommonDataPath(kVandrelSubPath); }

// 1 when the folder exists (or anything exists under the path) or was made, else 0.
// Missing parents are made first, each with the shared mode.
int CreateSharedDirectory(const std::string& path);

// The data folder's files and folders, each named here only. Folders come without a
// trailing "/" and are not made by these calls.
inline constexpr const char* kIniFileName = "Vandrel.ini";
inline constexpr const char* kCatalogFileName = "catalog.dat";
std::string DataIniFile();        // <data folder>Vandrel.ini
std::string DataCatalogFile();    // <data folder>catalog.dat
std::string DataLocksFolder();    // <data folder>Locks
std::string DataReportsFolder();  // <data folder>Reports
std::string DataLogFolder();      // <data folder>Log
std::string DataScheduleFolder(); // <data folder>Schedule
