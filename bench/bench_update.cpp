// The update packages: a 50 MB package downloaded from the loopback central server into
// DownLoad, against curl fetching the same file from the same server; and the installer
// putting the member of a 50 MB package in its place, against unzip -o of the same archive
// into a temporary folder (curl trusting the same CA store as the workstation: the system's and
// the test CA). Each iteration times ours and the baseline one after the other;
// the counters give both medians in seconds and their ratio.
//
// BENCH_PACKAGE_MB sets the size of the package (50), BENCH_ITERATIONS the iterations (5).

#include "BenchDatabase.h"

#include "UpdatePackage.h"
#include "uKessly.h"

#include "Clock.h"
#include "Paths.h"
#include "ScriptedPrompter.h"
#include "InstallSettings.h"
#include "mhMsInternet.h"
#include "LoopbackServer.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

namespace {

const int kMegabytes = [] {
    const int n = qEnvironmentVariableIntValue("BENCH_PACKAGE_MB");
    return n > 0 ? n : 50;
}();

class NoPauser : public platform::Pauser {
public:
    void Pause(int) override {}
};

double Median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// A ZIP archive of one member of incompressible bytes, written by Python's zipfile. The member
// is a program of this system: it begins with the head of this benchmark's own executable (its
// ELF header and program header table).
void MakePackage(const QString& path, const QString& member, int megabytes) {
    QProcess p;
    p.start("python3",
            {"-c",
             "import sys, os, zipfile\n"
             "head = open(sys.argv[4], 'rb').read(4096)\n"
             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
             "    z.writestr(sys.argv[2], head + os.urandom(int(sys.argv[3]) * 1024 * 1024 - len(head)))\n",
             path, member, QString::number(megabytes), QFile::symLinkTarget("/proc/self/exe")});
    if (!p.waitForFinished(300000) || p.exitCode() != 0)
        qFatal("the package could not be made: %s", p.readAllStandardError().constData());
}

double RunTimed(const QString& program, const QStringList& args) {
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), p.readAllStandardError().constData());
    return t.nsecsElapsed() / 1e9;
}

void BM_PackageDownload(benchmark::State& state) {
    bench::App("bench_update");
    QTemporaryDir dir;
    const QString package = dir.path() + "/package.zip";
    MakePackage(package, "Ardmoor.exe", kMegabytes);
    LoopbackServer server(dir.path() + "/server", dir.path() + "/ca");
    QString error;
    if (!server.Start({}, &error))
        qFatal("the loopback server did not start: %s", qPrintable(error));
    server.WriteScript(QJsonObject{{"/sync/update/package.zip",
                                    QJsonObject{{"status", 200},
                                                {"headers", QJsonObject{{"Content-Type", "application/zip"}}},
                                                {"body_file", package},
                                                {"chunk_size", 262144}}}});
    // The workstation's settings trust the server's test CA.
    const QString folder = dir.path() + "/Corvane";
    QDir().mkpath(folder + "/DownLoad");
    QFile source(CORVANE_SOURCE_DIR "/delivery/Corvane.ini");
    source.open(QIODevice::ReadOnly);
    QByteArray ini = source.readAll();
    ini.replace("ExtraCAFile=\n", "ExtraCAFile=" + QFile::encodeName(server.CaFile()) + "\n");
    bench::WriteFile(folder + "/Corvane.ini", ini);
    platform::paths::SetProgramFolder(folder);
    platform::InstallSettings::Reload();
    const QString url = QStringLiteral("https://127.0.0.1:%1/sync/update/package.zip").arg(server.Port());
    // curl trusts what the workstation trusts: the system's CA store and the test CA.
    QFile system("/etc/ssl/certs/ca-certificates.crt");
    system.open(QIODevice::ReadOnly);
    QFile ca(server.CaFile());
    ca.open(QIODevice::ReadOnly);
    const QString bundle = dir.path() + "/bundle.pem";
    bench::WriteFile(bundle, system.readAll() + "\n" + ca.readAll());

    QList<double> ours, curl;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        THttpsConnection c;
        c.SetServerName("127.0.0.1");
        c.Port = server.Port();
        c.Path = "/sync/update/package.zip";
        c.SetPostData("vrkn=7&plcn=3");
        if (!c.ConnectToHttpsServer("GET") || !c.SendHttpsRequest())
            qFatal("the download failed: %u", c.LastError());
        c.ReadResponseToFile(folder + "/DownLoad/package.zip");
        ours << t.nsecsElapsed() / 1e9;
        if (QFile(folder + "/DownLoad/package.zip").size() != QFile(package).size())
            qFatal("the package was not downloaded whole");
        curl << RunTimed("curl", {"-s", "-f", "--cacert", bundle, "-o", dir.path() + "/curl.zip", "--data",
                                  "vrkn=7&plcn=3", "-X", "GET", url});
    }
    platform::paths::SetProgramFolder(QString());
    state.counters["ours_s"] = Median(ours);
    state.counters["curl_s"] = Median(curl);
    state.counters["ratio"] = Median(ours) / Median(curl);
}

void BM_InstallPackage(benchmark::State& state) {
    QTemporaryDir dir;
    kessly::TEnvironment env;
    env.programFolder = dir.path() + "/Corvane";
    env.makersFolder = dir.path() + "/Palvaro";
    env.commonAppDataFolder = dir.path() + "/ProgramData";
    QDir().mkpath(env.programFolder + "/DownLoad");
    const QString package = env.programFolder + "/DownLoad/program.zip";
    MakePackage(package, "Ardmoor.exe", kMegabytes);
    NoPauser pauser;
    platform::SetPauser(&pauser);
    platform::ScriptedPrompter prompter;
    platform::SetPrompter(&prompter);

    QList<double> ours, unzip;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        if (kessly::KesslyMain("program%/sync/update/program.zip*1.1.1.8", env) != 0)
            qFatal("the installer failed");
        ours << t.nsecsElapsed() / 1e9;
        const QString target = dir.path() + "/unzipped";
        unzip << RunTimed("unzip", {"-o", "-q", package, "-d", target});
    }
    if (!prompter.Calls().isEmpty())
        qFatal("the installer showed a message");
    platform::SetPauser(nullptr);
    platform::SetPrompter(nullptr);
    state.counters["ours_s"] = Median(ours);
    state.counters["unzip_s"] = Median(unzip);
    state.counters["ratio"] = Median(ours) / Median(unzip);
}

} // namespace

BENCHMARK(BM_PackageDownload)->Iterations(bench::Iterations(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstallPackage)->Iterations(bench::Iterations(5))->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
