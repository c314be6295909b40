#include "XmlChars.h"

namespace platform {

qsizetype FirstNonXmlChar(QStringView text) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        // A pair stands for a character above U+FFFF, which XML carries; a lone half is a
        // surrogate code point, which it does not.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
            continue;
        }
        if (!IsXmlChar(u))
            return i;
    }
    return -1;
}

} // namespace platform
