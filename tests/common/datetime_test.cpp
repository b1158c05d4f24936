/*
 * Checks the helpers from datetime.h. The tests cover pattern formatting, day serials counted from
 * 1899-12-30, strict parsing, month steps that clamp to the month's end and a Unix round trip
 * within one second. They also check a ParseDate that reads only year-first dash or slash dates
 * and leaves its output alone on failure.
 */
#include <gtest/gtest.h>

#include "datetime.h"

TEST(DateTime, FormatsAsTheReportsAndTheCatalogueWriteThem)
{
    TDateTime dt = EncodeDateTime(2024, 3, 5, 14, 7, 9);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:mm:ss", dt), "2024-03-05 14:07:09");
    EXPECT_EQ(FormatDateTime("yyyy_mm_dd_hh_mm_ss", dt), "2024_03_05_14_07_09");
    EXPECT_EQ(FormatDateTime("'#'yyyy-mm-dd hh:mm:ss'#'", dt), "#2024-03-05 14:07:09#");
    EXPECT_EQ(FormatDateTime("hh:nn", dt), "14:07");
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1), 2.0);
}

TEST(DateTime, ParsesAndMovesByMonths)
{
    TDateTime dt = 0;
    ASSERT_TRUE(TryParseDateTime("2024-01-31 23:59:58", dt));
    // A month step keeps the time of day; January 31 plus one month clamps to February 29 in the
    // leap year 2024.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:mm:ss", IncMonth(dt, 1)), "2024-02-29 23:59:58");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd", IncMonth(dt, -2)), "2023-11-30");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd", IncMonth(dt, 13)), "2025-02-28");
    for (const char* bad : {"", "2024-13-01", "2023-02-29", "x", "2024-01-01 10"})
        EXPECT_FALSE(TryParseDateTime(bad, dt)) << bad;
    ASSERT_TRUE(TryParseDateTime("2024-02-29", dt));
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:mm:ss", dt), "2024-02-29 00:00:00");
}

TEST(DateTime, UnixRoundTripAndNow)
{
    TDateTime now = Now();
    // A day is 86400 seconds, so the tolerance allows up to one second lost when converting to
    // whole seconds.
    EXPECT_NEAR(DateTimeFromUnix(DateTimeToUnix(now)), now, 1.0 / 86400.0 + 1e-9);
    EXPECT_GT(now, EncodeDateTime(2020, 1, 1));
}

TEST(ParseDate, ReadsDashAndSlashDatesAndNeverRaises)
{
    struct Case {
        const char* text;
        bool ok;
        int y, m, d;
    } cases[] = {
        {"2024-02-29", true, 2024, 2, 29},
        {"2024/2/29 13:45:00", true, 2024, 2, 29},  // the rest is ignored
        {"  2026-12-13", true, 2026, 12, 13},
        {"2023-02-29", false, 0, 0, 0},             // no such day
        {"2024-13-01", false, 0, 0, 0},             // a hand-edited lastcheck
        {"2024-01-32", false, 0, 0, 0},
        {"2024-00-10", false, 0, 0, 0},
        {"99999-01-01", false, 0, 0, 0},
        {"-5-1-1", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"yesterday", false, 0, 0, 0},
        {"2024-05", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The sentinel 123.5 shows that every failed parse leaves date unchanged.
        TDateTime date = 123.5;
        EXPECT_EQ(ParseDate(c.text, date), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(date, EncodeDateTime(c.y, c.m, c.d)) << c.text;
        else
            EXPECT_EQ(date, 123.5) << c.text;
    }
}
