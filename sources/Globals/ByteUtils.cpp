/*
 * Copies a raw buffer into an 8-bit byte string and fills a buffer with one value; a null buffer
 * or a count of 0 or less gives nothing.
 */
#include "ByteUtils.h"

#include <cstring>

QByteArray BytesToStrA(const void* Buffer, int Count) noexcept {
    if (Count <= 0 || Buffer == nullptr)
        return QByteArray();
    try {
        return QByteArray(static_cast<const char*>(Buffer), Count);
    } catch (...) {
        return QByteArray();
    }
}

void FillBytes(void* Buffer, int Count, uint8_t Value) {
    if (Count <= 0 || Buffer == nullptr)
        return;
    std::memset(Buffer, Value, static_cast<size_t>(Count));
}
