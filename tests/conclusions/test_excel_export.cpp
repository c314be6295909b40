// The spreadsheet export of the list through a private headless office: every cell of the list
// rows and of the title block, the further goods rows, the rows the template keeps and where
// they move, the condition block, the copied formats read back from the office's own flat file
// by Python's XML reader, a failure before any search, and an office that cannot start.

#include "ConclusionRows.h"
#include "ListExcel.h"
#include "TestOffice.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "uDataQV.h"

#include "Excel.h"
#include "Statement.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QProcess>

#include <map>
#include <vector>

using namespace platform::office;

namespace {

const QString kTemplate = QStringLiteral("список заключений.xls");

// What the test's template holds beyond the built one: texts in the template row's E, G, I and
// J, and in the two rows below it, so that the rows can be followed as they move.
const std::map<QString, QString> kTemplateMarks = {
    {QStringLiteral("E7"), QStringLiteral("товар шаблона")},
    {QStringLiteral("G7"), QStringLiteral("эксперт шаблона")},
    {QStringLiteral("I7"), QStringLiteral("I шаблона")},
    {QStringLiteral("J7"), QStringLiteral("J шаблона")},
    {QStringLiteral("A8"), QStringLiteral("строка 8 шаблона")},
    {QStringLiteral("A9"), QStringLiteral("строка 9 шаблона")},
};

struct Option {
    QString name;
    QString value;
};

class ExcelExport : public qvtest::ConclusionFixture {
protected:
    void SetUp() override {
        ConclusionFixture::SetUp();
        testoffice::Session();
        MakeTemplate();
        platform::sqlite::Statement s(dm->ASQLite3DBd,
                                      QStringLiteral("insert into Phrase (stype, name) values (42, :n)"));
        s.BindWide(QStringLiteral("n"), QStringLiteral("Перечень заключений"));
        s.Execute();
    }

    void TearDown() override {
        for (ExcelWorkbook& book : books)
            try {
                book.Close();
            } catch (const std::exception&) {
            }
        books.clear();
        ConclusionFixture::TearDown();
    }

    // The built template with the marks, written into the test's data folder; without marks
    // the built template itself.
    void MakeTemplate(bool withMarks = true) {
        marks = withMarks ? kTemplateMarks : std::map<QString, QString>();
        ExcelApplication excel(testoffice::Session());
        ExcelWorkbook book = excel.WorkbooksAdd(QStringLiteral(CORVANE_FOLDER "/data/") + kTemplate);
        const ExcelWorksheet sheet = book.Sheets(1);
        for (const auto& [cell, text] : marks)
            sheet.Range(cell).SetValue2(text);
        QFile::remove(DataDir() + QLatin1Char('/') + kTemplate);
        book.SaveCopyAs(DataDir() + QLatin1Char('/') + kTemplate);
        book.Close();
    }

    // Conclusion id with its blank number and goods rows; the list shows them in id order.
    void Conclusion(int64_t id, int64_t paperNo, int status, const QStringList& goods) {
        qvtest::ConclusionRow row = qvtest::RowWithSerial(id, id, status);
        row.PaperNo = paperNo;
        row.declarant = QStringLiteral("Заявитель %1").arg(id);
        row.supportInfo = QStringLiteral("Отметки %1").arg(id);
        row.Expert = QStringLiteral("Эксперт %1").arg(id);
        row.declarationDate = qvtest::DayOf(2024, 3, static_cast<int>(id));
        row.LastDate = 1000 - id;
        Add(row);
        for (const QString& g : goods)
            qvtest::InsertGoods(dm->ASQLite3DBd, id, g);
    }

    void Options(const std::vector<Option>& options) {
        dm->cdsSearchOptions.CreateDataSet();
        for (const Option& o : options) {
            dm->cdsSearchOptions.Append();
            SetBlobFromWide(o.name, dm->cdsSearchOptions.FieldByName(QStringLiteral("OptionName")));
            SetBlobFromWide(o.value, dm->cdsSearchOptions.FieldByName(QStringLiteral("Value")));
            dm->cdsSearchOptions.Post();
        }
    }

    std::vector<Option> SearchOf(int count) const {
        return {{QStringLiteral("Всего документов: %1").arg(count), QString()},
                {QStringLiteral("Найдено документов: %1").arg(count), QString()},
                {QStringLiteral("Условия поиска:"), QString()},
                {QStringLiteral("    Эксперт"), QStringLiteral("Эксперт Один")},
                {QStringLiteral("    Выдан (С)"), QStringLiteral("01.03.2024")}};
    }

    ExcelWorksheet Export() {
        dm->ASQM.Close();
        dm->ASQM.Open();
        books.emplace_back();
        WriteListCertsToExcel(books.back());
        EXPECT_TRUE(Events().isEmpty());
        return books.back().Sheets(1);
    }

    static QString Text(const ExcelWorksheet& sheet, const QString& cell) {
        const QVariant v = sheet.Range(cell).Value2();
        return v.isNull() ? QString() : v.toString();
    }

    // Every cell of columns A to J of rows first..last: its text, or empty.
    static std::map<QString, QString> Cells(const ExcelWorksheet& sheet, int first, int last) {
        std::map<QString, QString> out;
        for (int r = first; r <= last; ++r)
            for (char c = 'A'; c <= 'J'; ++c) {
                const QString cell = QLatin1Char(c) + QString::number(r);
                const QString text = Text(sheet, cell);
                if (!text.isEmpty())
                    out[cell] = text;
            }
        return out;
    }

    static QString Status(int status) {
        QString text;
        StatusToText(static_cast<uint8_t>(status), text);
        return text;
    }

    // The cells of the list row of a conclusion (first row of it).
    void Row(std::map<QString, QString>& cells, int r, const QString& ref, const QString& blank,
             const QString& date, int64_t id, const QString& goods, int status) {
        const QString n = QString::number(r);
        cells[QStringLiteral("A") + n] = ref;
        cells[QStringLiteral("B") + n] = blank;
        cells[QStringLiteral("C") + n] = date;
        cells[QStringLiteral("D") + n] = QStringLiteral("Заявитель %1").arg(id);
        cells[QStringLiteral("E") + n] = goods;
        cells[QStringLiteral("F") + n] = QStringLiteral("Отметки %1").arg(id);
        cells[QStringLiteral("G") + n] = QStringLiteral("Эксперт %1").arg(id);
        cells[QStringLiteral("H") + n] = Status(status);
        Mark(cells, QStringLiteral("I") + n, QStringLiteral("I7"));
        Mark(cells, QStringLiteral("J") + n, QStringLiteral("J7"));
    }

    // A further goods row: the description, the template's G, I and J.
    void GoodsRow(std::map<QString, QString>& cells, int r, const QString& goods) {
        const QString n = QString::number(r);
        cells[QStringLiteral("E") + n] = goods;
        Mark(cells, QStringLiteral("G") + n, QStringLiteral("G7"));
        Mark(cells, QStringLiteral("I") + n, QStringLiteral("I7"));
        Mark(cells, QStringLiteral("J") + n, QStringLiteral("J7"));
    }

    // The cell holds what the template's cell holds (nothing without marks).
    void Mark(std::map<QString, QString>& cells, const QString& cell, const QString& templateCell) {
        if (marks.count(templateCell))
            cells[cell] = marks.at(templateCell);
        else
            cells.erase(cell);
    }

    static void Title(std::map<QString, QString>& cells) {
        cells[QStringLiteral("A1")] = QStringLiteral("Перечень заключений");
        cells[QStringLiteral("D3")] = QStringLiteral("АРМ №");
        cells[QStringLiteral("H4")] = QStringLiteral("Дата составления:");
        const char* headings[] = {
            "Регистрационный номер", "Номер бланка", "Дата заявления", "Заявитель",           "Товар",
            "Служебные отметки",     "Эксперт",      "Статус",         "Отметка о получении", "Примечание"};
        for (int k = 0; k < 10; ++k)
            cells[QLatin1Char(char('A' + k)) + QStringLiteral("6")] = QString::fromUtf8(headings[k]);
    }

    // The condition block from row r.
    void Conditions(std::map<QString, QString>& cells, int r, const std::vector<Option>& options) const {
        for (size_t i = 0; i < options.size(); ++i, ++r) {
            const QString n = QString::number(r);
            if (i < 3) {
                cells[QStringLiteral("A") + n] = options[i].name;
            } else {
                cells[QStringLiteral("D") + n] = options[i].name;
                cells[QStringLiteral("F") + n] = options[i].value;
            }
        }
    }

    static void ExpectTitleValues(const ExcelWorksheet& sheet) {
        EXPECT_EQ(sheet.Range(QStringLiteral("E3")).Value2(), QVariant(double(WorkstationNumber)));
        // 15.03.2024 as the spreadsheet's day number.
        EXPECT_EQ(sheet.Range(QStringLiteral("I4")).Value2(),
                  QVariant(double(QDate(1899, 12, 30).daysTo(QDate(2024, 3, 15)))));
    }

    static void ExpectCells(const ExcelWorksheet& sheet, int last, std::map<QString, QString> expected) {
        std::map<QString, QString> got = Cells(sheet, 1, last);
        // The title block's numbers are checked as numbers.
        got.erase(QStringLiteral("E3"));
        got.erase(QStringLiteral("I4"));
        for (const auto& [cell, text] : expected)
            EXPECT_EQ(got[cell], text) << cell.toStdString();
        for (const auto& [cell, text] : got)
            EXPECT_TRUE(expected.count(cell)) << cell.toStdString() << " holds " << text.toStdString();
    }

    void ExpectGoodsRows(const std::vector<Option>& options);

    std::vector<ExcelWorkbook> books;
    std::map<QString, QString> marks;
};

TEST_F(ExcelExport, EmptyListKeepsTheTemplateRowAndStartsTheConditionsAtRow11) {
    const std::vector<Option> options = SearchOf(0);
    Options(options);
    const ExcelWorksheet sheet = Export();
    std::map<QString, QString> expected = kTemplateMarks;
    Title(expected);
    Conditions(expected, 11, options);
    ExpectCells(sheet, 20, expected);
    ExpectTitleValues(sheet);
}

TEST_F(ExcelExport, OneConclusionTakesRow7AndInsertsNothing) {
    Conclusion(1, 123, 7, {QStringLiteral("Станки")});
    const std::vector<Option> options = SearchOf(1);
    Options(options);
    const ExcelWorksheet sheet = Export();
    std::map<QString, QString> expected;
    Title(expected);
    Row(expected, 7, QStringLiteral("4005000001"), QStringLiteral("0000123"), QStringLiteral("01.03.2024"), 1,
        QStringLiteral("Станки"), 7);
    // The template's rows 8 and 9 stay where they were.
    expected[QStringLiteral("A8")] = kTemplateMarks.at(QStringLiteral("A8"));
    expected[QStringLiteral("A9")] = kTemplateMarks.at(QStringLiteral("A9"));
    Conditions(expected, 11, options);
    ExpectCells(sheet, 20, expected);
    ExpectTitleValues(sheet);
    // The list stands on its first conclusion afterwards.
    EXPECT_EQ(dm->ASQM.FieldByName(QStringLiteral("id"))->AsInteger(), 1);
}

// Three goods rows, none, a short blank number, a long one and a last conclusion with two goods
// rows, whose second one takes the template's row 8 (moved down by the insertions).
TEST_F(ExcelExport, GoodsRowsTakeRowsOfTheirOwnAndTheRowsBelowMoveDown) {
    Conclusion(1, 1000001, 7,
               {QStringLiteral("Товар А"), QStringLiteral("Товар Б"), QStringLiteral("Товар В")});
    Conclusion(2, 1000002, 10, {});
    Conclusion(3, 123, 11, {QStringLiteral("Трубы")});
    Conclusion(4, 123456789, 7, {QStringLiteral("Доски"), QStringLiteral("Брус")});
    const std::vector<Option> options = SearchOf(4);
    Options(options);
    for (bool withMarks : {true, false}) {
        SCOPED_TRACE(withMarks ? "template with marks" : "the built template");
        MakeTemplate(withMarks);
        ExpectGoodsRows(options);
    }
}

void ExcelExport::ExpectGoodsRows(const std::vector<Option>& options) {
    const ExcelWorksheet sheet = Export();

    std::map<QString, QString> expected;
    Title(expected);
    Row(expected, 7, QStringLiteral("4005000001"), QStringLiteral("1000001"), QStringLiteral("01.03.2024"), 1,
        QStringLiteral("Товар А"), 7);
    GoodsRow(expected, 8, QStringLiteral("Товар Б"));
    GoodsRow(expected, 9, QStringLiteral("Товар В"));
    // Without goods rows E keeps what the template row holds.
    Row(expected, 10, QStringLiteral("4005000002"), QStringLiteral("1000002"), QStringLiteral("02.03.2024"),
        2, QString(), 10);
    Mark(expected, QStringLiteral("E10"), QStringLiteral("E7"));
    Row(expected, 11, QStringLiteral("4005000003"), QStringLiteral("0000123"), QStringLiteral("03.03.2024"),
        3, QStringLiteral("Трубы"), 11);
    // A blank number longer than seven characters keeps its last seven.
    Row(expected, 12, QStringLiteral("4005000004"), QStringLiteral("3456789"), QStringLiteral("04.03.2024"),
        4, QStringLiteral("Доски"), 7);
    GoodsRow(expected, 13, QStringLiteral("Брус"));
    // The template's row 9 stands in the gap above the conditions; its row 8 was written over.
    Mark(expected, QStringLiteral("A15"), QStringLiteral("A9"));
    Conditions(expected, 17, options);
    ExpectCells(sheet, 30, expected);
    ExpectTitleValues(sheet);

    // Every list row carries the template row's formats (borders, wrapping), read back from the
    // office's own flat file by Python; the rows of the gap and the conditions do not.
    const QString fods = testoffice::Folder() + QStringLiteral("/list.fods");
    QFile::remove(fods);
    books.back().SaveCopyAs(fods);
    const QString script = QStringLiteral(R"(
import sys, xml.etree.ElementTree as ET
T = '{urn:oasis:names:tc:opendocument:xmlns:table:1.0}'
S = '{urn:oasis:names:tc:opendocument:xmlns:style:1.0}'
F = '{urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0}'
root = ET.parse(sys.argv[1]).getroot()
styles = {s.get(S + 'name'): s for s in root.iter(S + 'style') if s.get(S + 'family') == 'table-cell'}
def prop(name, attr):
    while name in styles:
        for p in styles[name].iter(S + 'table-cell-properties'):
            if p.get(F + attr) is not None:
                return p.get(F + attr)
        name = styles[name].get(S + 'parent-style-name')
    return None
sheet = next(root.iter(T + 'table'))
out = []
row = 0
for r in sheet.iter(T + 'table-row'):
    for _ in range(min(int(r.get(T + 'number-rows-repeated', '1')), 40 - row)):
        row += 1
        cells = []
        for c in r:
            cells += [c] * min(int(c.get(T + 'number-columns-repeated', '1')), 10)
        marks = ''
        for c in cells[:10]:
            border = prop(c.get(T + 'style-name'), 'border')
            wrap = prop(c.get(T + 'style-name'), 'wrap-option')
            marks += 'B' if border and border != 'none' and wrap == 'wrap' else '.'
        out.append(marks.ljust(10, '.'))
    if row >= 40:
        break
print('\n'.join(out[5:20]))
)");
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, fods});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QStringList rows =
        QString::fromUtf8(python.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
    // Rows 6 (the headings) to 20.
    ASSERT_EQ(rows.size(), 15);
    EXPECT_EQ(rows[0], QStringLiteral("BBBBBBBBBB")) << "headings";
    // Row 14 is the row inserted below the last goods row: inserted rows take the formats of
    // the row above them.
    for (int r = 7; r <= 14; ++r)
        EXPECT_EQ(rows[r - 6], QStringLiteral("BBBBBBBBBB")) << r;
    for (int r = 15; r <= 20; ++r)
        EXPECT_EQ(rows[r - 6], QStringLiteral("..........")) << r;
}

TEST_F(ExcelExport, BeforeAnySearchTheListIsWrittenAndTheExportStopsAtTheConditions) {
    Conclusion(1, 1000001, 7, {QStringLiteral("Станки")});
    dm->ASQM.Close();
    dm->ASQM.Open();
    books.emplace_back();
    EXPECT_THROW(WriteListCertsToExcel(books.back()), std::exception);
    const ExcelWorksheet sheet = books.back().Sheets(1);
    EXPECT_EQ(Text(sheet, QStringLiteral("A7")), QStringLiteral("4005000001"));
    EXPECT_EQ(Text(sheet, QStringLiteral("A1")), QStringLiteral("Перечень заключений"));
    EXPECT_EQ(Text(sheet, QStringLiteral("A11")), QString());

    // Through the list action the failure is written to the event log and nothing more.
    SendListCertsToExcel();
    const auto events = Events();
    ASSERT_EQ(events.size(), 1);
    const QString text = events[0].strings.join(QLatin1Char('|'));
    EXPECT_TRUE(text.contains(QStringLiteral("SearchSertificate.SendListCertsToExcel")))
        << text.toStdString();
    EXPECT_EQ(prompter.Calls().size(), 0u);
    // The list's controls are on again.
    EXPECT_FALSE(dm->ASQM.ControlsDisabled());
    EXPECT_FALSE(dm->ASQD.ControlsDisabled());
    EXPECT_FALSE(dm->ASQE.ControlsDisabled());
}

TEST_F(ExcelExport, AnOfficeThatCannotStartIsWrittenToTheEventLog) {
    Conclusion(1, 1000001, 7, {QStringLiteral("Станки")});
    Options(SearchOf(1));
    Show(1);
    OfficeStart missing;
    missing.pipeName = QStringLiteral("corvane_test_missing_office");
    missing.program = testoffice::Folder() + QStringLiteral("/no-office/soffice");
    missing.ownProcess = true;
    missing.headless = true;
    missing.startTimeoutMs = 5000;
    SetCurrentSession(nullptr);
    SetCurrentStart(missing);
    SendListCertsToExcel();
    SetCurrentStart(UserOfficeStart());
    SetCurrentSession(testoffice::Session());

    const auto events = Events();
    ASSERT_EQ(events.size(), 1);
    const QString text = events[0].strings.join(QLatin1Char('|'));
    EXPECT_TRUE(text.contains(QStringLiteral("SearchSertificate.SendListCertsToExcel")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Офис завершился при запуске"))) << text.toStdString();
    EXPECT_FALSE(dm->ASQM.ControlsDisabled());
    EXPECT_EQ(dm->ASQM.FieldByName(QStringLiteral("id"))->AsInteger(), 1);
}

} // namespace
