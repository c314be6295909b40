// The insert record of a conclusion: QueryInsM, QueryInsD and QueryInsExpertise.

#include "DataFixture.h"

#include "CommonQV.h"
#include "uDataQV.h"

#include "Clock.h"
#include "Statement.h"
#include "Transaction.h"

using platform::sqlite::Statement;

namespace {

// Fixture whose Open writes the files the data module reads at opening and then creates it, so
// each test starts from a freshly prepared insert record; dm stays null until Open runs.
class InsertRecordTest : public qvtest::DataFixture {
protected:
    // The user name is set before OpenDM because opening fills the author parameter from it, as
    // ParametersInTheirOrder checks through p[7].
    void Open(const QString& user) {
        CurrentUserName = user;
        WriteIdentity();
        WritePackage();
        dm = OpenDM();
        ASSERT_FALSE(BlockedMode);
    }
    // The data module is released first, so it is destroyed before the base fixture's own teardown
    // runs.
    void TearDown() override {
        dm.reset();
        DataFixture::TearDown();
    }
    // Collects parameter names by index, so comparing the result with a QStringList checks both
    // the names and their order.
    QStringList Names(const TSQLiteQuery& query) {
        QStringList names;
        for (int i = 0; i < query.Params().Count(); ++i)
            names << query.Params()[i]->Name();
        return names;
    }
    // Owned data module of the test, created by Open.
    std::unique_ptr<TDM> dm;
};

TEST_F(InsertRecordTest, ParametersInTheirOrder) {
    Open(QStringLiteral("Петров"));
    QStringList m = {"id",          "status",        "PaperNo",         "ReferenceNo", "GNum",
                     "NumNum",      "DateIssued",    "Expert",          "declarant",   "address",
                     "supportInfo", "declaratorFio", "declarationDate", "VrkName",     "Fio10",
                     "Date10",      "modifiedDate",  "modifierExpert",  "comment",     "goDuplicate",
                     "goInstead",   "goCancel",      "goTrue",          "LastDate"};
    // The 24 named parameters plus fSize1..fSize10 give the 34 asserted next.
    for (int i = 1; i <= 10; ++i)
        m << QStringLiteral("fSize%1").arg(i);
    // ASSERT rather than EXPECT, so the index loops below, which reach index 33, never run on a
    // shorter list.
    ASSERT_EQ(dm->QueryInsM.Params().Count(), 34);
    EXPECT_EQ(Names(dm->QueryInsM), m);
    EXPECT_EQ(Names(dm->QueryInsD), (QStringList{"idM", "num", "descriptionGoods", "count6Goods",
                                                 "package6Goods", "countGoods", "documents"}));
    EXPECT_EQ(Names(dm->QueryInsExpertise), (QStringList{"idM", "de", "nume"}));

    // Kinds: integer, 8-bit text, wide (BLOB).
    const auto& p = dm->QueryInsM.Params();
    // Indices 24 and 33 are fSize1 and fSize10; fSize2..fSize9 (indices 25..32) are not checked
    // for their kind.
    for (const int i : {0, 1, 2, 4, 5, 6, 12, 15, 16, 23, 24, 33})
        EXPECT_EQ(p[i]->DataType(), ftInteger) << i;
    for (const int i : {3, 7, 11, 14, 17, 19, 20, 21, 22})
        EXPECT_EQ(p[i]->DataType(), ftString) << i;
    for (const int i : {8, 9, 10, 13, 18})
        EXPECT_EQ(p[i]->DataType(), ftBlob) << i;

    // Day of issue and author are filled; everything else is unbound.
    EXPECT_EQ(p[6]->Value().ToVariant().typeId(), QMetaType::LongLong);
    // DateIssued is bound at opening to today's day number, held as a 64-bit integer.
    EXPECT_EQ(p[6]->AsInteger(), platform::TodayDayNumber());
    EXPECT_EQ(p[7]->AsBytes(), QByteArray("\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2")); // Петров
    // The 34 parameters minus the two checked above leave 32 that must be null.
    for (int i = 0; i < 34; ++i)
        if (i != 6 && i != 7) {
            EXPECT_TRUE(p[i]->IsNull()) << i;
        }
    for (int i = 0; i < dm->QueryInsD.Params().Count(); ++i)
        EXPECT_TRUE(dm->QueryInsD.Params()[i]->IsNull());
}

TEST_F(InsertRecordTest, InsertedRowCarriesTheMarkAndLeavesReservedColumnsEmpty) {
    Open(QStringLiteral("Сидорова"));
    auto& p = dm->QueryInsM.Params();
    p[0]->SetAsInteger(5);
    p[1]->SetAsInteger(6);
    p[2]->SetAsInteger(1234567);
    p[3]->SetAsString(QStringLiteral("4005000017"));
    p[4]->SetAsInteger(4);
    p[5]->SetAsInteger(17);
    p[8]->SetAsWide(QStringLiteral("ООО «Ромашка»"));
    // An empty wide value is still bound: the row stores an empty blob, whose hex is empty while
    // typeof stays blob, unlike the never-set fSize1, which reads null.
    p[9]->SetAsWide(QString());
    // Wide values are stored as UTF-16LE bytes: "Ab" becomes 41 00 62 00, read back below as hex
    // 41006200.
    p[18]->SetAsWide(QStringLiteral("Ab"));
    p[23]->SetAsInteger(45366);
    p[33]->SetAsInteger(11);
    {
        // All four inserts run in one transaction, committed explicitly before the checks read the
        // tables.
        platform::sqlite::Transaction transaction(dm->ASQLite3DBd);
        dm->QueryInsM.ExecSQL();
        // Parameters keep their values: a second row needs only a new id.
        p[0]->SetAsInteger(6);
        dm->QueryInsM.ExecSQL();
        auto& d = dm->QueryInsD.Params();
        d[0]->SetAsInteger(5);
        // Indices 1..6 get g1..g6, so num holds "g1" (hex 67003100) and documents holds "g6" (hex
        // 67003600).
        for (int i = 1; i < 7; ++i)
            d[i]->SetAsWide(QStringLiteral("g%1").arg(i));
        dm->QueryInsD.ExecSQL();
        auto& e = dm->QueryInsExpertise.Params();
        e[0]->SetAsInteger(5);
        e[1]->SetAsInteger(45300);
        // Bound as 8-bit text, the value comes back from expertise with typeof text and unchanged.
        e[2]->SetAsString(QStringLiteral("№ 12/в"));
        dm->QueryInsExpertise.ExecSQL();
        transaction.Commit();
    }

    // pFilter, expDate, expNumber and RefNumCC have no parameter; they show what the insert
    // statement itself writes into the row.
    Statement row(
        Db(),
        QStringLiteral(
            "select typeof(pFilter), pFilter, typeof(expDate), typeof(expNumber), typeof(RefNumCC), "
            "typeof(Expert), hex(Expert), DateIssued, typeof(declarant), hex(address), typeof(address), "
            "hex(comment), ReferenceNo, typeof(ReferenceNo), fSize10, typeof(fSize1), status "
            "from mcod where id = 5"));
    ASSERT_TRUE(row.Step());
    EXPECT_EQ(row.ColumnText(0), QStringLiteral("text"));
    // pFilter holds the text TRUE though no parameter sets it: this is the mark named in the
    // test's title.
    EXPECT_EQ(row.ColumnText(1), QStringLiteral("TRUE"));
    EXPECT_EQ(row.ColumnText(2), QStringLiteral("null"));
    EXPECT_EQ(row.ColumnText(3), QStringLiteral("null"));
    EXPECT_EQ(row.ColumnText(4), QStringLiteral("null"));
    EXPECT_EQ(row.ColumnText(5), QStringLiteral("text"));
    EXPECT_EQ(row.ColumnText(6), QStringLiteral("D0A1D0B8D0B4D0BED180D0BED0B2D0B0")); // Сидорова in UTF-8
    EXPECT_EQ(row.ColumnInt64(7), platform::TodayDayNumber());
    EXPECT_EQ(row.ColumnText(8), QStringLiteral("blob"));
    EXPECT_EQ(row.ColumnText(9), QString());
    EXPECT_EQ(row.ColumnText(10), QStringLiteral("blob"));
    EXPECT_EQ(row.ColumnText(11), QStringLiteral("41006200"));
    EXPECT_EQ(row.ColumnText(12), QStringLiteral("4005000017"));
    EXPECT_EQ(row.ColumnText(13), QStringLiteral("text"));
    EXPECT_EQ(row.ColumnInt64(14), 11);
    // fSize1 was never bound and reads null, while fSize10 holds the 11 given through p[33].
    EXPECT_EQ(row.ColumnText(15), QStringLiteral("null"));
    EXPECT_EQ(row.ColumnInt64(16), 6);
    EXPECT_EQ(ScalarText(QStringLiteral("select count(*) from mcod")), QStringLiteral("2"));

    // The author compares equal to the UTF-8 form of the current user.
    Statement mine(Db(), QStringLiteral("select count(*) from mcod where Expert = ?1"));
    // Binding the user's UTF-8 bytes matches both rows, ids 5 and 6, since Expert is stored as
    // text of the same bytes.
    mine.BindUtf8(1, CurrentUserName.toUtf8());
    ASSERT_TRUE(mine.Step());
    EXPECT_EQ(mine.ColumnInt64(0), 2);

    // The wide detail columns come back as UTF-16LE hex, and idM keeps integer storage.
    EXPECT_EQ(ScalarText(
                  QStringLiteral("select hex(num) || '|' || hex(documents) || '|' || typeof(idM) from dcod")),
              QStringLiteral("67003100|67003600|integer"));
    EXPECT_EQ(ScalarText(QStringLiteral(
                  "select idM || '|' || de || '|' || typeof(nume) || '|' || nume from expertise")),
              QStringLiteral("5|45300|text|№ 12/в"));
}

TEST_F(InsertRecordTest, EveryOpeningPreparesTheRecordAfresh) {
    Open(QStringLiteral("unknown"));
    dm->QueryInsM.Params()[0]->SetAsInteger(99);
    CurrentUserName = QStringLiteral("Ёжиков");
    // The clock moves two days after opening and the user changes, so values left over from
    // opening would not match the checks below.
    clock.Set(qvtest::FixedNow().addDays(2));
    dm->SupportInsert();
    // The id set before SupportInsert is cleared again.
    EXPECT_TRUE(dm->QueryInsM.Params()[0]->IsNull());
    EXPECT_EQ(dm->QueryInsM.Params()[6]->AsInteger(), platform::TodayDayNumber());
    EXPECT_EQ(dm->QueryInsM.Params()[7]->AsString(), QStringLiteral("Ёжиков"));
    // Preparing again keeps 34 parameters instead of adding to them.
    EXPECT_EQ(dm->QueryInsM.Params().Count(), 34);
    EXPECT_TRUE(EventsWithId(EventId::Error).isEmpty());
}

} // namespace
