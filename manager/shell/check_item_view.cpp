/*
 * Gives tree and list widgets check boxes that Qt never toggles by itself, so the subclasses
 * decide what a click or space does through ToggleBox. ReadCheckState and WriteCheckState map
 * column 0's CheckStateRole to and from TCheckState. CheckRect and TextRect find parts of a cell
 * by asking the style with the same option the delegate draws with, so hit tests match the
 * picture. mousePressEvent records the pressed row, and ClickedItem compares that row with the row
 * under the release.
 */
#include "check_item_view.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyledItemDelegate>

// Draws as usual but never toggles a box on a click or a key: the views do that
// themselves, with their own rules.
class TCheckItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    using QStyledItemDelegate::initStyleOption;
    // Returning false for every editor event means clicks and keys never reach the default code
    // that would flip the CheckStateRole value.
    bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&) override
    {
        return false;
    }
};

TCheckState ReadCheckState(const QTreeWidgetItem* item)
{
    if (!item)
        return csNone;
    QVariant v = item->data(0, Qt::CheckStateRole);
    if (!v.isValid())
        return csNone;
    // Data that does not match one of the three Qt states, such as a stray integer, reads as
    // csNone.
    switch (v.toInt()) {
    case Qt::Unchecked:
        return csUnchecked;
    case Qt::Checked:
        return csChecked;
    case Qt::PartiallyChecked:
        return csPartial;
    default:
        return csNone;
    }
}

void WriteCheckState(QTreeWidgetItem* item, int state)
{
    if (!item)
        return;
    switch (state) {
    case csUnchecked:
        item->setData(0, Qt::CheckStateRole, Qt::Unchecked);
        break;
    case csChecked:
        item->setData(0, Qt::CheckStateRole, Qt::Checked);
        break;
    case csPartial:
        item->setData(0, Qt::CheckStateRole, Qt::PartiallyChecked);
        break;
    default:
        // An invalid value leaves no box to draw.
        item->setData(0, Qt::CheckStateRole, QVariant());
        break;
    }
}

TCheckItemView::TCheckItemView(QWidget* parent) : QTreeWidget(parent)
{
    delegate_ = new TCheckItemDelegate(this);
    setItemDelegate(delegate_);
    // With no edit triggers, a double-click or a key press never opens an editor on an item's
    // text.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

QRect TCheckItemView::SubRect(const QTreeWidgetItem* item, int element) const
{
    if (!item || item->treeWidget() != this)
        return {};
    QModelIndex index = indexFromItem(item, 0);
    QRect cell = visualRect(index);
    if (!index.isValid() || cell.isEmpty())
        return {};
    QStyleOptionViewItem option;
    // The delegate fills in the features from the index, such as HasCheckIndicator, and the text,
    // exactly as it does for painting. The style can then place the box and the text where they
    // are drawn.
    initViewItemOption(&option);
    option.rect = cell;
    delegate_->initStyleOption(&option, index);
    // Without this check, the style could return a box area for an item that draws no box.
    if (element == QStyle::SE_ItemViewItemCheckIndicator && !(option.features & QStyleOptionViewItem::HasCheckIndicator))
        return {};
    return style()->subElementRect(static_cast<QStyle::SubElement>(element), &option, this);
}

QRect TCheckItemView::CheckRect(const QTreeWidgetItem* item) const
{
    return SubRect(item, QStyle::SE_ItemViewItemCheckIndicator);
}

QRect TCheckItemView::TextRect(const QTreeWidgetItem* item) const
{
    return SubRect(item, QStyle::SE_ItemViewItemText);
}

bool TCheckItemView::IsOnCheckBox(const QPoint& viewportPos) const
{
    QTreeWidgetItem* item = itemAt(viewportPos);
    return item && ReadCheckState(item) != csNone && CheckRect(item).contains(viewportPos);
}

void TCheckItemView::mousePressEvent(QMouseEvent* event)
{
    QModelIndex index = indexAt(event->position().toPoint());
    // The index is stored for column 0 so that a press in one column and a release in another
    // column of the same row still count as a click. Because it is a persistent index, it becomes
    // invalid if that row is removed before the release.
    pressed_ = QPersistentModelIndex(index.isValid() ? index.siblingAtColumn(0) : QModelIndex());
    QTreeWidget::mousePressEvent(event);
}

QTreeWidgetItem* TCheckItemView::ClickedItem(const QPoint& viewportPos) const
{
    QModelIndex index = indexAt(viewportPos);
    if (!index.isValid() || !pressed_.isValid() || index.siblingAtColumn(0) != pressed_)
        return nullptr;
    return itemFromIndex(index);
}
