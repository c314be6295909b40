/*
 * Converts between TDateTime values, Qt dates and unsigned day numbers, and raises ERangeError for
 * values outside the accepted range. The year-digit helpers go through DateOf, and
 * QDateToDayNumber goes through DateToDayNumber, so each checked path raises the same error class.
 */
#include "ZQDateTime.h"

#include "Exception.h"

#include <cmath>
#include <limits>

namespace {
QDate DateOf(TDateTime Date) {
    const QDateTime dt = platform::FromTDateTime(Date);
    // Any TDateTime that the platform cannot turn into a valid QDateTime lands here; the value is
    // printed with 17 significant digits so that the exact double shows in the message.
    if (!dt.isValid())
        throw ERangeError(QStringLiteral("Date value %1 is out of range").arg(Date, 0, 'g', 17));
    return dt.date();
}
} // namespace

QString YearLastDigitStr(TDateTime Date) {
    const QString year = QString::number(DateOf(Date).year());
    return year.right(1);
}

int YearLastDigit(TDateTime Date) {
    return DateOf(Date).year() % 10;
}

uint32_t DateToDayNumber(TDateTime Date) {
    // std::trunc rounds toward zero, so -0.5 becomes -0.0 and passes the check as day 0, while
    // -1.2 becomes -1 and raises.
    const double whole = std::trunc(Date);
    // The test is written in negated form so that NaN, which fails every comparison, also raises.
    if (!(whole >= 0.0 && whole <= static_cast<double>(std::numeric_limits<uint32_t>::max())))
        throw ERangeError(QStringLiteral("Range check error: day number of %1").arg(Date, 0, 'g', 17));
    return static_cast<uint32_t>(whole);
}

TDateTime QDateTimeToDateTime(const QDateTime& dt) {
    return platform::ToTDateTime(dt);
}

QDateTime DateTimeToQDateTime(TDateTime Date) {
    return platform::FromTDateTime(Date);
}

TDateTime QDateToDateTime(const QDate& date) {
    return static_cast<double>(platform::DaysFromDayZero(date));
}

uint32_t QDateToDayNumber(const QDate& date) {
    if (!date.isValid())
        throw ERangeError(QStringLiteral("Range check error: invalid date"));
    return DateToDayNumber(QDateToDateTime(date));
}

QDate DayNumberToQDate(uint32_t DayNumber) {
    return platform::DateFromDays(DayNumber);
}
