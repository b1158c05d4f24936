// The gzip layer reading any bytes.
#include <cstdint>
#include <cstddef>

#include "gzip_stream.h"
#include "streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMemoryStream in;
    in.Write(data, static_cast<int64_t>(size));
    // Rewinds after writing so that GzOpenStream reads from the first byte.
    in.Seek(0, TSeekOrigin::soBeginning);
    TGzStream* gz = GzOpenStream(&in, "fuzz", "rb");
    if (!gz)
        return 0;
    static uint8_t buf[4096];
    size_t total = 0;
    int n;
    // Reading ends at the end of data, on an error, or after about 64 MiB of output; GzError is
    // then asked for the state.
    while ((n = GzRead(gz, buf, sizeof buf)) > 0 && total < (64u << 20))
        total += static_cast<size_t>(n);
    int code = 0;
    GzError(gz, code);
    GzClose(gz);
    return 0;
}
