/*
 * Turns a mail password into its stored text of eight numbers and back, using AES-256 on one
 * 32-byte block. EncryptPassword copies the password into a zero-filled block, encrypts it, reads
 * the block as little-endian words and writes them in kWordOrder order. DecryptPassword scans the
 * numbers, puts each word back in its slot, decrypts and cuts the text at the first zero byte. The
 * one-argument forms read the key from the data ini file on every call.
 */
#include "stored_password.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "crypto.h"
#include "helpers.h"
#include "ini_file.h"

namespace {

// Word order of the text: the sixth number is word 6, the seventh word 5.
constexpr int kWordOrder[8] = {0, 1, 2, 3, 4, 6, 5, 7};

// Gives the value of one hexadecimal digit in either letter case, or -1 for any other character.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Eight unsigned decimal numbers, white space before each; text after the eighth is
// ignored, as a scan with "%u %u %u %u %u %u %u %u" would.
bool ScanWords(const std::string& text, uint32_t (&numbers)[8])
{
    size_t i = 0;
    for (uint32_t& number : numbers) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
        uint64_t value = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            value = value * 10 + static_cast<uint64_t>(text[i] - '0');
            // Each number must fit in 32 bits, so "4294967296" fails the whole scan.
            if (value > 0xFFFFFFFFu)
                return false;
            ++i;
        }
        number = static_cast<uint32_t>(value);
    }
    return true;
}

}  // namespace

const TStoredPasswordKey& DefaultStoredPasswordKey()
{
    // Built once, on the first call, and shared by every caller after that.
    static const TStoredPasswordKey key = [] {
        TStoredPasswordKey k{};
        std::memcpy(k.data(), "Velmor-Vandrel-Mail-Password-Key", 32);
        return k;
    }();
    return key;
}

TStoredPasswordKey StoredPasswordKey()
{
    TIniFile ini(DataIniFile());
    std::string hex = ini.ReadString("security", "PasswordKey", "");
    // A key of any length other than 64 digits, or one holding a non-hex character, falls back to
    // the default without any error.
    if (hex.size() != 64)
        return DefaultStoredPasswordKey();
    TStoredPasswordKey key{};
    for (size_t i = 0; i < 32; ++i) {
        int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return DefaultStoredPasswordKey();
        // The digits "a3" give 10 << 4 | 3 = 163.
        key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return key;
}

std::string DecryptPassword(const std::string& stored)
{
    if (stored.empty())
        return "";
    return DecryptPassword(stored, StoredPasswordKey());
}

std::string DecryptPassword(const std::string& stored, const TStoredPasswordKey& key)
{
    uint32_t numbers[8];
    if (stored.empty() || !ScanWords(stored, numbers))
        return "";
    uint8_t block[32];
    for (int i = 0; i < 8; ++i) {
        uint32_t w = numbers[i];
        // kWordOrder only swaps entries 5 and 6, so it is its own inverse and both directions use
        // the same table. The sixth number (i = 5) fills bytes 24 to 27.
        uint8_t* p = block + 4 * kWordOrder[i];
        for (int b = 0; b < 4; ++b)
            p[b] = static_cast<uint8_t>(w >> (8 * b));
    }
    TAesContext aes;
    if (AesSetKey(aes, key.data(), 256) != 0)
        return "";
    AesDecrypt(aes, block, sizeof block, block);
    // strnlen stops at the zero filler, and takes at most 32 bytes when the block holds no zero.
    return std::string(reinterpret_cast<const char*>(block), strnlen(reinterpret_cast<const char*>(block), 32));
}

std::string EncryptPassword(const std::string& password)
{
    if (password.empty())
        return "";
    return EncryptPassword(password, StoredPasswordKey());
}

std::string EncryptPassword(const std::string& password, const TStoredPasswordKey& key)
{
    if (password.empty())
        return "";
    uint8_t block[32] = {0};
    // At most 31 bytes are copied, so byte 31 stays zero before encryption.
    std::memcpy(block, password.data(), std::min(password.size(), kMaxStoredPasswordLength));
    TAesContext aes;
    if (AesSetKey(aes, key.data(), 256) != 0 || AesEncrypt(aes, block, sizeof block, block) != 32)
        return "";
    uint32_t words[8];
    for (int i = 0; i < 8; ++i) {
        const uint8_t* p = block + 4 * i;
        words[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (i)
            text += ' ';
        text += std::to_string(words[kWordOrder[i]]);
    }
    return text;
}
