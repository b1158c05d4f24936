#pragma once
#include <string>

#include <QDialog>
#include <QString>
#include <QStringList>

#include "manager_helpers.h"
#include "catalog_rows.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QVBoxLayout;
class TSqlMaker;
class TWidgetScheduler;

// What the three job editors share: one modal dialog on one row of tbljob with the tabs
// "General" (name and description), "Schedule" and "Notify", the checks those tabs need,
// the save of the row and the recipient and folder histories.
//
// An editor derives from it, builds its own tabs in its constructor (AddPage before the
// shared Schedule and Notify tabs, AddLastPage after them), and overrides the hooks:
//
//   class TBackupJobEditor : public TJobEditFrame {
//   public:
//       TBackupJobEditor(int jobId, bool copy, QWidget* parent)
//           : TJobEditFrame(jtBackup, jobId, copy, parent) { /* own tabs */ }
//   protected:
//       bool LoadJobSettings(const TJobRow& row, QString* error) override;
//       bool ValidateInput() override;  // CheckJobName() first, own checks, shared checks
//       bool AddColumns(TSqlMaker& maker, QString* error) override;
//   };
//   bool EditBackupJob(int jobId, bool copy, QWidget* parent)
//   {
//       return RunJobEditor<TBackupJobEditor>(jobId, copy, parent);
//   }
//
// The row is read before the dialog shows (LoadJob); a dialog whose row could not be read
// is never shown, as OK would write the form's defaults over the row.
class TJobEditFrame : public QDialog {
    Q_OBJECT
public:
    enum class TEditMode { New, Edit, Copy };

    // jobType: jtBackup, jtRestore or jtSync (written to tbljob.jobtype). jobId 0 makes a
    // new job; with copy the job's row is loaded and saved as a new row named "Copy_of_...".
    TJobEditFrame(int jobType, int jobId, bool copy, QWidget* parent = nullptr);
    ~TJobEditFrame() override;

    TEditMode Mode() const { return mode_; }
    int JobType() const { return jobType_; }
    // The row the editor was opened on (0 for a new job; in copy mode the copied row).
    int JobId() const { return jobId_; }
    bool IsCopy() const { return mode_ == TEditMode::Copy; }
    // The job name as stored in the row the editor was opened on (empty for a new job).
    const QString& LoadedName() const { return loadedName_; }
    // The id of the row written by the last successful save (the new row's after an
    // insert); 0 before.
    int SavedJobId() const { return savedJobId_; }

    // Reads the row into the controls: the shared columns, then LoadJobSettings, then in
    // copy mode the "Copy_of_" name. Nothing is read for a new job. False when the row is
    // gone, the query failed or a text in it cannot be read: the user has been told and the
    // dialog must not be shown. Also completes the keyboard order (own tabs before OK).
    bool LoadJob();
    // LoadJob, then the dialog modally. True only when OK saved the row.
    bool Open();

    // OK: ValidateInput, then SaveJobSettings; the dialog closes only when both succeed.
    void btnokClick();
    // Writes the row (insert or update) and the schedule-change marker. False when nothing
    // was written (the user has been told; the dialog keeps its input).
    bool SaveJobSettings();
    // The statement of a save with this form's values; maskSecrets puts "******" in place of
    // the values of SecretColumns(). Empty when AddColumns refused (error tells why).
    std::string SaveStatement(bool maskSecrets, QString* error = nullptr);

    // Notification mode: 0 never, 1 always, 2 only when the job fails (other values: never).
    int GetNotifyMode() const;
    void SetNotifyMode(int mode);
    // The mail-account combo: item 0 "< Please select ... >", then one item per account
    // labelled with its alias and carrying its id as item data (no other account values).
    void LoadMailServers();
    // Selects the account with this id; item 0 when there is none.
    void SelectMailServer(int accountId);
    // The selected account's id; 0 for item 0 or no selection.
    int GetMailServerId() const;
    // The mail account list, then the combo refilled with the chosen account kept when it
    // still exists.
    void btnmailserverClick();

    // The "dirs.txt" backup-folder history of the data folder: newest first, one path a line.
    // Load fills the combo's items (its text stays); Save puts a new non-blank text first
    // (paths are compared exactly) and rewrites the file. False when the file could not be
    // written.
    static void LoadPathHistory(QComboBox* combo);
    static bool SavePathHistory(QComboBox* combo);
    // Loads the history into this editor's backup-folder combo now and saves it when the
    // dialog closes (OK and Cancel alike).
    void AttachPathHistory(QComboBox* combo);
    // The stored backup folder into that combo; BackupPathToSave gives it back as it was
    // stored (bytes that are not UTF-8 included) while the combo's text is unchanged, else
    // the text as typed.
    void LoadBackupPath(const std::string& stored);
    std::string BackupPathToSave() const;

    // The tabs and the shared controls (the names the editors and tests use). The
    // "Schedule" and "Notify" tabs are complete: the use-schedule box, the note that
    // scheduled jobs run in the background, the TWidgetScheduler and the note on what
    // starts them; the mail controls. The title is set from the job type.
    QTabWidget* Tabs() const { return pc; }
    QTabWidget* pc = nullptr;
    QWidget* tsgeneral = nullptr;
    QVBoxLayout* generalLayout = nullptr;  // below name and description: the editor's own
    QWidget* tssche = nullptr;
    QWidget* tsnotify = nullptr;
    QLineEdit* edtjobname = nullptr;
    QPlainTextEdit* edtdesc = nullptr;
    QCheckBox* ckbuseschedule = nullptr;
    TWidgetScheduler* schedule = nullptr;
    QLabel* lbschedulenote = nullptr;  // nothing here starts jobs: cron or a systemd timer
    QRadioButton* rbemailnotifynever = nullptr;
    QRadioButton* rbemailnotifyalways = nullptr;
    QRadioButton* rbemailnotifyfails = nullptr;
    QLabel* lbmailserver = nullptr;
    QComboBox* cmbmail = nullptr;
    QPushButton* btnmailserver = nullptr;
    QGroupBox* gbmailsettings = nullptr;
    QComboBox* edtmailto = nullptr;
    QComboBox* edtmailcc = nullptr;
    QLineEdit* edtmailsubject = nullptr;
    QCheckBox* ckbattachedlog = nullptr;
    QPushButton* btnok = nullptr;
    QPushButton* btncancel = nullptr;

    static constexpr const char* kCopyPrefix = "Copy_of_";
    static constexpr const char* kDefaultSubject = "<default>";

public slots:
    // Histories are kept on every close, OK or Cancel.
    void done(int result) override;

protected:
    // A page of the editor's own: AddPage puts it before the shared "Schedule" tab,
    // AddLastPage after "Notify". The index of the new tab.
    int AddPage(QWidget* page, const QString& label);
    int AddLastPage(QWidget* page, const QString& label);

    // The editor's own columns of the row (the frame has loaded the shared ones into the
    // controls already). False with the reason in error when a text cannot be read: the
    // dialog is then not shown.
    virtual bool LoadJobSettings(const TJobRow& row, QString* error);

    // All checks in the editor's order; the first failure shows its message and gives
    // false. The frame's own order: CheckJobName, CheckSchedule, CheckUniqueName, CheckMail.
    virtual bool ValidateInput();

    // The shared checks. Each shows its message (switching to the control's tab and
    // focusing it) and gives false on failure.
    bool CheckJobName();     // "Job Name is required."
    bool CheckSchedule();    // when the schedule is used: the schedule widget's checks
    bool CheckUniqueName();  // no other row has the trimmed name (letter case ignored)
    bool CheckMail();        // account and recipient when mail is sent; empty subject -> "<default>"
    // The job name a save writes: the trimmed field, or the stored name as it was while
    // the field shows what it was loaded with (a name the field cannot hold whole).
    std::string JobNameToSave() const;

    // Shows message, brings the tab holding control to the front and focuses it; false.
    bool Fail(const QString& message, QWidget* control = nullptr);

    // The editor's own columns, added to the statement (integers with AddInteger, text with
    // AddString). The frame adds jobtype, jobname and description before, and the schedule
    // and mail columns after. False with the reason in error (shown when not empty) when
    // the form cannot be written: nothing is then saved and the dialog stays open.
    virtual bool AddColumns(TSqlMaker& maker, QString* error);

    // Columns whose values never appear in a message ("encrytionkey", "descryptpwdlist").
    virtual QStringList SecretColumns() const;

private:
    void BuildUi();
    QWidget* BuildScheduleTab();
    QWidget* BuildNotifyTab();
    void UpdateMailControls();
    void UpdateScheduleNote();
    bool LoadSharedColumns(const TJobRow& row, QString* error);
    void CompleteFocusChain();
    void SaveHistories();
    // The tbljob.nextruntime text for the schedule about to be written.
    std::string NextRunTextForSave(const std::string& scheduleText) const;

    int jobType_;
    int jobId_;
    TEditMode mode_;
    QString loadedName_;
    std::string storedName_;  // the loaded row's jobname as stored
    // Texts as stored, written back while their fields are unchanged: a field shows what
    // it can of them (no bytes that are not UTF-8, no more than its length).
    TKeptText keptName_;
    TKeptText keptDescription_;
    TKeptText keptPath_;
    TKeptText keptMailTo_;
    TKeptText keptMailCc_;
    TKeptText keptSubject_;
    int savedJobId_ = 0;
    QComboBox* pathHistory_ = nullptr;
    bool historiesSaved_ = false;
};

// Constructs the editor (Editor(jobId, copy, parent)), reads its row and runs it modally.
// True only when OK saved the row.
template <class Editor>
bool RunJobEditor(int jobId, bool copy, QWidget* parent)
{
    Editor editor(jobId, copy, parent);
    return editor.Open();
}
