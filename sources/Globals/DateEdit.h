#pragma once
// The date entry of every window. It shows its date as DD.MM.YYYY and reads what is typed as a
// whole date, never part by part against the date shown before: "31.01.2024", "05032024" and
// "5.3.2024" are the dates typed, a two-digit year is one of 2000 to 2099 ("05.03.24" is
// 05.03.2024). Typing replaces the selected text; a date typed from the first position, or
// after the last, is a new date; typing inside the date overwrites the digits there. A date that does not
// exist, or lies outside the entry's range, is never turned into another one: the entry keeps the date it
// held and marks itself, with the reason in its tip, until a date is taken. The arrow keys and
// the wheel step the day, month or year under the cursor; the button at the right opens a
// calendar (also F4 and Alt+Down).
//
// An entry that allows a blank holds no date until one is typed or chosen; stepping or the
// calendar start at today there.

#include <QAbstractSpinBox>
#include <QDate>
#include <QPalette>

class QCalendarWidget;
class QStyleOptionComboBox;

class TDateEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit TDateEdit(QWidget* parent = nullptr);

    // The date held; not valid while a blank is held.
    QDate date() const { return held_; }
    // Holds and shows date, brought into the range. A date that is not valid makes a blank
    // where blanks are allowed and is ignored elsewhere. A typing under way ends unless the date
    // is the one held.
    void setDate(const QDate& date);
    // The range of dates the entry takes: from the first day of the database's day count to the
    // last of year 9999.
    static QDate minimumDate();
    static QDate maximumDate();

    void SetBlankAllowed(bool allowed);
    bool IsEmpty() const { return !held_.isValid(); }
    // True while the entry shows that the last date typed was not taken.
    bool Refused() const { return refused_; }
    // Ends a typing under way: a whole date typed is taken, anything else refused.
    void FinishTyping();

    // The calendar of the button, made on first use.
    QCalendarWidget* calendarWidget();
    void ShowCalendar();

    void stepBy(int steps) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void dateChanged(QDate date);

protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void TextChanged();
    // Holds date, signalling a change, without touching the text.
    void Hold(const QDate& date);
    // Shows date as the text of the entry.
    void Show(const QDate& date);
    // A date taken from the arrows or the calendar: held, shown, any mark gone.
    void Take(const QDate& date);
    void Refuse(const QString& reason);
    void Mark(const QString& reason);
    void Unmark();
    static bool InRange(const QDate& date);
    static QDate InRangeToday();
    void InitComboOption(QStyleOptionComboBox* option) const;
    void PlaceLineEdit();

    QDate held_;
    bool blankAllowed_ = false;
    // The text differs from the held date's while a typing is under way; before_ is the date
    // held when it began, kept when the typing is refused.
    bool typing_ = false;
    QDate before_;
    bool showing_ = false;
    bool refused_ = false;
    QString ownToolTip_;
    QPalette ownPalette_;
    QWidget* popup_ = nullptr;
    QCalendarWidget* calendar_ = nullptr;
};
