// The conclusion data packet of the whole database (the content of the synchronisation file):
// 100,000 conclusions (BENCH_CONCLUSIONS) with three goods lines and two expertise acts each, written
// directly with SQLite in the workstation's schema. Measured in the same process against pugixml building and
// writing a document of the same elements and attributes (the same texts), and against pugixml's writing
// alone.
//
// Peak memory is the process's resident high-water mark (VmHWM) during each case, reset before
// it; the counter peak_MB reports it. BM_WholeDatabaseArchive is the packet as the
// synchronisation file takes it: handed on in portions and compressed into its archive as it
// is written, never held whole; its peak is the figure that must not grow with the database.
//
// At the end the program prints the ratios and fails (exit code 1) when the packet takes more
// than three times as long as pugixml's building and writing, or when its peak memory reaches
// 500 MB. BENCH_CONCLUSIONS overrides the number of conclusions (a quick look).

#include "BenchMain.h"
#include "BenchWorkstation.h"

#include "CommonQV.h"
#include "uDataQV.h"
#include "uFormSync.h"

#include "Clock.h"
#include "Zip.h"
#include "ScriptedPrompter.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

// The count defaults to 100,000 and is read once through Prepared, which stores it in the
// workstation so every case builds the same number of rows.
int Conclusions() {
    return bench::ConclusionCount(100000);
}

// Resets the resident high-water mark of the process.
void ResetPeak() {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the case starts. Writing 5 to clear_refs is the Linux kernel's request to reset VmHWM to the
    // current resident size. Where the file cannot be opened, nothing is reset.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Scans /proc/self/status for the VmHWM line and converts its kilobytes to megabytes: "VmHWM:
// 204800 kB" gives 200.0. It returns -1 when no such line exists, which std::max against a peak of
// 0 leaves at 0.
double PeakMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // rfind with position 0 only tests whether the line starts with the label; stod skips the
    // spaces after it and stops at " kB".
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

// The texts of the generated conclusions: long wide texts with line breaks, quotes,
// ampersands and angle brackets, as real ones carry them.
struct Texts {
    QString declarant = QStringLiteral("ООО «Северная торговая компания» & партнёры\r\n\"Филиал №2\"");
    QString address = QStringLiteral("Россия, 190000, г. Санкт-Петербург,\r\nул. Морская, д. 12, <офис 5>");
    QString info = QStringLiteral("Копия заключения ЮЭ №___ от___\r\nДубликат выдан взамен утраченного");
    QString vrk = QStringLiteral("Демонстрационная торгово-промышленная палата");
    QString fio = QStringLiteral("Сидоров Пётр Иванович");
    QString expert = QStringLiteral("Иванов И. И.");
    QString goods = QStringLiteral("Станки металлорежущие токарные с числовым программным управлением, "
                                   "новые;\r\nмодель 16К20Ф3 & комплект <ЗИП>");
    QString package = QStringLiteral("ящик");
    QString quantity = QStringLiteral("1200 кг");
    QString docs = QStringLiteral("Контракт № 17/2023 от 01.02.2023,\r\nсчёт-фактура № 45");
};

// The day before today, stepped one further day back for each 50 conclusions counted from the
// newest: with count 100000, id 100000 falls on today minus 1 and id 1 on today minus 2000 (99999
// / 50 = 1999).
int DayOf(int id, int count) {
    return platform::TodayDayNumber() - 1 - (count - id) / 50;
}

// "4007" followed by the id padded with zeros to six digits: id 42 gives "4007000042". Ids of
// seven digits or more are not cut, so the number grows longer.
QByteArray RefOf(int id) {
    return QByteArray("4007") + QByteArray::number(id).rightJustified(6, '0');
}

// Every conclusion carries the same texts, copied into the closure once; only the numbers, the day
// and the status vary with the id, the status cycling 7 to 11 through id % 5.
std::function<bench::Conclusion(int id)> Generated(int count) {
    const Texts x;
    return [x, count](int id) {
        bench::Conclusion c;
        c.status = 7 + id % 5;
        c.paperNo = 1000000 + id;
        c.referenceNo = RefOf(id);
        c.day = DayOf(id, count);
        c.modifiedDay = c.day;
        c.expert = x.expert;
        c.modifierExpert = x.expert;
        c.comment = QString();
        c.declarant = x.declarant;
        c.address = x.address;
        c.supportInfo = x.info;
        c.declaratorFio = x.fio;
        c.vrkName = x.vrk;
        c.goodsLines = 3;
        c.goods = {x.goods, QStringLiteral("12"), x.package, x.quantity, x.docs};
        c.acts = 2;
        return c;
    };
}

// The program folder with its database and the data module opened on it.
struct Workstation : bench::Workstation {
    std::unique_ptr<TFormSync> page;
    int count = 0;
};

// Built on the first call only and kept in a static, so all three cases share one database and the
// set-up is never part of a measurement. The count is stored before SetUp because the generator
// needs it.
Workstation& Prepared() {
    static std::unique_ptr<Workstation> w;
    if (w)
        return *w;
    w = std::make_unique<Workstation>();
    w->count = Conclusions();
    bench::SetUp(*w,
                 {.program = "bench_datapacket", .conclusions = w->count, .conclusion = Generated(w->count)});
    w->page = std::make_unique<TFormSync>();
    return *w;
}

// Results each case leaves for main; a value still 0 means the case did not run, and main tests
// for that.
struct Figures {
    double packetSeconds = 0, pugiSeconds = 0, pugiSaveSeconds = 0;
    double packetPeak = 0, pugiPeak = 0, archivePeak = 0;
    qsizetype packetBytes = 0, pugiBytes = 0;
} figures;

// The reported time is the mean of the manual times, while figures keep the best iteration and the
// greatest peak over all iterations.
void BM_WholeDatabasePacket(benchmark::State& state) {
    Workstation& w = Prepared();
    QByteArray xml;
    double best = 1e300, peak = 0;
    for (auto _ : state) {
        // Releasing the previous packet before the reset keeps it out of this iteration's peak.
        xml = QByteArray();
        ResetPeak();
        QElapsedTimer timer;
        timer.start();
        w.page->GetXMLData(xml);
        const double seconds = timer.nsecsElapsed() / 1e9;
        peak = std::max(peak, PeakMegabytes());
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
        benchmark::DoNotOptimize(xml.constData());
    }
    figures.packetSeconds = best;
    figures.packetPeak = peak;
    figures.packetBytes = xml.size();
    state.counters["MB"] = xml.size() / 1048576.0;
    state.counters["peak_MB"] = peak;
}

// The portions are added to the archive as they arrive; text sums their sizes, so text_MB is the
// uncompressed packet and MB the archive. The peak is read after Finish, so it includes the
// finished archive.
void BM_WholeDatabaseArchive(benchmark::State& state) {
    Workstation& w = Prepared();
    QByteArray zip;
    double peak = 0;
    qsizetype text = 0;
    for (auto _ : state) {
        zip = QByteArray();
        text = 0;
        ResetPeak();
        QElapsedTimer timer;
        timer.start();
        platform::zip::StreamedArchive archive(QStringLiteral("sync.xml"));
        // This overload of GetXMLData hands the packet to the callback in portions instead of
        // filling one buffer.
        w.page->GetXMLData([&](const char* data, qsizetype size) {
            archive.Add(data, size);
            text += size;
        });
        zip = archive.Finish(QDateTime::currentDateTime());
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        peak = std::max(peak, PeakMegabytes());
        benchmark::DoNotOptimize(zip.constData());
    }
    figures.archivePeak = peak;
    state.counters["text_MB"] = text / 1048576.0;
    state.counters["MB"] = zip.size() / 1048576.0;
    state.counters["peak_MB"] = peak;
}

// The same document, built and written by pugixml.
class StringWriter : public pugi::xml_writer {
public:
    // Collects pugixml's output into one string, as the packet is held whole in a QByteArray.
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

void BuildLikePacket(pugi::xml_document& doc, int count) {
    const Texts x;
    // one turns each CRLF into a space for single-line values; lines drops only the CR, so values
    // keep their line breaks.
    auto one = [](const QString& s) { return s.toUtf8().replace("\r\n", " ").toStdString(); };
    auto lines = [](const QString& s) { return s.toUtf8().replace("\r", "").toStdString(); };
    // Converted once outside the row loop; pugixml copies each assigned value into the document,
    // so these strings serve every row.
    const std::string declarant = lines(x.declarant), address = lines(x.address), info = lines(x.info),
                      vrk = lines(x.vrk), fio = one(x.fio), expert = one(x.expert), goods = lines(x.goods),
                      package = lines(x.package), quantity = lines(x.quantity), docs = lines(x.docs);
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    decl.append_attribute("standalone") = "yes";
    pugi::xml_node root = doc.append_child("dataPacket");
    for (const char* a : {"version", "name", "Program", "ProgramVersion", "ProgramFullVersion", "NumVRK",
                          "NumARM", "DateOfCreate"})
        root.append_attribute(a) = "1";
    pugi::xml_node arm = root.append_child("arm");
    for (const char* a :
         {"lastKnownChange", "netVersion", "programPath", "memory", "driveCapacity", "freeSpace", "cpu",
          "defaultBrowser", "osVersion", "stat7", "stat8", "stat9", "stat10", "stat11"})
        arm.append_attribute(a) = "1";
    // Sixteen bytes hold "dd.mm.yyyy" (10 characters) and its terminator.
    char date[16];
    for (int id = 1; id <= count; ++id) {
        const QDate d = platform::DateFromDays(DayOf(id, count));
        std::snprintf(date, sizeof date, "%02d.%02d.%04d", d.day(), d.month(), d.year());
        pugi::xml_node row = root.append_child("row");
        row.append_attribute("status") = 7 + id % 5;
        row.append_attribute("referenceNo") = RefOf(id).constData();
        // The last seven digits of 1000000 + id: id 42 gives "1000042".
        row.append_attribute("blankNo") = QByteArray::number(1000000 + id).right(7).constData();
        row.append_attribute("issued") = date;
        row.append_attribute("modified") = date;
        for (const char* a : {"hasDuplicate", "replacedBy", "replacementFor", "duplicateFor"})
            row.append_attribute(a) = "";
        row.append_attribute("expert") = expert.c_str();
        row.append_attribute("modifierExpert") = expert.c_str();
        row.append_attribute("sender") = declarant.c_str();
        row.append_attribute("senderAddress") = address.c_str();
        row.append_attribute("supportInfo") = info.c_str();
        row.append_attribute("vrkInfo") = vrk.c_str();
        row.append_attribute("declaratorFio") = fio.c_str();
        row.append_attribute("declaration") = date;
        row.append_attribute("issueExpert") = fio.c_str();
        row.append_attribute("created") = date;
        for (const char* a : {"fSize1", "fSize2", "fSize3", "fSize4", "fSize5", "fSize6", "fSize7", "fSize8",
                              "fSize9", "fSize10"})
            row.append_attribute(a) = 10;
        pugi::xml_node acts = row.append_child("expertiseList");
        for (int n = 1; n <= 2; ++n) {
            pugi::xml_node e = acts.append_child("expertise");
            // Numbered id-n, e.g. "42-1" and "42-2" for conclusion 42.
            e.append_attribute("number") = QStringLiteral("%1-%2").arg(id).arg(n).toUtf8().constData();
            e.append_attribute("date") = date;
        }
        pugi::xml_node list = row.append_child("uGoodsList");
        for (int n = 1; n <= 3; ++n) {
            pugi::xml_node c = list.append_child("commodity");
            c.append_attribute("itemOrder") = n;
            c.append_attribute("title") = goods.c_str();
            c.append_attribute("packageCount") = "12";
            c.append_attribute("packageType") = package.c_str();
            c.append_attribute("quantity") = quantity.c_str();
            c.append_attribute("documents") = docs.c_str();
        }
    }
}

// The total time covers building, writing and, since it is read after the closing brace, the
// destruction of the document; the write alone is timed within it. For both, the least time over
// the iterations is kept.
void BM_PugixmlSameDocument(benchmark::State& state) {
    const int count = Prepared().count;
    double best = 1e300, bestSave = 1e300, peak = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        ResetPeak();
        QElapsedTimer timer;
        timer.start();
        StringWriter out;
        {
            pugi::xml_document doc;
            BuildLikePacket(doc, count);
            QElapsedTimer save;
            save.start();
            // format_raw writes no indentation or line breaks between elements.
            doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
            bestSave = std::min(bestSave, save.nsecsElapsed() / 1e9);
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        peak = std::max(peak, PeakMegabytes());
        bytes = out.text.size();
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
        benchmark::DoNotOptimize(out.text.data());
    }
    figures.pugiSeconds = best;
    figures.pugiSaveSeconds = bestSave;
    figures.pugiPeak = peak;
    figures.pugiBytes = qsizetype(bytes);
    state.counters["MB"] = bytes / 1048576.0;
    state.counters["peak_MB"] = peak;
    state.counters["save_ms"] = bestSave * 1000;
}

// Each case runs a fixed number of iterations, and its time is only what SetIterationTime reports,
// so the peak readings and the resets are not counted.
BENCHMARK(BM_WholeDatabasePacket)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Iterations(3));
BENCHMARK(BM_WholeDatabaseArchive)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Iterations(3));
BENCHMARK(BM_PugixmlSameDocument)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Iterations(3));

} // namespace

int main(int argc, char** argv) {
    if (!bench::RunBenchmarks(argc, argv))
        return 1;
    // Printed whenever the archive case ran, even when the comparison below is skipped.
    if (figures.archivePeak > 0)
        std::printf("\narchive of the packet (synchronisation file): peak %.0f MB\n", figures.archivePeak);
    if (figures.packetSeconds <= 0 || figures.pugiSeconds <= 0)
        return 0; // a filter left a case out: nothing to compare
    // For example, a packet of 900 ms against 400 ms for pugixml's building and writing gives
    // 2.25, within the limit of 3.
    const double ratio = figures.packetSeconds / figures.pugiSeconds;
    std::printf("\npacket: %.0f ms, %.1f MB, peak %.0f MB\n", figures.packetSeconds * 1000,
                figures.packetBytes / 1048576.0, figures.packetPeak);
    std::printf("pugixml build and write: %.0f ms (write alone %.0f ms), %.1f MB, peak %.0f MB\n",
                figures.pugiSeconds * 1000, figures.pugiSaveSeconds * 1000, figures.pugiBytes / 1048576.0,
                figures.pugiPeak);
    std::printf("packet / pugixml build and write: %.2f (limit 3); packet / pugixml write alone: %.2f\n",
                ratio, figures.packetSeconds / figures.pugiSaveSeconds);
    // Both conditions must hold; a peak of exactly 500 MB already fails.
    const bool ok = ratio <= 3.0 && figures.packetPeak < 500;
    std::printf("%s\n", ok ? "within the limits" : "OUTSIDE THE LIMITS");
    return ok ? 0 : 1;
}
