// Backups made by the backup engine (and containers written here), restored by the restore
// engine into the test server through the real mysql program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <thread>

#include "backup_engine.h"
#include "backup_set.h"
#include "helpers.h"
#include "job_records.h"
#include "job_thread.h"
#include "restore_engine.h"
#include "recording_context.h"
#include "restore_fixture.h"

namespace {

std::string FileNameOf(const std::string& path)
{
    // find_last_of returns npos when there is no slash, and npos + 1 wraps to 0, so a bare name
    // comes back whole.
    return path.substr(path.find_last_of('/') + 1);
}

class RestoreEndToEndTest : public RestoreFixture {
protected:
    void SetUp() override
    {
        RestoreFixture::SetUp();
        // Without a server, SetUp stops here; each test then skips through REQUIRE_MARIADB.
        if (!haveServer_)
            return;
        backupDir_ = root_.Path() + "/backups";
    }

    // Two tables with what dumps find hard: quotes, backslashes, line breaks, UTF-8, binary
    // bytes with NUL, NULLs; enough rows for the dump to span several 64 KiB chunks.
    void MakeSampleDatabase(const std::string& db)
    {
        Sql("create database `" + db + "`");
        // seq_1_to_3000 is the MariaDB sequence table, so items gets ids 1 to 3000, a zero byte at
        // the start of every blob and a NULL note on every fifth id, while orders gets 200 rows.
        Sql("create table items (id int primary key, name varchar(100) character set utf8mb4, price decimal(10,2), "
            "data blob, note text) engine=InnoDB;"
            "insert into items select seq, concat('it''s \\\\ \"', seq, '\" Grüße ✓'), seq / 7, "
            "unhex(concat('00', sha2(seq, 256), '0a0d27')), if(seq % 5 = 0, null, repeat('line\\n', seq % 13)) "
            "from seq_1_to_3000;"
            "create table orders (id int auto_increment primary key, item_id int, qty int);"
            "insert into orders (item_id, qty) select seq % 300 + 1, seq from seq_1_to_200;",
            db);
    }

    // Everything of the sample tables, in a stable order.
    std::string Snapshot(const std::string& db)
    {
        // Ordered by id, with blobs as hex, so two snapshots compare equal only when every value
        // matches.
        return Sql("select id, name, price, hex(data), note from items order by id;"
                   "select id, item_id, qty from orders order by id;",
                   db);
    }

    // The defaults give an unencrypted, uncompressed container; an empty key also leaves
    // encryptbackup at 0.
    struct BackupSettings {
        int format = 0;    // 0 container, 1 raw, 2 gzip
        int compress = 0;  // containers
        std::string key;   // containers
    };

    // Backs `selection` ("db" or "db[table]") up with the backup engine; the backup's id.
    int Backup(const std::string& selection, const BackupSettings& s)
    {
        // The database list is one selection followed by a CRLF line end.
        int jobId = AddJob(backupDir_, {{"backup_format", s.format},
                                        {"iscompress", s.compress},
                                        {"encrytionkey", s.key},
                                        {"encryptbackup", s.key.empty() ? 0 : 1},
                                        {"databases", selection + "\r\n"}});
        std::unique_ptr<TtblJob> job = LoadJob(jobId);
        // startTime is in days, so 1/86400 is one second; the n-th backup of a test is shifted n
        // seconds.
        job->startTime += (++backups_) / 86400.0;  // a second apart: file names differ
        TRecordingContext ctx;
        run_backup_job(job.get(), &ctx);
        EXPECT_EQ(job->status, 0) << ctx.AllText();
        auto q = Db().Query("select id from tblbackups where jobid=" + std::to_string(jobId) + " and isok=1");
        EXPECT_TRUE(q && !q->Eof());
        // 0 when no successful backup row exists; the EXPECT above has already failed the test in
        // that case.
        return q && !q->Eof() ? q->FieldByName("id").AsInteger() : 0;
    }

    // Runs a restore job of these items; the job's state.
    int Restore(const std::vector<RestoreItemText>& items, TRecordingContext& ctx, const std::string& passwords = "")
    {
        int jobId = InsertJob("restore", 1, {{"resbackups", RestoreSettingsText(items)},
                                             {"descryptpwdlist", passwords}});
        std::unique_ptr<TtblJob> job = LoadJob(jobId);
        run_restore_job(job.get(), &ctx);
        // The job's status after the run is the value each test checks: 0 on success, 2 on
        // failure, 3 on cancel.
        return job->status;
    }

    std::string BackupFile(int id)
    {
        auto q = Db().Query("select backupname from tblbackups where id=" + std::to_string(id));
        // Empty when no backup has this id.
        return q && !q->Eof() ? q->FieldByName("backupname").AsString() : "";
    }

    // A dump of `db` (or of one table) straight from mysqldump.
    std::string Dump(const std::string& db, const std::string& table = "")
    {
        const std::string cnf = ClientDefaultsFile("dump.cnf");
        // --no-create-db keeps CREATE DATABASE out of the dump, so it can be restored under any
        // database name.
        std::vector<std::string> argv = {"mysqldump", "--defaults-extra-file=" + cnf, "--host=" + server_.host,
                                         "--port=" + std::to_string(server_.port), "--user=" + server_.user,
                                         "--no-create-db", "--skip-lock-tables", db};
        if (!table.empty())
            argv.push_back(table);
        CommandResult r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    }

    // A container written here (the agent writes AES only; TEA ones come from elsewhere).
    int WriteContainer(const std::string& db, const std::string& dump, bool compress, int mode,
                       const std::string& password)
    {
        // The counter in the name keeps repeated containers from overwriting each other.
        std::string file = root_.File(db + std::to_string(++backups_) + ".bak");
        TBackupSet set;
        EXPECT_TRUE(set.CreateBackup(file, compress, 6, password, mode, 0));
        EXPECT_TRUE(set.BeginData(db + ".sql", Now()));
        // The dump is written in 10000-byte pieces. For example, 25000 bytes go as 10000, 10000
        // and 5000, so the container sees several writes.
        for (size_t at = 0; at < dump.size(); at += 10000)
            set.WriteData(dump.data() + at, static_cast<int>(std::min<size_t>(10000, dump.size() - at)));
        EXPECT_TRUE(set.EndData());
        // The returned id lets a test pin a restore item to this exact container through ById.
        return InsertBackup(db, file, 0, "2024-05-01 10:00:00");
    }

    std::string backupDir_;
    int backups_ = 0;
};

struct FormatCase {
    const char* name;
    int format;
    int compress;
    const char* key;
};

// gtest prints each case by its name in test output instead of as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

// Six formats times two levels, combined below, make twelve test instances.
const FormatCase kFormats[] = {
    {"ContainerPlain", 0, 0, ""},
    {"ContainerGzip", 0, 1, ""},
    {"ContainerAesGzip", 0, 1, "s3cret pass"},
    {"ContainerAesPadded", 0, 0, "s3cret pass"},  // ends in the cipher's zero padding
    {"RawSql", 1, 0, ""},
    {"GzipSql", 2, 0, ""},
};

class RestoreFormatTest : public RestoreEndToEndTest,
                          public ::testing::WithParamInterface<std::tuple<FormatCase, bool>> {};

// Back up, damage, restore: the data is as it was, for every format at both levels.
TEST_P(RestoreFormatTest, RestoredDataEqualsTheOriginal)
{
    REQUIRE_MARIADB(server_);
    const auto& [fc, tableLevel] = GetParam();
    std::string db = DbName("fmt");
    MakeSampleDatabase(db);
    std::string original = Snapshot(db);
    BackupSettings s{fc.format, fc.compress, fc.key};
    // A table-level run backs up only "db[items]".
    int id = Backup(tableLevel ? db + "[items]" : db, s);

    RestoreItemText item = Item(db, db);
    if (tableLevel) {
        // Deleted rows, renamed values and an added column must all be gone after the restore, so
        // the table's structure is replaced as well as its data.
        Sql("delete from items where id % 3 = 0; update items set name = 'changed'; alter table items add column x int",
            db);
        item.backuplevel = 1;
        item.tablename = "items";
        item.charset = "UTF-8 Unicode";
        item.overwrite = 1;  // never drops the database of a table item
    } else {
        // The database-level run drops the whole database and relies on the restore to create it
        // again.
        Sql("drop database `" + db + "`");
    }
    TRecordingContext ctx;
    // Two candidates, the right one second.
    EXPECT_EQ(Restore({item}, ctx, std::string("wrong\r\n") + fc.key + "\r\n"), 0) << ctx.AllText();
    EXPECT_EQ(Snapshot(db), original);
    EXPECT_TRUE(ctx.HasLine("0 Backup : " + BackupFile(id))) << ctx.AllText();
    EXPECT_TRUE(ctx.HasLineContaining("0 OK, bytes written : ")) << ctx.AllText();
}

INSTANTIATE_TEST_SUITE_P(AllFormats, RestoreFormatTest,
                         ::testing::Combine(::testing::ValuesIn(kFormats), ::testing::Bool()),
                         [](const auto& info) {
                             // Names such as "ContainerGzipTable" or "RawSqlDatabase".
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Table" : "Database");
                         });

TEST_F(RestoreEndToEndTest, TeaContainersAreRead)
{
    REQUIRE_MARIADB(server_);
    std::string db = DbName("tea");
    MakeSampleDatabase(db);
    std::string original = Snapshot(db);
    // One mysqldump output feeds both containers, so both restore the same data.
    std::string dump = Dump(db);
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "padded");
        int id = WriteContainer(db, dump, compress, 3, "tea-pw");
        // Each pass drops the database so the restore has to create it from the container alone.
        Sql("drop database `" + db + "`");
        TRecordingContext ctx;
        EXPECT_EQ(Restore({ById(Item(db, db), id)}, ctx, "tea-pw"),
                  0)
            << ctx.AllText();
        EXPECT_EQ(Snapshot(db), original);
    }
}

TEST_F(RestoreEndToEndTest, NewestBackupIsRestoredIntoAnOverwrittenDatabase)
{
    REQUIRE_MARIADB(server_);
    std::string db = DbName("newest");
    MakeSampleDatabase(db);
    // An older gzip backup of all 3000 items, then 100 items left, then a newer raw backup: only
    // the newest one yields the snapshot kept in second.
    Backup(db, {2, 0, ""});
    Sql("delete from items where id > 100", db);
    std::string second = Snapshot(db);
    int newest = Backup(db, {1, 0, ""});
    // Neither a failed nor an XML backup is ever chosen, however new.
    InsertBackup(db, "/nonexistent/failed.sql", 1, "2099-01-01 00:00:00", 0);
    InsertBackup(db, "/nonexistent/dump.xml", 1, "2099-01-01 00:00:00", 1, 1);

    // Changes made after the newest backup; the extra table must vanish because the overwritten
    // database is dropped first.
    Sql("create table extra (a int); delete from orders", db);
    TRecordingContext ctx;
    std::string copy = DbName("newest_copy");
    // Two items from one source: one overwrites the database in place, the other restores into a
    // new copy.
    EXPECT_EQ(Restore({Overwriting(Item(db, db)), Item(db, copy)}, ctx),
              0)
        << ctx.AllText();
    EXPECT_EQ(Snapshot(db), second);
    EXPECT_EQ(Sql("show tables like 'extra'", db), "");  // dropped with the database
    EXPECT_EQ(Snapshot(copy), second);
    EXPECT_TRUE(ctx.HasLine("0 Backup : " + BackupFile(newest))) << ctx.AllText();
    EXPECT_TRUE(ctx.HasLine("0 Target Database : " + db + " => " + copy)) << ctx.AllText();
    EXPECT_TRUE(ctx.HasLine("0 Target Server : local ")) << ctx.AllText();
    EXPECT_TRUE(ctx.HasLine("0 Level : Database")) << ctx.AllText();
}

// A backup that cannot be opened or read leaves the target as it was.
TEST_F(RestoreEndToEndTest, BackupThatCannotBeOpenedLeavesTheTargetAlone)
{
    REQUIRE_MARIADB(server_);
    std::string db = DbName("keep");
    MakeSampleDatabase(db);
    std::string original = Snapshot(db);
    // An AES gzip container with key "right"; the other row points at a file never written.
    int aes = Backup(db, {0, 1, "right"});
    int missing = InsertBackup(db, root_.File("gone.sql"), 1, "2024-05-01 10:00:00");

    struct Case {
        const char* name;
        int id;
        std::string passwords;
        std::string error;
    } cases[] = {
        {"wrong password", aes, "Right\r\nwrong",
         "2 Failed to open backup " + FileNameOf(BackupFile(aes)) + ": Incorrect password"},
        {"missing file", missing, "", "2 Failed to open raw backup gone.sql: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRecordingContext ctx;
        EXPECT_EQ(Restore({Overwriting(ById(Item(db, db), c.id))}, ctx, c.passwords),
                  2)
            << ctx.AllText();
        EXPECT_TRUE(ctx.HasLineContaining(c.error)) << ctx.AllText();
        EXPECT_EQ(Snapshot(db), original);
    }
}

// Damage found only part-way fails the item with the layer's words; a database this run
// made for it is removed again.
TEST_F(RestoreEndToEndTest, DamagedBackupsFailAndLeaveNoNewDatabase)
{
    REQUIRE_MARIADB(server_);
    std::string db = DbName("dmg");
    MakeSampleDatabase(db);
    std::string gz = BackupFile(Backup(db, {2, 0, ""}));
    std::string bak = BackupFile(Backup(db, {0, 1, ""}));

    std::string truncated = root_.File("truncated.sql.gz");
    std::string gzData = ReadFileText(gz);
    // Keeps the first two thirds of the gzip stream, so reading fails part-way through.
    WriteFileText(truncated, gzData.substr(0, gzData.size() * 2 / 3));
    std::string flipped = root_.File("flipped.bak");
    std::string bakData = ReadFileText(bak);
    // Flips one bit in the middle byte of the container.
    bakData[bakData.size() / 2] ^= 0x10;
    WriteFileText(flipped, bakData);

    struct Case {
        const char* name;
        std::string file;
        int format;
    } cases[] = {{"truncated gzip", truncated, 2}, {"bit-flipped container", flipped, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case restores into a new database, so the test can check that a failed item leaves
        // none behind.
        std::string target = DbName(c.format == 2 ? "dmg_gz" : "dmg_bak");
        int id = InsertBackup(db, c.file, c.format, "2024-05-01 10:00:00");
        TRecordingContext ctx;
        EXPECT_EQ(Restore({ById(Item(db, target), id)}, ctx), 2)
            << ctx.AllText();
        EXPECT_TRUE(ctx.HasLineContaining("2 Failed to read backup " + FileNameOf(c.file) + ": ")) << ctx.AllText();
        EXPECT_FALSE(ctx.HasLineContaining("0 OK, bytes written")) << ctx.AllText();
        EXPECT_FALSE(DatabaseExists(target)) << ctx.AllText();
    }
}

// Over a database that exists, damage anywhere in the backup, or a backup without data, is
// found before the database is dropped or fed: it stays exactly as it was.
TEST_F(RestoreEndToEndTest, DamageFoundLateLeavesAnExistingDatabaseAsItWas)
{
    REQUIRE_MARIADB(server_);
    std::string db = DbName("late");
    MakeSampleDatabase(db);
    std::string original = Snapshot(db);
    std::string sums = Sql("checksum table items, orders", db);
    std::string gzData = ReadFileText(BackupFile(Backup(db, {2, 0, ""})));
    std::string bakData = ReadFileText(BackupFile(Backup(db, {0, 1, ""})));
    std::string aesData = ReadFileText(BackupFile(Backup(db, {0, 0, "k"})));
    // The file is large enough that the cut and flip points below fall well inside the compressed
    // data.
    ASSERT_GT(gzData.size(), 4096u);

    auto file = [&](const std::string& name, const std::string& data) {
        std::string path = root_.File(name);
        WriteFileText(path, data);
        return path;
    };
    std::string flippedGz = gzData;
    flippedGz[flippedGz.size() * 3 / 4] ^= 0x10;
    std::string badCrc = gzData;
    // A gzip file ends with a 4-byte CRC32 followed by a 4-byte length, so size - 6 is the CRC's
    // third byte.
    badCrc[badCrc.size() - 6] ^= 0x01;  // the trailer's CRC
    std::string flippedBak = bakData;
    flippedBak[flippedBak.size() * 3 / 4] ^= 0x10;
    // A compressed container whose data section has a start and an end but no bytes in between.
    std::string noDataBak;
    {
        std::string path = root_.File("nodata.bak");
        TBackupSet set;
        ASSERT_TRUE(set.CreateBackup(path, true, 6, "", 0, 0));
        ASSERT_TRUE(set.BeginData("nodata.sql", Now()));
        ASSERT_TRUE(set.EndData());
        noDataBak = ReadFileText(path);
    }

    struct Case {
        const char* name;
        std::string file;
        int format;
        std::string passwords;
        const char* error;
    } cases[] = {
        {"truncated gzip", file("t.sql.gz", gzData.substr(0, gzData.size() * 3 / 4)), 2, "", "Failed to read backup"},
        {"bit-flipped gzip", file("f.sql.gz", flippedGz), 2, "", "Failed to read backup"},
        {"gzip with a wrong CRC", file("c.sql.gz", badCrc), 2, "", "Failed to read backup"},
        {"bit-flipped container", file("f.bak", flippedBak), 0, "", "Failed to read backup"},
        {"container without its end", file("t.bak", bakData.substr(0, bakData.size() - 1024)), 0, "",
         "Failed to open backup"},
        {"truncated AES container", file("a.bak", aesData.substr(0, aesData.size() * 3 / 4)), 0, "k",
         "Failed to open backup"},
        {"empty raw file", file("e.sql", ""), 1, "", ": Backup file holds no data"},
        {"empty gzip file", file("e.sql.gz", ""), 2, "", ": Backup file holds no data"},
        {"container without data", file("n.bak", noDataBak), 0, "", ": Backup file holds no data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int id = InsertBackup(db, c.file, c.format, "2024-05-01 10:00:00");
        TRecordingContext ctx;
        EXPECT_EQ(Restore({Overwriting(ById(Item(db, db), id))}, ctx, c.passwords), 2) << ctx.AllText();
        EXPECT_TRUE(ctx.HasLineContaining(c.error)) << ctx.AllText();
        // The restore never reaches its closing step, which shows the damage was found before the
        // database was touched.
        EXPECT_FALSE(ctx.HasLineContaining("Closing the restore")) << ctx.AllText();
        EXPECT_EQ(Snapshot(db), original);
        // CHECKSUM TABLE adds a content check on top of the snapshot comparison.
        EXPECT_EQ(Sql("checksum table items, orders", db), sums);
    }
}

// The client's own verdict counts: an SQL error fails the item and its words reach the
// report, whether the client stops reading early or only at the end.
TEST_F(RestoreEndToEndTest, ClientErrorsFailTheItemWithTheMySqlMessages)
{
    REQUIRE_MARIADB(server_);
    std::string db = DbName("err");
    Sql("create database `" + db + "`");
    std::string filler;
    // 40000 inserts give enough input that, once the client stops at the first error, later writes
    // to its pipe fail.
    for (int i = 0; i < 40000; ++i)
        filler += "insert into t values (" + std::to_string(i) + ");\n";
    struct Case {
        const char* name;
        std::string sql;
        const char* failure;
    } cases[] = {
        {"exits early", "select * from no_such_table;\ncreate table t (a int);\n" + filler,
         "2 Failed to write the raw backup to the database: Broken pipe"},
        {"fails at the end", "create table t2 (a int);\nselect * from no_such_table;\n",
         "2 The mysql program failed with exit code 1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = root_.File(std::string(c.name) + ".sql");
        WriteFileText(file, c.sql);
        int id = InsertBackup(db, file, 1, "2024-05-01 10:00:00");
        TRecordingContext ctx;
        EXPECT_EQ(Restore({ById(Item(db, db), id)}, ctx), 2)
            << ctx.AllText();
        EXPECT_TRUE(ctx.HasLine(c.failure)) << ctx.AllText();
        EXPECT_TRUE(ctx.HasLine("2 ------------------------------- MySQL messages ------------------------------"))
            << ctx.AllText();
        // The missing table's error text comes from the mysql client and reaches the report.
        EXPECT_NE(ctx.AllText().find("ERROR 1146 (42S02) at line "), std::string::npos) << ctx.AllText();
        EXPECT_TRUE(ctx.HasLine("2 Possible reasons:")) << ctx.AllText();
        EXPECT_TRUE(ctx.HasLineContaining("0 Bytes written : ")) << ctx.AllText();
    }
}

// A small raw dump goes in one chunk; the report shows each step.
TEST_F(RestoreEndToEndTest, SmallRawDumpIsReportedStepByStep)
{
    REQUIRE_MARIADB(server_);
    std::string db = DbName("small");
    std::string sql = "create table t (a varchar(20));\ninsert into t values ('one thousand');\n";
    // "-- " and the newline take 4 bytes, and the x's fill the rest, so the file is exactly 1000
    // bytes.
    sql += "-- " + std::string(1000 - sql.size() - 4, 'x') + "\n";
    ASSERT_EQ(sql.size(), 1000u);
    std::string file = root_.File("small.sql");
    WriteFileText(file, sql);
    InsertBackup("srcdb", file, 1, "2024-05-01 10:00:00");
    TRecordingContext ctx;
    EXPECT_EQ(Restore({Item("srcdb", db)}, ctx), 0) << ctx.AllText();
    EXPECT_EQ(Sql("select a from t", db), "one thousand\n");
    std::string serverDefault = Sql("select concat(@@character_set_server, ' / ', @@collation_server)");
    // Drops the newline at the end of Sql's result, as seen in "one thousand\n" above.
    serverDefault.pop_back();
    const std::vector<std::string> expected = {"0 Preparing ... ...",
                              "0 OK",
                              "0 -------------------------------------------------------------",
                              "0 Restoring [" + db + "] ....",
                              "0 Backup : " + file,
                              "0 Level : Database",
                              "0 Target Server : local ",
                              "0 Target Database : srcdb => " + db,
                              "0 Size of backup : 1,000",
                              "0 Character set of database [" + db + "] : " + serverDefault + " (the server's default)",
                              "0 Closing the restore ... ...",
                              "0 OK, bytes written : 1,000",
                              "0 Restore ends."};
    std::vector<std::string> got;
    for (const std::string& l : ctx.Lines())
        if (l.rfind("0 ", 0) == 0 && got.size() < expected.size())
            got.push_back(l);
    EXPECT_EQ(got, expected) << ctx.AllText();
    EXPECT_EQ(ctx.transferBegins, 1);
    EXPECT_EQ(ctx.transferEnds, 1);
    // The transfer counter equals the file's 1000 bytes.
    EXPECT_EQ(JobBytesTransferred.load(), 1000);
}

// The agent's job thread runs restore jobs with this engine and records their state; a
// settings text that cannot be read fails the job.
TEST_F(RestoreEndToEndTest, JobThreadRunsRestoreJobs)
{
    REQUIRE_MARIADB(server_);
    std::string db = DbName("thread");
    std::string file = root_.File("thread.sql");
    WriteFileText(file, "create table t (a int);\ninsert into t values (5);\n");
    int id = InsertBackup("srcdb", file, 1, "2024-05-01 10:00:00");
    struct Case {
        const char* name;
        std::string resbackups;
        int state;
        std::string line;
    } cases[] = {
        {"good", RestoreSettingsText({ById(Item("srcdb", db), id)}), 0, "0 OK, bytes written : 50"},
        {"bad text", "<restore><item><backuplevel>x</backuplevel></item></restore>", 2, "2 An error occurred during the job: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int jobId = InsertJob(c.name, 1, {{"resbackups", c.resbackups}});
        TJobThread thread("jobid=" + std::to_string(jobId));
        // Execute runs the job on this thread, so the report and the job's row are complete when
        // it returns.
        thread.Execute();
        std::string report;
        for (const std::string& line : thread.Report())
            report += line + "\n";
        auto q = Db().Query("select lastrunstate from tbljob where id=" + std::to_string(jobId));
        ASSERT_TRUE(q && !q->Eof());
        EXPECT_EQ(q->FieldByName("lastrunstate").AsInteger(), c.state) << report;
        bool found = false;
        for (const std::string& line : thread.Report())
            found = found || (line.substr(0, 1) == c.line.substr(0, 1) && line.find(c.line.substr(2)) != std::string::npos);
        EXPECT_TRUE(found) << report;
    }
    // Only the good case has written data; its single row holds 5.
    EXPECT_EQ(Sql("select a from t", db), "5\n");
}

// A target server that asks for TLS gets it from the mysql program too: a user that may
// only log in over TLS restores, and the server's certificate is checked against its CA.
TEST_F(RestoreEndToEndTest, TlsTargetServerIsReachedOverTls)
{
    REQUIRE_MARIADB(server_);
    const char* ca = std::getenv("VANDREL_TEST_MYSQL_SSL_CA");
    // The CA path comes from the environment; without one, TLS cannot be checked.
    if (!ca || !*ca)
        GTEST_SKIP() << "the test server offers no TLS";
    std::string db = DbName("tls");
    // The process id in the user name keeps parallel test runs from clashing.
    std::string user = "rt" + std::to_string(getpid()) + "_tls";
    MySqlCleanup cleanup(server_);
    cleanup.User(user);
    // "require ssl" refuses this user any plain connection, and the space and double quote in the
    // password test how it is quoted.
    Sql("create or replace user '" + user + "'@'127.0.0.1' identified by 'tls pw\"x' require ssl;"
        "grant all on `" + db + "`.* to '" + user + "'@'127.0.0.1'");
    ServerRow row = TestServerRow(server_, "tls");
    row.dbuser = user;
    row.dbpwd = "tls pw\"x";
    row.sslconn = 1;
    row.ca_path = ca;
    InsertServer(row);
    std::string file = root_.File("tls.sql");
    WriteFileText(file, "create table t (a int);\ninsert into t values (42);\n");
    int id = InsertBackup("srcdb", file, 1, "2024-05-01 10:00:00");
    RestoreItemText item = ById(Item("srcdb", db), id);
    // The item names the server row inserted above instead of the local server.
    item.target_server = "tls";
    TRecordingContext ctx;
    int state = Restore({item}, ctx);
    EXPECT_EQ(state, 0) << ctx.AllText();
    EXPECT_EQ(Sql("select a from t", db), "42\n");
}

// Cancelling stops the copy after the chunk in hand and kills the client.
TEST_F(RestoreEndToEndTest, CancelDuringTheCopyGivesStateThree)
{
    REQUIRE_MARIADB(server_);
    std::string db = DbName("cancel");
    std::string sql = "create table t (a int);\n";
    for (int i = 0; i < 100000; ++i)
        sql += "insert into t values (" + std::to_string(i) + ");\n";
    std::string file = root_.File("big.sql");
    WriteFileText(file, sql);
    int id = InsertBackup("srcdb", file, 1, "2024-05-01 10:00:00");
    TRecordingContext ctx;
    // Like the window's cancel button: from another thread, once data flows.
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        // Waits until restore data starts to flow, or until the restore has already returned, then
        // cancels from this thread.
        while (!done && JobBytesTransferred.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ctx.Terminate();
    });
    // Reset so the canceller waits for bytes from this run.
    JobBytesTransferred = 0;
    // The same item twice; cancelling during the first must keep the second from starting, so
    // "Backup :" appears once.
    int state = Restore({ById(Item("srcdb", db), id), ById(Item("srcdb", db), id)}, ctx);
    done = true;
    canceller.join();
    EXPECT_EQ(state, 3) << ctx.AllText();
    EXPECT_TRUE(ctx.HasLineContaining("0 Bytes written : ")) << ctx.AllText();
    EXPECT_FALSE(ctx.HasLineContaining("0 OK, bytes written")) << ctx.AllText();
    std::vector<std::string> lines = ctx.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "0 Backup : " + file), 1) << ctx.AllText();
    // The database made for the cancelled item is dropped again.
    EXPECT_FALSE(DatabaseExists(db));  // made for the cancelled item, removed again
}

}  // namespace
