#pragma once
#include <cstdint>
#include <string>

#include "streams.h"

// The settings entry of a backup container: name/value records in memory, looked up by
// name without regard to letter case. Each record: tag 0, name length, name, tag 1,
// value length, value (32-bit little-endian numbers).
class TConfigStream : public TMemoryStream {
public:
    // Longest name or value that is read.
    static constexpr uint32_t kMaxField = 65536;

    bool WriteRecord(const std::string& name, const void* value, uint32_t length);
    bool WriteInteger(const std::string& name, int32_t value);
    bool WriteString(const std::string& name, const std::string& value);

    // The next record from the current position; false at the end or on a damaged record.
    // value must hold kMaxField bytes.
    bool ReadRecord(std::string& name, uint8_t* value, uint32_t& length);

    // The first record named so (any letter case) whose value is 4 bytes; else def.
    int32_t ReadInteger(const std::string& name, int32_t def);
    // The first record named so, its value up to a zero byte; else def.
    std::string ReadString(const std::string& name, const std::string& def);
};
