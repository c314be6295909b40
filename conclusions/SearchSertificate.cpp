#include "SearchSertificate.h"

#include "CommonMSWord.h"
#include "CommonQV.h"
#include "CommonReportQV.h"
#include "DBPalvaro.h"
#include "uDataQV.h"

#include "platform/base/Clock.h"
#include "platform/office/Word.h"
#include "platform/paths/Paths.h"

#include <optional>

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
        TDataSet* goods = DM->dsDq.DataSet();
        if (goods == nullptr)
            throw Exception(QStringLiteral("dsDq has no data set"));
        goods->First();
        while (!goods->Eof()) {
            {
                // A copy of the still empty goods row goes above it and takes the goods.
                WordControllersLock lock(doc_);
                table.Rows().Add(table.Rows().Item(r));
                for (const CellText& c : kGoodsCells)
                    WriteCell(table, r, c);
            }
            const float h = GetWordTableHeight(table.Rows().Item(r));
            if (used + h > budget && r > first) {
                table.Rows().Item(r).Delete();
                table.Rows().Item(r).SetHeight(budget < used ? 0.0f : budget - used);
                doc_.Content().WordsLast().InsertBreak(wdSectionBreakNextPage);
                doc_.Content().WordsLast().InsertFile(nextPath_);
                table = LastTable();
                r = first = kNextGoodsRow;
                used = 0;
                budget = CentimetersToPoints(17.9f) - GetWordTableHeight(table.Rows().Item(kNextGoodsRow - 1));
                {
                    WordControllersLock lock(doc_);
                    WriteCells(table, kNextCells);
                }
                continue;
            }
            used += h;
            ++r;
            goods->Next();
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

    static void WriteCell(WordTable& table, int row, const CellText& c) {
        WordRange range = table.Cell(row, c.column).Range();
        if (c.sizeNo != 0) {
            const int stored =
                DM->ASQM.FieldByName(QStringLiteral("fSize") + QString::number(c.sizeNo))->AsInteger();
            range.SetFontSize(c.textNo >= 21 ? GoodsSize(stored) : HeaderSize(stored));
        }
        range.SetText(GetTextOfObj(c.textNo));
    }

    template <size_t N>
    static void WriteCells(WordTable& table, const CellText (&cells)[N]) {
        for (const CellText& c : cells)
            WriteCell(table, c.row, c);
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

} // namespace

WordDocument WriteCertsToWord(bool all) {
    if (!all)
        ExpertiseTexts();
    TWordExport word;
    word.Open();
    if (!all) {
        word.Conclusion(false);
        return word.Document();
    }
    word.HeaderTable();
    TDataSet& list = DM->ASQM;
    list.First();
    while (!list.Eof()) {
        ExpertiseTexts();
        word.Conclusion(true);
        list.Next();
    }
    return word.Document();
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
