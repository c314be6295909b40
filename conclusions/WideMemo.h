#pragma once
// TWideMemo: a multi-line editor of wide text that hands its text over as the database keeps
// it, every line break as CR LF.
//
// A text given by the program (SetText) is kept exactly as it was given, lone CR and LF
// included, until the user changes the memo: Text() then gives what the memo holds, every line
// break as CR LF and every other character, the non-breaking space U+00A0 included, as it is.
// Lone CR, lone LF, CR LF and the separators U+2028 and U+2029 all show as line breaks.

#include <QPlainTextEdit>
#include <QString>
#include <functional>

class TWideMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TWideMemo(QWidget* parent = nullptr);

    QString Text() const;
    // Shows text and keeps it as given; OnChange follows.
    void SetText(const QString& text);

    // After every change of the text: typed, pasted or set.
    std::function<void(TWideMemo& sender)> OnChange;

private:
    void TextChanged();

    QString given_;
    bool givenValid_ = false;
    bool setting_ = false;
};
