/*
 * Converts between QDate or QDateTime and TDateTime by counting days from 30 December 1899 and
 * adding the millisecond share of the day.
 */
#include "DateTimeTypes.h"

#include <cmath>

namespace platform {

namespace {
constexpr double kMsPerDay = 86400000.0;
// 1 January 0001 and 31 December 9999 as TDateTime days.
constexpr double kFirstDay = -693593.0;
constexpr double kLastDay = 2958465.0;
} // namespace

QDate DayZero() {
    return QDate(1899, 12, 30);
}

int64_t DaysFromDayZero(const QDate& date) {
    return date.isValid() ? DayZero().daysTo(date) : 0;
}

QDate DateFromDays(int64_t days) {
    return DayZero().addDays(days);
}

TDateTime ToTDateTime(const QDateTime& dt) {
    if (!dt.isValid())
        return 0.0;
    const double days = static_cast<double>(DaysFromDayZero(dt.date()));
    const double fraction = dt.time().msecsSinceStartOfDay() / kMsPerDay;
    // Before day 0 the fraction is subtracted: 29 December 1899 06:00 gives days -1 and fraction
    // 0.25, so -1.25.
    return days < 0 ? days - fraction : days + fraction;
}

QDateTime FromTDateTime(TDateTime value) {
    // The bounds are a day wider than the supported years, which keeps the int64 cast in range;
    // the exact year check follows the conversion.
    if (!std::isfinite(value) || value < kFirstDay - 1.0 || value >= kLastDay + 1.0)
        return QDateTime();
    const double whole = std::trunc(value);
    int64_t days = static_cast<int64_t>(whole);
    auto ms = static_cast<int64_t>(std::llround(std::fabs(value - whole) * kMsPerDay));
    // Rounding can reach a full day, as -1.9999999999 does; it rolls into the next day, here 30
    // December 00:00.
    if (ms >= static_cast<int64_t>(kMsPerDay)) {
        ms -= static_cast<int64_t>(kMsPerDay);
        days += 1;
    }
    const QDate date = DateFromDays(days);
    if (date.year() < 1 || date.year() > 9999)
        return QDateTime();
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

} // namespace platform
