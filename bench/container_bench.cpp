// Throughput of the backup container, driven by scripts/bench-container:
//   container_bench gen <dump> <bytes>          a dump-like SQL text of that size
//   container_bench write <dump> <out> <compress 0|1> <mode 0|1|3> [password]
//   container_bench read <in> <out> [password]  the dump out of a container
// Each command prints one line: seconds, MB/s of dump bytes and peak memory.
// VANDREL_GZIP_THREADS sets the gzip writer's threads (default: the cores less one).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "backup_set.h"
#include "date_time.h"
#include "gzip_stream.h"
#include "streams.h"

namespace {

// Size of each read and write in the copy loops of Write and Read: 64 KiB.
constexpr int kBlock = 65536;

// Peak resident memory of this process so far; on Linux getrusage gives ru_maxrss in kilobytes,
// which is the KiB the report prints.
long PeakKiB()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// The rate counts decimal megabytes of dump bytes, whatever the container's size: 500,000,000
// bytes in 2.5 s prints 200.0 MB/s.
void Report(const char* what, double seconds, uint64_t bytes)
{
    std::printf("%s: %.2f s, %.1f MB/s, peak %ld KiB\n", what, seconds, bytes / seconds / 1e6, PeakKiB());
}

// Rows of a typical table dump: numbers, names, dates, now and then a longer text.
int Generate(const std::string& path, uint64_t size)
{
    static const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf",
                                  "hotel", "india", "juliet", "kilo", "lima", "mike", "november",
                                  "oscar", "papa", "quebec", "romeo", "sierra", "tango"};
    // A fixed seed and an xorshift step, so the same size always gives the same text.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    TFileStream out(path, fmCreate);
    std::string buf;
    uint64_t written = 0;
    uint64_t id = 1;
    buf = "-- dump of `shop`\nCREATE TABLE `orders` (`id` int, `customer` varchar(64), `amount` "
          "decimal(10,2), `created` datetime, `note` text);\n";
    // The header already in buf counts toward size, as it goes out with the first flush.
    while (written < size) {
        // Rows go 1000 to a statement: ids 1, 1001, 2001 open an INSERT, ids 1000, 2000 close it
        // with ";\n", and every other row is followed by a comma.
        if (id % 1000 == 1)
            buf += "INSERT INTO `orders` VALUES ";
        uint64_t r = next();
        char row[256];
        // Each field takes other bits of the one random word; the year runs 2010 to 2024 and the
        // day 1 to 28, so every date exists, and 256 bytes hold any row since every word is short.
        int n = std::snprintf(row, sizeof row, "(%llu,'%s %s',%llu.%02llu,'20%02llu-%02llu-%02llu %02llu:%02llu:%02llu','%s')",
                              static_cast<unsigned long long>(id), words[r % 20], words[(r >> 8) % 20],
                              static_cast<unsigned long long>((r >> 16) % 100000),
                              static_cast<unsigned long long>((r >> 32) % 100),
                              static_cast<unsigned long long>(10 + (r >> 40) % 15),
                              static_cast<unsigned long long>(1 + (r >> 44) % 12),
                              static_cast<unsigned long long>(1 + (r >> 48) % 28),
                              static_cast<unsigned long long>((r >> 52) % 24),
                              static_cast<unsigned long long>((r >> 56) % 60),
                              static_cast<unsigned long long>((r >> 2) % 60), words[(r >> 24) % 20]);
        buf.append(row, static_cast<size_t>(n));
        buf += (id % 1000 == 0) ? ";\n" : ",";
        ++id;
        // Flushes in pieces of at least 1 MiB, the last cut to what is still missing, so the file
        // is exactly size bytes and may end inside a row; for size 1,500,000 the first flush
        // writes just over 1 MiB and the second only the bytes left.
        if (buf.size() >= (1u << 20)) {
            size_t take = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - written));
            out.WriteBuffer(buf.data(), static_cast<int64_t>(take));
            written += take;
            buf.clear();
        }
    }
    // With size 0 the loop never runs and no byte is written.
    return 0;
}

int Write(const std::string& dumpPath, const std::string& outPath, bool compress, int mode,
          const std::string& password)
{
    auto t0 = std::chrono::steady_clock::now();
    TFileStream in(dumpPath, fmOpenRead);
    TBackupSet set;
    // The container must be created and its data entry begun before any WriteData; the last
    // argument is 0 for mode 0 and 256 for any other mode.
    if (!set.CreateBackup(outPath, compress, 6, password, mode, mode ? 256 : 0) ||
        !set.BeginData(dumpPath, Now())) {
        std::fprintf(stderr, "cannot start the container: %s\n", set.ErrorText().c_str());
        return 1;
    }
    std::vector<char> buf(kBlock);
    uint64_t total = 0;
    int64_t n;
    try {
        // Data goes in 64 KiB blocks, the last one shorter; a failing write arrives as an
        // EBackupWriteError, not as a return value.
        while ((n = in.Read(buf.data(), kBlock)) > 0) {
            set.WriteData(buf.data(), static_cast<int>(n));
            total += static_cast<uint64_t>(n);
        }
    } catch (const EBackupWriteError& e) {
        std::fprintf(stderr, "write failed: %s\n", e.what());
        return 1;
    }
    // The time is taken only after EndData succeeds, so it covers finishing the container as well
    // as the data.
    if (!set.EndData()) {
        std::fprintf(stderr, "the container could not be finished: %s\n", set.ErrorText().c_str());
        return 1;
    }
    Report("container write", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), total);
    return 0;
}

int Read(const std::string& inPath, const std::string& outPath, const std::string& password)
{
    auto t0 = std::chrono::steady_clock::now();
    TBackupSet set;
    std::string message;
    // OpenBackup fills message and the set fills ErrorText, so the error line prints both
    // together; OpenData is tried only once the container has opened.
    if (!set.OpenBackup(inPath, password, message) || !set.OpenData()) {
        std::fprintf(stderr, "cannot open the container: %s%s\n", message.c_str(), set.ErrorText().c_str());
        return 1;
    }
    TFileStream out(outPath, fmOpenWrite);
    std::vector<char> buf(kBlock);
    uint64_t total = 0;
    int n;
    // ReadData gives the bytes read, 0 at the end of the data and a negative value on an error,
    // which the check after the loop reports.
    while ((n = set.ReadData(buf.data(), kBlock)) > 0) {
        out.WriteBuffer(buf.data(), n);
        total += static_cast<uint64_t>(n);
    }
    if (n < 0) {
        std::fprintf(stderr, "read failed: %s\n", set.ErrorText().c_str());
        return 1;
    }
    // total counts dump bytes, so read and write rates are on the same measure.
    Report("container read", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), total);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string cmd = argc > 1 ? argv[1] : "";
    // Set before any command runs, so the gzip writer used by Write takes this thread count.
    if (const char* threads = std::getenv("VANDREL_GZIP_THREADS"))
        SetGzipThreads(static_cast<unsigned>(std::atoi(threads)));
    try {
        // Each command needs its exact count of arguments; any other count or command falls
        // through to the usage text and status 2, and an exception from a command gives status 1.
        if (cmd == "gen" && argc == 4)
            return Generate(argv[2], std::strtoull(argv[3], nullptr, 10));
        if (cmd == "write" && (argc == 6 || argc == 7))
            return Write(argv[2], argv[3], std::atoi(argv[4]) != 0, std::atoi(argv[5]), argc == 7 ? argv[6] : "");
        if (cmd == "read" && (argc == 4 || argc == 5))
            return Read(argv[2], argv[3], argc == 5 ? argv[4] : "");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: container_bench gen <dump> <bytes>\n"
                 "       container_bench write <dump> <out> <compress 0|1> <mode 0|1|3> [password]\n"
                 "       container_bench read <in> <out> [password]\n");
    return 2;
}
