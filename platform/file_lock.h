#pragma once
#include <string>

// An advisory lock on a file (flock). The kernel drops it when the holder dies, so a
// killed process never blocks the next one. Each object has its own open file, so two
// objects on one path exclude each other even inside one process.
class TFileLock {
public:
    explicit TFileLock(std::string path);
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    bool Lock(bool shared = false);     // waits; false when the file cannot be opened
    bool TryLock(bool shared = false);  // false when another holder has it
    void Unlock();
    bool Held() const { return held_; }
    // errno of the last failed Lock or TryLock: EWOULDBLOCK when another holder has it,
    // else why the file could not be opened or locked.
    int Error() const { return error_; }
    const std::string& Path() const { return path_; }

private:
    bool Acquire(int operation);
    std::string path_;
    int fd_ = -1;
    bool held_ = false;
    int error_ = 0;
};
