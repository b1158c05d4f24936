#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "crypto.h"
#include "streams.h"

// Enciphers what is written and deciphers what is read, in chunks of 65,536 bytes, with
// AES or TEA in ECB mode, or passes bytes through. It touches no file: the owner connects
// callbacks to where the bytes go. No length is recorded: the last chunk is padded with
// zero bytes to the cipher's block, and readers get those zero bytes as data.
class TEncryptStream : public TStream {
public:
    static constexpr int64_t kChunkSize = 65536;
    enum : int32_t { kModeNone = 0, kModeAes = 1, kModeTea = 3 };

    using TReadCallback = std::function<int64_t(void* buffer, int64_t length)>;
    using TWriteCallback = std::function<int64_t(const void* buffer, int64_t length)>;
    using TStartCallback = std::function<void()>;
    // Reading: skips what is left of the entry. Writing: ends the entry; false on failure.
    using TFinishCallback = std::function<bool()>;

    // mode: 0 pass-through, 1 AES, 3 TEA (others: chunks, no cipher). keyLen for AES:
    // 1 = 192-bit, 2 = 256-bit, anything else 128-bit key, taken from the password's
    // bytes (zero-padded, or cut).
    TEncryptStream(int32_t mode, const std::string& password, int32_t keyLen);
    ~TEncryptStream() override;

    TReadCallback OnRead;
    TWriteCallback OnWrite;
    TStartCallback OnStart;
    TFinishCallback OnFinish;

    // Bytes delivered, 0 at the end, -1 when the source failed or the data is damaged.
    int64_t Read(void* buffer, int64_t length) override;
    // The length given, or fewer once the write callback took less than it was handed;
    // after that every write takes nothing.
    int64_t Write(const void* buffer, int64_t length) override;
    // Offset and origin are ignored: the bytes passed on so far.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    // Writes the last partial chunk; false when it was refused (or an earlier write was).
    bool Flush();
    // Once: a writing stream flushes and, when everything was taken, runs the finish
    // callback; a reading stream drops held bytes and runs it. False when anything failed.
    bool Close();

    int64_t ByteCount() const { return byteCount_; }
    bool Failed() const { return failed_; }

private:
    void Start();
    bool EnsureChunk();
    void Decipher(uint8_t* data, int64_t length);

    bool started_ = false;
    bool ciphering_;
    int32_t mode_;
    int32_t keyLen_;
    std::string password_;
    std::unique_ptr<uint8_t[]> chunk_;
    int64_t cursor_ = 0;
    int64_t fill_ = 0;
    uint8_t key_[33] = {0};
    TAesContext aes_;
    int64_t byteCount_ = 0;
    bool reading_ = false;
    bool failed_ = false;
    bool closed_ = false;
};
