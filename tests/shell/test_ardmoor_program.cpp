// The workstation program itself, run as a separate process from a prepared program folder
// under the offscreen platform: it logs the user on through the dialog library's script, takes
// the database, and on the termination signal closes its main window and shuts down; after an
// export into the office it ends as well, on the signal or on the closing of its main window,
// and leaves the office running. Also the demo identity tool, whose output the workstation must
// accept.

#include "StartupFixture.h"
#include "TestOffice.h"

#include "ArdmoorChild.h"

#include "CommonQV.h"
#include "uDataQV.h"
#include "uDlgNetExit.h"

#include "Statement.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <memory>
#include <gtest/gtest.h>

using namespace shelltest;

namespace {

class ArdmoorProgram : public StartupFixture {
protected:
    void TearDown() override {
        ardmoor.reset();
        StartupFixture::TearDown();
    }
    // A program folder with the identity, a database, one user, the program and its makers'
    // library; the logon answered. False when the program could not be installed.
    bool PrepareProgramFolder() {
        WriteIdentity();
        PrepareDatabase();
        WriteUsers({{QStringLiteral("Админ"), QStringLiteral("1")}});
        ardmoor = std::make_unique<qvtest::ArdmoorChild>(
            qvtest::ArdmoorChild::Files{QStringLiteral(ARDMOOR_PROGRAM), QStringLiteral(PVDIALOGS_LIBRARY),
                                        QStringLiteral(ARDMOOR_DRIVER)},
            ProgramDir());
        AnswerLogon(QStringLiteral("Админ"), QStringLiteral("1"));
        return ardmoor->Install();
    }
    // The same with two conclusions in the database and the export templates.
    bool PrepareProgramFolderForExports() {
        const bool installed = PrepareProgramFolder();
        AddConclusion(1, 7, QStringLiteral("Админ"), 45000);
        AddConclusion(2, 7, QStringLiteral("Админ"), 45001);
        for (const QString& name : {QStringLiteral("QVMain.doc"), QStringLiteral("QVNext.doc"),
                                    QStringLiteral("список заключений.xls")})
            EXPECT_TRUE(QFile::copy(QStringLiteral(CORVANE_FOLDER "/data/") + name,
                                    DataDir() + QLatin1Char('/') + name))
                << name.toStdString();
        return installed;
    }

    std::unique_ptr<qvtest::ArdmoorChild> ardmoor;
};

TEST_F(ArdmoorProgram, LogsOnTakesTheDatabaseAndShutsDownOnTheTerminationSignal) {
    ASSERT_TRUE(PrepareProgramFolder());
    ASSERT_FALSE(HasFailure()) << "the program folder could not be prepared";
    // The driver is given nothing to do.
    ASSERT_TRUE(ardmoor->Start());
    QProcess& process = ardmoor->Process();

    // The lock is the last thing taken before the message loop runs.
    QString held;
    QElapsedTimer waited;
    waited.start();
    while (held.isEmpty() && waited.elapsed() < 30000 && process.state() == QProcess::Running) {
        QThread::msleep(50);
        try {
            held = NetGuid();
        } catch (const std::exception&) {
            // the program is writing just now
        }
    }
    ASSERT_FALSE(held.isEmpty()) << "the program did not reach its message loop";
    EXPECT_EQ(held.size(), 38);
    EXPECT_NE(held, InstanceGuidText()) << "the lock carries the program's own GUID";
    QThread::msleep(200);
    ASSERT_EQ(process.state(), QProcess::Running);

    ardmoor->Terminate();
    ASSERT_TRUE(ardmoor->WaitForEnd(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);

    EXPECT_EQ(NetGuid(), QString());
    const QList<uint32_t> ids = EventIds();
    ASSERT_FALSE(ids.isEmpty());
    EXPECT_EQ(ids.first(), 0x40000201u);
    EXPECT_TRUE(ids.contains(0x40007212u)) << "logon accepted";
    EXPECT_FALSE(ids.contains(0x40000103u)) << "no error";
    EXPECT_EQ(ids.last(), 0x40000207u);
    EXPECT_EQ(script->PendingAnswers(), 0);
    ASSERT_EQ(script->Record().size(), 1);
    EXPECT_EQ(script->Record()[0][QStringLiteral("result")].toInt(), 1);
    EXPECT_EQ(ReadUsers().size(), 1);
}

// A run that worked with the office ends as every run does: the office layer lets go of the office
// (which goes on, with the documents the user got) before the process ends, and the program exits
// with 0 after its stop event, whether the signal or the user closes the main window.
TEST_F(ArdmoorProgram, AfterAnExportEndsWithItsShutDownAndLeavesTheOfficeRunning) {
    const std::shared_ptr<platform::office::OfficeSession> office = testoffice::Session();
    const struct {
        const char* action;
        bool closeWindow; // else the termination signal
        bool logsFailure; // the list export before any search stops at the conditions
    } cases[] = {
        {"aExportToWord", false, false},
        {"aExportToWord", true, false},
        {"aPasteList", false, true},
        {"aPasteList", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + (c.closeWindow ? ", window closed" : ", signal"));
        QDir(ProgramDir()).removeRecursively();
        QDir().mkpath(DataDir());
        ASSERT_TRUE(QFile::copy(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/data/Package.cod"),
                                DataDir() + QStringLiteral("/Package.cod")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/Corvane.ini"),
                                ProgramDir() + QStringLiteral("/Corvane.ini")));
        CloseDb();
        ClearEvents();
        ASSERT_TRUE(PrepareProgramFolderForExports());

        QHash<QString, QString> driver{{QStringLiteral("CORVANE_OFFICE_PIPE"), office->Start().pipeName},
                                       {QStringLiteral("CORVANE_DRIVER_ACTION"), QLatin1String(c.action)}};
        if (c.closeWindow)
            driver.insert(QStringLiteral("CORVANE_DRIVER_THEN"), QStringLiteral("close"));
        ASSERT_TRUE(ardmoor->Start(driver));
        QProcess& process = ardmoor->Process();

        ASSERT_TRUE(ardmoor->WaitForFile(ardmoor->DoneFile(), 120000)) << "the export did not run";
        if (!c.closeWindow) {
            ASSERT_EQ(process.state(), QProcess::Running);
            ardmoor->Terminate();
        }
        ASSERT_TRUE(ardmoor->WaitForEnd(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "signal " << process.exitCode();
        EXPECT_EQ(process.exitCode(), 0);

        const QList<uint32_t> ids = EventIds();
        ASSERT_FALSE(ids.isEmpty());
        EXPECT_EQ(ids.first(), 0x40000201u);
        EXPECT_EQ(ids.contains(0x40000103u), c.logsFailure);
        EXPECT_EQ(ids.last(), 0x40000207u);
        EXPECT_EQ(NetGuid(), QString());
        // The office was let go, not ended.
        EXPECT_TRUE(office->Alive());
    }
}

TEST_F(ArdmoorProgram, DemoIdentityIsEncipheredWithTheFolderKeyAndAccepted) {
    const QString plain = QStringLiteral(CORVANE_SOURCE_DIR "/tools/demo/identity.xml");
    QProcess tool;
    tool.start(QStringLiteral(MAKE_DEMO_IDENTITY), {plain, ProgramDir()});
    ASSERT_TRUE(tool.waitForFinished(30000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const QString icod = DataDir() + QStringLiteral("/i.cod");
    ASSERT_TRUE(QFile::exists(icod));

    QFile source(plain);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray xml = source.readAll();
    QFile written(icod);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.size(), xml.size());
    EXPECT_NE(written.readAll(), xml);

    // Deciphered by a cipher we did not write, with the key and IV of the folder's Corvane.ini.
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (!openssl.isEmpty()) {
        QProcess dec;
        dec.start(openssl,
                  {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cfb8"),
                   QStringLiteral("-K"),
                   QString::fromLatin1(QByteArray("B7E29A4C0D5F18E6A3C94B07F2D6815E").toHex()),
                   QStringLiteral("-iv"), QString::fromLatin1(QByteArray("9051836274610583").toHex()),
                   QStringLiteral("-in"), icod});
        ASSERT_TRUE(dec.waitForFinished(30000));
        EXPECT_EQ(dec.readAllStandardOutput(), xml);
    }

    // The workstation reads it.
    auto dm = MakeDM();
    EXPECT_FALSE(BlockedMode);
    EXPECT_EQ(ChamberCode, 7);
    EXPECT_EQ(WorkstationNumber, 3);
    EXPECT_EQ(ChamberName, QString::fromUtf8("Демонстрационная палата"));
    EXPECT_EQ(ServerUrl, QByteArray("https://127.0.0.1:8443/"));
    EXPECT_EQ(WorkstationKey.size(), 32);
    EXPECT_FALSE(UsersOld);
    dm.reset();

    // Input the workstation would refuse is refused by the tool, and nothing is written.
    QFile::remove(icod);
    const QString bad = QFileInfo(ProgramDir()).path() + QStringLiteral("/bad.xml");
    QFile badFile(bad);
    ASSERT_TRUE(badFile.open(QIODevice::WriteOnly));
    badFile.write("<icod Name=\"i.cod\" Ver=\"1\"><vrkNumber>7</vrkNumber></icod>");
    badFile.close();
    tool.start(QStringLiteral(MAKE_DEMO_IDENTITY), {bad, ProgramDir()});
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 1);
    EXPECT_FALSE(QFile::exists(icod));
}

TEST_F(ArdmoorProgram, DemoFolderHasARangeThatAdmitsANewConclusionAndHoldsItsConclusions) {
    QProcess tool;
    tool.start(QStringLiteral(MAKE_DEMO_IDENTITY),
               {QStringLiteral(CORVANE_SOURCE_DIR "/tools/demo/identity.xml"), ProgramDir()});
    ASSERT_TRUE(tool.waitForFinished(30000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    tool.start(QStringLiteral(MAKE_DEMO_CONCLUSIONS), {ProgramDir()});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();

    auto dm = MakeDM();
    ASSERT_FALSE(BlockedMode);
    dm->LoadAll();
    ASSERT_FALSE(BlockedMode);
    EXPECT_GT(ReferenceMax, ReferenceMin);
    // Every demo conclusion, the project included, is numbered inside the range.
    platform::sqlite::Statement rows(dm->ASQLite3DBd, QStringLiteral("select NumNum, status from mcod"));
    int count = 0;
    bool project = false;
    while (rows.Step()) {
        ++count;
        const int64_t serial = rows.ColumnInt64(0);
        EXPECT_GE(serial, int64_t(ReferenceMin));
        EXPECT_LE(serial, int64_t(ReferenceMax));
        project = project || rows.ColumnInt64(1) == 6;
    }
    EXPECT_GT(count, 0);
    EXPECT_TRUE(project);
    // "Новый" finds a free serial number without asking the administrator for a range.
    prompter.Clear();
    dm->SetMaxIdToTag();
    EXPECT_GE(dm->ASQM.Tag, int64_t(ReferenceMin));
    EXPECT_LE(dm->ASQM.Tag, int64_t(ReferenceMax));
    EXPECT_TRUE(prompter.Calls().isEmpty());
    // The list export has its heading.
    QString heading;
    dm->ReadPhrase(42, heading);
    EXPECT_EQ(heading, QStringLiteral("Список заключений"));
    dm.reset();

    // A range the administrator set stays when the tool runs again.
    {
        auto again = MakeDM();
        again->LoadAll();
        again->SaveOption(QStringLiteral("COMMON_USER"), QStringLiteral("ReferenceMin"),
                          QStringLiteral("000100"));
        again->SaveOption(QStringLiteral("COMMON_USER"), QStringLiteral("ReferenceMax"),
                          QStringLiteral("000200"));
    }
    tool.start(QStringLiteral(MAKE_DEMO_CONCLUSIONS), {ProgramDir()});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0);
    EXPECT_EQ(Option(QStringLiteral("COMMON_USER"), QStringLiteral("ReferenceMin")),
              QStringLiteral("000100"));
    EXPECT_EQ(Option(QStringLiteral("COMMON_USER"), QStringLiteral("ReferenceMax")),
              QStringLiteral("000200"));
    auto last = MakeDM();
    last->LoadAll();
    platform::sqlite::Statement headings(last->ASQLite3DBd,
                                         QStringLiteral("select count(*) from Phrase where stype = 42"));
    ASSERT_TRUE(headings.Step());
    EXPECT_EQ(headings.ColumnInt64(0), 1);
}

} // namespace
