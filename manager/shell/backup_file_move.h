#pragma once
#include <string>

// The backup files that catalogue rows name are touched only when they are regular files:
// a row may name a folder, a FIFO or a device after all, and a wrong row must not make the
// manager block on a pipe or empty a folder.

// True when the path itself (not what a symbolic link points to) is a regular file.
bool IsRegularBackupFile(const std::string& path);

enum class TDeleteOutcome { Deleted, Missing, Failed };

// One unlink of a regular file. Missing: nothing was there. Failed: error holds the
// system's reason (a folder or any other kind of file is never removed).
TDeleteOutcome DeleteBackupFile(const std::string& path, std::string& error);

// Where a new name typed for a backup file leads: an absolute name as it stands, any other
// name (a bare file name included) within the old file's folder; ".." and "." resolved.
std::string ResolveNewBackupName(const std::string& oldPath, const std::string& newName);

// Moves the regular file `from` to `to`, which must not exist: an existing file is never
// replaced. Across file systems the file is copied (mode and times kept), then removed.
// False with the system's reason in error; then `from` is as it was and no part of a
// copy is left at `to`.
bool MoveBackupFile(const std::string& from, const std::string& to, std::string& error);
