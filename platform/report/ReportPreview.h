#pragma once
// The preview control (pages stacked vertically, zoom by factor, page width or whole page)
// and the modal preview window.

#include "ReportPrepared.h"

#include <QAbstractScrollArea>
#include <QDialog>

class TfrxReport;
class QAction;
class QLabel;

class TfrxPreview : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class ZoomMode { Factor, PageWidth, WholePage };

    explicit TfrxPreview(QWidget* parent = nullptr);
    void SetPreparedPages(const TfrxPreparedPages* pages); // not owned; nullptr clears
    double Zoom() const;                                   // the factor in force (1 = 100 %)
    void SetZoom(double factor);                           // sets ZoomMode::Factor
    ZoomMode GetZoomMode() const { return mode_; }
    void SetZoomMode(ZoomMode mode);
    void ScrollVertically(int dy);
    int PageCount() const;
    // The page whose area is at the top of the view (0-based; 0 when there are none).
    int CurrentPage() const;
    // Top of page pageIndex in content pixels at the zoom in force.
    int PageTopPx(int pageIndex) const;

signals:
    void ZoomChanged(double factor);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    double PxPerMm() const; // at the zoom in force
    void UpdateScrollBars();

    const TfrxPreparedPages* pages_ = nullptr;
    ZoomMode mode_ = ZoomMode::Factor;
    double factor_ = 1.0;
};

class TfrxPreviewWindow : public QDialog {
    Q_OBJECT
public:
    explicit TfrxPreviewWindow(TfrxReport& report, QWidget* parent = nullptr);
    TfrxPreview* Preview() const { return preview_; }
    QAction* ZoomInAction() const { return zoomIn_; }
    QAction* ZoomOutAction() const { return zoomOut_; }
    QAction* PageWidthAction() const { return pageWidth_; }
    QAction* WholePageAction() const { return wholePage_; }
    QAction* PrintAction() const { return print_; }
    QAction* CloseAction() const { return close_; }

private:
    void ZoomBy(double step);
    void PrintReport();
    void UpdateZoomLabel();

    TfrxReport& report_;
    TfrxPreview* preview_ = nullptr;
    QLabel* zoomLabel_ = nullptr;
    QAction *zoomIn_ = nullptr, *zoomOut_ = nullptr, *pageWidth_ = nullptr, *wholePage_ = nullptr,
            *print_ = nullptr, *close_ = nullptr;
};
