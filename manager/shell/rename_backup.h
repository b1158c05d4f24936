#pragma once
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

// The dialog that asks for a backup file's new name.
class TRenameBackupDialog : public QDialog {
    Q_OBJECT
public:
    explicit TRenameBackupDialog(const QString& oldName, QWidget* parent = nullptr);

    QLineEdit* edtold = nullptr;
    QLineEdit* edtnew = nullptr;
    QLabel* lbnote = nullptr;
    QPushButton* btnbrowse = nullptr;  // "...": the save-file dialog
    QPushButton* btnok = nullptr;
    QPushButton* btncancel = nullptr;

private:
    void btnokClick();
    void Button1Click();
};

// Runs the dialog for a file's full name. True, with newName as typed, on OK.
bool AskNewBackupName(const QString& oldName, QString& newName, QWidget* parent = nullptr);
