#pragma once
// Text to number and Boolean conversions as the programs read settings and file values:
// decimal integers (optionally hexadecimal with "$" or "0x"), and the Boolean texts "True" /
// "False" or a number.

#include <QString>
#include <cstdint>

// A 32-bit integer: leading blanks, an optional sign, then decimal digits, or "$" / "0x"
// followed by hexadecimal digits; nothing may follow. False for anything else, an empty text
// or a value outside 32 bits.
bool TryStrToInt(const QString& text, int32_t& value);
// The same; raises EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(const QString& text);
// The same; def for a text that is no integer.
int32_t StrToIntDef(const QString& text, int32_t def);

// "True" or "False" in any letter case, or a number (0 false, any other value true).
bool TryStrToBool(const QString& text, bool& value);
// The same; raises EConvertError "'<text>' is not a valid boolean value".
bool StrToBool(const QString& text);
