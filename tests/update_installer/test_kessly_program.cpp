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
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <unistd.h>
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

    // Every file below the root is as it was before: none written, changed or left behind.
    void ExpectUnchanged(const QMap<QString, QByteArray>& before) const {
        const QMap<QString, QByteArray> after = Files();
        EXPECT_EQ(after.keys(), before.keys()) << "no file written, none left behind";
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            EXPECT_TRUE(after.value(it.key()) == it.value()) << it.key().toStdString() << " changed";
    }

    struct TOutcome {
        bool finished = false;
        int exitCode = -1;
        QString message; // the first line the installer told the user
    };
    // Runs the installer on the entries (the one support entry unless told). It ends by itself
    // after installing (it then pauses 2 s before it starts the workstation); a message box it
    // shows would wait for the user, so once its text is out the process is ended, with signal.
    TOutcome Install(const QString& entries = "support%/sync/update/s.zip*2", int signal = SIGKILL) {
        TOutcome outcome;
        QProcess kessly;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", root.path() + "/config");
        // The workstation it starts writes its events there.
        env.insert("CORVANE_EVENT_LOG", root.path() + "/events.log");
        kessly.setProcessEnvironment(env);
        kessly.setWorkingDirectory(folder);
        kessly.start(folder + "/Kessly", {entries});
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
            ::kill(pid_t(kessly.processId()), signal);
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
        ExpectUnchanged(before);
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

// The programs as built: the importer, and the dialog library.
QByteArray BuiltProgram() {
    return ReadFile(THORNWICK_PROGRAM);
}
QByteArray BuiltLibrary() {
    return ReadFile(PVDIALOGS_LIBRARY);
}

// The files below the root named as staged copies are (".<target>.new-XXXXXX").
QStringList Staged(const QMap<QString, QByteArray>& files) {
    QStringList staged;
    for (const QString& path : files.keys()) {
        if (path.section('/', -1).startsWith('.') && path.contains(".new-"))
            staged << path;
    }
    return staged;
}

// Packages made for the workstations of another system have members of the same names, and
// damaged packages carry programs the kernel does not start or a program as the dialog library:
// the installer refuses the whole package before it replaces anything. The packages are written
// by Info-ZIP's zip.
TEST_F(KesslyProgram, APackageForAnotherSystemReplacesNothing) {
    const QByteArray program = BuiltProgram();
    ASSERT_TRUE(program.startsWith("\x7f"
                                   "ELF"));
    QByteArray otherMachine = program;
    // EM_X86_64 and EM_AARCH64: whichever this is not.
    const quint16 machine = quint16(uchar(program[18]) | uchar(program[19]) << 8);
    const quint16 other = machine == 62 ? 183 : 62;
    otherMachine[18] = char(other & 0xFF);
    otherMachine[19] = char(other >> 8);
    QByteArray windows = "MZ";
    windows += program.mid(2, 100000);
    // Heads of programs at fixed addresses the kernel does not start, and the importer as the
    // dialog library (the loader takes no program as a library).
    const auto with = [&](quint16 type, quint16 entrySize, quint16 count, quint64 tableAt) {
        QByteArray damaged = program;
        std::memcpy(damaged.data() + offsetof(Elf64_Ehdr, e_type), &type, 2);
        std::memcpy(damaged.data() + offsetof(Elf64_Ehdr, e_phentsize), &entrySize, 2);
        std::memcpy(damaged.data() + offsetof(Elf64_Ehdr, e_phnum), &count, 2);
        std::memcpy(damaged.data() + offsetof(Elf64_Ehdr, e_phoff), &tableAt, 8);
        return damaged;
    };
    Elf64_Ehdr built;
    std::memcpy(&built, program.constData(), sizeof built);
    const QByteArray noHeaders = with(ET_EXEC, built.e_phentsize, 0, built.e_phoff);
    const QByteArray apart = with(ET_EXEC, 64, built.e_phnum, built.e_phoff);
    const QByteArray beyond = with(ET_EXEC, built.e_phentsize, built.e_phnum, quint64(program.size()) + 4096);
    const QString notAProgram =
        "Обновление не установлено: пакет p.zip не подходит для этой системы (файл Ardmoor.exe не является "
        "программой этой системы)";
    const struct {
        const char* name;
        QString entries;
        QList<QPair<QString, QByteArray>> members;
        QString message;
    } cases[] = {
        {"a program that begins with MZ",
         "program%/sync/update/p.zip*1.1.1.8",
         {{"Ardmoor.exe", windows}},
         "Обновление не установлено: пакет p.zip не подходит для этой системы (файл Ardmoor.exe не является "
         "программой этой системы)"},
        {"a program of another machine",
         "program%/sync/update/p.zip*1.1.1.8",
         {{"Ardmoor.exe", otherMachine}},
         "Обновление не установлено: пакет p.zip не подходит для этой системы (файл Ardmoor.exe не является "
         "программой этой системы)"},
        {"a library as the program",
         "program%/sync/update/p.zip*1.1.1.8",
         {{"Ardmoor.exe", BuiltLibrary()}},
         "Обновление не установлено: пакет p.zip не подходит для этой системы (файл Ardmoor.exe не является "
         "программой этой системы)"},
        {"an importer that begins with MZ",
         "restorator%/sync/update/p.zip*4",
         {{"Thornwick.exe", windows}, {"QV.fr3", "<new/>"}, {"pvDialogs.dll", BuiltLibrary()}},
         "Обновление не установлено: пакет p.zip не подходит для этой системы (файл Thornwick.exe не "
         "является "
         "программой этой системы)"},
        {"a program at a fixed address without program headers",
         "program%/sync/update/p.zip*1.1.1.8",
         {{"Ardmoor.exe", noHeaders}},
         notAProgram},
        {"program headers 64 bytes apart", "program%/sync/update/p.zip*1.1.1.8", {{"Ardmoor.exe", apart}},
         notAProgram},
        {"program headers beyond the file", "program%/sync/update/p.zip*1.1.1.8", {{"Ardmoor.exe", beyond}},
         notAProgram},
        {"the importer as the dialog library",
         "restorator%/sync/update/p.zip*4",
         {{"Thornwick.exe", program}, {"QV.fr3", "<new/>"}, {"pvDialogs.dll", program}},
         "Обновление не установлено: пакет p.zip не подходит для этой системы (файл pvDialogs.dll не "
         "является библиотекой этой системы)"},
        {"a dialog library of another machine",
         "restorator%/sync/update/p.zip*4",
         {{"Thornwick.exe", program}, {"QV.fr3", "<new/>"}, {"pvDialogs.dll", otherMachine}},
         "Обновление не установлено: пакет p.zip не подходит для этой системы (файл pvDialogs.dll не "
         "является "
         "библиотекой этой системы)"},
    };
    WriteFile(folder + "/Ardmoor", "old program");
    WriteFile(folder + "/Thornwick", "old importer");
    WriteFile(folder + "/Palvaro/libpvDialogs.so", "old library");
    Craft("none", 1000, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(qvtest::WriteInfoZip(folder + "/DownLoad/p.zip", c.members));
        const QMap<QString, QByteArray> before = Files();

        // The support package before it is refused with the other.
        const TOutcome outcome = Install("support%/sync/update/s.zip*2," + c.entries);

        EXPECT_FALSE(outcome.finished)
            << "the installer ended without a word, exit code " << outcome.exitCode;
        EXPECT_EQ(outcome.message, c.message);
        ExpectUnchanged(before);
    }
}

TEST_F(KesslyProgram, ProgramsOfThisSystemAreInstalled) {
    const QByteArray program = BuiltProgram();
    const QByteArray library = BuiltLibrary();
    WriteFile(folder + "/Ardmoor", "old program");
    qvtest::WritePythonZip(folder + "/DownLoad/p.zip", {{"Ardmoor.exe", program}});
    qvtest::WritePythonZip(folder + "/DownLoad/r.zip", {{"Thornwick.exe", program},
                                                        {"QV.fr3", "<new/>"},
                                                        {"SearchReport.fr3", "<s/>"},
                                                        {"CertsCaption.fr3", "<c/>"},
                                                        {"pvDialogs.dll", library},
                                                        {"StorageCorvane.xml", "<x/>"}});

    const TOutcome outcome = Install("program%/sync/update/p.zip*1.1.1.8,restorator%/sync/update/r.zip*4");

    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.message, QString());
    EXPECT_TRUE(ReadFile(folder + "/Ardmoor") == program);
    EXPECT_TRUE(ReadFile(folder + "/Thornwick") == program);
    EXPECT_TRUE(ReadFile(folder + "/Palvaro/libpvDialogs.so") == library);
    EXPECT_EQ(ReadFile(folder + "/data/QV.fr3"), "<new/>");
    // The workstation it started is the new program (here the importer, which says it had no
    // command line and ends).
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(root.path() + "/events.log") && waited.elapsed() < 30000)
        QThread::msleep(100);
    EXPECT_TRUE(QFile::exists(root.path() + "/events.log")) << "the workstation was not started";
    QThread::msleep(500);
}

// The support package as the archivers write its Cyrillic names, both without the UTF-8 flag:
// in CP866 as the Windows archivers do (written here by hand), and in UTF-8 as Info-ZIP's zip does
// on Linux. Every member is installed, the two Cyrillic templates with the rest.
TEST_F(KesslyProgram, SupportPackagesOfWindowsAndLinuxArchiversAreInstalledWhole) {
    const QStringList names = {"Corvane.chm", "QVMain.doc", "QVNext.doc", "Количество заключений формы QV.xls",
                               "список заключений.xls"};
    const struct {
        const char* name;
        std::function<void(const QString& path, const QList<QPair<QString, QByteArray>>& members)> write;
    } cases[] = {
        {"CP866",
         [](const QString& path, const QList<QPair<QString, QByteArray>>& members) {
             QList<qvtest::TNamedMember> named;
             for (const auto& [name, data] : members)
                 named.append({name, qvtest::TZipName::Cp866, data});
             qvtest::WriteNamedZip(path, named);
         }},
        {"UTF-8 by /usr/bin/zip",
         [](const QString& path, const QList<QPair<QString, QByteArray>>& members) {
             qvtest::WriteInfoZip(path, members);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QPair<QString, QByteArray>> members;
        for (const QString& name : names)
            members.append({name, (name + " " + c.name).toUtf8()});
        const QString package = folder + "/DownLoad/s.zip";
        c.write(package, members);
        const QList<qvtest::TZipEntry> python = qvtest::ReadZipEntries(package);
        ASSERT_EQ(python.size(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            EXPECT_EQ(python[i].name, names[i]) << "as Python reads it";
            EXPECT_FALSE(python[i].marked || python[i].unicodePath) << names[i].toStdString();
        }

        const TOutcome outcome = Install();

        EXPECT_TRUE(outcome.finished) << outcome.message.toStdString();
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.message, QString());
        for (const auto& [name, data] : members) {
            const QString target = folder + (name == "Corvane.chm" ? "/" : "/data/") + name;
            EXPECT_EQ(ReadFile(target), data) << name.toStdString();
        }
    }
}

// A package whose member is not whole, as zip made it and then damaged (the packed data of
// 1,920 bytes gone, the declared size and check sum left), or whose program declares a ZIP64
// size no file has: the whole package is refused as damaged and no file changes.
TEST_F(KesslyProgram, APackageWithADamagedMemberReplacesNothing) {
    QByteArray next;
    for (int i = 0; i < 1920; ++i)
        next += char(i * 7 % 251);
    const QByteArray program = BuiltProgram().left(4096);
    WriteFile(folder + "/Ardmoor", "old program");
    const struct {
        const char* name;
        std::function<void()> make;
        QString entries;
        QString message;
    } cases[] = {
        {"a template whose data are gone",
         [&] {
             const QString package = folder + "/DownLoad/s.zip";
             qvtest::WriteInfoZip(package, {{"Corvane.chm", "new help"},
                                            {"QVMain.doc", "new main"},
                                            {"QVNext.doc", next},
                                            {"Количество заключений формы QV.xls", "new statistics"},
                                            {"список заключений.xls", "new list"}});
             const QString python = qvtest::EmptyMemberData(package, "QVNext.doc");
             EXPECT_TRUE(python.startsWith("Bad CRC-32")) << python.toStdString();
         },
         "support%/sync/update/s.zip*2", "Обновление не установлено: пакет s.zip повреждён (файл QVNext.doc)"},
        {"a program declaring 2^64 - 1 bytes",
         [&] {
             qvtest::WriteNamedZip(folder + "/DownLoad/p.zip",
                                   {{"Ardmoor.exe", qvtest::TZipName::Cp866, program, ~quint64(0)}});
         },
         "program%/sync/update/p.zip*1.1.1.8",
         "Обновление не установлено: пакет p.zip повреждён (файл Ardmoor.exe)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const QMap<QString, QByteArray> before = Files();

        const TOutcome outcome = Install(c.entries);

        EXPECT_FALSE(outcome.finished)
            << "the installer ended without a word, exit code " << outcome.exitCode;
        EXPECT_EQ(outcome.message, c.message);
        ExpectUnchanged(before);
    }
}

// Ended while its box about a missing member waits, by the user's session or by force, the
// installer leaves no staged copy of a member beside its target.
TEST_F(KesslyProgram, AnInstallerEndedAtItsMessageLeavesNoStagedCopy) {
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        WriteFile(folder + "/Corvane.chm", "old help");
        qvtest::WritePythonZip(folder + "/DownLoad/s.zip", {{"Corvane.chm", QByteArray(8 * 1024 * 1024, 'h')},
                                                            {"QVNext.doc", "new next"}});

        const TOutcome outcome = Install("support%/sync/update/s.zip*2", signal);

        EXPECT_FALSE(outcome.finished);
        EXPECT_EQ(outcome.message, "В архиве не обнаружен файл QVMain.doc");
        const QMap<QString, QByteArray> files = Files();
        EXPECT_EQ(Staged(files), QStringList());
        // What was found is in place before the user is told.
        EXPECT_TRUE(files.value("Corvane/Corvane.chm") == QByteArray(8 * 1024 * 1024, 'h'));
        EXPECT_EQ(files.value("Corvane/data/QVNext.doc"), "new next");
    }
}

// Writes a support package with Python's zipfile whose one member, Corvane.chm, is megabytes
// of zeros (a ZIP64 member): it takes the installer a while to write.
void WriteLargeHelp(const QString& path, int megabytes) {
    QProcess python;
    python.start("python3", {"-c",
                             "import sys, zipfile\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                             "    with z.open('Corvane.chm', 'w', force_zip64=True) as f:\n"
                             "        for _ in range(int(sys.argv[2])):\n"
                             "            f.write(bytes(1024 * 1024))\n",
                             path, QString::number(megabytes)});
    ASSERT_TRUE(python.waitForFinished(120000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
}

// Ended by a termination signal while it writes a large member, the installer removes what it
// staged and ends as the signal says.
TEST_F(KesslyProgram, AnInstallerEndedWhileItWritesLeavesNoStagedCopy) {
    ASSERT_NO_FATAL_FAILURE(WriteLargeHelp(folder + "/DownLoad/s.zip", 512));
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        QProcess kessly;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        kessly.setProcessEnvironment(env);
        kessly.setWorkingDirectory(folder);
        kessly.start(folder + "/Kessly", {"support%/sync/update/s.zip*2"});
        ASSERT_TRUE(kessly.waitForStarted(10000));
        // The staged copy appears as the member begins to be written; it takes a while to fill.
        bool seen = false;
        QElapsedTimer waited;
        waited.start();
        while (!seen && kessly.state() == QProcess::Running && waited.elapsed() < 90000) {
            seen = !Staged(Files()).isEmpty();
            if (!seen)
                QThread::msleep(1);
        }
        ASSERT_TRUE(seen) << "no staged copy was seen";
        ::kill(pid_t(kessly.processId()), signal);
        ASSERT_TRUE(kessly.waitForFinished(30000));

        EXPECT_EQ(kessly.exitStatus(), QProcess::CrashExit) << "ended by the signal";
        EXPECT_EQ(Staged(Files()), QStringList());
        EXPECT_EQ(ReadFile(folder + "/Corvane.chm"), "old help");
    }
}

// A static position-independent program names no interpreter, as a library does; it is a program
// of this system, and the installer puts it in place and starts it as the workstation.
TEST_F(KesslyProgram, AStaticPositionIndependentProgramIsInstalled) {
    qvtest::WriteFile(root.path() + "/build/main.c",
                      "#include <stdio.h>\nint main(void) { FILE* f = fopen(\"started\", \"w\"); return f ? 0 : 1; }\n");
    QProcess gcc;
    gcc.start("gcc", {"-static-pie", "-O2", "-o", root.path() + "/build/program", root.path() + "/build/main.c"});
    if (!gcc.waitForFinished(120000) || gcc.exitCode() != 0)
        GTEST_SKIP() << "gcc cannot build static position-independent programs here";
    const QByteArray program = ReadFile(root.path() + "/build/program");
    WriteFile(folder + "/Ardmoor", "old program");
    ASSERT_NO_FATAL_FAILURE(qvtest::WriteInfoZip(folder + "/DownLoad/p.zip", {{"Ardmoor.exe", program}}));

    const TOutcome outcome = Install("program%/sync/update/p.zip*1.1.1.8");

    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.message, QString());
    EXPECT_TRUE(ReadFile(folder + "/Ardmoor") == program);
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(folder + "/started") && waited.elapsed() < 30000)
        QThread::msleep(100);
    EXPECT_TRUE(QFile::exists(folder + "/started")) << "the new program was not started";
}

// The staged copies a killed installer left: the next run removes them before it stages its
// own, whichever folder and target they are of, and leaves alone the copies an installer that
// still runs holds, and files that only look like staged copies.
TEST_F(KesslyProgram, StagedCopiesOfEarlierRunsAreRemoved) {
    // An installer ended by SIGKILL while it writes a large member; another one is still running
    // (stopped) while it writes the same.
    ASSERT_NO_FATAL_FAILURE(WriteLargeHelp(folder + "/DownLoad/big.zip", 256));
    // The staged copies below the root with their sizes, their contents not read.
    const auto stagedSizes = [&] {
        QMap<QString, qint64> out;
        QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = QDir(root.path()).relativeFilePath(it.next());
            if (path.section('/', -1).startsWith('.') && path.contains(".new-"))
                out.insert(path, it.fileInfo().size());
        }
        return out;
    };
    // Starts an installer and sends it signal once it has begun to write its staged copy (it
    // holds the copy's lock from before its first byte); gives the copy's name.
    const auto stageAndStop = [&](QProcess& kessly, int signal) {
        const QStringList earlier = stagedSizes().keys();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        kessly.setProcessEnvironment(env);
        kessly.setWorkingDirectory(folder);
        kessly.start(folder + "/Kessly", {"support%/sync/update/big.zip*2"});
        EXPECT_TRUE(kessly.waitForStarted(10000));
        QElapsedTimer waited;
        waited.start();
        QString staged;
        while (staged.isEmpty() && kessly.state() == QProcess::Running && waited.elapsed() < 90000) {
            const QMap<QString, qint64> now = stagedSizes();
            for (auto it = now.cbegin(); it != now.cend(); ++it)
                if (!earlier.contains(it.key()) && it.value() > 0)
                    staged = it.key();
            if (staged.isEmpty())
                QThread::msleep(1);
        }
        ::kill(pid_t(kessly.processId()), signal);
        return staged;
    };
    QProcess running;
    const QString held = stageAndStop(running, SIGSTOP);
    auto end = qScopeGuard([&] {
        ::kill(pid_t(running.processId()), SIGKILL);
        running.waitForFinished(30000);
    });
    ASSERT_FALSE(held.isEmpty()) << "no staged copy was seen";
    QProcess killed;
    const QString left = stageAndStop(killed, SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(30000));
    ASSERT_FALSE(left.isEmpty()) << "no staged copy was seen";
    ASSERT_TRUE(stagedSizes().contains(left)) << "SIGKILL leaves the staged copy";
    ASSERT_TRUE(stagedSizes().contains(held)) << "the run after a running installer leaves its copy";

    // Copies as earlier runs name them, in every folder the installer writes to; one held by a
    // lock as a running installer holds it; names that are no staged copies.
    const QStringList planted = {"Corvane/.Thornwick.new-Ab12Cd",
                                 "Corvane/data/.QV.fr3.new-zzzzzz", "Corvane/data/.s.zip.new-A1b2C3",
                                 "Corvane/Palvaro/.libpvDialogs.so.new-QwErTy",
                                 "Corvane/ProgramData/.StorageCorvane.xml.new-x0x0x0"};
    const QStringList kept = {"Corvane/.notes.new-Ab12Cd", "Corvane/.ardmoor.new-000000", "Corvane/.Thornwick.new-Ab12C",
                              "Corvane/.Thornwick.new-Ab12Cd7", "Corvane/.Thornwick.new-Ab-2Cd",
                              "Corvane/Thornwick.new-Ab12Cd", "Corvane/data/QV.fr3.new-zzzzzz",
                              "Corvane/.Thornwick.old-Ab12Cd", "Corvane/data/.QVMain.doc.new-Locked"};
    for (const QString& name : planted + kept)
        WriteFile(root.path() + "/" + name, "staged bytes");
    const int lock = ::open(QFile::encodeName(root.path() + "/Corvane/data/.QVMain.doc.new-Locked").constData(),
                            O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    auto unlock = qScopeGuard([&] { ::close(lock); });
    ASSERT_NO_FATAL_FAILURE(Craft("none", 1000, 0));

    const TOutcome outcome = Install();

    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.message, QString());
    EXPECT_EQ(ReadFile(folder + "/data/QVNext.doc"), "new next") << "the package is installed";
    for (const QString& name : planted + QStringList{left})
        EXPECT_FALSE(QFile::exists(root.path() + "/" + name)) << name.toStdString() << " is left";
    for (const QString& name : kept + QStringList{held})
        EXPECT_TRUE(QFile::exists(root.path() + "/" + name)) << name.toStdString() << " was removed";
}

} // namespace
