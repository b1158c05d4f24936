#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Byte streams in the manner of the class library the layers were written for:
// Read and Write move what they can and say how much, ReadBuffer and WriteBuffer
// insist on all of it and raise otherwise.

class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A file that cannot be created or opened.
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;

    // Bytes read, 0 at the end, -1 on a read error (errno tells which).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Bytes taken; fewer than count on a failure (errno tells which).
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // The new position, -1 when the stream cannot move there.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    virtual int64_t Size();

    // All or an exception: EReadError "Stream read error", EWriteError "Stream write error".
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
};

// File access modes, combined with |.
enum : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareDenyWrite = 0x0020,  // accepted, not enforced: files here have no mandatory sharing
    fmCreate = 0xFF00,          // create or empty, then read and write
    // With fmCreate: the name must not exist yet, not even as a symbolic link, so that a
    // link planted under a predictable name cannot redirect the write.
    fmExclusive = 0x0004,
};

// A file on disk. The constructor raises EFOpenError when the file cannot be opened.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, unsigned mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    // Closes the file now; false (errno set) when the system reports a failure.
    // Later calls and the destructor do nothing more.
    bool Close();
    int Handle() const { return fd_; }
    const std::string& FileName() const { return name_; }

private:
    int fd_ = -1;
    std::string name_;
};

// A growing block of memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }

    void SetSize(int64_t size);
    void Clear();
    const uint8_t* Memory() const { return data_.data(); }
    std::string ToString() const { return std::string(data_.begin(), data_.end()); }

private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
};
