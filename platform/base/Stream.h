#pragma once
// The stream base of the shared units: a seekable byte stream with a size that can be set,
// and a memory stream over a growable buffer.

#include <QByteArray>
#include <cstdint>

class TStream {
public:
    enum Origin : uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

    virtual ~TStream() = default;
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // origin 0: from the start; 1: from the position; 2: back from the end.
    virtual int32_t Seek(int32_t offset, uint16_t origin) = 0;
    virtual void SetSize(int32_t newSize) = 0;
    virtual int32_t Size() const = 0;

    int32_t Position() const { return const_cast<TStream*>(this)->Seek(0, soCurrent); }
    void SetPosition(int32_t pos) { Seek(pos, soBeginning); }

    // Reads exactly count bytes or raises EStreamError.
    void ReadBuffer(void* buffer, int32_t count);
    // Writes exactly count bytes or raises EStreamError.
    void WriteBuffer(const void* buffer, int32_t count);
    // The whole content, whatever the position; the position is left unchanged.
    QByteArray ReadAll();
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(const QByteArray& data) : data_(data) {}

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int32_t Seek(int32_t offset, uint16_t origin) override;
    void SetSize(int32_t newSize) override;
    int32_t Size() const override { return static_cast<int32_t>(data_.size()); }

    const QByteArray& Data() const { return data_; }

private:
    QByteArray data_;
    int32_t position_ = 0;
};
