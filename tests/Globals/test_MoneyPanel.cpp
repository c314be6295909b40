// The patterned panel: painted into an image under the offscreen platform and checked pixel by
// pixel; its drop-down arrow and clicks.

#include "Moneybar.h"
#include "TestApplication.h"

#include "ScriptedPrompter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>

namespace {

// Widgets can only be built once a QApplication exists, so the fixture's SetUp calls this before
// every test body; DropDownArrowBeforeTheCaption calls it again as well.
QApplication& App() {
    return qvtest::TestApplication<QApplication>("corvane-test");
}

// What lies behind the panel: shows where the panel paints nothing.
const QRgb kBehind = qRgb(0xFF, 0x00, 0xFF);

// The image is filled with kBehind before rendering, so any pixel the panel leaves unpainted stays
// magenta. The shadow test relies on that. Without QWidget::DrawWindowBackground in the flags, Qt
// does not fill the widget's background itself. The empty QRegion renders the whole widget.
QImage Render(TMoneyPanel& panel) {
    QImage image(panel.size(), QImage::Format_RGB32);
    image.fill(kBehind);
    panel.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// A pattern whose every pixel tells its own place.
QImage PlacePattern() {
    // Red grows with x and green with y, four steps per pixel, so in a 64×64 tile every pixel is
    // different. For example, (10, 3) is (40, 12, 0x80). A tile placed at the wrong offset
    // therefore shows up as a mismatch.
    QImage p(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            p.setPixel(x, y, qRgb(x * 4, y * 4, 0x80));
    return p;
}

// A panel with a font drawn without smoothing, so that text pixels have exact colours.
void PlainFont(TMoneyPanel& panel, const QColor& textColor) {
    // Without antialiasing each glyph pixel is exactly textColor, so ColumnsOf can match on exact
    // RGB. The fixed point size keeps the QFontMetrics the tests take from panel.font() in step
    // with what the panel draws.
    QFont f = panel.font();
    f.setStyleStrategy(QFont::NoAntialias);
    f.setPointSize(12);
    panel.setFont(f);
    QPalette pal = panel.palette();
    pal.setColor(QPalette::WindowText, textColor);
    panel.setPalette(pal);
}

// The columns where pixels of the given colour appear; {-1, -1} when none does.
std::pair<int, int> ColumnsOf(const QImage& image, QRgb colour) {
    // Columns are scanned from left to right. Each column stops at its first matching pixel, so
    // first ends up as the leftmost column holding the colour and last as the rightmost. For
    // example, ink in columns 12 to 40 gives {12, 40}.
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixel(x, y) == colour) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

// For press and double-click, the held buttons include the button itself. After a release or
// during a move, no button is held, and a move names no button of its own. sendEvent delivers the
// event synchronously, so counters and menu state can be checked on the very next line.
void SendMouse(QWidget& w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
    const Qt::MouseButtons buttons = (type == QEvent::MouseButtonRelease || type == QEvent::MouseMove)
                                         ? Qt::NoButton
                                         : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(pos), QPointF(w.mapToGlobal(pos)),
                      type == QEvent::MouseMove ? Qt::NoButton : button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

// The move comes first, then press and release at the same point, in the order a real click
// arrives.
void Click(QWidget& w, QPoint pos) {
    SendMouse(w, QEvent::MouseMove, pos);
    SendMouse(w, QEvent::MouseButtonPress, pos);
    SendMouse(w, QEvent::MouseButtonRelease, pos);
}

// Every test gets an application before it creates any widget.
class MoneyPanelTest : public ::testing::Test {
protected:
    void SetUp() override { App(); }
};

} // namespace

// The red colour is set, but the test expects the pattern to cover it completely.
TEST_F(MoneyPanelTest, ThePatternTilesFromTheTopLeftCornerAndHidesTheColour) {
    TMoneyPanel panel;
    panel.resize(150, 100);
    panel.SetBevelWidth(2);
    panel.SetColor(Qt::red);
    const QImage pattern = PlacePattern();
    panel.SetPattern(pattern);
    const QImage image = Render(panel);

    int mismatches = 0;
    // Only the inside is compared; two pixels on each side are skipped for the 2-pixel bevel.
    // Pixel (x, y) must equal pattern (x % 64, y % 64), so the tile is anchored at the panel's
    // corner (0, 0), not at the inner edge. For example, x = 2 maps to pattern column 2.
    for (int y = 2; y < 98; ++y)
        for (int x = 2; x < 148; ++x)
            mismatches += image.pixel(x, y) != pattern.pixel(x % 64, y % 64);
    EXPECT_EQ(mismatches, 0);
    // The ASSERT stops at the first red pixel, so a failure reports one coordinate instead of
    // thousands.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 150; ++x)
            ASSERT_NE(image.pixel(x, y), qRgb(255, 0, 0)) << x << "," << y;

    // The raised frame of two rings: highlight at the top and left, shadow at the bottom and right.
    const QRgb light = panel.palette().color(QPalette::Light).rgb();
    const QRgb dark = panel.palette().color(QPalette::Dark).rgb();
    // Ring k is row k and column k for the highlight, and row 99 - k and column 149 - k for the
    // shadow. The sample points (70, ·) and (·, 50) lie well away from the corners, where the
    // rings meet.
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(image.pixel(70, k), light) << k;
        EXPECT_EQ(image.pixel(k, 50), light) << k;
        EXPECT_EQ(image.pixel(70, 99 - k), dark) << k;
        EXPECT_EQ(image.pixel(149 - k, 50), dark) << k;
    }

    // The image was copied: changing the caller's image later changes nothing.
    QImage mine = PlacePattern();
    panel.SetPattern(mine);
    mine.fill(Qt::green);
    EXPECT_EQ(Render(panel).pixel(10, 10), pattern.pixel(10, 10));
}

TEST_F(MoneyPanelTest, FrameAndShadowFollowShadowAndBorder) {
    struct Case {
        bool shadow;
        bool border;
        const char* frame; // "raised", "flat" or "none"
    };
    // Without a shadow, the frame is raised whether or not a border is set. With a shadow, the
    // border turns a dark flat frame on or off.
    const Case cases[] = {
        {false, false, "raised"},
        {false, true, "raised"},
        {true, false, "none"},
        {true, true, "flat"},
    };
    const QRgb fill = qRgb(0x20, 0x60, 0x30);
    for (const Case& c : cases) {
        TMoneyPanel panel;
        panel.resize(60, 40);
        panel.SetColor(QColor(fill));
        panel.SetShadow(c.shadow);
        panel.SetBorder(c.border);
        const QImage image = Render(panel);
        const QRgb light = panel.palette().color(QPalette::Light).rgb();
        const QRgb dark = panel.palette().color(QPalette::Dark).rgb();
        // With the shadow on, the panel body shrinks by 2 to 58×38, which leaves room for the
        // strips. The edge samples are taken at right - 1 and bottom - 1, the body's last column
        // and row.
        const int right = c.shadow ? 58 : 60;
        const int bottom = c.shadow ? 38 : 40;
        const std::string what =
            std::string(c.shadow ? "shadow" : "no shadow") + (c.border ? ", border" : "");

        const QRgb top = image.pixel(20, 0);
        const QRgb low = image.pixel(20, bottom - 1);
        const QRgb rightEdge = image.pixel(right - 1, 20);
        if (std::string(c.frame) == "raised") {
            EXPECT_EQ(top, light) << what;
            EXPECT_EQ(image.pixel(0, 20), light) << what;
            EXPECT_EQ(low, dark) << what;
            EXPECT_EQ(rightEdge, dark) << what;
        } else if (std::string(c.frame) == "flat") {
            EXPECT_EQ(top, dark) << what;
            EXPECT_EQ(image.pixel(0, 20), dark) << what;
            EXPECT_EQ(low, dark) << what;
            EXPECT_EQ(rightEdge, dark) << what;
        } else {
            EXPECT_EQ(top, fill) << what;
            EXPECT_EQ(image.pixel(0, 20), fill) << what;
            EXPECT_EQ(low, fill) << what;
            EXPECT_EQ(rightEdge, fill) << what;
        }
        EXPECT_EQ(image.pixel(20, 20), fill) << what;

        // The 2-pixel strips at the right and bottom: the shadow bits where the shadow is on,
        // what lies behind elsewhere. The shadow begins 2 pixels in from the corners.
        if (!c.shadow)
            continue;
        // The shadow brush is tiled from the panel's corner, so strip pixel (x, y) takes brush bit
        // (x % 8, y % 8).
        const QImage bits = TMoneyPanel::ShadowBrushImage();
        int wrong = 0;
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 60; ++x) {
                if (x < 58 && y < 38)
                    continue; // the panel itself
                // Pixels with x < 2 or y < 2, at the top of the right strip and the left end of
                // the bottom strip, must stay kBehind even where the brush bit is set. Brush
                // pixels with zero alpha also leave kBehind untouched; they are never painted in
                // the fill colour.
                const bool inShadow = x >= 2 && y >= 2;
                const bool set = inShadow && qAlpha(bits.pixel(x % 8, y % 8)) != 0;
                wrong += image.pixel(x, y) != (set ? qRgb(0, 0, 0) : kBehind);
            }
        }
        EXPECT_EQ(wrong, 0) << what;
    }
}

TEST_F(MoneyPanelTest, ShadowBrushIsEveryOtherPixelOfEveryOtherRow) {
    const QImage bits = TMoneyPanel::ShadowBrushImage();
    ASSERT_EQ(bits.size(), QSize(8, 8));
    // Each row is read as one byte. The left shift before each OR puts pixel x = 0 in the most
    // significant bit and pixel x = 7 in the least.
    const unsigned char rows[8] = {0xAA, 0x00, 0x55, 0x00, 0xAA, 0x00, 0x55, 0x00};
    for (int y = 0; y < 8; ++y) {
        unsigned char got = 0;
        for (int x = 0; x < 8; ++x)
            got = static_cast<unsigned char>((got << 1) | (qAlpha(bits.pixel(x, y)) != 0 ? 1 : 0));
        EXPECT_EQ(got, rows[y]) << "row " << y;
    }
}

TEST_F(MoneyPanelTest, CaptionIsPlacedByAlignmentAndDrawnOnlyWhenNotEmpty) {
    const QRgb fill = qRgb(0xF0, 0xF0, 0xC0);
    const QRgb text = qRgb(0x00, 0x00, 0xC0);
    {
        TMoneyPanel panel;
        panel.resize(200, 40);
        panel.SetColor(QColor(fill));
        PlainFont(panel, QColor(text));
        // An empty caption must leave no text-coloured pixel anywhere.
        EXPECT_EQ(ColumnsOf(Render(panel), text).first, -1) << "no caption, no text";
    }
    struct Case {
        TAlignment alignment;
        const char* what;
    };
    const Case cases[] = {{TAlignment::taLeftJustify, "left"},
                          {TAlignment::taRightJustify, "right"},
                          {TAlignment::taCenter, "center"}};
    for (const Case& c : cases) {
        TMoneyPanel panel;
        panel.resize(200, 40);
        panel.SetColor(QColor(fill));
        PlainFont(panel, QColor(text));
        panel.SetCaption(QStringLiteral("Заключения"));
        panel.SetAlignment(c.alignment);
        const QImage image = Render(panel);
        const auto [first, last] = ColumnsOf(image, text);
        ASSERT_GE(first, 0) << c.what;
        // The expected left edge follows from the advance width. Left alignment starts at 12.
        // Right alignment ends 10 before the panel's 200-pixel edge. Centring splits the remaining
        // space. For example, a width of 100 gives x = 90 for right alignment and 50 for centre.
        const int width = QFontMetrics(panel.font()).horizontalAdvance(panel.Caption());
        int x = 12;
        if (c.alignment == TAlignment::taRightJustify)
            x = 200 - width - 10;
        else if (c.alignment == TAlignment::taCenter)
            x = (200 - width) / 2;
        // The ink of the glyphs lies within the advance from x, less the side bearings.
        const QFontMetrics fm(panel.font());
        // Glyph ink starts and ends inside the advance by the first and last characters' side
        // bearings. A 1-pixel tolerance absorbs the rounding between font metrics and rasterised
        // pixels.
        const int inkFirst = x + fm.leftBearing(panel.Caption().front());
        const int inkLast = x + width - 1 - fm.rightBearing(panel.Caption().back());
        EXPECT_NEAR(first, inkFirst, 1) << c.what;
        EXPECT_NEAR(last, inkLast, 1) << c.what;
        // Black is kept out of every colour here, so any black pixel can only come from the Font3D
        // copy.
        EXPECT_EQ(ColumnsOf(image, qRgb(0, 0, 0)).first, -1) << c.what << ": no black without Font3D";
    }
}

TEST_F(MoneyPanelTest, Font3DDrawsTheCaptionInBlackTwoPixelsDownAndRightFirst) {
    TMoneyPanel panel;
    panel.resize(200, 40);
    panel.SetColor(QColor(0xF0, 0xF0, 0xC0));
    PlainFont(panel, QColor(0x00, 0x00, 0xC0));
    panel.SetCaption(QStringLiteral("I"));
    panel.SetFont3D(true);
    const QImage image = Render(panel);
    // A single "I" is one stroke, so both copies cover narrow column ranges. The coloured caption
    // is drawn over the black copy, so black shows only on the side where it is offset.
    const auto [textFirst, textLast] = ColumnsOf(image, qRgb(0x00, 0x00, 0xC0));
    const auto [blackFirst, blackLast] = ColumnsOf(image, qRgb(0, 0, 0));
    ASSERT_GE(textFirst, 0);
    ASSERT_GE(blackFirst, 0);
    // The black copy shows beside the caption, 2 pixels further right.
    EXPECT_EQ(blackLast, textLast + 2);
}

TEST_F(MoneyPanelTest, DropDownArrowBeforeTheCaption) {
    App();
    const QRgb fill = qRgb(0xF0, 0xF0, 0xC0);
    const QRgb text = qRgb(0x00, 0x00, 0xC0);
    QMenu menu;
    menu.addAction(QStringLiteral("Первый"));
    for (bool font3D : {false, true}) {
        TMoneyPanel panel;
        panel.resize(200, 40);
        panel.SetColor(QColor(fill));
        PlainFont(panel, QColor(text));
        panel.SetCaption(QStringLiteral("Меню"));
        panel.SetFont3D(font3D);
        panel.SetDropDownMenu(&menu);
        const QImage image = Render(panel);
        const QFontMetrics fm(panel.font());
        // With a drop-down menu, the caption starts at 18 rather than the 12 used without one.
        const int x = 18; // the caption moves right to make room for the arrow
        const int y = (40 - fm.height()) / 2;
        // The arrow's left column sits half an 'H' advance plus 4 before the caption, but never
        // left of column 5. For example, an advance of 10 gives max(18 - 5 - 4, 5) = 9, while an
        // advance of 20 gives 4, which is clamped to 5. The arrow's top row is at ay - 1, about
        // the caption's vertical middle.
        const int ax = std::max(x - fm.horizontalAdvance(QLatin1Char('H')) / 2 - 4, 5);
        const int ay = y + fm.height() / 2;
        // Rows of 6, 6, 4, 2 and 1 pixels, narrowing downwards.
        const struct { int dy, from, to; } rows[] = {{-1, 0, 5}, {0, 0, 5}, {1, 1, 4}, {2, 2, 3}, {3, 3, 3}};
        // dx runs one column past each end of the widest row, so the checks also require the
        // pixels just outside every row to be off.
        for (const auto& r : rows) {
            for (int dx = -1; dx <= 6; ++dx) {
                const bool on = dx >= r.from && dx <= r.to;
                EXPECT_EQ(image.pixel(ax + dx, ay + r.dy) == text, on)
                    << "font3D " << font3D << " row " << r.dy << " column " << dx;
            }
        }
        // The two points show the black arrow moved 2 rows down with no sideways shift. The tip at
        // (ax + 3, ay + 3) reappears at ay + 5. Column 0 of the top row (dy = -1) lands at ay + 1,
        // where the coloured row only spans 1 to 4.
        if (font3D) {
            // The black arrow 2 pixels lower shows below the coloured one.
            EXPECT_EQ(image.pixel(ax + 3, ay + 5), qRgb(0, 0, 0));
            EXPECT_EQ(image.pixel(ax, ay + 1), qRgb(0, 0, 0));
        } else {
            EXPECT_NE(image.pixel(ax + 3, ay + 5), qRgb(0, 0, 0));
        }
    }
}

TEST_F(MoneyPanelTest, AnEmptyMenuIsRefusedAndThePreviousOneKept) {
    // The scoped prompter records every message the panel shows instead of opening a dialog, so
    // the test can count them.
    platform::ScriptedPrompter prompter;
    platform::ScopedPrompter scope(prompter);
    QMenu full;
    full.addAction(QStringLiteral("Пункт"));
    QMenu empty;
    TMoneyPanel panel;
    panel.SetDropDownMenu(&full);
    EXPECT_EQ(panel.DropDownMenu(), &full);
    EXPECT_TRUE(prompter.Calls().isEmpty());

    // An empty menu is not stored; the panel keeps the previous menu and shows one message.
    panel.SetDropDownMenu(&empty);
    EXPECT_EQ(panel.DropDownMenu(), &full);
    EXPECT_EQ(prompter.TextsOf(platform::PromptKind::ShowMessage), QStringList({"Cannot assign empty menu"}));

    // Passing nullptr is accepted and clears the menu without any further message, so the count
    // stays at 1.
    panel.SetDropDownMenu(nullptr);
    EXPECT_EQ(panel.DropDownMenu(), nullptr);
    EXPECT_EQ(prompter.Calls().size(), 1);
}

TEST_F(MoneyPanelTest, ClicksWithAndWithoutAMenu) {
    TMoneyPanel panel;
    panel.resize(200, 40);
    int clicks = 0, doubleClicks = 0;
    panel.OnClick = [&](TMoneyPanel&) { ++clicks; };
    panel.OnDblClick = [&](TMoneyPanel&) { ++doubleClicks; };

    Click(panel, QPoint(100, 20));
    EXPECT_EQ(clicks, 1);
    // A double click: press, release, double click, release gives one click and one double click.
    SendMouse(panel, QEvent::MouseButtonPress, QPoint(100, 20));
    SendMouse(panel, QEvent::MouseButtonRelease, QPoint(100, 20));
    SendMouse(panel, QEvent::MouseButtonDblClick, QPoint(100, 20));
    SendMouse(panel, QEvent::MouseButtonRelease, QPoint(100, 20));
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(doubleClicks, 1);

    // With a menu: only a click on the arrow's zone opens it, below the panel; no OnClick.
    QMenu menu;
    // Once a menu is set, none of the clicks below raises OnClick, not even the one at (100, 20)
    // outside the arrow zone. clicks stays at 2.
    menu.addAction(QStringLiteral("Пункт"));
    panel.SetDropDownMenu(&menu);
    panel.SetCaption(QStringLiteral("Меню"));
    Click(panel, QPoint(100, 20));
    EXPECT_FALSE(menu.isVisible());
    Click(panel, QPoint(16, 20)); // just beyond 5..15
    EXPECT_FALSE(menu.isVisible());
    Click(panel, QPoint(10, 26)); // just beyond 15..25
    EXPECT_FALSE(menu.isVisible());
    // The point (15, 25) is the inclusive corner of the zone, columns 5 to 15 and rows 15 to 25.
    // The menu then opens at the panel's bottom-left corner, (0, 40) in global coordinates.
    Click(panel, QPoint(15, 25));
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(menu.pos(), panel.mapToGlobal(QPoint(0, 40)));
    menu.hide();
    EXPECT_EQ(clicks, 2);

    // Centred, the zone starts 5 pixels before the centred caption.
    panel.SetAlignment(TAlignment::taCenter);
    // With centred alignment, the zone's left edge is the centred caption's x minus 5. The click
    // one pixel before it must not open the menu.
    const int ax = (200 - QFontMetrics(panel.font()).horizontalAdvance(panel.Caption())) / 2 - 5;
    Click(panel, QPoint(ax - 1, 20));
    EXPECT_FALSE(menu.isVisible());
    Click(panel, QPoint(ax, 20));
    EXPECT_TRUE(menu.isVisible());
    menu.hide();
}

TEST_F(MoneyPanelTest, TheLeftPanelPatternIsAFixedSeamlessTile) {
    const QImage a = MoneyPanelPattern();
    ASSERT_EQ(a.size(), QSize(64, 64));
    EXPECT_EQ(a, MoneyPanelPattern());
    // Not a plain colour, and no hard edge where tiles meet: neighbouring pixels across the seam
    // differ no more than the largest step inside the tile.
    auto step = [](QRgb p, QRgb q) {
        // A step is the largest difference in any one colour channel between two pixels.
        return std::max(
            {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
    };
    int inside = 0, seam = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 63; ++x) {
            // The second call swaps the coordinates, so the same loop also measures vertical
            // neighbours down each column.
            inside = std::max(inside, step(a.pixel(x, y), a.pixel(x + 1, y)));
            inside = std::max(inside, step(a.pixel(y, x), a.pixel(y, x + 1)));
        }
        // The seam pairs column 63 with column 0 and row 63 with row 0, the pixels that touch when
        // tiles are laid side by side.
        seam = std::max(seam, step(a.pixel(63, y), a.pixel(0, y)));
        seam = std::max(seam, step(a.pixel(y, 63), a.pixel(y, 0)));
    }
    // inside > 0 rules out a tile of one plain colour. seam <= inside means no jump across a tile
    // edge is bigger than the biggest jump within the tile.
    EXPECT_GT(inside, 0);
    EXPECT_LE(seam, inside);
}
