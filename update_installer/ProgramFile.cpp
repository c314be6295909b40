#include "ProgramFile.h"

#include "Zip.h"

#include <QFile>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <elf.h>

namespace programfile {

namespace {

// The identity of an ELF file: class, byte order and machine.
struct TIdentity {
    unsigned char elfClass = ELFCLASSNONE;
    unsigned char data = ELFDATANONE;
    quint16 machine = EM_NONE;
};

bool HasMagic(const QByteArray& head) {
    return head.size() >= EI_NIDENT && std::memcmp(head.constData(), ELFMAG, SELFMAG) == 0;
}

// The identity of the running program, read once from its own executable; none when it cannot
// be read (every file is then refused).
const TIdentity& Own() {
    static const TIdentity own = [] {
        TIdentity id;
        QFile self(QStringLiteral("/proc/self/exe"));
        if (!self.open(QIODevice::ReadOnly))
            return id;
        const QByteArray head = self.read(sizeof(Elf64_Ehdr));
        // e_type and e_machine lie at the same places in both classes.
        if (!HasMagic(head) || head.size() < qsizetype(offsetof(Elf64_Ehdr, e_machine) + 2))
            return id;
        id.elfClass = uchar(head[EI_CLASS]);
        id.data = uchar(head[EI_DATA]);
        std::memcpy(&id.machine, head.constData() + offsetof(Elf64_Ehdr, e_machine), 2);
        return id;
    }();
    return own;
}

// The kind of a file whose identity is the program's own (its fields in the program's own byte
// order), read from its ELF header and program header table.
template <typename Ehdr, typename Phdr> bool IsKind(const QByteArray& head, TProgramKind kind) {
    if (head.size() < qsizetype(sizeof(Ehdr)))
        return false;
    Ehdr h;
    std::memcpy(&h, head.constData(), sizeof h);
    if (h.e_machine != Own().machine)
        return false;
    if (h.e_type == ET_EXEC)
        return kind == TProgramKind::Executable;
    if (h.e_type != ET_DYN)
        return false;
    if (kind == TProgramKind::SharedObject)
        return true;
    // A position-independent program names its interpreter; a library names none.
    if (size_t(h.e_phentsize) < sizeof(Phdr) || h.e_phoff > quint64(head.size()))
        return false;
    for (quint64 i = 0; i < h.e_phnum; ++i) {
        const quint64 at = quint64(h.e_phoff) + i * h.e_phentsize;
        if (at + sizeof(Phdr) > quint64(head.size()))
            return false;
        Phdr p;
        std::memcpy(&p, head.constData() + at, sizeof p);
        if (p.p_type == PT_INTERP)
            return true;
    }
    return false;
}

// Ends the reading of a member once its head is taken.
struct THeadTaken {};

} // namespace

bool IsOwnProgram(const QByteArray& head, TProgramKind kind) {
    const TIdentity& own = Own();
    if (!HasMagic(head) || own.elfClass == ELFCLASSNONE || uchar(head[EI_CLASS]) != own.elfClass ||
        uchar(head[EI_DATA]) != own.data)
        return false;
    return own.elfClass == ELFCLASS64 ? IsKind<Elf64_Ehdr, Elf64_Phdr>(head, kind)
                                      : IsKind<Elf32_Ehdr, Elf32_Phdr>(head, kind);
}

QByteArray ReadHead(const platform::zip::Archive& archive, int index) {
    QByteArray head;
    try {
        archive.ReadInto(index, [&](const char* data, qsizetype size) {
            head.append(data, std::min(size, kHeadBytes - head.size()));
            if (head.size() >= kHeadBytes)
                throw THeadTaken{};
        });
    } catch (const THeadTaken&) {
    }
    return head;
}

QString ForeignPackageText(const QString& fileName, const QString& member, TProgramKind kind) {
    return QStringLiteral("пакет ") + fileName + QStringLiteral(" не подходит для этой системы (файл ") +
           member +
           (kind == TProgramKind::Executable ? QStringLiteral(" не является программой этой системы)")
                                             : QStringLiteral(" не является библиотекой этой системы)"));
}

} // namespace programfile
