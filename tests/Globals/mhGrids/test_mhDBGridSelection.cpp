// The grid's multi-selection of rows (bookmarks), the pictures of its indicator column and
// its limit of columns.

#include "mhExtraDBGrids.h"
#include "mhGridParts.h"
#include "GridFixture.h"

#include "ScriptedPrompter.h"

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

using namespace gridtest;

namespace {

// Each test gets a fixture with a grid of two columns over twelve records, with multi-select and
// always-show-selection switched on. The grid is parented to the window, so Qt deletes it along
// with the window.
class SelectionTest : public ::testing::Test, protected WithApp {
protected:
    void SetUp() override {
        window.resize(500, 400);
        grid = new TmhDBGrid(&window);
        grid->setGeometry(10, 10, 450, 350);
        grid->Columns().Add("id", "№", 40);
        grid->Columns().Add("name", "Имя", 120);
        // The two flags are ORed into the existing options rather than replacing them, so the
        // default options stay on; the column-limit test relies on dgIndicator still being set.
        grid->SetOptions(grid->Options() | dgMultiSelect | dgAlwaysShowSelection);
        grid->SetDataSource(&data.Source);
        window.show();
        // An ASSERT in SetUp stops the test when the window is never exposed. The processEvents
        // afterwards lets the grid lay out its rows before visualRect is read.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
    }
    // Clicks the centre of column 1 in the record's zero-based model row, so Click(5) lands on id
    // 6. processEvents lets the grid pass the click on to the data set before the next check.
    void Click(int record, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        const QPoint p = grid->visualRect(grid->GridModel()->index(record, 1)).center();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, mods, p);
        QCoreApplication::processEvents();
    }
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(grid, static_cast<Qt::Key>(key), mods);
        QCoreApplication::processEvents();
    }
    // The ids of the selected records, in record order, read through the bookmarks.
    std::vector<int> SelectedIds() {
        // Assumes that record i holds id i+1. The bookmark walk below checks that assumption
        // against the id field, so a wrong id order fails here.
        std::vector<int> ids;
        for (int i = 0; i < data.DataSet.RecordCount(); ++i)
            if (grid->SelectedRows().RowSelected(i))
                ids.push_back(i + 1);
        // The bookmarks themselves lead to the same records.
        std::vector<int> viaBookmarks;
        // Saves the cursor position so that walking the bookmarks leaves RecNo as the checks after
        // the call expect.
        const TBookmark back = data.DataSet.GetBookmark();
        for (int i = 0; i < grid->SelectedRows().Count(); ++i) {
            data.DataSet.GotoBookmark(grid->SelectedRows()[i]);
            viaBookmarks.push_back(data.DataSet.FieldByName("id")->AsInteger());
        }
        data.DataSet.GotoBookmark(back);
        // The list is only compared as a set of ids, so the bookmark ids are sorted to match ids,
        // which is built in record order.
        std::sort(viaBookmarks.begin(), viaBookmarks.end());
        EXPECT_EQ(viaBookmarks, ids);
        return ids;
    }

    Conclusions data{12};
    QWidget window;
    TmhDBGrid* grid = nullptr;
};

// Clicks move the cursor as well as selecting. Model rows are zero-based, so Click(2) selects id 3
// and makes it current, which CurrentRowSelected confirms.
TEST_F(SelectionTest, ClicksAndShiftArrowsSelectRows) {
    grid->setFocus();
    Click(2);
    EXPECT_EQ(SelectedIds(), (std::vector<int>{3}));
    EXPECT_TRUE(grid->SelectedRows().CurrentRowSelected());
    Click(5, Qt::ControlModifier);
    Click(7, Qt::ControlModifier);
    EXPECT_EQ(SelectedIds(), (std::vector<int>{3, 6, 8}));
    // Ctrl+click on a selected row drops it.
    Click(5, Qt::ControlModifier);
    EXPECT_EQ(SelectedIds(), (std::vector<int>{3, 8}));
    // Dropping a row with Ctrl+click still moves the cursor onto it. Row 5 is RecNo 6, which is
    // now current and unselected.
    EXPECT_EQ(data.DataSet.RecNo(), 6);
    EXPECT_FALSE(grid->SelectedRows().CurrentRowSelected());
    // A plain click selects its row alone.
    Click(1);
    EXPECT_EQ(SelectedIds(), (std::vector<int>{2}));

    // Shift+Down extends from where it began; Shift+Up back towards it drops rows again.
    Key(Qt::Key_Down, Qt::ShiftModifier);
    Key(Qt::Key_Down, Qt::ShiftModifier);
    Key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(SelectedIds(), (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(data.DataSet.RecNo(), 5);
    Key(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(SelectedIds(), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(data.DataSet.RecNo(), 4);
    // Past the anchor upwards.
    Key(Qt::Key_Up, Qt::ShiftModifier);
    Key(Qt::Key_Up, Qt::ShiftModifier);
    Key(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(SelectedIds(), (std::vector<int>{1, 2}));
    EXPECT_EQ(data.DataSet.RecNo(), 1);
    // A move without Shift drops the selection.
    Key(Qt::Key_Down);
    EXPECT_EQ(SelectedIds(), std::vector<int>{});
    EXPECT_EQ(data.DataSet.RecNo(), 2);

    // Without dgMultiSelect clicks select nothing, and switching it off empties the list.
    Click(4, Qt::ControlModifier);
    ASSERT_EQ(grid->SelectedRows().Count(), 1);
    grid->SetOptions(grid->Options() & ~dgMultiSelect);
    EXPECT_EQ(grid->SelectedRows().Count(), 0);
    Click(6, Qt::ControlModifier);
    EXPECT_EQ(grid->SelectedRows().Count(), 0);
}

TEST_F(SelectionTest, SelectedRowsArePaintedHighlighted) {
    // No record has been moved to yet, so the cursor is on record 1. Moving to record 8 afterwards
    // shows that the highlight comes from the selection, not from the cursor.
    grid->SelectedRows().SetCurrentRowSelected(true); // record 1
    data.DataSet.SetRecNo(5);
    grid->SelectedRows().SetCurrentRowSelected(true);
    data.DataSet.SetRecNo(8);
    QCoreApplication::processEvents();
    const QImage image = grid->viewport()->grab().toImage();
    const QColor highlight = grid->palette().color(QPalette::Highlight);
    const QColor base = grid->palette().color(QPalette::Base);
    auto background = [&](int record) {
        const QRect r = grid->visualRect(grid->GridModel()->index(record, 1));
        return image.pixelColor(r.right() - 3, r.bottom() - 2);
    };
    // background() takes zero-based rows: 0 and 4 are the selected ids 1 and 5, while 2 and 6 are
    // unselected rows that must keep the base colour.
    EXPECT_EQ(background(0), highlight);
    EXPECT_EQ(background(4), highlight);
    EXPECT_EQ(background(2), base);
    EXPECT_EQ(background(6), base);
}

TEST_F(SelectionTest, CtrlDeleteDeletesTheSelectedRecordsAfterAskingInRussian) {
    grid->setFocus();
    // Selects ids 2, 4 and 10: the plain click starts a new selection and the Ctrl+clicks add to
    // it.
    Click(1);
    Click(3, Qt::ControlModifier);
    Click(9, Qt::ControlModifier);
    platform::ScriptedPrompter prompter;
    platform::ScopedPrompter scope(prompter);
    // The first answer is Cancel, so the record count and the three bookmarks must stay unchanged.
    // The same question is asked again when the answer is OK.
    prompter.AnswerMessageBox(platform::IDCANCEL);
    Key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(data.DataSet.RecordCount(), 12);
    EXPECT_EQ(grid->SelectedRows().Count(), 3);
    prompter.AnswerMessageBox(platform::IDOK);
    Key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(prompter.TextsOf(platform::PromptKind::MessageBox),
              (QStringList{QStringLiteral("Удалить все выбранные записи?"),
                           QStringLiteral("Удалить все выбранные записи?")}));
    EXPECT_EQ(grid->SelectedRows().Count(), 0);
    std::vector<int> left;
    for (data.DataSet.First(); !data.DataSet.Eof(); data.DataSet.Next())
        left.push_back(data.DataSet.FieldByName("id")->AsInteger());
    // Ids 2, 4 and 10 are gone, leaving nine of the twelve records. The deletion also emptied the
    // bookmark list.
    EXPECT_EQ(left, (std::vector<int>{1, 3, 5, 6, 7, 8, 9, 11, 12}));
    // With nothing selected the question is the one of a single record.
    prompter.AnswerMessageBox(platform::IDCANCEL);
    Key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(prompter.TextsOf(platform::PromptKind::MessageBox).last(), QStringLiteral("Удалить запись?"));
}

TEST_F(SelectionTest, RefreshDropsGoneRecordsAndClosingEmptiesTheList) {
    // Selects ids 2, 4 and 6. The delete below removes id 4 and the filter hides id 6, leaving
    // only id 2 reachable.
    for (int recNo : {2, 4, 6}) {
        data.DataSet.SetRecNo(recNo);
        grid->SelectedRows().SetCurrentRowSelected(true);
    }
    ASSERT_EQ(grid->SelectedRows().Count(), 3);
    // A record deleted by the program and one filtered out.
    data.DataSet.SetRecNo(4);
    data.DataSet.Delete();
    data.DataSet.SetFilter([](const TDataSet& ds) { return ds.FieldByName("id")->AsInteger() != 6; }, "not6");
    data.DataSet.SetFiltered(true);
    // Refresh returns true when it dropped bookmarks. The second call has nothing left to drop and
    // returns false.
    EXPECT_TRUE(grid->SelectedRows().Refresh());
    EXPECT_EQ(SelectedIds(), (std::vector<int>{2}));
    EXPECT_FALSE(grid->SelectedRows().Refresh());
    data.DataSet.Close();
    EXPECT_EQ(grid->SelectedRows().Count(), 0);
}

TEST_F(SelectionTest, RecordsReadAnewAreNotTheSelectedOnes) {
    for (int recNo : {1, 2}) {
        data.DataSet.SetRecNo(recNo);
        grid->SelectedRows().SetCurrentRowSelected(true);
    }
    // New records in place of the old ones: the bookmarks name none of them.
    data.DataSet.EmptyDataSet();
    for (int i = 1; i <= 3; ++i) {
        data.DataSet.Append();
        data.DataSet.FieldByName("id")->SetAsInteger(100 + i);
        data.DataSet.Post();
    }
    // The list still holds two old bookmarks, yet none of the new rows (ids 101 to 103) counts as
    // selected. Refresh then drops both bookmarks.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(grid->SelectedRows().RowSelected(i)) << i;
    EXPECT_TRUE(grid->SelectedRows().Refresh());
    EXPECT_EQ(grid->SelectedRows().Count(), 0);
}

TEST_F(SelectionTest, IndicatorShowsItsPictureForEachRowState) {
    // Five 6 x 11 pictures, all different.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const QBitmap& b = grid->IndicatorImage(i);
        ASSERT_FALSE(b.isNull());
        EXPECT_EQ(b.size(), QSize(6, 11));
        for (int j = 0; j < i; ++j)
            EXPECT_NE(b.toImage(), grid->IndicatorImage(j).toImage());
    }
    // The arrow points right: its widest row is the middle one.
    const QImage arrow = grid->IndicatorImage(TmhDBGrid::inArrow).toImage().convertToFormat(QImage::Format_Mono);
    auto setBits = [&](int y) {
        int n = 0;
        for (int x = 0; x < 6; ++x)
            n += arrow.pixelIndex(x, y) == 1 ? 1 : 0;
        return n;
    };
    // Row 5 of the 11 rows is the middle one and holds the widest line, 5 pixels. Row 1 holds the
    // tip's single pixel and row 0 is empty.
    EXPECT_EQ(setBits(5), 5);
    EXPECT_EQ(setBits(1), 1);
    EXPECT_EQ(setBits(0), 0);

    // IndicatorOf takes a zero-based row, so RecNo 3 is row 2. It returns -1 for a row that shows
    // no picture.
    data.DataSet.SetRecNo(3);
    EXPECT_EQ(grid->IndicatorOf(2), TmhDBGrid::inArrow);
    EXPECT_EQ(grid->IndicatorOf(0), -1);
    grid->SelectedRows().SetCurrentRowSelected(true);
    // A row that is both current and selected shows inMultiArrow. Once the cursor moves to RecNo
    // 5, it shows inMultiDot.
    EXPECT_EQ(grid->IndicatorOf(2), TmhDBGrid::inMultiArrow);
    data.DataSet.SetRecNo(5);
    EXPECT_EQ(grid->IndicatorOf(2), TmhDBGrid::inMultiDot);
    EXPECT_EQ(grid->IndicatorOf(4), TmhDBGrid::inArrow);
    data.DataSet.Edit();
    EXPECT_EQ(grid->IndicatorOf(4), TmhDBGrid::inEdit);
    data.DataSet.Cancel();
    data.DataSet.Insert();
    EXPECT_EQ(grid->IndicatorOf(4), TmhDBGrid::inInsert);
    // The inserted row pushes the selected row down by one.
    EXPECT_EQ(grid->IndicatorOf(2), TmhDBGrid::inMultiDot);
    data.DataSet.Cancel();

    // The picture is painted in the middle of the indicator cell.
    QCoreApplication::processEvents();
    QHeaderView* indicator = grid->verticalHeader();
    const QImage shot = indicator->viewport()->grab().toImage();
    // After Cancel, row 4 is the current RecNo 5 again, so its section shows the plain arrow.
    const int top = indicator->sectionViewportPosition(4);
    const int h = indicator->sectionSize(4);
    const QColor ink = indicator->palette().color(QPalette::ButtonText);
    int inked = 0;
    for (int y = top; y < top + h; ++y)
        for (int x = 0; x < shot.width(); ++x)
            inked += shot.pixelColor(x, y) == ink ? 1 : 0;
    // The arrow's nine rows hold 1 to 5 set pixels and back down to 1, 25 in all. An exact match
    // also means nothing else in that section is drawn in ButtonText.
    EXPECT_EQ(inked, 5 + 4 + 3 + 2 + 1 + 4 + 3 + 2 + 1); // the arrow's set pixels
}

TEST_F(SelectionTest, AGridShowsAtMost256Columns) {
    grid->Columns().Clear();
    // With the indicator on, MaxGridColumns - 1 data columns already reach the 256-column limit,
    // so the next Add throws.
    for (int i = 0; i < MaxGridColumns - 1; ++i)
        grid->Columns().Add("id", QString::number(i), 20);
    try {
        grid->Columns().Add("id", "one more", 20);
        FAIL() << "no error";
    } catch (const EInvalidGridOperation& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Таблица не может показать больше 256 столбцов"));
    }
    EXPECT_EQ(grid->Columns().Count(), MaxGridColumns - 1);
    // Without the indicator there is room for one more.
    grid->SetOptions(grid->Options() & ~dgIndicator);
    // Clearing dgIndicator frees the slot the indicator took, so one more data column fits.
    EXPECT_NO_THROW(grid->Columns().Add("id", "last", 20));
}

} // namespace
