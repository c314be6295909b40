#include "WideMemo.h"

#include "mhTntDBCtrls.h"

#include <QTextDocument>

TWideMemo::TWideMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { TextChanged(); });
}

QString TWideMemo::Text() const {
    if (givenValid_)
        return given_;
    // The raw text keeps non-breaking spaces; block ends come as U+2029.
    return TmhTntDBMemo::MemoToFieldText(document()->toRawText());
}

void TWideMemo::SetText(const QString& text) {
    const bool was = setting_;
    setting_ = true;
    const QString before = Text();
    given_ = text;
    givenValid_ = true;
    const QString shown = TmhTntDBMemo::MemoToFieldText(document()->toRawText());
    if (shown != TmhTntDBMemo::MemoToFieldText(text))
        setPlainText(TmhTntDBMemo::FieldToMemoText(text));
    else if (before != text && OnChange)
        // The same lines with other line ends: still a change of the text.
        OnChange(*this);
    setting_ = was;
}

void TWideMemo::TextChanged() {
    if (!setting_)
        givenValid_ = false;
    if (OnChange)
        OnChange(*this);
}
