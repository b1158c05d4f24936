// Restore speed: the restore engine against the plain shell pipelines, side by side in
// one run on one server. The engine reads a compressed backup twice (the whole-file check,
// then the feed), so its compressed variants are counted against "gzip -t f && gzip -dc f |
// mysql".
//
//   restore_bench [--size-mb N] [--rounds N (default 3)] [--dump FILE]
//
// Needs the VANDREL_TEST_MYSQL_* variables of a server (scripts/bench-restore starts
// one). Without --dump it writes a dump of about N MB (default 300) of generated rows.
// Each variant restores into an empty database; best and median of the rounds are shown.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "backup_set.h"
#include "benchsupport.h"
#include "catalog_db.h"
#include "agent_data.h"
#include "helpers.h"
#include "job_records.h"
#include "restore_engine.h"

namespace fs = std::filesystem;

namespace {

struct Server {
    std::string host, user, password;
    int port = 0;
};

class QuietContext : public TJobRunContext {
public:
    std::vector<std::string> errors;

protected:
    void AddLogLine(int level, const std::string& message) override
    {
        if (level == 2)
            errors.push_back(message);
    }
};

class QuietMessages : public IAgentMessages {
public:
    void ShowMessage(const std::string& text) override { std::fprintf(stderr, "catalogue: %s\n", text.c_str()); }
};

[[noreturn]] void Die(const std::string& text)
{
    std::fprintf(stderr, "restore_bench: %s\n", text.c_str());
    std::exit(1);
}

// Runs /bin/sh -c command; its exit status.
int Shell(const std::string& command)
{
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Writes about `megabytes` of a dump: one table, multi-row inserts as mysqldump writes them.
void WriteDump(const std::string& path, int64_t megabytes)
{
    std::ofstream out(path, std::ios::binary);
    out << "DROP TABLE IF EXISTS `bench_rows`;\n"
           "CREATE TABLE `bench_rows` (\n  `id` int NOT NULL,\n  `name` varchar(64) NOT NULL,\n"
           "  `qty` int NOT NULL,\n  `price` decimal(12,2) NOT NULL,\n  `note` text,\n"
           "  PRIMARY KEY (`id`)\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n"
           "LOCK TABLES `bench_rows` WRITE;\n";
    std::mt19937_64 rng(20240501);
    const int64_t limit = megabytes * 1024 * 1024;
    int64_t id = 0;
    std::string line;
    while (out.tellp() < limit) {
        line = "INSERT INTO `bench_rows` VALUES ";
        for (int r = 0; r < 500; ++r) {
            ++id;
            uint64_t v = rng();
            char row[512];
            std::snprintf(row, sizeof row, "%s(%lld,'customer %llu','%d',%llu.%02llu,'note for row %lld: %016llx %016llx')",
                          r ? "," : "", static_cast<long long>(id), static_cast<unsigned long long>(v % 100000),
                          static_cast<int>(v % 1000), static_cast<unsigned long long>(v % 99999),
                          static_cast<unsigned long long>(v % 100), static_cast<long long>(id),
                          static_cast<unsigned long long>(rng()), static_cast<unsigned long long>(rng()));
            line += row;
        }
        line += ";\n";
        out << line;
    }
    out << "UNLOCK TABLES;\n";
}

void WriteContainer(const std::string& dump, const std::string& path)
{
    TBackupSet set;
    if (!set.CreateBackup(path, true, 6, "", 0, 0) || !set.BeginData(dump, Now()))
        Die("cannot write the container");
    std::ifstream in(dump, std::ios::binary);
    std::vector<char> buf(65536);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0)
            set.WriteData(buf.data(), static_cast<int>(in.gcount()));
    }
    if (!set.EndData())
        Die("cannot finish the container");
}

double Seconds(const std::function<void()>& work)
{
    auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv)
{
    int64_t sizeMb = 300;
    int rounds = 3;
    std::string dump;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--size-mb" && i + 1 < argc)
            sizeMb = std::atoll(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--dump" && i + 1 < argc)
            dump = argv[++i];
        else
            Die("usage: restore_bench [--size-mb N] [--rounds N] [--dump FILE]");
    }
    Server server{Env("VANDREL_TEST_MYSQL_HOST"), Env("VANDREL_TEST_MYSQL_USER"), Env("VANDREL_TEST_MYSQL_PASSWORD"),
                  std::atoi(Env("VANDREL_TEST_MYSQL_PORT").c_str())};
    if (server.host.empty() || server.port <= 0)
        Die("no server: set VANDREL_TEST_MYSQL_HOST/PORT/USER/PASSWORD (scripts/bench-restore does)");

    char tmpl[] = "/tmp/vandrel-restore-bench.XXXXXX";
    if (!mkdtemp(tmpl))
        Die("no temporary folder");
    std::string work = tmpl;
    setenv("ALLUSERSPROFILE", work.c_str(), 1);

    if (dump.empty()) {
        dump = work + "/dump.sql";
        std::printf("writing a dump of about %lld MB ...\n", static_cast<long long>(sizeMb));
        std::fflush(stdout);
        WriteDump(dump, sizeMb);
    }
    std::string gz = work + "/dump.sql.gz";
    std::string bak = work + "/dump.bak";
    if (Shell("gzip -c " + ShellQuote(dump) + " > " + ShellQuote(gz)) != 0)
        Die("gzip failed");
    WriteContainer(dump, bak);

    std::string cnf = work + "/my.cnf";
    {
        std::ofstream o(cnf);
        o << "[client]\npassword=\"" << server.password << "\"\n";
    }
    chmod(cnf.c_str(), 0600);
    std::string mysql = "mysql --defaults-extra-file=" + ShellQuote(cnf) + " -h" + server.host + " -P" +
                        std::to_string(server.port) + " -u" + ShellQuote(server.user);
    const std::string db = "vandrel_restore_bench";
    auto resetDb = [&] {
        if (Shell(mysql + " -e " + ShellQuote("drop database if exists " + db + "; create database " + db)) != 0)
            Die("cannot reset the bench database");
    };

    TAgentData dm("");
    QuietMessages messages;
    dm.SetMessages(&messages);
    {
        TCatalogGuard guard;
        if (!guard)
            Die("no catalogue");
        ExecSQL("insert into tblserver (servername, dbhost, port, dbuser, dbpwd, sslconn) values ('bench', %s, %d, %s, %s, 0)",
                SqlQuote(server.host).c_str(), server.port, SqlQuote(server.user).c_str(),
                SqlQuote(server.password).c_str());
    }
    auto recordBackup = [&](const std::string& file, int format) {
        TCatalogGuard guard;
        ExecSQL("insert into tblbackups (jobid, backuplevel, jobtype, isok, outputfiletype, jobname, servername, dbname, "
                "tablename, backupname, backup_format, creationtime) values (1, 0, 0, 1, 0, 'bench', 'bench', 'bench', '', "
                "%s, '%d', '2024-05-01 10:00:00')",
                SqlQuote(file).c_str(), format);
        return static_cast<int>(dm.conn.LastInsertId());
    };
    int rawId = recordBackup(dump, 1);
    int gzId = recordBackup(gz, 2);
    int bakId = recordBackup(bak, 0);

    auto engine = [&](int backupId) {
        return [&, backupId] {
            TtblJob job;
            job.resbackups = "<restore><restore_bench><backuplevel>0</backuplevel><servername>bench</servername>"
                             "<dbname>bench</dbname><charset>&lt;Default&gt;</charset><target_server>bench</target_server>"
                             "<target_dbname>" + db + "</target_dbname><overwrite>1</overwrite>"
                             "<backup_selection>1</backup_selection><backup_id>" + std::to_string(backupId) +
                             "</backup_id></restore_bench></restore>";
            QuietContext ctx;
            run_restore_job(&job, &ctx);
            if (job.status != 0) {
                for (const std::string& e : ctx.errors)
                    std::fprintf(stderr, "  %s\n", e.c_str());
                Die("the engine's restore failed");
            }
        };
    };
    auto shell = [&](const std::string& command) {
        return [&, command] {
            if (Shell(command) != 0)
                Die("failed: " + command);
        };
    };

    struct Variant {
        std::string name;
        std::function<void()> run;
        std::string baseline;  // the variant it is compared with
    };
    std::vector<Variant> variants = {
        {"mysql < f", shell(mysql + " " + db + " < " + ShellQuote(dump)), ""},
        {"engine, raw SQL", engine(rawId), "mysql < f"},
        {"gzip -dc f | mysql", shell("gzip -dc " + ShellQuote(gz) + " | " + mysql + " " + db), ""},
        // The engine checks a whole compressed backup before it touches the target.
        {"gzip -t f && gzip -dc f | mysql",
         shell("gzip -t " + ShellQuote(gz) + " && gzip -dc " + ShellQuote(gz) + " | " + mysql + " " + db), ""},
        {"engine, gzip SQL", engine(gzId), "gzip -t f && gzip -dc f | mysql"},
        {"engine, container (gzip)", engine(bakId), "gzip -t f && gzip -dc f | mysql"},
    };
    // Log flushes at every commit would make the server's disk the measure, not the feed.
    Shell(mysql + " -e 'set global innodb_flush_log_at_trx_commit=2'");
    std::map<std::string, std::vector<double>> times;
    for (int round = 1; round <= rounds; ++round) {
        // Each round in another order, so that no variant always follows the same one.
        for (size_t k = 0; k < variants.size(); ++k) {
            const Variant& v = variants[(k + static_cast<size_t>(round - 1)) % variants.size()];
            resetDb();
            sleep(2);  // let the server finish with the dropped tables first
            double s = Seconds(v.run);
            std::printf("round %d  %-32s %8.2f s\n", round, v.name.c_str(), s);
            std::fflush(stdout);
            times[v.name].push_back(s);
        }
    }
    std::map<std::string, double> best, median;
    for (auto& [name, list] : times) {
        std::sort(list.begin(), list.end());
        best[name] = list.front();
        median[name] = list[list.size() / 2];
    }
    Shell(mysql + " -e " + ShellQuote("drop database if exists " + db));

    double mb = static_cast<double>(GetFileSize64(dump)) / (1024.0 * 1024.0);
    std::printf("\nrestore of a %.0f MB dump (gzip %.0f MB, container %.0f MB), %d round(s)\n", mb,
                static_cast<double>(GetFileSize64(gz)) / (1024.0 * 1024.0),
                static_cast<double>(GetFileSize64(bak)) / (1024.0 * 1024.0), rounds);
    std::printf("%-32s %9s %9s %9s %11s %11s\n", "variant", "best s", "median s", "MB/s", "best ratio",
                "med. ratio");
    for (const Variant& v : variants) {
        std::string bestRatio, medianRatio;
        if (!v.baseline.empty()) {
            bestRatio = Format("%.3fx", best[v.name] / best[v.baseline]);
            medianRatio = Format("%.3fx", median[v.name] / median[v.baseline]);
        }
        std::printf("%-32s %9.2f %9.2f %9.1f %11s %11s\n", v.name.c_str(), best[v.name], median[v.name],
                    mb / best[v.name], bestRatio.c_str(), medianRatio.c_str());
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
