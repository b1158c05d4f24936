// The report mail of a job run, through the mail library.
#include <algorithm>
#include <cctype>
#include <unistd.h>

#include "helpers.h"
#include "job_records.h"
#include "job_thread.h"
#include "mail_sender.h"
#include "stored_password.h"

namespace {

// A header value cannot carry a line break: it could start a header of its own.
std::string WithoutLineBreaks(std::string text)
{
    // Strips CR and LF from a header value.
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

// The attached copy sits beside the report file: the same name with ".txt".
std::string MailCopyPath(const std::string& reportFile)
{
    // "run.log" becomes "run.txt"; a name without ".log" has ".txt" appended, so "run" becomes
    // "run.txt".
    static const std::string kExt = ".log";
    if (reportFile.size() >= kExt.size() && reportFile.compare(reportFile.size() - kExt.size(), kExt.size(), kExt) == 0)
        return reportFile.substr(0, reportFile.size() - kExt.size()) + ".txt";
    return reportFile + ".txt";
}

// The item lines of restore and synchronisation items, which share their naming fields.
template <typename Items>
std::string FormatItemText(const Items& items)
{
    std::string text;
    for (const auto& item : items) {
        // Names are compared case-insensitively. A moved table item reads "s1.db=>s2.db2 [t]", and
        // every line ends in CRLF.
        bool moved = LowerAscii(item->target_server) != LowerAscii(item->servername) ||
                     LowerAscii(item->target_dbname) != LowerAscii(item->dbname);
        bool table = item->backuplevel == ilTable;
        if (moved && table)
            text += Format("%s.%s=>%s.%s [%s]", item->servername.c_str(), item->dbname.c_str(),
                           item->target_server.c_str(), item->target_dbname.c_str(), item->tablename.c_str());
        else if (moved)
            text += Format("%s.%s=>%s.%s", item->servername.c_str(), item->dbname.c_str(),
                           item->target_server.c_str(), item->target_dbname.c_str());
        else if (table)
            text += Format("%s.%s [%s]", item->servername.c_str(), item->dbname.c_str(), item->tablename.c_str());
        else
            text += Format("%s.%s", item->servername.c_str(), item->dbname.c_str());
        text += "\r\n";
    }
    return text;
}

// Frees the mail library's objects on every way out.
struct MailObjects {
    mail_message* message = nullptr;
    mail_sender* sender = nullptr;
    ~MailObjects()
    {
        if (message)
            free_mail_message(message);
        if (sender)
            free_mail_sender(sender);
    }
};

}  // namespace

std::string FormatRestoreItemText(const TtblJob& job)
{
    return FormatItemText(job.restoreItems);
}

std::string FormatSyncItemText(const TtblJob& job)
{
    return FormatItemText(job.syncItems);
}

void TJobThread::MailJobReport(TtblJob& job, const std::string& reportFile)
{
    // useemail 1 always mails and 2 mails only when the job did not succeed; any other value never
    // mails.
    if (!(job.useemail == 1 || (job.useemail == 2 && job.status != jsSucceeded)))
        return;
    if (!job.mailSettings) {
        LogError("No mail account is chosen for this job: the report is not mailed.");
        return;
    }
    LogInfo("Sending email ... ...");
    // The copy is written for the attachment and deleted whether or not sending succeeded.
    std::string copy = MailCopyPath(reportFile);
    SaveReportLines(copy, Report());
    std::string error;
    bool sent = SendJobMail(job, copy, error);
    unlink(copy.c_str());
    if (!sent)
        LogError("%s", error.c_str());
    else
        LogInfo("OK");
    LogInfo("%s", std::string(64, '=').c_str());
}

bool TJobThread::SendJobMail(TtblJob& job, const std::string& attachment, std::string& error)
{
    if (!job.mailSettings) {
        error = "No mail account is chosen for this job";
        return false;
    }
    const TBL_MAIL_SERVER_SETTINGS& account = *job.mailSettings;
    // One buffer receives the error text of every mail library call below.
    char buffer[kMailErrorSize] = {};
    MailObjects mail;
    mail.message = create_mail_message();
    if (!mail.message) {
        error = "Failed to create the mail message";
        return false;
    }
    // A subject of "<default>", in any case, is replaced in the job record itself, so later uses
    // see the generated subject.
    if (LowerAscii(job.mailsubject) == "<default>")
        job.mailsubject = Format("%s Job Report (%s, %s)", job.jobname.c_str(),
                                 FormatDateTime("yyyy-mm-dd hh:mm:ss", job.endTime).c_str(),
                                 GetJobStatusText(job.status).c_str());
    set_mail_message_header(mail.message, WithoutLineBreaks(account.mailsender).c_str(),
                            WithoutLineBreaks(job.mailto).c_str(), WithoutLineBreaks(job.mailcc).c_str(),
                            WithoutLineBreaks(job.mailsubject).c_str());
    BuildMailBody(job);
    std::string body;
    for (const std::string& line : MailBody())
        body += line + "\r\n";
    set_mail_message_body(mail.message, body.c_str());
    // A missing copy is skipped without error; only a failed attach stops the mail.
    if (job.mailattachlog && access(attachment.c_str(), F_OK) == 0 &&
        !set_mail_message_attachment(mail.message, attachment.c_str(), buffer)) {
        error = Format("Failed to attach the report: %s", buffer);
        return false;
    }
    mail.sender = create_mail_sender();
    if (!mail.sender) {
        error = "Failed to create the mail sender";
        return false;
    }
    set_mail_sender_server(mail.sender, account.mailserver.c_str(), account.mailport);
    std::string password = DecryptPassword(account.mailpassword);
    set_mail_sender_account_info(mail.sender, account.mailauth, account.usessl, account.mailaccount.c_str(),
                                 password.c_str());
    if (!mail_sender_connect(mail.sender, buffer)) {
        error = Format("Failed to connect to the SMTP server: %s", buffer);
        return false;
    }
    if (!mail_sender_send(mail.sender, mail.message, buffer)) {
        std::string reply = buffer;
        std::string lower = LowerAscii(reply);
        // When the reply contains both phrases, a hint about the recipients is put in front of it.
        if (lower.find("user not local") != std::string::npos &&
            lower.find("please try <forward-path>") != std::string::npos)
            reply = "The recipients (" + job.mailto + ") may be the same as the outgoing email address. Server reply: " + reply;
        error = Format("Failed to send the mail: %s", reply.c_str());
        return false;
    }
    // A failed disconnect is reported as a failure even though the message was already handed
    // over.
    if (!mail_sender_disconnect(mail.sender, buffer)) {
        error = Format("Failed to disconnect from the SMTP server: %s", buffer);
        return false;
    }
    return true;
}

void TJobThread::BuildMailBody(const TtblJob& job)
{
    {
        // Cleared under linesMutex_, which AddMailLine is expected to share, before the lines are
        // rebuilt.
        std::lock_guard<std::mutex> lock(linesMutex_);
        mailBody_.clear();
    }
    AddMailLine("Job Name     : %s", TrimText(job.jobname).c_str());
    switch (job.jobtype) {
    case 0: {
        AddMailLine("Job Type     : Backup");
        AddMailLine("Server       : %s", job.servername.c_str());
        // With usefilter set, the filter text is listed instead of the database list.
        std::string selection = TrimText(job.usefilter ? job.filters : job.databases);
        if (!job.isexclude)
            AddMailLine("Database(s)  : %s", selection.c_str());
        else
            AddMailLine("Exclude Database(s)  : %s", selection.empty() ? "None" : selection.c_str());
        break;
    }
    case 1:
        AddMailLine("Job Type     : Restore");
        AddMailLine("Database     : %s", FormatRestoreItemText(job).c_str());
        break;
    case 2:
        AddMailLine("Job Type     : Synchronize");
        AddMailLine("Database     : %s", FormatSyncItemText(job).c_str());
        break;
    default:
        break;
    }
    AddMailLine("Start Time   : %s", FormatDateTime("yyyy-mm-dd hh:mm:ss", job.startTime).c_str());
    AddMailLine("End Time     : %s", FormatDateTime("yyyy-mm-dd hh:mm:ss", job.endTime).c_str());
    // Reads the process-wide counter at mailing time, so it shows the bytes of the run just
    // finished.
    AddMailLine("Job Bytes    : %s", FormatThousands(JobBytesTransferred.load()).c_str());
    AddMailLine("Status       : [%s]", GetJobStatusText(job.status).c_str());
    if (job.status == jsFailed)
        AddMailLine("For details, please see this run's report on the Job Report page.");
}
