#include "ServerChanges.h"

#include "uFormSync.h"
#include "uFormSyncCommon.h"

#include "NetLock.h"

#include "CommonQV.h"
#include "OptionRows.h"
#include "uDataQV.h"

#include "Connection.h"
#include "Statement.h"
#include "Transaction.h"
#include "IntConvert.h"
#include "QuenWin.h"

#include <pugixml.hpp>

namespace serverchanges {

const QString kChangeSql = QStringLiteral(
    "update mcod SET PaperNo = :newPaperNo, ReferenceNo = :newReferenceNo, status = :newstatus, GNum = "
    ":GNum, "
    "NumNum = :NumNum where (PaperNo = :oldPaperNo) and (ReferenceNo = :oldReferenceNo) and (status = "
    ":oldstatus)");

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
    c.gNum = StrToInt(QString::fromUtf8(c.newReferenceNo.left(1)));
    c.numNum = StrToInt(QString::fromUtf8(c.newReferenceNo.mid(4, 6)));
    c.oldNo = IntAttribute(node, names.oldNo);
    c.oldReferenceNo = TrimRightCharA(QByteArray(node.attribute("oldReferenceNo").value()), ' ');
    c.oldStatus = IntAttribute(node, "oldStatus");
    return c;
}

void ApplyChange(platform::sqlite::Connection& db, const TChange& change) {
    platform::sqlite::Statement update(db, kChangeSql);
    update.BindInt64(QStringLiteral("newPaperNo"), change.newNo);
    update.BindUtf8(QStringLiteral("newReferenceNo"), change.newReferenceNo);
    update.BindInt64(QStringLiteral("newstatus"), change.newStatus);
    update.BindInt64(QStringLiteral("GNum"), change.gNum);
    update.BindInt64(QStringLiteral("NumNum"), change.numNum);
    update.BindInt64(QStringLiteral("oldPaperNo"), change.oldNo);
    update.BindUtf8(QStringLiteral("oldReferenceNo"), change.oldReferenceNo);
    update.BindInt64(QStringLiteral("oldstatus"), change.oldStatus);
    update.Execute();
    WriteCommonOption(db, QStringLiteral("lastChange"), QString::number(change.id));
}

TClean CleanOf(TDM& dm, const pugi::xml_node& clean) {
    TClean result;
    result.day = syncpage::DayOfDateWords(QByteArray(clean.attribute("date").value()));
    dm.Connect();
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
