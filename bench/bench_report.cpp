// The blank report of the preview page: one conclusion with 30 goods rows prepared from the
// template and rendered to PDF, against the batch printing of the list (100 such conclusions
// prepared one after the other into one job and rendered to PDF by a recording spooler). The
// counters give the cost per prepared page of each and their ratio (ratio = batch / single).
//
// BENCH_ITERATIONS=n overrides the iteration count.

#include "BenchWorkstation.h"

#include "CommonQV.h"
#include "CommonReportQV.h"
#include "FormView.h"
#include "uDataQV.h"
#include "uFormList.h"

#include "Clock.h"
#include "ScriptedPrompter.h"
#include "Report.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>

#include <memory>

namespace {

constexpr int kConclusions = 100;
constexpr int kGoods = 30;

struct Workstation : bench::Workstation {
    std::shared_ptr<TfrxRecordingSpooler> spooler = std::make_shared<TfrxRecordingSpooler>();
    std::unique_ptr<TFormList> list;
    std::unique_ptr<TfView> view;
};

// The conclusions of the export benchmarks with a long applicant and a longer goods description.
std::function<bench::Conclusion(int id)> Conclusions() {
    const auto issued = bench::IssuedConclusions(kGoods, 2);
    return [issued](int id) {
        bench::Conclusion c = issued(id);
        c.declarant = bench::Repeat(QString::fromUtf8("ООО Машиностроительный завод "), 120);
        c.goods.description =
            QString::fromUtf8("Станки металлорежущие токарные с числовым программным управлением");
        return c;
    };
}

Workstation& Station() {
    static Workstation* w = [] {
        auto* s = new Workstation;
        bench::SetUp(*s, {.program = "bench_report",
                          .dataFiles = {QStringLiteral(CORVANE_SOURCE_DIR "/delivery/data/QV.fr3"),
                                        QStringLiteral(CORVANE_SOURCE_DIR "/delivery/data/CertsCaption.fr3")},
                          .conclusions = kConclusions,
                          .conclusion = Conclusions()});
        RegisterReportFunctions();
        SetDefaultSpooler(s->spooler);
        s->list = std::make_unique<TFormList>();
        s->view = std::make_unique<TfView>();
        return s;
    }();
    return *w;
}

double singleMsPerPage = 0;

// One conclusion as the batch prepares each of its conclusions, then rendered to PDF.
void BM_OneConclusion(benchmark::State& state) {
    Workstation& w = Station();
    TfView& view = *w.view;
    w.dm->ASQM.First();
    int pages = 0;
    double totalMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        view.LoadTemplate();
        view.ApplyOffsets();
        view.PlaceFooter();
        RebuildExpertiseTexts(w.dm->ASQE);
        view.aSetDataExecute();
        view.SetCertForPrint(0);
        view.ApplyFieldFonts(true);
        view.PrepareView(0, QString(), true);
        const QByteArray pdf = PreparedPagesToPdf(view.frxReport.PreparedPages(), QStringLiteral("bench"));
        benchmark::DoNotOptimize(pdf.data());
        const double ms = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
        pages += view.frxReport.PreparedPages().Count();
        if (pdf.isEmpty())
            state.SkipWithError("no PDF");
    }
    singleMsPerPage = totalMs / std::max(pages, 1);
    state.counters["pages"] = static_cast<double>(pages) / std::max<int64_t>(state.iterations(), 1);
    state.counters["ms_per_page"] = singleMsPerPage;
}

void BM_BatchOf100(benchmark::State& state) {
    Workstation& w = Station();
    int pages = 0;
    double totalMs = 0;
    for (auto _ : state) {
        w.spooler->jobs.clear();
        QElapsedTimer timer;
        timer.start();
        w.list->aReportCertsExecute();
        const double ms = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
        if (w.spooler->jobs.size() != 1 || w.spooler->jobs[0].pdf.isEmpty()) {
            state.SkipWithError("the batch made no job");
            break;
        }
        pages += w.spooler->jobs[0].pageCount;
    }
    const double batchMsPerPage = totalMs / std::max(pages, 1);
    state.counters["pages"] = static_cast<double>(pages) / std::max<int64_t>(state.iterations(), 1);
    state.counters["ms_per_page"] = batchMsPerPage;
    if (singleMsPerPage > 0)
        state.counters["ratio"] = batchMsPerPage / singleMsPerPage;
}

BENCHMARK(BM_OneConclusion)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Iterations(20));
BENCHMARK(BM_BatchOf100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(3));

} // namespace

BENCHMARK_MAIN();
