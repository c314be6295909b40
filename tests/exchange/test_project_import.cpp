// The editor's project import from the project server, against the loopback central server
// (which names itself as the project server) through the dialog library answering from a
// script: the query's pairs, the answer's mapping into the editor and every failure row.

#include "SyncFixture.h"
#include "EditorFixture.h"
#include "TestFiles.h"
#include "DateEdit.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "uDataQV.h"
#include "uFormEdit.h"

#include "uDlgNetExit.h"
#include "uFormMain.h"

#include "DialogScript.h"
#include "PvDialogs.h"
#include "UserProtect.h"
#include "Statement.h"
#include "zqDebug.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace qvtest;
using platform::PromptKind;

namespace {

// The status-line text the main form shows once a failure has been logged as an Error event; the
// failure and cursor tests expect it exactly in those cases.
const QString kFailure = QStringLiteral("Сбой в программе. Смотри Event Log.");
// The place that ends the first string of each Error event and begins the message of a refused
// first hello.
const QString kPlace = QStringLiteral("uFormEdit.TFormEdit.aDownLoadKelExecute");

// The literals here are UTF-8 source text, so Cyrillic test data goes through fromUtf8.
QString U(const char* s) {
    return QString::fromUtf8(s);
}

// The pairs of a query as Python's urllib reads them, in order.
QList<QPair<QString, QString>> PythonPairs(const QString& query) {
    // parse_qsl runs in strict mode with strict UTF-8, so a malformed escape or byte makes python
    // fail. Its output is then empty and the list comes back empty, which fails the comparison
    // rather than the test process.
    QProcess p;
    p.start(QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, json, urllib.parse\n"
                            "q = urllib.parse.parse_qsl(sys.stdin.read(), keep_blank_values=True, "
                            "strict_parsing=True, encoding='utf-8', errors='strict')\n"
                            "sys.stdout.write(json.dumps(q))\n")});
    p.waitForStarted(10000);
    // Once percent-encoded the query is ASCII, so Latin-1 passes it byte for byte.
    p.write(query.toLatin1());
    p.closeWriteChannel();
    p.waitForFinished(60000);
    QList<QPair<QString, QString>> pairs;
    // Each pair arrives as a two-element JSON array, name first and value second.
    for (const QJsonValue& v : QJsonDocument::fromJson(p.readAllStandardOutput()).array())
        pairs.append({v.toArray().at(0).toString(), v.toArray().at(1).toString()});
    return pairs;
}

// The two-digit day and month form in which editor dates and act dates are compared.
QString DateText(const QDate& d) {
    return d.toString(QStringLiteral("dd.MM.yyyy"));
}

// Today by the fixture's fixed clock: the date an import falls back to when a date is missing or
// unreadable.
QString Today() {
    return DateText(FixedNow().date());
}

// dladdr on qVersion gives the file of the loaded QtCore library, a real shared library without
// the dialog routine, used to reach the missing-routine message. It returns empty text when dladdr
// finds nothing.
QString QtCoreLibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&qVersion), &info) == 0 || info.dli_fname == nullptr)
        return QString();
    return QString::fromLocal8Bit(info.dli_fname);
}

// A project of the loopback server (its "projects" answer).
QJsonObject Project(const QJsonObject& row, const QJsonArray& goods, const QJsonArray& acts) {
    return QJsonObject{{"row", row}, {"goods", goods}, {"acts", acts}};
}

// fSize3 is absent and fSize4 is a word, so both fall back to the default size 10; the
// declaration's one-digit day and month show the padding on import.
const QJsonObject kRow{{"fSize1", "11"},
                       {"fSize2", "9"},
                       {"fSize4", "крупно"},
                       {"fSize5", "14"},
                       {"sender", U("ООО «Проект»")},
                       {"senderAddress", U("г. Тверь, ул. Мира, 1")},
                       {"supportInfo", U("срочно")},
                       {"declaratorFio", U("Петров П. П.")},
                       {"declaration", "5.3.2011"}};
// Three entries: a full commodity, an element of another name that the import skips, and one with
// only title and quantity whose other fields stay null.
const QJsonArray kGoods{QJsonObject{{"itemOrder", "1"},
                                    {"title", U("Станок")},
                                    {"packageCount", "2"},
                                    {"packageType", U("ящик")},
                                    {"quantity", U("2 шт")},
                                    {"documents", U("счёт 5")}},
                        QJsonObject{{"_element", "note"}, {"title", U("не товар")}},
                        QJsonObject{{"title", U("Запчасти")}, {"quantity", U("1 кг")}}};
// A full act, one without a date that gets today, and one without a number that gets an empty
// number.
const QJsonArray kActs{QJsonObject{{"number", U("ЭКС-1")}, {"date", "07.03.2024"}},
                       QJsonObject{{"number", U("ЭКС-2")}}, QJsonObject{{"date", "01.02.2024"}}};

// Opens a main form and an editor on a new project that already holds one goods row and one act
// row. The dialog library is routed through a script, and the key that protects stored passwords
// is kept in a temporary data home.
class ProjectImport : public SyncFixture {
protected:
    void SetUp() override {
        // EditorApp comes before the sync fixture's own SetUp; a fatal failure there stops setup
        // before any window is built.
        EditorApp();
        SyncFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The current user is the name under which AccountKel and PasswordKel are saved and read
        // back, and it is sent as expertName.
        CurrentUserName = U("Эксперт Один");
        CurrentUserId = 1;
        // The key that protects stored passwords: a file of the test's own, no Secret Service.
        ASSERT_TRUE(dataHome.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
        // Kept so TearDown can restore it; a null array means the variable was unset and is unset
        // again.
        busAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dataHome.path()) + "/no-bus");
        // The main form owns the status bar that Status reads; it is made before the editor.
        mainForm = std::make_unique<TfMainForm>();
        // The dialog library built for the tests; MissingLibraryOrRoutine points elsewhere, and
        // TearDown clears the path.
        platform::pvdialogs::SetLibraryPathForTests(QStringLiteral(PVDIALOGS_LIBRARY));
        ASSERT_TRUE(scriptDir.isValid());
        // Answers queued with Answer are taken in order by the dialog routine, and each call is
        // recorded with the texts it was given.
        script = std::make_unique<platform::pvdialogs::DialogScript>(scriptDir.path());
        ASSERT_TRUE(PrepareNewProject(*dm));
        TParams& p = dm->QueryInsM.Params();
        // The ten font-size parameters 24 to 33 start at 7. An import that reaches them shows 10
        // or the answer's size, and one that does not leaves all ten at 7.
        for (int k = 24; k <= 33; ++k)
            p[k]->SetAsInteger(7);
        // Set before the editor is constructed.
        EditMode = 1;
        editor = std::make_unique<TFormEdit>();
        editor->resize(900, 700);
        editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        QCoreApplication::processEvents();
        // Values the answer never names.
        editor->EditFIO10->setText(U("Сидоров С. С."));
        editor->TntDateTimePicker10->setDate(QDate(2024, 1, 9));
        // Earlier rows, gone after an import that reaches the lists.
        editor->cdsD.Cancel();
        editor->cdsD.EmptyDataSet();
        editor->cdsExpertise.Cancel();
        editor->cdsExpertise.EmptyDataSet();
        editor->cdsD.Append();
        SetBlobFromWide(U("прежний товар"), editor->cdsD.FieldByName(QStringLiteral("d5")));
        editor->cdsD.Post();
        editor->cdsExpertise.Append();
        editor->cdsExpertise.FieldByName(QStringLiteral("nume"))->SetAsString(U("прежний акт"));
        editor->cdsExpertise.Post();
        // Cleared so a test can tell whether the import marked the editor as changed; the status
        // text is set so a test can see the import clear it.
        editor->Modified = false;
        mainForm->MainStatusBar->showMessage(QStringLiteral("прежний текст"));
        // Prompts and events from setup are dropped, so each test sees only its own.
        prompter.Clear();
        ClearEvents();
    }
    // Undoes SetUp in reverse order: the editor before the main form, then the script and the
    // library path, the environment, and the sync fixture last.
    void TearDown() override {
        if (editor)
            editor->Modified = false;
        editor.reset();
        mainForm.reset();
        script.reset();
        platform::pvdialogs::SetLibraryPathForTests(QString());
        qunsetenv("XDG_DATA_HOME");
        if (busAddress.isNull())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress);
        SyncFixture::TearDown();
    }

    // The routes of a run whose hello names this server's project server at "/kel".
    void ScriptProjects(const QJsonObject& projects, const QJsonObject& overrides = {}) {
        QJsonObject routes{{"/sync/hello", QJsonObject{{"hello", QJsonObject{{"kel", QJsonArray{"/kel"}}}}}},
                           {"/kel", QJsonObject{{"projects", projects}}}};
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            routes[it.key()] = it.value();
        Script(routes);
    }

    // Queues one answer for the login dialog. Result 1 is the OK that lets the query go; 0 and 2
    // send nothing, as the number test shows.
    void Answer(const QString& number, const QString& login = U("эксперт"),
                const QString& password = U("секрет"), const QString& owner = U("владелец"), int result = 1) {
        script->Answer(QJsonObject{{"routine", "ShowDlgKelLogin"},
                                   {"result", result},
                                   {"login", login},
                                   {"password", password},
                                   {"owner", owner},
                                   {"number", number}});
    }

    // Calls the action's handler directly, so the whole import has run when the call returns.
    void Import() { editor->aDownLoadKelExecute(); }

    // Each request the loopback server received, in order, as method and path.
    QStringList Requests() const {
        QStringList out;
        for (const QJsonObject& r : Server().Requests())
            out << r["method"].toString() + QLatin1Char(' ') + r["path"].toString();
        return out;
    }
    // The first request to "/kel", or an empty object when the project server was not asked; tests
    // read isEmpty as "not sent".
    QJsonObject ProjectRequest() const {
        for (const QJsonObject& r : Server().Requests())
            if (r["path"].toString() == QLatin1String("/kel"))
                return r;
        return {};
    }

    // Walks every goods row from the first and gives the named blob field as text, or "NULL" for a
    // null field.
    QStringList Goods(const char* field) {
        QStringList out;
        TClientDataSet& d = editor->cdsD;
        for (d.First(); !d.Eof(); d.Next()) {
            TField* f = d.FieldByName(QLatin1String(field));
            out << (f->IsNull() ? QStringLiteral("NULL") : GetBlobAsWide(f));
        }
        return out;
    }
    // Each act as "date number". de holds a day count that is added to a fixed epoch, and a null
    // de prints as a dash.
    QStringList Acts() {
        QStringList out;
        TClientDataSet& e = editor->cdsExpertise;
        for (e.First(); !e.Eof(); e.Next()) {
            TField* de = e.FieldByName(QStringLiteral("de"));
            out << (de->IsNull()
                        ? QStringLiteral("-")
                        : DateText(QDate(1899, 12, 30).addDays(static_cast<qint64>(de->AsFloat())))) +
                       QLatin1Char(' ') + e.FieldByName(QStringLiteral("nume"))->AsString();
        }
        return out;
    }
    // The ten font-size parameters in order; the first holds fSize1's value and the fifth
    // fSize5's, as the answer test shows.
    QList<int> FontSizes() {
        QList<int> out;
        for (int k = 24; k <= 33; ++k)
            out << dm->QueryInsM.Params()[k]->AsInteger();
        return out;
    }
    // The editor as the user sees it: header, font sizes, goods titles and acts.
    QString EditorState() {
        return QStringList{editor->dbeName1->Text(), editor->dbeAddress1->Text(), editor->dbm3->Text(),
                           editor->EditFIO9->text(), DateText(editor->TntDateTimePicker9->date())}
            .join(QLatin1Char('|'));
    }
    // The message of each Error event, which is its second string; the first string ends with the
    // place.
    QStringList Errors() const {
        QStringList out;
        for (const auto& record : EventsWithId(EventId::Error))
            out << record.strings.value(1);
        return out;
    }
    QString Status() const { return mainForm->MainStatusBar->currentMessage(); }
    // Neither the key nor the password is in the event log or on the screen.
    void ExpectSecretsKept(const QString& password) {
        const QStringList secrets{QString::fromLatin1(Key()), password};
        for (const QString& secret : secrets) {
            for (const auto& record : Events())
                for (const QString& s : record.strings)
                    EXPECT_FALSE(s.contains(secret)) << s.toStdString();
            for (const QString& text : prompter.TextsOf(PromptKind::ShowMessage))
                EXPECT_FALSE(text.contains(secret)) << text.toStdString();
            EXPECT_FALSE(Status().contains(secret));
        }
    }

    std::unique_ptr<TfMainForm> mainForm;
    std::unique_ptr<TFormEdit> editor;
    // The password as stored: never the typed text, and it reads back.
    void ExpectStoredProtected(const QString& password) {
        const QString stored = dm->ReadOption(CurrentUserName, QStringLiteral("PasswordKel"));
        EXPECT_NE(stored, password);
        EXPECT_FALSE(stored.contains(password));
        QString plain;
        EXPECT_TRUE(userprotect::Unprotect(stored, plain));
        EXPECT_EQ(plain, password);
    }

    // scriptDir holds the dialog script's files, and dataHome is the data home where the
    // protection key file is created.
    QTemporaryDir scriptDir;
    QTemporaryDir dataHome;
    QByteArray busAddress;
    std::unique_ptr<platform::pvdialogs::DialogScript> script;
};

// ---------------------------------------------------------------------------------------------
// The requests

TEST_F(ProjectImport, RequestsCarryTheQueryByteForByte) {
    // Each case imports an unknown project, then checks the fourth request's query against an
    // exact encoding and against Python's decoding of it.
    struct Case {
        const char* name;
        QString number, login, password, owner, user;
        QString encoded; // the query's last five values as they must travel
    };
    // Second case, worked: the login "a b&c=d%e" travels as "a+b%26c%3Dd%25e", with the blank as
    // '+' and &, = and % escaped. Even the marks -._~ of the password are escaped, and Cyrillic
    // goes as its UTF-8 bytes in hex.
    const Case cases[] = {
        {"number as typed", QStringLiteral("0012"), QStringLiteral("ivanov"), QStringLiteral("Pass9"),
         QStringLiteral("petrov"), QStringLiteral("Expert1"),
         QStringLiteral("&projectId=0012&expertLogin=ivanov&expertPassword=Pass9&expertName=Expert1"
                        "&projectOwnerLogin=petrov")},
        {"blanks, marks and Cyrillic", QStringLiteral(" 7"), QStringLiteral("a b&c=d%e"),
         QStringLiteral("-._~ +"), U("Иван Ёж"), U("Эксперт Один"),
         QStringLiteral("&projectId= 7&expertLogin=a+b%26c%3Dd%25e&expertPassword=%2D%2E%5F%7E+%2B"
                        "&expertName=%D0%AD%D0%BA%D1%81%D0%BF%D0%B5%D1%80%D1%82+%D0%9E%D0%B4%D0%B8%D0%BD"
                        "&projectOwnerLogin=%D0%98%D0%B2%D0%B0%D0%BD+%D0%81%D0%B6")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The current user is sent as expertName, so setting it per case tests its encoding too.
        CurrentUserName = c.user;
        // An empty projects map makes every number unknown, which gives the 404 message checked
        // below.
        ScriptProjects({});
        ClearEvents();
        prompter.Clear();
        // Pauses are cleared so each case counts only its own.
        acting.pauses.clear();
        Answer(c.number, c.login, c.password, c.owner);
        Import();

        // The hello is asked twice, around icod, and then the project server is asked. The hello
        // path carries the "/srv" prefix, and the project request uses the path the hello named.
        EXPECT_EQ(Requests(),
                  (QStringList{"GET /srv/sync/hello", "GET /sync/icod", "GET /srv/sync/hello", "GET /kel"}));
        const QList<QJsonObject> requests = Server().Requests();
        ASSERT_EQ(requests.size(), 4);
        // Requests 0 and 2 are the hellos: no query, and the fixture's Query() as the body.
        for (int i : {0, 2}) {
            EXPECT_EQ(requests[i]["query"].toString(), QString());
            EXPECT_EQ(LoopbackServer::Body(requests[i]), Query());
            EXPECT_EQ(LoopbackServer::HeaderValues(requests[i], QStringLiteral("User-Agent")),
                      QStringList{QStringLiteral("Certificate Of QV")});
        }
        const QJsonObject project = requests[3];
        EXPECT_EQ(LoopbackServer::Body(project), QByteArray());
        EXPECT_EQ(LoopbackServer::HeaderValues(project, QStringLiteral("User-Agent")),
                  QStringList{QStringLiteral("Certificate Of QV")});
        // The blank of " 7" leaves as typed; the client writes it as %20 on the request line.
        QString query = project["query"].toString();
        // The expected text writes the blank raw, so the client's "%20" is turned back for this
        // comparison; PythonPairs still gets the query as it was sent.
        query.replace(QStringLiteral("%20"), QStringLiteral(" "));
        EXPECT_EQ(query, QStringLiteral("vrkNumber=5&armNumber=23&authKey=") + QString::fromLatin1(Key()) +
                             c.encoded);
        // Read back by a decoder we did not write.
        const QList<QPair<QString, QString>> expected{
            {"vrkNumber", "5"},      {"armNumber", "23"},           {"authKey", QString::fromLatin1(Key())},
            {"projectId", c.number}, {"expertLogin", c.login},      {"expertPassword", c.password},
            {"expertName", c.user},  {"projectOwnerLogin", c.owner}};
        EXPECT_EQ(PythonPairs(project["query"].toString()), expected);
        // Three pauses of two seconds, from the injected pauser.
        EXPECT_EQ(acting.pauses, (QList<int>{2000, 2000, 2000}));
        // The unknown project: the server's 404.
        EXPECT_EQ(prompter.TextsOf(PromptKind::ShowMessage),
                  QStringList{U("Такого проекта на сервере нет. Возможно его уже забрали.")});
        ExpectSecretsKept(c.password);
        // The login is saved even though the project was not found, and the password is saved
        // protected.
        EXPECT_EQ(dm->ReadOption(CurrentUserName, QStringLiteral("AccountKel")), c.login);
        ExpectStoredProtected(c.password);
    }
}

// The saved login pre-fills the dialog, while owner and number do not. The saved password, here
// plain text, never appears in the dialog call, yet it is sent.
TEST_F(ProjectImport, DialogIsAskedWithItsTextsAndPrefilledFromTheSettings) {
    dm->SaveOption(CurrentUserName, QStringLiteral("AccountKel"), U("прежний"));
    dm->SaveOption(CurrentUserName, QStringLiteral("PasswordKel"), QStringLiteral("stored-before"));
    ScriptProjects({{"5", Project(kRow, kGoods, kActs)}});
    // Login and password left as offered.
    script->Answer(
        QJsonObject{{"routine", "ShowDlgKelLogin"}, {"result", 1}, {"owner", "o"}, {"number", "5"}});
    Import();
    // Exactly one dialog call, recorded with all its captions and labels.
    const QList<QJsonObject> record = script->Record();
    ASSERT_EQ(record.size(), 1);
    const QJsonObject call = record[0];
    EXPECT_EQ(call["routine"].toString(), QStringLiteral("ShowDlgKelLogin"));
    EXPECT_EQ(call["caption"].toString(), U("Заключения ЮЭ :Подключение к КЕЛ"));
    EXPECT_EQ(call["prompt"].toString(), U("Укажите логин пользователя и номер проекта заключения!"));
    EXPECT_EQ(call["login"].toString(), U("прежний"));
    EXPECT_EQ(call["owner"].toString(), QString());
    EXPECT_EQ(call["number"].toString(), QString());
    EXPECT_EQ(call["loginLabel"].toString(), U("Имя эксперта"));
    EXPECT_EQ(call["passwordLabel"].toString(), U("Пароль эксперта"));
    EXPECT_EQ(call["okCaption"].toString(), U("Получить"));
    EXPECT_EQ(call["cancelCaption"].toString(), U("Отменить"));
    EXPECT_EQ(call["passwordMask"].toString(), QStringLiteral("*"));
    EXPECT_EQ(call["ownerLabel"].toString(), U("Имя пользователя"));
    EXPECT_EQ(call["numberLabel"].toString(), U("Номер проекта заключения"));
    EXPECT_FALSE(QJsonDocument(call).toJson().contains("stored-before"));
    const QList<QPair<QString, QString>> pairs = PythonPairs(ProjectRequest()["query"].toString());
    // In the eight pairs, index 4 is expertLogin, 5 is expertPassword and 7 is projectOwnerLogin.
    ASSERT_EQ(pairs.size(), 8);
    EXPECT_EQ(pairs[4].second, U("прежний"));
    EXPECT_EQ(pairs[5].second, QStringLiteral("stored-before"));
    EXPECT_EQ(pairs[7].second, QStringLiteral("o"));
    EXPECT_EQ(editor->dbeName1->Text(), U("ООО «Проект»"));
    // Now stored protected, the same password pre-fills the next dialog.
    ExpectStoredProtected(QStringLiteral("stored-before"));
    // The second answer omits login, password and owner, so the password now comes from the
    // protected store.
    ScriptProjects({{"5", Project(kRow, kGoods, kActs)}});
    script->Answer(QJsonObject{{"routine", "ShowDlgKelLogin"}, {"result", 1}, {"number", "5"}});
    Import();
    EXPECT_EQ(PythonPairs(ProjectRequest()["query"].toString()).value(5).second,
              QStringLiteral("stored-before"));
}

TEST_F(ProjectImport, NumberMustBeAnIntegerAndACancelDoesNothing) {
    // Worked: "12a", "", "1 2" and the eleven-digit number are refused with a message. "$1F",
    // "x1F", "0x1f" and " -5" pass the check and are sent as typed. Results 0 and 2 are cancels
    // and show nothing.
    struct Case {
        QString number;
        int result;
        bool sent;
    };
    const Case cases[] = {{"12a", 1, false}, {"", 1, false},   {"1 2", 1, false}, {"99999999999", 1, false},
                          {"$1F", 1, true},  {"x1F", 1, true}, {"0x1f", 1, true}, {" -5", 1, true},
                          {"12", 0, false},  {"12", 2, false}};
    ScriptProjects({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number.toStdString() + " result " + std::to_string(c.result));
        // The options are reset for each case to show whether the new login and password get
        // saved; they are saved only when the number is sent.
        dm->SaveOptions(CurrentUserName, {{"AccountKel", "old"}, {"PasswordKel", "oldpw"}});
        ScriptProjects({});
        prompter.Clear();
        Answer(c.number, QStringLiteral("new"), QStringLiteral("newpw"), U("владелец"), c.result);
        Import();
        EXPECT_EQ(ProjectRequest().isEmpty(), !c.sent);
        const QStringList messages = prompter.TextsOf(PromptKind::ShowMessage);
        if (c.sent) {
            EXPECT_EQ(PythonPairs(ProjectRequest()["query"].toString()).value(3).second, c.number);
            EXPECT_EQ(dm->ReadOption(CurrentUserName, QStringLiteral("AccountKel")), QStringLiteral("new"));
            ExpectStoredProtected(QStringLiteral("newpw"));
        } else {
            EXPECT_TRUE(Server().Requests().isEmpty());
            EXPECT_EQ(messages,
                      c.result == 1 ? QStringList{U("Номер заготовки вводится цифрами.")} : QStringList{});
            EXPECT_EQ(dm->ReadOption(CurrentUserName, QStringLiteral("AccountKel")), QStringLiteral("old"));
            EXPECT_EQ(dm->ReadOption(CurrentUserName, QStringLiteral("PasswordKel")),
                      QStringLiteral("oldpw"));
        }
    }
    // Every queued answer was taken, so the dialog ran once per case, refused numbers included.
    EXPECT_EQ(script->PendingAnswers(), 0);
    EXPECT_TRUE(Errors().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// The answer

TEST_F(ProjectImport, RowFillsHeaderFontSizesGoodsAndActs) {
    // Imports kRow with kGoods and kActs and checks each place the answer reaches, then saves the
    // editor.
    ScriptProjects({{"77", Project(kRow, kGoods, kActs)}});
    Answer(QStringLiteral("77"));
    Import();
    // The last rows stay open.
    EXPECT_EQ(editor->cdsD.State(), dsInsert);
    EXPECT_EQ(editor->cdsExpertise.State(), dsInsert);
    EXPECT_TRUE(Errors().isEmpty()) << Errors().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(prompter.TextsOf(PromptKind::ShowMessage).isEmpty());
    // The declaration's day and month come back padded to two digits.
    EXPECT_EQ(EditorState(), U("ООО «Проект»|г. Тверь, ул. Мира, 1|срочно|Петров П. П.|05.03.2011"));
    // fSize3 missing and fSize4 no integer give 10; 14 stays 14.
    EXPECT_EQ(FontSizes(), (QList<int>{11, 9, 10, 10, 14, 10, 10, 10, 10, 10}));
    // The element of another name is skipped; missing attributes stay null.
    EXPECT_EQ(Goods("d5"), (QStringList{U("Станок"), U("Запчасти")}));
    // d4 holds itemOrder, d5 title, d6p packageType, d7 quantity and d8 documents; the third entry
    // names only title and quantity.
    EXPECT_EQ(Goods("d4"), (QStringList{"1", "NULL"}));
    EXPECT_EQ(Goods("d6p"), (QStringList{U("ящик"), "NULL"}));
    EXPECT_EQ(Goods("d7"), (QStringList{U("2 шт"), U("1 кг")}));
    EXPECT_EQ(Goods("d8"), (QStringList{U("счёт 5"), "NULL"}));
    // An act without date gets today; one without number an empty number.
    EXPECT_EQ(Acts(), (QStringList{U("07.03.2024 ЭКС-1"), Today() + U(" ЭКС-2"), U("01.02.2024 ")}));
    // The editor counts as changed; the fields not named keep theirs.
    EXPECT_TRUE(editor->Modified);
    EXPECT_EQ(editor->EditFIO10->text(), U("Сидоров С. С."));
    EXPECT_EQ(editor->TntDateTimePicker10->date(), QDate(2024, 1, 9));
    // The import cleared the status text that SetUp put there.
    EXPECT_EQ(Status(), QString());
    ExpectSecretsKept(U("секрет"));

    // The editor's own save stores the imported font sizes.
    HoldLock(InstanceGuidText());
    // A blank number, and field 10 not later than the declaration, as a save asks for.
    editor->EditCertNo->setText(QStringLiteral("1"));
    editor->TntDateTimePicker10->setDate(QDate(2011, 3, 5));
    // The save asks a yes-or-no question, and the prompter answers yes.
    prompter.AnswerMessageBox(platform::IDYES);
    editor->aOKExecute();
    // The save has written the imported sizes to mcod: fSize5 as the answer's 14 and fSize3 as the
    // default 10.
    platform::sqlite::Statement f(dm->ASQLite3DBd, QStringLiteral("select fSize5, fSize3 from mcod"));
    ASSERT_TRUE(f.Step());
    EXPECT_EQ(f.ColumnInt64(0), 14);
    EXPECT_EQ(f.ColumnInt64(1), 10);
}

// The same text is given as the row's declaration and as the act's date, so both readings are
// checked.
TEST_F(ProjectImport, DatesOfTheAnswer) {
    struct Case {
        const char* name;
        QJsonValue declaration; // undefined: left out
        QString expected;
    };
    // Worked: "05. 03 2011" reads with blanks and points as separators, and "1.2.11" keeps 11 as
    // the year. Dashes, a day the month lacks, a year above 65535 and only two parts each fall
    // back to today.
    const Case cases[] = {
        {"points", "5.3.2011", "05.03.2011"},
        {"blanks and points", "05. 03 2011", "05.03.2011"},
        {"year as written", "1.2.11", "01.02.0011"},
        {"dashes", "2011-03-05", Today()},
        {"no calendar day", "31.2.2011", Today()},
        {"beyond 65535", "1.1.70000", Today()},
        {"two words", "5.3", Today()},
        {"missing", QJsonValue(QJsonValue::Undefined), Today()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject row{{"sender", "s"}};
        if (!c.declaration.isUndefined())
            row["declaration"] = c.declaration;
        const QJsonArray acts{c.declaration.isUndefined()
                                  ? QJsonObject{{"number", "n"}}
                                  : QJsonObject{{"number", "n"}, {"date", c.declaration}}};
        ScriptProjects({{"1", Project(row, {}, acts)}});
        // Reset each case to a day no case produces, so a fallback to today is visible.
        editor->TntDateTimePicker9->setDate(QDate(2020, 6, 6));
        Answer(QStringLiteral("1"));
        Import();
        // The picker holds no day before its first one.
        EXPECT_EQ(DateText(editor->TntDateTimePicker9->date()),
                  QDate::fromString(c.expected, QStringLiteral("dd.MM.yyyy")) <
                          editor->TntDateTimePicker9->minimumDate()
                      ? DateText(editor->TntDateTimePicker9->minimumDate())
                      : c.expected);
        // The act keeps the parsed date even where the picker clamps it, as with the year 11.
        EXPECT_EQ(Acts(), QStringList{c.expected + QStringLiteral(" n")});
    }
}

// A goods list holding only a note and an empty acts list each leave one open, empty row, and the
// earlier rows are gone.
TEST_F(ProjectImport, EmptyListsGetOneNewRow) {
    ScriptProjects(
        {{"3", Project(QJsonObject{}, QJsonArray{QJsonObject{{"_element", "note"}}}, QJsonArray{})}});
    // A value the empty row must clear from the header.
    editor->EditFIO9->setText(QStringLiteral("x"));
    Answer(QStringLiteral("3"));
    Import();
    EXPECT_TRUE(Errors().isEmpty());
    // One new row each, open and empty.
    for (TClientDataSet* d : {&editor->cdsD, &editor->cdsExpertise}) {
        EXPECT_EQ(d->State(), dsInsert);
        EXPECT_EQ(d->RecordCount(), 1);
    }
    EXPECT_TRUE(editor->cdsD.FieldByName(QStringLiteral("d5"))->IsNull());
    EXPECT_TRUE(editor->cdsExpertise.FieldByName(QStringLiteral("de"))->IsNull());
    // A row without attributes empties the header and gives the default sizes and today.
    EXPECT_EQ(EditorState(), QStringLiteral("||||") + Today());
    // Ten parameters, each at the default 10.
    EXPECT_EQ(FontSizes(), QList<int>(10, 10));
}

TEST_F(ProjectImport, AnswersThatFillNothing) {
    // In every case the editor stays as SetUp left it: empty header, earlier rows, sizes at 7, not
    // modified, no logged error and an empty status line.
    struct Case {
        const char* name;
        QJsonObject routes; // over ScriptProjects' routes
        QStringList messages;
        QStringList requests;
    };
    const QStringList usual{"GET /srv/sync/hello", "GET /sync/icod", "GET /srv/sync/hello", "GET /kel"};
    // Routes for "/kel" in which project 9 is the given object.
    const auto projects = [](const QJsonObject& project) {
        return QJsonObject{{"/kel", QJsonObject{{"projects", QJsonObject{{"9", project}}}}}};
    };
    const auto error = [](const char* code, const char* text) {
        return QJsonObject{{"error", QJsonObject{{"code", code}, {"text", U(text)}}}};
    };
    // An error given beside a row and goods: the error wins and nothing is filled.
    QJsonObject both = error("500", "занят");
    both["row"] = kRow;
    both["goods"] = kGoods;
    // Codes 403 and 404 have their own texts, and other codes show the server's text. No error and
    // no row shows nothing. A hello without a kel path asks the hello again instead of the project
    // server.
    const Case cases[] = {
        {"403", projects(error("403", "нет")), {U("Ошибка авторизации.")}, usual},
        {"404",
         projects(error("404", "нет")),
         {U("Такого проекта на сервере нет. Возможно его уже забрали.")},
         usual},
        {"500", projects(error("500", "X")), {U("Сервер вернул ошибку: X")}, usual},
        {"error and row", projects(both), {U("Сервер вернул ошибку: занят")}, usual},
        {"neither", projects(QJsonObject{}), {}, usual},
        {"hello without kel: the hello again",
         {{"/sync/hello", QJsonObject{{"hello", QJsonObject{{"kel", QJsonArray{}}}}}}},
         {},
         {"GET /srv/sync/hello", "GET /sync/icod", "GET /srv/sync/hello", "GET /srv/sync/hello"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptProjects({}, c.routes);
        prompter.Clear();
        ClearEvents();
        Answer(QStringLiteral("9"));
        Import();
        EXPECT_EQ(prompter.TextsOf(PromptKind::ShowMessage), c.messages);
        EXPECT_EQ(Requests(), c.requests);
        EXPECT_EQ(EditorState(), QStringLiteral("||||") + Today());
        EXPECT_EQ(Goods("d5"), QStringList{U("прежний товар")});
        EXPECT_EQ(Acts(), QStringList{U("- прежний акт")});
        EXPECT_EQ(FontSizes(), QList<int>(10, 7));
        EXPECT_FALSE(editor->Modified);
        EXPECT_TRUE(Errors().isEmpty());
        EXPECT_EQ(Status(), QString());
    }
}

TEST_F(ProjectImport, OnlyTheFirstKelIsAsked) {
    // The hello names two kel paths; only the first is asked, while the second would have answered
    // 403.
    Script({{"/sync/hello", QJsonObject{{"hello", QJsonObject{{"kel", QJsonArray{"/kel", "/other"}}}}}},
            {"/kel", QJsonObject{{"projects", QJsonObject{{"4", Project(kRow, kGoods, kActs)}}}}},
            {"/other", XmlAnswer(QStringLiteral("<p><error code=\"403\">x</error></p>"))}});
    Answer(QStringLiteral("4"));
    Import();
    EXPECT_EQ(Requests().last(), QStringLiteral("GET /kel"));
    EXPECT_EQ(editor->dbeName1->Text(), U("ООО «Проект»"));
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST_F(ProjectImport, FailureRows) {
    // How far a failing answer got before it stopped: nothing filled, the header only, or the
    // header and the goods.
    enum class Fill { None, Header, Goods };
    struct Case {
        const char* name;
        QJsonObject routes;
        QStringList messages;
        QList<uint32_t> events; // besides LogError's
        QString error;          // LogError's message; empty: none
        Fill fill;
    };
    const int port = Server().Port();
    // The first hello is answered normally for this port and the second with the given text, to
    // reach the checks made on the second hello.
    const auto hello = [port](const QString& xml) {
        return QJsonObject{{"/sync/hello", QJsonArray{XmlAnswer(HelloXml(port)), XmlAnswer(xml)}}};
    };
    const auto kel = [](const QString& xml) { return QJsonObject{{"/kel", XmlAnswer(xml)}}; };
    // kRow with the goods list or the acts list left out.
    QJsonObject noGoods{{"row", kRow}, {"acts", kActs}};
    QJsonObject noActs{{"row", kRow}, {"goods", kGoods}};
    // A refused hello shows the server's text and writes a Message event without an Error. A
    // malformed hello, a missing protocol node or version, or a kel node without a port or with a
    // non-integer one logs an error. Port 1 refuses the connection and shows the transport
    // message. A row without uGoodsList fills only the header; one without expertiseList fills
    // header and goods.
    const Case cases[] = {
        {"first hello refused",
         {{"/sync/hello", XmlAnswer(AuthFailedXml(U("Рабочее место заблокировано")))}},
         {U("Рабочее место заблокировано")},
         {EventId::Message},
         {},
         Fill::None},
        {"second hello empty",
         {{"/sync/hello", QJsonArray{XmlAnswer(HelloXml(port)), QJsonObject{{"body", ""}}}}},
         {U("на \"/hello\" сервер вернул пустую строку")},
         {},
         {},
         Fill::None},
        {"second hello refused",
         {{"/sync/hello", QJsonArray{XmlAnswer(HelloXml(port)), XmlAnswer(AuthFailedXml(U("Отказ")))}}},
         {U("Отказ")},
         {EventId::Message},
         {},
         Fill::None},
        {"hello not XML",
         hello(QStringLiteral("<hello>")),
         {},
         {EventId::ServerError},
         U("Дефектный ответ на hello"),
         Fill::None},
        {"no protocol node",
         hello(QStringLiteral("<hello/>")),
         {},
         {EventId::NoProtocolNode},
         U("Узел exchangeProtocol не найден"),
         Fill::None},
        {"no version",
         hello(QStringLiteral("<hello><exchangeProtocol/></hello>")),
         {},
         {EventId::NoProtocolVersion},
         U("Отсутствует версия протокола"),
         Fill::None},
        {"version 3",
         hello(QStringLiteral("<hello><exchangeProtocol version=\"3\"/></hello>")),
         {},
         {EventId::WrongProtocolVersion},
         U("Версия протокола 3,а нужно только вторая"),
         Fill::None},
        {"kel without port",
         hello(QStringLiteral(
             "<hello><exchangeProtocol version=\"2\"/><kel host=\"127.0.0.1\" path=\"/kel\"/></hello>")),
         {},
         {},
         U("У узла kel нет атрибута port"),
         Fill::None},
        {"kel port no integer",
         hello(QStringLiteral("<hello><exchangeProtocol version=\"2\"/><kel host=\"127.0.0.1\" port=\"x\" "
                              "path=\"/kel\"/></hello>")),
         {},
         {},
         U("'x' is not a valid integer value"),
         Fill::None},
        {"project server refuses the connection",
         hello(QStringLiteral("<hello><exchangeProtocol version=\"2\"/><kel host=\"127.0.0.1\" port=\"1\" "
                              "path=\"/kel\"/></hello>")),
         {U("SendHttpsRequest: ") + SysErrorMessageW(12029)},
         {},
         {},
         Fill::None},
        {"connection dropped",
         QJsonObject{{"/kel", QJsonObject{{"drop_connection", "reset"}}}},
         {U("SendHttpsRequest: ") + SysErrorMessageW(12031)},
         {},
         {},
         Fill::None},
        {"answer not XML",
         kel(QStringLiteral("<p><row>")),
         {},
         {},
         U("Ответ КЕЛ не разобран как XML: "),
         Fill::None},
        {"error without text",
         kel(QStringLiteral("<p><error code=\"403\"/></p>")),
         {},
         {},
         U("У узла error нет текста"),
         Fill::None},
        {"error without code",
         kel(QStringLiteral("<p><error>x</error></p>")),
         {},
         {},
         U("У узла error нет атрибута code"),
         Fill::None},
        {"error code no integer",
         kel(QStringLiteral("<p><error code=\"4o4\">x</error></p>")),
         {},
         {},
         U("'4o4' is not a valid integer value"),
         Fill::None},
        {"row without uGoodsList",
         QJsonObject{{"/kel", QJsonObject{{"projects", QJsonObject{{"9", noGoods}}}}}},
         {},
         {},
         U("В ответе КЕЛ нет узла uGoodsList"),
         Fill::Header},
        {"row without expertiseList",
         QJsonObject{{"/kel", QJsonObject{{"projects", QJsonObject{{"9", noActs}}}}}},
         {},
         {},
         U("В ответе КЕЛ нет узла expertiseList"),
         Fill::Goods},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptProjects({}, c.routes);
        prompter.Clear();
        ClearEvents();
        // Status, sender field and Modified are reset so each case shows only its own effect.
        mainForm->MainStatusBar->clearMessage();
        editor->dbeName1->SetText(QString());
        editor->Modified = false;
        Answer(QStringLiteral("9"));
        Import();
        EXPECT_EQ(prompter.TextsOf(PromptKind::ShowMessage), c.messages);
        QList<uint32_t> events;
        // Error events are checked separately, through Errors.
        for (const auto& e : Events())
            if (e.eventId != EventId::Error)
                events << e.eventId;
        EXPECT_EQ(events, c.events);
        if (c.error.isEmpty()) {
            EXPECT_TRUE(Errors().isEmpty()) << Errors().join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(Status(), QString());
        } else {
            ASSERT_EQ(Errors().size(), 1);
            // The message only has to start with the expected text; parser detail may follow it.
            EXPECT_TRUE(Errors()[0].startsWith(c.error)) << Errors()[0].toStdString();
            EXPECT_TRUE(EventsWithId(EventId::Error)[0].strings.value(0).endsWith(kPlace));
            EXPECT_EQ(Status(), kFailure);
        }
        EXPECT_EQ(editor->dbeName1->Text(), c.fill == Fill::None ? QString() : U("ООО «Проект»"));
        const QStringList goods =
            c.fill == Fill::Goods ? QStringList{U("Станок"), U("Запчасти")} : QStringList{U("прежний товар")};
        EXPECT_EQ(Goods("d5"), goods);
        EXPECT_EQ(Acts(), QStringList{U("- прежний акт")});
        // OK is enabled again after every failure.
        EXPECT_TRUE(editor->aOk->isEnabled());
        ExpectSecretsKept(U("секрет"));
    }
}

// Two imports, the first with the second hello refused and the next with the first hello refused;
// each writes one Message event as an audit failure in the exchange category.
TEST_F(ProjectImport, RefusedHelloEventsNameTheirPlace) {
    Script({{"/sync/hello",
             QJsonArray{XmlAnswer(HelloXml(Server().Port())), XmlAnswer(AuthFailedXml(U("Отказ")))}}});
    Answer(QStringLiteral("9"));
    Import();
    Script({{"/sync/hello", XmlAnswer(AuthFailedXml(U("Отказ")))}});
    Answer(QStringLiteral("9"));
    Import();
    const auto events = EventsWithId(EventId::Message);
    ASSERT_EQ(events.size(), 2);
    for (const auto& e : events) {
        EXPECT_EQ(e.type, EventType::AuditFailure);
        EXPECT_EQ(e.category, EventCategory::Exchange);
        ASSERT_EQ(e.strings.size(), 1);
    }
    // Both events put the server's XML after "/hello (DM.GetErrorFromServer)", but they name
    // different places before it.
    EXPECT_TRUE(
        events[0].strings[0].startsWith(kPlace + QStringLiteral(" /hello (DM.GetErrorFromServer) <?xml")));
    EXPECT_TRUE(events[1].strings[0].startsWith(
        QStringLiteral("EditForm.TFormEdit.aDownLoadKelExecute /hello (DM.GetErrorFromServer) <?xml")));
}

// A path that does not exist, and QtCore, which loads but has no ShowDlgKelLogin; each gives its
// own message before any request, event or saved login.
TEST_F(ProjectImport, MissingLibraryOrRoutine) {
    const QString missing = scriptDir.filePath(QStringLiteral("absent/libpvDialogs.so"));
    const QString qtCore = QtCoreLibraryPath();
    ASSERT_FALSE(qtCore.isEmpty());
    const struct {
        QString path;
        QString message;
    } cases[] = {{missing, U("Не обнаружена библиотека ") + missing},
                 {qtCore, U("В библиотеке pvDialogs.dll не обнаружена процедура ShowDlgKelLogin")}};
    ScriptProjects({});
    for (const auto& c : cases) {
        prompter.Clear();
        platform::pvdialogs::SetLibraryPathForTests(c.path);
        Answer(QStringLiteral("9"));
        Import();
        EXPECT_EQ(prompter.TextsOf(PromptKind::ShowMessage), QStringList{c.message});
        EXPECT_TRUE(Server().Requests().isEmpty());
        EXPECT_TRUE(Events().isEmpty());
        EXPECT_EQ(dm->ReadOption(CurrentUserName, QStringLiteral("AccountKel")), QString());
    }
}

// The project server's certificate is checked as the central server's: one of a CA the
// workstation does not trust is refused.
TEST_F(ProjectImport, UntrustedProjectServerIsRefused) {
    // A second loopback server with its own CA, which this workstation was not set to trust.
    LoopbackServer other(
        TestRoot() + QStringLiteral("/kel-other-") + QString::number(QCoreApplication::applicationPid()),
        TestRoot() + QStringLiteral("/kel-other-ca-") + QString::number(QCoreApplication::applicationPid()));
    QString error;
    ASSERT_TRUE(other.Start({}, &error)) << error.toStdString();
    // It would serve project 9 if the import reached it.
    other.WriteScript(
        {{"/kel", QJsonObject{{"projects", QJsonObject{{"9", Project(kRow, kGoods, kActs)}}}}}});
    // The hello points cdb at the fixture's server and kel at the other one.
    Script({{"/sync/hello",
             XmlAnswer(QStringLiteral("<hello><exchangeProtocol version=\"2\"/><cdb host=\"127.0.0.1\" "
                                      "port=\"%1\" path=\"/sync\"/>"
                                      "<kel host=\"127.0.0.1\" port=\"%2\" path=\"/kel\"/></hello>")
                           .arg(Server().Port())
                           .arg(other.Port()))}});
    Answer(QStringLiteral("9"));
    Import();
    const QStringList messages = prompter.TextsOf(PromptKind::ShowMessage);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("SendHttpsRequest: "))) << messages[0].toStdString();
    // The other server received no request at all.
    EXPECT_TRUE(other.Requests().isEmpty());
    EXPECT_EQ(editor->dbeName1->Text(), QString());
    // The transport message carries the system text for this code.
    EXPECT_EQ(messages[0], QStringLiteral("SendHttpsRequest: ") + SysErrorMessageW(12045));
}

// A remembered password whose key is gone (the key file removed, no Secret Service) is a
// ciphertext: it is neither offered nor sent, the status line says so, and it stays stored
// until the user types a password, which then replaces it.
TEST_F(ProjectImport, AStoredPasswordThatDoesNotUnprotectIsNeitherOfferedNorSent) {
    // Protected while the key file still exists; the file is then removed, so Unprotect can no
    // longer read the value.
    const QString stored = userprotect::Protect(U("секрет"));
    dm->SaveOptions(CurrentUserName, {{"AccountKel", U("эксперт")}, {"PasswordKel", stored}});
    ASSERT_TRUE(QFile::remove(dataHome.path() + QStringLiteral("/Corvane/userprotect.key")));
    QStringList statusTexts;
    // Every status text is collected so that order and content can be checked.
    QObject::connect(mainForm->MainStatusBar, &QStatusBar::messageChanged,
                     [&](const QString& text) { statusTexts << text; });
    const QString unreadable = U("Сохранённый пароль КЕЛ прочитать не удалось: введите пароль эксперта заново.");

    // Login and password left as offered, twice.
    for (int run = 0; run < 2; ++run) {
        // Two runs show that the unreadable value stays stored and that the notice comes each
        // time.
        SCOPED_TRACE(run);
        statusTexts.clear();
        ScriptProjects({{"5", Project(kRow, kGoods, kActs)}});
        script->Answer(QJsonObject{{"routine", "ShowDlgKelLogin"}, {"result", 1}, {"number", "5"}});
        Import();
        const QList<QPair<QString, QString>> pairs = PythonPairs(ProjectRequest()["query"].toString());
        ASSERT_EQ(pairs.size(), 8);
        EXPECT_EQ(pairs[4].second, U("эксперт"));
        // The unreadable password is sent empty, never as its stored text.
        EXPECT_EQ(pairs[5].second, QString());
        EXPECT_FALSE(ProjectRequest()["query"].toString().contains(QStringLiteral("uprot1")));
        // Said while the dialog is asked, before the import's own words.
        EXPECT_LT(statusTexts.indexOf(unreadable), statusTexts.indexOf(U("Загружаем проект...")));
        // indexOf gives -1 when the notice is absent, so the check above would pass without it;
        // this check makes it required.
        EXPECT_GE(statusTexts.indexOf(unreadable), 0);
        for (const QString& text : statusTexts)
            EXPECT_FALSE(text.contains(QStringLiteral("uprot1"))) << text.toStdString();
        EXPECT_EQ(dm->ReadOption(CurrentUserName, QStringLiteral("PasswordKel")), stored);
        EXPECT_EQ(dm->ReadOption(CurrentUserName, QStringLiteral("AccountKel")), U("эксперт"));
        EXPECT_EQ(editor->dbeName1->Text(), U("ООО «Проект»"));
    }

    // A password typed: sent, and stored protected in place of the unreadable one.
    statusTexts.clear();
    ScriptProjects({{"5", Project(kRow, kGoods, kActs)}});
    Answer(QStringLiteral("5"), U("эксперт"), U("новый пароль"));
    Import();
    EXPECT_EQ(PythonPairs(ProjectRequest()["query"].toString()).value(5).second, U("новый пароль"));
    ExpectStoredProtected(U("новый пароль"));
    // The next import offers it again, without a word on the status line.
    statusTexts.clear();
    ScriptProjects({{"5", Project(kRow, kGoods, kActs)}});
    script->Answer(QJsonObject{{"routine", "ShowDlgKelLogin"}, {"result", 1}, {"number", "5"}});
    Import();
    EXPECT_EQ(PythonPairs(ProjectRequest()["query"].toString()).value(5).second, U("новый пароль"));
    // The stored password now reads back, so no notice is given.
    EXPECT_FALSE(statusTexts.contains(unreadable));
}

// The goods fields a commodity leaves out are stored NULL by the editor's save; an attribute
// given empty, and a field of a row added in the editor, are empty texts.
TEST_F(ProjectImport, GoodsFieldsTheProjectLeavesOutAreStoredNull) {
    QJsonArray goods = kGoods;
    // An extra commodity with packageType and itemOrder given empty and the other fields absent.
    goods.append(QJsonObject{{"title", U("Ткань")}, {"packageType", ""}, {"itemOrder", ""}});
    ScriptProjects({{"8", Project(kRow, goods, kActs)}});
    Answer(QStringLiteral("8"));
    Import();
    ASSERT_TRUE(Errors().isEmpty()) << Errors().join(QLatin1Char('\n')).toStdString();
    // A row added in the editor afterwards, with its description only.
    editor->cdsD.Append();
    SetBlobFromWide(U("Нитки"), editor->cdsD.FieldByName(QStringLiteral("d5")));
    // As in the first save test, the lock, a certificate number and a field-10 date let the save
    // go through.
    HoldLock(InstanceGuidText());
    editor->EditCertNo->setText(QStringLiteral("1"));
    editor->TntDateTimePicker10->setDate(QDate(2011, 3, 5));
    prompter.AnswerMessageBox(platform::IDYES);
    editor->aOKExecute();
    ASSERT_TRUE(Errors().isEmpty()) << Errors().join(QLatin1Char('\n')).toStdString();

    // Read by the sqlite3 program: storage class and length of each goods column.
    QProcess p;
    // sqlite3 reports each column's storage class; typeof gives "null" for NULL, and length gives
    // empty text for NULL.
    p.start(QStringLiteral("sqlite3"),
            {QStringLiteral("-batch"), DataDir() + QStringLiteral("/Corvane.sqb"),
             QStringLiteral("select typeof(num), length(num), typeof(descriptionGoods), typeof(count6Goods), "
                            "typeof(package6Goods), length(package6Goods), typeof(countGoods), "
                            "typeof(documents) from dcod order by rowid")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    // Rows in rowid order: the full commodity; the one with title and quantity only, whose absent
    // fields are null; the one with empty attributes, zero-length blobs where given and null where
    // absent; and the editor's row, with zero-length blobs.
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{"blob|2|blob|blob|blob|8|blob|blob", "null||blob|null|null||blob|null",
                           "blob|0|blob|null|blob|0|null|null", "blob|0|blob|blob|blob|0|blob|blob"}));
}

// While the import waits for the servers the cursor is the busy one; it is the usual one at
// every message and after the import however it ended.
TEST_F(ProjectImport, TheCursorIsBusyWhileTheImportWaits) {
    // Records the override cursor at each message, or -1 when none is set.
    struct CursorPrompter : platform::ScriptedPrompter {
        QList<int> cursors;
        void ShowMessage(const QString& text) override {
            cursors << Cursor();
            ScriptedPrompter::ShowMessage(text);
        }
        static int Cursor() {
            const QCursor* cursor = QGuiApplication::overrideCursor();
            return cursor != nullptr ? int(cursor->shape()) : -1;
        }
    };
    const int port = Server().Port();
    const auto hello = [port](const QString& xml) {
        return QJsonObject{{"/sync/hello", QJsonArray{XmlAnswer(HelloXml(port)), XmlAnswer(xml)}}};
    };
    // pauses and messages count the waits and the messages a case must show; failed means a logged
    // error leaves kFailure on the status line.
    const struct {
        const char* name;
        QJsonObject routes;
        int pauses;
        int messages;
        bool failed;
    } cases[] = {
        {"project filled", {}, 3, 0, false},
        {"hello refused", {{"/sync/hello", XmlAnswer(AuthFailedXml(U("Отказ")))}}, 0, 1, false},
        {"project server refuses",
         hello(QStringLiteral("<hello><exchangeProtocol version=\"2\"/><kel host=\"127.0.0.1\" port=\"1\" "
                              "path=\"/kel\"/></hello>")),
         2, 1, false},
        {"answer not XML", {{"/kel", XmlAnswer(QStringLiteral("<p><row>"))}}, 3, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CursorPrompter told;
        // This case's messages go to told, and the fixture's prompter is put back after the
        // import.
        platform::SetPrompter(&told);
        ScriptProjects({{"9", Project(kRow, kGoods, kActs)}}, c.routes);
        mainForm->MainStatusBar->clearMessage();
        QList<int> waiting;
        // Records the cursor while each pause is in progress.
        acting.OnPause = [&](int, int) { waiting << CursorPrompter::Cursor(); };
        Answer(QStringLiteral("9"));
        Import();
        acting.OnPause = nullptr;
        platform::SetPrompter(&prompter);
        // Every pause saw the wait cursor, while no message saw an override cursor, and none is
        // left at the end.
        EXPECT_EQ(waiting, QList<int>(c.pauses, int(Qt::WaitCursor)));
        EXPECT_EQ(told.cursors, QList<int>(c.messages, -1));
        EXPECT_EQ(CursorPrompter::Cursor(), -1);
        EXPECT_EQ(Status(), c.failed ? kFailure : QString());
    }
}

// While the import waits, a second import and the editor's other actions wait too.
TEST_F(ProjectImport, ActionsWaitWhileTheImportWaits) {
    // Two answers are queued: the first for the import, the second for a nested import if one got
    // as far as the dialog.
    ScriptProjects({{"9", Project(kRow, kGoods, kActs)}});
    Answer(QStringLiteral("9"));
    Answer(QStringLiteral("9")); // would be taken by a second import
    QList<bool> enabled;
    bool canHide = true;
    // At pause 2 the four actions are read, the download action is triggered and its handler
    // called directly, and FormCanHide is asked.
    acting.OnPause = [&](int number, int) {
        if (number != 2)
            return;
        for (QAction* a : {editor->aOk, editor->aCancel, editor->aDownLoadKel, editor->aDownLoadWord})
            enabled << a->isEnabled();
        editor->aDownLoadKel->trigger();
        editor->aDownLoadKelExecute();
        canHide = editor->FormCanHide();
    };
    Import();
    acting.OnPause = nullptr;
    EXPECT_EQ(enabled, (QList<bool>{false, false, false, false}));
    EXPECT_FALSE(canHide);
    // The second answer is still queued, so neither nested attempt opened the dialog.
    EXPECT_EQ(script->PendingAnswers(), 1);
    // The project server was asked only once.
    EXPECT_EQ(Requests().count(QStringLiteral("GET /kel")), 1);
    for (QAction* a : {editor->aOk, editor->aCancel, editor->aDownLoadKel, editor->aDownLoadWord})
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_EQ(editor->dbeName1->Text(), U("ООО «Проект»"));
}

} // namespace

namespace {

// The demo server (scripts/run-demo.sh) answers the demo workstation's import of project 1001.
TEST_F(ProjectImport, DemoServerGivesTheDemoProject) {
    // A separate server in demo mode, whose CA is trusted and whose workstation the chamber,
    // number, key and URL globals are set to.
    QTemporaryDir demoDir(TestRoot() + QStringLiteral("/kel-demo-XXXXXX"));
    ASSERT_TRUE(demoDir.isValid());
    LoopbackServer demo(demoDir.path() + QStringLiteral("/server"), demoDir.path() + QStringLiteral("/ca"));
    QString error;
    ASSERT_TRUE(demo.Start({"--demo", "--port", "0", "--program-folder", demoDir.path()}, &error))
        << error.toStdString();
    TrustCa(demo.CaFile());
    ChamberCode = 7;
    WorkstationNumber = 3;
    WorkstationKey = "D3m0Wk5tKey7x3Q9bL2nR8vT4cY6hJ1p";
    ServerUrl = QStringLiteral("https://127.0.0.1:%1/").arg(demo.Port()).toLatin1();

    // The project file the demo server serves; project "1001" is the content expected in the
    // editor.
    QFile file(QStringLiteral(CORVANE_SOURCE_DIR "/tools/demo/kel-projects.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject project = QJsonDocument::fromJson(file.readAll()).object()["1001"].toObject();
    ASSERT_FALSE(project.isEmpty());

    Answer(QStringLiteral("1001"));
    Import();
    EXPECT_TRUE(prompter.TextsOf(PromptKind::ShowMessage).isEmpty());
    EXPECT_TRUE(Errors().isEmpty()) << Errors().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(editor->dbeName1->Text(), project["row"]["sender"].toString());
    EXPECT_EQ(editor->EditFIO9->text(), project["row"]["declaratorFio"].toString());
    QStringList titles;
    for (const QJsonValue& g : project["goods"].toArray())
        titles << g["title"].toString();
    // The demo project holds two goods, and the editor lists their titles in the same order.
    ASSERT_EQ(titles.size(), 2);
    EXPECT_EQ(Goods("d5"), titles);
    EXPECT_EQ(Acts().size(), 2);
    // The demo project is dated from the day it is fetched: its declaration (field 9) is today,
    // so that a new project's field 10 (today) does not come after it, and its acts and invoice
    // lie a few days before.
    const QDate today = QDate::currentDate();
    const QDate declared = editor->TntDateTimePicker9->date();
    // Either today or the day before is accepted as the declaration.
    EXPECT_TRUE(declared == today || declared == today.addDays(-1)) << DateText(declared).toStdString();
    // The acts lie six and five days before the declaration, and the invoice named in d8 lies
    // seven days before it.
    EXPECT_EQ(Acts(), (QStringList{DateText(declared.addDays(-6)) + U(" ЭКС-2026/41"),
                                   DateText(declared.addDays(-5)) + U(" ЭКС-2026/42")}));
    EXPECT_EQ(Goods("d8"), QStringList(2, U("счёт-фактура № 118 от ") + DateText(declared.addDays(-7))));

    // Another number: the project server's 404; another workstation's key: the hello refused.
    prompter.Clear();
    // An unknown number gives the 404 message.
    Answer(QStringLiteral("7"));
    Import();
    EXPECT_EQ(prompter.TextsOf(PromptKind::ShowMessage),
              QStringList{U("Такого проекта на сервере нет. Возможно его уже забрали.")});
    prompter.Clear();
    // A key the demo server does not know gets the first hello refused.
    WorkstationKey = "AnotherWorkstationKey00000000000";
    Answer(QStringLiteral("1001"));
    Import();
    EXPECT_EQ(prompter.TextsOf(PromptKind::ShowMessage), QStringList{U("Рабочее место не зарегистрировано")});
}

} // namespace
