/*
 * Writes and reads the search state kept in the mcod table, through queries and the connection
 * owned by TDM. MarkFailures puts the failed row keys in a temporary table and flags their rows
 * 'FALSE' inside one transaction. ShowFound reopens the shared list query on the rows still
 * 'TRUE'. DeclarationDayBound reads the largest or smallest declaration date through the shared
 * work query. Because all three reuse queries that other code also drives, each one closes or
 * restores its query rather than keeping it.
 */
#include "SearchRows.h"

#include "CommonQV.h"
#include "ConclusionQueries.h"
#include "uDataQV.h"

#include "Statement.h"
#include "Transaction.h"

#include <sqlite3.h>

namespace {

// The failures are gathered in a temporary table and marked by one statement.
const QString kFailedTableSql =
    QStringLiteral("create temp table if not exists SearchFailed (RowKey integer primary key)");
const QString kFailedClearSql = QStringLiteral("delete from temp.SearchFailed");
const QString kFailedAddSql = QStringLiteral("insert into temp.SearchFailed (RowKey) values (?1)");
const QString kMarkSql =
    QStringLiteral("update mcod set pFilter = 'FALSE' where rowid in (select RowKey from temp.SearchFailed)");
// Only rows still marked 'TRUE' are listed, newest LastDate first, which is the same order as the
// full list TDM opens.
const QString kFoundListSql =
    QStringLiteral("select * from mcod where pFilter = 'TRUE' order by LastDate desc");
const QString kMaxDateSql = QStringLiteral("select max(declarationDate) as md from mcod");
const QString kMinDateSql = QStringLiteral("select min(declarationDate) as md from mcod");

} // namespace

void MarkFailures(TDM& dm, const std::vector<int64_t>& failed) {
    try {
        platform::sqlite::Transaction transaction(dm.ASQLite3DBd);
        platform::sqlite::Statement(dm.ASQLite3DBd, kFailedTableSql).Execute();
        platform::sqlite::Statement(dm.ASQLite3DBd, kFailedClearSql).Execute();
        {
            platform::sqlite::Statement add(dm.ASQLite3DBd, kFailedAddSql);
            sqlite3_stmt* handle = add.Handle();
            // One prepared insert serves every key: the reset clears the previous step before the
            // next bind. A duplicate key breaks the primary key and raises before Commit, so no
            // mark is written.
            for (int64_t key : failed) {
                sqlite3_reset(handle);
                sqlite3_bind_int64(handle, 1, key);
                if (sqlite3_step(handle) != SQLITE_DONE)
                    throw Exception(QString::fromUtf8(sqlite3_errmsg(dm.ASQLite3DBd.Handle())));
            }
            sqlite3_reset(handle);
        }
        platform::sqlite::Statement(dm.ASQLite3DBd, kMarkSql).Execute();
        // The temporary table is emptied again after marking, so its rows do not stay on the
        // connection until the next search.
        platform::sqlite::Statement(dm.ASQLite3DBd, kFailedClearSql).Execute();
        transaction.Commit();
    } catch (const std::exception& e) {
        throw EMarkingFailed(QString::fromUtf8("Не удалось отметить найденные заключения: ") +
                             ExceptionMessage(e));
    }
}

void ShowFound(TDM& dm) {
    TSQLiteQuery& list = dm.ASQM;
    const QString formerSql = list.SQL();
    try {
        list.Close();
        list.SetSQL(kFoundListSql);
        list.Open();
        list.Refresh();
        list.First();
        ReopenGoodsOfCurrent(dm);
    } catch (...) {
        try {
            dm.ASQD.Close();
            list.Close();
            list.SetSQL(formerSql);
            list.Open();
            list.First();
            ReopenGoodsOfCurrent(dm);
        } catch (...) {
        }
        throw;
    }
}

std::optional<int64_t> DeclarationDayBound(TDM& dm, bool latest) {
    const QString& sql = latest ? kMaxDateSql : kMinDateSql;
    TSQLiteQuery& work = dm.ALQueryWork;
    std::optional<int64_t> day;
    try {
        work.SetFiltered(false);
        work.Close();
        work.SetSQL(sql);
        work.Open();
        const TField* md = work.FieldByName(QStringLiteral("md"));
        // An empty result, a NULL maximum or minimum (an empty table) and a negative date all
        // leave day without a value.
        if (!work.IsEmpty() && !md->IsNull() && md->AsLargeInt() >= 0)
            day = md->AsLargeInt();
        work.Close();
    } catch (const std::exception& e) {
        work.Close();
        LogEvent(EventType::Error, EventCategory::Database, EventId::DatabaseOperation,
                 {sql, ExceptionMessage(e)});
    }
    return day;
}
