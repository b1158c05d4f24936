/*
 * Takes the per-user single-manager lock: it makes the Locks folder, opens a lock file named by
 * the user id and tries it once. A held lock gives HeldByAnother; any other failure leaves a
 * message in error_ and gives Failed.
 */
#include "instance_lock.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "data_folder.h"
#include "file_lock.h"

TInstanceLock::TInstanceLock() = default;
TInstanceLock::~TInstanceLock() = default;

TInstanceLock::Outcome TInstanceLock::Take()
{
    error_.clear();
    const std::string locks = DataLocksFolder();
    // A folder that cannot be made shows in the lock file's own error below.
    CreateSharedDirectory(locks);
    // The user id in the name gives each user a lock of their own, so managers of different users
    // never block each other.
    lock_ = std::make_unique<TFileLock>(locks + "/Vandrel-" + std::to_string(getuid()) + ".lock");
    if (lock_->TryLock())
        return Taken;
    const int err = lock_->Error();
    if (err == EWOULDBLOCK)
        return HeldByAnother;
    error_ = "Vandrel cannot start: its lock file " + lock_->Path() + " cannot be made (" + std::strerror(err) +
             "). Check that the data folder " + VandrelDataPath() + " exists and can be written.";
    return Failed;
}
