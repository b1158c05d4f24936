/*
 * Reads and writes gzip data over a TStream by wrapping zlib's raw deflate and inflate with a gzip
 * header and trailer that are built and checked here. GzOpenStream parses the mode, sets up one
 * z_stream and one buffer (output staging on writing, input on reading), then either writes the
 * fixed header or consumes the first one through CheckHeader. Writing deflates into the buffer and
 * sends each full buffer to the stream; GzClose finishes the deflate data and appends the CRC-32
 * and length. Reading inflates member after member, checking each trailer and resetting for the
 * next header, or copies bytes unchanged when the input does not start with the gzip magic. z_err
 * keeps the first failure, and later calls check it before doing anything.
 */
#include "gzstream.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include <zlib.h>

namespace {

// Size of the buffer each handle owns; deflate output leaves it in writes of at most this size.
constexpr unsigned kBufSize = 16384;
// Returned by GetByte at the end of input, distinct from every byte value 0 to 255.
constexpr int kEof = -1;

// Header flag bits.
constexpr int kHeadCrc = 0x02;
constexpr int kExtraField = 0x04;
constexpr int kOrigName = 0x08;
constexpr int kComment = 0x10;
// Header flag bits that must be zero; a header with any of them set is a data error.
constexpr int kReserved = 0xE0;

const uint8_t kHeader[10] = {0x1f, 0x8b, Z_DEFLATED, 0, 0, 0, 0, 0, 0, 0x0b};

}  // namespace

// One open gzip layer. On writing, in counts uncompressed bytes taken and out compressed bytes
// produced; on reading, in counts compressed bytes consumed and out uncompressed bytes delivered.
struct TGzStream {
    z_stream stream{};
    bool streamReady = false;  // deflate or inflate initialised
    // Z_STREAM_END on reading means the data has ended; any other nonzero value is a failure that
    // later calls report.
    int z_err = Z_OK;
    // Set once the stream returned nothing or failed; after that GetByte never reads again.
    bool z_eof = false;
    bool transparent = false;
    std::vector<uint8_t> buffer;  // input on reading, output on writing
    // Running CRC-32: of the whole uncompressed data on writing, of the current member on reading.
    uLong crc = 0;
    TStream* file = nullptr;
    std::string path;
    char mode = 0;  // 'r' or 'w'
    uint64_t in = 0;
    uint64_t out = 0;
    uint64_t memberStart = 0;  // `out` where the current member's data began
    int savedErrno = 0;  // errno of the stream failure behind z_err == Z_ERRNO
    std::string msg;

    void StreamFailed()
    {
        // Captured at once because later calls may change errno before GzError formats it.
        savedErrno = errno;
        z_err = Z_ERRNO;
    }
};

namespace {

// Bytes from the stream; 0 at its end, -1 (status set) when it fails.
int64_t StreamRead(TGzStream* s, uint8_t* buf, unsigned len)
{
    int64_t n = s->file->Read(buf, len);
    if (n < 0) {
        s->StreamFailed();
        return -1;
    }
    return n;
}

bool StreamWrite(TGzStream* s, const uint8_t* buf, unsigned len)
{
    // Cleared first, so a short write that sets no errno still leaves EIO as its reason.
    errno = 0;
    if (s->file->Write(buf, len) == static_cast<int64_t>(len))
        return true;
    if (errno == 0)
        errno = EIO;
    s->StreamFailed();
    return false;
}

// Hands out buffered input byte by byte, refilling the buffer from the stream when it is empty.
int GetByte(TGzStream* s)
{
    if (s->z_eof)
        return kEof;
    if (s->stream.avail_in == 0) {
        int64_t n = StreamRead(s, s->buffer.data(), kBufSize);
        if (n <= 0) {
            s->z_eof = true;
            return kEof;
        }
        s->stream.avail_in = static_cast<uInt>(n);
        s->stream.next_in = s->buffer.data();
    }
    s->stream.avail_in--;
    return *s->stream.next_in++;
}

// Four bytes, least significant first: 0x78 0x56 0x34 0x12 gives 0x12345678. Input cut short is a
// data error unless the stream itself failed.
uLong GetLong(TGzStream* s)
{
    uLong x = 0;
    for (int i = 0; i < 4; ++i) {
        int c = GetByte(s);
        if (c == kEof) {
            if (s->z_err != Z_ERRNO)
                s->z_err = Z_DATA_ERROR;
            return x;
        }
        x |= static_cast<uLong>(c) << (8 * i);
    }
    return x;
}

// Looks at what follows: a gzip header is consumed (status Z_OK, or a data error when it
// is broken or cut short); anything else marks the input transparent and leaves the
// status as it was.
void CheckHeader(TGzStream* s)
{
    // The magic needs two bytes, but after a member's trailer the buffer may hold none or one, so
    // a leftover byte moves to the front and more is read behind it.
    unsigned len = s->stream.avail_in;
    if (len < 2) {
        if (len)
            s->buffer[0] = s->stream.next_in[0];
        int64_t n = StreamRead(s, s->buffer.data() + len, kBufSize >> len);
        if (n < 0)
            return;
        s->stream.avail_in += static_cast<uInt>(n);
        s->stream.next_in = s->buffer.data();
        // Fewer than two bytes in all is not gzip: an empty input reads as empty pass-through
        // data.
        if (s->stream.avail_in < 2) {
            s->transparent = true;
            return;
        }
    }
    if (s->stream.next_in[0] != kHeader[0] || s->stream.next_in[1] != kHeader[1]) {
        s->transparent = true;
        return;
    }
    s->stream.avail_in -= 2;
    s->stream.next_in += 2;

    int method = GetByte(s);
    int flags = GetByte(s);
    // At the end of input GetByte gives -1, which is not Z_DEFLATED and has the reserved bits set,
    // so a header cut here fails.
    if (method != Z_DEFLATED || (flags & kReserved) != 0) {
        if (s->z_err != Z_ERRNO)
            s->z_err = Z_DATA_ERROR;
        return;
    }
    for (int i = 0; i < 6; ++i)  // time, extra flags, operating system
        GetByte(s);
    if (flags & kExtraField) {
        // Extra field length, two bytes least significant first; the field itself is skipped.
        unsigned xlen = static_cast<unsigned>(GetByte(s));
        xlen += static_cast<unsigned>(GetByte(s)) << 8;
        while (xlen-- != 0 && GetByte(s) != kEof) {
        }
    }
    int c;
    if (flags & kOrigName)
        while ((c = GetByte(s)) != 0 && c != kEof) {
        }
    if (flags & kComment)
        while ((c = GetByte(s)) != 0 && c != kEof) {
        }
    if (flags & kHeadCrc)
        for (int i = 0; i < 2; ++i)
            GetByte(s);
    // A header cut short in the skipped fields shows only through z_eof, turned here into a data
    // error; a stream failure keeps Z_ERRNO.
    if (s->z_err != Z_ERRNO)
        s->z_err = s->z_eof ? Z_DATA_ERROR : Z_OK;
}

// Ends the zlib state only if its initialisation succeeded, then frees the handle; a failure
// already recorded in z_err is returned in place of the end call's result.
int Destroy(TGzStream* s)
{
    int err = Z_OK;
    if (s->streamReady) {
        if (s->mode == 'w')
            err = deflateEnd(&s->stream);
        else
            err = inflateEnd(&s->stream);
    }
    if (s->z_err < 0)
        err = s->z_err;
    delete s;
    return err;
}

// Writes out the deflate data up to the flush point.
int DoFlush(TGzStream* s, int flush)
{
    // Each pass first writes what deflate produced, then calls deflate again; the pass after done
    // only writes the last bytes and leaves.
    bool done = false;
    s->stream.avail_in = 0;
    for (;;) {
        unsigned len = kBufSize - s->stream.avail_out;
        if (len != 0) {
            if (!StreamWrite(s, s->buffer.data(), len))
                return Z_ERRNO;
            s->stream.next_out = s->buffer.data();
            s->stream.avail_out = kBufSize;
        }
        if (done)
            break;
        // Bytes produced by this call: the free space before minus the free space after.
        s->out += s->stream.avail_out;
        s->z_err = deflate(&s->stream, flush);
        s->out -= s->stream.avail_out;
        // Nothing left to write and no progress: not an error.
        if (len == 0 && s->z_err == Z_BUF_ERROR)
            s->z_err = Z_OK;
        // Free space left in the buffer means deflate had nothing more pending for this flush.
        done = s->stream.avail_out != 0 || s->z_err == Z_STREAM_END;
        if (s->z_err != Z_OK && s->z_err != Z_STREAM_END)
            break;
    }
    return s->z_err == Z_STREAM_END ? Z_OK : s->z_err;
}

bool Failed(int err)
{
    // Z_STREAM_END is not a failure: on reading it marks the end of the data.
    return err != Z_OK && err != Z_STREAM_END;
}

}  // namespace

TGzStream* GzOpenStream(TStream* stream, const std::string& name, const char* mode)
{
    if (!stream || !mode)
        return nullptr;
    auto s = std::make_unique<TGzStream>();
    s->file = stream;
    s->path = name;
    s->crc = crc32(0L, Z_NULL, 0);
    int level = Z_DEFAULT_COMPRESSION;
    int strategy = Z_DEFAULT_STRATEGY;
    // Later letters override earlier ones: "wb6h" writes at level 6 with Huffman-only coding ('b'
    // is ignored), and with both 'r' and 'w' the last one wins.
    for (const char* p = mode; *p; ++p) {
        if (*p == 'r')
            s->mode = 'r';
        if (*p == 'w' || *p == 'a')
            s->mode = 'w';
        if (*p >= '0' && *p <= '9')
            level = *p - '0';
        else if (*p == 'f')
            strategy = Z_FILTERED;
        else if (*p == 'h')
            strategy = Z_HUFFMAN_ONLY;
        else if (*p == 'R')
            strategy = Z_RLE;
    }
    if (s->mode == 0)
        return nullptr;

    try {
        s->buffer.resize(kBufSize);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (s->mode == 'w') {
        // Raw deflate: the gzip wrapper is ours.
        if (deflateInit2(&s->stream, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK)
            return nullptr;
        s->streamReady = true;
        s->stream.next_out = s->buffer.data();
        s->stream.avail_out = kBufSize;
        // The header holds zero bytes: it goes out as raw bytes, never through a text format.
        StreamWrite(s.get(), kHeader, sizeof kHeader);
    } else {
        // Raw inflate; the gzip header is parsed by CheckHeader, not by zlib.
        if (inflateInit2(&s->stream, -MAX_WBITS) != Z_OK)
            return nullptr;
        s->streamReady = true;
        s->stream.next_in = s->buffer.data();
        s->stream.avail_in = 0;
        // Run at open, so GzDirect can answer before the first read.
        CheckHeader(s.get());
    }
    return s.release();
}

int GzWrite(TGzStream* s, const void* buf, unsigned len)
{
    if (!s || s->mode != 'w' || s->z_err != Z_OK)
        return 0;
    // deflate only reads through next_in, so dropping const here does not alter the caller's data.
    s->stream.next_in = static_cast<Bytef*>(const_cast<void*>(buf));
    s->stream.avail_in = len;
    while (s->stream.avail_in != 0) {
        // The buffer is full: all of it goes to the stream before deflate may continue.
        if (s->stream.avail_out == 0) {
            s->stream.next_out = s->buffer.data();
            if (!StreamWrite(s, s->buffer.data(), kBufSize))
                break;
            s->stream.avail_out = kBufSize;
        }
        s->in += s->stream.avail_in;
        s->out += s->stream.avail_out;
        s->z_err = deflate(&s->stream, Z_NO_FLUSH);
        s->in -= s->stream.avail_in;
        s->out -= s->stream.avail_out;
        if (s->z_err != Z_OK)
            break;
    }
    // Cleared so the handle keeps no pointer into the caller's buffer.
    s->stream.next_in = nullptr;
    // Once anything failed the deflate data is broken: nothing counts as taken.
    if (s->z_err != Z_OK)
        return 0;
    // Only accepted data enters the CRC.
    s->crc = crc32(s->crc, static_cast<const Bytef*>(buf), len);
    return static_cast<int>(len);
}

int GzRead(TGzStream* s, void* buf, unsigned len)
{
    if (!s || s->mode != 'r')
        return -1;
    if (Failed(s->z_err))
        return -1;
    if (s->z_err == Z_STREAM_END)
        return 0;
    // Keeps the byte count representable in the int result.
    if (len > INT_MAX)
        len = INT_MAX;

    // start marks output not yet added to the CRC.
    auto* start = static_cast<Bytef*>(buf);
    Bytef* next_out = start;
    s->stream.next_out = start;
    s->stream.avail_out = len;

    while (s->stream.avail_out != 0) {
        if (s->transparent) {
            unsigned n = s->stream.avail_in;
            if (n > s->stream.avail_out)
                n = s->stream.avail_out;
            if (n > 0) {
                std::memcpy(s->stream.next_out, s->stream.next_in, n);
                next_out += n;
                s->stream.next_out = next_out;
                s->stream.next_in += n;
                s->stream.avail_out -= n;
                s->stream.avail_in -= n;
            }
            // One read straight into the caller's buffer; a short read is returned as it is.
            if (s->stream.avail_out > 0) {
                int64_t r = StreamRead(s, next_out, s->stream.avail_out);
                if (r > 0)
                    s->stream.avail_out -= static_cast<uInt>(r);
            }
            unsigned got = len - s->stream.avail_out;
            s->in += got;
            s->out += got;
            // Nothing delivered means the end of input, or -1 when the stream failed.
            if (got == 0) {
                s->z_eof = true;
                if (Failed(s->z_err))
                    return -1;
            }
            return static_cast<int>(got);
        }
        if (s->stream.avail_in == 0 && !s->z_eof) {
            int64_t n = StreamRead(s, s->buffer.data(), kBufSize);
            if (n <= 0) {
                s->z_eof = true;
                if (n < 0)
                    break;
            }
            s->stream.avail_in = n > 0 ? static_cast<uInt>(n) : 0;
            s->stream.next_in = s->buffer.data();
        }
        s->in += s->stream.avail_in;
        s->out += s->stream.avail_out;
        s->z_err = inflate(&s->stream, Z_NO_FLUSH);
        s->in -= s->stream.avail_in;
        s->out -= s->stream.avail_out;
        // The input ended inside the deflate data.
        if (s->z_err == Z_BUF_ERROR && s->z_eof)
            s->z_err = Z_DATA_ERROR;

        if (s->z_err == Z_STREAM_END) {
            // The CRC is taken up to the member's end and start moves past it, so the update after
            // the loop does not count these bytes twice.
            s->crc = crc32(s->crc, start, static_cast<uInt>(s->stream.next_out - start));
            start = s->stream.next_out;
            // The trailer holds the CRC, then the length, each four bytes least significant first.
            if (GetLong(s) != s->crc) {
                if (s->z_err != Z_ERRNO)
                    s->z_err = Z_DATA_ERROR;
            } else if (GetLong(s) != static_cast<uLong>((s->out - s->memberStart) & 0xffffffffu)) {
                // The member's length (modulo 2^32) is part of its check, as for gunzip.
                if (s->z_err != Z_ERRNO)
                    s->z_err = Z_DATA_ERROR;
            } else {
                // Another member goes on as the same data; anything else ends it.
                if (s->z_err == Z_STREAM_END) {
                    // Input after a member that is not gzip leaves z_err at Z_STREAM_END, so the
                    // next read returns 0 and those bytes are ignored.
                    CheckHeader(s);
                    if (s->z_err == Z_OK) {
                        inflateReset(&s->stream);
                        s->crc = crc32(0L, Z_NULL, 0);
                        // With a first member of 100 bytes and a second of 50, memberStart becomes
                        // 100 and the second trailer must hold 150 - 100 = 50.
                        s->memberStart = s->out;
                    }
                }
            }
        }
        // Any status, Z_STREAM_END included, ends this call.
        if (s->z_err != Z_OK || s->z_eof)
            break;
    }
    s->crc = crc32(s->crc, start, static_cast<uInt>(s->stream.next_out - start));
    s->stream.next_out = nullptr;
    unsigned got = len - s->stream.avail_out;
    // Bytes delivered before a failure are returned first; the failure shows as -1 on the next
    // call.
    if (got == 0 && Failed(s->z_err))
        return -1;
    return static_cast<int>(got);
}

int GzClose(TGzStream* s)
{
    if (!s)
        return Z_STREAM_ERROR;
    // A writer that already failed gets no trailer and is only freed, returning its status.
    if (s->mode == 'w' && s->z_err == Z_OK) {
        if (DoFlush(s, Z_FINISH) == Z_OK) {
            uint8_t trailer[8];
            // Length modulo 2^32: 5,000,000,000 input bytes are stored as 705,032,704.
            uLong length = static_cast<uLong>(s->in & 0xffffffffu);
            for (int i = 0; i < 4; ++i) {
                trailer[i] = static_cast<uint8_t>(s->crc >> (8 * i));
                trailer[4 + i] = static_cast<uint8_t>(length >> (8 * i));
            }
            // A refused trailer records Z_ERRNO, which Destroy then returns.
            StreamWrite(s, trailer, sizeof trailer);
        }
    }
    return Destroy(s);
}

int GzDirect(TGzStream* s)
{
    return s && s->mode == 'r' && s->transparent ? 1 : 0;
}

std::string GzError(TGzStream* s, int& errnum)
{
    if (!s) {
        errnum = Z_STREAM_ERROR;
        return zError(Z_STREAM_ERROR);
    }
    errnum = s->z_err;
    if (errnum == Z_OK)
        return "";
    std::string m;
    // A stream failure is described by the errno saved when it happened, falling back to zlib's
    // text.
    if (errnum == Z_ERRNO) {
        if (s->savedErrno != 0) {
            char buf[256] = {0};
            m = strerror_r(s->savedErrno, buf, sizeof buf);
        }
    } else if (s->stream.msg) {
        m = s->stream.msg;
    }
    if (m.empty())
        m = zError(s->z_err);
    // Kept in the handle as well as returned.
    s->msg = s->path + ": " + m;
    return s->msg;
}
