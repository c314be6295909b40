// The list page of the conclusions inside the main window: the colours of the status column read
// back from the painted grid, sorting by title clicks in SQL and on the screen, the one-record
// moves of the mouse wheel, the jumps between linked conclusions, the own-conclusions filter, the
// enabling of the actions, the cell texts, the double click and the grid layout kept between runs.

#include "ConclusionRows.h"
#include "DataFixture.h"
#include "MainWindowFixture.h"

#include "CommonQV.h"
#include "mhGridParts.h"
#include "uFormList.h"
#include "uFormMain.h"
#include "zqFiles.h"

#include "Statement.h"

#include "WidgetLook.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>
#include <memory>

using platform::sqlite::Statement;
using qvtest::ConclusionRow;
using qvtest::kMe;
using qvtest::kOther;

namespace {

void Wheel(QWidget* target, int delta) {
    const QPoint pos = target->rect().center();
    QWheelEvent e(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &e);
}

// Counts the pixels of a part of an image that are close to black, and close to white.
struct Ink {
    int dark = 0;
    int light = 0;
};
Ink InkIn(const QImage& image, const QRect& rect) {
    Ink ink;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() < 90 && c.green() < 90 && c.blue() < 90)
                ++ink.dark;
            if (c.red() > 230 && c.green() > 230 && c.blue() > 230)
                ++ink.light;
        }
    }
    return ink;
}

class ListPage : public qvtest::MainWindowFixture {
protected:
    ListPage() : MainWindowFixture("test_uFormList") {}

    // The main window shown with the list page as its page; the list opened as aMyOnly says.
    void ShowPage() {
        // ASSERT_NO_FATAL_FAILURE inside a void helper returns only from ShowPage, so a failed
        // window setup leaves page unset or stale and the calling test keeps running.
        ASSERT_NO_FATAL_FAILURE(ShowMainWindow());
        // page is refreshed on every call because the list page is a new object after the main
        // window is destroyed and shown again, as in the layout test.
        page = FormList;
        ASSERT_TRUE(page->isVisible());
        // The rows written by the test are read when the list opens again.
        dm->ASQM.Close();
        page->aMyOnlyExecute();
        // The actions are set after the list is open, so they follow the first record of the
        // freshly opened list.
        page->SetEnableActions();
        QCoreApplication::processEvents();
    }

    // A conclusion; LastDate falls with the id, so the first list shows the ids in ascending order.
    void Row(int64_t id, int64_t status, const QString& expert = kMe, const QByteArray& ref = {}) {
        // RowWithSerial's reference number stays unless ref is given; an empty ref keeps it.
        ConclusionRow r = qvtest::RowWithSerial(id, id, status);
        if (!ref.isEmpty())
            r.ReferenceNo = ref;
        r.Expert = expert;
        // Worked numbers: ids 1 to 4 get LastDate today-1 down to today-4, so the opening list
        // shows 1, 2, 3, 4.
        r.LastDate = qvtest::TestToday() - id;
        Add(r);
    }
    // Writes a text column of a conclusion (the column name is one of this test's own).
    void SetText(int64_t id, const char* column, const QString& value) {
        // The column name is spliced into the statement text with arg, since a column cannot be a
        // bound parameter; only the value and the id are bound.
        Statement s(dm->ASQLite3DBd,
                    QStringLiteral("update mcod set %1 = :v where id = :id").arg(QLatin1String(column)));
        s.BindText(QStringLiteral(":v"), value);
        s.BindInt64(QStringLiteral(":id"), id);
        // The update goes straight to the database, so an open list shows it only once the list is
        // read again, as ShowPage does.
        s.Execute();
    }
    void Goto(int64_t id) {
        // Locate searches only the records of the list as it stands, so an id hidden by the own
        // filter fails the assertion and returns from Goto.
        ASSERT_TRUE(dm->ASQM.Locate(QStringLiteral("id"), QVariant::fromValue<qint64>(id))) << id;
        // Processing events lets the grids and the goods data set follow the new current record.
        QCoreApplication::processEvents();
    }
    int64_t CurrentId() const { return dm->ASQM.FieldByName(QStringLiteral("id"))->AsLargeInt(); }
    // The ids of the list in the order of the data set.
    QList<int64_t> Ids() const {
        QList<int64_t> ids;
        // Each record is read by position i and the id field's index, so the result follows the
        // data set's order, not the grid's.
        for (int i = 0; i < dm->ASQM.RecordCount(); ++i)
            ids << dm->ASQM.ValueAt(i, dm->ASQM.FieldByName(QStringLiteral("id"))->Index())
                       .ToVariant()
                       .toLongLong();
        return ids;
    }
    // The texts the grid shows in a column, top to bottom.
    QStringList Shown(int column) const {
        QStringList texts;
        // The texts come from the grid's model, so they are what the grid displays, not the raw
        // field values.
        auto* model = page->dbgM->GridModel();
        for (int r = 0; r < model->rowCount(); ++r)
            texts << model->data(model->index(r, column)).toString();
        return texts;
    }
    void ClickTitle(int column) {
        QHeaderView* header = page->dbgM->horizontalHeader();
        // The point is in viewport coordinates at the middle of the section, so the column must be
        // scrolled into view for the click to land on it.
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCoreApplication::processEvents();
    }
    // The image starts transparent, so a pixel the widget does not paint cannot be mistaken for a
    // colour the test expects.
    QImage Render(QWidget* widget) {
        QImage image(widget->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        widget->render(&image);
        return image;
    }

    // Set by ShowPage; every test calls ShowPage before using it.
    TFormList* page = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Page

TEST_F(ListPage, ShowsBothGridsWithTheirColumnsAndTheHelpLine) {
    Row(1, 7);
    qvtest::InsertGoods(dm->ASQLite3DBd, 1, QStringLiteral("Товар"));
    ShowPage();
    EXPECT_EQ(form->StaticTextHelp->text(),
              QString::fromUtf8("Здесь можно выбрать нужный документ и операцию над ним"));
    ASSERT_EQ(page->dbgM->Columns().Count(), 17);
    EXPECT_EQ(page->dbgM->Columns()[0]->FieldName(), QStringLiteral("ReferenceNo"));
    EXPECT_EQ(page->dbgM->Columns()[0]->Title().Caption(), QString::fromUtf8("№ заключения"));
    EXPECT_EQ(page->dbgM->Columns()[0]->Width(), 112);
    EXPECT_EQ(page->dbgM->Columns()[13]->Title().Caption(), QStringLiteral("comment"));
    EXPECT_EQ(page->dbgM->Columns()[4]->EditorType(), edsMemo);
    EXPECT_EQ(page->dbgM->Columns()[4]->TypeBlob(), edsWideString);
    EXPECT_EQ(page->dbgM->DataSource(), &dm->dsMq);
    ASSERT_EQ(page->dbgD->Columns().Count(), 6);
    EXPECT_EQ(page->dbgD->DataSource(), &dm->dsDq);
    // The detail grid shows the one goods row inserted for conclusion 1, the record current when
    // the list opens.
    EXPECT_EQ(page->dbgD->GridModel()->rowCount(), 1);
    EXPECT_EQ(page->aReportCerts->text(), QString::fromUtf8("Заключения на печать"));
    EXPECT_TRUE(page->aReportCerts->isEnabled()) << "the batch printing has no enabling rule";
    EXPECT_EQ(page->ButtonMyOnly->defaultAction(), page->aMyOnly);
    // Every caption of the tool bar whole, the report button's too.
    page->ButtonReport->show();
    QCoreApplication::processEvents();
    EXPECT_GE(widgetlook::CaptionedButtons(page->ToolBar), 11);
    // An empty list means no caption on the page is cut off.
    EXPECT_EQ(widgetlook::CutCaptions(page), QStringList());
}

// ---------------------------------------------------------------------------------------------
// Colours of the status column

TEST_F(ListPage, StatusColumnTakesTheStatusColoursOnSelectedAndUnselectedRows) {
    struct Case {
        int status;
        QColor background; // invalid: the row's ordinary colours
        bool whiteFont;    // the selected row's font is white
    };
    // Nine rows, ids 1 to 9 in this order; status 3 has no colour of its own, so its cells take
    // the highlight colour when current and the base colour otherwise.
    const Case cases[] = {
        {6, QColor(200, 255, 200), false},
        {12, QColor(200, 255, 200), false},
        {7, QColor(255, 200, 200), false},
        {8, QColor(255, 255, 0), false},
        {9, QColor(255, 0, 200), true},
        {10, QColor(0, 200, 200), true},
        {11, QColor(255, 255, 200), false},
        {-1, QColor(200, 200, 200), false},
        {3, QColor(), false},
    };
    const int n = static_cast<int>(std::size(cases));
    for (int i = 0; i < n; ++i)
        Row(i + 1, cases[i].status);
    ShowPage();
    TmhDBGrid* grid = page->dbgM;
    const QColor highlight = grid->palette().color(QPalette::Highlight);
    const QColor base = grid->palette().color(QPalette::Base);
    // CellRect takes grid columns counted from the indicator, so x0 is the status cell's column
    // and x0 + 1 the next one.
    const int x0 = grid->IndicatorOffset();

    for (int i = 0; i < n; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.status);
        // Row i + 1 of the grid holds id i + 1, since the ids are listed in ascending order.
        Goto(i + 1);
        const QImage image = Render(grid);
        // The other row wraps around: for i = 8 (id 9) it is index 0, id 1, so each case is also
        // checked once as a row that is not current.
        const int other = (i + 1) % n;

        // The current row: the status colour and the font of its status; the other columns
        // in the highlight colour.
        const QRect cell = grid->CellRect(x0, i + 1);
        ASSERT_FALSE(cell.isEmpty());
        // The pixel one step inside the top-left corner is read so the grid line on the cell's
        // edge is not sampled.
        EXPECT_EQ(image.pixelColor(cell.left() + 1, cell.top() + 1).rgb(),
                  (c.background.isValid() ? c.background : highlight).rgb());
        // Ink is counted two pixels inside each edge, keeping grid lines and any focus frame out
        // of the counts.
        const Ink ink = InkIn(image, cell.adjusted(2, 2, -2, -2));
        // On the current row the font is checked only for statuses with a colour; status 3 keeps
        // the ordinary selected look.
        if (c.background.isValid()) {
            if (c.whiteFont) {
                EXPECT_GT(ink.light, 5);
                EXPECT_EQ(ink.dark, 0);
            } else {
                EXPECT_GT(ink.dark, 5);
            }
        }
        const QRect paperNo = grid->CellRect(x0 + 1, i + 1);
        // The next column keeps the highlight colour whatever the status, so the status colour
        // stays inside its one column.
        EXPECT_EQ(image.pixelColor(paperNo.left() + 1, paperNo.top() + 1).rgb(), highlight.rgb());

        // Another row, not current: the status colour with the ordinary font, ordinary cells.
        const QRect otherCell = grid->CellRect(x0, other + 1);
        const Case& o = cases[other];
        EXPECT_EQ(image.pixelColor(otherCell.left() + 1, otherCell.top() + 1).rgb(),
                  (o.background.isValid() ? o.background : base).rgb())
            << "row of status " << o.status;
        const Ink otherInk = InkIn(image, otherCell.adjusted(2, 2, -2, -2));
        // Statuses 9 and 10 draw dark text here too: the white font belongs only to the selected
        // row.
        EXPECT_GT(otherInk.dark, 5) << "row of status " << o.status;
        if (o.whiteFont) {
            // The backgrounds of 9 and 10 each have one channel at 0 and never count as light, so
            // any light pixel here would be white text.
            EXPECT_EQ(otherInk.light, 0) << "row of status " << o.status;
        }
        const QRect otherPaper = grid->CellRect(x0 + 1, other + 1);
        EXPECT_EQ(image.pixelColor(otherPaper.left() + 1, otherPaper.top() + 1).rgb(), base.rgb());
    }
}

// ---------------------------------------------------------------------------------------------
// Cell texts

TEST_F(ListPage, CellTextsAreOneLineNumbersPaddedDatesShort) {
    ConclusionRow r = qvtest::RowWithSerial(1, 1, 7);
    r.PaperNo = 42;
    r.declarant = QString::fromUtf8("ООО «Берёза»\r\nфилиал");
    r.supportInfo = QStringLiteral("a\nb\rc");
    r.declaratorFio = QString::fromUtf8("Сидоров\r\nС. С.");
    r.DateIssued = 45366; // 15 March 2024
    // Zero in a date column must display as an empty text, as the date10 case expects.
    r.date10 = 0;
    r.GNum = 4;
    Add(r);
    ShowPage();
    struct Case {
        const char* field;
        QString text;
        Qt::Alignment alignment;
    };
    // Worked numbers: PaperNo 42 is padded to seven digits; each CR and each LF becomes one space,
    // so "\r\n" gives two spaces and "a\nb\rc" gives "a b c".
    const Case cases[] = {
        {"PaperNo", QStringLiteral("0000042"), Qt::AlignHCenter},
        {"ReferenceNo", QStringLiteral("4005000001"), Qt::AlignHCenter},
        {"declarant", QString::fromUtf8("ООО «Берёза»  филиал"), Qt::AlignLeft},
        {"supportInfo", QStringLiteral("a b c"), Qt::AlignLeft},
        {"declaratorFio", QString::fromUtf8("Сидоров  С. С."), Qt::AlignLeft},
        {"DateIssued", QStringLiteral("15.03.2024"), Qt::AlignHCenter},
        {"date10", QString(), Qt::AlignHCenter},
        {"modifierExpert", QString(), Qt::AlignLeft}, // NULL
        {"GNum", QStringLiteral("4"), Qt::AlignLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        Qt::Alignment alignment;
        // CellText is static and formats the field of the current record, writing the cell's
        // alignment through the pointer; numbers and dates come back centred, text and GNum left.
        EXPECT_EQ(TFormList::CellText(dm->ASQM.FieldByName(QLatin1String(c.field)), &alignment), c.text);
        EXPECT_EQ(alignment, c.alignment);
    }
}

// ---------------------------------------------------------------------------------------------
// Sorting

TEST_F(ListPage, TitleClicksSortAscendingDescendingAscendingInSqlAndOnScreen) {
    Row(1, 7, kMe, "4005000030");
    Row(2, 7, kMe, "4005000010");
    Row(3, 7, kMe, "4005000040");
    Row(4, 7, kMe, "4005000020");
    ShowPage();
    // The opening order is LastDate descending: ids 1 to 4 carry 030, 010, 040, 020.
    ASSERT_EQ(Shown(0), QStringList({"4005000030", "4005000010", "4005000040", "4005000020"}));
    // 16 is LastDate's index among the grid's columns; the next line checks it, so a changed
    // column order fails here rather than inside the steps.
    const int lastDate = 16;
    ASSERT_EQ(page->dbgM->Columns()[lastDate]->FieldName(), QStringLiteral("LastDate"));

    struct Step {
        int column;
        const char* sql;
        QStringList shown;
    };
    const QStringList ascending = {"4005000010", "4005000020", "4005000030", "4005000040"};
    const QStringList descending = {"4005000040", "4005000030", "4005000020", "4005000010"};
    // Trace for LastDate ascending: id 4 has the earliest date (today-4), then 3, 2, 1, giving
    // 020, 040, 010, 030.
    const Step steps[] = {
        {0, "select * from mcod order by ReferenceNo", ascending},
        {0, "select * from mcod order by ReferenceNo desc", descending},
        {0, "select * from mcod order by ReferenceNo", ascending},
        // Another column starts ascending; LastDate falls with the id.
        {lastDate,
         "select * from mcod order by LastDate",
         {"4005000020", "4005000040", "4005000010", "4005000030"}},
        {lastDate,
         "select * from mcod order by LastDate desc",
         {"4005000030", "4005000010", "4005000040", "4005000020"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.sql);
        // A second click on the same title flips the direction; a click on another title starts
        // ascending again.
        ClickTitle(s.column);
        EXPECT_EQ(dm->ASQM.SQL(), QLatin1String(s.sql));
        EXPECT_TRUE(dm->ASQM.Active());
        EXPECT_EQ(Shown(0), s.shown);
        // After each sort the list is reopened on its first record.
        EXPECT_EQ(dm->ASQM.RecNo(), 1);
    }
    EXPECT_TRUE(ErrorPlaces().isEmpty()) << ErrorPlaces().join(QLatin1Char(',')).toStdString();
}

TEST_F(ListPage, SortReplacesASearchQueryKeepsTheOwnFilterAndOrdersOnlyByListColumns) {
    Row(1, 7, kMe, "4005000030");
    Row(2, 7, kOther, "4005000010");
    Row(3, 7, kMe, "4005000020");
    ShowPage();
    // With the button down the list keeps only kMe's conclusions, ids 1 and 3.
    page->aMyOnly->setChecked(true);
    page->aMyOnlyExecute();
    // The filter key is kept to check that sorting does not drop it.
    const QString key = dm->ASQM.FilterKey();
    ASSERT_FALSE(key.isEmpty());
    // A search left its restriction in the statement.
    dm->ASQM.Close();
    // A statement with a where clause stands for what a search leaves behind.
    dm->ASQM.SetSQL(QStringLiteral("select * from mcod where (pFilter = 'TRUE') order by LastDate desc"));
    dm->ASQM.Open();

    ClickTitle(0);
    // The sort builds the statement from the table and the column alone, so the search's where
    // clause is gone.
    EXPECT_EQ(dm->ASQM.SQL(), QStringLiteral("select * from mcod order by ReferenceNo"));
    EXPECT_EQ(dm->ASQM.FilterKey(), key);
    // The own filter still holds: id 3 (020) before id 1 (030), and kOther's id 2 stays out.
    EXPECT_EQ(Ids(), QList<int64_t>({3, 1}));

    // A column whose field is not one of the list's columns sorts nothing, whatever its name.
    T__Column* column = page->dbgM->Columns()[3];
    // One field not among the list's columns and two names carrying statement text; each must
    // leave the statement exactly as it was.
    for (const QString& name : {QStringLiteral("id"), QStringLiteral("Expert; drop table mcod"),
                                QStringLiteral("ReferenceNo desc, (select 1)")}) {
        SCOPED_TRACE(name.toStdString());
        column->SetFieldName(name);
        // The title-click handler is called directly so it receives the column with the name just
        // set.
        page->dbgMTitleClick(column);
        EXPECT_EQ(dm->ASQM.SQL(), QStringLiteral("select * from mcod order by ReferenceNo"));
    }
    // All three rows are still in the table.
    EXPECT_EQ(ScalarText(QStringLiteral("select count(*) from mcod")), QStringLiteral("3"));
}

// ---------------------------------------------------------------------------------------------
// Mouse wheel

TEST_F(ListPage, AWheelNotchMovesOneRecordOfEachGridAlsoWithEveryActionOff) {
    for (int id = 1; id <= 6; ++id)
        Row(id, 7);
    // Four goods for conclusion 3, so its goods grid has records to move through.
    for (int i = 1; i <= 4; ++i)
        qvtest::InsertGoods(dm->ASQLite3DBd, 3, QStringLiteral("Товар %1").arg(i));
    ShowPage();
    // The wheel events go to the list grid's viewport, where a mouse wheel would arrive.
    QWidget* m = page->dbgM->viewport();

    struct Step {
        int delta;
        int64_t id; // current after the step
    };
    // Trace from id 1: -120 gives 2, then 3; +120 back to 2; two halves of -60 add up to one
    // notch, giving 3; 0 does nothing; +240 is two notches up, to 1.
    const Step steps[] = {
        {-120, 2}, {-120, 3}, {120, 2}, {-60, 2}, {-60, 3}, {0, 3}, {240, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.delta);
        const int64_t before = CurrentId();
        Wheel(m, s.delta);
        // sendEvent returns with the current record unchanged; the move runs only once queued
        // events are processed.
        EXPECT_EQ(CurrentId(), before) << "the move is posted to the page, the grid does not move";
        QCoreApplication::processEvents();
        EXPECT_EQ(CurrentId(), s.id);
    }

    // The goods grid moves the goods of the current conclusion.
    Goto(3);
    ASSERT_EQ(dm->ASQD.RecordCount(), 4);
    Wheel(page->dbgD->viewport(), -120);
    QCoreApplication::processEvents();
    // The goods move one record down while the list stays on conclusion 3.
    EXPECT_EQ(dm->ASQD.RecNo(), 2);
    EXPECT_EQ(CurrentId(), 3);
    Wheel(page->dbgD->viewport(), 120);
    QCoreApplication::processEvents();
    EXPECT_EQ(dm->ASQD.RecNo(), 1);

    // With every document action off the list still moves one record per notch.
    BlockedMode = true;
    page->SetEnableActions();
    for (QAction* a : {page->aNew, page->aTempl, page->aComplete, page->aCancel, page->aDuplicate,
                       page->aBadPaper, page->aInstead, page->aDelete})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    Wheel(m, -120);
    QCoreApplication::processEvents();
    // The list was left on 3 by Goto, so one notch down makes 4.
    EXPECT_EQ(CurrentId(), 4);
    BlockedMode = false;
}

// ---------------------------------------------------------------------------------------------
// Jumps

TEST_F(ListPage, JumpsGoToTheLinkedConclusionAndStayWhenItIsFilteredOut) {
    Row(1, 7, kMe, "4005000001");
    Row(2, 10, kMe, "4005000002");
    Row(3, 9, kMe, "4005000003");
    Row(4, 11, kMe, "4005000004");
    Row(5, 7, kOther, "4005000005");
    Row(6, 10, kMe, "4005000006");
    // Each link holds the reference number of the conclusion it points to, and the go actions
    // follow it.
    SetText(1, "goDuplicate", QStringLiteral("4005000002"));
    SetText(2, "goTrue", QStringLiteral("4005000001"));
    SetText(3, "goInstead", QStringLiteral("4005000004"));
    SetText(4, "goCancel", QStringLiteral("4005000003"));
    SetText(6, "goTrue", QStringLiteral("4005000005"));
    SetText(5, "goDuplicate", QStringLiteral("4005000006"));

    struct Case {
        int userId;
        int64_t from;
        // A pointer to member lets each case name which action of the page to trigger.
        QAction* TFormList::*action;
        int64_t to;
    };
    const Case cases[] = {
        {1, 1, &TFormList::aGoDuplicate, 2},
        {1, 2, &TFormList::aGoTrue, 1},
        {1, 3, &TFormList::aGoInstead, 4},
        {1, 4, &TFormList::aGoCancel, 3},
        {1, 6, &TFormList::aGoTrue, 5},
        // The other expert's conclusion is not in this user's list: nothing moves.
        {2, 6, &TFormList::aGoTrue, 6},
    };
    ShowPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "user " << c.userId << " from " << c.from);
        CurrentUserId = c.userId;
        // The actions are set for the new user before the list is filtered again.
        page->SetEnableActions();
        page->aMyOnly->setChecked(false);
        // With the button up, user 1 sees every conclusion; another user's list is still cut to
        // their own, as the own-filter test shows, so conclusion 5 cannot be found and the current
        // record stays 6.
        page->aMyOnlyExecute();
        Goto(c.from);
        // Set again after the move, so the go actions follow the links of the new current record.
        page->SetEnableActions();
        QAction* action = page->*(c.action);
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(CurrentId(), c.to);
        // The goods data set's id parameter shows the goods were reloaded for the conclusion
        // reached.
        EXPECT_EQ(dm->ASQD.ParamByName(QStringLiteral("id"))->AsInteger(), c.to) << "the goods follow";
    }
    EXPECT_TRUE(ErrorPlaces().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Own conclusions

TEST_F(ListPage, OwnFilterFollowsTheUserNotOnlyTheButton) {
    const QString quote = QStringLiteral("O'Brien");
    const QString injection = QStringLiteral("' or '1'='1");
    Row(1, 7, kMe);
    Row(2, 6, kOther);
    Row(3, 9, kMe);
    Row(4, 7, quote);
    Row(5, 8, injection);
    ShowPage();

    struct Case {
        int userId;
        QString user;
        bool buttonDown;
        QList<int64_t> ids;
        QString key;
        bool myOnlyEnabled;
    };
    // Quotes in a name are doubled inside the key, so O'Brien becomes 'O''Brien'; users 2 to 4 get
    // their own key even with the button up.
    const Case cases[] = {
        {1, kMe, true, {1, 3}, QString::fromUtf8("(Expert = 'Эксперт Один')"), true},
        {1, kMe, false, {1, 2, 3, 4, 5}, QString(), true},
        {2, kOther, false, {2}, QString::fromUtf8("(Expert = 'Эксперт Два')"), false},
        {3, quote, false, {4}, QStringLiteral("(Expert = 'O''Brien')"), false},
        {4, injection, true, {5}, QStringLiteral("(Expert = ''' or ''1''=''1')"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user.toStdString());
        CurrentUserId = c.userId;
        CurrentUserName = c.user;
        // A message is put on the status bar to check that refiltering clears it.
        form->MainStatusBar->showMessage(QStringLiteral("earlier"));
        // Only user 1 can use the button; it is clicked when its state differs from the case,
        // otherwise the handler is called directly.
        if (c.userId == 1) {
            page->SetEnableActions();
            ASSERT_TRUE(page->ButtonMyOnly->isEnabled());
            if (page->aMyOnly->isChecked() != c.buttonDown)
                QTest::mouseClick(page->ButtonMyOnly, Qt::LeftButton); // runs aMyOnlyExecute
            else
                page->aMyOnlyExecute();
        } else {
            // Even with the button up the list holds only the user's own conclusions.
            page->aMyOnly->setChecked(c.buttonDown);
            page->aMyOnlyExecute();
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(page->aMyOnly->isChecked(), c.buttonDown);
        EXPECT_EQ(Ids(), c.ids);
        // MainListFilter holds the key as bytes, read back as UTF-8.
        EXPECT_EQ(QString::fromUtf8(MainListFilter), c.key);
        EXPECT_EQ(dm->ASQM.RecNo(), 1);
        EXPECT_TRUE(form->MainStatusBar->currentMessage().isEmpty());
        page->SetEnableActions();
        EXPECT_EQ(page->aMyOnly->isEnabled(), c.myOnlyEnabled);
        // For users other than 1 the button is disabled and shown down.
        if (!c.myOnlyEnabled) {
            EXPECT_TRUE(page->aMyOnly->isChecked());
        }
        // Reapplying the filter must give the same rows again.
        page->ReapplyMyOnlyFilter();
        EXPECT_EQ(Ids(), c.ids);
    }
    // Filtering never changes the table: its five rows remain.
    EXPECT_EQ(ScalarText(QStringLiteral("select count(*) from mcod")), QStringLiteral("5"));
}

// The list query reads only the user's own conclusions (the filter runs in its statement); the
// name written as the same bytes in a BLOB is the user's as well, no name is nobody's.
TEST_F(ListPage, OwnFilterRunsInTheListStatement) {
    Row(1, 7, kMe);
    Row(2, 6, kOther);
    Row(3, 7, kMe);
    Row(4, 7, kMe);
    {
        Statement blob(dm->ASQLite3DBd, QStringLiteral("update mcod set Expert = :v where id = 3"));
        // The same bytes as kMe, stored as a BLOB instead of text.
        blob.BindBlob(QStringLiteral(":v"), kMe.toUtf8());
        blob.Execute();
        Statement none(dm->ASQLite3DBd, QStringLiteral("update mcod set Expert = NULL where id = 4"));
        none.Execute();
    }
    ShowPage();
    // User 2 carries the name kMe, so the filter goes by name: rows 1 and 3 match, NULL row 4 and
    // kOther's row 2 do not.
    CurrentUserId = 2;
    CurrentUserName = kMe;
    page->aMyOnlyExecute();
    // The filter is part of the statement, not applied to rows after they are read.
    EXPECT_TRUE(dm->ASQM.FiltersInStatement());
    EXPECT_FALSE(dm->ASQM.SqlFilter().IsEmpty());
    EXPECT_EQ(Ids(), (QList<int64_t>{1, 3}));
    CurrentUserName = kOther;
    page->aMyOnlyExecute();
    EXPECT_EQ(Ids(), QList<int64_t>{2});
    EXPECT_TRUE(ErrorPlaces().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Enabling

TEST_F(ListPage, ActionsFollowStatusOwnerAndLinks) {
    Row(1, 6, kOther);
    Row(2, 7, kOther);
    Row(3, 10, kMe); // without goTrue
    Row(4, 12, kMe);
    Row(5, 9, kMe);
    Row(6, 9, kOther);
    ShowPage();
    struct Case {
        int userId;
        int64_t id;
        // Actions are named by object name and compared as text.
        std::vector<const char*> on; // every other document action is off
    };
    const Case cases[] = {
        {2, 1, {"aNew", "aTempl", "aWinWordCerts"}},
        {1, 1, {"aNew", "aTempl", "aWinWordCerts", "aComplete", "aDelete"}},
        {2, 2, {"aNew", "aTempl", "aWinWordCerts", "aCancel", "aDuplicate"}},
        {1, 2, {"aNew", "aTempl", "aWinWordCerts", "aCancel", "aDuplicate", "aBadPaper"}},
        {2, 3, {"aNew", "aTempl", "aWinWordCerts", "aCancel", "aBadPaper"}},
        {2, 4, {"aNew", "aTempl", "aWinWordCerts", "aDelete", "aInstead"}},
        {2, 5, {"aNew", "aTempl", "aWinWordCerts", "aInstead"}},
        {2, 6, {"aNew", "aTempl", "aWinWordCerts"}},
    };
    // The thirteen actions checked in every case; those not in a case's list must be off.
    const char* const all[] = {"aNew",      "aTempl",   "aComplete",    "aCancel",      "aDuplicate",
                               "aBadPaper", "aInstead", "aDelete",      "aGoDuplicate", "aGoInstead",
                               "aGoCancel", "aGoTrue",  "aWinWordCerts"};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "user " << c.userId << " row " << c.id);
        CurrentUserId = c.userId;
        // Trace: user 2 is named kMe, so on row 1 (kOther, status 6) only the three actions always
        // on are enabled, while user 1 on the same row also gets aComplete and aDelete.
        CurrentUserName = c.userId == 1 ? QStringLiteral("Админ") : kMe;
        Goto(c.id);
        page->SetEnableActions();
        for (const char* name : all) {
            // The names are compared with qstrcmp, as equal literals need not share one address.
            const bool expected = std::find_if(c.on.begin(), c.on.end(), [&](const char* n) {
                                      return qstrcmp(n, name) == 0;
                                  }) != c.on.end();
            // findChild matches the objectName, so each name here must be an action's object name
            // on the page.
            auto* action = page->findChild<QAction*>(QLatin1String(name));
            ASSERT_NE(action, nullptr) << name;
            EXPECT_EQ(action->isEnabled(), expected) << name;
        }
    }

    // The duplicate in progress ends on a record of another status; a spoiled or annulled
    // blank cannot be printed as the original.
    CurrentUserId = 1;
    // Both flags start set: row 3 (status 10) keeps them, row 5 (status 9) clears them.
    DuplicateInProgress = true;
    OriginalPrintable = true;
    Goto(3);
    page->SetEnableActions();
    EXPECT_TRUE(DuplicateInProgress);
    EXPECT_TRUE(OriginalPrintable);
    Goto(5);
    page->SetEnableActions();
    EXPECT_FALSE(DuplicateInProgress);
    EXPECT_FALSE(OriginalPrintable);

    // A hidden page changes only aComplete.
    Goto(1);
    page->SetEnableActions();
    ASSERT_TRUE(page->aComplete->isEnabled());
    ASSERT_TRUE(page->aDelete->isEnabled());
    // Trace: on row 1 aDelete is on; user 1 on row 2 would have it off, yet the hidden page leaves
    // it on and only switches aComplete off.
    page->hide();
    Goto(2);
    page->SetEnableActions();
    EXPECT_FALSE(page->aComplete->isEnabled());
    EXPECT_TRUE(page->aDelete->isEnabled());
}

// ---------------------------------------------------------------------------------------------
// Double click

TEST_F(ListPage, DoubleClickEditsWhenTheMainWindowAllowsElseViews) {
    Row(1, 6);
    Row(2, 7);
    ShowPage();
    // The main window's actions, taken over for the test (their own handlers detached).
    auto action = [this](const char* name) {
        QAction* a = form->findChild<QAction*>(QLatin1String(name));
        if (a == nullptr) {
            a = new QAction(form.get());
            a->setObjectName(QLatin1String(name));
        }
        // Every receiver of triggered is disconnected, so a trigger is only counted by the spies
        // and no edit or view window opens.
        QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
        return a;
    };
    QAction* edit = action("aEdit");
    QAction* view = action("aView");
    QSignalSpy edits(edit, &QAction::triggered);
    QSignalSpy views(view, &QAction::triggered);
    TmhDBGrid* grid = page->dbgM;
    // The centre of row 0, column 1, in viewport coordinates.
    const QPoint cell = grid->visualRect(grid->GridModel()->index(0, 1)).center();

    for (bool editable : {true, false}) {
        SCOPED_TRACE(editable);
        // EditMode is reset each pass so the value read after the click comes from that click.
        EditMode = 0;
        edit->setEnabled(editable);
        view->setEnabled(true);
        edits.clear();
        views.clear();
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell);
        QCoreApplication::processEvents();
        EXPECT_EQ(edits.count(), editable ? 1 : 0);
        EXPECT_EQ(views.count(), editable ? 0 : 1);
        // The edit path sets EditMode to 2; the view path leaves it at 0.
        EXPECT_EQ(EditMode, editable ? 2 : 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Layout

TEST_F(ListPage, GridLayoutIsWrittenAtDestructionAndReadAtCreation) {
    Row(1, 7);
    ShowPage();
    ASSERT_EQ(page->dbgM->Columns()[3]->FieldName(), QStringLiteral("Expert"));
    // Trace: moving Expert from index 3 to 1 pushes the column at 1, PaperNo, to 2.
    page->dbgM->Columns().Move(3, 1);
    page->dbgM->Columns()[0]->SetWidth(150);
    // Destroying the main window writes the layout file and clears FormList.
    form.reset();
    ASSERT_EQ(FormList, nullptr);
    QFile file(UserLayoutFileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("TFormList"));

    // The new window reads the file back: the moved columns and the width of 150 return.
    ShowPage();
    EXPECT_EQ(page->dbgM->Columns()[1]->FieldName(), QStringLiteral("Expert"));
    EXPECT_EQ(page->dbgM->Columns()[2]->FieldName(), QStringLiteral("PaperNo"));
    EXPECT_EQ(page->dbgM->Columns()[0]->Width(), 150);
}

} // namespace
