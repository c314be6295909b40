// Archive copies of the database and the users file, and the logged file copy.

#include "CommonQV.h"
#include "uDataQV.h"
#include "TestFiles.h"

#include "MD5Digest.h"
#include "pvDCPcrypt.h"
#include "zqDebug.h"

#include "Paths.h"

#include "DataFixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using platform::eventlog::Record;

namespace {

using qvtest::ReadFile;
using qvtest::WriteFile;

// Builds the only string a successful copy logs, from the full source and target paths; the tests
// compare whole strings, so this wording must match what the copy writes exactly.
QString CopiedText(const QString& source, const QString& target) {
    return "копирование файла " + source + " в " + target + " завершено";
}

// Starts each test with an opened data module, one user in the users data set and a canonical
// archive root beside the program folder, with no recorded events or prompts.
class ArchiveTest : public qvtest::OpenedDataFixture {
protected:
    void SetUp() override {
        qvtest::OpenedDataFixture::SetUp();
        // The steps below use the opened data module, so they are skipped when the base SetUp has
        // already failed fatally.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(dm->ASQLite3DBd.IsOpen());
        // AddUser appends to cdsK, so its data set is created first.
        dm->cdsK.CreateDataSet();
        AddUser(FirstAdminName);
        // The archive root lies beside the program folder, not inside it.
        root = ProgramDir() + "/../archive";
        ASSERT_TRUE(QDir().mkpath(root));
        // canonicalPath resolves the ".." but gives an empty string for a folder that does not
        // exist, so mkpath must come before it.
        root = QDir(root).canonicalPath();
        // Only the events and prompts of the test itself are counted afterwards.
        ClearEvents();
        prompter.Clear(); // the new database was announced
    }

    // Appends and posts one user with the given name and the hash of the password "p"; the users
    // file written later holds one record per call.
    void AddUser(const QString& name) {
        dm->cdsK.Append();
        dm->cdsK.FieldByName("UserName")->SetAsString(name);
        dm->cdsK.FieldByName("Password")->SetAsBytes(PasswordHash("p"));
        dm->cdsK.Post();
    }

    // Checks that the connection and the three queries are active, then runs a count through
    // ALQueryWork, so a connection that reports itself open but cannot answer also fails the test.
    void ExpectDatabaseOpen() {
        EXPECT_TRUE(dm->ASQLite3DBd.IsOpen());
        EXPECT_TRUE(dm->ASQM.Active());
        EXPECT_TRUE(dm->ASQD.Active());
        EXPECT_TRUE(dm->ASQPhrase.Active());
        // The database answers through the data module's own queries again.
        dm->ALQueryWork.SetSQL("select count(*) as n from Options");
        dm->ALQueryWork.Open();
        EXPECT_GT(dm->ALQueryWork.FieldByName("n")->AsInteger(), 0);
        dm->ALQueryWork.Close();
    }

    QString root;
};

TEST_F(ArchiveTest, TheFolderIsNamedByChamberWorkstationAndToday) {
    struct Case {
        int chamber, workstation;
        QDate day;
        const char* name;
    };
    // Worked cases: chamber 7 and workstation 3 give "007" and "03"; workstation 123 gives "23"
    // and chamber 1234 gives "234", so only the last three digits of the chamber and the last two
    // of the workstation are used, followed by the clock's day as year.month.day.
    const Case cases[] = {
        {7, 3, QDate(2026, 12, 14), "QV_007_03_2026.12.14"},
        {5, 123, QDate(2024, 3, 5), "QV_005_23_2024.03.05"},
        {1234, 0, QDate(2025, 1, 1), "QV_234_00_2025.01.01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so entryList sees exactly one archive folder per case.
        const QString folder = root + "/" + QString::number(c.chamber);
        ASSERT_TRUE(QDir().mkpath(folder));
        ChamberCode = c.chamber;
        WorkstationNumber = c.workstation;
        clock.Set(QDateTime(c.day, QTime(23, 59)));
        SaveBaseToArj(folder);
        EXPECT_EQ(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({c.name}));
        // Hidden is included so that a leftover hidden file in the archive folder would also fail
        // the comparison.
        EXPECT_EQ(QDir(folder + "/" + c.name).entryList(QDir::Files | QDir::Hidden),
                  QStringList({"Corvane.sqb", "k.cod"}));
    }
}

// Both copies fall on the same day, so they share one archive folder name.
TEST_F(ArchiveTest, TwoCopiesOnOneDayLeaveOneFolderWithTheLaterFiles) {
    ChamberCode = 7;
    WorkstationNumber = 3;
    clock.Set(QDateTime(QDate(2026, 12, 14), QTime(8, 0)));
    SaveBaseToArj(root);

    // Between the copies the users and the database change.
    AddUser("Петров");
    dm->SaveOption("COMMON_USER", "ArchiveProbe", "второй");
    clock.Set(QDateTime(QDate(2026, 12, 14), QTime(18, 30)));
    // The trailing slash checks that the same folder is reached whether or not the path ends in
    // "/".
    SaveBaseToArj(root + "/");

    EXPECT_EQ(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"QV_007_03_2026.12.14"}));
    const QString archive = root + "/QV_007_03_2026.12.14";
    EXPECT_EQ(QDir(archive).entryList(QDir::Files | QDir::Hidden), QStringList({"Corvane.sqb", "k.cod"}));

    const QByteArray database = ReadFile(DataDir() + "/Corvane.sqb");
    ASSERT_FALSE(database.isEmpty());
    // The archive holds the current database and users file, which shows the second copy overwrote
    // the first.
    EXPECT_EQ(ReadFile(archive + "/Corvane.sqb"), database);
    EXPECT_EQ(ReadFile(archive + "/k.cod"), ReadFile(DataDir() + "/k.cod"));
    TClientDataSet users;
    // The archived users file is deciphered with an empty key; its two records are the first admin
    // and Петров, so the users file was written again before it was copied.
    users.SetXMLData(DecryptBytes(ReadFile(archive + "/k.cod"), QByteArray()));
    EXPECT_EQ(users.RecordCount(), 2);

    const auto copied = EventsWithId(EventId::Message);
    // Two copies of two files each give four events, alternating Corvane.sqb then k.cod, so the
    // database is always copied before the users file.
    ASSERT_EQ(copied.size(), 4);
    const QString dataDir = platform::paths::DataFolder();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(copied[i].type, 0);
        EXPECT_EQ(copied[i].category, 2);
        const QString name = i % 2 == 0 ? "Corvane.sqb" : "k.cod";
        EXPECT_EQ(copied[i].strings, QStringList({CopiedText(dataDir + "/" + name, archive + "/" + name)}));
    }
    EXPECT_TRUE(EventsWithId(EventId::FileCopyFailed).isEmpty());
    EXPECT_TRUE(EventsWithId(EventId::Error).isEmpty());
    ExpectDatabaseOpen();
    // After the copy the list query stands on its first record, or on 0 when it has none.
    EXPECT_EQ(dm->ASQM.RecNo(), dm->ASQM.IsEmpty() ? 0 : 1);
}

TEST_F(ArchiveTest, AMissingTargetFolderFailsBothCopiesAndTheDatabaseStaysOpen) {
    ChamberCode = 7;
    WorkstationNumber = 3;
    clock.Set(QDateTime(QDate(2026, 12, 14), QTime(8, 0)));
    // The target folder does not exist, and SaveBaseToArj must not create it.
    const QString missing = root + "/нет такой";
    SaveBaseToArj(missing);

    EXPECT_FALSE(QDir(missing).exists());
    const auto failed = EventsWithId(EventId::FileCopyFailed);
    ASSERT_EQ(failed.size(), 2);
    const QString dataDir = platform::paths::DataFolder();
    // The archive folder name is still built inside the missing folder, as the logged target paths
    // show.
    const QString archive = missing + "/QV_007_03_2026.12.14";
    // Each failed copy logs the source, the target and the system message for code 3, the code
    // CopyFileLogged returns below for a missing target folder.
    EXPECT_EQ(failed[0].strings,
              QStringList({dataDir + "/Corvane.sqb", archive + "/Corvane.sqb", SysErrorMessageW(3)}));
    EXPECT_EQ(failed[1].strings, QStringList({dataDir + "/k.cod", archive + "/k.cod", SysErrorMessageW(3)}));
    for (const Record& r : failed) {
        EXPECT_EQ(r.type, 1);
        EXPECT_EQ(r.category, 2);
    }
    // No Message events: no file is reported as copied.
    EXPECT_TRUE(EventsWithId(EventId::Message).isEmpty());
    ExpectDatabaseOpen();
}

TEST_F(ArchiveTest, AnEmptyFolderOnlyWarns) {
    // The users file is absent beforehand, so the later check shows that this path does not write
    // it.
    ASSERT_FALSE(QFile::exists(DataDir() + "/k.cod"));
    SaveBaseToArj(QString());
    const auto calls = prompter.Calls();
    // Exactly one prompt: a warning box with only an OK button and the program's name as caption.
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].kind, platform::PromptKind::MessageBox);
    EXPECT_EQ(calls[0].text, "В настройках программы не задан путь хранения архива.");
    EXPECT_EQ(calls[0].caption, AppName);
    EXPECT_EQ(calls[0].flags & platform::MB_ICONMASK, platform::MB_ICONWARNING);
    EXPECT_EQ(calls[0].flags & platform::MB_TYPEMASK, platform::MB_OK);
    // The empty path stops everything: no events, no users file and nothing in the archive root.
    EXPECT_TRUE(Events().isEmpty());
    EXPECT_FALSE(QFile::exists(DataDir() + "/k.cod")); // the users file is not written either
    EXPECT_TRUE(QDir(root).isEmpty());
    EXPECT_TRUE(dm->ASQLite3DBd.IsOpen());
}

TEST_F(ArchiveTest, CopyFileLoggedReportsWindowsCodes) {
    const QString src = root + "/src";
    const QString dst = root + "/dst";
    ASSERT_TRUE(QDir().mkpath(src + "/folder"));
    ASSERT_TRUE(QDir().mkpath(dst));
    // The length is given explicitly so the leading zero byte does not end the array.
    WriteFile(src + "/a.bin", QByteArray("\0\1\2 данные", 15));
    // The older content is longer than the new one, so a copy that wrote over it without
    // truncating would leave a tail and fail the byte comparison.
    WriteFile(dst + "/old.bin", "прежнее содержимое, длиннее нового");

    struct Case {
        const char* what;
        QString srcDir, srcName, dstDir, dstName;
        int code;
        QString target; // the file written on success
    };
    // A target name of "*" keeps the source name; code 0 is success and the file named in target
    // then holds the source bytes, and any other code is what the call returns for that failure.
    const Case cases[] = {
        {"same name", src, "a.bin", dst, "*", 0, dst + "/a.bin"},
        {"new name", src, "a.bin", dst, "b.bin", 0, dst + "/b.bin"},
        {"over an older file", src, "a.bin", dst, "old.bin", 0, dst + "/old.bin"},
        {"folder with trailing slash", src + "/", "a.bin", dst + "/", "c.bin", 0, dst + "/c.bin"},
        {"missing file", src, "none.bin", dst, "*", 2, {}},
        {"missing source folder", src + "/none", "a.bin", dst, "*", 3, {}},
        {"missing target folder", src, "a.bin", dst + "/none", "*", 3, {}},
        {"a folder is no file", src, "folder", dst, "*", 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearEvents();
        // The expected paths are built as the copy builds them: one "/" between folder and name
        // whether or not the folder already ends in one, and "*" replaced by the source name.
        const QString source = (c.srcDir.endsWith('/') ? c.srcDir : c.srcDir + "/") + c.srcName;
        const QString dstName = c.dstName == "*" ? c.srcName : c.dstName;
        const QString target = (c.dstDir.endsWith('/') ? c.dstDir : c.dstDir + "/") + dstName;
        EXPECT_EQ(CopyFileLogged(c.srcDir, c.srcName, c.dstDir, c.dstName), c.code);
        const QList<Record> events = Events();
        // Each call, whether it succeeds or fails, logs exactly one event.
        ASSERT_EQ(events.size(), 1);
        if (c.code == 0) {
            EXPECT_EQ(events[0].eventId, EventId::Message);
            EXPECT_EQ(events[0].strings, QStringList({CopiedText(source, target)}));
            EXPECT_EQ(ReadFile(c.target), ReadFile(src + "/a.bin"));
        } else {
            EXPECT_EQ(events[0].eventId, EventId::FileCopyFailed);
            EXPECT_EQ(events[0].type, 1);
            EXPECT_EQ(events[0].strings, QStringList({source, target, SysErrorMessageW(c.code)}));
            EXPECT_FALSE(SysErrorMessageW(c.code).isEmpty());
        }
    }
    // No temporary file stays behind, and the older file was replaced, not kept beside.
    EXPECT_EQ(QDir(dst).entryList(QDir::Files | QDir::Hidden),
              QStringList({"a.bin", "b.bin", "c.bin", "old.bin"}));
}

} // namespace
