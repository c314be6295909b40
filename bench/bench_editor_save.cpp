// The editor's save of a project with 200 goods rows and 20 expertise acts (in a database of
// 1,000 conclusions), against a bare SQLite transaction on its own connection that deletes and
// inserts the same rows with statements prepared once. Both run in every iteration, one after
// the other, on the same file; the manual time is the save's, the counters give both means and
// their ratio (ratio = save / bare).
//
// The save is the whole of aOKExecute in edit mode: the network lock, the project checks, the
// guards, the deletes, the inserts from the page's lists, the commit, the event, and the list
// and goods queries opened again.
//
// BENCH_ITERATIONS=n overrides the iteration count.

#include "BenchWorkstation.h"
#include "BenchSqlite.h"

#include "CommonQV.h"
#include "uDataQV.h"
#include "uFormEdit.h"
#include "uDlgNetExit.h"

#include "Clock.h"
#include "ScriptedPrompter.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QElapsedTimer>
#include <QFile>

#include <memory>
#include <vector>

namespace {

constexpr int kConclusions = 1000;
constexpr int kGoods = 200;
constexpr int kActs = 20;

using bench::CheckSqlite;

// The rows of one conclusion as SQLite values, read once.
struct StoredRows {
    std::vector<std::vector<sqlite3_value*>> rows;
    ~StoredRows() {
        for (auto& row : rows)
            for (sqlite3_value* v : row)
                sqlite3_value_free(v);
    }
};

void ReadRows(sqlite3* db, const char* sql, StoredRows& out) {
    sqlite3_stmt* s = nullptr;
    CheckSqlite(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db, sql);
    while (sqlite3_step(s) == SQLITE_ROW) {
        std::vector<sqlite3_value*> row;
        for (int i = 0; i < sqlite3_column_count(s); ++i)
            row.push_back(sqlite3_value_dup(sqlite3_column_value(s, i)));
        out.rows.push_back(std::move(row));
    }
    sqlite3_finalize(s);
}

// The bare transaction: the same deletes and inserts, statements prepared once.
class BareSave {
public:
    explicit BareSave(const QString& path) {
        db_ = bench::OpenBareConnection(path);
        ReadRows(db_, "select * from mcod where id = 1", mcod_);
        ReadRows(db_, "select * from dcod where idM = 1", dcod_);
        ReadRows(db_, "select * from expertise where idM = 1", expertise_);
        if (mcod_.rows.size() != 1 || dcod_.rows.size() != kGoods || expertise_.rows.size() != kActs)
            qFatal("the conclusion to save is not as made");
        QByteArray insM = "insert into mcod values (?";
        for (size_t i = 1; i < mcod_.rows[0].size(); ++i)
            insM += ",?";
        insM += ")";
        for (const char* sql :
             {"begin immediate", "delete from dcod where idM = 1", "delete from mcod where id = 1",
              "delete from expertise where idM = 1", "commit"}) {
            sqlite3_stmt* s = nullptr;
            CheckSqlite(sqlite3_prepare_v2(db_, sql, -1, &s, nullptr), db_, sql);
            fixed_.push_back(s);
        }
        CheckSqlite(sqlite3_prepare_v2(db_, insM.constData(), -1, &insM_, nullptr), db_, "insert mcod");
        CheckSqlite(sqlite3_prepare_v2(db_, "insert into dcod values (?,?,?,?,?,?,?)", -1, &insD_, nullptr),
                    db_, "insert dcod");
        CheckSqlite(sqlite3_prepare_v2(db_, "insert into expertise values (?,?,?)", -1, &insE_, nullptr), db_,
                    "insert expertise");
    }
    ~BareSave() {
        for (sqlite3_stmt* s : fixed_)
            sqlite3_finalize(s);
        for (sqlite3_stmt* s : {insM_, insD_, insE_})
            sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    void Run() {
        for (size_t i = 0; i < 4; ++i)
            Step(fixed_[i]);
        Insert(insD_, dcod_);
        Insert(insE_, expertise_);
        Insert(insM_, mcod_);
        Step(fixed_[4]);
    }

private:
    void Step(sqlite3_stmt* s) {
        CheckSqlite(sqlite3_step(s), db_, sqlite3_sql(s));
        sqlite3_reset(s);
    }
    void Insert(sqlite3_stmt* s, const StoredRows& rows) {
        for (const auto& row : rows.rows) {
            for (size_t i = 0; i < row.size(); ++i)
                sqlite3_bind_value(s, static_cast<int>(i) + 1, row[i]);
            Step(s);
        }
    }

    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> fixed_;
    sqlite3_stmt* insM_ = nullptr;
    sqlite3_stmt* insD_ = nullptr;
    sqlite3_stmt* insE_ = nullptr;
    StoredRows mcod_, dcod_, expertise_;
};

// Conclusion 1 is the project to save: 200 goods rows, 20 acts; the others have 3 rows each.
std::function<bench::Conclusion(int id)> SavedConclusions(const QString& user) {
    const QString goods = bench::Repeat(
        QString::fromUtf8("Станки металлорежущие токарные с числовым программным управлением, новые; "), 400);
    const QString docs =
        bench::Repeat(QString::fromUtf8("Контракт № 17/2023 от 01.02.2023, счёт-фактура № 45 "), 120);
    const int today = platform::TodayDayNumber();
    return [=](int id) {
        bench::Conclusion c;
        c.status = id == 1 ? 6 : 7;
        c.paperNo = 1000000 + id;
        c.referenceNo = QByteArray("4007") + QByteArray::number(id).rightJustified(6, '0');
        c.day = today;
        c.modifiedDay = 0;
        c.expert = user;
        c.declarant = QString::fromUtf8("ООО «Северная торговая компания»");
        c.address = QString::fromUtf8("Россия, г. Санкт-Петербург, ул. Морская, д. 12");
        c.supportInfo = QString();
        c.declaratorFio = QString::fromUtf8("Сидоров Пётр Иванович");
        c.vrkName = QString::fromUtf8("Демонстрационная палата");
        c.goodsLines = id == 1 ? kGoods : 3;
        c.goods = {goods, QStringLiteral("12"), QString::fromUtf8("ящик"), QString::fromUtf8("1200 кг"),
                   docs};
        c.acts = id == 1 ? kActs : 2;
        return c;
    };
}

void BM_EditorSave(benchmark::State& state) {
    const QString user = QString::fromUtf8("Иванов");
    bench::Workstation w;
    bench::SetUp(
        w,
        {.program = "bench_editor_save", .conclusions = kConclusions, .conclusion = SavedConclusions(user)});
    platform::ScriptedPrompter& prompter = w.prompter;
    TDM& dm = *w.dm;
    CurrentUserName = user;
    ReferenceMin = 1;
    ReferenceMax = 100000;
    dm.SaveOption(QStringLiteral("COMMON_USER"), QStringLiteral("NetGuid"), InstanceGuidText());
    dm.SupportInsert();
    dm.ASQM.Close();
    dm.ASQM.Open();
    dm.ASQM.Locate(QStringLiteral("id"), 1);
    SetEditFields();
    EditMode = 2;
    TFormEdit editor;
    editor.resize(760, 700);
    editor.show();
    QCoreApplication::processEvents();
    if (editor.cdsD.RecordCount() != kGoods || editor.cdsExpertise.RecordCount() != kActs)
        qFatal("the editor does not show the conclusion to save");

    prompter.Clear();
    BareSave bare(w.folder->database);
    double saveSeconds = 0;
    double bareSeconds = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        bare.Run();
        const double b = timer.nsecsElapsed() / 1e9;
        timer.start();
        editor.aOKExecute();
        const double s = timer.nsecsElapsed() / 1e9;
        if (!prompter.Calls().isEmpty() || EditMode != 2) {
            for (const auto& call : prompter.Calls())
                fprintf(stderr, "asked: %s\n", qPrintable(call.text));
            state.SkipWithError("the save asked or refused");
            break;
        }
        bareSeconds += b;
        saveSeconds += s;
        state.SetIterationTime(s);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["save_ms"] = saveSeconds / n * 1e3;
    state.counters["bare_ms"] = bareSeconds / n * 1e3;
    state.counters["ratio"] = bareSeconds > 0 ? saveSeconds / bareSeconds : 0;
    editor.Modified = false;
    editor.hide();
}

BENCHMARK(BM_EditorSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(50));

} // namespace

BENCHMARK_MAIN();
