// The installer on a temporary program folder: every member of each kind in its place with
// exactly its bytes, missing members, unknown kinds, the wait for the workstation, and a
// failure while writing that leaves every target as it was.

#include "uKessly.h"

#include "Clock.h"
#include "ScriptedPrompter.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>

namespace {

using Members = QList<QPair<QString, QByteArray>>;

// Pause only appends the requested milliseconds and returns at once, so a test reads back each
// wait the installer asked for without sleeping. KesslyTest installs it with platform::SetPauser.
class RecordingPauser : public platform::Pauser {
public:
    void Pause(int ms) override { pauses << ms; }
    // Waits in the order they were asked for; tests clear it before a second run when they
    // compare.
    QList<int> pauses;
};

// A program of this system: the head of this test's own executable (its ELF header and program
// header table), then tail.
QByteArray Elf(const QByteArray& tail) {
    // Static, so the executable is read once per process and every Elf result starts with the same
    // bytes, which Shown relies on to cut them off.
    static const QByteArray head = qvtest::OwnProgramHead();
    return head + tail;
}
// A library of this system: the dialog library as built, then tail.
QByteArray Library(const QByteArray& tail) {
    // Static, so the built library is read once and every Library result starts with identical
    // bytes.
    static const QByteArray library = qvtest::ReadFile(PVDIALOGS_LIBRARY);
    return library + tail;
}
// What a file holds, the head of Elf or the library of Library left out.
QString Shown(const QByteArray& bytes) {
    // Elf({}) and Library({}) give the bare heads. The first head the bytes start with is cut off,
    // so Elf("new program") shows as "new program". Bytes starting with neither head are shown
    // whole.
    for (const QByteArray& head : {Elf({}), Library({})}) {
        if (bytes.startsWith(head))
            return QString::fromUtf8(bytes.mid(head.size()));
    }
    return QString::fromUtf8(bytes);
}

// The same seed gives the same bytes on every run, so a failure repeats. Different seeds (1, 2, 3)
// keep members distinct. Only the low byte of each 32-bit value is kept.
QByteArray Random(int size, quint32 seed) {
    // Skips zero-filling, since the loop writes every byte.
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (int i = 0; i < size; ++i)
        data[i] = char(gen.generate() & 0xFF);
    return data;
}

class KesslyTest : public ::testing::Test {
protected:
    // Puts the program, makers' and common data folders and the config home under the temporary
    // root. Files() then sees every file the installer could write, and removing the root cleans
    // up after each test.
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        env.programFolder = root.path() + "/Corvane";
        env.makersFolder = root.path() + "/Palvaro";
        env.commonAppDataFolder = root.path() + "/ProgramData";
        // data and DownLoad must exist before Package and Write use them. A failed mkpath ends the
        // test here.
        for (const QString& f : {env.programFolder + "/data", env.programFolder + "/DownLoad",
                                 env.makersFolder, env.commonAppDataFolder, root.path() + "/config"})
            ASSERT_TRUE(QDir().mkpath(f));
        // Config written through XDG paths lands in root/config, which Files() also walks. The
        // first test expects nothing to be written there.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + "/config"));
        // Answers "running" for the first runningProbes calls, then "gone". With runningProbes 3
        // the answers are true, true, true, false. With the default 0, the first probe already
        // finds the workstation gone.
        env.workstationRunning = [this] { return probes++ < runningProbes; };
        // Records "program|folder" instead of starting anything, so tests compare against
        // P("Ardmoor") + "|" + env.programFolder.
        env.startWorkstation = [this](const QString& program, const QString& folder) {
            started << program + "|" + folder;
        };
        // The pauser and prompter are process-wide. TearDown clears them so no later code reaches
        // members of a destroyed fixture.
        platform::SetPauser(&pauser);
        platform::SetPrompter(&prompter);
    }
    void TearDown() override {
        platform::SetPauser(nullptr);
        platform::SetPrompter(nullptr);
    }

    // A package in DownLoad, written by Python's zipfile.
    void Package(const QString& name, const Members& members) {
        // The entries name URLs such as /u/p.zip, yet the package is put in DownLoad under its
        // file name. The tests rely on the installer finding it there by that name.
        qvtest::WritePythonZip(env.programFolder + "/DownLoad/" + name, members);
    }
    void Write(const QString& path, const QByteArray& data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    static QByteArray Read(const QString& path) {
        QFile f(path);
        // "<missing>" lets a comparison tell an absent file from an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QString P(const QString& name) const { return env.programFolder + "/" + name; }
    int Run(const QString& line) { return kessly::KesslyMain(line, env); }
    // Texts of the message boxes shown since the last Clear, in the order shown.
    QStringList Messages() const { return prompter.TextsOf(platform::PromptKind::MessageBox); }
    // Every file below the root, relative to it.
    QStringList Files() const {
        // Breadth-first walk from the root. Directories are queued, not listed, and hidden entries
        // are included so a leftover dot-file shows up. Sorting makes lists comparable whatever
        // order the directories give.
        QStringList out;
        QDir base(root.path());
        QList<QString> todo{root.path()};
        while (!todo.isEmpty()) {
            QDir d(todo.takeFirst());
            for (const QFileInfo& i :
                 d.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
                if (i.isDir())
                    todo << i.filePath();
                else
                    out << base.relativeFilePath(i.filePath());
            }
        }
        out.sort();
        return out;
    }

    // Removed with everything in it when the fixture is destroyed.
    QTemporaryDir root;
    kessly::TEnvironment env;
    RecordingPauser pauser;
    platform::ScriptedPrompter prompter;
    // Number of workstationRunning calls so far. It is reset to 0 before a rerun with another
    // runningProbes.
    int probes = 0;
    int runningProbes = 0;
    QStringList started;
};

// The five support members: the help file goes to the program folder, the other four to data, two
// of them with Cyrillic names.
const Members kSupport = {{"Corvane.chm", "help"},
                          {"QVMain.doc", "main template"},
                          {"QVNext.doc", "next template"},
                          {"Количество заключений формы QV.xls", "statistics"},
                          {"список заключений.xls", "list"}};

TEST_F(KesslyTest, EveryKindPutsEachMemberInItsPlaceWithExactlyItsBytes) {
    // 3 MiB plus 17 bytes. Both programs start with the real ELF head and continue with random
    // bytes, and each must come back byte for byte.
    const QByteArray big = Elf(Random(3 * 1024 * 1024 + 17, 1));
    const QByteArray program = Elf(Random(200000, 2));
    Package("p.zip", {{"Ardmoor.exe", program}});
    Package("r.zip", {{"Thornwick.exe", big},
                      {"QV.fr3", "<blank/>"},
                      {"sqlite3.dll", "windows library"},
                      {"SearchReport.fr3", "<search/>"},
                      {"CertsCaption.fr3", "<caption/>"},
                      {"pvDialogs.dll", Library("dialogs")},
                      {"VrkRussiaMessages.dll", "messages"},
                      {"StorageCorvane.xml", "<ParamsOfForms/>"},
                      {"Kessly.exe", "installer"}});
    Package("s.zip", kSupport);
    // An older statistics workbook whose name differs in letter case is the one replaced.
    Write(P("data/количество заключений формы QV.xls"), "old");
    Write(P("Ardmoor"), "old program");
    // Owner-only permissions on the old program. The replaced file is still checked to be
    // executable.
    QFile::setPermissions(P("Ardmoor"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Three comma-separated entries, each written as kind%URL*version. Exit code 0 means all three
    // were installed.
    EXPECT_EQ(Run("program%/u/p.zip*1.1.1.8,restorator%/u/r.zip*3,support%/u/s.zip*2"), 0);

    EXPECT_EQ(Read(P("Ardmoor")), program);
    EXPECT_EQ(Read(P("Thornwick")), big);
    EXPECT_EQ(Read(P("data/QV.fr3")), "<blank/>");
    EXPECT_EQ(Read(P("data/SearchReport.fr3")), "<search/>");
    EXPECT_EQ(Read(P("data/CertsCaption.fr3")), "<caption/>");
    EXPECT_EQ(Read(env.makersFolder + "/libpvDialogs.so"), Library("dialogs"));
    EXPECT_EQ(Read(env.commonAppDataFolder + "/StorageCorvane.xml"), "<ParamsOfForms/>");
    EXPECT_EQ(Read(P("Corvane.chm")), "help");
    EXPECT_EQ(Read(P("data/QVMain.doc")), "main template");
    EXPECT_EQ(Read(P("data/QVNext.doc")), "next template");
    // Only this lowercase name appears in the file list. So the member whose name starts with a
    // capital К replaced this file rather than adding a second one.
    EXPECT_EQ(Read(P("data/количество заключений формы QV.xls")), "statistics");
    EXPECT_EQ(Read(P("data/список заключений.xls")), "list");
    for (const QString& program : {P("Ardmoor"), P("Thornwick"), env.makersFolder + "/libpvDialogs.so"})
        EXPECT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    EXPECT_FALSE(QFileInfo(P("data/QV.fr3")).isExecutable());
    // Nothing else was written: no library without a counterpart, no installer, no layout in
    // the user's own folder, no temporary file left.
    EXPECT_EQ(
        Files(),
        QStringList({"Corvane/Ardmoor", "Corvane/Corvane.chm", "Corvane/DownLoad/p.zip",
                     "Corvane/DownLoad/r.zip", "Corvane/DownLoad/s.zip", "Corvane/Thornwick",
                     "Corvane/data/CertsCaption.fr3", "Corvane/data/QV.fr3", "Corvane/data/QVMain.doc",
                     "Corvane/data/QVNext.doc", "Corvane/data/SearchReport.fr3",
                     "Corvane/data/количество заключений формы QV.xls", "Corvane/data/список заключений.xls",
                     "Palvaro/libpvDialogs.so", "ProgramData/StorageCorvane.xml"}));
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join(" | ").toStdString();
    // One start, of the new program in the program folder, after a single 2000 ms pause. With
    // runningProbes 0 there is no 100 ms probe pause.
    EXPECT_EQ(started, QStringList{P("Ardmoor") + "|" + env.programFolder});
    EXPECT_EQ(pauser.pauses, QList<int>{2000});
}

TEST_F(KesslyTest, EntriesAndPackagesAsTheyCome) {
    // One entry line, the message boxes it must raise, and the targets it must change.
    struct TCase {
        const char* name;
        QString line;
        QStringList messages;
        QStringList changed; // files of the program folder with their new text, "name=text"
    };
    // r.zip here lacks Thornwick.exe, QV.fr3 and StorageCorvane.xml, giving three messages in that
    // order. The two reports are still installed, and pvDialogs goes to the makers' folder, which
    // is outside targets.
    const TCase cases[] = {
        {"missing member: a message, its target untouched, the others installed",
         "restorator%/u/r.zip*3",
         {"В архиве не обнаружен файл Thornwick.exe", "В архиве не обнаружен файл QV.fr3",
          "В архиве не обнаружен файл StorageCorvane.xml"},
         {"data/SearchReport.fr3=new search", "data/CertsCaption.fr3=new caption"}},
        {"unknown kind copied to the data folder",
         "patch%/u/extra.bin*4",
         {},
         {"data/extra.bin=extra bytes"}},
        {"kind differing in letter case is an unknown kind", "Support%/u/s.zip*2", {}, {"data/s.zip=<zip>"}},
        {"doubled comma: the surplus empty entry does nothing",
         "program%/u/p.zip*1.1.1.8,,support%/u/s.zip*2",
         {},
         {"Ardmoor=new program", "data/QVMain.doc=main template"}},
        {"quoted entry", "\"program%/u/p.zip*1.1.1.8\"", {}, {"Ardmoor=new program"}},
        {"URL without a folder: the package the workstation stored under it",
         "support%s.zip*2",
         {},
         {"data/QVMain.doc=main template"}},
        {"missing package: each member is reported",
         "program%/u/absent.zip*1.1.1.8",
         {"В архиве не обнаружен файл Ardmoor.exe"},
         {}},
        {"no readable archive: each member is reported",
         "program%/u/extra.bin*1.1.1.8",
         {"В архиве не обнаружен файл Ardmoor.exe"},
         {}},
    };
    // Each case rebuilds the same start: targets removed, three of them holding "old", and fresh
    // packages. No case sees what an earlier one installed.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.Clear();
        started.clear();
        const QStringList targets = {"Ardmoor",
                                     "Thornwick",
                                     "data/QV.fr3",
                                     "data/SearchReport.fr3",
                                     "data/CertsCaption.fr3",
                                     "data/QVMain.doc",
                                     "data/extra.bin",
                                     "data/s.zip"};
        for (const QString& t : targets)
            QFile::remove(P(t));
        for (const QString& t : {QString("Thornwick"), QString("data/QV.fr3"), QString("Ardmoor")})
            Write(P(t), "old");
        // r.zip carries no StorageCorvane.xml, so the file must stay absent after every case.
        QFile::remove(env.commonAppDataFolder + "/StorageCorvane.xml");
        Package("r.zip", {{"SearchReport.fr3", "new search"},
                          {"CertsCaption.fr3", "new caption"},
                          {"pvDialogs.dll", Library("d")}});
        Package("p.zip", {{"Ardmoor.exe", Elf("new program")}});
        Package("s.zip", kSupport);
        // Not a zip. It serves as an unknown kind's file and, in the last case, as an archive that
        // cannot be read.
        Write(P("DownLoad/extra.bin"), "extra bytes");

        EXPECT_EQ(Run(c.line), 0);
        EXPECT_EQ(Messages(), c.messages);
        QStringList changed;
        for (const QString& t : targets) {
            const QByteArray now = Read(P(t));
            // A target that held "old" counts as changed when its bytes differ. Any other target
            // counts as changed once it exists at all.
            const bool before = t == "Thornwick" || t == "data/QV.fr3" || t == "Ardmoor";
            if (before ? now != "old" : now != "<missing>")
                changed << t + "=" + (now.startsWith("PK") ? QString("<zip>") : Shown(now));
        }
        changed.sort();
        QStringList expected = c.changed;
        expected.sort();
        EXPECT_EQ(changed, expected);
        EXPECT_FALSE(QFile::exists(env.commonAppDataFolder + "/StorageCorvane.xml"));
        // Exactly one start per case, even when a missing package or unreadable archive installed
        // nothing.
        EXPECT_EQ(started.size(), 1);
    }
}

TEST_F(KesslyTest, FailureWhileWritingLeavesEveryTargetAsItWas) {
    // Thornwick.exe and QV.fr3 come before pvDialogs.dll in this package, and both targets hold
    // old bytes. The checks below show neither was replaced once the library write failed.
    Package("r.zip", {{"Thornwick.exe", Elf(Random(500000, 3))},
                      {"QV.fr3", "<new/>"},
                      {"SearchReport.fr3", "<s/>"},
                      {"CertsCaption.fr3", "<c/>"},
                      {"pvDialogs.dll", Library("dialogs")},
                      {"StorageCorvane.xml", "<x/>"}});
    Package("s.zip", kSupport);
    Write(P("Thornwick"), "old importer");
    Write(P("data/QV.fr3"), "<old/>");
    // The makers' folder is missing: the dialog library cannot be written.
    ASSERT_TRUE(QDir(env.makersFolder).removeRecursively());
    // Snapshot of every file, packages included. It must be equal after the run: no staged file
    // remains, and s.zip, listed after r.zip, was not installed.
    const QStringList before = Files();

    EXPECT_EQ(Run("restorator%/u/r.zip*3,support%/u/s.zip*2"), 1);

    EXPECT_EQ(Read(P("Thornwick")), "old importer");
    EXPECT_EQ(Read(P("data/QV.fr3")), "<old/>");
    EXPECT_EQ(Files(), before) << "no target and no temporary file written, the next package not installed";
    ASSERT_EQ(Messages().size(), 1);
    EXPECT_TRUE(Messages()[0].startsWith("Обновление не установлено: не удалось записать файл " +
                                         env.makersFolder + "/libpvDialogs.so"))
        << Messages()[0].toStdString();
    // A failed write leaves the workstation not started. A refused package, by contrast, starts it
    // again.
    EXPECT_TRUE(started.isEmpty());
}

TEST_F(KesslyTest, WaitsForTheWorkstationToEnd) {
    Package("p.zip", {{"Ardmoor.exe", Elf("new program")}});
    // Gone after three looks: installed.
    runningProbes = 3;
    EXPECT_EQ(Run("program%/u/p.zip*1.1.1.8"), 0);
    // Three probes found it running, each followed by a 100 ms pause, then came the 2000 ms pause
    // before the start.
    EXPECT_EQ(pauser.pauses, QList<int>({100, 100, 100, 2000}));
    EXPECT_EQ(Read(P("Ardmoor")), Elf("new program"));
    EXPECT_EQ(started.size(), 1);

    // Still running after a minute: nothing installed, one message, not started.
    Write(P("Ardmoor"), "old");
    pauser.pauses.clear();
    started.clear();
    probes = 0;
    // Large enough that every probe answers "running", so only the installer's own limit ends the
    // wait.
    runningProbes = 1000000;
    EXPECT_EQ(Run("program%/u/p.zip*1.1.1.8"), 1);
    int waited = 0;
    for (int ms : pauser.pauses)
        waited += ms;
    // The pauses add up to exactly 60000 ms, whatever their individual sizes.
    EXPECT_EQ(waited, 60000);
    EXPECT_EQ(Read(P("Ardmoor")), "old");
    EXPECT_EQ(Messages(), QStringList{kessly::kWorkstationStillRuns});
    EXPECT_TRUE(started.isEmpty());
}

// A package made for the workstations of another system has members of the same names: it is
// refused before anything is installed, with one message, and the workstation started again.
TEST_F(KesslyTest, APackageForAnotherSystemIsRefusedBeforeAnythingIsInstalled) {
    QByteArray otherMachine = Elf("program");
    // Byte 18 is the low byte of e_machine. XOR with 0x7F always changes it, so the machine number
    // differs from this system's.
    otherMachine[18] = char(otherMachine[18] ^ 0x7F);
    QByteArray otherClass = Elf("program");
    // Byte 4 is EI_CLASS: 2 becomes 1, and any other value becomes 2.
    otherClass[4] = char(otherClass[4] == 2 ? 1 : 2);
    QByteArray relocatable = Elf("object");
    relocatable[16] = 1; // ET_REL
    relocatable[17] = 0;
    // Heads of programs at fixed addresses the kernel does not start: with no program headers,
    // with program headers 64 bytes apart, with program headers beyond the file.
    QByteArray noHeaders = Elf("program");
    noHeaders[16] = 2; // ET_EXEC
    noHeaders[17] = 0;
    noHeaders[56] = noHeaders[57] = 0; // e_phnum
    QByteArray apart = noHeaders;
    // Restores e_phnum from the bare head, so apart and beyond differ from a working head only in
    // what is set next.
    apart[56] = Elf({})[56]; // e_phnum as it was
    apart[57] = Elf({})[57];
    // Copied before apart's e_phentsize changes, so beyond keeps the real entry size and differs
    // only in where its table lies.
    QByteArray beyond = apart;
    apart[54] = 64; // e_phentsize
    apart[55] = 0;
    // e_phoff starts at byte 32. Putting 0x10 in its third byte makes the offset at least
    // 0x100000, far past the end of this small file.
    beyond[32 + 2] = 0x10; // e_phoff 1 MiB
    // Each case gives the p.zip and r.zip members, and the text that follows kInstallFailed in the
    // only message.
    const struct {
        const char* name;
        Members program, restorator;
        QString message;
    } cases[] = {
        {"a Windows program",
         {{"Ardmoor.exe", "MZ windows program"}},
         {},
         "пакет p.zip не подходит для этой системы (файл Ardmoor.exe не является программой этой системы)"},
        {"a program of another machine",
         {{"Ardmoor.exe", otherMachine}},
         {},
         "пакет p.zip не подходит для этой системы (файл Ardmoor.exe не является программой этой системы)"},
        {"a program of another class",
         {{"Ardmoor.exe", otherClass}},
         {},
         "пакет p.zip не подходит для этой системы (файл Ardmoor.exe не является программой этой системы)"},
        {"an object file",
         {{"Ardmoor.exe", relocatable}},
         {},
         "пакет p.zip не подходит для этой системы (файл Ardmoor.exe не является программой этой системы)"},
        {"a program at a fixed address without program headers",
         {{"Ardmoor.exe", noHeaders}},
         {},
         "пакет p.zip не подходит для этой системы (файл Ardmoor.exe не является программой этой системы)"},
        {"program headers 64 bytes apart",
         {{"Ardmoor.exe", apart}},
         {},
         "пакет p.zip не подходит для этой системы (файл Ardmoor.exe не является программой этой системы)"},
        {"program headers beyond the file",
         {{"Ardmoor.exe", beyond}},
         {},
         "пакет p.zip не подходит для этой системы (файл Ardmoor.exe не является программой этой системы)"},
        {"a program as the dialog library",
         {{"Ardmoor.exe", Elf("program")}},
         {{"Thornwick.exe", Elf("importer")}, {"pvDialogs.dll", Elf("dialogs")}},
         "пакет r.zip не подходит для этой системы (файл pvDialogs.dll не является библиотекой этой "
         "системы)"},
        {"a later package's importer",
         {{"Ardmoor.exe", Elf("program")}},
         {{"Thornwick.exe", "MZ importer"}, {"pvDialogs.dll", Library("dialogs")}, {"QV.fr3", "<new/>"}},
         "пакет r.zip не подходит для этой системы (файл Thornwick.exe не является программой этой системы)"},
        {"a Windows dialog library",
         {{"Ardmoor.exe", Elf("program")}},
         {{"Thornwick.exe", Elf("importer")}, {"pvDialogs.dll", "MZ dialogs"}},
         "пакет r.zip не подходит для этой системы (файл pvDialogs.dll не является библиотекой этой "
         "системы)"},
        {"a dialog library of another machine",
         {{"Ardmoor.exe", Elf("program")}},
         {{"Thornwick.exe", Elf("importer")}, {"pvDialogs.dll", otherMachine}},
         "пакет r.zip не подходит для этой системы (файл pvDialogs.dll не является библиотекой этой "
         "системы)"},
    };
    // p.zip and r.zip are rewritten for each case. s.zip is the same every time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.Clear();
        started.clear();
        Package("p.zip", c.program);
        Package("r.zip", c.restorator);
        Package("s.zip", kSupport);
        Write(P("Ardmoor"), "old program");
        Write(P("Thornwick"), "old importer");
        const QStringList before = Files();

        // s.zip comes first and is valid, yet it is not installed. Every package on the line is
        // checked before any is written.
        EXPECT_EQ(Run("support%/u/s.zip*2,program%/u/p.zip*1.1.1.8,restorator%/u/r.zip*3"), 1);

        EXPECT_EQ(Files(), before) << "no package installed, nothing staged left";
        EXPECT_EQ(Read(P("Ardmoor")), "old program");
        EXPECT_EQ(Read(P("Thornwick")), "old importer");
        EXPECT_EQ(Read(P("data/QVMain.doc")), "<missing>") << "the support package is not installed either";
        ASSERT_EQ(Messages().size(), 1) << Messages().join(" | ").toStdString();
        EXPECT_EQ(Messages()[0], kessly::kInstallFailed + c.message);
        // Even after the refusal the workstation starts once: the old program, in the program
        // folder.
        EXPECT_EQ(started, QStringList{P("Ardmoor") + "|" + env.programFolder})
            << "the workstation is started again as it was";
    }
}

// A member missing from a package is reported once every member found is in place, so that an
// installer ended while its box waits leaves no staged copy behind.
TEST_F(KesslyTest, AMissingMemberIsReportedOnceTheOthersAreInPlace) {
    // Records the files there are whenever a box is shown.
    struct TWatchingPrompter : platform::ScriptedPrompter {
        // Called before each box is shown. The test sets it to take a Files() snapshot.
        std::function<void()> onBox;
        int MessageBox(const QString& text, const QString& caption, int flags) override {
            // The snapshot is taken before the base class records the box, so it shows the folder
            // as it was when the user is told.
            onBox();
            return platform::ScriptedPrompter::MessageBox(text, caption, flags);
        }
    } watching;
    QList<QStringList> filesWhenTold;
    watching.onBox = [&] { filesWhenTold << Files(); };
    // Replaces the fixture's prompter. TearDown still resets the global to nullptr.
    platform::SetPrompter(&watching);
    // Only two of the five support members, so the other three must be reported.
    Package("s.zip", {{"Corvane.chm", "help"}, {"QVNext.doc", "next template"}});

    EXPECT_EQ(Run("support%/u/s.zip*2"), 0);

    // The messages follow kSupport order and use the member names, capital К included.
    EXPECT_EQ(watching.TextsOf(platform::PromptKind::MessageBox),
              QStringList({"В архиве не обнаружен файл QVMain.doc",
                           "В архиве не обнаружен файл Количество заключений формы QV.xls",
                           "В архиве не обнаружен файл список заключений.xls"}));
    const QStringList installed = {"Corvane/Corvane.chm", "Corvane/DownLoad/s.zip",
                                   "Corvane/data/QVNext.doc"};
    // Three boxes give three identical snapshots. Both found members are already installed at the
    // first box, and no staged file sits beside them. The package itself stays in DownLoad.
    EXPECT_EQ(filesWhenTold, QList<QStringList>(3, installed));
    EXPECT_EQ(Read(P("Corvane.chm")), "help");
}

} // namespace
