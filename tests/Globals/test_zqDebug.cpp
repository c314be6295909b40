// The event-log writer over the file sink, the current user's identity (checked against the
// system's own id and hostname tools), system error texts and the global mutex.

#include "zqDebug.h"
#include "TestFiles.h"

#include "EventLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace el = platform::eventlog;

namespace {

using qvtest::TestRoot;

// A Cyrillic source name checks that non-ASCII text survives the round trip through the file sink.
const QString kSource = QStringLiteral("Заключения ЮЭ");

// The first line a shell command prints.
QString CommandOutput(const char* command) {
    QByteArray out;
    // If popen fails, the result is an empty text.
    if (FILE* p = ::popen(command, "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p) != nullptr)
            out += buf;
        ::pclose(p);
    }
    // section(..., 0, 0) keeps the text before the first newline, which also drops the trailing
    // newline.
    return QString::fromLocal8Bit(out).section(QLatin1Char('\n'), 0, 0);
}

class EventLogWriter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("events.jsonl"));
        // The variable sends WriteEventLog's records to a JSON-lines file in the temporary folder,
        // which el::ReadFile reads back.
        qputenv(el::kFileSinkVariable, QFile::encodeName(path));
    }
    // Unset so that later tests don't write into a deleted folder.
    void TearDown() override { qunsetenv(el::kFileSinkVariable); }

    QTemporaryDir dir{TestRoot() + QStringLiteral("/zqdebug-XXXXXX")};
    QString path;
};

TEST_F(EventLogWriter, EntryWithoutStringsCarriesTheCurrentUser) {
    WriteEventLog(kSource, 4, 7, {}, 0x40000207);
    const QList<el::Record> read = el::ReadFile(path);
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].source, kSource);
    EXPECT_EQ(read[0].type, 4);
    EXPECT_EQ(read[0].category, 7);
    EXPECT_EQ(read[0].eventId, 0x40000207u);
    EXPECT_EQ(read[0].strings.size(), 0);
    // The record's user must equal the name that `id -un` prints, and its pid must be this
    // process.
    EXPECT_EQ(read[0].user, CommandOutput("id -un"));
    EXPECT_EQ(read[0].pid, ::getpid());
}

TEST_F(EventLogWriter, StringsKeepTheirOrder) {
    // A null QString in the middle must come back at the same position, between its neighbours.
    const QStringList strings = {QStringLiteral("uFormList.TFormList.aNewExecute"),
                                 QStringLiteral("[ErrorCode 5]"), QString(), QStringLiteral("последняя")};
    WriteEventLog(kSource, 1, 2, strings, 0x40000103);
    const QList<el::Record> read = el::ReadFile(path);
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].strings, strings);
    EXPECT_EQ(read[0].type, 1);
}

TEST_F(EventLogWriter, LoggerTakesTheCountOfStringsAndTheLowSixteenBitsOfTheType) {
    const QStringList three = {"a", "b", "c"};
    // The count limits the strings: 1 keeps the first, 0 and -1 keep none, and 9 keeps all three
    // with no padding. A type of 0x10004 is stored as its low 16 bits, 4.
    const struct {
        int count;
        int type;
        QStringList expected;
        int expectedType;
    } cases[] = {
        {3, 2, three, 2}, {1, 2, {"a"}, 2},   {0, 4, {}, 4},
        {-1, 4, {}, 4},   {9, 16, three, 16}, {3, 0x10004, three, 4},
    };
    for (const auto& c : cases) {
        // A new logger is made per case, and its records are expected in the file in case order,
        // which the index loop below relies on.
        TzqEventLoggerW logger(kSource);
        logger.ReportEvent(three, c.type, c.count, 0x40000101, 6);
    }
    const QList<el::Record> read = el::ReadFile(path);
    ASSERT_EQ(read.size(), static_cast<qsizetype>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].strings, cases[i].expected);
        EXPECT_EQ(read[i].type, cases[i].expectedType);
        EXPECT_EQ(read[i].category, 6);
    }
}

TEST(CurrentUser, IdentifierAccountAndDomain) {
    // The preset "old" values show that all three outputs are overwritten.
    QString sid = "old", account = "old", domain = "old";
    ASSERT_TRUE(GetCurrentUserSid(sid, account, domain));
    // The identifier is the fixed prefix followed by the numeric uid.
    EXPECT_EQ(sid, QStringLiteral("S-1-22-1-") + CommandOutput("id -u"));
    EXPECT_EQ(account, CommandOutput("id -un"));
    EXPECT_EQ(domain, CommandOutput("hostname"));
}

TEST(SysErrorMessage, TextsOfSystemNetworkAndInternetCodes) {
    EXPECT_EQ(SysErrorMessageW(0), QStringLiteral("Операция успешно завершена.\r\n"));

    // The lookup lands on the right entry (neighbours say something else).
    const struct {
        std::uint32_t code;
        const char16_t* word;
    } meaning[] = {
        {2, u"файл"},
        {3, u"путь"},
        {5, u"Доступ"},
        {32, u"занят"},
        {87, u"Параметр"},
        {183, u"существует"},
        {1008, u"маркер"},
        {2250, u"подключение"},
        {12002, u"ожидания"},
        {12007, u"разрешить"},
        {12029, u"установить"},
        {12030, u"прервано"},
        {12031, u"сброшено"},
        {12037, u"Срок"},
        {12038, u"имя"},
        {12044, u"клиента"},
        {12045, u"центром"},
        {12055, u"ошибки"},
        {12057, u"отозван"},
        {12152, u"разобрать"},
        {12157, u"защищённого"},
        {12169, u"недействителен"},
        {12175, u"декодировать"},
    };
    for (const auto& m : meaning) {
        SCOPED_TRACE(m.code);
        // The comparison ignores case, so the word may also start the sentence.
        EXPECT_TRUE(SysErrorMessageW(m.code).contains(QString::fromUtf16(m.word), Qt::CaseInsensitive))
            << SysErrorMessageW(m.code).toStdString();
    }
}

TEST(SysErrorMessage, EveryCodeTheProgramsMeetHasOneSentenceEndedByCrLf) {
    std::vector<std::uint32_t> codes = {0, 2, 3, 5, 32, 87, 183, 1008, 2250, 12110, 12111};
    // 12035 is left out of this range.
    for (std::uint32_t c = 12001; c <= 12057; ++c)
        if (c != 12035) // no such code
            codes.push_back(c);
    for (std::uint32_t c = 12130; c <= 12138; ++c)
        codes.push_back(c);
    for (std::uint32_t c = 12150; c <= 12175; ++c)
        codes.push_back(c);

    QSet<QString> seen;
    for (std::uint32_t code : codes) {
        SCOPED_TRACE(code);
        const QString text = SysErrorMessageW(code);
        ASSERT_TRUE(text.endsWith(QStringLiteral(".\r\n"))) << text.toStdString();
        // chopped(2) removes the CRLF, so body keeps the final full stop and is never empty for
        // at(0).
        const QString body = text.chopped(2);
        EXPECT_FALSE(body.contains('\r') || body.contains('\n'));
        EXPECT_FALSE(body.startsWith(' ') || body.at(0).isLower());
        // No two codes may share the same text.
        EXPECT_FALSE(seen.contains(text)) << "two codes share the text " << text.toStdString();
        seen.insert(text);
    }
}

TEST(SysErrorMessage, CodesWithoutTextGiveAnEmptyText) {
    // 12000, 12058 and 12176 lie just outside the covered ranges, and 12035 is the gap inside one
    // of them.
    for (std::uint32_t code : {7u, 2100u, 2999u, 12000u, 12035u, 12058u, 12176u, 999999u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(SysErrorMessageW(code).isEmpty());
    }
}

QString UniqueMutexName() {
    static std::atomic<int> n{0};
    // The pid and a counter make each name unique across processes and calls, so the first
    // creation always finds it new.
    return QStringLiteral("Global\\{zqdebug-test-%1-%2}").arg(::getpid()).arg(++n);
}

TEST(GlobalMutex, NewThenTakenInThisAndAnotherProcess) {
    const QString name = UniqueMutexName();
    ASSERT_EQ(CreateGlobalMutex(name), 0u);
    // Creating the same name a second time returns 183 instead of 0.
    EXPECT_EQ(CreateGlobalMutex(name), 183u);
    EXPECT_EQ(CreateGlobalMutex(UniqueMutexName()), 0u);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports the result through its exit status. _exit skips the child's atexit and
    // test teardown, and & 0xFF fits the 8 status bits, which leaves 183 unchanged.
    if (pid == 0)
        ::_exit(static_cast<int>(CreateGlobalMutex(name) & 0xFF));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 183);
}

} // namespace
