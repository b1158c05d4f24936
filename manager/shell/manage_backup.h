#pragma once
#include <string>
#include <vector>

#include <QWidget>

class QPushButton;
class QTreeWidgetItem;
class TCheckListView;
class TCheckTreeView;
class TConvertControl;

// What a leaf of the backup tree stands for: the backups of one database (level 0) or
// one table (level 1) of one server.
struct TBkNodeData {
    int level = 0;
    std::string servername;
    std::string dbname;
    std::string tablename;  // empty at level 0
};

// The page of the "Manage Backup" tab: the servers, databases and tables that have
// successful backups, the backup files of the chosen one, and renaming, deleting and
// converting them.
class TManageBackupPage : public QWidget {
    Q_OBJECT
public:
    explicit TManageBackupPage(QWidget* sheet = nullptr);
    ~TManageBackupPage() override;

    // Tree images by node kind.
    enum { imRoot, imDatabaseLevel, imTableLevel, imServer, imDatabase, imTable };
    // Item data of the list (column 0).
    static constexpr int kIdRole = Qt::UserRole + 1;
    static constexpr int kFormatRole = Qt::UserRole + 2;
    // The file's name as the catalogue holds it: bytes, which need not be UTF-8.
    static constexpr int kNameRole = Qt::UserRole + 3;
    static std::string FileNameOf(const QTreeWidgetItem* item);

    void BuildCatalogTree();
    // Lists the backups of a database or table leaf, unless it is listed already.
    void ListNodeBackups(QTreeWidgetItem* node);
    QTreeWidgetItem* FindCatalogNode(int level, const std::string& server, const std::string& database,
                                     const std::string& table) const;
    // False for a node that is no leaf.
    static bool NodeData(const QTreeWidgetItem* node, TBkNodeData& data);
    QTreeWidgetItem* ListedLeaf() const { return listed_; }
    TConvertControl* Conversion() const { return convert_; }

    void btntoggleallClick();
    void btnrenameClick();
    void btndeleteClick();
    void btnrefreshClick();
    void ConvertCheckedBackups(int mode);  // 0 raw SQL script, 1 gzip

    TCheckTreeView* tv = nullptr;
    TCheckListView* lv = nullptr;
    QPushButton* btntoggleall = nullptr;
    QPushButton* btnrename = nullptr;
    QPushButton* btndelete = nullptr;
    QPushButton* btnrefresh = nullptr;
    QPushButton* btnconvert2raw = nullptr;
    QPushButton* btnconverttogz = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ClearList();
    QTreeWidgetItem* listed_ = nullptr;
    TConvertControl* convert_ = nullptr;  // the running conversion and its window
};

// Creates the page in the sheet on the first call; later calls do nothing.
void ShowManageBackup(QWidget* sheet);
