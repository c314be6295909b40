// The grid's in-place editor with its pick list and ellipsis button, the older draw-cell event,
// RTF cells painted from their rich text and the rich-text editor over a clicked RTF cell.

#include "mhExtraDBGrids.h"
#include "mhGridParts.h"
#include "mhRtfText.h"
#include "GridFixture.h"

#include "ClientDataSet.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <utility>

using namespace gridtest;

namespace {

// Rich text whose only colour-table entry is pure red and whose run is bold. It is stored in the
// first row: the paint tests count red pixels in its cell, and the rich-editor test expects these
// exact bytes back after a visit without edits.
const QByteArray kRedBold = "{\\rtf1\\ansi\\ansicpg1251{\\colortbl ;\\red255\\green0\\blue0;}"
                            "\\cf1\\b \\'ca\\'f0\\'e0\\'f1\\'ed\\'fb\\'e9\\b0\\par}";

// A small data set of goods: id, kind (a text with a pick list), rtf (rich text in a BLOB).
struct Goods {
    // Defines the three fields, then appends three records whose rtf values are red bold rich
    // text, italic rich text and a plain string. This gives the RTF column one cell that is not
    // rich text, and the cursor is left on the first record.
    Goods() {
        DataSet.FieldDefs().Add("id", ftInteger);
        DataSet.FieldDefs().Add("kind", ftString, 40);
        DataSet.FieldDefs().Add("rtf", ftBlob);
        DataSet.CreateDataSet();
        // The third entry has no rtf header; row three of the paint test uses it to check that
        // non-RTF bytes show as plain text.
        const QByteArray rtfs[] = {kRedBold, "{\\rtf1 \\i second\\i0  row}", "plain text, not rtf"};
        const char* kinds[] = {"один", "два", "три"};
        for (int i = 0; i < 3; ++i) {
            DataSet.Append();
            DataSet.FieldByName("id")->SetAsInteger(i + 1);
            DataSet.FieldByName("kind")->SetAsString(QString::fromUtf8(kinds[i]));
            DataSet.FieldByName("rtf")->SetAsBytes(rtfs[i]);
            DataSet.Post();
        }
        DataSet.First();
    }
    TClientDataSet DataSet;
    // Declared after DataSet, so the data set is constructed before the source that refers to it.
    TDataSource Source{&DataSet};
};

// Each test gets a fresh Goods data set, a window holding the grid and a second focusable widget.
// Columns come only from AddColumns, so tests that skip it run with the grid's default columns.
class EditorsTest : public ::testing::Test, protected WithApp {
protected:
    void SetUp() override {
        window.resize(600, 400);
        grid = new TmhDBGrid(&window);
        grid->setGeometry(10, 10, 520, 350);
        other = new QWidget(&window);
        // StrongFocus lets a test move focus from the grid's editors to this widget, as the
        // rich-editor test does to make the editor leave.
        other->setFocusPolicy(Qt::StrongFocus);
        other->setGeometry(540, 10, 40, 20);
    }
    // Gives the grid its own columns: id, kind with a four-item pick list (one item more than the
    // data uses) and rtf with the RTF editor. The 40-pixel rows give RTF cells room for painted
    // text.
    void AddColumns() {
        grid->Columns().Add("id", "№", 40);
        kind = grid->Columns().Add("kind", "Вид", 120);
        kind->SetPickList({"один", "два", "три", "четыре"});
        rtf = grid->Columns().Add("rtf", "Описание", 200);
        rtf->SetEditorType(edsRTF);
        grid->SetDefaultRowHeight(40);
    }
    // Binding the data source only here lets tests add columns or handlers first; waiting for
    // exposure and flushing events lets visualRect and grabs see a laid-out grid.
    void Show() {
        grid->SetDataSource(&goods.Source);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
    }
    // Maps a record and column to the cell's rectangle in viewport coordinates through the grid's
    // model; record is the model row, so 0 is the first record.
    QRect Cell(int record, int column) { return grid->visualRect(grid->GridModel()->index(record, column)); }
    void Click(int record, int column) {
        // Clicks the cell's centre on the viewport, which receives the grid's mouse input, then
        // flushes events so anything the click opens is shown.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, Cell(record, column).center());
        QCoreApplication::processEvents();
    }
    // Stores rich text into the first row and paints the grid: the first row's RTF cell and the
    // milliseconds the paint took.
    std::pair<QImage, qint64> PaintFirstRtf(const QByteArray& stored) {
        goods.DataSet.First();
        goods.DataSet.Edit();
        goods.DataSet.FieldByName("rtf")->SetAsBytes(stored);
        goods.DataSet.Post();
        // The timer covers only the synchronous repaint and the grab; the edit and post above are
        // outside it.
        QElapsedTimer timer;
        timer.start();
        grid->viewport()->repaint();
        // Cuts the first row's rtf cell (column 2) out of the grabbed viewport, so images for
        // different stored texts can be compared pixel for pixel.
        const QImage cell = grid->viewport()->grab().toImage().copy(Cell(0, 2));
        return std::make_pair(cell, timer.elapsed());
    }
    // Selects the cell by a click, then presses F2 on the focused grid to open the in-place
    // editor; callers check the returned editor against null before using it.
    T__DBGridInplaceEdit* OpenEditor(int record, int column) {
        Click(record, column);
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_F2);
        QCoreApplication::processEvents();
        return grid->InplaceEditor();
    }

    // Members are destroyed in reverse order, so the window and its child grid go before the data
    // source the grid points to.
    Goods goods;
    QWidget window;
    // A child of window and deleted with it; the fixture never deletes it.
    TmhDBGrid* grid = nullptr;
    QWidget* other = nullptr;
    // Set only by AddColumns and null in tests that keep the default columns.
    T__Column* kind = nullptr;
    T__Column* rtf = nullptr;
};

// -------------------------------------------------------------------------------------------
// Pick lists and the ellipsis button

TEST_F(EditorsTest, EditStyleFollowsTheButtonStyleAndThePickList) {
    AddColumns();
    Show();
    // A pick list makes kind a pick-list editor, while id without a list stays simple.
    EXPECT_EQ(grid->EditStyleOf(kind), esPickList);
    EXPECT_EQ(grid->EditStyleOf(grid->Columns()[0]), esSimple);
    // cbsNone overrides the pick list, and cbsEllipsis replaces it with an ellipsis editor; the
    // plain id column is unaffected either way.
    kind->SetButtonStyle(cbsNone);
    EXPECT_EQ(grid->EditStyleOf(kind), esSimple);
    kind->SetButtonStyle(cbsEllipsis);
    EXPECT_EQ(grid->EditStyleOf(kind), esEllipsis);
    EXPECT_EQ(grid->EditStyleOf(grid->Columns()[0]), esSimple);
    kind->SetButtonStyle(cbsAuto);
    // A read-only column gets the simple style even with cbsAuto and a pick list.
    kind->SetReadOnly(true);
    EXPECT_EQ(grid->EditStyleOf(kind), esSimple);
    // Assign copies them as the platform's properties.
    T__Column* copy = grid->Columns().Add();
    // Set before Assign, so the copy's row count of 3 can only have come from kind.
    kind->SetDropDownRows(3);
    copy->Assign(*kind);
    EXPECT_EQ(copy->PickList(), kind->PickList());
    EXPECT_EQ(copy->DropDownRows(), 3);
    EXPECT_EQ(copy->ButtonStyle(), cbsAuto);
}

TEST_F(EditorsTest, PickListDropsDownAndItsItemGoesIntoTheField) {
    AddColumns();
    // Three drop-down rows against four list items, so the list must be shorter than its content.
    kind->SetDropDownRows(3);
    Show();
    T__DBGridInplaceEdit* editor = OpenEditor(1, 1);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->EditStyle(), esPickList);
    ASSERT_NE(editor->Button(), nullptr);
    EXPECT_TRUE(editor->Button()->isVisible());
    EXPECT_EQ(editor->text(), QString("два"));

    // Alt+Down opens the list on the editor's text; three rows show of four.
    QTest::keyClick(editor, Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(editor->ListVisible());
    T_TntPopupListbox* list = editor->PickList();
    EXPECT_EQ(list->count(), 4);
    EXPECT_EQ(list->currentItem()->text(), QString("два"));
    // The list matches the editor's width, and its height fits three rows but not four. Its top
    // sits at or below the editor's bottom edge in global coordinates, so it drops below the cell.
    EXPECT_EQ(list->width(), editor->width());
    EXPECT_LT(list->height(), 4 * list->sizeHintForRow(0));
    EXPECT_GE(list->height(), 3 * list->sizeHintForRow(0));
    EXPECT_GE(list->geometry().top(), editor->mapToGlobal(QPoint(0, editor->height())).y());
    // Escape closes it and keeps the text.
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_FALSE(editor->ListVisible());
    EXPECT_EQ(editor->text(), QString("два"));
    // F4, Down, Enter: the next item goes into the editor and the field.
    QTest::keyClick(editor, Qt::Key_F4);
    ASSERT_TRUE(editor->ListVisible());
    // Down moves from "два" to "три"; Return commits that item to both the editor text and the
    // field, putting the data set in edit state.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(editor->ListVisible());
    EXPECT_EQ(editor->text(), QString("три"));
    EXPECT_EQ(goods.DataSet.State(), dsEdit);
    EXPECT_EQ(goods.DataSet.FieldByName("kind")->AsString(), QString("три"));
    // The button, then a click on an item.
    QTest::mouseClick(editor->Button(), Qt::LeftButton);
    ASSERT_TRUE(editor->ListVisible());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->item(0)).center());
    EXPECT_FALSE(editor->ListVisible());
    EXPECT_EQ(editor->text(), QString("один"));
    // After Post the cursor returns to record 2 (RecNo counts from 1) to show the chosen item was
    // saved to the second row.
    goods.DataSet.Post();
    goods.DataSet.SetRecNo(2);
    EXPECT_EQ(goods.DataSet.FieldByName("kind")->AsString(), QString("один"));
}

TEST_F(EditorsTest, EllipsisButtonAndCtrlEnterFireOnEditButtonClick) {
    AddColumns();
    kind->SetButtonStyle(cbsEllipsis);
    Show();
    int clicks = 0;
    QString fieldAtClick;
    // Counts calls and records the selected field at each, showing that the event fires with the
    // edited cell's field current.
    grid->OnEditButtonClick = [&](TmhDBGrid& sender) {
        ++clicks;
        fieldAtClick = sender.SelectedField()->FieldName();
    };
    T__DBGridInplaceEdit* editor = OpenEditor(0, 1);
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->Button(), nullptr);
    EXPECT_EQ(editor->Button()->text(), QString("..."));
    QTest::mouseClick(editor->Button(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(fieldAtClick, QString("kind"));
    // Ctrl+Enter fires the same event as the button, bringing the count to 2.
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(clicks, 2);
    // F4 opens no list in an ellipsis editor.
    QTest::keyClick(editor, Qt::Key_F4);
    EXPECT_FALSE(editor->ListVisible());
    // A column without a button keeps the plain editor.
    QTest::keyClick(editor, Qt::Key_Escape);
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Escape);
    T__DBGridInplaceEdit* plain = OpenEditor(0, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->Button(), nullptr);
    // A column without a button ignores Ctrl+Enter, so the count stays at 2.
    QTest::keyClick(plain, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(clicks, 2);
}

TEST_F(EditorsTest, LookupColumnChoosesARecordOfItsLookupDataSet) {
    TClientDataSet kinds;
    kinds.FieldDefs().Add("code", ftInteger);
    kinds.FieldDefs().Add("title", ftString, 40);
    kinds.CreateDataSet();
    for (int i = 1; i <= 3; ++i) {
        kinds.Append();
        kinds.FieldByName("code")->SetAsInteger(i);
        kinds.FieldByName("title")->SetAsString(QString("вид %1").arg(i));
        kinds.Post();
    }
    kinds.First();
    // kindName takes kinds' title where code equals this data set's id, so record 2 shows "вид 2"
    // and the column gets a data-list editor.
    goods.DataSet.AddLookupField("kindName", ftString, 40, TFieldLookup{&kinds, "id", "code", "title"});
    grid->Columns().Add("id", "№", 40);
    T__Column* lookup = grid->Columns().Add("kindName", "Вид", 120);
    Show();
    EXPECT_EQ(grid->EditStyleOf(lookup), esDataList);
    EXPECT_EQ(grid->GridModel()->data(grid->GridModel()->index(1, 1)).toString(), QString("вид 2"));

    T__DBGridInplaceEdit* editor = OpenEditor(0, 1);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->EditStyle(), esDataList);
    EXPECT_EQ(editor->text(), QString("вид 1"));
    // Typing does not change the text: only the list does.
    QTest::keyClicks(editor, "zz");
    EXPECT_EQ(editor->text(), QString("вид 1"));
    QTest::keyClick(editor, Qt::Key_F4);
    ASSERT_TRUE(editor->ListVisible());
    TTntPopupDataList* list = editor->PickList();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(2)->text(), QString("вид 3"));
    // The list opens on the row whose code matches the current key, 1.
    EXPECT_EQ(list->currentRow(), 0);
    // End then Return picks the last record, whose code 3 is written into the key field id.
    QTest::keyClick(list, Qt::Key_End);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(editor->text(), QString("вид 3"));
    // The key field took the chosen record's key.
    EXPECT_EQ(goods.DataSet.FieldByName("id")->AsInteger(), 3);
    EXPECT_EQ(goods.DataSet.FieldByName("kindName")->AsString(), QString("вид 3"));
    goods.DataSet.Post();
    EXPECT_EQ(goods.DataSet.ValueAt(0, 0).Integer(), 3);
    // Choosing from the list leaves the lookup data set's own cursor on its first record.
    EXPECT_EQ(kinds.RecNo(), 1);

    // A read-only key field leaves nothing to edit.
    goods.DataSet.FieldByName("id")->SetReadOnly(true);
    EXPECT_FALSE(grid->GridModel()->flags(grid->GridModel()->index(0, 1)) & Qt::ItemIsEditable);
}

// -------------------------------------------------------------------------------------------
// Draw-cell events

TEST_F(EditorsTest, DrawDataCellRunsForDefaultColumnsBeforeDrawColumnCell) {
    // Each draw call is logged as text so the order of the two events can be checked.
    std::vector<QString> calls;
    grid->OnDrawDataCell = [&](TmhDBGrid&, TmhCellCanvas&, const QRect& rect, TField* field, TGridDrawState) {
        EXPECT_FALSE(rect.isEmpty());
        calls.push_back("data " + field->FieldName() + " " + field->AsString());
    };
    grid->OnDrawColumnCell = [&](TmhDBGrid&, TmhCellCanvas&, const QRect&, int, T__Column* column, TGridDrawState) {
        calls.push_back("column " + column->FieldName());
    };
    Show();
    // With no columns added the grid is in the default-columns state, where OnDrawDataCell fires.
    ASSERT_EQ(grid->Columns().State(), csDefault);
    grid->viewport()->repaint();
    // Finds the kind cell of record 2 and requires the next logged call to be the column event for
    // the same field, so the data-cell event runs first for that cell.
    const auto first = std::find(calls.begin(), calls.end(), QString("data kind два"));
    ASSERT_NE(first, calls.end());
    ASSERT_NE(first + 1, calls.end());
    EXPECT_EQ(*(first + 1), QString("column kind"));

    // Columns of the grid's own: only OnDrawColumnCell.
    calls.clear();
    // Adding columns leaves the default state, after which every logged call must be a column
    // event.
    AddColumns();
    grid->viewport()->repaint();
    EXPECT_FALSE(calls.empty());
    for (const QString& c : calls)
        EXPECT_TRUE(c.startsWith("column ")) << c.toStdString();
}

// -------------------------------------------------------------------------------------------
// RTF cells

TEST_F(EditorsTest, RtfCellsArePaintedFromTheirRichText) {
    AddColumns();
    // One font and pixel size on both the grid and the column fix the painted text size for the
    // pixel counts.
    QFont f("Liberation Sans");
    f.setPixelSize(13);
    grid->setFont(f);
    rtf->SetFont(f);
    Show();
    grid->viewport()->repaint();
    const QImage image = grid->viewport()->grab().toImage();
    // Counts the pixels in a viewport rectangle that pass a colour test; Cell rectangles are in
    // viewport coordinates, matching the grab.
    auto count = [&](const QRect& r, auto pred) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += pred(image.pixelColor(x, y)) ? 1 : 0;
        return n;
    };
    // Red means a strong red channel with little green and blue, dark means every channel under
    // 90; more than 20 such pixels count as text present.
    auto red = [](const QColor& c) { return c.red() > 200 && c.green() < 80 && c.blue() < 80; };
    auto dark = [](const QColor& c) { return c.red() < 90 && c.green() < 90 && c.blue() < 90; };
    // Row 1: red bold text, no dark text; row 2: dark italic text, no red.
    EXPECT_GT(count(Cell(0, 2), red), 20);
    EXPECT_EQ(count(Cell(0, 2), dark), 0);
    EXPECT_EQ(count(Cell(1, 2), red), 0);
    EXPECT_GT(count(Cell(1, 2), dark), 20);
    // Row 3 is not RTF: its text shows as it is.
    EXPECT_GT(count(Cell(2, 2), dark), 20);

    // The same text drawn by the rich-text layout of the reader's document.
    QTextDocument doc;
    // A zero margin and the grid's font match the cell's layout; the document's plain text must
    // equal the model's display text for row 1.
    doc.setDocumentMargin(0);
    doc.setDefaultFont(f);
    RtfToTextDocument(ReadRtf(kRedBold), doc);
    EXPECT_EQ(doc.toPlainText(), QString("Красный"));
    // The model shows an RTF cell as the plain text of its rich text, as row 2 shows with its
    // italic markup removed.
    EXPECT_EQ(grid->GridModel()->data(grid->GridModel()->index(0, 2)).toString(), QString("Красный"));
    EXPECT_EQ(grid->GridModel()->data(grid->GridModel()->index(1, 2)).toString(), QString("second row"));
}

TEST_F(EditorsTest, RichEditorCoversAClickedRtfCellAndWritesRtfBack) {
    AddColumns();
    Show();
    // One click on an RTF cell opens the rich editor directly, with no F2, and gives it focus.
    Click(1, 2);
    TTntDBRichEdit* editor = grid->RichEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_EQ(editor->toPlainText(), QString("second row"));
    const QRect cell = Cell(1, 2);
    const QPoint topLeft = grid->viewport()->mapTo(&window, cell.topLeft());
    // The editor covers the cell in window coordinates with 4 extra pixels of width and height,
    // and no memo editor is made for this column.
    EXPECT_EQ(editor->geometry(), QRect(topLeft, QSize(cell.width() + 4, cell.height() + 4)));
    EXPECT_EQ(grid->MemoEditor(), nullptr);

    // Typing edits the field; bold switched on with Ctrl+B for what follows.
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(editor, " OK");
    EXPECT_EQ(goods.DataSet.State(), dsEdit);
    goods.DataSet.Post();
    const QByteArray stored = goods.DataSet.FieldByName("rtf")->AsBytes();
    // Read back, the field holds one paragraph whose first run is still italic and whose last run,
    // " OK", is bold.
    EXPECT_TRUE(IsRtf(stored));
    const TRtfDocument back = ReadRtf(stored);
    ASSERT_EQ(back.Paragraphs.size(), 1u);
    EXPECT_EQ(back.PlainText(), QString("second row OK"));
    const auto& runs = back.Paragraphs[0].Runs;
    ASSERT_GE(runs.size(), 2u);
    EXPECT_TRUE(runs.front().Italic);
    EXPECT_EQ(runs.back().Text, QString(" OK"));
    EXPECT_TRUE(runs.back().Bold);

    // Another column and another record hide it; Escape drops what was typed.
    Click(1, 2);
    ASSERT_TRUE(editor->isVisible());
    // Selecting column 1, the kind column, hides the editor even though the record stays the same.
    grid->SetSelectedIndex(1);
    EXPECT_FALSE(editor->isVisible());
    Click(0, 2);
    ASSERT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->toPlainText(), QString("Красный"));
    // Escape restores the editor's stored text; Cancel then returns the data set to browse before
    // the cursor moves.
    QTest::keyClicks(editor, "zz");
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(editor->toPlainText(), QString("Красный"));
    goods.DataSet.Cancel();
    // Moving to another record hides the editor.
    goods.DataSet.Next();
    EXPECT_FALSE(editor->isVisible());
    // Leaving the editor without a change keeps the field's bytes as they were.
    Click(0, 2);
    ASSERT_TRUE(editor->isVisible());
    // When focus moves to the other widget the editor is left, and the field must still hold the
    // exact original bytes rather than rewritten RTF.
    other->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(goods.DataSet.FieldByName("rtf")->AsBytes(), kRedBold);
}

TEST_F(EditorsTest, WithoutDefaultDrawingRtfCellsAreStillPainted) {
    AddColumns();
    Show();
    auto paint = [&] {
        grid->viewport()->repaint();
        return grid->viewport()->grab().toImage().copy(Cell(0, 2));
    };
    const QImage drawn = paint();
    // Turning default drawing off must not change an RTF cell: the image equals the earlier one,
    // and its red text is still there.
    grid->SetDefaultDrawing(false);
    const QImage withoutDefault = paint();
    EXPECT_EQ(withoutDefault, drawn);
    int red = 0;
    for (int y = 0; y < withoutDefault.height(); ++y)
        for (int x = 0; x < withoutDefault.width(); ++x) {
            const QColor c = withoutDefault.pixelColor(x, y);
            red += c.red() > 200 && c.green() < 80 && c.blue() < 80 ? 1 : 0;
        }
    EXPECT_GT(red, 20);
}

// A stored rich text of one word of a megabyte paints at once and as its start paints: the cell
// lays out no more of it than it has pixels (the whole word took minutes).
TEST_F(EditorsTest, AHugeRichTextPaintsOnlyWhatTheCellCanShow) {
    AddColumns();
    Show();
    const auto paintWith = [&](const QByteArray& stored) { return PaintFirstRtf(stored); };
    // Builds bold rich text holding one word of the given number of letters.
    const auto word = [](int letters) { return "{\\rtf1\\ansi \\b " + QByteArray(letters, 'w') + "}"; };
    // 1 << 20 is 1,048,576 letters, and the paint must finish under 15 s.
    const auto [huge, ms] = paintWith(word(1 << 20));
    EXPECT_LT(ms, 15000) << "the whole word took minutes";
    // A 40,000-letter word paints the same cell as the megabyte one, since the cell shows only the
    // start; a 3-letter word paints differently, so the comparison can fail.
    EXPECT_EQ(huge, paintWith(word(40000)).first);
    EXPECT_NE(huge, paintWith(word(3)).first);
}

// 600,000 forced line breaks in a cell with room for them all paint at once: laid out as one
// paragraph they never finished.
TEST_F(EditorsTest, ManyForcedLineBreaksPaintAtOnceInALargeCell) {
    AddColumns();
    // A 1000×800 grid, a 900-pixel column and 700-pixel rows make one cell large enough.
    window.resize(1000, 800);
    grid->setGeometry(0, 0, 1000, 800);
    rtf->SetWidth(900);
    grid->SetDefaultRowHeight(700);
    Show();
    const QRect cell = Cell(0, 2);
    // Requires (width + 1) × (height + 1) of at least 600,000 (a 900×700 rectangle gives 901 × 701
    // = 631,601), so the cell has room for every break.
    ASSERT_GE(qsizetype(cell.width() + 1) * (cell.height() + 1), 600000) << "the cell lays out every break";
    QByteArray stored = "{\\rtf1";
    for (int i = 0; i < 600000; ++i)
        stored += "\\line ";
    stored += "}";
    // Each "\line " is a forced line break, and the paint must finish under 30 s.
    EXPECT_LT(PaintFirstRtf(stored).second, 30000);
}

TEST_F(EditorsTest, RichEditorEditsInAReadOnlyGridOrColumn) {
    AddColumns();
    Show();
    // First the grid is read-only and the column editable, then the reverse; in both passes the
    // rich editor still edits the field.
    for (const bool gridReadOnly : {true, false}) {
        SCOPED_TRACE(gridReadOnly ? "grid" : "column");
        grid->SetReadOnly(gridReadOnly);
        rtf->SetReadOnly(!gridReadOnly);
        Click(1, 2);
        TTntDBRichEdit* editor = grid->RichEditor();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(editor->isVisible());
        QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(editor, "!");
        EXPECT_EQ(goods.DataSet.State(), dsEdit);
        goods.DataSet.Post();
        // The "!" accumulates because each pass posts, so the second pass reads "second row!!".
        EXPECT_EQ(ReadRtf(goods.DataSet.FieldByName("rtf")->AsBytes()).PlainText(),
                  gridReadOnly ? QString("second row!") : QString("second row!!"));
    }
    // A read-only field keeps the editor read-only.
    grid->SetReadOnly(false);
    rtf->SetReadOnly(false);
    // With the grid and column editable but the field read-only, typing leaves the data set in
    // browse and the text unchanged.
    goods.DataSet.FieldByName("rtf")->SetReadOnly(true);
    Click(1, 2);
    ASSERT_TRUE(grid->RichEditor()->isVisible());
    QTest::keyClicks(grid->RichEditor(), "?");
    EXPECT_EQ(goods.DataSet.State(), dsBrowse);
    EXPECT_EQ(grid->RichEditor()->toPlainText(), QString("second row!!"));
}

TEST_F(EditorsTest, WithoutEditingRtfCellsOpenNoEditor) {
    AddColumns();
    // With dgEditing cleared from the options, a click on an RTF cell creates no rich editor at
    // all.
    grid->SetOptions(grid->Options() & ~dgEditing);
    Show();
    Click(0, 2);
    EXPECT_EQ(grid->RichEditor(), nullptr);
}

} // namespace
