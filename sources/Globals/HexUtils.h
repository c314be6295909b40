#pragma once
// Hexadecimal text of bytes: two upper-case digits per byte, in order.

#include <QByteArray>

// text := two upper-case hexadecimal digits per byte of bytes[0..count); count 0 or less gives "".
void BytesToHex(const void* bytes, int count, QByteArray& text);
