/*
 * Tests the gzip layer over a TStream: GzOpenStream opens a handle from a mode string, GzWrite or
 * GzRead move the data, GzError reports the status code and its text, and GzClose or GzAbandon end
 * the handle. The output is checked against the gzip program and Python's zlib, and the reader is
 * checked against files that gzip writes. GzipWithLayer and ReadWithLayer carry a whole string
 * through in pieces. FullStream and FailingReadStream copy a full disk and a broken disk through
 * errno, whose text appears in the layer's error. The second half sets several threads to deflate
 * blocks of kGzipBlockSize bytes and checks the output, its size, its failures, and that no
 * threads are left behind.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "gzip_settings.h"
#include "gzip_stream.h"
#include "streams.h"
#include "test_support.h"

namespace {

// Some text that compresses like a dump, with a random tail that does not.
std::string SampleData(size_t size, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size) {
        s += "INSERT INTO `t` VALUES (" + std::to_string(rng() % 100000) + ",'name " +
             std::to_string(rng()) + "');\n";
        // About one row in fifty gets 40 random bytes, which compress poorly.
        if (rng() % 50 == 0)
            for (int i = 0; i < 40; ++i)
                s += static_cast<char>(rng());
    }
    // Cuts the last row short so the length is exactly size.
    s.resize(size);
    return s;
}

std::string GzipWithLayer(const std::string& data, const char* mode = "wb", size_t piece = 65536)
{
    TMemoryStream out;
    // The name given here is the prefix of every error text, as in "dump.sql: No space left on
    // device".
    TGzStream* gz = GzOpenStream(&out, "sample", mode);
    EXPECT_NE(gz, nullptr);
    for (size_t i = 0; i < data.size(); i += piece) {
        // Each piece is at most piece bytes, so it fits the unsigned count that GzWrite takes;
        // every piece must be taken whole.
        unsigned n = static_cast<unsigned>(std::min(piece, data.size() - i));
        EXPECT_EQ(GzWrite(gz, data.data() + i, n), static_cast<int>(n));
    }
    // GzClose writes the trailer, so the memory stream is complete only after it returns 0.
    EXPECT_EQ(GzClose(gz), 0);
    return out.ToString();
}

struct ReadResult {
    std::string data;
    // 0 means a clean end; -1 means the read stopped on an error, and the data may still hold
    // everything read before it.
    int last = 0;  // the result that ended reading: 0 or -1
    std::string error;
    // The status number from GzError: the tests expect -1 for a failure of the stream itself, -3
    // for damaged data and -4 when memory is refused.
    int code = 0;
};

ReadResult ReadWithLayer(TStream& in, unsigned piece = 65536)
{
    ReadResult r;
    TGzStream* gz = GzOpenStream(&in, "input", "rb");
    EXPECT_NE(gz, nullptr);
    std::string buf(piece, '\0');
    for (;;) {
        int n = GzRead(gz, buf.data(), piece);
        if (n <= 0) {
            r.last = n;
            break;
        }
        r.data.append(buf.data(), static_cast<size_t>(n));
    }
    // The error is read while the handle is still open, before GzClose.
    r.error = GzError(gz, r.code);
    GzClose(gz);
    return r;
}

ReadResult ReadWithLayer(const std::string& bytes, unsigned piece = 65536)
{
    TMemoryStream in;
    in.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Writing leaves the position at the end, so the stream is rewound before the layer reads it.
    in.Seek(0, TSeekOrigin::soBeginning);
    return ReadWithLayer(in, piece);
}

// Takes `limit` bytes, then refuses as a full disk does.
class FullStream : public TMemoryStream {
public:
    explicit FullStream(int64_t limit) : limit_(limit) {}
    int64_t Write(const void* buffer, int64_t count) override
    {
        // The room left is clamped at 0: with limit 5 and 3 bytes already stored, a 10-byte write
        // stores 2 and returns 2.
        int64_t room = std::max<int64_t>(limit_ - Size(), 0);
        int64_t n = TMemoryStream::Write(buffer, std::min(count, room));
        // A short write sets ENOSPC, and the layer turns that errno into its error text.
        if (n < count)
            errno = ENOSPC;
        return n;
    }

private:
    int64_t limit_;
};

// Delivers its bytes, then fails as a broken disk does.
class FailingReadStream : public TMemoryStream {
public:
    int64_t Read(void* buffer, int64_t count) override
    {
        // Once the stored bytes are used up, the stream returns -1 with EIO instead of 0, so the
        // layer must not mistake the failure for the end.
        int64_t n = TMemoryStream::Read(buffer, count);
        if (n > 0)
            return n;
        errno = EIO;
        return -1;
    }
};

}  // namespace

TEST(GzStream, HeaderIsWrittenRawAndEmptyDataIsTwentyBytes)
{
    std::string gz = GzipWithLayer("");
    // 10 header bytes, 2 bytes of deflate data for no input, and an 8-byte trailer: 10 + 2 + 8 =
    // 20.
    ASSERT_EQ(gz.size(), 20u);
    EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x0b", 10));
    EXPECT_EQ(gz.substr(12), std::string(8, '\0')) << "CRC and length of nothing";
    ReadResult r = ReadWithLayer(gz);
    EXPECT_EQ(r.data, "");
    EXPECT_EQ(r.last, 0);
}

TEST(GzStream, GzipProgramReadsWhatWeWrite)
{
    TempDir dir;
    std::string data = SampleData(300000);
    // Every mode, append included, is written in 1000-byte pieces and must decode with gzip and
    // pass its integrity test.
    for (const char* mode : {"wb", "wb9", "wb1", "wbh", "wbR", "wbf", "ab"}) {
        WriteFileText(dir.File("x.gz"), GzipWithLayer(data, mode, 1000));
        CommandResult r = RunProgram({"gzip", "-dc", dir.File("x.gz")});
        EXPECT_EQ(r.exitCode, 0) << mode;
        EXPECT_TRUE(r.output == data) << mode;
        EXPECT_EQ(RunProgram({"gzip", "-t", dir.File("x.gz")}).exitCode, 0) << mode;
    }
}

TEST(GzStream, ReadsWhatTheGzipProgramWrites)
{
    TempDir dir;
    // Two files compressed at different levels become two members that are later joined one after
    // the other.
    std::string a = SampleData(200000, 2), b = SampleData(70000, 3);
    WriteFileText(dir.File("dump.sql"), a);
    WriteFileText(dir.File("more.sql"), b);
    // With the name flag (the program stores the file's name).
    ASSERT_EQ(RunProgram({"gzip", "-k", "-9", dir.File("dump.sql")}).exitCode, 0);
    ASSERT_EQ(RunProgram({"gzip", "-k", "-1", dir.File("more.sql")}).exitCode, 0);
    std::string first = ReadFileText(dir.File("dump.sql.gz"));
    std::string second = ReadFileText(dir.File("more.sql.gz"));
    ASSERT_TRUE(first[3] & 0x08) << "name flag set";

    struct {
        const char* what;
        std::string bytes;
        std::string expect;
    } cases[] = {
        {"one member with a name", first, a},
        {"two members", first + second, a + b},
        {"members followed by zero bytes", first + second + std::string(15, '\0'), a + b},
        {"one trailing zero byte", first + std::string(1, '\0'), a},
        {"not gzip at all", a, a},
        {"a single byte", "x", "x"},
        {"nothing", "", ""},
    };
    // Joined members read back as the joined data; zero bytes after the last member are ignored;
    // input that is not gzip, down to one byte or none, comes back unchanged. Both piece sizes
    // must give the same result.
    for (const auto& c : cases) {
        for (unsigned piece : {65536u, 1000u}) {
            ReadResult r = ReadWithLayer(c.bytes, piece);
            EXPECT_EQ(r.last, 0) << c.what;
            EXPECT_TRUE(r.data == c.expect) << c.what << " (" << r.data.size() << " bytes)";
        }
    }
}

TEST(GzStream, OptionalHeaderFieldsAreSkipped)
{
    std::string plain = GzipWithLayer("hello, world");
    // Extra field, name, comment and header CRC, as RFC 1952 orders them.
    std::string header("\x1f\x8b\x08\x1e\0\0\0\0\0\x03", 10);
    // The extra field starts with a 2-byte little-endian length, here 3, followed by "abc".
    header += std::string("\x03\0abc", 5);
    header += std::string("name\0", 5);
    header += std::string("comment\0", 8);
    header += std::string("\x12\x34", 2);
    // Dropping the first 10 bytes of a stream the layer wrote keeps its deflate data and trailer
    // behind the new header.
    ReadResult r = ReadWithLayer(header + plain.substr(10));
    EXPECT_EQ(r.data, "hello, world");
    EXPECT_EQ(r.last, 0);
}

TEST(GzStream, DamageIsAnErrorAfterTheGoodData)
{
    std::string data = SampleData(100000, 4);
    std::string gz = GzipWithLayer(data);

    std::string badCrc = gz;
    // The trailer's first four bytes are the CRC; flipping one bit leaves the data intact, so the
    // whole data arrives before the check fails.
    badCrc[badCrc.size() - 8] ^= 1;
    ReadResult r = ReadWithLayer(badCrc);
    EXPECT_EQ(r.last, -1);
    EXPECT_TRUE(r.data == data) << "the data comes before the error";
    EXPECT_EQ(r.code, -3);
    // The error text starts with the name passed to GzOpenStream in ReadWithLayer.
    EXPECT_EQ(r.error, "input: data error");

    struct {
        const char* what;
        std::string bytes;
    } broken[] = {
        {"cut inside the deflate data", gz.substr(0, gz.size() / 2)},
        {"cut inside the trailer", gz.substr(0, gz.size() - 3)},
        {"cut inside the header", gz.substr(0, 6)},
        {"method not deflate", std::string("\x1f\x8b\x07", 3) + gz.substr(3)},
        {"reserved flag", std::string("\x1f\x8b\x08\x20", 4) + gz.substr(4)},
        {"a broken second member", gz + std::string("\x1f\x8b\x08\0\0\0", 6)},
        {"deflate data scrambled", gz.substr(0, 10) + std::string(64, '\xff') + gz.substr(74)},
    };
    // Every kind of damage must end with -1, a nonzero code and some text, never with a silent
    // short read.
    for (const auto& c : broken) {
        ReadResult b = ReadWithLayer(c.bytes);
        EXPECT_EQ(b.last, -1) << c.what;
        EXPECT_NE(b.code, 0) << c.what;
        EXPECT_FALSE(b.error.empty()) << c.what;
    }
}

TEST(GzStream, ReadErrorOfTheStreamIsNotTheEnd)
{
    // Both the pass-through path for plain text and the decompressing path must report the
    // stream's read failure as code -1 with errno's text.
    for (const std::string& bytes : {std::string("plain text, not gzip"), GzipWithLayer(SampleData(50000))}) {
        FailingReadStream in;
        in.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        in.Seek(0, TSeekOrigin::soBeginning);
        ReadResult r = ReadWithLayer(in);
        EXPECT_EQ(r.last, -1);
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(r.error, "input: Input/output error");
    }
}

TEST(GzStream, RefusedWriteStopsTheLayer)
{
    std::string data = SampleData(400000, 5);
    // The limits range from nothing stored at all, through cuts inside the 10-byte header, to cuts
    // inside the compressed data.
    for (int64_t limit : {0, 5, 10, 16000, 16394, 50000}) {
        FullStream out(limit);
        TGzStream* gz = GzOpenStream(&out, "dump.sql", "wb");
        ASSERT_NE(gz, nullptr);
        bool refused = false;
        for (size_t i = 0; i < data.size(); i += 65536) {
            unsigned n = static_cast<unsigned>(std::min<size_t>(65536, data.size() - i));
            int taken = GzWrite(gz, data.data() + i, n);
            if (taken != static_cast<int>(n)) {
                // A refused write returns 0, not the part that fit.
                EXPECT_EQ(taken, 0) << limit;
                refused = true;
                // Once failed, it stays failed.
                EXPECT_EQ(GzWrite(gz, "x", 1), 0);
                break;
            }
        }
        int code = 0;
        std::string text = GzError(gz, code);
        if (refused) {
            EXPECT_EQ(code, -1);
            EXPECT_EQ(text, "dump.sql: No space left on device");
        }
        // Close returns -1 for every limit, including those where no write was refused but the
        // rest of the output does not fit.
        EXPECT_EQ(GzClose(gz), -1) << "the close reports the failure, limit " << limit;
    }
    // A close whose trailer does not fit fails too.
    std::string small = GzipWithLayer("short");
    // One byte less than the finished stream lets the data through, so the failure shows only at
    // close.
    FullStream out(static_cast<int64_t>(small.size()) - 1);
    TGzStream* gz = GzOpenStream(&out, "x", "wb");
    EXPECT_EQ(GzWrite(gz, "short", 5), 5);
    EXPECT_EQ(GzClose(gz), -1);
}

TEST(GzStream, ModesAndHandles)
{
    TMemoryStream s;
    // Modes without a direction, such as "b" alone or an empty string, open nothing.
    EXPECT_EQ(GzOpenStream(&s, "x", "b"), nullptr);
    EXPECT_EQ(GzOpenStream(&s, "x", ""), nullptr);
    TGzStream* w = GzOpenStream(&s, "x", "wb");
    char buf[4];
    EXPECT_EQ(GzRead(w, buf, 4), -1) << "a write handle does not read";
    GzClose(w);
    s.Seek(0, TSeekOrigin::soBeginning);
    TGzStream* r = GzOpenStream(&s, "x", "rb");
    EXPECT_EQ(GzWrite(r, "ab", 2), 0) << "a read handle does not write";
    // The code starts at 1 to show that GzError sets it to 0 for a handle that has not failed.
    int code = 1;
    EXPECT_EQ(GzError(r, code), "");
    EXPECT_EQ(code, 0);
    GzClose(r);
}

// ---- blocks deflated on several threads ----

namespace {

// Sets the writer's threads for one test and puts the default back.
class GzThreads {
public:
    explicit GzThreads(unsigned n) { SetGzipThreads(n); }
    // 0 puts back the default thread count.
    ~GzThreads() { SetGzipThreads(0); }
};

// UTF-8 text of 1- to 4-byte characters, one 4-byte character straddling the block seam.
std::string Utf8AcrossTheSeam()
{
    std::string s = SampleData(kGzipBlockSize - 2, 9);
    s += "\xF0\x9F\x98\x80";  // bytes 2 and 3 of it open the second block
    // The filler mixes 2-, 3- and 4-byte characters until the text runs 100000 bytes past the
    // first block.
    while (s.size() < kGzipBlockSize + 100000)
        s += "Grüße, naïve café — 日本語 😀 ";
    return s;
}

const char* kPythonReads =
    "import sys, zlib\n"
    "data = open(sys.argv[1], 'rb').read()\n"
    "d = zlib.decompressobj(31)\n"
    "out = d.decompress(data) + d.flush()\n"
    "if not d.eof or d.unused_data:\n"
    "    sys.exit('not one whole member')\n"
    "sys.stdout.buffer.write(out)\n";

}  // namespace

TEST(GzStreamThreads, EverySizeReadsBackEqualEverywhereAsOneMember)
{
    // Four threads deflate separate blocks; the cases cover the sizes around one block, where the
    // single-block and multi-block paths meet.
    GzThreads threads(4);
    TempDir dir;
    struct {
        const char* what;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"just under one block", SampleData(kGzipBlockSize - 1, 6)},
        {"one block", SampleData(kGzipBlockSize, 7)},
        {"one block and a byte", SampleData(kGzipBlockSize + 1, 8)},
        {"many blocks", SampleData(9 * kGzipBlockSize + 12345, 10)},
        {"a seam inside a UTF-8 character", Utf8AcrossTheSeam()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The blocks do not depend on how the data was handed over.
        std::string gz = GzipWithLayer(c.data, "wb", 65536);
        // Writes of 1000 bytes and of three blocks at a time must give the same bytes as
        // 65536-byte writes.
        for (size_t piece : {size_t{1000}, kGzipBlockSize * 3})
            EXPECT_TRUE(GzipWithLayer(c.data, "wb", piece) == gz) << "writes of " << piece;
        std::string file = dir.File("t.gz");
        WriteFileText(file, gz);
        CommandResult gzip = RunProgram({"gzip", "-dc", file});
        EXPECT_EQ(gzip.exitCode, 0);
        EXPECT_TRUE(gzip.output == c.data) << gzip.output.size();
        EXPECT_EQ(RunProgram({"gzip", "-t", file}).exitCode, 0);
        CommandResult python = RunProgram({"python3", "-c", kPythonReads, file});
        EXPECT_EQ(python.exitCode, 0) << python.output.substr(0, 200);
        EXPECT_TRUE(python.output == c.data) << python.output.size();
        // The layer's own reader uses pieces of 7777 bytes, which line up with no block edge.
        ReadResult ours = ReadWithLayer(gz, 7777);
        EXPECT_EQ(ours.last, 0);
        EXPECT_TRUE(ours.data == c.data);
    }
}

TEST(GzStreamThreads, SizeStaysWithinOnePercentOfOneStream)
{
    std::string data = SampleData(24 * kGzipBlockSize, 11);
    for (const char* mode : {"wb", "wb1", "wb9"}) {
        std::string plain, parallel;
        {
            GzThreads one(1);
            plain = GzipWithLayer(data, mode);
        }
        {
            GzThreads four(4);
            parallel = GzipWithLayer(data, mode);
        }
        // Different bytes prove the blocks were deflated apart; the limit keeps that cost small: a
        // 1,000,000-byte plain stream allows at most 1,010,000 bytes.
        EXPECT_NE(plain, parallel) << "the threads were used";
        EXPECT_LE(parallel.size(), plain.size() * 1.01) << mode << ": " << plain.size() << " -> " << parallel.size();
    }
}

TEST(GzStreamThreads, SmallDataIsThePlainStream)
{
    // Less than a block never waits on a thread: the bytes are those of one stream.
    std::string data = SampleData(kGzipBlockSize / 2, 12);
    std::string plain;
    {
        GzThreads one(1);
        plain = GzipWithLayer(data);
    }
    GzThreads eight(8);
    size_t before = ThreadsOfProcess();
    EXPECT_EQ(GzipWithLayer(data), plain);
    EXPECT_EQ(ThreadsOfProcessAfterJoins(before), before);
}

TEST(GzStreamThreads, FailuresAreFailedWritesWithTheirText)
{
    GzThreads threads(3);
    std::string data = SampleData(12 * kGzipBlockSize, 13);
    // A full disk, at the header, inside the blocks and at the trailer.
    for (int64_t limit : {int64_t{0}, int64_t{5000}, int64_t{300000}}) {
        FullStream out(limit);
        TGzStream* gz = GzOpenStream(&out, "dump.sql", "wb");
        ASSERT_NE(gz, nullptr);
        bool refused = false;
        for (size_t i = 0; i < data.size() && !refused; i += 65536)
            refused = GzWrite(gz, data.data() + i, 65536) == 0;
        int code = 0;
        std::string text = GzError(gz, code);
        if (refused) {
            EXPECT_EQ(code, -1) << limit;
            EXPECT_EQ(text, "dump.sql: No space left on device") << limit;
            EXPECT_EQ(GzWrite(gz, "x", 1), 0) << "once failed, it stays failed";
        }
        // Close returns -1 even when no write was refused.
        EXPECT_EQ(GzClose(gz), -1) << limit;
    }
    // The threads get no memory for their deflate state.
    size_t before = ThreadsOfProcess();
    // GzError and GzClose are called while memory is still refused, so the failure belongs to this
    // handle.
    GzRefuseThreadMemoryForTests(true);
    TMemoryStream out;
    TGzStream* gz = GzOpenStream(&out, "dump.sql", "wb");
    ASSERT_NE(gz, nullptr);
    bool refused = false;
    for (size_t i = 0; i < data.size() && !refused; i += 65536)
        refused = GzWrite(gz, data.data() + i, 65536) == 0;
    int code = 0;
    std::string text = GzError(gz, code);
    int closed = GzClose(gz);
    GzRefuseThreadMemoryForTests(false);
    EXPECT_TRUE(refused);
    EXPECT_EQ(code, -4);
    EXPECT_EQ(text, "dump.sql: insufficient memory");
    EXPECT_EQ(closed, -4);
    // GzStatusText maps a status code to the text that follows the name in GzError.
    EXPECT_EQ(GzStatusText(closed), "insufficient memory");
    EXPECT_EQ(ThreadsOfProcessAfterJoins(before), before) << "no thread is left behind";
}

TEST(GzStreamThreads, AbandonStopsTheThreadsAndLeavesNoneBehind)
{
    GzThreads threads(4);
    size_t before = ThreadsOfProcess();
    // Data that does not compress, at the slowest level: the threads have work queued.
    std::mt19937 rng(14);
    std::string noise(16 * kGzipBlockSize, '\0');
    for (char& c : noise)
        c = static_cast<char>(rng());
    for (int round = 0; round < 3; ++round) {
        TMemoryStream out;
        TGzStream* gz = GzOpenStream(&out, "x", "wb9");
        ASSERT_NE(gz, nullptr);
        EXPECT_EQ(GzWrite(gz, noise.data(), static_cast<unsigned>(noise.size())), static_cast<int>(noise.size()));
        // Threads exist while the handle is open, so the check after GzAbandon proves it joined
        // them.
        EXPECT_GT(ThreadsOfProcess(), before);
        GzAbandon(gz);
        EXPECT_EQ(ThreadsOfProcessAfterJoins(before), before) << "round " << round;
    }
    // A whole write ends with them gone too.
    GzipWithLayer(noise.substr(0, 3 * kGzipBlockSize));
    EXPECT_EQ(ThreadsOfProcessAfterJoins(before), before);
}

TEST(GzStreamThreads, IniSettingCanOnlyLowerTheDefault)
{
    TempDir dir;
    // The default is at least one thread; a missing file keeps it.
    const unsigned most = GzipDefaultThreads();
    EXPECT_GE(most, 1u);
    std::string ini = dir.File("Vandrel.ini");
    EXPECT_EQ(ReadGzipThreads(ini), most) << "no file";
    struct {
        const char* text;
        unsigned expect;
    } cases[] = {
        {"[gzip]\nthreads=1\n", 1},
        {"[gzip]\nthreads=0\n", most},
        {"[gzip]\nthreads=-2\n", most},
        {"[gzip]\nthreads=100000\n", most},
        {"[gzip]\nthreads=many\n", most},
        {"[other]\nthreads=1\n", most},
    };
    // Only a value from 1 up to the default in the [gzip] section counts: 0, a negative number, a
    // non-number, a value above the default, or the key in another section all leave the default.
    for (const auto& c : cases) {
        WriteFileText(ini, c.text);
        EXPECT_EQ(ReadGzipThreads(ini), c.expect) << c.text;
    }
}
