#pragma once
// A panel that fills itself with a tiled pattern bitmap or a plain colour, draws a 3D frame, an
// optional drop shadow, an optional caption and an optional drop-down arrow that opens a popup
// menu. The main window's left button panel and the background of the synchronisation warning
// are such panels.

#include <QColor>
#include <QImage>
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QMouseEvent;

// Where the caption stands.
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

class TMoneyPanel : public QWidget {
    Q_OBJECT
public:
    explicit TMoneyPanel(QWidget* parent = nullptr);
    ~TMoneyPanel() override;

    // The caption, drawn with the widget's font in its text colour (QPalette::WindowText).
    const QString& Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    // With Shadow on: a flat frame in the button-shadow colour.
    bool Border() const { return border_; }
    void SetBorder(bool border);
    // The fill colour when no pattern is set; the button face colour at creation.
    const QColor& Color() const { return color_; }
    void SetColor(const QColor& color);
    // The caption drawn a second time first, in black, 2 pixels down and right.
    bool Font3D() const { return font3D_; }
    void SetFont3D(bool font3D);
    // A 2-pixel drop shadow at the right and bottom.
    bool Shadow() const { return shadow_; }
    void SetShadow(bool shadow);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment alignment);
    // The menu the arrow before the caption opens (not owned). A menu without items is refused
    // with the message "Cannot assign empty menu" and the previous one kept; null removes it.
    QMenu* DropDownMenu() const { return menu_; }
    void SetDropDownMenu(QMenu* menu);
    // The width of the frame.
    int BevelWidth() const { return bevelWidth_; }
    void SetBevelWidth(int width);
    // Tiled over the panel from its top-left corner when not empty; the image is copied.
    const QImage& Pattern() const { return pattern_; }
    void SetPattern(const QImage& pattern);

    // Events. OnClick comes from a click that is not meant for the drop-down arrow; a double
    // click gives OnDblClick and no second OnClick.
    std::function<void(TMoneyPanel& sender)> OnClick;
    std::function<void(TMoneyPanel& sender)> OnDblClick;
    std::function<void(TMoneyPanel& sender, QMouseEvent& event)> OnMouseDown;
    std::function<void(TMoneyPanel& sender, QMouseEvent& event)> OnMouseMove;
    std::function<void(TMoneyPanel& sender, QMouseEvent& event)> OnMouseUp;
    std::function<void(TMoneyPanel& sender)> OnResize;

    // The 8 x 8 brush of the drop shadow: the bits AA 00 55 00 AA 00 55 00, row by row from the
    // top (most significant bit leftmost); set bits black, clear bits transparent.
    static QImage ShadowBrushImage();

protected:
    // Without a drop-down menu: OnClick. With one: opens the menu below the panel when the
    // last mouse position lies on the arrow, else nothing.
    virtual void Click();

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void DrawArrow(class QPainter& painter, int ax, int ay, const QColor& color) const;

    QString caption_;
    bool border_ = false;
    QColor color_;
    bool font3D_ = false;
    bool shadow_ = false;
    TAlignment alignment_ = TAlignment::taLeftJustify;
    QPointer<QMenu> menu_;
    int bevelWidth_ = 1;
    QImage pattern_;
    QImage shadowBrush_;
    QPoint lastMouse_;
    bool pressed_ = false;
};

// The 64 x 64 pattern of the main window's left button panel: a light guilloche of two crossing
// families of wavy lines that tiles without seams. The same image on every call.
QImage MoneyPanelPattern();
