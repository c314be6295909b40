// The restore importer on a restore file of 100,000 conclusions (3 goods lines and 2 expertise
// acts each): the program Thornwick as it is built, run on a fresh empty work copy, against a
// bare insert of the same rows into another fresh copy on one connection of this process, with
// statements prepared once, one transaction per conclusion and synchronous=OFF, the values ready
// in memory (made a batch at a time outside the measured time). Both run in every iteration,
// one after the other; the manual time is Thornwick's, the counters give both means, their
// ratio (ratio = Thornwick / bare) and the importer's peak resident memory, against the size of
// the file.
//
// BM_RestoreHandOff measures the whole restore hand-off of the workstation at 100,000 and
// 1,000,000 conclusions: a restore file (the packet in a ZIP archive, enciphered with the
// workstation key, made before the measurement) chosen for "Импорт данных ЦБД" in the main
// window, deciphered and unpacked by the workstation into DownLoad/DataFromServer, and imported
// by Thornwick as it is built, until "Загрузка завершена". The counters give the workstation's
// peak resident memory above what it held before, while it deciphers and unpacks
// (workstation_peak_MB), Thornwick's peak resident memory over the import (thornwick_peak_MB,
// from GNU time), the sizes of the restore file and of its XML, and the times.
//
// BENCH_ITERATIONS=n overrides the iteration count, BENCH_CONCLUSIONS=n the number of
// conclusions of the first benchmark.

#include "uDataQVSchema.h"
#include "BenchSize.h"
#include "BenchSqlite.h"
#include "BenchWorkstation.h"
#include "PeakMemory.h"

#include "CommonQV.h"
#include "uDataQV.h"
#include "uFormMain.h"
#include "uRollbackImport.h"

#include "MainServices.h"
#include "Statement.h"
#include "Zip.h"
#include "pvDCPcrypt.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

const int kConclusions = bench::ConclusionCount(100000);
constexpr int kGoods = 3;
constexpr int kActs = 2;
constexpr int64_t kDay = 45350; // 1 March 2024

using bench::CheckSqlite;

QByteArray Wide(const QString& text) {
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// One conclusion as the bare insert binds it and as the restore file writes it.
struct Conclusion {
    int serial = 0;
    QByteArray reference, expert, declarator;
    QByteArray sender, address, support, vrk;
    std::vector<std::vector<QByteArray>> goods; // num, title, count, package, quantity, documents
    std::vector<QByteArray> acts;
};

Conclusion Make(int i) {
    Conclusion c;
    c.serial = i;
    c.reference = "4005" + QByteArray::number(i).rightJustified(6, '0');
    c.expert = QString::fromUtf8("Эксперт Один").toUtf8();
    c.declarator = QString::fromUtf8("Сидоров Сидор Сидорович").toUtf8();
    c.sender = QString::fromUtf8("ООО «Берёза %1»").arg(i).toUtf8();
    c.address = QString::fromUtf8("г. Тверь, ул. Советская, д. %1").arg(i % 200).toUtf8();
    c.support = QString::fromUtf8("Отметки службы").toUtf8();
    c.vrk = QString::fromUtf8("Тестовая торгово-промышленная палата").toUtf8();
    for (int g = 1; g <= kGoods; ++g)
        c.goods.push_back({QByteArray::number(g),
                           QString::fromUtf8("Прокат стальной горячекатаный, партия %1").arg(g).toUtf8(),
                           QByteArray::number(g * 3), QString::fromUtf8("ящик").toUtf8(),
                           QString::fromUtf8("%1 т").arg(g * 10).toUtf8(),
                           QString::fromUtf8("счёт %1").arg(i).toUtf8()});
    for (int a = 1; a <= kActs; ++a)
        c.acts.push_back(QByteArray::number(i) + "/" + QByteArray::number(a));
    return c;
}

// The restore file's data packet of conclusions 1 to count, handed to sink a part (of some 8 MB)
// at a time.
void MakePacket(int count, const std::function<void(const QByteArray& part)>& sink) {
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<dataPacket version=\"2.0\" "
        "name=\"Corvane\"><arm lastKnownChange=\"0\"/>";
    xml.reserve(9 << 20);
    auto flush = [&] {
        sink(xml);
        xml.clear();
    };
    for (int i = 1; i <= count; ++i) {
        const Conclusion c = Make(i);
        xml +=
            "<row status=\"7\" referenceNo=\"" + c.reference + "\" blankNo=\"" +
            QByteArray::number(1000000 + c.serial) +
            "\" issued=\"01.03.2024\" hasDuplicate=\"\" replacedBy=\"\" replacementFor=\"\" "
            "duplicateFor=\"\" "
            "expert=\"" +
            c.expert + "\" sender=\"" + c.sender + "\" senderAddress=\"" + c.address + "\" supportInfo=\"" +
            c.support + "\" vrkInfo=\"" + c.vrk + "\" declaratorFio=\"" + c.declarator +
            "\" declaration=\"01.03.2024\" issueExpert=\"" + c.expert +
            "\" created=\"01.03.2024\" fSize1=\"10\" fSize2=\"10\" fSize3=\"10\" fSize4=\"10\" fSize5=\"10\" "
            "fSize6=\"10\" fSize7=\"10\" fSize8=\"10\" fSize9=\"10\" fSize10=\"10\"><expertiseList>";
        for (const QByteArray& a : c.acts)
            xml += "<expertise number=\"" + a + "\" date=\"01.03.2024\"/>";
        xml += "</expertiseList><uGoodsList>";
        for (const auto& g : c.goods)
            xml += "<commodity itemOrder=\"" + g[0] + "\" title=\"" + g[1] + "\" packageCount=\"" + g[2] +
                   "\" packageType=\"" + g[3] + "\" quantity=\"" + g[4] + "\" documents=\"" + g[5] + "\"/>";
        xml += "</uGoodsList></row>";
        if (xml.size() > (8 << 20))
            flush();
    }
    xml += "</dataPacket>\n";
    flush();
}

// The data packet of conclusions 1 to count written to the file path.
void WritePacket(const QString& path, int count) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    MakePacket(count, [&](const QByteArray& part) {
        if (file.write(part) != part.size())
            qFatal("cannot write %s", qPrintable(path));
    });
}

// The values of the bare insert, ready in memory: the wide texts already as UTF-16LE bytes.
struct Ready {
    QByteArray reference, expert, declarator, sender, address, support, vrk;
    std::vector<std::vector<QByteArray>> goods;
    std::vector<QByteArray> acts;
    int serial;
};

Ready Prepare(const Conclusion& c) {
    Ready r{c.reference,
            c.expert,
            c.declarator,
            Wide(QString::fromUtf8(c.sender)),
            Wide(QString::fromUtf8(c.address)),
            Wide(QString::fromUtf8(c.support)),
            Wide(QString::fromUtf8(c.vrk)),
            {},
            c.acts,
            c.serial};
    for (const auto& g : c.goods) {
        std::vector<QByteArray> w;
        for (const QByteArray& v : g)
            w.push_back(Wide(QString::fromUtf8(v)));
        r.goods.push_back(std::move(w));
    }
    return r;
}

void MakeEmptyDatabase(const QString& path) {
    QFile::remove(path);
    sqlite3* db = nullptr;
    CheckSqlite(sqlite3_open(QFile::encodeName(path).constData(), &db), db, "open");
    CheckSqlite(sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr), db, "begin");
    for (const QString& s : qvschema::CreateStatements())
        CheckSqlite(sqlite3_exec(db, s.toUtf8().constData(), nullptr, nullptr, nullptr), db, "create");
    CheckSqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

void BindText(sqlite3_stmt* s, int i, const QByteArray& v) {
    sqlite3_bind_text(s, i, v.constData(), int(v.size()), SQLITE_STATIC);
}
void BindBlob(sqlite3_stmt* s, int i, const QByteArray& v) {
    sqlite3_bind_blob(s, i, v.constData(), int(v.size()), SQLITE_STATIC);
}

// The bare insert of conclusions 1 to count; seconds. The values of each batch are made
// before its rows are inserted, outside the measured time.
double BareInsert(const QString& path, int count) {
    sqlite3* db = nullptr;
    CheckSqlite(sqlite3_open(QFile::encodeName(path).constData(), &db), db, "open");
    CheckSqlite(sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr), db, "pragma");
    sqlite3_stmt *m = nullptr, *d = nullptr, *e = nullptr;
    CheckSqlite(sqlite3_prepare_v2(db, qvschema::InsertConclusionSql().toUtf8().constData(), -1, &m, nullptr),
                db, "m");
    CheckSqlite(sqlite3_prepare_v2(db, qvschema::InsertGoodsSql().toUtf8().constData(), -1, &d, nullptr), db,
                "d");
    CheckSqlite(sqlite3_prepare_v2(db, qvschema::InsertExpertiseSql().toUtf8().constData(), -1, &e, nullptr),
                db, "e");
    const int64_t day = kDay;
    constexpr int kBatch = 10000;
    std::vector<Ready> all;
    all.reserve(kBatch);
    double seconds = 0;
    for (int first = 1; first <= count; first += kBatch) {
        all.clear();
        for (int i = first; i < first + kBatch && i <= count; ++i)
            all.push_back(Prepare(Make(i)));
        QElapsedTimer t;
        t.start();
        for (const Ready& r : all) {
            const int64_t id = r.serial + 1;
            CheckSqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
            sqlite3_reset(m);
            sqlite3_bind_int64(m, 1, id);
            sqlite3_bind_int64(m, 2, 7);
            sqlite3_bind_int64(m, 3, 1000000 + r.serial);
            BindText(m, 4, r.reference);
            sqlite3_bind_int64(m, 5, 4);
            sqlite3_bind_int64(m, 6, r.serial);
            sqlite3_bind_int64(m, 7, day);
            BindText(m, 8, r.expert);
            BindBlob(m, 9, r.sender);
            BindBlob(m, 10, r.address);
            BindBlob(m, 11, r.support);
            BindText(m, 12, r.declarator);
            sqlite3_bind_int64(m, 13, day);
            BindBlob(m, 14, r.vrk);
            BindText(m, 15, r.expert);
            sqlite3_bind_int64(m, 16, day);
            sqlite3_bind_int64(m, 17, 0);
            BindText(m, 18, QByteArray(""));
            BindBlob(m, 19, QByteArray(""));
            for (int k = 20; k <= 23; ++k)
                BindText(m, k, QByteArray(""));
            sqlite3_bind_int64(m, 24, day);
            for (int k = 25; k <= 34; ++k)
                sqlite3_bind_int64(m, k, 10);
            CheckSqlite(sqlite3_step(m), db, "mcod");
            for (const QByteArray& a : r.acts) {
                sqlite3_reset(e);
                sqlite3_bind_int64(e, 1, id);
                sqlite3_bind_int64(e, 2, day);
                BindText(e, 3, a);
                CheckSqlite(sqlite3_step(e), db, "expertise");
            }
            for (const auto& g : r.goods) {
                sqlite3_reset(d);
                sqlite3_bind_int64(d, 1, id);
                for (int k = 0; k < 6; ++k)
                    BindBlob(d, k + 2, g[k]);
                CheckSqlite(sqlite3_step(d), db, "dcod");
            }
            CheckSqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
        }
        seconds += t.nsecsElapsed() / 1e9;
    }
    sqlite3_finalize(m);
    sqlite3_finalize(d);
    sqlite3_finalize(e);
    sqlite3_close(db);
    return seconds;
}

struct Folder {
    QTemporaryDir dir;
    QString program, xml, empty;
};

Folder& Prepared() {
    // Freed at exit, and with it the temporary folder of the file and the copies.
    static const std::unique_ptr<Folder> f = [] {
        auto folder = std::make_unique<Folder>();
        const QString root = folder->dir.path();
        QDir().mkpath(root + "/data");
        QFile::copy(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/Corvane.ini"), root + "/Corvane.ini");
        folder->program = root + "/Thornwick";
        QFile::copy(QStringLiteral(THORNWICK_PROGRAM), folder->program);
        QFile::setPermissions(folder->program, QFile::permissions(folder->program) | QFileDevice::ExeOwner);
        folder->xml = root + "/DataFromServer";
        WritePacket(folder->xml, kConclusions);
        folder->empty = root + "/empty.sqb";
        MakeEmptyDatabase(folder->empty);
        return folder;
    }();
    return *f;
}

void BM_ThornwickAgainstBareInsert(benchmark::State& state) {
    Folder& f = Prepared();
    const QString work = f.dir.path() + "/data/temp.sqb";
    const QString bare = f.dir.path() + "/bare.sqb";
    double thornwickTotal = 0, bareTotal = 0;
    int n = 0;
    for (auto _ : state) {
        QFile::remove(work);
        QFile::copy(f.empty, work);
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.start(f.program, {"1,1025,0," + f.xml});
        p.waitForFinished(-1);
        const double seconds = t.nsecsElapsed() / 1e9;
        const QByteArray reply = p.readAllStandardOutput().trimmed();
        if (reply != "1025,-1,2")
            qFatal("Thornwick replied %s: %s", reply.constData(), p.readAllStandardError().constData());
        state.SetIterationTime(seconds);
        thornwickTotal += seconds;

        QFile::remove(bare);
        QFile::copy(f.empty, bare);
        bareTotal += BareInsert(bare, kConclusions);
        ++n;
    }
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    state.counters["thornwick_s"] = thornwickTotal / n;
    state.counters["bare_s"] = bareTotal / n;
    state.counters["ratio"] = thornwickTotal / bareTotal;
    state.counters["thornwick_peak_MB"] = usage.ru_maxrss / 1024.0;
    state.counters["xml_MB"] = QFileInfo(f.xml).size() / 1048576.0;
    state.counters["conclusions"] = kConclusions;
}

// The workstation of the hand-off: an empty database, the administrator logged on, the main
// window with the import's handlers, and Thornwick as it is built behind GNU time, which writes
// its peak resident memory (KiB) to a file.
struct HandOff : bench::Workstation {
    std::unique_ptr<TfMainForm> form;
    QString restore;
    QString peakFile;
};

HandOff& HandOffStation() {
    static HandOff* const w = [] {
        auto* h = new HandOff; // freed with the process
        bench::SetUp(*h, {.program = "bench_thornwick", .logOnAsAdministrator = true});
        const QString folder = h->folder->folder;
        QDir().mkpath(folder + QStringLiteral("/DownLoad"));
        const QString real = folder + QStringLiteral("/ThornwickReal");
        QFile::copy(QStringLiteral(THORNWICK_PROGRAM), real);
        QFile::setPermissions(real, QFile::permissions(real) | QFileDevice::ExeOwner);
        h->peakFile = h->folder->dir.path() + QStringLiteral("/thornwick-peak.txt");
        const QString wrapper = folder + QStringLiteral("/Thornwick");
        bench::WriteFile(wrapper, "#!/bin/sh\nexec /usr/bin/time -f %M -o '" + h->peakFile.toUtf8() + "' '" +
                                      real.toUtf8() + "' \"$1\"\n");
        QFile::setPermissions(wrapper, QFile::permissions(wrapper) | QFileDevice::ExeOwner);
        h->restore = folder + QStringLiteral("/DownLoad/DataFromServer.cod");
        RegisterRollbackImport(MainFormParts());
        h->form = std::make_unique<TfMainForm>();
        h->form->resize(1000, 700);
        h->form->show();
        QCoreApplication::processEvents();
        return h;
    }();
    return *w;
}

// Writes the restore file of conclusions 1 to count; the size of its XML.
qint64 MakeRestoreFile(const QString& path, int count) {
    platform::zip::StreamedArchive archive(QStringLiteral("Export.xml"));
    qint64 xml = 0;
    MakePacket(count, [&](const QByteArray& part) {
        archive.Add(part.constData(), part.size());
        xml += part.size();
    });
    bench::WriteFile(path, EncryptBytes(archive.Finish(QDateTime::currentDateTime()), WorkstationKey));
    return xml;
}

void BM_RestoreHandOff(benchmark::State& state) {
    const int count = int(state.range(0));
    HandOff& w = HandOffStation();
    const qint64 xmlBytes = MakeRestoreFile(w.restore, count);
    const QString done = QStringLiteral("Загрузка завершена. Перезапустите программу!");
    double workstationPeak = 0, thornwickPeak = 0, unpackSeconds = 0, totalSeconds = 0;
    int n = 0;
    for (auto _ : state) {
        QFile::remove(w.peakFile);
        w.form->StaticTextHelp->clear();
        w.prompter.AnswerOpenFile(w.restore);
        QElapsedTimer t;
        peakmemory::Reset();
        const qint64 before = peakmemory::CurrentKib();
        t.start();
        aRollbackExecute(*w.form);
        const double unpacked = t.nsecsElapsed() / 1e9;
        const qint64 grown = peakmemory::PeakKib() - before;
        // The workstation's part is done: said at once, the import of a large file takes long.
        std::fprintf(stderr, "%d conclusions: deciphered and unpacked in %.1f s, workstation peak +%.1f MB\n",
                     count, unpacked, grown / 1024.0);
        while (w.form->StaticTextHelp->text() != done &&
               !w.form->StaticTextHelp->text().startsWith(QStringLiteral("Ошиблись с загрузкой")) &&
               w.form->StaticTextHelp->text() != QStringLiteral("произошла ошибка"))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const double seconds = t.nsecsElapsed() / 1e9;
        if (w.form->StaticTextHelp->text() != done)
            qFatal("the import failed: %s", qPrintable(w.form->StaticTextHelp->text()));
        platform::sqlite::Statement rows(w.dm->ASQLite3DBd, QStringLiteral("select count(*) from mcod"));
        if (!rows.Step() || rows.ColumnInt64(0) != count)
            qFatal("the import did not bring every conclusion");
        QFile peak(w.peakFile);
        if (!peak.open(QIODevice::ReadOnly))
            qFatal("no peak of Thornwick");
        state.SetIterationTime(seconds);
        workstationPeak += grown / 1024.0;
        thornwickPeak += peak.readAll().trimmed().toLongLong() / 1024.0;
        unpackSeconds += unpacked;
        totalSeconds += seconds;
        ++n;
        // Empty again for the next import, outside the measured time.
        state.PauseTiming();
        w.dm->ASQM.Close();
        w.dm->ASQD.Close();
        w.dm->ASQE.Close();
        w.dm->ASQLite3DBd.Exec(QStringLiteral("delete from expertise; delete from dcod; delete from mcod"));
        state.ResumeTiming();
    }
    state.counters["conclusions"] = count;
    state.counters["workstation_peak_MB"] = workstationPeak / n;
    state.counters["thornwick_peak_MB"] = thornwickPeak / n;
    state.counters["unpack_s"] = unpackSeconds / n;
    state.counters["handoff_s"] = totalSeconds / n;
    state.counters["restore_MB"] = QFileInfo(w.restore).size() / 1048576.0;
    state.counters["xml_MB"] = xmlBytes / 1048576.0;
}

int Iterations() {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("BENCH_ITERATIONS", &ok);
    return ok && n > 0 ? n : 3;
}

} // namespace

BENCHMARK(BM_ThornwickAgainstBareInsert)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(Iterations());

BENCHMARK(BM_RestoreHandOff)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
