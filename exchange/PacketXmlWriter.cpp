/*
 * Builds the XML text of a data packet in one byte buffer that grows ahead of each write: each
 * writer method reserves room with Reserve, writes through the returned pointer and hands the end
 * to Commit. A stack of open elements records, for each, whether its start tag still awaits its
 * closing '>', so StartElement closes the parent's tag and EndElement chooses between '/>' and an
 * end tag. Attribute text from a QStringView, UTF-8 bytes or little-endian UTF-16 bytes is decoded
 * to code points and escaped by one encoder. Mark and Rewind cut the output back to an earlier
 * point, and TakeText hands over the finished bytes.
 */
#include "PacketXmlWriter.h"

#include "XmlChars.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The code points of a text, each with the number of UTF-16 code units it takes.
struct TUtf8Source {
    const unsigned char* p;
    const unsigned char* end;

    // Decodes one code point and advances p: the lead byte gives the length, and each following
    // byte must be 10xxxxxx and adds six bits, e.g. D0 9F gives (0x10 << 6) | 0x1F = 0x41F.
    bool Next(char32_t& cp, int& units) {
        if (p >= end)
            return false;
        const unsigned c = *p;
        units = 1;
        if (c < 0x80) {
            cp = c;
            ++p;
            return true;
        }
        int length;
        char32_t least;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            cp = c & 0x1F;
            least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            cp = c & 0x0F;
            least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            cp = c & 0x07;
            least = 0x10000;
        } else {
            return Invalid(cp);
        }
        if (end - p < length)
            return Invalid(cp);
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return Invalid(cp);
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, values past U+10FFFF and encoded surrogates are refused; for C0 80 the
        // value 0 is below 0x80, so C0 and then 80 each become U+FFFD, since Invalid skips one
        // byte only.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return Invalid(cp);
        p += length;
        // Code points above U+FFFF take a surrogate pair in UTF-16, so they count two units
        // against maxUnits.
        units = cp > 0xFFFF ? 2 : 1;
        return true;
    }

    // A byte that begins no valid sequence stands for one U+FFFD.
    bool Invalid(char32_t& cp) {
        ++p;
        cp = 0xFFFD;
        return true;
    }
};

// UTF-16 code units read by Unit(i), i < count.
template <typename Units> struct TUtf16Source {
    Units units_;
    qsizetype count;
    qsizetype i = 0;

    bool Next(char32_t& cp, int& units) {
        if (i >= count)
            return false;
        const char16_t u = units_(i++);
        units = 1;
        if (u < 0xD800 || u > 0xDFFF) {
            cp = u;
            return true;
        }
        // A high surrogate pairs with a following low one, e.g. D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600; an unpaired half becomes U+FFFD, and the unit after it is read on
        // its own.
        if (u <= 0xDBFF && i < count) {
            const char16_t low = units_(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                ++i;
                cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
                units = 2;
                return true;
            }
        }
        cp = 0xFFFD;
        return true;
    }
};

struct TViewUnits {
    const char16_t* p;
    char16_t operator()(qsizetype i) const { return p[i]; }
};

struct TLeByteUnits {
    const unsigned char* p;
    // Two bytes per unit, low byte first.
    char16_t operator()(qsizetype i) const { return char16_t(p[2 * i] | (p[2 * i + 1] << 8)); }
};

inline char* Put(char* w, const char* text, size_t length) {
    std::memcpy(w, text, length);
    return w + length;
}

// The escaped UTF-8 form of the text at w; returns the end of what was written. Writes at
// most 6 bytes for each code unit or byte of the source.
template <typename Source> char* EncodeText(char* w, Source source, TPacketText form, int maxUnits) {
    qsizetype units = 0;
    bool afterCr = false;
    char32_t cp;
    int width;
    // Characters XML cannot carry are dropped before they are counted, and they leave afterCr as
    // it was.
    while (source.Next(cp, width)) {
        if (!platform::IsXmlChar(cp))
            continue;
        // The limit stops before a character that would pass it, so a surrogate pair is never
        // split: with maxUnits 3 and two characters of two units each, only the first is written.
        if (maxUnits >= 0 && units + width > maxUnits)
            break;
        units += width;
        const bool cr = cp == 0x0D;
        switch (cp) {
        case 0x09:
            *w++ = ' ';
            break;
        // With Plain, CR LF becomes one space, since CR writes it and the LF after it writes
        // nothing; a lone LF is also a space. With LineBreaks the CR is dropped and each LF
        // becomes &#xA;, which a parser keeps where a raw line break in an attribute is normalized
        // to a space.
        case 0x0A:
            if (form == TPacketText::LineBreaks)
                w = Put(w, "&#xA;", 5);
            else if (!afterCr)
                *w++ = ' ';
            break;
        case 0x0D:
            if (form == TPacketText::Plain)
                *w++ = ' ';
            break;
        case '&':
            w = Put(w, "&amp;", 5);
            break;
        case '<':
            w = Put(w, "&lt;", 4);
            break;
        case '>':
            w = Put(w, "&gt;", 4);
            break;
        // Values are always quoted with '"', so the apostrophe needs no escape.
        case '"':
            w = Put(w, "&quot;", 6);
            break;
        default:
            // Six bytes per source unit cover the worst cases: &quot; is six bytes from one unit,
            // and a four-byte sequence comes from two UTF-16 units or four UTF-8 bytes.
            if (cp < 0x80) {
                *w++ = char(cp);
            } else if (cp < 0x800) {
                *w++ = char(0xC0 | (cp >> 6));
                *w++ = char(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                *w++ = char(0xE0 | (cp >> 12));
                *w++ = char(0x80 | ((cp >> 6) & 0x3F));
                *w++ = char(0x80 | (cp & 0x3F));
            } else {
                *w++ = char(0xF0 | (cp >> 18));
                *w++ = char(0x80 | ((cp >> 12) & 0x3F));
                *w++ = char(0x80 | ((cp >> 6) & 0x3F));
                *w++ = char(0x80 | (cp & 0x3F));
            }
        }
        afterCr = cr;
    }
    return w;
}

} // namespace

TPacketXmlWriter::TPacketXmlWriter() = default;

// Hands over the bytes written so far and leaves the writer with an empty buffer; the stack of
// open elements is left as it is.
QByteArray TPacketXmlWriter::TakeText() {
    buffer_.truncate(used_);
    buffer_.squeeze();
    used_ = 0;
    return std::exchange(buffer_, QByteArray());
}

// Growth to at least double the size and at least 64 KiB keeps appends amortized; a resize may
// move the data, so a pointer from an earlier Reserve is stale after the next one.
char* TPacketXmlWriter::Reserve(qsizetype extra) {
    const qsizetype need = used_ + extra;
    if (need > buffer_.size())
        buffer_.resize(std::max<qsizetype>({need, buffer_.size() * 2, 1 << 16}));
    return buffer_.data() + used_;
}

void TPacketXmlWriter::Append(const char* text, size_t length) {
    Commit(Put(Reserve(qsizetype(length)), text, length));
}

void TPacketXmlWriter::Declaration() {
    static const char text[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    Append(text, sizeof text - 1);
}

void TPacketXmlWriter::CloseStartTag() {
    // Only the innermost element's tag can still be open; starting a child closes it.
    if (!open_.empty() && open_.back().second) {
        Append(">", 1);
        open_.back().second = false;
    }
}

void TPacketXmlWriter::StartElement(const char* name) {
    CloseStartTag();
    const size_t length = std::strlen(name);
    char* w = Reserve(qsizetype(length) + 1);
    *w++ = '<';
    Commit(Put(w, name, length));
    open_.emplace_back(name, true);
}

void TPacketXmlWriter::EndElement() {
    if (open_.empty())
        return;
    const auto [name, startTagOpen] = open_.back();
    open_.pop_back();
    // An element with no child since its start is closed as an empty tag, <name/>.
    if (startTagOpen) {
        Append("/>", 2);
        return;
    }
    const size_t length = std::strlen(name);
    char* w = Reserve(qsizetype(length) + 3);
    w = Put(w, "</", 2);
    w = Put(w, name, length);
    *w++ = '>';
    Commit(w);
}

char* TPacketXmlWriter::BeginAttribute(const char* name, qsizetype valueBytes) {
    const size_t length = std::strlen(name);
    // The four extra bytes are the leading space, '=' and both quotes; valueBytes must cover the
    // most the caller writes.
    char* w = Reserve(qsizetype(length) + valueBytes + 4);
    *w++ = ' ';
    w = Put(w, name, length);
    return Put(w, "=\"", 2);
}

void TPacketXmlWriter::EndAttribute(char* end) {
    *end++ = '"';
    Commit(end);
}

void TPacketXmlWriter::AttributeAscii(const char* name, const char* value, qsizetype length) {
    char* w = BeginAttribute(name, length);
    EndAttribute(Put(w, value, size_t(length)));
}

void TPacketXmlWriter::AttributeNumber(const char* name, int64_t value) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    // Negating in unsigned arithmetic keeps INT64_MIN from overflowing, and 24 bytes hold its 19
    // digits and sign. For -305 the digits 5, 0, 3 are written backwards, then '-'.
    uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0)
        *--p = '-';
    AttributeAscii(name, p, end - p);
}

void TPacketXmlWriter::Attribute(const char* name, QStringView value, TPacketText form, int maxUnits) {
    char* w = BeginAttribute(name, 6 * value.size());
    TUtf16Source<TViewUnits> source{TViewUnits{value.utf16()}, value.size()};
    EndAttribute(EncodeText(w, source, form, maxUnits));
}

void TPacketXmlWriter::AttributeUtf8(const char* name, const char* data, qsizetype size, TPacketText form,
                                     int maxUnits) {
    char* w = BeginAttribute(name, 6 * size);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    EndAttribute(EncodeText(w, TUtf8Source{p, p + size}, form, maxUnits));
}

void TPacketXmlWriter::AttributeUtf16Le(const char* name, const char* data, qsizetype size, TPacketText form,
                                        int maxUnits) {
    // An odd last byte is ignored.
    const qsizetype count = size / 2;
    char* w = BeginAttribute(name, 6 * count);
    TUtf16Source<TLeByteUnits> source{TLeByteUnits{reinterpret_cast<const unsigned char*>(data)}, count};
    EndAttribute(EncodeText(w, source, form, maxUnits));
}

TPacketXmlWriter::TMark TPacketXmlWriter::Mark() const {
    // Records the length written, the depth and whether the innermost start tag is still open.
    return TMark{used_, Depth(), !open_.empty() && open_.back().second};
}

void TPacketXmlWriter::Rewind(const TMark& mark) {
    // The elements below the current one of the mark had children already; they stay as they were.
    used_ = std::min(used_, mark.size);
    // Elements opened after the mark leave the stack, and at the mark's depth the open-tag flag is
    // restored, so a later child writes again the '>' that the cut removed.
    if (Depth() > mark.depth)
        open_.resize(size_t(mark.depth));
    if (!open_.empty() && Depth() == mark.depth)
        open_.back().second = mark.startTagOpen;
}
