#pragma once
// Text to integer conversion as the programs read settings, file values and addresses:
// decimal integers, optionally hexadecimal with "$" or "0x".

#include <QString>
#include <cstdint>

// A 32-bit integer: leading blanks, an optional sign, then decimal digits, or "$" / "0x"
// followed by hexadecimal digits; nothing may follow. A hexadecimal text without a sign gives
// the 32-bit pattern it spells ("$FFFFFFFF" is -1). False for anything else, an empty text or
// a value outside 32 bits.
bool TryStrToInt(const QString& text, int32_t& value);
// The same; raises EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(const QString& text);
// The same; def for a text that is no integer.
int32_t StrToIntDef(const QString& text, int32_t def);
