/*
 * Implements the working parts of TmhDBGrid: an in-place line editor with a drop-down list, a
 * table model over the grid's data set, a delegate, two headers, a data link and a tip window.
 * Each part holds a back pointer to the grid and reads its columns, options and data set on each
 * call. The delegate paints every cell through the grid's PaintCell and creates the editor; on
 * commit, its setModelData calls GridModel::setData, which puts the data set into edit state and
 * writes the field. The data link passes each data-set notification on to the grid until Detach
 * clears its pointer. The title header reports a click to the grid only when the button is
 * released on the same section it went down on.
 */
#include "mhGridParts.h"
#include "mhRtfText.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// T__DBGridInplaceEdit

T__DBGridInplaceEdit::T__DBGridInplaceEdit(QWidget* parent, TmhDBGrid* grid, TEditStyle style,
                                           const QStringList& items, int dropDownRows)
    : QLineEdit(parent), grid_(grid), style_(style), items_(items), dropDownRows_(dropDownRows) {
    // A simple editor gets no button, so button_ stays nullptr and resizeEvent leaves the whole
    // width for text.
    if (style_ == esSimple)
        return;
    button_ = new QToolButton(this);
    button_->setObjectName(QStringLiteral("mhGridEditButton"));
    // The button takes no focus, so clicking it leaves the keyboard focus and the text selection
    // in the line edit.
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setCursor(Qt::ArrowCursor);
    if (style_ == esEllipsis)
        button_->setText(QStringLiteral("..."));
    else
        button_->setArrowType(Qt::DownArrow);
    // Every click goes through ButtonClicked, which uses the edit style to choose between the
    // grid's handler and the list.
    connect(button_, &QToolButton::clicked, this, [this] { ButtonClicked(); });
}

T__DBGridInplaceEdit::~T__DBGridInplaceEdit() = default;

void T__DBGridInplaceEdit::SetDataList(const QStringList& items, std::vector<TFieldValue> keys,
                                       TField* keyField) {
    items_ = items;
    keys_ = std::move(keys);
    keyField_ = keyField;
    // A data list editor is read-only, so its text can change only through an item accepted in
    // CloseUp. The text therefore stays paired with a key in keys_.
    setReadOnly(true);
}

bool T__DBGridInplaceEdit::ListVisible() const {
    return list_ && list_->isVisible();
}

void T__DBGridInplaceEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    if (!button_)
        return;
    // The button is square and at most 17 pixels wide. For example, a 22-pixel-high editor gets a
    // 17-wide button at x = width - 17, and a 12-pixel-high editor gets a 12-wide one. The right
    // text margin reserves the same width so text never runs under the button.
    const int w = std::min(height(), 17);
    button_->setGeometry(width() - w, 0, w, height());
    setTextMargins(0, 0, w, 0);
}

void T__DBGridInplaceEdit::ButtonClicked() {
    if (style_ == esEllipsis) {
        if (grid_ && grid_->OnEditButtonClick) {
            // Any exception the handler throws is caught and dropped here, so a failing handler
            // leaves the editor open and unchanged.
            try {
                grid_->OnEditButtonClick(*grid_);
            } catch (...) {
            }
        }
        return;
    }
    // For the list styles, the button toggles the list: a click while it is down cancels it
    // without taking an item.
    if (ListVisible())
        CloseUp(false);
    else
        DropDown();
}

void T__DBGridInplaceEdit::DropDown() {
    // Only pick lists and data lists drop down. A call while the list is already open does
    // nothing.
    if ((style_ != esPickList && style_ != esDataList) || ListVisible())
        return;
    // The list is created on first use and reused afterwards. Because the editor is its parent, it
    // is deleted with the editor.
    if (!list_)
        list_ = new T_TntPopupListbox(this);
    list_->clear();
    list_->addItems(items_);
    list_->setFont(font());
    // The row count is clamped between 1 and dropDownRows_. With 7 rows allowed and 3 items, the
    // list is 3 rows tall; with 20 items it is 7 rows and scrolls; an empty list still gets one
    // row.
    const int rows = std::max(1, std::min(dropDownRows_, static_cast<int>(items_.size())));
    // The list uses uniform item sizes, so row 0 gives the height of every row. The floor of 1
    // keeps the height positive when there is no row 0 to measure.
    const int rowHeight = std::max(1, list_->sizeHintForRow(0));
    list_->setFixedSize(width(), rows * rowHeight + 2 * list_->frameWidth());
    // The item whose text matches the editor's text is preselected; with no match, the first row
    // is.
    const int at = static_cast<int>(items_.indexOf(text()));
    list_->setCurrentRow(at >= 0 ? at : 0);
    // The list is a popup window, so it is placed in screen coordinates, just under the editor's
    // bottom edge.
    list_->move(mapToGlobal(QPoint(0, height())));
    list_->show();
    list_->setFocus(Qt::PopupFocusReason);
}

void T__DBGridInplaceEdit::CloseUp(bool accept) {
    if (!ListVisible())
        return;
    // The current item and row are read before the list is hidden.
    QListWidgetItem* item = list_->currentItem();
    const int row = list_->currentRow();
    list_->hide();
    // keys_ runs parallel to items_, so the accepted row indexes the key. The text is set only
    // after SetValue returns, so a SetValue that throws leaves the editor's text as it was.
    if (accept && item && style_ == esDataList) {
        // The chosen record's key goes into the key field; the lookup field then reads the
        // chosen text.
        if (keyField_ && row >= 0 && static_cast<size_t>(row) < keys_.size()) {
            try {
                keyField_->SetValue(keys_[static_cast<size_t>(row)]);
                setText(item->text());
                selectAll();
            } catch (...) {
            }
        }
    } else if (accept && item) {
        setText(item->text());
        selectAll();
        // The chosen text goes into the field at once, as if typed and taken over.
        if (grid_)
            grid_->UpdateData();
    }
    // Focus goes back to the editor whether or not an item was taken, so editing continues in the
    // cell.
    setFocus(Qt::PopupFocusReason);
}

void T__DBGridInplaceEdit::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // The keypad modifier is masked off, so Alt+Down on the numeric keypad matches as well.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if ((style_ == esPickList || style_ == esDataList) &&
        ((key == Qt::Key_Down && mods == Qt::AltModifier) || key == Qt::Key_F4)) {
        // The event is accepted, so QLineEdit never sees the keys that open the list.
        DropDown();
        event->accept();
        return;
    }
    // Ctrl+Enter acts as a click on the ellipsis button. A plain Enter still goes to QLineEdit
    // below.
    if (style_ == esEllipsis && (key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::ControlModifier) {
        ButtonClicked();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// A child of the editor, so that the focus going to the list does not count as leaving the
// editor (which would close it).
T_TntPopupListbox::T_TntPopupListbox(T__DBGridInplaceEdit* editor)
    : QListWidget(editor), editor_(editor) {
    // Qt::Popup makes the list a top-level popup window, which Qt closes on a click outside it.
    setWindowFlags(Qt::Popup);
    setObjectName(QStringLiteral("mhGridPickList"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Uniform item sizes are what let DropDown size the list from the height of row 0 alone.
    setUniformItemSizes(true);
    setMouseTracking(true);
}

// Enter and Alt+Up accept the current item; Escape and F4 cancel. Every other key goes to the
// list's normal navigation.
void T_TntPopupListbox::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        editor_->CloseUp(true);
        return;
    case Qt::Key_Escape:
    case Qt::Key_F4:
        editor_->CloseUp(false);
        return;
    case Qt::Key_Up:
        if (event->modifiers() & Qt::AltModifier) {
            editor_->CloseUp(true);
            return;
        }
        break;
    default:
        break;
    }
    QListWidget::keyPressEvent(event);
}

void T_TntPopupListbox::mouseReleaseEvent(QMouseEvent* event) {
    // The base handler runs first so the list's selection is up to date. A release over empty
    // space leaves the list open.
    QListWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    if (QListWidgetItem* item = itemAt(event->position().toPoint())) {
        setCurrentItem(item);
        editor_->CloseUp(true);
    }
}

namespace mhgrids_detail {

// ---------------------------------------------------------------------------------------------
// GridModel

GridModel::GridModel(TmhDBGrid* grid) : QAbstractTableModel(grid), grid_(grid) {}

// The model is flat: any valid parent has no rows or columns.
int GridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int GridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns_;
}

// The counts are cached here and served by rowCount and columnCount until the next Reset. A
// missing data set or an inactive link gives 0 rows, while the columns are still counted.
void GridModel::Reset() {
    beginResetModel();
    TDataSet* ds = grid_->DataSet();
    rows_ = ds && grid_->link_->Active() ? ds->RecordCount() : 0;
    columns_ = grid_->Columns().Count();
    endResetModel();
}

void GridModel::RowChanged(int record) {
    // Records outside the cached row count are ignored, and so is every record when there are no
    // columns.
    if (record < 0 || record >= rows_ || columns_ == 0)
        return;
    // The change covers the whole row, from column 0 to columns_ - 1.
    emit dataChanged(index(record, 0), index(record, columns_ - 1));
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
    // Only the display role and the edit role get an answer; every other role gets an empty
    // QVariant.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    TDataSet* ds = grid_->DataSet();
    // The check uses the live data set rather than the cached rows_, which can be stale until the
    // next Reset.
    if (!ds || !ds->Active() || index.row() >= ds->RecordCount() ||
        index.column() >= grid_->Columns().Count())
        return QVariant();
    T__Column* column = grid_->Columns().Items(index.column());
    try {
        // peek lives until data() returns, so all of the field reads below happen while it exists.
        // Reads counts each successful peek.
        auto peek = ds->PeekRecord(index.row());
        ++Reads;
        TField* f = column->Field();
        if (!f)
            return QString();
        // The edit role gets the edit text. The display role gets the plain text of RTF for an RTF
        // column, a blob read by TypeBlob for other non-default editors, and the display text
        // otherwise.
        if (role == Qt::EditRole)
            return GetWideEditText(f);
        if (column->EditorType() == edsRTF)
            return ReadRtfOfField(*f).PlainText();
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
    // Writes are taken only for the data set's current record.
    if (!ds || index.row() != ds->CurrentIndex())
        return false;
    try {
        // A browsing data set is put into edit through the data source. If it is still not editing
        // or inserting afterwards, for example because there is no data source, the write is
        // refused.
        if (ds->State() == dsBrowse && grid_->DataSource())
            grid_->DataSource()->Edit();
        if (ds->State() != dsEdit && ds->State() != dsInsert)
            return false;
        TField* f = grid_->Columns().Items(index.column())->Field();
        const QString text = value.toString();
        // The field is written only when the text differs, so closing an unchanged editor leaves
        // the field untouched. It still returns true.
        if (GetWideEditText(f) != text)
            SetWideEditText(f, text);
        return true;
    } catch (...) {
        return false;
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal captions are given. The vertical header is the indicator column, which
    // paints its own marks.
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
    // A cell is editable exactly when the grid allows editing its column; every valid cell is
    // enabled and selectable.
    if (grid_->CanEditCell(index.column()))
        f |= Qt::ItemIsEditable;
    return f;
}

// ---------------------------------------------------------------------------------------------
// GridDelegate

GridDelegate::GridDelegate(TmhDBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

int GridDelegate::CellTextFlags(Qt::Alignment alignment) {
    // Word wrap, tab expansion and top alignment are always set. For the horizontal part, right
    // wins over centre, which wins over left: AlignRight|AlignHCenter gives right.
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
    // A cell counts as selected when the view selects it or when the grid's multi-selection holds
    // its row. It counts as focused only when it is the current index and the grid has focus.
    TGridDrawState state = 0;
    if (option.state & QStyle::State_Selected)
        state |= gdSelected;
    if (grid_->MultiSelecting() && grid_->SelectedRows().RowSelected(index.row()))
        state |= gdSelected;
    if (index == grid_->currentIndex() && grid_->hasFocus())
        state |= gdFocused;
    grid_->PaintCell(*painter, option.rect, index.row(), index.column(), state);
}

QSize GridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    (void)option;
    // The width is the column's own width, or 64 for a column index past the grid's columns. The
    // height is always the grid's default row height.
    const int w =
        index.column() < grid_->Columns().Count() ? grid_->Columns().Items(index.column())->Width() : 64;
    return QSize(w, grid_->DefaultRowHeight());
}

QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    (void)option;
    // A column index past the grid's columns gives an editor with an empty pick list and 7
    // drop-down rows.
    T__Column* c = index.column() < grid_->Columns().Count() ? grid_->Columns().Items(index.column()) : nullptr;
    const TEditStyle style = grid_->EditStyleOf(c);
    auto* editor = new T__DBGridInplaceEdit(parent, grid_, style, c ? c->PickList() : QStringList(),
                                            c ? c->DropDownRows() : 7);
    editor->setFrame(false);
    if (c) {
        editor->setFont(c->Font());
        // Vertical centring is added to the column's horizontal alignment.
        editor->setAlignment(c->Alignment() | Qt::AlignVCenter);
    }
    TField* f = c ? c->Field() : nullptr;
    // The keys and texts are built in step, one pair per lookup record, so list row i matches
    // keys[i]. When the lookup is inactive or a field is missing, both lists are empty.
    // SetDataList still runs in that case, so the editor is still made read-only.
    if (style == esDataList && f) {
        QStringList items;
        std::vector<TFieldValue> keys;
        const TDataSet* lookup = f->Lookup().LookupDataSet;
        const TField* lookupKey = lookup ? lookup->FindField(f->Lookup().LookupKeyFields) : nullptr;
        const TField* result = lookup ? lookup->FindField(f->Lookup().LookupResultField) : nullptr;
        if (lookup && lookup->Active() && lookupKey && result) {
            for (int i = 0; i < lookup->RecordCount(); ++i) {
                keys.push_back(lookup->ValueAt(i, lookupKey->Index()));
                items << FieldValueAsString(lookup->ValueAt(i, result->Index()), result->DataType());
            }
        }
        editor->SetDataList(items, std::move(keys), f->LookupKeyField());
    }
    return editor;
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line)
        return;
    TDataSet* ds = grid_->DataSet();
    // The editor is filled only for the current record; for any other row its text stays empty.
    if (!ds || index.column() >= grid_->Columns().Count() || index.row() != ds->CurrentIndex())
        return;
    try {
        if (TField* f = grid_->Columns().Items(index.column())->Field())
            line->setText(GetWideEditText(f));
    } catch (...) {
    }
}

void GridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    // When setData refuses, the editor's text is dropped without notice.
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        model->setData(index, line->text(), Qt::EditRole);
}

bool GridDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                             const QModelIndex& index) {
    // Cells have no tooltips of their own (the grid's cell tips are its own window): the
    // grid's hint shows instead.
    (void)option;
    (void)index;
    // Returning true for every tooltip event keeps the base delegate from showing anything of its
    // own for a cell.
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
    // The height is the grid's title row plus one grid line; for example, a 20-pixel title row and
    // a 1-pixel line give 21.
    return QSize(defaultSectionSize(), grid_->titleRowHeight_ + grid_->GridLine());
}

void GridTitles::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!rect.isValid())
        return;
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = rect;
    opt.section = logicalIndex;
    // The caption text is cleared, so the style draws only the bevel. The caption is then drawn
    // below with word wrap.
    opt.text.clear();
    opt.state |= QStyle::State_Raised;
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    if (logicalIndex < 0 || logicalIndex >= grid_->Columns().Count())
        return;
    const T__Column* c = grid_->Columns().Items(logicalIndex);
    const TDBGridOptions o = grid_->Options();
    // The inset is 1 when both column and row lines are on, and 2 otherwise. For example, a 100x30
    // section at (0,0) with both lines on gives a text rectangle of (1,1,98,28).
    const int d = ((o & dgColLines) && (o & dgRowLines)) ? 1 : 2;
    const QRect textRect(rect.left() + d, rect.top() + d, rect.width() - 1 - d, rect.height() - 1 - d);
    painter->save();
    // Clipping keeps long wrapped captions inside their own section.
    painter->setClipRect(rect, Qt::IntersectClip);
    painter->setFont(c->Title().Font());
    painter->setPen(
        palette().color(grid_->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter->drawText(textRect, GridDelegate::CellTextFlags(c->Title().Alignment()), c->Title().Caption());
    painter->restore();
}

void GridTitles::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Any left press, even on a resize handle, records the section under the pointer and
        // starts with no drag.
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
    // The press state is copied and cleared before TitleClicked runs. A click counts only when it
    // is released on the same valid section it went down on and dragged_ is still false.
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
    // The indicator column is always 11 pixels wide, whatever the number of records.
    return QSize(11, defaultSectionSize());
}

void GridIndicator::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = rect;
    opt.section = logicalIndex;
    opt.text.clear();
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    const int picture = grid_->IndicatorOf(logicalIndex);
    // A negative picture index means this row shows no mark.
    if (picture < 0)
        return;
    const QBitmap& image = grid_->IndicatorImage(picture);
    painter->save();
    painter->setPen(palette().color(QPalette::ButtonText));
    // In transparent mode, the bitmap's set bits are drawn in the pen colour and its clear bits
    // let the bevel show through.
    painter->setBackgroundMode(Qt::TransparentMode);
    // The image is centred; for example, an 8-wide image in an 11-wide section starts at left + 1.
    painter->drawPixmap(rect.left() + (rect.width() - image.width()) / 2,
                        rect.top() + (rect.height() - image.height()) / 2, image);
    painter->restore();
}

// ---------------------------------------------------------------------------------------------
// GridDataLink

void GridDataLink::ActiveChanged() {
    // Each callback passes the notification on only while grid_ is set; after Detach every
    // callback does nothing.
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
    // The tip takes no mouse input and no focus, so pointer and keyboard events still reach the
    // grid under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    QPalette pal = palette();
    // The colours are copied from the tooltip palette, so the tip looks like a standard tooltip.
    pal.setColor(QPalette::Window, QToolTip::palette().color(QPalette::ToolTipBase));
    pal.setColor(QPalette::WindowText, QToolTip::palette().color(QPalette::ToolTipText));
    setPalette(pal);
    setAutoFillBackground(true);
    // The window stays hidden until ShowTip.
    hide();
}

void TipWindow::ShowTip(const QRect& rect, const QString& text) {
    text_ = text;
    setGeometry(rect);
    show();
    // update() forces a repaint when the tip was already visible and only its text changed.
    update();
}

void TipWindow::paintEvent(QPaintEvent* event) {
    (void)event;
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    // A one-pixel border is drawn inside the edge, and the text starts 2 pixels in from the left
    // and top.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    // font_ is a copy made at construction, so later changes to the grid's font do not reach the
    // tip.
    p.setFont(font_);
    p.drawText(rect().adjusted(2, 2, -1, -1), Qt::AlignLeft | Qt::AlignTop, text_);
}

} // namespace mhgrids_detail
