/*
 * Converts text between UTF-16 and the Windows-1251 code page, and maps the letter case of single
 * code-page bytes. Everything is driven by the kHigh table of the upper 128 bytes. A lazily built
 * Tables object adds a reverse map from character to byte and two 256-entry case tables, so the
 * case functions are plain table lookups.
 */
#include "Cp1251.h"

#include <QChar>
#include <QHash>

#include <array>

namespace platform::cp1251 {

namespace {

// The characters of the bytes 0x80..0xFF.
constexpr std::array<char16_t, 128> kHigh = {
    // 0x80
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, //
    // 0x90 (0x98 has no character: kept as U+0098)
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, //
    // 0xA0
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, //
    // 0xB0
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, //
    // 0xC0..0xFF: А..Я, а..я
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, //
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, //
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, //
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, //
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, //
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, //
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, //
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, //
};

// Bytes below 0x80 stand for themselves. Higher bytes are looked up in kHigh.
char16_t CharOf(unsigned char b) {
    return b < 0x80 ? char16_t(b) : kHigh[b - 0x80];
}

// Derived once from kHigh. lower and upper have one entry per byte value.
struct Tables {
    QHash<char16_t, unsigned char> byteOf; // characters 0x80 and above
    std::array<unsigned char, 256> lower{};
    std::array<unsigned char, 256> upper{};

    Tables() {
        for (int b = 0x80; b < 0x100; ++b)
            byteOf.insert(kHigh[b - 0x80], static_cast<unsigned char>(b));
        for (int b = 0; b < 0x100; ++b) {
            const char16_t c = CharOf(static_cast<unsigned char>(b));
            // Example: byte 0x41 ('A') maps through U+0061 back to byte 0x61. When the other-case
            // character has no byte, the byte maps to itself.
            lower[b] = Map(QChar::toLower(c), static_cast<unsigned char>(b));
            upper[b] = Map(QChar::toUpper(c), static_cast<unsigned char>(b));
        }
    }

    // The byte of character c, or fallback when the code page has none.
    unsigned char Map(char32_t c, unsigned char fallback) const {
        // ASCII maps to itself without a lookup. Characters above U+FFFF never have a byte.
        if (c < 0x80)
            return static_cast<unsigned char>(c);
        if (c > 0xFFFF)
            return fallback;
        const auto it = byteOf.constFind(static_cast<char16_t>(c));
        return it == byteOf.constEnd() ? fallback : it.value();
    }
};

const Tables& T() {
    // A function-local static is built on first use, and C++ makes that initialization run once
    // even with several threads.
    static const Tables tables;
    return tables;
}

} // namespace

QByteArray FromUnicode(const QString& text) {
    const Tables& t = T();
    QByteArray out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        // A valid surrogate pair is one character outside the code page, so it gives one '?' and
        // both units are consumed.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            out.append('?');
            ++i;
            continue;
        }
        // A lone surrogate half is never looked up and becomes a single '?'.
        if (QChar::isSurrogate(c)) {
            out.append('?');
            continue;
        }
        out.append(static_cast<char>(t.Map(c, '?')));
    }
    return out;
}

QString ToUnicode(const QByteArray& bytes) {
    // One output unit per input byte, so the lengths are equal and an empty array gives an empty
    // string.
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        d[i] = QChar(CharOf(static_cast<unsigned char>(bytes.at(i))));
    return out;
}

char ToLowerA(char c) {
    return static_cast<char>(T().lower[static_cast<unsigned char>(c)]);
}

char ToUpperA(char c) {
    return static_cast<char>(T().upper[static_cast<unsigned char>(c)]);
}

// Applies the precomputed per-byte case table, so the output has exactly the input's length.
QByteArray LowerA(const QByteArray& bytes) {
    const auto& lower = T().lower;
    QByteArray out(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = static_cast<char>(lower[static_cast<unsigned char>(bytes.at(i))]);
    return out;
}

QByteArray UpperA(const QByteArray& bytes) {
    const auto& upper = T().upper;
    QByteArray out(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = static_cast<char>(upper[static_cast<unsigned char>(bytes.at(i))]);
    return out;
}

} // namespace platform::cp1251
