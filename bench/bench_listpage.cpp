// The list page of the conclusions on a database of 100,000 conclusions (three goods lines
// each), offscreen, logged on as the administrator: the time to the first painted screen of the
// list (the list query opened, the page shown, the grid painted), a jump to the last row (moved
// and painted, the goods of that conclusion read), and a sort by ReferenceNo (the title click
// that reopens the list in the new order, painted). Each should stay within 0.3 s.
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

#include "platform/base/Clock.h"
#include "platform/paths/Paths.h"
#include "platform/prompter/ScriptedPrompter.h"
#include "platform/settings/InstallSettings.h"
#include "platform/sqlite/Statement.h"
#include "platform/sqlite/Transaction.h"
#include "sources/Globals/pvDCPcrypt.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int kConclusions = 100000;

QApplication& App() {
    static int argc = 1;
    static char name[] = "bench_listpage";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

int BenchIterations(int def) {
    const int n = qEnvironmentVariableIntValue("BENCH_ITERATIONS");
    return n > 0 ? n : def;
}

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

QString Repeat(const QString& part, int length) {
    QString s;
    while (s.size() < length)
        s += part;
    return s.left(length);
}

void FillDatabase(platform::sqlite::Connection& db, int count) {
    using platform::sqlite::Statement;
    platform::sqlite::Transaction t(db);
    Statement m(
        db, QStringLiteral(
                "insert into mcod (id, status, PaperNo, ReferenceNo, GNum, NumNum, DateIssued, Expert, "
                "declarant, address, supportInfo, declaratorFio, declarationDate, VrkName, fio10, date10, "
                "modifiedDate, modifierExpert, comment, pFilter, LastDate, fSize1, fSize2, fSize3, "
                "fSize4, fSize5, fSize6, fSize7, fSize8, fSize9, fSize10) values (:id, :status, "
                ":PaperNo, :ref, 4, :id, :day, :Expert, :declarant, :address, :info, :fio, :day, :vrk, "
                ":fio, :day, 0, '', :comment, 'TRUE', :day, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10)"));
    Statement d(db,
                QStringLiteral("insert into dcod (idM, num, descriptionGoods, count6Goods, package6Goods, "
                               "countGoods, documents) values (:idM, :num, :descr, '12', :p6, :c, :docs)"));
    const QString declarant = Repeat(QString::fromUtf8("ООО «Северная торговая компания»\r\nфилиал "), 120);
    const QString address =
        Repeat(QString::fromUtf8("Россия, 190000, г. Санкт-Петербург, ул. Морская, "), 160);
    const QString info = Repeat(QString::fromUtf8("Копия заключения ЮЭ №___ от___ "), 90);
    const QString goods = Repeat(QString::fromUtf8("Станки металлорежущие токарные с ЧПУ, новые; "), 150);
    const QStringList experts = {QString::fromUtf8("Админ"), QString::fromUtf8("Иванов"),
                                 QString::fromUtf8("Петров")};
    const int today = platform::TodayDayNumber();
    // Reference numbers in an order of their own, so that sorting by them really reorders.
    for (int id = 1; id <= count; ++id) {
        const int serial = static_cast<int>((static_cast<int64_t>(id) * 7919) % count) + 1;
        const int day = today - 1 - (count - id) / 50;
        m.Reset();
        m.BindInt64(QStringLiteral("id"), id);
        m.BindInt64(QStringLiteral("status"), 6 + id % 7);
        m.BindInt64(QStringLiteral("PaperNo"), 1000000 + id);
        m.BindUtf8(QStringLiteral("ref"),
                   QByteArray("4007") + QByteArray::number(serial).rightJustified(6, '0'));
        m.BindInt64(QStringLiteral("day"), day);
        m.BindText(QStringLiteral("Expert"), experts[id % experts.size()]);
        m.BindWide(QStringLiteral("declarant"), declarant);
        m.BindWide(QStringLiteral("address"), address);
        m.BindWide(QStringLiteral("info"), info);
        m.BindText(QStringLiteral("fio"), QString::fromUtf8("Сидоров Пётр Иванович"));
        m.BindWide(QStringLiteral("vrk"), QString::fromUtf8("Демонстрационная палата"));
        m.BindWide(QStringLiteral("comment"), QString());
        m.Execute();
        for (int n = 1; n <= 3; ++n) {
            d.Reset();
            d.BindInt64(QStringLiteral("idM"), id);
            d.BindWide(QStringLiteral("num"), QString::number(n));
            d.BindWide(QStringLiteral("descr"), goods);
            d.BindWide(QStringLiteral("p6"), QString::fromUtf8("ящик"));
            d.BindWide(QStringLiteral("c"), QString::fromUtf8("1200 кг"));
            d.BindWide(QStringLiteral("docs"), QString::fromUtf8("Контракт № 17/2023 от 01.02.2023"));
            d.Execute();
        }
    }
    t.Commit();
}

// The program folder, the data module on the filled database, and the main window.
struct Workstation {
    QTemporaryDir dir;
    platform::RecordingPauser pauser;
    platform::ScriptedPrompter prompter;
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TfMainForm> form;
    double dbMegabytes = 0;

    Workstation() {
        App();
        const QString folder = dir.path() + QStringLiteral("/Corvane");
        QDir().mkpath(folder + QStringLiteral("/data"));
        QDir().mkpath(dir.path() + QStringLiteral("/config"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + QStringLiteral("/config")));
        qputenv("CORVANE_EVENT_LOG", QFile::encodeName(dir.path() + QStringLiteral("/events.jsonl")));
        QFile::copy(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/Corvane.ini"),
                    folder + QStringLiteral("/Corvane.ini"));
        QFile::copy(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/data/Package.cod"),
                    folder + QStringLiteral("/data/Package.cod"));
        platform::paths::SetProgramFolder(folder);
        platform::InstallSettings::Reload();
        platform::SetPauser(&pauser);
        platform::SetPrompter(&prompter);
        QFile identity(QStringLiteral(CORVANE_SOURCE_DIR "/tools/demo/identity.xml"));
        identity.open(QIODevice::ReadOnly);
        QFile out(folder + QStringLiteral("/data/i.cod"));
        out.open(QIODevice::WriteOnly);
        out.write(EncryptBytes(identity.readAll(), QByteArray()));
        out.close();

        ResetProgramState();
        dm = std::make_unique<TDM>();
        dm->LoadAll(); // makes the database
        if (BlockedMode)
            qFatal("the benchmark's database could not be made");
        FillDatabase(dm->ASQLite3DBd, kConclusions);
        dbMegabytes = QFileInfo(TDM::DatabasePath()).size() / (1024.0 * 1024.0);
        dm->ASQD.Close();
        dm->ASQM.Close();
        CurrentUserName = QString::fromUtf8("Админ");
        CurrentUserId = 1;
    }
    ~Workstation() {
        form.reset();
        dm.reset();
        platform::SetPrompter(nullptr);
        platform::SetPauser(nullptr);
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

BENCHMARK(BM_FirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(BenchIterations(10));
BENCHMARK(BM_JumpToLastRow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(BenchIterations(20));
BENCHMARK(BM_SortByReferenceNo)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchIterations(10));
BENCHMARK(BM_MemoryOfARandomWalk)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchIterations(2));
BENCHMARK(BM_FirstPaintOwnOnly)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchIterations(5));

} // namespace

BENCHMARK_MAIN();
