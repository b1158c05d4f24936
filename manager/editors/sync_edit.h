#pragma once
#include <QStringList>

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
class TCheckTreeView;
class THotlinkLabel;
class TWidgetBackupOptions;
class TWidgetNameRule;
class TWidgetSync;

// The synchronisation job editor: which databases or tables of a source server go to
// which target server and databases (tree or filter patterns), how they are copied, and
// the backup kept of them when the job keeps one.
class TSyncJobEditor : public TJobEditFrame {
    Q_OBJECT
public:
    TSyncJobEditor(int jobId, bool copy, QWidget* parent = nullptr);
    ~TSyncJobEditor() override;

    // "Source && Destination"
    QWidget* tssync = nullptr;
    QComboBox* cmbsource = nullptr;
    QComboBox* cmbselection = nullptr;
    QStackedWidget* stksource = nullptr;  // the tree or the filter panel
    TCheckTreeView* tv = nullptr;
    QWidget* plfilter = nullptr;
    QPlainTextEdit* mmfilter = nullptr;
    QRadioButton* rbtree = nullptr;
    QRadioButton* rbfilter = nullptr;
    QComboBox* cmbtarget = nullptr;
    QCheckBox* ckboverwrite = nullptr;
    QGroupBox* gbtargetdb = nullptr;
    QLabel* lbdbname = nullptr;
    QLineEdit* edtdb = nullptr;
    QLabel* lbdbnote = nullptr;
    QPushButton* btnreset = nullptr;
    // "Sync Settings"
    QComboBox* cmbbackuptype = nullptr;
    QComboBox* cmbcharset = nullptr;
    QRadioButton* syncmode1 = nullptr;
    QRadioButton* syncmode2 = nullptr;
    // "Backup"
    QComboBox* edtbackuppath = nullptr;
    QPushButton* btnbrowse = nullptr;
    QRadioButton* rbbackupformat1 = nullptr;
    QRadioButton* rbbackupformat2 = nullptr;
    QRadioButton* rbbackupformat3 = nullptr;
    TWidgetNameRule* namerule = nullptr;
    // "Options"
    TWidgetBackupOptions* options = nullptr;
    // "Compress && Encrypt"
    QCheckBox* ckbcompress = nullptr;
    QGroupBox* gbcompress = nullptr;
    QRadioButton* rblow = nullptr;
    QRadioButton* rbmedium = nullptr;
    QRadioButton* rbhigh = nullptr;
    QCheckBox* ckbencrypt = nullptr;
    QLineEdit* edtpwd = nullptr;
    QLineEdit* edtconfirm = nullptr;
    // "Other"
    QPlainTextEdit* mmextra = nullptr;
    THotlinkLabel* Label12 = nullptr;
    QCheckBox* ckbdeleteold = nullptr;
    QSpinBox* udexpiredperiod = nullptr;
    QComboBox* cmbexpireunit = nullptr;

    TWidgetSync* sync = nullptr;

    // The reference page of the dump program.
    static constexpr const char* kDumpHelpUrl = "https://mariadb.com/kb/en/mariadb-dump/";

protected:
    bool LoadJobSettings(const TJobRow& row, QString* error) override;
    bool ValidateInput() override;
    bool AddColumns(TSqlMaker& maker, QString* error) override;
    QStringList SecretColumns() const override;

private:
    QWidget* BuildSourceTab();
    QWidget* BuildSettingsTab();
    QWidget* BuildBackupTab();
    QWidget* BuildOptionsTab();
    QWidget* BuildCompressTab();
    QWidget* BuildOtherTab();
    void rbtreeClick();
    void cmbselectionChanged();
    void UpdateTargetDbRule();
    void btnbrowseClick();
};
