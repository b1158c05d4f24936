/*
 * Lets an entry be written or read piecewise on top of the tar writer and reader. Writing runs
 * BeginEntry, then WriteRaw as often as needed, then EndEntry. The header first goes out with size
 * 0, FCount tallies the data, and PatchHeader seeks back to rewrite the header with that tally
 * before returning to the end. Reading runs FindNext, then PrepareRead, then ReadRaw until it
 * returns 0, then SkipPadding, with FBytesToGo counting down the entry's data.
 */
#include "tar_archive.h"

#include <cerrno>
#include <cstring>

TMyTarWriter::TMyTarWriter(const std::string& fileName, unsigned mode) : TTarWriter(fileName, mode)
{
}

bool TMyTarWriter::BeginEntry(const std::string& name, TDateTime dt)
{
    FHeader = NewDirRec(name, 0, dt);
    FHeaderPos = FStream->Position();
    FCount = 0;
    FEntryOpen = true;
    return FHeaderPos >= 0 && WriteTarHeader(*FStream, FHeader);
}

int64_t TMyTarWriter::WriteRaw(const void* buffer, int64_t len)
{
    int64_t n = FStream->Write(buffer, len);
    if (n > 0)
        FCount += n;
    return n;
}

bool TMyTarWriter::EndEntry()
{
    // E.g. after 700 bytes, Records gives 2, so 1024 - 700 = 324 zero bytes follow; a multiple of
    // 512 needs none.
    int64_t pad = Records(FCount) * kTarRecordSize - FCount;
    if (pad > 0) {
        uint8_t zero[kTarRecordSize] = {0};
        if (FStream->Write(zero, pad) != pad) {
            FEntryOpen = false;
            return false;
        }
    }
    return PatchHeader();
}

bool TMyTarWriter::PatchHeader()
{
    FEntryOpen = false;
    int64_t end = FStream->Position();
    if (end < 0)
        return false;
    FHeader.Size = FCount;
    if (FStream->Seek(FHeaderPos, TSeekOrigin::soBeginning) != FHeaderPos)
        return false;
    bool ok = WriteTarHeader(*FStream, FHeader);
    // Keeps errno from the header write across the seek back to the end.
    int saved = errno;
    if (FStream->Seek(end, TSeekOrigin::soBeginning) != end)
        return false;
    errno = saved;
    return ok;
}

TMyTarArchive::TMyTarArchive(const std::string& fileName, unsigned mode) : TTarArchive(fileName, mode)
{
}

TMyTarArchive::TMyTarArchive(TStream* stream) : TTarArchive(stream)
{
}

bool TMyTarArchive::PrepareRead()
{
    FPadding = 0;
    if (FBytesToGo <= 0)
        return false;
    FPadding = Records(FBytesToGo) * kTarRecordSize - FBytesToGo;
    return true;
}

int64_t TMyTarArchive::ReadRaw(void* buffer, int64_t len)
{
    // Clamped to the entry's remaining bytes, so a read never runs into the padding or the next
    // header.
    int64_t n = len < FBytesToGo ? len : FBytesToGo;
    if (n <= 0)
        return 0;
    int64_t got = FStream->Read(buffer, n);
    if (got < 0)
        return -1;
    if (got == 0) {
        // The file ends inside the entry: the archive was cut short.
        errno = EIO;
        return -1;
    }
    FBytesToGo -= got;
    return got;
}

void TMyTarArchive::SkipPadding()
{
    // Needed before the next FindNext once ReadRaw has been used. FindNext skips
    // Records(FBytesToGo) whole records, which from mid-entry goes too far: with 600 bytes left of
    // a 700-byte entry it skips 1024, while only 924 are due.
    FStream->Seek(FBytesToGo + FPadding, TSeekOrigin::soCurrent);
    FBytesToGo = 0;
    FPadding = 0;
}
