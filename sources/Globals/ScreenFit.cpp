#include "ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

QRect FitIntoScreen(const QRect& client, const QMargins& frame, const QRect& available) {
    if (!client.isValid() || !available.isValid())
        return client;
    const int chromeWidth = frame.left() + frame.right();
    const int chromeHeight = frame.top() + frame.bottom();
    const int width = std::max(1, std::min(client.width(), available.width() - chromeWidth));
    const int height = std::max(1, std::min(client.height(), available.height() - chromeHeight));
    // The framed rectangle's top left corner, inside the available area.
    int left = client.left() - frame.left();
    int top = client.top() - frame.top();
    left = std::clamp(left, available.left(), available.left() + available.width() - (width + chromeWidth));
    top = std::clamp(top, available.top(), available.top() + available.height() - (height + chromeHeight));
    return QRect(left + frame.left(), top + frame.top(), width, height);
}

namespace {

// The frame the window manager has given the window; null while it has given none yet. The
// native window is asked each time (the widget keeps the first answer it got).
QMargins FrameOf(const QWidget* window) {
    if (const QWindow* handle = window->windowHandle(); handle != nullptr && handle->handle() != nullptr)
        return handle->frameMargins();
    const QRect frameRect = window->frameGeometry();
    const QRect clientRect = window->geometry();
    return QMargins(clientRect.left() - frameRect.left(), clientRect.top() - frameRect.top(),
                    frameRect.right() - clientRect.right(), frameRect.bottom() - clientRect.bottom());
}

QScreen* ScreenOf(const QWidget* window) {
    QScreen* screen = QGuiApplication::screenAt(window->frameGeometry().center());
    if (screen == nullptr)
        screen = window->screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    return screen;
}

// Fits the window again once the window manager has framed it: before that its title bar and
// borders were only guessed. While the window still has the size the guess gave it, it is
// fitted anew from what was asked for (its frame's place and its size), so that it is as large
// as the real frame lets it be; otherwise it is only kept on the screen. It looks when the
// window moves, changes size or becomes active, and every tenth of a second until a second
// after the frame came (half a minute at most), then goes.
class TFramedFit : public QObject {
public:
    TFramedFit(QWidget* window, const QRect& asked, const QRect& guessed)
        : QObject(window), window_(window), asked_(asked), guessed_(guessed) {
        setObjectName(QStringLiteral("FramedFit"));
        window->installEventFilter(this);
        connect(&poll_, &QTimer::timeout, this, [this] {
            if (Check() && ++framedPolls_ >= kPollsAfterFrame)
                deleteLater();
        });
        poll_.start(kPollMs);
        QTimer::singleShot(kLongestMs, this, [this] { deleteLater(); });
    }
    // A later guess for the same window.
    void Asked(const QRect& asked, const QRect& guessed) {
        asked_ = asked;
        guessed_ = guessed;
        fitted_ = QRect();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::WindowActivate:
            case QEvent::Show:
                QTimer::singleShot(0, this, [this] { Check(); });
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static constexpr int kPollMs = 100;
    static constexpr int kPollsAfterFrame = 10;
    static constexpr int kLongestMs = 30000;

    // True once the window has its frame (and was fitted to it).
    bool Check() {
        if (window_.isNull() || checking_ || !window_->isVisible())
            return false;
        if (window_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
            return true;
        const QMargins frame = FrameOf(window_);
        if (frame.isNull())
            return false;
        QScreen* screen = ScreenOf(window_);
        if (screen == nullptr)
            return false;
        checking_ = true;
        // Still a size this fit gave (a window manager may answer a change late, with the size
        // from before): fitted anew from what was asked for.
        if (window_->size() == guessed_.size() || window_->size() == fitted_.size()) {
            const QRect asked(asked_.topLeft() + QPoint(frame.left(), frame.top()), asked_.size());
            fitted_ = FitIntoScreen(asked, frame, screen->availableGeometry());
            if (fitted_ != window_->geometry())
                window_->setGeometry(fitted_);
        } else {
            KeepOnScreen(window_);
        }
        checking_ = false;
        return true;
    }

    QPointer<QWidget> window_;
    QTimer poll_;
    int framedPolls_ = 0;
    QRect asked_;   // the frame's place and the window's size asked for
    QRect guessed_; // the window's rectangle fitted with the guessed frame
    QRect fitted_;  // the window's rectangle fitted with the real frame
    bool checking_ = false;
};

} // namespace

void KeepOnScreen(QWidget* window) {
    if (window == nullptr || !window->isWindow())
        return;
    QScreen* screen = ScreenOf(window);
    if (screen == nullptr)
        return;
    const QRect available = screen->availableGeometry();
    const QRect clientRect = window->geometry();
    const QMargins frame = FrameOf(window);
    if (!frame.isNull()) {
        const QRect fitted = FitIntoScreen(clientRect, frame, available);
        if (fitted != clientRect)
            window->setGeometry(fitted);
        return;
    }
    // No frame yet: a title bar and borders of the style's sizes stand in for it, and the
    // window's position is taken as its frame's, as the layout store gives it. The window is
    // checked again once the window manager has framed it.
    const int border = window->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, window);
    const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    const QMargins guess(border, title + border, border, border);
    const QRect asked(window->pos(), clientRect.size());
    const QRect guessed =
        FitIntoScreen(QRect(asked.topLeft() + QPoint(guess.left(), guess.top()), asked.size()), guess, available);
    window->setGeometry(guessed);
    if (auto* fit = window->findChild<TFramedFit*>(QStringLiteral("FramedFit"), Qt::FindDirectChildrenOnly))
        fit->Asked(asked, guessed);
    else
        new TFramedFit(window, asked, guessed);
}
