// PDF export of prepared reports read back with poppler's pdftotext: words at their places in
// millimetres, margins moving every word, exact page sizes, text drawn inside the height
// measured for it, and the file replaced whole.

#include "DialogDriver.h"
#include "ReportPdfText.h"
#include "TestFiles.h"

#include "Report.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Template units become millimetres by dividing by k, at 96 units per 25.4 mm; for example 300
// units / k = 79.375 mm.
constexpr double k = 96.0 / 25.4;
// A memo's text sits 2 units (about 0.53 mm) in from its sides and 1 unit (about 0.26 mm) below
// its top.
constexpr double kGapX = 2 / k, kGapY = 1 / k; // the memo's inner gaps in mm

// The markers %1 to %5 take paper width, paper height, left margin, top margin and bands, in that
// order. The bands go in last, so no marker inside them is replaced. The right and bottom margins
// are always 10 mm.
QByteArray Template(const QString& bands, double left = 10, double top = 10, double paperW = 210,
                    double paperH = 297) {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport ReportOptions.Name=\"PDF\">"
               "<TfrxReportPage Name=\"Page1\" PaperWidth=\"%1\" PaperHeight=\"%2\" LeftMargin=\"%3\" "
               "TopMargin=\"%4\" RightMargin=\"10\" BottomMargin=\"10\">%5</TfrxReportPage></TfrxReport>")
        .arg(paperW)
        .arg(paperH)
        .arg(left)
        .arg(top)
        .arg(bands)
        .toUtf8();
}

// One memo that holds a single word. hAlign decides which edge of the word the placement test
// checks: the left, the right, or the centre.
struct WordCase {
    const char* word;
    double left, top, width; // template units, in the title band
    const char* hAlign;
    double fontSize;
};

// The cases mix Latin and Cyrillic words, all three alignments and several font sizes. Their order
// sets the memo names w1 to w5.
const WordCase kWords[] = {
    {"Alpha", 0, 0, 200, "haLeft", 10},       {"Браво", 300, 40, 200, "haLeft", 14},
    {"Charlie", 100, 200, 300, "haRight", 8}, {"Дельта", 400, 300, 250, "haCenter", 12},
    {"Echo", 650, 500, 60, "haLeft", 9},
};

QString TitleWithWords() {
    QString memos;
    int n = 0;
    for (const WordCase& w : kWords)
        memos +=
            QStringLiteral("<TfrxMemoView Name=\"w%1\" Left=\"%2\" Top=\"%3\" Width=\"%4\" Height=\"30\" "
                           "HAlign=\"%5\" Font.Name=\"Arial\" Font.Size=\"%6\" Text=\"%7\"/>")
                .arg(++n)
                .arg(w.left)
                .arg(w.top)
                .arg(w.width)
                .arg(w.hAlign)
                .arg(w.fontSize)
                .arg(QString::fromUtf8(w.word));
    // The title band is 600 units, about 158.75 mm, so the lowest memo (top 500, height 30, ending
    // near 140.2 mm) still fits in it.
    return QStringLiteral("<TfrxReportTitle Name=\"ReportTitle1\" Height=\"600\">%1</TfrxReportTitle>")
        .arg(memos);
}

class ReportPdf : public ::testing::Test {
protected:
    // When pdftotext is missing, the whole fixture is skipped. The directory is checked because
    // every export writes into it.
    void SetUp() override {
        dialogdriver::App();
        if (!reportpdf::Available())
            GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
        ASSERT_TRUE(dir_.isValid());
    }
    // Distinct names keep earlier exports on disk. The result is the page list that pdftotext
    // reads back from the written file.
    std::vector<reportpdf::Page> Export(TfrxReport& report, const QString& name = "out.pdf") {
        const QString path = dir_.filePath(name);
        report.ExportToPdf(path);
        return reportpdf::ReadFile(path);
    }
    // QTemporaryDir fills in the XXXXXX to make a unique folder under the test root.
    QTemporaryDir dir_{QDir(qvtest::TestRoot()).filePath("report-XXXXXX")};
};

TEST_F(ReportPdf, WordsStandAtTheirPlaces) {
    const double left = 12, top = 15;
    TfrxReport report;
    report.LoadFromXml(Template(TitleWithWords(), left, top));
    ASSERT_TRUE(report.PrepareReport());
    const auto pages = Export(report);
    ASSERT_EQ(pages.size(), 1u);
    for (const WordCase& c : kWords) {
        SCOPED_TRACE(c.word);
        const reportpdf::Word* w = reportpdf::Find(pages[0], QString::fromUtf8(c.word));
        ASSERT_NE(w, nullptr);
        // Worked example for Браво with a left margin of 12: boxLeft = 12 + 300/k + 0.53 ≈ 91.90
        // mm. For Charlie: boxRight = 12 + 400/k − 0.53 ≈ 117.30 mm.
        const double boxLeft = left + c.left / k + kGapX, boxRight = left + (c.left + c.width) / k - kGapX;
        const QString align = c.hAlign;
        if (align == "haLeft")
            EXPECT_NEAR(w->xMin, boxLeft, 0.5);
        else if (align == "haRight")
            EXPECT_NEAR(w->xMax, boxRight, 0.5);
        else
            EXPECT_NEAR((w->xMin + w->xMax) / 2, (boxLeft + boxRight) / 2, 0.5);
        // The line box starts at the memo's top gap and is about the font's line height.
        const double lineMm = c.fontSize * 25.4 / 72;
        // For Дельта at 12 pt, lineMm is about 4.23 mm. The expected top is 15 + 300/k + 0.26 ≈
        // 94.64 mm, with a tolerance of about 1.48 mm.
        EXPECT_NEAR(w->yMin, top + c.top / k + kGapY, 0.35 * lineMm);
        // The height pdftotext reports for the word's box should be about 1.1 line heights, within
        // the same third-of-a-line tolerance.
        EXPECT_NEAR(w->yMax - w->yMin, 1.1 * lineMm, 0.35 * lineMm);
    }
}

TEST_F(ReportPdf, MarginsMoveEveryWord) {
    // The third case has a zero left margin and a fractional top margin, so any rounding of the
    // margins would show in the shift.
    const struct { double left, top; } margins[] = {{10, 10}, {25, 40}, {0, 3.5}};
    std::vector<std::vector<reportpdf::Page>> outputs;
    for (const auto& m : margins) {
        TfrxReport report;
        report.LoadFromXml(Template(TitleWithWords(), m.left, m.top));
        ASSERT_TRUE(report.PrepareReport());
        // outputs.size() is read before push_back, so the files are named m0, m1 and m2.
        outputs.push_back(Export(report, QStringLiteral("m%1.pdf").arg(outputs.size())));
        ASSERT_EQ(outputs.back().size(), 1u);
        // Every memo must come out as exactly one pdftotext word; otherwise the indexes compared
        // below would not line up between runs.
        ASSERT_EQ(outputs.back()[0].words.size(), std::size(kWords));
    }
    for (size_t i = 1; i < outputs.size(); ++i) {
        // Each shift is taken against the first run. For {25, 40} against {10, 10}, every word
        // must move by dx = 15 and dy = 30 within 0.05 mm, so margins only translate the content.
        const double dx = margins[i].left - margins[0].left, dy = margins[i].top - margins[0].top;
        for (size_t w = 0; w < std::size(kWords); ++w) {
            const auto& a = outputs[0][0].words[w];
            const auto& b = outputs[i][0].words[w];
            ASSERT_EQ(a.text, b.text);
            EXPECT_NEAR(b.xMin - a.xMin, dx, 0.05) << a.text.toStdString();
            EXPECT_NEAR(b.yMin - a.yMin, dy, 0.05) << a.text.toStdString();
        }
    }
}

TEST_F(ReportPdf, PagesKeepTheirPaperSizes) {
    const QString band =
        "<TfrxMasterData Name=\"MasterData1\" Height=\"30\" RowCount=\"1\">"
        "<TfrxMemoView Name=\"m\" Width=\"200\" Height=\"30\" Text=\"Page\"/></TfrxMasterData>";
    // The sizes are portrait A4, A5, landscape A4, and one fractional size that would expose
    // rounding to whole millimetres.
    const struct { double w, h; } sizes[] = {{210, 297}, {148, 210}, {297, 210}, {100.5, 150.25}};
    TfrxReport report;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        // The same report object is reloaded and prepared four times with true only the first
        // time. Four pages are required afterwards, so the later calls must add to the pages
        // already prepared.
        report.LoadFromXml(Template(band, 10, 10, sizes[i].w, sizes[i].h));
        ASSERT_TRUE(report.PrepareReport(i == 0));
    }
    const auto pages = Export(report);
    ASSERT_EQ(pages.size(), std::size(sizes));
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_NEAR(pages[i].widthMm, sizes[i].w, 0.01) << i;
        EXPECT_NEAR(pages[i].heightMm, sizes[i].h, 0.01) << i;
        // Each page holds one memo with the single word "Page".
        ASSERT_EQ(pages[i].words.size(), 1u);
    }
}

// Every row's text is drawn where the prepared page says, inside the height measured for it;
// the word after a stretched block comes below it.
TEST_F(ReportPdf, TextIsDrawnInsideItsMeasuredHeight) {
    // Six groups of three words give the 18 words per row that the checks below count.
    QString text;
    for (int i = 1; i <= 6; ++i)
        text += QStringLiteral("линия%1 слово%1 текст%1 ").arg(i);
    // 40 stretched rows are meant to run past one page; at least two prepared pages are asserted.
    const QString bands =
        QStringLiteral("<TfrxMasterData Name=\"MasterData1\" Height=\"20\" Stretched=\"True\" "
                       "RowCount=\"40\"><TfrxMemoView Name=\"m\" Width=\"150\" Height=\"20\" "
                       "StretchMode=\"smActualHeight\" Font.Size=\"11\" Text=\"%1\"/>"
                       "</TfrxMasterData>")
            .arg(text);
    TfrxReport report;
    report.LoadFromXml(Template(bands));
    ASSERT_TRUE(report.PrepareReport());
    const auto& prepared = report.PreparedPages().pages;
    ASSERT_GE(prepared.size(), 2u);
    const auto pages = Export(report);
    ASSERT_EQ(pages.size(), prepared.size());
    for (size_t p = 0; p < pages.size(); ++p) {
        const auto& items = prepared[p].items;
        const auto& words = pages[p].words;
        // The test expects pdftotext to list the words row by row in the order of the prepared
        // items, 18 words each.
        ASSERT_EQ(words.size(), items.size() * 18) << p;
        for (size_t i = 0; i < items.size(); ++i) {
            const QRectF r = items[i].rectMm;
            // 3 × 20 / k ≈ 15.9 mm: each stretched memo must be over three times its 20-unit
            // design height.
            EXPECT_GT(r.height(), 3 * 20 / k); // wrapped onto several lines
            for (size_t j = 0; j < 18; ++j) {
                const auto& w = words[i * 18 + j];
                // Horizontal checks allow 0.3 mm of slack around the inner gaps. The vertical
                // checks that follow allow none.
                EXPECT_GE(w.xMin, r.left() + kGapX - 0.3);
                EXPECT_LE(w.xMax, r.right() - kGapX + 0.3);
                EXPECT_GE(w.yMin, r.top());
                EXPECT_LE(w.yMax, r.bottom());
            }
            EXPECT_NEAR(words[i * 18].xMin, r.left() + kGapX, 0.4);
        }
    }
}

// Narrow columns: a text breaks only between words, every word comes out whole; a word wider
// than its column alone is set smaller, inside the column, and the words that fit keep the
// memo's size.
TEST_F(ReportPdf, NarrowColumnsBreakBetweenWordsAndShrinkOnlyAWordThatCannotFit) {
    // An empty shrunk entry matches none of the split words, so every word in that case must keep
    // the full size.
    const struct {
        const char* text;
        double width;              // template units
        const char* shrunk;        // the word that cannot fit, or ""
    } cases[] = {
        {"аннулирован", 50, "аннулирован"},
        {"испорчен бланк", 70, ""},
        {"Демонстрационный эксперт", 70, "Демонстрационный"},
        {"выдан взамен", 55, ""},
    };
    QString memos;
    double left = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        memos += QStringLiteral("<TfrxMemoView Name=\"m%1\" Left=\"%2\" Width=\"%3\" Height=\"18.9\" "
                                "StretchMode=\"smActualHeight\" Font.Name=\"Arial\" Font.Size=\"9\" "
                                "WordWrap=\"True\" Text=\"%4\"/>")
                     .arg(i)
                     .arg(left)
                     .arg(cases[i].width)
                     .arg(QString::fromUtf8(cases[i].text));
        // A 20-unit space between columns keeps each memo's words apart from its neighbour's.
        left += cases[i].width + 20;
    }
    // One word that fits, for the memo's own size.
    memos += QStringLiteral("<TfrxMemoView Name=\"ref\" Left=\"%1\" Width=\"200\" Height=\"18.9\" "
                            "Font.Name=\"Arial\" Font.Size=\"9\" Text=\"эталон\"/>")
                 .arg(left);
    const QString bands = QStringLiteral("<TfrxMasterData Name=\"MasterData1\" Height=\"18.9\" Stretched=\"True\" "
                                         "RowCount=\"1\">%1</TfrxMasterData>")
                              .arg(memos);
    TfrxReport report;
    report.LoadFromXml(Template(bands, 10, 10));
    ASSERT_TRUE(report.PrepareReport());
    // items.at(i) relies on the prepared items following the memo order, with the reference memo
    // last.
    const auto& items = report.PreparedPages().pages.at(0).items;
    const auto pages = Export(report);
    ASSERT_EQ(pages.size(), 1u);
    const reportpdf::Word* ref = reportpdf::Find(pages[0], QStringLiteral("эталон"));
    ASSERT_NE(ref, nullptr);
    // The reference word is never shrunk, so its box height is the full 9 pt height that the other
    // words are measured against.
    const double fullHeight = ref->yMax - ref->yMin;

    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.text);
        const QRectF box = items.at(i).rectMm;
        const QStringList words = QString::fromUtf8(c.text).split(u' ');
        double lastTop = -1;
        for (const QString& text : words) {
            SCOPED_TRACE(text.toStdString());
            const reportpdf::Word* w = reportpdf::Find(pages[0], text);
            ASSERT_NE(w, nullptr) << "the word is not whole";
            EXPECT_GE(w->xMin, box.left() + kGapX - 0.3);
            EXPECT_LE(w->xMax, box.right() - kGapX + 0.3);
            EXPECT_GE(w->yMin, box.top() - 0.3);
            EXPECT_LE(w->yMax, box.bottom() + 0.3);
            // lastTop is the previous word's top plus 0.5 mm, so two words on one line fail. The
            // starting value of −1 lets the first word pass.
            EXPECT_GT(w->yMin, lastTop) << "each word on a line below the one before";
            lastTop = w->yMin + 0.5;
            if (text == QString::fromUtf8(c.shrunk))
                EXPECT_LT(w->yMax - w->yMin, 0.95 * fullHeight) << "set smaller";
            else
                EXPECT_NEAR(w->yMax - w->yMin, fullHeight, 0.05 * fullHeight) << "kept its size";
        }
    }
    // No piece of a word stands anywhere.
    EXPECT_EQ(pages[0].words.size(), 1u + 2u + 2u + 2u + 1u);
}

// 200000 bytes of 'x' are written first. A partly overwritten file would keep a long run of them
// after the PDF's end.
TEST_F(ReportPdf, ExportReplacesTheFileWhole) {
    const QString path = dir_.filePath("replace.pdf");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(200000, 'x'));
    old.close();
    TfrxReport report;
    report.LoadFromXml(Template(TitleWithWords()));
    // The result of PrepareReport is not checked in this test.
    report.PrepareReport();
    report.ExportToPdf(path);
    QFile pdf(path);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    EXPECT_FALSE(bytes.contains(QByteArray(1000, 'x')));
    // Exactly one file must remain in the folder, so no temporary or leftover file may stay next
    // to the PDF.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), 1);
    // The folder does not exist, so the export must throw EReportError and leave no file behind.
    const QString bad = dir_.filePath("no/such/folder/out.pdf");
    EXPECT_THROW(report.ExportToPdf(bad), EReportError);
    EXPECT_FALSE(QFile::exists(bad));
}

} // namespace
