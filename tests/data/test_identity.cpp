// The identity file data/i.cod as the data module reads it when it is created.

#include "DataFixture.h"

#include "CommonQV.h"
#include "uDataQV.h"

#include "Prompter.h"
#include "pvDCPcrypt.h"

#include <QFile>
#include <functional>

using platform::PromptKind;

namespace {

class IdentityTest : public qvtest::DataFixture {
protected:
    QString IdentityFile() const { return DataDir() + QStringLiteral("/i.cod"); }
    // The box text for a bad identity file: a fixed sentence with the file's full path, a carriage
    // return, then the reason.
    QString FailureText(const QString& message) const {
        return QStringLiteral("Для работы программы нужен \"правильный\" файл ") + IdentityFile() +
               QLatin1Char('\r') + message;
    }
};

TEST_F(IdentityTest, GoodFileSetsTheIdentity) {
    WriteIdentity();
    auto dm = MakeDM();
    EXPECT_FALSE(BlockedMode);
    EXPECT_EQ(DM, dm.get());
    // The defaults give the numbers: vrkNumber "5" becomes ChamberCode and NumLocale "23" becomes
    // WorkstationNumber.
    EXPECT_EQ(ChamberCode, 5);
    EXPECT_EQ(WorkstationNumber, 23);
    EXPECT_EQ(WorkstationKey, qvtest::Identity().vrkKey.toLatin1());
    EXPECT_EQ(ServerUrl, QByteArray("https://127.0.0.1:8443/srv/"));
    EXPECT_EQ(ChamberName, QStringLiteral("Тестовая торгово-промышленная палата"));
    EXPECT_TRUE(UsersOld);
    // Creating the module reads only the identity; the database stays closed until LoadAll.
    EXPECT_FALSE(dm->ASQLite3DBd.IsOpen());
    EXPECT_TRUE(prompter.Calls().isEmpty());
    EXPECT_TRUE(Events().isEmpty());
    dm.reset();
    // DM points at the module only while it lives.
    EXPECT_EQ(DM, nullptr);
}

TEST_F(IdentityTest, UsersOldReadsAsTheRunTimeReadsBooleans) {
    struct Case {
        QString text;
        bool expected;
    };
    // Worked cases: true and false in any letter case, and numbers where 0 reads false and every
    // other number, -1 and 2 included, reads true.
    const Case cases[] = {{"True", true}, {"FALSE", false}, {"false", false}, {"tRuE", true},
                          {"0", false},   {"1", true},      {"-1", true},     {"2", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Each case starts from the initial program state, so a value left by the previous case
        // cannot make it pass.
        ResetProgramState();
        qvtest::Identity identity;
        identity.usersOld = c.text;
        WriteIdentity(identity);
        auto dm = MakeDM();
        EXPECT_FALSE(BlockedMode);
        EXPECT_EQ(UsersOld, c.expected);
    }
    EXPECT_TRUE(prompter.Calls().isEmpty());
}

TEST_F(IdentityTest, BadFilesBlockAndSayWhy) {
    struct Case {
        const char* what;
        std::function<void(qvtest::Identity&)> change;
        QString message; // empty: only checked to be there
    };
    // The Name check is case-sensitive, so "I.COD" is refused; the number and boolean messages
    // quote the bad text, and a missing element is named.
    const Case cases[] = {
        {"wrong Name", [](auto& i) { i.Name = QStringLiteral("k.cod"); },
         QStringLiteral("i.cod Name = k.cod")},
        {"Name of another case", [](auto& i) { i.Name = QStringLiteral("I.COD"); },
         QStringLiteral("i.cod Name = I.COD")},
        {"Ver not a number", [](auto& i) { i.Ver = QStringLiteral("3a"); },
         QStringLiteral("'3a' is not a valid integer value")},
        {"missing vrkKey", [](auto& i) { i.omit << QStringLiteral("vrkKey"); },
         QStringLiteral("В i.cod нет элемента vrkKey")},
        {"missing usersOld", [](auto& i) { i.omit << QStringLiteral("usersOld"); },
         QStringLiteral("В i.cod нет элемента usersOld")},
        {"usersOld Yes", [](auto& i) { i.usersOld = QStringLiteral("Yes"); },
         QStringLiteral("'Yes' is not a valid boolean value")},
        {"usersOld empty", [](auto& i) { i.usersOld = QString(); },
         QStringLiteral("'' is not a valid boolean value")},
        {"vrkNumber not a number", [](auto& i) { i.vrkNumber = QStringLiteral("пять"); },
         QStringLiteral("'пять' is not a valid integer value")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetProgramState();
        prompter.Clear();
        ClearEvents();
        qvtest::Identity identity;
        c.change(identity);
        WriteIdentity(identity);
        auto dm = MakeDM();
        EXPECT_TRUE(BlockedMode);
        // Nothing of a half-read file is taken.
        EXPECT_EQ(ChamberCode, 0);
        EXPECT_TRUE(WorkstationKey.isEmpty());

        const auto boxes = prompter.CallsOf(PromptKind::MessageBox);
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].text, FailureText(c.message));
        EXPECT_EQ(boxes[0].caption, QStringLiteral("Заключения ЮЭ"));
        EXPECT_EQ(boxes[0].flags & platform::MB_ICONMASK, platform::MB_ICONERROR);
        const auto errors = EventsWithId(EventId::Error);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0].type, 1);
        EXPECT_EQ(errors[0].category, 7);
        // The error event names the routine and carries the same reason as the box.
        EXPECT_EQ(errors[0].strings,
                  (QStringList{QStringLiteral("[unknown]uDataQV.TDM.DataModuleCreate"), c.message}));
    }
}

TEST_F(IdentityTest, UnreadableFilesBlock) {
    struct Case {
        const char* what;
        std::function<void()> write;
    };
    const Case cases[] = {
        {"missing", [] {}},
        {"not enciphered",
         [this] { WriteDataFile(QStringLiteral("i.cod"), qvtest::IdentityXml(qvtest::Identity())); }},
        {"enciphered with another key",
         [this] {
             // Valid XML, but enciphered under another key.
             WriteDataFile(QStringLiteral("i.cod"),
                           EncryptBytes(qvtest::IdentityXml({}), "0123456789abcdef0123456789abcdef"));
         }},
        {"empty", [this] { WriteDataFile(QStringLiteral("i.cod"), QByteArray()); }},
        {"enciphered, not XML", [this] { WriteIdentityXml(QByteArrayLiteral("i.cod")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case's file is removed so that the missing case really has none.
        QFile::remove(IdentityFile());
        ResetProgramState();
        prompter.Clear();
        ClearEvents();
        c.write();
        auto dm = MakeDM();
        EXPECT_TRUE(BlockedMode);
        const auto boxes = prompter.CallsOf(PromptKind::MessageBox);
        ASSERT_EQ(boxes.size(), 1);
        // The reason after the fixed prefix differs by case, so only its presence is checked.
        EXPECT_TRUE(boxes[0].text.startsWith(FailureText(QString()))) << boxes[0].text.toStdString();
        EXPECT_GT(boxes[0].text.size(), FailureText(QString()).size());
        EXPECT_EQ(EventsWithId(EventId::Error).size(), 1);
    }
}

} // namespace
