// The users file data/k.cod, the first administrator of a fresh workstation and the logon through
// the makers' dialog library.

#include "CommonQV.h"
#include "uDataQV.h"
#include "uDataQVUsers.h"
#include "TestFiles.h"

#include "MD5Digest.h"
#include "pvDCPcrypt.h"

#include "AppLocale.h"
#include "Cp1251.h"
#include "DataSetError.h"
#include "Paths.h"
#include "DialogScript.h"
#include "pvDialogsApi.h"

#include "PvDialogs.h"

#include "DataFixture.h"
#include "DialogDriver.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using platform::eventlog::Record;

namespace {

using qvtest::ReadFile;

using dialogdriver::App;

const QString kPetrov = QStringLiteral("Петров Иван Сергеевич");

// The stored form of a password as Python's hashlib computes it over the Windows-1251 bytes.
QByteArray PythonStoredForm(const QString& password) {
    // Runs python3 as an independent reference for the stored form. The password goes in as UTF-8
    // on standard input, and the script re-encodes it to Windows-1251 before hashing. It writes
    // the MD5 as 32 upper-case hex digits and no newline, so the result can be compared byte for
    // byte with PasswordHash.
    QProcess python;
    python.start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import hashlib,sys; sys.stdout.write(hashlib.md5("
                        "sys.stdin.buffer.read().decode('utf-8').encode('cp1251')).hexdigest().upper())")});
    // When python3 cannot be started, the result is empty; callers check for 32 bytes, so a
    // missing interpreter shows as a failed assertion with its own message rather than as a wrong
    // hash.
    if (!python.waitForStarted())
        return QByteArray();
    python.write(password.toUtf8());
    // Closing standard input gives the script end-of-file; without it sys.stdin.buffer.read()
    // would block and waitForFinished would only return on its timeout.
    python.closeWriteChannel();
    python.waitForFinished();
    // A non-zero exit, such as a password the cp1251 codec cannot encode, also yields an empty
    // array.
    return python.exitCode() == 0 ? python.readAllStandardOutput() : QByteArray();
}

// Gives every test a fresh data module over the fixture's data folder with events cleared, and
// helpers that read and fill its users data set cdsK.
class UsersTest : public qvtest::DataFixture {
protected:
    void SetUp() override {
        // App() is called before the data fixture's own set-up, so that runs with it already in
        // place.
        App();
        qvtest::DataFixture::SetUp();
        WriteIdentity();
        dm = MakeDM();
        // Every test starts unblocked, because several tests check that blocked mode suppresses
        // writes and logons.
        ASSERT_FALSE(BlockedMode);
        // Tests assert exact event counts, so events produced while the module was built are
        // dropped here.
        ClearEvents();
    }
    void TearDown() override {
        // The prompt callback and library path are process-wide settings; clearing them keeps one
        // test's choice from leaking into the next.
        SetFirstAdminPrompt({});
        platform::pvdialogs::SetLibraryPathForTests(QString());
        // The module is destroyed before the base tear-down because its destroy handler may still
        // save the users file (see the blocked-mode test).
        dm.reset();
        qvtest::DataFixture::TearDown();
    }

    TClientDataSet& Users() { return dm->cdsK; }

    // Appends an account with the stored form given as it is.
    int AddUserStored(const QString& name, const QByteArray& stored) {
        // Writes the stored form unchanged, so tests can plant forms the program itself would
        // never produce (lower case, empty, Python's output).
        Users().Append();
        Users().FieldByName("UserName")->SetAsString(name);
        Users().FieldByName("Password")->SetAsBytes(stored);
        Users().Post();
        // Post has given the row its autoinc id and left it current, so this returns the new
        // account's id.
        return Users().FieldByName("id")->AsInteger();
    }
    int AddUser(const QString& name, const QString& password) {
        // Goes through the same Windows-1251 conversion that a logon applies to the typed
        // password.
        return AddUserStored(name, PasswordHash(platform::cp1251::FromUnicode(password)));
    }

    QStringList UserNames() {
        QStringList names;
        // Walks the rows in data-set order and leaves the cursor at Eof.
        for (Users().First(); !Users().Eof(); Users().Next())
            names << Users().FieldByName("UserName")->AsString();
        return names;
    }

    QString UsersFile() const { return DataDir() + "/k.cod"; }

    // Tests reset and remake this to simulate a second start of the program over the same data
    // folder.
    std::unique_ptr<TDM> dm;
};

// ---- the users file ----

TEST_F(UsersTest, TheUsersFileIsTheEncipheredPacketAndReadsBackWithIdsAndNumbering) {
    // Ids handed out: 1, 2, 3 (then deleted), 4; the checks below depend on that sequence.
    Users().CreateDataSet();
    AddUser(FirstAdminName, "Секрет-1");
    AddUser(kPetrov, "пароль");
    const QString odd = QStringLiteral("O'Brien \"<&>\" ё");
    AddUser(odd, "x");
    // Delete removes the current row, the one just appended with id 3, so the next account gets id
    // 4 and id 3 is never reused.
    Users().Delete(); // the last account goes again: numbering goes on after it
    AddUser(odd, "y");
    dm->SaveCdsToDisc();

    const QByteArray file = ReadFile(UsersFile());
    ASSERT_FALSE(file.isEmpty());
    // The plain packet would contain the DATAPACKET tag, so its absence shows the bytes on disk
    // are not plain XML.
    EXPECT_FALSE(file.contains("DATAPACKET")) << "the file is enciphered";

    // The plain packet read with a reader of our own choice, not the data set's.
    const QByteArray plain = DecryptBytes(file, QByteArray());
    // Reads only start elements: FIELD gives the column names, and each ROW gives id, name and the
    // Password attribute. That attribute is base64 of the stored bytes, decoded here to the
    // 32-character hex form.
    QXmlStreamReader xml(plain);
    QStringList fields;
    QList<QStringList> rows;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("FIELD"))
            fields << xml.attributes().value("attrname").toString();
        if (xml.name() == QLatin1String("ROW")) {
            const auto a = xml.attributes();
            rows << QStringList{a.value("id").toString(), a.value("UserName").toString(),
                                QString::fromLatin1(QByteArray::fromBase64(a.value("Password").toLatin1()))};
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(fields, QStringList({"id", "UserName", "Password"}));
    // Three rows, not four, because the deleted account is not written.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0],
              QStringList({"1", FirstAdminName,
                           QString::fromLatin1(PasswordHash(platform::cp1251::FromUnicode("Секрет-1")))}));
    EXPECT_EQ(rows[1][1], kPetrov);
    // The surviving odd account keeps id 4, and its quotes, ampersand and angle brackets come back
    // unchanged through XML escaping.
    EXPECT_EQ(rows[2], QStringList({"4", odd, QString::fromLatin1(PasswordHash("y"))}));

    // Another data module reads the same accounts and numbers on from 5.
    dm.reset();
    // A new module reading the file must continue after id 4, so the next account is 5 even though
    // only three rows exist.
    dm = MakeDM();
    dm->LoadCdsFromDisc();
    EXPECT_EQ(UserNames(), QStringList({FirstAdminName, kPetrov, odd}));
    // A successful check leaves the matching row current, which is why the id can be read right
    // after.
    EXPECT_TRUE(TestUserLogon(kPetrov, platform::cp1251::FromUnicode("пароль")));
    EXPECT_EQ(Users().FieldByName("id")->AsInteger(), 2);
    EXPECT_EQ(AddUser("Новый", "z"), 5);
}

TEST_F(UsersTest, AHandWrittenPacketIsRead) {
    // A file written by hand rather than by the program: AUTOINCVALUE 8 and a gap between ids 1
    // and 7.
    const QByteArray adminForm = PasswordHash(platform::cp1251::FromUnicode("админ"));
    const QByteArray petrovForm = PasswordHash("petrov");
    const QByteArray packet =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"id\" fieldtype=\"i4\" readonly=\"true\" SUBTYPE=\"Autoinc\"/>"
        "<FIELD attrname=\"UserName\" fieldtype=\"string.uni\" WIDTH=\"128\"/>"
        "<FIELD attrname=\"Password\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\" WIDTH=\"64\"/>"
        "</FIELDS><PARAMS AUTOINCVALUE=\"8\"/></METADATA><ROWDATA>"
        "<ROW id=\"1\" UserName=\"" +
        FirstAdminName.toUtf8() + "\" Password=\"" + adminForm.toBase64() +
        "\"/>"
        "<ROW id=\"7\" UserName=\"Петров &amp; сын\" Password=\"" +
        petrovForm.toBase64() +
        "\"/>"
        "</ROWDATA></DATAPACKET>\n";
    // The packet is enciphered the same way the program enciphers its own file, with the same
    // empty key argument.
    WriteDataFile("k.cod", EncryptBytes(packet, QByteArray()));

    dm->LoadCdsFromDisc();
    // The attribute text "&amp;" is read as a single ampersand.
    EXPECT_EQ(UserNames(), QStringList({FirstAdminName, QStringLiteral("Петров & сын")}));
    EXPECT_TRUE(TestUserLogon(QStringLiteral("Петров & сын"), "petrov"));
    EXPECT_EQ(Users().FieldByName("id")->AsInteger(), 7);
    EXPECT_TRUE(TestUserLogon(FirstAdminName, platform::cp1251::FromUnicode("админ")));
    EXPECT_EQ(Users().FieldByName("id")->AsInteger(), 1);
    // Numbering continues at 8, the value the packet declares.
    EXPECT_EQ(AddUser("Третий", "3"), 8);
}

TEST_F(UsersTest, AFileThatIsNoUsersFileIsRefusedAndTheDefinitionsStay) {
    // Builds an enciphered packet with the given field list and no rows, so each case differs only
    // in its field definitions.
    auto packetWith = [](const QByteArray& fields) {
        return EncryptBytes(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" +
                fields + "</FIELDS></METADATA><ROWDATA/></DATAPACKET>",
            QByteArray());
    };
    const QByteArray id = "<FIELD attrname=\"id\" fieldtype=\"i4\" readonly=\"true\" SUBTYPE=\"Autoinc\"/>";
    const QByteArray name = "<FIELD attrname=\"UserName\" fieldtype=\"string.uni\" WIDTH=\"128\"/>";
    const QByteArray pass =
        "<FIELD attrname=\"Password\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\" WIDTH=\"64\"/>";
    struct Case {
        const char* what;
        bool present;
        QByteArray bytes;
    };
    // Each case must make loading throw: no file, empty bytes, plain unenciphered XML, 300 bytes
    // of noise, or a field list missing Password, typing it as text, or leaving id without the
    // Autoinc subtype.
    const Case cases[] = {
        {"missing file", false, {}},
        {"empty file", true, QByteArray()},
        {"not enciphered", true, "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"/>"},
        {"garbage", true, QByteArray(300, '\x5a')},
        {"no password field", true, packetWith(id + name)},
        {"password as text", true,
         packetWith(id + name + "<FIELD attrname=\"Password\" fieldtype=\"string\" WIDTH=\"64\"/>")},
        {"id not numbered", true, packetWith("<FIELD attrname=\"id\" fieldtype=\"i4\"/>" + name + pass)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing first makes the "missing file" case really missing, whatever the previous case
        // wrote.
        QFile::remove(UsersFile());
        if (c.present)
            WriteDataFile("k.cod", c.bytes);
        EXPECT_ANY_THROW(dm->LoadCdsFromDisc());
        // Start-up then makes the dataset afresh from its own definitions.
        Users().Close();
        // After the refused load, recreating the data set must give the built-in three fields with
        // the built-in types, which shows the file's definitions were not adopted.
        Users().CreateDataSet();
        ASSERT_EQ(Users().FieldCount(), 3);
        EXPECT_EQ(Users().Fields()[0]->DataType(), ftAutoInc);
        EXPECT_EQ(Users().Fields()[1]->DataType(), ftWideString);
        EXPECT_EQ(Users().Fields()[2]->DataType(), ftBlob);
    }
}

// The cipher of the users file has no check of its own: a damaged or crafted file can hold any
// packet. A number that the users' id cannot hold, or a field name that a save could not write
// back, makes it a damaged users file like any other.
TEST_F(UsersTest, AnIdOutOfRangeOrAFieldNameThatCannotBeWrittenIsADamagedUsersFile) {
    const QByteArray adminForm = PasswordHash("1").toBase64();
    // One row of id "admin" under the three proper fields, with a field, params and row id that
    // each case can vary.
    auto file = [&](const QByteArray& extraField, const QByteArray& params, const QByteArray& id) {
        return EncryptBytes(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
            "<FIELD attrname=\"id\" fieldtype=\"i4\" readonly=\"true\" SUBTYPE=\"Autoinc\"/>"
            "<FIELD attrname=\"UserName\" fieldtype=\"string.uni\" WIDTH=\"128\"/>"
            "<FIELD attrname=\"Password\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\" WIDTH=\"64\"/>" +
                extraField + "</FIELDS><PARAMS " + params + "/></METADATA><ROWDATA><ROW id=\"" + id +
                "\" UserName=\"admin\" Password=\"" + adminForm + "\"/></ROWDATA></DATAPACKET>",
            QByteArray());
    };
    // Ids past the 32-bit integer column are 2^63−1, as a row id and as the next id, and 2^32+1.
    // The names are one with a leading blank and one holding a blank, neither a usable XML
    // attribute name.
    const struct {
        const char* what;
        QByteArray bytes;
    } damaged[] = {
        {"an id of the greatest 64-bit number", file("", "", "9223372036854775807")},
        {"the greatest 64-bit number as the next id", file("", "AUTOINCVALUE=\"9223372036854775807\"", "1")},
        {"an id beyond 32 bits", file("", "", "4294967297")},
        {"a field name with a leading blank", file("<FIELD attrname=\" note\" fieldtype=\"string\"/>", "", "1")},
        {"a field name that is no XML name", file("<FIELD attrname=\"a b\" fieldtype=\"string\"/>", "", "1")},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.what);
        WriteDataFile("k.cod", c.bytes);
        // Each is refused with EDatabaseError specifically, the same type as other damaged files.
        EXPECT_THROW(dm->LoadCdsFromDisc(), EDatabaseError);
        // Start-up then makes the dataset afresh, and the first account is id 1 again.
        Users().Close();
        Users().CreateDataSet();
        // After a refused file the counter starts again at 1, not at any value from the damaged
        // file.
        EXPECT_EQ(Users().AutoIncValue(), 1);
    }

    // The same file with numbers in range is read, and numbering goes on after its id.
    WriteDataFile("k.cod", file("", "AUTOINCVALUE=\"12\"", "2147483646"));
    dm->LoadCdsFromDisc();
    EXPECT_EQ(UserNames(), QStringList({"admin"}));
    EXPECT_EQ(AddUser("second", "2"), 2147483647);
    // Then the numbers are used up: a further account is refused, not numbered around.
    Users().Append();
    // The next id would be 2^31, which the 32-bit id cannot hold, so Post must throw rather than
    // wrap to a negative or reused number.
    Users().FieldByName("UserName")->SetAsString("third");
    EXPECT_THROW(Users().Post(), EDatabaseError);
    // Cancel drops the unposted row, so the save below sees only the two posted accounts.
    Users().Cancel();
    // What is saved then loads again.
    dm->SaveCdsToDisc();
    // Saving and reloading succeeds with the largest 32-bit id in the file.
    dm->LoadCdsFromDisc();
    EXPECT_EQ(UserNames(), QStringList({"admin", "second"}));
}

TEST_F(UsersTest, NothingIsWrittenInBlockedModeAndAFailedWriteKeepsTheOldFile) {
    Users().CreateDataSet();
    AddUser(FirstAdminName, "a");
    // In blocked mode SaveCdsToDisc must skip writing entirely, so no file appears.
    BlockedMode = true;
    dm->SaveCdsToDisc();
    EXPECT_FALSE(QFile::exists(UsersFile()));

    BlockedMode = false;
    dm->SaveCdsToDisc();
    const QByteArray before = ReadFile(UsersFile());
    ASSERT_FALSE(before.isEmpty());

    // A change made after the good save must not reach disk while blocked, either by explicit save
    // or by destroying the module.
    AddUser(kPetrov, "b");
    BlockedMode = true;
    dm->SaveCdsToDisc();
    dm.reset(); // the destroy handler writes nothing either
    EXPECT_EQ(ReadFile(UsersFile()), before);
    // Skipping the write in blocked mode is not an error and logs nothing.
    EXPECT_TRUE(EventsWithId(EventId::Error).isEmpty());

    // A dataset that cannot be saved: the error is logged and the old file stays.
    BlockedMode = false;
    // A new module that has not loaded has cdsK closed, so the save fails, and the test checks it
    // logs one error and keeps the old file.
    dm = MakeDM();
    ClearEvents();
    dm->SaveCdsToDisc(); // cdsK is closed
    EXPECT_EQ(ReadFile(UsersFile()), before);
    const auto errors = EventsWithId(EventId::Error);
    ASSERT_EQ(errors.size(), 1);
    // The first event string is the current user in brackets followed by the routine name.
    EXPECT_EQ(errors[0].strings.value(0), "[unknown]uDataQV.TDM.SaveCdsToDisc()");
    // No name containing ".tmp", hidden files included, may be left in the data folder after the
    // failed save.
    EXPECT_TRUE(QDir(DataDir()).entryList(QDir::Hidden | QDir::Files).filter(".tmp").isEmpty());
}

// ---- checking a logon ----

TEST_F(UsersTest, TestUserLogonMatchesNameExactlyAndTheUpperCaseStoredForm) {
    Users().CreateDataSet();
    AddUser(FirstAdminName, "Секрет");
    AddUser(kPetrov, "пароль1");
    // Sidorov's form is the right hash in lower case, and Pustoy's is empty; both must be refused.
    AddUserStored("Сидоров", PasswordHash("qwerty").toLower());
    AddUserStored("Пустой", QByteArray());

    struct Case {
        QString name;
        QString password;
        bool accepted;
        int id; // row left current when accepted
    };
    // The cases cover exact matches, a password differing in case or length, and the name in other
    // case, with a trailing blank or with a look-alike first letter. They also cover a lower-case
    // stored form, an empty stored form with an empty password, and an unknown name.
    const Case cases[] = {
        {kPetrov, "пароль1", true, 2},
        {FirstAdminName, "Секрет", true, 1},
        {kPetrov, "Пароль1", false, 0},
        {kPetrov, "пароль", false, 0},
        {kPetrov.toLower(), "пароль1", false, 0},
        {kPetrov.toUpper(), "пароль1", false, 0},
        {kPetrov + " ", "пароль1", false, 0},
        {QString::fromUtf8("Администратор"), "Секрет", false, 0}, // Cyrillic first letter
        {"Сидоров", "qwerty", false, 0},                          // stored in lower case
        {"Пустой", "", false, 0},
        {"Никто", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.name + " / " + c.password).toStdString());
        EXPECT_EQ(TestUserLogon(c.name, platform::cp1251::FromUnicode(c.password)), c.accepted);
        // A match leaves its row current. A refusal leaves the cursor at Eof, having searched
        // every row.
        if (c.accepted)
            EXPECT_EQ(Users().FieldByName("id")->AsInteger(), c.id);
        else
            EXPECT_TRUE(Users().Eof());
    }
}

TEST_F(UsersTest, TheStoredFormIsPythonsMd5OverWindows1251Bytes) {
    Users().CreateDataSet();
    // Passwords mixing Cyrillic letters, ё, №, guillemets, a dash and the euro sign, plus plain
    // ASCII, all of which Windows-1251 can encode.
    const QString passwords[] = {QStringLiteral("Пароль№1ё"), QStringLiteral("ЁЖЗ «ку» — €"),
                                 QStringLiteral("a")};
    int i = 0;
    for (const QString& password : passwords) {
        SCOPED_TRACE(password.toStdString());
        const QByteArray python = PythonStoredForm(password);
        // A size other than 32 means PythonStoredForm returned empty, that is, python3 with
        // hashlib was unavailable.
        ASSERT_EQ(python.size(), 32) << "python3 with hashlib is needed";
        EXPECT_EQ(PasswordHash(platform::cp1251::FromUnicode(password)), python);
        const QString name = QStringLiteral("user%1").arg(++i);
        // Storing Python's output unchanged and then logging on proves the program's hash of the
        // converted password equals it byte for byte.
        AddUserStored(name, python);
        EXPECT_TRUE(TestUserLogon(name, platform::cp1251::FromUnicode(password)));
    }
}

// ---- the first administrator ----

TEST_F(UsersTest, TheFirstAdministratorIsAskedUntilTwoEqualEntriesAreGiven) {
    Users().CreateDataSet();
    // The prompt is answered three times: empty, then two different entries, then two equal ones.
    // Only the last pair is acceptable.
    QList<QPair<QString, QString>> answers = {{"", ""}, {"abc", "abd"}, {"Ключ-7", "Ключ-7"}};
    int asked = 0;
    // Each call takes the next answer; returning true means the prompt was confirmed rather than
    // left.
    SetFirstAdminPrompt([&](QString& password, QString& repeat) {
        ++asked;
        password = answers.first().first;
        repeat = answers.first().second;
        answers.removeFirst();
        return true;
    });

    ASSERT_TRUE(CreateFirstAdmin());
    EXPECT_EQ(asked, 3);
    // Each rejected answer shows its own message box, in order, and the accepted one shows none.
    EXPECT_EQ(prompter.TextsOf(platform::PromptKind::MessageBox),
              QStringList({"Пароль не может быть пустым!", "Пароли не совпадают!"}));
    EXPECT_FALSE(LoginRequired);

    ASSERT_EQ(Users().RecordCount(), 1);
    EXPECT_EQ(Users().FieldByName("id")->AsInteger(), 1);
    EXPECT_EQ(Users().FieldByName("UserName")->AsString(), FirstAdminName);
    // No pending changes remain, and the file check below shows the account was already saved.
    EXPECT_EQ(Users().ChangeCount(), 0);
    EXPECT_TRUE(TestUserLogon(FirstAdminName, platform::cp1251::FromUnicode("Ключ-7")));

    // One UserCreated event: type 4, category 7, strings are the acting user ("unknown" before any
    // logon), the new name and the new id.
    const auto created = EventsWithId(EventId::UserCreated);
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(created[0].type, 4);
    EXPECT_EQ(created[0].category, 7);
    EXPECT_EQ(created[0].strings, QStringList({"unknown", FirstAdminName, "1"}));
    // The password must not appear in any event's strings.
    for (const Record& r : Events())
        EXPECT_FALSE(r.strings.join(' ').contains("Ключ-7"));

    // The account is in the users file at once.
    auto other = std::make_unique<TClientDataSet>();
    // A separate data set reads the file directly, showing the account was written when created
    // and not only at shutdown.
    other->SetXMLData(DecryptBytes(ReadFile(UsersFile()), QByteArray()));
    EXPECT_EQ(other->RecordCount(), 1);
    EXPECT_EQ(other->FieldByName("Password")->AsBytes(),
              PasswordHash(platform::cp1251::FromUnicode("Ключ-7")));
}

TEST_F(UsersTest, LeavingThePasswordPromptCreatesNothing) {
    Users().CreateDataSet();
    // Returning false means the prompt was left; nothing is created, no event is logged, no file
    // is written, and logon stays required.
    SetFirstAdminPrompt([](QString&, QString&) { return false; });
    EXPECT_FALSE(CreateFirstAdmin());
    EXPECT_TRUE(Users().IsEmpty());
    EXPECT_TRUE(LoginRequired);
    EXPECT_TRUE(Events().isEmpty());
    EXPECT_FALSE(QFile::exists(UsersFile()));
}

TEST_F(UsersTest, TheFirstAdministratorIsIdOneAlsoInAnEmptyFileThatCountedOn) {
    Users().CreateDataSet();
    // Four accounts are added and all deleted, so the saved empty file carries next id 5.
    for (int i = 0; i < 4; ++i)
        AddUser(QStringLiteral("u%1").arg(i), "p");
    while (!Users().IsEmpty())
        Users().Delete();
    dm->SaveCdsToDisc();
    dm->LoadCdsFromDisc();
    ASSERT_EQ(Users().AutoIncValue(), 5);

    SetFirstAdminPrompt([](QString& p, QString& r) {
        p = r = "pw";
        return true;
    });
    // With no accounts, the first administrator is numbered 1 regardless of the counter read from
    // the file.
    ASSERT_TRUE(CreateFirstAdmin());
    EXPECT_EQ(Users().FieldByName("id")->AsInteger(), 1);
    EXPECT_EQ(EventsWithId(EventId::UserCreated).value(0).strings.value(2), "1");
}

TEST_F(UsersTest, TheAdministratorPasswordRules) {
    struct Case {
        QString password, repeat, problem;
    };
    // CheckFirstAdminPassword returns the message to show, or an empty string when the pair is
    // acceptable. Emptiness is checked before equality, the comparison is exact (case and trailing
    // blank count), and characters Windows-1251 cannot encode are refused. A lone blank is
    // accepted.
    const Case cases[] = {
        {"", "", "Пароль не может быть пустым!"},
        {"", "x", "Пароль не может быть пустым!"},
        {"abc", "abC", "Пароли не совпадают!"},
        {"abc", "abc ", "Пароли не совпадают!"},
        {"パス", "パス", "Пароль содержит недопустимые символы!"}, // would be stored as "??"
        {"ключ😀", "ключ😀", "Пароль содержит недопустимые символы!"},
        {"Ёж №5 «x»", "Ёж №5 «x»", ""},
        {" ", " ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.password + " / " + c.repeat).toStdString());
        EXPECT_EQ(CheckFirstAdminPassword(c.password, c.repeat), c.problem);
    }
}

TEST_F(UsersTest, WithoutARegisteredPromptNoAdministratorIsMadeAndTheLackIsLogged) {
    Users().CreateDataSet();
    SetFirstAdminPrompt({});
    // With no prompt callback registered, creation fails like a left prompt but also logs one
    // error naming the routine.
    EXPECT_FALSE(CreateFirstAdmin());
    EXPECT_TRUE(Users().IsEmpty());
    EXPECT_TRUE(LoginRequired);
    EXPECT_FALSE(QFile::exists(UsersFile()));
    const auto errors = EventsWithId(EventId::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].strings.value(0), "[unknown]uDataQV.CreateFirstAdmin");
    EXPECT_TRUE(errors[0].strings.value(1).contains("no prompt")) << errors[0].strings.value(1).toStdString();
}

// ---- the logon through the dialog library ----

class LogonTest : public UsersTest {
protected:
    void SetUp() override {
        UsersTest::SetUp();
        // The application title is used as the logon dialog's title prefix, giving "Заключения
        // ЮЭ:Logon".
        platform::SetApplicationTitle(QStringLiteral("Заключения ЮЭ"));
        // Every logon test starts from an empty users data set.
        Users().CreateDataSet();
    }
    void TearDown() override {
        platform::SetApplicationTitle(QString());
        UsersTest::TearDown();
    }

    // The library as the workstation finds it: in the makers' folder of the program folder.
    QString InstallLibrary(const QString& build) {
        // The path is checked to equal the one the program will load, so the copy lands exactly
        // where the logon looks.
        const QString path = platform::paths::MakersFolder() + "/libpvDialogs.so";
        EXPECT_EQ(platform::pvdialogs::LibraryPath(), path);
        QDir().mkpath(platform::paths::MakersFolder());
        // QFile::copy does not overwrite, so each test's fresh data setup must not already hold a
        // library there.
        EXPECT_TRUE(QFile::copy(build, path));
        return path;
    }

    // Queues one scripted reply for the login routine: the result code (1 confirms; 0 and 2 are
    // the cancelled and closed cases) and the typed name and password.
    void Answer(int result, const QString& name, const QString& password) {
        script->Answer({{"routine", PVDIALOGS_SHOW_DLG_LOGIN},
                        {"result", result},
                        {"name", name},
                        {"password", password}});
    }

    // scriptDir is declared before script because member initialisers run in declaration order and
    // script needs scriptDir's path.
    QTemporaryDir scriptDir;
    std::unique_ptr<platform::pvdialogs::DialogScript> script =
        std::make_unique<platform::pvdialogs::DialogScript>(scriptDir.path());
};

TEST_F(LogonTest, AKnownNameAndPasswordLogOnTheRowThatMatched) {
    AddUser(FirstAdminName, "админ");
    AddUser(kPetrov, "Пароль№1");
    // Two accounts share a name; only the password chooses between them.
    AddUser(kPetrov, "другой"); // the same name again, with its own password
    InstallLibrary(PVDIALOGS_LIBRARY);
    Answer(1, kPetrov, "другой");

    ASSERT_TRUE(PaperLogOn());
    EXPECT_EQ(CurrentUserName, kPetrov);
    // Id 3 is the row whose password matched, not the first row with that name.
    EXPECT_EQ(CurrentUserId, 3);
    EXPECT_FALSE(BlockedMode);
    // A successful logon shows no message.
    EXPECT_TRUE(prompter.Calls().isEmpty());

    const auto accepted = EventsWithId(EventId::LogonAccepted);
    ASSERT_EQ(accepted.size(), 1);
    EXPECT_EQ(accepted[0].type, 8);
    EXPECT_EQ(accepted[0].category, 7);
    // The event records the user before logon ("unknown") and the name that logged on, never the
    // password.
    EXPECT_EQ(accepted[0].strings, QStringList({"unknown", kPetrov}));
    for (const Record& r : Events())
        EXPECT_FALSE(r.strings.join(' ').contains("другой"));

    // The script records what the library was called with, one object per call.
    const QList<QJsonObject> asked = script->Record();
    ASSERT_EQ(asked.size(), 1);
    const QJsonObject& c = asked[0];
    EXPECT_TRUE(c["hasApplication"].toBool());
    // Every account name is offered in row order, duplicates included.
    EXPECT_EQ(c["users"].toArray(), QJsonArray({FirstAdminName, kPetrov, kPetrov}));
    EXPECT_EQ(c["name"].toString(), FirstAdminName);
    EXPECT_EQ(c["title"].toString(), "Заключения ЮЭ:Logon");
    EXPECT_EQ(c["prompt"].toString(), "Для входа в систему укажите своё имя и пароль!");
    EXPECT_EQ(c["nameLabel"].toString(), "Имя");
    EXPECT_EQ(c["passwordLabel"].toString(), "Пароль");
    EXPECT_EQ(c["okCaption"].toString(), "Ok");
    EXPECT_EQ(c["cancelCaption"].toString(), "Отмена");
    EXPECT_EQ(c["passwordMask"].toString(), "*");
    EXPECT_FALSE(c.contains("unexpected"));
}

TEST_F(LogonTest, TheTypedPasswordIsHashedAsWindows1251Bytes) {
    const QString password = QStringLiteral("Ёлка№2 «да»");
    // Python's form of a password with Ё, № and guillemets, so the typed text must be converted to
    // Windows-1251 before hashing to match.
    const QByteArray python = PythonStoredForm(password);
    ASSERT_EQ(python.size(), 32);
    AddUserStored(kPetrov, python);
    InstallLibrary(PVDIALOGS_LIBRARY);
    Answer(1, kPetrov, password);
    EXPECT_TRUE(PaperLogOn());
    EXPECT_EQ(CurrentUserId, 1);
}

TEST_F(LogonTest, RefusedAndCancelledLogonsBlockTheProgram) {
    AddUser(FirstAdminName, "админ");
    AddUser(kPetrov, "пароль");
    InstallLibrary(PVDIALOGS_LIBRARY);
    struct Case {
        const char* what;
        int result;
        QString name, password;
        bool refusedEvent;
    };
    // Only a confirmed answer with a wrong pair logs LogonRefused and shows the closing message;
    // cancelling or any other result blocks silently.
    const Case cases[] = {
        {"wrong password", 1, kPetrov, "Пароль", true},
        {"name in other case", 1, kPetrov.toUpper(), "пароль", true},
        {"cancelled", 0, kPetrov, "пароль", false},
        {"closed otherwise", 2, kPetrov, "пароль", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the program's initial state, so a block from the previous case
        // does not decide this one.
        ResetProgramState();
        prompter.Clear();
        ClearEvents();
        Answer(c.result, c.name, c.password);

        EXPECT_FALSE(PaperLogOn());
        EXPECT_TRUE(BlockedMode);
        EXPECT_EQ(CurrentUserName, "unknown");
        // On any failure the current user stays "unknown" with id −1.
        EXPECT_EQ(CurrentUserId, -1);
        EXPECT_TRUE(EventsWithId(EventId::LogonAccepted).isEmpty());
        const auto refused = EventsWithId(EventId::LogonRefused);
        if (c.refusedEvent) {
            ASSERT_EQ(refused.size(), 1);
            EXPECT_EQ(refused[0].type, 16);
            EXPECT_EQ(refused[0].category, 7);
            EXPECT_EQ(refused[0].strings, QStringList({"unknown", c.name}));
            EXPECT_EQ(prompter.TextsOf(platform::PromptKind::ShowMessage),
                      QStringList({"Пароль не угадали. Программа будет закрыта"}));
        } else {
            // A silent block shows nothing, not even the message.
            EXPECT_TRUE(refused.isEmpty());
            EXPECT_TRUE(prompter.Calls().isEmpty());
        }
    }
    // After a refusal the users file is not written, not even at the end.
    dm->SaveCdsToDisc();
    // Blocked mode set by the refusal suppresses the explicit save and the save made on
    // destruction, so no users file is ever created.
    dm.reset();
    EXPECT_FALSE(QFile::exists(UsersFile()));
}

TEST_F(LogonTest, AnEmptyUsersListOffersTheCurrentNameAndRefusesEveryAnswer) {
    InstallLibrary(PVDIALOGS_LIBRARY);
    // With no accounts even the offered name and an empty password are refused, since no row can
    // match.
    Answer(1, "unknown", "");
    EXPECT_FALSE(PaperLogOn());
    EXPECT_TRUE(BlockedMode);
    const QJsonObject asked = script->Record().value(0);
    EXPECT_EQ(asked["users"].toArray(), QJsonArray());
    EXPECT_EQ(asked["name"].toString(), "unknown");
    // The refusal event records the typed name, here the same "unknown" that was offered.
    EXPECT_EQ(EventsWithId(EventId::LogonRefused).value(0).strings, QStringList({"unknown", "unknown"}));
}

TEST_F(LogonTest, ALibraryWithoutTheLogonRoutineOrNoLibraryAtAll) {
    AddUser(FirstAdminName, "админ");
    Answer(1, FirstAdminName, "админ");
    // This build of the library lacks the logon routine.
    const QString path = InstallLibrary(PVDIALOGS_NOLOGIN_LIBRARY);

    EXPECT_FALSE(PaperLogOn());
    EXPECT_TRUE(BlockedMode);
    // One DialogLibrary event, type 1, category 7, with the missing routine's name and the library
    // path, and a matching message.
    auto library = EventsWithId(EventId::DialogLibrary);
    ASSERT_EQ(library.size(), 1);
    EXPECT_EQ(library[0].type, 1);
    EXPECT_EQ(library[0].category, 7);
    EXPECT_EQ(library[0].strings, QStringList({"ShowDlgLogin", path}));
    EXPECT_EQ(prompter.TextsOf(platform::PromptKind::ShowMessage),
              QStringList({"В библиотеке " + path + " функция ShowDlgLogin не обнаружена"}));
    // The queued answer is still pending, showing the dialog was never called.
    EXPECT_EQ(script->PendingAnswers(), 1);

    ResetProgramState();
    prompter.Clear();
    ClearEvents();
    // Without the file the load itself fails; the event then carries only the path.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_FALSE(PaperLogOn());
    EXPECT_TRUE(BlockedMode);
    library = EventsWithId(EventId::DialogLibrary);
    ASSERT_EQ(library.size(), 1);
    EXPECT_EQ(library[0].type, 1);
    EXPECT_EQ(library[0].strings, QStringList({path}));
    EXPECT_EQ(prompter.TextsOf(platform::PromptKind::ShowMessage),
              QStringList({"Не удалось загрузить библиотеку: " + path}));
    EXPECT_EQ(script->PendingAnswers(), 1);
    // A library failure blocks the program but is not counted as a refused logon.
    EXPECT_TRUE(EventsWithId(EventId::LogonRefused).isEmpty());
}

} // namespace
