// The HTTPS client against the loopback central server over real TLS: the request line,
// header, user agent and body on the wire, progress while reading, the error codes of
// certificate, connection and time-out failures, and the client certificate chosen by
// subject only when the server asks for one.

#include "HttpsGet.h"
#include "mhMsInternet.h"
#include "pvDCPcrypt.h"
#include "zqDebug.h"
#include "TestFiles.h"

#include "Paths.h"
#include "InstallSettings.h"
#include "TestCerts.h"
#include "LoopbackServer.h"
#include "PeakMemory.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using qvtest::TestRoot;

constexpr uint32_t kCryptNotFound = 0x80092004u;
const QByteArray kContentType = "application/x-www-form-urlencoded";
const QByteArray kSyncQuery = "vrkn=7&plcn=3&vrkk=S3cr3t+Key/Of=Workstation&pver=1.1.1.7";

QJsonObject Answer(const QJsonObject& fields) {
    return fields;
}

class HttpsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("NO_PROXY", "*");
        qputenv("no_proxy", "*");
        dir_ = new QTemporaryDir(TestRoot() + "/https-XXXXXX");
        ASSERT_TRUE(dir_->isValid());
        const QString root = dir_->path();
        QString error;

        // The CA of the client certificates and a store "MY" of two of them and one more.
        clientCa_ = testcerts::MakeCa(root + "/clientca", "ca", "Test Client CA", &error);
        ASSERT_FALSE(clientCa_.pem.isEmpty()) << error.toStdString();
        const auto other = testcerts::MakeClientCert(clientCa_, root + "/work", "other",
                                                     "/CN=Other Workstation/O=Test Chamber", &error);
        const auto qv =
            testcerts::MakeClientCert(clientCa_, root + "/work", "qv", "/CN=Workstation QV 7-3", &error);
        const auto second =
            testcerts::MakeClientCert(clientCa_, root + "/work", "second", "/CN=QV second", &error);
        ASSERT_FALSE(second.pem.isEmpty()) << error.toStdString();
        const QString prog = root + "/prog";
        QDir().mkpath(prog + "/stores/MY");
        ASSERT_TRUE(testcerts::WritePem(other, prog + "/stores/MY/a_other.pem"));
        ASSERT_TRUE(testcerts::WritePem(qv, prog + "/stores/MY/b_qv.pem"));
        ASSERT_TRUE(testcerts::WritePkcs12(second, prog + "/stores/MY/c_second.p12", ""));
        // A store whose only certificate does not hold "QV".
        QDir().mkpath(prog + "/otherstores/MY");
        ASSERT_TRUE(testcerts::WritePem(other, prog + "/otherstores/MY/a_other.pem"));

        // A CA that signed none of the servers.
        strangerCa_ = testcerts::MakeCa(root + "/stranger", "ca", "Stranger CA", &error);
        ASSERT_FALSE(strangerCa_.pem.isEmpty()) << error.toStdString();

        plain_ = new LoopbackServer(root + "/plain", root + "/ca");
        ASSERT_TRUE(plain_->Start({}, &error)) << error.toStdString();
        asking_ = new LoopbackServer(root + "/asking", root + "/ca");
        ASSERT_TRUE(asking_->Start({"--client-cert", "required", "--client-ca", clientCa_.pem}, &error))
            << error.toStdString();
        misnamed_ = new LoopbackServer(root + "/misnamed", root + "/ca");
        ASSERT_TRUE(misnamed_->Start({"--cert-names", "DNS:elsewhere.invalid"}, &error))
            << error.toStdString();
    }

    static void TearDownTestSuite() {
        delete plain_;
        delete asking_;
        delete misnamed_;
        plain_ = asking_ = misnamed_ = nullptr;
        platform::paths::SetProgramFolder(QString());
        platform::InstallSettings::Reload();
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override { UseSettings(plain_->CaFile(), "stores", 5000, 5000); }

    // The program folder's Corvane.ini: the extra CA file, the store folder (relative to
    // the program folder) and the time-outs.
    // maxAnswer: the bound of answers read into memory (0: the default).
    static void UseSettings(const QString& caFile, const QString& storeFolder, int connectMs, int readMs,
                            qint64 maxAnswer = 0) {
        const QString prog = dir_->path() + "/prog";
        const QByteArray ini =
            "[Network]\nExtraCAFile=" + caFile.toUtf8() +
            "\nConnectTimeoutMs=" + QByteArray::number(connectMs) +
            "\nReadTimeoutMs=" + QByteArray::number(readMs) +
            (maxAnswer > 0 ? "\nMaxAnswerBytes=" + QByteArray::number(maxAnswer) : QByteArray()) +
            "\n[CertStore]\nFolder=" + storeFolder.toUtf8() + "\n";
        ASSERT_TRUE(testcerts::WriteAll(prog + "/Corvane.ini", ini));
        platform::paths::SetProgramFolder(prog);
        platform::InstallSettings::Reload();
    }

    // A connection to server with the body of a synchronisation and the hello's agent.
    static std::unique_ptr<THttpsConnection> Connection(const LoopbackServer& server, const QString& path) {
        auto c = std::make_unique<THttpsConnection>();
        c->UserAgent = "Certificate Of QV";
        c->CertificateSubject = "QV";
        c->SetServerName("127.0.0.1");
        c->Port = server.Port();
        c->Path = path;
        c->SetPostData(kSyncQuery);
        return c;
    }

    // Waits up to two seconds for count TLS connections to be logged by server.
    static QList<QJsonObject> WaitForTls(const LoopbackServer& server, int count) {
        QElapsedTimer t;
        t.start();
        QList<QJsonObject> log = server.TlsConnections();
        while (log.size() < count && t.elapsed() < 2000) {
            QThread::msleep(20);
            log = server.TlsConnections();
        }
        return log;
    }

    static QTemporaryDir* dir_;
    static LoopbackServer* plain_;
    static LoopbackServer* asking_;
    static LoopbackServer* misnamed_;
    static testcerts::KeyAndCert clientCa_, strangerCa_;
};

QTemporaryDir* HttpsTest::dir_ = nullptr;
LoopbackServer* HttpsTest::plain_ = nullptr;
LoopbackServer* HttpsTest::asking_ = nullptr;
LoopbackServer* HttpsTest::misnamed_ = nullptr;
testcerts::KeyAndCert HttpsTest::clientCa_, HttpsTest::strangerCa_;

// ------------------------------------------------------------------------------ the wire

TEST_F(HttpsTest, GetGoesOutWithTheExactTargetHeaderAgentAndBody) {
    plain_->WriteScript({{"/sync/hello", Answer({{"body", QString::fromUtf8("<hello>Привет</hello>")}})},
                         {"/next", Answer({{"body", "second"}})}});
    // Doubled slashes, dot segments and escapes stay as they are.
    const QString target = "/x//sync/../sync/hello?" + QString::fromLatin1(kSyncQuery) + "&p=%2F..%2F";
    auto c = Connection(*plain_, target);
    ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
    EXPECT_EQ(c->LastError(), 0u);
    ASSERT_TRUE(c->SendHttpsRequest()) << c->LastError();
    EXPECT_EQ(c->StatusCode(), 200);
    EXPECT_EQ(c->ReadResponseText(), QString::fromUtf8("<hello>Привет</hello>"));

    // A further request on the same object: a new path, the same body and agent.
    c->Path = "/next";
    ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
    ASSERT_TRUE(c->SendHttpsRequest());
    EXPECT_EQ(c->ReadResponseText(), "second");

    const auto requests = plain_->Requests();
    ASSERT_EQ(requests.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject& r = requests[i];
        EXPECT_EQ(r["method"].toString(), "GET");
        EXPECT_EQ(r["target"].toString(), i == 0 ? target : QString("/next"));
        EXPECT_EQ(r["version"].toString(), "HTTP/1.1");
        EXPECT_EQ(LoopbackServer::HeaderValues(r, "Content-Type"), QStringList{kContentType});
        EXPECT_EQ(LoopbackServer::HeaderValues(r, "User-Agent"), QStringList{"Certificate Of QV"});
        EXPECT_EQ(LoopbackServer::HeaderValues(r, "Content-Length"),
                  QStringList{QString::number(kSyncQuery.size())});
        EXPECT_TRUE(LoopbackServer::HeaderValues(r, "Expect").isEmpty());
        EXPECT_TRUE(LoopbackServer::HeaderValues(r, "Authorization").isEmpty());
        EXPECT_EQ(LoopbackServer::HeaderValues(r, "Host"),
                  QStringList{"127.0.0.1:" + QString::number(plain_->Port())});
        EXPECT_EQ(LoopbackServer::Body(r), kSyncQuery);
        EXPECT_TRUE(r["client_cert"].isNull());
    }
}

TEST_F(HttpsTest, PostOfALargeBodyGoesOutWholeWithoutExpect) {
    plain_->WriteScript({{"/save", Answer({{"body", "<answer><status>0</status></answer>"}})}});
    QByteArray packet;
    for (int i = 0; packet.size() < 300000; ++i)
        packet += "certBody%3C" + QByteArray::number(i) + "%3E+";
    const QByteArray body = kSyncQuery + "&certBody=" + packet;
    auto c = Connection(*plain_, "/sync/save");
    c->SetPostData(body);
    ASSERT_TRUE(c->ConnectToHttpsServer("POST"));
    ASSERT_TRUE(c->SendHttpsRequest()) << c->LastError();
    EXPECT_EQ(c->ReadResponseText(), "<answer><status>0</status></answer>");

    const auto requests = plain_->Requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0]["method"].toString(), "POST");
    EXPECT_EQ(requests[0]["target"].toString(), "/sync/save");
    EXPECT_EQ(LoopbackServer::Body(requests[0]), body);
    EXPECT_TRUE(LoopbackServer::HeaderValues(requests[0], "Expect").isEmpty());
    EXPECT_EQ(LoopbackServer::HeaderValues(requests[0], "Content-Type"), QStringList{kContentType});
}

TEST_F(HttpsTest, BodilessGetAndEmptyHeaderLine) {
    plain_->WriteScript({{"*", Answer({{"body", "ok"}})}});
    auto c = Connection(*plain_, "/kel?n=1");
    c->SetPostData(QByteArray());
    ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
    ASSERT_TRUE(c->SendHttpsRequest());
    EXPECT_EQ(c->ReadResponseText(), "ok");

    // No header line at all: not even the library's own content type goes out.
    c->Headers.clear();
    c->SetPostData("a=1");
    ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
    ASSERT_TRUE(c->SendHttpsRequest());

    const auto requests = plain_->Requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0]["method"].toString(), "GET");
    EXPECT_TRUE(LoopbackServer::Body(requests[0]).isEmpty());
    EXPECT_TRUE(LoopbackServer::HeaderValues(requests[0], "Content-Length").isEmpty());
    EXPECT_EQ(LoopbackServer::HeaderValues(requests[0], "Content-Type"), QStringList{kContentType});
    EXPECT_TRUE(LoopbackServer::HeaderValues(requests[1], "Content-Type").isEmpty());
    EXPECT_EQ(LoopbackServer::Body(requests[1]), "a=1");
}

TEST_F(HttpsTest, HttpsGetRequestMendsThePathAndKeepsTheBody) {
    plain_->WriteScript({{"*", Answer({{"body", QString::fromUtf8("ответ")}})}});
    const struct {
        const char* path;
        const char* target;
    } cases[] = {{"/x//sync/hello?a=b", "/x/sync/hello?a=b"},
                 {"", "/"},
                 {"//sync//hello", "/sync/hello"},
                 {"/a///b", "/a//b"}}; // the replacement does not rescan what it made
    for (const auto& k : cases) {
        plain_->WriteScript({{"*", Answer({{"body", QString::fromUtf8("ответ")}})}});
        THttpsConnection c;
        c.SetPostData(kSyncQuery);
        QString answer;
        HttpsGetRequest(c, "Certificate Of QV", "QV", "127.0.0.1", k.path, plain_->Port(), answer);
        EXPECT_EQ(answer, QString::fromUtf8("ответ")) << k.path;
        EXPECT_EQ(c.Path, QString(k.target));
        EXPECT_EQ(c.UserAgent, "Certificate Of QV");
        EXPECT_EQ(c.CertificateSubject, "QV");
        const auto requests = plain_->Requests();
        ASSERT_EQ(requests.size(), 1) << k.path;
        EXPECT_EQ(requests[0]["target"].toString(), QString(k.target));
        EXPECT_EQ(requests[0]["method"].toString(), "GET");
        EXPECT_EQ(LoopbackServer::Body(requests[0]), kSyncQuery);
    }
}

TEST_F(HttpsTest, CredentialsGoOnlyToAServerThatAsks) {
    plain_->WriteScript(
        {{"*", QJsonArray{Answer({{"status", 401},
                                  {"headers", QJsonObject{{"WWW-Authenticate", "Basic realm=\"c\""}}}}),
                          Answer({{"body", "welcome"}})}}});
    auto c = Connection(*plain_, "/auth");
    c->UserName = "user";
    c->Password = QString::fromUtf8("пароль");
    ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
    ASSERT_TRUE(c->SendHttpsRequest()) << c->LastError();
    EXPECT_EQ(c->StatusCode(), 200);
    EXPECT_EQ(c->ReadResponseText(), "welcome");
    auto requests = plain_->Requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(LoopbackServer::HeaderValues(requests[0], "Authorization").isEmpty());
    EXPECT_EQ(
        LoopbackServer::HeaderValues(requests[1], "Authorization"),
        QStringList{"Basic " + QString::fromLatin1(QString::fromUtf8("user:пароль").toUtf8().toBase64())});
    EXPECT_EQ(LoopbackServer::Body(requests[1]), kSyncQuery);

    // Without credentials the challenge is the answer.
    plain_->WriteScript({{"*", Answer({{"status", 401},
                                       {"headers", QJsonObject{{"WWW-Authenticate", "Basic realm=\"c\""}}},
                                       {"body", "denied"}})}});
    c = Connection(*plain_, "/auth");
    ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
    ASSERT_TRUE(c->SendHttpsRequest());
    EXPECT_EQ(c->StatusCode(), 401);
    EXPECT_EQ(c->ReadResponseText(), "denied");
    requests = plain_->Requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(LoopbackServer::HeaderValues(requests[0], "Authorization").isEmpty());
}

// ------------------------------------------------------------------------------ progress

TEST_F(HttpsTest, ReadResponseDataReportsTheSizeAndEveryPortionWhileReading) {
    // 200000 bytes in four pieces, 300 ms apart.
    plain_->WriteScript({{"/restore", Answer({{"body_size", 200000},
                                              {"body_pattern", "0123456789abcdef"},
                                              {"chunk_size", 50000},
                                              {"chunk_delay_ms", 300}})}});
    auto c = Connection(*plain_, "/sync/restore?" + QString::fromLatin1(kSyncQuery));
    QList<int32_t> sizes, portions;
    QList<qint64> times;
    QElapsedTimer clock;
    c->OnSizeResource = [&](THttpsConnection* sender, int32_t size) {
        EXPECT_EQ(sender, c.get());
        EXPECT_TRUE(portions.isEmpty());
        sizes << size;
    };
    c->OnSizePortion = [&](THttpsConnection*, int32_t bytes) {
        portions << bytes;
        times << clock.elapsed();
    };
    ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
    ASSERT_TRUE(c->SendHttpsRequest());
    clock.start();
    const QByteArray data = c->ReadResponseData();
    EXPECT_EQ(sizes, QList<int32_t>{200000});
    ASSERT_EQ(data.size(), 200000);
    EXPECT_TRUE(data.startsWith("0123456789abcdef0123"));
    int64_t sum = 0;
    for (int32_t p : portions) {
        EXPECT_GT(p, 0);
        EXPECT_LE(p, 32768);
        sum += p;
    }
    EXPECT_EQ(sum, 200000);
    // The portions arrive as the pieces do, not all at the end.
    ASSERT_GE(times.size(), 4);
    EXPECT_GE(times.last() - times.first(), 500);
}

TEST_F(HttpsTest, AnAnswerWithoutLengthStartsWithMinusOne) {
    const struct { const char* how; } cases[] = {{"chunked"}, {"close_delimited"}};
    for (const auto& k : cases) {
        plain_->WriteScript({{"*", Answer({{"body_size", 70000}, {QString(k.how), true}})}});
        auto c = Connection(*plain_, "/restore");
        QList<int32_t> sizes;
        int64_t sum = 0;
        c->OnSizeResource = [&](THttpsConnection*, int32_t size) { sizes << size; };
        c->OnSizePortion = [&](THttpsConnection*, int32_t bytes) { sum += bytes; };
        ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
        ASSERT_TRUE(c->SendHttpsRequest()) << k.how;
        EXPECT_EQ(c->ReadResponseData(), QByteArray(70000, 'x')) << k.how;
        EXPECT_EQ(sizes, QList<int32_t>{-1}) << k.how;
        EXPECT_EQ(sum, 70000) << k.how;
    }
}

TEST_F(HttpsTest, AContentLengthThatIsNoIntegerFails) {
    // Beyond 32 bits: the conversion of the size fails before anything is read.
    plain_->WriteScript({{"*", Answer({{"body", "abc"}, {"content_length", "3000000000"}})}});
    auto c = Connection(*plain_, "/restore");
    int portions = 0;
    c->OnSizePortion = [&](THttpsConnection*, int32_t) { ++portions; };
    ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
    ASSERT_TRUE(c->SendHttpsRequest());
    EXPECT_THROW(c->ReadResponseData(), EConvertError);
    EXPECT_EQ(portions, 0);

    // Not a number at all: the answer cannot be parsed.
    plain_->WriteScript({{"*", Answer({{"body", "abc"}, {"content_length", "twelve"}})}});
    c = Connection(*plain_, "/restore");
    ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
    EXPECT_FALSE(c->SendHttpsRequest());
    EXPECT_EQ(c->LastError(), 12152u);
}

// ------------------------------------------------------------------------------ failures

TEST_F(HttpsTest, DroppedConnectionsAndTimeOutsGiveTheirCodes) {
    UseSettings(plain_->CaFile(), "stores", 5000, 400);
    const struct {
        QJsonObject answer;
        uint32_t code;
    } cases[] = {
        {Answer({{"drop_connection", "close"}}), 12030},
        {Answer({{"drop_connection", "reset"}}), 12031},
        {Answer({{"delay_ms", 2000}, {"body", "late"}}), 12002},
    };
    for (const auto& k : cases) {
        plain_->WriteScript({{"*", k.answer}});
        auto c = Connection(*plain_, "/sync/changes?" + QString::fromLatin1(kSyncQuery));
        ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(c->SendHttpsRequest());
        EXPECT_EQ(c->LastError(), k.code) << QJsonDocument(k.answer).toJson().toStdString();
        EXPECT_FALSE(SysErrorMessageW(c->LastError()).isEmpty());
        if (k.code == 12002) {
            EXPECT_GE(t.elapsed(), 350);
            EXPECT_LT(t.elapsed(), 1900);
        }
        // Nothing to read from a request that failed.
        EXPECT_TRUE(c->ReadResponseData().isEmpty());
    }

    // The caller's pause between sending and reading is not the server's silence.
    plain_->WriteScript({{"*", Answer({{"body_size", 300000}})}});
    auto c = Connection(*plain_, "/sync/restore");
    ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
    ASSERT_TRUE(c->SendHttpsRequest());
    QThread::msleep(700);
    EXPECT_EQ(c->ReadResponseData().size(), 300000);
}

TEST_F(HttpsTest, AnAnswerCutShortRaisesAndNamesNoQuery) {
    const struct {
        QJsonObject answer;
        uint32_t code;
        int readMs;
    } cases[] = {
        {Answer({{"body_size", 100000}, {"drop_after", 40000}}), 12030, 5000},
        {Answer({{"body_size", 100000}, {"chunk_size", 20000}, {"chunk_delay_ms", 1500}}), 12002, 400},
    };
    for (const auto& k : cases) {
        UseSettings(plain_->CaFile(), "stores", 5000, k.readMs);
        plain_->WriteScript({{"*", k.answer}});
        auto c = Connection(*plain_, "/sync/restore?" + QString::fromLatin1(kSyncQuery));
        int64_t received = 0;
        c->OnSizePortion = [&](THttpsConnection*, int32_t bytes) { received += bytes; };
        ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
        ASSERT_TRUE(c->SendHttpsRequest());
        try {
            c->ReadResponseData();
            ADD_FAILURE() << "a cut answer was read as complete";
        } catch (const EmhHttpsException& e) {
            EXPECT_EQ(c->LastError(), k.code);
            EXPECT_EQ(e.Message(), "ReadResponseData: [ErrorCode " + QString::number(k.code) + "]" +
                                       SysErrorMessageW(k.code) + "https://127.0.0.1:" +
                                       QString::number(plain_->Port()) + "/sync/restore");
            EXPECT_FALSE(e.Message().contains("vrkk"));
        }
        EXPECT_GT(received, 0);
        EXPECT_LT(received, 100000);
    }
}

TEST_F(HttpsTest, HttpsGetRequestFailuresEndWithTheSystemText) {
    // A port that is bound but not listening refuses connections.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const int port = ntohs(a.sin_port);

    // HttpsGetRequest's texts end with the system text: no address, no line break of its own.
    const struct {
        const char* host;
        const char* message;
        uint32_t code;
    } cases[] = {
        {"127.0.0.1", "SendHttpsRequest: [ErrorCode 12029]", 12029}, // refused
        {"", "ConnectToHttpsServer: [ErrorCode 12005]", 12005},      // no host: nothing to open
    };
    for (const auto& k : cases) {
        THttpsConnection c;
        c.SetPostData(kSyncQuery);
        QString answer;
        try {
            HttpsGetRequest(c, "Certificate Of QV", "QV", k.host,
                            "/sync/hello?" + QString::fromLatin1(kSyncQuery), port, answer);
            ADD_FAILURE() << "no exception";
        } catch (const EmhHttpsException&) {
            ADD_FAILURE() << "the base exception class is expected";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(k.message) + SysErrorMessageW(k.code));
            EXPECT_FALSE(SysErrorMessageW(k.code).isEmpty()) << k.code;
            EXPECT_FALSE(e.Message().contains("S3cr3t"));
        }
        EXPECT_EQ(c.LastError(), k.code);
    }
    ::close(s);
}

TEST_F(HttpsTest, TheServerCertificateIsAlwaysVerified) {
    plain_->WriteScript({{"*", Answer({{"body", "ok"}})}});
    misnamed_->WriteScript({{"*", Answer({{"body", "ok"}})}});

    // Signed by a CA that is not trusted.
    UseSettings(strangerCa_.pem, "stores", 5000, 5000);
    auto c = Connection(*plain_, "/sync/hello");
    ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
    EXPECT_FALSE(c->SendHttpsRequest());
    EXPECT_EQ(c->LastError(), 12045u);
    // No extra CA at all: the system's store does not know the test CA either.
    UseSettings("", "stores", 5000, 5000);
    c = Connection(*plain_, "/sync/hello");
    ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
    EXPECT_FALSE(c->SendHttpsRequest());
    EXPECT_EQ(c->LastError(), 12045u);
    // Trusted, but for another name.
    UseSettings(plain_->CaFile(), "stores", 5000, 5000);
    c = Connection(*misnamed_, "/sync/hello");
    ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
    EXPECT_FALSE(c->SendHttpsRequest());
    EXPECT_EQ(c->LastError(), 12038u);
    // None of them got a request through; the trusted and named one does.
    EXPECT_TRUE(plain_->Requests().isEmpty());
    EXPECT_TRUE(misnamed_->Requests().isEmpty());
    c = Connection(*plain_, "/sync/hello");
    ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
    ASSERT_TRUE(c->SendHttpsRequest());
    EXPECT_EQ(c->ReadResponseText(), "ok");

    // An extra CA file that cannot be read is a settings error, not a silent fallback.
    UseSettings(dir_->path() + "/missing.pem", "stores", 5000, 5000);
    c = Connection(*plain_, "/sync/hello");
    EXPECT_THROW(c->ConnectToHttpsServer("GET"), platform::EInstallSettings);
}

// ------------------------------------------------------------------------------ events and abort

// The application whose events the transfers serve.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "test_https";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return app ? *app : *QCoreApplication::instance();
}

TEST_F(HttpsTest, TransfersServeEventsAndEndAtOnceOnAbort) {
    App();
    // Answers that never fall silent but take minutes: the headers a byte every 100 ms, or
    // the headers at once and the body a byte every 100 ms.
    const struct {
        const char* name;
        QJsonObject answer;
        bool duringSend;
    } cases[] = {
        {"headers trickle", Answer({{"body", QString(2000, QLatin1Char('h'))}, {"trickle_ms", 100}}), true},
        {"body trickles",
         Answer({{"body", QString(2000, QLatin1Char('b'))}, {"chunk_size", 1}, {"chunk_delay_ms", 100}}),
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        plain_->WriteScript({{"*", k.answer}});
        auto c = Connection(*plain_, "/sync/changes?" + QString::fromLatin1(kSyncQuery));
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(20);
        QElapsedTimer sinceAbort;
        QTimer::singleShot(600, [&] {
            EXPECT_TRUE(c->Transferring());
            sinceAbort.start();
            c->Abort();
        });
        ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
        bool sent = c->SendHttpsRequest();
        EXPECT_EQ(sent, !k.duringSend);
        if (sent) {
            try {
                c->ReadResponseText();
                ADD_FAILURE() << "an aborted answer was read as complete";
            } catch (const EmhHttpsException& e) {
                EXPECT_TRUE(e.Message().startsWith("ReadResponseText: [ErrorCode 12017]"))
                    << e.Message().toStdString();
            }
        }
        EXPECT_EQ(c->LastError(), 12017u);
        ASSERT_TRUE(sinceAbort.isValid());
        EXPECT_LT(sinceAbort.elapsed(), 1000);
        // The timer ran all along: about 30 ticks in 600 ms on an idle machine, still more than
        // 5 on a loaded one or under the sanitizers; a transfer that serves no events gives none.
        EXPECT_GE(ticks, 5);
        EXPECT_FALSE(c->Transferring());
        // The request stays ended; a new one goes out again.
        EXPECT_FALSE(c->SendHttpsRequest());
        EXPECT_EQ(c->LastError(), 12017u);
        plain_->WriteScript({{"*", Answer({{"body", "ok"}})}});
        ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
        ASSERT_TRUE(c->SendHttpsRequest());
        EXPECT_EQ(c->ReadResponseText(), "ok");
    }
}

// ------------------------------------------------------------------------------ large answers

TEST_F(HttpsTest, AnswersReadIntoMemoryAreBounded) {
    const qint64 bound = 1000000;
    // The server takes its time to make 50 MB on a busy machine.
    UseSettings(plain_->CaFile(), "stores", 5000, 60000, bound);
    EXPECT_EQ(THttpsConnection::MaxAnswerBytes(), bound);
    const struct {
        const char* name;
        QJsonObject answer;
        bool refused;
    } cases[] = {
        {"announced longer", Answer({{"body_size", 50000000}}), true},
        {"longer without a length", Answer({{"body_size", 50000000}, {"chunked", true}}), true},
        {"exactly the bound", Answer({{"body_size", bound}, {"chunked", true}}), false},
    };
    for (const auto& k : cases) {
        for (const bool asText : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (asText ? " as text" : " as data"));
            plain_->WriteScript({{"*", k.answer}});
            auto c = Connection(*plain_, "/sync/hello");
            int64_t portions = 0;
            c->OnSizePortion = [&](THttpsConnection*, int32_t bytes) { portions += bytes; };
            ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
            ASSERT_TRUE(c->SendHttpsRequest()) << c->LastError();
            ASSERT_TRUE(peakmemory::Reset());
            const qint64 before = peakmemory::CurrentKib();
            try {
                const qint64 size = asText ? c->ReadResponseText().size() : c->ReadResponseData().size();
                EXPECT_FALSE(k.refused);
                EXPECT_EQ(size, bound);
            } catch (const EmhHttpsException& e) {
                EXPECT_TRUE(k.refused);
                EXPECT_EQ(e.Message(), QString(asText ? "ReadResponseText" : "ReadResponseData") +
                                           ": ответ сервера больше допустимых 1000000 байт");
                EXPECT_LE(portions, bound);
            }
            // Far below the 50 MB the server sends.
            if (peakmemory::Meaningful()) {
                EXPECT_LT(peakmemory::PeakKib() - before, 16 * 1024);
            }
        }
    }
    // Without the setting: 16 MB.
    UseSettings(plain_->CaFile(), "stores", 5000, 5000);
    EXPECT_EQ(THttpsConnection::MaxAnswerBytes(), 16 * 1024 * 1024);
}

TEST_F(HttpsTest, ADownloadStreamsToItsFileAndReplacesItOnlyWhenWhole) {
    UseSettings(plain_->CaFile(), "stores", 5000, 60000);
    const QString folder = dir_->path() + "/downloads";
    QDir().mkpath(folder);
    const QString file = folder + "/package.zip";
    const QByteArray old = "the file as it was";
    const qint64 size = 40000000;
    const QByteArray pattern = "0123456789abcdefghij";
    QByteArray expected;
    {
        QByteArray whole;
        whole.reserve(size);
        while (whole.size() < size)
            whole += pattern;
        whole.truncate(size);
        for (char& ch : whole)
            ch = char(~ch); // the filter's change
        expected = QCryptographicHash::hash(whole, QCryptographicHash::Sha256);
    }
    const struct {
        const char* name;
        QJsonObject answer;
        bool whole;
    } cases[] = {
        {"whole", Answer({{"body_size", size}, {"body_pattern", QString::fromLatin1(pattern)}}), true},
        {"cut off", Answer({{"body_size", size}, {"drop_after", 3000000}}), false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(testcerts::WriteAll(file, old));
        plain_->WriteScript({{"*", k.answer}});
        auto c = Connection(*plain_, "/kel/package.zip");
        QList<int32_t> sizes;
        int64_t portions = 0;
        c->OnSizeResource = [&](THttpsConnection*, int32_t s) { sizes << s; };
        c->OnSizePortion = [&](THttpsConnection*, int32_t bytes) { portions += bytes; };
        ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
        ASSERT_TRUE(c->SendHttpsRequest()) << c->LastError();
        ASSERT_TRUE(peakmemory::Reset());
        const qint64 before = peakmemory::CurrentKib();
        int64_t written = -1;
        try {
            written = c->ReadResponseToFile(file, [](char* data, qsizetype n) {
                for (qsizetype i = 0; i < n; ++i)
                    data[i] = char(~data[i]);
            });
            EXPECT_TRUE(k.whole);
        } catch (const EmhHttpsException& e) {
            EXPECT_FALSE(k.whole);
            EXPECT_TRUE(e.Message().startsWith("ReadResponseToFile: [ErrorCode 12030]"))
                << e.Message().toStdString();
        }
        // The answer never was in memory.
        if (peakmemory::Meaningful()) {
            EXPECT_LT(peakmemory::PeakKib() - before, 16 * 1024);
        }
        EXPECT_EQ(sizes, QList<int32_t>{int32_t(size)});
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        if (k.whole) {
            EXPECT_EQ(written, size);
            EXPECT_EQ(portions, size);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            ASSERT_TRUE(hash.addData(&f));
            EXPECT_EQ(hash.result(), expected);
        } else {
            EXPECT_EQ(f.readAll(), old);
        }
        // No temporary file is left beside it.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"package.zip"});
    }
}

// ------------------------------------------------------------------------------ redirects

// A redirect of each kind is followed to the address it names (a relative one resolved against
// the request's), the answer there is the answer read: a GET keeps its body on the same server,
// a POST goes on as a GET after 301, 302 and 303 and keeps its method and body after 307 and 308.
TEST_F(HttpsTest, RedirectsAreFollowedOnTheSameServer) {
    const struct {
        int status;
        const char* verb;
        const char* location;
        const char* then; // the method of the second request
        bool body;        // the second request carries the body
    } cases[] = {
        {301, "GET", "/files/new.zip?x=1", "GET", true},
        {302, "GET", "new.zip?x=1", "GET", true},
        {303, "POST", "/files/new.zip?x=1", "GET", false},
        {302, "POST", "/files/new.zip?x=1", "GET", false},
        {307, "POST", "/files/new.zip?x=1", "POST", true},
        {308, "GET", "https://127.0.0.1:%1/files/new.zip?x=1", "GET", true},
        // A name and password in the address are not used, nor is the fragment sent.
        {302, "GET", "https://user:secret@127.0.0.1:%1/files/new.zip?x=1#part", "GET", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.verb + " " + c.location);
        const QString location = QString::fromLatin1(c.location).arg(plain_->Port());
        plain_->WriteScript({{"/files/old", Answer({{"status", c.status},
                                                     {"headers", QJsonObject{{"Location", location}}},
                                                     {"body", "moved"}})},
                             {"/files/new.zip", Answer({{"body", "PK archive"}})}});
        auto c1 = Connection(*plain_, "/files/old?vrkk=secret");
        ASSERT_TRUE(c1->ConnectToHttpsServer(QString::fromLatin1(c.verb)));
        ASSERT_TRUE(c1->SendHttpsRequest()) << c1->LastError();
        EXPECT_EQ(c1->StatusCode(), 200);
        EXPECT_EQ(c1->ReadResponseData(), "PK archive");
        const auto requests = plain_->Requests();
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(requests[0]["method"].toString(), c.verb);
        EXPECT_EQ(LoopbackServer::Body(requests[0]), kSyncQuery);
        EXPECT_EQ(requests[1]["target"].toString(), "/files/new.zip?x=1");
        EXPECT_EQ(requests[1]["method"].toString(), c.then);
        EXPECT_EQ(LoopbackServer::Body(requests[1]), c.body ? kSyncQuery : QByteArray());
        EXPECT_EQ(LoopbackServer::HeaderValues(requests[1], "User-Agent"), QStringList{"Certificate Of QV"});
        EXPECT_TRUE(LoopbackServer::HeaderValues(requests[1], "Authorization").isEmpty());
    }
}

// A redirect to another server takes neither the body nor the caller's header lines nor the
// credentials along; the certificate of every server on the way is checked (a redirect to a
// server whose certificate names another host fails as that server would), http: is refused,
// and a redirect loop ends after 5 redirects.
TEST_F(HttpsTest, RedirectsElsewhereGoBareToHttpsOnlyAndEnd) {
    LoopbackServer other(dir_->path() + "/other", dir_->path() + "/ca");
    QString error;
    ASSERT_TRUE(other.Start({}, &error)) << error.toStdString();
    const auto redirect = [](const QString& location, int status = 302) {
        return Answer({{"status", status}, {"headers", QJsonObject{{"Location", location}}}});
    };

    // Another server: nothing of the request's own goes along, not even on its challenge.
    for (const int status : {302, 307}) {
        SCOPED_TRACE(status);
        plain_->WriteScript(
            {{"*", redirect(QStringLiteral("https://127.0.0.1:%1/cdn/pkg.zip").arg(other.Port()), status)}});
        other.WriteScript({{"*", QJsonArray{Answer({{"status", 401},
                                                     {"headers", QJsonObject{{"WWW-Authenticate", "Basic realm=\"c\""}}},
                                                     {"body", "who are you"}})}}});
        auto c = Connection(*plain_, "/pkg?vrkk=secret");
        c->UserName = "user";
        c->Password = "secret";
        ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
        ASSERT_TRUE(c->SendHttpsRequest()) << c->LastError();
        EXPECT_EQ(c->StatusCode(), 401);
        EXPECT_EQ(c->ReadResponseText(), "who are you");
        const auto there = other.Requests();
        ASSERT_EQ(there.size(), 1);
        EXPECT_EQ(there[0]["target"].toString(), "/cdn/pkg.zip");
        EXPECT_EQ(there[0]["method"].toString(), "GET");
        EXPECT_TRUE(LoopbackServer::Body(there[0]).isEmpty());
        EXPECT_TRUE(LoopbackServer::HeaderValues(there[0], "Content-Type").isEmpty());
        EXPECT_TRUE(LoopbackServer::HeaderValues(there[0], "Authorization").isEmpty());
    }

    const struct {
        const char* what;
        QJsonObject answer; // the redirect of plain_
        uint32_t error;
        int requests; // on plain_
    } refused[] = {
        {"a POST that would lose its body", redirect(QStringLiteral("https://127.0.0.1:%1/save").arg(other.Port()), 307),
         12156, 1},
        {"to http:", redirect(QStringLiteral("http://127.0.0.1:%1/plain").arg(other.Port())), 12040, 1},
        {"to ftp:", redirect("ftp://127.0.0.1/x"), 12156, 1},
        {"to a malformed address", redirect("https://[127.0.0.1/x"), 12156, 1},
        {"to a server whose certificate names another host",
         redirect(QStringLiteral("https://127.0.0.1:%1/x").arg(misnamed_->Port())), 12038, 1},
        {"a loop", redirect("/loop"), 12156, 6},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        plain_->WriteScript({{"*", c.answer}});
        other.WriteScript({{"*", Answer({{"body", "reached"}})}});
        misnamed_->WriteScript({{"*", Answer({{"body", "reached"}})}});
        auto conn = Connection(*plain_, "/loop");
        const bool isPost = QString::fromLatin1(c.what).contains("POST");
        ASSERT_TRUE(conn->ConnectToHttpsServer(isPost ? "POST" : "GET"));
        EXPECT_FALSE(conn->SendHttpsRequest());
        EXPECT_EQ(conn->LastError(), c.error);
        EXPECT_EQ(plain_->Requests().size(), c.requests);
        EXPECT_TRUE(other.Requests().isEmpty());
        EXPECT_TRUE(misnamed_->Requests().isEmpty());
    }
}

// ------------------------------------------------------------------------------ the CA store

TEST_F(HttpsTest, TheCaStoreIsKeptForTheObjectAndStillChecksEveryServer) {
    plain_->WriteScript({{"*", Answer({{"body", "ok"}})}});
    misnamed_->WriteScript({{"*", Answer({{"body", "ok"}})}});
    auto c = Connection(*plain_, "/sync/hello");
    ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
    ASSERT_TRUE(c->SendHttpsRequest());
    EXPECT_EQ(c->ReadResponseText(), "ok");

    // The settings name a CA file that is not there: the object keeps the store it built,
    // a new one reads the settings and refuses them.
    UseSettings(dir_->path() + "/missing.pem", "stores", 5000, 5000);
    const struct {
        const LoopbackServer* server;
        uint32_t code;
    } cases[] = {{plain_, 0}, {misnamed_, 12038}, {plain_, 0}};
    for (const auto& k : cases) {
        c->Port = k.server->Port();
        ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
        EXPECT_EQ(c->SendHttpsRequest(), k.code == 0);
        EXPECT_EQ(c->LastError(), k.code);
    }
    EXPECT_EQ(plain_->Requests().size(), 3);
    EXPECT_TRUE(misnamed_->Requests().isEmpty());
    auto fresh = Connection(*plain_, "/sync/hello");
    EXPECT_THROW(fresh->ConnectToHttpsServer("GET"), platform::EInstallSettings);
}

TEST(HttpsErrorCodes, TransferFailuresMapToWinInetCodes) {
    const struct {
        int curl;
        long verify;
        int os;
        bool asked;
        uint32_t code;
    } cases[] = {
        {CURLE_OK, 0, 0, false, 0},
        {CURLE_COULDNT_RESOLVE_HOST, 0, 0, false, 12007},
        {CURLE_COULDNT_CONNECT, 0, ECONNREFUSED, false, 12029},
        {CURLE_OPERATION_TIMEDOUT, 0, 0, false, 12002},
        {CURLE_GOT_NOTHING, 0, 0, false, 12030},
        {CURLE_RECV_ERROR, 0, ECONNRESET, false, 12031},
        {CURLE_SEND_ERROR, 0, EPIPE, false, 12031},
        {CURLE_RECV_ERROR, 0, 0, false, 12030},
        {CURLE_PARTIAL_FILE, 0, 0, false, 12030},
        {CURLE_SSL_CONNECT_ERROR, 0, 0, false, 12157},
        {CURLE_SSL_CONNECT_ERROR, 0, 0, true, 12044},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 0, false, 12045},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, 0, false, 12045},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_CERT_HAS_EXPIRED, 0, false, 12037},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_CERT_NOT_YET_VALID, 0, false, 12037},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_OK, 0, false, 12038},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_UNSPECIFIED, 0, false, 12038},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_CERT_REVOKED, 0, false, 12170},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_CERT_SIGNATURE_FAILURE, 0, false, 12169},
        {CURLE_WEIRD_SERVER_REPLY, 0, 0, false, 12152},
        {CURLE_URL_MALFORMAT, 0, 0, false, 12005},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(HttpsTransferErrorCode(k.curl, k.verify, k.os, k.asked), k.code)
            << k.curl << "/" << k.verify;
        if (k.code != 0) {
            EXPECT_FALSE(SysErrorMessageW(k.code).isEmpty()) << k.code;
        }
    }
}

// ------------------------------------------------------------------------------ client certificates

TEST_F(HttpsTest, AServerThatAsksGetsTheCertificateChosenBySubject) {
    asking_->WriteScript({{"*", Answer({{"body", "hello QV"}})}});
    auto c = Connection(*asking_, "/sync/hello?" + QString::fromLatin1(kSyncQuery));
    ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
    ASSERT_TRUE(c->SendHttpsRequest()) << c->LastError();
    EXPECT_EQ(c->LastError(), 0u);
    EXPECT_EQ(c->ReadResponseText(), "hello QV");

    // The first certificate of the store whose subject holds "QV" (not the first file, not
    // the later match).
    const auto requests = asking_->Requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0]["client_cert"].toString(), "commonName=Workstation QV 7-3");
    EXPECT_EQ(LoopbackServer::Body(requests[0]), kSyncQuery);
    // The first attempt went without a certificate and ended at the server's request.
    const auto tls = WaitForTls(*asking_, 2);
    ASSERT_EQ(tls.size(), 2);
    EXPECT_FALSE(tls[0]["ok"].toBool());
    EXPECT_TRUE(tls[1]["ok"].toBool());
    EXPECT_EQ(tls[1]["client_cert"].toString(), "commonName=Workstation QV 7-3");
}

TEST_F(HttpsTest, AServerThatDoesNotAskGetsNoCertificate) {
    plain_->WriteScript({{"*", Answer({{"body", "ok"}})}});
    auto c = Connection(*plain_, "/sync/hello");
    ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
    ASSERT_TRUE(c->SendHttpsRequest());
    EXPECT_EQ(c->ReadResponseText(), "ok");
    const auto tls = WaitForTls(*plain_, 1);
    ASSERT_EQ(tls.size(), 1);
    EXPECT_TRUE(tls[0]["ok"].toBool());
    EXPECT_TRUE(tls[0]["client_cert"].isNull());
    ASSERT_EQ(plain_->Requests().size(), 1);
    EXPECT_TRUE(plain_->Requests()[0]["client_cert"].isNull());
}

TEST_F(HttpsTest, NoMatchingCertificateFailsWithTheSearchError) {
    asking_->WriteScript({{"*", Answer({{"body", "never"}})}});
    const struct {
        const char* folder;
        int kind;
        uint32_t code;
    } cases[] = {
        {"otherstores", 0, kCryptNotFound}, // no subject holds "QV"
        {"nowhere", 0, kCryptNotFound},     // the store has no folder: it is empty
        {"stores", 1, kCryptNotFound},      // store "CA" has no folder either
        {"stores", 7, 87},                  // no store of that kind
    };
    for (const auto& k : cases) {
        UseSettings(asking_->CaFile(), k.folder, 5000, 5000);
        auto c = Connection(*asking_, "/sync/hello");
        c->StoreKind = static_cast<uint8_t>(k.kind);
        ASSERT_TRUE(c->ConnectToHttpsServer("GET"));
        EXPECT_FALSE(c->SendHttpsRequest());
        EXPECT_EQ(c->LastError(), k.code) << k.folder << " " << k.kind;
        // Every handle is closed: nothing can be sent again without a new connect.
        EXPECT_FALSE(c->SendHttpsRequest());
        EXPECT_EQ(c->LastError(), 6u);
    }
    EXPECT_TRUE(asking_->Requests().isEmpty());
    EXPECT_FALSE(SysErrorMessageW(kCryptNotFound).isEmpty());

    // HttpsGetRequest names the code and its text.
    UseSettings(asking_->CaFile(), "otherstores", 5000, 5000);
    THttpsConnection c;
    QString answer;
    try {
        HttpsGetRequest(c, "Certificate Of QV", "QV", "127.0.0.1", "/sync/hello", asking_->Port(), answer);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "SendHttpsRequest: [ErrorCode 2148081668]" + SysErrorMessageW(kCryptNotFound));
    }
}

// ------------------------------------------------------------------------------ the demo server

TEST_F(HttpsTest, TheDemoServerAnswersTheDemoWorkstation) {
    LoopbackServer demo(dir_->path() + "/demo", dir_->path() + "/ca");
    QString error;
    ASSERT_TRUE(demo.Start({"--demo", "--port", "0"}, &error)) << error.toStdString();
    const QString query = "vrkn=7&plcn=3&vrkk=D3m0Wk5tKey7x3Q9bL2nR8vT4cY6hJ1p&pver=1.1.1.7";
    const QString port = QString::number(demo.Port());

    THttpsConnection c;
    c.SetPostData(query.toLatin1());
    QString hello;
    HttpsGetRequest(c, "Certificate Of QV", "QV", "127.0.0.1", "/sync/hello?" + query, demo.Port(), hello);
    EXPECT_TRUE(hello.contains("<exchangeProtocol version=\"2\"/>")) << hello.toStdString();
    EXPECT_TRUE(hello.contains("<cdb host=\"127.0.0.1\" port=\"" + port + "\" path=\"/sync\"/>"));

    // The identity it hands out is the demo identity under the delivered default key,
    // naming the server itself.
    c.Path = "/sync/icod?" + query;
    ASSERT_TRUE(c.ConnectToHttpsServer("GET"));
    ASSERT_TRUE(c.SendHttpsRequest());
    const auto ini = platform::InstallSettings::FromFile(CORVANE_SOURCE_DIR "/delivery/Corvane.ini");
    const QByteArray identity =
        AesCfb8(TCipherDirection::Decrypt, c.ReadResponseData(),
                ini.Required("Cipher", "DefaultKey").toLatin1(), ini.Required("Cipher", "IV").toLatin1());
    const QString text = QString::fromUtf8(identity);
    EXPECT_TRUE(text.contains("<identity Name=\"i.cod\"")) << text.toStdString();
    EXPECT_TRUE(text.contains("<vrkNumber>7</vrkNumber>"));
    EXPECT_TRUE(text.contains("<NumLocale>3</NumLocale>"));
    EXPECT_TRUE(text.contains("<url>https://127.0.0.1:" + port + "/</url>"));

    const struct {
        const char* path;
        const char* holds;
    } answers[] = {{"/sync/version", "<certificate>"},
                   {"/sync/version", "<version name=\"program\" url=\"/sync/update/Ardmoor-1.1.1.8.zip\""},
                   {"/sync/changes", "<changes/>"}};
    for (const auto& a : answers) {
        c.Path = a.path + QStringLiteral("?") + query;
        ASSERT_TRUE(c.ConnectToHttpsServer("GET"));
        ASSERT_TRUE(c.SendHttpsRequest());
        EXPECT_TRUE(c.ReadResponseText().contains(a.holds)) << a.path;
    }
    c.Path = "/sync/save";
    c.SetPostData((query + "&certBody=%3CdataPacket%2F%3E").toLatin1());
    ASSERT_TRUE(c.ConnectToHttpsServer("POST"));
    ASSERT_TRUE(c.SendHttpsRequest());
    EXPECT_TRUE(c.ReadResponseText().contains("<status>0</status>"));

    // Another workstation's key gets the error packet.
    c.SetPostData("vrkn=7&plcn=3&vrkk=wrong&pver=1.1.1.7");
    HttpsGetRequest(c, "Certificate Of QV", "QV", "127.0.0.1", "/sync/hello?vrkn=7&plcn=3&vrkk=wrong",
                    demo.Port(), hello);
    EXPECT_TRUE(hello.contains("<dataPacket name=\"authfailed\">")) << hello.toStdString();
}

// ------------------------------------------------------------------------------ the object

TEST(HttpsConnectionObject, DefaultsServerNameAndPortChecks) {
    THttpsConnection c;
    EXPECT_EQ(c.UserAgent, "agent of the Palvaro");
    EXPECT_EQ(c.StoreKind, 0);
    EXPECT_EQ(c.Port, 443);
    EXPECT_EQ(c.Flags, 0x84C00000u);
    EXPECT_EQ(c.Context, 0u);
    EXPECT_EQ(c.Headers, "Content-Type: application/x-www-form-urlencoded");
    EXPECT_TRUE(c.ServerName().isEmpty());
    EXPECT_TRUE(c.PostData().isEmpty());
    EXPECT_EQ(c.LastError(), 0u);

    c.SetServerName("central.example");
    const struct {
        const char* name;
        const char* message;
    } bad[] = {{"host:8443", "[Set ServerName]: found symbol \":\""},
               {"host/path", "[Set ServerName]: found symbol \"/\""},
               {"h/o:st", "[Set ServerName]: found symbol \"/\""}}; // the slash is looked for first
    for (const auto& b : bad) {
        try {
            c.SetServerName(b.name);
            ADD_FAILURE() << b.name;
        } catch (const EmhHttpsException& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(b.message));
        }
        EXPECT_EQ(c.ServerName(), "central.example");
    }

    for (int port : {-1, 65536, 100000}) {
        c.Port = port;
        EXPECT_THROW(c.ConnectToHttpsServer("GET"), ERangeError) << port;
    }

    // Nothing opened: nothing to send or read.
    THttpsConnection idle;
    EXPECT_FALSE(idle.SendHttpsRequest());
    EXPECT_EQ(idle.LastError(), 6u);
    EXPECT_TRUE(idle.ReadResponseText().isEmpty());

    // The body is the connection's own copy.
    QByteArray body = "a=1";
    c.SetPostData(body);
    body[0] = 'b';
    EXPECT_EQ(c.PostData(), "a=1");

    // Messages name the request without its query.
    c.Port = 8443;
    c.Path = "/sync/changes?vrkk=secret&x=1";
    EXPECT_EQ(c.AddressForMessages(), "https://central.example:8443/sync/changes");
}

} // namespace
