#pragma once
#include <cstdint>
#include <string>

#include <QDialog>

#include "date_time.h"
#include "manager_helpers.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// One backup file on the import page: what its name says and what the user corrected.
struct TBackupInfo {
    std::string folder;    // with a trailing "/"
    std::string filename;  // without folder
    std::string servername;
    std::string dbname;
    std::string tablename;  // empty at database level
    int level = -1;         // -1 unknown, 0 database, 1 table
    TDateTime filetime = 0;
    int format = -1;        // -1 unknown, else a backup_format code
    int errorflags = 0;     // kNameRuleError | kFormatError
    int64_t size = 0;
    int catalogid = 0;      // the tblbackups row of this file, 0 for none
    std::string message;
    int outputfiletype = 0;  // 0 SQL, 1 XML

    static constexpr int kNameRuleError = 1;
    static constexpr int kFormatError = 2;
    std::string FullName() const { return folder + filename; }
};

// The dialog "Correct Backup Information".
class TChangeBackupInfoDialog : public QDialog {
    Q_OBJECT
public:
    explicit TChangeBackupInfoDialog(QWidget* parent = nullptr);

    void LoadEntry(const TBackupInfo& info);
    // Shows the first failing message; true when every field passes.
    bool ValidateInput();
    void SaveEntry(TBackupInfo& info) const;

    QLabel* lbbackup = nullptr;
    QLineEdit* edtserver = nullptr;
    QLineEdit* edtdb = nullptr;
    QComboBox* cmblevel = nullptr;
    QLineEdit* edttable = nullptr;
    QComboBox* cmbformat = nullptr;
    QComboBox* cmbfiletype = nullptr;  // SQL or XML dump
    QPushButton* Button1 = nullptr;    // OK
    QPushButton* Button2 = nullptr;    // Cancel

private:
    // The names as the record holds them (from the file's name, so not always UTF-8),
    // saved as they were while their fields are left alone.
    TKeptText keptServer_;
    TKeptText keptDb_;
    TKeptText keptTable_;
};

// Runs the dialog for the record; true, and the record corrected, on OK.
bool EditBackupInfo(TBackupInfo& info, QWidget* parent = nullptr);
