// The backup job editor on a real catalogue and the MariaDB test server: the rows it
// writes, read back the way the agent reads them.
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "backup_edit.h"
#include "check_tree_view.h"
#include "job_editors.h"
#include "widget_scheduler.h"
#include "accessible.h"
#include "hotlink_label.h"
#include "sql_maker.h"
#include "widget_backup_options.h"
#include "widget_mysql_db.h"
#include "widget_name_rule.h"
#include "catalog_rows.h"
#include "dump_options.h"
#include "helpers.h"
#include "server_listing.h"
#include "manager_fixture.h"
#include "selection_text.h"
#include "silent_server.h"
#include "tab_chain.h"

namespace {

// Names that must come through every layer as they are.
constexpr const char* kOddDatabase = "it's 100% <a&b> \"q\" $x";
// The table created inside the odd database; its name holds a quote, percent sign, angle brackets,
// ampersand, double quote and dollar sign, which are the characters SQL, HTML and shell text treat
// specially.
constexpr const char* kOddTable = "t 1's %<&>\"$";
// Used as the job name when saving; the test checks that it reads back unchanged, and that a copy
// gets it with "Copy_of_" in front.
constexpr const char* kOddJobName = "Nightly 'a' 100% <b>&\"c\" $HOME";
// Typed into both password fields and stored as the encryption key, so the key column must also
// carry these characters unchanged.
constexpr const char* kOddKey = "k'ey %<&>\"$ 1";

// Wraps a name in backticks for the SQL text sent to the test server; the names passed here hold
// quotes, percent signs and angle brackets but no backtick.
std::string Quoted(const std::string& name)
{
    return "`" + name + "`";
}

}  // namespace

// Databases of this test process: <P>odd (the odd table and "plain") and <P>plain ("a"
// and "b"), dropped again whatever the outcome.
class BackupEditorTest : public ManagerFixture {
protected:
    // Defined below: adds a server row named "hung" that points at the port of a SilentServer.
    void InsertHungServer(SilentServer& silent);
    // Runs the base fixture first, then creates this process's two databases and the "local"
    // server row that every test chooses or stores.
    void SetUp() override
    {
        ManagerFixture::SetUp();
        REQUIRE_MARIADB(server_);
        // cleanup_ exists before any database is named, so each name it hands out is one it drops
        // again in TearDown, however the test ends.
        cleanup_ = std::make_unique<MySqlCleanup>(server_);
        // The process id keeps parallel test processes apart; for pid 4321 the plain database is
        // "vb_4321_plain" and the odd one is "vb_4321_" followed by kOddDatabase.
        const std::string prefix = Format("vb_%d_", static_cast<int>(getpid()));
        odd_ = cleanup_->Database(prefix + kOddDatabase);
        plain_ = cleanup_->Database(prefix + "plain");
        // Each database is dropped before it is created, so a leftover from an earlier run with
        // the same pid cannot make CREATE DATABASE fail; the odd database gets the odd table and
        // "plain", and the plain database gets "a" and "b".
        CommandResult r = RunMySql(server_, "DROP DATABASE IF EXISTS " + Quoted(odd_) + "; DROP DATABASE IF EXISTS " +
                                                Quoted(plain_) + "; CREATE DATABASE " + Quoted(odd_) +
                                                "; CREATE DATABASE " + Quoted(plain_) + "; CREATE TABLE " +
                                                Quoted(odd_) + "." + Quoted(kOddTable) + " (x INT); CREATE TABLE " +
                                                Quoted(odd_) + ".plain (x INT); CREATE TABLE " + Quoted(plain_) +
                                                ".a (x INT); CREATE TABLE " + Quoted(plain_) + ".b (x INT);");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // The server row "local" that ChooseServer and the stored jobs refer to, built from the
        // running test server.
        InsertServer(TestServerRow(server_, "local"));
    }
    void TearDown() override
    {
        // The editor goes first, then cleanup_ drops the databases, and only then is the base
        // fixture torn down.
        editor_.reset();
        cleanup_.reset();
        ManagerFixture::TearDown();
    }

    // The editor with its row read, as EditBackupJob opens it (not modal here).
    TBackupJobEditor& Open(int jobId = 0, bool copy = false)
    {
        // Replaces any editor an earlier Open made. jobId 0 opens a new job, and copy opens the
        // stored job as a new "Copy_of_" row. EXPECT rather than ASSERT, because the function
        // returns a reference.
        editor_ = std::make_unique<TBackupJobEditor>(jobId, copy);
        EXPECT_TRUE(editor_->LoadJob());
        editor_->show();
        return *editor_;
    }
    // The editor of the test: the modal one while it runs, else the one Open made.
    TBackupJobEditor& E() { return modal_ ? *modal_ : *editor_; }

    // Chooses a server as the user does (the drop-down) and waits for its list.
    void ChooseServer(const QString& name)
    {
        // findText returns -1 when the combo box has no such server, which the ASSERT below turns
        // into a failure.
        const int index = E().cmbserver->findText(name);
        ASSERT_GE(index, 0);
        E().cmbserver->setCurrentIndex(index);
        // setCurrentIndex does not emit QComboBox::activated, which fires only on a user's choice,
        // so the signal is emitted by hand to make the editor start listing the server.
        emit E().cmbserver->activated(index);
        // The tree lists in the background; the test goes on only once loading has ended, whether
        // the listing succeeded or not.
        ASSERT_TRUE(WaitUntil([&] { return !E().dbtree->IsLoading(); }));
    }
    QTreeWidgetItem* Node(const std::string& database, const std::string& table = "")
    {
        // The tree's first top-level item is the server node (its text is the server name), and
        // the databases are its children, with their tables below them.
        QTreeWidgetItem* root = E().dbtree->tv->topLevelItem(0);
        for (int i = 0; root && i < root->childCount(); ++i) {
            QTreeWidgetItem* db = root->child(i);
            if (db->text(0).toStdString() != database)
                continue;
            // An empty table name asks for the database node itself; otherwise only that
            // database's direct children are searched for the table.
            if (table.empty())
                return db;
            for (int j = 0; j < db->childCount(); ++j)
                if (db->child(j)->text(0).toStdString() == table)
                    return db->child(j);
        }
        // ADD_FAILURE is not fatal: the caller gets nullptr and goes on, which Tick and the
        // ASSERT_NE checks of the callers allow for.
        ADD_FAILURE() << "no node " << database << " " << table;
        return nullptr;
    }
    // Ticks a database (the whole database when table is empty) or a single table, the way the
    // tree's own check-state change does; nothing happens when the node is missing.
    void Tick(const std::string& database, const std::string& table = "")
    {
        if (QTreeWidgetItem* node = Node(database, table))
            E().dbtree->tv->ChangeNodeState(node, csChecked);
    }

    // OK under that name; the id of the row written, 0 when the editor stayed open.
    int Save(const std::string& jobName)
    {
        // The name is set just before OK, so every save in these tests writes the job name it is
        // given.
        E().edtjobname->setText(QString::fromStdString(jobName));
        QTest::mouseClick(E().btnok, Qt::LeftButton);
        // The editor stays open when a check refuses the save or asks the user to wait;
        // Boxes().messages then holds the reason.
        if (E().isVisible())
            return 0;
        EXPECT_EQ(E().result(), QDialog::Accepted);
        // After an accepted OK, the id the editor gave the row it wrote; when editing an existing
        // job this is that job's id.
        return E().SavedJobId();
    }
    // The row as the agent's job loader reads it.
    TJobRow Stored(int jobId)
    {
        // Loads through RecordingCatalogAccess over the fixture's Db(), so the values come back as
        // the agent's job loader parses them, not as the form wrote them.
        TJobRow row;
        RecordingCatalogAccess access(Db());
        EXPECT_EQ(row.Load(access, jobId), TRowLoad::Loaded);
        return row;
    }

    // The MariaDB server the tests list, dump and insert into.
    MySqlTestServer server_;
    // Drops the databases named in SetUp when it is reset in TearDown.
    std::unique_ptr<MySqlCleanup> cleanup_;
    // The full names of the two databases, with the process prefix already in front.
    std::string odd_, plain_;
    // The editor made by Open, kept alive until the next Open or TearDown.
    std::unique_ptr<TBackupJobEditor> editor_;
    // Set only while a modal editor from EditBackupJob runs, so that E(), and through it Node(),
    // address that dialog instead of editor_.
    TBackupJobEditor* modal_ = nullptr;
};

// One form setup for the parameterised save test, together with the checks it makes on the stored
// row.
struct SaveCase {
    // Used both as the test's name suffix and by PrintTo.
    const char* name;
    // Sets the form (the server "local" is chosen and listed before).
    std::function<void(BackupEditorTest&, TBackupJobEditor&)> set;
    // What the agent reads from the row.
    std::function<void(BackupEditorTest&, const TJobRow&)> check;
};

// Lets gtest print a case by its name in failure output instead of dumping the object's bytes.
void PrintTo(const SaveCase& c, std::ostream* os)
{
    *os << c.name;
}

// The parameterised fixture; its public accessors reach the protected database names and Tick from
// outside the class.
class BackupEditorSave : public BackupEditorTest, public ::testing::WithParamInterface<SaveCase> {
public:
    const std::string& Odd() const { return odd_; }
    const std::string& Plain() const { return plain_; }
    void TickNode(const std::string& database, const std::string& table = "") { Tick(database, table); }
};

// Every case shares the steps below: folder, server "local" listed, the plain database ticked, and
// a save under the odd name. The case's set runs between the tick and the save.
TEST_P(BackupEditorSave, AgentReadsWhatTheFormShows)
{
    const SaveCase& c = GetParam();
    Open();
    // The folder is a file path under the fixture's temporary root, compared below byte for byte
    // with the stored backuppath.
    E().edtbackuppath->setEditText(QString::fromStdString(root_.File("out")));
    ChooseServer("local");
    Tick(plain_);
    c.set(*this, E());
    const int id = Save(kOddJobName);
    // An id of 0 means the editor stayed open; the collected messages explain why.
    ASSERT_NE(id, 0) << Boxes().messages.join("\n").toStdString();
    const TJobRow row = Stored(id);
    EXPECT_EQ(row.jobtype, 0);
    EXPECT_EQ(row.jobname, kOddJobName);
    EXPECT_EQ(row.servername, "local");
    EXPECT_EQ(row.backuppath, root_.File("out"));
    // A whole ticked database parses as one entry with an empty table list; the odd database was
    // not ticked, so it does not appear.
    EXPECT_EQ(parse_selection_text(row.databases), (std::vector<TSelectionEntry>{{plain_, {}}}));
    c.check(*this, row);
}

// The last argument names each instantiated test after its case, for example
// Forms/BackupEditorSave.AgentReadsWhatTheFormShows/TreeIncludeDefaults.
INSTANTIATE_TEST_SUITE_P(
    Forms, BackupEditorSave,
    ::testing::Values(
        // A new job as it comes, but for its ticks: whole database and one odd table.
        SaveCase{"TreeIncludeDefaults",
                 [](BackupEditorTest&, TBackupJobEditor&) {},
                 [](BackupEditorTest&, const TJobRow& row) {
                     // Untouched form: tree mode with include, so both flags are false.
                     EXPECT_FALSE(row.isexclude);
                     EXPECT_FALSE(row.usefilter);
                     EXPECT_EQ(row.backup_format, 0);
                     EXPECT_EQ(row.outputfiletype, 0);
                     // The defaults of a new job: compression level 1 is stored even though
                     // compression itself is off (iscompress 0).
                     EXPECT_EQ(row.contenttype, 2);
                     EXPECT_EQ(row.compresslevel, 1);
                     EXPECT_EQ(row.iscompress, 0);
                     EXPECT_EQ(row.encryptbackup, 0);
                     // "<Default>" is the first charset entry; charset_switch gives no switch for
                     // it, so the dump runs with the server's charset.
                     EXPECT_EQ(row.defcharset, "<Default>");
                     EXPECT_EQ(charset_switch(row.defcharset), "");
                     EXPECT_EQ(row.namerule, "0[server]_[database]_[table]_[datetime]");
                     // Three space-separated numbers, read back by ParseBackupOptions as the
                     // option mask, the packet size and the buffer size.
                     EXPECT_EQ(row.backupoptions, "17412 8 4096");
                     // Expiry of 60 in unit 2, with deleting old backups off (purebackup 0).
                     EXPECT_EQ(row.expiredperiod, 60);
                     EXPECT_EQ(row.periodunit, 2);
                     EXPECT_EQ(row.purebackup, 0);
                     EXPECT_EQ(row.extra_options, "");
                     // The default filter text is stored even in tree mode; each line ends in CR
                     // LF.
                     EXPECT_EQ(row.filters, "*example_db\r\n*dbname.table*\r\n");
                 }},
        SaveCase{"TreeExcludeXmlRawPerTable",
                 [](BackupEditorTest&, TBackupJobEditor& e) {
                     // Selection index 1 is exclude, which the check reads back as isexclude true.
                     e.cmbselection->setCurrentIndex(1);
                     // The second output radio button is stored as 1; likewise the second format
                     // button is stored as 1.
                     e.rboutput2->setChecked(true);
                     e.rbbackupformat2->setChecked(true);
                     e.ckbtablelevel->setChecked(true);
                     // Backup type index 0 is stored as a content type whose switch is "
                     // --no-data".
                     e.cmbbackuptype->setCurrentIndex(0);
                     // Entry 22 is stored as its list text padded with blanks: "UTF-8 Unicode" is
                     // 13 characters plus 14 blanks, 27 in all. The agent maps it to the utf8mb4
                     // switch.
                     e.cmbcharset->setCurrentIndex(22);
                 },
                 [](BackupEditorTest&, const TJobRow& row) {
                     EXPECT_TRUE(row.isexclude);
                     EXPECT_FALSE(row.usefilter);
                     EXPECT_EQ(row.outputfiletype, 1);
                     EXPECT_EQ(row.backup_format, 1);
                     EXPECT_EQ(row.tablelevel, 1);
                     EXPECT_EQ(content_switch(row.contenttype), " --no-data");
                     EXPECT_EQ(row.defcharset, "UTF-8 Unicode" + std::string(14, ' '));
                     EXPECT_EQ(charset_switch(row.defcharset), " --default-character-set=\"utf8mb4\"");
                 }},
        SaveCase{"FilterIncludeGzip",
                 [](BackupEditorTest&, TBackupJobEditor& e) {
                     // Filter mode shows the filter panel instead of the tree; the tick made
                     // before stays in the tree and the saved selection still holds it.
                     e.rbfilter->setChecked(true);
                     // parse_filter_text splits each line at its first dot into a database mask
                     // and a table mask: "vb_*" has no table mask, and "it's*.t 1*" gives
                     // {"it's*", "t 1*"}.
                     e.mmfilter->setPlainText("vb_*\nit's*.t 1*\n");
                     // The third format button is stored as 2, and backup type index 1 as "
                     // --no-create-info".
                     e.rbbackupformat3->setChecked(true);
                     e.cmbbackuptype->setCurrentIndex(1);
                 },
                 [](BackupEditorTest&, const TJobRow& row) {
                     EXPECT_FALSE(row.isexclude);
                     EXPECT_TRUE(row.usefilter);
                     EXPECT_EQ(row.backup_format, 2);
                     EXPECT_EQ(content_switch(row.contenttype), " --no-create-info");
                     EXPECT_EQ(parse_filter_text(row.filters),
                               (std::vector<TFilterPattern>{{"vb_*", ""}, {"it's*", "t 1*"}}));
                 }},
        SaveCase{"FilterExcludeContainerEncrypted",
                 [](BackupEditorTest&, TBackupJobEditor& e) {
                     // Filter mode with exclude: both flags are stored as true.
                     e.rbfilter->setChecked(true);
                     e.cmbselection->setCurrentIndex(1);
                     // The last line has no newline, yet it is stored with one: every filter line
                     // is written with CR LF, giving "mysql\r\nsys\r\n".
                     e.mmfilter->setPlainText("mysql\nsys");
                     e.ckbcompress->setChecked(true);
                     // The high compression level is stored as 2; the load cases show low as 0 and
                     // medium as 1.
                     e.rbhigh->setChecked(true);
                     e.ckbencrypt->setChecked(true);
                     // The same odd key goes into both fields, so the password checks pass and the
                     // key is stored as typed.
                     e.edtpwd->setText(kOddKey);
                     e.edtconfirm->setText(kOddKey);
                 },
                 [](BackupEditorTest&, const TJobRow& row) {
                     EXPECT_TRUE(row.isexclude);
                     EXPECT_TRUE(row.usefilter);
                     EXPECT_EQ(row.backup_format, 0);
                     EXPECT_EQ(row.iscompress, 1);
                     EXPECT_EQ(row.compresslevel, 2);
                     EXPECT_EQ(row.encryptbackup, 1);
                     EXPECT_EQ(row.encrytionkey, kOddKey);
                     EXPECT_EQ(row.filters, "mysql\r\nsys\r\n");
                 }},
        // Off, the key is stored all the same and nothing checks it.
        SaveCase{"KeyTypedWithEncryptionOff",
                 [](BackupEditorTest&, TBackupJobEditor& e) {
                     // The two fields differ, and the save still succeeds because the password
                     // checks only apply with encryption on.
                     e.edtpwd->setText("typed");
                     e.edtconfirm->setText("other");
                 },
                 [](BackupEditorTest&, const TJobRow& row) {
                     EXPECT_EQ(row.encryptbackup, 0);
                     EXPECT_EQ(row.encrytionkey, "typed");
                 }},
        SaveCase{"OptionsRuleExtrasAndAgeing",
                 [](BackupEditorTest&, TBackupJobEditor& e) {
                     // Clears every option box except bits 12 and 18, so the stored mask holds
                     // exactly those two bits.
                     for (int bit = 0; bit < TWidgetBackupOptions::kOptionCount; ++bit)
                         e.options->OptionBox(bit)->setChecked(bit == 12 || bit == 18);
                     // The packet size spin box; with a value of 64, build_dump_options writes
                     // "--max_allowed_packet=64M".
                     e.options->spnpacketsize->setValue(64);
                     e.namerule->rbcustom->setChecked(true);
                     // A custom rule with a backslash between the date tag and the server tag,
                     // followed by the odd characters as literal text.
                     e.namerule->edtcustom->setText("[date]\\[server]-[database] it's %<&>\"$");
                     // Extra options with surrounding blanks and a line break; BuildExtraOptions
                     // turns them into " --single-transaction --skip-comments".
                     e.mmextra->setPlainText("  --single-transaction \n--skip-comments");
                     // Deleting old backups on is stored as purebackup 1; the period 1000 and unit
                     // index 3 are stored as they are.
                     e.ckbdeleteold->setChecked(true);
                     e.udexpiredperiod->setValue(1000);
                     e.cmbexpireunit->setCurrentIndex(3);
                 },
                 [](BackupEditorTest&, const TJobRow& row) {
                     int mask = 0, packet = 0, buffer = 0;
                     // ParseBackupOptions returns how many of the three numbers it read; 3 means
                     // mask, packet and buffer were all present.
                     ASSERT_EQ(ParseBackupOptions(row.backupoptions, mask, packet, buffer), 3);
                     // Bits 12 and 18 give the two switches and the spin box gives the packet
                     // switch, all in database scope.
                     EXPECT_EQ(build_dump_options(mask, packet, buffer, TDumpScope::Database),
                               " --no-create-db --lock-tables --max_allowed_packet=64M");
                     // Rendered with server "local", database "shop", no table and a date value of
                     // 0: the date tag becomes "1899-12-30", the backslash becomes a slash, and
                     // ".dat" is appended.
                     EXPECT_EQ(build_name_rule(read_name_rule(row.namerule), "local", "shop", "", 0, false),
                               "1899-12-30/[local]-[shop] it's %<&>\"$.dat");
                     EXPECT_EQ(BuildExtraOptions(row.extra_options), " --single-transaction --skip-comments");
                     EXPECT_EQ(row.purebackup, 1);
                     EXPECT_EQ(row.expiredperiod, 1000);
                     EXPECT_EQ(row.periodunit, 3);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// Whole databases and single tables with odd names: ticked, saved, read back as the same
// names, and ticked again when the job is opened.
TEST_F(BackupEditorTest, TickedNamesRoundTrip)
{
    // Ticks one table of the odd database and the whole plain database, then saves a new job and
    // reads back its selection.
    Open();
    E().edtbackuppath->setEditText(QString::fromStdString(root_.File("out")));
    ChooseServer("local");
    Tick(odd_, kOddTable);
    Tick(plain_);
    const int id = Save(kOddJobName);
    ASSERT_NE(id, 0);
    const TJobRow row = Stored(id);
    // The odd database keeps only its single ticked table, and the plain database is whole (empty
    // table list).
    std::vector<TSelectionEntry> expected{{odd_, {kOddTable}}, {plain_, {}}};
    std::vector<TSelectionEntry> read = parse_selection_text(row.databases);
    // Other tests' databases may stand between them; only ours are ticked.
    EXPECT_EQ(read.size(), 2u);
    for (const TSelectionEntry& e : expected)
        EXPECT_NE(std::find(read.begin(), read.end(), e), read.end()) << e.database;

    // The reopened job lists the server and ticks from the stored text: the odd database is
    // partial because only one of its two tables is ticked.
    Open(id);
    ASSERT_TRUE(WaitUntil([&] { return !E().dbtree->IsLoading(); }));
    EXPECT_TRUE(E().dbtree->IsLoaded());
    EXPECT_EQ(ReadCheckState(Node(odd_)), csPartial);
    EXPECT_EQ(ReadCheckState(Node(odd_, kOddTable)), csChecked);
    EXPECT_EQ(ReadCheckState(Node(plain_)), csChecked);
    // A second OK on the reopened job writes the same row id and the same selection text.
    EXPECT_EQ(Save(kOddJobName), id);
    EXPECT_EQ(Stored(id).databases, row.databases);

    // A copy ticks the same and becomes a row of its own.
    Open(id, true);
    ASSERT_TRUE(WaitUntil([&] { return !E().dbtree->IsLoading(); }));
    EXPECT_EQ(E().edtjobname->text(), QString("Copy_of_") + kOddJobName);
    const int copy = Save(std::string("Copy_of_") + kOddJobName);
    ASSERT_NE(copy, 0);
    EXPECT_NE(copy, id);
    EXPECT_EQ(Stored(copy).databases, row.databases);
    EXPECT_EQ(Stored(id).jobname, kOddJobName);
    // No message box appeared during the listings, saves or copy.
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join("\n").toStdString();
}

using StoredColumns = std::vector<std::pair<std::string, std::variant<std::nullptr_t, int64_t, std::string>>>;

// A server whose name holds quotes and the like is chosen, listed and found again.
TEST_F(BackupEditorTest, OddServerNameRoundTrips)
{
    // The server name holds quotes, percent, angle brackets, ampersand, double quote and a dollar
    // sign.
    const std::string name = "db 'one' 100% <&> \"$x\"";
    // A second row for the same test server, under the odd name.
    InsertServer(TestServerRow(server_, name));
    Open();
    E().edtbackuppath->setEditText("/tmp/out");
    ChooseServer(QString::fromStdString(name));
    // The listing under the odd name succeeded, so the tree is usable for ticking.
    ASSERT_TRUE(E().dbtree->IsLoaded());
    Tick(plain_);
    const int id = Save("odd server");
    ASSERT_NE(id, 0) << Boxes().messages.join("\n").toStdString();
    EXPECT_EQ(Stored(id).servername, name);
    Open(id);
    ASSERT_TRUE(WaitUntil([&] { return !E().dbtree->IsLoading(); }));
    // On reopening, the stored odd name selects the same combo box entry, and its listing restores
    // the tick.
    EXPECT_EQ(E().cmbserver->currentText().toStdString(), name);
    EXPECT_EQ(ReadCheckState(Node(plain_)), csChecked);
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join("\n").toStdString();
}

// A stored row for the load test, how the form must show it, and how it must be saved again.
struct LoadCase {
    const char* name;
    // Columns added to the base row; a value may be null, an integer or text.
    StoredColumns stored;
    // Checks the form after the load, then the row saved from it.
    std::function<void(TBackupJobEditor&)> form;
    std::function<void(const TJobRow&)> saved;
};

// Lets gtest print a load case by its name.
void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

// The parameterised fixture for stored rows going into the form and back out.
class BackupEditorLoad : public BackupEditorTest, public ::testing::WithParamInterface<LoadCase> {};

// A stored row into the form and back: odd stored values come out as the form shows them.
TEST_P(BackupEditorLoad, StoredValuesComeBackAsShown)
{
    const LoadCase& c = GetParam();
    // The base columns every stored row gets: the "local" server, a folder under the temporary
    // root, and the database "mysql" as the selection.
    Row columns{{"servername", std::string("local")}, {"backuppath", root_.File("out")},
                                {"databases", std::string("mysql\r\n")}};
    // The case's columns are appended after the base ones.
    columns.insert(columns.end(), c.stored.begin(), c.stored.end());
    // Inserts the row as job "stored" of type 0 and returns its id, which the save below must
    // write again.
    const int id = InsertJob("stored", 0, columns);
    Open(id);
    // The listing of "local" must end before the form's state is checked.
    ASSERT_TRUE(WaitUntil([&] { return !E().dbtree->IsLoading(); }));
    c.form(E());
    // Saved under the same name, so only the case's columns can differ from what was stored.
    ASSERT_EQ(Save("stored"), id) << Boxes().messages.join("\n").toStdString();
    c.saved(Stored(id));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BackupEditorLoad,
    ::testing::Values(
        LoadCase{"FilterModeTwoIsTheTree", {{"usefilter", 2}, {"isexclude", 5}},
                 [](TBackupJobEditor& e) {
                     // usefilter 2 is not 1, so the form shows the tree; isexclude 5 still leaves
                     // the selection at include. Both are saved as false.
                     EXPECT_TRUE(e.rbtree->isChecked());
                     EXPECT_EQ(e.dbpanels->currentWidget(), e.dbtree);
                     EXPECT_EQ(e.cmbselection->currentIndex(), 0);
                 },
                 [](const TJobRow& row) {
                     EXPECT_FALSE(row.usefilter);
                     EXPECT_FALSE(row.isexclude);
                 }},
        LoadCase{"FilterModeShowsTheFilters", {{"usefilter", 1}, {"filters", std::string("a*\r\nb.c?\r\n")}},
                 [](TBackupJobEditor& e) {
                     // usefilter 1 shows the filter panel, and the CR LF lines come back as plain
                     // lines with no trailing newline.
                     EXPECT_TRUE(e.rbfilter->isChecked());
                     EXPECT_EQ(e.dbpanels->currentWidget(), e.plfilter);
                     EXPECT_EQ(e.mmfilter->toPlainText(), "a*\nb.c?");
                 },
                 [](const TJobRow& row) { EXPECT_EQ(row.filters, "a*\r\nb.c?\r\n"); }},
        LoadCase{"UnknownFormatAndLevelKeepTheDefaults",
                 {{"backup_format", 7}, {"compresslevel", 9}, {"outputfiletype", 4}, {"contenttype", 8}, {"periodunit", 6}},
                 [](TBackupJobEditor& e) {
                     // Values outside the form's choices fall back: format to the first button,
                     // level to medium, output type 4 to the second button, and content type and
                     // period unit to 2.
                     EXPECT_TRUE(e.rbbackupformat1->isChecked());
                     EXPECT_TRUE(e.rbmedium->isChecked());
                     EXPECT_TRUE(e.rboutput2->isChecked());
                 },
                 [](const TJobRow& row) {
                     // Saved as the fallbacks: output type 1 here, though a new untouched job
                     // stores 0.
                     EXPECT_EQ(row.backup_format, 0);
                     EXPECT_EQ(row.compresslevel, 1);
                     EXPECT_EQ(row.outputfiletype, 1);
                     EXPECT_EQ(row.contenttype, 2);
                     EXPECT_EQ(row.periodunit, 2);
                 }},
        // The agent gives no switch for a text outside the table: neither does the form.
        LoadCase{"UnlistedCharsetIsTheDefault", {{"defcharset", std::string("utf8")}},
                 [](TBackupJobEditor& e) { EXPECT_EQ(e.cmbcharset->currentIndex(), 0); },
                 [](const TJobRow& row) { EXPECT_EQ(row.defcharset, "<Default>"); }},
        LoadCase{"ListedCharsetWithoutItsBlanks", {{"defcharset", std::string("Windows Cyrillic")}},
                 [](TBackupJobEditor& e) { EXPECT_EQ(e.cmbcharset->currentText().trimmed(), "Windows Cyrillic"); },
                 [](const TJobRow& row) { EXPECT_EQ(row.defcharset, "Windows Cyrillic" + std::string(11, ' ')); }},
        LoadCase{"KeepPeriodWithinItsRange", {{"expiredperiod", 5000}, {"purebackup", 1}},
                 [](TBackupJobEditor& e) { EXPECT_EQ(e.udexpiredperiod->value(), 1000); },
                 [](const TJobRow& row) {
                     EXPECT_EQ(row.expiredperiod, 1000);
                     EXPECT_EQ(row.purebackup, 1);
                 }},
        LoadCase{"BackupFolderKeepsItsBlanks", {{"backuppath", std::string(" /tmp/with blanks/ ")}},
                 [](TBackupJobEditor& e) { EXPECT_EQ(e.edtbackuppath->currentText(), " /tmp/with blanks/ "); },
                 [](const TJobRow& row) { EXPECT_EQ(row.backuppath, " /tmp/with blanks/ "); }},
        LoadCase{"KeyInBothFieldsHidden",
                 {{"encryptbackup", 1}, {"encrytionkey", std::string(kOddKey)}, {"iscompress", 1}, {"compresslevel", 0}},
                 [](TBackupJobEditor& e) {
                     // Both key fields hide their text, and both hold the stored key.
                     EXPECT_EQ(e.edtpwd->echoMode(), QLineEdit::Password);
                     EXPECT_EQ(e.edtconfirm->echoMode(), QLineEdit::Password);
                     EXPECT_EQ(e.edtconfirm->text(), kOddKey);
                     // Stored level 0 selects the low button, even with encryption and compression
                     // on.
                     EXPECT_TRUE(e.rblow->isChecked());
                 },
                 [](const TJobRow& row) {
                     EXPECT_EQ(row.encrytionkey, kOddKey);
                     EXPECT_EQ(row.encryptbackup, 1);
                     EXPECT_EQ(row.compresslevel, 0);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// A form change and the one message validation must show for it.
struct BackupCheckCase {
    const char* name;
    std::function<void(TBackupJobEditor&)> set;
    // The text of the message box expected from ValidateBackupInput.
    const char* message;  // the first check that fails
};

// Lets gtest print a check case by its name.
void PrintTo(const BackupCheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class BackupEditorChecks : public BackupEditorTest, public ::testing::WithParamInterface<BackupCheckCase> {};

// Starts from a form that would pass (folder, server, a tick), then breaks one thing.
TEST_P(BackupEditorChecks, FirstFailingCheckSpeaks)
{
    const BackupCheckCase& c = GetParam();
    Open();
    E().edtbackuppath->setEditText("/tmp/out");
    ChooseServer("local");
    Tick(plain_);
    c.set(E());
    // Cleared just before validation, so only messages from ValidateBackupInput are counted.
    Boxes().messages.clear();
    EXPECT_FALSE(E().ValidateBackupInput());
    // Exactly one message: validation stops at the first check that fails.
    ASSERT_EQ(Boxes().messages.size(), 1);
    EXPECT_EQ(Boxes().messages[0], c.message);
    // The cases type keys such as "secret1"; no message repeats a typed key.
    EXPECT_FALSE(Boxes().messages[0].contains("secret"));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, BackupEditorChecks,
    ::testing::Values(
        BackupCheckCase{"NoServer", [](TBackupJobEditor& e) { e.LoadServers(); }, "Please select a server."},
        BackupCheckCase{"NothingTicked",
                  [](TBackupJobEditor& e) { e.dbtree->tv->ChangeNodeState(e.dbtree->tv->topLevelItem(0), csUnchecked); },
                  "No database is selected."},
        BackupCheckCase{"EmptyFilter",
                  [](TBackupJobEditor& e) {
                      e.rbfilter->setChecked(true);
                      // Lines of blanks only count as no filter.
                      e.mmfilter->setPlainText(" \n ");
                  },
                  "Please enter a filter to select databases."},
        BackupCheckCase{"FilterTheAgentCannotRead",
                  [](TBackupJobEditor& e) {
                      e.rbfilter->setChecked(true);
                      // The '[' of "bad[" is its fourth character, and the message gives that
                      // position as (4).
                      e.mmfilter->setPlainText("good*\nbad[");
                  },
                  "'bad[' is an invalid mask at (4)"},
        BackupCheckCase{"FilterWithoutDatabaseMask",
                  [](TBackupJobEditor& e) {
                      e.rbfilter->setChecked(true);
                      // The part before the dot is empty, so the line has no database mask.
                      e.mmfilter->setPlainText(".t*");
                  },
                  "'.t*' cannot be written as a filter pattern"},
        BackupCheckCase{"BlankFolder", [](TBackupJobEditor& e) { e.edtbackuppath->setEditText("  "); }, "Please enter a backup folder."},
        BackupCheckCase{"NoKey", [](TBackupJobEditor& e) { e.ckbencrypt->setChecked(true); }, "Please enter a valid password."},
        BackupCheckCase{"KeysDiffer",
                  [](TBackupJobEditor& e) {
                      e.ckbencrypt->setChecked(true);
                      e.edtpwd->setText("secret1");
                      e.edtconfirm->setText("secret2");
                  },
                  "Passwords are not identical."},
        BackupCheckCase{"EmptyCustomRule",
                  [](TBackupJobEditor& e) {
                      // A custom rule with an empty text.
                      e.namerule->rbcustom->setChecked(true);
                      e.namerule->edtcustom->clear();
                  },
                  "Please input a backup name rule."}),
    [](const auto& info) { return std::string(info.param.name); });

// With exclude, an empty tick list passes validation, unlike include (see the NothingTicked case).
TEST_F(BackupEditorTest, ExcludeWithNothingTickedAndTheLinkPass)
{
    Open();
    E().edtbackuppath->setEditText("/tmp/out");
    ChooseServer("local");
    E().cmbselection->setCurrentIndex(1);
    EXPECT_TRUE(E().ValidateBackupInput());
    EXPECT_TRUE(Boxes().messages.isEmpty());
    // Clicking the help link opens exactly one URL, and it mentions mysqldump.
    emit E().Label4->clicked();
    ASSERT_EQ(Boxes().openedUrls.size(), 1);
    EXPECT_TRUE(Boxes().openedUrls[0].toString().contains("mysqldump"));
    // The charset takes only its list.
    EXPECT_FALSE(E().cmbcharset->isEditable());
    // The charset list has 37 fixed entries and takes no typed text.
    EXPECT_EQ(E().cmbcharset->count(), 37);
}

TEST_F(BackupEditorTest, BrowseTakesTheChosenFolder)
{
    Open();
    // Presets the answer of the next folder dialog; Boxes().shown records each dialog as "<kind>:
    // <title>".
    Boxes().AnswerPath(QString::fromStdString(root_.Path()));
    QTest::mouseClick(E().btnbrowse, Qt::LeftButton);
    EXPECT_EQ(E().edtbackuppath->currentText(), QString::fromStdString(root_.Path()));
    EXPECT_EQ(Boxes().shown, QStringList{"folder: Please select a backup folder"});
}

// A job whose server cannot be listed: the tree stays empty, and a save keeps the stored
// selection instead of writing the empty one over it, and says so.
TEST_F(BackupEditorTest, UnreachableServerKeepsTheStoredSelection)
{
    // Connect, read and write limits cut to 1 second so the failing listing ends soon; the local
    // struct puts the old limits back even when an ASSERT returns early.
    const MYSQL_TIMEOUTS saved = DefaultMySqlTimeouts();
    SetDefaultMySqlTimeouts({1, 1, 1});
    struct Restore {
        MYSQL_TIMEOUTS t;
        ~Restore() { SetDefaultMySqlTimeouts(t); }
    } restore{saved};
    auto down = TestServerRow(server_, "down");
    // The right host with the wrong password, so the listing fails to connect.
    down.dbpwd = "not-the-password";
    InsertServer(down);
    // Selection text: a whole database on one line, and a single table in brackets after its
    // database, each line ending in CR LF.
    const std::string stored = plain_ + "\r\n" + odd_ + "[" + kOddTable + "]\r\n";
    const int id = InsertJob("kept", 0, {{"servername", std::string("down")}, {"backuppath", std::string("/tmp/out")},
                                         {"databases", stored}});
    Open(id);
    ASSERT_TRUE(WaitUntil([&] { return !E().dbtree->IsLoading(); }));
    EXPECT_FALSE(E().dbtree->IsLoaded());
    ASSERT_EQ(Boxes().messages.size(), 1);
    // The connection failure is reported once, with the fixed prefix and without the password.
    EXPECT_TRUE(Boxes().messages[0].startsWith("Could not connect to the MySQL server: ")) << Boxes().messages[0].toStdString();
    EXPECT_FALSE(Boxes().messages[0].contains("not-the-password"));
    Boxes().messages.clear();

    ASSERT_EQ(Save("kept"), id);
    // The save keeps the stored text instead of the empty tree, and says so in one message.
    EXPECT_EQ(Stored(id).databases, stored);
    EXPECT_EQ(Boxes().messages,
              QStringList{"The databases of server down are not listed; the job keeps its stored database selection."});
}

// Another server chosen whose databases cannot be listed: the stored ticks belong to the
// job's own server and are not saved under the other one. Tree mode refuses the save until
// the list is in; filter mode reads no ticks and saves none; back on its own server the job
// keeps its ticks.
TEST_F(BackupEditorTest, AnotherServerIsSavedOnlyWithItsOwnList)
{
    // The same 1-second limits as above, restored on leaving.
    const MYSQL_TIMEOUTS saved = DefaultMySqlTimeouts();
    SetDefaultMySqlTimeouts({1, 1, 1});
    struct Restore {
        MYSQL_TIMEOUTS t;
        ~Restore() { SetDefaultMySqlTimeouts(t); }
    } restore{saved};
    auto down = TestServerRow(server_, "down");
    down.dbpwd = "not-the-password";
    InsertServer(down);
    const std::string stored = plain_ + "\r\n";
    // Each case stores a job on "local" with the given mode, switches it to "down", and checks
    // what OK does.
    struct Case {
        const char* name;
        bool filter;
        bool exclude;
        bool saved;             // OK closes the editor
        std::string databases;  // then stored (with the server "down")
    } cases[] = {
        {"TreeInclude", false, false, false, ""},
        {"TreeExclude", false, true, false, ""},
        {"Filter", true, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("moved ") + c.name;
        // Each case gets its own job named "moved <case>", so the cases share no row.
        const int id = InsertJob(name, 0, {{"servername", std::string("local")}, {"backuppath", std::string("/tmp/out")},
                                           {"databases", stored}, {"isexclude", c.exclude ? 1 : 0},
                                           {"usefilter", c.filter ? 1 : 0}, {"filters", std::string("*\r\n")}});
        Open(id);
        ASSERT_TRUE(WaitUntil([&] { return !E().dbtree->IsLoading(); }));
        // The job's own server lists first, so its stored ticks are in the tree before the switch.
        ASSERT_TRUE(E().dbtree->IsLoaded());
        ChooseServer("down");
        EXPECT_FALSE(E().dbtree->IsLoaded());
        Boxes().messages.clear();
        if (!c.saved) {
            // In tree modes OK stays open with the message below, and the row keeps "local" and
            // its ticks.
            EXPECT_EQ(Save(name), 0);
            EXPECT_EQ(Boxes().messages,
                      QStringList{"The databases of server down could not be listed, so the job cannot be saved "
                                  "with this server. Choose the server again to list its databases once more."});
            EXPECT_EQ(Stored(id).servername, "local");
            EXPECT_EQ(Stored(id).databases, stored);
            // Back on its own server, the stored ticks come back and are saved.
            Boxes().messages.clear();
            // Choosing "local" again lists it and restores the stored ticks, so the save succeeds
            // with the old selection.
            ChooseServer("local");
            ASSERT_EQ(Save(name), id);
            EXPECT_EQ(Stored(id).servername, "local");
            EXPECT_EQ(Stored(id).databases, stored);
        } else {
            // Filter mode saves with "down" and an empty selection text.
            ASSERT_EQ(Save(name), id);
            EXPECT_EQ(Stored(id).servername, "down");
            EXPECT_EQ(Stored(id).databases, c.databases);
        }
        // Messages of one case must not count in the next.
        Boxes().messages.clear();
    }
}

// The unchanged OK: a row holding what the form cannot hold is written back as it was,
// every column byte for byte.
TEST_F(BackupEditorTest, UnchangedOkWritesTheRowBackAsItWas)
{
    // First a plain saved job, then each oddity from JobOddities(true) is written raw into its
    // column.
    Open();
    ChooseServer("local");
    Tick(plain_);
    E().edtbackuppath->setEditText("/tmp/out");
    const int id = Save("unchanged");
    ASSERT_NE(id, 0) << Boxes().messages.join("|").toStdString();
    for (const TStoredOddity& odd : JobOddities(true)) {
        SCOPED_TRACE(odd.name);
        // Writes the oddity's bytes straight into the column, then takes the whole row as text for
        // the comparison.
        SetRawText("tbljob", id, odd.column, odd.bytes);
        const std::vector<std::string> before = RawRow("tbljob", id);
        Open(id);
        ASSERT_TRUE(WaitUntil([&] { return !E().dbtree->IsLoading(); }));
        ASSERT_TRUE(E().dbtree->IsLoaded());
        // OK with nothing changed must close the editor and leave every column as it was.
        QTest::mouseClick(E().btnok, Qt::LeftButton);
        EXPECT_FALSE(E().isVisible());
        EXPECT_EQ(RawRow("tbljob", id), before);
        EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join("|").toStdString();
        Boxes().messages.clear();
    }
}

// A server record "hung" on a port that takes the connection and says nothing.
void BackupEditorTest::InsertHungServer(SilentServer& silent)
{
    // A port of 0 would mean the silent server is not listening.
    ASSERT_NE(silent.Port(), 0);
    auto hung = TestServerRow(server_, "hung");
    // The host and port of the silent server replace those of the test server; the rest of the row
    // comes from TestServerRow.
    hung.dbhost = "127.0.0.1";
    hung.port = silent.Port();
    InsertServer(hung);
}

// Short connect and read limits for one test, so a silent server's listing ends soon.
struct TShortMySqlTimeouts {
    // The old limits are read in the member initializer, before the constructor body shortens them
    // to 2 seconds; the destructor restores them.
    MYSQL_TIMEOUTS saved = DefaultMySqlTimeouts();
    TShortMySqlTimeouts() { SetDefaultMySqlTimeouts({2, 2, 2}); }
    ~TShortMySqlTimeouts() { SetDefaultMySqlTimeouts(saved); }
};

// A server that takes the connection and says nothing: the window goes on answering while
// the tree waits, and OK meanwhile keeps the stored selection.
TEST_F(BackupEditorTest, SilentServerLeavesTheWindowAnswering)
{
    // The silent server lives for the whole test, so the connection is taken and never answered.
    SilentServer silent;
    InsertHungServer(silent);
    const int id = InsertJob("hung job", 0, {{"servername", std::string("hung")}, {"backuppath", std::string("/tmp/out")},
                                             {"databases", std::string("shop\r\n")}});
    const MYSQL_TIMEOUTS saved = DefaultMySqlTimeouts();
    // The 3-second limits are set before Open, so the listing Open starts uses them.
    SetDefaultMySqlTimeouts({3, 3, 3});
    struct Restore {
        MYSQL_TIMEOUTS t;
        ~Restore() { SetDefaultMySqlTimeouts(t); }
    } restore{saved};
    Open(id);
    // Straight after Open the listing has not ended, and the server node's text tells the user it
    // is connecting.
    EXPECT_TRUE(E().dbtree->IsLoading());
    EXPECT_TRUE(E().dbtree->tv->topLevelItem(0)->text(0).startsWith("Connecting to MySQL server hung"));
    // OK while the tree waits closes the editor and keeps the stored "shop\r\n".
    ASSERT_EQ(Save("hung job"), id);
    EXPECT_EQ(Stored(id).databases, "shop\r\n");
    // The listing ends by its time limit without a list.
    ASSERT_TRUE(WaitUntil([&] { return !E().dbtree->IsLoading(); }));
    EXPECT_FALSE(E().dbtree->IsLoaded());
}

// A new job whose server is still being listed has nothing to save yet: OK waits for it.
TEST_F(BackupEditorTest, NewJobWaitsForTheList)
{
    SilentServer silent;
    InsertHungServer(silent);
    TShortMySqlTimeouts shortTimeouts;
    Open();
    E().edtbackuppath->setEditText("/tmp/out");
    E().cmbserver->setCurrentIndex(E().cmbserver->findText("hung"));
    emit E().cmbserver->activated(E().cmbserver->currentIndex());
    ASSERT_TRUE(E().dbtree->IsLoading());
    // A new job has no stored selection to keep, so OK stays open and says to wait.
    EXPECT_EQ(Save("waits"), 0);
    EXPECT_EQ(Boxes().messages, QStringList{"The databases of server hung are still being listed, please wait."});
    // The editor also switches to the databases page, where the listing is shown.
    EXPECT_EQ(E().pc->currentWidget(), E().tsdb);
    // Waits for the listing to end before the test returns.
    ASSERT_TRUE(WaitUntil([&] { return !E().dbtree->IsLoading(); }));
}

// The job's server renamed away: said at load, and OK wants a server.
TEST_F(BackupEditorTest, MissingServerIsSaidAndMustBeChosen)
{
    // The job names a server that has no row.
    const int id = InsertJob("orphan", 0, {{"servername", std::string("gone")}, {"backuppath", std::string("/tmp/out")},
                                           {"databases", std::string("shop\r\n")}});
    Open(id);
    EXPECT_EQ(Boxes().messages, QStringList{"Server gone has been renamed or deleted."});
    // No entry is chosen for the missing server.
    EXPECT_EQ(E().cmbserver->currentIndex(), -1);
    Boxes().messages.clear();
    EXPECT_FALSE(E().ValidateBackupInput());
    EXPECT_EQ(Boxes().messages, QStringList{"Please select a server."});
    // As with the waiting listing, the failed check shows the databases page.
    EXPECT_EQ(E().pc->currentWidget(), E().tsdb);
}

// Another server chosen while the job's own is still being listed: the late answer of
// the first is not shown under the second.
TEST_F(BackupEditorTest, LateAnswerOfAnEarlierServerIsDropped)
{
    SilentServer silent;
    InsertHungServer(silent);
    TShortMySqlTimeouts shortTimeouts;
    Open();
    // The hung server is chosen first, and its listing is still running when "local" is chosen.
    E().cmbserver->setCurrentIndex(E().cmbserver->findText("hung"));
    emit E().cmbserver->activated(E().cmbserver->currentIndex());
    EXPECT_TRUE(E().dbtree->IsLoading());
    ChooseServer("local");
    EXPECT_TRUE(E().dbtree->IsLoaded());
    // The silent server's listing ends (by its timeout) and its answer is delivered.
    ServerWorkPool()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(E().dbtree->IsLoaded());
    // The late answer is dropped: the tree still shows "local" and no message appears.
    EXPECT_EQ(E().dbtree->tv->topLevelItem(0)->text(0), "local");
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join("\n").toStdString();
}

// From the dialog to a backup: New Backup, the server chosen, databases ticked, a daily
// schedule, OK; the agent runs the row it finds and backs up what was ticked.
TEST_F(BackupEditorTest, NewJobFromTheDialogRunsARealBackup)
{
    // The backups go into a temporary folder of their own.
    TempDir backups;
    {
        // The callback runs on the next modal dialog, the editor EditBackupJob opens, and fills it
        // in as a user would.
        TNextModal next([&](QDialog* d) {
            auto* e = qobject_cast<TBackupJobEditor*>(d);
            ASSERT_NE(e, nullptr);
            e->edtjobname->setText(kOddJobName);
            const int index = e->cmbserver->findText("local");
            e->cmbserver->setCurrentIndex(index);
            emit e->cmbserver->activated(index);
            ASSERT_TRUE(WaitUntil([&] { return !e->dbtree->IsLoading(); }));
            ASSERT_TRUE(e->dbtree->IsLoaded());
            // Set only while the callback runs, so that Node() searches this dialog's tree.
            modal_ = e;
            // A whole database and a single table are ticked by mouse clicks on the centre of each
            // check box, after scrolling the node into view.
            for (QTreeWidgetItem* node : {Node(odd_), Node(plain_, "b")}) {
                ASSERT_NE(node, nullptr);
                e->dbtree->tv->scrollToItem(node);
                const QRect box = e->dbtree->tv->CheckRect(node);
                QTest::mouseClick(e->dbtree->tv->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
            }
            e->rbbackupformat2->setChecked(true);
            e->edtbackuppath->setEditText(QString::fromStdString(backups.Path()));
            e->ckbuseschedule->setChecked(true);
            // Schedule type index 1 with scheduling on; the row then holds a next run time.
            e->schedule->cmbtype->setCurrentIndex(1);
            QTest::mouseClick(e->btnok, Qt::LeftButton);
            modal_ = nullptr;
        });
        // Returns true when the dialog was saved; modal_ is cleared again here in case the
        // callback returned early.
        EXPECT_TRUE(EditBackupJob(0, false, nullptr)) << Boxes().messages.join("\n").toStdString();
        modal_ = nullptr;
    }
    int jobId = 0;
    {
        RecordingCatalogAccess access(Db());
        // The job is found by its odd name, since EditBackupJob does not return the id.
        ASSERT_EQ(TJobRow::FindIdByName(access, kOddJobName, jobId), TRowLoad::Loaded);
    }
    const TJobRow row = Stored(jobId);
    EXPECT_EQ(row.use_schedule, 1);
    EXPECT_FALSE(row.nextruntime.empty());
    EXPECT_EQ(parse_selection_text(row.databases), (std::vector<TSelectionEntry>{{odd_, {}}, {plain_, {"b"}}}));

    // Runs the agent program on the stored row, passing the job id as "jobid=<id>".
    CommandResult run = RunProgram({std::string(VANDREL_BIN_DIR) + "/Quessel", Format("jobid=%d", jobId)});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::pair<std::string, std::string>> made;
    {
        // One row per backup made, sorted by database name: the odd database comes first because
        // its name continues with "it's" after the prefix and the other with "plain".
        auto q = OpenQuery("select dbname, tablename, backupname, isok from tblbackups where jobid=%d order by dbname", jobId);
        ASSERT_TRUE(q);
        for (; !q->Eof(); q->Next()) {
            EXPECT_EQ(GetFieldInt(*q, "isok"), 1);
            made.emplace_back(GetFieldStr(*q, "dbname") + "/" + GetFieldStr(*q, "tablename"), GetFieldStr(*q, "backupname"));
        }
    }
    // Two backups: the whole odd database (empty table name) and table b of the plain database.
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].first, odd_ + "/");
    EXPECT_EQ(made[1].first, plain_ + "/b");
    // Raw dumps: the ticked tables are in them, the unticked one is not.
    const std::string oddDump = ReadFileText(made[0].second);
    EXPECT_NE(oddDump.find(kOddTable), std::string::npos);
    // The whole-database dump holds both tables; the single-table dump holds b and not a.
    EXPECT_NE(oddDump.find("CREATE TABLE `plain`"), std::string::npos);
    const std::string plainDump = ReadFileText(made[1].second);
    EXPECT_NE(plainDump.find("CREATE TABLE `b`"), std::string::npos);
    EXPECT_EQ(plainDump.find("CREATE TABLE `a`"), std::string::npos);
}

// Every control of the editor's own pages is reached by Tab and named for screen readers.
TEST_F(BackupEditorTest, OwnPagesByKeyboardWithNames)
{
    // The tab chain is taken from the tab bar after a server is listed, so the tree and other
    // controls are in place.
    Open();
    ChooseServer("local");
    for (QWidget* page : {E().tsdb, E().tsbackupsettings, E().tsbackupoptions, E().tscompress, E().tsother}) {
        E().pc->setCurrentWidget(page);
        QList<QWidget*> controls;
        // Only controls a user could reach: visible in the editor, enabled, taking Tab focus, and
        // with no focus proxy.
        for (QWidget* w : page->findChildren<QWidget*>())
            if (w->isVisibleTo(&E()) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
                controls << w;
        ASSERT_FALSE(controls.isEmpty());
        const QList<QWidget*> chain = TabChain(E().pc->tabBar());
        for (QWidget* w : controls) {
            // Tab stops once in a group of radio buttons; the arrows move within it.
            QWidget* stop = w;
            // For a radio button, any sibling radio button in the chain counts; the last one found
            // becomes the stop.
            if (qobject_cast<QRadioButton*>(w))
                for (QRadioButton* r : w->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly))
                    if (ChainIndex(chain, r) >= 0)
                        stop = r;
            EXPECT_GE(ChainIndex(chain, stop), 0) << w->metaObject()->className() << " " << w->property("text").toString().toStdString();
            // The accessible name, or the control's "text" property when none is set.
            const QString name = w->accessibleName().isEmpty() ? w->property("text").toString() : w->accessibleName();
            EXPECT_FALSE(name.isEmpty()) << w->metaObject()->className() << " on " << E().pc->tabText(E().pc->indexOf(page)).toStdString();
        }
    }
    // All tabs shown at once.
    EXPECT_GE(E().width(), E().pc->tabBar()->sizeHint().width());
}

// A screen reader's user: the server and the schedule type chosen from their lists, a
// database ticked, through the accessibility interfaces only; the editor follows as it
// does for the mouse, and nothing on its pages is nameless.
TEST_F(BackupEditorTest, ServerScheduleAndTicksThroughTheAccessibilityInterfaces)
{
    Open();
    // The server is chosen through the combo box's accessible list, which starts the same listing
    // as the mouse does.
    ChooseAccessibly(E().cmbserver, E().cmbserver->findText(QStringLiteral("local")));
    ASSERT_TRUE(WaitUntil([&] { return !E().dbtree->IsLoading(); }));
    ASSERT_TRUE(E().dbtree->IsLoaded());
    EXPECT_EQ(E().dbtree->ServerName(), QStringLiteral("local"));

    QTreeWidgetItem* node = Node(plain_);
    ASSERT_NE(node, nullptr);
    E().dbtree->tv->scrollToItem(node);
    // Toggles the database's cell through its accessible action; the model then reads checked, and
    // the server node above it reads mixed.
    Act(CellOf(E().dbtree->tv, node), QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(ReadCheckState(node), csChecked);
    EXPECT_TRUE(CellOf(E().dbtree->tv, node)->state().checked);
    EXPECT_TRUE(CellOf(E().dbtree->tv, node->parent())->state().checkStateMixed);

    E().pc->setCurrentWidget(E().tssche);
    // Schedule type 2 is reported by GetType; switching to 1 changes the visible type panel.
    ChooseAccessibly(E().schedule->cmbtype, 2);
    EXPECT_EQ(E().schedule->GetType(), 2);
    QWidget* weekdays = E().schedule->typepanels->currentWidget();
    ChooseAccessibly(E().schedule->cmbtype, 1);
    EXPECT_NE(E().schedule->typepanels->currentWidget(), weekdays);

    // On each page in turn, no reachable control is nameless and no column header reads as empty
    // or as a number.
    for (int i = 0; i < E().pc->count(); ++i) {
        E().pc->setCurrentIndex(i);
        SCOPED_TRACE(E().pc->tabText(i).toStdString());
        EXPECT_EQ(UnnamedControls(&E()), "");
        EXPECT_EQ(HeadersWithoutName(&E()), "");
    }
}
