#pragma once
// Keeps windows on the screen: a window restored from the layout store or opened at its design
// size is moved and, where it must be, made smaller so that its frame, title bar included, lies
// inside the screen's available area.

#include <QMargins>
#include <QRect>

class QWidget;

// The client rectangle client, framed by frame, moved and shrunk so that the framed rectangle
// lies inside available. A rectangle that fits already comes back unchanged.
QRect FitIntoScreen(const QRect& client, const QMargins& frame, const QRect& available);

// Applies FitIntoScreen to the top-level window with the available area of the screen it is on
// (the primary screen when it is on none).
void KeepOnScreen(QWidget* window);
