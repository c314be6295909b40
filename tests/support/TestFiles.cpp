#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>
#include <elf.h>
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

void WriteInfoZip(const QString& path, const QList<QPair<QString, QByteArray>>& members) {
    QTemporaryDir files(TestRoot() + QStringLiteral("/infozip-XXXXXX"));
    ASSERT_TRUE(files.isValid());
    QStringList args{QStringLiteral("-q"), QStringLiteral("-X"), QStringLiteral("-j"), path};
    for (const auto& [member, data] : members) {
        ASSERT_NO_FATAL_FAILURE(WriteFile(files.filePath(member), data));
        args << files.filePath(member);
    }
    QFile::remove(path);
    QProcess zip;
    zip.start(QStringLiteral("/usr/bin/zip"), args);
    ASSERT_TRUE(zip.waitForFinished(300000));
    ASSERT_EQ(zip.exitCode(), 0) << zip.readAllStandardError().toStdString();
}

QByteArray OwnProgramHead() {
    QFile self(QStringLiteral("/proc/self/exe"));
    if (!self.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read the test's own program";
        return QByteArray();
    }
    return self.read(4096);
}

QByteArray WithoutInterpreter(QByteArray head) {
    Elf64_Ehdr h;
    if (head.size() < qsizetype(sizeof h))
        return head;
    std::memcpy(&h, head.constData(), sizeof h);
    for (int i = 0; i < h.e_phnum; ++i) {
        const quint64 at = h.e_phoff + quint64(i) * h.e_phentsize;
        if (at + sizeof(quint32) > quint64(head.size()))
            break;
        quint32 type = 0;
        std::memcpy(&type, head.constData() + at, sizeof type);
        if (type == PT_INTERP) {
            type = PT_NULL;
            std::memcpy(head.data() + at, &type, sizeof type);
        }
    }
    return head;
}

QStringList WriteNamedZip(const QString& path, const QList<TNamedMember>& members) {
    QJsonArray list;
    for (const TNamedMember& m : members)
        list.append(QJsonArray{m.name, int(m.written), QString::fromLatin1(m.data.toBase64())});
    const char* const script = R"(
import base64, json, struct, sys, zipfile, zlib
out, central = bytearray(), bytearray()
members = json.load(sys.stdin)
for name, written, data in members:
    data = base64.b64decode(data)
    raw = name.encode(("utf-8", "cp866", "utf-8", "cp1251")[written])
    flags = 0x800 if written == 0 else 0
    extra = b""
    if written == 3:
        utf8 = name.encode("utf-8")
        extra = struct.pack("<HHBI", 0x7075, 5 + len(utf8), 1, zlib.crc32(raw)) + utf8
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = deflate.compress(data) + deflate.flush()
    crc = zlib.crc32(data)
    at = len(out)
    out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, 8, 0, 0x21, crc, len(packed), len(data),
                       len(raw), len(extra)) + raw + extra + packed
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, 8, 0, 0x21, crc, len(packed),
                           len(data), len(raw), len(extra), 0, 0, 0, 0, at) + raw + extra
directory = len(out)
out += central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central),
                             directory, 0)
open(sys.argv[1], "wb").write(out)
with zipfile.ZipFile(sys.argv[1], metadata_encoding="cp866") as z:
    assert z.testzip() is None
    print(json.dumps([i.filename for i in z.infolist()]))
)";
    QProcess p;
    p.start("python3", {"-c", script, path});
    if (!p.waitForStarted()) {
        ADD_FAILURE() << "python3 did not start";
        return {};
    }
    p.write(QJsonDocument(list).toJson(QJsonDocument::Compact));
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << p.readAllStandardError().toStdString();
        return {};
    }
    QStringList names;
    for (const auto& name : QJsonDocument::fromJson(p.readAllStandardOutput()).array())
        names << name.toString();
    return names;
}

} // namespace qvtest
