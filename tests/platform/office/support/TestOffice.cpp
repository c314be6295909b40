/*
 * Starts office sessions for tests and shares one of them across the whole test program. Session()
 * starts the shared office on first use under the mutex, records its process id for the signal
 * handlers and makes it the current session. The registered environment's TearDown terminates it
 * when the run ends. StartOf gives each named office its own profile folder, log file and pipe
 * name under one folder per test process.
 */
#include "TestOffice.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QUuid>

#include <csignal>
#include <mutex>

#include <signal.h>
#include <unistd.h>

using platform::office::OfficeSession;
using platform::office::OfficeStart;

namespace testoffice {

namespace {

std::mutex mutex;
std::shared_ptr<OfficeSession> session;
QString folder;
// Read by the signal handler, hence volatile; zero means there is no office to kill.
volatile pid_t officeGroup = 0;

// A crash or a kill of the test program takes its office along.
void EndOfficeOnSignal(int sig) {
    if (officeGroup > 0)
        kill(-officeGroup, SIGKILL);
    // Restoring the default action and raising again lets the test program still end by the
    // original signal once the office group is killed.
    signal(sig, SIG_DFL);
    raise(sig);
}

void CopyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    const QDir source(from);
    for (const QFileInfo& info :
         source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = to + QLatin1Char('/') + info.fileName();
        if (info.isDir())
            CopyTree(info.filePath(), target);
        else
            QFile::copy(info.filePath(), target);
    }
}

class OfficeEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        std::lock_guard lock(mutex);
        if (session) {
            platform::office::SetCurrentSession(nullptr);
            session->Terminate();
            session.reset();
        }
        // Cleared so a later signal sends nothing to the group of an office that has already
        // ended.
        officeGroup = 0;
    }
};

// Runs during static initialisation, so the environment exists before any test starts; gtest takes
// ownership of it.
const bool registered = [] {
    ::testing::AddGlobalTestEnvironment(new OfficeEnvironment);
    return true;
}();

} // namespace

QString Folder() {
    // Built once per process: the pid plus eight hex digits of a fresh UUID keep concurrent runs
    // apart, and any leftover folder of that name is emptied first.
    static const QString made = [] {
        const QString f = qvtest::TestRoot() + QStringLiteral("/office-") + QString::number(getpid()) +
                          QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(8);
        QDir(f).removeRecursively();
        QDir().mkpath(f);
        return f;
    }();
    return made;
}

namespace {
OfficeStart StartOf(const QString& name) {
    const QString base = Folder() + QLatin1Char('/') + name;
    const QString seed = QStringLiteral(CORVANE_BINARY_DIR "/office-profile-seed");
    if (QDir(seed).exists())
        CopyTree(seed, base + QStringLiteral("/profile"));
    OfficeStart start;
    // For name "office" in folder office-1234-ab12cd34 this gives
    // corvane_test_office-1234-ab12cd34_office, so no two test processes share a pipe.
    start.pipeName = QStringLiteral("corvane_test_") + QFileInfo(Folder()).fileName() + QLatin1Char('_') + name;
    start.profileFolder = base + QStringLiteral("/profile");
    start.headless = true;
    start.ownProcess = true;
    start.logFile = base + QStringLiteral(".log");
    return start;
}
} // namespace

std::shared_ptr<OfficeSession> StartOffice(const QString& name) {
    return OfficeSession::Open(StartOf(name));
}

std::shared_ptr<OfficeSession> StartOfficeWithWindows(const QString& name, const QByteArray& display) {
    OfficeStart start = StartOf(name);
    start.headless = false;
    // The office takes its display from the environment it is started with.
    const QByteArray before = qgetenv("DISPLAY");
    const bool had = qEnvironmentVariableIsSet("DISPLAY");
    qputenv("DISPLAY", display);
    std::shared_ptr<OfficeSession> office;
    try {
        office = OfficeSession::Open(start);
    } catch (...) {
        // DISPLAY is restored before rethrowing, so a failed start leaves the environment
        // unchanged.
        had ? qputenv("DISPLAY", before) : qunsetenv("DISPLAY");
        throw;
    }
    had ? qputenv("DISPLAY", before) : qunsetenv("DISPLAY");
    return office;
}

std::shared_ptr<OfficeSession> Session() {
    std::lock_guard lock(mutex);
    if (session)
        return session;
    // Handlers are installed only on the first call, the one that starts the office.
    for (int sig : {SIGSEGV, SIGABRT, SIGTERM, SIGINT, SIGBUS, SIGFPE})
        std::signal(sig, EndOfficeOnSignal);
    session = StartOffice(QStringLiteral("office"));
    officeGroup = static_cast<pid_t>(session->ProcessId());
    platform::office::SetCurrentSession(session);
    return session;
}

} // namespace testoffice
