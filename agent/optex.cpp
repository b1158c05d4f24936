/*
 * Holds a named lock across processes by a file lock and across threads by a recursive mutex: the
 * mutex comes first, the file is locked only at depth zero, and it is unlocked when Leave brings
 * the depth back to zero.
 */
#include "optex.h"

#include "helpers.h"

namespace {

std::string LockFilePath(const std::string& name)
{
    // Slashes become underscores, so any name yields one file in the locks folder.
    std::string safe = name;
    for (char& c : safe)
        if (c == '/' || c == '\\')
            c = '_';
    std::string dir = DataLocksFolder();
    CreateSharedDirectory(dir);
    return dir + "/KVO_Optex_" + safe + ".lock";
}

}  // namespace

COptex::COptex(const std::string& name) : file_(LockFilePath(name)) {}

COptex::~COptex() = default;

bool COptex::Acquire(bool wait)
{
    if (wait)
        threads_.lock();
    else if (!threads_.try_lock())
        return false;
    if (depth_ == 0) {
        bool got = wait ? file_.Lock() : file_.TryLock();
        if (!got) {
            threads_.unlock();
            return false;
        }
        owner_ = std::this_thread::get_id();
    }
    ++depth_;
    return true;
}

bool COptex::Enter()
{
    return Acquire(true);
}

bool COptex::TryEnter()
{
    return Acquire(false);
}

void COptex::Leave()
{
    if (!HeldByThisThread())
        return;
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        file_.Unlock();
    }
    threads_.unlock();
}
