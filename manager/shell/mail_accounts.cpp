/*
 * Lists the rows of the mailsettings table and lets the user add, edit and delete them. records_
 * and the tree rows are filled together by AddItem and stay in the same order, so a row index
 * picks the matching record. New and edited values come from EditMailServer, pass a
 * case-insensitive alias check against the listed rows, and are written with SQL from
 * SaveStatement; the list changes only after the statement succeeds. A new account's id comes from
 * a checksum of its alias, moved on past ids already in the table.
 */
#include "mail_accounts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPalette>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "manager_data.h"
#include "hotlink_label.h"
#include "manager_helpers.h"
#include "sql_maker.h"
#include "user_dialogs.h"

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string Lower(const std::string& text)
{
    // Lowering goes through QString, so letters beyond ASCII are lowered too.
    return QString::fromStdString(text).toLower().toStdString();
}

// The insert form carries the id as a column; the update form leaves the id out and names it in
// the where clause, e.g. "... where id=7".
std::string SaveStatement(const TMailServerSetting& s, bool insert)
{
    TSqlMaker maker("mailsettings", 0);
    if (insert) {
        maker.SetInsertMode();
        maker.AddInteger("id", s.id);
    } else {
        maker.SetUpdateMode();
    }
    maker.AddString("setting_alias", s.alias);
    maker.AddString("mailserver", s.server);
    maker.AddInteger("mailport", s.port);
    maker.AddInteger("mailauth", s.auth ? 1 : 0);
    maker.AddString("mailaccount", s.account);
    maker.AddString("mailpassword", s.password);
    maker.AddString("mailsender", s.sender);
    maker.AddInteger("usessl", s.ssl ? 1 : 0);
    std::string sql = maker.GetSql();
    if (!insert)
        sql += " where id=" + std::to_string(s.id);
    return sql;
}

}  // namespace

TMailAccountsDialog::TMailAccountsDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Mail Accounts"));
    setObjectName(QStringLiteral("fmailman"));
    auto* layout = new QVBoxLayout(this);
    auto* links = new QHBoxLayout;
    // Each link gets the hint as tooltip, status tip and accessible description, and its caption
    // as accessible name.
    auto link = [&](const QString& caption, const QString& hint) {
        auto* l = new THotlinkLabel(caption, this);
        l->SetNormalColor(palette().color(QPalette::WindowText));
        l->SetHotColor(Qt::blue);
        l->setToolTip(hint);
        l->setStatusTip(hint);
        l->setAccessibleName(caption.trimmed());
        l->setAccessibleDescription(hint);
        links->addWidget(l);
        return l;
    };
    btnnew = link(QStringLiteral("New Account"), QStringLiteral("Create a new mail account"));
    btnedit = link(QStringLiteral("Edit"), QStringLiteral("Edit the selected mail account"));
    btndelete = link(QStringLiteral("Delete"), QStringLiteral("Delete the selected mail account"));
    btnrefresh = link(QStringLiteral("Refresh"), QStringLiteral("Reload the mail accounts"));
    btnclose = link(QStringLiteral("Close"), QStringLiteral("Close this window"));
    links->addStretch();
    layout->addLayout(links);

    lvdata = new QTreeWidget(this);
    lvdata->setObjectName(QStringLiteral("lvdata"));
    lvdata->setAccessibleName(QStringLiteral("Mail accounts"));
    lvdata->setRootIsDecorated(false);
    lvdata->setUniformRowHeights(true);
    lvdata->setAlternatingRowColors(true);
    lvdata->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvdata->setSelectionMode(QAbstractItemView::SingleSelection);
    lvdata->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvdata->setHeaderLabels({QStringLiteral("Name / Alias"), QStringLiteral("SMTP Server"), QStringLiteral("Port"),
                             QStringLiteral("Email Address"), QStringLiteral("User Name"),
                             QStringLiteral("Requires Authentication")});
    // One width per header label, in the same order.
    const int widths[] = {150, 120, 80, 120, 110, 150};
    for (int i = 0; i < 6; ++i)
        lvdata->setColumnWidth(i, widths[i]);
    layout->addWidget(lvdata, 1);

    connect(btnnew, &THotlinkLabel::clicked, this, &TMailAccountsDialog::NewServer);
    connect(btnedit, &THotlinkLabel::clicked, this, &TMailAccountsDialog::EditSelected);
    connect(btndelete, &THotlinkLabel::clicked, this, &TMailAccountsDialog::DeleteSelected);
    connect(btnrefresh, &THotlinkLabel::clicked, this, &TMailAccountsDialog::ListMailServers);
    connect(btnclose, &THotlinkLabel::clicked, this, &QDialog::reject);
    connect(lvdata, &QTreeWidget::itemDoubleClicked, this, &TMailAccountsDialog::EditSelected);
    // The filter lets Enter and Delete on the list act on the selected account.
    lvdata->installEventFilter(this);

    setTabOrder(btnnew, btnedit);
    setTabOrder(btnedit, btndelete);
    setTabOrder(btndelete, btnrefresh);
    setTabOrder(btnrefresh, btnclose);
    setTabOrder(btnclose, lvdata);
    resize(780, 360);
    ListMailServers();
    lvdata->setFocus();
}

bool TMailAccountsDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Enter edits the selected account, Delete removes it.
    if (watched == lvdata && event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            EditSelected();
            // Returning true keeps the key from reaching the tree.
            return true;
        }
        if (key == Qt::Key_Delete) {
            DeleteSelected();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TMailAccountsDialog::FillItem(QTreeWidgetItem* item, const TMailServerSetting& s)
{
    item->setText(0, Q(s.alias));
    item->setText(1, Q(s.server));
    item->setText(2, QString::number(s.port));
    item->setText(3, Q(s.sender));
    item->setText(4, Q(s.account));
    // The password and the SSL flag are kept in the record but not shown.
    item->setText(5, s.auth ? QStringLiteral("Yes") : QStringLiteral("No"));
}

void TMailAccountsDialog::AddItem(const TMailServerSetting& setting)
{
    // records_ and the tree rows must grow together; every other method relies on a row index
    // matching a record index.
    records_.push_back(setting);
    FillItem(new QTreeWidgetItem(lvdata), setting);
}

void TMailAccountsDialog::ListMailServers()
{
    lvdata->clear();
    records_.clear();
    // If the query cannot be opened the list stays empty.
    std::unique_ptr<TQuery> q = OpenQuery("%s", "select * from mailsettings");
    if (!q)
        return;
    for (; !q->Eof(); q->Next()) {
        TMailServerSetting s;
        s.id = GetFieldInt(*q, "id");
        s.alias = GetFieldStr(*q, "setting_alias");
        s.server = GetFieldStr(*q, "mailserver");
        s.port = GetFieldInt(*q, "mailport");
        s.sender = GetFieldStr(*q, "mailsender");
        s.account = GetFieldStr(*q, "mailaccount");
        s.password = GetFieldStr(*q, "mailpassword");
        s.auth = GetFieldInt(*q, "mailauth") != 0;
        s.ssl = GetFieldInt(*q, "usessl") != 0;
        AddItem(s);
    }
}

bool TMailAccountsDialog::AliasUsed(const std::string& alias, int skip) const
{
    const QString wanted = Q(alias).trimmed();
    // Compared against the text shown in column 0, trimmed and ignoring case, so "Office " and
    // "office" count as the same alias.
    for (int i = 0; i < lvdata->topLevelItemCount(); ++i)
        if (i != skip && lvdata->topLevelItem(i)->text(0).trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool TMailAccountsDialog::NewAccountId(const std::string& alias, int32_t& id)
{
    // Jobs name their account by id, so an id stays with its first alias for good; a new
    // account whose checksum is taken (a renamed account's old alias, or a coincidence)
    // moves on to the next free value. 0 stands for "no account" in a job.
    uint32_t candidate = static_cast<uint32_t>(MailAliasCrc(Lower(alias)));
    for (;;) {
        // 0 is skipped because jobs use it for "no account".
        if (candidate != 0) {
            std::unique_ptr<TQuery> q = OpenQuery("select count(*) as rc from mailsettings where id=%d",
                                                  static_cast<int32_t>(candidate));
            // A failed query ends the search with false instead of trying further values.
            if (!q || q->Eof())
                return false;
            if (GetFieldInt(*q, "rc") == 0) {
                // Values above 2147483647 become negative ids, e.g. 0xFFFFFFFF is stored as -1.
                id = static_cast<int32_t>(candidate);
                return true;
            }
        }
        // At 0xFFFFFFFF the unsigned value wraps to 0, which is skipped on the next pass.
        ++candidate;
    }
}

void TMailAccountsDialog::NewServer()
{
    TMailServerSetting s;
    s.alias = "New Mail Account";
    s.port = 25;
    s.auth = true;
    s.ssl = false;
    for (;;) {
        // EditMailServer has applied the user's entries to s, so after a taken alias the editor
        // reopens with what the user typed.
        if (!EditMailServer(s, this))
            return;
        // -1 compares against every row.
        if (!AliasUsed(s.alias, -1))
            break;
        Dialogs().ShowMessage(this, QStringLiteral("The alias is already taken."));
    }
    if (!NewAccountId(s.alias, s.id) || !ExecSQL("%s", SaveStatement(s, true).c_str())) {
        // When the catalogue-busy message has already been shown, no second message follows.
        if (!CatalogBusyShown())
            Dialogs().ShowMessage(this, QStringLiteral("The mail account could not be saved."));
        return;
    }
    AddItem(s);
    // The new account was appended last, so the last row is selected.
    lvdata->setCurrentItem(lvdata->topLevelItem(lvdata->topLevelItemCount() - 1));
}

void TMailAccountsDialog::EditSelected()
{
    QTreeWidgetItem* item = lvdata->currentItem();
    if (!item || !item->isSelected())
        return;
    const int row = lvdata->indexOfTopLevelItem(item);
    if (row < 0 || row >= static_cast<int>(records_.size()))
        return;
    // The copy keeps records_ unchanged when the editor is cancelled or the update fails.
    TMailServerSetting copy = records_[row];
    for (;;) {
        if (!EditMailServer(copy, this))
            return;
        // The row being edited is skipped, so keeping its own alias is allowed.
        if (!AliasUsed(copy.alias, row))
            break;
        Dialogs().ShowMessage(this, QStringLiteral("The alias is already taken."));
    }
    if (!ExecSQL("%s", SaveStatement(copy, false).c_str())) {
        if (!CatalogBusyShown())
            Dialogs().ShowMessage(this, QStringLiteral("The mail account could not be saved."));
        return;
    }
    records_[row] = copy;
    FillItem(item, copy);
}

void TMailAccountsDialog::DeleteSelected()
{
    QTreeWidgetItem* item = lvdata->currentItem();
    // Unlike EditSelected, an empty selection is told to the user.
    if (!item || !item->isSelected()) {
        Dialogs().ShowMessage(this, QStringLiteral("Please select a mail account."));
        return;
    }
    const int row = lvdata->indexOfTopLevelItem(item);
    if (row < 0 || row >= static_cast<int>(records_.size()))
        return;
    if (!Dialogs().AskYesNo(this, QStringLiteral("Do you really want to delete the mail account ") + Q(records_[row].alias) +
                                      QStringLiteral("?")))
        return;
    // The table row is deleted first; records_ and the tree change only after that succeeds.
    if (!ExecSQL("delete from mailsettings where id = %d", records_[row].id)) {
        if (!CatalogBusyShown())
            Dialogs().ShowMessage(this, QStringLiteral("The mail account could not be deleted."));
        return;
    }
    records_.erase(records_.begin() + row);
    // Deleting the item also removes it from the tree, keeping rows and records_ aligned after the
    // erase.
    delete item;
}

void ShowMailServerList(QWidget* parent)
{
    TMailAccountsDialog dialog(parent);
    dialog.exec();
}
