// A whole update against the loopback central server: the synchronisation run finds a newer
// program and support package, downloads them and starts the real installer program from the
// program folder; the installer puts the marked program and the templates in their places and
// starts the real workstation program again, which logs on and takes the database.

#include "SyncFixture.h"
#include "TestFiles.h"

#include "CommonQV.h"
#include "uFormSync.h"

#include "Cp1251.h"
#include "ClientDataSet.h"
#include "DialogScript.h"
#include "Stream.h"
#include "MD5Digest.h"
#include "pvDCPcrypt.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QThread>

#include <csignal>
#include <gtest/gtest.h>

using namespace qvtest;

namespace {

using qvtest::ReadFile;

const QByteArray kMark = "\n#marked copy of the workstation 1.1.1.8\n";

bool Copy(const QString& from, const QString& to) {
    QFile::remove(to);
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner |
                                                                  QFile::ReadOwner | QFile::WriteOwner);
}

// The processes whose program is path.
QList<qint64> ProcessesOf(const QString& path) {
    QList<qint64> out;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && QFile::symLinkTarget("/proc/" + entry + "/exe") == canonical)
            out << pid;
    }
    return out;
}

class UpdateEndToEndTest : public SyncFixture {
protected:
    // The users file of one administrator.
    void WriteUsers(const QString& name, const QString& password) {
        TClientDataSet k;
        k.FieldDefs().Add(QStringLiteral("id"), ftAutoInc);
        k.FieldDefs().Add(QStringLiteral("UserName"), ftWideString, 64);
        k.FieldDefs().Add(QStringLiteral("Password"), ftBlob, 64);
        k.CreateDataSet();
        k.Append();
        k.FieldByName(QStringLiteral("UserName"))->SetAsString(name);
        k.FieldByName(QStringLiteral("Password"))
            ->SetAsBytes(PasswordHash(platform::cp1251::FromUnicode(password)));
        k.Post();
        TMemoryStream stream;
        k.SaveToStream(stream);
        EncryptStream(stream, QByteArray());
        QFile f(ProgramDir() + "/data/k.cod");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(stream.Data());
    }
    // A package written by Python's zipfile.
    void Zip(const QString& path, const QList<QPair<QString, QByteArray>>& members) {
        qvtest::WritePythonZip(path, members);
    }
};

TEST_F(UpdateEndToEndTest, TheRunHandsOverAndTheInstallerStartsTheMarkedWorkstation) {
    // The program folder: the installer and the dialog library as built, one administrator.
    ASSERT_TRUE(Copy(KESSLY_PROGRAM, ProgramDir() + "/Kessly"));
    ASSERT_TRUE(QDir().mkpath(ProgramDir() + "/Palvaro"));
    ASSERT_TRUE(Copy(PVDIALOGS_LIBRARY, ProgramDir() + "/Palvaro/libpvDialogs.so"));
    WriteUsers("Админ", "1");
    platform::pvdialogs::DialogScript dialogs(ProgramDir() + "/..");
    dialogs.Answer({{"routine", "ShowDlgLogin"}, {"result", 1}, {"name", "Админ"}, {"password", "1"}});

    // The packages: the workstation as built, marked; the five support members.
    const QByteArray program = ReadFile(ARDMOOR_PROGRAM) + kMark;
    ASSERT_GT(program.size(), 1000000);
    const QString packages = ProgramDir() + "/../packages";
    ASSERT_TRUE(QDir().mkpath(packages));
    Zip(packages + "/Ardmoor-1.1.1.8.zip", {{"Ardmoor.exe", program}});
    const QList<QPair<QString, QByteArray>> support = {{"Corvane.chm", "help"},
                                                       {"QVMain.doc", "main"},
                                                       {"QVNext.doc", "next"},
                                                       {"Количество заключений формы QV.xls", "statistics"},
                                                       {"список заключений.xls", "list"}};
    Zip(packages + "/support-3.zip", support);
    auto file = [](const QString& path) {
        return QJsonObject{{"status", 200}, {"body_file", QFileInfo(path).absoluteFilePath()}};
    };
    Script(
        {{"/version",
          XmlAnswer("<answer><certificate><lastdate></lastdate></certificate><versions>"
                    "<version name=\"program\" url=\"/sync/update/Ardmoor-1.1.1.8.zip\" version=\"1.1.1.8\"/>"
                    "<version name=\"support\" url=\"/sync/update/support-3.zip\" version=\"3\"/>"
                    "</versions></answer>")},
         {"/sync/update/Ardmoor-1.1.1.8.zip", file(packages + "/Ardmoor-1.1.1.8.zip")},
         {"/sync/update/support-3.zip", file(packages + "/support-3.zip")}});

    page->aStart->trigger();
    // The window closes; the workstation's shut-down gives up the database.
    QCoreApplication::processEvents();
    dm->SaveOption("COMMON_USER", "NetGuid", "");
    ASSERT_TRUE(ErrorEntries().isEmpty()) << ErrorEntries().join(" | ").toStdString();
    EXPECT_EQ(prompter.TextsOf(platform::PromptKind::ShowMessage),
              QStringList{"Сейчас программа будет перезапущена"});
    EXPECT_EQ(Option("support.zip"), "3");

    // The installer puts the packages in place and starts the workstation, which takes the database.
    QString held;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000) {
        QThread::msleep(100);
        try {
            held = Option("NetGuid");
        } catch (const std::exception&) {
        }
        if (!held.isEmpty() && held != kGuid)
            break;
    }
    const QList<qint64> running = ProcessesOf(ProgramDir() + "/Ardmoor");
    ASSERT_EQ(running.size(), 1) << "the workstation was not started again";
    EXPECT_FALSE(held.isEmpty()) << "the workstation did not reach its message loop";
    EXPECT_EQ(ReadFile(ProgramDir() + "/Ardmoor"), program) << "the marked copy is the program now";
    EXPECT_TRUE(QFileInfo(ProgramDir() + "/Ardmoor").isExecutable());
    EXPECT_EQ(ReadFile(ProgramDir() + "/Corvane.chm"), "help");
    EXPECT_EQ(ReadFile(ProgramDir() + "/data/QVMain.doc"), "main");
    EXPECT_EQ(ReadFile(ProgramDir() + "/data/список заключений.xls"), "list");
    EXPECT_EQ(dialogs.PendingAnswers(), 0);

    ::kill(pid_t(running[0]), SIGTERM);
    waited.restart();
    while (QFileInfo::exists("/proc/" + QString::number(running[0])) && waited.elapsed() < 30000)
        QThread::msleep(100);
    EXPECT_FALSE(ProcessesOf(ProgramDir() + "/Ardmoor").contains(running[0]));
    EXPECT_EQ(Option("NetGuid"), QString());
}

} // namespace
