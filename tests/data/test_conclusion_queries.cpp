// The list routines of the data module that the pages call: the order of the list by a column,
// refused for anything that is no plain column name, and the whole list shown again after a
// search when its marks cannot be written.

#include "ConclusionQueries.h"
#include "ConclusionRows.h"

#include "uDataQV.h"

#include "Exception.h"
#include "Statement.h"

#include <QList>
#include <QStringList>

using namespace qvtest;

namespace {

// Adds three helpers over the conclusion fixture: three stored conclusions, the ids in ASQM's
// current order, and the pFilter marks read straight from the table.
class ConclusionQueries : public ConclusionFixture {
protected:
    void AddThree() {
        // The second numbers 30, 10 and 20 make ReferenceNo order differ from id order: ascending
        // by ReferenceNo gives ids 2, 3, 1.
        Add(RowWithSerial(1, 30));
        Add(RowWithSerial(2, 10));
        Add(RowWithSerial(3, 20));
    }
    // Walks ASQM from First, so it moves the query's cursor.
    QList<int64_t> Ids() {
        QList<int64_t> ids;
        for (dm->ASQM.First(); !dm->ASQM.Eof(); dm->ASQM.Next())
            ids << dm->ASQM.FieldByName(QStringLiteral("id"))->AsLargeInt();
        return ids;
    }
    QStringList Marks() {
        QStringList marks;
        // A separate statement on the connection sees the stored marks, not ASQM's fetched rows.
        platform::sqlite::Statement s(dm->ASQLite3DBd,
                                      QStringLiteral("select pFilter from mcod order by id"));
        while (s.Step())
            marks << s.ColumnText(0);
        return marks;
    }
};

TEST_F(ConclusionQueries, SortTogglesTheOrderOfOneColumnAndRefusesAnythingButAPlainColumnName) {
    AddThree();
    Show(1);
    const QString byReference = QStringLiteral("select * from mcod order by ReferenceNo");
    SortConclusionList(*dm, QStringLiteral("ReferenceNo"));
    EXPECT_EQ(dm->ASQM.SQL(), byReference);
    EXPECT_EQ(Ids(), QList<int64_t>({2, 3, 1}));
    // Sorting the same column again flips to descending, and a third time back to ascending.
    SortConclusionList(*dm, QStringLiteral("ReferenceNo"));
    EXPECT_EQ(dm->ASQM.SQL(), byReference + QStringLiteral(" desc"));
    EXPECT_EQ(Ids(), QList<int64_t>({1, 3, 2}));
    SortConclusionList(*dm, QStringLiteral("ReferenceNo"));
    EXPECT_EQ(dm->ASQM.SQL(), byReference);
    // Another column starts ascending whatever the order before.
    SortConclusionList(*dm, QStringLiteral("id"));
    EXPECT_EQ(Ids(), QList<int64_t>({1, 2, 3}));

    // Each name here is refused: empty, a leading digit, SQL text, a direction word, a
    // parenthesis, non-Latin letters and a comment; the query must keep the id order of the last
    // valid sort and stay open.
    for (const QString& name :
         {QString(), QStringLiteral("1id"), QStringLiteral("Expert; drop table mcod"),
          QStringLiteral("ReferenceNo desc"), QStringLiteral("id)"), QStringLiteral("(select 1)"),
          QString::fromUtf8("Эксперт"), QStringLiteral("id--")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_THROW(SortConclusionList(*dm, name), Exception);
        EXPECT_EQ(dm->ASQM.SQL(), QStringLiteral("select * from mcod order by id"));
        EXPECT_TRUE(dm->ASQM.Active());
    }
    platform::sqlite::Statement count(dm->ASQLite3DBd, QStringLiteral("select count(*) from mcod"));
    ASSERT_TRUE(count.Step());
    // The table still has its three rows, so the refused text never reached the database.
    EXPECT_EQ(count.ColumnInt64(0), 3);
}

TEST_F(ConclusionQueries, TheWholeListOpensAfterASearchAlsoWhenItsMarksCannotBeCleared) {
    AddThree();
    // Only row 2 is marked, and the trigger aborts any change of pFilter, so ShowWholeList cannot
    // clear the marks.
    dm->ASQLite3DBd.Exec(QStringLiteral("update mcod set pFilter = 'FALSE' where id <> 2"));
    dm->ASQLite3DBd.Exec(QStringLiteral(
        "create trigger keep before update of pFilter on mcod begin select raise(abort, 'locked'); end"));
    dm->ASQM.Close();
    // A search that shows only the one marked row, as the pages leave it.
    dm->ASQM.SetSQL(QStringLiteral("select * from mcod where pFilter = 'TRUE' order by LastDate desc"));
    dm->ASQM.Open();
    ASSERT_EQ(dm->ASQM.RecordCount(), 1);

    ShowWholeList(*dm);
    // The marks are unchanged, yet the list is whole again: three rows under the standard list
    // query.
    EXPECT_EQ(Marks(), QStringList({"FALSE", "TRUE", "FALSE"}));
    EXPECT_EQ(dm->ASQM.SQL(), kConclusionListSql);
    EXPECT_TRUE(dm->ASQM.Active());
    EXPECT_TRUE(dm->ASQD.Active());
    EXPECT_EQ(dm->ASQM.RecordCount(), 3);
    // The list is whole again: nothing more is run.
    dm->ASQLite3DBd.Exec(QStringLiteral("drop trigger keep"));
    ShowWholeList(*dm);
    // With the trigger gone the marks still stay as they are, so the second call did not try to
    // clear them.
    EXPECT_EQ(Marks(), QStringList({"FALSE", "TRUE", "FALSE"}));
}

} // namespace
