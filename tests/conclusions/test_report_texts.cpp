// Texts of the numbered report objects for the current conclusion, its goods row, its
// expertise acts and the search conditions, and the report function that templates call.

#include "ViewFixture.h"

#include "CommonQV.h"
#include "CommonReportQV.h"
#include "DBPalvaro.h"
#include "SearchMatch.h"

#include "Statement.h"

#include <QDate>

#include <set>

namespace qvtest {
namespace {

// Builds the expected date texts in the report's day.month.year form, so DateText(2024, 3, 1)
// gives "01.03.2024" and the tests compare against the same format the report objects produce.
QString DateText(int year, int month, int day) {
    return QDate(year, month, day).toString(QStringLiteral("dd.MM.yyyy"));
}

// Each test adds its own conclusion or search rows. The helpers below fill dm->cdsSearchOptions in
// the order the numbered search objects read it back.
class ReportTexts : public ViewFixture {
protected:
    // The search conditions as the search writes them (wide text).
    void AddCondition(const QString& name, const QString& value) {
        TClientDataSet& options = dm->cdsSearchOptions;
        // The data set is created on the first condition only and later calls append to it. The
        // record numbers a test sets therefore count from its first AddCondition: the first call
        // is row 1.
        if (!options.Active())
            options.CreateDataSet();
        options.Append();
        SetBlobFromWide(name, options.FieldByName(QStringLiteral("OptionName")));
        SetBlobFromWide(value, options.FieldByName(QStringLiteral("Value")));
        options.Post();
    }
    // Writes seven rows: the two totals, the heading and four conditions. SearchConditions relies
    // on this order: row 2 holds the found count, row 6 "выдан (с)" and row 7 "Выдан до (По)".
    void AddSearchResult(int found) {
        AddCondition(QStringLiteral("Всего документов: 40"), QString());
        AddCondition(QStringLiteral("Найдено документов: ") + QString::number(found), QString());
        AddCondition(QStringLiteral("Список поисковых условий, накладываемых при отборе."), QString());
        AddCondition(QStringLiteral("    Год выдачи"), QStringLiteral("4"));
        AddCondition(QStringLiteral("    номер"), QStringLiteral("000017"));
        AddCondition(QStringLiteral("    выдан (с)"), QStringLiteral("01.03.2024"));
        AddCondition(QStringLiteral("    Выдан до (По)"), QStringLiteral("31.03.2024"));
    }
};

// Object 6003 takes WorkstationNumber, so 17 here gives "АРМ №17". The same status 7 given to
// AddFixtureConclusion goes to StatusToText to build object 6004's expected text.
TEST_F(ReportTexts, ConclusionAndGoodsObjects) {
    const FixtureTexts t;
    WorkstationNumber = 17;
    AddFixtureConclusion(7, 2, 3);
    // Objects 11 and 13 read the texts this call builds, so it must run after the acts exist.
    // ExpertiseTextsAreEmptyWithoutActs shows that stale texts are replaced.
    RebuildExpertiseTexts(dm->ASQE);
    // On the second goods row.
    dm->ASQD.First();
    dm->ASQD.Next();
    QString statusText;
    StatusToText(7, statusText);
    const struct {
        int object;
        QString expected;
    } cases[] = {
        {1, t.declarant},
        {2, t.address},
        {4, t.supportInfo},
        {6, DateText(2024, 3, 11)},
        {8, t.VrkName},
        {9, t.declaratorFio},
        {10, t.fio10},
        {11, DateText(2024, 3, 1) + "\r\n" + DateText(2024, 3, 2) + "\r\n" + DateText(2024, 3, 3)},
        {12, DateText(2024, 3, 12)},
        {13, QStringLiteral("ЭКС-1\r\nЭКС-2\r\nЭКС-3")},
        {14, QString::fromLatin1(t.ReferenceNo)},
        {15, QStringLiteral("0004321")},
        {21, QStringLiteral("2")},
        {22, QStringLiteral("Товар 2")},
        {23, QStringLiteral("Мест 2\r\nкоробка")},
        {24, QStringLiteral("Счёт 2")},
        {25, QString()},
        {26, QStringLiteral("Вес 2")},
        {6003, QStringLiteral("АРМ №17")},
        {6004, statusText},
        {6006, QStringLiteral("Товар 2")},
        {0, QString()},
        {3, QString()},
        {27, QString()},
        {6002, QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetTextOfObj(c.object), c.expected) << "object " << c.object;
        // The report function gives the same text, whatever the case of its name.
        EXPECT_EQ(TfrxFunctionRegistry::Global().Call(QStringLiteral("gettextofobj"), {c.object}).toString(),
                  c.expected)
            << "object " << c.object;
    }
    // Guards the 6004 case: without it, two empty strings would compare equal and that case would
    // prove nothing.
    EXPECT_FALSE(statusText.isEmpty());
    // A name other than the report function's yields an invalid QVariant rather than an exception,
    // so templates calling an unknown name get no value.
    EXPECT_FALSE(TReportFunctions::CallMethod(QStringLiteral("OtherName"), {1}).isValid());
}

// The conclusion has no acts, so the "stale" values set before the rebuild must both become empty
// strings.
TEST_F(ReportTexts, ExpertiseTextsAreEmptyWithoutActs) {
    AddFixtureConclusion(6, 1, 0);
    ExpertiseDatesText = QStringLiteral("stale");
    ExpertiseNumbersText = QStringLiteral("stale");
    RebuildExpertiseTexts(dm->ASQE);
    EXPECT_EQ(GetTextOfObj(11), QString());
    EXPECT_EQ(GetTextOfObj(13), QString());
}

// Acts without a date in every position: each act keeps its line in the dates' text, so that
// every date stands beside its own act's number.
TEST_F(ReportTexts, ExpertiseTextsOfActsWithoutADate) {
    // Act k is dated DayOf(2024, 3, k) below, so d2 is act 2's date, "02.03.2024".
    const QString d1 = DateText(2024, 3, 1);
    const QString d2 = DateText(2024, 3, 2);
    const QString d3 = DateText(2024, 3, 3);
    const struct {
        std::set<int> undated; // the acts (1 to 3) whose date is taken away
        QString dates;
    } cases[] = {
        {{}, d1 + "\r\n" + d2 + "\r\n" + d3},
        {{1}, "\r\n" + d2 + "\r\n" + d3},
        {{2}, d1 + "\r\n\r\n" + d3},
        {{3}, d1 + "\r\n" + d2 + "\r\n"},
        {{1, 2}, "\r\n\r\n" + d3},
        {{1, 3}, "\r\n" + d2 + "\r\n"},
        {{1, 2, 3}, QStringLiteral("\r\n\r\n")},
    };
    // One conclusion with three acts serves every case. Each case rewrites all three dates, so an
    // act left undated by an earlier case gets its date back.
    AddFixtureConclusion(6, 1, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dates.toStdString());
        for (int k = 1; k <= 3; ++k) {
            // Acts are found by their number "ЭКС-k". For the case {2}, act 2 gets NULL and the
            // dates text becomes d1 + "\r\n\r\n" + d3: the empty middle line keeps act 2's place.
            platform::sqlite::Statement date(dm->ASQLite3DBd,
                                             QStringLiteral("update expertise set de = :d where nume = :n"));
            if (c.undated.count(k) != 0)
                date.BindNull(QStringLiteral("d"));
            else
                date.BindInt64(QStringLiteral("d"), qvtest::DayOf(2024, 3, k));
            date.BindText(QStringLiteral("n"), "ЭКС-" + QByteArray::number(k));
            date.Execute();
        }
        // Rebuilt after every update, since object 11 reads the rebuilt text, not the table. The
        // numbers' text (object 13) stays the same in every case.
        RebuildExpertiseTexts(dm->ASQE);
        EXPECT_EQ(GetTextOfObj(11), c.dates);
        EXPECT_EQ(GetTextOfObj(13), QStringLiteral("ЭКС-1\r\nЭКС-2\r\nЭКС-3"));
    }
}

// Object 15 gives the paper number as seven digits: 123 → "0000123", 7 → "0000007", and 123456789
// keeps only its last seven, "3456789". Object 23 joins count and packing with CRLF and drops an
// empty part, so "" with "мешок" gives "мешок".
TEST_F(ReportTexts, BlankNumberAndCountWithPacking) {
    const struct {
        int64_t paperNo;
        QString count, packing, blank, countAndPacking;
    } cases[] = {
        {123, "12", "мешок", "0000123", "12\r\nмешок"},
        {123456789, "", "мешок", "3456789", "мешок"},
        {7, "12", "", "0000007", "12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paperNo);
        // Both tables are emptied so each case starts from nothing and its conclusion is the only
        // one shown.
        Db().Exec(QStringLiteral("delete from mcod"));
        Db().Exec(QStringLiteral("delete from dcod"));
        FixtureTexts texts;
        texts.PaperNo = c.paperNo;
        AddFixtureConclusion(7, 0, 0, texts);
        // The case's count and packing go in the third and fourth places of the goods row; the
        // other values are fixed.
        AddGoods(1, {QStringLiteral("1"), QStringLiteral("Товар"), c.count, c.packing, QStringLiteral("1"),
                     QStringLiteral("Счёт")});
        Show(1);
        dm->ASQD.First();
        EXPECT_EQ(GetTextOfObj(15), c.blank);
        EXPECT_EQ(GetTextOfObj(23), c.countAndPacking);
    }
}

TEST_F(ReportTexts, ApplicantAndAddressSwallowReadErrors) {
    // A list without the text columns: objects 1 and 2 give an empty text, the others let the
    // error through; without a goods data set the goods objects fail too.
    AddFixtureConclusion(7, 1, 0);
    // The list's SQL and keyset table are saved so the full list can be put back after the
    // narrowed query's checks.
    const QString sql = dm->ASQM.SQL();
    const QString keyset = dm->ASQM.KeysetTable();
    dm->ASQM.Close();
    dm->ASQM.SetKeysetTable(QString());
    // The query now returns only id, so every object that reads a text column lacks its column.
    dm->ASQM.SetSQL(QStringLiteral("select id from mcod"));
    dm->ASQM.Open();
    EXPECT_EQ(GetTextOfObj(1), QString());
    EXPECT_EQ(GetTextOfObj(2), QString());
    // Each of these objects reads a column the narrowed query lacks. Unlike objects 1 and 2, they
    // must not hide the failure.
    for (int object : {4, 6, 9, 14, 15, 6004})
        EXPECT_ANY_THROW(GetTextOfObj(object)) << object;
    dm->ASQM.Close();
    dm->ASQM.SetSQL(sql);
    dm->ASQM.SetKeysetTable(keyset);
    Show(1);
    TDataSet* goods = dm->dsDq.DataSet();
    // With the goods data set detached, the goods object 21 must throw, while object 1, read from
    // the restored list, still has its text.
    dm->dsDq.SetDataSet(nullptr);
    EXPECT_ANY_THROW(GetTextOfObj(21));
    EXPECT_NE(GetTextOfObj(1), QString());
    // Reattached so the data module is left as it was before the test.
    dm->dsDq.SetDataSet(goods);
}

// Objects 6101 and 6102 give the current row's name and value, but only from the sixth row on.
// Objects 6103 to 6105 search the rows themselves and move the cursor.
TEST_F(ReportTexts, SearchConditions) {
    AddSearchResult(12);
    TClientDataSet& options = dm->cdsSearchOptions;
    const struct {
        int recNo, object;
        QString expected;
    } cases[] = {
        {1, 6101, QString()}, // the totals
        {2, 6102, QString()},
        {3, 6101, QString()}, // the heading row
        {3, 6102, QString()},
        {4, 6101, QString()}, // the first two conditions
        {4, 6102, QString()},
        {5, 6101, QString()},
        {5, 6102, QString()},
        {6, 6101, QStringLiteral("    выдан (с)")}, // from the sixth row on
        {6, 6102, QStringLiteral("01.03.2024")},
        {7, 6101, QStringLiteral("    Выдан до (По)")},
        {7, 6102, QStringLiteral("31.03.2024")},
    };
    for (const auto& c : cases) {
        // Record numbers are 1-based, matching AddSearchResult's order of rows.
        options.SetRecNo(c.recNo);
        EXPECT_EQ(GetTextOfObj(c.object), c.expected) << c.recNo << " " << c.object;
    }
    // The first row whose name holds the caption in any letter case; the data set stays there.
    EXPECT_EQ(GetTextOfObj(6103), QStringLiteral("01.03.2024"));
    // The search for 6103 leaves the cursor on row 6, the "выдан (с)" row. 6104 moves it to row 7,
    // and 6105 to row 2, whose found count "12" it returns.
    EXPECT_EQ(options.RecNo(), 6);
    EXPECT_EQ(GetTextOfObj(6104), QStringLiteral("31.03.2024"));
    EXPECT_EQ(options.RecNo(), 7);
    EXPECT_EQ(GetTextOfObj(6105), QStringLiteral("12"));
    EXPECT_EQ(options.RecNo(), 2);
}

// The rows as the search writes them for the year, the number, the blank and the status: the
// condition texts start with the blank's row, the sixth.
TEST_F(ReportTexts, SearchConditionTextsOverTheSearchsOwnRows) {
    // The rows come from SearchOptionRows with 40 documents and 12 found, exactly as the search
    // writes them. A missing value is stored as an empty string through value_or.
    TSearchInput input;
    input.year = QStringLiteral("4");
    input.number = QStringLiteral("000017");
    input.blank = QStringLiteral("0000042");
    input.statusText = QStringLiteral("Выдан");
    for (const TSearchOption& row : SearchOptionRows(input, 40, 12))
        AddCondition(row.name, row.value.value_or(QString()));
    // The first five rows give empty text for both objects, so the year and number rows stay out
    // of the report even though the input fills them.
    const QString names[] = {QString(),
                             QString(),
                             QString(),
                             QString(),
                             QString(),
                             QStringLiteral("    бланк"),
                             QStringLiteral("    Статус")};
    const QString values[] = {QString(),
                              QString(),
                              QString(),
                              QString(),
                              QString(),
                              QStringLiteral("0000042"),
                              QStringLiteral("Выдан")};
    TClientDataSet& options = dm->cdsSearchOptions;
    // Checked first so the loop's indexing into names and values cannot run past the arrays.
    ASSERT_EQ(options.RecordCount(), static_cast<int>(std::size(names)));
    for (int k = 1; k <= static_cast<int>(std::size(names)); ++k) {
        options.SetRecNo(k);
        EXPECT_EQ(GetTextOfObj(6101), names[k - 1]) << k;
        EXPECT_EQ(GetTextOfObj(6102), values[k - 1]) << k;
    }
    EXPECT_EQ(GetTextOfObj(6105), QStringLiteral("12"));
}

// With only the two totals stored, 6103 and 6104 find no row and give empty text, while 6105 still
// reads the found count "0".
TEST_F(ReportTexts, SearchConditionsWithoutDates) {
    AddCondition(QStringLiteral("Всего документов: 3"), QString());
    AddCondition(QStringLiteral("Найдено документов: 0"), QString());
    EXPECT_EQ(GetTextOfObj(6103), QString());
    EXPECT_EQ(GetTextOfObj(6104), QString());
    EXPECT_EQ(GetTextOfObj(6105), QStringLiteral("0"));
}

TEST_F(ReportTexts, HeadingPhraseAndExpert) {
    // Older stype 42 rows are removed so the phrase inserted here, stored as a UTF-16LE blob, is
    // the one object 6001 returns.
    Db().Exec(QStringLiteral("delete from Phrase where stype = 42"));
    platform::sqlite::Statement s(Db(), QStringLiteral("insert into Phrase (stype, name) values (42, :n)"));
    s.BindBlob(QStringLiteral("n"), Utf16Le(QStringLiteral("Перечень заключений")));
    s.Execute();
    ConclusionRow row;
    row.Expert = QStringLiteral("Эксперт Два");
    Add(row);
    Show(1);
    // Object 6001 reads the stype 42 phrase; 6005 gives the expert of the conclusion shown by
    // Show(1).
    EXPECT_EQ(GetTextOfObj(6001), QStringLiteral("Перечень заключений"));
    EXPECT_EQ(GetTextOfObj(6005), QStringLiteral("Эксперт Два"));
}

} // namespace
} // namespace qvtest
