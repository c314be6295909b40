// Status changes of a conclusion and the checks of its insert record: the shared validation
// CheckCert, the change of the current conclusion of the list to a new status, and the display
// text of a status.

#include "StatusParams.h"
#include "uDataQV.h"
#include "CommonQV.h"

#include "DBPalvaro.h"
#include "Clock.h"
#include "Exception.h"
#include "Prompter.h"
#include "Transaction.h"

#include <algorithm>
#include <functional>

namespace {

// Positions of the parameters of the insert record that the checks and changes use.
enum InsertParam {
    pId = 0,
    pStatus = 1,
    pPaperNo = 2,
    pReferenceNo = 3,
    pNumNum = 5,
    pDateIssued = 6,
    pExpert = 7,
    pDeclarant = 8,
    pAddress = 9,
    pDeclarationDate = 12,
    pVrkName = 13,
    pDate10 = 15,
    pModifiedDate = 16,
    pModifierExpert = 17,
    pComment = 18,
    pLastDate = 23,
};

// The longest name of the chamber of field 10.
constexpr int MaxChamberNameLength = 1000;

const QString ChangePlace = QStringLiteral("DataGeneral.TDM.SetStatusPaper");

void CloseQuietly(TSQLiteQuery& query) {
    try {
        query.Close();
    } catch (...) {
    }
}

QString Utf8Of(const TParam* param) {
    return QString::fromUtf8(param->AsBytes());
}

// The question after the findings of the checks.
QString FindingsQuestion(const QString& findings) {
    return findings + QStringLiteral("\r") + QString::fromUtf8("ПРОДОЛЖИТЬ НЕСМОТРЯ НА ОШИБКИ?");
}

// A refusal: the findings with the single answer No.
void Refuse(const QString& findings) {
    platform::CurrentPrompter().MessageBox(FindingsQuestion(findings), AppName,
                                           platform::MB_ICONERROR | platform::MB_NOONLY);
}

void RequireCurrentRow(TSQLiteQuery& list) {
    if (list.IsEmpty())
        throw Exception(QStringLiteral("no current conclusion"));
}

// The conclusion of a change: its reference and blank numbers.
QString ChangedConclusion(const TParams& p) {
    return p[pReferenceNo]->AsString() + QString::fromUtf8(" бланк ") + p[pPaperNo]->AsString();
}

// The status event of a change: the user, the status and the reference and blank numbers.
void LogStatusEvent(uint8_t status, const TParams& p) {
    LogEvent(EventType::Information, EventCategory::Program, EventId::StatusChanged,
             {CurrentUserName, QString::number(status), ChangedConclusion(p)});
}

// Runs the update of one conclusion to status in its own transaction, then the caller's own
// step of the same change (alongside) before the commit. On failure of either the transaction
// is rolled back, the attempt is written as an error entry, the user is told and false is
// returned.
bool StoreChange(TDM& dm, uint8_t status, const QString& sql, const std::function<void(TSQLiteQuery&)>& bind,
                 const std::function<void()>& alongside) {
    TSQLiteQuery& work = dm.ALQueryWork;
    try {
        platform::sqlite::Transaction transaction(dm.ASQLite3DBd);
        work.Close();
        work.SetFiltered(false);
        work.SetSQL(sql);
        bind(work);
        work.ExecSQL();
        if (work.RowsAffected() != 1)
            throw Exception(QString::fromUtf8("заключение id = %1 не найдено")
                                .arg(work.ParamByName(QStringLiteral("id"))->AsLargeInt()));
        if (alongside)
            alongside();
        transaction.Commit();
        return true;
    } catch (const std::exception& e) {
        CloseQuietly(work);
        const QString message = ExceptionMessage(e);
        // The attempt stays in the log of the blank, though nothing changed.
        LogError(ChangePlace, ChangedConclusion(dm.QueryInsM.Params()) + QString::fromUtf8(", статус ") +
                                  QString::number(status) + QStringLiteral(": ") + message);
        platform::CurrentPrompter().MessageBox(QString::fromUtf8("Статус изменить не удалось: ") + message,
                                               AppName, platform::MB_ICONERROR);
        return false;
    }
}

// After a change the list stands on the changed conclusion, its goods read again. The
// change is stored already, so a failure here is only written down.
void ShowChanged(TDM& dm, int32_t id) {
    try {
        dm.ASQM.Close();
        dm.ASQM.Open();
        dm.ASQM.First();
        dm.ASQM.Locate(QStringLiteral("id"), id);
        dm.ASQD.Close();
        dm.ASQD.ParamByName(QStringLiteral("id"))->SetAsInteger(id);
        dm.ASQD.Open();
    } catch (const std::exception& e) {
        LogError(ChangePlace, e);
    }
}

// The identity of the current conclusion into the insert record.
void TakeIdentity(TSQLiteQuery& row, TParams& p) {
    p[pId]->SetAsInteger(row.FieldByName(QStringLiteral("id"))->AsLargeInt());
    p[pPaperNo]->SetAsInteger(row.FieldByName(QStringLiteral("PaperNo"))->AsLargeInt());
    p[pReferenceNo]->SetAsAnsi(row.FieldByName(QStringLiteral("ReferenceNo"))->AsBytes());
}

// A project is saved: the checks, two more of the applicant, and the user's answer to
// warnings. Nothing is written here.
bool CheckProject(TDM& dm) {
    TParams& p = dm.QueryInsM.Params();
    p[pStatus]->SetAsInteger(csProject);
    TStatusCheckError err;
    dm.CheckCert(err);
    if (GetParamAsWide(p[pDeclarant]).isEmpty()) {
        err.Level = 2;
        err.Text += QString::fromUtf8("Поле1. Заявитель инкогнито оставаться не может.\r");
    }
    if (GetParamAsWide(p[pAddress]).isEmpty()) {
        err.Level = 2;
        err.Text += QString::fromUtf8("Поле1. Адрес заявителя инкогнито оставаться не может.\r");
    }
    if (err.Level == 1)
        return platform::CurrentPrompter().MessageBox(FindingsQuestion(err.Text), AppName,
                                                      platform::MB_ICONERROR | platform::MB_YESNO) ==
               platform::IDYES;
    if (err.Level == 2) {
        Refuse(err.Text);
        return false;
    }
    return true;
}

// A spoiled blank or an annulment of the current conclusion; no checks.
bool ChangeWithoutChecks(TDM& dm, uint8_t status, const std::function<void()>& alongside) {
    TSQLiteQuery& row = dm.ASQM;
    RequireCurrentRow(row);
    TParams& p = dm.QueryInsM.Params();
    TakeIdentity(row, p);
    p[pStatus]->SetAsInteger(status);
    p[pDateIssued]->SetAsInteger(row.FieldByName(QStringLiteral("DateIssued"))->AsLargeInt());
    p[pModifiedDate]->SetAsInteger(platform::TodayDayNumber());
    p[pModifierExpert]->SetAsString(CurrentUserName);
    p[pLastDate]->SetAsInteger(std::max(p[pDateIssued]->AsLargeInt(), p[pModifiedDate]->AsLargeInt()));

    const bool stored = StoreChange(
        dm, status,
        QStringLiteral("update mcod set status = :status, modifierExpert = :modifierExpert, "
                       "modifiedDate = :modifiedDate, LastDate = :LastDate, comment = :comment "
                       "where (id = :id)"),
        [&](TSQLiteQuery& q) {
            q.ParamByName(QStringLiteral("status"))->SetAsInteger(status);
            q.ParamByName(QStringLiteral("modifierExpert"))->SetAsAnsi(p[pModifierExpert]->AsBytes());
            q.ParamByName(QStringLiteral("modifiedDate"))->SetAsInteger(p[pModifiedDate]->AsLargeInt());
            q.ParamByName(QStringLiteral("LastDate"))->SetAsInteger(p[pLastDate]->AsLargeInt());
            SetParamFromWide(GetParamAsWide(p[pComment]), q.ParamByName(QStringLiteral("comment")));
            q.ParamByName(QStringLiteral("id"))->SetAsInteger(p[pId]->AsLargeInt());
        },
        alongside);
    if (!stored)
        return false;
    LogStatusEvent(status, p);
    ShowChanged(dm, p[pId]->AsInteger());
    return true;
}

// A duplicate prepared by Template: any finding refuses it. Nothing is written here.
bool CheckDuplicate(TDM& dm) {
    TStatusCheckError err;
    dm.CheckCert(err);
    if (err.Level > 0) {
        Refuse(err.Text);
        return false;
    }
    LogStatusEvent(csDuplicate, dm.QueryInsM.Params());
    return true;
}

// An issue, or an issue in place of an annulled conclusion, judged on the current
// conclusion's own values; any finding refuses it.
bool Issue(TDM& dm, uint8_t status, const std::function<void()>& alongside) {
    TSQLiteQuery& row = dm.ASQM;
    RequireCurrentRow(row);
    for (int i = 1; i <= 10; ++i) {
        const int64_t size = row.FieldByName(QStringLiteral("fSize%1").arg(i))->AsLargeInt();
        if (size < 6 || size > 12) {
            platform::CurrentPrompter().ShowMessage(QString::fromUtf8("Недопустимый размер шрифта поля ") +
                                                    QString::number(i));
            return false;
        }
    }

    TParams& p = dm.QueryInsM.Params();
    TakeIdentity(row, p);
    const auto integer = [&](const char* field) {
        return row.FieldByName(QString::fromLatin1(field))->AsLargeInt();
    };
    p[pNumNum]->SetAsInteger(integer("NumNum"));
    p[pDateIssued]->SetAsInteger(integer("DateIssued"));
    p[pExpert]->SetAsAnsi(row.FieldByName(QStringLiteral("Expert"))->AsBytes());
    p[pDeclarationDate]->SetAsInteger(integer("declarationDate"));
    SetParamFromBlob(row.FieldByName(QStringLiteral("VrkName")), p[pVrkName]);
    p[pDate10]->SetAsInteger(integer("Date10"));
    p[pModifiedDate]->SetAsInteger(integer("modifiedDate"));
    p[pModifierExpert]->SetAsAnsi(row.FieldByName(QStringLiteral("modifierExpert"))->AsBytes());

    TStatusCheckError err;
    dm.CheckCert(err);
    if (err.Level > 0) {
        Refuse(err.Text);
        return false;
    }

    p[pStatus]->SetAsInteger(status);
    p[pLastDate]->SetAsInteger(std::max(p[pDateIssued]->AsLargeInt(), p[pModifiedDate]->AsLargeInt()));
    const bool stored = StoreChange(
        dm, status,
        QStringLiteral("update mcod set status = :status, Expert = :Expert, LastDate = :LastDate, "
                       "comment = :comment, DateIssued = :DateIssued where (id = :id)"),
        [&](TSQLiteQuery& q) {
            q.ParamByName(QStringLiteral("status"))->SetAsInteger(status);
            q.ParamByName(QStringLiteral("Expert"))->SetAsString(CurrentUserName);
            q.ParamByName(QStringLiteral("LastDate"))->SetAsInteger(p[pLastDate]->AsLargeInt());
            SetParamFromWide(GetParamAsWide(p[pComment]), q.ParamByName(QStringLiteral("comment")));
            q.ParamByName(QStringLiteral("DateIssued"))->SetAsInteger(p[pDateIssued]->AsLargeInt());
            q.ParamByName(QStringLiteral("id"))->SetAsInteger(p[pId]->AsLargeInt());
        },
        alongside);
    if (!stored)
        return false;
    LogStatusEvent(status, p);
    ShowChanged(dm, p[pId]->AsInteger());
    return true;
}

} // namespace

void StatusToText(uint8_t Status, QString& Text) {
    switch (Status) {
    case csProject:
        Text = QString::fromUtf8("проект");
        break;
    case csIssued:
        Text = QString::fromUtf8("выдан");
        break;
    case csSpoiledBlank:
        Text = QString::fromUtf8("испорчен бланк");
        break;
    case csAnnulled:
        Text = QString::fromUtf8("аннулирован");
        break;
    case csDuplicate:
        Text = QString::fromUtf8("дубликат");
        break;
    case csIssuedInstead:
        Text = QString::fromUtf8("выдан взамен");
        break;
    default:
        Text = QString::fromUtf8("неизвестен");
        break;
    }
}

void TDM::CheckCert(TStatusCheckError& Err) {
    Err.Level = 0;
    Err.Text.clear();
    if (!ASQM.Active())
        return;
    const auto found = [&Err](uint8_t level, const QString& text) {
        Err.Level = std::max(Err.Level, level);
        Err.Text += text;
    };
    // True when the statement on the work query finds a row.
    const auto anyRow = [this](const QString& sql, const std::function<void(TSQLiteQuery&)>& bind) {
        ALQueryWork.Close();
        ALQueryWork.SetFiltered(false);
        ALQueryWork.SetSQL(sql);
        bind(ALQueryWork);
        BindStatusParams(ALQueryWork.Params());
        ALQueryWork.Open();
        const bool any = !ALQueryWork.IsEmpty();
        ALQueryWork.Close();
        return any;
    };
    try {
        const TParams& p = QueryInsM.Params();
        // Warnings.
        if (Utf8Of(p[pExpert]) != CurrentUserName && Utf8Of(p[pModifierExpert]) != CurrentUserName)
            found(1, QString::fromUtf8("ВНИМАНИЕ! Изменился эксперт\r"));
        const QString chamber = GetParamAsWide(p[pVrkName]);
        if (chamber.isEmpty())
            found(1, QString::fromUtf8(
                         "ВНИМАНИЕ! Параметр Наименование палаты поля 10 не должен оставаться пустым.\r"));
        if (p[pDate10]->AsLargeInt() > p[pDeclarationDate]->AsLargeInt())
            found(1, QString::fromUtf8("ВНИМАНИЕ! дата поля 10 не должна превышать дату поля 9\r"));
        // Errors.
        if (platform::TodayDayNumber() != p[pDateIssued]->AsLargeInt() && p[pModifiedDate]->AsLargeInt() == 0)
            found(2, QString::fromUtf8("ВНИМАНИЕ! Дата изменилась\r"));
        const int64_t id = p[pId]->AsLargeInt();
        // A spoiled blank gives its reference number free; a blank number is never free again.
        if (anyRow(QStringLiteral("select id from mcod where (ReferenceNo = :ReferenceNo) and (id <> :id) "
                                  "and (status <> :csSpoiledBlank)"),
                   [&](TSQLiteQuery& q) {
                       q.ParamByName(QStringLiteral("ReferenceNo"))->SetAsAnsi(p[pReferenceNo]->AsBytes());
                       q.ParamByName(QStringLiteral("id"))->SetAsInteger(id);
                   }))
            found(2, QString::fromUtf8("ВНИМАНИЕ! Номер ") + p[pReferenceNo]->AsString() +
                         QString::fromUtf8(" уже был использован.\r"));
        const int64_t paperNo = p[pPaperNo]->AsLargeInt();
        if (anyRow(QStringLiteral("select id from mcod where (id <> :id) and (PaperNo = :PaperNo)"),
                   [&](TSQLiteQuery& q) {
                       q.ParamByName(QStringLiteral("id"))->SetAsInteger(id);
                       q.ParamByName(QStringLiteral("PaperNo"))->SetAsInteger(paperNo);
                   }))
            found(2, QString::fromUtf8("ВНИМАНИЕ! бланк ") + QString::number(paperNo) +
                         QString::fromUtf8(" уже был использован.\r"));
        if (paperNo == 0)
            found(2, QString::fromUtf8("ВНИМАНИЕ! бланк ") + QString::fromUtf8("не должен быть нулевым.\r"));
        const int64_t serial = p[pNumNum]->AsLargeInt();
        if (serial < ReferenceMin || serial > ReferenceMax)
            found(2,
                  QString::fromUtf8("ВНИМАНИЕ! Номер документа вышел за допустимый диапазон. Администратор "
                                    "должен сменить диапазон допустимых номеров.\r"));
        if (chamber.size() > MaxChamberNameLength)
            found(2,
                  QString::fromUtf8("ВНИМАНИЕ! Параметр Наименование палаты поля 10 не должен превышать ") +
                      QString::number(MaxChamberNameLength) + QString::fromUtf8(" символов.\r"));
    } catch (const std::exception& e) {
        CloseQuietly(ALQueryWork);
        LogError(QStringLiteral("uDataQV.TDM.CheckCert"), e);
    }
}

bool TDM::SetStatusPaper(uint8_t Status) {
    return SetStatusPaper(Status, {});
}

bool TDM::SetStatusPaper(uint8_t Status, const std::function<void()>& InSameTransaction) {
    try {
        if (!ASQM.Active())
            return true;
        switch (Status) {
        case csProject:
            return CheckProject(*this);
        case csSpoiledBlank:
        case csAnnulled:
            return ChangeWithoutChecks(*this, Status, InSameTransaction);
        case csDuplicate:
            return CheckDuplicate(*this);
        case csIssued:
        case csIssuedInstead:
            return Issue(*this, Status, InSameTransaction);
        default:
            // Any other status, 12 included: nothing to check or store here.
            return true;
        }
    } catch (const std::exception& e) {
        LogError(ChangePlace, e);
        return false;
    }
}
