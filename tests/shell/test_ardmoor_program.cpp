// The workstation program itself, run as a separate process from a prepared program folder
// under the offscreen platform: it logs the user on through the dialog library's script, takes
// the database, and on the termination signal closes its main window and shuts down.
// Also the demo identity tool, whose output the workstation must accept.

#include "StartupFixture.h"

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

#include <csignal>
#include <gtest/gtest.h>

using namespace shelltest;

namespace {

bool CopyExecutable(const QString& from, const QString& to) {
    QFile::remove(to);
    if (!QFile::copy(from, to)) {
        return false;
    }
    return QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
}

class ArdmoorProgram : public StartupFixture {};

TEST_F(ArdmoorProgram, LogsOnTakesTheDatabaseAndShutsDownOnTheTerminationSignal) {
    WriteIdentity();
    PrepareDatabase();
    WriteUsers({{QStringLiteral("Админ"), QStringLiteral("1")}});
    // The program folder is the folder of the running program: the program and its makers'
    // library are copied into the prepared folder.
    const QString program = ProgramDir() + QStringLiteral("/Ardmoor");
    ASSERT_TRUE(CopyExecutable(QStringLiteral(ARDMOOR_PROGRAM), program));
    ASSERT_TRUE(QDir().mkpath(ProgramDir() + QStringLiteral("/Palvaro")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(PVDIALOGS_LIBRARY),
                            ProgramDir() + QStringLiteral("/Palvaro/libpvDialogs.so")));
    AnswerLogon(QStringLiteral("Админ"), QStringLiteral("1"));

    QProcess ardmoor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    ardmoor.setProcessEnvironment(env);
    ardmoor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ardmoor.start(program, {});
    ASSERT_TRUE(ardmoor.waitForStarted(10000));

    // The lock is the last thing taken before the message loop runs.
    QString held;
    QElapsedTimer waited;
    waited.start();
    while (held.isEmpty() && waited.elapsed() < 30000 && ardmoor.state() == QProcess::Running) {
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
    ASSERT_EQ(ardmoor.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(ardmoor.processId()), SIGTERM);
    ASSERT_TRUE(ardmoor.waitForFinished(30000));
    EXPECT_EQ(ardmoor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ardmoor.exitCode(), 0);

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
