// The statistics page into a spreadsheet: a workbook made from the statistics template, filled
// and left open in the office's window for the user.

#include "uFormStatistic.h"

#include "CommonQV.h"
#include "ZQDateTime.h"
#include "MainServices.h"
#include "DateEdit.h"

#include "Clock.h"
#include "Paths.h"

#include <QTableWidget>

using namespace platform::office;

namespace {

// kPlace is the log place for a failed session lookup and a failed fill; kStartPlace is used only
// when the spreadsheet application cannot be started or shown.
const QString kPlace = QStringLiteral("fFormStatistic.TfFormStatistic.BitBtnExcelClick");
const QString kStartPlace = QStringLiteral("fStaticticQuery.TfStatisticQuery.BitBtnExcelClick");

// Row order is kept; a row whose first cell is missing or empty is skipped.
QStringList NonEmptyRows(const QTableWidget* grid) {
    QStringList rows;
    for (int r = 0; r < grid->rowCount(); ++r)
        if (const QTableWidgetItem* item = grid->item(r, 0); item != nullptr && !item->text().isEmpty())
            rows.append(item->text());
    return rows;
}

// For example, Cell(u'B', 7) gives "B7".
QString Cell(QChar column, int row) {
    return column + QString::number(row);
}

} // namespace

QString StatisticTemplatePath() {
    // The installer writes the name capitalised; any letter case is the same file.
    return platform::paths::FindCaseInsensitive(platform::paths::DataFolder(),
                                                QStringLiteral("количество заключений формы QV.xls"));
}

// The template's first sheet receives the data; its second sheet only lends cell formats. Office
// errors pass to the caller, and the returned workbook is left open.
ExcelWorkbook WriteStatisticToExcel(ExcelApplication& excel, const QString& templatePath,
                                    const TStatisticSheet& sheet) {
    ExcelWorkbook book = excel.WorkbooksAdd(templatePath);
    const ExcelWorksheet report = book.Sheets(1);
    const ExcelWorksheet looks = book.Sheets(2);
    const auto set = [&report](const QString& address, const QVariant& value) {
        report.Range(address).SetValue2(value);
    };

    // Dates as the sheet's day numbers, shown in the template's date formats.
    const QTime time = sheet.Made.time();
    set(QStringLiteral("C2"),
        static_cast<double>(QDateToDayNumber(sheet.Made.date())) + time.msecsSinceStartOfDay() / 86400000.0);
    set(QStringLiteral("A4"), sheet.Begin ? QStringLiteral("с") : QString());
    set(QStringLiteral("B4"), sheet.Begin ? QVariant(*sheet.Begin) : QVariant(QString()));
    set(QStringLiteral("C4"), sheet.End ? QStringLiteral("по") : QString());
    set(QStringLiteral("D4"), sheet.End ? QVariant(*sheet.End) : QVariant(QString()));

    // Goods come first, then applicants. For two goods and no applicants: B7 holds the heading, C8
    // and C9 the goods, and the result block starts at row 10.
    int row = 7;
    for (const auto& [heading, rows] : {std::pair{QStringLiteral("Товар"), sheet.Goods},
                                        std::pair{QStringLiteral("Заявитель"), sheet.Applicants}}) {
        // An empty list writes no heading and takes no rows.
        if (rows.isEmpty())
            continue;
        set(Cell(u'B', row++), heading);
        for (const QString& text : rows)
            set(Cell(u'C', row++), text);
    }
    // Each result column in the look of the template's result column.
    for (int k = 0; k < 4; ++k) {
        // k from 0 to 3 gives columns A to D, one column for each result.
        const QChar column(u'A' + k);
        // The paste copies the look of A1:A2 onto two rows; the caption and the count then
        // overwrite the pasted cells.
        looks.Range(QStringLiteral("A1:A2")).Copy();
        report.Range(Cell(column, row) + QLatin1Char(':') + Cell(column, row + 1)).PasteSpecial();
        set(Cell(column, row), sheet.Texts[k]);
        bool number = false;
        // A count that parses as an integer is written as a number; any other text, empty text
        // included, is written as it stands.
        const int count = sheet.Counts[k].toInt(&number);
        set(Cell(column, row + 1), number ? QVariant(count) : QVariant(sheet.Counts[k]));
    }
    // Moves past the caption row and the count row of the result block.
    row += 2;
    for (const QString& text :
         {QStringLiteral("Ответственный сотрудник"), QStringLiteral("велирской палаты")}) {
        // A3 of the second sheet formats each signature line.
        looks.Range(QStringLiteral("A3:A3")).Copy();
        report.Range(Cell(u'A', row) + QLatin1Char(':') + Cell(u'A', row)).PasteSpecial();
        set(Cell(u'A', row), text);
        ++row;
    }
    return book;
}

// Begin and End are set only for pickers that are visible, so hidden pickers leave A4 to D4 empty
// in the workbook.
TStatisticSheet TfFormStatistic::Sheet() const {
    TStatisticSheet sheet;
    sheet.Made = platform::CurrentClock().Now();
    if (!DateTimePickerBegin->isHidden())
        sheet.Begin = DateTimePickerBegin->date();
    if (!DateTimePickerEnd->isHidden())
        sheet.End = DateTimePickerEnd->date();
    sheet.Goods = NonEmptyRows(StringGridGoods);
    sheet.Applicants = NonEmptyRows(StringGridExporter);
    // Reads row 0 (the captions) and row 1 (the counts) of the first four columns; a missing item
    // gives an empty string.
    for (int k = 0; k < 4; ++k) {
        const QTableWidgetItem* text = StringGrid1->item(0, k);
        const QTableWidgetItem* count = StringGrid1->item(1, k);
        sheet.Texts[k] = text == nullptr ? QString() : text->text();
        sheet.Counts[k] = count == nullptr ? QString() : count->text();
    }
    return sheet;
}

// Runs three stages, each with its own catch. If the session or the application fails, the error
// is logged, the status line reports that the application was not found, and nothing more happens.
// If filling fails, the error is logged under kPlace and the application is left visible.
void TfFormStatistic::BitBtnExcelClick() {
    std::shared_ptr<OfficeSession> session;
    try {
        session = CurrentSession();
    } catch (const std::exception& e) {
        LogError(kPlace, e);
        ShowStatusLine(QStringLiteral("MS Excel не обнаружен. Вывод невозможен."));
        return;
    }
    std::unique_ptr<ExcelApplication> excel;
    try {
        excel = std::make_unique<ExcelApplication>(session);
        // The application is shown before filling, so a failed fill leaves it on screen.
        excel->SetVisible(true);
    } catch (const std::exception&) {
        LogError(kStartPlace, QStringLiteral("MS Excel не обнаружен."));
        ShowStatusLine(QStringLiteral("MS Excel не обнаружен. Вывод невозможен."));
        return;
    }
    try {
        WriteStatisticToExcel(*excel, StatisticTemplatePath(), Sheet());
        // Control passes to the user only after the workbook has been filled without an exception.
        excel->SetUserControl(true);
    } catch (const std::exception& e) {
        LogError(kPlace, e);
        ShowStatusLine(QStringLiteral("Ошибка формирования запроса"));
    }
}
