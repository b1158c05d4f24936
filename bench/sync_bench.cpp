// Synchronisation throughput, driven by scripts/bench-sync:
//   sync_bench gen <bytes>
//       SQL text (on stdout) that makes three tables holding about that many bytes of rows
//   sync_bench run <host> <port> <user> <source db> <target db> <syncmode> <format> <backup folder>
//       one synchronisation job through the engine (password from $VANDREL_BENCH_PASSWORD,
//       catalogue in the data folder of $ALLUSERSPROFILE); prints seconds, state and bytes
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sql_maker.h"
#include "date_time.h"
#include "agent_data.h"
#include "helpers.h"
#include "job_context.h"
#include "job_records.h"
#include "sync_engine.h"

namespace {

// Report lines to stderr, errors only, so that the timing line stays alone on stdout.
class BenchContext : public TJobRunContext {
protected:
    // Every level other than 2 is dropped; a kept line prints the level ahead of the text, as in
    // "2 connection lost".
    void AddLogLine(int level, const std::string& message) override
    {
        if (level == 2)
            std::fprintf(stderr, "%d %s\n", level, message.c_str());
    }
};

// A fixed start value makes every gen run with the same size print the same SQL. The start must
// not be zero, because shifts and xors of zero stay zero.
struct Random {
    uint64_t x = 0x9E3779B97F4A7C15ull;
    uint64_t Next()
    {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    }
};

// Prints the three table definitions once, then whole 500-row insert statements until the
// statement bytes reach size. Only insert text counts toward size, so the output runs past it by
// up to one statement. A size of 0 prints the definitions and a single commit.
int Generate(uint64_t size)
{
    static const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf",
                                  "hotel", "india", "juliet", "kilo", "lima", "mike", "november",
                                  "oscar", "papa", "quebec", "romeo", "sierra", "tango"};
    Random r;
    std::printf("set autocommit=0;\n"
                "create table customers (id int primary key, name varchar(100), city varchar(60), "
                "created datetime) engine=InnoDB;\n"
                "create table orders (id int primary key, customer int, amount decimal(12,2), "
                "note varchar(255), created datetime, key(customer)) engine=InnoDB;\n"
                "create table documents (id int primary key, title varchar(100), body mediumtext) "
                "engine=InnoDB;\n");
    uint64_t written = 0;
    int ids[3] = {0, 0, 0};
    std::string stmt;
    while (written < size) {
        // Two draws pick the table: the first sends about half the batches to orders (1), and a
        // second splits the rest between customers (0) and documents (2).
        const int table = static_cast<int>(r.Next() % 10 < 5 ? 1 : (r.Next() % 2 ? 0 : 2));
        static const char* names[] = {"customers", "orders", "documents"};
        stmt = std::string("insert into ") + names[table] + " values ";
        for (int row = 0; row < 500; ++row) {
            // Each table keeps its own counter across batches, so its primary keys never repeat.
            const int id = ++ids[table];
            if (row)
                stmt += ',';
            const char* w1 = words[r.Next() % 20];
            const char* w2 = words[r.Next() % 20];
            // Years run from 2000 to 2024 and days from 1 to 28, so every date is valid in every
            // month.
            const std::string when = Format("'20%02d-%02d-%02d %02d:%02d:%02d'", static_cast<int>(r.Next() % 25),
                                            static_cast<int>(1 + r.Next() % 12), static_cast<int>(1 + r.Next() % 28),
                                            static_cast<int>(r.Next() % 24), static_cast<int>(r.Next() % 60),
                                            static_cast<int>(r.Next() % 60));
            if (table == 0) {
                stmt += Format("(%d,'%s %s','%s',%s)", id, w1, w2, w2, when.c_str());
            } else if (table == 1) {
                // The customer value is an unrelated random number, not a customers id. The amount
                // reads like 123.07, and the doubled quotes put a literal quote in the note, e.g.
                // alpha 'bravo' alpha.
                stmt += Format("(%d,%d,%d.%02d,'%s ''%s'' %s',%s)", id, static_cast<int>(r.Next() % 100000),
                               static_cast<int>(r.Next() % 100000), static_cast<int>(r.Next() % 100), w1, w2, w1,
                               when.c_str());
            } else {
                std::string body;
                const int n = 20 + static_cast<int>(r.Next() % 200);
                for (int i = 0; i < n; ++i) {
                    body += words[r.Next() % 20];
                    // A backslash-n escape follows every 17th word (i = 16, 33, ...), so MySQL
                    // stores line breaks in the body.
                    body += (i % 17 == 16) ? "\\n" : " ";
                }
                stmt += Format("(%d,'%s','%s')", id, w1, body.c_str());
            }
        }
        stmt += ";\n";
        std::fwrite(stmt.data(), 1, stmt.size(), stdout);
        written += stmt.size();
        // ids[0] grows in steps of 500, so this holds while the customer count is 0 or a multiple
        // of 20000. Every batch before the first customers batch commits, and so does each batch
        // after the 40th customers batch until the next one.
        if (ids[0] % 20000 < 500)
            std::printf("commit;\n");
    }
    // With autocommit off, this closes the last open transaction.
    std::printf("commit;\n");
    return 0;
}

// main has checked that argc is 10, so argv[2] to argv[9] exist. atoi turns a non-numeric port,
// syncmode or format into 0.
int Run(char** argv)
{
    const std::string host = argv[2];
    const int port = std::atoi(argv[3]);
    const std::string user = argv[4];
    const std::string source = argv[5];
    const std::string target = argv[6];
    const int syncmode = std::atoi(argv[7]);
    const int format = std::atoi(argv[8]);
    const std::string folder = argv[9];
    const char* pw = std::getenv("VANDREL_BENCH_PASSWORD");
    // An unset variable gives an empty password.
    const std::string password = pw ? pw : "";

    TAgentData dm("");
    int jobId = 0;
    {
        // If the guard tests false, the run exits with 1 before any row is written.
        TCatalogGuard guard;
        if (!guard)
            return 1;
        // Both server rows carry the same host and login. Only the settings below make src the
        // source and dst the target.
        for (const char* name : {"src", "dst"}) {
            TSqlMaker server("tblserver", 0);
            server.AddString("servername", name);
            server.AddString("dbhost", host);
            server.AddInteger("port", port);
            server.AddString("dbuser", user);
            server.AddString("dbpwd", password);
            server.AddInteger("sslconn", 0);
            if (!ExecSQL("%s", server.GetSql().c_str()))
                return 1;
        }
        // The source name also forms an element name. Source "shop" with target "shop2" gives
        // <sync_shop>...<dbname>shop</dbname><target_dbname>shop2</target_dbname></sync_shop>.
        const std::string settings =
            "<?xml version=\"1.0\"?><sync><server><name>src</name></server><target><name>dst</name></target>"
            "<overwrite><value>0</value></overwrite><version><value>1</value></version><selection><sync_" +
            source + "><backuplevel>0</backuplevel><dbname>" + source + "</dbname><target_dbname>" + target +
            "</target_dbname></sync_" + source + "></selection></sync>";
        TSqlMaker job("tbljob", 0);
        job.AddString("jobname", "bench " + target);
        job.AddInteger("jobtype", 2);
        job.AddString("servername", "src");
        job.AddString("syncmode", std::to_string(syncmode));
        job.AddString("resbackups", settings);
        job.AddString("backuppath", folder);
        job.AddInteger("backup_format", format);
        job.AddInteger("iscompress", 1);
        job.AddString("namerule", "0[server]_[database]_[table]_[datetime]");
        job.AddString("backupoptions", "17412 8 4096");
        job.AddInteger("contenttype", 2);
        job.AddString("defcharset", "<Default>");
        if (!ExecSQL("%s", job.GetSql().c_str()))
            return 1;
        // The highest id is taken as the new job's. Without a query result, jobId stays 0.
        auto q = OpenQuery("select max(id) as id from tbljob");
        jobId = q ? q->FieldByName("id").AsInteger() : 0;
    }
    TtblJob job;
    {
        TCatalogGuard guard;
        std::string error;
        // If the guard fails, error is still empty, so the message ends after the colon.
        if (!guard || !job.LoadById(jobId, error)) {
            std::fprintf(stderr, "cannot load the job: %s\n", error.c_str());
            return 1;
        }
    }
    job.startTime = Now();
    BenchContext ctx;
    const auto t0 = std::chrono::steady_clock::now();
    // Only this call is timed; the catalogue setup above is not.
    run_sync_job(&job, &ctx);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // This prints, for example, "12.345 state 0 bytes 1048576" as the only line on stdout.
    std::printf("%.3f state %d bytes %lld\n", seconds, job.status, static_cast<long long>(JobBytesTransferred.load()));
    return job.status == 0 ? 0 : 1;
}

}  // namespace

// Dispatch needs exact argument counts: 3 for gen and 10 for run. Any other call prints the usage
// and exits with 2. A non-numeric gen size parses as 0.
int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "gen")
        return Generate(std::strtoull(argv[2], nullptr, 10));
    if (argc == 10 && std::string(argv[1]) == "run")
        return Run(argv);
    std::fprintf(stderr,
                 "usage: sync_bench gen <bytes>\n"
                 "       sync_bench run <host> <port> <user> <source> <target> <syncmode> <format> <folder>\n");
    return 2;
}
