/*
 * Replaces Qt's accessibility interfaces for several kinds of widget and menu action through one
 * factory, and makes combo boxes act on a choice made in their list by assistive tools. Labels
 * holding a link become link objects, plain command tool buttons and menu items run their press
 * only after the accessibility call has returned, and tree widgets get a table interface whose
 * rows are the visible items in tree order. The tree interface builds its row list on demand,
 * caches one registered interface per cell and header column, and drops stale cells when the model
 * or the expansion changes. InstallAccessibility registers the factory and the combo box watcher
 * once.
 */
#include "accessibility.h"

#include <QAbstractItemView>
#include <QAction>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStyle>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidgetAction>

#include "check_item_view.h"
#include "hotlink_label.h"

namespace {

QString WithoutMnemonic(QString text)
{
    // Each "&" takes the character after it in its place, so "&File" gives "File" and "&&" gives a
    // single "&"; a lone "&" at the very end has nothing after it and stays.
    text.replace(QRegularExpression(QStringLiteral("&(.)")), QStringLiteral("\\1"));
    return text;
}

// A press runs once the action has returned, as a push button's click does: a command
// that opens a modal window would otherwise hold the caller (the screen reader) until the
// window closes. Nothing runs for a target that went or was disabled meanwhile.
template <typename Target, typename Press>
void PressAfterReturn(Target* target, Press press)
{
    // A disabled target is refused at once; the check is made again when the press finally runs,
    // since the target may be disabled in between.
    if (!target->isEnabled())
        return;
    QPointer<Target> guard = target;
    // The target is the timer's context, so Qt drops the call if the target is destroyed first;
    // the guard still checks it inside the call before pressing.
    QTimer::singleShot(0, target, [guard, press] {
        if (guard && guard->isEnabled())
            press(guard.data());
    });
}

// ---- links -------------------------------------------------------------------------

// The one link of a label's rich text; empty when it holds none or several.
QString OnlyLink(const QLabel* label)
{
    // Captures the double-quoted href value of each <a> tag, whatever the case of the tag;
    // single-quoted or unquoted values do not count.
    static const QRegularExpression href(QStringLiteral("<a\\s[^>]*href\\s*=\\s*\"([^\"]*)\""),
                                         QRegularExpression::CaseInsensitiveOption);
    QString found;
    int count = 0;
    // count rises once per match and found keeps the last one, so two links give count 2 and an
    // empty result.
    for (auto it = href.globalMatch(label->text()); it.hasNext(); ++count)
        found = it.next().captured(1);
    return count == 1 ? found : QString();
}

// A hot-link label, or a label whose text is one link: a link that the press action
// follows once the action has returned.
class TLinkAccessible : public QAccessibleWidget {
public:
    // The cast in each method relies on the factory making this interface only for widgets asked
    // for as THotlinkLabel or QLabel.
    explicit TLinkAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override
    {
        auto* label = static_cast<QLabel*>(widget());
        // The name is the label's accessible name, else its visible text as plain text with
        // mnemonic ampersands removed.
        if (t == QAccessible::Name) {
            if (!label->accessibleName().isEmpty())
                return label->accessibleName();
            return WithoutMnemonic(PlainText(label));
        }
        // The tooltip stands in for the description only while no accessible description is set.
        if (t == QAccessible::Description && label->accessibleDescription().isEmpty())
            return label->toolTip();
        // A hot-link label reports no value; any other label reports its single link target, or
        // nothing when it holds none or several.
        if (t == QAccessible::Value)
            return qobject_cast<THotlinkLabel*>(label) ? QString() : OnlyLink(label);
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // Reported as linked whatever its text holds, so a keyboard-link label counts as a link
        // before its link arrives.
        s.linked = true;
        return s;
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    QStringList keyBindingsForAction(const QString& action) const override
    {
        if (action == pressAction())
            return {QKeySequence(Qt::Key_Return).toString()};
        return QAccessibleWidget::keyBindingsForAction(action);
    }
    void doAction(const QString& action) override
    {
        if (action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        // What the press does is decided when it runs: a hot-link label emits clicked, any other
        // label emits linkActivated with its single link, and a label that by then holds no link
        // or several does nothing.
        PressAfterReturn(static_cast<QLabel*>(widget()), [](QLabel* label) {
            if (auto* hot = qobject_cast<THotlinkLabel*>(label))
                emit hot->clicked();
            else if (const QString link = OnlyLink(label); !link.isEmpty())
                emit label->linkActivated(link);
        });
    }

private:
    static QString PlainText(const QLabel* label)
    {
        // Plain-text labels, and text Qt does not take for rich text, are returned as they are;
        // rich text goes through a text document fragment and is trimmed, so "<b>Open</b> log"
        // gives "Open log".
        if (label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text()))
            return label->text();
        return QTextDocumentFragment::fromHtml(label->text()).toPlainText().trimmed();
    }
};

// ---- tool buttons ------------------------------------------------------------------

// A command tool button (no menu, not a toggle). Qt's own interface clicks it inside the
// press action; here the click comes after the action has returned.
class TToolButtonAccessible : public QAccessibleWidget {
public:
    // The cast in button() relies on the factory making this interface only for widgets whose
    // class is exactly QToolButton.
    explicit TToolButtonAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}

    QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
    QString text(QAccessible::Text t) const override
    {
        // Name order: the accessible name, then the button's text without mnemonics, then its
        // tooltip, so a button showing only an icon is named by its tooltip.
        if (t == QAccessible::Name) {
            if (!button()->accessibleName().isEmpty())
                return button()->accessibleName();
            if (!button()->text().isEmpty())
                return WithoutMnemonic(button()->text());
            return button()->toolTip();
        }
        if (t == QAccessible::Description && button()->accessibleDescription().isEmpty())
            return button()->toolTip();
        if (t == QAccessible::Accelerator) {
            // The accelerator comes from the mnemonic in the text, so "&Save" gives the Alt+S
            // sequence in the platform's own notation; a text without one gives none.
            QKeySequence key = QKeySequence::mnemonic(button()->text());
            return key.isEmpty() ? QString() : key.toString(QKeySequence::NativeText);
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // pressed follows whether the button is held down at the moment of the query.
        s.pressed = button()->isDown();
        return s;
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override
    {
        if (action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        // The click is deferred like any other press here; a button disabled by then is not
        // clicked.
        PressAfterReturn(button(), [](QToolButton* b) { b->click(); });
    }
};

// ---- menu items --------------------------------------------------------------------

// The menu or menu bar that shows an action; none for an action in no menu.
QWidget* MenuOwner(QAction* action)
{
    // The first associated menu or menu bar found is used, so an action shown in several menus is
    // reported under that one only.
    for (QObject* o : action->associatedObjects())
        if (qobject_cast<QMenu*>(o) || qobject_cast<QMenuBar*>(o))
            return static_cast<QWidget*>(o);
    return nullptr;
}

// An item of a menu or of the menu bar, as Qt's own interface reports it, except that its
// press runs after the action has returned (Qt's triggers it inside the action) and, as a
// click does, closes the open menus first.
class TMenuItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Owner and action are held through guarded pointers, so the item turns invalid as soon as
    // either is destroyed.
    TMenuItemAccessible(QWidget* owner, QAction* action) : owner_(owner), action_(action) {}

    bool isValid() const override { return owner_ && action_; }
    QObject* object() const override { return action_; }
    // The item lives in the top-level window of its owner.
    QWindow* window() const override { return owner_ ? owner_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(owner_); }
    // An item that opens a submenu has that submenu as its single child; every other item has
    // none.
    int childCount() const override { return isValid() && action_->menu() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 && childCount() == 1 ? QAccessible::queryAccessibleInterface(action_->menu()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && childCount() == 1 && child->object() == action_->menu() ? 0 : -1;
    }
    // Only the submenu can be hit, and only when the point falls inside its rectangle.
    QAccessibleInterface* childAt(int x, int y) const override
    {
        QAccessibleInterface* menu = child(0);
        return menu && menu->rect().contains(x, y) ? menu : nullptr;
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessible::Role role() const override
    {
        // Separators report their own role; every other action is a menu item, even one with a
        // submenu.
        return isValid() && action_->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
    }
    // The texts come from the action and cannot be set through this interface.
    void setText(QAccessible::Text, const QString&) override {}
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        // Only the action interface is offered; the item is not a table cell, text or value.
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        if (t == QAccessible::Name)
            return WithoutMnemonic(action_->text());
        if (t == QAccessible::Accelerator) {
            // A shortcut wins over the mnemonic: "&Open" with no shortcut gives Alt+O, and with a
            // shortcut the shortcut is reported instead.
            QKeySequence key = action_->shortcut();
            if (key.isEmpty())
                key = QKeySequence::mnemonic(action_->text());
            return key.toString(QKeySequence::NativeText);
        }
        return {};
    }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        QRect r;
        if (auto* bar = qobject_cast<QMenuBar*>(owner_.data()))
            r = bar->actionGeometry(action_);
        else if (auto* menu = qobject_cast<QMenu*>(owner_.data()))
            r = menu->actionGeometry(action_);
        // Action geometry is in the owner's coordinates; it is moved by the owner's screen
        // position to give screen coordinates.
        return r.translated(owner_->mapToGlobal(QPoint(0, 0)));
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid())
            return s;
        // Hidden when the owner is not shown on screen or the action itself is hidden.
        s.invisible = !owner_->testAttribute(Qt::WA_WState_Visible) || !action_->isVisible();
        if (auto* bar = qobject_cast<QMenuBar*>(owner_.data()))
            s.focused = bar->activeAction() == action_;
        else if (auto* menu = qobject_cast<QMenu*>(owner_.data()))
            s.focused = menu->activeAction() == action_;
        // Hot tracking follows the style's rule for whether menus follow the mouse.
        s.hotTracked = owner_->style()->styleHint(QStyle::SH_Menu_MouseTracking, nullptr, owner_);
        // A separator is always reported disabled, whatever the action's enabled state.
        s.disabled = action_->isSeparator() || !action_->isEnabled();
        s.checkable = action_->isCheckable();
        s.checked = action_->isChecked();
        return s;
    }

    // Actions
    QStringList actionNames() const override
    {
        // A separator offers no action; an item with a submenu offers only showMenu and any other
        // item only press.
        if (!isValid() || action_->isSeparator())
            return {};
        return {action_->menu() ? showMenuAction() : pressAction()};
    }
    // No key is reported for any action; the accelerator text already carries the item's key.
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override
    {
        // A hidden item cannot be clicked either.
        if (!isValid() || !action_->isEnabled() || !action_->isVisible())
            return;
        // Press works only on items without a submenu, and showMenu only on items with one; a
        // mismatched name does nothing.
        if (name == pressAction() && !action_->menu()) {
            PressAfterReturn(action_.data(), [](QAction* a) {
                // The open popups are hidden from the innermost outward before the command runs,
                // so it finds the menus gone as after a mouse click; the loop stops at a popup
                // that is already hidden so it cannot spin on it.
                while (auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                    if (!open->isVisible())
                        break;
                    open->hide();
                }
                a->trigger();
            });
        } else if (name == showMenuAction() && action_->menu()) {
            // Opens the menu, or closes it when it is open, as Qt's own item does.
            if (action_->menu()->isVisible())
                action_->menu()->hide();
            else if (auto* bar = qobject_cast<QMenuBar*>(owner_.data()))
                bar->setActiveAction(action_);
            else if (auto* menu = qobject_cast<QMenu*>(owner_.data()))
                menu->setActiveAction(action_);
        }
    }

private:
    // Guarded pointers: both become null when their object is destroyed, which isValid checks
    // before every use.
    QPointer<QWidget> owner_;
    QPointer<QAction> action_;
};

// ---- trees and lists of items ----------------------------------------------------

// Qt's own interface for a tree view numbers a cell's row within its parent when it
// selects it (so a tree selects the wrong row), does not move the current item (which
// the pages follow), reports no partly checked box and names a hidden header by its
// number. The manager's item views get this one instead.

class TTreeAccessible;

// One cell of a tree widget, made and cached by TTreeAccessible::Cell from a persistent model
// index. It reports text, geometry and state from the model and the view, its table position
// through the tree's visible row list, and acts through the view's own expand, collapse, check and
// current-item calls.
class TTreeCellAccessible : public QAccessibleInterface,
                             public QAccessibleTableCellInterface,
                             public QAccessibleActionInterface {
public:
    TTreeCellAccessible(QTreeWidget* view, const QModelIndex& index) : view_(view), index_(index) {}

    // Valid while the view lives and the persistent index still points at an item; a removed item
    // makes it invalid.
    bool isValid() const override { return view_ && index_.isValid(); }
    // A cell has no QObject of its own; it stands for a model index only.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    // The parent is the interface Qt keeps for the view, which the factory makes a
    // TTreeAccessible.
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    void setText(QAccessible::Text, const QString&) override {}
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        if (t == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        if (t == QAccessible::Name) {
            // The name is the item's accessible text, else its display text; the description below
            // falls back the same way to the tooltip.
            QString name = index_.data(Qt::AccessibleTextRole).toString();
            return name.isEmpty() ? index_.data(Qt::DisplayRole).toString() : name;
        }
        if (t == QAccessible::Description) {
            QString d = index_.data(Qt::AccessibleDescriptionRole).toString();
            return d.isEmpty() ? index_.data(Qt::ToolTipRole).toString() : d;
        }
        return {};
    }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        // An index that is not laid out, such as one under a collapsed parent, gives a null
        // rectangle, which is returned as it is; any other is moved from viewport to screen
        // coordinates.
        QRect r = view_->visualRect(index_);
        if (r.isNull())
            return r;
        return QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid())
            return s;
        QRect viewRect(view_->viewport()->mapToGlobal(QPoint(0, 0)), view_->viewport()->size());
        // Invisible when the view is hidden or the cell lies outside the viewport on screen; a
        // null rectangle never intersects, so cells under a collapsed parent count as invisible.
        s.invisible = !view_->isVisible() || !viewRect.intersects(rect());
        s.disabled = !view_->isEnabled();
        const Qt::ItemFlags flags = index_.flags();
        // Only selectable items are reported focusable and selected; focused follows the view's
        // current index for any item.
        if (flags & Qt::ItemIsSelectable) {
            s.selectable = true;
            s.focusable = true;
            s.selected = view_->selectionModel()->isSelected(index_);
        }
        s.focused = view_->currentIndex() == index_;
        const QVariant check = index_.data(Qt::CheckStateRole);
        // An item with a check state is checkable; PartiallyChecked is reported as mixed and not
        // as checked.
        if (check.isValid()) {
            s.checkable = true;
            s.checked = check.toInt() == Qt::Checked;
            s.checkStateMixed = check.toInt() == Qt::PartiallyChecked;
        }
        // Only node cells report expansion, and expanded and collapsed are always opposite.
        if (IsNode()) {
            s.expandable = true;
            s.expanded = view_->isExpanded(index_);
            s.collapsed = !s.expanded;
        }
        return s;
    }

    // Table cell
    int columnExtent() const override { return 1; }
    // Each cell covers exactly one row and one column; spans do not occur in a tree.
    int rowExtent() const override { return 1; }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return index_.column(); }
    int rowIndex() const override;
    bool isSelected() const override { return isValid() && view_->selectionModel()->isSelected(index_); }
    // The table is the tree's interface, the same as the parent.
    QAccessibleInterface* table() const override { return parent(); }

    // Actions: Qt's own cell offers Toggle alone; a node with children also opens and
    // closes here, as the Right and Left keys do.
    static const QString& ExpandAction()
    {
        // The name is made once and reused, so comparisons and listings always see the same text.
        static const QString name = QStringLiteral("Expand");
        return name;
    }
    static const QString& CollapseAction()
    {
        static const QString name = QStringLiteral("Collapse");
        return name;
    }
    QStringList actionNames() const override
    {
        // Toggle comes first, then Expand or Collapse for a node according to its current state,
        // then SetFocus: a closed node lists Toggle, Expand, SetFocus, a leaf Toggle, SetFocus.
        if (!isValid())
            return {};
        QStringList names{toggleAction()};
        if (IsNode())
            names << (view_->isExpanded(index_) ? CollapseAction() : ExpandAction());
        return names << setFocusAction();
    }
    QString localizedActionName(const QString& action) const override
    {
        // The custom names are returned as they are; only Qt's own names go through its
        // translations.
        if (action == ExpandAction() || action == CollapseAction())
            return action;
        return QAccessibleActionInterface::localizedActionName(action);
    }
    QString localizedActionDescription(const QString& action) const override
    {
        if (action == ExpandAction())
            return QStringLiteral("Opens the node and shows its children");
        if (action == CollapseAction())
            return QStringLiteral("Closes the node and hides its children");
        return QAccessibleActionInterface::localizedActionDescription(action);
    }
    QStringList keyBindingsForAction(const QString& action) const override
    {
        // Space is bound to Toggle only for a cell with a check box; Right and Left are reported
        // for Expand and Collapse, which only nodes list.
        if (action == toggleAction() && HasBox())
            return {QKeySequence(Qt::Key_Space).toString()};
        if (action == ExpandAction())
            return {QKeySequence(Qt::Key_Right).toString()};
        if (action == CollapseAction())
            return {QKeySequence(Qt::Key_Left).toString()};
        return {};
    }
    void doAction(const QString& action) override
    {
        // A disabled tree takes no action at all, even focus.
        if (!isValid() || !view_->isEnabled())
            return;
        QTreeWidgetItem* item = view_->itemFromIndex(index_);
        if (action == ExpandAction() && IsNode()) {
            view_->expand(index_);
        } else if (action == CollapseAction() && IsNode()) {
            view_->collapse(index_);
        } else if (action == toggleAction() && HasBox()) {
            // A check item view toggles its boxes through its own ToggleBox; any other tree flips
            // column 0 between Checked and Unchecked, so a partly checked box becomes Checked.
            if (auto* checks = qobject_cast<TCheckItemView*>(view_.data()))
                checks->ToggleBox(item);
            else
                item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        } else if (action == toggleAction()) {
            // Toggle on a cell without a box only selects it, by making it current, and only when
            // it is not selected yet, so it never deselects.
            if (!view_->selectionModel()->isSelected(index_))
                view_->setCurrentItem(item, index_.column());
        } else if (action == setFocusAction()) {
            // SetFocus both moves the current item and gives the tree keyboard focus.
            view_->setCurrentItem(item, index_.column());
            view_->setFocus(Qt::OtherFocusReason);
        }
    }

    // The persistent index follows the item as rows around it move.
    QPersistentModelIndex Index() const { return index_; }

private:
    // The cell that stands for a node with children (shown or still to be added).
    bool IsNode() const { return isValid() && index_.column() == 0 && view_->model()->hasChildren(index_); }
    // A box needs column 0 and a check state read as something other than csNone; in a plain tree
    // the item must also be user-checkable, in a check item view it need not be.
    bool HasBox() const
    {
        if (!isValid() || index_.column() != 0 || ReadCheckState(view_->itemFromIndex(index_)) == csNone)
            return false;
        return qobject_cast<TCheckItemView*>(view_.data()) || (index_.flags() & Qt::ItemIsUserCheckable);
    }
    // A guarded pointer, so a destroyed view makes the cell invalid instead of dangling.
    QPointer<QTreeWidget> view_;
    QPersistentModelIndex index_;
};

// A column header of a tree. A header left without a label of its own (a hidden one shows
// the column's number) is named after the tree.
class TTreeHeaderAccessible : public QAccessibleInterface {
public:
    // The column is kept as a number; a tree that loses columns makes the header invalid.
    TTreeHeaderAccessible(QTreeWidget* view, int column) : view_(view), column_(column) {}
    bool isValid() const override { return view_ && column_ < view_->columnCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    void setText(QAccessible::Text, const QString&) override {}
    QString text(QAccessible::Text t) const override
    {
        // Only the name is reported; every other text is empty.
        if (!isValid() || t != QAccessible::Name)
            return {};
        QTreeWidgetItem* header = view_->headerItem();
        // The header item's accessible text wins over its visible text.
        QString name = header->data(column_, Qt::AccessibleTextRole).toString();
        if (name.isEmpty())
            name = header->text(column_);
        // Matches empty, blank or digits-only names: "", "  " and "3" all give the tree's
        // accessible name instead.
        static const QRegularExpression number(QStringLiteral("^\\s*\\d*\\s*$"));
        if (number.match(name).hasMatch())
            return view_->accessibleName();
        return name;
    }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        QHeaderView* h = view_->header();
        // The section's position within the header viewport is mapped to the screen, with the
        // header's full height.
        return QRect(h->mapToGlobal(QPoint(h->sectionViewportPosition(column_), 0)),
                     QSize(h->sectionSize(column_), h->height()));
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        // A hidden header reports invisible, as does one whose column has gone.
        s.invisible = !isValid() || view_->header()->isHidden();
        return s;
    }

private:
    QPointer<QTreeWidget> view_;
    int column_;
};

// A tree or list of items: rows are the visible items in tree order, children row by row
// after the header's row, as Qt numbers a tree view's cells in its own events.
class TTreeAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    // Every change that can move, add or drop visible rows marks the row list stale. The view is
    // the context of each connection, so Qt ends them with the view; the destructor ends them if
    // this interface goes first, since the lambda holds this.
    explicit TTreeAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Tree)
    {
        auto* model = view()->model();
        auto dirty = [this] { Invalidate(); };
        for (auto c : {QObject::connect(model, &QAbstractItemModel::rowsInserted, view(), dirty),
                       QObject::connect(model, &QAbstractItemModel::rowsRemoved, view(), dirty),
                       QObject::connect(model, &QAbstractItemModel::rowsMoved, view(), dirty),
                       QObject::connect(model, &QAbstractItemModel::modelReset, view(), dirty),
                       QObject::connect(model, &QAbstractItemModel::layoutChanged, view(), dirty),
                       QObject::connect(view(), &QTreeView::expanded, view(), dirty),
                       QObject::connect(view(), &QTreeView::collapsed, view(), dirty)})
            connections_ << c;
    }
    ~TTreeAccessible() override
    {
        // Registered cell and header interfaces belong to Qt's registry and are deleted here by
        // their ids.
        for (const auto& c : connections_)
            QObject::disconnect(c);
        ClearCells();
    }

    // The cast relies on the factory making this interface only for widgets asked for as
    // QTreeWidget.
    QTreeWidget* view() const { return static_cast<QTreeWidget*>(widget()); }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // The header's row counts even when the header is hidden, as in the view's own events.
    static constexpr int HeaderRows() { return 1; }
    // Children are numbered row by row with the header row first: 3 columns and 4 visible rows
    // give (1 + 4) * 3 = 15 children, 0 to 2 the headers and 3 to 14 the cells.
    int childCount() const override { return (HeaderRows() + rowCount()) * columnCount(); }
    QAccessibleInterface* child(int index) const override
    {
        const int columns = columnCount();
        if (index < 0 || columns == 0 || index >= childCount())
            return nullptr;
        // With 3 columns, child 7 is row 7 / 3 - 1 = 1 and column 7 % 3 = 1; children 0 to 2 give
        // row -1 and are headers.
        const int row = index / columns - HeaderRows();
        const int column = index % columns;
        if (row < 0)
            return Header(column);
        return cellAt(row, column);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        // A header is found by looking for its registered id in the header cache; a header never
        // handed out gives -1.
        if (child->role() == QAccessible::ColumnHeader) {
            for (auto it = headers_.cbegin(); it != headers_.cend(); ++it)
                if (QAccessible::accessibleInterface(it.value()) == child)
                    return it.key();
            return -1;
        }
        // tableCellInterface is not const, hence the cast; a cell belonging to another tree fails
        // the parent check.
        auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
        if (!cell || child->parent() != this)
            return -1;
        const int row = cell->rowIndex();
        // The inverse of child(): row 1, column 1 with 3 columns gives (1 + 1) * 3 + 1 = 7; a cell
        // whose row is not in the visible list gives -1.
        return row < 0 ? -1 : (row + HeaderRows()) * columnCount() + cell->columnIndex();
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // A screen point is mapped into the viewport; an item under it gives its cell, otherwise
        // the base widget searches its children.
        QPoint p = view()->viewport()->mapFromGlobal(QPoint(x, y));
        QModelIndex index = view()->indexAt(p);
        if (index.isValid())
            return Cell(index);
        return QAccessibleWidget::childAt(x, y);
    }
    QAccessibleInterface* focusChild() const override
    {
        // The focused child is the current item's cell, or none when the tree has no current
        // index.
        QModelIndex current = view()->currentIndex();
        return current.isValid() ? Cell(current) : nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        // A tree without an accessible name is named by its tooltip.
        if (t == QAccessible::Name && view()->accessibleName().isEmpty())
            return view()->toolTip();
        return QAccessibleWidget::text(t);
    }

    // Table
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override
    {
        // Rows are counted in the visible list, not in the model; the column's cell comes from the
        // row's column-0 index.
        const QList<QModelIndex>& rows = Rows();
        if (row < 0 || row >= rows.size() || column < 0 || column >= columnCount())
            return nullptr;
        return Cell(rows[row].siblingAtColumn(column));
    }
    int columnCount() const override { return view()->columnCount(); }
    int rowCount() const override { return static_cast<int>(Rows().size()); }
    int selectedCellCount() const override { return static_cast<int>(selectedCells().size()); }
    // Whole columns are never selectable, so no column is reported selected and column selection
    // is refused below.
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    QString columnDescription(int column) const override
    {
        // No column description while the header is hidden, so a hidden header's number is never
        // read out.
        return view()->header()->isHidden() ? QString() : view()->headerItem()->text(column);
    }
    QString rowDescription(int) const override { return {}; }
    QList<QAccessibleInterface*> selectedCells() const override
    {
        QList<QAccessibleInterface*> cells;
        // Each selected index gets a cell, whether or not its row is in the visible list.
        for (const QModelIndex& index : view()->selectionModel()->selectedIndexes())
            if (QAccessibleInterface* cell = Cell(index))
                cells << cell;
        return cells;
    }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override
    {
        QList<int> rows;
        const QList<QModelIndex>& all = Rows();
        for (int r = 0; r < all.size(); ++r)
            if (view()->selectionModel()->isRowSelected(all[r].row(), all[r].parent()))
                rows << r;
        return rows;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override
    {
        const QList<QModelIndex>& rows = Rows();
        return row >= 0 && row < rows.size() &&
               view()->selectionModel()->isRowSelected(rows[row].row(), rows[row].parent());
    }
    // Selecting a row makes it the current one, as the keyboard does.
    bool selectRow(int row) override
    {
        const QList<QModelIndex>& rows = Rows();
        // A tree that allows no selection refuses; the current-index change then selects as the
        // view's own selection rules decide.
        if (row < 0 || row >= rows.size() || view()->selectionMode() == QAbstractItemView::NoSelection)
            return false;
        view()->setCurrentIndex(rows[row]);
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override
    {
        const QList<QModelIndex>& rows = Rows();
        if (row < 0 || row >= rows.size())
            return false;
        // Deselects the whole model row behind the visible row, every column at once.
        view()->selectionModel()->select(rows[row], QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        return true;
    }
    bool unselectColumn(int) override { return false; }
    // A table model change from Qt's events also marks the rows stale.
    void modelChange(QAccessibleTableModelChangeEvent*) override { Invalidate(); }

    int RowOf(const QModelIndex& index) const
    {
        // Looked up by the column-0 sibling, so any cell of a row gives the same number; a row
        // under a collapsed or hidden parent gives -1.
        return static_cast<int>(Rows().indexOf(index.siblingAtColumn(0)));
    }

private:
    const QList<QModelIndex>& Rows() const
    {
        // The list is rebuilt only after Invalidate; until then each query reuses it.
        if (rowsValid_)
            return rows_;
        rows_.clear();
        // Depth first from the top-level items: a hidden item is skipped together with all it
        // holds, and children are walked only under expanded items. A expanded with children B and
        // C, then D collapsed with child E, give rows A, B, C, D.
        std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
            if (item->isHidden())
                return;
            rows_ << view()->indexFromItem(item, 0);
            if (item->isExpanded())
                for (int i = 0; i < item->childCount(); ++i)
                    walk(item->child(i));
        };
        for (int i = 0; i < view()->topLevelItemCount(); ++i)
            walk(view()->topLevelItem(i));
        rowsValid_ = true;
        return rows_;
    }
    QAccessibleInterface* Cell(const QModelIndex& index) const
    {
        if (!index.isValid())
            return nullptr;
        // A cached id is reused only while its interface is still registered; otherwise a new cell
        // is registered and its id replaces the stale one.
        auto it = cells_.constFind(QPersistentModelIndex(index));
        if (it != cells_.cend())
            if (QAccessibleInterface* cell = QAccessible::accessibleInterface(it.value()))
                return cell;
        auto* cell = new TTreeCellAccessible(view(), index);
        cells_.insert(QPersistentModelIndex(index), QAccessible::registerAccessibleInterface(cell));
        return cell;
    }
    QAccessibleInterface* Header(int column) const
    {
        // Headers are cached by column number in the same way as cells.
        auto it = headers_.constFind(column);
        if (it != headers_.cend())
            if (QAccessibleInterface* h = QAccessible::accessibleInterface(it.value()))
                return h;
        auto* h = new TTreeHeaderAccessible(view(), column);
        headers_.insert(column, QAccessible::registerAccessibleInterface(h));
        return h;
    }
    // Rows moved or went: the numbering starts again, and cells of gone items go.
    void Invalidate()
    {
        // Only cells whose persistent index has gone invalid, their items removed, are deleted;
        // the others stay cached, as their index follows the item. Header interfaces are kept.
        rowsValid_ = false;
        for (auto it = cells_.begin(); it != cells_.end();) {
            if (!it.key().isValid()) {
                QAccessible::deleteAccessibleInterface(it.value());
                it = cells_.erase(it);
            } else {
                ++it;
            }
        }
    }
    void ClearCells()
    {
        for (QAccessible::Id id : std::as_const(cells_))
            QAccessible::deleteAccessibleInterface(id);
        for (QAccessible::Id id : std::as_const(headers_))
            QAccessible::deleteAccessibleInterface(id);
        cells_.clear();
        headers_.clear();
    }

    // Mutable because const queries fill the row list and the caches.
    mutable QList<QModelIndex> rows_;
    mutable bool rowsValid_ = false;
    mutable QHash<QPersistentModelIndex, QAccessible::Id> cells_;
    mutable QHash<int, QAccessible::Id> headers_;
    QList<QMetaObject::Connection> connections_;
};

QList<QAccessibleInterface*> TTreeCellAccessible::columnHeaderCells() const
{
    // No header cell while the header is hidden.
    if (!isValid() || view_->header()->isHidden())
        return {};
    QAccessibleInterface* table = parent();
    // Children 0 to columnCount - 1 are the header row, so the child numbered by the column is
    // this cell's header.
    return {table->child(index_.column())};
}

int TTreeCellAccessible::rowIndex() const
{
    if (!isValid())
        return -1;
    // The view's interface is taken as a TTreeAccessible; the cells are made only by that
    // interface for a tree widget.
    auto* table = static_cast<TTreeAccessible*>(QAccessible::queryAccessibleInterface(view_));
    return table->RowOf(index_);
}

// ---- the factory -------------------------------------------------------------------

QAccessibleInterface* Factory(const QString& className, QObject* object)
{
    // Actions are offered for the exact class QAction only, when shown in a menu or menu bar and
    // not a widget action; every other action keeps Qt's interface, which a null return leaves in
    // place.
    if (auto* action = qobject_cast<QAction*>(object)) {
        // Every item of the menus; an action with a widget of its own keeps Qt's interface.
        QWidget* owner = MenuOwner(action);
        if (className == QLatin1String("QAction") && owner && !qobject_cast<QWidgetAction*>(action))
            return new TMenuItemAccessible(owner, action);
        return nullptr;
    }
    // Anything that is not a widget keeps Qt's own interface.
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* w = static_cast<QWidget*>(object);
    // Qt asks the factory with each class name up the object's class chain, so a check on QLabel
    // also meets label subclasses that matched nothing earlier.
    if (className == QLatin1String("THotlinkLabel"))
        return new TLinkAccessible(w);
    if (className == QLatin1String("QLabel")) {
        // Qt makes a label's interface at its first accessibility event (its name set, its
        // text changed) and keeps it for the label's life, so it may be made before the
        // label has its link (the banner's comes with the settings): a label whose links
        // the keyboard follows is a link from the start, unless it holds several.
        auto* label = static_cast<QLabel*>(w);
        // A plain-text label is never a link, whatever its text.
        if (label->textFormat() == Qt::PlainText)
            return nullptr;
        const bool holdsOne = !OnlyLink(label).isEmpty();
        // A label whose links the keyboard follows but whose text has no href yet becomes a link
        // now; one with several hrefs fails both tests and keeps Qt's interface.
        const bool forLinks = (label->textInteractionFlags() & Qt::LinksAccessibleByKeyboard) &&
                              !label->text().contains(QLatin1String("href"), Qt::CaseInsensitive);
        if (holdsOne || forLinks)
            return new TLinkAccessible(w);
        return nullptr;
    }
    if (className == QLatin1String("QTreeWidget"))
        return new TTreeAccessible(w);
    // Only plain command buttons: the tool bar's extension button and buttons with a menu
    // keep Qt's own interface.
    if (className == QLatin1String("QToolButton") &&
        QLatin1String(object->metaObject()->className()) == QLatin1String("QToolButton")) {
        auto* button = static_cast<QToolButton*>(w);
        // A menu counts whether it hangs on the button or on its default action.
        const bool menu = button->menu() || (button->defaultAction() && button->defaultAction()->menu());
        if (!menu && !button->isCheckable())
            return new TToolButtonAccessible(w);
    }
    return nullptr;
}

// ---- combo boxes -------------------------------------------------------------------

// An item selected in a combo box's list, other than by moving through the list (which
// moves the list's current item with it), is chosen as a click on it would choose it.
void FollowListChoice(QComboBox* combo)
{
    // A dynamic property marks a combo box already handled, so a second polish adds no second
    // connection.
    if (combo->property("vandrelFollowsListChoice").toBool())
        return;
    combo->setProperty("vandrelFollowsListChoice", true);
    QPointer<QComboBox> box = combo;
    // Acts only on one selected item under the combo's root. An open list skips an item that is
    // already the list's current one (a move through the list); a closed list skips the row
    // already chosen. Otherwise the popup closes, the row becomes current and activated and
    // textActivated are emitted as a click would emit them.
    auto choose = [box] {
        if (!box)
            return;
        QAbstractItemView* list = box->view();
        const QModelIndexList chosen = list->selectionModel()->selectedIndexes();
        if (chosen.size() != 1 || chosen.first().parent() != box->rootModelIndex())
            return;
        const int row = chosen.first().row();
        const bool open = list->isVisible();
        if (open ? chosen.first() == list->currentIndex() : row == box->currentIndex())
            return;
        if (open)
            box->hidePopup();
        box->setCurrentIndex(row);
        emit box->activated(row);
        emit box->textActivated(box->itemText(row));
    };
    // The combo box is the connection's context, so the connection ends with it.
    QObject::connect(combo->view()->selectionModel(), &QItemSelectionModel::selectionChanged, combo, [box, choose] {
        // In the open list, moving through it selects before it moves the current item:
        // look once both are done. A closed list is moved by nothing else.
        if (box && box->view()->isVisible())
            QTimer::singleShot(0, box, choose);
        else
            choose();
    });
}

// Combo boxes are met as they are polished (before they first show).
class TComboWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Installed on the application, this filter sees each widget's polish event; it never
        // consumes an event.
        if (event->type() == QEvent::Polish)
            if (auto* combo = qobject_cast<QComboBox*>(watched))
                FollowListChoice(combo);
        return false;
    }
};

}  // namespace

void InstallAccessibility()
{
    // A static flag makes repeated calls install the factory and the filter only once.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(Factory);
    // The filter is parented to the application, which deletes it on exit.
    qApp->installEventFilter(new TComboWatch(qApp));
}
