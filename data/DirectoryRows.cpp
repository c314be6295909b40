/*
 * Stores and deletes the Contragent and Phrase rows through the data module's shared work query
 * ALQueryWork, so every function closes it and sets its SQL before use. Each change runs inside a
 * Transaction on dm.ASQLite3DBd that is committed only after all its statements ran, so a raise
 * leaves neither half stored. The single-row functions take their key either from the caller's
 * texts or from the current record of a directory list (ASQContragent, ASQPhrase). The bulk fills
 * walk dm.ASQM through FillFromList, which opens one transaction per conclusion, logs a failing
 * conclusion and reopens the directory at the end.
 */
#include "DirectoryRows.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "uDataQV.h"

#include "Transaction.h"

#include <functional>

using platform::sqlite::Transaction;

namespace {

// SaveContragent and DeleteCurrentContragent share this delete; it removes every row with both
// texts equal, so duplicates go together.
const QString kDeleteContragent =
    QStringLiteral("delete from Contragent where (nameT = :nameT) and (nameB = :nameB)");

// The work query, unfiltered and closed, on a connected data module.
TSQLiteQuery& WorkQuery(TDM& dm) {
    // Turning the filter off and closing undo whatever state the previous user of the shared work
    // query left, so SetSQL starts from a closed, unfiltered query.
    dm.Connect();
    TSQLiteQuery& query = dm.ALQueryWork;
    query.SetFiltered(false);
    query.Close();
    return query;
}

// Walks the list: fill runs for each conclusion that has something to add (hasData) on the work
// query holding sql, in a transaction of its own; then the directory is reopened.
void FillFromList(TDM& dm, const QString& place, const QString& sql, TSQLiteQuery& directory,
                  const std::function<bool()>& hasData, const std::function<void(TSQLiteQuery& work)>& fill) {
    // The outer try covers the set-up and the reopening; each conclusion has its own try inside
    // the loop.
    try {
        TSQLiteQuery& list = dm.ASQM;
        TSQLiteQuery& work = dm.ALQueryWork;
        work.SetFiltered(false);
        work.Close();
        // The SQL is set once before the walk; for each conclusion fill only binds the parameters
        // and executes.
        work.SetSQL(sql);
        // The walk starts from the first row of ASQM whatever record was current, and ends with
        // the list at its end.
        for (list.First(); !list.Eof(); list.Next()) {
            try {
                // hasData is asked before the transaction opens, so a conclusion with nothing to
                // add opens none.
                if (!hasData())
                    continue;
                // The transaction spans one conclusion: if fill raises, Commit is not reached,
                // that conclusion's rows are not committed, and the catch below logs it before the
                // walk goes on.
                Transaction transaction(dm.ASQLite3DBd);
                fill(work);
                transaction.Commit();
            } catch (const std::exception& e) {
                LogError(place, e);
            }
        }
        // Close, Open and Refresh make the directory show the rows the fills committed.
        directory.Close();
        directory.Open();
        directory.Refresh();
    } catch (const std::exception& e) {
        LogError(place, e);
    }
}

} // namespace

// The query matches by bound parameters; a failure at any step, Connect included, leaves the
// answer false.
bool ContragentStored(TDM& dm, const QString& name, const QString& address) {
    TSQLiteQuery& work = dm.ALQueryWork;
    bool stored = false;
    try {
        dm.Connect();
        work.SetFiltered(false);
        work.Close();
        work.SetSQL(QStringLiteral("select * from Contragent where (nameT = :nameT) and (nameB = :nameB)"));
        SetParamFromWide(name, work.ParamByName(QStringLiteral("nameT")));
        SetParamFromWide(address, work.ParamByName(QStringLiteral("nameB")));
        work.Open();
        if (!work.IsEmpty()) {
            work.First();
            // The stored BLOBs are read back as wide text and compared again, so a row the SQL
            // matched counts only when both decoded texts equal the inputs exactly.
            stored = GetBlobAsWide(work.FieldByName(QStringLiteral("nameT"))) == name &&
                     GetBlobAsWide(work.FieldByName(QStringLiteral("nameB"))) == address;
        }
    } catch (const std::exception&) {
        // Counts as a pair not stored yet.
        stored = false;
    }
    // The close stands outside the first try, so it runs after success and after failure alike;
    // its own failure is swallowed so the answer is still returned.
    try {
        work.Close();
    } catch (...) {
    }
    return stored;
}

void SaveContragent(TDM& dm, const QString& name, const QString& address) {
    TSQLiteQuery& query = WorkQuery(dm);
    // The transaction opens after WorkQuery has connected; nothing here catches, so a raise from
    // either ExecSQL propagates with the transaction uncommitted.
    Transaction transaction(dm.ASQLite3DBd);
    query.SetSQL(kDeleteContragent);
    SetParamFromWide(name, query.ParamByName(QStringLiteral("nameT")));
    SetParamFromWide(address, query.ParamByName(QStringLiteral("nameB")));
    query.ExecSQL();
    // After the delete, inserting the pair leaves exactly one row for it, however many there were
    // before.
    query.SetSQL(QStringLiteral("INSERT INTO Contragent (nameT,nameB) VALUES (:nameT,:nameB);"));
    SetParamFromWide(name, query.ParamByName(QStringLiteral("nameT")));
    SetParamFromWide(address, query.ParamByName(QStringLiteral("nameB")));
    query.ExecSQL();
    transaction.Commit();
}

void DeleteCurrentContragent(TDM& dm) {
    TSQLiteQuery& list = dm.ASQContragent;
    // A closed or empty list has no current record to take the key from, so nothing is opened or
    // written.
    if (!list.Active() || list.IsEmpty())
        return;
    TSQLiteQuery& query = WorkQuery(dm);
    Transaction transaction(dm.ASQLite3DBd);
    query.SetSQL(kDeleteContragent);
    // The key is copied from the fields of the list's current record, not taken from decoded text.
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
    // type narrows the delete to one kind of phrase; a phrase with the same name under another
    // stype stays.
    query.ParamByName(QStringLiteral("stype"))->SetAsInteger(type);
    SetParamFromBlob(list.FieldByName(QStringLiteral("name")), query.ParamByName(QStringLiteral("name")));
    query.ExecSQL();
    transaction.Commit();
}

void FillContragentsFromList(TDM& dm, const QString& place) {
    // The delete before the insert keeps one row per counterparty.
    FillFromList(
        dm, place,
        QStringLiteral("delete from Contragent where (nameT = :nameT) and (nameB = :nameB);\n"
                       "INSERT INTO Contragent (nameT,nameB) VALUES (:nameT,:nameB);"),
        dm.ASQContragent, [] { return true; },
        [&dm](TSQLiteQuery& work) {
            // The declarant and address of the ASQM row the walk stands on become nameT and nameB
            // of a counterparty.
            SetParamFromBlob(dm.ASQM.FieldByName(QStringLiteral("declarant")),
                             work.ParamByName(QStringLiteral("nameT")));
            SetParamFromBlob(dm.ASQM.FieldByName(QStringLiteral("address")),
                             work.ParamByName(QStringLiteral("nameB")));
            work.ExecSQL();
        });
}

void FillGoodsPhrasesFromList(TDM& dm, const QString& place) {
    // The delete before the insert keeps one row per description. Moving the list re-opened the
    // goods of each conclusion.
    TSQLiteQuery& goods = dm.ASQD;
    FillFromList(
        dm, place,
        QStringLiteral("delete from Phrase where (stype = :stype) and (name = :name);\n"
                       "INSERT INTO Phrase (stype,name) VALUES (:stype,:name);"),
        dm.ASQPhrase, [&goods] { return goods.Active() && !goods.IsEmpty(); },
        [&goods](TSQLiteQuery& work) {
            // Every goods row of the conclusion is written inside that conclusion's single
            // transaction; a failure in any row drops the phrases of the whole conclusion.
            for (goods.First(); !goods.Eof(); goods.Next()) {
                work.ParamByName(QStringLiteral("stype"))->SetAsInteger(8);
                SetParamFromBlob(goods.FieldByName(QStringLiteral("descriptionGoods")),
                                 work.ParamByName(QStringLiteral("name")));
                // Two equal descriptions in one conclusion still end as one phrase, because the
                // second delete removes the first insert.
                work.ExecSQL();
            }
        });
}
