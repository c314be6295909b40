#include "ScreenFit.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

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

void KeepOnScreen(QWidget* window) {
    if (window == nullptr || !window->isWindow())
        return;
    QScreen* screen = QGuiApplication::screenAt(window->geometry().center());
    if (screen == nullptr)
        screen = window->screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    // The frame the window manager gives the window; before the window was first shown, a title
    // bar and borders of the style's sizes.
    const QRect frameRect = window->frameGeometry();
    const QRect clientRect = window->geometry();
    QMargins frame(clientRect.left() - frameRect.left(), clientRect.top() - frameRect.top(),
                   frameRect.right() - clientRect.right(), frameRect.bottom() - clientRect.bottom());
    if (frame.isNull()) {
        const int border = window->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, window);
        const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
        frame = QMargins(border, title + border, border, border);
    }
    const QRect fitted = FitIntoScreen(clientRect, frame, screen->availableGeometry());
    if (fitted != clientRect)
        window->setGeometry(fitted);
}
