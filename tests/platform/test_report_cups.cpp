// Printing a prepared report through QPrinter to a private CUPS server (tests/tools/
// cupsd-sandbox.sh) whose cups-pdf queue writes each job as a PDF file, read back with
// pdftotext. Skipped with the reason when such a server cannot run on this machine.

#include "DialogDriver.h"
#include "ReportPdfText.h"
#include "CupsSandbox.h"
#include "TestFiles.h"

#include "Report.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QProcess>
#include <QTemporaryDir>

namespace {

QByteArray Template() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport ReportOptions.Name=\"Печать\">"
           "<TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\" LeftMargin=\"20\" "
           "TopMargin=\"15\""
           " RightMargin=\"10\" BottomMargin=\"10\">"
           "<TfrxMasterData Name=\"MasterData1\" Height=\"600\" RowCount=\"3\">"
           "<TfrxMemoView Name=\"m\" Left=\"0\" Top=\"0\" Width=\"400\" Height=\"30\" Font.Size=\"12\""
           " Text=\"Sandbox page [Page#] of [TotalPages#]\"/></TfrxMasterData>"
           "</TfrxReportPage></TfrxReport>";
}

class ReportCups : public ::testing::Test {
protected:
    void SetUp() override {
        dialogdriver::App();
        if (!reportpdf::Available())
            GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
        QVTEST_START_CUPS_OR_SKIP(cups);
    }

    qvtest::CupsSandbox cups;
    QTemporaryDir dir_{QDir(qvtest::TestRoot()).filePath("cups-XXXXXX")};
};

// The ink of every page of a PDF as poppler's pdftoppm renders it: the box around the dark
// pixels, in millimetres from the paper's corner.
std::vector<QRectF> InkBoxes(const QString& pdf, const QString& prefix) {
    std::vector<QRectF> boxes;
    const double dpi = 100;
    QProcess p;
    p.start(QStandardPaths::findExecutable("pdftoppm"), {"-r", QString::number(dpi), "-gray", pdf, prefix});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return boxes;
    const QFileInfo base(prefix);
    const QStringList files =
        QDir(base.path()).entryList({base.fileName() + "-*.pgm"}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        const QImage image(QDir(base.path()).filePath(file));
        int left = image.width(), top = image.height(), right = -1, bottom = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 128) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        const double mm = 25.4 / dpi;
        boxes.push_back(right < 0
                            ? QRectF()
                            : QRectF(left * mm, top * mm, (right + 1 - left) * mm, (bottom + 1 - top) * mm));
    }
    return boxes;
}

// The pages that reach the queue match the report's own PDF: as many, as large, with the ink
// at the same places. (The queue's PostScript round trip keeps the places of the letters of an
// embedded font but not always which letters they are, so the texts are not compared.)
TEST_F(ReportCups, PrintsOneJobPerCallToTheQueue) {
    if (QStandardPaths::findExecutable("pdftoppm").isEmpty())
        GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    TfrxReport report;
    report.LoadFromXml(Template());
    ASSERT_TRUE(report.PrepareReport());
    ASSERT_EQ(report.PreparedPages().Count(), 3);
    const QString own = dir_.filePath("own.pdf");
    report.ExportToPdf(own);
    const auto expected = InkBoxes(own, dir_.filePath("own"));
    ASSERT_EQ(expected.size(), 3u);
    TfrxQtSpooler spooler;
    // By name, then through the default printer ("Default" and "" alike).
    spooler.PrintJob(report.PreparedPages(), "Sandbox job one", cups.Queue());
    spooler.PrintJob(report.PreparedPages(), "Sandbox job two", "Default");
    const QStringList files = cups.WaitForFiles(2);
    ASSERT_EQ(files.size(), 2) << "the queue wrote " << files.join(", ").toStdString();
    // cups-pdf names each file after its job's title.
    EXPECT_EQ(files[0], "Sandbox_job_one.pdf");
    EXPECT_EQ(files[1], "Sandbox_job_two.pdf");
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QString path = QDir(cups.OutFolder()).filePath(file);
        const auto pages = reportpdf::ReadFile(path);
        ASSERT_EQ(pages.size(), expected.size());
        const auto ink = InkBoxes(path, dir_.filePath(QFileInfo(file).baseName()));
        ASSERT_EQ(ink.size(), expected.size());
        for (size_t p = 0; p < pages.size(); ++p) {
            SCOPED_TRACE(p);
            EXPECT_NEAR(pages[p].widthMm, 210, 0.5);
            EXPECT_NEAR(pages[p].heightMm, 297, 0.5);
            ASSERT_FALSE(expected[p].isEmpty());
            EXPECT_NEAR(ink[p].left(), expected[p].left(), 0.8);
            EXPECT_NEAR(ink[p].top(), expected[p].top(), 0.8);
            EXPECT_NEAR(ink[p].right(), expected[p].right(), 0.8);
            EXPECT_NEAR(ink[p].bottom(), expected[p].bottom(), 0.8);
        }
    }
    EXPECT_THROW(spooler.PrintJob(report.PreparedPages(), "x", cups.Queue() + "_missing"), EReportError);
}

} // namespace
