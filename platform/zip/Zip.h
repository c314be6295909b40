#pragma once
// ZIP archives held in memory: an archive read from its bytes, and an archive written from
// members into bytes. Nothing is written to disk on the way.

#include "Exception.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace platform::zip {

// The bytes are no ZIP archive, a member cannot be read, or the archive cannot be written.
class EZipError : public Exception {
public:
    using Exception::Exception;
};

// True when data begins like a ZIP archive: a local file header, or the end record of an
// empty archive.
bool LooksLikeZip(const QByteArray& data);

// The ends of an archive that passes by in portions and is not kept: its first bytes and
// its last 65557 (room for the end record and the longest comment), for Check.
class ArchiveEnds {
public:
    void Add(const char* data, qsizetype size);
    // Raises EZipError unless the bytes seen are one whole archive with members: a local file
    // header first, and at the end the end record whose central directory ends right before it.
    void Check() const;

private:
    QByteArray head_;
    QByteArray tail_;
    qint64 size_ = 0;
};

// An archive opened from its bytes, which it shares with the caller (no copy is made) and keeps
// alive as long as it lives; only bytes that do not own their memory (QByteArray::fromRawData)
// are copied.
class Archive {
public:
    // Raises EZipError when data is no readable ZIP archive.
    explicit Archive(QByteArray data);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // An archive read from a file as it lies on disk (nothing is loaded whole). Raises EZipError
    // when the file cannot be opened or is no readable ZIP archive.
    static std::unique_ptr<Archive> OpenFile(const QString& path);

    int Count() const;
    // The member's name: UTF-8 when its bytes are valid UTF-8, as every name the archive marks
    // as UTF-8 (by the flag or a Unicode path field) is, and as Info-ZIP's zip on Linux writes
    // names without marking them; CP866 when they are not (as the archivers of the workstations'
    // other system write Cyrillic names).
    QString Name(int index) const;
    // The index of the member of that name (letter case aside), -1 when there is none.
    int IndexOf(const QString& name) const;
    // The size the archive declares for the member's content. Raises EZipError for an index
    // out of range and for a size of 2^63 - 1 bytes or more, which only a damaged archive declares.
    qint64 DeclaredSize(int index) const;
    // The member's content, whole: exactly its declared size, with its check sum right. Raises
    // EZipError when it cannot be read (damaged data, content shorter or longer than its
    // declared size, a wrong check sum, an unsupported method, an encrypted member) and as
    // DeclaredSize does. No more than one byte past the declared size is ever unpacked.
    QByteArray Read(int index) const;
    // The member's content handed to sink portion by portion, as Read would give it; raises as
    // Read does (the checks of the member's end included, after the last portion).
    void ReadInto(int index, const std::function<void(const char* data, qsizetype size)>& sink) const;

private:
    Archive();
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

// The content of the first member; name gets its name. Raises EZipError for bytes that are
// no archive and for an archive without members.
QByteArray ReadFirstMember(const QByteArray& archive, QString* name = nullptr);

// One member of an archive to write.
struct Member {
    QString name; // stored as UTF-8
    QByteArray data;
};

// The bytes of a new archive holding the members in this order, compressed with deflate.
// Raises EZipError when the archive cannot be made.
QByteArray WriteArchive(const QList<Member>& members);

// A new archive of one member whose content comes in portions and is compressed with deflate
// as it comes, so that only the compressed bytes are held. The archive is the one
// WriteArchive makes of the whole content; a content of 4 GiB or more is refused.
class StreamedArchive {
public:
    explicit StreamedArchive(const QString& memberName);
    ~StreamedArchive();
    StreamedArchive(const StreamedArchive&) = delete;
    StreamedArchive& operator=(const StreamedArchive&) = delete;

    // The next portion of the member's content. Raises EZipError when it cannot be compressed.
    void Add(const char* data, qsizetype size);
    // The bytes of the archive, the member dated modified; the object is spent afterwards.
    // Raises EZipError when the archive cannot be finished.
    QByteArray Finish(const QDateTime& modified);

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

} // namespace platform::zip
