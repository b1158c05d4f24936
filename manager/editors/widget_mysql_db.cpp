/*
 * Shows a MySQL server's databases and tables as a three-level check tree, and turns its ticks
 * into a selection text and back. A listing is read either on this thread under a wait cursor
 * (LoadServer) or on a worker pool (BeginLoadServer). Both end in ShowListing, which rebuilds the
 * tree and sets loaded_, while every failure leaves one placeholder node. Each load bumps
 * loadCount_, so a worker's answer that arrives after a newer load began is dropped.
 * ApplySelection ticks nodes from stored text and approves the system databases it ticked,
 * StateClicked asks before the user ticks one, and approved_ is emptied whenever the tree is
 * rebuilt.
 */
#include "widget_mysql_db.h"

#include <utility>
#include <vector>

#include <QApplication>
#include <QFutureWatcher>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "check_tree_view.h"
#include "mysql_client.h"
#include "server_listing.h"
#include "server_tree.h"
#include "selection_text.h"
#include "settings_text.h"
#include "user_dialogs.h"

namespace {

// With a null parent the item belongs to no tree until the caller adds it, which is how
// ShowListing builds the server node. The name is kept through SetServerNodeName beside the
// caption, and GetSelection reads it back with ServerNodeName.
QTreeWidgetItem* AddNode(TCheckTreeView* tv, QTreeWidgetItem* parent, const std::string& name, int image)
{
    auto* node = new QTreeWidgetItem(parent);
    node->setText(0, QString::fromStdString(name));
    SetServerNodeName(node, name);
    tv->SetImageIndex(node, image);
    WriteCheckState(node, csUnchecked);
    return node;
}

QString Trimmed(const std::string& error)
{
    return QString::fromStdString(error).trimmed();
}

// The wait cursor while the window cannot answer.
class TBusyCursor {
public:
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    // The destructor restores the cursor, so it comes back even if the listing call throws.
    // Copying is deleted so that one override is never undone twice.
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

}  // namespace

TWidgetMySQLDB::TWidgetMySQLDB(QWidget* owner, const QList<QIcon>& icons) : QFrame(owner)
{
    setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    heading = new QLabel(QStringLiteral("Please select ..."), this);
    heading->setFixedHeight(20);
    layout->addWidget(heading);

    tv = new TCheckTreeView(this);
    tv->setAccessibleName(QStringLiteral("Databases and tables"));
    // Icon indexes 0, 1 and 2 are what ShowListing passes for the server, a database and a table,
    // so the default list keeps that order.
    QList<QIcon> images = icons;
    if (images.isEmpty())
        images = {style()->standardIcon(QStyle::SP_DriveNetIcon), style()->standardIcon(QStyle::SP_DirIcon),
                  style()->standardIcon(QStyle::SP_FileIcon)};
    tv->SetImages(images);
    // Servers, databases and tables keep their icons when they open or close.
    auto keepImage = [](QTreeWidgetItem*, bool& allow) { allow = false; };
    tv->OnNodeCollapsed = keepImage;
    tv->OnNodeExpanded = keepImage;
    connect(tv, &TCheckTreeView::StateClick, this, &TWidgetMySQLDB::StateClicked);
    layout->addWidget(tv, 1);

    progress = new QProgressBar(this);
    progress->setAccessibleName(QStringLiteral("Loading the selection"));
    progress->setTextVisible(false);
    progress->hide();
    layout->addWidget(progress);

    // Starting on a placeholder keeps loaded_ false, so GetSelection returns an empty text and
    // ApplySelection ignores stored text until a server is listed.
    ShowPlaceholder(QStringLiteral("No server is selected."));
}

// approved_ is emptied before the tree is cleared because the clear deletes the items it points
// to. The single node gets no check state, and loaded_ false marks it as not a listing.
void TWidgetMySQLDB::ShowPlaceholder(const QString& text)
{
    approved_.clear();
    tv->clear();
    auto* node = new QTreeWidgetItem(tv);
    node->setText(0, text);
    loaded_ = false;
}

bool TWidgetMySQLDB::LoadServer(const QString& name)
{
    // Bumping the count makes the answer of any BeginLoadServer still running stale. loading_
    // drops at once because no asynchronous load is awaited any more.
    ++loadCount_;
    loading_ = false;
    serverName_ = name;
    MYSQL_CONN_INFO info;
    if (!ListingConnInfo(name.toStdString(), info)) {
        ShowPlaceholder(QStringLiteral("Could not connect to MySQL server ") + name);
        return false;
    }
    TServerListing listing;
    {
        TBusyCursor busy;
        listing = ListServerDatabases(info);
    }
    return ShowListing(name, listing);
}

void TWidgetMySQLDB::BeginLoadServer(const QString& name)
{
    const int load = ++loadCount_;
    serverName_ = name;
    MYSQL_CONN_INFO info;
    // The catalogue is read here: its connection belongs to this thread.
    if (!ListingConnInfo(name.toStdString(), info)) {
        loading_ = false;
        ShowPlaceholder(QStringLiteral("Could not connect to MySQL server ") + name);
        emit ServerLoaded(false);
        return;
    }
    loading_ = true;
    ShowPlaceholder(QStringLiteral("Connecting to MySQL server ") + name + QStringLiteral(" ..."));
    auto* watcher = new QFutureWatcher<TServerListing>(this);
    // The handler runs on this thread once the worker returns, and the watcher is deleted later
    // because it is still emitting this signal. If loadCount_ has moved on, for example load 3
    // answering after load 4 began, the answer is dropped and loading_ stays as load 4 set it.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, load, name] {
        watcher->deleteLater();
        if (load != loadCount_)
            return;
        loading_ = false;
        emit ServerLoaded(ShowListing(name, watcher->result()));
    });
    // The handler is connected before the future is set, so the finished signal cannot be missed.
    // The connection info goes to the worker through QtConcurrent::run, which keeps its own copy
    // of the arguments.
    watcher->setFuture(QtConcurrent::run(ServerWorkPool(), ListServerDatabases, info));
}

bool TWidgetMySQLDB::ShowListing(const QString& name, const TServerListing& listing)
{
    const std::string serverName = name.toStdString();
    const QString failed = QStringLiteral("Could not connect to MySQL server ") + name;
    // A failed connection or database listing leaves the placeholder "Could not connect to MySQL
    // server <name>" and shows the trimmed error in a box.
    if (listing.outcome == TServerListing::ConnectFailed) {
        ShowPlaceholder(failed);
        Dialogs().ShowMessage(this, QStringLiteral("Could not connect to the MySQL server: ") + Trimmed(listing.error));
        return false;
    }
    if (listing.outcome == TServerListing::DatabasesFailed) {
        ShowPlaceholder(failed);
        Dialogs().ShowMessage(this, QStringLiteral("Could not list the databases: ") + Trimmed(listing.error));
        return false;
    }

    approved_.clear();
    tv->clear();
    // Whether names match ignoring letter case follows the server, and FindChild and SameName use
    // this for every later lookup.
    ignoresCase_ = listing.ignoresCase;
    // Built apart and added at once: one change of the view for the whole server.
    QTreeWidgetItem* root = AddNode(tv, nullptr, serverName, 0);
    for (const auto& [database, tables] : listing.databases) {
        QTreeWidgetItem* db = AddNode(tv, root, database, 1);
        for (const std::string& table : tables)
            AddNode(tv, db, table, 2);
    }
    tv->addTopLevelItem(root);
    root->setExpanded(true);
    loaded_ = true;
    // A failed table listing keeps the tree built from what came back, and the load still counts
    // as successful.
    if (!listing.tableError.empty())
        Dialogs().ShowMessage(this, QStringLiteral("Could not list the tables: ") + Trimmed(listing.tableError));
    return true;
}

bool TWidgetMySQLDB::SameName(const std::string& a, const std::string& b) const
{
    return SameServerNodeName(a, b, ignoresCase_);
}

QTreeWidgetItem* TWidgetMySQLDB::FindChild(QTreeWidgetItem* parent, const std::string& name) const
{
    return FindServerNode(parent, name, ignoresCase_);
}

void TWidgetMySQLDB::LoadSelection(const std::string& text)
{
    ApplySelection(text, true);
}

void TWidgetMySQLDB::SetSelection(const std::string& text)
{
    ApplySelection(text, false);
}

void TWidgetMySQLDB::ApplySelection(const std::string& text, bool showProgress)
{
    // Without a listed server every name would be reported missing; the owner keeps the
    // stored text instead (IsLoaded).
    if (!loaded_)
        return;
    const std::vector<std::string> lines = SplitTextLines(text);
    if (showProgress) {
        heading->setText(QStringLiteral("Loading the database selection ..."));
        // The range counts every line, empty ones too, because done is advanced before empty lines
        // are skipped.
        progress->setRange(0, static_cast<int>(lines.size()));
        progress->setValue(0);
        progress->show();
    }
    QTreeWidgetItem* root = tv->topLevelItem(0);
    int done = 0;
    for (const std::string& line : lines) {
        // The bar moves only on every 20th line. With 45 lines it is painted at 20 and 40, then
        // set to its maximum after the loop.
        if (showProgress && ++done % 20 == 0) {
            // Painted at once: no events are processed while the tree changes.
            progress->setValue(done);
            progress->repaint();
        }
        if (line.empty())
            continue;
        std::string database;
        std::vector<std::string> tables;
        parse_selection_line(line, database, tables);
        // A '[' with no ']' after it, or a first ']' before the '[' as in "a]b[c", is reported.
        // The line is still applied as parse_selection_line read it.
        const size_t open = line.find('[');
        if (open != std::string::npos) {
            const size_t close = line.find(']');
            if (close == std::string::npos || close < open)
                Dialogs().ShowMessage(this, QStringLiteral("The stored database selection is not valid."));
        }
        QTreeWidgetItem* db = FindChild(root, database);
        // A line without tables stands for the whole database and ticks the database node.
        if (tables.empty()) {
            if (db)
                tv->ChangeNodeState(db, csChecked);
            else
                Dialogs().ShowMessage(this, QStringLiteral("Database ") + QString::fromStdString(database) +
                                                QStringLiteral(" has been dropped or renamed."));
            continue;
        }
        // A line naming tables of a database the server no longer lists is reported once, and its
        // tables are skipped.
        if (!db) {
            Dialogs().ShowMessage(this, QStringLiteral("Database ") + QString::fromStdString(database) +
                                            QStringLiteral(" has been deleted or renamed."));
            continue;
        }
        for (const std::string& table : tables) {
            if (QTreeWidgetItem* t = FindChild(db, table))
                tv->ChangeNodeState(t, csChecked);
            else
                Dialogs().ShowMessage(this, QStringLiteral("Table ") + QString::fromStdString(table) +
                                                QStringLiteral(" has been dropped or renamed."));
        }
    }
    // What a stored selection ticks was chosen before: no question about it.
    ApproveTickedServerDatabases();
    if (showProgress) {
        progress->setValue(progress->maximum());
        progress->hide();
        heading->setText(QStringLiteral("Please select ..."));
    }
}

void TWidgetMySQLDB::ApproveTickedServerDatabases()
{
    ApproveTickedSystemDatabases(loaded_ ? tv->topLevelItem(0) : nullptr, approved_);
}

void TWidgetMySQLDB::StateClicked(QTreeWidgetItem* node)
{
    // The helper gets the server node, the clicked node, the approved set, the view and a callback
    // that asks a yes/no question naming the database.
    ConfirmTickedSystemDatabases(loaded_ ? tv->topLevelItem(0) : nullptr, node, approved_, tv,
                                 [this](const std::string& name) {
                                     return Dialogs().AskYesNo(
                                         this, QString::fromStdString(name) +
                                                   QStringLiteral(" is one of the server's own databases. "
                                                                  "Do you want to select it?"));
                                 });
}

bool TWidgetMySQLDB::GetSelection(std::string& text, QString& message) const
{
    text.clear();
    QTreeWidgetItem* root = loaded_ ? tv->topLevelItem(0) : nullptr;
    std::vector<TSelectionEntry> entries;
    // Only databases are visited, and an unchecked one adds nothing. A partly checked one lists
    // its checked tables: "shop" with "orders" checked and "items" not gives the entry shop with
    // tables [orders].
    for (int i = 0; root && i < root->childCount(); ++i) {
        QTreeWidgetItem* db = root->child(i);
        const TCheckState state = ReadCheckState(db);
        if (state == csChecked) {
            entries.push_back({ServerNodeName(db), {}});
        } else if (state == csPartial) {
            TSelectionEntry entry{ServerNodeName(db), {}};
            for (int j = 0; j < db->childCount(); ++j)
                if (ReadCheckState(db->child(j)) == csChecked)
                    entry.tables.push_back(ServerNodeName(db->child(j)));
            // Without a table the line would name the whole database.
            if (!entry.tables.empty())
                entries.push_back(std::move(entry));
        }
    }
    // build_selection_text throws TSettingsTextError for a name it cannot write. The text then
    // stays empty and the error's text becomes the message.
    try {
        text = build_selection_text(entries);
    } catch (const TSettingsTextError& e) {
        message = QString::fromStdString(e.what());
        return false;
    }
    return true;
}

bool TWidgetMySQLDB::Validate(QString& message) const
{
    // The root's state is read even when it is a placeholder, and only an unchecked root is
    // rejected here.
    const TCheckState state = ReadCheckState(tv->topLevelItem(0));
    if (state == csUnchecked) {
        message = QStringLiteral("No database is selected.");
        return false;
    }
    std::string text;
    return GetSelection(text, message);
}
