// The report engine: reading templates, finding objects, expanding texts, preparing pages over
// a data set (page breaks, page footers, stretched bands, appending), printing through the
// spoolers and the preview.

#include "DialogDriver.h"
#include "ReportPdfText.h"

#include "Clock.h"
#include "ClientDataSet.h"
#include "Report.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>

#include <functional>
#include <map>

namespace {

// Tests the report engine `TfrxReport`. Templates are built as XML with the `Template`, `Band` and
// `Memo` helpers and loaded with `LoadFromXml`. `PrepareReport` lays the bands out over a bound
// `TClientDataSet` into prepared pages whose items carry expanded text and rectangles in
// millimetres. Those pages then go to a spooler, an image renderer or the preview widgets.
// Failures surface as `EReportError`, whose message `MessageOf` returns (or a marker if nothing
// was thrown) so tests can match reasons; a refused load must leave the loaded template in place.
// The fixture fixes the clock and resets the global clock, preview hook, default spooler and test
// functions afterwards, because all of them outlive a single test.
QString MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EReportError& e) {
        return e.Message();
    }
    return QStringLiteral("<no EReportError>");
}

// A template of one page (A4 unless told) with the given bands (XML of the band elements).
QByteArray Template(const QString& bands, const QString& pageAttrs = QString(), double paperW = 210,
                    double paperH = 297) {
    // `%1` takes the page attributes and `%2` the bands. The later `.arg` calls then fill the
    // lowest remaining markers, `%3` and `%4`, with paper width and height. All four margins are
    // 10 mm.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<TfrxReport Version=\"4.9.17\" ReportOptions.Name=\"Тест\">\n"
                          "<TfrxReportPage Name=\"Page1\" PaperWidth=\"%3\" PaperHeight=\"%4\" "
                          "LeftMargin=\"10\" TopMargin=\"10\" RightMargin=\"10\" BottomMargin=\"10\" %1>\n"
                          "%2</TfrxReportPage></TfrxReport>")
        .arg(pageAttrs, bands)
        .arg(paperW)
        .arg(paperH)
        .toUtf8();
}

QString Memo(const QString& name, const QString& text, double left, double top, double width, double height,
             const QString& extra = QString()) {
    // After HTML escaping, line breaks become character references. Raw newlines inside an XML
    // attribute would be normalised to spaces on reading, losing the CR/LF the memo needs.
    QString escaped = text.toHtmlEscaped();
    escaped.replace("\n", "&#10;").replace("\r", "&#13;");
    return QStringLiteral(
               "<TfrxMemoView Name=\"%1\" Left=\"%2\" Top=\"%3\" Width=\"%4\" Height=\"%5\" Text=\"%6\" %7/>")
        .arg(name)
        .arg(left)
        .arg(top)
        .arg(width)
        .arg(height)
        .arg(escaped, extra);
}

QString Band(const QString& element, const QString& name, double top, double height, const QString& content,
             const QString& extra = QString()) {
    // Every band starts at `Left` 0 with width 718.1. The extra attributes go on the element, and
    // the content goes between its tags.
    return QStringLiteral("<%1 Name=\"%2\" Left=\"0\" Top=\"%3\" Width=\"718.1\" Height=\"%4\" %5>%6</%1>\n")
        .arg(element, name)
        .arg(top)
        .arg(height)
        .arg(extra, content);
}

constexpr double k = 96.0 / 25.4;

// The items of a prepared page by object name.
std::vector<const TfrxPreparedItem*> ItemsNamed(const TfrxPreparedPage& page, const QString& name) {
    // The pointers point into `page.items`. They stay valid only while those prepared pages live
    // unchanged.
    std::vector<const TfrxPreparedItem*> out;
    for (const auto& item : page.items)
        if (item.objectName == name)
            out.push_back(&item);
    return out;
}

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        dialogdriver::App();
        // A fixed clock gives `[Date]` a known value. `TearDown` resets it to `nullptr` because
        // the clock is global.
        platform::SetClock(&clock_);
    }
    void TearDown() override {
        platform::SetClock(nullptr);
        TfrxReport::SetPreviewHook(nullptr);
        SetDefaultSpooler(nullptr);
        // The function registry is global, so test functions must be removed or they would be
        // visible in later tests.
        TfrxFunctionRegistry::Global().Remove("TestEcho");
        TfrxFunctionRegistry::Global().Remove("TestFail");
    }
    // rows records with Name "Row <n>" and a wide memo "Note <n>".
    void FillRows(TClientDataSet& ds, int rows) {
        // Definitions are cleared first so the same data set can be filled again.
        ds.FieldDefs().Clear();
        ds.FieldDefs().Add("id", ftInteger);
        ds.FieldDefs().Add("Name", ftWideString, 64);
        ds.FieldDefs().Add("Note", ftBlob, 0);
        ds.CreateDataSet();
        for (int i = 1; i <= rows; ++i) {
            ds.Append();
            ds.FieldByName("id")->SetAsInteger(i);
            ds.FieldByName("Name")->SetAsString(QStringLiteral("Row %1").arg(i));
            const QString note = QStringLiteral("Заметка %1").arg(i);
            // The note is stored as a blob of raw UTF-16 bytes, 2 per unit. The field expressions
            // read it back as text.
            ds.FieldByName("Note")->SetAsBytes(
                QByteArray(reinterpret_cast<const char*>(note.utf16()), note.size() * 2));
            ds.Post();
        }
    }
    // Fixed clock used by every test in this fixture.
    platform::FixedClock clock_{QDateTime(QDate(2026, 3, 7), QTime(9, 30))};
};

// ---- loading ----

TEST_F(ReportTest, LoadsTheTemplateModel) {
    // Besides the page, the XML has an unknown attribute, a data page and an unknown wrapper
    // element around a memo. None of these may reach the model.
    const QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<TfrxReport Version=\"4.9.17\" ReportOptions.Name=\"Заключение\" Unknown.Attr=\"x\">"
        "<TfrxDataPage Name=\"Data\" Width=\"1000\"/>"
        "<SomethingElse><TfrxMemoView Name=\"Hidden\"/></SomethingElse>"
        "<TfrxReportPage Name=\"Page1\" PaperWidth=\"148\" PaperHeight=\"210\" LeftMargin=\"12.5\" "
        "TopMargin=\"7\""
        " RightMargin=\"5\" BottomMargin=\"6\" Orientation=\"poLandscape\">"
        "<TfrxReportTitle Name=\"ReportTitle1\" Top=\"18.9\" Height=\"500\" Width=\"718.1\">"
        "<TfrxMemoView Name=\"dMemo1\" Left=\"3.5\" Top=\"4\" Width=\"37.8\" Height=\"22.7\" "
        "StretchMode=\"smMaxHeight\""
        " Font.Name=\"Times New Roman\" Font.Size=\"12\" Font.Style=\"3\" HAlign=\"haCenter\" "
        "VAlign=\"vaBottom\""
        " WordWrap=\"False\" Visible=\"False\" Frame.Typ=\"9\" Frame.Width=\"2\" Text=\"a&#13;&#10;b &amp; "
        "[c]\"/>"
        "<TfrxPictureView Name=\"Picture1\"/>"
        "<TfrxLineView Name=\"Line1\" Left=\"1\" Top=\"2\" Width=\"0\" Height=\"30\"/>"
        "<TfrxShapeView Name=\"Shape1\" Shape=\"skEllipse\" Width=\"10\" Height=\"10\"/>"
        "</TfrxReportTitle>"
        "<TfrxDetailData Name=\"DetailData1\" DataSet=\"frxDBDatasetD\" DataSetName=\"frxDBDatasetD\" "
        "Stretched=\"True\""
        " StartNewPage=\"True\" RowCount=\"3\" Height=\"22.7\"/>"
        "<TfrxPageFooter Name=\"PageFooter1\" Height=\"40\"/>"
        "</TfrxReportPage></TfrxReport>";
    TfrxReport report;
    report.LoadFromXml(xml);
    EXPECT_EQ(report.Name, QStringLiteral("Заключение"));
    ASSERT_EQ(report.Pages().size(), 1u);
    const TfrxReportPage& page = *report.Pages()[0];
    // Landscape: the longer side across.
    EXPECT_DOUBLE_EQ(page.PaperWidth, 210);
    EXPECT_DOUBLE_EQ(page.PaperHeight, 148);
    EXPECT_DOUBLE_EQ(page.LeftMargin, 12.5);
    EXPECT_DOUBLE_EQ(page.BottomMargin, 6);
    ASSERT_EQ(page.Bands.size(), 3u);
    EXPECT_EQ(page.Bands[0]->Kind, TfrxBandKind::ReportTitle);
    // A `TfrxDetailData` element is read as the MasterData kind.
    EXPECT_EQ(page.Bands[1]->Kind, TfrxBandKind::MasterData);
    EXPECT_EQ(page.Bands[2]->Kind, TfrxBandKind::PageFooter);
    const TfrxBand& detail = *page.Bands[1];
    EXPECT_EQ(detail.DataSetName, "frxDBDatasetD");
    EXPECT_TRUE(detail.Stretched);
    EXPECT_TRUE(detail.StartNewPage);
    EXPECT_EQ(detail.RowCount, 3);
    // The picture is not read; memo, line and shape are.
    ASSERT_EQ(page.Bands[0]->Objects.size(), 3u);
    auto* memo = report.Find<TfrxMemoView>("dMemo1");
    ASSERT_NE(memo, nullptr);
    // `&#13;&#10;` decodes to CR/LF and `&amp;` to `&`. The square brackets stay as written in the
    // text.
    EXPECT_EQ(memo->Text, QStringLiteral("a\r\nb & [c]"));
    EXPECT_EQ(memo->Font.Name, "Times New Roman");
    EXPECT_DOUBLE_EQ(memo->Font.Size, 12);
    // `Font.Style` 3 sets bold and italic but not underline. Style 15 in a later test sets all
    // three.
    EXPECT_TRUE(memo->Font.Bold);
    EXPECT_TRUE(memo->Font.Italic);
    EXPECT_FALSE(memo->Font.Underline);
    EXPECT_EQ(memo->HAlign, TfrxHAlign::Center);
    EXPECT_EQ(memo->VAlign, TfrxVAlign::Bottom);
    EXPECT_EQ(memo->StretchMode, TfrxStretchMode::MaxHeight);
    EXPECT_FALSE(memo->WordWrap);
    EXPECT_FALSE(memo->Visible);
    EXPECT_EQ(memo->FrameTyp, 9);
    EXPECT_DOUBLE_EQ(memo->FrameWidth, 2);
    EXPECT_DOUBLE_EQ(memo->Left, 3.5);
    EXPECT_DOUBLE_EQ(memo->Height, 22.7);
    auto* shape = report.Find<TfrxShapeView>("Shape1");
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->Kind, TfrxShapeView::Shape::Ellipse);
    EXPECT_NE(report.Find<TfrxLineView>("Line1"), nullptr);
    EXPECT_EQ(report.FindObject("Hidden"), nullptr);
    EXPECT_EQ(report.FindObject("Picture1"), nullptr);
    // Printable height in template units: 148 - 7 - 6 mm.
    EXPECT_NEAR(report.EnginePageHeight(), 135 * k, 1e-9);
}

TEST_F(ReportTest, RefusesBadTemplatesAndKeepsTheLoadedOne) {
    TfrxReport report;
    report.LoadFromXml(Template(Band("TfrxMasterData", "MasterData1", 0, 20, Memo("m1", "x", 0, 0, 50, 20))));
    // Each bad input must fail with a message containing its reason, and the earlier template with
    // `m1` must survive it.
    const struct {
        const char* xml;
        const char* reason;
    } cases[] = {
        {"", "not valid XML"},
        {"<TfrxReport><TfrxReportPage></TfrxReport>", "not valid XML"},
        {"plain text", "not valid XML"},
        {"<?xml version=\"1.0\"?><Report/>", "TfrxReport"},
        {"<TfrxReport><TfrxReportPage PaperWidth=\"0\"/></TfrxReport>", "paper size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_TRUE(MessageOf([&] { report.LoadFromXml(c.xml); }).contains(c.reason));
        EXPECT_NE(report.FindObject("m1"), nullptr);
    }
    const QString missing = QDir::temp().filePath("no-such-template-4711.fr3");
    // For a missing file, the message names the full path.
    EXPECT_TRUE(MessageOf([&] { report.LoadFromFile(missing); }).contains(missing));
}

// Templates come with update packages: a number that is no number or lies outside what a page
// can hold refuses the template, naming it and the attribute, and the loaded template stays.
TEST_F(ReportTest, RefusesNumbersThatAreNoNumbersOrLieOutsideAPage) {
    TfrxReport report;
    report.LoadFromXml(Template(Band("TfrxMasterData", "MasterData1", 0, 20, Memo("m1", "x", 0, 0, 50, 20))));
    const struct {
        const char* attribute;
        const char* value;
        // Which element gets the attribute: the page, the band or the memo.
        QString where; // "page", "band" or "memo"
    } cases[] = {
        {"RowCount", "2147483647", "band"},
        {"RowCount", "1001", "band"},
        {"RowCount", "-1", "band"},
        {"RowCount", "1e300", "band"},
        {"RowCount", "2.5", "band"},
        {"Height", "1e300", "band"},
        {"Top", "NaN", "band"},
        {"Left", "1e300", "memo"},
        {"Top", "nan", "memo"},
        {"Width", "inf", "memo"},
        {"Height", "-1e300", "memo"},
        {"Left", "abc", "memo"},
        {"Left", "", "memo"},
        {"Font.Size", "1e300", "memo"},
        {"Font.Size", "-3", "memo"},
        {"Font.Style", "1e300", "memo"},
        {"Font.Style", "NaN", "memo"},
        {"Font.Style", "16", "memo"},
        {"Frame.Typ", "2147483648", "memo"},
        {"Frame.Typ", "-1", "memo"},
        {"Frame.Width", "-1", "memo"},
        {"Frame.Width", "1e300", "memo"},
        {"PaperWidth", "1e300", "page"},
        {"PaperHeight", "NaN", "page"},
        {"LeftMargin", "-5", "page"},
        {"BottomMargin", "1e10", "page"},
    };
    for (const auto& c : cases) {
        const QString attr = QStringLiteral("%1=\"%2\"").arg(c.attribute, c.value);
        SCOPED_TRACE(c.where.toStdString() + " " + attr.toStdString());
        // One page, band and memo, the attribute on one of them, every other number left out.
        const QByteArray xml =
            QStringLiteral("<TfrxReport ReportOptions.Name=\"Тест\"><TfrxReportPage Name=\"Page1\" %1>"
                           "<TfrxMasterData Name=\"MasterData2\" %2><TfrxMemoView Name=\"crafted\" Text=\"y\" %3/>"
                           "</TfrxMasterData></TfrxReportPage></TfrxReport>")
                .arg(c.where == "page" ? attr : QString(), c.where == "band" ? attr : QString(),
                     c.where == "memo" ? attr : QString())
                .toUtf8();
        QElapsedTimer timer;
        timer.start();
        // The second argument is the template's file name, which the message must quote.
        const QString message = MessageOf([&] { report.LoadFromXml(xml, QStringLiteral("QV.fr3")); });
        EXPECT_TRUE(message.contains(QStringLiteral("\"QV.fr3\""))) << message.toStdString();
        EXPECT_TRUE(message.contains(attr)) << message.toStdString();
        // Without a file name the template's own name stands for it.
        EXPECT_TRUE(MessageOf([&] { report.LoadFromXml(xml); }).contains(QString::fromUtf8("\"Тест\"")));
        EXPECT_NE(report.FindObject("m1"), nullptr);
        EXPECT_EQ(report.FindObject("crafted"), nullptr);
        if (report.FindObject("crafted") != nullptr)
            continue; // loaded after all: its preparation might never end
        // The kept template must still prepare quickly into one page, showing that nothing from
        // the refused one remains.
        report.PrepareReport();
        EXPECT_EQ(report.PreparedPages().Count(), 1);
        EXPECT_LT(timer.elapsed(), 10000);
    }

    // A file names itself.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("SearchReport.fr3");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A file whose band asks for 2147483647 rows. The message must name the file, the attribute
    // and the band.
    file.write(Template(
        Band("TfrxMasterData", "MasterData2", 0, 20, Memo("crafted", "y", 0, 0, 50, 20), "RowCount=\"2147483647\"")));
    file.close();
    const QString message = MessageOf([&] { report.LoadFromFile(path); });
    EXPECT_TRUE(message.contains("\"SearchReport.fr3\"")) << message.toStdString();
    EXPECT_TRUE(message.contains("RowCount=\"2147483647\"")) << message.toStdString();
    EXPECT_TRUE(message.contains("MasterData2")) << message.toStdString();
}

// The limits themselves are numbers a page can hold.
TEST_F(ReportTest, NumbersAtTheLimitsOfAPageAreRead) {
    TfrxReport report;
    // These values sit at the limits yet are accepted: `RowCount` 1000, `Left` −5, style and frame
    // type 15, frame width 0, and a font size padded with spaces.
    report.LoadFromXml(Template(
        Band("TfrxMasterData", "MasterData1", 0, 0.5,
             Memo("m", "x", -5, 0, 50, 0.5, "Font.Style=\"15\" Frame.Typ=\"15\" Frame.Width=\"0\" Font.Size=\" 8 \""),
             "RowCount=\"1000\""),
        "PaperSize=\"9\"", 210, 297));
    auto* memo = report.Find<TfrxMemoView>("m");
    ASSERT_NE(memo, nullptr);
    EXPECT_DOUBLE_EQ(memo->Left, -5);
    EXPECT_EQ(memo->FrameTyp, 15);
    EXPECT_TRUE(memo->Font.Bold && memo->Font.Italic && memo->Font.Underline);
    EXPECT_DOUBLE_EQ(memo->Font.Size, 8);
    QElapsedTimer timer;
    timer.start();
    report.PrepareReport();
    // 1000 rows of 0.5 units come to 500 units, about 132 mm. That fits inside the 277 mm
    // printable height, so all rows land on page 0.
    EXPECT_EQ(ItemsNamed(report.PreparedPages().pages[0], "m").size(), 1000u);
    EXPECT_LT(timer.elapsed(), 20000);
}

// The templates delivered into the program folder and with the "restorator" package.
TEST_F(ReportTest, TheDeliveredTemplatesLoad) {
    // The template files shipped in the source tree's delivery data folder must all load and have
    // a name, pages and bands.
    for (const char* name : {"QV.fr3", "SearchReport.fr3", "CertsCaption.fr3"}) {
        SCOPED_TRACE(name);
        TfrxReport report;
        report.LoadFromFile(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/data/") + QLatin1String(name));
        EXPECT_FALSE(report.Name.isEmpty());
        ASSERT_FALSE(report.Pages().empty());
        EXPECT_FALSE(report.Pages()[0]->Bands.empty());
    }
}

TEST_F(ReportTest, FindsPagesBandsAndViewsByNameIgnoringCase) {
    TfrxReport report;
    report.LoadFromXml(
        Template(Band("TfrxMasterData", "MasterData1", 0, 20, Memo("gMemo1", "x", 0, 0, 50, 20)) +
                 Band("TfrxPageFooter", "PageFooter1", 0, 20, "")));
    const struct {
        const char* name;
        bool found;
    } cases[] = {{"Page1", true},   {"MasterData1", true}, {"PAGEFOOTER1", true}, {"gmemo1", true},
                 {"gMemo2", false}, {"", false},           {"Page", false}};
    for (const auto& c : cases)
        EXPECT_EQ(report.FindObject(c.name) != nullptr, c.found) << c.name;
    EXPECT_NE(report.Find<TfrxReportPage>("Page1"), nullptr);
    EXPECT_NE(report.Find<TfrxBand>("PageFooter1"), nullptr);
    // `Find<T>` returns null when the named object is not of type `T`.
    EXPECT_EQ(report.Find<TfrxMemoView>("MasterData1"), nullptr); // not a memo
    EXPECT_EQ(report.Find<TfrxBand>("PageFooter1")->Kind, TfrxBandKind::PageFooter);
}

// ---- expressions ----

TEST_F(ReportTest, ExpandsFunctionsFieldsAndTheDate) {
    // Registers a function from a Pascal-style signature. The handler gets the method name as
    // written in the template plus the parsed parameters. It returns them upper-cased and typed,
    // so the test can see how each argument was parsed.
    TfrxFunctionRegistry::Global().AddMethod(
        "function TestEcho(n: Integer; s: WideString): WideString",
        [](const QString& method, const QVariantList& params) {
            QStringList parts{method.toUpper()};
            for (const QVariant& p : params)
                parts << QStringLiteral("%1:%2").arg(p.typeName(), p.toString());
            return QVariant(parts.join('|'));
        },
        "Тест", "echo");
    // Lookup in the registry ignores case.
    EXPECT_TRUE(TfrxFunctionRegistry::Global().Has("testecho"));
    TClientDataSet ds;
    FillRows(ds, 3);
    // Field expressions read the current record, so row 2 supplies `"Row 2"` and `"Заметка 2"`.
    ds.SetRecNo(2);
    const struct {
        QString text, expected;
    } cases[] = {
        {"[TestEcho(21);]", "TESTECHO|int:21"},
        {"a [ testecho ( -5 , 'x, ]''y' ) ] b", "a TESTECHO|int:-5|QString:x, ]'y b"},
        {"[TestEcho]", "TESTECHO"},
        {"[TestEcho()]", "TESTECHO"},
        {"[TestEcho(1.5)]", "TESTECHO|double:1.5"},
        {"[<frxDBDatasetD>.\"Name\"] / [frxDBDatasetD.\"Note\"]", "Row 2 / Заметка 2"},
        {"[<frxDBDatasetD.\"id\">]", "2"},
        {"Дата: [Date]", "Дата: 07.03.2026"},
        {"no expressions", "no expressions"},
        {"[42]['text']", "42text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        TfrxReport report;
        report.LoadFromXml(
            Template(Band("TfrxReportTitle", "ReportTitle1", 0, 20, Memo("m1", c.text, 0, 0, 500, 20))));
        report.SetDataSet("frxDBDatasetD", &ds);
        ASSERT_TRUE(report.PrepareReport());
        const auto items = ItemsNamed(report.PreparedPages().pages.at(0), "m1");
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]->text, c.expected);
    }
    // A title band does not walk the data set, and the cursor stays where it was.
    EXPECT_EQ(ds.RecNo(), 2);
}

TEST_F(ReportTest, ExpressionErrorsNameTheMemo) {
    TfrxFunctionRegistry::Global().AddMethod(
        "function TestFail(n: Integer): WideString",
        [](const QString&, const QVariantList&) -> QVariant { throw EConvertError("no current row"); },
        "Тест", "");
    TClientDataSet ds;
    FillRows(ds, 1);
    const struct {
        QString text, reason;
    } cases[] = {
        {"[NoSuchFunction(1);]", "NoSuchFunction"},
        {"[TestFail(1)]", "no current row"},
        {"[<frxDBDatasetD>.\"Missing\"]", "Missing"},
        {"[<frxUnbound>.\"Name\"]", "frxUnbound"},
        {"open [TestEcho(1)", "]"},
        {"[TestFail(x)]", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        TfrxReport report;
        report.LoadFromXml(
            Template(Band("TfrxReportTitle", "ReportTitle1", 0, 20, Memo("dMemo7", c.text, 0, 0, 500, 20))));
        report.SetDataSet("frxDBDatasetD", &ds);
        const QString message = MessageOf([&] { report.PrepareReport(); });
        EXPECT_TRUE(message.startsWith("dMemo7")) << message.toStdString();
        EXPECT_TRUE(message.contains(c.reason)) << message.toStdString();
        // A fresh report whose preparation failed holds no pages.
        EXPECT_EQ(report.PreparedPages().Count(), 0);
    }
    auto& registry = TfrxFunctionRegistry::Global();
    // Calling an unknown function directly, or registering a signature without a name, also
    // throws.
    EXPECT_TRUE(MessageOf([&] { registry.Call("NoSuchFunction", {}); }).contains("NoSuchFunction"));
    EXPECT_TRUE(MessageOf([&] {
                    registry.AddMethod(
                        "function (x: Integer)", [](auto&, auto&) { return QVariant(); }, "", "");
                }).contains("name"));
}

// ---- preparation ----

struct PagingCase {
    int rows;
    // Row height in template units.
    double rowHeight; // template units
};

// Runs the paging test once for each `PagingCase` listed below.
class ReportPaging : public ReportTest, public ::testing::WithParamInterface<PagingCase> {};

// Title, page header, one master row per record, page footer with the page numbers, summary.
TEST_P(ReportPaging, BreaksPagesAboveTheFooter) {
    const PagingCase c = GetParam();
    const double titleH = 60, headerH = 30, footerH = 45, summaryH = 30;
    TfrxReport report;
    report.LoadFromXml(Template(
        Band("TfrxReportTitle", "ReportTitle1", 0, titleH, Memo("title", "Title", 0, 0, 300, titleH)) +
        Band("TfrxPageHeader", "PageHeader1", 0, headerH, Memo("header", "Header", 0, 0, 300, headerH)) +
        Band("TfrxMasterData", "MasterData1", 0, c.rowHeight,
             Memo("row", "[<frxDBDatasetD>.\"Name\"]", 10, 0, 300, c.rowHeight),
             "DataSet=\"frxDBDatasetD\" DataSetName=\"frxDBDatasetD\"") +
        Band("TfrxPageFooter", "PageFooter1", 0, footerH,
             Memo("footer", "[Page#]/[TotalPages#]", 0, 5, 300, 20)) +
        Band("TfrxReportSummary", "ReportSummary1", 0, summaryH,
             Memo("summary", "Summary", 0, 0, 300, summaryH))));
    TClientDataSet ds;
    FillRows(ds, c.rows);
    // The cursor is put on row 17, or the last row when there are fewer. With 0 rows, `min` gives
    // 0. Preparation must restore exactly this position and re-enable controls.
    ds.SetRecNo(std::min(17, c.rows));
    const TBookmark before = ds.GetBookmark();
    // The name is given in upper case while the band says `frxDBDatasetD`, so binding must ignore
    // case.
    report.SetDataSet("FRXDBDATASETD", &ds);
    ASSERT_TRUE(report.PrepareReport());
    EXPECT_EQ(ds.GetBookmark(), before);
    EXPECT_FALSE(ds.ControlsDisabled());

    const auto& pages = report.PreparedPages().pages;
    ASSERT_GE(pages.size(), 1u);
    // The footer starts 10 mm above the paper's bottom edge, less its own 45 units: 297 − 10 −
    // 11.9 ≈ 275.1 mm.
    const double footerTop = 297 - 10 - footerH / k;
    int nextRow = 1;
    for (size_t p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE(p);
        const TfrxPreparedPage& page = pages[p];
        EXPECT_DOUBLE_EQ(page.widthMm, 210);
        EXPECT_DOUBLE_EQ(page.heightMm, 297);
        // Title on the first page only, the header on every page below it.
        EXPECT_EQ(ItemsNamed(page, "title").size(), p == 0 ? 1u : 0u);
        const auto header = ItemsNamed(page, "header");
        ASSERT_EQ(header.size(), 1u);
        // On the first page the header sits below the 60-unit title: 10 + 15.9 ≈ 25.9 mm. On later
        // pages it sits at the 10 mm margin.
        EXPECT_NEAR(header[0]->rectMm.top(), 10 + (p == 0 ? titleH / k : 0), 1e-9);
        // Footer at the bottom of every page, numbered.
        const auto footer = ItemsNamed(page, "footer");
        ASSERT_EQ(footer.size(), 1u);
        EXPECT_NEAR(footer[0]->rectMm.top(), footerTop + 5 / k, 1e-9);
        // The total page count appears already filled in on every page.
        EXPECT_EQ(footer[0]->text, QStringLiteral("%1/%2").arg(p + 1).arg(pages.size()));
        // Rows in order, each below the previous, none over the footer.
        const auto rows = ItemsNamed(page, "row");
        double y = header[0]->rectMm.top() + headerH / k;
        for (const TfrxPreparedItem* row : rows) {
            EXPECT_EQ(row->text, QStringLiteral("Row %1").arg(nextRow++));
            EXPECT_NEAR(row->rectMm.top(), y, 1e-9);
            // 10 mm page margin plus the memo's own `Left` of 10 units, about 2.6 mm.
            EXPECT_NEAR(row->rectMm.left(), 10 + 10 / k, 1e-9);
            y = row->rectMm.bottom();
            EXPECT_LE(y, footerTop + 1e-9);
        }
        // A page ends only when the next band would not fit.
        if (p + 1 < pages.size()) {
            // Once rows are exhausted, the band that did not fit can only be the summary.
            const double next = nextRow <= c.rows ? c.rowHeight : summaryH;
            EXPECT_GT(y + next / k, footerTop);
        }
    }
    EXPECT_EQ(nextRow, c.rows + 1);
    // With 7 rows of 900 units (about 238 mm), the first page fits one row below the header
    // (ending at 33.8 + 238.1 ≈ 271.9 mm, under 275.1). Every page therefore holds a single row.
    if (c.rows * c.rowHeight / k > 297) {
        EXPECT_GT(pages.size(), 1u);
    }
    // The summary goes on the last page and also stays above the footer.
    const auto summary = ItemsNamed(pages.back(), "summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_LE(summary[0]->rectMm.bottom(), footerTop + 1e-9);
}

// The cases: a single row, 60 rows over several pages, 250 short rows, no rows at all, and rows
// nearly as tall as a page.
INSTANTIATE_TEST_SUITE_P(Rows, ReportPaging,
                         ::testing::Values(PagingCase{1, 40}, PagingCase{60, 40}, PagingCase{250, 22.7},
                                           PagingCase{0, 40}, PagingCase{7, 900}));

TEST_F(ReportTest, BandsWithoutDataSetAndClosedDataSets) {
    // Never given field definitions or `CreateDataSet`, so this data set stays closed.
    TClientDataSet closed;
    const struct {
        QString attrs;
        int rows;
    } cases[] = {
        {"RowCount=\"3\"", 3},
        {"RowCount=\"0\"", 1},
        {"", 1},
        {"DataSetName=\"frxClosed\"", 0},
        {"DataSetName=\"frxNotBound\"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attrs.toStdString());
        TfrxReport report;
        report.LoadFromXml(
            Template(Band("TfrxMasterData", "MasterData1", 0, 20, Memo("m", "x", 0, 0, 50, 20), c.attrs)));
        report.SetDataSet("frxClosed", &closed);
        report.PrepareReport();
        // Even when the band prints nothing, one page is still produced.
        ASSERT_EQ(report.PreparedPages().Count(), 1);
        EXPECT_EQ(ItemsNamed(report.PreparedPages().pages[0], "m").size(), static_cast<size_t>(c.rows));
    }
}

TEST_F(ReportTest, AFailingRowRestoresTheCursorAndKeepsEarlierPages) {
    TClientDataSet ds;
    FillRows(ds, 50);
    bool failing = false;
    std::vector<bool> held;
    TfrxFunctionRegistry::Global().AddMethod(
        "function TestFail: WideString",
        [&](const QString&, const QVariantList&) -> QVariant {
            // Records, for each row, whether controls were disabled at the moment the row's text
            // was expanded.
            held.push_back(ds.ControlsDisabled());
            const int id = ds.FieldByName("id")->AsInteger();
            if (failing && id == 30)
                throw EConvertError("row 30 broken");
            return QString::number(id);
        },
        "", "");
    ds.SetRecNo(5);
    TfrxReport report;
    report.LoadFromXml(
        Template(Band("TfrxMasterData", "MasterData1", 0, 30, Memo("m", "[TestFail]", 0, 0, 50, 30),
                      "DataSetName=\"frxDBDatasetD\"")));
    report.SetDataSet("frxDBDatasetD", &ds);
    ASSERT_TRUE(report.PrepareReport());
    const int pages = report.PreparedPages().Count();
    ASSERT_GE(pages, 2);
    // 50 trues: every row was expanded with controls disabled.
    EXPECT_EQ(held, std::vector<bool>(50, true)); // the controls are held back while the rows are walked
    EXPECT_EQ(ds.RecNo(), 5);
    failing = true;
    // `false` keeps the earlier pages and appends to them. The failing run's partial pages are
    // dropped, leaving the earlier count.
    EXPECT_TRUE(MessageOf([&] { report.PrepareReport(false); }).contains("row 30 broken"));
    EXPECT_EQ(report.PreparedPages().Count(), pages);
    // Even when the run fails, the cursor returns to row 5 and controls are enabled again.
    EXPECT_EQ(ds.RecNo(), 5);
    EXPECT_FALSE(ds.ControlsDisabled());
}

TEST_F(ReportTest, AppendsRunsAndNumbersPagesPerRun) {
    const QString footer =
        Band("TfrxPageFooter", "PageFooter1", 0, 20, Memo("f", "[Page#] of [TotalPages#]", 0, 0, 300, 20));
    TfrxReport report;
    // Five rows of 400 units (about 105.8 mm) with a footer. At most two rows fit per page, so
    // this run needs several pages.
    report.LoadFromXml(Template(
        Band("TfrxMasterData", "MasterData1", 0, 400, Memo("m", "A", 0, 0, 50, 20), "RowCount=\"5\"") +
        footer));
    ASSERT_TRUE(report.PrepareReport());
    const int first = report.PreparedPages().Count();
    ASSERT_GE(first, 2);
    // Another template, a landscape A5 page, appended.
    report.LoadFromXml(
        Template(Band("TfrxMasterData", "MasterData1", 0, 20, Memo("m", "B", 0, 0, 50, 20)) + footer,
                 "Orientation=\"poLandscape\"", 148, 210));
    // `false` appends the second template's run. Its single landscape A5 page is numbered on its
    // own as `"1 of 1"`.
    ASSERT_TRUE(report.PrepareReport(false));
    const auto& pages = report.PreparedPages().pages;
    ASSERT_EQ(static_cast<int>(pages.size()), first + 1);
    for (int p = 0; p < first; ++p) {
        EXPECT_DOUBLE_EQ(pages[p].widthMm, 210);
        EXPECT_EQ(ItemsNamed(pages[p], "f")[0]->text, QStringLiteral("%1 of %2").arg(p + 1).arg(first));
    }
    EXPECT_DOUBLE_EQ(pages.back().widthMm, 210);
    EXPECT_DOUBLE_EQ(pages.back().heightMm, 148);
    EXPECT_EQ(ItemsNamed(pages.back(), "m")[0]->text, "B");
    EXPECT_EQ(ItemsNamed(pages.back(), "f")[0]->text, "1 of 1");
    // `true` clears everything first, leaving only the new run's page.
    ASSERT_TRUE(report.PrepareReport(true));
    EXPECT_EQ(report.PreparedPages().Count(), 1);
}

TEST_F(ReportTest, StretchedBandsTakeTheHeightOfTheirText) {
    // Row 1's note gets five CR/LF-separated lines. Row 2 keeps its single-line note.
    const QString fiveLines = "l1\r\nl2\r\nl3\r\nl4\r\nl5";
    // `text` grows with its content, `side` takes the band's height, and `fixed` keeps its own
    // height.
    const QString memos =
        Memo("text", "[<frxDBDatasetD>.\"Note\"]", 0, 4, 200, 20, "StretchMode=\"smActualHeight\"") +
        Memo("side", "s", 210, 0, 100, 10, "StretchMode=\"smMaxHeight\" Frame.Typ=\"15\"") +
        Memo("fixed", "f", 320, 0, 100, 10);
    for (bool stretched : {true, false}) {
        SCOPED_TRACE(stretched);
        TClientDataSet ds;
        FillRows(ds, 2);
        ds.First();
        ds.Edit();
        const QString note = fiveLines;
        ds.FieldByName("Note")->SetAsBytes(
            QByteArray(reinterpret_cast<const char*>(note.utf16()), note.size() * 2));
        ds.Post();
        TfrxReport report;
        report.LoadFromXml(Template(Band("TfrxMasterData", "MasterData1", 0, 24, memos,
                                         QStringLiteral("DataSetName=\"frxDBDatasetD\" Stretched=\"%1\"")
                                             .arg(stretched ? "True" : "False"))));
        report.SetDataSet("frxDBDatasetD", &ds);
        ASSERT_TRUE(report.PrepareReport());
        const TfrxPreparedPage& page = report.PreparedPages().pages[0];
        const auto text = ItemsNamed(page, "text");
        const auto side = ItemsNamed(page, "side");
        const auto fixed = ItemsNamed(page, "fixed");
        ASSERT_EQ(text.size(), 2u);
        const auto* memo = report.Find<TfrxMemoView>("text");
        // `CalcHeight` returns template units, so dividing by `k` gives millimetres.
        const double calc5 = memo->CalcHeight(fiveLines) / k;
        const double calc1 = memo->CalcHeight(text[1]->text) / k;
        // Five lines are about five times one line (the gaps aside).
        EXPECT_NEAR(calc5 - 2 / k, 5 * (calc1 - 2 / k), 0.05);
        if (stretched) {
            EXPECT_NEAR(text[0]->rectMm.height(), calc5, 1e-9);
            // The band grows to fit the text below its 4-unit offset, but never below its own 24
            // units.
            const double bandH = std::max(24 / k, 4 / k + calc5);
            EXPECT_NEAR(side[0]->rectMm.height(), bandH, 1e-9);
            EXPECT_NEAR(fixed[0]->rectMm.height(), 10 / k, 1e-9);
            EXPECT_NEAR(text[1]->rectMm.top() - text[0]->rectMm.top(), bandH, 1e-9);
            // The second row (one line) keeps the band's own height.
            EXPECT_NEAR(side[1]->rectMm.height(), 24 / k, 1e-9);
        } else {
            // Without stretching, the memo keeps its 20 units and the rows stay 24 units apart.
            EXPECT_NEAR(text[0]->rectMm.height(), 20 / k, 1e-9);
            EXPECT_NEAR(text[1]->rectMm.top() - text[0]->rectMm.top(), 24 / k, 1e-9);
        }
    }
}

TEST_F(ReportTest, CalcHeightWrapsAtTheMemoWidthAndGrowsWithTheFont) {
    TfrxMemoView memo;
    memo.Width = 100;
    const QString text = "один два три четыре пять шесть семь восемь девять десять";
    const double narrow = memo.CalcHeight(text);
    memo.Width = 2000;
    const double wide = memo.CalcHeight(text);
    // At width 100 the text wraps into many lines; at width 2000 it does not.
    EXPECT_GT(narrow, 2.5 * wide);
    memo.WordWrap = false;
    memo.Width = 100;
    // With wrapping off, the narrow memo measures like the wide one.
    EXPECT_NEAR(memo.CalcHeight(text), wide, 1e-9);
    memo.Font.Size = 20;
    // At size 20, the height without the 2-unit allowance comes out about double. Empty text
    // measures 0.
    EXPECT_NEAR(memo.CalcHeight(text) - 2, 2 * (wide - 2), 0.2 * wide);
    EXPECT_EQ(memo.CalcHeight(""), 0);
}

// ---- spoolers, images and the preview ----

TEST_F(ReportTest, PrintSendsOneJobToTheDefaultSpooler) {
    // The recording spooler keeps each job. Its `failNext` hook runs before each job and can
    // throw.
    auto recorder = std::make_shared<TfrxRecordingSpooler>();
    SetDefaultSpooler(recorder);
    TfrxReport report;
    report.LoadFromXml(Template(Band("TfrxMasterData", "MasterData1", 0, 600,
                                     Memo("m", "Страница [Page#]", 0, 0, 300, 20), "RowCount=\"4\"")));
    report.PrepareReport();
    report.Name = "Corvane: 0001";
    report.PrinterName = "Office";
    int calls = 0;
    recorder->failNext = [&] {
        if (++calls <= 2)
            throw EReportError("printer offline");
    };
    // The spooler's message comes through unchanged, and failed attempts leave no job behind.
    EXPECT_EQ(MessageOf([&] { report.Print(); }), "printer offline");
    EXPECT_EQ(MessageOf([&] { report.Print(); }), "printer offline");
    EXPECT_TRUE(recorder->jobs.empty());
    report.Print();
    EXPECT_EQ(calls, 3);
    ASSERT_EQ(recorder->jobs.size(), 1u);
    const auto& job = recorder->jobs[0];
    EXPECT_EQ(job.title, "Corvane: 0001");
    EXPECT_EQ(job.printerName, "Office");
    // The job carries the report's `Name` as title, its `PrinterName`, the page count and PDF
    // bytes.
    EXPECT_EQ(job.pageCount, report.PreparedPages().Count());
    ASSERT_TRUE(job.pdf.startsWith("%PDF"));
    // Text extraction from the PDF needs an external tool. Without it, the rest of the test is
    // skipped.
    if (!reportpdf::Available())
        GTEST_SKIP() << "pdftotext is not installed";
    const auto pages = reportpdf::ReadBytes(job.pdf);
    ASSERT_EQ(static_cast<int>(pages.size()), job.pageCount);
    for (size_t p = 0; p < pages.size(); ++p) {
        // Each page reads as the word `"Страница"` followed by its own page number.
        ASSERT_EQ(pages[p].words.size(), 2u);
        EXPECT_EQ(pages[p].words[1].text, QString::number(p + 1));
    }
    EXPECT_EQ(DefaultSpooler(), recorder);
    // Resetting to `nullptr` brings back the Qt spooler as the default.
    SetDefaultSpooler(nullptr);
    EXPECT_NE(dynamic_cast<TfrxQtSpooler*>(DefaultSpooler().get()), nullptr);
}

TEST_F(ReportTest, QtSpoolerRefusesAnUnknownPrinter) {
    TfrxReport report;
    report.LoadFromXml(Template(Band("TfrxMasterData", "MasterData1", 0, 20, Memo("m", "x", 0, 0, 50, 20))));
    report.PrepareReport();
    TfrxQtSpooler spooler;
    EXPECT_TRUE(MessageOf([&] {
                    // The message for an unknown printer names that printer.
                    spooler.PrintJob(report.PreparedPages(), "t", "No Such Printer 4711");
                }).contains("No Such Printer 4711"));
    // Printing an empty set of pages also throws.
    EXPECT_FALSE(MessageOf([&] { spooler.PrintJob(TfrxPreparedPages(), "t", ""); }).startsWith("<no"));
}

TEST_F(ReportTest, RendersPagesToImages) {
    TfrxReport report;
    report.LoadFromXml(Template(
        Band("TfrxReportTitle", "ReportTitle1", 0, 200,
             Memo("box", "", 37.795, 37.795, 377.95, 113.385, "Frame.Typ=\"15\" Frame.Width=\"2\""))));
    report.PrepareReport();
    const double dpi = 96;
    const QImage image = report.RenderPageToImage(0, dpi);
    // At 96 dpi, 210 mm is `qRound(793.7)` = 794 pixels.
    EXPECT_EQ(image.width(), qRound(210 * dpi / 25.4));
    EXPECT_EQ(image.height(), qRound(297 * dpi / 25.4));
    // The frame: left edge at 10 + 10 mm, top at 20 mm, 100 x 30 mm.
    auto px = [&](double xMm, double yMm) {
        return qGray(image.pixel(qRound(xMm * dpi / 25.4), qRound(yMm * dpi / 25.4)));
    };
    EXPECT_LT(px(20, 35), 128);  // left edge
    EXPECT_LT(px(120, 35), 128); // right edge
    EXPECT_LT(px(70, 20), 128);  // top edge
    EXPECT_LT(px(70, 50), 128);  // bottom edge
    EXPECT_EQ(px(70, 35), 255);  // inside
    EXPECT_EQ(px(15, 35), 255);  // outside
    // Page 1 does not exist on this one-page report, so rendering it throws.
    EXPECT_FALSE(MessageOf([&] { report.RenderPageToImage(1, dpi); }).startsWith("<no"));
}

TEST_F(ReportTest, PreviewZoomsAndScrolls) {
    TfrxReport report;
    report.LoadFromXml(Template(
        Band("TfrxMasterData", "MasterData1", 0, 400, Memo("m", "x", 0, 0, 50, 20), "RowCount=\"6\"")));
    report.PrepareReport();
    TfrxPreview preview;
    preview.resize(600, 500);
    preview.show();
    preview.SetPreparedPages(&report.PreparedPages());
    EXPECT_EQ(preview.PageCount(), report.PreparedPages().Count());
    const double pagePx = 210 * 96 / 25.4;
    const int area = preview.viewport()->width();

    preview.SetZoomMode(TfrxPreview::ZoomMode::PageWidth);
    EXPECT_EQ(preview.GetZoomMode(), TfrxPreview::ZoomMode::PageWidth);
    // `PageWidth` zoom fits the page width to the viewport width minus 20 pixels. `WholePage` fits
    // the height in the same way.
    EXPECT_NEAR(preview.Zoom() * pagePx, area - 20, 1.0);
    preview.SetZoomMode(TfrxPreview::ZoomMode::WholePage);
    EXPECT_LE(preview.Zoom() * 297 * 96 / 25.4, preview.viewport()->height() - 20 + 1.0);
    preview.SetZoom(2);
    // Setting an explicit zoom switches the mode to `Factor`.
    EXPECT_EQ(preview.GetZoomMode(), TfrxPreview::ZoomMode::Factor);
    EXPECT_DOUBLE_EQ(preview.Zoom(), 2);
    // Stacked pages: the scroll range holds them all.
    EXPECT_GE(preview.verticalScrollBar()->maximum(), preview.PageCount() * 297 * 2 * 96 / 25.4 - 600);
    preview.verticalScrollBar()->setValue(0);
    preview.ScrollVertically(-300);
    // A negative delta scrolls down: −300 moves from 0 to 300, and then +100 moves back to 200.
    EXPECT_EQ(preview.verticalScrollBar()->value(), 300);
    preview.ScrollVertically(100);
    EXPECT_EQ(preview.verticalScrollBar()->value(), 200);
    // Five pixels below the top of page index 2 already counts as that page.
    preview.verticalScrollBar()->setValue(preview.PageTopPx(2) + 5);
    EXPECT_EQ(preview.CurrentPage(), 2);
    const QPixmap shot = preview.viewport()->grab();
    EXPECT_FALSE(shot.isNull());
    // Detaching the pages leaves the preview empty.
    preview.SetPreparedPages(nullptr);
    EXPECT_EQ(preview.PageCount(), 0);
}

TEST_F(ReportTest, PreviewWindowZoomsPrintsAndCloses) {
    auto recorder = std::make_shared<TfrxRecordingSpooler>();
    SetDefaultSpooler(recorder);
    TfrxReport report;
    report.LoadFromXml(Template(Band("TfrxMasterData", "MasterData1", 0, 20, Memo("m", "x", 0, 0, 50, 20))));
    report.PrepareReport();
    report.Name = "Список";
    TfrxPreviewWindow window(report);
    TfrxPreview* preview = window.Preview();
    preview->SetZoom(3.9);
    // Zoom in multiplies by 1.25: 3.9 × 1.25 = 4.875. A further step leaves it unchanged because
    // it would pass the upper limit.
    window.ZoomInAction()->trigger();
    EXPECT_NEAR(preview->Zoom(), 4.875, 1e-9);
    window.ZoomInAction()->trigger();
    EXPECT_NEAR(preview->Zoom(), 4.875, 1e-9);
    preview->SetZoom(0.3);
    // Zoom out divides by 1.25: 0.3 / 1.25 = 0.24. A further step is likewise refused at the lower
    // limit.
    window.ZoomOutAction()->trigger();
    EXPECT_NEAR(preview->Zoom(), 0.24, 1e-9);
    window.ZoomOutAction()->trigger();
    EXPECT_NEAR(preview->Zoom(), 0.24, 1e-9);
    window.WholePageAction()->trigger();
    EXPECT_EQ(preview->GetZoomMode(), TfrxPreview::ZoomMode::WholePage);
    // The print action sends one job to the default spooler, titled with the report name.
    window.PrintAction()->trigger();
    ASSERT_EQ(recorder->jobs.size(), 1u);
    EXPECT_EQ(recorder->jobs[0].title, "Список");
    auto closed =
        dialogdriver::WhenShown<TfrxPreviewWindow>([](TfrxPreviewWindow* w) { w->CloseAction()->trigger(); });
    EXPECT_EQ(window.exec(), QDialog::Accepted);
    EXPECT_TRUE(*closed);

    int hooked = 0;
    // With a hook installed, `ShowPreparedReport` hands the report to the hook instead of showing
    // a window.
    TfrxReport::SetPreviewHook([&](TfrxReport& r) {
        ++hooked;
        EXPECT_EQ(&r, &report);
    });
    report.ShowPreparedReport(nullptr);
    EXPECT_EQ(hooked, 1);
}

} // namespace
