// The word-processor export of the found conclusions: 100 conclusions of 10 goods rows each
// written page by page into a new document of a private headless office, against the same
// office loading the finished document and exporting it to PDF (a full layout of the same
// pages). The counters give the time per goods row of the export and the ratio
// (ratio = export / load and PDF).
//
// BENCH_ITERATIONS=n overrides the iteration count.

#include "BenchDatabase.h"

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

struct Workstation {
    platform::RecordingPauser pauser;
    platform::ScriptedPrompter prompter;
    std::unique_ptr<bench::ProgramFolder> folder;
    std::unique_ptr<TDM> dm;
    std::shared_ptr<OfficeSession> office;
    QString finished;
};

Workstation& Station() {
    static Workstation* w = [] {
        auto* s = new Workstation;
        bench::App("bench_word_export");
        platform::SetPauser(&s->pauser);
        platform::SetPrompter(&s->prompter);
        s->folder = bench::MakeProgramFolder();
        for (const char* name : {"QVMain.doc", "QVNext.doc"}) {
            QFile source(QStringLiteral(CORVANE_FOLDER "/data/") + QLatin1String(name));
            if (!source.open(QIODevice::ReadOnly))
                qFatal("no template %s", name);
            bench::WriteFile(s->folder->folder + QStringLiteral("/data/") + QLatin1String(name),
                             source.readAll());
        }
        bench::MakeDatabase();
        const int today = platform::TodayDayNumber();
        bench::FillConclusions(s->folder->database, kConclusions, [today](int id) {
            bench::Conclusion c;
            c.paperNo = 1000000 + id;
            c.referenceNo = QByteArray("4007") + QByteArray::number(id).rightJustified(6, '0');
            c.day = today;
            c.expert = QString::fromUtf8("Иванов");
            c.declarant = QString::fromUtf8("ООО Машиностроительный завод");
            c.address = QString::fromUtf8("Российская Федерация, г. Тверь, ул. Советская, д. 12");
            c.supportInfo = QString::fromUtf8("Служебные отметки");
            c.declaratorFio = QString::fromUtf8("Сидоров Семён Семёнович");
            c.vrkName = QString::fromUtf8("Тверская торгово-промышленная палата");
            c.goodsLines = kGoods;
            c.goods = {QString::fromUtf8("Станки металлорежущие токарные"), QString::fromUtf8("12"),
                       QString::fromUtf8("ящик"), QString::fromUtf8("1200 кг"),
                       QString::fromUtf8("Контракт № 17/2023 от 01.02.2023")};
            c.acts = 2;
            return c;
        });
        s->dm = bench::OpenDatabase();
        // The conditions of a search that found every conclusion.
        TClientDataSet& options = s->dm->cdsSearchOptions;
        options.CreateDataSet();
        for (const QString& name :
             {QString::fromUtf8("Всего документов: 100"), QString::fromUtf8("Найдено документов: 100"),
              QString::fromUtf8("Список поисковых условий, накладываемых при отборе.")}) {
            options.Append();
            SetBlobFromWide(name, options.FieldByName(QStringLiteral("OptionName")));
            options.Post();
        }
        OfficeStart start;
        start.pipeName =
            QStringLiteral("corvane_bench_") + QString::number(QCoreApplication::applicationPid());
        start.profileFolder = s->folder->dir.path() + QStringLiteral("/office-profile");
        start.headless = true;
        start.ownProcess = true;
        start.logFile = s->folder->dir.path() + QStringLiteral("/office.log");
        s->office = OfficeSession::Open(start);
        SetCurrentSession(s->office);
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
