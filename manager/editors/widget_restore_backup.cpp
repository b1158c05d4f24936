/*
 * Lets a job choose which stored backups to restore, and where to. The left tree lists restorable
 * backups from the catalogue: a root, a Database Level and a Table Level folder, then servers,
 * databases and tables. Each database-level database and each table-level table gets a
 * RESTORE_NODE_DATA record, owned by records_ and found through byNode_. The right side edits the
 * record of shown_: ShowNodeSettings fills it in, and StoreNodeSettings writes it back whenever
 * another node becomes current and in Validate. reverting_ marks the calls that put the current
 * node back, so CurrentChanged ignores them. LoadFromXml fills and ticks records from stored
 * settings, and SaveToXml writes the ticked ones.
 */
#include "widget_restore_backup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>

#include "check_list_view.h"
#include "check_tree_view.h"
#include "manager_data.h"
#include "dump_options.h"
#include "helpers.h"
#include "settings_text.h"
#include "user_dialogs.h"

namespace {

// The name as the catalogue holds it (bytes), beside the caption shown.
constexpr int kNameRole = Qt::UserRole;
// The catalogue id of a backup, kept on each row of the backup list and read by BackupId.
constexpr int kIdRole = Qt::UserRole + 1;

// Icon indexes, in the order of the default icons built in the constructor.
enum TNodeImage { niRoot, niDatabaseLevel, niTableLevel, niServer, niDatabase, niTable };

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string Std(const QString& text)
{
    return text.toStdString();
}

// Compares as Unicode text ignoring letter case, so "Shop" and "SHOP" match. It is used wherever a
// name need not match byte for byte.
bool SameIgnoringCase(const std::string& a, const std::string& b)
{
    return Q(a).compare(Q(b), Qt::CaseInsensitive) == 0;
}

// Only successful SQL dumps can be restored; the agent picks the newest with the same
// condition. Database and table names are the server's, which may tell "Shop" from
// "shop": they are listed and matched byte for byte.
const char* const kRestorable = "isok=1 and outputfiletype=0";

QString ServerGone(const std::string& name)
{
    return QStringLiteral("MySQL server ") + Q(name) + QStringLiteral(" has been renamed or deleted.");
}

}  // namespace

TWidgetResBackup::TWidgetResBackup(QWidget* owner, const QList<QIcon>& icons) : QFrame(owner)
{
    setFrameShape(QFrame::NoFrame);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter);

    // Left: the backups.
    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    heading = new QLabel(QStringLiteral("Please select ..."), left);
    leftLayout->addWidget(heading);
    tv = new TCheckTreeView(left);
    tv->setAccessibleName(QStringLiteral("Backups"));
    tv->setHeaderHidden(true);
    tv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QList<QIcon> images = icons;
    if (images.isEmpty())
        images = {style()->standardIcon(QStyle::SP_ComputerIcon),   style()->standardIcon(QStyle::SP_DirIcon),
                  style()->standardIcon(QStyle::SP_DirLinkIcon),    style()->standardIcon(QStyle::SP_DriveNetIcon),
                  style()->standardIcon(QStyle::SP_DriveHDIcon),    style()->standardIcon(QStyle::SP_FileIcon)};
    tv->SetImages(images);
    // Every node keeps the icon of its kind when it opens or closes.
    auto keepImage = [](QTreeWidgetItem*, bool& allow) { allow = false; };
    tv->OnNodeCollapsed = keepImage;
    tv->OnNodeExpanded = keepImage;
    heading->setBuddy(tv);
    leftLayout->addWidget(tv, 1);

    // Right: the settings of the item shown.
    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(6, 0, 0, 0);
    rblatest = new QRadioButton(QStringLiteral("Select the latest backups to restore."), right);
    rbselect = new QRadioButton(QStringLiteral("Select the following backup to restore:"), right);
    rblatest->setChecked(true);
    rightLayout->addWidget(rblatest);
    rightLayout->addWidget(rbselect);
    lvbackups = new TCheckListView(right);
    lvbackups->setAccessibleName(QStringLiteral("Backups of the item"));
    lvbackups->setColumnCount(3);
    lvbackups->setHeaderLabels({QStringLiteral("Creation Date"), QStringLiteral("Backup"), QStringLiteral("Size (Bytes)")});
    lvbackups->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvbackups->setSelectionBehavior(QAbstractItemView::SelectRows);
    QFont listFont = lvbackups->font();
    listFont.setPointSize(10);
    lvbackups->setFont(listFont);
    const QFontMetrics metrics(listFont);
    // The date column fits a timestamp of that shape in the list's font, plus 32 pixels.
    lvbackups->header()->resizeSection(0, metrics.horizontalAdvance(QStringLiteral("2026-12-31 23:59:59")) + 32);
    lvbackups->header()->resizeSection(1, 260);
    rightLayout->addWidget(lvbackups, 1);

    auto* charsetRow = new QHBoxLayout();
    auto* lbcharset = new QLabel(QStringLiteral("Character set"), right);
    cmbcharset = new QComboBox(right);
    cmbcharset->setEditable(false);
    for (const std::string& description : restore_charset_choices())
        cmbcharset->addItem(Q(description));
    // The first choice is also what ShowNodeSettings picks for an item with no character set or an
    // unknown one.
    cmbcharset->setCurrentIndex(0);
    cmbcharset->setAccessibleName(QStringLiteral("Character set"));
    lbcharset->setBuddy(cmbcharset);
    charsetRow->addWidget(lbcharset);
    charsetRow->addWidget(cmbcharset, 1);
    rightLayout->addLayout(charsetRow);

    gbtarget = new QGroupBox(QStringLiteral("Restore to"), right);
    auto* targetLayout = new QVBoxLayout(gbtarget);
    auto* form = new QFormLayout();
    cmbserver = new QComboBox(gbtarget);
    cmbserver->setEditable(false);
    cmbserver->setAccessibleName(QStringLiteral("Target Server"));
    form->addRow(QStringLiteral("Target Server"), cmbserver);
    const QString hint = QStringLiteral("Enter a new name to create a new database.");
    edtdbname = new QLineEdit(gbtarget);
    edtdbname->setToolTip(hint);
    edtdbname->setAccessibleName(QStringLiteral("Target Database"));
    form->addRow(QStringLiteral("Target Database"), edtdbname);
    auto* note = new QLabel(hint, gbtarget);
    note->setStyleSheet(QStringLiteral("color: navy"));
    note->setWordWrap(true);
    form->addRow(QString(), note);
    targetLayout->addLayout(form);
    ckboverwrite = new QCheckBox(QStringLiteral("Overwrite existing target database."), gbtarget);
    targetLayout->addWidget(ckboverwrite);
    auto* buttons = new QHBoxLayout();
    btnsametarget = new QPushButton(QStringLiteral("Use the same target for the selected databases and tables"), gbtarget);
    btnreset = new QPushButton(QStringLiteral("Reset"), gbtarget);
    buttons->addWidget(btnsametarget);
    buttons->addWidget(btnreset);
    buttons->addStretch(1);
    targetLayout->addLayout(buttons);
    rightLayout->addWidget(gbtarget);

    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);

    // A toggle of either radio button decides again whether the backup list can be used.
    connect(rblatest, &QRadioButton::toggled, this, [this] { ListEnableRule(); });
    connect(rbselect, &QRadioButton::toggled, this, [this] { ListEnableRule(); });
    connect(lvbackups, &TCheckListView::StateClick, this, &TWidgetResBackup::BackupStateClick);
    // A double click acts like a click on a row's check box.
    connect(lvbackups, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row) { BackupStateClick(row); });
    connect(btnsametarget, &QPushButton::clicked, this, &TWidgetResBackup::SameTargetClick);
    connect(btnreset, &QPushButton::clicked, this, &TWidgetResBackup::ResetClick);

    LoadTargetServers();
    LoadBackupTree();
    // Expanding makes each node current in turn: done before the right side follows the
    // current node, and nothing is shown at the start.
    tv->expandAll();
    tv->setCurrentItem(nullptr);
    connect(tv, &QTreeWidget::currentItemChanged, this, &TWidgetResBackup::CurrentChanged);
    // Level 1 also disables the overwrite box, so the whole right side stays off until an item is
    // chosen.
    EnableSettings(false, 1);
}

TWidgetResBackup::~TWidgetResBackup() = default;

void TWidgetResBackup::LoadTargetServers()
{
    cmbserver->clear();
    auto q = OpenQuery("%s", "select servername from tblserver order by servername");
    for (; q && !q->Eof(); q->Next())
        cmbserver->addItem(Q(GetFieldStr(*q, "servername")));
    // No target server is chosen at the start, and StoreNodeSettings refuses to store a ticked
    // item while the index is -1. A null query adds no servers.
    cmbserver->setCurrentIndex(-1);
}

QTreeWidgetItem* TWidgetResBackup::AddNode(QTreeWidgetItem* parent, const std::string& caption, int image)
{
    // With no parent the node becomes a top-level item of the tree. The caption's bytes are kept
    // under kNameRole.
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tv);
    node->setText(0, Q(caption));
    node->setData(0, kNameRole, QByteArray::fromStdString(caption));
    tv->SetImageIndex(node, image);
    WriteCheckState(node, csUnchecked);
    return node;
}

void TWidgetResBackup::AddRecord(QTreeWidgetItem* node, int level, const std::string& server, const std::string& db,
                                 const std::string& table)
{
    // The new record targets the source's own server and database, so an item that is never shown
    // restores there, and Validate checks that this server is still configured. records_ owns the
    // record, and byNode_ maps the node to it.
    auto record = std::make_unique<RESTORE_NODE_DATA>();
    record->node = node;
    DB_RESTORE_DATA& d = record->item;
    d.backuplevel = level;
    d.servername = server;
    d.dbname = db;
    d.tablename = table;
    d.target_server = server;
    d.target_dbname = db;
    d.charset.clear();  // never shown: no character-set switch
    byNode_.insert(node, record.get());
    records_.push_back(std::move(record));
}

void TWidgetResBackup::LoadBackupTree()
{
    // shown_ and the map are cleared before the records they point into are destroyed, and before
    // the tree's items go.
    shown_ = nullptr;
    byNode_.clear();
    records_.clear();
    tv->clear();
    QTreeWidgetItem* root = AddNode(nullptr, "All Backups", niRoot);

    auto servers = OpenQuery("select distinct servername from tblbackups where %s and backuplevel=0 order by servername",
                             kRestorable);
    QTreeWidgetItem* folder = nullptr;
    for (; servers && !servers->Eof(); servers->Next()) {
        const std::string server = GetFieldStr(*servers, "servername");
        // A folder is made only when the first server of its level appears, so a level with no
        // restorable backups gets no folder.
        if (!folder)
            folder = AddNode(root, "Database Level", niDatabaseLevel);
        QTreeWidgetItem* serverNode = AddNode(folder, server, niServer);
        // Names are selected byte for byte but sorted ignoring case first, so "Shop" and "shop"
        // appear as two neighbouring databases.
        auto dbs = OpenQuery("select distinct dbname collate binary as dbname from tblbackups where %s and backuplevel=0 "
                             "and servername=%s order by dbname collate nocase, dbname collate binary",
                             kRestorable, SqlQuote(server).c_str());
        for (; dbs && !dbs->Eof(); dbs->Next()) {
            const std::string db = GetFieldStr(*dbs, "dbname");
            // At database level the database node carries the record, with level 0. Server nodes
            // and folders have none.
            AddRecord(AddNode(serverNode, db, niDatabase), 0, server, db, "");
        }
    }

    servers = OpenQuery("select distinct servername from tblbackups where %s and backuplevel=1 order by servername",
                        kRestorable);
    folder = nullptr;
    for (; servers && !servers->Eof(); servers->Next()) {
        const std::string server = GetFieldStr(*servers, "servername");
        if (!folder)
            folder = AddNode(root, "Table Level", niTableLevel);
        QTreeWidgetItem* serverNode = AddNode(folder, server, niServer);
        auto dbs = OpenQuery("select distinct dbname collate binary as dbname from tblbackups where %s and backuplevel=1 "
                             "and servername=%s order by dbname collate nocase, dbname collate binary",
                             kRestorable, SqlQuote(server).c_str());
        for (; dbs && !dbs->Eof(); dbs->Next()) {
            const std::string db = GetFieldStr(*dbs, "dbname");
            QTreeWidgetItem* dbNode = AddNode(serverNode, db, niDatabase);
            auto tables = OpenQuery("select distinct tablename collate binary as tablename from tblbackups where %s "
                                    "and backuplevel=1 and servername=%s and dbname=%s collate binary "
                                    "order by tablename collate nocase, tablename collate binary",
                                    kRestorable, SqlQuote(server).c_str(), SqlQuote(db).c_str());
            for (; tables && !tables->Eof(); tables->Next()) {
                const std::string table = GetFieldStr(*tables, "tablename");
                // At table level only table nodes carry records, with level 1; their database and
                // server nodes stay without one.
                AddRecord(AddNode(dbNode, table, niTable), 1, server, db, table);
            }
        }
    }
}

RESTORE_NODE_DATA* TWidgetResBackup::Record(QTreeWidgetItem* node) const
{
    // Null for the root, folders, servers, table-level databases and any node not in the map.
    return node ? byNode_.value(node, nullptr) : nullptr;
}

int TWidgetResBackup::BackupId(const QTreeWidgetItem* row)
{
    // A null row, or a row without an id, gives 0, and ShowNodeSettings treats 0 as no id.
    return row ? row->data(0, kIdRole).toInt() : 0;
}

void TWidgetResBackup::EnableSettings(bool on, int level)
{
    rblatest->setEnabled(on);
    rbselect->setEnabled(on);
    lvbackups->setEnabled(on);
    cmbserver->setEnabled(on);
    edtdbname->setEnabled(on);
    ckboverwrite->setEnabled(on && level != 1);  // a table item never drops its database
    btnreset->setEnabled(on);
    // When the side is turned on, the backup list is narrowed again to the case where "select" is
    // chosen.
    if (on)
        ListEnableRule();
}

void TWidgetResBackup::ListEnableRule()
{
    // Checking isEnabled as well keeps the list off while the whole right side is disabled.
    lvbackups->setEnabled(rbselect->isChecked() && rbselect->isEnabled());
}

void TWidgetResBackup::CurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
    Q_UNUSED(previous);
    if (reverting_)
        return;
    if (current && current == shown_) {
        // Back from a folder: the right side still holds this item's settings.
        EnableSettings(true, Record(current)->item.backuplevel);
        return;
    }
    // What the right side holds belongs to the item it shows: stored whenever another
    // node is selected, a folder or the root included.
    QString message;
    // Storing can fail only for a ticked item. Then the user is told and the current node is put
    // back on shown_, and reverting_ keeps that change from running this handler again.
    if (shown_ && !StoreNodeSettings(shown_, message)) {
        Dialogs().ShowMessage(this, message);
        reverting_ = true;
        tv->setCurrentItem(shown_);
        reverting_ = false;
        return;
    }
    RESTORE_NODE_DATA* record = Record(current);
    // A folder, a server or the root disables the right side but leaves shown_ as it is, so coming
    // back to that item takes the early return above.
    if (!record) {
        EnableSettings(false, 1);
        return;
    }
    EnableSettings(true, record->item.backuplevel);
    shown_ = current;
    ShowNodeSettings(current);
}

bool TWidgetResBackup::IsTicked(QTreeWidgetItem* node) const
{
    // Checked or partly checked counts as ticked; csNone, a node with no check state, does not.
    return node && ReadCheckState(node) != csUnchecked && ReadCheckState(node) != csNone;
}

bool TWidgetResBackup::StoreNodeSettings(QTreeWidgetItem* node, QString& message)
{
    RESTORE_NODE_DATA* record = Record(node);
    if (!record)
        return true;
    QTreeWidgetItem* chosen = nullptr;
    // The first checked row is the chosen backup, and BackupStateClick keeps at most one row
    // checked.
    for (int i = 0; i < lvbackups->topLevelItemCount() && !chosen; ++i)
        if (ReadCheckState(lvbackups->topLevelItem(i)) == csChecked)
            chosen = lvbackups->topLevelItem(i);
    // The checks run in this order and the first failure becomes the message: no backup chosen,
    // then no server, then an empty database name.
    if (rbselect->isChecked() && !chosen)
        message = QStringLiteral("No backup is selected.");
    else if (cmbserver->currentIndex() < 0)
        message = QStringLiteral("Please select a target server.");
    else if (edtdbname->text().isEmpty())
        message = QStringLiteral("No target database is entered.");
    if (!message.isEmpty()) {
        // An unticked item is not restored: it keeps what it had, and may be left.
        if (!IsTicked(node)) {
            message.clear();
            return true;
        }
        return false;
    }
    DB_RESTORE_DATA& d = record->item;
    // The character set is stored as the description text shown in the box.
    d.charset = Std(cmbcharset->currentText());
    d.target_server = Std(cmbserver->currentText());
    d.target_dbname = Std(edtdbname->text());
    d.overwrite = ckboverwrite->isChecked() ? 1 : 0;
    // "Latest" clears the stored backup so that the agent picks the newest. A chosen backup is
    // stored both by file name and by id.
    if (rblatest->isChecked()) {
        d.backup_selection = 0;
        d.backupset.clear();
        d.backup_id = 0;
    } else {
        d.backup_selection = 1;
        d.backupset = Std(chosen->text(1));
        d.backup_id = BackupId(chosen);
    }
    return true;
}

bool TWidgetResBackup::SelectServer(const std::string& name)
{
    // MatchFixedString compares ignoring letter case. A name that is not found sets the index to
    // -1, which leaves no server chosen.
    const int index = cmbserver->findText(Q(name), Qt::MatchFixedString);  // any letter case
    cmbserver->setCurrentIndex(index);
    return index >= 0;
}

bool TWidgetResBackup::HasServer(const std::string& name) const
{
    return cmbserver->findText(Q(name), Qt::MatchFixedString) >= 0;
}

void TWidgetResBackup::ShowNodeSettings(QTreeWidgetItem* node, bool quiet)
{
    RESTORE_NODE_DATA* record = Record(node);
    if (!record)
        return;
    const DB_RESTORE_DATA& d = record->item;
    // quiet suppresses the boxes for Validate, which returns its own message.
    if (!SelectServer(d.target_server) && !quiet)
        Dialogs().ShowMessage(this, ServerGone(d.target_server));
    edtdbname->setText(Q(d.target_dbname));
    ckboverwrite->setChecked(d.overwrite == 1);
    const int charset = cmbcharset->findText(Q(d.charset), Qt::MatchExactly);
    cmbcharset->setCurrentIndex(d.charset.empty() || charset < 0 ? 0 : charset);
    // The list must be filled before the stored backup can be looked up in it.
    LoadBackupList(*record);
    if (d.backup_selection != 0) {
        rbselect->setChecked(true);
        QTreeWidgetItem* found = nullptr;
        // The id first: a file that was renamed is still the backup chosen.
        for (int i = 0; i < lvbackups->topLevelItemCount() && !found; ++i)
            if (d.backup_id != 0 && BackupId(lvbackups->topLevelItem(i)) == d.backup_id)
                found = lvbackups->topLevelItem(i);
        // The fallback matches the file name, ignoring letter case.
        for (int i = 0; i < lvbackups->topLevelItemCount() && !found; ++i)
            if (SameIgnoringCase(Std(lvbackups->topLevelItem(i)->text(1)), d.backupset))
                found = lvbackups->topLevelItem(i);
        // If neither pass matches, "select" stays chosen with no row checked. Storing a ticked
        // item then fails with "No backup is selected.".
        if (found)
            WriteCheckState(found, csChecked);
        else if (!quiet)
            Dialogs().ShowMessage(this, QStringLiteral("Backup ") + Q(d.backupset) +
                                            QStringLiteral(" has been renamed or deleted."));
    } else {
        rblatest->setChecked(true);
    }
    ListEnableRule();
}

void TWidgetResBackup::LoadBackupList(const RESTORE_NODE_DATA& record)
{
    const DB_RESTORE_DATA& d = record.item;
    // Level 0 matches the server and database, and level 1 the table as well. Database and table
    // names compare with binary collation, byte for byte.
    std::unique_ptr<TQuery> q;
    // The sources' names, never the targets; the agent's order: newest first, and of one
    // run the row written last.
    if (d.backuplevel == 0)
        q = OpenQuery("select * from tblbackups where %s and backuplevel = %d and servername=%s and dbname=%s "
                      "collate binary order by creationtime desc, id desc",
                      kRestorable, 0, SqlQuote(d.servername).c_str(), SqlQuote(d.dbname).c_str());
    else
        q = OpenQuery("select * from tblbackups where %s and backuplevel = %d and servername=%s and dbname=%s "
                      "collate binary and tablename=%s collate binary order by creationtime desc, id desc",
                      kRestorable, 1, SqlQuote(d.servername).c_str(), SqlQuote(d.dbname).c_str(),
                      SqlQuote(d.tablename).c_str());
    if (!q)
        return;
    // Painting is held off while the rows are added, and turned back on once they are all in.
    lvbackups->setUpdatesEnabled(false);
    lvbackups->clear();
    for (; !q->Eof(); q->Next()) {
        auto* row = new QTreeWidgetItem(lvbackups);
        const std::string file = GetFieldStr(*q, "backupname");
        row->setText(0, Q(GetFieldStr(*q, "creationtime")));
        row->setText(1, Q(file));
        // The size is read from the backup file itself by its stored name, not from the catalogue.
        row->setText(2, Q(FormatThousands(static_cast<int64_t>(GetFileSize64(file)))));
        row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        row->setData(0, kIdRole, GetFieldInt(*q, "id"));
        WriteCheckState(row, csUnchecked);
    }
    lvbackups->setUpdatesEnabled(true);
}

void TWidgetResBackup::BackupStateClick(QTreeWidgetItem* row)
{
    // A disabled list ignores clicks and double clicks alike.
    if (!row || !lvbackups->isEnabled())
        return;
    // Rows act like radio buttons that can also be cleared. Clicking the checked row unchecks it,
    // and any other click leaves only that row checked.
    if (ReadCheckState(row) == csChecked) {
        WriteCheckState(row, csUnchecked);
        return;
    }
    for (int i = 0; i < lvbackups->topLevelItemCount(); ++i)
        WriteCheckState(lvbackups->topLevelItem(i), csUnchecked);
    WriteCheckState(row, csChecked);
}

std::vector<QTreeWidgetItem*> TWidgetResBackup::TickedItems() const
{
    // Tree order: database level first, then table level, each by server and database.
    std::vector<QTreeWidgetItem*> out;
    // QTreeWidgetItemIterator walks depth first, so items come out in tree order. Only nodes with
    // a record can be returned.
    for (QTreeWidgetItemIterator it(tv); *it; ++it)
        if (Record(*it) && IsTicked(*it))
            out.push_back(*it);
    return out;
}

void TWidgetResBackup::SameTargetClick()
{
    if (cmbserver->currentIndex() < 0) {
        Dialogs().ShowMessage(this, QStringLiteral("Please select a target server."));
        return;
    }
    if (edtdbname->text().isEmpty()) {
        Dialogs().ShowMessage(this, QStringLiteral("No target database is entered."));
        return;
    }
    // The character set, target server, database and overwrite flag go to every ticked item, while
    // each item keeps its own backup choice. The shown item's record changes here only if it is
    // ticked.
    for (QTreeWidgetItem* node : TickedItems()) {
        DB_RESTORE_DATA& d = Record(node)->item;
        d.charset = Std(cmbcharset->currentText());
        d.target_server = Std(cmbserver->currentText());
        d.target_dbname = Std(edtdbname->text());
        d.overwrite = ckboverwrite->isChecked() ? 1 : 0;
    }
}

void TWidgetResBackup::ResetClick()
{
    // Only the fields are reset, to the shown item's source server and database. The record
    // changes when it is next stored.
    RESTORE_NODE_DATA* record = Record(shown_);
    if (!record)
        return;
    if (!SelectServer(record->item.servername))
        Dialogs().ShowMessage(this, ServerGone(record->item.servername));
    edtdbname->setText(Q(record->item.dbname));
}

QTreeWidgetItem* TWidgetResBackup::FindNode(int level, const std::string& server, const std::string& db,
                                            const std::string& table) const
{
    // Server names always match ignoring letter case. An exact database and table name wins;
    // otherwise the first loose match in records_ order is used. With databases "Shop" and "shop",
    // a stored "shop" finds its own node, while "SHOP" gets "Shop", which is listed first.
    QTreeWidgetItem* loose = nullptr;
    for (const auto& record : records_) {
        const DB_RESTORE_DATA& d = record->item;
        if (d.backuplevel != level || !SameIgnoringCase(d.servername, server))
            continue;
        if (d.dbname == db && (level != 1 || d.tablename == table))
            return record->node;
        if (!loose && SameIgnoringCase(d.dbname, db) && (level != 1 || SameIgnoringCase(d.tablename, table)))
            loose = record->node;
    }
    return loose;
}

bool TWidgetResBackup::LoadFromXml(const std::string& text, QString& message)
{
    // An empty text succeeds and changes nothing.
    if (text.empty())
        return true;
    std::vector<std::unique_ptr<DB_RESTORE_DATA>> items;
    try {
        // read_restore_settings throws TSettingsTextError for text it cannot read, and then no
        // item is applied.
        read_restore_settings(text, items);
    } catch (const TSettingsTextError& e) {
        message = Q(e.what());
        return false;
    }
    QTreeWidgetItem* first = nullptr;
    for (const auto& item : items) {
        QTreeWidgetItem* node = FindNode(item->backuplevel, item->servername, item->dbname, item->tablename);
        // An item whose backups are no longer listed is reported and skipped, and the rest still
        // load.
        if (!node) {
            QString gone = QStringLiteral("A backup of this job no longer exists (server: ") + Q(item->servername) +
                           QStringLiteral(", database: ") + Q(item->dbname);
            if (item->backuplevel == 1)
                gone += QStringLiteral(", table: ") + Q(item->tablename);
            gone += QStringLiteral(").");
            Dialogs().ShowMessage(this, gone);
            continue;
        }
        DB_RESTORE_DATA& d = Record(node)->item;
        d.target_server = item->target_server;
        d.target_dbname = item->target_dbname;
        d.overwrite = item->overwrite;
        d.backup_selection = item->backup_selection;
        d.backupset = item->backupset;
        d.backup_id = item->backup_id;
        d.charset = item->charset;
        tv->ChangeNodeState(node, csChecked);
        if (!first)
            first = node;
    }
    if (first) {
        // The right side shows the first item; nothing was shown before, so nothing is
        // stored on the way.
        tv->setCurrentItem(first);
        tv->scrollToItem(first);
    }
    return true;
}

std::string TWidgetResBackup::SaveToXml()
{
    // The records are written as last stored. Edits still on the right side reach them only
    // through StoreNodeSettings, which Validate runs.
    std::vector<DB_RESTORE_DATA> items;
    std::vector<std::string> display;
    for (QTreeWidgetItem* node : TickedItems()) {
        const DB_RESTORE_DATA& d = Record(node)->item;
        items.push_back(d);
        display.push_back(d.backuplevel == 1 ? Format("[%s->%s->%s]", d.servername.c_str(), d.dbname.c_str(),
                                                      d.tablename.c_str())
                                             : Format("[%s->%s]", d.servername.c_str(), d.dbname.c_str()));
    }
    // databasesText_ lists the ticked items in tree order, for example
    // "[A->shop],[A->shop->orders]".
    databasesText_.clear();
    for (size_t i = 0; i < display.size(); ++i)
        databasesText_ += (i ? "," : "") + display[i];
    return build_restore_settings(items);
}

bool TWidgetResBackup::Validate(QString& message)
{
    // The shown item, wherever the selection is now (a folder has no settings).
    if (shown_ && !StoreNodeSettings(shown_, message)) {
        // The shown item failed to store. The selection goes back to it without storing again, and
        // the caller shows the message.
        reverting_ = true;
        tv->setCurrentItem(shown_);
        reverting_ = false;
        return false;
    }
    const std::vector<QTreeWidgetItem*> ticked = TickedItems();
    if (ticked.empty()) {
        message = QStringLiteral("No database or table is selected for restoring.");
        return false;
    }
    // An item never shown restores into its source's server, which may not be one of
    // the configured servers (any longer): the run would fail at the target.
    for (QTreeWidgetItem* node : ticked) {
        const DB_RESTORE_DATA& d = Record(node)->item;
        if (HasServer(d.target_server))
            continue;
        message = ServerGone(d.target_server);
        // Shown, so that the user can choose one; the message is the caller's to show.
        reverting_ = true;
        tv->setCurrentItem(node);
        reverting_ = false;
        // reverting_ kept CurrentChanged from updating the right side, so shown_ and the fields
        // are set here.
        shown_ = node;
        EnableSettings(true, d.backuplevel);
        ShowNodeSettings(node, true);
        return false;
    }
    return true;
}
