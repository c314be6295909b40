/*
 * Runs a wait window on its own thread and lets other threads drive it through a small message
 * protocol. Perform copies a caller's data into a shared TExchange, posts a message to the queue,
 * and then waits twice on the lock and idle flags guarded by eventMutex_ before it reads
 * lastResult_. On the window thread, ThreadMain opens the surface and runs Execute. Execute waits
 * for activation, waits out the show delay, creates the window, and then pumps messages until it
 * is deactivated. GetMessage merges queued messages, surface events, timer ticks and paint
 * requests, and blocks in poll on an eventfd. Callers must construct the object, call Start,
 * change properties, and finally call Stop or go through TFree.
 */
#include "WindowThread.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <typeinfo>
#include <unistd.h>
#include <vector>
#include <string>

using namespace ThreadWindowMsg;
using namespace WaitSurfaceFd;

const QString TThreadWindow::DefaultText = QStringLiteral("Дождитесь окончания текущей операции!");
const QString TThreadWindow::WindowTitle = QStringLiteral("WaitNew");

namespace {

// Both timers tick at this interval. After each tick, GetMessage schedules the next one relative
// to the current time, so late ticks never pile up.
constexpr int kTimerInterval = 10; // milliseconds, both timers
// Timer ids must be nonzero, because StopTimer uses 0 to mean that no timer is running. Ticks of
// this timer go to DispatchMessage with window 0.
constexpr int kThreadTimer = 1;    // the timer of the show delay
// Ticks of this timer carry wnd_, so DispatchMessage routes them to WindowProc and then on to
// OnWindowTimer.
constexpr int kWindowTimer = 2;    // the timer of the shown window

// Uses the steady clock, so wall-clock changes never shift timer deadlines. Timers always use this
// clock, even when options_.Ticks is set.
std::int64_t MonotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Demangles the type's name. If demangling fails it falls back to the raw mangled name, and
// freeing a null result does nothing.
QString ClassNameOf(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString result = QString::fromLatin1(status == 0 && name ? name : type.name());
    std::free(name);
    return result;
}

QString InvalidParameter(const QString& name, const QString& value) {
    return QStringLiteral("Неверное значение параметра %1 (%2)").arg(name, value);
}

} // namespace

// ----------------------------------------------------------------------------------------------
// Construction and destruction

void TThreadWindow::TFree::operator()(TThreadWindow* Window) const {
    if (!Window)
        return;
    Window->Stop();
    Window->DoDestroy();
    delete Window;
}

// The palette is read only on the application's own thread. Explicit option colors always win, and
// on any other thread colors_ keeps whatever it already holds.
TThreadWindow::TThreadWindow(const QString& Text, const TThreadWindowOptions& Options)
    : options_(Options), wakeFd_(NewEventFd()) {
    // What only the caller's thread may ask of the application: its palette and its font.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    const bool onAppThread = app && app->thread() == QThread::currentThread();
    if (options_.Colors) {
        colors_ = *options_.Colors;
    } else if (onAppThread) {
        const QPalette palette = QGuiApplication::palette();
        colors_.BtnFace = palette.color(QPalette::Button).rgb();
        colors_.WindowText = palette.color(QPalette::WindowText).rgb();
        colors_.BtnShadow = palette.color(QPalette::Dark).rgb();
        colors_.BtnHighlight = palette.color(QPalette::Light).rgb();
        colors_.WindowFrame = palette.color(QPalette::Shadow).rgb();
    }
    // Fonts are loaded through the application's font database, which serves every thread.
    canDrawText_ = app != nullptr;
    // The font is kept as a string. Off the application thread, a default QFont is stored instead
    // of the application font.
    if (canDrawText_)
        systemFont_ = (onAppThread ? QGuiApplication::font() : QFont()).toString();

    // A given surface is used as it is. Otherwise Kind Auto picks headless when the display name
    // is empty or the platform name starts with offscreen or minimal. For example, Auto with
    // DISPLAY unset gives a THeadlessWaitSurface.
    if (options_.Surface) {
        surface_ = options_.Surface;
    } else {
        using Kind = TThreadWindowOptions::TSurfaceKind;
        bool headless = options_.Kind == Kind::Headless;
        if (options_.Kind == Kind::Auto) {
            const QByteArray display = options_.Display.isEmpty() ? qgetenv("DISPLAY") : options_.Display;
            const QString platform =
                app ? QGuiApplication::platformName() : QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM"));
            headless = display.isEmpty() || platform.startsWith(QLatin1String("offscreen")) ||
                       platform.startsWith(QLatin1String("minimal"));
        }
        if (headless)
            surface_ = std::make_shared<THeadlessWaitSurface>();
        else
            surface_ = MakeX11WaitSurface(options_.Display);
    }

    // The defaults, set directly: there is no thread yet.
    Movable = true;
    // This matches Movable, so the first CheckChanges does not see a change of movability.
    lastMovable_ = true;
    dragX_ = dragY_ = -1;
    alphaBlendValue_ = 255;
    FadeIn = true;
    FadeDuration = 1000;
    ShowDelay = 500;
    textColor_ = colors_.WindowText;
    color_ = colors_.BtnFace;
    Progress = -1;
    // This matches Progress at -1, so no progress change is seen until a caller sets a value.
    lastProgress_ = -1;
    // This must be -1 before SetIconValue(-1), so that it loads the program icon and sets
    // iconSize_ to SystemIconSize.
    iconSize_ = -1;
    SetIconValue(-1);
    text_ = Text.isEmpty() ? DefaultText : Text;
    active_ = true;
}

// Stop joins the thread before the wake descriptor is closed, because the thread polls that
// descriptor.
TThreadWindow::~TThreadWindow() {
    Stop();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

// The thread is created while eventMutex_ is held, so ThreadMain's first lock waits until
// threadId_ is stored. The lock flag stays false until Execute signals it, or until DoTerminate
// does if the surface fails. The wait takes the lock and SignalLock hands it back, so Start
// returns with the lock free.
void TThreadWindow::Start() {
    DoCreate();
    {
        std::lock_guard lock(eventMutex_);
        lockSignalled_ = false; // signalled by the thread once it runs
        idleSignalled_ = true;
        eventsCreated_ = true;
        thread_ = std::thread(&TThreadWindow::ThreadMain, this);
        threadId_ = thread_.get_id();
    }
    if (!WaitLockAndIdle(options_.WaitTimeoutMs)) {
        Stop();
        throw EThreadWindow(QStringLiteral("Время ожидания истекло"));
    }
    SignalLock();
}

// Stop can be called again, because it checks joinable. WM_QUIT wakes a thread blocked in poll.
// Called on the window thread itself, Stop detaches, since a thread joining itself would never
// return.
void TThreadWindow::Stop() {
    if (!thread_.joinable())
        return;
    terminated_ = true;
    PostMessage(WM_QUIT);
    if (std::this_thread::get_id() == threadId_)
        thread_.detach();
    else
        thread_.join();
}

// The mutex is needed because ThreadMain may replace surface_ with a headless one while other
// threads read it.
std::shared_ptr<TWaitSurface> TThreadWindow::Surface() const {
    std::lock_guard lock(surfaceMutex_);
    return surface_;
}

// A Ticks option drives the show delay and the fade. The message timers still run on MonotonicMs.
std::int64_t TThreadWindow::Ticks() const {
    return options_.Ticks ? options_.Ticks() : MonotonicMs();
}

// ----------------------------------------------------------------------------------------------
// Events of the protocol

bool TThreadWindow::WaitLockAndIdle(int TimeoutMs) {
    std::unique_lock lock(eventMutex_);
    if (!eventCond_.wait_for(lock, std::chrono::milliseconds(std::max(0, TimeoutMs)),
                             [this] { return lockSignalled_ && idleSignalled_; }))
        return false;
    lockSignalled_ = false;
    return true;
}

// Takes only the lock flag. PumpMessage uses this with 1 ms, so a timer tick skips its work while
// a caller holds the lock.
bool TThreadWindow::TryTakeLock(int TimeoutMs) {
    std::unique_lock lock(eventMutex_);
    if (!eventCond_.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [this] { return lockSignalled_; }))
        return false;
    lockSignalled_ = false;
    return true;
}

// Notifies after the mutex is released. notify_all is needed because callers and the timer can
// wait on the same condition.
void TThreadWindow::SignalLock() {
    {
        std::lock_guard lock(eventMutex_);
        lockSignalled_ = true;
    }
    eventCond_.notify_all();
}

// Marks the thread busy, for example while it shows the window or drags it, so that
// WaitLockAndIdle in callers blocks until SignalIdle.
void TThreadWindow::ResetIdle() {
    std::lock_guard lock(eventMutex_);
    idleSignalled_ = false;
}

void TThreadWindow::SignalIdle() {
    {
        std::lock_guard lock(eventMutex_);
        idleSignalled_ = true;
    }
    eventCond_.notify_all();
}

// ----------------------------------------------------------------------------------------------
// The property protocol

struct TThreadWindow::TExchange {
    TRect Rect;
    std::u16string Text;
    QImage Icon;
    QFont Font;
    TThreadWindowGetData Record;
    std::vector<char> Buffer;
    // Gives a non-null pointer with size 0. GetPropertyValue rejects that pairing, so a caller
    // buffer with a size of 0 or less yields result 0.
    char Dummy = 0;

    // Frees only a buffer that GetPropertyValue allocated with malloc and that Perform did not
    // hand over, for example after a timeout.
    ~TExchange() {
        // A buffer the window thread allocated for a caller that did not take it.
        if (Record.Buffer && Record.Buffer != Buffer.data() && Record.Buffer != &Dummy)
            std::free(Record.Buffer);
    }
};

// Runs the request synchronously when the thread has not started, has ended, or is the current
// thread. Otherwise the message must be above WM_USER and goes through the queue. In WParam, the
// low 16 bits are the property index and the high 16 bits are the flag.
std::intptr_t TThreadWindow::Perform(unsigned Msg, std::uintptr_t WParam, std::intptr_t LParam) {
    bool direct = false;
    {
        std::lock_guard lock(eventMutex_);
        direct = !eventsCreated_ || !thread_.joinable() || std::this_thread::get_id() == threadId_;
    }
    if (direct) {
        TThreadMessage m{0, Msg, WParam, LParam, 0, {}};
        DispatchMessage(m);
        return m.Result;
    }
    // Cross-thread requests must be above WM_USER, because only such messages with window 0 get a
    // reply in PumpMessage.
    if (Msg <= WM_USER)
        throw EThreadWindow(InvalidParameter(QStringLiteral("MSG"), QString::number(Msg)));

    // What the window thread reads and writes instead of the caller's memory.
    auto exchange = std::make_shared<TExchange>();
    std::intptr_t lp = LParam;
    TThreadWindowGetData* record = nullptr;
    if (Msg == WM_SETPROPERTY && LParam != 0) {
        switch (int(WParam & 0xFFFF)) {
        case twpBounds:
            exchange->Rect = *reinterpret_cast<const TRect*>(LParam);
            lp = reinterpret_cast<std::intptr_t>(&exchange->Rect);
            break;
        case twpText:
            // The text is copied up to its terminating zero, so the caller's string may change or
            // die once this returns.
            exchange->Text = reinterpret_cast<const char16_t*>(LParam);
            lp = reinterpret_cast<std::intptr_t>(exchange->Text.c_str());
            break;
        case twpIcon:
            // A value of -1 is passed through unchanged, and SetIconValue treats it as a request
            // for the program icon.
            if (LParam != -1) {
                exchange->Icon = *reinterpret_cast<const QImage*>(LParam);
                lp = reinterpret_cast<std::intptr_t>(&exchange->Icon);
            }
            break;
        case twpFont:
            exchange->Font = *reinterpret_cast<const QFont*>(LParam);
            lp = reinterpret_cast<std::intptr_t>(&exchange->Font);
            break;
        default:
            break;
        }
    } else if (Msg == WM_GETPROPERTY && LParam != 0) {
        record = reinterpret_cast<TThreadWindowGetData*>(LParam);
        exchange->Record = *record;
        // With a positive size, the thread writes into a zeroed vector of the same size. With a
        // null Buffer, Record.Buffer stays null and GetPropertyValue allocates one.
        if (record->Buffer) {
            if (record->BufferSize > 0) {
                exchange->Buffer.assign(std::size_t(record->BufferSize), '\0');
                exchange->Record.Buffer = exchange->Buffer.data();
            } else {
                exchange->Record.Buffer = &exchange->Dummy; // refused by the window thread
            }
        }
        lp = reinterpret_cast<std::intptr_t>(&exchange->Record);
    }

    // One exchange at a time, whichever thread asks.
    std::lock_guard turn(callerMutex_);
    // The first wait takes the lock once the thread is idle and not inside a timer tick. The
    // second wait ends when PumpMessage has stored lastResult_ and signalled the lock.
    if (!WaitLockAndIdle(options_.WaitTimeoutMs))
        throw EThreadWindow(QStringLiteral("Время ожидания истекло"));
    PostMessage(Msg, WParam, lp, 0, exchange);
    if (!WaitLockAndIdle(options_.WaitTimeoutMs))
        throw EThreadWindow(QStringLiteral("Время ожидания истекло"));
    std::intptr_t result = 0;
    {
        std::lock_guard lock(eventMutex_);
        result = lastResult_;
    }
    // Releases the lock that the second wait took, so the next caller or the timer can run.
    SignalLock();

    // Data is copied back only on result 1. A buffer the thread allocated becomes the caller's and
    // was obtained with malloc. Otherwise exactly the caller's BufferSize bytes are copied.
    if (record && result == 1) {
        if (!record->Buffer && record->BufferSize == 0) {
            // The buffer the window thread allocated now belongs to the caller.
            record->Buffer = exchange->Record.Buffer;
            record->BufferSize = exchange->Record.BufferSize;
            exchange->Record.Buffer = nullptr;
        } else {
            std::memcpy(record->Buffer, exchange->Buffer.data(), exchange->Buffer.size());
        }
    }
    return result;
}

namespace {
// Packs the index and flag into one value. For example, Index 3 and Flag 1 give 0x00010003, and
// DispatchMessage splits them back apart.
std::uintptr_t PropertyWParam(int Index, int Flag) {
    return (std::uintptr_t(std::uint16_t(Index))) | (std::uintptr_t(std::uint16_t(Flag)) << 16);
}
} // namespace

bool TThreadWindow::Active() {
    return GetBooleanProperty(twpActive);
}

void TThreadWindow::SetActive(bool Value) {
    Perform(WM_SETPROPERTY, PropertyWParam(twpActive, 0), Value ? 1 : 0);
}

void TThreadWindow::SetColor(QRgb Value) {
    Perform(WM_SETPROPERTY, PropertyWParam(twpColor, 0), std::intptr_t(Value));
}

void TThreadWindow::SetTextColor(QRgb Value) {
    Perform(WM_SETPROPERTY, PropertyWParam(twpTextColor, 0), std::intptr_t(Value));
}

void TThreadWindow::SetIconSize(int Value) {
    Perform(WM_SETPROPERTY, PropertyWParam(twpIconSize, 0), Value);
}

void TThreadWindow::SetText(const QString& Value) {
    // Only the pointer is passed. Perform copies the text for the cross-thread path, and the
    // direct path reads it at once.
    Perform(WM_SETPROPERTY, PropertyWParam(twpText, 0), reinterpret_cast<std::intptr_t>(Value.utf16()));
}

void TThreadWindow::SetAlphaBlendValue(int Value) {
    Perform(WM_SETPROPERTY, PropertyWParam(twpAlphaBlendValue, 0), Value);
}

void TThreadWindow::SetBounds(const TRect& Value) {
    Perform(WM_SETPROPERTY, PropertyWParam(twpBounds, 0), reinterpret_cast<std::intptr_t>(&Value));
}

TRect TThreadWindow::Bounds() {
    TRect r;
    GetProperty(twpBounds, 0, sizeof r, &r);
    return r;
}

// A buffer and a positive size are required, so this path never uses the allocate-on-zero branch
// of GetPropertyValue. The result is true only when the thread returned 1.
bool TThreadWindow::GetProperty(int Index, int Flag, int Size, void* Buffer) {
    if (Size <= 0)
        throw EThreadWindow(InvalidParameter(QStringLiteral("Size"), QString::number(Size)));
    if (!Buffer)
        throw EThreadWindow(InvalidParameter(QStringLiteral("Buffer"), QStringLiteral("nil")));
    TThreadWindowGetData data;
    data.BufferSize = Size;
    data.Buffer = Buffer;
    return Perform(WM_GETPROPERTY, PropertyWParam(Index, Flag), reinterpret_cast<std::intptr_t>(&data)) == 1;
}

// On failure the value stays 0.
int TThreadWindow::GetIntegerProperty(int Index, int Flag) {
    int value = 0;
    GetProperty(Index, Flag, sizeof value, &value);
    return value;
}

bool TThreadWindow::GetBooleanProperty(int Index, int Flag) {
    std::uint8_t value = 0;
    GetProperty(Index, Flag, sizeof value, &value);
    return value != 0;
}

// Out-of-range values become 32767 on both sides. For example, 40000 gives 32767, and so does
// -40000.
std::int16_t TThreadWindow::ToProgress(int Value) {
    return Value >= -32768 && Value <= 32767 ? std::int16_t(Value) : std::int16_t(32767);
}

// Runs on the window thread, or directly before Start. It records changes in pendingChanges_,
// which OnWindowTimer turns into repaints. Bounds take effect at once. It returns 1 for every
// known index except an unchanged alpha value, and 0 for unknown indices.
std::intptr_t TThreadWindow::SetPropertyValue(int Index, int Flag, std::intptr_t Value) {
    switch (Index) {
    case twpActive: {
        const bool v = Value != 0;
        if (v != active_) {
            active_ = v;
            // After the fade has ended, alpha 0 has deactivated the window. Reactivating restores
            // full opacity so the window becomes visible again.
            if (!FadeIn && alphaBlendValue_ == 0)
                alphaBlendValue_ = 255;
        }
        return 1;
    }
    case twpColor:
        color_ = QRgb(Value);
        pendingChanges_ |= chAll;
        return 1;
    case twpTextColor:
        textColor_ = QRgb(Value);
        pendingChanges_ |= chAll;
        return 1;
    case twpIcon:
        SetIconValue(Value);
        pendingChanges_ |= chIcon;
        return 1;
    case twpIconStep:
        iconStep_ = int(Value);
        pendingChanges_ |= chIcon;
        return 1;
    case twpIconSize:
        iconSize_ = int(Value);
        pendingChanges_ |= chLayout;
        return 1;
    case twpBounds:
        if (Value)
            SetBoundsValue(*reinterpret_cast<const TRect*>(Value));
        return 1;
    case twpText:
        // A nonzero flag makes setting the text do nothing, although it still returns 1.
        if (Flag == 0) {
            text_ = Value ? QString::fromUtf16(reinterpret_cast<const char16_t*>(Value)) : QString();
            pendingChanges_ |= chAll;
        }
        return 1;
    case twpAlphaBlendValue: {
        // Only the low byte counts, so 256 acts as 0. While the fade runs, the value is only
        // stored and becomes the fade's target.
        const int v = int(Value & 0xFF);
        if (v == alphaBlendValue_)
            return 0;
        alphaBlendValue_ = v;
        if (!FadeIn) {
            ApplyOpacity(v);
            // Once the fade is over, setting alpha 0 hides the window by deactivating it.
            if (v == 0)
                active_ = false;
        }
        return 1;
    }
    case twpFont: {
        // Starts from the system font, so a null pointer resets to it. The layout is marked only
        // when the font actually changes.
        QFont font = SystemFont();
        if (Value)
            font.fromString(reinterpret_cast<const QFont*>(Value)->toString());
        if (!fontSet_ || !(font == font_)) {
            font_ = font;
            fontSet_ = true;
            pendingChanges_ |= chLayout;
        }
        return 1;
    }
    default:
        return 0;
    }
}

// Rejects a record whose Size does not match, whose BufferSize is negative, or whose Buffer is
// present without a positive size or the reverse. The value's bytes go to value, and width is the
// size reported back.
std::intptr_t TThreadWindow::GetPropertyValue(int Index, int Flag, TThreadWindowGetData* Data) {
    if (!Data || Data->Size != int(sizeof(TThreadWindowGetData)) || Data->BufferSize < 0 ||
        (Data->BufferSize > 0) != (Data->Buffer != nullptr))
        return 0;
    QByteArray value; // the bytes to copy
    int width = 0;    // the width of the value
    auto scalar = [&](const void* p, int size) {
        value = QByteArray(static_cast<const char*>(p), size);
        width = size;
    };
    QString textValue;
    switch (Index) {
    case twpActive: {
        const std::uint8_t v = active_ ? 1 : 0;
        scalar(&v, 1);
        break;
    }
    case twpColor:
        scalar(&color_, 4);
        break;
    case twpTextColor:
        scalar(&textColor_, 4);
        break;
    case twpIcon: {
        const std::intptr_t handle =
            programIcon_ || icon_.isNull() ? -1 : static_cast<std::intptr_t>(icon_.cacheKey());
        scalar(&handle, sizeof handle);
        break;
    }
    case twpIconStep:
        scalar(&iconStep_, 4);
        break;
    case twpIconSize:
        scalar(&iconSize_, 4);
        break;
    case twpBounds:
        scalar(&bounds_, sizeof(TRect));
        break;
    case twpText:
    case twpFont: {
        textValue = Index == twpText ? text_ : (fontSet_ ? font_ : SystemFont()).toString();
        // The width counts UTF-16 units plus the terminator. For example, "abc" gives 8 bytes. A
        // nonzero flag reports only the width, and the buffer then stays all zero.
        width = int((textValue.size() + 1) * sizeof(char16_t));
        if (Flag == 0 && !textValue.isEmpty())
            value = QByteArray(reinterpret_cast<const char*>(textValue.utf16()), width);
        break;
    }
    case twpAlphaBlendValue: {
        const std::uint8_t v = std::uint8_t(alphaBlendValue_);
        scalar(&v, 1);
        break;
    }
    default:
        return 0;
    }
    // With a size of 0, this allocates at least 1 byte with malloc and reports the needed width.
    // The copy is limited to the buffer's size and the rest is zeroed, so a small buffer receives
    // a truncated value.
    if (Data->BufferSize == 0) {
        Data->Buffer = std::malloc(std::size_t(std::max(1, width)));
        if (!Data->Buffer)
            throw EThreadWindow(QStringLiteral("Out of memory"));
        Data->BufferSize = width;
    }
    std::memset(Data->Buffer, 0, std::size_t(Data->BufferSize));
    std::memcpy(Data->Buffer, value.constData(),
                std::size_t(std::min<qsizetype>(Data->BufferSize, value.size())));
    return 1;
}

void TThreadWindow::SetIconValue(std::intptr_t Value) {
    // A value of 0 or -1, a null image, or an iconSize_ of -1 selects the program icon and sets
    // the size to SystemIconSize. Otherwise the image is deep-copied, so the caller's image can
    // change afterwards.
    const QImage* given = Value == 0 || Value == -1 ? nullptr : reinterpret_cast<const QImage*>(Value);
    if (!given || given->isNull() || iconSize_ == -1) {
        icon_ = ProgramIcon();
        programIcon_ = true;
        iconSize_ = SystemIconSize;
    } else {
        icon_ = given->copy();
        programIcon_ = false;
    }
}

// The rectangles are always recalculated, but the live window is moved and repainted only while it
// exists and is active.
void TThreadWindow::SetBoundsValue(const TRect& R) {
    bounds_ = R;
    CalcWindowRects(bounds_, windowRect_, clientRect_);
    if (wnd_ && active_) {
        Invalidate(0);
        surface_->MoveWindow(windowRect_);
    }
}

// opacity_ caches the last applied value, so repeated timer ticks do not call the surface again
// with the same alpha.
void TThreadWindow::ApplyOpacity(int Alpha) {
    if (wnd_ && Alpha != opacity_) {
        surface_->SetOpacity(Alpha);
        opacity_ = Alpha;
    }
}

// ----------------------------------------------------------------------------------------------
// The thread

void TThreadWindow::ThreadMain() {
    {
        // This waits until Start releases eventMutex_, so threadId_ is set before any Perform
        // compares against it.
        std::lock_guard lock(eventMutex_); // Start has noted the thread's id
    }
    try {
        bool open = false;
        {
            std::lock_guard lock(surfaceMutex_);
            open = surface_->Open();
            // Falls back to headless only when no surface was given and the kind is Auto. An
            // explicit X11 or custom surface that fails to open ends the thread.
            if (!open && !options_.Surface && options_.Kind == TThreadWindowOptions::TSurfaceKind::Auto) {
                // No display after all: the window lives on a headless surface.
                surface_ = std::make_shared<THeadlessWaitSurface>();
                open = surface_->Open();
            }
        }
        if (!open)
            throw EThreadWindow(QStringLiteral("Cannot connect to the X display"));
        Execute();
    } catch (const Exception& e) {
        std::lock_guard lock(failureMutex_);
        failed_ = true;
        failureMessage_ = e.Message();
        failureClass_ = ClassNameOf(typeid(e));
    } catch (const std::exception& e) {
        std::lock_guard lock(failureMutex_);
        failed_ = true;
        failureMessage_ = QString::fromUtf8(e.what());
        failureClass_ = ClassNameOf(typeid(e));
    } catch (...) {
        std::lock_guard lock(failureMutex_);
        failed_ = true;
        failureClass_ = QStringLiteral("nil");
    }
    // Cleanup errors are ignored, so DoTerminate always runs.
    try {
        if (wnd_)
            DestroyWnd();
        surface_->Close();
    } catch (...) {
    }
    DoTerminate();
}

void TThreadWindow::DoTerminate() {
    // Nobody stays blocked on a thread that has ended.
    std::lock_guard lock(eventMutex_);
    lockSignalled_ = true;
    idleSignalled_ = true;
    eventCond_.notify_all();
}

void TThreadWindow::Execute() {
    // This lets the wait in Start succeed.
    SignalLock();
    while (!terminated_) {
        // Wait for activation.
        while (!active_ && !terminated_)
            PumpMessage();
        // Handles every message queued so far before the show delay is measured.
        PumpUntilNull();

        // The show delay.
        activationTick_ = Ticks();
        // The window is created only if the object stays active through the whole delay. With a
        // delay of 500, deactivating after 300 ms means no window ever appears. The thread timer's
        // ticks only serve to wake the loop so it can recheck the time.
        const int delay = ShowDelay;
        if (delay > 0 && active_) {
            StartTimer(kThreadTimer);
            while (active_ && !terminated_ && Ticks() - activationTick_ <= delay)
                PumpMessage();
        }
        // Callers wait until the window is shown or the activation is dropped.
        ResetIdle();
        PumpUntilNull();
        StopTimer();

        if (!active_ || terminated_) {
            SignalIdle();
            continue;
        }
        try {
            CreateWnd();
            AfterCreateWnd(wnd_);
            layoutValid_ = false;
            Invalidate(0);
            surface_->ShowNoActivate();
        } catch (const Exception& e) {
            // Creation errors get a ShowWND prefix and leave Execute, so ThreadMain records them
            // and the thread ends.
            throw EThreadWindow(QStringLiteral("ShowWND:\r\n") + e.Message());
        } catch (const std::exception& e) {
            throw EThreadWindow(QStringLiteral("ShowWND:\r\n") + QString::fromUtf8(e.what()));
        }
        SignalIdle();
        StartTimer(kWindowTimer);
        while (active_ && !terminated_)
            PumpMessage();
        StopTimer();
        BeforeDestroyWnd(wnd_);
        DestroyWnd();
        // Clearing active_ makes the next pass wait for a new activation.
        active_ = false;
    }
    ResetIdle();
    SignalIdle();
}

// Can be called from any thread. Writing to the eventfd wakes the window thread if it is blocked
// in poll.
void TThreadWindow::PostMessage(unsigned Msg, std::uintptr_t WParam, std::intptr_t LParam,
                                std::uint32_t Window, std::shared_ptr<TExchange> Exchange) {
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back({{Window, Msg, WParam, LParam, 0, {}}, std::move(Exchange)});
    }
    WakeFd(wakeFd_);
}

// Serves sources in order of priority: queued messages, then surface events (which may enqueue
// messages, so the loop restarts), then a due timer tick, then a paint request while dirty_ is
// set. Only after all of these does it flush and block in poll. The poll timeout runs until the
// timer is due, or forever when no timer is running.
TThreadWindow::TQueued TThreadWindow::GetMessage() {
    for (;;) {
        {
            std::lock_guard lock(queueMutex_);
            if (!queue_.empty()) {
                TQueued m = std::move(queue_.front());
                queue_.pop_front();
                return m;
            }
        }
        TSurfaceEvent e;
        bool translated = false;
        while (surface_->PollEvent(e)) {
            TranslateSurfaceEvent(e);
            translated = true;
        }
        if (translated)
            continue;
        const std::int64_t now = MonotonicMs();
        if (timerId_ && now >= timerDue_) {
            timerDue_ = now + kTimerInterval;
            return {{timerId_ == kWindowTimer ? wnd_ : 0, WM_TIMER, std::uintptr_t(timerId_), 0, 0, {}},
                    nullptr};
        }
        if (wnd_ && !dirty_.isEmpty())
            return {{wnd_, WM_ERASEBKGND, 0, 0, 0, {}}, nullptr};
        surface_->Flush();
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {surface_->EventFd(), POLLIN, 0}};
        const int timeout = timerId_ ? int(std::max<std::int64_t>(0, timerDue_ - now)) : -1;
        // The surface descriptor is included only when the surface has one. An EINTR simply
        // repeats the loop.
        const int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
        if (n < 0 && errno != EINTR)
            throw EThreadWindow(QStringLiteral("poll: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (n > 0 && (fds[0].revents & POLLIN))
            DrainFd(wakeFd_);
    }
}

void TThreadWindow::TranslateSurfaceEvent(const TSurfaceEvent& Event) {
    // Events for a destroyed or different window are dropped.
    if (!wnd_ || Event.Window != wnd_)
        return; // an event of a window already destroyed
    auto post = [&](unsigned msg, std::uintptr_t wp, std::intptr_t lp) {
        std::lock_guard lock(queueMutex_);
        queue_.push_back({{wnd_, msg, wp, lp, 0, Event.ScreenPos}, nullptr});
    };
    // Packs the client coordinates as two 16-bit halves. For example, (5, 7) gives 0x00070005, and
    // WindowProc unpacks them as signed values.
    const std::intptr_t pos = std::intptr_t(std::uint16_t(Event.ClientPos.x())) |
                              (std::intptr_t(std::uint16_t(Event.ClientPos.y())) << 16);
    switch (Event.What) {
    case TSurfaceEvent::Expose:
        // Exposed areas only collect in dirty_. GetMessage turns them into a WM_ERASEBKGND later.
        dirty_ += Event.Area;
        break;
    case TSurfaceEvent::ButtonPress:
        post(WM_LBUTTONDOWN, 1, pos);
        break;
    case TSurfaceEvent::ButtonRelease:
        post(WM_LBUTTONUP, 0, pos);
        break;
    case TSurfaceEvent::Mapped:
        post(WM_SHOWWINDOW, 1, 0);
        break;
    case TSurfaceEvent::Unmapped:
        post(WM_SHOWWINDOW, 0, 0);
        break;
    case TSurfaceEvent::Obscured: {
        // Top-most: back above whatever covered it, but not in a race with another such window.
        const std::int64_t now = MonotonicMs();
        // Raises at most once per 250 ms.
        if (now - lastRaise_ >= 250) {
            surface_->Raise();
            lastRaise_ = now;
        }
        break;
    }
    }
}

TThreadMessage TThreadWindow::PumpMessage() {
    // Timer ticks run only if the lock can be taken within 1 ms, so they never run during a
    // caller's exchange. The lock is handed back even if dispatching throws.
    TQueued queued = GetMessage(); // keeps the exchange alive while the message is handled
    TThreadMessage& m = queued.Message;
    if (m.Msg == WM_QUIT) {
        terminated_ = true;
        return m;
    }
    if (m.Msg == WM_TIMER && int(m.WParam) == timerId_) {
        if (terminated_ || !TryTakeLock(1))
            return m; // a tick while a caller holds the lock is dropped
        try {
            DispatchMessage(m);
        } catch (...) {
            SignalLock();
            throw;
        }
        SignalLock();
        return m;
    }
    // Window-less messages above WM_USER come from Perform. A preset of -1 marks an unset result,
    // and after dispatch the lock is signalled to end Perform's second wait.
    const bool reply = m.Window == 0 && m.Msg > WM_USER;
    if (reply) {
        std::lock_guard lock(eventMutex_);
        lastResult_ = -1;
    }
    DispatchMessage(m);
    if (reply) {
        {
            std::lock_guard lock(eventMutex_);
            lastResult_ = m.Result;
        }
        SignalLock();
    }
    return m;
}

void TThreadWindow::PumpUntilNull() {
    // The unique marker keeps an older WM_NULL, such as one posted by the thread timer, from
    // ending the loop early.
    const std::intptr_t marker = ++nullSerial_;
    PostMessage(WM_NULL, 0, marker);
    while (!terminated_) {
        const TThreadMessage m = PumpMessage();
        if (m.Msg == WM_NULL && m.Window == 0 && m.LParam == marker)
            break;
    }
}

void TThreadWindow::DispatchMessage(TThreadMessage& Message) {
    // BeforeDispatch can claim a message by setting a nonzero result. Window messages reach
    // WindowProc only for the current wnd_, and messages for an old window are dropped.
    BeforeDispatch(Message);
    if (Message.Result != 0)
        return;
    if (Message.Window != 0) {
        if (Message.Window == wnd_)
            WindowProc(Message);
        return;
    }
    switch (Message.Msg) {
    case WM_SETPROPERTY:
        Message.Result = SetPropertyValue(int(Message.WParam & 0xFFFF), int((Message.WParam >> 16) & 0xFFFF),
                                          Message.LParam);
        break;
    case WM_GETPROPERTY:
        Message.Result = GetPropertyValue(int(Message.WParam & 0xFFFF), int((Message.WParam >> 16) & 0xFFFF),
                                          reinterpret_cast<TThreadWindowGetData*>(Message.LParam));
        break;
    case WM_TIMER:
        // Posting WM_NULL wakes the thread, so the show-delay loop rechecks the elapsed time.
        if (int(Message.WParam) == kThreadTimer)
            PostMessage(WM_NULL); // the show delay's tick only wakes the thread
        break;
    default:
        break;
    }
}

void TThreadWindow::WindowProc(TThreadMessage& Message) {
    switch (Message.Msg) {
    case WM_ERASEBKGND:
        PaintWindow();
        Message.Result = 1;
        break;
    case WM_TIMER:
        if (int(Message.WParam) == kWindowTimer)
            OnWindowTimer();
        break;
    case WM_LBUTTONDOWN: {
        // The press starts a drag only inside the client area. The drag anchor is the screen
        // position Pt, not the client position.
        const QPoint p(std::int16_t(Message.LParam & 0xFFFF), std::int16_t((Message.LParam >> 16) & 0xFFFF));
        if (QRect(0, 0, clientRect_.Width(), clientRect_.Height()).contains(p)) {
            dragX_ = Message.Pt.x();
            dragY_ = Message.Pt.y();
        }
        break;
    }
    case WM_LBUTTONUP:
        dragX_ = dragY_ = -1;
        break;
    case WM_SHOWWINDOW:
        // An unmapped window deactivates the object, which ends the show loop in Execute.
        active_ = Message.WParam != 0;
        break;
    default:
        break;
    }
}

void TThreadWindow::StartTimer(int Id) {
    // Only one timer exists at a time, so starting one replaces the other.
    timerId_ = Id;
    timerDue_ = MonotonicMs() + kTimerInterval;
}

void TThreadWindow::StopTimer() {
    timerId_ = 0;
}

// ----------------------------------------------------------------------------------------------
// The window

QFont TThreadWindow::SystemFont() const {
    QFont font;
    // An empty string yields a default QFont.
    if (!systemFont_.isEmpty())
        font.fromString(systemFont_);
    return font;
}

bool TThreadWindow::CanDrawText() const {
    return canDrawText_;
}

QImage TThreadWindow::ProgramIcon() const {
    // Images from the resources come first. If neither one loads, a small window icon is drawn at
    // SystemIconSize.
    for (const char* name : {":/icons/MESICON9.png", ":/icons/MAINICON.png"}) {
        QImage image(QString::fromLatin1(name));
        if (!image.isNull())
            return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    // The system's application icon: a small window with a title bar.
    QImage image(SystemIconSize, SystemIconSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.fillRect(QRect(2, 4, 28, 24), QColor(0x20, 0x20, 0x20));
    p.fillRect(QRect(3, 5, 26, 5), QColor(0x1E, 0x5A, 0xC8));
    p.fillRect(QRect(3, 10, 26, 17), QColor(0xFF, 0xFF, 0xFF));
    p.end();
    return image;
}

// Fills in the font, the icon and the bounds if they are missing. When fading in, opacity starts
// at 1 and OnWindowTimer raises it. The backing image and dirty region are cleared, so the first
// paint rebuilds everything.
void TThreadWindow::CreateWnd() {
    if (!fontSet_) {
        font_ = SystemFont();
        fontSet_ = true;
    }
    if (icon_.isNull()) {
        icon_ = ProgramIcon();
        programIcon_ = true;
        iconSize_ = SystemIconSize;
    }
    if (bounds_.IsEmpty())
        DefaultBounds();
    CalcWindowRects(bounds_, windowRect_, clientRect_);
    wnd_ = surface_->CreateWindow(windowRect_, Movable, WindowTitle);
    lastMovable_ = Movable;
    creationTick_ = Ticks();
    opacity_ = FadeIn ? 1 : alphaBlendValue_;
    surface_->SetOpacity(opacity_);
    lastRaise_ = 0;
    backing_ = QImage();
    dirty_ = QRegion();
}

// Clearing the drag means a press from one showing cannot drag the next.
void TThreadWindow::DestroyWnd() {
    surface_->DestroyWindow();
    wnd_ = 0;
    backing_ = QImage();
    dirty_ = QRegion();
    dragX_ = dragY_ = -1;
}

// Centers the window horizontally on the screen and vertically within its top two thirds. For
// example, on a 1920x1080 screen with 200x40 text, a 32-pixel icon and a progress bar: width 256
// and height 72, so the bounds are (832, 324, 1088, 396).
void TThreadWindow::DefaultBounds() {
    const QSize screen = surface_->ScreenSize();
    const int W = screen.width();
    const int H = screen.height() * 2 / 3;
    QSize text;
    if (CanDrawText()) {
        const QFontMetrics metrics(font_);
        text = metrics
                   .boundingRect(QRect(0, 0, W / 2, 2 * H),
                                 Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, text_)
                   .size();
    }
    int width = text.width() + 16;
    if (iconSize_ > 0)
        width += iconSize_ + 8;
    int height = std::max(text.height(), iconSize_) + 16;
    if (Progress >= 0)
        height += 16;
    bounds_ = {(W - width) / 2, (H - height) / 2, (W + width) / 2, (H + height) / 2};
}

void TThreadWindow::CalcWindowRects(const TRect& Bounds, TRect& WindowRect, TRect& ClientRect) {
    WindowRect = Bounds;
    // The client rectangle has the window's size, with its origin at 0,0.
    ClientRect = {0, 0, Bounds.Right - Bounds.Left, Bounds.Bottom - Bounds.Top};
}

// Uses 8-pixel margins. The progress bar is an 8-pixel strip above the bottom margin. With
// Progress below 0 the strip gets zero height. If the strip would overlap the icon's rows, it
// starts to the right of the icon. The text sits to the right of the icon and above the bar.
void TThreadWindow::CalcLayout(const TRect& C, TRect& TextRect, TRect& IconRect, TRect& ProgressRect) {
    const int icon = std::max(0, iconSize_);
    IconRect = {C.Left + 8, C.Top + 8, C.Left + 8 + icon, C.Top + 8 + icon};
    ProgressRect = {C.Left + 8, C.Bottom - 16, C.Right - 8, C.Bottom - 8};
    if (Progress < 0)
        ProgressRect.Top = ProgressRect.Bottom;
    else if (ProgressRect.Top < IconRect.Bottom + 8 && iconSize_ > 0)
        ProgressRect.Left = IconRect.Right + 8;
    TextRect = {C.Left + 8, C.Top + 8, C.Right - 8, C.Bottom - 8};
    if (iconSize_ > 0)
        TextRect.Left = IconRect.Right + 8;
    if (Progress >= 0)
        TextRect.Bottom = ProgressRect.Top - 1;
}

void TThreadWindow::Invalidate(unsigned Part) {
    // Part 0 also marks the layout stale. Parts 2 and 3 use the rectangles of the last layout.
    switch (Part) {
    case 0:
        layoutValid_ = false;
        dirty_ += clientRect_.ToQRect();
        break;
    case 1:
        dirty_ += clientRect_.ToQRect();
        break;
    case 2:
        dirty_ += iconRect_.ToQRect();
        break;
    case 3:
        dirty_ += progressRect_.ToQRect();
        break;
    default:
        break;
    }
}

void TThreadWindow::PaintWindow() {
    // The layout is recalculated only when needed. A change in size recreates the backing image
    // and marks all of it dirty.
    if (!layoutValid_) {
        CalcLayout(clientRect_, textRect_, iconRect_, progressRect_);
        layoutValid_ = true;
    }
    const QSize size(std::max(1, clientRect_.Width()), std::max(1, clientRect_.Height()));
    if (backing_.size() != size) {
        backing_ = QImage(size, QImage::Format_RGB32);
        backing_.fill(QColor::fromRgb(color_));
        dirty_ = QRegion(backing_.rect());
    }
    // dirty_ is cleared before painting, so an Expose that arrives later is painted on a later
    // pass. Only the painted region is presented.
    const QRegion region = dirty_ & QRegion(backing_.rect());
    dirty_ = QRegion();
    if (region.isEmpty())
        return;
    {
        QPainter dc(&backing_);
        dc.setRenderHint(QPainter::Antialiasing, false);
        dc.setClipRegion(region);
        dc.setBrush(QBrush(QColor::fromRgb(color_)));
        dc.setPen(QPen(Qt::black, 1));
        if (CanDrawText())
            dc.setFont(font_);
        dc.setBackgroundMode(Qt::TransparentMode);
        Paint(dc, clientRect_);
    }
    surface_->Present(backing_, region);
}

void TThreadWindow::Paint(QPainter& DC, const TRect& WindowRect) {
    const QBrush background(QColor::fromRgb(color_));
    DC.setPen(QPen(QColor::fromRgb(colors_.BtnShadow), 1));
    DC.setBrush(background);
    const int progress = Progress;
    // The progress bar and the icon are drawn first and then cut from the clip, so the frame fill
    // and the text cannot paint over them.
    if (progress >= 0 && !progressRect_.IsEmpty()) {
        PaintProgress(DC, progressRect_, progress);
        ExcludeClipRect(DC, progressRect_);
    }
    if (!icon_.isNull() && !iconRect_.IsEmpty()) {
        PaintIcon(DC, iconRect_, background, icon_);
        ExcludeClipRect(DC, iconRect_);
    }
    PaintFrame(DC, WindowRect);
    if (!text_.isEmpty() && !textRect_.IsEmpty())
        PaintText(DC, textRect_, int(text_.size()), text_);
}

void TThreadWindow::PaintProgress(QPainter& DC, const TRect& R, int Value) {
    if (Value < 0)
        return;
    Value = std::min(Value, 1000);
    const TRect inner{R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1};
    // Value is a share of 1000, rounded. For example, 250 over an inner width of 200 gives (50000
    // + 500) / 1000 = 50 pixels. The filled part is excluded so the rectangle's brush does not
    // cover it.
    const int fill = (Value * inner.Width() + 500) / 1000;
    if (fill > 0 && !inner.IsEmpty()) {
        const TRect done{inner.Left, inner.Top, inner.Left + fill, inner.Bottom};
        DC.fillRect(done.ToQRect(), QColor::fromRgb(colors_.BtnHighlight));
        ExcludeClipRect(DC, done);
    }
    DrawRectangle(DC, R);
}

void TThreadWindow::PaintIcon(QPainter& DC, const TRect& R, const QBrush& Brush, const QImage& Icon) {
    const QRect r = R.ToQRect();
    // The background goes down first, so transparent pixels of the icon show the window color.
    DC.fillRect(r, Brush);
    DC.setRenderHint(QPainter::SmoothPixmapTransform, true);
    DC.drawImage(r, Icon);
    DC.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

void TThreadWindow::PaintFrame(QPainter& DC, const TRect& R) {
    // The outer edge is drawn with the current pen and the inner edge with WindowFrame, and then
    // the pen is restored.
    DrawRectangle(DC, R);
    const QPen pen = DC.pen();
    DC.setPen(QPen(QColor::fromRgb(colors_.WindowFrame), 1));
    DrawRectangle(DC, {R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1});
    DC.setPen(pen);
}

void TThreadWindow::PaintText(QPainter& DC, const TRect& R, int Length, const QString& Text) {
    if (!CanDrawText())
        return;
    DC.setPen(QColor::fromRgb(textColor_));
    // Length limits how many characters are drawn.
    DC.drawText(R.ToQRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextShowMnemonic,
                Text.left(Length));
}

// Draws edges with fillRect, so each is exactly one pixel wide on the rectangle's own border
// pixels. The interior is filled only when the rectangle is wider and taller than 2 pixels.
void TThreadWindow::DrawRectangle(QPainter& DC, const TRect& R) {
    if (R.IsEmpty())
        return;
    const QRect r = R.ToQRect();
    if (DC.brush().style() != Qt::NoBrush && r.width() > 2 && r.height() > 2)
        DC.fillRect(r.adjusted(1, 1, -1, -1), DC.brush());
    if (DC.pen().style() != Qt::NoPen) {
        const QColor c = DC.pen().color();
        DC.fillRect(QRect(r.left(), r.top(), r.width(), 1), c);
        DC.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), c);
        DC.fillRect(QRect(r.left(), r.top(), 1, r.height()), c);
        DC.fillRect(QRect(r.right(), r.top(), 1, r.height()), c);
    }
}

void TThreadWindow::ExcludeClipRect(QPainter& DC, const TRect& R) {
    // Without clipping, the region starts as the whole device.
    const QRegion clip =
        DC.hasClipping() ? DC.clipRegion() : QRegion(0, 0, DC.device()->width(), DC.device()->height());
    DC.setClipRegion(clip.subtracted(QRegion(R.ToQRect())));
}

void TThreadWindow::OnWindowTimer() {
    if (active_ && !terminated_) {
        // Changes take priority in this order: layout, then the whole area, then the icon and
        // progress parts.
        unsigned changes = pendingChanges_;
        CheckChanges(changes);
        pendingChanges_ = 0;
        if (changes & chLayout) {
            Invalidate(0);
        } else if (changes & chAll) {
            Invalidate(1);
        } else {
            if (changes & chIcon)
                Invalidate(2);
            if (changes & chProgress)
                Invalidate(3);
        }
    }
    const int duration = FadeDuration;
    if (FadeIn && duration > 0) {
        // The fade is linear in elapsed time. For example, alpha 255 with a duration of 1000 and
        // 400 ms elapsed gives 102. At x of 1 or more the fade ends at full alpha.
        const double x = double(std::llabs(Ticks() - creationTick_)) / duration;
        if (x >= 1) {
            FadeIn = false;
            ApplyOpacity(alphaBlendValue_);
        } else {
            ApplyOpacity(int(std::nearbyint(alphaBlendValue_ * x)));
        }
    }
    // The window moves by how far the cursor moved since the last tick. Idle is reset during the
    // move, so callers wait until the bounds have settled.
    if (dragX_ != -1 || dragY_ != -1) {
        const QPoint cursor = surface_->CursorPos();
        if (cursor.x() != dragX_ || cursor.y() != dragY_) {
            ResetIdle();
            TRect b = bounds_;
            const int dx = cursor.x() - dragX_;
            const int dy = cursor.y() - dragY_;
            b = {b.Left + dx, b.Top + dy, b.Right + dx, b.Bottom + dy};
            SetBoundsValue(b);
            dragX_ = cursor.x();
            dragY_ = cursor.y();
            SignalIdle();
        }
    }
}

void TThreadWindow::CheckChanges(unsigned& Changes) {
    const std::int16_t progress = Progress;
    if (progress != lastProgress_) {
        // Showing or hiding the bar changes the layout. A change of value only repaints the bar.
        Changes |= progress < 0 || lastProgress_ < 0 ? chLayout : chProgress;
        lastProgress_ = progress;
    }
    const bool movable = Movable;
    if (movable != lastMovable_) {
        Changes |= chLayout;
        lastMovable_ = movable;
        // Turning movability off disables input on the surface and cancels any drag in progress.
        if (wnd_)
            surface_->SetInputEnabled(movable);
        if (!movable)
            dragX_ = dragY_ = -1;
    }
}

// ----------------------------------------------------------------------------------------------
// Failures

bool TThreadWindow::Failed() const {
    // These accessors lock failureMutex_ because the window thread writes these fields.
    std::lock_guard lock(failureMutex_);
    return failed_;
}

QString TThreadWindow::FailureMessage() const {
    std::lock_guard lock(failureMutex_);
    return failureMessage_;
}

QString TThreadWindow::FailureClass() const {
    std::lock_guard lock(failureMutex_);
    return failureClass_;
}

// Returns an empty string when nothing failed. An empty class name is shown as nil.
QString TThreadWindow::FailureText() const {
    std::lock_guard lock(failureMutex_);
    if (!failed_)
        return QString();
    return QStringLiteral("Во время работы потока возникла ошибка %1\r\n%2")
        .arg(failureClass_.isEmpty() ? QStringLiteral("nil") : failureClass_, failureMessage_);
}
