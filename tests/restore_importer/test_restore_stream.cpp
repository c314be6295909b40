// The restore file read as a stream: the children of the root as a document tree of the whole
// file has them (pugixml's, the tree the importer once loaded, is the judge) and the importer
// taking those files, files that cannot be read failing before anything is imported, and the
// importer's memory, which does not grow with the file.

#include "RollbackFixture.h"

#include "RestoreXmlReader.h"

#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <sstream>

using namespace rollbacktest;

namespace {

constexpr unsigned kOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;

QString KindName(pugi::xml_node_type type) {
    switch (type) {
    case pugi::node_element:
        return QStringLiteral("element");
    case pugi::node_comment:
        return QStringLiteral("comment");
    case pugi::node_pi:
        return QStringLiteral("pi");
    case pugi::node_cdata:
        return QStringLiteral("cdata");
    default:
        return QStringLiteral("text");
    }
}

QString KindName(TRestoreXmlReader::TKind kind) {
    switch (kind) {
    case TRestoreXmlReader::TKind::Element:
        return QStringLiteral("element");
    case TRestoreXmlReader::TKind::Comment:
        return QStringLiteral("comment");
    case TRestoreXmlReader::TKind::ProcessingInstruction:
        return QStringLiteral("pi");
    case TRestoreXmlReader::TKind::Cdata:
        return QStringLiteral("cdata");
    default:
        return QStringLiteral("text");
    }
}

// An element as pugixml writes it: its name, attributes with their values and children.
std::string Printed(const pugi::xml_node& node) {
    std::ostringstream out;
    node.print(out, "", pugi::format_raw);
    return out.str();
}

// The root's children of the whole file's tree: kind, name, and for elements their print.
QStringList TreeChildren(const QByteArray& file) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(file.constData(), size_t(file.size()), kOptions);
    if (!parsed)
        return {QStringLiteral("fails")};
    QStringList children;
    for (pugi::xml_node c = doc.document_element().first_child(); c; c = c.next_sibling()) {
        QString line = KindName(c.type()) + QLatin1Char(' ') + QString::fromUtf8(c.name());
        if (c.type() == pugi::node_element)
            line += QLatin1Char(' ') + QString::fromStdString(Printed(c));
        children << line;
    }
    return children;
}

// The same, as the stream reader hands the children out (each element as its own tree).
QStringList StreamChildren(const QString& path) {
    QStringList children;
    TRestoreXmlReader reader(path);
    TRestoreXmlReader::TChild child;
    while (reader.Next(child)) {
        QString line = KindName(child.kind) + QLatin1Char(' ');
        if (child.kind == TRestoreXmlReader::TKind::Element ||
            child.kind == TRestoreXmlReader::TKind::ProcessingInstruction)
            line += QString::fromUtf8(child.name);
        if (child.kind == TRestoreXmlReader::TKind::Element) {
            if (!child.element)
                return {QStringLiteral("no tree of ") + QString::fromUtf8(child.name)};
            line += QLatin1Char(' ') + QString::fromStdString(Printed(child.element));
        }
        children << line;
    }
    return children;
}

QByteArray Utf16LeWithBom(const QString& text) {
    QByteArray bytes("\xff\xfe", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

class RestoreStream : public RollbackFixture {};

TEST_F(RestoreStream, ChildrenAsTheTreeOfTheWholeFileHasThem) {
    struct Case {
        const char* name;
        QByteArray file;
    };
    const Case cases[] = {
        {"packet with a comment and an unknown element", R"(<?xml version="1.0" encoding="UTF-8"?>
<dataPacket version="2.0">
  <arm lastKnownChange="5"/>
  <row status="7" sender="ООО «Берёза»&#xA;Тверь &amp; К°"><expertiseList/><uGoodsList><commodity title="a"/></uGoodsList></row>
  <!-- a comment -->
  <info text="skipped"/>
</dataPacket>)"},
        {"markup inside attribute values and nested elements of the same name",
         R"(<r a='x>y' b="q'/>"><row x="1>"><row><row/></row><!-- </row> --><![CDATA[</row>]]></row><?pi </r> ?><![CDATA[<row>]]>text &amp; more<e/>  tail </r>)"},
        {"prolog, document type and epilogue", "\xef\xbb\xbf<?xml version=\"1.0\"?>\n<!-- before "
                                               "-->\n<!DOCTYPE r [ <!ELEMENT r ANY> <!-- ]> --> <!NOTATION "
                                               "n SYSTEM \"]>\"> ]>\n<?before x?>\n<r><a/></r>\n<!-- after -->\n"},
        {"blanks between the children are no children", "<r>\n  <a/>\n\t<b/>\r\n  \n</r>"},
        {"empty root", "<r/>"},
        {"root without children", "<r a=\"1\">  </r>"},
        {"line breaks and tabs in values", "<r><row s=\"a\r\nb\tc&#xA;d\r\" t='\n'/>x\r\ny</r>"},
        {"processing instruction and text only", "<r>abc<?target data?>def</r>"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = WriteXml(QStringLiteral("case%1.xml").arg(++n), c.file);
        const QStringList tree = TreeChildren(c.file);
        ASSERT_NE(tree, QStringList{QStringLiteral("fails")});
        EXPECT_EQ(StreamChildren(path), tree);
        // The importer program reads the file as well: its reply is one of rows processed (a
        // "row" of these files need not be a conclusion that can be stored), not the failure.
        MakeWorkCopy();
        const TProgramRun run = Run(QStringLiteral("1,1025,0,") + path);
        EXPECT_TRUE(run.out.endsWith(",2\n")) << run.out.constData() << run.err.constData();
    }
}

TEST_F(RestoreStream, FilesInOtherEncodingsGiveTheSameChildren) {
    const QString text = QStringLiteral("<r><row sender=\"ООО «Берёза»\"/><!-- ё --><a b=\"ж\"/></r>");
    const QStringList tree = TreeChildren(text.toUtf8());
    ASSERT_EQ(tree.size(), 3);
    EXPECT_EQ(StreamChildren(WriteXml("utf16.xml", Utf16LeWithBom(text))), tree);

    // ISO-8859-1 told by the declaration.
    const QByteArray latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><row s=\"caf\xe9\"/></r>";
    const QStringList latinTree = TreeChildren(latin);
    ASSERT_EQ(latinTree, QStringList{QString::fromUtf8("element row <row s=\"café\"/>")});
    EXPECT_EQ(StreamChildren(WriteXml("latin1.xml", latin)), latinTree);
}

// A row of the restore file with the required attributes and the given sender.
QByteArray Row(int n, const QByteArray& sender = "ООО") {
    return "<row status=\"7\" referenceNo=\"4005" + QByteArray::number(n).rightJustified(6, '0') +
           "\" blankNo=\"" + QByteArray::number(n) + "\" issued=\"01.02.2024\" sender=\"" + sender +
           "\"><expertiseList><expertise number=\"" + QByteArray::number(n) +
           "\" date=\"01.02.2024\"/></expertiseList><uGoodsList><commodity "
           "title=\"сталь\"/></uGoodsList></row>\n";
}

TEST_F(RestoreStream, AFileThatCannotBeReadFailsBeforeAnyRowIsImported) {
    const QByteArray rows = Row(1) + Row(2) + Row(3);
    const QByteArray whole = "<dataPacket><arm lastKnownChange=\"7\"/>" + rows + "</dataPacket>";
    struct Case {
        const char* name;
        QByteArray file;
    };
    const Case cases[] = {
        {"cut inside the last row", whole.left(whole.size() - 30)},
        {"cut before the root's end tag", whole.left(whole.size() - 13)},
        {"end tag of another element", "<dataPacket><arm/>" + rows + "</dataPackets>"},
        {"a row not well-formed", "<dataPacket><arm/>" + rows + "<row status=7/></dataPacket>"},
        {"unended comment", "<dataPacket><arm/>" + rows + "<!-- </dataPacket>"},
        {"broken markup after the root", "<dataPacket><arm/>" + rows + "</dataPacket><a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(TreeChildren(c.file), QStringList{QStringLiteral("fails")}) << "the tree reads it";
        MakeWorkCopy();
        const QString path = WriteXml("broken.xml", c.file);
        const TProgramRun run = Run(QStringLiteral("1,1025,0,") + path);
        EXPECT_EQ(run.out, "1025,0,1\n") << run.err.constData();
        EXPECT_TRUE(run.err.startsWith("Thornwick: Не удалось прочитать файл")) << run.err.constData();
        EXPECT_EQ(Sql("select count(*) from mcod"), "0");
        EXPECT_EQ(Sql("select count(*) from Options"), "0");
    }
}

TEST_F(RestoreStream, ArmAfterTheRowsStillGivesLastChangeFirst) {
    const QString path = WriteXml("late-arm.xml", "<dataPacket>" + Row(1) + "<arm lastKnownChange=\"42\"/>" +
                                                      Row(3) + "</dataPacket>");
    const TProgramRun run = Run(QStringLiteral("1,1025,0,") + path);
    EXPECT_EQ(run.out, "1025,-1,2\n") << run.err.constData();
    EXPECT_EQ(Sql("select group_concat(id) from (select id from mcod order by id)"), "1,3");
    EXPECT_EQ(Sql("select hex(Value) from Options"), "34003200");
}

TEST_F(RestoreStream, PeakMemoryDoesNotGrowWithTheFile) {
    // A long applicant in every row: a file of some 60 MB against one of 200 rows.
    const QByteArray sender =
        QStringLiteral("ООО «Северная торговая компания», филиал; ").repeated(64).toUtf8();
    auto write = [&](const char* name, int rows) {
        QFile f(ProgramDir() + QLatin1Char('/') + QLatin1String(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dataPacket><arm lastKnownChange=\"1\"/>\n");
        for (int n = 1; n <= rows; ++n)
            f.write(Row(n, sender));
        f.write("</dataPacket>\n");
        return f.fileName();
    };
    const QString small = write("small.xml", 200);
    const QString large = write("large.xml", 12000);
    ASSERT_GT(QFile(large).size(), 55 << 20);

    long smallPeak = 0, largePeak = 0;
    MakeWorkCopy();
    EXPECT_EQ(RunMeasured(QStringLiteral("1,1025,0,") + small, smallPeak).out, "1025,-1,2\n");
    MakeWorkCopy();
    const TProgramRun run = RunMeasured(QStringLiteral("1,1025,0,") + large, largePeak);
    EXPECT_EQ(run.out, "1025,-1,2\n") << run.err.constData();
    EXPECT_EQ(Sql("select count(*) from mcod"), "12000");
    ASSERT_GT(smallPeak, 0);
    // A tree of the whole file would take some three times its size.
    EXPECT_LT(largePeak - smallPeak, 16 * 1024)
        << "small " << smallPeak << " kB, large " << largePeak << " kB";
}

} // namespace
