#pragma once
// A streaming writer of the XML of the conclusion data packet: elements and attributes go
// straight into one UTF-8 buffer, so that the packet of the whole database is never held as
// a document tree. Attribute values are escaped here, character by character: '&', '<', '>'
// and '"' become entity references, line feeds that must reach the reader become the
// character reference "&#xA;" (TPacketText::LineBreaks), and characters that XML 1.0 does
// not allow are left out, so the document is always well-formed.

#include <QByteArray>
#include <QStringView>
#include <cstdint>
#include <vector>

// How the text of an attribute value is written. In both forms the characters U+0000 to
// U+0008, U+000B, U+000C, U+000E to U+001F, U+FFFE and U+FFFF are removed, and a lone
// surrogate becomes U+FFFD.
enum class TPacketText {
    // A CR LF pair, a single CR, a LF or a TAB becomes one blank.
    Plain,
    // Every CR is removed, every LF is written as "&#xA;" (the reader gets a line feed), a TAB
    // becomes one blank.
    LineBreaks,
};

class TPacketXmlWriter {
public:
    TPacketXmlWriter();

    // The text written so far (UTF-8); the writer is empty afterwards.
    QByteArray TakeText();
    // Hands the text written so far to sink and forgets it (the writer keeps its room); the
    // marks taken before no longer apply.
    template <typename Sink> void Drain(Sink&& sink) {
        if (used_ > 0)
            sink(static_cast<const char*>(buffer_.constData()), used_);
        used_ = 0;
    }
    // Bytes written so far.
    qsizetype Size() const { return used_; }

    // <?xml version="1.0" encoding="UTF-8" standalone="yes"?> and a line break.
    void Declaration();
    // Starts an element inside the current one (the first one is the document element).
    // name is ASCII and must outlive the element.
    void StartElement(const char* name);
    // Ends the current element: "/>" when it got no child, else its end tag.
    void EndElement();
    // Elements started and not yet ended.
    int Depth() const { return static_cast<int>(open_.size()); }

    // Attributes of the element started last, before its first child; names are ASCII.
    // A value of ASCII characters that need no escaping (numbers, dates).
    void AttributeAscii(const char* name, const char* value, qsizetype length);
    void AttributeNumber(const char* name, int64_t value);
    // A text. maxUnits >= 0 keeps only the first maxUnits UTF-16 code units of the text after
    // the removal of the characters above (a surrogate pair is never cut in two).
    void Attribute(const char* name, QStringView value, TPacketText form, int maxUnits = -1);
    // A text given as UTF-8 bytes; an invalid sequence becomes U+FFFD.
    void AttributeUtf8(const char* name, const char* data, qsizetype size, TPacketText form,
                       int maxUnits = -1);
    // A text given as UTF-16LE bytes (the form of wide texts in BLOB columns); an odd last
    // byte is dropped.
    void AttributeUtf16Le(const char* name, const char* data, qsizetype size, TPacketText form,
                          int maxUnits = -1);

    // A point to come back to: what was written and which elements were open.
    struct TMark {
        qsizetype size = 0;
        int depth = 0;
        bool startTagOpen = false; // of the element that was current
    };
    TMark Mark() const;
    // Drops everything written after the mark. Every element open at the mark must still be
    // open.
    void Rewind(const TMark& mark);

private:
    // Room for extra more bytes at the end; returns where they start.
    char* Reserve(qsizetype extra);
    // The text ends at end (within the room reserved last).
    void Commit(char* end) { used_ = end - buffer_.data(); }
    void Append(const char* text, size_t length);
    // Closes the start tag of the current element when a child follows.
    void CloseStartTag();
    char* BeginAttribute(const char* name, qsizetype valueBytes);
    void EndAttribute(char* end);

    // The bytes; only the first used_ of them are text (the rest is room to grow).
    QByteArray buffer_;
    qsizetype used_ = 0;
    // The open elements: name, and whether the start tag is still open (no child yet).
    std::vector<std::pair<const char*, bool>> open_;
};
