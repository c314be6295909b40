#pragma once
// Text to number and Boolean conversions as the programs read settings and file values:
// decimal integers (optionally hexadecimal with "$" or "0x"; IntConvert.h), and the Boolean
// texts "True" / "False" or a number.

#include "IntConvert.h"

#include <QString>

// "True" or "False" in any letter case, or a number (0 false, any other value true).
bool TryStrToBool(const QString& text, bool& value);
// The same; raises EConvertError "'<text>' is not a valid boolean value".
bool StrToBool(const QString& text);
