// The settings entry reader on any bytes.
#include <cstdint>
#include <cstddef>
#include <vector>

#include "config_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TConfigStream s;
    s.Write(data, static_cast<int64_t>(size));
    // Asks for each known field with a default, then rewinds and reads every record into a buffer
    // of kMaxField bytes until ReadRecord fails.
    for (const char* name : {"Compress", "Compresslevel", "EncryptMode", "KeyLen"})
        s.ReadInteger(name, 0);
    s.ReadString("Password", "");
    s.Seek(0, TSeekOrigin::soBeginning);
    std::vector<uint8_t> value(TConfigStream::kMaxField);
    std::string name;
    uint32_t length = 0;
    while (s.ReadRecord(name, value.data(), length)) {
    }
    return 0;
}
