// The wait window: its show delay and fade, the progress strip and the text as painted, the
// property protocol with its checks and time-outs, dragging, and a run on a real X server.

#include "WindowThread.h"
#include "TestApplication.h"
#include "TestXvfb.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace ThreadWindowMsg;

namespace {

QGuiApplication& App() {
    // Each test calls this first so a QGuiApplication exists before windows, fonts or painters are
    // used.
    return qvtest::TestApplication<QGuiApplication>("corvane-wait-window-test");
}

// Waits up to ms for pred to hold.
bool Eventually(const std::function<bool()>& pred, int ms = 3000) {
    // Polls every 2 ms until the deadline; the call after the loop gives a condition that turns
    // true right at the deadline one last chance.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

// Holds for ms that pred never turns true.
bool StaysFalse(const std::function<bool()>& pred, int ms) {
    // The mirror of Eventually: it fails as soon as pred is seen true, and checks once more after
    // the deadline.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return !pred();
}

// Distinct colours handed to the window through Colors, so each painted part can be told apart by
// its pixel: face is the default window colour, ink the text, shadow the outer frame and strip
// border, highlight the strip fill, frame the inner frame; kBack is set by tests as the window
// colour.
const QRgb kFace = qRgb(0xC0, 0xC0, 0xC0);
const QRgb kShadow = qRgb(0x80, 0x80, 0x80);
const QRgb kHighlight = qRgb(0xFF, 0xFF, 0x00);
const QRgb kFrame = qRgb(0x40, 0x40, 0x40);
const QRgb kBack = qRgb(0x20, 0x60, 0xA0);
const QRgb kInk = qRgb(0x00, 0x00, 0x00);

// A wait window on a headless surface with a tick count the test moves.
class WaitWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        // Every test gets a 1024 x 768 headless surface and a clock that is just the atomic now,
        // so time passes for the window only when the test adds to now; each read of the clock is
        // counted in tickReads.
        surface = std::make_shared<THeadlessWaitSurface>(QSize(1024, 768));
        options.Surface = surface;
        options.Ticks = [this] {
            ++tickReads;
            return now.load();
        };
        options.Colors = TThreadWindowColors{kFace, kInk, kShadow, kHighlight, kFrame};
        // WaitTimeoutMs bounds how long a call into the window thread waits for its answer; 5000
        // ms keeps ordinary tests well clear of it, the time-out tests lower it.
        options.WaitTimeoutMs = 5000;
    }

    template <class T = TThreadWindow> TThreadWindow::Ptr<T> Make(const QString& text = QString()) {
        // Create is templated so tests can make subclasses that hook the window thread; the
        // options as they stand at the call are used, so a test changes surface or time-out before
        // calling Make.
        return TThreadWindow::Create<T>(text, options);
    }

    // Waits until the window thread counts its show delay: it has noted the activation tick
    // and looked at the ticks again since.
    void InShowDelay() {
        // Two reads more than before mean the thread read the tick once to note activation and
        // again while waiting, so time added from here on counts toward the delay.
        const int reads = tickReads;
        ASSERT_TRUE(Eventually([&] { return tickReads >= reads + 2; })) << "the show delay did not start";
    }

    // Lets the show delay pass and waits for the window.
    void ShowNow() {
        InShowDelay();
        // 600 ms is past the 500 ms delay; the window counts as shown once it is mapped and has
        // presented a frame newer than the last one seen.
        now += 600;
        ASSERT_TRUE(Eventually([&] { return surface->Mapped() && surface->PresentCount() > presents; }))
            << "the window did not appear";
        // Remembering the frame count lets a later ShowNow wait for a frame of its own.
        presents = surface->PresentCount();
    }
    int presents = 0;

    // Drops the alpha byte so pixels compare with the 0xRRGGBB colour constants.
    static int Pixel(const QImage& image, int x, int y) { return int(image.pixel(x, y) & 0xFFFFFF); }

    // The clock the window thread reads through Ticks; atomic since the test thread writes it
    // while the window thread reads it.
    std::atomic<std::int64_t> now{100000};
    std::atomic<int> tickReads{0};
    std::shared_ptr<THeadlessWaitSurface> surface;
    TThreadWindowOptions options;
};

TEST_F(WaitWindowTest, AppearsOnlyAfterTheShowDelay) {
    auto w = Make();
    EXPECT_TRUE(w->Active());
    InShowDelay();
    // The clock stands still during these 100 ms real-time waits, so nothing may appear however
    // long the thread runs.
    EXPECT_TRUE(StaysFalse([&] { return surface->WindowsCreated() > 0; }, 100));
    now += 500; // exactly the delay: not yet past it
    EXPECT_TRUE(StaysFalse([&] { return surface->WindowsCreated() > 0; }, 100));
    // One tick past 500 ms the window is made, mapped, titled WaitNew and takes input.
    now += 1;
    ASSERT_TRUE(Eventually([&] { return surface->Mapped(); }));
    EXPECT_EQ(surface->WindowsCreated(), 1);
    EXPECT_EQ(surface->Title(), QStringLiteral("WaitNew"));
    EXPECT_TRUE(surface->InputEnabled());
}

TEST_F(WaitWindowTest, AnOperationEndingWithinTheDelayShowsNothing) {
    {
        auto w = Make();
        now += 400;
        // Deactivating at 400 ms cancels the pending show, so even 10 s more on the clock makes no
        // window.
        w->SetActive(false);
        EXPECT_FALSE(w->Active());
        now += 10000;
        EXPECT_TRUE(StaysFalse([&] { return surface->WindowsCreated() > 0; }, 100));
    }
    {
        auto w = Make();
        // Freeing the window at 499 ms, still within the delay, likewise leaves the surface with
        // no window made.
        now += 499;
    } // freed within the delay
    EXPECT_EQ(surface->WindowsCreated(), 0);
}

TEST_F(WaitWindowTest, FadesInFromAlmostTransparent) {
    struct Case {
        int alpha;    // AlphaBlendValue before the window appears
        int elapsed;  // milliseconds since the window was made
        int expected; // opacity then
    };
    // round(alpha * x), halves to even.
    const Case cases[] = {{255, 250, 64},  {255, 500, 128},  {200, 500, 100},
                          {255, 999, 255}, {255, 1000, 255}, {200, 1500, 200}};
    // The opacity is alpha times the elapsed fraction of 1000 ms: 255 at 250 ms gives 63.75, so
    // 64; 255 at 500 ms gives 127.5, going to the even 128; at 999 ms 254.745 already rounds to
    // 255 while FadeIn is still set; from 1000 ms the fade is over and opacity holds at alpha, so
    // 200 at 1500 ms stays 200.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "alpha " << c.alpha << ", " << c.elapsed << " ms");
        auto w = Make();
        if (c.alpha != 255)
            w->SetAlphaBlendValue(c.alpha);
        ShowNow();
        // The tick at which the window appeared, from which the fade is counted.
        const std::int64_t created = now;
        // The first opacity given to the surface is 1, not 0.
        EXPECT_EQ(surface->OpacityHistory().value(0, -1), 1) << "starts almost transparent";
        now = created + c.elapsed;
        EXPECT_TRUE(Eventually([&] { return surface->Opacity() == c.expected; }))
            << "opacity " << surface->Opacity();
        // FadeIn stays set until 1000 ms have passed since the window appeared.
        EXPECT_EQ(w->FadeIn.load(), c.elapsed < 1000);
        // Each case ends by freeing the window and taking a new surface, so the next starts with
        // no window and an empty opacity history; presents is reset to match.
        w.reset();
        surface = std::make_shared<THeadlessWaitSurface>(QSize(1024, 768));
        options.Surface = surface;
        presents = 0;
    }
}

TEST_F(WaitWindowTest, ProgressStripFillsItsInnerWidth) {
    auto w = Make();
    w->SetColor(kBack);
    w->SetBounds({100, 100, 400, 200}); // client 300 x 100
    // Progress -1 means no strip at all.
    w->Progress = -1;
    ShowNow();
    // The strip: (8, 84) to (292, 92); inside its 1-pixel border 282 pixels wide.
    const int y = 88;
    // Counts highlight pixels from x = 9, just inside the left border, and stops before x = 291,
    // the right border, so 282 is the most it can return.
    auto filled = [&](const QImage& img) {
        int n = 0;
        while (9 + n < 291 && Pixel(img, 9 + n, y) == int(kHighlight & 0xFFFFFF))
            ++n;
        return n;
    };
    EXPECT_EQ(Pixel(surface->Image(), 150, y), int(kBack & 0xFFFFFF)) << "no strip yet";

    struct Case {
        int progress;
        int pixels;
    };
    // The fill is progress * 282 / 1000 rounded to nearest with halves going up: 1 gives 0.282, so
    // 0; 2 gives 0.564, so 1; 250 gives 70.5, so 71; 999 gives 281.7, the same 282 as 1000; values
    // above 1000 stay at 282. 250 comes last so a full strip must shrink again.
    const Case cases[] = {{0, 0},     {1, 0},      {2, 1},      {333, 94}, {500, 141},
                          {999, 282}, {1000, 282}, {1500, 282}, {250, 71}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "progress " << c.progress);
        // ToProgress brings the int into the 16-bit range Progress holds.
        w->Progress = TThreadWindow::ToProgress(c.progress);
        // The window thread repaints on its own time, so the image is read again until the border
        // is there, exactly the expected pixels are filled and the next pixel is background.
        ASSERT_TRUE(Eventually([&] {
            const QImage img = surface->Image();
            return Pixel(img, 8, y) == int(kShadow & 0xFFFFFF) && filled(img) == c.pixels &&
                   (c.pixels == 282 || Pixel(img, 9 + c.pixels, y) == int(kBack & 0xFFFFFF));
        })) << "filled "
            << filled(surface->Image());
        const QImage img = surface->Image();
        EXPECT_EQ(Pixel(img, 8, y), int(kShadow & 0xFFFFFF)) << "left border";
        EXPECT_EQ(Pixel(img, 291, y), int(kShadow & 0xFFFFFF)) << "right border";
        EXPECT_EQ(Pixel(img, 150, 84), int(kShadow & 0xFFFFFF)) << "top border";
        EXPECT_EQ(Pixel(img, 150, 91), int(kShadow & 0xFFFFFF)) << "bottom border";
        EXPECT_EQ(Pixel(img, 150, 92), int(kBack & 0xFFFFFF)) << "below the strip";
    }
}

TEST_F(WaitWindowTest, StripChangesRepaintOnlyWhatTheyMust) {
    auto w = Make();
    // Bounds at the origin make presented regions directly comparable with client coordinates.
    w->SetBounds({0, 0, 300, 100});
    ShowNow();
    const QRegion whole(0, 0, 300, 100);
    // The first frame presents the whole 300 x 100 client.
    ASSERT_TRUE(Eventually([&] { return surface->LastPresentRegion() == whole; }));

    // -1 to 0: the strip appears, the window is laid out and painted again.
    int before = surface->PresentCount();
    w->Progress = 0;
    ASSERT_TRUE(Eventually([&] { return surface->PresentCount() > before; }));
    EXPECT_EQ(surface->LastPresentRegion(), whole);

    // 100 to 200: only the strip.
    w->Progress = 100;
    ASSERT_TRUE(
        Eventually([&] { return Pixel(surface->Image(), 9 + 27, 88) == int(kHighlight & 0xFFFFFF); }));
    before = surface->PresentCount();
    w->Progress = 200;
    ASSERT_TRUE(Eventually([&] { return surface->PresentCount() > before; }));
    // A change between two shown values presents only the strip's rectangle, 284 x 8 at (8, 84).
    EXPECT_EQ(surface->LastPresentRegion(), QRegion(8, 84, 284, 8));

    // Back to -1: the strip goes, all again, and the strip's place is background.
    before = surface->PresentCount();
    w->Progress = -1;
    ASSERT_TRUE(Eventually([&] { return surface->PresentCount() > before; }));
    EXPECT_EQ(surface->LastPresentRegion(), whole);
    // Without a strip its place is painted kFace, the default window colour, since this test never
    // sets one.
    EXPECT_EQ(Pixel(surface->Image(), 150, 88), int(kFace & 0xFFFFFF));
}

// What the window paints: frame, icon place, text, laid out with 8-pixel margins.
TEST_F(WaitWindowTest, PaintsFrameIconAndText) {
    const QString text =
        QStringLiteral("Дождитесь окончания текущей операции! Длинная строка переносится по словам.");
    auto w = Make(text);
    w->SetColor(kBack);
    w->SetTextColor(qRgb(0xFF, 0xFF, 0xFF));
    // The client is 240 x 100; the text rectangle then starts at x = 48 (8 margin, 32 icon, 8 gap)
    // and is 184 x 84.
    w->SetBounds({10, 10, 250, 110}); // client 240 x 100
    ShowNow();
    // The text rectangle: right of the 32-pixel icon, 8 pixels in from the other sides.
    const QRect textRect(48, 8, 240 - 8 - 48, 100 - 16);
    // The expected picture draws the text with the same rectangle, font, white pen and flags, so
    // the comparison checks the window draws and wraps it exactly as Qt does.
    QImage expected(240, 100, QImage::Format_RGB32);
    expected.fill(QColor::fromRgb(kBack));
    {
        QPainter p(&expected);
        p.setFont(QGuiApplication::font());
        p.setPen(QColor(Qt::white));
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextShowMnemonic, text);
    }
    ASSERT_TRUE(Eventually([&] { return surface->PresentCount() > 0; }));
    const QImage img = surface->Image();
    EXPECT_EQ(img.copy(textRect), expected.copy(textRect)) << "the text as Qt draws it, wrapped by words";
    // Counting non-background pixels keeps the comparison from passing with both rectangles blank.
    int ink = 0;
    for (int y = textRect.top(); y <= textRect.bottom(); ++y)
        for (int x = textRect.left(); x <= textRect.right(); ++x)
            ink += Pixel(img, x, y) != int(kBack & 0xFFFFFF);
    EXPECT_GT(ink, 200) << "the text is there";
    // Two frames: the shadow outside, the window frame one pixel in.
    EXPECT_EQ(Pixel(img, 0, 50), int(kShadow & 0xFFFFFF));
    EXPECT_EQ(Pixel(img, 239, 50), int(kShadow & 0xFFFFFF));
    EXPECT_EQ(Pixel(img, 120, 99), int(kShadow & 0xFFFFFF));
    // One pixel in from the shadow edge lies the frame colour and at 2 the background starts, so
    // each frame is one pixel wide.
    EXPECT_EQ(Pixel(img, 1, 50), int(kFrame & 0xFFFFFF));
    EXPECT_EQ(Pixel(img, 120, 1), int(kFrame & 0xFFFFFF));
    EXPECT_EQ(Pixel(img, 2, 50), int(kBack & 0xFFFFFF));
    // The program's icon at (8, 8), 32 pixels.
    bool iconPainted = false;
    // Any non-background pixel in the 32 x 32 square at (8, 8) shows the icon was drawn.
    for (int y = 8; y < 40; ++y)
        for (int x = 8; x < 40; ++x)
            iconPainted |= Pixel(img, x, y) != int(kBack & 0xFFFFFF);
    EXPECT_TRUE(iconPainted);

    // An empty text leaves the text rectangle to the background.
    w->SetText(QString());
    // A background-only image the size of the text rectangle.
    QImage blank(textRect.size(), QImage::Format_RGB32);
    blank.fill(QColor::fromRgb(kBack));
    EXPECT_TRUE(Eventually([&] { return surface->Image().copy(textRect) == blank; }));
}

TEST_F(WaitWindowTest, DefaultBoundsFitTheTextAndCentreOnTheScreen) {
    App();
    const QString text = QStringLiteral("Первая строка\nВторая, более длинная строка");
    struct Case {
        int progress;
        int iconSize;
    };
    // Three layouts: no strip with an icon, a strip with an icon, a strip without an icon.
    for (const Case c : {Case{-1, 32}, Case{0, 32}, Case{0, 0}}) {
        SCOPED_TRACE(testing::Message() << "progress " << c.progress << ", icon " << c.iconSize);
        surface = std::make_shared<THeadlessWaitSurface>(QSize(1024, 768));
        options.Surface = surface;
        presents = 0;
        auto w = Make(text);
        w->Progress = std::int16_t(c.progress);
        w->SetIconSize(c.iconSize);
        ShowNow();
        // The text is measured with the application font in a 512 x 1024 box without word wrap, so
        // only the explicit newline splits it.
        const QSize t = QFontMetrics(QGuiApplication::font())
                            .boundingRect(QRect(0, 0, 512, 1024), Qt::AlignLeft | Qt::AlignTop, text)
                            .size();
        // Width is text plus two 8-pixel margins, plus icon and an 8-pixel gap when there is an
        // icon; height is the larger of text and icon plus 16, plus 16 more for the strip when
        // Progress is 0 or more.
        const int width = t.width() + 16 + (c.iconSize > 0 ? c.iconSize + 8 : 0);
        const int height = std::max(t.height(), c.iconSize) + 16 + (c.progress >= 0 ? 16 : 0);
        // Left and right are (1024 - width) / 2 and (1024 + width) / 2, top and bottom (512 -
        // height) / 2 and (512 + height) / 2, in integer division.
        const TRect expected{(1024 - width) / 2, (512 - height) / 2, (1024 + width) / 2, (512 + height) / 2};
        EXPECT_EQ(surface->WindowRect(), expected);
        EXPECT_EQ(w->Bounds(), expected);
        // Guards that the measure really covered two lines.
        EXPECT_GT(t.height(), QFontMetrics(QGuiApplication::font()).height()) << "two lines measured";
    }
}

TEST_F(WaitWindowTest, PropertiesRoundTrip) {
    auto w = Make();
    // Defaults come from Colors and SystemIconSize; the icon step starts at 0.
    EXPECT_EQ(w->GetIntegerProperty(twpColor), int(kFace));
    EXPECT_EQ(w->GetIntegerProperty(twpTextColor), int(kInk));
    EXPECT_EQ(w->GetIntegerProperty(twpIconSize), TThreadWindow::SystemIconSize);
    EXPECT_EQ(w->GetIntegerProperty(twpIconStep), 0);

    struct Case {
        int index;
        std::intptr_t value;
    };
    for (const Case c : {Case{twpColor, 0x123456}, Case{twpTextColor, 0x654321}, Case{twpIconStep, 3},
                         Case{twpIconSize, 48}}) {
        SCOPED_TRACE(c.index);
        // WM_SETPROPERTY carries the property index in WParam and the value in LParam, and returns
        // 1 once accepted.
        EXPECT_EQ(w->Perform(WM_SETPROPERTY, std::uintptr_t(c.index), c.value), 1);
        EXPECT_EQ(w->GetIntegerProperty(c.index), int(c.value));
    }

    const TRect r{5, 6, 205, 106};
    w->SetBounds(r);
    EXPECT_EQ(w->Bounds(), r);

    // AlphaBlendValue: 0 when unchanged.
    EXPECT_EQ(w->Perform(WM_SETPROPERTY, twpAlphaBlendValue, 200), 1);
    // Setting the same alpha again returns 0 since nothing changed.
    EXPECT_EQ(w->Perform(WM_SETPROPERTY, twpAlphaBlendValue, 200), 0);
    std::uint8_t alpha = 0;
    // A one-byte buffer is enough for the alpha value.
    EXPECT_TRUE(w->GetProperty(twpAlphaBlendValue, 0, 1, &alpha));
    EXPECT_EQ(alpha, 200);

    // Unknown indices.
    EXPECT_EQ(w->Perform(WM_SETPROPERTY, 42, 1), 0);
    // An unknown index: the set returns 0, the get false.
    int dummy = 7;
    EXPECT_FALSE(w->GetProperty(42, 0, sizeof dummy, &dummy));

    // A buffer is zero-filled, then min(buffer, width) bytes are copied.
    std::uint8_t wide[8];
    // Filled with 0xFF so any byte left unwritten would show; Active comes back as 1 followed by
    // zeros up to the buffer's 8 bytes.
    std::memset(wide, 0xFF, sizeof wide);
    EXPECT_TRUE(w->GetProperty(twpActive, 0, sizeof wide, wide));
    EXPECT_EQ(wide[0], 1);
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(wide[i], 0) << i;
    std::uint16_t half = 0;
    // Only the first two bytes of the colour 0x123456 fit, read here as 0x3456.
    EXPECT_TRUE(w->GetProperty(twpColor, 0, sizeof half, &half));
    EXPECT_EQ(half, 0x3456);

    // The font: a copy is kept; its description comes back.
    const QFont big(QStringLiteral("Liberation Sans"), 20);
    // The font is passed by address in LParam.
    EXPECT_EQ(w->Perform(WM_SETPROPERTY, twpFont, reinterpret_cast<std::intptr_t>(&big)), 1);
    // An empty record has the window thread allocate the buffer, which the caller frees with
    // std::free; it holds the font's toString as zero-ended UTF-16.
    TThreadWindowGetData font;
    ASSERT_EQ(w->Perform(WM_GETPROPERTY, twpFont, reinterpret_cast<std::intptr_t>(&font)), 1);
    EXPECT_EQ(QString::fromUtf16(static_cast<const char16_t*>(font.Buffer)), big.toString());
    std::free(font.Buffer);

    // The icon: a copy of the given image, or the program's icon (-1).
    std::intptr_t handle = 0;
    EXPECT_TRUE(w->GetProperty(twpIcon, 0, sizeof handle, &handle));
    EXPECT_EQ(handle, -1);
    QImage icon(16, 16, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::red);
    EXPECT_EQ(w->Perform(WM_SETPROPERTY, twpIcon, reinterpret_cast<std::intptr_t>(&icon)), 1);
    EXPECT_TRUE(w->GetProperty(twpIcon, 0, sizeof handle, &handle));
    EXPECT_NE(handle, -1);
    const QImage notAnIcon;
    // A null image puts the program's icon back, shown as -1.
    EXPECT_EQ(w->Perform(WM_SETPROPERTY, twpIcon, reinterpret_cast<std::intptr_t>(&notAnIcon)), 1);
    EXPECT_TRUE(w->GetProperty(twpIcon, 0, sizeof handle, &handle));
    EXPECT_EQ(handle, -1);
}

TEST_F(WaitWindowTest, TextSetAndGet) {
    auto w = Make();
    auto text = [&](int flag) {
        TThreadWindowGetData data;
        // The flag word goes in the upper 16 bits of WParam, above the property index.
        EXPECT_EQ(w->Perform(WM_GETPROPERTY, std::uintptr_t(twpText) | (std::uintptr_t(flag) << 16),
                             reinterpret_cast<std::intptr_t>(&data)),
                  1);
        const QString value = QString::fromUtf16(static_cast<const char16_t*>(data.Buffer));
        const int size = data.BufferSize;
        std::free(data.Buffer);
        return std::make_pair(value, size);
    };
    EXPECT_EQ(text(0).first, TThreadWindow::DefaultText);
    // BufferSize counts bytes: two per UTF-16 unit, including the ending zero.
    EXPECT_EQ(text(0).second, (TThreadWindow::DefaultText.size() + 1) * 2) << "the text and its zero";

    w->SetText(QStringLiteral("Идёт передача..."));
    EXPECT_EQ(text(0).first, QStringLiteral("Идёт передача..."));

    // A flag word other than 0: the set is ignored, the get copies nothing.
    const QString other = QStringLiteral("другое");
    // The set still returns 1 though the text stays as it was.
    EXPECT_EQ(w->Perform(WM_SETPROPERTY, std::uintptr_t(twpText) | (1u << 16),
                         reinterpret_cast<std::intptr_t>(other.utf16())),
              1);
    EXPECT_EQ(text(0).first, QStringLiteral("Идёт передача..."));
    EXPECT_EQ(text(1).first, QString());

    // A text made with no text is the default one.
    surface = std::make_shared<THeadlessWaitSurface>();
    options.Surface = surface;
    // A window made with its own text, on a new surface.
    auto named = Make(QStringLiteral("Своя надпись"));
    char16_t buffer[64];
    // The caller's 128-byte buffer is filled directly; the text ends in a zero, so fromUtf16 finds
    // its end.
    ASSERT_TRUE(named->GetProperty(twpText, 0, sizeof buffer, buffer));
    EXPECT_EQ(QString::fromUtf16(buffer), QStringLiteral("Своя надпись"));
}

TEST_F(WaitWindowTest, GetRecordsAndArgumentsAreChecked) {
    auto w = Make();
    int value = 0;
    struct Case {
        const char* what;
        int size;
        int bufferSize;
        bool buffer;
    };
    // Refused: Size not the record's own size, a BufferSize without a Buffer, a Buffer with
    // BufferSize 0, and a negative BufferSize; each makes WM_GETPROPERTY return 0.
    const Case refused[] = {{"wrong size", 12, 4, true},
                            {"a size without a buffer", int(sizeof(TThreadWindowGetData)), 4, false},
                            {"a buffer without a size", int(sizeof(TThreadWindowGetData)), 0, true},
                            {"a negative size", int(sizeof(TThreadWindowGetData)), -4, false}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        TThreadWindowGetData data;
        data.Size = c.size;
        data.BufferSize = c.bufferSize;
        data.Buffer = c.buffer ? &value : nullptr;
        EXPECT_EQ(w->Perform(WM_GETPROPERTY, twpColor, reinterpret_cast<std::intptr_t>(&data)), 0);
        // Buffer keeps the value set before the call, so the window thread neither allocated nor
        // replaced it.
        EXPECT_EQ(data.Buffer, c.buffer ? static_cast<void*>(&value) : nullptr) << "record untouched";
    }
    // No size and no buffer: the window thread allocates one of the value's width.
    TThreadWindowGetData data;
    // BufferSize 0 and a null Buffer let the window thread allocate exactly sizeof(TRect) bytes
    // for the bounds.
    ASSERT_EQ(w->Perform(WM_GETPROPERTY, twpBounds, reinterpret_cast<std::intptr_t>(&data)), 1);
    EXPECT_EQ(data.BufferSize, int(sizeof(TRect)));
    ASSERT_NE(data.Buffer, nullptr);
    std::free(data.Buffer);

    struct Error {
        std::function<void()> call;
        QString message;
    };
    // These calls throw EThreadWindow instead of returning: GetProperty with a size of 0 or below
    // or a null buffer, and Perform with messages 5 or WM_USER (1024); the message names the
    // parameter and its value.
    const Error errors[] = {
        {[&] { w->GetProperty(twpColor, 0, 0, &value); },
         QStringLiteral("Неверное значение параметра Size (0)")},
        {[&] { w->GetProperty(twpColor, 0, -3, &value); },
         QStringLiteral("Неверное значение параметра Size (-3)")},
        {[&] { w->GetProperty(twpColor, 0, 4, nullptr); },
         QStringLiteral("Неверное значение параметра Buffer (nil)")},
        {[&] { w->Perform(5, 0, 0); }, QStringLiteral("Неверное значение параметра MSG (5)")},
        {[&] { w->Perform(WM_USER, 0, 0); }, QStringLiteral("Неверное значение параметра MSG (1024)")},
    };
    for (const Error& e : errors) {
        try {
            e.call();
            // Reached only when the call threw nothing.
            ADD_FAILURE() << "no error for " << e.message.toStdString();
        } catch (const EThreadWindow& x) {
            EXPECT_EQ(x.Message(), e.message);
        }
    }
}

TEST(WaitWindowProgress, ToProgressKeepsSixteenBits) {
    // Values within the 16-bit range pass unchanged; the out-of-range cases here, 32768, -32769
    // and 1 << 30, all come back as 32767.
    const std::pair<int, int> cases[] = {{0, 0},         {1000, 1000},     {-1, -1},        {32767, 32767},
                                         {32768, 32767}, {-32768, -32768}, {-32769, 32767}, {1 << 30, 32767}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(TThreadWindow::ToProgress(in), out) << in;
}

// A window thread that stops answering get messages while told to.
class TStallingWindow : public TThreadWindow {
public:
    using TThreadWindow::TThreadWindow;
    // mutex guards stall; cond wakes the held window thread; stalled counts messages held.
    std::mutex mutex;
    std::condition_variable cond;
    bool stall = false;
    std::atomic<int> stalled{0};

protected:
    // BeforeDispatch runs on the window thread before a message is handled; only WM_GETPROPERTY is
    // held, and only while stall is set.
    void BeforeDispatch(TThreadMessage& m) override {
        if (m.Msg != WM_GETPROPERTY)
            return;
        std::unique_lock lock(mutex);
        if (!stall)
            return;
        ++stalled;
        // At most 10 s, so a broken test cannot hold the thread for ever.
        cond.wait_for(lock, std::chrono::seconds(10), [&] { return !stall; });
        // What the caller asked about is still readable: the record is the window's own copy.
        auto* data = reinterpret_cast<TThreadWindowGetData*>(m.LParam);
        if (data && data->Buffer)
            std::memset(data->Buffer, 0x5A, std::size_t(data->BufferSize));
    }
};

TEST_F(WaitWindowTest, AWindowThreadThatDoesNotAnswerTimesOut) {
    // 150 ms, so time-outs come quickly.
    options.WaitTimeoutMs = 150;
    auto w = Make<TStallingWindow>();
    // Answered normally before any stall is set.
    EXPECT_TRUE(w->Active());
    {
        std::lock_guard lock(w->mutex);
        w->stall = true;
    }
    const auto start = std::chrono::steady_clock::now();
    try {
        // Active is asked through WM_GETPROPERTY, so it is held and the caller gives up after
        // about 150 ms.
        w->Active();
        ADD_FAILURE() << "no time-out";
    } catch (const EThreadWindow& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Время ожидания истекло"));
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(140));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    // Exactly one message was held.
    EXPECT_EQ(w->stalled.load(), 1);

    // While the thread still works on the old question, the next one waits for it and fails too.
    try {
        w->SetColor(kBack);
        ADD_FAILURE() << "no time-out";
    } catch (const EThreadWindow& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Время ожидания истекло"));
    }
    {
        std::lock_guard lock(w->mutex);
        w->stall = false;
    }
    // Notified after the lock is released, so the woken thread can take it and see stall false.
    w->cond.notify_all();
    // Once it answers again, so does the protocol.
    EXPECT_TRUE(Eventually([&] {
        try {
            w->SetColor(kBack);
            return w->GetIntegerProperty(twpColor) == int(kBack);
        } catch (const EThreadWindow&) {
            return false;
        }
    }));
}

// A window whose creation fails: the thread ends, keeps the failure, and callers time out.
class TFailingWindow : public TThreadWindow {
public:
    using TThreadWindow::TThreadWindow;

protected:
    // Throwing here, once the window is created after the show delay, makes the window thread
    // fail.
    void AfterCreateWnd(std::uint32_t) override { throw EInOutError(QStringLiteral("no room")); }
};

TEST_F(WaitWindowTest, AFailureOfTheThreadIsKept) {
    options.WaitTimeoutMs = 150;
    auto w = Make<TFailingWindow>();
    // Nothing has failed before the window is shown.
    EXPECT_FALSE(w->Failed());
    EXPECT_EQ(w->FailureText(), QString());
    InShowDelay();
    now += 600;
    // The failure is kept as EThreadWindow with "ShowWND:" and a CRLF before the thrown message;
    // FailureText adds a first line naming the class.
    ASSERT_TRUE(Eventually([&] { return w->Failed(); }));
    EXPECT_EQ(w->FailureClass(), QStringLiteral("EThreadWindow"));
    EXPECT_EQ(w->FailureMessage(), QStringLiteral("ShowWND:\r\nno room"));
    EXPECT_EQ(w->FailureText(),
              QStringLiteral("Во время работы потока возникла ошибка EThreadWindow\r\nShowWND:\r\nno room"));
    EXPECT_FALSE(surface->WindowExists()) << "the window went with the thread";
    // After a failure, calls into the thread throw EThreadWindow.
    EXPECT_THROW(w->Active(), EThreadWindow);
}

TEST_F(WaitWindowTest, HidesAndShowsAgainWithoutFading) {
    auto w = Make();
    w->SetAlphaBlendValue(180);
    ShowNow();
    // A full second later the fade is over and opacity equals the alpha of 180.
    now += 1000;
    ASSERT_TRUE(Eventually([&] { return surface->Opacity() == 180; }));
    w->SetActive(false);
    EXPECT_FALSE(w->Active());
    // Deactivating destroys the surface's window.
    ASSERT_TRUE(Eventually([&] { return !surface->WindowExists(); }));
    w->SetActive(true);
    ShowNow();
    // Showing again creates a second window that goes straight to 180.
    EXPECT_EQ(surface->WindowsCreated(), 2);
    EXPECT_EQ(surface->OpacityHistory().last(), 180) << "no second fade";

    // Someone else hiding the window makes it inactive.
    surface->HideFromOutside();
    // A hide from outside is noticed by the window thread: the window reports inactive and its
    // surface window goes.
    EXPECT_TRUE(Eventually([&] { return !w->Active(); }));
    EXPECT_TRUE(Eventually([&] { return !surface->WindowExists(); }));

    // AlphaBlendValue 0, once no fade is pending, deactivates the window; activating it again
    // brings full opacity back.
    w->SetActive(true);
    ShowNow();
    EXPECT_EQ(surface->WindowsCreated(), 3);
    w->SetAlphaBlendValue(0);
    // With no fade pending, alpha 0 deactivates at once; activating again sets the alpha back to
    // 255.
    EXPECT_FALSE(w->Active());
    w->SetActive(true);
    std::uint8_t alpha = 0;
    w->GetProperty(twpAlphaBlendValue, 0, 1, &alpha);
    EXPECT_EQ(alpha, 255);
}

// A window that counts the mouse messages its thread has handled.
class TWatchingWindow : public TThreadWindow {
public:
    using TThreadWindow::TThreadWindow;
    // Incremented on the window thread and read by the test, hence atomic.
    std::atomic<int> downs{0};
    std::atomic<int> ups{0};

protected:
    void BeforeDispatch(TThreadMessage& m) override {
        if (m.Msg == WM_LBUTTONDOWN)
            ++downs;
        if (m.Msg == WM_LBUTTONUP)
            ++ups;
    }
};

TEST_F(WaitWindowTest, DraggingFollowsTheCursorOnlyWhenMovable) {
    auto w = Make<TWatchingWindow>();
    w->SetBounds({100, 100, 300, 180});
    ShowNow();
    const TRect moved{120, 130, 320, 210};
    // Pressing at (150, 120) and moving to (170, 150) shifts by (20, 30), which takes the window
    // from (100, 100, 300, 180) to (120, 130, 320, 210).
    surface->Press(QPoint(150, 120));
    ASSERT_TRUE(Eventually([&] { return w->downs == 1; }));
    surface->SetCursorPos(QPoint(170, 150));
    ASSERT_TRUE(Eventually([&] { return surface->WindowRect() == moved; }))
        << surface->WindowRect().Left << "," << surface->WindowRect().Top;
    EXPECT_EQ(w->Bounds(), moved);
    surface->Release(QPoint(170, 150));
    ASSERT_TRUE(Eventually([&] { return w->ups == 1; }));
    // After the release the cursor no longer moves the window.
    surface->SetCursorPos(QPoint(400, 400));
    EXPECT_TRUE(StaysFalse([&] { return !(surface->WindowRect() == moved); }, 100)) << "released";

    // Not movable: no mouse input at all.
    w->Movable = false;
    ASSERT_TRUE(Eventually([&] { return !surface->InputEnabled(); }));
    surface->Press(QPoint(150, 150));
    surface->SetCursorPos(QPoint(200, 200));
    EXPECT_TRUE(StaysFalse([&] { return !(surface->WindowRect() == moved); }, 100));
    EXPECT_EQ(w->downs.load(), 1);
    w->Movable = true;
    EXPECT_TRUE(Eventually([&] { return surface->InputEnabled(); }));

    // A press outside the client area (the surface takes it only inside the window) starts no drag.
    surface->Press(QPoint(10, 10));
    surface->SetCursorPos(QPoint(30, 30));
    EXPECT_TRUE(StaysFalse([&] { return !(surface->WindowRect() == moved); }, 100));
}

TEST(WaitWindowSurface, HeadlessWithoutAScreenAndAFailureWithoutTheDisplayAsked) {
    App(); // off screen
    using Kind = TThreadWindowOptions::TSurfaceKind;
    TThreadWindowOptions options;
    options.WaitTimeoutMs = 150;
    // Nothing listens on this display, so connecting to it fails.
    options.Display = ":4711"; // no server there
    // Both Auto and Headless choose the headless surface here and never touch the display.
    for (Kind kind : {Kind::Auto, Kind::Headless}) {
        options.Kind = kind;
        auto w = TThreadWindow::Create(QString(), options);
        EXPECT_NE(std::dynamic_pointer_cast<THeadlessWaitSurface>(w->Surface()), nullptr);
        EXPECT_TRUE(w->Active());
        EXPECT_FALSE(w->Failed());
    }
    // X11 forces a connection; its failure is kept by the thread rather than thrown at Create.
    options.Kind = Kind::X11;
    auto w = TThreadWindow::Create(QString(), options);
    ASSERT_TRUE(Eventually([&] { return w->Failed(); }));
    EXPECT_EQ(w->FailureMessage(), QStringLiteral("Cannot connect to the X display"));
    EXPECT_THROW(w->Active(), EThreadWindow);
}

// ----------------------------------------------------------------------------------------------
// On a real X server

// A second connection that looks at the window from outside.
class Observer {
public:
    // A connection of its own, so every check goes through the X server rather than the window
    // thread.
    explicit Observer(const QByteArray& display) { conn = xcb_connect(display.constData(), nullptr); }
    ~Observer() { xcb_disconnect(conn); }
    // The connection may be null or carry an error, and both mean no server.
    bool Ok() const { return conn && !xcb_connection_has_error(conn); }

    bool Viewable(xcb_window_t w, bool* overrideRedirect = nullptr) {
        // xcb replies are allocated by xcb and freed with std::free; a null reply means the
        // request failed, for instance because the window is gone.
        auto* r = xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, w), nullptr);
        if (!r)
            return false;
        const bool viewable = r->map_state == XCB_MAP_STATE_VIEWABLE;
        if (overrideRedirect)
            *overrideRedirect = r->override_redirect;
        std::free(r);
        return viewable;
    }
    QRect Geometry(xcb_window_t w) {
        auto* r = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, w), nullptr);
        if (!r)
            return QRect();
        QRect g(r->x, r->y, r->width, r->height);
        std::free(r);
        return g;
    }
    // -1 when the window has no opacity property (fully opaque).
    qint64 Opacity(xcb_window_t w) {
        const char name[] = "_NET_WM_WINDOW_OPACITY";
        // only_if_exists 0 makes the atom exist, then one 32-bit CARDINAL is read; anything but 4
        // bytes of value gives -1.
        auto* a = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, sizeof name - 1, name), nullptr);
        const xcb_atom_t atom = a ? a->atom : 0;
        std::free(a);
        auto* r = xcb_get_property_reply(conn, xcb_get_property(conn, 0, w, atom, XCB_ATOM_CARDINAL, 0, 1),
                                         nullptr);
        qint64 value = -1;
        if (r && xcb_get_property_value_length(r) == 4)
            value = *static_cast<const std::uint32_t*>(xcb_get_property_value(r));
        std::free(r);
        return value;
    }
    QString Name(xcb_window_t w) {
        // Reads up to 64 units of four bytes, 256 bytes, of WM_NAME as a Latin-1 STRING.
        auto* r = xcb_get_property_reply(
            conn, xcb_get_property(conn, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64), nullptr);
        QString name;
        if (r)
            name = QString::fromLatin1(static_cast<const char*>(xcb_get_property_value(r)),
                                       xcb_get_property_value_length(r));
        std::free(r);
        return name;
    }
    // The pixel at (x, y) of the window, 0xRRGGBB; -1 when it cannot be read.
    int Pixel(xcb_window_t w, int x, int y) {
        // A 1 x 1 Z-pixmap with all planes; the first 4 bytes hold the pixel, masked to 24 bits.
        auto* r = xcb_get_image_reply(
            conn,
            xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, w, std::int16_t(x), std::int16_t(y), 1, 1, ~0u),
            nullptr);
        int value = -1;
        if (r && xcb_get_image_data_length(r) >= 4) {
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, xcb_get_image_data(r), 4);
            value = int(pixel & 0xFFFFFF);
        }
        std::free(r);
        return value;
    }

    xcb_connection_t* conn = nullptr;
};

TEST(WaitWindowOnX, StaysAliveWhileTheMainThreadSleeps) {
    App();
    qvtest::XvfbServer server;
    // Skips rather than fails when Xvfb cannot be started.
    if (!server.Start(QStringLiteral("800x600")))
        GTEST_SKIP() << "Xvfb is not available";
    Observer look(server.Display());
    ASSERT_TRUE(look.Ok());

    TThreadWindowOptions options;
    options.Kind = TThreadWindowOptions::TSurfaceKind::X11;
    options.Display = server.Display();
    options.Colors = TThreadWindowColors{kFace, kInk, kShadow, kHighlight, kFrame};
    // No Ticks here, so the real clock drives the delay and the fade.
    auto w = TThreadWindow::Create(QString(), options);
    w->SetColor(kBack);
    w->SetBounds({50, 60, 350, 160});
    w->Progress = 0;
    std::uint32_t window = 0;

    // The main thread only sleeps from here on, pumping nothing: the window must appear, fade
    // in and follow the progress all the same. It is found from the outside: the top-level
    // window named WaitNew.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(look.conn)).data->root;
    // The root's children are the top-level windows in stacking order, bottom first.
    auto topLevels = [&] {
        std::vector<xcb_window_t> windows;
        auto* tree = xcb_query_tree_reply(look.conn, xcb_query_tree(look.conn, root), nullptr);
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            windows.assign(children, children + xcb_query_tree_children_length(tree));
        }
        std::free(tree);
        return windows; // bottom to top
    };
    // 300 ms of real time is still within the 500 ms delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (xcb_window_t c : topLevels())
        EXPECT_NE(look.Name(c), QStringLiteral("WaitNew")) << "shown within the delay";
    ASSERT_TRUE(Eventually(
        [&] {
            for (xcb_window_t c : topLevels())
                if (look.Name(c) == QStringLiteral("WaitNew") && look.Viewable(c))
                    window = c;
            return window != 0;
        },
        5000))
        << "no window named WaitNew";

    bool overrideRedirect = false;
    EXPECT_TRUE(look.Viewable(window, &overrideRedirect));
    // Override-redirect keeps the window manager from taking the window over.
    EXPECT_TRUE(overrideRedirect);
    // Bounds (50, 60, 350, 160) give a 300 x 100 window at (50, 60).
    EXPECT_EQ(look.Geometry(window), QRect(50, 60, 300, 100));
    const qint64 early = look.Opacity(window);
    EXPECT_GT(early, 0) << "fading in";
    // An opacity above 0 but below half of 0xFFFFFFFF shows the fade has begun and is early on.
    EXPECT_LT(early, 0xFFFFFFFFll / 2) << "a small part of the fade has passed";

    // Once the fade ends the opacity property is removed, so Opacity reads -1.
    w->Progress = 500;
    // Polling sleeps in between: the main thread still serves no events.
    EXPECT_TRUE(Eventually([&] { return look.Opacity(window) == -1; }, 5000))
        << "fully opaque after the fade";
    // The strip as the X server holds it: 141 of 282 inner pixels filled.
    EXPECT_TRUE(Eventually([&] { return look.Pixel(window, 9 + 140, 88) == int(kHighlight & 0xFFFFFF); }));
    // 500 fills 141 pixels, x = 9 to 149; x = 150 is background and x = 8 the border.
    EXPECT_EQ(look.Pixel(window, 9, 88), int(kHighlight & 0xFFFFFF));
    EXPECT_EQ(look.Pixel(window, 9 + 141, 88), int(kBack & 0xFFFFFF));
    EXPECT_EQ(look.Pixel(window, 8, 88), int(kShadow & 0xFFFFFF));

    w->Progress = 1000;
    // 1000 fills up to x = 290, the last pixel inside the right border.
    EXPECT_TRUE(Eventually([&] { return look.Pixel(window, 290, 88) == int(kHighlight & 0xFFFFFF); }));

    // Bounds through the protocol: moved and sized by the window thread.
    w->SetBounds({10, 20, 210, 120});
    // Bounds (10, 20, 210, 120) mean 200 x 100 at (10, 20).
    EXPECT_TRUE(Eventually([&] { return look.Geometry(window) == QRect(10, 20, 200, 100); }));
    EXPECT_TRUE(Eventually([&] { return look.Pixel(window, 100, 88) == int(kHighlight & 0xFFFFFF); }))
        << "painted again at the new size";

    // Covered by another window, it comes back on top.
    const xcb_window_t cover = xcb_generate_id(look.conn);
    // The value 1 sets override-redirect on a 400 x 300 window at (0, 0) that covers the wait
    // window; the wait window must be raised above it again.
    const std::uint32_t values[] = {1};
    xcb_create_window(look.conn, XCB_COPY_FROM_PARENT, cover, root, 0, 0, 400, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(look.conn, cover);
    xcb_flush(look.conn);
    EXPECT_TRUE(Eventually([&] {
        const auto windows = topLevels();
        return windows.size() > 1 && windows.back() == window;
    })) << "the wait window is top-most";

    w->SetActive(false);
    // Deactivating unmaps the window on the server.
    EXPECT_TRUE(Eventually([&] { return !look.Viewable(window); }));
    w.reset();
    EXPECT_FALSE(w);
}

} // namespace
