#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QStringList>
#include <QWidget>

#include "change_backup_info.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidgetItem;
class THotlinkLabel;
class TCheckListView;

// The backup_format a file's name tells, by the first of ".bak" (0), ".gz" (2) and ".sql"
// (1) found anywhere in it without regard to letter case; -1 for none.
int BackupFormatFromExt(const std::string& fileName);
// 1 (XML) when the name holds ".xml" in any letter case, else 0 (SQL).
int OutputFileTypeFromName(const std::string& fileName);
// Server, database, table and level from the bracket groups of the name rule, the format
// from the extension; returns the error flags (also left in the record, with its message).
int ParseBackupFileName(TBackupInfo& info);

// The page of the "Import Backup" tab: backup files made elsewhere, recorded in the
// catalogue from their names.
class TImportBackupPage : public QWidget {
    Q_OBJECT
public:
    explicit TImportBackupPage(QWidget* sheet = nullptr);
    ~TImportBackupPage() override;

    void LoadServers();
    // Lists the server's databases in cmbdatabase; the server is asked on a worker thread.
    void LoadDatabases(const std::string& server);
    // The bytes of the server chosen in cmbserver; empty when none is.
    std::string ChosenServer() const;
    bool DatabasesLoading() const { return loading_ != 0; }
    // Adds the files as new list items (a file listed already is added again).
    void AddFiles(const QStringList& files);
    static int IsBackupInCatalog(const std::string& fullName);

    void HotlinkLabel1Click();  // Add Backup
    void HotlinkLabel2Click();  // Remove
    void btntoggleClick();
    void btneditClick();
    void Button1Click();        // Import
    void rbnewClick();
    void ShowEntryInfo();

    TBackupInfo* Record(QTreeWidgetItem* item) const;

    THotlinkLabel* HotlinkLabel1 = nullptr;
    THotlinkLabel* HotlinkLabel2 = nullptr;
    THotlinkLabel* btntoggle = nullptr;
    THotlinkLabel* btnedit = nullptr;
    TCheckListView* lvbackup = nullptr;
    QRadioButton* rbori = nullptr;
    QRadioButton* rbnew = nullptr;
    QGroupBox* gbnew = nullptr;
    QComboBox* cmbserver = nullptr;
    QComboBox* cmbdatabase = nullptr;
    QLabel* lbdirname = nullptr;
    QLabel* lbdir = nullptr;
    QPushButton* Button1 = nullptr;

signals:
    // The database list of a server arrived (or failed); for those who wait on it.
    void databasesLoaded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool ValidateSelection();
    void ShowItem(QTreeWidgetItem* item);
    bool ImportOne(QTreeWidgetItem* item);
    std::map<const QTreeWidgetItem*, std::unique_ptr<TBackupInfo>> records_;
    std::vector<std::string> serverNames_;  // what cmbserver offers
    int loading_ = 0;   // database lists asked for and not yet arrived
    int loadTicket_ = 0;  // the latest request: older answers are dropped
};

// Creates the page in the sheet on the first call; later calls do nothing.
void ShowImportBackup(QWidget* sheet);
