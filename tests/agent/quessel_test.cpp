// The built agent program, run as a child process on a catalogue fixture.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "agent_limits.h"
#include "agent_run.h"
#include "file_lock.h"
#include "job_run_fixture.h"
#include "job_thread.h"

namespace {

class QuesselTest : public JobRunFixture {
protected:
    CommandResult Quessel(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {std::string(VANDREL_BIN_DIR) + "/Quessel"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv);
    }
    std::string AgentLogText() { return ReadFileText(DataDir() + "Log/Quessel.log"); }
};

// Takes the display away from the programs started meanwhile.
class NoDisplay {
public:
    NoDisplay()
    {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    ~NoDisplay()
    {
        for (size_t i = 0; i < std::size(kNames); ++i)
            if (saved_[i])
                setenv(kNames[i], saved_[i]->c_str(), 1);
    }

private:
    static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    std::vector<std::optional<std::string>> saved_;
};

std::atomic<bool> started{false};

bool WaitForCancel(TtblJob* job, TJobRunContext* thread)
{
    started = true;
    while (!thread->Terminated())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    job->status = 3;
    return true;
}

}  // namespace

TEST_F(QuesselTest, RunsAJobFromTheCatalogueToItsRecordedEnd)
{
    // A job type this agent has no engine for: the run fails, and says so.
    int id = InsertJob("e2e job", 9);
    CommandResult result = Quessel({Format("jobid=%d", id)});
    EXPECT_EQ(result.exitCode, 0) << result.output;

    std::vector<ReportRow> rows = ReportRows();
    ASSERT_EQ(rows.size(), 1u) << AgentLogText();
    EXPECT_EQ(rows[0].jobid, id);
    EXPECT_EQ(rows[0].jobtype, 9);
    EXPECT_EQ(rows[0].jobstate, 2);
    EXPECT_EQ(rows[0].jobname, "e2e job");
    EXPECT_EQ(LastRun(id), std::make_pair(2, rows[0].creationTime));

    std::vector<std::string> lines = ReportFileLines(rows[0].filename);
    EXPECT_GE(FindMessage(lines, "Job Name : e2e job"), 0);
    int unknown = FindMessage(lines, "Unknown job type 9: the job was not run.");
    ASSERT_GE(unknown, 0);
    EXPECT_EQ(lines[unknown][0], '2');
    EXPECT_GE(FindMessage(lines, "Job Status : [Failed]"), unknown);
    // Files the agent makes stay within the owner and group.
    struct stat st {};
    ASSERT_EQ(stat((ReportsDir() + rows[0].filename).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u);

    std::string log = AgentLogText();
    EXPECT_NE(log.find(Format("[Quessel, 22] : CMD: %s/Quessel jobid=%d", VANDREL_BIN_DIR, id)), std::string::npos)
        << log;
    EXPECT_NE(log.find("[jobthread, 153] : ["), std::string::npos);

    // By name, with a second parameter on a machine without a display: no window, same run.
    {
        NoDisplay none;
        result = Quessel({"e2e job", "show"});
    }
    EXPECT_EQ(result.exitCode, 0) << result.output;
    rows = ReportRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].jobid, id);
}

TEST_F(QuesselTest, ASecondAgentOnTheSameJobEndsAtOnce)
{
    int id = InsertJob("e2e job", 9);
    std::string param = Format("jobid=%d", id);
    // The running agent's guard, held here.
    TFileLock running(AgentLocksFolder() + JobGuardFileName(param));
    ASSERT_TRUE(running.TryLock());
    CommandResult result = Quessel({param});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(ReportRows().empty());
    EXPECT_NE(AgentLogText().find(Format("[Quessel, 60] : The job [%s] is already running: this run ends.", param.c_str())),
              std::string::npos)
        << AgentLogText();

    // Without parameters the agent ends at once too.
    result = Quessel({});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(AgentLogText().find("[Quessel, 29] : No job is given on the command line: name it as \"jobid=N\" or by its name."), std::string::npos);
    EXPECT_TRUE(ReportRows().empty());
}

TEST_F(QuesselTest, AStopSignalCancelsAJobWithoutWindowAndItIsStillRecorded)
{
    EngineOverride engine(0, WaitForCancel);
    started = false;
    int id = InsertJob("long", 0);
    std::thread stopper([] {
        while (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kill(getpid(), SIGTERM);
    });
    RunJobWithoutWindow(Format("jobid=%d", id), 600000);  // the signal also cuts the close delay short
    stopper.join();
    std::vector<ReportRow> rows = ReportRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].jobstate, 3);
    EXPECT_GE(FindMessage(ReportFileLines(rows[0].filename), "Job Status : [Canceled]"), 0);
    // The default disposition is back.
    struct sigaction now {};
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}
