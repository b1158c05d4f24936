#pragma once
#include <memory>
#include <string>
#include <vector>

#include <QFrame>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QString>

#include "restore_settings.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QCheckBox;
class QPushButton;
class QRadioButton;
class QSplitter;
class QTreeWidgetItem;
class TCheckListView;
class TCheckTreeView;

// One item of the tree: a database or table of which the catalogue holds a successful
// SQL backup, with what the job does with it.
struct RESTORE_NODE_DATA {
    QTreeWidgetItem* node = nullptr;
    DB_RESTORE_DATA item;  // the settings part; the engine's fields stay unused
};

// The "Backups" tab of the restore job editor. Left: a check tree of every database and
// table with a successful SQL backup in the catalogue ("All Backups", then "Database
// Level" and "Table Level", each by server). Right: the settings of the item shown (the
// newest backup or a chosen one, charset, target server and database, overwrite). The
// ticked items make the job's restore settings text.
class TWidgetResBackup : public QFrame {
    Q_OBJECT
public:
    // Icons by index: 0 root, 1 database level, 2 table level, 3 server, 4 database,
    // 5 table (the style's when none are given). Reads the server names and the tree from
    // the catalogue once.
    explicit TWidgetResBackup(QWidget* owner, const QList<QIcon>& icons = {});
    ~TWidgetResBackup() override;

    // Ticks and sets up the items a stored text names; an empty text does nothing. Each
    // item whose backups are gone is shown in a box and leaves the job at the next save.
    // False with the reader's message for a text that cannot be read: nothing is ticked.
    bool LoadFromXml(const std::string& text, QString& message);
    // The settings text of the ticked items, in tree order; keeps their display text.
    std::string SaveToXml();
    // The display text of the last SaveToXml: "[server->db]" or "[server->db->table]"
    // items joined by ",".
    const std::string& GetDatabasesText() const { return databasesText_; }
    // Stores the right side into the item it shows, then wants a ticked item and a
    // configured target server for every ticked item. False with the message.
    bool Validate(QString& message);

    // The record of an item (nullptr for folders and servers).
    RESTORE_NODE_DATA* Record(QTreeWidgetItem* node) const;
    // The first item of that level whose names match: exact first, then database and
    // table in any letter case; the server always in any letter case.
    QTreeWidgetItem* FindNode(int level, const std::string& server, const std::string& db,
                              const std::string& table) const;
    // The item whose settings the right side holds (nullptr when none).
    QTreeWidgetItem* ShownNode() const { return shown_; }
    // The list row's tblbackups.id.
    static int BackupId(const QTreeWidgetItem* row);

    QLabel* heading = nullptr;
    QSplitter* splitter = nullptr;
    TCheckTreeView* tv = nullptr;
    QRadioButton* rblatest = nullptr;
    QRadioButton* rbselect = nullptr;
    TCheckListView* lvbackups = nullptr;
    QComboBox* cmbcharset = nullptr;
    QGroupBox* gbtarget = nullptr;
    QComboBox* cmbserver = nullptr;
    QLineEdit* edtdbname = nullptr;
    QCheckBox* ckboverwrite = nullptr;
    QPushButton* btnsametarget = nullptr;
    QPushButton* btnreset = nullptr;

private:
    void LoadTargetServers();
    void LoadBackupTree();
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const std::string& caption, int image);
    void AddRecord(QTreeWidgetItem* node, int level, const std::string& server, const std::string& db,
                   const std::string& table);
    void EnableSettings(bool on, int level);
    void ListEnableRule();
    void CurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    // Copies the right side into the node's record; false with a message when it is
    // incomplete and the node is ticked (an unticked node keeps what it had then).
    bool StoreNodeSettings(QTreeWidgetItem* node, QString& message);
    // quiet: no box for a target server or backup that is gone.
    void ShowNodeSettings(QTreeWidgetItem* node, bool quiet = false);
    void LoadBackupList(const RESTORE_NODE_DATA& record);
    void BackupStateClick(QTreeWidgetItem* row);
    void SameTargetClick();
    void ResetClick();
    bool SelectServer(const std::string& name);
    std::vector<QTreeWidgetItem*> TickedItems() const;
    bool IsTicked(QTreeWidgetItem* node) const;
    bool HasServer(const std::string& name) const;

    std::vector<std::unique_ptr<RESTORE_NODE_DATA>> records_;
    QHash<QTreeWidgetItem*, RESTORE_NODE_DATA*> byNode_;
    QTreeWidgetItem* shown_ = nullptr;
    bool reverting_ = false;
    std::string databasesText_;
};
