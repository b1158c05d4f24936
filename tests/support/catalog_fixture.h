#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "catalog.h"
#include "catalog_db.h"
#include "catalog_session.h"
#include "test_support.h"

// The catalogue operations over one connection, as a data module would run them; every
// database error and message is kept in `messages`.
class RecordingCatalogAccess : public TCatalogSession {
public:
    explicit RecordingCatalogAccess(TCatalogDb& db) : db_(db) {}
    TCatalogDb& Db() override { return db_; }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;

private:
    TCatalogDb& db_;
};

// A catalogue at the current schema in a temporary data folder (<data folder>catalog.dat,
// where both programs look for it), and helpers that put rows into it the way the
// manager's editors do. Derive a fixture from it:
//
//   class MyTest : public CatalogFixture {};
//   TEST_F(MyTest, X) {
//       InsertServer(TestServerRow(server, "local"));
//       int job = InsertJob("nightly", 0, {{"servername", "local"}, {"backup_format", 2}});
//       ...
//   }
//
// Db() is a connection of its own, for setting rows up and reading what the code under
// test wrote; it stays open for the whole test (SQLite lets others write meanwhile).
class CatalogFixture : public DataFolderTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A column value: NULL, an integer, or a text (quoted as the catalogue quotes text).
    using Value = std::variant<std::nullptr_t, int64_t, std::string>;
    using Row = std::vector<std::pair<std::string, Value>>;

    TCatalogDb& Db() { return db_; }
    std::string CatalogPath() const;

    // Runs catalogue SQL (the Jet dialect the programs use); a failure fails the test.
    void Exec(const std::string& sql);
    // Inserts a row and returns its id (the counter of tables that have one).
    int64_t InsertRow(const std::string& table, const Row& columns);

    struct ServerRow {
        std::string servername = "local";
        std::string dbhost = "127.0.0.1";
        int port = 3306;
        std::string dbuser = "root";
        std::string dbpwd;
        int sslconn = 0;
        std::string key_path, cert_path, ca_path, pem_path, cipher;
    };
    // A server row that reaches the MariaDB test server.
    static ServerRow TestServerRow(const MySqlTestServer& server, const std::string& name = "local");
    int InsertServer(const ServerRow& row);

    // A job row with these columns set; every other column stays NULL, as in a row that
    // an older version wrote before later columns were added.
    int InsertJob(const std::string& jobname, int jobtype, const Row& more = {});

    struct MailRow {
        int id = 1;  // mailsettings.id is given by the manager, not counted
        std::string setting_alias = "office";
        std::string mailserver = "127.0.0.1";
        int mailport = 25;
        std::string mailsender = "backup@example.com";
        std::string mailaccount;
        std::string mailpassword;  // stored form
        int mailauth = 0;
        int usessl = 0;
    };
    void InsertMailAccount(const MailRow& row);

private:
    TCatalogDb db_;
};
