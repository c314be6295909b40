#include "RollbackFixture.h"

#include "TestFiles.h"
#include "uDataQVSchema.h"

#include "Paths.h"
#include "InstallSettings.h"
#include "Connection.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>

namespace rollbacktest {

int64_t Day(int year, int month, int day) {
    return QDate(1899, 12, 30).daysTo(QDate(year, month, day));
}

void RollbackFixture::SetUp() {
    dir_ = std::make_unique<QTemporaryDir>(qvtest::TestRoot() + QStringLiteral("/rollback-XXXXXX"));
    ASSERT_TRUE(dir_->isValid());
    ASSERT_TRUE(QDir().mkpath(ProgramDir() + QStringLiteral("/data")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/Corvane.ini"),
                            ProgramDir() + QStringLiteral("/Corvane.ini")));
    const QString program = ProgramDir() + QStringLiteral("/Thornwick");
    ASSERT_TRUE(QFile::copy(QStringLiteral(THORNWICK_PROGRAM), program));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));
    eventFile_ = dir_->path() + QStringLiteral("/events.jsonl");
    qputenv(platform::eventlog::kFileSinkVariable, QFile::encodeName(eventFile_));
    platform::paths::SetProgramFolder(ProgramDir());
    platform::InstallSettings::Reload();
    MakeWorkCopy();
}

void RollbackFixture::TearDown() {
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
    QFile::remove(WorkCopy());
    platform::sqlite::Connection db;
    db.Open(WorkCopy());
    db.Exec(QStringLiteral("PRAGMA synchronous=OFF"));
    db.StartTransaction();
    for (const QString& statement : qvschema::CreateStatements())
        db.Exec(statement);
    db.Commit();
}

void RollbackFixture::SetImportTraces(const QString& value) const {
    QFile delivered(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/Corvane.ini"));
    ASSERT_TRUE(delivered.open(QIODevice::ReadOnly));
    QByteArray text = delivered.readAll();
    const qsizetype at = text.indexOf("\nImportTraces=");
    ASSERT_GE(at, 0);
    const qsizetype end = text.indexOf('\n', at + 1);
    text.replace(at + 1, (end < 0 ? text.size() : end) - at - 1, "ImportTraces=" + value.toUtf8());
    QFile ini(ProgramDir() + QStringLiteral("/Corvane.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(text);
    ini.close();
    platform::InstallSettings::Reload();
}

QString RollbackFixture::WriteXml(const QString& name, const QByteArray& xml) const {
    const QString path = ProgramDir() + QStringLiteral("/") + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(xml);
    return path;
}

TProgramRun RollbackFixture::Run(const QString& commandLine) const {
    QProcess p;
    p.start(ProgramDir() + QStringLiteral("/Thornwick"), {commandLine});
    TProgramRun run;
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = p.exitCode();
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

QString RollbackFixture::Sql(const QString& statement) const {
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-separator"),
                                        QStringLiteral("|"), WorkCopy(), statement});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QList<platform::eventlog::Record> RollbackFixture::Events() const {
    return platform::eventlog::ReadFile(eventFile_);
}

void RollbackFixture::ClearEvents() const {
    QFile::remove(eventFile_);
}

} // namespace rollbacktest
