#pragma once
// The characters an XML 1.0 document can carry. Every writer of XML here leaves out or refuses
// the others, so that any XML reader reads again what was written.

#include <QStringView>

namespace platform {

// True when code point cp may stand in an XML 1.0 document: tab, line feed, carriage return,
// U+0020 to U+D7FF, U+E000 to U+FFFD and U+10000 to U+10FFFF. Not the other control characters
// (U+0000 among them), not U+FFFE and U+FFFF, not the surrogate code points.
constexpr bool IsXmlChar(char32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The position (in UTF-16 code units) of the first character of text that XML 1.0 cannot carry:
// one that IsXmlChar refuses, or a surrogate that is not half of a pair; -1 when there is none.
qsizetype FirstNonXmlChar(QStringView text);

} // namespace platform
