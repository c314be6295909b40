/*
 * Builds the statements an exchange packet reads: the selected conclusions of mcod, either all at
 * once or one id at a time, and the rowids of each conclusion's expertise and dcod rows.
 * TSelection supplies the condition text and binds its parameters into every statement that embeds
 * it, so Condition and Bind must stay in step. TDetails turns a conclusion id into rowids through
 * TRows, then reads each row by rowid with a prepared statement whose handle the caller reads
 * column by column.
 */
#include "PacketRows.h"

#include "CommonQV.h"

#include "Connection.h"

#include <sqlite3.h>

#include <algorithm>

using platform::sqlite::Connection;
using platform::sqlite::Statement;

namespace packetrows {

namespace {

// Both kinds of project are excluded through named parameters, which TSelection::Bind fills.
constexpr char kNotProject[] = "(status <> :csProject) and (status <> :csProjectInstead)";

QString ConclusionColumns() {
    QString columns = QStringLiteral(
        "id, status, ReferenceNo, PaperNo, DateIssued, modifiedDate, goDuplicate, goInstead, goCancel, "
        "goTrue, Expert, modifierExpert, declarant, address, supportInfo, VrkName, declaratorFio, "
        "declarationDate, fio10, date10");
    // Appends fSize1 to fSize10, so cFSize1 + k is the index of column fSize(k+1).
    for (int i = 1; i <= 10; ++i)
        columns += QStringLiteral(", fSize%1").arg(i);
    return columns;
}

// An integer of a one-row aggregate; 0 when it has no value.
int64_t Scalar(Connection& db, const QString& sql) {
    Statement statement(db, sql);
    // max and min over an empty table give one row holding NULL, which becomes 0 here.
    if (!statement.Step() || statement.ColumnIsNull(0))
        return 0;
    return statement.ColumnInt64(0);
}

// True when the table has an index, not partial, whose first column is idM.
bool HasIdMIndex(Connection& db, const QString& table) {
    // Index seqno 0 is the index's first key column; partial indexes are excluded, and the column
    // name is compared without case because SQLite names are case-insensitive.
    Statement index(db, QStringLiteral("select 1 from pragma_index_list(:table) as l, "
                                       "pragma_index_info(l.name) as i "
                                       "where l.partial = 0 and i.seqno = 0 and i.name = :column collate nocase"));
    index.BindText(QStringLiteral("table"), table);
    index.BindText(QStringLiteral("column"), QStringLiteral("idM"));
    return index.Step();
}

} // namespace

QString TSelection::Condition() const {
    QString condition = QString::fromLatin1(kNotProject);
    // When byDay is false the text has no :Day, and Bind leaves it unbound to match.
    if (byDay)
        condition += QStringLiteral(" and (LastDate = :Day)");
    return condition;
}

void TSelection::Bind(Statement& statement) const {
    statement.BindInt64(QStringLiteral("csProject"), csProject);
    statement.BindInt64(QStringLiteral("csProjectInstead"), csProjectInstead);
    if (byDay)
        statement.BindInt64(QStringLiteral("Day"), day);
}

Statement SelectedConclusions(Connection& db, const TSelection& selection) {
    Statement conclusions(db, QStringLiteral("select ") + ConclusionColumns() +
                                  QStringLiteral(" from mcod where ") + selection.Condition());
    selection.Bind(conclusions);
    return conclusions;
}

Statement NextSelectedConclusion(Connection& db, const TSelection& selection) {
    Statement next(db, QStringLiteral("select ") + ConclusionColumns() + QStringLiteral(" from mcod where ") +
                           selection.Condition() + QStringLiteral(" and (id >= :id) order by id limit 1"));
    selection.Bind(next);
    return next;
}

int64_t HighestConclusionId(Connection& db) {
    return Scalar(db, QStringLiteral("select max(id) as nm from mcod"));
}

int64_t LowestConclusionId(Connection& db) {
    return Scalar(db, QStringLiteral("select min(id) as nm from mcod"));
}

TDetails::TDetails(Connection& db, const TSelection& selection)
    : expertiseRow_(db, QStringLiteral("select nume, de from expertise where rowid = :r")),
      goodsRow_(db, QStringLiteral("select num, descriptionGoods, count6Goods, package6Goods, countGoods, "
                                   "documents from dcod where rowid = :r")),
      expertise_(db, QStringLiteral("expertise"), selection), goods_(db, QStringLiteral("dcod"), selection) {}

TDetails::TRows::TRows(Connection& db, const QString& table, const TSelection& selection) {
    // With an index, rows are fetched per conclusion when asked for, and nothing is held up front.
    if (HasIdMIndex(db, table)) {
        lookup_ = std::make_unique<Statement>(
            db, QStringLiteral("select rowid from ") + table + QStringLiteral(" where idM = :id order by rowid"));
        return;
    }
    // Without an index, one scan collects the (idM, rowid) pairs of all rows belonging to selected
    // conclusions.
    Statement scan(db, QStringLiteral("select idM, rowid from ") + table +
                           QStringLiteral(" where idM in (select id from mcod where ") +
                           selection.Condition() + QStringLiteral(")"));
    selection.Bind(scan);
    std::vector<std::pair<int64_t, int64_t>> pairs;
    while (scan.Step())
        pairs.emplace_back(sqlite3_column_int64(scan.Handle(), 0), sqlite3_column_int64(scan.Handle(), 1));
    // Sorting the pairs orders them by idM, then rowid, so each conclusion's rows form one
    // contiguous run in rowid order, the same order the indexed lookup returns.
    std::sort(pairs.begin(), pairs.end());
    ids_.reserve(pairs.size());
    rowids_.reserve(pairs.size());
    for (const auto& [id, rowid] : pairs) {
        ids_.push_back(id);
        rowids_.push_back(rowid);
    }
}

TDetails::TRange TDetails::TRows::Find(int64_t id) {
    if (lookup_) {
        // found_ is reused by every call; clearing it invalidates the range returned by the
        // previous call, which is why a range lasts only until the next call for the same table.
        found_.clear();
        lookup_->Reset();
        lookup_->BindInt64(1, id);
        while (lookup_->Step())
            found_.push_back(sqlite3_column_int64(lookup_->Handle(), 0));
        lookup_->Reset();
        return {found_.data(), found_.data() + found_.size()};
    }
    // With ids_ 2, 2, 5 and id 2, first is at 0 and last at 2, giving rowids_[0] and rowids_[1];
    // an absent id gives an empty range.
    const auto first = std::lower_bound(ids_.begin(), ids_.end(), id);
    const auto last = std::upper_bound(first, ids_.end(), id);
    const int64_t* base = rowids_.data();
    return {base + (first - ids_.begin()), base + (last - ids_.begin())};
}

bool TDetails::Read(Statement& statement, int64_t rowid) {
    // The reset lets one prepared statement serve every rowid; Step returns false when no row has
    // that rowid any more.
    statement.Reset();
    statement.BindInt64(1, rowid);
    return statement.Step();
}

} // namespace packetrows
