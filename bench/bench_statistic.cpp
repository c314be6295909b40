// The statistics page's count over 100,000 conclusions (three goods lines each) with an applicant
// and a goods condition, which one conclusion in ten has in its applicant and one in two of
// those in its goods. BM_Count is the page's "Ok" (the candidates, the windows of 200 ids with
// the message loop served between rows and the wait window's progress, the goods of those that
// passed the applicant, the tally); BM_SqlScan is one bare SQL scan reading the same columns of
// every conclusion (id, status, issue day, declarant, address), BM_SqlScanWithGoods that scan
// and one of every goods description. The counters of BM_Count: ratio_to_scan, its time over
// the scan's, and ratio_to_scan_with_goods, measured in the same run. The count writes nothing.
//
// BENCH_ITERATIONS=n overrides the iteration counts.

#include "CommonQV.h"
#include "uDataQV.h"
#include "uFormStatistic.h"

#include "support/BenchWorkstation.h"

#include "platform/base/Clock.h"
#include "platform/prompter/ScriptedPrompter.h"
#include "platform/sqlite/Statement.h"

#include <benchmark/benchmark.h>

#include <QDateEdit>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableWidget>

#include <memory>

namespace {

constexpr int kConclusions = 100000;

struct Workstation : bench::Workstation {
    double scanSeconds = 0;
    double goodsScanSeconds = 0;

    Workstation() {
        bench::SetUp(*this, {.program = "bench_statistic",
                             .conclusions = kConclusions,
                             .conclusion = bench::ArchiveConclusions(kConclusions),
                             .fill = bench::Fill::ThroughDataModule,
                             .logOnAsAdministrator = true});
        dm->ASQM.Close();
        dm->ASQM.Open();
    }
};

Workstation& Prepared() {
    static auto* w = new Workstation; // freed with the process
    return *w;
}

int64_t Scan(platform::sqlite::Connection& db, bool withGoods) {
    int64_t work = 0;
    platform::sqlite::Statement s(db,
                                  QStringLiteral("select id,status,DateIssued,declarant,address from mcod"));
    while (s.Step())
        work += s.ColumnInt64(0) + s.ColumnInt64(1) + s.ColumnInt64(2) + s.ColumnBytes(3).size() +
                s.ColumnBytes(4).size();
    if (withGoods) {
        platform::sqlite::Statement g(db, QStringLiteral("select idM,descriptionGoods from dcod"));
        while (g.Step())
            work += g.ColumnInt64(0) + g.ColumnBytes(1).size();
    }
    return work;
}

double TimeScans(benchmark::State& state, bool withGoods) {
    Workstation& w = Prepared();
    Scan(w.dm->ASQLite3DBd, withGoods); // warm the page cache
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(Scan(w.dm->ASQLite3DBd, withGoods));
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        total += seconds;
    }
    return total / static_cast<double>(state.iterations());
}

void BM_SqlScan(benchmark::State& state) {
    Prepared().scanSeconds = TimeScans(state, false);
}

void BM_SqlScanWithGoods(benchmark::State& state) {
    Prepared().goodsScanSeconds = TimeScans(state, true);
}

void BM_Count(benchmark::State& state) {
    Workstation& w = Prepared();
    TfFormStatistic page;
    page.SpeedButtonBeginClick();
    page.SpeedButtonEndClick();
    page.StringGridExporter->setItem(0, 0, new QTableWidgetItem(QString::fromUtf8("Альфа#")));
    page.StringGridGoods->setItem(0, 0, new QTableWidgetItem(QString::fromUtf8("сталь")));
    double total = 0;
    for (auto _ : state) {
        page.StringGrid1->clearContents();
        QElapsedTimer timer;
        timer.start();
        page.BitBtnOkClick();
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        total += seconds;
        if (page.StringGrid1->item(1, 3) == nullptr)
            state.SkipWithError("the count did not finish");
    }
    // Every conclusion numbered a multiple of 20 whose status is 7, 10 or 11.
    if (page.StringGrid1->item(1, 3) != nullptr)
        state.counters["counted"] = page.StringGrid1->item(1, 3)->text().toInt();
    const double mean = total / static_cast<double>(state.iterations());
    if (w.scanSeconds > 0)
        state.counters["ratio_to_scan"] = mean / w.scanSeconds;
    if (w.goodsScanSeconds > 0)
        state.counters["ratio_to_scan_with_goods"] = mean / w.goodsScanSeconds;
}

BENCHMARK(BM_SqlScan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(10));
BENCHMARK(BM_SqlScanWithGoods)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Iterations(5));
BENCHMARK(BM_Count)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(5));

} // namespace

BENCHMARK_MAIN();
