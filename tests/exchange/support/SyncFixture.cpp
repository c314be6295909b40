/*
 * Shared fixture for the sync page tests. One temporary directory and one loopback HTTPS server
 * live for the whole suite, and each test reads them through static pointers. Per test, SetUp
 * trusts the server's CA in a rewritten Corvane.ini, builds a fresh TFormSync wired to a status
 * bar and a recording wait window, and stores the lock guid. Tests script the server's answers as
 * JSON routes built from default answers plus overrides. Afterwards, helpers inspect the requests
 * made, the log, the events, the options and database counts.
 */
#include "SyncFixture.h"

#include "TestFiles.h"

#include "CommonQV.h"

#include "Paths.h"
#include "InstallSettings.h"
#include "Statement.h"
#include "pvDCPcrypt.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>

namespace qvtest {

// Created in SetUpTestSuite and deleted in TearDownTestSuite, so every test in the suite sees the
// same server.
QTemporaryDir* SyncFixture::dir_ = nullptr;
LoopbackServer* SyncFixture::server_ = nullptr;

QJsonObject XmlAnswer(const QString& xml, int status) {
    return QJsonObject{{"status", status},
                       {"headers", QJsonObject{{"Content-Type", "text/xml; charset=utf-8"}}},
                       {"body", QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + xml}};
}

// The body travels as base64 so that binary bytes survive the JSON script.
QJsonObject BytesAnswer(const QByteArray& bytes, int status) {
    return QJsonObject{{"status", status},
                       {"headers", QJsonObject{{"Content-Type", "application/octet-stream"}}},
                       {"body_base64", QString::fromLatin1(bytes.toBase64())}};
}

QString HelloXml(int port) {
    return QStringLiteral("<hello><exchangeProtocol version=\"2\"/><message>Сервер ЦБД на связи</message>"
                          "<cdb host=\"127.0.0.1\" port=\"%1\" path=\"/sync\"/></hello>")
        .arg(port);
}

QString AuthFailedXml(const QString& reason) {
    return QStringLiteral("<dataPacket name=\"authfailed\"><message>%1</message></dataPacket>").arg(reason);
}

void SyncFixture::SetUpTestSuite() {
    App();
    // App() runs first so the application object exists before any Qt object is made.
    // QTemporaryDir fills the XXXXXX part with unique characters.
    dir_ = new QTemporaryDir(qvtest::TestRoot() + QStringLiteral("/syncserver-XXXXXX"));
    ASSERT_TRUE(dir_->isValid());
    server_ =
        new LoopbackServer(dir_->path() + QStringLiteral("/server"), dir_->path() + QStringLiteral("/ca"));
    QString error;
    ASSERT_TRUE(server_->Start({}, &error)) << error.toStdString();
}

void SyncFixture::TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete dir_;
    dir_ = nullptr;
}

LoopbackServer& SyncFixture::Server() {
    return *server_;
}

QByteArray SyncFixture::Key() {
    return Identity().vrkKey.toLatin1();
}

QByteArray SyncFixture::Query() const {
    return "vrkn=5&plcn=23&vrkk=" + Key() + "&pver=1.1.1.7";
}

QByteArray SyncFixture::ServedIdentity() const {
    Identity identity;
    // Same URL form as ServerUrl in SetUp, so the served identity names this loopback server.
    identity.url = QStringLiteral("https://127.0.0.1:%1/srv/").arg(server_->Port());
    return EncryptBytes(IdentityXml(identity), QByteArray());
}

// Each override replaces the whole answer for its path or adds a new path. For example, overriding
// only "/save" leaves the four other defaults in place.
QJsonObject SyncFixture::Routes(const QJsonObject& overrides, const QString& lastDate) const {
    QJsonObject routes{
        {"/sync/hello", XmlAnswer(HelloXml(server_->Port()))},
        {"/icod", BytesAnswer(ServedIdentity())},
        {"/version", XmlAnswer(QStringLiteral("<answer><certificate><lastdate>%1</lastdate></certificate>"
                                              "<versions/></answer>")
                                   .arg(lastDate))},
        {"/changes", XmlAnswer(QStringLiteral("<answer><changes/></answer>"))},
        {"/save", XmlAnswer(QStringLiteral("<answer><status>0</status></answer>"))},
    };
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        routes[it.key()] = it.value();
    return routes;
}

void SyncFixture::Script(const QJsonObject& overrides, const QString& lastDate) {
    server_->WriteScript(Routes(overrides, lastDate));
}

void SyncFixture::SetUp() {
    ConclusionFixture::SetUp();
    // Skips the rest when the base fixture already failed fatally.
    if (HasFatalFailure())
        return;
    ASSERT_NE(server_, nullptr);
    // Runs before the page is built, so the reloaded install settings already contain the CA.
    TrustCa(server_->CaFile());
    platform::SetPauser(&acting);
    ServerUrl = QStringLiteral("https://127.0.0.1:%1/srv/").arg(server_->Port()).toLatin1();
    statusBar = std::make_unique<QStatusBar>();
    page = std::make_unique<TFormSync>();
    page->StatusBar = statusBar.get();
    page->NetLockGuid = kGuid;
    page->MakeWaitWindow = [this] { return std::make_unique<RecordingWaitWindow>(window); };
    // An empty guid stores kGuid, the same value given to page->NetLockGuid.
    HoldLock();
    ClearEvents();
}

void SyncFixture::TearDown() {
    // The page is destroyed before the status bar because it holds a raw pointer to it.
    page.reset();
    statusBar.reset();
    ConclusionFixture::TearDown();
}

void SyncFixture::TrustCa(const QString& caFile) {
    QFile source(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/Corvane.ini"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QByteArray ini = source.readAll();
    // Each replacement only matches that exact text. If the shipped ini differs, it is left
    // unchanged there.
    ini.replace("ExtraCAFile=\n", "ExtraCAFile=" + QFile::encodeName(caFile) + "\n");
    ini.replace("ConnectTimeoutMs=30000", "ConnectTimeoutMs=10000");
    ini.replace("ReadTimeoutMs=120000", "ReadTimeoutMs=10000");
    QFile target(ProgramDir() + QStringLiteral("/Corvane.ini"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
    target.write(ini);
    target.close();
    // Reloads the settings so the new CA file and the 10 s timeouts take effect.
    platform::InstallSettings::Reload();
}

void SyncFixture::HoldLock(const QString& guid) {
    dm->SaveOption(QStringLiteral("COMMON_USER"), QStringLiteral("NetGuid"), guid.isEmpty() ? kGuid : guid);
}

QStringList SyncFixture::LogLines() const {
    const QString text = page->mLog->toPlainText();
    // An empty log gives an empty list, where split would have given one empty string.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList SyncFixture::PathsRequested() const {
    QStringList paths;
    for (const QJsonObject& r : server_->Requests())
        paths << r["method"].toString() + QLatin1Char(' ') + r["path"].toString();
    return paths;
}

void SyncFixture::ExpectKeyNotShown() {
    const QString key = QString::fromLatin1(Key());
    for (const auto& record : Events())
        for (const QString& s : record.strings)
            EXPECT_FALSE(s.contains(key))
                << "event " << std::hex << record.eventId << ": " << s.toStdString();
    EXPECT_FALSE(page->mLog->toPlainText().contains(key));
    EXPECT_FALSE(statusBar->currentMessage().contains(key));
}

QStringList SyncFixture::ErrorEntries() const {
    QStringList out;
    // A missing first or second string reads as empty, so entries look like "a|b", "a|" or "|".
    for (const auto& record : EventsWithId(0x40000103))
        out << record.strings.value(0) + QLatin1Char('|') + record.strings.value(1);
    return out;
}

QString SyncFixture::Option(const QString& name) {
    return dm->ReadOption(QStringLiteral("COMMON_USER"), name);
}

int64_t SyncFixture::Count(const QString& sql) {
    platform::sqlite::Statement s(dm->ASQLite3DBd, sql);
    // Returns the first column of the first row, or -1 when the query yields no row.
    return s.Step() ? s.ColumnInt64(0) : -1;
}

// Python's parse_qs decodes the form body. Each field maps to a JSON array of its values, blank
// values are kept, and latin-1 keeps every byte as one character. The result is an empty object if
// python3 does not start within 10 s.
QJsonObject SyncFixture::FormFields(const QByteArray& body) {
    QProcess p;
    p.start(QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, json, urllib.parse\n"
                            "q = urllib.parse.parse_qs(sys.stdin.buffer.read().decode('latin-1'), "
                            "keep_blank_values=True, encoding='latin-1')\n"
                            "sys.stdout.write(json.dumps({k: v for k, v in q.items()}))\n")});
    if (!p.waitForStarted(10000))
        return {};
    p.write(body);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

} // namespace qvtest
