#pragma once
// Whether a program file of an update package is one this system runs: an ELF file of the
// running program's own class, byte order and machine. The update packages carry the server's
// member names for every workstation, whatever its system; the installer checks the programs
// and the dialog library of each package with this before it replaces anything, and the
// workstation checks the installer it writes from a "restorator" package.

#include <QByteArray>
#include <QString>

namespace platform::zip {
class Archive;
}

namespace programfile {

enum class TProgramKind {
    Executable,   // a program: ET_EXEC, or ET_DYN with a program interpreter (position-independent)
    SharedObject, // a library: ET_DYN
};

// How many first bytes of a file IsOwnProgram looks at, at most: the ELF header and the program
// header table lie at its beginning.
inline constexpr qsizetype kHeadBytes = 65536;

// True when head, the first kHeadBytes of a file (all of it when shorter), begins an ELF file of
// that kind whose class, byte order and machine are those of the running program.
bool IsOwnProgram(const QByteArray& head, TProgramKind kind);

// The first kHeadBytes of the member's content (all of it when shorter), unpacked no further.
// Raises EZipError as Archive::ReadInto does.
QByteArray ReadHead(const platform::zip::Archive& archive, int index);

// The reason a package is refused when its member is no such file: "пакет … не подходит для этой
// системы (файл … не является программой этой системы)".
QString ForeignPackageText(const QString& fileName, const QString& member, TProgramKind kind);

} // namespace programfile
