#include "ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstring>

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

// The frame an X window manager will draw around the window, asked of it before the window is
// shown (the window manager answers by setting the frame's extents on the window); null where
// there is no X server, no window manager that answers, or no answer within a fifth of a second.
QMargins FrameToCome(QWidget* window) {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr || window->windowHandle() == nullptr)
        return QMargins();
    xcb_connection_t* c = x11->connection();
    const auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t a = r != nullptr ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(r);
        return a;
    };
    const xcb_atom_t request = atom("_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom("_NET_FRAME_EXTENTS");
    if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE)
        return QMargins();
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_client_message_event_t message;
    memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    for (int tries = 0; tries < 20; ++tries) {
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c, xcb_get_property(c, 0, id, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
        QMargins frame;
        bool answered = false;
        if (r != nullptr && r->format == 32 && xcb_get_property_value_length(r) == 16) {
            const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
            frame = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
            answered = true;
        }
        free(r);
        if (answered)
            return frame;
        QThread::msleep(10);
    }
    return QMargins();
}

// Fits the window again once the window manager has framed it: before that its title bar and
// borders were only guessed. While the window still has the size the guess gave it, it is
// fitted anew from what was asked for (its frame's place and its size), so that it is as large
// as the real frame lets it be; otherwise it is only kept on the screen. It looks when the
// window moves, changes size or becomes active, and every tenth of a second until a second
// after the frame came (or half a minute on the screen without one), then goes.
class TFramedFit : public QObject {
public:
    TFramedFit(QWidget* window, const QRect& asked, const QRect& guessed)
        : QObject(window), window_(window), asked_(asked), guessed_(guessed) {
        setObjectName(QStringLiteral("FramedFit"));
        window->installEventFilter(this);
        connect(&poll_, &QTimer::timeout, this, [this] {
            if (Check() && ++framedPolls_ >= kPollsAfterFrame)
                deleteLater();
            // Half a minute on the screen without a frame: a window manager that draws none.
            else if (!window_.isNull() && window_->windowHandle() != nullptr &&
                     window_->windowHandle()->isExposed() && ++exposedPolls_ >= kLongestMs / kPollMs)
                deleteLater();
        });
        poll_.start(kPollMs);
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
    int exposedPolls_ = 0;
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
    // No frame yet: the frame the window manager says it will draw, or else a title bar and
    // borders of the style's sizes, stand in for it, and the window's position is taken as its
    // frame's, as the layout store gives it. The window is checked again once it is framed.
    QMargins guess = FrameToCome(window);
    if (guess.isNull()) {
        const int border = window->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, window);
        const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
        guess = QMargins(border, title + border, border, border);
    }
    const QRect asked(window->pos(), clientRect.size());
    const QRect guessed =
        FitIntoScreen(QRect(asked.topLeft() + QPoint(guess.left(), guess.top()), asked.size()), guess, available);
    window->setGeometry(guessed);
    if (auto* fit = window->findChild<TFramedFit*>(QStringLiteral("FramedFit"), Qt::FindDirectChildrenOnly))
        fit->Asked(asked, guessed);
    else
        new TFramedFit(window, asked, guessed);
}
