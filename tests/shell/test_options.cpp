// The options page: what it shows, the new range of serial numbers with its refusals, the
// archive and blank-number settings, the two archive boxes, and blocked mode.

#include "ConclusionRows.h"
#include "AdminPagesFixture.h"

#include "AdminPages.h"
#include "CommonQV.h"
#include "uDataQV.h"
#include "uFormMain.h"
#include "uFormOptions.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "Statement.h"

#include <functional>
#include <memory>
#include <vector>

using platform::PromptKind;

namespace {

const QString kCommon = QStringLiteral("COMMON_USER");
const QString kAdmin = QStringLiteral("Админ");
// The fixed date of the tests lies in 2024: the year digit of this year's conclusions is 4.
constexpr int64_t kThisYear = 4;

class OptionsPage : public shelltest::AdminPagesFixture {
protected:
    void SetUp() override {
        StartupFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenDatabase());
        // Every test starts as the administrator with 1 to 100 as the range in force in memory.
        // The stored ReferenceMin row is not set here, and later checks read it as "0".
        CurrentUserId = 1;
        CurrentUserName = kAdmin;
        ReferenceMin = 1;
        ReferenceMax = 100;
        ShowMainWindow();
    }

    // The page as the administrator opens it with F8's action.
    TfFormOptions* Open() {
        // Runs the settings action and expects the options page to become the active page. The
        // checks use EXPECT so a null page is still returned; each caller stops on it with
        // ASSERT_NE.
        form->aSettingsExecute();
        auto* page = qobject_cast<TfFormOptions*>(form->Page(TMainPage::fFormOptions));
        EXPECT_NE(page, nullptr);
        EXPECT_EQ(ActivePage, page);
        return page;
    }
    // Replaces the text of a masked edit by typing, as a user does.
    static void Type(QLineEdit* edit, const QString& text) {
        // Select-all and Delete empty the masked edit, and the cursor goes back to 0 so the typed
        // characters fill the mask from its start. keyClicks sends one key per character, so the
        // edit's own input rules apply just as they would for a user.
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        edit->setCursorPosition(0);
        QTest::keyClicks(edit, text);
    }
    static void Click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Reads a setting stored under the common user name.
    QString Common(const QString& param) { return Option(kCommon, param); }
};

// ---- the range of serial numbers ----

TEST_F(OptionsPage, NewRangeIsAcceptedOnlyWhenNoNumberOfItIsHeldThisYear) {
    // One conclusion row to insert before a case: its six-digit serial, its status and the year
    // digit it belongs to.
    struct Used {
        int64_t serial;
        int64_t status;
        int64_t year;
    };
    struct Case {
        const char* name;
        std::vector<Used> used;
        QString min; // typed; empty: left as the page shows it
        QString max;
        bool accepted;
        PromptKind kind; // of the one message of a refusal
        QString message;
    };
    const QString taken =
        QStringLiteral(" попадает в новый диапазон.\r\nРазрешено задавать только пустой диапазон!");
    const QString sixDigits = QStringLiteral("Должно быть 6 цифр");
    const QString order = QStringLiteral("Минимальное значение не может быть больше максимального");
    const QString zero = QStringLiteral("Минимальное значение должно быть больше нуля");
    // Only rows of this year with statuses 7, 9, 10 or 11 make a range refused. The number named
    // in a refusal joins year digit 4, the "005" the page shows, and the six-digit serial, as in
    // 4005000010.
    const std::vector<Case> cases = {
        {"projects and spoiled blanks hold no number",
         {{5, 6, kThisYear}, {6, 12, kThisYear}, {7, 8, kThisYear}},
         "000005",
         "000007",
         true,
         {},
         {}},
        {"numbers of earlier years do not count",
         {{5, 7, 3}, {6, 10, 2}, {7, 11, 5}},
         "000001",
         "000010",
         true,
         {},
         {}},
        {"a range of one number between used ones",
         {{41, 7, kThisYear}, {43, 7, kThisYear}},
         "000042",
         "000042",
         true,
         {},
         {}},
        {"issued at the lower end",
         {{10, 7, kThisYear}},
         "000010",
         "000020",
         false,
         PromptKind::MessageBox,
         QStringLiteral("№ документа 4005000010") + taken},
        {"duplicate at the upper end",
         {{20, 10, kThisYear}},
         "000010",
         "000020",
         false,
         PromptKind::MessageBox,
         QStringLiteral("№ документа 4005000020") + taken},
        {"issued in place and annulled: the lowest is named",
         {{15, 9, kThisYear}, {12, 11, kThisYear}},
         "000010",
         "000020",
         false,
         PromptKind::MessageBox,
         QStringLiteral("№ документа 4005000012") + taken},
        {"maximum below minimum", {}, "000020", "000010", false, PromptKind::ShowMessage, order},
        {"minimum 000000", {}, "000000", "000010", false, PromptKind::ShowMessage, zero},
        {"minimum short of six digits", {}, "100", "000010", false, PromptKind::ShowMessage, sixDigits},
        {"maximum short of six digits", {}, "000001", "9", false, PromptKind::ShowMessage, sixDigits},
        {"both short: told once", {}, "1", "9", false, PromptKind::ShowMessage, sixDigits},
        {"the shown minimum keeps its leading zeros", {}, {}, "000900", true, {}, {}},
    };
    // Row ids keep rising across cases, so every inserted row gets a fresh id even though the
    // table is emptied each time.
    int64_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the conclusions so rows of an earlier case cannot make a later one refused.
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from mcod"));
        for (const Used& u : c.used) {
            qvtest::ConclusionRow row = qvtest::RowWithSerial(++id, u.serial, u.status, u.year);
            qvtest::InsertConclusion(dm->ASQLite3DBd, row);
        }
        // Both the range in memory and the stored rows are reset to 100..200 each time, so a
        // refused case can be checked against exactly these values.
        ReferenceMin = 100;
        ReferenceMax = 200;
        SetOption(kCommon, QStringLiteral("ReferenceMin"), QStringLiteral("100"));
        SetOption(kCommon, QStringLiteral("ReferenceMax"), QStringLiteral("200"));
        prompter.Clear();
        ClearEvents();

        TfFormOptions* page = Open();
        ASSERT_NE(page, nullptr);
        // The page pads the stored "100" to six digits.
        EXPECT_EQ(page->EditReferenceMin->text(), QStringLiteral("000100"));
        EXPECT_EQ(page->EditReferenceMax->text(), QStringLiteral("000200"));
        if (!c.min.isEmpty())
            Type(page->EditReferenceMin, c.min);
        Type(page->EditReferenceMax, c.max);
        // The mask must not pad what was typed. For example, "9" stays "9", which is what leads to
        // the six-digit refusal.
        ASSERT_EQ(page->EditReferenceMax->text(), c.max);
        Click(page->ButtonReferenceOk);

        // An empty typed minimum means the shown "000100" is kept. The last case therefore saves
        // 000100..000900, and its event strings are {Админ, 000100, 000900}.
        const QString min = c.min.isEmpty() ? QStringLiteral("000100") : c.min;
        const auto range = EventsWithId(EventId::RangeChanged);
        if (c.accepted) {
            EXPECT_TRUE(prompter.Calls().isEmpty());
            // Accepted values are stored as the edits show them, leading zeros included. A refusal
            // leaves the "100" that was set above.
            EXPECT_EQ(Common(QStringLiteral("ReferenceMin")), min);
            EXPECT_EQ(Common(QStringLiteral("ReferenceMax")), c.max);
            // toUInt drops the zeros: "000100" becomes 100.
            EXPECT_EQ(ReferenceMin, min.toUInt());
            EXPECT_EQ(ReferenceMax, c.max.toUInt());
            ASSERT_EQ(range.size(), 1);
            EXPECT_EQ(range[0].type, EventType::Information);
            EXPECT_EQ(range[0].category, EventCategory::Program);
            EXPECT_EQ(range[0].strings, (QStringList{kAdmin, min, c.max}));
        } else {
            // A refusal must produce exactly one prompt. In the "both short" case this shows that
            // the six-digit message is given once, not once per edit.
            ASSERT_EQ(prompter.Calls().size(), 1);
            EXPECT_EQ(prompter.Calls()[0].kind, c.kind);
            EXPECT_EQ(prompter.Calls()[0].text, c.message);
            if (c.message == sixDigits) {
                // The edit left short is the one to mend.
                QLineEdit* shortEdit = min.size() < 6 ? page->EditReferenceMin : page->EditReferenceMax;
                EXPECT_EQ(page->window()->focusWidget(), shortEdit);
            }
            if (c.kind == PromptKind::MessageBox) {
                EXPECT_EQ(prompter.Calls()[0].caption, AppName);
                // Only the icon bits of the flags are compared, so other flag bits do not matter.
                EXPECT_EQ(prompter.Calls()[0].flags & platform::MB_ICONMASK, platform::MB_ICONERROR);
            }
            EXPECT_EQ(Common(QStringLiteral("ReferenceMin")), QStringLiteral("100"));
            EXPECT_EQ(Common(QStringLiteral("ReferenceMax")), QStringLiteral("200"));
            EXPECT_EQ(ReferenceMin, 100u);
            EXPECT_EQ(ReferenceMax, 200u);
            EXPECT_TRUE(range.isEmpty());
        }
        // After the check the work query must be closed, whether the range was accepted or
        // refused.
        EXPECT_FALSE(dm->ALQueryWork.Active());
        EXPECT_TRUE(EventsWithId(EventId::Error).isEmpty());
        // The next case opens the page anew.
        form->aListExecute();
    }
}

TEST_F(OptionsPage, CancelPutsTheRangeInForceBack) {
    // Values set only in memory. Cancel refills the edits from them, padded to six digits: 7
    // becomes 000007 and 12345 becomes 012345.
    ReferenceMin = 7;
    ReferenceMax = 12345;
    TfFormOptions* page = Open();
    ASSERT_NE(page, nullptr);
    Type(page->EditReferenceMin, QStringLiteral("000500"));
    Type(page->EditReferenceMax, QStringLiteral("12"));
    Click(page->ButtonReferenceCancel);
    EXPECT_EQ(page->EditReferenceMin->text(), QStringLiteral("000007"));
    EXPECT_EQ(page->EditReferenceMax->text(), QStringLiteral("012345"));
    // Cancel writes nothing, so the stored row keeps the "0" it had before.
    EXPECT_EQ(Common(QStringLiteral("ReferenceMin")), QStringLiteral("0"));
    EXPECT_TRUE(prompter.Calls().isEmpty());
}

// ---- what the page shows ----

TEST_F(OptionsPage, ShowsTheNumbersAndTheStoredSettingsEveryTimeItIsShown) {
    struct Case {
        const char* name;
        QString begin, end, autoCert; // "-": no row
        bool beginChecked, endChecked, autoChecked;
    };
    const QString none = QStringLiteral("-");
    const Case cases[] = {
        {"all True", "True", "False", "True", true, false, true},
        {"only exactly True checks", "true", "TRUE", "1", false, false, false},
        {"absent rows show unchecked", none, none, none, false, false, false},
        {"end alone", "False", "True", "False", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Db().Exec(QStringLiteral("delete from Options where ParamName in (x'41') or 1 = 0"));
        for (auto [param, value] :
             {std::pair{QStringLiteral("ArjBegin"), c.begin}, std::pair{QStringLiteral("ArjEnd"), c.end},
              std::pair{QStringLiteral("AutoCertNumber"), c.autoCert}}) {
            // "-" removes the row entirely, so the page has to cope with a missing setting rather
            // than a stored "False".
            if (value == none) {
                platform::sqlite::Statement del(
                    Db(), QStringLiteral("delete from Options where UserName = ? and ParamName = ?"));
                del.BindWide(1, kCommon);
                del.BindWide(2, param);
                del.Execute();
            } else {
                SetOption(kCommon, param, value);
            }
        }
        // The path differs in each case, so a page that kept the values of its last showing would
        // fail here.
        SetOption(kCommon, QStringLiteral("ArjPath"), QStringLiteral("/srv/архив ") + QLatin1String(c.name));
        // The help text is cleared so the check below proves that this showing set it again.
        form->StaticTextHelp->clear();

        TfFormOptions* page = Open();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(form->StaticTextHelp->text(), QStringLiteral("Здесь можно настроить параметры программы"));
        EXPECT_EQ(page->StaticTextVrkNum->text(), QStringLiteral("005")); // chamber 5 of the identity
        EXPECT_EQ(page->StaticTextArmNum->text(), QStringLiteral("23"));  // workstation 23
        EXPECT_EQ(page->EditArchPath->text(), QStringLiteral("/srv/архив ") + QLatin1String(c.name));
        EXPECT_EQ(page->CheckBoxBegin->isChecked(), c.beginChecked);
        EXPECT_EQ(page->CheckBoxEnd->isChecked(), c.endChecked);
        EXPECT_EQ(page->CheckBoxAutoCertNumber->isChecked(), c.autoChecked);
        // Outside blocked mode all three save buttons are enabled.
        for (QPushButton* b : {page->ButtonReferenceOk, page->ButtonArchSave, page->ButtonSaveFlags})
            EXPECT_TRUE(b->isEnabled());
        form->aListExecute();
    }
}

TEST_F(OptionsPage, AtMostOneAutomaticArchiveMoment) {
    struct Case {
        const char* name;
        bool begin, end;
        // Pointer to member: picks which of the two boxes the case clicks on the page.
        QCheckBox* TfFormOptions::*click;
        bool beginAfter, endAfter;
    };
    const Case cases[] = {
        {"start while shut-down is checked", false, true, &TfFormOptions::CheckBoxBegin, true, false},
        {"shut-down while start is checked", true, false, &TfFormOptions::CheckBoxEnd, false, true},
        {"unchecking start leaves both off", true, false, &TfFormOptions::CheckBoxBegin, false, false},
        {"start alone", false, false, &TfFormOptions::CheckBoxBegin, true, false},
    };
    TfFormOptions* page = Open();
    ASSERT_NE(page, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The starting states are set in code. Only the click below is treated as the user's
        // action, and the checks after it test that the two boxes exclude each other.
        page->CheckBoxBegin->setChecked(c.begin);
        page->CheckBoxEnd->setChecked(c.end);
        ASSERT_EQ(page->CheckBoxBegin->isChecked(), c.begin);
        ASSERT_EQ(page->CheckBoxEnd->isChecked(), c.end);
        // On the box itself, at the left end of the control.
        QCheckBox* box = page->*c.click;
        // x = 6 at half height lands on the check indicator itself rather than on the label text.
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
        EXPECT_EQ(page->CheckBoxBegin->isChecked(), c.beginAfter);
        EXPECT_EQ(page->CheckBoxEnd->isChecked(), c.endAfter);
    }
}

// ---- the archive and the blank number ----

TEST_F(OptionsPage, FolderDialogFillsThePathAndTheGroupsSaveTheirSettings) {
    SetOption(kCommon, QStringLiteral("ArjPath"), QStringLiteral("/old"));
    TfFormOptions* page = Open();
    ASSERT_NE(page, nullptr);

    // Answers are consumed in order: the first click gets an empty answer, as when the dialog is
    // cancelled, and the second gets the folder.
    prompter.AnswerSelectFolder(QString()); // cancelled: the text stays
    prompter.AnswerSelectFolder(QStringLiteral("/mnt/копии"));
    Click(page->ButtonFolder);
    EXPECT_EQ(page->EditArchPath->text(), QStringLiteral("/old"));
    Click(page->ButtonFolder);
    EXPECT_EQ(page->EditArchPath->text(), QStringLiteral("/mnt/копии"));
    const auto folders = prompter.CallsOf(PromptKind::SelectFolder);
    ASSERT_EQ(folders.size(), 2);
    for (const auto& call : folders) {
        EXPECT_EQ(call.caption, QStringLiteral("Выберите каталог с архивами"));
        // The second dialog also opens at "/old", because the cancelled first one left the edit
        // unchanged.
        EXPECT_EQ(call.folder, QStringLiteral("/old"));
    }
    EXPECT_EQ(Common(QStringLiteral("ArjPath")), QStringLiteral("/old")) << "nothing saved yet";
    EXPECT_EQ(page->ButtonFolder->toolTip(), QStringLiteral("Выбор папки с архивами"));

    struct Case {
        bool begin, end, autoCert;
    };
    for (const Case& c : {Case{true, false, true}, Case{false, true, false}, Case{false, false, true}}) {
        SCOPED_TRACE(testing::Message() << c.begin << c.end << c.autoCert);
        page->CheckBoxBegin->setChecked(c.begin);
        page->CheckBoxEnd->setChecked(c.end);
        page->CheckBoxAutoCertNumber->setChecked(c.autoCert);
        // The archive button stores the path and both moment flags as "True"/"False". The flags
        // button below stores only AutoCertNumber.
        Click(page->ButtonArchSave);
        EXPECT_EQ(Common(QStringLiteral("ArjPath")), QStringLiteral("/mnt/копии"));
        EXPECT_EQ(Common(QStringLiteral("ArjBegin")),
                  c.begin ? QStringLiteral("True") : QStringLiteral("False"));
        EXPECT_EQ(Common(QStringLiteral("ArjEnd")), c.end ? QStringLiteral("True") : QStringLiteral("False"));
        Click(page->ButtonSaveFlags);
        EXPECT_EQ(Common(QStringLiteral("AutoCertNumber")),
                  c.autoCert ? QStringLiteral("True") : QStringLiteral("False"));
    }
    EXPECT_TRUE(EventsWithId(EventId::Error).isEmpty());
}

// ---- blocked mode ----

TEST_F(OptionsPage, InBlockedModeThePageShowsButSavesNothing) {
    SetOption(kCommon, QStringLiteral("ArjPath"), QStringLiteral("/arch"));
    SetOption(kCommon, QStringLiteral("ArjBegin"), QStringLiteral("True"));
    // Blocked mode takes effect when the actions are re-enabled, and the settings action stays
    // available so the page can still be viewed.
    BlockedMode = true;
    form->SetEnableActions();
    EXPECT_TRUE(form->aSettings->isEnabled());
    TfFormOptions* page = Open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->EditArchPath->text(), QStringLiteral("/arch"));
    EXPECT_TRUE(page->CheckBoxBegin->isChecked());
    for (QPushButton* b : {page->ButtonReferenceOk, page->ButtonArchSave, page->ButtonSaveFlags})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    // Cancel stays enabled because it only refills the edits from memory.
    EXPECT_TRUE(page->ButtonReferenceCancel->isEnabled());

    // Run directly, the handlers save nothing either.
    Type(page->EditReferenceMin, QStringLiteral("000005"));
    Type(page->EditReferenceMax, QStringLiteral("000009"));
    page->EditArchPath->setText(QStringLiteral("/other"));
    page->CheckBoxAutoCertNumber->setChecked(true);
    // The handlers are called directly, past the disabled buttons, to show that they refuse on
    // their own.
    page->ActionReferenceOkExecute();
    page->ActionArchSaveExecute();
    page->ActionSaveFlagsExecute();
    EXPECT_EQ(Common(QStringLiteral("ReferenceMin")), QStringLiteral("0"));
    EXPECT_EQ(Common(QStringLiteral("ArjPath")), QStringLiteral("/arch"));
    // An empty result means no AutoCertNumber row was ever written.
    EXPECT_EQ(Common(QStringLiteral("AutoCertNumber")), QString());
    // The in-memory value of 1 from SetUp is untouched.
    EXPECT_EQ(ReferenceMin, 1u);
    EXPECT_TRUE(EventsWithId(EventId::RangeChanged).isEmpty());
    EXPECT_TRUE(prompter.Calls().isEmpty());

    // Out of blocked mode the next showing switches the saves on again.
    BlockedMode = false;
    form->aListExecute();
    page = Open();
    EXPECT_TRUE(page->ButtonReferenceOk->isEnabled());
}

// ---- failed writes ----

// A settings write the database refuses is told to the administrator and changes nothing: no
// setting of the group, no range in force, no event of a changed range.
TEST_F(OptionsPage, AFailedWriteIsToldAndChangesNothing) {
    // These stored values are the baseline that must survive each refused write.
    SetOption(kCommon, QStringLiteral("ReferenceMin"), QStringLiteral("000001"));
    SetOption(kCommon, QStringLiteral("ReferenceMax"), QStringLiteral("000100"));
    SetOption(kCommon, QStringLiteral("ArjPath"), QStringLiteral("/old"));
    SetOption(kCommon, QStringLiteral("ArjBegin"), QStringLiteral("False"));
    SetOption(kCommon, QStringLiteral("ArjEnd"), QStringLiteral("True"));
    SetOption(kCommon, QStringLiteral("AutoCertNumber"), QStringLiteral("True"));
    TfFormOptions* page = Open();
    ASSERT_NE(page, nullptr);
    struct Case {
        const char* failing; // the parameter whose row the database refuses
        std::function<void()> save;
        QString message;
    };
    // Each case makes the database refuse one parameter of a different group: the range, the
    // archive settings, and the blank-number flag.
    const std::vector<Case> cases = {
        {"ReferenceMax",
         [&] {
             Type(page->EditReferenceMin, QStringLiteral("000200"));
             Type(page->EditReferenceMax, QStringLiteral("000300"));
             Click(page->ButtonReferenceOk);
         },
         QStringLiteral(
             "Диапазон номеров не сохранён: запись в базу данных не удалась. Действует прежний диапазон.")},
        {"ArjEnd",
         [&] {
             page->EditArchPath->setText(QStringLiteral("/new"));
             page->CheckBoxBegin->setChecked(true);
             Click(page->ButtonArchSave);
         },
         QStringLiteral("Настройки архива не сохранены: запись в базу данных не удалась.")},
        {"AutoCertNumber",
         [&] {
             page->CheckBoxAutoCertNumber->setChecked(false);
             Click(page->ButtonSaveFlags);
         },
         QStringLiteral("Параметр не сохранён: запись в базу данных не удалась.")},
    };
    const QStringList params = {"ReferenceMin", "ReferenceMax", "ArjPath",
                                "ArjBegin",     "ArjEnd",       "AutoCertNumber"};
    // All six values are compared after each case, so a group that kept any row of its partial
    // write, or a refusal that spilled into another group, shows up.
    QStringList before;
    for (const QString& param : params)
        before << Common(param);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        const QString name = QString::fromLatin1(c.failing);
        // The trigger compares ParamName with a blob literal of the name's UTF-16 code units in
        // host byte order, hex-encoded. For example, "ArjEnd" gives 12 bytes, which is 24 hex
        // digits.
        const QByteArray wide(reinterpret_cast<const char*>(name.utf16()), name.size() * 2);
        // raise(abort) makes the insert of that one parameter fail. That is how a refused disk
        // write is produced without touching the disk.
        dm->ASQLite3DBd.Exec(
            QStringLiteral("create trigger refuse before insert on Options when NEW.ParamName = "
                           "x'%1' begin select raise(abort, 'disk I/O error'); end")
                .arg(QString::fromLatin1(wide.toHex())));
        prompter.Clear();
        ClearEvents();
        c.save();
        // The trigger is dropped right after the save, so the reads below succeed and the next
        // case can create one with the same name.
        dm->ASQLite3DBd.Exec(QStringLiteral("drop trigger refuse"));
        EXPECT_EQ(prompter.TextsOf(PromptKind::MessageBox), QStringList{c.message});
        QStringList after;
        for (const QString& param : params)
            after << Common(param);
        EXPECT_EQ(after, before);
        // The in-memory range from SetUp must stay in force after a refused range write.
        EXPECT_EQ(ReferenceMin, 1u);
        EXPECT_EQ(ReferenceMax, 100u);
        EXPECT_TRUE(EventsWithId(EventId::RangeChanged).isEmpty());
        // Each failed write is logged exactly once as a database operation event.
        EXPECT_EQ(EventsWithId(EventId::DatabaseOperation).size(), 1);
    }
}

} // namespace
