// A conclusion printed through a real CUPS queue: a private server (tests/tools/
// cupsd-sandbox.sh) whose cups-pdf queue writes every job as a PDF, read back with pdftotext and
// compared with the PDF of the same print made by the recording spooler. Skipped with the
// reason when such a server cannot run on this machine.

#include "ViewFixture.h"
#include "CupsSandbox.h"

#include "CommonQV.h"

#include <QDir>
#include <QFile>

namespace qvtest {
namespace {

class ViewCups : public ViewFixture {
protected:
    void SetUp() override {
        ViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        QVTEST_START_CUPS_OR_SKIP(cups);
    }

    CupsSandbox cups;
};

TEST_F(ViewCups, ImprintThroughTheQueueLandsWhereTheTemplateSays) {
    AddFixtureConclusion(7, 2, 3);
    // The same print, recorded.
    View().PrintJob(2, 1);
    ASSERT_EQ(Jobs().size(), 1u);
    const auto recorded = PdfWords(Jobs()[0].pdf);
    ASSERT_EQ(recorded.size(), 8u);

    // Through the real queue.
    SetDefaultSpooler(nullptr);
    PrinterName = cups.Queue().toUtf8();
    View().PrintJob(2, 1);
    const QStringList files = cups.WaitForFiles(1);
    ASSERT_EQ(files.size(), 1) << "no PDF from the queue";
    QFile file(QDir(cups.OutFolder()).filePath(files[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto printed = PdfWords(file.readAll());
    // The queue's conversion may change the letters and the metrics of embedded fonts, but not
    // the number of words nor their places beyond a few points (a misplaced memo or a wrong
    // offset is off by a centimetre or more).
    const double tolerance = 3 * kPointsPerMm;
    ASSERT_EQ(printed.size(), recorded.size());
    for (size_t i = 0; i < printed.size(); ++i) {
        EXPECT_EQ(printed[i].page, 0);
        EXPECT_NEAR(printed[i].xMin, recorded[i].xMin, tolerance) << i;
        EXPECT_NEAR(printed[i].yMin, recorded[i].yMin, tolerance) << i;
    }
    PrinterName.clear();
}

} // namespace
} // namespace qvtest
