/*
 * Support code for the restore importer's tests, which run the built importer as a separate
 * process against a temporary program folder and check what it leaves behind. SetUp builds that
 * folder with the delivered ini, a copy of the program and an empty work copy, and points the
 * event log at a test file through an environment variable that child processes inherit. Tests
 * then write XML files, run the program through Run or RunMeasured, and inspect the work copy
 * through the sqlite3 tool and the event file. Free helpers compare inputs against Python's expat
 * parser and build encoded or hex-encoded texts.
 */
#include "RollbackFixture.h"

#include "TestFiles.h"
#include "uDataQVSchema.h"

#include "Paths.h"
#include "InstallSettings.h"
#include "Connection.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringEncoder>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the measured child gets this process's environment, including the
// event-log variable set in SetUp.
extern char** environ;

namespace rollbacktest {

int64_t Day(int year, int month, int day) {
    // Counts from 30 December 1899, so Day(1900, 1, 1) is 2 and earlier dates are negative.
    return QDate(1899, 12, 30).daysTo(QDate(year, month, day));
}

// One python3 run handles every path in argument order and prints one line per file: a JSON array
// of rows, or null when parsing throws. Only "row" elements directly under the root count, and
// only titles at exactly row/uGoodsList/commodity; a commodity without a title gives "".
QList<std::optional<QList<TPythonRow>>> PythonReads(const QStringList& paths) {
    QProcess p;
    p.start(QStringLiteral("python3"),
            QStringList{QStringLiteral("-c"),
                        QStringLiteral("import json, sys, xml.sax\n"
                                       "class Rows(xml.sax.ContentHandler):\n"
                                       "    def __init__(self):\n"
                                       "        super().__init__()\n"
                                       "        self.path, self.rows = [], []\n"
                                       "    def startElement(self, name, attrs):\n"
                                       "        self.path.append(name)\n"
                                       "        if len(self.path) == 2 and name == 'row':\n"
                                       "            self.rows.append({'attributes': dict(attrs.items()), 'titles': []})\n"
                                       "        if self.path[1:] == ['row', 'uGoodsList', 'commodity']:\n"
                                       "            self.rows[-1]['titles'].append(attrs.get('title', ''))\n"
                                       "    def endElement(self, name):\n"
                                       "        self.path.pop()\n"
                                       "for path in sys.argv[1:]:\n"
                                       "    rows = Rows()\n"
                                       "    try:\n"
                                       "        xml.sax.parse(path, rows)\n"
                                       "        print(json.dumps(rows.rows))\n"
                                       "    except Exception:\n"
                                       "        print('null')\n")} +
                paths);
    // Five minutes for the whole batch of files.
    EXPECT_TRUE(p.waitForFinished(300000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    QList<std::optional<QList<TPythonRow>>> files;
    // The last newline leaves an empty trailing piece, which is skipped.
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument json = QJsonDocument::fromJson(line);
        // A "null" line yields a null document, which marks the file as refused.
        if (json.isNull()) {
            files << std::nullopt;
            continue;
        }
        QList<TPythonRow> rows;
        for (const QJsonValue& r : json.array()) {
            TPythonRow row;
            const QJsonObject attributes = r[QStringLiteral("attributes")].toObject();
            for (auto a = attributes.begin(); a != attributes.end(); ++a)
                row.attributes.insert(a.key(), a.value().toString());
            for (const QJsonValue& title : r[QStringLiteral("titles")].toArray())
                row.titles << title.toString();
            rows << row;
        }
        files << rows;
    }
    // One entry per path is required, so the results can be matched to paths by index.
    EXPECT_EQ(files.size(), paths.size());
    return files;
}

QList<bool> ExpatAccepts(const QStringList& paths) {
    QList<bool> verdicts;
    // A file counts as accepted when it parsed, even with zero rows.
    for (const auto& file : PythonReads(paths))
        verdicts << file.has_value();
    return verdicts;
}

QByteArray Encoded(const QString& text, const char* encoding) {
    const bool utf16 = QByteArray(encoding).startsWith("UTF-16");
    // Only the UTF-16 variants get a byte order mark; every other encoding is written without
    // flags.
    QStringEncoder encoder(encoding, utf16 ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    // An encoding name the converter does not know fails the test here.
    EXPECT_TRUE(encoder.isValid()) << encoding;
    const QByteArray bytes = encoder(text);
    // Characters the target encoding cannot represent set the error flag.
    EXPECT_FALSE(encoder.hasError()) << encoding;
    return bytes;
}

QString WideHex(const QString& text) {
    // The in-memory UTF-16 units are taken byte for byte, so on a little-endian host "A" (0x0041)
    // gives "4100".
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2).toHex().toUpper());
}

void RollbackFixture::SetUp() {
    // Each test gets its own folder, which is removed with dir_ in TearDown.
    dir_ = std::make_unique<QTemporaryDir>(qvtest::TestRoot() + QStringLiteral("/rollback-XXXXXX"));
    ASSERT_TRUE(dir_->isValid());
    ASSERT_TRUE(QDir().mkpath(ProgramDir() + QStringLiteral("/data")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/Corvane.ini"),
                            ProgramDir() + QStringLiteral("/Corvane.ini")));
    const QString program = ProgramDir() + QStringLiteral("/Thornwick");
    ASSERT_TRUE(QFile::copy(QStringLiteral(THORNWICK_PROGRAM), program));
    // Makes sure the owner can execute the copy.
    ASSERT_TRUE(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));
    eventFile_ = dir_->path() + QStringLiteral("/events.jsonl");
    // The variable is set before the settings reload and before any program runs, so this process
    // and every child write events to the test's file.
    qputenv(platform::eventlog::kFileSinkVariable, QFile::encodeName(eventFile_));
    platform::paths::SetProgramFolder(ProgramDir());
    platform::InstallSettings::Reload();
    MakeWorkCopy();
}

void RollbackFixture::TearDown() {
    // Undoes SetUp's global settings before the folder they point at is deleted.
    platform::paths::SetProgramFolder(QString());
    platform::InstallSettings::Reload();
    qunsetenv(platform::eventlog::kFileSinkVariable);
    dir_.reset();
}

QString RollbackFixture::ProgramDir() const {
    return dir_->path() + QStringLiteral("/program");
}

QString RollbackFixture::WorkCopy() const {
    return ProgramDir() + QStringLiteral("/data/temp.sqb");
}

void RollbackFixture::MakeWorkCopy() const {
    // The old file is removed so that the schema is created in a brand-new file.
    QFile::remove(WorkCopy());
    platform::sqlite::Connection db;
    db.Open(WorkCopy());
    // Skips syncing to disk, and the single transaction commits every create statement together.
    db.Exec(QStringLiteral("PRAGMA synchronous=OFF"));
    db.StartTransaction();
    for (const QString& statement : qvschema::CreateStatements())
        db.Exec(statement);
    db.Commit();
}

void RollbackFixture::SetImportTraces(const QString& value) const {
    // Starts from the delivered file each time, so successive calls replace rather than stack
    // their values.
    QFile delivered(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/Corvane.ini"));
    ASSERT_TRUE(delivered.open(QIODevice::ReadOnly));
    QByteArray text = delivered.readAll();
    // Matching on a preceding newline means the key is not found on the file's first line.
    const qsizetype at = text.indexOf("\nImportTraces=");
    ASSERT_GE(at, 0);
    const qsizetype end = text.indexOf('\n', at + 1);
    // Replaces the whole line after the newline, up to the next newline or the end of the file.
    // For "\nImportTraces=0\n" with at = 10, the range starts at 11 and runs to the newline.
    text.replace(at + 1, (end < 0 ? text.size() : end) - at - 1, "ImportTraces=" + value.toUtf8());
    QFile ini(ProgramDir() + QStringLiteral("/Corvane.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(text);
    ini.close();
    // The program reads the new value only after this reload.
    platform::InstallSettings::Reload();
}

QString RollbackFixture::WriteXml(const QString& name, const QByteArray& xml) const {
    const QString path = ProgramDir() + QStringLiteral("/") + name;
    QFile file(path);
    // An existing file of that name is overwritten; the QFile closes and flushes it when it goes
    // out of scope.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(xml);
    return path;
}

TProgramRun RollbackFixture::Run(const QString& commandLine) const {
    QProcess p;
    p.start(ProgramDir() + QStringLiteral("/Thornwick"), {commandLine});
    TProgramRun run;
    // On timeout or a crash the result keeps exitCode -1 and empty outputs.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = p.exitCode();
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

TProgramRun RollbackFixture::RunMeasured(const QString& commandLine, long& peakKilobytes) const {
    // Stays -1 unless the child is spawned and exits normally.
    peakKilobytes = -1;
    TProgramRun run;
    const QByteArray program = QFile::encodeName(ProgramDir() + QStringLiteral("/Thornwick"));
    const QByteArray argument = commandLine.toUtf8();
    const QByteArray out = QFile::encodeName(dir_->path() + QStringLiteral("/measured.out"));
    const QByteArray err = QFile::encodeName(dir_->path() + QStringLiteral("/measured.err"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to files in the test folder rather than pipes, so nothing has to be read while
    // the child runs.
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(argument.constData()), nullptr};
    // The child starts on this process's memory until it runs the program, and the system counts
    // this process's peak so far into the child's: the peak is started anew at what is resident
    // now, which the tests keep small.
    const int clear = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (clear >= 0) {
        // Retries a short or failed write up to 20 times; if the file cannot be opened, the child
        // starts without a reset.
        for (int attempt = 0; attempt < 20 && ::write(clear, "5", 1) != 1; ++attempt) {
        }
        ::close(clear);
    }
    pid_t pid = 0;
    // posix_spawn returns an error number and does not set errno; any non-zero value ends the run.
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    // wait4 returns this one child's usage; a child killed by a signal leaves peakKilobytes at -1.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
        return run;
    // On Linux, ru_maxrss is in kilobytes.
    peakKilobytes = usage.ru_maxrss;
    run.exitCode = WEXITSTATUS(status);
    QFile o(QFile::decodeName(out)), e(QFile::decodeName(err));
    if (o.open(QIODevice::ReadOnly))
        run.out = o.readAll();
    if (e.open(QIODevice::ReadOnly))
        run.err = e.readAll();
    return run;
}

void RollbackFixture::ExpectRefused(const QByteArray& file) const {
    // A fresh work copy gives a known starting state to hash.
    MakeWorkCopy();
    auto digest = [&] {
        QFile f(WorkCopy());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    };
    const QByteArray before = digest();
    const QString path = WriteXml(QStringLiteral("DataFromServer"), file);
    // The restore file has to be named DataFromServer in the program folder.
    const TProgramRun run = Run(QStringLiteral("1,1025,0,") + path);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "1025,0,1\n") << run.err.constData();
    EXPECT_TRUE(run.err.startsWith("Thornwick: Не удалось прочитать файл")) << run.err.constData();
    // A byte-for-byte hash comparison catches any write to the work copy, not only added rows.
    EXPECT_EQ(digest(), before);
    // Both tables must also be empty when seen through the sqlite3 tool.
    EXPECT_EQ(Sql("select (select count(*) from mcod) + (select count(*) from Options)"), "0");
}

QString RollbackFixture::Sql(const QString& statement) const {
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-separator"),
                                        QStringLiteral("|"), WorkCopy(), statement});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    // trimmed drops the final newline (and any outer whitespace); a query with no rows gives "".
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QList<platform::eventlog::Record> RollbackFixture::Events() const {
    return platform::eventlog::ReadFile(eventFile_);
}

void RollbackFixture::ClearEvents() const {
    // Later calls to Events then see only records written after this call.
    QFile::remove(eventFile_);
}

} // namespace rollbacktest
