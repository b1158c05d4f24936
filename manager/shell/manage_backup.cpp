/*
 * Builds the backup management page: a check tree of the servers, databases and tables found in
 * the tblbackups catalogue, and a check list of the backup files for the leaf in focus.
 * BuildCatalogTree fills the tree from distinct successful rows. Each leaf keeps its level and
 * names as raw bytes in item data roles, and NodeData reads them back so ListNodeBackups can query
 * that leaf's rows. listed_ records which leaf fills the list, so a repeated click does not reload
 * it, and each rebuild resets it. Rename and delete keep the files and the catalogue rows in step:
 * a failed row update moves the file back, and a failed file deletion rolls the row deletion back.
 */
#include "manage_backup.h"

#include <sys/stat.h>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>

#include "backup_file_move.h"
#include "check_list_view.h"
#include "check_tree_view.h"
#include "convert_backup.h"
#include "convert_message_window.h"
#include "convert_control.h"
#include "delete_backup.h"
#include "manager_data.h"
#include "rename_backup.h"
#include "helpers.h"
#include "user_dialogs.h"

namespace {

// Tree leaves carry what they stand for in these roles of column 0.
constexpr int kLeafRole = Qt::UserRole + 1;
// These numbers are the same as the list's kIdRole and kFormatRole. They do not collide, because
// these roles are set only on tree items and those only on list items.
constexpr int kLevelRole = Qt::UserRole + 2;
constexpr int kServerRole = Qt::UserRole + 3;
constexpr int kDatabaseRole = Qt::UserRole + 4;
constexpr int kTableRole = Qt::UserRole + 5;

// Reads the bytes as UTF-8 for display only. Invalid sequences become replacement characters,
// which is why the raw bytes are always stored next to the text.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Encodes typed text as UTF-8. It is used only for the name the user types when renaming.
std::string Std(const QString& text)
{
    return text.toStdString();
}

// A file name is shown as text, but kept as the bytes the file system knows it by.
void SetFileName(QTreeWidgetItem* item, const std::string& name)
{
    item->setText(0, Q(name));
    item->setToolTip(0, Q(name));
    item->setData(0, TManageBackupPage::kNameRole, QByteArray::fromStdString(name));
}

// The image index doubles as the node's kind: ListNodeBackups, FindCatalogNode and btnrefreshClick
// tell leaves from branches by it. Each node starts unchecked.
QTreeWidgetItem* AddNode(TCheckTreeView* tv, QTreeWidgetItem* parent, const QString& text, int image)
{
    auto* node = new QTreeWidgetItem(parent, {text});
    tv->SetImageIndex(node, image);
    WriteCheckState(node, csUnchecked);
    return node;
}

// The names are kept as the catalogue's bytes, which need not be UTF-8: the node's text
// only shows them, and the backups are looked up by the bytes.
void SetLeaf(QTreeWidgetItem* node, const TBkNodeData& data)
{
    node->setData(0, kLeafRole, true);
    node->setData(0, kLevelRole, data.level);
    node->setData(0, kServerRole, QByteArray::fromStdString(data.servername));
    node->setData(0, kDatabaseRole, QByteArray::fromStdString(data.dbname));
    node->setData(0, kTableRole, QByteArray::fromStdString(data.tablename));
}

// A role that was never set reads back as an empty string.
std::string Bytes(const QTreeWidgetItem* node, int role)
{
    return node->data(0, role).toByteArray().toStdString();
}

// A statement with bound values on the data module; nullptr without one.
std::unique_ptr<TQuery> Bound(const std::string& sql, const std::vector<TSqlValue>& values)
{
    // Values are bound, not formatted into the text, so quotes in catalogue names need no
    // escaping. Callers treat a null result as no rows.
    return dm ? dm->QueryBound(sql, values) : nullptr;
}

// Database and table names are compared as the MySQL server that made them does on
// Linux: "Shop" and "shop" are two databases. Server names are the catalogue's own.
constexpr const char* kExact = " collate binary";

}  // namespace

// The widgets are built first and the signals connected after them. The catalogue tree is filled
// last, once tv and lv exist.
TManageBackupPage::TManageBackupPage(QWidget* sheet) : QWidget(sheet)
{
    setObjectName(QStringLiteral("fmanagebackup"));
    setWindowTitle(QStringLiteral("Manage Backup"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);

    auto* toolbar = new QHBoxLayout;
    QStyle* st = style();
    // Buttons appear in the toolbar in the order of these calls. The same hint serves as both
    // tooltip and status tip.
    auto button = [&](const QString& caption, const QString& hint, QStyle::StandardPixmap icon) {
        auto* b = new QPushButton(st->standardIcon(icon), caption, this);
        b->setFlat(true);
        b->setToolTip(hint);
        b->setStatusTip(hint);
        toolbar->addWidget(b);
        return b;
    };
    btntoggleall = button(QStringLiteral("&Toggle All"), QStringLiteral("Toggle selection"), QStyle::SP_DialogYesButton);
    btnrename = button(QStringLiteral("R&ename"), QStringLiteral("Rename a backup"), QStyle::SP_FileDialogContentsView);
    btndelete = button(QStringLiteral("&Delete"), QStringLiteral("Delete selected backup(s)"), QStyle::SP_TrashIcon);
    btnrefresh = button(QStringLiteral("&Refresh"), QStringLiteral("Reload backups"), QStyle::SP_BrowserReload);
    btnconvert2raw = button(QStringLiteral("Convert to Ra&w"),
                            QStringLiteral("Convert Velmor backup files and gzip files to plain SQL script files"),
                            QStyle::SP_FileIcon);
    btnconverttogz = button(QStringLiteral("Convert to &GZ File"),
                            QStringLiteral("Convert Velmor backup files and plain SQL script files to gzip files"),
                            QStyle::SP_DriveFDIcon);
    toolbar->addStretch();
    layout->addLayout(toolbar);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    auto* treeBox = new QWidget(split);
    auto* treeLayout = new QVBoxLayout(treeBox);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    auto* treeHeader = new QLabel(QStringLiteral("&Backups"), treeBox);
    treeHeader->setObjectName(QStringLiteral("paneheader"));
    tv = new TCheckTreeView(treeBox);
    tv->setObjectName(QStringLiteral("tv"));
    tv->setAccessibleName(QStringLiteral("Servers, databases and tables with backups"));
    tv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tv->ChangeParent = true;
    tv->ChangeChildren = true;
    // The six icons follow the order of the im enum, because a node's image index is that enum
    // value.
    tv->SetImages({st->standardIcon(QStyle::SP_ComputerIcon), st->standardIcon(QStyle::SP_DirIcon),
                   st->standardIcon(QStyle::SP_DirIcon), st->standardIcon(QStyle::SP_DriveNetIcon),
                   st->standardIcon(QStyle::SP_DriveHDIcon), st->standardIcon(QStyle::SP_FileIcon)});
    // The images stand for the kind of node, not for its being open.
    tv->OnNodeExpanded = [](QTreeWidgetItem*, bool& allow) { allow = false; };
    tv->OnNodeCollapsed = [](QTreeWidgetItem*, bool& allow) { allow = false; };
    treeHeader->setBuddy(tv);
    treeLayout->addWidget(treeHeader);
    treeLayout->addWidget(tv);

    auto* listBox = new QWidget(split);
    auto* listLayout = new QVBoxLayout(listBox);
    listLayout->setContentsMargins(0, 0, 0, 0);
    auto* listHeader = new QLabel(QStringLiteral("Backup F&iles"), listBox);
    listHeader->setObjectName(QStringLiteral("paneheader"));
    lv = new TCheckListView(listBox);
    lv->setObjectName(QStringLiteral("lv"));
    lv->setAccessibleName(QStringLiteral("Backup files"));
    lv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lv->setSelectionBehavior(QAbstractItemView::SelectRows);
    lv->setSelectionMode(QAbstractItemView::SingleSelection);
    lv->setHeaderLabels({QStringLiteral("Backup"), QStringLiteral("Size (Bytes)"), QStringLiteral("Date"),
                         QStringLiteral("Status")});
    lv->setTextElideMode(Qt::ElideMiddle);  // the file's own name stays in sight
    // Narrow enough that Date and Status are in view at the first-start window size; the
    // name is elided in the middle and the column can be widened.
    lv->setColumnWidth(0, 240);
    lv->setColumnWidth(1, 100);
    // The date column is at least 120 px wide, or as wide as a full timestamp in the list's font
    // plus 16 px of padding.
    lv->setColumnWidth(2, qMax(120, lv->fontMetrics().horizontalAdvance(QStringLiteral("2026-12-13 19:34:05")) + 16));
    lv->setColumnWidth(3, 150);
    lv->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    listHeader->setBuddy(lv);
    listLayout->addWidget(listHeader);
    listLayout->addWidget(lv);

    split->addWidget(treeBox);
    split->addWidget(listBox);
    // Extra width goes to the file list. The tree keeps about 230 px at the start.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({230, 700});
    layout->addWidget(split, 1);

    // Tab order runs through the buttons left to right, then the tree, then the list.
    setTabOrder(btntoggleall, btnrename);
    setTabOrder(btnrename, btndelete);
    setTabOrder(btndelete, btnrefresh);
    setTabOrder(btnrefresh, btnconvert2raw);
    setTabOrder(btnconvert2raw, btnconverttogz);
    setTabOrder(btnconverttogz, tv);
    setTabOrder(tv, lv);

    // A click and a current-item change can both fire for the same leaf. The listed_ check in
    // ListNodeBackups turns the second call into a no-op, so ticks are not lost.
    connect(tv, &TCheckTreeView::NodeClick, this, [this] { ListNodeBackups(tv->currentItem()); });
    // The keyboard moves through the tree as the mouse clicks it.
    connect(tv, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) { ListNodeBackups(node); });
    // The clicked row becomes current before its tick flips, so F2 and Rename then act on that
    // same row.
    connect(lv, &TCheckListView::StateClick, this, [this](QTreeWidgetItem* item) {
        lv->setCurrentItem(item);
        TCheckListView::ChangeCheckState(item);
    });
    // A double-click toggles the tick of the current row.
    connect(lv, &QTreeWidget::itemDoubleClicked, this, [this] { TCheckListView::ChangeCheckState(lv->currentItem()); });
    connect(btntoggleall, &QPushButton::clicked, this, &TManageBackupPage::btntoggleallClick);
    connect(btnrename, &QPushButton::clicked, this, &TManageBackupPage::btnrenameClick);
    connect(btndelete, &QPushButton::clicked, this, &TManageBackupPage::btndeleteClick);
    connect(btnrefresh, &QPushButton::clicked, this, &TManageBackupPage::btnrefreshClick);
    // The mode is passed through unchanged: 0 gives plain SQL scripts, 1 gives gzip files.
    connect(btnconvert2raw, &QPushButton::clicked, this, [this] { ConvertCheckedBackups(0); });
    connect(btnconverttogz, &QPushButton::clicked, this, [this] { ConvertCheckedBackups(1); });
    // The filter lets F2 and Delete on the list reach this page.
    lv->installEventFilter(this);
    // The platform's Refresh key reloads whenever focus is anywhere inside the page, not only when
    // it is on the page itself.
    auto* refresh = new QShortcut(QKeySequence::Refresh, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QShortcut::activated, this, &TManageBackupPage::btnrefreshClick);

    // The control is created before any Convert click can reach ConvertCheckedBackups, which uses
    // it without a null check.
    convert_ = new TConvertControl(this);
    BuildCatalogTree();
}

// The conversion control, a child, stops a running conversion as the page goes.
TManageBackupPage::~TManageBackupPage() = default;

bool TManageBackupPage::eventFilter(QObject* watched, QEvent* event)
{
    // F2 renames the current file, Delete deletes the checked ones.
    if (watched == lv && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier && key->key() == Qt::Key_F2) {
            btnrenameClick();
            return true;
        }
        if (key->modifiers() == Qt::NoModifier && key->key() == Qt::Key_Delete) {
            btndeleteClick();
            return true;
        }
    }
    // Modified keys such as Shift+Delete, other keys and other objects' events go on to normal
    // handling.
    return QWidget::eventFilter(watched, event);
}

// Only nodes passed to SetLeaf carry kLeafRole. For the root, branch and server nodes, and for
// database nodes under Table Level, this returns false and leaves data untouched.
bool TManageBackupPage::NodeData(const QTreeWidgetItem* node, TBkNodeData& data)
{
    if (!node || !node->data(0, kLeafRole).toBool())
        return false;
    data.level = node->data(0, kLevelRole).toInt();
    data.servername = Bytes(node, kServerRole);
    data.dbname = Bytes(node, kDatabaseRole);
    data.tablename = Bytes(node, kTableRole);
    return true;
}

void TManageBackupPage::BuildCatalogTree()
{
    // Blocking signals keeps clear() and the rebuild from firing currentItemChanged and listing
    // backups for items that are passing through.
    QSignalBlocker block(tv);
    tv->clear();
    // listed_ pointed into the deleted tree. Resetting it keeps a new item that happens to reuse
    // that address from being taken for the already listed leaf.
    listed_ = nullptr;
    // The root is always created, even when the catalogue holds no successful backup.
    QTreeWidgetItem* root = AddNode(tv, tv->invisibleRootItem(), QStringLiteral("All Backups"), imRoot);

    // Database level.
    if (auto servers = OpenQuery("%s", "select distinct servername from tblbackups where  isok=1 and backuplevel=0 order "
                                       "by servername")) {
        // The branch is created lazily, on the first server row, so "Database Level" appears only
        // when such a backup exists.
        QTreeWidgetItem* branch = nullptr;
        for (; !servers->Eof(); servers->Next()) {
            if (!branch)
                branch = AddNode(tv, root, QStringLiteral("Database Level"), imDatabaseLevel);
            const std::string server = GetFieldStr(*servers, "servername");
            QTreeWidgetItem* serverNode = AddNode(tv, branch, Q(server), imServer);
            auto dbs = Bound(std::string("select distinct dbname") + kExact +
                                          " as dbname from tblbackups where  isok=1 and  backuplevel=0 and servername=? "
                                          "order by dbname",
                                      {server});
            // A null result, when there is no data module, skips the loop and leaves the server
            // node without children.
            for (; dbs && !dbs->Eof(); dbs->Next()) {
                // At level 0 the table name is empty, so FindCatalogNode must be given an empty
                // table to match this leaf.
                TBkNodeData data{0, server, GetFieldStr(*dbs, "dbname"), ""};
                SetLeaf(AddNode(tv, serverNode, Q(data.dbname), imDatabase), data);
            }
        }
    }

    // Table level.
    if (auto servers = OpenQuery("%s", "select distinct servername from tblbackups where  isok=1 and  backuplevel=1 "
                                       "order by servername")) {
        QTreeWidgetItem* branch = nullptr;
        for (; !servers->Eof(); servers->Next()) {
            if (!branch)
                branch = AddNode(tv, root, QStringLiteral("Table Level"), imTableLevel);
            const std::string server = GetFieldStr(*servers, "servername");
            QTreeWidgetItem* serverNode = AddNode(tv, branch, Q(server), imServer);
            auto dbs = Bound(std::string("select distinct dbname") + kExact +
                                          " as dbname from tblbackups where  isok=1 and  backuplevel=1 and servername=? "
                                          "order by dbname",
                                      {server});
            // Under Table Level the database node is a plain branch, and only its tables become
            // leaves.
            for (; dbs && !dbs->Eof(); dbs->Next()) {
                const std::string db = GetFieldStr(*dbs, "dbname");
                QTreeWidgetItem* dbNode = AddNode(tv, serverNode, Q(db), imDatabase);
                auto tables = Bound(std::string("select distinct tablename") + kExact +
                                                 " as tablename from tblbackups where  isok=1 and backuplevel=1 and "
                                                 "servername=? and dbname=?" + kExact + " order by tablename",
                                             {server, db});
                for (; tables && !tables->Eof(); tables->Next()) {
                    TBkNodeData data{1, server, db, GetFieldStr(*tables, "tablename")};
                    SetLeaf(AddNode(tv, dbNode, Q(data.tablename), imTable), data);
                }
            }
        }
    }
    // Since expanding and collapsing are both refused by the handlers, the tree stays fully open
    // after this call.
    tv->expandAll();
    // No node is current after a rebuild. The list keeps its rows until the caller clears them.
    tv->setCurrentItem(nullptr);
}

// Forgetting the listed leaf makes the next click on any leaf list it again.
void TManageBackupPage::ClearList()
{
    lv->clear();
    listed_ = nullptr;
}

void TManageBackupPage::ListNodeBackups(QTreeWidgetItem* node)
{
    TBkNodeData data;
    const int image = TCheckTreeView::ImageIndex(node);
    // Branches, non-leaves and the leaf already shown return early. Relisting would discard the
    // user's ticks.
    if ((image != imDatabase && image != imTable) || !NodeData(node, data) || node == listed_)
        return;
    listed_ = node;
    std::unique_ptr<TQuery> q;
    // Unlike the tree, these queries do not filter on isok, so rows from failed jobs are listed
    // too and marked in the Status column. The newest come first, and rows with equal creation
    // times are ordered by descending id.
    if (data.level == 0)
        q = Bound(std::string("select * from tblbackups where backuplevel = ? and servername=? and dbname=?") +
                               kExact + " order by creationtime desc, id desc",
                           {int64_t{0}, data.servername, data.dbname});
    else
        q = Bound(std::string("select * from tblbackups where backuplevel = ? and servername=? and dbname=?") +
                               kExact + " and tablename=?" + kExact + " order by creationtime desc, id desc",
                           {int64_t{1}, data.servername, data.dbname, data.tablename});
    if (!q)
        return;
    // Painting is held off while the rows are added and resumes once the list is full.
    lv->setUpdatesEnabled(false);
    lv->clear();
    for (; !q->Eof(); q->Next()) {
        const std::string name = GetFieldStr(*q, "backupname");
        // Column 0 starts empty and is filled by SetFileName. The size is read from the file on
        // disk at the stored path and shown grouped in thousands.
        auto* item = new QTreeWidgetItem(
            lv, {QString(), Q(FormatThousands(static_cast<int64_t>(GetFileSize64(name)))),
                 Q(GetFieldStr(*q, "creationtime")),
                 GetFieldInt(*q, "isok") == 1 ? QStringLiteral("OK") : QStringLiteral("Created by failed job")});
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        SetFileName(item, name);
        WriteCheckState(item, csUnchecked);
        // The id feeds the rename and delete statements, and the format feeds
        // ConvertCheckedBackups.
        item->setData(0, kIdRole, GetFieldInt(*q, "id"));
        item->setData(0, kFormatRole, GetFieldInt(*q, "backup_format"));
    }
    lv->setUpdatesEnabled(true);
}

// Returns the stored bytes, not the display text, so renames and deletes act on the real path. A
// null item gives an empty string.
std::string TManageBackupPage::FileNameOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, kNameRole).toByteArray().toStdString() : std::string();
}

// Walks the tree in pre-order and returns the first leaf whose level and three names all match.
// The names are compared as bytes, just as the binary collation compares them in the catalogue.
QTreeWidgetItem* TManageBackupPage::FindCatalogNode(int level, const std::string& server, const std::string& database,
                                                 const std::string& table) const
{
    for (QTreeWidgetItemIterator it(tv); *it; ++it) {
        const int image = TCheckTreeView::ImageIndex(*it);
        TBkNodeData data;
        if ((image == imDatabase || image == imTable) && NodeData(*it, data) && data.level == level &&
            data.tablename == table && data.dbname == database && data.servername == server)
            return *it;
    }
    return nullptr;
}

// Each row is flipped on its own rather than all being set alike. One ticked and two unticked rows
// become one unticked and two ticked.
void TManageBackupPage::btntoggleallClick()
{
    for (int i = 0; i < lv->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = lv->topLevelItem(i);
        WriteCheckState(item, ReadCheckState(item) == csChecked ? csUnchecked : csChecked);
    }
}

// The leaf is remembered by its data, not by pointer, because BuildCatalogTree deletes every item.
// If that leaf is no longer in the rebuilt tree, for example after its last successful backup was
// deleted, the list simply stays empty.
void TManageBackupPage::btnrefreshClick()
{
    TBkNodeData remembered;
    QTreeWidgetItem* selected = tv->currentItem();
    const int image = TCheckTreeView::ImageIndex(selected);
    // False when nothing or only a branch is current, so the refresh then just rebuilds the tree.
    const bool had = (image == imDatabase || image == imTable) && NodeData(selected, remembered);
    ClearList();
    BuildCatalogTree();
    if (!had)
        return;
    QTreeWidgetItem* found =
        FindCatalogNode(remembered.level, remembered.servername, remembered.dbname, remembered.tablename);
    if (!found)
        return;
    // The list is filled directly, and the current item is then set with signals blocked, so that
    // step triggers no second listing.
    ListNodeBackups(found);
    {
        QSignalBlocker block(tv);
        tv->setCurrentItem(found);
    }
    tv->setFocus();
}

// Acts on the current row, not on the ticked ones. The file is moved first and the row updated
// after, so a catalogue failure can still be undone by moving the file back.
void TManageBackupPage::btnrenameClick()
{
    QTreeWidgetItem* item = lv->currentItem();
    if (!item) {
        Dialogs().ShowMessage(this, QStringLiteral("No backup is selected."));
        return;
    }
    const std::string oldName = FileNameOf(item);
    QString typed;
    // The display text is offered as the starting name. A false return means the user cancelled,
    // and nothing changes.
    if (!AskNewBackupName(item->text(0), typed, this))
        return;
    // A bare name stays in the old file's folder; the catalogue keeps the whole path.
    const std::string newName = ResolveNewBackupName(oldName, Std(typed));
    std::string error;
    if (!MoveBackupFile(oldName, newName, error)) {
        Dialogs().ShowMessage(this, Q(error));
        return;
    }
    // The id is formatted in and the path quoted with SqlQuote, instead of being bound as the
    // queries are.
    const std::string sql = Format("update tblbackups set backupname=%s where id=%d", SqlQuote(newName).c_str(),
                                   item->data(0, kIdRole).toInt());
    if (!ExecSQL("%s", sql.c_str())) {
        // The row still names the old file: the file goes back there.
        std::string backError;
        QString text = QStringLiteral("The catalogue could not be updated.\r\n\r\nStatement: ") + Q(sql);
        const bool movedBack = MoveBackupFile(newName, oldName, backError);
        if (!movedBack)
            text += QStringLiteral("\r\n\r\nThe backup stays at: ") + Q(newName) + QStringLiteral("\r\n") + Q(backError);
        // Moved back, a busy catalogue has said all there is.
        if (!movedBack || !CatalogBusyShown())
            Dialogs().ShowMessage(this, text);
        return;
    }
    // Only the name changes in the row. Size, date and status stay as they were listed.
    SetFileName(item, newName);
    Dialogs().ShowMessage(this, QStringLiteral("Backup renamed."));
}

// Collects the display names of the ticked rows for the confirmation. Each ticked row is then
// deleted in a transaction of its own, and the first failure stops the loop while earlier
// deletions stay done.
void TManageBackupPage::btndeleteClick()
{
    QStringList names;
    for (int i = 0; i < lv->topLevelItemCount(); ++i)
        if (ReadCheckState(lv->topLevelItem(i)) == csChecked)
            names << lv->topLevelItem(i)->text(0);
    if (names.isEmpty()) {
        Dialogs().ShowMessage(this, QStringLiteral("No backup is selected."));
        return;
    }
    if (!ConfirmDeleteBackups(names, this))
        return;
    // i advances only past unticked rows, because deleting an item shifts the later rows up. With
    // A ticked and B unticked, deleting A at i=0 puts B at row 0, which is then examined at i=0.
    for (int i = 0; i < lv->topLevelItemCount();) {
        QTreeWidgetItem* item = lv->topLevelItem(i);
        if (ReadCheckState(item) != csChecked) {
            ++i;
            continue;
        }
        const std::string name = FileNameOf(item);
        const int id = item->data(0, kIdRole).toInt();
        const std::string sql = Format("delete from tblbackups where id=%d", id);
        // The row and its file go together: the row's deletion is undone when its file
        // stays.
        if (!ExecSQL("%s", "begin immediate"))
            return;
        if (!ExecSQL("%s", sql.c_str())) {
            ExecSQL("%s", "rollback");
            if (!CatalogBusyShown())
                Dialogs().ShowMessage(this, QStringLiteral("The records could not be deleted from the catalogue.\r\n\r\nStatement: ") + Q(sql));
            return;
        }
        // A file that another row still names (a name rule without a date, an import of
        // the same file) is that row's backup too: only this row goes. A path that is no
        // regular file is no backup: the row goes and the path is left alone.
        auto users = Bound(std::string("select id from tblbackups where backupname=?") + kExact, {name});
        // Without this query's answer it is not known whether the file is shared, so the row
        // deletion is rolled back.
        if (!users) {
            ExecSQL("%s", "rollback");
            return;
        }
        std::string error;
        struct stat st {};
        // lstat does not follow links, so a symlink counts as no regular file. A missing path
        // makes lstat fail, which leaves this false.
        const bool noBackupThere = ::lstat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
        // The file is deleted only when no other row still names it. Any outcome other than Failed
        // lets the row deletion commit below.
        if (users->Eof() && DeleteBackupFile(name, error) == TDeleteOutcome::Failed) {
            // Even when deleting the file failed, a path that is not a regular file still lets the
            // row go. The message is shown in both branches, and the loop stops.
            if (noBackupThere && ExecSQL("%s", "commit"))
                delete item;
            else
                ExecSQL("%s", "rollback");
            Dialogs().ShowMessage(this, QStringLiteral("The backup ") + Q(name) + QStringLiteral(" could not be deleted.\r\n\r\n") +
                                            Q(error));
            return;
        }
        // If the commit fails, the row and the list entry stay, and the remaining ticked rows are
        // skipped.
        if (!ExecSQL("%s", "commit")) {
            ExecSQL("%s", "rollback");
            return;
        }
        delete item;
    }
}

// Each ticked row contributes its stored path bytes and its catalogue format. AskConvertOptions
// fills in the passwords and the output folder, and returning false means the user cancelled.
void TManageBackupPage::ConvertCheckedBackups(int mode)
{
    std::vector<TConvertFile> files;
    for (int i = 0; i < lv->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = lv->topLevelItem(i);
        if (ReadCheckState(item) == csChecked)
            files.push_back({FileNameOf(item), item->data(0, kFormatRole).toInt()});
    }
    if (files.empty()) {
        Dialogs().ShowMessage(this, QStringLiteral("Please tick at least one backup."));
        return;
    }
    QStringList passwords;
    QString outputFolder;
    if (!AskConvertOptions(files, passwords, outputFolder, mode, this))
        return;
    // A new conversion stops the running one; its window stays until closed.
    convert_->Start(files, passwords, outputFolder, mode);
}

void ShowManageBackup(QWidget* sheet)
{
    // A null sheet, or one that already holds a page, leaves things as they are.
    if (!sheet || sheet->findChild<TManageBackupPage*>())
        return;
    auto* page = new TManageBackupPage(sheet);
    // Without a layout, the page is only parented to the sheet.
    if (sheet->layout())
        sheet->layout()->addWidget(page);
    page->show();
    page->raise();
}
