// The goods descriptions read conclusion after conclusion by one prepared statement
// (TGoodsDescriptions): each conclusion's own rows, in the goods query's order, also when the
// reader goes back to a conclusion read before.

#include "ConclusionRows.h"

#include "GoodsDescriptions.h"
#include "uDataQV.h"

#include "DBPalvaro.h"

#include "Exception.h"

namespace {

using namespace qvtest;

class GoodsDescriptionsTest : public ConclusionFixture {
protected:
    void SetUp() override {
        ConclusionFixture::SetUp();
        for (int64_t id : {1, 2, 3})
            Add(RowWithSerial(id, id));
        // Conclusion 1's rows stored apart from one another, conclusion 3's between them.
        InsertGoods(dm->ASQLite3DBd, 1, QString::fromUtf8("Станок токарный"));
        InsertGoods(dm->ASQLite3DBd, 3, QString::fromUtf8("Сталь листовая"));
        InsertGoods(dm->ASQLite3DBd, 1, QString::fromUtf8("Станок фрезерный"));
        InsertGoods(dm->ASQLite3DBd, 1, QString());
        InsertGoods(dm->ASQLite3DBd, 1, QString::fromUtf8("Запасные части «А»"));
    }

    // The descriptions as the goods query dm.ASQD gives them with the list on the conclusion id.
    QStringList FromGoodsQuery(int64_t id) {
        Show(id);
        QStringList descriptions;
        for (dm->ASQD.First(); !dm->ASQD.Eof(); dm->ASQD.Next())
            descriptions.append(GetBlobAsWide(dm->ASQD.FieldByName(QStringLiteral("descriptionGoods"))));
        return descriptions;
    }
};

TEST_F(GoodsDescriptionsTest, EachConclusionGetsItsOwnRowsInTheGoodsQuerysOrder) {
    const struct {
        int64_t id;
        QStringList expected;
    } cases[] = {
        {1,
         {QString::fromUtf8("Станок токарный"), QString::fromUtf8("Станок фрезерный"), QString(),
          QString::fromUtf8("Запасные части «А»")}},
        {2, {}},
        {3, {QString::fromUtf8("Сталь листовая")}},
        {1,
         {QString::fromUtf8("Станок токарный"), QString::fromUtf8("Станок фрезерный"), QString(),
          QString::fromUtf8("Запасные части «А»")}},
    };
    TGoodsDescriptions goods(*dm);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const QStringList read = goods.Of(c.id);
        EXPECT_EQ(read, c.expected);
        EXPECT_EQ(read, FromGoodsQuery(c.id));
    }
    EXPECT_TRUE(goods.Of(99).isEmpty()); // no such conclusion
}

TEST_F(GoodsDescriptionsTest, AMissingTableFailsWhenTheReaderIsMade) {
    dm->ASQLite3DBd.Exec(QStringLiteral("drop table dcod"));
    EXPECT_THROW(TGoodsDescriptions{*dm}, Exception);
}

} // namespace
