/*
 * The Job Report page lists the rows of tbljobreport for the job type chosen in a tree, shows the
 * chosen report's file coloured line by line in a read-only pane, and deletes one report or all of
 * them from both the Reports folder and the table. A change of tree node runs ListReports, which
 * refills the list; a change of list row runs ShowSelectedReport, which reads the file named in
 * that row. listedNode_ holds the node whose rows are shown, so picking the same node again does
 * not query again, while Refresh always does. ShowJobReport creates the page once per sheet.
 */
#include "job_report.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "manager_data.h"
#include "job_report_settings.h"
#include "manager_helpers.h"
#include "helpers.h"
#include "user_dialogs.h"

namespace fs = std::filesystem;

namespace {

// Data roles of the report rows: the table id under kIdRole and the report file name under
// kFileRole. kTypeRole reuses Qt::UserRole, but only on the tree's nodes, which are a different
// widget, so the two values never meet.
constexpr int kIdRole = Qt::UserRole;
constexpr int kFileRole = Qt::UserRole + 1;
constexpr int kTypeRole = Qt::UserRole;  // tree nodes: job type, -1 for all

// Ends in a slash so that a bare file name can be appended directly.
std::string ReportsFolder()
{
    return DataReportsFolder() + "/";
}

}  // namespace

void AppendReportLine(QTextEdit* pane, const QString& line)
{
    if (line.isEmpty())
        return;
    // Static, so each colour is parsed once per process and not once per line.
    static const QColor level0 = ParseColor(QStringLiteral("#408080"));
    static const QColor level1 = ParseColor(QStringLiteral("#0000ff"));
    static const QColor level2 = ParseColor(QStringLiteral("#ff0000"));
    const std::string text = line.toStdString();
    // Starts from the pane's current colour, which the previous call left as the colour of its own
    // line; that is how a line without a known level digit carries on in the same colour.
    QColor colour = pane->textColor();
    switch (ReportLineLevel(text)) {
    case 0: colour = level0; break;
    case 1: colour = level1; break;
    case 2: colour = level2; break;
    default: break;
    }
    pane->setTextColor(colour);
    QTextDocument* doc = pane->document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    // The first block carries a mark once a line is in it, so an empty first line still counts.
    bool first = doc->isEmpty() && doc->firstBlock().userState() != 1;
    // Every line after the first opens a new block; opening one before the first line would leave
    // an empty line at the top of the pane.
    if (!first)
        cursor.insertBlock();
    // The colour goes into the inserted text's own format because this cursor is separate from the
    // edit's cursor and does not take the colour set on the pane.
    QTextCharFormat format;
    format.setForeground(colour);
    cursor.insertText(QString::fromStdString(ReportLineText(text)), format);
    doc->firstBlock().setUserState(1);
}

// The states 0 to 3 are the jobstate values read in ListReports; any other value gives an empty
// string, so that Status cell stays blank.
QString ReportStateText(int state)
{
    switch (state) {
    case 0: return QStringLiteral("Succeeded.");
    case 1: return QStringLiteral("Partial Succeeded");
    case 2: return QStringLiteral("Failed.");
    case 3: return QStringLiteral("Canceled by user");
    default: return QString();
    }
}

// The types 0 to 2 match the values stored on the tree's child nodes; any other value leaves the
// Type cell blank.
QString JobTypeText(int type)
{
    switch (type) {
    case 0: return QStringLiteral("Backup");
    case 1: return QStringLiteral("Restore");
    case 2: return QStringLiteral("Synchronization");
    default: return QString();
    }
}

TJobReportPage::TJobReportPage(QWidget* sheet) : QWidget(sheet)
{
    setObjectName(QStringLiteral("fjobreport"));
    setWindowTitle(QStringLiteral("Job Report"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);

    auto* buttons = new QHBoxLayout;
    btnrefresh = new QPushButton(QStringLiteral("&Refresh"), this);
    btnrefresh->setToolTip(QStringLiteral("Reload the job reports"));
    btndelete = new QPushButton(QStringLiteral("&Delete"), this);
    btndelete->setToolTip(QStringLiteral("Delete the selected report"));
    btndeleteall = new QPushButton(QStringLiteral("Delete A&ll"), this);
    btndeleteall->setToolTip(QStringLiteral("Delete all reports"));
    btnsettings = new QPushButton(QStringLiteral("&Settings"), this);
    btnsettings->setToolTip(QStringLiteral("Set how long job reports are kept"));
    QStyle* st = style();
    btnrefresh->setIcon(st->standardIcon(QStyle::SP_BrowserReload));
    btndelete->setIcon(st->standardIcon(QStyle::SP_TrashIcon));
    btndeleteall->setIcon(st->standardIcon(QStyle::SP_DialogDiscardButton));
    btnsettings->setIcon(st->standardIcon(QStyle::SP_FileDialogDetailedView));
    for (QPushButton* b : {btnrefresh, btndelete, btndeleteall, btnsettings})
        buttons->addWidget(b);
    buttons->addStretch();
    layout->addLayout(buttons);

    auto* split = new QSplitter(Qt::Horizontal, this);
    auto* treeBox = new QWidget(split);
    auto* treeLayout = new QVBoxLayout(treeBox);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    auto* treeHeader = new QLabel(QStringLiteral("Job &Types"), treeBox);
    treeHeader->setObjectName(QStringLiteral("paneheader"));
    tvlog = new QTreeWidget(treeBox);
    treeHeader->setBuddy(tvlog);
    treeLayout->addWidget(treeHeader);
    treeLayout->addWidget(tvlog);
    tvlog->setObjectName(QStringLiteral("tvlog"));
    tvlog->setAccessibleName(QStringLiteral("Job types"));
    tvlog->setHeaderHidden(true);
    tvlog->setHeaderLabel(QStringLiteral("Job type"));  // what a screen reader names the column
    // The root stores -1, which ListReports reads as "no jobtype filter"; the three children store
    // 0, 1 and 2, which go into the where clause.
    auto* root = new QTreeWidgetItem(tvlog, {QStringLiteral("All Jobs")});
    root->setData(0, kTypeRole, -1);
    root->setIcon(0, st->standardIcon(QStyle::SP_DirIcon));
    const QString kinds[] = {QStringLiteral("Backup"), QStringLiteral("Restore"), QStringLiteral("Synchronization")};
    for (int i = 0; i < 3; ++i) {
        auto* node = new QTreeWidgetItem(root, {kinds[i]});
        node->setData(0, kTypeRole, i);
        node->setIcon(0, st->standardIcon(QStyle::SP_FileIcon));
    }
    tvlog->expandAll();
    // No node is current at the start, so no query runs while the page is built and the list stays
    // empty until the user picks a node.
    tvlog->setCurrentItem(nullptr);
    tvlog->clearSelection();

    auto* right = new QSplitter(Qt::Vertical, split);
    auto* listBox = new QWidget(right);
    auto* listLayout = new QVBoxLayout(listBox);
    listLayout->setContentsMargins(0, 0, 0, 0);
    auto* listHeader = new QLabel(QStringLiteral("Re&ports"), listBox);
    listHeader->setObjectName(QStringLiteral("paneheader"));
    lvdata = new QTreeWidget(listBox);
    listHeader->setBuddy(lvdata);
    listLayout->addWidget(listHeader);
    listLayout->addWidget(lvdata);
    lvdata->setObjectName(QStringLiteral("lvdata"));
    lvdata->setAccessibleName(QStringLiteral("Job reports"));
    lvdata->setRootIsDecorated(false);
    lvdata->setAllColumnsShowFocus(true);
    lvdata->setHeaderLabels({QStringLiteral("Job Date and Time"), QStringLiteral("Job Name"),
                             QStringLiteral("Job Status"), QStringLiteral("Job Type")});
    // The first column is as wide as a timestamp of that shape in the list's font, plus 48 pixels
    // for the state icon shown in that column.
    lvdata->setColumnWidth(0, lvdata->fontMetrics().horizontalAdvance(QStringLiteral("2026-12-13 19:34:05")) + 48);
    lvdata->setColumnWidth(1, 200);
    lvdata->setColumnWidth(2, 120);
    lvdata->setColumnWidth(3, 100);

    auto* messageBox = new QWidget(right);
    auto* messageLayout = new QVBoxLayout(messageBox);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QLabel(QStringLiteral("&Message"), messageBox);
    header->setObjectName(QStringLiteral("paneheader"));
    mmlog = new QTextEdit(messageBox);
    mmlog->setObjectName(QStringLiteral("mmlog"));
    mmlog->setAccessibleName(QStringLiteral("Message"));
    header->setBuddy(mmlog);
    mmlog->setReadOnly(true);
    // Plain text without wrapping keeps each report line on a single row of the pane.
    mmlog->setAcceptRichText(false);
    mmlog->setLineWrapMode(QTextEdit::NoWrap);
    mmlog->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    mmlog->setStyleSheet(QStringLiteral("QTextEdit#mmlog { background-color: #f2f2f2; }"));
    messageLayout->addWidget(header);
    messageLayout->addWidget(mmlog);
    right->addWidget(listBox);
    right->addWidget(messageBox);
    right->setStretchFactor(0, 1);
    right->setStretchFactor(1, 1);
    split->addWidget(treeBox);
    split->addWidget(right);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({180, 600});
    layout->addWidget(split, 1);

    setTabOrder(btnrefresh, btndelete);
    setTabOrder(btndelete, btndeleteall);
    setTabOrder(btndeleteall, btnsettings);
    setTabOrder(btnsettings, tvlog);
    setTabOrder(tvlog, lvdata);
    setTabOrder(lvdata, mmlog);

    // One click emits both currentItemChanged and itemClicked; TreeChanged ignores the node that
    // is already listed, so that click queries only once.
    connect(tvlog, &QTreeWidget::currentItemChanged, this, [this] { TreeChanged(); });
    connect(tvlog, &QTreeWidget::itemClicked, this, [this] { TreeChanged(); });
    connect(lvdata, &QTreeWidget::currentItemChanged, this, [this] { ShowSelectedReport(); });
    connect(btnrefresh, &QPushButton::clicked, this, &TJobReportPage::ListReports);
    connect(btndelete, &QPushButton::clicked, this, &TJobReportPage::DeleteSelected);
    connect(btndeleteall, &QPushButton::clicked, this, &TJobReportPage::DeleteAll);
    connect(btnsettings, &QPushButton::clicked, this, &TJobReportPage::OpenSettings);
}

void TJobReportPage::TreeChanged()
{
    QTreeWidgetItem* node = tvlog->currentItem();
    if (!node || node == listedNode_)
        return;
    listedNode_ = node;
    ListReports();
}

void TJobReportPage::ListReports()
{
    QTreeWidgetItem* node = tvlog->currentItem();
    if (!node)
        return;
    listedNode_ = node;
    {
        // Blocked so that clearing the list does not emit currentItemChanged into
        // ShowSelectedReport for rows that are about to go.
        QSignalBlocker block(lvdata);
        lvdata->clear();
    }
    mmlog->clear();
    int type = node->data(0, kTypeRole).toInt();
    // A type of -1 lists every type, while 0 to 2 filter on jobtype; both list the newest first,
    // with the higher id first when creation_time is equal.
    std::unique_ptr<TQuery> q =
        type < 0 ? OpenQuery("select * from tbljobreport order by creation_time desc, id desc")
                 : OpenQuery("select * from tbljobreport  where jobtype=%d order by creation_time desc, id desc", type);
    // A failed query leaves both the list and the pane empty.
    if (!q)
        return;
    QStyle* st = style();
    for (; !q->Eof(); q->Next()) {
        int state = GetFieldInt(*q, "jobstate");
        auto* item = new QTreeWidgetItem(
            lvdata, {QString::fromStdString(GetFieldStr(*q, "creation_time")),
                     QString::fromStdString(GetFieldStr(*q, "jobname")), ReportStateText(state),
                     JobTypeText(GetFieldInt(*q, "jobtype"))});
        // Only state 0 gets the apply icon; partial success, failure, cancellation and unknown
        // states all get the warning icon.
        item->setIcon(0, st->standardIcon(state == 0 ? QStyle::SP_DialogApplyButton : QStyle::SP_MessageBoxWarning));
        item->setData(0, kIdRole, GetFieldInt(*q, "id"));
        // The file name stays on the row, so showing or deleting a report needs no further query.
        item->setData(0, kFileRole, QString::fromStdString(q->FieldByName("filename").AsString()));
    }
}

void TJobReportPage::ShowSelectedReport()
{
    QTreeWidgetItem* item = lvdata->currentItem();
    if (!item)
        return;
    std::string name = item->data(0, kFileRole).toString().toStdString();
    // A name that IsPlainReportFileName rejects, or a file that cannot be opened, returns early
    // and leaves the pane as it was.
    if (!IsPlainReportFileName(name))
        return;
    std::ifstream in(ReportsFolder() + name, std::ios::binary);
    if (!in)
        return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Repainting is off while the lines are appended, so the pane redraws once; the cursor then
    // goes to the start so the report shows from its top.
    mmlog->setUpdatesEnabled(false);
    mmlog->clear();
    for (const std::string& line : SplitLines(text))
        AppendReportLine(mmlog, QString::fromUtf8(line));
    mmlog->moveCursor(QTextCursor::Start);
    mmlog->setUpdatesEnabled(true);
}

void TJobReportPage::DeleteSelected()
{
    QTreeWidgetItem* item = lvdata->currentItem();
    if (!item) {
        Dialogs().ShowMessage(this, QStringLiteral("Please select a report."));
        return;
    }
    if (!Dialogs().AskYesNo(this, QStringLiteral("Do you really want to delete the selected report?")))
        return;
    std::string name = item->data(0, kFileRole).toString().toStdString();
    // A name that leads out of the Reports folder is not followed: only the row goes.
    if (IsPlainReportFileName(name)) {
        std::string path = ReportsFolder() + name;
        // lstat rather than stat, so a symbolic link is itself unlinked instead of being followed;
        // a directory is left in place.
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            unlink(path.c_str());
    }
    mmlog->clear();
    // The row is removed from the list even when the delete in the table fails.
    if (!ExecSQL("delete from tbljobreport where id=%d", item->data(0, kIdRole).toInt()) && !CatalogBusyShown())
        Dialogs().ShowMessage(this, QStringLiteral("The report could not be deleted."));
    {
        // Signals are blocked so that deleting the current item does not hand an arbitrary row to
        // ShowSelectedReport; the code then makes the top, newest, row current and shows it
        // itself.
        QSignalBlocker block(lvdata);
        delete item;
    }
    if (lvdata->topLevelItemCount() > 0) {
        lvdata->setCurrentItem(lvdata->topLevelItem(0));
        ShowSelectedReport();
    }
}

void TJobReportPage::DeleteAll()
{
    if (!Dialogs().AskYesNo(this, QStringLiteral("Do you really want to clear all reports?")))
        return;
    std::error_code ec;
    std::string folder = ReportsFolder();
    // The error_code forms end the loop on a missing or unreadable folder instead of throwing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kindError;
        // An entry whose kind cannot be read is skipped like a directory; every other .log file
        // goes, whether or not a row names it.
        if (it->is_directory(kindError) || kindError)
            continue;
        if (it->path().extension() == ".log")
            unlink(it->path().c_str());
    }
    mmlog->clear();
    if (!ExecSQL("delete from tbljobreport") && !CatalogBusyShown())
        Dialogs().ShowMessage(this, QStringLiteral("The reports could not all be deleted."));
    // Relists for the current node, so after a successful delete the list comes back empty.
    ListReports();
}

void TJobReportPage::OpenSettings()
{
    ShowReportSettings(this);
}

void ShowJobReport(QWidget* sheet)
{
    // Does nothing on a null sheet or when the sheet already holds a page; the page is added to
    // the sheet's layout only if the sheet has one.
    if (!sheet || sheet->findChild<TJobReportPage*>())
        return;
    auto* page = new TJobReportPage(sheet);
    if (sheet->layout())
        sheet->layout()->addWidget(page);
    page->show();
    page->raise();
}
