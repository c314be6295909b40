// An offline update package of 10,000 number and status changes applied to a database of
// 100,000 conclusions (ApplyOfflinePackage: the package read, deciphered and unpacked, each
// change in its own transaction under the network lock together with its lastChange, the lists
// opened again), against the same updates as bare SQL on a connection of their own to the same
// file: per change one immediate transaction holding the update of the conclusion and the
// update of lastChange, statements prepared once.
//
// Every iteration the package moves 10,000 conclusions to new blank numbers and status 8 and the
// bare SQL moves them back, so both find and change the same rows each time. The packages are
// made before the measurement by the package maker of tools/ (the one tests and the demo use).
// The manual time is the package's; the counters give the medians of both over the iterations
// and their ratio (ratio = package / bare).
//
// BENCH_ITERATIONS=n overrides the iteration count.

#include "BenchWorkstation.h"
#include "BenchSqlite.h"

#include "CommonQV.h"
#include "NetLock.h"
#include "uDataQV.h"
#include "uModifyPackage.h"

#include "Clock.h"
#include "ScriptedPrompter.h"
#include "Statement.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int kConclusions = 100000;
constexpr int kChanges = 10000;

// The conclusion of change j (0-based): spread over the whole table.
int ConclusionOf(int j) {
    return 1 + j * (kConclusions / kChanges);
}
int64_t OldPaperNo(int id) {
    return 1000000 + id;
}
int64_t NewPaperNo(int id) {
    return 3000000 + id;
}
QByteArray ReferenceOf(int id) {
    return QByteArray("4007") + QByteArray::number(id).rightJustified(6, '0');
}

using bench::CheckSqlite;

// The bare updates: the changes back to the old numbers and status 7.
class BareUpdates {
public:
    explicit BareUpdates(const QString& path) {
        db_ = bench::OpenBareConnection(path);
        begin_ = Prepare("begin immediate");
        commit_ = Prepare("commit");
        update_ = Prepare("update mcod set PaperNo = ?, ReferenceNo = ?, status = ?, GNum = ?, NumNum = ? "
                          "where PaperNo = ? and ReferenceNo = ? and status = ?");
        last_ = Prepare("update Options set Value = ? where UserName = ? and ParamName = ?");
    }
    ~BareUpdates() {
        for (sqlite3_stmt* s : {begin_, commit_, update_, last_})
            sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    // Runs the 10,000 changes back, with the ids firstId onwards as lastChange.
    void Run(int firstId) {
        static const QString user = QStringLiteral("COMMON_USER");
        static const QString name = QStringLiteral("lastChange");
        for (int j = 0; j < kChanges; ++j) {
            const int id = ConclusionOf(j);
            const QByteArray ref = ReferenceOf(id);
            Step(begin_);
            sqlite3_bind_int64(update_, 1, OldPaperNo(id));
            sqlite3_bind_text(update_, 2, ref.constData(), int(ref.size()), SQLITE_STATIC);
            sqlite3_bind_int64(update_, 3, 7);
            sqlite3_bind_int64(update_, 4, 4);
            sqlite3_bind_int64(update_, 5, id);
            sqlite3_bind_int64(update_, 6, NewPaperNo(id));
            sqlite3_bind_text(update_, 7, ref.constData(), int(ref.size()), SQLITE_STATIC);
            sqlite3_bind_int64(update_, 8, 8);
            Step(update_);
            if (sqlite3_changes(db_) != 1)
                qFatal("the bare update of conclusion %d found no row", id);
            const QString value = QString::number(firstId + j);
            sqlite3_bind_blob(last_, 1, value.utf16(), int(value.size() * 2), SQLITE_TRANSIENT);
            sqlite3_bind_blob(last_, 2, user.utf16(), int(user.size() * 2), SQLITE_STATIC);
            sqlite3_bind_blob(last_, 3, name.utf16(), int(name.size() * 2), SQLITE_STATIC);
            Step(last_);
            if (sqlite3_changes(db_) != 1)
                qFatal("the bare update of lastChange found no row");
            Step(commit_);
        }
    }

private:
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        CheckSqlite(sqlite3_prepare_v2(db_, sql, -1, &s, nullptr), db_, sql);
        return s;
    }
    void Step(sqlite3_stmt* s) {
        CheckSqlite(sqlite3_step(s), db_, sqlite3_sql(s));
        sqlite3_reset(s);
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    sqlite3_stmt* last_ = nullptr;
};

// Writes the package of the 10,000 changes to the new numbers and status 8, ids firstId onwards,
// with the package maker.
void MakePackage(const bench::ProgramFolder& w, const QString& package, int firstId) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update>\n<changes>\n";
    for (int j = 0; j < kChanges; ++j) {
        const int id = ConclusionOf(j);
        const QByteArray ref = ReferenceOf(id);
        xml += "<certificate-change id=\"" + QByteArray::number(firstId + j) + "\" oldPaperNo=\"" +
               QByteArray::number(OldPaperNo(id)) + "\" oldReferenceNo=\"" + ref +
               "\" oldStatus=\"7\" newPaperNo=\"" + QByteArray::number(NewPaperNo(id)) +
               "\" newReferenceNo=\"" + ref + "\" newStatus=\"8\"/>\n";
    }
    xml += "</changes>\n</update>\n";
    const QString changes = w.dir.path() + QStringLiteral("/changes.xml");
    bench::WriteFile(changes, xml);
    QProcess maker;
    maker.start(QStringLiteral(MAKE_OFFLINE_PACKAGE),
                {w.folder, package, QStringLiteral("--changes"), changes});
    if (!maker.waitForFinished(120000) || maker.exitStatus() != QProcess::NormalExit || maker.exitCode() != 0)
        qFatal("the package maker failed: %s", maker.readAllStandardError().constData());
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// How many conclusions have the new numbers and status 8.
int64_t MovedConclusions(TDM& dm) {
    platform::sqlite::Statement count(
        dm.ASQLite3DBd, QStringLiteral("select count(*) from mcod where status = 8 and PaperNo >= 3000000"));
    return count.Step() ? count.ColumnInt64(0) : -1;
}

void BM_OfflinePackage(benchmark::State& state) {
    const int today = platform::TodayDayNumber();
    const auto conclusion = [today](int id) {
        bench::Conclusion c;
        c.status = 7;
        c.paperNo = OldPaperNo(id);
        c.referenceNo = ReferenceOf(id);
        c.day = today - 1 - (kConclusions - id) / 50;
        c.modifiedDay = 0;
        c.expert = QString::fromUtf8("Иванов");
        c.declarant = QString::fromUtf8("ООО «Северная торговая компания»");
        c.address = QString::fromUtf8("Россия, г. Санкт-Петербург, ул. Морская, д. 12");
        c.supportInfo = QString();
        c.declaratorFio = QString::fromUtf8("Сидоров Пётр Иванович");
        c.vrkName = QString::fromUtf8("Демонстрационная палата");
        c.goods = {QString::fromUtf8("Сталь листовая горячекатаная"), QStringLiteral("12"),
                   QString::fromUtf8("ящик"), QString::fromUtf8("1200 кг"),
                   QString::fromUtf8("Контракт № 17/2023 от 01.02.2023")};
        return c;
    };
    bench::Workstation station;
    bench::SetUp(station,
                 {.program = "bench_offline_package", .conclusions = kConclusions, .conclusion = conclusion});
    const std::unique_ptr<bench::ProgramFolder>& w = station.folder;
    TDM& dm = *station.dm;
    const QString lockGuid = InstanceGuidText();
    dm.SaveOption(QStringLiteral("COMMON_USER"), QStringLiteral("NetGuid"), lockGuid);
    dm.SaveOption(QStringLiteral("COMMON_USER"), QStringLiteral("lastChange"), QStringLiteral("0"));
    if (WorkstationKey.isEmpty())
        qFatal("the workstation has no key");

    // Iteration i: the package takes the ids from 2 * i * kChanges + 1, the bare updates the next
    // kChanges.
    const int64_t iterations = state.max_iterations;
    std::vector<QString> packages;
    for (int64_t i = 0; i < iterations; ++i) {
        packages.push_back(w->dir.path() + QStringLiteral("/QV_007_03_%1_update.zip.cod").arg(i));
        MakePackage(*w, packages.back(), int(2 * i * kChanges + 1));
    }
    QFile::remove(w->dir.path() + QStringLiteral("/changes.xml"));

    BareUpdates bare(w->database);
    std::vector<double> packageSeconds;
    std::vector<double> bareSeconds;
    QElapsedTimer timer;
    int64_t i = 0;
    for (auto _ : state) {
        timer.start();
        ApplyOfflinePackage(packages[size_t(i)], lockGuid);
        const double p = timer.nsecsElapsed() / 1e9;
        if (MovedConclusions(dm) != kChanges ||
            dm.ReadOption(QStringLiteral("COMMON_USER"), QStringLiteral("lastChange")) !=
                QString::number(2 * i * kChanges + kChanges)) {
            state.SkipWithError("the package did not apply every change");
            break;
        }
        timer.start();
        bare.Run(int(2 * i * kChanges + kChanges + 1));
        const double b = timer.nsecsElapsed() / 1e9;
        if (MovedConclusions(dm) != 0) {
            state.SkipWithError("the bare updates did not restore the conclusions");
            break;
        }
        packageSeconds.push_back(p);
        bareSeconds.push_back(b);
        state.SetIterationTime(p);
        ++i;
    }
    const double packageMedian = Median(packageSeconds);
    const double bareMedian = Median(bareSeconds);
    state.counters["package_median_ms"] = packageMedian * 1e3;
    state.counters["bare_median_ms"] = bareMedian * 1e3;
    state.counters["ratio"] = bareMedian > 0 ? packageMedian / bareMedian : 0;
}

BENCHMARK(BM_OfflinePackage)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Iterations(3));

} // namespace

BENCHMARK_MAIN();
