// Restore files in the encodings their declarations name: the Cyrillic texts of a file written by
// the toolkit's converter (ICU) and read by Python's XML parser arrive in the work copy as they
// were (read back by the sqlite3 program); a file that cannot be decoded, or whose declaration is
// not well-formed, is refused by the importer program with the failure reply and leaves the work
// copy as it was.

#include "RollbackFixture.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace rollbacktest;

namespace {

// The three texts are Cyrillic throughout, so their bytes differ between the encodings tried, and
// a decoding in the wrong one changes what reaches the work copy.
const QString kSender = QStringLiteral("Общество с ограниченной ответственностью Берёза, ЁЛКИНО");
const QString kExpert = QStringLiteral("Щукин Эдуард Юрьевич");
const QString kTitle = QStringLiteral("Прокат стальной, партия 7; ящики");

// A restore file with one conclusion after "arm", its texts in Cyrillic.
QString Packet(const QString& declaration) {
    // The declaration, if any, makes up the file's first bytes; with an empty one the file starts
    // with a line break. arg() with three arguments fills %1, %2 and %3 in one pass, so text put
    // in for one marker is not searched for the next. The Cyrillic comment after the row is where
    // the refusal cases below insert bytes.
    return declaration +
           QStringLiteral("\n<dataPacket version=\"2.0\">\n<arm lastKnownChange=\"Изм-5\"/>\n"
                          "<row status=\"7\" referenceNo=\"4005000001\" blankNo=\"1\" issued=\"01.02.2024\" "
                          "expert=\"%1\" sender=\"%2\"><expertiseList><expertise number=\"Акт 1/б\" "
                          "date=\"01.02.2024\"/></expertiseList><uGoodsList><commodity title=\"%3\"/>"
                          "</uGoodsList></row>\n<!-- конец -->\n</dataPacket>\n")
               .arg(kExpert, kSender, kTitle);
}

// The name is written as given, so case variants and aliases reach the file unchanged:
// Declaration("cp1251") gives <?xml version="1.0" encoding="cp1251"?>.
QString Declaration(const char* encoding) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>").arg(QLatin1String(encoding));
}

class RestoreEncodings : public RollbackFixture {};

TEST_F(RestoreEncodings, EveryDeclaredEncodingIsDecoded) {
    struct Case {
        const char* declared; // as the declaration names it
        const char* written;  // the encoding the file is written in
    };
    // Several declared names are spellings or aliases of one encoding, with the same bytes
    // written. UTF-16 appears twice, once little-endian and once big-endian.
    const Case cases[] = {
        {"windows-1251", "windows-1251"}, {"WINDOWS-1251", "windows-1251"}, {"cp1251", "windows-1251"},
        {"KOI8-R", "KOI8-R"},             {"koi8-r", "KOI8-R"},             {"CP866", "IBM866"},
        {"IBM866", "IBM866"},             {"ISO-8859-5", "ISO-8859-5"},     {"UTF-8", "UTF-8"},
        {"UTF-16", "UTF-16LE"},           {"UTF-16", "UTF-16BE"},
    };
    QStringList files;
    for (const Case& c : cases) {
        const QByteArray file = Encoded(Packet(Declaration(c.declared)), c.written);
        // For every case but UTF-8, the applicant's UTF-8 bytes must be absent, so the import
        // below cannot pass by reading the file as UTF-8.
        if (QByteArray(c.written) != "UTF-8") {
            EXPECT_EQ(file.indexOf(kSender.toUtf8()), -1) << c.declared << " is not written in UTF-8";
        }
        // Each file is named from the count so far, and the list keeps the order of the cases, so
        // files[i] belongs to cases[i].
        files << WriteXml(QStringLiteral("DataFromServer.%1").arg(files.size()), file);
    }
    // Python's parser must accept every file first, so a failure further on lies with the importer
    // and not with the file.
    EXPECT_EQ(ExpatAccepts(files), QList<bool>(files.size(), true));
    for (qsizetype i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(cases[i].declared + std::string(" in ") + cases[i].written);
        // A fresh work copy for each case, so that each table holds only this file's row when it
        // is read back.
        MakeWorkCopy();
        const TProgramRun run = Run(QStringLiteral("1,1025,0,") + files[i]);
        // "1025,-1,2" is the reply of a whole run, against "1025,0,1" for a refused file. If the
        // reply differs, the importer's error output is shown.
        EXPECT_EQ(run.out, "1025,-1,2\n") << run.err.constData();
        // The texts are compared by the hex of their stored bytes against WideHex, so the check
        // does not depend on how the sqlite3 program prints them.
        EXPECT_EQ(Sql("select id, Expert, hex(declarant) from mcod"),
                  QStringLiteral("2|%1|%2").arg(kExpert, WideHex(kSender)));
        EXPECT_EQ(Sql("select hex(descriptionGoods) from dcod"), WideHex(kTitle));
        EXPECT_EQ(Sql("select nume from expertise"), QStringLiteral("Акт 1/б"));
        EXPECT_EQ(Sql("select hex(Value) from Options"), WideHex(QStringLiteral("Изм-5")));
    }
}

TEST_F(RestoreEncodings, AFileThatCannotBeDecodedIsRefused) {
    // Without a declaration the file is read as UTF-8, which the second case relies on.
    const QString packet = Packet(QString());
    struct Case {
        const char* name;
        QByteArray file;
    };
    // Each case is refused for its declared encoding or for bytes that do not decode in it. The
    // byte put after "<!-- " lands behind the row, so that file must be refused although its row
    // reads well.
    const Case cases[] = {
        {"an encoding the system does not know",
         Encoded(Packet(Declaration("x-unknown-1251")), "windows-1251")},
        {"Windows-1251 without a declaration (read as UTF-8)", Encoded(packet, "windows-1251")},
        {"UTF-8 declared, Windows-1251 written", Encoded(Packet(Declaration("UTF-8")), "windows-1251")},
        {"a byte Windows-1251 has no character for",
         Encoded(Packet(Declaration("windows-1251")), "windows-1251").replace("<!-- ", "<!-- \x98")},
        {"a Cyrillic byte in US-ASCII", Encoded(Packet(Declaration("US-ASCII")), "windows-1251")},
        {"a character cut at the end of the file", packet.toUtf8() + "\xd0"},
        {"an overlong UTF-8 form of '<'", packet.toUtf8().replace("<!-- конец", "\xc0\xbc!-- конец")},
        {"the UTF-8 byte order mark and Windows-1251 declared",
         "\xef\xbb\xbf" + Encoded(Packet(Declaration("windows-1251")), "windows-1251")},
        {"UTF-16 with its byte order mark and KOI8-R declared",
         Encoded(Packet(Declaration("KOI8-R")), "UTF-16LE")},
        {"EBCDIC declared, ASCII written", Packet(Declaration("IBM037")).toUtf8()},
        {"an encoding of more than one byte a character besides UTF-8 and UTF-16",
         Encoded(Packet(Declaration("Shift_JIS")), "Shift_JIS")},
        {"UTF-32, which XML parsers do not read", Encoded(Packet(Declaration("UTF-32")), "UTF-32LE")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused(c.file);
    }
}

TEST_F(RestoreEncodings, ADeclarationThatIsNotWellFormedIsRefused) {
    // The body has no declaration of its own, so each case's declaration is the only one in the
    // file.
    const QString body = Packet(QString());
    struct Case {
        const char* declaration;
        bool expatJudges; // Python's parser does not check the version number
    };
    // The parser does not check the version number, so the last two cases are left out of its
    // judgment. The importer must still refuse them below.
    const Case cases[] = {
        {"<?xml encoding=\"windows-1251\"?>", true},
        {"<?xml version=\"1.0\" encodng=\"windows-1251\"?>", true},
        {"<?xml encoding=\"windows-1251\" version=\"1.0\"?>", true},
        {"<?xml version=1.0 encoding=\"windows-1251\"?>", true},
        {"<?xml version=\"1.0' encoding=\"windows-1251\"?>", true},
        {"<?xml version=\"1.0\"encoding=\"windows-1251\"?>", true},
        {"<?xml version=\"1.0\" encoding=\"\"?>", true},
        {"<?xml version=\"1.0\" encoding=\"windows 1251\"?>", true},
        {"<?xml version=\"1.0\" encoding=\"1251\"?>", true},
        {"<?xml version=\"1.0\" standalone=\"maybe\"?>", true},
        {"<?xml version=\"1.0\" encoding=\"windows-1251\">", true},
        {"<?xml version=\"1.0\" encoding=\"windows-1251\"", true},
        {"\n<?xml version=\"1.0\" encoding=\"windows-1251\"?>", true},
        {"<?xml version=\"1.0\"?><?xml version=\"1.0\" encoding=\"windows-1251\"?>", true},
        {"<?XML version=\"1.0\" encoding=\"windows-1251\"?>", true},
        {"<?xml version=\"2.0\" encoding=\"windows-1251\"?>", false},
        {"<?xml version=\"1\" encoding=\"windows-1251\"?>", false},
    };
    QStringList judged;
    for (const Case& c : cases)
        if (c.expatJudges)
            judged << WriteXml(QStringLiteral("judged.%1").arg(judged.size()),
                               Encoded(QString::fromLatin1(c.declaration) + body, "windows-1251"));
    EXPECT_EQ(ExpatAccepts(judged), QList<bool>(judged.size(), false));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declaration);
        ExpectRefused(Encoded(QString::fromLatin1(c.declaration) + body, "windows-1251"));
    }

    // Well-formed declarations in their other forms are read.
    const char* good[] = {
        "<?xml version='1.0' encoding='windows-1251' standalone='yes'?>",
        "<?xml version = \"1.0\"\r\n encoding\t=\t\"Windows-1251\" standalone=\"no\" ?>",
        "<?xml version=\"1.1\" encoding=\"cp1251\"?>",
    };
    // The good forms use single quotes, standalone, and blanks, tabs and a line break around the
    // names. They also use an upper-case encoding name, version 1.1 and the alias cp1251.
    QStringList files;
    for (const char* declaration : good)
        files << WriteXml(QStringLiteral("DataFromServer.%1").arg(files.size()),
                          Encoded(QString::fromLatin1(declaration) + body, "windows-1251"));
    EXPECT_EQ(ExpatAccepts(files), QList<bool>(files.size(), true));
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        MakeWorkCopy();
        const TProgramRun run = Run(QStringLiteral("1,1025,0,") + file);
        EXPECT_EQ(run.out, "1025,-1,2\n") << run.err.constData();
        // Only the applicant is read back, which shows that the Cyrillic was decoded in the
        // declared encoding.
        EXPECT_EQ(Sql("select hex(declarant) from mcod"), WideHex(kSender));
    }
}

} // namespace
