// Numbering of conclusions and blanks: the next free serial number, the blank proposal, the
// insert records derived from the current conclusion, the preparation for the editor and the
// day numbers of the synchronisation.

#include "ConclusionRows.h"
#include "DataFixture.h"

#include "CommonQV.h"
#include "uDataQV.h"

#include "Exception.h"
#include "Prompter.h"
#include "Statement.h"

#include <QStringList>
#include <vector>

using namespace qvtest;

namespace {

// Text of the message box shown when no serial can be given; the tests compare it exactly.
const QString RangeMessage = QString::fromUtf8("Администратор должен задать АРМу новый диапазон номеров");

// Described34 renders all 34 insert parameters as text for comparison with whole lists; BoxTexts
// keeps only the message-box prompts.
class Numbering : public ConclusionFixture {
protected:
    QStringList Described34() { return DescribedAll(dm->QueryInsM.Params()); }
    QStringList BoxTexts() { return prompter.TextsOf(platform::PromptKind::MessageBox); }
};

TEST(ReferenceNumber, YearDigitChamberCodeAndSerialZeroPadded) {
    // Year digit, then the chamber code padded to 3 digits, then the serial padded to 6: "4", 5,
    // 42 gives 4 + 005 + 000042.
    EXPECT_EQ(FormatReferenceNo(QStringLiteral("4"), 5, 42), QByteArray("4005000042"));
    EXPECT_EQ(FormatReferenceNo(QStringLiteral("0"), 123, 999999), QByteArray("0123999999"));
    // Serial 0 still yields six zero digits.
    EXPECT_EQ(FormatReferenceNo(QStringLiteral("9"), 7, 0), QByteArray("9007000000"));
}

TEST_F(Numbering, NextSerialIsTheSmallestFreeOneOfThisYearsDigitWithinTheRange) {
    // Each case sets the range and the rows and names the serial that SetMaxIdToTag must leave in
    // Tag.
    struct Case {
        const char* name;
        uint32_t min, max;
        std::vector<ConclusionRow> rows;
        int64_t tag;
    };
    // Worked cases: serials 1, 2, 3, 5 plus a status-8 row on 4 leave 4 free; a status-9 row keeps
    // 1, giving 2; range 10..20 ignores serials 1 and 2 and skips the used 10 and 11, giving 12;
    // an empty table gives the range's low end, 7.
    const std::vector<Case> cases = {
        {"gap filled by a spoiled blank only",
         1,
         100,
         {RowWithSerial(1, 1), RowWithSerial(2, 2), RowWithSerial(3, 3), RowWithSerial(4, 5),
          RowWithSerial(5, 4, 8)},
         4},
        {"an annulled conclusion keeps its number", 1, 100, {RowWithSerial(1, 1, 9)}, 2},
        {"free number before the first used", 1, 100, {RowWithSerial(1, 2), RowWithSerial(2, 3)}, 1},
        {"earlier years do not count",
         1,
         100,
         {RowWithSerial(1, 1, 7, 3), RowWithSerial(2, 2, 7, 3), RowWithSerial(3, 3, 7, 3)},
         1},
        // 2014 and 2024 share the digit 4 and so share their serials.
        {"years ten apart share the digit", 1, 100, {RowWithSerial(1, 1, 7, 4)}, 2},
        {"serials below the range do not count",
         10,
         20,
         {RowWithSerial(1, 1), RowWithSerial(2, 2), RowWithSerial(3, 10), RowWithSerial(4, 11)},
         12},
        {"a serial held twice counts once",
         1,
         100,
         {RowWithSerial(1, 1), RowWithSerial(2, 1, 9), RowWithSerial(3, 2)},
         3},
        {"the highest serial of the range is given", 1, 3, {RowWithSerial(1, 1), RowWithSerial(2, 2)}, 3},
        {"empty table", 7, 9, {}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is emptied per case so rows of an earlier case never occupy serials.
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from mcod"));
        for (const auto& r : c.rows)
            Add(r);
        ReferenceMin = c.min;
        ReferenceMax = c.max;
        prompter.Clear();
        // Starting from -1 makes a routine that leaves Tag untouched fail the check.
        dm->ASQM.Tag = -1;
        dm->SetMaxIdToTag();
        EXPECT_EQ(dm->ASQM.Tag, c.tag);
        EXPECT_TRUE(prompter.Calls().isEmpty());
        // Once a serial is found no prompt is shown and the work query is left closed.
        EXPECT_FALSE(dm->ALQueryWork.Active());
    }
}

TEST_F(Numbering, RangeUsedUpOrNotSetAsksForANewRangeAndLeavesNoSerial) {
    struct Case {
        const char* name;
        uint32_t min, max;
        int rows;
    };
    // A 0..0 range counts as no range at all, so the message comes even on an empty table.
    const Case cases[] = {
        {"range 1..3 used up", 1, 3, 3},
        {"range 0..0 of a new database", 0, 0, 0},
        {"range 0..0 with conclusions", 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from mcod"));
        for (int i = 1; i <= c.rows; ++i)
            Add(RowWithSerial(i, i));
        ReferenceMin = c.min;
        ReferenceMax = c.max;
        prompter.Clear();
        // Tag starts at 55 to show that a failed search resets it to 0 instead of leaving it.
        dm->ASQM.Tag = 55;
        dm->SetMaxIdToTag();
        EXPECT_EQ(dm->ASQM.Tag, 0);
        ASSERT_EQ(prompter.Calls().size(), 1);
        const platform::PromptCall& call = prompter.Calls().front();
        EXPECT_EQ(call.text, RangeMessage);
        EXPECT_EQ(call.caption, AppName);
        // Icon and button type are compared through their own masks, so other flag bits do not
        // matter.
        EXPECT_EQ(call.flags & platform::MB_ICONMASK, platform::MB_ICONERROR);
        EXPECT_EQ(call.flags & platform::MB_TYPEMASK, platform::MB_OK);
    }
}

TEST_F(Numbering, BlankProposalFollowsTheNewestConclusionsBlankUnlessThatIsUsed) {
    struct Blank {
        int64_t id, paperNo;
    };
    struct Case {
        const char* name;
        std::vector<Blank> rows;
        int32_t proposal;
    };
    // The proposal is the newest row's blank plus one unless another row already holds it, else
    // the highest blank plus one: rows (1,501), (2,700), (3,500) have id 3 newest, 501 taken, so
    // 700 + 1 = 701. Without rows it is 0.
    const std::vector<Case> cases = {
        {"no conclusions", {}, 0},
        {"after the newest blank", {{1, 900}, {2, 100}, {3, 500}}, 501},
        {"next one used elsewhere: highest plus one", {{1, 501}, {2, 700}, {3, 500}}, 701},
        {"newest carries blank 0", {{1, 0}, {2, 0}}, 1},
        {"the newest is the highest id, not the highest blank", {{5, 20}, {9, 10}}, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from mcod"));
        // Serials are numbered in turn so only the blank numbers differ between rows.
        int serial = 1;
        for (const Blank& b : c.rows) {
            ConclusionRow r = RowWithSerial(b.id, serial++);
            r.PaperNo = b.paperNo;
            Add(r);
        }
        // -5 is never a proposal, so the check shows the value was overwritten.
        NextPaperNo = -5;
        dm->SetMaxIdToTag();
        EXPECT_EQ(NextPaperNo, c.proposal);
    }
}

// The source of the derived records: an issued conclusion of 1 March 2024 with serial 3.
ConclusionRow Source(int64_t status) {
    // Every field differs from today's values, so each parameter of a derived record shows whether
    // it was copied from the source or filled afresh.
    ConclusionRow s = RowWithSerial(7, 3, status);
    s.PaperNo = 1234567;
    s.DateIssued = DayOf(2024, 3, 1);
    s.Expert = QString::fromUtf8("Петров");
    s.declarant = QString::fromUtf8("ООО «Берёза»");
    s.address = QString::fromUtf8("г. Тверь");
    s.supportInfo = QString::fromUtf8("Прежние отметки");
    s.declaratorFio = QString::fromUtf8("Сидоров");
    s.declarationDate = DayOf(2024, 2, 29);
    s.VrkName = QString::fromUtf8("Старая палата");
    s.fio10 = QString::fromUtf8("Кузнецов");
    s.date10 = DayOf(2024, 2, 28);
    s.modifiedDate = DayOf(2024, 3, 2);
    s.modifierExpert = QString::fromUtf8("Иванов");
    s.comment = QString::fromUtf8("комментарий");
    s.LastDate = DayOf(2024, 3, 2);
    // Sizes of 8 are not carried over: every derived record below expects 10 for all ten sizes.
    s.fSize = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
    return s;
}

TEST_F(Numbering, TemplateFillsEveryParameterOfTheDerivedRecord) {
    // The author (index 7) is the current user in every case; the duplicate also names that user
    // as modifierExpert.
    const QString user = Text(CurrentUserName);
    // Today fills declarationDate, Date10 and LastDate in every case, and DateIssued except in the
    // duplicate, which keeps the source's day; modifiedDate is today only in the duplicate, 0 with
    // an empty modifierExpert otherwise.
    const QString today = Int(TestToday());
    // Derived records take the current chamber name, not the source's VrkName.
    const QString chamber = Wide(ChamberName);
    const QStringList sizes(10, Int(10));
    struct Case {
        const char* name;
        int64_t status;
        uint8_t editMode;
        bool duplicate;
        int64_t tag; // a spoiled blank gives its serial free
        QStringList expected;
    };
    // In every case the id is 8 (highest id 7 plus one) and the blank 1234568 follows the source's
    // 1234567; serials 1 to 3 are held, so the new serial is 4 (ReferenceNo 4005000004), except
    // for the project on a spoiled blank, which keeps 3.
    const std::vector<Case> cases = {
        {"duplicate", 7, 4, true, 4,
         QStringList{Int(8),
                     Int(10),
                     Int(1234568),
                     Text("4005000004"),
                     Int(4),
                     Int(4),
                     Int(DayOf(2024, 3, 1)),
                     user,
                     Wide("ООО «Берёза»"),
                     Wide("г. Тверь"),
                     Wide("Дубликат заключения ЮЭ 4005 000003 от 29.02.2024\r\nПрежние отметки"),
                     Text("Сидоров"),
                     today,
                     chamber,
                     Text("Кузнецов"),
                     today,
                     today,
                     user,
                     Null(),
                     Null(),
                     Null(),
                     Null(),
                     Text("4005000003"),
                     today} +
             sizes},
        {"copy as a template", 7, 3, false, 4,
         QStringList{Int(8),
                     Int(6),
                     Int(1234568),
                     Text("4005000004"),
                     Int(4),
                     Int(4),
                     today,
                     user,
                     Wide("ООО «Берёза»"),
                     Wide("г. Тверь"),
                     Wide("Прежние отметки"),
                     Text("Сидоров"),
                     today,
                     chamber,
                     Text("Кузнецов"),
                     today,
                     Int(0),
                     Text(""),
                     Null(),
                     Null(),
                     Null(),
                     Null(),
                     Null(),
                     today} +
             sizes},
        {"replacement of an annulled conclusion", 9, 7, false, 4,
         QStringList{Int(8),
                     Int(12),
                     Int(1234568),
                     Text("4005000004"),
                     Int(4),
                     Int(4),
                     today,
                     user,
                     Wide("ООО «Берёза»"),
                     Wide("г. Тверь"),
                     Wide("Выдано взамен заключения ЮЭ № 4005 000003 от 29.02.2024\r\nПрежние отметки"),
                     Text("Сидоров"),
                     today,
                     chamber,
                     Text("Кузнецов"),
                     today,
                     Int(0),
                     Text(""),
                     Null(),
                     Null(),
                     Null(),
                     Text("4005000003"),
                     Null(),
                     today} +
             sizes},
        // A new project on the number of a spoiled blank keeps that number, whatever the mode.
        {"project on a spoiled blank", 8, 7, false, 3,
         QStringList{Int(8),
                     Int(6),
                     Int(1234568),
                     Text("4005000003"),
                     Int(4),
                     Int(3),
                     today,
                     user,
                     Wide("ООО «Берёза»"),
                     Wide("г. Тверь"),
                     Wide("Прежние отметки"),
                     Text("Сидоров"),
                     today,
                     chamber,
                     Text("Кузнецов"),
                     today,
                     Int(0),
                     Text(""),
                     Null(),
                     Null(),
                     Null(),
                     Null(),
                     Null(),
                     today} +
             sizes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from mcod"));
        // The rows with serials 1 and 2 and the source on 3 occupy every serial below 4.
        Add(RowWithSerial(1, 1));
        Add(RowWithSerial(2, 2));
        Add(Source(c.status));
        Show(7);
        // In these cases the status follows from mode and source together: mode 4 with the
        // duplicate flag gives 10, mode 3 gives 6, mode 7 gives 12 on an annulled source (status
        // 9) but 6 on a spoiled one (status 8).
        EditMode = c.editMode;
        // Markers in every parameter show that Template writes all 34: none of the expected lists
        // contains a marker.
        FillWithMarkers(dm->QueryInsM.Params());
        dm->Template(c.duplicate);
        EXPECT_EQ(dm->ASQM.Tag, c.tag);
        // The source's comment (index 18) is null in each case; the duplicate puts the source's
        // number into goTrue (22), the replacement into goCancel (21), and their notes quote the
        // source's declarationDate 29.02.2024, not its day of issue.
        EXPECT_EQ(Described34(), c.expected);
        EXPECT_TRUE(prompter.Calls().isEmpty());
        EXPECT_TRUE(Events().isEmpty());
    }
}

TEST_F(Numbering, TemplateOnASpoiledBlankOfLastYearTakesTheSerialFromItsNumber) {
    ConclusionRow s = Source(8);
    // A blank of year digit 3 with serial 42: the template keeps its number and serial but sets
    // GNum to the current digit 4.
    s.ReferenceNo = "3005000042";
    s.GNum = 3;
    s.NumNum = 42;
    Add(s);
    Show(7);
    EditMode = 3;
    dm->Template(false);
    TParams& p = dm->QueryInsM.Params();
    EXPECT_EQ(Described(p[3]), Text("3005000042"));
    EXPECT_EQ(Described(p[5]), Int(42));
    EXPECT_EQ(Described(p[4]), Int(4));
}

TEST_F(Numbering, TemplateBlankNumberFollowsTheAutoCertNumberSetting) {
    struct Case {
        const char* value; // nullptr: no setting
        int64_t paperNo;
    };
    // A missing setting, True and an unrecognised value keep the proposed blank 1234568; False in
    // either letter case and 0 turn it off, giving 0.
    const Case cases[] = {{nullptr, 1234568}, {"True", 1234568}, {"False", 0},
                          {"false", 0},       {"0", 0},          {"abc", 1234568}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from mcod"));
        // The option is deleted before each case so a value saved by an earlier case does not
        // carry over.
        platform::sqlite::Statement forget(dm->ASQLite3DBd,
                                           QStringLiteral("delete from Options where ParamName = :name"));
        forget.BindWide(QStringLiteral("name"), QStringLiteral("AutoCertNumber"));
        forget.Execute();
        if (c.value)
            dm->SaveOption(QStringLiteral("COMMON_USER"), QStringLiteral("AutoCertNumber"),
                           QString::fromUtf8(c.value));
        Add(Source(7));
        Show(7);
        EditMode = 3;
        dm->Template(false);
        EXPECT_EQ(Described(dm->QueryInsM.Params()[2]), Int(c.paperNo));
    }
}

TEST_F(Numbering, TemplateStopsWhenNoSerialIsFree) {
    // The three rows below use up the whole range 1..3.
    ReferenceMin = 1;
    ReferenceMax = 3;
    Add(RowWithSerial(1, 1));
    Add(RowWithSerial(2, 2));
    Add(RowWithSerial(3, 3));
    Show(3);
    FillWithMarkers(dm->QueryInsM.Params());
    dm->Template(true);
    EXPECT_EQ(dm->ASQM.Tag, 0);
    EXPECT_EQ(BoxTexts(), QStringList{RangeMessage});
    // Every parameter still holds its marker: Template stops before writing any of them.
    for (const QString& v : Described34())
        EXPECT_EQ(v, Marker());
}

TEST_F(Numbering, SetEditFieldsPreparesTheCurrentConclusionForTheEditor) {
    ConclusionRow s = Source(6);
    s.NumNum = 3;
    s.fSize = {5, 6, 10, 11, 12, 0, std::nullopt, 9, 7, 100};
    Add(s);
    Show(7);
    FillWithMarkers(dm->QueryInsM.Params());
    // EditedId and Tag start at 0 so both checks show values written by SetEditFields.
    EditedId = 0;
    dm->ASQM.Tag = 0;
    SetEditFields();
    EXPECT_EQ(dm->ASQM.Tag, 3);
    EXPECT_EQ(EditedId, 7);
    // The markers left at ReferenceNo, DateIssued, goDuplicate..goTrue and LastDate show that
    // SetEditFields does not write those; the source's own author is replaced by the current user.
    const QStringList expected{
        // The author is the user who edits.
        Int(7), Int(6), Int(1234567), Marker(), Int(4), Int(3), Marker(), Text(CurrentUserName), Wide("ООО «Берёза»"),
        Wide("г. Тверь"), Wide("Прежние отметки"), Text("Сидоров"), Int(DayOf(2024, 2, 29)),
        Wide(ChamberName), Text("Кузнецов"), Int(DayOf(2024, 2, 28)), Int(DayOf(2024, 3, 2)), Text("Иванов"),
        Wide("комментарий"), Marker(), Marker(), Marker(), Marker(), Marker(),
        // sizes 5, 6, 10, 11, 12, 0, NULL, 9, 7, 100: only 6..10 stay
        Int(10), Int(6), Int(10), Int(10), Int(10), Int(10), Int(10), Int(9), Int(7), Int(10)};
    EXPECT_EQ(Described34(), expected);
    EXPECT_TRUE(prompter.Calls().isEmpty());
}

TEST_F(Numbering, SetEditFieldsTakesANewSerialWhenTheStoredOneIsOutsideTheRange) {
    struct Case {
        const char* name;
        std::optional<int64_t> numNum;
        uint32_t min, max;
        int64_t tag;
        int32_t editedId;
    };
    // A stored serial inside the range is kept, as 10 and 20 at the ends of 10..20 show; 0, NULL
    // or 150 outside 1..100 get the smallest free serial 1; with no range Tag ends at 0 and
    // EditedId stays -1.
    const Case cases[] = {
        {"serial 0", 0, 1, 100, 1, 7},
        {"serial NULL", std::nullopt, 1, 100, 1, 7},
        {"serial above the range", 150, 1, 100, 1, 7},
        {"serial at the range's low end", 10, 10, 20, 10, 7},
        {"serial at the range's high end", 20, 10, 20, 20, 7},
        {"serial outside and no range", 150, 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from mcod"));
        ConclusionRow s = Source(6);
        s.NumNum = c.numNum;
        Add(s);
        Show(7);
        ReferenceMin = c.min;
        ReferenceMax = c.max;
        EditedId = -1;
        FillWithMarkers(dm->QueryInsM.Params());
        SetEditFields();
        EXPECT_EQ(dm->ASQM.Tag, c.tag);
        EXPECT_EQ(EditedId, c.editedId);
        // Without a range no parameter is written; otherwise NumNum keeps the stored serial, NULL
        // reading as 0, even when Tag took a new one.
        if (c.editedId == -1)
            EXPECT_EQ(Described(dm->QueryInsM.Params()[0]), Marker());
        else
            EXPECT_EQ(Described(dm->QueryInsM.Params()[5]), Int(c.numNum.value_or(0)));
    }
}

TEST_F(Numbering, MinDateOfDocumentIsTheEarliestDayOfIssueOfAnythingButProjects) {
    struct Row {
        int64_t status, dateIssued;
    };
    struct Case {
        const char* name;
        std::vector<Row> rows;
        int32_t day;
    };
    const int32_t today = static_cast<int32_t>(TestToday());
    // Statuses 6 and 12 are ignored; the earliest remaining day is taken and replaced by today
    // when it is not positive, so days -4 and 45000 give today, not 45000.
    const std::vector<Case> cases = {
        {"empty table", {}, today},
        {"projects only", {{6, 100}, {12, 200}}, today},
        {"earliest of the other statuses",
         {{6, 100}, {12, 200}, {7, 45000}, {8, 44000}, {9, 44500}, {10, 44800}, {11, 44900}},
         44000},
        {"a day 0 counts as none", {{7, 0}}, today},
        {"a negative day counts as none", {{10, -4}, {7, 45000}}, today},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from mcod"));
        int64_t id = 1;
        for (const Row& r : c.rows) {
            // Id and serial both follow the row counter, so no two rows share a serial.
            ConclusionRow row = RowWithSerial(id, id, r.status);
            row.DateIssued = r.dateIssued;
            Add(row);
            ++id;
        }
        EXPECT_EQ(dm->GetMinDateOfDocument(), c.day);
    }
}

TEST_F(Numbering, MinDateOfDocumentReportsAndThrowsWhenTheStatementFails) {
    // The dataset queries are closed first, then mcod is renamed so the routine's statement no
    // longer finds its table.
    dm->ASQD.Close();
    dm->ASQM.Close();
    dm->ASQLite3DBd.Exec(QStringLiteral("alter table mcod rename to mcod_old"));
    try {
        dm->GetMinDateOfDocument();
        // Reaching this line means the routine returned instead of throwing.
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("error in GetMinDateOfDocument"));
    }
    // Exactly one warning is logged, naming the routine and carrying the database's error text,
    // which mentions mcod.
    const auto events = EventsWithId(EventId::DatabaseOperation);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].type, EventType::Warning);
    EXPECT_EQ(events[0].category, EventCategory::Database);
    ASSERT_EQ(events[0].strings.size(), 2);
    EXPECT_EQ(events[0].strings[0], QStringLiteral("function uDataQV.TDM.GetMinDateOfDocument"));
    EXPECT_TRUE(events[0].strings[1].contains(QStringLiteral("mcod"))) << events[0].strings[1].toStdString();
}

TEST_F(Numbering, MaxLastDateIsTheNewestLastDateOrThreeDaysAgo) {
    const int32_t today = static_cast<int32_t>(TestToday());
    // With no rows the answer is today minus three days.
    EXPECT_EQ(dm->GetMaxLastDate(), today - 3);
    ConclusionRow a = RowWithSerial(1, 1);
    a.LastDate = 44000;
    ConclusionRow b = RowWithSerial(2, 2);
    b.LastDate = 46000;
    Add(a);
    Add(b);
    EXPECT_EQ(dm->GetMaxLastDate(), 46000);

    dm->ASQD.Close();
    dm->ASQM.Close();
    dm->ASQLite3DBd.Exec(QStringLiteral("alter table mcod rename to mcod_old"));
    // When the statement fails the routine returns the same fallback instead of throwing, and
    // leaves the work query closed.
    EXPECT_EQ(dm->GetMaxLastDate(), today - 3);
    EXPECT_FALSE(dm->ALQueryWork.Active());
}

} // namespace
