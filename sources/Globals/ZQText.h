#pragma once
// Drawing a report by hand onto a page bitmap or a printer canvas in millimetres: millimetres
// to device dots, a font size at which a sample text takes a given width, and word-wrapped
// printing of a multi-line text with a line budget. The routines hold no state; each works
// on the painter and the values it is given.
//
// Texts are 8-bit strings of the system code page; paragraphs are separated by line feeds,
// carriage returns are ignored, words are separated by blanks. Device measures come from the
// caller: the resolution in dots of an extent and the size of the same extent in millimetres.

#include "Exception.h"

#include <QByteArray>
#include <cstdint>

class QPainter;

// Every failure of these routines reaches the caller as this class.
class ZQTextExt : public Exception {
public:
    using Exception::Exception;
};

// Font style bits for CalculateFontSize.
enum ZQFontStyle : unsigned {
    fsBold = 1,
    fsItalic = 2,
    fsUnderline = 4,
    fsStrikeOut = 8,
};

// Value millimetres in dots: Value × Resolution div SizeMm.
int32_t MmToDotsX(int32_t Value, int32_t Resolution, int32_t SizeMm);
int32_t MmToDotsY(int32_t Value, int32_t Resolution, int32_t SizeMm);
// Value tenths of a millimetre in dots: Value × Resolution div (SizeMm × 10).
int32_t TenthMmToDots(int32_t Value, int32_t Resolution, int32_t SizeMm);

// Searches, one point at a time from 150 points, the size at which Text in the painter's font
// family and the given style is Width millimetres wide within 2 mm; leaves the size in the
// painter's font and returns it.
int CalculateFontSize(QPainter& Canvas, int32_t Width, int32_t Resolution, int32_t SizeMm,
                      const QByteArray& Text, unsigned Style);
// Bisects the size at which Text is between Width − 0.5 mm and Width wide (Width in tenths of
// a millimetre); the style is kept. Leaves the size in the painter's font and returns it.
int CalculateFontSize10(QPainter& Canvas, int32_t Width, int32_t Resolution, int32_t SizeMm,
                        const QByteArray& Text);

// Draws Text word-wrapped into lines Width dots wide, the first line of the text indented by
// Indent, line i at Top + LineStep × i. Lines before FromLine (counted from 1) are counted but
// not drawn; at most MaxLines lines are drawn. Returns the number of lines taken.
int MemoPrint(QPainter& Canvas, const QByteArray& Text, int32_t Top, int32_t LineStep, int32_t Left,
              int32_t Width, int32_t Indent, int32_t MaxLines, int32_t FromLine);
// The number of lines MemoPrint takes for Text without a line budget; Top and LineStep are
// not used.
int CountLinesMemo(QPainter& Canvas, const QByteArray& Text, int32_t Top, int32_t LineStep, int32_t Width,
                   int32_t Indent);
