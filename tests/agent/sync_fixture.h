/*
 * Builds a fixture on top of the catalogue fixture that reaches a test database server, records
 * agent messages, and tracks every database a test creates so TearDown can drop them in one batch.
 * SetUp must succeed first, because it fills server_, dm_, messages_, the per-test name prefix and
 * the backup folder that every helper relies on. The helpers build source databases with awkward
 * data and compose version-1 sync settings text. They also insert sync jobs into the catalogue,
 * load them back, and read the tblbackups rows a run leaves behind.
 */
#pragma once
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "backup_selection.h"
#include "catalog_fixture.h"
#include "agent_data.h"
#include "helpers.h"
#include "job_records.h"
#include "recording_context.h"
#include "recording_messages.h"

// A catalogue with two server records, "src" and "dst", both reaching the MariaDB test
// server, so that a synchronisation copies between databases of different names on one
// server. Databases named through DbName() or Track() are dropped after the test.
class SyncFixture : public CatalogFixture {
protected:
    void SetUp() override
    {
        CatalogFixture::SetUp();
        // Without a test server, CI runs fail and local runs skip. Either way SetUp returns here,
        // so dm_ and messages_ stay null and no helper may be used.
        if (!GetMySqlTestServer(server_)) {
            if (RunningUnderCi())
                FAIL() << "the test MariaDB server is missing (run the tests with scripts/test)";
            GTEST_SKIP() << "no test MariaDB server (run the tests with scripts/test)";
        }
        dm_ = std::make_unique<TAgentData>("");
        // messages_ holds a reference to *dm_, which is why TearDown resets it before dm_.
        messages_ = std::make_unique<RecordingMessages>(*dm_);
        InsertServer(TestServerRow(server_, "src"));
        InsertServer(TestServerRow(server_, "dst"));
        // The static counter spans all tests in the process and the pid separates parallel test
        // processes. For example, the third test in process 4711 gets the prefix "vs4711_3_".
        static int counter = 0;
        prefix_ = Format("vs%d_%d_", static_cast<int>(getpid()), ++counter);
        backupDir_ = root_.File("backups/");
    }
    void TearDown() override
    {
        // TearDown also runs after a skip; databases_ is then empty, so nothing is sent to the
        // missing server.
        if (!databases_.empty()) {
            std::string sql;
            // All drops go in one batch, and its result is not checked, so a failed drop never
            // fails the test.
            for (const std::string& db : databases_)
                sql += "drop database if exists `" + db + "`;";
            RunMySql(server_, sql);
        }
        messages_.reset();
        dm_.reset();
        CatalogFixture::TearDown();
    }

    // A database name of this test (dropped afterwards).
    std::string DbName(const std::string& name) { return Track(prefix_ + name); }
    // Each name is added once and returned unchanged, so it can wrap a name inline and TearDown
    // drops each database a single time.
    std::string Track(const std::string& db)
    {
        for (const std::string& d : databases_)
            if (d == db)
                return db;
        databases_.push_back(db);
        return db;
    }

    // ASSERT_EQ here returns only from Sql itself. A caller keeps running after a failed statement
    // unless it checks HasFatalFailure.
    void Sql(const std::string& sql, const std::string& db = "")
    {
        CommandResult r = RunMySql(server_, sql, db);
        ASSERT_EQ(r.exitCode, 0) << sql << "\n" << r.output;
    }

    // The rows of a table as text, or the error.
    std::string Rows(const std::string& db, const std::string& table)
    {
        // The exit code is not checked, so an SQL error comes back as this text. "order by 1"
        // sorts on the first column so comparisons are stable.
        return RunMySql(server_, "select * from `" + table + "` order by 1", db).output;
    }
    std::vector<std::string> Tables(const std::string& db)
    {
        return SplitTextLines(RunMySql(server_, "show tables", db).output);
    }
    // A source database with two tables whose data needs care (quotes, NULL, binary, UTF-8).
    std::string MakeSource(const std::string& name) { return MakeSourceDb(DbName(name)); }
    std::string MakeSourceDb(const std::string& db)
    {
        // The database is tracked before it is created, so it is still dropped if creation or
        // filling fails part-way.
        Track(db);
        Sql("create database `" + db + "`");
        // The C++ literal yields two backslashes in the SQL string, which the server stores as
        // one.
        Sql("create table t1 (id int primary key, name varchar(50), data blob) character set utf8mb4;"
            "insert into t1 values (1, 'O''Brien', x'00ff10'), (2, NULL, NULL), (3, 'naïve \\\\ \"q\"', 'x');"
            "create table t2 (id int primary key, v double);"
            "insert into t2 values (1, 1.5), (2, -2.25);",
            db);
        return db;
    }

    // level 0 copies the whole database db; level 1 copies only table. target is the target
    // database name.
    struct Item {
        int level;
        std::string db, table, target;
    };
    // A version-1 settings text as the manager writes it.
    static std::string SyncText(const std::string& source, const std::string& target, int overwrite,
                                const std::vector<Item>& items)
    {
        // Names are pasted in without XML escaping, so they must not contain markup characters.
        std::string text = "<?xml version=\"1.0\"?><sync><server><name>" + source + "</name></server><target><name>" +
                           target + "</name></target><overwrite><value>" + std::to_string(overwrite) +
                           "</value></overwrite><version><value>1</value></version><selection>";
        for (const Item& i : items) {
            text += "<sync_x><backuplevel>" + std::to_string(i.level) + "</backuplevel><dbname>" + i.db + "</dbname>";
            // Only table items write a tablename element; a database item leaves it out.
            if (i.level == 1)
                text += "<tablename>" + i.table + "</tablename>";
            text += "<target_dbname>" + i.target + "</target_dbname></sync_x>";
        }
        return text + "</selection></sync>";
    }

    // A synchronisation job: on the fly unless `more` says otherwise.
    int MakeJob(const std::string& settings, const Row& more = {})
    {
        Row row = {{"servername", "src"},
                   {"syncmode", 1},
                   {"resbackups", settings},
                   {"backuppath", backupDir_},
                   {"backup_format", 0},
                   {"namerule", "0[server]_[database]_[table]_[datetime]"},
                   {"backupoptions", "17412 8 4096"},
                   {"contenttype", 2},
                   {"defcharset", "<Default>"}};
        // Each column in more replaces the value of a default with the same key, or is appended if
        // none matches. For example, {{"syncmode", 0}} turns the default 1 into 0 and adds
        // nothing.
        for (const auto& m : more) {
            bool replaced = false;
            for (auto& r : row)
                if (r.first == m.first) {
                    r.second = m.second;
                    replaced = true;
                }
            if (!replaced)
                row.push_back(m);
        }
        return InsertJob("sync", 2, row);
    }

    std::unique_ptr<TtblJob> LoadJob(int id)
    {
        auto job = std::make_unique<TtblJob>();
        // The catalogue guard must stay alive while LoadById runs. A failed guard or load is only
        // a non-fatal failure, and the job is still returned.
        TCatalogGuard guard;
        std::string error;
        EXPECT_TRUE(guard && job->LoadById(id, error)) << error;
        job->startTime = Now();
        return job;
    }

    struct BackupRow {
        int isok, level;
        std::string dbname, tablename, backupname;
    };
    std::vector<BackupRow> BackupRows()
    {
        std::vector<BackupRow> rows;
        // Ordering by id gives rows in insertion order. A failed query yields an empty vector.
        auto q = Db().Query("select * from tblbackups order by id");
        for (; q && !q->Eof(); q->Next())
            rows.push_back({q->FieldByName("isok").AsInteger(), q->FieldByName("backuplevel").AsInteger(),
                            q->FieldByName("dbname").AsString(), q->FieldByName("tablename").AsString(),
                            q->FieldByName("backupname").AsString()});
        return rows;
    }


    // Filled by GetMySqlTestServer in SetUp; its password is what the report must mask.
    MySqlTestServer server_;
    std::unique_ptr<TAgentData> dm_;
    std::unique_ptr<RecordingMessages> messages_;
    std::string prefix_;
    std::string backupDir_;
    // Every database to drop after the test, in the order first tracked, without duplicates.
    std::vector<std::string> databases_;
    TRecordingContext ctx_;
};
