/*
 * Tests TEncryptStream, which gathers writes into 65536-byte chunks, enciphers each one with AES
 * or TEA using a key taken from the password, and passes it to OnWrite; Read pulls ciphertext from
 * OnRead and deciphers it. Sink records each chunk handed to OnWrite and can refuse bytes once a
 * budget runs out. ReadAll drives the reading side to its end. The tests check chunk sizes and
 * padding to the cipher block, how the key length is chosen, the modes without a cipher, and that
 * a refused or failed transfer stays failed and never calls OnFinish.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto.h"
#include "encrypt_stream.h"

namespace {

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    // The i / 251 term shifts the byte sequence every 251 bytes, so the 256-byte period of i * 7
    // alone does not repeat through the data.
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

// What reaches the tar side, chunk by chunk.
struct Sink {
    std::vector<std::string> chunks;
    int64_t refuseAfter = -1;  // bytes the sink takes before it refuses

    void Connect(TEncryptStream& s)
    {
        // Returns how many bytes were taken. With a budget set, a write takes at most what
        // remains: a budget of 1000 takes 1000 of a 65536-byte chunk, and every later write takes
        // 0. Each call records a chunk, even a partial or empty one.
        s.OnWrite = [this](const void* p, int64_t n) -> int64_t {
            int64_t take = n;
            if (refuseAfter >= 0) {
                take = std::min(n, refuseAfter);
                refuseAfter -= take;
            }
            chunks.emplace_back(static_cast<const char*>(p), static_cast<size_t>(take));
            return take;
        };
    }
    std::string All() const
    {
        std::string s;
        for (const auto& c : chunks)
            s += c;
        return s;
    }
};

std::string ReadAll(int32_t mode, const std::string& password, int32_t keyLen, const std::string& source,
                    int64_t piece = 10000)
{
    // The reading position in source is shared with OnRead by reference, so each Read continues
    // where the last one stopped.
    size_t pos = 0;
    TEncryptStream s(mode, password, keyLen);
    s.OnRead = [&](void* p, int64_t n) -> int64_t {
        int64_t take = std::min<int64_t>(n, static_cast<int64_t>(source.size() - pos));
        std::memcpy(p, source.data() + pos, static_cast<size_t>(take));
        pos += static_cast<size_t>(take);
        return take;
    };
    std::string out, buf(static_cast<size_t>(piece), '\0');
    int64_t n;
    while ((n = s.Read(buf.data(), piece)) > 0)
        out.append(buf.data(), static_cast<size_t>(n));
    // Reading must end with 0, the clean end; -1 would mean the stream found an error.
    EXPECT_EQ(n, 0);
    return out;
}

}  // namespace

TEST(EncryptStream, AesChunksAndPadding)
{
    // 100000 - 65536 = 34464 is a whole number of 16-byte blocks; 100001 leaves 34465, which pads
    // to 34480.
    for (size_t total : {100000u, 100001u}) {
        std::string data = Pattern(total);
        Sink sink;
        {
            TEncryptStream s(TEncryptStream::kModeAes, "secret", 0);
            sink.Connect(s);
            bool finished = false;
            s.OnFinish = [&] {
                finished = true;
                return true;
            };
            for (size_t i = 0; i < total; i += 3000)
                EXPECT_EQ(s.Write(data.data() + i, static_cast<int64_t>(std::min<size_t>(3000, total - i))),
                          static_cast<int64_t>(std::min<size_t>(3000, total - i)));
            // Only the first full chunk has gone out; the other 34464 or 34465 bytes wait in the
            // buffer until Close.
            EXPECT_EQ(s.Position(), 65536) << "bytes passed on so far";
            // Close flushes the held tail and then calls OnFinish.
            EXPECT_TRUE(s.Close());
            EXPECT_TRUE(finished);
        }
        ASSERT_EQ(sink.chunks.size(), 2u);
        EXPECT_EQ(sink.chunks[0].size(), 65536u);
        EXPECT_EQ(sink.chunks[1].size(), total == 100000 ? 34464u : 34480u);

        // Each block is the key's AES-128 of the zero-padded plaintext.
        std::string padded = data + std::string(sink.All().size() - total, '\0');
        // Selector 0 gives a 128-bit key, so the six password bytes are followed by ten zero
        // bytes.
        uint8_t key[16] = {'s', 'e', 'c', 'r', 'e', 't'};
        TAesContext aes;
        AesSetKey(aes, key, 128);
        std::string expect = padded;
        auto* p = reinterpret_cast<uint8_t*>(expect.data());
        AesEncrypt(aes, p, expect.size(), p);
        EXPECT_TRUE(sink.All() == expect);

        std::string back = ReadAll(TEncryptStream::kModeAes, "secret", 0, sink.All());
        // The reading side returns the padding too: 100001 bytes come back as 100016.
        EXPECT_EQ(back.size(), total == 100000 ? 100000u : 100016u);
        EXPECT_TRUE(back == padded);
    }
}

TEST(EncryptStream, KeyLengthSelectors)
{
    const std::string password = "0123456789abcdefghijklmnopqrstuvwxyz";
    const struct {
        int32_t selector;
        // Selectors 0, 1 and 2 choose 128, 192 and 256 bits; the unknown selectors 256 and 7 fall
        // back to 128.
        int bits;
    } cases[] = {{0, 128}, {1, 192}, {2, 256}, {256, 128}, {7, 128}};
    // 48 bytes are three whole AES blocks, so no padding is added and the read-back equals the
    // data exactly.
    std::string data = Pattern(48);
    for (const auto& c : cases) {
        Sink sink;
        {
            TEncryptStream s(TEncryptStream::kModeAes, password, c.selector);
            sink.Connect(s);
            // Nothing calls Close: destroying the stream at the end of the block passes the held
            // bytes to the sink.
            s.Write(data.data(), 48);
        }
        // The key is the password's first bits/8 bytes.
        TAesContext aes;
        AesSetKey(aes, reinterpret_cast<const uint8_t*>(password.data()), c.bits);
        std::string expect = data;
        auto* p = reinterpret_cast<uint8_t*>(expect.data());
        AesEncrypt(aes, p, 48, p);
        EXPECT_TRUE(sink.All() == expect) << c.selector;
        EXPECT_EQ(ReadAll(TEncryptStream::kModeAes, password, c.selector, sink.All()), data);
    }
    // A short password is zero-padded: "ab" is the key 'a' 'b' 0 0 ...
    Sink sink;
    {
        TEncryptStream s(TEncryptStream::kModeAes, "ab", 2);
        sink.Connect(s);
        s.Write(data.data(), 16);
    }
    uint8_t key[32] = {'a', 'b'};
    TAesContext aes;
    AesSetKey(aes, key, 256);
    std::string expect = data.substr(0, 16);
    auto* p = reinterpret_cast<uint8_t*>(expect.data());
    AesEncrypt(aes, p, 16, p);
    EXPECT_TRUE(sink.All() == expect);
}

TEST(EncryptStream, TeaAndOtherModes)
{
    // 70001 = 65536 + 4465, so there are two chunks, and the tail pads to the next multiple of 8.
    std::string data = Pattern(70001);
    Sink tea;
    {
        TEncryptStream s(TEncryptStream::kModeTea, "a tea password that is long", 0);
        tea.Connect(s);
        s.Write(data.data(), static_cast<int64_t>(data.size()));
    }
    ASSERT_EQ(tea.chunks.size(), 2u);
    EXPECT_EQ(tea.chunks[1].size(), 4472u) << "4465 bytes padded to 8";
    std::string back = ReadAll(TEncryptStream::kModeTea, "a tea password that is long", 0, tea.All());
    // TEA pads to 8-byte blocks, so 7 zero bytes come back after the data.
    EXPECT_TRUE(back == data + std::string(7, '\0'));

    // Mode 0: unchanged, unbuffered, unpadded.
    Sink plain;
    {
        TEncryptStream s(TEncryptStream::kModeNone, "ignored", 0);
        plain.Connect(s);
        s.Write("abc", 3);
        // In mode 0 each Write goes out at once as its own chunk.
        EXPECT_EQ(plain.chunks.size(), 1u);
        s.Write("de", 2);
    }
    EXPECT_EQ(plain.All(), "abcde");
    EXPECT_EQ(plain.chunks.size(), 2u);

    // Another mode: chunks without a cipher and without padding.
    Sink other;
    {
        // Mode 2 still splits the data into 65536-byte chunks (65536 + 4465) but leaves the bytes
        // unchanged and unpadded.
        TEncryptStream s(2, "x", 0);
        other.Connect(s);
        s.Write(data.data(), static_cast<int64_t>(data.size()));
    }
    EXPECT_TRUE(other.All() == data);
    EXPECT_EQ(other.chunks.size(), 2u);
}

TEST(EncryptStream, ExactlyFullChunkIsWrittenOnce)
{
    std::string data = Pattern(65536 * 2);
    Sink sink;
    {
        TEncryptStream s(TEncryptStream::kModeAes, "k", 0);
        sink.Connect(s);
        s.Write(data.data(), 65536);
        // A chunk goes out only when more data arrives or at the flush, so exactly 131072 bytes
        // make two chunks and no empty third one.
        EXPECT_TRUE(sink.chunks.empty()) << "a full chunk waits for the next write or the flush";
        s.Write(data.data() + 65536, 65536);
    }
    ASSERT_EQ(sink.chunks.size(), 2u);
    EXPECT_EQ(sink.All().size(), data.size()) << "no partial last chunk";
}

TEST(EncryptStream, RefusedChunkIsReportedAndStaysRefused)
{
    std::string data = Pattern(200000);
    // 200000 bytes fill three chunks during Write. A limit of 0 refuses the first chunk, 1000 cuts
    // it short, 65536 takes the first and refuses all of the second, and 65636 breaks off inside
    // the second.
    for (int64_t limit : {0, 1000, 65536, 65536 + 100}) {
        Sink sink;
        sink.refuseAfter = limit;
        TEncryptStream s(TEncryptStream::kModeAes, "k", 0);
        sink.Connect(s);
        bool finished = false;
        s.OnFinish = [&] {
            finished = true;
            return true;
        };
        int64_t taken = s.Write(data.data(), static_cast<int64_t>(data.size()));
        EXPECT_LT(taken, static_cast<int64_t>(data.size())) << limit;
        EXPECT_TRUE(s.Failed());
        // Once Failed is set, later writes take nothing and the flush and close report false.
        EXPECT_EQ(s.Write("more", 4), 0);
        EXPECT_FALSE(s.Flush());
        EXPECT_FALSE(s.Close());
        EXPECT_FALSE(finished) << "a broken entry is not finished";
    }
    // A refused last chunk.
    Sink sink;
    // The first chunk fits, and 34464 bytes are held, so Write reports all 100000; only the flush
    // at Close meets the refusal after 10 more bytes.
    sink.refuseAfter = 65536 + 10;
    TEncryptStream s(TEncryptStream::kModeAes, "k", 0);
    sink.Connect(s);
    EXPECT_EQ(s.Write(data.data(), 100000), 100000);
    EXPECT_FALSE(s.Close());
}

TEST(EncryptStream, ReadingSideEndsAndFailures)
{
    // Destroying a reader that still holds bytes hands nothing to a writer.
    Sink sink;
    std::string cipher;
    {
        TEncryptStream w(TEncryptStream::kModeAes, "k", 0);
        Sink tmp;
        tmp.Connect(w);
        w.Write(Pattern(1000).data(), 1000);
        // 1000 bytes are padded to 1008, 63 AES blocks.
        w.Close();
        cipher = tmp.All();
    }
    {
        bool finished = false;
        TEncryptStream r(TEncryptStream::kModeAes, "k", 0);
        sink.Connect(r);
        size_t pos = 0;
        r.OnRead = [&](void* p, int64_t n) -> int64_t {
            int64_t take = std::min<int64_t>(n, static_cast<int64_t>(cipher.size() - pos));
            std::memcpy(p, cipher.data() + pos, static_cast<size_t>(take));
            pos += static_cast<size_t>(take);
            return take;
        };
        r.OnFinish = [&] {
            finished = true;
            return true;
        };
        char buf[10];
        EXPECT_EQ(r.Read(buf, 10), 10);
        // Closing a reader that has given out only 10 bytes still calls OnFinish, and the sink
        // attached to it receives nothing.
        r.Close();
        EXPECT_TRUE(finished);
    }
    EXPECT_TRUE(sink.chunks.empty());

    // A source that fails, and enciphered data that is not whole blocks.
    TEncryptStream failing(TEncryptStream::kModeAes, "k", 0);
    failing.OnRead = [](void*, int64_t) -> int64_t { return -1; };
    char buf[16];
    EXPECT_EQ(failing.Read(buf, 16), -1);
    TEncryptStream ragged(TEncryptStream::kModeAes, "k", 0);
    // 20 bytes are not a whole number of 16-byte blocks, so Read reports -1 rather than
    // deciphering a partial block.
    ragged.OnRead = [](void* p, int64_t) -> int64_t {
        std::memset(p, 1, 20);
        return 20;
    };
    EXPECT_EQ(ragged.Read(buf, 16), -1);
    TEncryptStream plain(TEncryptStream::kModeNone, "", 0);
    // In mode 0 a failing source is passed straight through as -1.
    plain.OnRead = [](void*, int64_t) -> int64_t { return -1; };
    EXPECT_EQ(plain.Read(buf, 16), -1);
}
