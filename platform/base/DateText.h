#pragma once
// The one form in which dates are shown to the user: DD.MM.YYYY.

#include <QDate>
#include <QString>
#include <cstdint>

namespace platform {

inline const QString kShortDateFormat = QStringLiteral("dd.MM.yyyy");

// date in that form; empty for an invalid date.
QString ShortDateText(const QDate& date);
// The date that lies days after 30 December 1899 (the day numbers of the database), in that form.
QString DaysDateText(int64_t days);

} // namespace platform
