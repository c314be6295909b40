#pragma once
// A private CUPS server for one test (tests/tools/cupsd-sandbox.sh): its own cupsd in a folder
// under the tests' temporary root, with one cups-pdf queue (also the default printer) that
// writes every job as a PDF file into a folder of its own. libcups reads the server's address
// from CUPS_SERVER on its first use in the program, so a test program that prints through the
// queue starts the server before it prints anything.
//
// Use (in a fixture):
//   void SetUp() override { QVTEST_START_CUPS_OR_SKIP(cups); }
//   ... print to cups.Queue() ...;  const QStringList files = cups.WaitForFiles(1);

#include "TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace qvtest {

class CupsSandbox {
public:
    CupsSandbox() = default;
    CupsSandbox(const CupsSandbox&) = delete;
    CupsSandbox& operator=(const CupsSandbox&) = delete;
    ~CupsSandbox() {
        if (started_)
            QProcess::execute(QStringLiteral("/bin/sh"),
                              {Script(), QStringLiteral("stop"), dir_.filePath("cups")});
    }

    // Starts the server and sets CUPS_SERVER. Empty when it runs; else the reason why such a
    // server cannot run on this machine. Any other failure fails the running test.
    QString Start() {
        if (!dir_.isValid()) {
            ADD_FAILURE() << "no temporary folder for the server";
            return QString();
        }
        // The server's filters run as another user and must reach the folder.
        QFile::setPermissions(dir_.path(), QFile::permissions(dir_.path()) | QFile::ExeOther |
                                               QFile::ReadOther | QFile::ExeGroup | QFile::ReadGroup);
        out_ = dir_.filePath(QStringLiteral("out"));
        QProcess start;
        start.start(QStringLiteral("/bin/sh"),
                    {Script(), QStringLiteral("start"), dir_.filePath("cups"), out_});
        if (!start.waitForFinished(60000)) {
            ADD_FAILURE() << "the server did not start within a minute";
            return QString();
        }
        const QString err = QString::fromUtf8(start.readAllStandardError()).trimmed();
        if (start.exitCode() == 77)
            return err.isEmpty() ? QStringLiteral("cupsd-sandbox.sh cannot run here") : err;
        if (start.exitCode() != 0) {
            ADD_FAILURE() << err.toStdString();
            return QString();
        }
        started_ = true;
        QString server;
        for (const QString& line :
             QString::fromUtf8(start.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("CUPS_SERVER=")))
                server = line.mid(12);
            else if (line.startsWith(QStringLiteral("QUEUE=")))
                queue_ = line.mid(6);
        }
        if (server.isEmpty() || queue_.isEmpty()) {
            ADD_FAILURE() << "the server did not name its socket and queue";
            return QString();
        }
        qputenv("CUPS_SERVER", server.toUtf8());
        return QString();
    }

    const QString& Queue() const { return queue_; }
    const QString& OutFolder() const { return out_; }

    // The PDF files the queue wrote, by name, once count of them are there and no more come
    // for a second (within 90 seconds; what is there then).
    QStringList WaitForFiles(int count) const {
        QElapsedTimer timer;
        timer.start();
        QStringList files;
        while (timer.elapsed() < 90000) {
            files = Files();
            if (files.size() >= count) {
                QThread::msleep(1000);
                if (Files().size() == files.size())
                    break;
            }
            QThread::msleep(200);
        }
        return Files();
    }

private:
    static QString Script() { return QStringLiteral(CORVANE_SOURCE_DIR "/tests/tools/cupsd-sandbox.sh"); }
    QStringList Files() const {
        return QDir(out_).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    }

    QTemporaryDir dir_{QDir(TestRoot()).filePath(QStringLiteral("cups-XXXXXX"))};
    QString out_, queue_;
    bool started_ = false;
};

} // namespace qvtest

// Starts the sandbox from a fixture's SetUp; the test is skipped with the reason when such a
// server cannot run here, and SetUp returns on a failure to start it.
#define QVTEST_START_CUPS_OR_SKIP(sandbox)                                                                   \
    do {                                                                                                     \
        const QString cupsWhy = (sandbox).Start();                                                           \
        if (::testing::Test::HasFailure())                                                                   \
            return;                                                                                          \
        if (!cupsWhy.isEmpty())                                                                              \
            GTEST_SKIP() << "no private CUPS server here: " << cupsWhy.toStdString();                        \
    } while (false)
