#include "StatisticCount.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "QuenWin.h"
#include "StatusParams.h"
#include "uDataQV.h"

#include "Clock.h"
#include "Exception.h"

#include <QSet>

#include <cmath>

namespace {

constexpr int32_t kWindow = 200;
constexpr int kPauseMs = 700;
constexpr uint8_t kCounted[] = {7, 10, 11};
const QString kGoodsSql = QStringLiteral("select * from dcod where idM = :id");

bool Contains(const QString& s, const QString& part) {
    return MatchesMaskW(QStringLiteral("*") + part + QStringLiteral("*"), s, false);
}

QStringList NonEmpty(const QStringList& rows) {
    QStringList result;
    for (const QString& r : rows)
        if (!r.isEmpty())
            result.append(r);
    return result;
}

// The counted statuses as the work query's filter.
TDataSetFilter StatusFilter() {
    TDataSetFilter f;
    f.Key = QStringLiteral("(status = 7) or (status = 11) or (status = 10)");
    f.Predicate = [](const TDataSet& ds) {
        const int64_t s = ds.FieldByName(QStringLiteral("status"))->AsLargeInt();
        return s == 7 || s == 11 || s == 10;
    };
    f.Sql.Where =
        QStringLiteral("(status = :csIssued) or (status = :csIssuedInstead) or (status = :csDuplicate)");
    f.Sql.Values = StatusValues({csIssued, csIssuedInstead, csDuplicate});
    return f;
}

int32_t ScalarId(TSQLiteQuery& q, const QString& sql) {
    q.Close();
    q.SetSQL(sql);
    q.Open();
    TField* f = q.FieldByName(QStringLiteral("nm"));
    const int32_t v = q.IsEmpty() || f->IsNull() ? 0 : f->AsInteger();
    q.Close();
    return v;
}

// True when the goods rows of conclusion id pass the goods conditions.
bool GoodsMatch(TDM& dm, int64_t id, const TStatisticConditions& c) {
    QStringList wanted = NonEmpty(c.Goods);
    TSQLiteQuery& g = dm.ALQGoods;
    g.Close();
    // The statement text and its parameter are set once for all the conclusions of a count.
    if (g.SQL() != kGoodsSql)
        g.SetSQL(kGoodsSql);
    g.ParamByName(QStringLiteral("id"))->SetAsInteger(id);
    g.Open();
    bool matched = false;
    for (g.First(); !g.Eof() && !matched; g.Next()) {
        const QString goods = GetBlobAsWide(g.FieldByName(QStringLiteral("descriptionGoods")));
        if (c.GoodsOr) {
            for (const QString& w : wanted)
                if (Contains(goods, w)) {
                    matched = true;
                    break;
                }
        } else {
            wanted.erase(std::remove_if(wanted.begin(), wanted.end(),
                                        [&](const QString& w) { return Contains(goods, w); }),
                         wanted.end());
            matched = wanted.isEmpty();
        }
    }
    g.Close();
    return matched;
}

} // namespace

namespace {

// True when the work query's current row passes the period, applicant and goods conditions.
bool Passes(TDM& dm, TSQLiteQuery& q, const TStatisticConditions& c, bool anyGoods) {
    const double issued = std::floor(q.FieldByName(QStringLiteral("DateIssued"))->AsFloat());
    if (c.BeginDay && issued < *c.BeginDay)
        return false;
    if (c.EndDay && issued > *c.EndDay)
        return false;
    if (!ApplicantMatches(c.Applicants, GetBlobAsWide(q.FieldByName(QStringLiteral("declarant"))),
                          GetBlobAsWide(q.FieldByName(QStringLiteral("address")))))
        return false;
    return !anyGoods || GoodsMatch(dm, q.FieldByName(QStringLiteral("id"))->AsLargeInt(), c);
}

} // namespace

bool ApplicantMatches(const QStringList& rows, const QString& declarant, const QString& address) {
    const QStringList given = NonEmpty(rows);
    if (given.isEmpty())
        return true;
    for (const QString& row : given) {
        const qsizetype hash = row.indexOf(QLatin1Char('#'));
        if (hash < 0) {
            if (Contains(declarant, row) || Contains(address, row))
                return true;
            continue;
        }
        const QString name = row.left(hash);
        const QString part = row.mid(hash + 1);
        if (!name.isEmpty() && !Contains(declarant, name))
            continue;
        if (part.isEmpty() || Contains(address, part))
            return true;
    }
    return false;
}

TStatisticResult CountStatistic(TDM& dm, const TStatisticConditions& c, const TStatisticHooks& hooks) {
    auto serve = [&] {
        if (hooks.Serve)
            hooks.Serve();
    };
    TSQLiteQuery& q = dm.ALQueryWork;
    q.Close();
    q.SetFiltered(false);
    // However the count ends, the work query is left closed and without its filter.
    const TQueryResetGuard reset(q);
    const int32_t max = ScalarId(q, QStringLiteral("select max(id) as nm from mcod"));
    int64_t start = ScalarId(q, QStringLiteral("select min(id) as nm from mcod"));

    q.SetFilter(StatusFilter());
    q.SetFiltered(true);
    // The candidates; a conclusion that passes every condition leaves the set.
    QSet<int64_t> remaining;
    q.SetSQL(QStringLiteral("select id,status from mcod"));
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) {
        remaining.insert(q.FieldByName(QStringLiteral("id"))->AsLargeInt());
        serve();
    }
    q.Close();
    if (hooks.Progress)
        hooks.Progress(0);

    const bool anyGoods = !NonEmpty(c.Goods).isEmpty();
    int failures = 0;
    while (start <= max) {
        try {
            q.Close();
            q.SetSQL(QStringLiteral("select id,status,DateIssued,declarant,address from mcod "
                                    "where (id >= :s) and (id < :e)"));
            q.ParamByName(QStringLiteral("s"))->SetAsInteger(start);
            q.ParamByName(QStringLiteral("e"))->SetAsInteger(start + kWindow);
            q.Open();
            for (q.First(); !q.Eof(); q.Next()) {
                serve();
                if (Passes(dm, q, c, anyGoods))
                    remaining.remove(q.FieldByName(QStringLiteral("id"))->AsLargeInt());
            }
            q.Close();
            // Counted per window: a window read anew tests its good rows again, so a reset per
            // row would never let a row that always fails reach the limit.
            failures = 0;
        } catch (const EStatisticStopped&) {
            throw;
        } catch (const std::exception& e) {
            ++failures;
            if (failures > kStatisticFailureLimit)
                throw Exception(QStringLiteral("i>2000 ") + ExceptionMessage(e));
            dm.ASQLite3DBd.Close();
            platform::CurrentPauser().Pause(kPauseMs);
            dm.ASQLite3DBd.Open();
            // The filter of the work query stays; the same window is read anew.
            continue;
        }
        start += kWindow;
        if (hooks.Progress && max > 0)
            hooks.Progress(static_cast<int>(start * 1000 / max));
    }

    TStatisticResult result;
    std::array<int64_t, 4> counts{};
    for (int k = 0; k < 3; ++k)
        StatusToText(kCounted[k], result.Texts[k]);
    result.Texts[3] = QStringLiteral("ВСЕГО");
    q.Close();
    q.SetSQL(QStringLiteral("select id,status from mcod"));
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) {
        if (remaining.contains(q.FieldByName(QStringLiteral("id"))->AsLargeInt()))
            continue;
        const int64_t status = q.FieldByName(QStringLiteral("status"))->AsLargeInt();
        for (int k = 0; k < 3; ++k)
            if (status == kCounted[k]) {
                ++counts[k];
                ++counts[3];
            }
    }
    for (int k = 0; k < 4; ++k)
        result.Counts[k] = QString::number(counts[k]);
    return result;
}
