/*
 * Draws every action glyph and the window icon with QPainter at run time, so no image files are
 * needed. Each glyph is a lambda passed to Draw, which prepares a transparent 32-pixel pixmap with
 * antialiasing and a 2-pixel rounded ink pen, runs the lambda and wraps the result in an icon. A
 * few helpers draw shapes that several glyphs share: a dog-eared sheet, ruled lines, an arrow and
 * a letter tile. ActionImages16 builds its list once, on the first call; a glyph's position in
 * that list is its index, so the order of the appends must match the ActionImage constants.
 */
#include "MainImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>
#include <functional>

namespace {

// All the coordinates below are in this 32 by 32 space.
constexpr int kSize = 32; // drawn at 32 pixels, shown at 16 in menus and larger on the buttons

const QColor kInk(40, 52, 80);
const QColor kPaper(250, 250, 244);

// The painter is ended before the pixmap is wrapped, so the icon holds the finished drawing; each
// call gets a fresh painter, so pens and brushes set by one glyph never reach another.
QIcon Draw(const std::function<void(QPainter&)>& paint) {
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kInk, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    paint(p);
    p.end();
    return QIcon(pixmap);
}

// A sheet of paper with a folded corner.
void Sheet(QPainter& p, const QRectF& r, const QColor& fill = kPaper) {
    QPainterPath path;
    // The fold is a third of the width: for QRectF(4, 3, 16, 20) the top edge stops at x 14.67 and
    // the cut runs to (20, 8.33).
    const qreal fold = r.width() / 3;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    // This brush stays on the painter after the call, so later closed shapes in the same glyph are
    // filled with the sheet colour unless they set their own, as the table in glyph 29 is.
    p.setBrush(fill);
    p.drawPath(path);
    // These two lines draw the crease of the fold over the filled outline.
    p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
    p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
}

// Draws count horizontal lines step apart from top down; Lines(p, 10, 22, 14, 4, 4) puts them at y
// 14, 18, 22 and 26.
void Lines(QPainter& p, qreal left, qreal right, qreal top, int count, qreal step) {
    for (int i = 0; i < count; ++i) {
        p.drawLine(QPointF(left, top + i * step), QPointF(right, top + i * step));
    }
}

// The head is built from the reversed line, so both strokes start at the tip and point back along
// the shaft, each 7 pixels long and 35 degrees to either side.
void Arrow(QPainter& p, QPointF from, QPointF to) {
    p.drawLine(from, to);
    QLineF line(to, from);
    QLineF a = line;
    a.setLength(7);
    a.setAngle(line.angle() + 35);
    QLineF b = line;
    b.setLength(7);
    b.setAngle(line.angle() - 35);
    p.drawLine(a);
    p.drawLine(b);
}

// The tile's outline uses the ink pen still set on entry; the pen is then switched to white for
// the centred 20-pixel bold text.
void Letter(QPainter& p, const QString& text, const QColor& back) {
    p.setBrush(back);
    p.drawRoundedRect(QRectF(3, 3, 26, 26), 4, 4);
    QFont f = p.font();
    f.setPixelSize(20);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(3, 3, 26, 26), Qt::AlignCenter, text);
}

} // namespace

QList<QIcon> ActionImages16() {
    // A function-local static: the language initialises it once, on the first call, and every
    // later call returns that same list.
    static const QList<QIcon> images = [] {
        QList<QIcon> list;
        // 0 copy
        list << Draw([](QPainter& p) {
            Sheet(p, QRectF(4, 3, 16, 20));
            Sheet(p, QRectF(12, 9, 16, 20));
        });
        // 1 new
        list << Draw([](QPainter& p) {
            Sheet(p, QRectF(5, 3, 18, 26));
            // This pen takes Qt's default square cap rather than Draw's round one.
            p.setPen(QPen(QColor(30, 140, 40), 3));
            p.drawLine(QPointF(21, 18), QPointF(21, 30));
            p.drawLine(QPointF(15, 24), QPointF(27, 24));
        });
        // 2 document
        list << Draw([](QPainter& p) {
            Sheet(p, QRectF(6, 3, 20, 26));
            // Four rules from y 14 to 26, inside a sheet that ends at y 29.
            Lines(p, 10, 22, 14, 4, 4);
        });
        // 3 check
        list << Draw([](QPainter& p) {
            p.setPen(QPen(QColor(30, 140, 40), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({QPointF(5, 17), QPointF(13, 25), QPointF(27, 7)}));
        });
        // 4 cross
        list << Draw([](QPainter& p) {
            p.setPen(QPen(QColor(190, 30, 30), 4, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(7, 7), QPointF(25, 25));
            p.drawLine(QPointF(25, 7), QPointF(7, 25));
        });
        // 5 edit: a pencil over a sheet
        list << Draw([](QPainter& p) {
            Sheet(p, QRectF(3, 3, 18, 24));
            p.setBrush(QColor(240, 190, 60));
            // The pencil runs past the sheet's right edge at x 21 to x 31, near the icon's border.
            p.drawPolygon(QPolygonF(
                {QPointF(14, 26), QPointF(16, 20), QPointF(27, 9), QPointF(31, 13), QPointF(20, 24)}));
        });
        // 6 view: an eye
        list << Draw([](QPainter& p) {
            QPainterPath eye;
            eye.moveTo(3, 16);
            // Two quadratic curves, with control points above and below the centre, make the
            // almond outline from x 3 to x 29.
            eye.quadTo(16, 3, 29, 16);
            eye.quadTo(16, 29, 3, 16);
            p.setBrush(Qt::white);
            p.drawPath(eye);
            p.setBrush(QColor(50, 110, 190));
            p.drawEllipse(QPointF(16, 16), 5, 5);
        });
        // 7 print: a printer
        list << Draw([](QPainter& p) {
            Sheet(p, QRectF(9, 3, 14, 10));
            p.setBrush(QColor(170, 175, 185));
            p.drawRoundedRect(QRectF(3, 12, 26, 12), 2, 2);
            p.setBrush(kPaper);
            // The paper slot is drawn after the printer body, so it covers the body's lower
            // middle.
            p.drawRect(QRectF(9, 20, 14, 9));
        });
        // 8 delete: a bin
        list << Draw([](QPainter& p) {
            p.setBrush(QColor(200, 205, 215));
            p.drawRect(QRectF(8, 9, 16, 20));
            p.drawLine(QPointF(5, 8), QPointF(27, 8));
            p.drawLine(QPointF(13, 4), QPointF(19, 4));
            p.drawLine(QPointF(13, 13), QPointF(13, 25));
            p.drawLine(QPointF(19, 13), QPointF(19, 25));
        });
        // 9 start: a green triangle pointing on
        list << Draw([](QPainter& p) {
            p.setBrush(QColor(60, 160, 70));
            p.drawPolygon(QPolygonF({QPointF(8, 4), QPointF(27, 16), QPointF(8, 28)}));
        });
        // 10 abort: a red square
        list << Draw([](QPainter& p) {
            p.setBrush(QColor(200, 50, 40));
            p.drawRoundedRect(QRectF(6, 6, 20, 20), 3, 3);
        });
        // 11 star
        list << Draw([](QPainter& p) {
            QPolygonF star;
            for (int i = 0; i < 10; ++i) {
                // Ten points 36 degrees apart alternate between the outer radius 13 and the inner
                // 5.5; starting at -90 degrees puts the first tip straight up, at (16, 4).
                const qreal r = (i % 2 == 0) ? 13 : 5.5;
                const qreal a = (-90 + i * 36) * 3.14159265 / 180;
                star << QPointF(16 + r * std::cos(a), 17 + r * std::sin(a));
            }
            p.setBrush(QColor(245, 200, 40));
            p.drawPolygon(star);
        });
        // 12 folder
        list << Draw([](QPainter& p) {
            p.setBrush(QColor(240, 200, 90));
            p.drawPolygon(QPolygonF({QPointF(3, 8), QPointF(12, 8), QPointF(15, 11), QPointF(29, 11),
                                     QPointF(29, 27), QPointF(3, 27)}));
        });
        // 13 save: a disk
        list << Draw([](QPainter& p) {
            p.setBrush(QColor(60, 90, 160));
            p.drawRoundedRect(QRectF(4, 4, 24, 24), 2, 2);
            p.setBrush(Qt::white);
            p.drawRect(QRectF(9, 4, 14, 9));
            p.drawRect(QRectF(8, 18, 16, 10));
        });
        // 14 up, 15 down
        list << Draw([](QPainter& p) {
            p.setPen(QPen(kInk, 3, Qt::SolidLine, Qt::RoundCap));
            // Up and down are the same arrow with its ends swapped.
            Arrow(p, QPointF(16, 27), QPointF(16, 5));
        });
        list << Draw([](QPainter& p) {
            p.setPen(QPen(kInk, 3, Qt::SolidLine, Qt::RoundCap));
            Arrow(p, QPointF(16, 5), QPointF(16, 27));
        });
        // 16 Word, 17 Excel
        list << Draw([](QPainter& p) { Letter(p, QStringLiteral("W"), QColor(40, 85, 165)); });
        list << Draw([](QPainter& p) { Letter(p, QStringLiteral("X"), QColor(30, 120, 60)); });
        // 18 manual: a book
        list << Draw([](QPainter& p) {
            p.setBrush(QColor(160, 40, 40));
            p.drawRoundedRect(QRectF(6, 3, 20, 26), 2, 2);
            p.setBrush(kPaper);
            p.drawRect(QRectF(10, 6, 14, 20));
            Lines(p, 12, 22, 11, 3, 4);
        });
        // 19 question
        list << Draw([](QPainter& p) { Letter(p, QStringLiteral("?"), QColor(50, 110, 190)); });
        // 20 password: a key
        list << Draw([](QPainter& p) {
            p.setBrush(QColor(230, 180, 40));
            p.drawEllipse(QPointF(10, 12), 6, 6);
            p.setPen(QPen(QColor(150, 110, 20), 3, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(14, 16), QPointF(27, 29));
            p.drawLine(QPointF(22, 24), QPointF(25, 21));
        });
        // 21 settings: a gear
        list << Draw([](QPainter& p) {
            p.setBrush(QColor(150, 155, 165));
            QPolygonF gear;
            for (int i = 0; i < 16; ++i) {
                // Sixteen points 22.5 degrees apart alternate between radius 13 and 10, which
                // gives eight teeth; the first tooth, at 0 degrees, lies at (29, 16).
                const qreal r = (i % 2 == 0) ? 13 : 10;
                const qreal a = (i * 22.5) * 3.14159265 / 180;
                gear << QPointF(16 + r * std::cos(a), 16 + r * std::sin(a));
            }
            p.drawPolygon(gear);
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(16, 16), 4, 4);
        });
        // 22 users: two heads
        list << Draw([](QPainter& p) {
            p.setBrush(QColor(90, 140, 200));
            p.drawEllipse(QPointF(11, 10), 5, 5);
            // Qt counts chord angles in sixteenths of a degree, so 180 * 16 keeps the upper half
            // of the ellipse as the shoulders under each head.
            p.drawChord(QRectF(3, 16, 16, 20), 0, 180 * 16);
            p.setBrush(QColor(60, 170, 110));
            p.drawEllipse(QPointF(22, 12), 5, 5);
            p.drawChord(QRectF(14, 18, 16, 20), 0, 180 * 16);
        });
        // 23 synchronisation: two turning arrows
        list << Draw([](QPainter& p) {
            p.setPen(QPen(QColor(30, 120, 180), 3, Qt::SolidLine, Qt::RoundCap));
            // Two 150-degree arcs of one circle, starting at 30 and 210 degrees, leave two
            // 30-degree gaps between them.
            p.drawArc(QRectF(5, 5, 22, 22), 30 * 16, 150 * 16);
            p.drawArc(QRectF(5, 5, 22, 22), 210 * 16, 150 * 16);
            // Each shaft is very short, so almost only the head shows, placed near the point where
            // each arc starts.
            Arrow(p, QPointF(25, 9), QPointF(26.5, 11));
            Arrow(p, QPointF(7, 23), QPointF(5.5, 21));
        });
        // 24 list
        list << Draw([](QPainter& p) {
            p.setBrush(kPaper);
            p.drawRect(QRectF(4, 4, 24, 24));
            Lines(p, 8, 24, 10, 4, 5);
        });
        // 25 search: a magnifier
        list << Draw([](QPainter& p) {
            p.setBrush(QColor(220, 235, 250));
            p.drawEllipse(QPointF(13, 13), 8, 8);
            p.setPen(QPen(kInk, 4, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(19, 19), QPointF(28, 28));
        });
        // 26 into a file: a sheet with an arrow going in
        list << Draw([](QPainter& p) {
            Sheet(p, QRectF(11, 3, 18, 26));
            p.setPen(QPen(QColor(30, 120, 180), 3, Qt::SolidLine, Qt::RoundCap));
            Arrow(p, QPointF(2, 18), QPointF(20, 18));
        });
        // 27 from the central database: a database drum with an arrow coming down
        list << Draw([](QPainter& p) {
            p.setBrush(QColor(230, 180, 40));
            p.drawRect(QRectF(5, 7, 14, 18));
            // Drawn after the body, the two ellipses cover its flat ends, which gives the drum its
            // rounded top and bottom.
            p.drawEllipse(QRectF(5, 22, 14, 6));
            p.drawEllipse(QRectF(5, 4, 14, 6));
            p.setPen(QPen(QColor(30, 120, 180), 3, Qt::SolidLine, Qt::RoundCap));
            Arrow(p, QPointF(25, 4), QPointF(25, 28));
        });
        // 28 mail
        list << Draw([](QPainter& p) {
            p.setBrush(kPaper);
            p.drawRect(QRectF(3, 8, 26, 17));
            // The flap is an open polyline, so it is stroked but not filled.
            p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(16, 18), QPointF(29, 8)}));
        });
        // 29 report: a sheet with a table
        list << Draw([](QPainter& p) {
            Sheet(p, QRectF(5, 3, 22, 26));
            p.drawRect(QRectF(9, 12, 14, 12));
            p.drawLine(QPointF(9, 18), QPointF(23, 18));
            p.drawLine(QPointF(16, 12), QPointF(16, 24));
        });
        // 30 filter: a funnel
        list << Draw([](QPainter& p) {
            p.setBrush(QColor(120, 160, 210));
            p.drawPolygon(QPolygonF({QPointF(4, 5), QPointF(28, 5), QPointF(19, 16), QPointF(19, 27),
                                     QPointF(13, 24), QPointF(13, 16)}));
        });
        // 31 home
        list << Draw([](QPainter& p) {
            p.setBrush(QColor(230, 120, 70));
            p.drawPolygon(QPolygonF({QPointF(3, 16), QPointF(16, 4), QPointF(29, 16)}));
            p.setBrush(kPaper);
            p.drawRect(QRectF(7, 16, 18, 12));
        });
        // 32 clock
        list << Draw([](QPainter& p) {
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(16, 16), 12, 12);
            p.drawLine(QPointF(16, 16), QPointF(16, 8));
            p.drawLine(QPointF(16, 16), QPointF(22, 19));
        });
        // 33 statistics: bars
        list << Draw([](QPainter& p) {
            p.drawLine(QPointF(4, 28), QPointF(28, 28));
            p.setBrush(QColor(60, 150, 90));
            p.drawRect(QRectF(6, 16, 5, 12));
            p.setBrush(QColor(230, 170, 40));
            // Bars 5 pixels wide at x 6, 13.5 and 21 leave 2.5-pixel gaps, and all three end on
            // the base line at y 28.
            p.drawRect(QRectF(13.5, 8, 5, 20));
            p.setBrush(QColor(60, 110, 190));
            p.drawRect(QRectF(21, 12, 5, 16));
        });
        return list;
    }();
    return images;
}

QIcon MainWindowIcon() {
    // Drawn anew on each call, unlike the action list.
    return Draw([](QPainter& p) {
        Sheet(p, QRectF(5, 2, 20, 27));
        Lines(p, 9, 20, 10, 3, 4);
        p.setBrush(QColor(190, 40, 40));
        p.setPen(QPen(QColor(120, 20, 20), 1.5));
        // A red seal over the sheet's lower right corner, stroked with a thinner 1.5-pixel pen.
        p.drawEllipse(QPointF(21, 23), 7, 7);
    });
}
