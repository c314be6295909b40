#pragma once
// The date editor laid over a date cell of a grid. It shows exactly what the field holds: a
// date, or, for a field without a date, a blank (its special value, the minimum date). Typing
// into the blank starts from today's date with the day selected, so the typed day, month and
// year replace it part by part (with or without the separators); stepping up or down from the
// blank, and the calendar opened over it, start at today.

#include <QDate>
#include <QDateEdit>

class TDateCellPicker : public QDateEdit {
public:
    explicit TDateCellPicker(QWidget* parent = nullptr);

    // True while the editor shows no date.
    bool IsEmpty() const { return date() == minimumDate(); }
    // Shows date, or no date when it is not valid, without signalling a change.
    void ShowDate(const QDate& date);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void stepBy(int steps) override;
    StepEnabled stepEnabled() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QDate Today();
    // The last digit typed completed a part and moved on to the next one.
    bool movedOn_ = false;
};
