/*
 * A small modal dialog that shows a backup file's current full name read-only and takes a new
 * name, either typed or picked with a save-file dialog opened in the old file's folder. OK accepts
 * only a non-empty name that resolves to a different file than the old one. AskNewBackupName runs
 * the dialog and hands back the new name text on acceptance.
 */
#include "rename_backup.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "backup_file_move.h"
#include "user_dialogs.h"

TRenameBackupDialog::TRenameBackupDialog(const QString& oldName, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frename_backup"));
    setWindowTitle(QStringLiteral("Rename Backup"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    edtold = new QLineEdit(oldName, this);
    edtold->setObjectName(QStringLiteral("edtold"));
    edtold->setReadOnly(true);
    edtold->setAccessibleName(QStringLiteral("Old Name"));
    auto* oldLabel = new QLabel(QStringLiteral("&Old Name"), this);
    oldLabel->setBuddy(edtold);
    form->addRow(oldLabel, edtold);

    edtnew = new QLineEdit(this);
    edtnew->setObjectName(QStringLiteral("edtnew"));
    edtnew->setAccessibleName(QStringLiteral("New Name"));
    btnbrowse = new QPushButton(QStringLiteral("..."), this);
    btnbrowse->setObjectName(QStringLiteral("Button1"));
    btnbrowse->setAccessibleName(QStringLiteral("Browse for the new name"));
    btnbrowse->setToolTip(QStringLiteral("Browse for the new name"));
    // The browse button's width is fixed to the width of its "..." text plus 32 pixels, so the
    // field next to it takes the extra space.
    btnbrowse->setMinimumWidth(btnbrowse->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 32);
    btnbrowse->setMaximumWidth(btnbrowse->minimumWidth());
    auto* newRow = new QHBoxLayout;
    newRow->addWidget(edtnew, 1);
    newRow->addWidget(btnbrowse);
    auto* newLabel = new QLabel(QStringLiteral("&New Name"), this);
    newLabel->setBuddy(edtnew);
    form->addRow(newLabel, newRow);
    layout->addLayout(form);

    lbnote = new QLabel(QStringLiteral("Please do not change the file's extension."), this);
    lbnote->setStyleSheet(QStringLiteral("color: #ff0000;"));
    layout->addWidget(lbnote);

    auto* buttons = new QHBoxLayout;
    btnok = new QPushButton(QStringLiteral("OK"), this);
    btnok->setDefault(true);
    btncancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addStretch();
    buttons->addWidget(btnok);
    buttons->addWidget(btncancel);
    layout->addLayout(buttons);

    connect(btnok, &QPushButton::clicked, this, &TRenameBackupDialog::btnokClick);
    connect(btncancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnbrowse, &QPushButton::clicked, this, &TRenameBackupDialog::Button1Click);

    // Tab order starts at the new name and ends on the read-only old name.
    setTabOrder(edtnew, btnbrowse);
    setTabOrder(btnbrowse, btnok);
    setTabOrder(btnok, btncancel);
    setTabOrder(btncancel, edtold);
    edtnew->setFocus();
    // Wide enough for a usual backup path.
    setMinimumWidth(qMax(520, edtold->fontMetrics().horizontalAdvance(oldName) + 160));
    // The height is capped at the size hint, so resizing widens the dialog but does not make it
    // taller.
    setMaximumHeight(sizeHint().height());
}

void TRenameBackupDialog::btnokClick()
{
    // A name made only of blanks counts as empty. The check uses the trimmed text, but the text
    // itself is passed on untrimmed.
    if (edtnew->text().trimmed().isEmpty()) {
        Dialogs().ShowMessage(this, QStringLiteral("The new name is empty."));
        return;
    }
    // File names keep letter case apart: "x.SQL" -> "x.sql" is a rename. A bare name is
    // compared where it leads, in the old file's folder.
    const std::string oldName = edtold->text().toStdString();
    // Both names go through the same resolution, so a bare new name equal to the old file's name
    // is caught.
    if (ResolveNewBackupName(oldName, edtnew->text().toStdString()) == ResolveNewBackupName(oldName, oldName)) {
        Dialogs().ShowMessage(this, QStringLiteral("The two names must be different."));
        return;
    }
    accept();
}

void TRenameBackupDialog::Button1Click()
{
    // The save dialog opens in the old file's folder. Cancelling it leaves the typed name
    // unchanged.
    const QString folder = QFileInfo(edtold->text()).absolutePath();
    QString chosen = Dialogs().SaveFileName(this, QStringLiteral("Rename Backup"), folder, QString());
    if (!chosen.isEmpty())
        edtnew->setText(chosen);
}

// The dialog lives on the stack, so the new name is copied out before it is destroyed. Cancel or
// closing the window returns false and leaves newName as it was.
bool AskNewBackupName(const QString& oldName, QString& newName, QWidget* parent)
{
    TRenameBackupDialog dialog(oldName, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    newName = dialog.edtnew->text();
    return true;
}
