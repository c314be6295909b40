// The workstation program itself, run as a child process against the loopback central server,
// offered a "program" package whose Ardmoor.exe is a Windows program (written by Info-ZIP's zip)
// and a good "support" package: the run refuses the program package alone with an error entry
// naming it and its member, records the support version only, and hands the support package on
// to the real installer, which puts the templates in place and starts the workstation again, the
// same program as before.
//
// A driver preloaded into the program starts the run, answers its message box and, in the
// program the installer starts again, notes the page shown and closes the window.

#include "LoopbackProgramFixture.h"
#include "SyncFixture.h"

#include "ConclusionRows.h"

#include "TestFiles.h"
#include "pvDCPcrypt.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>
#include <gtest/gtest.h>

using namespace shelltest;

namespace {

const QString kRefused = QStringLiteral(
    "пакет p.zip не подходит для этой системы (файл Ardmoor.exe не является программой этой системы)");

// The text as the database keeps it: UTF-16LE, in hexadecimal.
QByteArray WideHex(const QString& text) {
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2).toHex().toUpper();
}

class UpdateProgram : public LoopbackProgramFixture {
protected:
    void TearDown() override {
        // Whatever of the workstation or the installer still runs from the folder is ended.
        for (const QString& name : {QStringLiteral("/Ardmoor"), QStringLiteral("/Kessly")})
            for (const qint64 pid : ProcessesOf(QFileInfo(ProgramDir() + name).canonicalFilePath()))
                ::kill(pid_t(pid), SIGKILL);
        LoopbackProgramFixture::TearDown();
    }

    static int64_t Today() { return platform::DaysFromDayZero(QDate::currentDate()); }

    // A setting of the user "COMMON_USER" as sqlite3 reads it from the database file.
    QString StoredOption(const QString& name) {
        QProcess sqlite;
        sqlite.start("sqlite3", {ProgramDir() + "/data/Corvane.sqb",
                                 "select hex(Value) from Options where hex(UserName) = '" +
                                     WideHex("COMMON_USER") + "' and hex(ParamName) = '" + WideHex(name) + "';"});
        EXPECT_TRUE(sqlite.waitForFinished(30000));
        EXPECT_EQ(sqlite.exitCode(), 0) << sqlite.readAllStandardError().toStdString();
        const QByteArray wide = QByteArray::fromHex(sqlite.readAllStandardOutput().trimmed());
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(wide.constData()), wide.size() / 2);
    }
};

TEST_F(UpdateProgram, AForeignProgramPackageCostsNotTheSupportPackage) {
    // The program folder: the identity naming the server, a database with a conclusion of
    // yesterday, one user (logged on twice: before the update and after), the workstation, the
    // installer and the dialog library as built.
    ASSERT_NO_FATAL_FAILURE(PrepareProgramFolder());
    AnswerLogon(QStringLiteral("Админ"), QStringLiteral("1"));
    qvtest::ConclusionRow row = qvtest::RowWithSerial(1, 1, 7);
    row.LastDate = row.DateIssued = Today() - 1;
    qvtest::InsertConclusion(Db(), row);
    SetOption("COMMON_USER", "LastSync", QString::number(Today() - 1));
    SetOption("COMMON_USER", "support.zip", "1");
    const QString program = ProgramDir() + "/Ardmoor";
    QFile::remove(ProgramDir() + "/Kessly");
    ASSERT_TRUE(QFile::copy(QStringLiteral(KESSLY_PROGRAM), ProgramDir() + "/Kessly"));
    ASSERT_TRUE(QFile::setPermissions(ProgramDir() + "/Kessly",
                                      QFile::permissions(ProgramDir() + "/Kessly") | QFile::ExeOwner));
    const QByteArray built = qvtest::ReadFile(program);
    for (const char* t : {"Corvane.chm", "data/QVMain.doc", "data/QVNext.doc"})
        qvtest::WriteFile(ProgramDir() + "/" + QString::fromLatin1(t), "old");

    // The packages: the workstation of the other system, and the five support members.
    QByteArray windows = "MZ";
    windows += built.mid(2, 200000);
    ASSERT_NO_FATAL_FAILURE(qvtest::WriteInfoZip(serverDir->path() + "/p.zip", {{"Ardmoor.exe", windows}}));
    const QList<QPair<QString, QByteArray>> support = {{"Corvane.chm", "new help"},
                                                       {"QVMain.doc", "new main"},
                                                       {"QVNext.doc", "new next"},
                                                       {"Количество заключений формы QV.xls", "new statistics"},
                                                       {"список заключений.xls", "new list"}};
    ASSERT_NO_FATAL_FAILURE(qvtest::WritePythonZip(serverDir->path() + "/s.zip", support));
    const auto file = [](const QString& path) { return QJsonObject{{"status", 200}, {"body_file", path}}; };
    server->WriteScript(QJsonObject{
        {"/sync/hello", qvtest::XmlAnswer(qvtest::HelloXml(server->Port()))},
        {"/icod", qvtest::BytesAnswer(EncryptBytes(qvtest::IdentityXml(identity), QByteArray()))},
        {"/version",
         qvtest::XmlAnswer("<answer><certificate><lastdate></lastdate></certificate><versions>"
                           "<version name=\"program\" url=\"/pkg/p.zip\" version=\"1.1.1.8\"/>"
                           "<version name=\"support\" url=\"/pkg/s.zip\" version=\"3\"/>"
                           "</versions></answer>")},
        {"/changes", qvtest::XmlAnswer("<answer><changes/></answer>")},
        {"/save", qvtest::XmlAnswer("<answer><status>0</status></answer>")},
        {"/pkg/p.zip", file(serverDir->path() + "/p.zip")},
        {"/pkg/s.zip", file(serverDir->path() + "/s.zip")}});

    // The driver's script for the first start; the program the installer starts reads the one
    // written after it, the run under way.
    ASSERT_TRUE(ardmoor->StartScript({"trigger\taSync", "trigger\taStart", "answer\tOK"}));
    const QProcess& first = ardmoor->Process();
    const auto waitFor = [](const std::function<bool()>& met, int ms) {
        QElapsedTimer waited;
        waited.start();
        while (!met() && waited.elapsed() < ms)
            QThread::msleep(50);
        return met();
    };
    const auto asked = [&](const QString& path) {
        for (const QJsonObject& r : server->Requests())
            if (r["path"].toString() == path)
                return true;
        return false;
    };
    const auto requested = [&] {
        QStringList paths;
        for (const QJsonObject& r : server->Requests())
            paths << r["path"].toString();
        return paths.join(' ').toStdString();
    };
    ASSERT_TRUE(waitFor([&] { return asked("/sync/version") || first.state() != QProcess::Running; }, 120000))
        << "the run did not reach the update check; asked: " << requested() << "; driver: "
        << ardmoor->RecordText();
    ardmoor->WriteScript({"shown", "close"});
    ASSERT_TRUE(ardmoor->WaitForEnd(120000)) << "the workstation did not close for the update";
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);

    // The installer installs the support package and starts the workstation again, which shows
    // its page and closes.
    const QString workstation = QFileInfo(program).canonicalFilePath();
    const QString installer = QFileInfo(ProgramDir() + "/Kessly").canonicalFilePath();
    const auto pageShown = [&] {
        for (const QStringList& line : ardmoor->Record())
            if (line.value(0) == QLatin1String("page"))
                return true;
        return false;
    };
    EXPECT_TRUE(waitFor(pageShown, 120000)) << "the workstation was not started again: " << ardmoor->RecordText();
    EXPECT_TRUE(waitFor([&] { return ProcessesOf(workstation).isEmpty() && ProcessesOf(installer).isEmpty(); },
                        60000))
        << "the workstation started again did not end";

    ASSERT_FALSE(ardmoor->Record().isEmpty());
    EXPECT_EQ(ardmoor->Record().first(),
              (QStringList{"box", QString::fromUtf8("Сейчас программа будет перезапущена"), "OK"}));
    EXPECT_TRUE(qvtest::ReadFile(program) == built) << "the workstation is the one it was";
    EXPECT_EQ(qvtest::ReadFile(ProgramDir() + "/Corvane.chm"), "new help");
    EXPECT_EQ(qvtest::ReadFile(ProgramDir() + "/data/QVMain.doc"), "new main");
    EXPECT_EQ(qvtest::ReadFile(ProgramDir() + "/data/QVNext.doc"), "new next");
    EXPECT_EQ(qvtest::ReadFile(ProgramDir() + "/data/Количество заключений формы QV.xls"), "new statistics");
    EXPECT_EQ(qvtest::ReadFile(ProgramDir() + "/data/список заключений.xls"), "new list");
    EXPECT_EQ(StoredOption("support.zip"), "3");
    EXPECT_EQ(StoredOption("restorator.zip"), QString());
    bool named = false;
    for (const auto& e : Events())
        named = named || (e.eventId == 0x40000103u && e.strings.value(1) == kRefused);
    EXPECT_TRUE(named) << "no error entry names the package and its member";
    EXPECT_TRUE(asked("/pkg/p.zip"));
    EXPECT_TRUE(asked("/pkg/s.zip"));
}

} // namespace
