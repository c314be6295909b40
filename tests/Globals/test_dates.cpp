// Day numbers, year digits and TDateTime conversions; the injected clock and pause service.

#include "ZQDateTime.h"

#include "Clock.h"
#include "DateText.h"
#include "Exception.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cmath>
#include <limits>

namespace {
// Day numbers computed with Python's datetime: (date(y, m, d) - date(1899, 12, 30)).days
struct DayCase {
    int y, m, d;
    int64_t days;
};
// Day 0 is 30 December 1899; 1900-02-28 is 60 and 1900-03-01 is 61, so there is no 29 February
// 1900. The last two entries lie before day zero.
const DayCase kDays[] = {
    {1899, 12, 30, 0},     {1899, 12, 31, 1},    {1900, 1, 1, 2},     {1900, 2, 28, 60},
    {1900, 3, 1, 61},      {1970, 1, 1, 25569},  {2000, 1, 1, 36526}, {2000, 2, 29, 36585},
    {2020, 12, 31, 44196}, {2024, 7, 15, 45488}, {2100, 3, 1, 73110}, {9999, 12, 31, 2958465},
    {1899, 12, 29, -1},    {1, 1, 1, -693593},
};
} // namespace

// Each date is checked as a TDateTime double, which takes negative days, and, when non-negative,
// as an unsigned day number too.
TEST(ZQDateTime, DayNumbersOfDates) {
    for (const DayCase& c : kDays) {
        const QDate date(c.y, c.m, c.d);
        const QString what = date.toString(Qt::ISODate);
        EXPECT_EQ(QDateToDateTime(date), static_cast<double>(c.days)) << what.toStdString();
        EXPECT_EQ(DateTimeToQDateTime(static_cast<double>(c.days)).date(), date) << what.toStdString();
        if (c.days >= 0) {
            EXPECT_EQ(QDateToDayNumber(date), static_cast<uint32_t>(c.days)) << what.toStdString();
            EXPECT_EQ(DayNumberToQDate(static_cast<uint32_t>(c.days)), date) << what.toStdString();
            // Any time of that day has the same day number.
            for (const QTime t : {QTime(0, 0), QTime(12, 0), QTime(23, 59, 59, 999)})
                EXPECT_EQ(DateToDayNumber(QDateTimeToDateTime(QDateTime(date, t))),
                          static_cast<uint32_t>(c.days));
        } else {
            // Dates before day zero have no unsigned day number.
            EXPECT_THROW(QDateToDayNumber(date), ERangeError) << what.toStdString();
        }
    }
}

// Truncation, not flooring: -0.5 (noon on 30 December 1899) still gives day 0, while -1.0 and
// below throw. 4294967295.5 truncates to the largest uint32; 4294967296, NaN and infinities throw.
TEST(ZQDateTime, DateToDayNumberTruncatesTowardZero) {
    struct Case {
        double value;
        int64_t expected; // -1: range error
    };
    const Case cases[] = {
        {36526.75, 36526}, // 1 January 2000 18:00
        {0.0, 0},
        {0.999999, 0},
        {-0.5, 0}, // 30 December 1899 12:00
        {-0.999, 0},
        {-1.0, -1},
        {-1.25, -1},
        {-693593.0, -1},
        {4294967295.5, 4294967295},
        {4294967296.0, -1},
        {std::numeric_limits<double>::quiet_NaN(), -1},
        {std::numeric_limits<double>::infinity(), -1},
        {-std::numeric_limits<double>::infinity(), -1},
    };
    for (const Case& c : cases) {
        if (c.expected < 0)
            EXPECT_THROW(DateToDayNumber(c.value), ERangeError) << c.value;
        else
            EXPECT_EQ(DateToDayNumber(c.value), static_cast<uint32_t>(c.expected)) << c.value;
    }
    // 18:00 on 1 January 2000 is 36526.75, which truncates to 36526.
    EXPECT_EQ(DateToDayNumber(QDateTimeToDateTime(QDateTime(QDate(2000, 1, 1), QTime(18, 0)))), 36526u);
}

// The digit is the year modulo 10 at any time of day, and 1899-12-29 06:00, a negative value,
// still gives 9. NaN, values past 9999-12-31 (day 2958465) and values before year 1 (-693593)
// throw.
TEST(ZQDateTime, YearDigit) {
    struct Case {
        QDateTime when;
        int digit;
    };
    const Case cases[] = {
        {QDateTime(QDate(2020, 1, 1), QTime(0, 0)), 0},
        {QDateTime(QDate(2020, 6, 15), QTime(12, 30)), 0},
        {QDateTime(QDate(2020, 12, 31), QTime(23, 59, 59, 999)), 0},
        {QDateTime(QDate(2021, 1, 1), QTime(0, 0)), 1},
        {QDateTime(QDate(2024, 7, 15), QTime(8, 0)), 4},
        {QDateTime(QDate(1999, 12, 31), QTime(23, 0)), 9},
        {QDateTime(QDate(1899, 12, 29), QTime(6, 0)), 9},
        {QDateTime(QDate(1, 1, 1), QTime(0, 0)), 1},
        {QDateTime(QDate(9999, 12, 31), QTime(0, 0)), 9},
    };
    for (const Case& c : cases) {
        const TDateTime d = QDateTimeToDateTime(c.when);
        EXPECT_EQ(YearLastDigit(d), c.digit) << c.when.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(YearLastDigitStr(d), QString::number(c.digit))
            << c.when.toString(Qt::ISODate).toStdString();
    }
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), 3.0e6, -700000.0}) {
        EXPECT_THROW(YearLastDigit(bad), ERangeError) << bad;
        EXPECT_THROW(YearLastDigitStr(bad), ERangeError) << bad;
    }
}

// Day numbers and QDates both format as zero-padded dd.MM.yyyy, day -1 and day 2958465 included;
// the expected text is built independently with asprintf.
TEST(DateText, EveryDateIsShownAsDayMonthYear) {
    const QDate dayZero(1899, 12, 30);
    for (const int64_t days :
         {int64_t(0), int64_t(1), int64_t(45366), int64_t(46372), int64_t(-1), int64_t(2958465)}) {
        SCOPED_TRACE(days);
        const QDate date = dayZero.addDays(days);
        const QString expected = QString::asprintf("%02d.%02d.%04d", date.day(), date.month(), date.year());
        EXPECT_EQ(platform::DaysDateText(days), expected);
        EXPECT_EQ(platform::ShortDateText(date), expected);
    }
    EXPECT_EQ(platform::DaysDateText(46372), QStringLiteral("16.12.2026"));
    // An invalid date gives an empty string.
    EXPECT_EQ(platform::ShortDateText(QDate()), QString());
    // The date pickers show their dates in the same form.
    EXPECT_EQ(QDate(2024, 3, 5).toString(platform::kShortDateFormat), platform::DaysDateText(45356));
}

// For negative values the integer part is the day and the fraction is still the time from that
// day's midnight, taken as a magnitude: 06:00 on 29 December 1899 is -(1 + 0.25) = -1.25, not -1 +
// 0.25.
TEST(ZQDateTime, TimeOfDayIsTheFraction) {
    struct Case {
        QDateTime when;
        double value;
    };
    const Case cases[] = {
        {QDateTime(QDate(1899, 12, 30), QTime(12, 0)), 0.5},
        {QDateTime(QDate(1899, 12, 30), QTime(6, 0)), 0.25},
        {QDateTime(QDate(1899, 12, 29), QTime(6, 0)), -1.25}, // the fraction counts forward
        {QDateTime(QDate(1899, 12, 28), QTime(18, 0)), -2.75},
        {QDateTime(QDate(1970, 1, 1), QTime(0, 0)), 25569.0},
        {QDateTime(QDate(2000, 1, 1), QTime(18, 0)), 36526.75},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(QDateTimeToDateTime(c.when), c.value) << c.when.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(DateTimeToQDateTime(c.value), c.when) << c.value;
    }
    // Millisecond round trip, also just before midnight.
    for (const QDateTime& dt : {QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999)),
                                QDateTime(QDate(2024, 2, 29), QTime(0, 0, 0, 1)),
                                QDateTime(QDate(1800, 5, 5), QTime(13, 14, 15, 16))})
        EXPECT_EQ(DateTimeToQDateTime(QDateTimeToDateTime(dt)), dt)
            << dt.toString(Qt::ISODateWithMs).toStdString();
    // An invalid QDateTime converts to 0.0, and NaN converts back to an invalid QDateTime rather
    // than throwing.
    EXPECT_EQ(QDateTimeToDateTime(QDateTime()), 0.0);
    EXPECT_FALSE(DateTimeToQDateTime(std::numeric_limits<double>::quiet_NaN()).isValid());
}

// Restores the default clock and pauser so that a test's fakes do not outlive it.
class ClockTest : public ::testing::Test {
protected:
    void TearDown() override {
        platform::SetClock(nullptr);
        platform::SetPauser(nullptr);
    }
};

TEST_F(ClockTest, SystemClockIsTheDefault) {
    const QDateTime before = QDateTime::currentDateTime();
    // The default clock's reading must fall between two system readings taken around it.
    const QDateTime now = platform::CurrentClock().Now();
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST_F(ClockTest, FixedClockDrivesNowAndToday) {
    // Half a second before midnight is 86399.5 of the day's 86400 seconds, so the day number stays
    // 45488 until AdvanceMs(500) reaches midnight.
    platform::FixedClock clock(QDateTime(QDate(2024, 7, 15), QTime(23, 59, 59, 500)));
    platform::SetClock(&clock);
    EXPECT_EQ(platform::TodayDayNumber(), 45488);
    EXPECT_DOUBLE_EQ(platform::NowDateTime(), 45488.0 + (86399.5 / 86400.0));
    EXPECT_EQ(YearLastDigit(platform::NowDateTime()), 4);

    clock.AdvanceMs(500); // past midnight
    EXPECT_EQ(platform::TodayDayNumber(), 45489);

    clock.Set(QDateTime(QDate(2030, 1, 1), QTime(0, 0)));
    EXPECT_EQ(YearLastDigitStr(platform::NowDateTime()), QStringLiteral("0"));
    EXPECT_EQ(platform::TodayDayNumber(), static_cast<int>(QDateToDayNumber(QDate(2030, 1, 1))));

    // Clearing the clock returns to the system date.
    platform::SetClock(nullptr);
    EXPECT_EQ(platform::TodayDayNumber(), static_cast<int>(QDate(1899, 12, 30).daysTo(QDate::currentDate())));
}

// The recording pauser keeps each requested duration, zero included, without sleeping: 3000 ms are
// asked for and under 500 ms are spent.
TEST_F(ClockTest, RecordingPauserDoesNotWait) {
    platform::RecordingPauser pauser;
    platform::SetPauser(&pauser);
    QElapsedTimer t;
    t.start();
    platform::CurrentPauser().Pause(2000);
    platform::CurrentPauser().Pause(1000);
    platform::CurrentPauser().Pause(0);
    EXPECT_LT(t.elapsed(), 500);
    EXPECT_EQ(pauser.Pauses(), (QList<int>{2000, 1000, 0}));
    EXPECT_EQ(pauser.TotalMs(), 3000);
    pauser.Clear();
    EXPECT_TRUE(pauser.Pauses().isEmpty());
}

TEST_F(ClockTest, RealPauserWaits) {
    QElapsedTimer t;
    t.start();
    platform::CurrentPauser().Pause(60); // no application: the thread sleeps
    // The lower bounds leave 5 ms of slack for timer granularity.
    EXPECT_GE(t.elapsed(), 55);

    int argc = 1;
    char name[] = "test_dates";
    char* argv[] = {name, nullptr};
    // With an application present, a 10 ms timer must fire inside the 80 ms pause, so the pause
    // runs the event loop and does not block the thread.
    QCoreApplication app(argc, argv);
    bool served = false;
    QTimer::singleShot(10, &app, [&] { served = true; });
    t.restart();
    platform::CurrentPauser().Pause(80);
    EXPECT_GE(t.elapsed(), 75);
    EXPECT_TRUE(served) << "events are served during the pause";
}
