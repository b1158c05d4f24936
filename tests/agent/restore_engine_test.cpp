/*
 * Tests how the restore engine picks a backup for each restore item, how it gets the target
 * database ready on a MariaDB test server, and what mysql command it builds. The choice tests add
 * rows to the backup catalogue through the fixture's InsertBackup. They then call
 * find_latest_backup, find_backup_by_id, prepare_restore_job and run_restore_commands directly,
 * and match the TRecordingContext lines as "<level> <text>". The target tests begin with
 * REQUIRE_MARIADB and use the catalogue's "local" server. The command test needs no server and
 * compares only the built text and argument list.
 */
#include "restore_engine.h"

#include <gtest/gtest.h>

#include "recording_context.h"
#include "restore_fixture.h"

namespace {

class RestoreChoiceTest : public RestoreFixture {};

// Which backup a restore item takes when the job runs, and which it never takes.
TEST_F(RestoreChoiceTest, NewestSuccessfulSqlBackupIsChosen)
{
    // Each of the later rows is newer than /b/new.sql.gz but differs from it in one field: isok 0,
    // outputfiletype 1, a table, another server or another database. The expected choice therefore
    // holds only if every one of these fields is checked.
    InsertBackup("shop", "/b/old.sql", 1, "2024-05-01 10:00:00");
    int newest = InsertBackup("shop", "/b/new.sql.gz", 2, "2024-05-03 10:00:00");
    InsertBackup("shop", "/b/failed.sql", 1, "2024-05-04 10:00:00", /*isok=*/0);
    InsertBackup("shop", "/b/xml.xml.gz", 2, "2024-05-05 10:00:00", 1, /*outputfiletype=*/1);
    InsertBackup("shop", "/b/table.bak", 0, "2024-05-06 10:00:00", 1, 0, "orders");
    InsertBackup("shop", "/b/other-server.bak", 0, "2024-05-07 10:00:00", 1, 0, "", "remote");
    InsertBackup("shop2", "/b/other-db.bak", 0, "2024-05-08 10:00:00");

    DB_RESTORE_DATA item;
    item.servername = "local";
    item.dbname = "shop";
    int id = -1, format = -1;
    EXPECT_EQ(find_latest_backup(item, id, format), "/b/new.sql.gz");
    EXPECT_EQ(id, newest);
    EXPECT_EQ(format, 2);

    // A table item with a table name only matches table rows of that table, and the format comes
    // from that row: 0 here.
    item.backuplevel = 1;
    item.tablename = "orders";
    EXPECT_EQ(find_latest_backup(item, id, format), "/b/table.bak");
    EXPECT_EQ(format, 0);

    item.tablename = "";  // a table item without its table finds nothing
    EXPECT_EQ(find_latest_backup(item, id, format), "");
}

// Both rows have the same creationtime, so the tie goes to the row inserted second. The apostrophe
// in the database name has to survive the catalogue query.
TEST_F(RestoreChoiceTest, EqualTimesTakeTheLaterRowAndQuotesInNamesRoundTrip)
{
    InsertBackup("o'brien", "/b/first.sql", 1, "2024-05-01 10:00:00");
    int later = InsertBackup("o'brien", "/b/second.sql", 1, "2024-05-01 10:00:00");
    DB_RESTORE_DATA item;
    item.servername = "local";
    item.dbname = "o'brien";
    int id = 0, format = 0;
    EXPECT_EQ(find_latest_backup(item, id, format), "/b/second.sql");
    EXPECT_EQ(id, later);
}

// A lookup by id takes the row even with isok 0 and outputfiletype 1, which the newest-backup
// search skips. Id 0 matches no row and gives an empty path.
TEST_F(RestoreChoiceTest, ChosenIdIsTakenWhateverItHolds)
{
    int failedXml = InsertBackup("shop", "/b/x.xml", 1, "2024-05-01 10:00:00", 0, 1);
    int format = -1;
    EXPECT_EQ(find_backup_by_id(failedXml, format), "/b/x.xml");
    EXPECT_EQ(format, 1);
    EXPECT_EQ(find_backup_by_id(0, format), "");
}

TEST_F(RestoreChoiceTest, ItemsWithoutBackupAreReportedAndCountAsFailed)
{
    InsertBackup("shop", "/b/shop.sql", 1, "2024-05-01 10:00:00");
    TtblJob job;
    // Four items: one with a backup, a database with no rows, a table with no rows, and a
    // selection by id 0.
    job.resbackups = RestoreSettingsText({Item("shop", "x"), Item("none", "y"), OfTable(Item("shop", "z"), "t1"),
                                          ById(Item("shop", "w"), 0)});
    TRecordingContext ctx;
    std::vector<std::unique_ptr<DB_RESTORE_DATA>> items;
    ASSERT_TRUE(prepare_restore_job(&job, &ctx, items));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0]->backupfile, "/b/shop.sql");
    EXPECT_EQ(items[0]->backup_format, 1);
    EXPECT_TRUE(items[1]->backupfile.empty());
    EXPECT_TRUE(ctx.HasLine("2 No backup found for database local->none")) << ctx.AllText();
    EXPECT_TRUE(ctx.HasLine("2 No backup found for table local->shop->t1")) << ctx.AllText();
    // The item chosen by id is reported as a database item, without its table.
    EXPECT_TRUE(ctx.HasLine("2 No backup found for database local->shop")) << ctx.AllText();  // id 0

    // Nothing is restored, so nothing succeeded: the job failed.
    items.erase(items.begin());
    // The first item is erased, so the three that remain have no backup file: the result and the
    // job status are both 2.
    EXPECT_EQ(run_restore_commands(&job, &ctx, items), 2);
    EXPECT_EQ(job.status, 2);
}

TEST_F(RestoreChoiceTest, TextWithoutItemsFailsThePreparation)
{
    TtblJob job;
    TRecordingContext ctx;
    std::vector<std::unique_ptr<DB_RESTORE_DATA>> items;
    // Empty resbackups and a restore element with no items both fail preparation; run_restore_job
    // then fails and sets status 2.
    EXPECT_FALSE(prepare_restore_job(&job, &ctx, items));
    job.resbackups = "<restore/>";
    EXPECT_FALSE(prepare_restore_job(&job, &ctx, items));
    EXPECT_FALSE(run_restore_job(&job, &ctx));
    EXPECT_EQ(job.status, 2);
}

class RestoreTargetTest : public RestoreFixture {
protected:
    void SetUp() override
    {
        RestoreFixture::SetUp();
        // The "local" row is loaded only when a test server exists; each test still checks with
        // REQUIRE_MARIADB.
        if (haveServer_) {
            ASSERT_TRUE(server.LoadByName("local"));
        }
    }
    TtblServer server;
    TRecordingContext ctx;
};

TEST_F(RestoreTargetTest, MissingDatabaseIsCreatedAndAnExistingOneKept)
{
    REQUIRE_MARIADB(server_);
    std::string db = DbName("new`one");  // a backtick in the name stays part of the name
    bool created = false;
    // The first call finds no database and reports created; the second call finds it and keeps its
    // table and row.
    ASSERT_TRUE(prepare_restore_target(&ctx, server, db, 0, 0, &created)) << ctx.AllText();
    EXPECT_TRUE(created);
    Sql("create table t (a int); insert into t values (7)", db);
    ASSERT_TRUE(prepare_restore_target(&ctx, server, db, 0, 0, &created)) << ctx.AllText();
    EXPECT_FALSE(created);
    EXPECT_EQ(Sql("select a from t", db), "7\n");
}

TEST_F(RestoreTargetTest, OverwriteDropsOnlyForDatabaseItems)
{
    REQUIRE_MARIADB(server_);
    std::string db = DbName("over");
    Sql("create database `" + db + "`");
    Sql("create table t (a int); insert into t values (7)", db);

    // Overwrite with the table flag set leaves the database and its rows alone.
    ASSERT_TRUE(prepare_restore_target(&ctx, server, db, 1, 1, nullptr)) << ctx.AllText();  // table item
    EXPECT_EQ(Sql("select a from t", db), "7\n");

    bool created = true;
    // Overwrite on a database item empties the database: it still exists but has no tables.
    ASSERT_TRUE(prepare_restore_target(&ctx, server, db, 1, 0, &created)) << ctx.AllText();
    EXPECT_FALSE(created);  // it was there before: not this run's to remove again
    EXPECT_TRUE(DatabaseExists(db));
    EXPECT_EQ(Sql("show tables", db), "");
}

TEST_F(RestoreTargetTest, NameInOtherLetterCaseIsAnotherDatabaseOnACaseSensitiveServer)
{
    REQUIRE_MARIADB(server_);
    // With lower_case_table_names 0 the server treats names that differ only in case as different
    // databases.
    if (Sql("select @@lower_case_table_names") != "0\n")
        GTEST_SKIP() << "the test server ignores the letter case of names";
    std::string upper = DbName("Shop");
    std::string lower = DbName("shop");
    Sql("create database `" + upper + "`");
    bool created = false;
    // The lower-case name counts as missing even though the upper-case one exists, so it is
    // created.
    ASSERT_TRUE(prepare_restore_target(&ctx, server, lower, 0, 0, &created)) << ctx.AllText();
    EXPECT_TRUE(created);
    EXPECT_TRUE(DatabaseExists(lower));
}

TEST_F(RestoreTargetTest, UnreachableServerAndBadNameAreReported)
{
    REQUIRE_MARIADB(server_);
    // A copy of the loaded server on port 1; the error line names it in brackets and carries the
    // MySQL error text.
    TtblServer dead = server;
    dead.servername = "dead";
    dead.port = 1;
    EXPECT_FALSE(prepare_restore_target(&ctx, dead, DbName("x"), 0, 0));
    EXPECT_TRUE(ctx.HasLineContaining("2 Failed to connect to the MySQL server [dead]: MySQL error: ")) << ctx.AllText();

    // An empty database name gets past the connection and fails when the database is created.
    EXPECT_FALSE(prepare_restore_target(&ctx, server, "", 0, 0));
    EXPECT_TRUE(ctx.HasLineContaining("2 Failed to create the database: ")) << ctx.AllText();
}

}  // namespace

namespace {

// The mysql command of an item: the item's character set and target database (after the
// options, so a name with a leading dash stays a name); the password never in it. A
// script is read as from a file (no --binary-mode); a synchronization's dump is not.
TEST(RestoreCommand, CarriesTheItemsCharsetAndTargetButNoPassword)
{
    TtblServer server;
    server.dbhost = "db.example.com";
    server.dbuser = "restorer";
    server.dbpwd = "secret";
    server.port = 3307;
    DB_RESTORE_DATA item;
    // The trailing blanks in the description do not stop it from mapping to utf8mb4.
    item.charset = "UTF-8 Unicode   ";
    item.target_dbname = "-shop copy";
    TMySqlCommand cmd = build_restore_command(item, server);
    // The shown text masks the password as asterisks; the argument list omits it.
    EXPECT_EQ(cmd.Text(), "mysql -hdb.example.com -urestorer -p****** -P3307 --comments  --default-character-set=\"utf8mb4\" -shop copy");
    EXPECT_EQ(cmd.Arguments(), (std::vector<std::string>{"--host=db.example.com", "--user=restorer", "--port=3307",
                                                         "--comments", "--default-character-set=utf8mb4", "--", "-shop copy"}));
    item.charset = "<default>";
    // With "<default>" no character set option is added, so "--" moves up to index 4.
    EXPECT_EQ(build_restore_command(item, server).Arguments().at(4), "--");
    EXPECT_EQ(build_client_command(server, "", "x").Arguments().at(4), "--binary-mode");
}

}  // namespace
