/*
 * Sets up a pair of JSON Lines files in a folder, an answer script and a record, and publishes
 * their paths in two environment variables for the life of the object. The constructor removes
 * both files and creates an empty script; Answer appends one object per line; PendingAnswers
 * counts the objects in the script and Record reads the record file. The destructor unsets the
 * variables but leaves the files.
 */
#include "DialogScript.h"

#include "PvDialogs.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace platform::pvdialogs {

namespace {

// A file that cannot be opened, such as a record not yet written, gives an empty list; blank lines
// are skipped and any other line that is not a JSON object throws.
QList<QJsonObject> ReadLines(const QString& path) {
    QList<QJsonObject> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return out;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty()) {
            continue;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (!doc.isObject()) {
            throw EPvDialogs(QStringLiteral("unreadable line in ") + path);
        }
        out.append(doc.object());
    }
    return out;
}

} // namespace

DialogScript::DialogScript(const QString& folder)
    : script_(QDir(folder).filePath(QStringLiteral("pvdialogs-script.jsonl"))),
      record_(QDir(folder).filePath(QStringLiteral("pvdialogs-record.jsonl"))) {
    // Removing both first keeps a previous run's lines out of PendingAnswers and Record.
    QFile::remove(script_);
    QFile::remove(record_);
    QFile file(script_);
    if (!file.open(QIODevice::WriteOnly)) {
        throw EPvDialogs(QStringLiteral("cannot write ") + script_);
    }
    file.close();
    qputenv(PVDIALOGS_SCRIPT_VARIABLE, QFile::encodeName(script_));
    qputenv(PVDIALOGS_RECORD_VARIABLE, QFile::encodeName(record_));
}

DialogScript::~DialogScript() {
    qunsetenv(PVDIALOGS_SCRIPT_VARIABLE);
    qunsetenv(PVDIALOGS_RECORD_VARIABLE);
}

void DialogScript::Answer(const QJsonObject& answer) {
    QFile file(script_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw EPvDialogs(QStringLiteral("cannot write ") + script_);
    }
    // The compact form keeps each object on one line, which ReadLines needs because it splits on
    // newlines.
    file.write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
}

int DialogScript::PendingAnswers() const {
    return int(ReadLines(script_).size());
}

QList<QJsonObject> DialogScript::Record() const {
    return ReadLines(record_);
}

} // namespace platform::pvdialogs
