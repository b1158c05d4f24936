/*
 * The shared frame of the job editors: a tab dialog with General, Schedule and Notify pages, into
 * which a derived editor inserts its own pages before Schedule (AddPage) or at the end
 * (AddLastPage), and adds General controls to generalLayout. Open runs LoadJob, which reads the
 * tbljob row, fills the shared controls and then the derived ones through LoadJobSettings, and
 * records each loaded text in a kept value that is consulted again at save time. OK runs
 * ValidateInput, then SaveJobSettings, whose SaveStatement builds one insert or update through
 * TSqlMaker and calls the derived AddColumns between the description and the schedule columns.
 * Every way of closing passes through done, which writes the recipient and path histories once.
 */
#include "job_edit_frame.h"

#include <fstream>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "manager_data.h"
#include "mail_accounts.h"
#include "manager_helpers.h"
#include "sql_maker.h"
#include "widget_scheduler.h"
#include "catalog_db.h"
#include "data_folder.h"
#include "helpers.h"
#include "schedule.h"
#include "user_dialogs.h"

namespace {

// tbljob.jobname is Text(200).
constexpr int kJobNameLength = 200;
// tbljob.mailsubject is Text(250).
constexpr int kSubjectLength = 250;

// History file names for the editable combos: Send To, CC and the backup path; the same names are
// passed to LoadComboHistory when the combos are filled and to SaveComboHistory when the dialog
// closes.
const char* const kMailToHistory = "emailto.txt";
const char* const kMailCcHistory = "emailcc.txt";
const char* const kPathHistory = "dirs.txt";

// Conversions between the catalogue's std::string values and Qt text, as QString::fromStdString
// and toStdString define them (UTF-8).
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string Std(const QString& text)
{
    return text.toStdString();
}

// The initial Job Name text; any jobType other than restore or sync gets the backup text. LoadJob
// replaces it when a row is loaded.
QString DefaultJobName(int jobType)
{
    switch (jobType) {
    case jtRestore: return QStringLiteral("New Restore");
    case jtSync: return QStringLiteral("New Job");
    default: return QStringLiteral("New Backup");
    }
}

// Same type split as DefaultJobName: restore and sync have their own titles, and every other type
// gets the backup title.
QString WindowTitle(int jobType)
{
    switch (jobType) {
    case jtRestore: return QStringLiteral("Restore Job Edit");
    case jtSync: return QStringLiteral("Synchronization Job Edit");
    default: return QStringLiteral("Backup Job Edit");
    }
}

// A navy, word-wrapped label; the schedule note below the scheduler uses it.
QLabel* Note(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: navy;"));
    label->setWordWrap(true);
    return label;
}

}  // namespace

// jobId 0 means New whatever copy says; a nonzero id with copy gives Copy, which loads that row
// but saves an insert; otherwise Edit saves an update "where id=jobId". BuildUi runs here, so the
// tabs exist before a derived constructor calls AddPage.
TJobEditFrame::TJobEditFrame(int jobType, int jobId, bool copy, QWidget* parent)
    : QDialog(parent),
      jobType_(jobType),
      jobId_(jobId),
      mode_(jobId == 0 ? TEditMode::New : copy ? TEditMode::Copy : TEditMode::Edit)
{
    BuildUi();
}

TJobEditFrame::~TJobEditFrame() = default;

void TJobEditFrame::BuildUi()
{
    setWindowTitle(WindowTitle(jobType_));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);

    pc = new QTabWidget(this);
    pc->setObjectName(QStringLiteral("pc"));
    pc->setAccessibleName(QStringLiteral("Job settings"));
    layout->addWidget(pc, 1);

    // General: name and description; the editor adds its own below them.
    tsgeneral = new QWidget(pc);
    tsgeneral->setObjectName(QStringLiteral("tsgeneral"));
    auto* form = new QFormLayout;
    // The length limit matches the width of the jobname column, so a typed name cannot exceed what
    // the column holds.
    edtjobname = new QLineEdit(DefaultJobName(jobType_), tsgeneral);
    edtjobname->setObjectName(QStringLiteral("edtjobname"));
    edtjobname->setMaxLength(kJobNameLength);
    edtjobname->setAccessibleName(QStringLiteral("Job Name"));
    auto* nameLabel = new QLabel(QStringLiteral("Job &Name"), tsgeneral);
    nameLabel->setBuddy(edtjobname);
    edtdesc = new QPlainTextEdit(tsgeneral);
    edtdesc->setObjectName(QStringLiteral("edtdesc"));
    edtdesc->setAccessibleName(QStringLiteral("Description"));
    edtdesc->setTabChangesFocus(true);
    edtdesc->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Five text lines plus a fixed margin; the fixed height keeps the description from taking the
    // page's spare room.
    edtdesc->setFixedHeight(edtdesc->fontMetrics().lineSpacing() * 5 + 12);
    auto* descLabel = new QLabel(QStringLiteral("&Description"), tsgeneral);
    descLabel->setBuddy(edtdesc);
    form->addRow(nameLabel, edtjobname);
    form->addRow(descLabel, edtdesc);
    auto* general = new QVBoxLayout(tsgeneral);
    general->addLayout(form);
    // An empty layout between the name form and the stretch, where a derived editor adds its
    // General controls.
    generalLayout = new QVBoxLayout;
    general->addLayout(generalLayout);
    general->addStretch();
    pc->addTab(tsgeneral, QStringLiteral("General"));

    tssche = BuildScheduleTab();
    pc->addTab(tssche, QStringLiteral("Schedule"));
    tsnotify = BuildNotifyTab();
    pc->addTab(tsnotify, QStringLiteral("Notify"));

    auto* buttons = new QHBoxLayout;
    btnok = new QPushButton(QStringLiteral("OK"), this);
    btnok->setObjectName(QStringLiteral("btnok"));
    btnok->setDefault(true);
    btncancel = new QPushButton(QStringLiteral("Cancel"), this);
    btncancel->setObjectName(QStringLiteral("btncancel"));
    buttons->addStretch();
    buttons->addWidget(btnok);
    buttons->addWidget(btncancel);
    layout->addLayout(buttons);
    connect(btnok, &QPushButton::clicked, this, &TJobEditFrame::btnokClick);
    connect(btncancel, &QPushButton::clicked, this, &QDialog::reject);

    // The histories are read here, once per dialog. SetNotifyMode(0) checks Never and disables the
    // mail controls, and UpdateScheduleNote starts with the "jobid=N" text until a row is loaded
    // or saved.
    LoadComboHistory(edtmailto, kMailToHistory);
    LoadComboHistory(edtmailcc, kMailCcHistory);
    LoadMailServers();
    SetNotifyMode(0);
    UpdateScheduleNote();

    resize(760, 580);
    edtjobname->setFocus();
}

QWidget* TJobEditFrame::BuildScheduleTab()
{
    auto* page = new QWidget(pc);
    page->setObjectName(QStringLiteral("tssche"));
    auto* layout = new QVBoxLayout(page);
    ckbuseschedule = new QCheckBox(QStringLiteral("&Use Schedule"), page);
    ckbuseschedule->setObjectName(QStringLiteral("ckbuseschedule"));
    layout->addWidget(ckbuseschedule);
    auto* background = new QLabel(page);
    background->setTextFormat(Qt::RichText);
    background->setWordWrap(true);
    background->setText(QStringLiteral(
        "<span style=\"color: navy;\">The schedule records when the job is to run; the job list shows its next "
        "run time. A job that a scheduler starts runs without a window: its reports are on the Job Report tab.</span>"));
    layout->addWidget(background);
    schedule = new TWidgetScheduler(page);
    layout->addWidget(schedule);
    lbschedulenote = Note(QString(), page);
    lbschedulenote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(lbschedulenote);
    layout->addStretch();
    return page;
}

QWidget* TJobEditFrame::BuildNotifyTab()
{
    auto* page = new QWidget(pc);
    page->setObjectName(QStringLiteral("tsnotify"));
    auto* layout = new QVBoxLayout(page);

    auto* notify = new QGroupBox(QStringLiteral("Email Notify"), page);
    auto* notifyLayout = new QVBoxLayout(notify);
    rbemailnotifynever = new QRadioButton(QStringLiteral("N&ever"), notify);
    rbemailnotifynever->setObjectName(QStringLiteral("rbemailnotifynever"));
    rbemailnotifyalways = new QRadioButton(QStringLiteral("&Always send mail after job."), notify);
    rbemailnotifyalways->setObjectName(QStringLiteral("rbemailnotifyalways"));
    rbemailnotifyfails = new QRadioButton(QStringLiteral("Only &when the job fails."), notify);
    rbemailnotifyfails->setObjectName(QStringLiteral("rbemailnotifyfails"));
    // The ids 0, 1 and 2 are the values GetNotifyMode returns, SetNotifyMode takes and the
    // useemail column stores.
    auto* group = new QButtonGroup(notify);
    group->addButton(rbemailnotifynever, 0);
    group->addButton(rbemailnotifyalways, 1);
    group->addButton(rbemailnotifyfails, 2);
    notifyLayout->addWidget(rbemailnotifynever);
    notifyLayout->addWidget(rbemailnotifyalways);
    notifyLayout->addWidget(rbemailnotifyfails);
    layout->addWidget(notify);
    // idToggled fires for the button turning off as well as the one turning on; UpdateMailControls
    // reads the current check state, so either call leaves the controls right.
    connect(group, &QButtonGroup::idToggled, this, [this](int, bool) { UpdateMailControls(); });

    auto* serverRow = new QHBoxLayout;
    lbmailserver = new QLabel(QStringLiteral("&Select a mail account"), page);
    cmbmail = new QComboBox(page);
    cmbmail->setObjectName(QStringLiteral("cmbmail"));
    cmbmail->setAccessibleName(QStringLiteral("Mail account"));
    cmbmail->setMinimumContentsLength(24);
    lbmailserver->setBuddy(cmbmail);
    btnmailserver = new QPushButton(QStringLiteral("New / E&dit"), page);
    btnmailserver->setObjectName(QStringLiteral("btnmailserver"));
    btnmailserver->setAccessibleName(QStringLiteral("New / Edit mail accounts"));
    serverRow->addWidget(lbmailserver);
    serverRow->addWidget(cmbmail, 1);
    serverRow->addWidget(btnmailserver);
    layout->addLayout(serverRow);
    connect(btnmailserver, &QPushButton::clicked, this, &TJobEditFrame::btnmailserverClick);

    gbmailsettings = new QGroupBox(QStringLiteral("Email settings"), page);
    gbmailsettings->setObjectName(QStringLiteral("gbmailsettings"));
    auto* form = new QFormLayout(gbmailsettings);
    auto recipients = [this](const QString& name) {
        auto* combo = new QComboBox(gbmailsettings);
        combo->setEditable(true);
        // NoInsert keeps typed addresses out of the drop-down list; the list comes only from the
        // history file.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setAccessibleName(name);
        return combo;
    };
    edtmailto = recipients(QStringLiteral("Send To"));
    edtmailto->setObjectName(QStringLiteral("edtmailto"));
    edtmailcc = recipients(QStringLiteral("CC"));
    edtmailcc->setObjectName(QStringLiteral("edtmailcc"));
    edtmailsubject = new QLineEdit(QString::fromLatin1(kDefaultSubject), gbmailsettings);
    edtmailsubject->setObjectName(QStringLiteral("edtmailsubject"));
    edtmailsubject->setMaxLength(kSubjectLength);
    edtmailsubject->setAccessibleName(QStringLiteral("Subject"));
    ckbattachedlog = new QCheckBox(QStringLiteral("Attach the &report file"), gbmailsettings);
    ckbattachedlog->setObjectName(QStringLiteral("ckbattachedlog"));
    auto* toLabel = new QLabel(QStringLiteral("Se&nd To"), gbmailsettings);
    toLabel->setBuddy(edtmailto);
    auto* ccLabel = new QLabel(QStringLiteral("&CC"), gbmailsettings);
    ccLabel->setBuddy(edtmailcc);
    auto* subjectLabel = new QLabel(QStringLiteral("Su&bject"), gbmailsettings);
    subjectLabel->setBuddy(edtmailsubject);
    form->addRow(toLabel, edtmailto);
    form->addRow(ccLabel, edtmailcc);
    form->addRow(subjectLabel, edtmailsubject);
    form->addRow(QString(), ckbattachedlog);
    layout->addWidget(gbmailsettings);
    layout->addStretch();
    return page;
}

int TJobEditFrame::AddPage(QWidget* page, const QString& label)
{
    // Each page goes just before Schedule, so pages keep the order they are added in. Example:
    // General, Schedule, Notify; AddPage(A) gives General, A, Schedule, Notify; then AddPage(B)
    // gives General, A, B, Schedule, Notify. Returns the new tab's index.
    return pc->insertTab(pc->indexOf(tssche), page, label);
}

int TJobEditFrame::AddLastPage(QWidget* page, const QString& label)
{
    return pc->addTab(page, label);
}

void TJobEditFrame::UpdateMailControls()
{
    // Both "always" and "when the job fails" enable the account and settings; only Never disables
    // them.
    const bool on = !rbemailnotifynever->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(gbmailsettings), static_cast<QWidget*>(cmbmail),
                       static_cast<QWidget*>(lbmailserver), static_cast<QWidget*>(btnmailserver)})
        w->setEnabled(on);
}

void TJobEditFrame::UpdateScheduleNote()
{
    // After a save, the saved id (for New and Copy, the inserted row's id); before one, only Edit
    // knows its id. Example: a copy of job 7 shows "jobid=N" until its insert returns, say, 12,
    // and then shows "jobid=12".
    const int id = savedJobId_ != 0 ? savedJobId_ : mode_ == TEditMode::Edit ? jobId_ : 0;
    const QString start = QStringLiteral("Nothing in Vandrel starts jobs at their scheduled times: cron or a systemd "
                                         "timer runs ");
    if (id != 0)
        lbschedulenote->setText(start + QStringLiteral("Quessel \"jobid=%1\" for this job (see Schedules in the "
                                                       "user manual).").arg(id));
    else
        lbschedulenote->setText(start + QStringLiteral("Quessel \"jobid=N\", N being the job's number once it is "
                                                       "saved (see Schedules in the user manual)."));
}

int TJobEditFrame::GetNotifyMode() const
{
    if (rbemailnotifyalways->isChecked())
        return 1;
    if (rbemailnotifyfails->isChecked())
        return 2;
    return 0;
}

void TJobEditFrame::SetNotifyMode(int mode)
{
    if (mode == 1)
        rbemailnotifyalways->setChecked(true);
    else if (mode == 2)
        rbemailnotifyfails->setChecked(true);
    else
        rbemailnotifynever->setChecked(true);
    UpdateMailControls();
}

// Index 0 is a placeholder holding 0; GetMailServerId returns 0 for any index below 1. When the
// query cannot be opened, only the placeholder is listed.
void TJobEditFrame::LoadMailServers()
{
    cmbmail->clear();
    cmbmail->addItem(QStringLiteral("Please select ..."), 0);
    // The combo needs the id and the alias alone: no password is read.
    std::unique_ptr<TQuery> q = OpenQuery("%s", "select id, setting_alias from mailsettings");
    for (; q && !q->Eof(); q->Next())
        cmbmail->addItem(Q(GetFieldStr(*q, "setting_alias")), GetFieldInt(*q, "id"));
    cmbmail->setCurrentIndex(0);
}

void TJobEditFrame::SelectMailServer(int accountId)
{
    // The loop starts at 1 to skip the placeholder; an id that is not listed, such as 0 or a
    // deleted account's, falls back to the placeholder, which CheckMail rejects while mail is on.
    for (int i = 1; i < cmbmail->count(); ++i) {
        if (cmbmail->itemData(i).toInt() == accountId) {
            cmbmail->setCurrentIndex(i);
            return;
        }
    }
    cmbmail->setCurrentIndex(0);
}

int TJobEditFrame::GetMailServerId() const
{
    const int index = cmbmail->currentIndex();
    return index >= 1 ? cmbmail->itemData(index).toInt() : 0;
}

void TJobEditFrame::btnmailserverClick()
{
    // The chosen id is read before the account list opens because LoadMailServers clears the
    // combo; it is chosen again afterwards, or the placeholder if that account is gone.
    const int chosen = GetMailServerId();
    ShowMailServerList(this);
    LoadMailServers();
    SelectMailServer(chosen);
}

void TJobEditFrame::LoadPathHistory(QComboBox* combo)
{
    LoadComboHistory(combo, kPathHistory);
}

bool TJobEditFrame::SavePathHistory(QComboBox* combo)
{
    // SaveComboHistory compares exactly, as the file system tells paths apart by case.
    return SaveComboHistory(combo, kPathHistory);
}

void TJobEditFrame::AttachPathHistory(QComboBox* combo)
{
    // A null combo is allowed and makes SaveHistories skip the path; LoadBackupPath and
    // BackupPathToSave use pathHistory_ directly, so they need a combo attached here first.
    pathHistory_ = combo;
    if (combo)
        LoadPathHistory(combo);
}

void TJobEditFrame::LoadBackupPath(const std::string& stored)
{
    pathHistory_->setEditText(Q(stored));
    // Records the stored value together with the text the combo shows once loaded;
    // BackupPathToSave later hands the current text and its std::string form to the same object,
    // which decides what is written.
    keptPath_.Load(stored, pathHistory_->currentText());
}

std::string TJobEditFrame::BackupPathToSave() const
{
    return keptPath_.ToSave(pathHistory_->currentText(), Std(pathHistory_->currentText()));
}

void TJobEditFrame::SaveHistories()
{
    // The flag makes the history files be written once per dialog, however many times done is
    // reached.
    if (historiesSaved_)
        return;
    historiesSaved_ = true;
    if (pathHistory_)
        SavePathHistory(pathHistory_);
    SaveComboHistory(edtmailto, kMailToHistory);
    SaveComboHistory(edtmailcc, kMailCcHistory);
}

void TJobEditFrame::done(int result)
{
    // done is the common end of accept, reject and closing the window, so the histories are kept
    // on Cancel too.
    SaveHistories();
    QDialog::done(result);
}

bool TJobEditFrame::LoadSharedColumns(const TJobRow& row, QString* error)
{
    edtjobname->setText(Q(row.jobname));
    edtdesc->setPlainText(Q(row.description));
    // Only a stored 1 checks Use Schedule; any other value leaves it clear.
    ckbuseschedule->setChecked(row.use_schedule == 1);
    QString reason;
    // An unreadable schedule stops here, before the notify fields are filled; LoadJob puts this
    // reason after its "cannot be opened" message.
    if (!schedule->LoadFromXml(Q(row.schedule), &reason)) {
        if (error)
            *error = QStringLiteral("The schedule cannot be read: ") + reason;
        return false;
    }
    // Any useemail value other than 1 or 2 shows as Never.
    SetNotifyMode(row.useemail);
    edtmailto->setEditText(Q(row.mailto));
    edtmailcc->setEditText(Q(row.mailcc));
    edtmailsubject->setText(Q(row.mailsubject));
    ckbattachedlog->setChecked(row.mailattachlog);
    SelectMailServer(row.mailserverid);
    return true;
}

bool TJobEditFrame::LoadJob()
{
    // A busy catalogue left the editor's lists short while it was made; the user has been
    // told, and the opening stops there.
    if (CatalogBusyShown())
        return false;
    if (jobId_ != 0) {
        TJobRow row;
        // With no data module the load counts as failed, with the same message as a failed read.
        const TRowLoad loaded = dm ? row.Load(*dm, jobId_) : TRowLoad::Failed;
        if (loaded == TRowLoad::Failed) {
            // The data module has shown the database's reason; "busy" says it all.
            if (!CatalogBusyShown())
                Dialogs().ShowMessage(parentWidget(), QStringLiteral("Failed to load the job."));
            return false;
        }
        if (loaded == TRowLoad::NotFound) {
            Dialogs().ShowMessage(parentWidget(),
                                  QStringLiteral("The job no longer exists; it may have been deleted."));
            return false;
        }
        QString error;
        // The derived settings load only after the shared columns succeed; whichever fails writes
        // its reason into the same error text.
        if (!LoadSharedColumns(row, &error) || !LoadJobSettings(row, &error)) {
            Dialogs().ShowMessage(parentWidget(), QStringLiteral("The job \"") + Q(row.jobname) +
                                                      QStringLiteral("\" cannot be opened. ") + error);
            return false;
        }
        loadedName_ = Q(row.jobname);
        storedName_ = row.jobname;
        // The kept values are recorded after both loads, so each holds the stored text together
        // with what its control shows now.
        keptDescription_.Load(row.description, edtdesc->toPlainText());
        keptMailTo_.Load(row.mailto, edtmailto->currentText());
        keptMailCc_.Load(row.mailcc, edtmailcc->currentText());
        keptSubject_.Load(row.mailsubject, edtmailsubject->text());
        // A copy is named with kCopyPrefix before the stored name, and its kept name records the
        // prefixed form to match what the field now shows.
        if (mode_ == TEditMode::Copy) {
            edtjobname->setText(QString::fromLatin1(kCopyPrefix) + edtjobname->text());
            keptName_.Load(kCopyPrefix + row.jobname, edtjobname->text());
        } else {
            keptName_.Load(row.jobname, edtjobname->text());
        }
    }
    // The tab order is completed only now, once the derived editor has made all its controls; the
    // dialog then opens on the first tab with the name focused.
    CompleteFocusChain();
    pc->setCurrentIndex(0);
    edtjobname->setFocus();
    return true;
}

bool TJobEditFrame::Open()
{
    // False without showing the dialog when loading fails; otherwise true only when the dialog
    // ends accepted, which btnokClick does only after a save.
    if (!LoadJob())
        return false;
    return exec() == QDialog::Accepted;
}

void TJobEditFrame::CompleteFocusChain()
{
    // The editor's controls are made after OK and Cancel; Tab reaches the buttons last.
    QWidget* last = this;
    // Finds the last control in the focus chain, other than the buttons, that lies inside the
    // dialog and takes Tab focus. Example: chain name, description, scheduler controls, mail
    // combos, then OK is placed after the last mail combo and Cancel after OK.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if (w != btnok && w != btncancel && (w->focusPolicy() & Qt::TabFocus) && isAncestorOf(w))
            last = w;
    if (last != this)
        setTabOrder(last, btnok);
    setTabOrder(btnok, btncancel);
}

// The base editor has no columns of its own, so loading them always succeeds.
bool TJobEditFrame::LoadJobSettings(const TJobRow&, QString*)
{
    return true;
}

// Brings forward the tab that contains the control, shows the message and focuses the control; it
// always returns false so a check can end with "return Fail(...)".
bool TJobEditFrame::Fail(const QString& message, QWidget* control)
{
    if (control) {
        for (int i = 0; i < pc->count(); ++i) {
            if (pc->widget(i)->isAncestorOf(control)) {
                pc->setCurrentIndex(i);
                break;
            }
        }
    }
    Dialogs().ShowMessage(this, message);
    if (control)
        control->setFocus();
    return false;
}

bool TJobEditFrame::CheckJobName()
{
    // A name of spaces alone counts as empty, matching the trimmed text JobNameToSave writes.
    if (edtjobname->text().trimmed().isEmpty())
        return Fail(QStringLiteral("Job Name is required."), edtjobname);
    return true;
}

bool TJobEditFrame::CheckSchedule()
{
    // An unused schedule is not checked at all; when Validate fails, the Schedule tab is brought
    // forward and the scheduler's CheckInput gives the result.
    if (!ckbuseschedule->isChecked())
        return true;
    QString message;
    if (schedule->Validate(message))
        return true;
    pc->setCurrentWidget(tssche);
    return schedule->CheckInput();
}

std::string TJobEditFrame::JobNameToSave() const
{
    // The kept name receives the field's text and, as the alternative value, its trimmed form.
    return keptName_.ToSave(edtjobname->text(), Std(edtjobname->text().trimmed()));
}

bool TJobEditFrame::CheckUniqueName()
{
    const std::string name = JobNameToSave();
    // An edited job whose name is unchanged needs no query.
    if (mode_ == TEditMode::Edit && name == storedName_)
        return true;
    // Jobs of all three types share one name space; the catalogue ignores letter case. The
    // row being edited never counts against itself.
    const std::string quoted = SqlQuote(name);
    std::unique_ptr<TQuery> q =
        mode_ == TEditMode::Edit
            ? OpenQuery("select count(*) as rc from tbljob where jobname=%s and id<>%d", quoted.c_str(), jobId_)
            : OpenQuery("select count(*) as rc from tbljob where jobname=%s", quoted.c_str());
    // No result row: when the catalogue was busy the user has been told already and nothing more
    // is shown; otherwise the check fails with its own message.
    if (!q || q->Eof())
        return CatalogBusyShown() ? false
                                  : Fail(QStringLiteral("Failed to check whether the job name is taken."), edtjobname);
    // The message quotes the text as typed, not the trimmed name that was looked up.
    if (GetFieldInt(*q, "rc") > 0)
        return Fail(QStringLiteral("The job name ") + edtjobname->text() + QStringLiteral(" is already taken."), edtjobname);
    return true;
}

bool TJobEditFrame::CheckMail()
{
    const int mode = GetNotifyMode();
    // Account and recipient are required only for modes 1 and 2; a blank subject gets the default
    // in every mode, so the subject column is never saved blank.
    if ((mode == 1 || mode == 2) && cmbmail->currentIndex() < 1)
        return Fail(QStringLiteral("Please select a mail account."), cmbmail);
    if ((mode == 1 || mode == 2) && edtmailto->currentText().trimmed().isEmpty())
        return Fail(QStringLiteral("The field \"Send To\" is empty."), edtmailto);
    if (edtmailsubject->text().trimmed().isEmpty())
        edtmailsubject->setText(QString::fromLatin1(kDefaultSubject));
    return true;
}

bool TJobEditFrame::ValidateInput()
{
    // The checks stop at the first failure, so one message is shown; the name is known to be
    // non-empty before the uniqueness query runs.
    return CheckJobName() && CheckSchedule() && CheckUniqueName() && CheckMail();
}

bool TJobEditFrame::AddColumns(TSqlMaker&, QString*)
{
    return true;
}

QStringList TJobEditFrame::SecretColumns() const
{
    // The columns SaveStatement overwrites with asterisks when building the statement quoted in an
    // error message; only those the maker holds are masked.
    return {QStringLiteral("encrytionkey"), QStringLiteral("descryptpwdlist")};
}

std::string TJobEditFrame::NextRunTextForSave(const std::string& scheduleText) const
{
    // Without a schedule the next run time is written empty; otherwise it is worked out from the
    // schedule XML being saved and the current wall-clock time.
    if (!ckbuseschedule->isChecked())
        return {};
    return NextRunText(CalcNextRunTime(scheduleText, WallClockNow()));
}

std::string TJobEditFrame::SaveStatement(bool maskSecrets, QString* error)
{
    // Columns are added in this order: type, name, description, the derived editor's, schedule,
    // then mail. A derived failure returns an empty statement with its reason, which
    // SaveJobSettings takes as failure.
    TSqlMaker maker("tbljob", 0);
    if (mode_ == TEditMode::Edit)
        maker.SetUpdateMode();
    else
        maker.SetInsertMode();
    maker.AddInteger("jobtype", jobType_);
    maker.AddString("jobname", JobNameToSave());
    maker.AddString("description",
                    keptDescription_.ToSave(edtdesc->toPlainText(), Std(edtdesc->toPlainText().trimmed())));
    QString reason;
    if (!AddColumns(maker, &reason)) {
        if (error)
            *error = reason;
        return {};
    }
    const std::string scheduleText = Std(schedule->SaveToXml());
    maker.AddInteger("use_schedule", ckbuseschedule->isChecked() ? 1 : 0);
    maker.AddString("schedule", scheduleText);
    maker.AddString("nextruntime", NextRunTextForSave(scheduleText));
    maker.AddInteger("useemail", GetNotifyMode());
    maker.AddString("mailto", keptMailTo_.ToSave(edtmailto->currentText(), Std(edtmailto->currentText())));
    maker.AddString("mailcc", keptMailCc_.ToSave(edtmailcc->currentText(), Std(edtmailcc->currentText())));
    maker.AddString("mailsubject", keptSubject_.ToSave(edtmailsubject->text(), Std(edtmailsubject->text())));
    maker.AddInteger("mailattachlog", ckbattachedlog->isChecked() ? 1 : 0);
    maker.AddInteger("mailserverid", GetMailServerId());
    if (maskSecrets) {
        for (const QString& column : SecretColumns())
            if (maker.HasField(Std(column)))
                maker.AddField(Std(column), "'******'");
    }
    std::string sql = maker.GetSql();
    // Only an update gets a where clause; New and Copy insert a new row.
    if (mode_ == TEditMode::Edit)
        sql += " where id=" + std::to_string(jobId_);
    return sql;
}

bool TJobEditFrame::SaveJobSettings()
{
    QString error;
    const std::string sql = SaveStatement(false, &error);
    // An empty statement comes only from a failed AddColumns; its reason is shown when it gave
    // one.
    if (sql.empty()) {
        if (!error.isEmpty())
            Dialogs().ShowMessage(this, error);
        return false;
    }
    // The statement in the message is built a second time with masking on, so secret columns
    // appear as asterisks.
    auto failed = [this](const QString& reason) {
        QString text = QStringLiteral("The job could not be saved.\n\nStatement: ") + Q(SaveStatement(true));
        if (!reason.isEmpty())
            text += QStringLiteral("\n\n") + reason;
        Dialogs().ShowMessage(this, text);
        return false;
    };
    if (!dm || !ExecSQL("%s", sql.c_str())) {
        // A busy catalogue has said so already; the dialog stays open for another try.
        if (CatalogBusyShown())
            return false;
        return failed(QString());
    }
    if (mode_ == TEditMode::Edit) {
        // The row was deleted while the editor was open: nothing was written.
        if (dm->conn.Changes() < 1)
            return failed(QStringLiteral("The job no longer exists; it may have been deleted."));
        savedJobId_ = jobId_;
    } else {
        // An inserted row's id comes from the data module; it becomes the job's id for the
        // schedule note.
        savedJobId_ = static_cast<int>(dm->LastInsertId());
    }
    // The note now shows the saved job's real id.
    UpdateScheduleNote();
    // The row is saved whatever happens to the marker; the outside scheduler is told.
    if (!NotifyScheduleChanged())
        Dialogs().ShowMessage(this, QStringLiteral("The job was saved, but the schedule change could not be "
                                                   "noted in ") +
                                        Q(DataScheduleFolder() + "/schedule.ntf") + QStringLiteral("."));
    return true;
}

void TJobEditFrame::btnokClick()
{
    // The dialog closes only after both checks and the save succeed; otherwise it stays open with
    // the failing message shown.
    if (ValidateInput() && SaveJobSettings())
        accept();
}
