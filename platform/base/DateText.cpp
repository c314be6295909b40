/*
 * Formats dates as dd.MM.yyyy and gives an empty text for an invalid date.
 */
#include "DateText.h"

#include "DateTimeTypes.h"

namespace platform {

QString ShortDateText(const QDate& date) {
    return date.isValid() ? date.toString(kShortDateFormat) : QString();
}

QString DaysDateText(int64_t days) {
    return ShortDateText(DateFromDays(days));
}

} // namespace platform
