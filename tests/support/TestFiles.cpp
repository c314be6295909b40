/*
 * Helpers that create, read and inspect test files, mostly by running outside programs. python3
 * builds ZIP files and reports how its zipfile module reads them, /usr/bin/zip writes Info-ZIP
 * archives, and the running executable's ELF head is read and edited in memory. The helpers that
 * pass members to Python send them as compact JSON on stdin, with the bytes in base64, and read
 * JSON back from stdout. kEntries is put in front of every script that lists members, so
 * WriteNamedZip, ReadZipEntries and EmptyMemberData all name members the same way. Failures are
 * reported through gtest.
 */
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstring>
#include <elf.h>
#include <gtest/gtest.h>

namespace qvtest {

QString TestRoot() {
    // An unset variable and an empty one both fall back to the system's temporary folder.
    const QString root = qEnvironmentVariable("CORVANE_TEST_TMP");
    if (root.isEmpty())
        return QDir::tempPath();
    QDir().mkpath(root);
    return root;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    // The parent folder is made first, so a path into a new subfolder can be written.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // ASSERT_* returns only from this function. The calling test goes on unless it checks
    // HasFailure.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    // A short write fails the test as well, not only a failed open.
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
    // Each member becomes [name, base64 data], so any bytes can pass through JSON as text.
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
    // Closing stdin after the write lets json.load in the script reach the end of its input.
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

QByteArray OwnProgramHead() {
    QFile self(QStringLiteral("/proc/self/exe"));
    if (!self.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read the test's own program";
        return QByteArray();
    }
    // Only the first 4096 bytes are read. The program header table is expected to fall within
    // them, and WithoutInterpreter skips any entry past the end.
    return self.read(4096);
}

QByteArray WithoutInterpreter(QByteArray head) {
    Elf64_Ehdr h;
    // A head shorter than an ELF64 header is returned unchanged.
    if (head.size() < qsizetype(sizeof h))
        return head;
    std::memcpy(&h, head.constData(), sizeof h);
    // The loop walks the program headers using e_phoff and e_phentsize. For example, with e_phoff
    // 64 and e_phentsize 56, entry 2's type word is at 64 + 2*56 = 176.
    for (int i = 0; i < h.e_phnum; ++i) {
        const quint64 at = h.e_phoff + quint64(i) * h.e_phentsize;
        // The loop stops at the first entry whose type word would reach past the bytes read.
        if (at + sizeof(quint32) > quint64(head.size()))
            break;
        quint32 type = 0;
        std::memcpy(&type, head.constData() + at, sizeof type);
        // Only the type word is rewritten, to PT_NULL; the entry's other fields stay as they are.
        if (type == PT_INTERP) {
            type = PT_NULL;
            std::memcpy(head.data() + at, &type, sizeof type);
        }
    }
    return head;
}

namespace {

// Runs python3 with the script, the arguments and the input on its standard input; its standard
// output, or nothing after failing the running test.
QByteArray RunPython(const QString& script, const QStringList& args, const QByteArray& input = QByteArray()) {
    QProcess p;
    p.start("python3", QStringList{"-c", script} + args);
    if (!p.waitForStarted()) {
        ADD_FAILURE() << "python3 did not start";
        return QByteArray();
    }
    p.write(input);
    p.closeWriteChannel();
    // A timeout, a crash or a non-zero exit each fail the test with Python's stderr and give no
    // output.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << p.readAllStandardError().toStdString();
        return QByteArray();
    }
    return p.readAllStandardOutput();
}

// entries(path): the members of a ZIP file as ReadZipEntries gives them, each [name, marked,
// unicode path].
const char* const kEntries = R"(
import struct, zipfile
def entries(path):
    out = []
    # An unmarked name as its bytes: Latin-1 gives every byte back as it is.
    with zipfile.ZipFile(path, metadata_encoding="latin-1") as z:
        for i in z.infolist():
            marked = bool(i.flag_bits & 0x800)
            name = i.filename
            if not marked:
                raw = name.encode("latin-1")
                try:
                    name = raw.decode("utf-8")
                except UnicodeDecodeError:
                    name = raw.decode("cp866")
            fields, extra = [], i.extra
            while len(extra) >= 4:
                kind, size = struct.unpack_from("<HH", extra)
                fields.append(kind)
                extra = extra[4 + size:]
            out.append([name, marked, 0x7075 in fields])
    return out
)";

} // namespace

QStringList WriteNamedZip(const QString& path, const QList<TNamedMember>& members) {
    QJsonArray list;
    for (const TNamedMember& m : members)
        list.append(QJsonArray{m.name, int(m.written), QString::fromLatin1(m.data.toBase64()),
                               QString::number(m.zip64Size)});
    // The script builds each local header and central directory entry byte by byte, checks the
    // file with zipfile's testzip, and prints the names as entries() reads them back.
    const char* const script = R"(
import base64, json, struct, sys, zipfile, zlib
out, central = bytearray(), bytearray()
members = json.load(sys.stdin)
for name, written, data, zip64 in members:
    data, zip64 = base64.b64decode(data), int(zip64)
    raw = name.encode(("utf-8", "cp866", "utf-8", "cp1251")[written])
    flags = 0x800 if written == 0 else 0
    extra = b""
    if written == 3:
        utf8 = name.encode("utf-8")
        extra = struct.pack("<HHBI", 0x7075, 5 + len(utf8), 1, zlib.crc32(raw)) + utf8
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = deflate.compress(data) + deflate.flush()
    crc = zlib.crc32(data)
    version, packed_size, size = 20, len(packed), len(data)
    if zip64:
        version, packed_size, size = 45, 0xFFFFFFFF, 0xFFFFFFFF
        extra += struct.pack("<HHQQ", 1, 16, zip64, len(packed))
    at = len(out)
    out += struct.pack("<IHHHHHIIIHH", 0x04034B50, version, flags, 8, 0, 0x21, crc, packed_size, size,
                       len(raw), len(extra)) + raw + extra + packed
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, version, version, flags, 8, 0, 0x21, crc,
                           packed_size, size, len(raw), len(extra), 0, 0, 0, 0, at) + raw + extra
directory = len(out)
out += central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central),
                             directory, 0)
open(sys.argv[1], "wb").write(out)
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
print(json.dumps([e[0] for e in entries(sys.argv[1])]))
)";
    // kEntries is put in front so that the script's last line can call entries().
    const QByteArray out = RunPython(QString::fromLatin1(kEntries) + QString::fromLatin1(script), {path},
                                     QJsonDocument(list).toJson(QJsonDocument::Compact));
    QStringList names;
    // Output that is not a JSON array, such as the empty output of a failed RunPython, gives an
    // empty list.
    for (const auto& name : QJsonDocument::fromJson(out).array())
        names << name.toString();
    return names;
}

void WriteInfoZip(const QString& path, const QList<QPair<QString, QByteArray>>& members,
                  const QStringList& options) {
    // The members are written as real files in a new temporary folder, which is removed when files
    // goes out of scope.
    QTemporaryDir files(TestRoot() + "/infozip-XXXXXX");
    ASSERT_TRUE(files.isValid());
    // The order is -q, then zip's own options, then the absolute archive path, because zip runs
    // with the temporary folder as its working directory. Member names follow in the given order,
    // relative to that folder.
    QStringList args = QStringList{"-q"} + options + QStringList{QFileInfo(path).absoluteFilePath()};
    for (const auto& [name, data] : members) {
        WriteFile(files.path() + "/" + name, data);
        args << name;
    }
    // An old archive is removed first, so zip creates a new one instead of adding to the existing
    // one.
    QFile::remove(path);
    QProcess zip;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With LC_ALL=C.UTF-8, zip runs in a UTF-8 locale whatever the test's own environment says.
    env.insert("LC_ALL", "C.UTF-8");
    zip.setProcessEnvironment(env);
    zip.setWorkingDirectory(files.path());
    zip.start("/usr/bin/zip", args);
    ASSERT_TRUE(zip.waitForStarted()) << "/usr/bin/zip did not start (Debian's package zip)";
    ASSERT_TRUE(zip.waitForFinished(60000));
    ASSERT_EQ(zip.exitCode(), 0) << zip.readAllStandardError().toStdString();
}

QList<TZipEntry> ReadZipEntries(const QString& path) {
    const QByteArray out = RunPython(QString::fromLatin1(kEntries) +
                                         "import json, sys\nprint(json.dumps(entries(sys.argv[1])))\n",
                                     {path});
    QList<TZipEntry> entries;
    for (const auto& entry : QJsonDocument::fromJson(out).array()) {
        const QJsonArray e = entry.toArray();
        // Each JSON entry is [name, marked, unicode path], in the order entries() builds it.
        entries.append({e.at(0).toString(), e.at(1).toBool(), e.at(2).toBool()});
    }
    return entries;
}

QString EmptyMemberData(const QString& path, const QString& member) {
    // The script finds the member's index by the name entries() gives it and locates the member's
    // local header. It then walks the central directory from the end record to the entry pointing
    // at that header and zeroes the packed size in both headers. Finally it reads the member back
    // and prints zipfile's complaint, or an empty string, as JSON.
    const char* const script = R"(
import json, struct, sys, zipfile
path, member = sys.argv[1], sys.argv[2]
index = [e[0] for e in entries(path)].index(member)
with zipfile.ZipFile(path) as z:
    info = z.infolist()[index]
raw = bytearray(open(path, "rb").read())
local = info.header_offset
end = raw.rfind(b"PK\x05\x06")
central = struct.unpack_from("<I", raw, end + 16)[0]
while struct.unpack_from("<I", raw, central + 42)[0] != local:
    names, extras, comments = struct.unpack_from("<HHH", raw, central + 28)
    central += 46 + names + extras + comments
assert raw[local:local + 4] == b"PK\x03\x04" and raw[central:central + 4] == b"PK\x01\x02"
# Sizes in the headers themselves, none after the data.
assert not info.flag_bits & 0x08 and struct.unpack_from("<I", raw, local + 18)[0] != 0xFFFFFFFF
struct.pack_into("<I", raw, local + 18, 0)
struct.pack_into("<I", raw, central + 20, 0)
open(path, "wb").write(raw)
with zipfile.ZipFile(path) as z:
    try:
        z.read(z.infolist()[index])
        print(json.dumps(""))
    except Exception as e:
        print(json.dumps(str(e)))
)";
    const QByteArray out =
        RunPython(QString::fromLatin1(kEntries) + QString::fromLatin1(script), {path, member});
    // The script prints a single JSON string, and wrapping it in brackets lets QJsonDocument parse
    // it. For example, the output "" becomes [""], an array holding one empty string, which means
    // zipfile read the member without complaint.
    const QJsonDocument said = QJsonDocument::fromJson("[" + out + "]");
    // Empty output from a failed script becomes [], which has no element and is reported here.
    if (!said.isArray() || said.array().size() != 1) {
        ADD_FAILURE() << "the member was not damaged: " << out.toStdString();
        return QString();
    }
    return said.array().at(0).toString();
}

} // namespace qvtest
