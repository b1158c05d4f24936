/*
 * Builds the synchronisation job editor's six pages and moves a job row's columns into the
 * controls and back. The constructor builds every page before it creates TWidgetSync, which is
 * handed the source page's tree, server boxes and target-name controls. LoadJobSettings fills the
 * controls from a TJobRow, and it reads the sync XML before restoring the selection mode.
 * ValidateInput checks the source part by mode, and checks the backup part only when a backup is
 * kept. AddColumns writes each control back as the column LoadJobSettings reads, and the
 * encryption key is also reported as a secret column.
 */
#include "sync_edit.h"

#include <QButtonGroup>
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
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "check_tree_view.h"
#include "hotlink_label.h"
#include "job_editors.h"
#include "sql_maker.h"
#include "widget_backup_options.h"
#include "widget_name_rule.h"
#include "widget_sync.h"
#include "dump_options.h"
#include "user_dialogs.h"

namespace {

// Converts to a UTF-8 std::string; Q below converts back from UTF-8.
std::string Std(const QString& text)
{
    return text.toStdString();
}

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// A memo's lines as the catalogue keeps them, one a line, CR LF between.
std::string MemoText(const QPlainTextEdit* memo)
{
    // The editor gives LF line ends, and these become CR LF: "a\nb" is stored as "a\r\nb".
    QString text = memo->toPlainText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return Std(text);
}

void SetMemoText(QPlainTextEdit* memo, const std::string& text)
{
    QString plain = Q(text);
    // This is the reverse of MemoText; a lone CR is left as it is.
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    memo->setPlainText(plain);
}

// The colour is put into a style sheet as a CSS colour name; null keeps the default text colour.
QLabel* Note(const QString& text, const char* colour = nullptr)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    if (colour)
        label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    return label;
}

}  // namespace

TSyncJobEditor::TSyncJobEditor(int jobId, bool copy, QWidget* parent) : TJobEditFrame(jtSync, jobId, copy, parent)
{
    tssync = BuildSourceTab();
    AddPage(tssync, QStringLiteral("Source && Destination"));
    AddPage(BuildSettingsTab(), QStringLiteral("Sync Settings"));
    AddPage(BuildBackupTab(), QStringLiteral("Backup"));
    AddPage(BuildOptionsTab(), QStringLiteral("Options"));
    AddPage(BuildCompressTab(), QStringLiteral("Compress && Encrypt"));
    AddLastPage(BuildOtherTab(), QStringLiteral("Other"));

    // TWidgetSync takes controls made by BuildSourceTab, so it can only be built after the pages.
    sync = new TWidgetSync(tv, cmbsource, cmbtarget, edtdb, ckboverwrite, btnreset, cmbselection, rbtree, this);
    AttachPathHistory(edtbackuppath);
    // The handlers run once here because the signals fire only on a change, and the defaults set
    // while building emit nothing that is connected yet.
    rbtreeClick();
    cmbselectionChanged();
}

// The body runs before QWidget's destructor deletes the child controls, so sync is gone while the
// controls it uses still exist.
TSyncJobEditor::~TSyncJobEditor()
{
    // The widget drives the controls: it goes before them.
    delete sync;
    sync = nullptr;
}

QWidget* TSyncJobEditor::BuildSourceTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter);

    auto* plsource = new QGroupBox(QStringLiteral("Source"));
    auto* left = new QVBoxLayout(plsource);
    auto* sourceForm = new QFormLayout;
    cmbsource = new QComboBox;
    cmbsource->setAccessibleName(QStringLiteral("Source server"));
    sourceForm->addRow(QStringLiteral("Server"), cmbsource);
    cmbselection = new QComboBox;
    cmbselection->setAccessibleName(QStringLiteral("Selection"));
    cmbselection->addItems({QStringLiteral("Include: synchronize the selected databases"),
                            QStringLiteral("Exclude: synchronize all databases except the selected ones")});
    // Index 0 is include and index 1 is exclude; UpdateTargetDbRule, ValidateInput's peers and
    // AddColumns read index 1 as exclude.
    cmbselection->setCurrentIndex(0);
    // The tooltip is set to match the first choice; cmbselectionChanged keeps it in step
    // afterwards.
    cmbselection->setToolTip(QStringLiteral("Include: synchronize the selected databases"));
    sourceForm->addRow(QStringLiteral("Selection"), cmbselection);
    left->addLayout(sourceForm);

    stksource = new QStackedWidget;
    tv = new TCheckTreeView;
    tv->setAccessibleName(QStringLiteral("Source databases and tables"));
    tv->setHeaderHidden(true);
    stksource->addWidget(tv);
    plfilter = new QWidget;
    auto* filterLayout = new QVBoxLayout(plfilter);
    filterLayout->setContentsMargins(0, 0, 0, 0);
    auto* filterHeading = new QLabel(QStringLiteral("One filter per line; '*' and '?' are wildcards"));
    filterLayout->addWidget(filterHeading);
    mmfilter = new QPlainTextEdit;
    mmfilter->setAccessibleName(QStringLiteral("Filters"));
    mmfilter->setTabChangesFocus(true);
    // Sample text for a new job; LoadJobSettings replaces it with the stored filters.
    mmfilter->setPlainText(QStringLiteral("*exampledb\n*dbname.table*"));
    filterHeading->setBuddy(mmfilter);
    filterLayout->addWidget(mmfilter);
    stksource->addWidget(plfilter);
    left->addWidget(stksource, 1);

    rbtree = new QRadioButton(QStringLiteral("Select databases in the tree above"));
    rbfilter = new QRadioButton(QStringLiteral("Select databases by filter strings"));
    // Both buttons share the group box as their parent, so they are mutually exclusive.
    rbtree->setChecked(true);
    left->addWidget(rbtree);
    left->addWidget(rbfilter);
    // toggled fires on both check and uncheck, so this one connection also covers a switch to
    // rbfilter.
    connect(rbtree, &QRadioButton::toggled, this, [this] { rbtreeClick(); });
    connect(cmbselection, &QComboBox::currentIndexChanged, this, [this] { cmbselectionChanged(); });
    splitter->addWidget(plsource);

    auto* pltarget = new QGroupBox(QStringLiteral("Target"));
    auto* right = new QVBoxLayout(pltarget);
    auto* targetForm = new QFormLayout;
    cmbtarget = new QComboBox;
    cmbtarget->setAccessibleName(QStringLiteral("Target server"));
    targetForm->addRow(QStringLiteral("Server"), cmbtarget);
    right->addLayout(targetForm);
    ckboverwrite = new QCheckBox(QStringLiteral("Overwrite existing target database."));
    ckboverwrite->setToolTip(QStringLiteral("Every target database of the job is dropped and made anew before "
                                            "its data is copied."));
    right->addWidget(ckboverwrite);

    // This group is only enabled for include mode with the tree; see UpdateTargetDbRule.
    gbtargetdb = new QGroupBox(QStringLiteral("Target database name (for the selected database)"));
    auto* targetDb = new QGridLayout(gbtargetdb);
    lbdbname = new QLabel(QStringLiteral("Database"));
    edtdb = new QLineEdit;
    edtdb->setAccessibleName(QStringLiteral("Target database name"));
    lbdbname->setBuddy(edtdb);
    targetDb->addWidget(lbdbname, 0, 0);
    targetDb->addWidget(edtdb, 0, 1);
    lbdbnote = Note(QStringLiteral("Enter a new name to give the database\na different name on the target server."),
                    "navy");
    targetDb->addWidget(lbdbnote, 1, 1);
    btnreset = new QPushButton(QStringLiteral("Reset database name"));
    targetDb->addWidget(btnreset, 2, 1, Qt::AlignLeft);
    right->addWidget(gbtargetdb);
    right->addStretch(1);
    splitter->addWidget(pltarget);
    // The source side gets three parts of spare width to the target's two.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    return page;
}

QWidget* TSyncJobEditor::BuildSettingsTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    cmbbackuptype = new QComboBox;
    cmbbackuptype->addItems({QStringLiteral("Structure"), QStringLiteral("Data content"),
                             QStringLiteral("Structure and Data content")});
    // The index is stored as contenttype (0 to 2); a new job defaults to structure and data.
    cmbbackuptype->setCurrentIndex(2);
    cmbbackuptype->setAccessibleName(QStringLiteral("Synchronize"));
    form->addRow(QStringLiteral("Synchronize"), cmbbackuptype);
    // Only the listed character sets: the agent passes over any other text.
    cmbcharset = new QComboBox;
    // The texts as stored, trailing blanks included: what the agent reads.
    for (const std::string& choice : defcharset_choices())
        cmbcharset->addItem(Q(choice));
    // The first choice is the default for a new job; AddColumns stores the item's text, not its
    // index.
    cmbcharset->setCurrentIndex(0);
    cmbcharset->setAccessibleName(QStringLiteral("Character set"));
    form->addRow(QStringLiteral("Character set"), cmbcharset);
    layout->addLayout(form);

    auto* mode = new QGroupBox(QStringLiteral("Synchronization Mode"));
    auto* modeLayout = new QVBoxLayout(mode);
    // syncmode1 is stored as 1 and syncmode2 as 0.
    syncmode1 = new QRadioButton(QStringLiteral("Synchronize on the fly"));
    syncmode1->setChecked(true);
    modeLayout->addWidget(syncmode1);
    modeLayout->addWidget(Note(QStringLiteral("No intermediate file: the data goes directly from server to server.")));
    syncmode2 = new QRadioButton(QStringLiteral("Keep a backup on this machine"));
    modeLayout->addWidget(syncmode2);
    modeLayout->addWidget(Note(QStringLiteral("The data goes from server to server, and in the same pass into a\n"
                                              "backup file on this machine in the job's format.")));
    modeLayout->addWidget(Note(QStringLiteral("For the second synchronization mode, please complete the "
                                              "settings in the\n\"Backup\", \"Options\", \"Compress & Encrypt\" "
                                              "and \"Other\" tabs for the backup."),
                               "red"));
    layout->addWidget(mode);
    layout->addStretch(1);
    return page;
}

QWidget* TSyncJobEditor::BuildBackupTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* pathRow = new QHBoxLayout;
    auto* pathLabel = new QLabel(QStringLiteral("Save Backup To"));
    // The folder is an editable combo and is read through currentText.
    edtbackuppath = new QComboBox;
    edtbackuppath->setEditable(true);
    edtbackuppath->setAccessibleName(QStringLiteral("Save Backup To"));
    edtbackuppath->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    pathLabel->setBuddy(edtbackuppath);
    btnbrowse = new QPushButton(QStringLiteral("..."));
    btnbrowse->setAccessibleName(QStringLiteral("Browse for the backup folder"));
    connect(btnbrowse, &QPushButton::clicked, this, [this] { btnbrowseClick(); });
    pathRow->addWidget(pathLabel);
    pathRow->addWidget(edtbackuppath, 1);
    pathRow->addWidget(btnbrowse);
    layout->addLayout(pathRow);

    auto* format = new QGroupBox(QStringLiteral("Backup Format"));
    auto* formatLayout = new QGridLayout(format);
    // The three formats are stored as backup_format 0, 1 and 2 in this order.
    rbbackupformat1 = new QRadioButton(QStringLiteral("Velmor Backup File Format (*.bak)"));
    rbbackupformat1->setChecked(true);
    rbbackupformat2 = new QRadioButton(QStringLiteral("Plain SQL script file (*.sql)"));
    rbbackupformat3 = new QRadioButton(QStringLiteral("Gzip file (*.gz)"));
    formatLayout->addWidget(rbbackupformat1, 0, 0);
    formatLayout->addWidget(Note(QStringLiteral("Compression and encryption supported.")), 0, 1);
    formatLayout->addWidget(rbbackupformat2, 1, 0);
    formatLayout->addWidget(Note(QStringLiteral("No compression and encryption.")), 1, 1);
    formatLayout->addWidget(rbbackupformat3, 2, 0);
    formatLayout->addWidget(Note(QStringLiteral("Compression only, no encryption.")), 2, 1);
    layout->addWidget(format);
    // The name rule is only validated when a backup is kept.
    namerule = new TWidgetNameRule;
    layout->addWidget(namerule);
    layout->addStretch(1);
    return page;
}

QWidget* TSyncJobEditor::BuildOptionsTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    // No margins here, so the options widget's own scroll area fills the page.
    layout->setContentsMargins(0, 0, 0, 0);
    options = new TWidgetBackupOptions;
    layout->addWidget(options);
    return page;
}

QWidget* TSyncJobEditor::BuildCompressTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(Note(QStringLiteral("Compression and encryption options apply only to the "
                                          "Velmor backup file format (*.bak)."),
                           "red"));
    ckbcompress = new QCheckBox(QStringLiteral("Compress Backup"));
    layout->addWidget(ckbcompress);
    gbcompress = new QGroupBox;
    // The box has no title, so it gets an accessible name for screen readers.
    gbcompress->setAccessibleName(QStringLiteral("Compression level"));
    auto* level = new QHBoxLayout(gbcompress);
    rblow = new QRadioButton(QStringLiteral("Low (Fast)"));
    rbmedium = new QRadioButton(QStringLiteral("Medium"));
    rbhigh = new QRadioButton(QStringLiteral("High (Slow)"));
    // Medium is the default and is stored as 1, which AddColumns also writes when neither low nor
    // high is checked.
    rbmedium->setChecked(true);
    for (QRadioButton* rb : {rblow, rbmedium, rbhigh})
        level->addWidget(rb);
    layout->addWidget(gbcompress);
    ckbencrypt = new QCheckBox(QStringLiteral("Encrypt Backup"));
    layout->addWidget(ckbencrypt);
    auto* form = new QFormLayout;
    edtpwd = new QLineEdit;
    edtpwd->setEchoMode(QLineEdit::Password);
    edtpwd->setAccessibleName(QStringLiteral("Password"));
    edtconfirm = new QLineEdit;
    edtconfirm->setEchoMode(QLineEdit::Password);
    edtconfirm->setAccessibleName(QStringLiteral("Confirm"));
    form->addRow(QStringLiteral("Password"), edtpwd);
    form->addRow(QStringLiteral("Confirm"), edtconfirm);
    layout->addLayout(form);
    layout->addStretch(1);
    return page;
}

QWidget* TSyncJobEditor::BuildOtherTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* extraLabel = new QLabel(QStringLiteral("Extra mysqldump options (one option per line, such as --skip-comments)"));
    layout->addWidget(extraLabel);
    mmextra = new QPlainTextEdit;
    mmextra->setAccessibleName(QStringLiteral("Extra mysqldump options"));
    mmextra->setTabChangesFocus(true);
    extraLabel->setBuddy(mmextra);
    layout->addWidget(mmextra, 1);
    // A strong focus policy lets the keyboard reach the link; a click opens the dump program's
    // reference page through Dialogs.
    Label12 = new THotlinkLabel(QStringLiteral("For more options, please click here."));
    Label12->SetNormalColor(Qt::blue);
    Label12->setCursor(Qt::PointingHandCursor);
    Label12->setFocusPolicy(Qt::StrongFocus);
    Label12->setAccessibleName(QStringLiteral("For more options, please click here."));
    connect(Label12, &THotlinkLabel::clicked, this,
            [] { Dialogs().OpenUrl(QUrl(QString::fromLatin1(kDumpHelpUrl))); });
    layout->addWidget(Label12);

    auto* expiration = new QGroupBox(QStringLiteral("Expiration Settings"));
    auto* expLayout = new QVBoxLayout(expiration);
    auto* row = new QHBoxLayout;
    ckbdeleteold = new QCheckBox(QStringLiteral("Delete backups older than"));
    udexpiredperiod = new QSpinBox;
    // The period runs from 1 to 1000; the default is 60 of unit index 2, Day(s).
    udexpiredperiod->setRange(1, 1000);
    udexpiredperiod->setValue(60);
    udexpiredperiod->setAccessibleName(QStringLiteral("Keep period"));
    cmbexpireunit = new QComboBox;
    cmbexpireunit->addItems({QStringLiteral("Minute(s)"), QStringLiteral("Hour(s)"), QStringLiteral("Day(s)"),
                             QStringLiteral("Week(s)"), QStringLiteral("Month(s)")});
    cmbexpireunit->setCurrentIndex(2);
    cmbexpireunit->setAccessibleName(QStringLiteral("Keep period unit"));
    row->addWidget(ckbdeleteold);
    row->addWidget(udexpiredperiod);
    row->addWidget(cmbexpireunit);
    row->addStretch(1);
    expLayout->addLayout(row);
    expLayout->addWidget(Note(QStringLiteral("Expired backups are deleted at the end of the job. Please make sure "
                                             "you keep enough\nbackups of the selected databases.")));
    layout->addWidget(expiration);
    return page;
}

void TSyncJobEditor::rbtreeClick()
{
    // Page order in the stack is the tree and then the filter panel.
    stksource->setCurrentWidget(rbtree->isChecked() ? static_cast<QWidget*>(tv) : plfilter);
    UpdateTargetDbRule();
}

void TSyncJobEditor::cmbselectionChanged()
{
    // The tooltip shows the full text of the chosen line, which can be wider than the combo.
    cmbselection->setToolTip(cmbselection->currentText().trimmed());
    UpdateTargetDbRule();
}

void TSyncJobEditor::UpdateTargetDbRule()
{
    // Target names belong to ticked items: an exclusion or a filter copies under the
    // source's names.
    gbtargetdb->setEnabled(!rbfilter->isChecked() && cmbselection->currentIndex() != 1);
}

void TSyncJobEditor::btnbrowseClick()
{
    const QString folder =
        Dialogs().SelectFolder(this, QStringLiteral("Please select a backup folder"), edtbackuppath->currentText());
    // An empty result, such as a cancelled dialog, keeps the old path.
    if (!folder.isEmpty())
        edtbackuppath->setCurrentText(folder);
}

bool TSyncJobEditor::LoadJobSettings(const TJobRow& row, QString* error)
{
    // Values out of range leave the control as built: a contenttype of 5 keeps index 2.
    if (row.contenttype >= 0 && row.contenttype <= 2)
        cmbbackuptype->setCurrentIndex(row.contenttype);
    // The choice the agent reads the stored text as.
    cmbcharset->setCurrentIndex(defcharset_choice_index(row.defcharset));

    (row.syncmode == 0 ? syncmode2 : syncmode1)->setChecked(true);
    LoadBackupPath(row.backuppath);
    // A backup_format outside 0 to 2 changes no button, so rbbackupformat1 stays checked.
    if (QRadioButton* format = row.backup_format == 0   ? rbbackupformat1
                               : row.backup_format == 1 ? rbbackupformat2
                               : row.backup_format == 2 ? rbbackupformat3
                                                        : nullptr)
        format->setChecked(true);
    namerule->SetRule(Q(row.namerule));
    options->SetOptions(Q(row.backupoptions));
    // Only the value 1 counts as ticked, here and for encryptbackup and purebackup.
    ckbcompress->setChecked(row.iscompress == 1);
    if (QRadioButton* level = row.compresslevel == 0   ? rblow
                              : row.compresslevel == 1 ? rbmedium
                              : row.compresslevel == 2 ? rbhigh
                                                       : nullptr)
        level->setChecked(true);
    ckbencrypt->setChecked(row.encryptbackup == 1);
    // Both fields get the stored key, so an unchanged job passes the match check in ValidateInput.
    edtpwd->setText(Q(row.encrytionkey));
    edtconfirm->setText(Q(row.encrytionkey));
    ckbdeleteold->setChecked(row.purebackup == 1);
    // The spin box clamps to 1 to 1000, so a stored 0 shows as 1.
    udexpiredperiod->setValue(row.expiredperiod);
    if (row.periodunit >= 0 && row.periodunit <= 4)
        cmbexpireunit->setCurrentIndex(row.periodunit);
    SetMemoText(mmextra, row.extra_options);

    QString settingsError;
    // On failure the function returns before the selection mode and filters are applied; the
    // message goes to error only when a pointer is given.
    if (!sync->LoadFromXml(row.resbackups, settingsError)) {
        if (error)
            *error = QStringLiteral("The synchronization settings of this job cannot be read: ") + settingsError;
        return false;
    }
    // Setting the index runs cmbselectionChanged if the index changes.
    cmbselection->setCurrentIndex(row.isexclude ? 1 : 0);
    (row.usefilter ? rbfilter : rbtree)->setChecked(true);
    // This call is needed because setChecked on a button that is already checked emits no toggled,
    // so the stack and target group would otherwise keep their old state.
    rbtreeClick();
    SetMemoText(mmfilter, row.filters);
    return true;
}

// Checks run in a fixed order, and the first failure returns through Fail, which is given the
// control to point at.
bool TSyncJobEditor::ValidateInput()
{
    if (!CheckJobName())
        return false;
    QString message;
    // Tree mode leaves the whole selection to sync; filter mode needs a non-blank filter and valid
    // servers.
    if (rbtree->isChecked()) {
        if (!sync->Validate(message))
            return Fail(message, tv);
    } else {
        if (mmfilter->toPlainText().trimmed().isEmpty())
            return Fail(QStringLiteral("Please enter a filter to select databases."), mmfilter);
        if (!sync->ValidateServers(message))
            return Fail(message, cmbtarget->currentIndex() >= 0 && cmbsource->currentIndex() < 0 ? cmbsource : cmbtarget);
    }
    // What the kept backup needs; a job on the fly writes no file.
    if (syncmode2->isChecked()) {
        if (edtbackuppath->currentText().trimmed().isEmpty())
            return Fail(QStringLiteral("Please enter a backup folder."), edtbackuppath);
        if (cmbcharset->currentIndex() < 0)
            return Fail(QStringLiteral("Please select a character set."), cmbcharset);
        // An empty password is rejected only when encrypting, but the two fields are compared
        // whether or not encryption is on.
        if (ckbencrypt->isChecked() && edtpwd->text().isEmpty())
            return Fail(QStringLiteral("Please enter a valid password."), edtpwd);
        if (edtpwd->text() != edtconfirm->text())
            return Fail(QStringLiteral("Passwords are not identical."), edtconfirm);
        if (!namerule->Validate(message))
            return Fail(message, namerule->edtcustom);
    }
    // These checks come from the base frame and run for both modes.
    if (!CheckSchedule() || !CheckUniqueName() || !CheckMail())
        return false;
    // The note from sync is shown only after every check has passed, and it does not block saving.
    const QString kept = sync->StoredSelectionNote();
    if (!kept.isEmpty())
        Dialogs().ShowMessage(this, kept);
    return true;
}

bool TSyncJobEditor::AddColumns(TSqlMaker& maker, QString*)
{
    // Each column matches what LoadJobSettings reads, and choices are stored as indices.
    maker.AddInteger("isexclude", cmbselection->currentIndex() == 1 ? 1 : 0);
    maker.AddInteger("usefilter", rbtree->isChecked() ? 0 : 1);
    maker.AddString("filters", MemoText(mmfilter));
    maker.AddString("resbackups", sync->SaveToXml());
    maker.AddString("servername", sync->GetServerName());
    maker.AddString("databases", sync->GetDatabasesText());
    maker.AddInteger("contenttype", cmbbackuptype->currentIndex());
    // With no selection, an empty string is stored.
    maker.AddString("defcharset", cmbcharset->currentIndex() >= 0 ? Std(cmbcharset->currentText()) : std::string());
    maker.AddInteger("syncmode", syncmode1->isChecked() ? 1 : 0);
    maker.AddString("backuppath", BackupPathToSave());
    // Format 2 is stored as 1 and format 3 as 2; anything else is stored as 0.
    maker.AddInteger("backup_format", rbbackupformat2->isChecked() ? 1 : rbbackupformat3->isChecked() ? 2 : 0);
    maker.AddString("namerule", Std(namerule->GetRule()));
    maker.AddString("backupoptions", Std(options->GetOptions()));
    maker.AddInteger("iscompress", ckbcompress->isChecked() ? 1 : 0);
    // Low is stored as 0 and high as 2; anything else is stored as 1 (medium).
    maker.AddInteger("compresslevel", rblow->isChecked() ? 0 : rbhigh->isChecked() ? 2 : 1);
    maker.AddInteger("encryptbackup", ckbencrypt->isChecked() ? 1 : 0);
    // The key is written as typed; SecretColumns names this column.
    maker.AddString("encrytionkey", Std(edtpwd->text()));
    maker.AddInteger("purebackup", ckbdeleteold->isChecked() ? 1 : 0);
    maker.AddInteger("expiredperiod", udexpiredperiod->value());
    maker.AddInteger("periodunit", cmbexpireunit->currentIndex());
    maker.AddString("extra_options", MemoText(mmextra));
    return true;
}

QStringList TSyncJobEditor::SecretColumns() const
{
    // The column is added only when the base list lacks it, so it is never listed twice.
    QStringList columns = TJobEditFrame::SecretColumns();
    if (!columns.contains(QStringLiteral("encrytionkey")))
        columns << QStringLiteral("encrytionkey");
    return columns;
}

bool EditSyncJob(int jobId, bool copy, QWidget* parent)
{
    // This is the entry point for the sync job type; it passes on whatever RunJobEditor returns.
    return RunJobEditor<TSyncJobEditor>(jobId, copy, parent);
}
