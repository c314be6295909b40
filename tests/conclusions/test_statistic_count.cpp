// The statistics count over a small database: the period, the applicant rows, the goods rows
// with "И" and "Или", an empty database, and a row that fails in every attempt.

#include "ConclusionRows.h"
#include "DataFixture.h"
#include "StatisticTexts.h"

#include "CommonQV.h"
#include "StatisticCount.h"
#include "uDataQV.h"

#include "Connection.h"

#include <QApplication>
#include <QList>
#include <QProcess>

#include <gtest/gtest.h>

#include <array>

using namespace qvtest;

namespace {

// Converts a UTF-8 literal of this file to QString.
QString U(const char* s) {
    return QString::fromUtf8(s);
}

// Function-local statics build one QApplication for the whole test program on the first call. argc
// and argv are static because QApplication keeps referring to them for its lifetime.
void App() {
    static int argc = 1;
    static char name[] = "test_statistic_count";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
}

// The day number of a day in March 2024, the month of the test period.
int64_t March(int day) {
    return DayOf(2024, 3, day);
}

// A conclusion to insert: its id (which is also its serial), status, issue day, declarant,
// address, and one goods row for each entry of goods.
struct Fx {
    int64_t id, status, day;
    const char* declarant;
    const char* address;
    QList<const char*> goods;
};

// The period is 1 to 10 March 2024.
const Fx kRows[] = {
    {1, 7, March(1), "ООО Альфа", "г. Москва, ул. Тверская, 1", {"Сталь листовая", "трубы"}},
    {2, 10, March(10), "ООО Бета", "г. Казань", {"сталь"}},
    {3, 11, DayOf(2024, 2, 29), "ООО Альфа", "г. Москва", {"трубы"}},
    {4, 7, March(11), "ИП Гамма", "г. Тверь", {"дерево"}},
    {5, 6, March(5), "ООО Альфа", "г. Москва", {"сталь", "трубы"}}, // a project: never counted
    {6, 7, March(5), "ип гамма", "г. Москва", {}},
    {7, 9, March(5), "ООО Альфа", "г. Москва", {"сталь"}}, // annulled: never counted
};

class StatisticCount : public OpenedDataFixture {
protected:
    // The application object is made before the data fixture opens the database.
    void SetUp() override {
        App();
        OpenedDataFixture::SetUp();
    }
    // Inserts kRows straight into the database; row 6 gets no goods rows.
    void Fill() {
        for (const Fx& fx : kRows) {
            ConclusionRow row = RowWithSerial(fx.id, fx.id, fx.status);
            row.DateIssued = fx.day;
            row.declarant = U(fx.declarant);
            row.address = U(fx.address);
            InsertConclusion(Db(), row);
            for (const char* g : fx.goods)
                InsertGoods(Db(), fx.id, U(g));
        }
    }
};

// Counts of statuses 7, 10, 11 and the total.
using Counts = std::array<int, 4>;

// Counts holds texts; toInt turns each one into its number, and a text that is no number into 0.
Counts CountsOf(const TStatisticResult& r) {
    Counts c{};
    for (int k = 0; k < 4; ++k)
        c[k] = r.Counts[k].toInt();
    return c;
}

} // namespace

// With both dates hidden, the issued statuses 7, 10 and 11 are counted: ids 1, 4 and 6 as status
// 7, id 2 as 10 and id 3 as 11, for a total of 5; ids 5 and 7 never count. The period 1 to 10
// March keeps ids 1, 2 and 6, giving {2, 1, 0, 3}, because id 3 (29 February) and id 4 (11 March)
// fall outside it.
TEST_F(StatisticCount, Conditions) {
    Fill();
    // The day numbers are cast to int32, the type the conditions hold; none hides a date.
    const std::optional<int32_t> none;
    const std::optional<int32_t> first = static_cast<int32_t>(March(1));
    const std::optional<int32_t> last = static_cast<int32_t>(March(10));
    struct Case {
        const char* name;
        TStatisticConditions conditions;
        Counts counts;
    };
    // The applicant and goods cases trace as follows. "альфа#" matches ids 1 and 3, giving {1, 0,
    // 1, 2}. "#МОСКВА" matches ids 1, 3 and 6, giving {2, 0, 1, 3}. "тверь" matches only id 4's
    // address, since "Тверская" does not contain it. И with сталь and трубы matches only id 1,
    // whose two goods rows hold one each. Или matches ids 1, 2 and 3.
    const Case cases[] = {
        {"both dates hidden: every issued conclusion", {none, none, {}, false, {}}, {3, 1, 1, 5}},
        {"first and last day of the period count", {first, last, {}, false, {}}, {2, 1, 0, 3}},
        {"begin date only", {first, none, {}, false, {}}, {3, 1, 0, 4}},
        {"end date only", {none, last, {}, false, {}}, {2, 1, 1, 4}},
        {"name# in any letter case", {none, none, {}, false, {U("альфа#")}}, {1, 0, 1, 2}},
        {"#address", {none, none, {}, false, {U("#МОСКВА")}}, {2, 0, 1, 3}},
        {"name#address needs both", {none, none, {}, false, {U("гамма#Тверь")}}, {1, 0, 0, 1}},
        {"text matches declarant", {none, none, {}, false, {U("бета")}}, {0, 1, 0, 1}},
        {"text matches address", {none, none, {}, false, {U("тверь")}}, {1, 0, 0, 1}},
        {"empty rows passed over, any row matches",
         {none, none, {}, false, {QString(), U("бета#"), QString(), U("#тверь")}},
         {1, 1, 0, 2}},
        {"И: both found in two different goods rows",
         {none, none, {U("сталь"), U("трубы")}, false, {}},
         {1, 0, 0, 1}},
        {"Или: either found", {none, none, {U("сталь"), U("трубы")}, true, {}}, {1, 1, 1, 3}},
        {"И: one not found", {none, none, {U("сталь"), U("дерево")}, false, {}}, {0, 0, 0, 0}},
        {"goods rows with blanks between",
         {none, none, {QString(), U("ДЕРЕВО"), QString()}, false, {}},
         {1, 0, 0, 1}},
        {"period, applicant and goods together",
         {first, last, {U("трубы")}, false, {U("альфа#")}},
         {1, 0, 0, 1}},
    };
    // The first hook counts the calls made between rows; the second collects the progress in
    // thousandths.
    for (const Case& c : cases) {
        QList<int> progress;
        int served = 0;
        const TStatisticResult r = CountStatistic(
            *dm, c.conditions, {[&] { ++served; }, [&](int perMille) { progress.append(perMille); }});
        EXPECT_EQ(CountsOf(r), c.counts) << c.name;
        // Progress is reported at least once, starting at 0 and ending at 1000 or more.
        ASSERT_FALSE(progress.isEmpty()) << c.name;
        EXPECT_EQ(progress.first(), 0) << c.name;
        EXPECT_GE(progress.last(), 1000) << c.name;
        EXPECT_GE(served, 5) << c.name; // between the candidates' rows at least
        // The work query is left closed and unfiltered.
        EXPECT_FALSE(dm->ALQueryWork.Active()) << c.name;
        EXPECT_FALSE(dm->ALQueryWork.Filtered()) << c.name;
    }
}

// Default conditions with no hooks, on an empty database. The first three texts come in
// CountedStatusTexts order, followed by the total's text.
TEST_F(StatisticCount, ResultTableTexts) {
    const TStatisticResult r = CountStatistic(*dm, {}, {});
    const QStringList texts = CountedStatusTexts();
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(r.Texts[k], texts[k]);
    EXPECT_EQ(r.Texts[3], U("ВСЕГО"));
    // An empty database counts nothing.
    for (const QString& n : r.Counts)
        EXPECT_EQ(n, QStringLiteral("0"));
}

// The rules checked are these. No rows, or only empty rows, match anything. "name#address" needs
// the name part in the declarant and the address part in the address, and an empty part matches
// anything. A row without "#" matches either field, and any one row of the list is enough. A name
// part is never looked for in the address ("ООО#" against the address "ООО"), nor an address part
// in the declarant.
TEST_F(StatisticCount, ApplicantRows) {
    struct Case {
        QStringList rows;
        const char* declarant;
        const char* address;
        bool matches;
    };
    const Case cases[] = {
        {{}, "x", "y", true},
        {{QString(), QString()}, "x", "y", true},
        {{U("ООО#")}, "ооо ромашка", "", true},
        {{U("ООО#")}, "ИП", "ООО", false},
        {{U("#ул.")}, "ул.", "г. Тверь", false},
        {{U("#")}, "a", "b", true},
        {{U("тверь")}, "a", "г. Тверь", true},
        {{U("ромашка#тверь")}, "ООО Ромашка", "г. Москва", false},
        {{U("ромашка#тверь"), U("#москва")}, "ООО Ромашка", "г. Москва", true},
        {{U("a#b#c")}, "a", "b#c", true}, // only the first "#" separates
        // "*" and "?" in a row are wildcards of the mask.
        {{U("а?ьфа#")}, "ООО Альфа", "", true},
        {{U("#г.*тверь")}, "x", "Россия, г. Тверь", true},
        {{U("#г.*тверь")}, "x", "Тверь, г. Москва", false},
        {{U("альфа*север")}, "ООО Альфа-Север", "", true},
    };
    // The last two "#г.*тверь" cases show that the mask keeps its order: "тверь" must come after
    // "г." in the address.
    for (const Case& c : cases)
        EXPECT_EQ(ApplicantMatches(c.rows, U(c.declarant), U(c.address)), c.matches)
            << c.rows.join(QLatin1Char('|')).toStdString() << " / " << c.declarant << " / " << c.address;
}

// The issue day of row 2 made a text that is no number, by a writer of our own choosing.
void WriteBadIssueDay(const QString& database) {
    // The sqlite3 command-line program writes the text through its own connection, outside the
    // program's data module. An ASSERT in this void helper ends only the helper, so a failed write
    // shows as a failure while the test goes on.
    QProcess sqlite3;
    sqlite3.start(QStringLiteral("sqlite3"),
                  {database, QStringLiteral("update mcod set DateIssued = 'ошибка' where id = 2;")});
    ASSERT_TRUE(sqlite3.waitForFinished(30000));
    ASSERT_EQ(sqlite3.exitCode(), 0) << sqlite3.readAllStandardError().toStdString();
}

// With both dates hidden the issue day is never needed, so row 2 still counts as status 10. The
// counts equal the ordinary ones, and no read is retried.
TEST_F(StatisticCount, ARowWhoseIssueDayIsNoNumberCountsWhileBothDatesAreHidden) {
    Fill();
    WriteBadIssueDay(DataDir() + QStringLiteral("/Corvane.sqb"));
    // Cleared after Fill, so only the count's own pauses are seen.
    pauser.Clear();
    const TStatisticResult r = CountStatistic(*dm, {}, {});
    EXPECT_EQ(CountsOf(r), (Counts{3, 1, 1, 5}));
    EXPECT_TRUE(pauser.Pauses().isEmpty());
}

// Each of the three periods needs row 2's issue day as a number, so every period must end in an
// Exception rather than a count.
TEST_F(StatisticCount, ARowFailingEveryAttemptEndsTheCount) {
    Fill();
    WriteBadIssueDay(DataDir() + QStringLiteral("/Corvane.sqb"));
    const std::optional<int32_t> none;
    const std::optional<int32_t> first = static_cast<int32_t>(March(1));
    const std::optional<int32_t> last = static_cast<int32_t>(March(10));
    const std::pair<std::optional<int32_t>, std::optional<int32_t>> periods[] = {
        {first, none}, {none, last}, {first, last}};
    for (const auto& [begin, end] : periods) {
        // The labels are begin only, end only and both; {none, none} is not among the periods.
        SCOPED_TRACE(begin.has_value() ? (end.has_value() ? "both dates" : "begin date") : "end date");
        // Cleared for each period, so each period's pauses are counted on their own.
        pauser.Clear();
        TStatisticConditions conditions;
        conditions.BeginDay = begin;
        conditions.EndDay = end;
        try {
            CountStatistic(*dm, conditions, {});
            ADD_FAILURE() << "no failure";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("i>2000 "))) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QStringLiteral("ошибка"))) << e.Message().toStdString();
        }
        // A value that does not convert is read again a few times only, 700 ms apart: the count
        // ends within seconds.
        const QList<int> pauses = pauser.Pauses();
        // There must be exactly the value failure limit of pauses, each of 700 ms, and the
        // connection must be left open for the next period.
        EXPECT_EQ(pauses.size(), kStatisticValueFailureLimit);
        EXPECT_EQ(pauses.count(700), pauses.size());
        EXPECT_TRUE(dm->ASQLite3DBd.IsOpen());
    }
}

TEST_F(StatisticCount, ADatabaseThatStaysLockedEndsTheCountAfterTheLimit) {
    Fill();
    pauser.Clear();
    // A busy timeout of 0 makes a locked database fail at once instead of waiting, so the failures
    // and pauses come from the count itself.
    dm->ASQLite3DBd.SetBusyTimeout(0);
    // Once the candidates are read, another program holds the database for good.
    platform::sqlite::Connection other;
    other.Open(DataDir() + QStringLiteral("/Corvane.sqb"));
    TStatisticHooks hooks;
    // Progress 0 arrives once the candidates are read. The exclusive transaction taken then locks
    // every later read of the count.
    hooks.Progress = [&](int perMille) {
        if (perMille == 0)
            other.Exec(QStringLiteral("begin exclusive"));
    };
    try {
        CountStatistic(*dm, {}, hooks);
        ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("i>2000 "))) << e.Message().toStdString();
    }
    // One pause of 700 ms after each failure up to the limit; the clock is not waited on.
    const QList<int> pauses = pauser.Pauses();
    // There must be exactly the failure limit of pauses, each of 700 ms.
    EXPECT_EQ(pauses.size(), kStatisticFailureLimit);
    EXPECT_EQ(pauses.count(700), pauses.size());
    // Releases the other connection's lock; the data module's own connection must still be open.
    other.Exec(QStringLiteral("rollback"));
    EXPECT_TRUE(dm->ASQLite3DBd.IsOpen());
}
