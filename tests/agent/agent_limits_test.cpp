/*
 * Tests how an agent is admitted: parsing the job parameter into a number or a name, the guard
 * file name derived from it, the per-job guard that refuses a second agent on the same job, and
 * the machine-wide count of agent slots. Slot tests fork Holder children through StartHolder. Each
 * child reports its Acquire outcome as one byte over a pipe, then keeps its limits until EndHolder
 * writes a byte or kills it, so a slot's return can be checked for both an ordinary end and
 * SIGKILL. Further tests cover a guard that cannot be made and the quoting of the command line.
 */
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent_limits.h"
#include "agent_log.h"
#include "agent_run.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// One row of the parameter table: the input, whether it reads as a job number, the expected
// number, and the expected guard name.
struct ParamCase {
    std::string param;
    bool byNumber;
    int id;
    std::string guardName;
};

class AgentLimitsTest : public DataFolderTest {
protected:
    // A child process that holds an agent's limits until it is killed or told to end
    // (a byte on the pipe). Its admission outcome comes back through the pipe.
    struct Holder {
        pid_t pid = -1;
        // Write end of the pipe the child reads its end signal from.
        int toChild = -1;
    };
    // Two pipes are used: up carries the outcome byte from child to parent, and down carries the
    // end byte back. The parent blocks on up, so on return an admitted child already holds its
    // slot.
    Holder StartHolder(const std::string& param, int maxAgents, TAgentAdmission& outcome)
    {
        int up[2], down[2];
        EXPECT_EQ(pipe(up), 0);
        EXPECT_EQ(pipe(down), 0);
        pid_t pid = fork();
        if (pid == 0) {
            // Each side closes the ends it does not use, so a closed toChild gives the child's
            // read end-of-file and lets it exit.
            close(up[0]);
            close(down[1]);
            TAgentLimits limits(maxAgents);
            // The admission value travels as one char, so its values must fit in one.
            char result = static_cast<char>(limits.Acquire(param));
            (void)!write(up[1], &result, 1);
            char c;
            (void)!read(down[0], &c, 1);  // until the parent says so
            // _exit skips the destructor of limits, so what the child held is given back by its
            // process ending, just as with a killed child.
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        char result = -1;
        EXPECT_EQ(read(up[0], &result, 1), 1);
        close(up[0]);
        outcome = static_cast<TAgentAdmission>(result);
        return {pid, down[1]};
    }
    // With kill9 the child is killed and none of its code runs; otherwise it is told to end. In
    // both cases the pipe is closed and the child reaped.
    void EndHolder(Holder& h, bool kill9)
    {
        if (kill9) {
            kill(h.pid, SIGKILL);
        } else {
            char c = 'x';
            EXPECT_EQ(write(h.toChild, &c, 1), 1);
        }
        close(h.toChild);
        int status = 0;
        waitpid(h.pid, &status, 0);
        if (kill9) {
            EXPECT_TRUE(WIFSIGNALED(status));
        }
    }
};

}  // namespace

TEST(JobParameterTest, NumberOrNameByTheRule)
{
    // A number is read only right after a leading "jobid=". Trailing text is ignored, and a blank
    // or a sign before the digits is accepted. No digits, a wrong prefix, a leading blank or a
    // value too large for an int fall back to a name. The guard name is the prefix plus the number
    // or the whole parameter.
    const ParamCase cases[] = {
        {"jobid=12", true, 12, "vdrl_unique_name_12"},
        {"jobid=12abc", true, 12, "vdrl_unique_name_12"},
        {"jobid= 7", true, 7, "vdrl_unique_name_7"},
        {"jobid=+5", true, 5, "vdrl_unique_name_5"},
        {"jobid=-3", true, -3, "vdrl_unique_name_-3"},
        {"myjobid=12", false, 0, "vdrl_unique_name_myjobid=12"},
        {" jobid=12", false, 0, "vdrl_unique_name_ jobid=12"},
        {"jobid=", false, 0, "vdrl_unique_name_jobid="},
        {"jobid=abc", false, 0, "vdrl_unique_name_jobid=abc"},
        {"jobid=99999999999", false, 0, "vdrl_unique_name_jobid=99999999999"},
        {"Nightly backup", false, 0, "vdrl_unique_name_Nightly backup"},
        {"sales/eu", false, 0, "vdrl_unique_name_sales/eu"},
    };
    for (const ParamCase& c : cases) {
        SCOPED_TRACE(c.param);
        int id = 0;
        EXPECT_EQ(ParseJobParameter(c.param, id), c.byNumber);
        if (c.byNumber) {
            EXPECT_EQ(id, c.id);
        }
        EXPECT_EQ(JobGuardName(c.param), c.guardName);
    }
}

TEST(JobParameterTest, GuardFileNamesStayInTheLocksFolderAndApart)
{
    // The file name adds ".lock" and writes '/' as %2F.
    EXPECT_EQ(JobGuardFileName("jobid=12"), "vdrl_unique_name_12.lock");
    EXPECT_EQ(JobGuardFileName("myjobid=12"), "vdrl_unique_name_myjobid=12.lock");
    EXPECT_EQ(JobGuardFileName("sales/eu"), "vdrl_unique_name_sales%2Feu.lock");
    // Escaping the slash keeps "../x" from leaving the locks folder.
    EXPECT_EQ(JobGuardFileName("../x"), "vdrl_unique_name_..%2Fx.lock");
    // The escape character itself is escaped, so no two names meet.
    EXPECT_NE(JobGuardFileName("a/b"), JobGuardFileName("a%2Fb"));
    // A backslash must not map to the same name as a slash.
    EXPECT_NE(JobGuardFileName("a\\b"), JobGuardFileName("a/b"));

    // A 400-character name must shrink to at most 255 bytes, stay stable across calls, and still
    // differ when one more character is added.
    std::string longName(400, 'x');
    std::string longFile = JobGuardFileName(longName);
    EXPECT_LE(longFile.size(), 255u);
    EXPECT_NE(longFile, JobGuardFileName(longName + "y"));
    EXPECT_EQ(longFile, JobGuardFileName(longName));
}

TEST_F(AgentLimitsTest, ASecondAgentOnTheSameJobIsRefusedWithTheLogLine)
{
    CAgentFileLog log("Quessel");
    AgentLog = &log;
    TAgentLimits first;
    ASSERT_TRUE(AdmitAgent(first, "jobid=12"));
    EXPECT_TRUE(first.JobGuarded());

    TAgentLimits second;
    EXPECT_FALSE(AdmitAgent(second, "jobid=12"));
    // A refused agent holds no slot, so Slot() reads 0.
    EXPECT_EQ(second.Slot(), 0);
    // Another job, and a name with "/", each have a guard of their own.
    TAgentLimits other;
    EXPECT_TRUE(AdmitAgent(other, "sales/eu"));
    TAgentLimits otherAgain;
    EXPECT_FALSE(AdmitAgent(otherAgain, "sales/eu"));
    AgentLog = nullptr;

    std::string text = ReadFileText(log.Path());
    EXPECT_NE(text.find("[Quessel, 60] : The job [jobid=12] is already running: this run ends."), std::string::npos) << text;
    EXPECT_NE(text.find("[Quessel, 60] : The job [sales/eu] is already running: this run ends."), std::string::npos);
    // The guard file sits in the data folder's Locks folder under its escaped name.
    EXPECT_TRUE(fs::exists(DataDir() + "Locks/vdrl_unique_name_sales%2Feu.lock"));

    // When the first one ends, the job may run again.
    first.Release();
    // The refused object can try again and is admitted once the first releases.
    EXPECT_EQ(second.Acquire("jobid=12"), TAgentAdmission::Admitted);
}

TEST_F(AgentLimitsTest, AFullMachineRefusesTheNextAgentUntilASlotComesBack)
{
    CAgentFileLog log("Quessel");
    AgentLog = &log;
    TAgentAdmission outcome;
    // With a limit of 2, these two holders fill every slot.
    Holder a = StartHolder("jobid=1", 2, outcome);
    ASSERT_EQ(outcome, TAgentAdmission::Admitted);
    Holder b = StartHolder("jobid=2", 2, outcome);
    ASSERT_EQ(outcome, TAgentAdmission::Admitted);

    TAgentLimits third(2);
    EXPECT_FALSE(AdmitAgent(third, "jobid=3"));
    // A refused agent holds nothing: not even its job's guard.
    TAgentLimits sameJob(2);
    EXPECT_EQ(sameJob.Acquire("jobid=3"), TAgentAdmission::NoSlot);

    // An agent that ends gives its slot back.
    EndHolder(a, false);
    // The slot freed by a is reused: slots count from 1, and a had the first.
    EXPECT_TRUE(AdmitAgent(third, "jobid=3"));
    EXPECT_EQ(third.Slot(), 1);

    // So does one that is killed.
    TAgentLimits fourth(2);
    EXPECT_EQ(fourth.Acquire("jobid=4"), TAgentAdmission::NoSlot);
    EndHolder(b, true);
    EXPECT_EQ(fourth.Acquire("jobid=4"), TAgentAdmission::Admitted);
    // The killed holder's slot, 2, comes back without any code of its own running.
    EXPECT_EQ(fourth.Slot(), 2);
    AgentLog = nullptr;

    std::string text = ReadFileText(log.Path());
    EXPECT_NE(text.find("[Quessel, 78] : The most agents that may run at once are running: this run ends."), std::string::npos)
        << text;
}

TEST_F(AgentLimitsTest, AGuardThatCannotBeMadeLetsTheRunGoOnUnguarded)
{
    TempDir locks;
    // A folder where the guard file should be: it cannot be opened as a file.
    fs::create_directory(locks.File(JobGuardFileName("jobid=5")));
    // The locks folder is passed in, so the blocking folder sits where the guard file goes.
    TAgentLimits limits(kMaxAgentCount, locks.Path());
    EXPECT_EQ(limits.Acquire("jobid=5"), TAgentAdmission::Admitted);
    // The run is still admitted and gets a slot, only without a job guard.
    EXPECT_FALSE(limits.JobGuarded());
    EXPECT_EQ(limits.Slot(), 1);
}

TEST(CommandLineTextTest, QuotesArgumentsWithBlanks)
{
    const char* argv[] = {"/opt/vandrel/Quessel", "jobid=3", "show", "Nightly backup", ""};
    // Arguments are joined by single spaces; one with a blank, or an empty one, is put in double
    // quotes.
    EXPECT_EQ(CommandLineText(5, const_cast<char**>(argv)), "/opt/vandrel/Quessel jobid=3 show \"Nightly backup\" \"\"");
}
