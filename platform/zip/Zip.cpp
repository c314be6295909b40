#include "Zip.h"

#include <QFile>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

namespace platform::zip {

namespace {

// A zip_error_t that is always finished.
struct TZipError {
    zip_error_t error;
    TZipError() { zip_error_init(&error); }
    ~TZipError() { zip_error_fini(&error); }
    QString Text() { return QString::fromUtf8(zip_error_strerror(&error)); }
};

[[noreturn]] void Raise(const QString& what, const QString& reason) {
    throw EZipError(what + QStringLiteral(": ") + reason);
}

// The bytes of an empty archive: its end record alone.
QByteArray EmptyArchive() {
    QByteArray bytes("PK\x05\x06", 4);
    bytes.append(18, '\0');
    return bytes;
}

} // namespace

bool LooksLikeZip(const QByteArray& data) {
    return data.startsWith(QByteArray("PK\x03\x04", 4)) || data.startsWith(QByteArray("PK\x05\x06", 4));
}

void ArchiveEnds::Add(const char* data, qsizetype size) {
    constexpr qsizetype kHead = 4;
    constexpr qsizetype kTail = 22 + 65535;
    if (head_.size() < kHead)
        head_.append(data, std::min(kHead - head_.size(), size));
    size_ += size;
    if (size >= kTail) {
        tail_ = QByteArray(data + size - kTail, kTail);
    } else {
        tail_.append(data, size);
        if (tail_.size() > kTail)
            tail_.remove(0, tail_.size() - kTail);
    }
}

void ArchiveEnds::Check() const {
    const QString what = QStringLiteral("Архив ZIP не цел");
    if (!head_.startsWith(QByteArray("PK\x03\x04", 4)))
        Raise(what, QStringLiteral("это не архив ZIP"));
    auto u16 = [&](qsizetype at) {
        return uint32_t(uint8_t(tail_[at])) | uint32_t(uint8_t(tail_[at + 1])) << 8;
    };
    auto u32 = [&](qsizetype at) { return u16(at) | u16(at + 2) << 16; };
    // The end record: its signature with a comment that reaches exactly to the end.
    for (qsizetype at = tail_.size() - 22; at >= 0; --at) {
        if (tail_.at(at) != 'P' || tail_.mid(at, 4) != QByteArray("PK\x05\x06", 4))
            continue;
        if (at + 22 + qsizetype(u16(at + 20)) != tail_.size())
            continue;
        // A ZIP64 archive keeps its true figures in records of their own.
        if (u16(at + 10) == 0xFFFF || u32(at + 12) == 0xFFFFFFFFu || u32(at + 16) == 0xFFFFFFFFu)
            return;
        const qint64 recordAt = size_ - (tail_.size() - at);
        const qint64 directoryEnd = qint64(u32(at + 16)) + qint64(u32(at + 12));
        if (u16(at + 10) == 0)
            Raise(what, QStringLiteral("в архиве нет файлов"));
        if (directoryEnd != recordAt)
            Raise(what, QStringLiteral("оглавление архива не на своём месте"));
        return;
    }
    Raise(what, QStringLiteral("нет конца архива"));
}

struct Archive::TImpl {
    QByteArray data;
    zip_t* archive = nullptr;
    ~TImpl() {
        if (archive)
            zip_discard(archive);
    }
};

Archive::Archive() : impl_(std::make_unique<TImpl>()) {}

std::unique_ptr<Archive> Archive::OpenFile(const QString& path) {
    std::unique_ptr<Archive> archive(new Archive());
    int code = 0;
    archive->impl_->archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive->impl_->archive) {
        TZipError error;
        zip_error_set(&error.error, code, errno);
        Raise(QStringLiteral("Архив ZIP не открыт"), error.Text());
    }
    return archive;
}

Archive::Archive(QByteArray data) : impl_(std::make_unique<TImpl>()) {
    // Even an empty archive has its end record; libzip would take no bytes as an empty archive.
    if (data.size() < 22)
        throw EZipError(QStringLiteral("Архив ZIP не открыт: это не архив ZIP"));
    // Shared, never written: the bytes stay where they are as long as the archive holds them.
    impl_->data = std::move(data);
    if (!impl_->data.data_ptr().isMutable())
        impl_->data.detach();
    TZipError error;
    zip_source_t* source =
        zip_source_buffer_create(impl_->data.constData(), zip_uint64_t(impl_->data.size()), 0, &error.error);
    if (!source)
        Raise(QStringLiteral("Архив ZIP не открыт"), error.Text());
    impl_->archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error.error);
    if (!impl_->archive) {
        zip_source_free(source);
        Raise(QStringLiteral("Архив ZIP не открыт"), error.Text());
    }
}

Archive::~Archive() = default;

int Archive::Count() const {
    const zip_int64_t n = zip_get_num_entries(impl_->archive, 0);
    return n < 0 ? 0 : int(n);
}

namespace {

// The upper half of code page 866, the DOS code page of Cyrillic, in which the archivers of the
// workstations' other system write names they do not mark as UTF-8.
// clang-format off
const char16_t kCp866[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};
// clang-format on

QString FromCp866(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes)
        text += uchar(c) < 0x80 ? QChar(uchar(c)) : QChar(kCp866[uchar(c) - 0x80]);
    return text;
}

} // namespace

QString Archive::Name(int index) const {
    if (index < 0 || index >= Count())
        Raise(QStringLiteral("Элемент архива ZIP"), QStringLiteral("нет элемента %1").arg(index));
    // The name as the archive holds it; libzip puts the name of a Unicode path extra field in the
    // place of the name it stands for. A name marked as UTF-8 is valid UTF-8, and so is an
    // unmarked one that Info-ZIP's zip writes on Linux; a Cyrillic name in CP866, as the Windows
    // archivers write it, hardly ever is.
    const char* raw = zip_get_name(impl_->archive, zip_uint64_t(index), ZIP_FL_ENC_RAW);
    if (!raw)
        return QString();
    const QByteArray bytes(raw);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless |
                                                  QStringConverter::Flag::ConvertInitialBom);
    const QString text = utf8(bytes);
    return utf8.hasError() ? FromCp866(bytes) : text;
}

int Archive::IndexOf(const QString& name) const {
    const int n = Count();
    for (int i = 0; i < n; ++i)
        if (Name(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QByteArray Archive::Read(int index) const {
    QByteArray content;
    ReadInto(index, [&](const char* data, qsizetype size) { content.append(data, size); });
    return content;
}

namespace {

// What the archive says of a member: its size and, where it keeps one, its check sum.
struct TDeclared {
    qint64 size = 0;
    bool hasCrc = false;
    uLong crc = 0;
};

TDeclared Declared(zip_t* archive, int count, int index) {
    const QString what = QStringLiteral("Элемент архива ZIP");
    if (index < 0 || index >= count)
        Raise(what, QStringLiteral("нет элемента %1").arg(index));
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, zip_uint64_t(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        Raise(what, QString::fromUtf8(zip_strerror(archive)));
    // No member holds as much as a signed 64-bit count reaches: such a size is damage, and the
    // count of the bytes read stays below it.
    if (stat.size >= zip_uint64_t(std::numeric_limits<qint64>::max()))
        Raise(what, QStringLiteral("размер %1 байт не может быть размером файла").arg(stat.size));
    return {qint64(stat.size), (stat.valid & ZIP_STAT_CRC) != 0, uLong(stat.crc)};
}

} // namespace

qint64 Archive::DeclaredSize(int index) const {
    return Declared(impl_->archive, Count(), index).size;
}

void Archive::ReadInto(int index, const std::function<void(const char* data, qsizetype size)>& sink) const {
    const QString what = QStringLiteral("Элемент архива ZIP не читается");
    const TDeclared declared = Declared(impl_->archive, Count(), index);
    zip_file_t* file = zip_fopen_index(impl_->archive, zip_uint64_t(index), 0);
    if (!file)
        Raise(what, QString::fromUtf8(zip_strerror(impl_->archive)));
    std::vector<char> buffer(262144);
    // The content is unpacked up to its declared size and one byte more, which tells a member
    // whose data runs past what it declares.
    qint64 total = 0;
    while (true) {
        const qint64 room = declared.size - total + 1;
        const zip_uint64_t want = zip_uint64_t(std::min<qint64>(qint64(buffer.size()), room));
        const zip_int64_t n = zip_fread(file, buffer.data(), want);
        if (n < 0) {
            const QString reason = QString::fromUtf8(zip_file_strerror(file));
            zip_fclose(file);
            Raise(what, reason);
        }
        if (n == 0)
            break;
        total += n;
        if (total > declared.size) {
            zip_fclose(file);
            Raise(what, QStringLiteral("данных больше объявленного размера %1").arg(declared.size));
        }
        try {
            sink(buffer.data(), qsizetype(n));
        } catch (...) {
            zip_fclose(file);
            throw;
        }
    }
    // Closing checks what the end of the data said.
    const int rc = zip_fclose(file);
    if (rc != 0) {
        TZipError error;
        zip_error_set(&error.error, rc, 0);
        Raise(what, error.Text());
    }
    // libzip checks the check sum of the data it unpacks to their end, but lets pass data that
    // end before the declared size, and takes a member whose packed data are empty for an empty
    // file without a look at its check sum: a member is whole only at its declared size, and an
    // empty one only with the check sum of nothing.
    if (total < declared.size)
        Raise(what, QStringLiteral("данных меньше объявленного размера %1: %2").arg(declared.size).arg(total));
    if (total == 0 && declared.hasCrc && declared.crc != crc32(0, nullptr, 0))
        Raise(what, QStringLiteral("контрольная сумма не сходится"));
}

QByteArray ReadFirstMember(const QByteArray& archive, QString* name) {
    Archive zip(archive);
    if (zip.Count() == 0)
        throw EZipError(QStringLiteral("Архив ZIP пуст"));
    if (name)
        *name = zip.Name(0);
    return zip.Read(0);
}

QByteArray WriteArchive(const QList<Member>& members) {
    const QString what = QStringLiteral("Архив ZIP не создан");
    if (members.isEmpty())
        return EmptyArchive();
    TZipError error;
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error.error);
    if (!target)
        Raise(what, error.Text());
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error.error);
    if (!archive) {
        zip_source_free(target);
        Raise(what, error.Text());
    }
    // The buffer must outlive the archive object: its bytes are the result.
    zip_source_keep(target);
    auto fail = [&](const QString& reason) {
        zip_discard(archive);
        zip_source_free(target);
        Raise(what, reason);
    };
    for (const Member& member : members) {
        zip_source_t* source =
            zip_source_buffer(archive, member.data.constData(), zip_uint64_t(member.data.size()), 0);
        if (!source)
            fail(QString::fromUtf8(zip_strerror(archive)));
        const QByteArray name = member.name.toUtf8();
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            fail(QString::fromUtf8(zip_strerror(archive)));
        }
        if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) != 0)
            fail(QString::fromUtf8(zip_strerror(archive)));
    }
    if (zip_close(archive) != 0)
        fail(QString::fromUtf8(zip_strerror(archive)));

    QByteArray bytes;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(target, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
        zip_source_open(target) != 0) {
        const QString reason = QString::fromUtf8(zip_error_strerror(zip_source_error(target)));
        zip_source_free(target);
        Raise(what, reason);
    }
    bytes.resize(qsizetype(stat.size));
    const zip_int64_t n = zip_source_read(target, bytes.data(), stat.size);
    const bool complete = n >= 0 && zip_uint64_t(n) == stat.size;
    const QString reason =
        complete ? QString() : QString::fromUtf8(zip_error_strerror(zip_source_error(target)));
    zip_source_close(target);
    zip_source_free(target);
    if (!complete)
        Raise(what, reason);
    return bytes;
}

// One member written as the local header (filled in at the end), the deflated content, the
// central directory and the end record.
struct StreamedArchive::TImpl {
    static constexpr qsizetype kLocalHeader = 30;
    QByteArray name;
    QByteArray out;
    z_stream z{};
    bool open = false;
    uLong crc = crc32(0, nullptr, 0);
    quint64 size = 0;

    ~TImpl() {
        if (open)
            deflateEnd(&z);
    }

    // Runs deflate over what z holds, appending its output to out.
    void Deflate(int flush) {
        constexpr uInt kRoom = 1 << 16;
        int rc = Z_OK;
        do {
            const qsizetype at = out.size();
            out.resize(at + kRoom);
            z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
            z.avail_out = kRoom;
            rc = deflate(&z, flush);
            out.resize(at + qsizetype(kRoom - z.avail_out));
            if (rc == Z_STREAM_ERROR)
                throw EZipError(QStringLiteral("Архив ZIP не создан: ошибка сжатия"));
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
};

namespace {

void Put16(QByteArray& out, quint32 v) {
    out.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
}

void Put32(QByteArray& out, quint32 v) {
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

void Set16(char* at, quint32 v) {
    at[0] = char(v & 0xff);
    at[1] = char((v >> 8) & 0xff);
}

void Set32(char* at, quint32 v) {
    Set16(at, v & 0xffff);
    Set16(at + 2, v >> 16);
}

bool IsAscii(const QByteArray& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

} // namespace

StreamedArchive::StreamedArchive(const QString& memberName) : impl_(std::make_unique<TImpl>()) {
    impl_->name = memberName.toUtf8();
    if (deflateInit2(&impl_->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EZipError(QStringLiteral("Архив ZIP не создан: ошибка сжатия"));
    impl_->open = true;
    impl_->out.resize(TImpl::kLocalHeader + impl_->name.size());
}

StreamedArchive::~StreamedArchive() = default;

void StreamedArchive::Add(const char* data, qsizetype size) {
    TImpl& m = *impl_;
    if (!m.open)
        throw EZipError(QStringLiteral("Архив ZIP уже закончен"));
    while (size > 0) {
        const uInt part = uInt(std::min<qsizetype>(size, 1 << 30));
        m.crc = crc32(m.crc, reinterpret_cast<const Bytef*>(data), part);
        m.size += part;
        m.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m.z.avail_in = part;
        m.Deflate(Z_NO_FLUSH);
        data += part;
        size -= part;
    }
}

QByteArray StreamedArchive::Finish(const QDateTime& modified) {
    TImpl& m = *impl_;
    if (!m.open)
        throw EZipError(QStringLiteral("Архив ZIP уже закончен"));
    m.z.next_in = nullptr;
    m.z.avail_in = 0;
    m.Deflate(Z_FINISH);
    deflateEnd(&m.z);
    m.open = false;
    const quint64 compressed = quint64(m.out.size() - TImpl::kLocalHeader - m.name.size());
    if (m.size >= 0xffffffffULL || compressed >= 0xffffffffULL)
        throw EZipError(QStringLiteral("Архив ZIP не создан: содержимое больше 4 ГБ"));

    const QDate d = modified.date();
    const QTime t = modified.time();
    const quint32 dosTime = quint32(t.hour() << 11 | t.minute() << 5 | t.second() / 2);
    const quint32 dosDate =
        d.year() < 1980 ? quint32(1 << 5 | 1) : quint32((d.year() - 1980) << 9 | d.month() << 5 | d.day());
    const quint32 flags = IsAscii(m.name) ? 0 : 1u << 11; // a name in UTF-8

    // The local header, in the room left for it.
    char* h = m.out.data();
    Set32(h, 0x04034b50);
    Set16(h + 4, 20); // version needed: deflate
    Set16(h + 6, flags);
    Set16(h + 8, 8); // deflate
    Set16(h + 10, dosTime);
    Set16(h + 12, dosDate);
    Set32(h + 14, quint32(m.crc));
    Set32(h + 18, quint32(compressed));
    Set32(h + 22, quint32(m.size));
    Set16(h + 26, quint32(m.name.size()));
    Set16(h + 28, 0);
    std::memcpy(h + TImpl::kLocalHeader, m.name.constData(), size_t(m.name.size()));

    const quint64 directory = quint64(m.out.size());
    if (directory >= 0xffffffffULL)
        throw EZipError(QStringLiteral("Архив ZIP не создан: содержимое больше 4 ГБ"));
    Put32(m.out, 0x02014b50);
    Put16(m.out, 20); // made by
    Put16(m.out, 20); // needed
    Put16(m.out, flags);
    Put16(m.out, 8);
    Put16(m.out, dosTime);
    Put16(m.out, dosDate);
    Put32(m.out, quint32(m.crc));
    Put32(m.out, quint32(compressed));
    Put32(m.out, quint32(m.size));
    Put16(m.out, quint32(m.name.size()));
    Put16(m.out, 0); // extra field
    Put16(m.out, 0); // comment
    Put16(m.out, 0); // disk
    Put16(m.out, 0); // internal attributes
    Put32(m.out, 0); // external attributes
    Put32(m.out, 0); // offset of the local header
    m.out.append(m.name);
    const quint32 directorySize = quint32(quint64(m.out.size()) - directory);

    Put32(m.out, 0x06054b50);
    Put16(m.out, 0);
    Put16(m.out, 0);
    Put16(m.out, 1);
    Put16(m.out, 1);
    Put32(m.out, directorySize);
    Put32(m.out, quint32(directory));
    Put16(m.out, 0); // comment
    return std::exchange(m.out, QByteArray());
}

} // namespace platform::zip
