#pragma once
// The fixture of the synchronisation page's tests: the data module opened on a new database
// (ConclusionFixture), the loopback central server over real TLS with its test CA trusted
// through the program folder's Corvane.ini, the workstation's identity pointing at it, the page
// holding the network lock, a pauser that does not wait but lets a test act at a pause, and a
// recording wait window.

#include "ConclusionRows.h"
#include "LoopbackServer.h"
#include "PacketReader.h"

#include "uFormSync.h"

#include "Clock.h"

#include <QJsonObject>
#include <QStatusBar>
#include <functional>
#include <memory>

namespace qvtest {

// An answer of the loopback server: XML text, or raw bytes.
QJsonObject XmlAnswer(const QString& xml, int status = 200);
QJsonObject BytesAnswer(const QByteArray& bytes, int status = 200);
// The hello answer naming the server entry "/sync" of the loopback server.
QString HelloXml(int port);
// The error packet of a refused workstation.
QString AuthFailedXml(const QString& reason);

// Does not wait; writes down the pauses and runs OnPause (with the 1-based number of the
// pause) at each of them.
class ActingPauser : public platform::Pauser {
public:
    void Pause(int ms) override {
        pauses << ms;
        if (OnPause)
            OnPause(pauses.size(), ms);
    }
    QList<int> pauses;
    std::function<void(int number, int ms)> OnPause;
};

// A wait window that writes down what it was shown.
struct TRecordedWindow {
    QList<int> progress;
    int made = 0;
    int alive = 0;
};

class RecordingWaitWindow : public TPacketWaitWindow {
public:
    explicit RecordingWaitWindow(TRecordedWindow& r) : r_(r) {
        ++r_.made;
        ++r_.alive;
    }
    ~RecordingWaitWindow() override { --r_.alive; }
    void SetProgress(int perMille) override { r_.progress << perMille; }

private:
    TRecordedWindow& r_;
};

class SyncFixture : public ConclusionFixture {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static LoopbackServer& Server();

    // The workstation key of the test identity, and the query every request carries.
    static QByteArray Key();
    QByteArray Query() const;
    // The routes every run needs (hello, /icod, /version with lastDate, /changes without
    // changes, /save with status 0), with routes given here taking their place.
    QJsonObject Routes(const QJsonObject& overrides = {}, const QString& lastDate = QString()) const;
    void Script(const QJsonObject& overrides = {}, const QString& lastDate = QString());
    // The enciphered identity file the loopback server hands out.
    QByteArray ServedIdentity() const;

    // The program folder's Corvane.ini with this extra CA file.
    void TrustCa(const QString& caFile);
    // NetGuid := the page's GUID (or another text).
    void HoldLock(const QString& guid = QString());

    QStringList LogLines() const;
    QStringList PathsRequested() const;
    // Neither the event log nor the page's log holds the workstation key.
    void ExpectKeyNotShown();
    // The event-log entries of LogError (0x40000103) as "place|message".
    QStringList ErrorEntries() const;
    QString Option(const QString& name);
    int64_t Count(const QString& sql);

    // The fields of a form body, decoded by Python's urllib.
    static QJsonObject FormFields(const QByteArray& body);

    std::unique_ptr<TFormSync> page;
    std::unique_ptr<QStatusBar> statusBar;
    ActingPauser acting;
    TRecordedWindow window;
    static inline const QString kGuid = QStringLiteral("{0C9B5B2E-7D4A-4F1E-9A77-3B1F2E6D8C41}");

private:
    static QTemporaryDir* dir_;
    static LoopbackServer* server_;
};

} // namespace qvtest
