/*
 * Checks that each catalogue row type writes every field and reads it back unchanged, through a
 * plain session over the fixture's database. Each round-trip test fills a row, calls Save (which
 * gives a new row its id), loads a fresh row by that id and compares field by field. The texts are
 * full of quotes, percent signs, hash-delimited dates and statement separators, so they must reach
 * the database as data. Further tests cover rows with missing columns, flag values other than 0
 * and 1, how a failing statement is kept and shown through the session, and which report file
 * names count as plain.
 */
#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "backup_file.h"
#include "catalog_rows.h"
#include "catalog_session.h"
#include "helpers.h"

namespace {

// Texts that a printf-built statement would have mangled or obeyed.
const std::string kHostile = "O'Brien 50% #2024-01-01# a; drop table tbljob -- ? \"$x\" <&>";

// Base classes are built before members, so the fixture's database exists when the session member
// is constructed from Db().
class CatalogRowsTest : public CatalogFixture {
protected:
    // Save, Load and FindIdByName all take this session; after a failed save its LastDbError text
    // is streamed into the assertion message.
    TPlainCatalogSession session{Db()};
};

// Every TJobRow field gets a non-default value. A column left out of either the insert or the
// select then shows as a mismatch, instead of passing because both sides are zero or empty.
TEST_F(CatalogRowsTest, JobRowRoundTrip)
{
    TJobRow row;
    row.jobname = kHostile;
    row.description = "d" + kHostile;
    row.jobtype = jtSync;
    // Seconds are included so the equality check below proves the stored time keeps full
    // precision.
    row.lastruntime = EncodeDateTime(2024, 3, 5, 14, 7, 9);
    row.lastrunstate = jsCanceled;
    row.outputfiletype = ofXml;
    row.backup_format = static_cast<int>(TBackupFormat::Gzip);
    row.defcharset = "utf8mb4";
    row.contenttype = 3;
    row.namerule = "%db%_%date%";
    row.iscompress = 1;
    row.compresslevel = 2;
    row.encryptbackup = 1;
    // A single quote inside a short key shows that quoting is applied to every text column, not
    // only the long ones.
    row.encrytionkey = "k'ey";
    row.purebackup = 1;
    row.expiredperiod = 7;
    row.periodunit = 2;
    row.backuppath = "/var/backups/it's here";
    row.servername = "local";
    row.keepsyncbackup = 1;
    row.communicationbuffer = 4;
    row.maxrows = 100;
    row.backupoptions = "5 16 300";
    // CR LF separators in list fields must survive unchanged, not be normalised or cut at the
    // first line.
    row.databases = "db1\r\ndb2";
    row.descryptpwdlist = "a\r\nb";
    row.resbackups = "<x a=\"1\"/>";
    row.syncmode = 1;
    row.use_schedule = 1;
    row.nextruntime = "2024-03-06 00:00:00";
    row.schedule = "daily";
    row.extra_options = "--opt\r\n--skip";
    row.useemail = 2;
    row.mailto = "a@b.c";
    row.mailcc = "c@d.e";
    row.mailsubject = "<default>";
    row.mailattachlog = true;
    row.mailserverid = 4;
    row.isexclude = true;
    row.usefilter = true;
    row.filters = "%tmp%";
    row.tablelevel = 1;
    // A row without an id is inserted, and the positive id checked next is the one the database
    // assigned.
    ASSERT_TRUE(row.Save(session)) << session.LastDbError();
    ASSERT_GT(row.id, 0);

    TJobRow back;
    ASSERT_EQ(back.Load(session, row.id), TRowLoad::Loaded);
    EXPECT_EQ(back.id, row.id);
    EXPECT_EQ(back.jobname, row.jobname);
    EXPECT_EQ(back.description, row.description);
    EXPECT_EQ(back.jobtype, row.jobtype);
    EXPECT_EQ(back.lastruntime, row.lastruntime);
    EXPECT_EQ(back.lastrunstate, row.lastrunstate);
    EXPECT_EQ(back.outputfiletype, row.outputfiletype);
    EXPECT_EQ(back.backup_format, row.backup_format);
    EXPECT_EQ(back.defcharset, row.defcharset);
    EXPECT_EQ(back.contenttype, row.contenttype);
    EXPECT_EQ(back.namerule, row.namerule);
    EXPECT_EQ(back.iscompress, row.iscompress);
    EXPECT_EQ(back.compresslevel, row.compresslevel);
    EXPECT_EQ(back.encryptbackup, row.encryptbackup);
    EXPECT_EQ(back.encrytionkey, row.encrytionkey);
    EXPECT_EQ(back.purebackup, row.purebackup);
    EXPECT_EQ(back.expiredperiod, row.expiredperiod);
    EXPECT_EQ(back.periodunit, row.periodunit);
    EXPECT_EQ(back.backuppath, row.backuppath);
    EXPECT_EQ(back.servername, row.servername);
    EXPECT_EQ(back.keepsyncbackup, row.keepsyncbackup);
    EXPECT_EQ(back.communicationbuffer, row.communicationbuffer);
    EXPECT_EQ(back.maxrows, row.maxrows);
    EXPECT_EQ(back.backupoptions, row.backupoptions);
    EXPECT_EQ(back.databases, row.databases);
    EXPECT_EQ(back.descryptpwdlist, row.descryptpwdlist);
    EXPECT_EQ(back.resbackups, row.resbackups);
    EXPECT_EQ(back.syncmode, row.syncmode);
    EXPECT_EQ(back.use_schedule, row.use_schedule);
    EXPECT_EQ(back.nextruntime, row.nextruntime);
    EXPECT_EQ(back.schedule, row.schedule);
    EXPECT_EQ(back.extra_options, row.extra_options);
    EXPECT_EQ(back.useemail, row.useemail);
    EXPECT_EQ(back.mailto, row.mailto);
    EXPECT_EQ(back.mailcc, row.mailcc);
    EXPECT_EQ(back.mailsubject, row.mailsubject);
    EXPECT_EQ(back.mailattachlog, row.mailattachlog);
    EXPECT_EQ(back.mailserverid, row.mailserverid);
    EXPECT_EQ(back.isexclude, row.isexclude);
    EXPECT_EQ(back.usefilter, row.usefilter);
    EXPECT_EQ(back.filters, row.filters);
    EXPECT_EQ(back.tablelevel, row.tablelevel);

    // Found by its name; an update keeps the id; the table is still whole.
    int found = 0;
    // The lookup uses the raw kHostile text, so it only finds the row if the name is matched
    // literally, with its quote, percent sign and hash marks taken as data.
    ASSERT_EQ(TJobRow::FindIdByName(session, kHostile, found), TRowLoad::Loaded);
    EXPECT_EQ(found, row.id);
    // Renaming and saving again must update the same row. The old name then finds nothing and the
    // id is unchanged, which would not hold if the second Save inserted a copy.
    back.jobname = "renamed";
    ASSERT_TRUE(back.Save(session));
    EXPECT_EQ(back.id, row.id);
    EXPECT_EQ(TJobRow::FindIdByName(session, kHostile, found), TRowLoad::NotFound);
    // SaveLastRun writes only the run state and time by id. Reloading afterwards also checks that
    // it did not overwrite the renamed jobname.
    ASSERT_TRUE(TJobRow::SaveLastRun(session, row.id, jsFailed, EncodeDateTime(2025, 1, 2, 3, 4, 5)));
    TJobRow again;
    ASSERT_EQ(again.Load(session, row.id), TRowLoad::Loaded);
    EXPECT_EQ(again.jobname, "renamed");
    EXPECT_EQ(again.lastrunstate, jsFailed);
    EXPECT_EQ(again.lastruntime, EncodeDateTime(2025, 1, 2, 3, 4, 5));
    // This test inserts only one job, so the next id is absent, and Load must say NotFound rather
    // than Failed.
    EXPECT_EQ(TJobRow().Load(session, row.id + 1), TRowLoad::NotFound);
}

// InsertJob stores the columns it is given, 2 in mailattachlog and 1 in isexclude. A job flag
// reads true only for exactly 1, so 2 loads as false. Columns left unset come back as 0 or an
// empty string instead of failing the load.
TEST_F(CatalogRowsTest, JobRowOfAnOlderVersionReadsNullsAsZeroAndFlagsOnlyWhenExactlyOne)
{
    int id = InsertJob("old", 0, {{"mailattachlog", int64_t{2}}, {"isexclude", int64_t{1}}});
    TJobRow row;
    ASSERT_EQ(row.Load(session, id), TRowLoad::Loaded);
    EXPECT_EQ(row.jobname, "old");
    EXPECT_FALSE(row.mailattachlog);
    EXPECT_TRUE(row.isexclude);
    EXPECT_FALSE(row.usefilter);
    EXPECT_EQ(row.lastruntime, 0);
    EXPECT_EQ(row.tablelevel, 0);
    EXPECT_EQ(row.filters, "");
}

// LoadByName and LoadById must fill identical fields, and ConnInfo copies the row into a
// MYSQL_CONN_INFO.
TEST_F(CatalogRowsTest, ServerRowRoundTripAndConnectionSettings)
{
    TServerRow row;
    row.servername = kHostile;
    row.dbhost = "db.example.com";
    row.port = 3307;
    row.dbuser = "u'ser";
    row.dbpwd = "stored%pwd";
    row.sslconn = 1;
    row.key_path = "/k";
    row.cert_path = "/c";
    row.ca_path = "/ca";
    row.pem_path = "/pem";
    row.cipher = "AES256";
    ASSERT_TRUE(row.Save(session)) << session.LastDbError();
    ASSERT_GT(row.id, 0);

    TServerRow byName, byId;
    ASSERT_EQ(byName.LoadByName(session, kHostile), TRowLoad::Loaded);
    ASSERT_EQ(byId.LoadById(session, row.id), TRowLoad::Loaded);
    // Looping over both loaded copies checks both load paths with one set of expectations.
    for (const TServerRow* back : {&byName, &byId}) {
        EXPECT_EQ(back->id, row.id);
        EXPECT_EQ(back->servername, row.servername);
        EXPECT_EQ(back->dbhost, row.dbhost);
        EXPECT_EQ(back->port, row.port);
        EXPECT_EQ(back->dbuser, row.dbuser);
        EXPECT_EQ(back->dbpwd, row.dbpwd);
        EXPECT_EQ(back->sslconn, row.sslconn);
        EXPECT_EQ(back->key_path, row.key_path);
        EXPECT_EQ(back->cert_path, row.cert_path);
        EXPECT_EQ(back->ca_path, row.ca_path);
        EXPECT_EQ(back->pem_path, row.pem_path);
        EXPECT_EQ(back->cipher, row.cipher);
    }
    MYSQL_CONN_INFO info = byName.ConnInfo();
    EXPECT_EQ(info.host, "db.example.com");
    EXPECT_EQ(info.port, 3307);
    EXPECT_EQ(info.user, "u'ser");
    EXPECT_EQ(info.password, "stored%pwd");
    EXPECT_TRUE(info.use_ssl);
    EXPECT_EQ(info.ssl_key, "/k");
    EXPECT_EQ(info.ssl_cert, "/c");
    EXPECT_EQ(info.ssl_ca, "/ca");
    // pem_path is carried into ssl_capath, not into a field of its own.
    EXPECT_EQ(info.ssl_capath, "/pem");
    EXPECT_EQ(info.ssl_cipher, "AES256");
    byName.sslconn = 2;  // only exactly 1 asks for SSL
    EXPECT_FALSE(byName.ConnInfo().use_ssl);
    // "O'Brien" is the start of kHostile, so NotFound shows the name must match whole, not as a
    // prefix or a LIKE pattern.
    EXPECT_EQ(TServerRow().LoadByName(session, "O'Brien"), TRowLoad::NotFound);
}

// A mail account row keeps an id set before Save: the first Save stores row 9 and the second
// updates it. The count of 1 below proves no duplicate was added.
TEST_F(CatalogRowsTest, MailAccountRowKeepsItsGivenIdAndFlagRules)
{
    TMailAccountRow row;
    row.id = 9;
    row.setting_alias = kHostile;
    row.mailserver = "smtp.example.com";
    row.mailsender = "b@example.com";
    row.mailport = 587;
    row.mailaccount = "acc";
    row.mailpassword = "stored'form";
    row.mailauth = false;
    row.usessl = true;
    ASSERT_TRUE(row.Save(session)) << session.LastDbError();
    EXPECT_EQ(row.id, 9);
    row.mailport = 465;
    ASSERT_TRUE(row.Save(session));  // the second save updates

    TMailAccountRow back;
    ASSERT_EQ(back.Load(session, 9), TRowLoad::Loaded);
    EXPECT_EQ(back.id, 9);
    EXPECT_EQ(back.setting_alias, row.setting_alias);
    EXPECT_EQ(back.mailserver, row.mailserver);
    EXPECT_EQ(back.mailsender, row.mailsender);
    EXPECT_EQ(back.mailport, 465);
    EXPECT_EQ(back.mailaccount, row.mailaccount);
    EXPECT_EQ(back.mailpassword, row.mailpassword);
    EXPECT_FALSE(back.mailauth);
    EXPECT_TRUE(back.usessl);
    // Exactly one row in mailsettings confirms the second Save did not insert again.
    auto count = Db().Query("select count(*) as c from mailsettings");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->FieldByName("c").AsInteger(), 1);

    // Writing 2 straight into the table sets values Save never writes, which exposes the two
    // flags' different read rules.
    Exec("update mailsettings set mailauth=2, usessl=2 where id=9");
    ASSERT_EQ(back.Load(session, 9), TRowLoad::Loaded);
    EXPECT_FALSE(back.mailauth);  // exactly 1
    EXPECT_TRUE(back.usessl);     // not 0
    // Id 10 was never stored, so the load reports NotFound rather than Failed.
    EXPECT_EQ(TMailAccountRow().Load(session, 10), TRowLoad::NotFound);
}

// Backup rows and job report rows go through the same save-then-load check, including enum fields
// and encoded times.
TEST_F(CatalogRowsTest, BackupAndReportRowsRoundTrip)
{
    TBackupRow backup;
    backup.jobid = 3;
    backup.jobname = kHostile;
    backup.backuplevel = ilTable;
    backup.jobtype = jtSync;
    backup.servername = "local";
    backup.dbname = "d'b";
    backup.backupname = "/b/it's.sql.gz";
    backup.creationtime = EncodeDateTime(2024, 3, 5, 14, 7, 9);
    backup.tablename = "t%1";
    backup.backup_format = static_cast<int>(TBackupFormat::Gzip);
    backup.isok = 1;
    backup.outputfiletype = ofXml;
    ASSERT_TRUE(backup.Save(session)) << session.LastDbError();
    ASSERT_GT(backup.id, 0);
    TBackupRow b;
    ASSERT_EQ(b.Load(session, backup.id), TRowLoad::Loaded);
    EXPECT_EQ(b.id, backup.id);
    EXPECT_EQ(b.jobid, 3);
    EXPECT_EQ(b.jobname, kHostile);
    EXPECT_EQ(b.backuplevel, ilTable);
    EXPECT_EQ(b.jobtype, jtSync);
    EXPECT_EQ(b.servername, "local");
    EXPECT_EQ(b.dbname, "d'b");
    EXPECT_EQ(b.backupname, "/b/it's.sql.gz");
    EXPECT_EQ(b.creationtime, backup.creationtime);
    EXPECT_EQ(b.tablename, "t%1");
    EXPECT_EQ(b.backup_format, static_cast<int>(TBackupFormat::Gzip));
    EXPECT_EQ(b.isok, 1);
    EXPECT_EQ(b.outputfiletype, ofXml);
    // Stored as the engines' queries compare it.
    auto q = Db().Query("select id from tblbackups where creationtime < #2024-03-05 14:07:10# and backup_format=2");
    // A single match shows creationtime is stored in a form the #...# literal compares against.
    // The bound 14:07:10 is one second after the saved 14:07:09, so the row falls just inside it.
    ASSERT_TRUE(q);
    EXPECT_EQ(q->RecordCount(), 1u);

    TJobReportRow report;
    report.jobid = 3;
    report.jobname = kHostile;
    report.filename = "nightly 2024-03-05.log";
    report.jobtype = jtRestore;
    report.creation_time = EncodeDateTime(2024, 3, 5, 14, 7, 9);
    report.jobstate = jsPartly;
    ASSERT_TRUE(report.Save(session)) << session.LastDbError();
    TJobReportRow r;
    ASSERT_EQ(r.Load(session, report.id), TRowLoad::Loaded);
    EXPECT_EQ(r.jobid, 3);
    EXPECT_EQ(r.jobname, kHostile);
    EXPECT_EQ(r.filename, report.filename);
    EXPECT_EQ(r.jobtype, jtRestore);
    EXPECT_EQ(r.creation_time, report.creation_time);
    EXPECT_EQ(r.jobstate, jsPartly);
    // The only report saved here has report.id, so the next id is absent.
    EXPECT_EQ(TJobReportRow().Load(session, report.id + 1), TRowLoad::NotFound);
}

// Once tblbackups is dropped, Save must fail. The database error, which names the table, must be
// kept in LastDbError and passed once to ShowMessage with the same text. Load must then return
// Failed, which is distinct from NotFound. A later successful ExecSQL must clear the kept error
// back to "".
TEST_F(CatalogRowsTest, AFailingStatementIsKeptAndShown)
{
    // The override records every text the session would show, so the test can count the messages
    // and compare them.
    struct Recording : TPlainCatalogSession {
        using TPlainCatalogSession::TPlainCatalogSession;
        void ShowMessage(const std::string& text) override { shown.push_back(text); }
        std::vector<std::string> shown;
    } rec(Db());
    Exec("drop table tblbackups");
    TBackupRow row;
    EXPECT_FALSE(row.Save(rec));
    EXPECT_NE(rec.LastDbError().find("tblbackups"), std::string::npos) << rec.LastDbError();
    ASSERT_EQ(rec.shown.size(), 1u);
    EXPECT_EQ(rec.shown[0], rec.LastDbError());
    EXPECT_EQ(row.Load(rec, 1), TRowLoad::Failed);
    // ExecSQL takes a printf-style format, and SqlQuote supplies the quoted text for %s, so "it's"
    // arrives as one value.
    EXPECT_TRUE(rec.ExecSQL("delete from tbljob where jobname=%s", SqlQuote("it's").c_str()));
    EXPECT_EQ(rec.LastDbError(), "");
}

// Only a bare file name counts as plain. An empty name, a name that is or contains "..", and a
// name with a path separator or a leading slash are all rejected. "x..log" fails although it
// climbs no folder.
TEST(ReportFileName, OnlyPlainNamesOfTheReportsFolder)
{
    struct Case {
        std::string name;
        bool plain;
    } cases[] = {
        {"nightly_2024-03-05 14-07-09.log", true},
        {"a.b.log", true},
        {"", false},
        {"../catalog.dat", false},
        {"..", false},
        {"sub/x.log", false},
        {"/etc/passwd", false},
        {"x..log", false},
        {std::string("a\0b", 3), false},
    };
    // The three-character string keeps its embedded NUL, which must be rejected rather than cut
    // short at "a".
    for (const Case& c : cases)
        EXPECT_EQ(IsPlainReportFileName(c.name), c.plain) << c.name;
}

}  // namespace
