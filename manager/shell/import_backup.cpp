/*
 * Lets the user pick backup files, reads the server, database, table, level and format from each
 * file name, and records the ticked files in tblbackups. Each tree row owns one TBackupInfo in
 * records_, keyed by the row's item. ShowItem copies a record into its row, and ShowEntryInfo
 * shows the current record's folder or error below the list. The target is either the names from
 * the file or a server and database chosen in the group box; a server's database list is fetched
 * on a worker pool, and only the newest answer is used. Importing validates first, then inserts or
 * updates one row per ticked file, stopping at the first failure.
 */
#include "import_backup.h"

#include <sys/stat.h>

#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QShowEvent>
#include <QStyle>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "check_list_view.h"
#include "manager_data.h"
#include "hotlink_label.h"
#include "mysql_client.h"
#include "manager_helpers.h"
#include "server_listing.h"
#include "sql_maker.h"
#include "catalog_rows.h"
#include "helpers.h"
#include "user_dialogs.h"

namespace {

// The order matches the header labels set in the constructor; each value is a column index.
enum Column { colBackup, colLevel, colServer, colDatabase, colTable, colSize, colInCatalog, colMessage };

const char* const kNameRuleMessage =
    "The database could not be read from the file name: it does not follow the default backup name rule. Please correct it "
    "manually.";
// Starts with a space, so when the name rule also failed it follows that message in one text.
const char* const kFormatMessage = " The backup file format is unknown. Please correct it manually.";
const char* const kServerPrompt = "Please select ...";
const char* const kDatabasePrompt = "Enter a new database name or select an existing one ...";

// QString::fromStdString reads the bytes as UTF-8. The records keep their std::string values, so
// only the shown text depends on that.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string Std(const QString& text)
{
    return text.toStdString();
}

// Levels other than 0 and 1, such as the -1 of a name that broke the rule, show as Unknown.
QString LevelText(int level)
{
    switch (level) {
    case 0: return QStringLiteral("Database");
    case 1: return QStringLiteral("Table");
    default: return QStringLiteral("Unknown");
    }
}

// Makes a label owned by parent, with an optional style-sheet colour and an optional bold font.
QLabel* Text(const QString& text, QWidget* parent, const char* colour = nullptr, bool bold = false)
{
    auto* l = new QLabel(text, parent);
    if (colour)
        l->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

// Whether the name leads to a regular file (through a link too): only such a file is
// recorded as a backup.
bool IsRegularFileName(const std::string& path, std::string& error)
{
    // stat follows symbolic links, so a link to a regular file passes. On failure the error text
    // comes from the errno that stat left.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = SystemErrorText();
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        // For a folder the text comes from errno set to EISDIR; other kinds of entry get a fixed
        // text.
        errno = EISDIR;
        error = S_ISDIR(st.st_mode) ? SystemErrorText() : std::string("Not a regular file");
        return false;
    }
    return true;
}

}  // namespace

// The first of .bak, .gz and .sql found anywhere in the lowercased name decides, in that order.
// "db.sql.gz" contains ".gz" and gives 2 even though it also contains ".sql"; a name with none of
// them gives -1.
int BackupFormatFromExt(const std::string& fileName)
{
    const std::string lower = LowerAscii(fileName);
    if (lower.find(".bak") != std::string::npos)
        return 0;
    if (lower.find(".gz") != std::string::npos)
        return 2;
    if (lower.find(".sql") != std::string::npos)
        return 1;
    return -1;
}

int OutputFileTypeFromName(const std::string& fileName)
{
    // Any ".xml" in the name, case ignored, gives 1; every other name gives 0.
    return LowerAscii(fileName).find(".xml") != std::string::npos ? 1 : 0;
}

// Splits the name into the texts between square brackets and fills the record from them. Returns
// the error flags it set, 0 when the name passed both checks.
int ParseBackupFileName(TBackupInfo& info)
{
    const std::string& name = info.filename;
    std::vector<std::string> groups;
    // An unclosed last bracket takes the rest of the name as its group, so "[a][b][c" gives three
    // groups.
    for (size_t open = name.find('['); open != std::string::npos;) {
        size_t close = name.find(']', open + 1);
        if (close == std::string::npos) {
            groups.push_back(name.substr(open + 1));
            break;
        }
        groups.push_back(name.substr(open + 1, close - open - 1));
        open = name.find('[', close + 1);
    }
    info.errorflags = 0;
    info.message.clear();
    // Three groups are read as server and database; four are read as server, database and table.
    // The last group is never read. For example, "[srv][shop][orders][x].sql" gives level 1 and
    // table "orders".
    if (groups.size() == 3 || groups.size() == 4) {
        info.servername = groups[0];
        // Only the database name is trimmed; the server and table are kept as written.
        info.dbname = TrimText(groups[1]);
        info.tablename = groups.size() == 4 ? groups[2] : std::string();
        info.level = groups.size() == 4 ? 1 : 0;
    } else {
        // Any other count marks the level unknown and leaves the server, database and table fields
        // as they were.
        info.level = -1;
        info.errorflags |= TBackupInfo::kNameRuleError;
        info.message = kNameRuleMessage;
    }
    // The format is checked even when the name rule failed, so both errors can be flagged
    // together.
    info.format = BackupFormatFromExt(name);
    if (info.format < 0) {
        info.errorflags |= TBackupInfo::kFormatError;
        info.message += kFormatMessage;
    }
    info.outputfiletype = OutputFileTypeFromName(name);
    return info.errorflags;
}

TImportBackupPage::TImportBackupPage(QWidget* sheet) : QWidget(sheet)
{
    setObjectName(QStringLiteral("fimportbackup"));
    setWindowTitle(QStringLiteral("Import Backup"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    auto* intro = new QFrame(this);
    intro->setObjectName(QStringLiteral("plinstruction"));
    intro->setFrameShape(QFrame::StyledPanel);
    auto* introLayout = new QVBoxLayout(intro);
    introLayout->setSpacing(2);
    introLayout->addWidget(
        Text(QStringLiteral("To use backups made by another Vandrel or by another tool:"), intro, nullptr, true));
    introLayout->addWidget(Text(QStringLiteral("1. Import the backups here."), intro, "#000080"));
    introLayout->addWidget(Text(QStringLiteral("2. Create a restore job that uses the imported backups."), intro, "#000080"));
    introLayout->addWidget(
        Text(QStringLiteral("(Importing only reads the backups' information and records it in the catalogue.)"), intro, "#800000"));
    layout->addWidget(intro);

    layout->addSpacing(4);
    auto* step1 = Text(QStringLiteral("1. Add and select the backups to import."), this, nullptr, true);
    layout->addWidget(step1);
    auto* links = new QHBoxLayout;
    // Each link is a focusable THotlinkLabel appended to the row in call order. The lambda
    // captures by reference, so it is only used inside the constructor.
    auto link = [&](const QString& caption, const QString& hint) {
        auto* l = new THotlinkLabel(caption, this);
        l->SetNormalColor(Qt::blue);
        l->setToolTip(hint);
        l->setStatusTip(hint);
        l->setAccessibleName(caption);
        l->setAccessibleDescription(hint);
        links->addWidget(l);
        return l;
    };
    HotlinkLabel1 = link(QStringLiteral("Add Backup"), QStringLiteral("Add backups to import"));
    HotlinkLabel2 = link(QStringLiteral("Remove"), QStringLiteral("Remove the selected backups"));
    btntoggle = link(QStringLiteral("Toggle"), QStringLiteral("Toggle selection"));
    btnedit = link(QStringLiteral("Correct Backup Information"), QStringLiteral("Correct the information of the selected backup"));
    links->setSpacing(18);
    links->addStretch();
    layout->addLayout(links);

    lvbackup = new TCheckListView(this);
    lvbackup->setObjectName(QStringLiteral("lvbackup"));
    lvbackup->setAccessibleName(QStringLiteral("Backups to be imported"));
    lvbackup->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvbackup->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvbackup->setSelectionMode(QAbstractItemView::SingleSelection);
    lvbackup->setHeaderLabels({QStringLiteral("Backup"), QStringLiteral("Backup Level"), QStringLiteral("Source Server"),
                               QStringLiteral("Source Database"), QStringLiteral("Source Table"), QStringLiteral("Size"),
                               QStringLiteral("Already in Catalogue"), QStringLiteral("Message")});
    // Every column in view at the first-start window size: each caption whole, the sizes as
    // wide as they are, the file's name taking the rest, elided in the middle (its
    // extension and date stay in sight). Long texts are whole in tool tips.
    lvbackup->setTextElideMode(Qt::ElideMiddle);
    QHeaderView* header = lvbackup->header();
    header->setStretchLastSection(false);
    // Padding per column: the style's header margin on both sides plus 8 pixels.
    const int pad = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 8;
    // Sizes a column to the widest of its caption and the given sample values. With no values only
    // the caption counts.
    auto fit = [&](int column, const QStringList& values) {
        int width = header->fontMetrics().horizontalAdvance(lvbackup->headerItem()->text(column));
        for (const QString& value : values)
            width = qMax(width, lvbackup->fontMetrics().horizontalAdvance(value));
        header->resizeSection(column, width + pad);
    };
    // All three texts LevelText can return are measured, so no level is cut off.
    fit(colLevel, {LevelText(0), LevelText(1), LevelText(-1)});
    fit(colServer, {});
    fit(colDatabase, {});
    fit(colTable, {});
    fit(colInCatalog, {});
    // "Imported" is the message a row shows after a successful import.
    fit(colMessage, {QStringLiteral("Imported")});
    header->setSectionResizeMode(colSize, QHeaderView::ResizeToContents);
    // Only the Backup column stretches, so it takes whatever width the fixed columns leave.
    header->setSectionResizeMode(colBackup, QHeaderView::Stretch);
    lvbackup->headerItem()->setTextAlignment(colSize, Qt::AlignRight | Qt::AlignVCenter);
    step1->setBuddy(lvbackup);
    layout->addWidget(lvbackup, 1);

    auto* dirRow = new QHBoxLayout;
    lbdirname = new QLabel(this);
    lbdirname->setObjectName(QStringLiteral("lbdirname"));
    lbdir = new QLabel(QStringLiteral("No selection"), this);
    lbdir->setObjectName(QStringLiteral("lbdir"));
    lbdir->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbdir->setWordWrap(true);
    dirRow->addWidget(lbdirname);
    dirRow->addWidget(lbdir, 1);
    layout->addLayout(dirRow);

    layout->addSpacing(4);
    layout->addWidget(Text(QStringLiteral("2. The selected backups belong to"), this, nullptr, true));
    rbori = new QRadioButton(QStringLiteral("the &original server and database"), this);
    rbnew = new QRadioButton(QStringLiteral("the following s&erver and database:"), this);
    rbori->setChecked(true);
    layout->addWidget(rbori, 0, Qt::AlignLeft);
    layout->addWidget(rbnew, 0, Qt::AlignLeft);
    gbnew = new QGroupBox(this);
    gbnew->setObjectName(QStringLiteral("gbnew"));
    auto* grid = new QGridLayout(gbnew);
    cmbserver = new QComboBox(gbnew);
    cmbserver->setObjectName(QStringLiteral("cmbserver"));
    cmbserver->setAccessibleName(QStringLiteral("MySQL Server"));
    cmbserver->setPlaceholderText(QString::fromLatin1(kServerPrompt));
    cmbserver->setMinimumWidth(260);
    cmbdatabase = new QComboBox(gbnew);
    cmbdatabase->setObjectName(QStringLiteral("cmbdatabase"));
    cmbdatabase->setAccessibleName(QStringLiteral("Database"));
    cmbdatabase->setEditable(true);
    cmbdatabase->setInsertPolicy(QComboBox::NoInsert);
    cmbdatabase->setMinimumWidth(260);
    auto* serverLabel = new QLabel(QStringLiteral("MySQL &Server"), gbnew);
    serverLabel->setBuddy(cmbserver);
    auto* dbLabel = new QLabel(QStringLiteral("&Database"), gbnew);
    dbLabel->setBuddy(cmbdatabase);
    grid->addWidget(serverLabel, 0, 0);
    grid->addWidget(cmbserver, 0, 1);
    grid->addWidget(dbLabel, 1, 0);
    grid->addWidget(cmbdatabase, 1, 1);
    grid->addWidget(Text(QStringLiteral("Leave it empty to keep the original database name."), gbnew,
                         "#000080"),
                    2, 1);
    grid->setColumnStretch(2, 1);
    layout->addWidget(gbnew);

    auto* bottom = new QHBoxLayout;
    Button1 = new QPushButton(QStringLiteral("&Import"), this);
    Button1->setToolTip(QStringLiteral("Import the backups' information into the catalogue"));
    Button1->setStatusTip(QStringLiteral("Import the backups' information into the catalogue"));
    Button1->setMinimumWidth(100);
    bottom->addStretch();
    bottom->addWidget(Button1);
    layout->addLayout(bottom);

    setTabOrder(HotlinkLabel1, HotlinkLabel2);
    setTabOrder(HotlinkLabel2, btntoggle);
    setTabOrder(btntoggle, btnedit);
    setTabOrder(btnedit, lvbackup);
    setTabOrder(lvbackup, rbori);
    setTabOrder(rbori, rbnew);
    setTabOrder(rbnew, cmbserver);
    setTabOrder(cmbserver, cmbdatabase);
    setTabOrder(cmbdatabase, Button1);

    connect(HotlinkLabel1, &THotlinkLabel::clicked, this, &TImportBackupPage::HotlinkLabel1Click);
    connect(HotlinkLabel2, &THotlinkLabel::clicked, this, &TImportBackupPage::HotlinkLabel2Click);
    connect(btntoggle, &THotlinkLabel::clicked, this, &TImportBackupPage::btntoggleClick);
    connect(btnedit, &THotlinkLabel::clicked, this, &TImportBackupPage::btneditClick);
    connect(Button1, &QPushButton::clicked, this, &TImportBackupPage::Button1Click);
    // Both radio buttons are connected because toggled fires for the one turned off and for the
    // one turned on. rbnewClick reads only rbnew's state, so running it twice gives the same
    // result.
    connect(rbori, &QRadioButton::toggled, this, &TImportBackupPage::rbnewClick);
    connect(rbnew, &QRadioButton::toggled, this, &TImportBackupPage::rbnewClick);
    // activated fires only on a user choice, not on the setCurrentIndex in LoadServers. The item
    // data holds the server name's raw bytes.
    connect(cmbserver, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            LoadDatabases(cmbserver->itemData(index).toByteArray().toStdString());
    });
    // A click on the check box also makes that row current, so the info line below follows it.
    connect(lvbackup, &TCheckListView::StateClick, this, [this](QTreeWidgetItem* item) {
        lvbackup->setCurrentItem(item);
        TCheckListView::ChangeCheckState(item);
    });
    connect(lvbackup, &QTreeWidget::currentItemChanged, this, &TImportBackupPage::ShowEntryInfo);
    connect(lvbackup, &TCheckListView::ItemClick, this, &TImportBackupPage::ShowEntryInfo);
    connect(lvbackup, &QTreeWidget::itemDoubleClicked, this, &TImportBackupPage::btneditClick);
    // The filter sees key presses before the tree handles them; see eventFilter.
    lvbackup->installEventFilter(this);

    LoadServers();
    // Sets the first enabled state of the group box from the default choice, the original names.
    rbnewClick();
}

TImportBackupPage::~TImportBackupPage() = default;

bool TImportBackupPage::eventFilter(QObject* watched, QEvent* event)
{
    // Insert adds files, Enter or F2 corrects the current one, Delete removes the checked.
    if (watched == lvbackup && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Keys with Shift, Ctrl or Alt are passed on unchanged. The keypad modifier is allowed so
        // the keypad's Enter works.
        if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier)
            return false;
        switch (key->key()) {
        // Handled keys return true, so the tree does not also act on them.
        case Qt::Key_Insert: HotlinkLabel1Click(); return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F2: btneditClick(); return true;
        case Qt::Key_Delete: HotlinkLabel2Click(); return true;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Returns null for a null item or for one with no record, so callers can pass currentItem()
// directly.
TBackupInfo* TImportBackupPage::Record(QTreeWidgetItem* item) const
{
    auto it = records_.find(item);
    return it == records_.end() ? nullptr : it->second.get();
}

void TImportBackupPage::LoadServers()
{
    // A server chosen before stays chosen while it is there.
    const std::string chosen = ChosenServer();
    std::vector<std::string> names;
    if (auto q = OpenQuery("%s", "select * from tblserver order by servername"))
        for (; !q->Eof(); q->Next())
            names.push_back(GetFieldStr(*q, "servername"));
    // An unchanged list returns before the clear, so the current choice stays as it is.
    if (names == serverNames_)
        return;
    serverNames_ = names;
    // Blocking signals keeps the clear and the rebuild from emitting change signals to connected
    // slots.
    QSignalBlocker block(cmbserver);
    cmbserver->clear();
    int index = -1;
    // Each item keeps the name's bytes, which need not be UTF-8; its text only shows them.
    for (const std::string& name : names) {
        if (!chosen.empty() && name == chosen)
            index = cmbserver->count();
        cmbserver->addItem(Q(name), QByteArray::fromStdString(name));
    }
    // The index is -1 when the earlier server is gone or none was chosen, which shows the
    // placeholder prompt.
    cmbserver->setCurrentIndex(index);
}

std::string TImportBackupPage::ChosenServer() const
{
    // Returns the raw bytes stored as item data, not the shown text, so names that are not UTF-8
    // come back unchanged.
    return cmbserver->currentIndex() >= 0 ? cmbserver->currentData().toByteArray().toStdString() : std::string();
}

// Only shows caused by the program reload the list; spontaneous ones from the window system, such
// as un-minimising, do not.
void TImportBackupPage::showEvent(QShowEvent* event)
{
    // Servers added on the MySQL Server tab since the page was made are offered too.
    if (!event->spontaneous())
        LoadServers();
    QWidget::showEvent(event);
}

void TImportBackupPage::rbnewClick()
{
    gbnew->setEnabled(rbnew->isChecked());
    const bool loading = loading_ != 0;
    // While any database load is pending the database box stays disabled, even with rbnew checked.
    // The finished handler calls this again once the count reaches zero.
    cmbdatabase->setEnabled(rbnew->isChecked() && !loading);
}

void TImportBackupPage::LoadDatabases(const std::string& server)
{
    MYSQL_CONN_INFO info;
    // When no connection settings are found for the server, nothing is loaded and the list keeps
    // its contents.
    if (!ListingConnInfo(server, info))
        return;
    // Each request takes a new ticket, and answers carrying an older ticket are dropped. For
    // example, if the user chooses A (ticket 1), then B (ticket 2), and A answers last, A's list
    // is ignored.
    const int ticket = ++loadTicket_;
    // loading_ counts every pending request, older ones included, so the busy cursor stays until
    // all of them have answered.
    ++loading_;
    cmbdatabase->setEnabled(false);
    setCursor(Qt::BusyCursor);
    // A server may be slow or gone: it is asked on a worker with a copy of the settings,
    // and only the answer to the latest request fills the list.
    auto* watcher = new QFutureWatcher<TServerListing>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, ticket] {
        // deleteLater is used because the watcher is the sender of the signal being handled.
        watcher->deleteLater();
        --loading_;
        if (loading_ == 0) {
            unsetCursor();
            rbnewClick();
        }
        if (ticket != loadTicket_)
            return;
        const TServerListing got = watcher->result();
        // A failed connection keeps the old list and whatever was typed; any other outcome clears
        // the list first.
        if (got.outcome == TServerListing::ConnectFailed) {
            Dialogs().ShowMessage(this, QStringLiteral("Could not connect to the MySQL server: ") + Q(got.error));
        } else {
            cmbdatabase->clear();
            if (got.outcome != TServerListing::Listed) {
                Dialogs().ShowMessage(this, QStringLiteral("Could not list the databases: ") + Q(got.error));
            } else {
                for (const auto& database : got.databases)
                    cmbdatabase->addItem(Q(database.first));
                // No item is selected and the prompt is shown. ValidateSelection refuses any text
                // containing "...", which this prompt does.
                cmbdatabase->setCurrentIndex(-1);
                cmbdatabase->setEditText(QString::fromLatin1(kDatabasePrompt));
            }
        }
        // Emitted only for the latest request, after the list is final, and also when that request
        // failed.
        emit databasesLoaded();
    });
    // QtConcurrent::run stores its own copy of info for the worker, so the local variable may go
    // out of scope.
    watcher->setFuture(QtConcurrent::run(ServerWorkPool(), ListServerDatabaseNames, info));
}

// Returns the lowest matching id, or 0 when there is none or there is no catalogue connection (dm
// null).
int TImportBackupPage::IsBackupInCatalog(const std::string& fullName)
{
    if (!dm)
        return 0;
    // The catalogue compares text without regard to case; file names do not.
    auto q = dm->QueryBound("select id from tblbackups where backupname=? collate binary order by id", {fullName});
    return q && !q->Eof() ? GetFieldInt(*q, "id") : 0;
}

// Rewrites every column from the record; an item without a record is left alone.
void TImportBackupPage::ShowItem(QTreeWidgetItem* item)
{
    const TBackupInfo* r = Record(item);
    if (!r)
        return;
    item->setText(colBackup, Q(r->filename));
    item->setToolTip(colBackup, Q(r->FullName()));
    item->setText(colLevel, LevelText(r->level));
    item->setText(colServer, Q(r->servername));
    item->setText(colDatabase, Q(r->dbname));
    item->setText(colTable, Q(r->tablename));
    for (int c : {colServer, colDatabase, colTable})
        item->setToolTip(c, item->text(c));
    item->setText(colSize, QString::number(r->size));
    item->setTextAlignment(colSize, Qt::AlignRight | Qt::AlignVCenter);
    // Yes means catalogid is non-zero, either found when the file was added or set by an import.
    item->setText(colInCatalog, r->catalogid != 0 ? QStringLiteral("Yes") : QStringLiteral("No"));
    item->setText(colMessage, Q(r->message));
    item->setToolTip(colMessage, Q(r->message));
    // Rows with any error flag are red in every column. A correction that clears the flags
    // replaces the red when ShowItem runs again.
    const QBrush brush = r->errorflags ? QBrush(Qt::red) : QBrush();
    for (int c = 0; c < lvbackup->columnCount(); ++c)
        item->setForeground(c, brush);
}

void TImportBackupPage::AddFiles(const QStringList& files)
{
    for (const QString& file : files) {
        auto info = std::make_unique<TBackupInfo>();
        // The file's own bytes from here on: its name need not be UTF-8.
        const std::string full = FileNameBytes(QFileInfo(file).absoluteFilePath());
        const size_t slash = full.rfind('/');
        info->folder = full.substr(0, slash + 1);
        info->filename = full.substr(slash + 1);
        info->filetime = FileDateTime(full);
        info->size = static_cast<int64_t>(GetFileSize64(full));
        // The catalogue is looked up once, when the file is added; ImportOne looks again before
        // writing.
        info->catalogid = IsBackupInCatalog(full);
        ParseBackupFileName(*info);
        auto* item = new QTreeWidgetItem(lvbackup);
        // New rows start unticked, so nothing is imported until the user ticks it.
        WriteCheckState(item, csUnchecked);
        records_[item] = std::move(info);
        ShowItem(item);
    }
}

void TImportBackupPage::HotlinkLabel1Click()
{
    // A cancelled dialog returns an empty list, which adds nothing.
    const QStringList files = Dialogs().OpenFileNames(this, QStringLiteral("Add Backup"), QString(), QString());
    if (!files.isEmpty())
        AddFiles(files);
}

void TImportBackupPage::ShowEntryInfo()
{
    const TBackupInfo* r = Record(lvbackup->currentItem());
    if (!r)
        return;
    // An error takes precedence over the folder and is shown in red. The style is cleared again
    // for a record without errors.
    if (r->errorflags) {
        lbdirname->setText(QStringLiteral("Error:"));
        lbdir->setText(Q(r->message));
        lbdir->setStyleSheet(QStringLiteral("color: #ff0000;"));
    } else {
        lbdirname->setText(QStringLiteral("Folder:"));
        lbdir->setText(Q(r->folder));
        lbdir->setStyleSheet(QString());
    }
}

void TImportBackupPage::btntoggleClick()
{
    // Flips each row's tick, so ticked rows become unticked and the rest become ticked.
    for (int i = 0; i < lvbackup->topLevelItemCount(); ++i)
        TCheckListView::ChangeCheckState(lvbackup->topLevelItem(i));
}

void TImportBackupPage::HotlinkLabel2Click()
{
    bool any = false;
    // The loop stops at the first ticked row. When none is ticked, nothing is asked or removed.
    for (int i = 0; i < lvbackup->topLevelItemCount() && !any; ++i)
        any = ReadCheckState(lvbackup->topLevelItem(i)) == csChecked;
    if (!any) {
        Dialogs().ShowMessage(this, QStringLiteral("Please tick the files to remove."));
        return;
    }
    if (!Dialogs().AskYesNo(this, QStringLiteral("Do you really want to remove the selected files?")))
        return;
    // Walking backwards keeps the indices of the rows not yet visited valid while rows are
    // deleted.
    for (int i = lvbackup->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* item = lvbackup->topLevelItem(i);
        if (ReadCheckState(item) != csChecked)
            continue;
        // The record is erased while its item is still alive; deleting the item also takes it out
        // of the tree.
        records_.erase(item);
        delete item;
    }
    // When the current row was removed, the info line goes back to its empty state.
    if (!Record(lvbackup->currentItem())) {
        lbdirname->clear();
        lbdir->setText(QStringLiteral("No selection"));
        lbdir->setStyleSheet(QString());
    }
}

void TImportBackupPage::btneditClick()
{
    QTreeWidgetItem* item = lvbackup->currentItem();
    TBackupInfo* r = Record(item);
    if (!r) {
        Dialogs().ShowMessage(this, QStringLiteral("Please click a backup first."));
        return;
    }
    // Nothing changes when the edit is cancelled. After a change, both the row and the info line
    // are redrawn.
    if (!EditBackupInfo(*r, this))
        return;
    ShowItem(item);
    ShowEntryInfo();
}

bool TImportBackupPage::ValidateSelection()
{
    bool any = false;
    // The first ticked row with an error stops the check before the other rows are looked at.
    for (int i = 0; i < lvbackup->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = lvbackup->topLevelItem(i);
        if (ReadCheckState(item) != csChecked)
            continue;
        any = true;
        if (Record(item)->errorflags) {
            Dialogs().ShowMessage(this, QStringLiteral("Please correct the backup information that has errors."));
            return false;
        }
    }
    if (!any) {
        Dialogs().ShowMessage(this, QStringLiteral("Please tick the backups to import."));
        lvbackup->setFocus();
        return false;
    }
    // With the original names, nothing else needs choosing.
    if (rbori->isChecked())
        return true;
    if (cmbserver->currentIndex() < 0) {
        Dialogs().ShowMessage(this, QStringLiteral("Please select a server."));
        cmbserver->setFocus();
        return false;
    }
    const int db = cmbdatabase->currentIndex();
    // A database picked from the list is accepted as it is.
    if (db >= 0 && cmbdatabase->currentText() == cmbdatabase->itemText(db))
        return true;
    // Otherwise the text was typed or is the prompt, and any text containing "..." counts as the
    // prompt. Empty text passes, and each backup then keeps its own database name.
    if (cmbdatabase->currentText().toLower().contains(QStringLiteral("..."))) {
        Dialogs().ShowMessage(this, QStringLiteral("Please select a target database."));
        cmbdatabase->setFocus();
        return false;
    }
    return true;
}

bool TImportBackupPage::ImportOne(QTreeWidgetItem* item)
{
    TBackupInfo* r = Record(item);
    const std::string full = r->FullName();
    std::string error;
    // Only a file that is there is recorded: a row for a folder or a vanished file would
    // send restore jobs after nothing.
    if (!IsRegularFileName(full, error)) {
        Dialogs().ShowMessage(this, QStringLiteral("The backup could not be imported: ") + Q(full) + QStringLiteral("\r\n\r\n") +
                                        Q(error));
        return false;
    }
    // The creation time recorded is read now, at import, not the one read when the file was added.
    const TDateTime created = FileDateTime(full);
    std::string server = r->servername;
    std::string database = r->dbname;
    // With a chosen target the server always comes from the box; the database does only when text
    // was typed.
    if (rbnew->isChecked()) {
        server = ChosenServer();
        const std::string typed = Std(cmbdatabase->currentText().trimmed());
        if (!typed.empty())
            database = typed;
    }
    // The row this file has: the one it had when added, while it still names this file,
    // else any row naming it now (an earlier import of this list included).
    int id = 0;
    // The row is matched by both id and name with a binary collation, so a row that now names
    // another file, or the same name in a different case, is not taken.
    if (r->catalogid != 0) {
        auto q = dm->QueryBound("select id from tblbackups where id=? and backupname=? collate binary",
                                {int64_t{r->catalogid}, full});
        if (q && !q->Eof())
            id = r->catalogid;
    }
    if (id == 0)
        id = IsBackupInCatalog(full);

    // Without an id a new row is inserted. With one, the same columns update that row, with the
    // where clause appended after GetSql.
    TSqlMaker maker("tblbackups", 0);
    if (id != 0)
        maker.SetUpdateMode();
    maker.AddInteger("jobid", -1);
    maker.AddString("jobname", "import");
    maker.AddInteger("backuplevel", r->level);
    maker.AddInteger("jobtype", 0);
    maker.AddString("servername", server);
    maker.AddString("dbname", database);
    maker.AddString("backupname", full);
    maker.AddInteger("backup_format", r->format);
    maker.AddDateTime("creationtime", created);
    // The table name is stored only for level 1; every other level gets an empty one.
    maker.AddString("tablename", r->level == 1 ? r->tablename : std::string());
    maker.AddInteger("isok", 1);
    maker.AddInteger("outputfiletype", r->outputfiletype);
    std::string sql = maker.GetSql();
    if (id != 0)
        sql += " where id=" + std::to_string(id);
    if (!ExecSQL("%s", sql.c_str())) {
        // When CatalogBusyShown() returns true, no second message is shown.
        if (!CatalogBusyShown())
            Dialogs().ShowMessage(this, QStringLiteral("The backup could not be imported: ") + Q(full));
        return false;
    }
    // An insert takes its id from the connection's last insert id. A later import of the same row
    // then updates it instead of adding another.
    r->catalogid = id != 0 ? id : static_cast<int>(dm->LastInsertId());
    r->message = "Imported";
    ShowItem(item);
    return true;
}

void TImportBackupPage::Button1Click()
{
    if (!ValidateSelection())
        return;
    // Rows are imported in list order. The first failure stops the loop, leaving the earlier rows
    // imported and "Done" unshown.
    for (int i = 0; i < lvbackup->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = lvbackup->topLevelItem(i);
        if (ReadCheckState(item) == csChecked && !ImportOne(item))
            return;
    }
    Dialogs().ShowMessage(this, QStringLiteral("Done"));
}

void ShowImportBackup(QWidget* sheet)
{
    // One page per sheet: a second call, or a null sheet, does nothing.
    if (!sheet || sheet->findChild<TImportBackupPage*>())
        return;
    auto* page = new TImportBackupPage(sheet);
    // The page is added to the sheet's layout only when the sheet has one; either way it stays a
    // child of the sheet.
    if (sheet->layout())
        sheet->layout()->addWidget(page);
    page->show();
    page->raise();
}
