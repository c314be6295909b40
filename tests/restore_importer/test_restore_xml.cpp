// What the importer takes for XML and what it refuses before, between and after the rows of a
// restore file, judged case by case by Python's XML parser (expat); damaged and hostile files
// (cut anywhere, NUL bytes, deep nesting, huge attributes and comments) refused or read in
// bounded time and memory (a tag or a comment the parser reads whole, the rest as a stream); and
// the importer's memory on files of some hundred megabytes of blanks and comments around the
// rows, which it reads as a stream.

#include "RollbackFixture.h"

#include "Exception.h"
#include "uRollback.h"
#include "uThornwick.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace rollbacktest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's shadow memory and quarantine say nothing of the importer's buffers, and it
// runs some ten times slower: smaller files, and no bound on memory.
constexpr bool kMeasured = false;
constexpr qint64 kScale = 8;
#else
constexpr bool kMeasured = true;
constexpr qint64 kScale = 1;
#endif

// A conclusion of the restore file with the required attributes.
QByteArray Row(int n) {
    return "<row status=\"7\" referenceNo=\"4005" + QByteArray::number(n).rightJustified(6, '0') +
           "\" blankNo=\"" + QByteArray::number(n) +
           "\" issued=\"01.02.2024\" sender=\"ООО\"><expertiseList/><uGoodsList><commodity "
           "title=\"сталь\"/></uGoodsList></row>";
}

const QByteArray kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const QByteArray kRoot = "<dataPacket version=\"2.0\">";
const QByteArray kEnd = "</dataPacket>";

class RestoreXml : public RollbackFixture {
protected:
    // Whether the importer takes the file (its run as the program makes it, in this process, for
    // the many files of a table): the whole run's reply with the row in the work copy, or the
    // failure reply with the work copy empty.
    bool Imported(const QByteArray& file) {
        MakeWorkCopy();
        const QString path = WriteXml(QStringLiteral("DataFromServer"), file);
        const TThornwickReply reply = RunThornwick(QStringLiteral("1,1025,0,") + path);
        const QString rows = Sql("select count(*) from mcod");
        if (ReplyLine(reply) == "1025,-1,2") {
            EXPECT_EQ(rows, "1");
            return true;
        }
        EXPECT_EQ(ReplyLine(reply), "1025,0,1") << reply.Failure.toStdString();
        EXPECT_TRUE(reply.Failure.startsWith("Не удалось прочитать файл")) << reply.Failure.toStdString();
        EXPECT_EQ(rows, "0");
        return false;
    }

    // Writes a file of the given parts, each repeated until it fills its size in bytes.
    QString WriteLarge(const QString& name, const QList<QPair<QByteArray, qint64>>& parts) const {
        QFile f(ProgramDir() + QLatin1Char('/') + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const auto& [text, size] : parts) {
            if (size <= text.size()) {
                f.write(text);
                continue;
            }
            const QByteArray block = text.repeated(int(qMax<qint64>(1, (1 << 20) / text.size())));
            for (qint64 written = 0; written < size; written += block.size())
                EXPECT_EQ(f.write(block), block.size());
        }
        return f.fileName();
    }
};

TEST_F(RestoreXml, WellFormedFilesAreImportedAndTheOthersRefusedAsAnXmlParserJudges) {
    const QByteArray row = Row(1);
    struct Case {
        const char* name;
        QByteArray file;
        bool wellFormed;
    };
    const QByteArray whole = kDeclaration + kRoot + row + kEnd;
    const Case cases[] = {
        {"the plain packet", whole, true},
        // After the root.
        {"a comment after the root", whole + "\n<!-- выгружено 01.02.2024 -->\n", true},
        {"a processing instruction after the root", whole + "<?done at=\"12:00\"?>", true},
        {"comments, instructions and blanks after the root", whole + "\r\n\t<!----><?a?> <!-- b -->\n", true},
        {"text after the root", whole + "\nконец", false},
        {"a second root", whole + "<dataPacket/>", false},
        {"an element after the root", whole + "<arm/>", false},
        {"CDATA after the root", whole + "<![CDATA[x]]>", false},
        {"a document type after the root", whole + "<!DOCTYPE dataPacket>", false},
        {"a declaration after the root", whole + "<?xml version=\"1.0\"?>", false},
        {"an unended comment after the root", whole + "<!-- x", false},
        {"an unended instruction after the root", whole + "<?x y", false},
        {"'--' in a comment after the root", whole + "<!-- a -- b -->", false},
        {"a comment ending '--->' after the root", whole + "<!-- a --->", false},
        {"NUL in a comment after the root", whole + QByteArray("<!-- a\0b -->", 12), false},
        {"NUL after the root", whole + QByteArray("\n\0", 2), false},
        {"a control character in a comment after the root", whole + "<!-- \x01 -->", false},
        // Before the root.
        {"comments, instructions, a document type and blanks before the root",
         kDeclaration + "<!-- a -->\n<?x-stylesheet href=\"s\"?>\n<!DOCTYPE dataPacket [ <!ELEMENT dataPacket "
                        "ANY> <!-- it's ]> --> <!NOTATION n SYSTEM \"]>\"> ]>\n" +
             kRoot + row + kEnd,
         true},
        {"text before the root", kDeclaration + "x" + kRoot + row + kEnd, false},
        {"CDATA before the root", kDeclaration + "<![CDATA[x]]>" + kRoot + row + kEnd, false},
        {"two document types", kDeclaration + "<!DOCTYPE a><!DOCTYPE a>" + kRoot + row + kEnd, false},
        {"a document type without a name", kDeclaration + "<!DOCTYPE>" + kRoot + row + kEnd, false},
        {"an unknown declaration", kDeclaration + "<!ENTITY a \"b\">" + kRoot + row + kEnd, false},
        {"an instruction without a target", kDeclaration + "<? x?>" + kRoot + row + kEnd, false},
        {"an instruction with the target xml", "<!-- a --><?xml version=\"1.0\"?>" + kRoot + row + kEnd, false},
        {"NUL in a comment before the root", kDeclaration + QByteArray("<!--\0-->", 8) + kRoot + row + kEnd,
         false},
        {"NUL in a document type",
         kDeclaration + QByteArray("<!DOCTYPE a [\0]>", 16) + kRoot + row + kEnd, false},
        {"an end tag before the root", kDeclaration + "</a>" + kRoot + row + kEnd, false},
        // The root's tags.
        {"the root's attributes in every form",
         kDeclaration + "<dataPacket a='x>y' b = \"q'&amp;&#x41;&#66;\"\n\tc=\"\">" + row + kEnd + "\n", true},
        {"a root attribute without quotes", kDeclaration + "<dataPacket version=2.0>" + row + kEnd, false},
        {"a root attribute without a value", kDeclaration + "<dataPacket version>" + row + kEnd, false},
        {"a repeated root attribute", kDeclaration + "<dataPacket a=\"1\" a=\"2\">" + row + kEnd, false},
        {"no blank between root attributes", kDeclaration + "<dataPacket a=\"1\"b=\"2\">" + row + kEnd, false},
        {"'<' in a root attribute", kDeclaration + "<dataPacket a=\"<\">" + row + kEnd, false},
        {"a bare '&' in a root attribute", kDeclaration + "<dataPacket a=\"&\">" + row + kEnd, false},
        {"an unknown entity in a root attribute", kDeclaration + "<dataPacket a=\"&x;\">" + row + kEnd, false},
        {"NUL in a root attribute", kDeclaration + QByteArray("<dataPacket a=\"\0\">", 18) + row + kEnd, false},
        {"a quoted text in the root's tag", kDeclaration + "<dataPacket \"x\">" + row + kEnd, false},
        {"a root name beginning with a digit", kDeclaration + "<1dataPacket>" + row + "</1dataPacket>", false},
        {"a blank before the root's name", kDeclaration + "< dataPacket>" + row + kEnd, false},
        {"an attribute in the root's end tag", kDeclaration + kRoot + row + "</dataPacket a=\"1\">", false},
        {"blanks in the root's end tag", kDeclaration + kRoot + row + "</dataPacket \n>", true},
        // Between the rows.
        {"comments, instructions, CDATA and text between the rows",
         kDeclaration + kRoot + "\n  <!-- a -->\n<?p q?><![CDATA[<x>]]>текст &amp; &#x44F;" + row + "\n" + kEnd,
         true},
        {"NUL in a comment between the rows",
         kDeclaration + kRoot + QByteArray("<!-- \0 -->", 10) + row + kEnd, false},
        {"NUL in an instruction between the rows",
         kDeclaration + kRoot + QByteArray("<?p \0?>", 7) + row + kEnd, false},
        {"NUL among the blanks between the rows",
         kDeclaration + kRoot + QByteArray("\n\0\n", 3) + row + kEnd, false},
        {"NUL in CDATA between the rows", kDeclaration + kRoot + QByteArray("<![CDATA[\0]]>", 13) + row + kEnd,
         false},
        {"'--' in a comment between the rows", kDeclaration + kRoot + "<!-- -- -->" + row + kEnd, false},
        {"a bare '&' in text between the rows", kDeclaration + kRoot + "a & b" + row + kEnd, false},
        {"an invalid character reference between the rows", kDeclaration + kRoot + "&#0;" + row + kEnd, false},
        {"']]>' in text between the rows", kDeclaration + kRoot + "a ]]> b" + row + kEnd, false},
        {"a document type between the rows", kDeclaration + kRoot + "<!DOCTYPE a>" + row + kEnd, false},
        {"a declaration between the rows", kDeclaration + kRoot + "<?xml version=\"1.0\"?>" + row + kEnd, false},
        {"NUL inside a row", kDeclaration + kRoot + QByteArray(row).replace("ООО", QByteArray("О\0О", 5)) + kEnd, false},
    };
    QStringList judged;
    QList<bool> expected;
    for (const Case& c : cases) {
        judged << WriteXml(QStringLiteral("judged.%1").arg(judged.size()), c.file);
        expected << c.wellFormed;
    }
    const QList<bool> verdicts = ExpatAccepts(judged);
    ASSERT_EQ(verdicts.size(), judged.size());
    ASSERT_GT(expected.count(true), 5);
    for (qsizetype i = 0; i < judged.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(verdicts[i], cases[i].wellFormed) << "the judge";
        EXPECT_EQ(Imported(cases[i].file), cases[i].wellFormed);
    }
}

TEST_F(RestoreXml, ADamagedFileIsRefusedWhereverItIsCutOrHoldsANul) {
    // The importer reads the whole file before it opens the work copy: a file it refuses raises
    // there. Every cut before the root has ended, and a NUL anywhere, is refused.
    const QByteArray file = kDeclaration +
                            "<!-- до -->\n<!DOCTYPE dataPacket [ <!ELEMENT dataPacket ANY> ]>\n<?p q?>\n" + kRoot +
                            "\n<arm lastKnownChange=\"5\"/>\n" + Row(1) + "\n<!-- между -->текст<![CDATA[c]]>" +
                            Row(2) + "\n" + kEnd;
    const QByteArray epilogue = "\n<!-- после -->\n";
    const QString path = ProgramDir() + QStringLiteral("/damaged.xml");
    auto accepted = [&](const QByteArray& bytes) {
        WriteXml(QStringLiteral("damaged.xml"), bytes);
        try {
            TRollback rollback(path);
            return true;
        } catch (const Exception&) {
            return false;
        }
    };
    const QByteArray whole = file + epilogue;
    ASSERT_TRUE(accepted(whole));
    for (qsizetype cut = 0; cut < whole.size(); ++cut) {
        // Only the cuts after the root's end tag where the rest is blank or a whole comment.
        const bool wellFormed = cut == file.size() || cut == file.size() + 1 || cut == whole.size() - 1;
        EXPECT_EQ(accepted(whole.left(cut)), wellFormed) << "cut at " << cut;
    }
    for (qsizetype at = 0; at <= whole.size(); ++at) {
        QByteArray bytes = whole;
        bytes.insert(at, '\0');
        EXPECT_FALSE(accepted(bytes)) << "NUL at " << at;
    }
}

TEST_F(RestoreXml, DeepNestingAndHugeMarkupInBoundedTimeAndMemory) {
    const int depth = 200000;
    const QByteArray open = QByteArray("<a>").repeated(depth), close = QByteArray("</a>").repeated(depth);
    // 64 MB of Cyrillic text, written a block at a time.
    const QPair<QByteArray, qint64> huge{"ж", 64 * (1 << 20) / kScale};
    // A tag or a comment is read whole, into a buffer that grows by doubling, and handed on as a
    // copy: some four times its size, and not the file.
    const long markup = 4 * 64 * 1024;
    const QByteArray row = Row(1);
    const qsizetype sender = row.indexOf("ООО");
    struct Case {
        const char* name;
        QList<QPair<QByteArray, qint64>> parts;
        const char* reply;
        long peakKilobytes; // bound of the peak memory
    };
    const Case cases[] = {
        {"a deep element between the rows",
         {{kRoot + row + "<info>" + open + close + "</info>" + Row(3) + kEnd, 0}}, "1025,-1,2", 512 * 1024},
        {"a deep element never closed", {{kRoot + row + "<info>" + open + kEnd, 0}}, "1025,0,1", 512 * 1024},
        {"a deep row", {{kRoot + QByteArray(row).replace("<expertiseList/>", "<expertiseList/>" + open + close) + kEnd, 0}},
         "1025,-1,2", 512 * 1024},
        {"a huge attribute of the root", {{"<dataPacket a=\"", 0}, huge, {"\">" + row + kEnd, 0}}, "1025,-1,2",
         markup},
        {"a huge attribute of the root never closed", {{"<dataPacket a=\"", 0}, huge, {">" + row + kEnd, 0}},
         "1025,0,1", markup},
        {"a huge comment never closed", {{kRoot + row + kEnd + "<!--", 0}, huge}, "1025,0,1", markup},
        {"a huge applicant", {{kRoot + row.left(sender), 0}, huge, {row.mid(sender + 6) + kEnd, 0}}, "1025,-1,2",
         1024 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWorkCopy();
        long peak = 0;
        const TProgramRun run =
            RunMeasured(QStringLiteral("1,1025,0,") + WriteLarge(QStringLiteral("hostile.xml"), c.parts), peak);
        EXPECT_EQ(run.out, QByteArray(c.reply) + "\n") << run.err.left(300).constData();
        if (kMeasured) {
            EXPECT_LT(peak, c.peakKilobytes);
        }
    }
    // The huge applicant arrived whole: 2 bytes a character in UTF-8 and in UTF-16 alike.
    EXPECT_EQ(Sql("select length(declarant) from mcod"), QString::number(huge.second));
}

TEST_F(RestoreXml, BlanksAndCommentsAroundTheRowsAreReadInBoundedMemory) {
    const qint64 mb = (1 << 20) / kScale;
    const QByteArray comment = "<!-- выгрузка ЦБД, служебная строка -->\n";
    const QByteArray blanks = QByteArray(1000, ' ') + "\n\t\r\n";
    const QString small = WriteLarge(QStringLiteral("small.xml"), {{kDeclaration + kRoot, 0},
                                                                  {Row(1), 0},
                                                                  {Row(2), 0},
                                                                  {Row(3), 0},
                                                                  {kEnd, 0},
                                                                  {"<!-- a -->", 0}});
    const QString large = WriteLarge(QStringLiteral("large.xml"), {{kDeclaration, 0},
                                                                  {comment, 40 * mb},
                                                                  {blanks, 40 * mb},
                                                                  {kRoot, 0},
                                                                  {Row(1), 0},
                                                                  {blanks, 160 * mb},
                                                                  {Row(2), 0},
                                                                  {"<!--", 0},
                                                                  {blanks, 2 * mb},
                                                                  {"-->", 0},
                                                                  {Row(3), 0},
                                                                  {kEnd, 0},
                                                                  {comment, 60 * mb},
                                                                  {blanks, 60 * mb},
                                                                  {"<?end?>", 0}});
    ASSERT_GT(QFile(large).size(), 350 * mb);

    long smallPeak = 0, largePeak = 0;
    MakeWorkCopy();
    EXPECT_EQ(RunMeasured(QStringLiteral("1,1025,0,") + small, smallPeak).out, "1025,-1,2\n");
    MakeWorkCopy();
    const TProgramRun run = RunMeasured(QStringLiteral("1,1025,0,") + large, largePeak);
    EXPECT_EQ(run.out, "1025,-1,2\n") << run.err.left(300).constData();
    // Children: the rows and the long comment between them (which the parser holds whole).
    EXPECT_EQ(Sql("select group_concat(id) from (select id from mcod order by id)"), "1,2,4");
    ASSERT_GT(smallPeak, 0);
    if (kMeasured) {
        EXPECT_LT(largePeak - smallPeak, 24 * 1024) << "small " << smallPeak << " kB, large " << largePeak << " kB";
    }
}

} // namespace
