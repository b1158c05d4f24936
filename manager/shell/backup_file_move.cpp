/*
 * Guards backup-file operations so that only a path that is itself a regular file is deleted,
 * moved or copied. DeleteBackupFile and MoveBackupFile check the kind with lstat before acting.
 * MoveBackupFile first tries a rename that will not replace an existing target. When that cannot
 * work across file systems, CopyThenRemove streams the file through a 1 MiB buffer into a freshly
 * created target and unlinks the source last. Each failure is reported as the system's text for
 * the errno value, written into the caller's string.
 */
#include "backup_file_move.h"
#include "helpers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Turns an errno value into the system's message, built in a local buffer that the returned string
// copies.
std::string ErrnoText(int code)
{
    char buf[512] = {0};
    return strerror_r(code, buf, sizeof buf);
}

// Lets callers write "return Fail(error, errno)" so that the message and the false result come in
// one step.
bool Fail(std::string& error, int code)
{
    error = ErrnoText(code);
    return false;
}

// Why a file of this kind is left alone.
bool FailKind(std::string& error, mode_t mode)
{
    error = S_ISDIR(mode) ? ErrnoText(EISDIR) : std::string("Not a regular file");
    return false;
}

// Closes a descriptor when it goes; Close reports the close itself (a delayed write
// error shows there).
class TFd {
public:
    explicit TFd(int fd) : fd_(fd) {}
    ~TFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fd_; }
    bool Close()
    {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// A write may take fewer bytes than asked for, so this loops until the whole block is written. A
// write interrupted by a signal is retried. Any other failure returns false with errno left for
// the caller.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies a regular file to a new file of that name (never over an existing one), keeping
// its mode and times, then removes the source. What a failure leaves at `to` is removed.
bool CopyThenRemove(const std::string& from, const std::string& to, std::string& error)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, so fstat can
    // reject it right away. O_NOFOLLOW makes a symbolic link fail rather than be copied through.
    TFd src(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (src.Get() < 0)
        return Fail(error, errno);
    struct stat st {};
    if (fstat(src.Get(), &st) != 0)
        return Fail(error, errno);
    if (!S_ISREG(st.st_mode))
        return FailKind(error, st.st_mode);
    // O_EXCL with O_CREAT fails with EEXIST when `to` already exists, so no file is overwritten.
    // The permission bits, including setuid and sticky, are passed on, and the process umask still
    // applies.
    TFd dst(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
    if (dst.Get() < 0)
        return Fail(error, errno);
    // The code is taken as an argument, so the errno of the failed step is the one reported, not
    // one changed by this unlink.
    auto undo = [&](int code) {
        ::unlink(to.c_str());
        return Fail(error, code);
    };
    static constexpr size_t kChunk = 1 << 20;
    std::unique_ptr<char[]> buf(new char[kChunk]);
    for (;;) {
        ssize_t n = ::read(src.Get(), buf.get(), kChunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return undo(errno);
        }
        if (n == 0)
            break;
        if (!WriteAll(dst.Get(), buf.get(), static_cast<size_t>(n)))
            return undo(errno);
    }
    // Times are set only after the last write, since any write would move the modification time
    // again. fsync comes before close so that a write error the kernel delayed is caught while the
    // copy can still be undone.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fsync(dst.Get()) != 0)
        return undo(errno);
    ::futimens(dst.Get(), times);
    if (!dst.Close())
        return undo(errno);
    if (::unlink(from.c_str()) != 0)
        return undo(errno);  // the file stays where it was, once
    return true;
}

}  // namespace

bool IsRegularBackupFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TDeleteOutcome DeleteBackupFile(const std::string& path, std::string& error)
{
    struct stat st {};
    // An empty path, or one whose file or parent folder does not exist (ENOENT, ENOTDIR), counts
    // as Missing. Any other lstat error, such as EACCES, is a failure with its reason.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
        if (!path.empty() && errno != ENOENT && errno != ENOTDIR) {
            error = ErrnoText(errno);
            return TDeleteOutcome::Failed;
        }
        return TDeleteOutcome::Missing;
    }
    if (!S_ISREG(st.st_mode)) {
        FailKind(error, st.st_mode);
        return TDeleteOutcome::Failed;
    }
    if (::unlink(path.c_str()) != 0) {
        error = ErrnoText(errno);
        return TDeleteOutcome::Failed;
    }
    return TDeleteOutcome::Deleted;
}

// Example: old "/data/bk/a.bak" with new "../old/b.bak" gives "/data/bk/../old/b.bak", which
// normalises to "/data/old/b.bak".
std::string ResolveNewBackupName(const std::string& oldPath, const std::string& newName)
{
    fs::path typed(newName);
    if (typed.is_absolute())
        return typed.lexically_normal().string();
    std::error_code ec;
    fs::path folder = fs::path(oldPath).parent_path();
    // A relative old path is anchored at the current directory. If that fails, the folder stays
    // relative and so does the result.
    if (!folder.is_absolute()) {
        fs::path made = fs::absolute(folder, ec);
        if (!ec)
            folder = made;
    }
    return (folder / typed).lexically_normal().string();
}

bool MoveBackupFile(const std::string& from, const std::string& to, std::string& error)
{
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0)
        return Fail(error, errno);
    if (!S_ISREG(st.st_mode))
        return FailKind(error, st.st_mode);
    bool noHardLinks = false;
    if (RenameNoReplace(from, to, &noHardLinks) == 0)
        return true;
    int code = errno;
    // The rename's own errno is replaced, so this case takes the same copy path as a cross-device
    // rename.
    if (noHardLinks)
        code = EXDEV;  // no hard links there: copy
    if (code == EXDEV)
        return CopyThenRemove(from, to, error);
    return Fail(error, code);
}
