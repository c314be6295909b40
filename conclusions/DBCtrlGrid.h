#pragma once
// TDBCtrlGrid: a grid of panels, one record of a data set per panel, RowCount panels on the
// screen one below the other with a scroll bar beside them.
//
// The controls of one record are children of Panel(). That panel always lies over the panel of
// the current record, so its data-aware controls show and edit the current record; the panels
// of the other records on the screen are painted from the same controls while the fields read
// those records (a wide memo paints its field's text, other controls paint themselves as they
// are). The current panel has SelectedColor as background, the others the grid's window colour.
//
// Moving: a click on a painted panel makes its record current; the scroll bar, the wheel (one
// record a notch), Up, Down, Page Up and Page Down move the cursor. Ctrl+Delete, in the grid or
// in any control of the panel, deletes the current record after DeleteQuestion was answered
// Yes (no question when it is empty; nothing when AllowDelete is off or the set is empty).
//
// Handlers run inside the grid's event handling and must not let exceptions out.

#include "DataSource.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QPainter;
class QScrollBar;

class TDBCtrlGrid : public QWidget {
    Q_OBJECT
public:
    explicit TDBCtrlGrid(QWidget* parent = nullptr);
    ~TDBCtrlGrid() override;

    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* source);
    // The data source's open data set, else nullptr.
    TDataSet* DataSet() const;

    int RowCount() const { return rowCount_; }
    void SetRowCount(int count);
    int PanelHeight() const { return panelHeight_; }
    void SetPanelHeight(int height);
    int PanelWidth() const { return panelWidth_; }
    void SetPanelWidth(int width);
    QColor SelectedColor() const { return selectedColor_; }
    void SetSelectedColor(const QColor& color);

    // The parent of the controls of one record; it lies over the current record's panel.
    QWidget* Panel() const { return panel_; }
    // The screen index (0: the top panel) of the current record's panel; 0 when there is none.
    int PanelIndex() const { return panelIndex_; }
    // The record index shown on the top panel.
    int TopRecord() const { return top_; }
    // A panel's rectangle in the grid's coordinates.
    QRect PanelRect(int index) const;
    QScrollBar* ScrollBar() const { return scroll_; }

    bool AllowDelete = true;
    QString DeleteQuestion;

    // Painting of the background of panel index (painter in the panel's coordinates), for the
    // current panel and for the painted ones.
    std::function<void(TDBCtrlGrid& sender, QPainter& painter, int index)> OnPaintPanel;
    // A click on a panel, not on one of its controls; pos in the grid's coordinates.
    std::function<void(TDBCtrlGrid& sender, const QPoint& pos)> OnClick;

    // Ctrl+Delete: the question, then the deletion of the current record.
    void DeleteCurrent();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Link;
    class PanelWidget;
    friend class Link;
    friend class PanelWidget;

    void Sync();
    void UpdateSize();
    void MoveTo(int record);
    void PaintRecordPanel(QPainter& painter, int index, int record);
    void Watch(QObject* object);
    void PanelClicked(const QPoint& panelPos);

    std::unique_ptr<Link> link_;
    QWidget* panel_ = nullptr;
    QScrollBar* scroll_ = nullptr;
    int rowCount_ = 4;
    int panelHeight_ = 120;
    int panelWidth_ = 665;
    QColor selectedColor_;
    int top_ = 0;
    int panelIndex_ = 0;
    int syncing_ = 0;
    int wheelRemainder_ = 0;
    bool pressed_ = false;
};
