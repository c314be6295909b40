#pragma once
// A memory stream over a buffer of UTF-16LE text: the byte size is always even, so the data
// can be read back as a wide string at any time.

#include "Stream.h"

#include <QString>
#include <cstdint>

class TWideStringStream : public TStream {
public:
    // A stream holding a copy of Text's UTF-16 bytes: Size = Capacity = 2 x length, Position 0.
    explicit TWideStringStream(const QString& Text = QString());
    TWideStringStream(const TWideStringStream&) = delete;
    TWideStringStream& operator=(const TWideStringStream&) = delete;
    ~TWideStringStream() override;

    // Size must be even and not negative; the buffer grows when needed, never shrinks, and
    // the bytes it gains read as 0.
    void SetSize(int32_t NewSize) override;
    // Copies min(Count, Size - Position) bytes from Position; returns the count copied.
    int32_t Read(void* Buffer, int32_t Count) override;
    // Copies Count bytes at Position, growing the data to the end of the write rounded up
    // to an even size; a padding byte so added is 0. Returns Count.
    int32_t Write(const void* Buffer, int32_t Count) override;
    // Origin 0: Offset; 1: Position + Offset; 2: Size - Offset (a positive Offset counts
    // back from the end). The result is clamped to 0..Size and returned.
    int32_t Seek(int32_t Offset, uint16_t Origin) override;
    int32_t Size() const override { return size_; }
    // Reallocates to NewCapacity rounded up to a multiple of 4; not below Size.
    virtual void SetCapacity(int32_t NewCapacity);

    // The data as a wide string of Size div 2 characters.
    QString GetDataString() const;
    // Size div 2 (characters).
    int32_t GetLength() const { return size_ / 2; }
    int32_t Capacity() const { return capacity_; }
    const char* Memory() const { return memory_; }

private:
    // Makes room for at least needed bytes by the growth rule of the stream.
    void Grow(int64_t needed);
    void Reallocate(int32_t newCapacity);

    char* memory_ = nullptr;
    int32_t size_ = 0;
    int32_t capacity_ = 0;
    int32_t position_ = 0;
};
