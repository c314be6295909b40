/*
 * Copies the program and its dialog library into a folder, then runs the program there as a child
 * QProcess with the driver library preloaded and its control variables set in the environment.
 * Start removes the old done file before launching, so WaitForFile(DoneFile()) only sees a file
 * from this run. StartScript does the same for the record file, writes the step file, and then
 * hands over to Start. After the run, Record splits the record file into tab-separated fields, and
 * Boxes and RecordText both read from it. The destructor kills a child that is still running, so
 * no process outlives the object.
 */
#include "ArdmoorChild.h"

#include "TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace qvtest {

namespace {

// The target is removed first because QFile::copy does not overwrite an existing file. The copy
// keeps its permissions and gains owner read plus extra. A failed setPermissions comes back as
// false without a test failure.
bool CopyOver(const QString& from, const QString& to, QFileDevice::Permissions extra = {}) {
    QFile::remove(to);
    if (!QFile::copy(from, to)) {
        ADD_FAILURE() << "cannot copy " << from.toStdString() << " to " << to.toStdString();
        return false;
    }
    return QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ReadOwner | extra);
}

} // namespace

bool InstallArdmoor(const QString& programFolder, const QString& program, const QString& dialogs) {
    // The dialog library goes into the Palvaro subfolder, so mkpath makes that subfolder, and the
    // program folder with it, first.
    if (!QDir().mkpath(programFolder + QStringLiteral("/Palvaro"))) {
        ADD_FAILURE() << "cannot make the makers' folder in " << programFolder.toStdString();
        return false;
    }
    // The && stops early: the library is not copied when the program copy fails. Only the program
    // gets owner execute.
    return CopyOver(program, programFolder + QStringLiteral("/Ardmoor"), QFileDevice::ExeOwner) &&
           CopyOver(dialogs, programFolder + QStringLiteral("/Palvaro/libpvDialogs.so"));
}

ArdmoorChild::ArdmoorChild(Files files, QString programFolder)
    : files_(std::move(files)), folder_(std::move(programFolder)) {}

ArdmoorChild::~ArdmoorChild() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        // The wait is capped at five seconds, so a child that ignores the kill cannot hold up
        // teardown for long.
        process_.waitForFinished(5000);
    }
}

QString ArdmoorChild::Path(const char* name) const {
    return folder_ + QLatin1Char('/') + QLatin1String(name);
}

bool ArdmoorChild::Install() {
    return InstallArdmoor(folder_, files_.program, files_.dialogs);
}

bool ArdmoorChild::Start(const QHash<QString, QString>& variables) {
    QFile::remove(DoneFile());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LD_PRELOAD"), files_.driver);
    env.insert(QStringLiteral("CORVANE_DRIVER_DONE"), DoneFile());
    // The preloaded driver comes before the sanitizer's runtime in a sanitizer build.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    // Any existing options are kept, with ':' as the separator. For example, "detect_leaks=0"
    // becomes "detect_leaks=0:verify_asan_link_order=0".
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("verify_asan_link_order=0"));
    // The caller's variables are inserted last, so they override every default set above,
    // LD_PRELOAD included.
    for (auto it = variables.begin(); it != variables.end(); ++it)
        env.insert(it.key(), it.value());
    process_.setProcessEnvironment(env);
    // The child's output goes straight to the test's own stdout and stderr, so nothing is ever
    // read from process_.
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(Path("Ardmoor"), {});
    if (!process_.waitForStarted(10000)) {
        ADD_FAILURE() << "the program did not start: " << process_.errorString().toStdString();
        return false;
    }
    return true;
}

void ArdmoorChild::WriteScript(const QStringList& steps) {
    // Every step, the last one included, ends with a newline.
    WriteFile(Path("driver.steps"), (steps.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

bool ArdmoorChild::StartScript(const QStringList& steps, const QHash<QString, QString>& variables) {
    WriteScript(steps);
    QFile::remove(Path("driver.record"));
    QHash<QString, QString> all = variables;
    all.insert(QStringLiteral("CORVANE_DRIVER_SCRIPT"), Path("driver.steps"));
    all.insert(QStringLiteral("CORVANE_DRIVER_RECORD"), Path("driver.record"));
    return Start(all);
}

bool ArdmoorChild::WaitForFile(const QString& path, int ms) {
    QElapsedTimer waited;
    waited.start();
    // The loop polls every 50 ms and also stops once the child is no longer Running. It then
    // reports only whether the file exists, so a file written just before the child exited still
    // counts.
    while (!QFile::exists(path) && waited.elapsed() < ms && process_.state() == QProcess::Running)
        QThread::msleep(50);
    return QFile::exists(path);
}

bool ArdmoorChild::WaitForEnd(int ms) {
    // A child that has already ended counts as ended without any wait.
    return process_.state() == QProcess::NotRunning || process_.waitForFinished(ms);
}

void ArdmoorChild::Terminate() {
    if (process_.state() == QProcess::Running)
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
}

QString ArdmoorChild::DoneFile() const {
    return Path("driver.done");
}

QList<QStringList> ArdmoorChild::Record() const {
    QFile file(Path("driver.record"));
    QList<QStringList> out;
    // A missing or unreadable record gives an empty list, and blank lines are dropped.
    if (file.open(QIODevice::ReadOnly))
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out << line.split(QLatin1Char('\t'));
    return out;
}

QStringList ArdmoorChild::Boxes() const {
    QStringList out;
    for (const QStringList& line : Record())
        if (line.value(0) == QLatin1String("box") || line.value(0) == QLatin1String("unexpected"))
            out << line.value(1);
    return out;
}

std::string ArdmoorChild::RecordText() const {
    QStringList out;
    for (const QStringList& line : Record())
        out << line.join(QStringLiteral(" / "));
    return out.join(QLatin1Char('\n')).toStdString();
}

} // namespace qvtest
