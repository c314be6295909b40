// The data module's write of a conclusion from the editor (WriteConclusion): the stored rows it
// replaces, the network lock read inside its transaction, and a failure at any of its steps
// leaving the database as it was.

#include "ConclusionRows.h"

#include "CommonQV.h"
#include "ConclusionWrite.h"
#include "NetLock.h"
#include "uDataQV.h"

#include "Transaction.h"

#include <QProcess>

namespace {

using namespace qvtest;
using namespace InsertParam;

// Takes the network lock for this instance, stores project 1 with one goods row and one act plus
// issued conclusion 2, gives the project two links, then shows it and fills QueryInsM's parameters
// as the editor would.
class ConclusionWriteTest : public ConclusionFixture {
protected:
    void SetUp() override {
        ConclusionFixture::SetUp();
        // WriteConclusion checks this lock and refuses without it, as RefusalsWriteNothing shows.
        ASSERT_TRUE(TakeNetLock(dm->ASQLite3DBd, InstanceGuidText()));
        // A stored project with its goods and act, and an issued conclusion beside it.
        ConclusionRow project = RowWithSerial(1, 1, csProject);
        Add(project);
        InsertGoods(dm->ASQLite3DBd, 1, QString::fromUtf8("старый товар"));
        Db().Exec(QStringLiteral("insert into expertise (idM, de, nume) values (1, 45000, 'А-1')"));
        ConclusionRow issued = RowWithSerial(2, 2, csIssued);
        Add(issued);
        // The links are set on the stored project so the first test can check that a save in place
        // keeps them even though its parameters are cleared.
        Db().Exec(
            QStringLiteral("update mcod set goDuplicate = '4005000077', goTrue = '4005000002' where id = 1"));
        Show(1);
        SetEditFields();
        // What the editor's fields give besides.
        TParams& p = dm->QueryInsM.Params();
        p[pReferenceNo]->SetAsAnsi(project.ReferenceNo);
        p[pLastDate]->SetAsInteger(TestToday());
    }

    // The editor's rows of a save in place of the stored project.
    TConclusionRows EditRows() const {
        TConclusionRows rows;
        rows.editMode = emEdit;
        rows.oldId = 1;
        rows.goods.push_back(
            {Wide("1"), Wide("новый товар"), Wide("2"), Wide("коробка"), Wide("3 кг"), Wide("счёт")});
        rows.goods.push_back(
            {Wide("2"), Wide("второй товар"), QByteArray(), QByteArray(), QByteArray(), QByteArray()});
        rows.acts.push_back({45001, QString::fromUtf8("Б-2")});
        return rows;
    }
    // The text's UTF-16 code units as raw bytes, the form in which the goods fields are compared.
    static QByteArray Wide(const char* utf8) {
        const QString text = QString::fromUtf8(utf8);
        return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    }

    // The whole database as the sqlite3 program dumps it.
    QString Dump() {
        QProcess p;
        p.start(
            QStringLiteral("sqlite3"),
            {QStringLiteral("-batch"), DataDir() + QStringLiteral("/Corvane.sqb"), QStringLiteral(".dump")});
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QString Rows(const QString& sql) {
        return ScalarText(QStringLiteral("select group_concat(r, ' | ') from (") + sql + ")");
    }
};

TEST_F(ConclusionWriteTest, ASaveInPlaceReplacesTheStoredRowsAndKeepsTheProjectsLinks) {
    TParams& p = dm->QueryInsM.Params();
    ASSERT_EQ(p[pId]->AsInteger(), 1);
    p[pStatus]->SetAsInteger(csProject);
    // The parameters carry no links, yet row 1 is expected to keep 4005000077 and 4005000002, so
    // the stored project's links are carried over.
    p[pGoDuplicate]->Clear();
    p[pGoTrue]->Clear();

    ASSERT_EQ(WriteConclusion(*dm, EditRows(), InstanceGuidText()), TConclusionWrite::Written);

    EXPECT_EQ(Rows("select id || ':' || status || ':' || ifnull(goDuplicate, '-') || ':' || ifnull(goTrue, "
                   "'-') as r "
                   "from mcod order by id"),
              "1:6:4005000077:4005000002 | 2:7:-:-");
    // The old goods row is gone; documents has length 8 for the first row because "счёт" is four
    // UTF-16 code units, and 0 for the second, which has none.
    EXPECT_EQ(
        Rows("select idM || ':' || hex(num) || ':' || hex(descriptionGoods) || ':' || length(documents) as r "
             "from dcod order by rowid"),
        "1:" + QString::fromLatin1(Wide("1").toHex().toUpper()) + ":" +
            QString::fromLatin1(Wide("новый товар").toHex().toUpper()) +
            ":8 | 1:" + QString::fromLatin1(Wide("2").toHex().toUpper()) + ":" +
            QString::fromLatin1(Wide("второй товар").toHex().toUpper()) + ":0");
    // The old act 45000 is replaced by the editor's one act.
    EXPECT_EQ(Rows("select idM || ':' || de || ':' || nume as r from expertise"),
              QString::fromUtf8("1:45001:Б-2"));
    // The transaction is over: the next one begins.
    platform::sqlite::Transaction next(dm->ASQLite3DBd);
    next.Rollback();
}

TEST_F(ConclusionWriteTest, AFailureAtAnyStepLeavesTheDatabaseAsItWas) {
    struct Case {
        const char* step;
        const char* trigger; // raises at that step
        bool duplicate;      // the save of a duplicate, which points the issued conclusion to it
    };
    // Each case adds a trigger that aborts at one step; the last case needs the duplicate status,
    // because only a duplicate's save updates the issued conclusion.
    const Case cases[] = {
        {"the old rows' delete", "before delete on expertise", false},
        {"a goods row", "before insert on dcod", false},
        {"an act", "before insert on expertise", false},
        {"the conclusion", "before insert on mcod", false},
        {"the issued conclusion's link", "before update on mcod", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        Db().Exec(QStringLiteral("create trigger refuse ") + QLatin1String(c.trigger) +
                  QStringLiteral(" begin select raise(abort, 'refused here'); end"));
        // The dump is taken after the trigger exists, so it is part of what must stay the same.
        const QString before = Dump();
        TParams& p = dm->QueryInsM.Params();
        p[pStatus]->SetAsInteger(c.duplicate ? csDuplicate : csProject);
        p[pGoTrue]->SetAsAnsi("4005000002");
        try {
            WriteConclusion(*dm, EditRows(), InstanceGuidText());
            ADD_FAILURE() << "the write did not fail";
        } catch (const std::exception& e) {
            // The trigger's message inside the exception shows the failure came from the intended
            // step.
            EXPECT_TRUE(ExceptionMessage(e).contains("refused here")) << ExceptionMessage(e).toStdString();
        }
        EXPECT_EQ(Dump(), before);
        // ALQueryWork is closed after a failure as well.
        EXPECT_FALSE(dm->ALQueryWork.Active());
        // Each case faces only its own trigger.
        Db().Exec(QStringLiteral("drop trigger refuse"));
    }
    // Nothing was left open: the save goes through afterwards.
    dm->QueryInsM.Params()[pStatus]->SetAsInteger(csProject);
    EXPECT_EQ(WriteConclusion(*dm, EditRows(), InstanceGuidText()), TConclusionWrite::Written);
    // Conclusion 1 then has exactly the editor's two goods rows.
    EXPECT_EQ(ScalarText("select count(*) from dcod where idM = 1"), "2");
}

TEST_F(ConclusionWriteTest, RefusalsWriteNothing) {
    struct Case {
        const char* what;
        QString guid;
        uint8_t mode;
        int32_t oldId;
        TConclusionWrite outcome;
    };
    // A different instance's id and an empty id both give NetLockTaken; an oldId of 0 in edit or
    // template mode gives NoStoredId, and each case returns its result without throwing.
    const Case cases[] = {
        {"another instance holds the lock", GuidToText(QUuid::createUuid()), emEdit, 1,
         TConclusionWrite::NetLockTaken},
        {"no lock is held", QString(), emEdit, 1, TConclusionWrite::NetLockTaken},
        {"a save in place without its stored id", InstanceGuidText(), emEdit, 0,
         TConclusionWrite::NoStoredId},
        {"a template without its stored id", InstanceGuidText(), emTemplate, 0, TConclusionWrite::NoStoredId},
    };
    const QString before = Dump();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TConclusionRows rows = EditRows();
        rows.editMode = c.mode;
        rows.oldId = c.oldId;
        EXPECT_EQ(WriteConclusion(*dm, rows, c.guid), c.outcome);
        EXPECT_EQ(Dump(), before);
        // Beginning a new transaction after each refusal shows that none was left open.
        platform::sqlite::Transaction next(dm->ASQLite3DBd);
        next.Rollback();
    }
}

TEST_F(ConclusionWriteTest, OnlyAStoredProjectIsReplaced) {
    const QString before = Dump();
    TConclusionRows rows = EditRows();
    // The write is pointed at the issued conclusion, which is no project; it must throw and leave
    // the dump unchanged.
    rows.oldId = 2; // the issued conclusion
    dm->QueryInsM.Params()[pId]->SetAsInteger(2);
    EXPECT_THROW(WriteConclusion(*dm, rows, InstanceGuidText()), std::exception);
    EXPECT_EQ(Dump(), before);
}

} // namespace
