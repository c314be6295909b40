/*
 * Shows several records of a data set as panels stacked beside a vertical scroll bar. Only one
 * real widget, panel_, holds the controls, and it is moved over the current record's row. Every
 * other row is painted by rendering those same controls. Link forwards each data set notification
 * to Sync, which recomputes top_ and panelIndex_, moves the panel and sets the scroll bar. The
 * syncing_ guard keeps the scroll bar's own signal from moving the cursor back while Sync runs.
 * Mouse, wheel and keys only call MoveBy on the data set; the grid relies on the link's
 * notifications to bring its layout up to date afterwards.
 */
#include "DBCtrlGrid.h"

#include "mhTntDBCtrls.h"

#include "Prompter.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

namespace {

// Every user handler and every data set call made from an event handler runs through this; a
// failure is dropped without any logging.
template <typename F> void Guarded(F&& f) {
    try {
        f();
    } catch (...) {
        // No exception crosses the event loop.
    }
}

} // namespace

// Follows the data set: every change may move or repaint the panels.
class TDBCtrlGrid::Link : public TDataLink {
public:
    explicit Link(TDBCtrlGrid* grid) : grid_(grid) {}
    void ActiveChanged() override { grid_->Sync(); }
    void DataSetChanged() override { grid_->Sync(); }
    void DataSetScrolled(int) override { grid_->Sync(); }
    // A changed field value does not move any panel, so a repaint is enough and Sync is not
    // needed.
    void RecordChanged(TField*) override { grid_->update(); }
    void EditingChanged() override { grid_->Sync(); }
    void LayoutChanged() override { grid_->Sync(); }

private:
    TDBCtrlGrid* grid_;
};

// The panel of the current record: paints its background and passes clicks on it to the grid.
class TDBCtrlGrid::PanelWidget : public QWidget {
public:
    explicit PanelWidget(TDBCtrlGrid* grid) : QWidget(grid), grid_(grid) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The background is filled before the handler runs, so OnPaintPanel draws over
        // SelectedColor. The handler gets panelIndex_, the screen row of the current record.
        painter.fillRect(rect(), grid_->selectedColor_);
        Guarded([&] {
            if (grid_->OnPaintPanel)
                grid_->OnPaintPanel(*grid_, painter, grid_->panelIndex_);
        });
    }
    // pressed_ makes a release count as a click only when the press also landed on the panel.
    void mousePressEvent(QMouseEvent* event) override {
        pressed_ = true;
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A release outside the panel's rectangle cancels the click; PanelClicked converts the
        // point to grid coordinates.
        if (pressed_ && rect().contains(event->position().toPoint()))
            grid_->PanelClicked(event->position().toPoint());
        pressed_ = false;
        event->accept();
    }

private:
    TDBCtrlGrid* grid_;
    bool pressed_ = false;
};

// link_ is built in the initializer so the Sync call at the end of the body finds it. scroll_ must
// exist before UpdateSize, which reads its size hint.
TDBCtrlGrid::TDBCtrlGrid(QWidget* parent) : QWidget(parent), link_(std::make_unique<Link>(this)) {
    setFocusPolicy(Qt::StrongFocus);
    selectedColor_ = palette().color(QPalette::Dark);
    panel_ = new PanelWidget(this);
    panel_->setObjectName(QStringLiteral("CtrlPanel"));
    // The panel's filter catches ChildAdded, so controls added to the panel after construction are
    // watched for Ctrl+Delete.
    panel_->installEventFilter(this);
    scroll_ = new QScrollBar(Qt::Vertical, this);
    scroll_->setFocusPolicy(Qt::NoFocus);
    connect(scroll_, &QScrollBar::valueChanged, this, [this](int value) {
        // While Sync sets the value, syncing_ is nonzero and the record is not moved. Only a drag
        // or click by the user reaches MoveTo.
        if (syncing_ == 0)
            Guarded([&] { MoveTo(value); });
    });
    UpdateSize();
    Sync();
}

TDBCtrlGrid::~TDBCtrlGrid() {
    // Detaches from the data source while the grid is still whole. link_ itself is destroyed only
    // after this body ends.
    link_->SetDataSource(nullptr);
}

TDataSource* TDBCtrlGrid::DataSource() const {
    return link_->DataSource();
}

void TDBCtrlGrid::SetDataSource(TDataSource* source) {
    link_->SetDataSource(source);
    Sync();
}

TDataSet* TDBCtrlGrid::DataSet() const {
    // A source whose set is not active yields nullptr; every caller treats that as a set with no
    // records.
    return link_->Active() ? link_->DataSet() : nullptr;
}

void TDBCtrlGrid::SetRowCount(int count) {
    // A count below 1 becomes 1, keeping the page step and the clamp in Sync meaningful.
    rowCount_ = std::max(1, count);
    UpdateSize();
    Sync();
}

void TDBCtrlGrid::SetPanelHeight(int height) {
    // A height of at least 1 matters because mousePressEvent divides by panelHeight_.
    panelHeight_ = std::max(1, height);
    UpdateSize();
    Sync();
}

void TDBCtrlGrid::SetPanelWidth(int width) {
    panelWidth_ = std::max(1, width);
    UpdateSize();
    Sync();
}

void TDBCtrlGrid::SetSelectedColor(const QColor& color) {
    selectedColor_ = color;
    panel_->update();
}

QRect TDBCtrlGrid::PanelRect(int index) const {
    // Rows stack from y 0 with no gap. For example, index 2 with height 120 starts at y 240.
    return QRect(0, index * panelHeight_, panelWidth_, panelHeight_);
}

void TDBCtrlGrid::UpdateSize() {
    const int scrollWidth = scroll_->sizeHint().width();
    // The widget is exactly the panels plus the scroll bar. With the defaults, the height is 4 *
    // 120 = 480, and the width is 665 plus the scroll bar's width.
    setFixedSize(panelWidth_ + scrollWidth, rowCount_ * panelHeight_);
    scroll_->setGeometry(panelWidth_, 0, scrollWidth, rowCount_ * panelHeight_);
}

void TDBCtrlGrid::Sync() {
    // This is a counter rather than a flag, so a nested Sync does not clear the guard early.
    ++syncing_;
    TDataSet* ds = DataSet();
    const int n = ds ? ds->RecordCount() : 0;
    const int cur = ds ? ds->CurrentIndex() : -1;
    if (cur < 0) {
        top_ = 0;
    } else {
        // This scrolls just enough to bring cur on screen. With rowCount 4, top 0 and cur 5, top
        // becomes 2 and panelIndex_ becomes 3.
        if (cur < top_)
            top_ = cur;
        else if (cur >= top_ + rowCount_)
            top_ = cur - rowCount_ + 1;
        // The top row never passes the last full page. With n 10 and rowCount 4, top stays within
        // 0..6; when n is below rowCount, top is 0.
        top_ = std::clamp(top_, 0, std::max(0, n - rowCount_));
        // This keeps top_ no greater than cur, so panelIndex_ is never negative.
        top_ = std::min(top_, cur);
    }
    panelIndex_ = cur < 0 ? 0 : cur - top_;
    panel_->setGeometry(PanelRect(panelIndex_));
    // The scroll value equals the record index. An empty set gives the range 0..0, and the bar is
    // disabled for fewer than two records.
    scroll_->setRange(0, std::max(0, n - 1));
    scroll_->setPageStep(rowCount_);
    scroll_->setValue(std::max(0, cur));
    scroll_->setEnabled(n > 1);
    --syncing_;
    // Repaints happen after the guard is released.
    panel_->update();
    update();
}

void TDBCtrlGrid::MoveTo(int record) {
    TDataSet* ds = DataSet();
    // A move with no set, or to an index outside 0..RecordCount-1, is ignored.
    if (!ds || record < 0 || record >= ds->RecordCount())
        return;
    const int cur = ds->CurrentIndex();
    // Only relative moves are made. For example, cur 3 and record 7 give MoveBy(4). Nothing moves
    // while the set reports no current index.
    if (cur >= 0 && record != cur)
        ds->MoveBy(record - cur);
}

void TDBCtrlGrid::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Only the panel column is filled; the scroll bar paints itself. Rows past the last record
    // keep this colour.
    painter.fillRect(QRect(0, 0, panelWidth_, height()), palette().color(QPalette::Window));
    TDataSet* ds = DataSet();
    const int n = ds ? ds->RecordCount() : 0;
    const int cur = ds ? ds->CurrentIndex() : -1;
    for (int i = 0; i < rowCount_; ++i) {
        const int record = top_ + i;
        // The current record's row is skipped because panel_ lies over it.
        if (record >= n || record == cur)
            continue;
        PaintRecordPanel(painter, i, record);
    }
    painter.setPen(palette().color(QPalette::Mid));
    for (int i = 1; i < rowCount_; ++i)
        painter.drawLine(0, i * panelHeight_ - 1, panelWidth_ - 1, i * panelHeight_ - 1);
}

void TDBCtrlGrid::PaintRecordPanel(QPainter& painter, int index, int record) {
    TDataSet* ds = DataSet();
    const QRect r = PanelRect(index);
    painter.save();
    // The clip and the translation let both the handler and the child geometries work in panel
    // coordinates inside this row.
    painter.setClipRect(r);
    painter.translate(r.topLeft());
    Guarded([&] {
        if (OnPaintPanel)
            OnPaintPanel(*this, painter, index);
    });
    Guarded([&] {
        // peek is held until the lambda ends, so the controls rendered below paint while it is in
        // scope.
        auto peek = ds->PeekRecord(record);
        for (QObject* child : panel_->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            // Only direct children of the panel are drawn here, and hidden ones are skipped.
            // Grandchildren come through DrawChildren.
            if (!w || !w->isVisibleTo(panel_))
                continue;
            const QRect g = w->geometry();
            if (auto* memo = qobject_cast<TmhTntDBMemo*>(w)) {
                // A memo paints its field text through PaintCopy and then gets a one-pixel frame
                // in the Mid colour.
                memo->PaintCopy(painter, g);
                painter.save();
                painter.setPen(memo->palette().color(QPalette::Mid));
                painter.drawRect(g.adjusted(0, 0, -1, -1));
                painter.restore();
            } else {
                // DrawChildren without DrawWindowBackground leaves the widget's own background
                // unpainted, so the row keeps its window colour.
                w->render(&painter, g.topLeft(), QRegion(), QWidget::DrawChildren);
            }
        }
    });
    painter.restore();
}

void TDBCtrlGrid::mousePressEvent(QMouseEvent* event) {
    pressed_ = true;
    setFocus(Qt::MouseFocusReason);
    // The row is taken from y. For example, y 250 with height 120 gives index 2, that is, record
    // top_ + 2. MoveTo ignores rows past the last record.
    const int index = event->position().toPoint().y() / panelHeight_;
    Guarded([&] { MoveTo(top_ + index); });
    event->accept();
}

void TDBCtrlGrid::mouseReleaseEvent(QMouseEvent* event) {
    // OnClick fires only when the press also happened on the grid.
    if (pressed_) {
        const QPoint pos = event->position().toPoint();
        Guarded([&] {
            if (OnClick)
                OnClick(*this, pos);
        });
    }
    pressed_ = false;
    event->accept();
}

void TDBCtrlGrid::PanelClicked(const QPoint& panelPos) {
    // The point is shifted by the panel's offset. For example, a click at (10,5) on a panel at
    // (0,240) reports (10,245).
    const QPoint pos = panelPos + panel_->pos();
    Guarded([&] {
        if (OnClick)
            OnClick(*this, pos);
    });
}

void TDBCtrlGrid::wheelEvent(QWheelEvent* event) {
    event->accept();
    // Deltas are accumulated so high-resolution wheels still move one record per 120 units. Three
    // deltas of 40 give one notch; -130 gives -1 with -10 carried over, because the division
    // truncates toward zero.
    wheelRemainder_ += event->angleDelta().y();
    const int notches = wheelRemainder_ / 120;
    wheelRemainder_ -= notches * 120;
    TDataSet* ds = DataSet();
    if (notches != 0 && ds)
        Guarded([&] { ds->MoveBy(-notches); });
}

void TDBCtrlGrid::DeleteCurrent() {
    TDataSet* ds = DataSet();
    // Deletion is refused when AllowDelete is off, when there is no active set, or when the set is
    // empty.
    if (!AllowDelete || !ds || ds->IsEmpty())
        return;
    // When a question is set, any reply other than Yes cancels the deletion.
    if (!DeleteQuestion.isEmpty() &&
        platform::CurrentPrompter().MessageBox(
            DeleteQuestion, QString(), platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
        return;
    ds->Delete();
}

void TDBCtrlGrid::keyPressEvent(QKeyEvent* event) {
    TDataSet* ds = DataSet();
    const int key = event->key();
    // Ctrl+Delete is checked first and accepted even when nothing is deleted.
    if ((key == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier))) {
        Guarded([&] { DeleteCurrent(); });
        event->accept();
        return;
    }
    int distance = 0;
    if (key == Qt::Key_Up)
        distance = -1;
    else if (key == Qt::Key_Down)
        distance = 1;
    else if (key == Qt::Key_PageUp)
        distance = -rowCount_;
    else if (key == Qt::Key_PageDown)
        distance = rowCount_;
    // Without a data set, navigation keys fall through to QWidget's default handling.
    if (distance != 0 && ds) {
        Guarded([&] { ds->MoveBy(distance); });
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TDBCtrlGrid::Watch(QObject* object) {
    // Non-widget objects are skipped together with all their children.
    if (object == nullptr || !object->isWidgetType())
        return;
    object->installEventFilter(this);
    // The filter goes onto the whole subtree present right now.
    for (QObject* child : object->children())
        Watch(child);
}

bool TDBCtrlGrid::eventFilter(QObject* watched, QEvent* event) {
    // Only children added directly to the panel are watched later; a child added afterwards to one
    // of its controls is not.
    if (event->type() == QEvent::ChildAdded && watched == panel_) {
        Watch(static_cast<QChildEvent*>(event)->child());
    } else if (event->type() == QEvent::KeyPress && watched != panel_) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete && (key->modifiers() & Qt::ControlModifier)) {
            Guarded([&] { DeleteCurrent(); });
            // Returning true keeps the control from seeing the Ctrl+Delete key.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
