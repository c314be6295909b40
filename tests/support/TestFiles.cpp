#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

namespace qvtest {

QString TestRoot() {
    const QString root = qEnvironmentVariable("CORVANE_TEST_TMP");
    if (root.isEmpty())
        return QDir::tempPath();
    QDir().mkpath(root);
    return root;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size()) << path.toStdString();
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return QByteArray();
    }
    return f.readAll();
}

void WritePythonZip(const QString& path, const QList<QPair<QString, QByteArray>>& members) {
    QJsonArray list;
    for (const auto& [member, data] : members)
        list.append(QJsonArray{member, QString::fromLatin1(data.toBase64())});
    QProcess p;
    p.start("python3", {"-c",
                        "import sys, json, base64, zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                        "    for name, data in json.load(sys.stdin):\n"
                        "        z.writestr(name, base64.b64decode(data))\n",
                        path});
    ASSERT_TRUE(p.waitForStarted());
    p.write(QJsonDocument(list).toJson(QJsonDocument::Compact));
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

} // namespace qvtest
