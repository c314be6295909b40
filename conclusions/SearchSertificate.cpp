#include "SearchSertificate.h"

#include "CommonMSWord.h"
#include "CommonQV.h"
#include "CommonReportQV.h"
#include "DBPalvaro.h"
#include "uDataQV.h"

#include "platform/base/Clock.h"
#include "platform/office/Word.h"
#include "platform/paths/Paths.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

using namespace platform::office;

namespace {

// Header cells: a stored size from 1 to 10 as it is, anything else 10.
float HeaderSize(int stored) {
    return static_cast<float>(stored >= 1 && stored <= 10 ? stored : 10);
}

// Goods cells: 0 gives 9, anything else as it is.
float GoodsSize(int stored) {
    return static_cast<float>(stored == 0 ? 9 : stored);
}

struct CellText {
    int row;
    int column;
    int textNo;
    int sizeNo; // the fSize column, 0 for a cell that keeps the template's font
};

// The first page's cells, in the order they are written.
const CellText kMainCells[] = {
    {1, 3, 14, 0}, {2, 1, 1, 1},   {1, 4, 15, 0},   {4, 1, 2, 1},    {4, 2, 4, 3},    {14, 2, 9, 9},
    {16, 2, 6, 9}, {10, 4, 8, 10}, {14, 5, 10, 10}, {16, 5, 12, 10}, {13, 5, 11, 10}, {13, 7, 13, 10},
};

// The continuation page's cells.
const CellText kNextCells[] = {
    {2, 2, 14, 0},   {11, 2, 9, 9},   {13, 2, 6, 9},   {7, 4, 8, 10},
    {11, 5, 10, 10}, {13, 5, 12, 10}, {10, 5, 11, 10}, {10, 7, 13, 10},
};

// The goods cells of a row: column, text, fSize column.
const CellText kGoodsCells[] = {
    {0, 1, 21, 4}, {0, 2, 22, 5}, {0, 3, 23, 6}, {0, 4, 26, 7}, {0, 5, 24, 8},
};

// Goods rows put in at a time: more than a page's goods block holds of the lowest rows.
constexpr size_t kRowsAtOnce = 32;

// Rows measured together start at least this far above the bottom margin (points): the page's
// foot, where an empty row and a written one might not start on the same page.
constexpr float kFootClearance = 72.0f;

constexpr int kMainGoodsRow = 7;
constexpr int kNextGoodsRow = 4;

class TWordExport {
public:
    TWordExport() : word_(CurrentSession()) {}

    // Opens the office and the new document with its margins.
    void Open() {
        word_.SetCheckSpellingAsYouType(false);
        word_.SetCheckGrammarAsYouType(false);
        word_.SetVisible(true);
        word_.DocumentsAdd();
        doc_ = word_.ActiveDocument();
        WordPageSetup setup = doc_.PageSetup();
        setup.SetTopMargin(CentimetersToPoints(0.8f));
        setup.SetBottomMargin(CentimetersToPoints(0.6f));
        setup.SetLeftMargin(CentimetersToPoints(1.45f));
        setup.SetRightMargin(CentimetersToPoints(0.6f));
        mainPath_ = TemplatePath(QStringLiteral("QVMain.doc"));
        nextPath_ = TemplatePath(QStringLiteral("QVNext.doc"));
    }

    // The chamber, the workstation, today and the search conditions, one row each.
    void HeaderTable() {
        WordTable table = doc_.Tables().Add(doc_.Range(), 1, 2);
        WordControllersLock lock(doc_);
        WordRows rows = table.Rows();
        const auto row = [&](int r, const QString& name, const QString& value) {
            table.Cell(r, 1).Range().SetText(name);
            table.Cell(r, 2).Range().SetText(value);
        };
        row(1, QStringLiteral("Палата"), QString::number(ChamberCode));
        rows.Add();
        row(2, QStringLiteral("АРМ"), QString::number(WorkstationNumber));
        rows.Add();
        row(3, QStringLiteral("Дата составления отчёта"),
            platform::CurrentClock().Now().date().toString(QStringLiteral("dd.MM.yyyy")));
        TDataSet& options = DM->cdsSearchOptions;
        options.First();
        int r = 3;
        while (!options.Eof()) {
            rows.Add();
            ++r;
            row(r, GetBlobAsWide(options.FieldByName(QStringLiteral("OptionName"))),
                GetBlobAsWide(options.FieldByName(QStringLiteral("Value"))));
            options.Next();
        }
    }

    // The current conclusion's pages; afterBreak: on a new page after what the document holds.
    void Conclusion(bool afterBreak) {
        if (afterBreak) {
            doc_.Content().WordsLast().InsertBreak(wdSectionBreakNextPage);
            WordRange last = doc_.Content().WordsLast();
            const WordPosition start = last.Start();
            last.InsertAfter(QStringLiteral(" "));
            const WordPosition end = doc_.Content().WordsLast().End();
            doc_.Range(start, end).InsertFile(mainPath_);
        } else {
            doc_.Content().WordsLast().InsertFile(mainPath_);
        }
        WordTable table = LastTable();
        {
            WordControllersLock lock(doc_);
            WriteCells(table, kMainCells);
        }

        float budget = CentimetersToPoints(13.5f) - GetWordTableHeight(table.Rows().Item(kMainGoodsRow - 1));
        int r = kMainGoodsRow;
        int first = kMainGoodsRow;
        float used = 0;
        const std::vector<QStringList> goods = GoodsTexts();
        float sizes[std::size(kGoodsCells)];
        for (size_t c = 0; c < std::size(kGoodsCells); ++c)
            sizes[c] = GoodsSize(StoredSize(kGoodsCells[c].sizeNo));
        // Goods rows go in as copies of the still empty goods row above it, several at a time;
        // their heights are then read from one layout. A row's height is the distance to the
        // top of the row after it, the same whatever that row holds, while both start on one
        // page clear of its foot: the rows after the first one that is not are taken back and
        // that one goes in alone, measured against the empty row, as every row would be.
        size_t next = 0;
        bool alone = false;
        while (next < goods.size()) {
            const int n = alone ? 1 : static_cast<int>(std::min<size_t>(goods.size() - next, kRowsAtOnce));
            {
                WordControllersLock lock(doc_);
                WordRows rows = table.Rows();
                rows.Add(rows.Item(r), n);
                for (size_t c = 0; c < std::size(kGoodsCells); ++c)
                    table.SetFontSize(r, r + n - 1, kGoodsCells[c].column, sizes[c]);
                table.SetTexts(
                    r, 1,
                    std::vector<QStringList>(goods.begin() + static_cast<std::ptrdiff_t>(next),
                                             goods.begin() + static_cast<std::ptrdiff_t>(next) + n));
            }
            std::vector<float> heights;
            if (n == 1) {
                heights.push_back(GetWordTableHeight(table.Rows().Item(r)));
            } else {
                const std::vector<WordLayoutPlace> starts = table.RowStarts(r, r + n);
                for (int i = 0; i < n; ++i) {
                    const WordLayoutPlace& a = starts[static_cast<size_t>(i)];
                    const WordLayoutPlace& b = starts[static_cast<size_t>(i) + 1];
                    if (b.page != a.page || b.top > b.pageHeight - b.bottomMargin - kFootClearance)
                        break;
                    heights.push_back(WordTableHeightBetween(a, b));
                }
            }
            int taken = 0;
            bool full = false;
            for (const float h : heights) {
                if (used + h > budget && r > first) {
                    full = true;
                    break;
                }
                used += h;
                ++r;
                ++taken;
            }
            table.Rows().Delete(r, n - taken);
            next += static_cast<size_t>(taken);
            alone = !full && taken < n;
            if (!full)
                continue;
            table.Rows().Item(r).SetHeight(budget < used ? 0.0f : budget - used);
            doc_.Content().WordsLast().InsertBreak(wdSectionBreakNextPage);
            doc_.Content().WordsLast().InsertFile(nextPath_);
            table = LastTable();
            r = first = kNextGoodsRow;
            used = 0;
            alone = false;
            budget = CentimetersToPoints(17.9f) - GetWordTableHeight(table.Rows().Item(kNextGoodsRow - 1));
            {
                WordControllersLock lock(doc_);
                WriteCells(table, kNextCells);
            }
        }
        table.Rows().Item(r).SetHeight(budget < used ? 0.0f : budget - used);
    }

private:
    static QString TemplatePath(const QString& name) {
        return platform::paths::FindCaseInsensitive(platform::paths::DataFolder(), name);
    }

    WordTable LastTable() const {
        WordTables tables = doc_.Tables();
        return tables.Item(tables.Count());
    }

    static int StoredSize(int sizeNo) {
        return DM->ASQM.FieldByName(QStringLiteral("fSize") + QString::number(sizeNo))->AsInteger();
    }

    template <size_t N> static void WriteCells(WordTable& table, const CellText (&cells)[N]) {
        std::vector<WordCellWrite> writes;
        for (const CellText& c : cells)
            writes.push_back({c.row, c.column, c.sizeNo != 0 ? HeaderSize(StoredSize(c.sizeNo)) : 0.0f,
                              GetTextOfObj(c.textNo)});
        table.Write(writes);
    }

    // The goods cells' texts of the current conclusion, a row of five per goods record, each
    // text at its column (the goods cells are columns 1 to 5).
    static std::vector<QStringList> GoodsTexts() {
        TDataSet* goods = DM->dsDq.DataSet();
        if (goods == nullptr)
            throw Exception(QStringLiteral("dsDq has no data set"));
        std::vector<QStringList> rows;
        goods->First();
        while (!goods->Eof()) {
            QStringList row(static_cast<qsizetype>(std::size(kGoodsCells)));
            for (const CellText& c : kGoodsCells)
                row[c.column - 1] = GetTextOfObj(c.textNo);
            rows.push_back(row);
            goods->Next();
        }
        return rows;
    }

public:
    WordDocument Document() const { return doc_; }

private:
    WordApplication word_;
    WordDocument doc_;
    QString mainPath_;
    QString nextPath_;
};

// The expertise acts of the current conclusion, with the expertise query's controls off.
void ExpertiseTexts() {
    TControlsDisabled controls(DM->ASQE);
    RebuildExpertiseTexts(DM->ASQE);
}

// The window opens on the first page: the measurements left the view at the last one.
WordDocument AtStart(WordDocument doc) {
    doc.SelectStart();
    return doc;
}

} // namespace

WordDocument WriteCertsToWord(bool all) {
    if (!all)
        ExpertiseTexts();
    TWordExport word;
    word.Open();
    if (!all) {
        word.Conclusion(false);
        return AtStart(word.Document());
    }
    word.HeaderTable();
    TDataSet& list = DM->ASQM;
    list.First();
    while (!list.Eof()) {
        ExpertiseTexts();
        word.Conclusion(true);
        list.Next();
    }
    return AtStart(word.Document());
}

void SendCertsToWord() {
    try {
        WriteCertsToWord(true);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("SearchSertificate.SendCertsToWord"), e);
    }
}

void ExportCurrentCertToWord() {
    WriteCertsToWord(false);
}
