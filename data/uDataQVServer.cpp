// The data module's side of the hello with the central server: the error packet of any
// answer, the check of the hello answer, the refresh of the identity file from the server
// entries of the answer and the choice of the server entry of a synchronisation.
//
// Request paths and bodies carry the workstation key: no text written here to the event log,
// the log memo or a message box holds a path with its query, and a server text that echoes
// the key has it masked.

#include "uDataQV.h"

#include "CommonQV.h"
#include "LogExcerpt.h"
#include "ProgramVersion.h"
#include "QVConvert.h"

#include "Exception.h"
#include "Cp1251.h"
#include "Prompter.h"
#include "QuenWin.h"
#include "mhMsInternet.h"
#include "zqDebug.h"
#include "zqFiles.h"

#include <QUrl>

#include <algorithm>
#include <cstring>
#include <optional>
#include <pugixml.hpp>

namespace {

const QString kHello = QStringLiteral("\"hello\"");
const QString kProtocolNode = QStringLiteral("exchangeProtocol");
const QString kProtocolVersion = QStringLiteral("exchangeProtocol version=\"2\"");
const QString kIcodRoute = QStringLiteral("/icod");
const QString kVersionRoute = QStringLiteral("/version");
const QString kMask = QStringLiteral("***");

QString Utf8(const char* text) {
    return QString::fromUtf8(text);
}

// Parses a server text as the UTF-8 XML document it was sent as.
bool ParseAnswer(pugi::xml_document& doc, const QString& answer) {
    const QByteArray utf8 = answer.toUtf8();
    return static_cast<bool>(doc.load_buffer(utf8.constData(), static_cast<size_t>(utf8.size()),
                                             pugi::parse_default, pugi::encoding_utf8));
}

void AddToLog(const TServerLog& log, const QString& text) {
    if (log)
        log(LogExcerpt(text));
}

// A text for the user: a line of the log, or an information box when there is no log.
void ShowToUser(const TServerLog& log, const QString& text) {
    if (log)
        log(LogExcerpt(text));
    else
        platform::CurrentPrompter().ShowMessage(LogExcerpt(text));
}

void LogServerEvent(uint32_t eventId, const QStringList& strings) {
    LogEvent(EventType::Error, EventCategory::Exchange, eventId, strings);
}

// Checks the hello answer parsed into doc and shows its messages. forIcod chooses the
// strings of the event of a missing protocol node. Throws when the answer is unusable.
void CheckHelloAnswer(pugi::xml_document& doc, const QString& answer, const TServerLog& log,
                      const QString& place, bool forIcod) {
    if (!ParseAnswer(doc, answer)) {
        LogServerEvent(EventId::ServerError,
                       {place, kHello + QStringLiteral(". Невнятный ответ сервера: "), MaskKey(answer)});
        throw Exception(QStringLiteral("Дефектный ответ на hello"));
    }
    const pugi::xml_node root = doc.document_element();
    const pugi::xml_node protocol = root.child("exchangeProtocol");
    if (!protocol) {
        LogServerEvent(EventId::NoProtocolNode,
                       forIcod ? QStringList{place, kHello + kProtocolNode, MaskKey(answer)}
                               : QStringList{place, kHello, kProtocolNode});
        throw Exception(QStringLiteral("Узел exchangeProtocol не найден"));
    }
    int32_t version = 0;
    if (!TryStrToInt(Utf8(protocol.attribute("version").value()), version)) {
        LogServerEvent(EventId::NoProtocolVersion, {place, kHello, kProtocolVersion});
        throw Exception(QStringLiteral("Отсутствует версия протокола"));
    }
    if (version != 2) {
        LogServerEvent(EventId::WrongProtocolVersion,
                       {place, kHello, kProtocolVersion, QString::number(version)});
        throw Exception(QStringLiteral("Версия протокола ") + QString::number(version) +
                        QStringLiteral(",а нужно только вторая"));
    }
    for (const pugi::xml_node message : root.children("message"))
        AddToLog(log, MaskKey(ServerMessageLines(Utf8(message.text().get()))));
}

// Points the connection at the server entry cdb for route and sends the request; reads the
// answer as bytes (asText: decoded as text, through the connection's text read). Returns
// nothing after writing the event of a failure of the entry.
std::optional<QByteArray> RequestFromEntry(THttpsConnection& connection, const pugi::xml_node& cdb,
                                           const QString& route, const QByteArray& query,
                                           const QString& place, bool asText, QString& basePath) {
    const auto transferFailed = [&](const char* step) {
        const uint32_t code = connection.LastError();
        LogServerEvent(EventId::ServerError,
                       {place, route + QStringLiteral(" (Syn.") + Utf8(step) + QLatin1Char(')'),
                        QStringLiteral("[ErrorCode ") + QString::number(code) + QLatin1Char(']') +
                            SysErrorMessageW(code)});
    };
    try {
        connection.SetServerName(Utf8(cdb.attribute("host").value()));
        connection.Port = StrToInt(Utf8(cdb.attribute("port").value()));
        basePath = ServerBasePath(Utf8(cdb.attribute("path").value()));
        connection.Path = basePath + route + QLatin1Char('?') + platform::cp1251::ToUnicode(query);
        if (!connection.ConnectToHttpsServer(QStringLiteral("GET"))) {
            transferFailed("ConnectToHttpsServer");
            return std::nullopt;
        }
        if (!connection.SendHttpsRequest()) {
            transferFailed("SendHttpsRequest");
            return std::nullopt;
        }
        if (asText)
            return connection.ReadResponseText().toUtf8();
        return connection.ReadResponseData();
    } catch (const std::exception& e) {
        // A malformed entry or an answer cut on the way; the connection's texts name no query.
        LogServerEvent(EventId::ServerError, {place, route, MaskKey(ExceptionMessage(e))});
        return std::nullopt;
    }
}

} // namespace

QString MaskKey(QString text) {
    if (WorkstationKey.isEmpty())
        return text;
    // Every form a request may have carried the key in: as it is, and URL-encoded with only
    // letters and digits kept or with the unreserved marks kept too, blanks as "+" or "%20".
    QByteArray urlPlus = QUrl::toPercentEncoding(WorkstationKey, " ");
    urlPlus.replace(' ', '+');
    const QByteArray forms[] = {WorkstationKey, UrlEncode(WorkstationKey, true),
                                UrlEncode(WorkstationKey, false), QUrl::toPercentEncoding(WorkstationKey),
                                urlPlus};
    for (const QByteArray& form : forms)
        text.replace(platform::cp1251::ToUnicode(form), kMask, Qt::CaseInsensitive);
    return text;
}

QByteArray BuildSyncQuery() {
    return QByteArray("vrkn=") + QByteArray::number(ChamberCode) +
           "&plcn=" + QByteArray::number(WorkstationNumber) + "&vrkk=" + WorkstationKey +
           "&pver=" + kCorvaneVersion;
}

QString ServerBasePath(const QString& path) {
    QString base = path;
    const qsizetype slash = base.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        base = base.mid(slash);
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString LogExcerpt(const QString& text) {
    constexpr qsizetype kMaxChars = 2000;
    constexpr int kMaxLines = 25;
    qsizetype cut = std::min(text.size(), kMaxChars);
    int lines = 1;
    for (qsizetype i = 0; i < cut; ++i) {
        if (text.at(i) == QLatin1Char('\n') && ++lines > kMaxLines) {
            cut = i;
            break;
        }
    }
    if (cut >= text.size())
        return text;
    // A surrogate pair is not split.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("… (сообщение сокращено: не показано символов: ") +
           QString::number(text.size() - cut) + QLatin1Char(')');
}

QString ServerMessageLines(const QString& text) {
    QString lines = text;
    lines.replace(QStringLiteral("\r"), QStringLiteral("\r\n"));
    lines.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
    lines.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    lines.replace(QStringLiteral("\r\r"), QStringLiteral("\r"));
    return lines;
}

void TDM::GetErrorFromServer(const QString& Answer, QString& Message) {
    Message.clear();
    pugi::xml_document doc;
    const QByteArray utf8 = Answer.toUtf8();
    const pugi::xml_parse_result parsed = doc.load_buffer(utf8.constData(), static_cast<size_t>(utf8.size()),
                                                          pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
        throw Exception(QStringLiteral("Invalid XML: %1 at offset %2")
                            .arg(Utf8(parsed.description()))
                            .arg(static_cast<qint64>(parsed.offset)));
    const pugi::xml_node root = doc.document_element();
    if (std::strcmp(root.name(), "dataPacket") != 0 ||
        std::strcmp(root.attribute("name").value(), "authfailed") != 0)
        return;
    Message = Utf8(root.child("message").text().get());
    if (Message.isEmpty())
        Message = QStringLiteral(" ");
}

void TDM::CheckHelloAnswer(const QString& HelloAnswer, const QString& Place) {
    pugi::xml_document hello;
    ::CheckHelloAnswer(hello, HelloAnswer, nullptr, Place, false);
}

void TDM::UpdateIcodFromServer(THttpsConnection& Connection, const QByteArray& Query,
                               const QString& HelloAnswer, const TServerLog& Log, const QString& Place) {
    pugi::xml_document hello;
    ::CheckHelloAnswer(hello, HelloAnswer, Log, Place, true);

    for (const pugi::xml_node cdb : hello.document_element().children("cdb")) {
        QString basePath;
        const std::optional<QByteArray> answer =
            RequestFromEntry(Connection, cdb, kIcodRoute, Query, Place, false, basePath);
        if (!answer)
            continue;

        const QString decoded = QString::fromUtf8(*answer);
        QString reason;
        try {
            GetErrorFromServer(decoded, reason);
        } catch (const std::exception&) {
            // No XML at all, as an enciphered identity file is: no error packet.
            reason.clear();
        }
        if (!reason.isEmpty()) {
            ShowToUser(Log, MaskKey(reason));
            LogServerEvent(EventId::ServerError,
                           {Place, QStringLiteral("\"icod\". ответ сервера: "), MaskKey(decoded)});
            continue;
        }

        TIdentity identity;
        try {
            identity = ReadIdentityFile(*answer, AppName);
        } catch (const std::exception&) {
            continue;
        }
        try {
            WriteFileAtomicW(IdentityPath(), *answer);
        } catch (const std::exception& e) {
            // The old file stays whole; the identity values stay with it.
            LogServerEvent(EventId::ServerError, {Place, kIcodRoute, ExceptionMessage(e)});
            continue;
        }
        ApplyIdentity(identity);
        return;
    }

    const QString failure = QStringLiteral("новый i.cod получить не удалось");
    ShowToUser(Log, failure);
    throw Exception(failure);
}

void TDM::FindCdbServer(THttpsConnection& Connection, const QByteArray& Query, const QString& HelloAnswer,
                        const TServerLog& Log, const QString& Place, QString& BasePath) {
    pugi::xml_document hello;
    ::CheckHelloAnswer(hello, HelloAnswer, Log, Place, false);

    for (const pugi::xml_node cdb : hello.document_element().children("cdb")) {
        QString basePath;
        const std::optional<QByteArray> bytes =
            RequestFromEntry(Connection, cdb, kVersionRoute, Query, Place, true, basePath);
        if (!bytes)
            continue;
        const QString answer = QString::fromUtf8(*bytes);
        try {
            QString reason;
            GetErrorFromServer(answer, reason);
            if (!reason.isEmpty()) {
                LogEvent(EventType::AuditFailure, EventCategory::Exchange, EventId::Message,
                         {Place + QStringLiteral(" /version: ") + MaskKey(answer)});
                AddToLog(Log, MaskKey(reason));
                continue;
            }
            pugi::xml_document version;
            if (ParseAnswer(version, answer) && version.document_element().child("certificate")) {
                BasePath = basePath;
                return;
            }
        } catch (const std::exception&) {
            // An answer of no use: the next entry.
        }
    }

    const QString failure = QStringLiteral("Не найден подходящий адрес (url)");
    ShowToUser(Log, failure);
    throw Exception(failure);
}
