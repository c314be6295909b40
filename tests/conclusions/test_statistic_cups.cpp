// The statistics page printed through a real CUPS queue: a private server (tests/tools/
// cupsd-sandbox.sh) whose cups-pdf queue writes every job as a PDF, compared as poppler renders
// it with the same report printed to a PDF file. Skipped with the reason when such a server
// cannot run on this machine.

#include "StatisticPrintFixture.h"
#include "CupsSandbox.h"

#include <QDir>
#include <QImage>
#include <QPageLayout>
#include <QProcess>
#include <QTransform>

#include <algorithm>

namespace qvtest {
namespace {

class StatisticCups : public StatisticPrintFixture {
protected:
    void SetUp() override {
        // Nothing of the fixture prints, so libcups is not used before the server is there.
        StatisticPrintFixture::SetUp();
        if (HasFatalFailure())
            return;
        QVTEST_START_CUPS_OR_SKIP(cups);
    }

    CupsSandbox cups;
};

// A page of a PDF as poppler's pdftoppm renders it in grey at 100 dots an inch.
QImage Rendered(const QString& pdf, const QString& prefix) {
    QProcess p;
    p.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("100"), QStringLiteral("-gray"),
                                         QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, prefix});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QImage(prefix + QStringLiteral(".png"));
}

constexpr double kMmPerDot = 25.4 / 100;

bool Dark(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y)) < 128;
}

// The box around the ink, in millimetres from the paper's corner.
QRectF InkBox(const QImage& image) {
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (Dark(image, x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0)
        return QRectF();
    return QRectF(left * kMmPerDot, top * kMmPerDot, (right + 1 - left) * kMmPerDot,
                  (bottom + 1 - top) * kMmPerDot);
}

// Where each printed line begins (a text line, a line of the table), in millimetres from the
// top: the runs of rows with ink, gaps of less than a millimetre inside a line (between a
// letter and its accent, say) bridged.
std::vector<double> InkLines(const QImage& image) {
    std::vector<double> tops;
    int lastInk = -1000;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < image.width() && !ink; ++x)
            ink = Dark(image, x, y);
        if (!ink)
            continue;
        if ((y - lastInk) * kMmPerDot >= 1.0)
            tops.push_back(y * kMmPerDot);
        lastInk = y;
    }
    return tops;
}

TEST_F(StatisticCups, ReportThroughTheQueueStandsWhereTheFileHasIt) {
    SetRow(page->StringGridGoods, 0, U8("сталь"));
    SetRow(page->StringGridExporter, 0, U8("Альфа#Москва"));
    // The report to a file first.
    page->BitBtnPrintClick();
    ASSERT_TRUE(QFile::exists(Out()));
    ASSERT_GT(WordsOf(Out()).size(), 20u);

    // Then onto the queue, as the system's print dialog leaves the printer when the queue is
    // chosen. The report stands at the printer's origin: the corner of the area it prints on.
    QPointF origin;
    QString printerName;
    page->PrintDialog1 = [&](QPrinter& printer, QWidget*) {
        ++dialogs;
        printer.setPrinterName(cups.Queue());
        printerName = printer.printerName();
        origin = printer.pageLayout().paintRect(QPageLayout::Millimeter).topLeft();
        return true;
    };
    page->BitBtnPrintClick();
    EXPECT_EQ(dialogs, 2);
    EXPECT_EQ(printerName, cups.Queue()) << "the queue is not among the printers";
    EXPECT_TRUE(EventsWithId(EventId::Error).isEmpty());
    const QStringList files = cups.WaitForFiles(1);
    ASSERT_EQ(files.size(), 1) << "the queue wrote " << files.join(QStringLiteral(", ")).toStdString();

    // The queue's conversion keeps the places of the letters but not always which letters they
    // are, so the pages are compared as rendered: the queue puts the landscape page onto an
    // upright A4 sheet turned a quarter to the left, which is turned back.
    const QImage own = Rendered(Out(), dir.filePath(QStringLiteral("own")));
    QImage queued =
        Rendered(QDir(cups.OutFolder()).filePath(files[0]), dir.filePath(QStringLiteral("queued")));
    ASSERT_FALSE(own.isNull());
    ASSERT_FALSE(queued.isNull());
    EXPECT_GT(own.width(), own.height());
    if (queued.width() < queued.height())
        queued = queued.transformed(QTransform().rotate(90));
    ASSERT_EQ(queued.size(), own.size());
    const QRectF ownInk = InkBox(own).translated(origin);
    const QRectF queuedInk = InkBox(queued);
    ASSERT_FALSE(ownInk.isEmpty());
    EXPECT_NEAR(queuedInk.left(), ownInk.left(), 1.0);
    EXPECT_NEAR(queuedInk.top(), ownInk.top(), 1.0);
    EXPECT_NEAR(queuedInk.right(), ownInk.right(), 1.0);
    EXPECT_NEAR(queuedInk.bottom(), ownInk.bottom(), 1.0);
    // Every line at its height (a line of the report is 7 mm from the next).
    const std::vector<double> ownLines = InkLines(own);
    const std::vector<double> queuedLines = InkLines(queued);
    ASSERT_GE(ownLines.size(), 12u);
    ASSERT_EQ(queuedLines.size(), ownLines.size())
        << ::testing::PrintToString(ownLines) << " / " << ::testing::PrintToString(queuedLines);
    for (size_t i = 0; i < ownLines.size(); ++i)
        EXPECT_NEAR(queuedLines[i], ownLines[i] + origin.y(), 1.0) << i;
}

} // namespace
} // namespace qvtest
