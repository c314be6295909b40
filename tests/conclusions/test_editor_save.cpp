// The editor's save over every edit mode: the status written, the event after the commit, the
// goods rows and expertise acts read back as bytes, the reference number rebuilt without "XX";
// and the ways a save ends without writing: the network lock of another instance, a mode
// without a status, the duplicate question, a refused status check, the guards before the old
// rows are deleted, an id of 0, a field that is no number; a failure after the commit.

#include "EditorFixture.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "uDlgNetExit.h"

#include "Statement.h"

#include <QLineEdit>
#include <functional>

#include <gtest/gtest.h>

using namespace qvtest;
using platform::PromptKind;

namespace {

// A GUID other than this instance's; written as the network lock, it makes the database look held
// by another instance of the program.
const QString kOtherGuid = QStringLiteral("{00000000-1111-2222-3333-444444444444}");
// Carries a no-break space, a CR LF pair and "ё", so the byte-for-byte checks after the save show
// that such characters pass through unchanged in UTF-16LE.
const QString kSourceDeclarant = QString::fromUtf8("ООО\u00A0«Берёза»\r\nфилиал");
const QString kGoodsA = QString::fromUtf8("Сталь\r\nлист\u00A0А");

QString Text(const char* s) {
    return QString::fromUtf8(s);
}

// What the save wrote for one mode.
struct ModeCase {
    const char* name;
    uint8_t mode;
    // Status given to AddSource for conclusion 1; status is then the value expected in mcod for
    // the saved row, and eventId the one save event expected.
    int64_t sourceStatus;
    int64_t status;   // of the saved conclusion
    uint32_t eventId; // of the save
};

// Lets gtest print a parameter by its case name in failure messages rather than as raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class EditorSave : public EditorFixture {
protected:
    // Conclusion 1 with two goods rows (one with NULL columns) and two expertise acts.
    void AddSource(int64_t status) {
        // Expert is set to the fixture's user so that the editor treats the source as the user's
        // own.
        ConclusionRow r = RowWithSerial(1, 1, status);
        r.Expert = kFixtureUser;
        r.declarant = kSourceDeclarant;
        Add(r);
        // The nullopt columns stay NULL in the source; the checks at 155 and in the failure tests
        // read types[2] back as "null" to prove the old rows were not rewritten.
        AddGoods(1, {QStringLiteral("1"), kGoodsA, std::nullopt, Text("мешок"), std::nullopt, std::nullopt});
        AddGoods(1, {QStringLiteral("2"), QString(), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
        // Act dates are stored day numbers; the copied acts must come back with the same integers,
        // 45000 and 45001.
        AddExpertise(1, 45000, Text("ЭК-1/24"));
        AddExpertise(1, 45001, Text("№2"));
        if (status == 12) {
            // A project in place of an annulled conclusion names that one.
            platform::sqlite::Statement(
                Db(), QStringLiteral("update mcod set goCancel = '4005000099' where id = 1"))
                .Execute();
        }
    }

    void Prepare(uint8_t mode) { OpenEditor(mode); }

    QStringList BoxTexts() { return prompter.TextsOf(PromptKind::MessageBox); }
    // Counts both save event ids together, so a test can demand exactly one save event, or none,
    // whatever the mode.
    int SaveEvents() {
        return EventsWithId(EventId::ConclusionSaved).size() +
               EventsWithId(EventId::ConclusionCreated).size();
    }
};

class EditorSaveModes : public EditorSave, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(EditorSaveModes, WritesTheConclusionItsRowsAndItsEvent) {
    const ModeCase c = GetParam();
    AddSource(c.sourceStatus);
    // A spoiled blank that carries the issued conclusion's number: a duplicate links only
    // the issued one.
    ConclusionRow spoiled = RowWithSerial(2, 1, 8);
    // Same expert as the source, so a duplicate could look at either row; the check at 160 shows
    // that only the issued one gets the link.
    spoiled.Expert = kFixtureUser;
    Add(spoiled);

    Prepare(c.mode);
    // Param 0 of the insert query holds the id the editor has prepared for a new row; mode 2
    // writes back into the source's id 1 instead.
    const int64_t newId = dm->QueryInsM.Params()[0]->AsLargeInt();
    const int64_t savedId = c.mode == 2 ? 1 : newId;
    if (c.mode == 1) {
        // Before the save the new project's reference holds "XX"; the ReferenceNo checked at 114
        // must be the rebuilt number.
        EXPECT_TRUE(dm->QueryInsM.Params()[3]->AsString().contains(QStringLiteral("XX")));
        // An applicant's name and address are needed, or the project check refuses the save, as
        // RefusedStatusCheckSavesNothing shows.
        editor->dbeName1->SetText(Text("ООО Ромашка"));
        editor->dbeAddress1->SetText(Text("г. Тверь"));
        // The new project's first goods row and its first expertise act.
        ASSERT_EQ(editor->cdsD.State(), dsInsert);
        SetBlobFromWide(Text("Новый товар"), editor->cdsD.FieldByName(QStringLiteral("d5")));
        ASSERT_EQ(editor->cdsExpertise.State(), dsInsert);
        editor->cdsExpertise.FieldByName(QStringLiteral("de"))->SetAsDateTime(double(TestToday()));
        editor->cdsExpertise.FieldByName(QStringLiteral("nume"))->SetAsString(Text("ЭК-7"));
    }
    if (c.mode == 4)
        prompter.AnswerMessageBox(platform::IDYES); // the duplicate question
    // Events from opening the editor are dropped, so only those written by the save are counted.
    ClearEvents();

    editor->aOKExecute();

    // gtest evaluates the streamed message only on failure, so first() is called only when the
    // list is not empty.
    EXPECT_TRUE(prompter.Unexpected().isEmpty()) << prompter.Unexpected().first().text.toStdString();
    // Other boxes may appear, but none may start with the refusal prefix.
    for (const QString& text : BoxTexts())
        EXPECT_FALSE(text.startsWith(Text("Сохранить невозможно"))) << text.toStdString();

    // The conclusion.
    const QByteArray reference = c.mode == 2 ? QByteArray("4005000001") : QByteArray("4005000002");
    EXPECT_EQ(McodValue(savedId, QStringLiteral("status")).toLongLong(), c.status);
    EXPECT_EQ(McodValue(savedId, QStringLiteral("ReferenceNo")).toByteArray(), reference);
    EXPECT_EQ(McodValue(savedId, QStringLiteral("DateIssued")).toLongLong(), TestToday());
    EXPECT_EQ(McodValue(savedId, QStringLiteral("LastDate")).toLongLong(), TestToday());
    // In place of an annulled conclusion, the edited project keeps the goCancel set in AddSource;
    // from any other source status the column is expected to read "<null>".
    if (c.mode == 2) {
        EXPECT_EQ(McodValue(savedId, QStringLiteral("goCancel")).toByteArray(),
                  c.sourceStatus == 12 ? QByteArray("4005000099") : QByteArray("<null>"));
    }
    // Wide text columns are compared as UTF-16LE bytes: the typed name for a new project, the
    // source's declarant for every other mode.
    EXPECT_EQ(McodValue(savedId, QStringLiteral("declarant")).toByteArray(),
              Utf16Le(c.mode == 1 ? Text("ООО Ромашка") : kSourceDeclarant));
    EXPECT_EQ(McodValue(savedId, QStringLiteral("VrkName")).toByteArray(), Utf16Le(ChamberName));
    // McodValue is given an SQL expression here, so the storage class and the length of the column
    // are read directly.
    if (c.mode == 1) {
        // An empty wide text is an empty BLOB, never NULL.
        EXPECT_EQ(McodValue(savedId, QStringLiteral("typeof(supportInfo)")).toByteArray(),
                  QByteArray("blob"));
        EXPECT_EQ(McodValue(savedId, QStringLiteral("length(supportInfo)")).toLongLong(), 0);
    }

    // The goods rows and expertise acts, byte for byte; NULL columns became empty BLOBs.
    const QList<StoredGoods> goods = GoodsOf(savedId);
    // One "blob" for each of the six goods columns.
    const QStringList blobs(6, QStringLiteral("blob"));
    if (c.mode == 1) {
        ASSERT_EQ(goods.size(), 1);
        EXPECT_EQ(goods[0].types, blobs);
        // Only column 1 (d5) was set, so the other five are zero-length BLOBs.
        EXPECT_EQ(goods[0].bytes, (QList<QByteArray>{{}, Utf16Le(Text("Новый товар")), {}, {}, {}, {}}));
        EXPECT_EQ(ExpertiseOf(savedId), (QList<QPair<int64_t, QString>>{{TestToday(), Text("ЭК-7")}}));
    } else {
        // Both source rows are copied; the NULL columns and the empty text of row 2 all become
        // empty BLOBs.
        ASSERT_EQ(goods.size(), 2);
        EXPECT_EQ(goods[0].types, blobs);
        EXPECT_EQ(goods[0].bytes,
                  (QList<QByteArray>{
                      Utf16Le(QStringLiteral("1")), Utf16Le(kGoodsA), {}, Utf16Le(Text("мешок")), {}, {}}));
        EXPECT_EQ(goods[1].types, blobs);
        EXPECT_EQ(goods[1].bytes, (QList<QByteArray>{Utf16Le(QStringLiteral("2")), {}, {}, {}, {}, {}}));
        EXPECT_EQ(ExpertiseOf(savedId),
                  (QList<QPair<int64_t, QString>>{{45000, Text("ЭК-1/24")}, {45001, Text("№2")}}));
    }
    // Modes 3, 4 and 7 write a new conclusion, so row 1 must keep its status, its NULL column and
    // its two acts.
    if (c.mode != 1 && c.mode != 2) {
        // The source stays as it was.
        EXPECT_EQ(McodValue(1, QStringLiteral("status")).toLongLong(), c.sourceStatus);
        const QList<StoredGoods> source = GoodsOf(1);
        ASSERT_EQ(source.size(), 2);
        EXPECT_EQ(source[0].types[2], QStringLiteral("null"));
        EXPECT_EQ(ExpertiseOf(1).size(), 2);
    }
    // The source's goDuplicate receives the new reference; row 2, which carries the same number,
    // stays NULL.
    if (c.mode == 4) {
        EXPECT_EQ(McodValue(1, QStringLiteral("goDuplicate")).toByteArray(), reference);
        EXPECT_EQ(McodValue(2, QStringLiteral("goDuplicate")).toString(), QStringLiteral("<null>"));
        // The duplicate's editor is left at once.
        EXPECT_FALSE(DuplicateInProgress);
    }

    // The event, after the commit.
    const auto events = EventsWithId(c.eventId);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].type, EventType::Information);
    EXPECT_EQ(events[0].category, EventCategory::Program);
    // The event strings are the user first and then the saved reference.
    EXPECT_EQ(events[0].strings, (QStringList{kFixtureUser, QString::fromLatin1(reference)}));
    // Together with the check at 167, this rules out a second event under the other save id.
    EXPECT_EQ(SaveEvents(), 1);

    // The editor now holds the saved project.
    EXPECT_EQ(EditMode, 2);
    EXPECT_EQ(EditedId, savedId);
    EXPECT_FALSE(editor->Modified);
}

// For example, Duplicate: a source of status 7 yields a new row of status 10 and a ConclusionSaved
// event, while EditProjectInPlace keeps 12 on row 1.
INSTANTIATE_TEST_SUITE_P(
    EveryMode, EditorSaveModes,
    ::testing::Values(ModeCase{"NewProject", 1, 7, 6, EventId::ConclusionCreated},
                      ModeCase{"EditProject", 2, 6, 6, EventId::ConclusionSaved},
                      ModeCase{"EditProjectInPlace", 2, 12, 12, EventId::ConclusionSaved},
                      ModeCase{"Template", 3, 7, 6, EventId::ConclusionCreated},
                      ModeCase{"Duplicate", 4, 7, 10, EventId::ConclusionSaved},
                      ModeCase{"ProjectInPlace", 7, 9, 12, EventId::ConclusionCreated}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(EditorSave, ModesWithoutAStatusSaveNothing) {
    for (const uint8_t mode : {0, 5, 6}) {
        SCOPED_TRACE(int(mode));
        AddSource(6);
        // The editor opens in a valid mode, and the mode is overwritten afterwards, so the refusal
        // comes from the save and not from opening.
        Prepare(2);
        EditMode = mode;
        prompter.Clear();
        ClearEvents();
        editor->aOKExecute();
        const auto boxes = prompter.CallsOf(PromptKind::MessageBox);
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].text, Text("Неизвестный статус документа"));
        EXPECT_EQ(boxes[0].flags, platform::MB_NOONLY | platform::MB_ICONERROR);
        EXPECT_EQ(GoodsOf(1).first().types[2], QStringLiteral("null")) << "the rows were not rewritten";
        EXPECT_EQ(SaveEvents(), 0);
        // Editor and tables are cleared, so the next mode's AddSource can use id 1 again.
        editor.reset();
        platform::sqlite::Statement(Db(), QStringLiteral("delete from mcod")).Execute();
        platform::sqlite::Statement(Db(), QStringLiteral("delete from dcod")).Execute();
        platform::sqlite::Statement(Db(), QStringLiteral("delete from expertise")).Execute();
    }
}

TEST_F(EditorSave, LockOfAnotherInstanceBlocksEverySave) {
    AddSource(6);
    Prepare(2);
    editor->dbeName1->SetText(Text("Изменено"));
    // The lock now names another instance, so the save must stop before anything is written.
    WriteNetGuid(kOtherGuid);
    prompter.Clear();
    ClearEvents();

    editor->aOKExecute();
    const auto boxes = prompter.CallsOf(PromptKind::MessageBox);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text, Text("Другой экземпляр программы захватил базу данных. Сохранение невозможно."));
    // Only the icon bits are compared.
    EXPECT_EQ(boxes[0].flags & platform::MB_ICONMASK, platform::MB_ICONWARNING);
    EXPECT_TRUE(BlockedMode);
    EXPECT_EQ(McodValue(1, QStringLiteral("declarant")).toByteArray(), Utf16Le(kSourceDeclarant));
    EXPECT_EQ(GoodsOf(1).first().types[2], QStringLiteral("null"));
    EXPECT_EQ(SaveEvents(), 0);

    // Later saves end at once, without a word, also when the lock is free again.
    WriteNetGuid(InstanceGuidText());
    prompter.Clear();
    editor->aOKExecute();
    EXPECT_TRUE(prompter.Calls().isEmpty());
    EXPECT_EQ(McodValue(1, QStringLiteral("declarant")).toByteArray(), Utf16Le(kSourceDeclarant));
}

// Runs a step when a question with the text is asked, then answers through the fixture's
// prompter.
class HookPrompter : public platform::ScriptedPrompter {
public:
    // Runs before the scripted answer, so a test can change the database between a question and
    // the write that follows it.
    std::function<void(const QString&)> OnAsk;
    int MessageBox(const QString& text, const QString& caption, int flags) override {
        if (OnAsk)
            OnAsk(text);
        return ScriptedPrompter::MessageBox(text, caption, flags);
    }
};

TEST_F(EditorSave, LockTakenDuringTheQuestionsIsFoundInTheWriteTransaction) {
    // A project of another expert: the status check asks whether to go on.
    ConclusionRow r = RowWithSerial(1, 1, 6);
    r.Expert = kFixtureUser;
    Add(r);
    AddGoods(1, {QStringLiteral("1"), kGoodsA, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    Prepare(2);
    // Param 7 gets another expert's name, so the status check asks the question whose text
    // contains "Изменился эксперт".
    dm->QueryInsM.Params()[7]->SetAsString(Text("Другой"));
    HookPrompter hook;
    // While in scope, the hook answers in place of the fixture's prompter, so its records hold
    // every call of this save.
    platform::ScopedPrompter scoped(hook);
    // The lock is taken only once that question is asked; after the yes answer, the check inside
    // the write transaction must still find it.
    hook.OnAsk = [&](const QString& text) {
        if (text.contains(Text("Изменился эксперт")))
            WriteNetGuid(kOtherGuid);
    };
    hook.AnswerMessageBox(platform::IDYES);
    ClearEvents();

    editor->aOKExecute();

    EXPECT_TRUE(hook.Unexpected().isEmpty());
    const QStringList texts = hook.TextsOf(PromptKind::MessageBox);
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[0].contains(Text("Изменился эксперт")));
    EXPECT_EQ(texts[1], Text("Другой экземпляр программы захватил базу данных. Сохранение невозможно."));
    EXPECT_TRUE(BlockedMode);
    EXPECT_EQ(GoodsOf(1).first().types[2], QStringLiteral("null"));
    EXPECT_EQ(SaveEvents(), 0);
    // A lock refusal writes no database warning, unlike the guard failures checked at 385.
    EXPECT_TRUE(EventsWithId(EventId::DatabaseOperation).isEmpty());
}

TEST_F(EditorSave, DuplicateQuestionOffersYesAndCancelAndOnlyYesSaves) {
    AddSource(7);
    Prepare(4);
    // Cancel, and a box closed without a choice, save nothing; the editor stays on the duplicate.
    for (const int answer : {platform::IDCANCEL, platform::IDNO}) {
        SCOPED_TRACE(answer);
        prompter.Clear();
        prompter.AnswerMessageBox(answer);
        ClearEvents();
        editor->aOKExecute();
        const auto boxes = prompter.CallsOf(PromptKind::MessageBox);
        ASSERT_EQ(boxes.size(), 1);
        // The two sentences are joined by "\n\r", in that order, and the text is compared exactly.
        EXPECT_EQ(boxes[0].text, Text("В дальнейшем будет нельзя вносить изменения в этот дубликат.") +
                                     QStringLiteral("\n\r") + Text(" Всё равно сохранить?"));
        // AnswersOf turns the flags into their buttons: the box offers yes and cancel and nothing
        // else.
        EXPECT_EQ(platform::AnswersOf(boxes[0].flags), (QList<int>{platform::IDYES, platform::IDCANCEL}));
        EXPECT_EQ(boxes[0].flags & platform::MB_ICONMASK, platform::MB_ICONWARNING);
        EXPECT_EQ(Count(QStringLiteral("select count(*) from mcod")), 1);
        EXPECT_TRUE(Events().isEmpty());
        EXPECT_TRUE(DuplicateInProgress);
        EXPECT_EQ(EditMode, 4);
    }

    prompter.Clear();
    prompter.AnswerMessageBox(platform::IDYES);
    editor->aOKExecute();
    EXPECT_TRUE(prompter.Unexpected().isEmpty());
    // After the yes answer, exactly one row has status 10, as in the Duplicate case of the table.
    EXPECT_EQ(Count(QStringLiteral("select count(*) from mcod where status = 10")), 1);
    EXPECT_FALSE(DuplicateInProgress);
}

TEST_F(EditorSave, UntouchedNewActIsDroppedAndANewGoodsRowKept) {
    Prepare(1);
    editor->dbeName1->SetText(Text("ООО Ромашка"));
    editor->dbeAddress1->SetText(Text("г. Тверь"));
    // The blank number typed here comes back as PaperNo.
    editor->EditCertNo->setText(QStringLiteral("1000005"));
    // The lists as the new project shows them: one new goods row, one new act, both untouched.
    ASSERT_EQ(editor->cdsD.State(), dsInsert);
    ASSERT_EQ(editor->cdsExpertise.State(), dsInsert);
    const int64_t id = dm->QueryInsM.Params()[0]->AsLargeInt();
    editor->aOKExecute();
    ASSERT_TRUE(prompter.Unexpected().isEmpty());
    EXPECT_TRUE(BoxTexts().isEmpty());
    EXPECT_EQ(McodValue(id, QStringLiteral("PaperNo")).toLongLong(), 1000005);
    const QList<StoredGoods> goods = GoodsOf(id);
    ASSERT_EQ(goods.size(), 1);
    // The untouched goods row is kept as six empty BLOBs, whereas the untouched act is dropped
    // (326).
    EXPECT_EQ(goods[0].types, QStringList(6, QStringLiteral("blob")));
    EXPECT_EQ(goods[0].bytes, QList<QByteArray>(6));
    EXPECT_TRUE(ExpertiseOf(id).isEmpty());
}

TEST_F(EditorSave, RefusedStatusCheckSavesNothing) {
    Prepare(1); // no applicant: the project check refuses
    ClearEvents();
    editor->aOKExecute();
    const QStringList texts = BoxTexts();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].contains(Text("Заявитель инкогнито оставаться не может")));
    EXPECT_EQ(Count(QStringLiteral("select count(*) from mcod")), 0);
    EXPECT_EQ(SaveEvents(), 0);
    // The editor stays modified, so nothing typed is lost.
    EXPECT_TRUE(editor->Modified);
}

// A guard before the old rows are deleted fails: the message, the rollback, the warning event,
// and the page as it was.
struct GuardCase {
    const char* name;
    // Builds the database for the case and opens the editor; it runs inside the loop, once for
    // each case.
    std::function<void()> arrange;
    // The detail after the refusal prefix, which also appears as the second string of the warning
    // event.
    const char* message;
};

TEST_F(EditorSave, GuardFailuresRollBackAndReport) {
    const GuardCase cases[] = {
        {"another status",
         [this] {
             AddSource(7);
             Prepare(3);
             // The template's id collides with the issued conclusion.
             dm->QueryInsM.Params()[0]->SetAsInteger(1);
         },
         "Ошибка программиста. Попытка удалить лишний документ."},
        {"two projects of one id",
         [this] {
             // A table that lets an id be there twice.
             Db().Exec(QStringLiteral("CREATE TABLE m2 AS SELECT * FROM mcod; DROP TABLE mcod; "
                                      "ALTER TABLE m2 RENAME TO mcod"));
             // An SQLite CREATE TABLE ... AS SELECT copies no PRIMARY KEY or UNIQUE, which lets
             // the twin below share id 1.
             AddSource(6);
             // Same id 1 as the source; the 2 that ends the expected message matches the two rows
             // with that id.
             ConclusionRow twin = RowWithSerial(1, 2, 6);
             twin.Expert = kFixtureUser;
             Add(twin);
             Prepare(2);
         },
         "Слишком много удалять для update (delete + insert) 2"},
    };
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Counted before the save, so the rollback shows as an unchanged count at 391.
        const int64_t rows = Count(QStringLiteral("select count(*) from mcod"));
        prompter.Clear();
        ClearEvents();
        editor->aOKExecute();

        const auto boxes = prompter.CallsOf(PromptKind::MessageBox);
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].text, Text("Сохранить невозможно: ") + Text(c.message));
        EXPECT_EQ(boxes[0].caption, AppName);
        EXPECT_EQ(boxes[0].flags & platform::MB_ICONMASK, platform::MB_ICONERROR);
        const auto warnings = EventsWithId(EventId::DatabaseOperation);
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_EQ(warnings[0].type, EventType::Warning);
        EXPECT_EQ(warnings[0].category, EventCategory::Database);
        EXPECT_EQ(warnings[0].strings, (QStringList{Text("сохранение проекта"), Text(c.message)}));
        EXPECT_EQ(SaveEvents(), 0);
        EXPECT_EQ(Count(QStringLiteral("select count(*) from mcod")), rows);
        EXPECT_EQ(GoodsOf(1).size(), 2);
        EXPECT_EQ(ExpertiseOf(1).size(), 2);
        // The page as it was: either still modified, or still in the editing mode it was opened
        // in.
        EXPECT_TRUE(editor->Modified || EditMode == 2);
        // The rollback must leave no transaction open on the connection.
        EXPECT_FALSE(dm->ASQLite3DBd.InTransaction());
        editor.reset();
        for (const char* table : {"mcod", "dcod", "expertise"})
            platform::sqlite::Statement(Db(), QStringLiteral("delete from ") + QString::fromLatin1(table))
                .Execute();
    }
}

TEST_F(EditorSave, IdZeroIsRefused) {
    AddSource(6);
    Prepare(2);
    // Set after opening, so the refusal comes from the save's own check of the id.
    EditedId = 0;
    ClearEvents();
    editor->aOKExecute();
    const auto boxes = prompter.CallsOf(PromptKind::MessageBox);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text, QStringLiteral("id = 0"));
    EXPECT_EQ(boxes[0].flags, platform::MB_NOONLY | platform::MB_ICONERROR);
    EXPECT_EQ(GoodsOf(1).first().types[2], QStringLiteral("null"));
    EXPECT_FALSE(dm->ASQLite3DBd.InTransaction());
    // Not even a warning event is written, unlike the guard failures.
    EXPECT_TRUE(Events().isEmpty());
}

TEST_F(EditorSave, FieldThatIsNoNumberIsReported) {
    AddSource(6);
    Prepare(2);
    // Emptied, the field no longer holds a number, and the save fails with an error logged under
    // the method's name.
    editor->EditG->setText(QString());
    ClearEvents();
    editor->aOKExecute();
    const QStringList texts = BoxTexts();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].startsWith(Text("Сохранить невозможно: "))) << texts[0].toStdString();
    EXPECT_EQ(GoodsOf(1).first().types[2], QStringLiteral("null"));
    EXPECT_EQ(SaveEvents(), 0);
    const auto errors = EventsWithId(EventId::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].strings.value(0).endsWith(QStringLiteral("uFormEdit.TFormEdit.aOKExecute")));
}

TEST_F(EditorSave, FailureAfterTheCommitIsLoggedAndTheSaveStands) {
    Prepare(1);
    editor->dbeName1->SetText(Text("ООО Ромашка"));
    editor->dbeAddress1->SetText(Text("г. Тверь"));
    const int64_t id = dm->QueryInsM.Params()[0]->AsLargeInt();
    // The list cannot be opened again after the commit.
    dm->ASQM.Close();
    dm->ASQM.SetSQL(QStringLiteral("select * from nosuchtable"));
    ClearEvents();

    editor->aOKExecute();

    for (const QString& text : BoxTexts())
        EXPECT_FALSE(text.startsWith(Text("Сохранить невозможно"))) << text.toStdString();
    // The failure does not undo the commit: the row, its goods row and the created event all
    // remain.
    EXPECT_EQ(McodValue(id, QStringLiteral("status")).toLongLong(), 6);
    EXPECT_EQ(GoodsOf(id).size(), 1);
    EXPECT_EQ(EventsWithId(EventId::ConclusionCreated).size(), 1);
    bool logged = false;
    for (const auto& e : EventsWithId(EventId::Error))
        logged = logged || e.strings.value(0).endsWith(QStringLiteral("uFormEdit.TFormEdit.aOKExecute"));
    EXPECT_TRUE(logged);
    // The editor still switches to the saved project in mode 2.
    EXPECT_FALSE(editor->Modified);
    EXPECT_EQ(EditMode, 2);
    EXPECT_EQ(EditedId, id);
}

} // namespace
