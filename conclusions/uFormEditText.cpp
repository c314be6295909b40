/*
 * Cleans text typed or pasted into the editor's fields and builds a conclusion's reference number.
 * Each function chains StrTran replacements that run in sequence, so each step works on the output
 * of the step before.
 */
#include "uFormEditText.h"

#include "QuenWin.h"

namespace {

const QString kCr = QStringLiteral("\r");
const QString kLf = QStringLiteral("\n");
const QString kCrLf = QStringLiteral("\r\n");

} // namespace

const QString& EditorControlChars() {
    // The set is built once, on first call, and the same string is returned after that.
    static const QString chars = [] {
        QString s;
        for (char16_t c = 0x00; c <= 0x1F; ++c)
            if (c != u'\t' && c != u'\n' && c != u'\r')
                s.append(QChar(c));
        return s;
    }();
    return chars;
}

QString DeleteControlChars(const QString& text) {
    return DeleteCharsW(EditorControlChars(), text);
}

QString NormaliseMemoText(const QString& text) {
    // Every line break ends up as CR LF. For example, "a\r\nb" becomes "a\r\n\nb", then "a\r\nb",
    // then "a\r\r\nb", then "a\r\nb"; "a\rb" and "a\nb" also end as "a\r\nb".
    QString s = StrTran(text, kCr, kCrLf);
    s = StrTran(s, QStringLiteral("\n\n"), kLf);
    s = StrTran(s, kLf, kCrLf);
    s = StrTran(s, QStringLiteral("\r\r"), kCr);
    s = DeleteControlChars(s);
    return StrTran(s, QStringLiteral("\t"), QStringLiteral(" "));
}

QString NormaliseEditText(const QString& text) {
    QString s = StrTran(text, kCr, QString());
    s = StrTran(s, kLf, QString());
    s = DeleteControlChars(s);
    return StrTran(s, QStringLiteral("\t"), QStringLiteral(" "));
}

QString NormaliseMaskText(const QString& text) {
    return StrTran(text, QStringLiteral("_"), QStringLiteral("0"));
}

QByteArray BuildReferenceNo(const QString& yearDigit, const QString& chamber, const QString& serial) {
    return PadLeftA(yearDigit.toUtf8(), '0', 1) + PadLeftA(chamber.toUtf8(), '0', 3) +
           PadLeftA(serial.toUtf8(), '0', 6);
}
