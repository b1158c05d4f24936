/*
 * Round-trip tests of the gzip stream layer: data is compressed through GzOpenStream, GzWrite and
 * GzClose into a memory stream, then read back with GzRead until it returns 0 or -1, after which
 * GzError gives the text and code of whatever ended reading. The output is checked against the
 * gzip program in both directions, against hand-built headers and damaged bytes, and against
 * streams that refuse writes or fail reads. The mode string picks one direction per handle, and
 * GzClose reports any earlier write failure through its return value.
 */
#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "gzstream.h"
#include "streams.h"
#include "testsupport.h"

namespace {

// Some text that compresses like a dump, with a random tail that does not.
std::string SampleData(size_t size, unsigned seed = 1)
{
    // A fixed seed gives every run the same bytes, so a failure can be reproduced; different seeds
    // give different inputs where two streams are joined.
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size) {
        s += "INSERT INTO `t` VALUES (" + std::to_string(rng() % 100000) + ",'name " +
             std::to_string(rng()) + "');\n";
        // About one line in fifty is followed by 40 arbitrary bytes that deflate cannot shrink, so
        // the output mixes compressible and incompressible stretches.
        if (rng() % 50 == 0)
            for (int i = 0; i < 40; ++i)
                s += static_cast<char>(rng());
    }
    // Lines are appended whole, so the string usually overshoots; cutting back gives exactly size
    // bytes, possibly ending mid-line, and size 0 gives an empty string.
    s.resize(size);
    return s;
}

// Writes data in calls of at most piece bytes and returns the whole compressed stream after
// closing; for example 300000 bytes with piece 1000 make 300 GzWrite calls.
std::string GzipWithLayer(const std::string& data, const char* mode = "wb", size_t piece = 65536)
{
    TMemoryStream out;
    TGzStream* gz = GzOpenStream(&out, "sample", mode);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_NE(gz, nullptr);
    for (size_t i = 0; i < data.size(); i += piece) {
        // The last piece is whatever remains, so a size that is not a multiple of piece is still
        // written in full; empty data makes no GzWrite call at all.
        unsigned n = static_cast<unsigned>(std::min(piece, data.size() - i));
        EXPECT_EQ(GzWrite(gz, data.data() + i, n), static_cast<int>(n));
    }
    EXPECT_EQ(GzClose(gz), 0);
    return out.ToString();
}

// What ReadWithLayer collected: every byte delivered before reading stopped, plus the text and
// code that GzError reported afterwards.
struct ReadResult {
    std::string data;
    int last = 0;  // the result that ended reading: 0 or -1
    std::string error;
    // Filled in by GzError; ModesAndHandles shows it is 0 when the error text is empty.
    int code = 0;
};

// Reads through a read-mode layer in calls of piece bytes until GzRead returns 0 or a negative
// value, keeping the bytes delivered before an error so tests can check the data that precedes it.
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
    // The error is taken from the handle before GzClose ends it.
    r.error = GzError(gz, r.code);
    GzClose(gz);
    return r;
}

// Copies the bytes into a memory stream and rewinds it, because writing leaves the position at the
// end, where reading would find nothing.
ReadResult ReadWithLayer(const std::string& bytes, unsigned piece = 65536)
{
    TMemoryStream in;
    in.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    in.Seek(0, TSeekOrigin::soBeginning);
    return ReadWithLayer(in, piece);
}

// Takes `limit` bytes, then refuses as a full disk does.
class FullStream : public TMemoryStream {
public:
    explicit FullStream(int64_t limit) : limit_(limit) {}
    int64_t Write(const void* buffer, int64_t count) override
    {
        // Room left before the limit, never negative; with limit 10 and 8 bytes stored, a 5-byte
        // write stores 2 and returns 2.
        int64_t room = std::max<int64_t>(limit_ - Size(), 0);
        int64_t n = TMemoryStream::Write(buffer, std::min(count, room));
        // A short write sets ENOSPC so the layer's error text can name the cause, which
        // RefusedWriteStopsTheLayer checks.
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
        // Passes reads through until the stored bytes run out; then, instead of the usual 0 at the
        // end, it returns -1 with EIO, so the layer never sees a clean end of input.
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
    // An empty gzip stream is a 10-byte header, a 2-byte empty deflate block and an 8-byte
    // trailer.
    ASSERT_EQ(gz.size(), 20u);
    EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x0b", 10));
    EXPECT_EQ(gz.substr(12), std::string(8, '\0')) << "CRC and length of nothing";
    ReadResult r = ReadWithLayer(gz);
    EXPECT_EQ(r.data, "");
    EXPECT_EQ(r.last, 0);
}

// Every mode is written in 1000-byte pieces, and the result must both decompress to the original
// and pass gzip's own integrity test.
TEST(GzStream, GzipProgramReadsWhatWeWrite)
{
    TempDir dir;
    std::string data = SampleData(300000);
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
    std::string a = SampleData(200000, 2), b = SampleData(70000, 3);
    WriteFileText(dir.File("dump.sql"), a);
    WriteFileText(dir.File("more.sql"), b);
    // With the name flag (the program stores the file's name).
    ASSERT_EQ(RunProgram({"gzip", "-k", "-9", dir.File("dump.sql")}).exitCode, 0);
    ASSERT_EQ(RunProgram({"gzip", "-k", "-1", dir.File("more.sql")}).exitCode, 0);
    std::string first = ReadFileText(dir.File("dump.sql.gz"));
    std::string second = ReadFileText(dir.File("more.sql.gz"));
    ASSERT_TRUE(first[3] & 0x08) << "name flag set";

    // Input that does not start as gzip passes through unchanged, members are joined, and zero
    // bytes after the last member are dropped, each with a clean end (last 0).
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
    // A large and a small piece size put member boundaries and headers both inside and across
    // GzRead calls.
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
    header += std::string("\x03\0abc", 5);
    header += std::string("name\0", 5);
    header += std::string("comment\0", 8);
    header += std::string("\x12\x34", 2);
    ReadResult r = ReadWithLayer(header + plain.substr(10));
    EXPECT_EQ(r.data, "hello, world");
    EXPECT_EQ(r.last, 0);
}

TEST(GzStream, DamageIsAnErrorAfterTheGoodData)
{
    std::string data = SampleData(100000, 4);
    std::string gz = GzipWithLayer(data);

    std::string badCrc = gz;
    // Flips one bit of the stored CRC, the first of the last eight bytes, so the deflate data
    // still decodes but the check fails.
    badCrc[badCrc.size() - 8] ^= 1;
    ReadResult r = ReadWithLayer(badCrc);
    EXPECT_EQ(r.last, -1);
    EXPECT_TRUE(r.data == data) << "the data comes before the error";
    EXPECT_EQ(r.code, -3);
    EXPECT_EQ(r.error, "input: data error");

    // Each kind of damage must end with -1 and a non-zero code and message rather than a silent
    // early end; the scrambled case overwrites the 64 bytes right after the header.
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
    for (const auto& c : broken) {
        ReadResult b = ReadWithLayer(c.bytes);
        EXPECT_EQ(b.last, -1) << c.what;
        EXPECT_NE(b.code, 0) << c.what;
        EXPECT_FALSE(b.error.empty()) << c.what;
    }
}

TEST(GzStream, ReadErrorOfTheStreamIsNotTheEnd)
{
    // Both plain text and gzip input must report the stream's read failure as -1 with the system's
    // EIO text, not treat it as the end of input.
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
    // Limits range from zero to values reached only after some data, so the refusal hits the
    // stream at different points.
    for (int64_t limit : {0, 5, 10, 16000, 16394, 50000}) {
        FullStream out(limit);
        TGzStream* gz = GzOpenStream(&out, "dump.sql", "wb");
        ASSERT_NE(gz, nullptr);
        bool refused = false;
        for (size_t i = 0; i < data.size(); i += 65536) {
            unsigned n = static_cast<unsigned>(std::min<size_t>(65536, data.size() - i));
            int taken = GzWrite(gz, data.data() + i, n);
            if (taken != static_cast<int>(n)) {
                // A refused call reports 0 taken, not a partial count.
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
        // The test expects -1 from close for every limit, whether or not a GzWrite was refused.
        EXPECT_EQ(GzClose(gz), -1) << "the close reports the failure, limit " << limit;
    }
    // A close whose trailer does not fit fails too.
    std::string small = GzipWithLayer("short");
    // One byte short of the complete stream, so the data fits but the end does not.
    FullStream out(static_cast<int64_t>(small.size()) - 1);
    TGzStream* gz = GzOpenStream(&out, "x", "wb");
    EXPECT_EQ(GzWrite(gz, "short", 5), 5);
    EXPECT_EQ(GzClose(gz), -1);
}

TEST(GzStream, ModesAndHandles)
{
    TMemoryStream s;
    // A mode with no direction letter, or an empty mode, opens nothing.
    EXPECT_EQ(GzOpenStream(&s, "x", "b"), nullptr);
    EXPECT_EQ(GzOpenStream(&s, "x", ""), nullptr);
    TGzStream* w = GzOpenStream(&s, "x", "wb");
    char buf[4];
    EXPECT_EQ(GzRead(w, buf, 4), -1) << "a write handle does not read";
    GzClose(w);
    // Rewinds so the read handle sees the stream that the write handle has just closed.
    s.Seek(0, TSeekOrigin::soBeginning);
    TGzStream* r = GzOpenStream(&s, "x", "rb");
    EXPECT_EQ(GzWrite(r, "ab", 2), 0) << "a read handle does not write";
    // Starts non-zero to show that GzError writes 0 when there is no error.
    int code = 1;
    EXPECT_EQ(GzError(r, code), "");
    EXPECT_EQ(code, 0);
    GzClose(r);
}
