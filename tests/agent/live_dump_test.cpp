#include <gtest/gtest.h>

#include <mysql.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "backup_engine.h"
#include "sync_engine.h"
#include "sync_fixture.h"

// Backups and synchronisations of a database that applications keep writing to while it is
// dumped: what lands in the copy must be the data as it stood at one moment.

namespace {

// A client-library connection of its own to the test server; empty (and the error in
// `error`) when it cannot be made.
std::unique_ptr<MYSQL, void (*)(MYSQL*)> Connect(const MySqlTestServer& server, const std::string& db,
                                                 std::string& error)
{
    std::unique_ptr<MYSQL, void (*)(MYSQL*)> conn(mysql_init(nullptr), mysql_close);
    if (!mysql_real_connect(conn.get(), server.host.c_str(), server.user.c_str(), server.password.c_str(),
                            db.c_str(), static_cast<unsigned>(server.port), nullptr, 0)) {
        error = mysql_error(conn.get());
        conn.reset();
    }
    return conn;
}

// An application that keeps moving amounts from rows of table a to rows of table b, each
// move one transaction, so that the two tables' sums always add up to the same total.
// Lock waits give up soon and the move is tried again: a dump that locks the tables holds
// the writer back, never the other way round. It stops by itself after a while.
class TransferWriter {
public:
    TransferWriter(const MySqlTestServer& server, const std::string& db, int rows)
        : thread_([this, server, db, rows] { Run(server, db, rows); })
    {
    }
    ~TransferWriter() { Stop(); }

    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    long Commits() const { return commits_; }
    // Whatever ended it other than a lock wait; read after Stop().
    const std::string& Error() const { return error_; }

private:
    void Run(const MySqlTestServer& server, const std::string& db, int rows)
    {
        auto conn = Connect(server, db, error_);
        if (!conn)
            return;
        auto exec = [&](const std::string& sql) { return mysql_query(conn.get(), sql.c_str()) == 0; };
        if (!exec("SET SESSION innodb_lock_wait_timeout = 1, lock_wait_timeout = 1")) {
            error_ = mysql_error(conn.get());
            return;
        }
        std::mt19937 random(12345);
        std::uniform_int_distribution<int> row(1, rows), amount(1, 9);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            const std::string moved = std::to_string(amount(random));
            if (exec("START TRANSACTION") &&
                exec("UPDATE a SET amount = amount - " + moved + " WHERE id = " + std::to_string(row(random))) &&
                exec("UPDATE b SET amount = amount + " + moved + " WHERE id = " + std::to_string(row(random))) &&
                exec("COMMIT")) {
                ++commits_;
                continue;
            }
            const unsigned code = mysql_errno(conn.get());
            exec("ROLLBACK");
            if (code != 1205 && code != 1213) {  // lock wait timeout, deadlock: try again
                error_ = std::to_string(code) + " " + mysql_error(conn.get());
                return;
            }
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<long> commits_{0};
    std::string error_;
    std::thread thread_;
};

class LiveDatabaseTest : public SyncFixture {
protected:
    static constexpr int kRows = 40000;
    static constexpr long kTotal = 2L * kRows * 1000;

    // Two InnoDB tables of kRows rows holding 1000 each, so that together they hold kTotal.
    std::string MakeAccounts(const std::string& name)
    {
        const std::string db = DbName(name);
        Sql("create database `" + db + "`");
        Sql("create table a (id int primary key, amount bigint not null) engine=InnoDB;"
            "create table b (id int primary key, amount bigint not null) engine=InnoDB;"
            "insert into a select seq, 1000 from seq_1_to_" + std::to_string(kRows) + ";"
            "insert into b select * from a;",
            db);
        return db;
    }
    std::string Total(const std::string& db)
    {
        return RunMySql(server_, "select (select sum(amount) from a) + (select sum(amount) from b)", db).output;
    }

    // A backup job of the source server's `db` into raw SQL files, with the editors'
    // options but for `optionMask`.
    int MakeBackupJob(const std::string& db, int optionMask)
    {
        return InsertJob("nightly", 0,
                         {{"servername", "src"},
                          {"backuppath", backupDir_},
                          {"backup_format", 1},
                          {"outputfiletype", 0},
                          {"contenttype", 2},
                          {"defcharset", "<Default>"},
                          {"namerule", "0[server]_[database]_[table]_[datetime]"},
                          {"backupoptions", std::to_string(optionMask) + " 8 4096"},
                          {"databases", db},
                          {"tablelevel", 0},
                          {"isexclude", 0},
                          {"usefilter", 0},
                          {"purebackup", 0}});
    }
};

TEST_F(LiveDatabaseTest, BackupsAndSynchronisationsHoldTheDataOfOneMoment)
{
    // Without the lock box each database is read from one snapshot; with it its tables are
    // locked for the dump. Either way the copies add up, run after run.
    const struct {
        const char* name;
        int optionMask;
        int runs;
    } cases[] = {
        {"unlocked", 0x4404, 3},
        {"locked", 0x4404 | (1 << 12), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = MakeAccounts(std::string("live_") + c.name);
        const std::string target = DbName(std::string("mirror_") + c.name);
        const std::string restored = DbName(std::string("restored_") + c.name);
        const int backupJob = MakeBackupJob(source, c.optionMask);
        const int syncJob = MakeJob(SyncText("src", "dst", 1, {{0, source, "", target}}),
                                    {{"backupoptions", std::to_string(c.optionMask) + " 8 4096"}});
        const std::string total = std::to_string(kTotal) + "\n";

        TransferWriter writer(server_, source, kRows);
        for (int run = 1; run <= c.runs; ++run) {
            SCOPED_TRACE(run);
            const long before = writer.Commits();

            TRecordingContext backup;
            auto job = LoadJob(backupJob);
            run_backup_job(job.get(), &backup);
            ASSERT_EQ(job->status, 0) << backup.AllText();
            const auto rows = BackupRows();
            ASSERT_FALSE(rows.empty());
            Sql("drop database if exists `" + restored + "`; create database `" + restored + "`");
            const CommandResult restore = RunMySql(server_, ReadFileText(rows.back().backupname), restored);
            ASSERT_EQ(restore.exitCode, 0) << restore.output;
            EXPECT_EQ(Total(restored), total) << "restored copy of run " << run;

            TRecordingContext sync;
            job = LoadJob(syncJob);
            run_sync_job(job.get(), &sync);
            ASSERT_EQ(job->status, 0) << sync.AllText();
            EXPECT_EQ(Total(target), total) << "synchronised copy of run " << run;

            // The data changed all along: the copies were made of a live database.
            EXPECT_GT(writer.Commits(), before);
        }
        writer.Stop();
        EXPECT_EQ(writer.Error(), "");
        EXPECT_EQ(Total(source), total);
    }
}

// A table changed after the snapshot was taken cannot be read from it: mysqldump says so,
// and the item fails with its words as with any other dump error.
TEST_F(LiveDatabaseTest, TableAlteredDuringTheDumpFailsTheItemWithMysqldumpsMessage)
{
    const std::string db = MakeAccounts("altered");
    Sql("create table z (id int primary key); insert into z values (1)", db);
    std::string error;
    auto holder = Connect(server_, db, error);
    ASSERT_TRUE(holder) << error;
    auto other = Connect(server_, db, error);
    ASSERT_TRUE(other) << error;
    // mysqldump takes its snapshot, then waits for table a; meanwhile z is rebuilt.
    ASSERT_EQ(mysql_query(holder.get(), "LOCK TABLES a WRITE"), 0) << mysql_error(holder.get());

    TRecordingContext ctx;
    auto job = LoadJob(MakeBackupJob(db, 0x4404));
    std::thread run([&] { run_backup_job(job.get(), &ctx); });
    bool waiting = false;
    for (int i = 0; i < 1000 && !waiting; ++i) {
        waiting = QueryValue(other.get(), "select count(*) from information_schema.processlist where state = "
                                          "'Waiting for table metadata lock' and db = '" + db + "'") == "1";
        if (!waiting)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool altered = waiting && mysql_query(other.get(), "ALTER TABLE z FORCE") == 0;
    const std::string alterError = mysql_error(other.get());
    mysql_query(holder.get(), "UNLOCK TABLES");
    run.join();
    ASSERT_TRUE(waiting) << "mysqldump never waited for table a\n" << ctx.AllText();
    ASSERT_TRUE(altered) << alterError;

    EXPECT_EQ(job->status, 2) << ctx.AllText();
    EXPECT_TRUE(ctx.HasLineContaining("2 mysqldump: Error 1412: Table definition has changed")) << ctx.AllText();
    const auto rows = BackupRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].isok, 0);
    EXPECT_NE(access(rows[0].backupname.c_str(), F_OK), 0) << "a broken dump is no backup";
}

}  // namespace
