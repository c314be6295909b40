#include "DirectoryRows.h"

#include "DBPalvaro.h"
#include "uDataQV.h"

#include "platform/sqlite/Transaction.h"

using platform::sqlite::Transaction;

namespace {

const QString kDeleteContragent =
    QStringLiteral("delete from Contragent where (nameT = :nameT) and (nameB = :nameB)");

// The work query, unfiltered and closed, on a connected data module.
TSQLiteQuery& WorkQuery(TDM& dm) {
    dm.Connect();
    TSQLiteQuery& query = dm.ALQueryWork;
    query.SetFiltered(false);
    query.Close();
    return query;
}

} // namespace

void SaveContragent(TDM& dm, const QString& name, const QString& address) {
    TSQLiteQuery& query = WorkQuery(dm);
    Transaction transaction(dm.ASQLite3DBd);
    query.SetSQL(kDeleteContragent);
    SetParamFromWide(name, query.ParamByName(QStringLiteral("nameT")));
    SetParamFromWide(address, query.ParamByName(QStringLiteral("nameB")));
    query.ExecSQL();
    query.SetSQL(QStringLiteral("INSERT INTO Contragent (nameT,nameB) VALUES (:nameT,:nameB);"));
    SetParamFromWide(name, query.ParamByName(QStringLiteral("nameT")));
    SetParamFromWide(address, query.ParamByName(QStringLiteral("nameB")));
    query.ExecSQL();
    transaction.Commit();
}

void DeleteCurrentContragent(TDM& dm) {
    TSQLiteQuery& list = dm.ASQContragent;
    if (!list.Active() || list.IsEmpty())
        return;
    TSQLiteQuery& query = WorkQuery(dm);
    Transaction transaction(dm.ASQLite3DBd);
    query.SetSQL(kDeleteContragent);
    SetParamFromBlob(list.FieldByName(QStringLiteral("nameT")), query.ParamByName(QStringLiteral("nameT")));
    SetParamFromBlob(list.FieldByName(QStringLiteral("nameB")), query.ParamByName(QStringLiteral("nameB")));
    query.ExecSQL();
    transaction.Commit();
}

void DeleteCurrentPhrase(TDM& dm, int32_t type) {
    TSQLiteQuery& list = dm.ASQPhrase;
    if (!list.Active() || list.IsEmpty())
        return;
    TSQLiteQuery& query = WorkQuery(dm);
    Transaction transaction(dm.ASQLite3DBd);
    query.SetSQL(QStringLiteral("delete from Phrase where (stype = :stype) and (name = :name)"));
    query.ParamByName(QStringLiteral("stype"))->SetAsInteger(type);
    SetParamFromBlob(list.FieldByName(QStringLiteral("name")), query.ParamByName(QStringLiteral("name")));
    query.ExecSQL();
    transaction.Commit();
}
