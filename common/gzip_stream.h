#pragma once
#include <cstddef>
#include <string>

#include "streams.h"

// gzip (RFC 1952) over any TStream: raw deflate/inflate from zlib with the gzip header
// and trailer added here, member concatenation and pass-through of data that is not
// gzip on reading. The stream is the caller's: it stays open after GzClose.
struct TGzStream;

// mode: "r" read, "w" or "a" write, a digit the level, "f"/"h"/"R" the strategy.
// nullptr for a mode without r, w or a, or when zlib cannot start. On writing the
// 10-byte header is in the stream when the handle is returned (a refused header shows
// as status -1: the first GzWrite takes nothing).
TGzStream* GzOpenStream(TStream* stream, const std::string& name, const char* mode);

// Bytes delivered, fewer than len only at the end of the data, 0 at the end, -1 after a
// data error or a read error of the stream.
int GzRead(TGzStream* file, void* buf, unsigned len);

// Bytes taken: len, or 0 once the layer has failed (the stream refused bytes: status -1).
// With more than one gzip thread, data beyond one block is deflated in blocks on a pool of
// threads and joined, in order, into the same single member; everything reaches the stream
// from the caller's thread.
int GzWrite(TGzStream* file, const void* buf, unsigned len);

// Ends the data (on writing: the rest of the deflate data and the trailer) and frees
// the handle. 0 on success, else the status of the first failure.
int GzClose(TGzStream* file);

// Frees the handle without ending the data: a writer's blocks still in work are dropped
// and its threads stopped before it returns. For data that will be thrown away.
void GzAbandon(TGzStream* file);

// 1 when the input is not gzip and is passed through as it is, else 0.
int GzDirect(TGzStream* file);

// "<name>: <message>", "" while the status is 0. errnum receives the status
// (0 none, -1 the stream failed, -3 data error, other zlib codes).
std::string GzError(TGzStream* file, int& errnum);

// The text of a status GzClose returned (0: "").
std::string GzStatusText(int status);

// ---- threads of the writer ----

// The size of the blocks deflated side by side; a smaller write stays on the caller's thread.
inline constexpr size_t kGzipBlockSize = 256 * 1024;

// Cores this process may run on, less one, at least one.
unsigned GzipDefaultThreads();
// Deflate threads for writers opened from now on, in the whole process (0: the default).
// 1 writes one plain deflate stream on the caller's thread.
void SetGzipThreads(unsigned threads);
unsigned GzipThreads();

// Tests only: the threads' deflate states cannot be had, as when memory runs out.
void GzRefuseThreadMemoryForTests(bool refuse);
