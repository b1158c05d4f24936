/*
 * Checks that a TFileLock on a path excludes every other lock on it, from a second object in the
 * same process or from a child process, and that the lock is freed when its holder dies.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_lock.h"
#include "test_support.h"

TEST(FileLock, ExcludesOthersAndIsFreedWhenTheHolderDies)
{
    TempDir dir;
    std::string path = dir.File("a.lock");
    TFileLock a(path), b(path);
    ASSERT_TRUE(a.TryLock());
    EXPECT_FALSE(b.TryLock());
    a.Unlock();
    EXPECT_TRUE(b.TryLock());
    b.Unlock();

    // The pipe makes the parent wait until the child really holds the lock.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        TFileLock c(path);
        c.Lock();
        char x = 1;
        (void)!write(ready[1], &x, 1);
        pause();
        _exit(0);
    }
    char x;
    ASSERT_EQ(read(ready[0], &x, 1), 1);
    EXPECT_FALSE(a.TryLock());
    // SIGKILL gives the child no chance to call Unlock, so only the process ending can free the
    // lock.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(a.TryLock());
}
