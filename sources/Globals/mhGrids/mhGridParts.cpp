#include "mhGridParts.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QStyleOptionHeader>
#include <QToolTip>

namespace mhgrids_detail {

// ---------------------------------------------------------------------------------------------
// GridModel

GridModel::GridModel(TmhDBGrid* grid) : QAbstractTableModel(grid), grid_(grid) {}

int GridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int GridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns_;
}

void GridModel::Reset() {
    beginResetModel();
    TDataSet* ds = grid_->DataSet();
    rows_ = ds && grid_->link_->Active() ? ds->RecordCount() : 0;
    columns_ = grid_->Columns().Count();
    endResetModel();
}

void GridModel::RowChanged(int record) {
    if (record < 0 || record >= rows_ || columns_ == 0)
        return;
    emit dataChanged(index(record, 0), index(record, columns_ - 1));
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    TDataSet* ds = grid_->DataSet();
    if (!ds || !ds->Active() || index.row() >= ds->RecordCount() ||
        index.column() >= grid_->Columns().Count())
        return QVariant();
    T__Column* column = grid_->Columns().Items(index.column());
    try {
        auto peek = ds->PeekRecord(index.row());
        ++Reads;
        TField* f = column->Field();
        if (!f)
            return QString();
        if (role == Qt::EditRole)
            return GetWideEditText(f);
        if (column->EditorType() != edsDefault && f->IsBlob())
            return GetAsWideStringEx(f, column->TypeBlob());
        return GetWideDisplayText(f);
    } catch (...) {
        return QVariant();
    }
}

bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || !grid_->CanEditCell(index.column()))
        return false;
    TDataSet* ds = grid_->DataSet();
    if (!ds || index.row() != ds->CurrentIndex())
        return false;
    try {
        if (ds->State() == dsBrowse && grid_->DataSource())
            grid_->DataSource()->Edit();
        if (ds->State() != dsEdit && ds->State() != dsInsert)
            return false;
        TField* f = grid_->Columns().Items(index.column())->Field();
        const QString text = value.toString();
        if (GetWideEditText(f) != text)
            SetWideEditText(f, text);
        return true;
    } catch (...) {
        return false;
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal) {
        if (section >= 0 && section < grid_->Columns().Count())
            return grid_->Columns().Items(section)->Title().Caption();
        return QVariant();
    }
    return QVariant();
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (grid_->CanEditCell(index.column()))
        f |= Qt::ItemIsEditable;
    return f;
}

// ---------------------------------------------------------------------------------------------
// GridDelegate

GridDelegate::GridDelegate(TmhDBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

int GridDelegate::CellTextFlags(Qt::Alignment alignment) {
    int flags = Qt::TextWordWrap | Qt::TextExpandTabs | Qt::AlignTop;
    if (alignment & Qt::AlignRight)
        flags |= Qt::AlignRight;
    else if (alignment & Qt::AlignHCenter)
        flags |= Qt::AlignHCenter;
    else
        flags |= Qt::AlignLeft;
    return flags;
}

int GridDelegate::MemoTextFlags() {
    return Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
}

void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    TGridDrawState state = 0;
    if (option.state & QStyle::State_Selected)
        state |= gdSelected;
    if (index == grid_->currentIndex() && grid_->hasFocus())
        state |= gdFocused;
    grid_->PaintCell(*painter, option.rect, index.row(), index.column(), state);
}

QSize GridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    (void)option;
    const int w =
        index.column() < grid_->Columns().Count() ? grid_->Columns().Items(index.column())->Width() : 64;
    return QSize(w, grid_->DefaultRowHeight());
}

QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    (void)option;
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    if (index.column() < grid_->Columns().Count()) {
        T__Column* c = grid_->Columns().Items(index.column());
        editor->setFont(c->Font());
        editor->setAlignment(c->Alignment() | Qt::AlignVCenter);
    }
    return editor;
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line)
        return;
    TDataSet* ds = grid_->DataSet();
    if (!ds || index.column() >= grid_->Columns().Count() || index.row() != ds->CurrentIndex())
        return;
    try {
        if (TField* f = grid_->Columns().Items(index.column())->Field())
            line->setText(GetWideEditText(f));
    } catch (...) {
    }
}

void GridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        model->setData(index, line->text(), Qt::EditRole);
}

bool GridDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                             const QModelIndex& index) {
    // Cells have no tooltips of their own (the grid's cell tips are its own window): the
    // grid's hint shows instead.
    (void)option;
    (void)index;
    if (event->type() == QEvent::ToolTip) {
        const QString hint = grid_->Hint();
        if (hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(event->globalPos(), hint, view);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// GridTitles

GridTitles::GridTitles(TmhDBGrid* grid) : QHeaderView(Qt::Horizontal, grid), grid_(grid) {
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignTop);
    setStretchLastSection(false);
}

// The view asks only for the height of its title row. The header's own hint measures the
// captions of its sections, at every change of the columns: the height is the grid's own.
QSize GridTitles::sizeHint() const {
    return QSize(defaultSectionSize(), grid_->titleRowHeight_ + grid_->GridLine());
}

void GridTitles::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!rect.isValid())
        return;
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = rect;
    opt.section = logicalIndex;
    opt.text.clear();
    opt.state |= QStyle::State_Raised;
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    if (logicalIndex < 0 || logicalIndex >= grid_->Columns().Count())
        return;
    const T__Column* c = grid_->Columns().Items(logicalIndex);
    const TDBGridOptions o = grid_->Options();
    const int d = ((o & dgColLines) && (o & dgRowLines)) ? 1 : 2;
    const QRect textRect(rect.left() + d, rect.top() + d, rect.width() - 1 - d, rect.height() - 1 - d);
    painter->save();
    painter->setClipRect(rect, Qt::IntersectClip);
    painter->setFont(c->Title().Font());
    painter->setPen(
        palette().color(grid_->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter->drawText(textRect, GridDelegate::CellTextFlags(c->Title().Alignment()), c->Title().Caption());
    painter->restore();
}

void GridTitles::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = logicalIndexAt(event->position().toPoint());
        dragged_ = false;
    }
    QHeaderView::mousePressEvent(event);
}

void GridTitles::mouseReleaseEvent(QMouseEvent* event) {
    QHeaderView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const int released = logicalIndexAt(event->position().toPoint());
    const int pressed = pressed_;
    const bool dragged = dragged_;
    pressed_ = -1;
    dragged_ = false;
    if (!dragged && pressed >= 0 && released == pressed)
        grid_->TitleClicked(released);
}

// ---------------------------------------------------------------------------------------------
// GridIndicator

GridIndicator::GridIndicator(TmhDBGrid* grid) : QHeaderView(Qt::Vertical, grid), grid_(grid) {
    setSectionsClickable(true);
    setHighlightSections(false);
}

// The view asks only for the width of the indicator column, which is fixed; the header's own
// hint would measure the sections of the first and last records, one per record of the list.
QSize GridIndicator::sizeHint() const {
    return QSize(11, defaultSectionSize());
}

void GridIndicator::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = rect;
    opt.section = logicalIndex;
    opt.text.clear();
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    TDataSet* ds = grid_->DataSet();
    if (!ds || !ds->Active() || logicalIndex != ds->CurrentIndex())
        return;
    painter->save();
    painter->setPen(palette().color(QPalette::ButtonText));
    painter->setBrush(palette().color(QPalette::ButtonText));
    const int cx = rect.left() + rect.width() / 2;
    const int cy = rect.top() + rect.height() / 2;
    switch (ds->State()) {
    case dsEdit:
        // The text cursor.
        painter->drawLine(cx, cy - 5, cx, cy + 5);
        painter->drawLine(cx - 2, cy - 5, cx + 2, cy - 5);
        painter->drawLine(cx - 2, cy + 5, cx + 2, cy + 5);
        break;
    case dsInsert:
        painter->drawLine(cx - 3, cy, cx + 3, cy);
        painter->drawLine(cx, cy - 3, cx, cy + 3);
        painter->drawLine(cx - 2, cy - 2, cx + 2, cy + 2);
        painter->drawLine(cx - 2, cy + 2, cx + 2, cy - 2);
        break;
    default: {
        // The arrow of the current record.
        QPolygon arrow;
        arrow << QPoint(cx - 2, cy - 5) << QPoint(cx + 3, cy) << QPoint(cx - 2, cy + 5);
        painter->drawPolygon(arrow);
        break;
    }
    }
    painter->restore();
}

// ---------------------------------------------------------------------------------------------
// GridDataLink

void GridDataLink::ActiveChanged() {
    if (grid_)
        grid_->LinkActive();
}

void GridDataLink::DataSetChanged() {
    if (grid_)
        grid_->DataSetChanged();
}

void GridDataLink::DataSetScrolled(int distance) {
    (void)distance;
    if (grid_)
        grid_->DataSetScrolled();
}

void GridDataLink::RecordChanged(TField* field) {
    if (grid_)
        grid_->RecordChanged(field);
}

void GridDataLink::EditingChanged() {
    if (grid_)
        grid_->EditingChanged();
}

void GridDataLink::LayoutChanged() {
    if (grid_)
        grid_->LayoutChanged();
}

void GridDataLink::UpdateData() {
    if (grid_)
        grid_->UpdateData();
}

// ---------------------------------------------------------------------------------------------
// TipWindow

TipWindow::TipWindow(TmhDBGrid* grid)
    : QWidget(grid, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput),
      font_(grid->font()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QToolTip::palette().color(QPalette::ToolTipBase));
    pal.setColor(QPalette::WindowText, QToolTip::palette().color(QPalette::ToolTipText));
    setPalette(pal);
    setAutoFillBackground(true);
    hide();
}

void TipWindow::ShowTip(const QRect& rect, const QString& text) {
    text_ = text;
    setGeometry(rect);
    show();
    update();
}

void TipWindow::paintEvent(QPaintEvent* event) {
    (void)event;
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setFont(font_);
    p.drawText(rect().adjusted(2, 2, -1, -1), Qt::AlignLeft | Qt::AlignTop, text_);
}

} // namespace mhgrids_detail
