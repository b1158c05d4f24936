// The controls driven as a screen reader or voice control drives them, through the
// accessible interfaces the accessibility bus sees: each action changes what the keyboard
// changes, states are reported, and nothing is nameless.
#include <functional>
#include <memory>

#include <QAction>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "about_box.h"
#include "check_list_view.h"
#include "check_tree_view.h"
#include "hotlink_label.h"
#include "ini_file.h"
#include "job_list.h"
#include "job_report.h"
#include "mail_accounts.h"
#include "main_window.h"
#include "accessible.h"
#include "manager_fixture.h"

namespace {

// One small window holding the control of a case, and what happened to it.
struct WithApp {
    WithApp() { TestApp(); }
};

struct Stage : WithApp {
    Stage()
    {
        window.resize(320, 300);
        layout = new QVBoxLayout(&window);
    }
    void Show()
    {
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    QWidget window;
    QVBoxLayout* layout;
    QStringList log;  // signals the owner would act on
    std::function<QString()> state;
};

// Root "R" with "A" (leaves "a1", "a2") and "B" (leaf "b1"), all unchecked and expanded.
TCheckTreeView* AddTree(Stage& s)
{
    auto* tv = new TCheckTreeView;
    auto* r = new QTreeWidgetItem(tv, QStringList{"R"});
    auto* a = new QTreeWidgetItem(r, QStringList{"A"});
    new QTreeWidgetItem(a, QStringList{"a1"});
    new QTreeWidgetItem(a, QStringList{"a2"});
    new QTreeWidgetItem(new QTreeWidgetItem(r, QStringList{"B"}), QStringList{"b1"});
    for (QTreeWidgetItemIterator it(tv); *it; ++it)
        WriteCheckState(*it, csUnchecked);
    tv->expandAll();
    tv->setAccessibleName(QStringLiteral("Databases"));
    s.layout->addWidget(tv);
    QObject::connect(tv, &TCheckTreeView::StateClick, &s.window,
                     [&s](QTreeWidgetItem* n) { s.log << QStringLiteral("StateClick ") + n->text(0); });
    s.state = [tv] {
        QString states;
        for (QTreeWidgetItemIterator it(tv); *it; ++it)
            states += QString::number(ReadCheckState(*it));
        return states;
    };
    return tv;
}

QTreeWidgetItem* Find(QTreeWidget* view, const char* text)
{
    return view->findItems(QString::fromLatin1(text), Qt::MatchExactly | Qt::MatchRecursive).value(0);
}

QComboBox* AddCombo(Stage& s)
{
    auto* combo = new QComboBox;
    combo->addItems({"alpha", "beta", "gamma"});
    combo->setAccessibleName(QStringLiteral("Server"));
    s.layout->addWidget(combo);
    QObject::connect(combo, &QComboBox::activated, &s.window,
                     [&s](int i) { s.log << QStringLiteral("activated %1").arg(i); });
    s.state = [combo] {
        return QStringLiteral("current %1, list %2").arg(combo->currentIndex()).arg(combo->view()->isVisible());
    };
    return combo;
}

struct ControlCase {
    const char* name;
    std::function<QWidget*(Stage&)> build;           // returns the control to act on
    std::function<void(QWidget*)> keyboard;          // the keys a user presses
    std::function<void(QWidget*)> accessibly;        // the same through the interfaces
};

// Key presses go to an open drop-down list while there is one, as the keyboard's do.
void Keys(QWidget* w, std::initializer_list<Qt::Key> keys)
{
    for (Qt::Key k : keys) {
        QWidget* target = w;
        if (QWidget* popup = QApplication::activePopupWidget())
            target = popup->focusWidget() ? popup->focusWidget() : popup;
        QTest::keyClick(target, k);
    }
}

}  // namespace

// Each control is built twice: once worked with the keyboard, once through its accessible
// actions; both end in the same state and raise the same signals.
TEST(AccessibleControls, EachActionChangesWhatTheKeyboardChanges)
{
    const ControlCase cases[] = {
        {"combo box, list closed",
         [](Stage& s) { return AddCombo(s); },
         [](QWidget* w) { Keys(w, {Qt::Key_Down}); },
         [](QWidget* w) { ChooseAccessibly(static_cast<QComboBox*>(w), 1); }},
        {"combo box, list opened first",
         [](Stage& s) { return AddCombo(s); },
         [](QWidget* w) { Keys(w, {Qt::Key_F4, Qt::Key_Down, Qt::Key_Return}); },
         [](QWidget* w) {
             Act(Accessible(w), QAccessibleActionInterface::pressAction());
             ChooseAccessibly(static_cast<QComboBox*>(w), 1);
         }},
        {"check tree, leaf ticked",
         [](Stage& s) {
             auto* tv = AddTree(s);
             tv->setCurrentItem(Find(tv, "a1"));
             return tv;
         },
         [](QWidget* w) { Keys(w, {Qt::Key_Space}); },
         [](QWidget* w) {
             auto* tv = static_cast<QTreeWidget*>(w);
             Act(CellOf(tv, Find(tv, "a1")), QAccessibleActionInterface::toggleAction());
         }},
        {"check tree, partly ticked root cleared",
         [](Stage& s) {
             auto* tv = AddTree(s);
             tv->ChangeNodeState(Find(tv, "a2"), csChecked);
             tv->setCurrentItem(Find(tv, "R"));
             return tv;
         },
         [](QWidget* w) { Keys(w, {Qt::Key_Space}); },
         [](QWidget* w) {
             auto* tv = static_cast<QTreeWidget*>(w);
             Act(CellOf(tv, Find(tv, "R")), QAccessibleActionInterface::toggleAction());
         }},
        {"check tree, node made current",
         [](Stage& s) {
             auto* tv = AddTree(s);
             tv->setCurrentItem(Find(tv, "R"));
             QObject::connect(tv, &QTreeWidget::currentItemChanged, &s.window, [&s](QTreeWidgetItem* n) {
                 s.log << QStringLiteral("current ") + (n ? n->text(0) : QString());
             });
             return tv;
         },
         [](QWidget* w) { Keys(w, {Qt::Key_Down}); },
         [](QWidget* w) {
             auto* tv = static_cast<QTreeWidget*>(w);
             Act(CellOf(tv, Find(tv, "A")), QAccessibleActionInterface::setFocusAction());
         }},
        {"check tree, closed node opened",
         [](Stage& s) {
             auto* tv = AddTree(s);
             tv->collapseItem(Find(tv, "A"));
             tv->setCurrentItem(Find(tv, "A"));
             QObject::connect(tv, &QTreeWidget::itemExpanded, &s.window,
                              [&s](QTreeWidgetItem* n) { s.log << QStringLiteral("expanded ") + n->text(0); });
             s.state = [tv] { return QStringLiteral("A open %1").arg(Find(tv, "A")->isExpanded()); };
             return tv;
         },
         [](QWidget* w) { Keys(w, {Qt::Key_Right}); },
         [](QWidget* w) {
             auto* tv = static_cast<QTreeWidget*>(w);
             Act(CellOf(tv, Find(tv, "A")), QStringLiteral("Expand"));
         }},
        {"tree, nested node chosen",
         [](Stage& s) {
             auto* tv = new QTreeWidget;
             tv->setHeaderHidden(true);
             auto* all = new QTreeWidgetItem(tv, QStringList{"All Jobs"});
             for (const char* kind : {"Backup", "Restore", "Synchronization"})
                 new QTreeWidgetItem(all, QStringList{kind});
             tv->expandAll();
             tv->setCurrentItem(Find(tv, "Backup"));
             s.layout->addWidget(tv);
             QObject::connect(tv, &QTreeWidget::currentItemChanged, &s.window, [&s](QTreeWidgetItem* n) {
                 s.log << QStringLiteral("current ") + (n ? n->text(0) : QString());
             });
             s.state = [tv] {
                 QStringList selected;
                 for (QTreeWidgetItem* i : tv->selectedItems())
                     selected << i->text(0);
                 return selected.join(QLatin1Char(','));
             };
             return tv;
         },
         [](QWidget* w) { Keys(w, {Qt::Key_Down}); },
         [](QWidget* w) {
             auto* tv = static_cast<QTreeWidget*>(w);
             Act(CellOf(tv, Find(tv, "Restore")), QAccessibleActionInterface::toggleAction());
         }},
        {"check list, box reported",
         [](Stage& s) {
             auto* lv = new TCheckListView;
             lv->setHeaderLabels({"File"});
             for (const char* f : {"one.sql", "two.sql"})
                 WriteCheckState(new QTreeWidgetItem(lv, QStringList{f}), csUnchecked);
             lv->setCurrentItem(lv->topLevelItem(1));
             s.layout->addWidget(lv);
             QObject::connect(lv, &TCheckListView::StateClick, &s.window,
                              [&s](QTreeWidgetItem* i) { s.log << QStringLiteral("StateClick ") + i->text(0); });
             s.state = [lv] { return QString::number(ReadCheckState(lv->topLevelItem(1))); };
             return lv;
         },
         [](QWidget* w) { Keys(w, {Qt::Key_Space}); },
         [](QWidget* w) {
             auto* lv = static_cast<QTreeWidget*>(w);
             Act(CellOf(lv, lv->topLevelItem(1)), QAccessibleActionInterface::toggleAction());
         }},
        {"hot-link label",
         [](Stage& s) {
             auto* link = new THotlinkLabel(QStringLiteral("Backup"));
             s.layout->addWidget(link);
             QObject::connect(link, &THotlinkLabel::clicked, &s.window, [&s] { s.log << QStringLiteral("clicked"); });
             s.state = [] { return QString(); };
             return link;
         },
         [](QWidget* w) { Keys(w, {Qt::Key_Return}); },
         [](QWidget* w) { Act(Accessible(w), QAccessibleActionInterface::pressAction()); }},
        {"tool bar command",
         [](Stage& s) {
             auto* button = new QToolButton;
             auto* action = new QAction(QStringLiteral("&New"), button);
             button->setDefaultAction(action);
             s.layout->addWidget(button);
             QObject::connect(action, &QAction::triggered, &s.window, [&s] { s.log << QStringLiteral("triggered"); });
             s.state = [] { return QString(); };
             return button;
         },
         [](QWidget* w) { Keys(w, {Qt::Key_Space}); },
         [](QWidget* w) { Act(Accessible(w), QAccessibleActionInterface::pressAction()); }},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString states[2];
        QStringList logs[2];
        for (int way = 0; way < 2; ++way) {
            Stage s;
            QWidget* control = c.build(s);
            s.Show();
            control->setFocus();
            const QString before = s.state();
            (way == 0 ? c.keyboard : c.accessibly)(control);
            // Presses run once the action has returned.
            QTest::qWait(20);
            states[way] = s.state();
            logs[way] = s.log;
            if (way == 0)
                EXPECT_FALSE(before == states[0] && s.log.isEmpty()) << "the keys changed nothing";
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
        }
        EXPECT_EQ(states[1].toStdString(), states[0].toStdString());
        EXPECT_EQ(logs[1].join(QStringLiteral("; ")).toStdString(), logs[0].join(QStringLiteral("; ")).toStdString());
    }
}

// A label whose text is one link (the banner's web address) is a link that the press
// action follows.
TEST(AccessibleControls, ALabelHoldingOneLinkIsALinkThatPressFollows)
{
    Stage s;
    auto* label = new QLabel(QStringLiteral("<a href=\"https://example.invalid/\">example.invalid</a>"));
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    auto* plain = new QLabel(QStringLiteral("Backup, restore and synchronise"));
    s.layout->addWidget(label);
    s.layout->addWidget(plain);
    QSignalSpy followed(label, &QLabel::linkActivated);
    s.Show();
    QAccessibleInterface* link = Accessible(label);
    EXPECT_EQ(link->role(), QAccessible::Link);
    EXPECT_EQ(link->text(QAccessible::Name), QStringLiteral("example.invalid"));
    Act(link, QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(followed.isEmpty());  // only once the action has returned
    ASSERT_TRUE(followed.wait(2000));
    EXPECT_EQ(followed.at(0).at(0).toString(), QStringLiteral("https://example.invalid/"));
    EXPECT_NE(Accessible(plain)->role(), QAccessible::Link);
}

// A label set up for a link it gets later (the banner's web address comes with the
// settings) is a link even when its interface was made while it was empty, and is named by
// its text once it has one.
TEST(AccessibleControls, ALabelSetUpForALinkIsALinkBeforeItHoldsOne)
{
    Stage s;
    auto* label = new QLabel;
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    s.layout->addWidget(label);
    QSignalSpy followed(label, &QLabel::linkActivated);
    QAccessibleInterface* early = Accessible(label);  // as Qt does at its first change
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->role(), QAccessible::Link);
    label->setText(QStringLiteral("<a href=\"https://example.invalid/home\">example.invalid/home</a>"));
    s.Show();
    QAccessibleInterface* link = Accessible(label);
    EXPECT_EQ(link, early);
    EXPECT_EQ(link->role(), QAccessible::Link);
    EXPECT_EQ(link->text(QAccessible::Name), QStringLiteral("example.invalid/home"));
    Act(link, QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(followed.wait(2000));
    EXPECT_EQ(followed.at(0).at(0).toString(), QStringLiteral("https://example.invalid/home"));
}

// A press that opens a modal window answers at once; the window opens after it.
TEST(AccessibleControls, APressThatOpensAModalWindowReturnsBeforeItOpens)
{
    Stage s;
    auto* button = new QToolButton;
    auto* action = new QAction(QStringLiteral("&New Backup"), button);
    button->setDefaultAction(action);
    auto* link = new THotlinkLabel(QStringLiteral("Restore"));
    s.layout->addWidget(button);
    s.layout->addWidget(link);
    auto modal = [&s] {
        QDialog dialog(&s.window);
        dialog.setWindowTitle(QStringLiteral("Editor"));
        dialog.exec();
    };
    QObject::connect(action, &QAction::triggered, &s.window, modal);
    QObject::connect(link, &THotlinkLabel::clicked, &s.window, modal);
    s.Show();
    for (QWidget* control : {static_cast<QWidget*>(button), static_cast<QWidget*>(link)}) {
        SCOPED_TRACE(control->metaObject()->className());
        Act(Accessible(control), QAccessibleActionInterface::pressAction());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        TNextModal next([](QDialog* d) { d->reject(); });
        EXPECT_TRUE(WaitUntil([&] { return next.Done(); }, 10000));
    }
}

// The boxes' states as a screen reader hears them: a parent with some ticked descendants
// is partly checked (mixed), never plain checked or unchecked.
TEST(AccessibleCheckTree, TickedAndPartlyTickedNodesAreReported)
{
    Stage s;
    TCheckTreeView* tv = AddTree(s);
    s.Show();
    tv->ChangeNodeState(Find(tv, "a1"), csChecked);
    tv->ChangeNodeState(Find(tv, "b1"), csChecked);
    struct Row {
        const char* node;
        bool checked, mixed;
    } rows[] = {
        {"R", false, true}, {"A", false, true}, {"a1", true, false}, {"a2", false, false},
        {"B", true, false}, {"b1", true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.node);
        QAccessibleInterface* cell = CellOf(tv, Find(tv, r.node));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->text(QAccessible::Name), QString::fromLatin1(r.node));
        const QAccessible::State st = cell->state();
        EXPECT_TRUE(st.checkable);
        EXPECT_EQ(bool(st.checked), r.checked);
        EXPECT_EQ(bool(st.checkStateMixed), r.mixed);
        EXPECT_EQ(cell->tableCellInterface()->rowIndex(), VisibleRow(tv, Find(tv, r.node)));
        // Numbered as a tree view numbers its cells in the events it sends: after the
        // header's row, which counts even when the header is hidden.
        EXPECT_EQ(Accessible(tv)->indexOfChild(cell), VisibleRow(tv, Find(tv, r.node)) + 1);
        EXPECT_EQ(Accessible(tv)->child(Accessible(tv)->indexOfChild(cell)), cell);
    }
    // Collapsing renumbers the rows: a1 and a2 are gone from the table.
    tv->collapseItem(Find(tv, "A"));
    EXPECT_EQ(Accessible(tv)->tableInterface()->rowCount(), 4);
    EXPECT_EQ(CellOf(tv, Find(tv, "B"))->text(QAccessible::Name), QStringLiteral("B"));
    EXPECT_FALSE(CellOf(tv, Find(tv, "A"))->state().expanded);
}

// A node offers to open when it is closed and to close when it is open; a leaf offers
// neither. Opening runs the tree's own expansion (a node whose children are added as it
// opens gets them), as the Right key does.
TEST(AccessibleCheckTree, NodesOpenAndCloseThroughTheirActions)
{
    Stage s;
    TCheckTreeView* tv = AddTree(s);
    auto* later = new QTreeWidgetItem(Find(tv, "R"), QStringList{"L"});
    later->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    WriteCheckState(later, csChecked);
    tv->OnNodeExpanding = [](QTreeWidgetItem* node, bool&) {
        if (node->text(0) == QStringLiteral("L") && node->childCount() == 0)
            new QTreeWidgetItem(node, QStringList{"l1"});
    };
    tv->collapseItem(Find(tv, "A"));
    s.Show();
    const QString expand = QStringLiteral("Expand");
    const QString collapse = QStringLiteral("Collapse");
    auto actions = [tv](const char* node) {
        QAccessibleInterface* cell = CellOf(tv, Find(tv, node));
        return cell ? cell->actionInterface()->actionNames() : QStringList{QStringLiteral("(no cell)")};
    };

    EXPECT_TRUE(actions("A").contains(expand));
    EXPECT_FALSE(actions("A").contains(collapse));
    EXPECT_TRUE(actions("R").contains(collapse));
    EXPECT_FALSE(actions("B").contains(expand)) << "B is open";
    EXPECT_FALSE(actions("b1").contains(expand) || actions("b1").contains(collapse)) << "a leaf";

    const int rows = Accessible(tv)->tableInterface()->rowCount();
    Act(CellOf(tv, Find(tv, "A")), expand);
    EXPECT_TRUE(Find(tv, "A")->isExpanded());
    EXPECT_EQ(Accessible(tv)->tableInterface()->rowCount(), rows + 2);  // a1 and a2 show
    EXPECT_TRUE(CellOf(tv, Find(tv, "A"))->state().expanded);
    EXPECT_TRUE(actions("A").contains(collapse));
    Act(CellOf(tv, Find(tv, "A")), collapse);
    EXPECT_FALSE(Find(tv, "A")->isExpanded());
    EXPECT_EQ(Accessible(tv)->tableInterface()->rowCount(), rows);

    // Children added as the node opens take its box's state.
    QAccessibleInterface* node = CellOf(tv, later);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->state().expandable);
    Act(node, expand);
    EXPECT_TRUE(later->isExpanded());
    ASSERT_EQ(later->childCount(), 1);
    EXPECT_EQ(ReadCheckState(later->child(0)), csChecked);
    EXPECT_EQ(CellOf(tv, later->child(0))->text(QAccessible::Name), QStringLiteral("l1"));
}

// No column is named by a number: a hidden header names none, a shown one by its label.
TEST(AccessibleCheckTree, ColumnsAreNamedByTheirLabelsOrNotAtAll)
{
    Stage s;
    TCheckTreeView* tv = AddTree(s);
    auto* lv = new TCheckListView;
    lv->setHeaderLabels({"File", "Size"});
    lv->setAccessibleName(QStringLiteral("Files"));
    WriteCheckState(new QTreeWidgetItem(lv, QStringList{"one.sql", "1 KB"}), csUnchecked);
    s.layout->addWidget(lv);
    s.Show();
    EXPECT_EQ(HeadersWithoutName(&s.window), "");
    // The hidden header keeps its row, unseen and named after the tree.
    QAccessibleInterface* hidden = Accessible(tv)->child(0);
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->role(), QAccessible::ColumnHeader);
    EXPECT_TRUE(hidden->state().invisible);
    EXPECT_EQ(hidden->text(QAccessible::Name), QStringLiteral("Databases"));
    EXPECT_TRUE(CellOf(tv, Find(tv, "R"))->tableCellInterface()->columnHeaderCells().isEmpty());
    QAccessibleInterface* size = CellOf(lv, lv->topLevelItem(0), 1);
    QList<QAccessibleInterface*> headers = size->tableCellInterface()->columnHeaderCells();
    ASSERT_EQ(headers.size(), 1);
    EXPECT_EQ(headers[0]->text(QAccessible::Name), QStringLiteral("Size"));
    EXPECT_EQ(size->text(QAccessible::Name), QStringLiteral("1 KB"));
}

class AccessiblePages : public ManagerFixture {};

// The report page follows a node or report chosen through the interfaces (which select
// without moving the current item), and reads out no nameless control or column.
TEST_F(AccessiblePages, ReportPageFollowsAChoiceAndNamesEverything)
{
    InsertRow("tbljobreport", {{"jobid", 1}, {"jobname", std::string("nightly")}, {"filename", std::string("n.log")},
                               {"jobtype", 1}, {"creation_time", std::string("2024-01-02 10:00:00")}, {"jobstate", 0}});
    TJobReportPage page;
    page.resize(900, 600);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    Act(CellOf(page.tvlog, Find(page.tvlog, "Restore")), QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(page.tvlog->currentItem(), Find(page.tvlog, "Restore"));
    ASSERT_EQ(page.lvdata->topLevelItemCount(), 1);
    Act(CellOf(page.lvdata, page.lvdata->topLevelItem(0)), QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(page.lvdata->currentItem(), page.lvdata->topLevelItem(0));
    EXPECT_EQ(UnnamedControls(&page), "");
    EXPECT_EQ(HeadersWithoutName(&page), "");
}

TEST_F(AccessiblePages, JobListsNameEveryControlAndOfferPresses)
{
    for (int type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        TJobListPage page(type, nullptr);
        page.resize(900, 600);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        EXPECT_EQ(UnnamedControls(&page), "");
        EXPECT_EQ(HeadersWithoutName(&page), "");
        for (QToolButton* b : {page.btnnew, page.btnedit, page.btncopy, page.btndelete, page.btnrefresh, page.btnrun})
            EXPECT_TRUE(Accessible(b)->actionInterface()->actionNames().contains(
                QAccessibleActionInterface::pressAction()))
                << b->text().toStdString();
    }
}

// The main window as a screen reader meets it: the banner's web link and the menus.
class AccessibleMainWindow : public ManagerFixture {
protected:
    std::unique_ptr<TMainWindow> Start()
    {
        auto w = std::make_unique<TMainWindow>(program_.Path() + "/", 0);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }
    // A child of a menu bar or a menu (through the interfaces), by its name.
    static QAccessibleInterface* Item(QAccessibleInterface* menu, const QString& name)
    {
        for (int i = 0; menu && i < menu->childCount(); ++i)
            if (QAccessibleInterface* item = menu->child(i); item && item->text(QAccessible::Name) == name)
                return item;
        ADD_FAILURE() << "no item " << name.toStdString();
        return nullptr;
    }
    // The menu item "menu > item", reached from the menu bar.
    static QAccessibleInterface* MenuItem(TMainWindow& w, const char* menu, const char* item)
    {
        QAccessibleInterface* top = Item(Accessible(w.menuBar()), QString::fromLatin1(menu));
        if (!top || top->childCount() != 1)
            return nullptr;
        return Item(top->child(0), QString::fromLatin1(item));
    }
    TempDir program_;
};

// With [web] home set, the banner's link is a link named by its address, and its press
// opens the address (once the action has returned).
TEST_F(AccessibleMainWindow, TheBannerLinkIsALinkWhosePressOpensTheHomePage)
{
    TIniFile(DataDir() + "Vandrel.ini").WriteString("web", "home", "https://example.org/vandrel");
    auto w = Start();
    auto* web = w->findChild<QLabel*>(QStringLiteral("swlink"));
    ASSERT_NE(web, nullptr);
    ASSERT_TRUE(web->isVisible());
    QAccessibleInterface* link = Accessible(web);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->role(), QAccessible::Link);
    EXPECT_EQ(link->text(QAccessible::Name), QStringLiteral("https://example.org/vandrel"));
    Act(link, QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(Boxes().openedUrls.isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return !Boxes().openedUrls.isEmpty(); }, 5000));
    EXPECT_EQ(Boxes().openedUrls, QList<QUrl>{QUrl(QStringLiteral("https://example.org/vandrel"))});
}

// A menu item's press answers at once, also when its command opens a modal window; the
// window opens after it, and an open menu closes first, as a click closes it.
TEST_F(AccessibleMainWindow, AMenuItemsPressReturnsBeforeTheModalWindowItOpens)
{
    auto w = Start();
    struct Case {
        const char* menu;
        const char* item;
        bool menuOpen;  // the menu was opened through its own action first
        std::function<bool(QDialog*)> expected;
    } cases[] = {
        {"Help", "About Vandrel ...", false, [](QDialog* d) { return qobject_cast<TAboutBox*>(d) != nullptr; }},
        {"Actions", "Mail Accounts ...", false,
         [](QDialog* d) { return qobject_cast<TMailAccountsDialog*>(d) != nullptr; }},
        {"Help", "About Vandrel ...", true, [](QDialog* d) { return qobject_cast<TAboutBox*>(d) != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.menu) + " > " + c.item + (c.menuOpen ? " (menu open)" : ""));
        if (c.menuOpen) {
            QAccessibleInterface* top = Item(Accessible(w->menuBar()), QString::fromLatin1(c.menu));
            Act(top, QAccessibleActionInterface::showMenuAction());
            ASSERT_TRUE(WaitUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }, 5000));
        }
        QAccessibleInterface* item = MenuItem(*w, c.menu, c.item);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->role(), QAccessible::MenuItem);
        bool right = false;
        TNextModal next([&](QDialog* d) {
            right = c.expected(d);
            EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the menu stayed open";
            d->reject();
        });
        Act(item, QAccessibleActionInterface::pressAction());
        EXPECT_FALSE(next.Done()) << "the press returned only once the window had closed";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(WaitUntil([&] { return next.Done(); }, 10000));
        EXPECT_TRUE(right);
    }
}
