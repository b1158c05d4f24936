// A whole backup container from any bytes: open, check the password, read the dump; then
// the same through the backup-file reader (whole-file check, padding rule).
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "backup_file.h"
#include "backup_set.h"
#include "streams.h"

namespace {

// Creates one temporary file the first time it is called and returns that same path on every later
// call, so all inputs reuse the file; the static Remover deletes it when the process ends. A
// failing mkstemp aborts, since no input could be tried without the file.
std::string ScratchFile()
{
    static std::string path = [] {
        char tmpl[] = "/tmp/vandrel-fuzz.XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0)
            std::abort();
        close(fd);
        std::string p = tmpl;
        static struct Remover {
            std::string p;
            ~Remover() { unlink(p.c_str()); }
        } remover{p};
        return p;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = ScratchFile();
    {
        // The inner block closes the stream, so the bytes are on disk before the readers below
        // open the path.
        TFileStream f(path, fmCreate);
        f.Write(data, static_cast<int64_t>(size));
    }
    static char buf[65536];
    {
        TBackupSet set;
        std::string message;
        if (!set.OpenBackup(path, "wrong\r\npw\nsecret", message))
            return 0;
        if (!set.OpenData())
            return 0;
        size_t total = 0;
        int n;
        // Reading stops after about 64 MiB; data left beyond that makes the input return early
        // rather than be read again by both readers below.
        while ((n = set.ReadData(buf, sizeof buf)) > 0 && total < (64u << 20))
            total += static_cast<size_t>(n);
        set.CloseData();
        if (n > 0)
            return 0;  // too long to read twice more
    }
    std::string error;
    if (auto check = TBackupFileReader::Open(path, TBackupFormat::Container, "wrong\r\npw\nsecret", error))
        check->CheckWhole();
    if (auto reader = TBackupFileReader::Open(path, TBackupFormat::Container, "wrong\r\npw\nsecret", error)) {
        while (reader->Read(buf, 1000) > 0) {
        }
    }
    return 0;
}
