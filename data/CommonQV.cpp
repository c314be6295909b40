/*
 * Defines the program-wide state that CommonQV.h declares and the routines that write event-log
 * entries. ResetProgramState gives every state value its starting value, and this file runs it
 * once while static objects are set up. LogEvent writes one entry under EventSource and swallows
 * any failure, so no logging call can throw. LogError puts the place behind the current user name
 * in brackets and sends it through LogEvent. ExceptionMessage chooses the text that the exception
 * overload of LogError writes.
 */
#include "CommonQV.h"

#include "Exception.h"
#include "zqDebug.h"

#include <QMetaObject>
#include <QObject>

QString AppName;
QString AppExeName;
QString AppDescription;
QString CurrentUserName;
int32_t CurrentUserId;
QString ChamberName;
int32_t ChamberCode;
int32_t WorkstationNumber;
QByteArray WorkstationKey;
QByteArray ServerUrl;
bool UsersOld;
bool LoginRequired;
bool BlockedMode;
uint8_t WarningChoice;
QByteArray MainListFilter;
uint8_t EditMode;
int32_t EditedId;
bool DuplicateInProgress;
bool OriginalPrintable;
QByteArray PrinterName;
uint32_t ReferenceMin;
uint32_t ReferenceMax;
int32_t NextPaperNo;

const QString FirstAdminName = QStringLiteral("A") + QString::fromUtf8("дминистратор");
const QString EventSource = QString::fromUtf8("Заключения ЮЭ");

void ResetProgramState() {
    AppName = QStringLiteral("Corvane");
    AppExeName = QStringLiteral("Ardmoor.exe");
    AppDescription = QStringLiteral("  ") +
                     QString::fromUtf8("Программа формирования, выдачи и учёта заключений о происхождении "
                                       "товаров, вывозимых из Российской Федерации в государства - участники "
                                       "СНГ (заключений ЮЭ)") +
                     QStringLiteral("\n\r");
    CurrentUserName = QStringLiteral("unknown");
    CurrentUserId = -1;
    ChamberName = QStringLiteral("unknown");
    ChamberCode = 0;
    WorkstationNumber = 0;
    WorkstationKey.clear();
    ServerUrl.clear();
    UsersOld = true;
    LoginRequired = true;
    BlockedMode = false;
    WarningChoice = 0;
    MainListFilter.clear();
    EditMode = emNone;
    EditedId = 0;
    DuplicateInProgress = false;
    OriginalPrintable = false;
    PrinterName.clear();
    ReferenceMin = 0;
    ReferenceMax = 0;
    NextPaperNo = 0;
}

namespace {
// The state holds its initial values before any code of the program runs.
const bool stateInitialised = (ResetProgramState(), true);
} // namespace

void LogEvent(int eventType, uint16_t category, uint32_t eventId, const QStringList& strings) {
    try {
        // WriteEventLog takes the strings before the event id, unlike LogEvent's own parameter
        // order.
        WriteEventLog(EventSource, eventType, category, strings, eventId);
    } catch (...) {
        // An entry that cannot be written is lost; the caller goes on.
    }
}

// With user "ivanov" and place "P", the first string is "[ivanov]P" and the second is the message.
void LogError(const QString& place, const QString& message) {
    LogEvent(EventType::Error, EventCategory::Program, EventId::Error,
             {QStringLiteral("[") + CurrentUserName + QStringLiteral("]") + place, message});
}

QString ExceptionMessage(const std::exception& e) {
    // Our own Exception yields Message(); any other exception yields what(), decoded as UTF-8.
    if (auto* own = dynamic_cast<const Exception*>(&e))
        return own->Message();
    return QString::fromUtf8(e.what());
}

void LogError(const QString& place, const std::exception& e) {
    LogError(place, ExceptionMessage(e));
}

void LogApplicationException(QObject* sender, const QString& message) {
    // A null sender is logged as "none".
    const QString who =
        sender != nullptr ? QString::fromLatin1(sender->metaObject()->className()) : QStringLiteral("none");
    LogError(QStringLiteral("uFormMain.TfMainForm._Exception"), who + QStringLiteral(" == ") + message);
}
