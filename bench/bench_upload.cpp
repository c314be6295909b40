// The upload of the synchronisation run: 1,000 changed days (three conclusions a day, three
// goods lines and two expertise acts each) sent to the loopback central server
// (tools/central_server: HTTPS on 127.0.0.1, a port the system chose, its test CA made at
// start and trusted through Corvane.ini), the run's pauses injected as zero.
//
// Three cases, each over all days:
//   BM_SyncRun       the whole run (aStartExecute): hello twice, the identity refresh, the
//                    changes, the upload start and one POST /sync/save per day;
//   BM_DayPackets    the day packets alone (GetXMLData of each day, URL-encoded as sent);
//   BM_SaveRequests  the HTTPS request alone: one POST /sync/save per day with that day's
//                    body, on one THttpsConnection, answer read;
//   BM_CurlSaveRequests  the baseline: the same request (target, header line, agent, body)
//                    made by the `curl` command to the same server, one process per request,
//                    for the first BENCH_CURL_REQUESTS days (100); besides the time of the
//                    whole command, curl's own time of the transfer (its time_total).
// The counters give the total seconds and the milliseconds per request (per day). The run
// counts as failed unless every day was uploaded and the run ended without an error. At the
// end the cost of one request is given as a ratio to curl's.
//
// BENCH_DAYS and BENCH_PER_DAY override the number of days and of conclusions a day,
// BENCH_ITERATIONS the iterations of each case (1).

#include "BenchDatabase.h"
#include "BenchMain.h"

#include "CommonQV.h"
#include "uDataQV.h"
#include "uFormSync.h"

#include "Clock.h"
#include "ScriptedPrompter.h"
#include "InstallSettings.h"
#include "QuenWin.h"
#include "mhMsInternet.h"
#include "LoopbackServer.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>

#include <cstdio>
#include <memory>

namespace {

int EnvOr(const char* name, int def) {
    const int n = qEnvironmentVariableIntValue(name);
    return n > 0 ? n : def;
}

const int kDays = EnvOr("BENCH_DAYS", 1000);
const int kPerDay = EnvOr("BENCH_PER_DAY", 3);
const int kCurlRequests = EnvOr("BENCH_CURL_REQUESTS", 100);
const QString kGuid = QStringLiteral("{6A1D2C3B-4E5F-4A7B-8C9D-0E1F2A3B4C5D}");

QJsonObject XmlAnswer(const QString& xml) {
    return QJsonObject{{"status", 200},
                       {"headers", QJsonObject{{"Content-Type", "text/xml; charset=utf-8"}}},
                       {"body", QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + xml}};
}

QJsonObject BytesAnswer(const QByteArray& bytes) {
    return QJsonObject{{"status", 200},
                       {"headers", QJsonObject{{"Content-Type", "application/octet-stream"}}},
                       {"body_base64", QString::fromLatin1(bytes.toBase64())}};
}

struct Workstation {
    QTemporaryDir serverDir;
    std::unique_ptr<LoopbackServer> server;
    std::unique_ptr<bench::ProgramFolder> folder;
    platform::RecordingPauser pauser;
    platform::ScriptedPrompter prompter;
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TFormSync> page;
    QList<int64_t> days;

    // The answers of a run: the server entry "/sync" of this server, the identity as the
    // workstation holds it, no upload start day, no changes, every upload accepted.
    void Script() {
        QFile identity(folder->folder + QStringLiteral("/data/i.cod"));
        identity.open(QIODevice::ReadOnly);
        server->WriteScript(QJsonObject{
            {"/sync/hello",
             XmlAnswer(
                 QStringLiteral("<hello><exchangeProtocol version=\"2\"/><message>Сервер ЦБД на "
                                "связи</message><cdb host=\"127.0.0.1\" port=\"%1\" path=\"/sync\"/></hello>")
                     .arg(server->Port()))},
            {"/icod", BytesAnswer(identity.readAll())},
            {"/version",
             XmlAnswer(QStringLiteral(
                 "<answer><certificate><lastdate></lastdate></certificate><versions/></answer>"))},
            {"/changes", XmlAnswer(QStringLiteral("<answer><changes/></answer>"))},
            {"/save", XmlAnswer(QStringLiteral("<answer><status>0</status></answer>"))},
        });
    }

    int Saves() const {
        int n = 0;
        for (const QJsonObject& r : server->Requests())
            n += r["method"].toString() == QLatin1String("POST") &&
                 r["path"].toString() == QLatin1String("/sync/save");
        return n;
    }
};

void FillDatabase(const QString& path, QList<int64_t>& days) {
    const int today = platform::TodayDayNumber();
    const QString goods =
        QString::fromUtf8("Станки металлорежущие токарные с числовым программным управлением, "
                          "новые;\r\nмодель 16К20Ф3 & комплект <ЗИП>");
    for (int k = kDays; k >= 1; --k)
        days << today - k;
    bench::FillConclusions(path, kDays * kPerDay, [&](int id) {
        bench::Conclusion c;
        c.status = 7 + id % 5;
        c.paperNo = 1000000 + id;
        c.referenceNo = QByteArray("4007") + QByteArray::number(id).rightJustified(6, '0');
        c.day = days[(id - 1) / kPerDay];
        c.modifiedDay = c.day;
        c.expert = QString::fromUtf8("Иванов И. И.");
        c.modifierExpert = c.expert;
        c.comment = QString();
        c.declarant = QString::fromUtf8("ООО «Северная торговая компания» & партнёры\r\n\"Филиал №2\"");
        c.address = QString::fromUtf8("Россия, 190000, г. Санкт-Петербург,\r\nул. Морская, д. 12, <офис 5>");
        c.supportInfo = QString::fromUtf8("Копия заключения ЮЭ №___ от___");
        c.declaratorFio = QString::fromUtf8("Сидоров Пётр Иванович");
        c.vrkName = QString::fromUtf8("Демонстрационная торгово-промышленная палата");
        c.goods = {goods, QStringLiteral("12"), QString::fromUtf8("ящик"), QString::fromUtf8("1200 кг"),
                   QString::fromUtf8("Контракт № 17/2023 от 01.02.2023,\r\nсчёт-фактура № 45")};
        return c;
    });
}

Workstation& Prepared() {
    static std::unique_ptr<Workstation> w;
    if (w)
        return *w;
    bench::App("bench_upload");
    w = std::make_unique<Workstation>();
    w->server = std::make_unique<LoopbackServer>(w->serverDir.path() + QStringLiteral("/server"),
                                                 w->serverDir.path() + QStringLiteral("/ca"));
    QString error;
    if (!w->server->Start({}, &error))
        qFatal("the loopback server did not start: %s", qPrintable(error));
    const QByteArray url = "https://127.0.0.1:" + QByteArray::number(w->server->Port()) + "/srv/";
    w->folder = bench::MakeProgramFolder([&](QByteArray& xml) {
        xml.replace("<url>https://127.0.0.1:8443/</url>", "<url>" + url + "</url>");
    });

    // The workstation trusts the server's test CA; certificates are checked as always.
    const QString ini = w->folder->folder + QStringLiteral("/Corvane.ini");
    QFile f(ini);
    f.open(QIODevice::ReadOnly);
    QByteArray text = f.readAll();
    f.close();
    text.replace("ExtraCAFile=\n", "ExtraCAFile=" + QFile::encodeName(w->server->CaFile()) + "\n");
    bench::WriteFile(ini, text);
    platform::InstallSettings::Reload();

    platform::SetPauser(&w->pauser);
    platform::SetPrompter(&w->prompter);
    bench::MakeDatabase();
    FillDatabase(w->folder->database, w->days);
    w->dm = bench::OpenDatabase();
    w->dm->SaveOption(QStringLiteral("COMMON_USER"), QStringLiteral("NetGuid"), kGuid);
    w->page = std::make_unique<TFormSync>();
    w->page->NetLockGuid = kGuid;
    return *w;
}

struct Figures {
    double runSeconds = 0, packetSeconds = 0, requestSeconds = 0;
    int uploads = 0;
    double requestMs = 0, curlMs = 0, curlTransferMs = 0;
} figures;

// The bodies of the uploads of every day, as the run sends them.
const QList<QByteArray>& SaveBodies(Workstation& w) {
    static QList<QByteArray> bodies;
    if (bodies.isEmpty()) {
        const QByteArray query = BuildSyncQuery();
        for (const int64_t day : w.days) {
            QByteArray xml;
            w.page->GetXMLData(uint32_t(day), xml);
            bodies << query + "&certBody=" + UrlEncode(xml, true);
        }
    }
    return bodies;
}

void PerDay(benchmark::State& state, double seconds, int requests) {
    state.counters["total_s"] = seconds;
    state.counters["requests"] = requests;
    state.counters["ms_per_request"] = requests > 0 ? seconds * 1000 / requests : 0;
}

void BM_SyncRun(benchmark::State& state) {
    Workstation& w = Prepared();
    double seconds = 0;
    int uploads = 0;
    for (auto _ : state) {
        w.Script();
        w.page->mLog->clear();
        QElapsedTimer timer;
        timer.start();
        w.page->aStartExecute();
        seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        uploads = w.Saves();
        const QString log = w.page->mLog->toPlainText();
        if (uploads != w.days.size() || log.contains(QStringLiteral("Зафиксирована ошибка синхронизации"))) {
            std::fprintf(stderr, "%d uploads of %d days; log:\n%s\n", uploads, int(w.days.size()),
                         qPrintable(log.right(2000)));
            state.SkipWithError("the run did not upload every day");
            return;
        }
    }
    figures.runSeconds = seconds;
    figures.uploads = uploads;
    PerDay(state, seconds, uploads);
}

void BM_DayPackets(benchmark::State& state) {
    Workstation& w = Prepared();
    double seconds = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        QElapsedTimer timer;
        timer.start();
        for (const int64_t day : w.days) {
            QByteArray xml;
            w.page->GetXMLData(uint32_t(day), xml);
            const QByteArray body = UrlEncode(xml, true);
            bytes += body.size();
            benchmark::DoNotOptimize(body.constData());
        }
        seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
    }
    figures.packetSeconds = seconds;
    PerDay(state, seconds, int(w.days.size()));
    state.counters["body_KB_per_day"] = bytes / 1024.0 / w.days.size();
}

void BM_SaveRequests(benchmark::State& state) {
    Workstation& w = Prepared();
    const QList<QByteArray>& bodies = SaveBodies(w);
    double seconds = 0;
    for (auto _ : state) {
        w.Script();
        THttpsConnection c;
        c.UserAgent = QStringLiteral("Certificate Of QV");
        c.CertificateSubject = QStringLiteral("QV");
        c.SetServerName(QStringLiteral("127.0.0.1"));
        c.Port = w.server->Port();
        QElapsedTimer timer;
        timer.start();
        for (const QByteArray& body : bodies) {
            c.Path = QStringLiteral("/sync/save");
            c.SetPostData(body);
            if (!c.ConnectToHttpsServer(QStringLiteral("POST")) || !c.SendHttpsRequest() ||
                !c.ReadResponseText().contains(QStringLiteral("<status>0</status>"))) {
                state.SkipWithError("a request failed");
                return;
            }
        }
        seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
    }
    figures.requestSeconds = seconds;
    figures.requestMs = seconds * 1000 / bodies.size();
    PerDay(state, seconds, int(bodies.size()));
}

void BM_CurlSaveRequests(benchmark::State& state) {
    Workstation& w = Prepared();
    const QList<QByteArray>& all = SaveBodies(w);
    const int n = std::min<int>(kCurlRequests, int(all.size()));
    // The bodies go to files before the clock starts.
    QStringList files;
    for (int i = 0; i < n; ++i) {
        files << w.serverDir.path() + QStringLiteral("/body-%1").arg(i);
        bench::WriteFile(files.last(), all[i]);
    }
    const QString url = QStringLiteral("https://127.0.0.1:%1/sync/save").arg(w.server->Port());
    double seconds = 0, transfers = 0;
    for (auto _ : state) {
        w.Script();
        transfers = 0;
        QElapsedTimer timer;
        timer.start();
        for (const QString& file : files) {
            QProcess curl;
            curl.start(QStringLiteral("curl"),
                       {QStringLiteral("-sS"), QStringLiteral("--cacert"), w.server->CaFile(),
                        QStringLiteral("-A"), QStringLiteral("Certificate Of QV"), QStringLiteral("-H"),
                        QStringLiteral("Content-Type: application/x-www-form-urlencoded"),
                        QStringLiteral("-H"), QStringLiteral("Expect:"), QStringLiteral("--data-binary"),
                        QLatin1Char('@') + file, QStringLiteral("-w"), QStringLiteral("\n%{time_total}"),
                        url});
            const bool finished = curl.waitForFinished(60000);
            const QByteArray out = curl.readAllStandardOutput();
            if (!finished || curl.exitCode() != 0 || !out.contains("<status>0</status>")) {
                state.SkipWithError("a curl request failed");
                return;
            }
            transfers += out.mid(out.lastIndexOf('\n') + 1).trimmed().toDouble();
        }
        seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
    }
    figures.curlMs = seconds * 1000 / n;
    figures.curlTransferMs = transfers * 1000 / n;
    PerDay(state, seconds, n);
    state.counters["curl_transfer_ms"] = figures.curlTransferMs;
}

BENCHMARK(BM_SyncRun)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(bench::Iterations(1));
BENCHMARK(BM_DayPackets)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(bench::Iterations(1));
BENCHMARK(BM_SaveRequests)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(bench::Iterations(1));
BENCHMARK(BM_CurlSaveRequests)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(bench::Iterations(1));

} // namespace

int main(int argc, char** argv) {
    if (!bench::RunBenchmarks(argc, argv))
        return 1;
    if (figures.runSeconds > 0 && figures.uploads > 0) {
        std::printf("\nrun: %.1f s for %d uploads, %.1f ms per upload day\n", figures.runSeconds,
                    figures.uploads, figures.runSeconds * 1000 / figures.uploads);
        if (figures.packetSeconds > 0 && figures.requestSeconds > 0)
            std::printf("of which: packet %.1f ms/day, request %.1f ms/request\n",
                        figures.packetSeconds * 1000 / figures.uploads,
                        figures.requestSeconds * 1000 / figures.uploads);
    }
    if (figures.requestMs > 0 && figures.curlMs > 0)
        std::printf("one /sync/save request: %.2f ms, curl of the same request %.2f ms, ratio %.2f\n",
                    figures.requestMs, figures.curlMs, figures.requestMs / figures.curlMs);
    if (figures.requestMs > 0 && figures.curlTransferMs > 0)
        std::printf("curl's own transfer time %.2f ms, ratio %.2f\n", figures.curlTransferMs,
                    figures.requestMs / figures.curlTransferMs);
    return 0;
}
