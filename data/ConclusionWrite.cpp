#include "ConclusionWrite.h"

#include "NetLock.h"
#include "StatusParams.h"
#include "uDataQV.h"

#include "Exception.h"
#include "Transaction.h"

using platform::sqlite::Transaction;
using namespace InsertParam;

namespace {

QString U(const char* text) {
    return QString::fromUtf8(text);
}

// The number of rows of mcod under :id that sql (a count "as ct") finds.
int64_t CountRows(TSQLiteQuery& work, const QString& sql, int32_t id) {
    work.Close();
    work.SetSQL(sql);
    work.ParamByName(QStringLiteral("id"))->SetAsInteger(id);
    BindStatusParams(work.Params());
    work.Open();
    const int64_t count = work.IsEmpty() ? 0 : work.FieldByName(QStringLiteral("ct"))->AsLargeInt();
    work.Close();
    return count;
}

// The stored rows of the conclusion id go, after the checks that they are a project's.
void DeleteStored(TDM& dm, TSQLiteQuery& work, const TConclusionRows& rows) {
    const int32_t id = rows.oldId;
    const int64_t projects = CountRows(
        work,
        QStringLiteral("select count(*) as ct,status from mcod where (id = :id) and (status = :csProject)"),
        id);
    if (projects > 1)
        throw Exception(U("Слишком много удалять для update (delete + insert) ") + QString::number(projects));
    if (CountRows(work,
                  QStringLiteral("select count(*) as ct,status from mcod where (id = :id) and (status <> "
                                 ":csProject) and (status <> :csProjectInstead)"),
                  id) > 0)
        throw Exception(U("Ошибка программиста. Попытка удалить лишний документ."));
    if (rows.editMode == emEdit) {
        // The links of the project to other conclusions stay with it (a project in place of an
        // annulled conclusion keeps the number of that one).
        work.Close();
        work.SetSQL(
            QStringLiteral("select goDuplicate, goInstead, goCancel, goTrue from mcod where id = :id"));
        work.ParamByName(QStringLiteral("id"))->SetAsInteger(id);
        work.Open();
        if (!work.IsEmpty()) {
            TParams& links = dm.QueryInsM.Params();
            for (int i = 0; i < 4; ++i) {
                TField* link = work.Fields()[i];
                if (link->IsNull())
                    links[pGoDuplicate + i]->Clear();
                else
                    links[pGoDuplicate + i]->SetAsAnsi(link->AsBytes());
            }
        }
        work.Close();
    }
    for (const char* sql : {"delete from dcod where idM = :id", "delete from mcod where id = :id",
                            "delete from expertise where idM = :id"}) {
        work.Close();
        work.SetSQL(QString::fromLatin1(sql));
        work.ParamByName(QStringLiteral("id"))->SetAsInteger(id);
        work.ExecSQL();
    }
    work.Close();
}

void InsertRows(TDM& dm, const TConclusionRows& rows) {
    const int64_t id = dm.QueryInsM.Params()[pId]->AsLargeInt();
    TSQLiteQuery& insD = dm.QueryInsD;
    for (const TGoodsRow& row : rows.goods) {
        insD.Params()[0]->SetAsInteger(id);
        for (int i = 0; i < 6; ++i) {
            const std::optional<QByteArray>& value = row[static_cast<size_t>(i)];
            TParam* param = insD.Params()[i + 1];
            if (value)
                param->SetAsBlob(*value);
            else
                param->Clear();
        }
        insD.ExecSQL();
    }
    TSQLiteQuery& insE = dm.QueryInsExpertise;
    for (const TExpertiseAct& act : rows.acts) {
        insE.Params()[0]->SetAsInteger(id);
        insE.Params()[1]->SetAsInteger(act.day);
        insE.Params()[2]->SetAsString(act.number);
        insE.ExecSQL();
    }
    dm.QueryInsM.ExecSQL();
}

} // namespace

TConclusionWrite WriteConclusion(TDM& dm, const TConclusionRows& rows, const QString& guid) {
    TSQLiteQuery& work = dm.ALQueryWork;
    dm.Connect();
    // The write lock is taken at once, so that the network lock read here holds until the commit.
    Transaction transaction(dm.ASQLite3DBd, Transaction::Mode::Immediate);
    try {
        work.SetFiltered(false);
        work.Close();
        if (!NetLockHeld(dm.ASQLite3DBd, guid))
            return TConclusionWrite::NetLockTaken;

        if (rows.editMode != emNew) {
            if (rows.oldId == 0)
                return TConclusionWrite::NoStoredId;
            DeleteStored(dm, work, rows);
        }
        InsertRows(dm, rows);

        // The issued conclusion that a duplicate copies points to it.
        const TParams& p = dm.QueryInsM.Params();
        if (p[pStatus]->AsInteger() == csDuplicate) {
            work.Close();
            work.SetSQL(QStringLiteral("update mcod SET  goDuplicate = :goDuplicate where (ReferenceNo = "
                                       ":ReferenceNo) and (status = :csIssued)"));
            work.ParamByName(QStringLiteral("goDuplicate"))->SetAsAnsi(p[pReferenceNo]->AsBytes());
            work.ParamByName(QStringLiteral("ReferenceNo"))->SetAsAnsi(p[pGoTrue]->AsBytes());
            BindStatusParams(work.Params());
            work.ExecSQL();
            work.Close();
        }

        transaction.Commit();
        return TConclusionWrite::Written;
    } catch (...) {
        // The statement is closed first, so that nothing holds the rollback back.
        try {
            work.Close();
            transaction.Rollback();
        } catch (...) {
        }
        throw;
    }
}
