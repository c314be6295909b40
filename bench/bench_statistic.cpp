// The statistics page's count over 100,000 conclusions (BENCH_CONCLUSIONS) (three goods lines each) with an
// applicant and a goods condition, which one conclusion in ten has in its applicant and one in two of those
// in its goods. BM_Count is the page's "Ok" (the candidates, the windows of 200 ids with the message loop
// served between rows and the wait window's progress, the goods of those that passed the applicant, the
// tally). The baselines are single SQL scans: BM_SqlScanWithGoods the one statement that reads the columns
// the count reads (id, status, issue day, declarant and address of every conclusion, and the goods
// descriptions, which the count reads for its goods condition), BM_SqlScan the same without the goods. The
// counters of BM_Count: ratio, its time over BM_SqlScanWithGoods', the figure the count is held to, and
// ratio_to_scan_without_goods, measured in the same run. The count writes nothing.
//
// BENCH_ITERATIONS=n overrides the iteration counts.

#include "CommonQV.h"
#include "uDataQV.h"
#include "uFormStatistic.h"
#include "DateEdit.h"

#include "BenchMain.h"
#include "BenchWorkstation.h"

#include "Clock.h"
#include "ScriptedPrompter.h"
#include "Statement.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QPushButton>
#include <QTableWidget>

#include <memory>

namespace {

// BENCH_CONCLUSIONS overrides the number of conclusions.
const int kConclusions = bench::ConclusionCount(100000);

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

Workstation* prepared = nullptr;

Workstation& Prepared() {
    if (prepared == nullptr)
        prepared = new Workstation;
    return *prepared;
}

// The columns of the count in one statement; with the goods, every goods description joined to
// its conclusion.
int64_t Scan(platform::sqlite::Connection& db, bool withGoods) {
    int64_t work = 0;
    platform::sqlite::Statement s(
        db, withGoods
                ? QStringLiteral("select m.id,m.status,m.DateIssued,m.declarant,m.address,d.descriptionGoods "
                                 "from mcod m left join dcod d on d.idM = m.id")
                : QStringLiteral("select id,status,DateIssued,declarant,address from mcod"));
    while (s.Step()) {
        work += s.ColumnInt64(0) + s.ColumnInt64(1) + s.ColumnInt64(2) + s.ColumnBytes(3).size() +
                s.ColumnBytes(4).size();
        if (withGoods)
            work += s.ColumnBytes(5).size();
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
    if (w.goodsScanSeconds > 0)
        state.counters["ratio"] = mean / w.goodsScanSeconds;
    if (w.scanSeconds > 0)
        state.counters["ratio_to_scan_without_goods"] = mean / w.scanSeconds;
}

BENCHMARK(BM_SqlScan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(10));
BENCHMARK(BM_SqlScanWithGoods)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Iterations(5));
BENCHMARK(BM_Count)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(5));

} // namespace

// The workstation (and with it its temporary folder of a few hundred megabytes) is freed before
// the program ends.
int main(int argc, char** argv) {
    if (!bench::RunBenchmarks(argc, argv))
        return 1;
    delete prepared;
    return 0;
}
