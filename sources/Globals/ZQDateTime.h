#pragma once
// Dates of the shared units: the year digit of reference numbers and the day numbers kept in
// every date column of the database, with the conversions between TDateTime and Qt's types.

#include "DateTimeTypes.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <cstdint>

// The last character of Date's decimal year, as a one-character string (2024 gives "4").
// Raises ERangeError for a value that is no date of the years 1 to 9999.
QString YearLastDigitStr(TDateTime Date);
// The same digit as an integer.
int YearLastDigit(TDateTime Date);
// The day number of Date: its integral part, truncated toward zero. Raises ERangeError when
// the result would be negative (a day or more before 30 December 1899) or above 2^32 - 1.
uint32_t DateToDayNumber(TDateTime Date);

// The wall-clock fields of dt as a TDateTime (0 for an invalid dt).
TDateTime QDateTimeToDateTime(const QDateTime& dt);
// The TDateTime as a local QDateTime; invalid for values that are no date of the years 1 to 9999.
QDateTime DateTimeToQDateTime(TDateTime Date);
// The date as a TDateTime at midnight.
TDateTime QDateToDateTime(const QDate& date);
// The day number of date; raises ERangeError for a date before 30 December 1899 or an invalid one.
uint32_t QDateToDayNumber(const QDate& date);
// The date of a day number.
QDate DayNumberToQDate(uint32_t DayNumber);
