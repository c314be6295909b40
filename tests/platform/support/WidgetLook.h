#pragma once
// What a person sees of a window and tests through widgets do not check by themselves: tool
// buttons whose captions do not fit them.

#include <QFontMetrics>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

namespace widgetlook {

// The tool buttons under root (root laid out and shown first) whose caption is cut: narrower
// than the caption's text or smaller than the size the button asks for. Each as
// "<name or caption>: <width>x<height> for <hint width>x<hint height>".
inline QStringList CutCaptions(QWidget* root) {
    QStringList cut;
    for (QToolButton* button : root->findChildren<QToolButton*>()) {
        if (!button->isVisibleTo(root) || button->text().isEmpty() ||
            button->toolButtonStyle() == Qt::ToolButtonIconOnly)
            continue;
        const QSize hint = button->sizeHint();
        const int textWidth = QFontMetrics(button->font()).horizontalAdvance(button->text());
        if (button->width() < textWidth || button->width() < hint.width() ||
            button->height() < hint.height()) {
            cut << (button->objectName().isEmpty() ? button->text() : button->objectName()) +
                       QStringLiteral(": %1x%2 for %3x%4")
                           .arg(button->width())
                           .arg(button->height())
                           .arg(hint.width())
                           .arg(hint.height());
        }
    }
    return cut;
}

// The number of tool buttons with captions under root, so that a check of none cut has
// something to look at.
inline int CaptionedButtons(QWidget* root) {
    int n = 0;
    for (QToolButton* button : root->findChildren<QToolButton*>())
        n += button->isVisibleTo(root) && !button->text().isEmpty() ? 1 : 0;
    return n;
}

} // namespace widgetlook
