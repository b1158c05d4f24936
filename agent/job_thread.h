#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "date_time.h"
#include "job_context.h"

class TtblJob;

// What the job thread tells the agent window. Called on the job thread; an
// implementation must hand the news on (queued) and never make the job wait.
class IJobThreadEvents {
public:
    virtual ~IJobThreadEvents() = default;
    virtual void JobLogLine(const std::string& line) = 0;  // a whole report line
    virtual void JobInfo(int jobId, const std::string& jobName) = 0;
    virtual void JobTransferBegin() = 0;
    virtual void JobTransferEnd() = 0;
    virtual void JobEnded() = 0;  // the last thing the thread does
};

// "0 [yyyy-mm-dd hh:mm:ss] : message" with the level digit 0, 1 or 2. Readers take the
// first character as the level and the text from the third on.
std::string FormatReportLine(int level, TDateTime time, const std::string& message);

// 0 "Succeeded", 1 "Some of database succeeded.", 2 "Failed", 3 "Canceled", else "Succeeded".
std::string GetJobStatusText(int state);

// "%s_[%s].log" from the job name and the start time as yyyy_mm_dd_hh_mm_ss. A "/" in
// the name becomes "_", and a very long name is cut, so the file stays in its folder.
std::string ReportFileName(const std::string& jobName, TDateTime startTime);

// The lines each ended by CR LF, replacing any file of that name. False when the file
// could not be written whole.
bool SaveReportLines(const std::string& path, const std::vector<std::string>& lines);

// The item lines of a restore or synchronisation job for the report mail.
std::string FormatRestoreItemText(const TtblJob& job);
std::string FormatSyncItemText(const TtblJob& job);

// Runs the one job of an agent process: loads it by the job parameter, writes the
// report's header, runs the engine of the job's type, writes the state, mails the report
// when the job asks for it, and records the run: tbljob's last-run columns, the report
// file in the Reports folder and the tbljobreport row.
class TJobThread : public TJobRunContext {
public:
    // param: the job parameter of the command line ("jobid=N" or a job name).
    explicit TJobThread(std::string param, IJobThreadEvents* events = nullptr);
    ~TJobThread() override;  // waits for the thread
    TJobThread(const TJobThread&) = delete;
    TJobThread& operator=(const TJobThread&) = delete;

    void Start();    // runs Execute on a thread of its own
    void WaitFor();  // returns when that thread has ended
    bool Finished() const { return finished_.load(); }

    // The whole run, on the calling thread.
    void Execute();

    void AddMailLine(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Takes the catalogue lock for the load; sets the start time and announces the job.
    bool LoadJob(TtblJob& job, std::string& error);
    void LogJobHeader(const TtblJob& job);
    void LogJobStatus(TtblJob& job);  // also sets the end time
    std::string GetReportFileName(const TtblJob& job);
    // Under the catalogue lock: the report file, then the last-run columns and the report
    // row in one transaction (both or neither).
    bool WriteJobReport(const TtblJob& job, const std::string& reportFile);
    void MailJobReport(TtblJob& job, const std::string& reportFile);
    bool SendJobMail(TtblJob& job, const std::string& attachment, std::string& error);
    void BuildMailBody(const TtblJob& job);

    const std::string& Parameter() const { return param_; }
    std::vector<std::string> Report() const;  // the report lines so far
    std::vector<std::string> MailBody() const;

    void TransferBegin() override;
    void TransferEnd() override;

protected:
    void AddLogLine(int level, const std::string& message) override;

private:
    void RunEngine(TtblJob& job);

    std::string param_;
    IJobThreadEvents* events_;
    mutable std::mutex linesMutex_;
    std::vector<std::string> report_;
    std::vector<std::string> mailBody_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
};
