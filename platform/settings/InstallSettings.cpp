/*
 * Reads an INI file into a map keyed by the lower-cased "section/key" and keeps one process-wide
 * copy, built lazily from the file in the program folder. Instance() and Reload() share the
 * current pointer under one mutex. Reload() moves the current object to the retired list instead
 * of destroying it, so references returned earlier stay valid, and the next Instance() reads the
 * file again. Every lookup goes through KeyOf, so section and key names match regardless of case
 * and surrounding blanks.
 */
#include "InstallSettings.h"

#include "Paths.h"

#include <QFile>
#include <QStringList>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// Example: (" Mail ", "Host") gives "mail/host"; FromFile builds its keys the same way, so lookups
// and stored keys agree.
QString KeyOf(const QString& section, const QString& key) {
    return section.trimmed().toLower() + QLatin1Char('/') + key.trimmed().toLower();
}

std::mutex instanceMutex;
std::unique_ptr<InstallSettings> current;
// Settings dropped by Reload() stay alive: a reference handed out earlier must not dangle.
std::vector<std::unique_ptr<InstallSettings>> retired;

} // namespace

// A missing or unreadable file still yields an object, with no values but with its path set.
// Value() then returns the defaults and Required() names the file.
const InstallSettings& InstallSettings::Instance() {
    std::lock_guard lock(instanceMutex);
    if (!current) {
        const QString path = paths::ProgramFolder() + QStringLiteral("/Corvane.ini");
        current = std::make_unique<InstallSettings>(FromFile(path));
    }
    return *current;
}

void InstallSettings::Reload() {
    std::lock_guard lock(instanceMutex);
    if (current)
        retired.push_back(std::move(current));
}

QString InstallSettings::Value(const QString& section, const QString& key, const QString& def) const {
    const auto it = values_.constFind(KeyOf(section, key));
    return it == values_.constEnd() ? def : it.value();
}

// The message says whether the key is missing or present but empty. "(no file)" appears only for
// an object whose path was never set.
QString InstallSettings::Required(const QString& section, const QString& key) const {
    const auto it = values_.constFind(KeyOf(section, key));
    if (it == values_.constEnd() || it.value().isEmpty()) {
        const QString file = path_.isEmpty() ? QStringLiteral("(no file)") : path_;
        throw EInstallSettings(
            QStringLiteral("Installation setting [%1] %2 is %3 in %4")
                .arg(section, key,
                     it == values_.constEnd() ? QStringLiteral("missing") : QStringLiteral("empty"), file));
    }
    return it.value();
}

bool InstallSettings::Has(const QString& section, const QString& key) const {
    return values_.contains(KeyOf(section, key));
}

// A UTF-8 byte-order mark is stripped before decoding. Splitting on '\n' and then trimming also
// removes the '\r' of CRLF lines. Lines before any [Section] fall under the empty section, so
// their keys look like "/key".
InstallSettings InstallSettings::FromFile(const QString& path) {
    InstallSettings s;
    s.path_ = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return s;
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const QString text = QString::fromUtf8(bytes);

    QString section;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        // Whole-line comments only: a value may itself hold ';' or '#'.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const int close = line.indexOf(QLatin1Char(']'));
            // A header without ']' is ignored and the previous section stays in force; "[]" sets
            // the empty section.
            if (close > 0)
                section = line.mid(1, close - 1).trimmed();
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        // Skips lines with no '=' and lines that start with '=' (an empty key).
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();
        // A value in double quotes keeps its blanks; the quotes are not part of it.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        const QString k = KeyOf(section, key);
        // The first line of a key counts, as in the installation tools' INI readers.
        if (!s.values_.contains(k))
            s.values_.insert(k, value);
    }
    return s;
}

} // namespace platform
