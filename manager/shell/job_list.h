#pragma once
#include <string>

#include <QString>
#include <QWidget>

class QAction;
class QSplitter;
class QTextEdit;
class QToolBar;
class QToolButton;
class QTreeWidget;

// The page of the "Backup", "Restore" or "Synchronize" tab: the jobs of one type with
// their last run and next run, the newest report of the selected job coloured below, and
// the commands that make, change, delete and start jobs. One class for the three types;
// what differs (columns, captions, the editor) follows the job type.
class TJobListPage : public QWidget {
    Q_OBJECT
public:
    // jobType: jtBackup, jtRestore or jtSync.
    explicit TJobListPage(int jobType, QWidget* sheet = nullptr);

    int JobType() const { return jobType_; }

    // Reloads the rows of this job type, keeps the user's column order, selects the
    // first row and shows its newest report. A failed query leaves the list empty.
    void FillJobList();
    // The newest report of the job in the message pane (not read again while it is the
    // file shown already); a job without reports clears the pane.
    void ShowLastReport(int jobId);
    // Selects the job's row and gives the list the focus.
    void SelectJob(int jobId);
    // The job id of the selected row, 0 without one.
    int SelectedId() const;

    void NewJob();
    void EditSelected();
    void CopySelected();
    void DeleteSelected();
    // Asks, then starts the agent for the selected job and returns at once.
    void RunSelected();
    // A click on a column header: ascending, descending, then job-id order again.
    void SortByColumn(int column);

    // Where Run Now looks for the agent; the manager's own folder unless set.
    void SetAgentFolder(const QString& folder) { agentFolder_ = folder; }
    QString AgentProgram() const;
    // The process id of the agent Run Now started last, 0 before any.
    qint64 LastAgentPid() const { return lastAgentPid_; }

    QToolBar* sPanel1 = nullptr;
    QAction* actnew = nullptr;
    QAction* actedit = nullptr;
    QAction* actcopy = nullptr;
    QAction* actdelete = nullptr;
    QAction* actrefresh = nullptr;
    QAction* actrun = nullptr;
    QToolButton* btnnew = nullptr;
    QToolButton* btnedit = nullptr;
    QToolButton* btncopy = nullptr;
    QToolButton* btndelete = nullptr;
    QToolButton* btnrefresh = nullptr;
    QToolButton* btnrun = nullptr;
    QTreeWidget* lv = nullptr;
    QSplitter* Splitter1 = nullptr;
    QTextEdit* mmmsg = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Sizes the columns to the list's width and content: name, last run, next run and
    // state in view, the columns between them shortened. Nothing once the user has sized one.
    void FitColumns();
    bool OpenEditor(int jobId, bool copy);
    void ApplySort();
    void ShowPaneMenu(const QPoint& pos);

    int jobType_;
    int sortDirection_ = 0;  // 0 job-id order, 1 ascending, -1 descending
    int sortColumn_ = -1;
    std::string shownReport_;  // file name of the report in the pane
    QString agentFolder_;
    qint64 lastAgentPid_ = 0;
    bool fittingColumns_ = false;
    bool userSizedColumns_ = false;
};

// The text of the "Database" column of a backup or synchronisation job: the filters or
// the databases, "Exclude : " before them when they are excluded ("None" for an empty
// exclusion), trimmed, line breaks shown as ",".
QString JobDatabaseColumnText(bool isexclude, bool usefilter, const std::string& databases,
                              const std::string& filters);

// Each creates its page in the tab's sheet on the first call; later calls do nothing.
void ShowBackupList(QWidget* sheet);
void ShowRestoreList(QWidget* sheet);
void ShowSyncList(QWidget* sheet);
