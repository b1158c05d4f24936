/*
 * Sets up and fills the catalogue that CatalogFixture tests run against. SetUp lets DataFolderTest
 * point the data folder at a temporary root first, then opens the catalogue file through a
 * RecordingCatalogAccess over the fixture's own connection and turns each message it recorded into
 * a test failure. TearDown closes that connection before the base restores the environment. Every
 * insert helper ends in InsertRow, which builds the statement with TSqlMaker from a list of typed
 * column values and returns the new row's id.
 */
#include "catalog_fixture.h"

#include "sql_maker.h"
#include "catalog.h"

void CatalogFixture::SetUp()
{
    // The base runs first because it sets ALLUSERSPROFILE to the temporary root, and that has to
    // happen before the catalogue is opened.
    DataFolderTest::SetUp();
    RecordingCatalogAccess access(db_);
    std::string error;
    // ASSERT leaves SetUp at once when the open fails, so any messages recorded before that are
    // not reported.
    ASSERT_EQ(OpenCatalogFile(db_, access, CatalogPath(), error), CatalogOpenResult::Ok) << error;
    // Any message the session showed counts as a failure even when the open succeeded, so a normal
    // open is expected to show none.
    for (const std::string& m : access.messages)
        ADD_FAILURE() << m;
}

void CatalogFixture::TearDown()
{
    // The fixture's connection is closed before the base tears down and restores or removes
    // ALLUSERSPROFILE.
    db_.Close();
    DataFolderTest::TearDown();
}

std::string CatalogFixture::CatalogPath() const
{
    return CatalogFilePath();
}

void CatalogFixture::Exec(const std::string& sql)
{
    ASSERT_TRUE(db_.Execute(sql)) << sql << ": " << db_.LastError();
}

int64_t CatalogFixture::InsertRow(const std::string& table, const Row& columns)
{
    // Each value is added according to its variant alternative. Null becomes the literal NULL. An
    // integer becomes its decimal text, so {"port", 3306} gives the field text 3306. Text goes
    // through AddString, which leaves the quoting to TSqlMaker.
    TSqlMaker maker(table, 0);
    for (const auto& [name, value] : columns) {
        if (std::holds_alternative<std::nullptr_t>(value))
            maker.AddField(name, "NULL");
        else if (const int64_t* i = std::get_if<int64_t>(&value))
            maker.AddField(name, std::to_string(*i));
        else
            maker.AddString(name, std::get<std::string>(value));
    }
    std::string sql = maker.GetSql();
    // EXPECT is used rather than ASSERT because this function returns a value. After a failure the
    // test goes on, and the id returned is whatever LastInsertId reports.
    EXPECT_TRUE(db_.Execute(sql)) << sql << ": " << db_.LastError();
    return db_.LastInsertId();
}

CatalogFixture::ServerRow CatalogFixture::TestServerRow(const MySqlTestServer& server, const std::string& name)
{
    ServerRow row;
    row.servername = name;
    row.dbhost = server.host;
    row.port = server.port;
    row.dbuser = server.user;
    row.dbpwd = server.password;
    return row;
}

int CatalogFixture::InsertServer(const ServerRow& r)
{
    // ServerRow's int fields are stored as the int64_t alternative, and the returned id is
    // narrowed to int.
    return static_cast<int>(InsertRow("tblserver", {{"servername", r.servername},
                                                    {"dbhost", r.dbhost},
                                                    {"port", r.port},
                                                    {"dbuser", r.dbuser},
                                                    {"dbpwd", r.dbpwd},
                                                    {"sslconn", r.sslconn},
                                                    {"key_path", r.key_path},
                                                    {"cert_path", r.cert_path},
                                                    {"ca_path", r.ca_path},
                                                    {"pem_path", r.pem_path},
                                                    {"cipher", r.cipher}}));
}

int CatalogFixture::InsertJob(const std::string& jobname, int jobtype, const Row& more)
{
    // jobname and jobtype come first and the caller's columns follow in their given order. A
    // column named in both places appears twice in the row.
    Row row = {{"jobname", jobname}, {"jobtype", jobtype}};
    row.insert(row.end(), more.begin(), more.end());
    return static_cast<int>(InsertRow("tbljob", row));
}

void CatalogFixture::InsertMailAccount(const MailRow& r)
{
    // The id is written explicitly from the row, and the id that InsertRow returns is dropped.
    InsertRow("mailsettings", {{"id", r.id},
                               {"setting_alias", r.setting_alias},
                               {"mailserver", r.mailserver},
                               {"mailport", r.mailport},
                               {"mailsender", r.mailsender},
                               {"mailaccount", r.mailaccount},
                               {"mailpassword", r.mailpassword},
                               {"mailauth", r.mailauth},
                               {"usessl", r.usessl}});
}
