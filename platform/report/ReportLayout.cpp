// The text layouter and the page renderer.
//
// Texts are laid out once per call at a fixed reference resolution and with design metrics,
// so the height found while preparing is the height drawn on the screen, the printer and in
// PDF; drawing scales the reference layout to the device.

#include "ReportRender.h"

#include <QFontDatabase>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>

namespace {

// Reference resolution of the layouts, dots per inch.
constexpr double kRefDpi = 720.0;
constexpr double kRefPxPerMm = kRefDpi / 25.4;

// Space between a memo's edges and its text, in template units (left/right and top/bottom).
constexpr double kGapXUnits = 2.0;
constexpr double kGapYUnits = 1.0;

const QPaintDevice* ReferenceDevice() {
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        const int dpm = static_cast<int>(std::lround(kRefDpi / 0.0254));
        image.setDotsPerMeterX(dpm);
        image.setDotsPerMeterY(dpm);
        return image;
    }();
    return &device;
}

// The resolved fonts by family, size and style: a report of many pages asks for the same few
// fonts over and over.
const QFont& ResolvedFont(const TfrxFont& f) {
    // Kept until the process ends, never destroyed after the application object.
    static auto& cache = *new QHash<QString, QFont>;
    const QString key = f.Name + QLatin1Char('|') + QString::number(f.Size, 'g', 6) + QLatin1Char('|') +
                        QString::number((f.Bold ? 1 : 0) | (f.Italic ? 2 : 0) | (f.Underline ? 4 : 0));
    auto it = cache.find(key);
    if (it == cache.end()) {
        QFont font(f.Name);
        font.setPointSizeF(f.Size > 0 ? f.Size : 10);
        font.setBold(f.Bold);
        font.setItalic(f.Italic);
        font.setUnderline(f.Underline);
        font.setHintingPreference(QFont::PreferNoHinting);
        font.setKerning(true);
        it = cache.insert(key, QFont(font, ReferenceDevice()));
    }
    return it.value();
}

QString LayoutText(const QString& text) {
    QString s = text;
    s.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    s.replace(QLatin1Char('\n'), QChar::LineSeparator);
    s.replace(QLatin1Char('\r'), QChar::LineSeparator);
    return s;
}

// One pass of the layout at the layout's font and formats; returns the text height.
double LayOutLines(QTextLayout& layout, double widthPx) {
    double y = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        line.setLineWidth(std::max(widthPx, 1.0));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

// Lays text out in a box widthPx wide (reference pixels); returns the text height. A wrapped
// text breaks only where a line may break between words; a word wider than the box stands on
// a line of its own, and only that word is set smaller, until it fits the box.
double LayOut(QTextLayout& layout, const TfrxFont& font, TfrxHAlign hAlign, bool wordWrap, double widthPx) {
    QTextOption option;
    option.setUseDesignMetrics(true);
    option.setWrapMode(wordWrap ? QTextOption::WordWrap : QTextOption::NoWrap);
    switch (hAlign) {
    case TfrxHAlign::Left:
        option.setAlignment(Qt::AlignLeft);
        break;
    case TfrxHAlign::Center:
        option.setAlignment(Qt::AlignHCenter);
        break;
    case TfrxHAlign::Right:
        option.setAlignment(Qt::AlignRight);
        break;
    case TfrxHAlign::Block:
        option.setAlignment(Qt::AlignJustify);
        break;
    }
    const QFont& resolved = ResolvedFont(font);
    layout.setFont(resolved);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    double y = LayOutLines(layout, widthPx);
    if (!wordWrap)
        return y;
    // The words set smaller: the start of each with its size in points.
    QMap<int, std::pair<int, double>> shrunk; // start -> (length, size)
    const QString& text = layout.text();
    constexpr int kPasses = 8;
    constexpr double kMinPoints = 1.0;
    const double width = std::max(widthPx, 1.0);
    for (int pass = 0; pass < kPasses; ++pass) {
        bool changed = false;
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            const double natural = line.naturalTextWidth();
            if (natural <= width * 1.0001)
                continue;
            int start = line.textStart();
            int end = start + line.textLength();
            while (end > start && text.at(end - 1).isSpace())
                --end;
            while (start < end && text.at(start).isSpace())
                ++start;
            if (end <= start)
                continue;
            const auto it = shrunk.constFind(start);
            const double size = it != shrunk.constEnd() ? it->second : resolved.pointSizeF();
            // A little below the proportional size: glyph advances do not scale exactly.
            const double smaller = std::max(kMinPoints, size * width / natural * 0.995);
            if (smaller >= size)
                continue;
            shrunk.insert(start, {end - start, smaller});
            changed = true;
        }
        if (!changed)
            break;
        QList<QTextLayout::FormatRange> formats;
        for (auto it = shrunk.constBegin(); it != shrunk.constEnd(); ++it) {
            QTextLayout::FormatRange range;
            range.start = it.key();
            range.length = it->first;
            range.format.setFontPointSize(it->second);
            formats << range;
        }
        layout.setFormats(formats);
        y = LayOutLines(layout, widthPx);
    }
    return y;
}

double GapXMm() {
    return kGapXUnits / kFrxUnitsPerMm;
}
double GapYMm() {
    return kGapYUnits / kFrxUnitsPerMm;
}

void DrawFrame(QPainter& painter, const QRectF& r, int frameTyp, double frameWidthMm) {
    if ((frameTyp & 15) == 0)
        return;
    QPen pen(Qt::black);
    pen.setWidthF(std::max(frameWidthMm, 0.05));
    pen.setCapStyle(Qt::SquareCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (frameTyp & 1)
        painter.drawLine(r.topLeft(), r.bottomLeft());
    if (frameTyp & 2)
        painter.drawLine(r.topRight(), r.bottomRight());
    if (frameTyp & 4)
        painter.drawLine(r.topLeft(), r.topRight());
    if (frameTyp & 8)
        painter.drawLine(r.bottomLeft(), r.bottomRight());
}

} // namespace

double TfrxTextLayouter::TextHeightMm(const QString& text, const TfrxFont& font, double widthMm,
                                      bool wordWrap) {
    if (text.isEmpty())
        return 0;
    QTextLayout layout(LayoutText(text));
    return LayOut(layout, font, TfrxHAlign::Left, wordWrap, widthMm * kRefPxPerMm) / kRefPxPerMm;
}

// Painter units: millimetres times pxPerMm, the origin at the paper corner.
void TfrxTextLayouter::Draw(QPainter& painter, const TfrxPreparedItem& item, double pxPerMm) {
    painter.save();
    painter.scale(pxPerMm, pxPerMm); // from here on, millimetres
    const QRectF r = item.rectMm;
    if (!item.text.isEmpty()) {
        const QRectF inner = r.adjusted(GapXMm(), GapYMm(), -GapXMm(), -GapYMm());
        QTextLayout layout(LayoutText(item.text));
        const double heightPx =
            LayOut(layout, item.font, item.hAlign, item.wordWrap, inner.width() * kRefPxPerMm);
        const double heightMm = heightPx / kRefPxPerMm;
        double top = inner.top();
        if (item.vAlign == TfrxVAlign::Center)
            top += (inner.height() - heightMm) / 2;
        else if (item.vAlign == TfrxVAlign::Bottom)
            top += inner.height() - heightMm;
        painter.save();
        painter.setClipRect(r, Qt::IntersectClip);
        painter.translate(inner.left(), top);
        painter.scale(1 / kRefPxPerMm, 1 / kRefPxPerMm); // reference pixels
        painter.setPen(Qt::black);
        layout.draw(&painter, QPointF(0, 0));
        painter.restore();
    }
    DrawFrame(painter, r, item.frameTyp, item.frameWidth / kFrxUnitsPerMm);
    painter.restore();
}

void RenderPreparedPage(QPainter& painter, const TfrxPreparedPage& page, double pxPerMm, QPointF originPx) {
    painter.save();
    painter.translate(originPx);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    for (const TfrxPreparedItem& item : page.items) {
        if (item.kind == TfrxPreparedItem::Kind::Text) {
            TfrxTextLayouter::Draw(painter, item, pxPerMm);
            continue;
        }
        painter.save();
        painter.scale(pxPerMm, pxPerMm);
        QPen pen(Qt::black);
        pen.setWidthF(std::max(item.frameWidth / kFrxUnitsPerMm, 0.05));
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const QRectF& r = item.rectMm;
        switch (item.kind) {
        case TfrxPreparedItem::Kind::Line:
            painter.drawLine(r.topLeft(), r.bottomRight());
            break;
        case TfrxPreparedItem::Kind::Rectangle:
            painter.drawRect(r);
            break;
        case TfrxPreparedItem::Kind::RoundRectangle: {
            const double radius = std::min(r.width(), r.height()) / 4;
            painter.drawRoundedRect(r, radius, radius);
            break;
        }
        case TfrxPreparedItem::Kind::Ellipse:
            painter.drawEllipse(r);
            break;
        case TfrxPreparedItem::Kind::Text:
            break;
        }
        painter.restore();
    }
    painter.restore();
}

double TfrxMemoView::CalcHeight(const QString& expandedText) const {
    if (expandedText.isEmpty())
        return 0;
    const double innerWidthMm = (Width - 2 * kGapXUnits) / kFrxUnitsPerMm;
    return TfrxTextLayouter::TextHeightMm(expandedText, Font, innerWidthMm, WordWrap) * kFrxUnitsPerMm +
           2 * kGapYUnits;
}
