#pragma once
#include <string>

#include <QString>

#include "job_edit_frame.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QWidget;
class THotlinkLabel;
class TSqlMaker;
class TWidgetBackupOptions;
class TWidgetMySQLDB;
class TWidgetNameRule;

// The backup job editor's own pages: the server and its databases (by tree or by filter),
// what the dump holds and how it is stored, the dump options, compression and encryption,
// extra switches and the ageing of old backups; with the backup columns of tbljob they
// load from and write to.
class TBackupJobEditor : public TJobEditFrame {
    Q_OBJECT
public:
    TBackupJobEditor(int jobId, bool copy, QWidget* parent = nullptr);

    // The checks of this editor's own pages in their order (after the name, before the
    // schedule); the first that fails shows its message, brings its control to the front
    // and gives false.
    bool ValidateBackupInput();

    // The servers of the catalogue by name; none chosen afterwards.
    void LoadServers();
    // Chooses the server of that name (letter case aside) and begins listing it. False,
    // with "Server <name> has been renamed or deleted.", when there is none.
    bool SelectServer(const QString& name);

    void SetOutputType(int value);
    int GetOutputType() const;
    void SetBackupFormat(int value);
    int GetBackupFormat() const;
    void SetCompressLevel(int value);
    int GetCompressLevel() const;

    // The databases text a save writes: the tree's ticks while it lists the chosen
    // server; otherwise, while the chosen server is the job's stored one, the stored
    // selection (kept is then set); in filter mode with another server, nothing. False
    // with the reason when a ticked name cannot be written, or when another server is
    // chosen in tree mode and not listed.
    bool DatabasesToSave(std::string& text, bool& kept, QString* error = nullptr) const;
    // True while the tree shows the listed databases of the chosen server.
    bool TreeListsChosenServer() const;
    // True when the chosen server is the one the job was loaded with.
    bool ChosenServerIsStored() const;

    // Databases
    QComboBox* cmbserver = nullptr;
    QPushButton* Button1 = nullptr;  // "Add / Edit"
    QComboBox* cmbselection = nullptr;
    QRadioButton* rbtree = nullptr;
    QRadioButton* rbfilter = nullptr;
    QStackedWidget* dbpanels = nullptr;
    TWidgetMySQLDB* dbtree = nullptr;
    QWidget* plfilter = nullptr;
    QPlainTextEdit* mmfilter = nullptr;
    // Backup Settings
    QComboBox* cmbbackuptype = nullptr;
    QComboBox* cmbcharset = nullptr;
    QRadioButton* rboutput1 = nullptr;
    QRadioButton* rboutput2 = nullptr;
    QRadioButton* rbbackupformat1 = nullptr;
    QRadioButton* rbbackupformat2 = nullptr;
    QRadioButton* rbbackupformat3 = nullptr;
    QCheckBox* ckbtablelevel = nullptr;
    QComboBox* edtbackuppath = nullptr;
    QPushButton* btnbrowse = nullptr;
    // Advanced Options
    TWidgetBackupOptions* options = nullptr;
    // Compress / Encrypt
    QCheckBox* ckbcompress = nullptr;
    QGroupBox* gbcompress = nullptr;
    QRadioButton* rblow = nullptr;
    QRadioButton* rbmedium = nullptr;
    QRadioButton* rbhigh = nullptr;
    QCheckBox* ckbencrypt = nullptr;
    QLineEdit* edtpwd = nullptr;
    QLineEdit* edtconfirm = nullptr;
    // Other
    QPlainTextEdit* mmextra = nullptr;
    THotlinkLabel* Label4 = nullptr;
    QCheckBox* ckbdeleteold = nullptr;
    QSpinBox* udexpiredperiod = nullptr;
    QComboBox* cmbexpireunit = nullptr;
    // General
    TWidgetNameRule* namerule = nullptr;

    QWidget* tsdb = nullptr;
    QWidget* tsbackupsettings = nullptr;
    QWidget* tsbackupoptions = nullptr;
    QWidget* tscompress = nullptr;
    QWidget* tsother = nullptr;

protected:
    // The backup columns of a loaded row into the controls. The job's server is chosen
    // and listed on a worker; its stored selection is ticked once the list is in.
    bool LoadJobSettings(const TJobRow& row, QString* error) override;
    // Name, this editor's checks, schedule, unique name, mail; then, when a save is to
    // keep the stored selection, the user is told.
    bool ValidateInput() override;
    // The backup columns. False with the reason when the ticks cannot be written.
    bool AddColumns(TSqlMaker& maker, QString* error) override;

private:
    void BuildPages();
    QWidget* BuildDatabasesPage();
    QWidget* BuildSettingsPage();
    QWidget* BuildCompressPage();
    QWidget* BuildOtherPage();
    void cmbserverActivated(int index);
    void Button1Click();
    void btnbrowseClick();
    void Label4Click();
    void ShowSelectionPanel();
    void TreeLoaded(bool loaded);
    // Why another server's databases cannot be saved yet.
    QString NotListedMessage() const;
    // The job's server and selection as stored: the selection is ticked when that
    // server is listed, and kept by a save while no tree lists the chosen server.
    QString storedServer_;
    std::string storedDatabases_;
};
