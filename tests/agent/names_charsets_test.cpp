// Databases whose names differ only in letter case, views named before their tables, a
// utf8mb4 database with emoji in rows and in a commented routine: backed up in every
// format at both levels and restored, or synchronised, they come back equal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "backup_engine.h"
#include "backup_file.h"
#include "backup_selection.h"
#include "backup_set.h"
#include "catalog_db.h"
#include "helpers.h"
#include "job_records.h"
#include "recording_context.h"
#include "restore_engine.h"
#include "restore_fixture.h"
#include "sync_engine.h"
#include "target_db.h"

namespace {

class NamesCharsetsTest : public RestoreFixture {
protected:
    void SetUp() override
    {
        RestoreFixture::SetUp();
        if (!haveServer_)
            return;
        InsertServer(TestServerRow(server_, "dst"));
        backupDir_ = root_.Path() + "/backups";
        caseKept_ = Sql("select @@lower_case_table_names") == "0\n";
    }

    // "MixedCase" and "mixedcase" (one database on a server that ignores case), and a
    // utf8mb4 database whose views sort before the tables they read.
    void MakeFixture()
    {
        upper_ = DbName("MixedCase");
        lower_ = DbName("mixedcase");
        u8_ = DbName("u8");
        Sql("create database `" + upper_ + "`; create table `" + upper_ + "`.t (v varchar(20)); insert into `" +
            upper_ + "`.t values ('upper');");
        if (caseKept_)
            Sql("create database `" + lower_ + "`; create table `" + lower_ + "`.t (v varchar(20)); insert into `" +
                lower_ + "`.t values ('lower'), ('lower too');");
        MakeUtf8Database(u8_);
    }

    // A utf8mb4_unicode_ci database: 4-byte characters in rows, views, a procedure whose
    // parameter takes the database's character set, and a trigger.
    void MakeUtf8Database(const std::string& db)
    {
        Sql("set names utf8mb4;"
            "create database `" + db + "` character set utf8mb4 collate utf8mb4_unicode_ci;"
            "use `" + db + "`;"
            "create table z_base (id int primary key, txt varchar(40));"
            "insert into z_base values (1, 'smile \xF0\x9F\x98\x80'), (2, 'cat \xF0\x9F\x90\x88 and 中文');"
            "create view a_view as select id, txt from z_base where id > 1;"
            "create view b_view as select count(*) as n from z_base;");
        // Through the client library: the mysql program would strip the comments.
        Direct(db, "create procedure greet(out g varchar(20))\n"
                   "begin\n"
                   "  -- the greeting is a 4-byte character\n"
                   "  set g = '\xF0\x9F\x91\x8B'; /* wave */\n"
                   "end");
        Direct(db, "create trigger z_ins before insert on z_base for each row\n"
                   "begin\n"
                   "  # keep the text short\n"
                   "  set new.txt = left(new.txt, 40);\n"
                   "end");
    }

    void Direct(const std::string& db, const std::string& sql)
    {
        MYSQL_CONN_INFO info = TestServerLogin(server_);
        MySqlHandle conn(ConnectMySql(info));
        ASSERT_TRUE(conn) << info.error;
        for (const std::string& q : {std::string("set names utf8mb4"), "use `" + db + "`", sql})
            ASSERT_EQ(mysql_real_query(conn.get(), q.data(), q.size()), 0) << mysql_error(conn.get());
    }

    std::vector<std::string> Databases() const
    {
        std::vector<std::string> dbs = {upper_, u8_};
        if (caseKept_)
            dbs.push_back(lower_);
        return dbs;
    }

    // Everything that must come back: default character set, per-table checksums, the
    // definitions of tables, views, routines and triggers.
    std::string Snapshot(const std::string& db)
    {
        std::string out = Sql("select default_character_set_name, default_collation_name from "
                              "information_schema.schemata where binary schema_name = '" + db + "'");
        for (const std::string& line :
             SplitTextLines(Sql("set names utf8mb4; show full tables", db))) {
            const std::string name = line.substr(0, line.find('\t'));
            const bool view = line.find("VIEW") != std::string::npos;
            out += Sql("set names utf8mb4; show create " + std::string(view ? "view" : "table") + " `" + name + "`", db);
            if (!view) {
                std::string sum = Sql("checksum table `" + name + "`", db);
                out += sum.substr(sum.find('\t'));
            }
        }
        for (const std::string& routine : SplitTextLines(Sql(
                 "select routine_name from information_schema.routines where binary routine_schema = '" + db + "'")))
            out += Sql("set names utf8mb4; show create procedure `" + routine + "`", db);
        out += Sql("set names utf8mb4; select trigger_name, action_statement, character_set_client, "
                   "collation_connection, database_collation from information_schema.triggers where "
                   "binary trigger_schema = '" + db + "'");
        return out;
    }

    std::map<std::string, std::string> SnapshotAll()
    {
        std::map<std::string, std::string> s;
        for (const std::string& db : Databases())
            s[db] = Snapshot(db);
        return s;
    }

    std::vector<std::string> TablesOf(const std::string& db)
    {
        std::vector<std::string> tables;
        for (const std::string& line : SplitTextLines(Sql("show tables", db)))
            tables.push_back(line);
        return tables;
    }

    // Backs every fixture database up in one run (the later row of the same time wins a
    // name lookup that ignores case).
    void Backup(int format, bool tableLevel)
    {
        std::string selection;
        for (const std::string& db : Databases())
            selection += db + "\r\n";
        int jobId = AddJob(backupDir_, {{"backup_format", format}, {"tablelevel", tableLevel ? 1 : 0},
                                        {"databases", selection}, {"iscompress", format == 0 ? 1 : 0}});
        std::unique_ptr<TtblJob> job = LoadJob(jobId);
        TRecordingContext ctx;
        run_backup_job(job.get(), &ctx);
        ASSERT_EQ(job->status, 0) << ctx.AllText();
    }

    int RunRestore(const std::vector<RestoreItemText>& items, TRecordingContext& ctx)
    {
        int jobId = InsertJob("restore", 1, {{"resbackups", RestoreSettingsText(items)}});
        std::unique_ptr<TtblJob> job = LoadJob(jobId);
        run_restore_job(job.get(), &ctx);
        return job->status;
    }

    // On the fly, or keeping a backup of each item (a container unless told); the job's id
    // in jobId when asked.
    int RunSync(const std::string& items, bool keepBackup, TRecordingContext& ctx, int format = 0,
                int* jobIdOut = nullptr)
    {
        std::string text = "<?xml version=\"1.0\"?><sync><server><name>local</name></server><target><name>dst</name>"
                           "</target><overwrite><value>0</value></overwrite><version><value>1</value></version>"
                           "<selection>" + items + "</selection></sync>";
        int jobId = InsertJob("sync", 2, {{"servername", "local"}, {"syncmode", keepBackup ? 0 : 1}, {"resbackups", text},
                                          {"backuppath", backupDir_ + "/"}, {"backup_format", format}, {"namerule", "0[server]_[database]_[table]"},
                                          {"backupoptions", "17412 8 4096"}, {"contenttype", 2},
                                          {"defcharset", "<Default>"}});
        if (jobIdOut)
            *jobIdOut = jobId;
        std::unique_ptr<TtblJob> job = LoadJob(jobId);
        run_sync_job(job.get(), &ctx);
        return job->status;
    }

    // What a database made new must have as its source has it: its defaults, the character
    // sets its routines and triggers were made under, and a 4-byte character read from a
    // row and passed through the procedure's parameter.
    std::string Defaults(const std::string& db)
    {
        std::string out = Sql("show create database `" + db + "`");
        for (size_t p; (p = out.find(db)) != std::string::npos;)
            out.replace(p, db.size(), "DB");
        out += Sql("select routine_name, character_set_client, collation_connection, database_collation from "
                   "information_schema.routines where binary routine_schema = '" + db + "' order by 1");
        out += Sql("select trigger_name, character_set_client, collation_connection, database_collation from "
                   "information_schema.triggers where binary trigger_schema = '" + db + "' order by 1");
        out += Sql("set names utf8mb4; select hex(txt) from z_base where id = 1; call greet(@g); select hex(@g)", db);
        return out;
    }

    // The backup rows a job recorded: id and table.
    std::vector<std::pair<int, std::string>> RowsOf(int jobId)
    {
        std::vector<std::pair<int, std::string>> rows;
        for (auto q = Db().Query("select id, tablename from tblbackups where jobid=" + std::to_string(jobId));
             q && !q->Eof(); q->Next())
            rows.emplace_back(q->FieldByName("id").AsInteger(), q->FieldByName("tablename").AsString());
        return rows;
    }

    std::string BackupFileOf(int id)
    {
        auto q = Db().Query("select backupname from tblbackups where id=" + std::to_string(id));
        return q && !q->Eof() ? q->FieldByName("backupname").AsString() : "";
    }

    // The first bytes of a backup's dump.
    std::string DumpHead(int id, int format)
    {
        std::string error;
        auto reader = TBackupFileReader::Open(BackupFileOf(id), BackupFormatOf(format), "", error);
        EXPECT_TRUE(reader) << error;
        char buffer[200];
        int n = reader ? reader->Read(buffer, sizeof buffer) : 0;
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    std::string backupDir_;
    bool caseKept_ = true;
    std::string upper_, lower_, u8_;
};

struct FormatCase {
    const char* name;
    int format;
    bool tableLevel;
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class NamesCharsetsRoundTrip : public NamesCharsetsTest, public ::testing::WithParamInterface<FormatCase> {};

// Restored over themselves (the usual way back after damage): each database from its own
// backup, its defaults kept, views made after their tables, routine comments and 4-byte
// characters whole.
TEST_P(NamesCharsetsRoundTrip, RestoreBringsEveryDatabaseBackEqual)
{
    REQUIRE_MARIADB(server_);
    const FormatCase& c = GetParam();
    MakeFixture();
    const auto before = SnapshotAll();
    ASSERT_NE(before.at(u8_).find("utf8mb4_unicode_ci"), std::string::npos) << before.at(u8_);
    Backup(c.format, c.tableLevel);

    std::vector<RestoreItemText> items;
    for (const std::string& db : Databases()) {
        if (!c.tableLevel) {
            items.push_back(Overwriting(Item(db, db)));
            continue;
        }
        for (const std::string& table : TablesOf(db))
            items.push_back(OfTable(Item(db, db), table));
    }
    TRecordingContext ctx;
    EXPECT_EQ(RunRestore(items, ctx), 0) << ctx.AllText();
    for (const std::string& db : Databases())
        EXPECT_EQ(Snapshot(db), before.at(db)) << db << "\n" << ctx.AllText();
    // Each database from its own backup, as the server tells the names apart.
    EXPECT_EQ(Sql("select v from t order by v", upper_), "upper\n");
    if (caseKept_)
        EXPECT_EQ(Sql("select v from t order by v", lower_), "lower\nlower too\n");
}

INSTANTIATE_TEST_SUITE_P(Formats, NamesCharsetsRoundTrip,
                         ::testing::Values(FormatCase{"ContainerDatabase", 0, false}, FormatCase{"RawDatabase", 1, false},
                                           FormatCase{"GzipDatabase", 2, false}, FormatCase{"ContainerTable", 0, true},
                                           FormatCase{"RawTable", 1, true}, FormatCase{"GzipTable", 2, true}),
                         [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

// Into new databases: a synchronisation gives each the source's defaults; a restore says
// where the defaults of the database it makes came from.
TEST_F(NamesCharsetsTest, NewTargetsGetTheSourceDefaults)
{
    REQUIRE_MARIADB(server_);
    MakeFixture();
    const auto before = SnapshotAll();

    struct SyncCase {
        const char* name;
        bool tableLevel;
    } cases[] = {{"database", false}, {"table", true}};
    for (const SyncCase& c : cases) {
        std::string items;
        std::map<std::string, std::string> targets;
        for (const std::string& db : Databases()) {
            const std::string target = DbName(std::string("s") + c.name + "_" + db.substr(db.find('_') + 1));
            targets[db] = target;
            if (!c.tableLevel) {
                items += "<sync_x><backuplevel>0</backuplevel><dbname>" + db + "</dbname><target_dbname>" + target +
                         "</target_dbname></sync_x>";
                continue;
            }
            // The editor's order: the views' names come first.
            for (const std::string& table : TablesOf(db))
                items += "<sync_x><backuplevel>1</backuplevel><dbname>" + db + "</dbname><tablename>" + table +
                         "</tablename><target_dbname>" + target + "</target_dbname></sync_x>";
        }
        TRecordingContext ctx;
        EXPECT_EQ(RunSync(items, !c.tableLevel, ctx), 0) << c.name << "\n" << ctx.AllText();
        for (const std::string& db : Databases())
            EXPECT_EQ(Snapshot(targets[db]), before.at(db)) << c.name << " " << db << "\n" << ctx.AllText();
        EXPECT_TRUE(ctx.HasLine("0 Character set of database [" + targets[u8_] +
                                "] : utf8mb4 / utf8mb4_unicode_ci (the source database)"))
            << ctx.AllText();
        if (c.tableLevel)
            continue;
        // The kept container records the source's defaults as a backup would.
        auto q = Db().Query("select backupname from tblbackups where jobtype=2 and dbname=" + SqlQuote(u8_));
        ASSERT_TRUE(q && !q->Eof());
        TBackupSet set;
        std::string message;
        ASSERT_TRUE(set.OpenBackup(q->FieldByName("backupname").AsString(), "", message)) << message;
        EXPECT_EQ(set.DatabaseCharset(), "utf8mb4");
        EXPECT_EQ(set.DatabaseCollation(), "utf8mb4_unicode_ci");
    }

    // Restored into a new database table by table, in the editor's order (the views'
    // names first): a container brings its database's defaults along.
    Backup(0, true);
    const std::string fresh = DbName("fresh");
    std::vector<RestoreItemText> items;
    for (const std::string& table : TablesOf(u8_))
        items.push_back(OfTable(Item(u8_, fresh), table));
    TRecordingContext ctx;
    EXPECT_EQ(RunRestore(items, ctx), 0) << ctx.AllText();
    EXPECT_EQ(Snapshot(fresh), before.at(u8_)) << ctx.AllText();
    EXPECT_TRUE(ctx.HasLine("0 Character set of database [" + fresh +
                            "] : utf8mb4 / utf8mb4_unicode_ci (the source database)"))
        << ctx.AllText();

}

// Raw and gzip dumps, of a backup job at both levels or kept by a synchronisation, restored
// into new databases: each is made with the source's defaults, which the dump's head line
// records, so its routines and triggers take them and a 4-byte character passes through
// the procedure's parameter.
TEST_F(NamesCharsetsTest, RawAndGzipDumpsMakeNewDatabasesWithTheSourceDefaults)
{
    REQUIRE_MARIADB(server_);
    const std::string source = DbName("src");
    MakeUtf8Database(source);
    const std::string expected = Defaults(source);
    ASSERT_NE(expected.find("utf8mb4_unicode_ci"), std::string::npos) << expected;
    ASSERT_NE(expected.find("F09F918B"), std::string::npos) << expected;
    // A database made with the server's defaults would show it.
    ASSERT_EQ(Sql("select @@collation_server").find("utf8mb4_unicode_ci"), std::string::npos);

    struct Case {
        const char* name;
        int format;
        bool tableLevel;
        bool keptBySync;
    } cases[] = {
        {"raw_db", 1, false, false},  {"gzip_db", 2, false, false},   {"raw_table", 1, true, false},
        {"gzip_table", 2, true, false}, {"sync_raw", 1, false, true}, {"sync_gzip", 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int jobId = 0;
        TRecordingContext made;
        if (c.keptBySync) {
            const std::string copy = DbName(std::string("copy_") + c.name);
            EXPECT_EQ(RunSync("<sync_x><backuplevel>0</backuplevel><dbname>" + source + "</dbname><target_dbname>" +
                                  copy + "</target_dbname></sync_x>",
                              true, made, c.format, &jobId),
                      0)
                << made.AllText();
        } else {
            jobId = AddJob(backupDir_, {{"backup_format", c.format},
                                        {"tablelevel", c.tableLevel ? 1 : 0},
                                        {"databases", source + "\r\n"}});
            std::unique_ptr<TtblJob> job = LoadJob(jobId);
            run_backup_job(job.get(), &made);
            EXPECT_EQ(job->status, 0) << made.AllText();
        }
        const auto rows = RowsOf(jobId);
        ASSERT_FALSE(rows.empty()) << made.AllText();

        const std::string fresh = DbName(std::string("new_") + c.name);
        std::vector<RestoreItemText> items;
        for (const auto& [id, table] : rows) {
            EXPECT_EQ(DumpHead(id, c.format).rfind(
                          "-- Vandrel database: default character set utf8mb4 collate utf8mb4_unicode_ci\n", 0),
                      0u)
                << table;
            items.push_back(table.empty() ? ById(Item(source, fresh), id) : ById(OfTable(Item(source, fresh), table), id));
        }
        TRecordingContext ctx;
        EXPECT_EQ(RunRestore(items, ctx), 0) << ctx.AllText();
        EXPECT_EQ(Defaults(fresh), expected) << ctx.AllText();
        EXPECT_TRUE(ctx.HasLine("0 Character set of database [" + fresh +
                                "] : utf8mb4 / utf8mb4_unicode_ci (the source database)"))
            << ctx.AllText();
    }
}

// Dumps made elsewhere (straight from mysqldump, then imported) have no head line: a new
// database takes the defaults of the dump's own CREATE DATABASE, else the server's, and
// the report says which.
TEST_F(NamesCharsetsTest, DumpsMadeElsewhereFallBackAndSaySo)
{
    REQUIRE_MARIADB(server_);
    std::string serverDefault = Sql("select concat(@@character_set_server, ' / ', @@collation_server)");
    serverDefault.pop_back();
    struct Case {
        const char* name;
        bool withCreateDatabase;  // --databases: CREATE DATABASE and USE of its own name
        std::string defaults;
    } cases[] = {
        {"plain", false, serverDefault + " (the server's default)"},
        {"created", true, "utf8mb4 / utf8mb4_unicode_ci (the source database, from the dump's CREATE DATABASE statement)"},
    };
    const std::string cnf = ClientDefaultsFile("dump.cnf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string db = DbName(std::string("elsewhere_") + c.name);
        MakeUtf8Database(db);
        const std::string expected = Defaults(db);
        std::vector<std::string> argv = {"mysqldump", "--defaults-extra-file=" + cnf, "--host=" + server_.host,
                                         "--port=" + std::to_string(server_.port), "--user=" + server_.user,
                                         "--skip-lock-tables", "--routines"};
        if (c.withCreateDatabase)
            argv.push_back("--databases");
        argv.push_back(db);
        CommandResult dump = RunProgram(argv);
        ASSERT_EQ(dump.exitCode, 0) << dump.output;
        ASSERT_EQ(dump.output.rfind("-- Vandrel", 0), std::string::npos);
        const std::string file = root_.File(db + ".sql");
        WriteFileText(file, dump.output);
        const int id = InsertBackup(db, file, 1, "2024-05-01 10:00:00");

        // A dump that names its database goes back into it, after its loss.
        std::string target = db;
        if (c.withCreateDatabase)
            Sql("drop database `" + db + "`");
        else
            target = DbName(std::string("elsewhere_new_") + c.name);
        TRecordingContext ctx;
        EXPECT_EQ(RunRestore({ById(Item(db, target), id)}, ctx), 0) << ctx.AllText();
        EXPECT_TRUE(ctx.HasLine("0 Character set of database [" + target + "] : " + c.defaults)) << ctx.AllText();
        if (c.withCreateDatabase)
            EXPECT_EQ(Defaults(target), expected) << ctx.AllText();
        else
            EXPECT_EQ(Sql("set names utf8mb4; select hex(txt) from z_base where id = 1", target),
                      Sql("set names utf8mb4; select hex(txt) from z_base where id = 1", db));
    }
}

// A dump made elsewhere with its own database statements ("mysqldump --databases") goes
// into the item's target and nowhere else: into a new and into an existing target the
// database it names is left as it is; a dump of two databases fails before anything is
// written.
TEST_F(NamesCharsetsTest, ImportedDumpsWriteOnlyIntoTheirTarget)
{
    REQUIRE_MARIADB(server_);
    const std::string other = DbName("other");
    const std::string second = DbName("second");
    MakeUtf8Database(other);
    Sql("create database `" + second + "`; create table `" + second + "`.s (v int); insert into `" + second +
        "`.s values (7);");
    const std::string cnf = ClientDefaultsFile("dump.cnf");
    auto dump = [&](const std::vector<std::string>& dbs) {
        std::vector<std::string> argv = {"mysqldump", "--defaults-extra-file=" + cnf, "--host=" + server_.host,
                                         "--port=" + std::to_string(server_.port), "--user=" + server_.user,
                                         "--skip-lock-tables", "--routines", "--add-drop-database", "--databases"};
        argv.insert(argv.end(), dbs.begin(), dbs.end());
        CommandResult r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        const std::string file = root_.File(std::to_string(dbs.size()) + "dbs.sql");
        WriteFileText(file, r.output);
        return InsertBackup(other, file, 1, "2024-05-01 10:00:00");
    };
    const int one = dump({other});
    const int two = dump({other, second});
    const std::string expected = Defaults(other);
    // Rows added after the dump: a restore that went into `other` would take them away.
    Sql("insert into z_base values (3, 'after the dump'); insert into `" + second + "`.s values (8);", other);
    const std::string otherBefore = Snapshot(other);
    const std::string secondBefore = Sql("select v from s order by v", second);

    const std::string existing = DbName("existing");
    Sql("create database `" + existing + "` character set latin1; create table `" + existing +
        "`.kept (a int); insert into `" + existing + "`.kept values (1);");
    struct Case {
        const char* name;
        int backup;
        std::string target;
        int state;
        std::string line;
    } cases[] = {
        {"new target", one, DbName("h9"), 0, "1 The backup selects database [" + other + "]: its statements for it go to ["},
        {"existing target", one, existing, 0, "1 The backup selects database [" + other + "]"},
        {"two databases", two, DbName("h10"), 2,
         "2 The backup 2dbs.sql holds statements for the databases [" + other + "], [" + second +
             "]: it cannot be restored into the one database ["},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRecordingContext ctx;
        EXPECT_EQ(RunRestore({ById(Item(other, c.target), c.backup)}, ctx), c.state) << ctx.AllText();
        EXPECT_NE(ctx.AllText().find(c.line), std::string::npos) << ctx.AllText();
        EXPECT_EQ(Snapshot(other), otherBefore) << ctx.AllText();
        EXPECT_EQ(Sql("select v from s order by v", second), secondBefore);
        if (c.state != 0) {
            EXPECT_EQ(DatabaseExists(c.target), c.target == existing) << "nothing made, nothing written";
            continue;
        }
        EXPECT_EQ(Sql("select count(*) from z_base", c.target), "2\n") << ctx.AllText();
        if (c.target == existing)
            EXPECT_EQ(Sql("select a from kept", existing), "1\n");
        else
            EXPECT_EQ(Defaults(c.target), expected) << "the defaults of the dump's CREATE DATABASE";
    }
}

// Only a CREATE DATABASE that stands as a statement before the first row tells a new
// database's defaults: a row's text, even at a line's start, never does.
TEST_F(NamesCharsetsTest, RowTextIsNeverTakenForACreateDatabase)
{
    REQUIRE_MARIADB(server_);
    std::string serverDefault = Sql("select concat(@@character_set_server, ' / ', @@collation_server)");
    serverDefault.pop_back();
    const std::string rows[] = {
        "INSERT INTO t VALUES ('create database `zz` character set big5 collate big5_bin;');\n",
        "INSERT INTO t VALUES ('a\ncreate database `zz` character set big5 collate big5_bin;\nb');\n",
    };
    int n = 0;
    for (const std::string& row : rows) {
        const std::string file = root_.File("rows" + std::to_string(++n) + ".sql");
        WriteFileText(file, "CREATE TABLE t (s text);\n" + row);
        const std::string target = DbName("rows" + std::to_string(n));
        TRecordingContext ctx;
        EXPECT_EQ(RunRestore({ById(Item("elsewhere", target), InsertBackup("elsewhere", file, 1, "2024-05-01 10:00:00"))},
                             ctx),
                  0)
            << ctx.AllText();
        EXPECT_TRUE(ctx.HasLine("0 Character set of database [" + target + "] : " + serverDefault +
                                " (the server's default)"))
            << ctx.AllText();
        EXPECT_EQ(Sql("select count(*) from t where s like '%big5%'", target), "1\n");
    }
}

// A database made again by an overwriting restore takes the backup's defaults, not those
// of the database it replaces: its routines and triggers then take 4-byte characters.
TEST_F(NamesCharsetsTest, OverwriteMakesTheTargetWithTheBackupsDefaults)
{
    REQUIRE_MARIADB(server_);
    const std::string source = DbName("u8src");
    MakeUtf8Database(source);
    const std::string expected = Defaults(source);
    struct Case {
        const char* name;
        int format;
    } cases[] = {{"raw", 1}, {"gzip", 2}, {"container", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int jobId = AddJob(backupDir_, {{"backup_format", c.format}, {"databases", source + "\r\n"}});
        std::unique_ptr<TtblJob> job = LoadJob(jobId);
        TRecordingContext made;
        run_backup_job(job.get(), &made);
        ASSERT_EQ(job->status, 0) << made.AllText();
        const auto rows = RowsOf(jobId);
        ASSERT_EQ(rows.size(), 1u);

        const std::string target = DbName(std::string("latin_") + c.name);
        Sql("create database `" + target + "` character set latin1 collate latin1_swedish_ci");
        TRecordingContext ctx;
        EXPECT_EQ(RunRestore({Overwriting(ById(Item(source, target), rows[0].first))}, ctx), 0) << ctx.AllText();
        EXPECT_EQ(Defaults(target), expected) << ctx.AllText();
        EXPECT_TRUE(ctx.HasLine("0 Character set of database [" + target +
                                "] : utf8mb4 / utf8mb4_unicode_ci (the source database)"))
            << ctx.AllText();
    }
}

// Names that differ only in letter case are two databases on a server that keeps case
// apart: an exclusion leaves out only the one it names, and a synchronisation from one
// into the other on the same server is no copy onto itself. A filter mask ignores case
// and takes both.
TEST_F(NamesCharsetsTest, ExclusionAndSelfTargetFollowTheServersRuleMasksIgnoreCase)
{
    REQUIRE_MARIADB(server_);
    if (!caseKept_)
        GTEST_SKIP() << "the test server ignores letter case";
    MakeFixture();
    TtblServer local;
    ASSERT_TRUE(local.LoadByName("local"));
    EXPECT_TRUE(SameMySqlName("MixedCase", "mixedcase", true));
    EXPECT_FALSE(SameMySqlName("MixedCase", "mixedcase", false));
    EXPECT_EQ(IndexOfMySqlName({"mixedcase", "MixedCase"}, "MixedCase", false), 1);
    EXPECT_EQ(IndexOfMySqlName({"mixedcase", "MixedCase"}, "MixedCase", true), 0);

    auto names = [](const std::vector<TSelectionEntry>& selection) {
        std::vector<std::string> databases;
        for (const TSelectionEntry& e : selection)
            databases.push_back(e.database);
        std::sort(databases.begin(), databases.end());
        return databases;
    };
    TRecordingContext ctx;
    std::vector<TSelectionEntry> kept;
    ASSERT_TRUE(exclude_selection_lines(local, {{lower_, {}}}, kept, &ctx)) << ctx.AllText();
    EXPECT_GE(IndexOfMySqlName(names(kept), upper_, false), 0);
    EXPECT_EQ(IndexOfMySqlName(names(kept), lower_, false), -1);

    const std::string prefix = upper_.substr(0, upper_.find('_') + 1);
    int filterJob = AddJob(backupDir_, {{"usefilter", 1}, {"filters", prefix + "Mixed*"}});
    std::unique_ptr<TtblJob> job = LoadJob(filterJob);
    std::vector<TSelectionEntry> filtered;
    ASSERT_TRUE(select_filtered_items(job.get(), local, filtered, &ctx)) << ctx.AllText();
    EXPECT_EQ(names(filtered), (std::vector<std::string>{upper_, lower_}));

    struct Case {
        const char* name;
        std::string target;
        int status;
    } cases[] = {{"other letter case", DbName("MIXEDCASE"), 0}, {"itself", upper_, 2}};
    for (const Case& c : cases) {
        const std::string text = "<?xml version=\"1.0\"?><sync><server><name>local</name></server><target><name>local"
                                 "</name></target><overwrite><value>1</value></overwrite><version><value>1</value>"
                                 "</version><selection><sync_x><backuplevel>0</backuplevel><dbname>" + upper_ +
                                 "</dbname><target_dbname>" + c.target + "</target_dbname></sync_x></selection></sync>";
        int jobId = InsertJob(std::string("sync ") + c.name, 2,
                              {{"servername", "local"}, {"syncmode", 1}, {"resbackups", text},
                               {"backupoptions", "17412 8 4096"}, {"contenttype", 2}, {"defcharset", "<Default>"}});
        std::unique_ptr<TtblJob> sync = LoadJob(jobId);
        TRecordingContext syncCtx;
        run_sync_job(sync.get(), &syncCtx);
        EXPECT_EQ(sync->status, c.status) << c.name << "\n" << syncCtx.AllText();
        EXPECT_EQ(Sql("select v from t", c.target), "upper\n") << c.name;
    }
}

// mysqldump marks a view's dump; a row's text holding the mark does not count.
TEST(DumpDefinesView, ByTheMarkAtALineStart)
{
    const char* view = "DROP TABLE IF EXISTS `v`;\n/*!50001 CREATE ALGORITHM=UNDEFINED */\n/*!50001 VIEW `v` AS select 1 */;";
    EXPECT_TRUE(DumpDefinesView(view, std::strlen(view)));
    const char* table = "CREATE TABLE `v` (a int);\nINSERT INTO `v` VALUES ('/*!50001 VIEW ');";
    EXPECT_FALSE(DumpDefinesView(table, std::strlen(table)));
}

// The newest backup of "MixedCase" is its own, not the newer one of "mixedcase".
TEST_F(NamesCharsetsTest, BackupLookupTellsNamesApartAsTheServerDoes)
{
    REQUIRE_MARIADB(server_);
    if (!caseKept_)
        GTEST_SKIP() << "the test server ignores letter case";
    InsertBackup("MixedCase", "/b/upper.sql", 1, "2024-05-01 10:00:00");
    InsertBackup("mixedcase", "/b/lower.sql", 1, "2024-05-02 10:00:00");
    InsertBackup("MixedCase", "/b/upper_t.sql", 1, "2024-05-01 10:00:00", 1, 0, "Tab");
    InsertBackup("MixedCase", "/b/upper_lt.sql", 1, "2024-05-02 10:00:00", 1, 0, "tab");
    struct Case {
        const char* db;
        const char* table;
        const char* file;
    } cases[] = {{"MixedCase", "", "/b/upper.sql"}, {"mixedcase", "", "/b/lower.sql"},
                 {"MIXEDCASE", "", ""},             {"MixedCase", "Tab", "/b/upper_t.sql"},
                 {"MixedCase", "tab", "/b/upper_lt.sql"}};
    for (const Case& c : cases) {
        DB_RESTORE_DATA item;
        item.servername = "LOCAL";  // server records are the user's names: any case
        item.dbname = c.db;
        item.tablename = c.table;
        item.backuplevel = *c.table ? 1 : 0;
        int id = 0, format = 0;
        EXPECT_EQ(find_latest_backup(item, id, format), c.file) << c.db << "." << c.table;
    }
}

// Filter masks ignore letter case, also on a server that keeps it apart and also in
// letters beyond ASCII: a backup and a synchronisation with the same filter pick the
// same databases and tables, twins that differ only in case included.
TEST_F(NamesCharsetsTest, FilterMasksIgnoreLetterCaseInBackupAndSynchronisation)
{
    REQUIRE_MARIADB(server_);
    if (!caseKept_)
        GTEST_SKIP() << "the test server ignores letter case";
    const std::string p = DbName("");
    const std::vector<std::string> databases = {
        "shop-data", "Shop-Data", "SHOP-x", "shop",                           // shop-*
        "MixedCase", "mixedcase", "UPPERCASE", "casefile",                    // *case
        "Ünïcødé_a", "ÜNÏCØDÉ_b", "ünïcødé_c", "Unicode_d",                  // Ünïcødé_*
        "appxv2", "APPXV2", "appÖv2", "appv2", "appxxv2",                     // app?v2
        "bulk", "BULK",                                                       // bulk.small*
    };
    std::string sql = "set names utf8mb4;";
    for (const std::string& db : databases)
        sql += "create database `" + DbName(db) + "`; create table `" + p + db + "`.t (v int);";
    sql += "create table `" + p + "bulk`.small_a (v int); create table `" + p + "bulk`.SMALL_A (v int);"
           "create table `" + p + "bulk`.Small_B (v int); create table `" + p + "bulk`.big (v int);"
           "create table `" + p + "BULK`.Small_c (v int);";
    Sql(sql);

    using Names = std::set<std::string>;  // "db" for a whole database, "db.table" for a table
    struct Case {
        const char* filter;
        Names expected;
    } cases[] = {
        {"shop-*", {"shop-data", "Shop-Data", "SHOP-x"}},
        {"*case", {"MixedCase", "mixedcase", "UPPERCASE"}},
        {"Ünïcødé_*", {"Ünïcødé_a", "ÜNÏCØDÉ_b", "ünïcødé_c"}},
        {"app?v2", {"appxv2", "APPXV2", "appÖv2"}},
        {"bulk.small*", {"bulk.small_a", "bulk.SMALL_A", "bulk.Small_B", "BULK.Small_c"}},
    };
    auto mine = [&](const std::string& db, const std::string& table, Names& into) {
        if (db.rfind(p, 0) == 0)
            into.insert(db.substr(p.size()) + (table.empty() ? "" : "." + table));
    };
    for (const Case& c : cases) {
        const std::string filter = p + c.filter;
        TRecordingContext ctx;
        std::unique_ptr<TtblJob> backup = LoadJob(AddJob(backupDir_, {{"usefilter", 1}, {"filters", filter}}));
        ASSERT_TRUE(prepare_backup_job(backup.get(), &ctx)) << c.filter << "\n" << ctx.AllText();
        Names backedUp;
        for (const auto& item : backup->backupItems)
            mine(item->database, item->table, backedUp);

        std::unique_ptr<TtblJob> sync =
            LoadJob(InsertJob(std::string("sync ") + c.filter, 2,
                              {{"servername", "local"}, {"usefilter", 1}, {"filters", filter}}));
        TtblServer local;
        ASSERT_TRUE(local.LoadByName("local"));
        std::vector<TSyncSelection> selection;
        ASSERT_TRUE(select_sync_filtered_items(sync.get(), local, selection, &ctx)) << c.filter << "\n" << ctx.AllText();
        Names synchronised;
        for (const TSyncSelection& s : selection) {
            if (s.tables.empty())
                mine(s.database, "", synchronised);
            for (const std::string& t : s.tables)
                mine(s.database, t, synchronised);
        }
        EXPECT_EQ(backedUp, c.expected) << c.filter;
        EXPECT_EQ(synchronised, c.expected) << c.filter;
    }
}

}  // namespace
