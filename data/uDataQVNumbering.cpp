// Numbering of conclusions and blanks: the next free serial number of the workstation's range,
// the proposed blank number, the insert record of a conclusion derived from the current one
// (duplicate, copy, replacement, new project on a spoiled blank), the preparation of a
// conclusion for the editor, and the two day numbers the synchronisation starts from.

#include "StatusParams.h"
#include "uDataQV.h"
#include "CommonQV.h"
#include "QVConvert.h"

#include "DBPalvaro.h"
#include "ZQDateTime.h"
#include "Clock.h"
#include "DateText.h"
#include "Exception.h"
#include "Prompter.h"
#include "Statement.h"

#include <QList>
#include <QPair>
#include <climits>
#include <optional>

namespace {

using namespace InsertParam;

void CloseQuietly(TSQLiteQuery& query) {
    try {
        query.Close();
    } catch (...) {
    }
}

// Runs a one-row statement on the work query (filter off) and gives the integer of its first
// column; nothing when there is no row or the value is NULL. The query is closed afterwards.
std::optional<int64_t> ScalarOf(TSQLiteQuery& work, const QString& sql,
                                const QList<QPair<QString, int64_t>>& binds = {}) {
    work.Close();
    work.SetFiltered(false);
    work.SetSQL(sql);
    for (const auto& b : binds)
        work.ParamByName(b.first)->SetAsInteger(b.second);
    work.Open();
    std::optional<int64_t> result;
    try {
        if (!work.IsEmpty() && !work.Fields()[0]->IsNull())
            result = work.Fields()[0]->AsLargeInt();
    } catch (...) {
        work.Close();
        throw;
    }
    work.Close();
    return result;
}

// A day number as the date text of service marks.
QString DateText(int64_t dayNumber) {
    return platform::DaysDateText(dayNumber);
}

// "<lead>" + the first four characters of the reference number + " " + the rest + " от " +
// the date of field 9 + CR LF + the source's service marks.
QString DerivedMarks(const QString& lead, TSQLiteQuery& source) {
    const QString ref = source.FieldByName(QStringLiteral("ReferenceNo"))->AsString();
    return lead + ref.left(4) + QStringLiteral(" ") + ref.mid(4, 24) + QString::fromUtf8(" от ") +
           DateText(source.FieldByName(QStringLiteral("declarationDate"))->AsLargeInt()) +
           QStringLiteral("\r\n") + GetBlobAsWide(source.FieldByName(QStringLiteral("supportInfo")));
}

// The 8-bit text of a text column as it is stored (UTF-8).
void CopyText(TSQLiteQuery& source, const char* field, TParam* param) {
    param->SetAsAnsi(source.FieldByName(QString::fromLatin1(field))->AsBytes());
}

void CopyBlob(TSQLiteQuery& source, const char* field, TParam* param) {
    SetParamFromBlob(source.FieldByName(QString::fromLatin1(field)), param);
}

} // namespace

QByteArray FormatReferenceNo(const QString& yearDigit, int32_t chamberCode, int32_t serial) {
    return QString::asprintf("%1s%3.3d%6.6d", yearDigit.toUtf8().constData(), chamberCode, serial).toUtf8();
}

void TDM::SetMaxIdToTag() {
    ASQM.Tag = 0;
    try {
        // The serials of this year's digit within the range, spoiled blanks left out: they
        // give their number free.
        ALQueryWork.Close();
        ALQueryWork.SetFiltered(false);
        ALQueryWork.SetSQL(
            QStringLiteral("select NumNum from mcod where (GNum = :GNum) and (NumNum >= :RefMin) "
                           "and (NumNum <= :RefMax) and (status <> :csSpoiledBlank) order by NumNum"));
        BindStatusParams(ALQueryWork.Params());
        ALQueryWork.ParamByName(QStringLiteral("GNum"))->SetAsInteger(YearLastDigit(platform::NowDateTime()));
        ALQueryWork.ParamByName(QStringLiteral("RefMin"))->SetAsInteger(ReferenceMin);
        ALQueryWork.ParamByName(QStringLiteral("RefMax"))->SetAsInteger(ReferenceMax);
        ALQueryWork.Open();
        // The smallest serial from ReferenceMin on that no row holds (a serial held twice
        // counts once).
        int64_t next = ReferenceMin;
        try {
            for (; !ALQueryWork.Eof(); ALQueryWork.Next()) {
                const int64_t used = ALQueryWork.FieldByName(QStringLiteral("NumNum"))->AsLargeInt();
                if (used == next)
                    ++next;
                else if (used > next)
                    break;
            }
        } catch (...) {
            ALQueryWork.Close();
            throw;
        }
        ALQueryWork.Close();

        if (next != 0 && next >= ReferenceMin && next <= ReferenceMax)
            ASQM.Tag = next;
        else
            platform::CurrentPrompter().MessageBox(
                QString::fromUtf8("Администратор должен задать АРМу новый диапазон номеров"), AppName,
                platform::MB_ICONERROR);

        // The blank after the newest conclusion's blank, unless that one is used already;
        // then the one after the highest blank; 0 without conclusions.
        const int32_t newest = GetNewId() - 1;
        const std::optional<int64_t> last =
            ScalarOf(ALQueryWork, QStringLiteral("select PaperNo as CertNo from mcod where id = :id"),
                     {{QStringLiteral("id"), newest}});
        NextPaperNo = last ? static_cast<int32_t>(*last + 1) : 0;
        if (NextPaperNo != 0) {
            const std::optional<int64_t> count = ScalarOf(
                ALQueryWork, QStringLiteral("select count(*) as CertNo from mcod where PaperNo = :PaperNo"),
                {{QStringLiteral("PaperNo"), NextPaperNo}});
            if (count && *count > 0)
                NextPaperNo = 0;
        }
        if (NextPaperNo == 0) {
            const std::optional<int64_t> highest =
                ScalarOf(ALQueryWork, QStringLiteral("select max(PaperNo) as CertNo from mcod"));
            NextPaperNo = highest ? static_cast<int32_t>(*highest + 1) : 0;
        }
    } catch (const std::exception& e) {
        CloseQuietly(ALQueryWork);
        LogError(QStringLiteral("uDataQV.TDM.SetMaxIdToTag"), e);
    }
}

bool TDM::Template(bool duplicate) {
    try {
        SetMaxIdToTag();
        if (ASQM.Tag == 0)
            return false;
        const int32_t id = GetNewId();
        if (id == -1) {
            ASQM.Tag = 0;
            return false;
        }

        const QString autoCert = ReadOption(kCommonUser, QStringLiteral("AutoCertNumber"));
        bool proposeBlank = true;
        if (!autoCert.isEmpty() && TryStrToBool(autoCert, proposeBlank) && !proposeBlank)
            NextPaperNo = 0;

        TSQLiteQuery& s = ASQM;
        TParams& p = QueryInsM.Params();
        const int today = platform::TodayDayNumber();
        const QString yearText = YearLastDigitStr(platform::NowDateTime());
        const int year = YearLastDigit(platform::NowDateTime());
        const int32_t serial = static_cast<int32_t>(ASQM.Tag);
        const QByteArray newReference = FormatReferenceNo(yearText, ChamberCode, serial);

        if (duplicate) {
            p[pId]->SetAsInteger(id);
            p[pStatus]->SetAsInteger(csDuplicate);
            p[pPaperNo]->SetAsInteger(NextPaperNo);
            p[pReferenceNo]->SetAsAnsi(newReference);
            p[pGNum]->SetAsInteger(year);
            p[pNumNum]->SetAsInteger(serial);
            p[pDateIssued]->SetAsInteger(s.FieldByName(QStringLiteral("DateIssued"))->AsLargeInt());
            p[pExpert]->SetAsString(CurrentUserName);
            CopyBlob(s, "declarant", p[pDeclarant]);
            CopyBlob(s, "address", p[pAddress]);
            SetParamFromWide(DerivedMarks(QString::fromUtf8("Дубликат заключения ЮЭ "), s), p[pSupportInfo]);
            CopyText(s, "declaratorFio", p[pDeclaratorFio]);
            p[pDeclarationDate]->SetAsInteger(today);
            SetParamFromWide(ChamberName, p[pVrkName]);
            CopyText(s, "Fio10", p[pFio10]);
            p[pDate10]->SetAsInteger(today);
            p[pModifiedDate]->SetAsInteger(today);
            p[pModifierExpert]->SetAsString(CurrentUserName);
            for (int k = pComment; k <= pGoCancel; ++k)
                p[k]->Clear();
            CopyText(s, "ReferenceNo", p[pGoTrue]);
            p[pLastDate]->SetAsInteger(today);
        } else {
            const bool onSpoiledBlank = s.FieldByName(QStringLiteral("status"))->AsLargeInt() == csSpoiledBlank;
            p[pId]->SetAsInteger(id);
            p[pStatus]->SetAsInteger(csProject);
            p[pPaperNo]->SetAsInteger(NextPaperNo);
            if (onSpoiledBlank) {
                // The new project takes the spoiled blank's reference number and its serial.
                const QString ref = s.FieldByName(QStringLiteral("ReferenceNo"))->AsString();
                CopyText(s, "ReferenceNo", p[pReferenceNo]);
                p[pNumNum]->SetAsInteger(StrToInt(ref.mid(4, 6)));
            } else {
                p[pReferenceNo]->SetAsAnsi(newReference);
                p[pNumNum]->SetAsInteger(serial);
            }
            p[pGNum]->SetAsInteger(year);
            p[pDateIssued]->SetAsInteger(today);
            p[pExpert]->SetAsString(CurrentUserName);
            CopyBlob(s, "declarant", p[pDeclarant]);
            CopyBlob(s, "address", p[pAddress]);
            CopyBlob(s, "supportInfo", p[pSupportInfo]);
            CopyText(s, "declaratorFio", p[pDeclaratorFio]);
            p[pDeclarationDate]->SetAsInteger(today);
            SetParamFromWide(ChamberName, p[pVrkName]);
            CopyText(s, "Fio10", p[pFio10]);
            p[pDate10]->SetAsInteger(today);
            p[pModifiedDate]->SetAsInteger(0);
            p[pModifierExpert]->SetAsString(QString());
            for (int k = pComment; k <= pGoTrue; ++k)
                p[k]->Clear();
            p[pLastDate]->SetAsInteger(today);
            if (!onSpoiledBlank && EditMode == emProjectInstead) {
                // A project to be issued in place of the annulled current conclusion.
                CopyText(s, "ReferenceNo", p[pGoCancel]);
                p[pStatus]->SetAsInteger(csProjectInstead);
                SetParamFromWide(DerivedMarks(QString::fromUtf8("Выдано взамен заключения ЮЭ № "), s),
                                 p[pSupportInfo]);
            }
        }
        for (int k = 0; k < 10; ++k)
            p[pFSize1 + k]->SetAsInteger(10);
        return true;
    } catch (const std::exception& e) {
        ASQM.Tag = 0;
        LogError(QStringLiteral("uDataQV.TDM.Template"), e);
        return false;
    }
}

void SetEditFields() {
    try {
        if (!DM)
            throw Exception(QStringLiteral("no data module"));
        TSQLiteQuery& s = DM->ASQM;
        const int64_t serial = s.FieldByName(QStringLiteral("NumNum"))->AsLargeInt();
        if (serial != 0 && serial >= ReferenceMin && serial <= ReferenceMax) {
            s.Tag = serial;
        } else {
            DM->SetMaxIdToTag();
            if (s.Tag == 0)
                return;
        }

        TParams& p = DM->QueryInsM.Params();
        const int32_t id = s.FieldByName(QStringLiteral("id"))->AsInteger();
        EditedId = id;
        p[pId]->SetAsInteger(id);
        p[pStatus]->SetAsInteger(s.FieldByName(QStringLiteral("status"))->AsLargeInt());
        p[pPaperNo]->SetAsInteger(s.FieldByName(QStringLiteral("PaperNo"))->AsLargeInt());
        // The edited project becomes the current user's (the edit asked when it was another's).
        p[pExpert]->SetAsString(CurrentUserName);
        p[pGNum]->SetAsInteger(YearLastDigit(platform::NowDateTime()));
        p[pNumNum]->SetAsInteger(serial);
        CopyBlob(s, "declarant", p[pDeclarant]);
        CopyBlob(s, "address", p[pAddress]);
        CopyBlob(s, "supportInfo", p[pSupportInfo]);
        CopyText(s, "declaratorFio", p[pDeclaratorFio]);
        p[pDeclarationDate]->SetAsInteger(s.FieldByName(QStringLiteral("declarationDate"))->AsLargeInt());
        SetParamFromWide(ChamberName, p[pVrkName]);
        CopyText(s, "Fio10", p[pFio10]);
        p[pDate10]->SetAsInteger(s.FieldByName(QStringLiteral("Date10"))->AsLargeInt());
        p[pModifiedDate]->SetAsInteger(s.FieldByName(QStringLiteral("modifiedDate"))->AsLargeInt());
        CopyText(s, "modifierExpert", p[pModifierExpert]);
        CopyBlob(s, "comment", p[pComment]);
        // The editor works with the sizes 6 to 10; any other size starts again at 10.
        for (int k = 0; k < 10; ++k) {
            const int64_t size = s.FieldByName(QStringLiteral("fSize%1").arg(k + 1))->AsLargeInt();
            p[pFSize1 + k]->SetAsInteger(size >= 6 && size <= 10 ? size : 10);
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("CommonQV.SetEditFields"), e);
    }
}

int32_t TDM::GetMinDateOfDocument() {
    const int today = platform::TodayDayNumber();
    int32_t result = today;
    try {
        ALQueryWork.Close();
        ALQueryWork.SetFiltered(false);
        ALQueryWork.SetSQL(QStringLiteral(
            "select min(DateIssued) as MinPaper from mcod where (status = :csDuplicate) or "
            "(status = :csSpoiledBlank) or (status = :csIssued) or (status = :csIssuedInstead) or "
            "(status = :csAnnulled)"));
        BindStatusParams(ALQueryWork.Params());
        ALQueryWork.Open();
        try {
            if (!ALQueryWork.IsEmpty()) {
                TField* f = ALQueryWork.FieldByName(QStringLiteral("MinPaper"));
                if (!f->IsNull()) {
                    const int64_t v = f->AsLargeInt();
                    if (v > 0 && v <= INT32_MAX)
                        result = static_cast<int32_t>(v);
                }
            }
        } catch (const EConvertError&) {
            // A value that is no day number: the synchronisation starts today.
        }
        ALQueryWork.Close();
    } catch (const std::exception& e) {
        CloseQuietly(ALQueryWork);
        LogEvent(EventType::Warning, EventCategory::Database, EventId::DatabaseOperation,
                 {QStringLiteral("function uDataQV.TDM.GetMinDateOfDocument"), ExceptionMessage(e)});
        throw Exception(QStringLiteral("error in GetMinDateOfDocument"));
    }
    return result;
}

int32_t TDM::GetMaxLastDate() {
    const int32_t fallback = platform::TodayDayNumber() - 3;
    try {
        const std::optional<int64_t> v =
            ScalarOf(ALQueryWork, QStringLiteral("select max(LastDate) as xx from mcod"));
        if (v && *v >= INT32_MIN && *v <= INT32_MAX)
            return static_cast<int32_t>(*v);
    } catch (...) {
        CloseQuietly(ALQueryWork);
    }
    return fallback;
}

void TDM::DeleteConclusionsBefore(platform::sqlite::Connection& db, int32_t Day) {
    // The details first, so that no goods line or act is left to be taken by a later
    // conclusion of the same id.
    static const char* const kStatements[] = {
        "delete from expertise where idM in (select id from mcod where (LastDate < :H) and "
        "(status not in (:csProject, :csProjectInstead)))",
        "delete from dcod where idM in (select id from mcod where (LastDate < :H) and (status not in "
        "(:csProject, :csProjectInstead)))",
        "delete from mcod where (LastDate < :H) and (status not in (:csProject, :csProjectInstead))",
    };
    for (const char* sql : kStatements) {
        platform::sqlite::Statement del(db, QString::fromLatin1(sql));
        del.BindInt64(QStringLiteral("H"), Day);
        for (const TConclusionStatus kept : {csProject, csProjectInstead})
            del.BindInt64(StatusParamName(kept), kept);
        del.Execute();
    }
}
