/*
 * Checks the tar archive code. TTarWriter adds whole streams as entries, TMyTarWriter also writes
 * one entry in pieces between BeginEntry and EndEntry, and TTarArchive and TMyTarArchive walk the
 * headers with FindNext and read an entry's data whole or in pieces. The header layout is pinned
 * byte by byte, BuildTarHeader and ParseTarHeader must agree, cut-short archives must throw
 * EReadError, and GNU tar and Python's tarfile check that archives pass both ways, up to sizes
 * that need base-256.
 */
#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "date_time.h"
#include "tar_archive.h"
#include "streams.h"
#include "test_support.h"

namespace {

// Returns len bytes from offset off of the 512-byte header that starts at byte header of the
// archive.
std::string Field(const std::string& archive, size_t header, size_t off, size_t len)
{
    return archive.substr(header + off, len);
}

// Header checksum as any tar computes it.
unsigned Checksum(const std::string& header)
{
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    return sum;
}

// The mtime field holds this as 1709646317 seconds, which GNU tar under TZ=UTC shows as 13:45.
const TDateTime kWhen = EncodeDateTime(2024, 3, 5, 13, 45, 17);

}  // namespace

TEST(TarWriter, AddStreamRecordsAndTheEndRecord)
{
    TempDir dir;
    {
        TTarWriter tar(dir.File("a.tar"), fmCreate);
        // Sizes 0, 512 and 513 need zero, one and two data records.
        for (size_t size : {0u, 512u, 513u}) {
            TMemoryStream src;
            std::string data(size, 'd');
            src.Write(data.data(), static_cast<int64_t>(size));
            src.Seek(0, TSeekOrigin::soBeginning);
            // The backslash in the name is written as a slash.
            EXPECT_TRUE(tar.AddStream(src, "dir\\f" + std::to_string(size), kWhen));
        }
        // No Finalize: the destructor ends the archive.
    }
    std::string a = ReadFileText(dir.File("a.tar"));
    // 0 bytes: header only; 512: header and one record; 513: header and two records; end.
    ASSERT_EQ(a.size(), 512u * (1 + 2 + 3 + 1));
    EXPECT_EQ(Field(a, 0, 0, 100), std::string("dir/f0") + std::string(94, '\0'));
    // The second header starts at 512 because an empty entry has no data records; seven bytes of
    // its name dir/f512 are compared.
    EXPECT_EQ(Field(a, 512, 0, 7), "dir/f51");
    size_t third = 512 * 3;
    // The third header sits at 512*3, after a lone header and a header with one record; its data
    // starts 512 later, so the 513th byte opens the next record.
    EXPECT_EQ(a[third + 512 + 512], 'd') << "the 513th byte";
    EXPECT_EQ(a.substr(third + 512 + 513, 511), std::string(511, '\0'));
    // Only one zero record ends the archive, which is why GNU tar is run below with the
    // alone-zero-block warning off.
    EXPECT_EQ(a.substr(a.size() - 512), std::string(512, '\0'));
}

TEST(TarWriter, StreamedEntryHeaderLayout)
{
    TempDir dir;
    {
        TMyTarWriter tar(dir.File("s.tar"), fmCreate);
        // The size is not known at BeginEntry, yet the header's size field must end up as 1000.
        ASSERT_TRUE(tar.BeginEntry("dump.sql", kWhen));
        std::string data(1000, 'x');
        EXPECT_EQ(tar.WriteRaw(data.data(), 600), 600);
        EXPECT_EQ(tar.WriteRaw(data.data(), 400), 400);
        EXPECT_TRUE(tar.EndEntry());
        EXPECT_TRUE(tar.Close());
    }
    std::string a = ReadFileText(dir.File("s.tar"));
    // 1000 bytes take two records, the last 24 bytes of which are zero padding, checked next.
    ASSERT_EQ(a.size(), 512u + 1024u + 512u);
    EXPECT_EQ(a.substr(512 + 1000, 24), std::string(24, '\0'));
    // Expected header fields: name, mode 777, uid and gid 0, size 1000 in octal, type '0', empty
    // link name, an 8-byte magic, 64 zero bytes of owner and group names, device numbers 0 and
    // zero fill to 512.
    const struct {
        size_t off, len;
        std::string bytes;
    } fields[] = {
        {0, 9, std::string("dump.sql\0", 9)},
        {100, 8, std::string("   777 \0", 8)},
        {108, 8, std::string("     0 \0", 8)},
        {116, 8, std::string("     0 \0", 8)},
        {124, 12, "       1750 "},
        {156, 1, "0"},
        {157, 100, std::string(100, '\0')},
        {257, 8, "ustar   "},
        {265, 64, std::string(64, '\0')},
        {329, 8, std::string("     0 \0", 8)},
        {337, 8, std::string("     0 \0", 8)},
        {345, 167, std::string(167, '\0')},
    };
    for (const auto& f : fields)
        EXPECT_EQ(Field(a, 0, f.off, f.len), f.bytes) << "offset " << f.off;
    // mtime: the local clock's seconds, no time-zone change.
    EXPECT_EQ(std::stoll(Field(a, 0, 136, 11), nullptr, 8), 1709646317LL);
    // The last byte of the mtime field is a space rather than a zero byte.
    EXPECT_EQ(Field(a, 0, 147, 1), " ");
    char chk[9];
    // The checksum is six octal digits and a space, then a zero byte; %6o pads with leading
    // blanks, and taking seven characters drops the terminator snprintf adds.
    std::snprintf(chk, sizeof chk, "%6o ", Checksum(a.substr(0, 512)));
    EXPECT_EQ(Field(a, 0, 148, 8), std::string(chk, 7) + std::string(1, '\0'));
}

TEST(TarWriter, StreamedEntryOfWholeRecordsHasNoPadding)
{
    TempDir dir;
    {
        TMyTarWriter tar(dir.File("s.tar"), fmCreate);
        tar.BeginEntry("d", kWhen);
        std::string data(1024, 'y');
        tar.WriteRaw(data.data(), 1024);
        // EndEntry without Close: the destructor still writes the end record counted in the size
        // below.
        tar.EndEntry();
    }
    std::string a = ReadFileText(dir.File("s.tar"));
    ASSERT_EQ(a.size(), 512u + 1024u + 512u);
    // 1024 is 2000 in octal.
    EXPECT_EQ(Field(a, 0, 124, 12), "       2000 ");
}

TEST(TarReader, ReadsEntriesInOrderThenStops)
{
    TempDir dir;
    {
        TTarWriter tar(dir.File("r.tar"), fmCreate);
        for (const char* name : {"one", "two", "three"}) {
            TMemoryStream src;
            src.Write(name, static_cast<int64_t>(std::strlen(name)));
            src.Seek(0, TSeekOrigin::soBeginning);
            tar.AddStream(src, name, kWhen);
        }
    }
    TTarArchive tar(dir.File("r.tar"), fmOpenRead);
    TTarDirRec rec;
    int64_t pos = 0;
    for (const char* name : {"one", "two", "three"}) {
        ASSERT_TRUE(tar.FindNext(rec));
        EXPECT_EQ(rec.Name, name);
        EXPECT_EQ(rec.Size, static_cast<int64_t>(std::strlen(name)));
        EXPECT_TRUE(rec.ChecksumOK);
        // Each entry of at most five bytes takes a header and one data record, so headers sit at
        // 0, 1024 and 2048.
        EXPECT_EQ(rec.FilePos, pos);
        EXPECT_EQ(rec.Permissions, kAllTarPermissions);
        EXPECT_EQ(rec.Magic, "ustar   ");
        // TDateTime counts days, so the tolerance is half a second.
        EXPECT_NEAR(rec.DateTime, kWhen, 1.0 / 86400 / 2);
        pos += 1024;
        if (std::string(name) == "two") {
            TMemoryStream out;
            // Reading two's data must not keep FindNext from finding three; for one and three the
            // data is skipped unread.
            tar.ReadFile(out);
            EXPECT_EQ(out.ToString(), "two");
        }
    }
    // The end record makes FindNext return false rather than throw.
    EXPECT_FALSE(tar.FindNext(rec));
}

TEST(TarReader, AlteredChecksumIsRecordedNotEnforced)
{
    TempDir dir;
    {
        TTarWriter tar(dir.File("c.tar"), fmCreate);
        TMemoryStream src;
        src.Write("abc", 3);
        src.Seek(0, TSeekOrigin::soBeginning);
        tar.AddStream(src, "c", kWhen);
    }
    std::string a = ReadFileText(dir.File("c.tar"));
    // Byte 150 lies in the checksum field; setting it to 1, or to 2 if it already is 1, makes the
    // stored sum differ from the computed one.
    a[150] = a[150] == '1' ? '2' : '1';
    WriteFileText(dir.File("c.tar"), a);
    TTarArchive tar(dir.File("c.tar"), fmOpenRead);
    TTarDirRec rec;
    ASSERT_TRUE(tar.FindNext(rec));
    // The mismatch is only recorded in ChecksumOK; the entry is still returned.
    EXPECT_FALSE(rec.ChecksumOK);
    EXPECT_EQ(rec.Name, "c");
}

TEST(TarReader, FieldsAreBoundedByTheirLengths)
{
    // A 100-byte name, a full link name and magic, 32-byte owner names: no zero byte ends
    // them, the next field must not leak in.
    TTarDirRec rec;
    // Name and user name are longer than their fields and must come back cut to 100 and 32; link
    // name, group name and magic fill theirs exactly.
    rec.Name = std::string(120, 'n');
    rec.LinkName = std::string(100, 'l');
    rec.UserName = std::string(40, 'u');
    rec.GroupName = std::string(32, 'g');
    rec.Magic = "ustar  x";
    uint8_t header[512];
    BuildTarHeader(rec, header);
    TTarDirRec back;
    ParseTarHeader(header, back);
    EXPECT_EQ(back.Name, std::string(100, 'n'));
    EXPECT_EQ(back.LinkName, std::string(100, 'l'));
    EXPECT_EQ(back.UserName, std::string(32, 'u'));
    EXPECT_EQ(back.GroupName, std::string(32, 'g'));
    EXPECT_EQ(back.Magic, "ustar  x");
    // The checksum still matches a header built from over-long fields.
    EXPECT_TRUE(back.ChecksumOK);
}

TEST(TarReader, TruncatedArchives)
{
    TempDir dir;
    {
        TTarWriter tar(dir.File("t.tar"), fmCreate);
        TMemoryStream src;
        // 2000 bytes take four data records, so the whole archive is 512 + 2048 + 512 bytes before
        // cutting.
        std::string data(2000, 'q');
        src.Write(data.data(), 2000);
        src.Seek(0, TSeekOrigin::soBeginning);
        tar.AddStream(src, "q", kWhen);
    }
    std::string a = ReadFileText(dir.File("t.tar"));
    TTarDirRec rec;
    // Cut inside a header: a read error.
    WriteFileText(dir.File("cut.tar"), a.substr(0, 300));
    {
        TTarArchive tar(dir.File("cut.tar"), fmOpenRead);
        EXPECT_THROW(tar.FindNext(rec), EReadError);
    }
    // Cut inside the data: the reader of the entry says so, and so does the next header.
    WriteFileText(dir.File("cut.tar"), a.substr(0, 512 + 1000));
    {
        TMyTarArchive tar(dir.File("cut.tar"), fmOpenRead);
        ASSERT_TRUE(tar.FindNext(rec));
        ASSERT_TRUE(tar.PrepareRead());
        std::string buf(4096, '\0');
        // Only 1000 of the 2000 data bytes are there: the first read returns them and the next
        // returns -1, not the 0 that marks the end of complete data.
        EXPECT_EQ(tar.ReadRaw(buf.data(), 4096), 1000);
        EXPECT_EQ(tar.ReadRaw(buf.data(), 4096), -1);
        // Reset goes back to the first header, so each check below starts from the entry again.
        tar.Reset();
        ASSERT_TRUE(tar.FindNext(rec));
        // Skipping the missing rest of the data to reach the next header throws.
        EXPECT_THROW(tar.FindNext(rec), EReadError);
        tar.Reset();
        ASSERT_TRUE(tar.FindNext(rec));
        TMemoryStream out;
        EXPECT_THROW(tar.ReadFile(out), EReadError);
    }
    // The end record missing: cut short as well.
    WriteFileText(dir.File("cut.tar"), a.substr(0, a.size() - 512));
    {
        TTarArchive tar(dir.File("cut.tar"), fmOpenRead);
        ASSERT_TRUE(tar.FindNext(rec));
        // Without the end record the file stops after the data, and FindNext throws instead of
        // returning false.
        EXPECT_THROW(tar.FindNext(rec), EReadError);
    }
}

TEST(TarReader, PiecewiseReadingAndPadding)
{
    TempDir dir;
    {
        TMyTarWriter tar(dir.File("p.tar"), fmCreate);
        tar.BeginEntry("first", kWhen);
        tar.WriteRaw("0123456789", 10);
        tar.EndEntry();
        tar.BeginEntry("second", kWhen);
        tar.WriteRaw("abc", 3);
        tar.EndEntry();
    }
    TMyTarArchive tar(dir.File("p.tar"), fmOpenRead);
    TTarDirRec rec;
    ASSERT_TRUE(tar.FindNext(rec));
    ASSERT_TRUE(tar.PrepareRead());
    char buf[8];
    // Only 4 of first's 10 bytes are read.
    EXPECT_EQ(tar.ReadRaw(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    // Leaving early still lands on the next header.
    tar.SkipPadding();
    ASSERT_TRUE(tar.FindNext(rec));
    EXPECT_EQ(rec.Name, "second");
    ASSERT_TRUE(tar.PrepareRead());
    // second holds 3 bytes, so a read of 8 gets 3 and the next gets 0 for the end of the entry.
    EXPECT_EQ(tar.ReadRaw(buf, 8), 3);
    EXPECT_EQ(tar.ReadRaw(buf, 8), 0);
    tar.SkipPadding();
    // After the last entry's padding comes the end record, so FindNext returns false.
    EXPECT_FALSE(tar.FindNext(rec));
}

TEST(TarInterop, GnuTarListsAndExtractsOurArchive)
{
    TempDir dir;
    // 70000 bytes is not a whole number of records, so the last one is padded; the byte values
    // vary and include zeros.
    std::string payload(70000, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 31 % 251);
    {
        // One archive mixes a whole-stream entry and a streamed entry.
        TMyTarWriter tar(dir.File("o.tar"), fmCreate);
        TMemoryStream small;
        small.Write("settings", 8);
        small.Seek(0, TSeekOrigin::soBeginning);
        ASSERT_TRUE(tar.AddStream(small, "small.txt", kWhen));
        ASSERT_TRUE(tar.BeginEntry("data.bin", kWhen));
        ASSERT_EQ(tar.WriteRaw(payload.data(), static_cast<int64_t>(payload.size())),
                  static_cast<int64_t>(payload.size()));
        ASSERT_TRUE(tar.EndEntry());
        ASSERT_TRUE(tar.Close());
    }
    // TZ=UTC makes tar show the stored mtime as 13:45, and the warning option keeps the single end
    // record from being reported.
    CommandResult list = RunProgram({"env", "TZ=UTC", "tar", "--warning=no-alone-zero-block", "-tvf", dir.File("o.tar")});
    EXPECT_EQ(list.exitCode, 0) << list.output;
    EXPECT_NE(list.output.find("8 2024-03-05 13:45 small.txt"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("70000 2024-03-05 13:45 data.bin"), std::string::npos) << list.output;

    // Extraction needs the target directory to exist.
    ASSERT_EQ(mkdir(dir.File("x").c_str(), 0700), 0);
    CommandResult x = RunProgram({"env", "TZ=UTC", "tar", "--warning=no-alone-zero-block", "-xf", dir.File("o.tar"), "-C",
                                  dir.File("x")});
    EXPECT_EQ(x.exitCode, 0) << x.output;
    EXPECT_EQ(ReadFileText(dir.File("x/small.txt")), "settings");
    EXPECT_TRUE(ReadFileText(dir.File("x/data.bin")) == payload);
}

TEST(TarInterop, WeReadAnArchiveMadeByGnuTar)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("in").c_str(), 0700), 0);
    std::string big(5000, 'b');
    WriteFileText(dir.File("in/a.txt"), "alpha");
    WriteFileText(dir.File("in/big.sql"), big);
    // Each of the gnu, ustar and posix formats must read, with 5000 bytes spanning several
    // records.
    for (const char* format : {"gnu", "ustar", "posix"}) {
        std::string archive = dir.File(std::string("g-") + format + ".tar");
        CommandResult c = RunProgram({"env", "TZ=UTC", "tar", "--format", format, "-cf", archive, "-C", dir.File("in"),
                                      "a.txt", "big.sql"});
        ASSERT_EQ(c.exitCode, 0) << c.output;
        TMyTarArchive tar(archive, fmOpenRead);
        TTarDirRec rec;
        std::string names;
        while (tar.FindNext(rec)) {
            // posix archives carry extended headers of their own before an entry.
            if (rec.Name.find("PaxHeaders") != std::string::npos)
                continue;
            names += rec.Name + ";";
            EXPECT_TRUE(rec.ChecksumOK) << format << " " << rec.Name;
            TMemoryStream out;
            tar.ReadFile(out);
            EXPECT_EQ(out.ToString(), rec.Name == "a.txt" ? "alpha" : big) << format;
        }
        EXPECT_EQ(names, "a.txt;big.sql;") << format;
    }
}

TEST(TarInterop, EntriesOfEightGibibytesUseBase256Sizes)
{
    // 2^33 - 1 is the largest size eleven octal digits hold; 2^33 and 9 GiB + 7 do not.
    const int64_t sizes[] = {(int64_t(1) << 33) - 1, int64_t(1) << 33, 9LL * 1024 * 1024 * 1024 + 7};
    auto entry = [](int64_t size) {
        TTarDirRec rec;
        rec.Name = "huge.sql";
        rec.Size = size;
        rec.DateTime = kWhen;
        rec.Permissions = kAllTarPermissions;
        rec.Magic = "ustar";
        return rec;
    };
    for (int64_t size : sizes) {
        uint8_t header[512];
        BuildTarHeader(entry(size), header);
        TTarDirRec back;
        ParseTarHeader(header, back);
        EXPECT_EQ(back.Size, size);
        EXPECT_TRUE(back.ChecksumOK);
        // A first size byte of 0x80 marks the base-256 form, and it must appear exactly from 2^33
        // up.
        EXPECT_EQ(header[124] == 0x80, size >= (int64_t(1) << 33)) << size;
    }

    // GNU tar reads our header of a 9 GiB entry (the data is a hole in a sparse file),
    // and we read the header Python's GNU-format writer makes for the same size.
    TempDir dir;
    const int64_t size = sizes[2];
    std::string path = dir.File("huge.tar");
    {
        TMyTarWriter tar(path, fmCreate);
        // Only the file and a first header are made here; the next block writes the 9 GiB header
        // over it.
        ASSERT_TRUE(tar.BeginEntry("huge.sql", kWhen));
    }
    {
        TFileStream f(path, fmOpenReadWrite);
        ASSERT_TRUE(WriteTarHeader(f, entry(size)));
    }
    // Extends the file to the header, Records(size) data records and two zero records; the data is
    // left as a hole, so no 9 GiB are written.
    ASSERT_EQ(truncate(path.c_str(), 512 + Records(size) * 512 + 1024), 0);
    CommandResult list = RunProgram({"env", "TZ=UTC", "tar", "-tvf", path});
    EXPECT_EQ(list.exitCode, 0) << list.output;
    // tar prints the size in decimal, which must match the base-256 value.
    EXPECT_NE(list.output.find(std::to_string(size) + " 2024-03-05 13:45 huge.sql"), std::string::npos)
        << list.output;

    std::string pyPath = dir.File("py.tar");
    // Python's tarfile writes a GNU-format header for the same size and mtime; tobuf gives the
    // header alone.
    CommandResult py = RunProgram(
        {"python3", "-c",
         "import sys, tarfile\n"
         "ti = tarfile.TarInfo('huge.sql'); ti.size = int(sys.argv[2]); ti.mtime = 1709646317\n"
         "open(sys.argv[1], 'wb').write(ti.tobuf(tarfile.GNU_FORMAT))\n",
         pyPath, std::to_string(size)});
    ASSERT_EQ(py.exitCode, 0) << py.output;
    // Extended the same way, so our reader finds the end record after the data.
    ASSERT_EQ(truncate(pyPath.c_str(), 512 + Records(size) * 512 + 1024), 0);
    TTarArchive tar(pyPath, fmOpenRead);
    TTarDirRec got;
    ASSERT_TRUE(tar.FindNext(got));
    EXPECT_EQ(got.Size, size);
    EXPECT_TRUE(got.ChecksumOK);
    EXPECT_FALSE(tar.FindNext(got)) << "skips the 9 GiB to the end record";
}
