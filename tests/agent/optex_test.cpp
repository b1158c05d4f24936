/*
 * Tests COptex, a named lock that must exclude other threads and other processes, whose lock file
 * sits in the data folder's Locks directory. Children are forked in two ways. InChild returns a
 * child's answer through its exit code. Holder keeps the lock in a child and uses two pipes for a
 * handshake: the child sends a byte once it holds the lock, then waits for a byte before it
 * leaves. Every COptex is opened under the one name kName, so every test contends for the same
 * lock.
 */
#include <atomic>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "optex.h"
#include "test_support.h"

namespace {

const char* kName = "vandrel_agent";

// Runs fn in a forked child and returns its exit code.
template <typename Fn>
int InChild(Fn fn)
{
    // _exit in the child skips atexit handlers and stdio flushing for the forked copy of the test
    // process. A child ended by a signal yields -1.
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool OtherProcessCanEnter()
{
    return InChild([] {
        // The lock is opened fresh in a separate process, so the parent thread's recursive hold
        // cannot let this child in.
        COptex lock(kName);
        return lock.TryEnter() ? 1 : 0;
    }) == 1;
}

// A child that holds the lock until told to go on (by a byte on `go`), or forever.
struct Holder {
    // Stays -1 if a pipe cannot be made or the child never reports holding the lock, which is why
    // tests assert pid > 0.
    pid_t pid = -1;
    int toParent[2] = {-1, -1};
    int go[2] = {-1, -1};

    explicit Holder(const std::string& marker = "")
    {
        if (pipe(toParent) != 0 || pipe(go) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            COptex lock(kName);
            lock.Enter();
            char c = 'L';
            // 'L' is written only after Enter returns, so the parent's read below blocks until the
            // lock is really held.
            if (write(toParent[1], &c, 1) != 1 || read(go[0], &c, 1) != 1)
                _exit(2);
            usleep(100 * 1000);  // give the parent's Enter time to start waiting
            // The marker is written before Leave, so a parent whose Enter has returned and then
            // reads "leaving" shows that Enter waited for this child.
            WriteFileText(marker, "leaving");
            lock.Leave();
            _exit(0);
        }
        char c = 0;
        if (read(toParent[0], &c, 1) != 1)
            pid = -1;
    }
    void Release()
    {
        char c = 'G';
        if (write(go[1], &c, 1) != 1)
            ADD_FAILURE() << "child gone";
    }
    int Wait()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    ~Holder()
    {
        for (int fd : {toParent[0], toParent[1], go[0], go[1]})
            if (fd >= 0)
                close(fd);
    }
};

class OptexTest : public DataFolderTest {};

}  // namespace

TEST_F(OptexTest, LivesInTheLocksFolderOfTheDataFolder)
{
    COptex lock(kName);
    EXPECT_EQ(lock.Path(), DataDir() + "Locks/KVO_Optex_vandrel_agent.lock");
    ASSERT_TRUE(lock.Enter());
    EXPECT_TRUE(std::filesystem::exists(lock.Path()));
    lock.Leave();
}

TEST_F(OptexTest, IsRecursiveForItsThreadAndFreeAfterTheLastLeave)
{
    COptex lock(kName);
    ASSERT_TRUE(lock.Enter());
    ASSERT_TRUE(lock.Enter());
    ASSERT_TRUE(lock.TryEnter());
    // Three levels are held after Enter, Enter and TryEnter. With left = 3, 2 and 1, both another
    // process and another thread must be shut out, and then one level is dropped.
    for (int left = 3; left > 0; --left) {
        EXPECT_FALSE(OtherProcessCanEnter()) << left << " levels held";
        bool otherThread = true;
        // Recursion belongs to the owning thread, so a second thread's TryEnter must fail even
        // inside the same process.
        std::thread([&] { otherThread = lock.TryEnter(); }).join();
        EXPECT_FALSE(otherThread);
        lock.Leave();
    }
    EXPECT_TRUE(OtherProcessCanEnter());
    lock.Leave();  // one too many changes nothing
    EXPECT_TRUE(lock.TryEnter());
    lock.Leave();
}

TEST_F(OptexTest, AnotherProcessHoldingItMakesTryEnterFailAndEnterWait)
{
    COptex lock(kName);
    std::string marker = root_.File("marker");
    Holder holder(marker);
    ASSERT_GT(holder.pid, 0);
    EXPECT_FALSE(lock.TryEnter());
    holder.Release();
    ASSERT_TRUE(lock.Enter());
    // Enter returned only after the holder began to leave.
    EXPECT_EQ(ReadFileText(marker), "leaving");
    EXPECT_FALSE(OtherProcessCanEnter());
    lock.Leave();
    int status = holder.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(OptexTest, AHolderKilledWhileHoldingItFreesIt)
{
    COptex lock(kName);
    Holder holder;
    ASSERT_GT(holder.pid, 0);
    EXPECT_FALSE(lock.TryEnter());
    // SIGKILL gives the child no chance to call Leave, so the lock can only come free through the
    // process's death.
    kill(holder.pid, SIGKILL);
    holder.Wait();
    EXPECT_TRUE(lock.TryEnter());
    lock.Leave();
}

TEST_F(OptexTest, ThreadsAndProcessesExcludeEachOther)
{
    COptex lock(kName);
    const int kThreads = 4, kRounds = 2000;
    int counter = 0;  // deliberately not atomic: the lock must protect it
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                lock.Enter();
                // inside counts the threads between Enter and Leave, and any value other than 1
                // means two got in at once.
                if (++inside != 1)
                    overlap = true;
                ++counter;
                --inside;
                lock.Leave();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(overlap);
    // 4 threads times 2000 rounds must give exactly 8000.
    EXPECT_EQ(counter, kThreads * kRounds);

    // A counter in a file, read and rewritten by several processes under the lock.
    std::string file = root_.File("count");
    WriteFileText(file, "0");
    const int kProcs = 3, kProcRounds = 200;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            COptex mine(kName);
            for (int i = 0; i < kProcRounds; ++i) {
                mine.Enter();
                // Unlocked read-modify-write across processes would lose increments, so the 3 ×
                // 200 = 600 total checks the exclusion.
                int v = std::stoi(ReadFileText(file));
                WriteFileText(file, std::to_string(v + 1));
                mine.Leave();
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
    EXPECT_EQ(ReadFileText(file), std::to_string(kProcs * kProcRounds));
}
