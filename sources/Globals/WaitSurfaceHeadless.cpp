// The wait window's surface without a display, and the wake-up descriptors the window thread
// and the surfaces share.

#include "WaitSurface.h"

#include "WindowThread.h"

#include <QPainter>

#include <cerrno>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

namespace WaitSurfaceFd {

// Writing 1 to an eventfd adds 1 to its counter, which makes it readable; the write is repeated
// only when a signal interrupted it.
void WakeFd(int fd) {
    if (fd < 0)
        return;
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Reading an eventfd returns its whole counter and resets it to zero, so one read takes every
// waiting wake-up. The descriptor is non-blocking, so with nothing waiting the read fails at once
// instead of sleeping.
void DrainFd(int fd) {
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

// EFD_NONBLOCK is what lets DrainFd and PollEvent return at once on an empty counter; EFD_CLOEXEC
// keeps the descriptor out of started programs.
int NewEventFd() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        throw EThreadWindow(QStringLiteral("eventfd: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return fd;
}

} // namespace WaitSurfaceFd

using namespace WaitSurfaceFd;

TWaitSurface::~TWaitSurface() = default;

// NewEventFd can raise EThreadWindow here, so a headless surface exists only with a working
// wake-up descriptor.
THeadlessWaitSurface::THeadlessWaitSurface(QSize Screen) : wakeFd_(NewEventFd()), screen_(Screen) {}

THeadlessWaitSurface::~THeadlessWaitSurface() {
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

// There is no display to connect to, so opening always succeeds.
bool THeadlessWaitSurface::Open() {
    return true;
}

void THeadlessWaitSurface::Close() {
    DestroyWindow();
}

int THeadlessWaitSurface::EventFd() const {
    return wakeFd_;
}

// The descriptor is drained and then woken again while events remain. It therefore stays readable
// exactly as long as the queue is not empty, and a thread that waits on EventFd never sleeps while
// events are queued.
bool THeadlessWaitSurface::PollEvent(TSurfaceEvent& Event) {
    std::lock_guard lock(mutex_);
    DrainFd(wakeFd_);
    if (events_.empty())
        return false;
    Event = events_.front();
    events_.pop_front();
    if (!events_.empty())
        WakeFd(wakeFd_);
    return true;
}

QSize THeadlessWaitSurface::ScreenSize() const {
    std::lock_guard lock(mutex_);
    return screen_;
}

// Ids count up from 1, so CreateWindow never returns 0. Each new window starts hidden and opaque,
// with a black image of at least 1×1 pixels; the opacity history is kept across windows.
std::uint32_t THeadlessWaitSurface::CreateWindow(const TRect& R, bool InputEnabled, const QString& Title) {
    std::lock_guard lock(mutex_);
    window_ = nextWindow_++;
    ++created_;
    mapped_ = false;
    rect_ = R;
    title_ = Title;
    input_ = InputEnabled;
    opacity_ = 255;
    image_ = QImage(std::max(1, R.Width()), std::max(1, R.Height()), QImage::Format_RGB32);
    image_.fill(Qt::black);
    return window_;
}

void THeadlessWaitSurface::DestroyWindow() {
    std::lock_guard lock(mutex_);
    window_ = 0;
    mapped_ = false;
}

// The lock is released before PushEvent, which takes the same non-recursive mutex; holding it
// across the call would deadlock.
void THeadlessWaitSurface::ShowNoActivate() {
    std::uint32_t window = 0;
    {
        std::lock_guard lock(mutex_);
        mapped_ = true;
        window = window_;
    }
    PushEvent({TSurfaceEvent::Mapped, window, {}, {}, {}});
}

// When the size changes, the old content is copied to the top left of a black image of the new
// size: growing adds black, shrinking crops.
void THeadlessWaitSurface::MoveWindow(const TRect& R) {
    std::lock_guard lock(mutex_);
    if (R.Width() != rect_.Width() || R.Height() != rect_.Height()) {
        QImage resized(std::max(1, R.Width()), std::max(1, R.Height()), QImage::Format_RGB32);
        resized.fill(Qt::black);
        QPainter p(&resized);
        p.drawImage(0, 0, image_);
        p.end();
        image_ = resized;
    }
    rect_ = R;
}

void THeadlessWaitSurface::SetOpacity(int Alpha) {
    std::lock_guard lock(mutex_);
    opacity_ = Alpha;
    opacityHistory_ << Alpha;
}

void THeadlessWaitSurface::SetInputEnabled(bool Enabled) {
    std::lock_guard lock(mutex_);
    input_ = Enabled;
}

// Without a window, presents are dropped. The clip limits drawing to Region, so the rest of image_
// keeps what earlier presents put there.
void THeadlessWaitSurface::Present(const QImage& Image, const QRegion& Region) {
    std::lock_guard lock(mutex_);
    if (!window_)
        return;
    QPainter p(&image_);
    p.setClipRegion(Region);
    p.drawImage(0, 0, Image);
    p.end();
    ++presents_;
    lastRegion_ = Region;
}

QPoint THeadlessWaitSurface::CursorPos() {
    std::lock_guard lock(mutex_);
    return cursor_;
}

bool THeadlessWaitSurface::WindowExists() const {
    std::lock_guard lock(mutex_);
    return window_ != 0;
}

bool THeadlessWaitSurface::Mapped() const {
    std::lock_guard lock(mutex_);
    return mapped_;
}

int THeadlessWaitSurface::WindowsCreated() const {
    std::lock_guard lock(mutex_);
    return created_;
}

TRect THeadlessWaitSurface::WindowRect() const {
    std::lock_guard lock(mutex_);
    return rect_;
}

QString THeadlessWaitSurface::Title() const {
    std::lock_guard lock(mutex_);
    return title_;
}

bool THeadlessWaitSurface::InputEnabled() const {
    std::lock_guard lock(mutex_);
    return input_;
}

int THeadlessWaitSurface::Opacity() const {
    std::lock_guard lock(mutex_);
    return opacity_;
}

QList<int> THeadlessWaitSurface::OpacityHistory() const {
    std::lock_guard lock(mutex_);
    return opacityHistory_;
}

QImage THeadlessWaitSurface::Image() const {
    std::lock_guard lock(mutex_);
    // copy() gives the caller its own pixels, which later Present and MoveWindow calls do not
    // change.
    return image_.copy();
}

int THeadlessWaitSurface::PresentCount() const {
    std::lock_guard lock(mutex_);
    return presents_;
}

int THeadlessWaitSurface::PendingEvents() const {
    std::lock_guard lock(mutex_);
    return int(events_.size());
}

QRegion THeadlessWaitSurface::LastPresentRegion() const {
    std::lock_guard lock(mutex_);
    return lastRegion_;
}

void THeadlessWaitSurface::SetCursorPos(QPoint ScreenPos) {
    std::lock_guard lock(mutex_);
    cursor_ = ScreenPos;
}

// A press is dropped unless a window exists, is mapped, takes input and contains the point. With
// Left 100, Top 50, Right 300, Bottom 150, a press at (120, 60) gives ClientPos (20, 10); a press
// at (300, 60) is outside because Right lies just outside.
void THeadlessWaitSurface::Press(QPoint ScreenPos) {
    TSurfaceEvent e{TSurfaceEvent::ButtonPress, 0, {}, {}, {}};
    {
        std::lock_guard lock(mutex_);
        cursor_ = ScreenPos;
        if (!window_ || !mapped_ || !input_ || !rect_.ToQRect().contains(ScreenPos))
            return;
        e.Window = window_;
        e.ClientPos = ScreenPos - QPoint(rect_.Left, rect_.Top);
        e.ScreenPos = ScreenPos;
    }
    PushEvent(e);
}

// Unlike Press, a release is not checked against mapping or the window's rectangle. A release
// outside the window still arrives, with client coordinates that can be negative.
void THeadlessWaitSurface::Release(QPoint ScreenPos) {
    TSurfaceEvent e{TSurfaceEvent::ButtonRelease, 0, {}, {}, {}};
    {
        std::lock_guard lock(mutex_);
        cursor_ = ScreenPos;
        if (!window_ || !input_)
            return;
        e.Window = window_;
        e.ClientPos = ScreenPos - QPoint(rect_.Left, rect_.Top);
        e.ScreenPos = ScreenPos;
    }
    PushEvent(e);
}

// Only a mapped window is hidden, so repeated calls produce one Unmapped event.
void THeadlessWaitSurface::HideFromOutside() {
    std::uint32_t window = 0;
    {
        std::lock_guard lock(mutex_);
        if (!window_ || !mapped_)
            return;
        mapped_ = false;
        window = window_;
    }
    PushEvent({TSurfaceEvent::Unmapped, window, {}, {}, {}});
}

void THeadlessWaitSurface::PushEvent(const TSurfaceEvent& Event) {
    std::lock_guard lock(mutex_);
    events_.push_back(Event);
    WakeFd(wakeFd_);
}
