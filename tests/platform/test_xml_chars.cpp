// The characters an XML 1.0 document can carry, as every XML writer of the program tells them.

#include "XmlChars.h"

#include <QString>
#include <gtest/gtest.h>

namespace {

TEST(XmlChars, FirstCharacterXmlCannotCarry) {
    const struct {
        const char* what;
        QString text;
        qsizetype first;
    } cases[] = {
        {"empty", QString(), -1},
        {"Cyrillic and the three line characters", QString::fromUtf8("Имя\t\n\r"), -1},
        {"U+0000", QString("ab") + QChar(0x00), 2},
        {"U+0001", QString(QChar(0x01)), 0},
        {"U+001F", QString("a") + QChar(0x1F), 1},
        {"U+0020, U+D7FF, U+E000 and U+FFFD", QString(QChar(0x20)) + QChar(0xD7FF) + QChar(0xE000) + QChar(0xFFFD),
         -1},
        {"U+FFFE", QString("a") + QChar(0xFFFE), 1},
        {"U+FFFF", QString("ab") + QChar(0xFFFF), 2},
        {"pairs up to U+10FFFF", QString::fromUcs4(U"\U00010000\U0010FFFF"), -1},
        {"a lone high surrogate", QString("a") + QChar(0xD800) + "b", 1},
        {"a high surrogate at the end", QString("ab") + QChar(0xDBFF), 2},
        {"a lone low surrogate", QString(QChar(0xDC00)) + "b", 0},
        {"a pair then a lone low surrogate", QString::fromUcs4(U"\U0001F600") + QChar(0xDFFF), 2},
        {"two high surrogates then a low one", QString(QChar(0xD800)) + QChar(0xD800) + QChar(0xDC00), 0},
    };
    // The expected value is the UTF-16 index of the first unit XML 1.0 cannot carry, or -1 if
    // there is none. For "a pair then a lone low surrogate", the pair takes indexes 0 and 1, so
    // the answer is 2. For "two high surrogates then a low one", the first high surrogate is
    // followed by another high one, so it is lone at 0, while the second pairs with the low
    // surrogate.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::FirstNonXmlChar(c.text), c.first);
    }
    // 0x110000 lies beyond Unicode, and 0xDFFF taken as a code point is a surrogate, so neither is
    // a character.
    EXPECT_FALSE(platform::IsXmlChar(0x110000));
    EXPECT_FALSE(platform::IsXmlChar(0xDFFF));
}

} // namespace
