#pragma once
// Byte buffers to 8-bit text, and filling of byte buffers.

#include <QByteArray>
#include <cstdint>

// Count bytes of Buffer as an 8-bit string, one character per byte; empty for a Count of 0
// or less, a null Buffer, or any failure.
QByteArray BytesToStrA(const void* Buffer, int Count) noexcept;
// Sets Count bytes of Buffer to Value; nothing for a Count of 0 or less or a null Buffer.
void FillBytes(void* Buffer, int Count, uint8_t Value);
