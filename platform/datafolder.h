#pragma once
#include <string>

// The root that stands in for %AllUsersProfile%: $ALLUSERSPROFILE when set, else /var/lib
// when this process may write there, else the XDG data home. No trailing "/".
std::string AllUsersProfileRoot();

// Folders the programs create: group-shared, never world-writable.
constexpr unsigned kSharedFolderMode = 02770;

// Both programs run with this umask so that files they make stay within the group.
void ApplyVandrelUmask();
