// The spreadsheet export of the list: 1,000 conclusions of 3 goods rows each written into a new
// workbook made from the list template in a private headless office, against the same office
// loading the finished workbook and saving it as a spreadsheet. The counters give the time per
// sheet row of the export, the medians, least and greatest times of both over the rounds, and
// the ratio of the medians (ratio = export / load and save), also counted until the office was
// idle again (ratio_idle).
//
// BENCH_ITERATIONS=n overrides the number of rounds (5).

#include "BenchOffice.h"
#include "BenchWorkstation.h"

#include "DBPalvaro.h"
#include "ListExcel.h"
#include "uDataQV.h"

#include "Clock.h"
#include "Excel.h"
#include "ScriptedPrompter.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>

#include <memory>
#include <vector>

using namespace platform::office;

namespace {

constexpr int kConclusions = 1000;
constexpr int kGoods = 3;
// Rounds of export and load-and-save, alternated.
const int kRounds = bench::Iterations(5);
const QString kTemplate = QString::fromUtf8("список заключений.xls");

struct Workstation : bench::Workstation {
    std::shared_ptr<OfficeSession> office;
    QString finished;
};

Workstation& Station() {
    static Workstation* w = [] {
        auto* s = new Workstation;
        bench::SetUp(*s, {.program = "bench_excel_export",
                          .dataFiles = {QStringLiteral(CORVANE_FOLDER "/data/") + kTemplate},
                          .conclusions = kConclusions,
                          .conclusion = bench::IssuedConclusions(kGoods, 0)});
        // The conditions of a search that found every conclusion.
        bench::WriteSearchConditions(
            s->dm->cdsSearchOptions,
            {{QString::fromUtf8("Всего документов: 1000"), QString()},
             {QString::fromUtf8("Найдено документов: 1000"), QString()},
             {QString::fromUtf8("Список поисковых условий, накладываемых при отборе."), QString()},
             {QString::fromUtf8("    Эксперт"), QString::fromUtf8("Иванов")}});
        s->office = bench::OpenOffice(*s->folder);
        // The office's first spreadsheet loads its spreadsheet parts, and its first spreadsheet
        // window the parts of the window: once, before either measure.
        {
            ExcelApplication excel(s->office);
            ExcelWorkbook first =
                excel.WorkbooksAdd(s->folder->folder + QStringLiteral("/data/") + kTemplate);
            excel.SetVisible(true);
            first.Close();
        }
        s->finished = s->folder->dir.path() + QStringLiteral("/finished.xls");
        return s;
    }();
    return *w;
}

// The times of one measured operation in milliseconds: until it returned, and until the office
// had also handled what it set off (for the export, the activation of the window it showed).
struct Times {
    double returned = 0;
    double idle = 0;
};

Times Until(const QElapsedTimer& timer) {
    Times t;
    t.returned = timer.nsecsElapsed() / 1e6;
    Station().office->WaitIdle();
    t.idle = timer.nsecsElapsed() / 1e6;
    return t;
}

// One export into a new workbook from the list template; the finished workbook is saved to
// finished (not measured) and closed.
Times ExportOnce(const QString& finished) {
    QElapsedTimer timer;
    timer.start();
    ExcelWorkbook book;
    WriteListCertsToExcel(book);
    const Times t = Until(timer);
    QFile::remove(finished);
    book.SaveCopyAs(finished);
    book.Close();
    Station().office->WaitIdle();
    return t;
}

// The same office loading the finished workbook and saving it as a spreadsheet.
Times LoadAndSaveOnce(const QString& finished, const QString& copy) {
    QFile::remove(copy);
    QElapsedTimer timer;
    timer.start();
    ExcelApplication excel(Station().office);
    ExcelWorkbook book = excel.WorkbooksAdd(finished);
    book.SaveCopyAs(copy);
    book.Close();
    return Until(timer);
}

// Export and load-and-save in turn, each round one of both, after one of each not measured (the
// office's first export and first load of the finished workbook warm what they touch). Each
// starts on an idle office: neither is charged with what the other left the office to do. The
// benchmark's time is the export's median until it returned; ratio is that of the medians until
// each returned, ratio_idle that of the medians until the office was idle again.
void BM_ExportAgainstLoadAndSave(benchmark::State& state) {
    Workstation& w = Station();
    const QString copy = w.folder->dir.path() + QStringLiteral("/copy.xls");
    ExportOnce(w.finished);
    LoadAndSaveOnce(w.finished, copy);
    std::vector<double> exports, exportsIdle, baselines, baselinesIdle;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const Times e = ExportOnce(w.finished);
            const Times b = LoadAndSaveOnce(w.finished, copy);
            exports.push_back(e.returned);
            exportsIdle.push_back(e.idle);
            baselines.push_back(b.returned);
            baselinesIdle.push_back(b.idle);
        }
        state.SetIterationTime(bench::SpreadOf(exports).median / 1000);
    }
    const bench::Spread e = bench::SpreadOf(exports);
    const bench::Spread b = bench::SpreadOf(baselines);
    const double eIdle = bench::SpreadOf(exportsIdle).median;
    const double bIdle = bench::SpreadOf(baselinesIdle).median;
    state.counters["export_median_ms"] = e.median;
    state.counters["export_min_ms"] = e.min;
    state.counters["export_max_ms"] = e.max;
    state.counters["export_idle_median_ms"] = eIdle;
    state.counters["base_median_ms"] = b.median;
    state.counters["base_min_ms"] = b.min;
    state.counters["base_max_ms"] = b.max;
    state.counters["base_idle_median_ms"] = bIdle;
    state.counters["ms_per_sheet_row"] = e.median / (kConclusions * kGoods);
    state.counters["ratio"] = b.median > 0 ? e.median / b.median : 0;
    state.counters["ratio_idle"] = bIdle > 0 ? eIdle / bIdle : 0;
}

BENCHMARK(BM_ExportAgainstLoadAndSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Station().office->Terminate();
    benchmark::Shutdown();
    return 0;
}
