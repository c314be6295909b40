// The restore download against the loopback central server: a ZIP answer with status 200 is
// kept enciphered (checked with `openssl enc -d`), every other answer is refused; and the
// progress of downloads.

#include "SyncFixture.h"
#include "TestFiles.h"

#include "CommonQV.h"
#include "uFormSync.h"

#include "InstallSettings.h"
#include "PeakMemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

using namespace qvtest;

namespace {

using qvtest::ReadFile;

// A ZIP archive made by Python: one stored member of size random bytes.
QByteArray PythonZip(int size) {
    // Runs python3 with the script inline and the member size as sys.argv[1]. The archive bytes
    // come back on standard output, so if the interpreter fails the result is an empty array,
    // which the first test's "PK" check catches.
    QProcess p;
    p.start("python3", {"-c",
                        "import io, os, sys, zipfile\n"
                        "b = io.BytesIO()\n"
                        "with zipfile.ZipFile(b, 'w') as z:\n"
                        "    z.writestr('Export.xml', os.urandom(int(sys.argv[1])), zipfile.ZIP_STORED)\n"
                        "sys.stdout.buffer.write(b.getvalue())\n",
                        QString::number(size)});
    // Waits up to a minute. The result of the wait is not checked, so callers get whatever output
    // was read by then.
    p.waitForFinished(60000);
    return p.readAllStandardOutput();
}

// Adds two paths under the program folder to the sync fixture, and a way to decipher a saved file
// with the openssl command line.
class RestoreTest : public SyncFixture {
protected:
    void SetUp() override {
        SyncFixture::SetUp();
        // gtest skips the test body after a fatal failure in SetUp, so the paths need not be set
        // in that case.
        if (HasFatalFailure())
            return;
        // The folder and file name match what the save dialog is expected to propose: folder
        // downLoad, name DataFromServer, extension cod.
        downLoad = ProgramDir() + "/DownLoad";
        target = downLoad + "/DataFromServer.cod";
    }
    // Deciphers as AES-256 in CFB8 mode with no salt. The key is the first 32 bytes of Key() and
    // the IV is at most the first 16 Latin-1 bytes of the installation's Cipher/IV setting, both
    // passed as hex. Output equal to the plain archive shows the file was stored enciphered with
    // the workstation key.
    QByteArray Deciphered(const QString& file) {
        const QByteArray iv = platform::InstallSettings::Instance().Value("Cipher", "IV").toLatin1().left(16);
        QProcess p;
        p.start("openssl",
                {"enc", "-d", "-aes-256-cfb8", "-nosalt", "-K", QString::fromLatin1(Key().left(32).toHex()),
                 "-iv", QString::fromLatin1(iv.toHex()), "-in", file});
        p.waitForFinished(60000);
        // A non-zero exit is recorded as a failure, but the output is still returned, so the
        // caller's comparison fails too and shows what came back.
        EXPECT_EQ(p.exitCode(), 0);
        return p.readAllStandardOutput();
    }
    QString downLoad;
    QString target;
};

// The server answers /restore with an archive holding one 300 000-byte member, written over an
// older, longer file at the target.
TEST_F(RestoreTest, AZipAnswerIsKeptEncipheredWithTheWorkstationKey) {
    const QByteArray zip = PythonZip(300000);
    ASSERT_TRUE(zip.startsWith("PK"));
    Script({{"/restore", BytesAnswer(zip)}});
    QDir().mkpath(downLoad);
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // The old file is 500 000 bytes, longer than the archive, so the size check below proves
        // the target is truncated rather than partly overwritten.
        old.write(QByteArray(500000, 'o'));
    }
    prompter.AnswerSaveFile(target);
    page->aLoadFromFile->trigger();

    // The comparison covers order as well as paths: a hello before each of icod and version, then
    // the restore.
    EXPECT_EQ(PathsRequested(), QStringList({"GET /srv/sync/hello", "GET /sync/icod", "GET /srv/sync/hello",
                                             "GET /sync/version", "GET /sync/restore"}));
    const QList<QJsonObject> requests = Server().Requests();
    ASSERT_EQ(requests.size(), 5);
    EXPECT_EQ(requests[0]["query"].toString(), "");
    EXPECT_EQ(requests[2]["query"].toString(), "");
    // Only the restore request carries Query() in its URL, and the hellos have an empty query, yet
    // every one of the five requests carries Query() as its body.
    EXPECT_EQ(requests[4]["query"].toString(), QString::fromLatin1(Query()));
    for (const QJsonObject& r : requests)
        EXPECT_EQ(LoopbackServer::Body(r), Query()) << r["path"].toString().toStdString();
    EXPECT_EQ(acting.pauses, QList<int>({2000, 2000}));

    const auto saves = prompter.CallsOf(platform::PromptKind::SaveFile);
    ASSERT_EQ(saves.size(), 1);
    EXPECT_EQ(saves[0].caption, "Куда сохранять результат?");
    EXPECT_EQ(saves[0].folder, downLoad);
    EXPECT_EQ(saves[0].proposedName, "DataFromServer");
    EXPECT_EQ(saves[0].filter, "*.*");
    EXPECT_EQ(saves[0].defaultExt, "cod");

    // The saved length equals the archive length because CFB8 is a stream mode with no padding,
    // and the deciphered bytes must equal the archive exactly.
    EXPECT_EQ(ReadFile(target).size(), zip.size());
    EXPECT_EQ(Deciphered(target), zip);
    // Only the final file remains in the folder, with nothing temporary beside it.
    EXPECT_EQ(QDir(downLoad).entryList(QDir::Files), QStringList{"DataFromServer.cod"});
    EXPECT_EQ(LogLines(),
              QStringList({"Сервер ЦБД на связи", "Сервер ЦБД на связи", "ФАЙЛ ВОССТАНОВЛЕНИЯ ПОЛУЧЕН."}));
    // Progress goes on a 0..1000 scale from 0 to the end and never moves backward.
    ASSERT_FALSE(window.progress.isEmpty());
    EXPECT_EQ(window.progress.first(), 0);
    EXPECT_EQ(window.progress.last(), 1000);
    EXPECT_TRUE(std::is_sorted(window.progress.begin(), window.progress.end()));
    EXPECT_EQ(window.alive, 0);
    EXPECT_EQ(statusBar->currentMessage(), "");
    EXPECT_TRUE(ErrorEntries().isEmpty()) << ErrorEntries().join("\n").toStdString();
    ExpectKeyNotShown();
}

// A chunked answer has no Content-Length, so the total falls back to 5 000 000 bytes.
TEST_F(RestoreTest, WithoutContentLengthTheBarCountsFiveMillionBytes) {
    const QByteArray zip = PythonZip(1000000);
    QJsonObject answer = BytesAnswer(zip);
    answer["chunked"] = true;
    Script({{"/restore", answer}});
    prompter.AnswerSaveFile(target);
    page->aLoadFromFile->trigger();
    EXPECT_EQ(page->DownloadTotal, 5000000);
    ASSERT_FALSE(window.progress.isEmpty());
    // 1 000 000 of 5 000 000 bytes: a fifth of the bar.
    EXPECT_EQ(window.progress.last(), 200);
    EXPECT_EQ(Deciphered(target), zip);
}

// Every answer that is not a whole archive with status 200 must end the same way: no save prompt,
// no file, one error entry, and the action enabled again.
TEST_F(RestoreTest, AnswersThatAreNoWholeArchiveAreRefused) {
    const QByteArray zip = PythonZip(50000);
    QJsonObject notFound = BytesAnswer(zip, 404);
    QJsonObject cut = BytesAnswer(zip);
    // The server closes the connection after sending 1000 bytes.
    cut["drop_after"] = 1000;
    // Half an archive is sent as a complete answer of its own length, so only the content is
    // broken, not the transfer.
    QJsonObject truncatedButComplete = BytesAnswer(zip.left(zip.size() / 2));
    struct Case {
        const char* name;
        QJsonObject answer;
    };
    const QList<Case> cases = {
        {"status 404 with an archive", notFound},
        {"an error page", XmlAnswer("<html><body>Ошибка</body></html>")},
        {"an empty answer", BytesAnswer(QByteArray())},
        {"a connection cut off", cut},
        {"half an archive", truncatedButComplete},
        {"error packet", XmlAnswer(AuthFailedXml("нет данных"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Log, prompter and events are cleared before each case, so every check sees only the
        // current answer.
        page->mLog->clear();
        prompter.Clear();
        ClearEvents();
        Script({{"/restore", c.answer}});
        page->aLoadFromFile->trigger();
        EXPECT_TRUE(prompter.CallsOf(platform::PromptKind::SaveFile).isEmpty());
        EXPECT_FALSE(QFile::exists(target));
        // Nothing of the answer is left in the folder.
        EXPECT_TRUE(QDir(downLoad).entryList(QDir::Files | QDir::Hidden).isEmpty())
            << QDir(downLoad).entryList(QDir::Files | QDir::Hidden).join(" ").toStdString();
        // value() on an empty log gives an empty string instead of reading out of range.
        EXPECT_EQ(LogLines().value(LogLines().size() - 1),
                  "Сообщение об ошибке помещено в Event Log Windows.");
        const QStringList errors = ErrorEntries();
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].startsWith("[Эксперт Один]uFormSync.TFormSync.aLoadFromFileExecute()|"))
            << errors[0].toStdString();
        EXPECT_EQ(window.alive, 0);
        // The action must be enabled again after a failure so the user can retry.
        EXPECT_TRUE(page->aLoadFromFile->isEnabled());
    }
}

// The 60 MB archive is written to disk and served from the file, so the test process itself never
// holds it in memory.
TEST_F(RestoreTest, ALargeRestoreGoesEncipheredToItsFileNotToMemory) {
    // 60 MB made by Python straight into the file the server sends.
    const QString zipFile = downLoad + "-server.zip";
    QProcess p;
    p.start("python3", {"-c",
                        "import os, sys, zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                        "    z.writestr('Export.xml', os.urandom(60000000), zipfile.ZIP_STORED)\n",
                        zipFile});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0);
    Script({{"/restore", QJsonObject{{"body_file", zipFile}}}});
    prompter.AnswerSaveFile(target);
    // The peak is reset just before the trigger, so growth measures only the download. The growth
    // must stay under 24 MiB, well below the 60 MB body, which shows the answer is streamed to the
    // file. The limit is checked only where peakmemory::Meaningful() holds.
    ASSERT_TRUE(peakmemory::Reset());
    const qint64 before = peakmemory::CurrentKib();
    page->aLoadFromFile->trigger();
    const qint64 grown = peakmemory::PeakKib() - before;

    EXPECT_EQ(LogLines().value(LogLines().size() - 1), "ФАЙЛ ВОССТАНОВЛЕНИЯ ПОЛУЧЕН.");
    if (peakmemory::Meaningful()) {
        EXPECT_LT(grown, 24 * 1024) << "KiB";
    }
    EXPECT_EQ(Deciphered(target), ReadFile(zipFile));
    EXPECT_EQ(QDir(downLoad).entryList(QDir::Files | QDir::Hidden), QStringList{"DataFromServer.cod"});
    EXPECT_EQ(window.progress.last(), 1000);
    QFile::remove(zipFile);
}

// The server sends a 3000-byte archive one byte every 100 ms, which takes over five minutes. The
// page is closed 500 ms after the first wait window is made, and the run must end within one
// second of the close.
TEST_F(RestoreTest, ACloseEndsATricklingRestoreAtOnce) {
    QJsonObject trickle = BytesAnswer(PythonZip(3000));
    trickle["chunk_size"] = 1;
    trickle["chunk_delay_ms"] = 100;
    Script({{"/restore", trickle}});
    page->show();
    QElapsedTimer sinceDownload, sinceClose;
    QTimer watch;
    // The watch timer can only fire while trigger() is still processing events during the
    // download. The first tick that sees a window starts sinceDownload, and the first tick 500 ms
    // later closes the page, exactly once.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (window.made > 0 && !sinceDownload.isValid())
            sinceDownload.start();
        if (sinceDownload.isValid() && !sinceClose.isValid() && sinceDownload.elapsed() >= 500) {
            sinceClose.start();
            page->close();
        }
    });
    watch.start(20);
    page->aLoadFromFile->trigger();
    watch.stop();

    ASSERT_TRUE(sinceClose.isValid());
    EXPECT_LT(sinceClose.elapsed(), 1000);
    EXPECT_EQ(LogLines().value(LogLines().size() - 1), "Сообщение об ошибке помещено в Event Log Windows.");
    const QStringList errors = ErrorEntries();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("[ErrorCode 12017]")) << errors[0].toStdString();
    EXPECT_TRUE(prompter.CallsOf(platform::PromptKind::SaveFile).isEmpty());
    EXPECT_TRUE(QDir(downLoad).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(window.alive, 0);
    // Pending posted events are delivered first, so the visibility check reflects the close
    // requested during the download.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->isVisible());
}

// An empty file name from the save dialog counts as a cancel: the folder is made, but no file is
// written and no error is logged.
TEST_F(RestoreTest, ACancelledDialogWritesNothing) {
    Script({{"/restore", BytesAnswer(PythonZip(1000))}});
    prompter.AnswerSaveFile(QString());
    page->aLoadFromFile->trigger();
    EXPECT_TRUE(QDir(downLoad).exists());
    EXPECT_TRUE(QDir(downLoad).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(LogLines(), QStringList({"Сервер ЦБД на связи", "Сервер ЦБД на связи"}));
    EXPECT_TRUE(ErrorEntries().isEmpty());
}

// A refused first hello stops everything: only its message is logged, one event is recorded with
// the given id, type and category, and no further request is sent.
TEST_F(RestoreTest, RefusedHelloEndsTheDownload) {
    Script({{"/sync/hello", XmlAnswer(AuthFailedXml("Ключ не подошёл"))}});
    page->aLoadFromFile->trigger();
    EXPECT_EQ(LogLines(), QStringList{"Ключ не подошёл"});
    const auto events = EventsWithId(0x40000101);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].type, 16);
    EXPECT_EQ(events[0].category, 4);
    EXPECT_TRUE(events[0].strings.value(0).startsWith(
        "uFormSync.TFormSync.aLoadFromFileExecute /sync/hello (DM.GetErrorFromServer) "));
    EXPECT_EQ(PathsRequested(), QStringList{"GET /srv/sync/hello"});
}

// Drives the size and portion handlers directly with 32 768-byte portions. For example, 50 000 000
// of 100 000 000 gives 500, and an unknown size gives 2 500 000 of 5 000 000, also 500. 9 000 000
// bytes stays at 1000, and a size of 0 with 10 bytes gives 1000.
TEST_F(RestoreTest, ProgressOfADownload) {
    struct Case {
        int32_t size;
        int64_t received;
        int last;
    };
    const QList<Case> cases = {
        {100000000, 100000000, 1000}, // a large download with its size reaches the end
        {100000000, 50000000, 500},
        {-1, 2500000, 500},  // no size: counted against five million bytes
        {-1, 9000000, 1000}, // more than expected stays at the end
        {0, 10, 1000},       // an announced size of 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        window.progress.clear();
        // A fresh recording window for each case, reset at the end, keeps one case's progress out
        // of the next.
        page->SyncWaitWindow = std::make_unique<RecordingWaitWindow>(window);
        page->iSizeResourceExecute(nullptr, c.size);
        EXPECT_EQ(page->DownloadTotal, c.size < 0 ? 5000000 : c.size);
        // The last portion is the remainder; for example, 2 500 000 = 76 × 32 768 + 9 632.
        for (int64_t got = 0; got < c.received; got += 32768)
            page->iSizePortionExecute(nullptr, int32_t(std::min<int64_t>(32768, c.received - got)));
        ASSERT_FALSE(window.progress.isEmpty());
        EXPECT_EQ(window.progress.last(), c.last);
        EXPECT_TRUE(std::is_sorted(window.progress.begin(), window.progress.end()));
        for (int p : window.progress)
            EXPECT_EQ(p % 10, 0) << p;
        page->SyncWaitWindow.reset();
    }
}

} // namespace
