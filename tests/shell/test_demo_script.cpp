// The demo's start script (scripts/demo-folder.sh, the second half of the README's run command)
// on a prepared program folder, headless: it starts the demo central server and the workstation,
// and the server keeps answering while the workstation ends for an update and the installer
// starts it again; the script ends, and the server with it, once no workstation of the folder runs.

#include "StartupFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <functional>
#include <gtest/gtest.h>

using namespace shelltest;

namespace {

bool CopyExecutable(const QString& from, const QString& to) {
    QFile::remove(to);
    return QFile::copy(from, to) &&
           QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
}

// Waits up to ms for done, polling.
bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > ms)
            return false;
        QThread::msleep(100);
    }
    return true;
}

// True when something listens on the loopback port.
bool ServerAnswers(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return connected;
}

class DemoScript : public StartupFixture {};

TEST_F(DemoScript, KeepsTheServerUpWhileTheInstallerStartsTheWorkstationAgain) {
    // BUILD/Corvane is the prepared program folder with the workstation, the installer and the
    // dialog library; its identity, database and users are there, so the script makes none.
    const QString build = QFileInfo(ProgramDir()).path() + QStringLiteral("/build");
    ASSERT_TRUE(QDir().mkpath(build));
    ASSERT_TRUE(QFile::link(QDir(ProgramDir()).canonicalPath(), build + QStringLiteral("/Corvane")));
    const QString folder = QDir(ProgramDir()).canonicalPath();
    WriteIdentity();
    PrepareDatabase();
    WriteUsers({{QStringLiteral("Админ"), QStringLiteral("1")}});
    ASSERT_TRUE(CopyExecutable(QStringLiteral(ARDMOOR_PROGRAM), folder + QStringLiteral("/Ardmoor")));
    ASSERT_TRUE(CopyExecutable(QStringLiteral(KESSLY_PROGRAM), folder + QStringLiteral("/Kessly")));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Palvaro")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(PVDIALOGS_LIBRARY), folder + QStringLiteral("/Palvaro/libpvDialogs.so")));
    // Two starts, two logons.
    AnswerLogon(QStringLiteral("Админ"), QStringLiteral("1"));
    AnswerLogon(QStringLiteral("Админ"), QStringLiteral("1"));

    QProcess demo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    demo.setProcessEnvironment(env);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    // Whatever happens below, nothing of the demo outlives the test: the programs of the folder
    // end on the signal (the script then ends its server), the script last.
    const struct Cleanup {
        QString folder;
        QProcess& demo;
        ~Cleanup() {
            for (const QString& program : {QStringLiteral("/Kessly"), QStringLiteral("/Ardmoor")})
                for (qint64 pid : ProcessesOf(folder + program))
                    ::kill(static_cast<pid_t>(pid), SIGTERM);
            if (!demo.waitForFinished(20000))
                demo.kill();
        }
    } cleanup{folder, demo};
    demo.start(QStringLiteral("bash"), {QStringLiteral(CORVANE_SOURCE_DIR "/scripts/demo-folder.sh"), build});
    ASSERT_TRUE(demo.waitForStarted(10000));
    const QString workstation = folder + QStringLiteral("/Ardmoor");
    const auto output = [&demo] { return demo.readAll().toStdString(); };

    // The workstation reaches its message loop; the server answers on the port it wrote.
    ASSERT_TRUE(WaitFor(
        [&] {
            try {
                return demo.state() == QProcess::Running && !NetGuid().isEmpty();
            } catch (const std::exception&) {
                return false; // the program is writing just now
            }
        },
        60000))
        << output();
    QFile portFile(build + QStringLiteral("/demo-server/port"));
    ASSERT_TRUE(portFile.open(QIODevice::ReadOnly));
    const int port = portFile.readAll().trimmed().toInt();
    ASSERT_GT(port, 0);
    EXPECT_TRUE(ServerAnswers(port));
    const QList<qint64> first = ProcessesOf(workstation);
    ASSERT_EQ(first.size(), 1);

    // The update: the installer is started, the workstation ends; the installer waits for its
    // end and starts it again.
    ASSERT_TRUE(QProcess::startDetached(folder + QStringLiteral("/Kessly"), {}, folder));
    ::kill(static_cast<pid_t>(first[0]), SIGTERM);
    ASSERT_TRUE(WaitFor(
        [&] {
            const QList<qint64> now = ProcessesOf(workstation);
            return now.size() == 1 && now[0] != first[0] && script->PendingAnswers() == 0;
        },
        60000))
        << "the installer did not start the workstation again: " << output();
    ASSERT_TRUE(WaitFor(
        [&] {
            try {
                return !NetGuid().isEmpty();
            } catch (const std::exception&) {
                return false;
            }
        },
        60000));
    EXPECT_EQ(demo.state(), QProcess::Running) << output();
    EXPECT_TRUE(ServerAnswers(port)) << "the demo server went with the first workstation";

    // The workstation the installer started ends: the script ends and takes the server along.
    const QList<qint64> second = ProcessesOf(workstation);
    ASSERT_EQ(second.size(), 1);
    ::kill(static_cast<pid_t>(second[0]), SIGTERM);
    ASSERT_TRUE(demo.waitForFinished(60000)) << output();
    EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(WaitFor([&] { return !ServerAnswers(port); }, 10000)) << "the demo server outlived the script";
    EXPECT_TRUE(ProcessesOf(folder + QStringLiteral("/Kessly")).isEmpty());
}

} // namespace
