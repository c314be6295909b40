/*
 * Paints a panel with a caption, an optional bevel, a shadow drawn with an 8x8 bit-mask brush, a
 * tiled pattern or a fill colour, and a small down arrow when a menu is set. Each setter stores
 * its value and repaints. The mouse handlers record the last pointer position and forward to the
 * optional callbacks. A left press and release inside the panel make a click: it calls OnClick, or
 * with a menu it opens the menu when the pointer lies in the arrow's area. MoneyPanelPattern
 * builds a 64-pixel tile.
 */
#include "Moneybar.h"

#include "Prompter.h"

#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

TMoneyPanel::TMoneyPanel(QWidget* parent) : QWidget(parent) {
    // Not opaque: what lies behind shows through the clear bits of the shadow.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
    // Every move is kept, so that a click knows where it happened.
    setMouseTracking(true);
    color_ = palette().color(QPalette::Button);
    shadowBrush_ = ShadowBrushImage();
}

TMoneyPanel::~TMoneyPanel() = default;

QImage TMoneyPanel::ShadowBrushImage() {
    static const unsigned char kRows[8] = {0xAA, 0x00, 0x55, 0x00, 0xAA, 0x00, 0x55, 0x00};
    // Each row byte is read from its most significant bit, which is the leftmost pixel. A set bit
    // becomes opaque black and a clear one fully transparent, so the shadow covers only part of
    // what lies behind.
    QImage image(8, 8, QImage::Format_ARGB32);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool set = (kRows[y] >> (7 - x)) & 1;
            image.setPixel(x, y, set ? qRgba(0, 0, 0, 255) : qRgba(0, 0, 0, 0));
        }
    }
    return image;
}

void TMoneyPanel::SetCaption(const QString& caption) {
    caption_ = caption;
    update();
}

void TMoneyPanel::SetBorder(bool border) {
    border_ = border;
    update();
}

void TMoneyPanel::SetColor(const QColor& color) {
    color_ = color;
    update();
}

void TMoneyPanel::SetFont3D(bool font3D) {
    font3D_ = font3D;
    update();
}

void TMoneyPanel::SetShadow(bool shadow) {
    shadow_ = shadow;
    update();
}

void TMoneyPanel::SetAlignment(TAlignment alignment) {
    alignment_ = alignment;
    update();
}

void TMoneyPanel::SetDropDownMenu(QMenu* menu) {
    // An empty menu is refused with a message and the previous menu stays. nullptr is accepted and
    // removes both the menu and the arrow.
    if (menu && menu->actions().isEmpty()) {
        platform::CurrentPrompter().ShowMessage(QStringLiteral("Cannot assign empty menu"));
        return;
    }
    menu_ = menu;
    update();
}

void TMoneyPanel::SetBevelWidth(int width) {
    bevelWidth_ = width;
    update();
}

void TMoneyPanel::SetPattern(const QImage& pattern) {
    // A deep copy, so later changes to the caller's image do not reach the panel.
    pattern_ = pattern.copy();
    update();
}

// The arrow is a small triangle pointing down; each of its lines ends before its last point.
void TMoneyPanel::DrawArrow(QPainter& painter, int ax, int ay, const QColor& color) const {
    // The rows are 6, 4, 2 and 1 pixels wide, narrowing downward, and the first row is 2 pixels
    // tall. The left edge is never allowed below x 5.
    ax = std::max(ax, 5);
    painter.fillRect(ax, ay - 1, 6, 2, color);
    painter.fillRect(ax + 1, ay + 1, 4, 1, color);
    painter.fillRect(ax + 2, ay + 2, 2, 1, color);
    painter.fillRect(ax + 3, ay + 3, 1, 1, color);
}

void TMoneyPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int w = width();
    const int h = height();

    int right = w;
    int bottom = h;
    if (shadow_) {
        // The shadow fills the whole area offset by 2 pixels, and the panel then shrinks by 2 on
        // the right and bottom. Only a 2-pixel band of shadow stays visible.
        painter.fillRect(QRect(2, 2, w - 2, h - 2), QBrush(shadowBrush_));
        right = w - 2;
        bottom = h - 2;
    }

    const QRect panel(0, 0, right, bottom);
    if (!pattern_.isNull())
        painter.fillRect(panel, QBrush(pattern_)); // tiled from the panel's top-left corner
    else
        painter.fillRect(panel, color_);

    const QColor highlight = palette().color(QPalette::Light);
    const QColor shadowColor = palette().color(QPalette::Dark);
    // With a shadow, the bevel is drawn only when border_ is set, and then its top and left edges
    // also take the dark colour.
    if (!shadow_ || border_) {
        const QColor topLeft = shadow_ ? shadowColor : highlight;
        for (int k = 0; k < bevelWidth_; ++k) {
            const int fw = right - 2 * k; // width and height of this ring
            const int fh = bottom - 2 * k;
            if (fw <= 0 || fh <= 0)
                break;
            // The top and left lines stop one pixel short, so the bottom and right lines, drawn
            // after them, own the corners of each ring.
            painter.fillRect(k, k, fw - 1, 1, topLeft);
            painter.fillRect(k, k, 1, fh - 1, topLeft);
            painter.fillRect(k, bottom - 1 - k, fw, 1, shadowColor);
            painter.fillRect(right - 1 - k, k, 1, fh, shadowColor);
        }
    }

    painter.setFont(font());
    const QFontMetrics fm(font());
    const int hH = fm.height();
    const int wH = fm.horizontalAdvance(QLatin1Char('H'));
    const int captionWidth = fm.horizontalAdvance(caption_);
    // The text box is centred vertically in the area above the shadow. drawText takes a baseline,
    // hence the added ascent.
    const int y = (bottom - hH) / 2;
    int x = 0;
    switch (alignment_) {
    case TAlignment::taLeftJustify:
        // Left-justified text starts at 18 pixels instead of 12 when a menu is set, leaving room
        // for the arrow to its left.
        x = menu_ ? 18 : 12;
        break;
    case TAlignment::taRightJustify:
        x = right - captionWidth - 10;
        break;
    case TAlignment::taCenter:
        x = (right - captionWidth) / 2;
        break;
    }

    const QColor fontColor = palette().color(QPalette::WindowText);
    // The black copy is drawn first, 2 pixels right and down, so the coloured caption and arrow
    // are painted on top of it.
    if (font3D_) {
        painter.setPen(Qt::black);
        if (!caption_.isEmpty())
            painter.drawText(x + 2, y + 2 + fm.ascent(), caption_);
        if (menu_)
            DrawArrow(painter, x - wH / 2 - 4, y + hH / 2 + 2, Qt::black);
    }
    if (menu_)
        DrawArrow(painter, x - wH / 2 - 4, y + hH / 2, fontColor);
    if (!caption_.isEmpty()) {
        painter.setPen(fontColor);
        painter.drawText(x, y + fm.ascent(), caption_);
    }
}

void TMoneyPanel::Click() {
    if (!menu_) {
        if (OnClick)
            OnClick(*this);
        return;
    }
    const int captionWidth = QFontMetrics(font()).horizontalAdvance(caption_);
    // The hit area is 11 pixels wide from ax and 11 pixels high around the vertical middle.
    // Left-justified, it spans x 5 to 15 whatever the caption. Right-justified on a 200-pixel
    // panel with a 60-pixel caption, ax is 125.
    int ax = 5;
    if (alignment_ == TAlignment::taRightJustify)
        ax = width() - captionWidth - 15;
    else if (alignment_ == TAlignment::taCenter)
        ax = (width() - captionWidth) / 2 - 5;
    const int ay = height() / 2;
    if (lastMouse_.x() >= ax && lastMouse_.x() <= ax + 10 && lastMouse_.y() >= ay - 5 &&
        lastMouse_.y() <= ay + 5)
        menu_->popup(mapToGlobal(QPoint(0, height())));
}

void TMoneyPanel::mousePressEvent(QMouseEvent* event) {
    lastMouse_ = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        pressed_ = true;
    if (OnMouseDown)
        OnMouseDown(*this, *event);
    event->accept();
}

void TMoneyPanel::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left press that started on the panel and a left release inside it make a click;
    // releasing outside cancels it.
    const bool click =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton)
        pressed_ = false;
    if (click)
        Click();
    if (OnMouseUp)
        OnMouseUp(*this, *event);
    event->accept();
}

void TMoneyPanel::mouseDoubleClickEvent(QMouseEvent* event) {
    lastMouse_ = event->position().toPoint();
    // The release that follows a double click is no click of its own.
    pressed_ = false;
    if (event->button() == Qt::LeftButton && OnDblClick)
        OnDblClick(*this);
    event->accept();
}

void TMoneyPanel::mouseMoveEvent(QMouseEvent* event) {
    lastMouse_ = event->position().toPoint();
    if (OnMouseMove)
        OnMouseMove(*this, *event);
    QWidget::mouseMoveEvent(event);
}

void TMoneyPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (OnResize)
        OnResize(*this);
}

QImage MoneyPanelPattern() {
    constexpr int kSize = 64;
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kPeriod = 16.0; // pixels between neighbouring lines of one family
    const QColor paper(0xE6, 0xEC, 0xE2);
    const QColor ink(0x8F, 0xA8, 0x96);

    // Closeness of a point to the nearest line of a family, 1 on the line, 0 away from it.
    auto line = [](double phase) {
        const double f = phase - std::floor(phase);
        // f is the fraction of the period past the last line, so min(f, 1 - f) x 16 is the
        // distance in pixels to the nearer line. For example, f 0.05 gives 0.8 pixels and a
        // closeness of 1 - 0.8 / 1.25 = 0.36; any distance from 1.25 pixels up gives 0.
        const double dist = std::min(f, 1.0 - f) * kPeriod; // pixels to the nearest line
        return std::clamp(1.0 - dist / 1.25, 0.0, 1.0);
    };

    QImage image(kSize, kSize, QImage::Format_RGB32);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // Both families repeat after 64 pixels in either direction, so the tile has no seam.
            const double a = (x + y) / kPeriod + 0.3 * std::sin(2 * kPi * x / kSize);
            const double b = (x - y) / kPeriod + 0.3 * std::sin(2 * kPi * y / kSize);
            const double t = std::max(line(a), line(b));
            // A linear blend per channel: t 0 gives the paper colour and t 1 the ink colour.
            const auto mix = [t](int p, int q) { return static_cast<int>(std::lround(p + (q - p) * t)); };
            image.setPixel(x, y,
                           qRgb(mix(paper.red(), ink.red()), mix(paper.green(), ink.green()),
                                mix(paper.blue(), ink.blue())));
        }
    }
    return image;
}
