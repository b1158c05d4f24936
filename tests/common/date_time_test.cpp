/*
 * Checks the date and time helpers on a day-count value whose day 0 is 1899-12-30. The tests cover
 * pattern formatting, strict parsing, month steps and conversion to and from Unix time, plus a
 * date parser that can fall back on the locale's short date form. WithShortDateForm installs that
 * form for a single case and clears it afterwards, so no case leaks its form into the next one.
 */
#include <string>

#include <gtest/gtest.h>

#include "date_time.h"

TEST(DateTime, FormatsAsTheReportsAndTheCatalogueWriteThem)
{
    TDateTime dt = EncodeDateTime(2024, 3, 5, 14, 7, 9);
    // In a pattern, mm means the month after yyyy and minutes after hh, nn also gives minutes, and
    // quoted text such as '#' is copied as it stands.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:mm:ss", dt), "2024-03-05 14:07:09");
    EXPECT_EQ(FormatDateTime("yyyy_mm_dd_hh_mm_ss", dt), "2024_03_05_14_07_09");
    EXPECT_EQ(FormatDateTime("'#'yyyy-mm-dd hh:mm:ss'#'", dt), "#2024-03-05 14:07:09#");
    EXPECT_EQ(FormatDateTime("hh:nn", dt), "14:07");
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30), 0.0);
    // 1900-01-01 comes out as 2, which places day 0 on 1899-12-30.
    EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1), 2.0);
}

TEST(DateTime, ParsesAndMovesByMonths)
{
    TDateTime dt = 0;
    ASSERT_TRUE(TryParseDateTime("2024-01-31 23:59:58", dt));
    // A month step keeps the time of day and clamps the day to the end of the target month.
    // January 31, 2024 plus one month gives February 29, minus two gives November 30, 2023, and
    // plus thirteen gives February 28, 2025.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:mm:ss", IncMonth(dt, 1)), "2024-02-29 23:59:58");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd", IncMonth(dt, -2)), "2023-11-30");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd", IncMonth(dt, 13)), "2025-02-28");
    // Parsing is strict: an impossible month or day, text that is no date, or an hour with no
    // minutes all fail.
    for (const char* bad : {"", "2024-13-01", "2023-02-29", "x", "2024-01-01 10"})
        EXPECT_FALSE(TryParseDateTime(bad, dt)) << bad;
    // A date on its own parses as midnight.
    ASSERT_TRUE(TryParseDateTime("2024-02-29", dt));
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:mm:ss", dt), "2024-02-29 00:00:00");
}

TEST(DateTime, UnixRoundTripAndNow)
{
    TDateTime now = Now();
    // The tolerance is one second and a little more, so a Unix value rounded or cut to whole
    // seconds still passes.
    EXPECT_NEAR(DateTimeFromUnix(DateTimeToUnix(now)), now, 1.0 / 86400.0 + 1e-9);
    EXPECT_GT(now, EncodeDateTime(2020, 1, 1));
}

// The locale's short date form for one test, as the manager gives it.
class WithShortDateForm {
public:
    // An empty pattern installs nothing, so the parser sees no locale form.
    explicit WithShortDateForm(const std::string& pattern)
    {
        if (!pattern.empty())
            SetShortDateFormatSource([pattern] { return pattern; });
    }
    // Clearing the source on destruction stops one case's locale form from reaching the next case
    // or test.
    ~WithShortDateForm() { SetShortDateFormatSource(nullptr); }
};

TEST(ParseDate, ReadsDashSlashAndLocaleDatesAndNeverRaises)
{
    struct Case {
        const char* form;  // the locale's short date form, "" for none
        const char* text;
        bool ok;
        int y, m, d;
    } cases[] = {
        {"", "2024-02-29", true, 2024, 2, 29},
        {"", "2024/2/29 13:45:00", true, 2024, 2, 29},  // the rest is ignored
        {"", "  2026-12-13", true, 2026, 12, 13},
        {"", "2023-02-29", false, 0, 0, 0},             // no such day
        {"", "2024-13-01", false, 0, 0, 0},             // a hand-edited lastcheck
        {"", "2024-01-32", false, 0, 0, 0},
        {"", "2024-00-10", false, 0, 0, 0},
        {"", "99999-01-01", false, 0, 0, 0},
        {"", "-5-1-1", false, 0, 0, 0},
        {"", "", false, 0, 0, 0},
        {"", "yesterday", false, 0, 0, 0},
        {"", "2024-05", false, 0, 0, 0},
        {"", "12/31/24", false, 0, 0, 0},               // no locale form to fall back on
        {"", "29.02.24", false, 0, 0, 0},
        // United States: month first.
        {"M/d/yy", "2024-02-29", true, 2024, 2, 29},    // the manager's own form comes first
        {"M/d/yy", "12/31/24", true, 2024, 12, 31},     // month 31 is no y/m/d date
        {"M/d/yy", "2/29/24 8:00 PM", true, 2024, 2, 29},
        {"M/d/yy", "12/31/2024", true, 2024, 12, 31},
        {"M/d/yy", "12/31/60", true, 2060, 12, 31},     // two-digit years: 50 years either side
        {"M/d/yy", "12/31/99", true, 1999, 12, 31},
        {"M/d/yy", "2/30/24", false, 0, 0, 0},
        {"M/d/yy", "29.02.24", false, 0, 0, 0},
        {"M/d/yy", "12/31", false, 0, 0, 0},
        {"M/d/yy", "12/31/24x", false, 0, 0, 0},
        // Germany: day first, full stops.
        {"dd.MM.yy", "29.02.24", true, 2024, 2, 29},
        {"dd.MM.yy", " 1. 3. 2025", true, 2025, 3, 1},
        {"dd.MM.yy", "2024/2/29", true, 2024, 2, 29},
        {"dd.MM.yy", "12/31/24", false, 0, 0, 0},
        {"dd.MM.yy", "31.02.24", false, 0, 0, 0},
        // A form that ends with its separator.
        {"yy. M. d.", "24. 2. 29.", true, 2024, 2, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.form) + " | " + c.text);
        WithShortDateForm form(c.form);
        // 123.5 is a sentinel: a failed parse must leave date untouched, and a good one must give
        // the exact midnight value.
        TDateTime date = 123.5;
        EXPECT_EQ(ParseDate(c.text, date), c.ok);
        if (c.ok)
            EXPECT_EQ(date, EncodeDateTime(c.y, c.m, c.d));
        else
            EXPECT_EQ(date, 123.5);
    }
}
