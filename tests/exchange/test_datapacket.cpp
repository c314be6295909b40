// The conclusion data packet of the synchronisation page, read back by Python's XML parser.

#include "ConclusionRows.h"
#include "PacketReader.h"
#include "SyncFixture.h"

#include "CommonQV.h"
#include "uFormSync.h"

#include "DateTimeTypes.h"
#include "Exception.h"
#include "Paths.h"
#include "Statement.h"
#include "mhMyComputer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <array>
#include <gtest/gtest.h>
#include <optional>

using namespace qvtest;
using platform::sqlite::Statement;

namespace {

using OptText = std::optional<QString>;

// What a reader gets of a header value: a CR LF pair, a CR, a LF or a TAB is one blank.
QString OneLine(QString text) {
    // The pair is replaced before the single characters, so "a\r\nb" becomes "a b" with one blank
    // rather than "a  b" with two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    // Each CR, LF or TAB left after the pairs are gone becomes one blank, as a parser normalises
    // them in an attribute value.
    for (const char* c : {"\r", "\n", "\t"})
        text.replace(QLatin1String(c), QStringLiteral(" "));
    return text;
}

// Writes a fake system file for the machine-facts test, replacing any earlier content.
void WriteText(const QString& path, const QByteArray& text) {
    // Creates the missing parent folders first, so that paths such as sysroot/proc/sys/kernel can
    // be written into a fresh tree.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A failed open ends only this helper through the fatal assertion; the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text);
}

// dd.MM.yyyy of a day number, as Qt's calendar reckons it.
QString DateText(int64_t day) {
    // The expected text of a date attribute; day 0 gives "30.12.1899", as the dates test checks.
    return platform::DateFromDays(day).toString(QStringLiteral("dd.MM.yyyy"));
}

// The attributes of a row in the order the packet must write them, all 29 of them; AttrNames is
// compared as a list, so the order matters.
const QStringList kRowAttrs = {"status",         "referenceNo", "blankNo",        "issued",       "modified",
                               "hasDuplicate",   "replacedBy",  "replacementFor", "duplicateFor", "expert",
                               "modifierExpert", "sender",      "senderAddress",  "supportInfo",  "vrkInfo",
                               "declaratorFio",  "declaration", "issueExpert",    "created",      "fSize1",
                               "fSize2",         "fSize3",      "fSize4",         "fSize5",       "fSize6",
                               "fSize7",         "fSize8",      "fSize9",         "fSize10"};

// The names are taken by value, so kRowAttrs stays whole; removeAll drops every occurrence of each
// name.
QStringList Without(QStringList names, const QStringList& gone) {
    for (const QString& g : gone)
        names.removeAll(g);
    return names;
}

// Builds a synchronisation page on the fixture's database, with a wait window that records what it
// shows, so the tests can call the packet writers directly.
class PacketTest : public ConclusionFixture {
protected:
    void SetUp() override {
        App();
        ConclusionFixture::SetUp();
        // When the base set-up has already failed fatally, no page is built and the test body sees
        // the failure.
        if (HasFatalFailure())
            return;
        page = std::make_unique<TFormSync>();
        // Every wait window the page asks for writes into the fixture's window record, so tests
        // can count windows made and still alive and read the progress shown.
        page->MakeWaitWindow = [this] { return std::make_unique<RecordingWaitWindow>(window); };
        // Clears the pauses recorded so far, so Pauses() in a test holds only the pauses of that
        // test.
        pauser.Clear();
    }
    void TearDown() override {
        // The page is destroyed before the base fixture tears down the data module and database it
        // was built on.
        page.reset();
        ConclusionFixture::TearDown();
    }

    // The data module's connection, the same one the page reads the conclusions through.
    platform::sqlite::Connection& Conn() { return dm->ASQLite3DBd; }

    // The column name is joined into the SQL text because a name cannot be a bound parameter; only
    // the id and the value are bound. Callers pass only fixed column names.
    void SetNull(int64_t id, const QString& column) {
        Statement s(Conn(),
                    QStringLiteral("update mcod set ") + column + QStringLiteral(" = NULL where id = :id"));
        s.BindInt64(QStringLiteral("id"), id);
        s.Execute();
    }
    // Binds the value as text, so SetText(2, "fSize3", "abc") stores a non-number in a size
    // column.
    void SetText(int64_t id, const QString& column, const QString& value) {
        Statement s(Conn(),
                    QStringLiteral("update mcod set ") + column + QStringLiteral(" = :v where id = :id"));
        s.BindText(QStringLiteral("v"), value);
        s.BindInt64(QStringLiteral("id"), id);
        s.Execute();
    }
    // A std::nullopt binds NULL; an act without a date makes a detail row fail.
    void AddExpertise(int64_t idM, std::optional<int64_t> de, const OptText& nume) {
        Statement s(Conn(),
                    QStringLiteral("insert into expertise (idM, de, nume) values (:idM, :de, :nume)"));
        s.BindInt64(QStringLiteral("idM"), idM);
        if (de)
            s.BindInt64(QStringLiteral("de"), *de);
        else
            s.BindNull(QStringLiteral("de"));
        if (nume)
            s.BindText(QStringLiteral("nume"), *nume);
        else
            s.BindNull(QStringLiteral("nume"));
        s.Execute();
    }
    // The six values go to c1 to c6, which name num, descriptionGoods, count6Goods, package6Goods,
    // countGoods and documents in that order. A std::nullopt binds NULL, and an engaged value is
    // bound as wide text.
    void AddGoods(int64_t idM, const std::array<OptText, 6>& v) {
        Statement s(Conn(), QStringLiteral("insert into dcod (idM, num, descriptionGoods, count6Goods, "
                                           "package6Goods, countGoods, documents) values (:idM, :c1, :c2, "
                                           ":c3, :c4, :c5, :c6)"));
        s.BindInt64(QStringLiteral("idM"), idM);
        for (int i = 0; i < 6; ++i) {
            // Parameter names are 1-based: i = 0 gives "c1".
            const QString name = QStringLiteral("c%1").arg(i + 1);
            if (v[i])
                s.BindWide(name, *v[i]);
            else
                s.BindNull(name);
        }
        s.Execute();
    }

    // The packet parsed by the independent reader (a failed assertion when it is refused).
    TXmlNode Parse(const QByteArray& xml) {
        // EXPECT rather than ASSERT: a refused packet is reported, and the caller goes on with
        // whatever root the reader returned.
        const TXmlReadResult r = ReadXml(xml);
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        return r.root;
    }
    // A row without referenceNo appears as "?", so a comparison of lists still shows where it
    // stood.
    static QStringList RefsOf(const TXmlNode& root) {
        QStringList refs;
        for (const TXmlNode& row : root.Children(QStringLiteral("row")))
            refs << row.Attr(QStringLiteral("referenceNo")).value_or(QStringLiteral("?"));
        return refs;
    }
    static TXmlNode RowOf(const TXmlNode& root, const QString& ref) {
        // Attr returns an optional; comparing it with a text holds only when the attribute is
        // present and equal. The first matching row is returned.
        for (const TXmlNode& row : root.Children(QStringLiteral("row")))
            if (row.Attr(QStringLiteral("referenceNo")) == ref)
                return row;
        // With no such row, the failure is recorded and an empty node is returned, so the later
        // checks fail instead of crashing.
        ADD_FAILURE() << "no row " << ref.toStdString();
        return TXmlNode();
    }
    // The event-log records with the error id, which the failing packet writers add.
    QList<platform::eventlog::Record> Errors() const { return EventsWithId(EventId::Error); }
    // The text of the page's own log, where a failed packet's message appears.
    QString LogText() const { return page->mLog->toPlainText(); }

    // A conclusion of the test day with the given status.
    ConclusionRow Conclusion(int64_t id, int64_t status, int64_t lastDate = TestToday()) {
        // The id also serves as the serial, so conclusion 8 has reference number "4005000008".
        ConclusionRow r = RowWithSerial(id, id, status);
        // LastDate is the day a day packet selects conclusions by.
        r.LastDate = lastDate;
        return r;
    }

    std::unique_ptr<TFormSync> page;
    TRecordedWindow window;
};

// ---- what every attribute holds ----

class PacketContentTest : public PacketTest {
protected:
    void SetUp() override {
        PacketTest::SetUp();
        if (HasFatalFailure())
            return;
        // 8: another day, inserted first so that table order and id order differ.
        Add(Conclusion(8, 7, TestToday() - 1));

        // 1: every attribute with a value, texts that need escaping, line breaks, Cyrillic.
        ConclusionRow full = Conclusion(1, 7);
        // blankNo is written with seven digits: 42 becomes "0000042". Conclusion 2's 12345678
        // keeps only its last seven digits, "2345678".
        full.PaperNo = 42;
        full.DateIssued = DayOf(2024, 3, 1);
        full.modifiedDate = DayOf(2024, 3, 14);
        full.modifierExpert = QStringLiteral("Петров П. П.");
        // The CR LF in the expert's name becomes one blank: the attribute reads "... <a&b>
        // второй".
        full.Expert = QStringLiteral("Эксперт \"Один\" <a&b>\r\nвторой");
        // The sender keeps its line break: the expected attribute holds "\n" where this text has
        // CR LF.
        full.declarant = QStringLiteral("ООО «Берёза» & Co\r\nвторая строка");
        // In the address the TAB becomes a blank, while \x01 and the lone CR are dropped:
        // "корп.\x01 2\rэт." reads "корп. 2эт.".
        full.address = QStringLiteral("<улица> \"Ленина\" 'д. 1'\tкорп.\x01 2\rэт.");
        // The literal "&#xA;" and the character outside the BMP both come back exactly as typed.
        full.supportInfo = QStringLiteral("набрано &#xA; вручную\n\U0001F600 конец");
        // A null VRK name still gives a vrkInfo attribute, with an empty value.
        full.VrkName = QString();
        // 120 characters are cut to 100 by characters, not by bytes: 60 of the two-byte Ж and 40
        // z. A cut by bytes would keep only 50 Ж.
        full.declaratorFio = QString(60, QChar(0x0416)) + QString(60, QLatin1Char('z'));
        full.declarationDate = DayOf(2024, 2, 28);
        // The TAB and LF of the issuing expert become blanks: "Кузнецов К. К.".
        full.fio10 = QStringLiteral("Кузнецов\tК.\nК.");
        full.date10 = DayOf(2024, 2, 29);
        // The ten sizes 8 to 17 become fSize1 to fSize10.
        full.fSize = {8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
        Add(full);
        // The four link columns map onto goDuplicate→hasDuplicate, goInstead→replacedBy,
        // goCancel→replacementFor and goTrue→duplicateFor.
        SetText(1, QStringLiteral("goDuplicate"), QStringLiteral("4005000002"));
        SetText(1, QStringLiteral("goInstead"), QStringLiteral("4005000003"));
        SetText(1, QStringLiteral("goCancel"), QStringLiteral("4005000004"));
        SetText(1, QStringLiteral("goTrue"), QStringLiteral("4005000005"));
        AddExpertise(1, DayOf(2024, 2, 3), QStringLiteral("12/5"));
        // The act number's CR LF comes back as "\n" in its number attribute.
        AddExpertise(1, DayOf(2024, 2, 4), QStringLiteral("13/5\r\nдоп & <x>"));
        AddGoods(1, {QStringLiteral("1"), QStringLiteral("Товар «А»\nвторая"), QStringLiteral("2"),
                     QStringLiteral("коробка"), QStringLiteral("10 шт."), QStringLiteral("счёт № 5 & 6")});
        // A NULL quantity and an empty documents text both read back as present, empty attributes.
        AddGoods(1, {QStringLiteral("2"), QStringLiteral("Товар Б"), QStringLiteral("1"),
                     QStringLiteral("мешок"), std::nullopt, QString()});

        // 2: empty and missing values.
        ConclusionRow sparse = Conclusion(2, 8);
        sparse.PaperNo = 12345678;
        sparse.Expert = QString();
        // A change day of 0 leaves out both modified and modifierExpert.
        sparse.modifiedDate = 0;
        Add(sparse);
        // A NULL declarant still gives a sender attribute, with an empty value.
        SetNull(2, QStringLiteral("declarant"));
        SetNull(2, QStringLiteral("goDuplicate"));
        // A size that is not a number drops fSize3 and every later fSize attribute of this row,
        // while fSize2 keeps its "10".
        SetText(2, QStringLiteral("fSize3"), QStringLiteral("abc"));

        // 3 to 5: the other statuses; a modifier of control characters only, a negative change day.
        ConclusionRow third = Conclusion(3, 9);
        third.modifierExpert = QStringLiteral("\x01\x02");
        // The negative change day -5 also leaves out modified and modifierExpert, so the
        // control-character modifier is never written.
        third.modifiedDate = -5;
        // date10 0 is written as "30.12.1899", the date of day 0.
        third.date10 = 0;
        Add(third);
        Add(Conclusion(4, 10));
        Add(Conclusion(5, 11));

        // 6 and 7: projects of the same day, with details that must not leak.
        Add(Conclusion(6, 6));
        Add(Conclusion(7, 12));
        AddExpertise(6, DayOf(2024, 1, 1), QStringLiteral("проект"));
        AddGoods(7, {QStringLiteral("1"), QStringLiteral("проект"), {}, {}, {}, {}});
        // Conclusion 8 is of another day; its one act appears only in the packets that take every
        // day.
        AddExpertise(8, DayOf(2024, 1, 2), QStringLiteral("8/1"));
    }
};

TEST_F(PacketContentTest, DayPacketWritesEveryAttributeByItsRule) {
    QByteArray xml;
    // The day number selects the conclusions whose LastDate is that day.
    page->GetXMLData(uint32_t(TestToday()), xml);
    ASSERT_FALSE(xml.isEmpty());
    ASSERT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"));
    const TXmlNode root = Parse(xml);
    ASSERT_EQ(root.tag, QStringLiteral("dataPacket"));
    // Rows follow id order, 1 to 5. Conclusion 8 is of another day, and 6 and 7 are projects.
    EXPECT_EQ(RefsOf(root),
              (QStringList{"4005000001", "4005000002", "4005000003", "4005000004", "4005000005"}));
    // Only elements: no character data anywhere.
    EXPECT_TRUE(root.text.trimmed().isEmpty());

    const TXmlNode full = RowOf(root, QStringLiteral("4005000001"));
    // The full row carries all 29 attributes, in kRowAttrs order.
    EXPECT_EQ(full.AttrNames(), kRowAttrs);
    const QList<QPair<QString, QString>> expected = {
        {"status", "7"},
        {"referenceNo", "4005000001"},
        {"blankNo", "0000042"},
        {"issued", "01.03.2024"},
        {"modified", "14.03.2024"},
        {"hasDuplicate", "4005000002"},
        {"replacedBy", "4005000003"},
        {"replacementFor", "4005000004"},
        {"duplicateFor", "4005000005"},
        {"expert", "Эксперт \"Один\" <a&b> второй"},
        {"modifierExpert", "Петров П. П."},
        {"sender", "ООО «Берёза» & Co\nвторая строка"},
        {"senderAddress", "<улица> \"Ленина\" 'д. 1' корп. 2эт."},
        {"supportInfo", QStringLiteral("набрано &#xA; вручную\n\U0001F600 конец")},
        {"vrkInfo", ""},
        {"declaratorFio", QString(60, QChar(0x0416)) + QString(40, QLatin1Char('z'))},
        {"declaration", "28.02.2024"},
        {"issueExpert", "Кузнецов К. К."},
        {"created", "29.02.2024"},
        {"fSize1", "8"},
        {"fSize10", "17"},
    };
    // value_or("<missing>") tells a missing attribute from an empty one, and the name is printed
    // on a failure.
    for (const auto& [name, value] : expected)
        EXPECT_EQ(full.Attr(name).value_or("<missing>"), value) << name.toStdString();

    // A literal "&#xA;" typed by a user stays literal; the line break is a character reference.
    EXPECT_TRUE(xml.contains(QStringLiteral("набрано &amp;#xA; вручную&#xA;").toUtf8()));

    // Each row has an act list and then a goods list, in that order.
    ASSERT_EQ(full.children.size(), 2);
    EXPECT_EQ(full.children[0].tag, QStringLiteral("expertiseList"));
    EXPECT_EQ(full.children[1].tag, QStringLiteral("uGoodsList"));
    const QList<TXmlNode> acts = full.children[0].children;
    ASSERT_EQ(acts.size(), 2);
    EXPECT_EQ(acts[0].tag, QStringLiteral("expertise"));
    // Attribute order is part of the check: number first, then date.
    EXPECT_EQ(acts[0].attrs, (QList<QPair<QString, QString>>{{"number", "12/5"}, {"date", "03.02.2024"}}));
    EXPECT_EQ(acts[1].attrs,
              (QList<QPair<QString, QString>>{{"number", "13/5\nдоп & <x>"}, {"date", "04.02.2024"}}));
    const QList<TXmlNode> goods = full.children[1].children;
    ASSERT_EQ(goods.size(), 2);
    EXPECT_EQ(goods[0].tag, QStringLiteral("commodity"));
    EXPECT_EQ(goods[0].attrs, (QList<QPair<QString, QString>>{{"itemOrder", "1"},
                                                              {"title", "Товар «А»\nвторая"},
                                                              {"packageCount", "2"},
                                                              {"packageType", "коробка"},
                                                              {"quantity", "10 шт."},
                                                              {"documents", "счёт № 5 & 6"}}));
    // Comparing with QString() requires the attribute to be present and empty.
    EXPECT_EQ(goods[1].Attr("quantity"), QString());
    EXPECT_EQ(goods[1].Attr("documents"), QString());

    const TXmlNode sparse = RowOf(root, QStringLiteral("4005000002"));
    // The sparse row lacks the change pair and the sizes from fSize3 on; every other attribute
    // stays, even when empty.
    EXPECT_EQ(sparse.AttrNames(),
              Without(kRowAttrs, {"modified", "modifierExpert", "fSize3", "fSize4", "fSize5", "fSize6",
                                  "fSize7", "fSize8", "fSize9", "fSize10"}));
    EXPECT_EQ(sparse.Attr("blankNo"), QStringLiteral("2345678"));
    EXPECT_EQ(sparse.Attr("expert"), QString());
    EXPECT_EQ(sparse.Attr("sender"), QString());
    EXPECT_EQ(sparse.Attr("hasDuplicate"), QString());
    EXPECT_EQ(sparse.Attr("fSize2"), QStringLiteral("10"));
    ASSERT_EQ(sparse.children.size(), 2);
    // Both lists are written even when they have no entries.
    EXPECT_TRUE(sparse.children[0].children.isEmpty());
    EXPECT_TRUE(sparse.children[1].children.isEmpty());

    const TXmlNode third = RowOf(root, QStringLiteral("4005000003"));
    EXPECT_EQ(third.AttrNames(), Without(kRowAttrs, {"modified", "modifierExpert"}));
    // A creation day of 0 gives the first day of the calendar's reckoning.
    EXPECT_EQ(third.Attr("created"), QStringLiteral("30.12.1899"));

    QStringList statuses;
    for (const TXmlNode& row : root.Children(QStringLiteral("row")))
        statuses << *row.Attr("status");
    EXPECT_EQ(statuses, (QStringList{"7", "8", "9", "10", "11"}));
    // No trace of the project rows, their act or their goods anywhere in the bytes.
    EXPECT_FALSE(xml.contains(QStringLiteral("проект").toUtf8()));
    // After the day packet, the page's work queries are closed again.
    EXPECT_FALSE(dm->ALQueryWork.Active());
    EXPECT_FALSE(dm->ALQGoods.Active());
}

TEST_F(PacketContentTest, HeaderAndArmCarryTheWorkstation) {
    // A machine whose facts hold texts that XML must escape and a processor text of three lines.
    const QString sysroot = ProgramDir() + QStringLiteral("/../sysroot");
    // Two processors whose model name holds XML special characters, read as a description of
    // several lines.
    const QByteArray cpu = "processor\t: 0\nmodel name\t: Zeta & <Co> \"X\" CPU\ncpu MHz\t\t: 2400.500\n\n"
                           "processor\t: 1\nmodel name\t: Zeta & <Co> \"X\" CPU\ncpu MHz\t\t: 2400.500\n";
    WriteText(sysroot + QStringLiteral("/proc/cpuinfo"), cpu);
    // 16384000 kB divided by 1024 gives the "16000" MB checked below.
    WriteText(sysroot + QStringLiteral("/proc/meminfo"), "MemTotal:       16384000 kB\n");
    WriteText(sysroot + QStringLiteral("/etc/os-release"),
              "PRETTY_NAME=\"Тест <Linux> & Co\"\nVARIANT=\"Desk\ttop\"\n");
    WriteText(sysroot + QStringLiteral("/proc/sys/kernel/osrelease"), "6.1.0-test\n");
    mhMyComputer::SetSystemRootForTests(sysroot);
    // Resets the system root on any exit from the test, including a failed ASSERT.
    struct Restore {
        ~Restore() { mhMyComputer::SetSystemRootForTests(QString()); }
    } restore;
    const QString cpuText = GetCpuDescription();
    // The description has CR LF line breaks, so the packet's cpu attribute is compared with
    // OneLine of it.
    ASSERT_TRUE(cpuText.contains(QStringLiteral("\r\n"))) << cpuText.toStdString();
    ASSERT_TRUE(cpuText.contains(QStringLiteral("Zeta & <Co>"))) << cpuText.toStdString();

    // The five counts come back as stat7 to stat11 of the arm element.
    page->StatCount7 = 3;
    page->StatCount8 = 1;
    page->StatCount9 = 4;
    page->StatCount10 = 1;
    page->StatCount11 = 5;
    // Non-zero numbers, so NumVRK and NumARM cannot match by a zero default.
    ASSERT_NE(ChamberCode, 0);
    ASSERT_NE(WorkstationNumber, 0);

    QByteArray xml;
    page->GetXMLData(uint32_t(TestToday()), xml);
    TXmlNode root = Parse(xml);
    // The header attributes, in this order. DateOfCreate is also 15.03.2024 in the whole-database
    // packet below, so it does not follow the day asked for.
    EXPECT_EQ(root.attrs, (QList<QPair<QString, QString>>{{"version", "2.0"},
                                                          {"name", "Corvane"},
                                                          {"Program", "Ardmoor.exe"},
                                                          {"ProgramVersion", "1"},
                                                          {"ProgramFullVersion", "1.1.1.7"},
                                                          {"NumVRK", QString::number(ChamberCode)},
                                                          {"NumARM", QString::number(WorkstationNumber)},
                                                          {"DateOfCreate", "15.03.2024"}}));
    ASSERT_FALSE(root.children.isEmpty());
    TXmlNode arm = root.children[0];
    EXPECT_EQ(arm.tag, QStringLiteral("arm"));
    EXPECT_EQ(arm.AttrNames(), (QStringList{"lastKnownChange", "netVersion", "programPath", "memory",
                                            "driveCapacity", "freeSpace", "cpu", "defaultBrowser",
                                            "osVersion", "stat7", "stat8", "stat9", "stat10", "stat11"}));
    // With no lastChange option saved, lastKnownChange is "0".
    EXPECT_EQ(arm.Attr("lastKnownChange"), QStringLiteral("0"));
    EXPECT_EQ(arm.Attr("programPath"), ProgramDir());
    // Each fact must equal what the machine-facts functions give, with line breaks made into
    // blanks.
    const QList<QPair<QString, QString>> facts = {
        {"netVersion", QString::fromLatin1(GetDotNetVersion())},
        {"memory", QString::fromLatin1(GetPhysicalMemoryMB())},
        {"driveCapacity", GetDriveCapacityMB()},
        {"cpu", OneLine(cpuText)},
        {"defaultBrowser", OneLine(GetDefaultBrowser())},
        {"osVersion", OneLine(GetWindowsVersion())},
    };
    for (const auto& [name, value] : facts)
        EXPECT_EQ(arm.Attr(name), value) << name.toStdString();
    EXPECT_EQ(arm.Attr("memory"), QStringLiteral("16000"));
    // Free space moves while other programs write; it is a number near the one read here.
    bool isNumber = false;
    // A missing attribute becomes an empty text, which fails the number check instead of crashing.
    const qlonglong freeSpace = arm.Attr("freeSpace").value_or(QString()).toLongLong(&isNumber);
    EXPECT_TRUE(isNumber);
    // Within 1024 MB of a fresh reading, since free space can change between the two readings.
    EXPECT_LT(std::llabs(freeSpace - GetDriveFreeSpaceMB().toLongLong()), 1024);
    // Only the start is checked, from the PRETTY_NAME of the fake os-release.
    EXPECT_TRUE(arm.Attr("osVersion").value_or(QString()).startsWith(QStringLiteral("Тест <Linux> & Co")));
    EXPECT_EQ(arm.Attr("stat7"), QStringLiteral("3"));
    EXPECT_EQ(arm.Attr("stat8"), QStringLiteral("1"));
    EXPECT_EQ(arm.Attr("stat9"), QStringLiteral("4"));
    EXPECT_EQ(arm.Attr("stat10"), QStringLiteral("1"));
    EXPECT_EQ(arm.Attr("stat11"), QStringLiteral("5"));
    EXPECT_TRUE(arm.children.isEmpty());

    // The last change applied, and a program folder whose name XML must escape.
    dm->SaveOption(QStringLiteral("COMMON_USER"), QStringLiteral("lastChange"), QStringLiteral("1742"));
    const QString odd = ProgramDir() + QStringLiteral("/R&D <1> \"q\"");
    // A program folder name with &, < and quotes; programPath must come back unchanged after
    // parsing.
    platform::paths::SetProgramFolder(odd);
    page->GetXMLData(xml);
    root = Parse(xml);
    ASSERT_FALSE(root.children.isEmpty());
    arm = root.children[0];
    EXPECT_EQ(arm.Attr("lastKnownChange"), QStringLiteral("1742"));
    EXPECT_EQ(arm.Attr("programPath"), odd);
    EXPECT_EQ(root.Attr("DateOfCreate"), QStringLiteral("15.03.2024"));
}

TEST_F(PacketContentTest, DayAllDaysAndWholeDatabasePackets) {
    QByteArray day, otherDay, allDays, whole;
    // Four packets: today, the day before, day 0 (every day) and the whole database.
    page->GetXMLData(uint32_t(TestToday()), day);
    page->GetXMLData(uint32_t(TestToday() - 1), otherDay);
    page->GetXMLData(0u, allDays);
    page->GetXMLData(whole);

    EXPECT_EQ(RefsOf(Parse(otherDay)), QStringList{"4005000008"});
    const QStringList everything = {"4005000001", "4005000002", "4005000003",
                                    "4005000004", "4005000005", "4005000008"};
    // All days: table order; the whole database: record by record in id order.
    QStringList allRefs = RefsOf(Parse(allDays));
    // Every day comes in table order, so conclusion 8, inserted first, leads. The list is then
    // sorted to compare the set only.
    EXPECT_EQ(allRefs.first(), QStringLiteral("4005000008"));
    allRefs.sort();
    EXPECT_EQ(allRefs, everything);
    const TXmlNode wholeRoot = Parse(whole);
    // The whole database goes in id order, so no sort is needed.
    EXPECT_EQ(RefsOf(wholeRoot), everything);

    // The same conclusion is the same element in every packet.
    const TXmlNode dayRoot = Parse(day);
    // Each conclusion of the day must be identical in the whole packet, down to every act and
    // goods line.
    for (const QString& ref : RefsOf(dayRoot)) {
        const TXmlNode a = RowOf(dayRoot, ref);
        const TXmlNode b = RowOf(wholeRoot, ref);
        EXPECT_EQ(a.attrs, b.attrs) << ref.toStdString();
        ASSERT_EQ(a.children.size(), b.children.size());
        for (int i = 0; i < a.children.size(); ++i) {
            ASSERT_EQ(a.children[i].children.size(), b.children[i].children.size());
            for (int j = 0; j < a.children[i].children.size(); ++j)
                EXPECT_EQ(a.children[i].children[j].attrs, b.children[i].children[j].attrs);
        }
    }
    // Conclusion 8's act appears in the whole packet.
    EXPECT_EQ(RowOf(wholeRoot, "4005000008").children[0].children.size(), 1);

    // The whole-database packet leaves the connection and the list open; its window is gone.
    EXPECT_TRUE(dm->ASQLite3DBd.IsOpen());
    EXPECT_TRUE(dm->ASQM.Active());
    EXPECT_TRUE(dm->ASQD.Active());
    EXPECT_EQ(window.made, 1);
    EXPECT_EQ(window.alive, 0);
    EXPECT_TRUE(pauser.Pauses().isEmpty());
    EXPECT_TRUE(Errors().isEmpty());
}

// The goods lines and acts of each conclusion are the same whether found through the indexes
// on idM or, without them, through one scan of each table.
TEST_F(PacketContentTest, RowsAreTheSameWithoutTheIndexesOnIdM) {
    {
        // Both indexes must exist first, so that the comparison really covers the indexed path.
        Statement indexes(Conn(), QStringLiteral("select count(*) from sqlite_master where type = 'index' and "
                                                 "name in ('dcodIdM', 'expertiseIdM')"));
        ASSERT_TRUE(indexes.Step());
        ASSERT_EQ(indexes.ColumnInt64(0), 2);
    }
    QByteArray indexed, scanned, dayIndexed, dayScanned;
    page->GetXMLData(indexed);
    page->GetXMLData(uint32_t(TestToday()), dayIndexed);
    // With the indexes gone, the same packets must be found through scans.
    Statement(Conn(), QStringLiteral("drop index dcodIdM")).Execute();
    Statement(Conn(), QStringLiteral("drop index expertiseIdM")).Execute();
    page->GetXMLData(scanned);
    page->GetXMLData(uint32_t(TestToday()), dayScanned);

    // The packets must hold both kinds of detail, or the comparison would prove nothing.
    ASSERT_GT(indexed.indexOf("<commodity "), 0);
    ASSERT_GT(indexed.indexOf("<expertise "), 0);
    // Compared from the first row on, since the header and arm, with free space among them, are
    // read anew.
    EXPECT_EQ(scanned.mid(scanned.indexOf("<row ")), indexed.mid(indexed.indexOf("<row ")));
    EXPECT_EQ(dayScanned.mid(dayScanned.indexOf("<row ")), dayIndexed.mid(dayIndexed.indexOf("<row ")));
}

// The whole-database packet handed on as it is written: portions of whole rows, never the
// whole text, which together are the packet the text variant gives.
TEST_F(PacketTest, WholePacketIsHandedOnInPortionsOfWholeRows) {
    // Each row carries an address of several kilobytes; 500 rows take the packet past 5 << 19 =
    // 2,621,440 bytes, so at least three portions follow.
    const QString address = QStringLiteral("Россия, г. Санкт-Петербург, ул. Морская, д. 12; ").repeated(60);
    for (int id = 1; id <= 500; ++id) {
        ConclusionRow r = Conclusion(id, 7);
        r.address = address;
        Add(r);
    }
    QByteArray whole;
    page->GetXMLData(whole);
    ASSERT_GT(whole.size(), 5 << 19);

    QList<QByteArray> portions;
    // The portion overload hands each portion to the callback and returns the count of rows
    // written.
    const int rows = page->GetXMLData(
        [&portions](const char* data, qsizetype size) { portions << QByteArray(data, size); });
    EXPECT_EQ(rows, 500);
    EXPECT_GE(portions.size(), 3);
    QByteArray joined;
    for (int i = 0; i < portions.size(); ++i) {
        SCOPED_TRACE(i);
        // A portion is handed on once a megabyte has gathered: never much more than that.
        EXPECT_LT(portions[i].size(), (1 << 20) + 16 * 1024);
        if (i > 0) {
            // Every portion after the first starts at a row, so no row is split between two
            // portions.
            EXPECT_TRUE(portions[i].startsWith("<row ")) << portions[i].left(40).constData();
        }
        joined += portions[i];
    }
    // The same rows (the workstation's facts of "arm", free space among them, are read anew).
    const qsizetype firstRow = whole.indexOf("<row ");
    ASSERT_GT(firstRow, 0);
    // The text before arm and the text from the first row on must match; arm is left out because
    // its free space is read anew.
    EXPECT_EQ(joined.left(joined.indexOf("<arm ")), whole.left(whole.indexOf("<arm ")));
    EXPECT_EQ(joined.mid(joined.indexOf("<row ")), whole.mid(firstRow));
    EXPECT_TRUE(Errors().isEmpty());

    // Without a conclusion to write, no row is counted.
    Statement(Conn(), QStringLiteral("delete from mcod")).Execute();
    portions.clear();
    EXPECT_EQ(page->GetXMLData(
                  [&portions](const char* data, qsizetype size) { portions << QByteArray(data, size); }),
              0);
}

// ---- empty packets ----

TEST_F(PacketTest, PacketsWithoutConclusionsAreEmpty) {
    // The "stale" text shows that the call clears its output when there is nothing to write.
    QByteArray xml = "stale";
    page->GetXMLData(xml);
    EXPECT_TRUE(xml.isEmpty()) << "empty table";

    // The day two before holds only projects (statuses 6 and 12), and nine days before holds
    // nothing. Both give an empty packet.
    Add(Conclusion(1, 6, TestToday() - 2));
    Add(Conclusion(2, 12, TestToday() - 2));
    Add(Conclusion(3, 7, TestToday() - 3));
    xml = "stale";
    page->GetXMLData(uint32_t(TestToday() - 2), xml);
    EXPECT_TRUE(xml.isEmpty()) << "a day of projects only";
    xml = "stale";
    page->GetXMLData(uint32_t(TestToday() - 9), xml);
    EXPECT_TRUE(xml.isEmpty()) << "a day without conclusions";
    EXPECT_TRUE(Errors().isEmpty());
}

// ---- dates ----

TEST_F(PacketTest, DatesAreDayMonthYearOfTheDayNumber) {
    // The expected texts come from DateText, so the packet must agree with Qt's calendar here. Day
    // 60 is 28.02.1900 and day 61 is 01.03.1900, with no 29th in between. The list also takes in a
    // negative day and the first and last years.
    const int64_t days[] = {0,
                            -1,
                            1,
                            60,
                            61,
                            DayOf(1900, 3, 1),
                            DayOf(2000, 2, 29),
                            DayOf(2100, 3, 1),
                            DayOf(2024, 12, 31),
                            DayOf(9999, 12, 31),
                            DayOf(1, 1, 1)};
    int64_t id = 1;
    for (int64_t d : days) {
        ConclusionRow r = Conclusion(id, 7);
        r.DateIssued = d;
        r.declarationDate = d;
        r.date10 = d;
        Add(r);
        AddExpertise(id, d, QStringLiteral("n"));
        ++id;
    }
    QByteArray xml;
    page->GetXMLData(uint32_t(TestToday()), xml);
    const TXmlNode root = Parse(xml);
    const QList<TXmlNode> rows = root.Children(QStringLiteral("row"));
    // One row per day number, in id order, which is the order of the list.
    ASSERT_EQ(rows.size(), int(std::size(days)));
    for (int i = 0; i < rows.size(); ++i) {
        const QString want = DateText(days[i]);
        EXPECT_EQ(rows[i].Attr("issued"), want) << days[i];
        EXPECT_EQ(rows[i].Attr("declaration"), want) << days[i];
        EXPECT_EQ(rows[i].Attr("created"), want) << days[i];
        // The act's date follows the same rule as the row's dates.
        EXPECT_EQ(rows[i].children[0].children[0].Attr("date"), want) << days[i];
    }
    EXPECT_EQ(DateText(0), QStringLiteral("30.12.1899"));

    // A day past the year 9999 is no date: the packet fails.
    ConclusionRow late = Conclusion(id, 7);
    // One day past 31.12.9999 makes the packet throw and leaves its output empty.
    late.DateIssued = DayOf(9999, 12, 31) + 1;
    Add(late);
    EXPECT_THROW(page->GetXMLData(uint32_t(TestToday()), xml), Exception);
    EXPECT_TRUE(xml.isEmpty());
}

// ---- failures ----

TEST_F(PacketTest, DayPacketFailsAtTheFirstFailingRecord) {
    Add(Conclusion(1, 7));
    Add(Conclusion(2, 7));
    // A NULL declaration date in the second record fails the day packet. The day packet does not
    // retry: there is one event-log error and no pause.
    SetNull(2, QStringLiteral("declarationDate"));
    QByteArray xml = "stale";
    try {
        page->GetXMLData(uint32_t(TestToday()), xml);
        FAIL() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Could not convert variant of type (Null) into type (Date)"));
    }
    EXPECT_TRUE(xml.isEmpty());
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 1);
    // The place names the expert in brackets, then the method.
    EXPECT_EQ(errors[0].strings,
              (QStringList{QStringLiteral("[Эксперт Один]uFormSync.TFormSync.GetXMLData(,)"),
                           "Could not convert variant of type (Null) into type (Date)"}));
    EXPECT_TRUE(LogText().contains(QStringLiteral(
        "произошла ошибка формирования: \nCould not convert variant of type (Null) into type (Date)")));
    EXPECT_TRUE(pauser.Pauses().isEmpty());
}

TEST_F(PacketTest, FailingDetailRowNamesTheValueBeingPrepared) {
    Add(Conclusion(1, 7));
    // An act with a NULL date fails, and the message adds the act number that was being written.
    AddExpertise(1, std::nullopt, QStringLiteral("77/1"));
    QByteArray xml;
    try {
        page->GetXMLData(uint32_t(TestToday()), xml);
        FAIL() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Could not convert variant of type (Null) into type (Date) Вероятно "
                                 "не смогли затолкать строку в xml: 77/1"));
    }
}

// The whole packet retries the failing record. Each attempt logs an error naming MinId=2, the id
// it resumes from, and a last error without MinId ends it.
TEST_F(PacketTest, WholePacketGivesUpOnARecordThatAlwaysFails) {
    Add(Conclusion(1, 7));
    Add(Conclusion(2, 7));
    Add(Conclusion(3, 7));
    SetNull(2, QStringLiteral("declarationDate"));
    QByteArray xml = "stale";
    EXPECT_THROW(page->GetXMLData(xml), Exception);
    EXPECT_TRUE(xml.isEmpty());

    const auto errors = Errors();
    // PacketRowAttempts errors for the attempts, plus one for the final failure.
    ASSERT_EQ(errors.size(), TFormSync::PacketRowAttempts + 1);
    for (int i = 0; i < TFormSync::PacketRowAttempts; ++i)
        EXPECT_EQ(errors[i].strings.value(0),
                  QStringLiteral("[Эксперт Один]uFormSync.TFormSync.GetXMLData():MinId=2"));
    EXPECT_EQ(errors.last().strings,
              (QStringList{QStringLiteral("[Эксперт Один]uFormSync.TFormSync.GetXMLData()"),
                           "Could not convert variant of type (Null) into type (Date)"}));
    // A pause of 500 ms between closing and opening the connection before every new attempt.
    EXPECT_EQ(pauser.Pauses(),
              QList<int>(TFormSync::PacketRowAttempts - 1, TFormSync::PacketReconnectPauseMs));
    EXPECT_TRUE(LogText().contains(QStringLiteral("произошла ошибка формирования: \n")));
    // Whatever happened: the window is gone, the connection and the list are open.
    EXPECT_EQ(window.alive, 0);
    EXPECT_TRUE(dm->ASQLite3DBd.IsOpen());
    EXPECT_TRUE(dm->ASQM.Active());
    EXPECT_TRUE(dm->ASQD.Active());
}

// The AfterConnect hook repairs record 2 on reconnecting, so the second attempt writes it with its
// act and goods.
TEST_F(PacketTest, WholePacketTakesARecordThatReadsAfterReconnecting) {
    Add(Conclusion(1, 7));
    Add(Conclusion(2, 7));
    Add(Conclusion(3, 7));
    AddExpertise(2, DayOf(2024, 1, 5), QStringLiteral("2/1"));
    AddGoods(2, {QStringLiteral("1"), QStringLiteral("товар"), {}, {}, {}, {}});
    SetNull(2, QStringLiteral("declarationDate"));
    // The failure ends with the reconnection.
    int connects = 0;
    // The hook captures connects by reference; it is cleared at 766, before connects goes out of
    // scope.
    dm->ASQLite3DBd.AfterConnect = [&connects](platform::sqlite::Connection& c) {
        ++connects;
        Statement s(c, QStringLiteral("update mcod set declarationDate = :d where id = 2"));
        s.BindInt64(QStringLiteral("d"), DayOf(2024, 1, 6));
        s.Execute();
    };
    QByteArray xml;
    page->GetXMLData(xml);
    dm->ASQLite3DBd.AfterConnect = nullptr;

    // Exactly one reconnection took place.
    EXPECT_EQ(connects, 1);
    const TXmlNode root = Parse(xml);
    EXPECT_EQ(RefsOf(root), (QStringList{"4005000001", "4005000002", "4005000003"}));
    const TXmlNode second = RowOf(root, QStringLiteral("4005000002"));
    EXPECT_EQ(second.Attr("declaration"), QStringLiteral("06.01.2024"));
    EXPECT_EQ(second.children[0].children.size(), 1);
    EXPECT_EQ(second.children[1].children.size(), 1);
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].strings.value(0),
              QStringLiteral("[Эксперт Один]uFormSync.TFormSync.GetXMLData():MinId=2"));
    // A single pause, before the one retry.
    EXPECT_EQ(pauser.Pauses(), QList<int>{TFormSync::PacketReconnectPauseMs});
    EXPECT_TRUE(dm->ASQM.Active());
    EXPECT_TRUE(dm->ASQD.Active());
}

// Wait-window progress is in per mille and ends at 1000, although the highest id, a project, is
// never written.
TEST_F(PacketTest, WholePacketMovesTheWaitWindow) {
    Add(Conclusion(1, 7));
    Add(Conclusion(2, 8));
    Add(Conclusion(3, 9));
    Add(Conclusion(4, 6)); // the highest id is a project
    QByteArray xml;
    page->GetXMLData(xml);
    EXPECT_EQ(RefsOf(Parse(xml)).size(), 3);
    EXPECT_EQ(window.made, 1);
    EXPECT_EQ(window.alive, 0);
    EXPECT_EQ(window.progress, (QList<int>{0, 500, 750, 1000}));

    // Without a window of its own the page shows the shared wait window.
    page->MakeWaitWindow = nullptr;
    QByteArray again;
    page->GetXMLData(again);
    EXPECT_EQ(RefsOf(Parse(again)).size(), 3);
    EXPECT_EQ(window.made, 1);
}

} // namespace
