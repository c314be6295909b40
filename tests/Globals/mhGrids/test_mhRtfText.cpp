// The reader of the rich text of RTF cells, and the writer of the rich-text editor.

#include "mhRtfText.h"
#include "GridFixture.h"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace gridtest;

namespace {

// Runs as "<flags>text", flags among b, i, u, fsN and c#rrggbb; paragraphs joined by "|".
QString Dump(const TRtfDocument& doc) {
    QStringList paragraphs;
    for (const auto& p : doc.Paragraphs) {
        QString out;
        for (const auto& r : p.Runs) {
            QStringList flags;
            if (r.Bold)
                flags << "b";
            if (r.Italic)
                flags << "i";
            if (r.Underline)
                flags << "u";
            if (r.FontSize)
                flags << QString("fs%1").arg(r.FontSize);
            if (r.Color.isValid())
                flags << "c" + r.Color.name();
            out += "<" + flags.join(",") + ">" + r.Text;
        }
        paragraphs << out;
    }
    return paragraphs.join("|");
}

struct RtfCase {
    const char* name;
    QByteArray rtf;
    QString expected;
};

TEST(RtfReader, ReadsTextParagraphsAndFormats) {
    const RtfCase cases[] = {
        {"plain text", "{\\rtf1\\ansi Hello world}", "<>Hello world"},
        {"paragraphs", "{\\rtf1 one\\par two\\par}", "<>one|<>two"},
        {"last paragraph without par", "{\\rtf1 a\\par b}", "<>a|<>b"},
        {"empty paragraph", "{\\rtf1 a\\par\\par b}", "<>a||<>b"},
        {"backslash newline is a paragraph", "{\\rtf1 a\\\nb}", "<>a|<>b"},
        {"bold and b0", "{\\rtf1 a \\b bold\\b0  c}", "<>a <b>bold<> c"},
        {"italic, underline and their ends", "{\\rtf1 \\i it\\i0 \\ul un\\ulnone x\\ul y\\ul0 z}",
         "<i>it<u>un<>x<u>y<>z"},
        {"font sizes", "{\\rtf1 \\fs20 small \\fs32 big}", "<fs20>small <fs32>big"},
        {"colours of the colour table",
         "{\\rtf1{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green128\\blue0;}\\cf1 red\\cf2 green\\cf0 auto}",
         "<c#ff0000>red<c#008000>green<>auto"},
        {"colour index outside the table", "{\\rtf1{\\colortbl ;\\red1\\green2\\blue3;}\\cf7 x}", "<>x"},
        {"groups restore the formatting", "{\\rtf1 a{\\b b{\\i c}d}e}", "<>a<b>b<b,i>c<b>d<>e"},
        {"plain resets", "{\\rtf1\\b\\i\\fs28 x\\plain y}", "<b,i,fs28>x<>y"},
        {"hex bytes of 1251", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}", "<>Привет"},
        {"hex bytes of 1252", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9}", QString::fromUtf8("<>café")},
        {"hex bytes without a code page are 1251", "{\\rtf1 \\'c0\\'c1}", "<>АБ"},
        {"unicode with its fallback", "{\\rtf1 \\u1055?\\u1088?}", "<>Пр"},
        {"unicode with two fallback bytes", "{\\rtf1\\uc2 \\u1055\\'3f\\'3fx}", "<>Пx"},
        {"unicode without fallback", "{\\rtf1\\uc0 \\u1055 x}", "<>Пx"},
        {"negative unicode", "{\\rtf1 \\u-3913?}", QString("<>") + QChar(0xF0B7)},
        {"fallback ends with its group", "{\\rtf1\\uc3 {\\u1055?}x}", "<>Пx"},
        {"unknown control words", "{\\rtf1 a\\foo123 b\\qc c\\sa-20 d}", "<>abcd"},
        {"ignorable and hidden destinations",
         "{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}{\\*\\generator Riched20;}{\\*\\foo bar {baz}}text}", "<>text"},
        {"info and style sheet", "{\\rtf1{\\info{\\title T}{\\author A}}{\\stylesheet{\\s0 Normal;}}x}", "<>x"},
        {"field shows its result", "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt shown}}}", "<>shown"},
        {"escaped characters", "{\\rtf1 a\\\\b\\{c\\}}", "<>a\\b{c}"},
        {"line and tab", "{\\rtf1 a\\line b\\tab c}", QString("<>a") + QChar::LineSeparator + "b\tc"},
        {"symbols", "{\\rtf1 \\ldblquote x\\rdblquote\\~\\emdash}",
         QString("<>") + QChar(0x201C) + "x" + QChar(0x201D) + QChar(0x00A0) + QChar(0x2014)},
        {"line ends in the source are not text", "{\\rtf1 a\r\nb}", "<>ab"},
        {"binary data is skipped", "{\\rtf1 a\\bin3 {}}b}", "<>ab"},
        {"a document of a rich edit",
         "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl{\\f0\\fnil\\fcharset204 Tahoma;}}\r\n"
         "{\\*\\generator Msftedit 5.41.21.2510;}\\viewkind4\\uc1\\pard\\f0\\fs16\\'d2\\'e5\\'ea\\'f1\\'f2 "
         "\\b\\'e6\\'e8\\'f0\\'ed\\'fb\\'e9\\b0\\par\r\n}\r\n",
         "<fs16>Текст <b,fs16>жирный"},
        {"unbalanced groups", "{\\rtf1 a}}}b{", "<>ab"},
        {"not rtf: lines of 1251 text", "one\r\ntwo", "<>one|<>two"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Dump(ReadRtf(c.rtf)), c.expected);
    }
}

TEST(RtfReader, TellsRtfFromPlainText) {
    EXPECT_TRUE(IsRtf("{\\rtf1 x}"));
    EXPECT_TRUE(IsRtf("\r\n  {\\rtf1 x}"));
    EXPECT_FALSE(IsRtf("rtf1"));
    EXPECT_FALSE(IsRtf("{\\rt"));
    EXPECT_FALSE(IsRtf(""));
}

TEST(RtfWriter, WhatItWritesReadsBackWithItsFormats) {
    WithApp app;
    QTextDocument doc;
    QFont base("Liberation Sans");
    base.setPointSize(10);
    doc.setDefaultFont(base);
    QTextCursor cursor(&doc);
    QTextCharFormat plain;
    cursor.insertText("Обычный {x}\\ ", plain);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText("жирный", bold);
    cursor.insertBlock();
    QTextCharFormat mixed;
    mixed.setFontItalic(true);
    mixed.setFontUnderline(true);
    mixed.setFontPointSize(14);
    mixed.setForeground(QColor(200, 10, 20));
    cursor.insertText("курсив", mixed);
    cursor.insertText("\t", plain);
    cursor.insertBlock();
    cursor.insertBlock();
    cursor.insertText("end", plain);

    const QByteArray rtf = WriteRtf(doc);
    EXPECT_TRUE(IsRtf(rtf));
    // Only ASCII in the bytes: every other character is a \u escape.
    for (const char b : rtf)
        EXPECT_LT(static_cast<unsigned char>(b), 0x80);
    EXPECT_EQ(Dump(ReadRtf(rtf)), "<>Обычный {x}\\ <b>жирный|<i,u,fs28,c#c80a14>курсив<>\t||<>end");

    // And into a document again: the same text and formats.
    QTextDocument again;
    again.setDefaultFont(base);
    RtfToTextDocument(ReadRtf(rtf), again);
    EXPECT_EQ(again.toPlainText(), doc.toPlainText());
    EXPECT_EQ(WriteRtf(again), rtf);
}

} // namespace
