// ZIP archives in memory, checked against readers and writers we did not write: the unzip
// command and Python's zipfile.

#include "Zip.h"
#include "TestFiles.h"
#include "PeakMemory.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QRandomGenerator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace platform::zip;

namespace {

using qvtest::TestRoot;

struct TRun {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

TRun RunTool(const QString& program, const QStringList& args, const QByteArray& input = QByteArray()) {
    QProcess p;
    p.start(program, args);
    TRun r;
    if (!p.waitForStarted(10000))
        return r;
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    r.code = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

class ZipTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString Write(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.path() + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    QByteArray ReadBack(const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    QTemporaryDir dir_{TestRoot() + "/zip-XXXXXX"};
};

// A text that deflate really compresses, with bytes beyond ASCII.
QByteArray Sample() {
    QByteArray text;
    for (int i = 0; i < 2000; ++i)
        text += QStringLiteral("<row n=\"%1\" sender=\"ООО «Берёза»\"/>\n").arg(i).toUtf8();
    return text;
}

TEST_F(ZipTest, WrittenArchiveIsReadByUnzipAndPython) {
    const QByteArray first = Sample();
    const QByteArray second = QByteArray::fromHex("0001ff62696e617279");
    const QByteArray zip = WriteArchive({{"sync.xml", first}, {"data/два.bin", second}, {"empty.txt", {}}});
    ASSERT_TRUE(LooksLikeZip(zip));
    EXPECT_LT(zip.size(), first.size() / 4) << "members are deflated";
    const QString path = Write("made.zip", zip);

    const TRun test = RunTool("unzip", {"-tq", path});
    EXPECT_EQ(test.code, 0) << test.out.constData() << test.err.constData();
    const TRun member = RunTool("unzip", {"-p", path, "sync.xml"});
    EXPECT_EQ(member.code, 0);
    EXPECT_EQ(member.out, first);

    const TRun py =
        RunTool("python3", {"-c",
                            "import sys, zipfile, json\n"
                            "z = zipfile.ZipFile(sys.argv[1])\n"
                            "assert z.testzip() is None\n"
                            "sys.stdout.buffer.write(json.dumps([[i.filename, i.compress_type, "
                            "z.read(i).hex()] for i in z.infolist()], ensure_ascii=False).encode())\n",
                            path});
    ASSERT_EQ(py.code, 0) << py.err.constData();
    const QString expected =
        QStringLiteral("[[\"sync.xml\", 8, \"%1\"], [\"data/два.bin\", 8, \"%2\"], "
                       "[\"empty.txt\", 8, \"\"]]")
            .arg(QString::fromLatin1(first.toHex()), QString::fromLatin1(second.toHex()));
    EXPECT_EQ(py.out.toStdString(), expected.toStdString());
}

TEST_F(ZipTest, StreamedArchiveIsReadByUnzipPythonAndOurReader) {
    const QByteArray text = Sample();
    struct Case {
        const char* name;
        QString member;
        QByteArray content;
        qsizetype portion;
    };
    const Case cases[] = {
        {"in small portions", "sync.xml", text, 7},
        {"whole", "sync.xml", text, text.size()},
        {"name beyond ASCII", QStringLiteral("данные.xml"), text, 4096},
        {"empty content", "empty.xml", QByteArray(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamedArchive archive(c.member);
        for (qsizetype at = 0; at < c.content.size(); at += c.portion)
            archive.Add(c.content.constData() + at, std::min(c.portion, c.content.size() - at));
        const QByteArray zip = archive.Finish(QDateTime(QDate(2024, 3, 5), QTime(14, 30, 8)));
        ASSERT_TRUE(LooksLikeZip(zip));
        if (!c.content.isEmpty()) {
            EXPECT_LT(zip.size(), c.content.size() / 4) << "the member is deflated";
        }
        EXPECT_THROW(archive.Add("x", 1), EZipError) << "a finished archive takes nothing more";
        const QString path = Write("streamed.zip", zip);

        const TRun test = RunTool("unzip", {"-tq", path});
        EXPECT_EQ(test.code, 0) << test.out.constData() << test.err.constData();
        const TRun py =
            RunTool("python3", {"-c",
                                "import sys, zipfile, json\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "assert z.testzip() is None\n"
                                "sys.stdout.buffer.write(json.dumps([[i.filename, i.compress_type, "
                                "list(i.date_time), z.read(i).hex()] for i in z.infolist()], "
                                "ensure_ascii=False).encode())\n",
                                path});
        ASSERT_EQ(py.code, 0) << py.err.constData();
        EXPECT_EQ(py.out.toStdString(), QStringLiteral("[[\"%1\", 8, [2024, 3, 5, 14, 30, 8], \"%2\"]]")
                                            .arg(c.member, QString::fromLatin1(c.content.toHex()))
                                            .toStdString());
        QString name;
        EXPECT_EQ(ReadFirstMember(zip, &name), c.content);
        EXPECT_EQ(name, c.member);
    }
}

TEST_F(ZipTest, ReadsArchivesMadeByPython) {
    const QString path = dir_.path() + "/py.zip";
    const TRun py =
        RunTool("python3", {"-c",
                            "import sys, zipfile\n"
                            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                            "    z.writestr('Export.XML', 'первый'.encode(), zipfile.ZIP_DEFLATED)\n"
                            "    z.writestr('Kessly.exe', b'MZ' * 5000, zipfile.ZIP_STORED)\n",
                            path});
    ASSERT_EQ(py.code, 0) << py.err.constData();
    const QByteArray bytes = ReadBack(path);

    QString name;
    EXPECT_EQ(ReadFirstMember(bytes, &name), QStringLiteral("первый").toUtf8());
    EXPECT_EQ(name, "Export.XML");

    Archive zip(bytes);
    ASSERT_EQ(zip.Count(), 2);
    EXPECT_EQ(zip.IndexOf("kessly.EXE"), 1);
    EXPECT_EQ(zip.IndexOf("missing"), -1);
    EXPECT_EQ(zip.Read(1), QByteArray("MZ").repeated(5000));
    EXPECT_THROW(zip.Read(2), EZipError);

    // The same archive read from its file, the member in portions.
    const auto file = Archive::OpenFile(path);
    ASSERT_EQ(file->Count(), 2);
    EXPECT_EQ(file->IndexOf("KESSLY.exe"), 1);
    EXPECT_EQ(file->Read(0), QStringLiteral("первый").toUtf8());
    QByteArray portions;
    file->ReadInto(1, [&](const char* data, qsizetype size) { portions.append(data, size); });
    EXPECT_EQ(portions, QByteArray("MZ").repeated(5000));
    EXPECT_THROW(file->ReadInto(2, [](const char*, qsizetype) {}), EZipError);
    EXPECT_THROW(Archive::OpenFile(dir_.path() + "/missing.zip"), EZipError);
    EXPECT_THROW(Archive::OpenFile(Write("page.zip", "<html>not found</html>")), EZipError);
}

TEST_F(ZipTest, RefusesWhatIsNoArchive) {
    for (const QByteArray& bytes : {QByteArray(), QByteArray("<html>not found</html>"),
                                    QByteArray("PK\x03\x04garbage that is cut off", 27)}) {
        EXPECT_THROW(Archive{bytes}, EZipError) << bytes.toHex().constData();
        EXPECT_THROW(ReadFirstMember(bytes), EZipError);
    }
    EXPECT_FALSE(LooksLikeZip("<html>"));
    EXPECT_FALSE(LooksLikeZip("PK"));
}

TEST_F(ZipTest, EmptyArchiveHasNoFirstMember) {
    const QByteArray zip = WriteArchive({});
    EXPECT_TRUE(LooksLikeZip(zip));
    Archive archive(zip);
    EXPECT_EQ(archive.Count(), 0);
    EXPECT_THROW(ReadFirstMember(zip), EZipError);
    // Python agrees that it is an empty archive.
    const TRun py = RunTool("python3", {"-c",
                                        "import sys, zipfile\n"
                                        "print(len(zipfile.ZipFile(sys.argv[1]).infolist()))\n",
                                        Write("empty.zip", zip)});
    EXPECT_EQ(py.out.trimmed(), "0");
}

TEST_F(ZipTest, DamagedMemberIsRefusedOnRead) {
    const QByteArray content = QByteArray("stored content, long enough to be changed in place").repeated(4);
    const QString path = dir_.path() + "/stored.zip";
    const TRun py = RunTool("python3",
                            {"-c",
                             "import sys, zipfile\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                             "    z.writestr('a.txt', sys.stdin.buffer.read(), zipfile.ZIP_STORED)\n",
                             path},
                            content);
    ASSERT_EQ(py.code, 0) << py.err.constData();
    QByteArray bytes = ReadBack(path);
    const qsizetype at = bytes.indexOf("long enough");
    ASSERT_GT(at, 0);
    bytes[at] = 'L'; // the CRC no longer fits
    Archive zip(bytes);
    EXPECT_THROW(zip.Read(0), EZipError);
    EXPECT_THROW(Archive::OpenFile(Write("damaged.zip", bytes))->ReadInto(0, [](const char*, qsizetype) {}),
                 EZipError);

    // An empty member, no packed data, with the check sum of something.
    const QString emptyPath = dir_.path() + "/empty.zip";
    const TRun empty = RunTool("python3", {"-c",
                                           "import struct, sys, zipfile\n"
                                           "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                           "    z.writestr('a.txt', b'', zipfile.ZIP_STORED)\n"
                                           "raw = bytearray(open(sys.argv[1], 'rb').read())\n"
                                           "struct.pack_into('<I', raw, 14, 0x1234)\n"
                                           "struct.pack_into('<I', raw, raw.rfind(b'PK\\x01\\x02') + 16, 0x1234)\n"
                                           "open(sys.argv[1], 'wb').write(raw)\n"
                                           "try:\n"
                                           "    zipfile.ZipFile(sys.argv[1]).read('a.txt')\n"
                                           "except zipfile.BadZipFile as e:\n"
                                           "    print(e)\n",
                                           emptyPath});
    ASSERT_EQ(empty.code, 0) << empty.err.constData();
    EXPECT_TRUE(empty.out.startsWith("Bad CRC-32")) << empty.out.constData();
    EXPECT_THROW(Archive(ReadBack(emptyPath)).Read(0), EZipError);
    EXPECT_THROW(Archive::OpenFile(emptyPath)->Read(0), EZipError);
}

// A member whose data run past the size the archive declares for it (4 MB of zeros declared as
// 1000 bytes, both headers agreeing) is refused, and no more than one byte past the declared
// size is ever handed out.
TEST_F(ZipTest, AMemberLongerThanItsDeclaredSizeIsUnpackedNoFurther) {
    const QString path = dir_.path() + "/lying.zip";
    const TRun py = RunTool("python3", {"-c",
                                        "import struct, sys, zipfile\n"
                                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                        "    z.writestr('a.bin', bytes(4 << 20), zipfile.ZIP_DEFLATED)\n"
                                        "raw = bytearray(open(sys.argv[1], 'rb').read())\n"
                                        "struct.pack_into('<I', raw, 22, 1000)\n"
                                        "struct.pack_into('<I', raw, raw.rfind(b'PK\\x01\\x02') + 24, 1000)\n"
                                        "open(sys.argv[1], 'wb').write(raw)\n"
                                        "print(zipfile.ZipFile(sys.argv[1]).getinfo('a.bin').file_size)\n",
                                        path});
    ASSERT_EQ(py.code, 0) << py.err.constData();
    ASSERT_EQ(py.out.trimmed(), "1000") << "Python's zipfile reads the lie";
    const QByteArray bytes = ReadBack(path);

    const auto file = Archive::OpenFile(path);
    EXPECT_EQ(file->DeclaredSize(0), 1000);
    qint64 handed = 0;
    EXPECT_THROW(file->ReadInto(0, [&](const char*, qsizetype size) { handed += size; }), EZipError);
    EXPECT_LE(handed, 1000);
    Archive zip(bytes);
    EXPECT_EQ(zip.DeclaredSize(0), 1000);
    EXPECT_THROW(zip.Read(0), EZipError);
    EXPECT_THROW(zip.DeclaredSize(1), EZipError);
}

// An archive opened from bytes shares them with the caller instead of copying them, and keeps
// them alive: the caller may drop or change its own copy, or (for bytes that do not own their
// memory) overwrite them, and the archive still reads what it was opened on.
TEST_F(ZipTest, AnArchiveSharesTheBytesItIsOpenedOnAndKeepsThemAlive) {
    QByteArray content(48 << 20, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(content.data()), content.size() / 4);
    QByteArray bytes = WriteArchive({{"a.bin", content}});
    ASSERT_GT(bytes.size(), 40 << 20) << "random bytes do not compress";

    ASSERT_TRUE(peakmemory::Reset());
    const qint64 before = peakmemory::CurrentKib();
    auto zip = std::make_unique<Archive>(bytes);
    EXPECT_EQ(zip->Count(), 1);
    const qint64 grown = peakmemory::PeakKib() - before;
    if (peakmemory::Meaningful()) {
        EXPECT_LT(grown, 8 * 1024) << "KiB: the archive's bytes were copied";
    }

    // The caller changes its copy, then drops it: the archive reads what it was given.
    const QByteArray original = bytes;
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
    bytes = QByteArray();
    EXPECT_EQ(zip->Read(0), content);
    zip.reset();

    // Bytes that are not their own are copied: overwriting them does not reach the archive.
    QByteArray buffer = original;
    Archive raw(QByteArray::fromRawData(buffer.constData(), buffer.size()));
    buffer.fill('\0');
    EXPECT_EQ(raw.Read(0), content);
}

// A small archive whose member unpacks to 512 MB is handed out in portions without the memory
// growing, and reading it into a file takes no more than the portions either.
TEST_F(ZipTest, AHugeMemberIsHandedOutInPortions) {
    constexpr qint64 kSize = 512LL << 20;
    StreamedArchive writer(QStringLiteral("huge.xml"));
    const QByteArray blanks(1 << 20, ' ');
    for (qint64 at = 0; at < kSize; at += blanks.size())
        writer.Add(blanks.constData(), blanks.size());
    const QString path = Write("huge.zip", writer.Finish(QDateTime::currentDateTime()));
    ASSERT_LT(QFile(path).size(), 2 << 20);

    const auto zip = Archive::OpenFile(path);
    EXPECT_EQ(zip->DeclaredSize(0), kSize);
    ASSERT_TRUE(peakmemory::Reset());
    const qint64 before = peakmemory::CurrentKib();
    qint64 handed = 0;
    qsizetype largest = 0;
    bool blank = true;
    zip->ReadInto(0, [&](const char* data, qsizetype size) {
        handed += size;
        largest = std::max(largest, size);
        blank = blank && QByteArray::fromRawData(data, size).count(' ') == size;
    });
    const qint64 grown = peakmemory::PeakKib() - before;
    EXPECT_EQ(handed, kSize);
    EXPECT_TRUE(blank);
    EXPECT_LE(largest, 1 << 20);
    if (peakmemory::Meaningful()) {
        EXPECT_LT(grown, 16 * 1024) << "KiB";
    }
}

} // namespace

namespace {

// Every byte of the upper half once: the whole code page against Python's cp866.
QString AllUpperCp866() {
    QProcess p;
    p.start("python3",
            {"-c",
             "import sys; sys.stdout.buffer.write(bytes(range(128, 256)).decode('cp866').encode('utf-8'))"});
    EXPECT_TRUE(p.waitForFinished(30000));
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

// A name that is valid UTF-8 is read as UTF-8, marked or not; any other unmarked name is CP866.
// Python's zipfile gives the bytes and the flag, and Python's codecs decide.
TEST_F(ZipTest, UnmarkedNamesAreUtf8WhenValidAndCp866Otherwise) {
    using qvtest::TZipName;
    const QString upper = AllUpperCp866();
    ASSERT_EQ(upper.size(), 128);
    const struct {
        QString name;
        TZipName written;
        QString read;
    } cases[] = {
        {"Количество заключений формы QV.xls", TZipName::Cp866, "Количество заключений формы QV.xls"},
        {"список заключений.xls", TZipName::Cp866, "список заключений.xls"},
        {"Ёлка №1 ў.doc", TZipName::Cp866, "Ёлка №1 ў.doc"},
        {upper, TZipName::Cp866, upper},
        {"Ardmoor.exe", TZipName::Cp866, "Ardmoor.exe"},
        {"список заключений.xls", TZipName::Utf8, "список заключений.xls"},
        {"ёж", TZipName::Utf8Unmarked, "ёж"},
        // A short Cyrillic name in CP866 may be valid UTF-8 (E2 AE AC): it is then read as UTF-8.
        {"том.doc", TZipName::Cp866, QString::fromUtf8("\xE2\xAE\xAC.doc")},
        // CP866 bytes that only look like UTF-8: a surrogate (ED A0 80), an overlong form (C0 80),
        // a code point beyond U+10FFFF (F4 90 80 80), a sequence cut off at the end (D0).
        {"эаА.txt", TZipName::Cp866, "эаА.txt"},
        {"└А.txt", TZipName::Cp866, "└А.txt"},
        {"ЇРАА.txt", TZipName::Cp866, "ЇРАА.txt"},
        {"txt.╨", TZipName::Cp866, "txt.╨"},
        // The name in the Unicode path field stands for the unmarked one it belongs to (Python's
        // zipfile does not read the field).
        {"Количество заключений формы QV.xls", TZipName::Cp1251UnicodePath,
         "Количество заключений формы QV.xls"},
    };
    QList<qvtest::TNamedMember> members;
    for (const auto& c : cases)
        members.append({c.name, c.written, c.name.toUtf8()});
    const QString path = dir_.path() + "/named.zip";
    const QStringList python = qvtest::WriteNamedZip(path, members);
    ASSERT_EQ(python.size(), qsizetype(std::size(cases)));

    const auto file = Archive::OpenFile(path);
    const Archive memory(ReadBack(path));
    for (const Archive* zip : {static_cast<const Archive*>(file.get()), &memory}) {
        ASSERT_EQ(zip->Count(), qsizetype(std::size(cases)));
        for (int i = 0; i < zip->Count(); ++i) {
            const auto& c = cases[i];
            SCOPED_TRACE(c.name.toStdString());
            if (c.written != TZipName::Cp1251UnicodePath) {
                EXPECT_EQ(python[i].toStdString(), c.read.toStdString()) << "as Python reads it";
            }
            EXPECT_EQ(zip->Name(i).toStdString(), c.read.toStdString());
            EXPECT_EQ(zip->Read(i), c.name.toUtf8());
        }
        // Looked up by the name as the install map writes it, letter case aside.
        EXPECT_EQ(zip->IndexOf("КОЛИЧЕСТВО ЗАКЛЮЧЕНИЙ ФОРМЫ QV.XLS"), 0);
        EXPECT_EQ(zip->IndexOf("список заключений.xls"), 1);
        EXPECT_EQ(zip->IndexOf("том.doc"), -1);
    }
}

// Info-ZIP's zip on Linux writes the UTF-8 names of the files as they are, unmarked and without
// a Unicode path field: the members keep their Cyrillic names.
TEST_F(ZipTest, NamesZippedOnLinuxAreTheirOwn) {
    const QList<QPair<QString, QByteArray>> members = {
        {"Corvane.chm", "help"},
        {"Количество заключений формы QV.xls", "statistics"},
        {"список заключений.xls", "list"},
        {"Ёлка №1 ў.doc", "tree"},
    };
    const QString path = dir_.path() + "/linux.zip";
    qvtest::WriteInfoZip(path, members);
    const QList<qvtest::TZipEntry> python = qvtest::ReadZipEntries(path);
    ASSERT_EQ(python.size(), members.size());

    const auto zip = Archive::OpenFile(path);
    ASSERT_EQ(zip->Count(), members.size());
    for (int i = 0; i < zip->Count(); ++i) {
        SCOPED_TRACE(members[i].first.toStdString());
        EXPECT_FALSE(python[i].marked);
        EXPECT_FALSE(python[i].unicodePath);
        EXPECT_EQ(python[i].name.toStdString(), members[i].first.toStdString());
        EXPECT_EQ(zip->Name(i).toStdString(), members[i].first.toStdString());
        EXPECT_EQ(zip->Read(i), members[i].second);
    }
    EXPECT_EQ(zip->IndexOf("количество заключений формы QV.xls"), 1);
}

// A member whose packed data are empty while it declares 1,920 bytes and the check sum of
// its real content (Python's zipfile: "Bad CRC-32") is damaged, deflated or stored; the other
// members still read.
TEST_F(ZipTest, AMemberShorterThanItDeclaresIsDamaged) {
    QByteArray content;
    for (int i = 0; i < 1920; ++i)
        content += char(i * 7 % 251);
    const struct {
        const char* name;
        QStringList options; // of /usr/bin/zip
    } cases[] = {
        {"deflated", {}},
        {"stored", {"-0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir_.path() + "/short.zip";
        qvtest::WriteInfoZip(path, {{"QVMain.doc", "main"}, {"QVNext.doc", content}}, c.options);
        const QString python = qvtest::EmptyMemberData(path, "QVNext.doc");
        EXPECT_TRUE(python.startsWith("Bad CRC-32")) << python.toStdString();

        const auto file = Archive::OpenFile(path);
        const Archive memory(ReadBack(path));
        for (const Archive* zip : {static_cast<const Archive*>(file.get()), &memory}) {
            EXPECT_EQ(zip->DeclaredSize(1), 1920);
            EXPECT_THROW(zip->Read(1), EZipError);
            qint64 handed = 0;
            EXPECT_THROW(zip->ReadInto(1, [&](const char*, qsizetype size) { handed += size; }), EZipError);
            EXPECT_EQ(handed, 0);
            EXPECT_EQ(zip->Read(0), "main");
        }
    }
}

// A ZIP64 size a signed 64-bit count cannot pass (2^64 - 1, 2^63 - 1) is a damaged archive,
// and one just below reads as a member shorter than it declares: refused without a count
// running over on the way. The honest member beside them still reads.
TEST_F(ZipTest, AZip64SizeAtTheLimitIsDamaged) {
    using qvtest::TZipName;
    const QByteArray content = QByteArray("ELF head ").repeated(100);
    const struct {
        const char* name;
        quint64 declared;
        bool declaredRefused;
    } cases[] = {
        {"2^64 - 1", ~quint64(0), true},
        {"2^63", quint64(1) << 63, true},
        {"2^63 - 1", (quint64(1) << 63) - 1, true},
        {"2^63 - 2", (quint64(1) << 63) - 2, false},
    };
    QList<qvtest::TNamedMember> members;
    for (const auto& c : cases)
        members.append({QString::fromLatin1(c.name), TZipName::Cp866, content, c.declared});
    members.append({"honest", TZipName::Cp866, content, quint64(content.size())});
    const QString path = dir_.path() + "/zip64.zip";
    ASSERT_EQ(qvtest::WriteNamedZip(path, members).size(), members.size()) << "Python's zipfile reads it";

    const auto file = Archive::OpenFile(path);
    const Archive memory(ReadBack(path));
    for (const Archive* zip : {static_cast<const Archive*>(file.get()), &memory}) {
        ASSERT_EQ(zip->Count(), members.size());
        for (int i = 0; i < int(std::size(cases)); ++i) {
            SCOPED_TRACE(cases[i].name);
            if (cases[i].declaredRefused) {
                EXPECT_THROW(zip->DeclaredSize(i), EZipError);
            } else {
                EXPECT_EQ(quint64(zip->DeclaredSize(i)), cases[i].declared);
            }
            EXPECT_THROW(zip->Read(i), EZipError);
            EXPECT_THROW(zip->ReadInto(i, [](const char*, qsizetype) {}), EZipError);
        }
        EXPECT_EQ(zip->DeclaredSize(int(std::size(cases))), content.size());
        EXPECT_EQ(zip->Read(int(std::size(cases))), content);
    }
}
