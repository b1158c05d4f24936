#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include "manager_data.h"
#include "manager_application.h"
#include "catalog_fixture.h"
#include "scripted_dialogs.h"

// The one application object of the test program (offscreen under ctest).
inline QApplication& TestApp()
{
    static int argc = 1;
    static char name[] = "manager_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new TManagerApplication(argc, argv);
    return *app;
}

// Runs the event loop until the condition holds; false when the limit passed first.
inline bool WaitUntil(const std::function<bool()>& condition, int limitMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Acts on the next modal dialog as soon as it shows; when none shows within the limit
// the test fails. A dialog the action leaves open is rejected (and fails the test), so
// a test never hangs on it.
class TNextModal {
public:
    explicit TNextModal(std::function<void(QDialog*)> act, int limitMs = 10000)
        : act_(std::move(act)), limitMs_(limitMs)
    {
        clock_.start();
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    ~TNextModal()
    {
        if (!done_)
            ADD_FAILURE() << "no modal dialog was shown";
    }
    bool Done() const { return done_; }

private:
    void Poll()
    {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible()) {
            timer_.stop();
            done_ = true;
            act_(dialog);
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the dialog was left open: " << dialog->windowTitle().toStdString();
                dialog->reject();
            }
        } else if (clock_.elapsed() > limitMs_) {
            timer_.stop();
            done_ = true;
            ADD_FAILURE() << "no modal dialog within " << limitMs_ << " ms";
        }
    }
    std::function<void(QDialog*)> act_;
    int limitMs_;
    QElapsedTimer clock_;
    QTimer timer_;
    bool done_ = false;
};

// Stored values that a job editor's controls cannot hold as they are: longer than the
// field takes, bytes that are not UTF-8, blanks a save trims, numbers outside the fields'
// ranges. OK without an edit must write each back as it was.
struct TStoredOddity {
    const char* name;
    const char* column;
    std::string bytes;
};
inline std::vector<TStoredOddity> JobOddities(bool backupColumns)
{
    std::vector<TStoredOddity> values = {
        {"NameOver200", "jobname", std::string(230, 'n')},
        {"NameNotUtf8", "jobname", "nightly caf\xE9 \xFF"},
        {"NameWithBlanks", "jobname", " nightly "},
        {"DescriptionNotUtf8", "description", " first \xE9\xFF\r\nsecond\r\n"},
        {"MailToNotUtf8", "mailto", "ops\xE9@example.com; \xFF@example.com"},
        {"MailCcNotUtf8", "mailcc", "caf\xE9@example.com"},
        {"SubjectOver250NotUtf8", "mailsubject", "Report \xE9t\xE9 " + std::string(300, 's')},
    };
    if (backupColumns) {
        values.push_back({"PathNotUtf8", "backuppath", "/srv/b\xE4" "ckups \xFF"});
        values.push_back({"PacketSizeBelow", "backupoptions", "17412 0 4096"});
        values.push_back({"PacketAndBufferAbove", "backupoptions", "17412 4096 99999999"});
        values.push_back({"NetBufferBelow", "backupoptions", "17412 8 200"});
    }
    return values;
}

// A catalogue at the current schema in its own data folder, the manager's data module
// over it, and every box answered from a script.
class ManagerFixture : public CatalogFixture {
protected:
    void SetUp() override
    {
        TestApp();
        CatalogFixture::SetUp();
        dialogs_ = std::make_unique<TScriptedDialogs>();
        dm_ = std::make_unique<TManagerData>("");
        ASSERT_TRUE(dm_->IsOpen());
    }
    void TearDown() override
    {
        dm_.reset();
        dialogs_.reset();
        CatalogFixture::TearDown();
    }
    TScriptedDialogs& Boxes() { return *dialogs_; }

    // Every column of one row as SQLite holds it ("column type:hex"), to compare rows
    // byte for byte.
    std::vector<std::string> RawRow(const std::string& table, int id)
    {
        std::vector<std::string> cells;
        const std::string where = " from " + table + " where id=" + std::to_string(id);
        std::unique_ptr<TQuery> row = Db().Query("select *" + where);
        EXPECT_TRUE(row && !row->Eof()) << table << " " << id;
        if (!row || row->Eof())
            return cells;
        for (const std::string& column : row->Columns()) {
            std::unique_ptr<TQuery> q =
                Db().Query("select typeof(" + column + ") as t, hex(" + column + ") as h" + where);
            EXPECT_TRUE(q && !q->Eof()) << column;
            if (q && !q->Eof())
                cells.push_back(column + " " + q->FieldByName("t").AsString() + ":" + q->FieldByName("h").AsString());
        }
        return cells;
    }
    // Puts these bytes into a text column, as another tool or an older version may have.
    void SetRawText(const std::string& table, int id, const std::string& column, const std::string& bytes)
    {
        Exec("update " + table + " set " + column + "=" + SqlQuote(bytes) + " where id=" + std::to_string(id));
    }

    std::unique_ptr<TScriptedDialogs> dialogs_;
    std::unique_ptr<TManagerData> dm_;
};
