#pragma once
// The MD5 message digest (RFC 1321) in its three steps on a context, the digest of a
// buffer and of an 8-bit text, and the stored form of a user password.

#include <QByteArray>

#include <array>
#include <cstdint>

// 16 bytes: the four state words in little-endian byte order.
using TMD5Digest = std::array<uint8_t, 16>;

struct TMD5Context {
    uint32_t Count[2];  // message length in bits, low word first
    uint32_t State[4];  // A, B, C, D
    uint8_t Buffer[64]; // input not yet transformed
};

// Starts a digest: length 0 and the initial state words.
void MD5Init(TMD5Context& context);
// Adds count bytes; may be called any number of times with any counts.
void MD5Update(TMD5Context& context, const void* input, uint32_t count);
// Pads, appends the bit length, transforms and writes the digest; the context is wiped.
void MD5Final(TMD5Digest& digest, TMD5Context& context);

// The digest of buffer[0..count), on a zero-filled context of its own.
void MD5Buffer(TMD5Digest& digest, const void* buffer, uint32_t count);
// The digest of the bytes of text; an empty text gives the digest of the empty message.
void MD5String(TMD5Digest& digest, const QByteArray& text);

// The stored form of a password: the 32 upper-case hexadecimal digits of the MD5 digest of
// the password's 8-bit (Windows-1251) bytes.
QByteArray PasswordHash(const QByteArray& ansiPassword);
