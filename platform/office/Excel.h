#pragma once
// Spreadsheets over the office session, in the shape of the spreadsheet object model the
// workstation was written against: workbooks made from templates, sheets, ranges by address,
// values, copying a range with its formats and inserting rows. Sheets count from 1.

#include "Office.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <utility>
#include <vector>

namespace platform::office {

struct WordObject;
class OfficeBasic;

class ExcelRange {
public:
    // A text (QString), a number (int, double) or a date (QDate, as its serial day number).
    void SetValue2(const QVariant& value);
    // A table of values, row by row, into the cells from the range's top left (one call for the
    // whole table): each value as SetValue2 writes it, an empty text leaves its cell empty.
    void SetValue2(const QList<QVariantList>& rows);
    // The value of the range's first cell: a number as double, else its text.
    QVariant Value2() const;
    // Remembers the range for the next PasteSpecial of the same application (the system
    // clipboard is left alone).
    void Copy();
    // Pastes what Copy remembered, contents and formats, with its top left cell here.
    void PasteSpecial();
    // Inserts whole rows above the range's rows, as many as it has; the rest moves down.
    void EntireRowInsert();
    std::shared_ptr<WordObject> o;
};

class ExcelWorksheet {
public:
    // "A7:J7", "B3" or whole rows such as "8:12".
    ExcelRange Range(const QString& address) const;

    // Batch operations: each is one call to the office however many cells it touches (run by
    // our Basic module inside the workbook, added at the first of them). Rows count from 1.
    //
    // Copies the range at address, contents and formats, into the `times` blocks of rows right
    // below it (the rows below it are written over); the system clipboard is left alone.
    void CopyDown(const QString& address, int times) const;
    // Copies the range at address, contents and formats, with its top left cell at the cell
    // target ("A12"); the system clipboard is left alone.
    void CopyTo(const QString& address, const QString& target) const;
    // Inserts count whole rows above row first; the rest moves down, and the inserted rows take
    // the formats of the row above them.
    void InsertRows(int first, int count) const;
    // Whether each cell of the first row of the range at address is empty (no value, text or
    // formula), from its left on.
    QList<bool> CellsEmpty(const QString& address) const;
    // Writes each value into its cell ("B3"), in the order given, each as ExcelRange::SetValue2
    // writes it.
    void SetCells(const QList<std::pair<QString, QVariant>>& cells) const;
    // Takes our module out of the workbook again after the batch operations (a copy the user
    // saves carries no macro of ours); a later batch operation adds it anew.
    void EndBatch() const;

    std::shared_ptr<WordObject> o;

private:
    OfficeBasic& Basic() const;
    QVariant Batch(const QString& routine, const QVariantList& arguments) const;
    mutable std::shared_ptr<OfficeBasic> basic_;
};

class ExcelWorkbook {
public:
    ExcelWorksheet Sheets(int index) const;
    // Saves a copy in the format the file name's extension names (for tests and the user's
    // own keeping; the workbook stays as it is).
    void SaveCopyAs(const QString& path) const;
    // Closes the workbook without saving it.
    void Close();
    // Whether the office fits the heights of rows to their cells as cells change (on in a new
    // workbook). Rows changed while it is off keep their heights, also when it is on again.
    void SetRowHeightsFitted(bool on);
    // Whether the workbook's window is shown.
    bool Visible() const;
    std::shared_ptr<WordObject> o;
};

class ExcelApplication {
public:
    // Every application is a new one: its workbooks open in new visible windows.
    explicit ExcelApplication(std::shared_ptr<OfficeSession> session);
    ~ExcelApplication();

    // Shows or hides the windows of the workbooks this application has made (those still
    // open) and opens later ones the same way; hidden until first set.
    void SetVisible(bool on);
    // As SetVisible, but the caller goes on while the office shows or hides the windows (the
    // session's later calls wait for it); a window the office cannot show stays as it was.
    void SetVisibleAfterwards(bool on);
    // A new workbook made from the template at path; the template stays unchanged.
    ExcelWorkbook WorkbooksAdd(const QString& templatePath);
    // Hands the workbooks over to the user (nothing to do for this office).
    void SetUserControl(bool on);

    OfficeSession& Session() const;

private:
    std::vector<std::shared_ptr<WordObject>> OpenBooks() const;
    std::shared_ptr<OfficeSession> session_;
    std::shared_ptr<std::shared_ptr<WordObject>> clipboard_;
    std::vector<std::weak_ptr<WordObject>> books_;
    bool visible_ = false;
};

} // namespace platform::office
