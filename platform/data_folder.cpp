/*
 * Works out the data folder shared by all users and creates it with group-shared rights.
 * AllUsersProfileRoot picks a root from the environment or by probing /var/lib. GetCommonDataPath
 * joins the sub-path to that root and makes any missing folder through CreateSharedDirectory,
 * which makes the parents first by recursion. The Data* helpers append one fixed name to
 * VandrelDataPath, so each of their calls repeats the root choice and the existence check.
 */
#include "data_folder.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::string AllUsersProfileRoot()
{
    std::string root;
    if (const char* env = std::getenv("ALLUSERSPROFILE"); env && *env) {
        root = env;
    } else if (access("/var/lib", W_OK) == 0) {
        root = "/var/lib";
    } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        root = xdg;
    } else {
        const char* home = std::getenv("HOME");
        root = std::string(home && *home ? home : "/tmp") + "/.local/share";
    }
    // Trailing slashes go so that the "/" joined later is not doubled, while a root of "/" itself
    // is kept: "/srv/x//" becomes "/srv/x".
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

void ApplyVandrelUmask()
{
    // Clears every right for others: a file asked for as 0666 is made 0660.
    umask(007);
}

std::string GetCommonDataPath(const std::string& subPath)
{
    std::string sub = subPath;
    for (char& c : sub)
        if (c == '\\')
            c = '/';
    // Leading slashes go so that exactly one "/" separates the root from the sub-path.
    while (!sub.empty() && sub.front() == '/')
        sub.erase(0, 1);
    std::string path = AllUsersProfileRoot() + "/" + sub;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && !CreateSharedDirectory(path)) {
        std::error_code ec;
        fs::create_directories(path, ec);  // plain rights; a failure shows at the first write
    }
    if (path.back() != '/')
        path += '/';
    return path;
}

int CreateSharedDirectory(const std::string& pathIn)
{
    if (pathIn.empty())
        return 0;
    std::string path = pathIn;
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 || path == "/")
        return 1;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return 1;  // a bare name is taken as existing
    std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (CreateSharedDirectory(parent) != 1)
        return 0;
    if (mkdir(path.c_str(), kSharedFolderMode) != 0)
        return errno == EEXIST ? 1 : 0;
    // mkdir honours the umask and drops the setgid bit on some systems: set the mode itself.
    chmod(path.c_str(), kSharedFolderMode);
    return 1;
}

std::string DataIniFile()
{
    return VandrelDataPath() + kIniFileName;
}

std::string DataCatalogFile()
{
    return VandrelDataPath() + kCatalogFileName;
}

std::string DataLocksFolder()
{
    return VandrelDataPath() + "Locks";
}

std::string DataReportsFolder()
{
    return VandrelDataPath() + "Reports";
}

std::string DataLogFolder()
{
    return VandrelDataPath() + "Log";
}

std::string DataScheduleFolder()
{
    return VandrelDataPath() + "Schedule";
}
