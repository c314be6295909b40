// The spreadsheet export of the list: 1,000 conclusions of 3 goods rows each written into a new
// workbook made from the list template in a private headless office, against the same office
// loading the finished workbook and saving it as a spreadsheet. The counters give the time per
// sheet row of the export and the ratio (ratio = export / load and save).
//
// BENCH_ITERATIONS=n overrides the iteration count.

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

using namespace platform::office;

namespace {

constexpr int kConclusions = 1000;
constexpr int kGoods = 3;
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

double exportMs = 0;

void BM_ExportOf1000(benchmark::State& state) {
    Workstation& w = Station();
    double totalMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        ExcelWorkbook book;
        WriteListCertsToExcel(book);
        const double ms = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
        QFile::remove(w.finished);
        book.SaveCopyAs(w.finished);
        book.Close();
    }
    exportMs = totalMs / std::max<int64_t>(state.iterations(), 1);
    state.counters["ms_per_sheet_row"] = exportMs / (kConclusions * kGoods);
}

void BM_LoadAndSave(benchmark::State& state) {
    Workstation& w = Station();
    double totalMs = 0;
    const QString copy = w.folder->dir.path() + QStringLiteral("/copy.xls");
    for (auto _ : state) {
        QFile::remove(copy);
        QElapsedTimer timer;
        timer.start();
        ExcelApplication excel(w.office);
        ExcelWorkbook book = excel.WorkbooksAdd(w.finished);
        book.SaveCopyAs(copy);
        book.Close();
        const double ms = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
    }
    const double baseMs = totalMs / std::max<int64_t>(state.iterations(), 1);
    if (baseMs > 0 && exportMs > 0)
        state.counters["ratio"] = exportMs / baseMs;
}

BENCHMARK(BM_ExportOf1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(1));
BENCHMARK(BM_LoadAndSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(3));

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Station().office->Terminate();
    benchmark::Shutdown();
    return 0;
}
