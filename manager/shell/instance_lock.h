#pragma once
#include <memory>
#include <string>

class TFileLock;

// The lock that keeps one manager per user: a file of the data folder's Locks folder,
// held for the whole run.
class TInstanceLock {
public:
    enum Outcome {
        Taken,
        HeldByAnother,  // another manager of this user runs
        Failed,         // the lock file cannot be made or locked; Error() says why
    };
    TInstanceLock();
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    Outcome Take();
    const std::string& Error() const { return error_; }

private:
    std::unique_ptr<TFileLock> lock_;
    std::string error_;
};
