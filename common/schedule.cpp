/*
 * Converts between civil dates and a seconds-based local wall clock, reads and writes a job's
 * schedule XML, and finds a schedule's next run after a given now. CalcNextRunTime drives the
 * chain: ParseSchedule fills a SCHE_ITEM, and NextRunTime refuses start-up delays and faulted
 * items through ScheduleFault. It then tries the start day and walks later days with NextRunDay,
 * asking RunOnDay for the first time after now on each. ScheduleFault must pass before the day
 * walk, because NextRunDay's loops and RunOnDay's division by the interval rely on a reachable day
 * and a positive step. Dates pass through EncodeDateTime and DecodeDateTime only as whole day
 * numbers.
 */
#include "schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <sys/time.h>

#include "helpers.h"
#include "settings_text.h"

namespace {

// Division rounded toward negative infinity, where C++ truncates toward zero: FloorDiv(-1, 86400)
// has q 0, a nonzero remainder and unlike signs, so it gives -1.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool IsLeapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, as the table is indexed by m - 1; only February depends on the year.
int DaysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// The day number of a civil date. EncodeDateTime gives a whole number for midnight, which
// a double holds exactly.
int64_t DayNumber(int y, int m, int d)
{
    return std::llround(EncodeDateTime(y, m, d));
}

// Decodes the midnight of day and drops the time parts, which are zero for a whole day number.
void CivilDate(int64_t day, int& y, int& m, int& d)
{
    int h, mi, s, ms;
    DecodeDateTime(static_cast<double>(day), y, m, d, h, mi, s, ms);
}

// 1 Sunday to 7 Saturday; day 0 (1899-12-30) was a Saturday.
int WeekdayDigit(int64_t day)
{
    // The + 6 maps day 0 to 6 (digit 7, Saturday), and the + 7 before the last modulo keeps
    // negative days in range: day 1 gives (1 + 13) % 7 = 0, digit 1 (Sunday); day -1 gives (-1 +
    // 13) % 7 = 5, digit 6 (Friday).
    return static_cast<int>(((day % 7) + 7 + 6) % 7) + 1;
}

bool ListHolds(const std::string& list, int n)
{
    // Searching for ",n," keeps 1 from matching inside ",10,", so the list needs a comma before
    // its first and after its last number, as the defaults have.
    return list.find("," + std::to_string(n) + ",") != std::string::npos;
}

// "h:mm" or "h:mm:ss", blanks around it allowed.
bool ParseTimeOfDay(const std::string& text, int& seconds)
{
    int h = 0, m = 0, s = 0, used = 0;
    // %n stores the count of characters read and is not counted in the result; the second %n
    // overwrites used only when seconds were read, so used marks the end of the last field parsed.
    // n is 2 for "h:mm" and 3 with seconds.
    int n = std::sscanf(text.c_str(), " %2d:%2d%n:%2d%n", &h, &m, &used, &s, &used);
    if (n < 2)
        return false;
    // Anything but blanks after the last field refuses the text, so "7:05x" and "7:05:" both fail.
    for (size_t i = static_cast<size_t>(used); i < text.size(); ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
            return false;
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
        return false;
    // For example "7:05" gives 7 * 3600 + 5 * 60 = 25500.
    seconds = h * 3600 + m * 60 + s;
    return true;
}

// The days of a monthly schedule as sets.
struct TMonthlyDays {
    // Index 0 of each array is unused so months and days index directly; day[kLastMonthDay] stands
    // for the last day of a month.
    bool month[13] = {};
    bool day[kLastMonthDay + 1] = {};

    explicit TMonthlyDays(const SCHE_ITEM& item)
    {
        for (int m = 1; m <= 12; ++m)
            month[m] = ListHolds(item.months, m);
        for (int d = 1; d <= kLastMonthDay; ++d)
            day[d] = ListHolds(item.monthdays, d);
    }
    bool Qualifies(int y, int m, int d) const
    {
        // A chosen 31 does not run in a 30-day month, but kLastMonthDay runs on its 30th; February
        // 29 qualifies only in a leap year, chosen as 29 or as the last day.
        return month[m] && (day[d] || (day[kLastMonthDay] && d == DaysInMonth(y, m)));
    }
};

bool HasWeekday(const std::string& weekdays, int digit)
{
    // Each weekday is one character, so the digit is searched as a character and the order of the
    // string does not matter.
    return weekdays.find(static_cast<char>('0' + digit)) != std::string::npos;
}

// The first run on `day` later than now, the start time and each repeat step before the
// until time of that day.
bool RunOnDay(const SCHE_ITEM& item, int64_t day, TWallClock now, TWallClock& run)
{
    const TWallClock first = day * kSecondsPerDay + item.startTime;
    if (first > now) {
        run = first;
        return true;
    }
    // Without repeat the start time is the day's only run.
    if (!item.repeat)
        return false;
    // Minutes to seconds; the division below needs every of at least 1, which ScheduleFault
    // ensures before NextRunTime calls this.
    const int64_t step = static_cast<int64_t>(item.every) * 60;
    const TWallClock limit = day * kSecondsPerDay + item.untilTime;
    // The smallest first + k * step later than now; now - first is not negative here, so the
    // division floors. With a 09:00 start, every 15 and now 09:20, (1200 / 900 + 1) * 900 gives
    // 09:30; at exactly 09:15 it also gives 09:30, since a run at now counts as past.
    const TWallClock candidate = first + ((now - first) / step + 1) * step;
    // The until time is exclusive, and an until before the start leaves the start time as the
    // day's only run.
    if (candidate >= limit)
        return false;
    run = candidate;
    return true;
}

// The first day from `from` on that the schedule runs on (the fault check has shown that
// there is one).
int64_t NextRunDay(const SCHE_ITEM& item, int64_t from)
{
    // A daily schedule runs on every day.
    if (item.type == stDaily)
        return from;
    if (item.type == stWeekly) {
        int64_t day = from;
        // Ends within seven days because ScheduleFault has shown that some weekday digit is
        // present.
        while (!HasWeekday(item.weekdays, WeekdayDigit(day)))
            ++day;
        return day;
    }
    const TMonthlyDays days(item);
    int y, m, d;
    CivilDate(from, y, m, d);
    // Month by month: a possible set finds its day within eight years (29 February after
    // 2096 comes in 2104), far within the 400 years after which the calendar repeats.
    for (int months = 0; months < 400 * 12; ++months) {
        if (days.month[m]) {
            const int last = DaysInMonth(y, m);
            // d starts at the day of from in the first month and at 1 afterwards, so no day before
            // from is returned.
            for (; d <= last; ++d)
                if (days.Qualifies(y, m, d))
                    return DayNumber(y, m, d);
        }
        d = 1;
        if (++m > 12) {
            m = 1;
            ++y;
        }
    }
    return from;  // not reached for a schedule without fault
}

}  // namespace

TWallClock EncodeWallClock(int year, int month, int day, int hour, int minute, int second)
{
    // Assumes a valid date and time; nothing is range-checked here.
    return DayNumber(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

void DecodeWallClock(TWallClock t, int& year, int& month, int& day, int& hour, int& minute, int& second)
{
    // FloorDiv keeps the seconds of the day within 0 to 86399 before day 0: t = -1 gives day -1
    // and 86399 seconds, 23:59:59 of the day before.
    const int64_t days = FloorDiv(t, kSecondsPerDay);
    const int seconds = static_cast<int>(t - days * kSecondsPerDay);
    CivilDate(days, year, month, day);
    hour = seconds / 3600;
    minute = seconds / 60 % 60;
    second = seconds % 60;
}

std::string FormatWallClock(TWallClock t)
{
    int y, mo, d, h, mi, s;
    DecodeWallClock(t, y, mo, d, h, mi, s);
    return Format("%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
}

bool ParseWallClock(const std::string& text, TWallClock& t)
{
    // used stays 0 unless the whole format matched, and comparing it with the length refuses any
    // trailing text.
    int y, mo, d, h, mi, s, used = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 ||
        static_cast<size_t>(used) != text.size())
        return false;
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59 ||
        h < 0 || mi < 0 || s < 0)
        return false;
    t = EncodeWallClock(y, mo, d, h, mi, s);
    return true;
}

TWallClock WallClockFromDateTime(TDateTime dt)
{
    // Rounds to whole milliseconds first so floating-point noise cannot lift a whole second into
    // the next, then takes the ceiling: 1500 ms gives -FloorDiv(-1500, 1000) = 2, and 2000 ms
    // gives 2.
    const int64_t ms = std::llround(dt * 86400000.0);
    return -FloorDiv(-ms, 1000);
}

TWallClock WallClockNow()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    const time_t seconds = tv.tv_sec;
    struct tm lt;
    localtime_r(&seconds, &lt);
    // Adds one second for any fraction, so a run within the current second counts as past.
    return EncodeWallClock(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec) +
           (tv.tv_usec > 0 ? 1 : 0);
}

std::string FormatScheduleDate(int64_t day)
{
    int y, m, d;
    CivilDate(day, y, m, d);
    return Format("%04d-%02d-%02d", y, m, d);
}

std::string FormatScheduleTime(int secondsOfDay)
{
    return Format("%02d:%02d:%02d", secondsOfDay / 3600, secondsOfDay / 60 % 60, secondsOfDay % 60);
}

bool ParseSchedule(const std::string& text, SCHE_ITEM& item, std::string& error)
{
    // Cleared first, so an empty text returns false with no message while an unreadable one sets
    // it.
    error.clear();
    if (text.empty())
        return false;
    try {
        pugi::xml_document doc;
        LoadSettingsText(doc, text);
        const pugi::xml_node root = doc.document_element();
        // Fields go into a local item and item is assigned only after all elements are read, so a
        // failure leaves the caller's item as it was.
        SCHE_ITEM read;
        // Read before delay, whose handling depends on it, as every's depends on repeat; the value
        // is not checked against the known types.
        read.type = SettingsStrToInt(GetChildNodeText(root, "type", "2"));

        const std::string date = GetChildNodeText(root, "date", "");
        TDateTime day = 0;
        if (!ParseDate(date, day))
            throw TSettingsTextError("Cannot read the date '" + date + "'.");
        read.startDay = std::llround(day);
        const std::string time = GetChildNodeText(root, "time", "");
        if (!ParseTimeOfDay(time, read.startTime))
            throw TSettingsTextError("Cannot read the time '" + time + "'.");

        // A number the schedule does not use must not spoil the rest.
        const std::string delay = GetChildNodeText(root, "delay", "10");
        try {
            read.delay = SettingsStrToInt(delay);
        } catch (const TSettingsTextError&) {
            // For a schedule that does not use the delay, the struct's default of 10 stays in
            // read.
            if (read.type == stStartupDelay)
                throw;
        }
        read.weekdays = GetChildNodeText(root, "weekdays", kAllWeekdays);
        read.months = GetChildNodeText(root, "months", kAllMonths);
        read.monthdays = GetChildNodeText(root, "monthdays", kFirstMonthDay);
        read.repeat = GetChildNodeText(root, "repeat", "0") == "1";
        const std::string every = GetChildNodeText(root, "every", "10");
        try {
            read.every = SettingsStrToInt(every);
        } catch (const TSettingsTextError&) {
            if (read.repeat)
                throw;
        }
        const std::string until = GetChildNodeText(root, "until", "");
        if (!ParseTimeOfDay(until, read.untilTime))
            throw TSettingsTextError("Cannot read the end time '" + until + "'.");
        read.paused = GetChildNodeText(root, "pause", "0") == "1";
        item = read;
        return true;
    } catch (const std::exception& e) {
        error = std::string("Failed to read the schedule: ") + e.what();
        return false;
    }
}

std::string FormatSchedule(const SCHE_ITEM& item)
{
    pugi::xml_document doc;
    // Writes the element names that ParseSchedule reads, all eleven, none left to defaults.
    pugi::xml_node root = doc.append_child("schedule");
    AppendSettingsValue(root, "type", std::to_string(item.type));
    AppendSettingsValue(root, "date", FormatScheduleDate(item.startDay));
    AppendSettingsValue(root, "time", FormatScheduleTime(item.startTime));
    AppendSettingsValue(root, "delay", std::to_string(item.delay));
    AppendSettingsValue(root, "weekdays", item.weekdays);
    AppendSettingsValue(root, "months", item.months);
    AppendSettingsValue(root, "monthdays", item.monthdays);
    AppendSettingsValue(root, "repeat", item.repeat ? "1" : "0");
    AppendSettingsValue(root, "every", std::to_string(item.every));
    AppendSettingsValue(root, "until", FormatScheduleTime(item.untilTime));
    AppendSettingsValue(root, "pause", item.paused ? "1" : "0");
    return SaveSettingsText(doc);
}

TScheduleFault ScheduleFault(const SCHE_ITEM& item)
{
    // The checks run in a fixed order and the first that fails is returned, so a monthly item with
    // neither months nor days reports NoMonth.
    if (item.type == stWeekly) {
        bool any = false;
        for (int digit = 1; digit <= 7; ++digit)
            any = any || HasWeekday(item.weekdays, digit);
        if (!any)
            return TScheduleFault::NoWeekday;
    } else if (item.type == stMonthly) {
        const TMonthlyDays days(item);
        bool anyMonth = false, anyDay = false, meet = false;
        for (int m = 1; m <= 12; ++m)
            anyMonth = anyMonth || days.month[m];
        for (int d = 1; d <= kLastMonthDay; ++d)
            anyDay = anyDay || days.day[d];
        if (!anyMonth)
            return TScheduleFault::NoMonth;
        if (!anyDay)
            return TScheduleFault::NoMonthDay;
        // A day meets a month when some year's month has it: February in a leap year.
        for (int m = 1; m <= 12 && !meet; ++m) {
            if (!days.month[m])
                continue;
            // A chosen last day exists in every month, so it meets any chosen month at once.
            meet = days.day[kLastMonthDay];
            for (int d = 1; d <= DaysInMonth(2000, m) && !meet; ++d)
                meet = days.day[d];
        }
        if (!meet)
            return TScheduleFault::DaysNeverInMonths;
    }
    // Checked for every type after the day checks, as RunOnDay divides by this interval.
    if (item.repeat && item.every < 1)
        return TScheduleFault::BadInterval;
    return TScheduleFault::None;
}

bool NextRunTime(const SCHE_ITEM& item, TWallClock now, TWallClock& next)
{
    // A start-up delay counts from a system start that nothing here knows.
    if (item.type == stStartupDelay || ScheduleFault(item) != TScheduleFault::None)
        return false;
    // The start day runs whatever the day rule says of it.
    if (RunOnDay(item, item.startDay, now, next))
        return true;
    // A once schedule, or a type outside the known ones, has no run besides the start day.
    if (item.type != stDaily && item.type != stWeekly && item.type != stMonthly)
        return false;
    // Every run of a day before today lies in the past.
    int64_t from = std::max(item.startDay + 1, FloorDiv(now, kSecondsPerDay));
    // NextRunDay returns a day no earlier than from, so from grows on each pass.
    for (;;) {
        const int64_t day = NextRunDay(item, from);
        if (RunOnDay(item, day, now, next))
            return true;
        // Only today can have no run left; the next run day after it has its start time.
        from = day + 1;
    }
}

TNextRun CalcNextRunTime(const std::string& scheduleText, TWallClock now)
{
    SCHE_ITEM item;
    std::string error;
    TNextRun result;
    // An unreadable text gives kind None and its error is dropped.
    if (!ParseSchedule(scheduleText, item, error))
        return result;
    // Paused is reported before any time is computed, even for a schedule that could never run.
    if (item.paused) {
        result.kind = TNextRunKind::Paused;
        return result;
    }
    if (NextRunTime(item, now, result.time))
        result.kind = TNextRunKind::Time;
    return result;
}

std::string NextRunText(const TNextRun& next)
{
    switch (next.kind) {
    case TNextRunKind::Time:
        return FormatWallClock(next.time);
    case TNextRunKind::Paused:
        return "Paused";
    case TNextRunKind::None:
        break;
    }
    // None, and any kind outside the enum, gives an empty text.
    return "";
}
