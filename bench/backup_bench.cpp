// Backs a database up the way the agent does (raw, gzip, AES container) and side by side
// with the plain shell pipelines using the same mysqldump options (mysqldump > /dev/null,
// the limit; > f; | gzip -6; | pigz -6 when pigz is there), and prints time, cores used
// and peak memory.
//
//   backup_bench <database> [<small database>]
//
// The server comes from VANDREL_TEST_MYSQL_HOST/PORT/USER/PASSWORD (scripts/bench-backup
// starts one and fills the databases). With a small database too, the agent's peak memory
// is shown for both sizes: it should not grow with the database.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sql_maker.h"
#include "backup_engine.h"
#include "backup_items.h"
#include "benchsupport.h"
#include "child_process.h"
#include "agent_data.h"
#include "gzip_stream.h"
#include "helpers.h"
#include "job_context.h"
#include "job_records.h"

namespace fs = std::filesystem;

namespace {

// Log lines of level 2 go to stderr with an "agent:" prefix; all others are dropped, so the
// printed table is the only other output.
class QuietContext : public TJobRunContext {
protected:
    void AddLogLine(int level, const std::string& message) override
    {
        if (level == 2)
            fprintf(stderr, "agent: %s\n", message.c_str());
    }
};

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0;  // user and system time of the run and all it waited for
    long peakKiB = 0;      // the largest process of the run
    long agentKiB = 0;     // the agent process alone (agent runs)
    // fileBytes is the output file's size, read after the run ends.
    uint64_t fileBytes = 0;
    bool ok = false;
};

double CpuSeconds(const rusage& ru)
{
    // Seconds and microseconds are summed separately. Example: user 1 s + 500000 µs and system 0 s
    // + 250000 µs give 1.75.
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// sh -c <line>: wall time and the peak RSS of its largest process.
Measure RunShell(const std::string& line, const std::string& output)
{
    Measure m;
    auto start = std::chrono::steady_clock::now();
    // The child runs the line through /bin/sh and exits with 127 if exec fails. wait4 returns the
    // usage of the shell together with the pipeline it waited for.
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    m.seconds = Since(start);
    m.cpuSeconds = CpuSeconds(ru);
    // On Linux ru_maxrss is in KiB, the unit MiB() expects.
    m.peakKiB = ru.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // The output size is read after the run; "/dev/null" is passed for runs that keep no file.
    m.fileBytes = GetFileSize64(output);
    return m;
}

int AddJob(const std::string& name, const std::string& database, const std::string& folder, int format, int compress,
           const std::string& key)
{
    // Each job is a new tbljob row on the "bench" server record; the function returns 0 when the
    // insert or the lookup fails.
    TSqlMaker maker("tbljob", 0);
    maker.AddString("jobname", name);
    maker.AddInteger("jobtype", 0);
    maker.AddString("servername", "bench");
    maker.AddString("backuppath", folder);
    maker.AddInteger("backup_format", format);
    maker.AddInteger("outputfiletype", 0);
    maker.AddInteger("iscompress", compress);
    maker.AddInteger("compresslevel", 1);
    maker.AddString("encrytionkey", key);
    maker.AddInteger("contenttype", 2);
    maker.AddString("defcharset", "<Default>");
    maker.AddString("namerule", "1[database]");
    maker.AddString("backupoptions", "17412 8 4096");
    maker.AddString("databases", database);
    maker.AddInteger("tablelevel", 0);
    maker.AddInteger("purebackup", 0);
    TCatalogGuard guard;
    if (!guard || !ExecSQL("%s", maker.GetSql().c_str()))
        return 0;
    // The highest id is taken as the row just inserted; the bench is the catalogue's only writer.
    auto q = OpenQuery("select max(id) as id from tbljob");
    return q ? q->FieldByName("id").AsInteger() : 0;
}

std::unique_ptr<TtblJob> LoadJob(int id)
{
    auto job = std::make_unique<TtblJob>();
    std::string error;
    TCatalogGuard guard;
    if (!guard || !job->LoadById(id, error)) {
        fprintf(stderr, "cannot load job %d: %s\n", id, error.c_str());
        return nullptr;
    }
    // The loaded job gets its start time from this moment.
    job->startTime = Now();
    return job;
}

// One agent run in a child process of its own, so that its peak memory is its own.
Measure RunAgent(int jobId, const std::string& output)
{
    // The child reports two longs over the pipe: whether the backup succeeded and its own peak
    // RSS. The parent's wait4 also counts the children it ran.
    Measure m;
    int fds[2];
    if (pipe(fds) != 0)
        return m;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // Each side closes its unused end. If the child dies before writing, read sees end of
        // file, result stays {0, 0} and the run counts as failed.
        close(fds[0]);
        auto job = LoadJob(jobId);
        QuietContext ctx;
        bool ok = job && run_backup_job(job.get(), &ctx);
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        long result[2] = {ok ? 1 : 0, self.ru_maxrss};
        (void)!write(fds[1], result, sizeof result);
        // _exit ends the forked child without running atexit handlers or flushing stdio buffers it
        // shares with the parent.
        _exit(0);
    }
    close(fds[1]);
    long result[2] = {0, 0};
    (void)!read(fds[0], result, sizeof result);
    close(fds[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    m.seconds = Since(start);
    m.cpuSeconds = CpuSeconds(ru);
    m.peakKiB = ru.ru_maxrss;
    m.agentKiB = result[1];
    m.ok = result[0] == 1;
    m.fileBytes = GetFileSize64(output);
    return m;
}

Measure Best(const std::vector<Measure>& runs)
{
    // The fastest run supplies the figures, but ok holds only if every run succeeded. runs must
    // not be empty, which rounds >= 1 ensures.
    Measure best = runs.front();
    for (const Measure& m : runs)
        if (m.seconds < best.seconds)
            best = m;
    for (const Measure& m : runs)
        best.ok = best.ok && m.ok;
    return best;
}

double MiB(long kib)
{
    return kib / 1024.0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s <database> [<small database>]\n", argv[0]);
        return 2;
    }
    const std::string database = argv[1];
    const std::string small = argc > 2 ? argv[2] : "";
    // Rounds default to 2 when VANDREL_BENCH_ROUNDS is unset; a value atoi reads as 0 or less
    // becomes 1.
    const int rounds = std::max(1, std::atoi(Env("VANDREL_BENCH_ROUNDS").empty() ? "2" : Env("VANDREL_BENCH_ROUNDS").c_str()));
    const std::string host = Env("VANDREL_TEST_MYSQL_HOST"), user = Env("VANDREL_TEST_MYSQL_USER"),
                      password = Env("VANDREL_TEST_MYSQL_PASSWORD");
    const int port = std::atoi(Env("VANDREL_TEST_MYSQL_PORT").c_str());
    if (host.empty() || port <= 0) {
        fprintf(stderr, "VANDREL_TEST_MYSQL_* is not set\n");
        return 2;
    }

    // mkdtemp replaces the XXXXXX in place inside work's buffer and creates the folder.
    std::string work = (fs::temp_directory_path() / "vandrel-bench.XXXXXX").string();
    if (!mkdtemp(work.data()))
        return 1;
    setenv("ALLUSERSPROFILE", (work + "/profile").c_str(), 1);
    fs::create_directories(work + "/profile");
    const std::string out = work + "/out/";
    fs::create_directories(out);

    TAgentData dm("");
    {
        // Every job that AddJob makes names this "bench" server record.
        TSqlMaker server("tblserver", 0);
        server.AddString("servername", "bench");
        server.AddString("dbhost", host);
        server.AddInteger("port", port);
        server.AddString("dbuser", user);
        server.AddString("dbpwd", password);
        server.AddInteger("sslconn", 0);
        TCatalogGuard guard;
        if (!guard || !ExecSQL("%s", server.GetSql().c_str())) {
            fprintf(stderr, "cannot make the catalogue\n");
            return 1;
        }
    }

    // The mysqldump arguments the agent uses, for the shell pipelines.
    int probeId = AddJob("probe", database, out + "probe", 1, 0, "");
    auto probe = LoadJob(probeId);
    QuietContext probeCtx;
    // The probe job is only prepared, never run; its first item's command gives the shell
    // pipelines the agent's exact options and arguments.
    if (!probe || !prepare_backup_job(probe.get(), &probeCtx) || probe->backupItems.empty()) {
        fprintf(stderr, "cannot prepare the job\n");
        return 1;
    }
    const TMySqlCommand& cmd = probe->backupItems[0]->command;
    std::string cnf = work + "/my.cnf";
    {
        // Mode 0600 keeps the option file readable only by its owner; mysqldump reads it through
        // --defaults-extra-file.
        int fd = open(cnf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string text = cmd.OptionFileText();
        (void)!write(fd, text.data(), text.size());
        close(fd);
    }
    // Every argument is shell-quoted, so names with spaces or quotes pass through sh -c unchanged.
    std::string dump = ShellQuote(ResolveMySqlProgram("mysqldump")) + " " + ShellQuote("--defaults-extra-file=" + cnf);
    for (const std::string& a : cmd.Arguments())
        dump += " " + ShellQuote(a);
    printf("mysqldump arguments: %s\n", cmd.Text().c_str());

    struct Mode {
        const char* name;
        int format, compress;
        const char* key;
        const char* ext;
    };
    // A mode's index is its agent run's mode value. The output path is folder + "/[" + db + "]" +
    // ext.
    const Mode modes[] = {{"raw", 1, 0, "", ".sql"}, {"gzip", 2, 0, "", ".sql.gz"}, {"AES container", 0, 1, "bench-key", ".bak"}};

    auto agentRuns = [&](const std::string& db, const Mode& mode, const std::string& folder) {
        int id = AddJob(mode.name, db, folder, mode.format, mode.compress, mode.key);
        return RunAgent(id, folder + "/[" + db + "]" + mode.ext);
    };

    // The check passes only when `command -v pigz` exits 0.
    const bool havePigz = RunShell("command -v pigz > /dev/null", "/dev/null").ok;
    printf("cores: %u for this process, gzip threads of the agent: %u, gzip block %zu KiB\n", GzipDefaultThreads() + 1,
           GzipThreads(), kGzipBlockSize / 1024);

    // Warm the server's and the system's caches once.
    RunShell(dump + " > /dev/null", "/dev/null");

    // Side by side in each round, in the same order.
    struct Run {
        std::string name;
        int mode = -1;  // agent mode, or -1 for a shell line
        std::string line, output;
        std::vector<Measure> runs;
    };
    std::vector<Run> all;
    // The order matters: best[0] is the limit, best[1] the plain file, best[2] gzip, best[3] pigz
    // when present, then the three agent modes.
    all.push_back({"mysqldump > /dev/null", -1, dump + " > /dev/null", "/dev/null", {}});
    all.push_back({"mysqldump > f", -1, dump + " > " + ShellQuote(out + "shell.sql"), out + "shell.sql", {}});
    all.push_back({"mysqldump | gzip -6", -1, dump + " | gzip -6 > " + ShellQuote(out + "shell.sql.gz"),
                   out + "shell.sql.gz", {}});
    if (havePigz)
        all.push_back({"mysqldump | pigz -6", -1, dump + " | pigz -6 > " + ShellQuote(out + "pigz.sql.gz"),
                       out + "pigz.sql.gz", {}});
    for (int i = 0; i < 3; ++i)
        all.push_back({std::string("agent ") + modes[i].name, i, "", "", {}});

    for (int r = 0; r < rounds; ++r) {
        for (Run& run : all) {
            if (run.mode < 0) {
                run.runs.push_back(RunShell(run.line, run.output));
                continue;
            }
            // Each agent run gets a fresh folder, deleted after its size is read; shell outputs
            // are deleted at the end of each round.
            std::string folder = out + "agent" + std::to_string(run.mode);
            run.runs.push_back(agentRuns(database, modes[run.mode], folder));
            fs::remove_all(folder);
        }
        fs::remove(out + "shell.sql");
        fs::remove(out + "shell.sql.gz");
        fs::remove(out + "pigz.sql.gz");
    }
    std::vector<Measure> best;
    for (const Run& run : all)
        best.push_back(Best(run.runs));
    const Measure& limit = best[0];
    const Measure& rawFile = best[1];
    const Measure& gzip6 = best[2];
    const Measure* pigz = havePigz ? &best[3] : nullptr;
    // agent points at the first agent entry, so agent[i] matches modes[i] whether or not pigz ran.
    const Measure* agent = &best[havePigz ? 4 : 3];

    printf("\ndump size: %.2f GiB (mysqldump > f), gzip -6 file %.3f GiB; best of %d rounds\n",
           rawFile.fileBytes / 1073741824.0, gzip6.fileBytes / 1073741824.0, rounds);
    printf("%-24s %9s %9s %7s %12s %12s %14s\n", "run", "seconds", "/ limit", "cores", "run MiB", "agent MiB",
           "file bytes");
    for (size_t i = 0; i < all.size(); ++i) {
        const Measure& m = best[i];
        // cores is CPU time over wall time: 30 s of CPU in 10 s shows 3.00.
        printf("%-24s %9.2f %9.3f %7.2f %12.1f %12s %14llu %s\n", all[i].name.c_str(), m.seconds,
               m.seconds / limit.seconds, m.cpuSeconds / m.seconds, MiB(m.peakKiB),
               all[i].mode < 0 ? "" : std::to_string(static_cast<int>(MiB(m.agentKiB) + 0.5)).c_str(),
               static_cast<unsigned long long>(m.fileBytes), m.ok ? "" : "FAILED");
    }
    printf("(/ limit: against mysqldump > /dev/null; cores: CPU time of the run and its children / wall time; run MiB: "
           "largest process of the run; agent MiB: the agent process alone)\n\n");

    // The goals: within 1.3 times mysqldump alone, ahead of the pigz pipeline, compression
    // within 1% of gzip -6.
    for (int i = 1; i < 3; ++i) {
        const Measure& a = agent[i];
        double ratio = a.seconds / limit.seconds;
        printf("agent %-14s %.3f x mysqldump alone (goal <= 1.30: %s)", modes[i].name, ratio,
               ratio <= 1.30 ? "ok" : "SLOW");
        if (pigz)
            printf(", %.3f x pigz pipeline (goal < 1: %s)", a.seconds / pigz->seconds,
                   a.seconds < pigz->seconds ? "ok" : "SLOW");
        printf("\n");
    }
    // Example: 1.005 means the agent's gzip file is 0.5% larger than gzip -6's, within the goal.
    printf("agent gzip file / gzip -6 file: %.4f (goal <= 1.01)\n",
           static_cast<double>(agent[1].fileBytes) / static_cast<double>(gzip6.fileBytes));
    Measure a[3] = {agent[0], agent[1], agent[2]};

    // Each mode runs once on the small database, and its agent peak is set beside the large
    // database's best run.
    if (!small.empty()) {
        printf("\nagent peak memory against database size:\n");
        for (int i = 0; i < 3; ++i) {
            std::string folder = out + "small" + std::to_string(i);
            Measure s = agentRuns(small, modes[i], folder);
            fs::remove_all(folder);
            printf("%-16s small %s: %8.1f MiB   large %s: %8.1f MiB\n", modes[i].name, small.c_str(), MiB(s.agentKiB),
                   database.c_str(), MiB(a[i].agentKiB));
        }
    }
    // The work folder goes last, with the profile folder, my.cnf and all outputs in it.
    fs::remove_all(work);
    return 0;
}
