// Scripts made elsewhere, restored by the agent against the real mysql program and the
// test server: each comes back as plain "mysql <fresh database> < script" gives it, or the
// item is refused before anything is written. A restore never changes a row and never
// writes into another database: the sentinel databases stay as they were throughout.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "backup_engine.h"
#include "backup_set.h"
#include "helpers.h"
#include "job_records.h"
#include "recording_context.h"
#include "restore_engine.h"
#include "restore_fixture.h"

namespace {

// Puts values into a script: every "{key}" becomes its value.
std::string Fill(std::string text, const std::map<std::string, std::string>& values)
{
    for (const auto& [key, value] : values) {
        const std::string mark = "{" + key + "}";
        for (size_t p = text.find(mark); p != std::string::npos; p = text.find(mark, p + value.size()))
            text.replace(p, mark.size(), value);
    }
    return text;
}

std::string WithCrLf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

int LineOf(const std::string& text, size_t offset)
{
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

class ScriptReadingTest : public RestoreFixture {
protected:
    void SetUp() override
    {
        RestoreFixture::SetUp();
        if (!haveServer_)
            return;
        cnf_ = ClientDefaultsFile("plain.cnf");
        MYSQL_CONN_INFO login = TestServerLogin(server_);
        conn_.reset(ConnectMySql(login));
        ASSERT_TRUE(conn_) << login.error;
        other_ = DbName("other");
        other2_ = DbName("other2");
        MakeSentinels();
        sentinels_ = Sentinels();
        serverDefault_ = Sql("select concat(@@character_set_server, ' / ', @@collation_server)");
        serverDefault_.pop_back();
    }

    // Through the fixture's connection: a mysql program for each database would take most
    // of the time of a test that makes many.
    void TearDown() override
    {
        if (haveServer_ && conn_) {
            for (const std::string& db : made_)
                Query("drop database if exists `" + db + "`");
            made_.clear();
        }
        RestoreFixture::TearDown();
    }

    // Databases with one table of one row that no restore may touch.
    void MakeSentinels()
    {
        for (const std::string& db : {other_, other2_})
            Sql("drop database if exists `" + db + "`; create database `" + db + "`; create table `" + db +
                "`.s (v varchar(20)); insert into `" + db + "`.s values ('sentinel');");
    }

    std::string Sentinels() { return Contents(other_) + Contents(other2_); }

    // Made again when a restore wrote into them, so that the next case starts clean.
    void ExpectSentinelsUnchanged(const TRecordingContext& ctx)
    {
        const std::string now = Sentinels();
        EXPECT_EQ(now, sentinels_) << "a restore wrote into another database\n" << ctx.AllText();
        if (now != sentinels_)
            MakeSentinels();
    }

    // The rows of a query on the fixture's own connection (many reads, no program started
    // for each): columns between tabs, a line end after each row.
    std::string Query(const std::string& sql)
    {
        if (!conn_ || mysql_real_query(conn_.get(), sql.data(), sql.size()) != 0) {
            ADD_FAILURE() << sql << "\n" << (conn_ ? mysql_error(conn_.get()) : "no connection");
            return "";
        }
        MYSQL_RES* res = mysql_store_result(conn_.get());
        if (!res)
            return "";
        std::string out;
        const unsigned columns = mysql_num_fields(res);
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
            const unsigned long* lengths = mysql_fetch_lengths(res);
            for (unsigned i = 0; i < columns; ++i)
                out += (i ? "\t" : "") + (row[i] ? std::string(row[i], lengths[i]) : std::string("NULL"));
            out += '\n';
        }
        mysql_free_result(res);
        return out;
    }

    bool Exists(const std::string& db)
    {
        return !Query("select 1 from information_schema.schemata where binary schema_name = '" + db + "'").empty();
    }

    // Everything a script can leave in a database: the rows of every table (the hex of
    // every column, in order), the bodies of routines and triggers.
    std::string Contents(const std::string& db)
    {
        const std::string schema = "binary table_schema = '" + db + "'";
        std::string out;
        for (const std::string& line : SplitLines(Query(
                 "select table_name, group_concat(concat('hex(`', column_name, '`)') order by ordinal_position), "
                 "count(*) from information_schema.columns where " + schema + " group by table_name order by 1"))) {
            std::vector<std::string> fields(1);
            for (char c : line) {
                if (c == '\t')
                    fields.emplace_back();
                else
                    fields.back() += c;
            }
            std::string order = "1";
            for (int i = 2; i <= std::stoi(fields[2]); ++i)
                order += ", " + std::to_string(i);
            out += "table " + fields[0] + "\n" +
                   Query("select " + fields[1] + " from `" + db + "`.`" + fields[0] + "` order by " + order);
        }
        out += Query("select routine_type, routine_name, hex(routine_definition), sql_mode from "
                   "information_schema.routines where binary routine_schema = '" + db + "' order by 1, 2");
        out += Query("select trigger_name, hex(action_statement), sql_mode from information_schema.triggers where "
                   "binary trigger_schema = '" + db + "' order by 1");
        return out;
    }

    std::string Defaults(const std::string& db)
    {
        return Sql("select concat(default_character_set_name, ' / ', default_collation_name) from "
                   "information_schema.schemata where binary schema_name = '" + db + "'");
    }

    // The script as a backup row of this format (1 raw, 2 gzip); its id.
    // Format 0: a Velmor container whose settings entry holds `dbCollation` alone.
    int ScriptBackup(const std::string& name, const std::string& script, int format = 1,
                     const std::string& dbCollation = "")
    {
        const std::string file = root_.File(name);
        if (format == 0) {
            TBackupSet set;
            set.SetDatabaseCharset("", dbCollation);
            EXPECT_TRUE(set.CreateBackup(file, true, 6, "", 0, 0));
            EXPECT_TRUE(set.BeginData(name + ".sql", Now()));
            set.WriteData(script.data(), static_cast<int>(script.size()));
            EXPECT_TRUE(set.EndData());
        } else if (format == 2) {
            gzFile gz = gzopen(file.c_str(), "wb");
            EXPECT_NE(gz, nullptr);
            if (!script.empty()) {
                EXPECT_EQ(gzwrite(gz, script.data(), static_cast<unsigned>(script.size())),
                          static_cast<int>(script.size()));
            }
            EXPECT_EQ(gzclose(gz), Z_OK);
        } else {
            WriteFileText(file, script);
        }
        return InsertBackup("elsewhere", file, format, "2024-05-01 10:00:00");
    }

    int RunRestore(const std::vector<RestoreItemText>& items, TRecordingContext& ctx, const std::string& passwords = "")
    {
        const int jobId =
            InsertJob("restore", 1, {{"resbackups", RestoreSettingsText(items)}, {"descryptpwdlist", passwords}});
        std::unique_ptr<TtblJob> job = LoadJob(jobId);
        run_restore_job(job.get(), &ctx);
        return job->status;
    }

    // Restores a script file through the agent into `target`, with the job's character
    // set given by its description.
    int RestoreScript(const std::string& name, const std::string& script, const std::string& target,
                      TRecordingContext& ctx, const std::string& charset = "<Default>", int format = 1,
                      bool overwrite = false)
    {
        RestoreItemText item = ById(Item("elsewhere", target), ScriptBackup(name, script, format));
        item.charset = charset;
        item.overwrite = overwrite ? 1 : 0;
        return RunRestore({item}, ctx);
    }

    // Plain "mysql <options> db < script" into a new database.
    CommandResult PlainMySql(const std::string& script, const std::string& db, const std::vector<std::string>& options)
    {
        Query("create database `" + db + "`");
        std::vector<std::string> argv = {"mysql", "--defaults-extra-file=" + cnf_, "--host=" + server_.host,
                                         "--port=" + std::to_string(server_.port), "--user=" + server_.user};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(db);
        return RunProgram(argv, script);
    }

    std::string MySqlDump(const std::vector<std::string>& more)
    {
        std::vector<std::string> argv = {"mysqldump", "--defaults-extra-file=" + cnf_, "--host=" + server_.host,
                                         "--port=" + std::to_string(server_.port), "--user=" + server_.user,
                                         "--skip-lock-tables"};
        argv.insert(argv.end(), more.begin(), more.end());
        CommandResult r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    }

    // The one refusal line of the item: "The backup <file> cannot be restored: <reason> at
    // offset <N> (line <L>). Nothing was written."; the client was never started.
    void ExpectRefused(int state, const TRecordingContext& ctx, const std::string& name,
                       const std::string& reason = "", const std::string& at = "")
    {
        EXPECT_EQ(state, 2) << ctx.AllText();
        const std::string prefix = "2 The backup " + name + " cannot be restored: " + reason;
        std::vector<std::string> refusals;
        for (const std::string& line : ctx.Lines())
            if (line.rfind(prefix, 0) == 0)
                refusals.push_back(line);
        ASSERT_EQ(refusals.size(), 1u) << ctx.AllText();
        const std::string& line = refusals.front();
        EXPECT_NE(line.find(" at offset "), std::string::npos) << line;
        const std::string end = "). Nothing was written.";
        EXPECT_TRUE(line.size() > end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0) << line;
        if (!at.empty()) {
            EXPECT_NE(line.find(at), std::string::npos) << line;
        }
        EXPECT_FALSE(ctx.HasLineContaining("Closing the restore")) << "the client was started\n" << ctx.AllText();
    }

    // Backs `db` up with the backup engine; the backup's id.
    int EngineBackup(const std::string& db, int format, int compress, const std::string& key)
    {
        const int jobId = AddJob(root_.Path() + "/backups", {{"backup_format", format},
                                                             {"iscompress", compress},
                                                             {"encrytionkey", key},
                                                             {"encryptbackup", key.empty() ? 0 : 1},
                                                             {"databases", db + "\r\n"}});
        std::unique_ptr<TtblJob> job = LoadJob(jobId);
        job->startTime += (++backups_) / 86400.0;  // a second apart: file names differ
        TRecordingContext ctx;
        run_backup_job(job.get(), &ctx);
        EXPECT_EQ(job->status, 0) << ctx.AllText();
        auto q = Db().Query("select id from tblbackups where jobid=" + std::to_string(jobId) + " and isok=1");
        return q && !q->Eof() ? q->FieldByName("id").AsInteger() : 0;
    }

    std::string BackupFile(int id)
    {
        auto q = Db().Query("select backupname from tblbackups where id=" + std::to_string(id));
        return q && !q->Eof() ? q->FieldByName("backupname").AsString() : "";
    }

    // What a database's defaults decide and Contents does not show: its own defaults, the
    // collations its routines, triggers and events keep, the character sets of parameters
    // and columns declared without one; and its events.
    std::string MadeWith(const std::string& db)
    {
        const std::string is = " = '" + db + "'";
        return Query("select default_character_set_name, default_collation_name from information_schema.schemata "
                     "where binary schema_name" + is) +
               Query("select routine_name, character_set_client, collation_connection, database_collation from "
                     "information_schema.routines where binary routine_schema" + is + " order by 1") +
               Query("select specific_name, ordinal_position, character_set_name, collation_name from "
                     "information_schema.parameters where binary specific_schema" + is + " order by 1, 2") +
               Query("select trigger_name, character_set_client, collation_connection, database_collation from "
                     "information_schema.triggers where binary trigger_schema" + is + " order by 1") +
               Query("select event_name, hex(event_definition), sql_mode, status, character_set_client, "
                     "collation_connection, database_collation from information_schema.events where binary "
                     "event_schema" + is + " order by 1") +
               Query("select table_name, column_name, collation_name from information_schema.columns where binary "
                     "table_schema" + is + " order by 1, 2");
    }

    // A target that is there already, with other defaults than any script here gives, for a
    // restore with overwrite.
    void MakeExistingTarget(const std::string& db)
    {
        Query("create database `" + db + "` character set latin1");
        Query("create table `" + db + "`.kept (a int)");
        Query("insert into `" + db + "`.kept values (1)");
    }

    // Plain "mysql <options> < script" with no database: the script makes and selects its own.
    CommandResult PlainMySqlMakingItsDatabase(const std::string& script, const std::vector<std::string>& options)
    {
        std::vector<std::string> argv = {"mysql", "--defaults-extra-file=" + cnf_, "--host=" + server_.host,
                                         "--port=" + std::to_string(server_.port), "--user=" + server_.user};
        argv.insert(argv.end(), options.begin(), options.end());
        return RunProgram(argv, script);
    }

    // The item's refusal line ("cannot be restored"), empty when there is none.
    std::string RefusalLine(const TRecordingContext& ctx, const std::string& name)
    {
        for (const std::string& line : ctx.Lines())
            if (line.rfind("2 The backup " + name + " cannot be restored: ", 0) == 0)
                return line;
        return "";
    }

    MySqlHandle conn_;
    std::string cnf_;
    std::string other_, other2_;
    std::string sentinels_;
    std::string serverDefault_;
    int backups_ = 0;
};

enum class Outcome { Restored, Refused, TwoDatabases };

struct Reading {
    const char* name;
    // {other}, {other2}: the sentinels, as row text or in statements the server skips or
    // that must fail the item; {use}: the database the script's own statements select or
    // make (for the agent `other`, or `absent` where useAbsent; for plain mysql its fresh
    // database).
    std::string script;
    Outcome outcome;
    const char* charset;             // the job's
    std::vector<std::string> plain;  // plain mysql's options
    bool useAbsent;
    std::string defaults;  // the new target's "charset / collation", with where they came from
};

// The ways the mysql program and the server read a script that a byte-wise reader gets
// wrong: each is restored as plain mysql restores it, or refused before anything is
// written where plain mysql cannot read it either.
TEST_F(ScriptReadingTest, ReadingsAreRestoredAsPlainMySqlOrRefused)
{
    REQUIRE_MARIADB(server_);
    const std::vector<std::string> kComments = {"--comments"};
    const std::string kFromScript = "latin1 / latin1_swedish_ci (the source database, from the dump's CREATE DATABASE "
                                    "statement)";
    const std::string kSjisRows = "CREATE TABLE t (id int primary key, s varchar(20)) CHARACTER SET sjis;\n"
                                  "INSERT INTO t VALUES (1, '\x83\x5C');\n"  // ソ ends in a backslash byte
                                  "INSERT INTO t VALUES (2, 'x;USE {other};');\n";
    const std::string kProcedure = "CREATE PROCEDURE p()\n"
                                   "BEGIN\n"
                                   "  /* it's a comment */\n"
                                   "  SELECT 'a;b';\n"
                                   "END //\n";
    const Reading cases[] = {
        {"backslashes are text under NO_BACKSLASH_ESCAPES",
         "SET sql_mode='NO_BACKSLASH_ESCAPES';\n"
         "CREATE TABLE t (id int primary key, s varchar(60));\n"
         "INSERT INTO t VALUES (1, 'C:\\temp\\');\n"
         "INSERT INTO t VALUES (2, 'x;USE {other};');\n",
         Outcome::Restored, "<Default>", kComments, false, ""},
        {"double quotes name things under ANSI_QUOTES",
         "SET sql_mode='ANSI_QUOTES';\n"
         "CREATE TABLE \"t\" (\"id\" int primary key, \"s\" varchar(60));\n"
         "INSERT INTO \"t\" (\"id\", \"s\") VALUES (1, 'a\\'b;USE {other};');\n"
         "INSERT INTO \"t\" VALUES (2, 'x;USE {other};');\n",
         Outcome::Restored, "<Default>", kComments, false, ""},
        {"sjis by the job's character set", kSjisRows, Outcome::Restored, "Shift-JIS Japanese",
         {"--comments", "--default-character-set=sjis"}, false, ""},
        {"big5 by the job's character set",
         "CREATE TABLE t (id int primary key, s varchar(20)) CHARACTER SET big5;\n"
         "INSERT INTO t VALUES (1, '\xA5\x5C');\n"  // 功
         "INSERT INTO t VALUES (2, 'x;USE {other};');\n",
         Outcome::Restored, "Big5 Traditional Chinese", {"--comments", "--default-character-set=big5"}, false, ""},
        {"sjis by the client's \\C command", "\\C sjis\n" + kSjisRows, Outcome::Restored, "<Default>", kComments,
         false, ""},
        // The client goes on reading in its own character set while the server reads sjis.
        {"sjis by SET NAMES alone", "SET NAMES sjis;\n" + kSjisRows, Outcome::Refused, "<Default>", kComments, false,
         ""},
        {"DELIMITER // with a quote in a comment of the body",
         "DELIMITER //\n" + kProcedure + "DELIMITER ;\nUSE {use};\nCREATE TABLE made (a int);\n", Outcome::Restored,
         "<Default>", kComments, false, ""},
        {"DELIMITER // and a second database",
         "DELIMITER //\n" + kProcedure + "DELIMITER ;\nUSE {use};\nCREATE TABLE made (a int);\nUSE {other2};\n",
         Outcome::TwoDatabases, "<Default>", kComments, false, ""},
        {"quoted DELIMITER ';;'",
         "DELIMITER ';;'\n"
         "CREATE PROCEDURE p()\nBEGIN\n  SELECT 'a;b';\nEND;;\n"
         "DELIMITER ;\n"
         "USE {use};\n"
         "CREATE TABLE made (a int);\n",
         Outcome::Restored, "<Default>", kComments, false, ""},
        {"byte-order mark before CREATE DATABASE",
         "\xEF\xBB\xBF"
         "CREATE DATABASE IF NOT EXISTS {use} CHARACTER SET latin1 COLLATE latin1_swedish_ci;\n"
         "USE {use};\n"
         "CREATE TABLE t (a int);\n"
         "INSERT INTO t VALUES (1);\n",
         Outcome::Restored, "<Default>", kComments, true, kFromScript},
        // MariaDB skips version comments from 50700 to 99999.
        {"version comment the server skips",
         "/*!99999 USE {other2} */;\nUSE {use};\nCREATE TABLE made (a int);\n", Outcome::Restored, "<Default>",
         kComments, false, ""},
        {"CREATE DATABASE after the first table",
         "CREATE TABLE t (a int);\n"
         "CREATE DATABASE IF NOT EXISTS {use} CHARACTER SET big5;\n"
         "INSERT INTO t VALUES (1);\n",
         Outcome::Restored, "<Default>", kComments, true, serverDefault_ + " (the server's default)"},
        // Plain mysql takes it; with --comments the client would send the comment and the
        // DELIMITER line to the server as one statement.
        {"comment line before DELIMITER ;;",
         "/* note */\nDELIMITER ;;\nCREATE PROCEDURE p() BEGIN SELECT 1; END;;\nDELIMITER ;\n", Outcome::Restored,
         "<Default>", {}, false, ""},
        {"the client's use command without a semicolon", "use {use}\nCREATE TABLE made (a int);\n",
         Outcome::Restored, "<Default>", kComments, false, ""},
    };
    int n = 0;
    for (const Reading& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const std::string target = DbName("r" + std::to_string(n));
        const std::string absent = DbName("absent" + std::to_string(n));
        const std::string plainDb = DbName("p" + std::to_string(n));
        const std::string file = "reading" + std::to_string(n) + ".sql";
        const std::string script =
            Fill(c.script, {{"other", other_}, {"other2", other2_}, {"use", c.useAbsent ? absent : other_}});
        TRecordingContext ctx;
        const int state = RestoreScript(file, script, target, ctx, c.charset);
        ExpectSentinelsUnchanged(ctx);
        EXPECT_FALSE(Exists(absent)) << ctx.AllText();
        switch (c.outcome) {
        case Outcome::Refused: {
            ExpectRefused(state, ctx, file);
            EXPECT_FALSE(Exists(target)) << ctx.AllText();
            const CommandResult plain = PlainMySql(script, plainDb, c.plain);
            EXPECT_NE(plain.exitCode, 0) << "plain mysql reads it\n" << plain.output;
            if (Sentinels() != sentinels_)
                MakeSentinels();  // plain mysql's misreading is not the agent's
            break;
        }
        case Outcome::TwoDatabases:
            EXPECT_EQ(state, 2) << ctx.AllText();
            EXPECT_TRUE(ctx.HasLineContaining("2 The backup " + file + " holds statements for the databases "))
                << ctx.AllText();
            EXPECT_FALSE(Exists(target)) << ctx.AllText();
            break;
        case Outcome::Restored: {
            EXPECT_EQ(state, 0) << ctx.AllText();
            const CommandResult plain =
                PlainMySql(Fill(c.script, {{"other", other_}, {"other2", other2_}, {"use", plainDb}}), plainDb,
                           c.plain);
            ASSERT_EQ(plain.exitCode, 0) << plain.output;
            if (state != 0)
                break;
            EXPECT_EQ(Contents(target), Contents(plainDb)) << ctx.AllText();
            if (!c.defaults.empty()) {
                EXPECT_TRUE(ctx.HasLine("0 Character set of database [" + target + "] : " + c.defaults))
                    << ctx.AllText();
                EXPECT_EQ(Defaults(target), c.defaults.substr(0, c.defaults.find(" (")) + "\n");
            }
            break;
        }
        }
    }
}

// mysqldump writes routines and triggers made under NO_BACKSLASH_ESCAPES with that mode
// set around them, their strings ending in backslashes: the copy equals the source.
TEST_F(ScriptReadingTest, DumpOfRoutinesMadeWithoutBackslashEscapesComesBackEqual)
{
    REQUIRE_MARIADB(server_);
    const std::string source = DbName("nbe");
    const std::string made = Fill("SET sql_mode='NO_BACKSLASH_ESCAPES';\n"
                                  "CREATE TABLE t (id int primary key, s varchar(60));\n"
                                  "INSERT INTO t VALUES (1, 'C:\\temp\\');\n"
                                  "INSERT INTO t VALUES (2, 'x;USE {other};');\n"
                                  "DELIMITER ;;\n"
                                  "CREATE TRIGGER t_ins BEFORE INSERT ON t FOR EACH ROW\n"
                                  "BEGIN\n"
                                  "  IF NEW.s = 'D:\\' THEN SET NEW.s = 'D:\\;USE {other};'; END IF;\n"
                                  "END;;\n"
                                  "CREATE PROCEDURE p(OUT r varchar(60))\n"
                                  "BEGIN\n"
                                  "  SET r = CONCAT('E:\\', 'x;USE {other};');\n"
                                  "END;;\n"
                                  "DELIMITER ;\n"
                                  // Dumped after the trigger: a reader that took its backslashes
                                  // for escapes would be inside a string up to this row.
                                  "CREATE TABLE u (id int primary key, s varchar(60));\n"
                                  "INSERT INTO u VALUES (1, 'x;USE {other};'), (2, 'it''s');\n",
                                  {{"other", other_}});
    const CommandResult r = PlainMySql(made, source, {});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string expected = Contents(source);
    ASSERT_NE(expected.find("NO_BACKSLASH_ESCAPES"), std::string::npos) << expected;
    const std::string dump = MySqlDump({"--routines", "--triggers", "--databases", source});
    ASSERT_NE(dump.find("'D:\\' THEN"), std::string::npos) << dump;

    const std::string target = DbName("nbe_copy");
    TRecordingContext ctx;
    EXPECT_EQ(RestoreScript("nbe.sql", dump, target, ctx), 0) << ctx.AllText();
    EXPECT_EQ(Contents(target), expected) << ctx.AllText();
    ExpectSentinelsUnchanged(ctx);
    // The restored trigger and procedure work as the source's do.
    const std::string use = "set sql_mode='NO_BACKSLASH_ESCAPES'; insert into t values (3, 'D:\\');"
                            "call p(@r); select hex(@r); select hex(s) from t where id = 3;";
    EXPECT_EQ(Sql(use, target), Sql(use, source));
}

// The row texts of generated scripts: quotes, backslashes, comment and statement marks,
// DELIMITER, line breaks and the databases' names.
struct Dialect {
    const char* name;
    const char* mode;
    bool noBackslashEscapes;
    bool ansiQuotes;
};

struct Encoding {
    const char* name;
    const char* jobCharset;
    const char* mysqlName;
    std::vector<std::string> letters;  // characters of the set; in sjis and big5 many end in 0x5C
};

class ScriptGenerator {
public:
    ScriptGenerator(unsigned seed, const Dialect& dialect, const Encoding& encoding, const std::string& other,
                    const std::string& other2)
        : rng_(seed), dialect_(dialect), encoding_(encoding)
    {
        pieces_ = {";", "USE " + other + ";", "use `" + other + "`;\n", "'", "''", "\"", "`", "\\", "\\\\",
                   "\\'", "/*", "*/", "-- ", "--", "#", "DELIMITER ;;", "\nDELIMITER //\n", "\n", "\r\n", "x",
                   " ", "CREATE DATABASE " + other2 + ";", "$$", "/*!99999 ", "a b"};
    }

    std::string Script()
    {
        std::string s;
        if (*dialect_.mode || Pick(2) == 0) {
            const std::string mode = dialect_.mode;
            const std::string forms[] = {"SET sql_mode='" + mode + "';\n", "/*!40101 SET SQL_MODE='" + mode + "' */;\n",
                                         "SET SESSION sql_mode = '" + mode + "';\n"};
            s += forms[Pick(3)];
        }
        const std::string cs = encoding_.mysqlName;
        s += "CREATE TABLE " + Name("t") + " (" + Name("id") + " int primary key, " + Name("s") +
             " text CHARACTER SET " + cs + ", " + Name("v") + " varchar(250) CHARACTER SET " + cs + ");\n";
        const int rows = 6 + Pick(5);
        const int delimited = Pick(3) == 0 ? 1 + Pick(rows) : -1;  // one INSERT under another delimiter
        for (int id = 1; id <= rows;) {
            const int first = id;
            std::string insert = "INSERT INTO " + Name("t");
            if (Pick(2))
                insert += " (" + Name("id") + ", " + Name("s") + ", " + Name("v") + ")";
            insert += " VALUES ";
            const int count = 1 + Pick(3);
            for (int k = 0; k < count && id <= rows; ++k, ++id)
                insert += std::string(k ? ",\n" : "") + "(" + std::to_string(id) + ", " + Literal(Value()) + ", " +
                          Literal(Value()) + ")";
            if (delimited >= first && delimited < id) {
                static const char* const kDelimiters[] = {";;", "//", "$$"};
                const std::string d = kDelimiters[Pick(3)];
                if (s.back() != '\n')
                    s += '\n';  // the client takes DELIMITER only at a line's start
                s += "DELIMITER " + d + "\n" + insert + d + "\nDELIMITER ;\n";
            } else {
                if (Pick(3) == 0)
                    s += Comment();
                s += insert + ";" + (Pick(4) ? "\n" : " ");
            }
        }
        return s;
    }

private:
    int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

    std::vector<std::string> Value()
    {
        std::vector<std::string> value;
        const int n = 1 + Pick(7);
        for (int i = 0; i < n; ++i)
            value.push_back(Pick(3) == 0 ? encoding_.letters[Pick(static_cast<int>(encoding_.letters.size()))]
                                         : pieces_[Pick(static_cast<int>(pieces_.size()))]);
        if (Pick(3) == 0)  // a backslash or a character with its byte at the string's end
            value.push_back(Pick(2) ? "\\" : encoding_.letters[Pick(static_cast<int>(encoding_.letters.size()))]);
        return value;
    }

    // The value as a string literal valid in the script's mode: characters of the set are
    // never escaped byte by byte.
    std::string Literal(const std::vector<std::string>& value)
    {
        const char q = !dialect_.ansiQuotes && Pick(2) == 0 ? '"' : '\'';
        std::string out(1, q);
        for (const std::string& piece : value) {
            if (static_cast<unsigned char>(piece[0]) >= 0x80) {
                out += piece;
                continue;
            }
            for (char c : piece) {
                if (c == q)
                    out += !dialect_.noBackslashEscapes && Pick(2) == 0 ? std::string("\\") + q : std::string(2, q);
                else if (c == '\\')
                    out += dialect_.noBackslashEscapes ? "\\" : "\\\\";
                else if (c == '\n' && !dialect_.noBackslashEscapes && Pick(3) == 0)
                    out += "\\n";
                else
                    out += c;
            }
        }
        return out + q;
    }

    std::string Name(const std::string& name)
    {
        switch (Pick(3)) {
        case 0: return name;
        case 1: return "`" + name + "`";
        default: return dialect_.ansiQuotes ? "\"" + name + "\"" : "`" + name + "`";
        }
    }

    // A comment line before a statement (never right before a DELIMITER line: the client
    // with --comments would send it along with that line).
    std::string Comment()
    {
        std::string text;
        for (const std::string& piece : Value())
            text += piece;
        const int form = Pick(3);
        if (form == 2) {
            // Comments do not nest: no mark of one inside.
            for (const char* mark : {"*/", "/*"})
                for (size_t p; (p = text.find(mark)) != std::string::npos;)
                    text.replace(p, 2, std::string(1, mark[0]) + " " + mark[1]);
            return "/* " + text + " */\n";
        }
        std::string line;
        for (char c : text)
            if (c != '\n' && c != '\r')
                line += c;
        return (form == 0 ? "-- " : "#") + line + "\n";
    }

    std::mt19937 rng_;
    const Dialect& dialect_;
    const Encoding& encoding_;
    std::vector<std::string> pieces_;
};

// Generated scripts, valid in their sql_mode and character set, restored through the agent
// and through plain mysql into fresh databases: every table equal, or a clean refusal.
TEST_F(ScriptReadingTest, GeneratedScriptsRestoreAsPlainMySql)
{
    REQUIRE_MARIADB(server_);
    const Dialect dialects[] = {{"default", "", false, false},
                                {"NO_BACKSLASH_ESCAPES", "NO_BACKSLASH_ESCAPES", true, false},
                                {"ANSI_QUOTES", "ANSI_QUOTES", false, true},
                                {"both", "ANSI_QUOTES,NO_BACKSLASH_ESCAPES", true, true}};
    const Encoding encodings[] = {
        {"utf8mb4", "UTF-8 Unicode", "utf8mb4", {"\xC3\xBC", "\xE2\x9C\x93", "\xF0\x9F\x98\x80"}},
        // ソ 表 能 十, then チ ゼ ポ with a backquote, bracket or bar as their second byte
        {"sjis",
         "Shift-JIS Japanese",
         "sjis",
         {"\x83\x5C", "\x95\x5C", "\x94\x5C", "\x8F\x5C", "\x83\x60", "\x83\x5B", "\x83\x7C", "\xB1"}},
        // 功 許 蓋, then 亡 久 弋
        {"big5",
         "Big5 Traditional Chinese",
         "big5",
         {"\xA5\x5C", "\xB3\x5C", "\xBB\x5C", "\xA4\x60", "\xA4\x5B", "\xA4\x7C"}},
    };
    std::vector<std::string> refused;
    int n = 0;
    for (const Encoding& e : encodings)
        for (const Dialect& d : dialects)
            for (unsigned seed = 1; seed <= 3; ++seed) {
                ++n;
                const std::string name = std::string(e.name) + " " + d.name + " seed " + std::to_string(seed);
                SCOPED_TRACE(name);
                const std::string script =
                    ScriptGenerator(seed * 7919u + static_cast<unsigned>(n), d, e, other_, other2_).Script();
                const std::string plainDb = DbName("gp" + std::to_string(n));
                const CommandResult plain =
                    PlainMySql(script, plainDb, {"--comments", std::string("--default-character-set=") + e.mysqlName});
                ASSERT_EQ(plain.exitCode, 0) << "the generated script is not valid\n" << plain.output << "\n" << script;
                ASSERT_EQ(Sentinels(), sentinels_) << "the generated script writes elsewhere\n" << script;

                const std::string target = DbName("g" + std::to_string(n));
                TRecordingContext ctx;
                const int state = RestoreScript("gen" + std::to_string(n) + ".sql", script, target, ctx, e.jobCharset);
                ExpectSentinelsUnchanged(ctx);
                if (state == 2 && ctx.HasLineContaining(" cannot be restored: ")) {
                    EXPECT_FALSE(Exists(target)) << ctx.AllText();
                    refused.push_back(name);
                    continue;
                }
                EXPECT_EQ(state, 0) << ctx.AllText() << "\n" << script;
                if (state == 0) {
                    EXPECT_EQ(Contents(target), Contents(plainDb)) << ctx.AllText() << "\n" << script;
                }
            }
    RecordProperty("refused", static_cast<int>(refused.size()));
    std::string list;
    for (const std::string& name : refused)
        list += name + "\n";
    // Every generated script is one plain mysql reads without doubt.
    EXPECT_TRUE(refused.empty()) << refused.size() << " of " << n << " refused:\n" << list;
}

// A SQL script never holds a raw NUL byte (mysqldump writes \0): damage such as a
// zero-filled tail is refused at its offset in the SQL, also inside gzip, and an
// overwritten target keeps its rows.
TEST_F(ScriptReadingTest, NulBytesAreRefusedAtTheirOffset)
{
    REQUIRE_MARIADB(server_);
    auto makeTarget = [&](const std::string& db) {
        Sql("create database `" + db + "`; create table `" + db + "`.kept (a int); insert into `" + db +
            "`.kept values (1), (2);");
        return db;
    };
    const std::string source = makeTarget(DbName("nul_source"));
    const std::string kept = Contents(source);
    const std::string dump = MySqlDump({source});
    ASSERT_EQ(dump.find('\0'), std::string::npos);

    // Random bytes; those before the first NUL ASCII without backslashes, so that the NUL
    // is the first thing the script holds that cannot be read.
    std::mt19937 rng(20240501);
    std::string random(4096, '\0');
    for (char& c : random)
        c = static_cast<char>(rng() & 0xFF);
    const size_t firstNul = random.find('\0');
    ASSERT_NE(firstNul, std::string::npos);
    for (size_t i = 0; i < firstNul; ++i)
        if (static_cast<unsigned char>(random[i]) >= 0x80 || random[i] == '\\')
            random[i] = 'x';

    struct Case {
        const char* name;
        std::string script;
    } cases[] = {
        {"one NUL before an INSERT",
         "CREATE TABLE t2 (a int);\n" + std::string(1, '\0') + "INSERT INTO t2 VALUES (1);\n"},
        {"a dump with a zero-filled tail", dump + std::string(4096, '\0')},
        {"random bytes", random},
    };
    int n = 0;
    for (const Case& c : cases)
        for (int format : {1, 2}) {
            const std::string name = "nul" + std::to_string(++n) + (format == 2 ? ".sql.gz" : ".sql");
            SCOPED_TRACE(std::string(c.name) + " in " + name);
            const size_t at = c.script.find('\0');
            const std::string target = makeTarget(DbName("nul" + std::to_string(n)));
            TRecordingContext ctx;
            const int state = RestoreScript(name, c.script, target, ctx, "<Default>", format, true);
            ExpectRefused(state, ctx, name, "it holds a NUL byte",
                          " at offset " + std::to_string(at) + " (line " + std::to_string(LineOf(c.script, at)) +
                              "). Nothing was written.");
            EXPECT_EQ(Contents(target), kept) << ctx.AllText();
            ExpectSentinelsUnchanged(ctx);
        }
}

// A container whose settings entry lost its name reads that binary entry as the dump.
TEST_F(ScriptReadingTest, ContainerWithADamagedSettingsNameIsRefused)
{
    REQUIRE_MARIADB(server_);
    const std::string target = DbName("conf");
    Sql("create database `" + target + "`; create table `" + target + "`.kept (a int); insert into `" + target +
        "`.kept values (1), (2);");
    const std::string kept = Contents(target);
    std::string bak = ReadFileText(BackupFile(EngineBackup(target, 0, 0, "")));
    ASSERT_GT(bak.size(), 512u);
    ASSERT_EQ(bak.compare(0, 12, std::string("backup.conf\0", 12)), 0);
    bak[0] = 'c';
    // The header's checksum: its bytes summed with the checksum field as blanks.
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i)
        sum += i >= 148 && i < 156 ? ' ' : static_cast<unsigned char>(bak[i]);
    char field[9];
    std::snprintf(field, sizeof field, "%06o", sum);
    field[6] = '\0';
    field[7] = ' ';
    bak.replace(148, 8, field, 8);
    const std::string file = root_.File("cackup.bak");
    WriteFileText(file, bak);

    TRecordingContext ctx;
    const int id = InsertBackup(target, file, 0, "2024-05-01 10:00:00");
    const int state = RunRestore({Overwriting(ById(Item(target, target), id))}, ctx);
    // The settings entry starts with a record tag of four zero bytes.
    ExpectRefused(state, ctx, "cackup.bak", "it holds a NUL byte", " at offset 0 (line 1). Nothing was written.");
    EXPECT_EQ(Contents(target), kept) << ctx.AllText();
    ExpectSentinelsUnchanged(ctx);
}

// A script refused for another reason after it named several databases: the report says
// that too, as the script could not have gone into one database anyway.
TEST_F(ScriptReadingTest, RefusalNamesTheDatabasesNamedBeforeIt)
{
    REQUIRE_MARIADB(server_);
    const std::string script = Fill("USE `{other}`;\nINSERT INTO s VALUES ('a');\nUSE `{other2}`;\n"
                                    "SET sql_mode = (SELECT GROUP_CONCAT(m) FROM (SELECT 'STRICT_TRANS_TABLES' AS m) AS x);\n"
                                    "INSERT INTO s VALUES ('It\\'s');\n",
                                    {{"other", other_}, {"other2", other2_}});
    const std::string target = DbName("named");
    TRecordingContext ctx;
    const int state = RestoreScript("named.sql", script, target, ctx);
    ExpectRefused(state, ctx, "named.sql", "",
                  " (line " + std::to_string(LineOf(script, script.find("\\'"))) + "). Nothing was written.");
    EXPECT_TRUE(ctx.HasLineContaining("Before that place the backup named.sql holds statements for the databases [" +
                                      other_ + "], [" + other2_ + "]"))
        << ctx.AllText();
    EXPECT_FALSE(Exists(target)) << ctx.AllText();
    ExpectSentinelsUnchanged(ctx);
}

// Every byte value in binary and text columns, backed up by the backup engine in each form
// (mysqldump writes most of them raw) and restored by the agent: equal.
TEST_F(ScriptReadingTest, EveryByteValueComesBackInEachForm)
{
    REQUIRE_MARIADB(server_);
    const std::string source = DbName("bytes");
    Sql("create database `" + source + "`");
    Sql("create table bytes (id int primary key, one varbinary(1), txt varchar(1) character set latin1, every blob);"
        "insert into bytes (id, one, txt) select seq, unhex(lpad(hex(seq), 2, '0')), "
        "convert(unhex(lpad(hex(seq), 2, '0')) using latin1) from seq_0_to_255;"
        "insert into bytes (id, every) select 256, unhex(group_concat(lpad(hex(seq), 2, '0') order by seq "
        "separator '')) from seq_0_to_255;",
        source);
    ASSERT_EQ(Sql("select count(distinct one), count(distinct cast(txt as binary)), "
                  "(select length(every) from bytes where id = 256) from bytes",
                  source),
              "256\t256\t256\n");
    const std::string expected = Contents(source);
    struct Form {
        const char* name;
        int format;
        int compress;
        const char* key;
    } forms[] = {{"container", 0, 0, ""},
                 {"compressed and enciphered container", 0, 1, "s3cret pass"},
                 {"raw SQL", 1, 0, ""},
                 {"gzip SQL", 2, 0, ""}};
    int n = 0;
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        const int id = EngineBackup(source, f.format, f.compress, f.key);
        const std::string target = DbName("bytes" + std::to_string(++n));
        TRecordingContext ctx;
        EXPECT_EQ(RunRestore({ById(Item(source, target), id)}, ctx, f.key), 0) << ctx.AllText();
        EXPECT_EQ(Contents(target), expected) << ctx.AllText();
        ExpectSentinelsUnchanged(ctx);
    }
}

// Lines ending in CR LF: the client reads each as ending in LF, also inside strings and
// routine bodies, as plain mysql does.
TEST_F(ScriptReadingTest, CrLfLineEndsAreReadAsPlainMySqlReadsThem)
{
    REQUIRE_MARIADB(server_);
    const std::string script = WithCrLf(Fill("CREATE TABLE t (id int primary key, s text);\n"
                                             "INSERT INTO t VALUES (1, 'one\ntwo'), (2, 'a\\r\\nb'), "
                                             "(3, 'x;USE {other};');\n"
                                             "DELIMITER ;;\n"
                                             "CREATE PROCEDURE p(OUT r text)\n"
                                             "BEGIN\n"
                                             "  SET r = 'x\ny;USE {other};';\n"
                                             "  SELECT 1;\n"
                                             "END;;\n"
                                             "DELIMITER ;\n"
                                             "CREATE FUNCTION f() RETURNS int RETURN 1;\n",
                                             {{"other", other_}}));
    const std::string target = DbName("crlf");
    TRecordingContext ctx;
    EXPECT_EQ(RestoreScript("crlf.sql", script, target, ctx), 0) << ctx.AllText();
    const std::string plainDb = DbName("crlf_plain");
    const CommandResult plain = PlainMySql(script, plainDb, {"--comments"});
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_EQ(Contents(target), Contents(plainDb)) << ctx.AllText();
    // Plain mysql's reading: the written CR LF became LF, the escaped one stayed.
    EXPECT_EQ(Sql("select hex(s) from t where id < 3 order by id", plainDb), "6F6E650A74776F\n610D0A62\n");
    EXPECT_EQ(Sql("select count(*) from information_schema.routines where binary routine_schema = '" + plainDb +
                  "' and instr(routine_definition, char(13)) > 0"),
              "0\n");
    ExpectSentinelsUnchanged(ctx);
}

// The mysql program's own commands reach files, programs, other databases and servers: a
// script holding one is refused before anything is written.
TEST_F(ScriptReadingTest, ClientCommandsAreRefused)
{
    REQUIRE_MARIADB(server_);
    const std::string made = root_.File("made.txt");
    const std::string sourced = root_.File("sourced.sql");
    WriteFileText(sourced, "CREATE TABLE `" + other_ + "`.sourced (a int);\n");
    const std::string commands[] = {
        "system touch " + made, "\\! touch " + made, "source " + sourced, "\\. " + sourced, "connect", "\\r",
        "\\u " + other_,        "tee " + made,       "pager touch " + made, "quit",
    };
    int n = 0;
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const std::string target = DbName("cmd" + std::to_string(++n));
        const std::string file = "command" + std::to_string(n) + ".sql";
        TRecordingContext ctx;
        const int state = RestoreScript(
            file, "CREATE TABLE t (a int);\n" + command + "\nCREATE TABLE t2 (a int);\nINSERT INTO t2 VALUES (1);\n",
            target, ctx);
        ExpectRefused(state, ctx, file, "it holds the mysql program's command");
        EXPECT_NE(access(made.c_str(), F_OK), 0) << "the command made a file";
        unlink(made.c_str());
        EXPECT_FALSE(Exists(target)) << ctx.AllText();
        ExpectSentinelsUnchanged(ctx);
    }
}

// What a database statement does when it runs, to the database it names.
enum class Effect { Drops, Makes, Alters };

struct RunsAtOnce {
    const char* name;
    std::string script;  // {victim}: the database its statement names
    const char* words;   // the statement's, as the report names them; the first line holding them is its line
    Effect effect;
    const char* at = nullptr;  // where the words are not in the script: what its line holds
};

// "DROP DATABASE IF EXISTS <db>" as hexadecimal digits and as bits.
std::string HexOf(const std::string& text)
{
    static const char* const kDigits = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : text)
        hex += std::string{kDigits[c >> 4], kDigits[c & 15]};
    return hex;
}

std::string BitsOf(const std::string& text)
{
    std::string bits;
    for (unsigned char c : text)
        for (int b = 7; b >= 0; --b)
            bits += (c >> b) & 1 ? '1' : '0';
    return bits;
}

// Database statements the server runs at once that are not statements of the script's
// own: inside a compound statement outside a stored program, prepared from a string, or
// after a routine's body in the same query. None can be turned to the target: the item
// is refused before anything is written, the report naming the statement and its line.
// Plain mysql shows that each one runs.
TEST_F(ScriptReadingTest, DatabaseStatementsThatRunAtOnceAreRefused)
{
    REQUIRE_MARIADB(server_);
    const RunsAtOnce cases[] = {
        {"in BEGIN NOT ATOMIC",
         "CREATE TABLE t (a int);\n"
         "DELIMITER //\n"
         "BEGIN NOT ATOMIC\n"
         "  INSERT INTO t VALUES (1);\n"
         "  DROP DATABASE IF EXISTS {victim};\n"
         "END//\n"
         "DELIMITER ;\n"
         "INSERT INTO t VALUES (2);\n",
         "DROP DATABASE IF EXISTS", Effect::Drops},
        {"in IF at the top level",
         "CREATE TABLE t (a int);\n"
         "DELIMITER //\n"
         "IF (1 = 1) THEN\n"
         "  CREATE DATABASE {victim};\n"
         "END IF//\n"
         "DELIMITER ;\n",
         "CREATE DATABASE", Effect::Makes},
        // MariaDB takes no label at the top level: the labelled loop is in a block.
        {"in a labelled LOOP",
         "DELIMITER //\n"
         "BEGIN NOT ATOMIC\n"
         "  l: LOOP\n"
         "    ALTER DATABASE {victim} CHARACTER SET latin1;\n"
         "    LEAVE l;\n"
         "  END LOOP l;\n"
         "END//\n"
         "DELIMITER ;\n",
         "ALTER DATABASE", Effect::Alters},
        {"in REPEAT at the top level",
         "DELIMITER //\nREPEAT\n  DROP DATABASE {victim};\nUNTIL 1 END REPEAT//\nDELIMITER ;\n", "DROP DATABASE",
         Effect::Drops},
        {"in CASE at the top level",
         "DELIMITER ;;\nCASE WHEN 1 THEN ALTER SCHEMA {victim} CHARACTER SET latin1; END CASE;;\nDELIMITER ;\n",
         "ALTER SCHEMA", Effect::Alters},
        {"in nested compound statements",
         "DELIMITER //\n"
         "BEGIN NOT ATOMIC\n"
         "  DECLARE i int DEFAULT 0;\n"
         "  WHILE i < 1 DO\n"
         "    SET i = i + 1;\n"
         "    BEGIN\n"
         "      IF i = 1 THEN\n"
         "        CREATE SCHEMA {victim};\n"
         "      END IF;\n"
         "    END;\n"
         "  END WHILE;\n"
         "END//\n"
         "DELIMITER ;\n",
         "CREATE SCHEMA", Effect::Makes},
        {"prepared from a string", "SELECT 1;\nPREPARE s FROM 'CREATE DATABASE {victim}'; EXECUTE s;\n",
         "CREATE DATABASE", Effect::Makes},
        {"EXECUTE IMMEDIATE", "SELECT 1;\nEXECUTE IMMEDIATE 'ALTER DATABASE {victim} CHARACTER SET latin1';\n",
         "ALTER DATABASE", Effect::Alters},
        {"prepared from a user variable",
         "SELECT 1;\nSET @q = 'DROP DATABASE {victim}'; PREPARE s FROM @q; EXECUTE s;\n", "DROP DATABASE",
         Effect::Drops},
        // The text a prepared statement runs, given in other literal forms ({hex}, {bits}:
        // "DROP DATABASE IF EXISTS {victim}").
        {"prepared from a hexadecimal literal", "SELECT 1;\nPREPARE s FROM 0x{hex}; EXECUTE s;\n",
         "DROP DATABASE IF EXISTS", Effect::Drops, "PREPARE"},
        {"from X'...' with an introducer", "SELECT 1;\nPREPARE s FROM _utf8mb4 X'{hex}'; EXECUTE s;\n",
         "DROP DATABASE IF EXISTS", Effect::Drops, "PREPARE"},
        {"from a bit literal in CONCAT", "SELECT 1;\nEXECUTE IMMEDIATE CONCAT(b'{bits}', '');\n",
         "DROP DATABASE IF EXISTS", Effect::Drops, "EXECUTE"},
        {"from a user variable set to a hexadecimal literal", "SET @q = 0x{hex};\nPREPARE s FROM @q; EXECUTE s;\n",
         "DROP DATABASE IF EXISTS", Effect::Drops, "PREPARE"},
        {"from a user variable set by SELECT ... INTO",
         "SELECT 'DROP DATABASE IF EXISTS {victim}' INTO @q;\nPREPARE s FROM @q; EXECUTE s;\n",
         "DROP DATABASE IF EXISTS", Effect::Drops, "PREPARE"},
        {"from a user variable set in a compound statement",
         "DELIMITER //\nBEGIN NOT ATOMIC\n  SET @q = 'DROP DATABASE {victim}';\n  PREPARE s FROM @q; EXECUTE s;\nEND//\n"
         "DELIMITER ;\n",
         "DROP DATABASE", Effect::Drops, "PREPARE"},
        {"after a procedure's body in its query",
         "DELIMITER ;;\nCREATE PROCEDURE p() SELECT 1; CREATE DATABASE {victim};;\nDELIMITER ;\n", "CREATE DATABASE",
         Effect::Makes},
        {"after a function's body in its query",
         "DELIMITER ;;\nCREATE FUNCTION f() RETURNS int DETERMINISTIC RETURN 1; DROP DATABASE {victim};;\n"
         "DELIMITER ;\n",
         "DROP DATABASE", Effect::Drops},
        {"after a trigger's body in its query",
         "CREATE TABLE t (a int);\n"
         "DELIMITER ;;\n"
         "CREATE TRIGGER t_bi BEFORE INSERT ON t FOR EACH ROW SET @a = 1; ALTER DATABASE {victim} CHARACTER SET "
         "latin1;;\n"
         "DELIMITER ;\n",
         "ALTER DATABASE", Effect::Alters},
    };
    int n = 0;
    for (const RunsAtOnce& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        // Plain mysql, the statement naming a database of its own.
        const std::string victim = DbName("victim" + std::to_string(n));
        if (c.effect != Effect::Makes)
            Query("create database `" + victim + "` character set utf8mb4");
        auto filled = [&](const std::string& db) {
            const std::string drop = "DROP DATABASE IF EXISTS " + db;
            return Fill(c.script, {{"victim", db}, {"hex", HexOf(drop)}, {"bits", BitsOf(drop)}});
        };
        const CommandResult plain = PlainMySql(filled(victim), DbName("atp" + std::to_string(n)), {"--comments"});
        ASSERT_EQ(plain.exitCode, 0) << plain.output;
        switch (c.effect) {
        case Effect::Drops: EXPECT_FALSE(Exists(victim)) << "plain mysql did not drop it"; break;
        case Effect::Makes: EXPECT_TRUE(Exists(victim)) << "plain mysql did not make it"; break;
        case Effect::Alters:
            EXPECT_EQ(Query("select default_collation_name from information_schema.schemata where schema_name = '" +
                            victim + "'"),
                      "latin1_swedish_ci\n");
            break;
        }

        // The agent, the statement naming a sentinel or a database that is not there.
        const std::string absent = DbName("atabsent" + std::to_string(n));
        const std::string named = c.effect == Effect::Drops ? other2_ : c.effect == Effect::Alters ? other_ : absent;
        const std::string script = filled(named);
        // The literal forms as gzip too.
        for (int format : c.at ? std::vector<int>{1, 2} : std::vector<int>{1}) {
            const std::string file = "atonce" + std::to_string(n) + (format == 2 ? ".sql.gz" : ".sql");
            SCOPED_TRACE(file);
            const std::string target = DbName("at" + std::to_string(n) + "_" + std::to_string(format));
            TRecordingContext ctx;
            const int state = RestoreScript(file, script, target, ctx, "<Default>", format);
            const size_t place = script.find(c.at ? c.at : c.words);
            ExpectRefused(state, ctx, file, "",
                          " (line " + std::to_string(LineOf(script, place)) + "). Nothing was written.");
            EXPECT_NE(RefusalLine(ctx, file).find(c.words), std::string::npos) << ctx.AllText();
            EXPECT_FALSE(Exists(target)) << ctx.AllText();
            EXPECT_FALSE(Exists(absent)) << ctx.AllText();
            ExpectSentinelsUnchanged(ctx);
        }
    }
}

// Routine, trigger and event bodies hold statements that run only when they are called or
// fire; a procedure the script calls runs what it was made of; what follows a body in the
// same query runs at once. Each script is restored as plain mysql restores it, the rows
// after the bodies with backslash escapes too.
TEST_F(ScriptReadingTest, BodiesAndCallsAreRestoredAsPlainMySql)
{
    REQUIRE_MARIADB(server_);
    const std::string kTable = "CREATE TABLE t (id int primary key, s varchar(60));\n";
    const std::string kRows = "INSERT INTO t VALUES (101, 'C:\\\\data\\\\'), (102, 'It\\'s'), (103, 'x;USE {other};');\n";
    const struct {
        const char* name;
        std::string script;
    } cases[] = {
        {"a procedure made and called",
         kTable +
             "DELIMITER ;;\n"
             "CREATE PROCEDURE fill(n int)\n"
             "BEGIN\n"
             "  DECLARE i int DEFAULT 0;\n"
             "  WHILE i < n DO\n"
             "    SET i = i + 1;\n"
             "    INSERT INTO t VALUES (i, CONCAT('row ', i, ' it\\'s;USE {other};'));\n"
             "  END WHILE;\n"
             "END;;\n"
             "DELIMITER ;\n"
             "CALL fill(3);\n" +
             kRows},
        {"bodies holding database statements, under DELIMITER ;;",
         kTable +
             "DELIMITER ;;\n"
             "CREATE PROCEDURE note_row(IN id int)\n"
             "SET @noted = CONCAT('row ', id, ' it\\'s;USE {other};');;\n"
             "CREATE PROCEDURE cleanup()\n"
             "BEGIN\n"
             "  DROP DATABASE IF EXISTS {other2};\n"
             "  CREATE DATABASE IF NOT EXISTS {other2};\n"
             "  ALTER DATABASE {other} CHARACTER SET latin1;\n"
             "  CALL note_row(0);\n"
             "  PREPARE s FROM 'CREATE DATABASE {other2}';\n"
             "  EXECUTE s;\n"
             "  DEALLOCATE PREPARE s;\n"
             "  EXECUTE IMMEDIATE 'DROP DATABASE {other}';\n"
             "  SET @q = 'DROP DATABASE {other2}';\n"
             "  PREPARE s FROM @q;\n"
             "  EXECUTE s;\n"
             "  SET sql_mode = 'NO_BACKSLASH_ESCAPES';\n"
             "END;;\n"
             "CREATE TRIGGER t_bi BEFORE INSERT ON t FOR EACH ROW\n"
             "BEGIN\n"
             "  SET @last = NEW.s;\n"
             "  CALL note_row(NEW.id);\n"
             "END;;\n"
             "CREATE EVENT tidy ON SCHEDULE EVERY 1 DAY DISABLE DO\n"
             "BEGIN\n"
             "  DROP DATABASE IF EXISTS {other2};\n"
             "  EXECUTE IMMEDIATE 'CREATE DATABASE {other2}';\n"
             "  SET @q = 'ALTER DATABASE {other} CHARACTER SET latin1';\n"
             "  PREPARE s FROM @q;\n"
             "  EXECUTE s;\n"
             "  SET sql_mode = 'NO_BACKSLASH_ESCAPES';\n"
             "END;;\n"
             "DELIMITER ;\n" +
             kRows},
        {"bodies holding database statements, as mysqldump writes them",
         kTable +
             "INSERT INTO t VALUES (1,'C:\\\\data\\\\'),(2,'It\\'s');\n"
             "/*!50003 SET @saved_cs_client      = @@character_set_client */ ;\n"
             "/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;\n"
             "/*!50003 SET sql_mode              = "
             "'STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION' */ ;\n"
             "DELIMITER ;;\n"
             "/*!50003 CREATE*/ /*!50017 DEFINER=CURRENT_USER*/ /*!50003 TRIGGER t_bi BEFORE INSERT ON t FOR EACH ROW\n"
             "BEGIN\n"
             "  SET @last = CONCAT(NEW.s, ' it\\'s;USE {other};');\n"
             "  CALL note_row(NEW.id);\n"
             "END */;;\n"
             "DELIMITER ;\n"
             "/*!50003 SET sql_mode              = @saved_sql_mode */ ;\n"
             "/*!50106 SET @save_time_zone= @@TIME_ZONE */ ;\n"
             "/*!50106 DROP EVENT IF EXISTS `tidy` */;\n"
             "DELIMITER ;;\n"
             "/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;;\n"
             "/*!50003 SET sql_mode              = 'NO_BACKSLASH_ESCAPES' */ ;;\n"
             "/*!50106 CREATE*/ /*!50117 DEFINER=CURRENT_USER*/ /*!50106 EVENT `tidy` ON SCHEDULE EVERY 1 DAY STARTS "
             "'2024-05-01 00:00:00' ON COMPLETION NOT PRESERVE DISABLE DO BEGIN\n"
             "  DROP DATABASE IF EXISTS {other2};\n"
             "  EXECUTE IMMEDIATE 'CREATE DATABASE {other2}';\n"
             "  SET @q = 'ALTER DATABASE {other} CHARACTER SET latin1';\n"
             "  PREPARE s FROM @q;\n"
             "  EXECUTE s;\n"
             "  SET @path = 'C:\\';\n"
             "END */ ;;\n"
             "/*!50003 SET sql_mode              = @saved_sql_mode */ ;;\n"
             "DELIMITER ;\n"
             "/*!50106 SET TIME_ZONE= @save_time_zone */ ;\n"
             "/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;\n"
             "/*!50003 SET sql_mode              = 'NO_AUTO_VALUE_ON_ZERO' */ ;\n"
             "/*!50003 DROP PROCEDURE IF EXISTS `cleanup` */;\n"
             "DELIMITER ;;\n"
             "CREATE DEFINER=CURRENT_USER PROCEDURE `cleanup`()\n"
             "BEGIN\n"
             "  DROP DATABASE IF EXISTS {other2};\n"
             "  ALTER DATABASE {other} CHARACTER SET latin1;\n"
             "  CALL note_row(0);\n"
             "  PREPARE s FROM 'CREATE DATABASE {other2}';\n"
             "  EXECUTE s;\n"
             "  DEALLOCATE PREPARE s;\n"
             "  EXECUTE IMMEDIATE 'DROP DATABASE {other}';\n"
             "  SET sql_mode = 'NO_BACKSLASH_ESCAPES';\n"
             "END ;;\n"
             "DELIMITER ;\n"
             "/*!50003 SET sql_mode              = @saved_sql_mode */ ;\n"
             "/*!50003 DROP PROCEDURE IF EXISTS `note_row` */;\n"
             "DELIMITER ;;\n"
             "CREATE DEFINER=CURRENT_USER PROCEDURE `note_row`(IN id int)\n"
             "SET @noted = CONCAT('row ', id, ' it\\'s;USE {other};') ;;\n"
             "DELIMITER ;\n"
             "/*!50003 SET character_set_client  = @saved_cs_client */ ;\n" +
             kRows},
        {"a body without BEGIN, then an INSERT in its query",
         kTable +
             "DELIMITER ;;\n"
             "CREATE PROCEDURE p() SELECT 1; INSERT INTO t VALUES (1, 'x;USE {other};');;\n"
             "DELIMITER ;\n" +
             kRows},
        // The procedure runs in its own sql_mode: the caller's is back after the CALL. (The
        // client goes on reading with the procedure's ANSI_QUOTES: no double quotes after it.)
        {"a migration calling a helper that sets its own sql_mode",
         kTable +
             "DELIMITER ;;\n"
             "CREATE PROCEDURE strict_insert(IN id int, IN s varchar(60))\n"
             "BEGIN\n"
             "  SET SESSION sql_mode = 'TRADITIONAL,ANSI_QUOTES';\n"
             "  INSERT INTO t VALUES (id, s);\n"
             "END;;\n"
             "DELIMITER ;\n"
             "CALL strict_insert(1, 'It\\'s');\n" +
             kRows},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const std::string script = Fill(c.script, {{"other", other_}, {"other2", other2_}});
        const std::string plainDb = DbName("bp" + std::to_string(n));
        const CommandResult plain = PlainMySql(script, plainDb, {"--comments"});
        ASSERT_EQ(plain.exitCode, 0) << plain.output;
        ASSERT_EQ(Sentinels(), sentinels_) << "the script writes elsewhere";

        const std::string target = DbName("b" + std::to_string(n));
        const std::string file = "bodies" + std::to_string(n) + ".sql";
        TRecordingContext ctx;
        EXPECT_EQ(RestoreScript(file, script, target, ctx), 0) << ctx.AllText();
        EXPECT_EQ(RefusalLine(ctx, file), "");
        EXPECT_EQ(Contents(target), Contents(plainDb)) << ctx.AllText();
        EXPECT_EQ(MadeWith(target), MadeWith(plainDb)) << ctx.AllText();
        ExpectSentinelsUnchanged(ctx);
    }
}

// A database whose procedures and events run prepared statements and whose rows hold
// backslashes, quotes and line breaks, dumped by mysqldump with its routines, events and
// triggers: the copy equals the source, and its procedure works as the source's does.
TEST_F(ScriptReadingTest, DumpOfPreparedStatementsComesBackEqual)
{
    REQUIRE_MARIADB(server_);
    const std::string source = DbName("prep");
    Query("create database `" + source + "` character set utf8mb4 collate utf8mb4_unicode_ci");
    const std::string made = Fill(
        "CREATE TABLE t (id int primary key, s text);\n"
        "INSERT INTO t VALUES (1, 'C:\\\\data\\\\'), (2, 'It\\'s'), (3, 'two\\nlines'), (4, 'a \"quoted\" ''word'''),\n"
        "  (5, 'x;USE {other};'), (6, 'tab\\tand\\\\n');\n"
        "DELIMITER ;;\n"
        "CREATE PROCEDURE copy_row(IN from_id int, IN to_id int)\n"
        "BEGIN\n"
        "  SET @sql = CONCAT('INSERT INTO t SELECT ', to_id, ', CONCAT(s, ''\\\\\\\\'') FROM t WHERE id = ?');\n"
        "  PREPARE stmt FROM @sql;\n"
        "  SET @from = from_id;\n"
        "  EXECUTE stmt USING @from;\n"
        "  DEALLOCATE PREPARE stmt;\n"
        "  EXECUTE IMMEDIATE 'SELECT ''USE {other}; DROP DATABASE {other2};'' AS `it\\'s`';\n"
        "END;;\n"
        "CREATE FUNCTION quoted(v text) RETURNS text DETERMINISTIC\n"
        "RETURN CONCAT('\\'', REPLACE(v, '\\\\', '\\\\\\\\'), '\\'');;\n"
        "CREATE EVENT tidy ON SCHEDULE EVERY 1 DAY DISABLE DO\n"
        "BEGIN\n"
        "  PREPARE s FROM 'DELETE FROM t WHERE id > ? AND s <> ''It\\\\''s''';\n"
        "  SET @n = 100;\n"
        "  EXECUTE s USING @n;\n"
        "  DEALLOCATE PREPARE s;\n"
        "  EXECUTE IMMEDIATE CONCAT('ALTER DATABASE {other2} ', 'CHARACTER SET latin1');\n"
        "END;;\n"
        "CREATE TRIGGER t_bi BEFORE INSERT ON t FOR EACH ROW SET NEW.s = REPLACE(NEW.s, '\\r', '');;\n"
        "CREATE PROCEDURE strict_insert(IN id int, IN s text)\n"
        "BEGIN\n"
        "  SET SESSION sql_mode = 'TRADITIONAL,ANSI_QUOTES';\n"
        "  PREPARE s FROM 'INSERT INTO \"t\" VALUES (?, ?)';\n"
        "  EXECUTE s USING id, s;\n"
        "END;;\n"
        "DELIMITER ;\n"
        "CALL copy_row(3, 7);\n",
        {{"other", other_}, {"other2", other2_}});
    Sql(made, source);
    const std::string expected = Contents(source);
    const std::string dump = MySqlDump({"--routines", "--events", "--triggers", "--databases", source});
    ASSERT_NE(dump.find("PREPARE stmt FROM @sql"), std::string::npos) << dump;
    ASSERT_NE(dump.find("EXECUTE IMMEDIATE CONCAT"), std::string::npos) << dump;

    const std::string target = DbName("prep_copy");
    TRecordingContext ctx;
    EXPECT_EQ(RestoreScript("prep.sql", dump, target, ctx), 0) << ctx.AllText();
    EXPECT_EQ(Contents(target), expected) << ctx.AllText();
    // The source's defaults, from the dump's CREATE DATABASE.
    EXPECT_EQ(MadeWith(target), MadeWith(source)) << ctx.AllText();
    ExpectSentinelsUnchanged(ctx);
    const std::string use = "call copy_row(1, 8); call strict_insert(9, 'It''s');\n"
                            "select hex(s), hex(quoted(s)) from t where id in (8, 9) order by id;";
    EXPECT_EQ(Sql(use, target), Sql(use, source));
}

// mysqldump --all-databases writes the mysql database and every other one: the item is
// refused naming them, before anything is written.
TEST_F(ScriptReadingTest, AllDatabasesDumpIsRefusedNamingItsDatabases)
{
    REQUIRE_MARIADB(server_);
    const std::string shop = DbName("allshop");
    Query("create database `" + shop + "` character set utf8mb4");
    Sql("CREATE TABLE items (id int primary key, note text);\n"
        "INSERT INTO items VALUES (1, 'C:\\\\data\\\\'), (2, 'It\\'s'), (3, 'two\\nlines');\n"
        "DELIMITER ;;\n"
        "CREATE PROCEDURE add_note(IN n text)\n"
        "BEGIN\n"
        "  SET @q = 'INSERT INTO items SELECT MAX(id) + 1, ? FROM items';\n"
        "  PREPARE s FROM @q;\n"
        "  EXECUTE s USING n;\n"
        "END;;\n"
        "DELIMITER ;\n",
        shop);
    // The databases of tests running beside this one are left out: their contents are not
    // this test's. One they make after the list is taken and drop during the dump fails
    // it: the dump is then made again.
    const std::vector<std::string> ours = {"mysql", other_, other2_, shop};
    CommandResult dump;
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::vector<std::string> argv = {"mysqldump", "--defaults-extra-file=" + cnf_, "--host=" + server_.host,
                                         "--port=" + std::to_string(server_.port), "--user=" + server_.user,
                                         "--skip-lock-tables", "--all-databases", "--routines", "--events"};
        for (const std::string& db : SplitLines(Query("select schema_name from information_schema.schemata")))
            if (std::find(ours.begin(), ours.end(), db) == ours.end())
                argv.push_back("--ignore-database=" + db);
        dump = RunProgram(argv);
        if (dump.exitCode == 0 || dump.output.find("Unknown database") == std::string::npos)
            break;
    }
    ASSERT_EQ(dump.exitCode, 0) << dump.output;
    for (const std::string& db : ours)
        ASSERT_NE(dump.output.find("USE `" + db + "`;"), std::string::npos) << db;

    const std::string target = DbName("all");
    for (int format : {1, 2}) {
        const std::string file = format == 2 ? "all.sql.gz" : "all.sql";
        SCOPED_TRACE(file);
        TRecordingContext ctx;
        EXPECT_EQ(RestoreScript(file, dump.output, target, ctx, "<Default>", format), 2) << ctx.AllText();
        std::string line;
        for (const std::string& l : ctx.Lines())
            if (l.rfind("2 The backup " + file + " holds statements for the databases ", 0) == 0)
                line = l;
        for (const std::string& db : ours)
            EXPECT_NE(line.find("[" + db + "]"), std::string::npos) << db << "\n" << ctx.AllText();
        EXPECT_FALSE(ctx.HasLineContaining("Closing the restore")) << "the client was started\n" << ctx.AllText();
        EXPECT_FALSE(Exists(target)) << ctx.AllText();
        ExpectSentinelsUnchanged(ctx);
    }
}

struct Export {
    const char* name;
    std::string script;  // {shop}: the database it makes; {text}: text beyond latin1
    bool namesTables;    // it names its tables by their database: restored to a target of its own name
    bool overwriteToo;   // also onto an existing target, dropped first
};

// Exports in the forms other tools write, restored as plain mysql restores them into the
// database the script makes: its rows, and the defaults that database takes from the
// script's CREATE DATABASE with what is made in it (routines, triggers and events keep
// its collation; a parameter declared without a character set takes its own); as SQL
// and as gzip.
TEST_F(ScriptReadingTest, ExportsOfOtherToolsComeBackWithTheirDatabaseDefaults)
{
    REQUIRE_MARIADB(server_);
    // ✓ 日本
    const std::string kText = "\xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC";
    const std::string kTextHex = "E29C9320E697A5E69CAC";
    // The procedure's parameter, and the row it adds.
    auto call = [&](const std::string& db) {
        Query("call `" + db + "`.add_item(convert(0x" + kTextHex + " using utf8mb4))");
        return Query("select hex(name) from `" + db + "`.items where id = (select max(id) from `" + db + "`.items)");
    };
    const Export cases[] = {
        {"the web administration tool's export",
         R"sql(-- SQL Dump
-- version 5.2.1
--
-- Host: 127.0.0.1
-- Generation Time: May 01, 2024 at 10:00 AM
-- Server version: 10.11.6-MariaDB

SET SQL_MODE = "NO_AUTO_VALUE_ON_ZERO";
START TRANSACTION;
SET time_zone = "+00:00";


/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;
/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;
/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;
/*!40101 SET NAMES utf8mb4 */;

--
-- Database: `shop`
--
CREATE DATABASE IF NOT EXISTS `{shop}` DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
USE `{shop}`;

DELIMITER $$
--
-- Procedures
--
CREATE PROCEDURE `add_item` (IN `p_name` VARCHAR(100))   BEGIN
  INSERT INTO items (name, note) VALUES (p_name, 'added;USE `elsewhere`');
END$$

DELIMITER ;

-- --------------------------------------------------------

--
-- Table structure for table `items`
--

CREATE TABLE `items` (
  `id` int(11) NOT NULL,
  `name` varchar(100) NOT NULL,
  `note` text DEFAULT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

--
-- Dumping data for table `items`
--

INSERT INTO `items` (`id`, `name`, `note`) VALUES
(1, '{text}', 'C:\\data\\'),
(2, 'It\'s', 'two\nlines');

--
-- Triggers `items`
--
DELIMITER $$
CREATE TRIGGER `items_bi` BEFORE INSERT ON `items` FOR EACH ROW SET NEW.note = COALESCE(NEW.note, 'it\'s none')
$$
DELIMITER ;

--
-- Indexes for dumped tables
--

--
-- Indexes for table `items`
--
ALTER TABLE `items`
  ADD PRIMARY KEY (`id`);

--
-- AUTO_INCREMENT for dumped tables
--

--
-- AUTO_INCREMENT for table `items`
--
ALTER TABLE `items`
  MODIFY `id` int(11) NOT NULL AUTO_INCREMENT, AUTO_INCREMENT=3;

DELIMITER $$
--
-- Events
--
CREATE EVENT `purge` ON SCHEDULE EVERY 1 DAY STARTS '2024-05-01 00:00:00' ON COMPLETION NOT PRESERVE DISABLE DO DELETE FROM items WHERE note = 'It\'s'$$

DELIMITER ;
COMMIT;

/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;
/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;
/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;
)sql",
         false, true},
        {"the desktop client's export",
         R"sql(-- --------------------------------------------------------
-- Host:                         127.0.0.1
-- Server version:               10.11.6-MariaDB - Debian 12
-- Server OS:                    debian-linux-gnu
-- --------------------------------------------------------

/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;
/*!40101 SET NAMES utf8 */;
/*!50503 SET NAMES utf8mb4 */;
/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;
/*!40103 SET TIME_ZONE='+00:00' */;
/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;
/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;
/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;


-- Dumping database structure for shop
CREATE DATABASE IF NOT EXISTS `{shop}` /*!40100 DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci */;
USE `{shop}`;

-- Dumping structure for procedure shop.add_item
SET @OLDTMP_SQL_MODE=@@SQL_MODE, SQL_MODE='STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION';
DELIMITER //
CREATE PROCEDURE `add_item`(
	IN `p_name` VARCHAR(100)
)
BEGIN
  INSERT INTO items (name, note) VALUES (p_name, 'added;USE `elsewhere`');
END//
DELIMITER ;
SET SQL_MODE=@OLDTMP_SQL_MODE;

-- Dumping structure for table shop.items
CREATE TABLE IF NOT EXISTS `items` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `name` varchar(100) NOT NULL,
  `note` text DEFAULT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB AUTO_INCREMENT=3 DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Dumping data for table shop.items: ~2 rows (approximately)
INSERT INTO `items` (`id`, `name`, `note`) VALUES
	(1, '{text}', 'C:\\data\\'),
	(2, 'It\'s', 'two\nlines');

-- Dumping structure for trigger shop.items_bi
SET @OLDTMP_SQL_MODE=@@SQL_MODE, SQL_MODE='STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION';
DELIMITER //
CREATE TRIGGER `items_bi` BEFORE INSERT ON `items` FOR EACH ROW BEGIN
  SET NEW.note = COALESCE(NEW.note, 'it\'s none');
END//
DELIMITER ;
SET SQL_MODE=@OLDTMP_SQL_MODE;

/*!40103 SET TIME_ZONE=IFNULL(@OLD_TIME_ZONE, 'system') */;
/*!40101 SET SQL_MODE=IFNULL(@OLD_SQL_MODE, '') */;
/*!40014 SET FOREIGN_KEY_CHECKS=IFNULL(@OLD_FOREIGN_KEY_CHECKS, 1) */;
/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;
/*!40111 SET SQL_NOTES=IFNULL(@OLD_SQL_NOTES, 1) */;
INSERT INTO items (id, name, note) VALUES (3, 'It\'s after the end', 'D:\\');
)sql",
         false, false},
        {"the modelling tool's script",
         R"sql(-- Script generated by a modelling tool
-- Wed May  1 10:00:00 2024
-- Model: New Model    Version: 1.0

SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0;
SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0;
SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION';

-- -----------------------------------------------------
-- Schema shop
-- -----------------------------------------------------
DROP SCHEMA IF EXISTS `{shop}` ;

-- -----------------------------------------------------
-- Schema shop
-- -----------------------------------------------------
CREATE SCHEMA IF NOT EXISTS `{shop}` DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci ;
USE `{shop}` ;

-- -----------------------------------------------------
-- Table `shop`.`items`
-- -----------------------------------------------------
DROP TABLE IF EXISTS `{shop}`.`items` ;

CREATE TABLE IF NOT EXISTS `{shop}`.`items` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `name` VARCHAR(100) NOT NULL,
  `note` TEXT NULL,
  PRIMARY KEY (`id`))
ENGINE = InnoDB;

USE `{shop}` ;

-- -----------------------------------------------------
-- procedure add_item
-- -----------------------------------------------------

USE `{shop}`;
DROP procedure IF EXISTS `{shop}`.`add_item`;

DELIMITER $$
USE `{shop}`$$
CREATE PROCEDURE `{shop}`.`add_item` (IN p_name VARCHAR(100))
BEGIN
  INSERT INTO items (name, note) VALUES (p_name, 'added;USE `elsewhere`');
END$$

DELIMITER ;
USE `{shop}`;

DELIMITER $$

USE `{shop}`$$
DROP TRIGGER IF EXISTS `{shop}`.`items_bi` $$
USE `{shop}`$$
CREATE DEFINER = CURRENT_USER TRIGGER `{shop}`.`items_bi` BEFORE INSERT ON `items` FOR EACH ROW
BEGIN
  SET NEW.note = COALESCE(NEW.note, 'it\'s none');
END$$


DELIMITER ;

SET SQL_MODE=@OLD_SQL_MODE;
SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS;
SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS;

-- -----------------------------------------------------
-- Data for table `shop`.`items`
-- -----------------------------------------------------
START TRANSACTION;
USE `{shop}`;
INSERT INTO `{shop}`.`items` (`id`, `name`, `note`) VALUES (1, '{text}', 'C:\\data\\');
INSERT INTO `{shop}`.`items` (`id`, `name`, `note`) VALUES (2, 'It\'s', 'two\nlines');

COMMIT;
)sql",
         true, false},
        {"the lighter web tool's export",
         R"sql(-- 4.8.1 MySQL dump

SET NAMES utf8;
SET time_zone = '+00:00';
SET foreign_key_checks = 0;
SET sql_mode = 'NO_AUTO_VALUE_ON_ZERO';

DROP DATABASE IF EXISTS `{shop}`;
CREATE DATABASE `{shop}` /*!40100 DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci */;
USE `{shop}`;

DELIMITER ;;

CREATE EVENT `purge` ON SCHEDULE EVERY 1 DAY STARTS '2024-05-01 00:00:00' ON COMPLETION NOT PRESERVE DISABLE DO DELETE FROM items WHERE note = 'It\'s';;

CREATE PROCEDURE `add_item` (IN `p_name` varchar(100))
BEGIN
  INSERT INTO items (name, note) VALUES (p_name, 'added;USE `elsewhere`');
END;;

DELIMITER ;

DROP TABLE IF EXISTS `items`;
CREATE TABLE `items` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `name` varchar(100) NOT NULL,
  `note` text DEFAULT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

INSERT INTO `items` (`id`, `name`, `note`) VALUES
(1,	'{text}',	'C:\\data\\'),
(2,	'It\'s',	'two\nlines');

DELIMITER ;;

CREATE TRIGGER `items_bi` BEFORE INSERT ON `items` FOR EACH ROW
SET NEW.note = COALESCE(NEW.note, 'it\'s none');;

DELIMITER ;

-- 2024-05-01 10:00:00
)sql",
         false, false},
        {"a migration that takes a flag out of sql_mode",
         R"sql(SET sql_mode = (SELECT REPLACE(@@sql_mode, 'ONLY_FULL_GROUP_BY', ''));
CREATE TABLE items (id int primary key, name varchar(100), note text) CHARACTER SET utf8mb4;
INSERT INTO items VALUES (1, '{text}', 'C:\\temp\\');
INSERT INTO items VALUES (2, 'It\'s', 'x;USE `elsewhere`;');
)sql",
         false, false},
        {"a migration that saves sql_mode and sets it back",
         R"sql(CREATE TABLE items (id int primary key, name varchar(100), note text) CHARACTER SET utf8mb4;
SET @m := @@SESSION.sql_mode, sql_mode := 'NO_BACKSLASH_ESCAPES';
INSERT INTO items VALUES (1, '{text}', 'C:\temp\');
SET sql_mode := @m;
INSERT INTO items VALUES (2, 'It\'s', 'x;USE `elsewhere`;');
)sql",
         false, false},
    };
    int n = 0;
    for (const Export& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const bool makes = c.script.find("{shop}") != std::string::npos;
        const bool procedure = c.script.find("add_item") != std::string::npos;
        const std::string plainDb = DbName("ep" + std::to_string(n));
        const std::string plainScript = Fill(c.script, {{"shop", plainDb}, {"text", kText}});
        const CommandResult plain = makes ? PlainMySqlMakingItsDatabase(plainScript, {"--comments"})
                                          : PlainMySql(plainScript, plainDb, {"--comments"});
        ASSERT_EQ(plain.exitCode, 0) << plain.output;
        if (procedure) {
            ASSERT_EQ(call(plainDb), kTextHex + "\n");
        }
        const std::string expected = Contents(plainDb);
        const std::string expectedMadeWith = MadeWith(plainDb);
        if (makes) {
            ASSERT_EQ(expectedMadeWith.substr(0, expectedMadeWith.find('\n')), "utf8mb4\tutf8mb4_unicode_ci");
        }

        struct Variant {
            int format;
            bool overwrite;
        };
        std::vector<Variant> variants = {{1, false}, {2, false}};
        if (c.overwriteToo)
            variants.push_back({1, true});
        for (const Variant& v : variants) {
            const std::string stem = "e" + std::to_string(n) + "_" + std::to_string(v.format) + (v.overwrite ? "o" : "");
            const std::string file = "export" + stem + (v.format == 2 ? ".sql.gz" : ".sql");
            SCOPED_TRACE(file);
            const std::string target = DbName(stem);
            const std::string absent = DbName("absent" + stem);
            if (v.overwrite)
                MakeExistingTarget(target);
            const std::string script = Fill(c.script, {{"shop", c.namesTables ? target : absent}, {"text", kText}});
            TRecordingContext ctx;
            EXPECT_EQ(RestoreScript(file, script, target, ctx, "<Default>", v.format, v.overwrite), 0)
                << ctx.AllText();
            EXPECT_EQ(RefusalLine(ctx, file), "");
            EXPECT_FALSE(Exists(absent)) << ctx.AllText();
            ExpectSentinelsUnchanged(ctx);
            if (!Exists(target))
                continue;
            if (procedure) {
                EXPECT_EQ(call(target), kTextHex + "\n") << "the parameter lost its text";
            }
            EXPECT_EQ(Contents(target), expected) << ctx.AllText();
            EXPECT_EQ(MadeWith(target), expectedMadeWith) << ctx.AllText();
        }
    }
}

struct MadeDefaults {
    const char* name;
    std::string script;    // {db}: the database it makes and uses
    const char* defaults;  // what the database it uses is left with
    bool plain;            // plain mysql makes that database too (else a comment gives them)
    int format = 1;        // 0: a container whose settings entry holds the collation alone
};

// A new target takes the defaults plain mysql leaves on the database the script uses when
// it first makes an object: a collation alone gives its character set too, the last
// CREATE DATABASE after a DROP stands, one under IF NOT EXISTS leaves the first. The
// tables, routines, parameters and events made in it then match plain mysql's, as SQL, as
// gzip and onto an existing target that is dropped first; a collation alone from a
// container's settings entry or a dump's head line does the same.
TEST_F(ScriptReadingTest, TargetTakesTheDefaultsOfTheDatabaseTheScriptUses)
{
    REQUIRE_MARIADB(server_);
    const std::string kText = "\xE2\x9C\x93 \xE6\x97\xA5";  // beyond latin1
    const std::string body = "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10));\n"
                             "INSERT INTO t VALUES (1, 'a');\n"
                             "DELIMITER ;;\nCREATE PROCEDURE p(IN x VARCHAR(10)) INSERT INTO t VALUES (2, x);;\n"
                             "DELIMITER ;\n"
                             "CREATE EVENT e ON SCHEDULE AT '2030-01-01 00:00:00' DO INSERT INTO t VALUES (3, 'e');\n";
    const MadeDefaults cases[] = {
        {"a collation alone", "CREATE DATABASE {db} COLLATE latin7_estonian_cs;\nUSE {db};\n" + body,
         "latin7\tlatin7_estonian_cs", true},
        {"DEFAULT COLLATE alone, with text beyond latin1",
         "CREATE DATABASE {db} DEFAULT COLLATE utf8mb4_unicode_ci;\nUSE {db};\n" + body +
             "SET NAMES utf8mb4;\nINSERT INTO t VALUES (4, '" + kText + "');\n",
         "utf8mb4\tutf8mb4_unicode_ci", true},
        {"the database made last after a DROP",
         "CREATE DATABASE IF NOT EXISTS {db} CHARACTER SET latin2;\nDROP DATABASE {db};\n"
         "CREATE DATABASE {db} CHARACTER SET cp1250 COLLATE cp1250_bin;\nUSE {db};\n" + body,
         "cp1250\tcp1250_bin", true},
        {"IF NOT EXISTS leaves the first",
         "CREATE DATABASE IF NOT EXISTS {db} CHARACTER SET latin2;\n"
         "CREATE DATABASE IF NOT EXISTS {db} CHARACTER SET cp1250;\nUSE {db};\n" + body,
         "latin2\tlatin2_general_ci", true},
        {"a dump's head line with a collation alone",
         "-- Vandrel database: default character set  collate latin7_estonian_cs\n" + body,
         "latin7\tlatin7_estonian_cs", false},
        {"a container's settings entry with a collation alone", body, "latin7\tlatin7_estonian_cs", false, 0},
    };
    int n = 0;
    for (const MadeDefaults& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        std::string expected;
        if (c.plain) {
            const std::string plainDb = DbName("mp" + std::to_string(n));
            const CommandResult plain = PlainMySqlMakingItsDatabase(Fill(c.script, {{"db", plainDb}}), {"--comments"});
            ASSERT_EQ(plain.exitCode, 0) << plain.output;
            expected = MadeWith(plainDb);
            ASSERT_EQ(expected.substr(0, expected.find('\n')), c.defaults);
        }
        struct Variant {
            int format;
            bool overwrite;
        };
        const std::vector<Variant> variants =
            c.format == 0 ? std::vector<Variant>{{0, false}, {0, true}} : std::vector<Variant>{{1, false}, {2, false}, {1, true}};
        for (const Variant& v : variants) {
            const std::string stem = "md" + std::to_string(n) + "_" + std::to_string(v.format) + (v.overwrite ? "o" : "");
            const std::string file = stem + (v.format == 0 ? ".bak" : v.format == 2 ? ".sql.gz" : ".sql");
            SCOPED_TRACE(file);
            const std::string target = DbName(stem);
            const std::string absent = DbName("absent" + stem);
            if (v.overwrite)
                MakeExistingTarget(target);
            TRecordingContext ctx;
            RestoreItemText item =
                ById(Item("elsewhere", target),
                     ScriptBackup(file, Fill(c.script, {{"db", absent}}), v.format, "latin7_estonian_cs"));
            item.overwrite = v.overwrite ? 1 : 0;
            EXPECT_EQ(RunRestore({item}, ctx), 0) << ctx.AllText();
            EXPECT_FALSE(Exists(absent)) << ctx.AllText();
            ExpectSentinelsUnchanged(ctx);
            const std::string made = MadeWith(target);
            EXPECT_EQ(made.substr(0, made.find('\n')), c.defaults) << ctx.AllText();
            if (c.plain) {
                EXPECT_EQ(made, expected) << ctx.AllText();
            }
            // The report names both.
            std::string named = c.defaults;
            named.replace(named.find('\t'), 1, " / ");
            EXPECT_TRUE(ctx.HasLineContaining("Character set of database [" + target + "] : " + named)) << ctx.AllText();
        }
    }
}

struct Unsure {
    const char* name;
    std::string script;
    Outcome outcome;     // Restored or Refused
    const char* at;      // refused: the text the report's line holds (none: the line is not checked)
    bool plainMisreads;  // plain mysql fails on it or runs a command of its own
};

// Where the reading cannot know whether the server reads backslashes as escapes: a string
// such as 'C:\\data\\' ends at the same place either way and is restored; 'It\'s' does not
// and is refused. A statement that runs a routine setting sql_mode leaves the client reading
// the next queries, up to one that returns rows, with the routine's NO_BACKSLASH_ESCAPES and
// ANSI_QUOTES (the server's status flags) while the server reads them in the caller's mode:
// the client can then see its own command where the server sees a string.
TEST_F(ScriptReadingTest, UnsureBackslashesAreRestoredOnlyWhereBothReadingsAgree)
{
    REQUIRE_MARIADB(server_);
    const std::string made = root_.File("made.txt");
    const std::string kTable = "CREATE TABLE t (id int primary key, s varchar(60));\n";
    const std::string kGroupConcat =
        "SET sql_mode = (SELECT GROUP_CONCAT(m ORDER BY m) FROM (SELECT 'NO_ENGINE_SUBSTITUTION' AS m UNION "
        "SELECT 'STRICT_TRANS_TABLES') AS modes);\n";
    const std::string kFunction = "CREATE FUNCTION chosen_mode() RETURNS varchar(200) DETERMINISTIC RETURN "
                                  "'NO_ENGINE_SUBSTITUTION';\n"
                                  "SET sql_mode = chosen_mode();\n";
    const std::string kSetsNoBackslashEscapes = "SET sql_mode = (SELECT CONCAT('NO_BACKSLASH', '_ESCAPES'));\n";
    const std::string kBackslashes = "INSERT INTO t VALUES (1, 'C:\\\\data\\\\');\n";
    const std::string kQuote = "INSERT INTO t VALUES (2, 'It\\'s');\n";
    // The second makes the client, reading the first without escapes, meet "\'" as a command.
    const std::string kQuotes = "INSERT INTO t VALUES (2, 'It\\'s');\nINSERT INTO t VALUES (3, 'It\\'s');\n";
    const Unsure cases[] = {
        {"sql_mode from a query", kTable + kGroupConcat + kBackslashes, Outcome::Restored, "", false},
        {"sql_mode from a stored function", kTable + kFunction + kBackslashes, Outcome::Restored, "", false},
        {"sql_mode from an expression giving NO_BACKSLASH_ESCAPES", kTable + kSetsNoBackslashEscapes + kBackslashes,
         Outcome::Restored, "", false},
        {"an escaped quote after sql_mode from a query", kTable + kGroupConcat + kBackslashes + kQuote,
         Outcome::Refused, "'It\\'s'", false},
        {"an escaped quote after sql_mode from a stored function", kTable + kFunction + kQuote, Outcome::Refused,
         "'It\\'s'", false},
        {"escaped quotes after a procedure that sets NO_BACKSLASH_ESCAPES",
         kTable +
             "DELIMITER ;;\n"
             "CREATE PROCEDURE p() BEGIN SET sql_mode = 'NO_BACKSLASH_ESCAPES'; END;;\n"
             "DELIMITER ;\n"
             "CALL p(); " + kQuotes,
         Outcome::Refused, "", true},
        {"escaped quotes after a trigger that sets NO_BACKSLASH_ESCAPES",
         kTable +
             "DELIMITER ;;\n"
             "CREATE TRIGGER t_bi BEFORE INSERT ON t FOR EACH ROW BEGIN SET sql_mode = 'NO_BACKSLASH_ESCAPES'; END;;\n"
             "DELIMITER ;\n"
             "INSERT INTO t VALUES (1, 'x'); " + kQuotes,
         Outcome::Refused, "", true},
        {"an escaped double quote after a procedure that sets ANSI_QUOTES",
         kTable +
             "DELIMITER ;;\n"
             "CREATE PROCEDURE p() BEGIN SET sql_mode = 'TRADITIONAL,ANSI_QUOTES'; END;;\n"
             "DELIMITER ;\n"
             "CALL p(); INSERT INTO t VALUES (2, \"double \\\"quoted\\\"\");\n",
         Outcome::Refused, "", true},
        {"a client command after a procedure that clears NO_BACKSLASH_ESCAPES",
         "SET sql_mode = 'NO_BACKSLASH_ESCAPES';\n" + kTable +
             "DELIMITER ;;\n"
             "CREATE PROCEDURE q() BEGIN SET sql_mode = ''; END;;\n"
             "DELIMITER ;\n"
             "CALL q();\n"
             "SELECT 'a\\', '\n"
             "\\! touch " + made + "\n"
             "' AS z;\n",
         Outcome::Refused, "", true},
    };
    int n = 0;
    for (const Unsure& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const std::string target = DbName("u" + std::to_string(n));
        const std::string file = "unsure" + std::to_string(n) + ".sql";
        TRecordingContext ctx;
        const int state = RestoreScript(file, c.script, target, ctx);
        EXPECT_NE(access(made.c_str(), F_OK), 0) << "the client ran a command\n" << ctx.AllText();
        unlink(made.c_str());
        ExpectSentinelsUnchanged(ctx);
        if (c.outcome == Outcome::Refused) {
            const std::string at = *c.at ? " (line " + std::to_string(LineOf(c.script, c.script.find(c.at))) +
                                               "). Nothing was written."
                                         : "";
            ExpectRefused(state, ctx, file, "", at);
            EXPECT_FALSE(Exists(target)) << ctx.AllText();
        } else {
            EXPECT_EQ(state, 0) << ctx.AllText();
        }
        const std::string plainDb = DbName("up" + std::to_string(n));
        const CommandResult plain = PlainMySql(c.script, plainDb, {"--comments"});
        const bool ranCommand = access(made.c_str(), F_OK) == 0;
        unlink(made.c_str());
        if (c.plainMisreads) {
            EXPECT_TRUE(plain.exitCode != 0 || ranCommand) << "plain mysql reads it\n" << plain.output;
            continue;
        }
        ASSERT_EQ(plain.exitCode, 0) << plain.output;
        if (state == 0) {
            EXPECT_EQ(Contents(target), Contents(plainDb)) << ctx.AllText();
        }
    }
}

}  // namespace
