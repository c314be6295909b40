#include "DateCellPicker.h"

#include "Clock.h"
#include "DateText.h"
#include "DateTimeTypes.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QSignalBlocker>

TDateCellPicker::TDateCellPicker(QWidget* parent) : QDateEdit(parent) {
    setCalendarPopup(true);
    setDisplayFormat(platform::kShortDateFormat);
    setMinimumDate(platform::DayZero());
    // A blank: a special value text must not be empty, or the minimum shows as a date.
    setSpecialValueText(QStringLiteral(" "));
    setDate(minimumDate());
    if (QCalendarWidget* calendar = calendarWidget())
        calendar->installEventFilter(this);
}

QDate TDateCellPicker::Today() {
    return platform::CurrentClock().Now().date();
}

void TDateCellPicker::ShowDate(const QDate& date) {
    const QDate shown = date.isValid() && date > minimumDate() ? date : minimumDate();
    if (shown == this->date())
        return;
    const QSignalBlocker block(this);
    setDate(shown);
}

void TDateCellPicker::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    const bool digit = !text.isEmpty() && text.at(0).isDigit() &&
                       !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (IsEmpty() && digit) {
        // Typing into the blank: today's date as the frame of the typed one, not yet a value of
        // the field; the first valid typed date is.
        {
            const QSignalBlocker block(this);
            setDate(Today());
        }
        setSelectedSection(QDateTimeEdit::DaySection);
    }
    // A day or month typed in full moves on to the next part by itself; the separator typed
    // after it belongs to that part, so "09.01.2024" is read as typed.
    if (movedOn_ && text == QStringLiteral(".")) {
        movedOn_ = false;
        event->accept();
        return;
    }
    const Section before = currentSection();
    QDateEdit::keyPressEvent(event);
    movedOn_ = digit && currentSection() != before;
}

void TDateCellPicker::stepBy(int steps) {
    if (IsEmpty()) {
        setDate(Today());
        return;
    }
    QDateEdit::stepBy(steps);
}

QAbstractSpinBox::StepEnabled TDateCellPicker::stepEnabled() const {
    if (IsEmpty())
        return StepUpEnabled | StepDownEnabled;
    return QDateEdit::stepEnabled();
}

bool TDateCellPicker::eventFilter(QObject* watched, QEvent* event) {
    // The calendar opened over the blank shows the current month, not that of the minimum.
    if (event->type() == QEvent::Show && watched == calendarWidget() && IsEmpty()) {
        const QDate today = Today();
        calendarWidget()->setCurrentPage(today.year(), today.month());
    }
    return QDateEdit::eventFilter(watched, event);
}
