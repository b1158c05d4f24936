/*
 * Converts between civil dates and the day-count doubles used by the rest of the system, formats
 * and parses them, and steps them by months. EncodeDateTime and DecodeDateTime are the core pair
 * that every other function builds on. They work through a day count from 1970-01-01, shifted by
 * kUnixEpochDays. Unix seconds pass through the C library's local-time functions. ParseDate first
 * tries fixed year-first forms. It then tries a short date pattern taken from a source that
 * SetShortDateFormatSource stores in a function-local static.
 */
#include "date_time.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <sys/time.h>

namespace {

// Days from 1970-01-01 for a civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    // Years are counted from March, so the leap day falls at the end of a year; January and
    // February belong to the previous year.
    y -= m <= 2;
    // Floor division into 400-year eras of 146097 days each, so negative years land in the right
    // era.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: March 1 gives 0, and January (index 10) 1 gives 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Days are counted from March 1 of year 0; 1970-01-01 comes to exactly 719468 before the
    // subtraction, so it maps to 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& y, int& m, int& d)
{
    // Runs the steps of DaysFromCivil in reverse: shift to the March-based origin, split into
    // eras, then years, then the day of the March-based year.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The three corrections remove leap days, so the quotient is the year of the era even on the
    // last day of a leap year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, hence the increment.
    y = static_cast<int>(yy + (m <= 2));
}

constexpr long long kUnixEpochDays = 25569;  // 1970-01-01 as a day number

int DaysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec)
{
    double days = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month),
                                                    static_cast<unsigned>(day)) + kUnixEpochDays);
    // Time of day as a fraction of 86400000 ms: 18:00 gives 0.75.
    double frac = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / 86400000.0;
    return days + frac;
}

void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec)
{
    // Rounding to whole milliseconds first keeps floating error from turning 12:00:00.000 into
    // 11:59:59.999.
    long long totalMs = std::llround(dt * 86400000.0);
    long long days = totalMs / 86400000;
    long long ms = totalMs % 86400000;
    // Integer division truncates toward zero, so for a negative value this moves the remainder
    // into 0..86399999 and takes the previous day: -0.25 decodes as 18:00 on the day before day 0.
    if (ms < 0) {
        ms += 86400000;
        --days;
    }
    CivilFromDays(days - kUnixEpochDays, year, month, day);
    hour = static_cast<int>(ms / 3600000);
    minute = static_cast<int>(ms / 60000 % 60);
    second = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
}

TDateTime DateTimeFromUnix(long long seconds)
{
    time_t t = static_cast<time_t>(seconds);
    struct tm lt;
    // The seconds are read as local time, in keeping with the local-time day counts; sub-second
    // parts do not exist here.
    localtime_r(&t, &lt);
    return EncodeDateTime(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
}

long long DateTimeToUnix(TDateTime dt)
{
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
    struct tm lt = {};
    lt.tm_year = y - 1900;
    lt.tm_mon = mo - 1;
    lt.tm_mday = d;
    lt.tm_hour = h;
    lt.tm_min = mi;
    lt.tm_sec = s;
    // With tm_isdst at -1, mktime decides whether daylight saving applies to that local time.
    lt.tm_isdst = -1;
    return static_cast<long long>(mktime(&lt));
}

TDateTime Now()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Adds only whole milliseconds on top of the whole seconds from DateTimeFromUnix.
    return DateTimeFromUnix(tv.tv_sec) + (tv.tv_usec / 1000) / 86400000.0;
}

std::string FormatDateTime(const std::string& pattern, TDateTime dt)
{
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
    auto two = [](int v) {
        char b[8];
        std::snprintf(b, sizeof b, "%02d", v);
        return std::string(b);
    };
    std::string out;
    // Set after an hour token so that a following m run means minutes. Only y, m, d, n and s
    // tokens clear it, so in hh:mm the colon keeps it set and mm yields minutes.
    bool lastWasHour = false;
    size_t i = 0;
    auto run = [&](char c) {
        size_t n = 0;
        // Counts the repeated letter in either case: c | 0x20 maps an ASCII capital to its
        // lower-case form, so MM and mm both give a run of 2.
        while (i + n < pattern.size() && (pattern[i + n] | 0x20) == c)
            ++n;
        return n;
    };
    while (i < pattern.size()) {
        char c = pattern[i];
        char lc = static_cast<char>(c | 0x20);
        if (c == '\'' || c == '"') {
            // An unclosed quote takes the rest of the pattern as literal text.
            size_t j = pattern.find(c, i + 1);
            if (j == std::string::npos)
                j = pattern.size();
            out.append(pattern, i + 1, j - i - 1);
            i = j + 1;
            continue;
        }
        if (lc == 'y') {
            size_t n = run('y');
            // One or two y give the last two digits; three or more give the full year.
            out += n <= 2 ? two(y % 100) : std::to_string(y);
            i += n;
            lastWasHour = false;
        } else if (lc == 'm') {
            size_t n = run('m');
            int v = lastWasHour ? mi : mo;
            out += n >= 2 ? two(v) : std::to_string(v);
            i += n;
            lastWasHour = false;
        } else if (lc == 'd') {
            size_t n = run('d');
            out += n >= 2 ? two(d) : std::to_string(d);
            i += n;
            lastWasHour = false;
        } else if (lc == 'h') {
            size_t n = run('h');
            out += n >= 2 ? two(h) : std::to_string(h);
            i += n;
            lastWasHour = true;
        } else if (lc == 'n') {
            size_t n = run('n');
            out += n >= 2 ? two(mi) : std::to_string(mi);
            i += n;
            lastWasHour = false;
        } else if (lc == 's') {
            size_t n = run('s');
            out += n >= 2 ? two(s) : std::to_string(s);
            i += n;
            lastWasHour = false;
        } else if (lc == 'z') {
            size_t n = run('z');
            char b[8];
            // Three or more z pad milliseconds to three digits; one or two print them unpadded.
            std::snprintf(b, sizeof b, n >= 3 ? "%03d" : "%d", ms);
            out += b;
            i += n;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

bool TryParseDateTime(const std::string& text, TDateTime& dt)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    int consumed = 0;
    // %n is not counted in the return value, so n is the number of fields read; text after them is
    // ignored.
    int n = std::sscanf(text.c_str(), " %d-%d-%d %d:%d:%d%n", &y, &mo, &d, &h, &mi, &s, &consumed);
    // Fewer than three fields is no date, and four means an hour without minutes. Five fields
    // leave the seconds at 0.
    if (n < 3 || n == 4)
        return false;
    // The month is checked before DaysInMonth uses it to index its table.
    if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h < 0 || h > 23 || mi < 0 ||
        mi > 59 || s < 0 || s > 59)
        return false;
    dt = EncodeDateTime(y, mo, d, h, mi, s);
    return true;
}

namespace {

bool IsDate(int y, int mo, int d)
{
    // Bounds the year as well as the day, which TryParseDateTime does not.
    return y >= 1 && y <= 9999 && mo >= 1 && mo <= 12 && d >= 1 && d <= DaysInMonth(y, mo);
}

// Three numbers "y<sep>m<sep>d" as scanf reads them, forming a date.
bool ScanYearFirst(const std::string& text, const char* format, TDateTime& date)
{
    int y = 0, mo = 0, d = 0;
    if (std::sscanf(text.c_str(), format, &y, &mo, &d) != 3 || !IsDate(y, mo, d))
        return false;
    date = EncodeDateTime(y, mo, d);
    return true;
}

// A function-local static holding the source; it stays empty until SetShortDateFormatSource is
// called.
std::function<std::string()>& ShortDateFormatSource()
{
    static std::function<std::string()> source;
    return source;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

void SetShortDateFormatSource(std::function<std::string()> source)
{
    ShortDateFormatSource() = std::move(source);
}

bool ParseShortDate(const std::string& text, const std::string& pattern, TDateTime& date)
{
    // The order of day, month and year, and the separator: the first other character
    // after the first field that is no blank. Quoted text in the pattern is passed over.
    std::string order;
    char separator = 0;
    bool quoted = false;
    for (char c : pattern) {
        if (c == '\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        // Field letters count in either case, and each field counts once, by its first appearance:
        // dd.MM.yyyy gives order dmy and separator '.'.
        char field = c == 'd' || c == 'D' ? 'd' : c == 'M' || c == 'm' ? 'm' : c == 'y' || c == 'Y' ? 'y' : 0;
        if (field) {
            if (order.find(field) == std::string::npos)
                order += field;
        } else if (!order.empty() && !separator && !IsBlank(c)) {
            separator = c;
        }
    }
    // Patterns lacking any of the three fields or a separator are refused.
    if (order.size() != 3 || !separator)
        return false;

    int value[3] = {};
    int digits[3] = {};
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
    };
    for (int n = 0; n < 3; ++n) {
        skipBlanks();
        if (n > 0) {
            if (i >= text.size() || text[i] != separator)
                return false;
            ++i;
            skipBlanks();
        }
        // At most five digits per field, so value cannot overflow. A sixth digit stays unread and
        // then fails the separator check or the end check.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits[n] < 5) {
            value[n] = value[n] * 10 + (text[i] - '0');
            ++digits[n];
            ++i;
        }
        if (digits[n] == 0)
            return false;
    }
    // What may follow: nothing, the separator some forms end with, or a blank and the rest
    // (a time).
    if (i < text.size() && text[i] == separator)
        ++i;
    if (i < text.size() && !IsBlank(text[i]))
        return false;

    int y = 0, mo = 0, d = 0;
    int yearDigits = 0;
    for (int n = 0; n < 3; ++n) {
        if (order[n] == 'd')
            d = value[n];
        else if (order[n] == 'm')
            mo = value[n];
        else
            y = value[n], yearDigits = digits[n];
    }
    // One- or two-digit years go in the 100-year window that starts 50 years back. If this year
    // were 2030, windowStart would be 1980: 85 becomes 1985, and 20 becomes 1920 and then 2020.
    if (yearDigits <= 2) {
        int thisYear, unusedMonth, unusedDay, h, mi, s, ms;
        DecodeDateTime(Now(), thisYear, unusedMonth, unusedDay, h, mi, s, ms);
        const int windowStart = thisYear - 50;
        y += windowStart / 100 * 100;
        if (y < windowStart)
            y += 100;
    }
    // The assembled date is checked here, so day 31 in month 2 fails.
    if (!IsDate(y, mo, d))
        return false;
    date = EncodeDateTime(y, mo, d);
    return true;
}

// The forms the manager writes first; numbers of those forms that make no date (a month
// of 31 read from "12/31/24") may still be a date in the user's own form.
bool ParseDate(const std::string& text, TDateTime& date)
{
    if (ScanYearFirst(text, "%d-%d-%d", date) || ScanYearFirst(text, "%d/%d/%d", date))
        return true;
    // Without a source, the short date form is not tried.
    const auto& source = ShortDateFormatSource();
    return source && ParseShortDate(text, source(), date);
}

TDateTime IncMonth(TDateTime dt, int months)
{
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
    // Months are counted from year 0, so a carry across years falls out of the division: month 11
    // plus 3 gives month 2 of the next year.
    long long idx = static_cast<long long>(y) * 12 + (mo - 1) + months;
    y = static_cast<int>(idx / 12);
    mo = static_cast<int>(idx % 12) + 1;
    // January 31 plus one month becomes February 28, or 29 in a leap year.
    if (d > DaysInMonth(y, mo))
        d = DaysInMonth(y, mo);
    return EncodeDateTime(y, mo, d, h, mi, s, ms);
}
