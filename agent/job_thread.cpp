/*
 * Runs one agent job on a thread of its own. Execute loads the job row under the catalogue lock,
 * writes the header, hands the job to the engine of its type, then logs the state, mails the
 * report and records the run. Every log line passes through AddLogLine, which keeps it in the
 * report under linesMutex_, writes it to the agent log and forwards it to the events sink. Mail
 * lines are kept apart for the mail body. JobEnded is signalled last, even when the run throws.
 */
#include "job_thread.h"

#include <cstdarg>
#include <cstdio>
#include <exception>

#include "agent_limits.h"
#include "agent_log.h"
#include "agent_data.h"
#include "gzip_settings.h"
#include "helpers.h"
#include "job_engines.h"
#include "job_records.h"
#include "mysql_settings.h"

namespace {

constexpr const char* kTimeFormat = "yyyy-mm-dd hh:mm:ss";

std::string TimeText(TDateTime t)
{
    return FormatDateTime(kTimeFormat, t);
}

// Cuts to at most max bytes without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t max)
{
    if (text.size() <= max)
        return text;
    size_t n = max;
    // text[n] exists because size is greater than max. Stepping back over continuation bytes
    // (10xxxxxx) puts the cut before a lead byte. For example, with max 3 on four bytes, "ab" then
    // a two-byte character, text[3] is that character's second byte, so n becomes 2 and "ab" is
    // kept.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

}  // namespace

std::string FormatReportLine(int level, TDateTime time, const std::string& message)
{
    return Format("%d [%s] : ", level, TimeText(time).c_str()) + message;
}

std::string GetJobStatusText(int state)
{
    switch (state) {
    case 1:
        return "Some of the databases succeeded.";
    case 2:
        return "Failed";
    case 3:
        return "Canceled";
    default:
        return "Succeeded";
    }
}

std::string ReportFileName(const std::string& jobName, TDateTime startTime)
{
    constexpr size_t kMaxNamePart = 200;  // the rest of the name fits in a file name's 255 bytes
    std::string name = CutUtf8(jobName, kMaxNamePart);
    // Replacing '/' keeps the job name from adding a directory level to the report path.
    for (char& c : name)
        if (c == '/')
            c = '_';
    return Format("%s_[%s].log", name.c_str(), FormatDateTime("yyyy_mm_dd_hh_nn_ss", startTime).c_str());
}

bool SaveReportLines(const std::string& path, const std::vector<std::string>& lines)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = true;
    for (const std::string& line : lines) {
        // Stops at the first short write. The file is still closed, and a failing fclose also
        // makes the result false.
        if (std::fwrite(line.data(), 1, line.size(), f) != line.size() || std::fwrite("\r\n", 1, 2, f) != 2) {
            ok = false;
            break;
        }
    }
    if (std::fclose(f) != 0)
        ok = false;
    return ok;
}

TJobThread::TJobThread(std::string param, IJobThreadEvents* events) : param_(std::move(param)), events_(events) {}

TJobThread::~TJobThread()
{
    WaitFor();
}

void TJobThread::Start()
{
    // A second Start does nothing while the thread object is joinable, so one TJobThread never
    // runs two threads at once.
    if (thread_.joinable())
        return;
    thread_ = std::thread([this] {
        Execute();
        // Set only after Execute returns, so Finished turns true once the whole run, JobEnded
        // included, is over.
        finished_ = true;
    });
}

void TJobThread::WaitFor()
{
    // Skipped when called from the job thread itself, because a thread joining itself makes join
    // throw.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void TJobThread::AddLogLine(int level, const std::string& message)
{
    std::string line = FormatReportLine(level, Now(), message);
    {
        // Only the push is locked. The agent log write and the event run outside the lock, so a
        // slow sink does not hold up Report readers.
        std::lock_guard<std::mutex> lock(linesMutex_);
        report_.push_back(line);
    }
    // Adding 2 skips the level digit and the space after it, leaving the bracketed time and the
    // message.
    AGENT_LOG("jobthread", 153, "%s", line.c_str() + 2);
    if (events_)
        events_->JobLogLine(line);
}

void TJobThread::AddMailLine(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = FormatV(fmt, ap);
    va_end(ap);
    if (text.empty())
        return;
    std::lock_guard<std::mutex> lock(linesMutex_);
    mailBody_.push_back(text);
}

std::vector<std::string> TJobThread::Report() const
{
    std::lock_guard<std::mutex> lock(linesMutex_);
    return report_;
}

std::vector<std::string> TJobThread::MailBody() const
{
    std::lock_guard<std::mutex> lock(linesMutex_);
    return mailBody_;
}

void TJobThread::TransferBegin()
{
    if (events_)
        events_->JobTransferBegin();
}

void TJobThread::TransferEnd()
{
    if (events_)
        events_->JobTransferEnd();
}

void TJobThread::Execute()
{
    try {
        TtblJob job;
        {
            // Cleared so that each call of Execute starts with an empty report and mail body.
            std::lock_guard<std::mutex> lock(linesMutex_);
            report_.clear();
            mailBody_.clear();
        }
        // Set now, so that a job that fails to load still names its report by this run.
        job.startTime = Now();
        ApplyMySqlSettings();
        ApplyGzipSettings();
        LogInfo("============================= Job Begin ===========================");
        try {
            std::string error;
            if (!LoadJob(job, error)) {
                LogError("Failed to load the job settings of %s: %s", param_.c_str(), error.c_str());
                job.status = jsFailed;
            } else {
                LogJobHeader(job);
                // Terminated is checked once, before the engine starts. Status 3 reads as Canceled
                // in the status log.
                if (Terminated()) {
                    // Stopped before it began (a stop signal at the agent's start).
                    LogError("The job was canceled before it began.");
                    job.status = 3;
                } else {
                    RunEngine(job);
                }
            }
        } catch (const std::exception& e) {
            LogError("An error occurred during the job: %s", e.what());
            job.status = jsFailed;
        } catch (...) {
            LogError("An error occurred during the job: %s", "unknown error");
            job.status = jsFailed;
        }
        LogJobStatus(job);
        LogInfo("End Time : %s", TimeText(Now()).c_str());
        LogInfo("============================= Job End =============================");
        std::string reportFile = GetReportFileName(job);
        MailJobReport(job, reportFile);
        WriteJobReport(job, reportFile);
    } catch (const std::exception& e) {
        AGENT_LOG("jobthread", 153, "The run could not be finished: %s", e.what());
    } catch (...) {
        AGENT_LOG("jobthread", 153, "The run could not be finished.");
    }
    // Reached on every way out of the run, after the recording, so the listener hears of the end
    // last.
    if (events_)
        events_->JobEnded();
}

bool TJobThread::LoadJob(TtblJob& job, std::string& error)
{
    bool loaded = false;
    {
        // The guard's scope ends before the events call and the logging, so the lock is held only
        // for the row reads.
        TCatalogGuard guard;
        if (!guard) {
            error = GetLastDbError();
            return false;
        }
        int id = 0;
        // A parameter that parses as a job id is loaded by id. Anything else is taken as a job
        // name.
        loaded = ParseJobParameter(param_, id) ? job.LoadById(id, error) : job.LoadByName(param_, error);
        if (!loaded && error.empty())
            error = GetLastDbError();  // the query itself failed
    }
    if (!loaded)
        return false;
    if (events_)
        events_->JobInfo(job.id, job.jobname);
    // Replaces the time set by Execute, so the report name and the recorded start count from a
    // successful load.
    job.startTime = Now();
    LogInfo("Start Time : %s", TimeText(job.startTime).c_str());
    return true;
}

void TJobThread::LogJobHeader(const TtblJob& job)
{
    LogInfo("Job Name : %s", job.jobname.c_str());
    LogInfo("Job Type : %s", GetJobTypeName(job.jobtype).c_str());
    if (job.jobtype != jtBackup)
        return;
    // With usefilter set, the filters text is shown instead of the database list. The lines are
    // joined into one string.
    std::string selection = JoinStrings(SplitLines(job.usefilter ? job.filters : job.databases));
    if (!job.isexclude)
        LogInfo("Database(s) : %s", selection.c_str());
    else
        LogInfo("Exclude Database(s) : %s", selection.empty() ? "None" : selection.c_str());
    LogInfo("Backup Folder : %s", job.backuppath.c_str());
}

void TJobThread::RunEngine(TtblJob& job)
{
    TJobEngine engine = GetJobEngine(job.jobtype);
    if (engine) {
        engine(&job, this);
        return;
    }
    // Types 0 to 2 are named even when this agent has no engine for them. Other values are
    // reported by their number. Either way the job is marked Failed.
    if (job.jobtype >= 0 && job.jobtype <= 2)
        LogError("This agent has no %s engine: the job was not run.", GetJobTypeName(job.jobtype).c_str());
    else
        LogError("Unknown job type %d: the job was not run.", job.jobtype);
    job.status = jsFailed;
}

void TJobThread::LogJobStatus(TtblJob& job)
{
    LogInfo("-------------------------------------------------------------");
    switch (job.status) {
    case 1:
        LogError("Job Status : %s", "[Not all succeeded.]");
        break;
    case 2:
        LogError("Job Status : %s", "[Failed]");
        break;
    case 3:
        LogError("Job Status : %s", "[Canceled]");
        break;
    default:
        LogNotice("Job Status : %s", "[Succeeded]");
        break;
    }
    // Taken after the status line, so the end time covers the engine's work but not the mail or
    // record steps.
    job.endTime = Now();
}

std::string TJobThread::GetReportFileName(const TtblJob& job)
{
    std::string folder = DataReportsFolder();
    CreateSharedDirectory(folder);
    return folder + "/" + ReportFileName(job.jobname, job.startTime);
}

bool TJobThread::WriteJobReport(const TtblJob& job, const std::string& reportFile)
{
    TJobReportRow report;
    report.jobid = job.id;
    report.jobtype = job.jobtype;
    report.jobstate = job.status;
    report.jobname = job.jobname;
    report.filename = BaseName(reportFile);
    report.creation_time = job.startTime;

    // The guard gives the lock back on every way out.
    TCatalogGuard guard;
    if (!guard) {
        AGENT_LOG("jobthread", 153, "The catalogue could not be opened: the report of this run is not recorded.");
        return false;
    }
    // The file first: a recorded row never names a report that is not there.
    bool saved = SaveReportLines(reportFile, Report());
    if (!saved)
        AGENT_LOG("jobthread", 153, "Failed to save the report file %s", reportFile.c_str());
    // The last-run columns and the report row together or not at all: a run killed while
    // it is recorded leaves the job as it was, never a new state without its report.
    TCatalogTransaction transaction;
    // Short-circuiting stops at the first failed step, so Commit is reached only when both the
    // last-run save and the row save succeed.
    bool recorded = transaction && TJobRow::SaveLastRun(*fdm, job.id, job.status, job.startTime) &&
                    report.Save(*fdm) && transaction.Commit();
    if (!recorded)
        AGENT_LOG("jobthread", 153, "The run could not be recorded in the catalogue: %s", GetLastDbError().c_str());
    // True only when the file was saved and the catalogue records were committed. Each failure has
    // already gone to the agent log.
    return saved && recorded;
}
