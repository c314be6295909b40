#include "StatisticCount.h"

#include "CommonQV.h"
#include "SearchMatch.h"
#include "uDataQV.h"

#include "Clock.h"
#include "Exception.h"
#include "WideBlob.h"
#include "Field.h"
#include "SQLiteQuery.h"
#include "Connection.h"
#include "Statement.h"

#include <QSet>

#include <cmath>
#include <optional>
#include <vector>

using platform::sqlite::Connection;
using platform::sqlite::Statement;
using platform::sqlite::StorageClass;

namespace {

constexpr int32_t kWindow = 200;
constexpr int kPauseMs = 700;
// The counted statuses, in the order of the result table.
constexpr int64_t kCounted[] = {csIssued, csDuplicate, csIssuedInstead};

// The conclusions with their statuses (the counted ones are picked as the rows are read).
const QString kIdsSql = QStringLiteral("select id,status from mcod");
// One window of ids: ?1 its first id, ?2 the first id behind it.
const QString kWindowSql =
    QStringLiteral("select id,status,DateIssued,declarant,address from mcod where (id >= ?1) and (id < ?2)");
// The goods descriptions of conclusion ?1.
const QString kGoodsSql = QStringLiteral("select descriptionGoods from dcod where idM = ?1");

// The index of a counted status in kCounted, -1 for the others.
int CountedIndex(int64_t status) {
    for (int k = 0; k < 3; ++k)
        if (status == kCounted[k])
            return k;
    return -1;
}

// A column of the current row read as the data sets' fields read it (an integer column as
// AsLargeInt, a day as AsFloat, a BLOB as GetBlobAsWide): the same values, the same errors for a
// value that does not convert.
int64_t IntegerAt(const Statement& s, int column) {
    if (s.ColumnType(column) == StorageClass::Integer)
        return s.ColumnInt64(column);
    return FieldValueAsLargeInt(ColumnFieldValue(s, column), ftInteger);
}

double FloatAt(const Statement& s, int column) {
    if (s.ColumnType(column) == StorageClass::Integer)
        return static_cast<double>(s.ColumnInt64(column));
    return FieldValueAsFloat(ColumnFieldValue(s, column));
}

QString WideAt(const Statement& s, int column) {
    switch (s.ColumnType(column)) {
    case StorageClass::Blob:
    case StorageClass::Text:
        return s.ColumnWide(column);
    case StorageClass::Null:
        return QString();
    default:
        return platform::Utf16LeToWide(FieldValueAsBytes(ColumnFieldValue(s, column), ftBlob));
    }
}

// A statement of the count, prepared once and run again and again. Each run is reset when it
// ends, so no read lasts past it (the message loop runs between the runs, and other programs
// write to the database). A connection closed and opened in between (the message loop may do
// it, so does a failed attempt) gets the statement prepared anew; a closed connection is opened
// again.
class TRepeatedStatement {
public:
    TRepeatedStatement(Connection& db, const QString& sql) : db_(db), sql_(sql) {}

    class Run {
    public:
        explicit Run(TRepeatedStatement& owner) : s_(owner.Ready()) {}
        ~Run() { s_.Reset(); }
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        Statement& operator*() { return s_; }
        Statement* operator->() { return &s_; }

    private:
        Statement& s_;
    };

    // Before the connection is closed on purpose.
    void Drop() { statement_.reset(); }

private:
    Statement& Ready() {
        if (!db_.IsOpen())
            db_.Open();
        // While the old statement lives its closed connection is not freed, so a connection
        // opened since has another handle.
        if (!statement_ || handle_ != db_.Handle()) {
            statement_.reset();
            statement_.emplace(db_, sql_);
            handle_ = db_.Handle();
        }
        return *statement_;
    }

    Connection& db_;
    QString sql_;
    std::optional<Statement> statement_;
    const void* handle_ = nullptr;
};

QStringList NonEmpty(const QStringList& rows) {
    QStringList result;
    for (const QString& r : rows)
        if (!r.isEmpty())
            result.append(r);
    return result;
}

// The applicant rows made into masks once for a count: "text", "name#", "#address part" or
// "name#address part"; "contains" is the mask "*" + text + "*" ignoring case.
class TApplicantTest {
public:
    explicit TApplicantTest(const QStringList& rows) {
        for (const QString& row : NonEmpty(rows)) {
            const qsizetype hash = row.indexOf(QLatin1Char('#'));
            if (hash < 0) {
                rows_.push_back({false, TLineMask(row), {}, {}});
                continue;
            }
            // Only the first "#" separates.
            const QString name = row.left(hash);
            const QString part = row.mid(hash + 1);
            Row r{true, TLineMask(QString()), {}, {}};
            if (!name.isEmpty())
                r.name.emplace(name);
            if (!part.isEmpty())
                r.part.emplace(part);
            rows_.push_back(std::move(r));
        }
    }

    // No row with text passes every conclusion.
    bool Empty() const { return rows_.empty(); }

    // The rows are tried from the first; the first that matches passes the conclusion.
    bool Matches(const QString& declarant, const QString& address) const {
        if (rows_.empty())
            return true;
        const QString upperDeclarant = UpperUnits(declarant);
        const QString upperAddress = UpperUnits(address);
        for (const Row& row : rows_) {
            if (!row.hasHash) {
                if (row.whole.Matches(declarant, upperDeclarant) || row.whole.Matches(address, upperAddress))
                    return true;
                continue;
            }
            if (row.name && !row.name->Matches(declarant, upperDeclarant))
                continue;
            if (!row.part || row.part->Matches(address, upperAddress))
                return true;
        }
        return false;
    }

private:
    struct Row {
        bool hasHash;
        TLineMask whole;               // a row without "#"
        std::optional<TLineMask> name; // before the "#", when not empty
        std::optional<TLineMask> part; // after it, when not empty
    };
    std::vector<Row> rows_;
};

// The goods rows made into masks once for a count.
class TGoodsTest {
public:
    TGoodsTest(const QStringList& rows, bool any) : any_(any) {
        for (const QString& row : NonEmpty(rows))
            masks_.emplace_back(row);
    }

    bool Empty() const { return masks_.empty(); }

    // The goods rows of conclusion id, first to last, until the conditions hold: with "Или" one
    // condition found in one row, with "И" every condition found in some row. A conclusion
    // without goods rows does not pass.
    bool Matches(TRepeatedStatement& goods, int64_t id) {
        found_.assign(masks_.size(), false);
        size_t missing = masks_.size();
        TRepeatedStatement::Run s(goods);
        s->BindInt64(1, id);
        while (s->Step()) {
            const QString text = WideAt(*s, 0);
            const QString upper = UpperUnits(text);
            for (size_t k = 0; k < masks_.size(); ++k) {
                if (found_[k] || !masks_[k].Matches(text, upper))
                    continue;
                if (any_)
                    return true;
                found_[k] = true;
                if (--missing == 0)
                    return true;
            }
        }
        return false;
    }

private:
    std::vector<TLineMask> masks_;
    bool any_;
    std::vector<bool> found_;
};

int32_t ScalarId(TSQLiteQuery& q, const QString& sql) {
    q.Close();
    q.SetSQL(sql);
    q.Open();
    TField* f = q.FieldByName(QStringLiteral("nm"));
    const int32_t v = q.IsEmpty() || f->IsNull() ? 0 : f->AsInteger();
    q.Close();
    return v;
}

// A conclusion of a window with a counted status, read before its tests run.
struct TWindowRow {
    int64_t id = 0;
    bool inPeriod = false;
    QString declarant, address; // read when it is in the period and applicants are given
};

} // namespace

bool ApplicantMatches(const QStringList& rows, const QString& declarant, const QString& address) {
    return TApplicantTest(rows).Matches(declarant, address);
}

TStatisticResult CountStatistic(TDM& dm, const TStatisticConditions& c, const TStatisticHooks& hooks) {
    auto serve = [&] {
        if (hooks.Serve)
            hooks.Serve();
    };
    Connection& db = dm.ASQLite3DBd;
    TSQLiteQuery& q = dm.ALQueryWork;
    q.Close();
    q.SetFiltered(false);
    // However the count ends, the work query is left closed and without its filter.
    const TQueryResetGuard reset(q);
    const int32_t max = ScalarId(q, QStringLiteral("select max(id) as nm from mcod"));
    int64_t start = ScalarId(q, QStringLiteral("select min(id) as nm from mcod"));

    TRepeatedStatement ids(db, kIdsSql);
    TRepeatedStatement window(db, kWindowSql);
    TRepeatedStatement goods(db, kGoodsSql);
    const TApplicantTest applicants(c.Applicants);
    TGoodsTest goodsTest(c.Goods, c.GoodsOr);

    // The candidates: every conclusion with a counted status. One that passes every condition
    // leaves the set.
    QSet<int64_t> remaining;
    {
        std::vector<int64_t> candidates;
        {
            TRepeatedStatement::Run s(ids);
            while (s->Step())
                if (CountedIndex(IntegerAt(*s, 1)) >= 0)
                    candidates.push_back(IntegerAt(*s, 0));
        }
        remaining.reserve(static_cast<qsizetype>(candidates.size()));
        for (const int64_t id : candidates) {
            remaining.insert(id);
            serve();
        }
    }
    if (hooks.Progress)
        hooks.Progress(0);

    int failures = 0;
    std::vector<TWindowRow> rows;
    rows.reserve(kWindow);
    while (start <= max) {
        try {
            // The window's rows are read first and tested after, so that no read of the
            // database lasts while the message loop runs.
            rows.clear();
            {
                TRepeatedStatement::Run s(window);
                s->BindInt64(1, start);
                s->BindInt64(2, start + kWindow);
                while (s->Step()) {
                    if (CountedIndex(IntegerAt(*s, 1)) < 0)
                        continue;
                    TWindowRow& row = rows.emplace_back();
                    row.id = IntegerAt(*s, 0);
                    // The issue day counts only while a date picker is shown.
                    row.inPeriod = true;
                    if (c.BeginDay || c.EndDay) {
                        const double issued = std::floor(FloatAt(*s, 2));
                        row.inPeriod = !(c.BeginDay && issued < *c.BeginDay) && !(c.EndDay && issued > *c.EndDay);
                    }
                    if (row.inPeriod && !applicants.Empty()) {
                        row.declarant = WideAt(*s, 3);
                        row.address = WideAt(*s, 4);
                    }
                }
            }
            for (const TWindowRow& row : rows) {
                serve();
                if (!row.inPeriod || !applicants.Matches(row.declarant, row.address))
                    continue;
                if (goodsTest.Empty() || goodsTest.Matches(goods, row.id))
                    remaining.remove(row.id);
            }
            // Counted per window: a window read anew tests its good rows again, so a reset per
            // row would never let a row that always fails reach the limit.
            failures = 0;
        } catch (const EStatisticStopped&) {
            throw;
        } catch (const std::exception& e) {
            // The database may come back after a pause; a stored value that does not convert
            // fails the same way however often it is read again.
            const bool badValue = dynamic_cast<const EConvertError*>(&e) != nullptr;
            ++failures;
            if (failures > (badValue ? kStatisticValueFailureLimit : kStatisticFailureLimit))
                throw Exception(QStringLiteral("i>2000 ") + ExceptionMessage(e));
            ids.Drop();
            window.Drop();
            goods.Drop();
            db.Close();
            platform::CurrentPauser().Pause(kPauseMs);
            db.Open();
            // The same window is read anew.
            continue;
        }
        start += kWindow;
        if (hooks.Progress && max > 0)
            hooks.Progress(static_cast<int>(start * 1000 / max));
    }

    // The tally: every conclusion with a counted status that is not left among the candidates.
    TStatisticResult result;
    std::array<int64_t, 4> counts{};
    for (int k = 0; k < 3; ++k)
        StatusToText(static_cast<uint8_t>(kCounted[k]), result.Texts[k]);
    result.Texts[3] = QStringLiteral("ВСЕГО");
    {
        TRepeatedStatement::Run s(ids);
        while (s->Step()) {
            const int k = CountedIndex(IntegerAt(*s, 1));
            if (k < 0 || remaining.contains(IntegerAt(*s, 0)))
                continue;
            ++counts[static_cast<size_t>(k)];
            ++counts[3];
        }
    }
    for (int k = 0; k < 4; ++k)
        result.Counts[static_cast<size_t>(k)] = QString::number(counts[static_cast<size_t>(k)]);
    return result;
}
