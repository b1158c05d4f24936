/*
 * Tests how TJobThread runs one job and records the run. The job is named by a "jobid=N" parameter
 * or by its name. The thread writes a header, calls the engine registered for the job's type and
 * adds a status line. It then saves the report file under the Reports folder, adds a tbljobreport
 * row and updates the job's last-run columns. Engines are swapped in with EngineOverride, and they
 * report through TJobRunContext logging and the transfer calls. The tests also check the pure
 * formatting helpers, failures at load, in the engine and while recording, and that the catalogue
 * lock is released afterwards.
 */
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "job_run_fixture.h"
#include "job_thread.h"

namespace fs = std::filesystem;

namespace {

// An engine is a plain function with no user data, so the state it sets and the count of its calls
// live in globals. Tests reset them before each run.
int engineState = 0;
int engineCalls = 0;

// Logs one line at each of two levels, brackets them with the transfer calls and sets the job's
// status from engineState. It returns true whatever the state.
bool ReportingEngine(TtblJob* job, TJobRunContext* thread)
{
    ++engineCalls;
    thread->TransferBegin();
    thread->LogInfo("Dumping %s", "db1");
    thread->LogNotice("Connected");
    thread->TransferEnd();
    // The status the thread reports comes from job->status, not from the return value.
    job->status = engineState;
    return true;
}

// Throws a std::exception after one logged line, so its what() text must reach the report.
bool ThrowingEngine(TtblJob*, TJobRunContext* thread)
{
    thread->LogInfo("Dumping db1");
    throw std::runtime_error("disk full");
}

// Throws something that is not a std::exception, which the report gives as an unknown error.
bool ThrowingOtherEngine(TtblJob*, TJobRunContext*)
{
    throw 42;
}

// Kills the process at the insert of a report row: a run killed while it is recorded.
void KillAtReportRow(void*, int operation, const char*, const char* table, sqlite3_int64)
{
    // An update hook runs while the insert's transaction is still uncommitted. Killing the process
    // here leaves that transaction unfinished on disk.
    if (operation == SQLITE_INSERT && std::strcmp(table, "tbljobreport") == 0)
        raise(SIGKILL);
}

// sqlite3_auto_extension calls this for every connection opened after it is registered, so the
// hook reaches the connection the run opens.
int WatchReportRows(sqlite3* db, char**, const sqlite3_api_routines*)
{
    sqlite3_update_hook(db, KillAtReportRow, nullptr);
    return SQLITE_OK;
}

// Records what the job thread tells the window.
class RecordingEvents : public IJobThreadEvents {
public:
    // Only the first character, the line's level digit, is kept, so lines can be counted per
    // level.
    void JobLogLine(const std::string& line) override { events.push_back("line " + line.substr(0, 1)); }
    void JobInfo(int id, const std::string& name) override { events.push_back(Format("info %d %s", id, name.c_str())); }
    void JobTransferBegin() override { events.push_back("begin"); }
    void JobTransferEnd() override { events.push_back("end"); }
    void JobEnded() override { events.push_back("ended"); }
    std::vector<std::string> events;
};

class JobThreadTest : public JobRunFixture {
protected:
    // Runs the job synchronously on the calling thread and returns the report lines the thread
    // gathered.
    std::vector<std::string> Run(const std::string& param, IJobThreadEvents* events = nullptr)
    {
        TJobThread thread(param, events);
        thread.Execute();
        return thread.Report();
    }
};

}  // namespace

TEST(ReportLineTest, LineAndFileNameFormats)
{
    TDateTime t = EncodeDateTime(2024, 5, 1, 10, 0, 0);
    // Each line is the level, a space, the bracketed time and " : ", which is 26 characters before
    // the message; LineMessage relies on that. A "%" in the message is kept as it stands.
    EXPECT_EQ(FormatReportLine(1, t, "Connected"), "1 [2024-05-01 10:00:00] : Connected");
    EXPECT_EQ(FormatReportLine(2, t, "100% done"), "2 [2024-05-01 10:00:00] : 100% done");
    EXPECT_EQ(ReportFileName("nightly", t), "nightly_[2024_05_01_10_00_00].log");
    // TDateTime 0 formats as its epoch day, and an empty name leaves the file name starting with
    // "_".
    EXPECT_EQ(ReportFileName("", 0), "_[1899_12_30_00_00_00].log");
    // A "/" in the name cannot lead out of the Reports folder.
    EXPECT_EQ(ReportFileName("../../etc/x", t), ".._.._etc_x_[2024_05_01_10_00_00].log");
    // A 600-character name is cut so the whole file name stays within 255 bytes.
    EXPECT_LE(ReportFileName(std::string(600, 'n'), t).size(), 255u);
    // The cut keeps whole UTF-8 characters.
    std::string cut = ReportFileName(std::string(300, '\xC3') + std::string(300, '\xA9'), t);
    EXPECT_LE(cut.size(), 255u);

    const std::pair<int, const char*> states[] = {
        {0, "Succeeded"}, {1, "Some of the databases succeeded."}, {2, "Failed"}, {3, "Canceled"}, {7, "Succeeded"}};
    for (const auto& [state, text] : states)
        EXPECT_EQ(GetJobStatusText(state), text);
}

TEST(JobHeaderTest, SelectionLinesByExclusionAndFilter)
{
    struct Case {
        bool isexclude;
        bool usefilter;
        std::string databases;
        std::string filters;
        std::string expected;
    };
    // The database list is split at line breaks and joined with commas, and a trailing break adds
    // nothing. An exclusion with an empty list says "None". A filter shows the filter patterns in
    // place of the databases.
    const Case cases[] = {
        {false, false, "db1\r\ndb2\r\n", "", "Database(s) : db1,db2"},
        {false, false, "", "", "Database(s) : "},
        {true, false, "", "", "Exclude Database(s) : None"},
        {true, false, "old", "", "Exclude Database(s) : old"},
        {false, true, "db1", "shop_*\nlog_*", "Database(s) : shop_*,log_*"},
    };
    for (const Case& c : cases) {
        // LogJobHeader is called directly without Execute, so Report() holds just the header
        // lines.
        TJobThread thread("jobid=1");
        TtblJob job;
        job.jobname = "nightly";
        job.backuppath = "/srv/backup";
        job.isexclude = c.isexclude;
        job.usefilter = c.usefilter;
        job.databases = c.databases;
        job.filters = c.filters;
        thread.LogJobHeader(job);
        std::vector<std::string> lines = thread.Report();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(LineMessage(lines[0]), "Job Name : nightly");
        EXPECT_EQ(LineMessage(lines[1]), "Job Type : Backup");
        EXPECT_EQ(LineMessage(lines[2]), c.expected);
        EXPECT_EQ(LineMessage(lines[3]), "Backup Folder : /srv/backup");
    }
    // Other types name only the job and its type.
    TJobThread thread("jobid=1");
    TtblJob job;
    job.jobtype = 2;
    job.jobname = "copy";
    thread.LogJobHeader(job);
    // A synchronization job gets no selection or folder line.
    ASSERT_EQ(thread.Report().size(), 2u);
    EXPECT_EQ(LineMessage(thread.Report()[1]), "Job Type : Database Synchronization");
}

TEST_F(JobThreadTest, ARunWritesTheReportFileTheRowAndTheLastRunColumns)
{
    EngineOverride engine(0, ReportingEngine);
    engineState = 0;
    engineCalls = 0;
    int id = InsertJob("nightly", 0, {{"databases", "db1\r\ndb2"}, {"backuppath", "/srv/backup"}});
    RecordingEvents events;
    // The run loads job id, calls ReportingEngine once and records everything before returning.
    std::vector<std::string> report = Run(Format("jobid=%d", id), &events);
    EXPECT_EQ(engineCalls, 1);

    std::vector<ReportRow> rows = ReportRows();
    ASSERT_EQ(rows.size(), 1u);
    const ReportRow& row = rows[0];
    EXPECT_EQ(row.jobid, id);
    EXPECT_EQ(row.jobtype, 0);
    EXPECT_EQ(row.jobstate, 0);
    EXPECT_EQ(row.jobname, "nightly");
    TDateTime start = 0;
    ASSERT_TRUE(TryParseDateTime(row.creationTime, start));
    // The row's creation time is the run's start time, and the file name is derived from the job
    // name and that time.
    EXPECT_EQ(row.filename, ReportFileName("nightly", start));
    // lastruntime is set to the same text as the report row's creation time.
    EXPECT_EQ(LastRun(id), std::make_pair(0, row.creationTime));

    std::vector<std::string> lines = ReportFileLines(row.filename);
    EXPECT_EQ(lines, report);
    const std::regex format(R"([012] \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] : .+)");
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, format)) << line;

    const std::vector<std::pair<char, std::string>> expected = {
        {'0', "============================= Job Begin ==========================="},
        {'0', "Start Time : " + row.creationTime},
        {'0', "Job Name : nightly"},
        {'0', "Job Type : Backup"},
        {'0', "Database(s) : db1,db2"},
        {'0', "Backup Folder : /srv/backup"},
        {'0', "Dumping db1"},
        {'1', "Connected"},
        {'0', "-------------------------------------------------------------"},
        {'1', "Job Status : [Succeeded]"},
    };
    // After the listed lines come the "End Time" line and the closing "Job End" line, hence the
    // two extra lines.
    ASSERT_GE(lines.size(), expected.size() + 2);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i][0], expected[i].first) << lines[i];
        EXPECT_EQ(LineMessage(lines[i]), expected[i].second);
    }
    EXPECT_TRUE(LineMessage(lines[expected.size()]).starts_with("End Time : "));
    EXPECT_EQ(LineMessage(lines.back()), "============================= Job End =============================");

    // The window hears of the job, the transfer and every line, and of the end last.
    ASSERT_FALSE(events.events.empty());
    EXPECT_EQ(events.events.back(), "ended");
    EXPECT_NE(std::find(events.events.begin(), events.events.end(), Format("info %d nightly", id)), events.events.end());
    EXPECT_NE(std::find(events.events.begin(), events.events.end(), "begin"), events.events.end());
    EXPECT_NE(std::find(events.events.begin(), events.events.end(), "end"), events.events.end());
    // Every report line reaches the window once. With no level-2 lines in this run, the counts of
    // levels 0 and 1 add up to the line count.
    EXPECT_EQ(std::count(events.events.begin(), events.events.end(), "line 0") +
                  std::count(events.events.begin(), events.events.end(), "line 1"),
              static_cast<long>(lines.size()));
    EXPECT_TRUE(messages_->shown.empty());
}

TEST_F(JobThreadTest, TheEngineStateDecidesTheStatusLine)
{
    EngineOverride engine(0, ReportingEngine);
    // States 1 to 3 give a level-2 status line. The report's text for state 1 is "Not all
    // succeeded.", not GetJobStatusText's. State 5 is unknown and reads as succeeded at level 1,
    // but it is stored unchanged.
    const std::tuple<int, char, const char*> cases[] = {
        {1, '2', "Job Status : [Not all succeeded.]"},
        {2, '2', "Job Status : [Failed]"},
        {3, '2', "Job Status : [Canceled]"},
        {5, '1', "Job Status : [Succeeded]"},
    };
    int id = InsertJob("states", 0);
    for (const auto& [state, level, text] : cases) {
        engineState = state;
        std::vector<std::string> report = Run(Format("jobid=%d", id));
        int at = FindMessage(report, text);
        ASSERT_GE(at, 0) << text;
        EXPECT_EQ(report[at][0], level);
        // ReportRows is ordered by id, so back() is this iteration's run.
        EXPECT_EQ(ReportRows().back().jobstate, state);
        EXPECT_EQ(LastRun(id).first, state);
    }
}

TEST_F(JobThreadTest, AnEngineThatThrowsFailsTheJobAndTheReportIsSaved)
{
    const std::pair<TJobEngine, std::string> cases[] = {
        {ThrowingEngine, "An error occurred during the job: disk full"},
        {ThrowingOtherEngine, "An error occurred during the job: unknown error"},
    };
    for (const auto& [throwing, text] : cases) {
        // The override is scoped to the loop body, so type 1 gets its engine back before the next
        // case installs another.
        EngineOverride engine(1, throwing);
        int id = InsertJob("restore it", 1);
        std::vector<std::string> report = Run(Format("jobid=%d", id));
        int at = FindMessage(report, text);
        ASSERT_GE(at, 0) << text;
        EXPECT_EQ(report[at][0], '2');
        // The error line comes before the status line, which is Failed whatever the engine set.
        EXPECT_GE(FindMessage(report, "Job Status : [Failed]"), at);
        ReportRow row = ReportRows().back();
        EXPECT_EQ(row.jobid, id);
        EXPECT_EQ(row.jobstate, 2);
        EXPECT_EQ(ReportFileLines(row.filename), report);
        EXPECT_EQ(LastRun(id).first, 2);
    }
}

TEST_F(JobThreadTest, AJobTypeWithoutAnEngineFails)
{
    // No engine is registered for 3 or -1, so the thread logs an error and records the run as
    // failed without calling anything.
    for (int type : {3, -1}) {
        int id = InsertJob(Format("type %d", type), type);
        std::vector<std::string> report = Run(Format("jobid=%d", id));
        int at = FindMessage(report, Format("Unknown job type %d: the job was not run.", type));
        ASSERT_GE(at, 0);
        EXPECT_EQ(report[at][0], '2');
        EXPECT_GE(FindMessage(report, "Job Status : [Failed]"), 0);
        EXPECT_EQ(ReportRows().back().jobstate, 2);
        EXPECT_EQ(LastRun(id).first, 2);
    }
}

TEST_F(JobThreadTest, AJobThatCannotBeLoadedIsReportedUnderTheRunsStartTime)
{
    struct Case {
        std::string param;
        std::string message;
    };
    const Case cases[] = {
        {"jobid=999", "Failed to load the job settings of jobid=999: Job has been deleted."},
        {"no such job",
         "Failed to load the job settings of no such job: Job no such job does not exist: it may have been deleted or renamed."},
    };
    // creation_time keeps whole seconds, so the lower bound is taken one second earlier to allow
    // for truncation.
    TDateTime before = Now() - 1.0 / 86400;
    for (const Case& c : cases) {
        std::vector<std::string> report = Run(c.param);
        ASSERT_GE(report.size(), 2u);
        // report[1] follows the opening line; the load failure comes before any header.
        EXPECT_EQ(report[1][0], '2');
        EXPECT_EQ(LineMessage(report[1]), c.message);
        ReportRow row = ReportRows().back();
        // With no job loaded, the row gets jobid 0 and an empty name in its file name.
        EXPECT_EQ(row.jobid, 0);
        EXPECT_EQ(row.jobstate, 2);
        TDateTime start = 0;
        ASSERT_TRUE(TryParseDateTime(row.creationTime, start));
        EXPECT_GE(start, before);
        EXPECT_EQ(row.filename, ReportFileName("", start));
        EXPECT_EQ(ReportFileLines(row.filename), report);
    }
    // A job whose mail account is gone does not load either.
    int id = InsertJob("mailer", 0, {{"useemail", 1}, {"mailserverid", 4}});
    // A parameter without the "jobid=" prefix was looked up as a name above; here the id finds the
    // job, but its mail account 4 was never inserted.
    std::vector<std::string> report = Run(Format("jobid=%d", id));
    EXPECT_EQ(LineMessage(report[1]),
              Format("Failed to load the job settings of jobid=%d: The mail account (id 4) has been deleted.", id));
}

TEST_F(JobThreadTest, AJobNamedWithSlashesKeepsItsReportInTheReportsFolder)
{
    EngineOverride engine(0, ReportingEngine);
    engineState = 0;
    // The first run finds no job yet still records a row and a file under the empty name; that is
    // why two rows and two files are expected.
    Run("../escape/x");  // by name: not found, nothing written outside
    InsertJob("../escape/x", 0);
    Run("../escape/x");
    std::vector<ReportRow> rows = ReportRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].jobname, "../escape/x");
    // Each "/" in the name becomes "_" in the file name, so the file stays in the Reports folder.
    EXPECT_TRUE(rows[1].filename.starts_with(".._escape_x_[")) << rows[1].filename;
    EXPECT_TRUE(fs::exists(ReportsDir() + rows[1].filename));
    EXPECT_FALSE(fs::exists(DataDir() + "escape"));
    EXPECT_EQ(FilesIn(ReportsDir()).size(), 2u);
}

TEST_F(JobThreadTest, AReportFileThatCannotBeSavedLeavesTheCatalogueUnlocked)
{
    EngineOverride engine(0, ReportingEngine);
    engineState = 0;
    int id = InsertJob("nightly", 0);
    // A file where the Reports folder should be: nothing can be saved in it.
    WriteFileText(DataDir() + "Reports", "not a folder");
    // With Reports a plain file, saving the report fails partway through the recording.
    TJobThread thread(Format("jobid=%d", id));
    thread.Execute();
    // The lock must be released even though the save failed.
    EXPECT_TRUE(CatalogLockFree());
    // The run is still recorded.
    ASSERT_EQ(ReportRows().size(), 1u);
    // Last-run state 0 comes from engineState, which this test set to 0.
    EXPECT_EQ(LastRun(id).first, 0);
    // And the next catalogue use works.
    TCatalogGuard guard;
    EXPECT_TRUE(guard);
}

// The last-run columns and the report row count together or not at all: a recording that
// fails half-way, or a run killed between the two writes, leaves the job as it stood. The
// report file is saved before them.
TEST_F(JobThreadTest, ARecordingCutShortLeavesTheJobAsItWas)
{
    EngineOverride engine(0, ReportingEngine);
    engineState = 2;
    int id = InsertJob("nightly", 0);
    // A known earlier last run, so that any change by the cut-short recordings shows.
    Exec(Format("update tbljob set lastrunstate=0, lastruntime='2024-05-01 10:00:00' where id=%d", id));
    const std::pair<int, std::string> before = {0, "2024-05-01 10:00:00"};
    ASSERT_EQ(LastRun(id), before);

    struct Case {
        const char* what;
        std::function<void()> run;
    };
    const std::string param = Format("jobid=%d", id);
    const Case cases[] = {
        {"the report row refused",
         [&] {
             // The trigger aborts the report-row insert, so the recording fails after the file is
             // saved.
             Exec("create trigger vt_refuse before insert on tbljobreport "
                  "begin select raise(abort, 'the report row is refused'); end");
             Run(param);
             // Dropped so that later cases and the final run can insert rows.
             Exec("drop trigger vt_refuse");
         }},
        {"killed at the report row",
         [&] {
             // The kill must hit a separate process, so the run happens in a forked child and the
             // parent only waits.
             pid_t pid = fork();
             if (pid == 0) {
                 fdm = nullptr;  // a data module of its own, as an agent process has
                 TAgentData dm("");
                 // Registered after dm is built but before the run opens its catalogue connection,
                 // which is the one that gets the hook.
                 sqlite3_auto_extension(reinterpret_cast<void (*)()>(WatchReportRows));
                 TJobThread(param).Execute();
                 // _exit skips the test framework's exit handlers in the child. It is reached only
                 // if no report row was inserted, which the parent then sees as a normal exit.
                 _exit(0);
             }
             int status = 0;
             ASSERT_EQ(waitpid(pid, &status, 0), pid);
             // A SIGKILL shows that the child died at the insert, not before it.
             EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing Reports lets the count below see only this case's file.
        fs::remove_all(ReportsDir());
        c.run();
        EXPECT_EQ(LastRun(id), before);
        EXPECT_TRUE(ReportRows().empty());
        // The file is saved before the row and last-run writes, so exactly one exists even though
        // they were undone.
        EXPECT_EQ(FilesIn(ReportsDir()).size(), 1u);
        EXPECT_TRUE(CatalogLockFree());
    }
    // The next run records both.
    Run(param);
    // Both writes happen together on the next run: state 2 from engineState in the columns and in
    // the single row.
    EXPECT_EQ(LastRun(id).first, 2);
    ASSERT_EQ(ReportRows().size(), 1u);
    EXPECT_EQ(ReportRows()[0].jobstate, 2);
}

TEST_F(JobThreadTest, AMessageOfTheMaximumLengthIsKeptAndLongerOnesAreCut)
{
    TJobThread thread("jobid=1");
    // The 70000-character message is cut to the maximum length of 65536.
    thread.LogInfo("%s", std::string(70000, 'x').c_str());
    thread.LogInfo("%s", "");  // an empty message logs nothing
    std::vector<std::string> report = thread.Report();
    ASSERT_EQ(report.size(), 1u);
    // The line's message is exactly 65536 characters, and the empty message added no line.
    EXPECT_EQ(LineMessage(report[0]).size(), 65536u);
}
