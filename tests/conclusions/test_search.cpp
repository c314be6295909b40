// The search dialog over ten conclusions built for its conditions, inside the main window with
// the list page: a table of conditions typed into the real widgets, each checked against the
// marks in the database, the list, the menu captions and the stored search conditions; the
// opening values; the pickers; a marking that cannot be written; a search that cannot be
// started again while it runs; a normal user's search limited to the own conclusions.

#include "ConclusionRows.h"
#include "DataFixture.h"
#include "DirectoryPicks.h"
#include "MainWindowFixture.h"
#include "TypedDates.h"
#include "DateEdit.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "FormContragent.h"
#include "FormPhrase.h"
#include "ZQDateTime.h"
#include "uFormList.h"
#include "uFormMain.h"
#include "uFormSearch.h"
#include "uStartup.h"

#include "Statement.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

using platform::sqlite::Statement;
using qvtest::AddDirectoryRows;
using qvtest::ChooseInOpenDirectory;
using qvtest::kMe;
using qvtest::kOther;
using qvtest::U;

namespace {

// One conclusion of the fixture.
struct Fx {
    // gnum is the value the year-digit condition matches (gnum 3 finds 5 and 10). Serial is the
    // six-digit number, paper the blank number, and marks become the service marks.
    int64_t id, status, gnum, serial, paper;
    QString expert, declarant, address, marks;
    int dayOffset; // declaration date: today + dayOffset
    QStringList goods;
};

// Ten conclusions, each giving some condition a reason to take or leave it.
const QList<Fx>& Fixture() {
    // The rows are chosen so each condition both takes and leaves conclusions. Serials 120001,
    // 120345, 120002 and 120010 begin with 12, but 130001 does not. Paper 42 matches the blank
    // 0000042 while 420 does not. Statuses 6 and 12 are the two projects. Conclusion 4 has no
    // goods. Rows 5, 7 and 9 belong to kOther, and the declaration dates run from today-60 to
    // today.
    static const QList<Fx> rows = {
        {1,
         7,
         4,
         120001,
         42,
         kMe,
         U("ООО Альфа"),
         U("г. Москва, ул. Тверская, 1"),
         U("Копия заключения"),
         -30,
         {U("сталь листовая"), U("трубы")}},
        {2,
         7,
         4,
         120345,
         1000002,
         kMe,
         U("ООО Альфа"),
         U("г. Казань"),
         QString(),
         -20,
         {U("сталь листовая")}},
        {3, 6, 4, 130001, 1000003, kMe, U("ЗАО Бета"), U("г. Москва"), QString(), -10, {U("трубы стальные")}},
        {4, 12, 4, 120002, 1000004, kMe, U("ЗАО Бета"), U("г. Тверь"), QString(), -5, {}},
        {5, 9, 3, 5, 1000005, kOther, U("Гамма"), U("г. Москва"), U("копия заключения ЮЭ"), -40, {U("медь")}},
        {6, 10, 4, 6, 1000006, kMe, QString(), U("Альфа Москва"), QString(), -3, {U("трубы")}},
        {7, 8, 4, 7, 420, kOther, U("Дельта"), U("г. Омск"), QString(), -2, {U("сталь")}},
        {8,
         11,
         4,
         8,
         1000008,
         kMe,
         U("ИП Альфамов"),
         U("г. Москва"),
         QString(),
         -1,
         {U("трубы"), U("сталь листовая")}},
        {9,
         7,
         4,
         9,
         1000009,
         kOther,
         U("ООО Альфа"),
         U("г. Москва"),
         QString(),
         0,
         {U("сталь листовая"), U("трубы")}},
        {10, 7, 3, 120010, 1000010, kMe, U("Эпсилон"), U("г. Сочи"), U("Дубликат"), -60, {U("дерево")}},
    };
    return rows;
}

using Ids = QSet<int64_t>;

// The set of all ten fixture ids, the expected list and marks when no condition narrows the
// search.
QSet<int64_t> AllIds() {
    Ids ids;
    for (const Fx& r : Fixture())
        ids << r.id;
    return ids;
}

// Conclusions of the set whose status is not a project (6 or 12).
int64_t NonProjects(const Ids& ids) {
    // For all ten ids this gives 8, since 3 (status 6) and 4 (status 12) are projects. That is the
    // expected "Всего документов" count.
    int64_t n = 0;
    for (const Fx& r : Fixture())
        if (ids.contains(r.id) && r.status != 6 && r.status != 12)
            ++n;
    return n;
}

using Option = QPair<QString, QString>; // OptionName and Value; a null Value for "no value"

class Search : public qvtest::MainWindowFixture {
protected:
    Search() : MainWindowFixture("test_search") {}

    void SetUp() override {
        MainWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The main window's parts are reset and the search dialog registered, so aSearch has a
        // TfSearch to open.
        MainFormParts() = {};
        RegisterFormSearch();
        for (const Fx& f : Fixture()) {
            qvtest::ConclusionRow row = qvtest::RowWithSerial(f.id, f.serial, f.status, f.gnum);
            row.PaperNo = f.paper;
            row.Expert = f.expert;
            row.declarant = f.declarant;
            row.address = f.address;
            row.supportInfo = f.marks;
            // Offsets run from -60 to 0, which is the date range the dialog opens with. LastDate =
            // today - id gives every row a different date.
            row.declarationDate = qvtest::TestToday() + f.dayOffset;
            row.LastDate = qvtest::TestToday() - f.id;
            Add(row);
            // One goods row per entry. Conclusion 4 gets none, which the goods cases use to show
            // that a conclusion without goods passes them.
            for (const QString& g : f.goods)
                qvtest::InsertGoods(dm->ASQLite3DBd, f.id, g);
        }
    }
    void TearDown() override {
        dialog.reset();
        MainWindowFixture::TearDown();
    }

    // The main window shown with the list page; the list opened as aMyOnly says.
    void ShowList() {
        // The list query is closed, and aMyOnlyExecute opens it again under the current user's
        // my-only setting.
        ASSERT_NO_FATAL_FAILURE(ShowMainWindow());
        dm->ASQM.Close();
        FormList->aMyOnlyExecute();
    }
    // What the main window does before it shows the dialog: the whole list again.
    void OpenDialog() {
        // Every test expects the whole list before the search, which aListExecute restores,
        // including after an earlier search.
        form->aListExecute();
        dialog = std::make_unique<TfSearch>(form.get());
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    void HideBothDates() {
        // Most cases call this so that no date bound enters the conditions. The "both date bounds"
        // case clicks the Show buttons afterwards to bring them back.
        QTest::mouseClick(dialog->SpeedButtonBegin, Qt::LeftButton);
        QTest::mouseClick(dialog->SpeedButtonEnd, Qt::LeftButton);
    }
    // Key presses carrying the text, one per character (the test library's own typing knows only
    // ASCII keys).
    static void Keys(QWidget* widget, const QString& text) {
        // Each character travels as the text of a Key_unknown event, so Cyrillic and non-BMP
        // characters reach the widget as typed.
        for (QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    static void Type(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->setCursorPosition(0);
        Keys(edit, text);
    }
    // A click on the button's indicator (a radio button takes clicks on its indicator and text).
    static void Choose(QRadioButton* button) {
        // x = 6 at half height hits the indicator, so a press on the text alone cannot be what
        // checks the button.
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(6, button->height() / 2));
    }
    static void SetLines(QTableWidget* grid, const QStringList& lines) {
        // Line i becomes the item in row i, column 0, set directly without the grid's editor.
        for (int i = 0; i < lines.size(); ++i)
            grid->setItem(i, 0, new QTableWidgetItem(lines[i]));
    }

    Ids ListIds() const {
        Ids ids;
        TSQLiteQuery& list = dm->ASQM;
        // Values are read by row index through ValueAt, so the list's cursor is not moved while
        // its ids are collected.
        const int id = list.FieldByName(QStringLiteral("id"))->Index();
        for (int i = 0; i < list.RecordCount(); ++i)
            ids << list.ValueAt(i, id).ToVariant().toLongLong();
        return ids;
    }
    // The ids whose stored mark is 'TRUE', read through an own connection; every other row must
    // hold 'FALSE'.
    Ids MarkedIds() {
        // A mark other than 'TRUE' or 'FALSE' fails the test, so a search that leaves any row
        // unwritten or mis-written shows up here.
        Ids marked;
        Statement s(Db(), QStringLiteral("select id, pFilter from mcod"));
        while (s.Step()) {
            const QString mark = s.ColumnText(1);
            EXPECT_TRUE(mark == QStringLiteral("TRUE") || mark == QStringLiteral("FALSE"))
                << mark.toStdString();
            if (mark == QStringLiteral("TRUE"))
                marked << s.ColumnInt64(0);
        }
        return marked;
    }
    QList<Option> StoredOptions() const {
        QList<Option> out;
        // An inactive options data set means no search wrote its conditions, and an empty list is
        // returned.
        TClientDataSet& o = dm->cdsSearchOptions;
        if (!o.Active())
            return out;
        for (o.First(); !o.Eof(); o.Next()) {
            TField* value = o.FieldByName(QStringLiteral("Value"));
            // A NULL Value becomes a null QString, matching Option(name, QString()) in Heading and
            // the expectations.
            out << Option(GetBlobAsWide(o.FieldByName(QStringLiteral("OptionName"))),
                          value->IsNull() ? QString() : GetBlobAsWide(value));
        }
        return out;
    }
    QStringList ErrorPlaces() const {
        // Each Error event's strings are joined with '|', so one entry holds the whole place where
        // the failure was recorded.
        QStringList places;
        for (const auto& record : EventsWithId(EventId::Error))
            places << record.strings.join(QLatin1Char('|'));
        return places;
    }

    std::unique_ptr<TfSearch> dialog;
};

// The three rows a search writes before its conditions. Both value fields are null.
QList<Option> Heading(int64_t total, int64_t found) {
    return {Option(U("Всего документов: ") + QString::number(total), QString()),
            Option(U("Найдено документов: ") + QString::number(found), QString()),
            Option(U("Список поисковых условий, накладываемых при отборе."), QString())};
}
// The stored condition names carry four leading spaces, so Cond("номер", v) stands for "
// номер".
Option Cond(const char* name, const QString& value) {
    return Option(QStringLiteral("    ") + U(name), value);
}
// The day dayOffset days from the tests' today as the user sees dates: DD.MM.YYYY.
QString DateText(int dayOffset) {
    // The day number today + dayOffset is printed with zero padding. An offset of -20 gives the
    // date twenty days before the tests' today as DD.MM.YYYY.
    const QDate d = DayNumberToQDate(static_cast<uint32_t>(qvtest::TestToday() + dayOffset));
    return QString::asprintf("%02d.%02d.%04d", d.day(), d.month(), d.year());
}

// Each case starts from a fresh dialog over the whole list, types into the real widgets and
// presses OK. It then checks the stored marks, the listed ids, the two counts, the report button
// and the stored conditions. The counts and marks come from the fixture table, not from the
// dialog.
TEST_F(Search, ConditionsMarkListCountAndRecordTheFoundConclusions) {
    ShowList();
    ASSERT_FALSE(HasFatalFailure());
    const Option anyStatus = Cond("Статус", U("нет данных"));
    struct Case {
        const char* name;
        std::function<void(TfSearch&)> enter;
        Ids found;
        QList<Option> conditions;
    };
    // The found sets follow the fixture. The applicant text matches declarant and address
    // together: 6 has no declarant but "Альфа Москва" as address. The And goods case keeps 3
    // ("трубы стальные") and 4 (no goods) but drops 2 (only steel). Choosing a status replaces the
    // "нет данных" condition, and for goods cases the status row comes before the goods rows.
    const QList<Case> cases = {
        {"nothing entered", [](TfSearch&) {}, AllIds(), {anyStatus}},
        {"serial begins with 12",
         [](TfSearch& d) { Type(d.Nc4, QStringLiteral("12")); },
         {1, 2, 4, 10},
         {Cond("номер", QStringLiteral("12????")), anyStatus}},
        {"serial digits 3 to 6 only",
         [](TfSearch& d) {
             d.Nc4->setFocus();
             d.Nc4->setCursorPosition(2);
             QTest::keyClicks(d.Nc4, QStringLiteral("0345"));
         },
         {2},
         {Cond("номер", QStringLiteral("??0345")), anyStatus}},
        {"blank 0000042",
         [](TfSearch& d) { Type(d.Nb1, QStringLiteral("0000042")); },
         {1},
         {Cond("бланк", QStringLiteral("0000042")), anyStatus}},
        {"year digit 3",
         [](TfSearch& d) { Type(d.Nc3, QStringLiteral("3")); },
         {5, 10},
         {Cond("Год выдачи", QStringLiteral("3")), anyStatus}},
        {"applicant lines with And",
         [](TfSearch& d) {
             SetLines(d.StringGridExporter, {U("Альфа"), U("Москва")});
         },
         {1, 6, 8, 9},
         {Cond("Заявитель", U("Альфа")), Cond("Заявитель", U("Москва")), anyStatus}},
        {"applicant lines with Or",
         [](TfSearch& d) {
             SetLines(d.StringGridExporter, {U("Альфа"), U("Москва")});
             Choose(d.rbeOr);
         },
         {1, 2, 3, 5, 6, 8, 9},
         {Cond("Заявитель", U("Альфа")), Cond("Заявитель", U("Москва")), anyStatus}},
        {"applicant lines with wildcards of their own, Or",
         [](TfSearch& d) {
             SetLines(d.StringGridExporter, {U("Ал*Москва"), U("Бет?")});
             Choose(d.rbeOr);
         },
         {1, 3, 4, 6, 8, 9},
         {Cond("Заявитель", U("Ал*Москва")), Cond("Заявитель", U("Бет?")), anyStatus}},
        {"goods lines with And (no goods rows pass)",
         [](TfSearch& d) {
             SetLines(d.StringGridGoods, {U("сталь"), U("трубы")});
         },
         {1, 3, 4, 8, 9},
         {anyStatus, Cond("Товар", U("сталь")), Cond("Товар", U("трубы"))}},
        {"goods lines with Or",
         [](TfSearch& d) {
             SetLines(d.StringGridGoods, {U("медь"), U("дерево")});
             Choose(d.rbOr);
         },
         {4, 5, 10},
         {anyStatus, Cond("Товар", U("медь")), Cond("Товар", U("дерево"))}},
        {"status project finds 6, not 12",
         [](TfSearch& d) { d.ComboBoxStatus->setCurrentText(U("Проект")); },
         {3},
         {Cond("Статус", U("Проект"))}},
        {"service marks ignore case",
         [](TfSearch& d) { Keys(d.MemoUse, U("КОПИЯ")); },
         {1, 5},
         {Cond("Служебные отметки", U("КОПИЯ")), anyStatus}},
        {"expert part of the name",
         [](TfSearch& d) { Type(d.EditExpert, U("два")); },
         {5, 7, 9},
         {Cond("Эксперт", U("два")), anyStatus}},
        {"both date bounds",
         [](TfSearch& d) {
             // Clicking both Show buttons brings back the bounds HideBothDates hid. The bounds are
             // inclusive: offsets -20 and -3 find 2 and 6 at the ends, as well as 3 and 4 between
             // them.
             QTest::mouseClick(d.SpeedButtonBeginShow, Qt::LeftButton);
             QTest::mouseClick(d.SpeedButtonEndShow, Qt::LeftButton);
             d.dtpBegin->setDate(DayNumberToQDate(static_cast<uint32_t>(qvtest::TestToday() - 20)));
             d.dtpEnd->setDate(DayNumberToQDate(static_cast<uint32_t>(qvtest::TestToday() - 3)));
         },
         {2, 3, 4, 6},
         {Cond("Выдан (С)", DateText(-20)), Cond("Выдан до (По)", DateText(-3)), anyStatus}},
        {"serial and applicant together",
         [](TfSearch& d) {
             Type(d.Nc4, QStringLiteral("12"));
             SetLines(d.StringGridExporter, {U("Альфа")});
         },
         {1, 2},
         {Cond("номер", QStringLiteral("12????")), Cond("Заявитель", U("Альфа")), anyStatus}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDialog();
        ASSERT_FALSE(HasFatalFailure());
        // Checked each round so a case cannot pass on a list left narrowed by the previous one.
        EXPECT_EQ(ListIds(), AllIds()) << "the list shows everything before the search";
        HideBothDates();
        c.enter(*dialog);
        QTest::mouseClick(dialog->ButtonOk, Qt::LeftButton);
        EXPECT_EQ(dialog->result(), mrOk);
        EXPECT_EQ(MarkedIds(), c.found);
        EXPECT_EQ(ListIds(), c.found);
        // Always 8, whatever was found: the total counts non-project conclusions of the table, not
        // of the found set.
        const int64_t total = NonProjects(AllIds());
        EXPECT_EQ(form->msAll->text(), U("Всего документов: ") + QString::number(total));
        EXPECT_EQ(form->msS->text(), U("Найдено документов: ") + QString::number(c.found.size()));
        EXPECT_TRUE(form->msAll->isVisible() && form->msS->isVisible() && form->msSpace->isVisible());
        EXPECT_TRUE(FormList->ButtonReport->isVisibleTo(FormList));
        // The stored rows must be the heading followed by the case's conditions in exactly this
        // order.
        EXPECT_EQ(StoredOptions(), Heading(total, c.found.size()) + c.conditions);
        // The dialog is destroyed here; the next OpenDialog runs aList again, restoring the whole
        // list.
        dialog.reset();
    }
    EXPECT_TRUE(ErrorPlaces().isEmpty()) << ErrorPlaces().join(QLatin1Char('\n')).toStdString();
    // The list action undoes the search: everything marked and listed again, captions hidden.
    form->aListExecute();
    // After aList, every row holds 'TRUE' again, which the later tests take as the state before a
    // search.
    EXPECT_EQ(MarkedIds(), AllIds());
    EXPECT_EQ(ListIds(), AllIds());
    EXPECT_FALSE(form->msS->isVisible());
}

// Wide text must survive the whole path: the stored declarant, the grid, the memo, the search and
// the stored conditions.
TEST_F(Search, ConditionsKeepWideTextThatNoEightBitCodePageHolds) {
    ShowList();
    ASSERT_FALSE(HasFatalFailure());
    // Text outside Windows-1251 (Greek, CJK, a character outside the basic plane).
    const QString wide = U("Ωmega 北京 ") + QString::fromUcs4(U"\U0001F600");
    // Only conclusion 2 holds the wide text, as "ООО " followed by it, so a substring match can
    // find it there alone.
    Statement s(dm->ASQLite3DBd, QStringLiteral("update mcod set declarant = :d where id = 2"));
    s.BindWide(QStringLiteral("d"), U("ООО ") + wide);
    s.Execute();
    OpenDialog();
    ASSERT_FALSE(HasFatalFailure());
    HideBothDates();
    SetLines(dialog->StringGridExporter, {wide});
    // No conclusion has "Ω" in its service marks, and the conditions are combined, so this search
    // finds nothing.
    Keys(dialog->MemoUse, U("Ω"));
    QTest::mouseClick(dialog->ButtonOk, Qt::LeftButton);
    EXPECT_EQ(ListIds(), Ids{}) << "no conclusion has the marks";
    // The applicant alone finds the one conclusion that holds it.
    const QList<Option> stored = StoredOptions();
    // Six rows: the three heading rows, applicant, service marks and the status row, so the two
    // typed conditions sit at indexes 3 and 4.
    ASSERT_EQ(stored.size(), 6);
    EXPECT_EQ(stored[3], Cond("Заявитель", wide));
    EXPECT_EQ(stored[4], Cond("Служебные отметки", U("Ω")));
    dialog.reset();
    OpenDialog();
    HideBothDates();
    SetLines(dialog->StringGridExporter, {wide});
    QTest::mouseClick(dialog->ButtonOk, Qt::LeftButton);
    // Without the marks condition, the same wide applicant text finds conclusion 2 only.
    EXPECT_EQ(ListIds(), Ids{2});
}

TEST_F(Search, OpeningShowsChamberExpertStatusAndTheDateRangeOfTheTable) {
    struct Case {
        int32_t userId;
        bool expertEnabled;
        QString expertText;
    };
    // User 1 may type any expert; user 2 gets the field disabled and filled with kMe.
    for (const Case& c : {Case{1, true, QString()}, Case{2, false, kMe}}) {
        SCOPED_TRACE(c.userId);
        CurrentUserId = c.userId;
        ShowList();
        ASSERT_FALSE(HasFatalFailure());
        OpenDialog();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(dialog->windowTitle(), U("Поиск"));
        EXPECT_EQ(dialog->Nc2->text(), QStringLiteral("005"));
        EXPECT_EQ(dialog->EditExpert->isEnabled(), c.expertEnabled);
        EXPECT_EQ(dialog->EditExpert->text(), c.expertText);
        EXPECT_EQ(dialog->ComboBoxStatus->currentText(), U("нет данных"));
        // The status list holds seven entries and opens on "нет данных", which then stands as the
        // status condition.
        EXPECT_EQ(dialog->ComboBoxStatus->count(), 7);
        EXPECT_EQ(TfSearch::MaskedText(dialog->Nc3), QStringLiteral("?"));
        EXPECT_EQ(TfSearch::MaskedText(dialog->Nc4), QStringLiteral("??????"));
        EXPECT_EQ(TfSearch::MaskedText(dialog->Nb1), QStringLiteral("???????"));
        // The declaration dates of the table, over every expert's conclusions.
        EXPECT_EQ(dialog->dtpBegin->date(),
                  DayNumberToQDate(static_cast<uint32_t>(qvtest::TestToday() - 60)));
        EXPECT_EQ(dialog->dtpEnd->date(), DayNumberToQDate(static_cast<uint32_t>(qvtest::TestToday())));
        // Both pickers show their dates as every date is shown.
        EXPECT_EQ(dialog->dtpBegin->text(), DateText(-60));
        EXPECT_EQ(dialog->dtpEnd->text(), DateText(0));
        EXPECT_FALSE(dialog->dtpBegin->isHidden());
        EXPECT_TRUE(dialog->rbeAnd->isChecked() && dialog->rbAnd->isChecked());
        dialog.reset();
        // The main window is destroyed so the next user's ShowList builds a new one.
        form.reset();
    }
}

TEST_F(Search, ANormalUserFindsOnlyOwnConclusions) {
    CurrentUserId = 2;
    ShowList();
    ASSERT_FALSE(HasFatalFailure());
    // The list page's filter (tested record by record) and the start filter, which also has its
    // condition in SQL with the name as a bound value.
    for (const bool startFilter : {false, true}) {
        SCOPED_TRACE(startFilter ? "start filter" : "list page's filter");
        OpenDialog();
        ASSERT_FALSE(HasFatalFailure());
        if (startFilter) {
            // The start filter is installed with the list closed and reopened under it. The SQL
            // filter must then be non-empty.
            dm->ASQM.Close();
            dm->ASQM.SetFiltered(false);
            dm->ASQM.SetFilter(OwnConclusionsFilter(kMe));
            dm->ASQM.SetFiltered(true);
            dm->ASQM.Open();
            ASSERT_FALSE(dm->ASQM.SqlFilter().IsEmpty());
        }
        const Ids listed = ListIds();
        for (const Fx& f : Fixture()) {
            // Whichever filter is used, no kOther conclusion may be listed.
            if (f.expert == kOther) {
                EXPECT_FALSE(listed.contains(f.id)) << f.id;
            }
        }
        ASSERT_FALSE(listed.isEmpty());
        HideBothDates();
        SetLines(dialog->StringGridExporter, {U("Альфа")});
        QTest::mouseClick(dialog->ButtonOk, Qt::LeftButton);
        // Conclusion 9 is another expert's "ООО Альфа": it is never found.
        Ids expected;
        // Expected ids are derived from the listed rows whose declarant plus address contains
        // "Альфа".
        for (const Fx& f : Fixture())
            if (listed.contains(f.id) && (f.declarant + f.address).contains(U("Альфа")))
                expected << f.id;
        EXPECT_FALSE(expected.contains(9));
        EXPECT_FALSE(expected.isEmpty());
        EXPECT_EQ(ListIds(), expected);
        // The search writes marks only for the listed rows. Rows outside the filter keep the
        // 'TRUE' they had, so they appear in the marked set alongside the found ones.
        EXPECT_EQ(MarkedIds(), expected + (AllIds() - listed)) << "rows outside the filter keep their marks";
        // The total counts the non-project conclusions of the filtered list, not of the table.
        EXPECT_EQ(form->msAll->text(), U("Всего документов: ") + QString::number(NonProjects(listed)));
        EXPECT_EQ(form->msS->text(), U("Найдено документов: ") + QString::number(expected.size()));
        EXPECT_EQ(StoredOptions().value(3), Cond("Заявитель", U("Альфа")));
        // Nothing was typed into the expert field; the disabled field's kMe still enters the
        // conditions after the applicant.
        EXPECT_EQ(StoredOptions().value(4), Cond("Эксперт", kMe));
        // The stored main list filter and the list query's filter key must agree after the search.
        EXPECT_EQ(QString::fromUtf8(MainListFilter), dm->ASQM.FilterKey());
        dialog.reset();
    }
}

TEST_F(Search, AMarkingThatFailsSaysSoAndLeavesTheListAsItWas) {
    ShowList();
    ASSERT_FALSE(HasFatalFailure());
    // The trigger aborts any update that sets a mark to 'FALSE', so the search fails while marking
    // the conclusions it does not find.
    Statement(dm->ASQLite3DBd,
              QStringLiteral("create trigger refuse before update of pFilter on mcod "
                             "when new.pFilter = 'FALSE' begin select raise(abort, 'no marks'); end"))
        .Execute();
    OpenDialog();
    ASSERT_FALSE(HasFatalFailure());
    const QString listSql = dm->ASQM.SQL();
    HideBothDates();
    Type(dialog->Nb1, QStringLiteral("0000042"));
    QTest::mouseClick(dialog->ButtonOk, Qt::LeftButton);
    // On failure, the dialog stays open with no result so the user can try again.
    EXPECT_EQ(dialog->result(), 0) << "the dialog stays open";
    EXPECT_TRUE(dialog->isVisible());
    // No row may be left at 'FALSE', and the list SQL, the list itself, the hidden caption and the
    // inactive options must all be as before the search.
    EXPECT_EQ(MarkedIds(), AllIds());
    EXPECT_EQ(dm->ASQM.SQL(), listSql);
    EXPECT_EQ(ListIds(), AllIds());
    EXPECT_FALSE(form->msS->isVisible());
    EXPECT_FALSE(dm->cdsSearchOptions.Active());
    const QStringList boxes = prompter.TextsOf(platform::PromptKind::MessageBox);
    // Exactly one message box, naming the failure and carrying SQLite's own message "no marks".
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(U("Не удалось отметить найденные заключения"))) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("no marks"))) << boxes[0].toStdString();
    // One Error event, recorded with the dialog's OK handler as its place.
    ASSERT_EQ(ErrorPlaces().size(), 1);
    EXPECT_TRUE(ErrorPlaces()[0].contains(QStringLiteral("SearchForm.TfSearch.aOkExecute")));
    // Its buttons work again: with the marks allowed, the same search succeeds.
    Statement(dm->ASQLite3DBd, QStringLiteral("drop trigger refuse")).Execute();
    EXPECT_TRUE(dialog->ButtonOk->isEnabled());
    QTest::mouseClick(dialog->ButtonOk, Qt::LeftButton);
    EXPECT_EQ(dialog->result(), mrOk);
    EXPECT_EQ(ListIds(), Ids{1});
}

TEST_F(Search, WhileItRunsTheSearchCannotBeStartedOrClosedAgain) {
    ShowList();
    ASSERT_FALSE(HasFatalFailure());
    OpenDialog();
    ASSERT_FALSE(HasFatalFailure());
    HideBothDates();
    Type(dialog->Nc4, QStringLiteral("12"));
    const bool listWasEnabled = form->aList->isEnabled();
    struct Seen {
        bool ran = false, searching = false, okEnabled = true, buttonEnabled = true, cancelEnabled = true;
        bool searchActionEnabled = true, listActionEnabled = true;
        int resultAfterRetry = -1;
        bool visibleAfterClose = false;
    } seen;
    // A zero-delay timer fires only if the search processes events while it runs. Inside, it
    // records the busy state and tries every way to start or close the dialog again.
    QTimer::singleShot(0, dialog.get(), [&] {
        seen.ran = true;
        seen.searching = dialog->Searching();
        seen.okEnabled = dialog->aOk->isEnabled();
        seen.buttonEnabled = dialog->ButtonOk->isEnabled();
        seen.cancelEnabled = dialog->ButtonCancel->isEnabled();
        seen.searchActionEnabled = form->aSearch->isEnabled();
        seen.listActionEnabled = form->aList->isEnabled();
        // Every way in: the action, the handler itself, Escape, close.
        dialog->aOk->trigger();
        dialog->aOkExecute();
        dialog->reject();
        dialog->close();
        // Taken after all four attempts: none of them may set a result or hide the dialog while
        // the search runs.
        seen.resultAfterRetry = dialog->result();
        seen.visibleAfterClose = dialog->isVisible();
    });
    QTest::mouseClick(dialog->ButtonOk, Qt::LeftButton);
    ASSERT_TRUE(seen.ran) << "the search let the events through";
    EXPECT_TRUE(seen.searching);
    EXPECT_FALSE(seen.okEnabled);
    EXPECT_FALSE(seen.buttonEnabled);
    EXPECT_FALSE(seen.cancelEnabled);
    EXPECT_FALSE(seen.searchActionEnabled);
    EXPECT_FALSE(seen.listActionEnabled);
    EXPECT_EQ(seen.resultAfterRetry, 0);
    EXPECT_TRUE(seen.visibleAfterClose);
    // One search ran to its end, and the actions are given back.
    EXPECT_EQ(dialog->result(), mrOk);
    EXPECT_FALSE(dialog->Searching());
    // One search ran: serials beginning with 12 give 1, 2, 4 and 10. Its five stored rows are the
    // three heading rows, the number and the status.
    EXPECT_EQ(ListIds(), (Ids{1, 2, 4, 10}));
    EXPECT_EQ(StoredOptions().size(), 5);
    EXPECT_TRUE(form->aSearch->isEnabled());
    // The list action returns to its state from before the search rather than simply being
    // enabled.
    EXPECT_EQ(form->aList->isEnabled(), listWasEnabled);
}

TEST_F(Search, MainWindowSearchActionRunsTheRegisteredDialogModally) {
    ShowList();
    ASSERT_FALSE(HasFatalFailure());
    // Hidden first, so seeing it afterwards shows that the search itself made it visible.
    FormList->ButtonReport->hide();
    bool seen = false;
    // The timer fires inside the modal dialog's event loop, where activeModalWidget is the
    // registered TfSearch. If it is not, the callback returns and seen stays false.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<TfSearch*>(QApplication::activeModalWidget());
        if (d == nullptr)
            return;
        seen = true;
        QTest::mouseClick(d->SpeedButtonBegin, Qt::LeftButton);
        QTest::mouseClick(d->SpeedButtonEnd, Qt::LeftButton);
        Type(d->Nb1, QStringLiteral("0000042"));
        QTest::mouseClick(d->ButtonOk, Qt::LeftButton);
    });
    form->aSearch->trigger();
    ASSERT_TRUE(seen);
    EXPECT_EQ(ListIds(), Ids{1});
    EXPECT_TRUE(FormList->ButtonReport->isVisibleTo(FormList));
    // Cancel leaves the whole list.
    QTimer::singleShot(0, [&] {
        if (auto* d = qobject_cast<TfSearch*>(QApplication::activeModalWidget()))
            QTest::mouseClick(d->ButtonCancel, Qt::LeftButton);
    });
    form->aSearch->trigger();
    EXPECT_EQ(ListIds(), AllIds());
    EXPECT_FALSE(form->msS->isVisible());
}

TEST_F(Search, PickersFillTheApplicantGoodsAndServiceMarks) {
    ShowList();
    ASSERT_FALSE(HasFatalFailure());
    // Directory rows of types 5, 6 and 8 are added next to the applicant. Each picker must choose
    // its own type, and ChooseInOpenDirectory records which type was opened.
    AddDirectoryRows(*dm, U("ООО Альфа"), U("г. Москва"),
                     {{5, U("Служебная отметка")}, {6, U("Деталь")}, {8, U("сталь листовая")}});
    OpenDialog();
    ASSERT_FALSE(HasFatalFailure());
    int pickedType = -1;
    const auto choose = ChooseInOpenDirectory(&pickedType);
    // The applicant picker fills the grid's current cell, here row 1. The name and address are
    // joined by CRLF into one line.
    dialog->StringGridExporter->setCurrentCell(1, 0);
    QTimer::singleShot(0, choose);
    QTest::mouseClick(dialog->ButtonDeclarantSelect, Qt::LeftButton);
    ASSERT_NE(dialog->StringGridExporter->item(1, 0), nullptr);
    EXPECT_EQ(dialog->StringGridExporter->item(1, 0)->text(), U("ООО Альфа\r\nг. Москва"));

    QTimer::singleShot(0, choose);
    QTest::mouseClick(dialog->ButtonUseSelect, Qt::LeftButton);
    // The service marks picker opens type 6, so the memo gets "Деталь" and not the type 5 row.
    EXPECT_EQ(pickedType, 6);
    EXPECT_EQ(dialog->MemoUse->toPlainText(), U("Деталь")) << "type 5 is the editor's list, not this one";

    // The goods picker opens type 8 and fills the current row, row 2.
    dialog->StringGridGoods->setCurrentCell(2, 0);
    QTimer::singleShot(0, choose);
    QTest::mouseClick(dialog->SpeedButtonGoodsSelect, Qt::LeftButton);
    EXPECT_EQ(pickedType, 8);
    ASSERT_NE(dialog->StringGridGoods->item(2, 0), nullptr);
    EXPECT_EQ(dialog->StringGridGoods->item(2, 0)->text(), U("сталь листовая"));

    // The clear buttons empty the current row, or the memo.
    QTest::mouseClick(dialog->SpeedButtonGoodsDelete, Qt::LeftButton);
    // Row 2 was the only goods row filled, so clearing it leaves the grid empty. The applicant
    // grid is untouched until its own clear button is pressed.
    EXPECT_TRUE(TfSearch::GridIsEmpty(dialog->StringGridGoods));
    QTest::mouseClick(dialog->ButtonUseClear, Qt::LeftButton);
    EXPECT_TRUE(dialog->MemoUse->toPlainText().isEmpty());
    EXPECT_FALSE(TfSearch::GridIsEmpty(dialog->StringGridExporter));
    QTest::mouseClick(dialog->ButtonDeclarantClear, Qt::LeftButton);
    EXPECT_TRUE(TfSearch::GridIsEmpty(dialog->StringGridExporter));
}

TEST_F(Search, DateBoundsTakeTheDateTypedInFull) {
    ShowList();
    ASSERT_FALSE(HasFatalFailure());
    OpenDialog();
    ASSERT_FALSE(HasFatalFailure());
    // The dialog is made the active window first so the key presses TypeEveryCase sends reach the
    // pickers.
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    for (TDateEdit* picker : {dialog->dtpBegin, dialog->dtpEnd})
        qvtest::TypeEveryCase(picker);
}

} // namespace
