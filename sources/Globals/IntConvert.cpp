/*
 * Parses settings text into 32-bit integers. TryStrToInt does the scanning: blanks, then the sign,
 * then the base prefix, then the digits. The throwing and defaulting forms are thin wrappers
 * around it.
 */
#include "IntConvert.h"

#include "Exception.h"

bool TryStrToInt(const QString& text, int32_t& value) {
    int i = 0;
    const int n = text.size();
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == QLatin1Char('0') &&
               (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    // A text that ends after the blanks, the sign or the prefix ("-", "$", "0x") has no digits and
    // is refused.
    if (i >= n)
        return false;
    int64_t magnitude = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return false;
        magnitude = magnitude * base + digit;
        // Stopping as soon as the value passes 2^32 keeps the 64-bit sum from overflowing on long
        // digit runs, while still letting "$FFFFFFFF" (4294967295) through.
        if (magnitude > (int64_t{1} << 32))
            return false;
    }
    int64_t result = negative ? -magnitude : magnitude;
    // Unsigned hexadecimal wraps to the 32-bit pattern, so "$FFFFFFFF" becomes -1. Decimal
    // "4294967295" stays 4294967295 and fails the range check below.
    if (base == 16 && !negative && magnitude <= 0xFFFFFFFFLL)
        result = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
    if (result < INT32_MIN || result > INT32_MAX)
        return false;
    value = static_cast<int32_t>(result);
    return true;
}

int32_t StrToInt(const QString& text) {
    int32_t value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

int32_t StrToIntDef(const QString& text, int32_t def) {
    int32_t value = 0;
    return TryStrToInt(text, value) ? value : def;
}
