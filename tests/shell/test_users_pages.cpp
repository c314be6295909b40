// The users page and its dialogs, driven as a user drives them: adding an account, changing a
// password, renaming and deleting an account, the enabling of the page's actions, the password
// change of any user from the main window, the renaming of the first administrator at the first
// show, and the logon of an account whose name another account shares.
//
// Stored password forms are checked against Python's hashlib: the MD5 of the password's
// Windows-1251 bytes in upper-case hexadecimal.

#include "AdminPagesFixture.h"
#include "DialogDriver.h"
#include "WidgetLook.h"

#include "AddUserForm.h"
#include "AdminPages.h"
#include "CommonQV.h"
#include "UserRenameForm.h"
#include "UsersForm.h"
#include "mhExtraDBGrids.h"
#include "uDataQV.h"
#include "uFormMain.h"

#include "AppLocale.h"
#include "WideBlob.h"
#include "pvDCPcrypt.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <functional>
#include <memory>
#include <vector>

using platform::PromptKind;

namespace {

// The three accounts SetUp stores, with ids 1, 2 and 3 in this order; the tests expect these names
// in rows, event strings and dialog edits, and id 1 is the administrator logged on by default.
const QString kAdmin = QStringLiteral("Админ");
const QString kPetrov = QStringLiteral("Петров Иван");
const QString kIvanova = QStringLiteral("Иванова Анна");

// The stored forms of passwords as Python's hashlib computes them over the Windows-1251 bytes,
// one line of hexadecimal digits per password.
QList<QByteArray> PythonStoredForms(const QStringList& passwords) {
    // Passes all passwords to one python3 run as UTF-8 joined by newlines; the script splits on
    // newlines and prints one upper-case MD5 per piece. A password containing a newline would
    // split into two pieces and shift every later form by one. An empty list still gives one line,
    // the form of the empty text.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import hashlib,sys\n"
                                 "for p in sys.stdin.buffer.read().decode('utf-8').split('\\n'):\n"
                                 "    print(hashlib.md5(p.encode('cp1251')).hexdigest().upper())")});
    // No python3 gives an empty list; SetAccounts then finds a form whose size is not 32 and fails
    // with its hint.
    if (!python.waitForStarted())
        return {};
    python.write(passwords.join(QLatin1Char('\n')).toUtf8());
    python.closeWriteChannel();
    python.waitForFinished();
    // A non-zero exit gives an empty list for the whole batch. Python's cp1251 codec raises on a
    // character it cannot encode, so one such password empties every form asked for with it.
    if (python.exitCode() != 0)
        return {};
    // trimmed() drops the last newline, so the split yields one entry per printed line and none
    // empty at the end.
    return python.readAllStandardOutput().trimmed().split('\n');
}

// Every password the tests give, asked of Python once (starting Python is slow here).
const QStringList kPasswords = {"админ1",  "Пётр-2", "anna", "пароль-1",  "q",     "x1",     "Zz9",
                                "Новый-3", "n",      "n2",   "Анна-2024", "start", "первый", "второй"};

// The batch runs once, at the first call, and is kept for the whole test program. A password's
// form is found at that password's index in kPasswords.
QByteArray PythonStoredForm(const QString& password) {
    static const QList<QByteArray> forms = PythonStoredForms(kPasswords);
    const qsizetype i = kPasswords.indexOf(password);
    if (i >= 0 && i < forms.size())
        return forms[i];
    // A password outside the list, or one past the end of a short batch, gets its own python3 run;
    // if that fails as well, value(0) gives an empty form.
    const QList<QByteArray> one = PythonStoredForms({password});
    return one.value(0);
}

// Runs act on the first visible dialog of class D once it shows; a dialog that never shows or
// stays open is closed after a while, so that a failing test ends instead of hanging. The watch
// ends with owner at the latest.
template <typename D> std::shared_ptr<bool> WhenShown(QObject& owner, std::function<void(D*)> act) {
    // Tests dereference the returned flag after the click that should open the dialog, to check
    // that act ran; the 5000 ms bound applies both to a dialog that never shows and to one left
    // open.
    return dialogdriver::WhenShown<D>(std::move(act), 5000, &owner);
}

// Replaces the text of an edit by typing it key by key, letters outside ASCII included.
void Type(QLineEdit* edit, const QString& text) {
    // Select-all and Delete clear the edit, so the new text replaces what was there rather than
    // adding to it.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    // Each character is sent as event text with no key code, which makes Cyrillic reach the edit
    // with no keyboard layout. A character outside the BMP would be sent as two separate surrogate
    // halves.
    for (QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// Clicks the centre of the widget with the left button, so a disabled button ignores it, as it
// would for a user.
void Click(QWidget* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

// The plain password; SetAccounts stores only its MD5 form.
struct Account {
    QString name;
    QString password;
};

class UsersPages : public shelltest::AdminPagesFixture {
protected:
    void SetUp() override {
        StartupFixture::SetUp();
        // The rename test expects this title as the prefix of the rename dialog's caption, giving
        // "Заключения ЮЭ: Переименование пользователя".
        platform::SetApplicationTitle(QStringLiteral("Заключения ЮЭ"));
        ASSERT_NO_FATAL_FAILURE(OpenDatabase());
        SetAccounts({{kAdmin, QStringLiteral("админ1")},
                     {kPetrov, QStringLiteral("Пётр-2")},
                     {kIvanova, QStringLiteral("anna")}});
        // Logs on the administrator, id 1, before the main window shows; tests needing another
        // user call LogOn again.
        LogOn(1);
        ShowMainWindow();
    }

    // The users dataset holds these accounts, ids 1, 2, ... (stored forms made by Python).
    void SetAccounts(const std::vector<Account>& accounts) {
        // Close then CreateDataSet empties the dataset, so the appended accounts get ids 1, 2 and
        // so on in the order given.
        TClientDataSet& k = dm->cdsK;
        k.Close();
        k.CreateDataSet();
        for (const Account& a : accounts) {
            const QByteArray stored = PythonStoredForm(a.password);
            // A failed assertion returns from this method, so any later accounts are left out as
            // well.
            ASSERT_EQ(stored.size(), 32) << "python3 with hashlib is needed";
            k.Append();
            k.FieldByName(QStringLiteral("UserName"))->SetAsString(a.name);
            k.FieldByName(QStringLiteral("Password"))->SetAsBytes(stored);
            k.Post();
        }
        // Folds the appended rows into the data, so a case starts with no pending changes in the
        // dataset.
        k.MergeChangeLog();
    }
    void LogOn(int id) {
        // Locate leaves the logged-on user's row current, so tests that need another row call GoTo
        // afterwards.
        ASSERT_TRUE(dm->cdsK.Locate(QStringLiteral("id"), QVariant(id)));
        CurrentUserId = id;
        CurrentUserName = dm->cdsK.FieldByName(QStringLiteral("UserName"))->AsString();
    }
    void GoTo(int id) { ASSERT_TRUE(dm->cdsK.Locate(QStringLiteral("id"), QVariant(id))) << id; }
    // The start of a case on the page: the account of id current, the actions updated, no
    // prompts or events yet. Returns the accounts as they stand.
    QStringList BeginCase(TfUsers* page, int id) {
        // The row is chosen before the action list update, because the enabling depends on the
        // current row; for example the administrator's own row disables deletion. Prompts and
        // events are cleared after the update, so only what the case itself does is counted.
        GoTo(id);
        page->ntActionListUpdate();
        prompter.Clear();
        ClearEvents();
        return Accounts();
    }

    // EXPECT rather than ASSERT lets this return a value; each caller then checks the page for
    // null itself.
    TfUsers* Open() {
        form->aUsersExecute();
        auto* page = qobject_cast<TfUsers*>(form->Page(TMainPage::fUsers));
        EXPECT_NE(page, nullptr);
        EXPECT_EQ(ActivePage, page);
        return page;
    }
    // Tests click the toolbar button instead of triggering the action, so a disabled action also
    // blocks the test's click.
    static QWidget* ButtonOf(TfUsers* page, QAction* action) {
        return page->TntToolBar1->widgetForAction(action);
    }

    // The accounts of the users dataset as "id:name:stored form".
    QStringList Accounts() {
        // Values are read by row index with ValueAt, without moving the cursor, so the current row
        // a case chose survives; the rename test checks the id afterwards. A row reads as, say,
        // "2:<name>:<32 hex digits>".
        QStringList rows;
        TClientDataSet& k = dm->cdsK;
        const int id = k.FieldByName(QStringLiteral("id"))->Index();
        const int name = k.FieldByName(QStringLiteral("UserName"))->Index();
        const int pass = k.FieldByName(QStringLiteral("Password"))->Index();
        for (int i = 0; i < k.RecordCount(); ++i) {
            rows << QString::number(k.ValueAt(i, id).ToVariant().toInt()) + QLatin1Char(':') +
                        k.ValueAt(i, name).ToVariant().toString() + QLatin1Char(':') +
                        QString::fromLatin1(k.ValueAt(i, pass).ToVariant().toByteArray());
        }
        return rows;
    }
    // Builds the expected row from Python's form, so each comparison also checks the program's
    // hashing against hashlib.
    static QString Row(int id, const QString& name, const QString& password) {
        return QString::number(id) + QLatin1Char(':') + name + QLatin1Char(':') +
               QString::fromLatin1(PythonStoredForm(password));
    }
    // The users file holds what the users dataset holds.
    void ExpectFileMatches() {
        // Every name and stored form in the users file, in file order, compared with the dataset
        // rows in dataset order; a different order fails too.
        QStringList inFile;
        int id = 0;
        for (const auto& [name, stored] : ReadUsers())
            inFile << name + QLatin1Char(':') + QString::fromLatin1(stored);
        QStringList inMemory;
        // section(':', 1) drops only the id and keeps everything after it, so a name containing
        // ':' still lines up with the file.
        for (const QString& row : Accounts())
            inMemory << row.section(QLatin1Char(':'), 1);
        (void)id;
        EXPECT_EQ(inFile, inMemory);
    }
    // No event and no prompt carries any of these passwords.
    void ExpectNoSecretShown(const QStringList& passwords) {
        // Looks through every string of every event and the text of every prompt, whatever their
        // kind.
        for (const auto& e : Events())
            for (const QString& s : e.strings)
                for (const QString& p : passwords)
                    EXPECT_FALSE(s.contains(p)) << "event " << std::hex << e.eventId;
        for (const auto& call : prompter.Calls())
            for (const QString& p : passwords)
                EXPECT_FALSE(call.text.contains(p));
    }
    // The icon bits are masked out first, so the button flags of a box do not affect which list it
    // lands in; boxes with other icons appear in neither list.
    QStringList ErrorBoxes() const {
        QStringList texts;
        for (const auto& call : prompter.CallsOf(PromptKind::MessageBox))
            if ((call.flags & platform::MB_ICONMASK) == platform::MB_ICONERROR)
                texts << call.text;
        return texts;
    }
    QStringList InfoBoxes() const {
        QStringList texts;
        for (const auto& call : prompter.CallsOf(PromptKind::MessageBox))
            if ((call.flags & platform::MB_ICONMASK) == platform::MB_ICONINFORMATION)
                texts << call.text;
        return texts;
    }
};

// The texts of the dialogs' error boxes, compared in full and in the order they appeared.
const QString kNameRequired = QStringLiteral("Имя пользователя обязательно для заполнения!");
const QString kDuplicate = QStringLiteral("Пользователь с таким именем уже существует!");
const QString kMismatch = QStringLiteral("Пароли не совпадают!");
const QString kWrongOld = QStringLiteral("Необходимо правильно указать старый пароль!");
const QString kEmptyPassword = QStringLiteral("Пароль не может быть пустым!");
const QString kBadCharacters = QStringLiteral("Пароль содержит недопустимые символы!");

// One confirmation (or the cancel button) in a dialog, and whether the dialog is still open after.
struct Attempt {
    // Brace-initialised in field order: {name, first, second, open, cancel, keepPasswords}. So
    // {"", "", "", false, true} is a cancel expected to close the dialog, and {name, "", "",
    // false, false, true} types only the name.
    QString name;
    QString first;  // adding: the password; changing: the old one
    QString second; // adding: its repetition; changing: the new one
    bool open;
    bool cancel = false;
    bool keepPasswords = false; // confirms the passwords left in the edits from before
};

// Makes each attempt in the dialog (its name typed too when withName) and notes whether the
// dialog stayed open after it.
std::vector<bool> MakeAttempts(TfAddUser* d, const std::vector<Attempt>& attempts, bool withName) {
    // Visibility is read right after each click, when the dialog's handler has already run; false
    // means the dialog closed.
    std::vector<bool> openAfter;
    for (const Attempt& a : attempts) {
        // A cancel types nothing, even when withName is set.
        if (a.cancel) {
            Click(d->ButtonCancel);
        } else {
            // The password dialog keeps its name edit disabled, so it is called with withName
            // false.
            if (withName)
                Type(d->ntEditName, a.name);
            if (!a.keepPasswords) {
                Type(d->ntEditOldPassword, a.first);
                Type(d->ntEditNewPassword, a.second);
            }
            Click(d->ButtonOk);
        }
        openAfter.push_back(d->isVisible());
    }
    return openAfter;
}

void ExpectOpenAfter(const std::vector<bool>& openAfter, const std::vector<Attempt>& attempts) {
    // The size is asserted before the loop so the index never runs past either list; attempts are
    // numbered from 1 in the messages.
    ASSERT_EQ(openAfter.size(), attempts.size());
    for (size_t i = 0; i < openAfter.size(); ++i)
        EXPECT_EQ(openAfter[i], attempts[i].open) << "after attempt " << i + 1;
}

// ---- adding ----

TEST_F(UsersPages, AddDialogAcceptsANewNameWithTwoEqualPasswords) {
    struct Case {
        const char* name;
        std::vector<Attempt> attempts;
        QStringList messages;
        // Together with password it gives the row expected to be added with id 3.
        QString added; // empty: nothing
        QString password;
    };
    // The cases show the dialog's rules: a taken name is refused even in other letters, blanks
    // around the name are trimmed, and the third mismatched repetition closes the dialog with
    // nothing added.
    const std::vector<Case> cases = {
        {"accepted", {{"Сидоров Пётр", "пароль-1", "пароль-1", false}}, {}, "Сидоров Пётр", "пароль-1"},
        {"blanks around the name go", {{"  Сидоров Пётр  ", "q", "q", false}}, {}, "Сидоров Пётр", "q"},
        {"a taken name in other letters, then another name",
         {{"петров иван", "x1", "x1", true}, {"Петрова Инна", "x1", "x1", false}},
         {kDuplicate},
         "Петрова Инна",
         "x1"},
        {"three different repetitions close the dialog",
         {{"Сидоров", "a", "b", true}, {"Сидоров", "a", "c", true}, {"Сидоров", "a", "d", false}},
         {kMismatch, kMismatch, kMismatch},
         {},
         {}},
        {"an empty password is refused, then one is given",
         {{"Сидоров", "", "", true}, {"Сидоров", "Zz9", "Zz9", false}},
         {kEmptyPassword},
         "Сидоров",
         "Zz9"},
        {"a password outside Windows-1251 is refused",
         {{"Сидоров", "密码", "密码", true}, {"", "", "", false, true}},
         {kBadCharacters},
         {},
         {}},
        {"an empty name keeps the dialog with the passwords typed, then a name is given",
         {{"   ", "x7", "x7", true}, {"Сидоров", "", "", false, false, true}},
         {kNameRequired},
         "Сидоров",
         "x7"},
        {"cancel", {{"Сидоров", "x", "x", false, true}}, {}, {}, {}},
    };
    TfUsers* page = Open();
    ASSERT_NE(page, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from two accounts, so an added account always gets id 3, whatever
        // an earlier case added.
        SetAccounts({{kAdmin, QStringLiteral("админ1")}, {kPetrov, QStringLiteral("Пётр-2")}});
        // Row 1, the administrator's row, is current when the add button is clicked.
        const QStringList before = BeginCase(page, 1);

        QStringList captions;
        std::vector<bool> openAfter;
        // A fresh watch owner per case ends that case's watch at the end of the iteration, so it
        // cannot act on a later case's dialog.
        QObject watch;
        auto shown = WhenShown<TfAddUser>(watch, [&](TfAddUser* d) {
            captions << d->windowTitle() << d->ntStaticTextOldPassword->text()
                     << d->ntStaticTextNewPassword->text();
            EXPECT_TRUE(d->ntEditName->isEnabled());
            EXPECT_TRUE(d->ntEditName->text().isEmpty());
            EXPECT_EQ(d->ntEditOldPassword->echoMode(), QLineEdit::Password);
            EXPECT_EQ(d->ntEditNewPassword->echoMode(), QLineEdit::Password);
            openAfter = MakeAttempts(d, c.attempts, true);
        });
        Click(ButtonOf(page, page->aAddUser));
        ASSERT_TRUE(*shown);
        EXPECT_EQ(captions, (QStringList{QStringLiteral("Добавить пользователя"), QStringLiteral("Пароль:"),
                                         QStringLiteral("Проверка:")}));
        ASSERT_NO_FATAL_FAILURE(ExpectOpenAfter(openAfter, c.attempts));
        EXPECT_EQ(ErrorBoxes(), c.messages);

        const auto created = EventsWithId(EventId::UserCreated);
        if (c.added.isEmpty()) {
            EXPECT_EQ(Accounts(), before);
            EXPECT_TRUE(created.isEmpty());
        } else {
            EXPECT_EQ(Accounts(), before + QStringList{Row(3, c.added, c.password)});
            ASSERT_EQ(created.size(), 1);
            EXPECT_EQ(created[0].type, EventType::Information);
            EXPECT_EQ(created[0].category, EventCategory::Program);
            // The administrator who added, the new name as trimmed, and the new id.
            EXPECT_EQ(created[0].strings, (QStringList{kAdmin, c.added, QStringLiteral("3")}));
            ExpectFileMatches();
        }
        // The dialog leaves these globals empty once it is done, whether it accepted or was
        // cancelled.
        EXPECT_TRUE(DialogUserName.isEmpty());
        EXPECT_TRUE(NewPasswordHash.isEmpty());
        // After the dialog closes, the users dataset is back in browse state rather than left in
        // insert.
        EXPECT_EQ(dm->cdsK.State(), dsBrowse);
        QStringList secrets;
        for (const Attempt& a : c.attempts)
            if (a.first.size() >= 3) // shorter ones could be part of any text
                secrets << a.first;
        ExpectNoSecretShown(secrets);
    }
}

// ---- names the users file cannot carry ----

const QString kUnfitName = QStringLiteral("Имя пользователя содержит недопустимые символы!");

// Puts text on the clipboard and pastes it into the edit with Ctrl+V, as a person brings in
// characters that no key types.
void Paste(QLineEdit* edit, const QString& text) {
    // Setting the clipboard and pressing Ctrl+V brings in characters such as U+0000, which no key
    // event can type.
    QGuiApplication::clipboard()->setText(text);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
}

// Types before, pastes pasted and types after it.
void TypeAroundPasted(QLineEdit* edit, const QString& before, const QString& pasted, const QString& after) {
    // Type clears the edit first, the paste then lands at the cursor, and the trailing text is
    // keyed after it.
    Type(edit, before);
    Paste(edit, pasted);
    for (QChar ch : after)
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// The user names of the users file as Python's XML parser reads them, one hexadecimal line of
// UTF-16LE per name; the parser's complaint when the file is no XML.
QString PythonReadsUserNames(const QByteArray& packet) {
    // Each row element under ROWDATA prints its UserName attribute as UTF-16LE hex. A file that is
    // not XML makes ET.fromstring raise, and its traceback reaches the result through stderr.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, xml.etree.ElementTree as ET\n"
                                 "root = ET.fromstring(sys.stdin.buffer.read())\n"
                                 "for r in root.find('ROWDATA'):\n"
                                 "    print(r.get('UserName').encode('utf-16-le').hex())\n")});
    if (!python.waitForStarted())
        return QStringLiteral("python3 did not start");
    python.write(packet);
    python.closeWriteChannel();
    python.waitForFinished(30000);
    // Standard error is appended to the output, so a parser complaint fails the comparison and
    // shows up in the failure message.
    return QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError()).trimmed();
}

// A name holding a character that XML 1.0 forbids would make a users file no XML reader reads
// again: both dialogs refuse it in Russian and stay open with what was typed; the name mended,
// they accept it, and the users file is read by Python's XML parser.
TEST_F(UsersPages, NamesTheUsersFileCannotCarryAreRefusedAndTheDialogKeepsWhatWasTyped) {
    // Every pasted character is one that XML 1.0 does not allow: controls below U+0020, the
    // noncharacters U+FFFE and U+FFFF, and an unpaired high surrogate.
    const struct {
        const char* what;
        QString pasted;
    } cases[] = {
        {"U+0001", QString(QChar(0x01))},
        {"U+0000", QString(QChar(0x00))},
        {"escape", QString(QChar(0x1B))},
        {"U+FFFE", QString(QChar(0xFFFE))},
        {"U+FFFF", QString(QChar(0xFFFF))},
        {"a lone surrogate", QString(QChar(0xD83D))},
    };
    TfUsers* page = Open();
    ASSERT_NE(page, nullptr);
    const QString typedStart = QStringLiteral("Сидоров");
    const QString typedEnd = QStringLiteral(" Пётр");
    // Accounts build up over the cases, because nothing resets them inside the loop. The first
    // case's mended name ends in " 1" and gets id 4 after the three SetUp accounts, the next ends
    // in " 2" with id 5, and so on.
    int added = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString unfit = typedStart + c.pasted + typedEnd;
        const QString mended = QStringLiteral("Сидоров Пётр ") + QString::number(++added);

        // Adding.
        QStringList before = BeginCase(page, 1);
        // The starting values are the opposite of what is expected, so a dialog that never shows
        // still fails these checks.
        bool openAfterUnfit = false, openAfterMended = true;
        QString keptName, keptPassword;
        QObject watchAdd;
        // The mended attempt retypes only the name and relies on the passwords kept from the
        // refused attempt.
        auto shownAdd = WhenShown<TfAddUser>(watchAdd, [&](TfAddUser* d) {
            TypeAroundPasted(d->ntEditName, typedStart, c.pasted, typedEnd);
            Type(d->ntEditOldPassword, QStringLiteral("x1"));
            Type(d->ntEditNewPassword, QStringLiteral("x1"));
            Click(d->ButtonOk);
            openAfterUnfit = d->isVisible();
            keptName = d->ntEditName->text();
            keptPassword = d->ntEditNewPassword->text();
            Type(d->ntEditName, mended);
            Click(d->ButtonOk);
            openAfterMended = d->isVisible();
            // A dialog still open is cancelled here, so the test goes on without waiting for the
            // watch's timeout.
            if (openAfterMended)
                Click(d->ButtonCancel);
        });
        Click(ButtonOf(page, page->aAddUser));
        ASSERT_TRUE(*shownAdd);
        EXPECT_TRUE(openAfterUnfit);
        EXPECT_EQ(keptName, unfit);
        EXPECT_EQ(keptPassword, QStringLiteral("x1"));
        EXPECT_FALSE(openAfterMended);
        EXPECT_EQ(ErrorBoxes(), QStringList{kUnfitName});
        // The id of the account this case just added, the one the rename below works on.
        const int newId = 3 + added;
        EXPECT_EQ(Accounts(), before + QStringList{Row(newId, mended, QStringLiteral("x1"))});

        // Renaming the account just added.
        before = BeginCase(page, newId);
        QObject watchRename;
        auto shownRename = WhenShown<TfUserRename>(watchRename, [&](TfUserRename* d) {
            TypeAroundPasted(d->EditNewLogin, typedStart, c.pasted, typedEnd);
            Click(d->ntBitBtnOk);
            openAfterUnfit = d->isVisible();
            keptName = d->EditNewLogin->text();
            if (openAfterUnfit)
                Click(d->ntBitBtnCancel);
        });
        // The rename is refused, so the accounts stay as they were and no rename event is written.
        Click(ButtonOf(page, page->aRenameUser));
        ASSERT_TRUE(*shownRename);
        EXPECT_TRUE(openAfterUnfit);
        EXPECT_EQ(keptName, unfit);
        EXPECT_EQ(ErrorBoxes(), QStringList{kUnfitName});
        EXPECT_EQ(Accounts(), before);
        EXPECT_TRUE(EventsWithId(EventId::UserRenamed).isEmpty());
    }

    // The users file holds every account and is XML that Python reads.
    ExpectFileMatches();
    // The users file holds every account added above; it is decrypted and handed to Python's
    // parser.
    QFile file(DataDir() + QStringLiteral("/k.cod"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList expected;
    for (const QString& row : Accounts())
        expected << QString::fromLatin1(platform::WideToUtf16Le(row.section(QLatin1Char(':'), 1, 1)).toHex());
    EXPECT_EQ(PythonReadsUserNames(DecryptBytes(file.readAll(), QByteArray())), expected.join(QLatin1Char('\n')));
}

// ---- changing a password ----

TEST_F(UsersPages, PasswordDialogNeedsTheOldPasswordAndANewOne) {
    struct Case {
        const char* name;
        // Only first and second are used: the old password and the new one.
        std::vector<Attempt> attempts; // name unused
        QStringList messages;
        // A non-empty value is the password expected to be stored for id 2.
        QString newPassword; // empty: unchanged
    };
    // The old password is checked letter for letter, so a different case of the first letter
    // counts as wrong. The third wrong old password closes the dialog with nothing changed.
    const std::vector<Case> cases = {
        {"changed", {{"", "Пётр-2", "Новый-3", false}}, {}, "Новый-3"},
        {"a wrong old password, then the right one",
         {{"", "пётр-2", "n", true}, {"", "Пётр-2", "n", false}},
         {kWrongOld},
         "n"},
        {"three wrong old passwords close the dialog unchanged",
         {{"", "1", "n", true}, {"", "2", "n", true}, {"", "", "n", false}},
         {kWrongOld, kWrongOld, kWrongOld},
         {}},
        {"the count starts afresh at every opening: two wrong, then right",
         {{"", "1", "n2", true}, {"", "2", "n2", true}, {"", "Пётр-2", "n2", false}},
         {kWrongOld, kWrongOld},
         "n2"},
        {"an empty new password is refused",
         {{"", "Пётр-2", "", true}, {"", "", "", false, true}},
         {kEmptyPassword},
         {}},
    };
    TfUsers* page = Open();
    ASSERT_NE(page, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The accounts are reset each case, so a password changed by one case does not carry into
        // the next.
        SetAccounts({{kAdmin, QStringLiteral("админ1")}, {kPetrov, QStringLiteral("Пётр-2")}});
        // Row 2 is current and the administrator is logged on, so the properties dialog opens for
        // the second account.
        const QStringList before = BeginCase(page, 2);

        QStringList shownTexts;
        std::vector<bool> openAfter;
        QObject watch;
        auto shown = WhenShown<TfAddUser>(watch, [&](TfAddUser* d) {
            shownTexts << d->windowTitle() << d->ntStaticTextOldPassword->text()
                       << d->ntStaticTextNewPassword->text() << d->ntEditName->text();
            // In this dialog the name edit is disabled and only shows the row's name.
            EXPECT_FALSE(d->ntEditName->isEnabled());
            openAfter = MakeAttempts(d, c.attempts, false);
        });
        Click(ButtonOf(page, page->aPropUser));
        ASSERT_TRUE(*shown);
        EXPECT_EQ(shownTexts,
                  (QStringList{QStringLiteral("Свойства пользователя"), QStringLiteral("Старый пароль:"),
                               QStringLiteral("Новый пароль:"), kPetrov}));
        ASSERT_NO_FATAL_FAILURE(ExpectOpenAfter(openAfter, c.attempts));
        EXPECT_EQ(ErrorBoxes(), c.messages);

        const auto set = EventsWithId(EventId::PasswordSet);
        if (c.newPassword.isEmpty()) {
            EXPECT_EQ(Accounts(), before);
            EXPECT_TRUE(set.isEmpty());
            EXPECT_TRUE(InfoBoxes().isEmpty());
        } else {
            QStringList expected = before;
            // Index 1 holds id 2; the other row must stay the same.
            expected[1] = Row(2, kPetrov, c.newPassword);
            EXPECT_EQ(Accounts(), expected);
            ASSERT_EQ(set.size(), 1);
            // The administrator who changed it, the account changed, and its id.
            EXPECT_EQ(set[0].strings, (QStringList{kAdmin, kPetrov, QStringLiteral("2")}));
            EXPECT_EQ(InfoBoxes(),
                      QStringList{QStringLiteral("Пароль изменен.\rПостарайтесь его нигде не записывать.")});
            ExpectFileMatches();
        }
        EXPECT_TRUE(DialogUserName.isEmpty());
        EXPECT_TRUE(NewPasswordHash.isEmpty());
        ExpectNoSecretShown({QStringLiteral("Пётр-2"), QStringLiteral("Новый-3")});
    }
}

TEST_F(UsersPages, AnyUserChangesHisOwnPasswordFromTheMainWindow) {
    // Id 3 is not an administrator, so the main window's users action must be disabled for him.
    LogOn(3);
    form->SetEnableActions();
    EXPECT_FALSE(form->aUsers->isEnabled());
    QObject watch;
    auto shown = WhenShown<TfAddUser>(watch, [&](TfAddUser* d) {
        // The dialog names the logged-on user even though row 1 is current.
        EXPECT_EQ(d->ntEditName->text(), kIvanova);
        Type(d->ntEditOldPassword, QStringLiteral("anna"));
        Type(d->ntEditNewPassword, QStringLiteral("Анна-2024"));
        Click(d->ButtonOk);
    });
    GoTo(1); // the page works on the logged-on user's row whatever row was current
    form->aChangePasswordExecute();
    ASSERT_TRUE(*shown);
    EXPECT_EQ(Accounts().value(2), Row(3, kIvanova, QStringLiteral("Анна-2024")));
    EXPECT_EQ(Accounts().value(0), Row(1, kAdmin, QStringLiteral("админ1")));
    ASSERT_EQ(EventsWithId(EventId::PasswordSet).size(), 1);
    // The user both makes the change and is its subject, so his name appears twice.
    EXPECT_EQ(EventsWithId(EventId::PasswordSet)[0].strings,
              (QStringList{kIvanova, kIvanova, QStringLiteral("3")}));
    ExpectFileMatches();

    // The page itself offers him nothing.
    auto* page = qobject_cast<TfUsers*>(form->Page(TMainPage::fUsers));
    // The page exists after aChangePasswordExecute even though this test never opened it.
    ASSERT_NE(page, nullptr);
    page->ntActionListUpdate();
    for (QAction* a : {page->aAddUser, page->aDeleteUser, page->aPropUser, page->aRenameUser})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
}

// ---- renaming ----

TEST_F(UsersPages, RenameRefusesEmptyReservedAndTakenNames) {
    struct Case {
        const char* name;
        // The id of the row being renamed; rows are reset each case, so ids 1 to 3 match the three
        // SetUp accounts.
        int row;
        QString typed;
        QString message; // empty: accepted
    };
    // Duplicate and reserved names are found regardless of letter case and surrounding blanks, yet
    // an accepted new name is stored exactly as typed, blanks included, unlike adding, which
    // trims.
    const Case cases[] = {
        {"another account's name in other letters", 1, "ПЕТРОВ ИВАН", kDuplicate},
        {"another account's name with blanks", 3, " Петров Иван ", kDuplicate},
        {"reserved name", 1, "администратор", QStringLiteral("Имя Администратор использовать запрещено")},
        {"reserved name with blanks", 2, " АДМИНИСТРАТОР ",
         QStringLiteral("Имя Администратор использовать запрещено")},
        {"blanks only", 2, "   ", kNameRequired},
        {"the first administrator's Latin spelling", 1, "Aдминистратор", {}},
        {"own name in other letters", 2, "петров иван", {}},
        {"stored as typed", 2, " Сидоров Олег ", {}},
        {"own account of the administrator", 1, "Кузнецов Павел Юрьевич", {}},
    };
    TfUsers* page = Open();
    ASSERT_NE(page, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetAccounts({{kAdmin, QStringLiteral("админ1")},
                     {kPetrov, QStringLiteral("Пётр-2")},
                     {kIvanova, QStringLiteral("anna")}});
        // Logging on again each case restores the session's user name after a case that renamed
        // account 1.
        LogOn(1);
        const QStringList before = BeginCase(page, c.row);
        // Rows are 0-based while ids start at 1, so row id c.row sits at index c.row - 1.
        const QString oldName = before[c.row - 1].section(QLatin1Char(':'), 1, 1);
        // A conclusion being prepared by the logged-on user.
        dm->QueryInsM.Params()[7]->SetAsString(kAdmin);

        QString shownName, caption;
        bool openAfterOk = false;
        QObject watch;
        auto shown = WhenShown<TfUserRename>(watch, [&](TfUserRename* d) {
            caption = d->windowTitle();
            shownName = d->EditNewLogin->text();
            Type(d->EditNewLogin, c.typed);
            Click(d->ntBitBtnOk);
            openAfterOk = d->isVisible();
            // A refused rename leaves the dialog open; it is cancelled here so the case ends
            // without waiting for the watch's timeout.
            if (openAfterOk)
                Click(d->ntBitBtnCancel);
        });
        Click(ButtonOf(page, page->aRenameUser));
        ASSERT_TRUE(*shown);
        EXPECT_EQ(caption, QStringLiteral("Заключения ЮЭ: Переименование пользователя"));
        EXPECT_EQ(shownName, oldName);

        const auto renamed = EventsWithId(EventId::UserRenamed);
        if (!c.message.isEmpty()) {
            EXPECT_TRUE(openAfterOk);
            EXPECT_EQ(ErrorBoxes(), QStringList{c.message});
            EXPECT_EQ(Accounts(), before);
            EXPECT_TRUE(renamed.isEmpty());
            EXPECT_EQ(CurrentUserName, kAdmin);
        } else {
            EXPECT_FALSE(openAfterOk);
            EXPECT_TRUE(ErrorBoxes().isEmpty());
            QStringList expected = before;
            // Only the name field changes; the id and the stored form before and after it are
            // kept.
            expected[c.row - 1] = before[c.row - 1].section(QLatin1Char(':'), 0, 0) + QLatin1Char(':') +
                                  c.typed + QLatin1Char(':') + before[c.row - 1].section(QLatin1Char(':'), 2);
            EXPECT_EQ(Accounts(), expected);
            ASSERT_EQ(renamed.size(), 1);
            EXPECT_EQ(renamed[0].strings, (QStringList{kAdmin, c.typed, QString::number(c.row)}));
            EXPECT_EQ(InfoBoxes(), QStringList{QStringLiteral("Имя пользователя изменено")});
            // Only a rename of one's own account renames the session's user.
            EXPECT_EQ(CurrentUserName, c.row == 1 ? c.typed : kAdmin);
            ExpectFileMatches();
        }
        // The renamed row stays the current row after the dialog closes.
        EXPECT_EQ(dm->cdsK.FieldByName(QStringLiteral("id"))->AsInteger(), c.row);
        // Its author follows the rename of one's own account.
        EXPECT_EQ(QString::fromUtf8(dm->QueryInsM.Params()[7]->AsBytes()), CurrentUserName);
    }
}

TEST_F(UsersPages, PageShowsWholeCaptionsATitledColumnAndTheRenameDialogSpeaksRussian) {
    TfUsers* page = Open();
    ASSERT_NE(page, nullptr);
    // Pending layout events are handled first, so the captions are measured at their shown size.
    QCoreApplication::processEvents();
    // All four toolbar buttons must show their captions, and no caption on the page may be cut.
    EXPECT_EQ(widgetlook::CaptionedButtons(page->TntToolBar1), 4);
    EXPECT_EQ(widgetlook::CutCaptions(page), QStringList());
    EXPECT_EQ(page->ntDBGrid->Columns().Items(0)->Title().Caption(), QStringLiteral("Имя пользователя"));

    // The locale is installed after the page's checks above; the rename dialog opened below must
    // then show Russian texts on its buttons.
    ASSERT_TRUE(platform::InstallRussianLocale(shelltest::App()));
    BeginCase(page, 2);
    QString cancel, ok;
    QObject watch;
    auto shown = WhenShown<TfUserRename>(watch, [&](TfUserRename* d) {
        cancel = d->ntBitBtnCancel->text();
        ok = d->ntBitBtnOk->text();
        Click(d->ntBitBtnCancel);
    });
    Click(ButtonOf(page, page->aRenameUser));
    ASSERT_TRUE(*shown);
    EXPECT_EQ(cancel, QStringLiteral("Отмена"));
    // The OK button keeps the text "Ok" under the Russian locale.
    EXPECT_EQ(ok, QStringLiteral("Ok"));
}

TEST_F(UsersPages, FirstShowSendsTheFirstAdministratorToTheRenameDialog) {
    // The first administrator account is at id 1, so the first show finds it logged on.
    SetAccounts({{FirstAdminName, QStringLiteral("start")}, {kPetrov, QStringLiteral("Пётр-2")}});
    LogOn(1);
    QObject watch;
    auto shown = WhenShown<TfUserRename>(watch, [&](TfUserRename* d) {
        EXPECT_EQ(d->EditNewLogin->text(), FirstAdminName);
        Type(d->EditNewLogin, QStringLiteral("Орлов Сергей"));
        Click(d->ntBitBtnOk);
    });
    // Showing the form opens the users page and the rename dialog without any click.
    form->TntFormShow();
    ASSERT_TRUE(*shown);
    EXPECT_EQ(ActivePage, form->Page(TMainPage::fUsers));
    EXPECT_EQ(CurrentUserName, QStringLiteral("Орлов Сергей"));
    // The rename keeps the stored form of the password "start".
    EXPECT_EQ(Accounts().value(0), Row(1, QStringLiteral("Орлов Сергей"), QStringLiteral("start")));
    ExpectFileMatches();
}

// ---- deleting and the enabling ----

TEST_F(UsersPages, EnablingAndDeletion) {
    struct Case {
        const char* name;
        int user;
        int row;
        // A closed dataset must disable every action and make deletion do nothing.
        bool closed; // users dataset closed
        bool add, del;
        // The answer queued for the deletion question; 0 means no question should be asked at all.
        int answer; // 0: no question expected
        bool deleted;
    };
    const Case cases[] = {
        {"administrator on another account: deleted on Yes", 1, 2, false, true, true, platform::IDYES, true},
        {"administrator on another account: kept on No", 1, 3, false, true, true, platform::IDNO, false},
        {"administrator on his own account", 1, 1, false, true, false, 0, false},
        {"another user", 2, 3, false, false, false, 0, false},
        {"users dataset closed", 1, 2, true, false, false, 0, false},
    };
    TfUsers* page = Open();
    ASSERT_NE(page, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetAccounts({{kAdmin, QStringLiteral("админ1")},
                     {kPetrov, QStringLiteral("Пётр-2")},
                     {kIvanova, QStringLiteral("anna")}});
        LogOn(c.user);
        GoTo(c.row);
        // The rows are read before the dataset may be closed, because Accounts reads the open
        // dataset.
        const QStringList before = Accounts();
        if (c.closed)
            dm->cdsK.Close();
        page->ntActionListUpdate();
        prompter.Clear();
        ClearEvents();
        // The answer is queued before the handler runs, because the handler asks while it runs.
        if (c.answer != 0)
            prompter.AnswerMessageBox(c.answer);

        EXPECT_EQ(page->aAddUser->isEnabled(), c.add);
        // Properties and renaming are enabled exactly when adding is.
        EXPECT_EQ(page->aPropUser->isEnabled(), c.add);
        EXPECT_EQ(page->aRenameUser->isEnabled(), c.add);
        EXPECT_EQ(page->aDeleteUser->isEnabled(), c.del);
        EXPECT_EQ(ButtonOf(page, page->aDeleteUser)->isEnabled(), c.del);
        // Run even where disabled: the rules hold inside the handler as well.
        page->aDeleteUserExecute();

        const auto questions = prompter.CallsOf(PromptKind::MessageBox);
        if (c.answer != 0) {
            ASSERT_EQ(questions.size(), 1);
            const QString name = before[c.row - 1].section(QLatin1Char(':'), 1, 1);
            EXPECT_EQ(questions[0].text, QStringLiteral("Вы действительно хотите удалить пользователя \"") +
                                             name + QStringLiteral("\"?"));
            // Yes and No buttons with a warning icon.
            EXPECT_EQ(questions[0].flags, platform::MB_YESNO | platform::MB_ICONWARNING);
        } else {
            EXPECT_TRUE(questions.isEmpty());
        }
        // No prompt beyond the queued answer was shown.
        EXPECT_TRUE(prompter.Unexpected().isEmpty());
        const auto deleted = EventsWithId(EventId::UserDeleted);
        if (c.deleted) {
            QStringList expected = before;
            expected.removeAt(c.row - 1);
            EXPECT_EQ(Accounts(), expected);
            ASSERT_EQ(deleted.size(), 1);
            // Only the first case deletes, and it deletes row 2, the second account.
            EXPECT_EQ(deleted[0].strings, (QStringList{kAdmin, kPetrov, QString::number(c.row)}));
            ExpectFileMatches();
        } else {
            // With the dataset closed the rows cannot be read, so only the absence of a deletion
            // event is checked.
            if (!c.closed) {
                EXPECT_EQ(Accounts(), before);
            }
            EXPECT_TRUE(deleted.isEmpty());
        }
    }
}

TEST_F(UsersPages, DoubleClickOpensThePasswordDialogOnlyWhenItIsOffered) {
    TfUsers* page = Open();
    ASSERT_NE(page, nullptr);
    // User 1 is the administrator, who is offered the properties dialog; user 2 is not, so the
    // double-click must open nothing.
    for (int user : {1, 2}) {
        SCOPED_TRACE(user);
        LogOn(user);
        // Row 3 is made current so the check can tell whether the dialog takes the clicked row or
        // the current one.
        GoTo(3);
        page->ntActionListUpdate();
        QString shownName;
        QObject watch;
        auto shown = WhenShown<TfAddUser>(watch, [&](TfAddUser* d) {
            shownName = d->ntEditName->text();
            Click(d->ButtonCancel);
        });
        const QRect cell = page->ntDBGrid->CellRect(1, 1);
        ASSERT_FALSE(cell.isEmpty());
        QTest::mouseDClick(page->ntDBGrid->viewport(), Qt::LeftButton, Qt::NoModifier,
                           cell.center() - page->ntDBGrid->viewport()->pos());
        // Gives the double-click time to be handled and any dialog to open before the flag is
        // read.
        QTest::qWait(100);
        // For user 2 the watch was not triggered, so the flag stays false.
        EXPECT_EQ(*shown, user == 1);
        if (user == 1) {
            EXPECT_EQ(shownName, kAdmin) << "the clicked row is the first";
        }
        QCoreApplication::processEvents();
    }
}

// ---- the logon ----

TEST_F(UsersPages, LogonTakesTheAccountWhosePasswordMatched) {
    // Accounts of one name from a users file of an older program.
    SetAccounts({{kAdmin, QStringLiteral("админ1")},
                 {kPetrov, QStringLiteral("первый")},
                 {kPetrov, QStringLiteral("второй")}});
    struct Case {
        QString password;
        bool accepted;
        int id;
    };
    // Each password picks the account whose stored form matches, whatever its position: the second
    // password gives id 3, the first gives id 2, and an unknown password is refused.
    for (const Case& c : {Case{"второй", true, 3}, Case{"первый", true, 2}, Case{"третий", false, -1}}) {
        SCOPED_TRACE(c.password.toStdString());
        // The session values are reset first, so a value left by the previous case cannot pass
        // this case's checks.
        CurrentUserId = -1;
        CurrentUserName = QStringLiteral("unknown");
        BlockedMode = false;
        AnswerLogon(kPetrov, c.password);
        prompter.Clear();
        EXPECT_EQ(PaperLogOn(), c.accepted);
        EXPECT_EQ(CurrentUserId, c.id);
        // A refused logon sets blocked mode; an accepted one clears it.
        EXPECT_EQ(BlockedMode, !c.accepted);
        ExpectNoSecretShown({c.password});
    }
}

} // namespace
