// The word-processor export of the found conclusions: 100 conclusions of 10 goods rows each
// written page by page into a new document of a private headless office, against the same
// office loading the finished document and exporting it to PDF (a full layout of the same
// pages), the two timed one after the other in each round after an untimed first round. The
// counters give the medians of both, the time per goods row of the export and the ratio
// (ratio = export / load and PDF).
//
// BENCH_ITERATIONS=n overrides the number of timed rounds (3).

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
#include <vector>

using namespace platform::office;

namespace {

constexpr int kConclusions = 100;
constexpr int kGoods = 10;

struct Workstation : bench::Workstation {
    std::shared_ptr<OfficeSession> office;
    QString finished;
    int pages = 0; // of the last export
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

// One export, saved for the baseline and closed; its time in ms.
double TimedExport(Workstation& w) {
    QElapsedTimer timer;
    timer.start();
    WordDocument doc = WriteCertsToWord(true);
    const double ms = timer.nsecsElapsed() / 1e6;
    w.pages = doc.Tables().Count() - 1;
    QFile::remove(w.finished);
    doc.SaveCopyAs(w.finished);
    doc.Close();
    return ms;
}

// The office loading the finished document and exporting it to PDF; its time in ms.
double TimedLoadAndPdf(Workstation& w) {
    const QString pdf = w.folder->dir.path() + QStringLiteral("/finished.pdf");
    QElapsedTimer timer;
    timer.start();
    WordApplication word(w.office);
    WordDocument doc = word.DocumentsOpen(w.finished);
    doc.SaveCopyAs(pdf);
    doc.Close();
    return timer.nsecsElapsed() / 1e6;
}

// A first untimed round warms the office up (filters, fonts, the Writer module); then each
// round times an export and the baseline one after the other, so that both see the same load.
// The figures are the medians of the rounds.
void BM_ExportAgainstLoadAndPdf(benchmark::State& state) {
    Workstation& w = Station();
    TimedExport(w);
    TimedLoadAndPdf(w);
    std::vector<double> exports;
    std::vector<double> bases;
    for (auto _ : state) {
        const double ms = TimedExport(w);
        state.SetIterationTime(ms / 1000);
        exports.push_back(ms);
        bases.push_back(TimedLoadAndPdf(w));
    }
    const double exportMs = bench::SpreadOf(exports).median;
    const double baseMs = bench::SpreadOf(bases).median;
    state.counters["export_ms"] = exportMs;
    state.counters["load_pdf_ms"] = baseMs;
    state.counters["pages"] = w.pages;
    state.counters["ms_per_goods_row"] = exportMs / (kConclusions * kGoods);
    if (baseMs > 0)
        state.counters["ratio"] = exportMs / baseMs;
}

BENCHMARK(BM_ExportAgainstLoadAndPdf)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Iterations(3));

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Station().office->Terminate();
    benchmark::Shutdown();
    return 0;
}
