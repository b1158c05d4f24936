/*
 * Writes and reads length-prefixed name/value records in the memory stream it extends. Writers
 * append at the current position; each read by name seeks to the start and scans record by record,
 * returning the first match, so a later record with the same name never overrides an earlier one.
 */
#include "config_stream.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string Lower(std::string s)
{
    // Converting through unsigned char keeps tolower's argument in its valid range for bytes above
    // 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

// Example: WriteInteger("Ver", 5) appends 27 bytes: a header of tag 0 and length 3, "Ver", a
// header of tag 1 and length 4, and 5 as four little-endian bytes.
bool TConfigStream::WriteRecord(const std::string& name, const void* value, uint32_t length)
{
    uint8_t header[8];
    PutLe32(header, 0);
    PutLe32(header + 4, static_cast<uint32_t>(name.size()));
    Write(header, 8);
    if (!name.empty())
        Write(name.data(), static_cast<int64_t>(name.size()));
    PutLe32(header, 1);
    PutLe32(header + 4, length);
    Write(header, 8);
    if (length > 0)
        Write(value, length);
    return true;
}

bool TConfigStream::WriteInteger(const std::string& name, int32_t value)
{
    uint8_t bytes[4];
    PutLe32(bytes, static_cast<uint32_t>(value));
    return WriteRecord(name, bytes, 4);
}

bool TConfigStream::WriteString(const std::string& name, const std::string& value)
{
    return WriteRecord(name, value.data(), static_cast<uint32_t>(value.size()));
}

bool TConfigStream::ReadRecord(std::string& name, uint8_t* value, uint32_t& length)
{
    uint8_t header[8];
    // Headers of another kind are passed over header by header.
    do {
        // Any 8-byte header whose tag is not 0 is skipped, so a stream ending mid-header or with
        // no further name header ends the scan with false.
        if (Read(header, 8) != 8)
            return false;
    } while (GetLe32(header) != 0);
    uint32_t nameLen = GetLe32(header + 4);
    if (nameLen > kMaxField)
        return false;
    std::vector<char> nameBuf(nameLen + 1, 0);
    if (Read(nameBuf.data(), nameLen) != static_cast<int64_t>(nameLen))
        return false;
    // The name ends at its first zero byte, or at its length (there may be no zero).
    name.assign(nameBuf.data(), strnlen(nameBuf.data(), nameLen));

    if (Read(header, 8) != 8)
        return false;
    length = GetLe32(header + 4);
    // The length check keeps the read within the kMaxField bytes the caller's buffer holds.
    if (length > kMaxField)
        return false;
    return Read(value, length) == static_cast<int64_t>(length);
}

int32_t TConfigStream::ReadInteger(const std::string& name, int32_t def)
{
    std::string want = Lower(name), recName;
    std::vector<uint8_t> value(kMaxField);
    uint32_t length = 0;
    Seek(0, TSeekOrigin::soBeginning);
    // A record of the right name but a length other than 4 is passed over and the scan continues.
    while (ReadRecord(recName, value.data(), length))
        if (length == 4 && Lower(recName) == want)
            return static_cast<int32_t>(GetLe32(value.data()));
    return def;
}

std::string TConfigStream::ReadString(const std::string& name, const std::string& def)
{
    std::string want = Lower(name), recName;
    std::vector<uint8_t> value(kMaxField);
    uint32_t length = 0;
    Seek(0, TSeekOrigin::soBeginning);
    while (ReadRecord(recName, value.data(), length))
        if (Lower(recName) == want) {
            const char* text = reinterpret_cast<const char*>(value.data());
            return std::string(text, strnlen(text, length));
        }
    return def;
}
