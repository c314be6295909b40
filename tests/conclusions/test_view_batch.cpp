// The batch printing of the list: the caption report and every conclusion of the list as a copy
// with the blank's background, in one print job.

#include "ViewFixture.h"

#include "CommonQV.h"
#include "uFormList.h"

#include <QRegularExpression>

namespace qvtest {
namespace {

class ViewBatch : public ViewFixture {
protected:
    void SetUp() override {
        ViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        list = std::make_unique<TFormList>();
        View();
    }
    void TearDown() override {
        list.reset();
        ViewFixture::TearDown();
    }
    // Conclusion id with its own reference number, expertise act and goods rows; LastDate falls
    // with the id, so the list shows the ids in ascending order.
    void AddConclusion(int64_t id, int goods) {
        ConclusionRow row = RowWithSerial(id, id, 7);
        row.LastDate = TestToday() - id;
        Add(row);
        for (int i = 1; i <= goods; ++i)
            AddGoods(id,
                     {QString::number(i), QStringLiteral("Товар%1x%2").arg(id).arg(i), QStringLiteral("1"),
                      QStringLiteral("ящик"), QStringLiteral("1"), QStringLiteral("Счёт")});
        AddExpertise(id, TestToday(), QStringLiteral("АКТ-%1").arg(id));
    }
    QStringList Printed() {
        EXPECT_EQ(Jobs().size(), 1u);
        return Jobs().empty() ? QStringList() : PdfText(PdfWords(Jobs()[0].pdf)).split(QLatin1Char(' '));
    }

    std::unique_ptr<TFormList> list;
};

TEST_F(ViewBatch, PrintsTheCaptionAndEveryConclusionInOneJob) {
    for (int64_t id = 1; id <= 3; ++id)
        AddConclusion(id, id == 2 ? 12 : 1); // conclusion 2 takes two pages
    Show(1);
    list->aReportCertsExecute();
    ASSERT_EQ(Jobs().size(), 1u);
    EXPECT_EQ(Jobs()[0].pageCount, 1 + 1 + 2 + 1);
    const QStringList words = Printed();
    EXPECT_TRUE(words.contains(QStringLiteral("АРМ")));
    // Every conclusion with its own reference number (at the top of its first page and in the
    // footer of each page), its own expertise act (in each footer) and its goods; from the last
    // record of the list to the first.
    QList<qsizetype> firstAt;
    for (int64_t id = 1; id <= 3; ++id) {
        const QString reference = QString::fromLatin1(RowWithSerial(id, id, 7).ReferenceNo);
        const int pages = id == 2 ? 2 : 1;
        EXPECT_EQ(words.count(reference), 1 + pages) << id;
        EXPECT_EQ(words.count(QStringLiteral("АКТ-%1").arg(id)), pages) << id;
        EXPECT_TRUE(words.contains(QStringLiteral("Товар%1x1").arg(id))) << id;
        firstAt << words.indexOf(reference);
    }
    EXPECT_GT(firstAt[0], firstAt[1]);
    EXPECT_GT(firstAt[1], firstAt[2]);
    EXPECT_EQ(Jobs()[0].title, QStringLiteral("Заключения на печать"));
}

TEST_F(ViewBatch, EmptyListPrintsTheCaptionOnly) {
    list->aReportCertsExecute();
    ASSERT_EQ(Jobs().size(), 1u);
    EXPECT_EQ(Jobs()[0].pageCount, 1);
}

TEST_F(ViewBatch, FailingPrinterIsReported) {
    AddConclusion(1, 1);
    Show(1);
    spooler->failNext = [] { throw EReportError(QStringLiteral("printer away")); };
    list->aReportCertsExecute();
    EXPECT_TRUE(Jobs().empty());
    bool logged = false;
    for (const auto& record : EventsWithId(EventId::Error))
        logged = logged || record.strings.join(QLatin1Char(' ')).contains(QStringLiteral("printer away"));
    EXPECT_TRUE(logged);
}

} // namespace
} // namespace qvtest
