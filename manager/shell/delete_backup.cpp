/*
 * Builds and runs the Yes/No confirmation that lists the backups about to be deleted, with warning
 * lines in fixed colours. ConfirmDeleteBackups makes the dialog on the stack, runs it modally and
 * turns the result into a bool. The dialog itself deletes nothing.
 */
#include "delete_backup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TDeleteBackupDialog::TDeleteBackupDialog(const QStringList& names, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fdelete_backup"));
    setWindowTitle(QStringLiteral("Delete Backup"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("The following backups will be deleted."), this);
    layout->addWidget(heading);
    lstbackups = new QListWidget(this);
    lstbackups->setObjectName(QStringLiteral("lstbackups"));
    lstbackups->setAccessibleName(QStringLiteral("Backups to be deleted"));
    // The names are shown in the order given. An empty list still shows the dialog, with no rows.
    lstbackups->addItems(names);
    lstbackups->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The heading's buddy lets the keyboard reach the list through the label.
    heading->setBuddy(lstbackups);
    layout->addWidget(lstbackups, 1);

    auto* note = new QLabel(QStringLiteral("Please note that"), this);
    note->setStyleSheet(QStringLiteral("color: #ff0000;"));
    layout->addWidget(note);
    const QString teal = QStringLiteral("color: #008080;");
    // Four fixed lines, each its own teal label. The second and fourth are the indented
    // continuations of the first and third.
    for (const QString& line : {QStringLiteral("1. There is no need to delete backups by hand when the backup job"),
                                QStringLiteral("    deletes its old backups itself."),
                                QStringLiteral("2. The backup files and their records in the catalogue will be deleted,"),
                                QStringLiteral("    and this cannot be undone.")}) {
        auto* l = new QLabel(line, this);
        l->setStyleSheet(teal);
        layout->addWidget(l);
    }
    layout->addSpacing(6);
    auto* question = new QLabel(QStringLiteral("Do you really want to delete the selected backups?"), this);
    question->setStyleSheet(QStringLiteral("color: #000080;"));
    layout->addWidget(question);

    auto* buttons = new QHBoxLayout;
    Button1 = new QPushButton(QStringLiteral("&Yes"), this);
    Button2 = new QPushButton(QStringLiteral("&No"), this);
    // Deleting cannot be undone: Enter answers No.
    Button2->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    layout->addLayout(buttons);
    // Only Yes accepts. No, Escape and closing the window all reject, so the caller sees false.
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(lstbackups, Button1);
    setTabOrder(Button1, Button2);
    // Focus starts on No, matching the default button, so a stray key press does not confirm.
    Button2->setFocus();
    resize(560, 380);
}

bool ConfirmDeleteBackups(const QStringList& names, QWidget* parent)
{
    TDeleteBackupDialog dialog(names, parent);
    // exec() blocks in a local event loop until the dialog closes. Only Accepted, reached through
    // Yes, gives true.
    return dialog.exec() == QDialog::Accepted;
}
