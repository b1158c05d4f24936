// The synchronisation widget against the MariaDB test server: choices written and read
// back by the agent's readers, stored texts of both versions, the server's own
// databases, unreachable and slow servers, the same-server checks.
#include <unistd.h>

#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "check_tree_view.h"
#include "mysql_client.h"
#include "widget_sync.h"
#include "helpers.h"
#include "manager_fixture.h"
#include "silent_server.h"
#include "sync_settings.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// "{P}" in a text stands for the test's database prefix.
std::string WithPrefix(std::string text, const std::string& prefix)
{
    // Replaces every "{P}" in turn: with prefix "ws_42_", "{P}my db" becomes "ws_42_my db".
    for (size_t p; (p = text.find("{P}")) != std::string::npos;)
        text.replace(p, 3, prefix);
    return text;
}

// The editor's controls the widget drives.
struct SyncControls {
    // Every control is put into host's layout, which makes host their parent; destroying host
    // deletes the raw pointers below.
    QWidget host;
    TCheckTreeView* tv = new TCheckTreeView;
    QComboBox* cmbsource = new QComboBox;
    QComboBox* cmbtarget = new QComboBox;
    QLineEdit* edtdb = new QLineEdit;
    QCheckBox* ckboverwrite = new QCheckBox(QStringLiteral("Overwrite existing target database."));
    QPushButton* btnreset = new QPushButton(QStringLiteral("Reset database name"));
    QComboBox* cmbselection = new QComboBox;
    // rbtree and rbfilter share the same parent, so Qt makes them exclusive: checking rbfilter
    // unchecks rbtree. Only rbtree is handed to the widget.
    QRadioButton* rbtree = new QRadioButton(QStringLiteral("Select databases in the tree above"));
    QRadioButton* rbfilter = new QRadioButton(QStringLiteral("Select databases by filter strings"));

    SyncControls()
    {
        auto* layout = new QVBoxLayout(&host);
        for (QWidget* w : std::initializer_list<QWidget*>{tv, cmbsource, cmbtarget, edtdb, ckboverwrite, btnreset,
                                                          cmbselection, rbtree, rbfilter})
            layout->addWidget(w);
        // Index 0 includes the selected databases and index 1 excludes them; the same-server
        // checks depend on this mode.
        cmbselection->addItems({QStringLiteral("Include: synchronize the selected databases"),
                                QStringLiteral("Exclude: synchronize all databases except the selected ones")});
        cmbselection->setCurrentIndex(0);
        rbtree->setChecked(true);
        // Host is shown at a size where tree items can be scrolled to and clicked.
        host.resize(500, 800);
        host.show();
    }
};

}  // namespace

// Databases of this test process, with names that XML, SQL and the selection lines each
// find awkward: {P}app$db (`o'k`, `t u`), {P}my db (`a&b`, plain), {P}<q"> (x).
class WidgetSyncTest : public ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        REQUIRE_MARIADB(server_);
        // The process id in the prefix keeps these databases apart from those of other test
        // processes on the same server.
        prefix_ = Format("ws_%d_", static_cast<int>(getpid()));
        cleanup_ = std::make_unique<MySqlCleanup>(server_);
        for (const char* db : {"{P}app$db", "{P}my db", "{P}<q\">"})
            cleanup_->Database(P(db));
        // The names contain a dollar sign, a quote, spaces, an ampersand, angle brackets and a
        // double quote; each is escaped as a backquoted identifier.
        CommandResult r = RunMySql(server_, P("CREATE DATABASE `{P}app$db`; CREATE DATABASE `{P}my db`;"
                                              "CREATE DATABASE `{P}<q\">`;"
                                              "CREATE TABLE `{P}app$db`.`o'k` (x INT); CREATE TABLE `{P}app$db`.`t u` (x INT);"
                                              "CREATE TABLE `{P}my db`.`a&b` (x INT); CREATE TABLE `{P}my db`.plain (x INT);"
                                              "CREATE TABLE `{P}<q\">`.x (x INT);"));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // The server rows are inserted before MakeWidget, because the widget fills its combos from
        // the catalogue when it is built. Tests that add rows later call MakeWidget again.
        InsertServer(TestServerRow(server_, "local"));
        // Another record of the same host and port: the same server.
        InsertServer(TestServerRow(server_, "local again"));
        // A server elsewhere (never reached while the editor checks).
        ServerRow other = TestServerRow(server_, "other");
        // A different host makes this row a different server from the first two.
        other.dbhost = "192.0.2.1";
        InsertServer(other);
        controls_ = std::make_unique<SyncControls>();
        MakeWidget();
    }
    void TearDown() override
    {
        // The widget goes first because it holds pointers to the controls; the databases are
        // handled after both.
        widget_.reset();
        controls_.reset();
        cleanup_.reset();
        ManagerFixture::TearDown();
    }
    void MakeWidget()
    {
        // The old widget is destroyed before its controls are replaced, so it never refers to
        // deleted controls.
        widget_.reset();
        controls_ = std::make_unique<SyncControls>();
        SyncControls& c = *controls_;
        // rbfilter is not passed; the widget sees filter mode only as rbtree being unchecked.
        widget_ = std::make_unique<TWidgetSync>(c.tv, c.cmbsource, c.cmbtarget, c.edtdb, c.ckboverwrite, c.btnreset,
                                                c.cmbselection, c.rbtree);
    }
    std::string P(const std::string& text) const { return WithPrefix(text, prefix_); }
    SyncControls& C() { return *controls_; }
    TWidgetSync& W() { return *widget_; }
    QTreeWidgetItem* Root() { return C().tv->topLevelItem(0); }
    // A null parent stops the loop at once, so Child(Db(x), y) returns nullptr instead of crashing
    // when the database is not listed.
    static QTreeWidgetItem* Child(QTreeWidgetItem* parent, const std::string& name)
    {
        for (int i = 0; parent && i < parent->childCount(); ++i)
            if (parent->child(i)->text(0).toStdString() == name)
                return parent->child(i);
        return nullptr;
    }
    QTreeWidgetItem* Db(const std::string& name) { return Child(Root(), P(name)); }

    // Chooses an item of a combo as the user does (the source's tree then loads).
    void Choose(QComboBox* combo, const QString& text)
    {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        // setCurrentIndex alone does not emit activated, which Qt reserves for user choices, so
        // the signal is emitted by hand to start the listing the widget starts for the user.
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    // Waits for the listing the last choice started.
    bool WaitForTree()
    {
        // Listing runs in the background; this polls IsLoading for up to 30000 ms.
        return WaitUntil([this] { return !W().IsLoading(); }, 30000);
    }
    void ChooseSource(const QString& name)
    {
        Choose(C().cmbsource, name);
        ASSERT_TRUE(WaitForTree());
    }
    void ClickBox(QTreeWidgetItem* node)
    {
        ASSERT_NE(node, nullptr);
        // Scrolling first keeps the check box rectangle inside the viewport, so the click lands on
        // it.
        C().tv->scrollToItem(node);
        QRect box = C().tv->CheckRect(node);
        ASSERT_FALSE(box.isEmpty());
        QTest::mouseClick(C().tv->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    }
    void Select(QTreeWidgetItem* node)
    {
        ASSERT_NE(node, nullptr);
        C().tv->scrollToItem(node);
        // Clicking the text makes the item current without toggling its box. Selecting is what
        // shows the item's target name in edtdb.
        QTest::mouseClick(C().tv->viewport(), Qt::LeftButton, Qt::NoModifier, C().tv->TextRect(node).center());
        ASSERT_EQ(C().tv->currentItem(), node);
    }
    void TypeTarget(const std::string& name)
    {
        // The old text is cleared and the new one typed key by key, so the widget sees the edits a
        // user would make.
        C().edtdb->selectAll();
        QTest::keyClick(C().edtdb, Qt::Key_Delete);
        QTest::keyClicks(C().edtdb, QString::fromStdString(name));
    }
    // The agent's first pass over a text.
    struct AgentView {
        // -1 marks a field that the reader never set.
        int version = -1, overwrite = -1;
        std::string source, target;
        std::vector<std::string> lines;
    };
    static AgentView ReadAsAgent(const std::string& text)
    {
        AgentView v;
        // EXPECT rather than ASSERT, because a static function that returns a value cannot use
        // ASSERT.
        EXPECT_TRUE(read_sync_database_list(text, v.version, v.source, v.target, v.overwrite, v.lines));
        return v;
    }

    MySqlTestServer server_;
    std::string prefix_;
    std::unique_ptr<MySqlCleanup> cleanup_;
    std::unique_ptr<SyncControls> controls_;
    std::unique_ptr<TWidgetSync> widget_;
};

TEST_F(WidgetSyncTest, NewWidgetOffersTheCatalogueServersOnly)
{
    EXPECT_EQ(Root()->text(0), "No server is selected.");
    for (QComboBox* combo : {C().cmbsource, C().cmbtarget}) {
        EXPECT_FALSE(combo->isEditable());
        EXPECT_EQ(combo->currentIndex(), -1);
        EXPECT_EQ(combo->placeholderText(), "Please select ...");
        ASSERT_EQ(combo->count(), 3);
        EXPECT_EQ(combo->itemText(0), "local");
        EXPECT_EQ(combo->itemText(1), "local again");
        EXPECT_EQ(combo->itemText(2), "other");
    }
    EXPECT_FALSE(C().edtdb->isEnabled());
    EXPECT_TRUE(C().ckboverwrite->isEnabled());
}

// The choices of the tree, written, read by the agent, and loaded again.
struct ChoiceCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> ticks;  // "db" or "db/table", new target ("" keeps)
    std::vector<std::string> lines;                          // the agent's lines; "{P}" for the prefix
    std::string databases;                                   // display text
};

// Gives gtest the case name to print in place of the struct's bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class WidgetSyncChoices : public WidgetSyncTest, public ::testing::WithParamInterface<ChoiceCase> {};

// Ticks the listed items and types their new target names, then saves. It checks what the agent's
// readers see in the text, then reloads the text into a fresh widget, which must save it byte for
// byte again.
TEST_P(WidgetSyncChoices, WrittenReadByTheAgentAndLoadedAgain)
{
    const ChoiceCase& c = GetParam();
    ChooseSource("local");
    ASSERT_TRUE(W().IsListed());
    for (const auto& [path, target] : c.ticks) {
        const size_t slash = path.find('/');
        // "db/table" finds the table under its database's folder; a bare name finds the database
        // itself.
        QTreeWidgetItem* node = slash == std::string::npos ? Db(path) : Child(Db(path.substr(0, slash)), path.substr(slash + 1));
        ASSERT_NE(node, nullptr) << path;
        // Selecting before ticking makes the typed target name belong to this item.
        Select(node);
        ClickBox(node);
        if (!target.empty())
            TypeTarget(P(target));
    }
    Choose(C().cmbtarget, "other");
    C().ckboverwrite->setChecked(true);
    // OK straight after typing: the name typed last counts too.
    QString message;
    ASSERT_TRUE(W().Validate(message)) << message.toStdString();
    const std::string text = W().SaveToXml();
    EXPECT_EQ(W().GetServerName(), "local");
    EXPECT_EQ(W().GetDatabasesText(), P(c.databases));

    // Each agent line reads "source=>target", followed by "[table]" when only one table is copied.
    AgentView agent = ReadAsAgent(text);
    EXPECT_EQ(agent.version, 1);
    EXPECT_EQ(agent.source, "local");
    EXPECT_EQ(agent.target, "other");
    EXPECT_EQ(agent.overwrite, 1);
    std::vector<std::string> expected;
    for (const std::string& line : c.lines)
        expected.push_back(P(line));
    EXPECT_THAT(agent.lines, ElementsAreArray(expected));
    std::vector<std::unique_ptr<DB_SYNC_SETTINGS>> items;
    ASSERT_TRUE(read_sync_items(text, agent.version, agent.source, agent.target, agent.overwrite, "", items));
    // Server names and the overwrite flag are job-wide, so every item read back carries the same
    // values.
    for (const auto& item : items) {
        EXPECT_EQ(item->servername, "local");
        EXPECT_EQ(item->target_server, "other");
        EXPECT_EQ(item->overwrite, 1);
    }

    // The same job opened again shows and saves the same.
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join("\n").toStdString();
    // A fresh widget and fresh controls, so nothing from the first pass can leak into the reload.
    MakeWidget();
    QString error;
    ASSERT_TRUE(W().LoadFromXml(text, error)) << error.toStdString();
    ASSERT_TRUE(WaitForTree());
    EXPECT_EQ(C().cmbsource->currentText(), "local");
    EXPECT_EQ(C().cmbtarget->currentText(), "other");
    EXPECT_TRUE(C().ckboverwrite->isChecked());
    EXPECT_EQ(W().SaveToXml(), text);
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join("\n").toStdString();
}

// The names contain quotes, a percent sign, angle brackets, ampersands, a dollar sign and spaces,
// so each must survive XML escaping, SQL quoting and the agent's line format.
INSTANTIATE_TEST_SUITE_P(
    Cases, WidgetSyncChoices,
    ::testing::Values(
        ChoiceCase{"WholeDatabasesRenamed",
                   {{"{P}app$db", "{P}copy of 'app' 100%"}, {"{P}my db", ""}},
                   {"{P}app$db=>{P}copy of 'app' 100%", "{P}my db=>{P}my db"},
                   "[local->{P}app$db],[local->{P}my db]"},
        ChoiceCase{"TablesIntoRenamedDatabases",
                   {{"{P}app$db/o'k", "{P}<new> & \"x\""}, {"{P}my db/a&b", ""}},
                   {"{P}app$db=>{P}<new> & \"x\"[o'k]", "{P}my db=>{P}my db[a&b]"},
                   "[local->{P}app$db->o'k],[local->{P}my db->a&b]"},
        ChoiceCase{"OneTableOfAnOddlyNamedDatabase",
                   {{"{P}<q\">", "{P}q $x"}, {"{P}my db/plain", "{P}mine"}},
                   {"{P}<q\">=>{P}q $x", "{P}my db=>{P}mine[plain]"},
                   "[local->{P}<q\">],[local->{P}my db->plain]"}),
    [](const auto& info) { return std::string(info.param.name); });

// A name typed on the right goes with its item when a database's folder, the root or
// another item is selected next.
TEST_F(WidgetSyncTest, TypedNameStaysWithItsItem)
{
    // Both databases are ticked before names are typed, so each has its own target field.
    ChooseSource("local");
    ClickBox(Db("{P}app$db"));
    ClickBox(Db("{P}my db"));
    Select(Db("{P}app$db"));
    EXPECT_TRUE(C().edtdb->isEnabled());
    TypeTarget(P("{P}first"));
    // Selecting the root disables the name field; the name typed for app$db must already be kept
    // with its item.
    Select(Root());
    EXPECT_FALSE(C().edtdb->isEnabled());
    Select(Db("{P}my db"));
    EXPECT_EQ(C().edtdb->text().toStdString(), P("{P}my db"));
    TypeTarget(P("{P}second"));
    // Selecting a table inside my db is another item, which also keeps the name typed for my db.
    Select(Child(Db("{P}my db"), "plain"));
    Select(Db("{P}app$db"));
    EXPECT_EQ(C().edtdb->text().toStdString(), P("{P}first"));
    // Reset puts the database's own name back.
    QTest::mouseClick(C().btnreset, Qt::LeftButton);
    EXPECT_EQ(C().edtdb->text().toStdString(), P("{P}app$db"));
    Choose(C().cmbtarget, "other");
    W().SaveToXml();
    EXPECT_THAT(ReadAsAgent(W().SaveToXml()).lines,
                ElementsAre(P("{P}app$db=>{P}app$db"), P("{P}my db=>{P}second")));
}

TEST_F(WidgetSyncTest, ServersOwnDatabasesOnlyWhenAskedForByName)
{
    // Ticking the root ticks the test databases but leaves the server's own databases unticked,
    // and no question is asked.
    ChooseSource("local");
    ClickBox(Root());
    for (const char* own : {"information_schema", "performance_schema", "mysql", "sys"}) {
        // Not every server has all four of these, so only those present are checked.
        if (QTreeWidgetItem* db = Child(Root(), own)) {
            EXPECT_EQ(ReadCheckState(db), csUnchecked) << own;
        }
    }
    EXPECT_EQ(ReadCheckState(Db("{P}my db")), csChecked);
    EXPECT_TRUE(Boxes().shown.isEmpty());

    QTreeWidgetItem* mysqlDb = Child(Root(), "mysql");
    ASSERT_NE(mysqlDb, nullptr);
    // Ticking mysql asks first; the scripted No leaves it unticked. The question must mention
    // accounts.
    Boxes().AnswerYesNo(false);
    ClickBox(mysqlDb);
    EXPECT_EQ(ReadCheckState(mysqlDb), csUnchecked);
    ASSERT_EQ(Boxes().shown.size(), 1);
    EXPECT_TRUE(Boxes().shown[0].contains("accounts")) << Boxes().shown[0].toStdString();
    Boxes().AnswerYesNo(true);
    ClickBox(mysqlDb);
    EXPECT_EQ(ReadCheckState(mysqlDb), csChecked);
}

// Version 0 kept a flag per item; now one flag holds for the job.
TEST_F(WidgetSyncTest, OlderTextsOverwriteOnlyWhenEveryItemHadIt)
{
    // Builds a version 0 text, in which each item (sync_a, sync_b) carries its own servers, backup
    // level and overwrite flag.
    auto v0 = [&](const char* first, const char* second) {
        return P(std::string("<?xml version=\"1.0\"?><sync><selection>"
                             "<sync_a><servername>local</servername><target_server>other</target_server>"
                             "<backuplevel>0</backuplevel><dbname>{P}app$db</dbname><target_dbname>{P}x</target_dbname>"
                             "<overwrite>") + first + "</overwrite></sync_a>"
                             "<sync_b><servername>local</servername><target_server>other</target_server>"
                             "<backuplevel>1</backuplevel><dbname>{P}my db</dbname><tablename>plain</tablename>"
                             "<target_dbname>{P}my db</target_dbname><overwrite>" + second + "</overwrite></sync_b>"
                             "</selection></sync>");
    };
    struct Case {
        const char* first;
        const char* second;
        bool checked;
        bool told;
    } cases[] = {{"1", "1", true, false}, {"1", "0", false, true}, {"0", "0", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + c.second);
        MakeWidget();
        // Messages are cleared per case so each case counts only its own.
        Boxes().messages.clear();
        QString error;
        ASSERT_TRUE(W().LoadFromXml(v0(c.first, c.second), error)) << error.toStdString();
        ASSERT_TRUE(WaitForTree());
        EXPECT_EQ(C().ckboverwrite->isChecked(), c.checked);
        EXPECT_EQ(Boxes().messages.size(), c.told ? 1 : 0) << Boxes().messages.join("\n").toStdString();
        EXPECT_EQ(C().cmbtarget->currentText(), "other");
        EXPECT_EQ(ReadCheckState(Db("{P}app$db")), csChecked);
        EXPECT_EQ(ReadCheckState(Child(Db("{P}my db"), "plain")), csChecked);
        // The last loaded item is shown.
        EXPECT_EQ(C().edtdb->text().toStdString(), P("{P}my db"));
        AgentView agent = ReadAsAgent(W().SaveToXml());
        EXPECT_EQ(agent.version, 1);
        EXPECT_EQ(agent.overwrite, c.checked ? 1 : 0);
        // Either way, the text is saved as version 1, and both items keep their targets.
        EXPECT_THAT(agent.lines, ElementsAre(P("{P}app$db=>{P}x"), P("{P}my db=>{P}my db[plain]")));
    }
}

TEST_F(WidgetSyncTest, StoredItemsTheServerNoLongerHasAreReported)
{
    TSyncSettings stored;
    // Stored as "LOCAL", yet it is reported and chosen as "local".
    stored.servername = "LOCAL";  // the catalogue's names ignore letter case
    stored.target_server = "gone";
    DB_SYNC_SETTINGS db;
    db.dbname = P("{P}dropped");
    db.target_dbname = db.dbname;
    DB_SYNC_SETTINGS table;
    table.backuplevel = 1;
    table.dbname = P("{P}my db");
    table.tablename = "dropped";
    table.target_dbname = table.dbname;
    stored.items = {db, table};
    QString error;
    ASSERT_TRUE(W().LoadFromXml(build_sync_settings(stored), error));
    ASSERT_TRUE(WaitForTree());
    // Messages come in order: the unknown target server first, then each missing database, then
    // each missing table, and every missing item is dropped.
    EXPECT_THAT(Boxes().messages,
                ElementsAre("Target server gone has been renamed or deleted.",
                            QString::fromStdString(P("A database of this job no longer exists (server: local, database: {P}dropped).")),
                            QString::fromStdString(P("A table of this job no longer exists (server: local, database: {P}my db, table: dropped)."))));
    // An unknown target leaves the combo with nothing chosen.
    EXPECT_EQ(C().cmbtarget->currentIndex(), -1);
    QString message;
    // With both items dropped nothing is selected, so the check refuses before it reaches the
    // target server.
    EXPECT_FALSE(W().Validate(message));
    EXPECT_EQ(message, "No database or table is selected for synchronization.");
}

TEST_F(WidgetSyncTest, UnreadableTextLoadsNothing)
{
    QString error;
    // The sync element is never closed, so the text is not well-formed XML.
    EXPECT_FALSE(W().LoadFromXml("<sync><version><value>one</value></version>", error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(C().cmbsource->currentIndex(), -1);
}

// A source that cannot be listed leaves the tree empty; the stored selection is saved
// again, never the empty tree, and the user is told.
TEST_F(WidgetSyncTest, UnreachableSourceKeepsTheStoredSelection)
{
    ServerRow dead = TestServerRow(server_, "dead");
    // With the port changed to 1, the row cannot be connected to, as the failure message below
    // requires.
    dead.port = 1;
    InsertServer(dead);
    // Rebuilt so the source combo lists the new row.
    MakeWidget();
    TSyncSettings stored;
    stored.servername = "dead";
    stored.target_server = "other";
    DB_SYNC_SETTINGS item;
    item.dbname = "shop";
    item.target_dbname = "shop copy";
    stored.items = {item};
    const std::string text = build_sync_settings(stored);
    QString error;
    ASSERT_TRUE(W().LoadFromXml(text, error));
    ASSERT_TRUE(WaitForTree());
    // The tree shows the connection failure at its root, and one message is shown to the user.
    EXPECT_FALSE(W().IsListed());
    EXPECT_EQ(Root()->text(0), "Could not connect to MySQL server dead");
    ASSERT_EQ(Boxes().messages.size(), 1);
    EXPECT_TRUE(Boxes().messages[0].startsWith("Could not connect to the MySQL server: ")) << Boxes().messages[0].toStdString();

    QString message;
    // The stored selection passes the check even though it was never listed.
    ASSERT_TRUE(W().Validate(message)) << message.toStdString();
    C().ckboverwrite->setChecked(true);
    EXPECT_EQ(W().StoredSelectionNote(), "The databases of server dead could not be listed: the job keeps its "
                                         "stored selection of databases and tables.");
    const std::string saved = W().SaveToXml();
    AgentView agent = ReadAsAgent(saved);
    EXPECT_EQ(agent.source, "dead");
    EXPECT_EQ(agent.overwrite, 1);
    // The stored item is written back unchanged, and overwrite takes the box's current value.
    EXPECT_THAT(agent.lines, ElementsAre("shop=>shop copy"));
    EXPECT_EQ(W().GetDatabasesText(), "[dead->shop]");

    // Another source that cannot be listed has nothing to keep.
    Choose(C().cmbsource, "dead");
    ASSERT_TRUE(WaitForTree());
    // Setting the index without emitting activated starts no new listing.
    C().cmbsource->setCurrentIndex(C().cmbsource->findText("other"));
    EXPECT_FALSE(W().Validate(message));
    EXPECT_EQ(message, "No database or table is selected for synchronization.");
    EXPECT_TRUE(W().StoredSelectionNote().isEmpty());
}

// A server that accepts the connection and never answers: the window goes on answering,
// and a save waits for the listing.
TEST_F(WidgetSyncTest, SilentSourceLeavesTheWindowAnswering)
{
    SilentServer silent;
    // Port 0 would mean no port was bound.
    ASSERT_NE(silent.Port(), 0);
    ServerRow row = TestServerRow(server_, "silent");
    row.port = silent.Port();
    InsertServer(row);
    MakeWidget();
    Choose(C().cmbsource, "silent");
    EXPECT_TRUE(W().IsLoading());
    bool ticked = false;
    // The timer only fires if the event loop keeps running while the listing waits.
    QTimer::singleShot(50, [&] { ticked = true; });
    EXPECT_TRUE(WaitUntil([&] { return ticked; }, 5000));
    EXPECT_TRUE(W().IsLoading());
    Choose(C().cmbtarget, "other");
    QString message;
    // A check while listing refuses with a wait message rather than judging an empty tree.
    EXPECT_FALSE(W().Validate(message));
    EXPECT_EQ(message, "The databases of server silent are still being listed. Please wait a moment.");
    // Another choice while it waits: the first listing's outcome goes nowhere.
    ChooseSource("local");
    EXPECT_TRUE(W().IsListed());
    EXPECT_NE(Db("{P}my db"), nullptr);
}

TEST_F(WidgetSyncTest, OneServerUnderTwoRecords)
{
    ChooseSource("local");
    ClickBox(Db("{P}app$db"));
    Select(Child(Db("{P}my db"), "plain"));
    ClickBox(Child(Db("{P}my db"), "plain"));
    QString message;
    EXPECT_FALSE(W().Validate(message));
    // The target server is checked before names are compared.
    EXPECT_EQ(message, "Please select a target server.");

    // Both rows have the same host and port, so each is the same server as the source. Every
    // chosen item then needs a target name that differs from its own.
    for (const char* target : {"local", "local again"}) {
        SCOPED_TRACE(target);
        Choose(C().cmbtarget, target);
        C().cmbselection->setCurrentIndex(0);
        C().rbtree->setChecked(true);
        EXPECT_FALSE(W().Validate(message));
        // Items are checked in tree order: app$db is reported first, and my db only after app$db
        // has a new name.
        EXPECT_EQ(message.toStdString(), P("Database {P}app$db needs a different target server or database."));
        Select(Db("{P}app$db"));
        TypeTarget(P("{P}elsewhere"));
        EXPECT_FALSE(W().Validate(message));
        EXPECT_EQ(message.toStdString(), P("Database {P}my db needs a different target server or database."));
        Select(Child(Db("{P}my db"), "plain"));
        TypeTarget(P("{P}mine"));
        EXPECT_TRUE(W().Validate(message)) << message.toStdString();
        // Both names are set back to the originals, so the same-server refusal below comes from
        // the mode and not from a leftover rename.
        Select(Db("{P}app$db"));
        TypeTarget(P("{P}app$db"));
        Select(Child(Db("{P}my db"), "plain"));
        TypeTarget(P("{P}my db"));

        // Exclusion and filters copy under the same names: one server cannot be both.
        C().cmbselection->setCurrentIndex(1);
        EXPECT_FALSE(W().Validate(message));
        EXPECT_EQ(message, "The source and target servers cannot be the same.");
        C().cmbselection->setCurrentIndex(0);
        C().rbfilter->setChecked(true);
        // ValidateServers checks only the servers, which filter mode still relies on.
        EXPECT_FALSE(W().ValidateServers(message));
        EXPECT_EQ(message, "The source and target servers cannot be the same.");
    }
    Choose(C().cmbtarget, "other");
    EXPECT_TRUE(W().ValidateServers(message)) << message.toStdString();
    C().cmbselection->setCurrentIndex(1);
    C().rbtree->setChecked(true);
    // With a different target server, exclusion passes too.
    EXPECT_TRUE(W().Validate(message)) << message.toStdString();
}

TEST_F(WidgetSyncTest, FilterModeStillNeedsBothServers)
{
    C().rbfilter->setChecked(true);
    QString message;
    // The target is checked before the source: with neither chosen, the target is reported first.
    EXPECT_FALSE(W().ValidateServers(message));
    EXPECT_EQ(message, "Please select a target server.");
    Choose(C().cmbtarget, "other");
    EXPECT_FALSE(W().ValidateServers(message));
    EXPECT_EQ(message, "Please select a source server.");
}
