// The check of a package's program files on heads of this system's programs and on heads that
// are damaged or hostile: truncated headers, program header tables beyond the head or of
// absurd sizes, other classes, byte orders, machines and kinds.

#include "ProgramFile.h"

#include "TestFiles.h"
#include "Zip.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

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

TEST(ProgramFile, HeadsOfThisSystemAndOthers) {
    const QByteArray own = qvtest::OwnProgramHead();
    ASSERT_EQ(own.size(), 4096);
    ASSERT_EQ(uchar(own[EI_CLASS]), ELFCLASS64) << "the cases below are written for 64-bit programs";
    const size_t type = offsetof(Elf64_Ehdr, e_type);
    const size_t machine = offsetof(Elf64_Ehdr, e_machine);
    const size_t phoff = offsetof(Elf64_Ehdr, e_phoff);
    const size_t phentsize = offsetof(Elf64_Ehdr, e_phentsize);
    const size_t phnum = offsetof(Elf64_Ehdr, e_phnum);
    quint16 ownMachine = 0;
    std::memcpy(&ownMachine, own.constData() + machine, 2);
    QByteArray otherClass = own;
    otherClass[EI_CLASS] = ELFCLASS32;
    QByteArray otherOrder = own;
    otherOrder[EI_DATA] = char(own[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB);
    const struct {
        const char* name;
        QByteArray head;
        bool program, library;
    } cases[] = {
        {"this test's own program (position-independent)", own, true, true},
        {"a program at a fixed address", With<quint16>(own, type, ET_EXEC), true, false},
        {"a library", qvtest::WithoutInterpreter(own), false, true},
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
        {"the header without its program headers", own.left(sizeof(Elf64_Ehdr)), false, true},
        {"program headers beyond the head", With<quint64>(own, phoff, 1u << 20), false, true},
        {"program headers at the end of the address space", With<quint64>(own, phoff, ~quint64(0) - 8), false,
         true},
        {"program headers of size 0", With<quint16>(own, phentsize, 0), false, true},
        {"65535 program headers of 65535 bytes",
         With<quint16>(With<quint16>(own, phnum, 0xFFFF), phentsize, 0xFFFF), false, true},
        {"65535 program headers, the interpreter among the first", With<quint16>(own, phnum, 0xFFFF), true,
         true},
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

    const QByteArray head = programfile::ReadHead(archive, 0);
    EXPECT_TRUE(head == program.left(programfile::kHeadBytes));
    EXPECT_TRUE(IsOwnProgram(head, TProgramKind::Executable));
    EXPECT_THROW(archive.Read(0), platform::zip::EZipError);

    // A short member is read whole, its check sum checked.
    const platform::zip::Archive small(platform::zip::WriteArchive({{"Kessly.exe", program.left(100)}}));
    EXPECT_EQ(programfile::ReadHead(small, 0), program.left(100));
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
