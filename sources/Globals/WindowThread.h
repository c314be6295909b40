#pragma once
// The wait window of long operations: a small top-most window with an icon, a word-wrapped
// text and an optional progress strip, owned, painted and moved by a thread of its own, so that
// it stays alive and repaints while the main thread is busy and pumps no events.
//
// The window thread has its own queue of messages and its own surface: an X window reached
// through a private xcb connection, or a headless surface that only keeps the painted image
// (used when there is no display, when Qt runs off screen, and by tests). The window is painted
// with QPainter into a QImage and the changed parts are sent to the surface. Text drawing needs
// a QGuiApplication in the process; without one the text is neither measured nor painted.
//
// The caller reaches the properties with an index through Perform (set and get messages that
// the window thread answers, each waited for with a time-out) and writes the plain fields
// Progress and Movable directly; the window thread polls them every 10 ms. Set and get messages
// from another thread carry copies of what their LParam points to, so a caller that gave up
// waiting leaves no pointer into its memory behind; other messages above WM_USER (those of
// descendants) are passed as they are.

#include "Exception.h"
#include "WaitSurface.h"

#include <QBrush>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QtGui/qrgb.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QPainter;

// Failures of the wait window: time-outs of the property exchange and bad arguments.
class EThreadWindow : public Exception {
public:
    using Exception::Exception;
};

// Message numbers of the window thread's queue.
namespace ThreadWindowMsg {
constexpr unsigned WM_NULL = 0x0000;
constexpr unsigned WM_ERASEBKGND = 0x0014; // paint the invalid parts of the window
constexpr unsigned WM_QUIT = 0x0012;
constexpr unsigned WM_SHOWWINDOW = 0x0018;  // WParam 1 shown, 0 hidden (by anyone)
constexpr unsigned WM_TIMER = 0x0113;       // WParam: timer id
constexpr unsigned WM_LBUTTONDOWN = 0x0201; // LParam: client x (low 16 bits), y (high 16 bits)
constexpr unsigned WM_LBUTTONUP = 0x0202;
constexpr unsigned WM_USER = 0x0400;
constexpr unsigned WM_GETPROPERTY = WM_USER + 2; // 1026
constexpr unsigned WM_SETPROPERTY = WM_USER + 3; // 1027
} // namespace ThreadWindowMsg

// Indices of the properties kept by the window thread.
enum TThreadWindowProperty : int {
    twpActive = 1,          // Boolean (1 byte)
    twpColor = 2,           // background colour, QRgb (4 bytes)
    twpTextColor = 3,       // text colour, QRgb (4 bytes)
    twpIcon = 4,            // set: pointer to a QImage (copied), 0 or -1 for the program's icon;
                            // get: an opaque handle of the kept copy, -1 for the program's icon
    twpIconStep = 5,        // frame of an animated icon, integer (4 bytes); kept and repainted, but a
                            // QImage icon has one frame only
    twpIconSize = 6,        // integer (4 bytes), pixels; -1 = the system icon width
    twpBounds = 7,          // TRect (16 bytes) in screen pixels; empty = computed
    twpText = 8,            // set: pointer to a zero-terminated UTF-16 text;
                            // get: the UTF-16 code units and a terminating zero
    twpAlphaBlendValue = 9, // final opacity 0..255 (1 byte)
    twpFont = 10,           // set: pointer to a QFont (copied), 0 for the system message font;
                            // get: the font's description (QFont::toString) as UTF-16 text
};

// The record of a get message. Size must be sizeof(TThreadWindowGetData); BufferSize > 0 goes
// with a Buffer, BufferSize 0 with none (the window thread then allocates one with malloc,
// stores it and its size here, and the caller frees it).
struct TThreadWindowGetData {
    int Size = sizeof(TThreadWindowGetData);
    int BufferSize = 0;
    void* Buffer = nullptr;
};

// One message of the window thread's queue. Window is 0 for a thread message, else the id of
// the window it is meant for. A BeforeDispatch hook that sets Result to a non-zero value
// stops further handling.
struct TThreadMessage {
    std::uint32_t Window = 0;
    unsigned Msg = 0;
    std::uintptr_t WParam = 0;
    std::intptr_t LParam = 0;
    std::intptr_t Result = 0;
    QPoint Pt; // mouse messages: the cursor's screen position when the event happened
};

// The system colours the window paints with (the desktop palette by default).
struct TThreadWindowColors {
    QRgb BtnFace = qRgb(0xF0, 0xF0, 0xF0);      // default background
    QRgb WindowText = qRgb(0, 0, 0);            // default text colour
    QRgb BtnShadow = qRgb(0xA0, 0xA0, 0xA0);    // outer frame and strip border
    QRgb BtnHighlight = qRgb(0xFF, 0xFF, 0xFF); // filled part of the strip
    QRgb WindowFrame = qRgb(0x64, 0x64, 0x64);  // inner frame
};

// How a wait window is made. The defaults are those of the program.
struct TThreadWindowOptions {
    enum class TSurfaceKind {
        Auto,     // X when DISPLAY is set and Qt does not run off screen, else headless
        Headless, // never connects to a display
        X11,      // always the X surface (a failure to connect is a failure of the thread)
    };
    TSurfaceKind Kind = TSurfaceKind::Auto;
    // A surface to use instead of the one Kind selects.
    std::shared_ptr<TWaitSurface> Surface;
    // The X display to connect to; empty: $DISPLAY.
    QByteArray Display;
    // How long a caller waits for the window thread (milliseconds).
    int WaitTimeoutMs = 20000;
    // The tick count in milliseconds that the show delay and the fade count with; empty: a
    // monotonic clock.
    std::function<std::int64_t()> Ticks;
    // The system colours; empty: the application's palette when there is one.
    std::optional<TThreadWindowColors> Colors;
};

// The wait window. Make it with Create and drop the returned pointer to free it; the thread
// then stops and the window goes away.
class TThreadWindow {
public:
    struct TFree {
        void operator()(TThreadWindow* Window) const;
    };
    template <class T = TThreadWindow> using Ptr = std::unique_ptr<T, TFree>;

    // Makes a window of class T (this class or a descendant) with Args for its constructor and
    // starts its thread. Raises EThreadWindow "Время ожидания истекло" when the thread does not
    // become ready in time.
    template <class T = TThreadWindow, class... Args> static Ptr<T> Create(Args&&... A) {
        Ptr<T> window(new T(std::forward<Args>(A)...));
        window->Start();
        return window;
    }

    // The default text.
    static const QString DefaultText;
    // The width of the system icon.
    static constexpr int SystemIconSize = 32;
    // The title of the window.
    static const QString WindowTitle;

    // Sets the defaults (Text, or the default text when Text is empty); the thread is not
    // started yet: use Create.
    explicit TThreadWindow(const QString& Text = QString(), const TThreadWindowOptions& Options = {});
    virtual ~TThreadWindow();
    TThreadWindow(const TThreadWindow&) = delete;
    TThreadWindow& operator=(const TThreadWindow&) = delete;

    // The property protocol: handled at once when the thread is not running or when called on
    // the window thread; otherwise posted to the window thread and its answer waited for.
    // Raises EThreadWindow for a message number not above WM_USER and on a time-out.
    std::intptr_t Perform(unsigned Msg, std::uintptr_t WParam, std::intptr_t LParam);

    bool Active();
    void SetActive(bool Value);
    void SetColor(QRgb Value);
    void SetTextColor(QRgb Value);
    void SetIconSize(int Value);
    void SetText(const QString& Value);
    void SetAlphaBlendValue(int Value);
    void SetBounds(const TRect& Value);
    TRect Bounds();
    // Reads property Index with Flag into Buffer of Size bytes; true when the index is known.
    // Raises EThreadWindow for a Size of 0 or less or no Buffer.
    bool GetProperty(int Index, int Flag, int Size, void* Buffer);
    int GetIntegerProperty(int Index, int Flag = 0);
    bool GetBooleanProperty(int Index, int Flag = 0);

    // Value when it fits in 16 signed bits, else 32767.
    static std::int16_t ToProgress(int Value);

    // Written by the caller, polled by the window thread.
    std::atomic<std::int16_t> Progress{-1}; // per mille; negative: no strip
    std::atomic<bool> Movable{true};        // the user may drag the window
    std::atomic<int> ShowDelay{500};        // milliseconds before the window appears
    std::atomic<bool> FadeIn{true};         // the first showing fades in
    std::atomic<int> FadeDuration{1000};    // milliseconds of the fade

    // A failure that ended the window thread: its message, its class ("nil" when unknown), and
    // the text "Во время работы потока возникла ошибка <class>\r\n<message>". Empty while
    // there is none.
    bool Failed() const;
    QString FailureMessage() const;
    QString FailureClass() const;
    QString FailureText() const;

    // The surface in use.
    std::shared_ptr<TWaitSurface> Surface() const;

protected:
    // Parts of the window that can be invalidated.
    enum : unsigned {
        chLayout = 1u << 0,   // layout again and repaint all
        chAll = 1u << 1,      // repaint all
        chIcon = 1u << 2,     // the icon rectangle
        chProgress = 1u << 3, // the progress rectangle
    };

    // Hooks for descendants; empty here.
    virtual void DoCreate() {}
    virtual void DoDestroy() {}
    virtual void AfterCreateWnd(std::uint32_t /*Wnd*/) {}
    virtual void BeforeDestroyWnd(std::uint32_t /*Wnd*/) {}
    virtual void BeforeDispatch(TThreadMessage& /*Message*/) {}

    // Painting, on the window thread. DC is clipped to the parts being painted.
    virtual void Paint(QPainter& DC, const TRect& WindowRect);
    virtual void PaintProgress(QPainter& DC, const TRect& R, int Value);
    virtual void CalcWindowRects(const TRect& Bounds, TRect& WindowRect, TRect& ClientRect);
    virtual void CalcLayout(const TRect& ClientRect, TRect& TextRect, TRect& IconRect, TRect& ProgressRect);
    virtual void PaintText(QPainter& DC, const TRect& R, int Length, const QString& Text);
    virtual void PaintIcon(QPainter& DC, const TRect& R, const QBrush& Brush, const QImage& Icon);
    virtual void PaintFrame(QPainter& DC, const TRect& R);
    // Adds to Changes (chLayout ...) what the polled fields changed since the last tick.
    virtual void CheckChanges(unsigned& Changes);

    // The thread body, and what runs when the thread ends (it releases waiting callers).
    virtual void Execute();
    virtual void DoTerminate();

    bool Terminated() const { return terminated_.load(); }
    // The GDI rectangle: the pen on the outermost pixels, the brush inside.
    static void DrawRectangle(QPainter& DC, const TRect& R);
    // Leaves R out of the parts DC paints from now on.
    static void ExcludeClipRect(QPainter& DC, const TRect& R);
    const TThreadWindowColors& SystemColors() const { return colors_; }

private:
    void Start();
    void Stop();
    void ThreadMain();

    // Events of the property protocol.
    bool WaitLockAndIdle(int TimeoutMs);
    bool TryTakeLock(int TimeoutMs);
    void SignalLock();
    void ResetIdle();
    void SignalIdle();

    // The queue. A property message from another thread carries an exchange: copies of what its
    // LParam points to, so that the window thread never touches the memory of a caller that
    // has stopped waiting.
    struct TExchange;
    struct TQueued {
        TThreadMessage Message;
        std::shared_ptr<TExchange> Exchange;
    };
    void PostMessage(unsigned Msg, std::uintptr_t WParam = 0, std::intptr_t LParam = 0,
                     std::uint32_t Window = 0, std::shared_ptr<TExchange> Exchange = nullptr);
    TQueued GetMessage();
    TThreadMessage PumpMessage();
    void PumpUntilNull();
    void TranslateSurfaceEvent(const TSurfaceEvent& Event);
    void DispatchMessage(TThreadMessage& Message);
    void WindowProc(TThreadMessage& Message);
    void StartTimer(int Id);
    void StopTimer();

    // Properties.
    std::intptr_t SetPropertyValue(int Index, int Flag, std::intptr_t Value);
    std::intptr_t GetPropertyValue(int Index, int Flag, TThreadWindowGetData* Data);
    void SetIconValue(std::intptr_t Value);
    void SetBoundsValue(const TRect& R);
    void ApplyOpacity(int Alpha);

    // The window.
    void CreateWnd();
    void DestroyWnd();
    void DefaultBounds();
    void Invalidate(unsigned Part);
    void PaintWindow();
    void OnWindowTimer();
    QFont SystemFont() const;
    bool CanDrawText() const;
    QImage ProgramIcon() const;

    std::int64_t Ticks() const;

    TThreadWindowOptions options_;
    TThreadWindowColors colors_;
    QString systemFont_; // description of the system message font
    bool canDrawText_ = false;

    std::shared_ptr<TWaitSurface> surface_;
    mutable std::mutex surfaceMutex_;

    // Events of the protocol and the callers' turn.
    std::mutex eventMutex_;
    std::condition_variable eventCond_;
    bool lockSignalled_ = true;
    bool idleSignalled_ = true;
    bool eventsCreated_ = false;
    std::mutex callerMutex_;
    std::intptr_t lastResult_ = -1;

    // The thread and its queue.
    std::thread thread_;
    std::thread::id threadId_;
    std::atomic<bool> terminated_{false};
    std::mutex queueMutex_;
    std::deque<TQueued> queue_;
    int wakeFd_ = -1;
    std::intptr_t nullSerial_ = 0;
    int timerId_ = 0;
    std::int64_t timerDue_ = 0; // monotonic milliseconds

    // Properties kept by the window thread.
    bool active_ = false;
    QRgb color_ = 0;
    QRgb textColor_ = 0;
    QImage icon_;
    bool programIcon_ = false;
    int iconStep_ = 0;
    int iconSize_ = -1;
    TRect bounds_;
    QString text_;
    int alphaBlendValue_ = 255;
    QFont font_;
    bool fontSet_ = false;

    // State of the window.
    std::uint32_t wnd_ = 0;
    TRect windowRect_;
    TRect clientRect_;
    TRect textRect_;
    TRect iconRect_;
    TRect progressRect_;
    bool layoutValid_ = false;
    QImage backing_;
    QRegion dirty_;
    unsigned pendingChanges_ = 0;
    std::int16_t lastProgress_ = -1;
    bool lastMovable_ = true;
    int dragX_ = -1;
    int dragY_ = -1;
    std::int64_t activationTick_ = 0;
    std::int64_t creationTick_ = 0;
    int opacity_ = 255;          // the opacity the surface has
    std::int64_t lastRaise_ = 0; // monotonic milliseconds

    // A failure of the thread.
    mutable std::mutex failureMutex_;
    bool failed_ = false;
    QString failureMessage_;
    QString failureClass_;
};
