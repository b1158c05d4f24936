#pragma once
#include <cstdint>
#include <string>

#include "date_time.h"

// A job's schedule text (XML, column tbljob.schedule) and the rule that finds its next run
// time. The schedule widget writes and reads the text; the editors store the next run time
// for the job lists. Nothing in these programs starts jobs at their times: an outside
// scheduler does.

// ---- local wall-clock times ----

// A local wall-clock time in whole seconds from 1899-12-30 00:00, every day counted as
// 86,400 seconds. The rule steps in these units, so a day step keeps the time of day across
// a daylight-saving change and a time in a skipped hour stays as written.
using TWallClock = int64_t;

inline constexpr int64_t kSecondsPerDay = 86400;

TWallClock EncodeWallClock(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
void DecodeWallClock(TWallClock t, int& year, int& month, int& day, int& hour, int& minute, int& second);

// "yyyy-mm-dd hh:mm:ss".
std::string FormatWallClock(TWallClock t);
// Reads "yyyy-mm-dd hh:mm:ss" (as FormatWallClock writes it); false for anything else.
bool ParseWallClock(const std::string& text, TWallClock& t);

// A date-time of the rest of the system as a wall clock; a fraction of a second rounds up,
// as a run less than one second ahead of now counts as past.
TWallClock WallClockFromDateTime(TDateTime dt);

// The local time now, rounded up to a whole second.
TWallClock WallClockNow();

// ---- the schedule text ----

// Stored schedule types.
enum TScheduleType : int {
    stOnce = 0,
    stDaily = 1,
    stWeekly = 2,
    stStartupDelay = 3,
    stMonthly = 4,
};

// Element defaults for a text that lacks them.
inline constexpr const char* kAllWeekdays = "2345671";
inline constexpr const char* kAllMonths = ",1,2,3,4,5,6,7,8,9,10,11,12,";
inline constexpr const char* kFirstMonthDay = ",1,";
// The month-day number that stands for the last day of any month.
inline constexpr int kLastMonthDay = 32;

// One schedule as the text holds it.
struct SCHE_ITEM {
    int type = stWeekly;
    int64_t startDay = 0;   // days from 1899-12-30
    int startTime = 0;      // seconds after midnight
    int delay = 10;         // minutes after system start (start-up delay)
    // Digits of the chosen weekdays, Sunday "1" to Saturday "7".
    std::string weekdays = kAllWeekdays;
    // ",m," for each chosen month 1 to 12, ",d," for each chosen day 1 to 32.
    std::string months = kAllMonths;
    std::string monthdays = kFirstMonthDay;
    bool repeat = false;
    int every = 10;         // minutes between runs within a day
    int untilTime = 86399;  // seconds after midnight: runs within a day end before it
    bool paused = false;

    TWallClock Start() const { return startDay * kSecondsPerDay + startTime; }
};

// Reads a schedule text. Missing elements take their defaults ("type" weekly, "delay" and
// "every" 10, every weekday and month, day 1, no repeat, not paused); "date", "time" and
// "until" must be there. A delay or interval that the schedule does not use is not read.
// False with the reason in error for a text that cannot be read.
bool ParseSchedule(const std::string& text, SCHE_ITEM& item, std::string& error);

// The schedule text of item: declaration, then the eleven elements under "schedule".
std::string FormatSchedule(const SCHE_ITEM& item);

// "yyyy-mm-dd" and "hh:mm:ss", as the text holds them.
std::string FormatScheduleDate(int64_t day);
std::string FormatScheduleTime(int secondsOfDay);

// ---- the rule ----

// Why a schedule can never run (the widget refuses these; the rule finds no time for them).
enum class TScheduleFault {
    None,
    NoWeekday,         // weekly without a weekday
    NoMonth,           // monthly without a month
    NoMonthDay,        // monthly without a day
    DaysNeverInMonths, // monthly whose days never fall in its months (31 in April only, ...)
    BadInterval,       // repeating with an interval below one minute
};
TScheduleFault ScheduleFault(const SCHE_ITEM& item);

// The first run time later than now (by at least one whole second). False when there is
// none: a once schedule in the past, a start-up delay (its time depends on the system's
// start), a schedule that can never run.
bool NextRunTime(const SCHE_ITEM& item, TWallClock now, TWallClock& next);

enum class TNextRunKind {
    Time,    // time holds the next run
    Paused,  // the schedule is paused
    None,    // no run after now, or the text cannot be read
};
struct TNextRun {
    TNextRunKind kind = TNextRunKind::None;
    TWallClock time = 0;
};

// The next run of a schedule text after now.
TNextRun CalcNextRunTime(const std::string& scheduleText, TWallClock now);

// The tbljob.nextruntime text: "yyyy-mm-dd hh:mm:ss", "Paused" or "".
std::string NextRunText(const TNextRun& next);
