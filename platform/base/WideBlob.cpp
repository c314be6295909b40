/*
 * Converts between QString text and its UTF-16 little-endian byte form. On little-endian machines
 * each direction is one block copy; elsewhere each code unit is swapped explicitly.
 */
#include "WideBlob.h"

#include <QtEndian>

#include <cstring>

namespace platform {

QByteArray WideToUtf16Le(QStringView text) {
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    // The copy is skipped for an empty view, whose data pointer may be null, and memcpy must not
    // get a null pointer.
    if (!text.isEmpty())
        std::memcpy(bytes.data(), text.utf16(), static_cast<size_t>(text.size()) * 2);
#else
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<char16_t>(text.at(i).unicode(), bytes.data() + i * 2);
#endif
    return bytes;
}

QString Utf16LeToWide(const void* bytes, qsizetype size) {
    // Integer division drops an odd last byte: 5 bytes give 2 code units.
    const qsizetype n = size / 2;
    if (bytes == nullptr || n <= 0)
        return QString();
    QString text(n, Qt::Uninitialized);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    std::memcpy(text.data(), bytes, static_cast<size_t>(n) * 2);
#else
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (qsizetype i = 0; i < n; ++i)
        text[i] = QChar(static_cast<char16_t>(p[i * 2] | (p[i * 2 + 1] << 8)));
#endif
    return text;
}

} // namespace platform
