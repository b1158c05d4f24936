#include "gzip_stream.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <zlib.h>

namespace {

constexpr unsigned kBufSize = 16384;
constexpr int kEof = -1;

// Header flag bits.
constexpr int kHeadCrc = 0x02;
constexpr int kExtraField = 0x04;
constexpr int kOrigName = 0x08;
constexpr int kComment = 0x10;
constexpr int kReserved = 0xE0;

const uint8_t kHeader[10] = {0x1f, 0x8b, Z_DEFLATED, 0, 0, 0, 0, 0, 0, 0x0b};

// ---- blocks deflated side by side ----
//
// Each block is raw deflate primed with the last 32 KiB of the block before it, so that
// matches reach back across the seam as in one stream; every block but the last ends on a
// sync flush (byte-aligned, not final) and the last one finishes the data. Joined in order
// they are one deflate stream; the CRC-32 of the member is the blocks' CRCs combined.

constexpr size_t kWindow = 32768;
// A worker looks at its writer's stop flag between pieces of this size.
constexpr unsigned kPiece = 65536;

std::atomic<unsigned> g_threads{0};  // 0: the default
std::atomic<bool> g_refuseThreadMemory{false};

voidpf RefuseAlloc(voidpf, uInt, uInt)
{
    return Z_NULL;
}

struct TParallelDeflate;

struct TDeflateJob {
    TParallelDeflate* owner = nullptr;
    std::vector<uint8_t> input;
    std::vector<uint8_t> dict;  // the end of the block before, empty for the first
    bool last = false;
    // Results, read by the writer once done is set (under the owner's mutex).
    std::vector<uint8_t> output;
    size_t outLen = 0;
    uLong crc = 0;
    int err = Z_OK;
    std::string msg;
    bool done = false;
};

// One deflate state per thread, set up again when a writer asks for other parameters.
struct TDeflater {
    z_stream zs{};
    bool ready = false;
    int level = 0;
    int strategy = 0;

    ~TDeflater()
    {
        if (ready)
            deflateEnd(&zs);
    }
    int Prepare(int newLevel, int newStrategy)
    {
        if (ready && (level != newLevel || strategy != newStrategy)) {
            deflateEnd(&zs);
            ready = false;
        }
        if (ready)
            return deflateReset(&zs);
        zs = z_stream{};
        if (g_refuseThreadMemory)
            zs.zalloc = RefuseAlloc;
        int rc = deflateInit2(&zs, newLevel, Z_DEFLATED, -MAX_WBITS, 8, newStrategy);
        if (rc == Z_OK) {
            ready = true;
            level = newLevel;
            strategy = newStrategy;
        }
        return rc;
    }
};

struct TParallelDeflate {
    int level = Z_DEFAULT_COMPRESSION;
    int strategy = Z_DEFAULT_STRATEGY;
    std::atomic<bool> abort{false};
    std::mutex mutex;  // guards TDeflateJob::done of this writer's jobs
    std::condition_variable cv;
};

void Compress(TDeflateJob* job, TDeflater& d, const std::atomic<bool>& abort)
{
    try {
        int rc = d.Prepare(job->owner->level, job->owner->strategy);
        if (rc == Z_OK && !job->dict.empty())
            rc = deflateSetDictionary(&d.zs, job->dict.data(), static_cast<uInt>(job->dict.size()));
        if (rc != Z_OK) {
            job->err = rc;
            job->msg = d.zs.msg ? d.zs.msg : "";
            return;
        }
        const size_t n = job->input.size();
        job->crc = crc32(0L, job->input.data(), static_cast<uInt>(n));
        job->output.resize(deflateBound(&d.zs, static_cast<uLong>(n)) + 64);
        size_t pos = 0;
        do {
            if (abort.load(std::memory_order_relaxed))
                return;
            unsigned piece = static_cast<unsigned>(std::min<size_t>(kPiece, n - pos));
            bool end = pos + piece == n;
            int flush = end ? (job->last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH;
            d.zs.next_in = job->input.data() + pos;
            d.zs.avail_in = piece;
            do {
                if (job->output.size() - job->outLen < 4096)
                    job->output.resize(job->output.size() * 2);
                d.zs.next_out = job->output.data() + job->outLen;
                d.zs.avail_out = static_cast<uInt>(std::min<size_t>(job->output.size() - job->outLen, UINT_MAX));
                uInt room = d.zs.avail_out;
                rc = deflate(&d.zs, flush);
                job->outLen += room - d.zs.avail_out;
                if (rc == Z_STREAM_ERROR) {
                    job->err = rc;
                    job->msg = d.zs.msg ? d.zs.msg : "";
                    return;
                }
            } while (d.zs.avail_out == 0);
            pos += piece;
        } while (pos < n);
    } catch (const std::bad_alloc&) {
        job->err = Z_MEM_ERROR;
        job->msg.clear();
    }
}

void MarkDone(TDeflateJob* job)
{
    TParallelDeflate* owner = job->owner;
    // Notified under the lock: the writer may free its state as soon as it sees the job done.
    std::lock_guard<std::mutex> lock(owner->mutex);
    job->done = true;
    owner->cv.notify_all();
}

// The threads every gzip writer of the process shares. It lives while a writer holds it;
// the last one to let go stops and joins its threads.
class TDeflatePool {
public:
    explicit TDeflatePool(unsigned threads) : maxThreads_(threads) {}
    ~TDeflatePool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    static std::shared_ptr<TDeflatePool> Acquire()
    {
        static std::mutex m;
        static std::weak_ptr<TDeflatePool> current;
        std::lock_guard<std::mutex> lock(m);
        std::shared_ptr<TDeflatePool> pool = current.lock();
        if (!pool) {
            pool = std::make_shared<TDeflatePool>(GzipThreads());
            current = pool;
        }
        return pool;
    }

    // False when no thread could be started to take the job: the caller deflates it.
    bool Submit(TDeflateJob* job)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(job);
        if (queue_.size() > idle_ && threads_.size() < maxThreads_) {
            try {
                threads_.emplace_back([this] { Run(); });
            } catch (const std::system_error&) {
                // Fewer threads than asked for: those there are do the work.
            }
        }
        if (threads_.empty()) {
            queue_.pop_back();
            return false;
        }
        cv_.notify_one();
        return true;
    }

    // The owner's jobs that no thread has taken leave the queue, done without output.
    void Withdraw(TParallelDeflate* owner)
    {
        std::vector<TDeflateJob*> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = queue_.begin(); it != queue_.end();) {
                if ((*it)->owner == owner) {
                    dropped.push_back(*it);
                    it = queue_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (TDeflateJob* job : dropped)
            MarkDone(job);
    }

private:
    void Run()
    {
        TDeflater deflater;
        for (;;) {
            TDeflateJob* job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ++idle_;
                cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                --idle_;
                if (queue_.empty())
                    return;  // stopping
                job = queue_.front();
                queue_.pop_front();
            }
            if (!job->owner->abort.load())
                Compress(job, deflater, job->owner->abort);
            MarkDone(job);
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<TDeflateJob*> queue_;
    std::vector<std::thread> threads_;
    const unsigned maxThreads_;
    size_t idle_ = 0;
    bool stop_ = false;
};

// The writer's side of the blocks: only the thread that calls GzWrite/GzClose touches it.
struct TBlockWriter {
    TParallelDeflate shared;
    std::shared_ptr<TDeflatePool> pool;  // from the first block on
    std::vector<uint8_t> block;          // being filled
    std::vector<uint8_t> tail;           // the last 32 KiB of the block before
    std::deque<std::unique_ptr<TDeflateJob>> inFlight;  // in the order of the data
    size_t maxInFlight = 2;
    bool started = false;    // a block went to the threads: the plain stream is not used
    uint64_t taken = 0;
    TDeflater own;           // when no thread can be had

    ~TBlockWriter() { Stop(); }

    // Drops what is still in work and waits for the threads to let go of it.
    void Stop()
    {
        if (inFlight.empty())
            return;
        shared.abort = true;
        if (pool)
            pool->Withdraw(&shared);
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.cv.wait(lock, [this] {
            for (const auto& job : inFlight)
                if (!job->done)
                    return false;
            return true;
        });
        lock.unlock();
        inFlight.clear();
    }
};

}  // namespace

struct TGzStream {
    z_stream stream{};
    bool streamReady = false;  // deflate or inflate initialised
    int z_err = Z_OK;
    bool z_eof = false;
    bool transparent = false;
    std::vector<uint8_t> buffer;  // input on reading, output on writing
    uLong crc = 0;
    TStream* file = nullptr;
    std::string path;
    char mode = 0;  // 'r' or 'w'
    uint64_t in = 0;
    uint64_t out = 0;
    uint64_t memberStart = 0;  // `out` where the current member's data began
    int savedErrno = 0;  // errno of the stream failure behind z_err == Z_ERRNO
    std::string msg;
    std::string blockMsg;  // zlib's text of a failed block, when it gave one
    std::unique_ptr<TBlockWriter> blocks;  // writing with more than one thread

    void StreamFailed()
    {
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
    errno = 0;
    if (s->file->Write(buf, len) == static_cast<int64_t>(len))
        return true;
    if (errno == 0)
        errno = EIO;
    s->StreamFailed();
    return false;
}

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
    unsigned len = s->stream.avail_in;
    if (len < 2) {
        if (len)
            s->buffer[0] = s->stream.next_in[0];
        int64_t n = StreamRead(s, s->buffer.data() + len, kBufSize >> len);
        if (n < 0)
            return;
        s->stream.avail_in += static_cast<uInt>(n);
        s->stream.next_in = s->buffer.data();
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
    if (method != Z_DEFLATED || (flags & kReserved) != 0) {
        if (s->z_err != Z_ERRNO)
            s->z_err = Z_DATA_ERROR;
        return;
    }
    for (int i = 0; i < 6; ++i)  // time, extra flags, operating system
        GetByte(s);
    if (flags & kExtraField) {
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
    if (s->z_err != Z_ERRNO)
        s->z_err = s->z_eof ? Z_DATA_ERROR : Z_OK;
}

int Destroy(TGzStream* s)
{
    // Blocks still in work are dropped and the threads let go of them first.
    s->blocks.reset();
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
        s->out += s->stream.avail_out;
        s->z_err = deflate(&s->stream, flush);
        s->out -= s->stream.avail_out;
        // Nothing left to write and no progress: not an error.
        if (len == 0 && s->z_err == Z_BUF_ERROR)
            s->z_err = Z_OK;
        done = s->stream.avail_out != 0 || s->z_err == Z_STREAM_END;
        if (s->z_err != Z_OK && s->z_err != Z_STREAM_END)
            break;
    }
    return s->z_err == Z_STREAM_END ? Z_OK : s->z_err;
}

bool Failed(int err)
{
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
        if (GzipThreads() > 1) {
            try {
                s->blocks = std::make_unique<TBlockWriter>();
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
            s->blocks->shared.level = level;
            s->blocks->shared.strategy = strategy;
            s->blocks->maxInFlight = 2 * static_cast<size_t>(GzipThreads()) + 2;
        }
        // The header holds zero bytes: it goes out as raw bytes, never through a text format.
        StreamWrite(s.get(), kHeader, sizeof kHeader);
    } else {
        if (inflateInit2(&s->stream, -MAX_WBITS) != Z_OK)
            return nullptr;
        s->streamReady = true;
        s->stream.next_in = s->buffer.data();
        s->stream.avail_in = 0;
        CheckHeader(s.get());
    }
    return s.release();
}

namespace {

// One deflate stream on the caller's thread.
int PlainWrite(TGzStream* s, const void* buf, unsigned len)
{
    s->stream.next_in = static_cast<Bytef*>(const_cast<void*>(buf));
    s->stream.avail_in = len;
    while (s->stream.avail_in != 0) {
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
    s->stream.next_in = nullptr;
    // Once anything failed the deflate data is broken: nothing counts as taken.
    if (s->z_err != Z_OK)
        return 0;
    s->crc = crc32(s->crc, static_cast<const Bytef*>(buf), len);
    return static_cast<int>(len);
}

void BlockFailed(TGzStream* s, int err, const std::string& msg)
{
    s->z_err = err;
    s->blockMsg = msg;
}

// Writes the oldest block once it is deflated; with wait false only when it already is.
// False when it is not ready yet or the layer failed.
bool WriteOldest(TGzStream* s, bool wait)
{
    TBlockWriter& b = *s->blocks;
    TDeflateJob* job = b.inFlight.front().get();
    {
        std::unique_lock<std::mutex> lock(b.shared.mutex);
        if (!job->done) {
            if (!wait)
                return false;
            b.shared.cv.wait(lock, [job] { return job->done; });
        }
    }
    if (job->err != Z_OK) {
        BlockFailed(s, job->err, job->msg);
        return false;
    }
    if (job->outLen > 0 && !StreamWrite(s, job->output.data(), static_cast<unsigned>(job->outLen)))
        return false;
    s->out += job->outLen;
    s->crc = crc32_combine(s->crc, job->crc, static_cast<z_off_t>(job->input.size()));
    b.inFlight.pop_front();
    return true;
}

// Hands the filled block (the last one: whatever is left) to the threads.
bool SubmitBlock(TGzStream* s, bool last)
{
    TBlockWriter& b = *s->blocks;
    try {
        while (b.inFlight.size() >= b.maxInFlight)
            if (!WriteOldest(s, true))
                return false;
        if (!b.pool)
            b.pool = TDeflatePool::Acquire();
        auto job = std::make_unique<TDeflateJob>();
        job->owner = &b.shared;
        job->last = last;
        job->input.swap(b.block);
        job->dict.swap(b.tail);
        if (!last) {
            const size_t n = job->input.size();
            const size_t keep = std::min(n, kWindow);
            b.tail.assign(job->input.end() - static_cast<std::ptrdiff_t>(keep), job->input.end());
            b.block.reserve(kGzipBlockSize);
        }
        TDeflateJob* raw = job.get();
        b.inFlight.push_back(std::move(job));
        b.started = true;
        if (!b.pool->Submit(raw)) {
            Compress(raw, b.own, b.shared.abort);
            MarkDone(raw);
        }
    } catch (const std::bad_alloc&) {
        BlockFailed(s, Z_MEM_ERROR, "");
        return false;
    }
    // What is ready goes out now, so that little waits in memory.
    while (!b.inFlight.empty())
        if (!WriteOldest(s, false))
            break;
    return s->z_err == Z_OK;
}

int BlockWrite(TGzStream* s, const void* buf, unsigned len)
{
    TBlockWriter& b = *s->blocks;
    const auto* p = static_cast<const uint8_t*>(buf);
    unsigned left = len;
    try {
        while (left > 0) {
            if (b.block.capacity() < kGzipBlockSize)
                b.block.reserve(kGzipBlockSize);
            size_t take = std::min<size_t>(left, kGzipBlockSize - b.block.size());
            b.block.insert(b.block.end(), p, p + take);
            p += take;
            left -= static_cast<unsigned>(take);
            if (b.block.size() == kGzipBlockSize && !SubmitBlock(s, false))
                return 0;
        }
    } catch (const std::bad_alloc&) {
        BlockFailed(s, Z_MEM_ERROR, "");
        return 0;
    }
    b.taken += len;
    return static_cast<int>(len);
}

// Ends the data written in blocks: the rest as the last block, then every block in order.
int BlockFinish(TGzStream* s)
{
    TBlockWriter& b = *s->blocks;
    if (!b.started) {
        // Less than one block: one plain stream, no thread needed.
        std::vector<uint8_t> rest;
        rest.swap(b.block);
        if (!rest.empty() && PlainWrite(s, rest.data(), static_cast<unsigned>(rest.size())) == 0)
            return s->z_err;
        return DoFlush(s, Z_FINISH);
    }
    if (!SubmitBlock(s, true))
        return s->z_err;
    while (!b.inFlight.empty())
        if (!WriteOldest(s, true))
            return s->z_err;
    s->in = b.taken;
    return Z_OK;
}

}  // namespace

int GzWrite(TGzStream* s, const void* buf, unsigned len)
{
    if (!s || s->mode != 'w' || s->z_err != Z_OK)
        return 0;
    if (s->blocks)
        return BlockWrite(s, buf, len);
    return PlainWrite(s, buf, len);
}

int GzRead(TGzStream* s, void* buf, unsigned len)
{
    if (!s || s->mode != 'r')
        return -1;
    if (Failed(s->z_err))
        return -1;
    if (s->z_err == Z_STREAM_END)
        return 0;
    if (len > INT_MAX)
        len = INT_MAX;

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
            if (s->stream.avail_out > 0) {
                int64_t r = StreamRead(s, next_out, s->stream.avail_out);
                if (r > 0)
                    s->stream.avail_out -= static_cast<uInt>(r);
            }
            unsigned got = len - s->stream.avail_out;
            s->in += got;
            s->out += got;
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
            s->crc = crc32(s->crc, start, static_cast<uInt>(s->stream.next_out - start));
            start = s->stream.next_out;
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
                    CheckHeader(s);
                    if (s->z_err == Z_OK) {
                        inflateReset(&s->stream);
                        s->crc = crc32(0L, Z_NULL, 0);
                        s->memberStart = s->out;
                    }
                }
            }
        }
        if (s->z_err != Z_OK || s->z_eof)
            break;
    }
    s->crc = crc32(s->crc, start, static_cast<uInt>(s->stream.next_out - start));
    s->stream.next_out = nullptr;
    unsigned got = len - s->stream.avail_out;
    if (got == 0 && Failed(s->z_err))
        return -1;
    return static_cast<int>(got);
}

int GzClose(TGzStream* s)
{
    if (!s)
        return Z_STREAM_ERROR;
    if (s->mode == 'w' && s->z_err == Z_OK) {
        if ((s->blocks ? BlockFinish(s) : DoFlush(s, Z_FINISH)) == Z_OK) {
            uint8_t trailer[8];
            uLong length = static_cast<uLong>(s->in & 0xffffffffu);
            for (int i = 0; i < 4; ++i) {
                trailer[i] = static_cast<uint8_t>(s->crc >> (8 * i));
                trailer[4 + i] = static_cast<uint8_t>(length >> (8 * i));
            }
            StreamWrite(s, trailer, sizeof trailer);
        }
    }
    return Destroy(s);
}

void GzAbandon(TGzStream* s)
{
    if (s)
        Destroy(s);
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
    if (errnum == Z_ERRNO) {
        if (s->savedErrno != 0) {
            char buf[256] = {0};
            m = strerror_r(s->savedErrno, buf, sizeof buf);
        }
    } else if (!s->blockMsg.empty()) {
        m = s->blockMsg;
    } else if (s->stream.msg) {
        m = s->stream.msg;
    }
    if (m.empty())
        m = zError(s->z_err);
    s->msg = s->path + ": " + m;
    return s->msg;
}

std::string GzStatusText(int status)
{
    if (status == 0)
        return "";
    if (status == Z_ERRNO) {
        char buf[256] = {0};
        return strerror_r(errno ? errno : EIO, buf, sizeof buf);
    }
    return zError(status);
}

unsigned GzipDefaultThreads()
{
    unsigned cores = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cores = static_cast<unsigned>(CPU_COUNT(&set));
    if (cores == 0)
        cores = std::thread::hardware_concurrency();
    return cores > 1 ? cores - 1 : 1;
}

void SetGzipThreads(unsigned threads)
{
    g_threads = threads;
}

unsigned GzipThreads()
{
    unsigned n = g_threads.load();
    return n ? n : GzipDefaultThreads();
}

void GzRefuseThreadMemoryForTests(bool refuse)
{
    g_refuseThreadMemory = refuse;
}
