// The database tree widget against the MariaDB test server: listing, selection texts in
// and out, the server's own databases, and what a failed load leaves.
#include <unistd.h>

#include <string>
#include <vector>

#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "check_tree_view.h"
#include "mysql_client.h"
#include "helpers.h"
#include "server_listing.h"
#include "manager_fixture.h"
#include "silent_server.h"
#include "widget_mysql_db.h"

namespace {

// "{P}" in a text stands for the test's database prefix.
std::string WithPrefix(std::string text, const std::string& prefix)
{
    for (size_t p; (p = text.find("{P}")) != std::string::npos;)
        text.replace(p, 3, prefix);
    return text;
}

}  // namespace

// Databases of this test process: {P}Shop (Lines, Orders, orders), {P}shop (Items) and
// {P}odd (`a,b`, plain), dropped again whatever the test's outcome.
class TreeWidgetTest : public ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        REQUIRE_MARIADB(server_);
        prefix_ = Format("vt_%d_", static_cast<int>(getpid()));
        made_ = true;
        CommandResult r = RunMySql(server_, WithPrefix("DROP DATABASE IF EXISTS `{P}Shop`; DROP DATABASE IF EXISTS `{P}shop`;"
                                                       "DROP DATABASE IF EXISTS `{P}odd`;"
                                                       "CREATE DATABASE `{P}Shop`; CREATE DATABASE `{P}shop`;"
                                                       "CREATE DATABASE `{P}odd`;"
                                                       "CREATE TABLE `{P}Shop`.Lines (x INT); CREATE TABLE `{P}Shop`.Orders (x INT);"
                                                       "CREATE TABLE `{P}Shop`.orders (x INT); CREATE TABLE `{P}shop`.Items (x INT);"
                                                       "CREATE TABLE `{P}odd`.`a,b` (x INT); CREATE TABLE `{P}odd`.plain (x INT);",
                                                       prefix_));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        InsertServer(TestServerRow(server_, "local"));
        widget_ = std::make_unique<TWidgetMySQLDB>(nullptr);
        widget_->resize(500, 700);
        widget_->show();
    }
    void TearDown() override
    {
        widget_.reset();
        if (made_)
            RunMySql(server_, WithPrefix("DROP DATABASE IF EXISTS `{P}Shop`; DROP DATABASE IF EXISTS `{P}shop`;"
                                         "DROP DATABASE IF EXISTS `{P}odd`;",
                                         prefix_));
        ManagerFixture::TearDown();
    }
    std::string P(const std::string& text) const { return WithPrefix(text, prefix_); }
    TWidgetMySQLDB& W() { return *widget_; }
    QTreeWidgetItem* Root() { return W().tv->topLevelItem(0); }
    QTreeWidgetItem* Child(QTreeWidgetItem* parent, const std::string& name)
    {
        for (int i = 0; parent && i < parent->childCount(); ++i)
            if (parent->child(i)->text(0).toStdString() == name)
                return parent->child(i);
        return nullptr;
    }
    std::string Selection()
    {
        std::string text;
        QString message;
        EXPECT_TRUE(W().GetSelection(text, message)) << message.toStdString();
        return text;
    }
    QStringList SelectionLines() { return QString::fromStdString(Selection()).split("\r\n"); }
    void ClickBox(QTreeWidgetItem* node)
    {
        W().tv->scrollToItem(node);
        QRect box = W().tv->CheckRect(node);
        ASSERT_FALSE(box.isEmpty());
        QTest::mouseClick(W().tv->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    }

    MySqlTestServer server_;
    std::string prefix_;
    bool made_ = false;
    std::unique_ptr<TWidgetMySQLDB> widget_;
};

struct SelectionCase {
    const char* name;
    const char* stored;    // "{P}" stands for the prefix
    const char* saved;     // what GetSelection gives afterwards
    std::vector<std::string> messages;
};

void PrintTo(const SelectionCase& c, std::ostream* os)
{
    *os << c.name;
}

class TreeSelection : public TreeWidgetTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(TreeSelection, StoredTextTicksTheTreeAndReadsBack)
{
    const SelectionCase& c = GetParam();
    ASSERT_TRUE(W().LoadServer("local"));
    ASSERT_TRUE(W().IsLoaded());
    W().LoadSelection(P(c.stored));
    EXPECT_EQ(Selection(), P(c.saved));
    QStringList expected;
    for (const std::string& m : c.messages)
        expected << QString::fromStdString(P(m));
    EXPECT_EQ(Boxes().messages, expected);
    EXPECT_EQ(W().heading->text(), "Please select ...");
    EXPECT_FALSE(W().progress->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TreeSelection,
    ::testing::Values(
        SelectionCase{"WholeDatabase", "{P}shop\r\n", "{P}shop\r\n", {}},
        SelectionCase{"TablesInTreeOrder", "{P}Shop[orders,Lines]\r\n", "{P}Shop[Lines,orders]\r\n", {}},
        SelectionCase{"SameNameOtherCaseStaysApart", "{P}Shop[Orders]\r\n{P}shop\r\n", "{P}Shop[Orders]\r\n{P}shop\r\n", {}},
        SelectionCase{"AllTablesGiveTheDatabaseLine", "{P}Shop[Lines,Orders,orders]", "{P}Shop\r\n", {}},
        SelectionCase{"LoneLineFeeds", "{P}shop\n{P}odd[plain]\n", "{P}odd[plain]\r\n{P}shop\r\n", {}},
        SelectionCase{"MissingDatabase", "{P}gone\r\n{P}shop\r\n", "{P}shop\r\n",
                      {"Database {P}gone has been dropped or renamed."}},
        SelectionCase{"MissingDatabaseWithTables", "{P}gone[t1]\r\n{P}odd\r\n", "{P}odd\r\n",
                      {"Database {P}gone has been deleted or renamed."}},
        SelectionCase{"MissingTable", "{P}Shop[Orders,ghost]\r\n", "{P}Shop[Orders]\r\n",
                      {"Table ghost has been dropped or renamed."}},
        SelectionCase{"DatabaseInOtherCaseIsAnother", "{P}SHOP\r\n", "", {"Database {P}SHOP has been dropped or renamed."}},
        SelectionCase{"TableInOtherCaseIsAnother", "{P}shop[ITEMS]\r\n", "", {"Table ITEMS has been dropped or renamed."}},
        // Read as the agent reads it: the whole database.
        SelectionCase{"UnclosedTableList", "{P}odd[plain\r\n", "{P}odd\r\n", {"The stored database selection is not valid."}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TreeWidgetTest, ListsTheServerWithItsDatabasesAndTables)
{
    ASSERT_TRUE(W().LoadServer("local"));
    ASSERT_EQ(W().tv->topLevelItemCount(), 1);
    EXPECT_EQ(Root()->text(0), "local");
    EXPECT_TRUE(Root()->isExpanded());
    QTreeWidgetItem* shop = Child(Root(), P("{P}Shop"));
    ASSERT_NE(shop, nullptr);
    QStringList tables;
    for (int i = 0; i < shop->childCount(); ++i)
        tables << shop->child(i)->text(0);
    EXPECT_EQ(tables, QStringList({"Lines", "Orders", "orders"}));
    EXPECT_EQ(ReadCheckState(shop), csUnchecked);
    EXPECT_EQ(TCheckTreeView::ImageIndex(Root()), 0);
    EXPECT_EQ(TCheckTreeView::ImageIndex(shop), 1);
    EXPECT_EQ(TCheckTreeView::ImageIndex(shop->child(0)), 2);
    // Opening and closing keeps the icons.
    W().tv->expandItem(shop);
    W().tv->collapseItem(shop);
    EXPECT_EQ(TCheckTreeView::ImageIndex(shop), 1);
    EXPECT_TRUE(Boxes().messages.isEmpty());
}

TEST_F(TreeWidgetTest, TickingTheServerLeavesItsOwnDatabasesAndTheyAreTickedOnlyWhenConfirmed)
{
    ASSERT_TRUE(W().LoadServer("local"));
    QTreeWidgetItem* mysql = Child(Root(), "mysql");
    QTreeWidgetItem* schema = Child(Root(), "information_schema");
    ASSERT_NE(mysql, nullptr);
    ASSERT_NE(schema, nullptr);

    ClickBox(Root());
    EXPECT_TRUE(Boxes().shown.isEmpty());
    // Tests running beside this one keep databases of their own on the shared server, some
    // with names no selection line can hold: only this test's and the server's own count.
    const std::string own = P("{P}");
    for (int i = 0; i < Root()->childCount(); ++i) {
        const std::string name = Root()->child(i)->text(0).toStdString();
        if (name.rfind(own, 0) != 0 && name != "mysql" && name != "information_schema" &&
            name != "performance_schema" && name != "sys")
            W().tv->ChangeNodeState(Root()->child(i), csUnchecked);
    }
    EXPECT_EQ(ReadCheckState(Root()), csPartial);
    EXPECT_EQ(ReadCheckState(mysql), csUnchecked);
    EXPECT_EQ(ReadCheckState(schema), csUnchecked);
    EXPECT_EQ(ReadCheckState(Child(Root(), P("{P}shop"))), csChecked);
    EXPECT_FALSE(SelectionLines().contains("mysql"));

    Boxes().AnswerYesNo(false);
    ClickBox(mysql);
    EXPECT_EQ(ReadCheckState(mysql), csUnchecked);
    Boxes().AnswerYesNo(false);
    ClickBox(mysql->child(0));  // one of its tables asks the same
    EXPECT_EQ(ReadCheckState(mysql), csUnchecked);
    Boxes().AnswerYesNo(true);
    ClickBox(mysql);
    EXPECT_EQ(ReadCheckState(mysql), csChecked);
    EXPECT_EQ(Boxes().shown, QStringList(3, "question: mysql is one of the server's own databases. "
                                            "Do you want to select it?"));
    EXPECT_TRUE(SelectionLines().contains("mysql"));
    // Once confirmed, a table click within it asks nothing more.
    ClickBox(mysql->child(0));
    EXPECT_EQ(Boxes().shown.size(), 3);
    EXPECT_TRUE(Boxes().AllAnswered());
}

TEST_F(TreeWidgetTest, StoredSelectionOfAnOwnDatabaseLoadsWithoutQuestion)
{
    ASSERT_TRUE(W().LoadServer("local"));
    W().SetSelection("mysql\r\n");
    EXPECT_EQ(Selection(), "mysql\r\n");
    EXPECT_TRUE(Boxes().shown.isEmpty());
}

struct FailedLoadCase {
    const char* name;
    const char* password;  // of the "other" row; nullptr: the right one
    const char* host;      // nullptr: the test server's
    bool silent;           // a server that takes the connection and says nothing
    bool rowExists;
    const char* messageStart;  // empty: no box
};

void PrintTo(const FailedLoadCase& c, std::ostream* os)
{
    *os << c.name;
}

class TreeFailedLoad : public TreeWidgetTest, public ::testing::WithParamInterface<FailedLoadCase> {};

// A loaded server first, then another one that cannot be listed: its tree is never shown
// under the new name, and the widget says nothing is loaded.
TEST_P(TreeFailedLoad, LeavesOnlyTheFailureNode)
{
    const FailedLoadCase& c = GetParam();
    ASSERT_TRUE(W().LoadServer("local"));
    W().SetSelection(P("{P}shop"));
    auto other = TestServerRow(server_, "other");
    if (c.password)
        other.dbpwd = c.password;
    if (c.host)
        other.dbhost = c.host;
    SilentServer silent;
    if (c.silent) {
        ASSERT_NE(silent.Port(), 0);
        other.dbhost = "127.0.0.1";
        other.port = silent.Port();
    }
    // The program's own limits count where they are shorter than the listing's.
    const MYSQL_TIMEOUTS saved = DefaultMySqlTimeouts();
    SetDefaultMySqlTimeouts({1, 1, 1});
    struct Restore {
        MYSQL_TIMEOUTS t;
        ~Restore() { SetDefaultMySqlTimeouts(t); }
    } restore{saved};
    if (c.rowExists)
        InsertServer(other);

    EXPECT_FALSE(W().LoadServer("other"));
    ASSERT_EQ(W().tv->topLevelItemCount(), 1);
    EXPECT_EQ(Root()->text(0), "Could not connect to MySQL server other");
    EXPECT_EQ(Root()->childCount(), 0);
    EXPECT_FALSE(W().IsLoaded());
    EXPECT_EQ(W().ServerName(), "other");
    EXPECT_EQ(Selection(), "");
    QString message;
    EXPECT_TRUE(W().Validate(message));  // the editor decides by IsLoaded
    // A stored selection is not reported missing from a server that was never listed.
    W().LoadSelection(P("{P}shop\r\n{P}Shop[Orders]\r\n"));
    EXPECT_EQ(Selection(), "");
    if (*c.messageStart) {
        ASSERT_EQ(Boxes().messages.size(), 1);
        EXPECT_TRUE(Boxes().messages[0].startsWith(c.messageStart)) << Boxes().messages[0].toStdString();
        EXPECT_FALSE(Boxes().messages[0].contains(QString::fromStdString(server_.password)));
    } else {
        EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join("\n").toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TreeFailedLoad,
    ::testing::Values(
        FailedLoadCase{"WrongPassword", "not-the-password", nullptr, false, true,
                       "Could not connect to the MySQL server: MySQL error: Access denied"},
        FailedLoadCase{"NoSuchRow", nullptr, nullptr, false, false, ""},
        FailedLoadCase{"ServerSaysNothing", nullptr, nullptr, true, true, "Could not connect to the MySQL server: MySQL error: "},
        FailedLoadCase{"NoServerThere", nullptr, "127.0.0.2", false, true,
                       "Could not connect to the MySQL server: MySQL error: "}),
    [](const auto& info) { return std::string(info.param.name); });

// File > Exit (or closing the editor) while a server says nothing: the listing is left to
// a pool that the program's end does not wait for.
TEST_F(TreeWidgetTest, AListingOfASilentServerIsNotWaitedForWhenTheEditorGoes)
{
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    auto row = TestServerRow(server_, "silent");
    row.dbhost = "127.0.0.1";
    row.port = silent.Port();
    InsertServer(row);
    {
        TWidgetMySQLDB tree(nullptr);
        tree.BeginLoadServer(QStringLiteral("silent"));
        EXPECT_TRUE(tree.IsLoading());
    }
    EXPECT_TRUE(ServerWorkPending());
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(0));
    EXPECT_TRUE(Boxes().messages.isEmpty());
}

TEST_F(TreeWidgetTest, ValidateWantsATickAndWritableNames)
{
    QString message;
    EXPECT_FALSE(W().IsLoaded());
    EXPECT_EQ(Root()->text(0), "No server is selected.");
    EXPECT_TRUE(W().Validate(message));

    ASSERT_TRUE(W().LoadServer("local"));
    EXPECT_FALSE(W().Validate(message));
    EXPECT_EQ(message, "No database is selected.");

    // A table name with a comma cannot stand in a table list: refused, not cut.
    QTreeWidgetItem* odd = Child(Root(), P("{P}odd"));
    ASSERT_NE(odd, nullptr);
    W().tv->ChangeNodeState(Child(odd, "a,b"), csChecked);
    message.clear();
    EXPECT_FALSE(W().Validate(message));
    EXPECT_EQ(message.toStdString(), P("'{P}odd[a,b]' cannot be written as a selection line"));
    std::string text;
    EXPECT_FALSE(W().GetSelection(text, message));
    // The whole database is writable.
    W().tv->ChangeNodeState(odd, csChecked);
    EXPECT_TRUE(W().Validate(message));
    EXPECT_EQ(Selection(), P("{P}odd\r\n"));
}
