#include "ProgramFile.h"

#include "Zip.h"

#include <QFile>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <elf.h>
#include <limits>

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

// The program header table may take no more than the kernel reads of it.
constexpr quint64 kMaxTableBytes = 65536;

// What the ELF header and the program header table of a head say.
struct TLayout {
    bool own = false;   // a whole ELF header of the running program's class, byte order and machine
    quint16 type = ET_NONE;
    bool table = false; // the program header table is well-formed and inside the head
    bool load = false;  // it has a loadable segment
    bool interpreter = false;
    bool dynamic = false;
    quint64 dynamicAt = 0;
    quint64 dynamicSize = 0;

    // Whether the file is a program or a library is left to its dynamic segment.
    bool NeedsDynamic() const { return own && type == ET_DYN && table && load && !interpreter && dynamic; }
    // The part of the file the check reads of the dynamic segment: [at, at + size).
    quint64 WantedDynamicBytes() const {
        return std::min({dynamicSize, quint64(kDynamicBytes), std::numeric_limits<quint64>::max() - dynamicAt});
    }
};

template <typename Ehdr, typename Phdr> TLayout ReadLayout(const QByteArray& head) {
    TLayout layout;
    if (head.size() < qsizetype(sizeof(Ehdr)))
        return layout;
    Ehdr h;
    std::memcpy(&h, head.constData(), sizeof h);
    if (h.e_machine != Own().machine)
        return layout;
    layout.own = true;
    layout.type = h.e_type;
    const quint64 tableBytes = quint64(h.e_phnum) * sizeof(Phdr);
    if (h.e_phentsize != sizeof(Phdr) || h.e_phnum == 0 || tableBytes > kMaxTableBytes ||
        quint64(h.e_phoff) > quint64(head.size()) || tableBytes > quint64(head.size()) - h.e_phoff)
        return layout;
    layout.table = true;
    for (quint64 i = 0; i < h.e_phnum; ++i) {
        Phdr p;
        std::memcpy(&p, head.constData() + h.e_phoff + i * sizeof(Phdr), sizeof p);
        if (p.p_type == PT_LOAD) {
            layout.load = true;
        } else if (p.p_type == PT_INTERP) {
            layout.interpreter = true;
        } else if (p.p_type == PT_DYNAMIC && !layout.dynamic) {
            layout.dynamic = true;
            layout.dynamicAt = p.p_offset;
            layout.dynamicSize = p.p_filesz;
        }
    }
    return layout;
}

bool IsOwnIdentity(const QByteArray& head) {
    const TIdentity& own = Own();
    return HasMagic(head) && own.elfClass != ELFCLASSNONE && uchar(head[EI_CLASS]) == own.elfClass &&
           uchar(head[EI_DATA]) == own.data;
}

TLayout LayoutOf(const QByteArray& head) {
    if (!IsOwnIdentity(head))
        return TLayout();
    return Own().elfClass == ELFCLASS64 ? ReadLayout<Elf64_Ehdr, Elf64_Phdr>(head)
                                        : ReadLayout<Elf32_Ehdr, Elf32_Phdr>(head);
}

// The DT_FLAGS_1 value of a dynamic segment (0 when it has none); none when the entries do not
// reach their end, the DT_NULL entry.
template <typename Dyn> std::optional<quint64> ReadFlags1(const QByteArray& dynamic) {
    quint64 flags = 0;
    for (qsizetype at = 0; at + qsizetype(sizeof(Dyn)) <= dynamic.size(); at += sizeof(Dyn)) {
        Dyn d;
        std::memcpy(&d, dynamic.constData() + at, sizeof d);
        if (d.d_tag == DT_NULL)
            return flags;
        if (d.d_tag == DT_FLAGS_1)
            flags = d.d_un.d_val;
    }
    return std::nullopt;
}

// Takes a file's bytes in order and keeps what the check reads of them.
class THeadReader {
public:
    // Takes the next bytes; false once nothing more is needed.
    bool Take(const char* data, qsizetype size) {
        if (head_.bytes.size() < kHeadBytes) {
            const qsizetype n = std::min(size, kHeadBytes - head_.bytes.size());
            head_.bytes.append(data, n);
            data += n;
            size -= n;
            at_ += quint64(n);
            if (head_.bytes.size() < kHeadBytes)
                return true;
            Plan();
        }
        if (dynamicEnd_ > dynamicAt_ && size > 0) {
            // The part of these bytes that continues the dynamic segment.
            const quint64 from = dynamicAt_ + quint64(head_.dynamic.size());
            if (from >= at_ && from - at_ < quint64(size)) {
                const quint64 n = std::min(quint64(size) - (from - at_), dynamicEnd_ - from);
                head_.dynamic.append(data + (from - at_), qsizetype(n));
            }
            at_ += quint64(size);
        }
        return dynamicAt_ + quint64(head_.dynamic.size()) < dynamicEnd_;
    }
    // The file has ended, or nothing more is needed.
    TProgramHead Finish() {
        if (!planned_)
            Plan();
        return head_;
    }

private:
    // Once the head is whole: which bytes of the dynamic segment are read, and those of them
    // that are in the head already.
    void Plan() {
        planned_ = true;
        const TLayout layout = LayoutOf(head_.bytes);
        if (!layout.NeedsDynamic())
            return;
        dynamicAt_ = layout.dynamicAt;
        dynamicEnd_ = layout.dynamicAt + layout.WantedDynamicBytes();
        if (dynamicAt_ < quint64(head_.bytes.size()))
            head_.dynamic = head_.bytes.mid(qsizetype(dynamicAt_),
                                            qsizetype(std::min(dynamicEnd_, quint64(head_.bytes.size())) - dynamicAt_));
    }

    TProgramHead head_;
    quint64 at_ = 0; // the bytes taken so far
    bool planned_ = false;
    quint64 dynamicAt_ = 0;
    quint64 dynamicEnd_ = 0;
};

// Ends the reading of a member once what the check needs is taken.
struct THeadTaken {};

} // namespace

bool IsOwnProgram(const TProgramHead& head, TProgramKind kind) {
    const TLayout layout = LayoutOf(head.bytes);
    if (!layout.own || !layout.table || !layout.load || (layout.type != ET_EXEC && layout.type != ET_DYN))
        return false;
    if (layout.type == ET_EXEC)
        return kind == TProgramKind::Executable;
    if (layout.interpreter)
        return kind == TProgramKind::Executable;
    // Neither an interpreter nor its absence tells a static position-independent program from a
    // library: the dynamic segment, read whole, does.
    if (!layout.dynamic || quint64(head.dynamic.size()) != layout.WantedDynamicBytes())
        return false;
    const std::optional<quint64> flags = Own().elfClass == ELFCLASS64 ? ReadFlags1<Elf64_Dyn>(head.dynamic)
                                                                      : ReadFlags1<Elf32_Dyn>(head.dynamic);
    if (!flags)
        return false;
    const bool program = (*flags & DF_1_PIE) != 0;
    return program == (kind == TProgramKind::Executable);
}

bool IsOwnProgram(const QByteArray& file, TProgramKind kind) {
    return IsOwnProgram(HeadOf(file), kind);
}

TProgramHead HeadOf(const QByteArray& file) {
    THeadReader reader;
    reader.Take(file.constData(), file.size());
    return reader.Finish();
}

TProgramHead ReadHead(const platform::zip::Archive& archive, int index) {
    THeadReader reader;
    try {
        archive.ReadInto(index, [&](const char* data, qsizetype size) {
            if (!reader.Take(data, size))
                throw THeadTaken{};
        });
    } catch (const THeadTaken&) {
    }
    return reader.Finish();
}

std::optional<TProgramMember> FindForeignMember(const platform::zip::Archive& archive,
                                                const QList<TProgramMember>& members) {
    for (const TProgramMember& m : members) {
        const int index = archive.IndexOf(m.member);
        if (index < 0)
            continue;
        const TProgramHead head = ReadHead(archive, index);
        if (!head.bytes.isEmpty() && !IsOwnProgram(head, m.kind))
            return m;
    }
    return std::nullopt;
}

QString ForeignPackageText(const QString& fileName, const QString& member, TProgramKind kind) {
    return QStringLiteral("пакет ") + fileName + QStringLiteral(" не подходит для этой системы (файл ") +
           member +
           (kind == TProgramKind::Executable ? QStringLiteral(" не является программой этой системы)")
                                             : QStringLiteral(" не является библиотекой этой системы)"));
}

} // namespace programfile
