/*
 * Parses the four comma-separated words of the command line, runs a TRollback import from the
 * given start index and turns the outcome into reply fields. ReplyLine and FailureLine then format
 * those fields for standard output and standard error. Any exception before or during the import
 * is caught and becomes WParam 0, LParam 1.
 */
#include "uThornwick.h"

#include "uRollback.h"

#include "CommonQV.h"
#include "QuenWin.h"

#include "Exception.h"

namespace {

// A number of the command line: decimal digits only, so that a negative or any other text fails.
int64_t CommandNumber(const QString& word, const QString& what, int64_t max) {
    // An empty word fails here. The digit loop then rejects signs and blanks, such as "-1" or "
    // 7", before any conversion is tried.
    bool ok = !word.isEmpty();
    for (const QChar c : word)
        ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const qulonglong value = ok ? word.toULongLong(&ok) : 0;
    // ok also turns false when the digits overflow the conversion. A value above max is rejected
    // too: "2147483648" as the message number is one above INT32_MAX and throws.
    if (!ok || value > qulonglong(max))
        throw Exception(QStringLiteral("Неверная командная строка: ") + what + QStringLiteral(" '") + word +
                        QStringLiteral("'"));
    return int64_t(value);
}

} // namespace

TThornwickReply RunThornwick(const QString& commandLine) {
    TThornwickReply reply;
    try {
        const QString comma = QStringLiteral(",");
        reply.Window = CommandNumber(ExtractWordW(commandLine, comma, 1), QStringLiteral("окно"), INT64_MAX);
        reply.Message = int32_t(
            CommandNumber(ExtractWordW(commandLine, comma, 2), QStringLiteral("номер сообщения"), INT32_MAX));
        const int start = int(CommandNumber(ExtractWordW(commandLine, comma, 3),
                                            QStringLiteral("начальный индекс"), INT32_MAX));
        const QString xmlFile = ExtractWordW(commandLine, comma, 4);
        if (xmlFile.isEmpty())
            throw Exception(QStringLiteral("Неверная командная строка: нет пути к файлу XML"));
        int result = -1;
        {
            TRollback rollback(xmlFile);
            result = rollback.ImportRows(start);
            // Copied while rollback still exists, since FailureText returns a reference into it
            // that ends with the block.
            reply.Failure = rollback.FailureText();
            if (result == -1)
                rollback.SyncToDisk();
        }
        reply.WParam = result;
        reply.LParam = 2;
    } catch (const std::exception& e) {
        reply.WParam = 0;
        reply.LParam = 1;
        reply.Failure = ExceptionMessage(e);
        LogEvent(EventType::Error, EventCategory::Trace, EventId::Message,
                 {QStringLiteral("ошибка = ") + reply.Failure});
    }
    return reply;
}

QByteArray ReplyLine(const TThornwickReply& reply) {
    return QByteArray::number(reply.Message) + ',' + QByteArray::number(qint64(reply.WParam)) + ',' +
           QByteArray::number(qint64(reply.LParam));
}

QByteArray FailureLine(const TThornwickReply& reply) {
    if (reply.Failure.isEmpty())
        return QByteArray();
    QString text = reply.Failure;
    // Line ends become blanks, so the message stays on the one "Thornwick:" line of the standard
    // error.
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return "Thornwick: " + text.toUtf8();
}
