// The check of a package's program files on heads of this system's programs and on heads that
// are damaged or hostile: truncated headers, program header tables beyond the head or of
// absurd sizes, other classes, byte orders, machines and kinds.

#include "ProgramFile.h"

#include "TestFiles.h"
#include "Zip.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <elf.h>
#include <gtest/gtest.h>

namespace {

using programfile::IsOwnProgram;
using programfile::TProgramKind;

// The head with the ELF header field at offset set to value (size bytes, this system's order).
template <typename T> QByteArray With(QByteArray head, size_t offset, T value) {
    std::memcpy(head.data() + offset, &value, sizeof value);
    return head;
}

// The head with its first program header of type from made type to.
QByteArray WithHeaderType(QByteArray head, quint32 from, quint32 to) {
    Elf64_Ehdr h;
    std::memcpy(&h, head.constData(), sizeof h);
    for (int i = 0; i < h.e_phnum; ++i) {
        const qsizetype at = qsizetype(h.e_phoff + quint64(i) * h.e_phentsize);
        quint32 type = 0;
        std::memcpy(&type, head.constData() + at, sizeof type);
        if (type == from) {
            std::memcpy(head.data() + at, &to, sizeof to);
            break;
        }
    }
    return head;
}

TEST(ProgramFile, HeadsOfThisSystemAndOthers) {
    const QByteArray own = qvtest::OwnProgramHead();
    ASSERT_EQ(own.size(), 4096);
    ASSERT_EQ(uchar(own[EI_CLASS]), ELFCLASS64) << "the cases below are written for 64-bit programs";
    const size_t type = offsetof(Elf64_Ehdr, e_type);
    const size_t machine = offsetof(Elf64_Ehdr, e_machine);
    const size_t phoff = offsetof(Elf64_Ehdr, e_phoff);
    const size_t phentsize = offsetof(Elf64_Ehdr, e_phentsize);
    const size_t phnum = offsetof(Elf64_Ehdr, e_phnum);
    // The header's fields, read as the check reads them: in this system's byte order.
    Elf64_Ehdr ownHeader;
    std::memcpy(&ownHeader, own.left(sizeof ownHeader).constData(), sizeof ownHeader);
    const quint16 ownMachine = ownHeader.e_machine;
    const quint16 ownCount = ownHeader.e_phnum;
    QByteArray otherClass = own;
    otherClass[EI_CLASS] = ELFCLASS32;
    QByteArray otherOrder = own;
    otherOrder[EI_DATA] = char(own[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB);
    const QByteArray fixed = With<quint16>(own, type, ET_EXEC);
    // The table's last entry ends exactly where the file does, and one byte beyond it.
    const quint64 tableEnd = sizeof(Elf64_Ehdr) + quint64(ownCount) * sizeof(Elf64_Phdr);
    const QByteArray tableAtTheEnd = With<quint64>(own, phoff, sizeof(Elf64_Ehdr)).left(qsizetype(tableEnd));
    const struct {
        const char* name;
        QByteArray head;
        bool program, library;
    } cases[] = {
        {"this test's own program (position-independent, with its interpreter)", own, true, false},
        {"a program at a fixed address", fixed, true, false},
        {"a program at a fixed address without program headers", With<quint16>(fixed, phnum, 0), false, false},
        {"program headers 64 bytes apart", With<quint16>(own, phentsize, 64), false, false},
        {"program headers 64 bytes apart at a fixed address", With<quint16>(fixed, phentsize, 64), false, false},
        {"program headers of size 0", With<quint16>(own, phentsize, 0), false, false},
        {"program headers beyond the file", With<quint64>(own, phoff, 1u << 20), false, false},
        {"program headers beyond the file at a fixed address", With<quint64>(fixed, phoff, 1u << 20), false, false},
        {"program headers running past the end of the file", With<quint64>(own, phoff, 4096 - 56), false,
         false},
        {"program headers ending with the file", tableAtTheEnd, true, false},
        {"program headers ending one byte beyond the file", tableAtTheEnd.chopped(1), false, false},
        {"program headers at the end of the address space", With<quint64>(own, phoff, ~quint64(0) - 8), false,
         false},
        {"no loadable segment", WithHeaderType(WithHeaderType(WithHeaderType(WithHeaderType(own, PT_LOAD, PT_NULL), PT_LOAD, PT_NULL), PT_LOAD, PT_NULL), PT_LOAD, PT_NULL), false, false},
        {"65535 program headers of 65535 bytes",
         With<quint16>(With<quint16>(own, phnum, 0xFFFF), phentsize, 0xFFFF), false, false},
        {"65535 program headers, the interpreter among the first", With<quint16>(own, phnum, 0xFFFF), false,
         false},
        {"an object file", With<quint16>(own, type, ET_REL), false, false},
        {"a core file", With<quint16>(own, type, ET_CORE), false, false},
        {"another machine",
         With<quint16>(own, machine, quint16(ownMachine == EM_X86_64 ? EM_AARCH64 : EM_X86_64)), false,
         false},
        {"another class", otherClass, false, false},
        {"another byte order", otherOrder, false, false},
        {"a Windows program", QByteArray("MZ\x90\x00", 4) + own.mid(4), false, false},
        {"nothing", QByteArray(), false, false},
        {"the magic alone",
         QByteArray("\x7f"
                    "ELF"),
         false, false},
        {"the identification alone", own.left(EI_NIDENT), false, false},
        {"the header cut short", own.left(sizeof(Elf64_Ehdr) - 1), false, false},
        {"the header without its program headers", own.left(sizeof(Elf64_Ehdr)), false, false},
        {"no interpreter, the dynamic segment beyond the head", qvtest::WithoutInterpreter(own), false, false},
    };
    QElapsedTimer timer;
    timer.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsOwnProgram(c.head, TProgramKind::Executable), c.program);
        EXPECT_EQ(IsOwnProgram(c.head, TProgramKind::SharedObject), c.library);
    }
    EXPECT_LT(timer.elapsed(), 5000);
}

// Builds a program from C source with gcc and these options; empty when this gcc cannot.
QByteArray BuiltWithGcc(const QString& folder, const QStringList& options) {
    const QString source = folder + "/main.c";
    qvtest::WriteFile(source, "int main(void) { return 0; }\n");
    const QString out = folder + "/program-" + options.join("").remove('-');
    QProcess gcc;
    gcc.start("gcc", QStringList(options) << "-O2" << "-o" << out << source);
    if (!gcc.waitForFinished(120000) || gcc.exitStatus() != QProcess::NormalExit || gcc.exitCode() != 0)
        return QByteArray();
    // It runs here: it is a program of this system.
    QProcess run;
    run.start(out, {});
    if (!run.waitForFinished(30000) || run.exitCode() != 0) {
        ADD_FAILURE() << "the program gcc built does not run: " << options.join(" ").toStdString();
        return QByteArray();
    }
    return qvtest::ReadFile(out);
}

// The offset of the first entry of tag in the file's dynamic segment (-1: where it begins); -1
// when there is none before its DT_NULL.
qsizetype DynamicEntry(const QByteArray& file, qint64 tag) {
    Elf64_Ehdr h;
    std::memcpy(&h, file.constData(), sizeof h);
    for (int i = 0; i < h.e_phnum; ++i) {
        Elf64_Phdr p;
        std::memcpy(&p, file.constData() + h.e_phoff + i * sizeof p, sizeof p);
        if (p.p_type != PT_DYNAMIC)
            continue;
        if (tag < 0)
            return qsizetype(p.p_offset);
        for (quint64 at = p.p_offset; at + sizeof(Elf64_Dyn) <= p.p_offset + p.p_filesz; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d;
            std::memcpy(&d, file.constData() + at, sizeof d);
            if (d.d_tag == tag)
                return qsizetype(at);
            if (d.d_tag == DT_NULL)
                break;
        }
    }
    return -1;
}

// The file with the dynamic entry at at made a DT_FLAGS_1 entry with the PIE mark, or with that
// mark taken away.
QByteArray WithPieMark(QByteArray file, qsizetype at, bool marked) {
    Elf64_Dyn d;
    std::memcpy(&d, file.constData() + at, sizeof d);
    if (d.d_tag != DT_FLAGS_1)
        d.d_un.d_val = 0;
    d.d_tag = DT_FLAGS_1;
    d.d_un.d_val = marked ? (d.d_un.d_val | DF_1_PIE) : (d.d_un.d_val & ~quint64(DF_1_PIE));
    std::memcpy(file.data() + at, &d, sizeof d);
    return file;
}

// Whole files of this system and members of packages made of them by Info-ZIP's zip: the
// programs as they are built and as gcc builds them at fixed addresses and static and
// position-independent, the dialog library, and those files damaged. Static position-independent
// programs name no interpreter, as libraries do: only their dynamic segment, far beyond the head,
// tells them apart.
TEST(ProgramFile, ProgramsAndLibrariesAsBuilt) {
    QTemporaryDir dir(qvtest::TestRoot() + "/programfile-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    const QByteArray ardmoor = qvtest::ReadFile(ARDMOOR_PROGRAM);
    const QByteArray library = qvtest::ReadFile(PVDIALOGS_LIBRARY);
    ASSERT_FALSE(ardmoor.isEmpty());
    ASSERT_FALSE(library.isEmpty());
    const QByteArray staticPie = BuiltWithGcc(dir.path(), {"-static-pie"});
    const QByteArray fixedStatic = BuiltWithGcc(dir.path(), {"-static", "-no-pie"});
    struct TCase {
        QString name;
        QByteArray file;
        bool program, library;
    };
    QList<TCase> cases = {
        {"the workstation as built", ardmoor, true, false},
        {"the dialog library as built", library, false, true},
        {"the dialog library cut in its dynamic segment", library.left(DynamicEntry(library, -1) + 3 * 16), false,
         false},
    };
    // Its DT_FLAGS_1 entry, or the entry before its end made one.
    const qsizetype flagsAt = DynamicEntry(library, DT_FLAGS_1) >= 0 ? DynamicEntry(library, DT_FLAGS_1)
                                                                      : DynamicEntry(library, DT_NULL) - 16;
    ASSERT_GT(flagsAt, DynamicEntry(library, -1));
    cases.append({"the dialog library marked as a position-independent program", WithPieMark(library, flagsAt, true),
                  true, false});
    if (staticPie.isEmpty()) {
        std::printf("gcc cannot build static position-independent programs here: those cases are left out\n");
    } else {
        cases.append({"a static position-independent program", staticPie, true, false});
        const qsizetype pieAt = DynamicEntry(staticPie, DT_FLAGS_1);
        ASSERT_GE(pieAt, 0) << "a static position-independent program marks itself as one";
        cases.append({"a static position-independent program without its mark", WithPieMark(staticPie, pieAt, false),
                      false, true});
        cases.append({"a static position-independent program cut in its head", staticPie.left(8192), false,
                      false});
    }
    if (!fixedStatic.isEmpty())
        cases.append({"a static program at a fixed address", fixedStatic, true, false});
    QList<QPair<QString, QByteArray>> members;
    for (int i = 0; i < cases.size(); ++i)
        members.append({QString("member%1.bin").arg(i), cases[i].file});
    const QString package = dir.path() + "/package.zip";
    ASSERT_NO_FATAL_FAILURE(qvtest::WriteInfoZip(package, members));
    const auto archive = platform::zip::Archive::OpenFile(package);
    for (int i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(IsOwnProgram(c.file, TProgramKind::Executable), c.program);
        EXPECT_EQ(IsOwnProgram(c.file, TProgramKind::SharedObject), c.library);
        const int index = archive->IndexOf(members[i].first);
        ASSERT_GE(index, 0);
        const programfile::TProgramHead head = programfile::ReadHead(*archive, index);
        EXPECT_TRUE(head.bytes == c.file.left(programfile::kHeadBytes));
        EXPECT_EQ(IsOwnProgram(head, TProgramKind::Executable), c.program) << "read from the package";
        EXPECT_EQ(IsOwnProgram(head, TProgramKind::SharedObject), c.library) << "read from the package";
    }
}

// Heads and dynamic segments damaged at random: every verdict comes quickly, none reads outside
// what it was given (the sanitizer build watches), and a damaged file is never taken for both.
TEST(ProgramFile, DamagedHeadsAndDynamicSegments) {
    const QByteArray library = qvtest::ReadFile(PVDIALOGS_LIBRARY);
    const QByteArray program = qvtest::OwnProgramHead();
    ASSERT_FALSE(library.isEmpty());
    QRandomGenerator random(39);
    Elf64_Ehdr h;
    std::memcpy(&h, library.constData(), sizeof h);
    // Only the verdicts are timed: making the damaged copies is the test's own work.
    qint64 checkingNs = 0;
    QElapsedTimer timer;
    int accepted = 0;
    // The library up to its dynamic segment's end: all of it the check reads.
    Elf64_Phdr dynamic{};
    for (int i = 0; i < h.e_phnum; ++i) {
        Elf64_Phdr p;
        std::memcpy(&p, library.constData() + h.e_phoff + i * sizeof p, sizeof p);
        if (p.p_type == PT_DYNAMIC)
            dynamic = p;
    }
    const QByteArray sample = library.left(qsizetype(dynamic.p_offset + dynamic.p_filesz));
    ASSERT_TRUE(IsOwnProgram(sample, TProgramKind::SharedObject));
    for (int round = 0; round < 3000; ++round) {
        QByteArray file = round % 2 == 0 ? sample : program;
        const int flips = 1 + int(random.bounded(8));
        for (int i = 0; i < flips; ++i) {
            // Mostly where the check looks: the ELF header and the program header table, and
            // the library's dynamic segment.
            const quint32 where = random.bounded(4);
            qsizetype from = 0;
            qsizetype to = qsizetype(h.e_phoff + 16 * sizeof(Elf64_Phdr));
            if (where == 1 && round % 2 == 0) {
                from = qsizetype(dynamic.p_offset);
                to = qsizetype(dynamic.p_offset + dynamic.p_filesz);
            } else if (where == 3) {
                to = file.size();
            }
            to = std::min(to, file.size());
            const qsizetype at = from + qsizetype(random.bounded(quint32(to - from)));
            file[at] = char(random.generate());
        }
        if (random.bounded(4) == 0)
            file.truncate(qsizetype(random.bounded(quint32(file.size()))));
        timer.start();
        const bool asProgram = IsOwnProgram(file, TProgramKind::Executable);
        const bool asLibrary = IsOwnProgram(file, TProgramKind::SharedObject);
        checkingNs += timer.nsecsElapsed();
        EXPECT_FALSE(asProgram && asLibrary) << "round " << round;
        accepted += asProgram || asLibrary;
    }
    EXPECT_GT(accepted, 0) << "flips the check does not look at leave the file as it was";
    EXPECT_LT(checkingNs / 1000000, 10000);
}

TEST(ProgramFile, TheHeadOfAMemberIsAllThatIsUnpacked) {
    // A program of 2 MB of bytes deflate cannot shrink, damaged far beyond its head: the head
    // is read, the whole member is not.
    QByteArray program = qvtest::OwnProgramHead();
    QRandomGenerator random(7);
    while (program.size() < 2 * 1024 * 1024)
        program.append(char(random.generate() & 0xFF));
    QByteArray bytes = platform::zip::WriteArchive({{"Ardmoor.exe", program}});
    bytes[1536 * 1024] = char(bytes[1536 * 1024] ^ 0x55);
    const platform::zip::Archive archive(bytes);

    const programfile::TProgramHead head = programfile::ReadHead(archive, 0);
    EXPECT_TRUE(head.bytes == program.left(programfile::kHeadBytes));
    EXPECT_TRUE(IsOwnProgram(head, TProgramKind::Executable));
    EXPECT_THROW(archive.Read(0), platform::zip::EZipError);

    // A short member is read whole, its check sum checked.
    const platform::zip::Archive small(platform::zip::WriteArchive({{"Kessly.exe", program.left(100)}}));
    EXPECT_EQ(programfile::ReadHead(small, 0).bytes, program.left(100));
    QByteArray damaged = platform::zip::WriteArchive({{"Kessly.exe", program.left(4096)}});
    damaged[damaged.indexOf("Kessly.exe") + 10 + 40] ^= 0x55;
    const platform::zip::Archive broken(damaged);
    EXPECT_THROW(programfile::ReadHead(broken, 0), platform::zip::EZipError);
}

TEST(ProgramFile, TheRefusalNamesThePackageAndTheMember) {
    EXPECT_EQ(
        programfile::ForeignPackageText("p.zip", "Ardmoor.exe", TProgramKind::Executable),
        "пакет p.zip не подходит для этой системы (файл Ardmoor.exe не является программой этой системы)");
    EXPECT_EQ(
        programfile::ForeignPackageText("r.zip", "pvDialogs.dll", TProgramKind::SharedObject),
        "пакет r.zip не подходит для этой системы (файл pvDialogs.dll не является библиотекой этой системы)");
}

} // namespace
