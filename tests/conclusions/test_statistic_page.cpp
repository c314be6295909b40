// The statistics page inside the main window: its controls and texts, the opening dates, the
// pickers, the count through the page's conditions, its failure message, a page closed or freed
// while the count serves the message loop, and the spreadsheet output without an office.

#include "DirectoryPicks.h"
#include "MainWindowFixture.h"
#include "StatisticTexts.h"
#include "TypedDates.h"
#include "DateEdit.h"

#include "FormContragent.h"
#include "FormPhrase.h"
#include "uDataQV.h"
#include "uFormStatistic.h"

#include "Office.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <array>

namespace qvtest {
namespace {

// Day numbers for DateIssued, all in March 2024, so they fall before the fixed today of 15 March
// that the period tests rely on.
int64_t March(int day) {
    return DayOf(2024, 3, day);
}

// Each test runs the main window fixture under its own name with the statistics form registered.
// TearDown frees the main window and then requires that fFormStatistic is back to null, so a page
// that outlives its window fails the test.
class StatisticPage : public MainWindowFixture {
protected:
    StatisticPage() : MainWindowFixture("test_statistic_page") {}

    void SetUp() override {
        MainWindowFixture::SetUp();
        // A fatal failure in the base SetUp leaves no main window to register the form with.
        if (HasFatalFailure())
            return;
        RegisterFormStatistic();
    }
    void TearDown() override {
        // Freeing the main window has to free the page with it, and the page has to clear
        // fFormStatistic on the way; the next line checks that.
        form.reset();
        ASSERT_EQ(fFormStatistic, nullptr);
        MainWindowFixture::TearDown();
    }
    // Three issued conclusions (7 on 1 March, 10 on 5 March, 11 on 10 March), a project and an
    // annulled one.
    void Fill() {
        // The issued statuses are 7, 10 and 11, the result columns in that order. Conclusions 4
        // and 5 share day 5 March, goods and declarant with counted rows, so any count that
        // includes them shows up as a wrong number.
        const struct {
            int64_t id, status, day;
            const char* declarant;
            QList<const char*> goods;
        } rows[] = {
            {1, 7, March(1), "ООО Альфа", {"сталь", "трубы"}}, {2, 10, March(5), "ООО Бета", {"сталь"}},
            {3, 11, March(10), "ИП Гамма", {"дерево"}},        {4, 6, March(5), "ООО Альфа", {"сталь"}},
            {5, 9, March(5), "ООО Альфа", {"сталь"}},
        };
        for (const auto& r : rows) {
            // The serial number is the conclusion's id; the issue day and declarant are
            // overwritten before the row is added.
            ConclusionRow row = RowWithSerial(r.id, r.id, r.status);
            row.DateIssued = r.day;
            row.declarant = U(r.declarant);
            Add(row);
            // Each goods name becomes its own goods row under the conclusion's id, so conclusion 1
            // carries two.
            for (const char* g : r.goods)
                InsertGoods(dm->ASQLite3DBd, r.id, U(g));
        }
    }
    // Opens the page the way the menu action does. It expects the new page to be both registered
    // in fFormStatistic and the active page.
    TfFormStatistic& OpenPage() {
        ShowMainWindow();
        form->aStatisticExecute();
        EXPECT_NE(fFormStatistic, nullptr);
        EXPECT_EQ(ActivePage, fFormStatistic);
        return *fFormStatistic;
    }
    static void SetRow(QTableWidget* grid, int row, const QString& text) {
        grid->setItem(row, 0, new QTableWidgetItem(text));
    }
    // Reads the 2×4 result grid row by row, with an empty string for a missing cell. The first
    // four entries are the headers (three status texts and ВСЕГО), the last four the counts; for
    // example, the whole period gives "1", "1", "1", "3".
    static QStringList Result(const TfFormStatistic& page) {
        QStringList cells;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 4; ++c)
                cells << (page.StringGrid1->item(r, c) ? page.StringGrid1->item(r, c)->text() : QString());
        return cells;
    }
    // The place of an error entry as the logged-on user writes it.
    static QString Logged(const char* place) {
        // Error places are stored prefixed with the current user in brackets, e.g.
        // "[name]uFormStatistic...".
        return QLatin1Char('[') + CurrentUserName + QLatin1Char(']') + U(place);
    }
    static QStringList Counts(const TfFormStatistic& page) { return Result(page).mid(4); }
};

TEST_F(StatisticPage, ControlsAndTheirTexts) {
    Fill();
    TfFormStatistic& page = OpenPage();
    EXPECT_EQ(page.windowTitle(), U("Статистический отчёт"));
    // A null caption or hint means that text is not checked for the control.
    const struct {
        QWidget* control;
        const char* name;
        const char* caption;
        const char* hint;
    } controls[] = {
        {page.SpeedButtonBegin, "SpeedButtonBegin", nullptr, "не учитывать дату"},
        {page.SpeedButtonBeginShow, "SpeedButtonBeginShow", nullptr, "учитывать дату"},
        {page.SpeedButtonEnd, "SpeedButtonEnd", nullptr, "не учитывать дату"},
        {page.SpeedButtonEndShow, "SpeedButtonEndShow", nullptr, "учесть дату"},
        {page.SpeedButtonGoodsSelect, "SpeedButtonGoodsSelect", nullptr, "выбрать"},
        {page.SpeedButtonGoodsClear, "SpeedButtonGoodsClear", nullptr, "очистить"},
        {page.SpeedButtonGCFSelect, "SpeedButtonGCFSelect", nullptr, "выбрать"},
        {page.SpeedButtonGCFClear, "SpeedButtonGCFClear", nullptr, "очистить"},
        {page.BitBtnOk, "BitBtnOk", "Ok", "начать формирование отчёта"},
        {page.BitBtnExcel, "BitBtnExcel", "в Excel", "Вывод результата в Excel"},
        {page.BitBtnPrint, "BitBtnPrint", "Печать", "Вывод результата на  бумагу"},
        {page.RadioButtonGoodsAnd, "RadioButtonGoodsAnd", "И", nullptr},
        {page.RadioButtonGoodsOr, "RadioButtonGoodsOr", "Или", nullptr},
        {page.GroupBoxPeriod, "GroupBoxPeriod", "Период", nullptr},
        {page.GroupBoxGoods, "GroupBoxGoods", "Товар", nullptr},
        {page.GroupBoxExporter, "GroupBoxExporter", "Заявитель и адрес", nullptr},
    };
    for (const auto& c : controls) {
        ASSERT_NE(c.control, nullptr) << c.name;
        EXPECT_EQ(c.control->objectName(), QLatin1String(c.name));
        if (c.hint) {
            EXPECT_EQ(c.control->toolTip(), U(c.hint)) << c.name;
        }
        if (!c.caption)
            continue;
        QString caption;
        // Buttons give their caption through text(), group boxes through title(). Any other widget
        // leaves the caption empty.
        if (auto* b = qobject_cast<QAbstractButton*>(c.control))
            caption = b->text();
        else if (auto* g = qobject_cast<QGroupBox*>(c.control))
            caption = g->title();
        EXPECT_EQ(caption, U(c.caption)) << c.name;
    }
    const QString hint = page.StringGridExporter->toolTip();
    // The exporter grid's hint must explain the sender#exporter form and both of its halves.
    for (const char* part : {"Например: Отправитель#Экспортёр", "Отправитель#", "#Экспортёр"})
        EXPECT_TRUE(hint.contains(U(part))) << part;

    // The state before any count: the И mode is chosen, and both output buttons and the result
    // table are hidden.
    EXPECT_TRUE(page.RadioButtonGoodsAnd->isChecked());
    EXPECT_TRUE(page.BitBtnExcel->isHidden());
    EXPECT_TRUE(page.BitBtnPrint->isHidden());
    EXPECT_TRUE(page.StringGrid1->isHidden()) << "no empty result table before a count";
    for (QTableWidget* grid : {page.StringGridGoods, page.StringGridExporter}) {
        EXPECT_EQ(grid->rowCount(), 10);
        EXPECT_EQ(grid->columnCount(), 1);
        EXPECT_NE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    }
    EXPECT_EQ(page.StringGrid1->rowCount(), 2);
    EXPECT_EQ(page.StringGrid1->columnCount(), 4);
    EXPECT_EQ(page.StringGrid1->columnWidth(3), 128);
    EXPECT_EQ(page.StringGrid1->rowHeight(1), 72);

    // The period: the earliest issue day to today (the fixed 15 March 2024), shown DD.MM.YYYY.
    EXPECT_EQ(page.DateTimePickerBegin->date(), QDate(2024, 3, 1));
    // The end picker starts on today and the begin picker on the earliest issue day (conclusion
    // 1).
    EXPECT_EQ(page.DateTimePickerEnd->date(), QDate(2024, 3, 15));
    EXPECT_EQ(page.DateTimePickerBegin->text(), QStringLiteral("01.03.2024"));
    // The hide and show buttons.
    QTest::mouseClick(page.SpeedButtonBegin, Qt::LeftButton);
    QTest::mouseClick(page.SpeedButtonEnd, Qt::LeftButton);
    EXPECT_TRUE(page.DateTimePickerBegin->isHidden());
    EXPECT_TRUE(page.DateTimePickerEnd->isHidden());
    QTest::mouseClick(page.SpeedButtonBeginShow, Qt::LeftButton);
    QTest::mouseClick(page.SpeedButtonEndShow, Qt::LeftButton);
    EXPECT_FALSE(page.DateTimePickerBegin->isHidden());
    EXPECT_FALSE(page.DateTimePickerEnd->isHidden());
}

TEST_F(StatisticPage, EmptyDatabaseBeginsOnDayZero) {
    TfFormStatistic& page = OpenPage();
    // With no conclusions the earliest day cannot be read. The begin picker falls back to day zero
    // of the date scale, and FormCreate logs its error.
    EXPECT_EQ(page.DateTimePickerBegin->date(), QDate(1899, 12, 30));
    EXPECT_EQ(page.DateTimePickerBegin->text(), QStringLiteral("30.12.1899"));
    EXPECT_TRUE(ErrorPlaces().contains(
        Logged("uFormStatistic.TfFormStatistic.FormCreate (Вероятно просто пустая база)")));
    // The count finds nothing and shows the table.
    QTest::mouseClick(page.BitBtnOk, Qt::LeftButton);
    // A count over an empty base still fills and shows the table, with all zeros.
    EXPECT_EQ(Counts(page), QStringList({"0", "0", "0", "0"}));
    EXPECT_FALSE(page.BitBtnPrint->isHidden());
    EXPECT_FALSE(page.StringGrid1->isHidden());
}

TEST_F(StatisticPage, CountsWhatThePageSays) {
    Fill();
    TfFormStatistic& page = OpenPage();
    const struct {
        const char* name;
        bool hideBegin, hideEnd;
        QDate begin, end;
        QStringList goods;
        bool goodsOr;
        QStringList applicants;
        QStringList counts;
    } cases[] = {
        {"whole period", false, false, {2024, 3, 1}, {2024, 3, 15}, {}, false, {}, {"1", "1", "1", "3"}},
        {"the last day counts",
         false,
         false,
         {2024, 3, 5},
         {2024, 3, 10},
         {},
         false,
         {},
         {"0", "1", "1", "2"}},
        {"a hidden picker does not count",
         true,
         false,
         {2024, 3, 5},
         {2024, 3, 4},
         {},
         false,
         {},
         {"1", "0", "0", "1"}},
        {"both hidden", true, true, {2024, 3, 11}, {2024, 3, 11}, {}, false, {}, {"1", "1", "1", "3"}},
        {"goods with И", true, true, {}, {}, {U("сталь"), U("трубы")}, false, {}, {"1", "0", "0", "1"}},
        {"goods with Или", true, true, {}, {}, {U("трубы"), U("дерево")}, true, {}, {"1", "0", "1", "2"}},
        {"applicant", true, true, {}, {}, {}, false, {U("альфа#")}, {"1", "0", "0", "1"}},
    };
    // The page keeps its state between counts, so every case sets both pickers, both grids and the
    // mode afresh.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (c.hideBegin ? page.SpeedButtonBegin : page.SpeedButtonBeginShow)->click();
        (c.hideEnd ? page.SpeedButtonEnd : page.SpeedButtonEndShow)->click();
        // An invalid date leaves the picker as the previous case left it. Only cases with both
        // pickers hidden use this.
        if (c.begin.isValid())
            page.DateTimePickerBegin->setDate(c.begin);
        if (c.end.isValid())
            page.DateTimePickerEnd->setDate(c.end);
        // Clears the grids' texts from the case before, keeping their ten rows.
        page.StringGridGoods->clearContents();
        page.StringGridExporter->clearContents();
        // Rows are read with the empty ones between them.
        for (int i = 0; i < c.goods.size(); ++i)
            SetRow(page.StringGridGoods, 2 * i + 1, c.goods[i]);
        for (int i = 0; i < c.applicants.size(); ++i)
            SetRow(page.StringGridExporter, 3 * i + 2, c.applicants[i]);
        (c.goodsOr ? page.RadioButtonGoodsOr : page.RadioButtonGoodsAnd)->setChecked(true);
        QTest::mouseClick(page.BitBtnOk, Qt::LeftButton);
        // Traced for "the last day counts": 5–10 March takes conclusions 2 (status 10) and 3
        // (status 11, on the end day). Conclusion 4 on 5 March has an uncounted status, so the
        // result is 0, 1, 1, 2. For "applicant", lowercase "альфа#" still finds "ООО Альфа", and
        // only conclusion 1 of that declarant is counted.
        EXPECT_EQ(Result(page), CountedStatusTexts() + QStringList{U("ВСЕГО")} + c.counts);
        EXPECT_FALSE(page.BitBtnExcel->isHidden());
        EXPECT_FALSE(page.BitBtnPrint->isHidden());
        EXPECT_TRUE(page.BitBtnOk->isEnabled());
        // Each count closes the shared work query and drops its filter before returning.
        EXPECT_FALSE(dm->ALQueryWork.Active());
        EXPECT_FALSE(dm->ALQueryWork.Filtered());
    }
    EXPECT_TRUE(ErrorPlaces().isEmpty()) << ErrorPlaces().join(QLatin1Char('\n')).toStdString();
}

TEST_F(StatisticPage, PickersFillAndClearTheCurrentRow) {
    AddDirectoryRows(*dm, U("ООО Альфа"), U("г. Москва"), {{8, U("сталь листовая")}});
    TfFormStatistic& page = OpenPage();
    int pickedType = -1;
    // The returned callable picks a row in the directory window that is open when it runs and
    // stores the picked type in pickedType.
    const auto choose = ChooseInOpenDirectory(&pickedType);
    // The current cell decides which row of the grid the picker fills.
    page.StringGridExporter->setCurrentCell(3, 0);
    // The zero timer fires only once the click has opened the modal directory and its event loop
    // is running, so the choice is made inside it.
    QTimer::singleShot(0, choose);
    QTest::mouseClick(page.SpeedButtonGCFSelect, Qt::LeftButton);
    ASSERT_NE(page.StringGridExporter->item(3, 0), nullptr);
    // An applicant comes back as name and address joined by #.
    EXPECT_EQ(page.StringGridExporter->item(3, 0)->text(), U("ООО Альфа#г. Москва"));

    page.StringGridGoods->setCurrentCell(2, 0);
    QTimer::singleShot(0, choose);
    QTest::mouseClick(page.SpeedButtonGoodsSelect, Qt::LeftButton);
    EXPECT_EQ(pickedType, 8);
    ASSERT_NE(page.StringGridGoods->item(2, 0), nullptr);
    EXPECT_EQ(page.StringGridGoods->item(2, 0)->text(), U("сталь листовая"));

    // A clear button empties only its grid's current row, which is still the row just filled.
    QTest::mouseClick(page.SpeedButtonGoodsClear, Qt::LeftButton);
    EXPECT_TRUE(page.StringGridGoods->item(2, 0)->text().isEmpty());
    QTest::mouseClick(page.SpeedButtonGCFClear, Qt::LeftButton);
    EXPECT_TRUE(page.StringGridExporter->item(3, 0)->text().isEmpty());
}

TEST_F(StatisticPage, FailedCountSaysSoAndKeepsTheTable) {
    Fill();
    TfFormStatistic& page = OpenPage();
    QTest::mouseClick(page.BitBtnOk, Qt::LeftButton);
    const QStringList before = Result(page);
    ASSERT_EQ(before.mid(4), QStringList({"1", "1", "1", "3"}));
    // Renaming mcod makes the next count's query fail.
    Db().Exec(QStringLiteral("alter table mcod rename to mcod_away"));
    QTest::mouseClick(page.BitBtnOk, Qt::LeftButton);
    // The failed count leaves the previous result in the table.
    EXPECT_EQ(Result(page), before);
    EXPECT_EQ(form->MainStatusBar->currentMessage(), U("ошибка формирования запроса"));
    EXPECT_TRUE(ErrorPlaces().contains(Logged("uFormStatistic.TfStatisticQuery.BitBtnOkClick")));
    EXPECT_TRUE(page.BitBtnOk->isEnabled());
    // Gives the table its name back.
    Db().Exec(QStringLiteral("alter table mcod_away rename to mcod"));
}

TEST_F(StatisticPage, MissingOfficeIsSaidInTheStatusBarAndNothingElse) {
    Fill();
    TfFormStatistic& page = OpenPage();
    QTest::mouseClick(page.BitBtnOk, Qt::LeftButton);
    ASSERT_FALSE(page.BitBtnExcel->isHidden());
    const QStringList result = Result(page);
    // Drops the events of the count, so only the Excel click's events are checked below.
    ClearEvents();
    // An office whose program is not there: the start fails at once.
    platform::office::OfficeStart missing;
    missing.pipeName = QStringLiteral("corvane_test_statistic_missing_office");
    // A program path that does not exist under the test data folder, so starting the office fails
    // right away.
    missing.program = DataDir() + QStringLiteral("/no-office/soffice");
    missing.ownProcess = true;
    missing.headless = true;
    missing.startTimeoutMs = 5000;
    // Clears the current session so the click goes through the start set on the next line.
    platform::office::SetCurrentSession(nullptr);
    platform::office::SetCurrentStart(missing);
    QTest::mouseClick(page.BitBtnExcel, Qt::LeftButton);
    // Restores the user's office start for what runs afterwards.
    platform::office::SetCurrentStart(platform::office::UserOfficeStart());

    EXPECT_EQ(form->MainStatusBar->currentMessage(), U("MS Excel не обнаружен. Вывод невозможен."));
    const auto errors = EventsWithId(EventId::Error);
    // Exactly one error is logged. Its first string is the place, and its second carries the start
    // failure's text.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].strings.value(0), Logged("fFormStatistic.TfFormStatistic.BitBtnExcelClick"));
    EXPECT_TRUE(errors[0].strings.value(1).contains(U("Офис завершился при запуске")))
        << errors[0].strings.value(1).toStdString();
    // Nothing else: no message box, the result and the buttons as they were.
    EXPECT_TRUE(prompter.Calls().empty());
    EXPECT_EQ(Result(page), result);
    EXPECT_FALSE(page.BitBtnExcel->isHidden());
    EXPECT_TRUE(page.BitBtnOk->isEnabled());
}

TEST_F(StatisticPage, PageClosedDuringTheCountIsNotWrittenTo) {
    Fill();
    TfFormStatistic& page = OpenPage();
    // Narrows the conclusion list to one record, so the test can see that closing the page
    // restores the list's full query.
    dm->ASQM.Close();
    dm->ASQM.SetSQL(QStringLiteral("select * from mcod where id = 2"));
    dm->ASQM.Open();
    // The main window closes while the count serves the message loop.
    QTimer::singleShot(0, form.get(), [this] { form->close(); });
    QTest::mouseClick(page.BitBtnOk, Qt::LeftButton);
    EXPECT_TRUE(page.Closed());
    // The count stops without writing to the closed page: no texts, no table, no output buttons.
    EXPECT_EQ(Result(page), QStringList(8, QString()));
    EXPECT_TRUE(page.StringGrid1->isHidden());
    EXPECT_TRUE(page.BitBtnExcel->isHidden());
    EXPECT_TRUE(page.BitBtnPrint->isHidden());
    EXPECT_TRUE(ErrorPlaces().isEmpty()) << ErrorPlaces().join(QLatin1Char('\n')).toStdString();
    // The closing gave the list back its whole text and left the work query unfiltered.
    EXPECT_EQ(dm->ASQM.SQL(), QStringLiteral("select * from mcod order by LastDate desc"));
    EXPECT_EQ(dm->ASQM.RecordCount(), 5);
    EXPECT_FALSE(dm->ALQueryWork.Filtered());
    // A closed page counts no more.
    QTest::mouseClick(page.BitBtnOk, Qt::LeftButton);
    EXPECT_EQ(Result(page), QStringList(8, QString()));
}

TEST_F(StatisticPage, PeriodTakesTheDateTypedInFull) {
    TfFormStatistic& page = OpenPage();
    // Both pickers must take every typed date case that TypeEveryCase checks.
    for (TDateEdit* picker : {page.DateTimePickerBegin, page.DateTimePickerEnd})
        TypeEveryCase(picker);
}

TEST_F(StatisticPage, PageFreedDuringTheCount) {
    Fill();
    TfFormStatistic& page = OpenPage();
    // The page is deleted from the message loop served inside the count.
    QTimer::singleShot(0, [&page] { delete &page; });
    // BitBtnOkClick is called directly, so it is the count itself that must return safely after
    // its page has been freed.
    page.BitBtnOkClick();
    // Deleting the page cleared the pointer, and the count left the work query closed and
    // unfiltered without logging an error.
    EXPECT_EQ(fFormStatistic, nullptr);
    EXPECT_TRUE(ErrorPlaces().isEmpty()) << ErrorPlaces().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(dm->ALQueryWork.Active());
    EXPECT_FALSE(dm->ALQueryWork.Filtered());
}

} // namespace
} // namespace qvtest
