/*
 * Sits between a caller and byte callbacks. Writes gather in one heap chunk that is enciphered in
 * place and handed to OnWrite when full, and Flush sends the padded rest. Reads refill the same
 * chunk from OnRead, decipher it and hand it out across calls. Mode 0 passes bytes straight
 * through. Read and Write run OnStart first, and any Read makes Close treat the stream as a
 * reader. Once a callback falls short, failed_ stays set and later calls take or give nothing.
 */
#include "encrypt_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Room behind a full chunk for the padding of its last block.
constexpr int64_t kChunkRoom = TEncryptStream::kChunkSize + 1024;

}  // namespace

TEncryptStream::TEncryptStream(int32_t mode, const std::string& password, int32_t keyLen)
    : ciphering_(mode != kModeNone), mode_(mode), keyLen_(keyLen), password_(password)
{
    // The key is the password up to its first NUL, cut to the key size; key_ starts zeroed, so a
    // 5-byte password with keyLen 2 fills 5 of 32 bytes and the rest stay zero.
    size_t textLen = strnlen(password.c_str(), password.size());
    if (mode == kModeAes) {
        int bits = keyLen == 1 ? 192 : keyLen == 2 ? 256 : 128;
        std::memcpy(key_, password.data(), std::min<size_t>(textLen, static_cast<size_t>(bits / 8)));
        AesSetKey(aes_, key_, bits);
    } else if (mode == kModeTea) {
        std::memcpy(key_, password.data(), std::min<size_t>(textLen, 16));
    }
}

TEncryptStream::~TEncryptStream()
{
    Close();
    // Wiped only after Close, which may still encipher the last chunk with it.
    std::memset(key_, 0, sizeof key_);
}

void TEncryptStream::Start()
{
    // OnStart runs once, on the first Read or Write, even one of zero length.
    if (started_)
        return;
    started_ = true;
    if (OnStart)
        OnStart();
}

bool TEncryptStream::EnsureChunk()
{
    // A failed allocation becomes ENOMEM and a failed stream, not an exception.
    if (!chunk_)
        chunk_.reset(new (std::nothrow) uint8_t[kChunkRoom]);
    return chunk_ != nullptr;
}

int64_t TEncryptStream::Write(const void* buffer, int64_t length)
{
    Start();
    if (failed_ || length <= 0)
        return 0;
    if (!ciphering_) {
        int64_t n = OnWrite ? OnWrite(buffer, length) : 0;
        if (n > 0)
            byteCount_ += n;
        if (n < length)
            failed_ = true;
        return std::max<int64_t>(n, 0);
    }
    if (!EnsureChunk()) {
        errno = ENOMEM;
        failed_ = true;
        return 0;
    }
    const auto* p = static_cast<const uint8_t*>(buffer);
    int64_t left = length;
    // Strictly greater: a write that exactly fills the chunk leaves it held until more bytes come
    // or Flush runs.
    while (left > kChunkSize - fill_) {
        int64_t n = kChunkSize - fill_;
        std::memcpy(chunk_.get() + fill_, p, static_cast<size_t>(n));
        p += n;
        left -= n;
        if (mode_ == kModeAes)
            AesEncrypt(aes_, chunk_.get(), kChunkSize, chunk_.get());
        else if (mode_ == kModeTea)
            TeaEncrypt(chunk_.get(), kChunkSize, key_);
        int64_t written = OnWrite ? OnWrite(chunk_.get(), kChunkSize) : 0;
        if (written > 0)
            byteCount_ += written;
        fill_ = 0;
        if (written < kChunkSize) {
            // The chunk was cut: the caller's bytes in it count as not taken.
            failed_ = true;
            // left already excludes this chunk's n, so only earlier chunks' bytes count: 100000
            // bytes into an empty chunk, cut on the first chunk, give 100000 - 34464 - 65536 = 0.
            return std::max<int64_t>(length - left - n, 0);
        }
    }
    std::memcpy(chunk_.get() + fill_, p, static_cast<size_t>(left));
    fill_ += left;
    return length;
}

bool TEncryptStream::Flush()
{
    if (failed_)
        return false;
    if (!ciphering_ || fill_ == 0)
        return true;
    // The cipher pads in place and returns the padded length, which is what goes to OnWrite.
    int64_t padded = fill_;
    if (mode_ == kModeAes)
        padded = static_cast<int64_t>(AesEncrypt(aes_, chunk_.get(), static_cast<size_t>(fill_), chunk_.get()));
    else if (mode_ == kModeTea)
        padded = static_cast<int64_t>(TeaEncrypt(chunk_.get(), static_cast<size_t>(fill_), key_));
    int64_t written = OnWrite ? OnWrite(chunk_.get(), padded) : 0;
    if (written > 0)
        byteCount_ += written;
    fill_ = 0;
    if (written < padded) {
        failed_ = true;
        return false;
    }
    return true;
}

void TEncryptStream::Decipher(uint8_t* data, int64_t length)
{
    if (mode_ == kModeAes)
        AesDecrypt(aes_, data, static_cast<size_t>(length), data);
    else if (mode_ == kModeTea)
        TeaDecrypt(data, static_cast<size_t>(length), key_);
}

int64_t TEncryptStream::Read(void* buffer, int64_t length)
{
    Start();
    reading_ = true;
    if (failed_)
        return -1;
    if (length <= 0)
        return 0;
    if (!ciphering_) {
        int64_t n = OnRead ? OnRead(buffer, length) : 0;
        if (n < 0) {
            failed_ = true;
            return -1;
        }
        byteCount_ += n;
        return n;
    }
    if (!EnsureChunk()) {
        errno = ENOMEM;
        failed_ = true;
        return -1;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t copied = 0;
    // With "<=" an exact fit still reads the next chunk ahead; the first call starts empty (0 <=
    // length), which fetches the first chunk.
    while (fill_ - cursor_ <= length - copied) {
        int64_t held = fill_ - cursor_;
        std::memcpy(out + copied, chunk_.get() + cursor_, static_cast<size_t>(held));
        copied += held;
        cursor_ = fill_ = 0;
        int64_t n = OnRead ? OnRead(chunk_.get(), kChunkSize) : 0;
        if (n < 0)
            failed_ = true;
        if (n <= 0) {
            byteCount_ += copied;
            // Bytes copied before a failure are returned; failed_ stays set, so the next Read
            // gives -1.
            return copied == 0 && failed_ ? -1 : copied;
        }
        int64_t block = mode_ == kModeAes ? 16 : mode_ == kModeTea ? 8 : 1;
        // Enciphered data always comes in whole blocks: anything else is damage.
        if (n % block != 0) {
            errno = EIO;
            failed_ = true;
            byteCount_ += copied;
            return copied == 0 ? -1 : copied;
        }
        Decipher(chunk_.get(), n);
        fill_ = n;
    }
    int64_t rest = length - copied;
    std::memcpy(out + copied, chunk_.get() + cursor_, static_cast<size_t>(rest));
    cursor_ += rest;
    copied += rest;
    byteCount_ += copied;
    return copied;
}

int64_t TEncryptStream::Seek(int64_t, TSeekOrigin)
{
    // A writer counts enciphered bytes passed on, a reader deciphered bytes handed out.
    return byteCount_;
}

bool TEncryptStream::Close()
{
    if (closed_)
        return !failed_;
    closed_ = true;
    bool ok = true;
    // A stream never read from is a writer, even one that was handed nothing.
    if (!reading_) {
        ok = Flush();
        if (ok && OnFinish)
            ok = OnFinish();
    } else {
        cursor_ = fill_ = 0;
        if (OnFinish)
            OnFinish();
        // A reader ignores the finish callback's result; only earlier failures count.
        ok = !failed_;
    }
    chunk_.reset();
    if (!ok)
        failed_ = true;
    return ok;
}
