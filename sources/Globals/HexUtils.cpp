/*
 * Turns bytes into upper-case hexadecimal text, high half of each byte first: byte 0x3C gives
 * "3C", so count bytes give exactly 2 x count characters.
 */
#include "HexUtils.h"

void BytesToHex(const void* bytes, int count, QByteArray& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    text.clear();
    if (count <= 0 || bytes == nullptr)
        return;
    const auto* in = static_cast<const unsigned char*>(bytes);
    text.resize(static_cast<qsizetype>(count) * 2);
    char* out = text.data();
    for (int i = 0; i < count; ++i) {
        *out++ = digits[in[i] >> 4];
        *out++ = digits[in[i] & 0x0F];
    }
}
