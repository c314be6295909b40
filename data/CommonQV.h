#pragma once
// Program-wide state of the workstation and the common routines every page uses:
// the logon state, the identity values, the editor mode, the blocked mode, the event
// writer and the error report.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>

class TzqWideStrings;
class QObject;
class QTableWidget;

// The user name of the workstation-wide settings (table Options).
inline const QString kCommonUser = QStringLiteral("COMMON_USER");

// ---- program-wide state (one instance per process) ----
extern QString AppName;         // "Corvane": caption of message boxes
extern QString AppExeName;      // "Ardmoor.exe" as written into data packets
extern QString AppDescription;  // one-line description for the about box
extern QString CurrentUserName; // "unknown" until a logon
extern int32_t CurrentUserId;   // -1 until a logon; 1 is the administrator
extern QString ChamberName;     // from the identity file
extern int32_t ChamberCode;
extern int32_t WorkstationNumber;
extern QByteArray WorkstationKey; // from the identity file; never logged or shown
extern QByteArray ServerUrl;
extern bool UsersOld;         // false: no user accounts existed yet
extern bool LoginRequired;    // cleared when start-up creates the first administrator
extern bool BlockedMode;      // nothing is saved and every document action is off
extern uint8_t WarningChoice; // 0 none, 1 cancel, 2 synchronise, 3 synchronise into a file
extern QByteArray MainListFilter;
// The editor's edit modes (EditMode), numbered as the list's workflow and the save use them.
enum TEditMode : uint8_t {
    emNone = 0,           // no conclusion in the editor
    emNew = 1,            // a new project
    emEdit = 2,           // a stored project
    emTemplate = 3,       // a new project made from the current conclusion
    emDuplicate = 4,      // a duplicate of an issued conclusion
    emIssueInstead = 6,   // an issue in place of a conclusion (the list's "instead" on a project)
    emProjectInstead = 7, // a project in place of an annulled conclusion
};
// The statuses of a conclusion (mcod.status) as stored and exchanged.
enum TConclusionStatus : uint8_t {
    csProject = 6,
    csIssued = 7,
    csSpoiledBlank = 8,
    csAnnulled = 9,
    csDuplicate = 10,
    csIssuedInstead = 11,
    csProjectInstead = 12,
};
extern uint8_t EditMode; // a TEditMode
extern int32_t EditedId;
extern bool DuplicateInProgress;
extern bool OriginalPrintable;
extern QByteArray PrinterName;
extern uint32_t ReferenceMin;
extern uint32_t ReferenceMax;
extern int32_t NextPaperNo;

// The name of the first administrator account (Latin capital A, the rest Cyrillic).
extern const QString FirstAdminName;

// Puts every value above back to its initial value (start of a process; tests).
void ResetProgramState();

// ---- event log ----
// The source under which the programs write their events.
extern const QString EventSource;

namespace EventId {
constexpr uint32_t Message = 0x40000101;
constexpr uint32_t Error = 0x40000103;
constexpr uint32_t ProgramStart = 0x40000201;
constexpr uint32_t ProgramStop = 0x40000207;
constexpr uint32_t DatabaseOperation = 0x40000653;
constexpr uint32_t DialogLibrary = 0x40000700;
constexpr uint32_t FileCopyFailed = 0x40000812;
constexpr uint32_t NoProtocolNode = 0x40006500;
constexpr uint32_t NoProtocolVersion = 0x40006501;
constexpr uint32_t WrongProtocolVersion = 0x40006502;
constexpr uint32_t UserCreated = 0x40007200;
constexpr uint32_t LogonRefused = 0x40007201;
constexpr uint32_t UserDeleted = 0x40007202;
constexpr uint32_t PasswordSet = 0x40007203;
constexpr uint32_t UserRenamed = 0x40007204;
constexpr uint32_t LogonAccepted = 0x40007212;
constexpr uint32_t ConclusionDeleted = 0x40007300;
constexpr uint32_t ConclusionSaved = 0x40007301;
constexpr uint32_t ConclusionCreated = 0x40007302;
constexpr uint32_t StatusChanged = 0x40007303;
constexpr uint32_t PrintedCopyOfIssued = 0x40007350;
constexpr uint32_t PrintedOnBlank = 0x40007351;
constexpr uint32_t PrintedCopyOfProject = 0x40007352;
constexpr uint32_t RangeChanged = 0x40007400;
constexpr uint32_t ServerError = 0x40007500;
// A synchronisation run stopped because the program was closed during it.
constexpr uint32_t SyncInterrupted = 0x40007501;
} // namespace EventId

// Event types and categories.
namespace EventType {
constexpr int Success = 0, Error = 1, Warning = 2, Information = 4, AuditSuccess = 8, AuditFailure = 16;
}
namespace EventCategory {
constexpr uint16_t Exchange = 2, Trace = 4, Database = 6, Program = 7;
}

// Writes one entry under EventSource; never throws.
void LogEvent(int eventType, uint16_t category, uint32_t eventId, const QStringList& strings = {});
// Writes the error entry: "[" + CurrentUserName + "]" + place, and the message; never throws.
void LogError(const QString& place, const QString& message);
// The message of any caught exception (our Exception's wide message, else what()).
QString ExceptionMessage(const std::exception& e);
void LogError(const QString& place, const std::exception& e);
// Writes a failure that escaped an event handler: under "uFormMain.TfMainForm._Exception", the
// sender's class name (or "none"), " == " and the message.
void LogApplicationException(QObject* sender, const QString& message);
// text with WorkstationKey masked ("***", letter case aside), as it stands and in the
// URL-encoded forms of a request: server texts that echo a request keep the key out of the
// event log and off the screen. Defined with the server exchange (uDataQVServer.cpp).
QString MaskKey(QString text);
// The query of the hello and of every synchronisation request, of the identity values as they
// are now: "vrkn=<chamber>&plcn=<workstation>&vrkk=<key>&pver=<program version>". Defined with
// the server exchange (uDataQVServer.cpp).
QByteArray BuildSyncQuery();

// ---- numbering and status changes ----
// Prepares Tag of DM->ASQM (the serial number), EditedId and the parameters of DM->QueryInsM
// from the current conclusion of DM->ASQM before the editor opens it; never throws.
void SetEditFields();
// The reference number of a conclusion: the year digit, the chamber code in three digits and
// the serial number in six digits ("%1s%3.3d%6.6d").
QByteArray FormatReferenceNo(const QString& yearDigit, int32_t chamberCode, int32_t serial);
// The display text of a status code ("проект", "выдан", ...; "неизвестен" for any other).
void StatusToText(uint8_t Status, QString& Text);

// ---- logon (CommonQVLogon.cpp) ----
// True when cdsK holds a row whose UserName equals name exactly and whose Password is the
// stored form of ansiPassword; the users dataset is left on that row, else at its end. A
// failure is logged and gives false.
bool TestUserLogon(const QString& name, const QByteArray& ansiPassword);
// Asks for name and password through the dialog library and checks them. True when a user
// logged on (CurrentUserName and CurrentUserId are then set); every refusal sets BlockedMode.
bool PaperLogOn();

// ---- archive copies (CommonQVArchive.cpp) ----
// Copies the database and the users file into today's archive folder inside Folder.
void SaveBaseToArj(const QString& Folder);
// Copies SrcDir/SrcName to DstDir/DstName ("*": SrcName), replacing the target, and writes the
// event of the outcome. 0 on success, else the Windows-style error code of the failure.
int32_t CopyFileLogged(const QString& SrcDir, const QString& SrcName, const QString& DstDir,
                       const QString& DstName);
