// The statistics page into a spreadsheet through a private headless office: every cell of the
// report sheet for the page's conditions and result, the looks of the result columns and the
// signature rows copied from the template's second sheet (read back from the saved workbook
// with python's zipfile), and the failure messages.

#include "ConclusionRows.h"
#include "StatisticTexts.h"
#include "TestApplication.h"
#include "TestOffice.h"

#include "CommonQV.h"
#include "uDataQV.h"
#include "uFormStatistic.h"

#include "Excel.h"
#include "DateEdit.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <map>

using namespace platform::office;

namespace {

// Converts a UTF-8 literal of this file to QString.
QString U(const char* s) {
    return QString::fromUtf8(s);
}

// A date cell's value as the office reads it back: its day number.
QString Day(int year, int month, int day) {
    return QString::number(qvtest::DayOf(year, month, day));
}

// A template of our own: a report sheet with a title, and the looks sheet (a bold framed
// status cell, a framed count, an italic signature row).
const char kTemplate[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:automatic-styles>
  <style:style style:name="head" style:family="table-cell"><style:table-cell-properties fo:border="0.5pt solid #000000" fo:background-color="#c0c0c0"/><style:text-properties fo:font-weight="bold"/></style:style>
  <style:style style:name="count" style:family="table-cell"><style:table-cell-properties fo:border="0.5pt solid #000000"/></style:style>
  <style:style style:name="sign" style:family="table-cell"><style:text-properties fo:font-style="italic"/></style:style>
 </office:automatic-styles>
 <office:body><office:spreadsheet>
  <table:table table:name="Отчёт"><table:table-row><table:table-cell office:value-type="string"><text:p>Количество заключений</text:p></table:table-cell></table:table-row></table:table>
  <table:table table:name="Образцы">
   <table:table-row><table:table-cell table:style-name="head" office:value-type="string"><text:p>статус</text:p></table:table-cell></table:table-row>
   <table:table-row><table:table-cell table:style-name="count" office:value-type="float" office:value="0"><text:p>0</text:p></table:table-cell></table:table-row>
   <table:table-row><table:table-cell table:style-name="sign" office:value-type="string"><text:p>Подпись</text:p></table:table-cell></table:table-row>
  </table:table>
 </office:spreadsheet></office:body>
</office:document>
)";

// The style index of each cell of the first two sheets of an xlsx file, as "1!A7" -> index.
const char kStyles[] = R"(
import sys, zipfile, xml.etree.ElementTree as ET
ns = {'m': 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'}
z = zipfile.ZipFile(sys.argv[1])
for n in (1, 2):
    root = ET.fromstring(z.read('xl/worksheets/sheet%d.xml' % n))
    for c in root.iter('{%s}c' % ns['m']):
        print('%d!%s %s' % (n, c.get('r'), c.get('s', '0')))
)";

// Runs the kStyles script with python3 -c, passing the workbook path as its argument, and parses
// its lines of the form "sheet!cell index" into a map. Lines without exactly two parts, such as
// the empty last line, are skipped, and a cell without an s attribute is listed as 0. Failures of
// the run are only EXPECTs, so the map may come back empty and later lookups then yield empty
// strings.
std::map<QString, QString> StylesOf(const QString& xlsx) {
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(kStyles), xlsx});
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    std::map<QString, QString> styles;
    for (const QString& line : QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() == 2)
            styles[parts[0]] = parts[1];
    }
    return styles;
}

// Each test has its own template in the office's folder, three conclusions in the list query and a
// fresh statistics page.
class StatisticExcel : public qvtest::ConclusionFixture {
protected:
    void SetUp() override {
        // Made before the base SetUp, so an application object exists before any widget is made,
        // the page included.
        qvtest::TestApplication<QApplication>("test_statistic_excel");
        ConclusionFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The template is written from kTemplate into the office's folder as a flat OpenDocument
        // spreadsheet.
        templatePath = testoffice::Folder() + QStringLiteral("/statistics.fods");
        QFile file(templatePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kTemplate);
        file.close();
        testoffice::Session();
        // These are statuses 7, 10 and 7, issued on 2, 3 and 4 March 2024. Without applicant rows
        // the page counts {2, 1, 0, 3}, as the first test expects.
        for (const auto& [id, status] : {std::pair{1, 7}, {2, 10}, {3, 7}}) {
            qvtest::ConclusionRow row = qvtest::RowWithSerial(id, id, status);
            row.DateIssued = qvtest::DayOf(2024, 3, 1 + id);
            Add(row);
        }
        // Reopened so the list query holds the three rows before the page is made.
        dm->ASQM.Close();
        dm->ASQM.Open();
        page = std::make_unique<TfFormStatistic>();
    }
    void TearDown() override {
        // The page is destroyed before the base fixture's TearDown.
        page.reset();
        ConclusionFixture::TearDown();
    }
    // Value2 gives a double for a numeric cell, and QString::number prints 3.0 as "3", matching
    // the page's grid texts. Other cells give their text, and an empty cell gives an empty string.
    static QString Text(const ExcelWorksheet& sheet, const QString& cell) {
        const QVariant v = sheet.Range(cell).Value2();
        return v.typeId() == QMetaType::Double ? QString::number(v.toDouble()) : v.toString();
    }

    QString templatePath;
    std::unique_ptr<TfFormStatistic> page;
};

// The result row is worked out as follows. The conditions start at row 7, and each grid that has
// lines adds its heading row plus one row per line. Both grids give 7 + (1 + 2) + (1 + 1) = 12; no
// conditions give 7; the applicants alone give 7 + (1 + 2) = 10.
TEST_F(StatisticExcel, EveryCellOfTheReportSheet) {
    const struct {
        const char* name;
        bool hideBegin, hideEnd;
        QStringList goods, applicants;
        std::map<QString, QString> cells;
        int resultRow;
    } cases[] = {
        {"both dates and both grids",
         false,
         false,
         {U("сталь"), U("трубы")},
         {U("Альфа#")},
         {{"A4", U("с")},
          {"B4", Day(2024, 3, 2)},
          {"C4", U("по")},
          {"D4", Day(2024, 3, 15)},
          {"B7", U("Товар")},
          {"C8", U("сталь")},
          {"C9", U("трубы")},
          {"B10", U("Заявитель")},
          {"C11", U("Альфа#")}},
         12},
        {"no dates, no conditions", true, true, {}, {}, {{"A4", ""}, {"B4", ""}, {"C4", ""}, {"D4", ""}}, 7},
        {"the applicants alone",
         true,
         false,
         {},
         {U("#Москва"), U("Бета")},
         {{"A4", ""},
          {"B4", ""},
          {"C4", U("по")},
          {"D4", Day(2024, 3, 15)},
          {"B7", U("Заявитель")},
          {"C8", U("#Москва")},
          {"C9", U("Бета")}},
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both dates are shown first and then hidden as the case asks, so no case inherits the
        // previous case's buttons.
        page->SpeedButtonBeginShowClick();
        page->SpeedButtonEndShowClick();
        if (c.hideBegin)
            page->SpeedButtonBeginClick();
        if (c.hideEnd)
            page->SpeedButtonEndClick();
        // Cleared so the previous case's lines do not remain.
        page->StringGridGoods->clearContents();
        page->StringGridExporter->clearContents();
        // Empty rows between are passed over.
        for (int i = 0; i < c.goods.size(); ++i)
            page->StringGridGoods->setItem(2 * i, 0, new QTableWidgetItem(c.goods[i]));
        // Goods go to rows 0, 2 and so on, and applicants to rows 1, 3 and so on, so each grid has
        // a blank row between its lines. The sheet must still list them on consecutive rows, as C8
        // and C9 show.
        for (int i = 0; i < c.applicants.size(); ++i)
            page->StringGridExporter->setItem(2 * i + 1, 0, new QTableWidgetItem(c.applicants[i]));
        // OK computes the result grid StringGrid1 and the page's Sheet, which the export reads.
        page->BitBtnOkClick();

        ExcelApplication excel(testoffice::Session());
        ExcelWorkbook book = WriteStatisticToExcel(excel, templatePath, page->Sheet());
        // Sheets(1) is the report sheet, the template's first.
        const ExcelWorksheet sheet = book.Sheets(1);
        EXPECT_EQ(Text(sheet, QStringLiteral("A1")), U("Количество заключений"))
            << "the template's own cells stay";
        // The moment of the report, by the fixed clock, as a day number with its time.
        EXPECT_NEAR(sheet.Range(QStringLiteral("C2")).Value2().toDouble(),
                    qvtest::DayOf(2024, 3, 15) + 10.0 / 24, 1e-6);
        for (const auto& [cell, text] : c.cells)
            EXPECT_EQ(Text(sheet, cell), text) << cell.toStdString();
        // The result columns A to D and the two signature rows below them.
        const int r = c.resultRow;
        // The texts of the result heading: the three counted status texts, then the total's text.
        const QStringList texts = qvtest::CountedStatusTexts() + QStringList{U("ВСЕГО")};
        // The counts of the page's result table.
        QStringList counts;
        // The counts are taken from row 1 of the page's result grid, so the sheet is compared with
        // what the page shows.
        for (int k = 0; k < 4; ++k) {
            ASSERT_NE(page->StringGrid1->item(1, k), nullptr) << k;
            counts << page->StringGrid1->item(1, k)->text();
        }
        // The counts are fixed only in cases without applicant rows, where the three rows give two
        // of status 7, one of status 10 and none of the third.
        if (c.applicants.isEmpty()) {
            EXPECT_EQ(counts, QStringList({"2", "1", "0", "3"}));
        }
        for (int k = 0; k < 4; ++k) {
            // k from 0 to 3 gives the columns A to D.
            const QString column(QChar(u'A' + k));
            EXPECT_EQ(Text(sheet, column + QString::number(r)), texts[k]) << k;
            EXPECT_EQ(Text(sheet, column + QString::number(r + 1)), counts[k]) << k;
        }
        // The two signature rows follow the counts, and the row after them is empty.
        EXPECT_EQ(Text(sheet, QStringLiteral("A%1").arg(r + 2)), U("Ответственный сотрудник"));
        EXPECT_EQ(Text(sheet, QStringLiteral("A%1").arg(r + 3)), U("велирской палаты"));
        EXPECT_EQ(Text(sheet, QStringLiteral("A%1").arg(r + 4)), QString());

        // The looks: each result cell and signature row in the style of its template cell.
        const QString xlsx = testoffice::Folder() + QStringLiteral("/statistics.xlsx");
        // Removed first, so the styles come from this case's save.
        QFile::remove(xlsx);
        book.SaveCopyAs(xlsx);
        // Closed after saving, so the next case opens a new workbook.
        book.Close();
        std::map<QString, QString> styles = StylesOf(xlsx);
        // The looks sheet holds the heading style in A1, the count style in A2 and the signature
        // style in A3, and the report sheet's cells must carry the same indices. operator[] adds
        // an empty entry for a missing cell, which can never equal the non-empty head.
        const QString head = styles[QStringLiteral("2!A1")];
        const QString count = styles[QStringLiteral("2!A2")];
        const QString sign = styles[QStringLiteral("2!A3")];
        ASSERT_FALSE(head.isEmpty());
        EXPECT_NE(head, count);
        EXPECT_NE(head, sign);
        for (int k = 0; k < 4; ++k) {
            const QString column(QChar(u'A' + k));
            EXPECT_EQ(styles[QStringLiteral("1!") + column + QString::number(r)], head) << k;
            EXPECT_EQ(styles[QStringLiteral("1!") + column + QString::number(r + 1)], count) << k;
        }
        EXPECT_EQ(styles[QStringLiteral("1!A%1").arg(r + 2)], sign);
        EXPECT_EQ(styles[QStringLiteral("1!A%1").arg(r + 3)], sign);
        // The date cell C2 must not have taken the heading's looks.
        EXPECT_NE(styles[QStringLiteral("1!C2")], head);
    }
    EXPECT_TRUE(EventsWithId(EventId::Error).isEmpty());
}

// With one goods row, the delivered template places the result at row 9: the heading in row 9 with
// ВСЕГО in D9, the counts in row 10, and the signatures in rows 11 and 12.
TEST_F(StatisticExcel, DeliveredTemplate) {
    // The program's own template, as the build makes it, under its program-folder name.
    ASSERT_TRUE(QFile::copy(QStringLiteral(CORVANE_FOLDER "/data/количество заключений формы QV.xls"),
                            StatisticTemplatePath()));
    page->StringGridGoods->setItem(0, 0, new QTableWidgetItem(U("сталь")));
    page->BitBtnOkClick();
    ExcelApplication excel(testoffice::Session());
    ExcelWorkbook book = WriteStatisticToExcel(excel, StatisticTemplatePath(), page->Sheet());
    const ExcelWorksheet sheet = book.Sheets(1);
    EXPECT_EQ(Text(sheet, QStringLiteral("A1")), U("Количество заключений, выданных за период"));
    EXPECT_EQ(Text(sheet, QStringLiteral("B4")), Day(2024, 3, 2));
    EXPECT_EQ(Text(sheet, QStringLiteral("B7")), U("Товар"));
    EXPECT_EQ(Text(sheet, QStringLiteral("C8")), U("сталь"));
    EXPECT_EQ(Text(sheet, QStringLiteral("D9")), U("ВСЕГО"));
    EXPECT_EQ(Text(sheet, QStringLiteral("D10")), QStringLiteral("0"));
    EXPECT_EQ(Text(sheet, QStringLiteral("A12")), U("велирской палаты"));
    const QString xlsx = testoffice::Folder() + QStringLiteral("/delivered.xlsx");
    QFile::remove(xlsx);
    book.SaveCopyAs(xlsx);
    book.Close();
    std::map<QString, QString> styles = StylesOf(xlsx);
    // The result cells must take the looks of the template's second sheet: the heading A9 like
    // 2!A1, the count D10 like 2!A2, and the signature A11 like 2!A3.
    EXPECT_EQ(styles[QStringLiteral("1!A9")], styles[QStringLiteral("2!A1")]);
    EXPECT_EQ(styles[QStringLiteral("1!D10")], styles[QStringLiteral("2!A2")]);
    EXPECT_EQ(styles[QStringLiteral("1!A11")], styles[QStringLiteral("2!A3")]);
    EXPECT_NE(styles[QStringLiteral("2!A1")], styles[QStringLiteral("2!A3")]);

    // The page's button leaves its workbook open for the user, with nothing to report.
    page->BitBtnExcelClick();
    EXPECT_TRUE(EventsWithId(EventId::Error).isEmpty());
}

// Only the capitalised copy exists, and StatisticTemplatePath must return it; the export through
// the button then logs nothing.
TEST_F(StatisticExcel, TemplateUnderTheInstallersCapitalisedNameIsFound) {
    // The installer writes the name with a capital letter when no copy exists; that one alone.
    const QString installed = DataDir() + U("/Количество заключений формы QV.xls");
    ASSERT_TRUE(QFile::copy(QStringLiteral(CORVANE_FOLDER "/data/количество заключений формы QV.xls"), installed));
    ASSERT_FALSE(QFile::exists(DataDir() + U("/количество заключений формы QV.xls")));
    EXPECT_EQ(StatisticTemplatePath(), installed);
    page->BitBtnOkClick();
    page->BitBtnExcelClick();
    EXPECT_TRUE(EventsWithId(EventId::Error).isEmpty());
}

// With no template, the Excel button logs one error. Its first string is the current user in
// brackets followed by the handler's name, and its second string names the template file.
TEST_F(StatisticExcel, MissingTemplateIsLoggedAndSaid) {
    // The program folder of the fixture holds no statistics template.
    ASSERT_FALSE(QFile::exists(StatisticTemplatePath()));
    page->BitBtnOkClick();
    page->BitBtnExcelClick();
    const auto errors = EventsWithId(EventId::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].strings.value(0),
              QLatin1Char('[') + CurrentUserName + U("]fFormStatistic.TfFormStatistic.BitBtnExcelClick"));
    EXPECT_TRUE(errors[0].strings.value(1).contains(U("количество заключений формы QV.xls")));
}

} // namespace
