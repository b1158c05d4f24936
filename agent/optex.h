#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "file_lock.h"

// A lock shared by every process on the machine that uses the same name, recursive for
// the thread that holds it. Between processes it is an advisory lock on
// <data folder>Locks/KVO_Optex_<name>.lock, which the kernel drops when the holder dies,
// so a killed agent never blocks the next; between the threads of one process it is a
// recursive mutex.
class COptex {
public:
    explicit COptex(const std::string& name);
    ~COptex();
    COptex(const COptex&) = delete;
    COptex& operator=(const COptex&) = delete;

    // Waits until the calling thread holds the lock. False only when the lock file
    // cannot be opened (then nothing is held).
    bool Enter();
    // True when the calling thread holds the lock afterwards; false at once otherwise.
    bool TryEnter();
    // Gives up one level; the last one releases the lock. A thread that does not hold
    // the lock changes nothing.
    void Leave();

    bool HeldByThisThread() const { return owner_.load() == std::this_thread::get_id(); }
    const std::string& Path() const { return file_.Path(); }

private:
    bool Acquire(bool wait);

    std::recursive_mutex threads_;
    TFileLock file_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;  // changed only by the owner
};
