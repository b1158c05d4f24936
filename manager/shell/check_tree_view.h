#pragma once
#include <functional>

#include <QIcon>
#include <QList>

#include "check_item_view.h"

// A tree whose nodes carry a check box: unchecked, checked, or partly checked (some
// descendants checked). A click on a node's box, or space on the current node, moves it
// through the click cycle and keeps its ancestors and descendants consistent; a click
// elsewhere on a node only reports it.
class TCheckTreeView : public TCheckItemView {
    Q_OBJECT
public:
    explicit TCheckTreeView(QWidget* parent = nullptr);

    // With ThreeState a click turns a checked node partly checked before unchecking it.
    bool ThreeState = false;
    // Whether ChangeNodeState recomputes the ancestors / copies the state downwards.
    bool ChangeParent = true;
    bool ChangeChildren = true;

    // Called when a node has collapsed or expanded; clearing allowChangeImage keeps the
    // node's image (else a collapsed node takes image 1, an expanded one image 2). When
    // OnNodeExpanded is set, the node becomes the current node before it runs.
    std::function<void(QTreeWidgetItem* node, bool& allowChangeImage)> OnNodeCollapsed;
    std::function<void(QTreeWidgetItem* node, bool& allowChangeImage)> OnNodeExpanded;
    // Called as a node opens, before OnNodeExpanded: the owner may add the node's children
    // here (they then take the node's state, unless it is partly checked), or clear
    // allowExpansion to keep the node closed.
    std::function<void(QTreeWidgetItem* node, bool& allowExpansion)> OnNodeExpanding;

    // The node images, by index; an index outside the list shows none.
    void SetImages(const QList<QIcon>& images);
    const QList<QIcon>& Images() const { return images_; }
    void SetImageIndex(QTreeWidgetItem* node, int index);
    static int ImageIndex(const QTreeWidgetItem* node);  // -1: none

    // By the node's position among all nodes in tree order (depth first); outside the
    // tree reads csNone and writes nothing.
    TCheckState FReadCheckState(int absoluteIndex) const;
    void FWriteCheckState(int absoluteIndex, int state);
    QTreeWidgetItem* NodeAt(int absoluteIndex) const;

    // The click cycle of one node, without propagation: 1 -> 2; 2 -> 3 with ThreeState,
    // else 1; 3 or none -> 1.
    void ChangeCheckState(QTreeWidgetItem* node);
    // Sets a state from code and propagates it as ChangeParent and ChangeChildren say.
    void ChangeNodeState(QTreeWidgetItem* node, int state);
    // Recomputes the node's ancestors from their children.
    void setparentstate(QTreeWidgetItem* node);
    // Copies the node's state to all its descendants (not that of a partly checked node).
    void setchildrenstate(QTreeWidgetItem* node);
    // The click cycle with propagation, then StateClick (nothing for a node without a box).
    void ToggleBox(QTreeWidgetItem* node) override;

signals:
    // A box was clicked (or space pressed on a node with a box); the states have changed.
    void StateClick(QTreeWidgetItem* node);
    // A node was clicked elsewhere than on its box.
    void NodeClick();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Collapsed(QTreeWidgetItem* node);
    bool Expanding(QTreeWidgetItem* node);
    void Expanded(QTreeWidgetItem* node);
    QList<QIcon> images_;
};
