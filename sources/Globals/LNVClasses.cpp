/*
 * Keeps a growable malloc'd byte buffer, and every path that changes its size keeps that size
 * even, so GetDataString can copy the buffer straight into a QString. Size, capacity and position
 * are byte counts capped at kMaxSize. Grow applies the growth rule, and only Reallocate touches
 * the memory, raising EStreamError when allocation fails. Writes past the end extend the size;
 * reads and seeks are clamped to it.
 */
#include "LNVClasses.h"

#include "Exception.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

static_assert(std::endian::native == std::endian::little,
              "the stream holds UTF-16LE as QString does in memory");

namespace {
// The cap keeps every capacity inside int32_t even after rounding up to a multiple of 4, because
// 2147483644 is itself a multiple of 4.
constexpr int64_t kMaxSize = std::numeric_limits<int32_t>::max() - 3;

int64_t RoundUp4(int64_t n) {
    return (n + 3) & ~int64_t{3};
}
} // namespace

TWideStringStream::TWideStringStream(const QString& Text) {
    const int64_t bytes = static_cast<int64_t>(Text.size()) * 2;
    if (bytes > kMaxSize)
        throw EStreamError(QStringLiteral("Out of memory while expanding memory stream"));
    if (bytes > 0) {
        // The initial buffer holds exactly the text's bytes and is not rounded by the growth rule.
        Reallocate(static_cast<int32_t>(bytes));
        std::memcpy(memory_, Text.utf16(), static_cast<size_t>(bytes));
    }
    size_ = static_cast<int32_t>(bytes);
}

TWideStringStream::~TWideStringStream() {
    std::free(memory_);
}

void TWideStringStream::Reallocate(int32_t newCapacity) {
    if (newCapacity == capacity_)
        return;
    if (newCapacity == 0) {
        std::free(memory_);
        memory_ = nullptr;
        capacity_ = 0;
        return;
    }
    // realloc keeps the old bytes up to the smaller size, and on failure leaves the old block in
    // place, so the stream is unchanged when the exception is raised.
    void* p = std::realloc(memory_, static_cast<size_t>(newCapacity));
    if (!p)
        throw EStreamError(QStringLiteral("Out of memory while expanding memory stream"));
    memory_ = static_cast<char*>(p);
    capacity_ = newCapacity;
}

void TWideStringStream::Grow(int64_t needed) {
    if (needed <= capacity_)
        return;
    if (needed > kMaxSize)
        throw EStreamError(QStringLiteral("Out of memory while expanding memory stream"));
    // Grows by a quarter above 31 bytes and by 8 below: needed 40 gives 50, rounded to 52; needed
    // 10 gives 18, rounded to 20.
    int64_t newCapacity = needed > 31 ? needed + needed / 4 : needed + 8;
    newCapacity = std::min(RoundUp4(newCapacity), RoundUp4(kMaxSize));
    Reallocate(static_cast<int32_t>(newCapacity));
}

void TWideStringStream::SetSize(int32_t NewSize) {
    if (NewSize < 0)
        throw EAssertionFailed(QStringLiteral("Negative stream size invalid"));
    if (NewSize % 2 != 0)
        throw EStreamError(QStringLiteral("Odd size not valid for WideString"));
    Grow(NewSize);
    // Only the newly exposed bytes are zeroed. Shrinking keeps the capacity and pulls the position
    // back to the new end.
    if (NewSize > size_)
        std::memset(memory_ + size_, 0, static_cast<size_t>(NewSize - size_));
    size_ = NewSize;
    position_ = std::min(position_, size_);
}

void TWideStringStream::SetCapacity(int32_t NewCapacity) {
    if (NewCapacity < 0)
        throw EAssertionFailed(QStringLiteral("Negative stream capacity invalid"));
    if (NewCapacity < size_)
        throw EStreamError(QStringLiteral("Capacity cannot be less than size"));
    Reallocate(static_cast<int32_t>(std::min<int64_t>(RoundUp4(NewCapacity), RoundUp4(kMaxSize))));
}

int32_t TWideStringStream::Read(void* Buffer, int32_t Count) {
    const int32_t n = std::min(Count, size_ - position_);
    if (n <= 0)
        return 0;
    std::memcpy(Buffer, memory_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int32_t TWideStringStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0)
        return 0;
    const int64_t end = static_cast<int64_t>(position_) + Count;
    if (end > size_) {
        // Example: writing 3 bytes into an empty stream gives end 3, size 4 and position 3, with
        // the fourth byte being the zero padding.
        const int64_t newSize = (end + 1) & ~int64_t{1};
        Grow(newSize);
        // The byte that makes an odd write even belongs to the data: it reads as 0.
        if (newSize != end)
            memory_[end] = 0;
        size_ = static_cast<int32_t>(newSize);
    }
    std::memcpy(memory_ + position_, Buffer, static_cast<size_t>(Count));
    position_ = static_cast<int32_t>(end);
    return Count;
}

int32_t TWideStringStream::Seek(int32_t Offset, uint16_t Origin) {
    int64_t p = position_;
    switch (Origin) {
    case soBeginning:
        p = Offset;
        break;
    case soCurrent:
        p = static_cast<int64_t>(position_) + Offset;
        break;
    case soEnd:
        // Counts back from the end: Offset 4 on a size of 10 lands at 6. Results outside 0..Size
        // are clamped rather than refused.
        p = static_cast<int64_t>(size_) - Offset;
        break;
    default:
        break;
    }
    position_ = static_cast<int32_t>(std::clamp<int64_t>(p, 0, size_));
    return position_;
}

QString TWideStringStream::GetDataString() const {
    if (size_ < 2)
        return QString();
    QString s(size_ / 2, Qt::Uninitialized);
    std::memcpy(s.data(), memory_, static_cast<size_t>(size_ / 2) * 2);
    return s;
}
