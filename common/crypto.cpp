/*
 * Provides MD5 hashing, AES in ECB mode and TEA over caller buffers, taking the MD5 block step and
 * the AES ciphers from OpenSSL. MD5 runs as MD5Init, any number of MD5Update calls, then one
 * MD5Final, which wipes the context; MD5HexDigest wraps that sequence. AES needs AesSetKey on a
 * TAesContext before AesEncrypt or AesDecrypt, which both pass whole blocks through RunCipher to
 * the library contexts held in that object. TEA keeps no state beyond the 16-byte key passed to
 * each call.
 */
#include "crypto.h"

#include <cstring>

// The single-block MD5 compression function is only offered by the older interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/md5.h>

// ---- MD5 ----

void MD5Init(TMd5Context& ctx)
{
    // The four standard MD5 starting words; count and buffer start empty, so the first MD5Update
    // begins at buffer index 0.
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    ctx.count = 0;
    std::memset(ctx.buffer, 0, sizeof ctx.buffer);
}

void MD5Transform(uint32_t state[4], const uint8_t block[64])
{
    // The library's block function only needs the chaining words, so the rest of the context is
    // zeroed and the words are copied in and back out.
    MD5_CTX c;
    std::memset(&c, 0, sizeof c);
    c.A = state[0];
    c.B = state[1];
    c.C = state[2];
    c.D = state[3];
    MD5_Transform(&c, block);
    state[0] = c.A;
    state[1] = c.B;
    state[2] = c.C;
    state[3] = c.D;
}

void MD5Update(TMd5Context& ctx, const void* data, size_t length)
{
    const auto* in = static_cast<const uint8_t*>(data);
    // Bytes already waiting in buffer, taken from the bit count: 61 bytes hashed so far gives
    // count 488 and index 60.
    size_t index = static_cast<size_t>((ctx.count >> 3) & 63);
    ctx.count += static_cast<uint64_t>(length) << 3;
    size_t room = 64 - index;
    size_t i = 0;
    // With index 60 and length 10, room is 4. Those 4 bytes complete the buffer, which is hashed.
    // The loop does not run, since 4 + 63 is not below 10. The last 6 bytes go to buffer[0..5].
    if (length >= room) {
        std::memcpy(ctx.buffer + index, in, room);
        MD5Transform(ctx.state, ctx.buffer);
        for (i = room; i + 63 < length; i += 64)
            MD5Transform(ctx.state, in + i);
        index = 0;
    }
    if (length > i)
        std::memcpy(ctx.buffer + index, in + i, length - i);
}

void MD5Final(uint8_t digest[16], TMd5Context& ctx)
{
    // The bit length is taken before padding, because the padding calls below raise count too.
    uint8_t bits[8];
    for (int i = 0; i < 8; ++i)
        bits[i] = static_cast<uint8_t>(ctx.count >> (8 * i));
    static const uint8_t padding[64] = {0x80};
    size_t index = static_cast<size_t>((ctx.count >> 3) & 63);
    // Padding brings the byte count to 56 modulo 64, so the 8 length bytes end a block: index 10
    // takes 46 bytes, and index 60 takes 60, reaching into the next block.
    size_t padLen = index < 56 ? 56 - index : 120 - index;
    MD5Update(ctx, padding, padLen);
    MD5Update(ctx, bits, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<uint8_t>(ctx.state[i] >> (8 * j));
    // The context is wiped, so it must go through MD5Init again before reuse.
    std::memset(&ctx, 0, sizeof ctx);
}

void MD5HexDigest(char* output, const void* data, size_t length)
{
    TMd5Context ctx;
    MD5Init(ctx);
    MD5Update(ctx, data, length);
    uint8_t digest[16];
    MD5Final(digest, ctx);
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        output[2 * i] = hex[digest[i] >> 4];
        output[2 * i + 1] = hex[digest[i] & 15];
    }
    output[32] = '\0';
}

std::string MD5HexDigest(const std::string& data)
{
    char out[33];
    MD5HexDigest(out, data.data(), data.size());
    return out;
}

// ---- AES ----

TAesContext::TAesContext() = default;

TAesContext::~TAesContext()
{
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(enc_));
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(dec_));
}

int AesSetKey(TAesContext& ctx, const uint8_t* key, int bits)
{
    const EVP_CIPHER* cipher = nullptr;
    int rounds = 0;
    switch (bits) {
    case 128: cipher = EVP_aes_128_ecb(); rounds = 10; break;
    case 192: cipher = EVP_aes_192_ecb(); rounds = 12; break;
    case 256: cipher = EVP_aes_256_ecb(); rounds = 14; break;
    default: break;
    }
    // rounds_ is cleared before anything can fail, so a failed call leaves the context refusing to
    // encrypt rather than keeping an older key.
    ctx.rounds_ = 0;
    if (!cipher)
        return 1;
    // The library contexts are created once and reused whenever a new key is set.
    if (!ctx.enc_)
        ctx.enc_ = EVP_CIPHER_CTX_new();
    if (!ctx.dec_)
        ctx.dec_ = EVP_CIPHER_CTX_new();
    auto* enc = static_cast<EVP_CIPHER_CTX*>(ctx.enc_);
    auto* dec = static_cast<EVP_CIPHER_CTX*>(ctx.dec_);
    if (!enc || !dec || EVP_EncryptInit_ex(enc, cipher, nullptr, key, nullptr) != 1 ||
        EVP_DecryptInit_ex(dec, cipher, nullptr, key, nullptr) != 1)
        return 1;
    // ECB blocks stand alone; padding is ours (zero bytes), never the library's.
    EVP_CIPHER_CTX_set_padding(enc, 0);
    EVP_CIPHER_CTX_set_padding(dec, 0);
    ctx.rounds_ = rounds;
    return 0;
}

namespace {

bool RunCipher(void* evp, const uint8_t* in, size_t length, uint8_t* out)
{
    auto* c = static_cast<EVP_CIPHER_CTX*>(evp);
    // EVP takes int lengths: go in slices well below that.
    const size_t slice = size_t(1) << 30;
    while (length > 0) {
        size_t n = length < slice ? length : slice;
        int outLen = 0;
        if (EVP_CipherUpdate(c, out, &outLen, in, static_cast<int>(n)) != 1 ||
            static_cast<size_t>(outLen) != n)
            return false;
        in += n;
        out += n;
        length -= n;
    }
    return true;
}

}  // namespace

size_t AesEncrypt(TAesContext& ctx, uint8_t* in, size_t length, uint8_t* out)
{
    if (ctx.rounds_ == 0)
        return 0;
    // Rounds up to whole blocks: length 20 gives 32 and zeroes in[20..31]. Length 0 gives 0, the
    // same value a refused call returns.
    size_t padded = (length + 15) / 16 * 16;
    std::memset(in + length, 0, padded - length);
    if (!RunCipher(ctx.enc_, in, padded, out))
        return 0;
    return padded;
}

size_t AesDecrypt(TAesContext& ctx, const uint8_t* in, size_t length, uint8_t* out)
{
    // Without a key, out is not written and length still comes back.
    if (ctx.rounds_ == 0)
        return length;
    // A trailing partial block is not passed to the cipher: length 40 deciphers 32 bytes.
    RunCipher(ctx.dec_, in, length / 16 * 16, out);
    return length;
}

// ---- TEA ----

namespace {

constexpr uint32_t kTeaDelta = 0x9E3779B9u;

inline uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace

size_t TeaEncrypt(uint8_t* buffer, size_t length, const uint8_t key[16])
{
    // Rounds up to 8: length 13 gives 16 and zeroes bytes 13 to 15.
    size_t padded = (length + 7) / 8 * 8;
    std::memset(buffer + length, 0, padded - length);
    const uint32_t k0 = Le32(key), k1 = Le32(key + 4), k2 = Le32(key + 8), k3 = Le32(key + 12);
    for (size_t i = 0; i < padded; i += 8) {
        uint32_t l = Le32(buffer + i), r = Le32(buffer + i + 4), sum = 0;
        for (int n = 0; n < 32; ++n) {
            sum += kTeaDelta;
            l += ((r << 4) + k0) ^ (r + sum) ^ ((r >> 5) + k1);
            r += ((l << 4) + k2) ^ (l + sum) ^ ((l >> 5) + k3);
        }
        PutLe32(buffer + i, l);
        PutLe32(buffer + i + 4, r);
    }
    return padded;
}

size_t TeaDecrypt(uint8_t* buffer, size_t length, const uint8_t key[16])
{
    const uint32_t k0 = Le32(key), k1 = Le32(key + 4), k2 = Le32(key + 8), k3 = Le32(key + 12);
    // i + 8 <= length skips a trailing partial block, leaving those bytes as they are.
    for (size_t i = 0; i + 8 <= length; i += 8) {
        // Starts from the sum that encryption ends with, 32 times kTeaDelta wrapped to 32 bits,
        // and undoes the rounds in reverse order.
        uint32_t l = Le32(buffer + i), r = Le32(buffer + i + 4), sum = 0xC6EF3720u;
        for (int n = 0; n < 32; ++n) {
            r -= ((l << 4) + k2) ^ (l + sum) ^ ((l >> 5) + k3);
            l -= ((r << 4) + k0) ^ (r + sum) ^ ((r >> 5) + k1);
            sum -= kTeaDelta;
        }
        PutLe32(buffer + i, l);
        PutLe32(buffer + i + 4, r);
    }
    return length;
}
