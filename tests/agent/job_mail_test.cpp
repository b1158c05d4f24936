/*
 * Runs whole jobs through TJobThread with the engine replaced by StateEngine, then checks the mail
 * the run sends to a local SMTP test server. The checks cover the recipients, the subject and
 * body, the attached copy of the report, and how a failure to mail is logged without changing the
 * job's state. Each run test inserts a mail account and a job row, runs the thread for that job
 * id, and compares the returned report lines with the server's captured messages and the saved
 * report rows and files. The last two tests call the text builders directly, without a run.
 */
#include <gtest/gtest.h>

#include "job_run_fixture.h"
#include "job_thread.h"
#include "smtp_server.h"
#include "stored_password.h"

namespace {

// StateEngine copies this into the job's status: in these tests 0 ends as Succeeded and 2 as
// Failed. SetUp resets it so no test inherits another's value.
int mailEngineState = 0;

// Sets the transferred bytes to 1234567, which the mail body shows as "1,234,567", logs one line,
// and always returns true, so only the status decides the outcome.
bool StateEngine(TtblJob* job, TJobRunContext* thread)
{
    JobBytesTransferred = 1234567;
    thread->LogInfo("Dumping db1");
    job->status = mailEngineState;
    return true;
}

class JobMailTest : public JobRunFixture {
protected:
    void SetUp() override
    {
        JobRunFixture::SetUp();
        mailEngineState = 0;
    }
    // A backup job that mails through an account on the test server.
    int InsertMailingJob(const SmtpTestServer& server, const Row& more)
    {
        MailRow account;
        account.mailport = server.Port();
        InsertMailAccount(account);
        Row row = {{"servername", "local"},
                   {"databases", "shop\r\nlog\r\n"},
                   {"mailserverid", 1},
                   {"mailto", "alice@example.com"},
                   {"mailcc", "bob@example.com"},
                   {"mailsubject", "<Default>"},
                   {"mailattachlog", 1}};
        // Extra columns are appended, not merged, so keys such as "mailsubject" can appear twice;
        // the tests expect the later value to take effect.
        row.insert(row.end(), more.begin(), more.end());
        return InsertJob("nightly", 0, row);
    }
    std::vector<std::string> Run(int id)
    {
        // The thread is built from a "jobid=<id>" string and run on the calling thread; Report()
        // gives the run's report lines.
        TJobThread thread(Format("jobid=%d", id));
        thread.Execute();
        return thread.Report();
    }
    EngineOverride engine_{0, StateEngine};
};

bool HasFileWithExtension(const std::vector<std::string>& names, const std::string& ext)
{
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.ends_with(ext); });
}

}  // namespace

TEST_F(JobMailTest, AlwaysMailsTheSummaryWithTheReportAttached)
{
    SmtpTestServer server;
    int id = InsertMailingJob(server, {{"useemail", 1}});
    std::vector<std::string> report = Run(id);

    std::vector<SmtpReceivedMail> mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    const SmtpReceivedMail& mail = mails[0];
    EXPECT_EQ(mail.sender, "backup@example.com");
    EXPECT_EQ(mail.recipients, (std::vector<std::string>{"alice@example.com", "bob@example.com"}));

    ReportRow row = ReportRows().back();
    // The outcome line must be in the report before the mail body and subject are checked against
    // it.
    int end = FindMessage(report, "Job Status : [Succeeded]");
    ASSERT_GE(end, 0);
    std::string endTime = LineMessage(report[end + 1]).substr(std::string("End Time : ").size());
    // The default subject names the job, its end and its state.
    std::string subject = mail.Header("Subject");
    EXPECT_TRUE(subject.starts_with("nightly Job Report (")) << subject;
    EXPECT_TRUE(subject.ends_with(", Succeeded)")) << subject;
    EXPECT_NE(FindMessage(report, "Sending email ... ..."), -1);

    // Two parts: the text body first, then the report attachment.
    ASSERT_EQ(mail.parts.size(), 2u);
    const std::string body = mail.parts[0].content;
    // Field names are padded to one width. The Database(s) line keeps the stored "\r\n" between
    // the names but loses the trailing one.
    const std::vector<std::string> bodyLines = {
        "Job Name     : nightly",
        "Job Type     : Backup",
        "Server       : local",
        "Database(s)  : shop\r\nlog",
        "Start Time   : " + row.creationTime,
        "Job Bytes    : 1,234,567",
        "Status       : [Succeeded]",
    };
    for (const std::string& line : bodyLines)
        EXPECT_NE(body.find(line + "\r\n"), std::string::npos) << line << "\n" << body;
    // A succeeded run with the report attached carries no pointer to the report page; the failed
    // run without an attachment below does.
    EXPECT_EQ(body.find("For details, please see"), std::string::npos);

    // The attachment is the report as it stood when the mail went: up to "Sending email".
    std::string copyName = row.filename.substr(0, row.filename.size() - 4) + ".txt";
    EXPECT_EQ(mail.parts[1].fileName, copyName);
    std::vector<std::string> attached = SplitLines(mail.parts[1].content);
    // The expected attachment is every report line up to and including "Sending email ... ...".
    std::vector<std::string> sending(report.begin(), report.begin() + FindMessage(report, "Sending email ... ...") + 1);
    EXPECT_EQ(attached, sending);

    // The saved report goes on with the outcome and the ruler; the copy is gone.
    std::vector<std::string> saved = ReportFileLines(row.filename);
    ASSERT_GE(saved.size(), 2u);
    EXPECT_EQ(LineMessage(saved[saved.size() - 2]), "OK");
    EXPECT_EQ(LineMessage(saved.back()), std::string(64, '='));
    EXPECT_FALSE(HasFileWithExtension(FilesIn(ReportsDir()), ".txt"));
}

TEST_F(JobMailTest, OnFailureOnlyMailsAFailedRun)
{
    SmtpTestServer server;
    // useemail 2 mails only when the run failed, and mailattachlog 0 leaves the report out.
    int id = InsertMailingJob(server, {{"useemail", 2}, {"mailsubject", "Nightly"}, {"mailattachlog", 0}});

    std::vector<std::string> report = Run(id);
    EXPECT_TRUE(server.Messages().empty());
    for (const std::string& line : report)
        EXPECT_EQ(line.find("mail"), std::string::npos) << line;

    mailEngineState = 2;
    Run(id);
    std::vector<SmtpReceivedMail> mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Header("Subject"), "Nightly");
    ASSERT_EQ(mails[0].parts.size(), 1u);  // no attachment asked for
    EXPECT_NE(mails[0].parts[0].content.find("Status       : [Failed]\r\n"), std::string::npos);
    EXPECT_NE(mails[0].parts[0].content.find(
                  "For details, please see this run's report on the Job Report page.\r\n"),
              std::string::npos);
}

TEST_F(JobMailTest, LineBreaksCannotAddHeadersOrRecipients)
{
    SmtpTestServer server;
    int id = InsertMailingJob(server, {{"useemail", 1},
                                       {"mailsubject", "Nightly\r\nBcc: eve@example.com"},
                                       {"mailto", "alice@example.com,\r\n bob@example.com"},
                                       {"mailcc", ""}});
    std::vector<std::string> report = Run(id);
    std::vector<SmtpReceivedMail> mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u) << JoinStrings(report);
    EXPECT_TRUE(mails[0].defects.empty()) << mails[0].defects;
    // Line breaks are removed from the subject but its text is kept, so "Bcc:" stays inside the
    // subject and no Bcc header exists. The To list is split at the comma with the folded
    // whitespace dropped.
    EXPECT_EQ(mails[0].Header("Subject"), "NightlyBcc: eve@example.com");
    EXPECT_TRUE(mails[0].HeaderValues("Bcc").empty());
    EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"alice@example.com", "bob@example.com"}));
}

TEST_F(JobMailTest, ARefusedRecipientThatIsNotLocalNamesTheRecipients)
{
    SmtpTestServer::Options options;
    // The server answers RCPT for this address with the given reply.
    options.refuse["alice@example.com"] = "551 User NOT local; Please try <forward-path>";
    SmtpTestServer server(options);
    int id = InsertMailingJob(server, {{"useemail", 1}, {"mailcc", ""}});
    std::vector<std::string> report = Run(id);
    EXPECT_TRUE(server.Messages().empty());

    // The message lists the refused recipients in parentheses and ends with the server's reply.
    std::string prefix = "Failed to send the mail: The recipients (alice@example.com) may be the same as the outgoing email address. Server reply: ";
    auto it = std::find_if(report.begin(), report.end(),
                           [&](const std::string& l) { return LineMessage(l).starts_with(prefix); });
    ASSERT_NE(it, report.end());
    // The line is logged at level 2, the same level as the missing-account line below.
    EXPECT_EQ((*it)[0], '2');
    EXPECT_NE(it->find("551 User NOT local; Please try <forward-path>"), std::string::npos) << *it;
    // The job state is not the mail's business.
    EXPECT_EQ(ReportRows().back().jobstate, 0);
    // The temporary ".txt" copy is removed even when sending fails.
    EXPECT_FALSE(HasFileWithExtension(FilesIn(ReportsDir()), ".txt"));
}

TEST_F(JobMailTest, TheStoredPasswordIsDecodedToLogIn)
{
    SmtpTestServer::Options options;
    options.user = "agent";
    options.password = "s3cret";
    SmtpTestServer server(options);
    MailRow account;
    account.mailport = server.Port();
    account.mailauth = 1;
    account.mailaccount = "agent";
    // The account stores the password encoded. Logging in proves the run decodes it, and no report
    // line may contain the plain text.
    account.mailpassword = EncryptPassword("s3cret");
    InsertMailAccount(account);
    int id = InsertJob("nightly", 0, {{"useemail", 1}, {"mailserverid", 1}, {"mailto", "alice@example.com"}});
    std::vector<std::string> report = Run(id);
    std::vector<SmtpReceivedMail> mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u) << JoinStrings(report);
    EXPECT_EQ(mails[0].login, "agent");
    for (const std::string& line : report)
        EXPECT_EQ(line.find("s3cret"), std::string::npos);
}

TEST_F(JobMailTest, AnUnreachableServerIsReportedAndTheRunRecorded)
{
    int port = 0;
    {
        SmtpTestServer gone;  // a port that nobody listens on any more
        port = gone.Port();
    }
    MailRow account;
    account.mailport = port;
    InsertMailAccount(account);
    int id = InsertJob("nightly", 0, {{"useemail", 1}, {"mailserverid", 1}, {"mailto", "alice@example.com"}});
    std::vector<std::string> report = Run(id);
    auto it = std::find_if(report.begin(), report.end(), [](const std::string& l) {
        return LineMessage(l).starts_with("Failed to connect to the SMTP server: ");
    });
    ASSERT_NE(it, report.end());
    // A failed connection to the mail server still leaves exactly one report row for the run.
    EXPECT_EQ(ReportRows().size(), 1u);
}

TEST_F(JobMailTest, AJobWithoutAMailAccountSkipsTheMailAndSavesTheReport)
{
    // mailserverid 0 means no account is chosen.
    int id = InsertJob("nightly", 0, {{"useemail", 1}, {"mailserverid", 0}, {"mailto", "alice@example.com"}});
    std::vector<std::string> report = Run(id);
    int at = FindMessage(report, "No mail account is chosen for this job: the report is not mailed.");
    ASSERT_GE(at, 0);
    EXPECT_EQ(report[at][0], '2');
    EXPECT_EQ(FindMessage(report, "Sending email ... ..."), -1);
    ReportRow row = ReportRows().back();
    EXPECT_EQ(row.jobstate, 0);
    // With no mail sent, the saved report file equals the returned report line for line.
    EXPECT_EQ(ReportFileLines(row.filename), report);
}

// A target matching the source, compared ignoring case, shows only the source; any difference adds
// "=>" and the target. Level 1 appends the table in brackets, and every item ends with "\r\n".
TEST(ItemTextTest, RestoreAndSyncItemsNameWhereTheyGo)
{
    struct Case {
        int level;
        std::string server, db, table, targetServer, targetDb;
        std::string expected;
    };
    const Case cases[] = {
        {0, "Srv1", "Shop", "", "Srv1", "Shop", "Srv1.Shop"},
        {0, "Srv1", "Shop", "", "srv1", "SHOP", "Srv1.Shop"},
        {0, "Srv1", "Shop", "", "Srv2", "Shop2", "Srv1.Shop=>Srv2.Shop2"},
        {1, "Srv1", "Shop", "orders", "Srv1", "Shop", "Srv1.Shop [orders]"},
        {1, "Srv1", "Shop", "orders", "Srv1", "Archive", "Srv1.Shop=>Srv1.Archive [orders]"},
    };
    TtblJob job;
    std::string expected;
    // The item type is taken from the vector's unique_ptr element, so one lambda fills both
    // restoreItems and syncItems from the same case.
    auto add = [](auto& items, const Case& c) {
        using Item = typename std::decay_t<decltype(items)>::value_type::element_type;
        auto item = std::make_unique<Item>();
        item->backuplevel = c.level;
        item->servername = c.server;
        item->dbname = c.db;
        item->tablename = c.table;
        item->target_server = c.targetServer;
        item->target_dbname = c.targetDb;
        items.push_back(std::move(item));
    };
    for (const Case& c : cases) {
        add(job.restoreItems, c);
        add(job.syncItems, c);
        expected += c.expected + "\r\n";
    }
    EXPECT_EQ(FormatRestoreItemText(job), expected);
    EXPECT_EQ(FormatSyncItemText(job), expected);
}

TEST(MailBodyTest, RestoreAndSyncBodiesAndExclusions)
{
    TJobThread thread("jobid=1");
    TtblJob job;
    job.jobname = "  copy  ";
    job.jobtype = 2;
    auto sync = std::make_unique<DB_SYNC_DATA>();
    sync->servername = "Srv1";
    sync->dbname = "Shop";
    sync->target_server = "Srv2";
    sync->target_dbname = "Shop";
    job.syncItems.push_back(std::move(sync));
    // The name is trimmed, job type 2 reads "Synchronize", and the single sync item's line keeps
    // its trailing "\r\n".
    thread.BuildMailBody(job);
    std::vector<std::string> body = thread.MailBody();
    ASSERT_GE(body.size(), 3u);
    EXPECT_EQ(body[0], "Job Name     : copy");
    EXPECT_EQ(body[1], "Job Type     : Synchronize");
    EXPECT_EQ(body[2], "Database     : Srv1.Shop=>Srv2.Shop\r\n");

    job.jobtype = 0;
    job.isexclude = true;
    // Building again replaces the earlier body: a backup job with exclusion on gives eight lines,
    // the fourth saying "None".
    thread.BuildMailBody(job);
    body = thread.MailBody();
    EXPECT_EQ(body[3], "Exclude Database(s)  : None");
    EXPECT_EQ(body.size(), 8u);  // name, type, server, selection, start, end, bytes, status
}
