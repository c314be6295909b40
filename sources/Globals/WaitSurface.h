#pragma once
// Where the wait window lives: the surface the window thread creates its window on, paints into
// and takes its events from. There are two: an X window through a private xcb connection
// (WaitSurfaceX11.cpp) and a headless surface that only keeps the painted image
// (WaitSurfaceHeadless.cpp).

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

// A rectangle as the window system counts it: Right and Bottom lie just outside.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    QRect ToQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
    friend bool operator==(const TRect&, const TRect&) = default;
};

// What the window surface reports to the window thread.
struct TSurfaceEvent {
    enum Kind { Expose, ButtonPress, ButtonRelease, Mapped, Unmapped, Obscured };
    Kind What = Expose;
    std::uint32_t Window = 0;
    QRect Area;       // Expose: the part to paint again, client coordinates
    QPoint ClientPos; // ButtonPress, ButtonRelease: where, client coordinates
    QPoint ScreenPos; // ButtonPress, ButtonRelease: where, screen coordinates
};

// Where the window lives. Every call but the constructor comes from the window thread.
class TWaitSurface {
public:
    virtual ~TWaitSurface();
    // Connects; false when the surface cannot be used (no display).
    virtual bool Open() = 0;
    virtual void Close() = 0;
    // A descriptor that becomes readable when events are waiting; -1 when there is none.
    virtual int EventFd() const = 0;
    // The next waiting event, without blocking.
    virtual bool PollEvent(TSurfaceEvent& Event) = 0;
    // Sends what was asked for so far.
    virtual void Flush() {}
    virtual QSize ScreenSize() const = 0;
    // Creates the (hidden) window at R; returns its id (never 0).
    virtual std::uint32_t CreateWindow(const TRect& R, bool InputEnabled, const QString& Title) = 0;
    virtual void DestroyWindow() = 0;
    // Shows the window on top of the others without giving it the input focus.
    virtual void ShowNoActivate() = 0;
    virtual void Raise() {}
    virtual void MoveWindow(const TRect& R) = 0;
    // 255 is fully opaque.
    virtual void SetOpacity(int Alpha) = 0;
    // Whether the window receives mouse input.
    virtual void SetInputEnabled(bool Enabled) = 0;
    // Puts the parts Region (client coordinates) of Image, the whole client area, on the window.
    virtual void Present(const QImage& Image, const QRegion& Region) = 0;
    // The mouse cursor in screen coordinates.
    virtual QPoint CursorPos() = 0;
};

// A surface without a display: it keeps what was painted, so that it can be read back, and
// takes mouse events and outside hiding from a test. Safe to read from any thread.
class THeadlessWaitSurface : public TWaitSurface {
public:
    explicit THeadlessWaitSurface(QSize Screen = QSize(1024, 768));
    ~THeadlessWaitSurface() override;

    bool Open() override;
    void Close() override;
    int EventFd() const override;
    bool PollEvent(TSurfaceEvent& Event) override;
    QSize ScreenSize() const override;
    std::uint32_t CreateWindow(const TRect& R, bool InputEnabled, const QString& Title) override;
    void DestroyWindow() override;
    void ShowNoActivate() override;
    void MoveWindow(const TRect& R) override;
    void SetOpacity(int Alpha) override;
    void SetInputEnabled(bool Enabled) override;
    void Present(const QImage& Image, const QRegion& Region) override;
    QPoint CursorPos() override;

    // What a test reads.
    bool WindowExists() const;
    bool Mapped() const;
    int WindowsCreated() const;
    TRect WindowRect() const;
    QString Title() const;
    bool InputEnabled() const;
    int Opacity() const;
    QList<int> OpacityHistory() const;
    // The window's content as presented so far (client size).
    QImage Image() const;
    int PresentCount() const;
    // Events not yet taken by the window thread.
    int PendingEvents() const;
    QRegion LastPresentRegion() const;

    // What a test does: the cursor moves; the left button is pressed or released at a screen
    // position (dropped when the window takes no input or the point is outside it); someone
    // else hides the window.
    void SetCursorPos(QPoint ScreenPos);
    void Press(QPoint ScreenPos);
    void Release(QPoint ScreenPos);
    void HideFromOutside();

private:
    void PushEvent(const TSurfaceEvent& Event);

    mutable std::mutex mutex_;
    int wakeFd_ = -1;
    std::deque<TSurfaceEvent> events_;
    QSize screen_;
    std::uint32_t window_ = 0;
    std::uint32_t nextWindow_ = 1;
    int created_ = 0;
    bool mapped_ = false;
    TRect rect_;
    QString title_;
    bool input_ = true;
    int opacity_ = 255;
    QList<int> opacityHistory_;
    QImage image_;
    int presents_ = 0;
    QRegion lastRegion_;
    QPoint cursor_;
};

// The X surface on Display (the environment's DISPLAY when empty); Open fails when there is no
// X server to connect to.
std::shared_ptr<TWaitSurface> MakeX11WaitSurface(const QByteArray& Display);

// The wake-up descriptors (eventfd) of the window thread's queue and of the headless surface.
namespace WaitSurfaceFd {
// Makes the descriptor readable; does nothing for -1.
void WakeFd(int fd);
// Takes the wake-ups waiting on the descriptor.
void DrainFd(int fd);
// A new non-blocking descriptor; raises EThreadWindow when none can be made.
int NewEventFd();
} // namespace WaitSurfaceFd
