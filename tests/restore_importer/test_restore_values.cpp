// Hostile rows of a restore file, each judged first by Python's XML parser: the importer program
// refuses what it refuses (the failure reply, the work copy as it was) and stores the values it
// reads where it reads the file (read back by the sqlite3 program). A document type that
// declares entities or attribute lists, or refers to declarations outside the file, is refused as
// a whole, though Python reads it; an entity expansion bomb is refused in bounded time and
// memory.

#include "RollbackFixture.h"

#include <QElapsedTimer>
#include <QStringEncoder>
#include <gtest/gtest.h>

using namespace rollbacktest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the sanitizer's own memory would count in the peak, so there only the
// time bound is checked, not the memory bound.
constexpr bool kMeasured = false;
#else
constexpr bool kMeasured = true;
#endif

// The declaration names UTF-8, so the byte literals below, Cyrillic included, are read as the
// bytes they are.
const QByteArray kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A conclusion with the given applicant (the value of sender as it stands in the file); more is
// written into its start tag after sender, content after its lists.
QByteArray Row(const QByteArray& sender, const QByteArray& more = QByteArray(),
               const QByteArray& content = QByteArray()) {
    // sender, more and content go into the file raw, so references and broken markup reach the
    // parser untouched. more follows sender's closing quote, so " sender=..." there makes a second
    // sender attribute.
    return "<row status=\"7\" referenceNo=\"4005000001\" blankNo=\"1\" issued=\"01.02.2024\" expert=\"Иванов И. И.\" "
           "sender=\"" +
           sender + "\"" + more +
           "><expertiseList/><uGoodsList><commodity title=\"сталь\"/></uGoodsList>" + content + "</row>";
}

// The prolog replaces the default declaration whole; cases pass a document type after it or a
// declaration of their own.
QByteArray Packet(const QByteArray& row, const QByteArray& prolog = kDeclaration) {
    return prolog + "<dataPacket version=\"2.0\">\n" + row + "\n</dataPacket>\n";
}

// The subset is placed after the root's name as given, brackets included.
QByteArray InDoctype(const QByteArray& subset, const QByteArray& row) {
    return Packet(row, kDeclaration + "<!DOCTYPE dataPacket " + subset + ">\n");
}

// The long-declaration case names windows-1251, so its row is encoded here rather than written as
// UTF-8 literals. Its euro sign stays a character reference, which the parser resolves, not the
// encoder.
QByteArray Windows1251(const QString& text) {
    QStringEncoder encoder("windows-1251");
    return encoder(text);
}

class RestoreValues : public RollbackFixture {};

TEST_F(RestoreValues, WhatPythonRefusesIsRefusedAndWhatItReadsIsStoredAsItReadsIt) {
    // The encoding name starts after 19 + 1,500 = 1,519 bytes, and 200 line breaks follow it, so
    // the declaration runs to 1,744 bytes. Its encoding must therefore be found past the first
    // kilobyte.
    const QByteArray longDeclaration =
        "<?xml version=\"1.0\"" + QByteArray(1500, ' ') + "encoding=\"windows-1251\"" + QByteArray(200, '\n') + "?>";
    struct Case {
        const char* name;
        QByteArray file;
        bool pythonReads; // what the judge is expected to say of the file
        bool imported;    // whether the importer stores it
    };
    // Every case the judge refuses must be refused by the importer as well. Of the cases it reads,
    // some are imported and some are refused whole.
    const Case cases[] = {
        // Character references to what XML text cannot hold.
        {"&#0; inside the applicant", Packet(Row("ООО&#0;Ромашка")), false, false},
        {"&#1;", Packet(Row("ООО&#1;Ромашка")), false, false},
        {"&#x0; in a goods title", Packet(Row("ООО", "", "").replace("сталь", "ст&#x0;аль")), false, false},
        {"a surrogate", Packet(Row("&#xD800;")), false, false},
        {"U+FFFE", Packet(Row("&#xFFFE;")), false, false},
        {"beyond U+10FFFF", Packet(Row("&#x110000;")), false, false},
        {"a reference without its semicolon", Packet(Row("&#1054")), false, false},
        // Attributes.
        {"a repeated attribute", Packet(Row("ООО «Первое»", " sender=\"ООО «Второе»\"")), false, false},
        {"a repeated attribute of a goods line",
         Packet(Row("ООО").replace("title=\"сталь\"", "title=\"сталь\" title=\"медь\"")), false, false},
        {"&nbsp; declared nowhere", Packet(Row("ООО&nbsp;Ромашка")), false, false},
        {"&nbsp; under a document type that does not declare it",
         InDoctype("[ <!ELEMENT dataPacket ANY> ]", Row("ООО&nbsp;Ромашка")), false, false},
        {"a bare &", Packet(Row("ООО & К")), false, false},
        {"&amp without its semicolon", Packet(Row("ООО &amp К")), false, false},
        {"< in a value", Packet(Row("ООО <Ромашка>")), false, false},
        {"a raw U+0001", Packet(Row("ООО\x01Ромашка")), false, false},
        {"a raw ESC", Packet(Row("ООО\x1bРомашка")), false, false},
        {"a raw U+FFFE", Packet(Row("ООО\xef\xbf\xbeРомашка")), false, false},
        {"an undeclared entity in a row's text", Packet(Row("ООО", "", "<info>&foo;</info>")), false, false},
        {"< in a row's text", Packet(Row("ООО", "", "<info>a < b</info>")), false, false},
        // Document types that are not well-formed.
        {"junk in a document type", Packet(Row("ООО"), kDeclaration + "<!DOCTYPE dataPacket junk>\n"), false,
         false},
        {"junk in an internal subset", InDoctype("[ junk ]", Row("ООО")), false, false},
        {"a declaration never ended", InDoctype("[ <!ELEMENT dataPacket ANY ]", Row("ООО")), false, false},
        {"'--' in a comment of the subset", InDoctype("[ <!-- a -- b --> ]", Row("ООО")), false, false},
        {"an unknown declaration in the subset", InDoctype("[ <!FOO bar> ]", Row("ООО")), false, false},
        // What the parser reads, and the importer as it reads it.
        {"a document type of elements and notations",
         InDoctype("[ <!ELEMENT row (#PCDATA)> <!NOTATION n SYSTEM \"n\"> <?p q?> ]", Row("ООО «Берёза»")), true,
         true},
        {"references of every kind", Packet(Row("&#x41E;&#1054;О &lt;Берёза&gt; &amp; &quot;К&quot; &apos;")), true,
         true},
        {"blanks in a value and their references",
         Packet(Row("ООО\tБерёза\r\nТверь\rул.\n1&#9;&#10;&#13;&#32;конец")), true, true},
        {"quotes, > and ]]> in values", Packet(Row("ООО", " supportInfo='\"Береза\" > ]]>'")), true, true},
        {"characters beyond the basic plane", Packet(Row("ООО 😀 &#x1F600; &#128512;")), true, true},
        {"comments, CDATA, instructions and text inside a row",
         Packet(Row("ООО", "", "<!-- sender=\"x\" --><![CDATA[<row sender=\"y\"/>]]><?p sender=\"z\"?>текст")),
         true, true},
        {"a declaration longer than 1,024 bytes",
         Packet(Windows1251(QStringLiteral("<row status=\"7\" referenceNo=\"4005000001\" blankNo=\"1\" "
                                           "issued=\"01.02.2024\" expert=\"Щукин\" sender=\"ООО «Берёза» &#x20AC;\">"
                                           "<expertiseList/><uGoodsList><commodity title=\"Прокат\"/></uGoodsList>"
                                           "</row>")),
                longDeclaration + "\n"),
         true, true},
        // Document types whose declarations could change what is read: Python reads them, the
        // importer refuses them whole.
        {"an internal entity", InDoctype("[ <!ENTITY org \"ООО «Ромашка»\"> ]", Row("&org;")), true, false},
        {"an internal entity used in a row's text only",
         InDoctype("[ <!ENTITY org \"ООО\"> ]", Row("ООО", "", "<info>&org;</info>")), true, false},
        {"an entity declared and never used", InDoctype("[ <!ENTITY org \"ООО\"> ]", Row("ООО")), true, false},
        {"a parameter entity", InDoctype("[ <!ENTITY % pe \"\"> ]", Row("ООО")), true, false},
        {"an attribute default", InDoctype("[ <!ATTLIST row sender CDATA \"ООО «По умолчанию»\"> ]",
                                           Row("ООО").replace(" sender=\"ООО\"", "")),
         true, false},
        {"an attribute type that changes the value",
         InDoctype("[ <!ATTLIST row sender NMTOKENS #IMPLIED> ]", Row("  ООО   Берёза  ")), true, false},
        {"an outside entity", InDoctype("[ <!ENTITY ext SYSTEM \"file:///etc/hostname\"> ]",
                                        Row("ООО", "", "<info>&ext;</info>")),
         true, false},
        {"an outside subset", Packet(Row("ООО"), kDeclaration + "<!DOCTYPE dataPacket SYSTEM \"restore.dtd\">\n"),
         true, false},
        {"a public identifier",
         Packet(Row("ООО"), kDeclaration + "<!DOCTYPE dataPacket PUBLIC \"-//x//y\" \"restore.dtd\">\n"), true,
         false},
        {"a parameter entity reference, which hides an undeclared entity",
         InDoctype("[ %pe; ]", Row("ООО&nbsp;Ромашка")), true, false},
    };
    // Files are written in the order of the cases, so judged[i] is the verdict on cases[i].
    QStringList files;
    for (const Case& c : cases)
        files << WriteXml(QStringLiteral("judged.%1").arg(files.size()), c.file);
    // An empty optional stands for a file the parser refuses. Otherwise it holds the rows the
    // parser read, each with its attributes and goods titles.
    const QList<std::optional<QList<TPythonRow>>> judged = PythonReads(files);
    ASSERT_EQ(judged.size(), files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // An ASSERT here ends the whole test, so the cases after one the judge disagrees on are
        // not run.
        ASSERT_EQ(judged[i].has_value(), c.pythonReads) << "the judge";
        // Refused cases, whether the judge reads them or not, must give the failure reply and
        // leave the work copy as it was.
        if (!c.imported) {
            ExpectRefused(c.file);
            continue;
        }
        // Exactly one row as Python read it, the reference for what the importer must store.
        ASSERT_EQ(judged[i]->size(), 1);
        const TPythonRow& row = judged[i]->front();
        MakeWorkCopy();
        const TProgramRun run = Run(QStringLiteral("1,1025,0,") + files[i]);
        EXPECT_EQ(run.out, "1025,-1,2\n") << run.err.constData();
        // Each column must equal what Python read, so the importer must resolve references and
        // normalise blanks in a value as the parser does. In the blanks case, "\t" and "\r\n" each
        // become one space, while &#9;, &#10; and &#13; keep their characters.
        EXPECT_EQ(Sql("select Expert, hex(declarant), hex(supportInfo) from mcod"),
                  QStringLiteral("%1|%2|%3")
                      .arg(row.attributes.value(QStringLiteral("expert")),
                           WideHex(row.attributes.value(QStringLiteral("sender"))),
                           WideHex(row.attributes.value(QStringLiteral("supportInfo")))));
        ASSERT_EQ(row.titles.size(), 1);
        // The goods title is compared the same way, by the hex of its stored bytes.
        EXPECT_EQ(Sql("select hex(descriptionGoods) from dcod"), WideHex(row.titles[0]));
    }
}

TEST_F(RestoreValues, AnEntityBombIsRefusedInBoundedTimeAndMemory) {
    // Ten levels of ten references each: 10^9 copies of "ха" once expanded.
    QByteArray subset = "[ <!ENTITY e0 \"ха\">";
    // Level n holds ten references to level n-1, so e1 is ten copies, e2 a hundred and e9 10^9.
    // The subset itself stays near 500 bytes, while the expansion at 4 UTF-8 bytes a copy would be
    // some 4 GB.
    for (int level = 1; level <= 9; ++level) {
        subset += " <!ENTITY e" + QByteArray::number(level) + " \"";
        for (int k = 0; k < 10; ++k)
            subset += "&e" + QByteArray::number(level - 1) + ";";
        subset += "\">";
    }
    subset += " ]";
    // The same bomb is tried in both places where references expand: an attribute value and
    // element text.
    const QByteArray inAttribute = InDoctype(subset, Row("&e9;"));
    const QByteArray inText = InDoctype(subset, Row("ООО", "", "<info>&e9;</info>"));
    for (const QByteArray& file : {inAttribute, inText}) {
        MakeWorkCopy();
        long peak = 0;
        QElapsedTimer timer;
        timer.start();
        // RunMeasured reports the peak in kilobytes, so the bound below is 64 MB.
        const TProgramRun run =
            RunMeasured(QStringLiteral("1,1025,0,") + WriteXml(QStringLiteral("bomb.xml"), file), peak);
        EXPECT_EQ(run.out, "1025,0,1\n") << run.err.constData();
        // The error must be the one the importer gives for a declared entity, so the file is
        // refused for its declarations.
        EXPECT_TRUE(run.err.contains("объявляет сущность")) << run.err.constData();
        // The run must take a minute at most, and under 64 MB where memory is measured, against an
        // expansion of some 4 GB.
        EXPECT_LT(timer.elapsed(), 60000);
        if (kMeasured) {
            EXPECT_LT(peak, 64 * 1024);
        }
        // Nothing is stored from the refused file.
        EXPECT_EQ(Sql("select count(*) from mcod"), "0");
    }
}

} // namespace
