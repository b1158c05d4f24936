#pragma once
#include <QDialog>
#include <QStringList>

class QListWidget;
class QPushButton;

// The confirmation before backups (files and rows) are deleted.
class TDeleteBackupDialog : public QDialog {
    Q_OBJECT
public:
    explicit TDeleteBackupDialog(const QStringList& names, QWidget* parent = nullptr);

    QListWidget* lstbackups = nullptr;
    QPushButton* Button1 = nullptr;  // Yes
    QPushButton* Button2 = nullptr;  // No
};

// True when the user answers Yes.
bool ConfirmDeleteBackups(const QStringList& names, QWidget* parent = nullptr);
