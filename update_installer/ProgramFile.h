#pragma once
// Whether a program file of an update package is one this system runs: an ELF file of the
// running program's own class, byte order and machine, which the kernel starts as a program or
// the loader takes as a library. The update packages carry the server's member names for every
// workstation, whatever its system; the installer checks the programs and the dialog library of
// each package with this before it replaces anything, and the workstation checks every package
// it downloads before it records the package's version.
//
// A program has a program header table of the size this class gives its entries, at most 64 KiB
// and inside the file's first kHeadBytes, with a loadable segment; it is an ET_EXEC file, or an
// ET_DYN file that names a program interpreter or whose dynamic segment marks it as a
// position-independent program (DF_1_PIE: a static position-independent program names no
// interpreter). A library is an ET_DYN file with such a table, no interpreter, and a dynamic
// segment inside the file, ended by its DT_NULL entry, that does not mark it as a program.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace platform::zip {
class Archive;
}

namespace programfile {

enum class TProgramKind {
    Executable,   // a program
    SharedObject, // a library
};

// How many first bytes of a file are looked at for its ELF header and program header table.
inline constexpr qsizetype kHeadBytes = 65536;
// How many first bytes of the dynamic segment are looked at, at most.
inline constexpr qsizetype kDynamicBytes = 65536;

// What the check reads of a file: its first bytes and, where they leave open whether it is a
// program or a library, the beginning of its dynamic segment.
struct TProgramHead {
    QByteArray bytes;   // the first kHeadBytes (all of the file when shorter)
    QByteArray dynamic; // the dynamic segment's first bytes as far as the file holds them, up to
                        // kDynamicBytes; empty when not needed or not in the file
};

// True when head is that of an ELF file of that kind whose class, byte order and machine are
// those of the running program.
bool IsOwnProgram(const TProgramHead& head, TProgramKind kind);
// The same for a file given whole, or its beginning.
bool IsOwnProgram(const QByteArray& file, TProgramKind kind);

// What the check reads of file, the whole file or its beginning.
TProgramHead HeadOf(const QByteArray& file);
// What the check reads of the member's content, unpacked no further than that: its head, and
// the dynamic segment only where the head leaves the kind open. Raises EZipError as
// Archive::ReadInto does.
TProgramHead ReadHead(const platform::zip::Archive& archive, int index);

// A member of a package that must be a program or library of this system.
struct TProgramMember {
    QString member;
    TProgramKind kind;
};
// The first of members that the archive holds and that is not a file of its kind of this
// system; none when every one is. An empty member counts as missing, not as foreign. Raises
// EZipError when a member cannot be read.
std::optional<TProgramMember> FindForeignMember(const platform::zip::Archive& archive,
                                                const QList<TProgramMember>& members);

// The reason a package is refused when its member is no such file: "пакет … не подходит для этой
// системы (файл … не является программой этой системы)".
QString ForeignPackageText(const QString& fileName, const QString& member, TProgramKind kind);

} // namespace programfile
