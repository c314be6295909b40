/*
 * Writes event records to the systemd journal or, when the variable named by kFileSinkVariable
 * holds a path, appends them to that file as one JSON object per line; ReadFile reads such a file
 * back. Write chooses the sink again on every call and swallows any exception. JsonLine and
 * ParseLine share the file format: ParseLine requires each of the eight keys JsonLine writes, and
 * an id of "0x" plus eight hex digits, the form HexId produces. The time stored is taken when the
 * line is written.
 */
#include "EventLog.h"

#include "Exception.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>
#include <vector>

namespace platform::eventlog {

namespace {

QByteArray HexId(std::uint32_t id) {
    // 0x1F gives "0x0000001F"; a 32-bit id always fits in eight digits.
    return QByteArray("0x") + QByteArray::number(id, 16).toUpper().rightJustified(8, '0');
}

int PriorityOf(int type) noexcept {
    switch (type) {
    case kError:
        return 3; // LOG_ERR
    case kWarning:
        return 4; // LOG_WARNING
    case kAuditFailure:
        return 5; // LOG_NOTICE: a refused attempt worth a look, not a fault of the program
    default:
        return 6; // LOG_INFO: success, information, audit success
    }
}

// The text on one line: line breaks and other control characters become spaces.
QString OneLine(const QString& s) {
    QString r = s;
    for (QChar& c : r) {
        // Tabs and Unicode line and paragraph separators are flattened as well, so the summary
        // stays on one line.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return r;
}

QByteArray Summary(const Record& r) {
    // Example: source "App", id 0x10, type 1, category 2, strings "a" and "b" give "App:
    // 0x00000010 (type 1, category 2): a | b".
    QString s = OneLine(r.source) + QStringLiteral(": ") + QString::fromLatin1(HexId(r.eventId)) +
                QStringLiteral(" (type %1, category %2)").arg(r.type).arg(r.category);
    if (!r.strings.isEmpty()) {
        QStringList parts;
        for (const QString& str : r.strings)
            parts << OneLine(str);
        s += QStringLiteral(": ") + parts.join(QStringLiteral(" | "));
    }
    return s.toUtf8();
}

void WriteJournal(const Record& r) {
    std::vector<QByteArray> fields;
    // Six fixed fields, an optional user and one field per string; 8 leaves room for them all.
    fields.reserve(8 + r.strings.size());
    fields.push_back("MESSAGE=" + Summary(r));
    fields.push_back("PRIORITY=" + QByteArray::number(PriorityOf(r.type)));
    // Only MESSAGE is flattened; the structured fields keep their raw text, line breaks included.
    fields.push_back("EVENT_SOURCE=" + r.source.toUtf8());
    fields.push_back("EVENT_ID=" + HexId(r.eventId));
    fields.push_back("EVENT_TYPE=" + QByteArray::number(r.type));
    fields.push_back("EVENT_CATEGORY=" + QByteArray::number(r.category));
    for (qsizetype i = 0; i < r.strings.size(); ++i)
        fields.push_back("EVENT_STRING" + QByteArray::number(i + 1) + '=' + r.strings[i].toUtf8());
    if (!r.user.isEmpty())
        fields.push_back("EVENT_USER=" + r.user.toUtf8());

    // The iovecs point into the buffers of fields, which must stay alive and unchanged until
    // sd_journal_sendv returns.
    std::vector<iovec> iov(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        iov[i].iov_base = fields[i].data();
        iov[i].iov_len = static_cast<size_t>(fields[i].size());
    }
    // A missing or refusing journal gives a negative result; the entry is then lost.
    (void)sd_journal_sendv(iov.data(), static_cast<int>(iov.size()));
}

QByteArray JsonLine(const Record& r) {
    QJsonArray strings;
    for (const QString& s : r.strings)
        strings.append(s);
    QJsonObject o;
    // UTC with milliseconds, the form ParseLine reads back with Qt::ISODateWithMs.
    o.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("source"), r.source);
    o.insert(QStringLiteral("id"), QString::fromLatin1(HexId(r.eventId)));
    o.insert(QStringLiteral("type"), r.type);
    o.insert(QStringLiteral("category"), r.category);
    o.insert(QStringLiteral("strings"), strings);
    o.insert(QStringLiteral("user"), r.user);
    o.insert(QStringLiteral("pid"), static_cast<qint64>(::getpid()));
    // Compact JSON escapes control characters inside strings, so each record is exactly one line.
    // ReadFile depends on this when it splits on '\n'.
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

void AppendToFile(const QByteArray& path, const Record& r) {
    const QByteArray line = JsonLine(r);
    // O_APPEND places every write at the current end of the file, even when other processes append
    // too; the umask reduces 0666. If the open fails, the event is lost without notice.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    // One write() puts the whole line at the end of the file at once. A short write (a full
    // disk, a signal) is continued so that at least the line stays whole where it can.
    const char* p = line.constData();
    size_t left = static_cast<size_t>(line.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            // An interrupted write is retried with the same pointer and length.
            if (errno == EINTR)
                continue;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

Record ParseLine(const QByteArray& line, int lineNo, const QString& path) {
    // Every error names the file and the 1-based line number.
    const auto bad = [&](const QString& why) {
        return Exception(QStringLiteral("%1, line %2: %3").arg(path).arg(lineNo).arg(why));
    };
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &err);
    // A blank line fails here, because it is not a JSON object.
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        throw bad(QStringLiteral("not a JSON object"));
    const QJsonObject o = doc.object();
    // The keys must be present, but type, category and pid are not checked for type: a non-number
    // reads as 0.
    for (const char* key : {"time", "source", "id", "type", "category", "strings", "user", "pid"}) {
        if (!o.contains(QLatin1String(key)))
            throw bad(QStringLiteral("no field \"%1\"").arg(QLatin1String(key)));
    }
    Record r;
    r.time = QDateTime::fromString(o.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
    if (!r.time.isValid())
        throw bad(QStringLiteral("bad time"));
    r.source = o.value(QLatin1String("source")).toString();
    const QString id = o.value(QLatin1String("id")).toString();
    bool ok = false;
    // Any id other than "0x" followed by exactly eight characters leaves ok false.
    r.eventId = id.startsWith(QLatin1String("0x")) && id.size() == 10 ? id.mid(2).toUInt(&ok, 16) : 0;
    if (!ok)
        throw bad(QStringLiteral("bad id"));
    r.type = o.value(QLatin1String("type")).toInt();
    // Categories above 65535 wrap when cast to 16 bits.
    r.category = static_cast<std::uint16_t>(o.value(QLatin1String("category")).toInt());
    const QJsonValue strings = o.value(QLatin1String("strings"));
    if (!strings.isArray())
        throw bad(QStringLiteral("bad strings"));
    for (const QJsonValue& s : strings.toArray())
        r.strings << s.toString();
    r.user = o.value(QLatin1String("user")).toString();
    r.pid = o.value(QLatin1String("pid")).toInteger();
    return r;
}

} // namespace

void Write(const Record& record) noexcept {
    try {
        const QByteArray path = qgetenv(kFileSinkVariable);
        if (!path.isEmpty())
            AppendToFile(path, record);
        else
            WriteJournal(record);
    } catch (...) {
        // Writing an event must never disturb the writer.
    }
}

QList<Record> ReadFile(const QString& path) {
    QFile f(path);
    if (!f.exists())
        return {};
    if (!f.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("%1: %2").arg(path, f.errorString()));
    const QByteArray all = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw EInOutError(QStringLiteral("%1: %2").arg(path, f.errorString()));
    QList<Record> out;
    if (all.isEmpty())
        return out;
    if (!all.endsWith('\n'))
        throw Exception(QStringLiteral("%1: the last line is incomplete").arg(path));
    // Dropping the final newline first avoids an empty last element: "a\nb\n" splits into "a" and
    // "b". Any bad line throws, so no records are returned.
    const QList<QByteArray> lines = all.left(all.size() - 1).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i)
        out.append(ParseLine(lines[i], static_cast<int>(i + 1), path));
    return out;
}

} // namespace platform::eventlog
