// The word-processor export through a private headless office: the centimetre factor, row
// heights from the office's layout, every cell of both templates' maps, the font-size rules, the
// margins, the goods budget of first and continuation pages, the header table of the found
// conclusions, and the finished document's pages read back from the office's own PDF.

#include "CommonMSWord.h"
#include "ConclusionRows.h"
#include "SearchSertificate.h"
#include "TestOffice.h"
#include "TestXvfb.h"
#include "ViewFixture.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "uDataQV.h"

#include "OfficeBasic.h"
#include "Word.h"
#include "Statement.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace platform::office;

namespace {

TEST(CentimetersToPoints, FactorOfTheMakers) {
    const struct {
        float cm;
        float points;
    } cases[] = {{0.0f, 0.0f}, {0.8f, 22.68f}, {1.45f, 41.1075f}, {13.5f, 382.725f}, {17.9f, 507.465f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(CentimetersToPoints(c.cm), c.points) << c.cm;
}

// Three rows measured in a document of the test: a row and its follower on one page, the
// table's last row, and a row whose follower starts on the next page.
TEST(GetWordTableHeight, RowsFromTheOfficeLayout) {
    WordApplication word(testoffice::Session());
    WordDocument doc = word.DocumentsAdd();
    WordPageSetup setup = doc.PageSetup();
    const float body = setup.PageHeight() - setup.TopMargin() - setup.BottomMargin();

    // Ten rows of 100 points: seven fit on the first page, the eighth starts the second.
    WordTable table = doc.Tables().Add(doc.Range(), 10, 1);
    for (int r = 1; r <= 10; ++r)
        table.Rows().Item(r).SetHeight(100.0f);
    table.Rows().Item(10).SetHeight(60.0f);
    EXPECT_NEAR(GetWordTableHeight(table.Rows().Item(2)), 100.0f, 0.1f);
    // The last row counts up to the top of the paragraph after the table, from the top of the
    // row's text (below the cell's border and padding, as high as in the first row).
    WordRange first = table.Rows().Item(1).Range();
    first.Collapse(wdCollapseStart);
    const double inset = first.Information(wdVerticalPositionRelativeToPage) - setup.TopMargin();
    EXPECT_GT(inset, 0.0);
    const float last = GetWordTableHeight(table.Rows().Item(10));
    EXPECT_GT(last, 60.0 - inset - 0.1);
    EXPECT_LT(last, 60.0f);
    // Row 7 starts 600 points below the first row's top; the rest of the page counts with it.
    EXPECT_NEAR(GetWordTableHeight(table.Rows().Item(7)), body - 600.0f, 0.5f);
    doc.Close();
}

struct Goods {
    QString num;
    QString description;
    QString count6;
    QString package6;
    QString count;
    QString documents;
};

class WordExport : public qvtest::ConclusionFixture {
protected:
    void SetUp() override {
        ConclusionFixture::SetUp();
        for (const char* name : {"QVMain.doc", "QVNext.doc"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(CORVANE_FOLDER "/data/") + QLatin1String(name),
                                    DataDir() + QLatin1Char('/') + QLatin1String(name)));
        testoffice::Session();
    }

    qvtest::ConclusionRow Conclusion(int64_t id, int64_t size) {
        qvtest::ConclusionRow row = qvtest::RowWithSerial(id, id, 7);
        row.declarant = QStringLiteral("Заявитель %1").arg(id);
        row.address = QStringLiteral("Адрес %1").arg(id);
        row.supportInfo = QStringLiteral("Отметки %1").arg(id);
        row.declaratorFio = QStringLiteral("Декларатор %1").arg(id);
        row.VrkName = QStringLiteral("Палата %1").arg(id);
        row.fio10 = QStringLiteral("Удостоверил %1").arg(id);
        row.declarationDate = qvtest::DayOf(2024, 3, 1);
        row.date10 = qvtest::DayOf(2024, 3, 2);
        row.fSize.fill(size);
        return row;
    }

    void AddGoods(int64_t idM, const Goods& g) {
        platform::sqlite::Statement s(
            dm->ASQLite3DBd,
            QStringLiteral(
                "insert into dcod (idM, num, descriptionGoods, count6Goods, package6Goods, countGoods, "
                "documents) values (:idM, :num, :d, :c6, :p6, :c, :docs)"));
        s.BindInt64(QStringLiteral("idM"), idM);
        s.BindWide(QStringLiteral("num"), g.num);
        s.BindWide(QStringLiteral("d"), g.description);
        s.BindWide(QStringLiteral("c6"), g.count6);
        s.BindWide(QStringLiteral("p6"), g.package6);
        s.BindWide(QStringLiteral("c"), g.count);
        s.BindWide(QStringLiteral("docs"), g.documents);
        s.Execute();
    }

    void AddAct(int64_t idM, int64_t day, const QByteArray& number) {
        platform::sqlite::Statement s(
            dm->ASQLite3DBd, QStringLiteral("insert into expertise (idM, de, nume) values (:idM, :de, :n)"));
        s.BindInt64(QStringLiteral("idM"), idM);
        s.BindInt64(QStringLiteral("de"), day);
        s.BindText(QStringLiteral("n"), number);
        s.Execute();
    }

    // n goods rows of conclusion idM, each description `lines` lines high.
    void AddGoodsRows(int64_t idM, int n, int lines) {
        for (int i = 1; i <= n; ++i) {
            QStringList text;
            for (int l = 1; l <= lines; ++l)
                text << QStringLiteral("Товар %1 строка %2").arg(i).arg(l);
            AddGoods(idM, {QString::number(i), text.join(QStringLiteral("\r\n")),
                           QStringLiteral("%1 мест").arg(i), QStringLiteral("коробки"),
                           QStringLiteral("%1 кг").arg(i * 10), QStringLiteral("Счёт %1").arg(i)});
        }
    }

    static QString CellText(const WordTable& table, int row, int column) {
        QString text = table.Cell(row, column).Range().Text();
        EXPECT_TRUE(text.endsWith(QStringLiteral("\r\a"))) << row << "," << column;
        text.chop(2);
        return text;
    }

    // The top of each page's goods heading ("Описание") and of its foot ("Декларация") in the
    // office's own PDF, by page (from 0).
    static std::pair<std::map<int, double>, std::map<int, double>> GoodsBlockTops(const WordDocument& doc) {
        std::map<int, double> heading;
        std::map<int, double> foot;
        for (const qvtest::PdfWord& w : Pdf(doc)) {
            if (w.text == QStringLiteral("Описание"))
                heading[w.page] = w.yMin;
            if (w.text == QStringLiteral("Декларация"))
                foot[w.page] = w.yMin;
        }
        return {heading, foot};
    }

    static std::vector<qvtest::PdfWord> Pdf(const WordDocument& doc) {
        const QString pdf = testoffice::Folder() + QStringLiteral("/export.pdf");
        QFile::remove(pdf);
        doc.SaveCopyAs(pdf);
        QFile f(pdf);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return qvtest::PdfWords(f.readAll());
    }
};

constexpr float kMainBudget = 382.725f;
constexpr float kNextBudget = 507.465f;

TEST_F(WordExport, OneConclusionFillsEveryCellOfTheFirstPage) {
    Add(Conclusion(1, 10));
    AddGoodsRows(1, 2, 1);
    AddAct(1, qvtest::DayOf(2024, 3, 5), "ЭКС-1");
    AddAct(1, qvtest::DayOf(2024, 3, 6), "ЭКС-2");
    Show(1);

    WordDocument doc = WriteCertsToWord(false);
    EXPECT_TRUE(Events().isEmpty());
    const WordTables tables = doc.Tables();
    ASSERT_EQ(tables.Count(), 1);
    const WordTable t = tables.Item(1);
    const std::map<std::pair<int, int>, QString> expected = {
        {{1, 3}, QStringLiteral("4005000001")},
        {{2, 1}, QStringLiteral("Заявитель 1")},
        {{1, 4}, QStringLiteral("1000001")},
        {{4, 1}, QStringLiteral("Адрес 1")},
        {{4, 2}, QStringLiteral("Отметки 1")},
        {{14, 2}, QStringLiteral("Декларатор 1")},
        {{16, 2}, QStringLiteral("01.03.2024")},
        {{10, 4}, QStringLiteral("Палата 1")},
        {{14, 5}, QStringLiteral("Удостоверил 1")},
        {{16, 5}, QStringLiteral("02.03.2024")},
        {{13, 5}, QStringLiteral("05.03.2024\v06.03.2024")},
        {{13, 7}, QStringLiteral("ЭКС-1\vЭКС-2")},
        // The goods rows 7 and 8, the empty row 9 below them; the foot moved down by two rows.
        {{7, 1}, QStringLiteral("1")},
        {{7, 2}, QStringLiteral("Товар 1 строка 1")},
        {{7, 3}, QStringLiteral("1 мест\vкоробки")},
        {{7, 4}, QStringLiteral("10 кг")},
        {{7, 5}, QStringLiteral("Счёт 1")},
        {{8, 2}, QStringLiteral("Товар 2 строка 1")},
        {{9, 2}, QString()},
    };
    // Rows are those of the finished table: the foot's rows 10 to 16 of the template stand two
    // rows further down, below the two goods rows.
    for (const auto& [cell, text] : expected) {
        const int row = cell.first >= 10 ? cell.first + 2 : cell.first;
        EXPECT_EQ(CellText(t, row, cell.second), text) << cell.first << "," << cell.second;
    }

    // Margins in points of the makers' factor.
    const WordPageSetup setup = doc.PageSetup();
    // (The office keeps lengths in twentieths of a point.)
    EXPECT_NEAR(setup.TopMargin(), 22.68f, 0.05f);
    EXPECT_NEAR(setup.BottomMargin(), 17.01f, 0.05f);
    EXPECT_NEAR(setup.LeftMargin(), 41.1075f, 0.05f);
    EXPECT_NEAR(setup.RightMargin(), 17.01f, 0.05f);

    // The goods block, from the heading row to the foot, is the budget high.
    float block = GetWordTableHeight(t.Rows().Item(6));
    for (int r = 7; r <= 9; ++r)
        block += GetWordTableHeight(t.Rows().Item(r));
    EXPECT_NEAR(block, kMainBudget, 0.2f);
    doc.Close();
}

TEST_F(WordExport, FontSizeRulesOnStoredSizesAndTheHeaderTable) {
    const int64_t sizes[] = {0, 10, 11, 12};
    for (int64_t id = 1; id <= 4; ++id) {
        Add(Conclusion(id, sizes[id - 1]));
        AddGoodsRows(id, 1, 1);
    }
    const QString conditions[][2] = {{QStringLiteral("Всего документов: 4"), QString()},
                                     {QStringLiteral("Найдено документов: 4"), QString()},
                                     {QStringLiteral("    Эксперт"), QStringLiteral("Эксперт Один")}};
    dm->cdsSearchOptions.CreateDataSet();
    for (const auto& c : conditions) {
        dm->cdsSearchOptions.Append();
        SetBlobFromWide(c[0], dm->cdsSearchOptions.FieldByName(QStringLiteral("OptionName")));
        SetBlobFromWide(c[1], dm->cdsSearchOptions.FieldByName(QStringLiteral("Value")));
        dm->cdsSearchOptions.Post();
    }
    dm->ASQM.Close();
    dm->ASQM.Open();

    WordDocument doc = WriteCertsToWord(true);
    EXPECT_TRUE(Events().isEmpty());
    ASSERT_EQ(doc.Tables().Count(), 5);

    // The header table: 3 + n rows.
    const WordTable header = doc.Tables().Item(1);
    ASSERT_EQ(header.Rows().Count(), 6);
    const QString rows[][2] = {{QStringLiteral("Палата"), QStringLiteral("5")},
                               {QStringLiteral("АРМ"), QString::number(WorkstationNumber)},
                               {QStringLiteral("Дата составления отчёта"), QStringLiteral("15.03.2024")},
                               {conditions[0][0], QString()},
                               {conditions[1][0], QString()},
                               {conditions[2][0], conditions[2][1]}};
    for (int r = 1; r <= 6; ++r) {
        EXPECT_EQ(CellText(header, r, 1), rows[r - 1][0]) << r;
        EXPECT_EQ(CellText(header, r, 2), rows[r - 1][1]) << r;
    }

    // Rule H (header cells): 1..10 as stored, 0 and above 10 give 10; rule G (goods): 0 gives 9.
    const float header_[] = {10, 10, 10, 10};
    const float goods[] = {9, 10, 11, 12};
    for (int n = 0; n < 4; ++n) {
        const WordTable t = doc.Tables().Item(n + 2);
        SCOPED_TRACE(sizes[n]);
        EXPECT_EQ(CellText(t, 2, 1), QStringLiteral("Заявитель %1").arg(n + 1));
        // The foot's cells are one row further down (one goods row was added).
        for (const auto& [row, column] : {std::pair{2, 1}, {4, 1}, {4, 2}, {11, 4}, {15, 5}, {17, 2}})
            EXPECT_FLOAT_EQ(t.Cell(row, column).Range().FontSize(), header_[n]) << row << "," << column;
        for (int column = 1; column <= 5; ++column)
            EXPECT_FLOAT_EQ(t.Cell(7, column).Range().FontSize(), goods[n]) << column;
    }

    // Every conclusion starts a page of its own after the header table (pages from 0).
    const std::vector<qvtest::PdfWord> words = Pdf(doc);
    std::vector<int> titlePages;
    for (const qvtest::PdfWord& w : words)
        if (w.text == QStringLiteral("ЗАКЛЮЧЕНИЕ"))
            titlePages.push_back(w.page);
    EXPECT_EQ(titlePages, (std::vector<int>{1, 2, 3, 4}));
    doc.Close();
}

TEST_F(WordExport, BeforeAnySearchTheHeaderStopsAfterItsThirdRow) {
    Add(Conclusion(1, 10));
    AddGoodsRows(1, 1, 1);
    Show(1);
    SendCertsToWord();
    const auto events = Events();
    ASSERT_EQ(events.size(), 1);
    const QString text = events[0].strings.join(QLatin1Char('|'));
    EXPECT_TRUE(text.contains(QStringLiteral("SearchSertificate.SendCertsToWord"))) << text.toStdString();

    // The document the user gets: the header's three rows, and no page of a conclusion.
    WordDocument doc;
    EXPECT_THROW(WriteCertsToWord(true, &doc), std::exception);
    ASSERT_TRUE(doc.o);
    EXPECT_TRUE(doc.Visible());
    const WordTables tables = doc.Tables();
    ASSERT_EQ(tables.Count(), 1);
    const WordTable header = tables.Item(1);
    ASSERT_EQ(header.Rows().Count(), 3);
    const QString rows[][2] = {{QStringLiteral("Палата"), QStringLiteral("5")},
                               {QStringLiteral("АРМ"), QString::number(WorkstationNumber)},
                               {QStringLiteral("Дата составления отчёта"), QStringLiteral("15.03.2024")}};
    for (int r = 1; r <= 3; ++r) {
        EXPECT_EQ(CellText(header, r, 1), rows[r - 1][0]) << r;
        EXPECT_EQ(CellText(header, r, 2), rows[r - 1][1]) << r;
    }
    std::set<int> pages;
    for (const qvtest::PdfWord& w : Pdf(doc)) {
        pages.insert(w.page);
        EXPECT_NE(w.text, QStringLiteral("ЗАКЛЮЧЕНИЕ"));
        EXPECT_NE(w.text, QStringLiteral("Заявитель"));
    }
    EXPECT_EQ(pages, std::set<int>{0});
    doc.Close();
}

TEST_F(WordExport, ConclusionWithoutGoodsGivesTheEmptyRowTheWholeBudget) {
    Add(Conclusion(1, 10));
    Show(1);
    WordDocument doc = WriteCertsToWord(false);
    const WordTable t = doc.Tables().Item(1);
    ASSERT_EQ(t.Rows().Count(), 16);
    EXPECT_NEAR(t.Rows().Item(7).Height(), kMainBudget - GetWordTableHeight(t.Rows().Item(6)), 0.05f);
    EXPECT_NEAR(GetWordTableHeight(t.Rows().Item(6)) + GetWordTableHeight(t.Rows().Item(7)), kMainBudget,
                0.2f);
    doc.Close();
}

// The tall first row ends above the page's foot, inside it, and on the next page: rows measured
// there are measured against the empty row, one by one.
TEST_F(WordExport, FirstRowTallerThanTheBudgetStaysAndTheNextMovesOn) {
    const int lines[] = {45, 52, 60};
    for (int id = 1; id <= 3; ++id) {
        SCOPED_TRACE(lines[id - 1]);
        Add(Conclusion(id, 10));
        AddGoodsRows(id, 1, lines[id - 1]);
        AddGoodsRows(id, 1, 1);
        Show(id);
        WordDocument doc = WriteCertsToWord(false);
        ASSERT_EQ(doc.Tables().Count(), 2);
        const WordTable first = doc.Tables().Item(1);
        EXPECT_TRUE(CellText(first, 7, 2).startsWith(QStringLiteral("Товар 1 строка 1\v")));
        // The row left behind below the tall row is made as low as the office lets it be.
        EXPECT_FLOAT_EQ(first.Rows().Item(8).Height(), 0.0f);
        EXPECT_EQ(CellText(first, 8, 2), QString());
        EXPECT_EQ(CellText(first, 15, 2), QStringLiteral("Декларатор %1").arg(id));
        const WordTable next = doc.Tables().Item(2);
        EXPECT_EQ(CellText(next, 4, 2), QStringLiteral("Товар 1 строка 1"));
        EXPECT_EQ(CellText(next, 2, 2), QStringLiteral("400500000%1").arg(id));
        doc.Close();
    }
}

TEST_F(WordExport, GoodsOverTwoContinuationPagesKeepEveryGoodsBlockTheSameHeight) {
    Add(Conclusion(1, 10));
    AddGoodsRows(1, 30, 3);
    AddAct(1, qvtest::DayOf(2024, 3, 5), "ЭКС-1");
    Show(1);
    WordDocument doc = WriteCertsToWord(false);
    const int count = doc.Tables().Count();
    ASSERT_EQ(count, 3);
    // The window shows the first page, not the last one measured.
    EXPECT_EQ(doc.SelectionPage(), 1);

    // Every row appears once, in order, across the pages; the continuation pages repeat the
    // header cells.
    int expectedRow = 1;
    for (int n = 1; n <= count; ++n) {
        const WordTable t = doc.Tables().Item(n);
        const int firstGoods = n == 1 ? 7 : 4;
        int r = firstGoods;
        while (CellText(t, r, 1) == QString::number(expectedRow)) {
            ++expectedRow;
            ++r;
        }
        EXPECT_EQ(CellText(t, r, 1), QString()) << n;
        const int foot = r + 1; // the first row of the foot
        if (n > 1) {
            EXPECT_EQ(CellText(t, 2, 2), QStringLiteral("4005000001"));
            EXPECT_EQ(CellText(t, foot + 6, 2), QStringLiteral("Декларатор 1"));
            EXPECT_EQ(CellText(t, foot + 8, 2), QStringLiteral("01.03.2024"));
            EXPECT_EQ(CellText(t, foot + 2, 4), QStringLiteral("Палата 1"));
            EXPECT_EQ(CellText(t, foot + 6, 5), QStringLiteral("Удостоверил 1"));
            EXPECT_EQ(CellText(t, foot + 8, 5), QStringLiteral("02.03.2024"));
            EXPECT_EQ(CellText(t, foot + 5, 5), QStringLiteral("05.03.2024"));
            EXPECT_EQ(CellText(t, foot + 5, 7), QStringLiteral("ЭКС-1"));
        }
    }
    EXPECT_EQ(expectedRow, 31);

    // In the office's own PDF: three pages (from 0), the goods block of each from the top of its heading
    // ("Описание") to the top of the foot ("Декларация") exactly the page's budget.
    auto [heading, foot] = GoodsBlockTops(doc);
    ASSERT_EQ(heading.size(), 3u);
    ASSERT_EQ(foot.size(), 3u);
    EXPECT_NEAR(foot[0] - heading[0], kMainBudget, 1.0);
    EXPECT_NEAR(foot[1] - heading[1], kNextBudget, 1.0);
    EXPECT_NEAR(foot[2] - heading[2], kNextBudget, 1.0);
    doc.Close();
}

// More goods rows than one measuring table takes, of one to four lines: every row once, in
// order, each page's goods block the budget high in the office's own PDF (a height taken for
// the wrong row would move a page's foot).
TEST_F(WordExport, ManyGoodsRowsMeasuredAcrossSeveralTablesFillEveryPageToItsBudget) {
    Add(Conclusion(1, 10));
    for (int i = 1; i <= 130; ++i) {
        QStringList text;
        for (int l = 0; l <= i % 4; ++l)
            text << QStringLiteral("Товар %1 строка %2").arg(i).arg(l + 1);
        AddGoods(1, {QString::number(i), text.join(QStringLiteral("\r\n")), QString(), QString(), QString(),
                     QString()});
    }
    Show(1);
    WordDocument doc = WriteCertsToWord(false);
    const int count = doc.Tables().Count();
    ASSERT_GE(count, 8);
    int expectedRow = 1;
    for (int n = 1; n <= count; ++n) {
        const WordTable t = doc.Tables().Item(n);
        int r = n == 1 ? 7 : 4;
        while (CellText(t, r, 1) == QString::number(expectedRow)) {
            ++expectedRow;
            ++r;
        }
        EXPECT_EQ(CellText(t, r, 1), QString()) << n;
    }
    EXPECT_EQ(expectedRow, 131);

    auto [heading, foot] = GoodsBlockTops(doc);
    ASSERT_EQ(heading.size(), static_cast<size_t>(count));
    ASSERT_EQ(foot.size(), static_cast<size_t>(count));
    for (int page = 0; page < count; ++page) {
        SCOPED_TRACE(page);
        EXPECT_NEAR(foot[page] - heading[page], page == 0 ? kMainBudget : kNextBudget, 1.0);
    }
    // The office modules that wrote the document are not saved with it.
    const QString copy = testoffice::Folder() + QStringLiteral("/export.odt");
    QFile::remove(copy);
    doc.SaveCopyAs(copy);
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray saved = f.readAll();
    EXPECT_TRUE(saved.contains("content.xml"));
    EXPECT_FALSE(saved.contains("Ardmoor"));
    doc.Close();
}

// The acts' dates and numbers line for line, whichever acts lack a date or a number: one
// conclusion a case, without goods rows (the foot's cells stand where the template has them).
TEST_F(WordExport, EveryActsDateStandsBesideItsOwnNumber) {
    struct Act {
        std::optional<int> day; // of March 2024; none: no date
        const char* number;
    };
    const struct {
        std::vector<Act> acts;
        QString dates;
        QString numbers;
    } cases[] = {
        {{{5, "А"}, {6, "Б"}}, QStringLiteral("05.03.2024\v06.03.2024"), QStringLiteral("А\vБ")},
        {{{std::nullopt, "А"}, {5, "Б"}}, QStringLiteral("\v05.03.2024"), QStringLiteral("А\vБ")},
        {{{5, "А"}, {std::nullopt, "Б"}, {7, "В"}},
         QStringLiteral("05.03.2024\v\v07.03.2024"),
         QStringLiteral("А\vБ\vВ")},
        {{{5, "А"}, {std::nullopt, "Б"}}, QStringLiteral("05.03.2024\v"), QStringLiteral("А\vБ")},
        {{{std::nullopt, "А"}, {std::nullopt, "Б"}, {7, "В"}},
         QStringLiteral("\v\v07.03.2024"),
         QStringLiteral("А\vБ\vВ")},
        {{{std::nullopt, "А"}}, QString(), QStringLiteral("А")},
        {{{5, ""}, {6, "Б"}}, QStringLiteral("05.03.2024\v06.03.2024"), QStringLiteral("\vБ")},
        {{}, QString(), QString()},
    };
    int64_t id = 0;
    for (const auto& c : cases) {
        Add(Conclusion(++id, 10));
        for (const Act& act : c.acts) {
            platform::sqlite::Statement s(
                dm->ASQLite3DBd,
                QStringLiteral("insert into expertise (idM, de, nume) values (:idM, :de, :n)"));
            s.BindInt64(QStringLiteral("idM"), id);
            if (act.day)
                s.BindInt64(QStringLiteral("de"), qvtest::DayOf(2024, 3, *act.day));
            else
                s.BindNull(QStringLiteral("de"));
            s.BindText(QStringLiteral("n"), QByteArray(act.number));
            s.Execute();
        }
    }
    dm->cdsSearchOptions.CreateDataSet();
    dm->ASQM.Close();
    dm->ASQM.Open();
    WordDocument doc = WriteCertsToWord(true);
    EXPECT_TRUE(Events().isEmpty());
    ASSERT_EQ(doc.Tables().Count(), static_cast<int>(std::size(cases)) + 1);
    // Each page's conclusion known by its applicant's number.
    for (int n = 0; n < static_cast<int>(std::size(cases)); ++n) {
        SCOPED_TRACE(n);
        const WordTable t = doc.Tables().Item(n + 2);
        const int k = std::stoi(CellText(t, 2, 1).section(QLatin1Char(' '), 1).toStdString()) - 1;
        ASSERT_GE(k, 0);
        ASSERT_LT(k, static_cast<int>(std::size(cases)));
        EXPECT_EQ(CellText(t, 13, 5), cases[k].dates) << k;
        EXPECT_EQ(CellText(t, 13, 7), cases[k].numbers) << k;
    }
    doc.Close();
}

// Without the continuation template a conclusion that fits its first page is exported whole;
// one that needs a continuation page keeps its first page, and the missing template is
// logged. Without the first page's template the found conclusions keep their header table.
TEST_F(WordExport, AMissingTemplateCostsOnlyThePagesThatNeedIt) {
    ASSERT_TRUE(QFile::remove(DataDir() + QStringLiteral("/QVNext.doc")));
    Add(Conclusion(1, 10));
    AddGoodsRows(1, 2, 1);
    AddAct(1, qvtest::DayOf(2024, 3, 5), "ЭКС-1");
    Show(1);
    {
        WordDocument doc = WriteCertsToWord(false);
        EXPECT_TRUE(Events().isEmpty());
        ASSERT_EQ(doc.Tables().Count(), 1);
        const WordTable t = doc.Tables().Item(1);
        EXPECT_EQ(CellText(t, 7, 2), QStringLiteral("Товар 1 строка 1"));
        EXPECT_EQ(CellText(t, 8, 2), QStringLiteral("Товар 2 строка 1"));
        EXPECT_EQ(CellText(t, 15, 5), QStringLiteral("05.03.2024"));
        doc.Close();
    }

    // The first page as it would be with the continuation page: its rows, then the empty row
    // that fills the goods block to its budget, then the foot.
    const auto expectFirstPage = [](const WordTable& t) {
        int r = 7;
        while (CellText(t, r, 1) == QString::number(r - 6))
            ++r;
        EXPECT_GT(r, 8);
        EXPECT_EQ(CellText(t, r, 1), QString());
        EXPECT_EQ(CellText(t, r + 7, 2), QStringLiteral("Декларатор 2"));
        float block = 0;
        for (int row = 6; row <= r; ++row)
            block += GetWordTableHeight(t.Rows().Item(row));
        EXPECT_NEAR(block, kMainBudget, 0.2f);
    };
    Add(Conclusion(2, 10));
    AddGoodsRows(2, 30, 3);
    Show(2);
    {
        WordDocument doc;
        try {
            WriteCertsToWord(false, &doc);
            ADD_FAILURE() << "the export went on without its continuation template";
        } catch (const std::exception& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("QVNext.doc"))) << e.what();
        }
        ASSERT_TRUE(doc.o);
        EXPECT_TRUE(doc.Visible());
        ASSERT_EQ(doc.Tables().Count(), 1);
        expectFirstPage(doc.Tables().Item(1));
        doc.Close();
    }

    // The found conclusions: the first whole, the second's first page, and the log entry.
    dm->cdsSearchOptions.CreateDataSet();
    dm->ASQM.Close();
    dm->ASQM.Open();
    SendCertsToWord();
    const auto events = Events();
    ASSERT_EQ(events.size(), 1);
    const QString text = events[0].strings.join(QLatin1Char('|'));
    EXPECT_TRUE(text.contains(QStringLiteral("SearchSertificate.SendCertsToWord"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("QVNext.doc"))) << text.toStdString();
    {
        WordDocument doc;
        EXPECT_THROW(WriteCertsToWord(true, &doc), std::exception);
        ASSERT_TRUE(doc.o);
        ASSERT_EQ(doc.Tables().Count(), 3);
        EXPECT_EQ(CellText(doc.Tables().Item(2), 2, 1), QStringLiteral("Заявитель 1"));
        EXPECT_EQ(CellText(doc.Tables().Item(2), 16, 2), QStringLiteral("Декларатор 1"));
        EXPECT_EQ(CellText(doc.Tables().Item(3), 2, 1), QStringLiteral("Заявитель 2"));
        expectFirstPage(doc.Tables().Item(3));
        doc.Close();
    }

    ClearEvents();
    ASSERT_TRUE(QFile::remove(DataDir() + QStringLiteral("/QVMain.doc")));
    SendCertsToWord();
    ASSERT_EQ(Events().size(), 1);
    WordDocument doc;
    EXPECT_THROW(WriteCertsToWord(true, &doc), std::exception);
    ASSERT_TRUE(doc.o);
    ASSERT_EQ(doc.Tables().Count(), 1);
    EXPECT_EQ(doc.Tables().Item(1).Rows().Count(), 3);
    doc.Close();
}

// Our module that cannot be taken out of the finished document (its library made read-only)
// leaves the document shown to the user, and the failure in the event log.
TEST_F(WordExport, AFinishedDocumentIsShownWhenOurModuleCannotBeTakenOut) {
    Add(Conclusion(1, 10));
    AddGoodsRows(1, 1, 1);
    Show(1);
    WordDocument doc = WriteCertsToWord(false);
    ASSERT_TRUE(doc.Visible());
    ASSERT_TRUE(Events().isEmpty());

    // A module of the name the export's own has, in its library: it hides the document's window
    // and makes the library read-only.
    const QString source = QStringLiteral(R"(
Function HoldLibrary(ByVal doc As Variant, ByVal locked As Boolean) As Variant
    On Error GoTo Failed
    If locked Then doc.getCurrentController().getFrame().getContainerWindow().setVisible(False)
    doc.BasicLibraries.setLibraryReadOnly("Ardmoor", locked)
    HoldLibrary = doc.BasicLibraries.isLibraryReadOnly("Ardmoor")
    Exit Function
Failed:
    HoldLibrary = BasicFailure("HoldLibrary")
End Function
)");
    OfficeBasic module(doc.o, QStringLiteral("WordLayer"), source);
    ASSERT_EQ(module.Call(QStringLiteral("HoldLibrary"), {true}), QVariant(true));
    ASSERT_FALSE(doc.Visible());

    ShowFinishedDocument(doc, QStringLiteral("uFormList.TFormList.aExportToWordExecute"));
    EXPECT_TRUE(doc.Visible());
    const auto events = Events();
    ASSERT_EQ(events.size(), 1);
    const QString text = events[0].strings.join(QLatin1Char('|'));
    EXPECT_TRUE(text.contains(QStringLiteral("uFormList.TFormList.aExportToWordExecute"))) << text.toStdString();

    // The module stays in the document; the session no longer counts on it.
    OfficeBasic again(doc.o, QStringLiteral("WordLayer"), source);
    EXPECT_EQ(again.Call(QStringLiteral("HoldLibrary"), {false}), QVariant(false));
    doc.Close();
}

// The workstation's office has windows and lays documents out in the background: the heading
// above the goods wraps to three lines there too, and each page's goods block, from the top of
// the heading to the top of the foot, is the page's budget as the office lays the document out.
TEST_F(WordExport, InAnOfficeWithWindowsEveryGoodsBlockIsItsBudgetHigh) {
    qvtest::XvfbServer x;
    if (!x.Start())
        GTEST_SKIP() << "Xvfb is not available";
    const std::shared_ptr<OfficeSession> office = testoffice::StartOfficeWithWindows(QStringLiteral("windows"), x.Display());
    struct Restore {
        std::shared_ptr<OfficeSession> office;
        ~Restore() {
            SetCurrentSession(testoffice::Session());
            office->Terminate();
        }
    } restore{office};
    SetCurrentSession(office);

    // Without goods; with goods on a first page and two continuation pages.
    const struct {
        int goods;
        int lines;
        size_t pages;
    } cases[] = {{0, 1, 1}, {30, 3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.goods);
        const int64_t id = c.goods + 1;
        Add(Conclusion(id, 10));
        AddGoodsRows(id, c.goods, c.lines);
        Show(id);
        WordDocument doc = WriteCertsToWord(false);
        EXPECT_TRUE(Events().isEmpty());
        ASSERT_EQ(doc.Tables().Count(), static_cast<int>(c.pages));
        auto [heading, foot] = GoodsBlockTops(doc);
        ASSERT_EQ(heading.size(), c.pages);
        ASSERT_EQ(foot.size(), c.pages);
        // Within a tenth of a millimetre.
        constexpr double tenthMm = 72.0 / 254.0;
        for (int page = 0; page < static_cast<int>(c.pages); ++page)
            EXPECT_NEAR(foot[page] - heading[page], page == 0 ? kMainBudget : kNextBudget, tenthMm) << page;
        // The heading is laid out taller than the row's set height.
        const WordTable first = doc.Tables().Item(1);
        EXPECT_GT(GetWordTableHeight(first.Rows().Item(6)), first.Rows().Item(6).Height() + 5.0f);
        doc.Close();
    }
}

} // namespace
