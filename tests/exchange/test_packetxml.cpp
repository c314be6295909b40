// The escaping writer of the data packet, read back by Python's XML parser.

#include "PacketReader.h"
#include "PacketXmlWriter.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

using namespace qvtest;

namespace {

// How a case reaches the writer: Wide goes through a QString into Attribute, Utf8 into
// AttributeUtf8, Utf16Le into AttributeUtf16Le, the last two with the raw byte count.
enum class Input { Wide, Utf8, Utf16Le };

// One attribute handed to the writer and the value the reader must return for it; the case's name
// is printed when the comparison fails.
struct TextCase {
    const char* what;
    Input input;
    QByteArray bytes; // UTF-8 for Wide and Utf8 (for Wide: the QString made of it), raw for Utf16Le
    TPacketText form;
    // -1 in every case that does not test the cut. A limit counts UTF-16 units after characters
    // are removed: "a" plus an emoji with limit 2 keeps only "a", because the pair would need
    // units 2 and 3 and is not split.
    int maxUnits;
    QString expected; // the attribute value the reader gets
};

// Lays out each UTF-16 unit low byte first, so "ab" becomes the bytes a, 0, b, 0; the odd-byte
// case appends one more byte to that.
QByteArray Le(const QString& text) {
    QByteArray bytes;
    for (const QChar c : text)
        bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return bytes;
}

// Short names keep each row of the case table on one line.
const auto P = TPacketText::Plain;
const auto L = TPacketText::LineBreaks;

// Every case becomes one element of a single document, which the reader parses once; each
// attribute read back is then compared with the value the case expects.
TEST(PacketXmlWriter, TextFormsReachAnIndependentReader) {
    // One character outside the Basic Multilingual Plane, held in the QString as a surrogate pair
    // of two units.
    const QString emoji = QStringLiteral("\U0001F600");
    // A high surrogate with no low one after it; QString::fromUtf8 cannot produce this, so the
    // string is built unit by unit.
    QString lone;
    lone.append(QChar(0xD800)).append(QLatin1Char('x'));
    // U+FFFF and U+FFFE between two letters; both must be gone from what the reader gets.
    QString withNonChars;
    withNonChars.append(QLatin1Char('a'))
        .append(QChar(0xFFFF))
        .append(QChar(0xFFFE))
        .append(QLatin1Char('b'));

    // Worked row: "CR LF counts two" with limit 3 spends one unit on 'a' and two on CR LF, which
    // then travel as one space, so "bc" is cut and the reader sees "a ". A lone CR becomes a space
    // in the Plain form but is dropped in the LineBreaks form.
    const QList<TextCase> cases = {
        {"reserved characters", Input::Wide, "a&b<c>d\"e'f", P, -1, "a&b<c>d\"e'f"},
        {"reserved characters", Input::Wide, "a&b<c>d\"e'f", L, -1, "a&b<c>d\"e'f"},
        {"CR LF, plain", Input::Wide, "x\r\ny", P, -1, "x y"},
        {"CR LF, line breaks", Input::Wide, "x\r\ny", L, -1, "x\ny"},
        {"single CR, plain", Input::Wide, "x\ry", P, -1, "x y"},
        {"single CR, line breaks", Input::Wide, "x\ry", L, -1, "xy"},
        {"single LF, plain", Input::Wide, "x\ny", P, -1, "x y"},
        {"two line breaks", Input::Wide, "x\r\n\r\ny", L, -1, "x\n\ny"},
        {"two line breaks, plain", Input::Wide, "x\r\n\r\ny", P, -1, "x  y"},
        {"TAB", Input::Wide, "\tx", P, -1, " x"},
        {"TAB, line breaks", Input::Wide, "\tx", L, -1, " x"},
        {"control characters", Input::Wide,
         "a\x01"
         "b\x1F"
         "c\x0B"
         "d\x0C"
         "e",
         L, -1, "abcde"},
        {"NUL", Input::Utf16Le, QByteArray("a\0\0\0b\0", 6), P, -1, "ab"},
        {"typed reference", Input::Wide, "x &#xA; y", L, -1, "x &#xA; y"},
        {"typed entity", Input::Wide, "&amp;", P, -1, "&amp;"},
        {"Cyrillic", Input::Wide, "Заключение ЮЭ № 5", P, -1, "Заключение ЮЭ № 5"},
        {"pair", Input::Wide, emoji.toUtf8(), L, -1, emoji},
        {"cut", Input::Wide, "abc", P, 2, "ab"},
        {"a pair is not cut", Input::Wide, ("a" + emoji).toUtf8(), P, 2, "a"},
        {"a pair within the limit", Input::Wide, ("a" + emoji).toUtf8(), P, 3, "a" + emoji},
        {"removed characters do not count", Input::Wide,
         "\x01\x02"
         "ab",
         P, 2, "ab"},
        {"CR LF counts two", Input::Wide, "a\r\nbc", P, 3, "a "},
        {"UTF-8 input", Input::Utf8, "Берёза\r\n&", P, -1, "Берёза &"},
        {"invalid UTF-8", Input::Utf8,
         "a\xFF"
         "b",
         P, -1, QStringLiteral("a\uFFFDb")},
        {"cut UTF-8 sequence", Input::Utf8, "ab\xD0", P, -1, QStringLiteral("ab\uFFFD")},
        {"UTF-8 line breaks", Input::Utf8, "1\n2", L, -1, "1\n2"},
        {"UTF-8 cut", Input::Utf8, "ЖЖЖЖ", P, 3, "ЖЖЖ"},
        {"UTF-16LE", Input::Utf16Le, Le(QStringLiteral("Товар\r\n«А»")), L, -1, "Товар\n«А»"},
        {"UTF-16LE odd byte", Input::Utf16Le, Le(QStringLiteral("ab")) + "c", P, -1, "ab"},
        {"empty", Input::Utf16Le, QByteArray(), L, -1, ""},
    };
    // Cases built from texts that UTF-8 cannot carry.
    struct Special {
        const char* what;
        QString text;
        QString expected;
    };
    // Each special is written twice into one element, as a QString into "a" and as UTF-16LE bytes
    // into "b", and both must read back the same.
    const QList<Special> specials = {
        {"lone surrogate", lone, QStringLiteral("\uFFFDx")},
        {"non-characters", withNonChars, QStringLiteral("ab")},
    };

    // One writer and one document for all cases, so a single bad escape anywhere makes the whole
    // parse fail at the ASSERT below.
    TPacketXmlWriter w;
    w.Declaration();
    w.StartElement("cases");
    for (const TextCase& c : cases) {
        w.StartElement("v");
        switch (c.input) {
        case Input::Wide:
            w.Attribute("a", QString::fromUtf8(c.bytes), c.form, c.maxUnits);
            break;
        case Input::Utf8:
            w.AttributeUtf8("a", c.bytes.constData(), c.bytes.size(), c.form, c.maxUnits);
            break;
        case Input::Utf16Le:
            w.AttributeUtf16Le("a", c.bytes.constData(), c.bytes.size(), c.form, c.maxUnits);
            break;
        }
        w.EndElement();
    }
    for (const Special& s : specials) {
        w.StartElement("v");
        w.Attribute("a", s.text, P);
        w.AttributeUtf16Le("b", Le(s.text).constData(), Le(s.text).size(), L);
        w.EndElement();
    }
    w.EndElement();
    // Every StartElement has been matched by an EndElement, so no element is left open.
    ASSERT_EQ(w.Depth(), 0);
    const QByteArray xml = w.TakeText();

    const TXmlReadResult r = ReadXml(xml);
    ASSERT_TRUE(r.ok) << r.error.toStdString() << "\n" << xml.toStdString();
    // Children come back in writing order: case i is child i, and special i is child cases.size()
    // + i.
    ASSERT_EQ(r.root.children.size(), cases.size() + specials.size());
    for (int i = 0; i < cases.size(); ++i)
        EXPECT_EQ(r.root.children[i].Attr("a"), cases[i].expected) << cases[i].what;
    for (int i = 0; i < specials.size(); ++i) {
        const TXmlNode& n = r.root.children[cases.size() + i];
        EXPECT_EQ(n.Attr("a"), specials[i].expected) << specials[i].what;
        EXPECT_EQ(n.Attr("b"), specials[i].expected) << specials[i].what;
    }
    // The typed reference is escaped, the line break is the reference itself.
    EXPECT_TRUE(xml.contains("a=\"x &amp;#xA; y\""));
    // The LineBreaks form writes a break as the reference &#xA;, because an XML parser normalizes
    // a literal newline inside an attribute value to a space. The "CR LF, line breaks" case must
    // appear as exactly this text.
    EXPECT_TRUE(xml.contains("a=\"x&#xA;y\""));
}

// Checks self-closing empty elements, a signed 64-bit number written in full, and Rewind dropping
// output back to a mark.
TEST(PacketXmlWriter, ElementsNumbersAndRewinding) {
    TPacketXmlWriter w;
    w.Declaration();
    w.StartElement("dataPacket");
    w.AttributeNumber("n", -1234567890123LL);
    w.AttributeNumber("z", 0);
    w.AttributeAscii("d", "01.02.2024", 10);
    w.StartElement("row");
    w.AttributeNumber("id", 1);
    w.StartElement("empty");
    w.EndElement();
    w.EndElement();

    // A row that fails halfway is dropped as a whole.
    const TPacketXmlWriter::TMark mark = w.Mark();
    w.StartElement("row");
    w.AttributeNumber("id", 2);
    w.StartElement("expertiseList");
    w.StartElement("expertise");
    // Four open elements: dataPacket, row, expertiseList and expertise.
    ASSERT_EQ(w.Depth(), 4);
    // Everything written after the mark is dropped and the depth returns to its value at Mark, one
    // for the open dataPacket, so row 2 never reaches the text.
    w.Rewind(mark);
    ASSERT_EQ(w.Depth(), 1);

    w.StartElement("row");
    w.AttributeNumber("id", 3);
    // Back to a start tag that was still open: the element ends as an empty one again.
    const TPacketXmlWriter::TMark open = w.Mark();
    w.StartElement("expertiseList");
    w.AttributeAscii("x", "1", 1);
    w.Rewind(open);
    // After the rewind the row again has no child, so ending it gives <row id="3"/> rather than a
    // start and an end tag.
    w.EndElement();
    w.EndElement();
    const QByteArray xml = w.TakeText();
    // TakeText hands over the buffer and leaves the writer with nothing in it.
    EXPECT_EQ(w.Size(), 0);

    EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"));
    EXPECT_TRUE(xml.contains("<empty/>"));
    EXPECT_TRUE(xml.contains("<row id=\"3\"/>"));
    const TXmlReadResult r = ReadXml(xml);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.root.tag, QStringLiteral("dataPacket"));
    // Attributes come back in the order they were written; the number keeps its minus sign, and
    // zero is written as "0".
    EXPECT_EQ(r.root.attrs,
              (QList<QPair<QString, QString>>{{"n", "-1234567890123"}, {"z", "0"}, {"d", "01.02.2024"}}));
    ASSERT_EQ(r.root.children.size(), 2);
    EXPECT_EQ(r.root.children[0].Attr("id"), QStringLiteral("1"));
    ASSERT_EQ(r.root.children[0].children.size(), 1);
    EXPECT_EQ(r.root.children[0].children[0].tag, QStringLiteral("empty"));
    EXPECT_EQ(r.root.children[1].Attr("id"), QStringLiteral("3"));
    EXPECT_TRUE(r.root.children[1].children.isEmpty());
}

} // namespace
