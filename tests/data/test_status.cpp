// Status changes and the checks of the insert record: the findings of CheckCert, the answers
// and refusals of SetStatusPaper, what each change stores, its event and where the list
// stands afterwards.

#include "ConclusionRows.h"
#include "DataFixture.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "uDataQV.h"

#include "Prompter.h"
#include "Statement.h"

#include <QStringList>
#include <functional>
#include <vector>

using namespace qvtest;
using platform::PromptKind;

namespace {

// Texts with the W prefix are warnings, for which CheckCert reports level 1; texts with the E
// prefix are errors, level 2. Each ends in "\r" so that CheckCert can join them one after another.
const QString W1 = QString::fromUtf8("ВНИМАНИЕ! Изменился эксперт\r");
const QString W2 =
    QString::fromUtf8("ВНИМАНИЕ! Параметр Наименование палаты поля 10 не должен оставаться пустым.\r");
const QString W3 = QString::fromUtf8("ВНИМАНИЕ! дата поля 10 не должна превышать дату поля 9\r");
const QString E4 = QString::fromUtf8("ВНИМАНИЕ! Дата изменилась\r");
// The error for a reference number that another conclusion already uses, with that number filled
// in.
QString E5(const char* ref) {
    return QString::fromUtf8("ВНИМАНИЕ! Номер %1 уже был использован.\r").arg(QString::fromLatin1(ref));
}
// The error for a blank number that another row already uses.
QString E6(int64_t paperNo) {
    return QString::fromUtf8("ВНИМАНИЕ! бланк %1 уже был использован.\r").arg(paperNo);
}
const QString E7 = QString::fromUtf8("ВНИМАНИЕ! бланк не должен быть нулевым.\r");
const QString E8 =
    QString::fromUtf8("ВНИМАНИЕ! Номер документа вышел за допустимый диапазон. Администратор должен "
                      "сменить диапазон допустимых номеров.\r");
const QString E9 =
    QString::fromUtf8("ВНИМАНИЕ! Параметр Наименование палаты поля 10 не должен превышать 1000 символов.\r");
// These two texts come from SetStatusPaper's own applicant check, not from CheckCert; they follow
// its findings in the message.
const QString NoDeclarant = QString::fromUtf8("Поле1. Заявитель инкогнито оставаться не может.\r");
const QString NoAddress = QString::fromUtf8("Поле1. Адрес заявителя инкогнито оставаться не может.\r");
// The text of the closing dialog: the findings, an extra "\r", then the question. For W1 alone
// this gives "...эксперт\r\rПРОДОЛЖИТЬ...".
QString Question(const QString& findings) {
    return findings + QStringLiteral("\r") + QString::fromUtf8("ПРОДОЛЖИТЬ НЕСМОТРЯ НА ОШИБКИ?");
}

// The insert record as CheckCert reads it.
struct Record {
    // The defaults pass every check ("nothing to find"): blank 1000002, reference 4005000002,
    // serial 2 inside 1..100, today's dates and a chamber name.
    int64_t id = 2;
    int64_t paperNo = 1000002;
    QByteArray ref = "4005000002";
    int64_t serial = 2;
    // When set, the serial is given as text, which lets the tests check how CheckCert converts it
    // ("100" passes, "abc" stops the checks).
    std::optional<QString> serialText; // a serial given as text instead
    int64_t dateIssued = TestToday();
    QString expert = QString::fromUtf8("Эксперт Один");
    QString modifier;
    int64_t declarationDate = TestToday();
    QString vrkName = QString::fromUtf8("Палата");
    int64_t date10 = TestToday();
    // Zero means the record was never modified; the date check below depends on this.
    int64_t modifiedDate = 0;
    QString declarant = QString::fromUtf8("ООО «Берёза»");
    QString address = QString::fromUtf8("г. Тверь");
};

// Writes a Record into QueryInsM's parameters by position. Index 1 holds the status and index 18
// the comment; both are set elsewhere in this file.
void Apply(TParams& p, const Record& r) {
    p[0]->SetAsInteger(r.id);
    p[2]->SetAsInteger(r.paperNo);
    p[3]->SetAsAnsi(r.ref);
    // A serial given as text replaces the integer.
    if (r.serialText)
        p[5]->SetAsString(*r.serialText);
    else
        p[5]->SetAsInteger(r.serial);
    p[6]->SetAsInteger(r.dateIssued);
    p[7]->SetAsString(r.expert);
    // The applicant, the address and the chamber name are written through SetParamFromWide, unlike
    // the expert names.
    SetParamFromWide(r.declarant, p[8]);
    SetParamFromWide(r.address, p[9]);
    p[12]->SetAsInteger(r.declarationDate);
    SetParamFromWide(r.vrkName, p[13]);
    p[15]->SetAsInteger(r.date10);
    p[16]->SetAsInteger(r.modifiedDate);
    p[17]->SetAsString(r.modifier);
}

// What mcod holds of a conclusion.
struct Stored {
    int64_t status = -1;
    QByteArray expert, modifier;
    int64_t dateIssued = -1, modifiedDate = -1, lastDate = -1;
    QString comment;
};

// The fixture starts with conclusion 1, status 7, and its goods. Its LastDate of today+10 puts it
// first in the list, so a passing test shows that the list moved to the changed row.
class Status : public ConclusionFixture {
protected:
    void SetUp() override {
        ConclusionFixture::SetUp();
        // If the base setup failed fatally, no rows are added on top of it.
        if (HasFatalFailure())
            return;
        ConclusionRow other = RowWithSerial(1, 1, 7);
        other.LastDate = TestToday() + 10; // first in the list
        Add(other);
        InsertGoods(dm->ASQLite3DBd, 1, QString::fromUtf8("Товар 1"));
    }

    // The project id 2 with serial 2 that the current user made today.
    ConclusionRow Project(int64_t status = 6) {
        // This row gets id 2. The events below show its reference 4005000002 and blank 1000002,
        // the same as the Record defaults.
        ConclusionRow r = RowWithSerial(2, 2, status);
        r.Expert = CurrentUserName;
        return r;
    }
    // Inserts the row and one goods line, then makes it the current conclusion of the list, which
    // SetStatusPaper acts on.
    void AddCurrent(const ConclusionRow& r) {
        Add(r);
        InsertGoods(dm->ASQLite3DBd, r.id, QStringLiteral("Товар %1").arg(r.id));
        Show(r.id);
    }

    // Reads one conclusion back from mcod. A NULL comment comes back as "<NULL>", so it can be
    // told apart from an empty one.
    Stored Read(int64_t id) {
        platform::sqlite::Statement s(
            dm->ASQLite3DBd,
            QStringLiteral("select status, Expert, modifierExpert, DateIssued, modifiedDate, "
                           "LastDate, comment from mcod where id = :id"));
        s.BindInt64(QStringLiteral("id"), id);
        Stored out;
        if (!s.Step())
            return out;
        out.status = s.ColumnInt64(0);
        out.expert = s.ColumnBytes(1);
        out.modifier = s.ColumnBytes(2);
        out.dateIssued = s.ColumnInt64(3);
        out.modifiedDate = s.ColumnInt64(4);
        out.lastDate = s.ColumnInt64(5);
        out.comment = s.ColumnIsNull(6) ? QStringLiteral("<NULL>") : s.ColumnWide(6);
        return out;
    }
    int64_t Count() {
        platform::sqlite::Statement s(dm->ASQLite3DBd, QStringLiteral("select count(*) from mcod"));
        s.Step();
        return s.ColumnInt64(0);
    }
    // The goods the list shows for its current conclusion.
    QStringList Goods() {
        QStringList out;
        // A closed detail query yields no goods rather than an error.
        if (!dm->ASQD.Active())
            return out;
        for (dm->ASQD.First(); !dm->ASQD.Eof(); dm->ASQD.Next())
            out << GetBlobAsWide(dm->ASQD.FieldByName(QStringLiteral("descriptionGoods")));
        return out;
    }
    // The id of the row the master list currently stands on.
    int64_t CurrentId() { return dm->ASQM.FieldByName(QStringLiteral("id"))->AsLargeInt(); }
    QList<platform::eventlog::Record> StatusEvents() { return EventsWithId(EventId::StatusChanged); }
    // Parameter 18 of the insert record holds the comment that a status change stores.
    void SetComment(const QString& text) { SetParamFromWide(text, dm->QueryInsM.Params()[18]); }
};

// Codes 6 to 11 each have their own text; 12 and every code outside 6..11 give "неизвестен". The
// "junk" preset shows the output is always overwritten.
TEST(StatusText, EveryCodeHasItsTextAndTheRestAreUnknown) {
    const std::vector<std::pair<int, const char*>> cases = {
        {6, "проект"},     {7, "выдан"},         {8, "испорчен бланк"}, {9, "аннулирован"},
        {10, "дубликат"},  {11, "выдан взамен"}, {12, "неизвестен"},    {0, "неизвестен"},
        {5, "неизвестен"}, {13, "неизвестен"},   {255, "неизвестен"},
    };
    for (const auto& [code, text] : cases) {
        QString out = QStringLiteral("junk");
        StatusToText(static_cast<uint8_t>(code), out);
        EXPECT_EQ(out, QString::fromUtf8(text)) << code;
    }
}

// Each case checks one rule of CheckCert on the insert record. The level is the highest finding: 0
// none, 1 warnings, 2 errors. The texts are joined in the order the checks run.
TEST_F(Status, CheckCertFindingsLevelsAndOrder) {
    struct Case {
        const char* name;
        std::function<void(Record&)> change;
        std::vector<ConclusionRow> rows;
        uint8_t level;
        QString text;
    };
    const QString other = QString::fromUtf8("Петров");
    const int64_t yesterday = TestToday() - 1;
    // Only the status argument of RowWithSerial matters here: 7 for an issued conclusion, 8 for a
    // spoiled blank and 9 for the row with blank 0.
    ConclusionRow refUsed = RowWithSerial(3, 9, 7);
    refUsed.ReferenceNo = "4005000002";
    ConclusionRow refOfSpoiled = RowWithSerial(3, 9, 8);
    refOfSpoiled.ReferenceNo = "4005000002";
    ConclusionRow itself = RowWithSerial(2, 2, 6);
    ConclusionRow spoiledBlank = RowWithSerial(4, 9, 8);
    spoiledBlank.PaperNo = 1000002;
    ConclusionRow blankZero = RowWithSerial(3, 9, 9);
    blankZero.PaperNo = 0;
    // 1000 characters is the longest chamber name that passes; 1001 gives E9.
    const QString name1000(1000, QChar(0x0416));
    const QString name1001(1001, QChar(0x0416));

    const std::vector<Case> cases = {
        {"nothing to find", [](Record&) {}, {}, 0, QString()},
        {"author and modifier are other users",
         [&](Record& r) {
             r.expert = other;
             r.modifier = other;
         },
         {},
         1,
         W1},
        {"only the author is another user",
         [&](Record& r) {
             r.expert = other;
             r.modifier = CurrentUserName;
         },
         {},
         0,
         QString()},
        {"only the modifier is another user", [&](Record& r) { r.modifier = other; }, {}, 0, QString()},
        {"empty chamber of field 10", [](Record& r) { r.vrkName.clear(); }, {}, 1, W2},
        {"date of field 10 after field 9", [](Record& r) { r.date10 = r.declarationDate + 1; }, {}, 1, W3},
        {"date of field 10 before field 9",
         [](Record& r) { r.date10 = r.declarationDate - 1; },
         {},
         0,
         QString()},
        {"unmodified record of another day", [&](Record& r) { r.dateIssued = yesterday; }, {}, 2, E4},
        {"modified record of another day",
         [&](Record& r) {
             r.dateIssued = yesterday;
             r.modifiedDate = yesterday;
         },
         {},
         0,
         QString()},
        {"reference number used by an issued conclusion", [](Record&) {}, {refUsed}, 2, E5("4005000002")},
        {"reference number used by a spoiled blank", [](Record&) {}, {refOfSpoiled}, 0, QString()},
        {"the record's own row", [](Record&) {}, {itself}, 0, QString()},
        {"blank used by a spoiled blank", [](Record&) {}, {spoiledBlank}, 2, E6(1000002)},
        {"blank 0", [](Record& r) { r.paperNo = 0; }, {}, 2, E7},
        {"blank 0 with another blank 0", [](Record& r) { r.paperNo = 0; }, {blankZero}, 2, E6(0) + E7},
        {"serial at the low end", [](Record& r) { r.serial = 1; }, {}, 0, QString()},
        {"serial at the high end", [](Record& r) { r.serial = 100; }, {}, 0, QString()},
        {"serial below the range", [](Record& r) { r.serial = 0; }, {}, 2, E8},
        {"serial above the range", [](Record& r) { r.serial = 101; }, {}, 2, E8},
        {"serial as decimal text", [](Record& r) { r.serialText = QStringLiteral("100"); }, {}, 0, QString()},
        {"chamber of 1000 characters", [&](Record& r) { r.vrkName = name1000; }, {}, 0, QString()},
        {"chamber of 1001 characters", [&](Record& r) { r.vrkName = name1001; }, {}, 2, E9},
        {"warnings only",
         [&](Record& r) {
             r.expert = other;
             r.modifier = other;
             r.vrkName.clear();
             r.date10 = r.declarationDate + 1;
         },
         {},
         1,
         W1 + W2 + W3},
        {"everything at once, in the order of the checks",
         [&](Record& r) {
             r.expert = other;
             r.modifier = other;
             r.date10 = r.declarationDate + 1;
             r.dateIssued = yesterday;
             r.serial = 500;
             r.vrkName = name1001;
         },
         {refUsed, spoiledBlank},
         2,
         W1 + W3 + E4 + E5("4005000002") + E6(1000002) + E8 + E9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets mcod to the fixture's row 1 before each case, so no case's rows reach the next.
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from mcod where id <> 1"));
        for (const auto& r : c.rows)
            Add(r);
        Record record;
        c.change(record);
        Apply(dm->QueryInsM.Params(), record);
        TStatusCheckError err;
        // The preset level and text show that CheckCert resets both before it checks.
        err.Level = 9;
        err.Text = QStringLiteral("old");
        dm->CheckCert(err);
        EXPECT_EQ(err.Level, c.level);
        EXPECT_EQ(err.Text, c.text);
        // CheckCert closes its work query after every case.
        EXPECT_FALSE(dm->ALQueryWork.Active());
    }
    // CheckCert only reports: it writes no event and asks the user nothing.
    EXPECT_TRUE(Events().isEmpty());
    EXPECT_TRUE(prompter.Calls().isEmpty());
}

// A serial that is not a number ends the checks: the findings gathered before it (W1, E4) are
// returned at level 2, the too-long chamber checked after it is never reported, and one Error
// event is logged.
TEST_F(Status, CheckCertReturnsTheFindingsSoFarWhenASerialIsNoNumber) {
    Record record;
    record.expert = record.modifier = QString::fromUtf8("Петров");
    record.dateIssued = TestToday() - 1;
    record.serialText = QStringLiteral("abc");
    record.vrkName = QString(1001, QLatin1Char('x'));
    Apply(dm->QueryInsM.Params(), record);
    TStatusCheckError err;
    dm->CheckCert(err);
    EXPECT_EQ(err.Level, 2);
    EXPECT_EQ(err.Text, W1 + E4);
    const auto errors = EventsWithId(EventId::Error);
    ASSERT_EQ(errors.size(), 1);
    ASSERT_FALSE(errors[0].strings.isEmpty());
    EXPECT_EQ(errors[0].strings[0], QString::fromUtf8("[Эксперт Один]uDataQV.TDM.CheckCert"));
}

// With the list closed CheckCert finds nothing at all, even for blank 0 and an empty chamber, and
// clears the preset level and text.
TEST_F(Status, CheckCertFindsNothingWhileTheListIsClosed) {
    Record record;
    record.paperNo = 0;
    record.vrkName.clear();
    Apply(dm->QueryInsM.Params(), record);
    dm->ASQD.Close();
    dm->ASQM.Close();
    TStatusCheckError err;
    err.Level = 2;
    err.Text = QStringLiteral("old");
    dm->CheckCert(err);
    EXPECT_EQ(err.Level, 0);
    EXPECT_EQ(err.Text, QString());
}

// Saving as a project (status 6) runs CheckCert. Warnings lead to a Yes/No question that decides
// the result; errors or a missing applicant or address lead to a box with only No, and the save is
// refused.
TEST_F(Status, SavingAProjectAsksOnWarningsAndRefusesOnErrors) {
    struct Case {
        const char* name;
        std::function<void(Record&)> change;
        std::optional<int> answer; // the answer to the Yes/No question, if it is asked
        bool result;
        int flags; // 0: no dialog
        QString findings;
    };
    const QString other = QString::fromUtf8("Петров");
    const auto otherAuthor = [&](Record& r) { r.expert = r.modifier = other; };
    // The two dialog styles: a question with Yes and No for warnings, and a refusal with only No.
    const int yesNo = platform::MB_ICONERROR | platform::MB_YESNO;
    const int noOnly = platform::MB_ICONERROR | platform::MB_NOONLY;
    const std::vector<Case> cases = {
        {"nothing found", [](Record&) {}, std::nullopt, true, 0, QString()},
        {"warning answered Yes", otherAuthor, platform::IDYES, true, yesNo, W1},
        {"warning answered No", otherAuthor, platform::IDNO, false, yesNo, W1},
        {"warnings and no applicant",
         [&](Record& r) {
             otherAuthor(r);
             r.declarant.clear();
         },
         std::nullopt, false, noOnly, W1 + NoDeclarant},
        {"no address of the applicant", [](Record& r) { r.address.clear(); }, std::nullopt, false, noOnly,
         NoAddress},
        {"no applicant and no address",
         [](Record& r) {
             r.declarant.clear();
             r.address.clear();
         },
         std::nullopt, false, noOnly, NoDeclarant + NoAddress},
        {"an error of the checks", [](Record& r) { r.paperNo = 0; }, std::nullopt, false, noOnly, E7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.Clear();
        Record record;
        c.change(record);
        Apply(dm->QueryInsM.Params(), record);
        // The preset 9 shows that SetStatusPaper writes the requested status into parameter 1
        // whatever the outcome.
        dm->QueryInsM.Params()[1]->SetAsInteger(9);
        // The answer is queued only when a Yes/No question is expected; PendingAnswers checks that
        // it was used.
        if (c.answer)
            prompter.AnswerMessageBox(*c.answer);
        EXPECT_EQ(dm->SetStatusPaper(6), c.result);
        EXPECT_EQ(Described(dm->QueryInsM.Params()[1]), Int(6));
        if (c.flags == 0) {
            EXPECT_TRUE(prompter.Calls().isEmpty());
        } else {
            // Exactly one dialog. Its text is the CheckCert findings followed by the applicant
            // lines, the absent applicant before the absent address.
            ASSERT_EQ(prompter.Calls().size(), 1);
            EXPECT_EQ(prompter.Calls()[0].text, Question(c.findings));
            EXPECT_EQ(prompter.Calls()[0].flags, c.flags);
            EXPECT_EQ(prompter.Calls()[0].caption, AppName);
        }
        EXPECT_TRUE(prompter.Unexpected().isEmpty());
        EXPECT_EQ(prompter.PendingAnswers(), 0);
    }
    // Nothing is written by a project's check.
    EXPECT_EQ(Count(), 1);
    EXPECT_TRUE(Events().isEmpty());
}

// On issue each of the ten font sizes must lie in 6..12 inclusive, and an absent size is refused
// too. Only the first bad field, counted from 1, is reported: sizes 13 at field 3 and 5 at field 7
// report field 3.
TEST_F(Status, IssueRefusesAFontSizeOutsideSixToTwelve) {
    struct Case {
        std::array<std::optional<int64_t>, 10> sizes;
        int refusedField; // 0: passes
    };
    using S = std::array<std::optional<int64_t>, 10>;
    const Case cases[] = {
        {S{5, 10, 10, 10, 10, 10, 10, 10, 10, 10}, 1},
        {S{10, 10, 10, 10, 13, 10, 10, 10, 10, 10}, 5},
        {S{10, 10, 10, 10, 10, 10, 10, 10, 10, 5}, 10},
        {S{10, 10, 13, 10, 10, 10, 5, 10, 10, 10}, 3},
        {S{10, 10, 10, 10, 10, 10, std::nullopt, 10, 10, 10}, 7},
        {S{6, 12, 6, 12, 6, 12, 6, 12, 6, 12}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusedField);
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from mcod where id <> 1"));
        prompter.Clear();
        ClearEvents();
        ConclusionRow row = Project();
        row.fSize = c.sizes;
        AddCurrent(row);
        // A refusal comes as a ShowMessage, leaves the stored status at 6 and logs no status
        // event.
        const bool result = dm->SetStatusPaper(7);
        if (c.refusedField) {
            EXPECT_FALSE(result);
            EXPECT_EQ(
                prompter.TextsOf(PromptKind::ShowMessage),
                QStringList{QString::fromUtf8("Недопустимый размер шрифта поля %1").arg(c.refusedField)});
            EXPECT_EQ(Read(2).status, 6);
            EXPECT_TRUE(StatusEvents().isEmpty());
        } else {
            EXPECT_TRUE(result);
            EXPECT_TRUE(prompter.Calls().isEmpty());
            EXPECT_EQ(Read(2).status, 7);
        }
    }
}

// Issue (7 from a project, 11 from status 12) is judged on the stored conclusion. The insert
// record holds stale values that would each be a finding, and they are ignored.
TEST_F(Status, IssueIsJudgedOnTheConclusionsOwnValuesAndStoresTheIssue) {
    for (const uint8_t status : {uint8_t(7), uint8_t(11)}) {
        SCOPED_TRACE(int(status));
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from mcod where id <> 1"));
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from dcod where idM <> 1"));
        prompter.Clear();
        ClearEvents();
        ConclusionRow row = Project(status == 7 ? 6 : 12);
        // The modifier is the current user, so W1 does not fire; the row is modified, so the old
        // issue date gives no E4.
        row.Expert = QString::fromUtf8("Петров"); // the last modifier issues: the author changes
        row.modifierExpert = CurrentUserName;
        row.DateIssued = TestToday() - 5;
        row.modifiedDate = TestToday() - 2;
        row.LastDate = TestToday() - 2;
        AddCurrent(row);

        // An earlier preparation left values that would each be a finding.
        Record stale;
        stale.id = 99;
        stale.ref = "4005000001";
        stale.paperNo = 1000001;
        stale.serial = 999;
        stale.expert = stale.modifier = QString::fromUtf8("Чужой");
        stale.vrkName.clear();
        stale.date10 = stale.declarationDate + 1;
        stale.dateIssued = TestToday() - 9;
        stale.modifiedDate = 0;
        Apply(dm->QueryInsM.Params(), stale);
        SetComment(QString::fromUtf8("Выдан по заявке"));

        // Issuing stores the new status and the current user as author. It keeps the issue date,
        // LastDate and modifiedDate, and stores the comment from parameter 18.
        ASSERT_TRUE(dm->SetStatusPaper(status));
        EXPECT_TRUE(prompter.Calls().isEmpty());
        const Stored s = Read(2);
        EXPECT_EQ(s.status, status);
        EXPECT_EQ(s.expert, CurrentUserName.toUtf8());
        EXPECT_EQ(s.dateIssued, TestToday() - 5);
        EXPECT_EQ(s.lastDate, TestToday() - 2);
        EXPECT_EQ(s.modifiedDate, TestToday() - 2);
        EXPECT_EQ(s.comment, QString::fromUtf8("Выдан по заявке"));
        EXPECT_EQ(Read(1).status, 7);

        const auto events = StatusEvents();
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events[0].type, EventType::Information);
        EXPECT_EQ(events[0].category, EventCategory::Program);
        // The status event lists the user, the numeric status and "<reference> бланк <blank>".
        EXPECT_EQ(events[0].strings, (QStringList{CurrentUserName, QString::number(status),
                                                  QString::fromUtf8("4005000002 бланк 1000002")}));
        // The list stands on the issued conclusion with its goods.
        EXPECT_EQ(CurrentId(), 2);
        EXPECT_EQ(dm->ASQM.FieldByName(QStringLiteral("status"))->AsLargeInt(), status);
        EXPECT_EQ(Goods(), QStringList{QStringLiteral("Товар 2")});
    }
}

// On issue every finding of the stored row, warnings included, refuses the change with a No-only
// box. The clean insert record shows that the row is what is judged.
TEST_F(Status, IssueRefusesOnAnyFindingOfTheConclusion) {
    struct Case {
        const char* name;
        std::function<void(ConclusionRow&)> change;
        QString findings;
    };
    const std::vector<Case> cases = {
        {"serial above the range", [](ConclusionRow& r) { r.NumNum = 150; }, E8},
        {"date of field 10 after field 9", [](ConclusionRow& r) { r.date10 = r.declarationDate + 1; }, W3},
        {"made by another user",
         [](ConclusionRow& r) {
             r.Expert = QString::fromUtf8("Петров");
             r.modifierExpert = QString::fromUtf8("Иванов");
         },
         W1},
        {"empty chamber of field 10", [](ConclusionRow& r) { r.VrkName.clear(); }, W2},
        {"blank of another conclusion", [](ConclusionRow& r) { r.PaperNo = 1000001; }, E6(1000001)},
        {"unmodified project of another day", [](ConclusionRow& r) { r.DateIssued = TestToday() - 1; }, E4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from mcod where id <> 1"));
        prompter.Clear();
        ConclusionRow row = Project();
        c.change(row);
        AddCurrent(row);
        // The insert record itself is clean.
        Apply(dm->QueryInsM.Params(), Record());
        EXPECT_FALSE(dm->SetStatusPaper(7));
        ASSERT_EQ(prompter.Calls().size(), 1);
        EXPECT_EQ(prompter.Calls()[0].text, Question(c.findings));
        EXPECT_EQ(prompter.Calls()[0].flags, platform::MB_ICONERROR | platform::MB_NOONLY);
        EXPECT_EQ(prompter.Calls()[0].caption, AppName);
        EXPECT_EQ(Read(2).status, 6);
    }
    EXPECT_TRUE(StatusEvents().isEmpty());
}

// Spoiling a blank (8) and annulment (9) run no checks: a serial outside the range, an invalid
// font size and another author all pass. The change is stored as a modification by the current
// user dated today.
TEST_F(Status, SpoiledBlankAndAnnulmentStoreTheChangeWithoutChecks) {
    for (const uint8_t status : {uint8_t(8), uint8_t(9)}) {
        SCOPED_TRACE(int(status));
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from mcod"));
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from dcod"));
        ClearEvents();
        prompter.Clear();
        // A spoiled blank and the project on its number share the reference number; the
        // spoiled one comes first in the list.
        ConclusionRow spoiled = RowWithSerial(1, 2, 8);
        spoiled.LastDate = TestToday() + 10;
        Add(spoiled);
        InsertGoods(dm->ASQLite3DBd, 1, QString::fromUtf8("Товар 1"));
        ConclusionRow row = Project(7);
        row.PaperNo = 1000002;
        row.Expert = QString::fromUtf8("Петров");
        row.NumNum = 500; // outside the range: no check runs
        row.fSize[0] = 3; // no font check either
        row.DateIssued = TestToday() - 5;
        row.LastDate = TestToday() - 5;
        AddCurrent(row);
        Apply(dm->QueryInsM.Params(), Record());
        // An issue date in the insert record is not stored; the row keeps its own.
        dm->QueryInsM.Params()[6]->SetAsInteger(TestToday() + 100); // stale: not used
        SetComment(QString::fromUtf8("Причина"));

        // Neither the row's issue date nor its author changes; only the modifier, the dates of the
        // change, the status and the comment do.
        ASSERT_TRUE(dm->SetStatusPaper(status));
        EXPECT_TRUE(prompter.Calls().isEmpty());
        const Stored s = Read(2);
        EXPECT_EQ(s.status, status);
        EXPECT_EQ(s.modifier, CurrentUserName.toUtf8());
        EXPECT_EQ(s.modifiedDate, TestToday());
        EXPECT_EQ(s.lastDate, TestToday());
        EXPECT_EQ(s.comment, QString::fromUtf8("Причина"));
        EXPECT_EQ(s.dateIssued, TestToday() - 5);
        EXPECT_EQ(s.expert, QByteArray("Петров"));
        EXPECT_EQ(Read(1).status, 8);

        const auto events = StatusEvents();
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events[0].strings, (QStringList{CurrentUserName, QString::number(status),
                                                  QString::fromUtf8("4005000002 бланк 1000002")}));
        EXPECT_EQ(CurrentId(), 2);
        EXPECT_EQ(Goods(), QStringList{QStringLiteral("Товар 2")});
    }
}

// Template(true) prepares a duplicate (ASQM.Tag 3) with the next reference and blank.
// SetStatusPaper(10) checks it and logs the event, but writes no row: the count stays 2.
TEST_F(Status, DuplicateIsCheckedAndAnnouncedButNotWritten) {
    ConclusionRow source = Project(7);
    AddCurrent(source);
    dm->Template(true);
    ASSERT_EQ(dm->ASQM.Tag, 3);
    ASSERT_TRUE(dm->SetStatusPaper(10));
    EXPECT_TRUE(prompter.Calls().isEmpty());
    EXPECT_EQ(Count(), 2);
    const auto events = StatusEvents();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].strings, (QStringList{CurrentUserName, QStringLiteral("10"),
                                              QString::fromUtf8("4005000003 бланк 1000003")}));

    // Without a chamber name the duplicate's field 10 is empty: a warning, which refuses it.
    ClearEvents();
    // Without a chamber name the duplicate fails W2, and the warning alone refuses it.
    ChamberName.clear();
    dm->Template(true);
    EXPECT_FALSE(dm->SetStatusPaper(10));
    ASSERT_EQ(prompter.Calls().size(), 1);
    EXPECT_EQ(prompter.Calls()[0].text, Question(W2));
    EXPECT_EQ(prompter.Calls()[0].flags, platform::MB_ICONERROR | platform::MB_NOONLY);
    EXPECT_TRUE(StatusEvents().isEmpty());
    EXPECT_EQ(Count(), 2);
}

// Statuses outside 6..11 succeed without changing anything; with the list closed every status does
// the same. In both cases nothing is asked or logged.
TEST_F(Status, OtherStatusesAndAClosedListChangeNothing) {
    AddCurrent(Project(6));
    Apply(dm->QueryInsM.Params(), Record());
    for (const int status : {12, 0, 5, 13, 255}) {
        SCOPED_TRACE(int(status));
        EXPECT_TRUE(dm->SetStatusPaper(static_cast<uint8_t>(status)));
    }
    dm->ASQD.Close();
    dm->ASQM.Close();
    for (const int status : {6, 7, 8, 9, 10, 11}) {
        SCOPED_TRACE(int(status));
        EXPECT_TRUE(dm->SetStatusPaper(static_cast<uint8_t>(status)));
    }
    EXPECT_EQ(Read(2).status, 6);
    EXPECT_TRUE(prompter.Calls().isEmpty());
    EXPECT_TRUE(Events().isEmpty());
}

// An update aborted by the trigger returns false. It shows one error box with the reason, closes
// the transaction, keeps the row as it was and logs an Error event instead of a status event.
TEST_F(Status, AFailingUpdateIsRolledBackReportedAndWrittenAsAnErrorWithoutAStatusEvent) {
    for (const uint8_t status : {uint8_t(7), uint8_t(8), uint8_t(9), uint8_t(11)}) {
        SCOPED_TRACE(int(status));
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from mcod where id <> 1"));
        ClearEvents();
        prompter.Clear();
        // Each status starts from a state it can change from: 7 from a project, 11 from 12, and 8
        // and 9 from issued.
        AddCurrent(Project(status == 11 ? 12 : (status == 7 ? 6 : 7)));
        const Stored before = Read(2);
        SetComment(QString::fromUtf8("Причина"));
        dm->ASQLite3DBd.Exec(QStringLiteral(
            "create trigger refuse before update on mcod begin select raise(abort, 'x'); end"));

        EXPECT_FALSE(dm->SetStatusPaper(status));
        ASSERT_EQ(prompter.Calls().size(), 1);
        const platform::PromptCall& call = prompter.Calls()[0];
        EXPECT_TRUE(call.text.startsWith(QString::fromUtf8("Статус изменить не удалось: ")))
            << call.text.toStdString();
        EXPECT_TRUE(call.text.contains(QLatin1Char('x')));
        EXPECT_EQ(call.caption, AppName);
        EXPECT_EQ(call.flags, platform::MB_ICONERROR);
        EXPECT_FALSE(dm->ASQLite3DBd.InTransaction());
        const Stored after = Read(2);
        EXPECT_EQ(after.status, before.status);
        EXPECT_EQ(after.comment, before.comment);
        EXPECT_TRUE(StatusEvents().isEmpty());
        // The attempt is written as an error: the conclusion, its blank, the status asked for
        // and the reason.
        const QList<platform::eventlog::Record> errors = EventsWithId(EventId::Error);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0].type, EventType::Error);
        EXPECT_EQ(errors[0].strings.value(0),
                  QStringLiteral("[") + CurrentUserName + QStringLiteral("]DataGeneral.TDM.SetStatusPaper"));
        // The event's second string names the reference, blank and requested status, then repeats
        // the reason shown after the box's prefix.
        EXPECT_EQ(errors[0].strings.value(1),
                  QString::fromUtf8("4005000002 бланк 1000002, статус %1: ").arg(status) +
                      call.text.mid(QString::fromUtf8("Статус изменить не удалось: ").size()))
            << errors[0].strings.value(1).toStdString();
        ClearEvents();

        // Once the cause is gone the same change goes through.
        dm->ASQLite3DBd.Exec(QStringLiteral("drop trigger refuse"));
        prompter.Clear();
        EXPECT_TRUE(dm->SetStatusPaper(status));
        EXPECT_EQ(Read(2).status, status);
        EXPECT_EQ(StatusEvents().size(), 1);
    }
}

// When the current conclusion was deleted after the list was opened, spoiling or annulment updates
// no row; this is reported as a failed change and logged as an error.
TEST_F(Status, AChangeOfAConclusionDeletedMeanwhileIsReportedAsFailed) {
    for (const uint8_t status : {uint8_t(8), uint8_t(9)}) {
        SCOPED_TRACE(int(status));
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from mcod where id <> 1"));
        prompter.Clear();
        AddCurrent(Project(7));
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from mcod where id = 2"));
        EXPECT_FALSE(dm->SetStatusPaper(status));
        const QStringList boxes = prompter.TextsOf(PromptKind::MessageBox);
        ASSERT_FALSE(boxes.isEmpty());
        EXPECT_TRUE(boxes.last().startsWith(QString::fromUtf8("Статус изменить не удалось: ")))
            << boxes.last().toStdString();
        EXPECT_EQ(Count(), 1);
        EXPECT_TRUE(StatusEvents().isEmpty());
        const QList<platform::eventlog::Record> errors = EventsWithId(EventId::Error);
        ASSERT_FALSE(errors.isEmpty());
        EXPECT_TRUE(errors.last().strings.value(1).startsWith(
            QString::fromUtf8("4005000002 бланк 1000002, статус %1: ").arg(status)))
            << errors.last().strings.value(1).toStdString();
    }
}

} // namespace
