/*
 * Collects the options of a conversion to .gz or plain SQL: the files (only shown), an output
 * folder and any number of passwords. The folder is picked through a folder browser into a
 * read-only field; it is loaded from the data ini file on construction and written back in done,
 * whatever the result. The password area grows: text typed into the last masked field appends
 * another, and Passwords returns only the non-empty ones. OK accepts only an existing folder, and
 * AskConvertOptions runs the dialog modally and copies the results out.
 */
#include "convert_backup.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "manager_helpers.h"
#include "data_folder.h"
#include "ini_file.h"
#include "user_dialogs.h"

namespace {

// Ini section and key under which the output folder is remembered.
constexpr const char* kSection = "recently";
constexpr const char* kOutputKey = "convert_output";

}  // namespace

TConvertBackupDialog::TConvertBackupDialog(int mode, const std::vector<TConvertFile>& files, QWidget* parent)
    : QDialog(parent)
{
    // Any mode other than kConvertToGzip gets the plain SQL texts.
    const bool gz = mode == kConvertToGzip;
    setWindowTitle(gz ? QStringLiteral("Convert to .gz File") : QStringLiteral("Convert to Plain SQL Script"));
    auto* layout = new QVBoxLayout(this);

    lb = new QLabel(gz ? QStringLiteral("The following backups will be converted to .gz files:")
                       : QStringLiteral("The following backups will be converted to plain SQL script files:"),
                    this);
    layout->addWidget(lb);
    lstbackups = new QListWidget(this);
    lstbackups->setAccessibleName(QStringLiteral("Backups"));
    for (const TConvertFile& f : files)
        lstbackups->addItem(QString::fromStdString(f.fileName));
    lb->setBuddy(lstbackups);
    layout->addWidget(lstbackups, 1);

    auto* outputLabel = new QLabel(QStringLiteral("&Output Folder"), this);
    layout->addWidget(outputLabel);
    auto* outputRow = new QHBoxLayout;
    edtoutput = new QLineEdit(this);
    edtoutput->setReadOnly(true);
    edtoutput->setAccessibleName(QStringLiteral("Output Folder"));
    outputLabel->setBuddy(edtoutput);
    Button3 = new QPushButton(QStringLiteral("..."), this);
    Button3->setAccessibleName(QStringLiteral("Select the output folder"));
    Button3->setToolTip(QStringLiteral("Select the output folder"));
    // As wide as four dots of text plus 24 pixels.
    Button3->setFixedWidth(Button3->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 24);
    outputRow->addWidget(edtoutput, 1);
    outputRow->addWidget(Button3);
    layout->addLayout(outputRow);

    auto* hint = new QLabel(QStringLiteral("If the backups are encrypted, enter their passwords, one in each field."), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    // One masked field a password; typing into the last one opens the next.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::StyledPanel);
    mmpwd = new QWidget(scroll);
    passwordLayout_ = new QVBoxLayout(mmpwd);
    passwordLayout_->setContentsMargins(4, 4, 4, 4);
    // The stretch comes first and fields are inserted above it, so they stack from the top.
    passwordLayout_->addStretch();
    scroll->setWidget(mmpwd);
    scroll->setMinimumHeight(fontMetrics().height() * 5);
    layout->addWidget(scroll);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    OK = new QPushButton(QStringLiteral("OK"), this);
    OK->setDefault(true);
    Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(OK);
    buttons->addWidget(Cancel);
    layout->addLayout(buttons);

    // The first field is made once OK exists so the tab chain can run list, folder, button, first
    // field, OK, Cancel; later fields slot in after the previous one.
    QLineEdit* first = AddPasswordField();
    hint->setBuddy(first);
    setTabOrder(lstbackups, edtoutput);
    setTabOrder(edtoutput, Button3);
    setTabOrder(Button3, first);
    setTabOrder(first, OK);
    setTabOrder(OK, Cancel);

    connect(Button3, &QPushButton::clicked, this, &TConvertBackupDialog::Button3Click);
    connect(OK, &QPushButton::clicked, this, &TConvertBackupDialog::OKClick);
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);

    TIniFile ini(DataIniFile());
    // Empty when no folder was remembered.
    edtoutput->setText(QString::fromStdString(ini.ReadString(kSection, kOutputKey, "")));
    lstbackups->setFocus();
    resize(560, 460);
}

QLineEdit* TConvertBackupDialog::AddPasswordField()
{
    auto* field = new QLineEdit(mmpwd);
    field->setEchoMode(QLineEdit::Password);
    field->setAccessibleName(QStringLiteral("Password %1").arg(passwordFields_.size() + 1));
    // count() - 1 is the stretch's place, so each new field lands just above it.
    passwordLayout_->insertWidget(passwordLayout_->count() - 1, field);
    field->show();  // at once, so that Tab reaches it while the dialog is up
    if (!passwordFields_.isEmpty())
        setTabOrder(passwordFields_.last(), field);
    passwordFields_.append(field);
    connect(field, &QLineEdit::textChanged, this, [this, field](const QString& text) {
        // Only the last field adds one: typing into field 1 adds field 2, and typing into field 1
        // again adds nothing. Clearing a field removes none.
        if (!text.isEmpty() && field == passwordFields_.last())
            AddPasswordField();
    });
    return field;
}

QStringList TConvertBackupDialog::Passwords() const
{
    QStringList list;
    for (QLineEdit* field : passwordFields_)
        if (!field->text().isEmpty())
            list << field->text();
    return list;
}

void TConvertBackupDialog::Button3Click()
{
    QString folder = edtoutput->text();
    // The current folder is the browser's start; the field changes only when the browser returns
    // true.
    if (BrowseForFolder(this, QStringLiteral("Please select the output folder"), folder))
        edtoutput->setText(folder);
}

void TConvertBackupDialog::OKClick()
{
    const QString folder = edtoutput->text();
    if (folder.isEmpty()) {
        Dialogs().ShowMessage(this, QStringLiteral("Please select the output folder."));
        return;
    }
    // Also false when the path names a file.
    if (!QFileInfo(folder).isDir()) {
        Dialogs().ShowMessage(this, QStringLiteral("The output folder does not exist."));
        return;
    }
    accept();
}

// Every way of closing passes here, so Cancel and Escape store the folder too, even an empty one.
void TConvertBackupDialog::done(int result)
{
    // The folder is remembered however the dialog ends.
    TIniFile ini(DataIniFile());
    ini.WriteString(kSection, kOutputKey, edtoutput->text().toStdString());
    QDialog::done(result);
}

bool AskConvertOptions(const std::vector<TConvertFile>& files, QStringList& passwords, QString& outputFolder, int mode,
                       QWidget* parent)
{
    TConvertBackupDialog dialog(mode, files, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    passwords = dialog.Passwords();
    // Read after exec while the dialog still lives on the stack.
    outputFolder = dialog.edtoutput->text();
    return true;
}
