// The check list and check tree driven with the mouse and keyboard on their real boxes.
#include <string>
#include <vector>

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "check_list_view.h"
#include "check_tree_view.h"
#include "manager_fixture.h"

namespace {

// Root "R" with children "A" (leaves "a1", "a2") and "B" (leaves "b1", "b2"), all
// unchecked, expanded and shown.
struct WithApp {
    // Running TestApp() in a base-class constructor makes it happen before any member of a class
    // derived from WithApp is built.
    WithApp() { TestApp(); }
};

// Inherits WithApp privately so that TestApp() runs before the tv member is constructed.
class TreeUnderTest : WithApp {
public:
    TreeUnderTest()
    {
        tv.resize(300, 400);
        auto* r = new QTreeWidgetItem(&tv, QStringList{"R"});
        for (const char* child : {"A", "B"}) {
            auto* c = new QTreeWidgetItem(r, QStringList{child});
            for (const char* leaf : {"1", "2"})
                new QTreeWidgetItem(c, QStringList{QString(child).toLower() + leaf});
        }
        // Every node, inner ones included, gets an unchecked box, so States() starts as "1111111".
        for (QTreeWidgetItemIterator it(&tv); *it; ++it)
            WriteCheckState(*it, csUnchecked);
        tv.expandAll();
        tv.show();
        // Waiting for the window to be exposed makes the item rectangles valid before any click is
        // aimed at them.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&tv));
    }
    // Returns the first node anywhere in the tree whose text matches name exactly, or null if
    // there is none.
    QTreeWidgetItem* Node(const std::string& name)
    {
        auto found = tv.findItems(QString::fromStdString(name), Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found[0];
    }
    // The states of R, A, a1, a2, B, b1, b2 as digits.
    std::string States()
    {
        // The iterator walks depth first, parent before children, so the digits come in the order
        // R A a1 a2 B b1 b2. Each digit is the numeric check state: 0 for no box, 1 unchecked, 2
        // checked and 3 partial, as the cases use them.
        std::string s;
        for (QTreeWidgetItemIterator it(&tv); *it; ++it)
            s += static_cast<char>('0' + ReadCheckState(*it));
        return s;
    }
    TCheckTreeView tv;
};

void ClickAt(QWidget* viewport, const QPoint& pos)
{
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, pos);
}

// The point sits centred, 5 pixels above the viewport's bottom edge. The "empty" step asserts that
// no node lies there before clicking.
QPoint EmptySpace(QTreeWidget& view)
{
    return QPoint(view.viewport()->width() / 2, view.viewport()->height() - 5);
}

}  // namespace

// One step: "box X" / "text X" clicks node X's box or text, "empty" clicks below the
// nodes, "space X" presses space on X, "set X n" is ChangeNodeState(X, n).
struct ClickCase {
    const char* name;
    bool threeState;
    bool changeParent;
    bool changeChildren;
    std::vector<std::string> steps;
    std::string states;  // R A a1 a2 B b1 b2 afterwards
    // stateClicks and nodeClicks are the expected numbers of StateClick and NodeClick emissions
    // over all steps.
    int stateClicks;
    int nodeClicks;
};

// Makes gtest print only the case name when it reports a failing parameter.
void PrintTo(const ClickCase& c, std::ostream* os)
{
    *os << c.name;
}

class CheckTreeClicks : public ::testing::TestWithParam<ClickCase> {};

// In three-state mode, repeated box clicks on b1 cycle checked, partial, unchecked, giving
// 3111321, then 3111331, then 1111111.
TEST_P(CheckTreeClicks, StatesAndReportsFollowTheClickCycle)
{
    const ClickCase& c = GetParam();
    TreeUnderTest t;
    t.tv.ThreeState = c.threeState;
    t.tv.ChangeParent = c.changeParent;
    t.tv.ChangeChildren = c.changeChildren;
    QSignalSpy stateClicks(&t.tv, &TCheckTreeView::StateClick);
    QSignalSpy nodeClicks(&t.tv, &TCheckTreeView::NodeClick);
    // Each step is split into kind, target and, for "set", a trailing number. For example, "set A
    // 2" gives kind "set", rest "A 2", target "A" and state 2.
    for (const std::string& step : c.steps) {
        std::string kind = step.substr(0, step.find(' '));
        std::string rest = step.size() > kind.size() ? step.substr(kind.size() + 1) : "";
        std::string target = rest.substr(0, rest.find(' '));
        QTreeWidgetItem* node = target.empty() ? nullptr : t.Node(target);
        // A target name that matches no node fails the step before any click is made.
        ASSERT_TRUE(target.empty() || node) << step;
        if (kind == "box") {
            QRect box = t.tv.CheckRect(node);
            ASSERT_FALSE(box.isEmpty()) << step;
            ClickAt(t.tv.viewport(), box.center());
        } else if (kind == "text") {
            QRect text = t.tv.TextRect(node);
            ASSERT_FALSE(text.isEmpty()) << step;
            // The text rectangle must lie clear of the box, or a text click could change the
            // state.
            ASSERT_FALSE(t.tv.CheckRect(node).intersects(text)) << step;
            ClickAt(t.tv.viewport(), text.center());
        } else if (kind == "empty") {
            ASSERT_EQ(t.tv.itemAt(EmptySpace(t.tv)), nullptr);
            ClickAt(t.tv.viewport(), EmptySpace(t.tv));
        } else if (kind == "space") {
            // Space acts on the current item, so the target is made current first.
            t.tv.setCurrentItem(node);
            QTest::keyClick(&t.tv, Qt::Key_Space);
        } else if (kind == "set") {
            t.tv.ChangeNodeState(node, std::stoi(rest.substr(target.size() + 1)));
        } else {
            FAIL() << "unknown step " << step;
        }
    }
    EXPECT_EQ(t.States(), c.states);
    EXPECT_EQ(stateClicks.count(), c.stateClicks);
    EXPECT_EQ(nodeClicks.count(), c.nodeClicks);
}

// Example: "box a1" ticks a1 (2) and makes A and R partial (3), giving 3321111 with one
// StateClick. A further "box a2" completes A only, giving 3222111. A text click changes nothing
// and emits only NodeClick.
INSTANTIATE_TEST_SUITE_P(
    Sequences, CheckTreeClicks,
    ::testing::Values(
        ClickCase{"LeafMakesAncestorsPartial", false, true, true, {"box a1"}, "3321111", 1, 0},
        ClickCase{"SecondLeafCompletesItsParentOnly", false, true, true, {"box a1", "box a2"}, "3222111", 2, 0},
        ClickCase{"PartialRootClearsEverything", false, true, true, {"box a1", "box a2", "box R"}, "1111111", 3, 0},
        ClickCase{"RootTicksEverything", false, true, true, {"box R"}, "2222222", 1, 0},
        ClickCase{"TwoStateCycleBackToUnchecked", false, true, true, {"box b1", "box b1"}, "1111111", 2, 0},
        ClickCase{"ThreeStateSecondClickIsPartial", true, true, true, {"box b1", "box b1"}, "3111331", 2, 0},
        ClickCase{"ThreeStateThirdClickUnchecks", true, true, true, {"box b1", "box b1", "box b1"}, "1111111", 3, 0},
        ClickCase{"PartialParentKeepsItsChildren", true, true, true, {"box A", "box A"}, "3322111", 2, 0},
        ClickCase{"TextClickOnlyReports", false, true, true, {"text a1", "text R"}, "1111111", 0, 2},
        ClickCase{"EmptySpaceDoesNothing", false, true, true, {"box a1", "empty"}, "3321111", 1, 0},
        ClickCase{"SpaceIsABoxClick", false, true, true, {"space B", "space b2"}, "3111321", 2, 0},
        // The click itself always propagates; the switches govern ChangeNodeState.
        ClickCase{"ClickIgnoresTheSwitches", false, false, false, {"box A"}, "3222111", 1, 0},
        ClickCase{"SetWithoutChildren", false, true, false, {"set A 2"}, "3211111", 0, 0},
        ClickCase{"SetWithoutParent", false, false, true, {"set A 2"}, "1222111", 0, 0},
        ClickCase{"SetLeavesOfBothSides", false, true, true, {"set a1 2", "set b1 2", "set b2 2"}, "3321222", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A node set to csNone has no box, so CheckRect is empty and space emits nothing. FReadCheckState
// takes an index in iterator order, with 0 for R. The indexes -1 and 7 read as csNone, a write to
// 7 is dropped, and a write to index 2 ticks a1 alone, giving 1021111.
TEST(CheckTree, NodesWithoutBoxAndIndexesOutsideTheTree)
{
    TreeUnderTest t;
    QTreeWidgetItem* a = t.Node("A");
    WriteCheckState(a, csNone);
    // No box to hit, and space does nothing on it.
    EXPECT_TRUE(t.tv.CheckRect(a).isEmpty());
    t.tv.setCurrentItem(a);
    QSignalSpy stateClicks(&t.tv, &TCheckTreeView::StateClick);
    QTest::keyClick(&t.tv, Qt::Key_Space);
    EXPECT_EQ(stateClicks.count(), 0);
    EXPECT_EQ(t.tv.FReadCheckState(1), csNone);
    EXPECT_EQ(t.tv.FReadCheckState(-1), csNone);
    EXPECT_EQ(t.tv.FReadCheckState(7), csNone);
    t.tv.FWriteCheckState(7, csChecked);  // ignored
    t.tv.FWriteCheckState(2, csChecked);
    EXPECT_EQ(t.States(), "1021111");
}

// With three icons set, collapsing a node sets its image index to 1 and expanding it sets 2. When
// both owner events set allow to false, b's index stays 0.
TEST(CheckTree, CollapseAndExpandSetImagesUnlessTheOwnerRefuses)
{
    TreeUnderTest t;
    t.tv.SetImages({QIcon(), QIcon(), QIcon()});
    QTreeWidgetItem* a = t.Node("A");
    QTreeWidgetItem* b = t.Node("B");
    t.tv.SetImageIndex(a, 0);
    t.tv.SetImageIndex(b, 0);
    t.tv.collapseItem(a);
    EXPECT_EQ(TCheckTreeView::ImageIndex(a), 1);
    t.tv.expandItem(a);
    EXPECT_EQ(TCheckTreeView::ImageIndex(a), 2);

    t.tv.OnNodeCollapsed = [](QTreeWidgetItem*, bool& allow) { allow = false; };
    t.tv.OnNodeExpanded = [](QTreeWidgetItem*, bool& allow) { allow = false; };
    t.tv.collapseItem(b);
    t.tv.expandItem(b);
    EXPECT_EQ(TCheckTreeView::ImageIndex(b), 0);
    EXPECT_EQ(t.tv.currentItem(), b);  // an owner's expand event sees the node current
}

TEST(CheckList, BoxClicksAreReportedAndTheOwnerToggles)
{
    // TestApp() is called directly because lv is a local that is built after it.
    TestApp();
    TCheckListView lv;
    lv.setColumnCount(2);
    lv.resize(400, 300);
    for (const char* name : {"one", "two"}) {
        auto* row = new QTreeWidgetItem(&lv, QStringList{name, "x"});
        WriteCheckState(row, csUnchecked);
    }
    lv.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lv));
    QTreeWidgetItem* one = lv.topLevelItem(0);
    QTreeWidgetItem* two = lv.topLevelItem(1);

    QStringList events;
    bool ownerToggles = false;
    // The list never changes a state by itself. StateClick only reports the click, and this
    // handler toggles the state only while ownerToggles is set.
    QObject::connect(&lv, &TCheckListView::StateClick, [&](QTreeWidgetItem* item) {
        events << "state " + item->text(0);
        if (ownerToggles)
            TCheckListView::ChangeCheckState(item);
    });
    QObject::connect(&lv, &TCheckListView::ItemClick, [&] { events << "item"; });

    // A box click emits StateClick and then ItemClick, and with no toggling the row stays
    // unchecked.
    ClickAt(lv.viewport(), lv.CheckRect(one).center());
    EXPECT_EQ(events, QStringList({"state one", "item"}));
    EXPECT_EQ(ReadCheckState(one), csUnchecked);

    events.clear();
    // Clicks on the text, in the second column and on empty space each emit only ItemClick.
    ClickAt(lv.viewport(), lv.TextRect(two).center());
    // Moving half of column 0's width right of the row's centre lands the click in column 1.
    ClickAt(lv.viewport(), lv.visualItemRect(two).center() + QPoint(lv.columnWidth(0) / 2, 0));
    ClickAt(lv.viewport(), EmptySpace(lv));
    EXPECT_EQ(events, QStringList({"item", "item", "item"}));
    EXPECT_EQ(ReadCheckState(two), csUnchecked);

    events.clear();
    ownerToggles = true;
    ClickAt(lv.viewport(), lv.CheckRect(two).center());
    lv.setCurrentItem(one);
    // Space emits StateClick without ItemClick, so these two presses toggle "one" on and then off
    // again.
    QTest::keyClick(&lv, Qt::Key_Space);
    QTest::keyClick(&lv, Qt::Key_Space);
    EXPECT_EQ(events, QStringList({"state two", "item", "state one", "state one"}));
    EXPECT_EQ(ReadCheckState(two), csChecked);
    EXPECT_EQ(ReadCheckState(one), csUnchecked);
}

// The owner's expanding event: it may add the node's children (which take the node's
// state) or keep the node closed. "how" opens the node from code or with the Right key.
struct ExpandCase {
    const char* name;
    const char* set;       // "X n": ChangeNodeState before the node is closed and opened
    bool ownerEvent;       // OnNodeExpanding assigned
    bool allow;            // the owner's answer
    const char* how;       // "code" or "key"
    bool expanded;
    std::string states;    // R A a1 a2 B b1 b2 and b3 (when added) afterwards
    int expandedEvents;    // OnNodeExpanded calls
};

void PrintTo(const ExpandCase& c, std::ostream* os)
{
    *os << c.name;
}

class CheckTreeExpanding : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(CheckTreeExpanding, OwnerAddsChildrenOrRefuses)
{
    const ExpandCase& c = GetParam();
    TreeUnderTest t;
    t.tv.SetImages({QIcon(), QIcon(), QIcon()});
    const std::string set = c.set;
    // The case's ticks are set first. B is then collapsed, and its image index 1 shows the
    // collapse ran before B is opened again.
    t.tv.ChangeNodeState(t.Node(set.substr(0, set.find(' '))), std::stoi(set.substr(set.find(' ') + 1)));
    QTreeWidgetItem* b = t.Node("B");
    t.tv.collapseItem(b);
    ASSERT_EQ(TCheckTreeView::ImageIndex(b), 1);

    int expandedEvents = 0;
    t.tv.OnNodeExpanded = [&](QTreeWidgetItem*, bool&) { ++expandedEvents; };
    QStringList asked;
    // Without an owner event, b3 is added while B is still closed, so the opening finds no new
    // child to pass a state to.
    if (!c.ownerEvent)
        WriteCheckState(new QTreeWidgetItem(b, QStringList{"b3"}), csUnchecked);
    if (c.ownerEvent) {
        // The owner event records which node it was asked about and adds b3 only when it allows
        // the expansion.
        t.tv.OnNodeExpanding = [&](QTreeWidgetItem* node, bool& allow) {
            asked << node->text(0);
            if (c.allow)
                WriteCheckState(new QTreeWidgetItem(node, QStringList{"b3"}), csUnchecked);
            allow = c.allow;
        };
    }
    if (std::string(c.how) == "key") {
        t.tv.setCurrentItem(b);
        QTest::keyClick(&t.tv, Qt::Key_Right);
    } else {
        t.tv.expandItem(b);
    }
    // Events queued by the expansion are handled before the results are checked.
    QCoreApplication::processEvents();

    EXPECT_EQ(b->isExpanded(), c.expanded);
    EXPECT_EQ(asked, c.ownerEvent ? QStringList{"B"} : QStringList{});
    EXPECT_EQ(t.States(), c.states);
    EXPECT_EQ(expandedEvents, c.expandedEvents);
    EXPECT_EQ(TCheckTreeView::ImageIndex(b), c.expanded ? 2 : 1);
}

// Example: "B 2" ticks B, b1 and b2 and makes R partial. The b3 added on opening takes B's tick,
// giving 31112222. A partly ticked B (after "b1 2") passes nothing, so b3 stays 1 in 31113211. A
// refusal keeps B closed with no b3, giving 3111222 and no OnNodeExpanded call.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckTreeExpanding,
    ::testing::Values(
        ExpandCase{"AddedChildrenTakeTheTick", "B 2", true, true, "code", true, "31112222", 1},
        ExpandCase{"AddedChildrenTakeTheTickByKey", "B 2", true, true, "key", true, "31112222", 1},
        ExpandCase{"AddedChildrenOfAnUntickedNode", "a1 2", true, true, "code", true, "33211111", 1},
        ExpandCase{"PartlyTickedPassesNothing", "b1 2", true, true, "code", true, "31113211", 1},
        ExpandCase{"RefusedStaysClosed", "B 2", true, false, "code", false, "3111222", 0},
        ExpandCase{"RefusedByKeyStaysClosed", "B 2", true, false, "key", false, "3111222", 0},
        // b3 added while closed, with no owner event: opening copies nothing.
        ExpandCase{"WithoutOwnerEventNothingIsCopied", "B 2", false, true, "code", true, "31112221", 1}),
    [](const auto& info) { return std::string(info.param.name); });
