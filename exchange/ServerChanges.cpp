/*
 * Turns the central server's number and status changes, read from XML nodes, into updates of the
 * mcod table, and checks its clean-up date. ChangeOf converts a node into a TChange, ApplyChange
 * binds it to the ChangeSql statement and records its id as lastChange, and
 * ApplyChangeInTransaction runs that through a caller-given locked writer, folding failures into
 * one message. ReopenListsThenRethrow then refreshes the data module's list queries, keeping the
 * first failure.
 */
#include "ServerChanges.h"

#include "uFormSync.h"
#include "uFormSyncCommon.h"

#include "NetLock.h"

#include "CommonQV.h"
#include "OptionRows.h"
#include "uDataQV.h"

#include "Connection.h"
#include "SQLiteError.h"
#include "Statement.h"
#include "Transaction.h"
#include "IntConvert.h"
#include "QuenWin.h"

#include <pugixml.hpp>

namespace serverchanges {

// The old number, reference and status must all match, so a conclusion already changed or in
// another state is left alone. ApplyChangeInTransaction compares this exact text with a failed
// statement's, so both must come from here.
QString ChangeSql(const TNumberAttributes& names) {
    return QStringLiteral(
               "update mcod SET PaperNo = :%1, ReferenceNo = :newReferenceNo, status = :newstatus, "
               "GNum = :GNum, NumNum = :NumNum where (PaperNo = :%2) and (ReferenceNo = "
               ":oldReferenceNo) and (status = :oldstatus)")
        .arg(QLatin1String(names.newParameter), QLatin1String(names.oldParameter));
}

namespace {

int32_t IntAttribute(const pugi::xml_node& node, const char* name) {
    return StrToInt(QString::fromUtf8(node.attribute(name).value()));
}

} // namespace

int32_t ChangeId(const pugi::xml_node& node) {
    return IntAttribute(node, "id");
}

TChange ChangeOf(const pugi::xml_node& node, const TNumberAttributes& names) {
    TChange c;
    c.id = ChangeId(node);
    c.newNo = IntAttribute(node, names.newNo);
    c.newReferenceNo = node.attribute("newReferenceNo").value();
    c.newStatus = IntAttribute(node, "newStatus");
    // GNum is the first byte of the new reference and NumNum the six bytes from offset 4:
    // "1ABC123456" gives 1 and 123456.
    c.gNum = StrToInt(QString::fromUtf8(c.newReferenceNo.left(1)));
    c.numNum = StrToInt(QString::fromUtf8(c.newReferenceNo.mid(4, 6)));
    c.oldNo = IntAttribute(node, names.oldNo);
    // Only the old reference loses its trailing blanks before it is matched against ReferenceNo;
    // the new one is stored as received.
    c.oldReferenceNo = TrimRightCharA(QByteArray(node.attribute("oldReferenceNo").value()), ' ');
    c.oldStatus = IntAttribute(node, "oldStatus");
    return c;
}

bool ApplyChange(platform::sqlite::Connection& db, const TChange& change, const TNumberAttributes& names) {
    platform::sqlite::Statement update(db, ChangeSql(names));
    update.BindInt64(QLatin1String(names.newParameter), change.newNo);
    update.BindUtf8(QStringLiteral("newReferenceNo"), change.newReferenceNo);
    update.BindInt64(QStringLiteral("newstatus"), change.newStatus);
    update.BindInt64(QStringLiteral("GNum"), change.gNum);
    update.BindInt64(QStringLiteral("NumNum"), change.numNum);
    update.BindInt64(QLatin1String(names.oldParameter), change.oldNo);
    update.BindUtf8(QStringLiteral("oldReferenceNo"), change.oldReferenceNo);
    update.BindInt64(QStringLiteral("oldstatus"), change.oldStatus);
    update.Execute();
    // Read before WriteCommonOption, whose own write would otherwise be what Changes() reports;
    // lastChange is written whether or not a row matched.
    const bool changed = db.Changes() > 0;
    WriteCommonOption(db, QStringLiteral("lastChange"), QString::number(change.id));
    return changed;
}

bool ApplyChangeInTransaction(
    const TChange& change, const TNumberAttributes& names,
    const std::function<void(const std::function<void(platform::sqlite::Connection&)>&)>& writeUnderLock) {
    bool changed = false;
    try {
        writeUnderLock([&](platform::sqlite::Connection& db) { changed = ApplyChange(db, change, names); });
    } catch (const ENetLockTaken&) {
        // The lost network lock is raised as ENetLockTaken itself, not folded into the message
        // below.
        throw;
    } catch (const std::exception& e) {
        // The message ends with the change's statement, once: a failure of that very statement
        // gives its reason alone, since the statement follows.
        const QString sql = ChangeSql(names);
        const auto* failed = dynamic_cast<const platform::sqlite::ESQLiteError*>(&e);
        // Any other failure keeps its whole message before the statement.
        const QString reason =
            failed != nullptr && failed->Sql() == sql ? failed->Reason() : ExceptionMessage(e);
        throw Exception(reason + QLatin1Char(' ') + sql);
    }
    return changed;
}

TClean CleanOf(TDM& dm, const pugi::xml_node& clean) {
    TClean result;
    result.day = syncpage::DayOfDateWords(QByteArray(clean.attribute("date").value()));
    dm.Connect();
    // An oldest LastDate of 45000 against a day of 45010 arms the clean-up; an oldest of 45010
    // does not.
    platform::sqlite::Statement oldest(dm.ASQLite3DBd,
                                       QStringLiteral("select min(LastDate) as dw from mcod"));
    // An empty table has no oldest day: nothing to delete.
    if (oldest.Step() && !oldest.ColumnIsNull(0))
        result.armed = oldest.ColumnInt64(0) < result.day;
    return result;
}

void ReopenLists(TDM& dm) {
    dm.ASQM.Close();
    dm.ASQM.Open();
    dm.ASQM.First();
    dm.ASQD.Close();
    // The goods query stays closed while its id parameter changes; the id comes from the first
    // conclusion, or is cleared when the list is empty.
    TParam* id = dm.ASQD.ParamByName(QStringLiteral("id"));
    if (dm.ASQM.IsEmpty())
        id->Clear();
    else
        id->SetAsInteger(dm.ASQM.FieldByName(QStringLiteral("id"))->AsLargeInt());
    dm.ASQD.Open();
    dm.ASQD.Refresh();
}

void ReopenListsThenRethrow(TDM& dm, std::exception_ptr failure) {
    try {
        ReopenLists(dm);
    } catch (...) {
        // A failure passed in wins over one of the reopening; nothing is raised when both are
        // absent.
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void WriteUnderNetLock(const QString& lockGuid,
                       const std::function<void(platform::sqlite::Connection&)>& write) {
    if (!DM)
        throw Exception(QStringLiteral("Модуль данных не создан"));
    TDM& dm = *DM;
    if (BlockedMode)
        throw ENetLockTaken(kNetLockTaken);
    dm.Connect();
    platform::sqlite::Connection& db = dm.ASQLite3DBd;
    // An immediate transaction takes SQLite's write lock before NetLockHeld reads, so no other
    // writer can change the lock holder between the check and the write.
    platform::sqlite::Transaction transaction(db, platform::sqlite::Transaction::Mode::Immediate);
    if (!NetLockHeld(db, lockGuid)) {
        transaction.Rollback();
        BlockedMode = true;
        throw ENetLockTaken(kNetLockTaken);
    }
    write(db);
    transaction.Commit();
}

} // namespace serverchanges
