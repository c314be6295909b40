// A conclusion printed through a real CUPS queue: a private server (tests/tools/
// cupsd-sandbox.sh) whose cups-pdf queue writes every job as a PDF, read back with pdftotext and
// compared with the PDF of the same print made by the recording spooler. Skipped with the
// reason when such a server cannot run on this machine.

#include "ViewFixture.h"
#include "TestFiles.h"

#include "CommonQV.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

namespace qvtest {
namespace {

const QString kScript = QStringLiteral(CORVANE_SOURCE_DIR "/tests/tools/cupsd-sandbox.sh");

class ViewCups : public ViewFixture {
protected:
    void SetUp() override {
        ViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(dir_.isValid());
        // The server's filters run as another user and must reach the folder.
        QFile::setPermissions(dir_.path(),
                              QFile::permissions(dir_.path()) | QFile::ExeOther | QFile::ReadOther);
        out_ = dir_.filePath(QStringLiteral("out"));
        QProcess start;
        start.start(QStringLiteral("/bin/sh"),
                    {kScript, QStringLiteral("start"), dir_.filePath("cups"), out_});
        ASSERT_TRUE(start.waitForFinished(60000));
        const QString err = QString::fromUtf8(start.readAllStandardError()).trimmed();
        if (start.exitCode() == 77)
            GTEST_SKIP() << "no private CUPS server here: " << err.toStdString();
        ASSERT_EQ(start.exitCode(), 0) << err.toStdString();
        started_ = true;
        QString server;
        for (const QString& line :
             QString::fromUtf8(start.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("CUPS_SERVER=")))
                server = line.mid(12);
            else if (line.startsWith(QStringLiteral("QUEUE=")))
                queue_ = line.mid(6);
        }
        ASSERT_FALSE(server.isEmpty());
        ASSERT_FALSE(queue_.isEmpty());
        qputenv("CUPS_SERVER", server.toUtf8());
    }
    void TearDown() override {
        if (started_)
            QProcess::execute(QStringLiteral("/bin/sh"),
                              {kScript, QStringLiteral("stop"), dir_.filePath("cups")});
        ViewFixture::TearDown();
    }
    QStringList WaitForPdf() {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 90000) {
            const QStringList files = QDir(out_).entryList({QStringLiteral("*.pdf")}, QDir::Files);
            if (!files.isEmpty()) {
                QThread::msleep(1000);
                return QDir(out_).entryList({QStringLiteral("*.pdf")}, QDir::Files);
            }
            QThread::msleep(200);
        }
        return {};
    }

    QTemporaryDir dir_{QDir(qvtest::TestRoot()).filePath("cups-XXXXXX")};
    QString out_, queue_;
    bool started_ = false;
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
    PrinterName = queue_.toUtf8();
    View().PrintJob(2, 1);
    const QStringList files = WaitForPdf();
    ASSERT_EQ(files.size(), 1) << "no PDF from the queue";
    QFile file(QDir(out_).filePath(files[0]));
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
