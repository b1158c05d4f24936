#pragma once
#include <QPersistentModelIndex>
#include <QTreeWidget>

class TCheckItemDelegate;

// Check state of a list row or tree node, shown as the style's check box in column 0.
// A node in csNone has no box.
enum TCheckState {
    csNone = 0,
    csUnchecked = 1,
    csChecked = 2,
    csPartial = 3,  // tree only: some descendants checked
};

// The state of an item (csNone for nullptr), and its writer (csNone, or any value out of
// range, removes the box).
TCheckState ReadCheckState(const QTreeWidgetItem* item);
void WriteCheckState(QTreeWidgetItem* item, int state);

// What the check list and the check tree share: boxes that Qt never toggles on its own
// (the views decide what a click does), and the hit test of a box.
class TCheckItemView : public QTreeWidget {
    Q_OBJECT
public:
    explicit TCheckItemView(QWidget* parent = nullptr);

    // The item's check box in viewport coordinates, as the style lays it out for this
    // view; empty when the item shows no box or is not visible.
    QRect CheckRect(const QTreeWidgetItem* item) const;
    // The item's text in viewport coordinates (empty as for CheckRect).
    QRect TextRect(const QTreeWidgetItem* item) const;
    // True when the point lies on the box of the item there.
    bool IsOnCheckBox(const QPoint& viewportPos) const;
    // What space on the item does to its box (also the box's accessible toggle).
    virtual void ToggleBox(QTreeWidgetItem* item) = 0;

protected:
    // The item under a mouse release that was pressed on the same item (nullptr for a
    // press and release on different places, or on empty space).
    QTreeWidgetItem* ClickedItem(const QPoint& viewportPos) const;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QRect SubRect(const QTreeWidgetItem* item, int element) const;
    TCheckItemDelegate* delegate_ = nullptr;
    QPersistentModelIndex pressed_;
};
