#pragma once
// Dates as a person types them into a date entry over the date the entry showed before: each
// typed in full is read as typed, whatever was shown, and one that does not exist is refused and
// leaves the shown date in place.

#include <QApplication>
#include <QDate>
#include <QString>
#include <QTest>
#include <QWidget>
#include <vector>

namespace qvtest {

struct TypedDate {
    const char* name;
    QDate shown;
    QString typed;
    QDate expected; // what the entry holds afterwards
    bool refused;   // the typed date was not taken
};

inline const std::vector<TypedDate>& TypedDates() {
    static const std::vector<TypedDate> cases = {
        {"a day the shown month lacks", QDate(2026, 11, 10), QStringLiteral("31.01.2024"), QDate(2024, 1, 31),
         false},
        {"29 February of a leap year", QDate(2026, 12, 10), QStringLiteral("29.02.2024"), QDate(2024, 2, 29),
         false},
        {"a day over a shown February", QDate(2026, 2, 10), QStringLiteral("30.01.2024"), QDate(2024, 1, 30),
         false},
        {"a two-digit year", QDate(2026, 11, 10), QStringLiteral("05.03.24"), QDate(2024, 3, 5), false},
        {"a day of two digits, then its point", QDate(2026, 12, 10), QStringLiteral("05.03.2024"),
         QDate(2024, 3, 5), false},
        {"no separators", QDate(2026, 11, 10), QStringLiteral("05032024"), QDate(2024, 3, 5), false},
        {"no separators, a two-digit year", QDate(2026, 11, 10), QStringLiteral("050324"), QDate(2024, 3, 5),
         false},
        {"one-digit day and month", QDate(2026, 11, 10), QStringLiteral("5.3.2024"), QDate(2024, 3, 5),
         false},
        {"a date that does not exist", QDate(2026, 11, 10), QStringLiteral("31.02.2024"), QDate(2026, 11, 10),
         true},
        {"a day of a month that does not exist", QDate(2026, 11, 10), QStringLiteral("10.13.2024"),
         QDate(2026, 11, 10), true},
    };
    return cases;
}

// The date as every date is shown.
inline QString Shown(const QDate& date) {
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

// Types text into whatever widget has the focus, key by key, as a person does; the posted events
// of each key run before the next.
inline void TypeIntoFocus(const QString& text) {
    for (const QChar c : text) {
        QWidget* target = QApplication::focusWidget();
        if (!target)
            return;
        QTest::keyClick(target, c.toLatin1());
        QCoreApplication::processEvents();
    }
}

} // namespace qvtest
