#pragma once
#include <array>
#include <cstdint>
#include <string>

// Mail-account passwords are kept as eight decimal numbers: the 32-byte AES-256 block of
// the password (zero-filled) read as little-endian words, written w0 w1 w2 w3 w4 w6 w5 w7.

// The longest password the text can hold (the block keeps a terminating zero).
inline constexpr size_t kMaxStoredPasswordLength = 31;

using TStoredPasswordKey = std::array<uint8_t, 32>;

// The key both programs use: [security] PasswordKey in the data folder's Vandrel.ini
// (64 hexadecimal digits), else the built-in default.
TStoredPasswordKey StoredPasswordKey();
// The built-in default key.
const TStoredPasswordKey& DefaultStoredPasswordKey();

// The password of a stored text; "" for an empty or malformed text.
std::string DecryptPassword(const std::string& stored);
std::string DecryptPassword(const std::string& stored, const TStoredPasswordKey& key);

// The stored text of a password ("" for ""). Bytes past kMaxStoredPasswordLength are
// dropped: the editors refuse longer passwords before they get here.
std::string EncryptPassword(const std::string& password);
std::string EncryptPassword(const std::string& password, const TStoredPasswordKey& key);
