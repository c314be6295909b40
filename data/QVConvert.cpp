/*
 * Parses Boolean text. A finite number, read after trimming, is false only when it is zero.
 * Otherwise the words True or False in any letter case are accepted, and StrToBool raises
 * EConvertError when neither form matches.
 */
#include "QVConvert.h"

#include "Exception.h"

#include <cmath>

bool TryStrToBool(const QString& text, bool& value) {
    bool isNumber = false;
    const double number = text.trimmed().toDouble(&isNumber);
    if (isNumber && std::isfinite(number)) {
        value = number != 0.0;
        return true;
    }
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
        value = true;
        return true;
    }
    if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
        value = false;
        return true;
    }
    return false;
}

bool StrToBool(const QString& text) {
    bool value = false;
    if (!TryStrToBool(text, value))
        throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
    return value;
}
