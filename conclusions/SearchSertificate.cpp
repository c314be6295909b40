#include "SearchSertificate.h"

#include "CommonMSWord.h"
#include "CommonQV.h"
#include "CommonReportQV.h"
#include "DBPalvaro.h"
#include "uDataQV.h"

#include "Clock.h"
#include "Word.h"
#include "Paths.h"

#include <algorithm>
#include <exception>
#include <iterator>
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

constexpr int kMainGoodsRow = 7;
constexpr int kNextGoodsRow = 4;

// The goods rows measured in one table of the measuring document at most.
constexpr size_t kMeasuredRowsPerTable = 100;

// What one conclusion puts into the document, read from the list query before anything is
// written.
struct TConclusionTexts {
    std::vector<WordCellWrite> mainCells;
    std::vector<WordCellWrite> nextCells;
    std::vector<QStringList> goods; // five texts a row, each at its column
    float goodsSizes[std::size(kGoodsCells)] = {};
    std::vector<float> heights; // of each goods row, in the office's layout
};

// One page of a conclusion: the goods rows it takes and the height of the empty row below them.
struct TPage {
    bool main = true;
    size_t first = 0;
    size_t count = 0;
    float emptyHeight = 0;
};

// The pages of a conclusion: each page takes goods rows while they fit its budget (the first
// row of a page always stays); the empty row below them takes what is left of it.
std::vector<TPage> SplitIntoPages(const std::vector<float>& heights, float mainBudget, float nextBudget) {
    std::vector<TPage> pages;
    TPage page;
    float budget = mainBudget;
    float used = 0;
    for (size_t k = 0; k < heights.size(); ++k) {
        const float h = heights[k];
        if (used + h > budget && page.count > 0) {
            page.emptyHeight = budget < used ? 0.0f : budget - used;
            pages.push_back(page);
            page = TPage{false, k, 0, 0};
            budget = nextBudget;
            used = 0;
        }
        used += h;
        ++page.count;
    }
    page.emptyHeight = budget < used ? 0.0f : budget - used;
    pages.push_back(page);
    return pages;
}

// Closes a document of our own when it goes out of scope.
class TClosingDocument {
public:
    explicit TClosingDocument(WordDocument doc) : doc_(std::move(doc)) {}
    ~TClosingDocument() {
        try {
            doc_.Close();
        } catch (...) {
            // The office is gone, and the document with it.
        }
    }
    TClosingDocument(const TClosingDocument&) = delete;
    TClosingDocument& operator=(const TClosingDocument&) = delete;
    WordDocument& operator*() { return doc_; }

private:
    WordDocument doc_;
};

// Where the failures of the two exports are logged.
const QString kAllPlace = QStringLiteral("SearchSertificate.SendCertsToWord");
const QString kCurrentPlace = QStringLiteral("uFormList.TFormList.aExportToWordExecute");

// Shows a written document on its first page when it goes out of scope (on a failure) or when
// Done is called.
class TShowWhenDone {
public:
    TShowWhenDone(WordDocument doc, QString place) : doc_(std::move(doc)), place_(std::move(place)) {}
    ~TShowWhenDone() {
        if (done_)
            return;
        try {
            Done();
        } catch (...) {
            // The failure that ends the export is the one reported.
        }
    }
    TShowWhenDone(const TShowWhenDone&) = delete;
    TShowWhenDone& operator=(const TShowWhenDone&) = delete;
    void Done() {
        done_ = true;
        ShowFinishedDocument(doc_, place_);
    }

private:
    WordDocument doc_;
    QString place_;
    bool done_ = false;
};

class TWordExport {
public:
    TWordExport() : word_(CurrentSession()) {}

    // The current conclusion's texts; the expertise texts must be those of the conclusion.
    void Read() {
        TConclusionTexts c;
        c.mainCells = CellWrites(kMainCells);
        c.nextCells = CellWrites(kNextCells);
        c.goods = GoodsTexts();
        for (size_t k = 0; k < std::size(kGoodsCells); ++k)
            c.goodsSizes[k] = GoodsSize(StoredSize(kGoodsCells[k].sizeNo));
        conclusions_.push_back(std::move(c));
    }

    // The chamber, the workstation, today and the search conditions, one row each; written
    // first by Write, which ends at a failure met here after writing the rows read before it.
    // False on such a failure: nothing after the header is written.
    bool ReadHeader() {
        header_ = {{QStringLiteral("Палата"), QString::number(ChamberCode)},
                   {QStringLiteral("АРМ"), QString::number(WorkstationNumber)},
                   {QStringLiteral("Дата составления отчёта"),
                    platform::CurrentClock().Now().date().toString(QStringLiteral("dd.MM.yyyy"))}};
        withHeader_ = true;
        TDataSet& options = DM->cdsSearchOptions;
        try {
            options.First();
            while (!options.Eof()) {
                header_.append({GetBlobAsWide(options.FieldByName(QStringLiteral("OptionName"))),
                                GetBlobAsWide(options.FieldByName(QStringLiteral("Value")))});
                options.Next();
            }
        } catch (...) {
            headerFailure_ = std::current_exception();
        }
        return !headerFailure_;
    }

    // Measures every goods row in the office's layout, then writes the document with its page
    // splits known: nothing is measured while the document is written, so it is written under
    // one lock, hidden, and laid out once. The document is shown at the end, also when writing
    // failed (it keeps what was written).
    WordDocument Write(const QString& place, WordDocument* written) {
        mainPath_ = TemplatePath(QStringLiteral("QVMain.doc"));
        nextPath_ = TemplatePath(QStringLiteral("QVNext.doc"));
        word_.SetCheckSpellingAsYouType(false);
        word_.SetCheckGrammarAsYouType(false);
        if (!conclusions_.empty()) {
            // A first page that cannot be measured ends the export after the header table.
            try {
                Measure();
            } catch (...) {
                mainFailure_ = std::current_exception();
            }
        }
        word_.SetVisible(false);
        word_.DocumentsAdd();
        doc_ = word_.ActiveDocument();
        if (written != nullptr)
            *written = doc_;
        TShowWhenDone show(doc_, place);
        SetMargins(doc_);
        {
            WordControllersLock lock(doc_);
            if (withHeader_)
                HeaderTable();
            // Every page of every conclusion in one batch, up to the first page whose template
            // could not be measured: the pages before it stay, then its failure ends the export.
            std::vector<WordPageWrite> pages;
            std::exception_ptr failure = mainFailure_;
            bool afterBreak = withHeader_;
            for (size_t k = 0; !failure && k < conclusions_.size(); ++k) {
                if (!Conclusion(conclusions_[k], afterBreak, pages))
                    failure = nextFailure_;
                afterBreak = true;
            }
            if (!pages.empty())
                doc_.AppendPages(pages);
            if (failure)
                std::rethrow_exception(failure);
        }
        show.Done();
        return doc_;
    }

private:
    static void SetMargins(WordDocument& doc) {
        WordPageSetup setup = doc.PageSetup();
        setup.SetTopMargin(CentimetersToPoints(0.8f));
        setup.SetBottomMargin(CentimetersToPoints(0.6f));
        setup.SetLeftMargin(CentimetersToPoints(1.45f));
        setup.SetRightMargin(CentimetersToPoints(0.6f));
    }

    // The budgets of both templates and the heights of all goods rows, in a hidden document
    // with the same page set-up: the goods rows of every conclusion go in below the heading
    // of first pages, with their fonts, up to kMeasuredRowsPerTable rows on each (the office
    // lays out and fills many short tables much faster than one long one), all at once. A row
    // measured there has the height it has on any page as long as it and the row after it
    // start on one page and it is not the first row of a page; the rows that are not so placed
    // are measured again in the next round, the first of a table whatever its place (it starts
    // where the first goods row of a page does). The continuation page is measured last, and
    // only when a conclusion runs onto one: a failure there is kept in nextFailure_, for the
    // export to end where the first continuation page begins.
    void Measure() {
        WordApplication hidden(CurrentSession());
        hidden.SetVisible(false);
        TClosingDocument measuring(hidden.DocumentsAdd());
        WordDocument& doc = *measuring;
        SetMargins(doc);
        {
            WordPageWrite first;
            first.path = mainPath_;
            first.newPage = false;
            const std::vector<WordLayoutPlace> heading =
                doc.AppendPages({first}).at(0).RowStarts(kMainGoodsRow - 1, kMainGoodsRow);
            mainBudget_ = CentimetersToPoints(13.5f) - WordTableHeightBetween(heading[0], heading[1]);
        }
        struct Row {
            TConclusionTexts* c;
            size_t k;
        };
        std::vector<Row> pending;
        for (TConclusionTexts& c : conclusions_) {
            c.heights.assign(c.goods.size(), 0.0f);
            for (size_t k = 0; k < c.goods.size(); ++k)
                pending.push_back({&c, k});
        }
        const int r = kMainGoodsRow;
        while (!pending.empty()) {
            // Each stretch of rows on a first page of its own.
            std::vector<WordPageWrite> pages;
            for (size_t first = 0; first < pending.size(); first += kMeasuredRowsPerTable) {
                const size_t count = std::min(kMeasuredRowsPerTable, pending.size() - first);
                const int n = static_cast<int>(count);
                WordPageWrite page;
                page.path = mainPath_;
                WordRowsWrite& rows = page.rows;
                rows.row = r;
                rows.count = n;
                for (size_t col = 0; col < std::size(kGoodsCells); ++col) {
                    // One run for each stretch of rows with one size.
                    int from = 0;
                    for (int i = 1; i <= n; ++i) {
                        const float size = pending[first + static_cast<size_t>(from)].c->goodsSizes[col];
                        if (i < n && pending[first + static_cast<size_t>(i)].c->goodsSizes[col] == size)
                            continue;
                        rows.sizes.push_back(
                            {r + from, r + i - 1, kGoodsCells[col].column, kGoodsCells[col].column, size});
                        from = i;
                    }
                }
                rows.texts.reserve(count);
                for (size_t i = first; i < first + count; ++i)
                    rows.texts.push_back(pending[i].c->goods[pending[i].k]);
                pages.push_back(std::move(page));
            }
            std::vector<WordTable> tables;
            {
                WordControllersLock lock(doc);
                tables = doc.AppendPages(pages);
            }
            std::vector<Row> again;
            for (size_t p = 0; p < pages.size(); ++p) {
                const int n = pages[p].rows.count;
                // From the heading row above the first goods row to the empty row below the last.
                const std::vector<WordLayoutPlace> starts = tables.at(p).RowStarts(r - 1, r + n);
                for (int i = 0; i < n; ++i) {
                    const WordLayoutPlace& above = starts[static_cast<size_t>(i)];
                    const WordLayoutPlace& a = starts[static_cast<size_t>(i) + 1];
                    const WordLayoutPlace& b = starts[static_cast<size_t>(i) + 2];
                    const Row& row = pending[p * kMeasuredRowsPerTable + static_cast<size_t>(i)];
                    if (i == 0 || (a.page == b.page && a.page == above.page))
                        row.c->heights[row.k] = WordTableHeightBetween(a, b);
                    else
                        again.push_back(row);
                }
            }
            pending = std::move(again);
        }
        if (std::none_of(conclusions_.begin(), conclusions_.end(), [this](const TConclusionTexts& c) {
                return SplitIntoPages(c.heights, mainBudget_, mainBudget_).size() > 1;
            }))
            return;
        try {
            WordPageWrite next;
            next.path = nextPath_;
            const std::vector<WordLayoutPlace> heading =
                doc.AppendPages({next}).at(0).RowStarts(kNextGoodsRow - 1, kNextGoodsRow);
            nextBudget_ = CentimetersToPoints(17.9f) - WordTableHeightBetween(heading[0], heading[1]);
        } catch (...) {
            nextFailure_ = std::current_exception();
        }
    }

    void HeaderTable() {
        WordTable table = doc_.Tables().Add(doc_.Range(), 1, 2);
        WordRows rows = table.Rows();
        for (qsizetype r = 0; r < header_.size(); ++r) {
            if (r > 0)
                rows.Add();
            table.Cell(static_cast<int>(r + 1), 1).Range().SetText(header_[r].first);
            table.Cell(static_cast<int>(r + 1), 2).Range().SetText(header_[r].second);
        }
        if (headerFailure_)
            std::rethrow_exception(headerFailure_);
    }

    // A conclusion's pages added to `pages`; afterBreak: on a new page after what the document
    // holds before them. False when it stopped before a continuation page that could not be
    // measured.
    bool Conclusion(const TConclusionTexts& c, bool afterBreak, std::vector<WordPageWrite>& pages) const {
        for (const TPage& page : SplitIntoPages(c.heights, mainBudget_, nextBudget_)) {
            if (!page.main && nextFailure_)
                return false;
            // Every page but the very first of the document starts after a page break.
            WordPageWrite write;
            write.path = page.main ? mainPath_ : nextPath_;
            write.newPage = !page.main || afterBreak;
            write.cells = page.main ? c.mainCells : c.nextCells;
            // Copies of the empty goods row go in above it; it takes what is left of the budget.
            WordRowsWrite& rows = write.rows;
            rows.row = page.main ? kMainGoodsRow : kNextGoodsRow;
            rows.count = static_cast<int>(page.count);
            if (rows.count > 0) {
                // Neighbouring columns of one size in one step.
                for (size_t col = 0; col < std::size(kGoodsCells);) {
                    size_t end = col + 1;
                    while (end < std::size(kGoodsCells) && c.goodsSizes[end] == c.goodsSizes[col] &&
                           kGoodsCells[end].column == kGoodsCells[end - 1].column + 1)
                        ++end;
                    rows.sizes.push_back({rows.row, rows.row + rows.count - 1, kGoodsCells[col].column,
                                          kGoodsCells[end - 1].column, c.goodsSizes[col]});
                    col = end;
                }
                const auto from = c.goods.begin() + static_cast<std::ptrdiff_t>(page.first);
                rows.texts.assign(from, from + rows.count);
            }
            rows.rowHeight = page.emptyHeight;
            pages.push_back(std::move(write));
        }
        return true;
    }

    static QString TemplatePath(const QString& name) {
        return platform::paths::FindCaseInsensitive(platform::paths::DataFolder(), name);
    }

    static int StoredSize(int sizeNo) {
        return DM->ASQM.FieldByName(QStringLiteral("fSize") + QString::number(sizeNo))->AsInteger();
    }

    template <size_t N> static std::vector<WordCellWrite> CellWrites(const CellText (&cells)[N]) {
        std::vector<WordCellWrite> writes;
        for (const CellText& c : cells)
            writes.push_back({c.row, c.column, c.sizeNo != 0 ? HeaderSize(StoredSize(c.sizeNo)) : 0.0f,
                              GetTextOfObj(c.textNo)});
        return writes;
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

    WordApplication word_;
    WordDocument doc_;
    QString mainPath_;
    QString nextPath_;
    float mainBudget_ = 0;
    float nextBudget_ = 0;
    bool withHeader_ = false;
    QList<std::pair<QString, QString>> header_;
    std::exception_ptr headerFailure_;
    // Why the first page or the continuation page could not be measured.
    std::exception_ptr mainFailure_;
    std::exception_ptr nextFailure_;
    std::vector<TConclusionTexts> conclusions_;
};

// The expertise acts of the current conclusion, with the expertise query's controls off.
void ExpertiseTexts() {
    TControlsDisabled controls(DM->ASQE);
    RebuildExpertiseTexts(DM->ASQE);
}

} // namespace

void ShowFinishedDocument(WordDocument& doc, const QString& place) {
    // Our modules go first, so that a copy the user saves carries none; the user gets the
    // document in any case.
    try {
        doc.RemoveModules();
    } catch (const std::exception& e) {
        LogError(place, e);
    }
    std::exception_ptr failure;
    try {
        doc.SelectStart();
    } catch (...) {
        failure = std::current_exception();
    }
    doc.Show();
    if (failure)
        std::rethrow_exception(failure);
}

WordDocument WriteCertsToWord(bool all, WordDocument* written) {
    TWordExport word;
    if (!all) {
        ExpertiseTexts();
        word.Read();
        return word.Write(kCurrentPlace, written);
    }
    if (word.ReadHeader()) {
        TDataSet& list = DM->ASQM;
        list.First();
        while (!list.Eof()) {
            ExpertiseTexts();
            word.Read();
            list.Next();
        }
    }
    return word.Write(kAllPlace, written);
}

void SendCertsToWord() {
    try {
        WriteCertsToWord(true);
    } catch (const std::exception& e) {
        LogError(kAllPlace, e);
    }
}

void ExportCurrentCertToWord() {
    WriteCertsToWord(false);
}
