/*
 * Tests the removal of aged job reports. Each case fills the tbljobreport table and the reports
 * folder with rows and files back-dated by a given number of days, runs delete_aged_reports with a
 * recording context, and checks which files and rows remain and which report lines were written.
 * Retention settings come from Vandrel.ini in the data folder, and with none written the cut-off
 * is sixty days. The last test calls RetentionCutOff directly to check each unit and the
 * calendar-month arithmetic.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "job_run_fixture.h"
#include "helpers.h"
#include "ini_file.h"
#include "recording_context.h"
#include "report_ageing.h"

namespace {

class ReportAgeingTest : public JobRunFixture {
protected:
    void SetUp() override
    {
        JobRunFixture::SetUp();
        reports_ = ReportsFolder();
        // The folder must exist before AddReport writes files into it.
        CreateSharedDirectory(reports_);
    }

    // A report row `daysOld` days old and, when asked, its file with the same age.
    int AddReport(const std::string& name, double daysOld, bool withFile = true)
    {
        // TDateTime counts whole days as units of one, so subtracting 61 dates the row 61 days
        // before now.
        TDateTime created = Now() - daysOld;
        if (withFile) {
            WriteFileText(reports_ + name, "0 [x] : line\n");
            // The file gets the same age as its row, so a check by file time and a check by row
            // time agree.
            SetAge(reports_ + name, daysOld);
        }
        return static_cast<int>(InsertRow("tbljobreport", {{"jobid", 1},
                                                           {"jobname", "nightly"},
                                                           {"filename", name},
                                                           {"jobtype", 0},
                                                           {"creation_time", FormatDateTime("yyyy-mm-dd hh:mm:ss", created)},
                                                           {"jobstate", 0}}));
    }
    static void SetAge(const std::string& path, double daysOld)
    {
        long long t = DateTimeToUnix(Now() - daysOld);
        // Access time first, then modification time, both at whole-second precision; any fraction
        // of a second in the computed age is dropped.
        timeval times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
        utimes(path.c_str(), times);
    }
    int RowCount()
    {
        auto q = Db().Query("select count(*) as n from tbljobreport");
        // -1 when the query fails, a value no real count can take.
        return q ? q->FieldByName("n").AsInteger() : -1;
    }
    bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    std::string reports_;
    TRecordingContext ctx_;
};

TEST_F(ReportAgeingTest, WithoutSettingsReportsOlderThanSixtyDaysGo)
{
    AddReport("old.log", 61);
    AddReport("young.log", 59);
    // This file has no row; the test expects it to go by its file age alone.
    WriteFileText(reports_ + "old-mail.txt", "x");
    SetAge(reports_ + "old-mail.txt", 70);
    delete_aged_reports(&ctx_);

    EXPECT_FALSE(Exists(reports_ + "old.log"));
    EXPECT_FALSE(Exists(reports_ + "old-mail.txt"));
    EXPECT_TRUE(Exists(reports_ + "young.log"));
    EXPECT_EQ(RowCount(), 1);
    auto lines = ctx_.Lines();
    ASSERT_GE(lines.size(), 4u) << ctx_.AllText();
    // The run opens with a banner of 61 dashes.
    EXPECT_EQ(lines[0], "0 " + std::string(61, '-'));
    EXPECT_EQ(lines[1], "0 Deleting reports older than 60 day(s) ... ...");
    EXPECT_TRUE(ctx_.HasLineContaining("1 " + reports_ + "old.log deleted, creation time : "));
    EXPECT_TRUE(ctx_.HasLineContaining("1 " + reports_ + "old-mail.txt deleted, creation time : "));
    EXPECT_EQ(lines.back(), "0 OK, 2 expired report(s) deleted.");
}

TEST_F(ReportAgeingTest, PureOffDeletesNothing)
{
    TIniFile(DataDir() + "Vandrel.ini").WriteBool("report", "pure", false);
    AddReport("ancient.log", 3000);
    delete_aged_reports(&ctx_);
    EXPECT_TRUE(Exists(reports_ + "ancient.log"));
    EXPECT_EQ(RowCount(), 1);
    EXPECT_TRUE(ctx_.Lines().empty());
}

TEST_F(ReportAgeingTest, InvalidRetentionDeletesNothingAndSaysWhy)
{
    // Each pair is expected to be rejected: units 7 and -1 with a valid period, then periods 0 and
    // -3 with a valid unit.
    for (auto [period, unit] : {std::pair{5, 7}, std::pair{5, -1}, std::pair{0, 2}, std::pair{-3, 2}}) {
        TIniFile ini(DataDir() + "Vandrel.ini");
        ini.WriteInteger("report", "period", period);
        ini.WriteInteger("report", "unit", unit);
        AddReport("ancient.log", 3000);
        // A fresh context on each pass, so HasLine sees only this pass's lines.
        TRecordingContext ctx;
        delete_aged_reports(&ctx);
        EXPECT_TRUE(Exists(reports_ + "ancient.log"));
        EXPECT_TRUE(ctx.HasLine(Format("1 Aged reports are not deleted: the report retention setting (period %d, unit %d) is not valid.",
                                       period, unit)))
            << ctx.AllText();
    }
}

TEST_F(ReportAgeingTest, TwentyFiveRowsGoInBatchesAndMissingFilesStillLoseTheirRows)
{
    for (int i = 0; i < 25; ++i)
        AddReport(Format("r%02d.log", i), 100, i != 7);
    delete_aged_reports(&ctx_);
    EXPECT_EQ(RowCount(), 0);
    EXPECT_TRUE(ctx_.HasLine("2 Failed to delete " + reports_ + "r07.log: it may have been deleted or renamed."));
    EXPECT_EQ(ctx_.Lines().back(), "0 OK, 24 expired report(s) deleted.");
}

TEST_F(ReportAgeingTest, UndeletableFilesEndTheBatches)
{
    // More stuck rows than one batch holds: each batch comes back unchanged.
    for (int i = 0; i < 11; ++i) {
        std::string name = Format("stuck%02d.log", i);
        // A directory stands where each report file should be, so no delete succeeds and every row
        // stays.
        ASSERT_EQ(mkdir((reports_ + name).c_str(), 0770), 0);
        AddReport(name, 100, false);
    }
    delete_aged_reports(&ctx_);
    EXPECT_EQ(RowCount(), 11);
    EXPECT_TRUE(ctx_.HasLineContaining("2 Failed to delete an aged report: "));
    // After the batches stop changing, the run ends by reporting that nothing expired.
    EXPECT_EQ(ctx_.Lines().back(), "0 No expired report found.");
}

TEST_F(ReportAgeingTest, StoredNamesThatLeaveTheReportsFolderAreNotFollowed)
{
    std::string victim = DataDir() + "victim.txt";
    WriteFileText(victim, "keep me");
    SetAge(victim, 100);
    // One name climbs out of the reports folder and one is absolute; both rows are removed while
    // the file they point at is kept.
    AddReport("../victim.txt", 100, false);
    AddReport(victim, 100, false);
    delete_aged_reports(&ctx_);
    EXPECT_TRUE(Exists(victim));
    EXPECT_EQ(RowCount(), 0);
    EXPECT_TRUE(ctx_.HasLine("2 Report file name ../victim.txt is not valid: only its record is deleted."));
}

TEST(RetentionCutOff, UnitsAndCalendarMonths)
{
    TDateTime cut;
    std::string text;
    TDateTime from = EncodeDateTime(2024, 3, 31, 10, 0, 0);
    // From 2024-03-31, one month back lands on 2024-02-29, the last day of that leap-year
    // February; in 2023 it lands on 02-28.
    ASSERT_TRUE(RetentionCutOff(from, 1, 4, cut, text));
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", cut), "2024-02-29 10:00:00");
    EXPECT_EQ(text, "month(s)");
    ASSERT_TRUE(RetentionCutOff(EncodeDateTime(2023, 3, 31, 10, 0, 0), 1, 4, cut, text));
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", cut), "2023-02-28 10:00:00");

    from = EncodeDateTime(2024, 3, 31, 12, 0, 0);
    // The cases show the unit codes: 0 minutes, 1 hours, 2 days, 3 weeks, 4 months. For example, 2
    // weeks is 14 days back to 03-17, 13 hours from 12:00 reaches the previous day's 23:00, and 90
    // minutes reaches 10:30.
    struct Case {
        int period, unit;
        const char* cut;
        const char* text;
    } cases[] = {
        {2, 4, "2024-01-31 12:00:00", "month(s)"}, {2, 3, "2024-03-17 12:00:00", "week(s)"},
        {3, 2, "2024-03-28 12:00:00", "day(s)"},   {13, 1, "2024-03-30 23:00:00", "hour(s)"},
        {90, 0, "2024-03-31 10:30:00", "minute(s)"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(RetentionCutOff(from, c.period, c.unit, cut, text));
        EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", cut), c.cut);
        EXPECT_EQ(text, c.text);
    }
    // Unit 5 is outside that range: the call fails and clears the unit text.
    EXPECT_FALSE(RetentionCutOff(from, 1, 5, cut, text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(RetentionCutOff(from, 0, 2, cut, text));
}

}  // namespace
