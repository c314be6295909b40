// The handlers of the list page that hand over to other parts of the program: the status
// workflow of a conclusion (new project, template, delete, issue, spoiled blank, annulment,
// duplicate, issue in place of an annulled one), and the exports to Word and Excel.
//
// Every status handler works on the current conclusion of DM->ASQM and checks again, before it
// acts, the rule by which SetEnableActions enables its action: a handler reached while its
// action would be off (a shortcut, a stale menu, a record that changed meanwhile) does nothing.
//
// The exports are not in the program yet: their handlers are empty hooks until they are added.

#include "uFormList.h"

#include "CommonQV.h"
#include "ConclusionQueries.h"
#include "DBPalvaro.h"
#include "QVConvert.h"
#include "QuenWin.h"
#include "ZQDateTime.h"
#include "uDataQV.h"
#include "uFormDlgPaper.h"
#include "MainServices.h"

#include "Clock.h"
#include "Exception.h"
#include "Prompter.h"
#include "PvDialogs.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <memory>

namespace {

const QString kPlace = QStringLiteral("uFormList.TFormList.");
// The places of the deletion and the issue keep their short form in the error reports.
const QString kShortPlace = QStringLiteral("FormList.TFormList.");

// Room of the expanded path of the dialog library.
constexpr qsizetype kPathBufferSize = 32768;

using namespace InsertParam;

// The current conclusion as the enabling rules of the list see it.
struct CurrentConclusion {
    bool goodsOpen = false;  // DM->ASQD is open
    bool hasRecords = false; // DM->ASQM is open and holds a record
    bool rows = false;       // both
    int status = 0;          // 0 without a record
    bool own = false;        // the current user's, or the administrator's
};

CurrentConclusion Current() {
    CurrentConclusion c;
    if (DM == nullptr)
        return c;
    c.goodsOpen = DM->ASQD.Active();
    c.hasRecords = DM->ASQM.Active() && !DM->ASQM.IsEmpty();
    c.rows = c.goodsOpen && c.hasRecords;
    if (c.hasRecords) {
        c.status = DM->ASQM.FieldByName(QStringLiteral("status"))->AsInteger();
        c.own = CurrentUserId == 1 ||
                DM->ASQM.FieldByName(QStringLiteral("Expert"))->AsBytes() == CurrentUserName.toUtf8();
    }
    return c;
}

bool IsIssued(int status) {
    return status == csIssued || status == csDuplicate || status == csIssuedInstead;
}

// The text of the user's setting; a failed read counts as none.
QString Setting(const QString& user, const QString& name) {
    return DM->ReadOption(user, name);
}

// True when the text is present and reads as false.
bool ReadsAsFalse(const QString& text) {
    bool value = true;
    return !text.isEmpty() && TryStrToBool(text, value) && !value;
}

// The main window's edit action enabled and run in the mode.
void OpenEditor(uint8_t mode) {
    TMainServices* main = MainServices();
    if (main == nullptr)
        return;
    main->Action(TMainAction::aEdit)->setEnabled(true);
    main->OpenEditor(mode);
}

// The main window's print action, then the printing page's button of the original on the
// numbered blank. A printing page without that button is written down under place; the
// caller's workflow goes on.
void PrintOriginal(const QString& place) {
    TMainServices* main = MainServices();
    if (main == nullptr)
        return;
    main->Action(TMainAction::aPrint)->trigger();
    QWidget* page = main->Page(TMainPage::fFormPrint);
    auto* button = page != nullptr ? page->findChild<QAbstractButton*>(QStringLiteral("sbCert")) : nullptr;
    if (button == nullptr) {
        LogError(place, QString::fromUtf8("нет кнопки sbCert страницы печати"));
        return;
    }
    button->click();
}

// ---- the comment dialog of the makers' library ----

const QString kPromptNoReturn =
    QString::fromUtf8("Отменить изменение статуса документа уже не получится. Подтверждаете операцию?\r\n");
const QString kCancelCaption = QString::fromUtf8("Отменить");

struct CommentTexts {
    QString caption;
    QString prompt;
    QString okCaption;
};

CommentTexts SpoiledBlankTexts() {
    return {QString::fromUtf8("Комментарий к испорченному бланку"),
            kPromptNoReturn + QString::fromUtf8("Здесь же можно ввести комментарий (если необходимо)."),
            QString::fromUtf8("Испортить")};
}

CommentTexts AnnulmentTexts() {
    return {QString::fromUtf8("Основание для аннулирования"),
            kPromptNoReturn + QString::fromUtf8("Вы можете ввести текст, обосновывающий аннулирование."),
            QString::fromUtf8("Аннулировать")};
}

CommentTexts DuplicateTexts() {
    CommentTexts t = SpoiledBlankTexts();
    t.caption = QString::fromUtf8("Комментарий к выданному дубликату");
    t.okCaption = QString::fromUtf8("Выдать дубликат");
    return t;
}

CommentTexts InsteadTexts() {
    CommentTexts t = SpoiledBlankTexts();
    t.caption = QString::fromUtf8("Комментарий к выданному взамен");
    t.okCaption = QString::fromUtf8("Выдать взамен");
    return t;
}

enum class CommentAnswer {
    Confirmed,     // the user confirmed; the comment is the dialog's text
    Cancelled,     // the user cancelled
    LibraryFailed, // the library or its routine is missing (told and logged)
    NoPath,        // the library's path does not fit its room (nothing said)
};

// Offers the current conclusion's comment in the library's comment dialog.
CommentAnswer AskComment(const CommentTexts& texts, QString& comment) {
    const QString path = platform::pvdialogs::LibraryPath();
    if (path.size() >= kPathBufferSize)
        return CommentAnswer::NoPath;
    platform::pvdialogs::Library library(path);
    if (!library.IsLoaded()) {
        LogEvent(EventType::Error, EventCategory::Program, EventId::DialogLibrary, {path});
        platform::CurrentPrompter().ShowMessage(QString::fromUtf8("Не удалось загрузить библиотеку ") + path);
        return CommentAnswer::LibraryFailed;
    }
    if (!library.HasRoutine(PVDIALOGS_SHOW_DLG_COMMENT)) {
        BlockedMode = true;
        LogEvent(EventType::Error, EventCategory::Program, EventId::DialogLibrary,
                 {QStringLiteral(PVDIALOGS_SHOW_DLG_COMMENT), path});
        platform::CurrentPrompter().ShowMessage(QString::fromUtf8("В библиотеке ") + path +
                                                QString::fromUtf8(" функция ShowDlgComment не обнаружена"));
        return CommentAnswer::LibraryFailed;
    }
    comment = GetBlobAsWide(DM->ASQM.FieldByName(QStringLiteral("comment")));
    const int result =
        library.ShowDlgComment(comment, texts.caption, texts.prompt, texts.okCaption, kCancelCaption, 1);
    return result == 1 ? CommentAnswer::Confirmed : CommentAnswer::Cancelled;
}

// The comment of the change into the insert record, as wide text.
void SetComment(const QString& comment) {
    SetParamFromWide(comment, DM->QueryInsM.Params()[pComment]);
}

// A spoiled blank (8) or an annulment (9) of the current conclusion after the comment dialog.
void ChangeWithComment(uint8_t status, const CommentTexts& texts) {
    QString comment;
    if (AskComment(texts, comment) != CommentAnswer::Confirmed)
        return;
    SetComment(comment);
    DM->SetStatusPaper(status);
}

} // namespace

void TFormList::aNewExecute() {
    try {
        if (DM == nullptr || !DM->ASQM.Active())
            return;
        const CurrentConclusion c = Current();
        if (BlockedMode || !c.goodsOpen)
            return;
        DM->SetMaxIdToTag();
        if (DM->ASQM.Tag == 0)
            return;
        const int32_t id = DM->GetNewId();
        if (id == -1)
            return;

        TParams& p = DM->QueryInsM.Params();
        const int today = platform::TodayDayNumber();
        const TDateTime now = platform::NowDateTime();
        const int32_t serial = static_cast<int32_t>(DM->ASQM.Tag);
        const bool noBlankNumber = ReadsAsFalse(Setting(kCommonUser, QStringLiteral("AutoCertNumber")));
        p[pId]->SetAsInteger(id);
        p[pStatus]->SetAsInteger(csProject);
        p[pPaperNo]->SetAsInteger(noBlankNumber ? 0 : NextPaperNo);
        // A provisional number: the save builds the final one without "XX".
        p[pReferenceNo]->SetAsAnsi(QString::asprintf("%1s%3.3dXX%6.6d",
                                                     YearLastDigitStr(now).toUtf8().constData(), ChamberCode,
                                                     serial)
                                       .toUtf8());
        p[pGNum]->SetAsInteger(YearLastDigit(now));
        p[pNumNum]->SetAsInteger(serial);
        p[pDateIssued]->SetAsInteger(today);
        p[pExpert]->SetAsString(CurrentUserName);
        p[pDeclarant]->Clear();
        p[pAddress]->Clear();
        p[pSupportInfo]->Clear();
        p[pDeclaratorFio]->SetAsString(QString());
        p[pDeclarationDate]->SetAsInteger(today);
        SetParamFromWide(ChamberName, p[pVrkName]);
        p[pFio10]->SetAsString(QString());
        p[pDate10]->SetAsInteger(today);
        p[pModifiedDate]->SetAsInteger(0);
        p[pModifierExpert]->SetAsString(QString());
        for (int k = pComment; k <= pGoTrue; ++k)
            p[k]->Clear();
        p[pLastDate]->SetAsInteger(p[pDateIssued]->AsLargeInt());
        for (int k = 0; k < 10; ++k)
            p[pFSize1 + k]->SetAsInteger(10);

        OpenEditor(emNew);
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("aNewExecute"), e);
    }
}

void TFormList::aTemplExecute() {
    try {
        if (DM == nullptr || BlockedMode || !Current().hasRecords)
            return;
        EditMode = emTemplate;
        if (!DM->Template(false) || DM->ASQM.Tag == 0)
            return;
        OpenEditor(emTemplate);
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("aTemplExecute"), e);
    }
}

void TFormList::aDeleteExecute() {
    try {
        if (DM == nullptr || !DM->ASQM.Active())
            return;
        const CurrentConclusion c = Current();
        if (BlockedMode || !c.rows || !(c.status == csProject || c.status == csProjectInstead) || !c.own)
            return;
        TSQLiteQuery& list = DM->ASQM;
        const QString reference = list.FieldByName(QStringLiteral("ReferenceNo"))->AsString();
        const int64_t id = list.FieldByName(QStringLiteral("id"))->AsLargeInt();
        if (platform::CurrentPrompter().MessageBox(
                QString::fromUtf8("Вы действительно хотите удалить документ ") + reference +
                    QStringLiteral("?"),
                AppName, platform::MB_YESNO | platform::MB_ICONWARNING) != platform::IDYES)
            return;
        LogEvent(EventType::Information, EventCategory::Program, EventId::ConclusionDeleted,
                 {CurrentUserName, reference});

        DeleteConclusionRows(*DM, id);
        list.Close();
        list.Open();
        list.First();
        DM->ASQD.Close();
        DM->ASQD.ParamByName(QStringLiteral("id"))
            ->SetAsInteger(list.IsEmpty() ? 0 : list.FieldByName(QStringLiteral("id"))->AsLargeInt());
        DM->ASQD.Open();
    } catch (const std::exception& e) {
        LogError(kShortPlace + QStringLiteral("aDeleteExecute"), e);
    }
}

void TFormList::aCompleteExecute() {
    try {
        if (DM == nullptr)
            return;
        const CurrentConclusion c = Current();
        if (BlockedMode || !c.rows || c.status != csProject || !c.own)
            return;
        TSQLiteQuery& list = DM->ASQM;
        if (!ReadsAsFalse(Setting(CurrentUserName, QStringLiteral("DlgPaper")))) {
            const QByteArray blank =
                QByteArray::number(list.FieldByName(QStringLiteral("PaperNo"))->AsLargeInt());
            auto dialog = std::make_unique<TFormDlgPaper>(MainWindowWidget());
            dialog->Panel2->setText(QString::fromUtf8("№") + QString::fromLatin1(PadLeftA(blank, '0', 7)) +
                                    QStringLiteral("?"));
            const int answer = dialog->exec();
            dialog.reset();
            if (answer != mrYes)
                return;
        }
        if (platform::CurrentPrompter().MessageBox(
                QString::fromUtf8("Внимание, в выданный документ уже невозможно будет внести изменения!"),
                AppName, platform::MB_YESCANCEL | platform::MB_ICONWARNING) != platform::IDYES)
            return;
        // The issue keeps the project's own comment, not one an earlier operation left behind.
        SetComment(GetBlobAsWide(list.FieldByName(QStringLiteral("comment"))));
        if (DM->SetStatusPaper(csIssued))
            PrintOriginal(kShortPlace + QStringLiteral("aCompleteExecute"));
    } catch (const std::exception& e) {
        LogError(kShortPlace + QStringLiteral("aCompleteExecute"), e);
    }
}

void TFormList::aBadPaperExecute() {
    try {
        if (DM == nullptr)
            return;
        const CurrentConclusion c = Current();
        if (BlockedMode || !c.rows || !IsIssued(c.status) || !c.own)
            return;
        ChangeWithComment(8, SpoiledBlankTexts());
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("aBadPaperExecute"), e);
    }
}

void TFormList::aCancelExecute() {
    try {
        if (DM == nullptr)
            return;
        const CurrentConclusion c = Current();
        if (BlockedMode || !c.rows || !IsIssued(c.status))
            return;
        ChangeWithComment(9, AnnulmentTexts());
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("aCancelExecute"), e);
    }
}

void TFormList::aDuplicateExecute() {
    try {
        if (DM == nullptr)
            return;
        const CurrentConclusion c = Current();
        if (BlockedMode || !c.rows || c.status != csIssued)
            return;
        EditMode = emDuplicate;
        DuplicateInProgress = true;
        if (!DM->Template(true) || DM->ASQM.Tag == 0)
            return;
        QString comment;
        const CommentAnswer answer = AskComment(DuplicateTexts(), comment);
        if (answer == CommentAnswer::NoPath)
            return;
        if (answer == CommentAnswer::Confirmed) {
            SetComment(comment);
            if (DM->SetStatusPaper(csDuplicate)) {
                PreviewReturnPage = this;
                PrintOriginal(kPlace + QStringLiteral("aDuplicateExecute"));
            }
        }
        // Whatever the dialog said: the duplicate is made in the editor.
        OpenEditor(emDuplicate);
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("aDuplicateExecute"), e);
    }
}

void TFormList::aInsteadExecute() {
    const QString place = kPlace + QStringLiteral("aInsteadExecute");
    try {
        if (DM == nullptr)
            return;
        const CurrentConclusion c = Current();
        if (BlockedMode || !c.rows || !(c.status == csAnnulled || c.status == csProjectInstead) || !c.own)
            return;
        TSQLiteQuery& list = DM->ASQM;
        if (c.status == csAnnulled) {
            EditMode = emProjectInstead;
            if (!DM->Template(false) || DM->ASQM.Tag == 0)
                return;
            OpenEditor(emProjectInstead);
            return;
        }

        EditMode = emIssueInstead;
        QString comment;
        if (AskComment(InsteadTexts(), comment) != CommentAnswer::Confirmed)
            return;
        const QByteArray reference = list.FieldByName(QStringLiteral("ReferenceNo"))->AsBytes();
        const QByteArray annulled = list.FieldByName(QStringLiteral("goCancel"))->AsBytes();
        SetComment(comment);
        // The annulled conclusion learns which one was issued in its place, in the transaction
        // of the status change: both are stored or neither.
        const auto link = [&] {
            try {
                LinkInsteadConclusion(*DM, reference, annulled);
            } catch (const std::exception& e) {
                LogError(place, e);
                throw;
            }
        };
        if (!DM->SetStatusPaper(csIssuedInstead, link))
            return;
        PreviewReturnPage = this;
        PrintOriginal(place);
    } catch (const std::exception& e) {
        LogError(place, e);
    }
}
