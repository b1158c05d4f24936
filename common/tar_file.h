#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "date_time.h"
#include "streams.h"

// Tar archives of 512-byte records: the header record, a reader and a writer.

inline constexpr int kTarRecordSize = 512;

// Records that n bytes occupy (0 for 0).
inline int64_t Records(int64_t n)
{
    return n <= 0 ? 0 : n / kTarRecordSize + (n % kTarRecordSize != 0);
}

// Larger sizes read from a header are taken as this (no file is that large), so that
// record arithmetic cannot overflow.
inline constexpr int64_t kMaxTarEntrySize = int64_t(1) << 62;

enum TTarPermission {
    tpReadByOwner,
    tpWriteByOwner,
    tpExecuteByOwner,
    tpReadByGroup,
    tpWriteByGroup,
    tpExecuteByGroup,
    tpReadByOther,
    tpWriteByOther,
    tpExecuteByOther,
};
using TTarPermissions = unsigned;  // bit (1 << TTarPermission) per permission
inline constexpr TTarPermissions kAllTarPermissions = 0x1FF;

enum TTarMode { tmSetUid, tmSetGid, tmSaveText };
using TTarModes = unsigned;  // bit (1 << TTarMode) per mode

enum TFileType {
    ftNormal,
    ftLink,
    ftSymbolicLink,
    ftCharacter,
    ftBlock,
    ftDirectory,
    ftFifo,
    ftContiguous,
    ftDumpDir,
    ftMultiVolume,
    ftVolumeHeader,
};

// One parsed header.
struct TTarDirRec {
    std::string Name;
    int64_t Size = 0;
    TDateTime DateTime = 0;
    TTarPermissions Permissions = 0;
    TFileType FileType = ftNormal;
    std::string LinkName;
    int UID = 0;
    int GID = 0;
    std::string UserName;
    std::string GroupName;
    bool ChecksumOK = false;
    TTarModes Mode = 0;
    std::string Magic;
    int MajorDevNo = 0;
    int MinorDevNo = 0;
    int64_t FilePos = 0;  // position of the header in the archive
};

// The 512 bytes of a header. Sizes of 8 GiB and more, which 11 octal digits cannot hold,
// are written in the base-256 form that GNU tar reads.
void BuildTarHeader(const TTarDirRec& rec, uint8_t header[kTarRecordSize]);
// Writes the header to the stream; false when the stream took fewer than 512 bytes.
bool WriteTarHeader(TStream& dest, const TTarDirRec& rec);
// Parses a header record (text fields bounded by their lengths; octal or base-256 numbers).
void ParseTarHeader(const uint8_t header[kTarRecordSize], TTarDirRec& rec);

// Unix seconds on the clock the date-time is given in (no time-zone change), and back.
int64_t TarTimeFromDateTime(TDateTime dt);
TDateTime DateTimeFromTarTime(int64_t seconds);

class TTarArchive {
public:
    // Opens the file (EFOpenError when it cannot).
    TTarArchive(const std::string& fileName, unsigned mode);
    // Reads a stream the caller keeps.
    explicit TTarArchive(TStream* stream);
    virtual ~TTarArchive();
    TTarArchive(const TTarArchive&) = delete;
    TTarArchive& operator=(const TTarArchive&) = delete;

    void Reset();
    // The next entry's header; false at the end of the archive (a zero record). A file
    // that ends before the zero record, or an entry whose data runs past the end of the
    // file, raises EReadError.
    bool FindNext(TTarDirRec& rec);
    // Copies the rest of the current entry into target and moves past its padding.
    // EReadError when the archive ends early, EWriteError when the target refuses bytes.
    void ReadFile(TStream& target);

protected:
    std::unique_ptr<TFileStream> FFile;
    TStream* FStream = nullptr;
    bool FOwnsStream = false;
    int64_t FBytesToGo = 0;
};

class TTarWriter {
public:
    // Opens the file with the mode (EFOpenError when it cannot).
    TTarWriter(const std::string& fileName, unsigned mode);
    virtual ~TTarWriter();
    TTarWriter(const TTarWriter&) = delete;
    TTarWriter& operator=(const TTarWriter&) = delete;

    // A regular-file entry with the source's bytes from its position to its end.
    // False when the archive refused bytes.
    bool AddStream(TStream& source, const std::string& name, TDateTime dt);
    // One zero record; false when it could not be written.
    bool Finalize();
    // Finalize when not done (unless writeEnd is false: an archive left unfinished on
    // purpose), then close the file; false when either failed. Later calls do nothing.
    bool Close(bool writeEnd = true);

protected:
    TTarDirRec NewDirRec(const std::string& name, int64_t size, TDateTime dt) const;

    std::unique_ptr<TFileStream> FFile;
    TStream* FStream = nullptr;
    bool FOwnsStream = false;
    bool FClosed = false;
    bool FFinalized = false;
    TTarPermissions FPermissions = kAllTarPermissions;
    int FUID = 0;
    int FGID = 0;
    std::string FUserName;
    std::string FGroupName;
    TTarModes FMode = 0;
    std::string FMagic = "ustar";
};
