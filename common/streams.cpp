/*
 * Implements the stream classes. TStream's Size, ReadBuffer and WriteBuffer are built on the
 * subclasses' Read, Write and Seek. TFileStream wraps a POSIX descriptor and retries calls that
 * EINTR interrupts, while TMemoryStream keeps its bytes in a vector with its own position. Read
 * and Write loop until the count is moved, the end is met or an error stops them, and the Buffer
 * forms turn any short transfer into an exception.
 */
#include "streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string ErrnoText(int e)
{
    char buf[256] = {0};
    // The text is copied into the returned string while buf is still alive.
    return strerror_r(e, buf, sizeof buf);
}

}  // namespace

int64_t TStream::Size()
{
    // Size moves to the end and back again, so the caller's position is kept.
    int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count)
{
    if (count > 0 && Read(buffer, count) != count)
        throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    if (count > 0 && Write(buffer, count) != count)
        throw EWriteError("Stream write error");
}

TFileStream::TFileStream(const std::string& fileName, unsigned mode) : name_(fileName)
{
    int flags = O_CLOEXEC;
    // fmCreate fills bits 0xFF00, so fmCreate | fmExclusive (0xFF04) also counts as a create, and
    // it adds O_EXCL | O_NOFOLLOW.
    if (mode == fmCreate || (mode & fmCreate) == fmCreate) {
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        if (mode & fmExclusive)
            flags |= O_EXCL | O_NOFOLLOW;
    } else {
        // The low two bits choose the access: 0 read, 1 write, 2 read-write. The value 3 falls
        // back to read-only, and fmShareDenyWrite lies outside these bits.
        switch (mode & 3) {
        case fmOpenWrite: flags |= O_WRONLY; break;
        case fmOpenReadWrite: flags |= O_RDWR; break;
        default: flags |= O_RDONLY; break;
        }
    }
    do {
        fd_ = ::open(fileName.c_str(), flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        // errno is saved because building the message may change it, and restored so that a
        // catcher sees open's own error.
        int e = errno;
        const char* what = (flags & O_CREAT) ? "Cannot create file" : "Cannot open file";
        std::string text = std::string(what) + " \"" + fileName + "\". " + ErrnoText(e);
        errno = e;
        throw EFOpenError(text);
    }
}

TFileStream::~TFileStream()
{
    Close();
}

bool TFileStream::Close()
{
    if (fd_ < 0)
        return true;
    int fd = fd_;
    // fd_ is cleared before close, so later calls and the destructor find nothing left to close.
    fd_ = -1;
    // After close() the descriptor is gone whatever it reports; EINTR is not retried.
    return ::close(fd) == 0;
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        // Each system call moves at most 1 << 30 bytes, and the loop repeats until count is
        // reached.
        ssize_t n = ::read(fd_, p + done, static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // An error after some bytes have arrived reports those bytes. -1 comes only when
            // nothing was read.
            return done > 0 ? done : -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
    if (fd_ < 0) {
        errno = EBADF;
        // Returning 0 counts as a short write, so WriteBuffer raises for a closed stream.
        return 0;
    }
    const auto* p = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd_, p + done, static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0) {
            // A write that takes nothing is reported as a full disk.
            errno = ENOSPC;
            break;
        }
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    if (fd_ < 0)
        return -1;
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                 : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                    : SEEK_END;
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    int64_t avail = static_cast<int64_t>(data_.size()) - pos_;
    // The count is clamped to the bytes left: with 10 bytes, position 8 and count 5, it reads 2. A
    // position past the end reads 0.
    int64_t n = std::clamp<int64_t>(count, 0, std::max<int64_t>(avail, 0));
    if (n > 0)
        std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    // Writing past the end grows the vector, and resize zero-fills any gap. With size 4, position
    // 6 and 2 bytes written, the size becomes 8 and bytes 4 and 5 are zero.
    size_t end = static_cast<size_t>(pos_ + count);
    if (end > data_.size())
        data_.resize(end);
    std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = origin == TSeekOrigin::soBeginning ? 0
                   : origin == TSeekOrigin::soCurrent ? pos_
                                                      : static_cast<int64_t>(data_.size());
    // Only a negative target is refused; the position may go past the end.
    if (base + offset < 0)
        return -1;
    pos_ = base + offset;
    return pos_;
}

void TMemoryStream::SetSize(int64_t size)
{
    data_.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
    // Shrinking pulls the position back to the new end.
    pos_ = std::min<int64_t>(pos_, static_cast<int64_t>(data_.size()));
}

void TMemoryStream::Clear()
{
    data_.clear();
    pos_ = 0;
}
