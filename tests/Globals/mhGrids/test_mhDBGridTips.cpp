// Cell tips of the wide grid: shown over cells whose text does not fit, by the column's
// ToolTipShow, hidden when the pointer leaves, goes to the indicator or the data set edits.

#include "mhExtraDBGrids.h"
#include "mhGridParts.h"
#include "GridFixture.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

using namespace gridtest;

namespace {

// The fixture has five records and four columns: id (60 px), name (40 px), a memo BLOB note (30
// px) and plain, which has a long title and ttsNoShow. Every tip test hovers model row 1.
class TipTest : public ::testing::Test, protected WithApp {
protected:
    void SetUp() override {
        window.resize(700, 500);
        grid = new TmhDBGrid(&window);
        grid->setGeometry(10, 10, 600, 400);
        // Wide Cyrillic text in the 8-bit (UTF-8) field of record 2.
        data.DataSet.SetRecNo(2);
        data.DataSet.Edit();
        data.DataSet.FieldByName("name")->SetAsString(QString::fromUtf8("Длинное имя заявителя"));
        data.DataSet.Post();
        // Returns the cursor to the first record before the grid is bound, so the hovered row is
        // not the current one.
        data.DataSet.First();

        T__Column* id = grid->Columns().Add("id", "№", 60);
        id->SetToolTipShow(ttsText);
        T__Column* name = grid->Columns().Add("name", "Имя", 40);
        name->SetToolTipShow(ttsText);
        T__Column* note = grid->Columns().Add("note", "Заметка", 30);
        note->SetEditorType(edsMemo);
        note->SetTypeBlob(edsWideString);
        note->SetToolTipShow(ttsText);
        grid->Columns().Add("plain", "Очень длинный заголовок колонки", 40)->SetToolTipShow(ttsNoShow);
        grid->SetDataSource(&data.Source);
        grid->SetToolTips(true);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Moves the pointer over the data cell (record, column), or over a title when record < 0.
    void MoveTo(int record, int column) {
        QWidget* target = nullptr;
        QPoint pos;
        if (record < 0) {
            QHeaderView* titles = grid->horizontalHeader();
            target = titles->viewport();
            pos = QPoint(titles->sectionViewportPosition(column) + titles->sectionSize(column) / 2,
                         titles->height() / 2);
        } else {
            target = grid->viewport();
            pos = grid->visualRect(grid->GridModel()->index(record, column)).center();
        }
        MoveOver(target, pos);
    }
    void MoveOver(QWidget* target, const QPoint& pos) {
        // Sends the move event directly and synchronously without moving the real pointer, so the
        // grid has finished handling it when TipWindow() is read.
        QMouseEvent e(QEvent::MouseMove, QPointF(pos), QPointF(target->mapToGlobal(pos)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &e);
    }
    // The tip is compared by its geometry in screen coordinates, so the cell is mapped from
    // viewport coordinates to global ones.
    QRect GlobalCell(int record, int column) {
        const QRect r = grid->visualRect(grid->GridModel()->index(record, column));
        return QRect(grid->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    Conclusions data{5};
    QWidget window;
    TmhDBGrid* grid = nullptr;
};

TEST_F(TipTest, LongTextInANarrowColumnShowsATipOverTheCell) {
    MoveTo(1, 1);
    QWidget* tip = grid->TipWindow();
    ASSERT_NE(tip, nullptr);
    const QString text = QString::fromUtf8("Длинное имя заявителя");
    EXPECT_EQ(grid->TipText(), text); // the UTF-8 bytes decoded
    const QRect cell = GlobalCell(1, 1);
    const QSize textSize =
        QFontMetrics(grid->font()).boundingRect(QRect(), Qt::AlignLeft | Qt::AlignTop, text).size();
    // The tip sits 1 px up and left of the cell. Its width is the larger of the text width plus 7
    // and the cell width plus 2; for a 150 px text in a 40 px cell that is 157.
    EXPECT_EQ(tip->geometry().topLeft(), cell.topLeft() - QPoint(1, 1));
    EXPECT_EQ(tip->width(), std::max(textSize.width() + 7, cell.width() + 2));
    EXPECT_EQ(tip->height(), std::max(textSize.height(), cell.height()));
    EXPECT_GE(tip->width(), cell.width());
    EXPECT_GE(tip->height(), cell.height());

    // A text that fits hides it.
    MoveTo(1, 0);
    EXPECT_EQ(grid->TipWindow(), nullptr);
}

TEST_F(TipTest, NothingShowsWithTipsOff) {
    grid->SetToolTips(false);
    MoveTo(1, 1);
    MoveTo(-1, 3);
    EXPECT_EQ(grid->TipWindow(), nullptr);
}

TEST_F(TipTest, NoShowAndBlobColumnsShowNoDataTipsButTitlesDo) {
    grid->Columns()[1]->SetToolTipShow(ttsNoShow);
    MoveTo(1, 1);
    EXPECT_EQ(grid->TipWindow(), nullptr);
    // ttsRTF on a plain text column shows no tip either.
    grid->Columns()[1]->SetToolTipShow(ttsRTF);
    MoveTo(2, 1);
    EXPECT_EQ(grid->TipWindow(), nullptr);
    MoveTo(1, 2); // ftBlob, even with wide text and ttsText
    EXPECT_EQ(grid->TipWindow(), nullptr);
    MoveTo(-1, 3); // a title that does not fit
    ASSERT_NE(grid->TipWindow(), nullptr);
    EXPECT_EQ(grid->TipText(), QString::fromUtf8("Очень длинный заголовок колонки"));
    MoveTo(-1, 0); // one that fits
    EXPECT_EQ(grid->TipWindow(), nullptr);
}

TEST_F(TipTest, IndicatorEditingAndLeavingHideTheTip) {
    MoveTo(1, 1);
    ASSERT_NE(grid->TipWindow(), nullptr);
    QHeaderView* indicator = grid->verticalHeader();
    // Row 1 of the indicator column, 3 px into its section.
    MoveOver(indicator->viewport(),
             QPoint(indicator->width() / 2, indicator->sectionViewportPosition(1) + 3));
    EXPECT_EQ(grid->TipWindow(), nullptr);

    MoveTo(1, 1);
    ASSERT_NE(grid->TipWindow(), nullptr);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(grid, &leave);
    EXPECT_EQ(grid->TipWindow(), nullptr);

    MoveTo(1, 1);
    ASSERT_NE(grid->TipWindow(), nullptr);
    // While the data set is in edit state, a move to another cell shows no tip.
    data.DataSet.Edit();
    MoveTo(2, 1);
    EXPECT_EQ(grid->TipWindow(), nullptr);
    data.DataSet.Cancel();

    // An empty data set shows none.
    data.DataSet.EmptyDataSet();
    MoveTo(-1, 3);
    EXPECT_EQ(grid->TipWindow(), nullptr);
}

TEST_F(TipTest, TipsReadRowsWithoutMovingTheCursor) {
    data.DataSet.SetRecNo(4);
    // Scrolls counts the data set's scroll notifications. An unchanged count and RecNo mean the
    // tip read row 1 without moving the cursor.
    const int scrolls = data.Scrolls;
    MoveTo(1, 1);
    ASSERT_NE(grid->TipWindow(), nullptr);
    EXPECT_EQ(data.DataSet.RecNo(), 4);
    EXPECT_EQ(data.Scrolls, scrolls);
    // The same cell again changes nothing; another cell replaces the tip.
    MoveTo(1, 1);
    EXPECT_NE(grid->TipWindow(), nullptr);
    // At 8 px even a one-digit id does not fit, so row 3 (record 4) shows the tip "4".
    grid->Columns()[0]->SetWidth(8);
    MoveTo(3, 0);
    ASSERT_NE(grid->TipWindow(), nullptr);
    EXPECT_EQ(grid->TipText(), QString("4"));
}

} // namespace
