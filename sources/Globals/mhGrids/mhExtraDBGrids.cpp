/*
 * Implements a data-aware table view over a data set reached through a data link, together with
 * its column collection, its list of multi-selected rows, overlay memo and rich-text editors, cell
 * painting and hover tips. The data-link steps rebuild or refresh the model, and then
 * SyncCurrentFromCursor puts the view's current index on the data set's current record. The
 * reverse path runs through currentChanged, which moves the data set's cursor. The counter
 * syncing_ marks both directions, and ApplyLayout's own header changes, so none of them echoes
 * back as a new move. Column and title setters report to T__DBGridColumns::Changed, which calls
 * ColumnsChanged with a flag saying whether the layout must be redone or only repainted.
 */
#include "mhExtraDBGrids.h"

#include "mhGridParts.h"
#include "mhTntDBCtrls.h"
#include "mhRtfText.h"
#include "Prompter.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextDocument>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

using namespace mhgrids_detail;

namespace {

// Width of the indicator column.
constexpr int kIndicatorWidth = 11;
// Width of a column that has none of its own and no title to measure.
constexpr int kDefaultColumnWidth = 64;

QString WithLineBreaks(const QString& text) {
    QString out = text;
    // CRLF pairs are replaced first so that each becomes one line feed, not two; a lone CR then
    // also becomes a line feed.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

// The start of text that a cell of rect can show: no more characters than the cell has pixels
// across on each line it has room for. A long stored text (a BLOB of megabytes) is then never
// laid out whole for a paint.
QString ShownPart(const QString& text, const QRect& rect, const QFont& font) {
    // Example: a 100 × 40 cell with 15 px line spacing gets 40 / 15 + 1 = 3 lines and keeps at
    // most 101 × 3 = 303 characters.
    const qsizetype lines = std::max(1, rect.height()) / std::max(1, QFontMetrics(font).lineSpacing()) + 1;
    const qsizetype most = (qsizetype(std::max(0, rect.width())) + 1) * lines;
    return text.size() > most ? text.left(most) : text;
}

// Runs a handler of the program; what escapes it goes no further than the grid.
template <typename F> void Guarded(F&& f) {
    try {
        // catch (...) also stops exceptions not derived from std::exception; whatever the handler
        // did before throwing stays done.
        f();
    } catch (...) {
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TmhCellCanvas

void TmhCellCanvas::FillRect(const QRect& rect) {
    // Fills with BrushColor only; PrepareCanvas chooses that colour before any cell is drawn.
    painter_.fillRect(rect, BrushColor);
}

void TmhCellCanvas::DrawText(const QRect& rect, int flags, const QString& text) {
    // save and restore keep the painter's font and pen unchanged for the next cell.
    painter_.save();
    painter_.setFont(Font);
    painter_.setPen(FontColor);
    // Both mnemonic flags are removed, so an ampersand in field data is drawn as a character.
    painter_.drawText(rect, flags & ~(Qt::TextShowMnemonic | Qt::TextHideMnemonic),
                      WithLineBreaks(ShownPart(text, rect, Font)));
    painter_.restore();
}

void TmhCellCanvas::TextRect(const QRect& rect, int dx, int dy, const QString& text) {
    painter_.save();
    painter_.setClipRect(rect, Qt::IntersectClip);
    painter_.setFont(Font);
    painter_.setPen(FontColor);
    // The text rectangle is 2^20 pixels wide, so a single line is never wrapped; the clip to rect
    // cuts it off at the cell's edge instead.
    const QRect r(rect.left() + dx, rect.top() + dy, 1 << 20, rect.height());
    // Giving ShownPart a one-pixel-high rectangle limits the text to one line's worth of
    // characters: the cell width plus |dx| plus one.
    const QRect shown(r.topLeft(), QSize(rect.width() + std::abs(dx), 1));
    painter_.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, ShownPart(text, shown, Font));
    painter_.restore();
}

// ---------------------------------------------------------------------------------------------
// T__ColumnTitle

QString T__ColumnTitle::Caption() const {
    // A stored caption wins even when it is empty. Otherwise the field's display label is used, or
    // the field name while the data set is closed or the field is not found.
    if (captionStored_)
        return caption_;
    if (TField* f = column_->Field())
        return f->DisplayLabel();
    return column_->FieldName();
}

void T__ColumnTitle::SetCaption(const QString& caption) {
    // same is computed before the assignment, so storing the stored caption again causes no
    // repaint; the first store of any caption always counts as a change.
    const bool same = captionStored_ && caption_ == caption;
    caption_ = caption;
    captionStored_ = true;
    // Storing a caption marks the column stored and the collection csCustomized, so a later
    // LayoutChanged keeps these columns instead of regenerating them from the fields.
    column_->stored_ = true;
    if (column_->collection_)
        column_->collection_->MarkStored();
    if (!same)
        column_->Changed(false);
}

void T__ColumnTitle::SetAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    // Alignment, colour and font changes call Changed(false), which only repaints; width,
    // visibility and field changes call Changed(true), which redoes the layout.
    column_->Changed(false);
}

QFont T__ColumnTitle::Font() const {
    if (fontStored_)
        return font_;
    // With no font of its own, the title follows the grid's current font, so later font changes of
    // the grid reach it.
    TmhDBGrid* g = column_->Grid();
    return g ? g->font() : QFont();
}

void T__ColumnTitle::SetFont(const QFont& font) {
    font_ = font;
    fontStored_ = true;
    column_->Changed(false);
}

// ---------------------------------------------------------------------------------------------
// T__Column

T__Column::T__Column(T__DBGridColumns* collection) : collection_(collection), title_(this) {}

TmhDBGrid* T__Column::Grid() const {
    return collection_ ? collection_->Grid() : nullptr;
}

int T__Column::Index() const {
    return collection_ ? collection_->IndexOf(this) : -1;
}

void T__Column::SetIndex(int index) {
    if (!collection_)
        return;
    // Move clamps the target, so an index past the end moves the column to the last place.
    collection_->Move(Index(), index);
}

void T__Column::SetFieldName(const QString& name) {
    if (fieldName_ == name)
        return;
    // A new field name redoes the layout, since the model column may now show another field.
    fieldName_ = name;
    Changed(true);
}

TField* T__Column::Field() const {
    TmhDBGrid* g = Grid();
    TDataSet* ds = g ? g->DataSet() : nullptr;
    // There is no field while the data set is closed, the name is empty or FindField finds no
    // match.
    if (!ds || !ds->Active() || fieldName_.isEmpty())
        return nullptr;
    return ds->FindField(fieldName_);
}

int T__Column::Width() const {
    // A negative width_ means no width was set, since SetWidth never stores one. The grid then
    // measures the title, or 64 is used when there is no grid.
    if (width_ >= 0)
        return width_;
    TmhDBGrid* g = Grid();
    return g ? g->DefaultColumnWidth(this) : kDefaultColumnWidth;
}

void T__Column::SetWidth(int width) {
    if (width < 0)
        width = 0;
    if (width_ == width)
        return;
    width_ = width;
    Changed(true);
}

void T__Column::SetVisible(bool value) {
    if (visible_ == value)
        return;
    visible_ = value;
    Changed(true);
}

void T__Column::SetReadOnly(bool value) {
    readOnly_ = value;
    Changed(false);
}

void T__Column::SetAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    Changed(false);
}

QColor T__Column::Color() const {
    // An invalid color_ means no colour was set; the grid's Base palette colour is used, or white
    // without a grid.
    if (color_.isValid())
        return color_;
    TmhDBGrid* g = Grid();
    return g ? g->palette().color(QPalette::Base) : QColor(Qt::white);
}

void T__Column::SetColor(const QColor& color) {
    color_ = color;
    Changed(false);
}

QFont T__Column::Font() const {
    if (fontStored_)
        return font_;
    TmhDBGrid* g = Grid();
    return g ? g->font() : QFont();
}

void T__Column::SetFont(const QFont& font) {
    font_ = font;
    fontStored_ = true;
    Changed(false);
}

void T__Column::Assign(const T__Column& source) {
    // Copies the settings one by one but not the collection, the title's owner or stored_, so the
    // column keeps its place; one Changed(true) follows all the copies.
    if (&source == this)
        return;
    fieldName_ = source.fieldName_;
    title_.caption_ = source.title_.caption_;
    title_.captionStored_ = source.title_.captionStored_;
    title_.alignment_ = source.title_.alignment_;
    title_.font_ = source.title_.font_;
    title_.fontStored_ = source.title_.fontStored_;
    width_ = source.width_;
    visible_ = source.visible_;
    readOnly_ = source.readOnly_;
    alignment_ = source.alignment_;
    color_ = source.color_;
    font_ = source.font_;
    fontStored_ = source.fontStored_;
    pickList_ = source.pickList_;
    dropDownRows_ = source.dropDownRows_;
    buttonStyle_ = source.buttonStyle_;
    Changed(true);
}

void T__Column::Changed(bool layout) {
    // A column outside any collection reports to nobody.
    if (collection_)
        collection_->Changed(layout);
}

// ---------------------------------------------------------------------------------------------
// T__DBGridColumns

int T__DBGridColumns::IndexOf(const T__Column* column) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == column)
            return static_cast<int>(i);
    return -1;
}

T__Column* T__DBGridColumns::Add() {
    // In csDefault the generated columns are about to be dropped, so only the new column counts
    // toward MaxGridColumns, plus the indicator column when IndicatorOffset is 1.
    const int kept = state_ == csDefault ? 0 : Count();
    if (kept + 1 + (grid_ ? grid_->IndicatorOffset() : 0) > MaxGridColumns)
        throw EInvalidGridOperation(QStringLiteral("Таблица не может показать больше %1 столбцов").arg(MaxGridColumns));
    // The first explicit Add replaces every generated column and switches the collection to
    // csCustomized; the check above runs first, so a refused Add leaves the columns as they were.
    if (state_ == csDefault) {
        items_.clear();
        state_ = csCustomized;
    }
    items_.push_back(std::unique_ptr<T__Column>(new T__Column(this)));
    T__Column* c = items_.back().get();
    c->stored_ = true;
    Changed(true);
    return c;
}

T__Column* T__DBGridColumns::Add(const QString& fieldName, const QString& caption, int width) {
    T__Column* c = Add();
    c->fieldName_ = fieldName;
    if (!caption.isEmpty()) {
        // An empty caption is left unstored, so the title keeps following the field's display
        // label.
        c->title_.caption_ = caption;
        c->title_.captionStored_ = true;
    }
    if (width >= 0)
        c->width_ = width;
    // The fields are set directly, bypassing the setters, so this second Changed(true) is the one
    // that lays the filled-in column out.
    Changed(true);
    return c;
}

void T__DBGridColumns::Delete(int index) {
    // An index out of range is ignored without raising.
    if (index < 0 || index >= Count())
        return;
    items_.erase(items_.begin() + index);
    Changed(true);
}

void T__DBGridColumns::Clear() {
    if (items_.empty())
        return;
    items_.clear();
    Changed(true);
}

void T__DBGridColumns::Move(int from, int to) {
    if (from < 0 || from >= Count())
        return;
    // Example: with 5 columns, Move(1, 9) clamps the target to 4 and puts column 1 last.
    to = std::clamp(to, 0, Count() - 1);
    if (from == to)
        return;
    // The owning pointer is moved out before the erase, so the column object survives and pointers
    // to it held elsewhere stay valid.
    auto item = std::move(items_[static_cast<size_t>(from)]);
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, std::move(item));
    Changed(true);
}

void T__DBGridColumns::SetState(TDBGridColumnsState state) {
    // Asking for csDefault regenerates the columns from the fields; any other state customizes the
    // collection and marks every column stored.
    if (state == csDefault) {
        RebuildColumns();
        return;
    }
    state_ = csCustomized;
    for (auto& c : items_)
        c->stored_ = true;
}

void T__DBGridColumns::RebuildColumns() {
    // Drops every column and its settings, then makes one column per visible field in field order;
    // with no active data set the grid is left with no columns.
    items_.clear();
    state_ = csDefault;
    TDataSet* ds = grid_ ? grid_->DataSet() : nullptr;
    if (ds && ds->Active()) {
        for (int i = 0; i < ds->FieldCount(); ++i) {
            TField* f = ds->Fields()[i];
            if (!f->Visible())
                continue;
            items_.push_back(std::unique_ptr<T__Column>(new T__Column(this)));
            items_.back()->fieldName_ = f->FieldName();
        }
    }
    Changed(true);
}

void T__DBGridColumns::Changed(bool layout) {
    if (grid_)
        grid_->ColumnsChanged(layout);
}

void T__DBGridColumns::MarkStored() {
    state_ = csCustomized;
}

// ---------------------------------------------------------------------------------------------
// T__BookmarkList

namespace {
bool KeyLess(const TBookmark& a, const TBookmark& b) {
    // items_ is kept sorted by key so that Find can search by bisection; SetCurrentRowSelected
    // inserts at the lower_bound position to keep that order.
    return a.key < b.key;
}
} // namespace

TBookmark T__BookmarkList::CurrentRow() const {
    TDataSet* ds = grid_ ? grid_->DataSet() : nullptr;
    if (!ds || !ds->Active())
        return TBookmark{};
    return ds->GetBookmark();
}

bool T__BookmarkList::Find(const TBookmark& bookmark, int& index) const {
    auto it = std::lower_bound(items_.begin(), items_.end(), bookmark, KeyLess);
    // index is the insertion point whether or not the key is present; an invalid bookmark never
    // counts as found.
    index = static_cast<int>(it - items_.begin());
    return bookmark.valid && it != items_.end() && it->key == bookmark.key;
}

int T__BookmarkList::IndexOf(const TBookmark& bookmark) const {
    int index = -1;
    return Find(bookmark, index) ? index : -1;
}

bool T__BookmarkList::CurrentRowSelected() const {
    const TBookmark b = CurrentRow();
    return b.valid && IndexOf(b) >= 0;
}

void T__BookmarkList::SetCurrentRowSelected(bool value) {
    const TBookmark b = CurrentRow();
    // Only a valid current bookmark can be added or removed, and when nothing changes there is no
    // repaint.
    if (!b.valid)
        return;
    int index = 0;
    const bool found = Find(b, index);
    if (found == value)
        return;
    if (value)
        items_.insert(items_.begin() + index, b);
    else
        items_.erase(items_.begin() + index);
    Changed();
}

bool T__BookmarkList::RowSelected(int recordIndex) const {
    // An empty list answers without fetching a bookmark for each painted row.
    if (items_.empty())
        return false;
    TDataSet* ds = grid_ ? grid_->DataSet() : nullptr;
    if (!ds || !ds->Active())
        return false;
    return IndexOf(ds->BookmarkAt(recordIndex)) >= 0;
}

void T__BookmarkList::Clear() {
    if (items_.empty())
        return;
    items_.clear();
    Changed();
}

void T__BookmarkList::Delete() {
    TDataSet* ds = grid_ ? grid_->DataSet() : nullptr;
    // Rows are deleted from the end of the sorted list, so the highest key goes first. A bookmark
    // the data set no longer accepts is dropped without deleting anything.
    if (!ds || !ds->Active() || items_.empty())
        return;
    {
        // held lives only for the deletion loop, so Changed repaints after it is destroyed.
        TControlsDisabled held(*ds);
        while (!items_.empty()) {
            const TBookmark b = items_.back();
            if (ds->BookmarkValid(b)) {
                ds->GotoBookmark(b);
                ds->Delete();
            }
            items_.pop_back();
        }
    }
    Changed();
}

bool T__BookmarkList::Refresh() {
    TDataSet* ds = grid_ ? grid_->DataSet() : nullptr;
    const size_t before = items_.size();
    // Drops every bookmark the data set no longer accepts, or all of them when there is no data
    // set, and reports whether any were dropped.
    std::erase_if(items_, [&](const TBookmark& b) { return !ds || !ds->BookmarkValid(b); });
    if (items_.size() == before)
        return false;
    Changed();
    return true;
}

void T__BookmarkList::Changed() {
    if (grid_) {
        // Both the cell area and the indicator column are repainted, since selection shows in
        // each.
        grid_->viewport()->update();
        grid_->indicator_->viewport()->update();
    }
}

// ---------------------------------------------------------------------------------------------
// TmhDBGrid: construction, data source, options

TmhDBGrid::TmhDBGrid(QWidget* parent) : QTableView(parent), columns_(this) {
    link_ = std::make_unique<GridDataLink>(this);
    model_ = new mhgrids_detail::GridModel(this);
    delegate_ = new GridDelegate(this);
    titles_ = new GridTitles(this);
    indicator_ = new GridIndicator(this);
    // The titles and the indicator take the place of the view's headers, so model column i is
    // header section i and model row r is indicator section r.
    setHorizontalHeader(titles_);
    setVerticalHeader(indicator_);
    setModel(model_);
    setItemDelegate(delegate_);
    // The view holds one current cell; multi-selected records live in bookmarks_ instead.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWordWrap(true);
    setCornerButtonEnabled(false);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    titles_->setMouseTracking(true);
    titles_->viewport()->setMouseTracking(true);
    // The filters on the header viewports route mouse moves and wheel turns to the grid, as
    // handled in eventFilter.
    titles_->viewport()->installEventFilter(this);
    indicator_->viewport()->installEventFilter(this);
    tip_ = new mhgrids_detail::TipWindow(this);

    static const char* const indicatorNames[] = {"MH_DBGARROW", "MH_DBEDIT", "MH_DBINSERT", "MH_DBMULTIDOT",
                                                 "MH_DBMULTIARROW"};
    // Loads the monochrome indicator bitmaps from resources in the order of the names; indicators_
    // must have no more entries than the names array.
    for (size_t i = 0; i < indicators_.size(); ++i)
        indicators_[i] = QBitmap::fromImage(
            QImage(QStringLiteral(":/mhgrids/%1.pbm").arg(QLatin1String(indicatorNames[i]))), Qt::MonoOnly);

    // The row height: once, from the font the grid has now, with the row lines of the
    // default options.
    const int lines = (DefaultDBGridOptions & dgRowLines) ? 1 : 0;
    // With dgRowLines among the defaults, the height is the font height + 3 + 1, so a 16 px font
    // gives 20.
    defaultRowHeight_ = QFontMetrics(font()).height() + 3 + lines;
    titleRowHeight_ = defaultRowHeight_;

    // The header signals go to handlers that ignore them while syncing_ is set, which is how
    // ApplyLayout's own moves and resizes are kept out.
    connect(titles_, &QHeaderView::sectionResized, this,
            [this](int logical, int oldSize, int newSize) { SectionResized(logical, oldSize, newSize); });
    connect(titles_, &QHeaderView::sectionMoved, this, [this](int logical, int oldVisual, int newVisual) {
        SectionMoved(logical, oldVisual, newVisual);
    });
    connect(this, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& index) { CellClicked(index); });

    // Edit triggers and the visibility of the titles and indicator are set first, then the sizes
    // that depend on them.
    ApplyOptions();
    ApplyRowHeights();
}

TmhDBGrid::~TmhDBGrid() {
    // The link is detached and its source cleared first, while all of the grid's members still
    // exist.
    link_->Detach();
    link_->SetDataSource(nullptr);
    delete tip_;
    tip_ = nullptr;
}

TDataSource* TmhDBGrid::DataSource() const {
    return link_->DataSource();
}

void TmhDBGrid::SetDataSource(TDataSource* source) {
    // The link reports the new activity (LinkActive).
    link_->SetDataSource(source);
}

TDataSet* TmhDBGrid::DataSet() const {
    return link_->DataSet();
}

void TmhDBGrid::SetOptions(TDBGridOptions options) {
    if (options_ == options)
        return;
    options_ = options;
    // Turning dgMultiSelect off drops every selected bookmark. Every change of the options then
    // resets the model and redoes the heights, the layout and the current cell.
    if (!(options_ & dgMultiSelect))
        ClearSelection();
    ApplyOptions();
    ApplyRowHeights();
    model_->Reset();
    ApplyLayout();
    SyncCurrentFromCursor();
}

void TmhDBGrid::SetReadOnly(bool value) {
    if (readOnly_ == value)
        return;
    readOnly_ = value;
    ApplyOptions();
}

void TmhDBGrid::ApplyOptions() {
    // Editing needs dgEditing on a grid that is not ReadOnly; dgAlwaysShowEditor adds
    // CurrentChanged, so moving to a cell opens its editor.
    const bool editing = (options_ & dgEditing) && !readOnly_;
    EditTriggers triggers = NoEditTriggers;
    if (editing) {
        triggers = DoubleClicked | EditKeyPressed | AnyKeyPressed;
        if (options_ & dgAlwaysShowEditor)
            triggers |= CurrentChanged;
    }
    setEditTriggers(triggers);
    setSelectionBehavior((options_ & dgRowSelect) ? SelectRows : SelectItems);
    // The view draws either all grid lines or none, so either dgColLines or dgRowLines turns them
    // on.
    setShowGrid((options_ & (dgColLines | dgRowLines)) != 0);
    setTabKeyNavigation((options_ & dgTabs) != 0);
    titles_->setVisible((options_ & dgTitles) != 0);
    indicator_->setVisible((options_ & dgIndicator) != 0);
    // dgColumnResize governs both moving and resizing of the columns.
    titles_->setSectionsMovable((options_ & dgColumnResize) != 0);
    titles_->setSectionResizeMode((options_ & dgColumnResize) ? QHeaderView::Interactive
                                                              : QHeaderView::Fixed);
    // The titles are not clickable sections, so clicking a title neither selects a column nor
    // sorts.
    titles_->setSectionsClickable(false);
    titles_->setHighlightSections(false);
    viewport()->update();
}

// ---------------------------------------------------------------------------------------------
// Row heights

void TmhDBGrid::SetDefaultRowHeight(int height) {
    if (height < 1)
        height = 1;
    // The title row and the data rows get the same height.
    defaultRowHeight_ = height;
    titleRowHeight_ = height;
    ApplyRowHeights();
}

int TmhDBGrid::RowHeights(int row) const {
    // Row 0 is the title row only while titles are shown; every other row has the default height.
    if (row == 0 && TitleRowCount() > 0)
        return titleRowHeight_;
    return defaultRowHeight_;
}

void TmhDBGrid::SetRowHeights(int row, int height) {
    if (height < 1)
        height = 1;
    if (row == 0 && TitleRowCount() > 0)
        titleRowHeight_ = height;
    else
        defaultRowHeight_ = height;
    ApplyRowHeights();
}

void TmhDBGrid::ApplyRowHeights() {
    indicator_->setMinimumSectionSize(1);
    indicator_->setSectionResizeMode(QHeaderView::Fixed);
    // Each section includes one grid line, so the area a cell can draw in keeps the stored height;
    // CellRect takes the line off again.
    indicator_->setDefaultSectionSize(defaultRowHeight_ + GridLine());
    titles_->setMinimumSectionSize(1);
    titles_->setFixedHeight(titleRowHeight_ + GridLine());
    indicator_->setFixedWidth(kIndicatorWidth);
    updateGeometries();
    viewport()->update();
}

void TmhDBGrid::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // A new font changes no row height.
        ApplyRowHeights();
        // Default columns take their width from the title font, so they are laid out again;
        // customized widths stay as they are.
        if (columns_.State() == csDefault)
            ApplyLayout();
    }
    if (event->type() == QEvent::EnabledChange)
        viewport()->update();
}

// ---------------------------------------------------------------------------------------------
// Tips and hint

void TmhDBGrid::SetToolTips(bool value) {
    toolTips_ = value;
    // Turning tips off hides one that is showing at once.
    if (!value)
        HideTip();
}

void TmhDBGrid::SetHint(const QString& hint) {
    // The hint is set on both the grid and its viewport, since the pointer hovers over the
    // viewport.
    setToolTip(hint);
    viewport()->setToolTip(hint);
}

QWidget* TmhDBGrid::TipWindow() const {
    // Returns null while no tip is showing.
    return tip_ && tip_->isVisible() ? tip_ : nullptr;
}

QString TmhDBGrid::TipText() const {
    return tip_ && tip_->isVisible() ? tip_->Text() : QString();
}

// ---------------------------------------------------------------------------------------------
// Current cell

int TmhDBGrid::SelectedIndex() const {
    return selectedIndex_;
}

void TmhDBGrid::SetSelectedIndex(int index) {
    // Out-of-range indexes are ignored. With a current row the change goes through
    // setCurrentIndex, and currentChanged then runs OnColExit and OnColEnter; without one, the
    // same steps are done here.
    if (index < 0 || index >= columns_.Count())
        return;
    const QModelIndex cur = currentIndex();
    // The row comes from the view's current index, or else from the data set's cursor.
    const int row = cur.isValid() ? cur.row() : (DataSet() ? DataSet()->CurrentIndex() : -1);
    if (row >= 0 && row < model_->rowCount()) {
        setCurrentIndex(model_->index(row, index));
    } else if (index != selectedIndex_) {
        Guarded([&] {
            if (OnColExit)
                OnColExit(*this);
        });
        // The overlay editors bound to the column being left are hidden, matched by field name.
        if (T__Column* left = SelectedColumn())
            HideEditorsForColumn(left->FieldName());
        selectedIndex_ = index;
        Guarded([&] {
            if (OnColEnter)
                OnColEnter(*this);
        });
    }
}

T__Column* TmhDBGrid::SelectedColumn() const {
    if (selectedIndex_ < 0 || selectedIndex_ >= columns_.Count())
        return nullptr;
    return columns_.Items(selectedIndex_);
}

TField* TmhDBGrid::SelectedField() const {
    T__Column* c = SelectedColumn();
    return c ? c->Field() : nullptr;
}

void TmhDBGrid::SyncCurrentFromCursor() {
    TDataSet* ds = DataSet();
    const int row = ds && link_->Active() ? ds->CurrentIndex() : -1;
    // With nothing to point at, the grid only repaints.
    if (row < 0 || row >= model_->rowCount() || columns_.Count() == 0) {
        viewport()->update();
        indicator_->viewport()->update();
        return;
    }
    // selectedIndex_ is clamped, so a column that has since been removed still gives a valid
    // index.
    const int col = std::clamp(selectedIndex_, 0, columns_.Count() - 1);
    const QModelIndex index = model_->index(row, col);
    // While syncing_ is set, currentChanged returns at once, so setting the view's index here does
    // not move the data set again.
    ++syncing_;
    if (currentIndex() != index) {
        QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::ClearAndSelect;
        // With dgRowSelect the whole row is selected along with the current cell.
        if (options_ & dgRowSelect)
            flags |= QItemSelectionModel::Rows;
        selectionModel()->setCurrentIndex(index, flags);
    }
    --syncing_;
    // Keep the current record on the screen without scrolling sideways.
    const int first = rowAt(0);
    const int last = rowAt(viewport()->height() - 1);
    if (first < 0 || row < first ||
        (last >= 0 && row >= last && rowViewportPosition(row) + rowHeight(row) > viewport()->height()))
        scrollTo(index, row < first ? PositionAtTop : EnsureVisible);
    viewport()->update();
    indicator_->viewport()->update();
}

void TmhDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // Changes made by SyncCurrentFromCursor itself are ignored.
    if (syncing_ || !current.isValid())
        return;
    if (current.column() != selectedIndex_) {
        Guarded([&] {
            if (OnColExit)
                OnColExit(*this);
        });
        if (T__Column* left = SelectedColumn())
            HideEditorsForColumn(left->FieldName());
        selectedIndex_ = current.column();
        Guarded([&] {
            if (OnColEnter)
                OnColEnter(*this);
        });
    }
    TDataSet* ds = DataSet();
    // The cursor moves by the difference in rows; a cursor at -1 counts as row 0, so going to row
    // 4 with no cursor row moves 4.
    if (ds && link_->Active() && current.row() != ds->CurrentIndex()) {
        const int cur = ds->CurrentIndex();
        // syncing_ is held during MoveBy, so a DataSetScrolled that runs during the move returns
        // without syncing.
        ++syncing_;
        Guarded([&] { ds->MoveBy(current.row() - (cur < 0 ? 0 : cur)); });
        --syncing_;
        // The data set may stop short of the row asked for; the view then follows where the cursor
        // actually is.
        SyncCurrentFromCursor();
    }
}

void TmhDBGrid::MoveBy(int distance) {
    TDataSet* ds = DataSet();
    if (!ds || !link_->Active() || distance == 0)
        return;
    // A data set that refuses the move leaves the cursor where it was, and its exception goes no
    // further.
    Guarded([&] { ds->MoveBy(distance); });
}

// ---------------------------------------------------------------------------------------------
// Data link steps

// A link that becomes active or inactive brings new fields or none: the same steps as a new
// layout.
void TmhDBGrid::LinkActive() {
    // Bookmarks of the old data set mean nothing in a new one, so they are dropped without a
    // repaint of their own; LayoutChanged repaints.
    bookmarks_.items_.clear();
    selecting_ = false;
    LayoutChanged();
}

void TmhDBGrid::DataSetChanged() {
    TDataSet* ds = DataSet();
    // A changed fields version means a new field list, which needs the full layout path.
    if (ds && ds->Fields().Version() != fieldsVersion_) {
        LayoutChanged();
        return;
    }
    // Editors are hidden except during an insert, so an open overlay editor on a new record stays.
    if (ds && ds->State() != dsInsert)
        HideEditors();
    HideTip();
    const int rows = link_->Active() && ds ? ds->RecordCount() : 0;
    // A change in the row or column count resets the model. Otherwise dataChanged over every cell
    // refreshes the shown values and keeps the current index.
    if (rows != model_->rowCount() || columns_.Count() != model_->columnCount()) {
        model_->Reset();
        ApplyLayout();
    } else if (rows > 0 && columns_.Count() > 0) {
        emit model_->dataChanged(model_->index(0, 0), model_->index(rows - 1, columns_.Count() - 1));
    }
    SyncCurrentFromCursor();
}

void TmhDBGrid::DataSetScrolled() {
    TDataSet* ds = DataSet();
    if (ds && ds->State() != dsInsert)
        HideEditors();
    HideTip();
    // DataSetScrolled still hides editors and the tip while syncing, but leaves the view's current
    // index alone.
    if (syncing_)
        return;
    SyncCurrentFromCursor();
}

void TmhDBGrid::RecordChanged(TField* field) {
    (void)field;
    TDataSet* ds = DataSet();
    if (!ds)
        return;
    // Only the current row is refreshed; the field argument is not used.
    const int row = ds->CurrentIndex();
    if (row >= 0 && row < model_->rowCount())
        model_->RowChanged(row);
    viewport()->update();
}

void TmhDBGrid::EditingChanged() {
    indicator_->viewport()->update();
    viewport()->update();
}

void TmhDBGrid::LayoutChanged() {
    TDataSet* ds = DataSet();
    // The version is stored for DataSetChanged's comparison. With no data set ~0 is stored, which
    // is never compared, since that check needs a data set.
    fieldsVersion_ = ds ? ds->Fields().Version() : ~uint64_t(0);
    HideTip();
    HideEditors();
    // Default columns are regenerated; RebuildColumns calls Changed(true), which resets the model
    // and lays out through ColumnsChanged. Customized columns keep their settings, and only the
    // model is reset.
    if (columns_.State() == csDefault) {
        columns_.RebuildColumns();
    } else {
        model_->Reset();
        ApplyLayout();
    }
    SyncCurrentFromCursor();
}

void TmhDBGrid::UpdateData() {
    // Hands the text of an open in-place editor to its field before a post.
    if (state() != EditingState)
        return;
    const QModelIndex index = currentIndex();
    if (QWidget* editor = indexWidget(index))
        delegate_->setModelData(editor, model_, index);
}

// ---------------------------------------------------------------------------------------------
// Columns and layout

void TmhDBGrid::ColumnsChanged(bool layout) {
    // A layout change resets the model and places the current cell again; any other change only
    // repaints the titles and the cells.
    if (layout) {
        model_->Reset();
        ApplyLayout();
        SyncCurrentFromCursor();
    } else {
        titles_->viewport()->update();
        viewport()->update();
    }
}

int TmhDBGrid::DefaultColumnWidth(const T__Column* column) const {
    const QFontMetrics fm(column->Title().Font());
    // The caption width + 4, but never below 64: a caption 100 px wide gives 104.
    return std::max(kDefaultColumnWidth, fm.horizontalAdvance(column->Title().Caption()) + 4);
}

void TmhDBGrid::ApplyLayout() {
    // syncing_ keeps the move and resize signals raised by these calls from being taken as user
    // drags in SectionResized and SectionMoved.
    ++syncing_;
    // Only columns that the model has sections for are laid out.
    const int n = std::min(columns_.Count(), model_->columnCount());
    for (int i = 0; i < n; ++i) {
        T__Column* c = columns_.Items(i);
        // Puts the section of model column i back at visual place i, undoing any order kept by the
        // header itself.
        if (titles_->visualIndex(i) != i)
            titles_->moveSection(titles_->visualIndex(i), i);
        titles_->setSectionHidden(i, !c->Visible());
        if (c->Visible())
            titles_->resizeSection(i, c->Width() + GridLine());
    }
    --syncing_;
    // After columns are removed, selectedIndex_ is pulled back to the last column, or to 0 when
    // none are left.
    if (selectedIndex_ >= columns_.Count())
        selectedIndex_ = std::max(0, columns_.Count() - 1);
    updateGeometries();
    viewport()->update();
}

void TmhDBGrid::SectionResized(int logical, int oldSize, int newSize) {
    (void)oldSize;
    // Resizes made during ApplyLayout, indexes out of range and hidden or collapsed sections are
    // ignored.
    if (syncing_ || logical < 0 || logical >= columns_.Count())
        return;
    T__Column* c = columns_.Items(logical);
    if (!c->Visible() || newSize <= 0)
        return;
    // A user drag stores the new width, minus the grid line, directly in width_ and bypasses
    // SetWidth, so no new layout follows.
    c->width_ = std::max(0, newSize - GridLine());
    titles_->dragged_ = true;
    HideEditors();
}

void TmhDBGrid::SectionMoved(int logical, int oldVisual, int newVisual) {
    (void)logical;
    if (syncing_)
        return;
    titles_->dragged_ = true;
    // The columns keep the order the header shows: move the column, then put the header's
    // sections back in model order.
    ++syncing_;
    titles_->moveSection(newVisual, oldVisual);
    --syncing_;
    // wasCurrent is read before the move so the current column keeps the focus: moving column 2 to
    // place 0 while column 2 is current makes 0 current.
    const bool wasCurrent = oldVisual == selectedIndex_;
    // Move calls Changed(true), so ApplyLayout rebuilds the header in the new order of the
    // columns.
    columns_.Move(oldVisual, newVisual);
    if (wasCurrent)
        SetSelectedIndex(newVisual);
    Guarded([&] {
        if (OnColumnMoved)
            OnColumnMoved(*this, oldVisual, newVisual);
    });
}

void TmhDBGrid::TitleClicked(int logical) {
    // Indexes outside the columns are ignored, so OnTitleClick always gets a column.
    if (logical < 0 || logical >= columns_.Count())
        return;
    T__Column* c = columns_.Items(logical);
    Guarded([&] {
        if (OnTitleClick)
            OnTitleClick(c);
    });
}

// ---------------------------------------------------------------------------------------------
// Coordinates

int TmhDBGrid::TopRecord() const {
    if (model_->rowCount() == 0)
        return -1;
    // rowAt(0) is the model row at the viewport's top edge.
    return rowAt(0);
}

int TmhDBGrid::VisibleRowCount() const {
    // Counts whole rows only: a 100 px viewport with 20 px rows and 1 px lines gives 100 / 21 = 4.
    const int h = std::max(1, defaultRowHeight_ + GridLine());
    return std::max(0, viewport()->height() / h);
}

TGridCoord TmhDBGrid::MouseCoord(int x, int y) const {
    // x and y are in grid coordinates. Grid column 0 is the indicator when it is shown, grid row 0
    // is the title row when titles are shown, and data rows count from the top record.
    TGridCoord cell;
    const QPoint p(x, y);
    const int titleRows = TitleRowCount();
    const QRect vp = viewport()->geometry();
    // The column.
    if (IndicatorOffset() && x >= indicator_->geometry().left() && x < vp.left()) {
        cell.X = 0;
    } else {
        const int col = columnAt(x - vp.left());
        if (col >= 0)
            cell.X = col + IndicatorOffset();
    }
    // The row.
    if (titleRows && y >= titles_->geometry().top() && y < vp.top()) {
        cell.Y = 0;
    } else if (y >= vp.top()) {
        const int row = rowAt(y - vp.top());
        const int top = TopRecord();
        if (row >= 0 && top >= 0)
            cell.Y = row - top + titleRows;
    }
    // When either axis missed every cell, an empty TGridCoord is returned rather than half a
    // coordinate.
    if (cell.X < 0 || cell.Y < 0)
        return TGridCoord{};
    (void)p;
    return cell;
}

T__Column* TmhDBGrid::ColumnAtGridX(int x) const {
    // Grid X 0 is the indicator when it is shown, so grid X maps to column X − IndicatorOffset.
    const int i = x - IndicatorOffset();
    if (x < IndicatorOffset() || i < 0 || i >= columns_.Count())
        return nullptr;
    return columns_.Items(i);
}

QRect TmhDBGrid::CellRect(int x, int y) const {
    const QRect vp = viewport()->geometry();
    const int titleRows = TitleRowCount();
    int left = 0;
    int width = 0;
    // Returns the cell's rectangle in grid coordinates without its grid line, or an empty
    // rectangle for a hidden or missing column or a data row past the model's end.
    if (IndicatorOffset() && x == 0) {
        left = indicator_->geometry().left();
        width = indicator_->width();
    } else {
        const int col = x - IndicatorOffset();
        if (col < 0 || col >= model_->columnCount() || isColumnHidden(col))
            return QRect();
        left = vp.left() + columnViewportPosition(col);
        width = columnWidth(col) - GridLine();
    }
    int top = 0;
    int height = 0;
    if (titleRows && y == 0) {
        top = titles_->geometry().top();
        height = titleRowHeight_;
    } else {
        const int top0 = TopRecord();
        const int row = top0 + y - titleRows;
        if (top0 < 0 || y < titleRows || row >= model_->rowCount())
            return QRect();
        top = vp.top() + rowViewportPosition(row);
        height = rowHeight(row) - GridLine();
    }
    return QRect(left, top, width, height);
}

// ---------------------------------------------------------------------------------------------
// Painting

void TmhDBGrid::PrepareCanvas(TmhCellCanvas& canvas, T__Column* column, TGridDrawState state) const {
    // Starts with the column's font and colour, or the grid's defaults for a cell without a
    // column.
    canvas.Font = column ? column->Font() : font();
    canvas.BrushColor = column ? column->Color() : palette().color(QPalette::Base);
    canvas.FontColor = palette().color(QPalette::Text);
    const bool showSelection =
        hasFocus() || (options_ & dgAlwaysShowSelection) || (memoEditor_ && memoEditor_->hasFocus()) ||
        (richEditor_ && richEditor_->hasFocus());
    // Selection colours show only while the grid or one of its overlay editors has the focus, or
    // dgAlwaysShowSelection is set.
    if ((state & gdSelected) && showSelection) {
        canvas.BrushColor = palette().color(QPalette::Highlight);
        canvas.FontColor = palette().color(QPalette::HighlightedText);
    }
    // A disabled grid greys the text last, so the grey also replaces the selected text colour.
    if (!isEnabled())
        canvas.FontColor = palette().color(QPalette::Disabled, QPalette::Text);
}

void TmhDBGrid::DefaultDrawDataCell(TmhCellCanvas& canvas, const QRect& rect, T__Column* column,
                                    TGridDrawState state) {
    (void)state;
    QString text;
    // Without a column or a field the cell is filled and an empty text is drawn.
    if (column) {
        if (TField* f = column->Field())
            text = GetWideDisplayText(f);
    }
    canvas.FillRect(rect);
    // Example: a 100 × 20 cell gives a 97 × 17 text rectangle starting 2 px in from the left and
    // top.
    const QRect textRect(rect.left() + 2, rect.top() + 2, rect.width() - 1 - 2, rect.height() - 1 - 2);
    const Qt::Alignment align = column ? column->Alignment() : Qt::AlignLeft;
    canvas.DrawText(textRect, GridDelegate::CellTextFlags(align), text);
}

bool TmhDBGrid::EditorInPlace(const T__Column* column, TGridDrawState state) const {
    // True only for the focused cell of a memo or RTF column whose overlay editor is showing;
    // painting then leaves that cell alone.
    if (!(state & gdFocused) || !(options_ & dgEditing) || !column)
        return false;
    if (column->EditorType() == edsMemo)
        return memoEditor_ && memoEditor_->isVisible();
    if (column->EditorType() == edsRTF)
        return richEditor_ && richEditor_->isVisible();
    return false;
}

void TmhDBGrid::DrawMemoCell(TmhCellCanvas& canvas, const QRect& rect, T__Column* column,
                             TGridDrawState state) {
    // Runs after the plain drawing and paints memo and RTF cells over it; cells of other columns
    // keep the plain text.
    if (!column || (column->EditorType() != edsMemo && column->EditorType() != edsRTF))
        return;
    if (EditorInPlace(column, state))
        return;
    TField* f = column->Field();
    if (column->EditorType() == edsRTF) {
        if (f)
            DrawRtfCell(canvas, rect, f);
        return;
    }
    // A memo column whose field is no BLOB keeps the plain text already drawn.
    if (!f || !f->IsBlob())
        return;
    const QRect textRect = rect.adjusted(2, 2, -2, -2);
    canvas.FillRect(rect);
    canvas.DrawText(textRect, GridDelegate::MemoTextFlags(), GetAsWideStringEx(f, column->TypeBlob()));
}

void TmhDBGrid::DrawRtfCell(TmhCellCanvas& canvas, const QRect& rect, TField* field) {
    // The cell's rich text, laid out anew for every paint, in the cell's colours where the
    // text gives none.
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(canvas.Font);
    document.setUndoRedoEnabled(false);
    TRtfDocument rtf = ReadRtfOfField(*field);
    // No more characters than the cell has pixels: whatever its fonts, the rest is never shown.
    qsizetype room = (qsizetype(std::max(0, rect.width())) + 1) * (qsizetype(std::max(0, rect.height())) + 1);
    for (auto paragraph = rtf.Paragraphs.begin(); paragraph != rtf.Paragraphs.end(); ++paragraph) {
        for (auto run = paragraph->Runs.begin(); run != paragraph->Runs.end(); ++run) {
            // Runs shorter than the budget use it up. The run that reaches it is cut to what is
            // left, and all later runs and paragraphs are dropped.
            if (run->Text.size() < room) {
                room -= run->Text.size();
                continue;
            }
            run->Text.truncate(room);
            paragraph->Runs.erase(run + 1, paragraph->Runs.end());
            room = 0;
            break;
        }
        if (room == 0) {
            rtf.Paragraphs.erase(paragraph + 1, rtf.Paragraphs.end());
            break;
        }
        --room; // the paragraph's end
    }
    RtfToTextDocument(rtf, document);
    // The layout wraps at the cell's width.
    document.setTextWidth(rect.width());
    canvas.FillRect(rect);
    QPainter& p = canvas.Painter();
    p.save();
    p.setClipRect(rect, Qt::IntersectClip);
    p.translate(rect.topLeft());
    QAbstractTextDocumentLayout::PaintContext context;
    // Only the default text colour comes from the canvas; colours set inside the rich text are
    // kept.
    context.palette.setColor(QPalette::Text, canvas.FontColor);
    // The clip is in document coordinates, since the painter was translated to the cell's corner.
    context.clip = QRectF(0, 0, rect.width(), rect.height());
    document.documentLayout()->draw(&p, context);
    p.restore();
}

void TmhDBGrid::DefaultDrawColumnCell(TmhCellCanvas& canvas, const QRect& rect, int dataCol,
                                      T__Column* column, TGridDrawState state) {
    (void)dataCol;
    DefaultDrawDataCell(canvas, rect, column, state);
    DrawMemoCell(canvas, rect, column, state);
}

void TmhDBGrid::PaintCell(QPainter& painter, const QRect& rect, int record, int columnIndex,
                          TGridDrawState state) {
    T__Column* column =
        columnIndex >= 0 && columnIndex < columns_.Count() ? columns_.Items(columnIndex) : nullptr;
    TmhCellCanvas canvas(painter);
    PrepareCanvas(canvas, column, state);
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    TDataSet* ds = DataSet();
    // Cells without a record, or cells of a grid without an active link, get the background only.
    if (!ds || !link_->Active() || record < 0 || record >= ds->RecordCount()) {
        canvas.FillRect(rect);
        painter.restore();
        return;
    }
    try {
        // The object PeekRecord returns lives to the end of the try block, so every drawing step
        // below runs while it exists.
        auto peek = ds->PeekRecord(record);
        ++model_->Reads;
        if (defaultDrawing_)
            DefaultDrawDataCell(canvas, rect, column, state);
        // OnDrawDataCell is called only while the columns are default ones.
        if (OnDrawDataCell && columns_.State() == csDefault)
            OnDrawDataCell(*this, canvas, rect, column ? column->Field() : nullptr, state);
        // The column-cell step paints memo and rich-text cells whatever DefaultDrawing is.
        DrawMemoCell(canvas, rect, column, state);
        if (OnDrawColumnCell)
            OnDrawColumnCell(*this, canvas, rect, columnIndex, column, state);
    } catch (...) {
    }
    painter.restore();
}

// ---------------------------------------------------------------------------------------------
// Editing

TEditStyle TmhDBGrid::EditStyleOf(const T__Column* column) const {
    // An explicit button style wins. cbsAuto gives a data list for a lookup field with an active
    // lookup data set, then a pick list for a column that is not ReadOnly and has items, else
    // simple.
    if (!column)
        return esSimple;
    switch (column->ButtonStyle()) {
    case cbsEllipsis:
        return esEllipsis;
    case cbsNone:
        return esSimple;
    case cbsAuto:
        break;
    }
    if (TField* f = column->Field(); f && f->IsLookup() && f->Lookup().LookupDataSet &&
                                     f->Lookup().LookupDataSet->Active())
        return esDataList;
    if (!column->PickList().isEmpty() && !column->ReadOnly())
        return esPickList;
    return esSimple;
}

bool TmhDBGrid::HandInplaceText() {
    T__DBGridInplaceEdit* editor = InplaceEditor();
    // True when no in-place editor is open; otherwise whatever setData returns for the editor's
    // text.
    return !editor || model_->setData(currentIndex(), editor->text(), Qt::EditRole);
}

void TmhDBGrid::CloseInplaceEditor() {
    if (T__DBGridInplaceEdit* editor = InplaceEditor())
        closeEditor(editor, QAbstractItemDelegate::NoHint);
}

T__DBGridInplaceEdit* TmhDBGrid::InplaceEditor() const {
    // Only a T__DBGridInplaceEdit open on the current index counts; any other editor gives null.
    if (state() != EditingState)
        return nullptr;
    return qobject_cast<T__DBGridInplaceEdit*>(indexWidget(currentIndex()));
}

bool TmhDBGrid::CanEditColumn(const T__Column* column) const {
    // Every layer has to allow the change: the options, the grid, the column, the data set and the
    // field.
    if (!(options_ & dgEditing) || readOnly_ || !column || column->ReadOnly())
        return false;
    TDataSet* ds = DataSet();
    if (!ds || !link_->Active() || !ds->CanModify())
        return false;
    TField* f = column->Field();
    if (!f || f->ReadOnly())
        return false;
    // A lookup field is changed through its key field.
    if (f->IsLookup()) {
        // A lookup field can be edited only when its key field exists and is not read-only.
        const TField* key = f->LookupKeyField();
        return key && !key->ReadOnly();
    }
    return true;
}

bool TmhDBGrid::CanEditCell(int columnIndex) const {
    if (columnIndex < 0 || columnIndex >= columns_.Count())
        return false;
    const T__Column* c = columns_.Items(columnIndex);
    // Columns with any editor type other than edsDefault are never edited in place.
    if (c->EditorType() != edsDefault || !CanEditColumn(c))
        return false;
    // CanEditColumn has already made sure that f is not null.
    TField* f = c->Field();
    // BLOB fields are edited in place only through their text hooks.
    return !f->IsBlob() || static_cast<bool>(f->OnSetText);
}

bool TmhDBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // The view asks on every change of the current cell, with triggers that may not open an
    // editor at all: only a trigger that does goes on to put the data set into edit state.
    bool opens = trigger == AllEditTriggers || (editTriggers() & trigger);
    // AnyKeyPressed opens an editor only for a key whose text starts with a printable character;
    // arrow keys have empty text and do not.
    if (opens && trigger == AnyKeyPressed) {
        auto* key = event && event->type() == QEvent::KeyPress ? static_cast<QKeyEvent*>(event) : nullptr;
        opens = key && !key->text().isEmpty() && key->text().at(0).isPrint();
    }
    if (opens && index.isValid()) {
        if (!CanEditCell(index.column()))
            return false;
        TDataSet* ds = DataSet();
        // Only the data set's current row can be edited; another row becomes current through
        // currentChanged first.
        if (ds && index.row() != ds->CurrentIndex())
            return false;
        // Typing into a cell puts the data set into edit state first.
        if (ds && ds->State() == dsBrowse) {
            bool ok = true;
            try {
                if (DataSource())
                    DataSource()->Edit();
            } catch (...) {
                ok = false;
            }
            if (!ok || (ds->State() != dsEdit && ds->State() != dsInsert))
                return false;
        }
    }
    // Any other trigger, and any cell that passed the checks, is left to the view.
    return QTableView::edit(index, trigger, event);
}

QRect TmhDBGrid::EditorRect() const {
    // The cell is mapped from the viewport to the parent's coordinates, since the overlay editors
    // are children of the parent, and grown by 4 px in width and height.
    const QRect r = visualRect(currentIndex());
    const QPoint topLeft = viewport()->mapTo(parentWidget(), r.topLeft());
    return QRect(topLeft.x(), topLeft.y(), r.width() + 4, r.height() + 4);
}

namespace {

// Lays an editor of the grid's parent over the current cell: made on first use, then placed,
// bound by bind, shown and given the focus. Any failure leaves it hidden.
template <typename Editor, typename Place, typename Bind>
void PlaceEditor(QPointer<Editor>& editor, QWidget* parent, Qt::ContextMenuPolicy policy, const QString& name,
                 const T__Column* column, Place place, Bind bind) {
    try {
        if (!parent)
            throw EDatabaseError(QStringLiteral("The grid has no parent for its editor"));
        if (!column->Field())
            throw EDatabaseError(QStringLiteral("The column has no field"));
        // The editor is made only once, hidden and named; it copies the context menu policy only
        // when that policy is custom or actions.
        if (!editor) {
            editor = new Editor(parent);
            editor->setObjectName(name);
            editor->hide();
            if (policy == Qt::CustomContextMenu || policy == Qt::ActionsContextMenu)
                editor->setContextMenuPolicy(policy);
        }
        editor->setGeometry(place());
        // bind runs after the placing and before DataLink().Reset(), so the reset sees the new
        // source and field.
        bind(*editor);
        editor->DataLink().Reset();
        editor->setVisible(true);
        editor->raise();
        editor->setEnabled(true);
        editor->setFocus(Qt::MouseFocusReason);
    } catch (...) {
        if (editor)
            editor->setVisible(false);
    }
}

} // namespace

void TmhDBGrid::ShowMemoEditor(T__Column* column) {
    // memoEditor_ is a QPointer, so an editor deleted with its parent reads as null and is made
    // again on the next use.
    PlaceEditor(memoEditor_, parentWidget(), contextMenuPolicy(), QStringLiteral("mhGridMemoEditor"), column,
                [this] { return EditorRect(); },
                [&](TmhTntDBMemo& memo) {
                    memo.SetTypeBlob(column->TypeBlob());
                    memo.SetDataSource(DataSource());
                    memo.SetDataField(column->FieldName());
                    // The editors follow dgEditing alone: the grid's and the column's ReadOnly
                    // do not hold them back (the field and the data set still may).
                    memo.SetReadOnly(false);
                    QPalette pal = memo.palette();
                    // The memo gets the column's background and the grid's text colour, so it
                    // matches the cell it covers.
                    pal.setColor(QPalette::Base, column->Color());
                    pal.setColor(QPalette::Text, palette().color(QPalette::Text));
                    memo.setPalette(pal);
                });
}

void TmhDBGrid::ShowRichEditor(T__Column* column) {
    PlaceEditor(richEditor_, parentWidget(), contextMenuPolicy(), QStringLiteral("mhGridRichEditor"), column,
                [this] { return EditorRect(); },
                [&](TTntDBRichEdit& rich) {
                    rich.SetDataSource(DataSource());
                    rich.SetDataField(column->FieldName());
                    rich.SetReadOnly(false);
                    rich.setFont(column->Font());
                });
}

void TmhDBGrid::HideEditors() {
    // Both overlay editors are hidden whatever field they are bound to.
    if (memoEditor_ && memoEditor_->isVisible())
        memoEditor_->setVisible(false);
    if (richEditor_ && richEditor_->isVisible())
        richEditor_->setVisible(false);
}

void TmhDBGrid::HideEditorsForColumn(const QString& fieldName) {
    // Only editors bound to that field name are hidden.
    if (memoEditor_ && memoEditor_->DataField() == fieldName)
        memoEditor_->setVisible(false);
    if (richEditor_ && richEditor_->DataField() == fieldName)
        richEditor_->setVisible(false);
}

void TmhDBGrid::CellClicked(const QModelIndex& index) {
    if (!index.isValid() || index.column() >= columns_.Count())
        return;
    T__Column* column = columns_.Items(index.column());
    // With dgEditing set, a click on an RTF or memo column opens its overlay editor, whatever
    // ReadOnly says; OnCellClick runs afterwards either way.
    if (column->EditorType() == edsRTF && (options_ & dgEditing))
        ShowRichEditor(column);
    if (column->EditorType() == edsMemo && (options_ & dgEditing))
        ShowMemoEditor(column);
    Guarded([&] {
        if (OnCellClick)
            OnCellClick(column);
    });
}

// ---------------------------------------------------------------------------------------------
// Keys, mouse, focus

void TmhDBGrid::keyPressEvent(QKeyEvent* event) {
    int key = event->key();
    Guarded([&] {
        if (OnKeyDown)
            OnKeyDown(*this, key, event->modifiers());
    });
    // A key of 0 after OnKeyDown is taken as consumed and gets no further handling.
    if (key == 0) {
        event->accept();
        return;
    }
    TDataSet* ds = DataSet();
    const bool active = ds && link_->Active();
    // Insert, delete and append need an active link, dgEditing, a grid that is not ReadOnly and a
    // data set that can modify.
    const bool canModify = active && (options_ & dgEditing) && !readOnly_ && ds->CanModify();
    try {
        // Escape cancels a pending edit or insert and does nothing else.
        if (active && key == Qt::Key_Escape && (ds->State() == dsEdit || ds->State() == dsInsert)) {
            ds->Cancel();
            event->accept();
            return;
        }
        // Insert adds a record only when no modifier other than the keypad one is held.
        if (canModify && key == Qt::Key_Insert && !(event->modifiers() & ~Qt::KeypadModifier)) {
            ds->Insert();
            event->accept();
            return;
        }
        // Ctrl+Delete deletes every selected record when multi-selected bookmarks exist, otherwise
        // the current record.
        if (canModify && key == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier) &&
            !ds->IsEmpty()) {
            const bool several = MultiSelecting() && bookmarks_.Count() > 0;
            const QString question = several ? QStringLiteral("Удалить все выбранные записи?")
                                             : QStringLiteral("Удалить запись?");
            // Without dgConfirmDelete the records go at once; with it, only OK deletes them. The
            // key is consumed either way.
            if (!(options_ & dgConfirmDelete) ||
                platform::CurrentPrompter().MessageBox(question, QString(),
                                                       platform::MB_OKCANCEL | platform::MB_ICONQUESTION) ==
                    platform::IDOK) {
                if (several)
                    bookmarks_.Delete();
                else
                    ds->Delete();
            }
            event->accept();
            return;
        }
        const bool rowKey = key == Qt::Key_Up || (key == Qt::Key_Down && !(event->modifiers() & Qt::ControlModifier));
        const bool editing = active && (ds->State() == dsEdit || ds->State() == dsInsert);
        // The text typed into the in-place editor is a change of the row; a text its field
        // refuses stays in the editor, and the cursor where it is.
        if (rowKey && editing && !HandInplaceText()) {
            event->accept();
            return;
        }
        // Up on an untouched new record cancels the insert instead of moving.
        if (active && key == Qt::Key_Up && ds->State() == dsInsert && !ds->Modified()) {
            ds->Cancel();
            event->accept();
            return;
        }
        if (active && key == Qt::Key_Down && !(event->modifiers() & Qt::ControlModifier)) {
            const bool last = ds->CurrentIndex() == ds->RecordCount() - 1;
            // Down on an untouched new record cancels it only when it is the last row; otherwise
            // it falls through to the handling below.
            if (ds->State() == dsInsert && !ds->Modified()) {
                if (last) {
                    ds->Cancel();
                    event->accept();
                    return;
                }
            } else if (editing) {
                // The data set posts the changed row as the cursor moves on; from the last row of
                // a grid that edits the cursor goes on to a new row.
                CloseInplaceEditor();
                if (MultiSelecting())
                    DoSelection((event->modifiers() & Qt::ShiftModifier) != 0, 1);
                else
                    ds->MoveBy(1);
                // When the move hits the end and the data set is back in browse state, a new
                // record is appended, so editing goes on downward.
                if (ds->Eof() && canModify && ds->State() == dsBrowse)
                    ds->Append();
                event->accept();
                return;
            } else if (last && canModify) {
                ds->Append();
                event->accept();
                return;
            }
        }
        if (active && MultiSelecting() && !(event->modifiers() & Qt::ControlModifier) &&
            (key == Qt::Key_Up || key == Qt::Key_Down)) {
            DoSelection((event->modifiers() & Qt::ShiftModifier) != 0, key == Qt::Key_Up ? -1 : 1);
            event->accept();
            return;
        }
        // Paging keys and Ctrl with Home, End, Up or Down drop the multi-selection before the view
        // moves.
        if (MultiSelecting() && (key == Qt::Key_PageUp || key == Qt::Key_PageDown ||
                                 ((event->modifiers() & Qt::ControlModifier) &&
                                  (key == Qt::Key_Home || key == Qt::Key_End || key == Qt::Key_Up ||
                                   key == Qt::Key_Down))))
            ClearSelection();
    } catch (...) {
        // A failure of any data-set step consumes the key, so the view does not move either.
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Multi-selection
int TmhDBGrid::IndicatorOf(int recordIndex) const {
    TDataSet* ds = DataSet();
    // Returns an indicator index for the record's row, or -1 for none.
    if (!ds || !link_->Active() || recordIndex < 0 || recordIndex >= ds->RecordCount())
        return -1;
    const bool selected = MultiSelecting() && bookmarks_.RowSelected(recordIndex);
    // On the current row an edit or insert state wins over the selection mark; other rows show a
    // dot only when selected.
    if (recordIndex == ds->CurrentIndex()) {
        switch (ds->State()) {
        case dsEdit:
            return inEdit;
        case dsInsert:
            return inInsert;
        default:
            return selected ? inMultiArrow : inArrow;
        }
    }
    return selected ? inMultiDot : -1;
}

bool TmhDBGrid::MultiSelecting() const {
    return (options_ & dgMultiSelect) != 0;
}

void TmhDBGrid::ClearSelection() {
    bookmarks_.Clear();
    selecting_ = false;
}

void TmhDBGrid::DoSelection(bool shift, int direction) {
    TDataSet* ds = DataSet();
    if (!ds || !link_->Active())
        return;
    bool addAfter = false;
    if (shift) {
        // The first Shift move sets the anchor at the current row and selects it, then also
        // selects the row it arrives at.
        if (!selecting_) {
            selectionAnchor_ = ds->CurrentIndex();
            bookmarks_.SetCurrentRowSelected(true);
            selecting_ = true;
            addAfter = true;
        } else {
            // Moving away from the anchor adds the next row; moving back towards it drops the
            // row being left.
            const int cur = ds->CurrentIndex();
            // Example: anchor 5, current 7, direction −1 gives side 1 and addAfter false, so row 7
            // is unselected and the cursor goes to 6. At the anchor side is 0, and any move adds.
            const int side = cur < selectionAnchor_ ? -1 : (cur > selectionAnchor_ ? 1 : 0);
            addAfter = side != -direction;
            if (!addAfter)
                bookmarks_.SetCurrentRowSelected(false);
        }
    } else {
        // A move without Shift drops the whole selection before moving.
        ClearSelection();
    }
    ds->MoveBy(direction);
    if (addAfter)
        bookmarks_.SetCurrentRowSelected(true);
}

void TmhDBGrid::wheelEvent(QWheelEvent* event) {
    WheelTurn(event);
}

void TmhDBGrid::WheelTurn(QWheelEvent* event) {
    // The event is accepted, so it does not pass on to the parent.
    event->accept();
    const int delta = event->angleDelta().y();
    // Wholly horizontal turns are ignored.
    if (delta == 0 && event->angleDelta().x() != 0)
        return;
    bool handled = false;
    Guarded([&] {
        if (OnMouseWheel)
            OnMouseWheel(*this, event->modifiers(), delta, event->globalPosition().toPoint(), handled);
    });
    if (handled)
        return;
    // Deltas are summed so that each 120 units move one record: three events of 50 give one move
    // and keep 30. A turn away from the user moves toward the first record.
    wheelRemainder_ += delta;
    const int notches = wheelRemainder_ / 120;
    wheelRemainder_ -= notches * 120;
    if (notches != 0)
        MoveBy(-notches);
}

void TmhDBGrid::mousePressEvent(QMouseEvent* event) {
    // The base handler runs first, so the clicked row is already current when the bookmark is
    // changed.
    QTableView::mousePressEvent(event);
    if (!MultiSelecting() || event->button() != Qt::LeftButton || !link_->Active())
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    selecting_ = false;
    // Ctrl toggles the clicked row and a plain click selects only that row; either one ends a
    // Shift range.
    if (event->modifiers() & Qt::ControlModifier) {
        bookmarks_.SetCurrentRowSelected(!bookmarks_.CurrentRowSelected());
    } else {
        bookmarks_.Clear();
        bookmarks_.SetCurrentRowSelected(true);
    }
}

void TmhDBGrid::mouseMoveEvent(QMouseEvent* event) {
    QTableView::mouseMoveEvent(event);
    // The position is mapped into grid coordinates, the space MouseCoord works in.
    const QPoint p = viewport()->mapTo(this, event->position().toPoint());
    Guarded([&] {
        if (OnMouseMove)
            OnMouseMove(*this, event->modifiers(), p.x(), p.y());
    });
    TipMouseMove(p);
}

void TmhDBGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    Guarded([&] {
        if (OnDblClick)
            OnDblClick(*this);
    });
}

void TmhDBGrid::leaveEvent(QEvent* event) {
    HideTip();
    QTableView::leaveEvent(event);
}

bool TmhDBGrid::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave) {
        // The pointer may have gone over the titles, still inside the grid: only leaving the
        // grid hides the tip.
        if (!rect().contains(mapFromGlobal(QCursor::pos())))
            HideTip();
    }
    return QTableView::viewportEvent(event);
}

bool TmhDBGrid::eventFilter(QObject* watched, QEvent* event) {
    // Mouse moves over the headers go to the same handlers as moves over the cells. Wheel turns
    // there move the records and are not passed on.
    if (watched == titles_->viewport() || watched == indicator_->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            auto* me = static_cast<QMouseEvent*>(event);
            const QPoint p = static_cast<QWidget*>(watched)->mapTo(this, me->position().toPoint());
            Guarded([&] {
                if (OnMouseMove)
                    OnMouseMove(*this, me->modifiers(), p.x(), p.y());
            });
            TipMouseMove(p);
        } else if (event->type() == QEvent::Wheel) {
            WheelTurn(static_cast<QWheelEvent*>(event));
            return true;
        }
    }
    return QTableView::eventFilter(watched, event);
}

void TmhDBGrid::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    // Gaining the focus puts the view's current cell back on the data set's cursor.
    SyncCurrentFromCursor();
    Guarded([&] {
        if (OnEnter)
            OnEnter(*this);
    });
}

void TmhDBGrid::focusOutEvent(QFocusEvent* event) {
    // Read before the base handler. The overlay editors are children of the parent, so focus
    // moving into one counts as leaving the grid, and editorVisible keeps that from cancelling an
    // insert.
    const bool editorVisible =
        (memoEditor_ && memoEditor_->isVisible()) || (richEditor_ && richEditor_->isVisible());
    QWidget* now = QApplication::focusWidget();
    // Focus that moves to the grid itself or to one of its children does not count as leaving.
    const bool focusInGrid = now && (now == this || isAncestorOf(now));
    if (!focusInGrid) {
        TDataSet* ds = DataSet();
        // With dgCancelOnExit, an untouched new record is cancelled when the focus leaves the
        // grid.
        if ((options_ & dgCancelOnExit) && ds && link_->Active() && ds->State() == dsInsert &&
            !ds->Modified() && !editorVisible)
            Guarded([&] { ds->Cancel(); });
    }
    QTableView::focusOutEvent(event);
    if (!focusInGrid) {
        Guarded([&] {
            if (OnExit)
                OnExit(*this);
        });
        // An overlay editor that did not take the focus is hidden along with the grid's exit.
        if (memoEditor_ && memoEditor_->isVisible() && !memoEditor_->hasFocus())
            memoEditor_->setVisible(false);
        if (richEditor_ && richEditor_->isVisible() && !richEditor_->hasFocus())
            richEditor_->setVisible(false);
    }
    viewport()->update();
}

// ---------------------------------------------------------------------------------------------
// Cell tips

bool TmhDBGrid::TipsActive() const {
    TDataSet* ds = DataSet();
    // Tips need tips turned on, a data source and an active data set.
    return toolTips_ && DataSource() && ds && ds->Active();
}

void TmhDBGrid::HideTip() {
    if (tip_ && tip_->isVisible()) {
        tip_->hide();
        // lastTipCell_ is reset, so the next move over another cell looks for its tip again.
        lastTipCell_ = TGridCoord{0, 0};
    }
}

QString TmhDBGrid::TipTextOf(const TGridCoord& cell) const {
    T__Column* column = ColumnAtGridX(cell.X);
    if (!column)
        return QString();
    const int titleRows = TitleRowCount();
    // The title row shows the caption. A data cell shows AsString of a field that is not null and
    // not a BLOB, and only when the column's ToolTipShow is ttsText; anything else, or any
    // failure, gives an empty text.
    if (cell.Y < titleRows)
        return column->Title().Caption();
    QString s;
    TDataSet* ds = DataSet();
    const int record = TopRecord() + cell.Y - titleRows;
    if (!ds || record < 0 || record >= ds->RecordCount())
        return s;
    try {
        auto peek = ds->PeekRecord(record);
        TField* f = column->Field();
        if (f && column->ToolTipShow() == ttsText && !f->IsNull()) {
            if (f->DataType() != ftBlob)
                s = f->AsString();
        }
    } catch (...) {
        s.clear();
    }
    return s;
}

void TmhDBGrid::TipMouseMove(const QPoint& gridPos) {
    const TGridCoord cell = MouseCoord(gridPos.x(), gridPos.y());
    TDataSet* ds = DataSet();
    // TipsActive makes sure that ds is not null before its state is read.
    if (!TipsActive() || state() == EditingState || ds->State() != dsBrowse) {
        HideTip();
        return;
    }
    if (ds->ControlsDisabled() || ds->RecordCount() == 0 || ds->IsEmpty() ||
        (IndicatorOffset() && cell.X == 0)) {
        HideTip();
        return;
    }
    // A move within the same cell does nothing more.
    if (cell == lastTipCell_)
        return;
    lastTipCell_ = cell;
    T__Column* column = ColumnAtGridX(cell.X);
    if (!column || cell.Y < 0 || cell.X - IndicatorOffset() >= model_->columnCount())
        return;
    const QString s = TipTextOf(cell);
    QRect r = CellRect(cell.X, cell.Y);
    if (r.isEmpty())
        return;
    // The cell's rectangle is moved to screen coordinates, since the tip window is placed there.
    r = QRect(mapToGlobal(r.topLeft()), r.size());
    r.setRight(r.right() + 2);
    const QFontMetrics fm(tip_->TipFont());
    const QRect measured = fm.boundingRect(QRect(0, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, s);
    const int textWidth = s.isEmpty() ? 0 : measured.width();
    const int textHeight = s.isEmpty() ? 0 : measured.height();
    QRect t(r.left(), r.top(), textWidth, textHeight);
    // RowHeights(0) is the title height and RowHeights(1) the data row height.
    const int rowHeight = RowHeights(cell.Y < TitleRowCount() ? 0 : 1);
    // No tip is needed when the text fits with 4 px to spare both ways: a 60 px column holds a 50
    // px text (54 ≤ 60).
    if (column->Width() >= textWidth + 4 && rowHeight >= textHeight + 4) {
        HideTip();
        return;
    }
    // The tip is at least as large as the cell and 7 px wider than the text, and it sits one pixel
    // up and left of the cell.
    t.setRight(std::max(t.right() + 7, r.right()));
    t.setBottom(std::max(t.bottom(), r.bottom()));
    t.translate(-1, -1);
    tip_->ShowTip(t, s);
}
