#pragma once
#include <memory>
#include <string>

#include "child_process.h"
#include "job_records.h"
#include "job_run_fixture.h"

// Backup jobs made the way the editors make them and loaded the way the job thread loads
// them, over the agent's data module.
class BackupJobFixture : public JobRunFixture {
protected:
    void TearDown() override
    {
        SetMySqlProgramDir("");
        JobRunFixture::TearDown();
    }

    // A backup job of server "local" into `folder` with the editors' defaults (raw SQL of
    // structure and data, default options and name rule), changed by `more`.
    int AddJob(const std::string& folder, const Row& more)
    {
        Row row = {{"servername", "local"},
                   {"backuppath", folder},
                   {"backup_format", 1},
                   {"outputfiletype", 0},
                   {"contenttype", 2},
                   {"defcharset", "<Default>"},
                   {"namerule", "0[server]_[database]_[table]_[datetime]"},
                   {"backupoptions", "17412 8 4096"},
                   {"tablelevel", 0},
                   {"isexclude", 0},
                   {"usefilter", 0},
                   {"purebackup", 0}};
        for (const auto& [name, value] : more) {
            bool replaced = false;
            for (auto& [n, v] : row)
                if (n == name) {
                    v = value;
                    replaced = true;
                }
            if (!replaced)
                row.emplace_back(name, value);
        }
        return InsertJob("nightly", 0, row);
    }

    // The job as the job thread has it when the engine starts: loaded, start time now.
    std::unique_ptr<TtblJob> LoadJob(int id)
    {
        auto job = std::make_unique<TtblJob>();
        std::string error;
        TCatalogGuard guard;
        EXPECT_TRUE(guard && job->LoadById(id, error)) << error;
        job->startTime = Now();
        return job;
    }
};
