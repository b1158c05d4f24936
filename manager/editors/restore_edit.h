#pragma once
#include <string>

#include "job_edit_frame.h"

class QListWidget;
class QPushButton;
class TWidgetResBackup;

// The restore job editor: what is restored from which backup into which server and
// database ("Backups"), the passwords tried on encrypted backups ("Decrypt"), and the
// shared name, schedule and mail tabs.
class TRestoreJobEditor : public TJobEditFrame {
    Q_OBJECT
public:
    TRestoreJobEditor(int jobId, bool copy, QWidget* parent = nullptr);

    // The stored password list: one password a line (CR LF, LF or CR end a line).
    void LoadPasswordList(const std::string& text);
    // The passwords in list order, each followed by CR LF; empty for none.
    std::string GetPasswordListText() const;
    // Adds the password field's text as the last password and empties the field.
    void btnaddClick();
    // Removes the selected password.
    void btndeleteClick();

    QWidget* tsbackup = nullptr;
    TWidgetResBackup* resbackup = nullptr;
    QWidget* TabSheet3 = nullptr;  // "Decrypt"
    QLineEdit* edtpwd = nullptr;
    QPushButton* btnadd = nullptr;
    QPushButton* btndelete = nullptr;
    QListWidget* pwdlist = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool LoadJobSettings(const TJobRow& row, QString* error) override;
    bool ValidateInput() override;
    bool AddColumns(TSqlMaker& maker, QString* error) override;

private:
    void AddPassword(const QString& password);
    void NumberPasswords();
};
