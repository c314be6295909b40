#pragma once
// The synchronisation page: the run with the central server, the synchronisation file, the
// restore download, the status counts written into every data packet, and the conclusion
// data packet itself.
//
// The methods live in several files of this folder:
//   uFormSync.cpp         the page, its actions, the commands of the main window, the status
//                         counts, the progress of downloads
//   uFormSyncRun.cpp      aStartExecute: the synchronisation run
//   uFormSyncUpdate.cpp   the update check and the hand-off to the installer that end a run
//   uFormSyncFile.cpp     aSaveToFileExecute, aLoadFromFileExecute: the synchronisation file
//                         and the restore download
//   uFormSyncPacket.cpp   GetXMLData: the conclusion data packet
//
// Request paths and bodies carry the workstation key: no text the page writes to its log, the
// status bar or the event log holds a request's query or body, and server texts that echo
// the key have it masked.
//
// While one of the page's operations runs (it serves pending events between its steps and
// while its requests are under way), the page's other actions are off and a close of the
// window the page lives in is held back: a request under way is ended at once (the operation
// takes its failure path), a run stops at its next step, and the window is closed when the
// operation has ended. A close during a run first asks the user whether to stop it (not when
// the program is closed without questions); "Нет" keeps the run and the window. "Прервать" cuts a
// package download at once from its "Получение файла" on; a request of the run under way (an
// upload, the changes) is finished first, and the run stops after the step it belongs to: after
// the hello, the identity refresh, the server choice, the changes or the upload start, before its
// next upload day, before the update check or before the next package download. A stop is never
// a failure of the run.

#include "ZQStringList.h"
#include "uDataQV.h"

#include "Exception.h"

#include <QByteArray>
#include <QDate>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QFrame;
class QPlainTextEdit;
class QStatusBar;
class QToolBar;
class QToolButton;
class THttpsConnection;
class TMainServices;

namespace platform::sqlite {
class Connection;
}

// A wait window of the page (the packet of the whole database, the restore download): it
// shows while the object lives; SetProgress moves its bar (per mille, 0 to 1000).
class TPacketWaitWindow {
public:
    virtual ~TPacketWaitWindow();
    virtual void SetProgress(int perMille) = 0;
};

// The run found the database taken by another instance of the program (or the program in
// blocked mode): nothing was written.
class ENetLockTaken : public Exception {
public:
    using Exception::Exception;
};

class TFormSync : public QWidget {
    Q_OBJECT

public:
    explicit TFormSync(QWidget* parent = nullptr);
    ~TFormSync() override;

    // ---- components ----
    QFrame* pStat = nullptr;
    QToolBar* tb = nullptr;
    // The log memo: every message of the page is appended to it as a new line.
    QPlainTextEdit* mLog = nullptr;
    // "Старт", "Прервать", "В файл", "Данные из ЦБД", and the status counts (no button).
    QAction* aStart = nullptr;
    QAction* aStop = nullptr;
    QAction* aSaveToFile = nullptr;
    QAction* aLoadFromFile = nullptr;
    QAction* aStatus = nullptr;
    QToolButton* bbiStart = nullptr;
    QToolButton* bbiAbort = nullptr;
    QToolButton* bbiSaveToFile = nullptr;
    QToolButton* bbiLoadFromFile = nullptr;

    // ---- links, set by whoever makes the page ----
    // The status bar the page writes its state into (the main window's MainStatusBar); none:
    // the state is not shown.
    QPointer<QStatusBar> StatusBar;
    // The text of this instance's GUID. The page writes to the database only while the
    // setting NetGuid holds it, checked in the transaction of each write; empty: never.
    QString NetLockGuid;

    // The numbers of conclusions with the statuses 7 to 11, written into the "arm" element of
    // every packet; the callers count them before they ask for a packet.
    int32_t StatCount7 = 0;
    int32_t StatCount8 = 0;
    int32_t StatCount9 = 0;
    int32_t StatCount10 = 0;
    int32_t StatCount11 = 0;

    // The update packages to install (kind%URL*version), filled by the update check.
    TZQStringList UpdateList;
    // The installed versions of the "restorator" and "support" packages and the versions
    // offered, as the update check last read them (0 when the program started).
    int32_t RestoratorVersion = 0;
    int32_t SupportVersion = 0;
    int32_t RestoratorNewVersion = 0;
    int32_t SupportNewVersion = 0;
    // Starts the installer program with its command line, detached, in the current folder;
    // returns 0 when it was started, else the system error code. Unset: the process is
    // started for real.
    std::function<uint32_t(const QString& program, const QString& commandLine)> StartInstaller;
    // The wait window of a running download, and its expected and received byte counts.
    std::unique_ptr<TPacketWaitWindow> SyncWaitWindow;
    int32_t DownloadTotal = 0;
    uint64_t DownloadReceived = 0;

    // ---- handlers ----
    // The synchronisation run; every outcome goes to mLog, the status bar and the event log.
    void aStartExecute();
    // "Прервать": the run stops after the step under way (a package download is cut at once).
    void aStopExecute();
    // Counts the statuses 10, 8, 9, 7 and 11 into StatCount10 .. StatCount11. Raises.
    void aStatusExecute();
    // Writes the synchronisation file.
    void aSaveToFileExecute();
    // Downloads the workstation's data from the central database as a restore file.
    void aLoadFromFileExecute();
    // The progress of a download shown in SyncWaitWindow.
    void iSizeResourceExecute(THttpsConnection* Sender, int32_t Size);
    void iSizePortionExecute(THttpsConnection* Sender, int32_t Bytes);
    // The main window's command (window message 1025, WM_USER+1; WParam is ignored):
    // LParam 1 runs aStartExecute, 2 aSaveToFileExecute, any other value nothing. Held back
    // (ignored) while an operation of the page runs.
    Q_INVOKABLE void WMSyncCommand(qintptr WParam, qintptr LParam);

    // True while one of the page's operations runs.
    bool Busy() const { return busy_ != TBusy::None; }

    // The data packet of the conclusions (projects excepted) whose LastDate is Day, all days
    // for Day 0: its UTF-8 text in Xml, or an empty Xml when no conclusion was written.
    // A failure is written to mLog and the event log and raised as Exception.
    void GetXMLData(uint32_t Day, QByteArray& Xml);
    // The data packet of all conclusions (projects excepted), record by record under a wait
    // window. A record that fails is dropped from the packet, the database connection is
    // opened anew and the record tried again, up to PacketRowAttempts attempts in all; then
    // the packet fails. Afterwards the connection, the list query and the goods query of the
    // data module are open. A failure is written to mLog and the event log and raised.
    void GetXMLData(QByteArray& Xml);
    // The same packet handed to Sink in portions of whole rows as it is written (the header
    // first, the end last), so that it is never held whole; the number of rows written (0: no
    // conclusion was written, and what Sink got is not to be kept). After a failure what Sink
    // got is not to be kept either.
    using TPacketSink = std::function<void(const char* data, qsizetype size)>;
    int GetXMLData(const TPacketSink& Sink);

    // Attempts at one record of the whole-database packet before the packet fails.
    static constexpr int PacketRowAttempts = 3;
    // Pause between closing and opening again the database connection after a failed record.
    static constexpr int PacketReconnectPauseMs = 500;
    // Attempts at the packet of one day or of the whole database before it fails.
    static constexpr int PacketAttempts = 9;

    // Makes the wait windows of the page; when unset, the page shows the shared wait window
    // (TThreadWindow with its default text).
    std::function<std::unique_ptr<TPacketWaitWindow>()> MakeWaitWindow;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class TBusy { None, Run, File, Restore };
    class TBusyScope;
    struct TRun;

    // Appends a line to mLog.
    void Log(const QString& text);
    // The data module's view of mLog: each line appended as it comes; empty without a log.
    TServerLog ServerLog() const;
    // The status bar's text; empty clears it.
    void ShowStatus(const QString& text);
    // The enabling of the actions for the state the page is in.
    void UpdateActions();
    void SetWaitCursor(bool on);
    // A wait window made by MakeWaitWindow or the shared one.
    std::unique_ptr<TPacketWaitWindow> NewWaitWindow();
    // Streams the answer of the request sent on c into target (ReadResponseToFile, filter
    // included) while SyncWaitWindow shows its progress; the wait window and the connection's
    // size handlers are gone at every end. Raises what the read raised.
    void DownloadToFile(THttpsConnection& c, const QString& target,
                        const std::function<void(char* data, qsizetype size)>& filter = {});

    // The steps of the run; each returns false when the run ends there.
    void Run(TRun& run);
    bool Hello(TRun& run, const QString& place, QString& answer);
    bool Changes(TRun& run);
    bool UploadStart(TRun& run, int32_t& startDay);
    bool Upload(TRun& run, int32_t startDay);
    // The update check: fills UpdateList; false when the run ends there.
    bool UpdateCheck(TRun& run);
    // The downloads of UpdateList, the refreshed installer, the versions, the installer
    // started and the main window closed.
    void UpdateHandOff(TRun& run);
    // "Pause" of the run: pending events, then one second; false when the window is being
    // closed (the run ends: "СИНХРОНИЗАЦИЯ ПРЕРВАНА").
    bool RunPause(TRun& run);
    // True when the window is being closed; logged as Aborted logs it.
    bool Stopping(TRun& run);
    // True when "Прервать" was pressed or the window is being closed; the first time, the run's
    // log says "СИНХРОНИЗАЦИЯ ПРЕРВАНА". Looked at after each step before the uploads, before
    // each upload day, before the update check and around each package download.
    bool Aborted(TRun& run);
    // A close of the window during the run: asks "Идёт синхронизация. Прервать её и закрыть
    // программу?" (no question when the program is closed without questions). Yes, or no
    // question: the run is stopped as "Прервать" stops it, the interruption is written to the
    // event log, and true is returned (the window closes when the run has ended). No: false,
    // the run goes on.
    bool StopRunForClose();

    // Runs write in one immediate transaction, after checking there that this instance holds
    // the network lock; otherwise sets BlockedMode and raises ENetLockTaken.
    void WriteUnderNetLock(const std::function<void(platform::sqlite::Connection&)>& write);
    // The packet of one day, tried PacketAttempts times.
    QByteArray PacketWithRetries(uint32_t Day);
    // The synchronisation file's archive of the whole database's packet (compressed as the
    // packet is written, never held whole), tried PacketAttempts times; empty when no
    // conclusion was written.
    QByteArray WholePacketArchiveWithRetries();

    // The connection of the operation under way (none between operations): a close of the
    // window ends its transfer, and so does "Прервать" during a package download.
    THttpsConnection* transfer_ = nullptr;
    // True while an update package is fetched, from its "Получение файла" on: "Прервать" cuts
    // the download at once.
    bool downloading_ = false;
    TBusy busy_ = TBusy::None;
    bool waitCursor_ = false;
    bool closeRequested_ = false;
    bool askingClose_ = false;
    QPointer<QWidget> closeWatched_;
};

// The query of every request of a run ("vrkn=..&plcn=..&vrkk=..&pver=1.1.1.7"), built at the
// start of each run (and of each restore download).
extern QByteArray SyncQuery;
// Set by aStopExecute; the run looks at it before each upload day, before the update check
// and around each package download.
extern bool SyncAborted;
// The synchronisation page of the program (nullptr while none exists).
extern TFormSync* FormSync;

// SyncQuery of the identity values as they are now: BuildSyncQuery (CommonQV.h).
// The name proposed for the synchronisation file of a day:
// QV_<chamber, 3 digits>_<workstation, 2 digits>_<YYYY.MM.DD>_x.zip.cod.
QString SyncFileProposedName(int32_t chamberCode, int32_t workstationNumber, const QDate& day);

// The main window's synchronisation page: made in the main window's page box, writing its state
// into its status bar, and writing to the database while NetGuid holds lockGuid (the text of
// this instance's GUID). The factory of the main window's synchronisation page calls it.
QWidget* MakeFormSyncPage(TMainServices& mainForm, const QString& lockGuid);
