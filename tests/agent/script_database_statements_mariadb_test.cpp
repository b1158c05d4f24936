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
    int ScriptBackup(const std::string& name, const std::string& script, int format = 1)
    {
        const std::string file = root_.File(name);
        if (format == 2) {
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
        Sql("create database `" + db + "`");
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

}  // namespace
