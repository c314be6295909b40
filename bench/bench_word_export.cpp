// The word-processor export of the found conclusions: 100 conclusions of 10 goods rows each
// written page by page into a new document of a private headless office, against the same
// office loading the finished document and exporting it to PDF (a full layout of the same
// pages). The counters give the time per goods row of the export and the ratio
// (ratio = export / load and PDF).
//
// BENCH_ITERATIONS=n overrides the iteration count.

#include "BenchOffice.h"
#include "BenchWorkstation.h"

#include "DBPalvaro.h"
#include "SearchSertificate.h"
#include "uDataQV.h"

#include "Clock.h"
#include "Word.h"
#include "ScriptedPrompter.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <memory>

using namespace platform::office;

namespace {

constexpr int kConclusions = 100;
constexpr int kGoods = 10;

struct Workstation : bench::Workstation {
    std::shared_ptr<OfficeSession> office;
    QString finished;
};

Workstation& Station() {
    static Workstation* w = [] {
        auto* s = new Workstation;
        bench::SetUp(*s, {.program = "bench_word_export",
                          .dataFiles = {QStringLiteral(CORVANE_FOLDER "/data/QVMain.doc"),
                                        QStringLiteral(CORVANE_FOLDER "/data/QVNext.doc")},
                          .conclusions = kConclusions,
                          .conclusion = bench::IssuedConclusions(kGoods, 2)});
        // The conditions of a search that found every conclusion.
        bench::WriteSearchConditions(
            s->dm->cdsSearchOptions,
            {{QString::fromUtf8("Всего документов: 100")},
             {QString::fromUtf8("Найдено документов: 100")},
             {QString::fromUtf8("Список поисковых условий, накладываемых при отборе.")}});
        s->office = bench::OpenOffice(*s->folder);
        s->finished = s->folder->dir.path() + QStringLiteral("/finished.odt");
        return s;
    }();
    return *w;
}

double exportMs = 0;

void BM_ExportOf100(benchmark::State& state) {
    Workstation& w = Station();
    double totalMs = 0;
    int rows = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        WordDocument doc = WriteCertsToWord(true);
        const double ms = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
        rows += kConclusions * kGoods;
        state.counters["pages"] = doc.Tables().Count() - 1;
        QFile::remove(w.finished);
        doc.SaveCopyAs(w.finished);
        doc.Close();
    }
    exportMs = totalMs / std::max<int64_t>(state.iterations(), 1);
    state.counters["ms_per_goods_row"] = totalMs / std::max(rows, 1);
}

void BM_LoadAndPdf(benchmark::State& state) {
    Workstation& w = Station();
    double totalMs = 0;
    const QString pdf = w.folder->dir.path() + QStringLiteral("/finished.pdf");
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        WordApplication word(w.office);
        WordDocument doc = word.DocumentsOpen(w.finished);
        doc.SaveCopyAs(pdf);
        doc.Close();
        const double ms = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
    }
    const double baseMs = totalMs / std::max<int64_t>(state.iterations(), 1);
    if (baseMs > 0 && exportMs > 0)
        state.counters["ratio"] = exportMs / baseMs;
}

BENCHMARK(BM_ExportOf100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(1));
BENCHMARK(BM_LoadAndPdf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(3));

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Station().office->Terminate();
    benchmark::Shutdown();
    return 0;
}
