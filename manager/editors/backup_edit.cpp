/*
 * Edits a backup job by building the pages of a TJobEditFrame (name rule, databases, settings,
 * mysqldump options, compression and encryption, other), filling them from a stored job row,
 * checking them and writing them back as columns through a TSqlMaker. The database tree lists a
 * server asynchronously: BeginLoadServer starts the listing, and ServerLoaded reaches TreeLoaded,
 * which puts the stored ticks back. LoadJobSettings keeps the row's server and database text in
 * storedServer_ and storedDatabases_. From those and the tree's state, DatabasesToSave decides
 * what is saved, so a job whose server cannot be listed keeps its selection. Validation runs
 * before AddColumns, which still fails on its own when no selection can be saved.
 */
#include "backup_edit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "check_tree_view.h"
#include "manager_data.h"
#include "hotlink_label.h"
#include "job_editors.h"
#include "manager_helpers.h"
#include "server_list.h"
#include "sql_maker.h"
#include "widget_backup_options.h"
#include "widget_mysql_db.h"
#include "widget_name_rule.h"
#include "dump_options.h"
#include "masks.h"
#include "selection_text.h"
#include "settings_text.h"
#include "user_dialogs.h"

namespace {

// The reference of the dump program's switches.
const char* const kDumpReferenceUrl = "https://dev.mysql.com/doc/refman/8.0/en/mysqldump.html";

// Makes a word-wrapped label; a null colour keeps the default style, and any other colour is set
// through a "color: …;" style sheet.
QLabel* Note(const QString& text, const char* colour, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    if (colour)
        label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    return label;
}

// Makes the label's shortcut and focus go to the buddy, and gives the buddy the caption as its
// accessible name; buddy must not be null.
QLabel* Caption(const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    buddy->setAccessibleName(text);
    return label;
}

// Lines as the memo shows them, from a text stored with CR LF.
QString MemoText(const std::string& stored)
{
    // Joins the stored lines with LF only, so the memo never gets the stored CR LF endings.
    QStringList lines;
    for (const std::string& line : SplitTextLines(stored))
        lines << QString::fromStdString(line);
    return lines.join(QLatin1Char('\n'));
}

// A memo's lines as stored: each followed by CR LF.
std::string StoredLines(const QPlainTextEdit* memo)
{
    // Appends "\r\n" to every line, the last one included, so a memo showing "a" and "b" is stored
    // as "a\r\nb\r\n".
    std::string text;
    for (const std::string& line : SplitTextLines(memo->toPlainText().toStdString()))
        text += line + "\r\n";
    return text;
}

// The reason a filter pattern cannot select anything as the agent reads it, "" when it can.
QString FilterFault(const std::string& line)
{
    // Splits the line into database and table masks, builds the filter text as a saved job would,
    // then matches both masks against an empty name only so that a malformed mask throws. Only
    // TSettingsTextError and EMaskException are turned into the returned message.
    TFilterPattern pattern;
    split_filter_pattern(line, pattern.databaseMask, pattern.tableMask);
    try {
        build_filter_text({pattern});
        MatchesMask(std::string(), pattern.databaseMask);
        MatchesMask(std::string(), pattern.tableMask);
    } catch (const TSettingsTextError& e) {
        return QString::fromStdString(e.what());
    } catch (const EMaskException& e) {
        return QString::fromStdString(e.what());
    }
    return QString();
}

}  // namespace

TBackupJobEditor::TBackupJobEditor(int jobId, bool copy, QWidget* parent) : TJobEditFrame(jtBackup, jobId, copy, parent)
{
    BuildPages();
}

// The order of AddPage calls sets the tab order, and AddLastPage closes the set with Other.
// LoadServers fills the combo before any row is loaded, so SelectServer can find the stored name;
// AttachPathHistory needs edtbackuppath, which the settings page creates.
void TBackupJobEditor::BuildPages()
{
    namerule = new TWidgetNameRule(tsgeneral);
    generalLayout->addWidget(namerule);
    generalLayout->addStretch();
    tsdb = BuildDatabasesPage();
    AddPage(tsdb, QStringLiteral("Databases"));
    tsbackupsettings = BuildSettingsPage();
    AddPage(tsbackupsettings, QStringLiteral("Backup Settings"));
    options = new TWidgetBackupOptions;
    options->scroll->setAccessibleName(QStringLiteral("mysqldump options"));
    tsbackupoptions = options;
    AddPage(tsbackupoptions, QStringLiteral("Advanced Options"));
    tscompress = BuildCompressPage();
    AddPage(tscompress, QStringLiteral("Compress / Encrypt"));
    tsother = BuildOtherPage();
    AddLastPage(tsother, QStringLiteral("Other"));
    LoadServers();
    AttachPathHistory(edtbackuppath);
    // Every tab's caption in sight.
    resize(qMax(width(), pc->tabBar()->sizeHint().width() + 40), height());
}

QWidget* TBackupJobEditor::BuildDatabasesPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* grid = new QGridLayout;
    cmbserver = new QComboBox(page);
    // The placeholder shows while the index is -1, as it is after LoadServers.
    cmbserver->setPlaceholderText(QStringLiteral("Please select ..."));
    cmbserver->setMinimumContentsLength(24);
    Button1 = new QPushButton(QStringLiteral("Add / Edit"), page);
    grid->addWidget(Caption(QStringLiteral("MySQL Server"), cmbserver, page), 0, 0);
    grid->addWidget(cmbserver, 0, 1);
    grid->addWidget(Button1, 0, 2);
    cmbselection = new QComboBox(page);
    cmbselection->addItem(QStringLiteral("Back up selected databases (Include)"));
    cmbselection->addItem(QStringLiteral("Back up every database except the selected ones (Exclude)"));
    cmbselection->setCurrentIndex(0);
    grid->addWidget(Caption(QStringLiteral("DB Selection"), cmbselection, page), 1, 0);
    grid->addWidget(cmbselection, 1, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    auto* modes = new QHBoxLayout;
    rbtree = new QRadioButton(QStringLiteral("Select databases in the tree"), page);
    rbfilter = new QRadioButton(QStringLiteral("Select databases by filter strings"), page);
    // The tree is checked and also sits first in the stack, so the shown panel matches the buttons
    // before ShowSelectionPanel ever runs.
    rbtree->setChecked(true);
    modes->addWidget(rbtree);
    modes->addWidget(rbfilter);
    modes->addStretch();
    layout->addLayout(modes);

    dbpanels = new QStackedWidget(page);
    dbtree = new TWidgetMySQLDB(dbpanels);
    dbpanels->addWidget(dbtree);
    plfilter = new QWidget(dbpanels);
    auto* filterLayout = new QVBoxLayout(plfilter);
    filterLayout->setContentsMargins(0, 0, 0, 0);
    mmfilter = new QPlainTextEdit(plfilter);
    mmfilter->setPlainText(QStringLiteral("*example_db\n*dbname.table*"));
    // Tab moves the focus out of the memo instead of inserting a tab character.
    mmfilter->setTabChangesFocus(true);
    auto* filterHeading =
        Caption(QStringLiteral("Enter one filter per line; * and ? are wildcards."),
                mmfilter, plfilter);
    mmfilter->setAccessibleName(QStringLiteral("Filters, one per line"));
    filterLayout->addWidget(filterHeading);
    filterLayout->addWidget(mmfilter, 1);
    dbpanels->addWidget(plfilter);
    layout->addWidget(dbpanels, 1);

    // activated fires only when the user picks an item, so SelectServer starts the listing itself
    // when it sets the index.
    connect(cmbserver, &QComboBox::activated, this, &TBackupJobEditor::cmbserverActivated);
    connect(Button1, &QPushButton::clicked, this, &TBackupJobEditor::Button1Click);
    // Both buttons report toggles, and one switch fires both; ShowSelectionPanel reads only
    // rbfilter, so calling it twice gives the same panel.
    connect(rbtree, &QRadioButton::toggled, this, &TBackupJobEditor::ShowSelectionPanel);
    connect(rbfilter, &QRadioButton::toggled, this, &TBackupJobEditor::ShowSelectionPanel);
    // When a listing finishes, TreeLoaded may put the stored ticks back into the tree.
    connect(dbtree, &TWidgetMySQLDB::ServerLoaded, this, &TBackupJobEditor::TreeLoaded);
    return page;
}

QWidget* TBackupJobEditor::BuildSettingsPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;

    cmbbackuptype = new QComboBox(page);
    cmbbackuptype->addItems({QStringLiteral("Structure"), QStringLiteral("Data content"),
                             QStringLiteral("Structure and Data content")});
    // The item index is stored as contenttype and set back from it, so the item order must follow
    // those numbers.
    cmbbackuptype->setCurrentIndex(ctStructureAndData);
    form->addRow(Caption(QStringLiteral("Back up"), cmbbackuptype, page), cmbbackuptype);

    // Only the table's own texts: the agent reads anything else as the server's default.
    cmbcharset = new QComboBox(page);
    // LoadJobSettings maps the stored text back to an index through defcharset_choice_index.
    for (const std::string& choice : defcharset_choices())
        cmbcharset->addItem(QString::fromStdString(choice));
    cmbcharset->setCurrentIndex(0);
    form->addRow(Caption(QStringLiteral("Character set"), cmbcharset, page), cmbcharset);
    layout->addLayout(form);

    auto* output = new QGroupBox(QStringLiteral("Output"), page);
    auto* outputLayout = new QVBoxLayout(output);
    rboutput1 = new QRadioButton(QStringLiteral("SQL script data"), output);
    rboutput2 = new QRadioButton(QStringLiteral("XML data"), output);
    rboutput1->setChecked(true);
    auto* xmlLine = new QHBoxLayout;
    xmlLine->addWidget(rboutput2);
    xmlLine->addWidget(Note(QStringLiteral("XML data cannot be used to restore a database."), "#ff0000", output), 1);
    outputLayout->addWidget(rboutput1);
    outputLayout->addLayout(xmlLine);
    layout->addWidget(output);

    auto* format = new QGroupBox(QStringLiteral("Backup Format"), page);
    auto* formatLayout = new QGridLayout(format);
    // The button order is the number that SetBackupFormat and GetBackupFormat use: 0, 1 and 2.
    rbbackupformat1 = new QRadioButton(QStringLiteral("Velmor Backup File Format (*.bak)"), format);
    rbbackupformat2 = new QRadioButton(QStringLiteral("Plain SQL script file (*.sql)"), format);
    rbbackupformat3 = new QRadioButton(QStringLiteral("Gzip file (*.gz)"), format);
    rbbackupformat1->setChecked(true);
    formatLayout->addWidget(rbbackupformat1, 0, 0);
    formatLayout->addWidget(Note(QStringLiteral("(Recommended)"), nullptr, format), 0, 1);
    formatLayout->addWidget(Note(QStringLiteral("Compression and encryption supported."), nullptr, format), 1, 1);
    formatLayout->addWidget(rbbackupformat2, 2, 0);
    formatLayout->addWidget(Note(QStringLiteral("No compression and encryption."), nullptr, format), 2, 1);
    formatLayout->addWidget(rbbackupformat3, 3, 0);
    formatLayout->addWidget(Note(QStringLiteral("Compression only, no encryption."), nullptr, format), 3, 1);
    formatLayout->setColumnStretch(1, 1);
    layout->addWidget(format);

    ckbtablelevel = new QCheckBox(QStringLiteral("One backup per table."), page);
    layout->addWidget(ckbtablelevel);

    auto* pathLine = new QHBoxLayout;
    edtbackuppath = new QComboBox(page);
    edtbackuppath->setEditable(true);
    // A typed path is not added to the list as an item; past paths come from AttachPathHistory.
    edtbackuppath->setInsertPolicy(QComboBox::NoInsert);
    btnbrowse = new QPushButton(QStringLiteral("..."), page);
    btnbrowse->setAccessibleName(QStringLiteral("Browse for the backup folder"));
    // The button is only as wide as the text "...." plus 24 pixels.
    btnbrowse->setMaximumWidth(btnbrowse->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 24);
    pathLine->addWidget(Caption(QStringLiteral("Save Backup To"), edtbackuppath, page));
    pathLine->addWidget(edtbackuppath, 1);
    pathLine->addWidget(btnbrowse);
    layout->addLayout(pathLine);
    layout->addStretch();

    connect(btnbrowse, &QPushButton::clicked, this, &TBackupJobEditor::btnbrowseClick);
    return page;
}

QWidget* TBackupJobEditor::BuildCompressPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(
        Note(QStringLiteral("The following options apply only to the Velmor backup file format (*.bak)."),
             "#0000ff", page));
    ckbcompress = new QCheckBox(QStringLiteral("Compress Backup"), page);
    layout->addWidget(ckbcompress);
    gbcompress = new QGroupBox(page);
    gbcompress->setAccessibleName(QStringLiteral("Compression level"));
    auto* levels = new QHBoxLayout(gbcompress);
    rblow = new QRadioButton(QStringLiteral("Low (Fast)"), gbcompress);
    rbmedium = new QRadioButton(QStringLiteral("Medium"), gbcompress);
    rbhigh = new QRadioButton(QStringLiteral("High (Slow)"), gbcompress);
    // Medium is the default and also level 1, the fallback of GetCompressLevel.
    rbmedium->setChecked(true);
    levels->addWidget(rblow);
    levels->addWidget(rbmedium);
    levels->addWidget(rbhigh);
    levels->addStretch();
    layout->addWidget(gbcompress);

    ckbencrypt = new QCheckBox(QStringLiteral("Encrypt Backup"), page);
    layout->addWidget(ckbencrypt);
    auto* form = new QFormLayout;
    edtpwd = new QLineEdit(page);
    edtpwd->setEchoMode(QLineEdit::Password);
    edtconfirm = new QLineEdit(page);
    edtconfirm->setEchoMode(QLineEdit::Password);
    form->addRow(Caption(QStringLiteral("Password"), edtpwd, page), edtpwd);
    form->addRow(Caption(QStringLiteral("Confirm"), edtconfirm, page), edtconfirm);
    layout->addLayout(form);
    layout->addStretch();
    return page;
}

QWidget* TBackupJobEditor::BuildOtherPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    mmextra = new QPlainTextEdit(page);
    mmextra->setTabChangesFocus(true);
    layout->addWidget(Caption(QStringLiteral("Extra mysqldump options (one option per line, such as --skip-comments)"), mmextra, page));
    layout->addWidget(mmextra, 1);
    Label4 = new THotlinkLabel(QStringLiteral("For more options, please click here."), page);
    Label4->SetNormalColor(QColor(0, 0, 255));
    // Strong focus lets the keyboard reach the link; its accessible name is its own text.
    Label4->setFocusPolicy(Qt::StrongFocus);
    Label4->setAccessibleName(Label4->text());
    QFont underlined = Label4->font();
    underlined.setUnderline(true);
    Label4->setFont(underlined);
    Label4->setCursor(Qt::PointingHandCursor);
    layout->addWidget(Label4);

    auto* expiry = new QGroupBox(QStringLiteral("Expiration Settings"), page);
    auto* expiryLayout = new QVBoxLayout(expiry);
    auto* line = new QHBoxLayout;
    ckbdeleteold = new QCheckBox(QStringLiteral("Delete backups older than"), expiry);
    udexpiredperiod = new QSpinBox(expiry);
    // The period runs from 1 to 1000 and defaults to 60. The unit's index (2, days, by default) is
    // stored as periodunit, so the unit order must stay fixed.
    udexpiredperiod->setRange(1, 1000);
    udexpiredperiod->setValue(60);
    udexpiredperiod->setAccessibleName(QStringLiteral("Keep period"));
    cmbexpireunit = new QComboBox(expiry);
    cmbexpireunit->addItems({QStringLiteral("Minute(s)"), QStringLiteral("Hour(s)"), QStringLiteral("Day(s)"),
                             QStringLiteral("Week(s)"), QStringLiteral("Month(s)")});
    cmbexpireunit->setCurrentIndex(2);
    cmbexpireunit->setAccessibleName(QStringLiteral("Keep period unit"));
    line->addWidget(ckbdeleteold);
    line->addWidget(udexpiredperiod);
    line->addWidget(cmbexpireunit);
    line->addStretch();
    expiryLayout->addLayout(line);
    expiryLayout->addWidget(
        Note(QStringLiteral("Expired backups are deleted at the end of a run in which every item succeeded."),
             nullptr, expiry));
    expiryLayout->addWidget(
        Note(QStringLiteral("Please make sure you keep enough backups of the selected databases."), nullptr, expiry));
    layout->addWidget(expiry);

    connect(Label4, &THotlinkLabel::clicked, this, &TBackupJobEditor::Label4Click);
    return page;
}

void TBackupJobEditor::LoadServers()
{
    // When the query cannot be opened, the combo keeps its present items.
    auto q = OpenQuery("%s", "select servername from tblserver order by servername");
    if (!q)
        return;
    cmbserver->clear();
    for (; !q->Eof(); q->Next())
        cmbserver->addItem(QString::fromStdString(GetFieldStr(*q, "servername")));
    // After the refill no server is chosen, so the placeholder shows.
    cmbserver->setCurrentIndex(-1);
}

bool TBackupJobEditor::SelectServer(const QString& name)
{
    // MatchFixedString compares without letter case, so a stored "prod" finds the item "PROD". The
    // tree then loads by the combo's own spelling, which keeps TreeListsChosenServer's exact
    // comparison true once the listing ends.
    const int index = cmbserver->findText(name, Qt::MatchFixedString);
    cmbserver->setCurrentIndex(index);
    // A missing name leaves the index at -1, so validation then asks for a server.
    if (index < 0) {
        Dialogs().ShowMessage(this, QStringLiteral("Server ") + name + QStringLiteral(" has been renamed or deleted."));
        return false;
    }
    dbtree->BeginLoadServer(cmbserver->itemText(index));
    return true;
}

void TBackupJobEditor::cmbserverActivated(int index)
{
    if (index >= 0)
        dbtree->BeginLoadServer(cmbserver->itemText(index));
}

void TBackupJobEditor::TreeLoaded(bool loaded)
{
    // The stored ticks belong to the job's own server.
    if (loaded && !storedDatabases_.empty() && !storedServer_.isEmpty() &&
        dbtree->ServerName().compare(storedServer_, Qt::CaseInsensitive) == 0)
        dbtree->LoadSelection(storedDatabases_);
}

void TBackupJobEditor::Button1Click()
{
    // Reloads the list after the dialog, since servers may have been added or renamed.
    ShowServerListModal(this);
    LoadServers();
}

void TBackupJobEditor::btnbrowseClick()
{
    QString path = edtbackuppath->currentText();
    // The path goes in as the starting folder and is changed only when a folder is chosen.
    if (BrowseForFolder(this, QStringLiteral("Please select a backup folder"), path))
        edtbackuppath->setEditText(path);
}

void TBackupJobEditor::Label4Click()
{
    Dialogs().OpenUrl(QUrl(QString::fromLatin1(kDumpReferenceUrl)));
}

void TBackupJobEditor::ShowSelectionPanel()
{
    // Shows the filter panel when rbfilter is checked and the tree otherwise.
    dbpanels->setCurrentWidget(rbfilter->isChecked() ? plfilter : static_cast<QWidget*>(dbtree));
}

void TBackupJobEditor::SetOutputType(int value)
{
    (value == ofSql ? rboutput1 : rboutput2)->setChecked(true);
}

int TBackupJobEditor::GetOutputType() const
{
    return rboutput1->isChecked() ? ofSql : ofXml;
}

void TBackupJobEditor::SetBackupFormat(int value)
{
    QRadioButton* buttons[] = {rbbackupformat1, rbbackupformat2, rbbackupformat3};
    // A value outside 0 to 2 leaves the present choice unchanged; SetCompressLevel does the same.
    if (value >= 0 && value < 3)
        buttons[value]->setChecked(true);
}

int TBackupJobEditor::GetBackupFormat() const
{
    if (rbbackupformat2->isChecked())
        return 1;
    if (rbbackupformat3->isChecked())
        return 2;
    // Format 0 is also what comes back when no button is checked.
    return 0;
}

void TBackupJobEditor::SetCompressLevel(int value)
{
    QRadioButton* buttons[] = {rblow, rbmedium, rbhigh};
    if (value >= 0 && value < 3)
        buttons[value]->setChecked(true);
}

int TBackupJobEditor::GetCompressLevel() const
{
    if (rblow->isChecked())
        return 0;
    if (rbhigh->isChecked())
        return 2;
    return 1;
}

// Each stored number is range-checked or mapped before it is shown, so an odd row leaves that
// widget at its default; the second parameter is unused.
bool TBackupJobEditor::LoadJobSettings(const TJobRow& row, QString*)
{
    LoadBackupPath(row.backuppath);
    if (row.contenttype >= 0 && row.contenttype < cmbbackuptype->count())
        cmbbackuptype->setCurrentIndex(row.contenttype);
    cmbcharset->setCurrentIndex(defcharset_choice_index(row.defcharset));
    SetOutputType(row.outputfiletype);
    SetBackupFormat(row.backup_format);
    ckbtablelevel->setChecked(row.tablelevel == 1);
    options->SetOptions(QString::fromStdString(row.backupoptions));
    ckbcompress->setChecked(row.iscompress == 1);
    SetCompressLevel(row.compresslevel);
    ckbencrypt->setChecked(row.encryptbackup == 1);
    edtpwd->setText(QString::fromStdString(row.encrytionkey));
    // Both password fields get the key, so an unchanged job passes the identical-password check.
    edtconfirm->setText(QString::fromStdString(row.encrytionkey));
    ckbdeleteold->setChecked(row.purebackup == 1);
    udexpiredperiod->setValue(row.expiredperiod);
    if (row.periodunit >= 0 && row.periodunit < cmbexpireunit->count())
        cmbexpireunit->setCurrentIndex(row.periodunit);

    // The stored server and ticks must be set before SelectServer, because a listing that ends
    // reaches TreeLoaded, which reads them.
    storedServer_ = QString::fromStdString(row.servername);
    storedDatabases_ = row.databases;
    // A row that names no server yet has none to miss.
    if (!storedServer_.isEmpty())
        SelectServer(storedServer_);

    cmbselection->setCurrentIndex(row.isexclude ? 1 : 0);
    (row.usefilter ? rbfilter : rbtree)->setChecked(true);
    // Called directly because setChecked on a button that is already checked emits no toggle.
    ShowSelectionPanel();
    mmfilter->setPlainText(MemoText(row.filters));

    namerule->SetRule(QString::fromStdString(row.namerule));
    mmextra->setPlainText(MemoText(row.extra_options));
    return true;
}

bool TBackupJobEditor::TreeListsChosenServer() const
{
    // True only when a finished listing of the tree is for exactly the server in the combo; during
    // a listing, or after one failed, it is false.
    return dbtree->IsLoaded() && !dbtree->IsLoading() && cmbserver->currentIndex() >= 0 &&
           dbtree->ServerName() == cmbserver->currentText();
}

bool TBackupJobEditor::ChosenServerIsStored() const
{
    // The combo finds the stored name with letter case aside, as the load chose it.
    return cmbserver->currentIndex() >= 0 && !storedServer_.isEmpty() &&
           cmbserver->currentText().compare(storedServer_, Qt::CaseInsensitive) == 0;
}

// Picks what is saved, in this order. If the tree lists the chosen server, its ticks are saved, or
// the tree's message is returned on failure. Otherwise, if the chosen server is the stored one,
// the stored text is kept and kept is true. Otherwise filter mode saves an empty text, and tree
// mode fails. For example, for a job on "A" switched to a server "B" that is still listing, tree
// mode fails with NotListedMessage.
bool TBackupJobEditor::DatabasesToSave(std::string& text, bool& kept, QString* error) const
{
    kept = false;
    if (TreeListsChosenServer()) {
        QString message;
        if (dbtree->GetSelection(text, message))
            return true;
        if (error)
            *error = message;
        return false;
    }
    // The stored ticks name databases of the stored server: under another server they
    // would back up whatever of that server bears the same names.
    if (ChosenServerIsStored()) {
        kept = true;
        text = storedDatabases_;
        return true;
    }
    // Filter mode reads no ticks; tree mode waits for the list (ValidateBackupInput).
    text.clear();
    if (rbfilter->isChecked())
        return true;
    if (error)
        *error = NotListedMessage();
    return false;
}

QString TBackupJobEditor::NotListedMessage() const
{
    // The wording depends on whether the listing is still running or has ended without a list.
    if (dbtree->IsLoading())
        return QStringLiteral("The databases of server ") + cmbserver->currentText() +
               QStringLiteral(" are still being listed, please wait.");
    return QStringLiteral("The databases of server ") + cmbserver->currentText() +
           QStringLiteral(" could not be listed, so the job cannot be saved with this server. Choose the server "
                          "again to list its databases once more.");
}

bool TBackupJobEditor::ValidateBackupInput()
{
    // The checks run in page order and stop at the first failure; Fail receives the widget that
    // needs attention.
    if (cmbserver->currentIndex() < 0)
        return Fail(QStringLiteral("Please select a server."), cmbserver);
    const bool include = cmbselection->currentIndex() == 0;
    if (rbtree->isChecked()) {
        QString message;
        // With the tree not listing the chosen server, only the stored server may go on with its
        // stored ticks. In include mode, with nothing stored and a listing still running, the save
        // waits, since an empty include would select nothing.
        if (!TreeListsChosenServer()) {
            // Only the job's own server may keep its stored ticks while it is not listed;
            // another server must be listed first. Nothing stored: the list is awaited.
            if (!ChosenServerIsStored())
                return Fail(NotListedMessage(), dbtree->IsLoading() ? static_cast<QWidget*>(dbtree->tv) : cmbserver);
            if (dbtree->IsLoading() && include && storedDatabases_.empty())
                return Fail(NotListedMessage(), dbtree->tv);
        } else if (include && !dbtree->Validate(message)) {
            return Fail(message, dbtree->tv);
        } else if (!include && dbtree->IsLoaded()) {
            std::string text;
            if (!dbtree->GetSelection(text, message))
                return Fail(message, dbtree->tv);
        }
    } else {
        // In filter mode at least one non-blank line is needed; blank lines are skipped, and every
        // other line must pass FilterFault.
        if (mmfilter->toPlainText().trimmed().isEmpty())
            return Fail(QStringLiteral("Please enter a filter to select databases."), mmfilter);
        for (const std::string& line : SplitTextLines(mmfilter->toPlainText().toStdString())) {
            if (TrimText(line).empty())
                continue;
            const QString fault = FilterFault(line);
            if (!fault.isEmpty())
                return Fail(fault, mmfilter);
        }
    }
    if (edtbackuppath->currentText().trimmed().isEmpty())
        return Fail(QStringLiteral("Please enter a backup folder."), edtbackuppath);
    if (cmbcharset->currentText().trimmed().isEmpty())
        return Fail(QStringLiteral("Please select a character set."), cmbcharset);
    if (ckbencrypt->isChecked()) {
        if (edtpwd->text().isEmpty())
            return Fail(QStringLiteral("Please enter a valid password."), edtpwd);
        if (edtconfirm->text() != edtpwd->text())
            return Fail(QStringLiteral("Passwords are not identical."), edtconfirm);
    }
    QString message;
    if (!namerule->Validate(message))
        return Fail(message, namerule->edtcustom);
    return true;
}

bool TBackupJobEditor::ValidateInput()
{
    // The checks stop at the first failure, so later ones never see input that an earlier check
    // rejected.
    if (!CheckJobName() || !ValidateBackupInput() || !CheckSchedule() || !CheckUniqueName() || !CheckMail())
        return false;
    std::string databases;
    bool kept = false;
    // In filter mode the selection is kept just the same, but nothing reads it.
    if (rbtree->isChecked() && DatabasesToSave(databases, kept) && kept && !databases.empty())
        Dialogs().ShowMessage(this, QStringLiteral("The databases of server ") + cmbserver->currentText() +
                                        QStringLiteral(" are not listed; the job keeps its stored database selection."));
    return true;
}

bool TBackupJobEditor::AddColumns(TSqlMaker& maker, QString* error)
{
    std::string databases;
    bool kept = false;
    // The selection is resolved first, so no column is added when it fails.
    if (!DatabasesToSave(databases, kept, error))
        return false;
    maker.AddString("namerule", namerule->GetRule().toStdString());
    maker.AddString("servername", cmbserver->currentText().toStdString());
    maker.AddInteger("isexclude", cmbselection->currentIndex() == 1 ? 1 : 0);
    // The filters are saved in both modes; usefilter decides which one the job reads.
    maker.AddInteger("usefilter", rbtree->isChecked() ? 0 : 1);
    maker.AddString("filters", StoredLines(mmfilter));
    maker.AddString("databases", databases);
    maker.AddString("backuppath", BackupPathToSave());
    maker.AddInteger("contenttype", cmbbackuptype->currentIndex());
    maker.AddString("defcharset", cmbcharset->currentText().toStdString());
    maker.AddInteger("outputfiletype", GetOutputType());
    maker.AddInteger("backup_format", GetBackupFormat());
    maker.AddInteger("tablelevel", ckbtablelevel->isChecked() ? 1 : 0);
    maker.AddString("backupoptions", options->GetOptions().toStdString());
    maker.AddInteger("iscompress", ckbcompress->isChecked() ? 1 : 0);
    maker.AddInteger("compresslevel", GetCompressLevel());
    maker.AddInteger("encryptbackup", ckbencrypt->isChecked() ? 1 : 0);
    maker.AddString("encrytionkey", edtpwd->text().toStdString());
    maker.AddInteger("purebackup", ckbdeleteold->isChecked() ? 1 : 0);
    maker.AddInteger("expiredperiod", udexpiredperiod->value());
    maker.AddInteger("periodunit", cmbexpireunit->currentIndex());
    maker.AddString("extra_options", StoredLines(mmextra));
    return true;
}

bool EditBackupJob(int jobId, bool copy, QWidget* parent)
{
    // Runs the editor for the job id; copy is passed on unchanged.
    return RunJobEditor<TBackupJobEditor>(jobId, copy, parent);
}
