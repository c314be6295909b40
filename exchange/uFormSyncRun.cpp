// The synchronisation run: the hello and the identity refresh, the choice of the central
// database's server, the number and status changes the server sends, the deletion of the rows
// older than the day it names, and the upload of the conclusions of every changed day. The
// update check continues the run after the uploads (uFormSyncUpdate.cpp).

#include "uFormSync.h"

#include "uFormSyncCommon.h"
#include "ServerChanges.h"

#include "CommonQV.h"
#include "ConclusionQueries.h"
#include "QVConvert.h"
#include "uDataQV.h"

#include "Cp1251.h"
#include "Clock.h"
#include "HttpsGet.h"
#include "UrlParts.h"
#include "mhMsInternet.h"
#include "zqDebug.h"

#include <QPlainTextEdit>

#include <algorithm>
#include <cstring>
#include <pugixml.hpp>

using namespace syncpage;
using platform::sqlite::Connection;

namespace {

// Event place recorded by this file's logs; only the first hello of a run passes its own place
// instead.
const QString kPlace = QStringLiteral("uFormSync.TFormSync.aStartExecute");
QString Utf8(const char* text) {
    return QString::fromUtf8(text);
}

QString Attribute(const pugi::xml_node& node, const char* name) {
    return Utf8(node.attribute(name).value());
}

// ServerUrl and SyncQuery are held as bytes in Windows-1251, so they are widened with this before
// they go into URLs and paths.
QString Wide(const QByteArray& bytes) {
    return platform::cp1251::ToUnicode(bytes);
}

// "[ErrorCode N]" followed by the system text of N.
QString CodeText(uint32_t code) {
    return QStringLiteral("[ErrorCode ") + QString::number(code) + QLatin1Char(']') + SysErrorMessageW(code);
}

// Logs a transport failure of the version or save step: the place, the step's name and the code
// with its system text.
void TransferEvent(const QString& step, uint32_t code) {
    LogEvent(EventType::Error, EventCategory::Exchange, EventId::ServerError, {kPlace, step, CodeText(code)});
}

} // namespace

// Returns at once while another busy state holds, so two runs never overlap. Any exception from
// the run is caught here, its message masked, and logged only after the connection is released.
// The closing line "СИНХРОНИЗАЦИЯ ЗАВЕРШЕНА" is logged on every path, after success, abort or
// failure alike.
void TFormSync::aStartExecute() {
    if (Busy())
        return;
    TBusyScope busy(*this, TBusy::Run);
    SetWaitCursor(true);
    TRun run;
    bool failed = false;
    QString failure;
    try {
        SyncQuery = BuildSyncQuery();
        run.connection = std::make_unique<THttpsConnection>();
        // transfer_ points at the run's connection only while the run lasts; it is set back to
        // null before the connection object is destroyed.
        transfer_ = run.connection.get();
        // A close of the window ends the request under way and every later one.
        run.connection->Cancelled = [this] { return closeRequested_; };
        run.connection->SetPostData(SyncQuery);
        ShowStatus(QStringLiteral("Идёт передача..."));
        // Cleared so that a stop pressed during an earlier run does not end this one at its first
        // check.
        SyncAborted = false;
        Run(run);
    } catch (const std::exception& e) {
        failed = true;
        failure = MaskKey(ExceptionMessage(e));
    }
    // These steps run after the try on both the normal and the failing path: the pointer is
    // cleared first, then the connection is released.
    transfer_ = nullptr;
    run.connection.reset();
    ShowStatus(QString());
    if (failed) {
        LogError(kPlace + QStringLiteral("()"), failure);
        ShowStatus(QStringLiteral("сбой процедуры"));
        Log(QStringLiteral("Зафиксирована ошибка синхронизации."));
    }
    SetWaitCursor(false);
    Log(QStringLiteral("СИНХРОНИЗАЦИЯ ЗАВЕРШЕНА"));
}

// True only when the window is closing; a pressed "Прервать" alone does not make it true. The
// short-circuit calls Aborted only in that case, so the stop message is still logged once.
bool TFormSync::Stopping(TRun& run) {
    return closeRequested_ && Aborted(run);
}

// True when either the stop flag or a window close is set. run.stopLogged keeps the "ПРЕРВАНА"
// line to one per run, however many checks follow.
bool TFormSync::Aborted(TRun& run) {
    if (!SyncAborted && !closeRequested_)
        return false;
    if (!run.stopLogged)
        Log(QStringLiteral("СИНХРОНИЗАЦИЯ ПРЕРВАНА"));
    run.stopLogged = true;
    return true;
}

// Handles pending events, then waits one second. It returns false if a window close was requested
// before or during that pause, so a close pressed during the wait keeps the next request from
// starting.
bool TFormSync::RunPause(TRun& run) {
    ProcessMessages();
    if (Stopping(run))
        return false;
    platform::CurrentPauser().Pause(1000);
    return !Stopping(run);
}

// Each step runs only if the one before it succeeded and no stop is pending. A false result ends
// the run quietly, while exceptions pass up to aStartExecute.
void TFormSync::Run(TRun& run) {
    if (!DM)
        throw Exception(QStringLiteral("Модуль данных не создан"));
    TDM& dm = *DM;
    QString hello;

    // 1: hello; 2: the identity refreshed from the server and the hello again. "Прервать"
    // stops the run after the step under way.
    if (!Hello(run, QStringLiteral("Sync.TFormSync.aStartExecute"), hello) || Aborted(run))
        return;
    // The result of the refresh is not checked here. The second hello that follows is what shows
    // whether the refreshed identity is accepted.
    dm.UpdateIcodFromServer(*run.connection, SyncQuery, hello, TServerLog(), kPlace);
    if (Aborted(run) || !Hello(run, kPlace, hello) || Aborted(run))
        return;
    // 3: the server of the central database.
    dm.FindCdbServer(*run.connection, SyncQuery, hello, ServerLog(), kPlace, run.base);
    if (Aborted(run))
        return;
    // 4: the changes.
    if (!Changes(run) || Aborted(run))
        return;
    // 5: the status counts of the packets.
    aStatusExecute();
    // 6, 7: the uploads.
    int32_t startDay = 0;
    if (!UploadStart(run, startDay) || Aborted(run))
        return;
    // A false result from Upload ends the run before the update check.
    if (!Upload(run, startDay))
        return;
    // 8, 9: the update check, the downloads and the hand-off to the installer, unless
    // "Прервать" was pressed during the last upload.
    if (Aborted(run) || !UpdateCheck(run))
        return;
    UpdateHandOff(run);
}

// Builds the hello address from ServerUrl: its host and port, and its path with "/sync/hello?" and
// the query appended. A false result means an empty answer or a server-reported error. The answer
// is left in answer so that Run can pass it to the identity refresh and the server lookup.
bool TFormSync::Hello(TRun& run, const QString& eventPlace, QString& answer) {
    const QString url = Wide(ServerUrl);
    const QString host = GetHostFromUrl(url);
    const QString path = GetPathFromUrl(url) + QStringLiteral("/sync/hello?") + Wide(SyncQuery);
    const int32_t port = GetPortFromUrl(url);
    HttpsGetRequest(*run.connection, kUserAgent, kCertificateSubject, host, path, port, answer);
    if (answer.isEmpty()) {
        Log(QStringLiteral("Сервер вернул пустую строку на hello"));
        return false;
    }
    QString error;
    TDM::GetErrorFromServer(answer, error);
    if (!error.isEmpty()) {
        LogEvent(EventType::AuditFailure, EventCategory::Exchange, EventId::Message,
                 {eventPlace + QStringLiteral(" /sync/hello (DM.GetErrorFromServer) ") + MaskKey(answer)});
        Log(MaskKey(error));
        return false;
    }
    return true;
}

// Asks /changes for everything after the stored lastChange number, with "0" sent when none is
// stored. It pauses before the connect and again before the send, so a window close can end the
// step there. It then applies each newer certificate change and, when the server asks for it,
// deletes old conclusions. It returns false on a transport failure or a close, and rethrows any
// failure from the apply part.
bool TFormSync::Changes(TRun& run) {
    TDM& dm = *DM;
    THttpsConnection& c = *run.connection;
    QString known = dm.ReadOption(kCommonUser, QStringLiteral("lastChange"));
    if (known.isEmpty())
        known = QStringLiteral("0");
    StrToInt(known);

    c.Path = run.base + QStringLiteral("/changes?") + Wide(SyncQuery) + QStringLiteral("&lastKnownChange=") +
             known;
    if (!RunPause(run))
        return false;
    if (!c.ConnectToHttpsServer(QStringLiteral("GET"))) {
        Log(QStringLiteral("ошибка changes: ") + SysErrorMessageW(c.LastError()));
        return false;
    }
    if (!RunPause(run))
        return false;
    if (!c.SendHttpsRequest()) {
        Log(QStringLiteral("ошибка changes: ") + SysErrorMessageW(c.LastError()));
        return false;
    }
    const QString answer = c.ReadResponseText();
    ProcessMessages();
    pugi::xml_document doc;
    LoadXml(doc, answer);

    bool stopped = false;
    std::exception_ptr failure;
    try {
        const pugi::xml_node root = doc.document_element();
        // The day before which the conclusions go; only when some conclusion is older.
        bool armed = false;
        int32_t cleanDay = 0;
        // Without a clean element, armed stays false and nothing is deleted.
        if (const pugi::xml_node clean = root.child("clean")) {
            const serverchanges::TClean oldest = serverchanges::CleanOf(dm, clean);
            cleanDay = oldest.day;
            armed = oldest.armed;
        }

        const pugi::xml_node changes = root.child("changes");
        // Only certificate-change children are handled. A window close stops the loop, and the
        // deletion below is skipped as well.
        for (const pugi::xml_node node : changes.children()) {
            if (std::strcmp(node.name(), "certificate-change") != 0)
                continue;
            if (Stopping(run)) {
                stopped = true;
                break;
            }
            // lastChange is read again for each node because every applied change advances it in
            // the same transaction. A change whose id is not greater than that number is skipped.
            // For example, with 41 applied, ids 40, 42 and 42 give one application of 42 only.
            const int32_t applied = StrToIntDef(dm.ReadOption(kCommonUser, QStringLiteral("lastChange")), 0);
            if (!(applied < serverchanges::ChangeId(node)))
                continue;
            const serverchanges::TChange change = ChangeOf(node, serverchanges::kSyncAttributes);
            dm.ALQueryWork.Close();
            // The change and the number of the last change applied go in together.
            serverchanges::ApplyChangeInTransaction(
                change, serverchanges::kSyncAttributes,
                [this](const std::function<void(Connection&)>& write) { WriteUnderNetLock(write); });
        }

        // The conclusions older than the day, with their goods lines and expertise acts; the
        // projects stay.
        if (armed && !stopped) {
            // ENetLockTaken is rethrown with its type intact; any other error is rewrapped as
            // Exception with the same message.
            try {
                WriteUnderNetLock([&](Connection& db) { TDM::DeleteConclusionsBefore(db, cleanDay); });
            } catch (const ENetLockTaken&) {
                throw;
            } catch (const std::exception& e) {
                throw Exception(ExceptionMessage(e));
            }
        }
    } catch (...) {
        // The failure is held so that the lists are reopened before it is rethrown.
        failure = std::current_exception();
    }

    // The list shows the database as the changes left it, also after a failure.
    serverchanges::ReopenListsThenRethrow(dm, failure);
    return !stopped;
}

// Asks /version for the last date the server holds; with no date, the earliest document date is
// used. The result is then clamped, lower bound first and upper bound second. For example, with a
// minimum of 100 and a maximum of 200, a server day of 250 gives 200 and 50 gives 100. If the
// minimum exceeds the maximum, the maximum wins.
bool TFormSync::UploadStart(TRun& run, int32_t& startDay) {
    TDM& dm = *DM;
    THttpsConnection& c = *run.connection;
    QString answer;
    QString lastDate;
    try {
        c.Path = run.base + QStringLiteral("/version?") + Wide(SyncQuery);
        c.SetPostData(SyncQuery);
        if (!RunPause(run))
            return false;
        if (!c.ConnectToHttpsServer(QStringLiteral("GET"))) {
            TransferEvent(QStringLiteral("/version (Syn.ConnectToHttpsServer)"), c.LastError());
            Log(QStringLiteral("Ошибка version") + SysErrorMessageW(c.LastError()));
            return false;
        }
        if (!RunPause(run))
            return false;
        if (!c.SendHttpsRequest()) {
            TransferEvent(QStringLiteral("/version (Syn.SendHttpsRequest)"), c.LastError());
            Log(QStringLiteral("Ошибка version") + SysErrorMessageW(c.LastError()));
            return false;
        }
        answer = c.ReadResponseText();
        QString error;
        TDM::GetErrorFromServer(answer, error);
        if (!error.isEmpty()) {
            LogEvent(EventType::AuditFailure, EventCategory::Exchange, EventId::Message,
                     {kPlace + QStringLiteral(" /version (DM.GetErrorFromServer) ") + MaskKey(answer)});
            Log(MaskKey(error));
            return false;
        }
        try {
            pugi::xml_document doc;
            LoadXml(doc, answer);
            lastDate = Utf8(doc.document_element().child("certificate").child("lastdate").text().get());
        } catch (const std::exception& e) {
            throw Exception(ExceptionMessage(e) + QStringLiteral("\nпохоже проблема с сервером\n") + answer +
                            QStringLiteral("\n"));
        }
    } catch (const std::exception& e) {
        const QString message = ExceptionMessage(e);
        Log(QStringLiteral("ошибка: ") + MaskKey(message) + QLatin1Char(' ') + MaskKey(answer));
        throw Exception(message);
    }

    int32_t day = 0;
    if (lastDate.isEmpty()) {
        day = dm.GetMinDateOfDocument();
    } else {
        try {
            // A date that cannot be converted ends the run with an EConvertError that names the
            // date.
            day = DayOfDateWords(lastDate.toUtf8());
        } catch (const std::exception&) {
            throw EConvertError(QStringLiteral("\"/version\" похоже использует неверный формат даты ") +
                                lastDate);
        }
    }
    day = std::max(day, dm.GetMinDateOfDocument());
    day = std::min(day, dm.GetMaxLastDate());
    startDay = day;
    return true;
}

// Sends one packet per changed day, from startDay on. "Прервать" is checked before each day, so it
// takes effect between uploads. Transport or verdict failures return false. Errors thrown while
// building or sending a packet are logged and passed up as Exception.
bool TFormSync::Upload(TRun& run, int32_t startDay) {
    TDM& dm = *DM;
    THttpsConnection& c = *run.connection;

    // The days of last change from the start day on, of the conclusions that are no projects.
    const QList<int64_t> days = ChangedDaysFrom(dm, startDay);

    try {
        for (const int64_t day : days) {
            if (Aborted(run))
                return false;
            ProcessMessages();
            try {
                Log(QStringLiteral("Ищем заключения за ") + DayText(day));
                const QByteArray packet = PacketWithRetries(uint32_t(day));
                // A day with an empty packet sends nothing and goes on to the next day.
                if (packet.isEmpty())
                    continue;
                Log(QStringLiteral("Передаём заключения за ") + DayText(day));
                c.Path = run.base + QStringLiteral("/save");
                // The packet travels URL-encoded in the certBody field after the sync query.
                c.SetPostData(SyncQuery + "&certBody=" + UrlEncode(packet, true));
                if (!RunPause(run))
                    return false;
                if (!c.ConnectToHttpsServer(QStringLiteral("POST"))) {
                    TransferEvent(QStringLiteral("/save (Syn.ConnectToHttpsServer)"), c.LastError());
                    Log(QStringLiteral("ошибка: ") + SysErrorMessageW(c.LastError()));
                    return false;
                }
                if (!RunPause(run))
                    return false;
                if (!c.SendHttpsRequest()) {
                    TransferEvent(QStringLiteral("/save (Syn.SendHttpsRequest)"), c.LastError());
                    Log(QStringLiteral("ошибка: ") + SysErrorMessageW(c.LastError()));
                    return false;
                }
                const QString answer = c.ReadResponseText();
                const QString shown = MaskKey(answer);
                try {
                    ProcessMessages();
                    pugi::xml_document doc;
                    LoadXml(doc, answer);
                    const pugi::xml_node root = doc.document_element();
                    const pugi::xml_node status = root.child("status");
                    if (!status)
                        throw Exception(QStringLiteral("В ответе нет элемента status"));
                    // Status 0 is success. Any other value logs the server's text and the errors
                    // for each form. Status 1 then goes on to the next day, while any other value
                    // throws into the catch below, which ends the upload with false.
                    const int32_t verdict = StrToInt(Utf8(status.text().get()));
                    if (verdict != 0) {
                        ProcessMessages();
                        LogEvent(
                            EventType::Error, EventCategory::Exchange, EventId::ServerError,
                            {kPlace, QStringLiteral("submit certs (Скрипт сообщает об ошибке):"), shown});
                        if (const pugi::xml_node text = root.child("status-text"))
                            Log(MaskKey(Utf8(text.text().get())));
                        for (const pugi::xml_node cert : root.child("certificates").children("certificate")) {
                            Log(QStringLiteral("    Бланк ") + Attribute(cert, "id") + QStringLiteral("  ") +
                                Attribute(cert, "status-text"));
                            for (const pugi::xml_node error : cert.children("error"))
                                Log(QStringLiteral("        ") + Utf8(error.text().get()));
                        }
                        if (verdict != 1)
                            throw Exception(QStringLiteral("status ") + QString::number(verdict));
                    }
                } catch (const std::exception&) {
                    LogEvent(EventType::Error, EventCategory::Exchange, EventId::ServerError,
                             {kPlace, QStringLiteral("submit cert (сбой)"), shown});
                    Log(QStringLiteral("есть критические ошибки"));
                    return false;
                }
            } catch (const std::exception& e) {
                Log(MaskKey(ExceptionMessage(e)));
                throw;
            }
        }
    } catch (const std::exception& e) {
        Log(QStringLiteral("Eсть критические ошибки. Ошибка синхронизации"));
        throw Exception(ExceptionMessage(e));
    }
    return true;
}
