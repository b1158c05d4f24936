// The job editor frame on a real catalogue, driven through a small editor of its own.
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "job_edit_frame.h"
#include "sql_maker.h"
#include "widget_scheduler.h"
#include "data_folder.h"
#include "manager_fixture.h"
#include "schedule.h"
#include "tab_chain.h"

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
// Joins the items with " | " so that a failed comparison of message lists shows every message on
// one line, in order.
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '[' << list.join(QStringLiteral(" | ")).toStdString() << ']';
}

namespace {

// An editor with one page of its own: a server name (checked after the job name), a
// password (a secret column) and a backup folder with the folder history.
class TTestEditor : public TJobEditFrame {
public:
    // The frame is built for jtBackup jobs. TabsKeyboardAndNames expects the tabs General,
    // Databases, Schedule, Notify, Other, so the page given to AddPage sits ahead of the frame's
    // Schedule tab and the one given to AddLastPage comes after Notify.
    TTestEditor(int jobId, bool copy, QWidget* parent = nullptr) : TJobEditFrame(jtBackup, jobId, copy, parent)
    {
        auto* page = new QWidget(this);
        auto* layout = new QVBoxLayout(page);
        edtserver = new QLineEdit(page);
        edtserver->setAccessibleName(QStringLiteral("Server"));
        edtpwd = new QLineEdit(page);
        // The password control is masked on screen. FailedSaveKeepsRowAndDialog also expects its
        // column to show as '******' in a failed statement.
        edtpwd->setEchoMode(QLineEdit::Password);
        edtpwd->setAccessibleName(QStringLiteral("Password"));
        // The combo is editable so a path that is not in the history can be typed or set with
        // setEditText.
        edtbackuppath = new QComboBox(page);
        edtbackuppath->setEditable(true);
        edtbackuppath->setAccessibleName(QStringLiteral("Save Backup To"));
        layout->addWidget(edtserver);
        layout->addWidget(edtpwd);
        layout->addWidget(edtbackuppath);
        AddPage(page, QStringLiteral("Databases"));
        other = new QWidget(this);
        auto* otherLayout = new QVBoxLayout(other);
        edtextra = new QLineEdit(other);
        edtextra->setAccessibleName(QStringLiteral("Extra options"));
        otherLayout->addWidget(edtextra);
        AddLastPage(other, QStringLiteral("Other"));
        // Hooks the combo to the folder history in dirs.txt. HistoriesAreKeptOnOkAndCancel shows
        // the history is loaded into the list and written back on both OK and Cancel.
        AttachPathHistory(edtbackuppath);
    }

    // The controls are public so the tests can fill and read them directly.
    QLineEdit* edtserver;
    QLineEdit* edtpwd;
    QComboBox* edtbackuppath;
    QWidget* other;
    QLineEdit* edtextra;

protected:
    // Copies this page's four columns into its controls. The filters value "unreadable" makes the
    // load fail, and the frame puts its own "The job ... cannot be opened." text in front of the
    // error given here.
    bool LoadJobSettings(const TJobRow& row, QString* error) override
    {
        if (row.filters == "unreadable") {
            *error = QStringLiteral("The filters cannot be read.");
            return false;
        }
        edtserver->setText(QString::fromStdString(row.servername));
        edtpwd->setText(QString::fromStdString(row.encrytionkey));
        edtbackuppath->setEditText(QString::fromStdString(row.backuppath));
        edtextra->setText(QString::fromStdString(row.extra_options));
        return true;
    }
    // Each check runs only while the ones before it pass, so only the first failure is shown. Fail
    // must return false for the || to stop the chain. The order is the frame's name check, the
    // server check, then schedule, unique name and mail.
    bool ValidateInput() override
    {
        return CheckJobName() &&
               (!edtserver->text().trimmed().isEmpty() || Fail(QStringLiteral("Please select a server."), edtserver)) &&
               CheckSchedule() && CheckUniqueName() && CheckMail();
    }
    // Returning false stops the save before any statement runs, and the error is shown as it
    // stands. The column names, including the spelling encrytionkey, must match the stored table.
    bool AddColumns(TSqlMaker& maker, QString* error) override
    {
        if (edtextra->text() == QStringLiteral("refuse")) {
            *error = QStringLiteral("The options cannot be written.");
            return false;
        }
        maker.AddString("servername", edtserver->text().toStdString());
        maker.AddString("encrytionkey", edtpwd->text().toStdString());
        maker.AddString("backuppath", edtbackuppath->currentText().toStdString());
        maker.AddString("extra_options", edtextra->text().toStdString());
        return true;
    }
};

// A schedule text: daily at 08:00 from the given day, optionally paused.
std::string DailySchedule(int year, bool paused = false)
{
    // A daily item starting on 1 January of the given year at 08:00. For 2030, NextRunText expects
    // a next run of "2030-01-01 08:00:00".
    SCHE_ITEM item;
    item.type = stDaily;
    // The wall-clock seconds of midnight divided by kSecondsPerDay give a whole day number.
    item.startDay = EncodeWallClock(year, 1, 1) / kSecondsPerDay;
    // The start time is in seconds after midnight: 8 * 3600 = 28800.
    item.startTime = 8 * 3600;
    item.paused = paused;
    return FormatSchedule(item);
}

// The file is read in binary mode so "\r\n" endings come back unchanged for exact comparison. A
// file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test runs against the fixture's catalogue through dm_, with the shown message boxes
// collected by Boxes().
class JobEditFrameTest : public ManagerFixture {
protected:
    // EXPECT rather than ASSERT: a missing row records a failure and the test goes on with a
    // default row.
    TJobRow Stored(int id)
    {
        TJobRow row;
        EXPECT_EQ(row.Load(*dm_, id), TRowLoad::Loaded) << id;
        return row;
    }
    // Returns -1 when the count query cannot be opened, which no real count can equal.
    int JobCount()
    {
        auto q = dm_->OpenQuery("%s", "select count(*) as n from tbljob");
        return q ? GetFieldInt(*q, "n") : -1;
    }
    // A full job as an editor would have saved it.
    int AddJob(const std::string& name, const Row& more = {})
    {
        // Account 7 and notify mode 2 (on failure) match the account that most tests add first.
        // Entries in more are appended after these defaults. The tests use this to override keys
        // such as schedule, mailto or filters, and their stored results show that the later entry
        // is the one written.
        Row row = {{"servername", std::string("local")},
                   {"encrytionkey", std::string("s3cret")},
                   {"backuppath", std::string("/srv/backup")},
                   {"use_schedule", int64_t{1}},
                   {"schedule", DailySchedule(2030)},
                   {"useemail", int64_t{2}},
                   {"mailto", std::string("ops@example.com")},
                   {"mailcc", std::string("boss@example.com")},
                   {"mailsubject", std::string("Nightly report")},
                   {"mailattachlog", int64_t{1}},
                   {"mailserverid", int64_t{7}},
                   {"description", std::string("all databases")}};
        for (const auto& m : more)
            row.push_back(m);
        return InsertJob(name, jtBackup, row);
    }
    // Only the id, alias and password are set. The password lets MailAccountCombo check that the
    // stored password never reaches the combo.
    void AddAccount(int id, const std::string& alias, const std::string& password = "stored-pw")
    {
        MailRow m;
        m.id = id;
        m.setting_alias = alias;
        m.mailpassword = password;
        InsertMailAccount(m);
    }
    // Presses OK; true when the dialog accepted.
    static bool PressOk(TTestEditor& e)
    {
        // The result is reset first so that only this click can turn it into Accepted. A stale
        // Accepted from an earlier step would otherwise pass a refused save.
        e.setResult(QDialog::Rejected);
        QTest::mouseClick(e.btnok, Qt::LeftButton);
        return e.result() == QDialog::Accepted;
    }
};

// The same frame runs in three modes, chosen by the job id and the copy flag: New for id 0, Edit
// for an existing id, Copy with the flag set.
TEST_F(JobEditFrameTest, ModesLoadAndWriteTheirRows)
{
    AddAccount(7, "office");
    const int nightly = AddJob("Nightly");

    // New: the form's defaults, one insert.
    {
        TTestEditor e(0, false);
        ASSERT_TRUE(e.LoadJob());
        // New mode starts with the default name, the "<default>" subject and notify "never". With
        // "never", the mail group is disabled.
        EXPECT_EQ(e.Mode(), TJobEditFrame::TEditMode::New);
        EXPECT_EQ(e.edtjobname->text(), QStringLiteral("New Backup"));
        EXPECT_EQ(e.edtmailsubject->text(), QStringLiteral("<default>"));
        EXPECT_TRUE(e.rbemailnotifynever->isChecked());
        EXPECT_FALSE(e.gbmailsettings->isEnabled());
        // A server is the only thing New lacks before it can pass every check.
        e.edtserver->setText(QStringLiteral("local"));
        ASSERT_TRUE(PressOk(e)) << Boxes().messages.join(" | ").toStdString();
        EXPECT_NE(e.SavedJobId(), 0);
        EXPECT_EQ(Stored(e.SavedJobId()).jobname, "New Backup");
        EXPECT_EQ(Stored(e.SavedJobId()).jobtype, jtBackup);
    }
    // Two rows: Nightly and the new one.
    EXPECT_EQ(JobCount(), 2);

    // Edit: the row's values, an update of that row.
    {
        TTestEditor e(nightly, false);
        ASSERT_TRUE(e.LoadJob());
        EXPECT_EQ(e.Mode(), TJobEditFrame::TEditMode::Edit);
        EXPECT_EQ(e.LoadedName(), QStringLiteral("Nightly"));
        EXPECT_EQ(e.edtjobname->text(), QStringLiteral("Nightly"));
        EXPECT_EQ(e.edtserver->text(), QStringLiteral("local"));
        // The note names the loaded job's id so a command line for it can be copied.
        EXPECT_TRUE(e.lbschedulenote->text().contains(QStringLiteral("Quessel \"jobid=%1\"").arg(nightly)))
            << e.lbschedulenote->text().toStdString();
        e.edtdesc->setPlainText(QStringLiteral("changed"));
        ASSERT_TRUE(PressOk(e)) << Boxes().messages.join(" | ").toStdString();
        // Edit keeps the row's id. The unchanged count below shows that an update ran and no
        // insert.
        EXPECT_EQ(e.SavedJobId(), nightly);
    }
    EXPECT_EQ(JobCount(), 2);
    EXPECT_EQ(Stored(nightly).description, "changed");

    // Copy: "Copy_of_" and a new row; the copied row stays as it was.
    {
        TTestEditor e(nightly, true);
        ASSERT_TRUE(e.LoadJob());
        EXPECT_EQ(e.Mode(), TJobEditFrame::TEditMode::Copy);
        // Copy puts "Copy_of_" in front of the name in the field, while LoadedName keeps the name
        // that was read.
        EXPECT_EQ(e.edtjobname->text(), QStringLiteral("Copy_of_Nightly"));
        EXPECT_EQ(e.LoadedName(), QStringLiteral("Nightly"));
        ASSERT_TRUE(PressOk(e)) << Boxes().messages.join(" | ").toStdString();
        ASSERT_NE(e.SavedJobId(), nightly);
        const TJobRow copy = Stored(e.SavedJobId());
        EXPECT_EQ(copy.jobname, "Copy_of_Nightly");
        EXPECT_EQ(copy.servername, "local");
        EXPECT_EQ(copy.encrytionkey, "s3cret");
        // The copy takes the page's columns and the shared mail columns from the loaded row.
        EXPECT_EQ(copy.mailserverid, 7);
    }
    EXPECT_EQ(JobCount(), 3);
    EXPECT_EQ(Stored(nightly).jobname, "Nightly");
    EXPECT_EQ(Stored(nightly).description, "changed");
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join(" | ").toStdString();
}

// Shared columns include the name, description, schedule, notify mode, account and mail fields.
// The account -12 with a quote and a percent sign in its alias checks a negative id and awkward
// text.
TEST_F(JobEditFrameTest, SharedColumnsRoundTrip)
{
    AddAccount(7, "office");
    AddAccount(-12, "home's, 100%");
    const int id = AddJob("Weekly");
    {
        TTestEditor e(id, false);
        ASSERT_TRUE(e.LoadJob());
        EXPECT_TRUE(e.ckbuseschedule->isChecked());
        // Notify mode 2 here comes from useemail 2 written by AddJob.
        EXPECT_EQ(e.GetNotifyMode(), 2);
        EXPECT_EQ(e.GetMailServerId(), 7);
        EXPECT_EQ(e.edtmailto->currentText(), QStringLiteral("ops@example.com"));
        EXPECT_EQ(e.edtmailcc->currentText(), QStringLiteral("boss@example.com"));
        EXPECT_EQ(e.edtmailsubject->text(), QStringLiteral("Nightly report"));
        EXPECT_TRUE(e.ckbattachedlog->isChecked());
        EXPECT_EQ(e.schedule->GetType(), stDaily);

        // Blanks around the name, a quote, a percent sign and "--" check the trimming and the
        // quoting of the written value.
        e.edtjobname->setText(QStringLiteral("  It's 100% -- #1  "));
        e.edtdesc->setPlainText(QStringLiteral(" line 1\nline 2 "));
        e.SelectMailServer(-12);
        e.SetNotifyMode(1);
        // The recipient keeps its leading blank when stored, while the name and description are
        // trimmed.
        e.edtmailto->setEditText(QStringLiteral(" a@example.com; b@example.com"));
        e.edtmailcc->setEditText(QString());
        e.edtmailsubject->setText(QStringLiteral("Report of 'x'"));
        e.ckbattachedlog->setChecked(false);
        ASSERT_TRUE(PressOk(e)) << Boxes().messages.join(" | ").toStdString();
    }
    const TJobRow row = Stored(id);
    EXPECT_EQ(row.jobname, "It's 100% -- #1");
    EXPECT_EQ(row.description, "line 1\nline 2");
    EXPECT_EQ(row.jobtype, jtBackup);
    EXPECT_EQ(row.use_schedule, 1);
    EXPECT_EQ(row.useemail, 1);
    // The leading blank of the recipient list is kept as typed.
    EXPECT_EQ(row.mailto, " a@example.com; b@example.com");
    EXPECT_EQ(row.mailcc, "");
    EXPECT_EQ(row.mailsubject, "Report of 'x'");
    EXPECT_FALSE(row.mailattachlog);
    EXPECT_EQ(row.mailserverid, -12);
    EXPECT_EQ(row.servername, "local");

    // What was written reads back into the same controls.
    TTestEditor again(id, false);
    ASSERT_TRUE(again.LoadJob());
    EXPECT_EQ(again.edtjobname->text(), QStringLiteral("It's 100% -- #1"));
    EXPECT_EQ(again.edtdesc->toPlainText(), QStringLiteral("line 1\nline 2"));
    EXPECT_EQ(again.GetMailServerId(), -12);
    // The alias with a quote and a percent sign shows the combo is matched by id, not by text.
    EXPECT_EQ(again.cmbmail->currentText(), QStringLiteral("home's, 100%"));
    EXPECT_EQ(again.GetNotifyMode(), 1);
    EXPECT_EQ(again.schedule->SaveToXml().toStdString(), row.schedule);
}

// Checks the stored nextruntime: a date-time for a used schedule, "Paused" for a paused one, and
// an empty text when the schedule is off. The schedule text itself is stored in every case.
TEST_F(JobEditFrameTest, NextRunText)
{
    struct Case {
        const char* what;
        bool use;
        std::string schedule;
        std::string expected;  // "time": a date-time text
    } cases[] = {
        {"used, daily", true, DailySchedule(2030), "time"},
        {"used, paused", true, DailySchedule(2030, true), "Paused"},
        {"not used", false, DailySchedule(2030), ""},
    };
    // Each case is a new job named after the case, so the unique-name check never stops it.
    for (const Case& c : cases) {
        TTestEditor e(0, false);
        ASSERT_TRUE(e.LoadJob());
        e.edtjobname->setText(QString::fromLatin1(c.what));
        e.edtserver->setText(QStringLiteral("local"));
        e.ckbuseschedule->setChecked(c.use);
        ASSERT_TRUE(e.schedule->LoadFromXml(QString::fromStdString(c.schedule))) << c.what;
        ASSERT_TRUE(PressOk(e)) << c.what << ": " << Boxes().messages.join(" | ").toStdString();
        const TJobRow row = Stored(e.SavedJobId());
        EXPECT_EQ(row.use_schedule, c.use ? 1 : 0) << c.what;
        EXPECT_EQ(row.schedule, c.schedule) << c.what;
        if (c.expected == "time")
            EXPECT_TRUE(std::regex_match(row.nextruntime, std::regex(R"(2030-01-01 08:00:00)"))) << row.nextruntime;
        else
            EXPECT_EQ(row.nextruntime, c.expected) << c.what;
    }
}

// Each case leaves one more earlier check passing than the case before it. The single message
// shown then shows which check runs first.
TEST_F(JobEditFrameTest, ChecksRunInOrderAndStopAtTheFirstFailure)
{
    AddAccount(7, "office");
    AddJob("Taken");
    // A weekly schedule with no weekday fails the schedule check, but only while ckbuseschedule is
    // checked.
    auto weeklyWithoutDays = [](TTestEditor& e) {
        e.ckbuseschedule->setChecked(true);
        e.schedule->SetTypeIndex(stWeekly);
        e.schedule->SetWeekdays(QString());
    };
    struct Case {
        const char* what;
        std::function<void(TTestEditor&)> set;
        QString message;  // empty: saved
    } cases[] = {
        {"empty name before everything",
         [&](TTestEditor& e) {
             // A blank name fails even with a missing server and a bad schedule, so the name check
             // comes first.
             e.edtjobname->setText(QStringLiteral("   "));
             e.edtserver->clear();
             weeklyWithoutDays(e);
         },
         QStringLiteral("Job Name is required.")},
        {"editor's own check next",
         [&](TTestEditor& e) {
             e.edtserver->clear();
             weeklyWithoutDays(e);
             e.edtjobname->setText(QStringLiteral("Taken"));
         },
         QStringLiteral("Please select a server.")},
        {"schedule before the name",
         [&](TTestEditor& e) {
             // The taken name is not reported because the schedule check runs before the
             // unique-name check.
             weeklyWithoutDays(e);
             e.edtjobname->setText(QStringLiteral("Taken"));
         },
         QStringLiteral("Please select a weekday.")},
        {"unused schedule is not checked",
         [&](TTestEditor& e) {
             // With the schedule switched off, the weekly item without days is not checked, so the
             // taken name is the first failure.
             weeklyWithoutDays(e);
             e.ckbuseschedule->setChecked(false);
             e.edtjobname->setText(QStringLiteral("Taken"));
         },
         QStringLiteral("The job name Taken is already taken.")},
        {"name before the mail",
         [&](TTestEditor& e) {
             // Mode 1 without an account would fail the mail check, but the taken name is reported
             // first.
             e.edtjobname->setText(QStringLiteral("Taken"));
             e.SetNotifyMode(1);
         },
         QStringLiteral("The job name Taken is already taken.")},
        {"always without an account",
         [&](TTestEditor& e) {
             e.SetNotifyMode(1);
             e.edtmailto->setEditText(QStringLiteral("ops@example.com"));
         },
         QStringLiteral("Please select a mail account.")},
        {"on failure without a recipient",
         [&](TTestEditor& e) {
             // Mode 2 with account 7 passes the account check. A recipient of blanks is then
             // reported as an empty "Send To".
             e.SetNotifyMode(2);
             e.SelectMailServer(7);
             e.edtmailto->setEditText(QStringLiteral("  "));
         },
         QStringLiteral("The field \"Send To\" is empty.")},
        {"never: no account needed",
         [&](TTestEditor& e) { e.edtmailsubject->clear(); }, QString()},
    };
    // Every case starts from a new job named after the case, with server "local". Then the case's
    // changes are applied.
    for (const Case& c : cases) {
        // Cleared so the list holds only this case's messages.
        Boxes().messages.clear();
        TTestEditor e(0, false);
        ASSERT_TRUE(e.LoadJob());
        e.edtjobname->setText(QString::fromLatin1(c.what));
        e.edtserver->setText(QStringLiteral("local"));
        c.set(e);
        const int before = JobCount();
        const bool saved = PressOk(e);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(saved) << c.what << ": " << Boxes().messages.join(" | ").toStdString();
            EXPECT_TRUE(Boxes().messages.isEmpty()) << c.what;
            EXPECT_EQ(JobCount(), before + 1) << c.what;
        } else {
            EXPECT_FALSE(saved) << c.what;
            // Exactly one message: the checks stopped at the first failure, and no row was
            // written.
            EXPECT_EQ(Boxes().messages, QStringList{c.message}) << c.what;
            EXPECT_EQ(JobCount(), before) << c.what;
        }
    }
}

// For notify modes 0 (never) and 1 (always), a subject of blanks is stored as "<default>".
TEST_F(JobEditFrameTest, EmptySubjectIsStoredAsDefault)
{
    AddAccount(7, "office");
    for (int mode : {0, 1}) {
        TTestEditor e(0, false);
        ASSERT_TRUE(e.LoadJob());
        e.edtjobname->setText(QStringLiteral("mode %1").arg(mode));
        e.edtserver->setText(QStringLiteral("local"));
        e.SetNotifyMode(mode);
        e.SelectMailServer(7);
        e.edtmailto->setEditText(QStringLiteral("ops@example.com"));
        e.edtmailsubject->setText(QStringLiteral("  "));
        ASSERT_TRUE(PressOk(e)) << Boxes().messages.join(" | ").toStdString();
        EXPECT_EQ(Stored(e.SavedJobId()).mailsubject, "<default>") << mode;
    }
}

// The name check ignores letter case and blanks around the name. It covers jobs of every type and
// treats quotes and percent signs as plain text.
TEST_F(JobEditFrameTest, UniqueNames)
{
    const int nightly = AddJob("Nightly");
    AddJob("O'Brien's job");
    AddJob("10x");
    InsertJob("Restore all", jtRestore);
    struct Case {
        int editing;  // 0: a new job
        const char* name;
        bool saves;
    } cases[] = {
        {0, "nightly", false},          // letter case does not make a name new
        {0, "  Nightly ", false},       // nor blanks around it
        {0, "restore ALL", false},      // jobs of every type share the names
        {0, "O'Brien's job", false},
        {0, "O'Brien", true},
        {0, "10%", true},               // no pattern matching
        {0, "Nightly'--", true},
        {nightly, "Nightly", true},     // unchanged
        {nightly, "NIGHTLY", true},     // the edited row never counts against itself
        {nightly, "o'brien's JOB", false},
    };
    for (const Case& c : cases) {
        Boxes().messages.clear();
        TTestEditor e(c.editing, false);
        ASSERT_TRUE(e.LoadJob());
        e.edtserver->setText(QStringLiteral("local"));
        e.SetNotifyMode(0);
        e.ckbuseschedule->setChecked(false);
        // The name is set last, after the server, notify mode and schedule are made to pass, so
        // only the name decides the save.
        e.edtjobname->setText(QString::fromUtf8(c.name));
        const bool saved = PressOk(e);
        EXPECT_EQ(saved, c.saves) << c.name << ": " << Boxes().messages.join(" | ").toStdString();
        // After a save, the row is put back, either renamed to Nightly or deleted, so every case
        // sees the same four names.
        if (c.saves) {
            EXPECT_EQ(Stored(e.SavedJobId()).jobname, QString::fromUtf8(c.name).trimmed().toStdString());
            // Back to the first name, for the next cases.
            if (c.editing)
                Exec("update tbljob set jobname='Nightly' where id=" + std::to_string(nightly));
            else
                Exec("delete from tbljob where id=" + std::to_string(e.SavedJobId()));
        } else {
            // The message quotes the name exactly as typed, blanks included.
            EXPECT_EQ(Boxes().messages,
                      QStringList{QStringLiteral("The job name ") + QString::fromUtf8(c.name) + QStringLiteral(" is already taken.")})
                << c.name;
        }
    }
}

// A stored name the field cannot show as it is (bytes that are not UTF-8, over 200
// characters) is saved as stored while the field is left alone, after "Copy_of_" in a
// copy; once edited, the typed name is saved, trimmed.
TEST_F(JobEditFrameTest, StoredNameIsKeptUntilTheFieldIsEdited)
{
    // The name holds a byte that is not valid UTF-8 and is over 200 characters long, so the field
    // cannot show it as stored.
    const std::string odd = "caf\xE9 " + std::string(200, 'n');
    struct Case {
        const char* name;
        bool copy;
        const char* typed;  // nullptr: the field left alone
        std::string stored;
    } cases[] = {
        {"Edit", false, nullptr, odd},
        {"Copy", true, nullptr, "Copy_of_" + odd},
        {"EditTyped", false, " typed ", "typed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new row. All rows are deleted at the end of the loop so the next case
        // starts empty.
        const int id = AddJob(odd);
        TTestEditor e(id, c.copy);
        ASSERT_TRUE(e.LoadJob());
        // Notification is switched off. The mail check needs an account this test does not add, so
        // it cannot decide the save.
        e.SetNotifyMode(0);
        if (c.typed)
            e.edtjobname->setText(QString::fromUtf8(c.typed));
        ASSERT_TRUE(PressOk(e)) << Boxes().messages.join("|").toStdString();
        // An edit updates the same row, while a copy writes a new one.
        EXPECT_EQ(e.SavedJobId() == id, !c.copy);
        EXPECT_EQ(Stored(e.SavedJobId()).jobname, c.stored);
        Exec("delete from tbljob");
    }
}

// Mail fields the controls cannot show as stored (a subject over the field's 250 characters,
// bytes that are not UTF-8): OK without an edit stores the same bytes, in a copy too; an
// edited field is saved as typed and the others stay as stored.
TEST_F(JobEditFrameTest, StoredMailFieldsAreKeptUntilTheirFieldIsEdited)
{
    AddAccount(7, "office");
    // The recipients and cc contain bytes that are not valid UTF-8, and the subject is over 300
    // characters. None of them round-trip through the controls.
    const std::string to = "ops\xE9@example.com; \xFF\xFE@example.com";
    const std::string cc = "caf\xE9@example.com";
    const std::string subject = "Report \xE9t\xE9 " + std::string(300, 's');
    struct Case {
        const char* name;
        bool copy;
        std::function<void(TTestEditor&)> edit;
        std::string to, cc, subject;  // stored after OK
    } cases[] = {
        {"Edit", false, [](TTestEditor&) {}, to, cc, subject},
        {"Copy", true, [](TTestEditor&) {}, to, cc, subject},
        {"SubjectTyped", false, [](TTestEditor& e) { e.edtmailsubject->setText(QStringLiteral("typed")); }, to, cc,
         "typed"},
        {"ToTyped", false, [](TTestEditor& e) { e.edtmailto->setEditText(QStringLiteral("me@example.com")); },
         "me@example.com", cc, subject},
        {"CcCleared", false, [](TTestEditor& e) { e.edtmailcc->setEditText(QString()); }, to, "", subject},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Boxes().messages.clear();
        const int id = AddJob("Nightly", {{"mailto", to}, {"mailcc", cc}, {"mailsubject", subject}});
        TTestEditor e(id, c.copy);
        ASSERT_TRUE(e.LoadJob());
        // The subject field holds only its first 250 characters, yet the stored text is still
        // written back when the field is untouched.
        EXPECT_EQ(e.edtmailsubject->text().size(), 250);
        // Only the field this case touches is saved as typed. The two others must keep their
        // stored bytes.
        c.edit(e);
        ASSERT_TRUE(PressOk(e)) << Boxes().messages.join("|").toStdString();
        EXPECT_EQ(e.SavedJobId() == id, !c.copy);
        const TJobRow saved = Stored(e.SavedJobId());
        EXPECT_EQ(saved.mailto, c.to);
        EXPECT_EQ(saved.mailcc, c.cc);
        EXPECT_EQ(saved.mailsubject, c.subject);
        EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join("|").toStdString();
        Exec("delete from tbljob");
    }
}

// Renaming the table makes the unique-name query fail. A check that cannot run has to refuse the
// save rather than pass it.
TEST_F(JobEditFrameTest, ANameCheckThatCannotRunFailsTheSave)
{
    const int id = AddJob("Nightly");
    TTestEditor e(id, false);
    ASSERT_TRUE(e.LoadJob());
    e.edtjobname->setText(QStringLiteral("Renamed"));
    Exec("alter table tbljob rename to tbljob_away");
    EXPECT_FALSE(PressOk(e));
    // The table is restored before the remaining checks so that Stored can read the row.
    Exec("alter table tbljob_away rename to tbljob");
    ASSERT_FALSE(Boxes().messages.isEmpty());
    EXPECT_EQ(Boxes().messages.last(), QStringLiteral("Failed to check whether the job name is taken."));
    EXPECT_EQ(Stored(id).jobname, "Nightly");
    // The dialog must not have been accepted, whether it is still shown or not.
    EXPECT_TRUE(e.isVisible() || e.result() != QDialog::Accepted);
}

// Each way of failing to load makes LoadJob return false and leaves a message. Only the schedule
// case is compared by its beginning, since the parser's reason follows it.
TEST_F(JobEditFrameTest, FailedLoadsRefuseToOpen)
{
    // The schedule text is cut off, so it cannot be parsed.
    const int badSchedule = AddJob("bad schedule", {{"schedule", std::string("<schedule><type>1</type>")}});
    const int badSettings = AddJob("bad filters", {{"filters", std::string("unreadable")}});
    struct Case {
        const char* what;
        int id;
        bool copy;
        std::function<void()> before, after;
        QString message;  // the last message shown
    } cases[] = {
        {"row gone", 9999, false, [] {}, [] {},
         QStringLiteral("The job no longer exists; it may have been deleted.")},
        {"row gone, copy", 9999, true, [] {}, [] {},
         QStringLiteral("The job no longer exists; it may have been deleted.")},
        {"query failed", badSettings, false, [this] { Exec("alter table tbljob rename to tbljob_away"); },
         [this] { Exec("alter table tbljob_away rename to tbljob"); }, QStringLiteral("Failed to load the job.")},
        {"unreadable schedule", badSchedule, false, [] {}, [] {}, QString()},
        {"unreadable settings", badSettings, true, [] {}, [] {},
         QStringLiteral("The job \"bad filters\" cannot be opened. The filters cannot be read.")},
    };
    // before and after wrap only the construction and the load. That way the renamed table is
    // restored before anything else reads it.
    for (const Case& c : cases) {
        Boxes().messages.clear();
        c.before();
        TTestEditor e(c.id, c.copy);
        EXPECT_FALSE(e.LoadJob()) << c.what;
        c.after();
        ASSERT_FALSE(Boxes().messages.isEmpty()) << c.what;
        if (!c.message.isEmpty())
            EXPECT_EQ(Boxes().messages.last(), c.message) << c.what;
        else
            EXPECT_TRUE(Boxes().messages.last().startsWith(
                QStringLiteral("The job \"bad schedule\" cannot be opened. The schedule cannot be read")))
                << Boxes().messages.last().toStdString();
    }

    // The entry point shows no dialog for such a job (a shown one would be closed here and
    // fail the test).
    Boxes().messages.clear();
    // The timer checks every 50 ms for a modal dialog. It records any it finds and rejects it so
    // the test cannot hang.
    bool shown = false;
    QTimer guard;
    guard.setInterval(50);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            shown = true;
            d->reject();
        }
    });
    guard.start();
    // The entry point loads first and shows no dialog when the load fails, leaving only the one
    // message about the missing row.
    EXPECT_FALSE(RunJobEditor<TTestEditor>(9999, false, nullptr));
    EXPECT_FALSE(shown);
    EXPECT_EQ(Boxes().messages.size(), 1);
}

// Triggers make every update and insert on tbljob fail, so the statement runs and is refused by
// the database.
TEST_F(JobEditFrameTest, FailedSaveKeepsRowAndDialog)
{
    AddAccount(7, "office");
    const int id = AddJob("Nightly");
    const TJobRow before = Stored(id);
    Exec("create trigger refuse_update before update on tbljob begin select raise(abort, 'refused'); end");
    Exec("create trigger refuse_insert before insert on tbljob begin select raise(abort, 'refused'); end");

    // An update that fails.
    {
        TTestEditor e(id, false);
        ASSERT_TRUE(e.LoadJob());
        e.edtjobname->setText(QStringLiteral("Renamed"));
        // The new password "n3w-s3cret" contains "s3cret", so the check for "s3cret" covers both
        // the stored and the typed password.
        e.edtpwd->setText(QStringLiteral("n3w-s3cret"));
        e.edtdesc->setPlainText(QStringLiteral("typed"));
        EXPECT_FALSE(PressOk(e));
        EXPECT_NE(e.result(), QDialog::Accepted);
        // A failed save leaves the dialog open with the typed values, so nothing the user entered
        // is lost.
        EXPECT_EQ(e.edtjobname->text(), QStringLiteral("Renamed"));
        EXPECT_EQ(e.edtdesc->toPlainText(), QStringLiteral("typed"));
        EXPECT_EQ(e.edtpwd->text(), QStringLiteral("n3w-s3cret"));
        ASSERT_FALSE(Boxes().messages.isEmpty());
        const QString shown = Boxes().messages.last();
        // The message names the statement that failed. Per the expected text, an update starts
        // "update tbljob  set " and ends with " where id=" and the row's id.
        EXPECT_TRUE(shown.startsWith(QStringLiteral("The job could not be saved.\n\nStatement: update tbljob  set "))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("[encrytionkey]='******'"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("[jobname]='Renamed'"))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(QStringLiteral(" where id=") + QString::number(id))) << shown.toStdString();
        for (const QString& m : Boxes().messages)
            EXPECT_FALSE(m.contains(QStringLiteral("s3cret"))) << m.toStdString();
    }
    // The trigger refused the update, so the stored row keeps its earlier values.
    const TJobRow after = Stored(id);
    EXPECT_EQ(after.jobname, before.jobname);
    EXPECT_EQ(after.description, before.description);
    EXPECT_EQ(after.encrytionkey, before.encrytionkey);

    // An insert that fails.
    {
        Boxes().messages.clear();
        // A copy writes with an insert, which the other trigger refuses. The count of 1 afterwards
        // shows no row was added.
        TTestEditor e(id, true);
        ASSERT_TRUE(e.LoadJob());
        EXPECT_FALSE(PressOk(e));
        ASSERT_FALSE(Boxes().messages.isEmpty());
        EXPECT_TRUE(Boxes().messages.last().startsWith(QStringLiteral("The job could not be saved.\n\nStatement: insert into tbljob ")));
        EXPECT_FALSE(Boxes().messages.last().contains(QStringLiteral("s3cret")));
    }
    EXPECT_EQ(JobCount(), 1);

    // Columns the editor cannot write: nothing is run.
    Exec("drop trigger refuse_update");
    {
        Boxes().messages.clear();
        TTestEditor e(id, false);
        ASSERT_TRUE(e.LoadJob());
        e.edtextra->setText(QStringLiteral("refuse"));
        e.edtdesc->setPlainText(QStringLiteral("typed"));
        EXPECT_FALSE(PressOk(e));
        EXPECT_EQ(Boxes().messages, QStringList{QStringLiteral("The options cannot be written.")});
    }
    EXPECT_EQ(Stored(id).description, before.description);
}

// The row is deleted after loading, so the update finds no row. That counts as a failure, and the
// message gives the statement and the "no longer exists" text.
TEST_F(JobEditFrameTest, UpdateOfADeletedRowIsNoSuccess)
{
    AddAccount(7, "office");
    const int id = AddJob("Nightly");
    TTestEditor e(id, false);
    ASSERT_TRUE(e.LoadJob());
    Exec("delete from tbljob where id=" + std::to_string(id));
    EXPECT_FALSE(PressOk(e));
    ASSERT_FALSE(Boxes().messages.isEmpty());
    EXPECT_TRUE(Boxes().messages.last().startsWith(QStringLiteral("The job could not be saved.\n\nStatement: update tbljob ")));
    EXPECT_TRUE(Boxes().messages.last().endsWith(QStringLiteral("The job no longer exists; it may have been deleted.")));
    EXPECT_EQ(JobCount(), 0);
}

TEST_F(JobEditFrameTest, SaveWritesTheMarkerAndKeepsTheConnection)
{
    // Each successful save writes this marker file into the schedule folder.
    const std::string marker = DataScheduleFolder() + "/schedule.ntf";
    // A temporary table lives as long as its connection: it shows the connection was kept.
    ASSERT_TRUE(dm_->ExecSql("create temp table connection_kept (x integer)"));
    {
        TTestEditor e(0, false);
        ASSERT_TRUE(e.LoadJob());
        e.edtserver->setText(QStringLiteral("local"));
        ASSERT_TRUE(PressOk(e));
    }
    // The marker holds one line, "Schedule changed on: " and a date-time, ending in "\r\n".
    EXPECT_TRUE(std::regex_match(ReadFile(marker),
                                 std::regex(R"(Schedule changed on: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\r\n)")))
        << ReadFile(marker);
    EXPECT_TRUE(dm_->IsOpen());
    EXPECT_NE(dm_->OpenQuery("%s", "select count(*) as n from connection_kept"), nullptr);

    // A marker that cannot be written: the save stands, the user is told, the catalogue stays open.
    std::filesystem::remove_all(DataScheduleFolder());
    std::ofstream(DataScheduleFolder()) << "in the way";
    TTestEditor e(0, false);
    ASSERT_TRUE(e.LoadJob());
    e.edtjobname->setText(QStringLiteral("second"));
    e.edtserver->setText(QStringLiteral("local"));
    // The row is still saved. The one message names the marker file, and the catalogue connection
    // is still the same.
    EXPECT_TRUE(PressOk(e));
    EXPECT_EQ(Boxes().messages.size(), 1);
    EXPECT_TRUE(Boxes().messages.value(0).contains(QStringLiteral("schedule.ntf"))) << Boxes().messages.value(0).toStdString();
    EXPECT_NE(dm_->OpenQuery("%s", "select count(*) as n from connection_kept"), nullptr);
    EXPECT_EQ(Stored(e.SavedJobId()).jobname, "second");
}

// Histories are saved on Cancel as well as on OK. The newest entry goes first, and each line ends
// in "\r\n".
TEST_F(JobEditFrameTest, HistoriesAreKeptOnOkAndCancel)
{
    {
        // The files are written and closed in their own scope, before any editor reads them.
        std::ofstream(DataDir() + "dirs.txt") << "/srv/old\r\n";
        std::ofstream(DataDir() + "emailto.txt") << "old@example.com\r\n";
    }
    {
        TTestEditor e(0, false);
        ASSERT_TRUE(e.LoadJob());
        EXPECT_EQ(e.edtbackuppath->count(), 1);
        EXPECT_EQ(e.edtmailto->itemText(0), QStringLiteral("old@example.com"));
        e.edtbackuppath->setEditText(QStringLiteral("/srv/New"));
        e.edtmailto->setEditText(QStringLiteral("new@example.com"));
        e.edtmailcc->setEditText(QStringLiteral("cc@example.com"));
        QTest::mouseClick(e.btncancel, Qt::LeftButton);
        EXPECT_EQ(e.result(), QDialog::Rejected);
    }
    EXPECT_EQ(ReadFile(DataDir() + "dirs.txt"), "/srv/New\r\n/srv/old\r\n");
    EXPECT_EQ(ReadFile(DataDir() + "emailto.txt"), "new@example.com\r\nold@example.com\r\n");
    // The cc history had no file before, and the first entry creates it.
    EXPECT_EQ(ReadFile(DataDir() + "emailcc.txt"), "cc@example.com\r\n");

    // Paths differ by letter case on this system; OK keeps them too.
    TTestEditor e(0, false);
    ASSERT_TRUE(e.LoadJob());
    e.edtserver->setText(QStringLiteral("local"));
    e.edtbackuppath->setEditText(QStringLiteral("/srv/new"));
    ASSERT_TRUE(PressOk(e));
    EXPECT_EQ(ReadFile(DataDir() + "dirs.txt"), "/srv/new\r\n/srv/New\r\n/srv/old\r\n");
}

TEST_F(JobEditFrameTest, MailAccountCombo)
{
    // The stored password contains "secret", which the loop below looks for in every item's data.
    AddAccount(7, "office", "secret-stored-pw");
    AddAccount(9, "home");
    TTestEditor e(0, false);
    ASSERT_TRUE(e.LoadJob());
    // The combo holds a "Please select ..." item with id 0, then one item per account: 1 + 2 = 3.
    ASSERT_EQ(e.cmbmail->count(), 3);
    EXPECT_EQ(e.cmbmail->itemText(0), QStringLiteral("Please select ..."));
    EXPECT_EQ(e.GetMailServerId(), 0);
    for (int i = 0; i < e.cmbmail->count(); ++i)
        for (int role : {Qt::DisplayRole, Qt::UserRole, Qt::ToolTipRole, Qt::AccessibleTextRole})
            EXPECT_FALSE(e.cmbmail->itemData(i, role).toString().contains(QStringLiteral("secret")));
    e.SelectMailServer(9);
    EXPECT_EQ(e.cmbmail->currentText(), QStringLiteral("home"));
    // An id with no account selects the placeholder item.
    e.SelectMailServer(12345);
    EXPECT_EQ(e.cmbmail->currentIndex(), 0);

    // The radio buttons switch the mail controls.
    QTest::mouseClick(e.rbemailnotifyfails, Qt::LeftButton);
    EXPECT_TRUE(e.gbmailsettings->isEnabled());
    EXPECT_TRUE(e.cmbmail->isEnabled());
    EXPECT_TRUE(e.btnmailserver->isEnabled());
    QTest::mouseClick(e.rbemailnotifynever, Qt::LeftButton);
    EXPECT_FALSE(e.gbmailsettings->isEnabled());
    EXPECT_FALSE(e.cmbmail->isEnabled());

    // The account list in between keeps the chosen account and shows the list's changes.
    e.SetNotifyMode(1);
    e.SelectMailServer(9);
    // An account is added behind the editor's back, so the combo must reload when the account list
    // closes.
    Exec("insert into mailsettings (id, setting_alias) values (11, 'new one')");
    {
        // The next modal dialog, the account list, is rejected as soon as it opens. The editor
        // still reloads the combo afterwards.
        TNextModal closeList([](QDialog* d) { d->reject(); });
        QTest::mouseClick(e.btnmailserver, Qt::LeftButton);
    }
    // The reloaded combo holds four items, and account 9 stays selected.
    EXPECT_EQ(e.cmbmail->count(), 4);
    EXPECT_EQ(e.GetMailServerId(), 9);
}

// Checks the tab titles and order, the schedule note, the keyboard order on three pages,
// accessible names, and Escape.
TEST_F(JobEditFrameTest, TabsKeyboardAndNames)
{
    TTestEditor e(0, false);
    ASSERT_TRUE(e.LoadJob());
    QStringList tabs;
    for (int i = 0; i < e.pc->count(); ++i)
        tabs << e.pc->tabText(i);
    // The editor's two pages sit between the frame's own tabs, in the order described at the
    // constructor.
    EXPECT_EQ(tabs, (QStringList{"General", "Databases", "Schedule", "Notify", "Other"}));
    EXPECT_TRUE(e.lbschedulenote->text().contains(QStringLiteral("Quessel \"jobid=")));
    EXPECT_TRUE(e.lbschedulenote->text().contains(QStringLiteral("cron")));

    // The window must be shown and active for the focus chain and key presses to work.
    e.show();
    e.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&e));
    // General: name, description, then OK and Cancel.
    QList<QWidget*> chain = TabChain(e.edtjobname);
    // Each comparison is of positions in the tab chain that starts at the given control.
    EXPECT_LT(ChainIndex(chain, e.edtdesc), ChainIndex(chain, e.btnok));
    EXPECT_LT(ChainIndex(chain, e.btnok), ChainIndex(chain, e.btncancel));
    // An editor's own page: its controls before OK.
    e.pc->setCurrentIndex(1);
    chain = TabChain(e.edtserver);
    EXPECT_GE(ChainIndex(chain, e.edtpwd), 0);
    EXPECT_LT(ChainIndex(chain, e.edtbackuppath), ChainIndex(chain, e.btnok));
    // Notify: every control reached and named.
    e.pc->setCurrentWidget(e.tsnotify);
    // Mode 1 enables the mail controls. Disabled controls would be left out of the chain.
    e.SetNotifyMode(1);
    chain = TabChain(e.rbemailnotifyalways);
    for (QWidget* w : {static_cast<QWidget*>(e.cmbmail), static_cast<QWidget*>(e.btnmailserver),
                       static_cast<QWidget*>(e.edtmailto), static_cast<QWidget*>(e.edtmailcc),
                       static_cast<QWidget*>(e.edtmailsubject), static_cast<QWidget*>(e.ckbattachedlog)}) {
        EXPECT_GE(ChainIndex(chain, w), 0) << w->objectName().toStdString();
        auto* button = qobject_cast<QAbstractButton*>(w);
        // Each control needs an accessible name, or a button needs its own text, so it can be
        // announced.
        EXPECT_TRUE(!w->accessibleName().isEmpty() || (button && !button->text().isEmpty()))
            << w->objectName().toStdString();
    }
    // Escape cancels.
    QTest::keyClick(&e, Qt::Key_Escape);
    EXPECT_FALSE(e.isVisible());
}

}  // namespace
