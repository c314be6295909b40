// Remembered passwords protected for the user: round trips, values that must not unprotect,
// the key kept by a real Secret Service (gnome-keyring on a private D-Bus of the test), and the
// user-only key file where no Secret Service answers. The stored forms are read back with
// Python's own AES-GCM under the key that secret-tool or the key file shows.
//
// The session bus is one per process, so every case with its own bus runs in a child process.

#include "UserProtect.h"
#include "TestFiles.h"

#include "Exception.h"
#include "PrivateSecretService.h"
#include "SelfExec.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using qvtest::ReadFile;
using qvtest::TestRoot;

// ---- child processes ------------------------------------------------------------------------

std::string ReadAllInput() {
    std::string all;
    char buf[4096];
    while (true) {
        // A return of 0 is end of input, which the child only sees once the parent closes its end
        // of the pipe, as RunChild does with CloseInput after writing. A read interrupted by a
        // signal is retried; any other error ends reading with what has arrived so far.
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n == 0)
            return all;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return all;
        }
        all.append(buf, size_t(n));
    }
}

// "protect": the standard input is the text (UTF-8); answers "ok <stored>" or "fail".
// "unprotect": the standard input is the stored form; answers "ok <text as base64 UTF-8>" or "no".
int ChildMain(const std::string& mode) {
    // The whole input is read before any work starts. A parent must therefore close the child's
    // input before it waits for the answer line, or both sides wait on each other.
    const QString input = QString::fromStdString(ReadAllInput());
    try {
        if (mode == "protect") {
            selfexec::Say("ok " + userprotect::Protect(input).toStdString());
            return 0;
        }
        if (mode == "unprotect") {
            // The "untouched" value tells two failed unprotections apart: one that left the output
            // alone answers "no", and one that wrote into it answers "no, but changed".
            // UnprotectAs accepts only the first.
            QString plain = QStringLiteral("untouched");
            if (userprotect::Unprotect(input, plain))
                selfexec::Say("ok " + plain.toUtf8().toBase64().toStdString());
            else
                selfexec::Say(plain == QStringLiteral("untouched") ? "no" : "no, but changed");
            return 0;
        }
    } catch (const Exception& e) {
        // A thrown Exception is reported as "fail <message>" with exit code 0, so the parent sees
        // the message when its "ok" prefix check fails, not a crash.
        selfexec::Say(std::string("fail ") + e.what());
        return 0;
    }
    // An unknown mode exits with 3, which RunChild's exit-code check reports.
    return 3;
}

// Runs during static initialization, before any test, and hands ChildMain to selfexec as the
// handler for the modes spawned below.
const bool childHandled = selfexec::RunChildModeIfAsked(&ChildMain);

// A user of the workstation: own data folder and session bus address.
struct User {
    // Becomes XDG_DATA_HOME for the child; the key file lives under it.
    QString dataHome;
    // Becomes DBUS_SESSION_BUS_ADDRESS for the child.
    std::string bus;

    std::map<std::string, std::string> Environment() const {
        return {{"XDG_DATA_HOME", dataHome.toStdString()}, {"DBUS_SESSION_BUS_ADDRESS", bus}};
    }
    QString KeyFile() const { return dataHome + "/Corvane/userprotect.key"; }
};

struct Answer {
    std::string line;
    // Wall time from before the spawn until the child has exited, so it includes process start-up.
    qint64 ms = 0;
};

Answer RunChild(const User& user, const std::string& mode, const QString& input) {
    QElapsedTimer timer;
    timer.start();
    selfexec::Child c = selfexec::Spawn(mode, user.Environment());
    const QByteArray bytes = input.toUtf8();
    // Loops over partial writes. A failed write stops the loop, and the child then sees truncated
    // input.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(c.in, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    // Must come before ReadLine, because the child answers only after it reaches end of input.
    c.CloseInput();
    // The 0 is overwritten after Wait, so the time covers the child's whole life.
    Answer a{c.ReadLine(), 0};
    EXPECT_EQ(c.Wait(), 0) << mode;
    a.ms = timer.elapsed();
    return a;
}

QString ProtectAs(const User& user, const QString& plain) {
    const Answer a = RunChild(user, "protect", plain);
    // rfind(prefix, 0) == 0 is a prefix test. For example, "ok uprot1:abc" passes and "no" fails.
    EXPECT_EQ(a.line.rfind("ok uprot1:", 0), 0u) << a.line;
    // Drops the "ok " prefix, so "ok uprot1:abc" gives "uprot1:abc". A line of three characters or
    // fewer gives an empty string, and the test continues after the failed expectation.
    return a.line.size() > 3 ? QString::fromStdString(a.line.substr(3)) : QString();
}

// The text that the child recovered, or nullopt when it did not unprotect.
std::optional<QString> UnprotectAs(const User& user, const QString& stored) {
    const Answer a = RunChild(user, "unprotect", stored);
    if (a.line.rfind("ok ", 0) == 0)
        return QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromStdString(a.line.substr(3))));
    // Any other answer, such as "no, but changed" or "fail …", fails here and still yields
    // nullopt.
    EXPECT_EQ(a.line, "no");
    return std::nullopt;
}

// Deciphers stored forms with Python's AES-GCM, each under the key given beside it as base64
// (one Python run for all, since it starts slowly); nullopt where Python refuses.
std::vector<std::optional<QString>>
PythonDecipher(const std::vector<std::pair<QByteArray, QString>>& values) {
    // Each input line is "<base64 key> <stored>". The stored form is split at its first colon. The
    // decoded body holds a 12-byte nonce followed by the ciphertext with its tag, and the prefix
    // plus colon (for example "uprot1:") is the associated data. The plaintext is UTF-16LE and is
    // re-encoded as UTF-8 base64. Any exception prints "refused", so one bad value does not stop
    // the others.
    static const char* script = R"(
import base64, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
for line in sys.stdin.read().splitlines():
    key, stored = line.split(' ', 1)
    try:
        prefix, body = stored.split(':', 1)
        raw = base64.b64decode(body, validate=True)
        text = AESGCM(base64.b64decode(key, validate=True)).decrypt(raw[:12], raw[12:], (prefix + ':').encode())
        print('ok ' + base64.b64encode(text.decode('utf-16-le').encode('utf-8')).decode())
    except Exception:
        print('refused')
)";
    QByteArray input;
    for (const auto& [key, stored] : values)
        input += key.trimmed() + ' ' + stored.toUtf8() + '\n';
    QProcess p;
    p.start("python3", {"-c", script});
    p.write(input);
    p.waitForBytesWritten(30000);
    p.closeWriteChannel();
    std::vector<std::optional<QString>> texts;
    // If Python times out or exits with an error (for example, when the cryptography module cannot
    // be imported), the result is an empty vector, so the caller's comparison fails as well.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << p.readAllStandardError().toStdString();
        return texts;
    }
    // Only lines starting with "ok " or equal to "refused" count. The empty piece after the last
    // newline is skipped.
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (line.startsWith("ok "))
            texts.push_back(QString::fromUtf8(QByteArray::fromBase64(line.mid(3))));
        else if (line == "refused")
            texts.push_back(std::nullopt);
    }
    EXPECT_EQ(texts.size(), values.size());
    // Pads with nullopt or truncates so that entry i always lines up with values[i] in the
    // caller's comparison.
    texts.resize(values.size());
    return texts;
}

mode_t ModeOf(const QString& path) {
    struct stat st {};
    // The mask keeps the permission and special bits and drops the file type. The value mode_t(-1)
    // after a failed stat never equals 0600 or 0700, so a missing file fails the check.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// ---- buses ----------------------------------------------------------------------------------

using secretservice::PrivateBus;
using secretservice::PrivateKeyring;

// The key as the Secret Service itself shows it.
QByteArray StoredKey(const PrivateKeyring& keyring) {
    // These attributes must match the ones the library stores the key under, or the lookup finds
    // nothing.
    return keyring.Lookup({"application", "Corvane", "purpose", "userprotect"});
}

// A socket that takes connections and never says a word: a session bus that hangs.
class SilentBus {
public:
    // Connections are queued in the listen backlog of 16 without ever being accepted or answered,
    // so a client's handshake waits until it gives up.
    explicit SilentBus(const QString& dir) {
        const QByteArray path = QFile::encodeName(dir + "/silent");
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // a{} zeroes sun_path, so the copied path stays terminated as long as it is shorter than
        // sun_path.
        std::memcpy(a.sun_path, path.constData(), size_t(path.size()));
        // If bind or listen fails, address_ stays empty, which the test asserts against.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0)
            address_ = "unix:path=" + path.toStdString();
    }
    ~SilentBus() { ::close(fd_); }
    const std::string& Address() const { return address_; }

private:
    int fd_ = -1;
    std::string address_;
};

class UserProtectTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    // Creates the folder on demand, so each name gives its own subfolder inside the temporary
    // directory.
    QString Dir(const QString& name) const {
        const QString d = dir_.path() + "/" + name;
        QDir().mkpath(d);
        return d;
    }
    // Only the parent of "<name>/data" is created here.
    User UserWithBus(const QString& name, const std::string& bus) const { return {Dir(name) + "/data", bus}; }
    // Nothing is bound at this path, so connecting fails with a missing socket rather than
    // hanging.
    std::string NoBus() const { return "unix:path=" + (dir_.path() + "/no-bus").toStdString(); }

    QTemporaryDir dir_{TestRoot() + "/userprotect-XXXXXX"};
};

// The repeated unit is 29 characters, so the text is 5,800 UTF-16 units.
const QString kLong = QStringLiteral("Пароль эксперта & секрет=%20 ").repeated(200);

// The texts every back end must carry through unchanged.
const std::vector<QString>& RoundTripTexts() {
    static const std::vector<QString> texts = {
        QString(),
        QStringLiteral("Пароль-Эксперта_Ёё"),
        kLong,
        QStringLiteral("&=%"),
    };
    return texts;
}

// ---- in this process, without a bus: the key file ------------------------------------------

class UserProtectFileTest : public UserProtectTest {
protected:
    void SetUp() override {
        UserProtectTest::SetUp();
        // Set in this process before any Protect call, so the library finds no bus and uses the
        // key file.
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(NoBus()));
        UseDataHome("user");
    }
    void TearDown() override {
        // Unset so that later tests in the same process do not inherit this user.
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // Switching the data home mid-test gives a second user with a separate key file.
    void UseDataHome(const QString& name) {
        qputenv("XDG_DATA_HOME", QFile::encodeName(Dir(name) + "/data"));
    }
};

TEST_F(UserProtectFileTest, RoundTripsEveryText) {
    std::vector<QString> texts = RoundTripTexts();
    // 0xD800 followed by 'x' is not a valid pair. Getting it back unchanged means the text keeps
    // its exact UTF-16 units.
    texts.push_back(QString(QChar(0xD800)) + QStringLiteral("x")); // an unpaired surrogate stays as it is
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(20).toStdString());
        const QString stored = userprotect::Protect(text);
        EXPECT_TRUE(stored.startsWith("uprot1:"));
        // contains() of an empty string is true for any string, so the empty case checks for \x01
        // instead, which neither the prefix nor base64 can hold.
        EXPECT_FALSE(stored.contains(text.isEmpty() ? QStringLiteral("\x01") : text));
        QString back = QStringLiteral("untouched");
        ASSERT_TRUE(userprotect::Unprotect(stored, back));
        EXPECT_EQ(back, text);
        // Two protections of the same text must differ.
        EXPECT_NE(userprotect::Protect(text), stored) << "each protection takes a fresh nonce";
    }
}

TEST_F(UserProtectFileTest, ValuesThatDoNotUnprotectLeaveTheTextAlone) {
    const QString good = userprotect::Protect(QStringLiteral("пароль"));
    QString tampered = good;
    // Replaces a character near the end with another base64 letter.
    tampered[tampered.size() - 5] = tampered[tampered.size() - 5] == QChar('A') ? QChar('B') : QChar('A');
    // Made under the "other" user's key file; the next line switches back.
    UseDataHome("other");
    const QString othersValue = userprotect::Protect(QStringLiteral("пароль"));
    UseDataHome("user");

    // protectedForm: the value is a ciphertext (never a text to use), not one stored as typed.
    const struct {
        const char* what;
        QString stored;
        bool protectedForm;
    } cases[] = {
        {"a value stored as typed earlier", QStringLiteral("пароль"), false},
        {"a typed value that looks like base64", QStringLiteral("cGFyb2xs"), false},
        {"empty", QString(), false},
        {"the prefix alone", QStringLiteral("uprot1:"), true},
        {"not base64", QStringLiteral("uprot1:!!!!"), true},
        {"too short for nonce and tag", QStringLiteral("uprot1:") + QByteArray(20, 'x').toBase64(), true},
        {"non-ASCII after the prefix", QStringLiteral("uprot1:Пароль"), true},
        {"one character changed", tampered, true},
        {"another user's value", othersValue, true},
        {"another scheme's prefix", QStringLiteral("uprot2:") + good.mid(7), false},
    };
    // Each case must fail without touching the output. IsProtectedForm judges only the form: the
    // bare "uprot1:" prefix counts as protected, while a "uprot2:" prefix does not.
    for (const auto& c : cases) {
        QString plain = QStringLiteral("untouched");
        EXPECT_FALSE(userprotect::Unprotect(c.stored, plain)) << c.what;
        EXPECT_EQ(plain, QStringLiteral("untouched")) << c.what;
        EXPECT_EQ(userprotect::IsProtectedForm(c.stored), c.protectedForm) << c.what;
    }
    QString plain;
    EXPECT_TRUE(userprotect::Unprotect(good, plain));
    EXPECT_EQ(plain, QStringLiteral("пароль"));
    EXPECT_TRUE(userprotect::IsProtectedForm(good));

    // The key file gone: the value no longer unprotects, and is still known for a ciphertext.
    ASSERT_TRUE(QFile::remove(qEnvironmentVariable("XDG_DATA_HOME") + "/Corvane/userprotect.key"));
    // Removing the key makes unprotection fail, but IsProtectedForm still recognizes the value,
    // since it depends only on the value itself.
    plain = QStringLiteral("untouched");
    EXPECT_FALSE(userprotect::Unprotect(good, plain));
    EXPECT_EQ(plain, QStringLiteral("untouched"));
    EXPECT_TRUE(userprotect::IsProtectedForm(good));
}

TEST_F(UserProtectFileTest, ADamagedKeyFileIsRefusedNotReplaced) {
    // Creates the key file that the next block overwrites.
    const QString stored = userprotect::Protect(QStringLiteral("пароль"));
    const QString keyFile = qEnvironmentVariable("XDG_DATA_HOME") + "/Corvane/userprotect.key";
    {
        QFile f(keyFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("not a key\n");
    }
    QString plain = QStringLiteral("untouched");
    EXPECT_FALSE(userprotect::Unprotect(stored, plain));
    EXPECT_EQ(plain, QStringLiteral("untouched"));
    // Protect refuses instead of writing a new key, since a new key would leave values protected
    // under the old one unreadable. The next line checks that the file bytes are unchanged.
    EXPECT_THROW(userprotect::Protect(QStringLiteral("пароль")), EInOutError);
    EXPECT_EQ(ReadFile(keyFile), QByteArray("not a key\n"));
}

// ---- child processes: no Secret Service answers ------------------------------------------------

TEST_F(UserProtectTest, WithoutSecretServiceTheKeyLivesInAUserOnlyFile) {
    // A bus that answers but on which no Secret Service runs.
    PrivateBus emptyBus(Dir("empty-bus"));
    ASSERT_FALSE(emptyBus.Address().empty());
    SilentBus silent(Dir("silent-bus"));
    ASSERT_FALSE(silent.Address().empty());

    const struct {
        const char* what;
        std::string bus;
    } cases[] = {
        {"no session bus", NoBus()},
        {"a session bus without a Secret Service", emptyBus.Address()},
        {"a session bus that never answers", silent.Address()},
    };
    using Decipherings = std::vector<std::pair<QByteArray, QString>>;
    Decipherings byPython;
    std::vector<std::optional<QString>> expected;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const User user = UserWithBus(QString("user%1").arg(++n), c.bus);
        const Answer first = RunChild(user, "protect", QStringLiteral("Пароль&=%"));
        ASSERT_EQ(first.line.rfind("ok uprot1:", 0), 0u) << first.line;
        // The 8,000 ms limit includes process start-up. In the silent-bus case, it shows that the
        // library stops waiting for an answer.
        EXPECT_LT(first.ms, 8000) << "the wait for the Secret Service is bounded";
        const QString stored = QString::fromStdString(first.line.substr(3));

        EXPECT_EQ(ModeOf(user.KeyFile()), mode_t(0600));
        EXPECT_EQ(ModeOf(user.dataHome + "/Corvane"), mode_t(0700));
        // Hidden is included so that a leftover dot-file would also be counted.
        EXPECT_EQ(QDir(user.dataHome + "/Corvane").entryList(QDir::Files | QDir::Hidden).size(), 1)
            << "no temporary file is left";
        // Handed to Python as the base64 key, so the file must hold the key as base64 text.
        const QByteArray key = ReadFile(user.KeyFile());
        byPython.emplace_back(key, stored);
        expected.emplace_back(QStringLiteral("Пароль&=%"));

        // The next process uses the same key and leaves the file as it is.
        struct stat before {};
        ::stat(QFile::encodeName(user.KeyFile()).constData(), &before);
        // A second process reads the existing key; the stat taken before is compared afterwards.
        EXPECT_EQ(UnprotectAs(user, stored), QStringLiteral("Пароль&=%"));
        const QString second = ProtectAs(user, QStringLiteral("второй"));
        byPython.emplace_back(key, second);
        expected.emplace_back(QStringLiteral("второй"));
        struct stat after {};
        ::stat(QFile::encodeName(user.KeyFile()).constData(), &after);
        // The same inode means the file was not replaced, for example by a rename.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(ReadFile(user.KeyFile()), key);
    }
    // One Python run checks all six values: three cases, two values each.
    EXPECT_EQ(PythonDecipher(byPython), expected);
}

TEST_F(UserProtectTest, ProcessesStartingTogetherShareOneKeyFile) {
    const User user = UserWithBus("user", NoBus());
    std::vector<selfexec::Child> children;
    // All six children are started before any input is closed.
    for (int i = 0; i < 6; ++i) {
        children.push_back(selfexec::Spawn("protect", user.Environment()));
        (void)!::write(children.back().in, "общий", strlen("общий"));
    }
    // Closing the inputs in a separate loop releases all six children at about the same time.
    for (selfexec::Child& c : children)
        c.CloseInput();
    std::vector<QString> stored;
    for (selfexec::Child& c : children) {
        const std::string line = c.ReadLine();
        ASSERT_EQ(line.rfind("ok uprot1:", 0), 0u) << line;
        stored.push_back(QString::fromStdString(line.substr(3)));
        EXPECT_EQ(c.Wait(), 0);
    }
    // One key file deciphers every value, which shows the six processes agreed on a single key.
    const QByteArray key = ReadFile(user.KeyFile());
    std::vector<std::pair<QByteArray, QString>> byPython;
    for (const QString& s : stored)
        byPython.emplace_back(key, s);
    EXPECT_EQ(PythonDecipher(byPython),
              std::vector<std::optional<QString>>(stored.size(), QStringLiteral("общий")));
}

// ---- child processes: a Secret Service on a private bus ----------------------------------------

TEST_F(UserProtectTest, WithSecretServiceTheKeyIsKeptThere) {
    PrivateBus bus(Dir("bus"));
    ASSERT_FALSE(bus.Address().empty());
    PrivateKeyring keyring(Dir("keyring"), bus.Address());
    ASSERT_TRUE(keyring.Ready()) << "gnome-keyring did not come up on the private bus";

    const User user = UserWithBus("user", bus.Address());
    std::vector<std::pair<QByteArray, QString>> byPython;
    std::vector<std::optional<QString>> expected;
    // Each text goes through its own protect child and unprotect child.
    for (const QString& text : RoundTripTexts()) {
        SCOPED_TRACE(text.left(20).toStdString());
        const QString stored = ProtectAs(user, text);
        EXPECT_EQ(UnprotectAs(user, stored), text);
        byPython.emplace_back(StoredKey(keyring), stored);
        expected.emplace_back(text);
    }
    EXPECT_FALSE(QFile::exists(user.KeyFile())) << "no key file while the Secret Service keeps the key";
    const QByteArray key = StoredKey(keyring);
    // 32 raw bytes is a 256-bit AES key; its base64 form is 44 characters.
    EXPECT_EQ(QByteArray::fromBase64(key.trimmed()).size(), 32);
    const QString stored = ProtectAs(user, QStringLiteral("пароль"));
    EXPECT_EQ(StoredKey(keyring), key) << "the key is made once and reused";

    // Neither another user with a Secret Service of their own nor one with a key file reads it.
    PrivateBus otherBus(Dir("other-bus"));
    PrivateKeyring otherKeyring(Dir("other-keyring"), otherBus.Address());
    ASSERT_TRUE(otherKeyring.Ready());
    const User other = UserWithBus("other", otherBus.Address());
    // The other user's key deciphers that user's own value, but Python refuses it for the first
    // user's value (expected nullopt).
    byPython.emplace_back(StoredKey(otherKeyring), ProtectAs(other, QStringLiteral("x")));
    expected.emplace_back(QStringLiteral("x"));
    byPython.emplace_back(StoredKey(otherKeyring), stored);
    expected.emplace_back(std::nullopt);
    EXPECT_EQ(UnprotectAs(other, stored), std::nullopt);
    const User fileUser = UserWithBus("file-user", NoBus());
    ProtectAs(fileUser, QStringLiteral("x"));
    EXPECT_EQ(UnprotectAs(fileUser, stored), std::nullopt);
    // A plain text that was never protected does not unprotect.
    EXPECT_EQ(UnprotectAs(user, QStringLiteral("пароль")), std::nullopt) << "a value stored as typed";

    // A value protected under the key file earlier still unprotects once a Secret Service answers.
    const User movedIn{fileUser.dataHome, bus.Address()};
    // fileUser and movedIn share one data home, so a value protected through the key file must
    // still unprotect once a Secret Service is on the bus.
    const QString fromFile = ProtectAs(fileUser, QStringLiteral("из файла"));
    EXPECT_EQ(UnprotectAs(movedIn, fromFile), QStringLiteral("из файла"));

    // All keys and values collected above are checked in a single Python run.
    EXPECT_EQ(PythonDecipher(byPython), expected);
}

} // namespace
