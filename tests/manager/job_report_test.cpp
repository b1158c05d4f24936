// The job report page and its settings, on a real catalogue and the real agent.
#include <filesystem>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "job_report.h"
#include "job_report_settings.h"
#include "main_window.h"
#include "helpers.h"
#include "ini_file.h"
#include "manager_fixture.h"

namespace fs = std::filesystem;

namespace {

// One block of the pane as the test compares it: its plain text and the colour name of its last
// fragment, or an empty string when the block has no fragments.
struct PaneLine {
    QString text;
    QString colour;
};

std::vector<PaneLine> PaneLines(QTextEdit* pane)
{
    std::vector<PaneLine> lines;
    // Walks every block in document order. colour is overwritten per fragment, so a block with
    // mixed formats reports only its final run.
    for (QTextBlock b = pane->document()->firstBlock(); b.isValid(); b = b.next()) {
        QString colour;
        for (auto it = b.begin(); !it.atEnd(); ++it)
            colour = it.fragment().charFormat().foreground().color().name();
        lines.push_back({b.text(), colour});
    }
    return lines;
}

QTreeWidgetItem* Node(TJobReportPage& page, const QString& name)
{
    // MatchRecursive searches child nodes as well as top-level ones. The first exact hit is
    // returned, or null when the name is absent.
    auto found = page.tvlog->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found[0];
}

}  // namespace

// Seven raw lines go in and six blocks come out. The level digit and its space are stripped, so
// "x", one character long, becomes an empty block, and "" adds no block at all. "2" gives red, "1"
// blue and "0" #408080, while "?" keeps the blue of the line before it.
TEST(ReportPane, LinesTakeTheColourOfTheirLevelDigitAndShowAsPlainText)
{
    TestApp();
    QTextEdit pane;
    for (const char* line : {"0 2024-03-05 14:07:09 : Job Name : nightly", "2 failed <b>badly</b>", "x",
                             "", "1 notice", "? kept colour", "0 &amp; done"})
        AppendReportLine(&pane, QString::fromLatin1(line));
    std::vector<PaneLine> lines = PaneLines(&pane);
    std::vector<PaneLine> expected = {
        {"2024-03-05 14:07:09 : Job Name : nightly", "#408080"},
        {"failed <b>badly</b>", "#ff0000"},  // never read as rich text
        {"", ""},                            // one character: an empty line
        {"notice", "#0000ff"},
        {"kept colour", "#0000ff"},          // no level digit: the colour before stays
        {"&amp; done", "#408080"},
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, expected[i].text) << i;
        EXPECT_EQ(lines[i].colour, expected[i].colour) << i;
    }
    // After the last line the pane's current colour is that of level 0, the colour a following
    // line without a digit would keep.
    EXPECT_EQ(pane.textColor().name(), QStringLiteral("#408080"));

    // A pane that was cleared starts again on its first line.
    pane.clear();
    AppendReportLine(&pane, QStringLiteral("2 x"));
    // After clear the first append fills the one existing empty block instead of adding a second
    // one.
    EXPECT_EQ(pane.document()->blockCount(), 1);
    EXPECT_EQ(pane.toPlainText(), QStringLiteral("x"));
}

class JobReportPage : public ManagerFixture {
protected:
    int AddReport(const std::string& name, int type, int state, const std::string& created, const std::string& file)
    {
        // Every report row gets jobid 1. The new row's id is narrowed to int.
        return static_cast<int>(InsertRow("tbljobreport", {{"jobid", 1}, {"jobname", name}, {"filename", file},
                                                           {"jobtype", type}, {"creation_time", created},
                                                           {"jobstate", state}}));
    }
    // Callers append file and folder names straight onto this string.
    std::string Reports() { return GetCommonDataPath("Velmor/Vandrel/Reports"); }
    int Rows()
    {
        auto q = Db().Query("select count(*) as n from tbljobreport");
        // A failed query yields -1, so it can never pass a check for zero rows.
        return q ? q->FieldByName("n").AsInteger() : -1;
    }
};

// Types 0, 1 and 2 give one Backup, two Restore and one third-type report. The Restore node lists
// r2 (state 3, "Canceled by user") before r1 (state 2, "Failed.") because r2 is newer.
TEST_F(JobReportPage, ListsByJobTypeNewestFirst)
{
    AddReport("b1", 0, 0, "2024-01-01 10:00:00", "b1.log");
    AddReport("r1", 1, 2, "2024-01-02 10:00:00", "r1.log");
    AddReport("r2", 1, 3, "2024-01-03 10:00:00", "r2.log");
    AddReport("s1", 2, 1, "2024-01-04 10:00:00", "s1.log");
    TJobReportPage page;
    // The list is filled only when a tree node becomes current.
    EXPECT_EQ(page.lvdata->topLevelItemCount(), 0);  // nothing chosen yet
    page.tvlog->setCurrentItem(Node(page, QStringLiteral("Restore")));
    ASSERT_EQ(page.lvdata->topLevelItemCount(), 2);
    QTreeWidgetItem* first = page.lvdata->topLevelItem(0);
    EXPECT_EQ(first->text(1), QStringLiteral("r2"));
    EXPECT_EQ(first->text(2), QStringLiteral("Canceled by user"));
    EXPECT_EQ(first->text(3), QStringLiteral("Restore"));
    EXPECT_EQ(page.lvdata->topLevelItem(1)->text(2), QStringLiteral("Failed."));

    // Choosing the same node again does not read the catalogue again.
    AddReport("r3", 1, 0, "2024-01-05 10:00:00", "r3.log");
    // The Restore node is already current, so the list keeps its two rows until Refresh reads r3
    // in.
    page.tvlog->setCurrentItem(Node(page, QStringLiteral("Restore")));
    EXPECT_EQ(page.lvdata->topLevelItemCount(), 2);
    QTest::mouseClick(page.btnrefresh, Qt::LeftButton);
    EXPECT_EQ(page.lvdata->topLevelItemCount(), 3);

    page.tvlog->setCurrentItem(Node(page, QStringLiteral("All Jobs")));
    // All Jobs shows all five reports, with r3 newest first and b1, type 0, last as "Backup".
    ASSERT_EQ(page.lvdata->topLevelItemCount(), 5);
    EXPECT_EQ(page.lvdata->topLevelItem(0)->text(1), QStringLiteral("r3"));
    EXPECT_EQ(page.lvdata->topLevelItem(4)->text(3), QStringLiteral("Backup"));
    EXPECT_TRUE(Boxes().shown.isEmpty());
}

TEST_F(JobReportPage, AReportNameLeavingReportsIsNeitherShownNorDeleted)
{
    TempDir outside;
    WriteFileText(outside.File("victim.log"), "0 secret\r\n");
    fs::create_directories(Reports() + "sub");
    WriteFileText(Reports() + "sub/inner.log", "0 inner\r\n");
    // The relative form climbs out of the Reports folder with "..", reaching the outside file.
    std::string rel = fs::relative(outside.File("victim.log"), Reports()).string();
    // Each case pairs the stored filename with the path it would resolve to. That path must still
    // exist after Delete, and the report pane must stay empty.
    struct Case {
        std::string filename;
        std::string victim;  // what the name would reach
    } cases[] = {
        {rel, outside.File("victim.log")},
        {outside.File("victim.log"), outside.File("victim.log")},
        {"sub/inner.log", Reports() + "sub/inner.log"},
        {"..", Reports() + ".."},
        {"", Reports()},
    };
    for (const Case& c : cases) {
        int id = AddReport("evil", 0, 2, "2024-01-01 10:00:00", c.filename);
        // A fresh page per case: the previous Delete removed its row, so each case starts with
        // exactly one row.
        TJobReportPage page;
        page.tvlog->setCurrentItem(Node(page, QStringLiteral("All Jobs")));
        ASSERT_EQ(page.lvdata->topLevelItemCount(), 1) << c.filename;
        page.lvdata->setCurrentItem(page.lvdata->topLevelItem(0));
        EXPECT_TRUE(page.mmlog->toPlainText().isEmpty()) << c.filename;
        // Answers Yes to the confirmation that Delete raises.
        Boxes().AnswerYesNo(true);
        QTest::mouseClick(page.btndelete, Qt::LeftButton);
        EXPECT_TRUE(fs::exists(c.victim)) << c.filename;
        // Only the file is spared; the catalogue row is removed anyway.
        EXPECT_EQ(Rows(), 0) << c.filename << " id " << id;  // the row goes all the same
        EXPECT_EQ(page.lvdata->topLevelItemCount(), 0);
    }
    EXPECT_EQ(ReadFileText(outside.File("victim.log")), "0 secret\r\n");
    EXPECT_TRUE(Boxes().messages.isEmpty());
}

TEST_F(JobReportPage, DeleteAllTakesOnlyLogFilesAndEveryRow)
{
    AddReport("a", 0, 0, "2024-01-01 10:00:00", "a.log");
    AddReport("b", 1, 0, "2024-01-02 10:00:00", "b.LOG");
    // Only a.log matches both a row and a lower-case ".log" name. b.LOG, the other extensions and
    // the keep.log directory must survive Delete All.
    for (const char* name : {"a.log", "b.LOG", "notes.txt", "x.log.txt"})
        WriteFileText(Reports() + name, "0 x\r\n");
    fs::create_directories(Reports() + "keep.log");
    TJobReportPage page;
    page.tvlog->setCurrentItem(Node(page, QStringLiteral("All Jobs")));
    ASSERT_EQ(page.lvdata->topLevelItemCount(), 2);

    // Answering No leaves both rows and every file in place.
    Boxes().AnswerYesNo(false);  // No: nothing goes
    QTest::mouseClick(page.btndeleteall, Qt::LeftButton);
    EXPECT_EQ(Rows(), 2);
    EXPECT_TRUE(fs::exists(Reports() + "a.log"));

    Boxes().AnswerYesNo(true);
    QTest::mouseClick(page.btndeleteall, Qt::LeftButton);
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(page.lvdata->topLevelItemCount(), 0);
    EXPECT_FALSE(fs::exists(Reports() + "a.log"));
    for (const char* kept : {"b.LOG", "notes.txt", "x.log.txt", "keep.log"})
        EXPECT_TRUE(fs::exists(Reports() + kept)) << kept;

    // Delete with nothing chosen says so.
    QTest::mouseClick(page.btndelete, Qt::LeftButton);
    // After Delete All the list is empty, so Delete has no current report and only shows this
    // message.
    EXPECT_EQ(Boxes().messages, QStringList{QStringLiteral("Please select a report.")});
}

TEST_F(JobReportPage, SettingsDialogReadsDefaultsAndWritesOnlyOnOk)
{
    // Vandrel.ini does not exist before OK is pressed.
    std::string ini = DataDir() + "Vandrel.ini";
    {
        TJobReportSettingsDialog dlg;
        // With no ini file the dialog shows the defaults: delete old reports checked, 60 and
        // "Day(s)".
        EXPECT_TRUE(dlg.ckbdeleteold->isChecked());
        EXPECT_EQ(dlg.udexpiredperiod->value(), 60);
        EXPECT_EQ(dlg.cmbexpireunit->currentText(), QStringLiteral("Day(s)"));
    }
    TJobReportPage page;
    {
        // The lambda handles the next modal dialog the button opens. reject() discards the changed
        // period, so nothing is written.
        TNextModal next([](QDialog* d) {
            auto* s = qobject_cast<TJobReportSettingsDialog*>(d);
            ASSERT_NE(s, nullptr);
            s->udexpiredperiod->setValue(5);
            d->reject();
        });
        QTest::mouseClick(page.btnsettings, Qt::LeftButton);
    }
    EXPECT_FALSE(fs::exists(ini));
    {
        TNextModal next([](QDialog* d) {
            auto* s = qobject_cast<TJobReportSettingsDialog*>(d);
            ASSERT_NE(s, nullptr);
            s->ckbdeleteold->setChecked(false);
            s->udexpiredperiod->setValue(1000);
            s->cmbexpireunit->setCurrentIndex(4);
            // Return activates the default button, which accepts the dialog and writes the three
            // values.
            QTest::keyClick(d, Qt::Key_Return);  // OK is the default button
        });
        QTest::mouseClick(page.btnsettings, Qt::LeftButton);
    }
    TIniFile written(ini);
    // The check box is stored as the string "0". The period, 1000, and the unit's combo index, 4,
    // are stored as integers under the "report" section.
    EXPECT_EQ(written.ReadString("report", "pure", ""), "0");
    EXPECT_EQ(written.ReadInteger("report", "period", 0), 1000);
    EXPECT_EQ(written.ReadInteger("report", "unit", 0), 4);
}
