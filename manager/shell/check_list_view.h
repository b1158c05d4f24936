#pragma once
#include "check_item_view.h"

// A list in report form (rows and columns) with a check box in front of each row. A
// click on a box, or space on the current row, is only reported: the owner decides what
// it means and toggles the row itself (ChangeCheckState is the plain toggle).
class TCheckListView : public TCheckItemView {
    Q_OBJECT
public:
    explicit TCheckListView(QWidget* parent = nullptr);

    // Unchecked becomes checked, anything else unchecked.
    static void ChangeCheckState(QTreeWidgetItem* item);
    // Reports StateClick for a row with a box, as space does.
    void ToggleBox(QTreeWidgetItem* item) override;

signals:
    // The box of this row was clicked (or space pressed on it); its state is unchanged.
    void StateClick(QTreeWidgetItem* item);
    // Any click on the list: on a box (after StateClick), elsewhere on a row, or on
    // empty space.
    void ItemClick();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
