/*
 * Shows a dialog where the user corrects the server, database, level, table, format and output
 * type that were read from a backup file's name. LoadEntry fills the fields from a TBackupInfo and
 * remembers the raw names. The OK button runs ValidateInput and closes the dialog only when every
 * check passes. SaveEntry then writes the fields back into the record. EditBackupInfo runs that
 * sequence modally on the stack, and it leaves the record untouched when the user cancels.
 */
#include "change_backup_info.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "helpers.h"
#include "user_dialogs.h"

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// The field's text trimmed, or the kept name trimmed while the field shows it as loaded.
std::string Trimmed(const TKeptText& kept, const QLineEdit* edit)
{
    return TrimText(kept.ToSave(edit->text(), edit->text().trimmed().toStdString()));
}

}  // namespace

TChangeBackupInfoDialog::TChangeBackupInfoDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fchangebackupinfo"));
    setWindowTitle(QStringLiteral("Correct Backup Information"));
    auto* layout = new QVBoxLayout(this);
    lbbackup = new QLabel(this);
    lbbackup->setObjectName(QStringLiteral("lbbackup"));
    lbbackup->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = lbbackup->font();
    bold.setBold(true);
    lbbackup->setFont(bold);
    layout->addWidget(lbbackup);

    auto* form = new QFormLayout;
    // The label's "&" letter gives the field a keyboard mnemonic through its buddy, while the
    // accessible name is the plain word without it.
    auto row = [&](const QString& label, QWidget* field, const QString& name) {
        field->setAccessibleName(name);
        auto* text = new QLabel(label, this);
        text->setBuddy(field);
        form->addRow(text, field);
    };
    edtserver = new QLineEdit(this);
    edtserver->setMaxLength(50);
    row(QStringLiteral("&Server"), edtserver, QStringLiteral("Server"));
    edtdb = new QLineEdit(this);
    edtdb->setMaxLength(255);
    row(QStringLiteral("&Database"), edtdb, QStringLiteral("Database"));
    cmblevel = new QComboBox(this);
    cmblevel->addItems({QStringLiteral("Database"), QStringLiteral("Table")});
    row(QStringLiteral("Backup &Level"), cmblevel, QStringLiteral("Backup Level"));
    edttable = new QLineEdit(this);
    edttable->setMaxLength(255);
    row(QStringLiteral("&Table Name"), edttable, QStringLiteral("Table Name"));
    cmbformat = new QComboBox(this);
    cmbformat->addItems({QStringLiteral("Velmor Backup File Format (*.bak)"), QStringLiteral("Plain SQL script file (*.sql)"),
                         QStringLiteral("Gzip file (*.gz)")});
    row(QStringLiteral("Backup &Format"), cmbformat, QStringLiteral("Backup Format"));
    // What the dump holds: restore jobs feed only SQL dumps to the mysql program.
    cmbfiletype = new QComboBox(this);
    cmbfiletype->addItems({QStringLiteral("SQL script"), QStringLiteral("XML")});
    row(QStringLiteral("&Output Type"), cmbfiletype, QStringLiteral("Output Type"));
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    // As the default button, OK is what Enter presses, so Enter also goes through validation.
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    layout->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, [this] {
        if (ValidateInput())
            accept();
    });
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    // The table name matters at table level only.
    connect(cmblevel, &QComboBox::currentIndexChanged, this, [this](int level) { edttable->setEnabled(level != 0); });

    setTabOrder(edtserver, edtdb);
    setTabOrder(edtdb, cmblevel);
    setTabOrder(cmblevel, edttable);
    setTabOrder(edttable, cmbformat);
    setTabOrder(cmbformat, cmbfiletype);
    setTabOrder(cmbfiletype, Button1);
    setTabOrder(Button1, Button2);
    setMinimumWidth(440);
}

void TChangeBackupInfoDialog::LoadEntry(const TBackupInfo& info)
{
    lbbackup->setText(Q(info.filename));
    edtserver->setText(Q(info.servername));
    edtdb->setText(Q(info.dbname));
    edttable->setText(Q(info.tablename));
    // Load runs after setText because setText cuts a name down to the field's maximum length. The
    // kept copy has to match what the field really shows, or an untouched field would look edited.
    keptServer_.Load(info.servername, edtserver->text());
    keptDb_.Load(info.dbname, edtdb->text());
    keptTable_.Load(info.tablename, edttable->text());
    // A level or format outside the list shows no choice (-1). ValidateInput then makes the user
    // pick one before OK succeeds.
    cmblevel->setCurrentIndex(info.level >= 0 && info.level < cmblevel->count() ? info.level : -1);
    // This is set directly because currentIndexChanged fires only on a change. The combo already
    // stands at 0 after addItems, so loading a database-level record would otherwise leave the
    // table field enabled.
    edttable->setEnabled(cmblevel->currentIndex() != 0);
    cmbformat->setCurrentIndex(info.format >= 0 && info.format < cmbformat->count() ? info.format : -1);
    // Any value other than 1 is shown as an SQL script.
    cmbfiletype->setCurrentIndex(info.outputfiletype == 1 ? 1 : 0);
    edtserver->setFocus();
}

bool TChangeBackupInfoDialog::ValidateInput()
{
    auto fail = [this](QWidget* field, const QString& text) {
        Dialogs().ShowMessage(this, text);
        field->setFocus();
        return false;
    };
    // The checks follow the order of the form, so the message and the focus go to the topmost
    // field that fails. The output type has no check because it always holds a choice.
    if (edtserver->text().trimmed().isEmpty())
        return fail(edtserver, QStringLiteral("The server name cannot be empty."));
    if (edtdb->text().trimmed().isEmpty())
        return fail(edtdb, QStringLiteral("The database name cannot be empty."));
    if (cmblevel->currentIndex() < 0)
        return fail(cmblevel, QStringLiteral("Please choose the backup level."));
    if (cmblevel->currentIndex() == 1 && edttable->text().trimmed().isEmpty())
        return fail(edttable, QStringLiteral("The table name cannot be empty."));
    if (cmbformat->currentIndex() < 0)
        return fail(cmbformat, QStringLiteral("Please choose the backup format."));
    return true;
}

void TChangeBackupInfoDialog::SaveEntry(TBackupInfo& info) const
{
    info.servername = Trimmed(keptServer_, edtserver);
    info.dbname = Trimmed(keptDb_, edtdb);
    // The combo indexes are stored as the record's codes: level 0 or 1, and format in list order.
    // The order of the items therefore has to match those codes.
    info.level = cmblevel->currentIndex();
    // A database-level backup has no table, whatever the field still holds.
    info.tablename = info.level == 1 ? Trimmed(keptTable_, edttable) : std::string();
    info.format = cmbformat->currentIndex();
    info.outputfiletype = cmbfiletype->currentIndex() == 1 ? 1 : 0;
    // Both error flags are cleared. The record now counts as corrected, and each save adds another
    // "Corrected. " in front of the message.
    info.errorflags = 0;
    info.message = "Corrected. " + info.message;
}

bool EditBackupInfo(TBackupInfo& info, QWidget* parent)
{
    TChangeBackupInfoDialog dialog(parent);
    dialog.LoadEntry(info);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    dialog.SaveEntry(info);
    return true;
}
