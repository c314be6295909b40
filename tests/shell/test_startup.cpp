// The start-up and shut-down of the workstation, run as a whole on a temporary program folder
// with the dialogs answered by the tests: one instance per machine, the identity, the users
// file and the first administrator, the logon, the network lock of the database, the start
// filter of the list, the synchronisation warning, the message loop and the shut-down.

#include "StartupFixture.h"

#include "CommonQV.h"
#include "FormDlfWarningSinc.h"
#include "uDataQV.h"
#include "uDataQVSchema.h"
#include "uDataQVUsers.h"
#include "uDlgNetExit.h"
#include "uFormList.h"
#include "uFormMain.h"

#include "AppLocale.h"
#include "Clock.h"
#include "Exception.h"
#include "InstanceLock.h"
#include "ListFilters.h"
#include "Statement.h"
#include "MD5Digest.h"
#include "pvDCPcrypt.h"

#include <QAction>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace shelltest;
using platform::PromptKind;
using EventList = QList<uint32_t>;

namespace {

const QString kCommon = QStringLiteral("COMMON_USER");
constexpr uint32_t kStart = 0x40000201;
constexpr uint32_t kStop = 0x40000207;
constexpr uint32_t kError = 0x40000103;
constexpr uint32_t kCopyDone = 0x40000101;
const QString kOtherGuid = QStringLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");

QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A database of the workstation's schema without rows, in dir, open on db.
void OpenEmptyDatabase(platform::sqlite::Connection& db, const QTemporaryDir& dir) {
    db.Open(dir.filePath(QStringLiteral("Corvane.sqb")));
    for (const QString& statement : qvschema::CreateStatements()) {
        db.Exec(statement);
    }
}

// The packing kinds of the delivered Package.cod, read without the data module.
int DeliveredPackingKinds() {
    QFile f(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/data/Package.cod"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&f);
    int rows = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("ROW") &&
            !xml.attributes().value(QLatin1String("name")).isEmpty()) {
            ++rows;
        }
    }
    EXPECT_FALSE(xml.hasError());
    return rows;
}

class Startup : public StartupFixture {
protected:
    // A workstation with a database and the administrator "Админ" (password "1") who logs on.
    void PrepareWorkstation(const QList<User>& more = {}) {
        WriteIdentity();
        PrepareDatabase();
        Db().Exec(QStringLiteral("delete from mcod"));
        SetOption(kCommon, QStringLiteral("NetGuid"), QString());
        WriteUsers(QList<User>{{QStringLiteral("Админ"), QStringLiteral("1")}} + more);
    }
    int Today() const { return platform::TodayDayNumber(); }
};

TEST_F(Startup, SecondInstanceShowsTheMessageWritesStartAndStopAndCreatesNothing) {
    ASSERT_EQ(platform::instancelock::Acquire(hooks.MutexName), platform::instancelock::kCreated);
    bool created = false;
    hooks.MainFormCreated = [&](TfMainForm&) { created = true; };
    // No identity file at all: a start that went on would complain about it.
    EXPECT_EQ(Run(), 0);

    EXPECT_TRUE(report.EndedAtOnce);
    EXPECT_EQ(report.Step, 2);
    EXPECT_FALSE(created);
    EXPECT_EQ(DM, nullptr);
    ASSERT_EQ(prompter.Calls().size(), 1);
    EXPECT_EQ(prompter.Calls()[0].text, QString::fromUtf8("Программа уже работает"));
    EXPECT_EQ(prompter.Calls()[0].caption, QString::fromUtf8("Заключения ЮЭ"));
    EXPECT_EQ(prompter.Calls()[0].flags, platform::MB_OK | platform::MB_ICONERROR);
    EXPECT_EQ(EventIds(), (EventList{kStart, kStop}));
}

TEST_F(Startup, UnreadableIdentityEndsAtOnceAndTheMainWindowAsksToTerminate) {
    WriteDataFile(QStringLiteral("i.cod"), QByteArray("not an identity"));
    bool terminate = false;
    hooks.MainFormCreated = [&](TfMainForm& form) { terminate = form.TerminateRequested(); };
    Run();

    EXPECT_TRUE(terminate);
    EXPECT_TRUE(report.EndedAtOnce);
    EXPECT_EQ(report.Step, 9);
    EXPECT_FALSE(report.Failed);
    EXPECT_TRUE(dialogsShown.isEmpty());
    EXPECT_TRUE(script->Record().isEmpty()) << "no logon is asked";
    ASSERT_EQ(prompter.Calls().size(), 1);
    EXPECT_TRUE(prompter.Calls()[0].text.contains(QStringLiteral("i.cod")));
    EXPECT_EQ(EventIds(), (EventList{kStart, kError}));
    EXPECT_FALSE(QFile::exists(DataDir() + QStringLiteral("/k.cod")));
    EXPECT_FALSE(QFile::exists(DataDir() + QStringLiteral("/Corvane.sqb")));
}

// A fresh workstation: no users file, no database, UsersOld false. The first administrator is
// made (its password asked), no logon is asked, the database is made with the delivered
// packing kinds, and the administrator reaches the main window, which is to rename the account.
TEST_F(Startup, FreshWorkstationCreatesTheFirstAdministratorAndLogsItOn) {
    qvtest::Identity id;
    id.usersOld = QStringLiteral("False");
    WriteIdentity(id);
    WriteDataFile(QStringLiteral("k.cod"), QByteArray("\x01\x02 garbage"));
    int asked = 0;
    SetFirstAdminPrompt([&](QString& password, QString& repeat) {
        ++asked;
        password = repeat = QString::fromUtf8("Секрет1");
        return true;
    });
    bool renameRequested = false;
    hooks.MainFormCreated = [&](TfMainForm& form) {
        QObject::connect(&form, &TfMainForm::RenameFirstAdministratorRequested,
                         [&] { renameRequested = true; });
    };
    QString helpLine;
    QString userInLoop;
    bool listIsThePage = false;
    inLoop = [&](TfMainForm& form) {
        helpLine = form.StaticTextHelp->text();
        userInLoop = CurrentUserName;
        listIsThePage = ActivePage == FormList && form.sbForms->currentWidget() == FormList;
        form.close();
    };
    EXPECT_EQ(Run(), 0);

    EXPECT_FALSE(report.EndedAtOnce);
    EXPECT_FALSE(report.Failed);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(script->Record().isEmpty()) << "the new administrator is not asked to log on";
    EXPECT_EQ(userInLoop, FirstAdminName);
    // Start-up showed the new administrator's name in the help line; the list page, which becomes
    // the page at the first show, then writes its own help there.
    EXPECT_EQ(helpLine, QString::fromUtf8("Здесь можно выбрать нужный документ и операцию над ним"));
    EXPECT_TRUE(listIsThePage);
    EXPECT_TRUE(renameRequested);
    const QStringList shown = prompter.TextsOf(PromptKind::ShowMessage);
    ASSERT_GE(shown.size(), 2);
    EXPECT_EQ(shown[0], QString::fromUtf8("Пользователи утрачены. Будет создан новый файл."));
    EXPECT_TRUE(shown[1].contains(QString::fromUtf8("отсутствует")));

    const auto created = EventsWithId(0x40007200);
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(created[0].strings,
              (QStringList{QStringLiteral("unknown"), FirstAdminName, QStringLiteral("1")}));
    const auto users = ReadUsers();
    ASSERT_EQ(users.size(), 1);
    EXPECT_EQ(users[0].first, FirstAdminName);
    EXPECT_EQ(users[0].second, PasswordHash(QByteArray("\xD1\xE5\xEA\xF0\xE5\xF2\x31")));
    EXPECT_EQ(ScalarText(QStringLiteral("select count(*) from Phrase where stype = 9")).toInt(),
              DeliveredPackingKinds());
    EXPECT_EQ(EventIds().last(), kStop);
}

// A users file that cannot be read is kept beside it under a dated name before the new first
// administrator replaces it; the copy's event names the copy. When no copy can be made, the file
// stays and the program ends.
TEST_F(Startup, UnreadableUsersFileIsKeptBeforeANewAdministratorReplacesIt) {
    qvtest::Identity id;
    id.usersOld = QStringLiteral("False");
    WriteIdentity(id);
    PrepareDatabase();
    SetOption(kCommon, QStringLiteral("NetGuid"), QString());
    const QByteArray damaged("\x01\x02 the only copy of the accounts, damaged");
    WriteDataFile(QStringLiteral("k.cod"), damaged);
    SetFirstAdminPrompt([&](QString& password, QString& repeat) {
        password = repeat = QString::fromUtf8("Секрет1");
        return true;
    });
    inLoop = [](TfMainForm& form) { form.close(); };
    prompter.Clear();
    ClearEvents();
    EXPECT_EQ(Run(), 0);
    EXPECT_FALSE(report.EndedAtOnce);

    // The fixed time of the tests: 15.03.2024 10:00.
    const QString kept = DataDir() + QString::fromUtf8("/k.cod.повреждён-2024-03-15_10-00-00");
    EXPECT_EQ(FileBytes(kept), damaged);
    const auto users = ReadUsers();
    ASSERT_EQ(users.size(), 1);
    EXPECT_EQ(users[0].first, FirstAdminName);
    const QList<uint32_t> ids = EventIds();
    const int copied = ids.indexOf(EventId::Message);
    ASSERT_GE(copied, 0);
    EXPECT_LT(copied, ids.indexOf(EventId::UserCreated)) << "kept before the new account was made";
    const auto copies = EventsWithId(EventId::Message);
    EXPECT_EQ(copies[0].strings.value(0), QString::fromUtf8("копирование файла ") + DataDir() +
                                              QString::fromUtf8("/k.cod в ") + kept +
                                              QString::fromUtf8(" завершено"));

    // The copy cannot be made (a folder stands in its place): nothing is replaced, the start ends.
    ResetProgramState();
    QFile::remove(kept);
    ASSERT_TRUE(QDir().mkdir(kept));
    WriteDataFile(QStringLiteral("k.cod"), damaged);
    prompter.Clear();
    ClearEvents();
    Run();
    EXPECT_TRUE(report.EndedAtOnce);
    EXPECT_TRUE(BlockedMode);
    EXPECT_EQ(FileBytes(DataDir() + QStringLiteral("/k.cod")), damaged);
    EXPECT_TRUE(EventsWithId(EventId::UserCreated).isEmpty());
    EXPECT_EQ(EventsWithId(EventId::FileCopyFailed).size(), 1);
    EXPECT_TRUE(prompter.TextsOf(PromptKind::ShowMessage)
                    .value(0)
                    .contains(QString::fromUtf8("сохранить его копию не удалось")));
}

// The cipher of the users file has no check of its own: a file whose packet holds an id that no
// account number can be is damaged, and start-up treats it as every other damaged users file.
TEST_F(Startup, AUsersFileWithAnIdOutOfRangeIsHandledAsADamagedUsersFile) {
    qvtest::Identity id;
    id.usersOld = QStringLiteral("False");
    WriteIdentity(id);
    PrepareDatabase();
    SetOption(kCommon, QStringLiteral("NetGuid"), QString());
    WriteUsers({{QStringLiteral("Админ"), QStringLiteral("1")}});
    QByteArray packet = DecryptBytes(FileBytes(DataDir() + QStringLiteral("/k.cod")), QByteArray());
    ASSERT_EQ(packet.count("id=\"1\""), 1);
    packet.replace("id=\"1\"", "id=\"9223372036854775807\"");
    const QByteArray damaged = EncryptBytes(packet, QByteArray());
    WriteDataFile(QStringLiteral("k.cod"), damaged);
    SetFirstAdminPrompt([&](QString& password, QString& repeat) {
        password = repeat = QString::fromUtf8("Секрет1");
        return true;
    });
    inLoop = [](TfMainForm& form) { form.close(); };
    prompter.Clear();
    ClearEvents();
    EXPECT_EQ(Run(), 0);

    EXPECT_FALSE(report.EndedAtOnce);
    EXPECT_EQ(prompter.TextsOf(PromptKind::ShowMessage).value(0),
              QString::fromUtf8("Пользователи утрачены. Будет создан новый файл."));
    EXPECT_EQ(FileBytes(DataDir() + QString::fromUtf8("/k.cod.повреждён-2024-03-15_10-00-00")), damaged);
    const auto users = ReadUsers();
    ASSERT_EQ(users.size(), 1);
    EXPECT_EQ(users[0].first, FirstAdminName);
    const auto created = EventsWithId(EventId::UserCreated);
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(created[0].strings.value(2), QStringLiteral("1"));
}

// Starts that end at once after the users: the logon against an empty list is refused, or the
// first administrator's password prompt is left. Nothing is written back.
TEST_F(Startup, UnreadableUsersFileEndsAtOnceWhenNoAdministratorCanBeMade) {
    struct Case {
        const char* name;
        const char* usersOld;
        bool leavePrompt;
    };
    for (const Case& c : {Case{"UsersOld true: logon against an empty list", "True", false},
                          Case{"UsersOld false: the password prompt is left", "False", true}}) {
        SCOPED_TRACE(c.name);
        qvtest::Identity id;
        id.usersOld = QString::fromLatin1(c.usersOld);
        WriteIdentity(id);
        const QByteArray garbage("not a users file");
        WriteDataFile(QStringLiteral("k.cod"), garbage);
        int asked = 0;
        SetFirstAdminPrompt([&](QString&, QString&) {
            ++asked;
            return !c.leavePrompt;
        });
        if (!c.leavePrompt) {
            AnswerLogon(QStringLiteral("unknown"), QStringLiteral("x"));
        }
        prompter.Clear();
        ClearEvents();
        Run();

        EXPECT_TRUE(report.EndedAtOnce);
        EXPECT_EQ(report.Step, 9);
        EXPECT_TRUE(BlockedMode);
        EXPECT_EQ(asked, c.leavePrompt ? 1 : 0);
        EXPECT_EQ(prompter.TextsOf(PromptKind::ShowMessage).value(0),
                  QString::fromUtf8("Пользователи утрачены. Будет создан новый файл."));
        const auto logons = script->Record();
        if (c.leavePrompt) {
            EXPECT_TRUE(logons.isEmpty());
        } else {
            ASSERT_EQ(logons.size(), 1);
            EXPECT_TRUE(logons[0][QStringLiteral("users")].toArray().isEmpty());
            EXPECT_EQ(logons[0][QStringLiteral("name")].toString(), QStringLiteral("unknown"));
            EXPECT_TRUE(prompter.TextsOf(PromptKind::ShowMessage)
                            .contains(QString::fromUtf8("Пароль не угадали. Программа будет закрыта")));
        }
        EXPECT_FALSE(EventIds().contains(kStop));
        EXPECT_EQ(FileBytes(DataDir() + QStringLiteral("/k.cod")), garbage);
        EXPECT_FALSE(QFile::exists(DataDir() + QStringLiteral("/Corvane.sqb")));
        QFile::remove(script->RecordPath());
        ResetProgramState();
    }
}

// NetGuid left behind by a run that crashed: the dialog "Stop" is shown and the start ends at
// once; the clearing button empties NetGuid, and the next start then runs normally.
TEST_F(Startup, NetGuidOfACrashedRunShowsTheDialogAndEndsAtOnce) {
    struct Case {
        const char* name;
        bool disconnect;
    };
    for (const Case& c : {Case{"leave", false}, Case{"disconnect the other instance", true}}) {
        SCOPED_TRACE(c.name);
        PrepareWorkstation();
        SetOption(kCommon, QStringLiteral("NetGuid"), kOtherGuid);
        const QByteArray usersBefore = FileBytes(DataDir() + QStringLiteral("/k.cod"));
        AnswerLogon(QStringLiteral("Админ"), QStringLiteral("1"));
        QStringList texts;
        onDialog = [&](QDialog& dialog) {
            auto* d = qobject_cast<TFormDlgNetExit*>(&dialog);
            if (d == nullptr) {
                return 0;
            }
            texts << d->windowTitle() << d->LabelText->text() << d->LabelText2->text()
                  << d->ButtonExit->text() << d->ButtonDisconnect->text();
            EXPECT_EQ(d->parentWidget(), fMainForm) << "centred on the main window";
            return Press(*d, c.disconnect ? d->ButtonDisconnect : d->ButtonExit);
        };
        Run();

        EXPECT_EQ(dialogsShown, QStringList{QStringLiteral("TFormDlgNetExit")});
        EXPECT_EQ(texts,
                  (QStringList{
                      QStringLiteral("Stop"),
                      QString::fromUtf8("    База данных в настоящее время используется другим "
                                        "экземпляром программы."),
                      QString::fromUtf8("Одновременная работа запрещена."),
                      QString::fromUtf8("Выйти из программы. (Другой экземпляр продолжит свою работу.)"),
                      QString::fromUtf8("Отключить другой экземпляр и выйти из программы."),
                  }));
        EXPECT_TRUE(report.EndedAtOnce);
        EXPECT_EQ(report.Step, 12);
        EXPECT_FALSE(EventIds().contains(kStop));
        EXPECT_EQ(FileBytes(DataDir() + QStringLiteral("/k.cod")), usersBefore) << "nothing is written back";
        EXPECT_EQ(NetGuid(), c.disconnect ? QString() : kOtherGuid);

        if (c.disconnect) {
            // The next start runs normally and holds the lock while it works.
            ResetProgramState();
            dialogsShown.clear();
            ClearEvents();
            AnswerLogon(QStringLiteral("Админ"), QStringLiteral("1"));
            QString held;
            inLoop = [&](TfMainForm& form) {
                held = NetGuid();
                form.close();
            };
            Run();
            EXPECT_FALSE(report.EndedAtOnce);
            EXPECT_TRUE(dialogsShown.isEmpty());
            EXPECT_EQ(held, InstanceGuidText());
            EXPECT_EQ(NetGuid(), QString());
            EXPECT_EQ(EventIds().last(), kStop);
            inLoop = [](TfMainForm& form) { form.close(); };
        }
        ResetProgramState();
        dialogsShown.clear();
    }
}

// Another instance takes the database while this one shows the synchronisation warning: the
// lock is not taken over, the dialog "Stop" is shown and the start ends at once.
TEST_F(Startup, LockTakenByAnotherInstanceDuringTheStartIsNotOverwritten) {
    PrepareWorkstation();
    SetOption(kCommon, QStringLiteral("LastSync"), QString::number(Today() - 10));
    AddConclusion(1, 6, QStringLiteral("Админ"), Today() - 6);
    AnswerLogon(QStringLiteral("Админ"), QStringLiteral("1"));
    onDialog = [&](QDialog& dialog) {
        if (auto* w = qobject_cast<TfDlgWarningSync*>(&dialog)) {
            SetOption(kCommon, QStringLiteral("NetGuid"), kOtherGuid);
            return Press(*w, w->ButtonCancel);
        }
        if (auto* n = qobject_cast<TFormDlgNetExit*>(&dialog)) {
            return Press(*n, n->ButtonExit);
        }
        return 0;
    };
    Run();

    EXPECT_EQ(dialogsShown,
              (QStringList{QStringLiteral("TfDlgWarningSync"), QStringLiteral("TFormDlgNetExit")}));
    EXPECT_TRUE(report.EndedAtOnce);
    EXPECT_EQ(report.Step, 17);
    EXPECT_EQ(NetGuid(), kOtherGuid);
    EXPECT_FALSE(EventIds().contains(kStop));
}

// A normal end clears NetGuid only while it still holds this instance's GUID.
TEST_F(Startup, NormalEndClearsOnlyItsOwnLock) {
    struct Case {
        const char* name;
        bool changeDuringRun;
        QString changedTo;
    };
    for (const Case& c :
         {Case{"untouched", false, QString()}, Case{"taken by another instance", true, kOtherGuid},
          Case{"cleared by another instance", true, QString()}}) {
        SCOPED_TRACE(c.name);
        PrepareWorkstation();
        AnswerLogon(QStringLiteral("Админ"), QStringLiteral("1"));
        QString held;
        inLoop = [&](TfMainForm& form) {
            held = NetGuid();
            if (c.changeDuringRun) {
                SetOption(kCommon, QStringLiteral("NetGuid"), c.changedTo);
            }
            form.close();
        };
        EXPECT_EQ(Run(), 0);

        EXPECT_FALSE(report.EndedAtOnce);
        EXPECT_FALSE(report.Failed);
        EXPECT_EQ(held, InstanceGuidText());
        EXPECT_EQ(NetGuid(), c.changeDuringRun ? c.changedTo : QString());
        EXPECT_EQ(EventIds().first(), kStart);
        EXPECT_EQ(EventIds().last(), kStop);
        ResetProgramState();
    }
}

// The program's title is the main window's caption as it stands, and Qt's own texts and the
// locale are Russian from the start.
TEST_F(Startup, TitleIsTheCaptionAsItStandsAndTheProgramSpeaksRussian) {
    PrepareWorkstation();
    AnswerLogon(QStringLiteral("Админ"), QStringLiteral("1"));
    QString caption;
    QString cancel;
    inLoop = [&](TfMainForm& form) {
        caption = form.windowTitle();
        cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
        form.close();
    };
    EXPECT_EQ(Run(), 0);
    EXPECT_FALSE(report.EndedAtOnce);
    EXPECT_EQ(platform::ApplicationTitle(), QStringLiteral("Заключения ЮЭ"));
    EXPECT_EQ(caption, QStringLiteral("Заключения ЮЭ"));
    // Qt adds its display name to every window's title once it is set.
    EXPECT_NE(QGuiApplication::applicationDisplayName(), QStringLiteral("Заключения ЮЭ"));
    EXPECT_EQ(cancel, QStringLiteral("Отмена"));
    EXPECT_EQ(QLocale().language(), QLocale::Russian);
    EXPECT_EQ(QLocale().toString(QDate(2026, 12, 16), QLocale::ShortFormat), QStringLiteral("16.12.2026"));
}

// The warning is shown when the oldest conclusion changed after the last synchronisation is
// more than 5 days old, with that number of days; never when nothing changed since.
TEST_F(Startup, SynchronisationWarningShowsTheDaysSinceTheOldestChange) {
    struct Case {
        const char* name;
        int lastSyncAgo;
        int changedAgo;
        bool shown;
    };
    for (const Case& c : {Case{"oldest change six days old", 10, 6, true},
                          Case{"nothing changed since the last synchronisation", 0, 20, false},
                          Case{"oldest change five days old", 10, 5, false}}) {
        SCOPED_TRACE(c.name);
        PrepareWorkstation();
        SetOption(kCommon, QStringLiteral("LastSync"), QString::number(Today() - c.lastSyncAgo));
        AddConclusion(1, 7, QStringLiteral("Админ"), Today() - c.changedAgo);
        AddConclusion(2, 6, QStringLiteral("Админ"), Today() - c.changedAgo + 2);
        AnswerLogon(QStringLiteral("Админ"), QStringLiteral("1"));
        QString dayLine, caption;
        onDialog = [&](QDialog& dialog) {
            auto* w = qobject_cast<TfDlgWarningSync*>(&dialog);
            if (w == nullptr) {
                return 0;
            }
            const int r = Press(*w, w->ButtonCancel);
            dayLine = w->TntStaticText1->text();
            caption = w->windowTitle();
            return r;
        };
        Run();

        EXPECT_FALSE(report.EndedAtOnce);
        if (c.shown) {
            EXPECT_EQ(dialogsShown, QStringList{QStringLiteral("TfDlgWarningSync")});
            EXPECT_EQ(dayLine, QString::fromUtf8("Синхронизация с ЦБД не производилась 6 дней."));
            EXPECT_EQ(caption, QStringLiteral("Corvane"));
            EXPECT_EQ(WarningChoice, 1);
        } else {
            EXPECT_TRUE(dialogsShown.isEmpty());
            EXPECT_EQ(WarningChoice, 0);
        }
        ResetProgramState();
        dialogsShown.clear();
    }
}

// What the warning offers: the administrator may start a synchronisation or write a file, which
// the main window is told at its first show; any other user is asked to remind the
// administrator and cannot press either synchronisation button.
TEST_F(Startup, SynchronisationWarningChoicesByUser) {
    struct Case {
        const char* user;
        const char* password;
        const char* button; // object name of the button pressed
        bool syncEnabled;
        const char* request;
        int choice;
        int lParam; // told to the main window; 0: nothing
    };
    const Case cases[] = {
        {"Админ", "1", "ButtonStartSync", true, "Пожалуйста, сделайте синхронизацию с ЦБД ЮРП России!", 2, 1},
        {"Админ", "1", "ButtonSyncFile", true, "Пожалуйста, сделайте синхронизацию с ЦБД ЮРП России!", 3, 2},
        {"Иванов", "2", "ButtonCancel", false,
         "Пожалуйста, напомните администратору АРМ о необходимости синхронизации с ЦБД ЮРП России!", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        PrepareWorkstation({{QStringLiteral("Иванов"), QStringLiteral("2")}});
        SetOption(kCommon, QStringLiteral("LastSync"), QString::number(Today() - 30));
        AddConclusion(1, 7, QString::fromUtf8(c.user), Today() - 9);
        AnswerLogon(QString::fromUtf8(c.user), QString::fromLatin1(c.password));
        QList<int> told;
        hooks.MainFormCreated = [&](TfMainForm& form) {
            QObject::connect(&form, &TfMainForm::SynchronisationChosenAtStart, [&](int l) { told << l; });
        };
        QString request, mail;
        bool startEnabled = !c.syncEnabled, fileEnabled = !c.syncEnabled;
        onDialog = [&](QDialog& dialog) {
            auto* w = qobject_cast<TfDlgWarningSync*>(&dialog);
            if (w == nullptr) {
                return 0;
            }
            w->show();
            QCoreApplication::processEvents();
            request = w->TntStaticText3->text();
            startEnabled = w->ButtonStartSync->isEnabled();
            fileEnabled = w->ButtonSyncFile->isEnabled();
            mail = w->LabelMail->text();
            QTest::mouseClick(w->LabelMail, Qt::LeftButton);
            return Press(*w, w->findChild<QPushButton*>(QString::fromLatin1(c.button)));
        };
        Run();

        EXPECT_FALSE(report.EndedAtOnce);
        EXPECT_EQ(request, QString::fromUtf8(c.request));
        EXPECT_EQ(startEnabled, c.syncEnabled);
        EXPECT_EQ(fileEnabled, c.syncEnabled);
        EXPECT_EQ(mail, QStringLiteral("sync@example.org"));
        EXPECT_EQ(prompter.TextsOf(PromptKind::OpenUrl),
                  QStringList{QStringLiteral("mailto:sync@example.org")});
        EXPECT_EQ(WarningChoice, c.choice);
        EXPECT_EQ(told, c.lParam ? QList<int>{c.lParam} : QList<int>{});
        hooks.MainFormCreated = nullptr;
        ResetProgramState();
        prompter.Clear();
        dialogsShown.clear();
    }
}

// The list opens on the user's own projects and issued conclusions for every user but the
// administrator, whose "Только мои" stays free; the name is compared as a value.
TEST_F(Startup, StartFilterShowsOtherUsersOnlyTheirOwnConclusions) {
    struct Case {
        const char* user;
        const char* password;
        bool myOnlyEnabled;
        bool myOnlyChecked;
        QList<int> ids; // in list order (LastDate descending)
        const char* filter;
    };
    const Case cases[] = {
        {"Админ", "1", true, false, {6, 5, 4, 3, 2, 1}, ""},
        {"Иванов", "2", false, true, {4, 1}, "(Expert = 'Иванов') and ((status = 7) or (status = 6))"},
        {"O'Brien", "3", false, true, {5}, "(Expert = 'O''Brien') and ((status = 7) or (status = 6))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        PrepareWorkstation({{QStringLiteral("Иванов"), QStringLiteral("2")},
                            {QStringLiteral("O'Brien"), QStringLiteral("3")}});
        AddConclusion(1, 7, QStringLiteral("Иванов"), Today() - 6);
        AddConclusion(2, 9, QStringLiteral("Иванов"), Today() - 5);
        AddConclusion(3, 7, QStringLiteral("Петров"), Today() - 4);
        AddConclusion(4, 6, QStringLiteral("Иванов"), Today() - 3);
        AddConclusion(5, 6, QStringLiteral("O'Brien"), Today() - 2);
        AddConclusion(6, 7, QStringLiteral("' or '1'='1"), Today() - 1);
        AnswerLogon(QString::fromUtf8(c.user), QString::fromLatin1(c.password));
        bool enabled = !c.myOnlyEnabled, checked = !c.myOnlyChecked;
        QList<int> ids;
        inLoop = [&](TfMainForm& form) {
            enabled = FormList->aMyOnly->isEnabled();
            checked = FormList->aMyOnly->isChecked();
            for (DM->ASQM.First(); !DM->ASQM.Eof(); DM->ASQM.Next()) {
                ids << DM->ASQM.FieldByName(QStringLiteral("id"))->AsInteger();
            }
            form.close();
        };
        Run();

        EXPECT_FALSE(report.EndedAtOnce);
        EXPECT_FALSE(report.Failed);
        EXPECT_EQ(enabled, c.myOnlyEnabled);
        EXPECT_EQ(checked, c.myOnlyChecked);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(QString::fromUtf8(MainListFilter), QString::fromUtf8(c.filter));
        ResetProgramState();
    }
}

// ArjBegin "True" makes an archive copy at the start; ArjEnd counts only when it reads exactly
// "True".
TEST_F(Startup, ArchiveCopyAtStartOnlyForExactlyTrue) {
    PrepareWorkstation();
    const QString archive = QFileInfo(ProgramDir()).path() + QStringLiteral("/archive");
    ASSERT_TRUE(QDir().mkpath(archive));
    SetOption(kCommon, QStringLiteral("ArjPath"), archive);
    SetOption(kCommon, QStringLiteral("ArjBegin"), QStringLiteral("True"));
    SetOption(kCommon, QStringLiteral("ArjEnd"), QStringLiteral("true"));
    AnswerLogon(QStringLiteral("Админ"), QStringLiteral("1"));
    int copiesBeforeLoop = -1;
    inLoop = [&](TfMainForm& form) {
        copiesBeforeLoop = static_cast<int>(EventIds().count(kCopyDone));
        form.close();
    };
    Run();

    EXPECT_FALSE(report.Failed);
    EXPECT_EQ(copiesBeforeLoop, 2) << "database and users file";
    EXPECT_EQ(EventIds().count(kCopyDone), 2) << "no copy at the end";
    EXPECT_TRUE(QFile::exists(archive + QStringLiteral("/QV_005_23_2024.03.15/Corvane.sqb")));
    EXPECT_TRUE(QFile::exists(archive + QStringLiteral("/QV_005_23_2024.03.15/k.cod")));
}

// An exception that escapes the message loop is written under "Ardmoor" and the whole
// shut-down still runs: the lock is released, the archive copy made, the users file written and
// the stop event written last.
TEST_F(Startup, ExceptionInTheMessageLoopStillRunsTheWholeShutDown) {
    PrepareWorkstation();
    const QString archive = QFileInfo(ProgramDir()).path() + QStringLiteral("/archive");
    ASSERT_TRUE(QDir().mkpath(archive));
    SetOption(kCommon, QStringLiteral("ArjPath"), archive);
    SetOption(kCommon, QStringLiteral("ArjEnd"), QStringLiteral("True"));
    AnswerLogon(QStringLiteral("Админ"), QStringLiteral("1"));
    inLoop = [&](TfMainForm&) {
        // A change of the users that only the shut-down's users file write can carry to disc.
        DM->cdsK.Append();
        DM->cdsK.FieldByName(QStringLiteral("UserName"))->SetAsString(QString::fromUtf8("Новый"));
        DM->cdsK.Post();
        throw Exception(QString::fromUtf8("Сбой в цикле сообщений"));
    };
    EXPECT_EQ(Run(), 1);

    EXPECT_TRUE(report.Failed);
    EXPECT_FALSE(report.EndedAtOnce);
    const auto events = Events();
    int error = -1, stop = -1;
    QList<int> copies;
    for (int i = 0; i < events.size(); ++i) {
        if (events[i].eventId == kError && error < 0) {
            error = i;
            EXPECT_EQ(events[i].strings, (QStringList{QString::fromUtf8("[Админ]Ardmoor"),
                                                      QString::fromUtf8("Сбой в цикле сообщений")}));
        } else if (events[i].eventId == kCopyDone) {
            copies << i;
        } else if (events[i].eventId == kStop) {
            stop = i;
        }
    }
    ASSERT_GE(error, 0);
    ASSERT_EQ(copies.size(), 2);
    EXPECT_LT(error, copies[0]);
    EXPECT_EQ(stop, events.size() - 1);
    const QString day = archive + QStringLiteral("/QV_005_23_2024.03.15");
    EXPECT_TRUE(QFile::exists(day + QStringLiteral("/Corvane.sqb")));
    EXPECT_TRUE(QFile::exists(day + QStringLiteral("/k.cod")));
    const auto users = ReadUsers();
    ASSERT_EQ(users.size(), 2);
    EXPECT_EQ(users[1].first, QString::fromUtf8("Новый"));
    EXPECT_EQ(NetGuid(), QString());
}

// The lock's own writes: compare-and-set and compare-and-clear, in the form the settings
// routines of the data module read back.
TEST_F(Startup, NetLockTakesAndReleasesOnlyWhatItMay) {
    WriteIdentity();
    PrepareDatabase();
    auto dm = OpenDM();
    ASSERT_FALSE(BlockedMode);
    const QString ours = InstanceGuidText();
    struct Case {
        const char* name;
        QString before;
        bool take; // else release
        bool result;
        QString after;
    };
    const Case cases[] = {
        {"take a free lock", QString(), true, true, ours},
        {"take our own lock again", ours, true, true, ours},
        {"take another instance's lock", kOtherGuid, true, false, kOtherGuid},
        {"release our lock", ours, false, true, QString()},
        {"release another instance's lock", kOtherGuid, false, false, kOtherGuid},
        {"release a free lock", QString(), false, false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dm->SaveOption(kCommon, QStringLiteral("NetGuid"), c.before);
        const bool r = c.take ? TakeNetLock(dm->ASQLite3DBd, ours) : ReleaseNetLock(dm->ASQLite3DBd, ours);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(dm->ReadOption(kCommon, QStringLiteral("NetGuid")), c.after);
        EXPECT_EQ(ScalarText(QStringLiteral("select count(*) from Options where ParamName = x'") +
                             qvtest::WideHex(QStringLiteral("NetGuid")) + QStringLiteral("'")),
                  QStringLiteral("1"));
        EXPECT_FALSE(dm->ASQLite3DBd.InTransaction());
    }
}

TEST(InstanceGuid, IsMadeAtLoadAndWrittenInUpperCaseWithBraces) {
    EXPECT_FALSE(InstanceGuid.isNull());
    const QString text = InstanceGuidText();
    EXPECT_EQ(text.size(), 38);
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    EXPECT_EQ(QUuid::fromString(text), InstanceGuid);
    EXPECT_EQ(GuidToText(QUuid::fromString(QStringLiteral("{6aa1b261-b120-49d6-a66b-e8d8ad9ba1f1}"))),
              QStringLiteral("{6AA1B261-B120-49D6-A66B-E8D8AD9BA1F1}"));
}

TEST(OwnConclusionsFilter, DescribesTheFilterWithTheNameQuoted) {
    EXPECT_EQ(OwnConclusionsFilter(QStringLiteral("a'b''c")).Key,
              QStringLiteral("(Expert = 'a''b''''c') and ((status = 7) or (status = 6))"));
}

// The list's keyset query applies the filter's SQL form; it selects what the predicate selects,
// whatever the stored values, and the name stays a bound value.
TEST(OwnConclusionsFilter, SqlFormSelectsWhatThePredicateSelects) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    platform::sqlite::Connection db;
    OpenEmptyDatabase(db, dir);
    const QString experts[] = {"NULL",       "'Иванов'",  "'иванов'",          "CAST('Иванов' AS BLOB)",
                               "'O''Brien'", "'Иванов '", "'a'' or ''1''=''1'"};
    const QString statuses[] = {"7", "6", "9", "12", "NULL", "'6'", "6.5", "CAST('7' AS BLOB)"};
    int id = 0;
    for (const QString& expert : experts) {
        for (const QString& status : statuses) {
            ++id;
            db.Exec(QStringLiteral("insert into mcod (id, status, PaperNo, ReferenceNo, DateIssued, Expert, "
                                   "LastDate) values (%1, %2, %1, 'R%1', 45000, %3, %4)")
                        .arg(id)
                        .arg(status, expert)
                        .arg(45000 + id % 5));
        }
    }
    const QString users[] = {QString::fromUtf8("Иванов"), QStringLiteral("O'Brien"),
                             QStringLiteral("a' or '1'='1"), QStringLiteral("nobody")};
    const int expectedCounts[] = {3, 3, 3, 0}; // 7, 6 and '6' (stored as the integer 6)
    for (size_t u = 0; u < std::size(users); ++u) {
        SCOPED_TRACE(users[u].toStdString());
        const TListFilter filter = OwnConclusionsFilter(users[u]);
        EXPECT_FALSE(filter.Sql.Where.contains(users[u]));
        auto ids = [](TSQLiteQuery& q) {
            QList<int64_t> list;
            for (q.First(); !q.Eof(); q.Next()) {
                list << q.FieldByName(QStringLiteral("id"))->AsLargeInt();
            }
            return list;
        };
        TSQLiteQuery all(&db);
        all.SetSQL(QStringLiteral("select * from mcod order by LastDate desc, id"));
        all.SetFilter(filter);
        all.SetFiltered(true);
        all.Open();
        TSQLiteQuery keyset(&db);
        keyset.SetSQL(QStringLiteral("select * from mcod order by LastDate desc, id"));
        keyset.SetKeysetTable(QStringLiteral("mcod"));
        keyset.SetFilter(filter);
        keyset.SetFiltered(true);
        keyset.Open();
        const QList<int64_t> expected = ids(all);
        EXPECT_EQ(expected.size(), expectedCounts[u]);
        EXPECT_EQ(ids(keyset), expected);
    }
}

// The list page's own filter: with names stored only as text it compares with the text alone and
// the list's keyset is read from the author's index in its order, with nothing sorted first;
// either form selects what the predicate selects.
TEST(OwnExpertFilter, TextOnlyFormReadsTheIndexInOrderAndSelectsWhatThePredicateSelects) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    platform::sqlite::Connection db;
    OpenEmptyDatabase(db, dir);
    const QString experts[] = {"'Иванов'", "'Петров'", "NULL", "'иванов'"};
    for (int id = 1; id <= 40; ++id) {
        db.Exec(QStringLiteral(
                    "insert into mcod (id, status, PaperNo, ReferenceNo, DateIssued, Expert, LastDate) "
                    "values (%1, 7, %1, 'R%1', 45000, %2, %3)")
                    .arg(id)
                    .arg(experts[id % 4])
                    .arg(45000 + (id * 7) % 41));
    }
    const QString me = QString::fromUtf8("Иванов");
    auto ids = [&](const TListFilter& filter, bool keysetMode) {
        TSQLiteQuery q(&db);
        q.SetSQL(QStringLiteral("select * from mcod order by LastDate desc"));
        if (keysetMode) {
            q.SetKeysetTable(QStringLiteral("mcod"));
        }
        q.SetFilter(filter);
        q.SetFiltered(true);
        q.Open();
        QList<int64_t> list;
        for (q.First(); !q.Eof(); q.Next()) {
            list << q.FieldByName(QStringLiteral("id"))->AsLargeInt();
        }
        return list;
    };
    auto plan = [&](const TListFilter& filter) {
        platform::sqlite::Statement s(db, QStringLiteral("explain query plan select rowid from mcod where ") +
                                              filter.Sql.Where + QStringLiteral(" order by LastDate desc"));
        s.BindUtf8(QStringLiteral(":OwnExpert"), me.toUtf8());
        QStringList steps;
        while (s.Step()) {
            steps << s.ColumnText(3);
        }
        return steps.join(QStringLiteral("; "));
    };

    EXPECT_FALSE(ExpertStoredAsBlob(db, me));
    const TListFilter textOnly = OwnExpertFilter(me, false);
    EXPECT_FALSE(plan(textOnly).contains(QStringLiteral("TEMP B-TREE"))) << plan(textOnly).toStdString();
    EXPECT_TRUE(plan(textOnly).contains(QStringLiteral("mcodExpert"))) << plan(textOnly).toStdString();
    const QList<int64_t> mine = ids(textOnly, false);
    EXPECT_EQ(mine.size(), 10);
    EXPECT_EQ(ids(textOnly, true), mine);
    EXPECT_EQ(ids(OwnExpertFilter(me, true), true), mine);

    // A name stored as a BLOB: the filter then takes both forms, and the BLOB row is listed.
    db.Exec(
        QStringLiteral("insert into mcod (id, status, PaperNo, ReferenceNo, DateIssued, Expert, LastDate) "
                       "values (99, 7, 99, 'R99', 45000, CAST('Иванов' AS BLOB), 45100)"));
    EXPECT_TRUE(ExpertStoredAsBlob(db, me));
    const QList<int64_t> withBlob = ids(OwnExpertFilter(me, ExpertStoredAsBlob(db, me)), true);
    EXPECT_EQ(withBlob.size(), 11);
    EXPECT_EQ(withBlob.value(0), 99);
    EXPECT_EQ(ids(OwnExpertFilter(me, true), false), withBlob);
}

} // namespace
