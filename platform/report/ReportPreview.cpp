// The preview control and the modal preview window.

#include "Report.h"
#include "ScreenFit.h"

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEvent>
#include <QScrollBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <cmath>

namespace {
// Used as the top margin, the minimum left margin and the space between pages, in screen pixels at
// any zoom.
constexpr int kGapPx = 10;                     // around and between the pages
// About 3.78 px per mm. Example: A4 (210 x 297 mm) shows as about 794 x 1123 px at zoom 1.
constexpr double kScreenPxPerMm = 96.0 / 25.4; // zoom 1 shows the paper at its size on a 96-dpi screen
} // namespace

// The dark background makes the white pages stand out. A wheel or arrow step moves 20 px.
TfrxPreview::TfrxPreview(QWidget* parent) : QAbstractScrollArea(parent) {
    viewport()->setBackgroundRole(QPalette::Dark);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setSingleStep(20);
}

// Only the pointer is kept, so the pages must outlive their display here. The view jumps to the
// top before the ranges are recomputed for the new content.
void TfrxPreview::SetPreparedPages(const TfrxPreparedPages* pages) {
    pages_ = pages;
    verticalScrollBar()->setValue(0);
    UpdateScrollBars();
    viewport()->update();
}

// In fitted modes the widest and the tallest page are combined (they may be different pages), and
// the gaps are taken from the viewport. Example: a viewport 900 px wide with A4 gives (900 - 20) /
// 793.7 ≈ 1.109. The 0.01 floor keeps the factor positive when the viewport is smaller than its
// gaps.
double TfrxPreview::Zoom() const {
    if (mode_ == ZoomMode::Factor || !pages_ || pages_->Count() == 0)
        return factor_;
    double widthMm = 0, heightMm = 0;
    for (const TfrxPreparedPage& p : pages_->pages) {
        widthMm = std::max(widthMm, p.widthMm);
        heightMm = std::max(heightMm, p.heightMm);
    }
    const QSize area = viewport()->size();
    const double byWidth = (area.width() - 2 * kGapPx) / (widthMm * kScreenPxPerMm);
    if (mode_ == ZoomMode::PageWidth)
        return std::max(byWidth, 0.01);
    // WholePage takes the smaller factor, so the largest page fits in both directions.
    const double byHeight = (area.height() - 2 * kGapPx) / (heightMm * kScreenPxPerMm);
    return std::max(std::min(byWidth, byHeight), 0.01);
}

// !(factor > 0) also rejects NaN. The current page is read at the old scale; the ranges are
// updated before setValue so the new position is not clamped to the old range.
void TfrxPreview::SetZoom(double factor) {
    if (!(factor > 0))
        return;
    const int page = CurrentPage();
    mode_ = ZoomMode::Factor;
    factor_ = factor;
    UpdateScrollBars();
    verticalScrollBar()->setValue(PageTopPx(page));
    viewport()->update();
    emit ZoomChanged(Zoom());
}

// Switching to Factor freezes the fitted zoom being shown, so the picture does not jump.
void TfrxPreview::SetZoomMode(ZoomMode mode) {
    const int page = CurrentPage();
    if (mode == ZoomMode::Factor)
        factor_ = Zoom();
    mode_ = mode;
    UpdateScrollBars();
    verticalScrollBar()->setValue(PageTopPx(page));
    viewport()->update();
    emit ZoomChanged(Zoom());
}

void TfrxPreview::ScrollVertically(int dy) {
    // A positive distance moves toward the first page, like a wheel turned away from the user.
    QScrollBar* bar = verticalScrollBar();
    // The scroll bar clamps the result to its range.
    bar->setValue(bar->value() - dy);
}

int TfrxPreview::PageCount() const {
    return pages_ ? pages_->Count() : 0;
}

double TfrxPreview::PxPerMm() const {
    return Zoom() * kScreenPxPerMm;
}

// Rounds every page height up, just as paintEvent and UpdateScrollBars do, so all three agree.
// Example at zoom 1 with A4: page 1 starts at 10 + 1123 + 10 = 1143. An index past the last page
// gives the content height, trailing gap included.
int TfrxPreview::PageTopPx(int pageIndex) const {
    if (!pages_)
        return 0;
    const double k = PxPerMm();
    double y = kGapPx;
    for (int i = 0; i < pageIndex && i < pages_->Count(); ++i)
        y += std::ceil(pages_->pages[i].heightMm * k) + kGapPx;
    return static_cast<int>(y);
}

// Returns the first page whose bottom plus its following gap lies below top + gap. Example with A4
// at zoom 1: at scroll 0 the page is 0. At scroll 1140 it is page 1, because 1143 is not greater
// than 1150.
int TfrxPreview::CurrentPage() const {
    if (!pages_ || pages_->Count() == 0)
        return 0;
    const int top = verticalScrollBar()->value();
    const double k = PxPerMm();
    double y = kGapPx;
    for (int i = 0; i < pages_->Count(); ++i) {
        y += std::ceil(pages_->pages[i].heightMm * k) + kGapPx;
        if (y > top + kGapPx)
            return i;
    }
    return pages_->Count() - 1;
}

// Content height is the top of a page past the last one; content width is the widest page plus a
// gap on each side. Ranges never go below 0, and the page step is at least 1 for a collapsed
// viewport.
void TfrxPreview::UpdateScrollBars() {
    const QSize area = viewport()->size();
    int contentHeight = 0, contentWidth = 0;
    if (pages_ && pages_->Count() > 0) {
        const double k = PxPerMm();
        contentHeight = PageTopPx(pages_->Count());
        double widthMm = 0;
        for (const TfrxPreparedPage& p : pages_->pages)
            widthMm = std::max(widthMm, p.widthMm);
        contentWidth = static_cast<int>(std::ceil(widthMm * k)) + 2 * kGapPx;
    }
    verticalScrollBar()->setRange(0, std::max(0, contentHeight - area.height()));
    verticalScrollBar()->setPageStep(std::max(1, area.height()));
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth - area.width()));
    horizontalScrollBar()->setPageStep(std::max(1, area.width()));
}

// Fitted zooms depend on the viewport size, so a resize changes the zoom and the signal refreshes
// the window's label.
void TfrxPreview::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
    if (mode_ != ZoomMode::Factor)
        emit ZoomChanged(Zoom());
}

// The deltas are ignored because paintEvent places everything from the scroll-bar values, so a
// full repaint is enough.
void TfrxPreview::scrollContentsBy(int, int) {
    viewport()->update();
}

// A page narrower than the viewport is centred; a wider one keeps the gap on its left and scrolls.
// Example: width 900, page 794, scroll 0 puts x at 53. Page 1600 at scroll 300 gives max(10, -50)
// - 300 = -290. Only pages crossing the repaint rectangle are drawn, each clipped so items cannot
// spill past the paper, and the loop ends once the next page would start below it.
void TfrxPreview::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    if (!pages_)
        return;
    const double k = PxPerMm();
    const int top = verticalScrollBar()->value();
    const int left = horizontalScrollBar()->value();
    const QRect visible = event->rect();
    const int areaWidth = viewport()->width();
    double y = kGapPx;
    for (const TfrxPreparedPage& page : pages_->pages) {
        const double w = page.widthMm * k, h = page.heightMm * k;
        const double x = std::max<double>(kGapPx, (areaWidth - w) / 2 + left) - left;
        const QRectF rect(x, y - top, w, h);
        if (rect.bottom() >= visible.top() && rect.top() <= visible.bottom()) {
            painter.fillRect(rect.translated(3, 3), QColor(0, 0, 0, 90));
            painter.fillRect(rect, Qt::white);
            painter.save();
            painter.setClipRect(rect);
            RenderPreparedPage(painter, page, k, rect.topLeft());
            painter.restore();
        }
        y += std::ceil(h) + kGapPx;
        if (y - top > visible.bottom())
            break;
    }
}

// The report is held by reference and the preview points into its prepared pages, so the report
// must outlive the window.
TfrxPreviewWindow::TfrxPreviewWindow(TfrxReport& report, QWidget* parent) : QDialog(parent), report_(report) {
    setWindowTitle(report.Name.isEmpty() ? QStringLiteral("Предварительный просмотр") : report.Name);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(this);
    print_ = bar->addAction(QStringLiteral("Печать"));
    bar->addSeparator();
    zoomIn_ = bar->addAction(QStringLiteral("Увеличить"));
    zoomOut_ = bar->addAction(QStringLiteral("Уменьшить"));
    pageWidth_ = bar->addAction(QStringLiteral("По ширине страницы"));
    wholePage_ = bar->addAction(QStringLiteral("Страница целиком"));
    zoomLabel_ = new QLabel(this);
    bar->addWidget(zoomLabel_);
    bar->addSeparator();
    close_ = bar->addAction(QStringLiteral("Закрыть"));
    layout->addWidget(bar);
    preview_ = new TfrxPreview(this);
    layout->addWidget(preview_, 1);
    preview_->SetPreparedPages(&report_.PreparedPages());

    connect(zoomIn_, &QAction::triggered, this, [this] { ZoomBy(1.25); });
    connect(zoomOut_, &QAction::triggered, this, [this] { ZoomBy(0.8); });
    connect(pageWidth_, &QAction::triggered, this,
            [this] { preview_->SetZoomMode(TfrxPreview::ZoomMode::PageWidth); });
    connect(wholePage_, &QAction::triggered, this,
            [this] { preview_->SetZoomMode(TfrxPreview::ZoomMode::WholePage); });
    connect(print_, &QAction::triggered, this, [this] { PrintReport(); });
    connect(close_, &QAction::triggered, this, &QDialog::accept);
    connect(preview_, &TfrxPreview::ZoomChanged, this, [this] { UpdateZoomLabel(); });
    resize(900, 1000);
    // On a smaller screen the window takes what the screen has.
    KeepOnScreen(this);
    UpdateZoomLabel();
}

void TfrxPreviewWindow::ZoomBy(double step) {
    const double z = preview_->Zoom();
    if ((step > 1 && z >= 4) || (step < 1 && z <= 0.25))
        return;
    preview_->SetZoom(z * step);
}

// Print errors derived from Exception are shown in a message box and the preview stays open; other
// exceptions pass on.
void TfrxPreviewWindow::PrintReport() {
    try {
        report_.Print();
    } catch (const Exception& e) {
        QMessageBox::critical(this, windowTitle(), e.Message());
    }
}

void TfrxPreviewWindow::UpdateZoomLabel() {
    // Example: a zoom of 1.109 shows as " 111 % ".
    zoomLabel_->setText(QStringLiteral(" %1 % ").arg(qRound(preview_->Zoom() * 100)));
}
