#include <filesystem>
#include <atomic>
#include <map>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "sql_maker.h"
#include "catalog.h"
#include "helpers.h"
#include "catalog_fixture.h"
#include "test_support.h"

namespace {

using Access = RecordingCatalogAccess;

// Maps each column name to its declared type in upper case, so the checks ignore the case the
// statements used. A failed query gives an empty map, which then fails any comparison.
std::map<std::string, std::string> Columns(TCatalogDb& db, const std::string& table)
{
    std::map<std::string, std::string> cols;
    auto q = db.Query("pragma table_info(" + table + ")");
    for (; q && !q->Eof(); q->Next())
        {
        std::string type = q->FieldByName("type").AsString();
        // The unsigned char cast keeps toupper from receiving a negative value for bytes above
        // 127.
        for (char& c : type)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        cols[q->FieldByName("name").AsString()] = type;
    }
    return cols;
}

// Returns -1 when dbver is missing or has no row, which never equals a real version in the checks.
int Version(TCatalogDb& db)
{
    auto q = db.Query("select vernum from dbver");
    return q && !q->Eof() ? q->FieldByName("vernum").AsInteger() : -1;
}

// An older catalogue, made with the statements that older versions ran.
void MakeOldCatalog(const std::string& path, int version)
{
    TCatalogDb db;
    ASSERT_TRUE(db.Open(path, true));
    // These are the version-1 statements as written, with counter, text(n) and memo types and
    // irregular spacing, so the upgrade must cope with those declarations.
    const char* v1[] = {
        "create table dbver   (                                        vernum   integer    )",
        "insert into dbver (vernum) values (1)",
        "create table tblserver (  id   counter, servername  text(50), dbhost  text(50),      port integer, dbuser text(50), dbpwd text(50), sslconn   integer ,key_path  text(255), cert_path text(255),ca_path text(255),pem_path text(255),cipher text(255) )",
        "create table tbljob ( id counter, jobname  Text(200), description Text(200) , jobtype integer ,lastruntime datetime, lastrunstate integer, outputfiletype integer ,backup_format integer, defcharset text(50),contenttype integer , namerule text(200) ,iscompress integer,compresslevel integer,encryptbackup integer,encrytionkey text(50),purebackup integer,expiredperiod integer,periodunit integer,backuppath memo,servername text(50),keepsyncbackup integer,communicationbuffer integer,maxrows integer,backupoptions text(50),databases memo,descryptpwdlist memo,resbackups memo,syncmode integer,use_schedule integer,nextruntime text(50), schedule memo  )",
        "create table tblbackups (id counter,jobid integer,jobname text(200),backuplevel integer,jobtype integer,servername text(50),dbname text(255),backupname memo,creationtime datetime, tablename text(255),    backup_format integer,isok integer )",
        "create table tbljobreport (id  counter,jobid integer,jobname text(200),filename memo,jobtype integer,creation_time datetime,jobstate integer )",
    };
    for (const char* s : v1)
        ASSERT_TRUE(db.Execute(s)) << db.LastError();
    // Each later version adds its column and then raises vernum, so a file built for version 3
    // carries both additions.
    if (version >= 2) {
        ASSERT_TRUE(db.Execute("alter table tblbackups add column [outputfiletype] integer default 0"));
        ASSERT_TRUE(db.Execute("update dbver set vernum=2"));
    }
    if (version >= 3) {
        ASSERT_TRUE(db.Execute("alter table tbljob add column [extra_options] memo"));
        ASSERT_TRUE(db.Execute("update dbver set vernum=3"));
    }
}

// Each test runs in the data folder that DataFolderTest provides; DataDir() and CatalogFilePath()
// point into it.
class CatalogTest : public DataFolderTest {};

}  // namespace

// A missing file is created from scratch, and every table's columns and types are compared in
// full, so an added, dropped or retyped column fails here.
TEST_F(CatalogTest, NewCatalogueHoldsEveryTableAndColumn)
{
    std::string path = CatalogFilePath();
    EXPECT_EQ(path, DataDir() + "catalog.dat");
    TCatalogDb db;
    Access a(db);
    std::string error;
    ASSERT_EQ(OpenCatalogFile(db, a, path, error), CatalogOpenResult::Ok) << error;
    EXPECT_TRUE(a.messages.empty());
    // No messages were raised and the version is 5, so a fresh file needs no upgrade step.
    EXPECT_EQ(Version(db), 5);
    // Group-shared like the rest of the data folder: the manager and agents of the group write it.
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits. 0660 is read and write for owner and group
    // and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    using M = std::map<std::string, std::string>;
    const std::string T = "TEXT";
    EXPECT_EQ(Columns(db, "dbver"), (M{{"vernum", "INTEGER"}}));
    EXPECT_EQ(Columns(db, "tblserver"),
              (M{{"id", "INTEGER"}, {"servername", T}, {"dbhost", T}, {"port", "INTEGER"}, {"dbuser", T},
                 {"dbpwd", T}, {"sslconn", "INTEGER"}, {"key_path", T}, {"cert_path", T}, {"ca_path", T},
                 {"pem_path", T}, {"cipher", T}}));
    // Date-time columns such as lastruntime read back as TEXT, the same as the string columns.
    M job{{"id", "INTEGER"}, {"jobname", T}, {"description", T}, {"jobtype", "INTEGER"},
          {"lastruntime", "TEXT"}, {"lastrunstate", "INTEGER"}, {"outputfiletype", "INTEGER"},
          {"backup_format", "INTEGER"}, {"defcharset", T}, {"contenttype", "INTEGER"}, {"namerule", T},
          {"iscompress", "INTEGER"}, {"compresslevel", "INTEGER"}, {"encryptbackup", "INTEGER"},
          {"encrytionkey", T}, {"purebackup", "INTEGER"}, {"expiredperiod", "INTEGER"},
          {"periodunit", "INTEGER"}, {"backuppath", T}, {"servername", T}, {"keepsyncbackup", "INTEGER"},
          {"communicationbuffer", "INTEGER"}, {"maxrows", "INTEGER"}, {"backupoptions", T},
          {"databases", T}, {"descryptpwdlist", T}, {"resbackups", T}, {"syncmode", "INTEGER"},
          {"use_schedule", "INTEGER"}, {"nextruntime", T}, {"schedule", T}, {"extra_options", T},
          {"useemail", "INTEGER"}, {"mailto", T}, {"mailcc", T}, {"mailsubject", T},
          {"mailattachlog", "INTEGER"}, {"mailserverid", "INTEGER"}, {"isexclude", "INTEGER"},
          {"usefilter", "INTEGER"}, {"filters", T}, {"tablelevel", "INTEGER"}};
    EXPECT_EQ(Columns(db, "tbljob"), job);
    EXPECT_EQ(Columns(db, "tblbackups"),
              (M{{"id", "INTEGER"}, {"jobid", "INTEGER"}, {"jobname", T}, {"backuplevel", "INTEGER"},
                 {"jobtype", "INTEGER"}, {"servername", T}, {"dbname", T}, {"backupname", T},
                 {"creationtime", "TEXT"}, {"tablename", T}, {"backup_format", "INTEGER"},
                 {"isok", "INTEGER"}, {"outputfiletype", "INTEGER"}}));
    EXPECT_EQ(Columns(db, "tbljobreport"),
              (M{{"id", "INTEGER"}, {"jobid", "INTEGER"}, {"jobname", T}, {"filename", T},
                 {"jobtype", "INTEGER"}, {"creation_time", "TEXT"}, {"jobstate", "INTEGER"}}));
    EXPECT_EQ(Columns(db, "mailsettings"),
              (M{{"id", "INTEGER"}, {"setting_alias", T}, {"mailserver", T}, {"mailport", "INTEGER"},
                 {"mailauth", "INTEGER"}, {"mailaccount", T}, {"mailpassword", T}, {"mailsender", T},
                 {"usessl", "INTEGER"}}));

    // Text columns compare without regard to case, as Jet's did.
    auto ddl = db.Query("select sql from sqlite_master where name='tbljob'");
    ASSERT_TRUE(ddl && !ddl->Eof());
    // The search text has the two spaces found in the table statement, so changing that spacing
    // breaks this check even if the collation is kept.
    EXPECT_NE(ddl->FieldByName("sql").AsString().find("jobname  TEXT COLLATE NOCASE"), std::string::npos);

    // Ids count up, and a second open of a current file runs nothing.
    ASSERT_TRUE(db.Execute("insert into tbljob (jobname) values ('a')"));
    ASSERT_TRUE(db.Execute("insert into tbljob (jobname) values ('b')"));
    // Two inserts into an empty table give ids 1 and 2, showing ids start at 1 and rise by one.
    EXPECT_EQ(db.LastInsertId(), 2);
    db.Close();
    // Reopening a version-5 file must succeed and leave the version at 5.
    ASSERT_EQ(OpenCatalogFile(db, a, path, error), CatalogOpenResult::Ok);
    EXPECT_EQ(Version(db), 5);
    // No temporary file is left behind.
    for (auto& e : std::filesystem::directory_iterator(DataDir()))
        EXPECT_EQ(e.path().filename().string().find(".new"), std::string::npos) << e.path();
}

// Upgrading from version 1 fills the new outputfiletype from each backup name: the ".xml.bak" row
// reads 1 and the ".sql.gz" row reads 0.
TEST_F(CatalogTest, UpgradesAVersionOneFile)
{
    std::string path = CatalogFilePath();
    MakeOldCatalog(path, 1);
    {
        // The scope closes this connection before OpenCatalogFile opens the same file.
        TCatalogDb db;
        ASSERT_TRUE(db.Open(path));
        ASSERT_TRUE(db.Execute("insert into tblbackups (backupname) values ('/b/shop_2024.xml.bak')"));
        ASSERT_TRUE(db.Execute("insert into tblbackups (backupname) values ('/b/shop_2024.sql.gz')"));
    }
    TCatalogDb db;
    Access a(db);
    std::string error;
    ASSERT_EQ(OpenCatalogFile(db, a, path, error), CatalogOpenResult::Ok);
    EXPECT_EQ(Version(db), 5);
    auto q = db.Query("select backupname, outputfiletype from tblbackups order by id");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->FieldByName("outputfiletype").AsInteger(), 1);
    q->Next();
    EXPECT_EQ(q->FieldByName("outputfiletype").AsInteger(), 0);
}

// A version-3 file is brought to version 5, and the mailsettings table gains all 9 columns of a
// new file.
TEST_F(CatalogTest, UpgradesAVersionThreeFileAndOldRowsReadAsZero)
{
    std::string path = CatalogFilePath();
    MakeOldCatalog(path, 3);
    {
        TCatalogDb db;
        ASSERT_TRUE(db.Open(path));
        ASSERT_TRUE(db.Execute("insert into tbljob (jobname) values ('old')"));
    }
    TCatalogDb db;
    Access a(db);
    std::string error;
    ASSERT_EQ(OpenCatalogFile(db, a, path, error), CatalogOpenResult::Ok);
    EXPECT_EQ(Version(db), 5);
    EXPECT_EQ(Columns(db, "mailsettings").size(), 9u);
    auto q = db.Query("select * from tbljob");
    ASSERT_TRUE(q && !q->Eof());
    // Columns added with a default take it; the others read as 0 or "".
    EXPECT_EQ(q->FieldByName("useemail").AsString(), "0");
    EXPECT_EQ(q->FieldByName("tablelevel").AsString(), "0");
    // mailto was added without a default, so the old row holds null there.
    EXPECT_TRUE(q->FieldByName("mailto").IsNull());
    EXPECT_EQ(q->FieldByName("filters").AsString(), "");
}

// A mailcc column placed in advance makes a version-4 step fail. The open must report
// UpgradeFailed, show a message and close the database. The file must stay at version 3 with its
// data.
TEST_F(CatalogTest, AFailureInsideAVersionLeavesThePreviousOneIntact)
{
    std::string path = CatalogFilePath();
    MakeOldCatalog(path, 3);
    {
        // A column of version 4 is there already: its add-column step fails.
        TCatalogDb db;
        ASSERT_TRUE(db.Open(path));
        ASSERT_TRUE(db.Execute("alter table tbljob add column [mailcc] memo"));
        ASSERT_TRUE(db.Execute("insert into tbljob (jobname) values ('kept')"));
    }
    TCatalogDb db;
    Access a(db);
    std::string error;
    EXPECT_EQ(OpenCatalogFile(db, a, path, error), CatalogOpenResult::UpgradeFailed);
    EXPECT_FALSE(a.messages.empty());
    EXPECT_FALSE(db.IsOpen());

    ASSERT_TRUE(db.Open(path));
    // Reopening directly shows the stored version is still 3.
    EXPECT_EQ(Version(db), 3);
    auto cols = Columns(db, "tbljob");
    EXPECT_EQ(cols.count("useemail"), 0u);  // the steps before the failure were rolled back
    EXPECT_EQ(cols.count("mailto"), 0u);
    auto q = db.Query("select jobname from tbljob");
    ASSERT_TRUE(q && !q->Eof());
    EXPECT_EQ(q->FieldByName("jobname").AsString(), "kept");
}

// Two bad files are checked: one with no dbver table, then one whose dbver is empty. Each must
// give ConnectFailed with its own exact message, raise no messages and leave the database closed.
TEST_F(CatalogTest, ReportsAnUnreadableVersionAndAnEmptyVersionTable)
{
    std::string path = CatalogFilePath();
    {
        TCatalogDb db;
        ASSERT_TRUE(db.Open(path, true));
        ASSERT_TRUE(db.Execute("create table other (a integer)"));
    }
    TCatalogDb db;
    Access a(db);
    std::string error;
    // A database without the version table is no catalogue: said so, not "no such table".
    EXPECT_EQ(OpenCatalogFile(db, a, path, error), CatalogOpenResult::ConnectFailed);
    // The message is compared in full, path included, so any rewording fails this test.
    EXPECT_EQ(error, "The file " + path + " is not a catalogue: it has no version table (dbver).");
    EXPECT_TRUE(a.messages.empty());
    EXPECT_FALSE(db.IsOpen());

    // A dbver without its row is said so too, not "table dbver already exists" from a
    // script run again from its first step; the file is left as it was.
    ASSERT_TRUE(db.Open(path));
    ASSERT_TRUE(db.Execute("create table dbver (vernum integer)"));
    db.Close();
    a.messages.clear();
    error.clear();
    EXPECT_EQ(OpenCatalogFile(db, a, path, error), CatalogOpenResult::ConnectFailed);
    EXPECT_EQ(error, "The file " + path + " is a damaged catalogue: its version table (dbver) has no row.");
    EXPECT_TRUE(a.messages.empty());
    EXPECT_FALSE(db.IsOpen());
    ASSERT_TRUE(db.Open(path));
    auto tables = db.Query("select count(*) as rc from sqlite_master where type='table'");
    ASSERT_TRUE(tables);
    // Only "other" and the empty dbver exist, which proves the refused open created nothing.
    EXPECT_EQ(tables->FieldByName("rc").AsInteger(), 2);
}

TEST_F(CatalogTest, ALeftoverOfAnInterruptedCreationDoesNotBlockTheNextOpen)
{
    std::string path = CatalogFilePath();
    // The leftover is named like the path plus ".new" and digits, the pattern the first test looks
    // for. Opening must still create a valid version-5 catalogue.
    WriteFileText(path + ".new999999", "half a file");
    TCatalogDb db;
    Access a(db);
    std::string error;
    ASSERT_EQ(OpenCatalogFile(db, a, path, error), CatalogOpenResult::Ok);
    EXPECT_EQ(Version(db), 5);
}

// Eight threads open the missing file at once. Each must see a version-5 catalogue, and dbver must
// end with one row, so the version row was written once.
TEST_F(CatalogTest, ManyOpenersAtOnceCreateOneCatalogue)
{
    std::string path = CatalogFilePath();
    std::vector<std::thread> threads;
    // Atomic because the threads increment it concurrently.
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            TCatalogDb db;
            Access a(db);
            std::string error;
            if (OpenCatalogFile(db, a, path, error) == CatalogOpenResult::Ok && Version(db) == 5)
                ++ok;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok.load(), 8);
    TCatalogDb db;
    ASSERT_TRUE(db.Open(path));
    auto q = db.Query("select count(*) as n from dbver");
    EXPECT_EQ(q->FieldByName("n").AsInteger(), 1);
}

// LocateCatalog moves catalog.dat from the given program folder into the data folder, and leaves
// none behind in the program folder.
TEST_F(CatalogTest, LocateMovesAnOlderCatalogueIntoTheDataFolder)
{
    TempDir programDir;
    WriteFileText(programDir.File("catalog.dat"), "old catalogue");
    LocateCatalog(programDir.Path());
    EXPECT_EQ(ReadFileText(CatalogFilePath()), "old catalogue");
    EXPECT_FALSE(std::filesystem::exists(programDir.File("catalog.dat")));

    WriteFileText(programDir.File("catalog.dat"), "another");
    LocateCatalog(programDir.Path());  // the data folder has one now: nothing moves
    EXPECT_EQ(ReadFileText(CatalogFilePath()), "old catalogue");
}

// Each awkward name is inserted through TSqlMaker, found again with a SqlQuote-built where clause,
// and then updated. Every name must keep its exact text and get its own row.
TEST_F(CatalogTest, HostileNamesRoundTripAndCaseIsIgnored)
{
    TCatalogDb db;
    Access a(db);
    std::string error;
    ASSERT_EQ(OpenCatalogFile(db, a, CatalogFilePath(), error), CatalogOpenResult::Ok);
    const std::vector<std::string> names = {"O'Brien", "100% sure", "#2024-01-01#", "a; drop table tbljob",
                                            "x -- y", "'; --", "\\backslash\\", "text(50) memo"};
    for (const std::string& name : names) {
        // The second argument is 0 for both the insert and the update built below.
        TSqlMaker m("tbljob", 0);
        m.AddString("jobname", name);
        // The date is expected back as the text "2024-03-05 14:07:09", as checked below.
        m.AddDateTime("lastruntime", EncodeDateTime(2024, 3, 5, 14, 7, 9));
        ASSERT_TRUE(db.Execute(m.GetSql())) << name << ": " << db.LastError();
        int64_t id = db.LastInsertId();

        auto q = db.Query(Format("select * from tbljob where jobname=%s", SqlQuote(name).c_str()));
        ASSERT_TRUE(q && !q->Eof()) << name;
        EXPECT_EQ(q->FieldByName("id").AsInt64(), id);
        EXPECT_EQ(q->FieldByName("jobname").AsString(), name);
        EXPECT_EQ(q->FieldByName("lastruntime").AsString(), "2024-03-05 14:07:09");

        TSqlMaker u("tbljob", 0);
        // In update mode GetSql gives no where clause, so the id is appended here. The cast
        // matches %lld on every platform.
        u.SetUpdateMode();
        u.AddString("description", name + "!");
        ASSERT_TRUE(db.Execute(u.GetSql() + Format(" where id=%lld", static_cast<long long>(id))));
    }
    auto q = db.Query("select count(*) as n from tbljob");
    // One row per name shows no name was split or turned into extra statements.
    EXPECT_EQ(q->FieldByName("n").AsInteger(), static_cast<int>(names.size()));
    // Text compares without regard to case.
    q = db.Query(Format("select description from tbljob where jobname=%s", SqlQuote("o'brien").c_str()));
    ASSERT_TRUE(q && !q->Eof());
    EXPECT_EQ(q->FieldByName("description").AsString(), "O'Brien!");
    // Every stored lastruntime is one second before the bound, so all rows match the #...#
    // comparison.
    q = db.Query("select count(*) as n from tbljob where lastruntime < #2024-03-05 14:07:10#");
    EXPECT_EQ(q->FieldByName("n").AsInteger(), static_cast<int>(names.size()));
}
