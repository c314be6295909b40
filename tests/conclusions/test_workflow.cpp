// The status workflow of the list page inside the main window: the questions asked, the status,
// links and comment stored, the events in their order, and the page shown or the editor mode
// opened, for each action over the statuses and answers; the new project's insert record; the
// refusals of handlers whose action is off; the failures of the dialog library, of the number
// range, of the template and of the database; and the blank question dialog itself.

#include "ConclusionRows.h"
#include "DataFixture.h"
#include "EditorFixture.h"
#include "MainWindowFixture.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "uDataQV.h"
#include "uFormDlgPaper.h"
#include "uFormList.h"
#include "uFormMain.h"

#include "DialogScript.h"
#include "PvDialogs.h"
#include "Statement.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

using platform::PromptKind;
using platform::sqlite::Statement;
using qvtest::ConclusionRow;
using qvtest::kMe;
using qvtest::kOther;
using qvtest::Utf16Le;

namespace {

// A page of the main window made by its factory: records when it is shown.
class StandInPage : public QWidget {
public:
    // Keeps the callback and runs it after every show event, so the fixture's step list records
    // each time a factory-made page becomes visible, in the order the pages were shown.
    StandInPage(QWidget* parent, std::function<void()> shown) : QWidget(parent), shown_(std::move(shown)) {}

protected:
    // The base handler runs first, then the callback. A page shown twice adds two steps, so an
    // expected step list also counts the showings.
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        shown_();
    }

private:
    // Called unconditionally on each show. Both factories in this fixture pass a lambda that
    // appends to the fixture's steps.
    std::function<void()> shown_;
};

// What a status dialog of the library was asked.
struct CommentAsked {
    // Filled from the "caption" key of a record entry the dialog script wrote for one
    // ShowDlgComment call.
    QString caption;
    QString prompt;
    QString okCaption;
    QString cancelCaption;
    // The comment the dialog offered for editing, read from the record's "comment" key. The table
    // test expects the conclusion's stored comment here.
    QString offered;
    // Read with QJsonValue::toInt, which gives 0 when the key is absent or not a number. The table
    // test expects 1 for every comment dialog.
    int mode = 0;
};

class Workflow : public qvtest::MainWindowFixture {
protected:
    // The name given to the base fixture identifies this test program to it.
    Workflow() : MainWindowFixture("test_workflow") {}

    // Order matters: the base fixture must be up before the library path, the script and the page
    // factories are installed. A fatal failure there ends the setup early, with nothing of this
    // fixture half built.
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The dialog script keeps its queued answers and its record in this directory, so without
        // it no comment dialog could be scripted.
        ASSERT_TRUE(scriptDir.isValid());
        // Points the dialog loader at the library built for the tests; the failure tests swap this
        // path and restore it after each action.
        platform::pvdialogs::SetLibraryPathForTests(QStringLiteral(PVDIALOGS_LIBRARY));
        script = std::make_unique<platform::pvdialogs::DialogScript>(scriptDir.path());

        MainFormParts() = {};
        // The step text carries EditMode as it is when the page is shown. For example, a duplicate
        // sets mode 4 before showing the editor, giving "editor 4".
        MainFormParts().FormEdit = [this](TMainServices& main) -> QWidget* {
            auto* page = new StandInPage(main.PageArea(),
                                         [this] { steps << QStringLiteral("editor %1").arg(EditMode); });
            page->setObjectName(QStringLiteral("FormEdit"));
            return page;
        };
        MainFormParts().fFormPrint = [this](TMainServices& main) -> QWidget* {
            auto* page = new StandInPage(main.PageArea(), [this] { steps << QStringLiteral("print"); });
            page->setObjectName(QStringLiteral("fFormPrint"));
            auto* button = new QToolButton(page);
            button->setObjectName(QStringLiteral("sbCert"));
            QObject::connect(button, &QToolButton::clicked, [this] { steps << QStringLiteral("sbCert"); });
            return page;
        };

        // Answers the blank question as queued; one that comes unasked is answered No.
        dialogWatch.setInterval(5);
        // Every 5 ms the timer looks for a visible blank-question dialog as the active modal
        // widget. It records its number text, keeps a guarded pointer to it and presses the queued
        // button.
        QObject::connect(&dialogWatch, &QTimer::timeout, [this] {
            auto* d = qobject_cast<TFormDlgPaper*>(QApplication::activeModalWidget());
            // The active modal widget may be another dialog or a blank dialog not yet shown. Such
            // ticks do nothing and the next tick tries again.
            if (d == nullptr || !d->isVisible())
                return;
            // Panel2 holds the number question, e.g. "№1000001?" for blank 1000001.
            papers << d->Panel2->text();
            paperDialogs << d;
            // The answers are used front first. When the queue is empty the answer stays No, and
            // the table's check that no answers are left shows how many were used.
            int answer = mrNo;
            if (!paperAnswers.empty()) {
                answer = paperAnswers.front();
                paperAnswers.erase(paperAnswers.begin());
            }
            (answer == mrYes ? d->ButtonYes : d->ButtonNo)->click();
        });
        dialogWatch.start();
    }

    // The timer stops before the window is destroyed, so it cannot press buttons while the form is
    // torn down. The form goes before the factories that made its pages, and the library path is
    // reset before the base fixture ends.
    void TearDown() override {
        dialogWatch.stop();
        form.reset();
        MainFormParts() = {};
        script.reset();
        platform::pvdialogs::SetLibraryPathForTests(QString());
        MainWindowFixture::TearDown();
    }

    // The main window shown with the list page; the list opened as the start-up opens it.
    void ShowPage() {
        // ShowMainWindow may stop with a fatal assertion. This turns it into a fatal failure here,
        // so the page is not taken from a window that was never shown.
        ASSERT_NO_FATAL_FAILURE(ShowMainWindow());
        // The list page is the global form the main window created, not one owned by the fixture.
        page = FormList;
        // Lets the data module ask the main form to recompute its enabled actions whenever its
        // data changes state.
        dm->OnSetEnableActions = [this] { form->SetEnableActions(); };
        Reopen();
    }
    // Runs the list action, closes the list query and reopens it through the "my only" handler, as
    // the start-up does. It then recomputes which actions are enabled and lets posted events run,
    // so rows added since the last opening become visible.
    void Reopen() {
        form->aListExecute();
        dm->ASQM.Close();
        page->aMyOnlyExecute();
        form->SetEnableActions();
        QCoreApplication::processEvents();
    }
    // Moves the list cursor to the row with this id and fails the test, naming the id, when no
    // such row is open. Enabled actions depend on the current row, so they are recomputed after
    // the move.
    void Goto(int64_t id) {
        ASSERT_TRUE(dm->ASQM.Locate(QStringLiteral("id"), QVariant::fromValue<qint64>(id))) << id;
        form->SetEnableActions();
    }
    // Forgets what the earlier steps asked and wrote.
    void Forget() {
        // Also deletes the script's record file, so CommentsAsked sees only the dialogs shown
        // after this call.
        prompter.Clear();
        ClearEvents();
        QFile::remove(script->RecordPath());
        steps.clear();
        papers.clear();
        paperDialogs.clear();
        paperAnswers.clear();
    }

    // The row's serial equals its id, and its last date is that many days before the test day. For
    // example, row 1 is dated one day earlier and row 2 two days earlier.
    void Row(int64_t id, int64_t status, const QString& expert = kMe) {
        ConclusionRow r = qvtest::RowWithSerial(id, id, status);
        r.Expert = expert;
        r.LastDate = qvtest::TestToday() - id;
        Add(r);
    }
    // Runs raw SQL on the data module's database with no result. It is used to empty tables and to
    // add rows and triggers.
    void Exec(const QString& sql) { dm->ASQLite3DBd.Exec(sql); }
    // Deletes the option for every user, so a case that saves no value runs with the program's
    // default.
    void ForgetOption(const QString& name) {
        Statement s(dm->ASQLite3DBd, QStringLiteral("delete from Options where ParamName = :name"));
        s.BindWide(QStringLiteral(":name"), name);
        s.Execute();
    }
    // The column name is pasted into the SQL text while the value is bound as UTF-8. Stored then
    // reports the link as "text:…", e.g. "text:4005000002".
    void SetLink(int64_t id, const char* column, const QByteArray& value) {
        Statement s(dm->ASQLite3DBd,
                    QStringLiteral("update mcod set %1 = :v where id = :id").arg(QLatin1String(column)));
        s.BindUtf8(QStringLiteral(":v"), value);
        s.BindInt64(QStringLiteral(":id"), id);
        s.Execute();
    }
    // The comment is bound as wide text, and Stored reports it as "blob:" followed by the decoded
    // text, matching how the program itself stores comments.
    void SetComment(int64_t id, const QString& comment) {
        Statement s(dm->ASQLite3DBd, QStringLiteral("update mcod set comment = :v where id = :id"));
        s.BindWide(QStringLiteral(":v"), comment);
        s.BindInt64(QStringLiteral(":id"), id);
        s.Execute();
    }
    // One column of a row of mcod: "NULL", "int:<n>", "text:<utf-8>" or "blob:<UTF-16LE text>";
    // "missing" without the row.
    QString Stored(int64_t id, const QString& column) {
        // The column name is pasted into the SQL unescaped. Callers pass only fixed column names.
        Statement s(dm->ASQLite3DBd, QStringLiteral("select %1 from mcod where id = :id").arg(column));
        s.BindInt64(QStringLiteral(":id"), id);
        if (!s.Step())
            return QStringLiteral("missing");
        if (s.ColumnIsNull(0))
            return QStringLiteral("NULL");
        // Anything that is neither integer nor blob, such as text, falls to the "text:" form.
        switch (s.ColumnType(0)) {
        case platform::sqlite::StorageClass::Integer:
            return QStringLiteral("int:") + QString::number(s.ColumnInt64(0));
        case platform::sqlite::StorageClass::Blob:
            return QStringLiteral("blob:") + s.ColumnWide(0);
        default:
            return QStringLiteral("text:") + s.ColumnText(0);
        }
    }
    // Gives an empty array both when the row is absent and when the value is empty, so callers
    // compare it with a known non-empty value.
    QByteArray StoredBytes(int64_t id, const QString& column) {
        Statement s(dm->ASQLite3DBd, QStringLiteral("select %1 from mcod where id = :id").arg(column));
        s.BindInt64(QStringLiteral(":id"), id);
        return s.Step() ? s.ColumnBytes(0) : QByteArray();
    }
    // Gives -1 when the query returns no row, which cannot be mistaken for a count of 0.
    int64_t Count(const QString& sql) {
        Statement s(dm->ASQLite3DBd, sql);
        return s.Step() ? s.ColumnInt64(0) : -1;
    }
    // Keeps the order the events were written in, so tests can check their sequence as well as
    // their presence.
    QList<uint32_t> EventIds() {
        QList<uint32_t> ids;
        for (const auto& e : Events())
            ids << e.eventId;
        return ids;
    }
    // The comment dialogs the library showed.
    QList<CommentAsked> CommentsAsked() {
        QList<CommentAsked> asked;
        // Every recorded call must be ShowDlgComment and must have met a queued answer. An entry
        // flagged "unexpected" is a dialog the test did not plan for.
        for (const QJsonObject& o : script->Record()) {
            EXPECT_EQ(o[QStringLiteral("routine")].toString(), QStringLiteral("ShowDlgComment"));
            EXPECT_FALSE(o[QStringLiteral("unexpected")].toBool()) << "a dialog with no answer";
            asked << CommentAsked{
                o[QStringLiteral("caption")].toString(),   o[QStringLiteral("prompt")].toString(),
                o[QStringLiteral("okCaption")].toString(), o[QStringLiteral("cancelCaption")].toString(),
                o[QStringLiteral("comment")].toString(),   o[QStringLiteral("mode")].toInt()};
        }
        return asked;
    }
    // Queues one answer for the next comment dialog. In the tables, result 1 confirms the change
    // and 0 cancels it, and the comment is what the user typed.
    void AnswerComment(int result, const QString& comment) {
        script->Answer({{QStringLiteral("routine"), QStringLiteral("ShowDlgComment")},
                        {QStringLiteral("result"), result},
                        {QStringLiteral("comment"), comment}});
    }
    // The texts of the message boxes asked since the last Forget, in asking order.
    QStringList BoxTexts() { return prompter.TextsOf(PromptKind::MessageBox); }

    QTemporaryDir scriptDir;
    std::unique_ptr<platform::pvdialogs::DialogScript> script;
    TFormList* page = nullptr;
    QTimer dialogWatch;
    // Answers for the blank question, mrYes or mrNo, used from the front by the dialog timer.
    std::vector<int> paperAnswers;
    QStringList papers;
    // Guarded pointers become null when a dialog is deleted, which lets a test check that the
    // blank dialog is freed after its answer.
    QList<QPointer<TFormDlgPaper>> paperDialogs;
    QStringList steps;
};

// A list action as a plain function for the tables of cases. The tables hold these rather than
// pointers to member functions: GCC's vptr check (the sanitizer build) misreads a call through a
// pointer to member function held in a table, taking a wrong address for the fixture and reading
// outside the heap block it lands in.
template <void (TFormList::*Action)()> void Act(TFormList& list) {
    (list.*Action)();
}

// The issue warning. It is asked with Yes and Cancel buttons after a Yes to the blank question, or
// directly when DlgPaper is off.
const QString kIssueWarning =
    QString::fromUtf8("Внимание, в выданный документ уже невозможно будет внести изменения!");
// The fixed head of every comment-dialog prompt. Its trailing CR LF joins it to the tail that
// follows.
const QString kNoReturn =
    QString::fromUtf8("Отменить изменение статуса документа уже не получится. Подтверждаете операцию?\r\n");
// The prompt tail for every comment dialog except the annulment, which has its own tail.
const QString kCommentHere = QString::fromUtf8("Здесь же можно ввести комментарий (если необходимо).");
// The only message expected when the number range has no free reference number.
const QString kRangeMessage = QString::fromUtf8("Администратор должен задать АРМу новый диапазон номеров");

// ---------------------------------------------------------------------------------------------
// The workflow over actions, statuses and answers

TEST_F(Workflow, EachActionAsksChangesLogsAndOpensAsItsAnswersSay) {
    using Handler = void (*)(TFormList&);
    // One row of the table: the action, the starting state of conclusion 1, the queued answers,
    // and everything expected afterwards.
    struct Case {
        const char* name;
        Handler action;
        int64_t status;                // of conclusion 1, the current one (its comment "старый")
        const char* dlgPaper;          // the user's setting DlgPaper; nullptr: none
        std::vector<int> paperAnswers; // answers to the blank question
        std::vector<int> boxes;        // answers to the message boxes
        std::optional<int> dialog;     // the comment dialog's result; nullopt: not asked
        QString caption;               // its caption and OK caption
        QString okCaption;
        QStringList asked;    // texts of the message boxes
        int papersAsked;      // blank questions
        int64_t statusAfter;  // of conclusion 1
        QString commentAfter; // of conclusion 1
        QString goInstead2;   // link of conclusion 2 (annulled, ReferenceNo 4005000002)
        QList<uint32_t> events;
        QStringList steps;
    };
    // The old comment as Stored reports it after SetComment wrote it as wide text.
    const QString kept = QStringLiteral("blob:") + QString::fromUtf8("старый");
    // The emoji takes a surrogate pair in UTF-16, so the byte check below also covers characters
    // outside the basic plane.
    const QString typed = QString::fromUtf8("Новый комментарий 😀 ёж");
    const QString typedStored = QStringLiteral("blob:") + typed;
    // The reference number named in this box is that of conclusion 1, built from its serial 1.
    const QString kDelete = QString::fromUtf8("Вы действительно хотите удалить документ 4005000001?");
    // Stored reports a link as NULL when unset and as text otherwise. Only the issue in place
    // links row 2 to conclusion 1's number.
    const QString noLink = QStringLiteral("NULL");
    const QString linked = QStringLiteral("text:4005000001");
    using namespace platform;
    // The captions the comment dialog is expected to carry for each action; the OK captions are
    // listed in the table itself.
    const QString badPaper = QString::fromUtf8("Комментарий к испорченному бланку");
    const QString annul = QString::fromUtf8("Основание для аннулирования");
    const QString dup = QString::fromUtf8("Комментарий к выданному дубликату");
    const QString instead = QString::fromUtf8("Комментарий к выданному взамен");
    // clang-format off
    const Case cases[] = {
        {"issue: blank yes, warning yes", Act<&TFormList::aCompleteExecute>, 6, nullptr, {mrYes}, {IDYES}, {}, {}, {},
         {kIssueWarning}, 1, 7, kept, noLink, {EventId::StatusChanged}, {"print", "sbCert"}},
        {"issue: blank no", Act<&TFormList::aCompleteExecute>, 6, nullptr, {mrNo}, {}, {}, {}, {}, {}, 1, 6, kept,
         noLink, {}, {}},
        {"issue: warning cancelled", Act<&TFormList::aCompleteExecute>, 6, nullptr, {mrYes}, {IDCANCEL}, {}, {}, {},
         {kIssueWarning}, 1, 6, kept, noLink, {}, {}},
        {"issue: DlgPaper False asks only the warning", Act<&TFormList::aCompleteExecute>, 6, "False", {}, {IDYES}, {},
         {}, {}, {kIssueWarning}, 0, 7, kept, noLink, {EventId::StatusChanged}, {"print", "sbCert"}},
        {"issue: DlgPaper True asks the blank", Act<&TFormList::aCompleteExecute>, 6, "True", {mrNo}, {}, {}, {}, {}, {},
         1, 6, kept, noLink, {}, {}},
        {"issue: unreadable DlgPaper counts as on", Act<&TFormList::aCompleteExecute>, 6, "abc", {mrNo}, {}, {}, {}, {},
         {}, 1, 6, kept, noLink, {}, {}},
        {"spoiled blank confirmed", Act<&TFormList::aBadPaperExecute>, 7, nullptr, {}, {}, 1, badPaper,
         QString::fromUtf8("Испортить"), {}, 0, 8, typedStored, noLink, {EventId::StatusChanged}, {}},
        {"spoiled blank of a duplicate cancelled", Act<&TFormList::aBadPaperExecute>, 10, nullptr, {}, {}, 0, badPaper,
         QString::fromUtf8("Испортить"), {}, 0, 10, kept, noLink, {}, {}},
        {"annulment of an issue in place confirmed", Act<&TFormList::aCancelExecute>, 11, nullptr, {}, {}, 1, annul,
         QString::fromUtf8("Аннулировать"), {}, 0, 9, typedStored, noLink, {EventId::StatusChanged}, {}},
        {"annulment cancelled", Act<&TFormList::aCancelExecute>, 7, nullptr, {}, {}, 0, annul,
         QString::fromUtf8("Аннулировать"), {}, 0, 7, kept, noLink, {}, {}},
        {"duplicate confirmed", Act<&TFormList::aDuplicateExecute>, 7, nullptr, {}, {}, 1, dup,
         QString::fromUtf8("Выдать дубликат"), {}, 0, 7, kept, noLink, {EventId::StatusChanged},
         {"print", "sbCert", "editor 4"}},
        {"duplicate cancelled still opens the editor", Act<&TFormList::aDuplicateExecute>, 7, nullptr, {}, {}, 0, dup,
         QString::fromUtf8("Выдать дубликат"), {}, 0, 7, kept, noLink, {}, {"editor 4"}},
        {"in place of an annulled one: project", Act<&TFormList::aInsteadExecute>, 9, nullptr, {}, {}, {}, {}, {}, {}, 0,
         9, kept, noLink, {}, {"editor 7"}},
        {"in place: issue confirmed", Act<&TFormList::aInsteadExecute>, 12, nullptr, {}, {}, 1, instead,
         QString::fromUtf8("Выдать взамен"), {}, 0, 11, typedStored, linked, {EventId::StatusChanged},
         {"print", "sbCert"}},
        {"in place: issue cancelled", Act<&TFormList::aInsteadExecute>, 12, nullptr, {}, {}, 0, instead,
         QString::fromUtf8("Выдать взамен"), {}, 0, 12, kept, noLink, {}, {}},
        {"template", Act<&TFormList::aTemplExecute>, 7, nullptr, {}, {}, {}, {}, {}, {}, 0, 7, kept, noLink, {},
         {"editor 3"}},
        {"new", Act<&TFormList::aNewExecute>, 7, nullptr, {}, {}, {}, {}, {}, {}, 0, 7, kept, noLink, {}, {"editor 1"}},
        {"delete a project: yes", Act<&TFormList::aDeleteExecute>, 6, nullptr, {}, {IDYES}, {}, {}, {}, {kDelete}, 0, -1,
         QStringLiteral("missing"), noLink, {EventId::ConclusionDeleted}, {}},
        {"delete a project in place: no", Act<&TFormList::aDeleteExecute>, 12, nullptr, {}, {IDNO}, {}, {}, {},
         {kDelete}, 0, 12, kept, noLink, {}, {}},
    };
    // clang-format on
    Row(1, 6);
    // Conclusion 1 exists before the window opens, so the list has a current row from the start.
    ShowPage();
    // Each case starts from an empty conclusion table and no DlgPaper option, so nothing one case
    // writes reaches the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exec(QStringLiteral("delete from mcod"));
        ForgetOption(QStringLiteral("DlgPaper"));
        // A null setting leaves the option absent, which tests the default. Per the cases, both an
        // absent option and "abc" ask the blank question like "True".
        if (c.dlgPaper)
            dm->SaveOption(kMe, QStringLiteral("DlgPaper"), QString::fromUtf8(c.dlgPaper));
        Row(1, c.status);
        SetComment(1, QString::fromUtf8("старый"));
        // Conclusion 2 is annulled (status 9). It must keep that status in every case and is the
        // one an issue in place links to.
        Row(2, 9);
        // A project in place (status 12) is linked through goCancel to the number of the annulled
        // conclusion 2.
        if (c.status == 12)
            SetLink(1, "goCancel", "4005000002");
        // The new rows are visible only after the list is reopened; Goto then makes conclusion 1
        // current.
        Reopen();
        Goto(1);
        // Reset so the "editor N" step and EditMode show only the mode this action set.
        EditMode = 0;
        // Clears after the setup, so the setup's own writes are not counted among the action's
        // questions and events.
        Forget();
        paperAnswers = c.paperAnswers;
        // The message-box answers are used in the order the boxes are asked.
        for (int b : c.boxes)
            prompter.AnswerMessageBox(b);
        if (c.dialog)
            AnswerComment(*c.dialog, typed);

        c.action(*page);
        // Lets posted events run, such as a page being shown, before the results are checked.
        QCoreApplication::processEvents();

        EXPECT_EQ(BoxTexts(), c.asked);
        EXPECT_TRUE(prompter.Unexpected().isEmpty());
        // No answer may be left over: each queued answer must have met its question, and no
        // question may have gone unanswered.
        EXPECT_EQ(prompter.PendingAnswers(), 0);
        EXPECT_TRUE(paperAnswers.empty()) << "blank answers left";
        EXPECT_EQ(papers.size(), c.papersAsked);
        if (c.papersAsked) {
            // The blank question names conclusion 1's blank, 1000001, padded to seven digits after
            // the number sign.
            EXPECT_EQ(papers.value(0), QString::fromUtf8("№1000001?"));
        }
        const QList<CommentAsked> asked = CommentsAsked();
        EXPECT_EQ(script->PendingAnswers(), 0);
        // Fatal on mismatch, so asked[0] is read only when exactly one comment dialog was shown.
        ASSERT_EQ(asked.size(), c.dialog ? 1 : 0);
        if (c.dialog) {
            EXPECT_EQ(asked[0].caption, c.caption);
            EXPECT_EQ(asked[0].okCaption, c.okCaption);
            EXPECT_EQ(asked[0].cancelCaption, QString::fromUtf8("Отменить"));
            EXPECT_EQ(asked[0].mode, 1);
            EXPECT_EQ(asked[0].offered, QString::fromUtf8("старый"));
            // The annulment ends its prompt with its own request for a reason; every other comment
            // dialog ends with kCommentHere.
            const QString tail =
                c.action == Act<&TFormList::aCancelExecute>
                    ? QString::fromUtf8("Вы можете ввести текст, обосновывающий аннулирование.")
                    : kCommentHere;
            EXPECT_EQ(asked[0].prompt, kNoReturn + tail);
        }
        // A status of -1 in the table means the row was deleted, so Stored reports it missing.
        EXPECT_EQ(Stored(1, QStringLiteral("status")), c.statusAfter < 0
                                                           ? QStringLiteral("missing")
                                                           : QStringLiteral("int:%1").arg(c.statusAfter));
        EXPECT_EQ(Stored(1, QStringLiteral("comment")), c.commentAfter);
        // Whatever the action, conclusion 2 stays annulled, and only the issue in place writes its
        // goInstead link.
        EXPECT_EQ(Stored(2, QStringLiteral("status")), QStringLiteral("int:9"));
        EXPECT_EQ(Stored(2, QStringLiteral("goInstead")), c.goInstead2);
        EXPECT_EQ(EventIds(), c.events);
        EXPECT_EQ(steps, c.steps);
        // No error may have been logged; on failure the logged places are printed, joined by
        // semicolons.
        EXPECT_TRUE(ErrorPlaces().isEmpty()) << ErrorPlaces().join(QStringLiteral("; ")).toStdString();
        // For the certificate step reached by an action other than the issue, the preview must
        // return to the list page.
        if (c.steps.contains(QStringLiteral("sbCert")) && c.action != Act<&TFormList::aCompleteExecute>) {
            EXPECT_EQ(PreviewReturnPage, page);
        }
        // A comment typed into the dialog is stored as wide text.
        if (c.commentAfter == typedStored) {
            // Checks the raw bytes, so the typed comment is known to be stored as UTF-16LE and not
            // only to read back the same.
            EXPECT_EQ(StoredBytes(1, QStringLiteral("comment")), Utf16Le(typed));
        }
        // The duplicate's record carries the typed comment to the editor's save.
        if (c.action == Act<&TFormList::aDuplicateExecute> && c.dialog == 1) {
            // Parameter 18 of the insert record is where the duplicate's comment waits for the
            // editor's save.
            EXPECT_EQ(GetParamAsWide(dm->QueryInsM.Params()[18]), typed);
        }
    }
}

// The status event names the user, the status and the numbers of the changed conclusion.
TEST_F(Workflow, IssueInPlaceStoresStatusLinkAndEventOfTheCurrentConclusion) {
    // A project in place (12) whose goCancel link names conclusion 2, which is annulled.
    Row(1, 12);
    SetLink(1, "goCancel", "4005000002");
    Row(2, 9);
    Row(3, 9); // another annulled conclusion keeps its link empty
    ShowPage();
    Goto(1);
    Forget();
    AnswerComment(1, QString::fromUtf8("взамен"));
    // One confirmed comment dialog changes status 12 to 11, links conclusion 2 back to conclusion
    // 1 and logs the change.
    page->aInsteadExecute();
    // The mode is set to 6, although the table's case for status 12 shows only the print page and
    // its certificate button.
    EXPECT_EQ(EditMode, 6);
    EXPECT_EQ(Stored(1, QStringLiteral("status")), QStringLiteral("int:11"));
    // The project's own link to the annulled conclusion stays as it was.
    EXPECT_EQ(Stored(1, QStringLiteral("goCancel")), QStringLiteral("text:4005000002"));
    EXPECT_EQ(Stored(2, QStringLiteral("goInstead")), QStringLiteral("text:4005000001"));
    EXPECT_EQ(Stored(3, QStringLiteral("goInstead")), QStringLiteral("NULL"));
    // Exactly one status event. Its strings give the user, the new status as text and conclusion
    // 1's reference number with its blank number.
    const auto events = EventsWithId(EventId::StatusChanged);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].strings,
              (QStringList{kMe, QStringLiteral("11"), QString::fromUtf8("4005000001 бланк 1000001")}));
    // The list stands on the changed conclusion.
    EXPECT_EQ(dm->ASQM.FieldByName(QStringLiteral("id"))->AsLargeInt(), 1);
}

// ---------------------------------------------------------------------------------------------
// Issue: the checks read the current conclusion, not what an earlier operation left

TEST_F(Workflow, IssueChecksTheCurrentConclusionWhateverTheInsertRecordHeld) {
    // Each case sets the date of field 10 of conclusion 1; field 9 is dated today.
    struct Case {
        const char* name;
        int64_t date10; // of the conclusion; field 9 is dated today
        bool issued;
    };
    // A field-10 date one day after field 9 breaks the date rule, so the issue must be refused.
    const Case cases[] = {
        {"consistent conclusion", qvtest::TestToday(), true},
        {"its field 10 is later than field 9", qvtest::TestToday() + 1, false},
    };
    // With DlgPaper off no blank question is asked, so the issue warning is the first box.
    dm->SaveOption(kMe, QStringLiteral("DlgPaper"), QStringLiteral("False"));
    Row(1, 6);
    ShowPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exec(QStringLiteral("delete from mcod"));
        // The row is rebuilt with its own comment "свой", which the issue must keep whatever the
        // insert record holds.
        ConclusionRow r = qvtest::RowWithSerial(1, 1, 6);
        r.Expert = kMe;
        r.date10 = c.date10;
        r.comment = QString::fromUtf8("свой");
        Add(r);
        Reopen();
        Goto(1);
        Forget();
        // An earlier operation left values that would refuse the issue, and another comment.
        qvtest::FillWithMarkers(dm->QueryInsM.Params());
        // Parameter 18 is the comment slot of the insert record, filled here with another comment
        // that must not reach conclusion 1.
        SetParamFromWide(QString::fromUtf8("чужой"), dm->QueryInsM.Params()[18]);
        // Yes to the issue warning. In the refused case a second box reports the finding and is
        // answered No.
        prompter.AnswerMessageBox(platform::IDYES);
        if (!c.issued)
            prompter.AnswerMessageBox(platform::IDNO);
        page->aCompleteExecute();
        EXPECT_EQ(Stored(1, QStringLiteral("status")),
                  c.issued ? QStringLiteral("int:7") : QStringLiteral("int:6"));
        EXPECT_EQ(Stored(1, QStringLiteral("comment")), QStringLiteral("blob:") + QString::fromUtf8("свой"));
        const QStringList boxes = BoxTexts();
        ASSERT_EQ(boxes.size(), c.issued ? 1 : 2);
        EXPECT_EQ(boxes[0], kIssueWarning);
        // The warning offers Yes and Cancel with a warning icon.
        EXPECT_EQ(prompter.CallsOf(PromptKind::MessageBox)[0].flags,
                  platform::MB_YESCANCEL | platform::MB_ICONWARNING);
        if (!c.issued) {
            EXPECT_TRUE(boxes[1].contains(QString::fromUtf8("дата поля 10 не должна превышать дату поля 9")));
            // Two carriage returns in the report mean it lists a single finding.
            EXPECT_EQ(boxes[1].count(QStringLiteral("\r")), 2) << "one finding only";
        }
        // The print page and certificate appear only when the issue went through.
        EXPECT_EQ(steps, (c.issued ? QStringList{"print", "sbCert"} : QStringList{}));
    }
}

// ---------------------------------------------------------------------------------------------
// New project

TEST_F(Workflow, NewProjectFillsTheInsertRecordWithAProvisionalNumber) {
    // The AutoCertNumber setting of the common user and the blank number the new project is
    // expected to get.
    struct Case {
        const char* autoCert; // nullptr: no setting
        int64_t paperNo;
    };
    // The newest blank is 1000003, so the default and "True" both give 1000004, while "False"
    // leaves the blank number 0.
    const Case cases[] = {{nullptr, 1000004}, {"True", 1000004}, {"False", 0}};
    // Chamber 7 with reference range 15 to 40. The expected reference number carries the chamber
    // and serial 15, the lowest in range, because serial 3 is below the range.
    ChamberCode = 7;
    ChamberName = QString::fromUtf8("Палата номер семь");
    ReferenceMin = 15;
    ReferenceMax = 40;
    Row(3, 7); // the newest conclusion, blank 1000003; serial 3 lies outside the range
    ShowPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.autoCert ? c.autoCert : "(none)");
        ForgetOption(QStringLiteral("AutoCertNumber"));
        // The setting is saved under COMMON_USER rather than under the current user.
        if (c.autoCert)
            dm->SaveOption(QStringLiteral("COMMON_USER"), QStringLiteral("AutoCertNumber"),
                           QString::fromUtf8(c.autoCert));
        // Reopens the list, so each case starts from the same list state.
        form->aListExecute();
        Forget();
        // Markers in every parameter expose any slot the new project leaves unwritten, since a
        // marker would show in the described values.
        qvtest::FillWithMarkers(dm->QueryInsM.Params());
        page->aNewExecute();
        using namespace qvtest;
        const int64_t today = TestToday();
        // The first 24 parameters in order, as DescribedAll describes them. Several of them carry
        // the test day, and the chamber name is wide text.
        QStringList expected = {Int(4),         Int(6),
                                Int(c.paperNo), Text("4007XX000015"),
                                Int(4),         Int(15),
                                Int(today),     Text(kMe),
                                Null(),         Null(),
                                Null(),         Text(""),
                                Int(today),     Wide(ChamberName),
                                Text(""),       Int(today),
                                Int(0),         Text(""),
                                Null(),         Null(),
                                Null(),         Null(),
                                Null(),         Int(today)};
        // The last ten parameters all hold 10, making 34 parameters in all.
        for (int k = 0; k < 10; ++k)
            expected << Int(10);
        EXPECT_EQ(DescribedAll(dm->QueryInsM.Params()), expected);
        EXPECT_EQ(EditMode, 1);
        EXPECT_EQ(steps, QStringList{"editor 1"});
        // A new project asks nothing: no box and no dialog.
        EXPECT_TRUE(prompter.Calls().isEmpty());
    }
}

// ---------------------------------------------------------------------------------------------
// No number free, a template that cannot be filled

TEST_F(Workflow, NoEditorOpensWhenTheRangeIsUsedUp) {
    using Handler = void (*)(TFormList&);
    // Each case names an action that needs a new reference number and the status that enables it.
    struct Case {
        const char* name;
        Handler action;
        int64_t status;
    };
    const Case cases[] = {
        {"new", Act<&TFormList::aNewExecute>, 7},
        {"template", Act<&TFormList::aTemplExecute>, 7},
        {"duplicate", Act<&TFormList::aDuplicateExecute>, 7},
        {"project in place", Act<&TFormList::aInsteadExecute>, 9},
    };
    // The range holds serial 1 only, and conclusion 1 already uses it, so no number is free.
    ReferenceMin = 1;
    ReferenceMax = 1;
    Row(1, 7);
    ShowPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exec(QStringLiteral("delete from mcod"));
        Row(1, c.status);
        Reopen();
        Goto(1);
        Forget();
        c.action(*page);
        // The range message is the only question. No comment dialog is shown, not even for the
        // duplicate, and no editor opens.
        EXPECT_EQ(BoxTexts(), QStringList{kRangeMessage});
        EXPECT_TRUE(steps.isEmpty());
        EXPECT_TRUE(script->Record().isEmpty()) << "no comment asked";
        EXPECT_EQ(dm->ASQM.Tag, 0);
        // Still a single row, so nothing was inserted.
        EXPECT_EQ(Count(QStringLiteral("select count(*) from mcod")), 1);
    }
}

TEST_F(Workflow, TemplateThatFailsOpensNoEditor) {
    // A spoiled blank whose reference number holds no serial: the copy cannot be numbered.
    ConclusionRow r = qvtest::RowWithSerial(1, 1, 8);
    // No serial can be read from this reference number, so the template cannot number its copy.
    r.ReferenceNo = "4005ABCDEF";
    r.Expert = kMe;
    Add(r);
    ShowPage();
    Goto(1);
    Forget();
    page->aTemplExecute();
    EXPECT_EQ(dm->ASQM.Tag, 0);
    EXPECT_TRUE(steps.isEmpty());
    // The failure is logged once, at the data module's Template routine, with the user in
    // brackets.
    EXPECT_EQ(ErrorPlaces(),
              QStringList{QStringLiteral("[") + kMe + QStringLiteral("]uDataQV.TDM.Template")});
}

// ---------------------------------------------------------------------------------------------
// Deletion

TEST_F(Workflow, DeletionRemovesGoodsAndExpertiseAfterItsEvent) {
    // Two projects, each with one goods row and one expertise row, so the check can see that only
    // the deleted conclusion's rows go.
    Row(1, 6);
    Row(2, 6);
    for (int64_t id : {1, 2}) {
        qvtest::InsertGoods(dm->ASQLite3DBd, id, QString::fromUtf8("товар"));
        Exec(QStringLiteral("insert into expertise (idM, de, nume) values (%1, 45000, 'A-1')").arg(id));
    }
    ShowPage();
    Goto(1);
    Forget();
    prompter.AnswerMessageBox(platform::IDYES);
    page->aDeleteExecute();
    const auto calls = prompter.CallsOf(PromptKind::MessageBox);
    ASSERT_EQ(calls.size(), 1);
    // The delete question offers Yes and No with a warning icon.
    EXPECT_EQ(calls[0].flags, platform::MB_YESNO | platform::MB_ICONWARNING);
    EXPECT_EQ(Stored(1, QStringLiteral("id")), QStringLiteral("missing"));
    // The goods and expertise of conclusion 1 are gone, while those of conclusion 2 remain.
    EXPECT_EQ(Count(QStringLiteral("select count(*) from dcod where idM = 1")), 0);
    EXPECT_EQ(Count(QStringLiteral("select count(*) from expertise where idM = 1")), 0);
    EXPECT_EQ(Count(QStringLiteral("select count(*) from dcod where idM = 2")), 1);
    EXPECT_EQ(Count(QStringLiteral("select count(*) from expertise where idM = 2")), 1);
    const auto events = Events();
    ASSERT_FALSE(events.isEmpty());
    // The delete event comes first and is an informational program event naming the user and the
    // reference number.
    EXPECT_EQ(events[0].eventId, EventId::ConclusionDeleted);
    EXPECT_EQ(events[0].type, EventType::Information);
    EXPECT_EQ(events[0].category, EventCategory::Program);
    EXPECT_EQ(events[0].strings, (QStringList{kMe, QStringLiteral("4005000001")}));
    // The list opens again at its first record with that record's goods.
    ASSERT_EQ(dm->ASQM.RecordCount(), 1);
    EXPECT_EQ(dm->ASQM.FieldByName(QStringLiteral("id"))->AsLargeInt(), 2);
    // The goods query is open again for the new current record, with its single goods row.
    EXPECT_TRUE(dm->ASQD.Active());
    EXPECT_EQ(dm->ASQD.RecordCount(), 1);
}

TEST_F(Workflow, FailedDeletionIsRolledBackAfterItsEvent) {
    Row(1, 6);
    qvtest::InsertGoods(dm->ASQLite3DBd, 1, QString::fromUtf8("товар"));
    Exec(QStringLiteral("insert into expertise (idM, de, nume) values (1, 45000, 'A-1')"));
    // The trigger refuses any delete from mcod, so the deletion fails at the conclusion row
    // itself.
    Exec(
        QStringLiteral("create trigger keep before delete on mcod begin select raise(abort, 'locked'); end"));
    ShowPage();
    Goto(1);
    Forget();
    prompter.AnswerMessageBox(platform::IDYES);
    page->aDeleteExecute();
    // The row keeps its status, and its goods and expertise survive too, so their removal is
    // undone together with the refused delete.
    EXPECT_EQ(Stored(1, QStringLiteral("status")), QStringLiteral("int:6"));
    EXPECT_EQ(Count(QStringLiteral("select count(*) from dcod where idM = 1")), 1);
    EXPECT_EQ(Count(QStringLiteral("select count(*) from expertise where idM = 1")), 1);
    // The delete event is written before the error, so the failure follows it in the log.
    EXPECT_EQ(EventIds(), (QList<uint32_t>{EventId::ConclusionDeleted, EventId::Error}));
    const auto errors = EventsWithId(EventId::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].strings.value(0),
              QStringLiteral("[") + kMe + QStringLiteral("]FormList.TFormList.aDeleteExecute"));
    // The error text includes the failed statement's condition " id = 1".
    EXPECT_TRUE(errors[0].strings.join(QStringLiteral(" ")).contains(QStringLiteral(" id = 1")));
}

// ---------------------------------------------------------------------------------------------
// The change 12 -> 11 and the link are stored together

TEST_F(Workflow, FailedLinkLeavesTheProjectInPlaceUnissued) {
    Row(1, 12);
    SetLink(1, "goCancel", "4005000002");
    Row(2, 9);
    // The trigger refuses any change of goInstead, so the link to the annulled conclusion cannot
    // be written.
    Exec(QStringLiteral("create trigger nolink before update of goInstead on mcod begin "
                        "select raise(abort, 'link refused'); end"));
    ShowPage();
    Goto(1);
    Forget();
    AnswerComment(1, QString::fromUtf8("взамен"));
    page->aInsteadExecute();
    // Status, comment and link all stay as they were, because the status change and the link are
    // stored together.
    EXPECT_EQ(Stored(1, QStringLiteral("status")), QStringLiteral("int:12"));
    EXPECT_EQ(Stored(1, QStringLiteral("comment")), QStringLiteral("NULL"));
    EXPECT_EQ(Stored(2, QStringLiteral("goInstead")), QStringLiteral("NULL"));
    const QStringList boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 1);
    // A single box reports the failure, beginning with its fixed text and carrying the trigger's
    // message.
    EXPECT_TRUE(boxes[0].startsWith(QString::fromUtf8("Статус изменить не удалось: ")))
        << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("link refused")));
    EXPECT_TRUE(steps.isEmpty()) << "nothing printed";
    // The failed attempt stays in the log of the blank, and the action writes its own failure.
    EXPECT_EQ(ErrorPlaces(),
              (QStringList{QStringLiteral("[") + kMe + QStringLiteral("]uFormList.TFormList.aInsteadExecute"),
                           QStringLiteral("[") + kMe + QStringLiteral("]DataGeneral.TDM.SetStatusPaper")}));
    EXPECT_TRUE(EventsWithId(EventId::StatusChanged).isEmpty());
}

// ---------------------------------------------------------------------------------------------
// A handler whose action is off does nothing

TEST_F(Workflow, HandlersRefuseWhatTheirEnablingRuleRefuses) {
    using Handler = void (*)(TFormList&);
    struct Case {
        const char* name;
        Handler action;
        // Pointer to the page's action whose enabled state must agree with the handler's refusal.
        QAction* TFormList::*actionOf;
        int64_t status;
        bool othersRow; // the conclusion belongs to another expert
        // User 1 sees the whole list; the cases switch to user 2 after the list is opened. In the
        // blocked-mode cases user 1 stays.
        int userId;
        // The global BlockedMode to set before the handler runs.
        bool blocked;
    };
    const Case cases[] = {
        {"issue of an issued one", Act<&TFormList::aCompleteExecute>, &TFormList::aComplete, 7, false, 2,
         false},
        {"issue of another's project", Act<&TFormList::aCompleteExecute>, &TFormList::aComplete, 6, true, 2,
         false},
        {"delete an issued one", Act<&TFormList::aDeleteExecute>, &TFormList::aDelete, 7, false, 2, false},
        {"delete another's project", Act<&TFormList::aDeleteExecute>, &TFormList::aDelete, 6, true, 2, false},
        {"spoil a project", Act<&TFormList::aBadPaperExecute>, &TFormList::aBadPaper, 6, false, 2, false},
        {"spoil another's issue", Act<&TFormList::aBadPaperExecute>, &TFormList::aBadPaper, 7, true, 2,
         false},
        {"annul a spoiled blank", Act<&TFormList::aCancelExecute>, &TFormList::aCancel, 8, false, 2, false},
        {"duplicate a duplicate", Act<&TFormList::aDuplicateExecute>, &TFormList::aDuplicate, 10, false, 2,
         false},
        {"in place of an issued one", Act<&TFormList::aInsteadExecute>, &TFormList::aInstead, 7, false, 2,
         false},
        {"in place of another's annulled one", Act<&TFormList::aInsteadExecute>, &TFormList::aInstead, 9,
         true, 2, false},
        {"annul in blocked mode", Act<&TFormList::aCancelExecute>, &TFormList::aCancel, 7, false, 1, true},
        {"issue in blocked mode", Act<&TFormList::aCompleteExecute>, &TFormList::aComplete, 6, false, 1,
         true},
        {"new in blocked mode", Act<&TFormList::aNewExecute>, &TFormList::aNew, 6, false, 1, true},
        {"template in blocked mode", Act<&TFormList::aTemplExecute>, &TFormList::aTempl, 6, false, 1, true},
    };
    Row(1, 6);
    ShowPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exec(QStringLiteral("delete from mcod"));
        // Owned by another expert when the case says so, which the whole list opened as user 1
        // still shows.
        Row(1, c.status, c.othersRow ? kOther : kMe);
        // The list is opened as user 1 with "my only" unchecked and BlockedMode off, so Goto finds
        // the row whatever its owner.
        CurrentUserId = 1; // the whole list
        page->aMyOnly->setChecked(false);
        BlockedMode = false;
        Reopen();
        Goto(1);
        // The user and mode the case tests are set only after the row is current, and then the
        // enabled actions are recomputed.
        CurrentUserId = c.userId;
        BlockedMode = c.blocked;
        page->SetEnableActions();
        // The handler's rule is the enabling rule.
        EXPECT_FALSE((page->*c.actionOf)->isEnabled());
        Forget();
        // A handler that refuses leaves EditMode at this 0.
        EditMode = 0;
        // Nothing is queued: a question asked or a dialog shown is recorded as unexpected.
        c.action(*page);
        EXPECT_TRUE(prompter.Calls().isEmpty());
        EXPECT_TRUE(papers.isEmpty());
        EXPECT_TRUE(script->Record().isEmpty());
        EXPECT_TRUE(steps.isEmpty());
        EXPECT_TRUE(Events().isEmpty());
        EXPECT_EQ(EditMode, 0);
        // The status stays at its starting value, so the refused handler wrote nothing.
        EXPECT_EQ(Stored(1, QStringLiteral("status")), QStringLiteral("int:%1").arg(c.status));
    }
    // BlockedMode is global, so it is reset before the test ends.
    BlockedMode = false;
}

// ---------------------------------------------------------------------------------------------
// The dialog library missing, or without its routine

QString QtCoreLibraryPath() {
    // dladdr finds the file of the loaded library that holds qVersion, i.e. QtCore. That is a real
    // library that loads but has no ShowDlgComment. An empty string is returned when dladdr finds
    // nothing.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&qVersion), &info) == 0 || info.dli_fname == nullptr)
        return QString();
    return QString::fromLocal8Bit(info.dli_fname);
}

TEST_F(Workflow, MissingLibraryOrRoutineEndsTheChangeWithItsMessage) {
    using Handler = void (*)(TFormList&);
    struct Case {
        const char* name;
        // False points the loader at a file that does not exist; true points it at QtCore, which
        // loads but lacks the routine.
        bool routineMissing; // else the library file is missing
        Handler action;
        int64_t status;
        QStringList steps;
    };
    const Case cases[] = {
        {"no library: spoiled blank", false, Act<&TFormList::aBadPaperExecute>, 7, {}},
        {"no library: annulment", false, Act<&TFormList::aCancelExecute>, 7, {}},
        {"no library: issue in place", false, Act<&TFormList::aInsteadExecute>, 12, {}},
        {"no library: duplicate goes on to the editor",
         false,
         Act<&TFormList::aDuplicateExecute>,
         7,
         {"editor 4"}},
        {"no routine: annulment", true, Act<&TFormList::aCancelExecute>, 7, {}},
        {"no routine: duplicate goes on to the editor",
         true,
         Act<&TFormList::aDuplicateExecute>,
         7,
         {"editor 4"}},
    };
    // The path lies inside a subdirectory never created, so loading it must fail.
    const QString missing = scriptDir.filePath(QStringLiteral("absent/libpvDialogs.so"));
    const QString qtCore = QtCoreLibraryPath();
    ASSERT_FALSE(qtCore.isEmpty());
    Row(1, 7);
    ShowPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exec(QStringLiteral("delete from mcod"));
        Row(1, c.status);
        // Cleared before each case, because a missing routine sets BlockedMode.
        BlockedMode = false;
        Reopen();
        Goto(1);
        Forget();
        const QString path = c.routineMissing ? qtCore : missing;
        // The test path is set only around the action and restored at once, so the next case's
        // setup uses the real library.
        platform::pvdialogs::SetLibraryPathForTests(path);
        c.action(*page);
        platform::pvdialogs::SetLibraryPathForTests(QStringLiteral(PVDIALOGS_LIBRARY));

        // One ShowMessage names the path: for the missing routine it also names ShowDlgComment;
        // otherwise it reports that the library could not be loaded.
        EXPECT_EQ(prompter.TextsOf(PromptKind::ShowMessage),
                  QStringList{c.routineMissing
                                  ? QString::fromUtf8("В библиотеке ") + path +
                                        QString::fromUtf8(" функция ShowDlgComment не обнаружена")
                                  : QString::fromUtf8("Не удалось загрузить библиотеку ") + path});
        const auto events = EventsWithId(EventId::DialogLibrary);
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events[0].type, EventType::Error);
        // The error event names the routine and the path, or only the path when the library itself
        // failed to load.
        EXPECT_EQ(events[0].strings, (c.routineMissing ? QStringList{QStringLiteral("ShowDlgComment"), path}
                                                       : QStringList{path}));
        // Only the missing routine turns BlockedMode on.
        EXPECT_EQ(BlockedMode, c.routineMissing);
        EXPECT_EQ(Stored(1, QStringLiteral("status")), QStringLiteral("int:%1").arg(c.status));
        // The status is unchanged in every case, yet the duplicate still opens the editor in mode
        // 4.
        EXPECT_EQ(steps, c.steps);
    }
    BlockedMode = false;
}

// A library path that does not fit its room ends the change without a word, the duplicate too.
TEST_F(Workflow, LibraryPathTooLongEndsTheChangeSilently) {
    using Handler = void (*)(TFormList&);
    struct Case {
        const char* name;
        Handler action;
    };
    const Case cases[] = {{"spoiled blank", Act<&TFormList::aBadPaperExecute>},
                          {"duplicate", Act<&TFormList::aDuplicateExecute>}};
    Row(1, 7);
    ShowPage();
    // A slash followed by 32767 letters, 32768 characters in all.
    const QString tooLong = QStringLiteral("/") + QString(32767, QLatin1Char('p'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Goto(1);
        Forget();
        platform::pvdialogs::SetLibraryPathForTests(tooLong);
        c.action(*page);
        platform::pvdialogs::SetLibraryPathForTests(QStringLiteral(PVDIALOGS_LIBRARY));
        // Nothing asked, nothing logged, no page shown, the mode not blocked and the status
        // unchanged, for the duplicate as well.
        EXPECT_TRUE(prompter.Calls().isEmpty());
        EXPECT_TRUE(Events().isEmpty());
        EXPECT_TRUE(steps.isEmpty());
        EXPECT_FALSE(BlockedMode);
        EXPECT_EQ(Stored(1, QStringLiteral("status")), QStringLiteral("int:7"));
    }
}

// ---------------------------------------------------------------------------------------------
// The blank question

TEST_F(Workflow, BlankQuestionIsALargeRedToolWindowOverTheMainWindow) {
    Row(1, 6);
    // Blank 42 shows as "№0000042?" because the number is padded to seven digits.
    Exec(QStringLiteral("update mcod set PaperNo = 42 where id = 1"));
    ShowPage();
    Goto(1);
    struct Case {
        int answer;
        int result;
    };
    // Yes is answered by cancelling the warning that follows and No by nothing. Neither changes
    // the status; the second value is the result exec gives the dialog's Yes (6) and No (7) in the
    // direct check below.
    for (const Case& c : {Case{mrYes, 6}, Case{mrNo, 7}}) {
        SCOPED_TRACE(c.answer);
        Forget();
        paperAnswers = {c.answer};
        // The warning that follows Yes is cancelled.
        if (c.answer == mrYes)
            prompter.AnswerMessageBox(platform::IDCANCEL);
        page->aCompleteExecute();
        ASSERT_EQ(papers, QStringList{QString::fromUtf8("№0000042?")});
        // The guarded pointer is null, so the dialog is deleted once it has been answered.
        EXPECT_TRUE(paperDialogs[0].isNull()) << "freed after its answer";
        // Only Yes goes on to the issue warning box.
        EXPECT_EQ(BoxTexts().size(), c.answer == mrYes ? 1 : 0);
    }

    // Built directly with the main form as parent, to check its window flags, texts, fonts and
    // colours.
    TFormDlgPaper d(form.get());
    EXPECT_EQ(d.parentWidget(), form.get());
    EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Внимание!"));
    EXPECT_EQ(d.size(), QSize(580, 171));
    EXPECT_TRUE(d.windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowSystemMenuHint));
    EXPECT_EQ(d.Panel1->text(), QString::fromUtf8("Вы приготовили для печати бланк"));
    EXPECT_EQ(d.ButtonYes->text(), QString::fromUtf8("Да"));
    EXPECT_EQ(d.ButtonNo->text(), QString::fromUtf8("Нет"));
    for (QWidget* w : {static_cast<QWidget*>(d.Panel1), static_cast<QWidget*>(d.Panel2),
                       static_cast<QWidget*>(d.ButtonYes), static_cast<QWidget*>(d.ButtonNo)}) {
        EXPECT_EQ(w->font().pixelSize(), 32) << w->objectName().toStdString();
        EXPECT_EQ(w->font().family(), QStringLiteral("Arial"));
    }
    EXPECT_EQ(d.Panel1->palette().color(QPalette::WindowText), QColor(Qt::red));
    // The window background uses the palette's tooltip base colour.
    EXPECT_EQ(d.palette().color(QPalette::Window), d.palette().color(QPalette::ToolTipBase));
    // Stopped so the watcher does not press buttons on the directly executed dialog.
    dialogWatch.stop();
    for (const Case& c : {Case{mrYes, 6}, Case{mrNo, 7}}) {
        // A zero-delay single shot fires inside exec's event loop and presses the button, so exec
        // returns that button's result.
        QTimer::singleShot(0, &d, [&] { (c.answer == mrYes ? d.ButtonYes : d.ButtonNo)->click(); });
        EXPECT_EQ(d.exec(), c.result);
    }
}

} // namespace
