// The search over 100,000 conclusions (BENCH_CONCLUSIONS) (three goods lines each), logged on as the
// administrator: an applicant line and a goods line, which one conclusion in ten has in its applicant and one
// in two of those in its goods. BM_Search is the whole search of the dialog's "Искать" (the
// test of every conclusion, the goods of those that passed the rest, the marks of the failures
// in one transaction, the counts, the conditions and the list switched to the found set);
// BM_SqlScan is one bare SQL scan reading the same columns of every conclusion, BM_SqlMark one
// bare SQL update writing the same marks (19 conclusions in 20 fail, so nearly every row is
// rewritten). The counters of BM_Search: ratio_to_scan, its time over the scan's, and
// ratio_to_scan_and_mark, over the scan's and the marks' together, measured in the same run.
//
// BENCH_ITERATIONS=n overrides the iteration counts.

#include "CommonQV.h"
#include "uDataQV.h"
#include "uFormSearch.h"

#include "BenchWorkstation.h"

#include "Clock.h"
#include "ScriptedPrompter.h"
#include "Statement.h"
#include "Transaction.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTableWidget>
#include <QToolButton>

#include <memory>

namespace {

// BENCH_CONCLUSIONS overrides the number of conclusions.
const int kConclusions = bench::ConclusionCount(100000);

// The program folder and the data module on the filled database.
struct Workstation : bench::Workstation {
    double scanSeconds = 0;
    double markSeconds = 0;

    Workstation() {
        bench::SetUp(*this, {.program = "bench_search",
                             .conclusions = kConclusions,
                             .conclusion = bench::ArchiveConclusions(kConclusions),
                             .fill = bench::Fill::ThroughDataModule,
                             .logOnAsAdministrator = true});
        ResetList();
    }

    // The whole list with every search mark set, as the main window leaves it before a search.
    void ResetList() {
        dm->ASQD.Close();
        dm->ASQM.Close();
        {
            platform::sqlite::Transaction t(dm->ASQLite3DBd);
            platform::sqlite::Statement(dm->ASQLite3DBd, QStringLiteral("update mcod set pFilter = 'TRUE'"))
                .Execute();
            t.Commit();
        }
        dm->ASQM.SetSQL(QStringLiteral("select * from mcod order by LastDate desc"));
        dm->ASQM.Open();
        dm->ASQD.Open();
        dm->ASQM.First();
    }
};

Workstation& Prepared() {
    static auto* w = new Workstation; // freed with the process
    return *w;
}

// The bare scan: every conclusion's columns of the search read once.
int64_t Scan(platform::sqlite::Connection& db) {
    platform::sqlite::Statement s(
        db,
        QStringLiteral("select id,status,ReferenceNo,PaperNo,declarationDate,supportInfo,declarant,address,"
                       "Expert,GNum,NumNum from mcod"));
    int64_t work = 0;
    while (s.Step()) {
        work += s.ColumnInt64(0) + s.ColumnInt64(1) + s.ColumnInt64(3) + s.ColumnInt64(4) + s.ColumnInt64(9) +
                s.ColumnInt64(10);
        work += s.ColumnBytes(2).size() + s.ColumnBytes(5).size() + s.ColumnBytes(6).size() +
                s.ColumnBytes(7).size() + s.ColumnBytes(8).size();
    }
    return work;
}

void BM_SqlScan(benchmark::State& state) {
    Workstation& w = Prepared();
    Scan(w.dm->ASQLite3DBd); // warm the page cache
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(Scan(w.dm->ASQLite3DBd));
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        total += seconds;
    }
    w.scanSeconds = total / static_cast<double>(state.iterations());
}

// The floor of the marks: one bare SQL statement writing the marks the search writes.
void BM_SqlMark(benchmark::State& state) {
    Workstation& w = Prepared();
    double total = 0;
    for (auto _ : state) {
        w.ResetList();
        w.dm->ASQD.Close();
        w.dm->ASQM.Close();
        QElapsedTimer timer;
        timer.start();
        platform::sqlite::Transaction t(w.dm->ASQLite3DBd);
        platform::sqlite::Statement(w.dm->ASQLite3DBd,
                                    QStringLiteral("update mcod set pFilter = 'FALSE' where id % 20 <> 0"))
            .Execute();
        t.Commit();
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        total += seconds;
    }
    w.markSeconds = total / static_cast<double>(state.iterations());
    w.ResetList();
}

void BM_Search(benchmark::State& state) {
    Workstation& w = Prepared();
    if (w.scanSeconds <= 0)
        Scan(w.dm->ASQLite3DBd);
    double total = 0;
    int found = 0;
    for (auto _ : state) {
        w.ResetList();
        TfSearch dialog;
        dialog.SpeedButtonBegin->click();
        dialog.SpeedButtonEnd->click();
        dialog.StringGridExporter->setItem(0, 0, new QTableWidgetItem(QString::fromUtf8("Альфа")));
        dialog.StringGridGoods->setItem(0, 0, new QTableWidgetItem(QString::fromUtf8("сталь")));
        QElapsedTimer timer;
        timer.start();
        dialog.aOkExecute();
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        total += seconds;
        if (dialog.result() != mrOk)
            state.SkipWithError("the search did not finish");
        found = w.dm->ASQM.RecordCount();
    }
    state.counters["found"] = found;
    if (w.scanSeconds > 0)
        state.counters["ratio_to_scan"] = total / static_cast<double>(state.iterations()) / w.scanSeconds;
    if (w.scanSeconds > 0 && w.markSeconds > 0)
        state.counters["ratio_to_scan_and_mark"] =
            total / static_cast<double>(state.iterations()) / (w.scanSeconds + w.markSeconds);
    w.ResetList();
}

BENCHMARK(BM_SqlScan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(10));
BENCHMARK(BM_SqlMark)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(5));
BENCHMARK(BM_Search)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(5));

} // namespace

BENCHMARK_MAIN();
