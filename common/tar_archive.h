#pragma once
#include <cstdint>
#include <string>

#include "tar_file.h"

// A tar entry written as a stream whose size is known only at its end: the header is
// written with size 0 and patched afterwards.
class TMyTarWriter : public TTarWriter {
public:
    TMyTarWriter(const std::string& fileName, unsigned mode);

    // Header of a regular-file entry with size 0 at the current position; false when the
    // archive refused it.
    bool BeginEntry(const std::string& name, TDateTime dt);
    // Bytes written (fewer than len when the archive refused the rest).
    int64_t WriteRaw(const void* buffer, int64_t len);
    // Zero padding to the next record, then the header rewritten with the real size.
    // False when any of it could not be written.
    bool EndEntry();
    // Only the header rewritten with the bytes written so far (an entry given up on).
    bool PatchHeader();

    int64_t EntryBytes() const { return FCount; }
    bool EntryOpen() const { return FEntryOpen; }

private:
    TTarDirRec FHeader;
    int64_t FHeaderPos = 0;
    int64_t FCount = 0;
    bool FEntryOpen = false;
};

// Hands out the current entry's data piecewise.
class TMyTarArchive : public TTarArchive {
public:
    TMyTarArchive(const std::string& fileName, unsigned mode);
    explicit TMyTarArchive(TStream* stream);

    // False when the current entry has no data; else remembers its padding.
    bool PrepareRead();
    // At most the entry's remaining bytes: the number read, 0 at the entry's end, -1 when
    // the archive ends (or fails) before the entry does.
    int64_t ReadRaw(void* buffer, int64_t len);
    // Moves past what is left of the entry and its padding.
    void SkipPadding();

private:
    int64_t FPadding = 0;
};
