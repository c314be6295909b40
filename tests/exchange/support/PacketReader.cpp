/*
 * Parses XML bytes outside the program under test by writing them to a temporary file and running
 * the Python script packet_reader.py on that file. The script's JSON output is then rebuilt into a
 * TXmlNode tree. Any write, process, exit or JSON failure ends the call with ok left false and a
 * message in error. The node helpers then answer lookups on the rebuilt tree by linear scans.
 */
#include "PacketReader.h"
#include "TestApplication.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryFile>

namespace qvtest {

QApplication& App() {
    return qvtest::TestApplication<QApplication>("test_exchange");
}

QStringList TXmlNode::AttrNames() const {
    QStringList names;
    for (const auto& a : attrs)
        names << a.first;
    return names;
}

// Scans attributes in document order, so when a name appears twice the first value wins.
std::optional<QString> TXmlNode::Attr(const QString& name) const {
    for (const auto& a : attrs)
        if (a.first == name)
            return a.second;
    return std::nullopt;
}

QList<TXmlNode> TXmlNode::Children(const QString& t) const {
    QList<TXmlNode> out;
    for (const auto& c : children)
        if (c.tag == t)
            out << c;
    return out;
}

namespace {

// Expects tag, text, attrs as an array of two-element [name, value] arrays, and children as an
// array of objects. Missing keys read as empty strings or empty lists, and each child is rebuilt
// recursively.
TXmlNode FromJson(const QJsonObject& o) {
    TXmlNode n;
    n.tag = o.value(QStringLiteral("tag")).toString();
    n.text = o.value(QStringLiteral("text")).toString();
    for (const QJsonValue& a : o.value(QStringLiteral("attrs")).toArray()) {
        const QJsonArray pair = a.toArray();
        n.attrs.append({pair.at(0).toString(), pair.at(1).toString()});
    }
    for (const QJsonValue& c : o.value(QStringLiteral("children")).toArray())
        n.children << FromJson(c.toObject());
    return n;
}

} // namespace

TXmlReadResult ReadXml(const QByteArray& xml) {
    TXmlReadResult result;
    QTemporaryFile file;
    // The flush puts the bytes on disk before python3 opens the file by name. The file stays
    // alive, and is removed, with this object at return.
    if (!file.open() || file.write(xml) != xml.size() || !file.flush()) {
        result.error = QStringLiteral("cannot write the temporary file");
        return result;
    }
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral(CORVANE_SOURCE_DIR "/tests/exchange/packet_reader.py"), file.fileName()});
    // Waits at most 120000 ms, which is two minutes.
    if (!python.waitForFinished(120000)) {
        result.error = QStringLiteral("python3 did not finish: ") + python.errorString();
        return result;
    }
    // A crash or a non-zero exit code hands the script's stderr back as the error text.
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        result.error = QString::fromUtf8(python.readAllStandardError());
        return result;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(python.readAllStandardOutput(), &error);
    if (doc.isNull()) {
        result.error = error.errorString();
        return result;
    }
    // ok becomes true only after every earlier step has passed.
    result.root = FromJson(doc.object().value(QStringLiteral("root")).toObject());
    result.ok = true;
    return result;
}

} // namespace qvtest
