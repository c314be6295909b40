#pragma once
// The date-time value of the shared units: days since 30 December 1899 in the integral part
// and the time of day as a fraction of a day. Before that day the integral part is negative
// and the fraction still counts forward from midnight (-1.25 is 29 December 1899, 06:00).
// Values carry the local wall-clock time; no time zone travels with them.

#include <QDate>
#include <QDateTime>
#include <cstdint>

using TDateTime = double;

namespace platform {

// The day 0 of TDateTime and of the day numbers in the database.
QDate DayZero();

// The wall-clock fields of dt (in its own time spec) as a TDateTime; an invalid dt gives 0.
TDateTime ToTDateTime(const QDateTime& dt);
// The TDateTime as a local QDateTime, rounded to the millisecond; invalid for NaN, infinities
// and values outside the years 1 to 9999.
QDateTime FromTDateTime(TDateTime value);

// Whole days from day 0 to date (negative before it); 0 for an invalid date.
int64_t DaysFromDayZero(const QDate& date);
// The date that lies days after day 0.
QDate DateFromDays(int64_t days);

} // namespace platform
