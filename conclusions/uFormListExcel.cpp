// The list page's spreadsheet export: the found conclusions into the list template.

#include "ListExcel.h"
#include "uFormList.h"

#include "CommonQV.h"
#include "CommonReportQV.h"
#include "DBPalvaro.h"
#include "QuenWin.h"
#include "uDataQV.h"

#include "platform/base/Clock.h"
#include "platform/paths/Paths.h"

#include <utility>
#include <vector>

using namespace platform::office;

namespace {

// The row of the template every list row copies, contents and formats.
const QString kTemplateRow = QStringLiteral("A7:J7");
constexpr int kFirstListRow = 7;

QString Cell(char column, int row) {
    return QLatin1Char(column) + QString::number(row);
}

QString Wide(TDataSet& dataSet, const char* name) {
    return GetBlobAsWide(dataSet.FieldByName(QLatin1String(name)));
}

// Hands the workbook over to the user however the export ends.
struct TUserControl {
    ExcelApplication& excel;
    ~TUserControl() {
        try {
            excel.SetUserControl(true);
        } catch (...) {
            // The office went away: nothing left to hand over.
        }
    }
};

} // namespace

void WriteListCertsToExcel(ExcelWorkbook& book) {
    TControlsDisabled listControls(DM->ASQM);
    TControlsDisabled goodsControls(DM->ASQD);
    TControlsDisabled actsControls(DM->ASQE);

    ExcelApplication excel(CurrentSession());
    TUserControl handOver{excel};
    excel.SetVisible(true);
    book = excel.WorkbooksAdd(platform::paths::FindCaseInsensitive(platform::paths::DataFolder(),
                                                                     QStringLiteral("список заключений.xls")));
    const ExcelWorksheet sheet = book.Sheets(1);
    ExcelRange templateRow = sheet.Range(kTemplateRow);

    TDataSet& list = DM->ASQM;
    TDataSet& goods = DM->ASQD;
    const int n = list.RecordCount();
    if (n > 1)
        sheet.Range(QStringLiteral("8:%1").arg(n + 6)).EntireRowInsert();

    // Row 7 is the first list row and the template row at once: what the first conclusion
    // writes there waits until the list is complete, so that every copy is the template's own.
    std::vector<std::pair<QString, QVariant>> firstRow;
    int r = kFirstListRow;
    const auto put = [&](char column, const QVariant& value) {
        if (r == kFirstListRow)
            firstRow.emplace_back(Cell(column, r), value);
        else
            sheet.Range(Cell(column, r)).SetValue2(value);
    };
    list.First();
    while (!list.Eof()) {
        templateRow.Copy();
        sheet.Range(QStringLiteral("A%1:J%1").arg(r)).PasteSpecial();
        put('A', list.FieldByName(QStringLiteral("ReferenceNo"))->AsString());
        put('B', QString::fromLatin1(PadLeftA(list.FieldByName(QStringLiteral("PaperNo"))->AsBytes(), '0', 7)));
        put('C', GetTextOfObj(6));
        put('D', GetTextOfObj(1));
        put('F', GetTextOfObj(4));
        put('G', GetTextOfObj(6005));
        put('H', GetTextOfObj(6004));
        goods.First();
        bool first = true;
        while (!goods.Eof()) {
            if (!first) {
                // A further goods row: a copy of the template row with only its description, and
                // a new row below it, so that the rows reserved for the rest stay free.
                ++r;
                templateRow.Copy();
                sheet.Range(QStringLiteral("A%1:H%1").arg(r)).PasteSpecial();
                for (char column : {'A', 'B', 'C', 'D', 'E', 'F', 'H'})
                    put(column, QString());
                sheet.Range(QStringLiteral("%1:%1").arg(r + 1)).EntireRowInsert();
            }
            put('E', GetTextOfObj(6006));
            first = false;
            goods.Next();
        }
        ++r;
        list.Next();
    }
    for (const auto& [cell, value] : firstRow)
        sheet.Range(cell).SetValue2(value);

    sheet.Range(QStringLiteral("A1")).SetValue2(GetTextOfObj(6001));
    sheet.Range(QStringLiteral("E3")).SetValue2(WorkstationNumber);
    sheet.Range(QStringLiteral("I4")).SetValue2(platform::CurrentClock().Now().date());

    // The search conditions start on the fourth row below the list (row 11 for an empty list):
    // the two counts and the heading in A, then each condition's name in D and value in F.
    if (n == 0)
        ++r;
    r += 3;
    TDataSet& options = DM->cdsSearchOptions;
    options.First();
    sheet.Range(Cell('A', r)).SetValue2(Wide(options, "OptionName"));
    if (!list.Active())
        list.Open();
    list.First();
    for (int line = 0; line < 2; ++line) {
        ++r;
        options.Next();
        sheet.Range(Cell('A', r)).SetValue2(Wide(options, "OptionName"));
    }
    ++r;
    options.Next();
    while (!options.Eof()) {
        sheet.Range(Cell('D', r)).SetValue2(Wide(options, "OptionName"));
        sheet.Range(Cell('F', r)).SetValue2(Wide(options, "Value"));
        ++r;
        options.Next();
    }
}

void SendListCertsToExcel() {
    try {
        ExcelWorkbook book;
        WriteListCertsToExcel(book);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("SearchSertificate.SendListCertsToExcel"), e);
    }
}

void TFormList::aPasteListExecute() {
    SendListCertsToExcel();
}
