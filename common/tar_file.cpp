/*
 * Converts between TTarDirRec and 512-byte header records, and reads and writes whole archives
 * with them. Numbers go through octal helpers, with a base-256 form for the size and time fields,
 * and text fields are cut to their lengths. TTarArchive walks the headers with FindNext and keeps
 * the current entry's data length in FBytesToGo, so the next FindNext or ReadFile knows what to
 * skip or copy. TTarWriter writes a header and record-padded data for each AddStream, and Finalize
 * or Close ends the archive with a zero record.
 */
#include "tar_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Field offsets and lengths of the header record.
constexpr int kNameOff = 0, kNameLen = 100;
// Small fields are 8 bytes (mode, ids, checksum, device numbers) and big ones are 12 (size, time).
constexpr int kModeOff = 100, kUidOff = 108, kGidOff = 116, kSmallLen = 8;
constexpr int kSizeOff = 124, kMtimeOff = 136, kBigLen = 12;
constexpr int kChksumOff = 148;
constexpr int kTypeOff = 156;
constexpr int kLinkOff = 157, kLinkLen = 100;
constexpr int kMagicOff = 257, kMagicLen = 8;
constexpr int kUnameOff = 265, kGnameOff = 297, kOwnerLen = 32;
constexpr int kDevMajorOff = 329, kDevMinorOff = 337;

constexpr long long kUnixEpochDays = 25569;  // 1970-01-01 as a day number
constexpr uint64_t kMaxOctal11 = (uint64_t(1) << 33) - 1;  // 8^11 - 1

// Searched linearly in both directions, and each type and each flag appears once. A type not
// listed is written as '0', and a flag not listed reads back as ftNormal.
const struct {
    TFileType type;
    char flag;
} kTypeFlags[] = {
    {ftNormal, '0'},     {ftLink, '1'},         {ftSymbolicLink, '2'}, {ftCharacter, '3'},
    {ftBlock, '4'},      {ftDirectory, '5'},    {ftFifo, '6'},         {ftContiguous, '7'},
    {ftDumpDir, 'D'},    {ftMultiVolume, 'M'},  {ftVolumeHeader, 'V'},
};

// Index i is bit i of TTarPermissions: tpReadByOwner (bit 0) maps to 0400 and tpExecuteByOther
// (bit 8) to 01.
const unsigned kPermissionBits[9] = {0400, 0200, 0100, 040, 020, 010, 04, 02, 01};
const unsigned kModeBits[3] = {04000, 02000, 01000};

// len - 1 octal digits (value modulo 8^(len-1)), leading zeros as blanks but the last
// digit kept, then a blank.
void OctalRule(uint8_t* p, int len, uint64_t value)
{
    // E.g. with len 7 and value 0644, the digits 000644 become "   644" and byte 6 becomes a
    // blank.
    int digits = len - 1;
    for (int i = digits - 1; i >= 0; --i) {
        p[i] = static_cast<uint8_t>('0' + (value & 7));
        value >>= 3;
    }
    // Stops one short of the last digit, so a value of 0 still shows a single '0'.
    for (int i = 0; i < digits - 1 && p[i] == '0'; ++i)
        p[i] = ' ';
    p[len - 1] = ' ';
}

// Mode, ids, checksum and device numbers: the rule over 7 bytes, then a zero byte.
void SmallOctal(uint8_t* p, uint64_t value)
{
    OctalRule(p, kSmallLen - 1, value);
    p[kSmallLen - 1] = 0;
}

// Size and time: 11 octal digits and a blank; beyond them GNU's base-256 form
// (0x80, then the value big-endian in the other 11 bytes).
void BigNumber(uint8_t* p, int64_t value)
{
    uint64_t v = value < 0 ? 0 : static_cast<uint64_t>(value);
    if (v <= kMaxOctal11) {
        OctalRule(p, kBigLen, v);
        return;
    }
    std::memset(p, 0, kBigLen);
    // Fills from the last byte backwards. E.g. 2^33 puts 0x02 at byte 7 and zeros after it, with
    // byte 0 holding the 0x80 mark.
    for (int i = kBigLen - 1; i >= 1 && v; --i) {
        p[i] = static_cast<uint8_t>(v & 0xFF);
        v >>= 8;
    }
    p[0] = 0x80;
}

void PutText(uint8_t* p, int len, const std::string& text)
{
    // Text longer than the field is cut and gets no closing zero; shorter text is followed by the
    // zeros the header was cleared to.
    std::memcpy(p, text.data(), std::min<size_t>(text.size(), static_cast<size_t>(len)));
}

std::string GetText(const uint8_t* p, int len)
{
    const char* s = reinterpret_cast<const char*>(p);
    // strnlen stops at the field's end, so a field filled to its last byte yields all len
    // characters.
    return std::string(s, strnlen(s, static_cast<size_t>(len)));
}

// Octal (blanks around it, digits up to a blank or zero byte) or base-256.
int64_t GetNumber(const uint8_t* p, int len)
{
    if (p[0] & 0x80) {
        if (p[0] & 0x40)  // negative: nothing here can be
            return 0;
        // The low six bits of the first byte are the top of the value, and the other len - 1 bytes
        // follow big-endian.
        uint64_t v = p[0] & 0x3F;
        for (int i = 1; i < len; ++i) {
            if (v > (uint64_t(INT64_MAX) >> 8))
                return INT64_MAX;
            v = v << 8 | p[i];
        }
        return static_cast<int64_t>(v);
    }
    int i = 0;
    // Skips leading blanks, then reads digits up to the first non-octal byte; e.g. "   644 " gives
    // 0644 = 420.
    while (i < len && p[i] == ' ')
        ++i;
    uint64_t v = 0;
    for (; i < len && p[i] >= '0' && p[i] <= '7'; ++i) {
        if (v > (uint64_t(INT64_MAX) >> 3))
            return INT64_MAX;
        v = v << 3 | static_cast<uint64_t>(p[i] - '0');
    }
    return static_cast<int64_t>(v);
}

// Sums all 512 bytes, counting the eight checksum bytes as blanks (256 in all), so the result does
// not depend on the checksum field's contents. With asSigned, bytes of 0x80 and above count as
// negative.
unsigned HeaderSum(const uint8_t* header, bool asSigned)
{
    unsigned sum = 0;
    for (int i = 0; i < kTarRecordSize; ++i) {
        bool inChksum = i >= kChksumOff && i < kChksumOff + kSmallLen;
        int b = inChksum ? ' ' : (asSigned ? static_cast<int8_t>(header[i]) : header[i]);
        sum += static_cast<unsigned>(b);
    }
    return sum;
}

bool SkipForward(TStream& stream, int64_t count)
{
    return count <= 0 || stream.Seek(count, TSeekOrigin::soCurrent) >= 0;
}

}  // namespace

int64_t TarTimeFromDateTime(TDateTime dt)
{
    // Beyond the years a header can hold anyway.
    if (!(dt > -1e7 && dt < 1e8))
        return 0;
    // Milliseconds first, so that a time such as 13:45:17 is not one second short.
    long long ms = std::llround(dt * 86400000.0);
    // Floor division, so times before 1970 keep a non-negative time of day. E.g. dt -0.25 gives ms
    // -21600000, days -1 and msOfDay 64800000, while dt 25569.5 gives days 25569 and a result of
    // 43200.
    long long days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    long long msOfDay = ms - days * 86400000;
    return (days - kUnixEpochDays) * 86400 + msOfDay / 1000;
}

TDateTime DateTimeFromTarTime(int64_t seconds)
{
    return static_cast<double>(seconds) / 86400.0 + static_cast<double>(kUnixEpochDays);
}

void BuildTarHeader(const TTarDirRec& rec, uint8_t header[kTarRecordSize])
{
    // Cleared first, so unset fields and the bytes after shorter text stay zero, which the
    // checksum then includes.
    std::memset(header, 0, kTarRecordSize);
    std::string name = rec.Name;
    std::replace(name.begin(), name.end(), '\\', '/');
    PutText(header + kNameOff, kNameLen, name);

    unsigned mode = 0;
    for (int i = 0; i < 9; ++i)
        if (rec.Permissions & (1u << i))
            mode |= kPermissionBits[i];
    for (int i = 0; i < 3; ++i)
        if (rec.Mode & (1u << i))
            mode |= kModeBits[i];
    SmallOctal(header + kModeOff, mode);
    SmallOctal(header + kUidOff, static_cast<uint32_t>(rec.UID));
    SmallOctal(header + kGidOff, static_cast<uint32_t>(rec.GID));
    BigNumber(header + kSizeOff, rec.Size);
    BigNumber(header + kMtimeOff, TarTimeFromDateTime(rec.DateTime));
    header[kTypeOff] = '0';
    for (const auto& t : kTypeFlags)
        if (t.type == rec.FileType)
            header[kTypeOff] = static_cast<uint8_t>(t.flag);
    PutText(header + kLinkOff, kLinkLen, rec.LinkName);
    std::string magic = rec.Magic;
    // Shorter magic is padded with blanks to 8 bytes ("ustar" gets three blanks), and longer magic
    // is cut.
    magic.resize(kMagicLen, ' ');
    PutText(header + kMagicOff, kMagicLen, magic);
    PutText(header + kUnameOff, kOwnerLen, rec.UserName);
    PutText(header + kGnameOff, kOwnerLen, rec.GroupName);
    SmallOctal(header + kDevMajorOff, static_cast<uint32_t>(rec.MajorDevNo));
    SmallOctal(header + kDevMinorOff, static_cast<uint32_t>(rec.MinorDevNo));

    // Computed last, once every other byte is in place; the field gets six digits, a blank and a
    // zero byte.
    SmallOctal(header + kChksumOff, HeaderSum(header, false));
}

bool WriteTarHeader(TStream& dest, const TTarDirRec& rec)
{
    uint8_t header[kTarRecordSize];
    BuildTarHeader(rec, header);
    return dest.Write(header, kTarRecordSize) == kTarRecordSize;
}

void ParseTarHeader(const uint8_t header[kTarRecordSize], TTarDirRec& rec)
{
    // Resets every field except FilePos, which FindNext sets before calling.
    int64_t filePos = rec.FilePos;
    rec = TTarDirRec();
    rec.FilePos = filePos;
    rec.Name = GetText(header + kNameOff, kNameLen);
    unsigned mode = static_cast<unsigned>(GetNumber(header + kModeOff, kSmallLen));
    for (int i = 0; i < 9; ++i)
        if (mode & kPermissionBits[i])
            rec.Permissions |= 1u << i;
    for (int i = 0; i < 3; ++i)
        if (mode & kModeBits[i])
            rec.Mode |= 1u << i;
    rec.UID = static_cast<int>(GetNumber(header + kUidOff, kSmallLen));
    rec.GID = static_cast<int>(GetNumber(header + kGidOff, kSmallLen));
    // Capped so that Records(Size) * kTarRecordSize cannot overflow, even for a forged size.
    rec.Size = std::min(GetNumber(header + kSizeOff, kBigLen), kMaxTarEntrySize);
    rec.DateTime = DateTimeFromTarTime(GetNumber(header + kMtimeOff, kBigLen));
    rec.FileType = ftNormal;
    for (const auto& t : kTypeFlags)
        if (t.flag == static_cast<char>(header[kTypeOff]))
            rec.FileType = t.type;
    rec.LinkName = GetText(header + kLinkOff, kLinkLen);
    rec.Magic = GetText(header + kMagicOff, kMagicLen);
    rec.UserName = GetText(header + kUnameOff, kOwnerLen);
    rec.GroupName = GetText(header + kGnameOff, kOwnerLen);
    rec.MajorDevNo = static_cast<int>(GetNumber(header + kDevMajorOff, kSmallLen));
    rec.MinorDevNo = static_cast<int>(GetNumber(header + kDevMinorOff, kSmallLen));
    // Old tars summed signed bytes; either sum is a valid header.
    unsigned stored = static_cast<unsigned>(GetNumber(header + kChksumOff, kSmallLen));
    // A header counts as valid when either sum, cut to its low 16 bits, equals the stored value. A
    // mismatch only sets ChecksumOK to false and does not stop the parse.
    rec.ChecksumOK = (HeaderSum(header, false) & 0xFFFF) == stored ||
                     (HeaderSum(header, true) & 0xFFFF) == stored;
}

// ---- reading ----

TTarArchive::TTarArchive(const std::string& fileName, unsigned mode)
    : FFile(std::make_unique<TFileStream>(fileName, mode)), FStream(FFile.get()), FOwnsStream(true)
{
    Reset();
}

TTarArchive::TTarArchive(TStream* stream) : FStream(stream)
{
    Reset();
}

TTarArchive::~TTarArchive() = default;

void TTarArchive::Reset()
{
    // Returns to the start with no data pending, so the next FindNext reads the first header.
    FStream->Seek(0, TSeekOrigin::soBeginning);
    FBytesToGo = 0;
}

bool TTarArchive::FindNext(TTarDirRec& rec)
{
    // Data the caller did not read with ReadFile is skipped as whole records, padding included;
    // e.g. 700 bytes skip 1024.
    if (FBytesToGo > 0 && !SkipForward(*FStream, Records(FBytesToGo) * kTarRecordSize))
        throw EReadError("Stream read error");
    FBytesToGo = 0;
    int64_t pos = FStream->Position();
    // The data of the last entry ran past the end of the file.
    if (pos < 0 || pos > FStream->Size())
        throw EReadError("Stream read error");
    uint8_t header[kTarRecordSize];
    // An archive ends with a zero record: without one it was cut short.
    if (FStream->Read(header, kTarRecordSize) != kTarRecordSize)
        throw EReadError("Stream read error");
    // Only the first byte is checked, so any record starting with a zero byte ends the archive.
    if (header[0] == 0)
        return false;
    rec.FilePos = pos;
    ParseTarHeader(header, rec);
    // These types store no data after the header, whatever their size field says. For every other
    // type, the next Size bytes, padded to a record, are its data.
    switch (rec.FileType) {
    case ftLink:
    case ftSymbolicLink:
    case ftDirectory:
    case ftFifo:
    case ftVolumeHeader: FBytesToGo = 0; break;
    default: FBytesToGo = rec.Size; break;
    }
    return true;
}

void TTarArchive::ReadFile(TStream& target)
{
    int64_t n = FBytesToGo;
    if (n <= 0)
        return;
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(n, 65536)));
    int64_t left = n;
    while (left > 0) {
        int64_t want = std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
        if (FStream->Read(buf.data(), want) != want)
            throw EReadError("Stream read error");
        target.WriteBuffer(buf.data(), want);
        left -= want;
    }
    // Cleared before the padding is skipped, so a later FindNext never skips this entry's data a
    // second time.
    FBytesToGo = 0;
    if (!SkipForward(*FStream, Records(n) * kTarRecordSize - n))
        throw EReadError("Stream read error");
}

// ---- writing ----

TTarWriter::TTarWriter(const std::string& fileName, unsigned mode)
    : FFile(std::make_unique<TFileStream>(fileName, mode)), FStream(FFile.get()), FOwnsStream(true)
{
}

TTarWriter::~TTarWriter()
{
    // Calls Close with writeEnd true, so an archive that was not finalized gets its zero record
    // here.
    Close();
}

TTarDirRec TTarWriter::NewDirRec(const std::string& name, int64_t size, TDateTime dt) const
{
    TTarDirRec rec;
    rec.Name = name;
    std::replace(rec.Name.begin(), rec.Name.end(), '\\', '/');
    rec.Size = size;
    rec.DateTime = dt;
    rec.Permissions = FPermissions;
    rec.FileType = ftNormal;
    rec.UID = FUID;
    rec.GID = FGID;
    rec.UserName = FUserName;
    rec.GroupName = FGroupName;
    rec.Mode = FMode;
    rec.Magic = FMagic;
    return rec;
}

bool TTarWriter::AddStream(TStream& source, const std::string& name, TDateTime dt)
{
    // Takes only the bytes from the source's position to its end; a position past the end gives 0.
    int64_t size = std::max<int64_t>(source.Size() - source.Position(), 0);
    if (!WriteTarHeader(*FStream, NewDirRec(name, size, dt)))
        return false;
    // Whole records; the last one zero-filled behind the data.
    std::vector<uint8_t> buf(64 * kTarRecordSize);
    int64_t left = Records(size) * kTarRecordSize;
    int64_t dataLeft = size;
    while (left > 0) {
        int64_t chunk = std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
        // Cleared for each chunk, so the padding behind the data is zero. Bytes the source does
        // not deliver are zero too, while the header keeps the announced size.
        std::fill(buf.begin(), buf.end(), 0);
        int64_t want = std::min(chunk, dataLeft);
        int64_t got = want > 0 ? source.Read(buf.data(), want) : 0;
        dataLeft -= std::max<int64_t>(got, 0);
        if (FStream->Write(buf.data(), chunk) != chunk)
            return false;
        left -= chunk;
    }
    return true;
}

bool TTarWriter::Finalize()
{
    // Marked before writing, so Close never adds a second zero record, even when this write fails.
    FFinalized = true;
    uint8_t zero[kTarRecordSize] = {0};
    return FStream->Write(zero, kTarRecordSize) == kTarRecordSize;
}

bool TTarWriter::Close(bool writeEnd)
{
    if (FClosed)
        return true;
    FClosed = true;
    bool ok = true;
    if (!FFinalized) {
        if (writeEnd)
            ok = Finalize();
        FFinalized = true;
    }
    // FFile is set only when the writer opened the file itself; a failed close makes the result
    // false.
    if (FFile && !FFile->Close())
        ok = false;
    return ok;
}
