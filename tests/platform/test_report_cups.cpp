// Printing a prepared report through QPrinter to a private CUPS server (tests/tools/
// cupsd-sandbox.sh) whose cups-pdf queue writes each job as a PDF file, read back with
// pdftotext. Skipped with the reason when such a server cannot run on this machine.

#include "DialogDriver.h"
#include "ReportPdfText.h"
#include "TestFiles.h"

#include "Report.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace {

const QString kScript = QStringLiteral(CORVANE_SOURCE_DIR "/tests/tools/cupsd-sandbox.sh");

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
        ASSERT_TRUE(dir_.isValid());
        // The server's filters run as another user and must reach the folder.
        QFile::setPermissions(dir_.path(), QFile::permissions(dir_.path()) | QFile::ExeOther |
                                               QFile::ReadOther | QFile::ExeGroup | QFile::ReadGroup);
        out_ = dir_.filePath("out");
        QProcess p;
        p.start("/bin/sh", {kScript, "start", dir_.filePath("cups"), out_});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
        if (p.exitCode() == 77)
            GTEST_SKIP() << "no private CUPS server here: " << err.toStdString();
        ASSERT_EQ(p.exitCode(), 0) << err.toStdString();
        started_ = true;
        for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
            if (line.startsWith("CUPS_SERVER="))
                server_ = line.mid(12);
            else if (line.startsWith("QUEUE="))
                queue_ = line.mid(6);
        }
        ASSERT_FALSE(server_.isEmpty());
        ASSERT_FALSE(queue_.isEmpty());
        // Read by libcups on its first use in this program.
        qputenv("CUPS_SERVER", server_.toUtf8());
    }
    void TearDown() override {
        if (started_)
            QProcess::execute("/bin/sh", {kScript, "stop", dir_.filePath("cups")});
    }
    // The PDF files in the queue's folder once count of them are there and no longer grow.
    QStringList WaitForFiles(int count) {
        QElapsedTimer timer;
        timer.start();
        QStringList files;
        while (timer.elapsed() < 90000) {
            files = QDir(out_).entryList({"*.pdf"}, QDir::Files, QDir::Name);
            if (files.size() >= count) {
                QThread::msleep(500);
                if (QDir(out_).entryList({"*.pdf"}, QDir::Files).size() == files.size())
                    break;
            }
            QThread::msleep(200);
        }
        return files;
    }

    QTemporaryDir dir_{QDir(qvtest::TestRoot()).filePath("cups-XXXXXX")};
    QString out_, server_, queue_;
    bool started_ = false;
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
    spooler.PrintJob(report.PreparedPages(), "Sandbox job one", queue_);
    spooler.PrintJob(report.PreparedPages(), "Sandbox job two", "Default");
    const QStringList files = WaitForFiles(2);
    ASSERT_EQ(files.size(), 2) << "the queue wrote " << files.join(", ").toStdString();
    // cups-pdf names each file after its job's title.
    EXPECT_EQ(files[0], "Sandbox_job_one.pdf");
    EXPECT_EQ(files[1], "Sandbox_job_two.pdf");
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QString path = QDir(out_).filePath(file);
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
    EXPECT_THROW(spooler.PrintJob(report.PreparedPages(), "x", queue_ + "_missing"), EReportError);
}

} // namespace
