/*
 * Tests the backup file layer: how a target name is built from a format, how a backup is written
 * and made final, how it is read back and checked, and how the database's defaults are carried. A
 * writer goes through Create, Write, an optional Finish, then Commit. Until Commit, the data sits
 * under a hidden unfinished name in the same folder and the last backup keeps its name; Abandon,
 * or dropping the writer, discards the data. Each test works in its own TempDir and compares full
 * folder listings, so stray files show up. The gzip thread count is process-wide, so tests that
 * change it restore it to 0 with a scope guard.
 */
#include "backup_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "backup_set.h"
#include "gzip_stream.h"
#include "test_support.h"

namespace {

// access follows links, so a link whose target is gone counts as absent here.
bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Lists one level only, dot files included, and sorts the names so they can be compared with
// literal vectors whatever order the directory returns.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A dump with a run of zero bytes longer than a chunk in its middle: only the zeros that pad
// the last cipher block may go.
std::string SampleDump()
{
    // The statements make up about 150000 bytes of compressible text. The zero run that follows is
    // longer than a chunk, and the trailer after it means a reader that strips trailing zeros
    // would lose real data.
    std::string dump;
    // The loop stops once the size reaches 150000, so the text ends on a line boundary a little
    // past that.
    for (int i = 0; dump.size() < 150000; ++i)
        dump += "INSERT INTO t VALUES (" + std::to_string(i) + ",'row');\n";
    dump += std::string(70001, '\0');
    dump += "-- end\n";
    return dump;
}

// A negative Read ends the loop the same way as end of data, so a read error only shows up as a
// shorter string in the caller's comparison.
std::string ReadAll(TBackupFileReader& reader)
{
    std::string out;
    char buf[10000];
    for (int n; (n = reader.Read(buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

}  // namespace

TEST(BackupFileName, FormatAndOutputTypeChooseTheExtension)
{
    // rule is the configured path. Its extension is replaced by one chosen from the format number
    // and the XML flag. For example, "/b/a.dat" with format 2 becomes "/b/a.sql.gz". The dot in
    // "/b.d" belongs to the folder, so an extension is appended there. Format 7 is out of range
    // and gets the same name as 0.
    struct Case {
        std::string rule;
        int format;
        bool xml;
        std::string name;
    } cases[] = {
        {"/b/a.dat", 0, false, "/b/a.bak"},     {"/b/a.dat", 1, false, "/b/a.sql"},
        {"/b/a.dat", 2, false, "/b/a.sql.gz"},  {"/b/a.xml", 0, true, "/b/a.xml.bak"},
        {"/b/a.xml", 1, true, "/b/a.xml"},      {"/b/a.xml", 2, true, "/b/a.xml.gz"},
        {"/b.d/a", 2, false, "/b.d/a.sql.gz"},  {"/b/a.dat", 7, false, "/b/a.bak"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BackupFileName(c.rule, BackupFormatOf(c.format), c.xml), c.name) << c.rule << " " << c.format;
}

// Every format: written under its unfinished name while the last backup of that name stays,
// renamed when whole, and read back as the dump it was given.
TEST(BackupFile, EachFormatReplacesTheLastBackupOnlyWhenWholeAndReadsBack)
{
    // mode is the encrypt mode. It is non-zero only together with a password, as in the AES and
    // TEA rows.
    struct Case {
        const char* name;
        TBackupFormat format;
        bool compress;
        int32_t mode;
        std::string password;
    } cases[] = {
        {"raw", TBackupFormat::Raw, false, 0, ""},
        {"gzip", TBackupFormat::Gzip, false, 0, ""},
        {"container", TBackupFormat::Container, false, 0, ""},
        {"container gzip", TBackupFormat::Container, true, 0, ""},
        {"container AES", TBackupFormat::Container, false, 1, "secret"},
        {"container AES gzip", TBackupFormat::Container, true, 1, "secret"},
        {"container TEA", TBackupFormat::Container, false, 3, "tea"},
    };
    // One deflate stream, and blocks on four threads (a dump of several blocks).
    struct ThreadsBack {
        // Runs on scope exit even when an ASSERT returns early, so later tests never inherit the
        // four-thread setting.
        ~ThreadsBack() { SetGzipThreads(0); }
    } threadsBack;
    for (unsigned threads : {1u, 4u}) {
        SetGzipThreads(threads);
        // One sample is about 220 KB. Four samples give the four-thread run a dump of several
        // blocks, so the threads actually share the work.
        const std::string dump = threads == 1 ? SampleDump() : SampleDump() + SampleDump() + SampleDump() + SampleDump();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            TempDir dir;
            const std::string file = dir.File("nightly" + std::string(BackupFileExtension(c.format, false)));
            // Stands for the last good backup. Its text must survive every step before Commit.
            WriteFileText(file, "the last good backup");

            TBackupWriteOptions options;
            options.format = c.format;
            options.compress = c.compress;
            options.password = c.password;
            options.encryptMode = c.mode;
            options.tag = "job7";
            std::string error;
            auto writer = TBackupFileWriter::Create(file, options, error);
            ASSERT_TRUE(writer) << error;
            // The unfinished name is a hidden file in the same folder. It carries the tag and the
            // target's file name and ends in .part.
            EXPECT_EQ(writer->UnfinishedName(), dir.File(".vandrel-job7-" + file.substr(file.rfind('/') + 1) + ".part"));
            // 30000 does not divide the dump, so the last Write is shorter, and some pieces start
            // or end inside the zero run.
            for (size_t at = 0; at < dump.size(); at += 30000)
                ASSERT_TRUE(writer->Write(dump.data() + at, static_cast<uint32_t>(std::min<size_t>(30000, dump.size() - at))))
                    << writer->ErrorText();
            // Finish completes the data, yet the target still holds the old text and the
            // unfinished file still exists. Only Commit replaces the target.
            ASSERT_TRUE(writer->Finish()) << writer->ErrorText();
            EXPECT_EQ(ReadFileText(file), "the last good backup");
            EXPECT_TRUE(Exists(writer->UnfinishedName()));
            ASSERT_TRUE(writer->Commit()) << writer->ErrorText();
            EXPECT_FALSE(Exists(writer->UnfinishedName()));
            // After Commit the folder holds the target alone.
            EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{file.substr(file.rfind('/') + 1)});

            // Candidates are separated by newlines, with a wrong one first. Formats without a
            // password get the same string and must ignore it.
            auto reader = TBackupFileReader::Open(file, c.format, "wrong\n" + c.password, error);
            ASSERT_TRUE(reader) << error;
            EXPECT_EQ(ReadAll(*reader), dump);
            // A second reader is opened because the first one has already been read to its end.
            auto check = TBackupFileReader::Open(file, c.format, c.password, error);
            ASSERT_TRUE(check) << error;
            EXPECT_TRUE(check->CheckWhole()) << check->ErrorText();
        }
    }
}

// A writer given up on, or dropped, leaves the last backup as it was and nothing else.
TEST(BackupFile, AnUnfinishedFileNeverTakesTheName)
{
    // Covers every format, both with Abandon before the reset and with only the reset.
    for (TBackupFormat format : {TBackupFormat::Raw, TBackupFormat::Gzip, TBackupFormat::Container}) {
        for (bool abandon : {true, false}) {
            TempDir dir;
            const std::string file = dir.File("a" + std::string(BackupFileExtension(format, false)));
            WriteFileText(file, "kept");
            TBackupWriteOptions options;
            options.format = format;
            options.tag = "job3";
            std::string error;
            auto writer = TBackupFileWriter::Create(file, options, error);
            ASSERT_TRUE(writer) << error;
            ASSERT_TRUE(writer->Write("partial", 7));
            if (abandon)
                writer->Abandon();
            // Dropping the writer without Commit must remove the unfinished file whether or not
            // Abandon ran first.
            writer.reset();
            EXPECT_EQ(ReadFileText(file), "kept");
            // Only the original file may remain.
            EXPECT_EQ(Names(dir.Path()).size(), 1u);
        }
    }
}

// Raw and gzip fail with the same wording, while the container has its own. Each message ends in
// the system's text for the error.
TEST(BackupFile, ANameThatCannotBeAFileFailsInTheFormatsWords)
{
    TempDir dir;
    // Directories take the target names, so creating a file under those names must fail.
    ASSERT_EQ(mkdir(dir.File("a.sql").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.File("a.bak").c_str(), 0700), 0);
    struct Case {
        std::string file;
        TBackupFormat format;
        std::string error;
    } cases[] = {
        {dir.File("a.sql"), TBackupFormat::Raw, "Failed to create the raw backup: Is a directory"},
        {dir.File("a.bak"), TBackupFormat::Container, "Failed to write backup : Is a directory"},
        {dir.File("gone/a.sql.gz"), TBackupFormat::Gzip, "Failed to create the raw backup: No such file or directory"},
        {dir.File("gone/a.bak"), TBackupFormat::Container, "Failed to write backup : No such file or directory"},
    };
    for (const Case& c : cases) {
        TBackupWriteOptions options;
        options.format = c.format;
        options.tag = "job1";
        std::string error;
        EXPECT_FALSE(TBackupFileWriter::Create(c.file, options, error));
        EXPECT_EQ(error, c.error);
    }
    // The failed Creates leave no unfinished files, only the two directories.
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a.bak", "a.sql"}));
}

// The longest name a folder takes still has an unfinished name.
TEST(BackupFile, ALongNameIsWrittenAndRenamed)
{
    TempDir dir;
    // 251 + 4 = 255 bytes, the usual name limit on Linux file systems. Adding the hidden prefix,
    // tag and .part to it cannot fit, yet Create and Commit must still succeed.
    const std::string file = dir.File(std::string(251, 'n') + ".sql");
    TBackupWriteOptions options;
    options.format = TBackupFormat::Raw;
    options.tag = "job12345";
    std::string error;
    auto writer = TBackupFileWriter::Create(file, options, error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->Write("x", 1));
    // Commit is called without Finish, so Commit on its own must complete the data.
    ASSERT_TRUE(writer->Commit()) << writer->ErrorText();
    EXPECT_EQ(ReadFileText(file), "x");
    // Once committed, nothing is left for the tag to clean up.
    EXPECT_EQ(RemoveUnfinishedBackups(dir.Path(), "job12345").size(), 0u);
}

TEST(BackupFile, OnlyTheTagsUnfinishedFilesAreRemoved)
{
    TempDir dir;
    // Only the first two match: tag job7, the prefix and .part. The rest are a longer tag that
    // starts with job7, a name without .part, a plain file and a name without the prefix.
    for (const char* name : {".vandrel-job7-a.sql.part", ".vandrel-job7-b.bak.part", ".vandrel-job77-a.sql.part",
                             ".vandrel-job7-a.sql", "a.sql", "job7-a.sql.part"})
        WriteFileText(dir.File(name), "x");
    // A directory that fits the pattern is left alone.
    ASSERT_EQ(mkdir(dir.File(".vandrel-job7-d.part").c_str(), 0700), 0);
    // Returns the full paths it removed, in no set order, hence the sort.
    std::vector<std::string> removed = RemoveUnfinishedBackups(dir.Path(), "job7");
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{dir.File(".vandrel-job7-a.sql.part"),
                                                 dir.File(".vandrel-job7-b.bak.part")}));
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{".vandrel-job7-a.sql", ".vandrel-job7-d.part",
                                                           ".vandrel-job77-a.sql.part", "a.sql", "job7-a.sql.part"}));
}

// Damage and missing data, found by reading the whole backup before anything is fed.
TEST(BackupFile, TheWholeFileCheckFindsDamageAndMissingData)
{
    TempDir dir;
    const std::string dump = SampleDump();
    // Writes data in the given form under name and returns the resulting file's bytes, which the
    // cases then cut or alter.
    auto make = [&](const std::string& name, TBackupFormat format, bool compress, const std::string& data) {
        std::string file = dir.File(name);
        TBackupWriteOptions options;
        options.format = format;
        options.compress = compress;
        std::string error;
        auto writer = TBackupFileWriter::Create(file, options, error);
        EXPECT_TRUE(writer && writer->Write(data.data(), static_cast<uint32_t>(data.size())) && writer->Commit());
        return ReadFileText(file);
    };
    std::string gz = make("g.sql.gz", TBackupFormat::Gzip, false, dump);
    std::string bak = make("g.bak", TBackupFormat::Container, true, dump);
    std::string badLength = gz;
    // A gzip stream ends with the uncompressed length modulo 2^32, little-endian. Flipping a bit
    // in the last byte therefore changes the length's high byte while leaving the deflate data
    // intact.
    badLength[badLength.size() - 1] ^= 0x01;

    struct Case {
        const char* name;
        TBackupFormat format;
        std::string data;
        bool opens;
        std::string error;  // "" any
    } cases[] = {
        {"gzip cut short", TBackupFormat::Gzip, gz.substr(0, gz.size() - 100), true, ""},
        {"gzip with a wrong length", TBackupFormat::Gzip, badLength, true, ""},
        {"container cut short", TBackupFormat::Container, bak.substr(0, bak.size() - 2000), false, kBackupDamaged},
        {"empty raw", TBackupFormat::Raw, "", true, kBackupNoData},
        {"empty gzip", TBackupFormat::Gzip, "", true, kBackupNoData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case reuses one file name, overwriting the previous case's data.
        std::string file = dir.File("case");
        WriteFileText(file, c.data);
        std::string error;
        auto reader = TBackupFileReader::Open(file, c.format, "", error);
        // A container cut 2000 bytes short is refused by Open itself. The gzip and raw cases open
        // fine and only fail in CheckWhole.
        if (!c.opens) {
            EXPECT_FALSE(reader);
            EXPECT_EQ(error, c.error);
            continue;
        }
        ASSERT_TRUE(reader) << error;
        EXPECT_FALSE(reader->CheckWhole());
        EXPECT_FALSE(reader->ErrorText().empty());
        // An empty expected error means any non-empty text is accepted.
        if (!c.error.empty()) {
            EXPECT_EQ(reader->ErrorText(), c.error);
        }
    }
}

// A gzip backup given up on in mid-write (a cancelled job) stops its deflate threads at once.
TEST(BackupFile, AGzipWriterGivenUpOnLeavesNoThreadBehind)
{
    struct ThreadsBack {
        ~ThreadsBack() { SetGzipThreads(0); }
    } threadsBack;
    SetGzipThreads(4);
    // Counted before any writer runs, so the threads each writer starts can be measured against
    // it.
    const size_t before = ThreadsOfProcess();
    std::string dump;
    // At least 12 blocks, so all four workers have blocks queued when the writer is stopped.
    while (dump.size() < 12 * kGzipBlockSize)
        dump += SampleDump();
    for (bool container : {false, true}) {
        for (bool abandon : {true, false}) {
            SCOPED_TRACE(std::string(container ? "container" : "gzip") + (abandon ? ", abandoned" : ", dropped"));
            TempDir dir;
            TBackupWriteOptions options;
            options.format = container ? TBackupFormat::Container : TBackupFormat::Gzip;
            options.compress = true;
            // The container case adds AES on top of compression, so the cipher layer is stopped as
            // well. The gzip case has no password.
            options.password = container ? "secret" : "";
            options.encryptMode = container ? 1 : 0;
            std::string error;
            // Both forms use the same file name here; the name plays no part in choosing the
            // format.
            auto writer = TBackupFileWriter::Create(dir.File("a.gz"), options, error);
            ASSERT_TRUE(writer) << error;
            ASSERT_TRUE(writer->Write(dump.data(), static_cast<uint32_t>(dump.size()))) << writer->ErrorText();
            // Write has already started deflate threads beyond the starting count.
            EXPECT_GT(ThreadsOfProcess(), before);
            if (abandon)
                writer->Abandon();
            writer.reset();
            // The count must return to what it was before this writer, whether Abandon ran or the
            // writer was only dropped.
            EXPECT_EQ(ThreadsOfProcessAfterJoins(before), before);
            // No target existed and the unfinished file is gone, so the folder must be empty.
            EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{});
        }
    }
}

// The unfinished name can be guessed: a link planted there by someone who can write the
// backup folder must not make the writer empty or fill the file the link points to.
TEST(BackupFile, ALinkPlantedUnderTheUnfinishedNameIsNeverWrittenThrough)
{
    for (TBackupFormat format : {TBackupFormat::Raw, TBackupFormat::Gzip, TBackupFormat::Container}) {
        TempDir dir;
        const std::string victim = dir.File("victim.txt");
        WriteFileText(victim, "precious");
        const std::string file = dir.File("b" + std::string(BackupFileExtension(format, false)));
        TBackupWriteOptions options;
        options.format = format;
        options.tag = "job4";
        // The link sits exactly where the writer will put its unfinished file and points at the
        // victim.
        ASSERT_EQ(symlink(victim.c_str(), UnfinishedBackupName(file, options.tag).c_str()), 0);
        std::string error;
        auto writer = TBackupFileWriter::Create(file, options, error);
        ASSERT_TRUE(writer) << error;
        ASSERT_TRUE(writer->Write("data\n", 5));
        ASSERT_TRUE(writer->Finish() && writer->Commit()) << writer->ErrorText();
        writer.reset();
        // The link was never followed for writing, so the victim keeps its content.
        EXPECT_EQ(ReadFileText(victim), "precious") << static_cast<int>(format);
        struct stat st;
        // lstat does not follow links. S_ISREG therefore proves the committed target is a regular
        // file and not the planted link renamed into place.
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The planted link is gone: only the target and the victim remain.
        EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{std::filesystem::path(file).filename().string(), "victim.txt"}));
    }
}

// A raw or gzip SQL dump begins with the line that records its database's defaults; an
// XML dump must begin with its declaration, and a container keeps them in its settings.
TEST(BackupFile, ASqlDumpBeginsWithItsDatabasesDefaults)
{
    const std::string dump = "-- MariaDB dump\nCREATE TABLE t (a int);\n";
    // This head line is what Write is expected to put before the dump's own bytes in raw and gzip
    // SQL files.
    const std::string head = "-- Vandrel database: default character set utf8mb4 collate utf8mb4_unicode_ci\n";
    // The expected text shows the cases. With an unknown collation, the line keeps only the
    // character set. A collation that could not be read back drops the line entirely. XML and
    // container backups get no line at all.
    struct Case {
        const char* name;
        TBackupFormat format;
        bool xml;
        const char* collation;
        std::string expected;
    } cases[] = {
        {"raw", TBackupFormat::Raw, false, "utf8mb4_unicode_ci", head + dump},
        {"gzip", TBackupFormat::Gzip, false, "utf8mb4_unicode_ci", head + dump},
        {"collation unknown", TBackupFormat::Raw, false, "",
         "-- Vandrel database: default character set utf8mb4\n" + dump},
        {"hostile collation", TBackupFormat::Raw, false, "x */; drop database y; --", dump},
        {"raw XML", TBackupFormat::Raw, true, "utf8mb4_unicode_ci", dump},
        {"gzip XML", TBackupFormat::Gzip, true, "utf8mb4_unicode_ci", dump},
        {"container", TBackupFormat::Container, false, "utf8mb4_unicode_ci", dump},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.File(std::string("a") + BackupFileExtension(c.format, c.xml));
        TBackupWriteOptions options;
        options.format = c.format;
        options.xml = c.xml;
        options.dbCharset = "utf8mb4";
        options.dbCollation = c.collation;
        std::string error;
        auto writer = TBackupFileWriter::Create(file, options, error);
        ASSERT_TRUE(writer) << error;
        ASSERT_TRUE(writer->Write(dump.data(), static_cast<uint32_t>(dump.size()))) << writer->ErrorText();
        ASSERT_TRUE(writer->Commit()) << writer->ErrorText();
        auto reader = TBackupFileReader::Open(file, c.format, "", error);
        ASSERT_TRUE(reader) << error;
        EXPECT_EQ(ReadAll(*reader), c.expected);
        // A container keeps the defaults in its settings entry, so they are checked through
        // TBackupSet instead.
        if (c.format == TBackupFormat::Container) {
            TBackupSet set;
            std::string message;
            ASSERT_TRUE(set.OpenBackup(file, "", message)) << message;
            EXPECT_EQ(set.DatabaseCharset(), "utf8mb4");
            EXPECT_EQ(set.DatabaseCollation(), "utf8mb4_unicode_ci");
        }
    }
}

// The head line is read only in its exact form at the very start of a dump, and only names
// that can stand unquoted in a statement come out of it.
TEST(BackupFile, TheHeadLineIsReadStrictly)
{
    // 64 characters is the longest name accepted; the 65-character case must be refused.
    const std::string name64(64, 'a');
    struct Case {
        std::string text;
        bool read;
        const char* charset;
        const char* collation;
    } cases[] = {
        {"-- Vandrel database: default character set utf8mb4 collate utf8mb4_unicode_ci\n-- MariaDB dump", true,
         "utf8mb4", "utf8mb4_unicode_ci"},
        {"-- Vandrel database: default character set latin1\nCREATE TABLE", true, "latin1", ""},
        {"-- Vandrel database: default character set utf8mb4 collate utf8mb4_bin\r\n", true, "utf8mb4", "utf8mb4_bin"},
        {"-- Vandrel database: default character set " + name64 + "\n", true, name64.c_str(), ""},
        {"-- Vandrel database: default character set " + name64 + "a\n", false, "", ""},
        {"-- Vandrel database: default character set utf8mb4", false, "", ""},  // cut short
        {"-- Vandrel database: default character set utf8mb4 collate \n", false, "", ""},
        {"-- Vandrel database: default character set \n", false, "", ""},
        {"-- Vandrel database: default character set  collate latin7_estonian_cs\n", true, "", "latin7_estonian_cs"},
        {"-- Vandrel database: default character set  collate \n", false, "", ""},
        {"-- Vandrel database: default character set utf8mb4 collate x; drop database y\n", false, "", ""},
        {"-- Vandrel database: default character set utf8mb4`\n", false, "", ""},
        {"-- Vandrel database: default character set utf8mb4 collate utf8mb4_bin extra\n", false, "", ""},
        {"-- Vandrel database: default character set utf8mb4  collate utf8mb4_bin\n", false, "", ""},
        {"-- vandrel database: default character set utf8mb4\n", false, "", ""},
        {"\n-- Vandrel database: default character set utf8mb4\n", false, "", ""},
        {"-- MariaDB dump 10.19\n-- Vandrel database: default character set utf8mb4\n", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        // Both outputs start as "x", so the test can tell a refused line clears them to "" instead
        // of leaving them unchanged.
        std::string charset = "x", collation = "x";
        // Going by the cases: CRLF endings are accepted, and an empty character set is accepted
        // only with a collation. A line with no line end, a doubled space, a trailing word, the
        // wrong letter case, or text before the line is refused. An empty "collate" or a name with
        // other characters is refused too.
        EXPECT_EQ(ReadDumpCharsetLine(c.text.data(), c.text.size(), charset, collation), c.read) << c.text;
        EXPECT_EQ(charset, c.charset) << c.text;
        EXPECT_EQ(collation, c.collation) << c.text;
    }
    // What is written is read back; what could not be read back is not written.
    EXPECT_EQ(DumpCharsetLine("utf8mb4", "utf8mb4_unicode_ci"),
              "-- Vandrel database: default character set utf8mb4 collate utf8mb4_unicode_ci\n");
    EXPECT_EQ(DumpCharsetLine("", "utf8mb4_unicode_ci"),
              "-- Vandrel database: default character set  collate utf8mb4_unicode_ci\n");
    // It returns "" when both names are empty, or when either holds a space, a newline or other
    // text the reader refuses.
    EXPECT_EQ(DumpCharsetLine("", ""), "");
    EXPECT_EQ(DumpCharsetLine("", "a b"), "");
    EXPECT_EQ(DumpCharsetLine("utf8mb4 collate x", ""), "");
    EXPECT_EQ(DumpCharsetLine("utf8mb4", "a\nb"), "");
}
