// The settings table Options: SaveOption and ReadOption.

#include "DataFixture.h"

#include "CommonQV.h"
#include "uDataQV.h"

#include "SQLiteError.h"
#include "Statement.h"
#include "Transaction.h"

using platform::sqlite::Statement;

namespace {

// The user name that most tests here store and read their options under.
const QString kCommon = QStringLiteral("COMMON_USER");

// Adds a raw view of the Options table to the opened fixture, so tests can check what SaveOption
// writes as well as what ReadOption returns.
class SettingsTest : public qvtest::OpenedDataFixture {
protected:
    // The stored rows of (user, parameter) as hex of Value.
    QStringList StoredValues(const QString& user, const QString& param) {
        // Returns the storage type next to the hex of Value, so a test sees the exact bytes and
        // whether they were stored as a blob.
        Statement statement(Db(), QStringLiteral("select typeof(Value), hex(Value) from Options "
                                                 "where UserName = ?1 and ParamName = ?2"));
        // The keys are bound, not spliced into the SQL, so this helper matches the exact strings a
        // test passes, quotes included.
        statement.BindWide(1, user);
        statement.BindWide(2, param);
        QStringList rows;
        // One entry per matching row: an empty list means no row, and two entries would mean a
        // save kept the older row.
        while (statement.Step())
            rows << statement.ColumnText(0) + QLatin1Char('|') + statement.ColumnText(1);
        return rows;
    }
};

// Saves twice under one key; only the second value may remain. The expected hex is "Ab" in
// UTF-16LE: 'A' gives 41 00 and 'b' gives 62 00, which makes 41006200.
TEST_F(SettingsTest, SecondSaveReplacesTheFirst) {
    dm->SaveOption(kCommon, QStringLiteral("ArjPath"), QStringLiteral("/srv/архив"));
    dm->SaveOption(kCommon, QStringLiteral("ArjPath"), QStringLiteral("Ab"));
    // UTF-16LE, no byte-order mark, no terminator.
    EXPECT_EQ(StoredValues(kCommon, QStringLiteral("ArjPath")), QStringList{"blob|41006200"});
    EXPECT_EQ(dm->ReadOption(kCommon, QStringLiteral("ArjPath")), QStringLiteral("Ab"));
    // The shared query must not be left open once the save and the read are done.
    EXPECT_FALSE(dm->ALQueryWork.Active());
    // Successful saves and reads write nothing to the event log.
    EXPECT_TRUE(Events().isEmpty());
}

// Clearing a value keeps its row as a zero-length blob; it does not delete the row and does not
// store NULL.
TEST_F(SettingsTest, EmptyValueIsAnEmptyBlob) {
    dm->SaveOption(kCommon, QStringLiteral("NetGuid"), QStringLiteral("{X}"));
    dm->SaveOption(kCommon, QStringLiteral("NetGuid"), QString());
    EXPECT_EQ(StoredValues(kCommon, QStringLiteral("NetGuid")), QStringList{"blob|"});
    QString value = QStringLiteral("stale");
    // The out-parameter form of ReadOption: the "stale" value set before the call shows that an
    // empty result overwrites it.
    dm->ReadOption(kCommon, QStringLiteral("NetGuid"), value);
    EXPECT_TRUE(value.isEmpty());
}

// Both keys are matched exactly: a change of case in the parameter name or the user name makes a
// separate row.
TEST_F(SettingsTest, UsersAndNamesAreSeparateAndCaseSensitive) {
    const QString user = QStringLiteral("Иванов");
    dm->SaveOption(user, QStringLiteral("AutoFontSize"), QStringLiteral("False"));
    dm->SaveOption(user, QStringLiteral("autofontsize"), QStringLiteral("True"));
    EXPECT_EQ(dm->ReadOption(user, QStringLiteral("AutoFontSize")), QStringLiteral("False"));
    EXPECT_EQ(dm->ReadOption(user, QStringLiteral("autofontsize")), QStringLiteral("True"));
    EXPECT_TRUE(dm->ReadOption(kCommon, QStringLiteral("AutoFontSize")).isEmpty());
    EXPECT_TRUE(dm->ReadOption(QStringLiteral("иванов"), QStringLiteral("AutoFontSize")).isEmpty());
    EXPECT_TRUE(dm->ReadOption(user, QStringLiteral("Missing")).isEmpty());
    // Names with a quote stay data, not SQL.
    const QString odd = QStringLiteral("a') or ('1'='1");
    // The odd text is used as both user and parameter; if it were spliced into SQL, its or-clause
    // would match the other user's rows as well.
    dm->SaveOption(odd, odd, QStringLiteral("v"));
    EXPECT_EQ(dm->ReadOption(odd, odd), QStringLiteral("v"));
    EXPECT_TRUE(dm->ReadOption(user, odd).isEmpty());
    // The injected save added no row under the other user's key.
    EXPECT_EQ(StoredValues(user, QStringLiteral("AutoFontSize")).size(), 1);
}

// With the table gone every statement fails. Neither call throws: the read clears its output and
// each call logs one DatabaseOperation event.
TEST_F(SettingsTest, WithoutTheTableReadsAreEmptyAndWritesAreReported) {
    Db().Exec(QStringLiteral("drop table Options"));
    QString value = QStringLiteral("stale");
    EXPECT_NO_THROW(dm->ReadOption(kCommon, QStringLiteral("LastSync"), value));
    EXPECT_TRUE(value.isEmpty());
    EXPECT_NO_THROW(dm->SaveOption(kCommon, QStringLiteral("LastSync"), QStringLiteral("1")));
    const auto events = EventsWithId(EventId::DatabaseOperation);
    ASSERT_EQ(events.size(), 2);
    // Events keep the order of the calls; the first string names the failing method.
    EXPECT_EQ(events[0].strings.value(0), QStringLiteral("function uDataQV.TDM.ReadOption"));
    EXPECT_EQ(events[1].strings.value(0), QStringLiteral("function uDataQV.TDM.SaveOption"));
    for (const auto& e : events) {
        // Every such event carries these exact type and category values and a non-empty second
        // string holding the error text.
        EXPECT_EQ(e.type, 2);
        EXPECT_EQ(e.category, 6);
        EXPECT_EQ(e.strings.size(), 2);
        EXPECT_FALSE(e.strings.value(1).isEmpty());
    }
    EXPECT_FALSE(dm->ALQueryWork.Active());
    // The failed write left no transaction open behind it.
    EXPECT_FALSE(dm->ASQLite3DBd.InTransaction());
}

// SaveOption deletes the old row and inserts the new one in a single transaction, so a failed
// insert also undoes the delete.
TEST_F(SettingsTest, FailedInsertKeepsTheOldValue) {
    dm->SaveOption(kCommon, QStringLiteral("ArjEnd"), QStringLiteral("True"));
    // The delete runs, the insert fails: the transaction is rolled back.
    Db().Exec(QStringLiteral(
        "create trigger refuse before insert on Options begin select raise(abort, 'refused'); end"));
    dm->SaveOption(kCommon, QStringLiteral("ArjEnd"), QStringLiteral("False"));
    // The trigger is dropped so that the read below sees only the state SaveOption left behind.
    Db().Exec(QStringLiteral("drop trigger refuse"));
    EXPECT_EQ(dm->ReadOption(kCommon, QStringLiteral("ArjEnd")), QStringLiteral("True"));
    const auto events = EventsWithId(EventId::DatabaseOperation);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].strings.value(0), QStringLiteral("function uDataQV.TDM.SaveOption"));
    // The reason passed to raise() reaches the event's second string.
    EXPECT_TRUE(events[0].strings.value(1).contains(QLatin1String("refused")));
}

// While a transaction is already open on the connection, SaveOption cannot start its own and
// throws Exception; SQL errors, by contrast, are only logged.
TEST_F(SettingsTest, SaveThrowsOnlyWhenNoTransactionCanStart) {
    platform::sqlite::Transaction open(dm->ASQLite3DBd);
    EXPECT_THROW(dm->SaveOption(kCommon, QStringLiteral("ArjBegin"), QStringLiteral("True")), Exception);
    EXPECT_FALSE(dm->ALQueryWork.Active());
    open.Rollback();
    EXPECT_NO_THROW(dm->SaveOption(kCommon, QStringLiteral("ArjBegin"), QStringLiteral("True")));
    EXPECT_EQ(dm->ReadOption(kCommon, QStringLiteral("ArjBegin")), QStringLiteral("True"));
}

// CloseALL(true) closes the connection; SaveOption and, after a second close, ReadOption each
// reopen it, and the value survives in between.
TEST_F(SettingsTest, ClosedConnectionOpensItself) {
    dm->CloseALL(true);
    dm->SaveOption(kCommon, QStringLiteral("udLeft"), QStringLiteral("-3"));
    EXPECT_TRUE(dm->ASQLite3DBd.IsOpen());
    dm->ASQLite3DBd.Close();
    EXPECT_EQ(dm->ReadOption(kCommon, QStringLiteral("udLeft")), QStringLiteral("-3"));
    EXPECT_TRUE(Events().isEmpty());
}

} // namespace
