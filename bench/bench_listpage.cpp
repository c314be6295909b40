// The list page of the conclusions on a database of 100,000 conclusions (BENCH_CONCLUSIONS) (three goods
// lines each), offscreen, logged on as the administrator: the time to the first painted screen of the list
// (the list query opened, the page shown, the grid painted), a jump to the last row (moved and painted, the
// goods of that conclusion read), and a sort by ReferenceNo (the title click that reopens the list in the new
// order, painted). Each should stay within 0.3 s.
//
// The memory counters show that rows are fetched on demand: rss_MB is the resident memory after
// the measured steps, walk_growth_MB what the walks of 2,000 jumps to random rows (each painted) added to it,
// against db_MB, the size of the database file; the time of that benchmark is the time of one
// jump.
//
// BM_FirstPaintOwnOnly is the first paint for a user other than the administrator, whose list
// is filtered to the user's own conclusions.
//
// The timed benchmarks report the median time of their iterations as median_ms.
//
// BENCH_ITERATIONS=n overrides the iteration counts.

#include "CommonQV.h"
#include "uDataQV.h"
#include "uFormList.h"
#include "uFormMain.h"

#include "BenchWorkstation.h"

#include "Clock.h"
#include "ScriptedPrompter.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// BENCH_CONCLUSIONS overrides the number of conclusions.
const int kConclusions = bench::ConclusionCount(100000);

// The median of the iterations' times, steadier than their mean on a busy machine.
double MedianMilliseconds(std::vector<double> seconds) {
    if (seconds.empty())
        return 0;
    std::sort(seconds.begin(), seconds.end());
    const size_t n = seconds.size();
    return (n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2) * 1000;
}

double ResidentMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// The archive with long texts, three experts' conclusions in turn, and reference numbers in an
// order of their own, so that sorting by them really reorders.
std::function<bench::Conclusion(int id)> Conclusions(int count) {
    const auto archive = bench::ArchiveConclusions(count);
    const QString declarant =
        bench::Repeat(QString::fromUtf8("ООО «Северная торговая компания»\r\nфилиал "), 120);
    const QString address =
        bench::Repeat(QString::fromUtf8("Россия, 190000, г. Санкт-Петербург, ул. Морская, "), 160);
    const QString info = bench::Repeat(QString::fromUtf8("Копия заключения ЮЭ №___ от___ "), 90);
    const QStringList experts = {QString::fromUtf8("Админ"), QString::fromUtf8("Иванов"),
                                 QString::fromUtf8("Петров")};
    return [=](int id) {
        const int serial = static_cast<int>((static_cast<int64_t>(id) * 7919) % count) + 1;
        bench::Conclusion c = archive(id);
        c.referenceNo = QByteArray("4007") + QByteArray::number(serial).rightJustified(6, '0');
        c.expert = experts[id % experts.size()];
        c.declarant = declarant;
        c.address = address;
        c.supportInfo = info;
        c.fieldSize = 10;
        c.lastDescription.reset();
        return c;
    };
}

// The program folder, the data module on the filled database, and the main window.
struct Workstation : bench::Workstation {
    std::unique_ptr<TfMainForm> form;
    double dbMegabytes = 0;

    Workstation() {
        bench::SetUp(*this, {.program = "bench_listpage",
                             .conclusions = kConclusions,
                             .conclusion = Conclusions(kConclusions),
                             .fill = bench::Fill::ThroughDataModule,
                             .logOnAsAdministrator = true});
        dbMegabytes = QFileInfo(TDM::DatabasePath()).size() / (1024.0 * 1024.0);
        dm->ASQD.Close();
        dm->ASQM.Close();
    }

    // The list opened (as the page's filter says), the page shown and painted once.
    void OpenPage() {
        if (!form) {
            form = std::make_unique<TfMainForm>();
            form->resize(1200, 800);
            form->show();
            QCoreApplication::processEvents();
        }
        FormList->aMyOnlyExecute();
        if (!dm->ASQD.Active())
            dm->ASQD.Open();
        Paint();
    }
    void ClosePage() {
        form.reset();
        dm->ASQM.Close();
        dm->ASQD.Close();
        QCoreApplication::processEvents();
    }
    void Paint() {
        QCoreApplication::processEvents();
        FormList->dbgM->viewport()->repaint();
        FormList->dbgD->viewport()->repaint();
    }
};

Workstation& Prepared() {
    static auto* w = new Workstation; // freed with the process
    return *w;
}

void Report(benchmark::State& state, Workstation& w) {
    state.counters["records"] = w.dm->ASQM.RecordCount();
    state.counters["rss_MB"] = ResidentMegabytes();
    state.counters["db_MB"] = w.dbMegabytes;
}

void FirstPaint(benchmark::State& state, int userId, const char* user) {
    Workstation& w = Prepared();
    CurrentUserId = userId;
    CurrentUserName = QString::fromUtf8(user);
    // The first page of a process also loads fonts and the platform plugin: not measured.
    w.OpenPage();
    w.ClosePage();
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        w.OpenPage();
        times.push_back(timer.nsecsElapsed() / 1e9);
        state.SetIterationTime(times.back());
        Report(state, w);
        w.ClosePage();
    }
    state.counters["median_ms"] = MedianMilliseconds(times);
    CurrentUserId = 1;
    CurrentUserName = QString::fromUtf8("Админ");
}

void BM_FirstPaint(benchmark::State& state) {
    FirstPaint(state, 1, "Админ");
}

void BM_FirstPaintOwnOnly(benchmark::State& state) {
    FirstPaint(state, 2, "Иванов");
}

void BM_JumpToLastRow(benchmark::State& state) {
    Workstation& w = Prepared();
    w.OpenPage();
    std::vector<double> times;
    for (auto _ : state) {
        w.dm->ASQM.First();
        w.Paint();
        QElapsedTimer timer;
        timer.start();
        w.dm->ASQM.Last();
        w.Paint();
        times.push_back(timer.nsecsElapsed() / 1e9);
        state.SetIterationTime(times.back());
        if (w.dm->ASQM.RecNo() != w.dm->ASQM.RecordCount())
            state.SkipWithError("the list is not on its last row");
    }
    state.counters["median_ms"] = MedianMilliseconds(times);
    Report(state, w);
}

void BM_SortByReferenceNo(benchmark::State& state) {
    Workstation& w = Prepared();
    w.OpenPage();
    T__Column* column = FormList->dbgM->Columns()[0];
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        FormList->dbgMTitleClick(column); // ascending, then descending, in turn
        w.Paint();
        times.push_back(timer.nsecsElapsed() / 1e9);
        state.SetIterationTime(times.back());
        if (!w.dm->ASQM.SQL().contains(QLatin1String("order by ReferenceNo")))
            state.SkipWithError("the list was not sorted");
    }
    state.counters["median_ms"] = MedianMilliseconds(times);
    Report(state, w);
    w.ClosePage();
}

void BM_MemoryOfARandomWalk(benchmark::State& state) {
    Workstation& w = Prepared();
    w.OpenPage();
    QRandomGenerator random(7);
    const double before = ResidentMegabytes();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 2000; ++i) {
            w.dm->ASQM.SetRecNo(1 + static_cast<int>(random.bounded(w.dm->ASQM.RecordCount())));
            w.Paint();
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9 / 2000);
    }
    state.counters["walk_growth_MB"] = ResidentMegabytes() - before;
    Report(state, w);
    w.ClosePage();
}

BENCHMARK(BM_FirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(10));
BENCHMARK(BM_JumpToLastRow)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Iterations(20));
BENCHMARK(BM_SortByReferenceNo)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Iterations(10));
BENCHMARK(BM_MemoryOfARandomWalk)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Iterations(2));
BENCHMARK(BM_FirstPaintOwnOnly)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Iterations(5));

} // namespace

BENCHMARK_MAIN();
