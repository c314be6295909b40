// Millimetres to dots, font fitting and word-wrapped printing with a line budget.

#include "ZQText.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QTextItem>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

namespace {

// Tests the conversion of millimetres and tenths of a millimetre to printer dots, the choice of a
// font size that makes a text fill a given width, and word-wrapped printing with a line budget.
// App creates the single QApplication that the font calls need, and each test that measures or
// draws calls it first. Font fitting is checked against a bitmap whose resolution is 4960 dots per
// 297 mm. Printing goes to RecordingDevice, whose engine stores the text and integer position of
// each drawn run. MonoCanvas sets a fixed-pitch font on that device, so line widths can be stated
// in characters.
QApplication& App() {
    // argc and argv are static because QApplication keeps referring to them for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "test_ZQText";
    static char* argv[] = {name, nullptr};
    // A function-local static is built on the first call only, so repeated calls across tests
    // share one application.
    static QApplication app(argc, argv);
    return app;
}

struct Drawn {
    QString text;
    int x;
    int y;
};

// A paint device that records where each text is drawn.
class RecordingEngine : public QPaintEngine {
public:
    std::vector<Drawn> drawn;
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    // The float position is rounded so that tests can compare it exactly with integer coordinates.
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        drawn.push_back({item.text(), qRound(p.x()), qRound(p.y())});
    }
    Type type() const override { return User; }
};

class RecordingDevice : public QPaintDevice {
public:
    RecordingEngine engine;
    // paintEngine is const, but QPainter needs a mutable engine to record into.
    QPaintEngine* paintEngine() const override { return const_cast<RecordingEngine*>(&engine); }

protected:
    // Reports a page of 4960 × 3508 dots over 297 × 210 mm. The 424 dpi matches that width: 4960 /
    // (297 / 25.4) ≈ 424.2.
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth:
            return 4960;
        case PdmHeight:
            return 3508;
        case PdmWidthMM:
            return 297;
        case PdmHeightMM:
            return 210;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 424;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return INT_MAX;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
        default:
            return 0;
        }
    }
};

// A page bitmap of 4960 dots over 297 mm.
QImage PageBitmap() {
    // 4960 / 0.297 ≈ 16700 dots per metre, the same resolution as the recording device, on a small
    // 200×200 bitmap.
    QImage image(200, 200, QImage::Format_RGB32);
    image.setDotsPerMeterX(qRound(4960 / 0.297));
    image.setDotsPerMeterY(qRound(4960 / 0.297));
    image.fill(Qt::white);
    return image;
}

} // namespace

TEST(ZQText, MillimetresToDots) {
    struct Case {
        int32_t (*fn)(int32_t, int32_t, int32_t);
        int32_t value, resolution, sizeMm, dots;
    };
    // The expected values are value × resolution / size, truncated. For example 280 × 4960 / 297 =
    // 4676.09 gives 4676, and 500 × 4960 / 2970 = 835.01 gives 835.
    const Case cases[] = {
        {MmToDotsX, 280, 4960, 297, 4676},
        {MmToDotsY, 195, 3508, 210, 195 * 3508 / 210},
        {MmToDotsX, 0, 4960, 297, 0},
        {TenthMmToDots, 500, 4960, 297, 835},
        {TenthMmToDots, 2800, 4960, 297, 2800 * 4960 / 2970},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.fn(c.value, c.resolution, c.sizeMm), c.dots) << c.value << " " << c.resolution;
}

TEST(ZQText, MillimetresToDotsFailures) {
    struct Case {
        int32_t (*fn)(int32_t, int32_t, int32_t);
        int32_t value, resolution, sizeMm;
        const char* text;
    };
    const Case cases[] = {
        {MmToDotsX, 1 << 20, 1 << 12, 297, "error of the function MmToDotsX"}, // product overflows
        {MmToDotsY, 10, 100, 0, "error of the function MmToDotsY"},
        {TenthMmToDots, 10, 100, 1 << 30, "error of the function TenthMmToDots"}, // SizeMm × 10 overflows
    };
    for (const Case& c : cases) {
        try {
            c.fn(c.value, c.resolution, c.sizeMm);
            ADD_FAILURE() << "no failure for " << c.text;
        } catch (const ZQTextExt& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.text));
        }
    }
}

TEST(ZQText, CalculateFontSize10FitsTheBitmapsMetrics) {
    App();
    QImage image = PageBitmap();
    QPainter painter(&image);
    painter.setFont(QFont(QStringLiteral("Liberation Serif")));
    struct Case {
        QByteArray text;
        int32_t width; // tenths of a millimetre
    };
    // Widths are in tenths of a millimetre.
    const Case cases[] = {{"1", 50}, {"\xd8", 100}, {"12", 120}, {"i", 30}};
    for (const Case& c : cases) {
        const int size = CalculateFontSize10(painter, c.width, 4960, 297, c.text);
        EXPECT_EQ(painter.font().pointSize(), size);
        const int measured =
            QFontMetrics(painter.font(), &image)
                .horizontalAdvance(QString::fromLatin1(c.text).replace(QChar(0xd8), QChar(0x0428)));
        // The fitted width must fall between half a millimetre below the target and the target
        // itself.
        EXPECT_GE(measured, TenthMmToDots(c.width - 5, 4960, 297))
            << c.text.toStdString() << " size " << size;
        EXPECT_LE(measured, TenthMmToDots(c.width, 4960, 297)) << c.text.toStdString() << " size " << size;
    }
}

TEST(ZQText, CalculateFontSizeFitsWithinTwoMillimetres) {
    App();
    QImage image = PageBitmap();
    QPainter painter(&image);
    painter.setFont(QFont(QStringLiteral("Liberation Serif")));
    struct Case {
        QByteArray text;
        int32_t width; // millimetres
        unsigned style;
    };
    // 150 points is the start; the fit lies below and above it.
    const Case cases[] = {{"1234567890", 100, 0}, {"12345", 100, fsBold}, {"12", 30, fsItalic}};
    for (const Case& c : cases) {
        const int size = CalculateFontSize(painter, c.width, 4960, 297, c.text, c.style);
        EXPECT_EQ(painter.font().pointSize(), size);
        // The style bits must show up in the painter's font as bold and italic.
        EXPECT_EQ(painter.font().bold(), (c.style & fsBold) != 0);
        EXPECT_EQ(painter.font().italic(), (c.style & fsItalic) != 0);
        const int measured =
            QFontMetrics(painter.font(), &image).horizontalAdvance(QString::fromLatin1(c.text));
        EXPECT_GE(measured, MmToDotsX(c.width - 2, 4960, 297)) << c.text.toStdString() << " size " << size;
        EXPECT_LE(measured, MmToDotsX(c.width + 2, 4960, 297)) << c.text.toStdString() << " size " << size;
    }
}

TEST(ZQText, FontSizesAbove255Fail) {
    App();
    QImage image = PageBitmap();
    QPainter painter(&image);
    painter.setFont(QFont(QStringLiteral("Liberation Serif")));
    // One letter 270 mm wide needs far more than 255 points.
    try {
        // 2700 tenths is 270 mm for a single character, and the case expects the fit to fail on
        // the size limit.
        CalculateFontSize10(painter, 2700, 4960, 297, "\xd8");
        ADD_FAILURE() << "no failure";
    } catch (const ZQTextExt& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("error of the function CalculateFontSize10"));
    }
    try {
        CalculateFontSize(painter, 270, 4960, 297, "1", 0);
        ADD_FAILURE() << "no failure";
    } catch (const ZQTextExt& e) {
        // The message must carry something after the fixed prefix. Only its length is checked.
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("error of the function CalculateFontSize ")));
        EXPECT_GT(e.Message().size(), QStringLiteral("error of the function CalculateFontSize ").size());
    }
}

namespace {

// A fixed-pitch font makes every line's width its count of characters × one advance.
struct MonoCanvas {
    RecordingDevice device;
    QPainter painter;
    double advance = 0; // of one character
    int ascent = 0;
    // App() has to run before the font is built. The painter is begun on the device before the
    // metrics are taken, so they use the device's 424 dpi.
    MonoCanvas() {
        App();
        painter.begin(&device);
        QFont font(QStringLiteral("Liberation Mono"));
        font.setPointSize(10);
        painter.setFont(font);
        QFontMetrics fm(painter.font(), &device);
        // Averaging over 100 characters keeps the fractional advance that one character's integer
        // width would lose.
        advance = fm.horizontalAdvance(QString(100, QLatin1Char('a'))) / 100.0;
        ascent = fm.ascent();
    }
    // The dots of n characters, with half a character to spare for a line width.
    int Line(int n) const { return qRound((n + 0.5) * advance); }
    // The exact width of n characters, used for indents.
    int Chars(int n) const { return qRound(n * advance); }
};

} // namespace

TEST(ZQText, WrapsWordsIntoLines) {
    struct Case {
        const char* name;
        QByteArray text;
        int width;  // characters
        int indent; // characters
        std::vector<QString> lines;
    };
    // Continuation lines keep the blank that separated them from the previous line, as in " ccc".
    // With an indent of 3 in a line of 7.5 characters, the first line has 4.5 characters left, so
    // only "aaa" fits.
    const Case cases[] = {
        {"fits", "aaa bbb", 10, 0, {"aaa bbb"}},
        {"wraps", "aaa bbb ccc", 7, 0, {"aaa bbb", " ccc"}},
        {"indent narrows the first line only", "aaa bbb ccc dd", 7, 3, {"aaa", " bbb", " ccc dd"}},
        {"blank line with carriage returns ends the text", "aaa\r\n\r\nbbb", 10, 0, {"aaa"}},
        {"bare line feeds do not", "aaa\n\nbbb\nccc", 10, 0, {"aaa", "bbb", "ccc"}},
        {"carriage returns are dropped", "aa\r\nbb\r", 10, 0, {"aa", "bb"}},
        {"a word wider than the line takes the rest",
         "wwwwwwwwww aa bb\ncc",
         5,
         0,
         {"wwwwwwwwww aa bb", "cc"}},
        {"trailing blanks end a paragraph", "aaa bbb   \nc", 4, 0, {"aaa", " bbb", "c"}},
        {"empty text", "", 10, 0, {}},
    };
    for (const Case& c : cases) {
        MonoCanvas canvas;
        // The half character to spare makes exactly width characters fit while width + 1 do not.
        const int width = canvas.Line(c.width);
        const int indent = canvas.Chars(c.indent);
        const int top = 100, step = 50, left = 20;
        const int taken = MemoPrint(canvas.painter, c.text, top, step, left, width, indent, 100, 1);
        EXPECT_EQ(taken, static_cast<int>(c.lines.size())) << c.name;
        // The count must not depend on the top or the step, so zeros there must give the same
        // number of lines.
        EXPECT_EQ(CountLinesMemo(canvas.painter, c.text, 0, 0, width, indent), taken) << c.name;
        ASSERT_EQ(canvas.device.engine.drawn.size(), c.lines.size()) << c.name;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const Drawn& d = canvas.device.engine.drawn[i];
            EXPECT_EQ(d.text, c.lines[i]) << c.name << " line " << i;
            EXPECT_EQ(d.x, left + (i == 0 ? indent : 0)) << c.name << " line " << i;
            // Text is drawn at its baseline, so each line's y is its top plus the font ascent.
            EXPECT_EQ(d.y, top + step * static_cast<int>(i) + canvas.ascent) << c.name << " line " << i;
        }
    }
}

TEST(ZQText, FromLineAndMaxLines) {
    const QByteArray text = "aa bb cc dd ee";
    struct Case {
        int maxLines, fromLine;
        int taken;
        std::vector<int> drawnLines; // numbers of the lines drawn, from 0
    };
    const Case cases[] = {
        {100, 1, 5, {0, 1, 2, 3, 4}},
        {100, 3, 5, {2, 3, 4}},
        {2, 1, 2, {0, 1}},
        {1, 3, 3, {2}},
        {100, 9, 5, {}},
    };
    MonoCanvas all;
    const int width = all.Line(3);
    const int indent = all.Chars(1);
    // A full print gives the reference position of every line.
    ASSERT_EQ(MemoPrint(all.painter, text, 10, 40, 5, width, indent, 100, 1), 5);
    for (const Case& c : cases) {
        MonoCanvas canvas;
        EXPECT_EQ(MemoPrint(canvas.painter, text, 10, 40, 5, width, indent, c.maxLines, c.fromLine), c.taken)
            << c.maxLines << "/" << c.fromLine;
        const auto& drawn = canvas.device.engine.drawn;
        ASSERT_EQ(drawn.size(), c.drawnLines.size()) << c.maxLines << "/" << c.fromLine;
        for (size_t i = 0; i < drawn.size(); ++i) {
            // Lines drawn after a skipped start keep the positions they have in the full print, so
            // skipped lines still use their vertical slots.
            const Drawn& same = all.device.engine.drawn[c.drawnLines[i]];
            EXPECT_EQ(drawn[i].text, same.text);
            EXPECT_EQ(drawn[i].x, same.x);
            EXPECT_EQ(drawn[i].y, same.y);
        }
    }
    // A budget of 0 or a first line of 0 is rejected before anything is drawn.
    for (const auto& [maxLines, fromLine] : {std::pair{0, 1}, std::pair{1, 0}}) {
        MonoCanvas canvas;
        try {
            MemoPrint(canvas.painter, text, 0, 10, 0, width, 0, maxLines, fromLine);
            ADD_FAILURE() << "no failure for " << maxLines << "/" << fromLine;
        } catch (const ZQTextExt& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("error of the function MemoPrint"));
        }
        EXPECT_TRUE(canvas.device.engine.drawn.empty());
    }
}
