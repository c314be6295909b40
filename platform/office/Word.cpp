/*
 * Implements the word-processor object model (page set-up, paragraphs, ranges, positions, tables,
 * rows, cells, documents and the application) on Writer documents reached over UNO. Every public
 * method does its office work on the session's worker through OnWorker or Run, reads the fields a,
 * doc, c, i and j of its WordObject, and wraps each new office object with MakeObject. What those
 * fields hold depends on the wrapper: a range keeps a cursor and its kind in i, a row keeps its
 * table and its index, a position keeps the range's cursor and which end it stands for. Batched
 * table and page writes are packed into nested QVariantLists and sent to the Word.bas module
 * through OfficeBasic in one call. Layout queries force a complete layout first and derive places
 * from the view cursor and the page style.
 */
#include "Word.h"

#include "OfficeBasic.h"
#include "OfficeUno.h"

#include <com/sun/star/awt/Point.hpp>
#include <com/sun/star/awt/XTopWindow.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/awt/XWindow2.hpp>
#include <com/sun/star/beans/NamedValue.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/configuration/theDefaultProvider.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/XDocumentInsertable.hpp>
#include <com/sun/star/frame/DispatchHelper.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDispatchProvider.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/style/BreakType.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/table/XTableRows.hpp>
#include <com/sun/star/text/ControlCharacter.hpp>
#include <com/sun/star/text/XPageCursor.hpp>
#include <com/sun/star/text/XParagraphCursor.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/text/XTextContent.hpp>
#include <com/sun/star/text/XTextCursor.hpp>
#include <com/sun/star/text/XTextDocument.hpp>
#include <com/sun/star/text/XTextTable.hpp>
#include <com/sun/star/text/XTextTablesSupplier.hpp>
#include <com/sun/star/text/XTextViewCursor.hpp>
#include <com/sun/star/text/XTextViewCursorSupplier.hpp>
#include <com/sun/star/text/XWordCursor.hpp>
#include <com/sun/star/util/XChangesBatch.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/view/XViewCursor.hpp>

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace platform::office {

using namespace css;
using css::uno::Any;
using css::uno::Sequence;

namespace {

// Ranges of a whole table cell and of a whole table row read and behave as such.
constexpr int kPlainRange = 0;
constexpr int kCellRange = 1;
// A row range keeps its table in both a and c and its row number (from 1) in j; it has no cursor,
// so CursorOf refuses it and the callers that need an edge use RowEdgeCursor instead.
constexpr int kRowRange = 2;

// The layout stacks pages one below the other with this gap between them (in 1/100 mm).
constexpr double kPageGapMm100 = 284.0 * 127.0 / 72.0;

// A point is 1/72 inch and an inch is 2540 hundredths of a millimetre, so 2540 gives 72 points.
double PointsOfMm100(double mm100) {
    return mm100 * 72.0 / 2540.0;
}
// Rounds to the nearest unit: 12 points give 12 * 2540 / 72 = 423.33, so 423.
sal_Int32 Mm100OfPoints(double points) {
    return static_cast<sal_Int32>(std::lround(points * 2540.0 / 72.0));
}

beans::PropertyValue Property(const char* name, const Any& value) {
    beans::PropertyValue p;
    p.Name = OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

// The cursor of the document's current controller, which is the visible selection: every helper
// that moves it also moves the user's selection. Throws when the controller offers no view cursor.
Reference<text::XTextViewCursor> ViewCursor(const Reference<uno::XInterface>& doc) {
    Reference<frame::XModel> model = As<frame::XModel>(doc);
    Reference<text::XTextViewCursorSupplier> supplier(model->getCurrentController(), UNO_QUERY_THROW);
    return supplier->getViewCursor();
}

// The cell name of (row, column), both from 1: column letters A..Z, a..z, then two letters.
QString CellName(int row, int column) {
    // Column 1 gives n = 0 and "A"; column 27 gives n = 26 and "a"; column 52 gives "z"; column 53
    // gives n = 52, first letters[0] = 'A', then n = 52 / 52 - 1 = 0 and another 'A', then n = -1
    // ends the loop, so CellName(3, 53) is "AA3".
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    QString name;
    int n = column - 1;
    for (;;) {
        name.prepend(letters.at(n % 52));
        n = n / 52 - 1;
        if (n < 0)
            break;
    }
    return name + QString::number(row);
}

Reference<table::XCell> CellOf(const Reference<text::XTextTable>& table, int row, int column) {
    // Rows and columns count from 1; zero or negative ones never reach the office.
    if (row < 1 || column < 1)
        throw EOfficeError(QStringLiteral("В таблице нет ячейки (%1, %2)").arg(row).arg(column));
    // The office gives an empty reference for a name the table lacks (a column past the row's
    // cells), which ends in the same error as a bad index.
    Reference<table::XCell> cell = table->getCellByName(Ou(CellName(row, column)));
    if (!cell.is())
        throw EOfficeError(QStringLiteral("В таблице нет ячейки (%1, %2)").arg(row).arg(column));
    return cell;
}

// The number of cells of a row.
int CellsInRow(const Reference<text::XTextTable>& table, int row) {
    // Counts the cell names whose part after the leading letters equals the row number, so rows of
    // differing cell counts are counted one by one; for row 1, "B12" has the suffix "12" and is
    // not counted.
    int count = 0;
    // The office's list of all cell names of the table, read in one call.
    const Sequence<OUString> names = table->getCellNames();
    const QString suffix = QString::number(row);
    for (const OUString& n : names) {
        const QString name = Qs(n);
        qsizetype digits = 0;
        while (digits < name.size() && !name.at(digits).isDigit())
            ++digits;
        if (name.mid(digits) == suffix)
            ++count;
    }
    return count;
}

// The text of a range in the word-processor form: paragraphs separated by carriage returns,
// line breaks inside a paragraph as U+000B.
QString ParagraphsText(const Reference<text::XTextRange>& range) {
    // A range that cannot enumerate its paragraphs is read as one plain string.
    Reference<container::XEnumerationAccess> access(range, UNO_QUERY);
    if (!access.is())
        return Qs(range->getString());
    QStringList paragraphs;
    Reference<container::XEnumeration> e = access->createEnumeration();
    while (e->hasMoreElements()) {
        // An enumerated element that is not a text range still adds an empty paragraph, and so a
        // separator.
        Reference<text::XTextRange> p(e->nextElement(), UNO_QUERY);
        QString s = p.is() ? Qs(p->getString()) : QString();
        // Two paragraphs "a" and "b" LF "c" come back as "a" CR "b" U+000B "c".
        s.replace(QLatin1Char('\n'), QChar(0x000B));
        paragraphs << s;
    }
    return paragraphs.join(QLatin1Char('\r'));
}

// Text for the office: every line end (CR LF, CR, LF) becomes a line break.
QString WordOfficeLines(QString text) {
    // CR LF must go first: turning each CR into LF before it would make CR LF two line ends. "a"
    // CR LF "b" CR "c" becomes "a" LF "b" LF "c".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}
OUString OfficeText(const QString& text) {
    return Ou(WordOfficeLines(text));
}

// The name our Basic module Word.bas has in a document.
const QString kWordModule = QStringLiteral("WordLayer");

// Our Basic module Word.bas, in the document of o unless it is there already.
std::unique_ptr<OfficeBasic> WordBasic(const std::shared_ptr<WordObject>& o) {
    // Read once, on the first call; if the resource is missing the exception leaves the static
    // uninitialised and the next call tries again.
    static const QString source = BasicResource(QStringLiteral(":/basic/Word.bas"));
    // A new OfficeBasic on each call; the session remembers the module in the document, so only
    // the first object for a document adds it there.
    return std::make_unique<OfficeBasic>(o, kWordModule, source);
}

// Runs a routine of Word.bas in the document of o, in one call to the office.
QVariant WordBasicCall(const std::shared_ptr<WordObject>& o, const QString& routine, const QVariantList& arguments) {
    // The OfficeBasic lives until the end of this statement, which covers the whole call.
    return WordBasic(o)->Call(routine, arguments);
}

// Throws when the document has no page style of that name.
Reference<beans::XPropertySet> PageStyle(const Reference<uno::XInterface>& doc, const OUString& name) {
    Reference<style::XStyleFamiliesSupplier> families(doc, UNO_QUERY_THROW);
    Reference<container::XNameAccess> pages(families->getStyleFamilies()->getByName("PageStyles"),
                                            UNO_QUERY_THROW);
    return Reference<beans::XPropertySet>(pages->getByName(name), UNO_QUERY_THROW);
}

// Reads the page style through the view cursor, so the visible selection moves to at.
OUString PageStyleNameAt(const Reference<uno::XInterface>& doc, const Reference<text::XTextRange>& at) {
    Reference<text::XTextViewCursor> view = ViewCursor(doc);
    view->gotoRange(at, false);
    OUString name;
    Reference<beans::XPropertySet>(view, UNO_QUERY_THROW)->getPropertyValue("PageStyleName") >>= name;
    return name;
}

float StyleLength(const WordObject& w, const char* property) {
    // A property that is not a 32-bit integer leaves v at 0, so the length reads as 0 points.
    sal_Int32 v = 0;
    As<beans::XPropertySet>(w.a)->getPropertyValue(OUString::createFromAscii(property)) >>= v;
    return static_cast<float>(PointsOfMm100(v));
}

void SetStyleLength(const WordObject& w, const char* property, float points) {
    As<beans::XPropertySet>(w.a)->setPropertyValue(OUString::createFromAscii(property),
                                                   Any(Mm100OfPoints(points)));
}

WordRange MakeRange(const WordObject& from, const Reference<text::XTextCursor>& cursor,
                    int kind = kPlainRange) {
    WordRange r;
    // The range's companion is the text its cursor lives in (the body or a cell's text), and kind
    // goes to i.
    r.o = MakeObject(from.session, cursor, from.doc, cursor->getText(), kind);
    return r;
}

// A range that is a whole row behaves as the start of its first cell and the end of its last.
Reference<text::XTextCursor> RowEdgeCursor(const WordObject& w, bool start) {
    // A row range holds its table in c and its row in j; the end edge is the end of the cell that
    // CellsInRow counts as last, so a row without cells makes CellOf throw for column 0.
    Reference<text::XTextTable> table = As<text::XTextTable>(w.c);
    const int row = w.j;
    Reference<table::XCell> cell = CellOf(table, row, start ? 1 : CellsInRow(table, row));
    Reference<text::XText> text(cell, UNO_QUERY_THROW);
    return text->createTextCursorByRange(start ? text->getStart() : text->getEnd());
}

Reference<text::XTextCursor> CursorOf(const WordObject& w) {
    // A row range holds a table in a, not a cursor, so operations that edit or measure text refuse
    // it.
    if (w.i == kRowRange)
        throw EOfficeError(QStringLiteral("Операция не применима к строке таблицы"));
    return As<text::XTextCursor>(w.a);
}

void SetConfiguration(const Reference<uno::XComponentContext>& context, const char* path, const char* name,
                      bool value) {
    // Opens the configuration node at path for writing, sets the one boolean and commits; without
    // commitChanges the value would not be stored.
    Reference<lang::XMultiServiceFactory> provider = configuration::theDefaultProvider::get(context);
    beans::NamedValue node;
    node.Name = "nodepath";
    node.Value <<= OUString::createFromAscii(path);
    auto args = SequenceOf<Any>({Any(node)});
    Reference<uno::XInterface> access =
        provider->createInstanceWithArguments("com.sun.star.configuration.ConfigurationUpdateAccess", args);
    As<beans::XPropertySet>(access)->setPropertyValue(OUString::createFromAscii(name), Any(value));
    As<util::XChangesBatch>(access)->commitChanges();
}

void ShowDocument(const Reference<uno::XInterface>& doc) {
    // Documents are loaded with Hidden set, so their container window has to be made visible here.
    Reference<frame::XFrame> frame = As<frame::XModel>(doc)->getCurrentController()->getFrame();
    Reference<awt::XWindow> window = frame->getContainerWindow();
    window->setVisible(true);
    // Only a top-level window can be brought to the front; other windows are just shown.
    Reference<awt::XTopWindow> top(window, UNO_QUERY);
    if (top.is())
        top->toFront();
}

// The place of a text position on page `page` whose view cursor stands at y, with the page
// style's height and margins (all in 1/100 mm). The view's positions count from the top margin
// of the first page, with the pages stacked one below the other (all of one size).
WordLayoutPlace WordPlaceAt(int page, double y, sal_Int32 height, sal_Int32 top, sal_Int32 bottom) {
    // On page 1 the page gap drops out: y = 1000, top margin 2000 give 3000 hundredths of a
    // millimetre, about 85.04 points from the top edge of the page. On later pages each earlier
    // page's height plus kPageGapMm100 is taken off y first.
    WordLayoutPlace place;
    place.page = page;
    place.top = PointsOfMm100(y - (page - 1) * (height + kPageGapMm100) + top);
    place.pageHeight = static_cast<float>(PointsOfMm100(height));
    place.topMargin = static_cast<float>(PointsOfMm100(top));
    place.bottomMargin = static_cast<float>(PointsOfMm100(bottom));
    return place;
}

// Has the office lay out the whole document now: asking the view for its page count does so.
// An office with windows lays documents out in the background, and until then a table row
// whose cells are not laid out yet stands at its set height.
void CompleteLayout(const Reference<uno::XInterface>& doc) {
    // The value read is dropped: the read itself makes the office finish the layout.
    Reference<beans::XPropertySet>(As<frame::XModel>(doc)->getCurrentController(), UNO_QUERY_THROW)
        ->getPropertyValue("PageCount");
}

// The page and (withTop) the vertical position of a text position in the complete layout,
// through the document's view cursor.
WordLayoutPlace WordLayoutPlaceOf(const Reference<uno::XInterface>& doc, const Reference<text::XTextRange>& at,
                              bool withTop) {
    // Layout has to be complete before the view cursor moves, or a table row not yet laid out
    // would report its set height and a wrong page.
    CompleteLayout(doc);
    Reference<text::XTextViewCursor> view = ViewCursor(doc);
    view->gotoRange(at, false);
    const int page = Reference<text::XPageCursor>(view, UNO_QUERY_THROW)->getPage();
    // Without withTop, only the page is filled in and no page style is read.
    if (!withTop) {
        WordLayoutPlace place;
        place.page = page;
        return place;
    }
    OUString styleName;
    // The page style in force at the position, which gives the height and margins that WordPlaceAt
    // needs.
    Reference<beans::XPropertySet>(view, UNO_QUERY_THROW)->getPropertyValue("PageStyleName") >>= styleName;
    Reference<beans::XPropertySet> style = PageStyle(doc, styleName);
    sal_Int32 height = 0;
    sal_Int32 top = 0;
    sal_Int32 bottom = 0;
    style->getPropertyValue("Height") >>= height;
    style->getPropertyValue("TopMargin") >>= top;
    style->getPropertyValue("BottomMargin") >>= bottom;
    return WordPlaceAt(page, view->getPosition().Y, height, top, bottom);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Page set-up

float WordPageSetup::PageHeight() const {
    // A page set-up object holds a page style in a; every length is read and written as points
    // converted from 1/100 mm.
    return OnWorker(o, [](WordObject& w) { return StyleLength(w, "Height"); });
}
float WordPageSetup::TopMargin() const {
    return OnWorker(o, [](WordObject& w) { return StyleLength(w, "TopMargin"); });
}
float WordPageSetup::BottomMargin() const {
    return OnWorker(o, [](WordObject& w) { return StyleLength(w, "BottomMargin"); });
}
float WordPageSetup::LeftMargin() const {
    return OnWorker(o, [](WordObject& w) { return StyleLength(w, "LeftMargin"); });
}
float WordPageSetup::RightMargin() const {
    return OnWorker(o, [](WordObject& w) { return StyleLength(w, "RightMargin"); });
}
void WordPageSetup::SetTopMargin(float points) {
    OnWorker(o, [&](WordObject& w) { SetStyleLength(w, "TopMargin", points); });
}
void WordPageSetup::SetBottomMargin(float points) {
    OnWorker(o, [&](WordObject& w) { SetStyleLength(w, "BottomMargin", points); });
}
void WordPageSetup::SetLeftMargin(float points) {
    OnWorker(o, [&](WordObject& w) { SetStyleLength(w, "LeftMargin", points); });
}
void WordPageSetup::SetRightMargin(float points) {
    OnWorker(o, [&](WordObject& w) { SetStyleLength(w, "RightMargin", points); });
}

// ---------------------------------------------------------------------------------------------
// Paragraphs

WordParagraph WordParagraph::Next(int count) const {
    // Walks with the view cursor, which also moves the visible selection. A count of 0 or less
    // yields the paragraph that holds the end of this one, which is the paragraph itself.
    return OnWorker(o, [&](WordObject& w) {
        // The next paragraph below in the layout: within a text, after a cell's last paragraph
        // the cell below, after a table's last row the paragraph that follows the table.
        Reference<text::XTextCursor> paragraph = As<text::XTextCursor>(w.a);
        Reference<text::XTextViewCursor> view = ViewCursor(w.doc);
        view->gotoRange(paragraph->getEnd(), false);
        for (int n = 0; n < count; ++n) {
            // A model cursor at the view's place, in whatever text the view now stands in (the
            // body or a cell), for stepping by paragraphs.
            Reference<text::XParagraphCursor> same(view->getText()->createTextCursorByRange(view->getStart()),
                                                   UNO_QUERY_THROW);
            if (same->gotoNextParagraph(false)) {
                view->gotoRange(same->getStart(), false);
                continue;
            }
            // At the last paragraph of its text the view steps one line down, which leads into the
            // cell below or past the table; no line below throws.
            if (!Reference<view::XViewCursor>(view, UNO_QUERY_THROW)->goDown(1, false))
                throw EOfficeError(QStringLiteral("За абзацем нет следующего"));
        }
        // The text the walk ended in, which may be a cell's text; the new paragraph spans that
        // paragraph from start to end.
        Reference<text::XText> text = view->getText();
        Reference<text::XParagraphCursor> c(text->createTextCursorByRange(view->getStart()), UNO_QUERY_THROW);
        c->gotoStartOfParagraph(false);
        c->gotoEndOfParagraph(true);
        WordParagraph p;
        p.o = MakeObject(w.session, c, w.doc, text);
        return p;
    });
}

WordRange WordParagraph::Range() const {
    return OnWorker(o, [](WordObject& w) {
        Reference<text::XTextCursor> c = As<text::XTextCursor>(w.a);
        // A copy of the paragraph's cursor, so moving the range leaves the paragraph where it is.
        return MakeRange(w, c->getText()->createTextCursorByRange(Reference<text::XTextRange>(c.get())));
    });
}

// ---------------------------------------------------------------------------------------------
// Ranges

QString WordRange::Text() const {
    return OnWorker(o, [](WordObject& w) {
        // Each cell ends with CR plus U+0007, and a row adds one more: a row with cells "x" and
        // "y" reads as "x" CR U+0007 "y" CR U+0007 CR U+0007, a cell range as "x" CR U+0007.
        static const QString cellEnd = QStringLiteral("\r\a");
        if (w.i == kRowRange) {
            Reference<text::XTextTable> table = As<text::XTextTable>(w.c);
            QString text;
            const int cells = CellsInRow(table, w.j);
            for (int column = 1; column <= cells; ++column) {
                Reference<text::XText> cell(CellOf(table, w.j, column), UNO_QUERY_THROW);
                Reference<text::XTextCursor> all = cell->createTextCursor();
                all->gotoEnd(true);
                text += ParagraphsText(Reference<text::XTextRange>(all.get())) + cellEnd;
            }
            return text + cellEnd;
        }
        const QString text = ParagraphsText(As<text::XTextRange>(w.a));
        return w.i == kCellRange ? text + cellEnd : text;
    });
}

void WordRange::SetText(const QString& value) {
    // Replaces the range's text; a row range throws through CursorOf.
    OnWorker(o, [&](WordObject& w) { CursorOf(w)->setString(OfficeText(value)); });
}

float WordRange::FontSize() const {
    return OnWorker(o, [](WordObject& w) {
        float size = 0;
        // A value that is not a float leaves size at 0.
        As<beans::XPropertySet>(CursorOf(w))->getPropertyValue("CharHeight") >>= size;
        return size;
    });
}

void WordRange::SetFontSize(float points) {
    OnWorker(o, [&](WordObject& w) {
        As<beans::XPropertySet>(CursorOf(w))->setPropertyValue("CharHeight", Any(points));
    });
}

// A position taken from a plain range is that range's start or end as it stands when the
// position is used: text added to the range at its end leaves its start where it was.
constexpr int kStartOfRange = 1;
// A position is made on the range's own cursor, not a copy, so a later change to a plain range
// (such as Collapse) also moves its positions; a row range's positions are fixed cursors at its
// cell edges.
constexpr int kEndOfRange = 2;

namespace {
WordPosition PositionOf(const WordObject& w, bool start) {
    WordPosition p;
    if (w.i == kRowRange) {
        Reference<text::XTextCursor> c = RowEdgeCursor(w, start);
        p.o = MakeObject(w.session, c, w.doc, c->getText(), start ? kStartOfRange : kEndOfRange);
    } else {
        // Shares the range's cursor and companion; only i changes, to say which end is meant.
        p.o = MakeObject(w.session, w.a, w.doc, w.c, start ? kStartOfRange : kEndOfRange);
    }
    return p;
}

// Reads the start or the end of the shared cursor at the moment of use.
Reference<text::XTextRange> PositionRange(const WordObject& p) {
    Reference<text::XTextCursor> c = As<text::XTextCursor>(p.a);
    return p.i == kStartOfRange ? c->getStart() : c->getEnd();
}
} // namespace

WordPosition WordRange::Start() const {
    return OnWorker(o, [](WordObject& w) { return PositionOf(w, true); });
}

WordPosition WordRange::End() const {
    return OnWorker(o, [](WordObject& w) { return PositionOf(w, false); });
}

// An empty range at the end of this one, stretched back to the start of the word the end stands
// in: a range ending in "hello wor" gives "wor". At a paragraph start or a word start it stays
// empty.
WordRange WordRange::WordsLast() const {
    return OnWorker(o, [](WordObject& w) {
        Reference<text::XTextCursor> range = CursorOf(w);
        Reference<text::XTextCursor> c = range->getText()->createTextCursorByRange(range->getEnd());
        Reference<text::XWordCursor> word(c, UNO_QUERY_THROW);
        Reference<text::XParagraphCursor> paragraph(c, UNO_QUERY_THROW);
        if (!paragraph->isStartOfParagraph() && !word->isStartOfWord())
            word->gotoStartOfWord(true);
        return MakeRange(w, c);
    });
}

WordParagraph WordRange::ParagraphsLast() const {
    return OnWorker(o, [](WordObject& w) {
        // For a row range, the paragraph that ends the row's last cell.
        Reference<text::XTextCursor> end = w.i == kRowRange ? RowEdgeCursor(w, false) : CursorOf(w);
        Reference<text::XParagraphCursor> c(end->getText()->createTextCursorByRange(end->getEnd()),
                                            UNO_QUERY_THROW);
        c->gotoStartOfParagraph(false);
        c->gotoEndOfParagraph(true);
        WordParagraph p;
        p.o = MakeObject(w.session, c, w.doc, c->getText());
        return p;
    });
}

void WordRange::Collapse(int direction) {
    OnWorker(o, [&](WordObject& w) {
        // Any direction other than wdCollapseStart collapses to the end.
        const bool start = direction == wdCollapseStart;
        if (w.i == kRowRange) {
            // A row range turns into a plain empty range at its start or end edge, so its object
            // now holds a cursor in a and the cell's text in c.
            Reference<text::XTextCursor> c = RowEdgeCursor(w, start);
            w.a = c;
            w.c = c->getText();
            w.i = kPlainRange;
            return;
        }
        Reference<text::XTextCursor> c = CursorOf(w);
        if (start)
            c->collapseToStart();
        else
            c->collapseToEnd();
        // A collapsed cell range becomes plain, so Text no longer adds the cell end.
        w.i = kPlainRange;
    });
}

double WordRange::Information(int type) const {
    return OnWorker(o, [&](WordObject& w) -> double {
        // Only two kinds are answered: the page number and the top in points, both taken at the
        // end of the range.
        if (type != wdActiveEndPageNumber && type != wdVerticalPositionRelativeToPage)
            throw EOfficeError(QStringLiteral("Неизвестный вид сведений о диапазоне: %1").arg(type));
        // A row range is measured at the end of its last cell.
        Reference<text::XTextCursor> c = w.i == kRowRange ? RowEdgeCursor(w, false) : CursorOf(w);
        const WordLayoutPlace place = WordLayoutPlaceOf(w.doc, c->getEnd(), type == wdVerticalPositionRelativeToPage);
        return type == wdActiveEndPageNumber ? place.page : place.top;
    });
}

WordPageSetup WordRange::PageSetup() const {
    return OnWorker(o, [](WordObject& w) {
        // The page style in force at the range's start (for a row, its first cell); the view
        // cursor moves there.
        Reference<text::XTextCursor> c = w.i == kRowRange ? RowEdgeCursor(w, true) : CursorOf(w);
        WordPageSetup s;
        s.o = MakeObject(w.session, PageStyle(w.doc, PageStyleNameAt(w.doc, c->getStart())), w.doc);
        return s;
    });
}

namespace {
// Replaces the range of cursor c by a page break; c then stands at the start of the paragraph
// after it.
void InsertPageBreakAt(const Reference<text::XTextCursor>& c, const Reference<text::XText>& text) {
    // Deletes the range's text and splits the paragraph at c; setting BreakType on c then applies
    // to the paragraph c stands in, so a new page starts before it.
    c->setString(OUString());
    text->insertControlCharacter(Reference<text::XTextRange>(c.get()), text::ControlCharacter::PARAGRAPH_BREAK,
                                 false);
    As<beans::XPropertySet>(c)->setPropertyValue("BreakType", Any(style::BreakType_PAGE_BEFORE));
}
} // namespace

void WordRange::InsertBreak(int type) {
    OnWorker(o, [&](WordObject& w) {
        // Only wdSectionBreakNextPage is taken, and it becomes a page break, not a new section.
        if (type != wdSectionBreakNextPage)
            throw EOfficeError(QStringLiteral("Неизвестный вид разрыва: %1").arg(type));
        Reference<text::XTextCursor> c = CursorOf(w);
        InsertPageBreakAt(c, c->getText());
    });
}

void WordRange::InsertAfter(const QString& value) {
    OnWorker(o, [&](WordObject& w) {
        Reference<text::XTextCursor> c = CursorOf(w);
        const OUString s = OfficeText(value);
        // Whether the range was empty decides how it grows: an empty range becomes the new text, a
        // non-empty one keeps its start and is stretched over it.
        const bool empty = c->isCollapsed();
        // A second cursor at the end, so that inserting does not move c itself; its end is taken
        // as the end of the new text.
        Reference<text::XTextCursor> at = c->getText()->createTextCursorByRange(c->getEnd());
        c->getText()->insertString(Reference<text::XTextRange>(at.get()), s, false);
        if (empty) {
            c->gotoRange(at->getEnd(), false);
            // Example: c empty at place p, value "abc": c goes to p + 3 and three characters back,
            // so it spans p..p + 3.
            c->goLeft(static_cast<sal_Int16>(s.getLength()), true);
        } else {
            c->gotoRange(c->getStart(), false);
            c->gotoRange(at->getEnd(), true);
        }
    });
}

namespace {
// Replaces the range of cursor c by the content of the file at url; the table the file brought
// in (the last new one), if any.
Reference<text::XTextTable> InsertFileAt(const Reference<uno::XInterface>& doc,
                                         const Reference<text::XTextCursor>& c, const OUString& url) {
    // Deletes the range's text before the file comes in.
    c->setString(OUString());
    const bool atParagraphStart =
        Reference<text::XParagraphCursor>(c, UNO_QUERY_THROW)->isStartOfParagraph();
    Reference<text::XText> text = c->getText();
    const Reference<text::XText> body = As<text::XTextDocument>(doc)->getText();
    // The end of the paragraph before the one the file goes into (none: it is the text's
    // first), where the insertion changes nothing.
    Reference<text::XParagraphCursor> before(text->createTextCursorByRange(c->getStart()), UNO_QUERY_THROW);
    // first is true when c is not at a paragraph start or when no character precedes it; before
    // then stands on the last character of the paragraph above.
    const bool first = !atParagraphStart || !before->goLeft(1, false);
    // The names of the tables before the insertion, so that the new ones can be told apart
    // afterwards.
    const Reference<container::XIndexAccess> tables(As<text::XTextTablesSupplier>(doc)->getTextTables(),
                                                    UNO_QUERY_THROW);
    const Sequence<OUString> names =
        Reference<container::XNameAccess>(tables, UNO_QUERY_THROW)->getElementNames();
    As<document::XDocumentInsertable>(c)->insertDocumentFromURL(url, {});
    Reference<text::XTextTable> inserted;
    // Scans from the highest index down for a name not seen before; the first one found is the
    // last new table.
    for (sal_Int32 n = tables->getCount() - 1; n >= 0 && !inserted.is(); --n) {
        Reference<text::XTextTable> t(tables->getByIndex(n), UNO_QUERY_THROW);
        const OUString name = Reference<container::XNamed>(t, UNO_QUERY_THROW)->getName();
        if (std::find(names.begin(), names.end(), name) == names.end())
            inserted = t;
    }
    // A file that starts with a table leaves the paragraph it went into split, an empty
    // paragraph above the table: the table takes its place and its page break. Found in the
    // text itself, so that no layout is needed (the document may be locked).
    if (!inserted.is() || !atParagraphStart || text != body)
        return inserted;
    Reference<text::XParagraphCursor> above =
        first ? Reference<text::XParagraphCursor>(body->createTextCursorByRange(body->getStart()), UNO_QUERY_THROW)
              : before;
    // From the paragraph above, one paragraph on is the one the file went into.
    if (!first && !above->gotoNextParagraph(false))
        return inserted;
    // The cursor is empty, so its enumeration starts with the paragraph it stands in.
    Reference<container::XEnumeration> e = As<container::XEnumerationAccess>(above)->createEnumeration();
    if (!e->hasMoreElements())
        return inserted;
    Reference<text::XTextRange> paragraph(e->nextElement(), UNO_QUERY);
    // Only an empty paragraph is removed; one with text is kept.
    if (!paragraph.is() || !paragraph->getString().isEmpty())
        return inserted;
    Reference<beans::XPropertySet> props(paragraph, UNO_QUERY_THROW);
    const Any breakType = props->getPropertyValue("BreakType");
    const Any pageDesc = props->getPropertyValue("PageDescName");
    // The paragraph's page break and page style are read before it is disposed and then handed to
    // the table.
    Reference<lang::XComponent>(paragraph, UNO_QUERY_THROW)->dispose();
    Reference<beans::XPropertySet> tableProps(inserted, UNO_QUERY_THROW);
    tableProps->setPropertyValue("BreakType", breakType);
    OUString desc;
    // Only a non-empty page style name is set on the table.
    if ((pageDesc >>= desc) && !desc.isEmpty())
        tableProps->setPropertyValue("PageDescName", pageDesc);
    return inserted;
}

QString CheckedFileUrl(const QString& path) {
    // A directory or a missing path is refused before any office call.
    const QString url = FileUrl(path);
    if (!QFileInfo(path).isFile())
        throw EOfficeError(QStringLiteral("Файл не найден: ") + path);
    return url;
}

WordTable TableObject(const WordObject& w, const Reference<text::XTextTable>& table) {
    WordTable t;
    // No table gives a WordTable with an empty object, on which every later call throws through
    // Use.
    if (table.is())
        t.o = MakeObject(w.session, table, w.doc);
    return t;
}
} // namespace

WordTable WordRange::InsertFile(const QString& path) {
    // The file is checked on the calling thread before the worker is asked.
    const QString url = CheckedFileUrl(path);
    return OnWorker(o, [&](WordObject& w) { return TableObject(w, InsertFileAt(w.doc, CursorOf(w), Ou(url))); });
}

// ---------------------------------------------------------------------------------------------
// Tables, rows, cells

WordRange WordCell::Range() const {
    return OnWorker(o, [](WordObject& w) {
        Reference<text::XText> cell = As<text::XText>(w.a);
        Reference<text::XTextCursor> c = cell->createTextCursor();
        c->gotoStart(false);
        c->gotoEnd(true);
        // Spans the cell's whole text and is marked as a cell range, so Text adds the cell end.
        return MakeRange(w, c, kCellRange);
    });
}

void WordCell::Select() {
    // Moves the visible selection to the start of the cell.
    OnWorker(o, [](WordObject& w) { ViewCursor(w.doc)->gotoRange(As<text::XText>(w.a)->getStart(), false); });
}

WordRange WordRow::Range() const {
    return OnWorker(o, [](WordObject& w) {
        WordRange r;
        // A row holds its table in a and its row number in i; the range gets the table in a and c,
        // the row kind in i and the row in j.
        r.o = MakeObject(w.session, w.a, w.doc, w.a, kRowRange, w.i);
        return r;
    });
}

bool WordRow::IsLast() const {
    // Rows count from 1, so the last row's index equals the count.
    return OnWorker(o, [](WordObject& w) { return w.i == As<text::XTextTable>(w.a)->getRows()->getCount(); });
}

WordRow WordRow::Next() const {
    return OnWorker(o, [](WordObject& w) {
        if (w.i >= As<text::XTextTable>(w.a)->getRows()->getCount())
            throw EOfficeError(QStringLiteral("За строкой %1 нет следующей").arg(w.i));
        WordRow r;
        // A new row object one below; this object keeps its own index.
        r.o = MakeObject(w.session, w.a, w.doc, {}, w.i + 1);
        return r;
    });
}

void WordRow::Delete() {
    // Removes the row of this index. This object's index then names the row that followed it (or
    // none), and other row objects keep their indices.
    OnWorker(o, [](WordObject& w) { As<text::XTextTable>(w.a)->getRows()->removeByIndex(w.i - 1, 1); });
}

namespace {
Reference<beans::XPropertySet> RowProperties(const WordObject& w) {
    Reference<container::XIndexAccess> rows(As<text::XTextTable>(w.a)->getRows(), UNO_QUERY_THROW);
    // Checks the row against the table's current count, since rows may have been removed since the
    // object was made.
    if (w.i < 1 || w.i > rows->getCount())
        throw EOfficeError(QStringLiteral("В таблице нет строки %1").arg(w.i));
    return Reference<beans::XPropertySet>(rows->getByIndex(w.i - 1), UNO_QUERY_THROW);
}
} // namespace

float WordRow::Height() const {
    return OnWorker(o, [](WordObject& w) {
        sal_Int32 h = 0;
        RowProperties(w)->getPropertyValue("Height") >>= h;
        return static_cast<float>(PointsOfMm100(h));
    });
}

void WordRow::SetHeight(float points) {
    OnWorker(o, [&](WordObject& w) {
        Reference<beans::XPropertySet> row = RowProperties(w);
        // Automatic height is switched off first, so the office keeps the height that is set; a
        // negative height is set as 0.
        row->setPropertyValue("IsAutoHeight", Any(false));
        row->setPropertyValue("Height", Any(Mm100OfPoints(std::max(points, 0.0f))));
    });
}

int WordRow::Index() const {
    // Only reads the stored index, on the calling thread; throws through Use for an empty object.
    return Use(o).i;
}

WordTable WordRow::Table() const {
    return OnWorker(o, [](WordObject& w) {
        WordTable t;
        t.o = MakeObject(w.session, w.a, w.doc);
        return t;
    });
}

int WordRows::Count() const {
    return OnWorker(
        o, [](WordObject& w) { return static_cast<int>(As<text::XTextTable>(w.a)->getRows()->getCount()); });
}

WordRow WordRows::Item(int index) const {
    return OnWorker(o, [&](WordObject& w) {
        if (index < 1 || index > As<text::XTextTable>(w.a)->getRows()->getCount())
            throw EOfficeError(QStringLiteral("В таблице нет строки %1").arg(index));
        WordRow r;
        r.o = MakeObject(w.session, w.a, w.doc, {}, index);
        return r;
    });
}

WordRow WordRows::Add() {
    return OnWorker(o, [](WordObject& w) {
        // Appends one row at the end; the new row's index is the old count plus 1.
        Reference<table::XTableRows> rows = As<text::XTextTable>(w.a)->getRows();
        const sal_Int32 count = rows->getCount();
        rows->insertByIndex(count, 1);
        WordRow r;
        r.o = MakeObject(w.session, w.a, w.doc, {}, count + 1);
        return r;
    });
}

WordRow WordRows::Add(const WordRow& before) {
    // The index is read before the worker runs; afterwards the object passed as before still holds
    // it, and it now names the new row.
    const int index = before.Index();
    return OnWorker(o, [&](WordObject& w) {
        Reference<table::XTableRows> rows = As<text::XTextTable>(w.a)->getRows();
        if (index < 1 || index > rows->getCount())
            throw EOfficeError(QStringLiteral("В таблице нет строки %1").arg(index));
        // Writer copies the row the new one is inserted in front of.
        rows->insertByIndex(index - 1, 1);
        WordRow r;
        r.o = MakeObject(w.session, w.a, w.doc, {}, index);
        return r;
    });
}

void WordRows::Add(const WordRow& before, int count) {
    const int index = before.Index();
    OnWorker(o, [&](WordObject& w) {
        Reference<table::XTableRows> rows = As<text::XTextTable>(w.a)->getRows();
        if (index < 1 || index > rows->getCount())
            throw EOfficeError(QStringLiteral("В таблице нет строки %1").arg(index));
        // The index is checked even when count adds nothing.
        if (count > 0)
            rows->insertByIndex(index - 1, count);
    });
}

void WordRows::Delete(int index, int count) {
    OnWorker(o, [&](WordObject& w) {
        Reference<table::XTableRows> rows = As<text::XTextTable>(w.a)->getRows();
        // With 5 rows, index 4 and count 2 pass (3 + 2 = 5); count 3 throws (6 > 5). Count 0
        // passes for index up to 6 and removes nothing.
        if (index < 1 || count < 0 || index - 1 + count > rows->getCount())
            throw EOfficeError(QStringLiteral("В таблице нет строк %1–%2").arg(index).arg(index + count - 1));
        if (count > 0)
            rows->removeByIndex(index - 1, count);
    });
}

void WordTable::Write(const std::vector<WordCellWrite>& cells) {
    OnWorker(o, [&](WordObject& w) {
        Reference<text::XTextTable> table = As<text::XTextTable>(w.a);
        for (const WordCellWrite& cell : cells) {
            // Each cell is one or more separate calls to the office; an unknown cell throws and
            // leaves the cells before it written.
            Reference<text::XText> text(CellOf(table, cell.row, cell.column), UNO_QUERY_THROW);
            // A font size of 0 keeps the cell's fonts and only replaces its text.
            if (cell.fontSize == 0) {
                text->setString(OfficeText(cell.text));
                continue;
            }
            // A cursor over the whole text of the cell.
            Reference<text::XTextCursor> c =
                text->createTextCursorByRange(Reference<text::XTextRange>(text.get()));
            // The height goes on the cursor before the text is replaced.
            As<beans::XPropertySet>(c)->setPropertyValue("CharHeight", Any(cell.fontSize));
            c->setString(OfficeText(cell.text));
        }
    });
}

namespace {
// The name of the block of cells from (row, column) to (lastRow, lastColumn).
QString WordBlockName(int row, int column, int lastRow, int lastColumn) {
    // (2, 1, 3, 2) gives "A2:B3"; an empty or reversed block throws before the office is asked.
    if (row < 1 || column < 1 || lastRow < row || lastColumn < column)
        throw EOfficeError(QStringLiteral("В таблице нет ячеек (%1, %2)–(%3, %4)")
                               .arg(row)
                               .arg(column)
                               .arg(lastRow)
                               .arg(lastColumn));
    return CellName(row, column) + QLatin1Char(':') + CellName(lastRow, lastColumn);
}

Reference<uno::XInterface> CellBlock(const Reference<text::XTextTable>& table, int row, int column,
                                     int lastRow, int lastColumn) {
    const QString name = WordBlockName(row, column, lastRow, lastColumn);
    // An empty reference from the office ends in EOfficeError naming the block.
    Reference<uno::XInterface> block(As<table::XCellRange>(table)->getCellRangeByName(Ou(name)), UNO_QUERY);
    if (!block.is())
        throw EOfficeError(QStringLiteral("В таблице нет ячеек ") + name);
    return block;
}
} // namespace

void WordTable::SetFontSize(int first, int last, int column, float points) {
    // A single column is the block from column to column.
    SetFontSize(first, last, column, column, points);
}

void WordTable::SetFontSize(int first, int last, int column, int lastColumn, float points) {
    OnWorker(o, [&](WordObject& w) {
        As<beans::XPropertySet>(CellBlock(As<text::XTextTable>(w.a), first, column, last, lastColumn))
            ->setPropertyValue("CharHeight", Any(points));
    });
}

void WordTable::SetTexts(int row, int column, const std::vector<QStringList>& texts) {
    if (texts.empty())
        return;
    // Lines may differ in length: the block is as wide as the longest, and shorter lines are
    // padded with empty strings, which overwrite those cells.
    qsizetype columns = 0;
    for (const QStringList& line : texts)
        columns = std::max(columns, line.size());
    // No texts at all means no call to the office.
    if (columns == 0)
        return;
    // Built on the calling thread; the worker only sends it. Example: lines {"a", "b"} and {"c"}
    // at (2, 3) fill C2:D3 with D3 emptied.
    Sequence<Sequence<Any>> data(static_cast<sal_Int32>(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) {
        Sequence<Any> line(static_cast<sal_Int32>(columns));
        for (qsizetype j = 0; j < columns; ++j)
            line.getArray()[j] <<= OfficeText(j < texts[i].size() ? texts[i].at(j) : QString());
        data.getArray()[i] = line;
    }
    OnWorker(o, [&](WordObject& w) {
        const int lastRow = row + static_cast<int>(texts.size()) - 1;
        const int lastColumn = column + static_cast<int>(columns) - 1;
        As<sheet::XCellRangeData>(CellBlock(As<text::XTextTable>(w.a), row, column, lastRow, lastColumn))
            ->setDataArray(data);
    });
}

namespace {
QString WordTableNameOf(const std::shared_ptr<WordObject>& table) {
    // The table's name, which Word.bas routines use to find it in the document.
    return OnWorker(table, [](WordObject& w) { return Qs(As<container::XNamed>(w.a)->getName()); });
}
} // namespace

std::vector<WordLayoutPlace> WordTable::RowStarts(int first, int last) const {
    // An empty span answers at once with no office call; a start row below 1 throws.
    if (last < first)
        return {};
    if (first < 1)
        throw EOfficeError(QStringLiteral("В таблице нет строки %1").arg(first));
    const QString name = WordTableNameOf(o);
    // The page style's height, top and bottom margins, then a page and a position y a row.
    const QVariantList answer = WordBasicCall(o, QStringLiteral("RowStarts"), {name, first, last}).toList();
    // For rows 2..4 the answer must hold 3 + 2 * 3 = 9 values: height, top, bottom, then page and
    // y for rows 2, 3 and 4.
    const qsizetype rows = last - first + 1;
    if (answer.size() != 3 + 2 * rows)
        throw EOfficeError(QStringLiteral("Офис не дал мест строк %1–%2").arg(first).arg(last));
    const sal_Int32 height = answer[0].toInt();
    const sal_Int32 top = answer[1].toInt();
    const sal_Int32 bottom = answer[2].toInt();
    std::vector<WordLayoutPlace> starts;
    starts.reserve(static_cast<size_t>(rows));
    // Each pair is turned into a place with the page style's height and margins, as
    // WordLayoutPlaceOf does for one position.
    for (qsizetype k = 3; k < answer.size(); k += 2)
        starts.push_back(WordPlaceAt(answer[k].toInt(), answer[k + 1].toDouble(), height, top, bottom));
    return starts;
}

WordCell WordTable::Cell(int row, int column) const {
    return OnWorker(o, [&](WordObject& w) {
        WordCell c;
        // A cell object holds the cell's text in a, its table in c, its row in i and its column in
        // j; CellOf throws for a cell the table lacks.
        c.o = MakeObject(w.session, CellOf(As<text::XTextTable>(w.a), row, column), w.doc, w.a, row, column);
        return c;
    });
}

WordRows WordTable::Rows() const {
    return OnWorker(o, [](WordObject& w) {
        WordRows r;
        r.o = MakeObject(w.session, w.a, w.doc);
        return r;
    });
}

namespace {
// The tables of the document's body text in their order there: those of page headers and
// footers, frames and table cells are left out, as the word-processor model's Tables has it.
// With upTo, no more than that many.
std::vector<Reference<text::XTextTable>> BodyTables(const Reference<uno::XInterface>& doc, size_t upTo = SIZE_MAX) {
    // The top-level elements of the body are its paragraphs and tables, so tables nested elsewhere
    // never appear.
    const Reference<text::XText> body = As<text::XTextDocument>(doc)->getText();
    Reference<container::XEnumeration> e = As<container::XEnumerationAccess>(body)->createEnumeration();
    std::vector<Reference<text::XTextTable>> tables;
    // With upTo, the enumeration stops as soon as that many tables are found.
    while (tables.size() < upTo && e->hasMoreElements()) {
        Reference<text::XTextTable> table(e->nextElement(), UNO_QUERY);
        if (table.is())
            tables.push_back(table);
    }
    return tables;
}
} // namespace

int WordTables::Count() const {
    return OnWorker(o, [](WordObject& w) { return static_cast<int>(BodyTables(w.doc).size()); });
}

WordTable WordTables::Item(int index) const {
    return OnWorker(o, [&](WordObject& w) {
        const std::vector<Reference<text::XTextTable>> tables =
            index < 1 ? std::vector<Reference<text::XTextTable>>() : BodyTables(w.doc, static_cast<size_t>(index));
        if (index < 1 || static_cast<size_t>(index) > tables.size())
            throw EOfficeError(QStringLiteral("В документе нет таблицы %1").arg(index));
        WordTable t;
        t.o = MakeObject(w.session, tables[static_cast<size_t>(index - 1)], w.doc);
        return t;
    });
}

WordTable WordTables::Add(const WordRange& range, int rows, int columns) {
    return OnWorker(o, [&](WordObject& w) {
        // The range must hold a cursor; a row range throws.
        Reference<text::XTextCursor> at = CursorOf(Use(range.o));
        Reference<text::XTextTable> table(
            As<lang::XMultiServiceFactory>(w.doc)->createInstance("com.sun.star.text.TextTable"),
            UNO_QUERY_THROW);
        // The table is given its rows and columns before insertion, and it replaces the range's
        // text (absorb true).
        table->initialize(rows, columns);
        at->getText()->insertTextContent(Reference<text::XTextRange>(at.get()),
                                         Reference<text::XTextContent>(table, UNO_QUERY_THROW), true);
        WordTable t;
        t.o = MakeObject(w.session, table, w.doc);
        return t;
    });
}

// ---------------------------------------------------------------------------------------------
// Documents

WordPageSetup WordDocument::PageSetup() const {
    return OnWorker(o, [](WordObject& w) {
        // The page style in force at the start of the body text.
        Reference<text::XText> body = As<text::XTextDocument>(w.doc)->getText();
        OUString name;
        Reference<beans::XPropertySet>(body->createTextCursorByRange(body->getStart()), UNO_QUERY_THROW)
            ->getPropertyValue("PageStyleName") >>= name;
        WordPageSetup s;
        s.o = MakeObject(w.session, PageStyle(w.doc, name), w.doc);
        return s;
    });
}

WordTables WordDocument::Tables() const {
    return OnWorker(o, [](WordObject& w) {
        WordTables t;
        // A tables object holds the document in both a and doc.
        t.o = MakeObject(w.session, w.doc, w.doc);
        return t;
    });
}

WordRange WordDocument::Content() const {
    return OnWorker(o, [](WordObject& w) {
        Reference<text::XText> body = As<text::XTextDocument>(w.doc)->getText();
        // A plain range over the whole body text.
        Reference<text::XTextCursor> c = body->createTextCursor();
        c->gotoStart(false);
        c->gotoEnd(true);
        return MakeRange(w, c);
    });
}

WordRange WordDocument::Range() const {
    return Content();
}

WordRange WordDocument::Range(const WordPosition& start, const WordPosition& end) const {
    return OnWorker(o, [&](WordObject& w) {
        Reference<text::XTextRange> s = PositionRange(Use(start.o));
        Reference<text::XTextRange> e = PositionRange(Use(end.o));
        // The new range starts at start's text and is stretched to end.
        Reference<text::XTextCursor> c = s->getText()->createTextCursorByRange(s);
        c->gotoRange(e, true);
        return MakeRange(w, c);
    });
}

namespace {
// Rows and their contents in the form WordWriteRows of Word.bas takes them; throws for a row
// or a block that no table has.
QVariantList WordRowsArgument(const WordRowsWrite& rows) {
    // A row below 1 is accepted only when nothing is to be added, sized or written.
    if (rows.row < 1 && (rows.count > 0 || rows.rowHeight >= 0 || !rows.texts.empty()))
        throw EOfficeError(QStringLiteral("В таблице нет строки %1").arg(rows.row));
    // A negative count adds no rows.
    const int added = std::max(rows.count, 0);
    QVariantList sizes;
    for (const WordFontRun& run : rows.sizes)
        sizes.append(QVariant(QVariantList{WordBlockName(run.first, run.column, run.last, run.lastColumn),
                                           static_cast<double>(run.points)}));
    QVariantList lines;
    qsizetype columns = 0;
    for (const QStringList& line : rows.texts)
        columns = std::max(columns, line.size());
    if (columns > 0) {
        int r = rows.row;
        for (const QStringList& line : rows.texts) {
            QVariantList texts;
            for (qsizetype j = 0; j < columns; ++j)
                texts.append(WordOfficeLines(j < line.size() ? line.at(j) : QString()));
            // Each line is a pair of its block name, from column 1 of its row, and its padded
            // texts; lines start at rows.row, one row per line, whatever rows are added.
            lines.append(QVariant(QVariantList{WordBlockName(r, 1, r, static_cast<int>(columns)), QVariant(texts)}));
            ++r;
        }
    }
    // A negative rowHeight means no height; then the row and the height are both sent as 0.
    const bool height = rows.rowHeight >= 0;
    // Example: row 3, count 2, rowHeight 12 give {3, 2, sizes, lines, 5, 423}: the height goes to
    // row 3 + 2 = 5.
    return {rows.row,
            added,
            QVariant(sizes),
            QVariant(lines),
            height ? rows.row + added : 0,
            height ? Mm100OfPoints(rows.rowHeight) : 0};
}

// A page's writes in the form AppendPages of Word.bas takes them.
QVariantList WordPageArgument(const WordPageWrite& page, const QString& url) {
    QVariantList cells;
    for (const WordCellWrite& cell : page.cells) {
        if (cell.row < 1 || cell.column < 1)
            throw EOfficeError(QStringLiteral("В таблице нет ячейки (%1, %2)").arg(cell.row).arg(cell.column));
        // Each cell is its name, font size and text with line ends made office line breaks.
        cells.append(QVariant(QVariantList{CellName(cell.row, cell.column), static_cast<double>(cell.fontSize),
                                           WordOfficeLines(cell.text)}));
    }
    // A page is {url, newPage, cells, rows}.
    return {url, page.newPage, QVariant(cells), QVariant(WordRowsArgument(page.rows))};
}

// Appends the pages through Word.bas; the names of their tables. A page that cannot be
// written ends the batch with EOfficeError after the pages before it; a file that brings no
// table does so only when its table is needed (else its name is empty and the batch ends).
QStringList WordAppendPages(const std::shared_ptr<WordObject>& doc, const std::vector<WordPageWrite>& pages,
                               bool tableNeeded = true) {
    QVariantList batch;
    std::exception_ptr failure;
    for (const WordPageWrite& page : pages) {
        // Pages are packed until the first one that cannot be (a missing file or a bad cell or
        // block); the pages before it are still written and the error comes afterwards.
        try {
            batch.append(QVariant(WordPageArgument(page, CheckedFileUrl(page.path))));
        } catch (const EOfficeError&) {
            failure = std::current_exception();
            break;
        }
    }
    QStringList names;
    if (!batch.isEmpty()) {
        // The whole batch goes in one call, wrapped as the only argument.
        const QVariantList done = WordBasicCall(doc, QStringLiteral("AppendPages"), {QVariant(batch)}).toList();
        // A text is the name of a page's table; anything else ends the batch.
        for (const QVariant& name : done) {
            if (name.typeId() == QMetaType::QString) {
                names.append(name.toString());
                continue;
            }
            // The page of this entry is the one after those already named.
            const QString& path = pages.at(static_cast<size_t>(names.size())).path;
            if (name.toInt() == 1)
                throw EOfficeError(QStringLiteral("Документ не кончается пустым абзацем"));
            // Without a needed table, an empty name ends the list and any packing error is not
            // thrown.
            if (!tableNeeded) {
                names.append(QString());
                return names;
            }
            throw EOfficeError(QStringLiteral("В шаблоне нет таблицы: ") + path);
        }
        // Every packed page must have given a name.
        if (names.size() != batch.size())
            throw EOfficeError(QStringLiteral("Офис записал %1 страниц из %2").arg(names.size()).arg(batch.size()));
    }
    if (failure)
        std::rethrow_exception(failure);
    return names;
}
} // namespace

void WordTable::WriteRows(const WordRowsWrite& rows) {
    // The argument is built, and checked, before the table's name is asked for and before Word.bas
    // runs.
    const QVariantList w = WordRowsArgument(rows);
    WordBasicCall(o, QStringLiteral("WriteRows"), {WordTableNameOf(o), QVariant(w)});
}

WordTable WordDocument::AppendFile(const QString& path) {
    WordPageWrite page;
    page.path = path;
    // One page with nothing but its file; a file without a table yields an empty name.
    const QStringList names = WordAppendPages(o, {page}, false);
    if (names.at(0).isEmpty())
        return {};
    return OnWorker(o, [&](WordObject& w) {
        Reference<container::XNameAccess> tables(As<text::XTextTablesSupplier>(w.doc)->getTextTables(),
                                                 UNO_QUERY_THROW);
        WordTable t;
        // The table is found by the name Word.bas gave.
        t.o = MakeObject(w.session, Reference<uno::XInterface>(tables->getByName(Ou(names.at(0))), UNO_QUERY_THROW),
                         w.doc);
        return t;
    });
}

std::vector<WordTable> WordDocument::AppendPages(const std::vector<WordPageWrite>& pages) {
    const QStringList names = WordAppendPages(o, pages);
    return OnWorker(o, [&](WordObject& w) {
        Reference<container::XNameAccess> tables(As<text::XTextTablesSupplier>(w.doc)->getTextTables(),
                                                 UNO_QUERY_THROW);
        std::vector<WordTable> written;
        written.reserve(static_cast<size_t>(names.size()));
        for (const QString& name : names) {
            WordTable t;
            t.o = MakeObject(w.session, Reference<uno::XInterface>(tables->getByName(Ou(name)), UNO_QUERY_THROW),
                             w.doc);
            written.push_back(t);
        }
        return written;
    });
}

void WordDocument::RemoveModules() {
    // Waits until the office has taken the module out.
    OfficeBasic::RemoveNow(o, kWordModule);
}

void WordDocument::Show() {
    OnWorker(o, [](WordObject& w) { ShowDocument(w.doc); });
}

bool WordDocument::Visible() const {
    return OnWorker(o, [](WordObject& w) {
        Reference<frame::XFrame> frame = As<frame::XModel>(w.doc)->getCurrentController()->getFrame();
        return As<awt::XWindow2>(frame->getContainerWindow())->isVisible() == sal_True;
    });
}

void WordDocument::Close() {
    OnWorker(o, [](WordObject& w) {
        // The session's records of our modules in this document are keyed by its reference, so
        // they go before the document is closed.
        ForgetBasicModules(w.session->Internals(), w.doc);
        As<util::XCloseable>(w.doc)->close(true);
    });
}

void WordDocument::SelectStart() {
    OnWorker(o, [](WordObject& w) {
        // Moves the visible selection to the start of the first page.
        Reference<text::XPageCursor> page(ViewCursor(w.doc), UNO_QUERY_THROW);
        page->jumpToFirstPage();
        page->jumpToStartOfPage();
    });
}

int WordDocument::SelectionPage() const {
    return OnWorker(o, [](WordObject& w) {
        return static_cast<int>(Reference<text::XPageCursor>(ViewCursor(w.doc), UNO_QUERY_THROW)->getPage());
    });
}

void WordDocument::LockControllers() {
    // Locks and unlocks nest in the office, so each lock needs its own unlock.
    OnWorker(o, [](WordObject& w) { As<frame::XModel>(w.doc)->lockControllers(); });
}

void WordDocument::UnlockControllers() {
    OnWorker(o, [](WordObject& w) { As<frame::XModel>(w.doc)->unlockControllers(); });
}

WordControllersLock::WordControllersLock(WordDocument doc) : doc_(std::move(doc)) {
    // Locks at once; the destructor unlocks.
    doc_.LockControllers();
}

WordControllersLock::~WordControllersLock() {
    try {
        // A destructor must not throw, so any failure is dropped here.
        doc_.UnlockControllers();
    } catch (...) {
        // The document is gone with its office: nothing is left locked.
    }
}

void WordDocument::SaveCopyAs(const QString& path) const {
    const QString url = FileUrl(path);
    OnWorker(o, [&](WordObject& w) {
        // The file suffix picks the filter; any other suffix is saved in the office's own text
        // format.
        const QString suffix = QFileInfo(path).suffix().toLower();
        const char* filter = suffix == QStringLiteral("doc")   ? "MS Word 97"
                             : suffix == QStringLiteral("rtf") ? "Rich Text Format"
                             : suffix == QStringLiteral("pdf") ? "writer_pdf_Export"
                                                               : "writer8";
        auto args = SequenceOf<beans::PropertyValue>(
            {Property("FilterName", Any(OUString::createFromAscii(filter)))});
        // Stores a copy: the document keeps its own location.
        As<frame::XStorable>(w.doc)->storeToURL(Ou(url), args);
    });
}

// ---------------------------------------------------------------------------------------------
// Application

WordApplication::WordApplication(std::shared_ptr<OfficeSession> session) : session_(std::move(session)) {
    // Every method uses session_, so none is accepted empty.
    if (!session_)
        throw EOfficeError(QStringLiteral("нет связи с офисом"));
}

WordApplication::~WordApplication() = default;

OfficeSession& WordApplication::Session() const {
    return *session_;
}

void WordApplication::SetCheckSpellingAsYouType(bool on) {
    // A setting of the office as a whole, not of one document.
    session_->Run([&] {
        SetConfiguration(session_->Internals().context, "/org.openoffice.Office.Linguistic/SpellChecking",
                         "IsSpellAuto", on);
    });
}

void WordApplication::SetCheckGrammarAsYouType(bool on) {
    session_->Run([&] {
        SetConfiguration(session_->Internals().context, "/org.openoffice.Office.Linguistic/GrammarChecking",
                         "IsAutoCheck", on);
    });
}

void WordApplication::SetVisible(bool on) {
    // Only stored: later DocumentsAdd calls show their documents; DocumentsOpen does not read it.
    visible_ = on;
}

WordDocument WordApplication::DocumentsAdd() {
    session_->Run([&] {
        Reference<frame::XComponentLoader> loader(session_->Internals().desktop, UNO_QUERY_THROW);
        // Loaded hidden and shown afterwards only when visible_ asks for it.
        auto args = SequenceOf<beans::PropertyValue>({Property("Hidden", Any(true))});
        Reference<uno::XInterface> doc(
            loader->loadComponentFromURL("private:factory/swriter", "_blank", 0, args), UNO_QUERY_THROW);
        if (visible_)
            ShowDocument(doc);
        // The new document becomes the active one.
        active_.o = MakeObject(session_, doc, doc);
    });
    return active_;
}

WordDocument WordApplication::DocumentsOpen(const QString& path) {
    const QString url = FileUrl(path);
    if (!QFileInfo(path).isFile())
        throw EOfficeError(QStringLiteral("Файл не найден: ") + path);
    session_->Run([&] {
        Reference<frame::XComponentLoader> loader(session_->Internals().desktop, UNO_QUERY_THROW);
        // Opened hidden and read-only.
        auto args = SequenceOf<beans::PropertyValue>(
            {Property("Hidden", Any(true)), Property("ReadOnly", Any(true))});
        Reference<uno::XInterface> doc(loader->loadComponentFromURL(Ou(url), "_blank", 0, args), UNO_QUERY);
        // A load that gives nothing, or a component that is not a text document, is refused; a
        // component that can be closed is closed first.
        if (!doc.is() || !Reference<text::XTextDocument>(doc, UNO_QUERY).is()) {
            Reference<util::XCloseable> other(doc, UNO_QUERY);
            if (other.is())
                other->close(true);
            throw EOfficeError(QStringLiteral("Офис не открыл файл как текстовый документ: ") + path);
        }
        active_.o = MakeObject(session_, doc, doc);
    });
    return active_;
}

WordDocument WordApplication::ActiveDocument() const {
    if (!active_.o)
        throw EOfficeError(QStringLiteral("Нет активного документа"));
    return active_;
}

void WordApplication::SelectionInsertRowsBelow(int count) {
    OnWorker(ActiveDocument().o, [&](WordObject& w) {
        Reference<frame::XFrame> frame = As<frame::XModel>(w.doc)->getCurrentController()->getFrame();
        Reference<frame::XDispatchHelper> helper =
            frame::DispatchHelper::create(w.session->Internals().context);
        // Runs the office's row insertion at the current selection count times; a count of 0 or
        // less does nothing.
        for (int n = 0; n < count; ++n)
            helper->executeDispatch(Reference<frame::XDispatchProvider>(frame, UNO_QUERY_THROW),
                                    ".uno:InsertRowsAfter", "", 0, {});
    });
}

} // namespace platform::office
