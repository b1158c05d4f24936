/*
 * Keeps the check states of a tree consistent. A toggle cycles one node, then recomputes its
 * ancestors bottom-up and copies its state down to descendants, with painting held until the end.
 * Node images are stored as an index in a private item role and resolved against images_, so
 * replacing the list refreshes every node. QTreeWidget's expand and collapse signals pass through
 * owner callbacks that can keep the image or, for expansion, close the node again.
 */
#include "check_tree_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalBlocker>

namespace {

// Keeps the image index apart from the icon, so SetImages can resolve it again against a new list.
constexpr int kImageIndexRole = Qt::UserRole + 0x100;

// Holds the view's painting while many nodes change, as one update afterwards.
class TUpdateBracket {
public:
    // The earlier flag is restored rather than forced on, so an inner bracket leaves painting held
    // until the outermost one ends.
    explicit TUpdateBracket(QWidget* w) : w_(w), was_(w->updatesEnabled()) { w_->setUpdatesEnabled(false); }
    ~TUpdateBracket() { w_->setUpdatesEnabled(was_); }
    TUpdateBracket(const TUpdateBracket&) = delete;
    TUpdateBracket& operator=(const TUpdateBracket&) = delete;

private:
    QWidget* w_;
    bool was_;
};

}  // namespace

TCheckTreeView::TCheckTreeView(QWidget* parent) : TCheckItemView(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setHeaderHidden(true);
    connect(this, &QTreeWidget::itemCollapsed, this, &TCheckTreeView::Collapsed);
    connect(this, &QTreeWidget::itemExpanded, this, &TCheckTreeView::Expanded);
}

void TCheckTreeView::SetImages(const QList<QIcon>& images)
{
    images_ = images;
    // Nodes never given an index read -1 here and so get no icon.
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        SetImageIndex(*it, ImageIndex(*it));
}

void TCheckTreeView::SetImageIndex(QTreeWidgetItem* node, int index)
{
    if (!node)
        return;
    node->setData(0, kImageIndexRole, index);
    node->setIcon(0, index >= 0 && index < images_.size() ? images_[index] : QIcon());
}

int TCheckTreeView::ImageIndex(const QTreeWidgetItem* node)
{
    QVariant v = node ? node->data(0, kImageIndexRole) : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

QTreeWidgetItem* TCheckTreeView::NodeAt(int absoluteIndex) const
{
    if (absoluteIndex < 0)
        return nullptr;
    int n = 0;
    // A linear depth-first walk from the first top-level node; the const_cast is there because the
    // iterator takes a non-const tree.
    for (QTreeWidgetItemIterator it(const_cast<TCheckTreeView*>(this)); *it; ++it, ++n)
        if (n == absoluteIndex)
            return *it;
    return nullptr;
}

TCheckState TCheckTreeView::FReadCheckState(int absoluteIndex) const
{
    return ReadCheckState(NodeAt(absoluteIndex));
}

void TCheckTreeView::FWriteCheckState(int absoluteIndex, int state)
{
    WriteCheckState(NodeAt(absoluteIndex), state);
}

void TCheckTreeView::ChangeCheckState(QTreeWidgetItem* node)
{
    if (!node)
        return;
    switch (ReadCheckState(node)) {
    case csUnchecked:
        WriteCheckState(node, csChecked);
        break;
    case csChecked:
        WriteCheckState(node, ThreeState ? csPartial : csUnchecked);
        break;
    default:
        WriteCheckState(node, csUnchecked);
        break;
    }
}

void TCheckTreeView::ChangeNodeState(QTreeWidgetItem* node, int state)
{
    if (!node)
        return;
    // Only the propagation runs inside the bracket; the node's own state is written first.
    WriteCheckState(node, state);
    TUpdateBracket bracket(viewport());
    if (ChangeParent)
        setparentstate(node);
    if (ChangeChildren)
        setchildrenstate(node);
}

void TCheckTreeView::setparentstate(QTreeWidgetItem* node)
{
    // Each pass recomputes one parent from its children, then that parent becomes the node feeding
    // the next level up.
    for (; node && node->parent(); node = node->parent()) {
        QTreeWidgetItem* parent = node->parent();
        const int s = ReadCheckState(node);
        int unchecked = 0;
        int checked = 0;
        int result = -1;
        // The scan stops at the first child that proves a mix. An unchecked child does so once a
        // checked child was seen or the node below is checked or beyond it; a checked child does
        // so once an unchecked child was seen or the node below is unchecked.
        for (int i = 0; i < parent->childCount() && result < 0; ++i) {
            switch (ReadCheckState(parent->child(i))) {
            case csUnchecked:
                ++unchecked;
                if (checked > 0 || s >= csChecked)
                    result = csPartial;
                break;
            case csChecked:
                ++checked;
                if (unchecked > 0 || s == csUnchecked)
                    result = csPartial;
                break;
            case csPartial:
                result = csPartial;
                break;
            default:
                break;
            }
        }
        // With no mix found: all children checked gives checked, none checked gives unchecked.
        // Children without a box count as neither, so children [checked, none] give 1 of 2 and a
        // partial parent.
        if (result < 0)
            result = checked == 0 ? csUnchecked : checked == parent->childCount() ? csChecked : csPartial;
        WriteCheckState(parent, result);
    }
}

void TCheckTreeView::setchildrenstate(QTreeWidgetItem* node)
{
    if (!node)
        return;
    const int state = ReadCheckState(node);
    // A partly checked node leaves its descendants as they are.
    if (state == csPartial)
        return;
    for (int i = 0; i < node->childCount(); ++i) {
        QTreeWidgetItem* child = node->child(i);
        WriteCheckState(child, state);
        setchildrenstate(child);
    }
}

void TCheckTreeView::ToggleBox(QTreeWidgetItem* node)
{
    if (ReadCheckState(node) == csNone)
        return;
    ChangeCheckState(node);
    {
        TUpdateBracket bracket(viewport());
        setparentstate(node);
        setchildrenstate(node);
    }
    // Sent after the bracket ends, so painting is on again when receivers run.
    emit StateClick(node);
}

void TCheckTreeView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    QTreeWidgetItem* node = event->button() == Qt::LeftButton ? ClickedItem(pos) : nullptr;
    const bool onBox = node && IsOnCheckBox(pos);
    TCheckItemView::mouseReleaseEvent(event);
    // Right-button releases and clicks on empty space report nothing.
    if (!node)
        return;
    if (onBox)
        ToggleBox(node);
    else
        emit NodeClick();
}

void TCheckTreeView::keyPressEvent(QKeyEvent* event)
{
    QTreeWidgetItem* node = currentItem();
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) && event->modifiers() == Qt::NoModifier &&
        ReadCheckState(node) != csNone) {
        ToggleBox(node);
        event->accept();
        return;
    }
    TCheckItemView::keyPressEvent(event);
}

void TCheckTreeView::Collapsed(QTreeWidgetItem* node)
{
    bool allow = true;
    if (OnNodeCollapsed)
        OnNodeCollapsed(node, allow);
    // A collapsed node shows image 1 unless the owner cleared allow.
    if (allow)
        SetImageIndex(node, 1);
}

// The view has no event before a node opens: the owner's answer is asked as it opens,
// and a refusal closes the node again before anything is painted or reported.
bool TCheckTreeView::Expanding(QTreeWidgetItem* node)
{
    if (!OnNodeExpanding)
        return true;
    bool allow = true;
    OnNodeExpanding(node, allow);
    if (!allow) {
        // Blocked so that this closing fires no itemCollapsed, and Collapsed neither runs nor sets
        // image 1.
        QSignalBlocker quiet(this);
        node->setExpanded(false);
        return false;
    }
    // Children the owner added in OnNodeExpanding take the node's state here.
    if (ReadCheckState(node) != csPartial)
        setchildrenstate(node);
    return true;
}

void TCheckTreeView::Expanded(QTreeWidgetItem* node)
{
    if (!Expanding(node))
        return;
    bool allow = true;
    if (OnNodeExpanded) {
        setCurrentItem(node);
        OnNodeExpanded(node, allow);
    }
    // An expanded node shows image 2 unless the owner cleared allow.
    if (allow)
        SetImageIndex(node, 2);
}
