#pragma once
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "agent_data.h"
#include "helpers.h"
#include "job_engines.h"
#include "job_records.h"
#include "recording_messages.h"

// Puts a test engine in place of a job type's for the life of the object.
class EngineOverride {
public:
    EngineOverride(int jobtype, TJobEngine engine) : jobtype_(jobtype) { SetJobEngineForTests(jobtype, engine); }
    ~EngineOverride() { SetJobEngineForTests(jobtype_, nullptr); }
    EngineOverride(const EngineOverride&) = delete;
    EngineOverride& operator=(const EngineOverride&) = delete;

private:
    int jobtype_;
};

// A catalogue fixture with the agent's data module over it, and readers of what a run
// recorded.
class JobRunFixture : public CatalogFixture {
protected:
    void SetUp() override
    {
        CatalogFixture::SetUp();
        dm_ = std::make_unique<TAgentData>("");
        messages_ = std::make_unique<RecordingMessages>(*dm_);
    }
    void TearDown() override
    {
        messages_.reset();
        dm_.reset();
        CatalogFixture::TearDown();
    }

    struct ReportRow {
        int jobid = 0;
        int jobtype = 0;
        int jobstate = 0;
        std::string jobname;
        std::string filename;
        std::string creationTime;
    };
    std::vector<ReportRow> ReportRows()
    {
        std::vector<ReportRow> rows;
        auto q = Db().Query("select * from tbljobreport order by id");
        EXPECT_TRUE(q);
        for (; q && !q->Eof(); q->Next())
            rows.push_back({q->FieldByName("jobid").AsInteger(), q->FieldByName("jobtype").AsInteger(),
                            q->FieldByName("jobstate").AsInteger(), q->FieldByName("jobname").AsString(),
                            q->FieldByName("filename").AsString(), q->FieldByName("creation_time").AsString()});
        return rows;
    }
    // The last-run columns of a job: state and time.
    std::pair<int, std::string> LastRun(int jobId)
    {
        auto q = Db().Query("select lastrunstate, lastruntime from tbljob where id=" + std::to_string(jobId));
        EXPECT_TRUE(q && !q->Eof());
        if (!q || q->Eof())
            return {-1, ""};
        return {q->FieldByName("lastrunstate").AsInteger(), q->FieldByName("lastruntime").AsString()};
    }
    std::string ReportsDir() { return DataDir() + "Reports/"; }
    // The report file's lines (each must end in CR LF).
    std::vector<std::string> ReportFileLines(const std::string& fileName)
    {
        std::string text = ReadFileText(ReportsDir() + fileName);
        EXPECT_TRUE(text.empty() || text.ends_with("\r\n"));
        size_t lf = std::count(text.begin(), text.end(), '\n');
        size_t crlf = 0;
        for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2))
            ++crlf;
        EXPECT_EQ(crlf, lf) << "every line ends in CR LF";
        std::vector<std::string> lines = SplitLines(text);
        return lines;
    }
    std::vector<std::string> FilesIn(const std::string& dir)
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<TAgentData> dm_;
    std::unique_ptr<RecordingMessages> messages_;
};

// The message of a report line: the text from the third character on.
inline std::string LineMessage(const std::string& line)
{
    return line.size() > 26 ? line.substr(26) : "";
}

// The index of the first line whose message is `message`, or -1.
inline int FindMessage(const std::vector<std::string>& lines, const std::string& message)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (LineMessage(lines[i]) == message)
            return static_cast<int>(i);
    return -1;
}
