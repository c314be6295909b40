/*
 * Gives TStream buffer reads and writes that throw EStreamError on a short transfer, and a
 * TMemoryStream kept in a QByteArray with a 32-bit position.
 */
#include "Stream.h"

#include "Exception.h"

#include <algorithm>
#include <cstring>

void TStream::ReadBuffer(void* buffer, int32_t count) {
    if (count < 0 || Read(buffer, count) != count)
        throw EStreamError(QStringLiteral("Stream read error"));
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
    if (count < 0 || Write(buffer, count) != count)
        throw EStreamError(QStringLiteral("Stream write error"));
}

QByteArray TStream::ReadAll() {
    // The position is restored afterwards, so reading everything leaves the caller where it was.
    const int32_t saved = Position();
    QByteArray out(Size(), Qt::Uninitialized);
    Seek(0, soBeginning);
    if (!out.isEmpty())
        ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
    Seek(saved, soBeginning);
    return out;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
    // Reads at or past the end return 0; ReadBuffer turns that shortfall into an exception.
    if (count <= 0 || position_ >= Size())
        return 0;
    const int32_t n = std::min(count, Size() - position_);
    std::memcpy(buffer, data_.constData() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0)
        return 0;
    // The end is computed in 64 bits, so a position near INT32_MAX plus count cannot overflow
    // before the check.
    const int64_t end = static_cast<int64_t>(position_) + count;
    if (end > INT32_MAX)
        throw EStreamError(QStringLiteral("Stream too large"));
    if (end > Size())
        data_.resize(static_cast<qsizetype>(end));
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ = static_cast<int32_t>(end);
    return count;
}

int32_t TMemoryStream::Seek(int32_t offset, uint16_t origin) {
    int64_t p = position_;
    switch (origin) {
    case soBeginning:
        p = offset;
        break;
    case soCurrent:
        p = static_cast<int64_t>(position_) + offset;
        break;
    case soEnd:
        p = static_cast<int64_t>(Size()) + offset;
        break;
    default:
        break;
    }
    // Unknown origins keep the position; the result is clamped to 0 through INT32_MAX and may lie
    // past the end, where Write grows the data.
    position_ = static_cast<int32_t>(std::clamp<int64_t>(p, 0, INT32_MAX));
    return position_;
}

void TMemoryStream::SetSize(int32_t newSize) {
    if (newSize < 0)
        throw EStreamError(QStringLiteral("Negative stream size invalid"));
    data_.resize(newSize);
    // Shrinking pulls the position back to the new end.
    position_ = std::min(position_, newSize);
}
