// The termination signal while a synchronisation request is under way: the workstation runs
// its message loop as the program does (the signal closes the main window), the loopback
// central server answers the hello a byte at a time, and the signal ends the request, the run
// and the program within a second, with the whole shut-down.

#include "StartupFixture.h"

#include "CommonQV.h"
#include "uDlgNetExit.h"
#include "uFormMain.h"
#include "uFormSync.h"

#include "InstallSettings.h"
#include "LoopbackServer.h"

#include <QAction>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace shelltest;

namespace {

class SyncTermination : public StartupFixture {};

TEST_F(SyncTermination, TheSignalEndsARequestUnderWayAndTheProgram) {
    QTemporaryDir serverDir(QDir::tempPath() + QStringLiteral("/syncterm-XXXXXX"));
    ASSERT_TRUE(serverDir.isValid());
    LoopbackServer server(serverDir.path() + QStringLiteral("/server"),
                          serverDir.path() + QStringLiteral("/ca"));
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    server.WriteScript(
        {{"/sync/hello", QJsonObject{{"body", QString(3000, QLatin1Char('x'))}, {"trickle_ms", 100}}}});

    qvtest::Identity identity;
    identity.url = QStringLiteral("https://127.0.0.1:%1/srv/").arg(server.Port());
    WriteIdentity(identity);
    PrepareDatabase();
    WriteUsers({{QStringLiteral("Админ"), QStringLiteral("1")}});
    AnswerLogon(QStringLiteral("Админ"), QStringLiteral("1"));
    // The workstation trusts the server's test CA.
    ASSERT_NO_FATAL_FAILURE(TrustCa(server.CaFile()));
    platform::InstallSettings::Reload();

    // The main window's synchronisation page, as the program makes it.
    MainFormParts().FormSync = [](TMainServices& main) { return MakeFormSyncPage(main, InstanceGuidText()); };
    hooks.CloseOnTerminationSignal = true;
    QElapsedTimer sinceSignal;
    qint64 runEndedAfter = -1;
    QString log;
    inLoop = [&](TfMainForm& form) {
        form.aSync->trigger();
        auto* page = form.findChild<QWidget*>(QStringLiteral("FormSync"));
        ASSERT_NE(page, nullptr);
        auto* start = page->findChild<QAction*>(QStringLiteral("aStart"));
        auto* memo = page->findChild<QPlainTextEdit*>(QStringLiteral("mLog"));
        ASSERT_NE(start, nullptr);
        ASSERT_NE(memo, nullptr);
        // 500 ms after the hello came in, the signal arrives.
        QElapsedTimer requested;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!requested.isValid() && !server.Requests().isEmpty())
                requested.start();
            if (requested.isValid() && !sinceSignal.isValid() && requested.elapsed() >= 500) {
                sinceSignal.start();
                ::kill(::getpid(), SIGTERM);
            }
        });
        watch.start(20);
        start->trigger();
        watch.stop();
        runEndedAfter = sinceSignal.isValid() ? sinceSignal.elapsed() : -1;
        log = memo->toPlainText();
    };
    QElapsedTimer whole;
    whole.start();
    EXPECT_EQ(Run(), 0);
    MainFormParts() = {};

    ASSERT_TRUE(sinceSignal.isValid()) << "the hello never came in";
    EXPECT_GE(runEndedAfter, 0);
    EXPECT_LT(runEndedAfter, 1000);
    // The program ended too (the answer alone would take five minutes).
    EXPECT_LT(sinceSignal.elapsed(), 5000);
    EXPECT_FALSE(report.Failed);
    EXPECT_FALSE(report.EndedAtOnce);
    EXPECT_EQ(log, QStringLiteral("Зафиксирована ошибка синхронизации.\nСИНХРОНИЗАЦИЯ ЗАВЕРШЕНА"));
    // The whole shut-down ran: the network lock is given back, the stop event written.
    EXPECT_EQ(NetGuid(), QString());
    const QList<uint32_t> ids = EventIds();
    ASSERT_FALSE(ids.isEmpty());
    EXPECT_EQ(ids.last(), 0x40000207u);
    EXPECT_TRUE(ids.contains(0x40000103u)) << "the run's failure is logged";
    // The signal asked nothing and the interruption is written.
    EXPECT_TRUE(prompter.TextsOf(platform::PromptKind::MessageBox).isEmpty());
    EXPECT_EQ(ids.count(0x40007501u), 1) << "the interrupted run is written";
}

} // namespace
