// The memory data set and its XML data packet: definitions, auto-increment numbering, the
// change count, writing and reading packets (checked with an independent XML reader), packets
// written by hand, and refused packets.

#include "DateTimeTypes.h"
#include "Stream.h"
#include "ClientDataSet.h"
#include "WideBlob.h"

#include "TestExceptions.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>

#include <functional>
#include <limits>

namespace {

// Clears any earlier definitions, then defines an auto-increment id, a wide-string user name of
// size 64 and a 64-byte blob. CreateDataSet leaves the set active and empty, with the counter at
// 1, as the first test checks.
void MakeUsers(TClientDataSet& cds) {
    cds.FieldDefs().Clear();
    cds.FieldDefs().Add("id", ftAutoInc);
    cds.FieldDefs().Add("UserName", ftWideString, 64);
    cds.FieldDefs().Add("Password", ftBlob, 64);
    cds.CreateDataSet();
}

// The id is never set here; Post gives it the next auto-increment number. Each call counts as one
// change until MergeChangeLog.
void AddUser(TClientDataSet& cds, const QString& name, const QByteArray& password) {
    cds.Append();
    cds.FieldByName("UserName")->SetAsString(name);
    cds.FieldByName("Password")->SetAsBytes(password);
    cds.Post();
}

using qvtest::MessageOf;

// Runs a Python script over the packet on its standard input; returns its standard output.
QString PythonOver(const QByteArray& input, const QString& script) {
    // An empty return means python3 was not found, and callers skip their test on it.
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty())
        return QString();
    QProcess p;
    // The script goes in with -c, so standard input is left free to carry the packet.
    p.start(python, {"-c", script});
    p.waitForStarted();
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    // Standard error is joined to the output, so a Python traceback ends up in the compared text
    // and shows in the failure message.
    return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
}

} // namespace

// Traced: three appends get ids 1, 2 and 3. The merge drops the change count to 0. Deleting id 3
// counts as one change. The next append still gets 4, because deleting does not lower the counter.
TEST(ClientDataSet, AutoIncrementNumbersAppendedRecords) {
    TClientDataSet cds;
    MakeUsers(cds);
    EXPECT_TRUE(cds.Active());
    EXPECT_TRUE(cds.IsEmpty());
    // A fresh data set hands out 1 first.
    EXPECT_EQ(cds.AutoIncValue(), 1);
    EXPECT_TRUE(cds.FieldByName("id")->ReadOnly());
    AddUser(cds, QString::fromUtf8("Aдминистратор"), "0123456789ABCDEF0123456789ABCDEF");
    AddUser(cds, "second", "x");
    AddUser(cds, "third", "y");
    EXPECT_EQ(cds.RecordCount(), 3);
    EXPECT_EQ(cds.FieldByName("id")->AsInteger(), 3);
    // The auto-increment field is read-only, so writing a number to it throws instead of
    // renumbering the record.
    EXPECT_THROW(cds.FieldByName("id")->SetAsInteger(9), EDatabaseError);
    EXPECT_EQ(cds.ChangeCount(), 3);
    // Merging accepts the three appends, so afterwards the delete is the only change counted.
    cds.MergeChangeLog();
    EXPECT_EQ(cds.ChangeCount(), 0);
    // A deleted last record does not give its number again.
    cds.Last();
    cds.Delete();
    EXPECT_EQ(cds.ChangeCount(), 1);
    AddUser(cds, "fourth", "z");
    EXPECT_EQ(cds.FieldByName("id")->AsInteger(), 4);
    cds.First();
    EXPECT_EQ(cds.FieldByName("id")->AsInteger(), 1);
    EXPECT_EQ(cds.FieldByName("UserName")->AsString(), QString::fromUtf8("Aдминистратор"));

    cds.EmptyDataSet();
    EXPECT_TRUE(cds.IsEmpty());
    // Emptying keeps the counter: ids 1 to 4 were handed out, so 5 is next.
    EXPECT_EQ(cds.AutoIncValue(), 5);

    // Closing drops the records; opening without a packet is refused.
    cds.Close();
    // Once closed, the data set has neither a provider nor a packet to reopen from.
    EXPECT_TRUE(
        MessageOf<EDatabaseError>([&] { cds.Open(); }).contains("Missing data provider or data packet"));
    TClientDataSet none;
    // Creating a data set with no field definitions is refused.
    EXPECT_THROW(none.CreateDataSet(), EDatabaseError);
    none.FieldDefs().Add("a", ftInteger);
    // Field names are compared without regard to case, so "A" clashes with "a". An empty name is
    // refused too.
    EXPECT_THROW(none.FieldDefs().Add("A", ftString), EDatabaseError);
    EXPECT_THROW(none.FieldDefs().Add("", ftString), EDatabaseError);
}

// The first record fills every field kind with hard values: all 256 byte values, text that needs
// XML escaping, a leap-day time with milliseconds, and CR LF in a memo. The second record leaves
// most fields NULL or empty. Load and resave must keep each value and the exact bytes.
TEST(ClientDataSet, PacketRoundTripKeepsEveryValue) {
    TClientDataSet cds;
    cds.FieldDefs().Add("id", ftAutoInc);
    cds.FieldDefs().Add("name", ftWideString, 64);
    cds.FieldDefs().Add("ansi", ftString, 20);
    cds.FieldDefs().Add("bytes", ftBlob, 64);
    cds.FieldDefs().Add("n", ftInteger);
    cds.FieldDefs().Add("big", ftLargeint);
    cds.FieldDefs().Add("ok", ftBoolean);
    cds.FieldDefs().Add("f", ftFloat);
    cds.FieldDefs().Add("day", ftDate);
    cds.FieldDefs().Add("at", ftDateTime);
    cds.FieldDefs().Add("memo", ftMemo);
    // The fourth argument makes req required; both records below set it.
    cds.FieldDefs().Add("req", ftInteger, 0, true);
    cds.CreateDataSet();
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    const QString tricky = QString::fromUtf8("Кавычки \"и\" <теги> & 'апостроф'\tтаб");
    const TDateTime at = platform::ToTDateTime(QDateTime(QDate(2024, 2, 29), QTime(13, 45, 7, 250)));
    cds.Append();
    cds.FieldByName("name")->SetAsString(tricky);
    cds.FieldByName("ansi")->SetAsString("plain");
    cds.FieldByName("bytes")->SetAsBytes(all);
    cds.FieldByName("n")->SetAsInteger(-2147483647);
    cds.FieldByName("big")->SetAsInteger(1234567890123LL);
    cds.FieldByName("ok")->SetAsBoolean(true);
    cds.FieldByName("f")->SetAsFloat(0.1);
    // A date field holds a day count from day zero, set here as a float.
    cds.FieldByName("day")->SetAsFloat(static_cast<double>(platform::DaysFromDayZero(QDate(1999, 12, 31))));
    cds.FieldByName("at")->SetAsDateTime(at);
    cds.FieldByName("memo")->SetAsString(QString::fromUtf8("строка 1\r\nстрока 2"));
    cds.FieldByName("req")->SetAsInteger(1);
    cds.Post();
    cds.Append(); // NULLs and empties
    cds.FieldByName("name")->SetAsString(QString());
    cds.FieldByName("bytes")->SetAsBytes(QByteArray());
    cds.FieldByName("ok")->SetAsBoolean(false);
    cds.FieldByName("req")->SetAsInteger(2);
    cds.Post();

    TMemoryStream out;
    cds.SaveToStream(out);
    const QByteArray packet = out.Data();
    // On failure, the first 80 bytes of the packet are printed to show what came first instead of
    // the XML declaration.
    EXPECT_TRUE(packet.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"))
        << packet.left(80).data();

    TClientDataSet back;
    // The 14 bytes of "garbage before" sit ahead of the packet. Starting at position 14 checks
    // that loading reads from the stream's current position, not from its start.
    TMemoryStream in(QByteArray("garbage before") + packet);
    in.SetPosition(14); // read from the position to the end
    back.LoadFromStream(in);
    // The twelve definitions come back in their order: index 0 id, 1 name, 2 ansi, 11 req.
    ASSERT_EQ(back.FieldDefs().Count(), 12);
    EXPECT_EQ(back.FieldDefs()[1].DataType, ftWideString);
    EXPECT_EQ(back.FieldDefs()[1].Size, 64);
    EXPECT_EQ(back.FieldDefs()[2].Size, 20);
    EXPECT_EQ(back.FieldDefs()[0].DataType, ftAutoInc);
    EXPECT_TRUE(back.FieldDefs()[11].Required);
    // Ids 1 and 2 were saved, so the loaded counter is 3, and a loaded packet has no pending
    // changes.
    EXPECT_EQ(back.AutoIncValue(), 3);
    EXPECT_EQ(back.RecordCount(), 2);
    EXPECT_EQ(back.ChangeCount(), 0);
    EXPECT_EQ(back.FieldByName("id")->AsInteger(), 1);
    EXPECT_EQ(back.FieldByName("name")->AsString(), tricky);
    EXPECT_EQ(back.FieldByName("ansi")->AsString(), "plain");
    EXPECT_EQ(back.FieldByName("bytes")->AsBytes(), all);
    EXPECT_EQ(back.FieldByName("n")->AsInteger(), -2147483647);
    EXPECT_EQ(back.FieldByName("big")->AsLargeInt(), 1234567890123LL);
    EXPECT_TRUE(back.FieldByName("ok")->AsBoolean());
    // Compared exactly, not within a tolerance: 0.1 must come back bit for bit.
    EXPECT_EQ(back.FieldByName("f")->AsFloat(), 0.1);
    EXPECT_EQ(back.FieldByName("day")->AsFloat(), platform::DaysFromDayZero(QDate(1999, 12, 31)));
    EXPECT_NEAR(back.FieldByName("at")->AsDateTime(), at, 1e-9);
    EXPECT_EQ(back.FieldByName("memo")->AsString(), QString::fromUtf8("строка 1\r\nстрока 2"));
    back.Next();
    EXPECT_EQ(back.FieldByName("id")->AsInteger(), 2);
    // An empty QString was set here and comes back as empty text. Fields never set in this record
    // (ansi, n) come back NULL instead.
    EXPECT_FALSE(back.FieldByName("name")->IsNull()); // the empty text is no NULL
    EXPECT_EQ(back.FieldByName("name")->AsString(), "");
    EXPECT_TRUE(back.FieldByName("ansi")->IsNull());
    EXPECT_TRUE(back.FieldByName("n")->IsNull());
    EXPECT_FALSE(back.FieldByName("ok")->AsBoolean());
    EXPECT_FALSE(back.FieldByName("ok")->IsNull());
    // A BLOB of no bytes reads back without bytes.
    EXPECT_TRUE(back.FieldByName("bytes")->AsBytes().isEmpty());
    // Numbering goes on after the loaded records.
    back.Append();
    back.FieldByName("req")->SetAsInteger(3);
    back.Post();
    // Numbering continues from the loaded counter of 3.
    EXPECT_EQ(back.FieldByName("id")->AsInteger(), 3);

    // The same packet again gives the same bytes.
    TMemoryStream again;
    TClientDataSet copy;
    // Loading the saved bytes and saving them again must reproduce them byte for byte.
    copy.SetXMLData(packet);
    copy.SaveToStream(again);
    EXPECT_EQ(again.Data(), packet);
}

// Python's ElementTree reads the packet on its own. The script prints the root tag and Version,
// then each FIELD's attributes (None where absent), the AUTOINCVALUE parameter, and each row with
// its password base64-decoded to hex.
TEST(ClientDataSet, PacketReadsWithAnIndependentXmlReader) {
    TClientDataSet cds;
    MakeUsers(cds);
    AddUser(cds, QString::fromUtf8("Aдминистратор"), "0123456789ABCDEF0123456789ABCDEF");
    AddUser(cds, QString::fromUtf8("Иван \"Грозный\" & <сын>"), QByteArray("\x00\x01\xFE\xFF", 4));
    const QByteArray packet = cds.XMLData();
    const QString script = R"PY(
import sys, base64, xml.etree.ElementTree as ET
root = ET.fromstring(sys.stdin.buffer.read())
print(root.tag, root.get('Version'))
for f in root.find('METADATA').find('FIELDS'):
    print('FIELD', f.get('attrname'), f.get('fieldtype'), f.get('SUBTYPE'), f.get('WIDTH'), f.get('readonly'))
print('AUTOINC', root.find('METADATA').find('PARAMS').get('AUTOINCVALUE'))
for r in root.find('ROWDATA'):
    print('ROW', r.get('id'), r.get('UserName'), base64.b64decode(r.get('Password')).hex())
)PY";
    const QString out = PythonOver(packet, script);
    if (out.isEmpty())
        GTEST_SKIP() << "python3 is not available";
    // The 64-character UserName is written with WIDTH 128, twice its size; the blob keeps WIDTH
    // 64. Two rows make AUTOINC 3. The password "0123…" comes back as the hex 30 31 32…, and the
    // bytes 00 01 FE FF come back as 0001feff.
    const QString expected = QString::fromUtf8(
        "DATAPACKET 2.0\n"
        "FIELD id i4 Autoinc None true\n"
        "FIELD UserName string.uni None 128 None\n"
        "FIELD Password bin.hex Binary 64 None\n"
        "AUTOINC 3\n"
        "ROW 1 Aдминистратор 3031323334353637383941424344454630313233343536373839414243444546\n"
        "ROW 2 Иван \"Грозный\" & <сын> 0001feff\n");
    EXPECT_EQ(out, expected);
}

TEST(ClientDataSet, TextsThatXmlCannotCarryAreRefusedAndEveryOtherReadsWithAnIndependentReader) {
    // Refused: the data set is not written, so no packet holds what no XML reader reads again.
    const struct {
        // what labels the case in the trace; name is the user name stored in the second record.
        const char* what;
        QString name;
    } refused[] = {
        {"U+0001", QString("a") + QChar(0x01) + "b"},
        {"U+0000, which ended the value", QString("a") + QChar(0x00) + "b"},
        {"U+001F", QString("a") + QChar(0x1F)},
        {"U+000B", QString(QChar(0x0B))},
        {"U+FFFE", QString("a") + QChar(0xFFFE)},
        {"U+FFFF", QString(QChar(0xFFFF)) + "b"},
    };
    // Each refused character is one that XML 1.0 cannot hold: C0 controls other than tab, LF and
    // CR, plus U+FFFE and U+FFFF.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        TClientDataSet cds;
        MakeUsers(cds);
        AddUser(cds, "first", "1");
        AddUser(cds, c.name, "2");
        // The refusal message names the UserName field that holds the character.
        EXPECT_TRUE(MessageOf<EDatabaseError>([&] { (void)cds.XMLData(); }).contains("UserName"));
        TMemoryStream stream;
        EXPECT_THROW(cds.SaveToStream(stream), EDatabaseError);
        // SaveToStream refuses too, and the stream stays empty, so no partial packet is written.
        EXPECT_EQ(stream.Size(), 0);
    }

    // Carried: the characters next to the refused ones, each read back as it was written.
    const QStringList carried = {
        QString("tab\tline\ncr\r"),
        QString(QChar(0x20)) + QChar(0xD7FF) + QChar(0xE000) + QChar(0xFFFD),
        QString::fromUcs4(U"\U00010000\U0001F600\U0010FFFF"),
        QString::fromUtf8("Иван \"Грозный\" & <сын>"),
    };
    // The carried names sit at the edges of the refused ranges: tab, LF and CR; U+0020; the code
    // points on either side of the surrogates (U+D7FF, U+E000); U+FFFD; and characters above
    // U+FFFF up to U+10FFFF.
    TClientDataSet cds;
    MakeUsers(cds);
    for (const QString& name : carried)
        AddUser(cds, name, "x");
    const QByteArray packet = cds.XMLData();
    // Each name is printed as UTF-16LE hex, so code units are compared and a character above
    // U+FFFF is checked as its surrogate pair. A reader would turn a raw LF or CR in an attribute
    // into a blank, so the first name only matches if the packet keeps them.
    const QString script = R"PY(
import sys, xml.etree.ElementTree as ET
root = ET.fromstring(sys.stdin.buffer.read())
for r in root.find('ROWDATA'):
    print(r.get('UserName').encode('utf-16-le').hex())
)PY";
    const QString out = PythonOver(packet, script);
    if (out.isEmpty())
        GTEST_SKIP() << "python3 is not available";
    QStringList expected;
    for (const QString& name : carried)
        expected << QString::fromLatin1(platform::WideToUtf16Le(name).toHex());
    // Trimmed and split on line feeds, the output gives one line per row.
    EXPECT_EQ(out.trimmed().split('\n'), expected) << out.toStdString();
}

// A hand-written packet using field types and markup the writer itself does not produce: date,
// dateTime, boolean, r8 with SUBTYPE Money, a plain string, a change log, row states, character
// references and a comment.
TEST(ClientDataSet, HandWrittenPacketIsRead) {
    const QByteArray packet = QString::fromUtf8(R"XML(<?xml version="1.0" standalone="yes"?>
<DATAPACKET Version="2.0">
  <METADATA>
    <FIELDS>
      <FIELD attrname="id" fieldtype="i4" readonly="true" SUBTYPE="Autoinc"/>
      <FIELD attrname="UserName" fieldtype="string.uni" WIDTH="128"/>
      <FIELD attrname="Password" fieldtype="bin.hex" SUBTYPE="Binary" WIDTH="64"/>
      <FIELD attrname="Born" fieldtype="date"/>
      <FIELD attrname="Seen" fieldtype="dateTime"/>
      <FIELD attrname="Active" fieldtype="boolean"/>
      <FIELD attrname="Rate" fieldtype="r8" SUBTYPE="Money"/>
      <FIELD attrname="Note" fieldtype="string" WIDTH="10"/>
    </FIELDS>
    <PARAMS AUTOINCVALUE="7" CHANGE_LOG="1 0 4"/>
  </METADATA>
  <ROWDATA>
    <ROW id="1" UserName="Aдминистратор" Password="MDOrKqY6Kne0WYHWE3UFPxQaEjR8TOU6GHwQNlPMCQC=" Born="19700101" Seen="20240229T13:45:07250" Active="TRUE" Rate="12.5"/>
    <ROW RowState="2" id="2" UserName="deleted"/>
    <ROW RowState="1" id="3" UserName="before the change"/>
    <ROW RowState="8" id="3" UserName="after the change" Note="&#1055;&lt;&gt;"/>
    <ROW RowState="4" id="6" UserName="new" Active="FALSE" Seen="20000101"/>
    <!-- a comment -->
  </ROWDATA>
</DATAPACKET>
)XML")
                                  .toUtf8();
    // Loading the hand-written packet.
    TClientDataSet cds;
    cds.SetXMLData(packet);
    // Three records load: id 1, id 3 in its "after the change" form, and id 6. The RowState 2 row
    // and the RowState 1 "before the change" row do not become records.
    ASSERT_EQ(cds.RecordCount(), 3);
    // r8 with SUBTYPE Money becomes a currency field.
    EXPECT_EQ(cds.FieldByName("Rate")->DataType(), ftCurrency);
    EXPECT_EQ(cds.FieldByName("Born")->DataType(), ftDate);
    // A WIDTH of 128 on string.uni gives a field size of 64.
    EXPECT_EQ(cds.FieldByName("UserName")->Size(), 64);
    EXPECT_EQ(cds.AutoIncValue(), 7);
    EXPECT_EQ(cds.FieldByName("UserName")->AsString(), QString::fromUtf8("Aдминистратор"));
    EXPECT_EQ(cds.FieldByName("Password")->AsBytes(), QByteArray("0123456789ABCDEF0123456789ABCDEF"));
    // Born="19700101" reads as the day count 25569.0.
    EXPECT_EQ(cds.FieldByName("Born")->AsFloat(), 25569.0);
    const QDateTime seen = platform::FromTDateTime(cds.FieldByName("Seen")->AsDateTime());
    EXPECT_EQ(seen, QDateTime(QDate(2024, 2, 29), QTime(13, 45, 7, 250)));
    EXPECT_TRUE(cds.FieldByName("Active")->AsBoolean());
    EXPECT_EQ(cds.FieldByName("Rate")->AsFloat(), 12.5);
    // Note is absent from the first row, so it reads NULL.
    EXPECT_TRUE(cds.FieldByName("Note")->IsNull());
    cds.Next();
    EXPECT_EQ(cds.FieldByName("id")->AsInteger(), 3);
    EXPECT_EQ(cds.FieldByName("UserName")->AsString(), "after the change");
    // The character reference &#1055; and the escapes &lt; and &gt; decode to "П<>".
    EXPECT_EQ(cds.FieldByName("Note")->AsString(), QString::fromUtf8("П<>"));
    cds.Next();
    EXPECT_EQ(cds.FieldByName("id")->AsInteger(), 6);
    EXPECT_FALSE(cds.FieldByName("Active")->AsBoolean());
    // Seen="20000101" has no time part and reads as that day's count alone.
    EXPECT_EQ(cds.FieldByName("Seen")->AsFloat(), platform::DaysFromDayZero(QDate(2000, 1, 1)));
    EXPECT_TRUE(cds.FieldByName("Password")->IsNull());
    cds.Append();
    cds.Post();
    // AUTOINCVALUE was 7, so the appended record gets 7.
    EXPECT_EQ(cds.FieldByName("id")->AsInteger(), 7);

    // Without AUTOINCVALUE numbering goes on after the highest number there is.
    QByteArray noParams = packet;
    // Without the parameter, the counter is the highest loaded id plus one: ids 1, 3 and 6 give 7.
    // After 6 becomes 2 the highest is 3, giving 4.
    noParams.replace("AUTOINCVALUE=\"7\"", "");
    cds.SetXMLData(noParams);
    EXPECT_EQ(cds.AutoIncValue(), 7);
    noParams.replace("id=\"6\"", "id=\"2\"");
    cds.SetXMLData(noParams);
    EXPECT_EQ(cds.AutoIncValue(), 4);
}

// Each bad packet must throw with a message starting "Cannot read the data packet" and leave the
// earlier data set untouched: active, one record, "kept".
TEST(ClientDataSet, RefusedPacketsLeaveTheDataSetAsItWas) {
    TClientDataSet cds;
    MakeUsers(cds);
    AddUser(cds, "kept", "p");
    // fields is a packet prefix with one i4 field "a" and an open ROWDATA. The last two cases
    // close it, one with a non-number in a row, the other with an element after the root.
    const char* fields = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                         "<FIELD attrname=\"a\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA><ROWDATA>";
    // Besides those two, the cases are: empty input, text that is not XML, an unclosed root, a
    // wrong root, a missing METADATA, no fields, an unknown field type, and a field without
    // attrname.
    const QByteArray bad[] = {
        "",
        "not xml at all",
        "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"a\" fieldtype=\"i4\"/></FIELDS></METADATA>",
        "<OTHER/>",
        "<DATAPACKET Version=\"2.0\"><ROWDATA/></DATAPACKET>",
        "<DATAPACKET><METADATA><FIELDS/></METADATA><ROWDATA/></DATAPACKET>",
        "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"a\" "
        "fieldtype=\"weird\"/></FIELDS></METADATA></DATAPACKET>",
        "<DATAPACKET><METADATA><FIELDS><FIELD fieldtype=\"i4\"/></FIELDS></METADATA></DATAPACKET>",
        QByteArray(fields) + "<ROW a=\"12x\"/></ROWDATA></DATAPACKET>",
        QByteArray(fields) + "<ROW a=\"1\"/></ROWDATA></DATAPACKET><extra/>",
    };
    for (const QByteArray& p : bad) {
        SCOPED_TRACE(p.constData());
        EXPECT_TRUE(
            MessageOf<EDatabaseError>([&] { cds.SetXMLData(p); }).startsWith("Cannot read the data packet"));
        EXPECT_TRUE(cds.Active());
        ASSERT_EQ(cds.RecordCount(), 1);
        EXPECT_EQ(cds.FieldByName("UserName")->AsString(), "kept");
    }
    TClientDataSet closed;
    TMemoryStream s;
    // Saving a data set that was never opened throws.
    EXPECT_THROW(closed.SaveToStream(s), EDatabaseError);
}

// Each bad packet must fail with its reason in the message and leave the one "kept" record in
// place.
TEST(ClientDataSet, NumbersOutOfTheirRangeAndNamesThatAreNoXmlNamesAreRefused) {
    TClientDataSet cds;
    MakeUsers(cds);
    AddUser(cds, "kept", "p");
    // A packet of the users' id with the given field elements, parameters and row attributes.
    auto packet = [](const QByteArray& fields, const QByteArray& params, const QByteArray& row) {
        return "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
               "<FIELD attrname=\"id\" fieldtype=\"i4\" readonly=\"true\" SUBTYPE=\"Autoinc\"/>" +
               fields + "</FIELDS><PARAMS " + params + "/></METADATA><ROWDATA><ROW " + row +
               "/></ROWDATA></DATAPACKET>";
    };
    auto field = [](const QByteArray& name, const QByteArray& type) {
        return "<FIELD attrname=\"" + name + "\" fieldtype=\"" + type + "\"/>";
    };
    // Each case holds a label, the packet, and text the error message must contain. Because id is
    // a 32-bit auto-increment, AUTOINCVALUE 2147483648 can still follow the greatest id, but
    // 2147483649 is refused.
    const struct {
        const char* what;
        QByteArray packet;
        const char* reason;
    } bad[] = {
        {"the greatest 64-bit number in the auto-increment field", packet("", "", "id=\"9223372036854775807\""),
         "9223372036854775807 of field id is out of the range"},
        {"one above the greatest 32-bit number", packet("", "", "id=\"2147483648\""), "out of the range"},
        {"below the least 32-bit number", packet("", "", "id=\"-2147483649\""), "out of the range"},
        {"the greatest 64-bit number as AUTOINCVALUE",
         packet("", "AUTOINCVALUE=\"9223372036854775807\"", "id=\"1\""), "AUTOINCVALUE 9223372036854775807"},
        {"AUTOINCVALUE beyond the numbers after the greatest",
         packet("", "AUTOINCVALUE=\"2147483649\"", "id=\"1\""), "AUTOINCVALUE"},
        {"an i4 value beyond 32 bits", packet(field("n", "i4"), "", "id=\"1\" n=\"4294967296\""),
         "of field n is out of the range"},
        {"an i2 value beyond 16 bits", packet(field("n", "i2"), "", "id=\"1\" n=\"32768\""), "out of the range"},
        {"a negative ui2 value", packet(field("n", "ui2"), "", "id=\"1\" n=\"-1\""), "out of the range"},
        {"an i8 value beyond 64 bits", packet(field("n", "i8"), "", "id=\"1\" n=\"9223372036854775808\""),
         "is not a valid"},
        {"a name with a leading blank", packet(field(" name", "string"), "", "id=\"1\""),
         "' name' is not an XML name"},
        {"a name with a blank inside", packet(field("first name", "string"), "", "id=\"1\""),
         "not an XML name"},
        {"a name that begins with a digit", packet(field("1st", "string"), "", "id=\"1\""), "not an XML name"},
        {"a name with a quote", packet(field("a&quot;b", "string"), "", "id=\"1\""), "not an XML name"},
        {"a name with a markup character", packet(field("a&lt;b", "string"), "", "id=\"1\""),
         "not an XML name"},
        {"a name with a trailing blank", packet(field("name ", "string"), "", "id=\"1\""), "not an XML name"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        const QString message = MessageOf<EDatabaseError>([&] { cds.SetXMLData(c.packet); });
        EXPECT_TRUE(message.startsWith("Cannot read the data packet")) << message.toStdString();
        EXPECT_TRUE(message.contains(c.reason)) << message.toStdString();
        EXPECT_TRUE(cds.Active());
        ASSERT_EQ(cds.RecordCount(), 1);
        EXPECT_EQ(cds.FieldByName("UserName")->AsString(), "kept");
    }

    // The greatest numbers there are load, and what they save loads again.
    cds.SetXMLData(packet(field(QString::fromUtf8("Имя_поля.2-b").toUtf8(), "i2") + field("_w", "ui2") +
                              field("ns:big", "i8"),
                          "",
                          "id=\"2147483647\" " + QString::fromUtf8("Имя_поля.2-b").toUtf8() +
                              "=\"-32768\" _w=\"65535\" ns:big=\"-9223372036854775808\""));
    // The greatest 32-bit id is 2147483647, so the next number, 2147483648, only fits in 64 bits.
    EXPECT_EQ(cds.AutoIncValue(), int64_t(2147483648));
    EXPECT_EQ(cds.FieldByName("id")->AsInteger(), 2147483647);
    // No number is left for a new record: the append is refused, not wrapped around.
    cds.Append();
    // The next id would not fit in 32 bits, so Post refuses rather than wrapping around.
    EXPECT_TRUE(MessageOf<EDatabaseError>([&] { cds.Post(); }).contains("are used up"));
    cds.Cancel();
    // Nor is a value posted that the packet could not carry.
    cds.Edit();
    // 65536 is past the ui2 range of 0 to 65535, so Post refuses it.
    cds.FieldByName("_w")->SetAsInteger(65536);
    EXPECT_TRUE(MessageOf<EDatabaseError>([&] { cds.Post(); }).contains("65536 of field _w is out of the range"));
    cds.Cancel();
    // After both cancels, saving and reloading keeps every boundary value.
    const QByteArray saved = cds.XMLData();
    TClientDataSet again;
    again.SetXMLData(saved);
    EXPECT_EQ(again.AutoIncValue(), int64_t(2147483648));
    EXPECT_EQ(again.FieldByName("id")->AsInteger(), 2147483647);
    EXPECT_EQ(again.FieldByName(QString::fromUtf8("Имя_поля.2-b"))->AsInteger(), -32768);
    EXPECT_EQ(again.FieldByName("_w")->AsInteger(), 65535);
    EXPECT_EQ(again.FieldByName("ns:big")->AsLargeInt(), std::numeric_limits<int64_t>::min());
}

// An open edit under a filter: making the packet posts the edit, returning the state to browse,
// and writes both records, not only the one the filter shows.
TEST(ClientDataSet, SavingPostsAnOpenEditAndWritesAllRecords) {
    TClientDataSet cds;
    MakeUsers(cds);
    AddUser(cds, "a", "1");
    AddUser(cds, "b", "2");
    cds.SetFilter([](const TDataSet& ds) { return ds.FieldByName("UserName")->AsString() == "a"; });
    cds.SetFiltered(true);
    EXPECT_EQ(cds.RecordCount(), 1);
    EXPECT_TRUE(cds.Locate("UserName", "a"));
    cds.Edit();
    cds.FieldByName("UserName")->SetAsString("a2");
    TClientDataSet back;
    back.SetXMLData(cds.XMLData());
    EXPECT_EQ(cds.State(), dsBrowse);
    // The loaded set's cursor is on its first record, the edited "a".
    EXPECT_EQ(back.RecordCount(), 2); // the filter only hides records
    EXPECT_EQ(back.FieldByName("UserName")->AsString(), "a2");
}

namespace {

// Three kinds with codes 10, 20 and 30, with the cursor left on the first; the lookup test checks
// it stays there.
void MakeKinds(TClientDataSet& kinds) {
    kinds.FieldDefs().Add("code", ftInteger);
    kinds.FieldDefs().Add("title", ftWideString, 40);
    kinds.CreateDataSet();
    const char* titles[] = {"Первый", "Второй", "Третий"};
    for (int i = 0; i < 3; ++i) {
        kinds.Append();
        kinds.FieldByName("code")->SetAsInteger(10 * (i + 1));
        kinds.FieldByName("title")->SetAsString(QString::fromUtf8(titles[i]));
        kinds.Post();
    }
    kinds.First();
}

} // namespace

TEST(ClientDataSet, BookmarksOfAnyRecordWithoutMovingTheCursor) {
    TClientDataSet cds;
    MakeUsers(cds);
    for (const char* n : {"a", "b", "c", "d"})
        AddUser(cds, n, "x");
    // RecNo counts from 1, but BookmarkAt and IndexOfBookmark count from 0: record 2 is index 1.
    cds.SetRecNo(2);
    const TBookmark b = cds.GetBookmark();
    cds.First();
    EXPECT_EQ(cds.BookmarkAt(1), b);
    EXPECT_EQ(cds.IndexOfBookmark(b), 1);
    EXPECT_EQ(cds.RecNo(), 1);
    // Indexes 4 and -1 fall outside the four records.
    EXPECT_FALSE(cds.BookmarkAt(4).IsValid());
    EXPECT_FALSE(cds.BookmarkAt(-1).IsValid());
    // While a record is inserted before it, the record stands one further down; the new
    // record has no bookmark.
    cds.SetRecNo(2);
    // Inserting at record 2 puts the unposted record at index 1 and pushes b to index 2. Cancel
    // moves b back to index 1.
    cds.Insert();
    EXPECT_FALSE(cds.BookmarkAt(1).IsValid());
    EXPECT_EQ(cds.BookmarkAt(2), b);
    EXPECT_EQ(cds.IndexOfBookmark(b), 2);
    cds.Cancel();
    EXPECT_EQ(cds.IndexOfBookmark(b), 1);
    cds.GotoBookmark(b);
    cds.Delete();
    // Once b's record is deleted, its bookmark has no index.
    EXPECT_EQ(cds.IndexOfBookmark(b), -1);
}

TEST(ClientDataSet, LookupFieldsReadTheirLookupRecordAndAreNotStored) {
    TClientDataSet kinds;
    MakeKinds(kinds);
    TClientDataSet goods;
    goods.FieldDefs().Add("id", ftInteger);
    goods.FieldDefs().Add("code", ftInteger);
    goods.CreateDataSet();
    // The lookup matches goods' code against kinds' code and returns kinds' title.
    goods.AddLookupField("kindName", ftWideString, 40, TFieldLookup{&kinds, "code", "code", "title"});
    for (int i = 1; i <= 3; ++i) {
        goods.Append();
        goods.FieldByName("id")->SetAsInteger(i);
        if (i != 3)
            goods.FieldByName("code")->SetAsInteger(i == 1 ? 20 : 99);
        goods.Post();
    }
    TField* name = goods.FieldByName("kindName");
    ASSERT_TRUE(name->IsLookup());
    EXPECT_EQ(name->LookupKeyField(), goods.FieldByName("code"));
    goods.First();
    EXPECT_EQ(name->AsString(), QString("Второй"));
    goods.Next();
    EXPECT_TRUE(name->IsNull()); // no such code
    goods.Next();
    EXPECT_TRUE(name->IsNull()); // no code
    // The lookup data set's cursor never moves.
    EXPECT_EQ(kinds.RecNo(), 1);
    // The key changes the value; the lookup field itself cannot be written.
    goods.First();
    goods.Edit();
    goods.FieldByName("code")->SetAsInteger(30);
    EXPECT_EQ(name->AsString(), QString("Третий"));
    EXPECT_THROW(name->SetAsString("x"), EDatabaseError);
    goods.Post();
    // ValueAt reads row 0 directly, without the cursor, to show the posted 30 was stored.
    EXPECT_EQ(goods.ValueAt(0, goods.FieldByName("code")->Index()).Integer(), 30);
    // A closed lookup data set gives NULL.
    kinds.Close();
    // A closed lookup data set gives NULL, not an error.
    EXPECT_TRUE(name->IsNull());

    // The packet holds the data fields only.
    TMemoryStream stream;
    goods.SaveToStream(stream);
    const QByteArray packet = stream.Data();
    EXPECT_TRUE(packet.contains("attrname=\"code\""));
    EXPECT_FALSE(packet.contains("kindName"));

    // Reading a packet of the same fields back keeps the field objects and what was set on
    // them, the lookup field's as well.
    goods.FieldByName("code")->SetDisplayLabel("Код");
    name->SetDisplayLabel("Вид");
    TMemoryStream again(packet);
    goods.LoadFromStream(again);
    ASSERT_EQ(goods.Fields().Count(), 3);
    EXPECT_EQ(goods.FieldByName("code")->DisplayLabel(), QString("Код"));
    EXPECT_EQ(goods.FieldByName("kindName")->DisplayLabel(), QString("Вид"));
    EXPECT_EQ(goods.RecordCount(), 3);
}
