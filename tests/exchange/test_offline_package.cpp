// The offline update package through the main window's action "Модифицировать АРМ", with
// packages written by the tools' package maker: the changes, the clean-up date, the identity
// inside, a package of another workstation and a package on a read-only folder.

#include "ConclusionRows.h"
#include "DialogDriver.h"

#include "CommonQV.h"
#include "uDataQV.h"
#include "uFormSync.h"
#include "uModifyPackage.h"

#include "uFormMain.h"

#include "PeakMemory.h"
#include "TestFiles.h"
#include "Statement.h"
#include "Zip.h"
#include "pvDCPcrypt.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace qvtest;
using platform::PromptKind;

namespace {

// Applies encrypted offline update packages through the main window's modify action, then checks
// the conclusion rows, the lastChange option, the stored identity file, the event log and the
// single message box that follow. SetUp saves a NetGuid option and registers the modify package
// under the same GUID, builds the main form, and seeds four conclusions with one goods row each.
// Their LastDate values lie 10, 20, 30 and 40 days back. Package() writes the wanted members to
// files, runs the external package maker on them, deletes them and returns the new package's path.
// Apply() answers the open dialog with that path and triggers the action.
const QString kGuid = QStringLiteral("{5E0C3A1B-2D4F-4A6B-8C9D-0E1F2A3B4C5D}");
// The error expected when an identity file does not count as this program's.
const QString kOtherProgram = QStringLiteral("Этот i.cod предназначен для другой программы");

// Builds one certificate-change element. Going by the statement checked further down, the change
// updates the row whose paper number, reference number and status all equal the old values,
// writing the new ones. The id is what lastChange records.
QString ChangeXml(int id, int64_t oldNo, const QString& oldRef, int oldStatus, int64_t newNo,
                  const QString& newRef, int newStatus) {
    return QStringLiteral(
               "<certificate-change id=\"%1\" oldPaperNo=\"%2\" oldReferenceNo=\"%3\" oldStatus=\"%4\" "
               "newPaperNo=\"%5\" newReferenceNo=\"%6\" newStatus=\"%7\"/>")
        .arg(id)
        .arg(oldNo)
        .arg(oldRef)
        .arg(oldStatus)
        .arg(newNo)
        .arg(newRef)
        .arg(newStatus);
}

QString DateText(int64_t day) {
    // Turns a day number, as TestToday() gives it, into the dd.MM.yyyy text that the clean element
    // carries, by adding it to the base day the code names.
    return QDate(1899, 12, 30).addDays(day).toString(QStringLiteral("dd.MM.yyyy"));
}

class OfflinePackageTest : public ConclusionFixture {
protected:
    void SetUp() override {
        dialogdriver::App();
        ConclusionFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The saved NetGuid and the GUID registered with the modify package are the same value
        // here. WritesOnlyUnderTheNetworkLock overwrites the option with another value to make
        // saving refused.
        dm->SaveOption(QStringLiteral("COMMON_USER"), QStringLiteral("NetGuid"), kGuid);
        RegisterModifyPackage(MainFormParts(), kGuid);
        CurrentUserId = 1;
        form = std::make_unique<TfMainForm>();
        packages = ProgramDir() + QStringLiteral("/packages");
        ASSERT_TRUE(QDir().mkpath(packages));
        // LastDate of row id is TestToday() - 10 * id, so the rows are 10, 20, 30 and 40 days old;
        // the clean-date cases rely on these ages.
        for (int64_t id = 1; id <= 4; ++id) {
            ConclusionRow row = RowWithSerial(id, id);
            row.LastDate = TestToday() - 10 * id;
            Add(row);
            InsertGoods(dm->ASQLite3DBd, id, QStringLiteral("Товар %1").arg(id));
        }
        // Prompts and events from seeding are dropped, so each test sees only what its own
        // packages cause.
        prompter.Clear();
        ClearEvents();
    }
    void TearDown() override {
        form.reset();
        MainFormParts() = {};
        // One test leaves the packages folder read-only. Owner rights are restored here so the
        // base teardown can remove the folder.
        QFile::setPermissions(packages,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ConclusionFixture::TearDown();
    }

    // A package by the tools' maker; an empty text leaves its member out.
    QString Package(const QString& changes, const QByteArray& identity = QByteArray(),
                    const QByteArray& keyOf = QByteArray()) {
        // Each call takes the next number for the file name (QV_005_01_update.zip.cod, then 02,
        // and so on), so packages never overwrite one another and all match the open dialog's
        // filter.
        const QString path =
            packages + QStringLiteral("/QV_005_%1_update.zip.cod").arg(++made, 2, 10, QLatin1Char('0'));
        QStringList args{ProgramDir(), path};
        auto member = [&](const char* option, const QString& name, const QByteArray& bytes) {
            // Skipping an empty member is how Package(QString()) makes a package with neither
            // changes nor identity.
            if (bytes.isEmpty())
                return;
            QFile f(ProgramDir() + QLatin1Char('/') + name);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
            args << QString::fromLatin1(option) << f.fileName();
        };
        member("--changes", "changes.xml", changes.toUtf8());
        member("--identity", "identity.xml", identity);
        member("--key-of", "other.xml", keyOf);
        QProcess maker;
        // The maker's path comes from a build-time macro. It gets up to 60 seconds; a nonzero exit
        // code fails the test and prints the maker's error output.
        maker.start(QStringLiteral(MAKE_OFFLINE_PACKAGE), args);
        EXPECT_TRUE(maker.waitForFinished(60000));
        EXPECT_EQ(maker.exitCode(), 0) << maker.readAllStandardError().toStdString();
        // The member files are deleted so the next package cannot pick up a stale member, and the
        // program folder keeps no plaintext.
        for (const char* name : {"changes.xml", "identity.xml", "other.xml"})
            QFile::remove(ProgramDir() + QLatin1Char('/') + QLatin1String(name));
        return path;
    }
    void Apply(const QString& path) {
        // The file is answered before the trigger, because the action opens its dialog while it
        // runs.
        prompter.AnswerOpenFile(path);
        form->aModify->trigger();
    }

    QStringList Rows() {
        QStringList rows;
        // Each row becomes seven space-joined columns, the last one counting the row's goods in
        // dcod. For example, the seeded row 1 reads "1 1000001 4005000001 7 4 1 1".
        platform::sqlite::Statement s(
            dm->ASQLite3DBd, QStringLiteral("select id, PaperNo, ReferenceNo, status, GNum, NumNum, "
                                            "(select count(*) from dcod where idM = mcod.id) from mcod "
                                            "order by id"));
        while (s.Step()) {
            QStringList row;
            for (int c = 0; c < 7; ++c)
                row << s.ColumnText(c);
            rows << row.join(QLatin1Char(' '));
        }
        return rows;
    }
    QString LastChange() {
        return dm->ReadOption(QStringLiteral("COMMON_USER"), QStringLiteral("lastChange"));
    }
    QStringList Errors() const {
        QStringList out;
        // Keeps the second string of every event with this id.
        for (const auto& record : EventsWithId(0x40000103))
            out << record.strings.value(1);
        return out;
    }
    QStringList FilesIn(const QString& folder) const {
        // Hidden files are listed too, so a dot-named file left beside a package would still be
        // caught.
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Nothing but the packages in their folder: nothing deciphered beside them.
    QStringList NotPackages() const {
        QStringList left;
        for (const QString& name : FilesIn(packages))
            if (!name.endsWith(QLatin1String("_update.zip.cod")))
                left << name;
        return left;
    }

    std::unique_ptr<TfMainForm> form;
    QString packages;
    int made = 0;
};

TEST_F(OfflinePackageTest, ChangesAndCleanDate) {
    const QStringList initial = Rows();
    // The fifth and sixth columns follow the reference number in the expected rows: 4005000001
    // gives 4 and 1, while 5005000105 later gives 5 and 105.
    const QString row1 = QStringLiteral("1 1000001 4005000001 7 4 1 1");
    const QString row2 = QStringLiteral("2 1000002 4005000002 7 4 2 1");
    const QString row3 = QStringLiteral("3 1000003 4005000003 7 4 3 1");
    const QString row4 = QStringLiteral("4 1000004 4005000004 7 4 4 1");
    ASSERT_EQ(initial, QStringList({row1, row2, row3, row4}));
    struct Case {
        const char* what;
        QString lastChangeBefore;
        QString changes;
        QStringList rows;
        QString lastChange;
    };
    // The old reference number carries trailing blanks, yet the expected rows show row 1 changed,
    // so the match ignores them.
    const QString c5 = ChangeXml(5, 1000001, "4005000001  ", 7, 2000005, "5005000105", 9);
    // Id 3 is at or below the lastChange of 4 in the second case, so this change is skipped even
    // though row 2 matches its old values.
    const QString c3 = ChangeXml(3, 1000002, "4005000002", 7, 3000003, "4005000003", 8);
    // Paper number 999 matches no row; the fourth case shows lastChange still moving to 6.
    const QString none = ChangeXml(6, 999, "4005999999", 7, 1, "4005000009", 8);
    const QString project = QStringLiteral("<clean date=\"%1\"/>");
    // In the fifth case, the clean date 25 days back removes rows 3 and 4 (30 and 40 days old)
    // together with their goods, and keeps rows 1 and 2. In the sixth case, the date 40 days back
    // is not later than row 4's own date, so nothing goes.
    const Case cases[] = {
        {"neither member", "", QString(), initial, ""},
        {"a change applied, one at or below lastChange skipped, others' names skipped",
         "4",
         "<p><changes>" + c5 + "<note id=\"9\"/>" + c3 + "</changes></p>",
         {"1 2000005 5005000105 9 5 105 1", row2, row3, row4},
         "5"},
        {"a change at lastChange skipped", "5", "<p><changes>" + c5 + "</changes></p>", initial, "5"},
        {"a change matching no row still advances lastChange", "", "<p><changes>" + none + "</changes></p>",
         initial, "6"},
        {"a clean date later than the oldest row deletes the older rows with their goods",
         "",
         "<p>" + project.arg(DateText(TestToday() - 25)) + "</p>",
         {row1, row2},
         ""},
        {"a clean date not later than the oldest row deletes nothing", "",
         "<p>" + project.arg(DateText(TestToday() - 40)) + "</p>", initial, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same four rows, because earlier cases change or delete them.
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from mcod; delete from dcod;"));
        for (int64_t id = 1; id <= 4; ++id) {
            ConclusionRow row = RowWithSerial(id, id);
            row.LastDate = TestToday() - 10 * id;
            Add(row);
            InsertGoods(dm->ASQLite3DBd, id, QStringLiteral("Товар %1").arg(id));
        }
        // An empty lastChangeBefore stands for no change recorded yet.
        dm->SaveOption(QStringLiteral("COMMON_USER"), QStringLiteral("lastChange"), c.lastChangeBefore);
        ClearEvents();
        const QString path = Package(c.changes);
        Apply(path);
        EXPECT_EQ(Rows(), c.rows);
        EXPECT_EQ(LastChange(), c.lastChange);
        EXPECT_EQ(Errors(), QStringList());
        // Nothing deciphered beside the package.
        EXPECT_EQ(NotPackages(), QStringList());
        EXPECT_EQ(prompter.CallsOf(PromptKind::OpenFile).last().filter,
                  QStringLiteral("Файлы обновления | QV_*_update.zip.cod"));
    }
}

TEST_F(OfflinePackageTest, ProjectsStayAndTheListFollows) {
    // Rows 3 and 4 get statuses 12 and 6. The clean date 15 days back below would otherwise take
    // rows 2, 3 and 4, but the expected rows keep 3 and 4 and drop only row 2, whose status is 7.
    dm->ASQLite3DBd.Exec(QStringLiteral("update mcod set status = 6 where id = 4"));
    dm->ASQLite3DBd.Exec(QStringLiteral("update mcod set status = 12 where id = 3"));
    Apply(Package("<p><clean date=\"" + DateText(TestToday() - 15) + "\"/><changes>" +
                  ChangeXml(1, 1000001, "4005000001", 7, 2000001, "6005000101", 9) + "</changes></p>"));
    EXPECT_EQ(Rows(), QStringList({"1 2000001 6005000101 9 6 101 1", "3 1000003 4005000003 12 4 3 1",
                                   "4 1000004 4005000004 6 4 4 1"}));
    // The main window's data set must show the new reference number after the package, so the list
    // is reread.
    ASSERT_TRUE(dm->ASQM.Active());
    EXPECT_TRUE(dm->ASQM.Locate("ReferenceNo", QVariant(QStringLiteral("6005000101"))));
}

TEST_F(OfflinePackageTest, RefusedPackagesChangeNothing) {
    const QString change =
        "<p><changes>" + ChangeXml(1, 1000001, "4005000001", 7, 2000001, "6005000101", 9) + "</changes></p>";
    // Differs from the default identity only in its key.
    Identity other;
    other.vrkKey = QStringLiteral("AnotherWorkstationKey0123456789x");
    Identity attributeOnly; // ARM as the root's attribute only
    struct Case {
        const char* what;
        QString path;
        QString error;
    };
    const QStringList initial = Rows();
    // The identity file before any case; an empty array if there is none yet.
    const QByteArray identityBefore = [&] {
        QFile f(DataDir() + "/i.cod");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const QByteArray keyBefore = WorkstationKey;
    // The expected error fragments: a package keyed for another workstation fails with a ZIP
    // error. A status of x is quoted in the error. Old and new BlankNo attributes are not the
    // names read, so the paper number arrives empty and is quoted as ''.
    const Case cases[] = {
        {"another workstation's key", Package(change, QByteArray(), IdentityXml(other)), "ZIP"},
        {"an identity with the attribute ARM but no child ARM",
         Package(QString(), IdentityXml(attributeOnly)), kOtherProgram},
        {"unreadable changes", Package("<p><changes>"), "changes.xml"},
        {"a value that does not convert",
         Package("<p><changes>" +
                 ChangeXml(1, 1000001, "4005000001", 7, 2000001, "6005000101", 9)
                     .replace("newStatus=\"9\"", "newStatus=\"x\"") +
                 "</changes></p>"),
         "'x'"},
        {"the blank numbers of the synchronisation answer are not read",
         Package(
             "<p><changes><certificate-change id=\"1\" oldBlankNo=\"1000001\" oldReferenceNo=\"4005000001\" "
             "oldStatus=\"7\" newBlankNo=\"1\" newReferenceNo=\"4005000001\" "
             "newStatus=\"8\"/></changes></p>"),
         "''"},
    };
    // Every refusal must leave the rows, lastChange, the identity file and the key as they were,
    // log exactly one error, and keep the key out of its text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearEvents();
        Apply(c.path);
        EXPECT_EQ(Rows(), initial);
        EXPECT_EQ(LastChange(), "");
        const QStringList errors = Errors();
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].contains(c.error, Qt::CaseInsensitive)) << errors[0].toStdString();
        EXPECT_FALSE(errors[0].contains(QString::fromLatin1(WorkstationKey)));
        EXPECT_EQ(NotPackages(), QStringList());
        QFile f(DataDir() + "/i.cod");
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), identityBefore);
        EXPECT_EQ(WorkstationKey, keyBefore);
    }
}

// A package whose changes.xml is not whole (its packed data gone, its declared size and check
// sum left) is refused as damaged: neither its changes nor its identity file are taken.
TEST_F(OfflinePackageTest, APackageWithADamagedMemberIsRefused) {
    const QStringList initial = Rows();
    const QByteArray identityBefore = ReadFile(DataDir() + "/i.cod");
    Identity renumbered;
    renumbered.ARM.clear();
    renumbered.NumLocale = QStringLiteral("31");
    QByteArray renumberedXml = IdentityXml(renumbered);
    // The ARM child element after vrkNumber is what lets this identity be taken; the
    // attribute-only identity in the earlier test is refused.
    renumberedXml.replace("</vrkNumber>", "</vrkNumber><ARM/>");
    const QString path = Package("<p><changes>" + ChangeXml(1, 1000001, "4005000001", 7, 2000001, "6005000101", 9) +
                                     "</changes></p>",
                                 renumberedXml);
    const QString plain = ProgramDir() + "/plain.zip";
    // The package is decrypted to a plain ZIP, the packed data of changes.xml is emptied while its
    // size and CRC stay, and the result is encrypted again with the same key. The helper's output
    // must report the bad CRC.
    WriteFile(plain, DecryptBytes(ReadFile(path), WorkstationKey));
    const QString python = EmptyMemberData(plain, "changes.xml");
    EXPECT_TRUE(python.startsWith("Bad CRC-32")) << python.toStdString();
    WriteFile(path, EncryptBytes(ReadFile(plain), WorkstationKey));
    QFile::remove(plain);
    const int numberBefore = WorkstationNumber;

    // The box shown at the end is answered OK in advance.
    prompter.AnswerMessageBox(platform::IDOK);
    Apply(path);

    EXPECT_EQ(prompter.TextsOf(PromptKind::MessageBox),
              QStringList{QStringLiteral("Пакет обновления не прочитан: он предназначен для другого АРМ или "
                                         "повреждён.\nАРМ не изменён.")});
    const QStringList errors = Errors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("ZIP")) << errors[0].toStdString();
    EXPECT_EQ(Rows(), initial);
    EXPECT_EQ(LastChange(), "");
    // The identity member was intact, yet it is not taken either, and the workstation number
    // stays.
    EXPECT_EQ(ReadFile(DataDir() + "/i.cod"), identityBefore);
    EXPECT_EQ(WorkstationNumber, numberBefore);
    EXPECT_EQ(NotPackages(), QStringList());
}

TEST_F(OfflinePackageTest, IdentityTakesEffectFromAReadOnlyFolder) {
    Identity next;
    next.ARM.clear();
    next.NumLocale = QStringLiteral("31");
    next.vrkKey = QStringLiteral("NextKeyOfThisWorkstation00000042");
    QByteArray xml = IdentityXml(next);
    xml.replace("</vrkNumber>", "</vrkNumber><ARM/>");
    const QString path = Package(
        "<p><changes>" + ChangeXml(1, 1000001, "4005000001", 7, 2000001, "6005000101", 9) + "</changes></p>",
        xml);
    // Both the packages folder and the package lose write rights, so applying must not need to
    // write anything beside the package.
    ASSERT_TRUE(QFile::setPermissions(packages, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner));
    Apply(path);
    EXPECT_EQ(Errors(), QStringList());
    // The only change has id 1, so lastChange becomes 1.
    EXPECT_EQ(LastChange(), "1");
    EXPECT_EQ(WorkstationNumber, 31);
    EXPECT_EQ(WorkstationKey, QByteArray("NextKeyOfThisWorkstation00000042"));
    // The new number and key take effect at once in the synchronisation query.
    EXPECT_TRUE(BuildSyncQuery().contains("plcn=31&vrkk=NextKeyOfThisWorkstation00000042"))
        << BuildSyncQuery().toStdString();
    // The file stored is the member as it came, and it reads back as the new identity.
    QFile f(DataDir() + "/i.cod");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(DecryptBytes(f.readAll(), QByteArray()), xml);
    EXPECT_EQ(NotPackages(), QStringList());
    // Only one file in the data folder has i.cod in its name: no copy of the old or new identity
    // is left beside it.
    EXPECT_EQ(FilesIn(DataDir()).filter(QStringLiteral("i.cod")), QStringList({QStringLiteral("i.cod")}));
}

// A change whose statement fails is written to the event log with the package's own statement,
// named once.
TEST_F(OfflinePackageTest, AFailedChangeIsLoggedWithThePackagesStatement) {
    // The trigger aborts every update of mcod with the message change refused. The logged error
    // must be that message followed by the package's update statement, and lastChange stays empty.
    dm->ASQLite3DBd.Exec(QStringLiteral(
        "CREATE TRIGGER refuse_all BEFORE UPDATE ON mcod BEGIN SELECT RAISE(ABORT, 'change refused'); END"));
    prompter.AnswerMessageBox(platform::IDOK);
    Apply(Package("<p><changes>" + ChangeXml(1, 1000001, "4005000001", 7, 2000001, "6005000101", 9) +
                  "</changes></p>"));
    const QString statement = QStringLiteral(
        "update mcod SET PaperNo = :newPaperNo, ReferenceNo = :newReferenceNo, status = :newstatus, GNum = "
        ":GNum, NumNum = :NumNum where (PaperNo = :oldPaperNo) and (ReferenceNo = :oldReferenceNo) and "
        "(status = :oldstatus)");
    const QStringList errors = Errors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], "change refused " + statement);
    EXPECT_EQ(LastChange(), "");
}

TEST_F(OfflinePackageTest, WritesOnlyUnderTheNetworkLock) {
    // The saved NetGuid no longer equals the GUID the modify package was registered with, so the
    // action switches to BlockedMode and writes nothing.
    dm->SaveOption(QStringLiteral("COMMON_USER"), QStringLiteral("NetGuid"), QStringLiteral("{other}"));
    const QStringList initial = Rows();
    Apply(Package("<p><clean date=\"" + DateText(TestToday()) + "\"/><changes>" +
                  ChangeXml(1, 1000001, "4005000001", 7, 2000001, "6005000101", 9) + "</changes></p>"));
    EXPECT_EQ(Rows(), initial);
    EXPECT_EQ(LastChange(), "");
    EXPECT_TRUE(BlockedMode);
    EXPECT_EQ(Errors(),
              QStringList({QStringLiteral("Другой экземпляр программы захватил базу данных. Сохранение "
                                          "невозможно.")}));
}

// At the end the user is told what the package did, that it held nothing new, that it is not
// this workstation's, or that it failed and what was done before; the failures stay in the
// event log.
TEST_F(OfflinePackageTest, TheUserIsToldWhatThePackageDid) {
    const QString done = QStringLiteral("Модификация АРМ выполнена.\n");
    const QString changed = QStringLiteral("Применено изменений номеров и статусов заключений: %1.");
    const QString deleted = QStringLiteral("Удалено устаревших заключений: %1.");
    const QString identity = QStringLiteral("Принят новый файл i.cod: данные рабочего места обновлены.");
    const QString nothing =
        QStringLiteral("Пакет обновления не содержит ничего нового для этого АРМ.\nАРМ не изменён.");
    const QString failed = QStringLiteral("Модификация АРМ прервана: сбой в программе. Смотри Event Log.\n");
    const QString unchanged = QStringLiteral("АРМ не изменён.");
    const int info = platform::MB_OK | platform::MB_ICONINFORMATION;
    const int error = platform::MB_OK | platform::MB_ICONERROR;

    // Applied to the seeded rows, this gives two changes (rows 1 and 2) and two deletions (rows 3
    // and 4, older than 25 days), which the first case's message reports.
    const QString twoChanges = "<p><clean date=\"" + DateText(TestToday() - 25) + "\"/><changes>" +
                               ChangeXml(1, 1000001, "4005000001", 7, 2000001, "6005000101", 9) +
                               ChangeXml(2, 1000002, "4005000002", 7, 2000002, "6005000102", 9) +
                               "</changes></p>";
    // Change 3 matches row 1 as the first case left it and is applied; change 4's status x then
    // fails. So the message lists one change done before the failure.
    const QString failsSecond =
        "<p><changes>" + ChangeXml(3, 2000001, "6005000101", 9, 2000003, "6005000103", 8) +
        ChangeXml(4, 1, "x", 7, 1, "x", 8).replace("newStatus=\"8\"", "newStatus=\"x\"") + "</changes></p>";
    // This workstation's identity with another workstation number: the key stays, so the
    // package can be applied again.
    Identity renumbered;
    renumbered.ARM.clear();
    renumbered.NumLocale = QStringLiteral("31");
    QByteArray renumberedXml = IdentityXml(renumbered);
    renumberedXml.replace("</vrkNumber>", "</vrkNumber><ARM/>");
    Identity attributeOnly;
    Identity other;
    other.vrkKey = QStringLiteral("AnotherWorkstationKey0123456789x");

    const QString identityPackage = Package(QString(), renumberedXml);
    const QString changesPackage = Package(twoChanges);
    const struct {
        const char* what;
        QString path;
        QString told;
        int flags;
        int errors;
    } cases[] = {
        {"two changes and a clean-up date", changesPackage,
         done + changed.arg(2) + QLatin1Char('\n') + deleted.arg(2), info, 0},
        {"the same package again", changesPackage, nothing, info, 0},
        {"neither member", Package(QString()), nothing, info, 0},
        {"a new identity file", identityPackage, done + identity, info, 0},
        {"the same identity file again", identityPackage, nothing, info, 0},
        {"another workstation's package", Package(twoChanges, QByteArray(), IdentityXml(other)),
         QStringLiteral("Пакет обновления не прочитан: он предназначен для другого АРМ или повреждён.\n"
                        "АРМ не изменён."),
         error, 1},
        {"a failure after one change", Package(failsSecond),
         failed + QStringLiteral("До сбоя сделано:\n") + changed.arg(1), error, 1},
        {"an identity refused", Package(QString(), IdentityXml(attributeOnly)), failed + unchanged, error, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prompter.Clear();
        ClearEvents();
        prompter.AnswerMessageBox(platform::IDOK);
        Apply(c.path);
        const QList<platform::PromptCall> boxes = prompter.CallsOf(PromptKind::MessageBox);
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].text, c.told);
        EXPECT_EQ(boxes[0].caption, AppName);
        EXPECT_EQ(boxes[0].flags, c.flags);
        EXPECT_EQ(Errors().size(), c.errors);
        EXPECT_FALSE(boxes[0].text.contains(QString::fromLatin1(WorkstationKey)));
    }
    // Change 3 from the failing package is the last recorded; the failing change 4 is not.
    EXPECT_EQ(LastChange(), "3");
    // The renumbered identity from the fourth case is still in effect.
    EXPECT_EQ(WorkstationNumber, 31);

    // The database taken by another instance: its own words.
    dm->SaveOption(QStringLiteral("COMMON_USER"), QStringLiteral("NetGuid"), QStringLiteral("{other}"));
    prompter.Clear();
    prompter.AnswerMessageBox(platform::IDOK);
    Apply(Package("<p><changes>" + ChangeXml(9, 1, "4005000009", 7, 1, "4005000009", 8) + "</changes></p>"));
    EXPECT_EQ(prompter.TextsOf(PromptKind::MessageBox),
              QStringList{QStringLiteral("Модификация АРМ прервана: Другой экземпляр программы захватил базу "
                                         "данных. Сохранение невозможно.\n") +
                          unchanged});
}

// A change that finds no conclusion in the state it names (annulled meanwhile) changes nothing
// and is not counted as applied: the user is told how many found none.
TEST_F(OfflinePackageTest, ChangesThatFindNoConclusionAreToldApart) {
    const QString done = QStringLiteral("Модификация АРМ выполнена.\n");
    const QString changed = QStringLiteral("Применено изменений номеров и статусов заключений: %1.");
    const QString notFound = QStringLiteral(
        "Не применено изменений номеров и статусов (заключение в указанном состоянии не найдено): %1.");
    const QString failed = QStringLiteral("Модификация АРМ прервана: сбой в программе. Смотри Event Log.\n");
    // Row 2 gets status 9, so a change naming row 2 with status 7 finds no conclusion.
    dm->ASQLite3DBd.Exec(QStringLiteral("update mcod set status = 9 where id = 2"));
    // The cases run in order. The first applies change 1 to row 1 and finds none for row 2. The
    // second names row 1's old state, which the first case replaced, so neither change finds one.
    // In the third, change 5 finds none before change 6 fails. lastChange still moves to 2, 4 and
    // then 5: changes that find none are recorded, failing ones are not.
    const struct {
        const char* what;
        QString changes;
        QString told;
        QStringList rows; // of the conclusions 1 and 2
        QString lastChange;
    } cases[] = {
        {"one of two annulled meanwhile",
         ChangeXml(1, 1000001, "4005000001", 7, 2000001, "6005000101", 9) +
             ChangeXml(2, 1000002, "4005000002", 7, 2000002, "6005000102", 9),
         done + changed.arg(1) + QLatin1Char('\n') + notFound.arg(1),
         {"1 2000001 6005000101 9 6 101 1", "2 1000002 4005000002 9 4 2 1"},
         "2"},
        {"only changes that find none",
         ChangeXml(3, 1000001, "4005000001", 7, 2000003, "6005000103", 8) +
             ChangeXml(4, 1000002, "4005000002", 7, 2000004, "6005000104", 8),
         done + notFound.arg(2),
         {"1 2000001 6005000101 9 6 101 1", "2 1000002 4005000002 9 4 2 1"},
         "4"},
        {"one found none before a failure",
         ChangeXml(5, 1000002, "4005000002", 7, 2000005, "6005000105", 8) +
             ChangeXml(6, 1, "x", 7, 1, "x", 8).replace("newStatus=\"8\"", "newStatus=\"x\""),
         failed + QStringLiteral("До сбоя сделано:\n") + notFound.arg(1),
         {"1 2000001 6005000101 9 6 101 1", "2 1000002 4005000002 9 4 2 1"},
         "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prompter.Clear();
        prompter.AnswerMessageBox(platform::IDOK);
        Apply(Package("<p><changes>" + c.changes + "</changes></p>"));
        EXPECT_EQ(prompter.TextsOf(PromptKind::MessageBox), QStringList{c.told});
        EXPECT_EQ(Rows().mid(0, 2), c.rows);
        EXPECT_EQ(LastChange(), c.lastChange);
    }
}

TEST_F(OfflinePackageTest, CancelledDialogDoesNothing) {
    const QStringList initial = Rows();
    // An empty file name stands for a cancelled dialog.
    prompter.AnswerOpenFile(QString());
    form->aModify->trigger();
    EXPECT_EQ(prompter.CallsOf(PromptKind::OpenFile).size(), 1);
    EXPECT_EQ(Rows(), initial);
    EXPECT_EQ(Errors(), QStringList());
}

// The members read into memory have a bound: a small package whose changes.xml or i.cod
// declares more is refused before any of it is unpacked, with the user told why, the memory
// flat and nothing changed; a changes.xml of 48 MB is still applied.
TEST_F(OfflinePackageTest, AMemberAboveItsBoundIsRefusedWithoutBeingUnpacked) {
    const QStringList initial = Rows();
    const QByteArray change = ChangeXml(1, 1000001, "4005000001", 7, 2000001, "6005000101", 9).toUtf8();
    // A package whose member is a valid document of one change padded with blanks to size bytes.
    const auto package = [&](const QString& member, qint64 size) {
        const QByteArray head = "<p><changes>" + change + "</changes>";
        const QByteArray tail = "</p>";
        const QByteArray blanks(1 << 20, ' ');
        platform::zip::StreamedArchive archive(member);
        archive.Add(head.constData(), head.size());
        for (qint64 left = size - head.size() - tail.size(); left > 0; left -= blanks.size())
            archive.Add(blanks.constData(), std::min<qint64>(left, blanks.size()));
        archive.Add(tail.constData(), tail.size());
        const QByteArray bytes = archive.Finish(QDateTime::currentDateTime());
        EXPECT_LT(bytes.size(), 2 << 20);
        const QString path = packages + QStringLiteral("/QV_005_%1_update.zip.cod").arg(++made, 2, 10, QLatin1Char('0'));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(EncryptBytes(bytes, WorkstationKey));
        return path;
    };
    const struct {
        const char* member;
        qint64 size;
        qint64 bound;
    } refused[] = {{"changes.xml", 512LL << 20, 64LL << 20}, {"i.cod", 16LL << 20, 1LL << 20}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.member);
        const QString path = package(QString::fromLatin1(c.member), c.size);
        prompter.Clear();
        ClearEvents();
        prompter.AnswerMessageBox(platform::IDOK);
        // Peak memory is measured from here. Where the measurement is meaningful, it must grow by
        // less than 32 MiB, far below the member's size, so the member was never unpacked.
        ASSERT_TRUE(peakmemory::Reset());
        const qint64 before = peakmemory::CurrentKib();
        Apply(path);
        const qint64 grown = peakmemory::PeakKib() - before;
        if (peakmemory::Meaningful()) {
            EXPECT_LT(grown, 32 * 1024) << "KiB";
        }
        EXPECT_EQ(prompter.TextsOf(PromptKind::MessageBox),
                  QStringList{QStringLiteral("Пакет обновления не принят: файл %1 в пакете обновления больше "
                                             "допустимого: %2 байт при пределе %3 байт.\nАРМ не изменён.")
                                  .arg(QString::fromLatin1(c.member))
                                  .arg(c.size)
                                  .arg(c.bound)});
        EXPECT_EQ(Errors().size(), 1);
        EXPECT_EQ(Rows(), initial);
        EXPECT_EQ(LastChange(), "");
        EXPECT_EQ(NotPackages(), QStringList());
    }

    prompter.Clear();
    prompter.AnswerMessageBox(platform::IDOK);
    // A 48 MiB changes.xml lies below the 64 MiB bound and is applied: its one change moves
    // lastChange to 1.
    Apply(package(QStringLiteral("changes.xml"), 48LL << 20));
    const QStringList told = prompter.TextsOf(PromptKind::MessageBox);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("Модификация АРМ выполнена.\n"))) << told[0].toStdString();
    EXPECT_EQ(LastChange(), "1");
    EXPECT_NE(Rows(), initial);
}

} // namespace
