#pragma once
// The fixture of the data module's tests: a temporary program folder with the delivered
// Corvane.ini and a data/ folder, an identity file enciphered by the test from a plain XML
// identity, a fixed clock, a pauser that does not wait, a scripted prompter and the event log
// written to a file of the test and read back.
//
// Use:
//   class MyTest : public qvtest::DataFixture {};
//   TEST_F(MyTest, Opens) {
//       WriteIdentity();                  // data/i.cod from Identity{} (a valid identity)
//       WritePackage();                   // data/Package.cod with two packing kinds
//       auto dm = OpenDM();               // TDM created (identity read) and LoadAll run
//       ...  Events(), prompter.Calls(), Db() ...
//   }
// SetUp puts the program-wide state back to its initial values; TearDown frees the data
// module first, then puts the clock, pauser, prompter and program folder back.

#include "uDataQV.h"

#include "Clock.h"
#include "EventLog.h"
#include "ScriptedPrompter.h"
#include "Connection.h"
#include "QtPrinters.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

namespace qvtest {

// A plain identity file. Every field is written as it stands; names in omit are left out.
struct Identity {
    QString Name = QStringLiteral("i.cod");
    QString Ver = QStringLiteral("3");
    QString ARM = QStringLiteral("Corvane");
    QString vrkNumber = QStringLiteral("5");
    QString NumLocale = QStringLiteral("23");
    QString vrkKey = QStringLiteral("K7p2Qw9Zr4Tx8Lm3Nb6Vc1Hj5Gf0Sd2A");
    QString url = QStringLiteral("https://127.0.0.1:8443/srv/");
    QString vrkName = QStringLiteral("Тестовая торгово-промышленная палата");
    QString usersOld = QStringLiteral("True");
    QStringList omit; // child elements to leave out ("vrkKey", ...)
};

// The XML text (UTF-8) of the identity.
QByteArray IdentityXml(const Identity& identity);

// UTF-16LE bytes (a BLOB of wide text) as text; the field's bytes.
QString WideOf(const QByteArray& bytes);
QString GetBlobText(const TField* field);
// The UTF-16LE bytes of text in upper-case hexadecimal, for x'...' literals.
QString WideHex(const QString& text);

// The fixed time of the tests: 15 March 2024, 10:00 local time.
QDateTime FixedNow();

class DataFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString ProgramDir() const;
    QString DataDir() const;
    // Writes bytes as data/<name>.
    void WriteDataFile(const QString& name, const QByteArray& bytes) const;
    // data/i.cod: the identity's XML, or the given XML, enciphered with the default key.
    void WriteIdentity(const Identity& identity = Identity());
    void WriteIdentityXml(const QByteArray& xml);
    // data/Package.cod: the given plain XML, or a packet with the packing kinds "коробка" and
    // "мешок".
    void WritePackage(const QByteArray& xml = QByteArray());

    // A data module created as start-up creates it (it reads data/i.cod); it is DM.
    std::unique_ptr<TDM> MakeDM();
    // MakeDM, then LoadAll.
    std::unique_ptr<TDM> OpenDM();

    // The events written since SetUp (or since ClearEvents).
    QList<platform::eventlog::Record> Events() const;
    QList<platform::eventlog::Record> EventsWithId(uint32_t id) const;
    void ClearEvents() const;

    // An own connection to data/Corvane.sqb for checking what the data module wrote.
    platform::sqlite::Connection& Db();
    // Drops that connection (the next Db() opens the file again).
    void CloseDb();
    // The first column of the first row of a statement without parameters, as text.
    QString ScalarText(const QString& sql);

    platform::FixedClock clock{FixedNow()};
    platform::RecordingPauser pauser;
    platform::ScriptedPrompter prompter;

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString eventFile_;
    std::unique_ptr<platform::sqlite::Connection> db_;
};

// The data module opened on a new database (the plain identity and the two packing kinds), the
// events of the opening forgotten; dm is freed before the rest of the fixture.
class OpenedDataFixture : public DataFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<TDM> dm;
};

} // namespace qvtest
