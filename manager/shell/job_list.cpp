#include "job_list.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "manager_data.h"
#include "job_editors.h"
#include "job_report.h"
#include "main_window.h"
#include "manager_helpers.h"
#include "codes.h"
#include "data_folder.h"
#include "helpers.h"
#include "user_dialogs.h"

namespace {

// Where SelectedRowId looks for a row's catalogue id.
constexpr int kIdRole = Qt::UserRole;

// A row of the list, ordered as its page sorts: by job id while the page's direction is 0,
// else by the text of the sort column, letter case aside (dates and numbers as text).
class TJobItem : public QTreeWidgetItem {
public:
    TJobItem(const QStringList& cells, const int* direction, const int* column)
        : QTreeWidgetItem(cells), direction_(direction), column_(column)
    {
    }
    bool operator<(const QTreeWidgetItem& other) const override
    {
        if (*direction_ == 0 || *column_ < 0)
            return data(0, kIdRole).toInt() < other.data(0, kIdRole).toInt();
        return QString::compare(text(*column_), other.text(*column_), Qt::CaseInsensitive) < 0;
    }

private:
    const int* direction_;
    const int* column_;
};

// Draws its column's text shortened in the middle: the start and the end of a path tell
// more than either alone.
class TMiddleElideDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideMiddle;
    }
};

// How a column takes its width when the page fits the columns to the list.
enum TColumnFit {
    cfText,   // its content, within bounds
    cfDate,   // as wide as any date: never shortened
    cfState,  // as wide as any state: never shortened
    cfRest,   // shares what the others leave, shortened when that is too little
};

struct TColumnPlan {
    const char* caption;
    TColumnFit fit;
    int least, most;  // bounds of a cfText column, the least width of a cfRest one (never
                      // below its caption)
    bool middle;      // shortened in the middle
};

// The columns of each page, in order. Name, last run, next run and state are what a user
// looks for: the columns between them give way so that these stay in view.
const std::vector<TColumnPlan>& ColumnsOf(int jobType)
{
    static const std::vector<TColumnPlan> backup = {
        {"Job Name", cfText, 110, 240, false},    {"Server", cfText, 60, 140, false},
        {"Database", cfRest, 70, 0, false},       {"Backup Folder", cfRest, 80, 0, true},
        {"Last Run Time", cfDate, 0, 0, false},  {"Next Run Time", cfDate, 0, 0, false},
        {"Status", cfState, 0, 0, false},
    };
    static const std::vector<TColumnPlan> others = {
        {"Job Name", cfText, 110, 260, false},   {"Database", cfRest, 100, 0, false},
        {"Last Run Time", cfDate, 0, 0, false},  {"Next Run Time", cfDate, 0, 0, false},
        {"Status", cfState, 0, 0, false},
    };
    return jobType == jtBackup ? backup : others;
}

// What the three pages call their parts.
struct TJobPageTexts {
    const char* caption;
    const char* listName;    // the list, for screen readers
    const char* newCaption;
    const char* newHint;
    const char* editHint;
    const char* copyHint;
};

const TJobPageTexts kPageTexts[3] = {
    {"Backup", "Backup jobs", "Ne&w Backup", "New backup job", "Edit selected backup job",
     "Create a new job from an existing job"},
    {"Restore", "Restore jobs", "Ne&w Restore", "New restore job", "Edit selected restore job",
     "Create a new job from an existing job"},
    {"Synchronize", "Synchronization jobs", "Ne&w Job", "New synchronization job", "Edit selected synchronization job",
     "Create a new job from an existing job"},
};

const TJobPageTexts& TextsOf(int jobType)
{
    return kPageTexts[jobType >= jtBackup && jobType <= jtSync ? jobType : jtBackup];
}

std::string ReplaceLineBreaks(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += ',';
            ++i;
        } else if (c == '\r' || c == '\n') {
            // The readers take a lone CR or LF as a line end too.
            out += ',';
        } else {
            out += c;
        }
    }
    return out;
}

QString Text(const std::string& s)
{
    return QString::fromStdString(s);
}

QString WithoutMnemonic(QString caption)
{
    return caption.remove(QLatin1Char('&'));
}

}  // namespace

QString JobDatabaseColumnText(bool isexclude, bool usefilter, const std::string& databases,
                              const std::string& filters)
{
    std::string text = ReplaceLineBreaks(TrimText(usefilter ? filters : databases));
    if (!isexclude)
        return Text(text);
    if (!usefilter && text.empty())
        text = "None";
    return QStringLiteral("Exclude: ") + Text(text);
}

TJobListPage::TJobListPage(int jobType, QWidget* sheet) : QWidget(sheet), jobType_(jobType)
{
    const TJobPageTexts& texts = TextsOf(jobType_);
    static const char* const kObjectNames[3] = {"fbackupman", "frestoreman", "fsyncman"};
    setObjectName(QString::fromLatin1(kObjectNames[jobType_ == jtRestore ? 1 : jobType_ == jtSync ? 2 : 0]));
    setWindowTitle(QString::fromLatin1(texts.caption));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->setSpacing(2);

    sPanel1 = new QToolBar(this);
    sPanel1->setObjectName(QStringLiteral("sPanel1"));
    sPanel1->setAccessibleName(QString::fromLatin1(texts.caption) + QStringLiteral(" commands"));
    sPanel1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    sPanel1->setIconSize(QSize(16, 16));
    sPanel1->setMovable(false);
    sPanel1->setFloatable(false);
    QStyle* st = style();
    auto command = [&](const QString& caption, const QString& hint, QStyle::StandardPixmap icon,
                       QToolButton*& button) {
        QAction* action = sPanel1->addAction(st->standardIcon(icon), caption);
        action->setIconText(caption);  // keeps the "&": the button's mnemonic
        action->setToolTip(hint);
        action->setStatusTip(hint);
        button = qobject_cast<QToolButton*>(sPanel1->widgetForAction(action));
        button->setText(caption);
        button->setFocusPolicy(Qt::TabFocus);
        button->setAccessibleName(WithoutMnemonic(caption));
        return action;
    };
    actnew = command(QString::fromLatin1(texts.newCaption), QString::fromLatin1(texts.newHint), QStyle::SP_FileIcon,
                     btnnew);
    actedit = command(QStringLiteral("&Edit"), QString::fromLatin1(texts.editHint),
                      QStyle::SP_FileDialogContentsView, btnedit);
    actcopy = command(QStringLiteral("Cop&y"), QString::fromLatin1(texts.copyHint), QStyle::SP_FileDialogNewFolder,
                      btncopy);
    actdelete = command(QStringLiteral("&Delete"), QStringLiteral("Delete selected job"), QStyle::SP_TrashIcon,
                        btndelete);
    actrefresh = command(QStringLiteral("&Refresh"), QStringLiteral("Reload jobs"), QStyle::SP_BrowserReload,
                         btnrefresh);
    actrun = command(QStringLiteral("R&un Now"), QStringLiteral("Run selected job"), QStyle::SP_MediaPlay, btnrun);
    layout->addWidget(sPanel1);

    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setChildrenCollapsible(false);

    lv = new QTreeWidget(Splitter1);
    lv->setObjectName(QStringLiteral("lv"));
    lv->setAccessibleName(QString::fromLatin1(texts.listName));
    lv->setRootIsDecorated(false);
    lv->setUniformRowHeights(true);
    lv->setAlternatingRowColors(true);
    lv->setAllColumnsShowFocus(true);
    lv->setSelectionBehavior(QAbstractItemView::SelectRows);
    lv->setSelectionMode(QAbstractItemView::SingleSelection);
    lv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lv->header()->setSectionsClickable(true);
    lv->header()->setSortIndicatorShown(false);
    QStringList captions;
    for (const TColumnPlan& column : ColumnsOf(jobType_))
        captions << QString::fromLatin1(column.caption);
    lv->setHeaderLabels(captions);
    // The page sizes the columns to the list until the user sizes one; every column stays
    // the user's to resize.
    lv->header()->setStretchLastSection(false);
    lv->header()->setSectionResizeMode(QHeaderView::Interactive);
    auto* middle = new TMiddleElideDelegate(lv);
    for (size_t i = 0; i < ColumnsOf(jobType_).size(); ++i)
        if (ColumnsOf(jobType_)[i].middle)
            lv->setItemDelegateForColumn(static_cast<int>(i), middle);
    connect(lv->header(), &QHeaderView::sectionResized, this, [this] {
        if (!fittingColumns_)
            userSizedColumns_ = true;
    });
    lv->viewport()->installEventFilter(this);
    // Delete removes the selected job, Enter edits it.
    InstallListKeys(lv, [this] { DeleteSelected(); }, [this] { EditSelected(); });

    auto* messageBox = new QWidget(Splitter1);
    auto* messageLayout = new QVBoxLayout(messageBox);
    messageLayout->setContentsMargins(0, 2, 0, 0);
    messageLayout->setSpacing(2);
    auto* Panel3 = new QLabel(QStringLiteral("&Message"), messageBox);
    Panel3->setObjectName(QStringLiteral("paneheader"));
    mmmsg = new QTextEdit(messageBox);
    mmmsg->setObjectName(QStringLiteral("mmmsg"));
    mmmsg->setAccessibleName(QStringLiteral("Message"));
    Panel3->setBuddy(mmmsg);
    mmmsg->setReadOnly(true);
    mmmsg->setAcceptRichText(false);
    mmmsg->setLineWrapMode(QTextEdit::NoWrap);
    mmmsg->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    mmmsg->setTabChangesFocus(true);
    mmmsg->setContextMenuPolicy(Qt::CustomContextMenu);
    mmmsg->setStyleSheet(QStringLiteral("QTextEdit#mmmsg { background-color: #f2f2f2; }"));
    messageLayout->addWidget(Panel3);
    messageLayout->addWidget(mmmsg, 1);

    Splitter1->addWidget(lv);
    Splitter1->addWidget(messageBox);
    Splitter1->setStretchFactor(0, 3);
    Splitter1->setStretchFactor(1, 2);
    Splitter1->setSizes({330, 220});
    layout->addWidget(Splitter1, 1);

    setTabOrder(btnnew, btnedit);
    setTabOrder(btnedit, btncopy);
    setTabOrder(btncopy, btndelete);
    setTabOrder(btndelete, btnrefresh);
    setTabOrder(btnrefresh, btnrun);
    setTabOrder(btnrun, lv);
    setTabOrder(lv, mmmsg);

    connect(actnew, &QAction::triggered, this, &TJobListPage::NewJob);
    connect(actedit, &QAction::triggered, this, &TJobListPage::EditSelected);
    connect(actcopy, &QAction::triggered, this, &TJobListPage::CopySelected);
    connect(actdelete, &QAction::triggered, this, &TJobListPage::DeleteSelected);
    connect(actrefresh, &QAction::triggered, this, &TJobListPage::FillJobList);
    connect(actrun, &QAction::triggered, this, &TJobListPage::RunSelected);
    connect(lv, &QTreeWidget::itemDoubleClicked, this, &TJobListPage::EditSelected);
    connect(lv, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item)
            ShowLastReport(item->data(0, kIdRole).toInt());
    });
    connect(lv->header(), &QHeaderView::sectionClicked, this, &TJobListPage::SortByColumn);
    connect(mmmsg, &QWidget::customContextMenuRequested, this, &TJobListPage::ShowPaneMenu);

    FillJobList();
}

void TJobListPage::FillJobList()
{
    {
        QSignalBlocker block(lv);
        lv->clear();
    }
    std::unique_ptr<TQuery> q = OpenQuery("select * from tbljob where jobtype=%d order by id", jobType_);
    if (!q)
        return;
    for (; !q->Eof(); q->Next()) {
        QStringList cells;
        cells << Text(GetFieldStr(*q, "jobname"));
        const bool isexclude = GetFieldInt(*q, "isexclude") != 0;
        const bool usefilter = GetFieldInt(*q, "usefilter") != 0;
        const std::string databases = GetFieldStr(*q, "databases");
        if (jobType_ == jtBackup)
            cells << Text(GetFieldStr(*q, "servername"));
        if (jobType_ == jtRestore)
            cells << Text(databases);
        else
            cells << JobDatabaseColumnText(isexclude, usefilter, databases, GetFieldStr(*q, "filters"));
        if (jobType_ == jtBackup)
            cells << Text(GetFieldStr(*q, "backuppath"));
        // Dates as stored ("yyyy-mm-dd hh:mm:ss"), so that they sort as text.
        const TField lastRun = q->FieldByName("lastruntime");
        const TField lastState = q->FieldByName("lastrunstate");
        cells << Text(lastRun.AsString()) << Text(GetFieldStr(*q, "nextruntime"));
        // A job that never ran has no last run time: no state either.
        const bool ran = !lastRun.AsString().empty() && !lastState.IsNull();
        cells << (ran ? JobStateText(lastState.AsInteger()) : QString());
        auto* item = new TJobItem(cells, &sortDirection_, &sortColumn_);
        item->setData(0, kIdRole, GetFieldInt(*q, "id"));
        // The whole text of a column that may be shortened.
        for (int c = 0; c < cells.size(); ++c)
            if (ColumnsOf(jobType_)[c].fit == cfText || ColumnsOf(jobType_)[c].fit == cfRest)
                item->setToolTip(c, cells[c]);
        {
            QSignalBlocker block(lv);
            lv->addTopLevelItem(item);
        }
    }
    q.reset();
    FitColumns();
    if (lv->topLevelItemCount() == 0)
        return;
    if (sortDirection_ != 0)
        ApplySort();
    QTreeWidgetItem* first = lv->topLevelItem(0);
    {
        QSignalBlocker block(lv);
        lv->setCurrentItem(first);
    }
    ShowLastReport(first->data(0, kIdRole).toInt());
}

bool TJobListPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lv->viewport() && event->type() == QEvent::Resize)
        FitColumns();
    return QWidget::eventFilter(watched, event);
}

void TJobListPage::FitColumns()
{
    if (userSizedColumns_)
        return;
    const std::vector<TColumnPlan>& plans = ColumnsOf(jobType_);
    const int count = static_cast<int>(plans.size());
    const QFontMetrics metrics = lv->fontMetrics();
    // A cell's text and the room the style leaves around it.
    const int pad = 2 * lv->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lv) + 12;
    std::vector<int> want(count, 0), least(count, 0);
    for (int c = 0; c < count; ++c) {
        // The caption whole, and with room for the sort arrow.
        const int caption = lv->header()->fontMetrics().horizontalAdvance(QString::fromLatin1(plans[c].caption)) + pad;
        least[c] = std::max(plans[c].least, caption);
        want[c] = caption + 16;
        for (int r = 0; r < lv->topLevelItemCount(); ++r)
            want[c] = std::max(want[c], metrics.horizontalAdvance(lv->topLevelItem(r)->text(c)) + pad);
    }
    // As wide as any date, or any state, so that those columns never change between refreshes.
    const int widestDate = metrics.horizontalAdvance(QStringLiteral("2026-12-13 19:34:05"));
    int widestState = 0;
    for (int state = jsSucceeded; state <= jsCanceled; ++state)
        widestState = std::max(widestState, metrics.horizontalAdvance(JobStateText(state)));
    std::vector<int> width(count, 0);
    int used = 0;
    for (int c = 0; c < count; ++c) {
        const TColumnPlan& plan = plans[c];
        if (plan.fit == cfDate || plan.fit == cfState)
            width[c] = std::max(want[c], (plan.fit == cfDate ? widestDate : widestState) + pad);
        else if (plan.fit == cfText)
            width[c] = std::clamp(want[c], least[c], std::max(plan.most, least[c]));
        else
            width[c] = least[c];
        used += width[c];
    }
    const int room = lv->viewport()->width();
    // Too little room: the text columns give way first, the later ones before the name.
    for (int c = count - 1; c >= 0 && used > room; --c) {
        if (plans[c].fit != cfText)
            continue;
        const int give = std::min(used - room, width[c] - least[c]);
        width[c] -= give;
        used -= give;
    }
    // Room to spare: the shortened columns get it, each by what it lacks; any more goes to
    // the last of them, so that the list is filled.
    int lacking = 0, lastRest = -1;
    for (int c = 0; c < count; ++c) {
        if (plans[c].fit != cfRest)
            continue;
        lacking += std::max(want[c] - width[c], 0);
        lastRest = c;
    }
    const int spare = std::max(room - used, 0);
    for (int c = 0; c < count && lacking > 0; ++c) {
        if (plans[c].fit != cfRest)
            continue;
        const int lack = std::max(want[c] - width[c], 0);
        const int more = spare >= lacking ? lack : static_cast<int>(static_cast<int64_t>(spare) * lack / lacking);
        width[c] += more;
        used += more;
    }
    if (lastRest >= 0 && used < room)
        width[lastRest] += room - used;
    fittingColumns_ = true;
    for (int c = 0; c < count; ++c)
        lv->header()->resizeSection(c, width[c]);
    fittingColumns_ = false;
}

void TJobListPage::ShowLastReport(int jobId)
{
    std::unique_ptr<TQuery> q =
        OpenQuery("select top 1 * from tbljobreport where jobid=%d order by creation_time desc, id desc", jobId);
    if (!q)
        return;
    if (q->Eof()) {
        mmmsg->clear();
        shownReport_.clear();
        return;
    }
    const std::string name = q->FieldByName("filename").AsString();
    q.reset();
    if (name == shownReport_ && !name.empty())
        return;
    shownReport_ = name;
    mmmsg->clear();
    // Only a plain name within the Reports folder is followed; anything else shows nothing.
    if (!IsPlainReportFileName(name))
        return;
    std::ifstream in(DataReportsFolder() + "/" + name, std::ios::binary);
    if (!in)
        return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    mmmsg->setUpdatesEnabled(false);
    for (const std::string& line : SplitLines(text))
        AppendReportLine(mmmsg, QString::fromUtf8(line));
    mmmsg->moveCursor(QTextCursor::Start);
    mmmsg->setUpdatesEnabled(true);
}

void TJobListPage::SelectJob(int jobId)
{
    for (int i = 0; i < lv->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = lv->topLevelItem(i);
        if (item->data(0, kIdRole).toInt() == jobId) {
            lv->setCurrentItem(item);
            lv->scrollToItem(item);
            break;
        }
    }
    lv->setFocus();
}

int TJobListPage::SelectedId() const
{
    return SelectedRowId(lv);
}

bool TJobListPage::OpenEditor(int jobId, bool copy)
{
    switch (jobType_) {
    case jtRestore: return EditRestoreJob(jobId, copy, this);
    case jtSync: return EditSyncJob(jobId, copy, this);
    default: return EditBackupJob(jobId, copy, this);
    }
}

void TJobListPage::NewJob()
{
    // A restore job may name a server of its own inside the editor; the others need one.
    if (jobType_ != jtRestore && fmain && !fmain->HasServerConfigured())
        return;
    if (OpenEditor(0, false))
        FillJobList();
}

void TJobListPage::EditSelected()
{
    const int id = SelectedId();
    if (id == 0) {
        Dialogs().ShowMessage(this, QStringLiteral("Please select a job."));
        return;
    }
    if (OpenEditor(id, false)) {
        FillJobList();
        SelectJob(id);
    }
}

void TJobListPage::CopySelected()
{
    const int id = SelectedId();
    if (id == 0) {
        Dialogs().ShowMessage(this, QStringLiteral("Please select a job."));
        return;
    }
    if (OpenEditor(id, true))
        FillJobList();
}

void TJobListPage::DeleteSelected()
{
    // The job's reports and backups stay; the row that takes the selection shows its own.
    DeleteSelectedRow(this, lv, "tbljob", QStringLiteral("Please select a job to delete."),
                      QStringLiteral("Do you really want to delete the selected job?"), QStringLiteral("The job could not be deleted."));
}

QString TJobListPage::AgentProgram() const
{
    const QString folder = agentFolder_.isEmpty() ? QCoreApplication::applicationDirPath() : agentFolder_;
    return folder + QStringLiteral("/Quessel");
}

void TJobListPage::RunSelected()
{
    const int id = SelectedId();
    if (id == 0) {
        Dialogs().ShowMessage(this, QStringLiteral("Please select a job to run."));
        return;
    }
    if (!Dialogs().AskYesNo(this, QStringLiteral("Do you really want to run this job now?")))
        return;
    // An argument vector, no shell: the path and the job number reach the agent as they are.
    // The agent inherits this process's environment, and with it the data folder.
    const QString program = AgentProgram();
    QProcess agent;
    agent.setProgram(program);
    agent.setArguments({QStringLiteral("jobid=%1").arg(id), QStringLiteral("show")});
    qint64 pid = 0;
    if (!agent.startDetached(&pid)) {
        QString why = agent.errorString();
        QFileInfo file(program);
        if (!file.exists())
            why = QStringLiteral("the file does not exist");
        else if (!file.isExecutable())
            why = QStringLiteral("the file is not executable");
        Dialogs().ShowMessage(this, QStringLiteral("The job agent %1 could not be started: %2.").arg(program, why));
        return;
    }
    lastAgentPid_ = pid;
}

void TJobListPage::SortByColumn(int column)
{
    if (column < 0)
        return;
    sortDirection_ += 1;
    if (sortDirection_ > 1)
        sortDirection_ = -1;
    sortColumn_ = column;
    ApplySort();
}

void TJobListPage::ApplySort()
{
    QHeaderView* header = lv->header();
    header->setSortIndicatorShown(sortDirection_ != 0 && sortColumn_ >= 0);
    // The view's own sort (stable: rows that compare equal keep their order); the
    // selection stays on its row.
    QSignalBlocker block(lv);
    lv->sortItems(qMax(sortColumn_, 0), sortDirection_ < 0 ? Qt::DescendingOrder : Qt::AscendingOrder);
    if (sortDirection_ != 0 && sortColumn_ >= 0)
        header->setSortIndicator(sortColumn_, sortDirection_ > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TJobListPage::ShowPaneMenu(const QPoint& pos)
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* selectAll = menu->addAction(QStringLiteral("Select &All"));
    QAction* copy = menu->addAction(QStringLiteral("&Copy"));
    copy->setEnabled(mmmsg->textCursor().hasSelection());
    connect(selectAll, &QAction::triggered, mmmsg, &QTextEdit::selectAll);
    connect(copy, &QAction::triggered, mmmsg, &QTextEdit::copy);
    menu->popup(mmmsg->viewport()->mapToGlobal(pos));
}

namespace {

void ShowJobList(QWidget* sheet, int jobType)
{
    if (!sheet || sheet->findChild<TJobListPage*>())
        return;
    auto* page = new TJobListPage(jobType, sheet);
    if (sheet->layout())
        sheet->layout()->addWidget(page);
    page->show();
    page->raise();
}

}  // namespace

void ShowBackupList(QWidget* sheet)
{
    ShowJobList(sheet, jtBackup);
}

void ShowRestoreList(QWidget* sheet)
{
    ShowJobList(sheet, jtRestore);
}

void ShowSyncList(QWidget* sheet)
{
    ShowJobList(sheet, jtSync);
}
