#pragma once
// Dates as a person types them into a date entry over the date the entry showed before: each
// typed in full is read as typed, whatever was shown, and one that does not exist is refused and
// leaves the shown date in place.

#include "DateEdit.h"

#include <QApplication>
#include <QDate>
#include <QString>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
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

// The entry holds the date the case expects and says whether the typed one was refused, naming
// the date kept.
inline void ExpectHolds(const TDateEdit& entry, const TypedDate& c) {
    EXPECT_EQ(entry.date(), c.expected);
    EXPECT_EQ(entry.text(), Shown(c.expected));
    EXPECT_EQ(entry.Refused(), c.refused);
    if (c.refused) {
        EXPECT_TRUE(entry.toolTip().contains(Shown(c.shown))) << entry.toolTip().toStdString();
    }
}

// Every case typed into the entry, reached by Tab over the date it shows and left by Tab.
inline void TypeEveryCase(TDateEdit* entry) {
    for (const TypedDate& c : TypedDates()) {
        SCOPED_TRACE(entry->objectName().toStdString() + ", " + c.name);
        entry->setDate(c.shown);
        entry->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        ASSERT_TRUE(entry->hasFocus());
        TypeIntoFocus(c.typed);
        QTest::keyClick(entry, Qt::Key_Tab);
        ExpectHolds(*entry, c);
    }
}

} // namespace qvtest
