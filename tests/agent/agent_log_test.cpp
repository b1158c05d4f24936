/*
 * Tests the file log CAgentFileLog, opened in the Log folder of the data folder, which it creates.
 * Opening writes a Begin ruler, ending writes an End ruler, and each message becomes one line
 * prefixed with a time and the last part of the source path and its line number. Further tests
 * cover the size limit, both when opening and while open, a symlink in place of the file, and
 * several processes writing at once without breaking lines.
 */
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent_log.h"
#include "helpers.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Matches a "YYYY-MM-DD hh:mm:ss" time, used in both the rulers and the line prefixes.
const std::string kTime = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";
// The rulers are runs of dashes around Begin or End with the time in parentheses; their widths
// differ.
const std::regex kBegin("----------------------------Begin\\(" + kTime + "\\)-----------------------------");
const std::regex kEnd("----------------------------End\\(" + kTime + "\\)-------------------------------");

// Splits the file on newlines; a final newline adds no empty element.
std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFileText(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class AgentLogTest : public DataFolderTest {
protected:
    std::string LogPath(const std::string& name) { return DataDir() + "Log/" + name; }
};

}  // namespace

TEST_F(AgentLogTest, FirstRunMakesTheLogFolderAndWritesRulersAndPrefixedLines)
{
    ASSERT_FALSE(fs::exists(DataDir() + "Log"));
    {
        CAgentFileLog log("Quessel");
        ASSERT_TRUE(log.IsOpen());
        EXPECT_EQ(log.Path(), LogPath("Quessel.log"));
        log.Log("dm", 81, "Failed to create the catalogue: %s", "disk full");
        // WritePosition and WriteMessage together make one line, and the message's "%%" prints one
        // percent sign. The backslash path is cut to its last part.
        log.WritePosition("C:\\src\\agent\\jobthread.pas", 153);
        log.WriteMessage("%d%%", 50);
        // A slash path is cut to its last part in the same way.
        log.Log("/home/build/Quessel.cpp", 22, "CMD: %s", "Quessel jobid=1");
    }
    std::vector<std::string> lines = Lines(LogPath("Quessel.log"));
    // Five lines: Begin, three messages, End.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(std::regex_match(lines[0], kBegin)) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("\\[" + kTime + "\\]\\[dm, 81\\] : Failed to create the catalogue: disk full")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("\\[" + kTime + "\\]\\[jobthread.pas, 153\\] : 50%"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("\\[" + kTime + "\\]\\[Quessel.cpp, 22\\] : CMD: Quessel jobid=1")))
        << lines[3];
    EXPECT_TRUE(std::regex_match(lines[4], kEnd)) << lines[4];

    // Without a name the running program names the file; a second run appends.
    { CAgentFileLog log; EXPECT_EQ(log.Path(), LogPath("agent_tests.log")); }
    { CAgentFileLog log("Quessel"); }
    // The second run appends its own Begin and End lines, giving 5 + 2 = 7.
    EXPECT_EQ(Lines(LogPath("Quessel.log")).size(), 7u);
}

TEST_F(AgentLogTest, AFileOverTheLimitStartsAgain)
{
    struct Case {
        off_t size;
        bool restarts;
    };
    // Exactly kMaxSize keeps the file and appends to it; one byte more makes the opening log start
    // the file over.
    for (Case c : {Case{CAgentFileLog::kMaxSize, false}, Case{CAgentFileLog::kMaxSize + 1, true}}) {
        CreateSharedDirectory(DataDir() + "Log");
        std::string path = LogPath("Quessel.log");
        WriteFileText(path, std::string(static_cast<size_t>(c.size), 'x'));
        { CAgentFileLog log("Quessel"); }
        std::string text = ReadFileText(path);
        if (c.restarts) {
            // After a restart only the new Begin and End lines remain.
            EXPECT_EQ(Lines(path).size(), 2u);
            EXPECT_EQ(text.rfind("----------------------------Begin(", 0), 0u);
        } else {
            EXPECT_GT(text.size(), static_cast<size_t>(c.size));
            // The old content stays whole, and the ruler follows it at offset size: 28 dashes and
            // then "B".
            EXPECT_EQ(text.substr(static_cast<size_t>(c.size), 29), "----------------------------B");
        }
    }
}

TEST_F(AgentLogTest, AFileThatGrowsPastTheLimitWhileOpenStartsAgainWithinAHundredLines)
{
    CAgentFileLog log("Quessel");
    // Another agent has meanwhile filled the file.
    {
        std::ofstream out(log.Path(), std::ios::app | std::ios::binary);
        // Another stream pushes the file past the limit while this log is open.
        out << std::string(static_cast<size_t>(CAgentFileLog::kMaxSize), 'x') << "\n";
    }
    for (int i = 0; i < 150; ++i)
        log.Log("dm", 1, "line %d", i);
    std::vector<std::string> lines = Lines(log.Path());
    ASSERT_FALSE(lines.empty());
    // The log notices the size partway through the 150 messages and starts over, so the filler is
    // gone but the last message is kept.
    EXPECT_LT(lines.size(), 150u);
    EXPECT_NE(lines[0][0], 'x');
    EXPECT_NE(lines.back().find("line 149"), std::string::npos);
}

TEST_F(AgentLogTest, ASymlinkInPlaceOfTheFileIsNotFollowed)
{
    CreateSharedDirectory(DataDir() + "Log");
    std::string target = root_.File("elsewhere");
    WriteFileText(target, "keep");
    // With a symlink at the log path, the log must not open, and the target keeps its text.
    fs::create_symlink(target, LogPath("Quessel.log"));
    {
        CAgentFileLog log("Quessel");
        EXPECT_FALSE(log.IsOpen());
        // Logging on a log that did not open must do nothing and not fail.
        log.Log("dm", 1, "ignored");
    }
    EXPECT_EQ(ReadFileText(target), "keep");
}

TEST_F(AgentLogTest, AgentsWritingAtOnceLeaveOnlyWholeLines)
{
    // Together well under the size limit, so that no agent restarts the file.
    const int kChildren = 3, kLines = 1000;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            {
                CAgentFileLog log("Quessel");
                // 2000 copies of one letter per child make any interleaving of writes show up as a
                // broken line.
                std::string filler(2000, static_cast<char>('a' + c));
                for (int i = 0; i < kLines; ++i)
                    log.Log("jobthread", 153, "agent %d line %d %s.", c, i, filler.c_str());
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Captures the agent, the line number and the first filler letter; \3{1999} requires 1999 more
    // copies of that letter and then the dot.
    const std::regex line("\\[" + kTime + "\\]\\[jobthread, 153\\] : agent (\\d) line (\\d+) ([a-z])\\3{1999}\\.");
    std::vector<int> next(kChildren, 0);
    int rulers = 0;
    for (const std::string& l : Lines(LogPath("Quessel.log"))) {
        std::smatch m;
        if (std::regex_match(l, kBegin) || std::regex_match(l, kEnd)) {
            ++rulers;
            continue;
        }
        ASSERT_TRUE(std::regex_match(l, m, line)) << l.substr(0, 120);
        int c = std::stoi(m[1]);
        EXPECT_EQ(m[3].str()[0], 'a' + c);
        EXPECT_EQ(std::stoi(m[2]), next[c]++);  // each agent's lines complete and in order
    }
    // Each child writes one Begin and one End ruler, so 2 × 3 = 6.
    EXPECT_EQ(rulers, 2 * kChildren);
    // Every child's count must reach 1000, so no line was lost.
    EXPECT_EQ(next, std::vector<int>(kChildren, kLines));
}
