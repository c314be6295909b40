// The reader of the rich text of RTF cells, and the writer of the rich-text editor.

#include "mhRtfText.h"
#include "mhTntDBRichEdit.h"
#include "GridFixture.h"
#include "PeakMemory.h"

#include "ClientDataSet.h"
#include "DataSource.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <algorithm>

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
        {"groups deeper than kept are text of the deepest kept",
         "{\\rtf1 a" + QByteArray(150, '{') + "\\b deep" + QByteArray(150, '}') + " after}", "<>a<b>deep<> after"},
        {"formatting inside groups deeper than kept stays in the deepest kept",
         "{\\rtf1 " + QByteArray(120, '{') + "{\\i x}y" + QByteArray(120, '}') + "z}", "<i>xy<>z"},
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

// ---- rich text from stored data: time and memory bounded ----

// Bold switched on and off switches times: "x", " y", "x", " y"... in runs of their own.
QByteArray BoldSwitches(int switches) {
    QByteArray rtf = "{\\rtf1\\ansi ";
    for (int i = 0; i < switches / 2; ++i)
        rtf += "\\b x\\b0  y";
    return rtf + "}";
}

// An RTF BLOB in a memory data set, as an RTF cell paints it and as the rich-text editor shows it.
class StoredRtf : public ::testing::Test, protected WithApp {
protected:
    void SetUp() override {
        data.FieldDefs().Add("rtf", ftBlob);
        data.CreateDataSet();
    }
    void Store(const QByteArray& rtf) {
        data.EmptyDataSet();
        data.Append();
        data.FieldByName("rtf")->SetAsBytes(rtf);
        data.Post();
    }
    // Milliseconds of painting the stored text into a cell of 500 x 120 pixels: read, made into a
    // document, laid out at the cell's width and drawn.
    qint64 PaintCell(QString* shown = nullptr) {
        QElapsedTimer timer;
        timer.start();
        QTextDocument document;
        document.setDocumentMargin(0);
        document.setUndoRedoEnabled(false);
        RtfToTextDocument(ReadRtfOfField(*data.FieldByName("rtf")), document);
        document.setTextWidth(500);
        QImage cell(500, 120, QImage::Format_ARGB32_Premultiplied);
        cell.fill(Qt::white);
        QPainter painter(&cell);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(0, 0, 500, 120);
        document.documentLayout()->draw(&painter, context);
        painter.end();
        const qint64 ms = timer.elapsed();
        if (shown)
            *shown = document.toPlainText();
        return ms;
    }
    // Milliseconds of the rich-text editor taking the stored text and painting it.
    qint64 ShowEditor() {
        TTntDBRichEdit editor;
        editor.resize(500, 120);
        QElapsedTimer timer;
        timer.start();
        editor.SetDataSource(&source);
        editor.SetDataField("rtf");
        editor.show();
        editor.grab();
        const qint64 ms = timer.elapsed();
        EXPECT_FALSE(editor.document()->isEmpty());
        return ms;
    }

    TClientDataSet data;
    TDataSource source{&data};
};

// Laying the text out takes time in proportion to its length, not to the square of its format
// changes: 20,000 took twelve seconds a paint when every run was laid out anew, 200,000 hours.
TEST_F(StoredRtf, ManyFormatChangesPaintInTimeInProportionToTheirLength) {
    for (const int switches : {20000, 200000}) {
        SCOPED_TRACE(switches);
        const QByteArray rtf = BoldSwitches(switches);
        Store(rtf);
        QString shown;
        const qint64 paint = PaintCell(&shown);
        const qint64 editor = ShowEditor();
        std::printf("%d bold switches (%lld KiB): cell %lld ms, editor %lld ms\n", switches,
                    static_cast<long long>(rtf.size() / 1024), static_cast<long long>(paint),
                    static_cast<long long>(editor));
        EXPECT_LT(paint, 8000);
        EXPECT_LT(editor, 8000);
        // Every character stays; the formats of the first runs too.
        EXPECT_EQ(shown.size(), switches / 2 * 3);
        const TRtfDocument read = ReadRtf(rtf);
        ASSERT_EQ(read.Paragraphs.size(), 1u);
        ASSERT_GE(read.Paragraphs[0].Runs.size(), 2u);
        EXPECT_TRUE(read.Paragraphs[0].Runs[0].Bold);
        EXPECT_FALSE(read.Paragraphs[0].Runs[1].Bold);
    }
}

// "{\rtf1" and 600,000 forced line breaks (3.6 MB): in one paragraph they never finished their
// layout (550,000 took 0.6 s). A paragraph keeps a bounded number of them and the rest begin
// paragraphs of their own, so every line stays where it was and the text paints at once.
TEST_F(StoredRtf, ManyForcedLineBreaksPaintAtOnceAndKeepEveryLine) {
    constexpr int kBreaks = 600000;
    QByteArray rtf = "{\\rtf1";
    rtf.reserve(6 * kBreaks + 16);
    for (int i = 0; i < kBreaks; ++i)
        rtf += "\\line ";
    rtf += "end}";
    ASSERT_GE(rtf.size(), 3600000);

    const TRtfDocument read = ReadRtf(rtf);
    qsizetype most = 0;
    qsizetype breaks = 0;
    for (const auto& p : read.Paragraphs) {
        const qsizetype n = p.PlainText().count(QChar::LineSeparator);
        most = std::max(most, n);
        breaks += n;
    }
    // Checked before any layout, which would not end on one paragraph of them all.
    ASSERT_LE(most, 1000);
    EXPECT_EQ(breaks + qsizetype(read.Paragraphs.size()) - 1, kBreaks);
    EXPECT_EQ(read.Paragraphs.back().PlainText().right(3), QString("end"));

    // A paragraph ended by \par keeps its own count: the bound is per paragraph.
    QByteArray two = "{\\rtf1 a";
    for (int i = 0; i < 1500; ++i)
        two += "\\line ";
    two += "b\\par c";
    for (int i = 0; i < 999; ++i)
        two += "\\line ";
    two += "d}";
    const TRtfDocument split = ReadRtf(two);
    ASSERT_EQ(split.Paragraphs.size(), 3u);
    EXPECT_EQ(split.Paragraphs[0].PlainText(), "a" + QString(1000, QChar::LineSeparator));
    EXPECT_EQ(split.Paragraphs[1].PlainText(), QString(499, QChar::LineSeparator) + "b");
    EXPECT_EQ(split.Paragraphs[2].PlainText(), "c" + QString(999, QChar::LineSeparator) + "d");

    Store(rtf);
    QString shown;
    const qint64 paint = PaintCell(&shown);
    const qint64 editor = ShowEditor();
    std::printf("600,000 forced line breaks (%lld KiB): cell %lld ms, editor %lld ms\n",
                static_cast<long long>(rtf.size() / 1024), static_cast<long long>(paint),
                static_cast<long long>(editor));
    // Some hundred milliseconds here, seconds in the sanitizer build; laid out as one paragraph
    // they never finished.
    EXPECT_LT(paint, 30000);
    EXPECT_LT(editor, 30000);
    EXPECT_EQ(shown, QString(kBreaks, QLatin1Char('\n')) + "end");
}

// A group keeps a copy of the formatting it began with: a text of braces alone keeps no more of
// them than the depth kept, and paints at once.
TEST_F(StoredRtf, DeeplyNestedGroupsTakeNoMemoryForTheirDepth) {
    constexpr int kBraces = 8 * 1024 * 1024;
    QByteArray rtf = "{\\rtf1 ";
    rtf += QByteArray(kBraces, '{');
    rtf += "deep";
    rtf += QByteArray(kBraces, '}');
    rtf += "}";
    Store(rtf);
    rtf = QByteArray();
    ASSERT_TRUE(peakmemory::Reset());
    const qint64 before = peakmemory::PeakKib();
    QString shown;
    const qint64 paint = PaintCell(&shown);
    const qint64 editor = ShowEditor();
    const qint64 grown = peakmemory::PeakKib() - before;
    std::printf("16 MiB of braces: cell %lld ms, editor %lld ms, peak +%lld KiB\n", static_cast<long long>(paint),
                static_cast<long long>(editor), static_cast<long long>(grown));
    EXPECT_EQ(shown, QString("deep"));
    EXPECT_LT(paint, 20000);
    EXPECT_LT(editor, 20000);
    // The BLOB is read twice (16 MiB each); a formatting copy per brace took gigabytes.
    if (peakmemory::Meaningful()) {
        EXPECT_LT(grown, 96 * 1024) << "KiB above the resident memory before";
    }
}

// The runs of a long text of format changes, read, made into a document and laid out, take a
// small multiple of the text's own size.
TEST_F(StoredRtf, ManyFormatChangesTakeASmallMultipleOfTheirSize) {
    const QByteArray rtf = BoldSwitches(400000);
    Store(rtf);
    ASSERT_TRUE(peakmemory::Reset());
    const qint64 before = peakmemory::PeakKib();
    const qint64 paint = PaintCell();
    const qint64 grown = peakmemory::PeakKib() - before;
    std::printf("400,000 bold switches (%lld KiB): cell %lld ms, peak +%lld KiB\n",
                static_cast<long long>(rtf.size() / 1024), static_cast<long long>(paint),
                static_cast<long long>(grown));
    EXPECT_LT(paint, 20000);
    if (peakmemory::Meaningful()) {
        EXPECT_LT(grown, 16 * rtf.size() / 1024) << "KiB above the resident memory before";
    }
}

} // namespace
