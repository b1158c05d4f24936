#pragma once
#include <memory>
#include <string>
#include <unordered_map>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include "sync_settings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidgetItem;
class QWidget;
class TCheckTreeView;
struct TServerListing;

// What a database or table node of the source tree stands for.
struct syncnode_data {
    int level = 0;              // 0 database, 1 table
    std::string servername;     // source server
    std::string dbname;         // source database
    std::string tablename;      // empty for a database
    std::string target_dbname;  // where it goes on the target server
};

// Drives the synchronisation editor's source and target controls: the two server
// combos, the check tree of the source server's databases and tables, the target
// database name of the item shown, the job-wide overwrite box. Reads and writes the
// synchronisation settings text (common/sync_settings.h).
//
// The source server is listed on a worker thread: the window keeps answering while a
// server is slow or silent. treeLoaded tells when a listing has been shown.
class TWidgetSync : public QObject {
    Q_OBJECT
public:
    TWidgetSync(TCheckTreeView* tv, QComboBox* cmbsource, QComboBox* cmbtarget, QLineEdit* edtdb,
                QCheckBox* ckboverwrite, QPushButton* btnreset, QComboBox* cmbselection, QRadioButton* rbtree,
                QObject* parent = nullptr);
    ~TWidgetSync() override;

    // Chooses the servers, the overwrite box and (once the source is listed) ticks the
    // stored items; what no longer exists is reported. False (error set) for a text that
    // cannot be read: nothing is taken from it.
    bool LoadFromXml(const std::string& text, QString& error);

    // Tree mode: a selection, both servers, no item into itself, every target name set.
    bool Validate(QString& message);
    // Filter mode: both servers chosen and not one server.
    bool ValidateServers(QString& message);

    // The settings text (version 1) of the current choices. When the source is the stored
    // one but its databases are not listed, the stored selection is written again: an
    // empty tree never replaces it.
    std::string SaveToXml();
    // What to tell the user before such a save; empty when the tree is written.
    QString StoredSelectionNote() const;
    const std::string& GetDatabasesText() const { return databasesText_; }
    const std::string& GetServerName() const { return serverName_; }

    // True while the source server is being listed.
    bool IsLoading() const { return loading_ != nullptr; }
    // True when the tree shows the chosen source server's databases.
    bool IsListed() const { return listed_; }

signals:
    // A listing of the source server has ended and is shown (ok false: it failed).
    void treeLoaded(bool ok);

private:
    void LoadServerList();
    void LoadServerTree(const QString& name);
    void ShowListing(const QString& name, const TServerListing& listing);
    void ClearTree(const QString& placeholder);
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const std::string& name, int image, syncnode_data* record);
    QTreeWidgetItem* FindNode(int level, const std::string& dbname, const std::string& tablename) const;
    QTreeWidgetItem* FindChild(QTreeWidgetItem* parent, const std::string& name) const;
    bool SameName(const std::string& a, const std::string& b) const;
    void ApplyStoredItems();
    syncnode_data* Record(const QTreeWidgetItem* node) const;

    void EnableSettings(bool on);
    void StoreNodeSettings();
    void ShowNodeSettings(QTreeWidgetItem* node);
    void CurrentChanged(QTreeWidgetItem* current);
    void StateClicked(QTreeWidgetItem* node);
    void ApproveTickedServerDatabases();
    void btnresetClick();

    bool KeepsStored() const;
    bool HasSelection() const;
    bool CheckTargetServer(QString& message) const;
    bool CheckServers(QString& message) const;
    bool CheckNotListing(QString& message) const;
    std::string BuildDatabasesText(const TSyncSettings& settings) const;
    QWidget* Owner() const;

    TCheckTreeView* tv;
    QComboBox* cmbsource;
    QComboBox* cmbtarget;
    QLineEdit* edtdb;
    QCheckBox* ckboverwrite;
    QPushButton* btnreset;
    QTreeWidgetItem* shown_ = nullptr;  // the node whose settings the right side shows
    QComboBox* cmbselection;
    QRadioButton* rbtree;
    std::string databasesText_;
    std::string serverName_;

    std::unordered_map<const QTreeWidgetItem*, std::unique_ptr<syncnode_data>> records_;
    QString listedServer_;
    bool listed_ = false;
    bool ignoresCase_ = false;
    QObject* loading_ = nullptr;  // the watcher of the running listing
    // The text the job was loaded with: kept when its source cannot be listed.
    std::unique_ptr<TSyncSettings> stored_;
    bool storedApplied_ = false;
    // The server's own databases the user agreed to tick.
    QSet<QTreeWidgetItem*> approved_;
};
