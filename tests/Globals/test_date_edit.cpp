// The date entry through key presses and clicks as a person gives them: typing inside a shown
// date, the arrows over the day, month and year, the calendar, the mark of a refused date and
// what clears it, a date typed outside the range or left half typed, a two-digit year held while
// the typing goes on, and the entry that allows a blank.

#include "DateEdit.h"
#include "TestApplication.h"

#include "Clock.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>
#include <memory>

namespace {

const QDate kToday(2026, 5, 20);

QString Text(const QDate& date) {
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

class DateEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::TestApplication<QApplication>("test_date_edit");
        platform::SetClock(&clock_);
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        edit = new TDateEdit(window_.get());
        edit->setToolTip(QStringLiteral("own tip"));
        next = new QLineEdit(window_.get());
        layout->addWidget(edit);
        layout->addWidget(next);
        window_->show();
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        edit->setDate(QDate(2026, 11, 10));
    }
    void TearDown() override {
        window_.reset();
        platform::SetClock(nullptr);
    }
    // The entry reached by Tab, its whole text selected.
    void Enter() {
        next->setFocus();
        QTest::keyClick(next, Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_TRUE(edit->hasFocus());
    }
    void Type(const QString& text) { QTest::keyClicks(edit, text); }
    void Leave() { QTest::keyClick(edit, Qt::Key_Tab); }
    QLineEdit* Line() { return edit->findChild<QLineEdit*>(); }

    platform::FixedClock clock_{QDateTime(kToday, QTime(10, 0))};
    std::unique_ptr<QWidget> window_;
    TDateEdit* edit = nullptr;
    QLineEdit* next = nullptr;
};

TEST_F(DateEditTest, DigitsTypedInsideTheDateReplaceThoseThere) {
    Enter();
    // The month: the cursor after the day's point.
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_Right);
    QTest::keyClick(edit, Qt::Key_Right);
    ASSERT_EQ(Line()->cursorPosition(), 3);
    Type(QStringLiteral("03"));
    EXPECT_EQ(edit->date(), QDate(2026, 3, 10));
    // The year, where the cursor went on to.
    ASSERT_EQ(Line()->cursorPosition(), 6);
    Type(QStringLiteral("2025"));
    Leave();
    EXPECT_EQ(edit->date(), QDate(2025, 3, 10));
    EXPECT_EQ(edit->text(), QStringLiteral("10.03.2025"));
    // Typed from the first place, the digits begin a new date: a day alone is no date.
    Enter();
    QTest::keyClick(edit, Qt::Key_Home);
    Type(QStringLiteral("12"));
    Leave();
    EXPECT_EQ(edit->date(), QDate(2025, 3, 10));
    EXPECT_TRUE(edit->Refused());
}

TEST_F(DateEditTest, ArrowsAndWheelStepThePartUnderTheCursor) {
    Enter();
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->date(), QDate(2026, 11, 11));
    QTest::keyClick(edit, Qt::Key_Down);
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(edit->date(), QDate(2026, 11, 9));
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_Right);
    QTest::keyClick(edit, Qt::Key_Right);
    ASSERT_EQ(Line()->cursorPosition(), 3);
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->date(), QDate(2026, 12, 9));
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(edit->date(), QDate(2025, 12, 9));
    EXPECT_EQ(edit->text(), QStringLiteral("09.12.2025"));
    // The wheel steps the part the cursor is in as well.
    const QPoint at = edit->rect().center();
    QWheelEvent wheel(at, edit->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(edit, &wheel);
    EXPECT_EQ(edit->date(), QDate(2026, 12, 9));
    // A step ends a typing first: a typed date is stepped from.
    Enter();
    Type(QStringLiteral("05.03.24"));
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->date(), QDate(2025, 3, 5));
}

TEST_F(DateEditTest, CalendarChoosesTheDateAndEscapeLeavesIt) {
    QSignalSpy changes(edit, &TDateEdit::dateChanged);
    Enter();
    // The button at the right.
    QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(edit->width() - 6, edit->height() / 2));
    QCalendarWidget* calendar = edit->calendarWidget();
    ASSERT_TRUE(calendar->isVisible());
    EXPECT_EQ(calendar->selectedDate(), QDate(2026, 11, 10));
    QTest::keyClick(calendar, Qt::Key_Escape);
    EXPECT_FALSE(calendar->isVisible());
    EXPECT_EQ(edit->date(), QDate(2026, 11, 10));
    EXPECT_EQ(changes.count(), 0);

    QTest::keyClick(edit, Qt::Key_F4);
    ASSERT_TRUE(calendar->isVisible());
    // Its days take the keys: the arrows move the day chosen (a day back, a week back), Return
    // takes it.
    QWidget* days = QApplication::focusWidget();
    ASSERT_TRUE(days && calendar->isAncestorOf(days));
    QTest::keyClick(days, Qt::Key_Left);
    QTest::keyClick(days, Qt::Key_Up);
    EXPECT_EQ(edit->date(), QDate(2026, 11, 10));
    QTest::keyClick(days, Qt::Key_Return);
    EXPECT_FALSE(calendar->isVisible());
    EXPECT_EQ(edit->date(), QDate(2026, 11, 2));
    EXPECT_EQ(edit->text(), QStringLiteral("02.11.2026"));
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(DateEditTest, RefusedDateIsMarkedUntilADateIsTaken) {
    const QColor base = edit->palette().color(QPalette::Base);
    QSignalSpy changes(edit, &TDateEdit::dateChanged);
    Enter();
    Type(QStringLiteral("31.02.2024"));
    // Typed to its last digit, it is marked at once and its text stays to be mended.
    EXPECT_TRUE(edit->Refused());
    EXPECT_EQ(edit->text(), QStringLiteral("31.02.2024"));
    EXPECT_NE(Line()->palette().color(QPalette::Base), base);
    EXPECT_TRUE(edit->toolTip().contains(QStringLiteral("31.02.2024")));
    EXPECT_TRUE(edit->toolTip().contains(QStringLiteral("10.11.2026")));
    Leave();
    EXPECT_TRUE(edit->Refused());
    EXPECT_EQ(edit->text(), QStringLiteral("10.11.2026"));
    EXPECT_EQ(edit->date(), QDate(2026, 11, 10));
    EXPECT_EQ(changes.count(), 0);
    // A date taken clears the mark and gives the entry its own tip back.
    Enter();
    Type(QStringLiteral("01.02.2024"));
    Leave();
    EXPECT_FALSE(edit->Refused());
    EXPECT_EQ(Line()->palette().color(QPalette::Base), base);
    EXPECT_EQ(edit->toolTip(), QStringLiteral("own tip"));
    EXPECT_EQ(edit->date(), QDate(2024, 2, 1));
    ASSERT_FALSE(changes.isEmpty());
    EXPECT_EQ(changes.last().at(0).toDate(), QDate(2024, 2, 1));
}

TEST_F(DateEditTest, DatesOutsideTheRangeOrHalfTypedAreRefused) {
    const struct {
        const char* name;
        QString typed;
        QString reason;
    } cases[] = {
        {"before the first day", QStringLiteral("01.01.1800"), QStringLiteral("30.12.1899")},
        {"day and month only", QStringLiteral("05.03"), QStringLiteral("05.03")},
        {"a year of three digits", QStringLiteral("05.03.202"), QStringLiteral("05.03.202")},
        {"one digit", QStringLiteral("5"), QStringLiteral("5")},
        {"nothing", QString(), QStringLiteral("день, месяц и год")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Another date first, which clears the mark of the case before.
        edit->setDate(QDate(2026, 11, 11));
        ASSERT_FALSE(edit->Refused());
        edit->setDate(QDate(2026, 11, 10));
        Enter();
        if (c.typed.isEmpty())
            QTest::keyClick(edit, Qt::Key_Delete);
        Type(c.typed);
        Leave();
        EXPECT_EQ(edit->date(), QDate(2026, 11, 10));
        EXPECT_EQ(edit->text(), QStringLiteral("10.11.2026"));
        EXPECT_TRUE(edit->Refused());
        EXPECT_TRUE(edit->toolTip().contains(c.reason)) << edit->toolTip().toStdString();
    }
}

TEST_F(DateEditTest, TwoDigitYearIsHeldWhileTheTypingGoesOn) {
    Enter();
    Type(QStringLiteral("29.02.20"));
    // A save read the entry now would store what it shows.
    EXPECT_EQ(edit->date(), QDate(2020, 2, 29));
    Type(QStringLiteral("2"));
    EXPECT_EQ(edit->date(), QDate(2026, 11, 10));
    Type(QStringLiteral("1"));
    EXPECT_EQ(edit->date(), QDate(2026, 11, 10));
    EXPECT_TRUE(edit->Refused());
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(edit->text(), QStringLiteral("10.11.2026"));
    // A date set from the code while a typing is under way ends it, unless it is the date held.
    Enter();
    Type(QStringLiteral("05.03.24"));
    edit->setDate(QDate(2024, 3, 5));
    EXPECT_EQ(edit->text(), QStringLiteral("05.03.24__"));
    edit->setDate(QDate(2024, 3, 6));
    EXPECT_EQ(edit->text(), QStringLiteral("06.03.2024"));
}

TEST_F(DateEditTest, BlankStaysEmptyUntilADateIsTypedOrStepped) {
    edit->SetBlankAllowed(true);
    edit->setDate(QDate());
    EXPECT_TRUE(edit->IsEmpty());
    EXPECT_FALSE(edit->date().isValid());
    EXPECT_EQ(edit->text(), QString());
    Enter();
    // A key that is no digit leaves the blank as it was.
    Type(QStringLiteral("x"));
    EXPECT_EQ(edit->text(), QString());
    Type(QStringLiteral("05032024"));
    Leave();
    EXPECT_EQ(edit->date(), QDate(2024, 3, 5));
    // Emptied, the entry holds no date again.
    Enter();
    QTest::keyClick(edit, Qt::Key_Delete);
    Leave();
    EXPECT_TRUE(edit->IsEmpty());
    EXPECT_FALSE(edit->Refused());
    EXPECT_EQ(edit->text(), QString());
    // A step from the blank, and the calendar over it, start at today.
    Enter();
    QTest::keyClick(edit, Qt::Key_F4);
    EXPECT_EQ(edit->calendarWidget()->selectedDate(), kToday);
    QTest::keyClick(edit->calendarWidget(), Qt::Key_Escape);
    EXPECT_TRUE(edit->IsEmpty());
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(edit->date(), kToday);
    EXPECT_EQ(edit->text(), Text(kToday));
}

} // namespace
