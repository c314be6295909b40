// The event log: the JSON-lines file sink (fields, no strings, processes writing at once), the
// reader of that file, and the journal path, received by a stand-in journal socket in a mount
// namespace of its own.

#include "EventLog.h"
#include "Exception.h"
#include "TestFiles.h"

#include "SelfExec.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <map>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <vector>

namespace el = platform::eventlog;

namespace {

using qvtest::TestRoot;

constexpr const char* kTagVariable = "CORVANE_TEST_TAG";
constexpr int kLinesPerWriter = 300;
// A source name outside ASCII, so both sinks must carry it as UTF-8 and give it back unchanged.
const QString kSource = QStringLiteral("Заключения ЮЭ");

// A long text (well above a pipe buffer) so that a line written in pieces would show.
QString Payload(const QString& tag) {
    // 3000 characters at two bytes each give 6000 bytes before the tag, and the reader test
    // compares the whole text for each writer.
    return QString(3000, QChar(0x0416)) + tag; // 'Ж' takes two bytes in UTF-8
}

// A warning whose strings hold a quote, a backslash, a newline and an empty string; the tests
// compare what is read back with these values.
el::Record Sample() {
    el::Record r;
    r.source = kSource;
    r.type = el::kWarning;
    r.category = 2;
    r.eventId = 0x40000812;
    r.strings = {QStringLiteral("/home/a \"b\"\\c"), QStringLiteral("строка 1\nстрока 2"), QString()};
    r.user = QStringLiteral("tester");
    return r;
}

// Splits one datagram of the journal's native protocol into its fields.
bool ParseJournalDatagram(const QByteArray& d, std::map<std::string, QByteArray>& fields) {
    // Walks the datagram one field at a time, with i at the start of the next field, and returns
    // false on any cut.
    qsizetype i = 0;
    while (i < d.size()) {
        const qsizetype nl = d.indexOf('\n', i);
        // A field with no closing newline means the datagram ends early.
        if (nl < 0)
            return false;
        const QByteArray head = d.mid(i, nl - i);
        const qsizetype eq = head.indexOf('=');
        // In the plain form NAME=value the value runs to the newline, so it cannot hold one
        // itself.
        if (eq >= 0) {
            fields[head.left(eq).toStdString()] = head.mid(eq + 1);
            i = nl + 1;
        } else { // NAME \n <64-bit little-endian size> <value> \n
            // In the binary form the name line is followed by eight size bytes, which must all be
            // present.
            if (nl + 1 + 8 > d.size())
                return false;
            quint64 size = 0;
            // Reads from the most significant byte at index 7 down to index 0; bytes 05 00 00 00
            // 00 00 00 00 give a size of 5.
            for (int b = 7; b >= 0; --b)
                size = (size << 8) | static_cast<quint8>(d[nl + 1 + b]);
            const qsizetype start = nl + 1 + 8;
            // The first test keeps d[start + size] in range, and the value must end in exactly one
            // newline.
            if (start + static_cast<qsizetype>(size) + 1 > d.size() || d[start + size] != '\n')
                return false;
            // A field that appears twice keeps its last value in the map.
            fields[head.toStdString()] = d.mid(start, static_cast<qsizetype>(size));
            i = start + static_cast<qsizetype>(size) + 1;
        }
    }
    return true;
}

// Child: writes kLinesPerWriter entries into the file sink as soon as its input ends.
int AppendChild() {
    // The parent sets the tag per child, and every entry carries it as its first string.
    const QString tag = QString::fromUtf8(std::getenv(kTagVariable));
    selfexec::Say("ready");
    // The child writes only after the parent closes its input, so both writers start at nearly the
    // same moment and their writes overlap.
    selfexec::WaitForEndOfInput();
    for (int i = 0; i < kLinesPerWriter; ++i) {
        el::Record r;
        r.source = kSource;
        r.type = el::kInformation;
        r.eventId = 0x40000101;
        // The index in the second string lets the reader check that the entries of one writer keep
        // their order.
        r.strings = {tag, QString::number(i), Payload(tag)};
        el::Write(r);
    }
    selfexec::Say("done");
    return 0;
}

// Child: hides the real journal behind a private /run, writes once with no journal there, then
// binds a journal socket of its own and reports the fields of each entry it receives.
int JournalChild() {
    ::unsetenv(el::kFileSinkVariable);
    // Without root, a user namespace makes the mounts allowed; the private remount keeps them out
    // of the parent's view, and the tmpfs hides the real /run. Any failure reports "skip" and
    // exits 0, so the parent skips the test.
    if (::unshare(::geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
        selfexec::Say("skip");
        return 0;
    }
    ::mkdir("/run/systemd", 0755);
    ::mkdir("/run/systemd/journal", 0755);

    el::Write(Sample()); // nobody listens: the entry is lost quietly
    // Reached only if Write returned without a socket to send to.
    selfexec::Say("no journal survived");

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strcpy(sa.sun_path, "/run/systemd/journal/socket");
    // Binding creates the socket file at the path the journal sink sends to.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        selfexec::Say("bind failed");
        return 1;
    }
    // This order must match the priorities the parent expects for each entry.
    const int types[] = {el::kWarning,     el::kSuccess,      el::kError,
                         el::kInformation, el::kAuditSuccess, el::kAuditFailure};
    for (int t : types) {
        el::Record r = Sample();
        if (t != el::kWarning) { // the rest carry no strings and no user
            r.strings.clear();
            r.user.clear();
        }
        r.type = t;
        el::Write(r);
        pollfd p{fd, POLLIN, 0};
        // Waits at most ten seconds for the datagram of this entry.
        if (::poll(&p, 1, 10000) != 1) {
            selfexec::Say("nothing received");
            return 1;
        }
        // The buffer is 1 MiB, and each datagram is read into it once.
        std::vector<char> buf(1 << 20);
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        std::map<std::string, QByteArray> fields;
        if (n <= 0 || !ParseJournalDatagram(QByteArray(buf.data(), n), fields)) {
            selfexec::Say("bad datagram");
            return 1;
        }
        selfexec::Say("entry");
        // Values go out hex-encoded, so newlines and raw bytes survive the line-based channel; the
        // parent decodes them with fromHex.
        for (const auto& [k, v] : fields)
            selfexec::Say(k + " " + v.toHex().toStdString());
    }
    // Tells the parent that all six entries have been reported.
    selfexec::Say("end");
    return 0;
}

// Each mode name is one given to Spawn; an unknown name exits with code 3.
int ChildMain(const std::string& mode) {
    if (mode == "append")
        return AppendChild();
    if (mode == "journal")
        return JournalChild();
    return 3;
}

// Runs during static initialization, before any test, so a spawned child can take its mode path;
// the tests only name the variable so that it is kept.
const bool childHandled = selfexec::RunChildModeIfAsked(&ChildMain);

class EventLogFile : public ::testing::Test {
protected:
    void SetUp() override {
        (void)childHandled;
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("events.jsonl"));
        // The sink reads its file from this variable, so every Write in these tests lands in a
        // fresh temporary folder.
        qputenv(el::kFileSinkVariable, QFile::encodeName(path));
    }
    // Cleared so that tests that follow do not write into a folder that is gone.
    void TearDown() override { qunsetenv(el::kFileSinkVariable); }

    QByteArray Contents() const {
        QFile f(path);
        // A file that was never written reads as empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir{TestRoot() + QStringLiteral("/eventlog-XXXXXX")};
    QString path;
};

TEST_F(EventLogFile, OneEntryIsOneJsonLineWithEveryField) {
    // The bounds are widened by a millisecond, because the written time keeps only milliseconds.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    el::Write(Sample());
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);

    const QByteArray raw = Contents();
    ASSERT_TRUE(raw.endsWith('\n'));
    // A single newline means the newline inside the second string was escaped.
    ASSERT_EQ(raw.count('\n'), 1) << "one entry, one line";
    QJsonParseError err{};
    const QJsonObject o = QJsonDocument::fromJson(raw, &err).object();
    ASSERT_EQ(err.error, QJsonParseError::NoError);

    // keys() is sorted, so the list is alphabetical, and equality also rules out any extra field.
    EXPECT_EQ(o.keys(), (QStringList{"category", "id", "pid", "source", "strings", "time", "type", "user"}));
    EXPECT_EQ(o.value("source").toString(), kSource);
    // The id is written as a 0x-prefixed hex string, not as a number.
    EXPECT_EQ(o.value("id").toString(), "0x40000812");
    EXPECT_EQ(o.value("type").toInt(), 2);
    EXPECT_EQ(o.value("category").toInt(), 2);
    EXPECT_EQ(o.value("user").toString(), "tester");
    EXPECT_EQ(o.value("pid").toInteger(), ::getpid());
    EXPECT_EQ(o.value("strings").toArray().toVariantList(),
              (QVariantList{"/home/a \"b\"\\c", QStringLiteral("строка 1\nстрока 2"), ""}));
    const QString time = o.value("time").toString();
    EXPECT_TRUE(time.endsWith('Z')) << time.toStdString();
    const QDateTime t = QDateTime::fromString(time, Qt::ISODateWithMs);
    // The trailing Z makes the parsed time UTC.
    EXPECT_EQ(t.timeSpec(), Qt::UTC);
    EXPECT_TRUE(t >= before && t <= after) << time.toStdString();

    // The reader gives the same entry back.
    const QList<el::Record> read = el::ReadFile(path);
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].source, kSource);
    EXPECT_EQ(read[0].eventId, 0x40000812u);
    EXPECT_EQ(read[0].type, el::kWarning);
    EXPECT_EQ(read[0].category, 2);
    EXPECT_EQ(read[0].strings, Sample().strings);
    EXPECT_EQ(read[0].user, "tester");
    EXPECT_EQ(read[0].pid, ::getpid());
    EXPECT_EQ(read[0].time, t);
}

TEST_F(EventLogFile, EntriesAppendAndAnEntryWithoutStringsHasNone) {
    el::Record r;
    r.source = kSource;
    r.type = el::kInformation;
    r.category = 7;
    r.eventId = 0x40000207;
    el::Write(r);
    // The largest 32-bit id must come back whole as an unsigned value.
    r.eventId = 0xFFFFFFFF;
    r.strings = {QStringLiteral("x")};
    el::Write(r);

    // An entry without strings still writes the field, as an empty array.
    EXPECT_TRUE(Contents().contains("\"strings\":[]"));
    const QList<el::Record> read = el::ReadFile(path);
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0].eventId, 0x40000207u);
    EXPECT_EQ(read[0].strings.size(), 0);
    EXPECT_EQ(read[0].category, 7);
    EXPECT_EQ(read[1].eventId, 0xFFFFFFFFu);
    EXPECT_EQ(read[1].strings, QStringList{"x"});
}

TEST_F(EventLogFile, TwoProcessesWritingAtOnceDoNotInterleave) {
    selfexec::Child a =
        selfexec::Spawn("append", {{el::kFileSinkVariable, path.toStdString()}, {kTagVariable, "A"}});
    selfexec::Child b =
        selfexec::Spawn("append", {{el::kFileSinkVariable, path.toStdString()}, {kTagVariable, "B"}});
    ASSERT_EQ(a.ReadLine(), "ready");
    ASSERT_EQ(b.ReadLine(), "ready");
    // Closing both inputs one after the other releases the two writers together.
    a.CloseInput();
    b.CloseInput();
    EXPECT_EQ(a.ReadLine(60000), "done");
    EXPECT_EQ(b.ReadLine(60000), "done");
    const qint64 pidA = a.pid, pidB = b.pid;
    ASSERT_EQ(a.Wait(), 0);
    ASSERT_EQ(b.Wait(), 0);

    const QList<el::Record> read = el::ReadFile(path); // throws on a broken line
    ASSERT_EQ(read.size(), 2 * kLinesPerWriter);
    std::map<QString, int> next;
    for (const el::Record& r : read) {
        ASSERT_EQ(r.strings.size(), 3);
        const QString tag = r.strings[0];
        ASSERT_TRUE(tag == "A" || tag == "B");
        EXPECT_EQ(r.pid, tag == "A" ? pidA : pidB);
        // A writer's counter starts at 0 on first use and rises by one for each of its entries.
        EXPECT_EQ(r.strings[1].toInt(), next[tag]++) << "entries of one writer keep their order";
        EXPECT_EQ(r.strings[2], Payload(tag));
    }
    EXPECT_EQ(next["A"], kLinesPerWriter);
    EXPECT_EQ(next["B"], kLinesPerWriter);
}

TEST_F(EventLogFile, AFileThatCannotBeWrittenLosesTheEntryQuietly) {
    // The parent folder does not exist, so Write must neither throw nor create it.
    const QString missing = dir.filePath(QStringLiteral("no-such-folder/events.jsonl"));
    qputenv(el::kFileSinkVariable, QFile::encodeName(missing));
    el::Write(Sample());
    EXPECT_FALSE(QFile::exists(missing));
}

TEST_F(EventLogFile, ReaderRefusesBrokenFiles) {
    // A missing file is read as no entries, not as an error.
    EXPECT_TRUE(el::ReadFile(dir.filePath(QStringLiteral("never-written.jsonl"))).isEmpty());

    el::Write(Sample());
    const QByteArray good = Contents();
    const struct {
        const char* what;
        QByteArray contents;
    } cases[] = {
        {"last line cut", good + good.left(good.size() / 2)},
        {"not JSON", good + "garbage\n"},
        {"empty line", good + "\n" + good},
        {"field missing", QByteArray(good).replace("\"user\"", "\"usr\"")},
        {"bad id", QByteArray(good).replace("0x40000812", "40000812")},
    };
    // Each case overwrites the file with its contents and expects the reader to throw.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.contents);
        f.close();
        EXPECT_THROW(el::ReadFile(path), Exception);
    }
}

TEST(EventLogJournal, FieldsReachTheJournalSocket) {
    (void)childHandled;
    selfexec::Child c = selfexec::Spawn("journal");
    std::string line = c.ReadLine();
    // The child could not build its namespace here.
    if (line == "skip")
        GTEST_SKIP() << "no private mount namespace can be made here";
    ASSERT_EQ(line, "no journal survived");

    std::vector<std::map<std::string, QByteArray>> entries;
    // An empty line ends the loop as well as "end", so a child that stops early is caught by the
    // check below.
    while (!(line = c.ReadLine()).empty() && line != "end") {
        if (line == "entry") {
            entries.emplace_back();
            continue;
        }
        // A field line must follow an "entry" header.
        ASSERT_FALSE(entries.empty()) << line;
        const size_t sp = line.find(' ');
        ASSERT_NE(sp, std::string::npos) << line;
        entries.back()[line.substr(0, sp)] =
            QByteArray::fromHex(QByteArray::fromStdString(line.substr(sp + 1)));
    }
    ASSERT_EQ(line, "end");
    ASSERT_EQ(c.Wait(), 0);
    ASSERT_EQ(entries.size(), 6u);

    auto& w = entries[0];
    EXPECT_EQ(QString::fromUtf8(w["EVENT_SOURCE"]), kSource);
    EXPECT_EQ(w["EVENT_ID"], "0x40000812");
    EXPECT_EQ(w["EVENT_TYPE"], "2");
    EXPECT_EQ(w["EVENT_CATEGORY"], "2");
    EXPECT_EQ(w["EVENT_STRING1"], "/home/a \"b\"\\c");
    EXPECT_EQ(QString::fromUtf8(w["EVENT_STRING2"]), QStringLiteral("строка 1\nстрока 2"));
    // An empty string is still sent as a field, and no field is added past the last string.
    EXPECT_EQ(w.count("EVENT_STRING3"), 1u);
    EXPECT_EQ(w["EVENT_STRING3"], "");
    EXPECT_EQ(w.count("EVENT_STRING4"), 0u);
    EXPECT_EQ(w["EVENT_USER"], "tester");
    const QString message = QString::fromUtf8(w["MESSAGE"]);
    // MESSAGE stays on one line; the newline in the second string shows up as a space.
    EXPECT_FALSE(message.contains('\n')) << message.toStdString();
    EXPECT_TRUE(message.contains(kSource) && message.contains("0x40000812") &&
                message.contains(QStringLiteral("строка 1 строка 2")))
        << message.toStdString();

    // Priorities by type: warning, success, error, information, audit success, audit failure.
    const char* priorities[] = {"4", "6", "3", "6", "6", "5"};
    // Entry i was written with the i-th type in the child's list.
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i]["PRIORITY"], QByteArray(priorities[i])) << "entry " << i;
    // Entries after the first were written with no strings and no user, so those fields must be
    // absent.
    for (size_t i = 1; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].count("EVENT_STRING1"), 0u) << "entry " << i;
        EXPECT_EQ(entries[i].count("EVENT_USER"), 0u) << "entry " << i;
    }
}

} // namespace
