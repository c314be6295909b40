#pragma once
// The clean-up of what is typed or pasted into the fields of the conclusion editor, and the
// reference number of a conclusion built from its three parts. Every replacement replaces every
// occurrence, in the order given (StrTran).

#include <QByteArray>
#include <QString>

// The control characters that never reach the database: U+0000..U+0008, U+000B, U+000C and
// U+000E..U+001F (TAB, LF and CR stay).
const QString& EditorControlChars();

// The text without those control characters.
QString DeleteControlChars(const QString& text);

// Memos (applicant, address, service marks, the goods fields): CR -> CR LF, LF LF -> LF,
// LF -> CR LF, CR CR -> CR, the control characters removed, TAB -> blank. Every line then ends
// in CR LF.
QString NormaliseMemoText(const QString& text);

// One-line edits (year digit, chamber number, the two names): CR and LF removed, the control
// characters removed, TAB -> blank.
QString NormaliseEditText(const QString& text);

// Mask edits of numbers: every unfilled position "_" reads as "0".
QString NormaliseMaskText(const QString& text);

// The ten-character reference number: the year digit in 1 character, the chamber number in 3 and
// the serial number in 6, each padded on the left with "0" (and cut to its last characters when
// longer).
QByteArray BuildReferenceNo(const QString& yearDigit, const QString& chamber, const QString& serial);
