#pragma once
// The synchronisation page: the run with the central server, the synchronisation file, the
// restore download, the status counts written into every data packet, and the conclusion
// data packet itself.
//
// The methods live in several files of this folder:
//   uFormSync.cpp         creation of the page
//   uFormSyncPacket.cpp   GetXMLData: the conclusion data packet

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

class QPlainTextEdit;

// The wait window shown while the packet of the whole database is written: it shows while
// the object lives; SetProgress moves its bar (per mille, 0 to 1000).
class TPacketWaitWindow {
public:
    virtual ~TPacketWaitWindow();
    virtual void SetProgress(int perMille) = 0;
};

class TFormSync : public QWidget {
    Q_OBJECT

public:
    explicit TFormSync(QWidget* parent = nullptr);
    ~TFormSync() override;

    // The log memo: every message of the page is appended to it as a new line.
    QPlainTextEdit* mLog = nullptr;

    // The numbers of conclusions with the statuses 7 to 11, written into the "arm" element of
    // every packet; the callers count them before they ask for a packet.
    int32_t StatCount7 = 0;
    int32_t StatCount8 = 0;
    int32_t StatCount9 = 0;
    int32_t StatCount10 = 0;
    int32_t StatCount11 = 0;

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

    // Attempts at one record of the whole-database packet before the packet fails.
    static constexpr int PacketRowAttempts = 3;
    // Pause between closing and opening again the database connection after a failed record.
    static constexpr int PacketReconnectPauseMs = 500;

    // Makes the wait window of the whole-database packet; when unset, the packet shows the
    // shared wait window (TThreadWindow with its default text).
    std::function<std::unique_ptr<TPacketWaitWindow>()> MakeWaitWindow;

private:
    // Appends a line to mLog.
    void Log(const QString& text);
};
