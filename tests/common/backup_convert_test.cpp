/*
 * Tests the backup converter: how target names and copies are chosen, full conversions of each
 * source format checked against a live MariaDB dump, the failure of a single file, protection of
 * target names already in use, cancellation, removal of part files left by killed conversions, and
 * the charset head line. Helpers write source backups through TBackupFileWriter and run
 * TBackupConverter with a TRecordedEvents that records counts, names and log lines with the time
 * stripped. Subclasses override Stopping to run an action or to stop at a chosen look at the stop
 * flag. The MariaDB fixture builds its database and dumps once per suite.
 */
#include "backup_convert.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "backup_set.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// What a run reported, in order.
struct TRecordedEvents : IConvertEvents {
    // Each entry keeps the first two characters of the raw line, the level digit and its space,
    // followed by the text after "] : ". The tests read a leading "2 " as an error line and "0 "
    // as an info line.
    std::vector<std::string> lines;  // log lines without their time
    // Stays -1 until FileCount is called, so a test can tell a reported count of zero from no
    // report.
    int fileCount = -1;
    int filesDone = 0;
    std::vector<std::string> names;

    void FileCount(int count) override { fileCount = count; }
    void FileSize(int64_t) override {}
    void FileName(const std::string& name) override { names.push_back(name); }
    void FileDone() override { ++filesDone; }
    void LogLine(const std::string& line) override
    {
        // "0 [yyyy-mm-dd hh:mm:ss] : text" -> "0 text"
        size_t colon = line.find("] : ");
        // With no "] : " in the line, the whole line is appended after its own first two
        // characters, so "2 oops" is stored as "2 2 oops".
        lines.push_back(line.substr(0, 2) + (colon == std::string::npos ? line : line.substr(colon + 4)));
    }
    // Each line ends with a newline, so tests can search for a whole line such as "0 OK, bytes
    // written : 10\n", or for "\n2 " to find any error line after the first.
    std::string All() const
    {
        std::string all;
        for (const std::string& l : lines)
            all += l + "\n";
        return all;
    }
};

// Lists only the top level of the folder, hidden entries included, and sorts the names. Tests can
// then compare a folder's exact contents, leftover part files included, whatever order the
// directory returns.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Uses lstat, so a symlink whose target is gone still counts as present.
bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Failure of gzip is a non-fatal expectation, so the caller still gets whatever output was
// captured.
std::string Gunzip(const std::string& path)
{
    CommandResult r = RunProgram({"gzip", "-dc", path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

// Options are taken by value, so setting the tag does not touch the caller's copy. Data goes in
// chunks of 40000 bytes with a shorter last one: 100000 bytes are written as 40000, 40000 and
// 20000. An ASSERT here returns only from this helper.
void WriteBackup(const std::string& file, const std::string& data, TBackupWriteOptions options)
{
    options.tag = "test";
    std::string error;
    auto writer = TBackupFileWriter::Create(file, options, error);
    ASSERT_TRUE(writer) << error;
    for (size_t at = 0; at < data.size(); at += 40000)
        ASSERT_TRUE(writer->Write(data.data() + at, static_cast<uint32_t>(std::min<size_t>(40000, data.size() - at))))
            << writer->ErrorText();
    ASSERT_TRUE(writer->Commit()) << writer->ErrorText();
}

// Builds options for a container backup. With the defaults it is unencrypted. The tests use
// encryptMode 1 and 3, each with its password.
TBackupWriteOptions Container(bool compress, int32_t encryptMode = 0, const std::string& password = "")
{
    TBackupWriteOptions o;
    o.format = TBackupFormat::Container;
    o.compress = compress;
    o.encryptMode = encryptMode;
    o.password = password;
    return o;
}

// Only the format is set. The tests use it for Raw and Gzip sources, which carry no password or
// compression flag.
TBackupWriteOptions Plain(TBackupFormat format)
{
    TBackupWriteOptions o;
    o.format = format;
    return o;
}

// A run of the converter over a list, with its report.
struct TRun {
    TRecordedEvents events;
    // Shared with the converter so the test can read the counters after the run.
    std::shared_ptr<TConvertCounters> counters = std::make_shared<TConvertCounters>();
};

// Runs the whole list at once. Passwords are one string of lines. The tests put wrong lines first
// and still expect each encrypted file to open with a later line.
void Convert(TRun& run, const std::vector<TConvertFile>& files, const std::string& passwords, int mode,
             const std::string& output)
{
    TBackupConverter converter(files, passwords, mode, output, run.events, run.counters);
    converter.Run();
}

// A database with the values a dump must carry through: quotes, backslashes, NULL, binary
// bytes (zeros at the end included), non-ASCII text, and enough rows for several blocks.
class BackupConvertMariaDb : public ::testing::Test {
protected:
    // When no server is found, this returns early and leaves both dumps null. Rows: ids 1 to 3
    // hold the special values, then 12 batches of 500 for ids 4 to 6003, each with a blob of j %
    // 97 'x' bytes (id 100 has 3).
    static void SetUpTestSuite()
    {
        if (!GetMySqlTestServer(server_))
            return;
        std::string sql =
            "drop database if exists cvsrc; create database cvsrc; use cvsrc;"
            "create table t (id int primary key, name varchar(80), data blob, note text) default charset=utf8mb4;"
            "insert into t values (1, 'it''s \\\\ \"quoted\"', 0x00010203000000, NULL),"
            "(2, 'Größe ½', NULL, 'line\\nbreak'), (3, '', 0x00000000, 'tab\\there');";
        for (int i = 4; i < 6000; i += 500) {
            sql += "insert into t values ";
            for (int j = i; j < i + 500; ++j)
                sql += (j > i ? "," : "") + std::string("(") + std::to_string(j) + ",'row " + std::to_string(j) +
                       "',repeat('x'," + std::to_string(j % 97) + "),repeat('note ',20))";
            sql += ";";
        }
        CommandResult made = RunMySql(server_, sql);
        // A failed ASSERT returns before the dumps are taken, so SetUp's check that the SQL dump
        // is non-empty fails every test.
        ASSERT_EQ(made.exitCode, 0) << made.output;
        // Taken once and shared by all tests. The date is skipped so the dump's bytes depend only
        // on the data.
        sqlDump_ = new std::string(Dump({"--skip-dump-date"}));
        xmlDump_ = new std::string(Dump({"--xml"}));
    }
    static void TearDownTestSuite()
    {
        // Drops the database only when a server was configured, meaning it has a port or a socket.
        if (server_.port != 0 || !server_.socket.empty())
            RunMySql(server_, "drop database if exists cvsrc;");
        delete sqlDump_;
        delete xmlDump_;
        sqlDump_ = xmlDump_ = nullptr;
    }
    void SetUp() override
    {
        // REQUIRE_MARIADB handles a missing server. Past it, a null or empty dump means the suite
        // setup failed.
        REQUIRE_MARIADB(server_);
        ASSERT_TRUE(sqlDump_ && !sqlDump_->empty());
    }

    // The password goes into an option file with mode 0600 that mysqldump reads through
    // --defaults-extra-file, not into the argument list.
    static std::string Dump(std::vector<std::string> extra)
    {
        TempDir dir;
        std::string cnf = dir.File("my.cnf");
        WriteFileText(cnf, "[client]\npassword=\"" + server_.password + "\"\n");
        chmod(cnf.c_str(), 0600);
        std::vector<std::string> argv = {"mysqldump", "--defaults-extra-file=" + cnf, "--host=" + server_.host,
                                         "--port=" + std::to_string(server_.port), "--user=" + server_.user};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("cvsrc");
        CommandResult r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    }

    // The rows of a database's table as the mysql program prints them.
    static std::string Rows(const std::string& database)
    {
        // hex(data) makes the zero bytes of the blob, trailing ones included, compare as text. The
        // ordering by id makes two databases' output comparable byte for byte.
        CommandResult r = RunMySql(server_, "select id, name, hex(data), note from t order by id", database);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    }

    static MySqlTestServer server_;
    // Pointers, so they stay null when the suite setup returns early.
    static std::string* sqlDump_;
    static std::string* xmlDump_;
};

MySqlTestServer BackupConvertMariaDb::server_;
std::string* BackupConvertMariaDb::sqlDump_ = nullptr;
std::string* BackupConvertMariaDb::xmlDump_ = nullptr;

}  // namespace

// Cases traced through the table: a Container drops its last extension and adds .sql or .gz; a Raw
// x.xml becomes x.sql in mode 0; a Gzip x.sql.gz loses .gz in mode 0 and keeps its name in mode 1.
// The .GZ suffix is removed whatever its case, and the dot in "b.d" is not taken as an extension.
TEST(ConvertTargetName, ModeAndSourceFormatChooseTheExtension)
{
    struct Case {
        const char* source;
        TBackupFormat format;
        int mode;
        const char* target;
    } cases[] = {
        {"/b/x.bak", TBackupFormat::Container, 0, "/out/x.sql"},
        {"/b/x.bak", TBackupFormat::Container, 1, "/out/x.gz"},
        {"/b/x.xml.bak", TBackupFormat::Container, 0, "/out/x.xml.sql"},
        {"/b/x.xml.bak", TBackupFormat::Container, 1, "/out/x.xml.gz"},
        {"/b/x.sql", TBackupFormat::Raw, 0, "/out/x.sql"},
        {"/b/x.xml", TBackupFormat::Raw, 0, "/out/x.sql"},
        {"/b/x.sql", TBackupFormat::Raw, 1, "/out/x.gz"},
        {"/b/x.sql.gz", TBackupFormat::Gzip, 0, "/out/x.sql"},
        {"/b/X.SQL.GZ", TBackupFormat::Gzip, 0, "/out/X.SQL"},
        {"/b/x.gz", TBackupFormat::Gzip, 0, "/out/x.sql"},
        {"/b/x.xml.gz", TBackupFormat::Gzip, 0, "/out/x.xml.sql"},
        {"/b/x.sql.gz", TBackupFormat::Gzip, 1, "/out/x.sql.gz"},
        {"/b.d/noext", TBackupFormat::Container, 0, "/out/noext.sql"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " mode " + std::to_string(c.mode));
        EXPECT_EQ(ConvertTargetName("/out", c.source, c.format, c.mode), c.target);
        // A trailing slash on the output folder must give the same path, not "/out//x.sql".
        EXPECT_EQ(ConvertTargetName("/out/", c.source, c.format, c.mode), c.target);
    }
    // A copy is chosen only when the source is already in the target's form: Raw for mode 0 and
    // Gzip for mode 1. A Container is never copied.
    EXPECT_TRUE(ConvertIsCopy(TBackupFormat::Raw, 0));
    EXPECT_TRUE(ConvertIsCopy(TBackupFormat::Gzip, 1));
    EXPECT_FALSE(ConvertIsCopy(TBackupFormat::Raw, 1));
    EXPECT_FALSE(ConvertIsCopy(TBackupFormat::Gzip, 0));
    EXPECT_FALSE(ConvertIsCopy(TBackupFormat::Container, 0));
    EXPECT_FALSE(ConvertIsCopy(TBackupFormat::Container, 1));
}

// Every source format in both modes: the target's name and bytes, and the SQL scripts restore
// through the mysql program to the same rows.
TEST_F(BackupConvertMariaDb, EverySourceFormatConvertsToTheDumpAndRestores)
{
    const std::string& sql = *sqlDump_;
    const std::string& xml = *xmlDump_;
    TempDir src;
    struct Source {
        std::string name;
        TBackupFormat format;
        const std::string* dump;
        TBackupWriteOptions options;
        std::string rawTarget;  // mode 0
        std::string gzTarget;   // mode 1
    } sources[] = {
        {"plain.bak", TBackupFormat::Container, &sql, Container(false), "plain.sql", "plain.gz"},
        {"zipped.bak", TBackupFormat::Container, &sql, Container(true), "zipped.sql", "zipped.gz"},
        {"aes.bak", TBackupFormat::Container, &sql, Container(false, 1, "s3cret"), "aes.sql", "aes.gz"},
        {"aesgz.bak", TBackupFormat::Container, &sql, Container(true, 1, "s3cret"), "aesgz.sql", "aesgz.gz"},
        {"tea.bak", TBackupFormat::Container, &sql, Container(false, 3, "tea key"), "tea.sql", "tea.gz"},
        {"xmldump.xml.bak", TBackupFormat::Container, &xml, Container(false, 1, "s3cret"), "xmldump.xml.sql",
         "xmldump.xml.gz"},
        {"raw.sql", TBackupFormat::Raw, &sql, Plain(TBackupFormat::Raw), "raw.sql", "raw.gz"},
        {"rawxml.xml", TBackupFormat::Raw, &xml, Plain(TBackupFormat::Raw), "rawxml.sql", "rawxml.gz"},
        {"dump.sql.gz", TBackupFormat::Gzip, &sql, Plain(TBackupFormat::Gzip), "dump.sql", "dump.sql.gz"},
        {"other.gz", TBackupFormat::Gzip, &sql, Plain(TBackupFormat::Gzip), "other.sql", "other.gz"},
    };
    std::vector<TConvertFile> files;
    for (const Source& s : sources) {
        WriteBackup(src.File(s.name), *s.dump, s.options);
        files.push_back({src.File(s.name), static_cast<int>(s.format)});
    }
    // Snapshot of each source, checked after each mode to show the converter never changes its
    // input.
    std::vector<std::string> sourceBytes;
    for (const TConvertFile& f : files)
        sourceBytes.push_back(ReadFileText(f.fileName));
    MySqlCleanup cleanup(server_);
    const std::string original = Rows("cvsrc");
    // Confirms the non-ASCII row came through the mysql program before comparing restored rows
    // with it.
    ASSERT_NE(original.find("Größe"), std::string::npos);

    for (int mode : {kConvertToRaw, kConvertToGzip}) {
        TempDir out;
        TRun run;
        // "wrong one" comes first, so both the AES containers and the one with mode 3 must be
        // opened by a later line.
        Convert(run, files, "wrong one\ns3cret\ntea key", mode, out.Path());
        EXPECT_EQ(run.events.fileCount, static_cast<int>(files.size()));
        EXPECT_EQ(run.events.filesDone, static_cast<int>(files.size()));
        const std::string log = run.events.All();
        // No error line appears anywhere in either mode's log.
        EXPECT_EQ(log.find("\n2 "), std::string::npos) << log;

        std::vector<std::string> expectedNames;
        int restored = 0;
        for (const Source& s : sources) {
            const std::string target = mode == kConvertToRaw ? s.rawTarget : s.gzTarget;
            SCOPED_TRACE(s.name + " -> " + target);
            expectedNames.push_back(target);
            const std::string path = out.File(target);
            EXPECT_NE(log.find("0 Target : " + path + " \n"), std::string::npos) << log;
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            // Each target, copied or converted, is created with exactly 0660 permissions.
            EXPECT_EQ(st.st_mode & 0777, 0660u);
            const bool copy = ConvertIsCopy(s.format, mode);
            // A copy is the source's bytes; the rest hold the dump, gzip-compressed for mode 1.
            if (copy)
                EXPECT_EQ(ReadFileText(path), ReadFileText(src.File(s.name)));
            const std::string data = mode == kConvertToGzip ? Gunzip(path) : ReadFileText(path);
            EXPECT_TRUE(data == *s.dump) << "converted data differs: " << data.size() << " bytes, "
                                         << s.dump->size() << " expected";
            // The byte count logged is the dump's uncompressed size, even in mode 1 and even for
            // dump.sql.gz, which is copied there.
            EXPECT_NE(log.find("0 OK, bytes written : " + std::to_string(s.dump->size()) + "\n"), std::string::npos)
                << log;
            // Only SQL dumps in mode 0 are restored. The ten sources include two XML dumps, so 8
            // databases are restored and none in mode 1.
            if (mode == kConvertToRaw && s.dump == &sql) {
                const std::string db = cleanup.Database("cvrestore" + std::to_string(restored++));
                ASSERT_EQ(RunMySql(server_, "create database " + db).exitCode, 0);
                CommandResult r = RunMySql(server_, ReadFileText(path), db);
                ASSERT_EQ(r.exitCode, 0) << r.output;
                EXPECT_TRUE(Rows(db) == original);
            }
        }
        // Checks that the restore branch ran for every SQL source and not just some.
        EXPECT_EQ(restored, mode == kConvertToRaw ? 8 : 0);
        std::sort(expectedNames.begin(), expectedNames.end());
        EXPECT_EQ(Names(out.Path()), expectedNames);  // nothing unfinished is left
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_TRUE(ReadFileText(files[i].fileName) == sourceBytes[i]) << files[i].fileName << " was changed";
    }
}

// The failures of one file: the line that says why, no target (or the old one untouched),
// the source unchanged, and the file still counted.
TEST(BackupConvert, AFailedFileLeavesNoTargetAndTheSourceAsItWas)
{
    // Makes the dump at least 300000 bytes, so each conversion runs over many blocks.
    std::string dump;
    for (int i = 0; dump.size() < 300000; ++i)
        dump += "INSERT INTO t VALUES (" + std::to_string(i) + ",'row');\n";

    struct Case {
        const char* what;
        std::string source;  // file name in the source folder
        TBackupFormat format;
        int mode;
        std::function<void(const std::string& src, const std::string& out)> prepare;
        std::string line;    // the error line expected
        std::string target;  // in the output folder; "" when the source folder is the output
        // Names the content of an existing target so the test can check it survives.
        std::string targetBefore;  // the target's content before, "" for none
    };
    // Returns a prepare step that writes the dump as a container with these options. Options are
    // captured by value, the dump by reference.
    auto makeContainer = [&](TBackupWriteOptions o) {
        return [&dump, o](const std::string& src, const std::string&) { WriteBackup(src, dump, o); };
    };
    // In "a container renamed to its own target", the empty target makes the source folder the
    // output, so self.sql must be converted to self.sql and creating that target fails.
    const std::vector<Case> cases = {
        {"wrong password", "aes.bak", TBackupFormat::Container, 0, makeContainer(Container(false, 1, "right")),
         "2 Failed to open backup aes.bak: Incorrect password", "aes.sql", ""},
        {"bit-flipped container", "flipped.bak", TBackupFormat::Container, 1,
         [&](const std::string& src, const std::string&) {
             WriteBackup(src, dump, Container(true));
             std::string bytes = ReadFileText(src);
             // Flips one bit in the middle byte of a compressed container, so reading fails
             // partway through the data and not when the file is opened.
             bytes[bytes.size() / 2] ^= 0x10;
             WriteFileText(src, bytes);
         },
         "2 Failed to convert the backup: ", "flipped.gz", ""},
        {"truncated gzip", "cut.sql.gz", TBackupFormat::Gzip, 0,
         [&](const std::string& src, const std::string&) {
             WriteBackup(src, dump, Plain(TBackupFormat::Gzip));
             std::string bytes = ReadFileText(src);
             // Half a gzip stream: decompression in mode 0 runs out of input.
             WriteFileText(src, bytes.substr(0, bytes.size() / 2));
         },
         "2 Failed to convert the backup: ", "cut.sql", ""},
        {"truncated gzip copied", "cut.sql.gz", TBackupFormat::Gzip, 1,
         [&](const std::string& src, const std::string&) {
             WriteBackup(src, dump, Plain(TBackupFormat::Gzip));
             std::string bytes = ReadFileText(src);
             // Cutting only the last 5 bytes damages the gzip trailer. The expected line shows
             // that even a copy (Gzip in mode 1) checks the stream to its end.
             WriteFileText(src, bytes.substr(0, bytes.size() - 5));
         },
         "2 Failed to convert the backup: ", "cut.sql.gz", ""},
        {"container without data", "nodata.bak", TBackupFormat::Container, 0,
         [&](const std::string& src, const std::string&) {
             TempDir work;
             WriteBackup(work.File("full.bak"), dump, Container(false));
             // The container is a tar archive. Only its backup.conf entry is extracted and
             // repacked, so the new archive has settings and no data, which must fail with
             // kBackupNoData.
             ASSERT_EQ(RunProgram({"tar", "-C", work.Path(), "-xf", work.File("full.bak"), "backup.conf"}).exitCode, 0);
             CommandResult r = RunProgram({"tar", "--format=ustar", "-C", work.Path(), "-cf", src, "backup.conf"});
             ASSERT_EQ(r.exitCode, 0) << r.output;
         },
         std::string("2 Failed to open backup nodata.bak: ") + kBackupNoData, "nodata.sql", ""},
        {"a container renamed to its own target", "self.sql", TBackupFormat::Container, 0,
         makeContainer(Container(false)), "2 Failed to create target file ", "", ""},
        {"a copy onto an existing file", "raw.sql", TBackupFormat::Raw, 0,
         [&](const std::string& src, const std::string& out) {
             WriteFileText(src, dump);
             // The target already exists in the output folder. The copy must fail with errno 17
             // and leave "kept" in place.
             WriteFileText(out + "/raw.sql", "kept");
         },
         "2 An error occurred while copying the backup: (17) File exists", "raw.sql", "kept"},
        {"a FIFO named by a row", "pipe.sql", TBackupFormat::Raw, 1,
         [&](const std::string& src, const std::string&) { ASSERT_EQ(mkfifo(src.c_str(), 0600), 0); },
         "2 Failed to open backup pipe.sql: not a regular file", "pipe.gz", ""},
        {"a folder named by a row", "folder.bak", TBackupFormat::Container, 0,
         [&](const std::string& src, const std::string&) { fs::create_directory(src); },
         "2 Failed to open backup folder.bak: not a regular file", "folder.sql", ""},
        {"a missing file", "gone.sql.gz", TBackupFormat::Gzip, 0, [](const std::string&, const std::string&) {},
         "2 Failed to open backup gone.sql.gz: No such file or directory", "gone.sql", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir src, out;
        const std::string source = src.File(c.source);
        // An empty target case uses the source folder as the output folder.
        const std::string output = c.target.empty() ? src.Path() : out.Path();
        c.prepare(source, out.Path());
        // A FIFO, a folder or a missing path has no content to compare, so "" is stored and the
        // check at the end is skipped.
        const std::string sourceBefore = fs::is_regular_file(source) ? ReadFileText(source) : "";
        const std::vector<std::string> outBefore = Names(output);

        // The failing file between two good ones: the run goes on and counts all three.
        TempDir goods;
        // The failing file sits between two good ones, to show that the run goes on and counts all
        // three.
        WriteFileText(goods.File("good1.sql"), "select 1;\n");
        WriteFileText(goods.File("good2.sql"), "select 2;\n");
        TRun run;
        Convert(run,
                {{goods.File("good1.sql"), static_cast<int>(TBackupFormat::Raw)},
                 {source, static_cast<int>(c.format)},
                 {goods.File("good2.sql"), static_cast<int>(TBackupFormat::Raw)}},
                "wrong\nalso wrong", c.mode, output);
        const std::string log = run.events.All();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(run.events.filesDone, 3);
        size_t oks = 0;
        for (const std::string& l : run.events.lines)
            oks += l.rfind("0 OK, bytes written : ", 0) == 0;
        EXPECT_EQ(oks, 2u) << log;

        // Drops good1 and good2 and their targets, so what remains must match the folder before
        // the run: no target and no part file left behind.
        auto withoutGood = [](std::vector<std::string> names) {
            names.erase(std::remove_if(names.begin(), names.end(),
                                       [](const std::string& n) { return n.rfind("good", 0) == 0; }),
                        names.end());
            return names;
        };
        EXPECT_EQ(withoutGood(Names(output)), withoutGood(outBefore));
        // Only the copy onto an existing file sets this. Its old content must be untouched.
        if (!c.targetBefore.empty())
            EXPECT_EQ(ReadFileText(out.File(c.target)), c.targetBefore);
        // Runs only for a regular file, which skips the FIFO, folder and missing cases.
        if (fs::is_regular_file(source))
            EXPECT_TRUE(ReadFileText(source) == sourceBefore);
    }
}

namespace {

// Calls the action at its given look at the stop flag; never stops.
class TActsAtLook : public TBackupConverter {
public:
    // Counters are passed as null. look counts down once per Stopping call, and the action runs
    // when it reaches 0. A start of -1 keeps the action from running in these runs.
    TActsAtLook(int look, std::function<void()> action, std::vector<TConvertFile> files, std::string passwords,
                int mode, const std::string& out, IConvertEvents& events)
        : TBackupConverter(std::move(files), std::move(passwords), mode, out, events, nullptr),
          look_(look),
          action_(std::move(action))
    {
    }
    // Stopping is const, so the countdown is mutable.
    bool Stopping() const override
    {
        if (--look_ == 0)
            action_();
        return false;
    }

private:
    mutable int look_;
    std::function<void()> action_;
};

}  // namespace

// A file of the target's name is another file (with the backup folder as output, x.sql.gz
// converted to raw is x.sql, maybe another recorded backup): no conversion writes over it,
// whether it is there before the run or appears while the file is converted. It stays byte
// for byte, nothing unfinished is left, and the log says why.
TEST(BackupConvert, ATakenTargetNameIsNeverWrittenOver)
{
    // Makes the dump at least 200000 bytes, so a conversion reaches its first block before it
    // ends.
    std::string dump;
    for (int i = 0; dump.size() < 200000; ++i)
        dump += "INSERT INTO t VALUES (" + std::to_string(i) + ",'row');\n";
    // 18 bytes built with an explicit length, so the bytes after the embedded zero are kept and
    // compared.
    const std::string other = std::string("another backup\0\x1f\x8b\n", 18);

    struct Case {
        const char* source;
        TBackupFormat format;
        TBackupWriteOptions options;
        int mode;
        const char* target;
        bool intoBackupFolder;  // else a folder of its own
    };
    // The copy of x.sql.gz in mode 1 goes to a folder of its own, because in the backup folder its
    // target would be the source itself.
    const Case cases[] = {
        {"c.bak", TBackupFormat::Container, Container(true), kConvertToRaw, "c.sql", true},
        {"c.bak", TBackupFormat::Container, Container(false, 1, "pw"), kConvertToGzip, "c.gz", true},
        {"x.sql.gz", TBackupFormat::Gzip, Plain(TBackupFormat::Gzip), kConvertToRaw, "x.sql", true},
        {"x.sql.gz", TBackupFormat::Gzip, Plain(TBackupFormat::Gzip), kConvertToGzip, "x.sql.gz", false},
        {"r.sql", TBackupFormat::Raw, Plain(TBackupFormat::Raw), kConvertToGzip, "r.gz", true},
        {"r.xml", TBackupFormat::Raw, Plain(TBackupFormat::Raw), kConvertToRaw, "r.sql", true},
    };
    for (const Case& c : cases) {
        // false puts the other file in place before the run. true puts it there at the second
        // look, after the file has begun but before its first block is written.
        for (bool meanwhile : {false, true}) {
            SCOPED_TRACE(std::string(c.source) + " -> " + c.target + (meanwhile ? ", appearing meanwhile" : ""));
            TempDir backups, elsewhere;
            const std::string output = c.intoBackupFolder ? backups.Path() : elsewhere.Path();
            const std::string source = backups.File(c.source);
            const std::string target = output + "/" + c.target;
            WriteBackup(source, dump, c.options);
            const std::string sourceBytes = ReadFileText(source);
            auto placeOther = [&] { WriteFileText(target, other); };
            // Done before the converter is built, so the target is taken before the run starts.
            if (!meanwhile)
                placeOther();
            TRecordedEvents events;
            // The first look is before the file, the second before its first block.
            TActsAtLook converter(meanwhile ? 2 : -1, placeOther, {{source, static_cast<int>(c.format)}}, "pw",
                                  c.mode, output, events);
            // Runs the single file with "pw" as the only password line.
            converter.Run();

            const std::string log = events.All();
            // A copy reports errno 17 from copying. A conversion reports it from creating the
            // target, with the full path.
            const std::string why = ConvertIsCopy(c.format, c.mode)
                                        ? "2 An error occurred while copying the backup: (17) File exists\n"
                                        : "2 Failed to create target file " + target + ": File exists\n";
            EXPECT_NE(log.find(why), std::string::npos) << log;
            EXPECT_EQ(log.find("OK, bytes written"), std::string::npos) << log;
            EXPECT_EQ(events.filesDone, 1);
            // The other file stays byte for byte in both timings.
            EXPECT_TRUE(ReadFileText(target) == other);
            EXPECT_TRUE(ReadFileText(source) == sourceBytes);
            // Only the other file, plus the source when they share a folder: any part file left
            // behind would show up here.
            std::vector<std::string> expected = {c.target};
            if (c.intoBackupFolder)
                expected.push_back(c.source);
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(Names(output), expected);
        }
    }
}

namespace {

// Stops after the given number of looks at the stop flag.
class TStopsAfter : public TBackupConverter {
public:
    // Counters are null. Stopping returns true once looks_ drops below 0. With 4, calls one to
    // four return false and the fifth stops.
    TStopsAfter(int looks, std::vector<TConvertFile> files, int mode, const std::string& out, IConvertEvents& events)
        : TBackupConverter(std::move(files), "", mode, out, events, nullptr), looks_(looks)
    {
    }
    bool Stopping() const override { return --looks_ < 0; }

private:
    mutable int looks_;
};

}  // namespace

TEST(BackupConvert, ACancelledFileIsLoggedAndLeavesNoTarget)
{
    TempDir src, out;
    // One MiB is 16 blocks of 65536 bytes, so a stop after three blocks leaves the file
    // unfinished.
    std::string dump(1 << 20, 'x');
    WriteBackup(src.File("big.bak"), dump, Container(true));
    WriteFileText(src.File("next.sql"), "select 1;\n");
    for (int mode : {kConvertToRaw, kConvertToGzip}) {
        SCOPED_TRACE(mode);
        TRecordedEvents events;
        // One look before the file, three blocks, then the stop.
        TStopsAfter converter(4,
                              {{src.File("big.bak"), static_cast<int>(TBackupFormat::Container)},
                               {src.File("next.sql"), static_cast<int>(TBackupFormat::Raw)}},
                              mode, out.Path(), events);
        // Passing 4 gives one look before big.bak and three blocks, so the fifth look stops it.
        converter.Run();
        const std::string log = events.All();
        // Three whole 65536-byte blocks, 196608 bytes, were written before the stop in both modes.
        EXPECT_EQ(converter.Counters()->ConvertBytesWritten, 3 * 65536);
        // The cancel line names the target that was not written: big.gz for mode 1, big.sql for
        // mode 0.
        EXPECT_NE(log.find("2 Conversion canceled: " + out.File(mode ? "big.gz" : "big.sql") + " was not written."),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("OK, bytes written"), std::string::npos) << log;
        // next.sql is never begun, so only one name is reported and one file is counted as done.
        EXPECT_EQ(events.names.size(), 1u);  // the next file is not begun
        EXPECT_EQ(events.filesDone, 1);
        // Nothing is left in the output folder, not even a part file.
        EXPECT_TRUE(Names(out.Path()).empty());
    }
}

// A conversion into a folder first removes what killed conversions left there: unfinished
// conversion files that no running conversion owns. Everything else stays, a live one of
// another process or of this one (held under its writer's lock) included.
TEST(BackupConvert, AConversionRemovesWhatKilledConversionsLeftInItsFolder)
{
    TempDir src, out, elsewhere;
    // The child exits at once and is reaped, which gives a pid that belongs to a finished process.
    pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0)
        _exit(0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    const std::string self = std::to_string(getpid());
    // Removed: a part file of the dead pid, one of this process that no lock holds, and one with
    // no pid at all.
    const std::vector<std::string> stale = {
        ".vandrel-convert-" + std::to_string(dead) + "-x.sql.part",  // a killed process
        ".vandrel-convert-" + self + "-x.gz.part",                    // this one's, not held
        ".vandrel-convert-x.sql.part",                                // an older name, no pid
    };
    // Carries this process's pid but is held under an exclusive lock below, so it must count as
    // live.
    const std::string held = ".vandrel-convert-" + self + "-held.sql.part";
    // Kept: pid 1 names a running process, the job name has another prefix, one name lacks the
    // leading dot, one ends in .partial, x.sql is a plain file, and a symlink and a folder match
    // the part-file pattern.
    const std::vector<std::string> kept = {
        ".vandrel-convert-1-live.sql.part",  // a process that runs
        held,
        ".vandrel-job7-a.bak.part",  // the agent's
        "vandrel-convert-9-x.sql.part",
        ".vandrel-convert-9-x.sql.partial",
        "x.sql",
        ".vandrel-convert-link.part",
        ".vandrel-convert-folder.part",
    };
    for (const std::string& name : stale)
        WriteFileText(out.File(name), "left");
    // The link and folder entries are not written here; they are created below as a symlink and a
    // directory.
    for (const std::string& name : kept)
        if (name.find("link") == std::string::npos && name.find("folder") == std::string::npos)
            WriteFileText(out.File(name), "kept");
    WriteFileText(elsewhere.File("target"), "kept");
    // The symlink points into another folder. That file must still read "kept" afterwards, so
    // neither the link nor its target is touched.
    ASSERT_EQ(symlink(elsewhere.File("target").c_str(), out.File(".vandrel-convert-link.part").c_str()), 0);
    ASSERT_TRUE(fs::create_directory(out.File(".vandrel-convert-folder.part")));
    int holder = open(out.File(held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // The lock is held for the whole run and released only after it.
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    WriteFileText(src.File("a.sql"), "select 1;\n");
    TRun run;
    Convert(run, {{src.File("a.sql"), static_cast<int>(TBackupFormat::Raw)}}, "", kConvertToGzip, out.Path());
    close(holder);

    const std::string log = run.events.All();
    std::vector<std::string> expected = kept;
    expected.push_back("a.gz");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(out.Path()), expected);
    // Each removal is logged with the exact path and reason.
    for (const std::string& name : stale)
        EXPECT_NE(log.find("0 Removed " + out.File(name) + ", left by a stopped conversion.\n"), std::string::npos)
            << log;
    // "select 1;\n" is 10 bytes.
    EXPECT_NE(log.find("0 OK, bytes written : 10\n"), std::string::npos) << log;
    EXPECT_EQ(ReadFileText(elsewhere.File("target")), "kept");
    EXPECT_EQ(ReadFileText(out.File(held)), "kept");
}

// A container keeps its database's defaults in its settings entry; the SQL script converted
// from it carries them in its head line, where a restore looks for them. An XML dump gets none.
TEST(BackupConvert, AContainersDatabaseDefaultsGoIntoTheScriptsHeadLine)
{
    const std::string dump = "CREATE TABLE t (a int);\nINSERT INTO t VALUES (1);\n";
    const std::string xml = "<?xml version=\"1.0\"?>\n<mysqldump/>\n";
    // The head line the converted script must start with, built from the same charset and
    // collation the container records.
    const std::string head = DumpCharsetLine("utf8mb4", "utf8mb4_unicode_ci");
    ASSERT_FALSE(head.empty());
    struct Case {
        const char* source;
        const std::string* data;
        bool withDefaults;
        int mode;
        const char* target;
        std::string expected;
    } cases[] = {
        {"db.bak", &dump, true, kConvertToRaw, "db.sql", head + dump},
        {"db.bak", &dump, true, kConvertToGzip, "db.gz", head + dump},
        {"old.bak", &dump, false, kConvertToRaw, "old.sql", dump},
        {"x.xml.bak", &xml, true, kConvertToRaw, "x.xml.sql", xml},
        {"x.xml.bak", &xml, true, kConvertToGzip, "x.xml.gz", xml},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        TempDir src, out;
        // Compressed and encrypted, with "pw" given to the converter below.
        TBackupWriteOptions options = Container(true, 1, "pw");
        if (c.withDefaults) {
            options.dbCharset = "utf8mb4";
            options.dbCollation = "utf8mb4_unicode_ci";
        }
        WriteBackup(src.File(c.source), *c.data, options);
        TRun run;
        Convert(run, {{src.File(c.source), static_cast<int>(TBackupFormat::Container)}}, "pw", c.mode, out.Path());
        ASSERT_EQ(run.events.filesDone, 1) << run.events.All();
        const std::string path = out.File(c.target);
        const std::string data = c.mode == kConvertToGzip ? Gunzip(path) : ReadFileText(path);
        EXPECT_EQ(data, c.expected);
        std::string charset, collation;
        // A head line is read back exactly when the container had defaults and held an SQL dump.
        EXPECT_EQ(ReadDumpCharsetLine(data.data(), data.size(), charset, collation), c.withDefaults && c.data == &dump);
    }
}
