/*
 * Helps restore tests describe restore items, write them as the XML that a job's resbackups holds,
 * and run against a MySQL test server. RestoreItemText and its builders set up each item, and
 * RestoreSettingsText turns a list of them into the settings text. RestoreFixture registers the
 * test server as "local" in the catalogue, adds backup rows and runs SQL. Every name handed out by
 * DbName is dropped in TearDown when a server exists.
 */
#pragma once
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "backup_job_fixture.h"
#include "restore_settings.h"

// One item of a restore settings text, as the restore editor writes it.
struct RestoreItemText {
    // 0 is a database item and 1 a table item; tablename is written only for 1.
    int backuplevel = 0;
    std::string servername = "local";
    std::string dbname;
    std::string tablename;
    std::string charset = "<Default>";
    std::string target_server = "local";
    std::string target_dbname;
    int overwrite = 0;
    // 1 selects the backup by backup_id; for any other value backup_id is not written.
    int backup_selection = 0;
    int backup_id = 0;
};

// Builders for items, as designated initialisers would leave warnings behind.
inline RestoreItemText Item(const std::string& dbname, const std::string& target_dbname)
{
    RestoreItemText i;
    i.dbname = dbname;
    i.target_dbname = target_dbname;
    return i;
}
inline RestoreItemText ById(RestoreItemText i, int id)
{
    i.backup_selection = 1;
    i.backup_id = id;
    return i;
}
inline RestoreItemText Overwriting(RestoreItemText i)
{
    i.overwrite = 1;
    return i;
}
inline RestoreItemText OfTable(RestoreItemText i, const std::string& table)
{
    i.backuplevel = 1;
    i.tablename = table;
    return i;
}

// Only &, < and > are replaced, which is enough for element text: "a<b" becomes "a&lt;b".
inline std::string XmlEscape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

inline std::string RestoreSettingsText(const std::vector<RestoreItemText>& items)
{
    std::string x = "<?xml version=\"1.0\"?>\n<restore>\n";
    // Appends one element with no line break; only the end of each item adds a newline.
    auto el = [&](const char* name, const std::string& v) { x += std::string("<") + name + ">" + XmlEscape(v) + "</" + name + ">"; };
    for (const RestoreItemText& i : items) {
        x += "<restore_item>";
        el("backuplevel", std::to_string(i.backuplevel));
        el("servername", i.servername);
        el("dbname", i.dbname);
        if (i.backuplevel == 1)
            el("tablename", i.tablename);
        el("charset", i.charset);
        el("target_server", i.target_server);
        el("target_dbname", i.target_dbname);
        el("overwrite", std::to_string(i.overwrite));
        el("backup_selection", std::to_string(i.backup_selection));
        if (i.backup_selection == 1)
            el("backup_id", std::to_string(i.backup_id));
        x += "</restore_item>\n";
    }
    return x + "</restore>\n";
}

// The catalogue with a data module and the test server registered as "local". Database
// names carry the process id, as tests run side by side against one server.
class RestoreFixture : public BackupJobFixture {
protected:
    void SetUp() override
    {
        BackupJobFixture::SetUp();
        // Without a test server no server row is inserted, so tests that need one must skip.
        haveServer_ = GetMySqlTestServer(server_);
        if (haveServer_)
            InsertServer(TestServerRow(server_, "local"));
    }
    void TearDown() override
    {
        // Drops every name DbName handed out, whether or not the test created it; "if exists"
        // keeps the missing ones from failing.
        if (haveServer_)
            for (const std::string& db : made_)
                RunMySql(server_, "drop database if exists `" + db + "`");
        BackupJobFixture::TearDown();
    }
    // A database name of this test; dropped at the end.
    std::string DbName(const std::string& stem)
    {
        // The process id keeps names apart when tests run in parallel: pid 4242 and stem "shop"
        // give "rt4242_shop".
        std::string name = "rt" + std::to_string(getpid()) + "_" + stem;
        made_.push_back(name);
        return name;
    }
    int InsertBackup(const std::string& dbname, const std::string& file, int format, const std::string& created,
                     int isok = 1, int outputfiletype = 0, const std::string& tablename = "",
                     const std::string& servername = "local")
    {
        // backuplevel follows tablename (empty gives 0), jobid 1 and jobname "nightly" are fixed,
        // and the format is stored as text.
        return static_cast<int>(InsertRow("tblbackups", {{"jobid", 1},
                                                         {"backuplevel", tablename.empty() ? 0 : 1},
                                                         {"jobtype", 0},
                                                         {"isok", isok},
                                                         {"outputfiletype", outputfiletype},
                                                         {"jobname", "nightly"},
                                                         {"servername", servername},
                                                         {"dbname", dbname},
                                                         {"tablename", tablename},
                                                         {"backupname", file},
                                                         {"backup_format", std::to_string(format)},
                                                         {"creationtime", created}}));
    }
    std::string Sql(const std::string& sql, const std::string& db = "")
    {
        CommandResult r = RunMySql(server_, sql, db);
        // A failing command fails the test, but its output is still returned.
        EXPECT_EQ(r.exitCode, 0) << sql << "\n" << r.output;
        return r.output;
    }
    // A defaults file (mode 0600) with the test server's password, for mysqldump and mysql
    // run by hand: "--defaults-extra-file=" and its path.
    std::string ClientDefaultsFile(const std::string& name = "client.cnf")
    {
        const std::string cnf = root_.File(name);
        // The password is written in double quotes, and the mode is set to 0600 after writing.
        WriteFileText(cnf, "[client]\npassword=\"" + server_.password + "\"\n");
        chmod(cnf.c_str(), 0600);
        return cnf;
    }
    bool DatabaseExists(const std::string& db)
    {
        // Any output means the schemata query found a row with that name.
        return !Sql("select schema_name from information_schema.schemata where schema_name='" + db + "'").empty();
    }

    MySqlTestServer server_;
    bool haveServer_ = false;
    std::vector<std::string> made_;
};
