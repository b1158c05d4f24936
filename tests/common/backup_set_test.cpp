/*
 * Tests TBackupSet, the tar-based container. Writing goes CreateBackup, BeginData, WriteData,
 * EndData; reading goes OpenBackup with newline-separated candidate passwords, Entries, OpenData,
 * ReadData, CloseData. The cases cover round trips for each compression and cipher form, the exact
 * byte layout as seen by external tar and gzip, candidate passwords, and missing or oversized
 * settings entries. They also cover truncation, bit flips, a full device and process file-size
 * limits. WriteContainer and ReadContainer run these sequences and record each step's result, so
 * each case only compares outcomes.
 */
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "backup_set.h"
#include "config_stream.h"
#include "crypto.h"
#include "date_time.h"
#include "encrypt_stream.h"
#include "helpers.h"
#include "tar_file.h"
#include "test_support.h"

namespace {

// A fixed start time for the data entry. Read-backs are compared against it with a half-second
// tolerance.
const TDateTime kStart = EncodeDateTime(2024, 6, 1, 2, 30, 0);

// The generator is seeded, so a given size and seed always give the same bytes. About one row in
// forty is followed by 32 random bytes, which mixes hard-to-compress data into the text. The
// resize cuts the result to exactly size, possibly mid-row.
std::string SampleDump(size_t size, unsigned seed = 7)
{
    std::mt19937 rng(seed);
    std::string s = "-- dump\n";
    while (s.size() < size) {
        s += "INSERT INTO `orders` VALUES (" + std::to_string(rng() % 1000000) + ",'customer " +
             std::to_string(rng() % 5000) + "'," + std::to_string(rng() % 100000) + ");\n";
        if (rng() % 40 == 0)
            for (int i = 0; i < 32; ++i)
                s += static_cast<char>(rng());
    }
    s.resize(size);
    return s;
}

// Mirrors CreateBackup's parameters in the order it takes them: compress, level, password, mode,
// keyLen.
struct Settings {
    bool compress = false;
    int32_t level = 6;
    std::string password;
    int32_t mode = 0;
    int32_t keyLen = 0;
};

// Writes a container the way the engines do; true when every step said so.
bool WriteContainer(const std::string& path, const std::string& dump, const Settings& s,
                    std::string* error = nullptr)
{
    TBackupSet set;
    // Each later step is written as call && ok, so it still runs after an earlier failure. This is
    // how the tests see how later steps behave once something has failed.
    bool ok = set.CreateBackup(path, s.compress, s.level, s.password, s.mode, s.keyLen);
    ok = set.BeginData("/var/backups/dump.sql", kStart) && ok;
    try {
        // Writes in 64 KiB pieces. A short count from WriteData marks a failure. A thrown
        // EBackupWriteError ends the loop, and its text goes to error.
        for (size_t i = 0; i < dump.size(); i += 65536) {
            int n = static_cast<int>(std::min<size_t>(65536, dump.size() - i));
            if (set.WriteData(dump.data() + i, n) != n)
                ok = false;
        }
    } catch (const EBackupWriteError& e) {
        ok = false;
        if (error)
            *error = e.what();
    }
    // EndData still runs after an exception, so the container is always closed.
    if (!set.EndData())
        ok = false;
    return ok;
}

struct ReadBack {
    bool opened = false;
    std::string message;
    bool dataOpened = false;
    std::string data;
    // Holds ReadData's final return: 0 at a clean end, negative on an error. The tests look for
    // -1.
    int last = 0;
    std::string error;
    std::vector<stru_backup_file_info> entries;
};

// Stops at the first step that fails. Later fields keep their defaults, and ErrorText is taken
// before CloseData.
ReadBack ReadContainer(const std::string& path, const std::string& candidates, int piece = 65536)
{
    ReadBack r;
    TBackupSet set;
    r.opened = set.OpenBackup(path, candidates, r.message);
    if (!r.opened)
        return r;
    r.entries = set.Entries();
    r.dataOpened = set.OpenData();
    if (!r.dataOpened) {
        r.error = set.ErrorText();
        return r;
    }
    std::string buf(static_cast<size_t>(piece), '\0');
    for (;;) {
        int n = set.ReadData(buf.data(), piece);
        if (n <= 0) {
            r.last = n;
            break;
        }
        r.data.append(buf.data(), static_cast<size_t>(n));
    }
    r.error = set.ErrorText();
    set.CloseData();
    return r;
}

// The bytes of one entry, as GNU tar extracts them.
std::string TarEntry(const std::string& archive, const std::string& name)
{
    // -O writes the entry to standard output. The warning option silences tar's note about the
    // container ending in a single zero record, as the layout test shows it does.
    CommandResult r = RunProgram({"tar", "--warning=no-alone-zero-block", "-xOf", archive, name});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

// A process-wide file size limit for the life of the object.
class FileSizeLimit {
public:
    // Lowers only the soft limit. SIGXFSZ is ignored, so a write past the limit fails with "File
    // too large" instead of killing the process. The destructor restores both the limit and the
    // handler. The limit applies to the whole process.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    sighandler_t oldHandler_;
};

}  // namespace

TEST(BackupSet, RoundTripEveryStorageForm)
{
    TempDir dir;
    const std::string dump = SampleDump(150000);
    const std::string password = "A long enough container password";
    // pad is the cipher's block size: 16 for AES and 8 for TEA. keyLen picks the AES key length,
    // and 256 selects the agent form tested below.
    const struct {
        const char* what;
        int32_t mode, keyLen;
        size_t pad;
    } ciphers[] = {
        {"no cipher", 0, 0, 0},    {"AES-128", 1, 0, 16}, {"AES-192", 1, 1, 16},
        {"AES-256", 1, 2, 16},     {"AES agent", 1, 256, 16}, {"TEA", 3, 0, 8},
    };
    for (bool compress : {false, true}) {
        for (const auto& c : ciphers) {
            SCOPED_TRACE(std::string(c.what) + (compress ? " compressed" : " plain"));
            std::string path = dir.File("c.bak");
            // Compression level 9. A password is set only when a cipher is chosen.
            Settings s{compress, 9, c.mode ? password : "", c.mode, c.keyLen};
            ASSERT_TRUE(WriteContainer(path, dump, s));

            ReadBack r = ReadContainer(path, c.mode ? "other\n" + password : "");
            ASSERT_TRUE(r.opened) << r.message;
            ASSERT_TRUE(r.dataOpened);
            EXPECT_EQ(r.last, 0);
            ASSERT_EQ(r.entries.size(), 1u);
            EXPECT_EQ(r.entries[0].name, "dump.sql");
            // The tolerance is half a second expressed in days.
            EXPECT_NEAR(r.entries[0].datetime, kStart, 1.0 / 86400 / 2);
            // Compressed data comes back exact; plain ciphered data with its zero padding.
            std::string expect = dump;
            // The outer modulo keeps an aligned dump from gaining a whole extra block. With 150000
            // bytes and a pad of 16, 150000 % 16 is 0, and (16 - 0) % 16 is 0 as well, so nothing
            // is added.
            if (!compress && c.pad)
                expect.append((c.pad - dump.size() % c.pad) % c.pad, '\0');
            EXPECT_TRUE(r.data == expect) << r.data.size() << " bytes read";

            // GNU tar sees the two entries; the data entry is what the layers made of the dump.
            CommandResult list = RunProgram({"tar", "--warning=no-alone-zero-block", "-tf", path});
            EXPECT_EQ(list.exitCode, 0) << list.output;
            // The settings entry always comes first.
            EXPECT_EQ(list.output, "backup.conf\ndump.sql\n");
            std::string entry = TarEntry(path, "dump.sql");
            // The size Entries reports matches the bytes tar extracts, cipher padding and
            // compression included.
            EXPECT_EQ(static_cast<int64_t>(entry.size()), r.entries[0].size);
            // Only forms without a cipher can be checked with outside tools.
            if (c.mode == 0) {
                if (compress) {
                    WriteFileText(dir.File("d.gz"), entry);
                    EXPECT_TRUE(RunProgram({"gzip", "-dc", dir.File("d.gz")}).output == dump);
                } else {
                    EXPECT_TRUE(entry == dump);
                }
            }
        }
    }
}

TEST(BackupSet, SettingsEntryOfACompressedContainerWithoutPassword)
{
    TempDir dir;
    std::string path = dir.File("s.bak");
    // keyLen 5 with mode 0 still goes into the settings unchanged.
    ASSERT_TRUE(WriteContainer(path, "select 1;\n", Settings{true, 9, "", 0, 5}));
    std::string conf = TarEntry(path, "backup.conf");
    TConfigStream s;
    s.Write(conf.data(), static_cast<int64_t>(conf.size()));
    EXPECT_EQ(s.ReadInteger("Compress", -1), 1);
    EXPECT_EQ(s.ReadInteger("Compresslevel", -1), 9);
    EXPECT_EQ(s.ReadInteger("EncryptMode", -1), 0);
    EXPECT_EQ(s.ReadInteger("KeyLen", -1), 5);
    // With no password, the stored hash equals what GetPasswordHash returns for the empty
    // password.
    EXPECT_EQ(s.ReadString("Password", ""), "d47674ac2c7e54972b55dccb0338e717");
    EXPECT_EQ(GetPasswordHash(""), "d47674ac2c7e54972b55dccb0338e717");
    // Record order as written.
    EXPECT_EQ(conf.substr(8, 8), "Compress");
    EXPECT_EQ(conf.substr(28, 12), std::string("\0\0\0\0\x0d\0\0\0", 8) + "Comp");
    // The data entry starts with the gzip magic bytes, so compression happens inside the entry.
    EXPECT_EQ(TarEntry(path, "dump.sql").substr(0, 2), "\x1f\x8b");

    ReadBack r = ReadContainer(path, "");
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.data, "select 1;\n");
}

// The dumped database's defaults ride along as extra records of the settings entry; the
// known records stay as they were, so readers that do not know the extra ones pass them by.
TEST(BackupSet, DatabaseDefaultsAreExtraSettingsRecords)
{
    TempDir dir;
    const std::string with = dir.File("with.bak");
    const std::string without = dir.File("without.bak");
    for (const std::string& path : {with, without}) {
        TBackupSet set;
        if (path == with)
            set.SetDatabaseCharset("utf8mb4", "utf8mb4_unicode_ci");
        ASSERT_TRUE(set.CreateBackup(path, true, 6, "pw", 1, 0));
        ASSERT_TRUE(set.BeginData("dump.sql", kStart));
        set.WriteData("select 1;\n", 10);
        ASSERT_TRUE(set.EndData());
    }
    std::string conf = TarEntry(with, "backup.conf");
    // The with-defaults settings start with the whole settings of the container without them, so
    // the new records come only after the known ones.
    EXPECT_EQ(conf.substr(0, TarEntry(without, "backup.conf").size()), TarEntry(without, "backup.conf"));
    TConfigStream s;
    s.Write(conf.data(), static_cast<int64_t>(conf.size()));
    EXPECT_EQ(s.ReadString("DbCharset", ""), "utf8mb4");
    EXPECT_EQ(s.ReadString("DbCollation", ""), "utf8mb4_unicode_ci");
    EXPECT_EQ(s.ReadInteger("EncryptMode", -1), 1);

    struct Case {
        std::string path, charset, collation;
    } cases[] = {{with, "utf8mb4", "utf8mb4_unicode_ci"}, {without, "", ""}};
    for (const Case& c : cases) {
        TBackupSet set;
        std::string message;
        ASSERT_TRUE(set.OpenBackup(c.path, "pw", message)) << message;
        EXPECT_EQ(set.DatabaseCharset(), c.charset) << c.path;
        EXPECT_EQ(set.DatabaseCollation(), c.collation) << c.path;
        ASSERT_TRUE(set.OpenData());
        char buf[64];
        EXPECT_EQ(set.ReadData(buf, sizeof buf), 10);
        set.CloseData();
    }
}

TEST(BackupSet, CandidatePasswords)
{
    TempDir dir;
    std::string path = dir.File("p.bak");
    // AES in the agent form, so the candidates are matched against a key built from the password.
    ASSERT_TRUE(WriteContainer(path, "data;\n", Settings{true, 6, "Right-One", 1, 256}));
    const struct {
        const char* candidates;
        bool opens;
    } cases[] = {
        {"wrong\nRight-One", true},
        {"wrong\r\nRight-One\r\n", true},  // lines typed on Windows
        {"Right-One\rwrong", true},
        {"Right-One", true},
        {"right-one", false},  // letter case counts
        {"", false},
        {"wrong\n\nRight-On", false},
        {" Right-One", false},
    };
    // Going by the cases, CRLF and a lone CR both separate candidates and a trailing line end is
    // ignored. Case, a leading space and a partial password all count, and every failure reads
    // "Incorrect password".
    for (const auto& c : cases) {
        ReadBack r = ReadContainer(path, c.candidates);
        EXPECT_EQ(r.opened, c.opens) << c.candidates;
        if (c.opens)
            EXPECT_EQ(r.data, "data;\n");
        else
            EXPECT_EQ(r.message, "Incorrect password");
    }
    // A container without a password opens whatever the candidates.
    ASSERT_TRUE(WriteContainer(path, "x", Settings{}));
    EXPECT_TRUE(ReadContainer(path, "anything\nelse").opened);
}

TEST(BackupSet, AgentSelectorUsesTheFirstSixteenPasswordBytes)
{
    TempDir dir;
    std::string path = dir.File("a.bak");
    const std::string password = "0123456789ABCDEF-and-more";
    std::string dump = SampleDump(5000);
    // With no compression, the entry holds just the ciphered dump.
    ASSERT_TRUE(WriteContainer(path, dump, Settings{false, 6, password, 1, 256}));
    std::string entry = TarEntry(path, "dump.sql");
    // 5000 % 16 = 8, so 8 zero bytes pad the entry out to 5008.
    ASSERT_EQ(entry.size(), 5008u);
    TAesContext aes;
    // The AES key is the first 16 password bytes, used as a 128-bit key.
    ASSERT_EQ(AesSetKey(aes, reinterpret_cast<const uint8_t*>(password.data()), 128), 0);
    auto* p = reinterpret_cast<uint8_t*>(entry.data());
    // Decrypting the whole entry with that key gives the dump and its zero padding, so nothing
    // else is mixed into the entry.
    AesDecrypt(aes, p, entry.size(), p);
    EXPECT_TRUE(entry == dump + std::string(8, '\0'));
}

TEST(BackupSet, ExactLayoutOfAKilobyteDump)
{
    TempDir dir;
    std::string path = dir.File("k.bak");
    std::string dump(1024, 'k');
    ASSERT_TRUE(WriteContainer(path, dump, Settings{}));
    std::string f = ReadFileText(path);
    // backup.conf: header and 174 bytes in one record; the data: header and two records;
    // the end record.
    ASSERT_EQ(f.size(), 512u + 512u + 512u + 1024u + 512u);
    EXPECT_EQ(f.substr(0, 12), std::string("backup.conf\0", 12));
    // tar stores sizes in octal: 256 octal is 2*64 + 5*8 + 6 = 174.
    EXPECT_EQ(f.substr(124, 12), "        256 ");
    EXPECT_EQ(f.substr(1024, 9), std::string("dump.sql\0", 9));
    // 2000 octal is 1024, the dump's size.
    EXPECT_EQ(f.substr(1024 + 124, 12), "       2000 ");
    // "ustar" followed by spaces is the GNU form of the header magic.
    EXPECT_EQ(f.substr(1024 + 257, 8), "ustar   ");
    // 1024 is exactly two 512-byte records, so no fill bytes follow the data.
    EXPECT_TRUE(f.substr(1536, 1024) == dump) << "no padding";
    // A single zero record ends the archive.
    EXPECT_EQ(f.substr(2560), std::string(512, '\0'));
}

TEST(BackupSet, ArchiveWithoutSettingsEntryReadsAsPlainData)
{
    TempDir dir;
    std::string path = dir.File("n.bak");
    {
        // A plain tar archive with no settings entry, written directly with TTarWriter.
        TTarWriter tar(path, fmCreate);
        TMemoryStream src;
        src.Write("plain dump\n", 11);
        src.Seek(0, TSeekOrigin::soBeginning);
        tar.AddStream(src, "first.sql", kStart);
        src.Seek(0, TSeekOrigin::soBeginning);
        tar.AddStream(src, "second.sql", kStart);
    }
    // Without settings, both entries are listed and the first one is read as plain data.
    ReadBack r = ReadContainer(path, "");
    ASSERT_TRUE(r.opened) << r.message;
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[1].name, "second.sql");
    EXPECT_EQ(r.data, "plain dump\n");

    // An empty settings entry is a missing header.
    {
        TTarWriter tar(path, fmCreate);
        TMemoryStream empty;
        // The upper-case name is still taken as the settings entry, so its emptiness is what
        // refuses the open.
        tar.AddStream(empty, "BACKUP.CONF", kStart);
    }
    r = ReadContainer(path, "");
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.message, "Backup file header is missing");

    // Only a settings entry: it opens, and there is no data to read.
    ASSERT_TRUE(WriteContainer(path, "", Settings{}));
    {
        TBackupSet set;
        std::string message;
        ASSERT_TRUE(set.OpenBackup(path, "", message));
        EXPECT_TRUE(set.OpenData()) << "the data entry exists, empty";
        char buf[16];
        EXPECT_EQ(set.ReadData(buf, 16), 0);
    }
}

TEST(BackupSet, OversizedSettingsEntryIsRefused)
{
    TempDir dir;
    std::string path = dir.File("o.bak");
    {
        TTarWriter tar(path, fmCreate);
        TMemoryStream big;
        // 2 MiB of zeros; the settings entry is refused as damaged, not parsed.
        big.SetSize(2 << 20);
        tar.AddStream(big, "backup.conf", kStart);
    }
    ReadBack r = ReadContainer(path, "");
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.message, "Backup file is damaged or truncated");
}

TEST(BackupSet, FullDeviceFailsEveryStep)
{
    TBackupSet set;
    // Writing to /dev/full fails with ENOSPC. Each later step must fail too, and ErrorText keeps
    // the system's wording.
    EXPECT_FALSE(set.CreateBackup("/dev/full", true, 6, "", 0, 0));
    EXPECT_FALSE(set.BeginData("dump.sql", kStart));
    EXPECT_THROW(set.WriteData("abc", 3), EBackupWriteError);
    EXPECT_FALSE(set.EndData());
    EXPECT_EQ(set.ErrorText(), "No space left on device");
}

TEST(BackupSet, UncreatableFileRaises)
{
    TBackupSet set;
    // An uncreatable or missing path throws EFOpenError instead of returning false.
    EXPECT_THROW(set.CreateBackup("/nonexistent-folder/x.bak", false, 6, "", 0, 0), EFOpenError);
    std::string message;
    EXPECT_THROW(set.OpenBackup("/nonexistent-folder/x.bak", "", message), EFOpenError);
}

TEST(BackupSet, FileSizeLimitNeverGivesACompleteLookingContainer)
{
    TempDir dir;
    const std::string dump = SampleDump(300000, 11);
    const Settings forms[] = {
        {false, 6, "", 0, 0},
        {true, 6, "", 0, 0},
        {false, 6, "pw", 1, 0},
        {true, 6, "pw", 1, 2},
        {true, 6, "pw", 3, 0},
    };
    for (const Settings& s : forms) {
        SCOPED_TRACE(std::to_string(s.compress) + "/" + std::to_string(s.mode));
        std::string path = dir.File("limit.bak");
        ASSERT_TRUE(WriteContainer(path, dump, s));
        const int64_t full = static_cast<int64_t>(GetFileSize64(path));

        // Limits are placed around the settings records (1024), the data header (1536) and an
        // arbitrary mid point (70000, 70001). More follow every 24577 bytes from 8192, then 1 to
        // 1024 bytes short of the full size, then the full size, which must succeed.
        std::vector<int64_t> limits = {100, 1023, 1024, 1100, 1536, 4096, 70000, 70001};
        for (int64_t l = 8192; l < full; l += 24577)
            limits.push_back(l);
        for (int64_t d : {1, 100, 511, 512, 513, 1024})
            limits.push_back(full - d);
        limits.push_back(full);
        for (int64_t limit : limits) {
            if (limit <= 0)
                continue;
            unlink(path.c_str());
            std::string error;
            bool ok;
            {
                FileSizeLimit guard(static_cast<rlim_t>(limit));
                ok = WriteContainer(path, dump, s, &error);
            }
            // Writing succeeds exactly when the limit covers the whole file.
            EXPECT_EQ(ok, limit >= full) << "limit " << limit << " of " << full;
            // The reason reaches the caller in the system's words.
            if (!error.empty() && s.compress && limit >= 1536) {
                EXPECT_EQ(error, std::string("dump.sql: File too large. ") + kBackupNoSpace);
            } else if (!error.empty()) {
                EXPECT_EQ(error, "File too large");
            }
            if (!ok) {
                // What is on disk never reads back as the whole dump.
                ReadBack r = ReadContainer(path, s.password);
                // Only the dump's length is compared, so cipher padding on the end still counts as
                // complete.
                bool complete = r.opened && r.dataOpened && r.last == 0 &&
                                r.data.substr(0, std::min(r.data.size(), dump.size())) == dump;
                EXPECT_FALSE(complete) << "limit " << limit;
                if (!r.opened) {
                    EXPECT_FALSE(r.message.empty());
                }
            }
        }
    }
}

TEST(BackupSet, TruncatedContainersReportDamage)
{
    TempDir dir;
    const std::string dump = SampleDump(140000, 3);
    const Settings forms[] = {
        {false, 6, "", 0, 0},
        {true, 6, "", 0, 0},
        {false, 6, "pw", 1, 0},
        {true, 6, "pw", 3, 0},
    };
    for (const Settings& s : forms) {
        SCOPED_TRACE(std::to_string(s.compress) + "/" + std::to_string(s.mode));
        std::string path = dir.File("t.bak");
        ASSERT_TRUE(WriteContainer(path, dump, s));
        const std::string whole = ReadFileText(path);
        // The cuts land inside the settings header, its record and the data header, then every
        // 7919 bytes, then near the end, including inside the final zero record.
        std::vector<size_t> cuts = {0, 1, 511, 512, 600, 1024, 1536, 1600};
        for (size_t c = 2048; c < whole.size(); c += 7919)
            cuts.push_back(c);
        for (size_t d : {1, 17, 511, 512, 513})
            cuts.push_back(whole.size() - d);
        for (size_t cut : cuts) {
            WriteFileText(dir.File("cut.bak"), whole.substr(0, cut));
            ReadBack r = ReadContainer(dir.File("cut.bak"), s.password);
            if (!r.opened) {
                EXPECT_FALSE(r.message.empty()) << cut;
                continue;
            }
            // Opened (the cut lies past the headers OpenBackup needs): reading must fail.
            EXPECT_TRUE(!r.dataOpened || r.last == -1) << "cut at " << cut;
            EXPECT_FALSE(r.error.empty()) << cut;
        }
    }
}

TEST(BackupSet, BitFlipsInCompressedDataAreCaught)
{
    TempDir dir;
    const std::string dump = SampleDump(100000, 5);
    for (int32_t mode : {0, 1}) {
        std::string path = dir.File("f.bak");
        ASSERT_TRUE(WriteContainer(path, dump, Settings{true, 6, mode ? "pw" : "", mode, 0}));
        const std::string whole = ReadFileText(path);
        // The data entry's bytes start after the settings header, its record and the data header
        // (3 * 512 = 1536) and stop before the final 512-byte zero record.
        const size_t dataStart = 1536;
        const size_t dataLen = whole.size() - 512 - dataStart;
        // A fixed seed makes the 60 flip positions the same on every run.
        std::mt19937 rng(99);
        for (int i = 0; i < 60; ++i) {
            std::string bad = whole;
            size_t pos = dataStart + rng() % dataLen;
            bad[pos] = static_cast<char>(bad[pos] ^ (1 << (rng() % 8)));
            WriteFileText(dir.File("flip.bak"), bad);
            ReadBack r = ReadContainer(dir.File("flip.bak"), mode ? "pw" : "");
            ASSERT_TRUE(r.opened);
            // Either the damage is found, or it hit bytes that carry nothing (gzip header
            // time, cipher padding): the dump is then still exactly right.
            if (r.dataOpened && r.last == 0) {
                EXPECT_TRUE(r.data == dump) << "flip at " << pos;
            } else {
                EXPECT_FALSE(r.error.empty());
            }
        }
    }
    // Flips anywhere, in any form: never a crash, always an answer.
    std::string path = dir.File("g.bak");
    // Plain AES, with a flip every 37 bytes across the whole file, headers included. The only
    // requirement is that opening either gives a message or the read finishes.
    ASSERT_TRUE(WriteContainer(path, SampleDump(20000), Settings{false, 6, "pw", 1, 0}));
    const std::string whole = ReadFileText(path);
    for (size_t pos = 0; pos < whole.size(); pos += 37) {
        std::string bad = whole;
        bad[pos] = static_cast<char>(bad[pos] ^ 0x5a);
        WriteFileText(dir.File("flip.bak"), bad);
        ReadBack r = ReadContainer(dir.File("flip.bak"), "pw");
        if (!r.opened) {
            EXPECT_FALSE(r.message.empty());
        }
    }
}

TEST(BackupSet, DestroyedWithoutEndDataReadsAsCutShort)
{
    TempDir dir;
    std::string path = dir.File("d.bak");
    {
        TBackupSet set;
        ASSERT_TRUE(set.CreateBackup(path, false, 6, "", 0, 0));
        ASSERT_TRUE(set.BeginData("dump.sql", kStart));
        // EndData is never called, so the data header keeps the size it was given at BeginData.
        set.WriteData("abc", 3);
    }
    std::string f = ReadFileText(path);
    EXPECT_EQ(f.substr(1024 + 124, 12), "          0 ") << "the header still says 0";
    ReadBack r = ReadContainer(path, "");
    // A data size of 0 against the bytes present makes OpenBackup refuse the file as damaged.
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.message, "Backup file is damaged or truncated");
}
