// The workstation program itself, run as a child process against the loopback central server,
// with "Прервать" clicked on the synchronisation page while the run waits for the server: during
// a slow upload the upload is finished and its answer taken, then the run ends as a stop; during
// a package download the download is cut at once. Either way the page's log ends with
// "СИНХРОНИЗАЦИЯ ПРЕРВАНА", and no failure is written to the event log or shown.
//
// A driver preloaded into the program opens the synchronisation page, starts the run and clicks
// the button as the user would, and hands back the page's log and the status bar when the run
// has ended.

#include "LoopbackProgramFixture.h"
#include "SyncFixture.h"

#include "ConclusionRows.h"

#include "DateTimeTypes.h"
#include "TestFiles.h"
#include "pvDCPcrypt.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrlQuery>

#include <functional>
#include <gtest/gtest.h>

using namespace shelltest;

namespace {

const QString kStopped = QStringLiteral("СИНХРОНИЗАЦИЯ ПРЕРВАНА");
const QString kDone = QStringLiteral("СИНХРОНИЗАЦИЯ ЗАВЕРШЕНА");
const QString kFailed = QStringLiteral("Зафиксирована ошибка синхронизации.");

QString DateText(int64_t day) {
    return platform::DateFromDays(day).toString(QStringLiteral("dd.MM.yyyy"));
}

class SyncStopProgram : public LoopbackProgramFixture {
protected:
    // The routes of a whole run, with these in place of the defaults.
    QJsonObject Routes(const QJsonObject& overrides,
                       const QString& versions = QStringLiteral("<versions/>")) {
        QJsonObject routes{
            {"/sync/hello", qvtest::XmlAnswer(qvtest::HelloXml(server->Port()))},
            {"/icod", qvtest::BytesAnswer(EncryptBytes(qvtest::IdentityXml(identity), QByteArray()))},
            {"/version", qvtest::XmlAnswer("<answer><certificate><lastdate></lastdate></certificate>" +
                                           versions + "</answer>")},
            {"/changes", qvtest::XmlAnswer("<answer><changes/></answer>")},
            {"/save", qvtest::XmlAnswer("<answer><status>0</status></answer>")}};
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            routes[it.key()] = it.value();
        return routes;
    }

    // The program folder: the identity naming the server, a database with a conclusion issued
    // on each of the two last days (not overdue: no warning at start), one user, the program
    // and its makers' library.
    void PrepareFolder() {
        ASSERT_NO_FATAL_FAILURE(PrepareProgramFolder());
        for (int64_t id = 1; id <= 2; ++id) {
            qvtest::ConclusionRow row = qvtest::RowWithSerial(id, id, 7);
            row.LastDate = row.DateIssued = Today() - 3 + id;
            qvtest::InsertConclusion(Db(), row);
        }
        SetOption("COMMON_USER", "LastSync", QString::number(Today() - 1));
        SetOption("COMMON_USER", "support.zip", "1");
    }

    static int64_t Today() { return platform::DaysFromDayZero(QDate::currentDate()); }

    // When "Прервать" is clicked: 500 ms after the server got the request on the path
    // afterRequest, or as soon as the page's log shows the text atLog.
    struct TClick {
        QString afterRequest;
        QString atLog;
        static TClick AfterRequest(const QString& path) { return {path, QString()}; }
        static TClick AtLog(const QString& text) { return {QString(), text}; }
    };

    // Runs the program: the synchronisation page opened, the run started, "Прервать" clicked as
    // when says; the program closed when the run has ended. Gives the page's log lines, sets the
    // status bar's text at the end, and the time from the click to the end of the run.
    QStringList RunAndStop(const TClick& when, QString& statusBar, qint64& clickToEnd) {
        const QString texts = ProgramDir() + "/driver-texts.json";
        const QString click = ProgramDir() + "/driver-click";
        const QString clicked = ProgramDir() + "/driver-clicked";
        QHash<QString, QString> variables{{"CORVANE_DRIVER_ACTION", "aSync,aStart"},
                                          {"CORVANE_DRIVER_CLICK", "bbiAbort"},
                                          {"CORVANE_DRIVER_CLICKED", clicked},
                                          {"CORVANE_DRIVER_TEXTS", texts},
                                          {"CORVANE_DRIVER_THEN", "close"}};
        if (when.atLog.isEmpty())
            variables.insert("CORVANE_DRIVER_CLICK_WHEN", click);
        else
            variables.insert("CORVANE_DRIVER_CLICK_AT", when.atLog);
        EXPECT_TRUE(ardmoor->Start(variables));
        QProcess& process = ardmoor->Process();
        auto waitFor = [&](const std::function<bool()>& met, int ms) {
            QElapsedTimer waited;
            waited.start();
            while (!met() && waited.elapsed() < ms && process.state() == QProcess::Running)
                QThread::msleep(20);
            return met();
        };
        if (when.atLog.isEmpty()) {
            const bool asked = waitFor(
                [&] {
                    for (const QJsonObject& r : server->Requests())
                        if (r["path"].toString() == when.afterRequest)
                            return true;
                    return false;
                },
                120000);
            EXPECT_TRUE(asked) << "the run did not reach " << when.afterRequest.toStdString();
            QThread::msleep(500);
            WriteClickFile(click);
        }
        EXPECT_TRUE(waitFor([&] { return QFile::exists(clicked); }, 120000)) << "the button was not clicked";
        QElapsedTimer sinceClick;
        sinceClick.start();
        EXPECT_TRUE(ardmoor->WaitForFile(ardmoor->DoneFile(), 120000)) << "the run did not end";
        clickToEnd = sinceClick.elapsed();
        EXPECT_TRUE(ardmoor->WaitForEnd(60000)) << "the program did not end";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);

        QFile file(texts);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "no texts from the driver";
        const QJsonObject shown = QJsonDocument::fromJson(file.readAll()).object();
        statusBar = shown["MainStatusBar"].toString();
        return shown["mLog"].toString().split('\n');
    }
    static void WriteClickFile(const QString& name) {
        QFile f(name);
        if (f.open(QIODevice::WriteOnly))
            f.write("click\n");
    }

    QStringList Paths() const {
        QStringList paths;
        for (const QJsonObject& r : server->Requests())
            paths << r["path"].toString();
        return paths;
    }

    void StopAPackageDownload(const TClick& when);
};

// The first day's upload is answered after 4 s: the click 0.5 s into it lets the upload finish
// and its answer be read, then the run stops before the second day.
TEST_F(SyncStopProgram, StopDuringASlowUploadFinishesItThenEndsTheRunAsAStop) {
    QJsonObject slowSave = qvtest::XmlAnswer("<answer><status>0</status></answer>");
    slowSave["delay_ms"] = 4000;
    ASSERT_NO_FATAL_FAILURE(PrepareFolder());
    server->WriteScript(Routes({{"/save", slowSave}}));

    QString statusBar;
    qint64 clickToEnd = 0;
    const QStringList log = RunAndStop(TClick::AfterRequest("/sync/save"), statusBar, clickToEnd);
    ASSERT_FALSE(HasFailure()) << log.join(" | ").toStdString();

    const QString day = DateText(Today() - 2);
    ASSERT_GE(log.size(), 4) << log.join(" | ").toStdString();
    EXPECT_EQ(log.mid(log.size() - 4),
              QStringList({"Ищем заключения за " + day, "Передаём заключения за " + day, kStopped, kDone}))
        << log.join(" | ").toStdString();
    EXPECT_FALSE(log.contains(kFailed));
    for (const QString& line : log)
        EXPECT_FALSE(line.startsWith("ошибка")) << line.toStdString();
    EXPECT_EQ(statusBar, QString());
    // The upload was awaited to its answer, not cut: the server took the day's packet whole.
    EXPECT_GE(clickToEnd, 3000);
    const QStringList paths = Paths();
    EXPECT_EQ(paths.count("/sync/save"), 1) << paths.join(" ").toStdString();
    EXPECT_EQ(paths.last(), "/sync/save");
    for (const QJsonObject& r : server->Requests()) {
        if (r["path"].toString() != "/sync/save")
            continue;
        const QUrlQuery form(QString::fromLatin1(LoopbackServer::Body(r)).replace('+', ' '));
        const QString packet = form.queryItemValue("certBody", QUrl::FullyDecoded);
        EXPECT_TRUE(packet.contains("4005000001")) << packet.left(300).toStdString();
        EXPECT_TRUE(packet.trimmed().endsWith("</dataPacket>")) << packet.right(100).toStdString();
    }
    const QList<uint32_t> ids = EventIds();
    EXPECT_FALSE(ids.contains(0x40000103u)) << "a failure was written";
    EXPECT_FALSE(ids.contains(0x40007500u)) << "a transfer failure was written";
    EXPECT_EQ(Option("COMMON_USER", "LastSync"), QString::number(Today() - 1))
        << "the stopped run recorded its end";
    EXPECT_EQ(NetGuid(), QString());
}

// A package whose answer comes after a minute, with "Прервать" clicked as when says: the download
// ends at once, and the run with it, as a stop; nothing of the package is left and no version is
// recorded.
void SyncStopProgram::StopAPackageDownload(const TClick& when) {
    QJsonObject slowPackage = qvtest::BytesAnswer(QByteArray(4096, 'z'));
    slowPackage["delay_ms"] = 60000;
    ASSERT_NO_FATAL_FAILURE(PrepareFolder());
    server->WriteScript(Routes(
        {{"/pkg/s.zip", slowPackage}},
        QStringLiteral("<versions><version name=\"support\" url=\"/pkg/s.zip\" version=\"3\"/></versions>")));

    QString statusBar;
    qint64 clickToEnd = 0;
    const QStringList log = RunAndStop(when, statusBar, clickToEnd);
    ASSERT_FALSE(HasFailure()) << log.join(" | ").toStdString();

    ASSERT_GE(log.size(), 4) << log.join(" | ").toStdString();
    EXPECT_EQ(log.mid(log.size() - 4),
              QStringList({"Проверяем обновления", "Получение файла s.zip", kStopped, kDone}))
        << log.join(" | ").toStdString();
    EXPECT_FALSE(log.contains(kFailed));
    EXPECT_EQ(statusBar, QString());
    EXPECT_LT(clickToEnd, 20000) << "the run waited for the package's answer";
    EXPECT_EQ(Paths().count("/sync/save"), 2);
    EXPECT_EQ(QDir(ProgramDir() + "/DownLoad").entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(Option("COMMON_USER", "support.zip"), "1");
    const QList<uint32_t> ids = EventIds();
    EXPECT_FALSE(ids.contains(0x40000103u)) << "a failure was written";
    EXPECT_FALSE(ids.contains(0x40007500u)) << "a transfer failure was written";
    EXPECT_EQ(NetGuid(), QString());
}

// The click 0.5 s into the wait for the package's answer.
TEST_F(SyncStopProgram, StopDuringAPackageDownloadCutsItAtOnce) {
    StopAPackageDownload(TClick::AfterRequest("/pkg/s.zip"));
}

// The click as soon as the log shows "Получение файла", in the pause before the package's request
// goes out.
TEST_F(SyncStopProgram, StopRightAfterFetchingBeganStoresNothing) {
    StopAPackageDownload(TClick::AtLog("Получение файла s.zip"));
}

} // namespace
