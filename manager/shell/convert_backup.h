#pragma once
#include <vector>

#include <QDialog>
#include <QList>
#include <QStringList>

#include "backup_convert.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;

// The options of a conversion: the files, the output folder (remembered in Vandrel.ini,
// [recently] convert_output) and the container passwords, typed into masked fields and
// never stored.
class TConvertBackupDialog : public QDialog {
    Q_OBJECT
public:
    TConvertBackupDialog(int mode, const std::vector<TConvertFile>& files, QWidget* parent = nullptr);

    // The non-empty passwords, in field order.
    QStringList Passwords() const;
    const QList<QLineEdit*>& PasswordFields() const { return passwordFields_; }

    void Button3Click();
    void OKClick();

    QLabel* lb = nullptr;
    QListWidget* lstbackups = nullptr;
    QLineEdit* edtoutput = nullptr;
    QPushButton* Button3 = nullptr;
    QWidget* mmpwd = nullptr;
    QPushButton* OK = nullptr;
    QPushButton* Cancel = nullptr;

    void done(int result) override;

private:
    QLineEdit* AddPasswordField();

    QVBoxLayout* passwordLayout_ = nullptr;
    QList<QLineEdit*> passwordFields_;
};

// Runs the dialog; on OK fills the passwords and the output folder and returns true.
bool AskConvertOptions(const std::vector<TConvertFile>& files, QStringList& passwords, QString& outputFolder, int mode,
                       QWidget* parent = nullptr);
