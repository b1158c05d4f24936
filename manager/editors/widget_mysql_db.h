#pragma once
#include <string>

#include <QFrame>
#include <QIcon>
#include <QList>
#include <QSet>
#include <QString>

class QLabel;
class QProgressBar;
class QTreeWidgetItem;
class TCheckTreeView;
struct TServerListing;

// The panel on which a backup job's databases and tables are ticked: a check tree of the
// job's MySQL server (root: the server, then its databases, then their tables). Its text
// is the job's selection text, one line per database ("db" or "db[t1,t2]").
class TWidgetMySQLDB : public QFrame {
    Q_OBJECT
public:
    // Icons by index: 0 server, 1 database, 2 table (the style's when none are given).
    explicit TWidgetMySQLDB(QWidget* owner, const QList<QIcon>& icons = {});

    // Lists the databases and tables of the catalogue's server of that name. False when
    // the row is missing or the server cannot be reached or listed: the tree then holds
    // the single node "Could not connect to MySQL server <name>" (the reason was shown
    // in a box). A table listing that fails stops the listing but keeps what came.
    bool LoadServer(const QString& name);
    // The same with the server's answer awaited on a worker: the tree shows that it is
    // connecting and the window stays answering; ServerLoaded tells the outcome (at once
    // when the row is missing). A load begun later makes an earlier one's answer moot.
    void BeginLoadServer(const QString& name);
    // True from BeginLoadServer until its outcome is shown.
    bool IsLoading() const { return loading_; }
    // True while the tree shows a listed server (and not a placeholder or failure node):
    // only then does GetSelection say what the user chose.
    bool IsLoaded() const { return loaded_; }
    // The name of the server loaded last (also after a failure).
    const QString& ServerName() const { return serverName_; }

    // Ticks the tree from a stored selection text, showing the progress. Names match as
    // the server matches them. Each line that names a database or table the server does
    // not list is shown in a box; the rest still loads. Nothing happens while no server
    // is loaded.
    void LoadSelection(const std::string& text);
    // The same without the progress display.
    void SetSelection(const std::string& text);

    // The selection text of the ticks: a checked database gives its name alone (all its
    // tables, those made later too), a partly checked one its name and checked tables.
    // False (message set) when a ticked name cannot be written as a selection line.
    bool GetSelection(std::string& text, QString& message) const;

    // False with "No database is selected." when the root is unchecked, or with the
    // writer's message when the ticks cannot be written. A placeholder passes.
    bool Validate(QString& message) const;

signals:
    // The outcome of BeginLoadServer, as LoadServer returns it.
    void ServerLoaded(bool loaded);

public:
    QLabel* heading = nullptr;
    TCheckTreeView* tv = nullptr;
    QProgressBar* progress = nullptr;

private:
    void ShowPlaceholder(const QString& text);
    bool ShowListing(const QString& name, const TServerListing& listing);
    void ApplySelection(const std::string& text, bool showProgress);
    void StateClicked(QTreeWidgetItem* node);
    void ApproveTickedServerDatabases();
    QTreeWidgetItem* FindChild(QTreeWidgetItem* parent, const std::string& name) const;
    bool SameName(const std::string& a, const std::string& b) const;

    QString serverName_;
    bool loaded_ = false;
    bool loading_ = false;
    int loadCount_ = 0;  // which load an answer belongs to
    bool ignoresCase_ = false;
    // The server's own databases the user agreed to tick.
    QSet<QTreeWidgetItem*> approved_;
};
