#pragma once
// The data module of the workstation: the connection to the database data/Corvane.sqb, the
// queries of the current conclusion and of the directories, the users dataset, the insert
// record of a conclusion, the settings table and the routines that open, create, close and
// reopen the database. Every page reaches the database through the one instance DM.
//
// The methods live in several files of this folder:
//   uDataQV.cpp           creation and destruction, identity file, LoadAll, CloseALL, the
//                         settings, phrases, the insert record, GetNewId, GetDaysWithoutSync
//   uDataQVNumbering.cpp  SetMaxIdToTag, Template, GetMinDateOfDocument, GetMaxLastDate,
//                         DeleteConclusionsBefore
//   uDataQVStatus.cpp     SetStatusPaper, CheckCert
//   uDataQVUsers.cpp      SaveCdsToDisc, LoadCdsFromDisc
//   uDataQVServer.cpp     GetErrorFromServer, CheckHelloAnswer, UpdateIcodFromServer, FindCdbServer
//
// No method throws to its caller unless its comment says so.

#include "ClientDataSet.h"
#include "Exception.h"
#include "DataSource.h"
#include "SQLiteQuery.h"
#include "Connection.h"

#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class THttpsConnection;

// Positions of the parameters of the insert record QueryInsM of a conclusion.
namespace InsertParam {
enum : int {
    pId = 0,
    pStatus = 1,
    pPaperNo = 2,
    pReferenceNo = 3,
    pGNum = 4,
    pNumNum = 5,
    pDateIssued = 6,
    pExpert = 7,
    pDeclarant = 8,
    pAddress = 9,
    pSupportInfo = 10,
    pDeclaratorFio = 11,
    pDeclarationDate = 12,
    pVrkName = 13,
    pFio10 = 14,
    pDate10 = 15,
    pModifiedDate = 16,
    pModifierExpert = 17,
    pComment = 18,
    pGoDuplicate = 19,
    pGoInstead = 20,
    pGoCancel = 21,
    pGoTrue = 22,
    pLastDate = 23,
    pFSize1 = 24,
};
} // namespace InsertParam

// The findings of the status checks of the insert record.
struct TStatusCheckError {
    // 0 nothing found; 1 warnings only; 2 at least one error.
    uint8_t Level = 0;
    // The messages of all findings in the order of the checks, each ended by a CR.
    QString Text;
};

// The identity values of one identity file.
struct TIdentity {
    int32_t ChamberCode = 0;
    int32_t WorkstationNumber = 0;
    QByteArray WorkstationKey;
    QByteArray ServerUrl;
    QString ChamberName;
    bool UsersOld = false;
};

// Receives the lines of a server exchange's log shown to the user (the synchronisation page's
// log); empty: there is no log.
using TServerLog = std::function<void(const QString& line)>;

class TDM {
public:
    // Runs the creation handler (DataModuleCreate) and makes this instance DM when DM is
    // not set yet.
    TDM();
    // Runs the destroy handler (DataModuleDestroy); DM is cleared when it is this instance.
    ~TDM();
    TDM(const TDM&) = delete;
    TDM& operator=(const TDM&) = delete;

    // ---- components, in declaration order ----
    // The database connection; its file is DataFolder()/Corvane.sqb.
    platform::sqlite::Connection ASQLite3DBd;
    // Users: id (auto-increment), UserName (wide string, 64), Password (BLOB, 64).
    TClientDataSet cdsK;
    // "select * from mcod order by LastDate desc", read on demand (keyset mode); its Tag
    // carries the next free serial number.
    TSQLiteQuery ASQM;
    // "select * from dcod where (idM = :id)", following ASQM.
    TSQLiteQuery ASQD;
    // Work query of every one-off statement of the data module and the pages.
    TSQLiteQuery ALQueryWork;
    // "select * from Phrase order by name".
    TSQLiteQuery ASQPhrase;
    // Insert statements of a conclusion and of a goods line (SupportInsert).
    TSQLiteQuery QueryInsM;
    TSQLiteQuery QueryInsD;
    // The 16-pixel images of the actions of all pages (filled by the main window).
    QList<QIcon> iAll16;
    TDataSource dsMq;
    TDataSource dsDq;
    TDataSource dsUsers;
    // "select * from Contragent order by nameT".
    TSQLiteQuery ASQContragent;
    TDataSource dsContragent;
    // Insert statement of an expertise act (SupportInsert).
    TSQLiteQuery QueryInsExpertise;
    // "select * from expertise where (idM = :id)", following ASQM.
    TSQLiteQuery ASQE;
    TDataSource dsEq;
    // Work queries of the pages.
    TSQLiteQuery LQueryTemp;
    TSQLiteQuery ALQGoods;
    TDataSource dsPhrase;
    // The search page's options: OptionName (BLOB), Value (BLOB).
    TClientDataSet cdsSearchOptions;

    // Run by ASQMAfterScroll in place of the main window's SetEnableActions.
    std::function<void()> OnSetEnableActions;

    // ---- creation, opening, closing ----
    // Creation handler: sets BlockedMode, disconnects the database and reads data/i.cod into
    // the identity values; BlockedMode is cleared only when the whole file was read. A
    // failure is logged and shown.
    void DataModuleCreate();
    // Destroy handler: writes the users file (nothing in blocked mode).
    void DataModuleDestroy();
    // Opens the database, creating it with its first rows when the file is missing; checks
    // the identity binding and the version; opens ASQM, ASQD, ASQPhrase; prepares the insert
    // record; reads the number range. Sets BlockedMode on refusal or failure.
    void LoadAll();
    // With true: closes ASQD and ASQM, disconnects the database and closes cdsK.
    void CloseALL(bool isClose);
    // Before the connection connects: one integer parameter id in ASQD and ASQE.
    void ASQLite3DBdBeforeConnect();
    // After ASQM moved: the details of the current conclusion, then OnSetEnableActions.
    void ASQMAfterScroll(TDataSet& DataSet);
    // Posts an unposted edit of DS and merges its change log (nothing in blocked mode); a change
    // of the users dataset is written to the users file at once.
    void Save(TClientDataSet* DS);
    // Puts the data set into edit state unless it edits or inserts already.
    void CheckEdit(TDataSource* DS);
    void CheckEdit(TClientDataSet* DS);

    // The path of the database file: DataFolder()/Corvane.sqb.
    static QString DatabasePath();
    // The path of the identity file: DataFolder()/i.cod.
    static QString IdentityPath();
    // Opens the connection on DatabasePath() when it is closed. Raises ESQLiteError, and
    // EDatabaseHandedOver while the database is handed over.
    void Connect();

    // ---- the database handed over to a restore ----
    // Closes the queries and the connection and refuses every later connection (every Open of
    // ASQLite3DBd raises EDatabaseHandedOver, whose message tells the user why) until
    // TakeBackDatabase: while a work copy of the file is being filled to take its place,
    // nothing may read from or write to the file.
    void HandOverDatabase();
    // Lets the connection open again (it is not opened here).
    void TakeBackDatabase();
    bool DatabaseHandedOver() const { return handedOver_; }

    // ---- settings (table Options) ----
    // Replaces the row of (user, parameter). Throws only when the transaction cannot start;
    // a later failure is logged and rolled back (the old row stays) and gives false.
    bool SaveOption(const QString& UserName, const QString& ParamName, const QString& Value);
    // The same for several parameters of one user in one transaction: all are stored or none.
    bool SaveOptions(const QString& UserName, const QList<QPair<QString, QString>>& Values);
    // The stored value, empty when there is none or on failure (logged); never throws.
    void ReadOption(const QString& UserName, const QString& ParamName, QString& Value);
    QString ReadOption(const QString& UserName, const QString& ParamName);

    // ---- insert record of a conclusion ----
    // Prepares QueryInsM (34 parameters), QueryInsD (7) and QueryInsExpertise (3) and binds
    // DateIssued (today) and Expert (CurrentUserName in UTF-8) of QueryInsM.
    void SupportInsert();
    // The logged-on user was renamed (CurrentUserName holds the new name): an insert record
    // prepared under oldName keeps the user as its author, under the new name.
    void CurrentUserRenamed(const QString& oldName);

    // ---- small routines ----
    // max(id) + 1 of mcod; 1 for an empty table; -1 when the statement fails.
    int32_t GetNewId();
    // 0 when the phrase is stored already, 1 when stored, 2 on failure.
    int SavePhrase(uint8_t Type, const QString& Name);
    // The first phrase of the type, empty when there is none.
    void ReadPhrase(uint8_t Type, QString& Name);
    // Days since the oldest conclusion changed after the last synchronisation; 0 when none.
    int32_t GetDaysWithoutSync();

    // ---- numbering (uDataQVNumbering.cpp) ----
    // Sets Tag of ASQM (next free serial number) and NextPaperNo.
    void SetMaxIdToTag();
    // Fills the parameters of QueryInsM for a conclusion derived from the current row of
    // ASQM; inserts nothing. False when no number is free or the record could not be filled
    // (logged); Tag of ASQM is then 0, so no caller opens the editor on a half-filled record.
    bool Template(bool duplicate);
    // Day numbers of the synchronisation.
    int32_t GetMinDateOfDocument();
    int32_t GetMaxLastDate();
    // The server's clean-up date: deletes, on db and inside the caller's transaction, the
    // conclusions whose LastDate is before Day together with their goods lines and expertise
    // acts. Projects (statuses 6 and 12) stay whatever their day: they are never sent to the
    // server, so it holds no copy of them. Throws on failure.
    static void DeleteConclusionsBefore(platform::sqlite::Connection& db, int32_t Day);

    // ---- status changes (uDataQVStatus.cpp) ----
    // Checks and stores the change of the current conclusion of ASQM to Status.
    bool SetStatusPaper(uint8_t Status);
    // The same; for a change that is stored (7, 8, 9, 11) InSameTransaction runs after the
    // update, inside its transaction: what it throws rolls the status change back with it.
    bool SetStatusPaper(uint8_t Status, const std::function<void()>& InSameTransaction);
    // Runs the checks on the insert record as it stands; changes nothing.
    void CheckCert(TStatusCheckError& Err);

    // ---- users file (uDataQVUsers.cpp) ----
    // Writes cdsK enciphered to data/k.cod (nothing in blocked mode).
    void SaveCdsToDisc();
    // Reads data/k.cod into cdsK. Throws on any failure (start-up then starts afresh).
    void LoadCdsFromDisc();

    // ---- the central server's answers (uDataQVServer.cpp) ----
    // The reason of an error packet (root "dataPacket" with name="authfailed"): the text of
    // its "message", " " when that is missing or empty; empty for any other answer. Throws
    // when the answer is no well-formed XML.
    static void GetErrorFromServer(const QString& Answer, QString& Message);
    // Checks a hello answer as the other hello routines do: well-formed XML whose root holds
    // "exchangeProtocol" with version 2. Writes the event of the failure under Place and throws;
    // the answer's "message" lines are shown nowhere.
    static void CheckHelloAnswer(const QString& HelloAnswer, const QString& Place);
    // Checks the hello answer, shows its messages in Log, then fetches "<base>/icod?<Query>"
    // from its server entries in turn; the first identity file that passes every check
    // replaces data/i.cod and the identity values. Throws when the answer is unusable or no
    // entry gave a valid file (the old identity then stays). Place names the caller in the
    // events; Log may be empty (texts for the user then go to an information box).
    void UpdateIcodFromServer(THttpsConnection& Connection, const QByteArray& Query,
                              const QString& HelloAnswer, const TServerLog& Log, const QString& Place);
    // Checks the hello answer like UpdateIcodFromServer, then asks "<base>/version?<Query>"
    // of its server entries in turn and stops at the first whose answer holds a "certificate"
    // element: the connection is then left on that entry's host and port, and BasePath is the
    // entry's base path. Throws when the answer is unusable or no entry qualified.
    void FindCdbServer(THttpsConnection& Connection, const QByteArray& Query, const QString& HelloAnswer,
                       const TServerLog& Log, const QString& Place, QString& BasePath);

private:
    // The steps of LoadAll.
    void CreateDatabase(const QString& path);
    // Adds the indexes that only make reading faster to a database made without them; a
    // failure is logged and the database is used as it is.
    void EnsureSpeedIndexes();
    // Tells the user that the database file is damaged (naming it and the archive copies),
    // writes the reason to the event log, and blocks the program.
    void RefuseDamagedDatabase(const QString& reason);
    void OpenQueries();
    uint32_t ReadRange(const QString& ParamName);
    void StartTransaction();

    bool handedOver_ = false;
};

// The connection was asked to open while the database is handed over to a restore.
class EDatabaseHandedOver : public Exception {
public:
    using Exception::Exception;
};
// Its message: what the user is told of a refused operation.
extern const QString kDatabaseHandedOver;

// The one instance of the data module.
extern TDM* DM;

// Deciphers an identity file with the default key and reads its values. With program given,
// the file must be meant for that program (its ARM). Throws on any failure.
TIdentity ReadIdentityFile(const QByteArray& enciphered,
                           const std::optional<QString>& program = std::nullopt);
// How an identity file shows the program it is meant for: not checked, the root attribute ARM
// equal to the program's name (from the server), or a child element "ARM" of the root (inside
// an offline update package).
enum class TIdentityProgram { None, Attribute, ChildElement };
TIdentity ReadIdentityFile(const QByteArray& enciphered, TIdentityProgram check,
                           const QString& program = QString());
// Makes the identity the program-wide values, all at once.
void ApplyIdentity(const TIdentity& identity);

// The base path of a server entry's "path": from its first "/" on when it holds one, without
// one trailing "/".
QString ServerBasePath(const QString& path);
// The text of a server message with its line ends made CR LF.
QString ServerMessageLines(const QString& text);

// The digest under which the database keeps the workstation key: the MD5 of its bytes as
// 32 upper-case hexadecimal digits.
QString WorkstationKeyDigest(const QByteArray& key);
