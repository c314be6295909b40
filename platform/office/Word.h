#pragma once
// Word-processor documents over the office session, in the shape of the word-processor object
// model the workstation was written against: an application, documents, tables, rows, cells and
// ranges. Lengths are typographic points; rows and columns count from 1.
//
// A range is a stretch of one text (the body, or one table cell); its start and end are
// positions that follow later edits. Cell texts read back in the word-processor form: paragraphs
// end with a carriage return, a cell's text with a carriage return and U+0007.

#include "Office.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace platform::office {

struct WordObject;
class WordDocument;
class WordRange;
class WordPageSetup;
class WordRow;
class WordTable;

// What Information reports of a collapsed range.
constexpr int wdActiveEndPageNumber = 3;
constexpr int wdVerticalPositionRelativeToPage = 6;
constexpr int wdCollapseStart = 1;
constexpr int wdSectionBreakNextPage = 2;

// A position inside a document's text, following later edits.
class WordPosition {
public:
    WordPosition() = default;
    std::shared_ptr<WordObject> o;
};

class WordPageSetup {
public:
    float PageHeight() const;
    float TopMargin() const;
    float BottomMargin() const;
    void SetTopMargin(float points);
    void SetBottomMargin(float points);
    void SetLeftMargin(float points);
    void SetRightMargin(float points);
    float LeftMargin() const;
    float RightMargin() const;
    std::shared_ptr<WordObject> o;
};

class WordParagraph {
public:
    // The paragraph that follows this one in the text (across a table's end).
    WordParagraph Next(int count = 1) const;
    WordRange Range() const;
    std::shared_ptr<WordObject> o;
};

class WordRange {
public:
    QString Text() const;
    void SetText(const QString& text);
    float FontSize() const;
    void SetFontSize(float points);
    WordPosition Start() const;
    WordPosition End() const;
    // The range of the last word (the empty range at the end after a paragraph's end).
    WordRange WordsLast() const;
    WordParagraph ParagraphsLast() const;
    void Collapse(int direction);
    // wdActiveEndPageNumber: the page of the range's end; wdVerticalPositionRelativeToPage: the
    // top of its line from the page's top edge, in points. Both from the office's own layout.
    double Information(int type) const;
    WordPageSetup PageSetup() const;
    // Replaces the range by a break; wdSectionBreakNextPage starts the following text on a new
    // page.
    void InsertBreak(int type);
    // Adds text at the end of the range; the range then holds it too.
    void InsertAfter(const QString& text);
    // Replaces the range by the content of the file at path (a full path); the table the file
    // brought in (its last), or an empty object when it brought none.
    WordTable InsertFile(const QString& path);
    std::shared_ptr<WordObject> o;
};


class WordCell {
public:
    WordRange Range() const;
    void Select();
    std::shared_ptr<WordObject> o;
};

class WordRow {
public:
    WordRange Range() const;
    bool IsLast() const;
    WordRow Next() const;
    void Delete();
    float Height() const;
    // A fixed height: the row is exactly this high.
    void SetHeight(float points);
    int Index() const; // from 1
    WordTable Table() const;
    std::shared_ptr<WordObject> o;
};

class WordRows {
public:
    int Count() const;
    WordRow Item(int index) const;
    // Adds a row at the end, formed like the last one.
    WordRow Add();
    // Adds a row just above `before`, formed like it; the new row takes before's index.
    WordRow Add(const WordRow& before);
    // Adds count rows just above `before`, each formed like it, in one step.
    void Add(const WordRow& before, int count);
    // Deletes count rows from the row index on, in one step.
    void Delete(int index, int count);
    std::shared_ptr<WordObject> o;
};

// One cell's writing: the font size first (0 keeps the cell's font), then the text, as
// WordRange::SetFontSize and WordRange::SetText of the cell's range do.
struct WordCellWrite {
    int row = 0;
    int column = 0;
    float fontSize = 0;
    QString text;
};

// A font size for the cells of columns column to lastColumn from row first to row last.
struct WordFontRun {
    int first = 0;
    int last = 0;
    int column = 0;
    int lastColumn = 0;
    float points = 0;
};

// Rows a table gains and their contents, as the single-step operations do it, in this order:
// count copies of row `row` above it (WordRows::Add(Item(row), count)); the font sizes
// (WordTable::SetFontSize, rows counted after the copies went in); the texts from column 1 at
// row `row` (WordTable::SetTexts); and, with rowHeight 0 or more, the copied row (now row +
// count) made exactly rowHeight high (WordRow::SetHeight).
struct WordRowsWrite {
    int row = 0;
    int count = 0;
    std::vector<WordFontRun> sizes;
    std::vector<QStringList> texts;
    float rowHeight = -1;
};

// One page that WordDocument::AppendPages adds and writes: the file at path on a new page (or,
// newPage false, at the document's end as it stands), then in the table the file brought in
// the cells (WordTable::Write) and the rows (WordTable::WriteRows).
struct WordPageWrite {
    QString path;
    bool newPage = true;
    std::vector<WordCellWrite> cells;
    WordRowsWrite rows;
};

// Where a text position stands in the layout: its page (from 1) and the top of its line from
// the page's top edge, in points (as WordRange::Information gives them), with that page's
// height and margins (as WordPageSetup gives them).
struct WordLayoutPlace {
    int page = 0;
    double top = 0;
    float pageHeight = 0;
    float topMargin = 0;
    float bottomMargin = 0;
};

class WordTable {
public:
    WordCell Cell(int row, int column) const;
    WordRows Rows() const;
    // Writes several cells in one step.
    void Write(const std::vector<WordCellWrite>& cells);
    // The font size of a column's cells from row first to row last.
    void SetFontSize(int first, int last, int column, float points);
    // The font size of the cells of columns column to lastColumn from row first to row last,
    // in one step.
    void SetFontSize(int first, int last, int column, int lastColumn, float points);
    // The texts of a block of cells, texts[i][j] into (row + i, column + j), as SetText writes
    // them.
    void SetTexts(int row, int column, const std::vector<QStringList>& texts);
    // The rows and their contents in one call to the office however many rows.
    void WriteRows(const WordRowsWrite& rows);
    // The layout places of the starts of rows first to last (each the start of its first cell),
    // in one call to the office however many rows; the tops count from the page's top edge as
    // the first row's page style has it.
    std::vector<WordLayoutPlace> RowStarts(int first, int last) const;
    std::shared_ptr<WordObject> o;
};

// The tables of a document's body text, in their order there (not those of page headers and
// footers, frames, or tables inside table cells).
class WordTables {
public:
    int Count() const;
    WordTable Item(int index) const;
    // A new table of rows × columns in place of range.
    WordTable Add(const WordRange& range, int rows, int columns);
    std::shared_ptr<WordObject> o;
};

class WordDocument {
public:
    WordPageSetup PageSetup() const;
    WordTables Tables() const;
    WordRange Content() const;
    WordRange Range(const WordPosition& start, const WordPosition& end) const;
    WordRange Range() const;
    // A new page at the end of a document that ends with an empty paragraph, holding the
    // content of the file at path: what InsertBreak(wdSectionBreakNextPage) and then InsertFile
    // on the last word make of it, in one step. The table the file brought in, as InsertFile.
    WordTable AppendFile(const QString& path);
    // Pages appended and written as WordPageWrite says, all in one call to the office. A page
    // whose file is missing, or that cannot be written, ends the batch with EOfficeError; the
    // pages before it stay written. The tables the pages brought in, in their order.
    std::vector<WordTable> AppendPages(const std::vector<WordPageWrite>& pages);
    // Removes the Basic modules this layer ran in the document (see AppendPages, WriteRows,
    // RowStarts), which would otherwise be saved with it; the next such call adds them again.
    // Waits for the office: EOfficeError when it refuses.
    void RemoveModules();
    // Shows the document's window (a document added while the application was not visible);
    // whether it is shown.
    void Show();
    bool Visible() const;
    // Closes the document without saving it.
    void Close();
    // Stores a copy in the format the extension names (.doc, .rtf, .odt, .pdf); the document
    // itself stays unsaved.
    void SaveCopyAs(const QString& path) const;
    // While locked, changes are laid out once at the unlock instead of one by one; a query of
    // the layout (positions, pages, heights) needs the document unlocked. Locks nest.
    void LockControllers();
    void UnlockControllers();
    // Puts the selection (the view cursor) at the start of the first page; a visible window
    // shows that place.
    void SelectStart();
    // The page the selection stands on.
    int SelectionPage() const;
    std::shared_ptr<WordObject> o;
};

// Locks a document's controllers for its lifetime.
class WordControllersLock {
public:
    explicit WordControllersLock(WordDocument doc);
    ~WordControllersLock();
    WordControllersLock(const WordControllersLock&) = delete;
    WordControllersLock& operator=(const WordControllersLock&) = delete;

private:
    WordDocument doc_;
};

class WordApplication {
public:
    explicit WordApplication(std::shared_ptr<OfficeSession> session);
    ~WordApplication();

    void SetCheckSpellingAsYouType(bool on);
    void SetCheckGrammarAsYouType(bool on);
    // Documents added afterwards are shown in office windows.
    void SetVisible(bool on);
    WordDocument DocumentsAdd();
    // Opens a file hidden and read-only.
    WordDocument DocumentsOpen(const QString& path);
    WordDocument ActiveDocument() const;
    // Inserts rows below the row of the active document's selection (see WordCell::Select).
    void SelectionInsertRowsBelow(int count);

    OfficeSession& Session() const;

private:
    std::shared_ptr<OfficeSession> session_;
    bool visible_ = false;
    WordDocument active_;
};

} // namespace platform::office
