#pragma once
#include <functional>
#include <string>

// Date-times as the rest of the system counts them: days since 1899-12-30, the time of
// day as the fraction, in local time.
using TDateTime = double;

TDateTime Now();
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int msec = 0);
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec);

// Patterns: yyyy yy mm m dd d hh h nn n ss s zzz; "mm" or "m" right after an hour token
// means minutes; text in '...' or "..." stands as it is; other characters stand as they are.
std::string FormatDateTime(const std::string& pattern, TDateTime dt);

// Reads "yyyy-mm-dd", "yyyy-mm-dd hh:mm" or "yyyy-mm-dd hh:mm:ss" (as the catalogue stores them).
bool TryParseDateTime(const std::string& text, TDateTime& dt);

// A date written "y-m-d" or "y/m/d" (blanks before it skipped, anything after the third
// number ignored), else one in the short date form of the user's locale (when a source
// of it is set): its midnight. False, and date untouched, for anything else, numbers
// that form no date included.
bool ParseDate(const std::string& text, TDateTime& date);

// Where ParseDate finds the short date form of the user's locale, a pattern of d, M and y
// runs between separators ("M/d/yy", "dd.MM.yyyy"). Only a program with a user interface
// knows its user's locale; without a source (the default) ParseDate has no such reading.
void SetShortDateFormatSource(std::function<std::string()> source);

// A date in a short date form: day, month and year in the pattern's order, separated by
// its separator (blanks around the numbers allowed, anything after a blank ignored). A
// year of one or two digits falls within 50 years either side of this year.
bool ParseShortDate(const std::string& text, const std::string& pattern, TDateTime& date);

// The same day and time `months` months later (earlier when negative), the day clamped
// to the month's last day.
TDateTime IncMonth(TDateTime dt, int months);

// Local time <-> Unix seconds.
TDateTime DateTimeFromUnix(long long seconds);
long long DateTimeToUnix(TDateTime dt);
