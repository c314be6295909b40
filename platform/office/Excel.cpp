/*
 * Implements the spreadsheet object model over the office session's UNO objects. An application
 * loads workbooks from templates, a workbook hands out its sheets and a sheet hands out ranges.
 * Each object is a WordObject holding its UNO interface (a), a container (doc: for a range its
 * sheet, for a sheet its workbook document, for a workbook itself) and a clipboard slot shared by
 * everything one application made. Most calls run their UNO work through OnWorker. A sheet's batch
 * operations instead go through an OfficeBasic module that the sheet creates on first use and
 * EndBatch removes.
 */
#include "Excel.h"

#include "OfficeBasic.h"
#include "OfficeUno.h"

#include <com/sun/star/awt/XTopWindow.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/awt/XWindow2.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/sheet/CellInsertMode.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XCellRangeMovement.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include <QDate>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>

namespace platform::office {

using namespace css;
using css::uno::Any;
using css::uno::Sequence;

namespace {

// The sheet index and the first and last row and column, all counted from 0 and inclusive at both
// ends.
table::CellRangeAddress AddressOf(const Reference<uno::XInterface>& range) {
    return As<sheet::XCellRangeAddressable>(range)->getRangeAddress();
}

// Day numbers of the spreadsheet count from 30.12.1899.
double SerialOf(const QDate& date) {
    // Example: 1.1.1900 gives 2, 30.12.1899 gives 0, and earlier dates give negative numbers.
    return static_cast<double>(QDate(1899, 12, 30).daysTo(date));
}

// What a cell value is written as: a number (a date as its day number), or else its text.
std::optional<double> CellNumberOf(const QVariant& value) {
    // Only these numeric types and QDate count as numbers; bool, strings and a null QVariant fall
    // through to text.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QDate:
        return SerialOf(value.toDate());
    default:
        return std::nullopt;
    }
}

// Our Basic module of the batch operations (Excel.bas beside this unit).
const QString kExcelBasicModule = QStringLiteral("SheetBatch");

// The window of a document's view.
Reference<awt::XWindow> WindowOf(const Reference<uno::XInterface>& doc) {
    // A document without a current controller has no view left (for example it was closed). The
    // DisposedException thrown here is what ShowBookWindow catches.
    Reference<frame::XController> controller = As<frame::XModel>(doc)->getCurrentController();
    if (!controller.is())
        throw lang::DisposedException();
    return controller->getFrame()->getContainerWindow();
}

void ShowWindow(const Reference<uno::XInterface>& doc, bool on) {
    Reference<awt::XWindow> window = WindowOf(doc);
    window->setVisible(on);
    // Only a top-level window is brought to the front, and only when showing.
    Reference<awt::XTopWindow> top(window, UNO_QUERY);
    if (on && top.is())
        top->toFront();
}

} // namespace

// Writes the same value into every cell, one UNO call per cell, with positions relative to the
// range. Example: B2:C3 gives rows 0..1 and columns 0..1, four cells.
void ExcelRange::SetValue2(const QVariant& value) {
    OnWorker(o, [&](WordObject& w) {
        Reference<table::XCellRange> range = As<table::XCellRange>(w.a);
        const table::CellRangeAddress a = AddressOf(w.a);
        for (sal_Int32 row = 0; row <= a.EndRow - a.StartRow; ++row) {
            for (sal_Int32 column = 0; column <= a.EndColumn - a.StartColumn; ++column) {
                Reference<table::XCell> cell = range->getCellByPosition(column, row);
                if (const std::optional<double> number = CellNumberOf(value))
                    cell->setValue(*number);
                else
                    As<text::XText>(cell)->setString(Ou(value.toString()));
            }
        }
    });
}

// The whole UNO array is built before the worker is entered, so a ragged table throws before any
// cell is written. An empty table or an empty first row writes nothing, and the first row fixes
// the width.
void ExcelRange::SetValue2(const QList<QVariantList>& rows) {
    if (rows.isEmpty() || rows.front().isEmpty())
        return;
    const qsizetype width = rows.front().size();
    Sequence<Sequence<Any>> data(static_cast<sal_Int32>(rows.size()));
    Sequence<Any>* out = data.getArray();
    for (const QVariantList& row : rows) {
        if (row.size() != width)
            throw EOfficeError(QStringLiteral("Строки таблицы значений разной длины"));
        Sequence<Any> cells(static_cast<sal_Int32>(width));
        Any* cell = cells.getArray();
        for (const QVariant& value : row) {
            if (const std::optional<double> number = CellNumberOf(value))
                *cell++ <<= *number;
            else
                *cell++ <<= Ou(value.toString());
        }
        *out++ = cells;
    }
    OnWorker(o, [&](WordObject& w) {
        // The range's sheet rides along as its document.
        const table::CellRangeAddress a = AddressOf(w.a);
        // The block is sized by the table, not by the range; only its top left comes from the
        // range. Example: range B3 and 2 rows of 3 values give columns 1..3 and rows 2..3, that is
        // B3:D4.
        Reference<table::XCellRange> block = As<table::XCellRange>(w.doc)->getCellRangeByPosition(
            a.StartColumn, a.StartRow, a.StartColumn + static_cast<sal_Int32>(width - 1),
            a.StartRow + static_cast<sal_Int32>(rows.size() - 1));
        As<sheet::XCellRangeData>(block)->setDataArray(data);
    });
}

// Reads only the cell at (0,0). Any type other than empty or value (text, formula) is returned
// through the cell's text.
QVariant ExcelRange::Value2() const {
    return OnWorker(o, [](WordObject& w) -> QVariant {
        Reference<table::XCell> cell = As<table::XCellRange>(w.a)->getCellByPosition(0, 0);
        switch (cell->getType()) {
        case table::CellContentType_EMPTY:
            return QVariant();
        case table::CellContentType_VALUE:
            return cell->getValue();
        default:
            return Qs(As<text::XText>(cell)->getString());
        }
    });
}

// Runs no office call. It stores this range's object in the shared slot, which keeps it alive
// until the next Copy or until the application is destroyed. A range whose object has no slot
// cannot be copied.
void ExcelRange::Copy() {
    WordObject& w = Use(o);
    if (!w.clipboard)
        throw EOfficeError(QStringLiteral("Диапазон не принадлежит приложению"));
    *w.clipboard = o;
}

// The pasted size is the copied range's size, placed at this range's top left cell; copyRange runs
// on the sheet held as doc.
void ExcelRange::PasteSpecial() {
    OnWorker(o, [](WordObject& w) {
        if (!w.clipboard || !*w.clipboard)
            throw EOfficeError(QStringLiteral("Нет скопированного диапазона"));
        const table::CellRangeAddress source = AddressOf((*w.clipboard)->a);
        const table::CellRangeAddress target = AddressOf(w.a);
        table::CellAddress at;
        at.Sheet = target.Sheet;
        at.Column = target.StartColumn;
        at.Row = target.StartRow;
        As<sheet::XCellRangeMovement>(w.doc)->copyRange(at, source);
    });
}

// AddressOf on the sheet gives the whole sheet's columns, so the range is widened to full rows.
// Example: B5:C6 becomes rows 5 and 6 across the sheet, and two rows go in above row 5.
void ExcelRange::EntireRowInsert() {
    OnWorker(o, [](WordObject& w) {
        table::CellRangeAddress a = AddressOf(w.a);
        const table::CellRangeAddress whole = AddressOf(w.doc);
        a.StartColumn = whole.StartColumn;
        a.EndColumn = whole.EndColumn;
        As<sheet::XCellRangeMovement>(w.doc)->insertCells(a, sheet::CellInsertMode_ROWS);
    });
}

ExcelRange ExcelWorksheet::Range(const QString& address) const {
    return OnWorker(o, [&](WordObject& w) {
        Reference<table::XCellRange> sheet = As<table::XCellRange>(w.a);
        Reference<table::XCellRange> range;
        // Matches whole-row addresses such as " 8 : 12 "; anything else is passed to the office as
        // a cell range name.
        static const QRegularExpression rows(QStringLiteral("^\\s*(\\d+)\\s*:\\s*(\\d+)\\s*$"));
        const QRegularExpressionMatch m = rows.match(address);
        try {
            if (m.hasMatch()) {
                const int first = m.captured(1).toInt();
                const int last = m.captured(2).toInt();
                // Row 0 and reversed pairs such as "12:8" are refused. Digits too large for toInt
                // give 0 and are refused the same way.
                if (first < 1 || last < first)
                    throw EOfficeError(QString());
                const table::CellRangeAddress whole = AddressOf(w.a);
                // Rows from 1 become rows from 0: "8:12" gives rows 7..11 across all of the
                // sheet's columns.
                range =
                    sheet->getCellRangeByPosition(whole.StartColumn, first - 1, whole.EndColumn, last - 1);
            } else {
                range = sheet->getCellRangeByName(Ou(address));
            }
        } catch (const std::exception&) {
            // A standard or UNO exception while resolving leaves range empty, so the error below
            // names the address.
            range.clear();
        } catch (const uno::Exception&) {
            range.clear();
        }
        if (!range.is())
            throw EOfficeError(QStringLiteral("На листе нет диапазона ") + address);
        ExcelRange r;
        // The sheet rides along as the range's document: moving and copying cells are its own.
        r.o = MakeObject(w.session, range, w.a);
        r.o->clipboard = w.clipboard;
        return r;
    });
}

OfficeBasic& ExcelWorksheet::Basic() const {
    if (!basic_) {
        // The module's source is read once per process and shared by every sheet; each sheet
        // object keeps its own OfficeBasic until EndBatch.
        static const QString source = BasicResource(QStringLiteral(":/basic/Excel.bas"));
        // The sheet's document is its workbook.
        basic_ = std::make_shared<OfficeBasic>(o, kExcelBasicModule, source);
    }
    return *basic_;
}

QVariant ExcelWorksheet::Batch(const QString& routine, const QVariantList& arguments) const {
    // Every routine receives the sheet's index from 0 first (set by ExcelWorkbook::Sheets), then
    // the caller's arguments. Example: Sheets(2) passes 1.
    QVariantList withSheet{Use(o).i};
    withSheet.append(arguments);
    return Basic().Call(routine, withSheet);
}

void ExcelWorksheet::CopyDown(const QString& address, int times) const {
    // Zero or negative times makes no call, so no module is added for it.
    if (times > 0)
        Batch(QStringLiteral("CopyDown"), {address, times});
}

void ExcelWorksheet::CopyTo(const QString& address, const QString& target) const {
    Batch(QStringLiteral("CopyTo"), {address, target});
}

void ExcelWorksheet::InsertRows(int first, int count) const {
    // Only a count of 0 is skipped; a negative count is passed on to the routine.
    if (count != 0)
        Batch(QStringLiteral("InsertRows"), {first, count});
}

QList<bool> ExcelWorksheet::CellsEmpty(const QString& address) const {
    QList<bool> empty;
    // A result that is not a list gives an empty list.
    for (const QVariant& cell : Batch(QStringLiteral("CellsEmpty"), {address}).toList())
        empty.append(cell.toBool());
    return empty;
}

// Values are converted here as SetValue2 converts them, dates to day numbers. Addresses and values
// go as two parallel lists of equal length in the given order.
void ExcelWorksheet::SetCells(const QList<std::pair<QString, QVariant>>& cells) const {
    if (cells.isEmpty())
        return;
    QVariantList addresses, values;
    for (const auto& [address, value] : cells) {
        addresses.append(address);
        if (const std::optional<double> number = CellNumberOf(value))
            values.append(*number);
        else
            values.append(value.toString());
    }
    Batch(QStringLiteral("SetCells"), {QVariant(addresses), QVariant(values)});
}

void ExcelWorksheet::EndBatch() const {
    // Without a module there is nothing to remove. The reset lets the next Batch create the module
    // anew.
    if (!basic_)
        return;
    basic_->Remove();
    basic_.reset();
}

ExcelWorksheet ExcelWorkbook::Sheets(int index) const {
    return OnWorker(o, [&](WordObject& w) {
        Reference<container::XIndexAccess> sheets(As<sheet::XSpreadsheetDocument>(w.doc)->getSheets(),
                                                  UNO_QUERY_THROW);
        // Sheets count from 1 here and from 0 in the office; 0, negative or past the last sheet
        // throws.
        if (index < 1 || index > sheets->getCount())
            throw EOfficeError(QStringLiteral("В книге нет листа %1").arg(index));
        ExcelWorksheet s;
        // The sheet's index (from 0) rides along for the batch operations.
        s.o = MakeObject(w.session,
                         Reference<uno::XInterface>(sheets->getByIndex(index - 1), UNO_QUERY_THROW), w.doc,
                         {}, index - 1);
        s.o->clipboard = w.clipboard;
        return s;
    });
}

void ExcelWorkbook::SaveCopyAs(const QString& path) const {
    const QString url = FileUrl(path);
    OnWorker(o, [&](WordObject& w) {
        const QString suffix = QFileInfo(path).suffix().toLower();
        // The filter comes from the lowercased extension. Any other extension, including none,
        // uses "calc8".
        const char* filter = suffix == QStringLiteral("xls")    ? "MS Excel 97"
                             : suffix == QStringLiteral("xlsx") ? "Calc Office Open XML"
                             : suffix == QStringLiteral("fods") ? "OpenDocument Spreadsheet Flat XML"
                                                                : "calc8";
        beans::PropertyValue p;
        p.Name = "FilterName";
        p.Value <<= OUString::createFromAscii(filter);
        // storeToURL writes a copy and leaves the document's own location and state as they were.
        As<frame::XStorable>(w.doc)->storeToURL(Ou(url), SequenceOf<beans::PropertyValue>({p}));
    });
}

void ExcelWorkbook::Close() {
    OnWorker(o, [](WordObject& w) {
        // ForgetBasicModules runs first, while the document is still open.
        ForgetBasicModules(w.session->Internals(), w.doc);
        As<util::XCloseable>(w.doc)->close(true);
    });
}

void ExcelWorkbook::SetRowHeightsFitted(bool on) {
    OnWorker(o, [on](WordObject& w) {
        As<beans::XPropertySet>(w.doc)->setPropertyValue("IsAdjustHeightEnabled", Any(on));
    });
}

// A workbook without a view throws DisposedException here; unlike ShowBookWindow, nothing catches
// it.
bool ExcelWorkbook::Visible() const {
    return OnWorker(o, [](WordObject& w) { return As<awt::XWindow2>(WindowOf(w.doc))->isVisible(); });
}

ExcelApplication::ExcelApplication(std::shared_ptr<OfficeSession> session)
    : session_(std::move(session)), clipboard_(std::make_shared<std::shared_ptr<WordObject>>()) {
    if (!session_)
        throw EOfficeError(QStringLiteral("нет связи с офисом"));
}

ExcelApplication::~ExcelApplication() {
    *clipboard_ = nullptr;
}

OfficeSession& ExcelApplication::Session() const {
    return *session_;
}

std::vector<std::shared_ptr<WordObject>> ExcelApplication::OpenBooks() const {
    std::vector<std::shared_ptr<WordObject>> books;
    // Workbook objects already destroyed are skipped, but books_ keeps their expired entries.
    for (const std::weak_ptr<WordObject>& b : books_)
        if (std::shared_ptr<WordObject> book = b.lock())
            books.push_back(book);
    return books;
}

namespace {

void ShowBookWindow(const Reference<uno::XInterface>& doc, bool on) {
    try {
        ShowWindow(doc, on);
    } catch (const lang::DisposedException&) {
        // Closed since (by the user or the program): no window left to show.
    }
}

} // namespace

void ExcelApplication::SetVisible(bool on) {
    // Stored first, so workbooks added later open with the same visibility.
    visible_ = on;
    const std::vector<std::shared_ptr<WordObject>> books = OpenBooks();
    if (!books.empty())
        session_->Run([&] {
            for (const std::shared_ptr<WordObject>& book : books)
                ShowBookWindow(book->doc, on);
        });
}

void ExcelApplication::SetVisibleAfterwards(bool on) {
    // The state changes at once, even though the windows change later on the worker.
    visible_ = on;
    // The task holds the documents, not our objects of them: those hold the session, which
    // must not end on its own worker.
    std::vector<Reference<uno::XInterface>> docs;
    for (const std::shared_ptr<WordObject>& book : OpenBooks())
        docs.push_back(book->doc);
    if (!docs.empty())
        session_->Post([docs = std::move(docs), on] {
            for (const Reference<uno::XInterface>& doc : docs)
                ShowBookWindow(doc, on);
        });
}

void ExcelApplication::SetUserControl(bool) {}

// The path is checked before entering the worker, so a missing template never reaches the office.
ExcelWorkbook ExcelApplication::WorkbooksAdd(const QString& templatePath) {
    const QString url = FileUrl(templatePath);
    if (!QFileInfo(templatePath).isFile())
        throw EOfficeError(QStringLiteral("Файл не найден: ") + templatePath);
    ExcelWorkbook book;
    session_->Run([&] {
        Reference<frame::XComponentLoader> loader(session_->Internals().desktop, UNO_QUERY_THROW);
        beans::PropertyValue hidden;
        hidden.Name = "Hidden";
        hidden.Value <<= true;
        beans::PropertyValue asTemplate;
        asTemplate.Name = "AsTemplate";
        asTemplate.Value <<= true;
        // The document always loads hidden and is shown afterwards if visible_. AsTemplate makes a
        // new untitled document, so the template file is not its location.
        Reference<uno::XInterface> doc(
            loader->loadComponentFromURL(Ou(url), "_blank", 0,
                                         SequenceOf<beans::PropertyValue>({hidden, asTemplate})),
            UNO_QUERY);
        // A load that gives nothing, or gives a document that is not a spreadsheet, is closed
        // again and reported.
        if (!doc.is() || !Reference<sheet::XSpreadsheetDocument>(doc, UNO_QUERY).is()) {
            Reference<util::XCloseable> other(doc, UNO_QUERY);
            if (other.is())
                other->close(true);
            throw EOfficeError(QStringLiteral("Офис не открыл шаблон как книгу: ") + templatePath);
        }
        // Where a workbook has no line-breaking rules of its own, the office looks the rules of
        // the cells' language up afresh for every cell whose height it fits (two thirds of the
        // time a wrapped list took to fit). Asking for the workbook's rules gives it a table of
        // its own, which keeps what it looks up; the rules stay the language's, and only an
        // OpenDocument copy names them in its settings.
        As<beans::XPropertySet>(doc)->getPropertyValue("ForbiddenCharacters");
        if (visible_)
            ShowWindow(doc, true);
        // A workbook is its own doc.
        book.o = MakeObject(session_, doc, doc);
        book.o->clipboard = clipboard_;
    });
    // Recorded only after the load succeeded, and weakly, so a dropped workbook object does not
    // keep its window in SetVisible.
    books_.push_back(book.o);
    return book;
}

} // namespace platform::office
