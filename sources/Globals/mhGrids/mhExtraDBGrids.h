#pragma once
// TmhDBGrid: the data-aware grid of wide text over the data set of a data source, with its
// columns (T__Column), the memo editor laid over memo cells and the cell tips.
//
// Rows are the records of the data set in the order it shows them (the filter applied); the
// grid reads the rows it paints without moving the data set's cursor, so a large keyset query
// paints its first screen after reading only the records on the screen. The current row follows
// the data set's cursor and the cursor follows the row the user selects.
//
// Painting a data cell (the canvas carries the cell's colours: the column's font and colour,
// the highlight colours of a selected cell, grey text in a disabled grid):
//   1. the default cell text: the field's wide display text, word-wrapped inside a 2-pixel
//      margin by the column's alignment; "&" is a character, never a mnemonic;
//   2. OnDrawDataCell, when set and the columns are the default ones;
//   3. memo columns (EditorType edsMemo) on a BLOB field: the cell is filled again and the
//      BLOB's text (by the column's TypeBlob) is drawn word-wrapped in the same margin; line
//      breaks start new lines, what does not fit the row is cut off. RTF columns (edsRTF): the
//      cell is filled again and the field's rich text (mhRtfText.h) is laid out over the whole
//      cell, word-wrapped, in its own fonts and colours (the cell's where it gives none); a
//      field that is not RTF shows its bytes as plain text;
//   4. OnDrawColumnCell, when set. While it runs (and while the default text is taken), the
//      fields of the data set read the painted row, so the handler reads Column->Field() as it
//      reads the current record; it must not move the cursor.
// The indicator column shows a picture for the current row (editing and inserting their own)
// and for the selected rows of a multi-selection.
// Title cells show the column's caption word-wrapped (margins 1 with both line options, else 2).
//
// Row heights: fixed once at construction from the font the grid has then: the height of the
// text "Wg" + 3, plus 1 for the row lines. A later font, an opened or refreshed data set or a new
// set of columns never changes it; only SetDefaultRowHeight and SetRowHeights do. The title row
// keeps the default height unless set.
//
// Editing (dgEditing in Options; every list and directory grid of the program goes without):
// a default column edits the cell in place (Enter, F2, a typed key or a double click); a click
// on a memo cell lays the memo editor (TmhTntDBMemo) over the cell, 4 pixels wider and higher,
// in the column's colour, with the focus; a click on an RTF cell lays the rich-text editor
// (TTntDBRichEdit) there in the same way. The in-place editor offers the column's pick list or
// a lookup field's records in a drop-down list, or an ellipsis button (OnEditButtonClick).
// The in-place editor honours ReadOnly of the grid, of the column and of the field, and the data
// set's refusal: then it does not open. The memo and rich-text editors follow dgEditing alone:
// the grid's or the column's ReadOnly does not keep them from editing; only a read-only field or
// a data set that refuses shows their text read-only. They hide when the grid moves to another
// column, to another record, or when the grid loses the focus to anything but the editor.
// Keys of a grid that edits: Insert inserts a row; Down on a changed row (also one whose change
// is still in the in-place editor, or taken over with Enter) posts it and moves on, and on the
// last row appends a new one; Up posts a changed row as well and moves up; Down on a new last
// row without changes drops it, as Up does on any new row without changes; Escape cancels the row's changes; Ctrl+Delete deletes (after "Удалить запись?" with
// dgConfirmDelete).
//
// Cell tips (ToolTips on): when the pointer enters a cell whose text does not fit, the whole
// text shows in a tip window laid over the cell: title cells their caption, data cells of
// ToolTipShow ttsText columns the field's text (none for ftBlob fields).
//
// The mouse wheel: OnMouseWheel first; when it does not set Handled, each notch moves the data
// set by one record (towards the user: forward). The list pages set Handled and post their
// one-record moves themselves.
//
// The title row is the view's horizontalHeader() and the indicator column its verticalHeader();
// a cursor of their own (the hand over the titles) is set on them as on any widget. Widths are
// those of the cells; the view's sections hold the grid line as well.

#include "mhTntDB.h"
#include "mhTntDBCtrls.h"
#include "mhTntDBRichEdit.h"
#include "DataSource.h"
#include "Exception.h"

#include <QBitmap>
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <cstdint>
#include <functional>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

class QPainter;
class TmhDBGrid;
class T__DBGridInplaceEdit;
class T__Column;
class T__DBGridColumns;

// The cell painter and cell editor of a column.
enum TmhEditorType : uint8_t {
    edsDefault = 0, // the default cell text and the in-place editor
    edsMemo = 1,    // word-wrapped BLOB text and the memo editor
    edsRTF = 2,     // rich text (RTF in a BLOB field) and the rich-text editor
};

// The tip of a column's data cells.
enum TmhToolTipShow : uint8_t {
    ttsNoShow = 0, // none
    ttsText = 1,   // the field's text
    ttsRTF = 2,    // none
};

// The button of a column's in-place editor.
enum TColumnButtonStyle : uint8_t {
    cbsAuto = 0,     // a drop-down button when the column has a pick list or a lookup field
    cbsEllipsis = 1, // a "..." button that fires the grid's OnEditButtonClick
    cbsNone = 2,     // no button
};

// What the in-place editor of a cell offers.
enum TEditStyle : uint8_t {
    esSimple = 0,   // a line of text
    esEllipsis = 1, // the text and a "..." button (OnEditButtonClick; Ctrl+Enter as well)
    esPickList = 2, // the text and a drop-down list of the column's PickList
    esDataList = 3, // a drop-down list of the lookup field's lookup records
};

// Options of the grid (a set of flags).
enum TDBGridOption : unsigned {
    dgEditing = 1u << 0,             // cells can be edited
    dgAlwaysShowEditor = 1u << 1,    // the in-place editor opens when a cell becomes current
    dgTitles = 1u << 2,              // the title row
    dgIndicator = 1u << 3,           // the indicator column of the current record
    dgColumnResize = 1u << 4,        // columns can be sized and moved with the mouse
    dgColLines = 1u << 5,            // lines between columns
    dgRowLines = 1u << 6,            // lines between rows
    dgTabs = 1u << 7,                // Tab moves between columns
    dgRowSelect = 1u << 8,           // the whole row is selected
    dgAlwaysShowSelection = 1u << 9, // the selection shows also without the focus
    dgConfirmDelete = 1u << 10,      // Ctrl+Delete asks "Удалить запись?"
    dgCancelOnExit = 1u << 11,       // leaving the grid cancels a new record without changes
    dgMultiSelect = 1u << 12,        // several rows can be selected (SelectedRows)
};
using TDBGridOptions = unsigned;
constexpr TDBGridOptions DefaultDBGridOptions = dgEditing | dgTitles | dgIndicator | dgColumnResize |
                                                dgColLines | dgRowLines | dgTabs | dgConfirmDelete |
                                                dgCancelOnExit;

// The draw state of a cell (a set of flags).
enum TGridDrawStateFlag : unsigned {
    gdSelected = 1u << 0, // the cell is selected (in a row-select grid: the current row)
    gdFocused = 1u << 1,  // the current cell of a grid that has the focus
    gdFixed = 1u << 2,    // a title cell
};
using TGridDrawState = unsigned;

// A cell in grid coordinates: X the column (0 the indicator column when dgIndicator is set),
// Y the row (0 the title row when dgTitles is set), counted on the screen from the top row
// shown; -1 outside the cells.
struct TGridCoord {
    int X = -1;
    int Y = -1;
    bool operator==(const TGridCoord& other) const { return X == other.X && Y == other.Y; }
};

// What the cell painting draws with: the colours and font chosen for the cell, which a
// draw-cell handler may change before it draws or calls DefaultDrawColumnCell.
class TmhCellCanvas {
public:
    explicit TmhCellCanvas(QPainter& painter) : painter_(painter) {}
    QPainter& Painter() const { return painter_; }

    QColor BrushColor; // the background
    QColor FontColor;  // the text
    QFont Font;

    // Fills rect with BrushColor.
    void FillRect(const QRect& rect);
    // Draws text into rect with Font and FontColor; flags are Qt alignment and text flags
    // (Qt::TextWordWrap, ...). "&" is always drawn as a character.
    void DrawText(const QRect& rect, int flags, const QString& text);
    // Draws text on one line at the left edge of rect plus (dx, dy), cut at rect.
    void TextRect(const QRect& rect, int dx, int dy, const QString& text);

private:
    QPainter& painter_;
};

// The title of a column.
class T__ColumnTitle {
public:
    // The stored caption, else the field's display label, else the field name.
    QString Caption() const;
    // Keeps the caption in the column (never in the field's display label).
    void SetCaption(const QString& caption);
    bool IsCaptionStored() const { return captionStored_; }
    Qt::Alignment Alignment() const { return alignment_; }
    void SetAlignment(Qt::Alignment alignment);
    // The title font; the grid's font until set.
    QFont Font() const;
    void SetFont(const QFont& font);
    bool IsFontStored() const { return fontStored_; }

private:
    friend class T__Column;
    friend class T__DBGridColumns;
    explicit T__ColumnTitle(T__Column* column) : column_(column) {}
    T__Column* column_;
    QString caption_;
    bool captionStored_ = false;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    QFont font_;
    bool fontStored_ = false;
};
// Texts are wide everywhere here: the wide title is the title.
using T_TntColumnTitle = T__ColumnTitle;

// A column of the grid, bound to a field by name.
class T__Column {
public:
    T__Column(const T__Column&) = delete;
    T__Column& operator=(const T__Column&) = delete;

    T__DBGridColumns* Collection() const { return collection_; }
    TmhDBGrid* Grid() const;
    // Position in the columns (0-based); SetIndex moves the column there.
    int Index() const;
    void SetIndex(int index);

    const QString& FieldName() const { return fieldName_; }
    void SetFieldName(const QString& name);
    // The field of the grid's open data set (by name, without regard to case), else nullptr.
    TField* Field() const;

    T__ColumnTitle& Title() { return title_; }
    const T__ColumnTitle& Title() const { return title_; }

    // Width in pixels.
    int Width() const;
    void SetWidth(int width);
    bool Visible() const { return visible_; }
    void SetVisible(bool value);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    Qt::Alignment Alignment() const { return alignment_; }
    void SetAlignment(Qt::Alignment alignment);
    // The cell colour; the grid's base colour until set.
    QColor Color() const;
    void SetColor(const QColor& color);
    // The cell font; the grid's font until set.
    QFont Font() const;
    void SetFont(const QFont& font);

    // The texts the drop-down list of the in-place editor offers (cbsAuto).
    const QStringList& PickList() const { return pickList_; }
    void SetPickList(const QStringList& items) { pickList_ = items; }
    // Rows the drop-down list shows at most (7 unless set).
    int DropDownRows() const { return dropDownRows_; }
    void SetDropDownRows(int rows) { dropDownRows_ = std::max(1, rows); }
    TColumnButtonStyle ButtonStyle() const { return buttonStyle_; }
    void SetButtonStyle(TColumnButtonStyle style) { buttonStyle_ = style; }

    // Stored only: no repaint, no layout change.
    TmhEditorType EditorType() const { return editorType_; }
    void SetEditorType(TmhEditorType value) { editorType_ = value; }
    TmhToolTipShow ToolTipShow() const { return toolTipShow_; }
    void SetToolTipShow(TmhToolTipShow value) { toolTipShow_ = value; }
    TmhTntTypeBlob TypeBlob() const { return typeBlob_; }
    void SetTypeBlob(TmhTntTypeBlob value) { typeBlob_ = value; }

    // Copies the field name, title, width, visibility, read-only state, alignment, colour, font,
    // pick list, drop-down rows and button style; EditorType, ToolTipShow and TypeBlob stay as
    // they are.
    void Assign(const T__Column& source);

    // A column of its own (made by the program, or given a caption), not one of the default
    // columns made for every field.
    bool IsStored() const { return stored_; }

private:
    friend class T__DBGridColumns;
    friend class T__ColumnTitle;
    friend class TmhDBGrid;
    explicit T__Column(T__DBGridColumns* collection);
    void Changed(bool layout);

    T__DBGridColumns* collection_;
    QString fieldName_;
    T__ColumnTitle title_;
    int width_ = -1; // -1: the default width
    bool visible_ = true;
    bool readOnly_ = false;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    QColor color_;
    QFont font_;
    bool fontStored_ = false;
    QStringList pickList_;
    int dropDownRows_ = 7;
    TColumnButtonStyle buttonStyle_ = cbsAuto;
    TmhEditorType editorType_ = edsDefault;
    TmhToolTipShow toolTipShow_ = ttsNoShow;
    TmhTntTypeBlob typeBlob_ = edsString;
    bool stored_ = false;
};
using T_TntColumn = T__Column;

// A grid operation that cannot be done ("Таблица не может показать больше 256 столбцов").
class EInvalidGridOperation : public Exception {
public:
    using Exception::Exception;
};

// Columns a grid shows at most, the indicator column counted.
constexpr int MaxGridColumns = 256;

// Whether the columns are the grid's own or made for every field of the data set.
enum TDBGridColumnsState { csDefault, csCustomized };

// The columns of a grid. Without columns of its own (csDefault) the grid shows one column per
// visible field, made anew whenever the data set opens with other fields. Adding a column drops
// the default ones and makes the columns the grid's own (csCustomized); giving a default column
// a caption keeps the columns there are as the grid's own.
class T__DBGridColumns {
public:
    explicit T__DBGridColumns(TmhDBGrid* grid) : grid_(grid) {}
    T__DBGridColumns(const T__DBGridColumns&) = delete;
    T__DBGridColumns& operator=(const T__DBGridColumns&) = delete;

    TmhDBGrid* Grid() const { return grid_; }
    int Count() const { return static_cast<int>(items_.size()); }
    T__Column* Items(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
    T__Column* operator[](int index) const { return Items(index); }
    // Index of column, -1 when it is not one of these.
    int IndexOf(const T__Column* column) const;

    // A new column at the end (the columns become csCustomized). EInvalidGridOperation when the
    // grid would show more than MaxGridColumns columns.
    T__Column* Add();
    // A new column for fieldName with its title and width (the layout of a form).
    T__Column* Add(const QString& fieldName, const QString& caption, int width = -1);
    void Delete(int index);
    void Clear();
    // Moves the column at from to position to.
    void Move(int from, int to);

    TDBGridColumnsState State() const { return state_; }
    // csDefault drops every column and makes the default ones.
    void SetState(TDBGridColumnsState state);
    // One default column per visible field of the open data set (the columns become
    // csDefault).
    void RebuildColumns();

private:
    friend class T__Column;
    friend class T__ColumnTitle;
    friend class TmhDBGrid;
    void Changed(bool layout);
    void MarkStored();

    TmhDBGrid* grid_;
    std::vector<std::unique_ptr<T__Column>> items_;
    TDBGridColumnsState state_ = csDefault;
};
using T_TntDBGridColumns = T__DBGridColumns;

namespace mhgrids_detail {
class GridModel;
class GridDelegate;
class GridTitles;
class GridIndicator;
class GridDataLink;
class TipWindow;
} // namespace mhgrids_detail

// The rows selected in a grid with dgMultiSelect, as bookmarks of their records, ordered by
// bookmark. A plain click selects the clicked row alone, Ctrl+click adds or drops one row,
// Shift+Up and Shift+Down extend the selection from where it began; any other move with the
// keyboard drops it. Ctrl+Delete deletes the selected records (after "Удалить все выбранные
// записи?" with dgConfirmDelete). The list empties when the data set closes or opens.
class T__BookmarkList {
public:
    explicit T__BookmarkList(TmhDBGrid* grid) : grid_(grid) {}
    T__BookmarkList(const T__BookmarkList&) = delete;
    T__BookmarkList& operator=(const T__BookmarkList&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    const TBookmark& Items(int index) const { return items_.at(static_cast<size_t>(index)); }
    const TBookmark& operator[](int index) const { return Items(index); }

    // The bookmark of the current record (not valid while inserting or without records).
    TBookmark CurrentRow() const;
    bool CurrentRowSelected() const;
    // Selects or drops the current record; nothing without a current record.
    void SetCurrentRowSelected(bool value);
    // Whether the record at recordIndex (0-based, in the data set's order) is selected; reads
    // no record and moves no cursor.
    bool RowSelected(int recordIndex) const;

    void Clear();
    // Deletes every selected record from the data set (its controls held back meanwhile) and
    // empties the list. What the data set refuses stops the loop and goes to the caller; the
    // records not yet deleted stay selected.
    void Delete();
    // True when bookmark is in the list; index is its position, or where it would go.
    bool Find(const TBookmark& bookmark, int& index) const;
    int IndexOf(const TBookmark& bookmark) const;
    // Drops the bookmarks whose records are gone or filtered out; true when any was dropped.
    bool Refresh();

private:
    friend class TmhDBGrid;
    void Changed();
    TmhDBGrid* grid_;
    std::vector<TBookmark> items_;
};

class TmhDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TmhDBGrid(QWidget* parent = nullptr);
    ~TmhDBGrid() override;

    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* source);
    // The data source's data set, nullptr without one.
    TDataSet* DataSet() const;

    T__DBGridColumns& Columns() { return columns_; }
    const T__DBGridColumns& Columns() const { return columns_; }

    TDBGridOptions Options() const { return options_; }
    void SetOptions(TDBGridOptions options);
    // A read-only grid edits nothing.
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);

    // Height of the data rows; setting it sets the title row's height as well.
    int DefaultRowHeight() const { return defaultRowHeight_; }
    void SetDefaultRowHeight(int height);
    // Row 0 is the title row (with dgTitles); the data rows have DefaultRowHeight.
    int RowHeights(int row) const;
    void SetRowHeights(int row, int height);
    // Rows of titles: 1 with dgTitles, else 0.
    int TitleRowCount() const { return (options_ & dgTitles) ? 1 : 0; }
    // Columns before the first data column: 1 with dgIndicator, else 0.
    int IndicatorOffset() const { return (options_ & dgIndicator) ? 1 : 0; }

    // The selected rows of a grid with dgMultiSelect (empty otherwise).
    T__BookmarkList& SelectedRows() { return bookmarks_; }
    const T__BookmarkList& SelectedRows() const { return bookmarks_; }

    // The pictures of the indicator column, loaded from the program's resources when the
    // grid is made: 0 the current row, 1 editing, 2 inserting, 3 a selected row, 4 the current
    // row selected. Set pixels are drawn in the text colour of the titles, the others not.
    enum TIndicator { inArrow = 0, inEdit = 1, inInsert = 2, inMultiDot = 3, inMultiArrow = 4 };
    const QBitmap& IndicatorImage(int index) const { return indicators_.at(static_cast<size_t>(index)); }
    // The picture the indicator shows for a record (-1: none).
    int IndicatorOf(int recordIndex) const;

    // Cell tips on or off (off at creation).
    bool ToolTips() const { return toolTips_; }
    void SetToolTips(bool value);
    // The grid's hint: shown by the platform's tooltip over the grid (not over a cell tip).
    QString Hint() const { return toolTip(); }
    void SetHint(const QString& hint);

    // The current column (its index in Columns), the column and its field.
    int SelectedIndex() const;
    void SetSelectedIndex(int index);
    T__Column* SelectedColumn() const;
    TField* SelectedField() const;

    // The cell under a point in the grid's own coordinates (TGridCoord above).
    TGridCoord MouseCoord(int x, int y) const;
    // The rectangle of a cell in the grid's own coordinates; empty when it is not shown.
    QRect CellRect(int x, int y) const;
    // The column shown in grid column x, nullptr for the indicator and outside.
    T__Column* ColumnAtGridX(int x) const;
    // The first record shown on the screen (0-based record index), -1 when none.
    int TopRecord() const;
    // Records that fit the screen.
    int VisibleRowCount() const;

    // The default drawing of a data cell (the cell text, then memo painting), without
    // OnDrawColumnCell: for draw-cell handlers that change the colours and draw as usual.
    void DefaultDrawColumnCell(TmhCellCanvas& canvas, const QRect& rect, int dataCol, T__Column* column,
                               TGridDrawState state);
    // Only the cell text of the default drawing.
    void DefaultDrawDataCell(TmhCellCanvas& canvas, const QRect& rect, T__Column* column,
                             TGridDrawState state);

    // What the in-place editor offers in a column (TEditStyle above).
    TEditStyle EditStyleOf(const T__Column* column) const;
    // The open in-place editor, nullptr when none.
    T__DBGridInplaceEdit* InplaceEditor() const;

    // True while the in-place editor of a default column is open.
    bool EditorMode() const { return state() == EditingState; }

    // The memo editor of memo cells; nullptr until the first click into a memo cell.
    TmhTntDBMemo* MemoEditor() const { return memoEditor_.data(); }
    // The rich-text editor of RTF cells; nullptr until the first click into an RTF cell.
    TTntDBRichEdit* RichEditor() const { return richEditor_.data(); }
    // Hides the memo and rich-text editors (they keep their bindings until the next cell click).
    void HideEditors();

    // Events. Handlers run inside the grid's event handling; they must not let exceptions out
    // (the grid catches and drops what escapes, so that no exception crosses the event loop).
    using TDrawColumnCellEvent =
        std::function<void(TmhDBGrid& sender, TmhCellCanvas& canvas, const QRect& rect, int dataCol,
                           T__Column* column, TGridDrawState state)>;
    using TDBGridClickEvent = std::function<void(T__Column* column)>;
    using TDrawDataCellEvent = std::function<void(TmhDBGrid& sender, TmhCellCanvas& canvas, const QRect& rect,
                                                  TField* field, TGridDrawState state)>;
    using TNotifyEvent = std::function<void(TmhDBGrid& sender)>;
    using TMovedEvent = std::function<void(TmhDBGrid& sender, int fromIndex, int toIndex)>;
    using TMouseWheelEvent = std::function<void(TmhDBGrid& sender, Qt::KeyboardModifiers shift,
                                                int wheelDelta, const QPoint& mousePos, bool& handled)>;
    using TMouseMoveEvent = std::function<void(TmhDBGrid& sender, Qt::KeyboardModifiers shift, int x, int y)>;
    using TKeyEvent = std::function<void(TmhDBGrid& sender, int& key, Qt::KeyboardModifiers shift)>;

    // After the default drawing of each data cell (rect in the coordinates of the painter).
    TDrawColumnCellEvent OnDrawColumnCell;
    // The older form of OnDrawColumnCell, for grids without columns of their own (csDefault):
    // after the default cell text, before the memo painting and OnDrawColumnCell.
    TDrawDataCellEvent OnDrawDataCell;
    // The "..." button of an in-place editor (cbsEllipsis) was pressed, or Ctrl+Enter typed in it.
    TNotifyEvent OnEditButtonClick;
    // Off: data cells skip the default cell text (step 1), for handlers that fill and draw the
    // cell themselves; memo and RTF cells are still painted (step 3) before OnDrawColumnCell.
    // On by default.
    bool DefaultDrawing() const { return defaultDrawing_; }
    void SetDefaultDrawing(bool value) { defaultDrawing_ = value; }
    // A click on a title cell (the mouse released over the cell it was pressed on).
    TDBGridClickEvent OnTitleClick;
    // A click on a data cell (after the memo editor was placed).
    TDBGridClickEvent OnCellClick;
    TNotifyEvent OnColEnter;
    TNotifyEvent OnColExit;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    // A column was moved with the mouse (indexes in Columns).
    TMovedEvent OnColumnMoved;
    // A wheel turn: wheelDelta > 0 away from the user, <= 0 towards the user; mousePos in
    // global coordinates. Set handled to keep the grid from moving the data set.
    TMouseWheelEvent OnMouseWheel;
    // The pointer moved over the grid (titles included); x, y in the grid's own coordinates.
    TMouseMoveEvent OnMouseMove;
    // A key pressed in the grid (not in an editor); setting key to 0 drops it.
    TKeyEvent OnKeyDown;

    // For the grid's parts and tests.
    mhgrids_detail::GridModel* GridModel() const { return model_; }
    // The tip window when it shows, else nullptr; its text and its screen rectangle.
    QWidget* TipWindow() const;
    QString TipText() const;

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

private:
    friend class T__BookmarkList;
    friend class T__DBGridColumns;
    friend class T__Column;
    friend class T__ColumnTitle;
    friend class mhgrids_detail::GridModel;
    friend class mhgrids_detail::GridDelegate;
    friend class mhgrids_detail::GridTitles;
    friend class mhgrids_detail::GridIndicator;
    friend class mhgrids_detail::GridDataLink;
    friend class T__DBGridInplaceEdit;

    // Data link steps.
    void LinkActive();
    void DataSetChanged();
    void DataSetScrolled();
    void RecordChanged(TField* field);
    void EditingChanged();
    void LayoutChanged();
    void UpdateData();

    // Columns and layout. Sections of the view hold a cell and the grid line after it.
    int GridLine() const { return showGrid() ? 1 : 0; }
    void ColumnsChanged(bool layout);
    void ApplyLayout();
    void ApplyRowHeights();
    void ApplyOptions();
    int DefaultColumnWidth(const T__Column* column) const;
    void SyncCurrentFromCursor();
    void SectionResized(int logical, int oldSize, int newSize);
    void SectionMoved(int logical, int oldVisual, int newVisual);
    void TitleClicked(int logical);
    void CellClicked(const QModelIndex& index);

    // Painting.
    void PaintCell(QPainter& painter, const QRect& rect, int record, int columnIndex, TGridDrawState state);
    void PrepareCanvas(TmhCellCanvas& canvas, T__Column* column, TGridDrawState state) const;
    void DrawMemoCell(TmhCellCanvas& canvas, const QRect& rect, T__Column* column, TGridDrawState state);
    void DrawRtfCell(TmhCellCanvas& canvas, const QRect& rect, TField* field);

    // Editors.
    // Hands the text of the open in-place editor to its field; false when the field refuses it.
    bool HandInplaceText();
    // Closes the open in-place editor without handing its text to the field.
    void CloseInplaceEditor();
    bool CanEditColumn(const T__Column* column) const;
    bool CanEditCell(int columnIndex) const;
    void ShowMemoEditor(T__Column* column);
    void ShowRichEditor(T__Column* column);
    // The editor's place over the current cell, in the coordinates of the grid's parent.
    QRect EditorRect() const;
    bool EditorInPlace(const T__Column* column, TGridDrawState state) const;
    void HideEditorsForColumn(const QString& fieldName);

    // Tips.
    bool TipsActive() const;
    void TipMouseMove(const QPoint& gridPos);
    void HideTip();
    QString TipTextOf(const TGridCoord& cell) const;

    // Multi-selection.
    bool MultiSelecting() const;
    void ClearSelection();
    // Moves by direction (1 or -1) and extends the selection while Shift is held.
    void DoSelection(bool shift, int direction);

    // Wheel.
    void WheelTurn(QWheelEvent* event);
    void MoveBy(int distance);

    T__DBGridColumns columns_;
    T__BookmarkList bookmarks_{this};
    std::array<QBitmap, 5> indicators_;
    bool selecting_ = false;   // Shift+arrows extend a selection that began here
    int selectionAnchor_ = -1; // the record index where it began
    std::unique_ptr<mhgrids_detail::GridDataLink> link_;
    mhgrids_detail::GridModel* model_ = nullptr;
    mhgrids_detail::GridDelegate* delegate_ = nullptr;
    mhgrids_detail::GridTitles* titles_ = nullptr;
    mhgrids_detail::GridIndicator* indicator_ = nullptr;
    mhgrids_detail::TipWindow* tip_ = nullptr;
    QPointer<TmhTntDBMemo> memoEditor_;
    QPointer<TTntDBRichEdit> richEditor_;
    TDBGridOptions options_ = DefaultDBGridOptions;
    bool readOnly_ = false;
    bool defaultDrawing_ = true;
    int defaultRowHeight_ = 0;
    int titleRowHeight_ = 0;
    bool toolTips_ = false;
    TGridCoord lastTipCell_{0, 0};
    int selectedIndex_ = 0;
    int syncing_ = 0; // the grid itself moves the cursor or the current index
    int wheelRemainder_ = 0;
    uint64_t fieldsVersion_ = ~uint64_t(0);
};
