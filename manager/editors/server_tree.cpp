/*
 * Keeps each tree node's server-side name as bytes in a data role beside its caption, and looks up
 * children by that name. It also keeps a caller-owned set of approved system databases in step
 * with the check tree. ApproveTickedSystemDatabases seeds that set from the databases already
 * ticked. ConfirmTickedSystemDatabases, run after a click, unticks a newly ticked system database
 * unless that click named it and confirm agrees.
 */
#include "server_tree.h"

#include <QByteArray>
#include <QTreeWidgetItem>

#include "check_tree_view.h"
#include "mysql_client.h"

namespace {

// The name lives in column 0's user role, so the caption the tree displays can differ from it.
constexpr int kNameRole = Qt::UserRole;

}  // namespace

std::string ServerNodeName(const QTreeWidgetItem* node)
{
    // A node never given a name yields an empty string, since a null QVariant converts to an empty
    // byte array.
    return node->data(0, kNameRole).toByteArray().toStdString();
}

void SetServerNodeName(QTreeWidgetItem* node, const std::string& name)
{
    node->setData(0, kNameRole, QByteArray::fromStdString(name));
}

bool SameServerNodeName(const std::string& a, const std::string& b, bool ignoresCase)
{
    if (a == b)
        return true;
    // Both names are read as UTF-8 before the case-insensitive compare.
    return ignoresCase && QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

QTreeWidgetItem* FindServerNode(const QTreeWidgetItem* parent, const std::string& name, bool ignoresCase)
{
    if (!parent)
        return nullptr;
    // Two passes, so that an exact match wins even when a case-only match comes earlier: with
    // children "Shop" and "shop", asking for "shop" returns the second.
    for (int i = 0; i < parent->childCount(); ++i)
        if (ServerNodeName(parent->child(i)) == name)
            return parent->child(i);
    for (int i = 0; i < parent->childCount(); ++i)
        if (SameServerNodeName(ServerNodeName(parent->child(i)), name, ignoresCase))
            return parent->child(i);
    return nullptr;
}

void ApproveTickedSystemDatabases(const QTreeWidgetItem* root, QSet<QTreeWidgetItem*>& approved)
{
    for (int i = 0; root && i < root->childCount(); ++i) {
        QTreeWidgetItem* db = root->child(i);
        if (IsSystemDatabase(ServerNodeName(db)) && ReadCheckState(db) != csUnchecked)
            approved.insert(db);
    }
}

void ConfirmTickedSystemDatabases(QTreeWidgetItem* root, const QTreeWidgetItem* node,
                                  QSet<QTreeWidgetItem*>& approved, TCheckTreeView* tv,
                                  const std::function<bool(const std::string&)>& confirm)
{
    for (int i = 0; root && i < root->childCount(); ++i) {
        QTreeWidgetItem* db = root->child(i);
        const std::string name = ServerNodeName(db);
        if (!IsSystemDatabase(name))
            continue;
        if (ReadCheckState(db) == csUnchecked) {
            approved.remove(db);
            continue;
        }
        if (approved.contains(db))
            continue;
        // Ticking the whole server means the user's databases; one of the server's own
        // is ticked only when asked for by name, and confirmed.
        const bool named = node == db || node->parent() == db;
        if (named && confirm(name)) {
            approved.insert(db);
            continue;
        }
        // The database is unticked through the view rather than on the item.
        tv->ChangeNodeState(db, csUnchecked);
    }
}
