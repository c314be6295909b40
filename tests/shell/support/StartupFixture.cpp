/*
 * Implements the start-up fixture and its helpers. SetUp starts the shared application and points
 * the dialog library at the test library, with a script in the folder that holds the program
 * folder. It copies the delivered packing kinds and installs hooks that record each start-up
 * dialog and pass it, and the message loop, to the replaceable onDialog and inLoop. Run hands
 * those hooks to RunArdmoor and then renames the lock. The other helpers write or read the users
 * file, the Options and mcod tables and Corvane.ini directly, to build state before a run and
 * check it after.
 */
#include "StartupFixture.h"
#include "TestApplication.h"

#include "CommonQV.h"
#include "uDataQVUsers.h"
#include "uFormMain.h"

#include "Stream.h"
#include "ClientDataSet.h"
#include "EventLog.h"
#include "PvDialogs.h"
#include "Statement.h"
#include "MD5Digest.h"
#include "pvDCPcrypt.h"
#include "Cp1251.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QUuid>

#include <atomic>

namespace shelltest {

// Only numeric /proc entries are process ids; for each, the exe link is compared with path.
QList<qint64> ProcessesOf(const QString& path) {
    QList<qint64> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        // The kernel adds " (deleted)" to the link when the program file was removed or replaced
        // after start, so stripping it still matches such a process.
        target.remove(QStringLiteral(" (deleted)"));
        if (target == path)
            pids << pid;
    }
    return pids;
}

QApplication& App() {
    return qvtest::TestApplication<QApplication>("corvane-shell-test");
}

// The dialog is shown and pending events are processed before the click; result() is read after
// the click returns.
int Press(QDialog& dialog, QPushButton* button) {
    dialog.show();
    QCoreApplication::processEvents();
    button->click();
    return dialog.result();
}

void StartupFixture::SetUp() {
    qvtest::DataFixture::SetUp();
    App();
    platform::pvdialogs::SetLibraryPathForTests(QStringLiteral(PVDIALOGS_LIBRARY));
    script = std::make_unique<platform::pvdialogs::DialogScript>(QFileInfo(ProgramDir()).path());
    // QFile::copy does not overwrite, so the data folder must not hold Package.cod yet.
    ASSERT_TRUE(QFile::copy(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/data/Package.cod"),
                            DataDir() + QStringLiteral("/Package.cod")));
    // Every run takes a lock of its own: this process keeps each lock it took.
    hooks.MutexName = QStringLiteral("Corvane.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Defaults: every dialog is answered 0 and the loop closes the main window at once, so a run
    // ends unless a test replaces them.
    onDialog = [](QDialog&) { return 0; };
    inLoop = [](TfMainForm& form) { form.close(); };
    // The class name is recorded before the answer, so dialogsShown also lists dialogs that
    // onDialog refuses.
    hooks.ExecDialog = [this](QDialog& dialog) {
        dialogsShown << QString::fromLatin1(dialog.metaObject()->className());
        return onDialog(dialog);
    };
    // Both lambdas call the members when invoked, so a test may reassign onDialog or inLoop after
    // SetUp.
    hooks.InLoop = [this](TfMainForm& form) { inLoop(form); };
}

void StartupFixture::TearDown() {
    SetFirstAdminPrompt({});
    script.reset();
    platform::pvdialogs::SetLibraryPathForTests(QString());
    qvtest::DataFixture::TearDown();
}

int StartupFixture::Run() {
    // A new lock for every run in one test (each run stands for a process of its own).
    const int rc = RunArdmoor(App(), hooks, &report);
    // Each run gets a different name: after two runs it ends in ".next.next".
    hooks.MutexName += QStringLiteral(".next");
    return rc;
}

void StartupFixture::WriteUsers(const QList<User>& users) {
    TClientDataSet k;
    k.FieldDefs().Add(QStringLiteral("id"), ftAutoInc);
    k.FieldDefs().Add(QStringLiteral("UserName"), ftWideString, 64);
    k.FieldDefs().Add(QStringLiteral("Password"), ftBlob, 64);
    k.CreateDataSet();
    for (const User& u : users) {
        k.Append();
        k.FieldByName(QStringLiteral("UserName"))->SetAsString(u.first);
        k.FieldByName(QStringLiteral("Password"))
            ->SetAsBytes(PasswordHash(platform::cp1251::FromUnicode(u.second)));
        k.Post();
    }
    TMemoryStream stream;
    k.SaveToStream(stream);
    // ReadUsers deciphers with DecryptBytes and the same key argument.
    EncryptStream(stream, QByteArray());
    WriteDataFile(QStringLiteral("k.cod"), stream.Data());
}

QList<QPair<QString, QByteArray>> StartupFixture::ReadUsers() {
    QFile file(DataDir() + QStringLiteral("/k.cod"));
    if (!file.open(QIODevice::ReadOnly)) {
        // A missing file is a nonfatal failure with an empty list, so the caller's size checks
        // fail as well.
        ADD_FAILURE() << "no users file";
        return {};
    }
    TClientDataSet k;
    k.SetXMLData(DecryptBytes(file.readAll(), QByteArray()));
    QList<QPair<QString, QByteArray>> users;
    for (k.First(); !k.Eof(); k.Next()) {
        users.append({k.FieldByName(QStringLiteral("UserName"))->AsString(),
                      k.FieldByName(QStringLiteral("Password"))->AsBytes()});
    }
    return users;
}

void StartupFixture::PrepareDatabase() {
    {
        // The data module lives only in this scope, so it is closed before the program state is
        // reset.
        auto dm = OpenDM();
        ASSERT_FALSE(BlockedMode) << "the database could not be created";
    }
    ResetProgramState();
    prompter.Clear();
    ClearEvents();
}

void StartupFixture::TrustCa(const QString& caFile) {
    QFile ini(ProgramDir() + QStringLiteral("/Corvane.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    QByteArray text = ini.readAll();
    ini.close();
    // Only an empty "ExtraCAFile=" line is replaced; if the key is missing or already has a value,
    // the file is rewritten unchanged.
    text.replace("ExtraCAFile=\n", "ExtraCAFile=" + QFile::encodeName(caFile) + "\n");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(text);
}

void StartupFixture::SetOption(const QString& user, const QString& param, const QString& value) {
    using platform::sqlite::Statement;
    // Delete, then insert, so the pair has exactly one row whether or not it existed.
    Statement del(Db(), QStringLiteral("delete from Options where UserName = ? and ParamName = ?"));
    del.BindWide(1, user);
    del.BindWide(2, param);
    del.Execute();
    Statement ins(Db(), QStringLiteral("insert into Options (UserName, ParamName, Value) values (?, ?, ?)"));
    ins.BindWide(1, user);
    ins.BindWide(2, param);
    ins.BindWide(3, value);
    ins.Execute();
}

QString StartupFixture::Option(const QString& user, const QString& param) {
    platform::sqlite::Statement sel(
        Db(), QStringLiteral("select Value from Options where UserName = ? and ParamName = ?"));
    sel.BindWide(1, user);
    sel.BindWide(2, param);
    // No row gives an empty string, which NetGuid returns when the option is absent.
    return sel.Step() ? sel.ColumnWide(0) : QString();
}

void StartupFixture::AddConclusion(int id, int status, const QString& expert, int lastDate) {
    platform::sqlite::Statement ins(
        Db(), QStringLiteral("insert into mcod (id, status, PaperNo, ReferenceNo, GNum, NumNum, DateIssued, "
                             "Expert, LastDate, pFilter) values (?, ?, ?, ?, 4, ?, ?, ?, ?, 'TRUE')"));
    ins.BindInt64(1, id);
    ins.BindInt64(2, status);
    // For id 5: PaperNo 1000005, ReferenceNo "4005000005", NumNum 5; DateIssued and LastDate both
    // take lastDate.
    ins.BindInt64(3, 1000000 + id);
    ins.BindUtf8(4, QByteArray("4005") + QByteArray::number(id).rightJustified(6, '0'));
    ins.BindInt64(5, id);
    ins.BindInt64(6, lastDate);
    ins.BindText(7, expert);
    ins.BindInt64(8, lastDate);
    ins.Execute();
}

void StartupFixture::AnswerLogon(const QString& name, const QString& password, int result) {
    // The answer is queued in the script for the next ShowDlgLogin call; result 1 is the default.
    script->Answer({{QStringLiteral("routine"), QStringLiteral("ShowDlgLogin")},
                    {QStringLiteral("result"), result},
                    {QStringLiteral("name"), name},
                    {QStringLiteral("password"), password}});
}

QList<uint32_t> StartupFixture::EventIds() const {
    QList<uint32_t> ids;
    for (const auto& e : Events()) {
        ids << e.eventId;
    }
    return ids;
}

} // namespace shelltest
