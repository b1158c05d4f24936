#pragma once
#include <functional>
#include <string>

#include <QSet>

class QTreeWidgetItem;
class TCheckTreeView;

// A server's tree of databases and tables in the editors' check trees: node names, and the
// rule that one of the server's own databases is ticked only on purpose.

// The name as the server gave it (bytes), kept beside the caption shown.
std::string ServerNodeName(const QTreeWidgetItem* node);
void SetServerNodeName(QTreeWidgetItem* node, const std::string& name);

// Whether two names of the server's name the same thing: byte for byte, or in any letter
// case on a server that ignores case in names.
bool SameServerNodeName(const std::string& a, const std::string& b, bool ignoresCase);

// The child of parent (which may be null) of that name: an exact match first, since a
// server that keeps letter case apart may list both "Shop" and "shop"; else one that is
// the same by SameServerNodeName.
QTreeWidgetItem* FindServerNode(const QTreeWidgetItem* parent, const std::string& name, bool ignoresCase);

// The server's own databases already ticked under root were chosen before: approved.
void ApproveTickedSystemDatabases(const QTreeWidgetItem* root, QSet<QTreeWidgetItem*>& approved);

// After a click on node: each of the server's own databases under root that is ticked but
// not approved stays ticked only when the click named it (the database or one of its
// tables) and confirm(its name) agrees; the rest are unticked. Unticked ones lose their
// approval.
void ConfirmTickedSystemDatabases(QTreeWidgetItem* root, const QTreeWidgetItem* node,
                                  QSet<QTreeWidgetItem*>& approved, TCheckTreeView* tv,
                                  const std::function<bool(const std::string&)>& confirm);
