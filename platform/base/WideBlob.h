#pragma once
// The stored form of wide text: its UTF-16 code units as little-endian bytes (a BLOB in the
// database, a field or parameter value, a packet column), whatever the machine's byte order.

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace platform {

// The UTF-16LE bytes of text (two per code unit; none for an empty text).
QByteArray WideToUtf16Le(QStringView text);
// The wide text of size UTF-16LE bytes at bytes; an odd last byte is dropped, as is everything
// when bytes is null.
QString Utf16LeToWide(const void* bytes, qsizetype size);
inline QString Utf16LeToWide(const QByteArray& bytes) {
    return Utf16LeToWide(bytes.constData(), bytes.size());
}

} // namespace platform
