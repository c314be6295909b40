/*
 * A date entry drawn like an editable drop-down list, with a calendar popup opened by its arrow,
 * by F4 or by Alt+Up/Down. The text is read through an input mask into a Reading. While the user
 * types, each change of the text holds the parsed date when it is whole and in range, and
 * otherwise holds the date from before the typing. Typing ends on Enter, loss of focus, hiding, a
 * step or the calendar: FinishTyping then either takes the date or refuses it, which restores the
 * earlier date and marks the entry with a colour and a tool tip that gives the reason. The flag
 * showing_ keeps the widget's own text changes from counting as typing.
 */
#include "DateEdit.h"

#include "Clock.h"
#include "DateText.h"
#include "DateTimeTypes.h"

#include <QCalendarWidget>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Digits where a date has them, each one optional, so that a date is typed with or without its
// points; the points themselves are fixed.
const QString kMask = QStringLiteral("00.00.0000;_");
constexpr QChar kBlank = u'_';
const QColor kRefusedBase(255, 205, 205);

// Removes the mask's blank characters and the surrounding spaces, so "5_" reads as "5".
QString Digits(QString part) {
    part.remove(kBlank);
    return part.trimmed();
}

bool AllDigits(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// What the text of the entry reads as.
struct Reading {
    enum Kind { Blank, Partial, Whole, NoSuchDate } kind = Partial;
    QDate date;
    bool fullYear = false; // a year of four digits, the last thing a date typed in full has
    QString typed;         // the text as typed, for the messages
};

// Sorts the text into kinds: no digits is Blank; a missing day, missing month or incomplete year
// is Partial; non-digits, too many digits or an impossible date is NoSuchDate; anything else is
// Whole. For example "12.05.24__" gives 12 May 2024 without a full year, "31.02.2024" gives
// NoSuchDate, and "1_.__.____" gives Partial.
Reading Read(const QString& text) {
    Reading r;
    r.typed = Digits(text);
    // Trailing points are dropped so the message shows "12.05" rather than "12.05.", and a text
    // made only of points counts as Blank.
    while (r.typed.endsWith(u'.'))
        r.typed.chop(1);
    if (r.typed.isEmpty()) {
        r.kind = Reading::Blank;
        return r;
    }
    const QStringList parts = text.split(u'.');
    if (parts.size() != 3)
        return r;
    const QString day = Digits(parts[0]);
    const QString month = Digits(parts[1]);
    const QString year = Digits(parts[2]);
    if (!AllDigits(day + month + year) || day.size() > 2 || month.size() > 2 || year.size() > 4) {
        r.kind = Reading::NoSuchDate;
        return r;
    }
    if (day.isEmpty() || month.isEmpty() || (year.size() != 2 && year.size() != 4))
        return r;
    r.fullYear = year.size() == 4;
    // Two-digit years fall in 2000 to 2099.
    const QDate date(year.toInt() + (r.fullYear ? 0 : 2000), month.toInt(), day.toInt());
    r.kind = date.isValid() ? Reading::Whole : Reading::NoSuchDate;
    r.date = date;
    return r;
}

// Whole here means the date exists but lies outside the range, since a whole date is refused only
// in that case. The second line names the date that stays, or says that none is set.
QString ReasonFor(const Reading& r, const QDate& kept) {
    QString reason;
    if (r.kind == Reading::NoSuchDate)
        reason = QStringLiteral("Даты %1 нет в календаре, она не принята.").arg(r.typed);
    else if (r.kind == Reading::Whole)
        reason = QStringLiteral("Дата %1 не принята: даты вводятся с %2 по %3.")
                     .arg(r.typed, platform::ShortDateText(TDateEdit::minimumDate()),
                          platform::ShortDateText(TDateEdit::maximumDate()));
    else if (r.kind == Reading::Blank)
        reason = QStringLiteral("Дата не введена: введите день, месяц и год.");
    else
        reason = QStringLiteral("Дата %1 не принята: введите день, месяц и год.").arg(r.typed);
    return reason + u'\n' +
           (kept.isValid() ? QStringLiteral("Оставлена дата %1.").arg(platform::ShortDateText(kept))
                           : QStringLiteral("Дата не задана."));
}

QDate Today() {
    return platform::CurrentClock().Now().date();
}

// The calendar's window. A click on the entry that closes it only closes it.
class TDatePopup : public QFrame {
public:
    explicit TDatePopup(QWidget* owner) : QFrame(owner, Qt::Popup), owner_(owner) {
        setFrameShape(QFrame::StyledPanel);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // A press outside the popup that lands on the owner entry closes the popup without being
        // replayed, so a click on the arrow that closes the calendar does not open it again.
        if (!rect().contains(event->position().toPoint()) &&
            owner_->rect().contains(owner_->mapFromGlobal(event->globalPosition().toPoint())))
            setAttribute(Qt::WA_NoMouseReplay);
        QFrame::mousePressEvent(event);
    }

private:
    QWidget* owner_;
};

} // namespace

// The entry starts by holding today's date clamped to the range, so a new entry never shows a
// blank.
TDateEdit::TDateEdit(QWidget* parent) : QAbstractSpinBox(parent), held_(InRangeToday()) {
    setButtonSymbols(NoButtons);
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] { TextChanged(); });
    Show(held_);
}

QDate TDateEdit::minimumDate() {
    return platform::DayZero();
}

QDate TDateEdit::maximumDate() {
    return QDate(9999, 12, 31);
}

bool TDateEdit::InRange(const QDate& date) {
    return date >= minimumDate() && date <= maximumDate();
}

// Today's date pulled into the range; it is the default, and the calendar's page when no date is
// held.
QDate TDateEdit::InRangeToday() {
    return std::clamp(Today(), minimumDate(), maximumDate());
}

// An invalid date clears the entry only when blanks are allowed and is ignored otherwise; a valid
// date is clamped, so 1 Jan 10000 becomes 31 Dec 9999. No signal is sent when the date does not
// change.
void TDateEdit::setDate(const QDate& date) {
    QDate d = date;
    if (!d.isValid()) {
        if (!blankAllowed_)
            return;
    } else {
        d = std::clamp(d, minimumDate(), maximumDate());
    }
    if (d == held_)
        return;
    Take(d);
}

// Forbidding blanks while the entry is blank takes today's in-range date at once.
void TDateEdit::SetBlankAllowed(bool allowed) {
    blankAllowed_ = allowed;
    if (!allowed && !held_.isValid())
        Take(InRangeToday());
}

// ---- typing ----

void TDateEdit::TextChanged() {
    // Text that Show sets does not count as typing.
    if (showing_)
        return;
    // The first change of a spell of typing records the date held before it and clears any old
    // mark, so that a refusal can go back to that date.
    if (!typing_) {
        typing_ = true;
        before_ = held_;
        Unmark();
    }
    const Reading r = Read(lineEdit()->displayText());
    // A whole date in range is held at once, so dateChanged fires while the user is still typing.
    if (r.kind == Reading::Whole && InRange(r.date)) {
        Unmark();
        Hold(r.date);
        return;
    }
    // Anything else holds the date from before the typing, so the held value is never a partial
    // one.
    Hold(before_);
    // A date typed to its last digit that cannot be taken says so at once; the text stays for
    // mending until the typing ends.
    if (r.fullYear)
        Mark(ReasonFor(r, before_));
    else
        Unmark();
}

// Called on Enter, loss of focus, hiding, stepping and opening the calendar, and does nothing when
// no typing is in progress. An empty entry is taken as no date only when blanks are allowed;
// otherwise the typing is refused and the earlier date comes back.
void TDateEdit::FinishTyping() {
    if (!typing_)
        return;
    const Reading r = Read(lineEdit()->displayText());
    if (r.kind == Reading::Whole && InRange(r.date)) {
        Take(r.date);
    } else if (r.kind == Reading::Blank && blankAllowed_) {
        Take(QDate());
    } else {
        Refuse(ReasonFor(r, before_));
    }
}

// held_ changes only here, so dateChanged fires once for each real change.
void TDateEdit::Hold(const QDate& date) {
    if (date == held_)
        return;
    held_ = date;
    emit dateChanged(held_);
}

void TDateEdit::Show(const QDate& date) {
    QLineEdit* e = lineEdit();
    const QString text = platform::ShortDateText(date);
    // showing_ keeps TextChanged from treating these edits as typing.
    showing_ = true;
    // The mask stays for a date or when blanks are forbidden, and is removed for an allowed blank
    // so that the mask's points do not show.
    if (date.isValid() || !blankAllowed_) {
        if (e->inputMask().isEmpty())
            e->setInputMask(kMask);
    } else if (!e->inputMask().isEmpty()) {
        e->setInputMask(QString());
    }
    if (e->displayText() != text) {
        e->setText(text);
        // The date shown while the entry has the focus is typed over as a whole; without the
        // focus the cursor waits on the day, which the wheel steps.
        if (hasFocus())
            e->selectAll();
        else
            e->setCursorPosition(0);
    }
    showing_ = false;
}

// Takes a date as final: ends the typing, clears any mark, then holds and shows the date.
void TDateEdit::Take(const QDate& date) {
    typing_ = false;
    Unmark();
    Hold(date);
    Show(date);
}

// Ends the typing, brings back the date from before it and marks the entry with the reason.
void TDateEdit::Refuse(const QString& reason) {
    typing_ = false;
    Hold(before_);
    Show(before_);
    Mark(reason);
}

void TDateEdit::Mark(const QString& reason) {
    // The tool tip, and the palette if one was set on the widget, are saved only on the first
    // mark, so later marks do not save the marked state over them.
    if (!refused_) {
        refused_ = true;
        ownToolTip_ = toolTip();
        ownPalette_ = testAttribute(Qt::WA_SetPalette) ? palette() : QPalette();
        QPalette marked = palette();
        marked.setColor(QPalette::Base, kRefusedBase);
        setPalette(marked);
    }
    setToolTip(reason);
    // The tip is shown below the entry, and only while the entry is visible.
    if (isVisible())
        QToolTip::showText(mapToGlobal(QPoint(0, height())), reason, this);
}

// Restores the saved palette and tool tip and hides the tip on screen; does nothing when the entry
// is not marked.
void TDateEdit::Unmark() {
    if (!refused_)
        return;
    refused_ = false;
    setPalette(ownPalette_);
    setToolTip(ownToolTip_);
    QToolTip::hideText();
}

// ---- keys, focus, steps ----

void TDateEdit::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_F4 ||
        ((key == Qt::Key_Down || key == Qt::Key_Up) && (event->modifiers() & Qt::AltModifier))) {
        ShowCalendar();
        event->accept();
        return;
    }
    // Enter ends the typing first, and the key still goes on to the base class.
    if (key == Qt::Key_Enter || key == Qt::Key_Return)
        FinishTyping();
    const QString text = event->text();
    QLineEdit* e = lineEdit();
    // Only printable keys without Control or Alt are filtered here; editing and navigation keys
    // pass on unchanged.
    if (!isReadOnly() && !text.isEmpty() && text.at(0).isPrint() &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        const QChar c = text.at(0);
        if (!((c >= u'0' && c <= u'9') || c == u'.')) {
            // No part of a date: the text stays as it is.
            event->accept();
            return;
        }
        if (e->inputMask().isEmpty()) {
            // A blank: the points of a date appear with the first key.
            showing_ = true;
            e->setInputMask(kMask);
            e->setCursorPosition(0);
            showing_ = false;
        } else if (!typing_ && !e->hasSelectedText() &&
                   (e->cursorPosition() == 0 || e->cursorPosition() == e->displayText().size())) {
            // A date typed from its start, or after its end, is a new date, not digits over the
            // shown one.
            e->selectAll();
        }
    }
    QAbstractSpinBox::keyPressEvent(event);
    // A key that changed nothing leaves the held date's text.
    if (!typing_)
        Show(held_);
}

void TDateEdit::focusInEvent(QFocusEvent* event) {
    QAbstractSpinBox::focusInEvent(event);
    // Focus given by code or by a shortcut selects the whole date so that it can be typed over.
    if (event->reason() == Qt::OtherFocusReason || event->reason() == Qt::ShortcutFocusReason)
        selectAll();
}

void TDateEdit::focusOutEvent(QFocusEvent* event) {
    // Focus that moves into a popup does not end the typing.
    if (event->reason() != Qt::PopupFocusReason)
        FinishTyping();
    QAbstractSpinBox::focusOutEvent(event);
}

void TDateEdit::hideEvent(QHideEvent* event) {
    FinishTyping();
    QAbstractSpinBox::hideEvent(event);
}

QAbstractSpinBox::StepEnabled TDateEdit::stepEnabled() const {
    return isReadOnly() ? StepNone : (StepUpEnabled | StepDownEnabled);
}

void TDateEdit::stepBy(int steps) {
    if (isReadOnly())
        return;
    QLineEdit* e = lineEdit();
    // The start of the selection, or else the cursor, chooses the part to step: before 3 the day,
    // before 6 the month, otherwise the year.
    const int at = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
    const bool wasTyping = typing_;
    FinishTyping();
    // A step that comes just after typing was refused is dropped, so the refusal mark and the
    // restored date stay.
    if (wasTyping && refused_)
        return;
    const int start = at < 3 ? 0 : at < 6 ? 3 : 6;
    // A blank entry steps to today itself, not to today plus the steps.
    QDate d = Today();
    if (held_.isValid())
        d = start == 0 ? held_.addDays(steps) : start == 3 ? held_.addMonths(steps) : held_.addYears(steps);
    Take(std::clamp(d, minimumDate(), maximumDate()));
    // The stepped part stays selected, two characters for the day or month and four for the year,
    // so the wheel keeps stepping the same part.
    e->setSelection(start, start == 6 ? 4 : 2);
}

// ---- the calendar ----

QCalendarWidget* TDateEdit::calendarWidget() {
    // The popup and calendar are made on first use; both a click and an activation take the date
    // and close the popup.
    if (!calendar_) {
        popup_ = new TDatePopup(this);
        auto* layout = new QVBoxLayout(popup_);
        layout->setContentsMargins(0, 0, 0, 0);
        calendar_ = new QCalendarWidget(popup_);
        layout->addWidget(calendar_);
        const auto picked = [this](QDate date) {
            popup_->hide();
            Take(date);
        };
        connect(calendar_, &QCalendarWidget::activated, this, picked);
        connect(calendar_, &QCalendarWidget::clicked, this, picked);
    }
    return calendar_;
}

void TDateEdit::ShowCalendar() {
    if (isReadOnly() || !isEnabled())
        return;
    FinishTyping();
    QCalendarWidget* calendar = calendarWidget();
    calendar->setDateRange(minimumDate(), maximumDate());
    // The calendar opens on the held date, or on today when the entry is blank.
    const QDate shown = held_.isValid() ? held_ : InRangeToday();
    calendar->setSelectedDate(shown);
    calendar->setCurrentPage(shown.year(), shown.month());
    popup_->adjustSize();
    QPoint at = mapToGlobal(QPoint(0, height()));
    if (const QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        // The popup goes below the entry, or above it when it would pass the bottom of the screen;
        // x is kept on the screen, and the left edge wins when the popup is wider than the screen.
        if (at.y() + popup_->height() > area.bottom())
            at.setY(mapToGlobal(QPoint(0, 0)).y() - popup_->height());
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - popup_->width())));
    }
    popup_->move(at);
    popup_->show();
    calendar->setFocus(Qt::PopupFocusReason);
    // Repaints so that the arrow is drawn pressed while the popup is visible.
    update();
}

// ---- the look: an entry with a button at its right, as a drop-down list has ----

void TDateEdit::InitComboOption(QStyleOptionComboBox* option) const {
    // Describes the widget as an editable combo box so the style draws and hit-tests it with a
    // frame, an edit field and an arrow.
    option->initFrom(this);
    option->editable = true;
    option->frame = hasFrame();
    option->subControls = QStyle::SC_ComboBoxFrame | QStyle::SC_ComboBoxEditField | QStyle::SC_ComboBoxArrow;
    option->activeSubControls = QStyle::SC_None;
    if (popup_ && popup_->isVisible()) {
        option->state |= QStyle::State_On;
        option->activeSubControls = QStyle::SC_ComboBoxArrow;
    }
}

void TDateEdit::PlaceLineEdit() {
    QStyleOptionComboBox option;
    InitComboOption(&option);
    // The line edit is placed in the style's edit field of that combo box, which leaves room for
    // the arrow.
    lineEdit()->setGeometry(
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this));
}

void TDateEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        QStyleOptionComboBox option;
        InitComboOption(&option);
        // Only a left click on the arrow opens the calendar; every other press goes to the spin
        // box.
        if (style()->hitTestComplexControl(QStyle::CC_ComboBox, &option, event->position().toPoint(), this) ==
            QStyle::SC_ComboBoxArrow) {
            event->accept();
            ShowCalendar();
            return;
        }
    }
    QAbstractSpinBox::mousePressEvent(event);
}

void TDateEdit::paintEvent(QPaintEvent*) {
    QStyleOptionComboBox option;
    InitComboOption(&option);
    QStylePainter painter(this);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
}

void TDateEdit::resizeEvent(QResizeEvent* event) {
    QAbstractSpinBox::resizeEvent(event);
    PlaceLineEdit();
}

void TDateEdit::changeEvent(QEvent* event) {
    QAbstractSpinBox::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        PlaceLineEdit();
        updateGeometry();
    }
}

QSize TDateEdit::sizeHint() const {
    ensurePolished();
    // The width is that of a full date plus a space, which the style grows to a combo box's size
    // with its arrow.
    const int width = fontMetrics().horizontalAdvance(QStringLiteral("00.00.0000 ")) + 2;
    const int height = lineEdit()->sizeHint().height();
    QStyleOptionComboBox option;
    InitComboOption(&option);
    return style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(width, height), this);
}

QSize TDateEdit::minimumSizeHint() const {
    // The minimum equals the hint, so layouts never shrink the entry below the width of a whole
    // date.
    return sizeHint();
}
