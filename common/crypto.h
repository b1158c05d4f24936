#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// MD5 (RFC 1321), AES (FIPS-197) and TEA as plain functions over caller buffers.
// The block ciphers run in ECB mode only, padded with zero bytes: stored files and
// catalogue rows depend on exactly these bytes.

// ---- MD5 ----

struct TMd5Context {
    uint32_t state[4];   // chaining words A, B, C, D
    uint64_t count;      // bits hashed so far
    uint8_t buffer[64];  // the block being filled
};

void MD5Init(TMd5Context& ctx);
void MD5Update(TMd5Context& ctx, const void* data, size_t length);
void MD5Final(uint8_t digest[16], TMd5Context& ctx);
// One 64-byte block into the chaining words.
void MD5Transform(uint32_t state[4], const uint8_t block[64]);

// output (at least 33 bytes) receives 32 lower-case hex digits and a NUL.
void MD5HexDigest(char* output, const void* data, size_t length);
std::string MD5HexDigest(const std::string& data);

// ---- AES ----

// Key schedules for both directions of one key. Not copyable; usable by one thread at a time.
class TAesContext {
public:
    TAesContext();
    ~TAesContext();
    TAesContext(const TAesContext&) = delete;
    TAesContext& operator=(const TAesContext&) = delete;

    int Rounds() const { return rounds_; }  // 10, 12 or 14; 0 before a key is set

private:
    friend int AesSetKey(TAesContext&, const uint8_t*, int);
    friend size_t AesEncrypt(TAesContext&, uint8_t*, size_t, uint8_t*);
    friend size_t AesDecrypt(TAesContext&, const uint8_t*, size_t, uint8_t*);
    void* enc_ = nullptr;  // EVP_CIPHER_CTX
    void* dec_ = nullptr;
    int rounds_ = 0;
};

// 0 on success; 1 for a size other than 128, 192 or 256 bits (the context is then unusable).
int AesSetKey(TAesContext& ctx, const uint8_t* key, int bits);
// Pads `in` in place with zero bytes to the next multiple of 16 (it must have room for
// them), enciphers every block into `out` and returns the padded length. in and out may
// be the same buffer. Returns 0 and does nothing on a context without a key.
size_t AesEncrypt(TAesContext& ctx, uint8_t* in, size_t length, uint8_t* out);
// Deciphers length / 16 whole blocks into `out`; a remainder is left untouched. Returns
// length as given.
size_t AesDecrypt(TAesContext& ctx, const uint8_t* in, size_t length, uint8_t* out);

// ---- TEA ----

// key: 16 bytes, four little-endian words; each 8-byte block is two little-endian words.
// Pads the buffer in place with zero bytes to the next multiple of 8 (it must have room)
// and enciphers it in place; returns the padded length.
size_t TeaEncrypt(uint8_t* buffer, size_t length, const uint8_t key[16]);
// Deciphers the whole 8-byte blocks in place; returns length as given.
size_t TeaDecrypt(uint8_t* buffer, size_t length, const uint8_t key[16]);
