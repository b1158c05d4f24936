/*
 * Lists a source server's databases and tables in a check tree and turns the ticks and each item's
 * target database name into a synchronisation settings text. Each database or table node is tied
 * to a syncnode_data record in records_, keyed by the item pointer. Choosing a source server
 * starts a listing on a worker pool, and the watcher's finished handler hands the result to
 * ShowListing, which rebuilds the tree and ticks the stored items of the last loaded text once.
 * While that stored source is chosen but not listed, stored_ stands in for the tree in the checks
 * and in SaveToXml. The shown node's typed name is written into its record before any selection
 * change, check or save reads it.
 */
#include "widget_sync.h"

#include <strings.h>

#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QFutureWatcher>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QtConcurrent/QtConcurrentRun>

#include "check_tree_view.h"
#include "manager_data.h"
#include "mysql_client.h"
#include "server_listing.h"
#include "server_tree.h"
#include "catalog_rows.h"
#include "settings_text.h"
#include "user_dialogs.h"

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

QString Trimmed(const std::string& error)
{
    return Q(error).trimmed();
}

// The chosen item's text of a combo that takes no typing; empty when none is chosen.
std::string Chosen(const QComboBox* combo)
{
    // Index -1 is the state LoadServerList leaves both combos in until the user picks a server,
    // and callers read the empty result as "none chosen".
    return combo->currentIndex() < 0 ? std::string() : combo->currentText().toStdString();
}

// Server names are the catalogue's: letter case does not tell two apart.
bool SameServerName(const std::string& a, const std::string& b)
{
    // strcasecmp ignores ASCII letter case, so "Prod" and "PROD" compare equal here whatever case
    // rules the listed server itself uses for database names.
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

TWidgetSync::TWidgetSync(TCheckTreeView* tv, QComboBox* cmbsource, QComboBox* cmbtarget, QLineEdit* edtdb,
                         QCheckBox* ckboverwrite, QPushButton* btnreset, QComboBox* cmbselection, QRadioButton* rbtree,
                         QObject* parent)
    : QObject(parent),
      tv(tv),
      cmbsource(cmbsource),
      cmbtarget(cmbtarget),
      edtdb(edtdb),
      ckboverwrite(ckboverwrite),
      btnreset(btnreset),
      cmbselection(cmbselection),
      rbtree(rbtree)
{
    // Icons are only installed when the view has none, so the image indexes 0, 1 and 2 that
    // ShowListing passes to AddNode map to server, database and table.
    if (tv->Images().isEmpty()) {
        QStyle* style = tv->style();
        tv->SetImages({style->standardIcon(QStyle::SP_DriveNetIcon), style->standardIcon(QStyle::SP_DirIcon),
                       style->standardIcon(QStyle::SP_FileIcon)});
    }
    tv->ChangeParent = true;
    tv->ChangeChildren = true;
    // The placeholder item has no record, so making it current leaves the target name box
    // disabled.
    ClearTree(QStringLiteral("No server is selected."));

    // Nodes keep their icons when they open or close.
    auto keepImage = [](QTreeWidgetItem*, bool& allow) { allow = false; };
    tv->OnNodeCollapsed = keepImage;
    tv->OnNodeExpanded = keepImage;
    connect(tv, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { CurrentChanged(current); });
    connect(tv, &TCheckTreeView::StateClick, this, &TWidgetSync::StateClicked);
    connect(btnreset, &QPushButton::clicked, this, &TWidgetSync::btnresetClick);
    // Typed names reach the item at once: nothing is lost whatever is clicked next.
    connect(edtdb, &QLineEdit::textEdited, this, [this] { StoreNodeSettings(); });

    // Servers are chosen from the catalogue's list only; the tree follows a choice the
    // user makes, not every change of the combo.
    for (QComboBox* combo : {cmbsource, cmbtarget}) {
        combo->setEditable(false);
        combo->setPlaceholderText(QStringLiteral("Please select ..."));
    }
    // setCurrentIndex does not emit activated, so LoadFromXml starts the listing of a stored
    // source itself.
    connect(cmbsource, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            LoadServerTree(this->cmbsource->itemText(index));
    });
    // The target name box and the reset button stay off until a node with a record becomes
    // current.
    EnableSettings(false);
    LoadServerList();
}

TWidgetSync::~TWidgetSync()
{
    // A running listing ends on its own; its result goes nowhere.
    delete loading_;
    loading_ = nullptr;
    // The view's callbacks are cleared so it no longer calls handlers set up by this object.
    tv->OnNodeCollapsed = nullptr;
    tv->OnNodeExpanded = nullptr;
    records_.clear();
    tv->clear();
}

QWidget* TWidgetSync::Owner() const
{
    return tv->window();
}

// Both combos get the same rows in the same order. When OpenQuery yields nothing, both stay empty
// and every later check reports that no server is selected.
void TWidgetSync::LoadServerList()
{
    std::unique_ptr<TQuery> q = OpenQuery("select servername from tblserver order by servername");
    if (!q)
        return;
    for (; !q->Eof(); q->Next()) {
        const QString name = Q(GetFieldStr(*q, "servername"));
        cmbsource->addItem(name);
        cmbtarget->addItem(name);
    }
    cmbsource->setCurrentIndex(-1);
    cmbtarget->setCurrentIndex(-1);
}

// Everything that points into the tree is reset together: shown_, approved_ and records_ hold item
// pointers that tv->clear() deletes, and listed_ false makes FindNode and the tree walks see no
// server.
void TWidgetSync::ClearTree(const QString& placeholder)
{
    shown_ = nullptr;
    approved_.clear();
    tv->clear();
    records_.clear();
    listed_ = false;
    EnableSettings(false);
    edtdb->clear();
    if (!placeholder.isEmpty())
        new QTreeWidgetItem(tv, QStringList(placeholder));
}

// AddNode takes ownership of record through records_. Nodes built with a null parent are attached
// later through addTopLevelItem. The root gets no record, so Record returns null for it and it
// cannot be edited.
QTreeWidgetItem* TWidgetSync::AddNode(QTreeWidgetItem* parent, const std::string& name, int image,
                                      syncnode_data* record)
{
    auto* node = new QTreeWidgetItem(parent);
    node->setText(0, Q(name));
    SetServerNodeName(node, name);
    tv->SetImageIndex(node, image);
    WriteCheckState(node, csUnchecked);
    if (record)
        records_.emplace(node, std::unique_ptr<syncnode_data>(record));
    return node;
}

syncnode_data* TWidgetSync::Record(const QTreeWidgetItem* node) const
{
    // A null node or one without a record, such as the root or a placeholder, gives nullptr rather
    // than an end iterator lookup.
    auto it = node ? records_.find(node) : records_.end();
    return it == records_.end() ? nullptr : it->second.get();
}

void TWidgetSync::LoadServerTree(const QString& name)
{
    // Deleting an earlier watcher drops its pending result, so only the most recently chosen
    // server's listing can reach ShowListing.
    delete loading_;
    loading_ = nullptr;
    // Set before any failure so messages and StoredSelectionNote name the server that was tried.
    listedServer_ = name;
    MYSQL_CONN_INFO info;
    // Without connection details the failure is reported through ShowListing at once, and no work
    // is started.
    if (!ListingConnInfo(name.toStdString(), info)) {
        TServerListing missing;
        missing.outcome = TServerListing::NoServerRow;
        ShowListing(name, missing);
        return;
    }
    ClearTree(QStringLiteral("Listing the databases of ") + name + QStringLiteral(" ..."));
    tv->setCursor(Qt::BusyCursor);
    auto* watcher = new QFutureWatcher<TServerListing>(this);
    loading_ = watcher;
    // The handler clears loading_ before ShowListing so IsLoading and CheckNotListing are false
    // from then on. The watcher is released with deleteLater because it is still emitting
    // finished.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, name] {
        const TServerListing listing = watcher->result();
        loading_ = nullptr;
        watcher->deleteLater();
        ShowListing(name, listing);
    });
    watcher->setFuture(QtConcurrent::run(ServerWorkPool(), ListServerDatabases, info));
}

void TWidgetSync::ShowListing(const QString& name, const TServerListing& listing)
{
    // The busy cursor set by LoadServerTree is removed on every outcome, failures included.
    tv->unsetCursor();
    const QString failed = QStringLiteral("Could not connect to MySQL server ") + name;
    switch (listing.outcome) {
    case TServerListing::NoServerRow:
        // On every failure listed_ stays false, so a stored selection for this server is still
        // kept by KeepsStored and SaveToXml.
        ClearTree(failed);
        Dialogs().ShowMessage(Owner(), QStringLiteral("Server ") + name +
                                           QStringLiteral(" has been renamed or deleted."));
        emit treeLoaded(false);
        return;
    case TServerListing::ConnectFailed:
        ClearTree(failed);
        Dialogs().ShowMessage(Owner(), QStringLiteral("Could not connect to the MySQL server: ") +
                                           Trimmed(listing.error));
        emit treeLoaded(false);
        return;
    case TServerListing::DatabasesFailed:
        ClearTree(failed);
        Dialogs().ShowMessage(Owner(), QStringLiteral("Could not list the databases: ") +
                                           Trimmed(listing.error));
        emit treeLoaded(false);
        return;
    case TServerListing::Listed:
        break;
    }

    ClearTree(QString());
    // Taken from the listed server, so SameName and FindChild match database and table names the
    // way that server does.
    ignoresCase_ = listing.ignoresCase;
    const std::string server = name.toStdString();
    QTreeWidgetItem* root = AddNode(nullptr, server, 0, nullptr);
    for (const auto& [database, tables] : listing.databases) {
        // A node's target name starts as its source database name. For table "orders" in "shop"
        // the record is {1, server, "shop", "orders", "shop"}.
        QTreeWidgetItem* db = AddNode(root, database, 1, new syncnode_data{0, server, database, "", database});
        for (const std::string& table : tables)
            AddNode(db, table, 2, new syncnode_data{1, server, database, table, database});
    }
    // Built apart and added at once: one change of the view for the whole server.
    tv->addTopLevelItem(root);
    root->setExpanded(true);
    // Set only once the tree is complete, because FindNode, HasSelection and SaveToXml read the
    // tree only when listed_ is true.
    listed_ = true;
    // A table error is only reported: the databases are still shown and can be ticked.
    if (!listing.tableError.empty())
        Dialogs().ShowMessage(Owner(), QStringLiteral("Could not list the tables: ") +
                                           Trimmed(listing.tableError));
    // Stored items are ticked at most once per loaded text. After choosing another server and
    // coming back, the tree starts unticked and the tree's state is what gets saved.
    if (stored_ && !storedApplied_ && SameServerName(server, stored_->servername))
        ApplyStoredItems();
    emit treeLoaded(true);
}

bool TWidgetSync::SameName(const std::string& a, const std::string& b) const
{
    return SameServerNodeName(a, b, ignoresCase_);
}

QTreeWidgetItem* TWidgetSync::FindChild(QTreeWidgetItem* parent, const std::string& name) const
{
    return FindServerNode(parent, name, ignoresCase_);
}

QTreeWidgetItem* TWidgetSync::FindNode(int level, const std::string& dbname, const std::string& tablename) const
{
    // The first top-level item is the server root. Level 0 yields the database node, and level 1
    // yields the named table under it. The result is null when nothing is listed or a name is not
    // found.
    QTreeWidgetItem* db = listed_ ? FindChild(tv->topLevelItem(0), dbname) : nullptr;
    if (!db || level != 1)
        return db;
    return FindChild(db, tablename);
}

bool TWidgetSync::LoadFromXml(const std::string& text, QString& error)
{
    // An empty text leaves the controls and stored_ as they were.
    if (text.empty())
        return true;
    // Parsed into a fresh object, so a text that fails to parse leaves stored_ and the controls
    // untouched.
    auto settings = std::make_unique<TSyncSettings>();
    try {
        read_sync_settings(text, *settings);
    } catch (const TSettingsTextError& e) {
        error = Q(e.what());
        return false;
    }

    // One overwrite flag for the whole job. An older text kept one per item: it holds
    // for the job only when every item had it.
    bool overwrite = settings->overwrite == 1;
    std::string target = settings->target_server;
    // For an older text with 3 items, 3 flagged gives overwrite on. 2 flagged gives overwrite off
    // and a message. With no items, overwrite is off and no message is shown. The target is the
    // first non-empty item target.
    if (settings->version == 0) {
        int flagged = 0;
        for (const DB_SYNC_SETTINGS& item : settings->items) {
            if (item.overwrite == 1)
                ++flagged;
            if (target.empty())
                target = item.target_server;
        }
        overwrite = !settings->items.empty() && flagged == static_cast<int>(settings->items.size());
        if (flagged > 0 && !overwrite)
            Dialogs().ShowMessage(Owner(),
                                  QStringLiteral("Only some of the databases of this job were set to overwrite "
                                                 "existing target databases. Overwrite is now one setting for the "
                                                 "whole job and is off: please check it before you save."));
    }
    ckboverwrite->setChecked(overwrite);

    if (!target.empty()) {
        // MatchFixedString compares the whole text without letter case, in line with
        // SameServerName.
        const int index = cmbtarget->findText(Q(target), Qt::MatchFixedString);
        if (index < 0)
            Dialogs().ShowMessage(Owner(), QStringLiteral("Target server ") + Q(target) +
                                               QStringLiteral(" has been renamed or deleted."));
        else
            cmbtarget->setCurrentIndex(index);
    }

    std::string source = settings->servername;
    // An older text may name its source only in its items.
    if (source.empty() && settings->version == 0 && !settings->items.empty())
        source = settings->items.front().servername;
    // Written back so ShowListing and KeepsStored compare the chosen server with the source
    // actually used, including one taken from the items.
    settings->servername = source;
    stored_ = std::move(settings);
    // Reset so the listing started below, or a later one of this server, ticks the new text's
    // items.
    storedApplied_ = false;
    if (source.empty())
        return true;
    const int index = cmbsource->findText(Q(source), Qt::MatchFixedString);
    // stored_ is still kept, but the source combo is not set, so KeepsStored stays false and the
    // empty tree is what gets saved.
    if (index < 0) {
        Dialogs().ShowMessage(Owner(), QStringLiteral("Server ") + Q(source) +
                                           QStringLiteral(" has been renamed or deleted."));
        return true;
    }
    cmbsource->setCurrentIndex(index);
    LoadServerTree(cmbsource->itemText(index));
    return true;
}

void TWidgetSync::ApplyStoredItems()
{
    // Set first, so the flag holds even when none of the stored items is found.
    storedApplied_ = true;
    QTreeWidgetItem* last = nullptr;
    for (const DB_SYNC_SETTINGS& item : stored_->items) {
        QTreeWidgetItem* node = FindNode(item.backuplevel, item.dbname, item.tablename);
        if (!node) {
            if (item.backuplevel == 1)
                Dialogs().ShowMessage(Owner(), QStringLiteral("A table of this job no longer exists (server: %1, "
                                                              "database: %2, table: %3).")
                                                   .arg(listedServer_, Q(item.dbname), Q(item.tablename)));
            else
                Dialogs().ShowMessage(Owner(),
                                      QStringLiteral("A database of this job no longer exists (server: %1, database: %2).")
                                          .arg(listedServer_, Q(item.dbname)));
            continue;
        }
        // FindNode returns only database or table nodes, and all of them carry records. The stored
        // target name is restored before the node is ticked.
        Record(node)->target_dbname = item.target_dbname;
        tv->ChangeNodeState(node, csChecked);
        last = node;
    }
    // What a stored selection ticks was chosen before: no question about it.
    ApproveTickedServerDatabases();
    // Making the last found item current shows its target name through CurrentChanged.
    if (last) {
        tv->scrollToItem(last);
        tv->setCurrentItem(last);
    }
}

void TWidgetSync::EnableSettings(bool on)
{
    edtdb->setEnabled(on);
    btnreset->setEnabled(on);
}

void TWidgetSync::StoreNodeSettings()
{
    // With shown_ null, for example after ClearTree or on the root, nothing is stored.
    if (syncnode_data* record = Record(shown_))
        record->target_dbname = edtdb->text().toStdString();
}

void TWidgetSync::ShowNodeSettings(QTreeWidgetItem* node)
{
    if (syncnode_data* record = Record(node))
        edtdb->setText(Q(record->target_dbname));
}

void TWidgetSync::CurrentChanged(QTreeWidgetItem* current)
{
    // The name typed for the item shown so far stays with that item, whatever is
    // selected next: another item, a database's folder, the root.
    StoreNodeSettings();
    syncnode_data* record = Record(current);
    // shown_ only ever points at nodes with records, so StoreNodeSettings never writes for the
    // root or a placeholder.
    shown_ = record ? current : nullptr;
    EnableSettings(record != nullptr);
    if (record)
        ShowNodeSettings(current);
    else
        edtdb->clear();
}

void TWidgetSync::btnresetClick()
{
    // This resets the box to the source database: a table "orders" of "shop" gets "shop".
    // StoreNodeSettings is needed because setText does not emit textEdited.
    if (syncnode_data* record = Record(shown_)) {
        edtdb->setText(Q(record->dbname));
        StoreNodeSettings();
    }
}

void TWidgetSync::ApproveTickedServerDatabases()
{
    ApproveTickedSystemDatabases(listed_ ? tv->topLevelItem(0) : nullptr, approved_);
}

void TWidgetSync::StateClicked(QTreeWidgetItem* node)
{
    // Copying one of the server's own databases replaces the target's.
    ConfirmTickedSystemDatabases(listed_ ? tv->topLevelItem(0) : nullptr, node, approved_, tv,
                                 [this](const std::string& name) {
                                     QString question = Q(name) + QStringLiteral(
                                                                      " is one of the server's own databases: copying "
                                                                      "it replaces the target server's own.");
                                     // Only the database named mysql, in any letter case, gets the
                                     // extra warning about accounts.
                                     if (strcasecmp(name.c_str(), "mysql") == 0)
                                         question += QStringLiteral(
                                             " The target server's accounts and passwords are replaced by the "
                                             "source's.");
                                     question += QStringLiteral(" Do you want to synchronize it?");
                                     return Dialogs().AskYesNo(Owner(), question);
                                 });
}

bool TWidgetSync::KeepsStored() const
{
    // This is true only when no listing is shown, the stored text names a source and the chosen
    // source is that server. For example, a text for "Prod" whose listing failed keeps its items,
    // but choosing "Test" drops them.
    return !listed_ && stored_ && !stored_->servername.empty() && SameServerName(Chosen(cmbsource), stored_->servername);
}

bool TWidgetSync::HasSelection() const
{
    // A selection mode other than the first, or the tree option not checked, counts as a selection
    // without looking at the tree.
    if (cmbselection->currentIndex() != 0 || !rbtree->isChecked())
        return true;
    if (KeepsStored())
        return !stored_->items.empty();
    QTreeWidgetItem* root = listed_ ? tv->topLevelItem(0) : nullptr;
    // A database that is checked or partly checked counts as a selection.
    for (int i = 0; root && i < root->childCount(); ++i)
        if (ReadCheckState(root->child(i)) != csUnchecked)
            return true;
    return false;
}

QString TWidgetSync::StoredSelectionNote() const
{
    if (!KeepsStored())
        return {};
    return QStringLiteral("The databases of server ") + Q(stored_->servername) +
           (loading_ ? QStringLiteral(" are still being listed") : QStringLiteral(" could not be listed")) +
           QStringLiteral(": the job keeps its stored selection of databases and tables.");
}

bool TWidgetSync::CheckNotListing(QString& message) const
{
    if (!loading_)
        return true;
    message = QStringLiteral("The databases of server ") + listedServer_ +
              QStringLiteral(" are still being listed. Please wait a moment.");
    return false;
}

bool TWidgetSync::CheckTargetServer(QString& message) const
{
    if (cmbtarget->currentIndex() >= 0)
        return true;
    message = QStringLiteral("Please select a target server.");
    return false;
}

bool TWidgetSync::CheckServers(QString& message) const
{
    const std::string source = Chosen(cmbsource);
    if (source.empty()) {
        message = QStringLiteral("Please select a source server.");
        return false;
    }
    const std::string target = Chosen(cmbtarget);
    // Two records of one host and port are one server, as the agent takes them.
    bool same = SameServerName(source, target);
    TServerRow sourceRow, targetRow;
    // When dm is null or either row fails to load, the two servers are taken as different.
    if (!same && dm && sourceRow.LoadByName(*dm, source) == TRowLoad::Loaded &&
        targetRow.LoadByName(*dm, target) == TRowLoad::Loaded)
        same = SameMySqlServer(sourceRow, targetRow);
    if (!same)
        return true;
    // The same server is allowed only with the first or third selection mode and the tree option.
    // There, each chosen item must go to a different database: "shop" into "shop" is refused, and
    // "shop" into "shop_copy" passes.
    if (cmbselection->currentIndex() == 1 || !rbtree->isChecked()) {
        message = QStringLiteral("The source and target servers cannot be the same.");
        return false;
    }
    auto intoItself = [&](const std::string& dbname, const std::string& targetName) {
        if (!SameName(dbname, targetName))
            return false;
        message = QStringLiteral("Database %1 needs a different target server or database.").arg(Q(dbname));
        return true;
    };
    // With the tree not listed, the stored items are checked instead.
    if (KeepsStored()) {
        for (const DB_SYNC_SETTINGS& item : stored_->items)
            if (intoItself(item.dbname, item.target_dbname))
                return false;
        return true;
    }
    QTreeWidgetItem* root = listed_ ? tv->topLevelItem(0) : nullptr;
    for (int i = 0; root && i < root->childCount(); ++i) {
        QTreeWidgetItem* db = root->child(i);
        const TCheckState state = ReadCheckState(db);
        // A checked database is checked as a whole. Under a partial one only the ticked tables are
        // checked, and unticked ones are ignored.
        if (state == csChecked) {
            if (intoItself(Record(db)->dbname, Record(db)->target_dbname))
                return false;
        } else if (state == csPartial) {
            for (int j = 0; j < db->childCount(); ++j) {
                const syncnode_data* table = Record(db->child(j));
                if (ReadCheckState(db->child(j)) == csChecked && intoItself(table->dbname, table->target_dbname))
                    return false;
            }
        }
    }
    return true;
}

bool TWidgetSync::Validate(QString& message)
{
    // Stored first so a name typed just before Validate is checked.
    StoreNodeSettings();
    // The checks run in this order: listing finished, something selected, target names filled in,
    // target server chosen, servers distinct. The first failure sets the message.
    if (!CheckNotListing(message))
        return false;
    if (!HasSelection()) {
        message = QStringLiteral("No database or table is selected for synchronization.");
        return false;
    }
    // An empty name would send the item nowhere.
    QTreeWidgetItem* root = listed_ && cmbselection->currentIndex() == 0 ? tv->topLevelItem(0) : nullptr;
    for (int i = 0; root && i < root->childCount(); ++i) {
        QTreeWidgetItem* db = root->child(i);
        const TCheckState state = ReadCheckState(db);
        std::vector<QTreeWidgetItem*> items;
        if (state == csChecked)
            items.push_back(db);
        for (int j = 0; state == csPartial && j < db->childCount(); ++j)
            if (ReadCheckState(db->child(j)) == csChecked)
                items.push_back(db->child(j));
        for (QTreeWidgetItem* node : items) {
            const syncnode_data* record = Record(node);
            // A name of only spaces counts as empty.
            if (Q(record->target_dbname).trimmed().isEmpty()) {
                message = QStringLiteral("Please enter the target database name of ") + node->text(0) +
                          QStringLiteral(".");
                // Making the node current shows its empty name box to the user.
                tv->setCurrentItem(node);
                return false;
            }
        }
    }
    return CheckTargetServer(message) && CheckServers(message);
}

bool TWidgetSync::ValidateServers(QString& message)
{
    StoreNodeSettings();
    // Filter mode skips the listing, selection and name checks.
    return CheckTargetServer(message) && CheckServers(message);
}

std::string TWidgetSync::SaveToXml()
{
    StoreNodeSettings();
    TSyncSettings settings;
    settings.servername = Chosen(cmbsource);
    settings.target_server = Chosen(cmbtarget);
    // The job-wide overwrite box is written as 1 or 0.
    settings.overwrite = ckboverwrite->isChecked() ? 1 : 0;

    if (KeepsStored()) {
        // The tree says nothing about what the job held: keep that.
        settings.items = stored_->items;
    } else {
        QTreeWidgetItem* root = listed_ ? tv->topLevelItem(0) : nullptr;
        auto add = [&](const syncnode_data* record) {
            DB_SYNC_SETTINGS item;
            item.backuplevel = record->level;
            item.dbname = record->dbname;
            item.tablename = record->tablename;
            item.target_dbname = record->target_dbname;
            settings.items.push_back(item);
        };
        for (int i = 0; root && i < root->childCount(); ++i) {
            QTreeWidgetItem* db = root->child(i);
            const TCheckState state = ReadCheckState(db);
            // A checked database is saved as one database item. A partial one is saved as one item
            // per ticked table, and an unchecked one adds nothing.
            if (state == csChecked) {
                add(Record(db));
            } else if (state == csPartial) {
                for (int j = 0; j < db->childCount(); ++j)
                    if (ReadCheckState(db->child(j)) == csChecked)
                        add(Record(db->child(j)));
            }
        }
    }
    // Cached for GetDatabasesText and GetServerName, which report the last save, not the current
    // controls.
    databasesText_ = BuildDatabasesText(settings);
    serverName_ = settings.servername;
    return build_sync_settings(settings);
}

std::string TWidgetSync::BuildDatabasesText(const TSyncSettings& settings) const
{
    std::string text;
    for (const DB_SYNC_SETTINGS& item : settings.items) {
        if (!text.empty())
            text += ",";
        // For server "Prod", database "shop" and table "orders" of "sales", the text is
        // "[Prod->shop],[Prod->sales->orders]". No items give an empty text.
        text += "[" + settings.servername + "->" + item.dbname;
        if (item.backuplevel == 1)
            text += "->" + item.tablename;
        text += "]";
    }
    return text;
}
