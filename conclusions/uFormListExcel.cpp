// The list page's spreadsheet export: the found conclusions into the list template.

#include "ListExcel.h"
#include "uFormList.h"

#include "CommonQV.h"
#include "CommonReportQV.h"
#include "DBPalvaro.h"
#include "GoodsDescriptions.h"
#include "QuenWin.h"
#include "uDataQV.h"

#include "Clock.h"
#include "Paths.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

using namespace platform::office;

namespace {

// The row of the template every list row copies, contents and formats.
const QString kTemplateRow = QStringLiteral("A7:J7");
constexpr int kFirstListRow = 7;
constexpr int kListColumns = 8; // A to H

QString Cell(char column, int row) {
    return QLatin1Char(column) + QString::number(row);
}

QString Wide(TDataSet& dataSet, const char* name) {
    return GetBlobAsWide(dataSet.FieldByName(QLatin1String(name)));
}

// Shows the workbook and hands it over to the user however the export ends (hidden while it
// is written, the office draws nothing until then).
struct TUserControl {
    ExcelApplication& excel;
    ~TUserControl() {
        try {
            excel.SetVisibleAfterwards(true);
            excel.SetUserControl(true);
        } catch (...) {
            // The office went away: nothing left to hand over.
        }
    }
};

// Keeps the office from fitting row heights while it lives.
struct TRowHeightsUnfitted {
    ExcelWorkbook& book;
    explicit TRowHeightsUnfitted(ExcelWorkbook& b) : book(b) { book.SetRowHeightsFitted(false); }
    ~TRowHeightsUnfitted() {
        try {
            book.SetRowHeightsFitted(true);
        } catch (...) {
            // The office went away: nothing left to fit.
        }
    }
    TRowHeightsUnfitted(const TRowHeightsUnfitted&) = delete;
    TRowHeightsUnfitted& operator=(const TRowHeightsUnfitted&) = delete;
};

// Takes the batch module out of the workbook again however the export ends: the workbook the
// user saves carries no macro of ours.
struct TBatchEnded {
    const ExcelWorksheet& sheet;
    ~TBatchEnded() {
        try {
            sheet.EndBatch();
        } catch (...) {
            // The office went away: nothing left to take out.
        }
    }
};

// One sheet row of the list: the values of A to H, unset where the row keeps the template's.
using ListRow = std::array<std::optional<QVariant>, kListColumns>;

// Writes the list rows from firstRow on, column by column. A cell the rows leave unset keeps the
// template's value; when the template's cell is empty, writing it empty is the same. Columns
// written whole go in together, one call for each run of them; the others in runs of the rows
// that set them.
void WriteColumns(const ExcelWorksheet& sheet, int firstRow, const std::vector<ListRow>& rows,
                  const QList<bool>& templateEmpty) {
    const auto written = [&](size_t row, int column) { return templateEmpty[column] || rows[row][column]; };
    const auto value = [&](size_t row, int column) {
        return rows[row][column].value_or(QVariant(QString()));
    };
    int column = 0;
    while (column < kListColumns) {
        const char letter = static_cast<char>('A' + column);
        if (templateEmpty[column]) {
            int last = column;
            while (last + 1 < kListColumns && templateEmpty[last + 1])
                ++last;
            QList<QVariantList> block;
            block.reserve(static_cast<qsizetype>(rows.size()));
            for (size_t i = 0; i < rows.size(); ++i) {
                QVariantList line;
                for (int c = column; c <= last; ++c)
                    line.append(value(i, c));
                block.append(line);
            }
            sheet.Range(Cell(letter, firstRow)).SetValue2(block);
            column = last + 1;
            continue;
        }
        size_t i = 0;
        while (i < rows.size()) {
            if (!written(i, column)) {
                ++i;
                continue;
            }
            QList<QVariantList> run;
            const size_t from = i;
            for (; i < rows.size() && written(i, column); ++i)
                run.append(QVariantList{value(i, column)});
            sheet.Range(Cell(letter, firstRow + static_cast<int>(from))).SetValue2(run);
        }
        ++column;
    }
}

// The search conditions from row r on (row 11 for an empty list), added to cells: the two
// counts and the heading in A, then each condition's name in D and value in F. Puts the list
// on its first conclusion (opened again where a failure closed it).
void AddConditions(QList<std::pair<QString, QVariant>>& cells, int r) {
    TDataSet& options = DM->cdsSearchOptions;
    TDataSet& list = DM->ASQM;
    options.First();
    cells.append({Cell('A', r), Wide(options, "OptionName")});
    if (!list.Active())
        list.Open();
    list.First();
    for (int line = 0; line < 2; ++line) {
        ++r;
        options.Next();
        cells.append({Cell('A', r), Wide(options, "OptionName")});
    }
    ++r;
    options.Next();
    while (!options.Eof()) {
        cells.append({Cell('D', r), Wide(options, "OptionName")});
        cells.append({Cell('F', r), Wide(options, "Value")});
        ++r;
        options.Next();
    }
}

// Takes the data set's scroll handler off while the export walks it, and puts it back and runs
// it once for the record the data set stands on then, so that what follows the data set's
// record (its detail queries, the actions) is as after an ordinary walk.
class TScrollHandlerQuiet {
public:
    explicit TScrollHandlerQuiet(TDataSet& dataSet) : dataSet_(dataSet), handler_(dataSet.AfterScroll) {
        dataSet_.AfterScroll = nullptr;
    }
    ~TScrollHandlerQuiet() {
        dataSet_.AfterScroll = handler_;
        try {
            if (handler_ && dataSet_.Active())
                handler_(dataSet_);
        } catch (const std::exception& e) {
            LogError(QStringLiteral("SearchSertificate.SendListCertsToExcel"), e);
        }
    }
    TScrollHandlerQuiet(const TScrollHandlerQuiet&) = delete;
    TScrollHandlerQuiet& operator=(const TScrollHandlerQuiet&) = delete;

private:
    TDataSet& dataSet_;
    TDataSet::TDataSetNotifyEvent handler_;
};

} // namespace

void WriteListCertsToExcel(ExcelWorkbook& book) {
    TControlsDisabled listControls(DM->ASQM);
    TControlsDisabled goodsControls(DM->ASQD);
    TControlsDisabled actsControls(DM->ASQE);

    ExcelApplication excel(CurrentSession());
    TUserControl handOver{excel};
    book = excel.WorkbooksAdd(platform::paths::FindCaseInsensitive(platform::paths::DataFolder(),
                                                                   QStringLiteral("список заключений.xls")));
    const ExcelWorksheet sheet = book.Sheets(1);
    const TBatchEnded batchEnded{sheet};
    // Which of the template row's cells A to H are empty.
    const QList<bool> templateEmpty = sheet.CellsEmpty(QStringLiteral("A7:H7"));

    // The list rows: one per conclusion, one more for every further goods row of it (A to D, F
    // and H emptied, G kept as the template row has it). A conclusion without goods keeps the
    // template's E.
    TDataSet& list = DM->ASQM;
    const int n = list.RecordCount();
    std::vector<ListRow> rows;
    int lastGoods = 0;
    {
        // The goods of each conclusion are read by one prepared statement in the goods query's
        // order, while the list walks without its scroll handler reopening the goods and
        // expertise queries at every record.
        TScrollHandlerQuiet quiet(list);
        TGoodsDescriptions goods(*DM);
        list.First();
        while (!list.Eof()) {
            ListRow row;
            row[0] = list.FieldByName(QStringLiteral("ReferenceNo"))->AsString();
            row[1] =
                QString::fromLatin1(PadLeftA(list.FieldByName(QStringLiteral("PaperNo"))->AsBytes(), '0', 7));
            row[2] = GetTextOfObj(6);
            row[3] = GetTextOfObj(1);
            row[5] = GetTextOfObj(4);
            row[6] = GetTextOfObj(6005);
            row[7] = GetTextOfObj(6004);
            rows.push_back(row);
            lastGoods = 0;
            for (const QString& description :
                 goods.Of(list.FieldByName(QStringLiteral("id"))->AsLargeInt())) {
                if (lastGoods > 0) {
                    ListRow further;
                    for (int column : {0, 1, 2, 3, 5, 7})
                        further[column] = QString();
                    rows.push_back(further);
                }
                rows.back()[4] = description;
                ++lastGoods;
            }
            list.Next();
        }
    }

    // The sheet's rows, as inserting one row below every further goods row while the list is
    // written leaves them: the list rows from row 7 on, each a copy of the template row. A
    // further goods row of the last conclusion takes the template's row 8, and the rows
    // inserted below it take their formats from it, one of them left empty below the list.
    const int total = static_cast<int>(rows.size());
    if (n > 0) {
        if (lastGoods <= 1) {
            sheet.InsertRows(8, total - 1);
        } else {
            const int above = total - lastGoods; // rows inserted above the template's row 8
            sheet.InsertRows(8, above);
            sheet.CopyTo(kTemplateRow, Cell('A', 8 + above));
            sheet.InsertRows(9 + above, lastGoods - 1);
        }
        {
            // Copies of the template row into every list row, made inside the office by
            // doubling blocks of copies. Writing the values fits the heights of all these rows
            // once more, so the office need not fit them after each copy.
            TRowHeightsUnfitted unfitted(book);
            sheet.CopyDown(kTemplateRow, total - 1);
        }
        WriteColumns(sheet, kFirstListRow, rows, templateEmpty);
    }

    // The title block, then the search conditions, in one call to the office; a failure while
    // the conditions are read writes what was read until then.
    QList<std::pair<QString, QVariant>> cells{{QStringLiteral("A1"), GetTextOfObj(6001)},
                                               {QStringLiteral("E3"), WorkstationNumber},
                                               {QStringLiteral("I4"), platform::CurrentClock().Now().date()}};
    try {
        AddConditions(cells, kFirstListRow + std::max(total, 1) + 3);
    } catch (...) {
        sheet.SetCells(cells);
        throw;
    }
    sheet.SetCells(cells);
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
