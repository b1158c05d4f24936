/*
 * Checks how job records are read from the catalogue: TtblJob loads a job by id or by name and,
 * when the job mails, its mail account too, while TtblServer loads a server by name and turns it
 * into connection settings. Each test inserts rows through the fixture, loads them and compares
 * every field. This covers how NULL and odd column values read, how the option texts are parsed,
 * and how a missing job or mail account fails with a message. The job loaders are called inside a
 * TCatalogGuard bracket. A server load also works without one and opens its own.
 */
#include <gtest/gtest.h>

#include "job_run_fixture.h"

namespace {

// A data module over the fixture's catalogue; loaders run inside its bracket.
class JobRecordsTest : public JobRunFixture {
protected:
    // Loads one job inside its own catalogue bracket, as an engine does. The guard converts to
    // false when the bracket could not be opened; the && then skips LoadById entirely, leaving
    // error as it was.
    bool Load(TtblJob& job, int id, std::string& error)
    {
        TCatalogGuard guard;
        return guard && job.LoadById(id, error);
    }
};

}  // namespace

TEST_F(JobRecordsTest, EveryColumnOfAJobIsRead)
{
    // The account id 3 is what the job's mailserverid points at below, so the job's mailSettings
    // can be checked field by field.
    InsertMailAccount({.id = 3, .setting_alias = "office", .mailserver = "smtp.example.com", .mailport = 587,
                       .mailsender = "b@example.com", .mailaccount = "acc", .mailpassword = "stored",
                       .mailauth = 1, .usessl = 1});
    // Every column gets a value that differs from its zero or empty default, so a field left
    // unread would show. description and schedule are stored too, but nothing below reads them
    // back from the job.
    int id = InsertJob("nightly", 0,
                       {{"lastruntime", "2024-05-01 10:00:00"}, {"lastrunstate", 1}, {"outputfiletype", 1},
                        {"backup_format", 2}, {"defcharset", "utf8"}, {"contenttype", 3}, {"namerule", "rule"},
                        {"iscompress", 1}, {"compresslevel", 2}, {"encryptbackup", 1}, {"encrytionkey", "pw"},
                        {"purebackup", 1}, {"expiredperiod", 14}, {"periodunit", 2}, {"backuppath", "/b"},
                        {"servername", "local"}, {"tablelevel", 1}, {"isexclude", 1}, {"usefilter", 1},
                        {"filters", "a*"}, {"backupoptions", "3 16 400"}, {"databases", "db1\r\ndb2"},
                        {"resbackups", "<x/>"}, {"descryptpwdlist", "p1\r\np2"}, {"syncmode", 1},
                        {"extra_options", "--opt"}, {"useemail", 2}, {"mailserverid", 3}, {"mailto", "t@x"},
                        {"mailcc", "c@x"}, {"mailsubject", "<default>"}, {"mailattachlog", 1},
                        {"description", "not loaded"}, {"schedule", "not loaded"}});
    TtblJob job;
    std::string error;
    ASSERT_TRUE(Load(job, id, error)) << error;
    EXPECT_EQ(job.id, id);
    EXPECT_EQ(job.jobname, "nightly");
    EXPECT_EQ(job.jobtype, 0);
    // lastruntime comes back as a TDateTime, so it is formatted again to compare with the inserted
    // text.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:mm:ss", job.lastruntime), "2024-05-01 10:00:00");
    EXPECT_EQ(job.lastrunstate, 1);
    EXPECT_EQ(job.outputfiletype, 1);
    EXPECT_EQ(job.backup_format, 2);
    EXPECT_EQ(job.defcharset, "utf8");
    EXPECT_EQ(job.contenttype, 3);
    EXPECT_EQ(job.namerule, "rule");
    EXPECT_EQ(job.iscompress, 1);
    EXPECT_EQ(job.compresslevel, 2);
    EXPECT_EQ(job.encryptbackup, 1);
    // keyLength has no column of its own; with encryptbackup 1 the loaded job is expected to carry
    // 256.
    EXPECT_EQ(job.keyLength, 256);
    EXPECT_EQ(job.encrytionkey, "pw");
    EXPECT_EQ(job.purebackup, 1);
    EXPECT_EQ(job.expiredperiod, 14);
    EXPECT_EQ(job.periodunit, 2);
    EXPECT_EQ(job.backuppath, "/b");
    EXPECT_EQ(job.servername, "local");
    EXPECT_EQ(job.tablelevel, 1);
    EXPECT_TRUE(job.isexclude);
    EXPECT_TRUE(job.usefilter);
    EXPECT_EQ(job.filters, "a*");
    // The one backupoptions text "3 16 400" is split at spaces into three numbers: mask 3, packet
    // size 16, net buffer length 400.
    EXPECT_EQ(job.optionMask, 3);
    EXPECT_EQ(job.packetSize, 16);
    EXPECT_EQ(job.netBufferLength, 400);
    EXPECT_EQ(job.databases, "db1\r\ndb2");
    EXPECT_EQ(job.resbackups, "<x/>");
    EXPECT_EQ(job.descryptpwdlist, "p1\r\np2");
    EXPECT_EQ(job.syncmode, 1);
    // The stored "--opt" reads back with a leading space, ready to be appended to a command line.
    EXPECT_EQ(job.extraOptions, " --opt");
    EXPECT_EQ(job.useemail, 2);
    EXPECT_EQ(job.mailserverid, 3);
    EXPECT_EQ(job.mailto, "t@x");
    EXPECT_EQ(job.mailcc, "c@x");
    EXPECT_EQ(job.mailsubject, "<default>");
    EXPECT_TRUE(job.mailattachlog);
    // Mail settings exist here because useemail is nonzero and mailserverid names an existing
    // account.
    ASSERT_TRUE(job.mailSettings);
    const TBL_MAIL_SERVER_SETTINGS& m = *job.mailSettings;
    EXPECT_EQ(m.id, 3);
    EXPECT_EQ(m.setting_alias, "office");
    EXPECT_EQ(m.mailserver, "smtp.example.com");
    EXPECT_EQ(m.mailport, 587);
    EXPECT_EQ(m.mailsender, "b@example.com");
    EXPECT_EQ(m.mailaccount, "acc");
    EXPECT_EQ(m.mailpassword, "stored");
    EXPECT_TRUE(m.mailauth);
    EXPECT_TRUE(m.usessl);
    // What a run gathers starts empty.
    EXPECT_EQ(job.status, 0);
    EXPECT_FALSE(job.connection);
    EXPECT_FALSE(job.server);
    EXPECT_EQ(job.startTime, 0);
    EXPECT_EQ(job.currentItem, nullptr);
    // A successful load shows no message to the user.
    EXPECT_TRUE(messages_->shown.empty());
}

TEST_F(JobRecordsTest, NullColumnsOfAnOldRowReadAsZeroOrEmpty)
{
    int id = InsertJob("old", 1, {{"extra_options", nullptr}, {"mailattachlog", nullptr}});
    // InsertJob fills these columns itself, so they are nulled afterwards to mimic a row written
    // before the columns existed.
    Exec("update tbljob set useemail=NULL, mailserverid=NULL, isexclude=NULL, tablelevel=NULL where id=" +
         std::to_string(id));
    TtblJob job;
    std::string error;
    ASSERT_TRUE(Load(job, id, error)) << error;
    EXPECT_EQ(job.jobtype, 1);
    // A NULL lastruntime reads as TDateTime 0.
    EXPECT_EQ(job.lastruntime, 0);
    EXPECT_EQ(job.servername, "");
    EXPECT_EQ(job.extraOptions, "");
    EXPECT_EQ(job.useemail, 0);
    EXPECT_EQ(job.tablelevel, 0);
    EXPECT_FALSE(job.isexclude);
    EXPECT_FALSE(job.mailattachlog);
    EXPECT_EQ(job.optionMask, 0);
    // With no backupoptions text, the mask is 0, the packet size defaults to 8 and the net buffer
    // length to 200.
    EXPECT_EQ(job.packetSize, 8);
    EXPECT_EQ(job.netBufferLength, 200);
    // A NULL useemail reads as 0, so no mail account is looked up.
    EXPECT_FALSE(job.mailSettings);
}

TEST_F(JobRecordsTest, BackupOptionsAndExtraOptionsTexts)
{
    struct Case {
        Value backupoptions;
        int mask, packet, net;
        Value extra;
        std::string extraOptions;
    };
    // Each row gives the stored texts and what they should parse to. backupoptions supplies up to
    // three numbers, and missing ones keep the defaults 8 and 200. In "-1 x 7" the bad token "x"
    // leaves both later values at their defaults, so the 7 is not used. extra_options is trimmed
    // as a whole and split at each CR, LF or CR LF, and every piece gets a leading space.
    // "--opt\r\n\r\n--quick" therefore yields " --opt", " " and " --quick", which joins to " --opt
    // --quick".
    const Case cases[] = {
        {"", 0, 8, 200, "", ""},
        {"5", 5, 8, 200, "--opt", " --opt"},
        {"5 16", 5, 16, 200, "--opt\r\n  --quick  ", " --opt --quick"},
        {"5 16 300", 5, 16, 300, "\r\n  --opt\r\n\r\n--quick\r\n\r\n", " --opt  --quick"},
        {"-1 x 7", -1, 8, 200, "a\nb\rc", " a b c"},
        {"junk", 0, 8, 200, "   ", ""},
        {nullptr, 0, 8, 200, nullptr, ""},
    };
    for (const Case& c : cases) {
        int id = InsertJob("j", 0, {{"backupoptions", c.backupoptions}, {"extra_options", c.extra}});
        TtblJob job;
        std::string error;
        ASSERT_TRUE(Load(job, id, error)) << error;
        // Labels failures with the backupoptions text, or with "NULL" when the case stores none.
        std::string what = std::holds_alternative<std::string>(c.backupoptions)
                               ? std::get<std::string>(c.backupoptions) : "NULL";
        EXPECT_EQ(job.optionMask, c.mask) << what;
        EXPECT_EQ(job.packetSize, c.packet) << what;
        EXPECT_EQ(job.netBufferLength, c.net) << what;
        EXPECT_EQ(job.extraOptions, c.extraOptions) << what;
    }
}

TEST_F(JobRecordsTest, FlagColumnsAreTrueOnlyWhenExactlyOne)
{
    MailRow mail;
    mail.id = 1;
    InsertMailAccount(mail);
    struct Case {
        int value;
        bool flag;       // mailattachlog, isexclude, usefilter, mailauth
        bool usessl;     // true for anything but 0
    };
    // Each value is written to every flag column at once. Only 1 makes the boolean fields true,
    // while usessl is true for any nonzero value, -1 included.
    for (Case c : {Case{1, true, true}, Case{2, false, true}, Case{-1, false, true}, Case{0, false, false}}) {
        // The one mail account is updated in place before each job, so its mailauth and usessl
        // follow the current value.
        Exec("update mailsettings set mailauth=" + std::to_string(c.value) + ", usessl=" + std::to_string(c.value));
        int id = InsertJob("flags", 0, {{"mailattachlog", c.value}, {"isexclude", c.value}, {"usefilter", c.value},
                                        {"useemail", 1}, {"mailserverid", 1}});
        TtblJob job;
        std::string error;
        ASSERT_TRUE(Load(job, id, error)) << error;
        EXPECT_EQ(job.mailattachlog, c.flag) << c.value;
        EXPECT_EQ(job.isexclude, c.flag) << c.value;
        EXPECT_EQ(job.usefilter, c.flag) << c.value;
        ASSERT_TRUE(job.mailSettings);
        EXPECT_EQ(job.mailSettings->mailauth, c.flag) << c.value;
        EXPECT_EQ(job.mailSettings->usessl, c.usessl) << c.value;
    }
}

TEST_F(JobRecordsTest, MailSettingsAreLoadedOnlyWhenTheJobMailsAndMustExistThen)
{
    MailRow mail;
    mail.id = 4;
    InsertMailAccount(mail);
    struct Case {
        int useemail, mailserverid;
        bool loads, hasMail;
        std::string error;
    };
    // A mail account is looked up only when both useemail and mailserverid are nonzero. If it is
    // then missing, the whole load fails. In the last case id 9 does not exist, so the load fails
    // with that message and mailSettings stays empty.
    for (const Case& c : {Case{1, 0, true, false, ""}, Case{0, 9, true, false, ""}, Case{2, 4, true, true, ""},
                          Case{1, 9, false, false, "The mail account (id 9) has been deleted."}}) {
        int id = InsertJob("mail", 0, {{"useemail", c.useemail}, {"mailserverid", c.mailserverid}});
        TtblJob job;
        std::string error;
        EXPECT_EQ(Load(job, id, error), c.loads) << c.useemail << "/" << c.mailserverid;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(job.mailSettings != nullptr, c.hasMail);
    }
}

TEST_F(JobRecordsTest, JobsAreFoundByNameAsTheyStand)
{
    // Quotes and a percent sign in the name must survive the lookup unchanged.
    int id = InsertJob("O'Brien's 100% job", 2);
    TCatalogGuard guard;
    ASSERT_TRUE(guard);
    TtblJob job;
    std::string error;
    ASSERT_TRUE(job.LoadByName("O'Brien's 100% job", error)) << error;
    EXPECT_EQ(job.id, id);
    EXPECT_EQ(job.jobtype, 2);

    TtblJob missing;
    // The name is matched as literal text, so this quoted text finds no job rather than every job.
    EXPECT_FALSE(missing.LoadByName("x' or '1'='1", error));
    EXPECT_EQ(error, "Job x' or '1'='1 does not exist: it may have been deleted or renamed.");
    // No job has an id 100 above the only inserted one.
    EXPECT_FALSE(missing.LoadById(id + 100, error));
    EXPECT_EQ(error, "Job has been deleted.");
    EXPECT_TRUE(messages_->shown.empty());
}

TEST_F(JobRecordsTest, AServerIsFoundByNameUnderItsOwnLock)
{
    ServerRow row;
    row.servername = "Bob's server";
    row.dbhost = "db.example.com";
    row.port = 3307;
    row.dbuser = "backup";
    row.dbpwd = std::string(60, 'p');  // longer than the old fixed fields held
    row.sslconn = 1;
    row.key_path = "/k";
    row.cert_path = "/c";
    row.ca_path = "/ca";
    row.pem_path = "/pem";
    row.cipher = "AES256";
    int id = InsertServer(row);

    TtblServer server;
    // No bracket is open here, so LoadByName opens its own and has closed it again by the time it
    // returns.
    ASSERT_TRUE(server.LoadByName("Bob's server"));
    EXPECT_FALSE(dm_->conn.IsOpen());  // the bracket has ended
    EXPECT_EQ(server.id, id);
    EXPECT_EQ(server.servername, "Bob's server");
    EXPECT_EQ(server.cipher, "AES256");
    MYSQL_CONN_INFO info = server.ConnInfo();
    EXPECT_EQ(info.host, "db.example.com");
    EXPECT_EQ(info.port, 3307);
    EXPECT_EQ(info.user, "backup");
    EXPECT_EQ(info.password, row.dbpwd);
    EXPECT_TRUE(info.use_ssl);
    EXPECT_EQ(info.ssl_key, "/k");
    EXPECT_EQ(info.ssl_cert, "/c");
    EXPECT_EQ(info.ssl_ca, "/ca");
    EXPECT_EQ(info.ssl_capath, "/pem");
    EXPECT_EQ(info.ssl_cipher, "AES256");

    // Inside an engine's bracket, the bracket stays open afterwards.
    {
        TCatalogGuard guard;
        ASSERT_TRUE(guard);
        TtblServer again;
        EXPECT_TRUE(again.LoadByName("bob's SERVER"));  // the catalogue compares text without case
        EXPECT_TRUE(dm_->conn.IsOpen());
        // An unknown name just returns false; LoadByName takes no error text.
        EXPECT_FALSE(again.LoadByName("nobody"));
    }

    // Only an sslconn of exactly 1 turns SSL on; 2 leaves use_ssl false.
    Exec("update tblserver set sslconn=2");
    ASSERT_TRUE(server.LoadByName("Bob's server"));
    EXPECT_FALSE(server.ConnInfo().use_ssl);
}

TEST_F(JobRecordsTest, AJobReachesItsServer)
{
    MySqlTestServer mysql;
    // Everything below needs a live test database server reachable through mysql.
    REQUIRE_MARIADB(mysql);
    InsertServer(TestServerRow(mysql, "test server"));
    int id = InsertJob("backup", 0, {{"servername", "test server"}});
    TtblJob job;
    std::string error;
    ASSERT_TRUE(Load(job, id, error)) << error;
    // Loading a job leaves server empty, so a run must load the server by the job's servername and
    // set it itself.
    job.server = std::make_unique<TtblServer>();
    ASSERT_TRUE(job.server->LoadByName(job.servername));
    MYSQL_CONN_INFO info = job.server->ConnInfo();
    // The job owns the connection from here through its smart pointer.
    job.connection.reset(ConnectMySql(info));
    ASSERT_TRUE(job.connection) << info.error;
    std::vector<std::string> dbs;
    EXPECT_TRUE(ListDatabases(job.connection.get(), dbs, error)) << error;
}

TEST(JobTypeNames, NamesOfTheThreeTypes)
{
    // Any type other than 1 or 2, such as 3 or -1 below, is named "Backup".
    EXPECT_EQ(GetJobTypeName(0), "Backup");
    EXPECT_EQ(GetJobTypeName(1), "Restore");
    EXPECT_EQ(GetJobTypeName(2), "Database Synchronization");
    EXPECT_EQ(GetJobTypeName(3), "Backup");
    EXPECT_EQ(GetJobTypeName(-1), "Backup");
}
