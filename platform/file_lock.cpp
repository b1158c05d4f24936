/*
 * Holds an flock lock through a descriptor that is opened on the first Lock or TryLock and kept
 * until destruction, so unlocking and locking again reuse it.
 */
#include "file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TFileLock::TFileLock(std::string path) : path_(std::move(path)) {}

TFileLock::~TFileLock()
{
    Unlock();
    if (fd_ >= 0)
        close(fd_);
}

bool TFileLock::Acquire(int operation)
{
    if (held_)
        return true;
    error_ = 0;
    if (fd_ < 0) {
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
        if (fd_ < 0) {
            error_ = errno;
            return false;
        }
    }
    int rc;
    // A signal can interrupt a waiting flock; EINTR retries instead of reporting failure.
    do {
        rc = flock(fd_, operation);
    } while (rc != 0 && errno == EINTR);
    held_ = rc == 0;
    if (!held_)
        error_ = errno;
    return held_;
}

bool TFileLock::Lock(bool shared)
{
    return Acquire(shared ? LOCK_SH : LOCK_EX);
}

bool TFileLock::TryLock(bool shared)
{
    return Acquire((shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
}

void TFileLock::Unlock()
{
    if (held_ && fd_ >= 0)
        flock(fd_, LOCK_UN);
    held_ = false;
}
