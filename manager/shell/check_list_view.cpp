/*
 * Turns the tree widget into a flat check list: rows have no expand decoration, uniform height and
 * focus across all columns. A click on a box, or Space or Select on the current row, is only
 * reported through StateClick, and the view never changes the state itself. Every left-button
 * release also emits ItemClick, whether or not it hits a row.
 */
#include "check_list_view.h"

#include <QKeyEvent>
#include <QMouseEvent>

TCheckListView::TCheckListView(QWidget* parent) : TCheckItemView(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
}

void TCheckListView::ChangeCheckState(QTreeWidgetItem* item)
{
    if (item)
        WriteCheckState(item, ReadCheckState(item) == csUnchecked ? csChecked : csUnchecked);
}

void TCheckListView::ToggleBox(QTreeWidgetItem* item)
{
    if (ReadCheckState(item) != csNone)
        emit StateClick(item);
}

void TCheckListView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const bool left = event->button() == Qt::LeftButton;
    QTreeWidgetItem* item = left ? ClickedItem(pos) : nullptr;
    const bool onBox = item && IsOnCheckBox(pos);
    // The hit test uses the position before the base handler runs, and the signals are sent after
    // it.
    TCheckItemView::mouseReleaseEvent(event);
    if (onBox)
        emit StateClick(item);
    if (left)
        emit ItemClick();
}

void TCheckListView::keyPressEvent(QKeyEvent* event)
{
    QTreeWidgetItem* item = currentItem();
    // Modifiers must be exactly none, so Shift+Space and rows without a box go to the base
    // handler.
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) && event->modifiers() == Qt::NoModifier &&
        ReadCheckState(item) != csNone) {
        ToggleBox(item);
        event->accept();
        return;
    }
    TCheckItemView::keyPressEvent(event);
}
