/*
 * Shows the tblserver rows in a four-column list and lets the user add, edit, delete and reload
 * them, either as a page placed in a tab's sheet or inside a modal dialog with a Close button.
 * Adding and editing go through EditServer, and deleting goes through the shared row deletion.
 * After an editor ends with OK, the list is reloaded from the catalogue, and the server that was
 * selected stays selected if it is still there. Each item carries its row id in column 0 under
 * kIdRole, which is where SelectedId reads it back.
 */
#include "server_list.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLayout>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "manager_data.h"
#include "manager_helpers.h"
#include "server_edit.h"
#include "user_dialogs.h"

namespace {

// Where SelectedRowId looks for a row's catalogue id.
constexpr int kIdRole = Qt::UserRole;

}  // namespace

// modal_ only changes the margins: as a tab page the list fills the sheet edge to edge, while
// inside the dialog the layout keeps its default margins.
TServerListPage::TServerListPage(QWidget* parent, bool modal) : QWidget(parent), modal_(modal)
{
    setObjectName(QStringLiteral("fserverman"));
    setWindowTitle(QStringLiteral("Server Manager"));
    auto* layout = new QVBoxLayout(this);
    if (!modal_)
        layout->setContentsMargins(0, 0, 0, 0);

    auto* toolbar = new QHBoxLayout;
    // Each toolbar button is flat, uses the same hint as both tooltip and status tip, and is added
    // in call order, which is also its order on screen.
    auto button = [&](const QString& caption, const QString& hint) {
        auto* b = new QPushButton(caption, this);
        b->setFlat(true);
        b->setToolTip(hint);
        b->setStatusTip(hint);
        toolbar->addWidget(b);
        return b;
    };
    btnnew = button(QStringLiteral("&New Server"), QStringLiteral("Configure a new MySQL server"));
    btnedit = button(QStringLiteral("&Edit"), QStringLiteral("Edit the selected MySQL server"));
    btndelete = button(QStringLiteral("&Delete"), QStringLiteral("Delete the selected MySQL server"));
    btnrefresh = button(QStringLiteral("&Refresh"), QStringLiteral("Reload the MySQL servers"));
    toolbar->addStretch();
    layout->addLayout(toolbar);

    lv = new QTreeWidget(this);
    lv->setObjectName(QStringLiteral("lv"));
    lv->setAccessibleName(QStringLiteral("MySQL servers"));
    lv->setRootIsDecorated(false);
    lv->setUniformRowHeights(true);
    lv->setAlternatingRowColors(true);
    // One whole row at a time and no editing in place, so a row changes only through the editor
    // dialog.
    lv->setSelectionBehavior(QAbstractItemView::SelectRows);
    lv->setSelectionMode(QAbstractItemView::SingleSelection);
    lv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lv->setHeaderLabels({QStringLiteral("Name / Alias"), QStringLiteral("Host"), QStringLiteral("Port"),
                         QStringLiteral("User")});
    lv->setColumnWidth(0, 150);
    lv->setColumnWidth(1, 150);
    lv->setColumnWidth(2, 100);
    lv->setColumnWidth(3, 150);
    // Delete removes the selected server, Enter edits it.
    InstallListKeys(lv, [this] { DeleteSelected(); }, [this] { EditSelected(); });
    layout->addWidget(lv, 1);

    connect(btnnew, &QPushButton::clicked, this, &TServerListPage::NewServer);
    connect(btnedit, &QPushButton::clicked, this, &TServerListPage::EditSelected);
    connect(btndelete, &QPushButton::clicked, this, &TServerListPage::DeleteSelected);
    connect(btnrefresh, &QPushButton::clicked, this, &TServerListPage::ListServers);
    // A double-click runs EditSelected, the same as the Edit button, so it acts on the selected
    // row.
    connect(lv, &QTreeWidget::itemDoubleClicked, this, &TServerListPage::EditSelected);

    setTabOrder(btnnew, btnedit);
    setTabOrder(btnedit, btndelete);
    setTabOrder(btndelete, btnrefresh);
    setTabOrder(btnrefresh, lv);

    // The list is filled during construction, so the page already shows the catalogue the first
    // time it is visible.
    ListServers();
}

void TServerListPage::ListServers()
{
    // The selection is read before clear() deletes the items; with 0 (no selection) nothing is
    // reselected after the reload.
    const int keep = SelectedId();
    lv->clear();
    std::unique_ptr<TQuery> q = OpenQuery("%s", "select * from tblserver order by servername");
    // A failed query returns with the list already cleared.
    if (!q)
        return;
    for (; !q->Eof(); q->Next()) {
        auto* item = new QTreeWidgetItem(lv);
        item->setText(0, QString::fromStdString(GetFieldStr(*q, "servername")));
        item->setText(1, QString::fromStdString(GetFieldStr(*q, "dbhost")));
        item->setText(2, QString::number(GetFieldInt(*q, "port")));
        item->setText(3, QString::fromStdString(GetFieldStr(*q, "dbuser")));
        int id = GetFieldInt(*q, "id");
        // The id is stored on column 0 under kIdRole, which is where SelectedId finds it.
        item->setData(0, kIdRole, id);
        if (id == keep && keep != 0)
            lv->setCurrentItem(item);
    }
}

int TServerListPage::SelectedId() const
{
    return SelectedRowId(lv);
}

void TServerListPage::NewServer()
{
    // EditServer gives true only after a save, so Cancel skips the reload.
    if (EditServer(0, this))
        ListServers();
}

void TServerListPage::EditSelected()
{
    int id = SelectedId();
    // With no selected row there is nothing to edit, so no editor opens.
    if (id == 0)
        return;
    if (EditServer(id, this))
        ListServers();
}

void TServerListPage::DeleteSelected()
{
    // Passes tblserver as the table and the three texts for no selection, the confirmation and the
    // failure to the shared deletion.
    DeleteSelectedRow(this, lv, "tblserver", QStringLiteral("Please select a server."),
                      QStringLiteral("Do you really want to delete the selected server?"), QStringLiteral("The server could not be deleted."));
}

void ShowServerList(QWidget* sheet)
{
    // A null sheet, or one that already holds a page, is left alone, so repeated calls never put a
    // second list in the tab.
    if (!sheet || sheet->findChild<TServerListPage*>())
        return;
    auto* page = new TServerListPage(sheet, false);
    // The page is added to the sheet's layout only if the sheet has one; otherwise it is just a
    // child of the sheet.
    if (sheet->layout())
        sheet->layout()->addWidget(page);
    page->show();
    page->raise();
}

void ShowServerListModal(QWidget* parent)
{
    // The dialog lives on the stack and exec() blocks until Close rejects it; the page, layout and
    // buttons are its children and are destroyed with it.
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Server Manager"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* page = new TServerListPage(&dialog, true);
    layout->addWidget(page, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(475, 350);
    // Focus starts on the list, so the keyboard acts on the rows at once.
    page->lv->setFocus();
    dialog.exec();
}
