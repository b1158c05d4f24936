/*
 * Builds the restore job editor on the shared job frame: a "Backups" tab holding the
 * restore-backup widget, and a "Decrypt" tab where passwords are added to a list and removed from
 * it. Each password lives only in its item's user-role data, and the item text shows just its
 * place in the list. LoadJobSettings fills the widget from the row's resbackups XML and the list
 * from descryptpwdlist. AddColumns writes the widget's XML, its database text and the CR LF-joined
 * list back. ValidateInput runs the name check first, then the widget's own check, then the shared
 * checks.
 */
#include "restore_edit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "check_tree_view.h"
#include "job_editors.h"
#include "sql_maker.h"
#include "widget_restore_backup.h"
#include "helpers.h"
#include "user_dialogs.h"

namespace {

// The password itself; the list shows none of its characters.
constexpr int kPasswordRole = Qt::UserRole;

}  // namespace

TRestoreJobEditor::TRestoreJobEditor(int jobId, bool copy, QWidget* parent) : TJobEditFrame(jtRestore, jobId, copy, parent)
{
    // Both pages go in through AddPage, so Backups and then Decrypt come before the shared
    // Schedule tab.
    tsbackup = new QWidget(pc);
    tsbackup->setObjectName(QStringLiteral("tsbackup"));
    auto* backupLayout = new QVBoxLayout(tsbackup);
    resbackup = new TWidgetResBackup(tsbackup);
    backupLayout->addWidget(resbackup);
    AddPage(tsbackup, QStringLiteral("Backups"));

    TabSheet3 = new QWidget(pc);
    TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
    auto* pwdLayout = new QVBoxLayout(TabSheet3);
    auto* bar = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Add every password the backups may use:"), TabSheet3);
    edtpwd = new QLineEdit(TabSheet3);
    edtpwd->setObjectName(QStringLiteral("edtpwd"));
    edtpwd->setEchoMode(QLineEdit::Password);
    edtpwd->setAccessibleName(QStringLiteral("Password"));
    label->setBuddy(edtpwd);
    btnadd = new QPushButton(QStringLiteral("Add"), TabSheet3);
    btnadd->setObjectName(QStringLiteral("btnadd"));
    btndelete = new QPushButton(QStringLiteral("Delete"), TabSheet3);
    btndelete->setObjectName(QStringLiteral("btndelete"));
    bar->addWidget(label);
    bar->addWidget(edtpwd, 1);
    bar->addWidget(btnadd);
    bar->addWidget(btndelete);
    pwdLayout->addLayout(bar);
    pwdlist = new QListWidget(TabSheet3);
    pwdlist->setObjectName(QStringLiteral("pwdlist"));
    pwdlist->setAccessibleName(QStringLiteral("Passwords"));
    pwdLayout->addWidget(pwdlist, 1);
    AddPage(TabSheet3, QStringLiteral("Decrypt"));

    connect(btnadd, &QPushButton::clicked, this, &TRestoreJobEditor::btnaddClick);
    connect(btndelete, &QPushButton::clicked, this, &TRestoreJobEditor::btndeleteClick);
    // Return in the password field adds it; it never reaches OK.
    edtpwd->installEventFilter(this);

    resize(900, 620);
}

// Returning true consumes the key press, so the dialog's default button never sees it; every other
// event goes on to the frame's filter.
bool TRestoreJobEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edtpwd && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            btnaddClick();
            return true;
        }
    }
    return TJobEditFrame::eventFilter(watched, event);
}

void TRestoreJobEditor::AddPassword(const QString& password)
{
    // Constructing the item with the list as parent appends it at the end; its visible text comes
    // from NumberPasswords.
    auto* item = new QListWidgetItem(pwdlist);
    item->setData(kPasswordRole, password);
    NumberPasswords();
}

// Renumbering runs after every add and delete, so labels stay consecutive: deleting the second of
// three passwords leaves "1.  **********" and "2.  **********".
void TRestoreJobEditor::NumberPasswords()
{
    // Told apart by their place only: no character, no length.
    for (int i = 0; i < pwdlist->count(); ++i)
        pwdlist->item(i)->setText(QStringLiteral("%1.  **********").arg(i + 1));
}

// Each line becomes one password, in order; QString::fromStdString reads the bytes as UTF-8.
void TRestoreJobEditor::LoadPasswordList(const std::string& text)
{
    for (const std::string& line : SplitLines(text))
        AddPassword(QString::fromStdString(line));
}

// Passwords "a" and "b" give "a\r\nb\r\n"; an empty list gives an empty string, so nothing stray
// is stored.
std::string TRestoreJobEditor::GetPasswordListText() const
{
    std::string text;
    for (int i = 0; i < pwdlist->count(); ++i)
        text += pwdlist->item(i)->data(kPasswordRole).toString().toStdString() + "\r\n";
    return text;
}

void TRestoreJobEditor::btnaddClick()
{
    const QString password = edtpwd->text();
    // An empty field shows a message and leaves both the list and the field as they were.
    if (password.isEmpty()) {
        Dialogs().ShowMessage(this, QStringLiteral("No password is entered."));
        return;
    }
    // The list is stored one password a line.
    if (password.contains(QLatin1Char('\r')) || password.contains(QLatin1Char('\n'))) {
        Dialogs().ShowMessage(this, QStringLiteral("A password cannot hold a line break."));
        return;
    }
    AddPassword(password);
    edtpwd->clear();
}

void TRestoreJobEditor::btndeleteClick()
{
    QListWidgetItem* item = pwdlist->currentItem();
    // A list can keep a current item with nothing selected, so both are checked; deleting the item
    // also removes it from the list.
    if (!item || !item->isSelected()) {
        Dialogs().ShowMessage(this, QStringLiteral("No password is selected."));
        return;
    }
    delete item;
    NumberPasswords();
}

bool TRestoreJobEditor::LoadJobSettings(const TJobRow& row, QString* error)
{
    QString reason;
    // A failed XML read stops the load before the password list is touched; the frame then keeps
    // the dialog from showing.
    if (!resbackup->LoadFromXml(row.resbackups, reason)) {
        if (error)
            *error = QStringLiteral("The restore settings cannot be read: ") + reason;
        return false;
    }
    LoadPasswordList(row.descryptpwdlist);
    return true;
}

bool TRestoreJobEditor::ValidateInput()
{
    if (!CheckJobName())
        return false;
    QString message;
    if (!resbackup->Validate(message))
        return Fail(message, resbackup->tv);
    return CheckSchedule() && CheckUniqueName() && CheckMail();
}

bool TRestoreJobEditor::AddColumns(TSqlMaker& maker, QString*)
{
    // The error is never set, as this step cannot refuse; the password column is one of the
    // frame's secret columns, so masked statements hide it.
    maker.AddString("resbackups", resbackup->SaveToXml());
    maker.AddString("databases", resbackup->GetDatabasesText());
    maker.AddString("descryptpwdlist", GetPasswordListText());
    return true;
}

bool EditRestoreJob(int jobId, bool copy, QWidget* parent)
{
    return RunJobEditor<TRestoreJobEditor>(jobId, copy, parent);
}
