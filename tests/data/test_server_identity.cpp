// The data module's side of the hello against the loopback central server over real TLS: the
// check of the hello answer, the error packet, the refresh of data/i.cod from the server
// entries and the choice of the entry of a synchronisation; no event or text for the user
// holds the workstation key or a request's query.

#include "DataFixture.h"
#include "TestFiles.h"
#include "TestApplication.h"

#include "CommonQV.h"
#include "uDataQV.h"

#include "Exception.h"
#include "InstallSettings.h"
#include "mhMsInternet.h"
#include "pvDCPcrypt.h"
#include "zqDebug.h"
#include "LoopbackServer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using platform::PromptKind;
using platform::eventlog::Record;

namespace {

using qvtest::TestRoot;

// The caller's place name, passed to each routine; it comes back as the first string of every
// event.
const QString kPlace = QStringLiteral("uFormSync.TFormSync.aStartExecute");
// POST data of the connection; it holds no key, while the key travels in the query.
const QByteArray kBody = "vrkn=5&plcn=23&pver=1.1.1.7";
// Messages thrown and shown when no entry yields a valid identity file, and when no entry
// qualifies as the synchronisation server.
const QString kFailedIcod = QStringLiteral("новый i.cod получить не удалось");
const QString kNoServer = QStringLiteral("Не найден подходящий адрес (url)");

// One application object for the process, needed by the QPlainTextEdit log of the fixture.
QApplication& App() {
    return qvtest::TestApplication<QApplication>("corvane-test");
}

// A port of 127.0.0.1 that is bound but not listening: it refuses connections while it lives.
class RefusingPort {
public:
    // Binding to port 0 lets the system pick a free loopback port, read back with getsockname;
    // with no listen call, connecting to it is refused. The port stays 0 if any step fails.
    RefusingPort() {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    // Closing the socket frees the port, so the refusal holds only while the object lives.
    ~RefusingPort() {
        if (socket_ >= 0)
            ::close(socket_);
    }
    int Port() const { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
};

// A scripted answer whose body is given as text.
QJsonObject Text(const QString& body) {
    return {{"body", body}};
}

// A scripted answer with binary bytes, carried as base64 because the script is JSON.
QJsonObject Bytes(const QByteArray& body) {
    return {{"body_base64", QString::fromLatin1(body.toBase64())}};
}

// A server entry of the hello; the port is text so a test can give one that is not a number, such
// as "44x".
QString Cdb(const QString& path, const QString& port, const QString& host = QStringLiteral("127.0.0.1")) {
    return QStringLiteral("<cdb host=\"%1\" port=\"%2\" path=\"%3\"/>").arg(host, port, path);
}

QString Cdb(const QString& path, int port, const QString& host = QStringLiteral("127.0.0.1")) {
    return Cdb(path, QString::number(port), host);
}

// A hello answer with protocol version 2 by default; an empty protocol argument leaves that node
// out.
QString Hello(const QString& children,
              const QString& protocol = QStringLiteral("<exchangeProtocol version=\"2\"/>")) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hello>") + protocol + children +
           QStringLiteral("<kel host=\"127.0.0.1\" port=\"1\" path=\"/kel\"/></hello>");
}

// An error answer: a dataPacket named authfailed holding the given elements.
QString ErrorPacket(const QString& inner) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><dataPacket name=\"authfailed\">") +
           inner + QStringLiteral("</dataPacket>");
}

// The identity the server sends: other values than those of the delivered file.
qvtest::Identity ServerIdentity() {
    // Each value differs from the delivered file, so a refresh shows in ChamberCode 9,
    // WorkstationNumber 41, the key, the name and UsersOld false.
    qvtest::Identity id;
    id.Ver = QStringLiteral("4");
    id.vrkNumber = QStringLiteral("9");
    id.NumLocale = QStringLiteral("41");
    id.vrkKey = QStringLiteral("Zx8Cv7Bn6Mq5Wr4Et3Yu2Io1Pa0Sd9Fg");
    id.url = QStringLiteral("https://127.0.0.1:9443/central/");
    id.vrkName = QStringLiteral("Новая палата \"Север\"");
    id.usersOld = QStringLiteral("False");
    return id;
}

// The identity as the server serves it: its XML enciphered into i.cod bytes.
QByteArray Enciphered(const qvtest::Identity& id) {
    return EncryptBytes(qvtest::IdentityXml(id), QByteArray());
}

QStringList Lines(const QPlainTextEdit& log) {
    const QString text = log.toPlainText();
    // An empty log gives no lines rather than one empty line.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList Targets(const LoopbackServer& server) {
    // The target, path and query, of every request the server received, in arrival order.
    QStringList targets;
    for (const QJsonObject& r : server.Requests())
        targets << r["target"].toString();
    return targets;
}

class ServerIdentityTest : public qvtest::DataFixture {
protected:
    // Two loopback TLS servers are started once for all tests in the same CA directory; the
    // second's certificate also names localhost so it can be reached by that host name.
    static void SetUpTestSuite() {
        App();
        qputenv("NO_PROXY", "*");
        qputenv("no_proxy", "*");
        dir_ = new QTemporaryDir(TestRoot() + QStringLiteral("/server-identity-XXXXXX"));
        ASSERT_TRUE(dir_->isValid());
        QString error;
        first_ = new LoopbackServer(dir_->path() + "/first", dir_->path() + "/ca");
        ASSERT_TRUE(first_->Start({}, &error)) << error.toStdString();
        second_ = new LoopbackServer(dir_->path() + "/second", dir_->path() + "/ca");
        ASSERT_TRUE(second_->Start({"--cert-names", "IP:127.0.0.1,DNS:localhost"}, &error))
            << error.toStdString();
    }

    static void TearDownTestSuite() {
        delete first_;
        delete second_;
        first_ = second_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }

    // The CA file is written into the installation settings and reloaded before the data module is
    // made; then the delivered identity's bytes are kept for ExpectIdentityUnchanged.
    void SetUp() override {
        DataFixture::SetUp();
        ASSERT_NE(first_, nullptr);
        // The installation trusts the servers' test CA.
        QFile ini(ProgramDir() + QStringLiteral("/Corvane.ini"));
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        QByteArray settings = ini.readAll();
        ini.close();
        // The settings must carry an empty ExtraCAFile line; the assert stops the test rather than
        // run connections that would not trust the test CA.
        ASSERT_TRUE(settings.contains("\nExtraCAFile=\n"));
        settings.replace("\nExtraCAFile=\n", "\nExtraCAFile=" + first_->CaFile().toUtf8() + "\n");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(settings);
        ini.close();
        platform::InstallSettings::Reload();

        WriteIdentity();
        dm_ = MakeDM();
        ASSERT_FALSE(BlockedMode);
        oldFile_ = IdentityBytes();
        // Both the delivered key and the key the server sends count as secrets for
        // ExpectNoSecrets.
        secrets_ << WorkstationKey << ServerIdentity().vrkKey.toLatin1();
        SetQuery();
        connection_.SetPostData(kBody);
        // Empty scripts clear the answers left on both servers by an earlier test.
        first_->WriteScript({});
        second_->WriteScript({});
    }

    void TearDown() override {
        // Checked after every test, while the events, log and prompts of that test are still at
        // hand.
        ExpectNoSecrets();
        dm_.reset();
        DataFixture::TearDown();
    }

    // The hello's query for the current workstation key, as a synchronisation makes it.
    void SetQuery() {
        // The key enters the query percent-encoded; the whole query also counts as a secret, so a
        // text echoing it fails the test.
        query_ = "vrkn=5&plcn=23&vrkk=" + QUrl::toPercentEncoding(WorkstationKey) + "&pver=1.1.1.7";
        secrets_ << query_;
    }

    QByteArray IdentityBytes() const {
        QFile file(DataDir() + QStringLiteral("/i.cod"));
        // A missing or unreadable file gives empty bytes.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The thrown message of the routine, empty when it returned.
    template <typename F> static QString Thrown(F&& routine) {
        try {
            routine();
        } catch (const Exception& e) {
            return e.Message();
        } catch (const std::exception& e) {
            return QStringLiteral("unexpected exception: ") + QString::fromUtf8(e.what());
        }
        return QString();
    }

    // The page's log as the data module sees it: its lines appended; none without a log.
    static TServerLog LogLines(QPlainTextEdit* log) {
        // No log gives an empty callback; the routines then show their texts as prompts, as the
        // tests without a log expect.
        if (log == nullptr)
            return {};
        return [log](const QString& line) { log->appendPlainText(line); };
    }

    QString UpdateIcod(const QString& hello, QPlainTextEdit* log) {
        return Thrown([&] { dm_->UpdateIcodFromServer(connection_, query_, hello, LogLines(log), kPlace); });
    }

    QString FindCdb(const QString& hello, QPlainTextEdit* log, QString& basePath) {
        return Thrown(
            [&] { dm_->FindCdbServer(connection_, query_, hello, LogLines(log), kPlace, basePath); });
    }

    // Compares the file bytes and the values of the delivered identity: chamber 5, workstation 23,
    // its key and name, and UsersOld true.
    void ExpectIdentityUnchanged() {
        EXPECT_EQ(IdentityBytes(), oldFile_);
        EXPECT_EQ(ChamberCode, 5);
        EXPECT_EQ(WorkstationNumber, 23);
        EXPECT_EQ(WorkstationKey, qvtest::Identity().vrkKey.toLatin1());
        EXPECT_EQ(ChamberName, qvtest::Identity().vrkName);
        EXPECT_TRUE(UsersOld);
    }

    // No event, log line or message box holds a secret or a request path with its query.
    void ExpectNoSecrets() {
        // Texts of events, the log and every prompt are searched without regard to letter case, so
        // an echo in other letter case or with lower-case hex escapes also fails.
        QStringList texts;
        for (const Record& r : Events())
            texts << r.strings;
        texts << log_.toPlainText();
        for (const auto& call : prompter.Calls())
            texts << call.text;
        for (const QString& text : texts) {
            for (const QByteArray& secret : secrets_)
                EXPECT_FALSE(text.contains(QString::fromLatin1(secret), Qt::CaseInsensitive))
                    << text.toStdString();
            // A request target with its query starts with icod? or version?, so neither may appear
            // in any text.
            EXPECT_FALSE(text.contains(QStringLiteral("icod?"))) << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("version?"))) << text.toStdString();
        }
    }

    // Shared by all tests of the suite: created in SetUpTestSuite and deleted in
    // TearDownTestSuite.
    static QTemporaryDir* dir_;
    static LoopbackServer* first_;
    static LoopbackServer* second_;

    std::unique_ptr<TDM> dm_;
    // The HTTPS connection the routines use; FindCdbServer leaves the chosen host and port on it.
    THttpsConnection connection_;
    QPlainTextEdit log_;
    QByteArray query_;
    QByteArray oldFile_;
    QList<QByteArray> secrets_;
};

QTemporaryDir* ServerIdentityTest::dir_ = nullptr;
LoopbackServer* ServerIdentityTest::first_ = nullptr;
LoopbackServer* ServerIdentityTest::second_ = nullptr;

// ------------------------------------------------------------------------------ paths

TEST_F(ServerIdentityTest, BasePathAndRequestTargetOfAnEntry) {
    // The base drops a first segment not starting with a slash, then one trailing slash: "a/b/c//"
    // loses "a" to "/b/c//" and one slash to "/b/c/"; "srv/" becomes "" and a path without any
    // slash stays as it is.
    const QPair<QString, QString> bases[] = {
        {"srv/sync/", "/sync"}, {"/sync", "/sync"}, {"sync", "sync"}, {"/sync/", "/sync"},
        {"a/b/c//", "/b/c/"},   {"/", ""},          {"", ""},         {"srv/", ""},
    };
    for (const auto& [path, base] : bases)
        EXPECT_EQ(ServerBasePath(path), base) << path.toStdString();

    const QPair<QString, QString> targets[] = {
        {"srv/sync/", "/sync/icod?"},
        {"/sync", "/sync/icod?"},
        {"sync", "sync/icod?"},
    };
    for (const auto& [path, target] : targets) {
        SCOPED_TRACE(path.toStdString());
        // Each run scripts /icod only; the target must be the base, then /icod?, then the query,
        // as "sync" without a leading slash shows.
        first_->WriteScript({{"/icod", Bytes(Enciphered(ServerIdentity()))}});
        EXPECT_EQ(UpdateIcod(Hello(Cdb(path, first_->Port())), &log_), QString());
        const auto requests = first_->Requests();
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0]["method"].toString(), "GET");
        EXPECT_EQ(requests[0]["target"].toString(), target + QString::fromLatin1(query_));
        // The body is the caller's.
        EXPECT_EQ(LoopbackServer::Body(requests[0]), kBody);
    }

    first_->WriteScript({{"/version", Text("<version><certificate>MIIB</certificate></version>")}});
    QString basePath;
    // FindCdbServer asks /version under the same base and returns that base through basePath.
    EXPECT_EQ(FindCdb(Hello(Cdb("srv/sync/", first_->Port())), &log_, basePath), QString());
    EXPECT_EQ(basePath, "/sync");
    EXPECT_EQ(Targets(*first_), QStringList{"/sync/version?" + QString::fromLatin1(query_)});
    EXPECT_TRUE(Events().isEmpty());
}

// ------------------------------------------------------------------------------ hello check

TEST_F(ServerIdentityTest, UnusableHelloAnswersEndTheRunWithTheirEvent) {
    // The message element inside the entry must never reach the log, because the hello is rejected
    // first.
    const QString entry = Cdb("/sync", first_->Port()) + "<message>не показывать</message>";
    const QString notXml = "<hello><exchangeProtocol version=\"2\"/>" + entry;
    const QString noProtocol = Hello(entry, QString());
    const QString hello = "\"hello\"";
    const QString wanted = "exchangeProtocol version=\"2\"";
    struct Case {
        const char* what;
        QString answer;
        uint32_t eventId;
        QStringList icodStrings;
        QStringList versionStrings;
        QString thrown;
    };
    const Case cases[] = {
        {"not XML",
         notXml,
         0x40007500,
         {kPlace, "\"hello\". Невнятный ответ сервера: ", notXml},
         {kPlace, "\"hello\". Невнятный ответ сервера: ", notXml},
         "Дефектный ответ на hello"},
        {"empty",
         "",
         0x40007500,
         {kPlace, "\"hello\". Невнятный ответ сервера: ", ""},
         {kPlace, "\"hello\". Невнятный ответ сервера: ", ""},
         "Дефектный ответ на hello"},
        {"no protocol node",
         noProtocol,
         0x40006500,
         {kPlace, "\"hello\"exchangeProtocol", noProtocol},
         {kPlace, hello, "exchangeProtocol"},
         "Узел exchangeProtocol не найден"},
        {"no version",
         Hello(entry, "<exchangeProtocol/>"),
         0x40006501,
         {kPlace, hello, wanted},
         {kPlace, hello, wanted},
         "Отсутствует версия протокола"},
        {"version not a number",
         Hello(entry, "<exchangeProtocol version=\"two\"/>"),
         0x40006501,
         {kPlace, hello, wanted},
         {kPlace, hello, wanted},
         "Отсутствует версия протокола"},
        {"version 3",
         Hello(entry, "<exchangeProtocol version=\"3\"/>"),
         0x40006502,
         {kPlace, hello, wanted, "3"},
         {kPlace, hello, wanted, "3"},
         "Версия протокола 3,а нужно только вторая"},
        {"version 1",
         Hello(entry, "<exchangeProtocol version=\"1\"/>"),
         0x40006502,
         {kPlace, hello, wanted, "1"},
         {kPlace, hello, wanted, "1"},
         "Версия протокола 1,а нужно только вторая"},
    };
    // The wildcard script would answer any target, so an empty request list shows that no request
    // was made at all.
    first_->WriteScript({{"*", Bytes(Enciphered(ServerIdentity()))}});
    for (const Case& c : cases) {
        // Each bad answer goes to both routines; only for a missing protocol node do their event
        // strings differ.
        for (const bool icod : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (icod ? " (icod)" : " (version)"));
            ClearEvents();
            log_.clear();
            // basePath starts non-empty so a write to it on failure would show.
            QString basePath = "unchanged";
            const QString thrown = icod ? UpdateIcod(c.answer, &log_) : FindCdb(c.answer, &log_, basePath);
            EXPECT_EQ(thrown, c.thrown);
            const auto events = Events();
            ASSERT_EQ(events.size(), 1);
            EXPECT_EQ(events[0].eventId, c.eventId);
            EXPECT_EQ(events[0].type, 1);
            EXPECT_EQ(events[0].category, 2);
            EXPECT_EQ(events[0].strings, icod ? c.icodStrings : c.versionStrings);
            // Nothing was asked of the server and nothing shown.
            EXPECT_TRUE(first_->Requests().isEmpty());
            EXPECT_TRUE(Lines(log_).isEmpty());
            EXPECT_EQ(basePath, "unchanged");
            ExpectIdentityUnchanged();
        }
    }
    EXPECT_TRUE(prompter.Calls().isEmpty());
}

// ------------------------------------------------------------------------------ error packet

TEST_F(ServerIdentityTest, GetErrorFromServerGivesTheReasonOfAnErrorPacket) {
    // A reason comes only from a dataPacket named authfailed, element name matched in exact letter
    // case; its message is found among other children, an empty or missing message gives " ", and
    // any other well-formed answer gives "", replacing the old value.
    const QPair<QString, QString> cases[] = {
        {ErrorPacket("<message>Неверный ключ станции</message>"), "Неверный ключ станции"},
        {ErrorPacket(""), " "},
        {ErrorPacket("<message/>"), " "},
        {ErrorPacket("<other>x</other><message>второй</message>"), "второй"},
        {"<dataPacket name=\"other\"><message>x</message></dataPacket>", ""},
        {"<dataPacket><message>x</message></dataPacket>", ""},
        {"<answer name=\"authfailed\"><message>x</message></answer>", ""},
        {"<datapacket name=\"authfailed\"><message>x</message></datapacket>", ""},
        {Hello(""), ""},
    };
    for (const auto& [answer, reason] : cases) {
        SCOPED_TRACE(answer.toStdString());
        QString message = "stale";
        TDM::GetErrorFromServer(answer, message);
        EXPECT_EQ(message, reason);
    }
    // Input that does not parse as XML throws, including an empty string and an unclosed element.
    for (const QString& notXml :
         {QString(), QStringLiteral("authfailed"), QStringLiteral("<dataPacket name=\"authfailed\">")}) {
        QString message;
        EXPECT_THROW(TDM::GetErrorFromServer(notXml, message), Exception) << notXml.toStdString();
    }
}

// ------------------------------------------------------------------------------ identity refresh

TEST_F(ServerIdentityTest, GoodEntryReplacesTheIdentityFileAndValues) {
    const QByteArray served = Enciphered(ServerIdentity());
    // The entry path "srv/sync/" has the base "/sync", so only this scripted target answers.
    first_->WriteScript({{"/sync/icod", Bytes(served)}});
    // Messages before and after the entry are both logged, in that order.
    const QString hello = Hello("<message>Добро пожаловать</message>" + Cdb("srv/sync/", first_->Port()) +
                                "<message>Обмен открыт</message>");
    EXPECT_EQ(UpdateIcod(hello, &log_), QString());

    // The served bytes are written unchanged, and the values below are read from them.
    EXPECT_EQ(IdentityBytes(), served);
    EXPECT_EQ(ChamberCode, 9);
    EXPECT_EQ(WorkstationNumber, 41);
    EXPECT_EQ(WorkstationKey, QByteArray("Zx8Cv7Bn6Mq5Wr4Et3Yu2Io1Pa0Sd9Fg"));
    EXPECT_EQ(ServerUrl, QByteArray("https://127.0.0.1:9443/central/"));
    EXPECT_EQ(ChamberName, QStringLiteral("Новая палата \"Север\""));
    EXPECT_FALSE(UsersOld);
    EXPECT_EQ(Lines(log_), (QStringList{"Добро пожаловать", "Обмен открыт"}));
    // Replaced in place: no temporary file stays behind.
    EXPECT_EQ(QDir(DataDir()).entryList(QDir::Files | QDir::Hidden), QStringList{"i.cod"});
    EXPECT_TRUE(Events().isEmpty());
    EXPECT_TRUE(prompter.Calls().isEmpty());
}

TEST_F(ServerIdentityTest, FailingEntriesAreSkippedUntilOneGivesAValidFile) {
    RefusingPort refusing;
    ASSERT_GT(refusing.Port(), 0);
    qvtest::Identity otherProgram = ServerIdentity();
    // Each variant changes one thing a served file is checked for: the program name, the file
    // name, a missing key, or missing encipherment.
    otherProgram.ARM = "Thornwick";
    qvtest::Identity otherName = ServerIdentity();
    otherName.Name = "k.cod";
    qvtest::Identity noKey = ServerIdentity();
    noKey.omit << "vrkKey";
    qvtest::Identity good = ServerIdentity();
    // The accepted file is told apart from the later one by chamber 12.
    good.vrkNumber = "12";
    const QString denied = ErrorPacket("<message>Станция заблокирована</message>");

    first_->WriteScript({
        {"/denied/icod", Text(denied)},
        {"/other/icod", Bytes(Enciphered(otherProgram))},
        {"/name/icod", Bytes(Enciphered(otherName))},
        {"/nokey/icod", Bytes(Enciphered(noKey))},
        {"/plain/icod", Bytes(qvtest::IdentityXml(good))},
        {"/good/icod", Bytes(Enciphered(good))},
        {"/after/icod", Bytes(Enciphered(ServerIdentity()))},
    });
    // Tried in order: the refused port and the non-numeric port each write an event without
    // reaching the first server, the denial logs its reason and an event, the next four files are
    // rejected without events, and the good one ends the search, so /after is never asked.
    const QString hello =
        Hello(Cdb("/refused", refusing.Port()) + Cdb("/badport", "44x") + Cdb("/denied", first_->Port()) +
              Cdb("/other", first_->Port()) + Cdb("/name", first_->Port()) + Cdb("/nokey", first_->Port()) +
              Cdb("/plain", first_->Port()) + Cdb("/good", first_->Port()) + Cdb("/after", first_->Port()));
    EXPECT_EQ(UpdateIcod(hello, &log_), QString());

    EXPECT_EQ(IdentityBytes(), Enciphered(good));
    EXPECT_EQ(ChamberCode, 12);
    EXPECT_EQ(WorkstationKey, good.vrkKey.toLatin1());
    const QString q = "icod?" + QString::fromLatin1(query_);
    // Six requests reach the first server: the refused entry goes to the other port and "44x"
    // makes no request.
    EXPECT_EQ(Targets(*first_), (QStringList{"/denied/" + q, "/other/" + q, "/name/" + q, "/nokey/" + q,
                                             "/plain/" + q, "/good/" + q}));
    EXPECT_EQ(Lines(log_), QStringList{"Станция заблокирована"});

    const auto events = Events();
    // Three events in entry order: connection refused, bad port, denial; the rejected files write
    // none.
    ASSERT_EQ(events.size(), 3);
    for (const Record& e : events) {
        EXPECT_EQ(e.eventId, 0x40007500u);
        EXPECT_EQ(e.type, 1);
        EXPECT_EQ(e.category, 2);
    }
    EXPECT_EQ(events[0].strings, (QStringList{kPlace, "/icod (Syn.SendHttpsRequest)",
                                              "[ErrorCode 12029]" + SysErrorMessageW(12029)}));
    EXPECT_EQ(events[1].strings, (QStringList{kPlace, "/icod", "'44x' is not a valid integer value"}));
    EXPECT_EQ(events[2].strings, (QStringList{kPlace, "\"icod\". ответ сервера: ", denied}));
    EXPECT_TRUE(prompter.Calls().isEmpty());
}

TEST_F(ServerIdentityTest, NoValidFileKeepsTheOldIdentity) {
    qvtest::Identity otherProgram = ServerIdentity();
    otherProgram.ARM = "Kessly";
    first_->WriteScript({
        {"/denied/icod", Text(ErrorPacket(""))},
        {"/other/icod", Bytes(Enciphered(otherProgram))},
        {"/garbage/icod", Bytes(QByteArray(300, '\x5a'))},
    });
    const QString entries =
        Cdb("/denied", first_->Port()) + Cdb("/other", first_->Port()) + Cdb("/garbage", first_->Port());
    // The same hello runs twice; requests accumulate, so the count is 3 after the run with a log
    // and 6 after the one without.
    for (const bool withLog : {true, false}) {
        SCOPED_TRACE(withLog ? "with log" : "without log");
        log_.clear();
        prompter.Clear();
        EXPECT_EQ(UpdateIcod(Hello(entries), withLog ? &log_ : nullptr), kFailedIcod);
        ExpectIdentityUnchanged();
        EXPECT_EQ(first_->Requests().size(), withLog ? 3 : 6);
        // The reason " " of the packet without a message, then the failure.
        const QStringList shown{" ", kFailedIcod};
        if (withLog) {
            EXPECT_EQ(Lines(log_), shown);
            EXPECT_TRUE(prompter.Calls().isEmpty());
        } else {
            EXPECT_TRUE(Lines(log_).isEmpty());
            EXPECT_EQ(prompter.TextsOf(PromptKind::ShowMessage), shown);
            EXPECT_EQ(prompter.Calls().size(), 2);
        }
    }
    // A hello without any server entry.
    prompter.Clear();
    // A hello without entries fails at once with the same message.
    EXPECT_EQ(UpdateIcod(Hello(""), nullptr), kFailedIcod);
    EXPECT_EQ(prompter.TextsOf(PromptKind::ShowMessage), QStringList{kFailedIcod});
    ExpectIdentityUnchanged();
}

// ------------------------------------------------------------------------------ entry choice

TEST_F(ServerIdentityTest, FindCdbServerTakesTheFirstEntryWithACertificate) {
    RefusingPort refusing;
    ASSERT_GT(refusing.Port(), 0);
    // The denial echoes the query, key included, HTML-escaped as XML text.
    const QString denied = ErrorPacket("<message>Ключ не принят</message><query>" +
                                       QString::fromLatin1(query_).toHtmlEscaped() + "</query>");
    first_->WriteScript({
        {"/denied/version", Text(denied)},
        {"/nocert/version", Text("<version><updates/></version>")},
        {"/broken/version", Text("<version><certificate>")},
        {"/later/version", Text("<version><certificate>MIIB</certificate></version>")},
    });
    second_->WriteScript({{"/good/version", Text("<version><certificate>MIIB</certificate></version>")}});
    // Tried in order: the denial, an answer without certificate, unclosed XML, the refused port,
    // then the good entry on the second server by host name; the entry after it is never asked.
    const QString hello =
        Hello(Cdb("/denied", first_->Port()) + Cdb("/nocert", first_->Port()) +
              Cdb("/broken", first_->Port()) + Cdb("/refused", refusing.Port()) +
              Cdb("srv/good/", second_->Port(), "localhost") + Cdb("/later", first_->Port()));
    QString basePath;
    EXPECT_EQ(FindCdb(hello, &log_, basePath), QString());

    EXPECT_EQ(basePath, "/good");
    // The chosen entry's host name and port are left on the connection.
    EXPECT_EQ(connection_.ServerName(), "localhost");
    EXPECT_EQ(connection_.Port, second_->Port());
    const QString q = "version?" + QString::fromLatin1(query_);
    EXPECT_EQ(Targets(*first_), (QStringList{"/denied/" + q, "/nocert/" + q, "/broken/" + q}));
    EXPECT_EQ(Targets(*second_), QStringList{"/good/" + q});
    EXPECT_EQ(Lines(log_), QStringList{"Ключ не принят"});

    const auto events = Events();
    // Only the denial and the refused port write events; the answer without certificate and the
    // broken XML write none.
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].eventId, 0x40000101u);
    EXPECT_EQ(events[0].type, 16);
    EXPECT_EQ(events[0].category, 2);
    // The answer echoed the query: the key in it is masked.
    QString masked = denied;
    masked.replace(QString::fromLatin1(QUrl::toPercentEncoding(WorkstationKey)), "***");
    // Makes sure the answer really held the encoded key, so the next check cannot pass trivially.
    ASSERT_NE(masked, denied);
    EXPECT_EQ(events[0].strings, QStringList{kPlace + " /version: " + masked});
    EXPECT_EQ(events[1].eventId, 0x40007500u);
    EXPECT_EQ(events[1].strings, (QStringList{kPlace, "/version (Syn.SendHttpsRequest)",
                                              "[ErrorCode 12029]" + SysErrorMessageW(12029)}));
    // The identity is not touched.
    ExpectIdentityUnchanged();
    EXPECT_TRUE(prompter.Calls().isEmpty());
}

TEST_F(ServerIdentityTest, FindCdbServerWithoutAQualifyingEntryFails) {
    first_->WriteScript({{"/nocert/version", Text("<version><updates/></version>")}});
    // The second entry has no script, so the server answers it with 404.
    const QString hello = Hello(Cdb("/nocert", first_->Port()) + Cdb("/missing", first_->Port()));
    for (const bool withLog : {true, false}) {
        SCOPED_TRACE(withLog ? "with log" : "without log");
        log_.clear();
        prompter.Clear();
        QString basePath = "unchanged";
        EXPECT_EQ(FindCdb(hello, withLog ? &log_ : nullptr, basePath), kNoServer);
        EXPECT_EQ(basePath, "unchanged");
        if (withLog) {
            EXPECT_EQ(Lines(log_), QStringList{kNoServer});
            EXPECT_TRUE(prompter.Calls().isEmpty());
        } else {
            EXPECT_TRUE(Lines(log_).isEmpty());
            EXPECT_EQ(prompter.TextsOf(PromptKind::ShowMessage), QStringList{kNoServer});
        }
    }
    // An entry answering 404 ("/missing") is of no use and writes no event.
    EXPECT_TRUE(Events().isEmpty());
}

// ------------------------------------------------------------------------------ texts shown

TEST_F(ServerIdentityTest, MessageLinesAreSeparatedByCrLf) {
    // CR, LF and CRLF each become CRLF, but an empty line between two LFs is dropped while one
    // between two CRs is kept: "a\n\nb" gives one break and "a\r\rb" two.
    const QPair<QString, QString> cases[] = {
        {"a\rb\nc\r\nd", "a\r\nb\r\nc\r\nd"},
        {"a\n\nb", "a\r\nb"},
        {"a\r\rb", "a\r\n\r\nb"},
        {"end\r", "end\r\n"},
        {"one line", "one line"},
        {"", ""},
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(ServerMessageLines(text), lines) << text.toStdString();

    // CR reaches the parsed text only as a character reference: a parser makes every literal
    // line end a LF.
    first_->WriteScript({{"/icod", Bytes(Enciphered(ServerIdentity()))}});
    // Each break splits a log line; "x\n\ny" gives x and y with no empty line between, and the
    // message after the entry is shown last.
    const QString hello = Hello("<message>a&#13;b\nc&#13;\nd</message><message>x\n\ny</message>" +
                                Cdb("/sync", first_->Port()) + "<message>одна</message>");
    EXPECT_EQ(UpdateIcod(hello, &log_), QString());
    EXPECT_EQ(Lines(log_), (QStringList{"a", "b", "c", "d", "x", "y", "одна"}));
}

TEST_F(ServerIdentityTest, ServerTextsEchoingTheKeyAreMasked) {
    // A key with characters that a query carries encoded.
    WorkstationKey = "S3cr3t+Key/Of=Workstation 7";
    // The raw key, its encoded form and its first word count as secrets, so even a partial echo
    // fails.
    secrets_ << WorkstationKey << QUrl::toPercentEncoding(WorkstationKey) << "S3cr3t";
    SetQuery();
    const QString raw = QString::fromLatin1(WorkstationKey);
    first_->WriteScript({
        {"/denied/icod", Text(ErrorPacket("<message>Ключ " + raw + " не принят</message><request>" +
                                          QString::fromLatin1(query_).toHtmlEscaped() + "</request>"))},
        {"/good/icod", Bytes(Enciphered(ServerIdentity()))},
    });
    // The hello message holds the key HTML-escaped; it is logged with the key masked.
    const QString hello = Hello("<message>для " + raw.toHtmlEscaped() + "</message>" +
                                Cdb("/denied", first_->Port()) + Cdb("/good", first_->Port()));
    EXPECT_EQ(UpdateIcod(hello, &log_), QString());
    // The hello's message and the denial's reason are both logged masked, in that order.
    EXPECT_EQ(Lines(log_), (QStringList{"для ***", "Ключ *** не принят"}));
    const auto events = Events();
    ASSERT_EQ(events.size(), 1);
    ASSERT_EQ(events[0].strings.size(), 3);
    // The request element echoing the query is masked inside the event's third string, and its
    // ampersands stay escaped.
    EXPECT_TRUE(
        events[0].strings[2].contains("<request>vrkn=5&amp;plcn=23&amp;vrkk=***&amp;pver=1.1.1.7</request>"))
        << events[0].strings[2].toStdString();
    // The request itself carried the key.
    EXPECT_EQ(Targets(*first_).size(), 2);
    // Only texts are masked: the request the server received still carried the real query.
    EXPECT_TRUE(Targets(*first_)[0].endsWith(QString::fromLatin1(query_)));
}

TEST(MaskKey, EveryFormARequestCarriesTheKeyInIsMasked) {
    // The key is a process-wide global, saved here and restored at the end; only EXPECT checks run
    // in between, so the restore always runs.
    const QByteArray saved = WorkstationKey;
    WorkstationKey = "Ab c-d~e.f_g/7";
    // As it stands, in any letter case; encoded as Python's urllib.parse.quote and quote_plus
    // encode it (unreserved marks kept); encoded with only letters and digits kept.
    const char* const forms[] = {"Ab c-d~e.f_g/7",
                                 "aB C-D~E.F_G/7",
                                 "Ab%20c-d~e.f_g%2F7",
                                 "Ab+c-d~e.f_g%2F7",
                                 "Ab+c%2Dd%7Ee%2Ef%5Fg%2F7",
                                 "Ab%20c%2Dd%7Ee%2Ef%5Fg%2F7",
                                 "ab%20c%2dd%7ee%2ef%5fg%2f7"};
    for (const char* form : forms)
        EXPECT_EQ(MaskKey(QStringLiteral("vrkk=%1&pver=1").arg(QString::fromLatin1(form))),
                  QStringLiteral("vrkk=***&pver=1"))
            << form;
    // A text holding the key without its last character is left as it is.
    EXPECT_EQ(MaskKey(QStringLiteral("Ab c-d~e.f_g/")), QStringLiteral("Ab c-d~e.f_g/"));
    WorkstationKey.clear();
    // With an empty key nothing is masked.
    EXPECT_EQ(MaskKey(QStringLiteral("Ab c-d~e.f_g/7")), QStringLiteral("Ab c-d~e.f_g/7"));
    WorkstationKey = saved;
}

} // namespace
