#pragma once
// The Windows-1251 code page: the 8-bit ("ANSI") text of byte strings, passwords and the
// 8-bit string routines. Bytes 0x00..0x7F are ASCII. The byte 0x98, which has no character
// of its own in the code page, is carried through as U+0098 both ways, so that every byte
// string survives a round trip through wide text.

#include <QByteArray>
#include <QString>

namespace platform::cp1251 {

// Wide text to Windows-1251. A character without a byte of its own becomes '?': one '?' per
// character, so a surrogate pair gives one '?' and so does a lone surrogate.
QByteArray FromUnicode(const QString& text);
// Windows-1251 to wide text, one UTF-16 unit per byte.
QString ToUnicode(const QByteArray& bytes);

// Letter case of one byte: the byte's character in the other case when that character has a
// byte of its own, else the byte itself.
char ToLowerA(char c);
char ToUpperA(char c);
QByteArray LowerA(const QByteArray& bytes);
QByteArray UpperA(const QByteArray& bytes);

} // namespace platform::cp1251
