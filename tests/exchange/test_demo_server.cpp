// The demo answers of the loopback central server (what scripts/run-demo.sh starts): the demo
// workstation's synchronisation runs through to its uploads, and its restore download gives
// an archive with a data packet, and its update packages are fetched.

#include "SyncFixture.h"
#include "TestFiles.h"

#include "CommonQV.h"
#include "uFormSync.h"

#include "Zip.h"
#include "pvDCPcrypt.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

using namespace qvtest;

namespace {

// Drives the synchronisation page against a loopback server started in demo mode, then checks
// every request the server received, the log, the installer hand-off and the files left behind.
// The fixture writes a program folder of three files and starts the server on that folder. It
// trusts the server's CA and points the workstation globals (chamber code, number, key, server
// URL) at it. The installer callback only records its command line. The single test runs a full
// synchronisation, then a second run that must find nothing to fetch, then a restore download,
// then a run with a foreign key. Each later step relies on the options, package and installer
// lines left by the earlier ones.
QByteArray DemoInstaller() {
    return qvtest::OwnProgramHead() + "demo installer";
}
QByteArray DemoProgram() {
    return qvtest::OwnProgramHead() + "demo program";
}

class DemoServerTest : public SyncFixture {
protected:
    void SetUp() override {
        SyncFixture::SetUp();
        // An ASSERT inside the base SetUp only returns from that call, so this check stops the
        // rest of the setup from running on a fixture that failed to prepare.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(demoDir.isValid());
        demo = std::make_unique<LoopbackServer>(demoDir.path() + "/server", demoDir.path() + "/ca");
        QString error;
        // The program folder whose files the demo's update packages hold.
        const QString source = demoDir.path() + "/Corvane";
        ASSERT_TRUE(QDir().mkpath(source + "/data"));
        // The workstation and the installer must be programs of this system: they begin as this
        // test's own does.
        for (const auto& [name, text] :
             {std::pair{"Ardmoor", DemoProgram()}, std::pair{"Kessly", DemoInstaller()},
              std::pair{"data/QV.fr3", QByteArray("<blank/>")}}) {
            QFile f(source + "/" + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        // Port 0 lets the server take any free port; the real one is read back through Port() for
        // the URL below, so the URL can only be built after Start succeeds.
        ASSERT_TRUE(demo->Start({"--demo", "--port", "0", "--program-folder", source}, &error))
            << error.toStdString();
        // Nothing is launched: each command line is kept for the test to compare, and the callback
        // reports 0 to its caller.
        page->StartInstaller = [this](const QString&, const QString& line) {
            installerLines << line;
            return 0u;
        };
        // The server's certificate comes from its own CA under the temporary directory, and the
        // client must trust that CA before any HTTPS request to the loopback address.
        TrustCa(demo->CaFile());
        // The demo workstation of tools/demo/identity.xml.
        ChamberCode = 7;
        WorkstationNumber = 3;
        WorkstationKey = "D3m0Wk5tKey7x3Q9bL2nR8vT4cY6hJ1p";
        // The test later checks that a whole run leaves this value as it was set here.
        ServerUrl = QStringLiteral("https://127.0.0.1:%1/").arg(demo->Port()).toLatin1();
    }
    void TearDown() override {
        // The server is stopped before the base fixture tears down. The temporary directory,
        // declared first, is removed only after this, when the fixture object itself is destroyed.
        demo.reset();
        SyncFixture::TearDown();
    }
    QTemporaryDir demoDir{qvtest::TestRoot() + "/demo-XXXXXX"};
    std::unique_ptr<LoopbackServer> demo;
    QStringList installerLines;
};

TEST_F(DemoServerTest, AnswersAWholeRunAndARestore) {
    // Seeds three rows with serials 1 to 3, dated TestToday() - 3 + id, that is two days back, one
    // day back and today. The expected request list holds three POST /sync/save requests.
    for (int64_t id = 1; id <= 3; ++id) {
        ConclusionRow r = RowWithSerial(id, id);
        r.LastDate = r.DateIssued = TestToday() - 3 + id;
        Add(r);
    }
    page->aStart->trigger();
    QCoreApplication::processEvents(); // the window's close asked for by the hand-off
    QStringList paths;
    for (const QJsonObject& r : demo->Requests())
        paths << r["method"].toString() + " " + r["path"].toString();
    // The expected order is: hello, identity file, hello again, version, changes, version, three
    // saves, a last version check, then the three package downloads.
    EXPECT_EQ(paths,
              QStringList({"GET /sync/hello", "GET /sync/icod", "GET /sync/hello", "GET /sync/version",
                           "GET /sync/changes", "GET /sync/version", "POST /sync/save", "POST /sync/save",
                           "POST /sync/save", "GET /sync/version", "GET /sync/update/Ardmoor-1.1.1.8.zip",
                           "GET /sync/update/restorator-2.zip", "GET /sync/update/support-2.zip"}));
    EXPECT_EQ(LogLines().value(LogLines().size() - 1), "СИНХРОНИЗАЦИЯ ЗАВЕРШЕНА");
    EXPECT_FALSE(LogLines().contains("Зафиксирована ошибка синхронизации."))
        << LogLines().join(" | ").toStdString();
    // The run must not rewrite the server address it was given.
    EXPECT_EQ(ServerUrl, QStringLiteral("https://127.0.0.1:%1/").arg(demo->Port()).toLatin1());
    // The update packages, built from the program folder's files; the program marked.
    EXPECT_EQ(installerLines, QStringList{"program%/sync/update/Ardmoor-1.1.1.8.zip*1.1.1.8,"
                                          "restorator%/sync/update/restorator-2.zip*2,"
                                          "support%/sync/update/support-2.zip*2"});
    {
        QFile package(ProgramDir() + "/DownLoad/Ardmoor-1.1.1.8.zip");
        ASSERT_TRUE(package.open(QIODevice::ReadOnly));
        // The program package holds a single member, named with an .exe suffix. Its content is the
        // demo program followed by a marker line carrying the version.
        platform::zip::Archive archive(package.readAll());
        ASSERT_EQ(archive.Count(), 1);
        EXPECT_EQ(archive.Name(0), "Ardmoor.exe");
        EXPECT_EQ(archive.Read(0), DemoProgram() + "\n#Corvane demo update 1.1.1.8\n");
        // The installer itself arrives in the program folder byte for byte as the server's program
        // folder held it.
        QFile installer(ProgramDir() + "/Kessly");
        ASSERT_TRUE(installer.open(QIODevice::ReadOnly));
        EXPECT_TRUE(installer.readAll() == DemoInstaller());
    }
    // These options hold the versions of the two auxiliary packages just fetched; the second run
    // below compares against them and so offers nothing.
    EXPECT_EQ(Option("restorator.zip"), "2");
    EXPECT_EQ(Option("support.zip"), "2");
    // Once fetched, nothing is offered again.
    page->mLog->clear();
    // A second run that must end after the update check without handing anything to the installer,
    // so installerLines still holds only the first run's line.
    page->aStart->trigger();
    EXPECT_EQ(LogLines().mid(LogLines().size() - 2),
              QStringList({"Проверяем обновления", "СИНХРОНИЗАЦИЯ ЗАВЕРШЕНА"}));
    EXPECT_EQ(installerLines.size(), 1);

    const QString target = ProgramDir() + "/DownLoad/DataFromServer.cod";
    // The save dialog is answered in advance with the target path, because the action asks for it
    // while it runs.
    prompter.AnswerSaveFile(target);
    page->aLoadFromFile->trigger();
    EXPECT_EQ(LogLines().value(LogLines().size() - 1), "ФАЙЛ ВОССТАНОВЛЕНИЯ ПОЛУЧЕН.");
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString name;
    // The restore file is encrypted with the workstation key. After decryption its first ZIP
    // member is the XML data packet; the member's name is read into name but not checked.
    const QByteArray packet =
        platform::zip::ReadFirstMember(DecryptBytes(file.readAll(), WorkstationKey), &name);
    const TXmlReadResult xml = ReadXml(packet);
    ASSERT_TRUE(xml.ok) << xml.error.toStdString();
    EXPECT_EQ(xml.root.tag, "dataPacket");
    EXPECT_EQ(xml.root.Children("row").size(), 1);

    // Another workstation's key is refused.
    page->mLog->clear();
    // A key of the same length as the demo key, so only its value differs.
    WorkstationKey = "AnotherWorkstationKey00000000000";
    page->aStart->trigger();
    // The whole log of this run is the refusal followed by the closing line: the run still ends
    // normally rather than with the error line checked earlier.
    EXPECT_EQ(LogLines(), QStringList({"Рабочее место не зарегистрировано", "СИНХРОНИЗАЦИЯ ЗАВЕРШЕНА"}));
}

} // namespace
