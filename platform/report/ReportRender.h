#pragma once
// Drawing prepared pages: the one text layouter that measures and draws memo texts (at a fixed
// reference resolution, so a height measured for fitting is the height drawn on any device)
// and the page renderer.

#include "ReportPrepared.h"

#include <QPainter>
#include <QPointF>

class TfrxTextLayouter {
public:
    // The height in millimetres that text takes in a box widthMm wide.
    static double TextHeightMm(const QString& text, const TfrxFont& font, double widthMm, bool wordWrap);
    // Draws a text item (its frame too) with painter units of pxPerMm per millimetre; the
    // painter's origin is the paper's top-left corner.
    static void Draw(QPainter& painter, const TfrxPreparedItem& item, double pxPerMm);
};

// Draws every item of page with its paper corner at originPx, pxPerMm painter units per mm.
void RenderPreparedPage(QPainter& painter, const TfrxPreparedPage& page, double pxPerMm, QPointF originPx);
