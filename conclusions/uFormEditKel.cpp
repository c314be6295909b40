// The editor's project import from the outside project server "kel": the expert's login and the
// project number asked through the makers' dialog library, the two hellos with the central
// server (which names the project server), one GET of the project, and the editor's header
// fields, font sizes, goods rows and expertise acts filled from its answer. Nothing is saved.
//
// The hello body and the project query carry the workstation key and the expert's password:
// no text written to the event log or shown holds them (server texts pass MaskKey).

#include "uFormEdit.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "QuenWin.h"
#include "uDataQV.h"

#include "MainServices.h"

#include "Clock.h"
#include "Prompter.h"
#include "PvDialogs.h"
#include "UserProtect.h"
#include "HttpsGet.h"
#include "IntConvert.h"
#include "UrlParts.h"
#include "mhMsInternet.h"
#include "zqDebug.h"
#include "DateEdit.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>

#include <cstring>
#include <memory>
#include <pugixml.hpp>

namespace {

const QString kPlace = QStringLiteral("uFormEdit.TFormEdit.aDownLoadKelExecute");
const QString kAccountKel = QStringLiteral("AccountKel");
const QString kPasswordKel = QStringLiteral("PasswordKel");
const QString kUserAgent = QStringLiteral("Certificate Of QV");
const QString kCertificateSubject = QStringLiteral("QV");
const QString kFailure = QStringLiteral("Сбой в программе. Смотри Event Log.");
const QString kInterruptedByClose = QStringLiteral("Загрузка проекта из КЕЛ прервана закрытием программы.");
const QString kPasswordUnreadable =
    QStringLiteral("Сохранённый пароль КЕЛ прочитать не удалось: введите пароль эксперта заново.");

void Say(const QString& text) {
    platform::CurrentPrompter().ShowMessage(text);
}

QString Utf8(const char* text) {
    return QString::fromUtf8(text);
}

// ---- the login on the project server, kept per user ----

// The login and password last used on the project server by the user logged on (empty when
// none were stored), as the dialog offers them.
struct TKelAccount {
    QString login;
    QString password;
    // The stored password is a ciphertext whose key is not at hand (the Secret Service locked or
    // silent, the key file gone): it is neither offered nor sent, and it stays stored until the
    // user types a password.
    bool passwordUnreadable = false;
};

// The password is stored protected for the operating-system user; a stored value that is not
// in the protected form (one stored as typed earlier) is used as it stands.
TKelAccount ReadKelAccount() {
    TKelAccount account;
    account.login = DM->ReadOption(CurrentUserName, kAccountKel);
    const QString stored = DM->ReadOption(CurrentUserName, kPasswordKel);
    if (userprotect::Unprotect(stored, account.password))
        return account;
    if (userprotect::IsProtectedForm(stored)) {
        account.passwordUnreadable = true;
        ShowStatusLine(kPasswordUnreadable);
    } else {
        account.password = stored;
    }
    return account;
}

// Where the password cannot be protected, none is kept. An unreadable stored password stays
// while the user leaves the field empty.
void SaveKelAccount(const TKelAccount& offered, const QString& login, const QString& password) {
    if (offered.passwordUnreadable && password.isEmpty()) {
        DM->SaveOptions(CurrentUserName, {{kAccountKel, login}});
        return;
    }
    QString stored;
    try {
        stored = userprotect::Protect(password);
    } catch (const std::exception& e) {
        LogError(kPlace, e);
    }
    DM->SaveOptions(CurrentUserName, {{kAccountKel, login}, {kPasswordKel, stored}});
}

// ---- the project request ----

// The project number as typed must be a 32-bit integer: decimal digits after an optional
// sign, or hexadecimal digits after "$", "x" or "0x".
bool IsProjectNumber(const QString& text) {
    QString checked = text;
    qsizetype i = 0;
    while (i < checked.size() && checked.at(i) == QLatin1Char(' '))
        ++i;
    if (i < checked.size() && (checked.at(i) == QLatin1Char('+') || checked.at(i) == QLatin1Char('-')))
        ++i;
    if (i < checked.size() && (checked.at(i) == QLatin1Char('x') || checked.at(i) == QLatin1Char('X')))
        checked[i] = QLatin1Char('$');
    int32_t value = 0;
    return TryStrToInt(checked, value);
}

QByteArray Encoded(const QString& text) {
    return UrlEncode(text.toUtf8(), true);
}

QString ProjectQuery(const QString& number, const QString& login, const QString& password,
                     const QString& owner) {
    const QByteArray query = QByteArray("vrkNumber=") + QByteArray::number(ChamberCode) +
                             "&armNumber=" + QByteArray::number(WorkstationNumber) +
                             "&authKey=" + WorkstationKey + "&projectId=" + number.toUtf8() +
                             "&expertLogin=" + Encoded(login) + "&expertPassword=" + Encoded(password) +
                             "&expertName=" + Encoded(CurrentUserName) +
                             "&projectOwnerLogin=" + Encoded(owner);
    return QString::fromLatin1(query);
}

// ---- the answer ----

// A date written as day, month and year separated by points or blanks; today when the words
// do not make one.
QDate DateOfWords(const char* text) {
    const QByteArray bytes(text);
    int parts[3] = {0, 0, 0};
    for (int n = 0; n < 3; ++n) {
        int32_t value = 0;
        if (!TryStrToInt(QString::fromLatin1(ExtractWordA(bytes, ". ", n + 1)), value) || value < 0 ||
            value > 65535)
            return platform::CurrentClock().Now().date();
        parts[n] = value;
    }
    const QDate date(parts[2], parts[1], parts[0]);
    return date.isValid() ? date : platform::CurrentClock().Now().date();
}

double DateTimeOf(const QDate& date) {
    return static_cast<double>(QDate(1899, 12, 30).daysTo(date));
}

const char* const kGoods[][2] = {{"itemOrder", "d4"},    {"title", "d5"},    {"packageCount", "d6c"},
                                 {"packageType", "d6p"}, {"quantity", "d7"}, {"documents", "d8"}};

pugi::xml_node RequiredChild(const pugi::xml_node& node, const char* name) {
    const pugi::xml_node child = node.child(name);
    if (!child)
        throw Exception(QStringLiteral("В ответе КЕЛ нет узла ") + Utf8(name));
    return child;
}

QString RequiredAttribute(const pugi::xml_node& node, const char* name) {
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute)
        throw Exception(QStringLiteral("У узла ") + Utf8(node.name()) + QStringLiteral(" нет атрибута ") +
                        Utf8(name));
    return Utf8(attribute.value());
}

// Holds the editor's actions back while an import waits for the servers, and gives them back.
class TActionsHeld {
public:
    explicit TActionsHeld(const QList<QAction*>& actions) {
        for (QAction* action : actions) {
            if (action) {
                held_.append({action, action->isEnabled()});
                action->setEnabled(false);
            }
        }
    }
    ~TActionsHeld() {
        for (const auto& [action, enabled] : held_)
            action->setEnabled(enabled);
    }
    TActionsHeld(const TActionsHeld&) = delete;
    TActionsHeld& operator=(const TActionsHeld&) = delete;

private:
    QList<QPair<QAction*, bool>> held_;
};

// The busy cursor while an import waits for the servers; the usual one again before any
// message and however the import ends.
class TBusyCursor {
public:
    TBusyCursor() = default;
    ~TBusyCursor() { Stop(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

    void Start() {
        if (!on_)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        on_ = true;
    }
    void Stop() {
        if (on_)
            QGuiApplication::restoreOverrideCursor();
        on_ = false;
    }

private:
    bool on_ = false;
};

// The steps of one import; the caller frees the connection and clears the status bar after it.
// Once closing is set (the main window was closed meanwhile), the transfer under way ends and the
// import with it, without a word to the user.
void ImportProject(TFormEdit& editor, std::unique_ptr<THttpsConnection>& connection, TBusyCursor& busy,
                   const bool& closing) {
    const auto say = [&busy, &closing](const QString& text) {
        busy.Stop();
        if (!closing)
            Say(text);
    };
    // 1. and 2.
    ShowStatusLine(QString());
    const TKelAccount offered = ReadKelAccount();
    QString login = offered.login;
    QString password = offered.password;
    QString owner;
    QString number;

    // 3. to 7. The dialog; the library is unloaded before any request.
    {
        platform::pvdialogs::Library library;
        if (!library.IsLoaded()) {
            say(QStringLiteral("Не обнаружена библиотека ") + library.Path());
            return;
        }
        if (!library.HasRoutine(PVDIALOGS_SHOW_DLG_KEL_LOGIN)) {
            say(QStringLiteral("В библиотеке pvDialogs.dll не обнаружена процедура ShowDlgKelLogin"));
            return;
        }
        const int confirmed = library.ShowDlgKelLogin(
            login, password, owner, number, QStringLiteral("Заключения ЮЭ :Подключение к КЕЛ"),
            QStringLiteral("Укажите логин пользователя и номер проекта заключения!"),
            QStringLiteral("Имя эксперта"), QStringLiteral("Пароль эксперта"), QStringLiteral("Получить"),
            QStringLiteral("Отменить"), QLatin1Char('*'), QStringLiteral("Имя пользователя"),
            QStringLiteral("Номер проекта заключения"));
        if (confirmed != 1)
            return;
        if (!IsProjectNumber(number)) {
            say(QStringLiteral("Номер заготовки вводится цифрами."));
            return;
        }
    }
    SaveKelAccount(offered, login, password);

    // 8.
    ShowStatusLine(QStringLiteral("Загружаем проект..."));
    busy.Start();
    connection = std::make_unique<THttpsConnection>();
    THttpsConnection& c = *connection;
    c.Cancelled = [&closing] { return closing; };
    const QByteArray helloQuery = BuildSyncQuery();
    c.SetPostData(helloQuery);

    // 9. Two hellos, the identity refreshed between them.
    const QString url = QString::fromLatin1(ServerUrl);
    const QString host = GetHostFromUrl(url);
    const QString path = GetPathFromUrl(url) + QStringLiteral("/sync/hello");
    const int32_t port = GetPortFromUrl(url);
    // A refusal is an error packet; an answer that is no XML at all is left to the checks that follow.
    const auto refused = [&say](const QString& answer, const QString& eventPrefix) {
        QString reason;
        try {
            TDM::GetErrorFromServer(answer, reason);
        } catch (const std::exception&) {
            return false;
        }
        if (reason.isEmpty())
            return false;
        LogEvent(EventType::AuditFailure, EventCategory::Exchange, EventId::Message,
                 {eventPrefix + QStringLiteral(" /hello (DM.GetErrorFromServer) ") + MaskKey(answer)});
        say(MaskKey(reason));
        return true;
    };
    QString hello;
    HttpsGetRequest(c, kUserAgent, kCertificateSubject, host, path, port, hello);
    if (closing || refused(hello, QStringLiteral("EditForm.TFormEdit.aDownLoadKelExecute")))
        return;
    DM->UpdateIcodFromServer(c, helloQuery, hello, nullptr, kPlace);
    if (closing)
        return;
    HttpsGetRequest(c, kUserAgent, kCertificateSubject, host, path, port, hello);
    if (hello.isEmpty()) {
        say(QStringLiteral("на \"/hello\" сервер вернул пустую строку"));
        return;
    }
    if (refused(hello, kPlace))
        return;

    // 10. to 12. The protocol, and the project server the hello names (none: the request
    // stays the hello's).
    TDM::CheckHelloAnswer(hello, QStringLiteral("aDownLoadKelExecute"));
    const QString query = ProjectQuery(number, login, password, owner);
    {
        pugi::xml_document doc;
        const QByteArray bytes = hello.toUtf8();
        doc.load_buffer(bytes.constData(), static_cast<size_t>(bytes.size()), pugi::parse_default,
                        pugi::encoding_utf8);
        for (const pugi::xml_node child : doc.document_element().children()) {
            if (std::strcmp(child.name(), "kel") != 0)
                continue;
            const QString kelHost = RequiredAttribute(child, "host");
            const int32_t kelPort = StrToInt(RequiredAttribute(child, "port"));
            const QString kelPath = RequiredAttribute(child, "path");
            c.SetServerName(kelHost);
            c.Port = kelPort;
            c.Path = kelPath + QLatin1Char('?') + query;
            c.SetPostData(QByteArray());
            break;
        }
    }

    // 13. to 15. The project, a pause before each step.
    platform::CurrentPauser().Pause(2000);
    if (closing)
        return;
    if (!c.ConnectToHttpsServer(QStringLiteral("GET"))) {
        say(QStringLiteral("ConnectToHttpsServer: ") + SysErrorMessageW(c.LastError()));
        return;
    }
    QCoreApplication::processEvents();
    platform::CurrentPauser().Pause(2000);
    if (closing)
        return;
    if (!c.SendHttpsRequest()) {
        say(QStringLiteral("SendHttpsRequest: ") + SysErrorMessageW(c.LastError()));
        return;
    }
    QCoreApplication::processEvents();
    platform::CurrentPauser().Pause(2000);
    if (closing)
        return;
    const QByteArray answer = c.ReadResponseText().toUtf8();
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(
        answer.constData(), static_cast<size_t>(answer.size()), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
        throw Exception(QStringLiteral("Ответ КЕЛ не разобран как XML: ") + Utf8(parsed.description()));
    const pugi::xml_node root = doc.document_element();

    // 16. and 17.
    if (const pugi::xml_node error = root.child("error")) {
        const int32_t code = StrToInt(RequiredAttribute(error, "code"));
        if (!error.text())
            throw Exception(QStringLiteral("У узла error нет текста"));
        if (code == 403)
            say(QStringLiteral("Ошибка авторизации."));
        else if (code == 404)
            say(QStringLiteral("Такого проекта на сервере нет. Возможно его уже забрали."));
        else
            say(QStringLiteral("Сервер вернул ошибку: ") + MaskKey(Utf8(error.text().get())));
        return;
    }
    const pugi::xml_node row = root.child("row");
    if (!row)
        return;

    // 18. The font sizes and the header.
    TParams& params = DM->QueryInsM.Params();
    for (int k = 1; k <= 10; ++k) {
        const QByteArray name = "fSize" + QByteArray::number(k);
        int32_t size = 10;
        if (!TryStrToInt(Utf8(row.attribute(name.constData()).value()), size))
            size = 10;
        params[23 + k]->SetAsInteger(size);
    }
    editor.dbeName1->SetText(Utf8(row.attribute("sender").value()));
    editor.dbeAddress1->SetText(Utf8(row.attribute("senderAddress").value()));
    editor.dbm3->SetText(Utf8(row.attribute("supportInfo").value()));
    editor.EditFIO9->setText(Utf8(row.attribute("declaratorFio").value()));
    editor.TntDateTimePicker9->setDate(DateOfWords(row.attribute("declaration").value()));

    // 19. The goods; the last row stays open, and an empty list gets one new row.
    const pugi::xml_node goods = RequiredChild(row, "uGoodsList");
    TClientDataSet& d = editor.cdsD;
    d.Cancel();
    d.EmptyDataSet();
    for (const pugi::xml_node commodity : goods.children("commodity")) {
        d.Append();
        for (const auto& [attribute, field] : kGoods) {
            if (const pugi::xml_attribute value = commodity.attribute(attribute))
                SetBlobFromWide(Utf8(value.value()), d.FieldByName(QLatin1String(field)));
            else
                editor.LeaveGoodsFieldOut(QLatin1String(field));
        }
    }
    DM->CheckEdit(&d);

    // 20. The expertise acts.
    const pugi::xml_node acts = RequiredChild(row, "expertiseList");
    TClientDataSet& e = editor.cdsExpertise;
    e.Cancel();
    e.EmptyDataSet();
    for (const pugi::xml_node act : acts.children("expertise")) {
        e.Append();
        e.FieldByName(QStringLiteral("de"))
            ->SetAsDateTime(DateTimeOf(DateOfWords(act.attribute("date").value())));
        e.FieldByName(QStringLiteral("nume"))->SetAsString(Utf8(act.attribute("number").value()));
    }
    DM->CheckEdit(&e);

    // 21.
    editor.SetEnableActions();
    editor.pInfo->setVisible(!editor.mInfo->toPlainText().isEmpty());
}

} // namespace

void TFormEdit::aDownLoadKelExecute() {
    // While an import waits for the servers, a second one and the editor's other actions wait.
    if (kelImporting_)
        return;
    kelImporting_ = true;
    kelCloseRequested_ = false;
    const TActionsHeld held({aOk, aCancel, aDownLoadKel, aDownLoadWord});
    // A close of the main window meanwhile ends the import (eventFilter).
    QWidget* main = window();
    if (main != this)
        main->installEventFilter(this);
    const auto unwatch = qScopeGuard([this, main] {
        if (main != this)
            main->removeEventFilter(this);
    });
    TBusyCursor busy;
    std::unique_ptr<THttpsConnection> connection;
    bool failed = false;
    try {
        ImportProject(*this, connection, busy, kelCloseRequested_);
    } catch (const std::exception& e) {
        // A transfer ended by the close is no failure.
        if (!kelCloseRequested_) {
            failed = true;
            LogError(kPlace, MaskKey(ExceptionMessage(e)));
        }
    }
    // 22.
    busy.Stop();
    connection.reset();
    kelImporting_ = false;
    if (kelCloseRequested_) {
        kelCloseRequested_ = false;
        ShowStatusLine(kInterruptedByClose);
        // The close goes on now as any close does, the question of the edited project included.
        QMetaObject::invokeMethod(window(), "close", Qt::QueuedConnection);
        return;
    }
    ShowStatusLine(failed ? kFailure : QString());
}

void TFormEdit::StopKelImportForClose() {
    kelCloseRequested_ = true;
    ShowStatusLine(kInterruptedByClose);
}
