// The tar reader walking any bytes, whole and piecewise.
#include <cstdint>
#include <cstddef>

#include "tar_archive.h"
#include "streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMemoryStream in;
    in.Write(data, static_cast<int64_t>(size));
    TMyTarArchive tar(&in);
    TTarDirRec rec;
    try {
        // Walks at most 64 entries. Even-numbered entries under 1 MiB are read whole into memory;
        // the others are read raw in 700-byte pieces and then SkipPadding runs. An EStreamError
        // ends the walk.
        for (int i = 0; i < 64 && tar.FindNext(rec); ++i) {
            if (i % 2 == 0 && rec.Size < (1 << 20)) {
                TMemoryStream out;
                tar.ReadFile(out);
            } else if (tar.PrepareRead()) {
                uint8_t buf[700];
                while (tar.ReadRaw(buf, sizeof buf) > 0) {
                }
                tar.SkipPadding();
            }
        }
    } catch (const EStreamError&) {
    }
    return 0;
}
