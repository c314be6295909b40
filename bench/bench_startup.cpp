// Start-up of the workstation up to its message loop (offscreen, the logon answered from the
// dialog library's script), on an empty database and on one of 100,000 conclusions (BENCH_CONCLUSIONS) with
// three goods lines and two expertise acts each, written directly with SQLite in the workstation's schema.
// Measured: the time from the start of the run to the first turn of the message loop, for the administrator
// (whole list) and for another user (list filtered to the user's own conclusions). The process's peak memory
// is reported as the counter peak_MB, the median time of the iterations as median_ms. BM_StartupRatio*
// alternate starts on the two databases and give the ratio of their medians (full over empty) as the counter
// ratio.
//
// The data module's fixed waits around opening the database are left out (a pauser that does
// not wait), so that the figures show the work.
//
// BENCH_ITERATIONS=n overrides the iteration counts; BENCH_DETAIL_INDEX=1 adds indexes on
// dcod(idM) and expertise(idM) to the full database, to show what the goods and expertise
// queries that follow every move of the list cost without them.
//
//     bench_startup --benchmark_filter=Empty     and     bench_startup --benchmark_filter=Full
// give the peak memory of each case in a process of its own.

#include "CommonQV.h"
#include "uDataQV.h"
#include "uFormMain.h"
#include "uStartup.h"

#include "BenchDatabase.h"

#include "Clock.h"
#include "Cp1251.h"
#include "ClientDataSet.h"
#include "Paths.h"
#include "ScriptedPrompter.h"
#include "DialogScript.h"
#include "PvDialogs.h"
#include "InstallSettings.h"
#include "Connection.h"
#include "MD5Digest.h"
#include "pvDCPcrypt.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

// BENCH_CONCLUSIONS overrides the number of conclusions.
const int kConclusions = bench::ConclusionCount(100000);

// One prepared program folder with its database.
using Workstation = bench::ProgramFolder;

void FillDatabase(const QString& path, int count) {
    platform::sqlite::Connection db;
    db.Open(path, platform::sqlite::Connection::OpenMode::ReadWrite);
    const QString declarant = bench::Repeat(QString::fromUtf8("ООО «Северная торговая компания» "), 64);
    const QString address =
        bench::Repeat(QString::fromUtf8("Россия, 190000, г. Санкт-Петербург, ул. Морская, д. 12, "), 96);
    const QString info = bench::Repeat(QString::fromUtf8("Копия заключения ЮЭ №___ от___ "), 48);
    const QString vrk = QString::fromUtf8("Демонстрационная палата");
    const QString goods = bench::Repeat(
        QString::fromUtf8("Станки металлорежущие токарные с числовым программным управлением, новые; "), 160);
    const QString docs =
        bench::Repeat(QString::fromUtf8("Контракт № 17/2023 от 01.02.2023, счёт-фактура № 45 "), 64);
    const int today = platform::TodayDayNumber();
    const QStringList experts = {QStringLiteral("Админ"), QString::fromUtf8("Иванов"),
                                 QString::fromUtf8("Петров")};
    bench::FillConclusions(db, count, [&](int id) {
        bench::Conclusion c;
        c.day = today - 1 - (count - id) / 50;
        c.modifiedDay = c.day;
        c.status = id % 5 == 0 ? 9 : (id % 3 == 0 ? 6 : 7);
        c.paperNo = 1000000 + id;
        c.referenceNo = QByteArray("4007") + QByteArray::number(id).rightJustified(6, '0');
        c.expert = experts[id % experts.size()];
        c.modifierExpert = c.expert;
        c.comment = QString();
        c.declarant = declarant;
        c.address = address;
        c.supportInfo = info;
        c.declaratorFio = QString::fromUtf8("Сидоров Пётр Иванович");
        c.vrkName = vrk;
        c.fieldSize = 10;
        c.goodsLines = 3;
        c.goods = {goods, QStringLiteral("12"), QString::fromUtf8("ящик"), QString::fromUtf8("1200 кг"),
                   docs};
        c.acts = 2;
        return c;
    });
    if (qEnvironmentVariableIntValue("BENCH_DETAIL_INDEX") == 1) {
        db.Exec(QStringLiteral("create index if not exists dDcodIdM on dcod(idM); "
                               "create index if not exists dExpertiseIdM on expertise(idM)"));
    }
}

std::unique_ptr<Workstation> MakeWorkstation(int conclusions) {
    // The users file is there already: no first administrator is asked for.
    auto w = bench::MakeProgramFolder(
        [](QByteArray& xml) { xml.replace("<usersOld>False</usersOld>", "<usersOld>True</usersOld>"); });

    TClientDataSet k;
    k.FieldDefs().Add(QStringLiteral("id"), ftAutoInc);
    k.FieldDefs().Add(QStringLiteral("UserName"), ftWideString, 64);
    k.FieldDefs().Add(QStringLiteral("Password"), ftBlob, 64);
    k.CreateDataSet();
    for (const char* name : {"Админ", "Иванов"}) {
        k.Append();
        k.FieldByName(QStringLiteral("UserName"))->SetAsString(QString::fromUtf8(name));
        k.FieldByName(QStringLiteral("Password"))->SetAsBytes(PasswordHash("1"));
        k.Post();
    }
    TMemoryStream users;
    k.SaveToStream(users);
    EncryptStream(users, QByteArray());
    bench::WriteFile(w->folder + QStringLiteral("/data/k.cod"), users.Data());

    // The database as the workstation makes it, then the conclusions written directly.
    bench::MakeDatabase();
    FillDatabase(w->database, conclusions);
    return w;
}

Workstation& Prepared(int conclusions) {
    static std::map<int, std::unique_ptr<Workstation>> made;
    auto& w = made[conclusions];
    if (!w) {
        w = MakeWorkstation(conclusions);
    }
    return *w;
}

// The median of the iterations' times, steadier than their mean on a busy machine.
double MedianMilliseconds(std::vector<double> seconds) {
    if (seconds.empty()) {
        return 0;
    }
    std::sort(seconds.begin(), seconds.end());
    const size_t n = seconds.size();
    return (n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2) * 1000;
}

double PeakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// One start up to the message loop and its shut-down; the seconds to the loop, or -1 when the
// start did not reach it.
double StartOnce(Workstation& w, const char* user, platform::pvdialogs::DialogScript& script, int* records) {
    platform::paths::SetProgramFolder(w.folder);
    platform::InstallSettings::Reload();
    qputenv("CORVANE_EVENT_LOG", QFile::encodeName(w.events));
    ResetProgramState();
    script.Answer({{QStringLiteral("routine"), QStringLiteral("ShowDlgLogin")},
                   {QStringLiteral("result"), 1},
                   {QStringLiteral("name"), QString::fromUtf8(user)},
                   {QStringLiteral("password"), QStringLiteral("1")}});
    TStartupHooks hooks;
    hooks.MutexName = QStringLiteral("Corvane.bench.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    hooks.ExecDialog = [](QDialog&) { return 0; };
    QElapsedTimer timer;
    double seconds = -1;
    hooks.InLoop = [&](TfMainForm& form) {
        seconds = timer.nsecsElapsed() / 1e9;
        if (records != nullptr) {
            *records = DM->ASQM.RecordCount();
        }
        form.close();
    };
    TStartupReport report;
    timer.start();
    RunArdmoor(bench::App("bench_startup"), hooks, &report);
    return report.EndedAtOnce || report.Failed ? -1 : seconds;
}

// The stand-ins of a benchmark's starts (prompter, pauser, dialog library), set while it runs.
class StartupEnvironment {
public:
    StartupEnvironment() {
        bench::App("bench_startup");
        platform::SetPauser(&pauser_);
        platform::SetPrompter(&prompter_);
        platform::pvdialogs::SetLibraryPathForTests(QStringLiteral(PVDIALOGS_LIBRARY));
        // The first start of a process also loads the fonts, the platform plugin and the
        // dialog library: it is not measured.
        static bool warm = false;
        if (!warm) {
            Workstation& empty = Prepared(0);
            platform::pvdialogs::DialogScript warmScript(empty.dir.path());
            warm = StartOnce(empty, "Админ", warmScript, nullptr) >= 0;
        }
    }
    ~StartupEnvironment() {
        platform::pvdialogs::SetLibraryPathForTests(QString());
        platform::SetPrompter(nullptr);
        platform::SetPauser(nullptr);
    }
    StartupEnvironment(const StartupEnvironment&) = delete;
    StartupEnvironment& operator=(const StartupEnvironment&) = delete;

private:
    platform::RecordingPauser pauser_;
    platform::ScriptedPrompter prompter_;
};

void RunStartup(benchmark::State& state, int conclusions, const char* user) {
    StartupEnvironment environment;
    Workstation& w = Prepared(conclusions);
    platform::pvdialogs::DialogScript script(w.dir.path());

    int records = 0;
    std::vector<double> times;
    for (auto _ : state) {
        const double seconds = StartOnce(w, user, script, &records);
        if (seconds < 0) {
            state.SkipWithError("the start did not reach the message loop");
            break;
        }
        state.SetIterationTime(seconds);
        times.push_back(seconds);
    }
    state.counters["median_ms"] = MedianMilliseconds(times);
    state.counters["records"] = records;
    state.counters["peak_MB"] = PeakMegabytes();
}

// The figure of the target: each iteration starts once on the empty database and once on the
// full one, the order changing from one iteration to the next, so that both medians come from
// the same stretch of time however busy the machine is. ratio is the full median over the
// empty one; the iteration time is the full start's.
void RunStartupRatio(benchmark::State& state, const char* user) {
    StartupEnvironment environment;
    Workstation& empty = Prepared(0);
    Workstation& full = Prepared(kConclusions);
    // One script for both (the dialog library reads one): each start appends its answer.
    platform::pvdialogs::DialogScript script(empty.dir.path());

    std::vector<double> emptyTimes;
    std::vector<double> fullTimes;
    int records = 0;
    bool fullFirst = false;
    for (auto _ : state) {
        double emptySeconds = -1;
        double fullSeconds = -1;
        if (fullFirst) {
            fullSeconds = StartOnce(full, user, script, &records);
            emptySeconds = StartOnce(empty, user, script, nullptr);
        } else {
            emptySeconds = StartOnce(empty, user, script, nullptr);
            fullSeconds = StartOnce(full, user, script, &records);
        }
        fullFirst = !fullFirst;
        if (emptySeconds < 0 || fullSeconds < 0) {
            state.SkipWithError("a start did not reach the message loop");
            break;
        }
        state.SetIterationTime(fullSeconds);
        emptyTimes.push_back(emptySeconds);
        fullTimes.push_back(fullSeconds);
    }
    const double emptyMs = MedianMilliseconds(emptyTimes);
    const double fullMs = MedianMilliseconds(fullTimes);
    state.counters["empty_ms"] = emptyMs;
    state.counters["full_ms"] = fullMs;
    state.counters["ratio"] = emptyMs > 0 ? fullMs / emptyMs : 0;
    state.counters["records"] = records;
    state.counters["peak_MB"] = PeakMegabytes();
}

// BENCH_ITERATIONS overrides the iteration counts (a quick look, profiling).
int BenchIterations(int def) {
    const int n = qEnvironmentVariableIntValue("BENCH_ITERATIONS");
    return n > 0 ? n : def;
}

void BM_StartupEmptyAdministrator(benchmark::State& state) {
    RunStartup(state, 0, "Админ");
}
void BM_StartupEmptyUser(benchmark::State& state) {
    RunStartup(state, 0, "Иванов");
}
void BM_StartupFullAdministrator(benchmark::State& state) {
    RunStartup(state, kConclusions, "Админ");
}
void BM_StartupFullUser(benchmark::State& state) {
    RunStartup(state, kConclusions, "Иванов");
}
void BM_StartupRatioAdministrator(benchmark::State& state) {
    RunStartupRatio(state, "Админ");
}
void BM_StartupRatioUser(benchmark::State& state) {
    RunStartupRatio(state, "Иванов");
}

BENCHMARK(BM_StartupEmptyAdministrator)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchIterations(10));
BENCHMARK(BM_StartupEmptyUser)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchIterations(10));
BENCHMARK(BM_StartupFullAdministrator)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchIterations(5));
BENCHMARK(BM_StartupFullUser)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(BenchIterations(5));
BENCHMARK(BM_StartupRatioAdministrator)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchIterations(10));
BENCHMARK(BM_StartupRatioUser)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchIterations(10));

} // namespace

BENCHMARK_MAIN();
