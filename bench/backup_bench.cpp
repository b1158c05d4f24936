// Backs a database up the way the agent does (raw, gzip, AES container) and side by side
// with the plain shell pipelines using the same mysqldump options, and prints time and
// peak-memory ratios.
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

#include "Sqlmaker.h"
#include "backupengine.h"
#include "backupitems.h"
#include "benchsupport.h"
#include "childprocess.h"
#include "dm.h"
#include "helpers.h"
#include "jobcontext.h"
#include "jobrecords.h"

namespace fs = std::filesystem;

namespace {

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
    long peakKiB = 0;      // the largest process of the run
    long agentKiB = 0;     // the agent process alone (agent runs)
    uint64_t fileBytes = 0;
    bool ok = false;
};

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// sh -c <line>: wall time and the peak RSS of its largest process.
Measure RunShell(const std::string& line, const std::string& output)
{
    Measure m;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    m.seconds = Since(start);
    m.peakKiB = ru.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    m.fileBytes = GetFileSize64(output);
    return m;
}

int AddJob(const std::string& name, const std::string& database, const std::string& folder, int format, int compress,
           const std::string& key)
{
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
    job->startTime = Now();
    return job;
}

// One agent run in a child process of its own, so that its peak memory is its own.
Measure RunAgent(int jobId, const std::string& output)
{
    Measure m;
    int fds[2];
    if (pipe(fds) != 0)
        return m;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        auto job = LoadJob(jobId);
        QuietContext ctx;
        bool ok = job && run_backup_job(job.get(), &ctx);
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        long result[2] = {ok ? 1 : 0, self.ru_maxrss};
        (void)!write(fds[1], result, sizeof result);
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
    m.peakKiB = ru.ru_maxrss;
    m.agentKiB = result[1];
    m.ok = result[0] == 1;
    m.fileBytes = GetFileSize64(output);
    return m;
}

Measure Best(const std::vector<Measure>& runs)
{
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
    const int rounds = std::max(1, std::atoi(Env("VANDREL_BENCH_ROUNDS").empty() ? "2" : Env("VANDREL_BENCH_ROUNDS").c_str()));
    const std::string host = Env("VANDREL_TEST_MYSQL_HOST"), user = Env("VANDREL_TEST_MYSQL_USER"),
                      password = Env("VANDREL_TEST_MYSQL_PASSWORD");
    const int port = std::atoi(Env("VANDREL_TEST_MYSQL_PORT").c_str());
    if (host.empty() || port <= 0) {
        fprintf(stderr, "VANDREL_TEST_MYSQL_* is not set\n");
        return 2;
    }

    std::string work = (fs::temp_directory_path() / "vandrel-bench.XXXXXX").string();
    if (!mkdtemp(work.data()))
        return 1;
    setenv("ALLUSERSPROFILE", (work + "/profile").c_str(), 1);
    fs::create_directories(work + "/profile");
    const std::string out = work + "/out/";
    fs::create_directories(out);

    Tfdm dm("");
    {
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
    if (!probe || !prepare_backup_job(probe.get(), &probeCtx) || probe->backupItems.empty()) {
        fprintf(stderr, "cannot prepare the job\n");
        return 1;
    }
    const TMySqlCommand& cmd = probe->backupItems[0]->command;
    std::string cnf = work + "/my.cnf";
    {
        int fd = open(cnf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string text = cmd.OptionFileText();
        (void)!write(fd, text.data(), text.size());
        close(fd);
    }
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
    const Mode modes[] = {{"raw", 1, 0, "", ".sql"}, {"gzip", 2, 0, "", ".sql.gz"}, {"AES container", 0, 1, "bench-key", ".bak"}};

    auto agentRuns = [&](const std::string& db, const Mode& mode, const std::string& folder) {
        int id = AddJob(mode.name, db, folder, mode.format, mode.compress, mode.key);
        return RunAgent(id, folder + "/[" + db + "]" + mode.ext);
    };

    // Warm the server's and the system's caches once.
    RunShell(dump + " > /dev/null", "/dev/null");

    std::vector<Measure> shellRaw, shellGz, agent[3];
    for (int r = 0; r < rounds; ++r) {
        shellRaw.push_back(RunShell(dump + " > " + ShellQuote(out + "shell.sql"), out + "shell.sql"));
        for (int i = 0; i < 3; ++i) {
            std::string folder = out + "agent" + std::to_string(i);
            agent[i].push_back(agentRuns(database, modes[i], folder));
            fs::remove_all(folder);
        }
        shellGz.push_back(RunShell(dump + " | gzip -6 > " + ShellQuote(out + "shell.sql.gz"), out + "shell.sql.gz"));
    }
    Measure sr = Best(shellRaw), sg = Best(shellGz);
    Measure a[3] = {Best(agent[0]), Best(agent[1]), Best(agent[2])};

    printf("\ndump size: %.2f GiB (mysqldump > f), gzip file %.2f GiB; best of %d rounds\n",
           sr.fileBytes / 1073741824.0, sg.fileBytes / 1073741824.0, rounds);
    printf("%-16s %-22s %9s %9s %7s %6s %12s %12s %12s\n", "agent mode", "compared with", "shell s", "agent s",
           "ratio", "goal", "shell MiB", "run MiB", "agent MiB");
    const Measure* base[3] = {&sr, &sg, &sg};
    const char* against[3] = {"mysqldump > f", "mysqldump | gzip -6", "mysqldump | gzip -6"};
    const double goal[3] = {1.03, 1.05, 1.10};
    for (int i = 0; i < 3; ++i) {
        double ratio = a[i].seconds / base[i]->seconds;
        printf("%-16s %-22s %9.2f %9.2f %7.3f %6.2f %12.1f %12.1f %12.1f %s\n", modes[i].name, against[i],
               base[i]->seconds, a[i].seconds, ratio, goal[i], MiB(base[i]->peakKiB), MiB(a[i].peakKiB),
               MiB(a[i].agentKiB), (a[i].ok && base[i]->ok) ? (ratio <= goal[i] ? "ok" : "SLOW") : "FAILED");
    }
    printf("(shell MiB: largest process of the pipeline; run MiB: largest of agent and mysqldump; agent MiB: the agent "
           "process alone)\n");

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
    fs::remove_all(work);
    return 0;
}
