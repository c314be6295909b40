// The editor in the workstation program itself, run as a child process under the offscreen
// platform with a driver preloaded that works the program as a user would (its script of steps
// and its record of the message boxes: tests/shell/driver). What was stored is read back with
// the sqlite3 program.
//
// - The main window closed with changes in the editor asks "Сохранить изменения?" before
//   anything closes: "Да" saves and the program ends, "Нет" ends it without saving, and a save
//   that is refused keeps the program open on the editor with everything typed; the termination
//   signal then ends it without a question.
// - A save of an edited project takes its status and its checks from the project itself, also
//   when a list action moved the list meanwhile.
// - After the rename of the first administrator, an edited project is stored as the new name's,
//   without a warning that the expert changed.

#include "StartupFixture.h"

#include "ConclusionRows.h"

#include "ArdmoorChild.h"
#include "DateTimeTypes.h"
#include "LoopbackServer.h"
#include "TestFiles.h"
#include "pvDCPcrypt.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <memory>
#include <gtest/gtest.h>

using namespace shelltest;

namespace {

QString U(const char* text) {
    return QString::fromUtf8(text);
}

int64_t Today() {
    return platform::DaysFromDayZero(QDate::currentDate());
}

// A conclusion of the administrator "Админ" changed on the day given (days before today).
qvtest::ConclusionRow Row(int64_t id, int64_t status, int64_t daysAgo) {
    qvtest::ConclusionRow r = qvtest::RowWithSerial(id, id, status);
    r.Expert = U("Админ");
    r.DateIssued = r.declarationDate = r.date10 = Today() - daysAgo;
    r.LastDate = Today() - daysAgo;
    return r;
}

// One line of the driver's record, its fields.
using Line = QStringList;

class EditorProgram : public StartupFixture {
protected:
    // The program folder: identity, database with the serial range 1..999, the users file, the
    // program and the makers' library.
    void PrepareFolder(const QList<User>& users = {{U("Админ"), QStringLiteral("1")}}) {
        WriteIdentity(identity_);
        PrepareDatabase();
        SetOption(QStringLiteral("COMMON_USER"), QStringLiteral("ReferenceMin"), QStringLiteral("1"));
        SetOption(QStringLiteral("COMMON_USER"), QStringLiteral("ReferenceMax"), QStringLiteral("999"));
        WriteUsers(users);
        AnswerLogon(users.first().first, users.first().second);
        // A program still running from an earlier round ends first.
        ardmoor_ = std::make_unique<qvtest::ArdmoorChild>(
            qvtest::ArdmoorChild::Files{QStringLiteral(ARDMOOR_PROGRAM), QStringLiteral(PVDIALOGS_LIBRARY),
                                        QStringLiteral(ARDMOOR_DRIVER)},
            ProgramDir());
        ASSERT_TRUE(ardmoor_->Install());
    }
    void Add(const qvtest::ConclusionRow& row) { qvtest::InsertConclusion(Db(), row); }

    // Starts the program with the driver on these steps (fields separated by tabs).
    void Start(const QStringList& steps) {
        CloseDb();
        ASSERT_TRUE(ardmoor_->StartScript(steps));
    }
    // True once the program ended by itself (within a generous time).
    bool Ended(int ms = 90000) { return ardmoor_->WaitForEnd(ms); }
    // True once the driver wrote its done file while the program still runs.
    bool DoneAndRunning() {
        const bool done = ardmoor_->WaitForFile(ardmoor_->DoneFile(), 90000);
        // The program had time to act on the last step.
        QThread::msleep(300);
        return done && ardmoor_->Process().state() == QProcess::Running;
    }
    void Terminate() { ardmoor_->Terminate(); }
    void TearDown() override {
        ardmoor_.reset();
        StartupFixture::TearDown();
    }

    QList<Line> Record() { return ardmoor_->Record(); }
    // The texts of the message boxes the program showed, answered or not.
    QStringList Boxes() { return ardmoor_->Boxes(); }
    std::string Shown() { return ardmoor_->RecordText(); }
    QProcess& Process() { return ardmoor_->Process(); }

    // One value of mcod as the sqlite3 program prints it; BLOB columns of wide text read as hex
    // and decoded from UTF-16LE.
    QString Stored(int64_t id, const QString& column, bool wide = false) {
        const QString out = Query(QStringLiteral("select %1 from mcod where id = %2;")
                                      .arg(wide ? QStringLiteral("hex(%1)").arg(column) : column)
                                      .arg(id));
        if (!wide)
            return out;
        const QByteArray bytes = QByteArray::fromHex(out.toLatin1());
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    }

    // What sqlite3 prints for a query of the stored database.
    QString Query(const QString& sql) {
        QProcess sqlite;
        sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), DataDir() + QStringLiteral("/Corvane.sqb"), sql});
        if (!sqlite.waitForFinished(30000) || sqlite.exitCode() != 0) {
            ADD_FAILURE() << "sqlite3: " << sqlite.readAllStandardError().toStdString();
            return QString();
        }
        return QString::fromUtf8(sqlite.readAllStandardOutput().trimmed());
    }

    // The program ended by itself with its shut-down: a normal exit with code 0, the database
    // given free (NetGuid empty) and the program's end as the last event.
    void ExpectShutDown(const char* netGuidWhy) {
        EXPECT_EQ(Process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(Process().exitCode(), 0);
        EXPECT_EQ(NetGuid(), QString()) << netGuidWhy;
        const QList<uint32_t> ids = EventIds();
        ASSERT_FALSE(ids.isEmpty());
        EXPECT_EQ(ids.last(), 0x40000207u);
    }

    qvtest::Identity identity_;
    std::unique_ptr<qvtest::ArdmoorChild> ardmoor_;
};

const QString kSaveQuestion = U("Сохранить изменения?");
const QString kNoApplicant = U("Поле1. Заявитель инкогнито оставаться не может.");
const QString kFill = U("Список будет дополнен недостающими данными из выданных заключений. Продолжить?");

// ---- the close of the main window with changes in the editor ----

TEST_F(EditorProgram, TheCloseAsksFirstYesSavesAndEndsNoEndsWithoutSaving) {
    for (const char* answer : {"Да", "Нет"}) {
        SCOPED_TRACE(answer);
        ASSERT_NO_FATAL_FAILURE(PrepareFolder());
        Db().Exec(QStringLiteral("delete from mcod"));
        Add(Row(1, 6, 0));
        ASSERT_NO_FATAL_FAILURE(Start({
            QStringLiteral("trigger\taEdit"),
            QStringLiteral("page\tFormEdit"),
            U("type\tEditFIO9\tПетров П. П."),
            QStringLiteral("close"),
            U("answer\t") + U(answer),
        }));
        ASSERT_TRUE(Ended()) << Shown();
        ExpectShutDown("the shut-down did not run");
        // Asked once, before the window closed: the hide that follows asks nothing more.
        EXPECT_EQ(Boxes(), QStringList{kSaveQuestion}) << Shown();
        EXPECT_EQ(Stored(1, QStringLiteral("declaratorFio")),
                  QString::fromUtf8(answer) == U("Да") ? U("Петров П. П.") : U("Сидоров С. С."));
        EXPECT_EQ(Stored(1, QStringLiteral("status")), QStringLiteral("6"));
    }
}

TEST_F(EditorProgram, ARefusedSaveKeepsTheProgramOpenOnTheEditorAndTheSignalEndsItWithoutAQuestion) {
    ASSERT_NO_FATAL_FAILURE(PrepareFolder());
    Add(Row(1, 6, 0));
    ASSERT_NO_FATAL_FAILURE(Start({
        QStringLiteral("trigger\taEdit"),
        QStringLiteral("page\tFormEdit"),
        U("type\tEditFIO9\tПетров П. П."),
        // No applicant: the project checks refuse the save.
        QStringLiteral("type\tdbeName1\t"),
        QStringLiteral("close"),
        U("answer\tДа"),
        U("answer\tНет"),
        QStringLiteral("shown"),
        QStringLiteral("show\tEditFIO9"),
        QStringLiteral("done"),
    }));
    ASSERT_TRUE(DoneAndRunning()) << "the program ended; " << Shown();
    const QList<Line> record = Record();
    ASSERT_EQ(Boxes().size(), 2) << Shown();
    EXPECT_EQ(Boxes()[0], kSaveQuestion);
    EXPECT_TRUE(Boxes()[1].contains(kNoApplicant)) << Shown();
    EXPECT_TRUE(record.contains(Line{QStringLiteral("page"), QStringLiteral("FormEdit")})) << Shown();
    EXPECT_TRUE(record.contains(Line{QStringLiteral("show"), QStringLiteral("EditFIO9"), U("Петров П. П.")}))
        << Shown();
    EXPECT_EQ(Stored(1, QStringLiteral("declaratorFio")), U("Сидоров С. С."));

    // The termination signal asks nothing and stores nothing.
    Terminate();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Process().exitCode(), 0);
    EXPECT_EQ(Boxes().size(), 2) << Shown();
    EXPECT_EQ(Stored(1, QStringLiteral("declaratorFio")), U("Сидоров С. С."));
    EXPECT_EQ(Stored(1, QStringLiteral("declarant"), true), U("ООО «Берёза»"));
    EXPECT_EQ(NetGuid(), QString());
}

// An act number typed into its cell, the cell's editor still open, when the window closes: the
// close takes the focus off the cell first, as a page switch does, so the number counts as a
// change, is asked about, and "Да" stores it.
TEST_F(EditorProgram, TheCloseTakesTheActNumberStillInItsCellAsAChange) {
    ASSERT_NO_FATAL_FAILURE(PrepareFolder());
    Add(Row(1, 6, 0));
    Db().Exec(QStringLiteral("insert into expertise (idM, de, nume) values (1, %1, '5/24')").arg(Today() - 3));
    ASSERT_NO_FATAL_FAILURE(Start({
        QStringLiteral("trigger\taEdit"),
        QStringLiteral("page\tFormEdit"),
        QStringLiteral("cell\tmhDBGrid1\t0\t1"),
        QStringLiteral("keys\t77/24"),
        QStringLiteral("close"),
        U("answer\tДа"),
    }));
    ASSERT_TRUE(Ended()) << Shown();
    EXPECT_EQ(Process().exitCode(), 0);
    EXPECT_EQ(Boxes(), QStringList{kSaveQuestion}) << Shown();
    EXPECT_EQ(Query(QStringLiteral("select nume from expertise where idM = 1;")), QStringLiteral("77/24")) << Shown();
    EXPECT_EQ(Query(QStringLiteral("select de from expertise where idM = 1;")), QString::number(Today() - 3));
    EXPECT_EQ(NetGuid(), QString());
}

// The termination signal while "Сохранить изменения?" waits for its answer, raised by the close
// of the window or by a page switch: the program ends with its shut-down, stores nothing, and
// gives the database free for the next start.
TEST_F(EditorProgram, TheSignalEndsTheProgramWhileTheSaveQuestionWaits) {
    for (const char* asker : {"close", "trigger\taList"}) {
        SCOPED_TRACE(asker);
        ASSERT_NO_FATAL_FAILURE(PrepareFolder());
        Db().Exec(QStringLiteral("delete from mcod"));
        Add(Row(1, 6, 0));
        ASSERT_NO_FATAL_FAILURE(Start({
            QStringLiteral("trigger\taEdit"),
            QStringLiteral("page\tFormEdit"),
            U("type\tEditFIO9\tПетров П. П."),
            QString::fromUtf8(asker),
            QStringLiteral("hold"),
            QStringLiteral("done"),
        }));
        ASSERT_TRUE(DoneAndRunning()) << "the program ended; " << Shown();
        EXPECT_EQ(Boxes(), QStringList{kSaveQuestion}) << Shown();
        Terminate();
        ASSERT_TRUE(Ended(30000)) << "the signal did not end the program";
        ExpectShutDown("the next start would find the database in use");
        EXPECT_EQ(Boxes(), QStringList{kSaveQuestion}) << Shown();
        EXPECT_EQ(Stored(1, QStringLiteral("declaratorFio")), U("Сидоров С. С."));
    }
}

// The window closed while "КЕЛ" waits for the project server's answer (which would come after two
// minutes): the close ends the import, the status line says so, and the close goes on to the
// question of the new project; "Нет" ends the program with its shut-down, nothing stored.
TEST_F(EditorProgram, ACloseDuringTheKelImportEndsItAndGoesOnToTheProjectsQuestion) {
    QTemporaryDir serverDir(qvtest::TestRoot() + QStringLiteral("/editkel-XXXXXX"));
    ASSERT_TRUE(serverDir.isValid());
    LoopbackServer server(serverDir.path() + QStringLiteral("/server"), serverDir.path() + QStringLiteral("/ca"));
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    identity_.url = QStringLiteral("https://127.0.0.1:%1/srv/").arg(server.Port());
    const QByteArray icod = EncryptBytes(qvtest::IdentityXml(identity_), QByteArray());
    server.WriteScript({{"/sync/hello", QJsonObject{{"hello", QJsonObject{{"kel", QJsonArray{"/kel"}}}}}},
                        {"/icod", QJsonObject{{"body_base64", QString::fromLatin1(icod.toBase64())}}},
                        {"/kel", QJsonObject{{"body", "<project/>"}, {"delay_ms", 120000}}}});
    ASSERT_NO_FATAL_FAILURE(PrepareFolder());
    ASSERT_NO_FATAL_FAILURE(TrustCa(server.CaFile()));
    Db().Exec(QStringLiteral("delete from mcod"));
    script->Answer(QJsonObject{{"routine", "ShowDlgKelLogin"},
                               {"result", 1},
                               {"login", U("эксперт")},
                               {"password", U("секрет")},
                               {"owner", QString()},
                               {"number", "1001"}});
    const QString asked = ProgramDir() + QStringLiteral("/kel-asked");
    ASSERT_NO_FATAL_FAILURE(Start({
        QStringLiteral("trigger\taNew"),
        QStringLiteral("page\tFormEdit"),
        QStringLiteral("trigger\taDownLoadKel"),
        QStringLiteral("wait\t") + asked,
        QStringLiteral("close"),
        QStringLiteral("show\tMainStatusBar"),
        U("answer\tНет"),
    }));
    QElapsedTimer waited;
    waited.start();
    bool projectAsked = false;
    while (!projectAsked && waited.elapsed() < 90000 && Process().state() == QProcess::Running) {
        for (const QJsonObject& r : server.Requests())
            projectAsked = projectAsked || r["path"].toString() == QLatin1String("/kel");
        QThread::msleep(50);
    }
    ASSERT_TRUE(projectAsked) << "the project was never asked for; " << Shown();
    qvtest::WriteFile(asked, "asked\n");

    ASSERT_TRUE(Ended(30000)) << "the close was lost; " << Shown();
    ExpectShutDown("the shut-down did not run");
    EXPECT_EQ(Boxes(), QStringList{kSaveQuestion}) << Shown();
    EXPECT_TRUE(Record().contains(Line{QStringLiteral("show"), QStringLiteral("MainStatusBar"),
                                       U("Загрузка проекта из КЕЛ прервана закрытием программы.")}))
        << Shown();
    EXPECT_EQ(Query(QStringLiteral("select count(*) from mcod;")), QStringLiteral("0"));
    EXPECT_FALSE(EventIds().contains(0x40000103u)) << "the ended import was written as a failure";
}

// ---- the save after list actions that moved the list ----

TEST_F(EditorProgram, TheSaveTakesStatusAndChecksFromTheEditedProjectWhereverTheListStands) {
    const struct Case {
        const char* name;
        QList<qvtest::ConclusionRow> rows; // in the list's order
        QStringList moveTo;                // steps on the list before the edit
        QStringList action;                // the list action during the edit, with its answers
        bool blankApplicant;               // the edit erases the applicant (the checks refuse)
    } cases[] = {
        // A project in place of an annulled conclusion, the list walked to an issued one.
        {"Загрузить товары",
         {Row(1, 12, 0), Row(2, 7, 1)},
         {},
         {QStringLiteral("trigger\taLoadGoods"), U("answer\tДа")},
         false},
        {"Загрузить контрагентов",
         {Row(1, 12, 0), Row(2, 7, 1)},
         {},
         {QStringLiteral("trigger\taLoadContragents"), U("answer\tДа")},
         false},
        // A project without applicant, the list walked to a project in place of an annulled one.
        {"Загрузить контрагентов, без заявителя",
         {Row(1, 6, 0), Row(2, 12, 1)},
         {},
         {QStringLiteral("trigger\taLoadContragents"), U("answer\tДа")},
         true},
        // The archive copy reopens the list at its first row, a project in place of an annulled one.
        {"Создать архив, без заявителя",
         {Row(1, 12, 0), Row(2, 6, 1)},
         {QStringLiteral("key\tdbgM\tDown")},
         {QStringLiteral("trigger\taExport"), QStringLiteral("folder\t%ARCHIVE%")},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(PrepareFolder());
        Db().Exec(QStringLiteral("delete from mcod"));
        for (const qvtest::ConclusionRow& r : c.rows)
            Add(r);
        // The edited project: the second row where the list is moved there first.
        const qvtest::ConclusionRow& edited = c.moveTo.isEmpty() ? c.rows[0] : c.rows[1];
        QStringList steps = c.moveTo;
        steps << QStringLiteral("trigger\taEdit") << QStringLiteral("page\tFormEdit")
              << U("type\tdbm3\tОтметки изменены");
        if (c.blankApplicant)
            steps << QStringLiteral("type\tdbeName1\t");
        const QString archive = ProgramDir() + QStringLiteral("/archive");
        QDir(archive).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(archive));
        for (const QString& step : c.action)
            steps << QString(step).replace(QStringLiteral("%ARCHIVE%"), archive);
        steps << QStringLiteral("trigger\taOk");
        if (c.blankApplicant)
            steps << U("answer\tНет") << QStringLiteral("close") << U("answer\tНет");
        else
            steps << QStringLiteral("close");
        ASSERT_NO_FATAL_FAILURE(Start(steps));
        ASSERT_TRUE(Ended()) << Shown();
        EXPECT_EQ(Process().exitCode(), 0);
        const QStringList boxes = Boxes();
        // The list action ran during the edit.
        if (c.action.first().endsWith(QLatin1String("aExport"))) {
            EXPECT_FALSE(QDir(archive).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) << Shown();
        } else {
            EXPECT_EQ(boxes.value(0), kFill) << Shown();
        }

        EXPECT_EQ(Stored(edited.id, QStringLiteral("status")), QString::number(edited.status));
        if (c.blankApplicant) {
            // Refused by the project checks: nothing of the edit is stored.
            ASSERT_FALSE(boxes.isEmpty());
            EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(),
                                    [](const QString& b) { return b.contains(kNoApplicant); }))
                << Shown();
            EXPECT_EQ(Stored(edited.id, QStringLiteral("declarant"), true), edited.declarant);
            EXPECT_EQ(Stored(edited.id, QStringLiteral("supportInfo"), true), edited.supportInfo);
        } else {
            EXPECT_EQ(Stored(edited.id, QStringLiteral("supportInfo"), true), U("Отметки изменены"));
            EXPECT_EQ(Stored(edited.id, QStringLiteral("declarant"), true), edited.declarant);
        }
        // The other conclusions are as they were.
        for (const qvtest::ConclusionRow& r : c.rows) {
            if (r.id != edited.id) {
                EXPECT_EQ(Stored(r.id, QStringLiteral("status")), QString::number(r.status));
            }
        }
    }
}

// ---- the author after the rename of the first administrator ----

TEST_F(EditorProgram, AfterTheFirstAdministratorsRenameAnEditedProjectIsStoredAsTheNewNames) {
    const QString firstAdmin = U("Aдминистратор"); // the first letter is the Latin A
    const QString renamed = U("Иванов Иван Иванович");
    ASSERT_NO_FATAL_FAILURE(PrepareFolder({{firstAdmin, QStringLiteral("1")}}));
    qvtest::ConclusionRow project = Row(1, 6, 0);
    project.Expert = firstAdmin;
    Add(project);
    ASSERT_NO_FATAL_FAILURE(Start({
        // The first show takes the administrator to the renaming of the account.
        QStringLiteral("page\tfUsers"),
        QStringLiteral("type\tEditNewLogin\t") + renamed,
        QStringLiteral("click\tntBitBtnOk"),
        U("answer\tOK"),
        QStringLiteral("trigger\taList"),
        QStringLiteral("page\tFormList"),
        QStringLiteral("trigger\taEdit"),
        // The project was made under the old name.
        U("answer\tДа"),
        QStringLiteral("page\tFormEdit"),
        U("type\tdbm3\tОтметки изменены"),
        QStringLiteral("trigger\taOk"),
        QStringLiteral("close"),
    }));
    ASSERT_TRUE(Ended()) << Shown();
    EXPECT_EQ(Process().exitCode(), 0);
    const QStringList boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2) << Shown();
    EXPECT_EQ(boxes[0], U("Имя пользователя изменено"));
    EXPECT_TRUE(boxes[1].startsWith(U("Вы действительно хотите редактировать заключение, созданное пользователем \"") +
                                    firstAdmin))
        << boxes[1].toStdString();
    for (const QString& b : boxes)
        EXPECT_FALSE(b.contains(U("Изменился эксперт"))) << b.toStdString();
    EXPECT_EQ(Stored(1, QStringLiteral("Expert")), renamed);
    EXPECT_EQ(Stored(1, QStringLiteral("supportInfo"), true), U("Отметки изменены"));
    // The event of the save names the same user.
    bool saved = false;
    for (const auto& e : EventsWithId(0x40007301u)) {
        saved = true;
        EXPECT_EQ(e.strings.value(0), renamed);
    }
    EXPECT_TRUE(saved);
}

} // namespace
