/*
 * Runs the conclusion reads and writes over the data module's shared queries. The list query ASQM
 * feeds its goods query ASQD: the goods are reopened for whatever row the list stands on, so the
 * list has to be positioned first. Most routines borrow ALQueryWork (ChangedDaysFrom uses
 * LQueryTemp): each closes it, gives it a new statement, runs it and closes it again, so a caller
 * must not be walking that query while one of them runs. Writes that need atomicity wrap
 * themselves in a Transaction on ASQLite3DBd and commit only at the end. StoredStatus and
 * QuickCheckFindings use a statement or connection of their own instead.
 */
#include "ConclusionQueries.h"

#include "CommonQV.h"
#include "StatusParams.h"
#include "uDataQV.h"

#include "Exception.h"
#include "Connection.h"
#include "Statement.h"
#include "Transaction.h"

#include <QStringList>

using platform::sqlite::Transaction;

// ShowWholeList detects the whole list by comparing against this exact text, so any change here
// changes that test as well.
const QString kConclusionListSql = QStringLiteral("select * from mcod order by LastDate desc");

namespace {

// A column name as it may stand in an order clause: letters, digits and "_", not starting with
// a digit.
bool IsPlainColumnName(const QString& name) {
    // The name is pasted into SQL, so only ASCII letters, digits and "_" pass. For example
    // "LastDate" and "f_1" pass, but "2x", "Дата" and "id desc" fail.
    if (name.isEmpty() || name.front().isDigit())
        return false;
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_'))
            return false;
    return true;
}

} // namespace

void ReopenGoodsOfCurrent(TDM& dm) {
    TSQLiteQuery& list = dm.ASQM;
    TSQLiteQuery& goods = dm.ASQD;
    goods.Close();
    // The parameter is only touched when the goods statement declares :id. An empty list clears it
    // to null instead of reading a field of no row.
    if (TParam* id = goods.Params().FindParam(QStringLiteral("id"))) {
        if (list.IsEmpty())
            id->Clear();
        else
            id->SetAsInteger(list.FieldByName(QStringLiteral("id"))->AsLargeInt());
    }
    goods.Open();
}

void OpenWholeList(TDM& dm) {
    TSQLiteQuery& list = dm.ASQM;
    list.Close();
    list.SetSQL(kConclusionListSql);
    list.Open();
    list.Refresh();
    // The list is moved to its first row before the goods are reopened, because the goods take
    // their id from the current list row.
    list.First();
    ReopenGoodsOfCurrent(dm);
}

void ShowWholeList(TDM& dm) {
    TSQLiteQuery& list = dm.ASQM;
    const QString sql = list.SQL();
    // A statement that differs only by a trailing CRLF still counts as the whole list; any other
    // text means a search replaced it.
    if (sql == kConclusionListSql || sql == kConclusionListSql + QStringLiteral("\r\n"))
        return;
    // The statement is set before the close and the goods are closed before the list. The reopen
    // below then runs the whole list, even if the mark update fails.
    list.SetSQL(kConclusionListSql);
    dm.ASQD.Close();
    list.Close();
    TSQLiteQuery& work = dm.ALQueryWork;
    // A failure of the mark update is swallowed without a commit, and the code goes on to reopen
    // the list.
    try {
        Transaction transaction(dm.ASQLite3DBd);
        work.SetFiltered(false);
        work.Close();
        work.SetSQL(QStringLiteral("update mcod SET pFilter = 'TRUE'"));
        work.ExecSQL();
        transaction.Commit();
    } catch (const std::exception&) {
        // The marks stay; the list opens all the same.
    }
    work.Close();
    // The goods are opened again without resetting their id parameter, unlike
    // ReopenGoodsOfCurrent.
    list.Open();
    dm.ASQD.Open();
    list.First();
}

void SortConclusionList(TDM& dm, const QString& field) {
    // Runs before anything is closed, so a rejected name leaves the list as it was.
    if (!IsPlainColumnName(field))
        throw Exception(QStringLiteral("Недопустимое имя столбца для сортировки: ") + field);
    TSQLiteQuery& m = dm.ASQM;
    // The toggle reads the last word of the current statement. "… order by LastDate" with field
    // "lastdate" gives " desc". "… order by LastDate desc" gives ascending, so a first sort on
    // LastDate from kConclusionListSql is ascending.
    const QStringList words = m.SQL().trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString last = words.isEmpty() ? QString() : words.last().trimmed();
    m.Close();
    QString sql = QStringLiteral("select * from mcod order by ") + field;
    if (last.compare(QLatin1String("desc"), Qt::CaseInsensitive) != 0 &&
        last.compare(field, Qt::CaseInsensitive) == 0)
        sql += QStringLiteral(" desc");
    m.SetSQL(sql);
    m.Open();
}

void StoreFontSizes(TDM& dm, int32_t id, const std::array<int, 10>& sizes, const QString& logPrefix) {
    TSQLiteQuery& work = dm.ALQueryWork;
    work.Close();
    work.SetSQL(QStringLiteral("update mcod set fSize1 = :fSize1, fSize2 = :fSize2, fSize3 = :fSize3, "
                               "fSize4 = :fSize4, fSize5 = :fSize5, fSize6 = :fSize6, fSize7 = :fSize7, "
                               "fSize8 = :fSize8, fSize9 = :fSize9, fSize10 = :fSize10 where id = :id"));
    // sizes[0] to sizes[9] bind to :fSize1 to :fSize10.
    for (int k = 0; k < 10; ++k)
        work.ParamByName(QStringLiteral("fSize%1").arg(k + 1))->SetAsInteger(sizes[static_cast<size_t>(k)]);
    work.ParamByName(QStringLiteral("id"))->SetAsInteger(id);
    try {
        Transaction transaction(dm.ASQLite3DBd);
        work.ExecSQL();
        transaction.Commit();
    } catch (const std::exception& e) {
        // The message carries work.SQL(), so the statement must still be set at this point. It is
        // closed only afterwards.
        LogEvent(EventType::Warning, EventCategory::Database, EventId::DatabaseOperation,
                 {logPrefix + QStringLiteral(": ") + work.SQL(), ExceptionMessage(e)});
    }
    work.Close();
}

void DeleteConclusionRows(TDM& dm, int64_t id) {
    TSQLiteQuery& work = dm.ALQueryWork;
    try {
        Transaction transaction(dm.ASQLite3DBd);
        work.Close();
        work.SetFiltered(false);
        // The child rows (goods and expertise) are deleted before the conclusion row itself, all
        // under the same :id.
        for (const char* sql : {"delete from dcod where idM = :id", "delete from expertise where idM = :id",
                                "delete from mcod where id = :id"}) {
            work.SetSQL(QLatin1String(sql));
            work.ParamByName(QStringLiteral("id"))->SetAsInteger(id);
            work.ExecSQL();
        }
        transaction.Commit();
    } catch (const std::exception& e) {
        // The close sits in its own try, so that a second failure cannot replace the first. For
        // example, id 42 gives "<reason> id = 42".
        try {
            work.Close();
        } catch (...) {
        }
        throw Exception(ExceptionMessage(e) + QStringLiteral(" id = ") + QString::number(id));
    }
}

// Has no transaction of its own and does not close the work query after running. It updates every
// annulled row with that reference number; no match is not an error.
void LinkInsteadConclusion(TDM& dm, const QByteArray& reference, const QByteArray& annulled) {
    TSQLiteQuery& work = dm.ALQueryWork;
    work.Close();
    work.SetFiltered(false);
    work.SetSQL(QStringLiteral("update mcod SET  goInstead = :goInstead where (status = :csAnnulled) "
                               "and (ReferenceNo = :ReferenceNo)"));
    // Supplies :csAnnulled; the two named parameters are bound after it.
    BindStatusParams(work.Params());
    work.ParamByName(QStringLiteral("goInstead"))->SetAsAnsi(reference);
    work.ParamByName(QStringLiteral("ReferenceNo"))->SetAsAnsi(annulled);
    work.ExecSQL();
}

int64_t CountConclusions(TDM& dm) {
    TSQLiteQuery& work = dm.ALQueryWork;
    work.Close();
    work.SetFiltered(false);
    // Unlike the other counts, this one also clears the filter, so the count covers every row of
    // mcod.
    work.SetFilter(TDataSetFilter());
    work.SetSQL(QStringLiteral("select count(*) as CertCount from mcod "));
    int64_t count = 0;
    // On any failure the work query is closed before the exception goes on to the caller.
    try {
        work.Open();
        count = work.FieldByName(QStringLiteral("CertCount"))->AsLargeInt();
    } catch (...) {
        work.Close();
        throw;
    }
    work.Close();
    return count;
}

int32_t CountConclusionsOfStatus(TDM& dm, int32_t status) {
    TSQLiteQuery& q = dm.ALQueryWork;
    try {
        q.Close();
        q.SetFiltered(false);
        q.SetSQL(QStringLiteral("select count(*) as mr from mcod where STATUS = :STATUS"));
        // The parameter list is rebuilt by hand, with STATUS created as an integer, rather than
        // looked up by name.
        q.Params().Clear();
        q.Params().CreateParam(ftInteger, QStringLiteral("STATUS"))->SetAsInteger(status);
        q.Open();
        q.First();
        const int32_t count = q.FieldByName(QStringLiteral("mr"))->AsInteger();
        q.Close();
        return count;
    } catch (...) {
        q.Close();
        throw;
    }
}

std::optional<int64_t> StoredStatus(TDM& dm, int64_t id) {
    // A statement of its own: the work query may be in use by the caller (a walk of the list
    // enables the pages at every row).
    platform::sqlite::Statement q(dm.ASQLite3DBd, QStringLiteral("select status from mcod where id = :id"));
    q.BindInt64(QStringLiteral("id"), id);
    // No row and a null status both give none, so a caller cannot tell them apart.
    if (!q.Step() || q.ColumnIsNull(0))
        return std::nullopt;
    return q.ColumnInt64(0);
}

int64_t CountIssuedConclusions(TDM& dm) {
    TSQLiteQuery& q = dm.ALQueryWork;
    q.Close();
    q.SetFiltered(false);
    q.SetSQL(QStringLiteral("select count(*) as n from mcod where status in (:csIssued, :csSpoiledBlank, "
                            ":csAnnulled, :csDuplicate, :csIssuedInstead)"));
    BindStatusParams(q.Params());
    q.Open();
    const int64_t issued = q.FieldByName(QStringLiteral("n"))->AsLargeInt();
    q.Close();
    return issued;
}

std::optional<QString> FirstReferenceInRange(TDM& dm, int32_t gNum, int32_t min, int32_t max) {
    TSQLiteQuery& work = dm.ALQueryWork;
    work.Close();
    work.SetFiltered(false);
    work.SetSQL(
        QStringLiteral("select ReferenceNo from mcod where (GNum = :GNum) and (NumNum >= :RefMin) "
                       "and (NumNum <= :RefMax) and ((status = :csDuplicate) or (status = :csIssued) or "
                       "(status = :csIssuedInstead) or (status = :csAnnulled)) order by NumNum, id"));
    BindStatusParams(work.Params());
    work.ParamByName(QStringLiteral("GNum"))->SetAsInteger(gNum);
    work.ParamByName(QStringLiteral("RefMin"))->SetAsInteger(min);
    work.ParamByName(QStringLiteral("RefMax"))->SetAsInteger(max);
    work.Open();
    std::optional<QString> used;
    if (!work.IsEmpty()) {
        work.First();
        used = work.FieldByName(QStringLiteral("ReferenceNo"))->AsString();
    }
    work.Close();
    return used;
}

QList<int64_t> ChangedDaysFrom(TDM& dm, int32_t startDay) {
    QList<int64_t> days;
    // Runs on LQueryTemp, not on ALQueryWork.
    TSQLiteQuery& q = dm.LQueryTemp;
    q.Close();
    q.SetFiltered(false);
    q.SetSQL(QStringLiteral(
        "select distinct LastDate from mcod where (status <> :csProjectInstead)  and (status <> "
        ":csProject)  and (LastDate >= :S) order by LastDate"));
    // :S is bound before BindStatusParams fills :csProject and :csProjectInstead.
    q.ParamByName(QStringLiteral("S"))->SetAsInteger(startDay);
    BindStatusParams(q.Params());
    q.Open();
    for (q.First(); !q.Eof(); q.Next())
        days << q.FieldByName(QStringLiteral("LastDate"))->AsLargeInt();
    q.Close();
    return days;
}

QStringList QuickCheckFindings(const QString& path) {
    // A separate read-only connection, so the data module's connection is not used. The connection
    // and statement end with this scope.
    platform::sqlite::Connection db;
    db.Open(path, platform::sqlite::Connection::OpenMode::ReadOnly);
    platform::sqlite::Statement check(db, QStringLiteral("PRAGMA quick_check"));
    QStringList findings;
    while (check.Step())
        findings << check.ColumnText(0);
    return findings;
}
