/*
 * Splits and builds update entries of the form kind%URL*version and writes the installer's
 * comma-separated command line.
 */
#include "UpdatePackage.h"

#include "zqFiles.h"

namespace updates {

TUpdateEntry ParseUpdateEntry(const QString& entry) {
    TUpdateEntry e;
    const qsizetype percent = entry.indexOf(QLatin1Char('%'));
    const qsizetype star = entry.indexOf(QLatin1Char('*'));
    e.kind = percent < 0 ? entry : entry.left(percent);
    // The URL: the entry before its first "*", then after its first "%".
    const QString beforeStar = star < 0 ? entry : entry.left(star);
    // Only a "%" before the first "*" starts the URL: "a*b%c" gives kind "a*b", no URL and version
    // "b%c".
    const qsizetype percentInHead = beforeStar.indexOf(QLatin1Char('%'));
    e.url = percentInHead < 0 ? QString() : beforeStar.mid(percentInHead + 1);
    e.fileName = UpdatePackageFileNameW(entry);
    // For example "k%u*v" gives kind k, URL u and version v.
    e.version = star < 0 ? QString() : entry.mid(star + 1);
    return e;
}

QString MakeUpdateEntry(const QString& kind, const QString& url, const QString& version) {
    return kind + QLatin1Char('%') + url + QLatin1Char('*') + version;
}

QString InstallerCommandLine(const QStringList& entries) {
    QStringList written;
    for (const QString& entry : entries) {
        bool quote = false;
        for (const QChar c : entry) {
            if (c.unicode() <= 0x20 || c.unicode() == 0x7F || c == QLatin1Char('"') ||
                c == QLatin1Char(',')) {
                quote = true;
                break;
            }
        }
        // For example the entry a b"c is written "a b""c"; an empty entry needs no quotes and
        // leaves two adjacent commas.
        if (quote) {
            QString inner = entry;
            inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            written << QLatin1Char('"') + inner + QLatin1Char('"');
        } else {
            written << entry;
        }
    }
    return written.join(QLatin1Char(','));
}

} // namespace updates
