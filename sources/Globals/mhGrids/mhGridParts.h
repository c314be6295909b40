#pragma once
// The parts a TmhDBGrid is made of: the table model over the data set, the cell delegate, the
// title and indicator headers, the data link and the tip window. Used by the grid and its tests.

#include "mhExtraDBGrids.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QStyledItemDelegate>
#include <QWidget>

class QToolButton;

// The drop-down list of a pick list: a popup under the in-place editor.
class T_TntPopupListbox;

// The in-place editor of a default column: a line of text, with a button on its right for a
// pick list (a drop-down list of the column's PickList), a data list (the records of a lookup
// field's lookup data set) or an ellipsis (the grid's OnEditButtonClick). The list opens with
// the button, Alt+Down or F4; Enter or a click on an item takes the item into the editor and
// the field (for a data list: the item's lookup key into the key field; the text of a data
// list editor changes only so), Escape or a click elsewhere closes it.
class T__DBGridInplaceEdit : public QLineEdit {
    Q_OBJECT
public:
    T__DBGridInplaceEdit(QWidget* parent, TmhDBGrid* grid, TEditStyle style, const QStringList& items,
                         int dropDownRows);
    ~T__DBGridInplaceEdit() override;

    TEditStyle EditStyle() const { return style_; }
    // The records of a data list: their texts, their keys and the key field they go into.
    void SetDataList(const QStringList& items, std::vector<TFieldValue> keys, TField* keyField);
    // The button on the right (nullptr with esSimple).
    QToolButton* Button() const { return button_; }
    // The drop-down list, nullptr until first opened; visible while it is down.
    T_TntPopupListbox* PickList() const { return list_; }
    bool ListVisible() const;
    void DropDown();
    // Closes the list; accept takes its current item.
    void CloseUp(bool accept);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ButtonClicked();
    TmhDBGrid* grid_;
    TEditStyle style_;
    QStringList items_;
    std::vector<TFieldValue> keys_;
    TField* keyField_ = nullptr;
    int dropDownRows_;
    QToolButton* button_ = nullptr;
    T_TntPopupListbox* list_ = nullptr;
};

class T_TntPopupListbox : public QListWidget {
    Q_OBJECT
public:
    explicit T_TntPopupListbox(T__DBGridInplaceEdit* editor);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    T__DBGridInplaceEdit* editor_;
};

// The drop-down list of a lookup field's records is the same list; the wide editor is the
// editor.
using TTntPopupDataList = T_TntPopupListbox;
using TbbDBGridInplaceEdit = T__DBGridInplaceEdit;
using T_TntDBGridInplaceEdit = T__DBGridInplaceEdit;

namespace mhgrids_detail {

// Rows are the records of the grid's data set (RecordCount; none while it is closed), columns
// the grid's columns. The model answers only what is asked for the rows on the screen and
// never moves the cursor: texts are read with the data set's record peek.
class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit GridModel(TmhDBGrid* grid);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Rows and columns counted anew (a reset of the views).
    void Reset();
    // The row of a record changed.
    void RowChanged(int record);
    // Rows whose texts were read by data() (for tests: painting reads only the screen).
    mutable int Reads = 0;

private:
    TmhDBGrid* grid_;
    int rows_ = 0;
    int columns_ = 0;
};

// Paints every data cell through the grid (cell text, memo painting, OnDrawColumnCell) and makes
// the in-place editor of default columns.
class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit GridDelegate(TmhDBGrid* grid);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Text flags of the default cell text and of memo cells: word wrap, never a mnemonic.
    static int CellTextFlags(Qt::Alignment alignment);
    static int MemoTextFlags();

private:
    TmhDBGrid* grid_;
};

// The title row: captions word-wrapped, a click on a caption is a title click.
class GridTitles : public QHeaderView {
    Q_OBJECT
public:
    explicit GridTitles(TmhDBGrid* grid);
    QSize sizeHint() const override;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    friend class ::TmhDBGrid;
    TmhDBGrid* grid_;
    int pressed_ = -1;     // the section the button went down on
    bool dragged_ = false; // a section was sized or moved since
};

// The indicator column: the mark of the current record (browse, edit, insert).
class GridIndicator : public QHeaderView {
    Q_OBJECT
public:
    explicit GridIndicator(TmhDBGrid* grid);
    QSize sizeHint() const override;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    TmhDBGrid* grid_;
};

// The grid's link to its data source.
class GridDataLink : public TDataLink {
public:
    explicit GridDataLink(TmhDBGrid* grid) : grid_(grid) {}
    // The grid is going away: the link tells it nothing more.
    void Detach() { grid_ = nullptr; }

protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void DataSetScrolled(int distance) override;
    void RecordChanged(TField* field) override;
    void EditingChanged() override;
    void LayoutChanged() override;
    void UpdateData() override;

private:
    TmhDBGrid* grid_;
};

// The window of a cell tip: the text on the hint colour, laid over the cell.
class TipWindow : public QWidget {
    Q_OBJECT
public:
    explicit TipWindow(TmhDBGrid* grid);
    // Shows text in rect (screen coordinates).
    void ShowTip(const QRect& rect, const QString& text);
    const QString& Text() const { return text_; }
    // The font the tip measures and draws with (the grid's font when the grid was made).
    const QFont& TipFont() const { return font_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QFont font_;
};

} // namespace mhgrids_detail
