// The installer program as it is built, run as a child process from a program folder, on packages
// written by Python's zipfile and then patched to lie about a member: its size, its check sum,
// or sizes no disk holds. A lying package is refused with one message and every file of the
// folder stays byte for byte as it was; an honest package of the same content is installed.

#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using qvtest::ReadFile;
using qvtest::WriteFile;

// Writes the support package at path with Python's zipfile: its five members, "QVMain.doc"
// holding content bytes, then patched as lie says:
//   "none"     nothing;
//   "size"     the sizes of "QVMain.doc" in its local header and in the central directory
//              say `declared` bytes (the data and their check sum stay those of the content);
//   "crc"      the check sum of "QVMain.doc" in both places is wrong;
//   "space"    both places say `declared` bytes as a ZIP64 size.
const char* const kCraft = R"(
import struct, sys, zipfile
path, lie, content_size, declared = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
members = [("Corvane.chm", b"new help"), ("QVMain.doc", (bytes(range(251)) * (content_size // 251 + 1))[:content_size]),
           ("QVNext.doc", b"new next"), ("Количество заключений формы QV.xls", b"new statistics"),
           ("список заключений.xls", b"new list")]
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in members:
        info = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, "w", force_zip64=(lie == "space" and name == "QVMain.doc")) as f:
            f.write(data)
    target = z.getinfo("QVMain.doc")
    local_at = target.header_offset
    if lie == "space":
        # The central directory is written from the member's record at the close.
        target.file_size = declared
raw = bytearray(open(path, "rb").read())
end = raw.rfind(b"PK\x05\x06")
central_at = struct.unpack_from("<I", raw, end + 16)[0]
if central_at == 0xFFFFFFFF:
    locator = raw.rfind(b"PK\x06\x07")
    end64 = struct.unpack_from("<Q", raw, locator + 8)[0]
    central_at = struct.unpack_from("<Q", raw, end64 + 48)[0]
at = central_at
while raw[at:at + 4] == b"PK\x01\x02":
    name_len, extra_len, comment_len = struct.unpack_from("<HHH", raw, at + 28)
    if raw[at + 46:at + 46 + name_len] == b"QVMain.doc":
        central = at
    at += 46 + name_len + extra_len + comment_len
assert raw[local_at:local_at + 4] == b"PK\x03\x04"
if lie == "size":
    struct.pack_into("<I", raw, local_at + 22, declared)
    struct.pack_into("<I", raw, central + 24, declared)
elif lie == "crc":
    crc = struct.unpack_from("<I", raw, local_at + 14)[0] ^ 0x5A5A5A5A
    struct.pack_into("<I", raw, local_at + 14, crc)
    struct.pack_into("<I", raw, central + 16, crc)
elif lie == "space":
    name_len = struct.unpack_from("<H", raw, local_at + 26)[0]
    extra = local_at + 30 + name_len
    assert struct.unpack_from("<HH", raw, extra) == (1, 16)
    struct.pack_into("<Q", raw, extra + 4, declared)
open(path, "wb").write(raw)
# What a reader we did not write makes of it.
with zipfile.ZipFile(path) as z:
    print(z.getinfo("QVMain.doc").file_size)
)";

// How the installer's lines to the user begin on its standard error.
const QByteArray kSaid = "Kessly: ";

class KesslyProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        folder = root.path() + "/Corvane";
        for (const QString& f :
             {folder + "/data", folder + "/DownLoad", folder + "/Palvaro", folder + "/ProgramData"})
            ASSERT_TRUE(QDir().mkpath(f));
        QFile::remove(folder + "/Kessly");
        ASSERT_TRUE(QFile::copy(QStringLiteral(KESSLY_PROGRAM), folder + "/Kessly"));
        ASSERT_TRUE(QFile::setPermissions(folder + "/Kessly",
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        WriteFile(folder + "/Corvane.chm", "old help");
        WriteFile(folder + "/data/QVMain.doc", "old main template");
        WriteFile(folder + "/data/QVNext.doc", "old next template");
        WriteFile(folder + "/data/список заключений.xls", "old list");
    }

    // Crafts the package DownLoad/s.zip; returns the size Python's zipfile reads for QVMain.doc.
    qint64 Craft(const QString& lie, qint64 contentSize, qint64 declared) {
        QProcess python;
        python.start("python3", {"-c", kCraft, folder + "/DownLoad/s.zip", lie, QString::number(contentSize),
                                 QString::number(declared)});
        EXPECT_TRUE(python.waitForFinished(60000));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        return python.readAllStandardOutput().trimmed().toLongLong();
    }

    // Every file below the root with its bytes.
    QMap<QString, QByteArray> Files() const {
        QMap<QString, QByteArray> out;
        QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            out.insert(QDir(root.path()).relativeFilePath(path), ReadFile(path));
        }
        return out;
    }

    struct TOutcome {
        bool finished = false;
        int exitCode = -1;
        QString message; // the first line the installer told the user
    };
    // Runs the installer on the one support entry. It ends by itself after installing (it then
    // pauses 2 s before it starts the workstation, which is not there); a message box it shows
    // would wait for the user, so once its text is out the process is ended.
    TOutcome Install() {
        TOutcome outcome;
        QProcess kessly;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", root.path() + "/config");
        kessly.setProcessEnvironment(env);
        kessly.setWorkingDirectory(folder);
        kessly.start(folder + "/Kessly", {"support%/sync/update/s.zip*2"});
        EXPECT_TRUE(kessly.waitForStarted(10000));
        QByteArray said;
        QElapsedTimer waited;
        waited.start();
        // Up to the installer's own wait for a workstation that still runs, and more.
        while (waited.elapsed() < 90000) {
            if (kessly.waitForFinished(100)) {
                outcome.finished = true;
                break;
            }
            said += kessly.readAllStandardError();
            if (said.contains(kSaid) && said.indexOf('\n', said.indexOf(kSaid)) >= 0)
                break;
        }
        said += kessly.readAllStandardError();
        if (!outcome.finished) {
            kessly.kill();
            kessly.waitForFinished(10000);
        } else {
            outcome.exitCode = kessly.exitCode();
        }
        const qsizetype at = said.indexOf(kSaid);
        if (at >= 0) {
            const QByteArray line = said.mid(at + kSaid.size());
            outcome.message = QString::fromUtf8(line.left(line.indexOf('\n')));
        }
        return outcome;
    }

    QTemporaryDir root{qvtest::TestRoot() + "/kessly-program-XXXXXX"};
    QString folder;
};

TEST_F(KesslyProgram, APackageThatLiesAboutAMemberIsRefusedAndChangesNothing) {
    const qint64 free = QStorageInfo(root.path()).bytesAvailable();
    ASSERT_GT(free, 0);
    const qint64 beyond = std::max<qint64>(free * 2, qint64(1) << 40);
    const struct {
        const char* name;
        const char* lie;
        qint64 content;
        qint64 declared;
        QString message;
    } cases[] = {
        {"64 MB of data and check sum under a declared size of 1000 bytes", "size", 64 * 1024 * 1024, 1000,
         "Обновление не установлено: пакет s.zip повреждён (файл QVMain.doc)"},
        {"a wrong check sum", "crc", 5000, 0,
         "Обновление не установлено: пакет s.zip повреждён (файл QVMain.doc)"},
        {"declared sizes no disk holds", "space", 5000, beyond,
         "Обновление не установлено: для пакета s.zip не хватает места на диске (нужно "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 readBack = Craft(c.lie, c.content, c.declared);
        if (std::string(c.lie) != "crc") {
            EXPECT_EQ(readBack, c.declared) << "Python's zipfile reads the lie";
        }
        const QMap<QString, QByteArray> before = Files();

        const TOutcome outcome = Install();

        EXPECT_FALSE(outcome.finished)
            << "the installer ended without a word, exit code " << outcome.exitCode;
        EXPECT_TRUE(outcome.message.startsWith(c.message)) << outcome.message.toStdString();
        if (std::string(c.lie) == "space") {
            // The declared size and the four small members, against what the disk has free.
            const QString needed = outcome.message.mid(c.message.size()).section(' ', 0, 0);
            EXPECT_GT(needed.toLongLong(), beyond);
            EXPECT_LT(needed.toLongLong(), beyond + 1000);
            EXPECT_TRUE(outcome.message.contains(" байт, свободно ")) << outcome.message.toStdString();
        }
        const QMap<QString, QByteArray> after = Files();
        EXPECT_EQ(after.keys(), before.keys()) << "no file written, none left behind";
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            EXPECT_TRUE(after.value(it.key()) == it.value()) << it.key().toStdString() << " changed";
    }
}

TEST_F(KesslyProgram, AnHonestPackageOfTheSameContentIsInstalled) {
    const qint64 size = 64 * 1024 * 1024;
    ASSERT_EQ(Craft("none", size, 0), size);

    const TOutcome outcome = Install();

    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.message, QString());
    QByteArray expected(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        expected[i] = char(i % 251);
    EXPECT_TRUE(ReadFile(folder + "/data/QVMain.doc") == expected);
    EXPECT_EQ(ReadFile(folder + "/Corvane.chm"), "new help");
    EXPECT_EQ(ReadFile(folder + "/data/список заключений.xls"), "new list");
}

} // namespace
