// Schedule texts and the next-run rule.
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "date_time.h"
#include "schedule.h"

namespace {

// A schedule text from "name=value" pairs separated by ";" (an "until" is added when the
// pairs have none, as the reader needs one).
std::string Sched(const std::string& pairs)
{
    // The text is built by plain concatenation, so names and values go in unescaped; an empty
    // value such as "weekdays=" gives an empty element, and a piece without "=" gives that piece
    // as both name and value.
    std::string xml = "<?xml version=\"1.0\"?><schedule>";
    std::istringstream in(pairs);
    std::string pair;
    bool until = false;
    // Pairs stay in the given order, and a trailing ";" adds no empty piece.
    while (std::getline(in, pair, ';')) {
        const size_t eq = pair.find('=');
        const std::string name = pair.substr(0, eq), value = pair.substr(eq + 1);
        // The caller's own until is used as given and suppresses the default 23:59:59, so the
        // repeat cases can set an end earlier or later than that.
        until = until || name == "until";
        xml += "<" + name + ">" + value + "</" + name + ">";
    }
    if (!until)
        xml += "<until>23:59:59</until>";
    return xml + "</schedule>";
}

// A text that does not parse records a test failure and yields 0 rather than stopping the test, so
// the case's other checks still run.
TWallClock At(const std::string& text)
{
    TWallClock t = 0;
    EXPECT_TRUE(ParseWallClock(text, t)) << text;
    return t;
}

// "yyyy-mm-dd hh:mm:ss", "paused" or "no time".
std::string Answer(const std::string& text, const std::string& now)
{
    // The rule is given the wall-clock value of now, not a system time, so every case reads the
    // same on any machine.
    const TNextRun next = CalcNextRunTime(text, At(now));
    switch (next.kind) {
    case TNextRunKind::Time:
        return FormatWallClock(next.time);
    case TNextRunKind::Paused:
        return "paused";
    case TNextRunKind::None:
        break;
    }
    // Any kind not named above falls through to "no time" as well.
    return "no time";
}

// Plain C strings keep each table a constant array; what and schedule are only printed on failure.
struct RuleCase {
    const char* what;
    const char* schedule;
    const char* now;
    const char* expected;
};

// Checks the half-open range [begin, end); each case builds its text with Sched, so the default
// until applies unless the case names one.
void Check(const RuleCase* begin, const RuleCase* end)
{
    for (const RuleCase* c = begin; c != end; ++c)
        EXPECT_EQ(Answer(Sched(c->schedule), c->now), c->expected) << c->what << ": " << c->schedule;
}

// 2024-05-01 is a Wednesday.
const RuleCase kRuleCases[] = {
    // Once.
    {"once ahead", "type=0;date=2024-05-02;time=08:00:00", "2024-05-01 09:00:00", "2024-05-02 08:00:00"},
    {"once past", "type=0;date=2024-05-01;time=08:00:00", "2024-05-01 09:00:00", "no time"},
    {"once exactly now", "type=0;date=2024-05-01;time=09:00:00", "2024-05-01 09:00:00", "no time"},
    {"once one second ahead", "type=0;date=2024-05-01;time=01:00:00", "2024-05-01 00:59:59",
     "2024-05-01 01:00:00"},
    {"once repeating, within the day", "type=0;date=2024-05-01;time=08:00:00;repeat=1;every=30;until=17:00:00",
     "2024-05-01 09:10:00", "2024-05-01 09:30:00"},
    {"once repeating, steps run out", "type=0;date=2024-05-01;time=08:00:00;repeat=1;every=30;until=17:00:00",
     "2024-05-01 16:45:00", "no time"},
    {"once repeating, day after", "type=0;date=2024-05-01;time=08:00:00;repeat=1;every=30",
     "2024-05-02 07:00:00", "no time"},
    // Daily.
    {"daily, today's time past", "type=1;date=2024-04-30;time=08:00:00", "2024-05-01 09:00:00",
     "2024-05-02 08:00:00"},
    {"daily, today's time ahead", "type=1;date=2024-04-30;time=08:00:00", "2024-05-01 07:59:59",
     "2024-05-01 08:00:00"},
    {"daily start ahead", "type=1;date=2024-06-01;time=08:00:00", "2024-05-01 09:00:00",
     "2024-06-01 08:00:00"},
    {"repeat, next step", "type=1;date=2024-05-01;time=08:00:00;repeat=1;every=30;until=17:00:00",
     "2024-05-01 09:10:00", "2024-05-01 09:30:00"},
    {"repeat, a step on now is past", "type=1;date=2024-05-01;time=08:00:00;repeat=1;every=30;until=17:00:00",
     "2024-05-01 09:30:00", "2024-05-01 10:00:00"},
    {"repeat, until is not a run", "type=1;date=2024-05-01;time=08:00:00;repeat=1;every=30;until=17:00:00",
     "2024-05-01 16:45:00", "2024-05-02 08:00:00"},
    {"repeat, the 18th step one second before until",
     "type=1;date=2024-05-01;time=08:00:00;repeat=1;every=30;until=17:00:01", "2024-05-01 16:45:00",
     "2024-05-01 17:00:00"},
    {"repeat on later days", "type=1;date=2024-04-01;time=08:00:00;repeat=1;every=45;until=12:00:00",
     "2024-05-01 10:00:00", "2024-05-01 10:15:00"},
    {"repeat, until before the start", "type=1;date=2024-05-01;time=08:00:00;repeat=1;every=30;until=07:00:00",
     "2024-05-01 08:10:00", "2024-05-02 08:00:00"},
    {"repeat off, until ignored", "type=1;date=2024-05-01;time=08:00:00;repeat=0;every=30",
     "2024-05-01 08:10:00", "2024-05-02 08:00:00"},
    {"interval over 35,791,394 minutes", "type=1;date=2024-05-01;time=08:00:00;repeat=1;every=35791395",
     "2024-05-01 09:00:00", "2024-05-02 08:00:00"},
    {"largest interval", "type=1;date=2024-05-01;time=08:00:00;repeat=1;every=2147483647",
     "2024-05-01 09:00:00", "2024-05-02 08:00:00"},
    {"30 years back, every minute", "type=1;date=1994-05-01;time=00:00:00;repeat=1;every=1",
     "2024-05-01 12:34:56", "2024-05-01 12:35:00"},
    {"30 years back, last minute of the day", "type=1;date=1994-05-01;time=00:00:00;repeat=1;every=1",
     "2024-05-01 23:59:30", "2024-05-02 00:00:00"},
    // Weekly: Monday "2", Friday "6".
    {"weekly to Friday", "type=2;date=2024-05-01;time=08:00:00;weekdays=26", "2024-05-01 09:00:00",
     "2024-05-03 08:00:00"},
    {"weekly Friday to Monday", "type=2;date=2024-05-01;time=08:00:00;weekdays=26", "2024-05-03 09:00:00",
     "2024-05-06 08:00:00"},
    {"weekly, start ahead on another weekday", "type=2;date=2024-05-08;time=08:00:00;weekdays=26",
     "2024-05-01 09:00:00", "2024-05-08 08:00:00"},
    {"weekly, Sunday only, years later", "type=2;date=2001-01-01;time=23:00:00;weekdays=1",
     "2024-05-05 23:30:00", "2024-05-12 23:00:00"},
    {"weekly, no element: every day", "type=2;date=2024-05-01;time=08:00:00", "2024-05-01 09:00:00",
     "2024-05-02 08:00:00"},
    {"weekly with repeat on a run day", "type=2;date=2024-04-01;time=08:00:00;weekdays=4;repeat=1;every=60",
     "2024-05-01 09:30:00", "2024-05-01 10:00:00"},
    // Monthly.
    {"last day of February, common year", "type=4;date=2023-01-01;time=08:00:00;months=,2,;monthdays=,32,",
     "2023-01-15 00:00:00", "2023-02-28 08:00:00"},
    {"last day of February, leap year", "type=4;date=2023-01-01;time=08:00:00;months=,2,;monthdays=,32,",
     "2023-03-01 00:00:00", "2024-02-29 08:00:00"},
    {"last day, 2100 is no leap year", "type=4;date=2099-01-01;time=08:00:00;months=,2,;monthdays=,32,",
     "2100-02-10 00:00:00", "2100-02-28 08:00:00"},
    {"31st in January and April: January only", "type=4;date=2024-02-01;time=08:00:00;months=,1,4,;monthdays=,31,",
     "2024-02-01 09:00:00", "2025-01-31 08:00:00"},
    {"the 31st and the last day", "type=4;date=2024-01-01;time=08:00:00;monthdays=,31,32,",
     "2024-04-15 00:00:00", "2024-04-30 08:00:00"},
    {"the 31st and the last day, both", "type=4;date=2024-01-01;time=08:00:00;monthdays=,31,32,",
     "2024-05-15 00:00:00", "2024-05-31 08:00:00"},
    {"monthly repeat on the last day", "type=4;date=2024-01-01;time=08:00:00;monthdays=,32,;repeat=1;every=120",
     "2024-05-31 08:00:00", "2024-05-31 10:00:00"},
    {"29 February in 2024", "type=4;date=2023-06-01;time=08:00:00;months=,2,;monthdays=,29,",
     "2023-06-01 09:00:00", "2024-02-29 08:00:00"},
    {"29 February: after 2096 comes 2104", "type=4;date=2096-03-01;time=08:00:00;months=,2,;monthdays=,29,",
     "2096-03-01 09:00:00", "2104-02-29 08:00:00"},
    {"29 February: from 2099", "type=4;date=2096-03-01;time=08:00:00;months=,2,;monthdays=,29,",
     "2099-06-01 00:00:00", "2104-02-29 08:00:00"},
    {"monthly ,11, is not ,1,", "type=4;date=2024-01-01;time=08:00:00;months=,11,;monthdays=,1,",
     "2024-01-02 00:00:00", "2024-11-01 08:00:00"},
    // Start-up delay: its time depends on the system start.
    {"start-up delay", "type=3;date=2024-05-01;time=08:00:00;delay=10", "2024-05-01 07:00:00", "no time"},
    {"start-up delay of two days", "type=3;date=2024-05-01;time=08:00:00;delay=2880", "2024-05-01 07:00:00",
     "no time"},
    {"start-up delay paused", "type=3;date=2024-05-01;time=08:00:00;delay=10;pause=1", "2024-05-01 07:00:00",
     "paused"},
    // Unknown types run on the start day only.
    {"unknown type ahead", "type=9;date=2024-05-02;time=08:00:00", "2024-05-01 09:00:00", "2024-05-02 08:00:00"},
    {"unknown type past", "type=9;date=2024-05-01;time=08:00:00", "2024-05-01 09:00:00", "no time"},
    // Pause.
    {"paused daily", "type=1;date=2024-05-01;time=08:00:00;pause=1", "2024-05-01 09:00:00", "paused"},
    {"paused once in the past", "type=0;date=2000-05-01;time=08:00:00;pause=1", "2024-05-01 09:00:00", "paused"},
    {"pause 0", "type=0;date=2024-05-02;time=08:00:00;pause=0", "2024-05-01 09:00:00", "2024-05-02 08:00:00"},
};

// Worked examples from the table: "repeat on later days" steps every 45 minutes from 08:00, giving
// 08:00, 08:45, 09:30, 10:15, so from 10:00 the next run is 10:15. "the 18th step" is 08:00 plus
// 18 × 30 minutes = 17:00, which runs only because until is 17:00:01; with until 17:00:00 the day
// ends and the next run is tomorrow's 08:00. A step equal to now counts as past, so 09:30 moves on
// to 10:00.
TEST(ScheduleRule, Table)
{
    Check(std::begin(kRuleCases), std::end(kRuleCases));
}

// Sets that can never run, intervals below one minute, texts that cannot be read: no time,
// even when the start lies ahead, and never "Paused" for a text that cannot be read.
TEST(ScheduleRule, ImpossibleAndUnreadableSchedulesHaveNoTime)
{
    // Each text here would read fine as XML; the cases cover sets that no date fits, intervals
    // below one minute and values that fail to parse. "pause=1" on the bad ones shows that a
    // failed read wins over the pause.
    const RuleCase cases[] = {
        {"weekly, no weekday", "type=2;date=2024-05-02;time=08:00:00;weekdays=", "2024-05-01 09:00:00", "no time"},
        {"weekly, no digit 1 to 7", "type=2;date=2024-05-02;time=08:00:00;weekdays=890", "2024-05-01 09:00:00",
         "no time"},
        {"the 30th in February", "type=4;date=2024-05-02;time=08:00:00;months=,2,;monthdays=,30,31,",
         "2024-05-01 09:00:00", "no time"},
        {"the 31st in 30-day months", "type=4;date=2024-05-02;time=08:00:00;months=,4,6,9,11,;monthdays=,31,",
         "2024-05-01 09:00:00", "no time"},
        {"no month", "type=4;date=2024-05-02;time=08:00:00;months=,;monthdays=,1,", "2024-05-01 09:00:00",
         "no time"},
        {"no month day", "type=4;date=2024-05-02;time=08:00:00;monthdays=,", "2024-05-01 09:00:00", "no time"},
        {"month 13 only", "type=4;date=2024-05-02;time=08:00:00;months=,13,", "2024-05-01 09:00:00", "no time"},
        {"interval 0", "type=1;date=2024-05-01;time=08:00:00;repeat=1;every=0", "2024-05-01 09:00:00", "no time"},
        {"interval -5", "type=0;date=2024-05-01;time=08:00:00;repeat=1;every=-5", "2024-05-01 09:00:00",
         "no time"},
        {"no date", "type=1;time=08:00:00", "2024-05-01 09:00:00", "no time"},
        {"bad date, paused", "type=1;date=2024-02-30;time=08:00:00;pause=1", "2024-05-01 09:00:00", "no time"},
        {"bad time, paused", "type=1;date=2024-05-01;time=25:00:00;pause=1", "2024-05-01 09:00:00", "no time"},
        {"bad until, paused", "type=1;date=2024-05-01;time=08:00:00;until=later;pause=1", "2024-05-01 09:00:00",
         "no time"},
        {"type not a number, paused", "type=daily;date=2024-05-01;time=08:00:00;pause=1", "2024-05-01 09:00:00",
         "no time"},
        {"used delay not a number, paused", "type=3;date=2024-05-01;time=08:00:00;delay=ten;pause=1",
         "2024-05-01 09:00:00", "no time"},
        {"used interval not a number", "type=1;date=2024-05-01;time=08:00:00;repeat=1;every=1.5",
         "2024-05-01 09:00:00", "no time"},
        // A number the schedule does not use spoils nothing.
        {"unused delay not a number", "type=1;date=2024-05-01;time=08:00:00;delay=ten", "2024-05-01 09:00:00",
         "2024-05-02 08:00:00"},
        {"unused interval not a number", "type=1;date=2024-05-01;time=08:00:00;repeat=0;every=x",
         "2024-05-01 09:00:00", "2024-05-02 08:00:00"},
    };
    // The tables above go through Sched; the raw texts below do not.
    Check(std::begin(cases), std::end(cases));
    // These texts reach the rule without Sched's wrapping: empty, no closing tag, not XML, and two
    // root elements; each must come out as no time.
    for (const char* text : {"", "<schedule>", "not xml", "<a/><b/>"})
        EXPECT_EQ(Answer(text, "2024-05-01 09:00:00"), "no time") << text;
}

// The rule counts wall-clock times: a day step keeps the time of day on both change days,
// and a time in the skipped hour stays as written.
TEST(ScheduleRule, DaylightSavingChangeDays)
{
    // The previous TZ is copied before setenv, because the pointer from getenv may not stay valid
    // once the variable changes.
    const char* saved = std::getenv("TZ");
    const std::string oldTz = saved ? saved : "";
    // Berlin moves its clocks on 2024-03-31 and 2024-10-27, the days these cases land on; tzset
    // makes the local-time functions take up the new zone.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const RuleCase cases[] = {
        {"spring change day", "type=1;date=2024-03-01;time=08:00:00", "2024-03-30 09:00:00", "2024-03-31 08:00:00"},
        {"after the spring change", "type=1;date=2024-03-01;time=08:00:00", "2024-03-31 09:00:00",
         "2024-04-01 08:00:00"},
        {"autumn change day", "type=1;date=2024-10-01;time=08:00:00", "2024-10-26 09:00:00", "2024-10-27 08:00:00"},
        {"after the autumn change", "type=1;date=2024-10-01;time=08:00:00", "2024-10-27 09:00:00",
         "2024-10-28 08:00:00"},
        {"skipped hour stays as written", "type=1;date=2024-03-01;time=02:30:00", "2024-03-30 03:00:00",
         "2024-03-31 02:30:00"},
        {"repeated hour, weekly", "type=2;date=2024-10-01;time=02:30:00;weekdays=1", "2024-10-26 03:00:00",
         "2024-10-27 02:30:00"},
        {"hourly steps over the spring change", "type=1;date=2024-03-01;time=00:00:00;repeat=1;every=60",
         "2024-03-31 01:30:00", "2024-03-31 02:00:00"},
    };
    // A skipped or repeated local hour still gives the written time, and a daily step stays at
    // 08:00 on both change days, since the rule counts wall-clock seconds, not elapsed ones.
    Check(std::begin(cases), std::end(cases));
    // Now is read as a wall clock too: 01:59:59 standard time and one second later.
    EXPECT_EQ(FormatWallClock(WallClockFromDateTime(DateTimeFromUnix(1711846799))), "2024-03-31 01:59:59");
    // No wall-clock time between 01:59:59 and 03:00:00 exists on that day, so the two adjacent
    // Unix seconds map one hour apart.
    EXPECT_EQ(FormatWallClock(WallClockFromDateTime(DateTimeFromUnix(1711846800))), "2024-03-31 03:00:00");
    // Every check above is an EXPECT, so this restore is reached even when a case fails, and later
    // tests see the old zone again.
    if (saved)
        setenv("TZ", oldTz.c_str(), 1);
    else
        unsetenv("TZ");
    // tzset again so the restored or removed TZ takes effect.
    tzset();
}

TEST(ScheduleRule, NowWithAFractionRoundsUp)
{
    // A run less than one second ahead of now counts as past.
    const TDateTime now = EncodeDateTime(2024, 5, 1, 8, 59, 59, 500);
    // 08:59:59.500 becomes 09:00:00 in whole seconds, the same as an exact 09:00:00 below.
    EXPECT_EQ(FormatWallClock(WallClockFromDateTime(now)), "2024-05-01 09:00:00");
    EXPECT_EQ(FormatWallClock(WallClockFromDateTime(EncodeDateTime(2024, 5, 1, 9, 0, 0))), "2024-05-01 09:00:00");
    const TNextRun next =
        CalcNextRunTime(Sched("type=0;date=2024-05-01;time=09:00:00"), WallClockFromDateTime(now));
    EXPECT_EQ(next.kind, TNextRunKind::None);
    const TWallClock wallNow = WallClockNow();
    // WallClockNow and the wall-clock value of Now() must agree within 2 seconds, which leaves
    // room for the gap between the two calls and for rounding.
    EXPECT_LE(std::abs(wallNow - WallClockFromDateTime(Now())), 2);
}

TEST(ScheduleRule, NextRunTexts)
{
    // A time in 2104 formats in full, so the text form is not cut off at any earlier year.
    EXPECT_EQ(NextRunText({TNextRunKind::Time, At("2104-02-29 08:00:00")}), "2104-02-29 08:00:00");
    EXPECT_EQ(NextRunText({TNextRunKind::Paused, 0}), "Paused");
    // A None result gives an empty text even when its time field holds a date.
    EXPECT_EQ(NextRunText({TNextRunKind::None, At("2024-05-01 08:00:00")}), "");
}

TEST(ScheduleFaults, EachKindByType)
{
    // The faults are judged on a parsed record, not on a text.
    struct Case {
        const char* schedule;
        TScheduleFault fault;
    } cases[] = {
        {"type=2;weekdays=", TScheduleFault::NoWeekday},
        {"type=2;weekdays=1", TScheduleFault::None},
        {"type=1;weekdays=", TScheduleFault::None},  // other types keep unused choices
        {"type=4;months=,", TScheduleFault::NoMonth},
        {"type=4;months=,;monthdays=,", TScheduleFault::NoMonth},
        {"type=4;monthdays=,", TScheduleFault::NoMonthDay},
        {"type=4;months=,2,;monthdays=,30,31,", TScheduleFault::DaysNeverInMonths},
        {"type=4;months=,2,;monthdays=,29,", TScheduleFault::None},
        {"type=4;months=,2,4,;monthdays=,31,", TScheduleFault::DaysNeverInMonths},
        {"type=4;months=,4,;monthdays=,31,32,", TScheduleFault::None},
        {"type=0;repeat=1;every=0", TScheduleFault::BadInterval},
        {"type=0;repeat=0;every=0", TScheduleFault::None},
        {"type=2;weekdays=;repeat=1;every=0", TScheduleFault::NoWeekday},
    };
    for (const Case& c : cases) {
        SCHE_ITEM item;
        std::string error;
        // Each case has a date and a time appended so that the read succeeds, and Sched adds the
        // until, so any fault comes from the choices alone.
        ASSERT_TRUE(ParseSchedule(Sched(std::string(c.schedule) + ";date=2024-05-01;time=08:00:00"), item, error))
            << c.schedule << " " << error;
        // The cases show the order of the checks: an empty month list reports NoMonth even when
        // the days are empty too, and an empty weekday list reports NoWeekday ahead of a zero
        // interval. Day 32 fits every month, so ",31,32," in April has no fault.
        EXPECT_EQ(ScheduleFault(item), c.fault) << c.schedule;
    }
}

TEST(ScheduleText, WrittenAndReadBack)
{
    SCHE_ITEM item;
    item.type = stMonthly;
    // The date is stored as a day count, found as whole seconds divided by the day length.
    item.startDay = At("2024-02-29 00:00:00") / kSecondsPerDay;
    // 8 × 3600 + 5 × 60 + 7 = 29107 seconds after midnight, written as 08:05:07; likewise 23 ×
    // 3600 + 30 × 60 = 84600 is 23:30:00.
    item.startTime = 8 * 3600 + 5 * 60 + 7;
    item.delay = 0;
    item.weekdays = "21";
    item.months = ",1,12,";
    item.monthdays = ",32,";
    item.repeat = true;
    item.every = 90;
    item.untilTime = 23 * 3600 + 30 * 60;
    item.paused = true;
    // Every field is set to a value other than its default, so a field that is not written or read
    // back shows up.
    const std::string text = FormatSchedule(item);
    // The writer uses a fixed element order, two-space indents and a newline after each line, and
    // writes the type as its number (stMonthly is 4).
    EXPECT_EQ(text,
              "<?xml version=\"1.0\"?>\n<schedule>\n  <type>4</type>\n  <date>2024-02-29</date>\n"
              "  <time>08:05:07</time>\n  <delay>0</delay>\n  <weekdays>21</weekdays>\n"
              "  <months>,1,12,</months>\n  <monthdays>,32,</monthdays>\n  <repeat>1</repeat>\n"
              "  <every>90</every>\n  <until>23:30:00</until>\n  <pause>1</pause>\n</schedule>\n");
    SCHE_ITEM back;
    std::string error;
    // The text just written has to be readable again, and each field has to come back unchanged.
    ASSERT_TRUE(ParseSchedule(text, back, error)) << error;
    EXPECT_EQ(back.type, item.type);
    EXPECT_EQ(back.startDay, item.startDay);
    EXPECT_EQ(back.startTime, item.startTime);
    EXPECT_EQ(back.delay, item.delay);
    EXPECT_EQ(back.weekdays, item.weekdays);
    EXPECT_EQ(back.months, item.months);
    EXPECT_EQ(back.monthdays, item.monthdays);
    EXPECT_EQ(back.repeat, item.repeat);
    EXPECT_EQ(back.every, item.every);
    EXPECT_EQ(back.untilTime, item.untilTime);
    EXPECT_EQ(back.paused, item.paused);
}

TEST(ScheduleText, DefaultsAndReadErrors)
{
    SCHE_ITEM item;
    std::string error;
    // Missing elements take their defaults; the element order does not matter.
    ASSERT_TRUE(ParseSchedule("<s><until>17:00</until><time> 8:00 </time><date>2024/5/1</date></s>", item, error))
        << error;
    // The defaults of the absent elements: weekly, a delay and an interval of 10, all seven
    // weekdays, all twelve months, the first day of the month, no repeat and no pause.
    EXPECT_EQ(item.type, stWeekly);
    EXPECT_EQ(item.startTime, 8 * 3600);
    EXPECT_EQ(item.untilTime, 17 * 3600);
    EXPECT_EQ(FormatScheduleDate(item.startDay), "2024-05-01");
    EXPECT_EQ(item.delay, 10);
    EXPECT_EQ(item.every, 10);
    EXPECT_EQ(item.weekdays, "2345671");
    EXPECT_EQ(item.months, ",1,2,3,4,5,6,7,8,9,10,11,12,");
    EXPECT_EQ(item.monthdays, ",1,");
    EXPECT_FALSE(item.repeat);
    EXPECT_FALSE(item.paused);

    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"", ""},
        {Sched("type=1;date=2024-13-01;time=08:00:00"),
         "Failed to read the schedule: Cannot read the date '2024-13-01'."},
        {Sched("type=1;time=08:00:00"), "Failed to read the schedule: Cannot read the date ''."},
        {Sched("type=1;date=2024-05-01;time=8.00"),
         "Failed to read the schedule: Cannot read the time '8.00'."},
        {Sched("type=1;date=2024-05-01;time=08:00:00;until=24:00:00"),
         "Failed to read the schedule: Cannot read the end time '24:00:00'."},
        {Sched("type=x;date=2024-05-01;time=08:00:00"),
         "Failed to read the schedule: 'x' is not a valid integer value"},
    };
    // An empty text fails with an empty message; the others give a message with a shared prefix
    // and the value that failed.
    for (const Case& c : cases) {
        SCHE_ITEM untouched;
        // 77 matches no type, so a read that wrote to the record before failing would show here.
        untouched.type = 77;
        EXPECT_FALSE(ParseSchedule(c.text, untouched, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(untouched.type, 77) << "a failed read leaves the record as it was";
    }
    EXPECT_FALSE(ParseSchedule("<schedule><type>1</type>", item, error));
    // rfind from position 0 only finds a match at the very start, so this checks for a prefix
    // while the parser's own detail after it may vary.
    EXPECT_EQ(error.rfind("Failed to read the schedule: The settings text is not well-formed XML", 0), 0u)
        << error;
}

}  // namespace
