/*
 * Picks the root of the folders shared by all users, from the environment or by probing /var/lib
 * on every call, and sets the process umask that keeps new files out of reach of others.
 */
#include "datafolder.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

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
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

void ApplyVandrelUmask()
{
    umask(007);
}
