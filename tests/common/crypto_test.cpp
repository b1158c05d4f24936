/*
 * Checks the MD5, AES and TEA routines against known digests and cipher vectors, and fixes their
 * buffer rules. MD5 runs both as a single call and through an init, update and final context. AES
 * works on each 16-byte block alone, zero-fills the caller's input up to a whole block and returns
 * the byte count it produced. TEA does the same on 8-byte blocks with a 16-byte key. Hex and ToHex
 * turn vector text into bytes and results back into lowercase hex text.
 */
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crypto.h"

namespace {

// Reads two hex digits at a time; an odd final digit is dropped.
std::vector<uint8_t> Hex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

}  // namespace

TEST(Md5, Rfc1321Suite)
{
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        char out[33];
        // Filling the buffer with 'x' first means the string compare passes only if MD5HexDigest
        // writes all 32 digits and a terminating zero at out[32].
        std::memset(out, 'x', sizeof out);
        MD5HexDigest(out, c.text, std::strlen(c.text));
        EXPECT_STREQ(out, c.digest) << c.text;

        // Fed in uneven pieces through the context, the digest is the same.
        TMd5Context ctx;
        MD5Init(ctx);
        size_t len = std::strlen(c.text);
        // Seven does not divide the 64-byte block size, so the pieces straddle block edges and the
        // context must carry partial blocks from one call to the next.
        for (size_t i = 0; i < len; i += 7)
            MD5Update(ctx, c.text + i, std::min<size_t>(7, len - i));
        uint8_t digest[16];
        MD5Final(digest, ctx);
        EXPECT_EQ(ToHex(digest, 16), c.digest) << c.text;
    }
    // A million 'a's crosses many blocks and the 64-bit length.
    EXPECT_EQ(MD5HexDigest(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Aes, Fips197AppendixVectorsAllKeySizes)
{
    const struct {
        int bits;
        const char* key;
        const char* plain;
        const char* cipher;
        int rounds;
    } cases[] = {
        // Appendix B
        {128, "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32", 10},
        // Appendix C.1 - C.3
        {128, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
        {192, "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
        {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089", 14},
    };
    for (const auto& c : cases) {
        TAesContext ctx;
        // AesSetKey returns 0 for an accepted size and sets 10, 12 or 14 rounds for 128, 192 or
        // 256 bits.
        ASSERT_EQ(AesSetKey(ctx, Hex(c.key).data(), c.bits), 0);
        EXPECT_EQ(ctx.Rounds(), c.rounds);
        std::vector<uint8_t> in = Hex(c.plain), out(16);
        // AesEncrypt returns the number of bytes written, which is one block here.
        EXPECT_EQ(AesEncrypt(ctx, in.data(), 16, out.data()), 16u);
        EXPECT_EQ(ToHex(out.data(), 16), c.cipher) << c.bits;
        // In place, back again.
        EXPECT_EQ(AesDecrypt(ctx, out.data(), 16, out.data()), 16u);
        EXPECT_EQ(ToHex(out.data(), 16), c.plain);
    }
}

TEST(Aes, ZeroPaddingAndEcbFraming)
{
    TAesContext ctx;
    std::vector<uint8_t> key = Hex("000102030405060708090a0b0c0d0e0f");
    ASSERT_EQ(AesSetKey(ctx, key.data(), 128), 0);

    // 20 bytes become two blocks: the data and 12 zero bytes, each block on its own.
    uint8_t in[32];
    for (int i = 0; i < 32; ++i)
        in[i] = static_cast<uint8_t>(0xA0 + i);
    uint8_t out[32];
    // The 20 bytes are rounded up to 32, and the tail of in itself is zeroed, so the caller's
    // buffer must have room for the rounded length.
    EXPECT_EQ(AesEncrypt(ctx, in, 20, out), 32u);
    for (int i = 20; i < 32; ++i)
        EXPECT_EQ(in[i], 0) << "padding byte " << i;
    // in[16..19] held B0 to B3 and bytes 20 to 31 became zero, so this lone block equals the
    // second input block. Matching its ciphertext shows that no block depends on the one before
    // it.
    uint8_t second[16] = {0xB0, 0xB1, 0xB2, 0xB3};
    uint8_t secondOut[16];
    AesEncrypt(ctx, second, 16, secondOut);
    EXPECT_EQ(std::memcmp(out + 16, secondOut, 16), 0);
    uint8_t first[16];
    std::memcpy(first, in, 16);
    uint8_t firstOut[16];
    AesEncrypt(ctx, first, 16, firstOut);
    EXPECT_EQ(std::memcmp(out, firstOut, 16), 0);

    // 16 bytes: nothing added.
    uint8_t exact[17];
    std::memset(exact, 0x55, sizeof exact);
    // exact[16] is a guard byte. It must stay as it was when the length is already a whole number
    // of blocks.
    EXPECT_EQ(AesEncrypt(ctx, exact, 16, exact), 16u);
    EXPECT_EQ(exact[16], 0x55);

    // Decryption leaves a remainder untouched and removes nothing.
    uint8_t buf[20];
    std::memcpy(buf, out, 16);
    std::memset(buf + 16, 0x77, 4);
    // Only the whole first block is decrypted. The four trailing bytes stay as they were, and the
    // full length 20 is still returned.
    EXPECT_EQ(AesDecrypt(ctx, buf, 20, buf), 20u);
    EXPECT_EQ(std::memcmp(buf, in, 16), 0);
    EXPECT_EQ(buf[19], 0x77);
}

TEST(Aes, OnlyThreeKeySizes)
{
    uint8_t key[64] = {0};
    for (int bits : {0, 64, 127, 255, 512}) {
        TAesContext ctx;
        // Any size other than 128, 192 or 256 makes AesSetKey return 1. The context then refuses
        // to encrypt and returns 0 bytes.
        EXPECT_EQ(AesSetKey(ctx, key, bits), 1) << bits;
        uint8_t block[16] = {1};
        EXPECT_EQ(AesEncrypt(ctx, block, 16, block), 0u) << "unusable context";
    }
}

TEST(Aes, FirstUseFromTwoThreadsAgrees)
{
    std::vector<uint8_t> key = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    std::string results[2];
    auto work = [&](int slot) {
        TAesContext ctx;
        AesSetKey(ctx, key.data(), 256);
        std::vector<uint8_t> block = Hex("00112233445566778899aabbccddeeff");
        AesEncrypt(ctx, block.data(), 16, block.data());
        results[slot] = ToHex(block.data(), 16);
    };
    // Both threads key and encrypt at the same moment, each with its own context. Their results
    // must match each other and the 256-bit vector, so whatever the first use sets up must hold
    // under concurrent calls.
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_EQ(results[0], "8ea2b7ca516745bfeafc49904b496089");
    EXPECT_EQ(results[1], results[0]);
}

TEST(Tea, PublishedVectorsWithLittleEndianWords)
{
    // Vectors as words; our byte order puts each word little-endian.
    const struct {
        uint32_t key[4];
        uint32_t plain[2];
        uint32_t cipher[2];
    } cases[] = {
        {{0, 0, 0, 0}, {0, 0}, {0x41ea3a0a, 0x94baa940}},
        {{0, 0, 0, 0}, {0x01020304, 0x05060708}, {0x6a2f9cf3, 0xfccf3c55}},
        {{0x01234567, 0x12345678, 0x23456789, 0x3456789A}, {0, 0}, {0x34e943b0, 0x900f5dcb}},
        {{0x01234567, 0x12345678, 0x23456789, 0x3456789A}, {0x01020304, 0x05060708}, {0x773dc179, 0x878a81c0}},
    };
    // Writes v lowest byte first. The vectors are given as words, so the key, the block and the
    // expected bytes are all built this way.
    auto le = [](uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<uint8_t>(v >> (8 * i));
    };
    for (const auto& c : cases) {
        uint8_t key[16], block[8], want[8];
        for (int i = 0; i < 4; ++i)
            le(key + 4 * i, c.key[i]);
        le(block, c.plain[0]);
        le(block + 4, c.plain[1]);
        le(want, c.cipher[0]);
        le(want + 4, c.cipher[1]);
        // TeaEncrypt works in place and returns the length it processed. Decrypting with the same
        // key must give back the plain words.
        EXPECT_EQ(TeaEncrypt(block, 8, key), 8u);
        EXPECT_EQ(ToHex(block, 8), ToHex(want, 8));
        EXPECT_EQ(TeaDecrypt(block, 8, key), 8u);
        uint8_t plain[8];
        le(plain, c.plain[0]);
        le(plain + 4, c.plain[1]);
        EXPECT_EQ(ToHex(block, 8), ToHex(plain, 8));
    }
}

TEST(Tea, PaddingRules)
{
    uint8_t key[16] = {1, 2, 3};
    uint8_t buf[16];
    std::memset(buf, 0xEE, sizeof buf);
    // A zero length returns zero and leaves the buffer alone.
    EXPECT_EQ(TeaEncrypt(buf, 0, key), 0u);
    EXPECT_EQ(buf[0], 0xEE) << "nothing changes";

    std::memset(buf, 0x11, sizeof buf);
    // Five bytes round up to one 8-byte block. Bytes 5 to 7 are zeroed in place before encryption,
    // as the decrypted block shows, and buf[8] is left as it was.
    EXPECT_EQ(TeaEncrypt(buf, 5, key), 8u);
    EXPECT_EQ(buf[8], 0x11) << "only the one block";
    TeaDecrypt(buf, 8, key);
    const uint8_t expect[8] = {0x11, 0x11, 0x11, 0x11, 0x11, 0, 0, 0};
    EXPECT_EQ(std::memcmp(buf, expect, 8), 0);
}
