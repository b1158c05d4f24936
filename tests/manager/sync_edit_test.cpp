// The synchronisation job editor on a real catalogue and the MariaDB test server: jobs it
// saves, read back by the agent's readers; its checks in both modes; stored jobs opened
// again; a job it made, run by the real agent.
#include <unistd.h>

#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "check_tree_view.h"
#include "manager_data.h"
#include "sync_edit.h"
#include "widget_sync.h"
#include "catalog_db.h"
#include "catalog_rows.h"
#include "dump_options.h"
#include "helpers.h"
#include "accessible.h"
#include "manager_fixture.h"
#include "tab_chain.h"
#include "sync_settings.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Replaces every "{P}" with prefix; with prefix "se_42_", "{P}src" becomes "se_42_src". Each
// search starts again from the beginning.
std::string WithPrefix(std::string text, const std::string& prefix)
{
    for (size_t p; (p = text.find("{P}")) != std::string::npos;)
        text.replace(p, 3, prefix);
    return text;
}

// Returns the first child whose first-column text equals name, or nullptr when parent is null or
// no child matches.
QTreeWidgetItem* Child(QTreeWidgetItem* parent, const std::string& name)
{
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0).toStdString() == name)
            return parent->child(i);
    return nullptr;
}

}  // namespace

// Source databases of this test: {P}src ('o k', `100%`) and {P}it's <&> ("x").
class SyncEditTest : public ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        REQUIRE_MARIADB(server_);
        // The process id in the prefix keeps databases of test processes running at the same time
        // on one server apart.
        prefix_ = Format("se_%d_", static_cast<int>(getpid()));
        cleanup_ = std::make_unique<MySqlCleanup>(server_);
        // The two copy databases are registered as well, since the agent test creates them.
        for (const char* db : {"{P}src", "{P}it's <&>", "{P}copy", "{P}copy \"2\" $x"})
            cleanup_->Database(P(db));
        // Database and table names carry a quote, a per cent sign, spaces, quotes and <&>, so the
        // quoting is tested from the tree to the stored settings and the agent.
        CommandResult r = RunMySql(server_, P("CREATE DATABASE `{P}src`; CREATE DATABASE `{P}it's <&>`;"
                                              "CREATE TABLE `{P}src`.`o k` (x INT); INSERT INTO `{P}src`.`o k` VALUES (1),(2);"
                                              "CREATE TABLE `{P}src`.`100%` (x INT);"
                                              "CREATE TABLE `{P}it's <&>`.`\"x\"` (x INT); INSERT INTO `{P}it's <&>`.`\"x\"` VALUES (7);"));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // "local" and "mirror" are two records of the test server; "other" gets a host that is not
        // the test server.
        InsertServer(TestServerRow(server_, "local"));
        // The same server under another record: what a synchronisation between two server
        // records of one machine looks like.
        InsertServer(TestServerRow(server_, "mirror"));
        ServerRow other = TestServerRow(server_, "other");
        other.dbhost = "192.0.2.1";
        InsertServer(other);
    }
    void TearDown() override
    {
        // The editor is destroyed before the cleanup and the fixture's teardown run.
        editor_.reset();
        cleanup_.reset();
        ManagerFixture::TearDown();
    }

public:
    // What the cases' steps use.
    std::string P(const std::string& text) const { return WithPrefix(text, prefix_); }

    // Replaces any earlier editor, loads the job (0 for a new one), shows it and waits up to 30
    // seconds until the source listing ends.
    TSyncJobEditor& Open(int jobId = 0, bool copy = false)
    {
        editor_ = std::make_unique<TSyncJobEditor>(jobId, copy, nullptr);
        EXPECT_TRUE(editor_->LoadJob());
        editor_->show();
        EXPECT_TRUE(WaitUntil([&] { return !editor_->sync->IsLoading(); }, 30000));
        return *editor_;
    }
    TSyncJobEditor& E() { return *editor_; }
    // QComboBox::setCurrentIndex does not emit activated, the signal of a user's choice, so it is
    // emitted by hand to run the editor's handlers; a missing entry fails the test.
    void Choose(QComboBox* combo, const QString& text)
    {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    // The sync tab is made current first; after the wait, IsListed must hold, so the listing
    // succeeded and did not just end.
    void ChooseSource(const QString& name)
    {
        E().pc->setCurrentWidget(E().tssync);
        Choose(E().cmbsource, name);
        ASSERT_TRUE(WaitUntil([&] { return !E().sync->IsLoading(); }, 30000));
        ASSERT_TRUE(E().sync->IsListed());
    }
    // Takes "db" or "db/table" with {P}, split at the first slash and looked up under the tree's
    // first top-level item; "{P}src/o k" finds table "o k" under the prefixed src.
    QTreeWidgetItem* Node(const std::string& path)
    {
        const std::string full = P(path);
        const size_t slash = full.find('/');
        QTreeWidgetItem* db = Child(E().tv->topLevelItem(0), full.substr(0, slash));
        return slash == std::string::npos ? db : Child(db, full.substr(slash + 1));
    }
    void Tick(const std::string& path, const std::string& target = "")
    {
        QTreeWidgetItem* node = Node(path);
        ASSERT_NE(node, nullptr) << path;
        E().tv->scrollToItem(node);
        // The first click, on the text, makes the node current; the second, on its box, ticks it;
        // the target field then belongs to that node.
        QTest::mouseClick(E().tv->viewport(), Qt::LeftButton, Qt::NoModifier, E().tv->TextRect(node).center());
        QTest::mouseClick(E().tv->viewport(), Qt::LeftButton, Qt::NoModifier, E().tv->CheckRect(node).center());
        ASSERT_EQ(ReadCheckState(node), csChecked);
        if (!target.empty()) {
            // The shown target name is selected and replaced by typing, as a user would.
            E().edtdb->selectAll();
            QTest::keyClicks(E().edtdb, QString::fromStdString(P(target)));
        }
    }
    // OK; true when the dialog accepted (the row saved).
    bool Ok()
    {
        // Runs the OK handler directly and reports whether the dialog was accepted.
        E().btnokClick();
        return E().result() == QDialog::Accepted;
    }
    TJobRow Row(int id)
    {
        // The row must load; any other result fails the test.
        TJobRow row;
        EXPECT_EQ(row.Load(*dm_, id), TRowLoad::Loaded);
        return row;
    }
    struct AgentView {
        int version = -1, overwrite = -1;
        std::string source, target;
        std::vector<std::string> lines;
        std::vector<std::unique_ptr<DB_SYNC_SETTINGS>> items;
    };
    // Parses the stored settings with both of the agent's readers: the database lines, and the
    // items with the job's charset.
    static AgentView ReadAsAgent(const TJobRow& row)
    {
        AgentView v;
        EXPECT_TRUE(read_sync_database_list(row.resbackups, v.version, v.source, v.target, v.overwrite, v.lines));
        EXPECT_TRUE(read_sync_items(row.resbackups, v.version, v.source, v.target, v.overwrite, row.defcharset, v.items));
        return v;
    }

protected:
    MySqlTestServer server_;
    std::string prefix_;
    std::unique_ptr<MySqlCleanup> cleanup_;
    std::unique_ptr<TSyncJobEditor> editor_;
};

// Jobs made in the editor, as the agent reads them.
struct SavedJobCase {
    // fill runs after the source "local" is listed, target "other" chosen and overwrite ticked;
    // lines are the expected "source=>target[table]" lines; isexclude and usefilter are 0 or 1;
    // filters and databases are the expected column texts.
    const char* name;
    std::function<void(SyncEditTest&)> fill;  // after the source "local" is listed
    std::vector<std::string> lines;           // "{P}" for the prefix
    int isexclude;
    int usefilter;
    std::string filters;
    std::string databases;
};
// Prints only the case name, so gtest reports name the case and not its fields.
void PrintTo(const SavedJobCase& c, std::ostream* os)
{
    *os << c.name;
}

class SyncEditSaves : public SyncEditTest, public ::testing::WithParamInterface<SavedJobCase> {};

TEST_P(SyncEditSaves, RowAsTheAgentReadsIt)
{
    const SavedJobCase& c = GetParam();
    Open();
    EXPECT_EQ(E().edtjobname->text(), "New Job");
    // A job name holding quotes, a per cent sign, <&> and $ must come back unchanged.
    E().edtjobname->setText(QString::fromStdString(P("{P}'nightly' 100% <&> \"x\" $y")));
    ChooseSource("local");
    Choose(E().cmbtarget, "other");
    E().ckboverwrite->setChecked(true);
    c.fill(*this);
    ASSERT_TRUE(Ok()) << Boxes().messages.join("\n").toStdString();
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join("\n").toStdString();

    const TJobRow row = Row(E().SavedJobId());
    EXPECT_EQ(row.jobtype, jtSync);
    EXPECT_EQ(row.jobname, P("{P}'nightly' 100% <&> \"x\" $y"));
    EXPECT_EQ(row.servername, "local");
    EXPECT_EQ(row.databases, P(c.databases));
    // The row's flags are bools; the case's 0 or 1 is compared as such.
    EXPECT_EQ(row.isexclude, c.isexclude == 1);
    EXPECT_EQ(row.usefilter, c.usefilter == 1);
    EXPECT_EQ(row.filters, P(c.filters));
    AgentView agent = ReadAsAgent(row);
    EXPECT_EQ(agent.version, 1);
    EXPECT_EQ(agent.source, "local");
    EXPECT_EQ(agent.target, "other");
    EXPECT_EQ(agent.overwrite, 1);
    std::vector<std::string> expected;
    for (const std::string& line : c.lines)
        expected.push_back(P(line));
    EXPECT_THAT(agent.lines, ElementsAreArray(expected));
    // Overwrite was ticked, so every item carries it.
    for (const auto& item : agent.items)
        EXPECT_EQ(item->overwrite, 1);

    // Opened again, it saves the same row.
    const std::string resbackups = row.resbackups;
    // Reopened, the form shows the stored mode: the filter page only in filter mode, the target
    // group enabled only for a tree selection that is not an exclusion. OK again must write the
    // same settings text.
    Open(E().SavedJobId());
    EXPECT_EQ(E().rbfilter->isChecked(), c.usefilter == 1);
    EXPECT_EQ(E().stksource->currentWidget() == E().plfilter, c.usefilter == 1);
    EXPECT_EQ(E().gbtargetdb->isEnabled(), c.usefilter == 0 && c.isexclude == 0);
    ASSERT_TRUE(Ok()) << Boxes().messages.join("\n").toStdString();
    EXPECT_EQ(Row(E().SavedJobId()).resbackups, resbackups);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncEditSaves,
    ::testing::Values(
        SavedJobCase{"RenamedTargets",
                     [](SyncEditTest& t) {
                         // One table of src goes into a renamed database, all of it's <&> into
                         // copy.
                         t.Tick("{P}src/o k", "{P}copy \"2\" $x");
                         t.Tick("{P}it's <&>", "{P}copy");
                     },
                     // In the server's order of databases.
                     {"{P}it's <&>=>{P}copy", "{P}src=>{P}copy \"2\" $x[o k]"}, 0, 0, "*exampledb\r\n*dbname.table*",
                     "[local->{P}it's <&>],[local->{P}src->o k]"},
        SavedJobCase{"ExcludeOneTable",
                     [](SyncEditTest& t) {
                         // Selection index 1 makes ticks an exclusion; the database of the
                         // excluded table keeps its own name as target.
                         t.E().cmbselection->setCurrentIndex(1);
                         t.Tick("{P}src/100%");
                     },
                     {"{P}src=>{P}src[100%]"}, 1, 0, "*exampledb\r\n*dbname.table*", "[local->{P}src->100%]"},
        SavedJobCase{"Filters",
                     [](SyncEditTest& t) {
                         // Filter mode: the patterns are stored with CRLF line ends, and the job
                         // has no database lines and an empty databases column.
                         t.E().rbfilter->setChecked(true);
                         t.E().mmfilter->setPlainText(QString::fromStdString(t.P("{P}src.o*\n{P}it's*")));
                     },
                     {}, 0, 1, "{P}src.o*\r\n{P}it's*", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The editor's checks in their order, in both modes; the first failing one is shown and
// nothing is saved.
struct SyncCheckCase {
    const char* name;
    std::function<void(SyncEditTest&)> fill;  // on a form with "local" listed, {P}src ticked, target "other"
    const char* message;                      // "" : saved without a message
};
void PrintTo(const SyncCheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class SyncEditChecks : public SyncEditTest, public ::testing::WithParamInterface<SyncCheckCase> {};

// The base form is complete and valid; each case's fill then breaks or changes one thing.
TEST_P(SyncEditChecks, FirstFailingCheckIsShown)
{
    const SyncCheckCase& c = GetParam();
    Open();
    ChooseSource("local");
    Tick("{P}src", "{P}copy");
    Choose(E().cmbtarget, "other");
    c.fill(*this);
    const bool saved = Ok();
    // An empty message means the form must save silently.
    if (*c.message == 0) {
        EXPECT_TRUE(saved);
        EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join("\n").toStdString();
    } else {
        EXPECT_FALSE(saved);
        // Exactly one box with the prefix filled in, and no job id, so nothing was saved.
        EXPECT_THAT(Boxes().messages, ElementsAre(QString::fromStdString(P(c.message))));
        EXPECT_EQ(E().SavedJobId(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncEditChecks,
    ::testing::Values(
        SyncCheckCase{"OnTheFlyNeedsNoFolderCharsetOrPassword",
                  [](SyncEditTest& t) {
                      // Differing passwords pass, since the default mode uses no backup folder,
                      // charset or password.
                      t.E().edtpwd->setText("a");
                      t.E().edtconfirm->setText("b");
                  },
                  ""},
        SyncCheckCase{"KeepBackupNeedsAFolder", [](SyncEditTest& t) { t.E().syncmode2->setChecked(true); },
                  "Please enter a backup folder."},
        SyncCheckCase{"KeepBackupPasswordsDiffer",
                  [](SyncEditTest& t) {
                      t.E().syncmode2->setChecked(true);
                      t.E().edtbackuppath->setCurrentText("/tmp");
                      // Only the password is typed, so it differs from the empty confirmation.
                      t.E().edtpwd->setText("a");
                  },
                  "Passwords are not identical."},
        SyncCheckCase{"KeepBackupEncryptedNeedsAPassword",
                  [](SyncEditTest& t) {
                      t.E().syncmode2->setChecked(true);
                      t.E().edtbackuppath->setCurrentText("/tmp");
                      // Encryption ticked with both password fields empty.
                      t.E().ckbencrypt->setChecked(true);
                  },
                  "Please enter a valid password."},
        SyncCheckCase{"NothingTicked",
                  [](SyncEditTest& t) {
                      // Unticks the one database the base form ticked, leaving nothing selected.
                      QTreeWidgetItem* db = t.Node("{P}src");
                      t.E().tv->ChangeNodeState(db, csUnchecked);
                  },
                  "No database or table is selected for synchronization."},
        SyncCheckCase{"IntoItselfOnAnotherRecordOfTheServer",
                  [](SyncEditTest& t) {
                      // mirror is the same machine, and the target name equals the source name: a
                      // sync into itself.
                      t.Choose(t.E().cmbtarget, "mirror");
                      t.E().edtdb->setText(QString::fromStdString(t.P("{P}src")));
                  },
                  "Database {P}src needs a different target server or database."},
        SyncCheckCase{"FilterWithoutPatterns",
                  [](SyncEditTest& t) {
                      // Filter mode with no patterns.
                      t.E().rbfilter->setChecked(true);
                      t.E().mmfilter->clear();
                  },
                  "Please enter a filter to select databases."},
        SyncCheckCase{"FilterOntoTheSameServer",
                  [](SyncEditTest& t) {
                      t.E().rbfilter->setChecked(true);
                      // In filter mode, two records of one machine count as the same server.
                      t.Choose(t.E().cmbtarget, "mirror");
                  },
                  "The source and target servers cannot be the same."},
        SyncCheckCase{"FilterNeedsATarget",
                  [](SyncEditTest& t) {
                      t.E().rbfilter->setChecked(true);
                      // Index -1 leaves no target server chosen.
                      t.E().cmbtarget->setCurrentIndex(-1);
                  },
                  "Please select a target server."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncEditTest, KeepBackupColumnsAsStored)
{
    Open();
    E().edtjobname->setText("kept");
    ChooseSource("local");
    Tick("{P}src", "{P}copy");
    Choose(E().cmbtarget, "other");
    // Keep-backup mode with a folder, a charset, the third format and encryption.
    E().syncmode2->setChecked(true);
    E().edtbackuppath->setCurrentText("/srv/backups");
    // MatchStartsWith, because the charset entries are padded with blanks.
    E().cmbcharset->setCurrentIndex(E().cmbcharset->findText("UTF-8 Unicode", Qt::MatchStartsWith));
    E().rbbackupformat3->setChecked(true);
    E().ckbencrypt->setChecked(true);
    E().edtpwd->setText("s3cret");
    E().edtconfirm->setText("s3cret");
    ASSERT_TRUE(Ok()) << Boxes().messages.join("\n").toStdString();
    const TJobRow row = Row(E().SavedJobId());
    // The second mode button is stored as syncmode 0.
    EXPECT_EQ(row.syncmode, 0);
    // The charset is stored with its padding, 27 characters in all.
    EXPECT_EQ(row.defcharset, "UTF-8 Unicode              ");
    EXPECT_EQ(row.defcharset.size(), 27u);
    EXPECT_EQ(row.backuppath, "/srv/backups");
    // The third format is stored as 2.
    EXPECT_EQ(row.backup_format, 2);
    EXPECT_EQ(row.encryptbackup, 1);
    EXPECT_EQ(row.encrytionkey, "s3cret");
    AgentView agent = ReadAsAgent(row);
    ASSERT_EQ(agent.items.size(), 1u);
    // The agent turns the stored description into the MySQL charset utf8mb4.
    EXPECT_EQ(get_mysql_charset(agent.items[0]->charset), "utf8mb4");

    // Reopened, every choice and the confirmation password come back.
    Open(E().SavedJobId());
    EXPECT_TRUE(E().syncmode2->isChecked());
    EXPECT_EQ(E().cmbcharset->currentText().trimmed(), "UTF-8 Unicode");
    EXPECT_TRUE(E().rbbackupformat3->isChecked());
    EXPECT_EQ(E().edtconfirm->text(), "s3cret");
}

// The unchanged OK: a row holding what the form cannot hold is written back as it was,
// every column byte for byte.
TEST_F(SyncEditTest, UnchangedOkWritesTheRowBackAsItWas)
{
    // Saved once with target mirror in keep-backup mode; then each oddity is written raw into its
    // column, and an unchanged OK must leave every byte of the row as it was. Oddities accumulate
    // over the rounds.
    Open();
    E().edtjobname->setText("unchanged");
    ChooseSource("local");
    Tick("{P}src", "{P}copy");
    Choose(E().cmbtarget, "mirror");
    E().syncmode2->setChecked(true);
    E().edtbackuppath->setCurrentText("/srv/backups");
    ASSERT_TRUE(Ok()) << Boxes().messages.join("|").toStdString();
    const int id = E().SavedJobId();
    for (const TStoredOddity& odd : JobOddities(true)) {
        SCOPED_TRACE(odd.name);
        SetRawText("tbljob", id, odd.column, odd.bytes);
        // The raw snapshot is taken after the write and before the editor reads the row.
        const std::vector<std::string> before = RawRow("tbljob", id);
        Open(id);
        EXPECT_TRUE(Ok());
        EXPECT_EQ(RawRow("tbljob", id), before);
        EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join("|").toStdString();
        Boxes().messages.clear();
    }
}

// A stored text shows as the choice the agent reads it as: the default for what gives no
// switch (letter case counts), the description for one without its stored blanks.
TEST_F(SyncEditTest, StoredCharsetShowsAsTheAgentReadsIt)
{
    // A default job whose charset column each case then overwrites.
    Open();
    ChooseSource("local");
    Tick("{P}src", "{P}copy");
    Choose(E().cmbtarget, "other");
    ASSERT_TRUE(Ok()) << Boxes().messages.join("\n").toStdString();
    const int id = E().SavedJobId();
    struct Stored {
        const char* text;
        const char* shown;
    };
    // The exact description shows as itself; a lower-case variant, the empty text and a MySQL
    // charset name show as <Default>.
    for (const Stored& c : {Stored{"Windows Cyrillic", "Windows Cyrillic"}, Stored{"utf-8 unicode", "<Default>"},
                            Stored{"", "<Default>"}, Stored{"utf8mb4", "<Default>"}}) {
        ASSERT_TRUE(ExecSQL("update tbljob set defcharset=%s where id=%d", SqlQuote(c.text).c_str(), id));
        Open(id);
        EXPECT_EQ(E().cmbcharset->currentText().trimmed().toStdString(), c.shown) << c.text;
        // Whatever is shown must give the same switch as the stored text, so an unchanged OK does
        // not change how the agent runs.
        EXPECT_EQ(charset_switch(E().cmbcharset->currentText().toStdString()), charset_switch(c.text)) << c.text;
    }
}

// A source that cannot be reached when the job is opened: the tree stays empty, and OK
// writes the stored selection again, saying so.
TEST_F(SyncEditTest, UnreachableSourceKeepsTheStoredSelection)
{
    ServerRow dead = TestServerRow(server_, "dead");
    // Port 1 makes the listing of this source fail.
    dead.port = 1;
    InsertServer(dead);
    // Settings built with the agent's writer: source dead, target other, one item from shop to
    // shop copy.
    TSyncSettings stored;
    stored.servername = "dead";
    stored.target_server = "other";
    DB_SYNC_SETTINGS item;
    item.dbname = "shop";
    item.target_dbname = "shop copy";
    stored.items = {item};
    const int id = InsertJob("dead source", jtSync, {{"servername", "dead"},
                                                     {"resbackups", build_sync_settings(stored)},
                                                     {"databases", "[dead->shop]"},
                                                     {"syncmode", 1}});
    Open(id);
    // The failed listing shows one box on opening.
    ASSERT_EQ(Boxes().messages.size(), 1);
    Boxes().messages.clear();
    // OK still saves, with a notice rather than a refusal.
    ASSERT_TRUE(Ok());
    EXPECT_THAT(Boxes().messages, ElementsAre("The databases of server dead could not be listed: the job keeps its "
                                              "stored selection of databases and tables."));
    const TJobRow row = Row(id);
    // The databases column and the agent's lines are those stored before.
    EXPECT_EQ(row.databases, "[dead->shop]");
    EXPECT_THAT(ReadAsAgent(row).lines, ElementsAre("shop=>shop copy"));
}

TEST_F(SyncEditTest, UnreadableSettingsKeepTheEditorClosed)
{
    // A version value that is not a number makes the settings unreadable.
    const int id = InsertJob("broken", jtSync, {{"resbackups", "<sync><version><value>x</value></version></sync>"}});
    TSyncJobEditor editor(id, false, nullptr);
    // LoadJob fails, so the editor is never shown, and one box says the settings cannot be read.
    EXPECT_FALSE(editor.LoadJob());
    ASSERT_EQ(Boxes().messages.size(), 1);
    EXPECT_TRUE(Boxes().messages[0].contains("cannot be read")) << Boxes().messages[0].toStdString();
}

// A job made in the editor between two server records of the test server, run by the
// real agent: the data arrives under the target names.
TEST_F(SyncEditTest, JobMadeHereIsRunByTheAgent)
{
    Open();
    E().edtjobname->setText("e2e sync");
    ChooseSource("local");
    Tick("{P}src/o k", "{P}copy \"2\" $x");
    Tick("{P}it's <&>", "{P}copy");
    Choose(E().cmbtarget, "mirror");
    ASSERT_TRUE(Ok()) << Boxes().messages.join("\n").toStdString();
    const int id = E().SavedJobId();
    // The editor is destroyed before the agent runs.
    editor_.reset();

    // The agent program from the build folder, given the job id.
    CommandResult run = RunProgram({std::string(VANDREL_BIN_DIR) + "/Quessel", Format("jobid=%d", id)});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Row(id).lastrunstate, jsSucceeded);
    // Two rows of o k are copied under the new database name, and x=7 from the quoted table.
    CommandResult rows = RunMySql(server_, P("SELECT COUNT(*) FROM `{P}copy \"2\" $x`.`o k`;"
                                             "SELECT x FROM `{P}copy`.`\"x\"`;"));
    EXPECT_EQ(rows.exitCode, 0) << rows.output;
    EXPECT_EQ(rows.output, "2\n7\n");
}

// The source and target controls are reached by Tab in reading order, and each one is
// named for a screen reader.
TEST_F(SyncEditTest, SourceAndTargetByKeyboard)
{
    Open();
    ChooseSource("local");
    // A current item puts the tree into the Tab chain.
    E().tv->setCurrentItem(Node("{P}src"));
    // The Tab chain as it runs from the source list.
    const QList<QWidget*> chain = TabChain(E().cmbsource);
    std::vector<int> order;
    for (QWidget* w : std::initializer_list<QWidget*>{E().cmbsource, E().cmbselection, E().tv, E().rbtree,
                                                      E().cmbtarget, E().ckboverwrite, E().edtdb, E().btnreset,
                                                      E().btnok})
        order.push_back(ChainIndex(chain, w));
    for (size_t i = 0; i < order.size(); ++i) {
        // Every listed control is in the chain, each after the one before it.
        EXPECT_GE(order[i], 0) << i;
        if (i > 0)
            EXPECT_GT(order[i], order[i - 1]) << i;
    }
    // Every control of the sync tab in the chain has an accessible name or a text.
    for (QWidget* w : chain)
        if (E().tssync->isAncestorOf(w))
            EXPECT_FALSE(w->accessibleName().isEmpty() && w->property("text").toString().isEmpty())
                << w->metaObject()->className();
}

// Source and target servers chosen from their lists, a database ticked and made current,
// through the accessibility interfaces only.
TEST_F(SyncEditTest, ServersAndTicksThroughTheAccessibilityInterfaces)
{
    Open();
    E().pc->setCurrentWidget(E().tssync);
    // The servers are chosen through the accessibility interfaces only.
    ChooseAccessibly(E().cmbsource, E().cmbsource->findText(QStringLiteral("local")));
    ASSERT_TRUE(WaitUntil([&] { return !E().sync->IsLoading(); }, 30000));
    ASSERT_TRUE(E().sync->IsListed());
    ChooseAccessibly(E().cmbtarget, E().cmbtarget->findText(QStringLiteral("mirror")));
    EXPECT_EQ(E().cmbtarget->currentText(), QStringLiteral("mirror"));

    QTreeWidgetItem* node = Node("{P}src");
    ASSERT_NE(node, nullptr);
    E().tv->scrollToItem(node);
    // The focus action makes the node current; the toggle action ticks it, and the root then shows
    // a mixed state, as only one database is ticked.
    Act(CellOf(E().tv, node), QAccessibleActionInterface::setFocusAction());
    EXPECT_EQ(E().tv->currentItem(), node);
    Act(CellOf(E().tv, node), QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(ReadCheckState(node), csChecked);
    EXPECT_TRUE(CellOf(E().tv, node->parent())->state().checkStateMixed);
    // The ticked database takes the target settings, as after a click.
    EXPECT_TRUE(E().edtdb->isEnabled());

    // On every tab page, no control and no header is left without a name.
    for (int i = 0; i < E().pc->count(); ++i) {
        E().pc->setCurrentIndex(i);
        SCOPED_TRACE(E().pc->tabText(i).toStdString());
        EXPECT_EQ(UnnamedControls(&E()), "");
        EXPECT_EQ(HeadersWithoutName(&E()), "");
    }
}
