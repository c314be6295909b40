// The wide data-aware grid: rows read without moving the cursor, current row and cursor kept
// together, fixed row heights, cell painting, editors and the read-only states, title clicks,
// the mouse wheel.

#include "mhExtraDBGrids.h"
#include "mhGridParts.h"
#include "GridFixture.h"

#include "DBPalvaro.h"
#include "Connection.h"
#include "Statement.h"
#include "Transaction.h"
#include "SQLiteQuery.h"
#include "ScriptedPrompter.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace gridtest;

namespace {

// Each test gets a 30-row data set, a grid inside a window and a second focusable widget. WithApp
// is a base, so the application object exists before any member widget is built.
class GridTest : public ::testing::Test, protected WithApp {
protected:
    void SetUp() override {
        window.resize(700, 500);
        // The grid and the other widget are children of window and are deleted with it, so the raw
        // pointers are never deleted here.
        grid = new TmhDBGrid(&window);
        grid->setGeometry(10, 10, 600, 400);
        // other only receives focus, for the tests of what the grid does when it loses focus.
        other = new QWidget(&window);
        other->setFocusPolicy(Qt::StrongFocus);
        other->setGeometry(620, 10, 50, 20);
    }
    // The program's columns: id, name, note (memo, wide BLOB text).
    void AddColumns() {
        // The widths 40, 120 and 160 are checked by later tests; the Cyrillic captions are shown
        // as given.
        grid->Columns().Add("id", "№", 40);
        grid->Columns().Add("name", "Имя", 120);
        T__Column* note = grid->Columns().Add("note", "Заметка", 160);
        // The note column gets the memo editor and reads its BLOB as wide text, which is how
        // Conclusions stores note.
        note->SetEditorType(edsMemo);
        note->SetTypeBlob(edsWideString);
    }
    void Show() {
        window.show();
        // Waits until the window is exposed, so geometry, focus and painting behave as on screen;
        // processEvents then flushes pending layout.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
    }
    QPoint CellCenter(int record, int column) {
        const QModelIndex index = grid->GridModel()->index(record, column);
        // The centre of the cell in viewport coordinates, the space that mouse clicks on
        // grid->viewport() use.
        return grid->visualRect(index).center();
    }
    int CellHeight(int record) { return grid->visualRect(grid->GridModel()->index(record, 0)).height(); }
    void Click(int record, int column) {
        // Clicks go to the viewport rather than to the grid, because the item view takes its mouse
        // input there.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, CellCenter(record, column));
        QCoreApplication::processEvents();
    }

    // data is declared before window, so it is destroyed after it: the grid never outlives the
    // data set it shows.
    Conclusions data{30};
    QWidget window;
    TmhDBGrid* grid = nullptr;
    QWidget* other = nullptr;
};

// -------------------------------------------------------------------------------------------
// Rows and the cursor

TEST_F(GridTest, PaintingReadsRowsWithoutMovingTheCursor) {
    AddColumns();
    // The cursor is put on record 3 before binding, to check that binding, showing and painting
    // all leave it there.
    data.DataSet.SetRecNo(3);
    grid->SetDataSource(&data.Source);
    Show();
    // The scroll count and the read counter are taken after Show, so only the repaint and the grab
    // below are measured.
    const int scrolls = data.Scrolls;
    grid->GridModel()->Reads = 0;
    grid->viewport()->repaint();
    (void)grid->grab();
    // Reads above 0 show that the model fetched rows; the unchanged Scrolls and RecNo show that it
    // did so without moving the cursor.
    EXPECT_GT(grid->GridModel()->Reads, 0);
    EXPECT_EQ(data.Scrolls, scrolls);
    EXPECT_EQ(data.DataSet.RecNo(), 3);
    EXPECT_EQ(grid->GridModel()->rowCount(), 30);
    // Row 7 is record 8, because model rows count from 0 and RecNo counts from 1; these direct
    // data() reads must not scroll either.
    EXPECT_EQ(grid->GridModel()->data(grid->GridModel()->index(7, 1)).toString(), QString("name 8"));
    EXPECT_EQ(grid->GridModel()->data(grid->GridModel()->index(7, 2)).toString(), QString("note 8"));
    EXPECT_EQ(data.Scrolls, scrolls);
    EXPECT_EQ(data.DataSet.RecNo(), 3);
}

TEST_F(GridTest, CurrentRowFollowsTheCursorAndTheCursorFollowsTheRow) {
    AddColumns();
    grid->SetDataSource(&data.Source);
    Show();
    EXPECT_EQ(grid->currentIndex().row(), 0);
    // RecNo 12 maps to row 11, and Last on 30 records maps to row 29.
    data.DataSet.SetRecNo(12);
    EXPECT_EQ(grid->currentIndex().row(), 11);
    data.DataSet.Last();
    EXPECT_EQ(grid->currentIndex().row(), 29);
    // The current record is on the screen.
    EXPECT_TRUE(grid->viewport()->rect().intersects(grid->visualRect(grid->currentIndex())));

    // Back to the first record, so that the click below is a real move of the cursor.
    data.DataSet.First();
    // Row 4 is record 5; the selected column follows the clicked column 1.
    Click(4, 1);
    EXPECT_EQ(data.DataSet.RecNo(), 5);
    EXPECT_EQ(grid->SelectedIndex(), 1);
    grid->setFocus();
    // Keys move the data set's cursor: Down from 5 gives 6, two Ups give 4, and the grid row
    // follows to 3.
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(data.DataSet.RecNo(), 6);
    QTest::keyClick(grid, Qt::Key_Up);
    QTest::keyClick(grid, Qt::Key_Up);
    EXPECT_EQ(data.DataSet.RecNo(), 4);
    EXPECT_EQ(grid->currentIndex().row(), 3);
}

TEST_F(GridTest, RowCountFollowsFiltersInsertsAndClosing) {
    AddColumns();
    grid->SetDataSource(&data.Source);
    Show();
    // Only ids divisible by 3 pass: 3, 6, ..., 30 make ten rows, with id 6 in row 1.
    data.DataSet.SetFilter([](const TDataSet& ds) { return ds.FieldByName("id")->AsInteger() % 3 == 0; });
    data.DataSet.SetFiltered(true);
    EXPECT_EQ(grid->GridModel()->rowCount(), 10);
    EXPECT_EQ(grid->GridModel()->data(grid->GridModel()->index(1, 0)).toString(), QString("6"));
    // An appended record that is not yet posted already counts as a row; Cancel removes it again.
    data.DataSet.Append();
    EXPECT_EQ(grid->GridModel()->rowCount(), 11);
    data.DataSet.Cancel();
    EXPECT_EQ(grid->GridModel()->rowCount(), 10);
    // A closed data set gives no rows, and the grab below checks that painting it still works.
    data.DataSet.Close();
    EXPECT_EQ(grid->GridModel()->rowCount(), 0);
    (void)grid->grab(); // paints a closed data set
}

TEST_F(GridTest, DefaultColumnsComeFromTheFieldsAndCaptionsStayInTheColumn) {
    // No columns were added, so the grid builds one per field: id, name, note and plain.
    grid->SetDataSource(&data.Source);
    ASSERT_EQ(grid->Columns().Count(), 4);
    EXPECT_EQ(grid->Columns().State(), csDefault);
    EXPECT_EQ(grid->Columns()[2]->FieldName(), QString("note"));
    EXPECT_EQ(grid->Columns()[2]->Title().Caption(), QString("note"));
    // Changing a caption marks the columns customized but leaves the field's DisplayLabel as it
    // was.
    grid->Columns()[2]->Title().SetCaption(QString::fromUtf8("Заметка"));
    EXPECT_EQ(grid->Columns()[2]->Title().Caption(), QString::fromUtf8("Заметка"));
    EXPECT_EQ(data.DataSet.FieldByName("note")->DisplayLabel(), QString("note"));
    EXPECT_EQ(grid->Columns().State(), csCustomized);
    // The columns are kept when the data set opens again.
    data.DataSet.Close();
    // Reopening recreates the fields; the customized columns keep their count and their caption.
    data.DataSet.CreateDataSet();
    ASSERT_EQ(grid->Columns().Count(), 4);
    EXPECT_EQ(grid->Columns()[2]->Title().Caption(), QString::fromUtf8("Заметка"));
}

TEST_F(GridTest, AssignKeepsTheTargetsEditorTooltipAndBlobSettings) {
    AddColumns();
    T__Column* source = grid->Columns()[2];
    source->SetToolTipShow(ttsText);
    // A column without a field gets its own editor, tooltip and BLOB settings, to show which
    // settings Assign overwrites.
    T__Column* target = grid->Columns().Add();
    target->SetEditorType(edsRTF);
    target->SetToolTipShow(ttsNoShow);
    target->SetTypeBlob(edsString);
    // Assign copies the field name, caption and width, but the target keeps its editor type,
    // tooltip mode and BLOB type.
    target->Assign(*source);
    EXPECT_EQ(target->FieldName(), QString("note"));
    EXPECT_EQ(target->Title().Caption(), QString::fromUtf8("Заметка"));
    EXPECT_EQ(target->Width(), 160);
    EXPECT_EQ(target->EditorType(), edsRTF);
    EXPECT_EQ(target->ToolTipShow(), ttsNoShow);
    EXPECT_EQ(target->TypeBlob(), edsString);
}

TEST_F(GridTest, ColumnOrderAndWidthsCanBeSetByTheProgram) {
    AddColumns();
    grid->SetDataSource(&data.Source);
    Show();
    // Moving column 2 to index 0 moves the model column too, so the note text appears in column 0.
    grid->Columns()[2]->SetIndex(0);
    EXPECT_EQ(grid->Columns()[0]->FieldName(), QString("note"));
    EXPECT_EQ(grid->horizontalHeader()->sectionSize(0), 160 + 1); // the cell and its line
    EXPECT_EQ(grid->GridModel()->data(grid->GridModel()->index(0, 0)).toString(), QString("note 1"));
    grid->Columns()[1]->SetWidth(77);
    // visualRect leaves out the grid line, so it equals the width set: 77, against a section size
    // of 78.
    EXPECT_EQ(grid->visualRect(grid->GridModel()->index(0, 1)).width(), 77);
    // Hiding a column hides the view column but keeps its stored width.
    grid->Columns()[1]->SetVisible(false);
    EXPECT_TRUE(grid->isColumnHidden(1));
    EXPECT_EQ(grid->Columns()[1]->Width(), 77);
}

TEST_F(GridTest, LargeKeysetQueryPaintsItsFirstScreenFromTheScreensRowsOnly) {
    // The SQLite file lives in a temporary directory that is removed when dir goes out of scope.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    platform::sqlite::Connection db;
    db.Open(dir.filePath("big.sqb"));
    db.Exec("CREATE TABLE mcod (id INTEGER PRIMARY KEY, ReferenceNo TEXT, declarant BLOB)");
    const int rows = 100000;
    {
        // All inserts run in one transaction; outside a transaction SQLite commits each insert
        // separately, which would make 100000 rows slow to set up.
        platform::sqlite::Transaction tr(db);
        platform::sqlite::Statement st(db, "INSERT INTO mcod VALUES (?1, ?2, ?3)");
        for (int i = 1; i <= rows; ++i) {
            // The prepared statement is reset before each new set of bindings so that it can run
            // again.
            st.Reset();
            st.BindInt64(1, i);
            st.BindText(2, QString("R%1").arg(i));
            // declarant holds wide text in a BLOB, as the memo column below expects.
            st.BindWide(3, QString::fromUtf8("Заявитель %1").arg(i));
            st.Execute();
        }
        tr.Commit();
    }
    TSQLiteQuery q(&db);
    // The query runs in keyset mode over mcod; with order by id desc, the last record is id 1.
    q.SetKeysetTable("mcod");
    q.SetSQL("select * from mcod order by id desc");
    TDataSource source(&q);
    int scrolls = 0;
    // Counts the cursor moves of the query itself; binding and painting the grid must add none.
    q.AfterScroll = [&](TDataSet&) { ++scrolls; };
    q.Open();
    const int scrollsAfterOpen = scrolls;
    grid->Columns().Add("ReferenceNo", "№", 80);
    T__Column* decl = grid->Columns().Add("declarant", "Декларант", 200);
    decl->SetEditorType(edsMemo);
    decl->SetTypeBlob(edsWideString);
    // The timer starts before binding, so it covers binding, showing and the first paint.
    QElapsedTimer timer;
    timer.start();
    grid->SetDataSource(&source);
    Show();
    grid->GridModel()->Reads = 0;
    (void)grid->grab();
    const qint64 ms = timer.elapsed();
    EXPECT_EQ(grid->GridModel()->rowCount(), rows);
    // The rows that fit, plus one for a partly visible row at the bottom.
    const int onScreen = grid->VisibleRowCount() + 1;
    EXPECT_GT(grid->GridModel()->Reads, 0);
    // If 20 rows fit, onScreen is 21 and the bound 84 reads, far below 100000, so the model cannot
    // have read every row.
    EXPECT_LE(grid->GridModel()->Reads, onScreen * 2 * 2); // two columns, a paint or two
    EXPECT_EQ(scrolls, scrollsAfterOpen);
    EXPECT_LT(ms, 3000);
    // The last record is reached and painted without walking the records in between.
    q.Last();
    // The counter is reset, so only the paint at the end of the query is counted.
    grid->GridModel()->Reads = 0;
    (void)grid->grab();
    EXPECT_LE(grid->GridModel()->Reads, onScreen * 2 * 2);
    // Last moves the current row to 99999, the final row.
    EXPECT_EQ(grid->currentIndex().row(), rows - 1);
    // Ordered by id desc, the final row holds id 1, so its declarant is the text built for id 1.
    EXPECT_EQ(grid->GridModel()->data(grid->GridModel()->index(rows - 1, 1)).toString(),
              QString::fromUtf8("Заявитель 1"));
}

// -------------------------------------------------------------------------------------------
// Row heights

TEST_F(GridTest, RowHeightStaysFixedAfterAFontChange) {
    // The expected row height is the starting font's line height plus 4; later font changes must
    // not alter it.
    const int initial = QFontMetrics(grid->font()).height() + 3 + 1;
    EXPECT_EQ(grid->DefaultRowHeight(), initial);
    QFont big = grid->font();
    // Tripling the point size must give a clearly taller font, so that an unchanged row height
    // shows the height is fixed.
    big.setPointSize(big.pointSize() * 3);
    grid->setFont(big);
    ASSERT_GT(QFontMetrics(big).height(), QFontMetrics(QApplication::font()).height() + 5);
    AddColumns();
    grid->SetDataSource(&data.Source);
    Show();
    // Refresh reloads the rows, one of the points where row heights could be worked out again.
    data.DataSet.Refresh();
    EXPECT_EQ(grid->DefaultRowHeight(), initial);
    EXPECT_EQ(CellHeight(0), initial);
    EXPECT_EQ(CellHeight(29), initial);
    // The title row is one row height plus its line.
    EXPECT_EQ(grid->horizontalHeader()->height(), initial + 1); // the title and its line
    EXPECT_EQ(grid->RowHeights(0), initial);
    // Another font once more, and other options.
    big.setPointSize(big.pointSize() / 2);
    // A font in between and a grid without the indicator still keep the starting height.
    grid->setFont(big);
    grid->SetOptions(grid->Options() & ~dgIndicator);
    QCoreApplication::processEvents();
    EXPECT_EQ(CellHeight(5), initial);
    EXPECT_EQ(grid->horizontalHeader()->height(), initial + 1);
}

TEST_F(GridTest, FourLineRowsUnderAOneLineTitleSurviveReopening) {
    AddColumns();
    grid->SetDataSource(&data.Source);
    // h is the default height, read after binding.
    const int h = grid->DefaultRowHeight();
    // Data rows are four lines high, and the title row, RowHeights(0), stays one line high.
    grid->SetDefaultRowHeight(h * 4);
    grid->SetRowHeights(0, h);
    Show();
    // Closing, recreating and appending reopen the data set; both heights must survive that.
    data.DataSet.Close();
    data.DataSet.CreateDataSet();
    data.DataSet.Append();
    data.DataSet.FieldByName("id")->SetAsInteger(1);
    data.DataSet.Post();
    data.DataSet.Refresh();
    QCoreApplication::processEvents();
    EXPECT_EQ(CellHeight(0), h * 4);
    EXPECT_EQ(grid->RowHeights(0), h);
    EXPECT_EQ(grid->horizontalHeader()->height(), h + 1);
}

// -------------------------------------------------------------------------------------------
// Painting

// The image of one data cell painted by the grid.
QImage PaintedCell(TmhDBGrid* grid, int record, int column, QRect* cellRect) {
    // Paints the cell through the grid's delegate into an image with its origin at 0,0; with only
    // State_Enabled, no selection or focus colours are drawn.
    const QModelIndex index = grid->GridModel()->index(record, column);
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), grid->visualRect(index).size());
    option.state = QStyle::State_Enabled;
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    // A black start shows whether the delegate painted a pixel at all.
    image.fill(Qt::black);
    QPainter p(&image);
    grid->itemDelegate()->paint(&p, option, index);
    p.end();
    *cellRect = option.rect;
    return image;
}

// The same cell drawn straight with QPainter: background, then text in textRect with flags.
QImage DrawnCell(const QRect& rect, const QColor& background, const QFont& font, const QColor& pen,
                 const QRect& textRect, int flags, const QString& text) {
    // Starts black like PaintedCell, so the two images can be compared pixel for pixel.
    QImage image(rect.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    p.fillRect(rect, background);
    p.setFont(font);
    p.setPen(pen);
    p.drawText(textRect, flags, text);
    return image;
}

TEST_F(GridTest, CellsDrawAmpersandsAsCharactersAndWrapMemoText) {
    AddColumns();
    grid->SetDataSource(&data.Source);
    Show();
    // The ampersands would turn into underlined mnemonics if drawn with TextShowMnemonic, and the
    // CRLF must end up as a single line break.
    data.SetNote(2, "Tom & Jerry &Co\r\nsecond line");
    data.DataSet.SetRecNo(2);
    data.DataSet.Edit();
    data.DataSet.FieldByName("name")->SetAsString("R&D");
    data.DataSet.Post();
    data.DataSet.First();
    // Rows three lines high, so the wrapped memo text has room.
    grid->SetDefaultRowHeight(grid->DefaultRowHeight() * 3);
    QCoreApplication::processEvents();

    const QColor base = grid->palette().color(QPalette::Base);
    const QColor text = grid->palette().color(QPalette::Text);
    QRect r;
    // The memo cell: the BLOB's text, word-wrapped inside a 2-pixel margin.
    const QImage memo = PaintedCell(grid, 1, 2, &r);
    // The memo reference: its text drawn word-wrapped at the top left, 2 pixels in from every
    // side.
    const int memoFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
    EXPECT_EQ(memo, DrawnCell(r, base, grid->font(), text, r.adjusted(2, 2, -2, -2), memoFlags,
                              "Tom & Jerry &Co\nsecond line"));
    // Drawing with mnemonics gives a different image, so the equality above really shows that the
    // ampersands are drawn as characters.
    EXPECT_NE(memo, DrawnCell(r, base, grid->font(), text, r.adjusted(2, 2, -2, -2),
                              memoFlags | Qt::TextShowMnemonic, "Tom & Jerry &Co\nsecond line"));
    // The default cell text.
    const QImage name = PaintedCell(grid, 1, 1, &r);
    // The default text rect is 2 pixels in from the top left and 1 from the right and bottom: a
    // cell 120 wide gets text from x 2 to x 119.
    const QRect textRect(2, 2, r.width() - 3, r.height() - 3);
    const int cellFlags = Qt::TextWordWrap | Qt::TextExpandTabs | Qt::AlignLeft | Qt::AlignTop;
    EXPECT_EQ(name, DrawnCell(r, base, grid->font(), text, textRect, cellFlags, "R&D"));
    EXPECT_NE(name,
              DrawnCell(r, base, grid->font(), text, textRect, cellFlags | Qt::TextShowMnemonic, "R&D"));
    // The memo flags must carry neither mnemonic flag, so an ampersand is never hidden or
    // underlined.
    EXPECT_EQ(mhgrids_detail::GridDelegate::MemoTextFlags() & (Qt::TextShowMnemonic | Qt::TextHideMnemonic),
              0);
}

TEST_F(GridTest, DrawCellHandlerReadsThePaintedRowAndMayRepaintTheCell) {
    AddColumns();
    grid->SetDataSource(&data.Source);
    // The cursor is on record 10; painting must leave it there.
    data.DataSet.SetRecNo(10);
    std::map<int, QString> seen;
    // While the handler runs, fields read the painted row, so each id seen must come with its own
    // name.
    grid->OnDrawColumnCell = [&](TmhDBGrid& g, TmhCellCanvas& canvas, const QRect& rect, int dataCol,
                                 T__Column* column, TGridDrawState state) {
        (void)state;
        if (dataCol != 0)
            return;
        const int id = column->Field()->AsInteger();
        seen[id] = g.Columns()[1]->Field()->AsString();
        // Odd ids are painted green, even ids red.
        canvas.BrushColor = id % 2 ? QColor(200, 255, 200) : QColor(255, 200, 200);
        canvas.FillRect(rect);
        canvas.TextRect(rect, 2, 2, QString::number(id));
    };
    Show();
    seen.clear();
    // Grabbing the viewport paints every visible row and calls the handler for each.
    QImage shot = grid->viewport()->grab().toImage();
    ASSERT_FALSE(seen.empty());
    for (const auto& [id, name] : seen)
        EXPECT_EQ(name, QString("name %1").arg(id));
    // All the rows read by the handler did not move the cursor from record 10.
    EXPECT_EQ(data.DataSet.RecNo(), 10);
    // The status colours reached the screen.
    const QRect first = grid->visualRect(grid->GridModel()->index(0, 0));
    // Row 0 holds id 1 (odd, green) and row 1 holds id 2 (even, red); the pixels are taken 3 in
    // from the right edge, away from the number drawn at the left.
    EXPECT_EQ(shot.pixelColor(first.right() - 3, first.center().y()), QColor(200, 255, 200));
    const QRect second = grid->visualRect(grid->GridModel()->index(1, 0));
    EXPECT_EQ(shot.pixelColor(second.right() - 3, second.center().y()), QColor(255, 200, 200));
}

TEST_F(GridTest, WithoutDefaultDrawingOnlyTheHandlerPaintsTheCell) {
    AddColumns();
    grid->SetDataSource(&data.Source);
    Show();
    std::vector<QString> names;
    grid->OnDrawColumnCell = [&](TmhDBGrid&, TmhCellCanvas&, const QRect&, int dataCol, T__Column* column,
                                 TGridDrawState) {
        // Records the name seen on each call for column 1.
        if (dataCol == 1)
            names.push_back(column->Field()->AsString());
    };
    EXPECT_TRUE(grid->DefaultDrawing());
    QRect r;
    const QImage drawn = PaintedCell(grid, 1, 1, &r);
    // With default drawing off, the grid leaves the cell to the handler.
    grid->SetDefaultDrawing(false);
    const QImage handlerOnly = PaintedCell(grid, 1, 1, &r);
    QImage untouched(r.size(), QImage::Format_ARGB32);
    untouched.fill(Qt::black);
    // With default drawing the cell differs from black; without it, and with a handler that paints
    // nothing, every pixel stays black.
    EXPECT_NE(drawn, untouched);
    EXPECT_EQ(handlerOnly, untouched);
    // The handler still reads the painted row.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "name 2");
    EXPECT_EQ(names[1], "name 2");
}

TEST_F(GridTest, WithoutDefaultDrawingMemoCellsStillShowTheirWrappedText) {
    AddColumns();
    grid->SetDataSource(&data.Source);
    Show();
    // Record 2, row 1, gets a two-line note with a CRLF.
    data.SetNote(2, "first line\r\nsecond line");
    grid->SetDefaultRowHeight(grid->DefaultRowHeight() * 3);
    QCoreApplication::processEvents();
    // A handler that only looks, as handlers that paint some columns themselves do for the rest.
    int handled = 0;
    grid->OnDrawColumnCell = [&](TmhDBGrid&, TmhCellCanvas&, const QRect&, int dataCol, T__Column*,
                                 TGridDrawState) { handled += dataCol == 2 ? 1 : 0; };
    // Default drawing is off, yet the memo cell below must still show its text.
    grid->SetDefaultDrawing(false);
    QRect r;
    const QImage memo = PaintedCell(grid, 1, 2, &r);
    // The handler was called once, for the memo cell.
    EXPECT_EQ(handled, 1);
    // The BLOB's text on its two lines inside the 2-pixel margin, as with the default drawing.
    const QColor base = grid->palette().color(QPalette::Base);
    const QColor text = grid->palette().color(QPalette::Text);
    const int memoFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
    EXPECT_EQ(memo, DrawnCell(r, base, grid->font(), text, r.adjusted(2, 2, -2, -2), memoFlags,
                              "first line\nsecond line"));
    // The picture differs from the text joined by a space, so the CRLF became a real line break.
    EXPECT_NE(memo, DrawnCell(r, base, grid->font(), text, r.adjusted(2, 2, -2, -2), memoFlags,
                              "first line second line"));
    grid->SetDefaultDrawing(true);
    // Turning default drawing back on gives the same image, so memo cells paint alike either way.
    EXPECT_EQ(PaintedCell(grid, 1, 2, &r), memo);
}

// A stored text of megabytes paints as quickly as a short one, and shows what its start shows:
// only what the cell has room for is laid out.
TEST_F(GridTest, AHugeMemoTextPaintsOnlyWhatTheCellShows) {
    AddColumns();
    grid->SetDataSource(&data.Source);
    Show();
    grid->SetDefaultRowHeight(grid->DefaultRowHeight() * 3);
    // The first line is followed by about 8 million characters of repeated short words (8 << 20 is
    // 8388608).
    QString huge = QStringLiteral("first line\r\n");
    huge.reserve(8 << 20);
    while (huge.size() < (8 << 20))
        huge += QStringLiteral("ab cd ef ");
    data.SetNote(2, huge);
    QCoreApplication::processEvents();
    const QColor base = grid->palette().color(QPalette::Base);
    const QColor text = grid->palette().color(QPalette::Text);
    const int memoFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
    // The same check runs with default drawing on and off.
    for (const bool defaultDrawing : {true, false}) {
        SCOPED_TRACE(defaultDrawing ? "default drawing" : "no default drawing");
        grid->SetDefaultDrawing(defaultDrawing);
        QRect r;
        QElapsedTimer timer;
        timer.start();
        const QImage cell = PaintedCell(grid, 1, 2, &r);
        // Each paint of the huge cell must take under 2 seconds.
        EXPECT_LT(timer.elapsed(), 2000);
        // The reference draws only the first line and the 4000 characters after the 12-character
        // "first line\r\n"; the images match because the cell shows nothing beyond them.
        EXPECT_EQ(cell, DrawnCell(r, base, grid->font(), text, r.adjusted(2, 2, -2, -2), memoFlags,
                                  QStringLiteral("first line\n") + huge.mid(12, 4000)));
    }
}

// -------------------------------------------------------------------------------------------
// Editors

TEST_F(GridTest, MemoEditorCoversAClickedMemoCellAndHidesOnMoves) {
    AddColumns();
    grid->SetDataSource(&data.Source);
    // The column's colour is set to check that the memo editor uses it as its background.
    grid->Columns()[2]->SetColor(QColor(250, 240, 200));
    Show();
    // Row 3, column 2 is the note of record 4.
    Click(3, 2);
    TmhTntDBMemo* memo = grid->MemoEditor();
    ASSERT_NE(memo, nullptr);
    EXPECT_TRUE(memo->isVisible());
    EXPECT_TRUE(memo->hasFocus());
    EXPECT_EQ(memo->toPlainText(), QString("note 4"));
    EXPECT_EQ(memo->TypeBlob(), edsWideString);
    EXPECT_EQ(memo->palette().color(QPalette::Base), QColor(250, 240, 200));
    const QRect cell = grid->visualRect(grid->GridModel()->index(3, 2));
    const QPoint topLeft = grid->viewport()->mapTo(&window, cell.topLeft());
    // The editor sits at the cell's top left in window coordinates and is 4 pixels wider and
    // taller than the cell.
    EXPECT_EQ(memo->geometry(), QRect(topLeft, QSize(cell.width() + 4, cell.height() + 4)));

    // Typing edits the field of the current record.
    QTest::keyClick(memo, Qt::Key_End);
    // End first, so the "!" is added after "note 4".
    QTest::keyClicks(memo, "!");
    // Post writes the editor's text into the BLOB as wide text.
    data.DataSet.Post();
    EXPECT_EQ(GetBlobAsWide(data.DataSet.FieldByName("note")), QString("note 4!"));
    EXPECT_FALSE(memo->isVisible()); // the post refreshed the grid

    // Another column hides it.
    Click(3, 2);
    ASSERT_TRUE(memo->isVisible());
    // Selecting another column hides the editor, as moving to another record does.
    grid->SetSelectedIndex(1);
    EXPECT_FALSE(memo->isVisible());
    // Another record hides it.
    Click(3, 2);
    ASSERT_TRUE(memo->isVisible());
    data.DataSet.Next();
    EXPECT_FALSE(memo->isVisible());
}

TEST_F(GridTest, GridWithoutEditingNeverShowsAnEditor) {
    AddColumns();
    // dgEditing is cleared before binding, so no editor may open at any point.
    grid->SetOptions(grid->Options() & ~dgEditing);
    grid->SetDataSource(&data.Source);
    Show();
    std::vector<QString> clicked;
    // Records each cell click by its column's field name.
    grid->OnCellClick = [&](T__Column* c) { clicked.push_back(c->FieldName()); };
    Click(2, 2);
    EXPECT_EQ(grid->MemoEditor(), nullptr);
    grid->setFocus();
    // Typing and F2 must neither open an editor nor put the data set into edit.
    QTest::keyClicks(grid, "abc");
    QTest::keyClick(grid, Qt::Key_F2);
    EXPECT_FALSE(grid->EditorMode());
    EXPECT_EQ(data.DataSet.State(), dsBrowse);
    // The click still reaches OnCellClick, once, for the note column.
    EXPECT_EQ(clicked, std::vector<QString>{"note"});
}

TEST_F(GridTest, InPlaceEditingWritesTheFieldOnPost) {
    AddColumns();
    grid->SetDataSource(&data.Source);
    Show();
    // Row 1, column 1 is the name of record 2.
    Click(1, 1);
    grid->setFocus();
    // F2 opens the in-place editor and puts the data set into edit.
    QTest::keyClick(grid, Qt::Key_F2);
    ASSERT_TRUE(grid->EditorMode());
    EXPECT_EQ(data.DataSet.State(), dsEdit);
    // The editor is taken as whatever widget now has focus.
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClicks(editor, "X");
    data.DataSet.Post(); // asks the grid for the pending text
    // The typed X follows the old text, "name 2".
    EXPECT_EQ(data.DataSet.FieldByName("name")->AsString(), QString("name 2X"));
    // Escape in the grid cancels an edit.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_F2);
    editor = QApplication::focusWidget();
    QTest::keyClicks(editor, "zzz");
    // The first Escape goes to the editor and the second to the grid; after both, the data set is
    // back in browse and "zzz" is dropped.
    QTest::keyClick(editor, Qt::Key_Escape);
    QTest::keyClick(grid, Qt::Key_Escape);
    EXPECT_EQ(data.DataSet.State(), dsBrowse);
    EXPECT_EQ(data.DataSet.FieldByName("name")->AsString(), QString("name 2X"));
}

// Down after typing into a row posts it and moves on, and from the last row of a grid that edits
// goes on to a new row; a new row without changes is dropped again. Up posts a typed row too. The text is typed into the
// cell (the first key opens the in-place editor) and taken over by Down itself or by Enter first.
TEST_F(GridTest, DownPostsATypedRowAndFromTheLastRowAppendsANewOne) {
    // Each case names the row typed into, how the typing starts and ends, and what must follow the
    // Down key.
    struct Case {
        const char* name;
        int recNo;        // the row typed into (1-based); 31: a new row after the last one
        bool insert;      // a new row inserted before row recNo with the Insert key
        bool enter;       // Enter before Down
        int postedAt;     // where the typed row is then (0-based)
        QString stored;   // its name
        bool appended;    // a new row follows
    };
    // recNo 31 lies past the 30 rows, so Down from the last row first starts a new row; the posted
    // row of recNo 5 is at index 4.
    const Case cases[] = {
        {"a new last row, Down alone", 31, false, false, 30, "typed", true},
        {"a new last row, Enter then Down", 31, false, true, 30, "typed", true},
        {"the last row changed", 30, false, false, 29, "name 30typed", true},
        {"the last row changed, Enter then Down", 30, false, true, 29, "name 30typed", true},
        {"a row in the middle", 5, false, false, 4, "name 5typed", false},
        {"a row in the middle, Enter then Down", 5, false, true, 4, "name 5typed", false},
        {"a new row inserted in the middle", 5, true, false, 4, "typed", false},
    };
    AddColumns();
    grid->SetDataSource(&data.Source);
    Show();
    // The field index of name, for reading stored values by record without moving the cursor.
    const int name = data.DataSet.FieldByName("name")->Index();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh 30-row set for each case, so rows added by an earlier case do not shift the
        // indices of later ones.
        Conclusions fresh{30};
        grid->SetDataSource(&fresh.Source);
        TDataSet& ds = fresh.DataSet;
        const auto nameAt = [&](int record) {
            // An index past the records gives "(none)", so a missing row shows up in the failure
            // message instead of being read.
            return record < ds.RecordCount() ? ds.ValueAt(record, name).ToVariant().toString() : QString("(none)");
        };
        grid->setFocus();
        // The cursor is on the typed row; a new last row starts from row 30.
        ds.SetRecNo(std::min(c.recNo, 30));
        // Column 1 is the name column.
        grid->SetSelectedIndex(1);
        QCoreApplication::processEvents();
        // Down on the last row puts the data set into insert; the first key goes to the grid and
        // opens the in-place editor, the rest go to that editor.
        if (c.recNo > 30) {
            QTest::keyClick(grid, Qt::Key_Down);
            ASSERT_EQ(ds.State(), dsInsert);
            QTest::keyClicks(grid, "t");
            QTest::keyClicks(QApplication::focusWidget(), "yped");
        } else if (c.insert) {
            QTest::keyClick(grid, Qt::Key_Insert);
            ASSERT_EQ(ds.State(), dsInsert);
            QTest::keyClicks(grid, "t");
            QTest::keyClicks(QApplication::focusWidget(), "yped");
        } else {
            // F2 opens the editor on the existing text and End puts the caret after it, so "typed"
            // is appended: "name 30typed".
            QTest::keyClick(grid, Qt::Key_F2);
            ASSERT_TRUE(grid->EditorMode());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
            QTest::keyClicks(QApplication::focusWidget(), "typed");
        }
        ASSERT_TRUE(grid->EditorMode());
        // Enter closes the editor but leaves the record modified and not posted, so Down must post
        // it.
        if (c.enter) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QCoreApplication::processEvents();
            EXPECT_FALSE(grid->EditorMode());
            EXPECT_TRUE(ds.Modified());
        }
        // Down is sent to whatever has focus, the editor or the grid.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCoreApplication::processEvents();

        EXPECT_FALSE(grid->EditorMode());
        EXPECT_EQ(QApplication::focusWidget(), grid);
        // 31 rows when the case added a row, otherwise 30.
        const int rows = c.recNo > 30 || c.insert ? 31 : 30;
        EXPECT_EQ(nameAt(c.postedAt), c.stored);
        // When the typed row was the last one, Down posts it and starts another new row at index
        // rows, shown with the insert indicator.
        if (c.appended) {
            EXPECT_EQ(ds.State(), dsInsert);
            EXPECT_EQ(ds.RecordCount(), rows + 1);
            EXPECT_EQ(ds.CurrentIndex(), rows);
            EXPECT_EQ(grid->currentIndex().row(), rows);
            EXPECT_EQ(grid->IndicatorOf(rows), TmhDBGrid::inInsert);
            // The new row untouched, Down drops it again and the posted row stays.
            QTest::keyClick(grid, Qt::Key_Down);
            // The untouched new row is dropped by the second Down, leaving the cursor on the
            // posted row.
            EXPECT_EQ(ds.State(), dsBrowse);
            EXPECT_EQ(ds.RecordCount(), rows);
            EXPECT_EQ(ds.CurrentIndex(), rows - 1);
        } else {
            EXPECT_EQ(ds.State(), dsBrowse);
            EXPECT_EQ(ds.RecordCount(), rows);
            // Otherwise the cursor moves to the row after the posted one.
            EXPECT_EQ(ds.CurrentIndex(), c.postedAt + 1);
            EXPECT_EQ(grid->currentIndex().row(), c.postedAt + 1);
        }
        // The posted text is checked again after everything Down did.
        EXPECT_EQ(nameAt(c.postedAt), c.stored);
        // The grid goes back to data before fresh goes out of scope, so it never keeps a destroyed
        // source.
        grid->SetDataSource(&data.Source);
    }
    // Up after typing into a new last row posts it as well.
    {
        Conclusions fresh{30};
        grid->SetDataSource(&fresh.Source);
        TDataSet& ds = fresh.DataSet;
        grid->setFocus();
        ds.Last();
        grid->SetSelectedIndex(1);
        // Down from the last record starts a new row; "u" opens the editor and "p" goes into it.
        QTest::keyClick(grid, Qt::Key_Down);
        ASSERT_EQ(ds.State(), dsInsert);
        QTest::keyClicks(grid, "u");
        QTest::keyClicks(QApplication::focusWidget(), "p");
        // Up from the editor posts the new row "up" at index 30 and moves the cursor to 29.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QCoreApplication::processEvents();
        EXPECT_EQ(ds.State(), dsBrowse);
        ASSERT_EQ(ds.RecordCount(), 31);
        EXPECT_EQ(ds.ValueAt(30, name).ToVariant().toString(), QString("up"));
        EXPECT_EQ(ds.CurrentIndex(), 29);
        grid->SetDataSource(&data.Source);
    }
    // A grid that does not edit appends nothing.
    grid->SetOptions(grid->Options() & ~dgEditing);
    // Down from the last record of a grid without dgEditing leaves the data set in browse with 30
    // records.
    data.DataSet.Last();
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(data.DataSet.State(), dsBrowse);
    EXPECT_EQ(data.DataSet.RecordCount(), 30);
}

// Each case makes one of the grid, the columns or the fields read-only.
struct ReadOnlyCase {
    const char* name;
    bool grid, column, field;
    bool memoEdits; // the memo editor follows dgEditing alone, the field's ReadOnly aside
};

TEST_F(GridTest, ReadOnlyStopsTheInPlaceEditorButTheMemoEditorOnlyForAReadOnlyField) {
    AddColumns();
    grid->SetDataSource(&data.Source);
    Show();
    // Only the read-only field stops the memo editor from editing.
    const ReadOnlyCase cases[] = {{"grid", true, false, false, true},
                                  {"column", false, true, false, true},
                                  {"field", false, false, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The flags are applied to the name and note columns, 1 and 2, and to their fields.
        grid->SetReadOnly(c.grid);
        for (int i = 1; i <= 2; ++i) {
            grid->Columns()[i]->SetReadOnly(c.column);
            grid->Columns()[i]->Field()->SetReadOnly(c.field);
        }
        // The in-place editor does not open.
        Click(1, 1);
        // The model reports the cell as not editable.
        EXPECT_FALSE(grid->GridModel()->flags(grid->GridModel()->index(1, 1)) & Qt::ItemIsEditable);
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_F2);
        QTest::keyClicks(grid, "abc");
        EXPECT_FALSE(grid->EditorMode());
        EXPECT_EQ(data.DataSet.State(), dsBrowse);
        // The memo editor shows the text; it edits the field unless the field is read-only.
        Click(1, 2);
        ASSERT_NE(grid->MemoEditor(), nullptr);
        EXPECT_TRUE(grid->MemoEditor()->isVisible());
        QTest::keyClick(grid->MemoEditor(), Qt::Key_End);
        QTest::keyClicks(grid->MemoEditor(), "xyz");
        // When the memo edits, the text changes and the data set enters edit; the text is posted,
        // then restored with SetNote so the next case starts from "note 2".
        if (c.memoEdits) {
            EXPECT_EQ(grid->MemoEditor()->toPlainText(), QString("note 2xyz"));
            EXPECT_EQ(data.DataSet.State(), dsEdit);
            data.DataSet.Post();
            EXPECT_EQ(GetBlobAsWide(data.DataSet.FieldByName("note")), QString("note 2xyz"));
            data.SetNote(2, "note 2");
            grid->setFocus();
            QCoreApplication::processEvents();
        } else {
            // In a read-only memo, Return adds no line and the text stays "note 2".
            QTest::keyClick(grid->MemoEditor(), Qt::Key_Return);
            EXPECT_EQ(grid->MemoEditor()->toPlainText(), QString("note 2"));
            EXPECT_EQ(data.DataSet.State(), dsBrowse);
        }
        // A read-only grid inserts and deletes no records either.
        if (c.grid) {
            // Insert and Ctrl+Delete change nothing in a read-only grid.
            grid->setFocus();
            QTest::keyClick(grid, Qt::Key_Insert);
            QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
            EXPECT_EQ(data.DataSet.State(), dsBrowse);
            EXPECT_EQ(data.DataSet.RecordCount(), 30);
        }

        // Every flag is cleared, so the next case starts from an editable grid.
        grid->SetReadOnly(false);
        for (int i = 1; i <= 2; ++i) {
            grid->Columns()[i]->SetReadOnly(false);
            grid->Columns()[i]->Field()->SetReadOnly(false);
        }
    }
    // Editable again.
    Click(1, 2);
    // After the loop the memo edits again and puts the data set into edit.
    QTest::keyClick(grid->MemoEditor(), Qt::Key_End);
    QTest::keyClicks(grid->MemoEditor(), "!");
    EXPECT_EQ(data.DataSet.State(), dsEdit);
}

TEST_F(GridTest, CtrlDeleteAsksInRussianBeforeDeleting) {
    AddColumns();
    grid->SetDataSource(&data.Source);
    // dgConfirmDelete makes Ctrl+Delete ask first.
    grid->SetOptions(grid->Options() | dgConfirmDelete);
    Show();
    grid->setFocus();
    // The scripted prompter, kept in place by the scope object, answers message boxes with the
    // queued answers.
    platform::ScriptedPrompter prompter;
    platform::ScopedPrompter scope(prompter);
    // Cancel first, so the record is kept; then OK, so it is deleted and 29 remain.
    prompter.AnswerMessageBox(platform::IDCANCEL);
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(data.DataSet.RecordCount(), 30);
    prompter.AnswerMessageBox(platform::IDOK);
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(data.DataSet.RecordCount(), 29);
    // Both prompts carried the same Russian text.
    EXPECT_EQ(prompter.TextsOf(platform::PromptKind::MessageBox),
              (QStringList{QStringLiteral("Удалить запись?"), QStringLiteral("Удалить запись?")}));
}

TEST_F(GridTest, LeavingTheGridCancelsAnUntouchedNewRecord) {
    AddColumns();
    grid->SetDataSource(&data.Source);
    Show();
    grid->setFocus();
    QCoreApplication::processEvents();
    // Insert starts a new record that is never changed.
    QTest::keyClick(grid, Qt::Key_Insert);
    ASSERT_EQ(data.DataSet.State(), dsInsert);
    // Moving focus to the other widget cancels the untouched new record, so 30 records remain.
    other->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(data.DataSet.State(), dsBrowse);
    EXPECT_EQ(data.DataSet.RecordCount(), 30);
}

// -------------------------------------------------------------------------------------------
// Titles and the wheel

TEST_F(GridTest, TitleClickNamesTheColumnAndLeavesTheCursor) {
    AddColumns();
    grid->SetDataSource(&data.Source);
    // The cursor is on record 7; a title click must leave it there.
    data.DataSet.SetRecNo(7);
    Show();
    std::vector<QString> clicked;
    grid->OnTitleClick = [&](T__Column* c) { clicked.push_back(c->FieldName()); };
    QHeaderView* titles = grid->horizontalHeader();
    // x is the middle of section 1 in the header viewport's coordinates.
    const int x = titles->sectionViewportPosition(1) + titles->sectionSize(1) / 2;
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, titles->height() / 2));
    EXPECT_EQ(clicked, std::vector<QString>{"name"});
    EXPECT_EQ(data.DataSet.RecNo(), 7);
    // MouseCoord takes grid coordinates, so the header's offset is added; 2 pixels below its top
    // lies in the title row, Y 0.
    const TGridCoord title = grid->MouseCoord(titles->geometry().left() + x, titles->geometry().top() + 2);
    EXPECT_EQ(title.Y, 0);
    EXPECT_EQ(title.X, 2); // behind the indicator column
}

void Wheel(QWidget* target, int delta) {
    const QPoint pos = target->rect().center();
    // A wheel event at the widget's centre with only a vertical angle delta, no pixel delta and no
    // inversion.
    QWheelEvent e(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &e);
}

TEST_F(GridTest, WheelMovesOneRecordPerNotchUnlessTheHandlerTakesIt) {
    AddColumns();
    grid->SetDataSource(&data.Source);
    data.DataSet.SetRecNo(10);
    Show();
    // One notch towards the user moves from record 10 to 11, and two notches away (240) move back
    // to 9.
    Wheel(grid->viewport(), -120); // towards the user
    EXPECT_EQ(data.DataSet.RecNo(), 11);
    Wheel(grid->viewport(), 240);
    EXPECT_EQ(data.DataSet.RecNo(), 9);
    // Half notches add up: the first 60 alone does nothing, and the second completes a notch,
    // moving 9 to 8.
    Wheel(grid->viewport(), 60); // half a notch
    EXPECT_EQ(data.DataSet.RecNo(), 9);
    Wheel(grid->viewport(), 60);
    EXPECT_EQ(data.DataSet.RecNo(), 8);

    std::vector<int> deltas;
    // The handler sets handled, so the grid does not scroll and the record stays 8.
    grid->OnMouseWheel = [&](TmhDBGrid&, Qt::KeyboardModifiers, int delta, const QPoint&, bool& handled) {
        deltas.push_back(delta);
        handled = true;
    };
    Wheel(grid->viewport(), -120);
    // A wheel over the title row reaches the handler too, with its delta as sent.
    Wheel(grid->horizontalHeader()->viewport(), 120);
    EXPECT_EQ(data.DataSet.RecNo(), 8);
    EXPECT_EQ(deltas, (std::vector<int>{-120, 120}));
}

} // namespace
