// The makers' dialog library through the programs' loader: scripted answers and the record of
// what each routine was asked, a build lacking a routine, a missing library, the never-overrun
// text buffers, and real dialogs typed into under the offscreen platform.

#include "Paths.h"
#include "DialogScript.h"
#include "PvDialogs.h"
#include "pvDialogsApi.h"

#include "DialogDriver.h"

#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <array>

using namespace platform::pvdialogs;

namespace {

// Tests the dialog library wrapper `Library` in three ways. In the first, a `DialogScript` holds
// queued answers that the library uses in call order, and its record file lists what each call was
// offered. In the second, the library is a build missing one routine, a path with no file, a file
// that is not a library, or an unloaded library. In the third, there is no script, so real Qt
// dialogs appear and `dialogdriver` callbacks type into them. One case skips the wrapper and calls
// the C entry point through `QLibrary` to check how answers are cut to the caller's buffer. The
// fixture clears the script and record variables before each test and resets the path override
// after it, because both persist across tests.
const QString kLibrary = QStringLiteral(PVDIALOGS_LIBRARY);
const QString kNoLoginLibrary = QStringLiteral(PVDIALOGS_NOLOGIN_LIBRARY);
const QString kPrompt = QStringLiteral("Для входа в систему укажите своё имя и пароль!");

// Shared fixture: each test gets its own temporary folder for script and record files and starts
// from a clean environment.
class PvDialogsTest : public ::testing::Test {
protected:
    // Tests pass `qApp` and show real widgets, so the application from `dialogdriver` must exist
    // before any `Library` call.
    void SetUp() override {
        dialogdriver::App();
        ASSERT_TRUE(tmp_.isValid());
        // Both variables are process-wide. The real logon test sets the record variable and never
        // unsets it, so without this step a later test could record into a stale path or answer
        // from an old script.
        qunsetenv(PVDIALOGS_SCRIPT_VARIABLE);
        qunsetenv(PVDIALOGS_RECORD_VARIABLE);
    }
    // An empty path removes the override, so `LibraryPath()` falls back to the makers folder
    // again, as the first test shows.
    void TearDown() override { SetLibraryPathForTests(QString()); }

    // Reads the whole record file as UTF-8, or returns an empty string if it cannot be opened.
    // Secrets are searched for here in the raw text rather than only in the parsed fields.
    QString RecordText(const DialogScript& script) {
        QFile f(script.RecordPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Holds the script and record files of one test. `QTemporaryDir` deletes the folder when the
    // fixture is destroyed.
    QTemporaryDir tmp_;
};

TEST_F(PvDialogsTest, TheLibraryLivesInTheMakersFolderUnlessATestSaysOtherwise) {
    // With no override, the library is expected as `libpvDialogs.so` in the makers folder.
    EXPECT_EQ(LibraryPath(), platform::paths::MakersFolder() + "/libpvDialogs.so");
    EXPECT_EQ(kLibrary, QStringLiteral(CORVANE_FOLDER) + "/Palvaro/libpvDialogs.so");
    SetLibraryPathForTests("/elsewhere/libpvDialogs.so");
    EXPECT_EQ(LibraryPath(), "/elsewhere/libpvDialogs.so");
    // A default-constructed `Library` takes whatever `LibraryPath()` returns at that moment, so it
    // sees the override.
    Library lib;
    EXPECT_EQ(lib.Path(), "/elsewhere/libpvDialogs.so");
    SetLibraryPathForTests(QString());
    EXPECT_EQ(LibraryPath(), platform::paths::MakersFolder() + "/libpvDialogs.so");
}

TEST_F(PvDialogsTest, LogonAnswersFromTheScriptAndRecordsItsTextsButNeverThePassword) {
    DialogScript script(tmp_.path());
    // One queued answer: the routine it is for, the result to return, and the texts to hand back
    // through the out-parameters.
    script.Answer(
        {{"routine", "ShowDlgLogin"}, {"result", 1}, {"name", "Петров"}, {"password", "Секрет-42"}});
    Library lib(kLibrary);
    ASSERT_TRUE(lib.IsLoaded()) << lib.ErrorString().toStdString();
    ASSERT_TRUE(lib.HasRoutine(PVDIALOGS_SHOW_DLG_LOGIN));

    // The name offered in goes into the record, while the name that comes back is the scripted
    // one.
    QString name = "Aдминистратор";
    QString password;
    // The arguments are: the application, the user list, in/out name and password, the title,
    // prompt, two labels, two button captions, and the mask character.
    const int r = lib.ShowDlgLogin(qApp, {"Aдминистратор", "Петров"}, name, password, "Заключения ЮЭ:Logon",
                                   kPrompt, "Имя", "Пароль", "Ok", "Отмена", QChar('*'));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(name, "Петров");
    EXPECT_EQ(password, "Секрет-42");
    // Zero pending answers shows that the single answer was used up by this call.
    EXPECT_EQ(script.PendingAnswers(), 0);

    const QList<QJsonObject> rec = script.Record();
    ASSERT_EQ(rec.size(), 1);
    const QJsonObject& c = rec[0];
    EXPECT_EQ(c["routine"].toString(), "ShowDlgLogin");
    // `hasApplication` is true because `qApp` was passed. The About call with `nullptr` records
    // false.
    EXPECT_TRUE(c["hasApplication"].toBool());
    EXPECT_EQ(c["users"].toArray(), QJsonArray({"Aдминистратор", "Петров"}));
    EXPECT_EQ(c["name"].toString(), "Aдминистратор");
    EXPECT_EQ(c["title"].toString(), "Заключения ЮЭ:Logon");
    EXPECT_EQ(c["prompt"].toString(), kPrompt);
    EXPECT_EQ(c["nameLabel"].toString(), "Имя");
    EXPECT_EQ(c["passwordLabel"].toString(), "Пароль");
    EXPECT_EQ(c["okCaption"].toString(), "Ok");
    EXPECT_EQ(c["cancelCaption"].toString(), "Отмена");
    EXPECT_EQ(c["passwordMask"].toString(), "*");
    EXPECT_EQ(c["result"].toInt(), 1);
    // The password key is left out of the record entirely. The raw-text check below also catches
    // it appearing under any other key.
    EXPECT_FALSE(c.contains("password"));
    EXPECT_FALSE(c.contains("unexpected"));
    EXPECT_FALSE(RecordText(script).contains("Секрет"));
}

// Answers are used strictly in queue order, each one by the call for its routine.
TEST_F(PvDialogsTest, CommentKelLoginAndAboutAnswerFromTheScriptInTurn) {
    DialogScript script(tmp_.path());
    script.Answer({{"routine", "ShowDlgComment"}, {"result", 1}, {"comment", "бланк порван"}});
    script.Answer({{"routine", "ShowDlgKelLogin"},
                   {"result", 1},
                   {"login", "expert7"},
                   {"password", "kel-pass"},
                   {"owner", "owner3"},
                   {"number", "0x1F"}});
    // An About answer needs only a result, because that routine returns no texts.
    script.Answer({{"routine", "ShowDlgAbout"}, {"result", 1}});
    // A cancelled answer that gives no texts leaves the offered ones.
    script.Answer({{"routine", "ShowDlgComment"}, {"result", 2}});

    Library lib(kLibrary);
    ASSERT_TRUE(lib.IsLoaded());

    const QString prompt =
        "Отменить изменение статуса документа уже не получится. Подтверждаете операцию?\r\n"
        "Здесь же можно ввести комментарий (если необходимо).";
    // The comment is in/out: it carries the offered text in and the answer back.
    QString comment = "прежний";
    EXPECT_EQ(
        lib.ShowDlgComment(comment, "Комментарий к испорченному бланку", prompt, "Испортить", "Отменить", 1),
        1);
    EXPECT_EQ(comment, "бланк порван");

    // `owner` and `number` start empty, and the record shows exactly that. The record holds what
    // was offered, not the scripted values.
    QString login = "old", password = "old-pass", owner, number;
    EXPECT_EQ(lib.ShowDlgKelLogin(login, password, owner, number, "Заключения ЮЭ :Подключение к КЕЛ",
                                  "Укажите логин пользователя и номер проекта заключения!", "Имя эксперта",
                                  "Пароль эксперта", "Получить", "Отменить", QChar('*'), "Имя пользователя",
                                  "Номер проекта заключения"),
              1);
    EXPECT_EQ(login, "expert7");
    EXPECT_EQ(password, "kel-pass");
    EXPECT_EQ(owner, "owner3");
    EXPECT_EQ(number, "0x1F");

    // Leading spaces and CR/LF pairs are kept here to show that the record stores the texts
    // unchanged, without trimming.
    const QString version = QStringLiteral("  Версия 1.1.1.7 \n\r");
    const QString support = QStringLiteral("  Служба тех поддержки:\r\n  тел. 000\r\n");
    // Passing `nullptr` as the application is allowed and shows up as `hasApplication` false.
    EXPECT_EQ(lib.ShowDlgAbout(nullptr, "О программе", "Заключения о происхождении товаров", version, support,
                               "OK"),
              1);

    // Reset before the cancelled call, so the unchanged value proves that a result-2 answer
    // without texts wrote nothing back.
    comment = "прежний";
    EXPECT_EQ(
        lib.ShowDlgComment(comment, "Основание для аннулирования", prompt, "Аннулировать", "Отменить", 1), 2);
    EXPECT_EQ(comment, "прежний");

    // Four entries, one per call, in call order. The cancelled call is recorded too.
    const QList<QJsonObject> rec = script.Record();
    ASSERT_EQ(rec.size(), 4);
    EXPECT_EQ(rec[0]["routine"].toString(), "ShowDlgComment");
    EXPECT_EQ(rec[0]["comment"].toString(), "прежний");
    EXPECT_EQ(rec[0]["caption"].toString(), "Комментарий к испорченному бланку");
    EXPECT_EQ(rec[0]["prompt"].toString(), prompt);
    EXPECT_EQ(rec[0]["okCaption"].toString(), "Испортить");
    EXPECT_EQ(rec[0]["cancelCaption"].toString(), "Отменить");
    EXPECT_EQ(rec[0]["mode"].toInt(), 1);

    EXPECT_EQ(rec[1]["routine"].toString(), "ShowDlgKelLogin");
    // The record shows the offered login `"old"`, not the scripted `"expert7"`.
    EXPECT_EQ(rec[1]["login"].toString(), "old");
    EXPECT_EQ(rec[1]["owner"].toString(), "");
    EXPECT_EQ(rec[1]["number"].toString(), "");
    EXPECT_EQ(rec[1]["caption"].toString(), "Заключения ЮЭ :Подключение к КЕЛ");
    EXPECT_EQ(rec[1]["prompt"].toString(), "Укажите логин пользователя и номер проекта заключения!");
    EXPECT_EQ(rec[1]["loginLabel"].toString(), "Имя эксперта");
    EXPECT_EQ(rec[1]["passwordLabel"].toString(), "Пароль эксперта");
    EXPECT_EQ(rec[1]["okCaption"].toString(), "Получить");
    EXPECT_EQ(rec[1]["cancelCaption"].toString(), "Отменить");
    EXPECT_EQ(rec[1]["passwordMask"].toString(), "*");
    EXPECT_EQ(rec[1]["ownerLabel"].toString(), "Имя пользователя");
    EXPECT_EQ(rec[1]["numberLabel"].toString(), "Номер проекта заключения");
    EXPECT_FALSE(rec[1].contains("password"));

    EXPECT_EQ(rec[2]["routine"].toString(), "ShowDlgAbout");
    EXPECT_FALSE(rec[2]["hasApplication"].toBool());
    EXPECT_EQ(rec[2]["caption"].toString(), "О программе");
    EXPECT_EQ(rec[2]["description"].toString(), "Заключения о происхождении товаров");
    EXPECT_EQ(rec[2]["version"].toString(), version);
    EXPECT_EQ(rec[2]["support"].toString(), support);
    EXPECT_EQ(rec[2]["okCaption"].toString(), "OK");

    EXPECT_EQ(rec[3]["caption"].toString(), "Основание для аннулирования");
    EXPECT_EQ(rec[3]["result"].toInt(), 2);

    // Both passwords, the offered one and the answered one, must be absent from the raw file.
    const QString raw = RecordText(script);
    EXPECT_FALSE(raw.contains("old-pass"));
    EXPECT_FALSE(raw.contains("kel-pass"));
    EXPECT_EQ(script.PendingAnswers(), 0);
}

TEST_F(PvDialogsTest, ACallTheScriptCannotAnswerIsCancelledAndRecordedAsUnexpected) {
    DialogScript script(tmp_.path());
    // Only an About answer is queued, so the Comment and Logon calls below find no answer for
    // their routine.
    script.Answer({{"routine", "ShowDlgAbout"}, {"result", 1}});
    Library lib(kLibrary);
    ASSERT_TRUE(lib.IsLoaded());

    // The next answer is for another routine: it stays for that routine.
    QString comment = "было";
    // A call with no matching answer returns 0 and leaves its text as offered.
    EXPECT_EQ(lib.ShowDlgComment(comment, "c", "p", "ok", "cancel", 1), 0);
    EXPECT_EQ(comment, "было");
    // The About answer, left at the head of the queue, is now used.
    EXPECT_EQ(lib.ShowDlgAbout(nullptr, "О программе", "d", "v", "s", "OK"), 1);
    // The script is used up.
    QString name = "Петров", password = "x";
    // With the queue empty, the logon call is also unanswered: result 0, and name and password
    // untouched.
    EXPECT_EQ(
        lib.ShowDlgLogin(nullptr, {"Петров"}, name, password, "t", "p", "n", "w", "ok", "c", QChar('*')), 0);
    EXPECT_EQ(name, "Петров");
    EXPECT_EQ(password, "x");

    // Unanswered calls are still recorded, marked `unexpected` with result 0. The answered call
    // has no `unexpected` key at all.
    const QList<QJsonObject> rec = script.Record();
    ASSERT_EQ(rec.size(), 3);
    EXPECT_TRUE(rec[0]["unexpected"].toBool());
    EXPECT_EQ(rec[0]["result"].toInt(), 0);
    EXPECT_FALSE(rec[1].contains("unexpected"));
    EXPECT_TRUE(rec[2]["unexpected"].toBool());
    EXPECT_EQ(rec[2]["routine"].toString(), "ShowDlgLogin");
}

TEST_F(PvDialogsTest, ABuildWithoutTheLogonRoutineReportsItMissingWhileTheOthersResolve) {
    DialogScript script(tmp_.path());
    script.Answer({{"routine", "ShowDlgComment"}, {"result", 1}, {"comment", "ok"}});
    // This variant build loads normally but does not export the logon routine.
    Library lib(kNoLoginLibrary);
    ASSERT_TRUE(lib.IsLoaded()) << lib.ErrorString().toStdString();
    EXPECT_FALSE(lib.HasRoutine(PVDIALOGS_SHOW_DLG_LOGIN));
    EXPECT_TRUE(lib.HasRoutine(PVDIALOGS_SHOW_DLG_COMMENT));
    EXPECT_TRUE(lib.HasRoutine(PVDIALOGS_SHOW_DLG_KEL_LOGIN));
    EXPECT_TRUE(lib.HasRoutine(PVDIALOGS_SHOW_DLG_ABOUT));

    QString name, password;
    // Calling a routine the build lacks throws `ERoutineMissing` instead of returning a result,
    // while the other routines keep working.
    EXPECT_THROW(lib.ShowDlgLogin(nullptr, {}, name, password, "t", "p", "n", "w", "ok", "c", QChar('*')),
                 ERoutineMissing);
    QString comment;
    EXPECT_EQ(lib.ShowDlgComment(comment, "c", "p", "ok", "cancel", 1), 1);
    EXPECT_EQ(comment, "ok");
    // Nothing else is exported.
    EXPECT_FALSE(lib.HasRoutine("FromBuffer"));
    // The variant build exists only at its own build path. No copy sits in the makers folder where
    // the default path would pick it up.
    EXPECT_FALSE(QFile::exists(QStringLiteral(CORVANE_FOLDER) + "/Palvaro/libpvDialogsNoLogin.so"));
}

TEST_F(PvDialogsTest, AMissingLibraryIsNotLoadableAndItsCallsSaySo) {
    // Points the default path at a file that does not exist inside the temporary folder.
    SetLibraryPathForTests(tmp_.filePath("Palvaro/libpvDialogs.so"));
    Library lib;
    EXPECT_FALSE(lib.IsLoaded());
    // Loading failed, so `ErrorString` must explain why, and `Path` still reports where it looked.
    EXPECT_FALSE(lib.ErrorString().isEmpty());
    EXPECT_EQ(lib.Path(), tmp_.filePath("Palvaro/libpvDialogs.so"));
    EXPECT_FALSE(lib.HasRoutine(PVDIALOGS_SHOW_DLG_LOGIN));
    QString text;
    // Calls on a library that is not loaded throw `ELibraryNotLoadable` instead of returning 0.
    EXPECT_THROW(lib.ShowDlgComment(text, "c", "p", "ok", "cancel", 1), ELibraryNotLoadable);
    EXPECT_THROW(lib.ShowDlgAbout(nullptr, "c", "d", "v", "s", "ok"), ELibraryNotLoadable);

    // A file that is not a library is not loadable either.
    QFile junk(tmp_.filePath("libjunk.so"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a library");
    junk.close();
    // A file named like a shared library but holding plain text also fails to load.
    Library bad(junk.fileName());
    EXPECT_FALSE(bad.IsLoaded());

    // After Unload the calls refuse as well.
    Library real(kLibrary);
    ASSERT_TRUE(real.IsLoaded());
    // After `Unload`, the object behaves exactly like one that never loaded.
    real.Unload();
    EXPECT_FALSE(real.IsLoaded());
    EXPECT_THROW(real.ShowDlgAbout(nullptr, "c", "d", "v", "s", "ok"), ELibraryNotLoadable);
}

// The C interface itself: a text longer than the caller's buffer is cut to capacity - 1 units
// without splitting a surrogate pair and without touching anything beyond the buffer.
TEST_F(PvDialogsTest, TheDialogNeverWritesBeyondTheCallersBuffer) {
    DialogScript script(tmp_.path());
    // The text is 10 UTF-16 units: `"abc"` at 0–2, the surrogate pair at 3–4, and `"defgh"` at
    // 5–9.
    const QString longText =
        QStringLiteral("abc") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("defgh");
    // One answer per case below, because each call uses up one answer.
    script.Answer({{"routine", "ShowDlgComment"}, {"result", 1}, {"comment", longText}});
    script.Answer({{"routine", "ShowDlgComment"}, {"result", 1}, {"comment", longText}});
    script.Answer({{"routine", "ShowDlgComment"}, {"result", 1}, {"comment", longText}});

    // Uses `QLibrary` directly to reach the raw C entry point, with a caller-owned buffer and
    // capacity.
    QLibrary raw(kLibrary);
    ASSERT_TRUE(raw.load());
    auto show = reinterpret_cast<ShowDlgCommentProc>(raw.resolve(PVDIALOGS_SHOW_DLG_COMMENT));
    ASSERT_NE(show, nullptr);

    struct Case {
        int32_t capacity;
        QString expected;
    };
    // "abc" + surrogate pair (units 3 and 4) + "defgh".
    const Case cases[] = {{5, "abc"}, {6, QStringLiteral("abc") + QString::fromUcs4(U"\U0001F600")}, {0, ""}};
    for (const Case& c : cases) {
        // `'#'` marks units the call must not touch. Unit 0 is set to NUL, which makes the offered
        // comment empty.
        std::array<char16_t, 16> mem;
        mem.fill(u'#');
        mem[0] = u'\0';
        // The arguments are: buffer, capacity, caption, prompt, OK caption, a null cancel caption,
        // and mode 1. The scripted answer makes the call return 1.
        EXPECT_EQ(show(mem.data(), c.capacity, u"c", u"p", u"ok", nullptr, 1), 1);
        // With capacity 0 there is no terminator to rely on, so the buffer is not read as a
        // string.
        const QString got = c.capacity > 0 ? QString::fromUtf16(mem.data()) : QString();
        EXPECT_EQ(got, c.expected) << c.capacity;
        // Every unit from `max(capacity, 1)` to the end must still be `'#'`. For capacity 5 that
        // is units 5–15.
        for (size_t i = size_t(std::max(c.capacity, 1)); i < mem.size(); ++i) {
            EXPECT_EQ(mem[i], u'#') << "unit " << i << " capacity " << c.capacity;
        }
    }
    raw.unload();
}

TEST_F(PvDialogsTest, TheRealLogonDialogTakesTypedNameAndPassword) {
    // No script: the dialog shows itself. The record is still written.
    qputenv(PVDIALOGS_RECORD_VARIABLE, QFile::encodeName(tmp_.filePath("record.jsonl")));
    Library lib(kLibrary);
    ASSERT_TRUE(lib.IsLoaded());

    QString title, prompt, nameLabel, passwordLabel, okText, cancelText, masked;
    QStringList items;
    // The callback runs when a `QDialog` is shown. The returned flag, checked after the call,
    // confirms that it ran.
    auto shown = dialogdriver::WhenShown<QDialog>([&](QDialog* d) {
        title = d->windowTitle();
        auto* names = d->findChild<QComboBox*>("cbName");
        auto* pass = d->findChild<QLineEdit*>("edPassword");
        auto* ok = d->findChild<QPushButton*>("btnOk");
        auto* cancel = d->findChild<QPushButton*>("btnCancel");
        // If the fields are missing, rejecting the dialog makes the modal call return instead of
        // hanging the test.
        if (!names || !pass || !ok || !cancel) {
            ADD_FAILURE() << "log-on dialog lacks its fields";
            d->reject();
            return;
        }
        prompt = d->findChild<QLabel*>("lbPrompt")->text();
        nameLabel = d->findChild<QLabel*>("lbName")->text();
        passwordLabel = d->findChild<QLabel*>("lbPassword")->text();
        okText = ok->text();
        cancelText = cancel->text();
        for (int i = 0; i < names->count(); ++i) {
            items.append(names->itemText(i));
        }
        // Selecting the offered name first makes the typed text replace it rather than append to
        // it.
        names->lineEdit()->selectAll();
        dialogdriver::TypeText(names->lineEdit(), "Петров");
        dialogdriver::TypeText(pass, "пароль-1");
        // `"пароль-1"` is 8 characters, so with mask `'#'` the field displays 8 `'#'`.
        masked = pass->displayText();
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    QString name = "Aдминистратор", password;
    const int r = lib.ShowDlgLogin(qApp, {"Aдминистратор", "Петров"}, name, password, "Заключения ЮЭ:Logon",
                                   kPrompt, "Имя", "Пароль", "Ok", "Отмена", QChar('#'));
    ASSERT_TRUE(*shown);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(name, "Петров");
    EXPECT_EQ(password, "пароль-1");
    EXPECT_EQ(title, "Заключения ЮЭ:Logon");
    EXPECT_EQ(prompt, kPrompt);
    EXPECT_EQ(nameLabel, "Имя");
    EXPECT_EQ(passwordLabel, "Пароль");
    EXPECT_EQ(okText, "Ok");
    EXPECT_EQ(cancelText, "Отмена");
    EXPECT_EQ(items, QStringList({"Aдминистратор", "Петров"}));
    EXPECT_EQ(masked, QString(8, QChar('#')));

    QFile record(tmp_.filePath("record.jsonl"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QByteArray recorded = record.readAll();
    // The real dialog also writes a record entry, with result 1 and without the typed password.
    EXPECT_TRUE(recorded.contains("\"result\":1"));
    EXPECT_FALSE(QString::fromUtf8(recorded).contains("пароль-1"));
}

// No script and, after `SetUp`, no record variable: the dialog simply appears.
TEST_F(PvDialogsTest, CancellingARealDialogLeavesTheTextsAsOffered) {
    Library lib(kLibrary);
    ASSERT_TRUE(lib.IsLoaded());
    QString shownComment;
    auto shown = dialogdriver::WhenShown<QDialog>([&](QDialog* d) {
        auto* edit = d->findChild<QPlainTextEdit*>("edComment");
        auto* cancel = d->findChild<QPushButton*>("btnCancel");
        if (!edit || !cancel) {
            ADD_FAILURE() << "comment dialog lacks its fields";
            d->reject();
            return;
        }
        shownComment = edit->toPlainText();
        // Typed text is added and then abandoned by Cancel, so the out-parameter must not receive
        // it.
        dialogdriver::TypeText(edit, " и ещё");
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    QString comment = "прежний комментарий";
    EXPECT_EQ(lib.ShowDlgComment(comment, "Основание для аннулирования", "p", "Аннулировать", "Отменить", 1),
              0);
    ASSERT_TRUE(*shown);
    // The dialog showed the offered comment before anything was typed.
    EXPECT_EQ(shownComment, "прежний комментарий");
    EXPECT_EQ(comment, "прежний комментарий");
}

} // namespace
