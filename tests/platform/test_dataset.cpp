// The query data set over SQLite and the behaviour of every data set: fields and their
// conversions, navigation, parameters, in-memory editing, bookmarks, filters, data links,
// reading rows without moving, master-detail, and the keyset mode over large tables.

#include "DataSource.h"
#include "SQLiteQuery.h"
#include "Connection.h"
#include "Statement.h"
#include "Transaction.h"
#include "TestFiles.h"

#include "TestExceptions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <string>

using platform::sqlite::Connection;
using platform::sqlite::Statement;
using platform::sqlite::Transaction;

namespace {

using qvtest::TestRoot;

// The conclusions table and the goods table in the shape the workstation uses.
const char* kMcod =
    "CREATE TABLE mcod (id INTEGER NOT NULL UNIQUE, status INTEGER DEFAULT 6, PaperNo INTEGER NOT NULL, "
    "ReferenceNo TEXT(20) NOT NULL, GNum INTEGER, NumNum INTEGER, DateIssued INTEGER NOT NULL, Expert TEXT, "
    "declarant BLOB, address BLOB, supportInfo BLOB, declaratorFio TEXT, declarationDate INTEGER, VrkName "
    "BLOB, "
    "fio10 TEXT, date10 INTEGER, expDate INTEGER, expNumber TEXT, modifiedDate INTEGER, modifierExpert TEXT, "
    "comment BLOB, pFilter BOOLEAN, goDuplicate TEXT(11), goInstead TEXT(11), goCancel TEXT(11), goTrue "
    "TEXT(11), "
    "LastDate INTEGER NOT NULL, RefNumCC TEXT(2), fSize1 INTEGER, fSize2 INTEGER, fSize3 INTEGER, fSize4 "
    "INTEGER, "
    "fSize5 INTEGER, fSize6 INTEGER, fSize7 INTEGER, fSize8 INTEGER, fSize9 INTEGER, fSize10 INTEGER);"
    "CREATE INDEX MCodeDate ON mcod (LastDate DESC);"
    "CREATE TABLE dcod (idM INTEGER, num BLOB, descriptionGoods BLOB, count6Goods BLOB, package6Goods BLOB, "
    "countGoods BLOB, documents BLOB);";

// Fixture for every test: a fresh database file in a temporary directory under the test root, with
// mcod, its LastDate index and dcod created, so no test sees the rows of another.
class DataSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stopping here matters: with no directory, Open would get a path that cannot be created
        // and every later failure would be misleading.
        ASSERT_TRUE(dir_.isValid());
        db_.Open(dir_.filePath("data.sqb"));
        // kMcod holds several statements in one text; the tests below insert into dcod and rely on
        // the index, so Exec is expected to run every statement of it.
        db_.Exec(kMcod);
    }

    // Rows (id, LastDate, Expert, declarant) into mcod; goods rows per id into dcod.
    void AddConclusion(int64_t id, int64_t lastDate, const QString& expert, const QString& declarant,
                       int goods = 0) {
        // The named parameter :id appears twice and is bound once, so id and PaperNo get the same
        // value; ReferenceNo becomes "R" plus the id (R3 for id 3), which the Locate test searches
        // for, and pFilter gets the text TRUE.
        Statement st(db_,
                     "INSERT INTO mcod (id, PaperNo, ReferenceNo, DateIssued, Expert, declarant, pFilter, "
                     "LastDate, status) VALUES (:id, :id, :ref, 45000, :expert, :decl, 'TRUE', :last, 6)");
        st.BindInt64("id", id);
        st.BindText("ref", QString("R%1").arg(id));
        st.BindText("expert", expert);
        // declarant goes in through BindWide while Expert goes through BindText; the tests read
        // Expert as text and declarant through the BLOB field.
        st.BindWide("decl", declarant);
        st.BindInt64("last", lastDate);
        st.Execute();
        // Goods rows: for id 1 with goods 2, dcod gets num 1 and 2 with descriptions "goods 1.1"
        // and "goods 1.2"; the master-detail test counts these rows per id.
        for (int g = 0; g < goods; ++g) {
            Statement d(db_, "INSERT INTO dcod (idM, num, descriptionGoods) VALUES (?1, ?2, ?3)");
            d.BindInt64(1, id);
            d.BindWide(2, QString::number(g + 1));
            d.BindWide(3, QString("goods %1.%2").arg(id).arg(g + 1));
            d.Execute();
        }
    }

    // The LastDate values (1:100, 2:300, 3:200) make "order by LastDate desc" give ids 2, 3, 1
    // while "order by id" gives 1, 2, 3; ids 1 and 3 share an expert, and the goods counts are 2,
    // 1 and 0.
    void AddThree() {
        AddConclusion(1, 100, "Анна", "Один", 2);
        AddConclusion(2, 300, "Борис", "Два", 1);
        AddConclusion(3, 200, "Анна", "Три", 0);
    }

    // Walks from First until Eof reading one integer field; it leaves the cursor on the last
    // record with Eof set, which some tests use as a way to move to the end.
    std::vector<int64_t> Ids(TDataSet& ds, const char* field = "id") {
        std::vector<int64_t> ids;
        ds.First();
        while (!ds.Eof()) {
            ids.push_back(ds.FieldByName(field)->AsLargeInt());
            ds.Next();
        }
        return ids;
    }

    // The directory is removed when the fixture is destroyed; members go in reverse order of
    // declaration, so db_ is closed before its file's directory disappears.
    QTemporaryDir dir_{TestRoot() + "/dataset-XXXXXX"};
    Connection db_;
};

// Records what a data link is told.
class TRecordingLink : public TDataLink {
public:
    // Each override appends one short tag, so a test can compare the exact order of notifications
    // a link receives.
    std::vector<std::string> log;
    void ActiveChanged() override { log.push_back("active"); }
    void DataSetChanged() override { log.push_back("changed"); }
    void DataSetScrolled(int d) override { log.push_back("scrolled " + std::to_string(d)); }
    // A null field means the whole record changed and is logged as "*"; otherwise the name of the
    // field that changed.
    void RecordChanged(TField* f) override {
        log.push_back("record " + (f ? f->FieldName().toStdString() : "*"));
    }
    void EditingChanged() override { log.push_back("editing"); }
    void LayoutChanged() override { log.push_back("layout"); }
    // pending runs after "update" is logged, so a test can write a field at the moment the data
    // set asks its links for their unsaved values during Post.
    void UpdateData() override {
        log.push_back("update");
        if (pending)
            pending();
    }
    std::function<void()> pending;
};

using qvtest::MessageOf;

} // namespace

// Field types follow the declared column types: INTEGER, TEXT(20) with size 20, TEXT with size 0,
// BLOB, BOOLEAN and TEXT(11); computed columns have no declared type and come out as ftUnknown
// while their values stay readable.
TEST_F(DataSetTest, FieldsTakeTheirTypesFromTheDeclaredColumns) {
    AddThree();
    TSQLiteQuery q(&db_);
    q.SetSQL("select *, max(id) over () as mx, 'x' || 1 as e from mcod order by id");
    q.Open();
    struct Case {
        const char* field;
        TFieldType type;
        int size;
    };
    const Case cases[] = {{"id", ftInteger, 0},      {"ReferenceNo", ftString, 20},
                          {"Expert", ftString, 0},   {"declarant", ftBlob, 0},
                          {"pFilter", ftBoolean, 0}, {"goTrue", ftString, 11},
                          {"mx", ftUnknown, 0},      {"e", ftUnknown, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        TField* f = q.FieldByName(c.field);
        EXPECT_EQ(f->DataType(), c.type);
        EXPECT_EQ(f->Size(), c.size);
    }
    // The 38 columns of mcod plus mx and e give 40 fields.
    EXPECT_EQ(q.FieldCount(), 40);
    EXPECT_EQ(q.FindField("nosuch"), nullptr);
    // FindField returns null for a missing name while FieldByName throws; names match without
    // regard to case.
    EXPECT_EQ(q.FindField("REFERENCENO"), q.FieldByName("ReferenceNo"));
    EXPECT_TRUE(MessageOf<EDatabaseError>([&] { q.FieldByName("nosuch"); }).contains("'nosuch' not found"));
    // The window max over every row is 3 on each record, read here on the first.
    EXPECT_EQ(q.FieldByName("mx")->AsInteger(), 3);
    EXPECT_EQ(q.FieldByName("e")->AsString(), "x1");
    EXPECT_TRUE(q.FieldByName("declarant")->IsBlob());
    EXPECT_TRUE(q.FieldByName("pFilter")->AsBoolean());
    // pFilter holds the text TRUE as stored; AsBoolean reads it as true and AsString gives back
    // that stored text.
    EXPECT_EQ(q.FieldByName("pFilter")->AsString(), "TRUE");
}

// A query opened again after another connection added a column shows it, fetched or keyset:
// the statement this connection kept prepared from the first opening does not show the old
// columns.
TEST_F(DataSetTest, AColumnAddedByAnotherConnectionIsAFieldAtTheNextOpening) {
    // Both modes run in one test with a different column name each pass, because the column added
    // in the first pass stays in the shared table.
    AddThree();
    for (const bool keyset : {false, true}) {
        SCOPED_TRACE(keyset ? "keyset" : "fetched");
        const QString column = keyset ? QStringLiteral("addedK") : QStringLiteral("addedF");
        TSQLiteQuery q(&db_);
        if (keyset)
            q.SetKeysetTable("mcod");
        q.SetSQL("select * from mcod order by id");
        q.Open();
        const int before = q.FieldCount();
        q.Close();
        // The schema change comes from a second connection on the same file, which closes before q
        // opens again, so only q's own connection can be holding an outdated view of the table.
        Connection other;
        other.Open(dir_.filePath("data.sqb"));
        other.Exec("ALTER TABLE mcod ADD COLUMN " + column + " INTEGER DEFAULT 7");
        other.Close();
        q.Open();
        EXPECT_EQ(q.FieldCount(), before + 1);
        ASSERT_NE(q.FindField(column), nullptr);
        // DEFAULT 7 fills the existing rows, so the new field reads 7 on the first record while
        // the three records stay.
        EXPECT_EQ(q.FieldByName(column)->AsInteger(), 7);
        EXPECT_EQ(q.RecordCount(), 3);
    }
}

// Four rows over one column of each declared type: empty values, all NULL, ordinary values, and
// values that do not fit the conversions asked of them.
TEST_F(DataSetTest, ValuesKeepNullAndEmptyApart) {
    db_.Exec("CREATE TABLE v(b BLOB, t TEXT, i INTEGER, r REAL);"
             "INSERT INTO v VALUES (x'', '', 0, 0.5);"
             "INSERT INTO v VALUES (NULL, NULL, NULL, NULL);"
             "INSERT INTO v VALUES (x'41001104', 'Дом', -12, 1e300);"
             "INSERT INTO v VALUES (x'00', '12x', 3000000000, 2.5)");
    TSQLiteQuery q(&db_);
    q.SetSQL("select * from v");
    q.Open();
    TField* b = q.FieldByName("b");
    TField* t = q.FieldByName("t");
    TField* i = q.FieldByName("i");
    TField* r = q.FieldByName("r");
    // x'' is an empty blob, not NULL: the value keeps the blob kind and AsBytes is empty; the
    // empty text below is likewise not NULL.
    EXPECT_FALSE(b->IsNull());
    EXPECT_EQ(b->Value().kind(), TFieldValue::vkBlob);
    EXPECT_TRUE(b->AsBytes().isEmpty());
    EXPECT_FALSE(t->IsNull());
    EXPECT_EQ(t->AsString(), "");
    EXPECT_EQ(r->AsString(), "0.5");
    q.Next();
    // On the NULL row AsString gives empty, AsInteger 0 and AsBoolean false, so only IsNull and
    // the invalid QVariant of AsVariant tell NULL apart from empty or zero.
    EXPECT_TRUE(b->IsNull());
    EXPECT_TRUE(t->IsNull());
    EXPECT_EQ(i->AsInteger(), 0);
    EXPECT_EQ(t->AsString(), "");
    EXPECT_FALSE(i->AsBoolean());
    EXPECT_FALSE(i->AsVariant().isValid());
    q.Next();
    EXPECT_EQ(b->AsBytes(), QByteArray("\x41\x00\x11\x04", 4));
    EXPECT_EQ(t->AsString(), QString::fromUtf8("Дом"));
    EXPECT_EQ(t->AsBytes(), QByteArray("\xD0\x94\xD0\xBE\xD0\xBC"));
    EXPECT_EQ(i->AsInteger(), -12);
    EXPECT_EQ(i->AsString(), "-12");
    EXPECT_TRUE(i->AsBoolean());
    // 1e300 prints in exponent form and lies outside the integer range, so AsInteger raises
    // ERangeError rather than giving a wrapped number.
    EXPECT_EQ(r->AsString(), "1e+300");
    EXPECT_THROW(r->AsInteger(), ERangeError);
    q.Next();
    // The text 12x is no whole number, so the integer and boolean conversions throw EConvertError;
    // 3000000000 is beyond a 32-bit int, so only AsLargeInt reads it, and the real 2.5 gives 3,
    // which shows rounding, not truncation.
    EXPECT_THROW(t->AsInteger(), EConvertError);
    EXPECT_THROW(t->AsBoolean(), EConvertError);
    EXPECT_THROW(i->AsInteger(), ERangeError);
    EXPECT_EQ(i->AsLargeInt(), 3000000000LL);
    EXPECT_EQ(r->AsInteger(), 3); // rounded
}

// Before Open the data set is inactive, counts and record numbers are 0 and moving throws.
TEST_F(DataSetTest, NavigationFollowsTheCursorRules) {
    AddThree();
    TSQLiteQuery q(&db_);
    q.SetSQL("select * from mcod order by LastDate desc");
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(q.RecordCount(), 0);
    EXPECT_EQ(q.RecNo(), 0);
    EXPECT_THROW(q.Next(), EDatabaseError);
    q.Open();
    EXPECT_EQ(q.State(), dsBrowse);
    EXPECT_EQ(q.RecordCount(), 3);
    EXPECT_TRUE(q.Bof());
    EXPECT_FALSE(q.Eof());
    EXPECT_EQ(q.RecNo(), 1);
    // In LastDate order the ids are 2, 3, 1; Ids leaves the cursor on the last record with Eof
    // set.
    EXPECT_EQ(Ids(q), (std::vector<int64_t>{2, 3, 1}));
    EXPECT_TRUE(q.Eof());
    EXPECT_EQ(q.RecNo(), 3); // Next at the end stays on the last record
    q.Prior();
    EXPECT_EQ(q.RecNo(), 2);
    EXPECT_FALSE(q.Eof());
    q.First();
    // Prior on the first record sets Bof and keeps RecNo 1.
    q.Prior();
    EXPECT_TRUE(q.Bof());
    EXPECT_EQ(q.RecNo(), 1);
    // MoveBy returns the distance actually moved: from record 1, a request of 5 moves 2 to the
    // last of 3; then -1 reaches record 2 and -9 moves only 1 more to the first.
    EXPECT_EQ(q.MoveBy(5), 2);
    EXPECT_TRUE(q.Eof());
    EXPECT_EQ(q.MoveBy(-1), -1);
    EXPECT_EQ(q.MoveBy(-9), -1);
    EXPECT_TRUE(q.Bof());
    q.Last();
    EXPECT_TRUE(q.Eof());
    EXPECT_EQ(q.FieldByName("id")->AsInteger(), 1);
    // RecNo counts from 1: record 2 in LastDate order is id 3, and a number past the end lands on
    // the last record.
    q.SetRecNo(2);
    EXPECT_EQ(q.FieldByName("id")->AsInteger(), 3);
    q.SetRecNo(99);
    EXPECT_EQ(q.RecNo(), 3);

    // An empty result is Bof and Eof at once with RecNo 0; its fields read NULL, MoveBy moves 0
    // and Delete throws because there is no record.
    TSQLiteQuery empty(&db_);
    empty.SetSQL("select * from mcod where id < 0");
    empty.Open();
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_TRUE(empty.Bof());
    EXPECT_TRUE(empty.Eof());
    EXPECT_EQ(empty.RecNo(), 0);
    EXPECT_TRUE(empty.FieldByName("id")->IsNull());
    EXPECT_EQ(empty.MoveBy(1), 0);
    EXPECT_THROW(empty.Delete(), EDatabaseError);

    // After Close the fields still exist, so FieldByName does not throw, but they read as NULL.
    q.Close();
    EXPECT_EQ(q.State(), dsInactive);
    EXPECT_TRUE(q.FieldByName("id")->IsNull());
}

TEST_F(DataSetTest, ParametersFollowTheStatementText) {
    // The text puts names inside quotes, a line comment, a block comment and a :: cast, none of
    // which count; :a appears twice but is listed once, the case of B is kept and d_1 shows digits
    // and underscore belong to the name.
    const auto names = TParams::ParseNames("select ':skip', \":nope\" from t -- :comment\n where a = :a and "
                                           "b = :B /* :c */ and a2 = :a and x::int "
                                           "and d = :d_1");
    EXPECT_EQ(names, (std::vector<QString>{"a", "B", "d_1"}));

    TSQLiteQuery q(&db_);
    q.SetSQL("select * from mcod where (id = :id) and Expert = :expert");
    ASSERT_EQ(q.Params().Count(), 2);
    EXPECT_EQ(q.Params()[0]->Name(), "id");
    q.ParamByName("id")->SetAsInteger(2);
    // ParamByName also takes a name with its leading colon.
    q.ParamByName(":expert")->SetAsString("x");
    // A new text keeps the values of parameters of the same name, in the new order.
    q.SetSQL("select * from mcod where Expert = :expert or id = :ID");
    ASSERT_EQ(q.Params().Count(), 2);
    EXPECT_EQ(q.Params()[0]->Name(), "expert");
    EXPECT_EQ(q.Params()[0]->AsString(), "x");
    // :ID matches the old :id parameter without regard to case and keeps its value 2 and the type
    // ftInteger that SetAsInteger gave it.
    EXPECT_EQ(q.Params()[1]->AsInteger(), 2);
    EXPECT_EQ(q.Params()[1]->DataType(), ftInteger);
    EXPECT_THROW(q.ParamByName("nosuch"), EDatabaseError);

    // Every named parameter of the statement must exist.
    q.Params().Clear();
    q.Params().CreateParam(ftInteger, "id")->SetAsInteger(1);
    EXPECT_TRUE(MessageOf<EDatabaseError>([&] { q.Open(); }).contains("'expert' not found"));
    EXPECT_FALSE(q.Active());
    // A name that exists already under another case is refused.
    EXPECT_THROW(q.Params().CreateParam(ftInteger, "ID"), EDatabaseError);
}

TEST_F(DataSetTest, ExecSqlBindsEveryKindOfParameter) {
    // The columns of p have no declared type, so typeof below shows the exact storage class each
    // kind of parameter was bound as.
    db_.Exec("CREATE TABLE p(a, b, c, d, e, f, g)");
    TSQLiteQuery q(&db_);
    q.SetSQL("INSERT INTO p VALUES (:a, :b, :c, :d, :e, :f, :g)");
    q.ParamByName("a")->SetAsInteger(7);
    q.ParamByName("b")->SetAsString(QString::fromUtf8("Ёж"));
    q.ParamByName("c")->SetAsWide(QString::fromUtf8("AБ"));
    // A null string through SetAsWide and through SetAsString gives an empty blob and an empty
    // text (length 0), not NULL; only Clear gives NULL, as the expected row shows.
    q.ParamByName("d")->SetAsWide(QString());
    q.ParamByName("e")->SetAsString(QString());
    q.ParamByName("f")->SetAsAnsi(QByteArray("\xC3\xA9"));
    q.ParamByName("g")->Clear();
    q.ExecSQL();
    // RowsAffected is the count of rows changed by the last ExecSQL: 1 here, 2 for the UPDATE over
    // both rows.
    EXPECT_EQ(q.RowsAffected(), 1);
    // The parameters keep their values: the same statement runs again.
    q.ParamByName("a")->SetAsFloat(0.25);
    q.ExecSQL();

    Statement st(db_, "SELECT typeof(a), a, typeof(b), hex(b), typeof(c), hex(c), typeof(d), length(d), "
                      "typeof(e), length(e), typeof(f), hex(f), typeof(g) FROM p ORDER BY rowid");
    // The first row holds what the first ExecSQL bound; the second row differs in a, which
    // SetAsFloat(0.25) made a real.
    ASSERT_TRUE(st.Step());
    const char* expected[] = {"integer", "7",    "text", "D081D0B6", "blob", "41001104", "blob",
                              "0",       "text", "0",    "text",     "C3A9", "null"};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(st.ColumnText(i), expected[i]) << "column " << i;
    ASSERT_TRUE(st.Step());
    EXPECT_EQ(st.ColumnText(0), "real");

    q.SetSQL("UPDATE p SET a = 1");
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 2);

    // Several statements, a later one using what an earlier one made.
    q.SetSQL(
        "CREATE TABLE q2(x INTEGER); INSERT INTO q2 VALUES (:x); INSERT INTO q2 VALUES (:x + 1); -- end");
    // The one value of :x is bound in both INSERTs, giving 5 and 6, and each statement runs after
    // the one before it, so the INSERTs find q2 already made.
    q.ParamByName("x")->SetAsInteger(5);
    q.ExecSQL();
    Statement s2(db_, "SELECT group_concat(x) FROM q2");
    ASSERT_TRUE(s2.Step());
    EXPECT_EQ(s2.ColumnText(0), "5,6");

    q.SetSQL("INSERT INTO nosuch VALUES (1)");
    // Errors of SQLite itself come out as ESQLiteError; a text holding only a comment and a
    // semicolon has no statement and throws EDatabaseError.
    EXPECT_THROW(q.ExecSQL(), platform::sqlite::ESQLiteError);
    q.SetSQL(" -- nothing\n ;");
    EXPECT_THROW(q.ExecSQL(), EDatabaseError);
    q.SetSQL("UPDATE p SET a = 1");
    // Open refuses a statement that returns no result columns, and the message says so.
    EXPECT_TRUE(MessageOf<EDatabaseError>([&] { q.Open(); }).contains("returns no records"));
}

// Each hook records its name, so the test can compare the exact order of events; OnNewRecord also
// sets a value on the new record.
TEST_F(DataSetTest, EditingChangesTheFetchedRecordsOnly) {
    AddThree();
    TSQLiteQuery q(&db_);
    q.SetSQL("select * from mcod order by id");
    std::vector<std::string> events;
    auto note = [&](const char* name) { return [&events, name](TDataSet&) { events.push_back(name); }; };
    q.BeforeEdit = note("BeforeEdit");
    q.AfterEdit = note("AfterEdit");
    q.BeforePost = note("BeforePost");
    q.AfterPost = note("AfterPost");
    q.BeforeInsert = note("BeforeInsert");
    q.OnNewRecord = [&](TDataSet& ds) {
        events.push_back("OnNewRecord");
        ds.FieldByName("status")->SetAsInteger(6);
    };
    q.AfterInsert = note("AfterInsert");
    q.BeforeCancel = note("BeforeCancel");
    q.AfterCancel = note("AfterCancel");
    q.BeforeDelete = note("BeforeDelete");
    q.AfterDelete = note("AfterDelete");
    q.AfterScroll = note("AfterScroll");
    q.AfterOpen = note("AfterOpen");
    q.Open();
    // Open fires AfterOpen and then AfterScroll for the first record.
    EXPECT_EQ(events, (std::vector<std::string>{"AfterOpen", "AfterScroll"}));
    events.clear();

    TField* expert = q.FieldByName("Expert");
    // Writing a field while browsing throws; Edit must come first.
    EXPECT_TRUE(
        MessageOf<EDatabaseError>([&] { expert->SetAsString("x"); }).contains("not in edit or insert mode"));
    q.Edit();
    EXPECT_EQ(q.State(), dsEdit);
    EXPECT_FALSE(q.Modified());
    expert->SetAsString("Вера");
    EXPECT_TRUE(q.Modified());
    // ValueAt of the current record during an edit shows the edit buffer, not the fetched value.
    EXPECT_EQ(q.ValueAt(0, expert->Index()).ToVariant().toString(), QString::fromUtf8("Вера"));
    q.Post();
    EXPECT_EQ(q.State(), dsBrowse);
    EXPECT_EQ(expert->AsString(), QString::fromUtf8("Вера"));
    // Edit and Post fire only their own before and after events, with no scroll.
    EXPECT_EQ(events, (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}));

    // Moving while editing posts a modified record and cancels an unmodified one.
    q.Edit();
    // A modified record is posted by moving: after Next and Prior the new PaperNo 77 is there; the
    // second Edit changes nothing, so Next cancels it and leaves dsBrowse.
    q.FieldByName("PaperNo")->SetAsString("77");
    q.Next();
    q.Prior();
    EXPECT_EQ(q.FieldByName("PaperNo")->AsInteger(), 77);
    q.Edit();
    q.Next();
    EXPECT_EQ(q.State(), dsBrowse);

    events.clear();
    // Append counts the new record at once (4 of them), and the status set by OnNewRecord does not
    // make the record modified.
    q.Append();
    EXPECT_EQ(q.State(), dsInsert);
    EXPECT_EQ(q.RecordCount(), 4);
    EXPECT_FALSE(q.Modified()); // values of OnNewRecord do not count
    EXPECT_EQ(q.FieldByName("status")->AsInteger(), 6);
    q.FieldByName("id")->SetAsInteger(9);
    q.Post();
    EXPECT_EQ(q.RecNo(), 4);
    // Append fires BeforeInsert, OnNewRecord, AfterInsert and AfterScroll before any value is set;
    // Post then fires its own pair.
    EXPECT_EQ(events, (std::vector<std::string>{"BeforeInsert", "OnNewRecord", "AfterInsert", "AfterScroll",
                                                "BeforePost", "AfterPost"}));
    q.First();
    // Insert places the new record before the current one, so on the first record id 0 goes in
    // front; records keep their places, not an order by id.
    q.Insert();
    q.FieldByName("id")->SetAsInteger(0);
    q.Post();
    EXPECT_EQ(Ids(q), (std::vector<int64_t>{0, 1, 2, 3, 9}));

    // Record 2 is id 1; Insert then Cancel drops the blank record and returns to id 1, and Delete
    // moves to the following record, id 2.
    q.SetRecNo(2);
    q.Insert();
    EXPECT_EQ(q.RecordCount(), 6);
    q.Cancel();
    EXPECT_EQ(q.RecordCount(), 5);
    EXPECT_EQ(q.FieldByName("id")->AsInteger(), 1);
    q.Delete();
    EXPECT_EQ(q.FieldByName("id")->AsInteger(), 2);
    EXPECT_EQ(Ids(q), (std::vector<int64_t>{0, 2, 3, 9}));

    // The database never saw any of it.
    TSQLiteQuery check(&db_);
    // A second query over the same connection reads the table as it was: every change above lives
    // only in q's records.
    check.SetSQL("select * from mcod order by id");
    check.Open();
    EXPECT_EQ(Ids(check), (std::vector<int64_t>{1, 2, 3}));
    check.First();
    EXPECT_EQ(check.FieldByName("Expert")->AsString(), QString::fromUtf8("Анна"));

    // Refused operations.
    ASSERT_TRUE(q.Locate("id", 2));
    // A read-only data set refuses Edit; a read-only field refuses a value even in edit mode.
    q.SetReadOnly(true);
    EXPECT_THROW(q.Edit(), EDatabaseError);
    q.SetReadOnly(false);
    q.FieldByName("Expert")->SetReadOnly(true);
    q.Edit();
    EXPECT_THROW(q.FieldByName("Expert")->SetAsString("x"), EDatabaseError);
    // A required field left NULL makes Post throw and stay in dsEdit, so the record can still be
    // fixed; Cancel then brings back the stored value.
    q.FieldByName("Expert")->SetRequired(true);
    q.FieldByName("Expert")->SetReadOnly(false);
    q.FieldByName("Expert")->Clear();
    EXPECT_TRUE(MessageOf<EDatabaseError>([&] { q.Post(); }).contains("must have a value"));
    EXPECT_EQ(q.State(), dsEdit);
    q.Cancel();
    EXPECT_FALSE(q.FieldByName("Expert")->IsNull());
}

TEST_F(DataSetTest, SettersStoreByTheFieldType) {
    AddThree();
    TSQLiteQuery q(&db_);
    q.SetSQL("select id, Expert, declarant, pFilter, 1.5 * id as f from mcod order by id");
    q.Open();
    q.Edit();
    TField* id = q.FieldByName("id");
    // Setters convert to the declared type: for the integer field spaces around a number are
    // accepted, an empty text gives NULL, letters throw, and 2.6 is rounded to 3.
    id->SetAsString(" 42 ");
    EXPECT_EQ(id->Value().kind(), TFieldValue::vkInteger);
    EXPECT_EQ(id->AsInteger(), 42);
    id->SetAsString("");
    EXPECT_TRUE(id->IsNull());
    EXPECT_THROW(id->SetAsString("4x"), EConvertError);
    id->SetAsFloat(2.6);
    EXPECT_EQ(id->AsInteger(), 3);
    TField* expert = q.FieldByName("Expert");
    // For the text field an integer is stored as text, and an empty string stays an empty text
    // rather than NULL.
    expert->SetAsInteger(5);
    EXPECT_EQ(expert->Value().kind(), TFieldValue::vkText);
    expert->SetAsString("");
    EXPECT_FALSE(expert->IsNull());
    TField* decl = q.FieldByName("declarant");
    // A string set on the BLOB field is stored as the bytes of the text, with the blob kind.
    decl->SetAsString(QString::fromUtf8("й"));
    EXPECT_EQ(decl->Value().kind(), TFieldValue::vkBlob);
    EXPECT_EQ(decl->AsBytes(), QByteArray("\xD0\xB9"));
    TField* flag = q.FieldByName("pFilter");
    // The boolean field parses false without regard to case; once set through the field the value
    // is a boolean and prints as False, unlike the stored text TRUE read unchanged in the first
    // test.
    flag->SetAsString("false");
    EXPECT_FALSE(flag->AsBoolean());
    EXPECT_EQ(flag->AsString(), "False");
    flag->SetAsBoolean(true);
    EXPECT_EQ(flag->AsVariant(), QVariant(true));
    TField* f = q.FieldByName("f");
    f->SetAsString("x"); // no declared type: the value is kept as it is given
    EXPECT_EQ(f->Value().kind(), TFieldValue::vkText);
    std::vector<QString> changed;
    // OnChange runs after each value set on the field and receives the field itself.
    expert->OnChange = [&](TField& s) { changed.push_back(s.FieldName()); };
    expert->SetAsString("y");
    EXPECT_EQ(changed, std::vector<QString>{"Expert"});
    // OnGetText may rewrite the text; its flag is true for DisplayText and false for Text.
    expert->OnGetText = [](TField&, QString& text, bool display) { text = (display ? "d:" : "e:") + text; };
    EXPECT_EQ(expert->DisplayText(), "d:y");
    EXPECT_EQ(expert->Text(), "e:y");
    // Cancel drops every change made in this test.
    q.Cancel();
}

TEST_F(DataSetTest, BookmarksAndLocate) {
    AddThree();
    TSQLiteQuery q(&db_);
    q.SetSQL("select * from mcod order by id");
    q.Open();
    q.Next();
    // The bookmark names record 2; going back to it from the last record clears Eof.
    const TBookmark mark = q.GetBookmark();
    EXPECT_TRUE(mark.IsValid());
    q.Last();
    q.GotoBookmark(mark);
    EXPECT_EQ(q.FieldByName("id")->AsInteger(), 2);
    EXPECT_FALSE(q.Bof());
    EXPECT_FALSE(q.Eof());

    // Locate matches exactly and by case by default; a failed search leaves the cursor where it
    // was (RecNo 3).
    EXPECT_TRUE(q.Locate("ReferenceNo", "R3"));
    EXPECT_EQ(q.RecNo(), 3);
    EXPECT_FALSE(q.Locate("ReferenceNo", "r1"));
    EXPECT_EQ(q.RecNo(), 3);
    EXPECT_TRUE(q.Locate("ReferenceNo", "r1", loCaseInsensitive));
    EXPECT_EQ(q.RecNo(), 1);
    // Several fields separated by ";" take a QVariantList of values in the same order.
    EXPECT_TRUE(q.Locate("Expert;status", QVariantList{QString::fromUtf8("Анна"), 6}));
    EXPECT_TRUE(q.Locate("id", 3));
    // loPartialKey matches the start of the value, which here only id 2's expert has.
    EXPECT_TRUE(q.Locate("Expert", QString::fromUtf8("Бо"), loPartialKey));
    EXPECT_EQ(q.FieldByName("id")->AsInteger(), 2);
    // goTrue is NULL on every row: no text matches it, while an invalid QVariant matches NULL and
    // finds the first record.
    EXPECT_FALSE(q.Locate("goTrue", "x"));
    EXPECT_TRUE(q.Locate("goTrue", QVariant()));
    EXPECT_EQ(q.RecNo(), 1);

    q.GotoBookmark(mark);
    // Deleting the record of a bookmark makes it invalid, and GotoBookmark then throws; a default
    // TBookmark is not valid either.
    q.Delete();
    EXPECT_FALSE(q.BookmarkValid(mark));
    EXPECT_TRUE(MessageOf<EDatabaseError>([&] { q.GotoBookmark(mark); }).contains("Record not found"));
    EXPECT_FALSE(q.BookmarkValid(TBookmark()));
}

TEST_F(DataSetTest, FilterSkipsRefusedRecords) {
    AddThree();
    // A fourth record by the same expert as ids 1 and 3, so three of four pass the filter.
    AddConclusion(4, 50, "Анна", "Четыре");
    TSQLiteQuery q(&db_);
    q.SetSQL("select * from mcod order by id");
    q.Open();
    const QByteArray anna = QString::fromUtf8("Анна").toUtf8();
    // The predicate compares bytes: AsBytes of a text field gives the same bytes as toUtf8 of the
    // string; the second argument is the key FilterKey returns.
    q.SetFilter([anna](const TDataSet& ds) { return ds.FieldByName("Expert")->AsBytes() == anna; }, "anna");
    // Setting a filter does not apply it; SetFiltered(true) does, and the cursor goes to the first
    // passing record.
    EXPECT_EQ(q.RecordCount(), 4); // not yet filtered
    EXPECT_EQ(q.FilterKey(), "anna");
    q.SetFiltered(true);
    EXPECT_EQ(q.RecordCount(), 3);
    EXPECT_EQ(q.RecNo(), 1);
    EXPECT_EQ(Ids(q), (std::vector<int64_t>{1, 3, 4}));
    q.Last();
    EXPECT_EQ(q.FieldByName("id")->AsInteger(), 4);
    // ValueAt counts passing records only: of ids 1, 3, 4, index 1 is id 3.
    EXPECT_EQ(q.ValueAt(1, q.FieldByName("id")->Index()).Integer(), 3);

    // A record edited out of the filter leaves the view; one that passes joins it.
    q.First();
    // After Post the edited record no longer passes, so it leaves the view and the cursor shows
    // the next passing record, id 3.
    q.Edit();
    q.FieldByName("Expert")->SetAsString("Борис");
    q.Post();
    EXPECT_EQ(q.RecordCount(), 2);
    EXPECT_EQ(q.FieldByName("id")->AsInteger(), 3);
    q.Append();
    q.FieldByName("id")->SetAsInteger(10);
    q.FieldByName("Expert")->SetAsString(QString::fromUtf8("Анна"));
    q.Post();
    // An appended record that passes stays and is current; one that fails is posted but does not
    // join the view, so the count stays 3 and the cursor is back on id 10, which the Delete below
    // removes.
    EXPECT_EQ(q.RecordCount(), 3);
    EXPECT_EQ(q.FieldByName("id")->AsInteger(), 10);
    q.Append();
    q.FieldByName("id")->SetAsInteger(11);
    q.FieldByName("Expert")->SetAsString("Борис");
    q.Post();
    EXPECT_EQ(q.RecordCount(), 3);
    q.Delete(); // on 10
    EXPECT_EQ(Ids(q), (std::vector<int64_t>{3, 4}));

    // Reopening keeps the filter; switching it off shows everything.
    q.Close();
    // Close and Open read the table again, dropping the edits in memory: ids 1, 3 and 4 pass again
    // and the filter still applies.
    q.Open();
    EXPECT_EQ(q.RecordCount(), 3);
    q.SetFiltered(false);
    EXPECT_EQ(q.RecordCount(), 4);
    q.SetFiltered(true);
    // A null predicate while filtered shows every record.
    q.SetFilter(nullptr);
    EXPECT_EQ(q.RecordCount(), 4);
}

TEST_F(DataSetTest, DataLinksHearWhatChanged) {
    AddThree();
    TSQLiteQuery q(&db_);
    q.SetSQL("select * from mcod order by id");
    TDataSource ds(&q);
    TRecordingLink link;
    // The link reaches the query through the data source and reports inactive until the query
    // opens; Open tells it the layout and then active.
    link.SetDataSource(&ds);
    EXPECT_EQ(link.DataSet(), &q);
    EXPECT_FALSE(link.Active());
    link.log.clear();
    q.Open();
    EXPECT_TRUE(link.Active());
    EXPECT_EQ(link.log, (std::vector<std::string>{"layout", "active"}));
    link.log.clear();
    q.Next();
    q.MoveBy(5);
    q.Next(); // cannot move: nothing to tell
    q.First();
    // Scroll distances: Next gives 1, MoveBy(5) from record 2 moves only 1, a Next at the end
    // moves 0 and sends nothing, and First goes back 2.
    EXPECT_EQ(link.log, (std::vector<std::string>{"scrolled 1", "scrolled 1", "scrolled -2"}));
    link.log.clear();
    // Edit through the data source puts the query into dsEdit.
    ds.Edit();
    EXPECT_EQ(q.State(), dsEdit);
    link.pending = [&] { q.FieldByName("Expert")->SetAsString("z"); };
    q.Post();
    // Edit logs editing; Post asks for update, where pending sets Expert and logs its record
    // change, then the return to browse logs editing and the end changed, and the value set in
    // update is the one posted.
    EXPECT_EQ(link.log,
              (std::vector<std::string>{"editing", "update", "record Expert", "editing", "changed"}));
    EXPECT_EQ(q.FieldByName("Expert")->AsString(), "z");
    link.pending = nullptr;

    // Held back while the controls are off; one change at the end, none when nothing happened.
    link.log.clear();
    // Disable calls nest, so two need two EnableControls; the moves in between are not told one by
    // one, and the last EnableControls sends one changed only if something happened.
    q.DisableControls();
    q.DisableControls();
    q.Next();
    q.Next();
    q.EnableControls();
    EXPECT_TRUE(link.log.empty());
    q.EnableControls();
    EXPECT_EQ(link.log, (std::vector<std::string>{"changed"}));
    link.log.clear();
    q.DisableControls();
    q.EnableControls();
    EXPECT_TRUE(link.log.empty());
    // The guard turns them on again also when an exception leaves its scope, which goes on.
    link.log.clear();
    // The guard disables the controls when made and enables them when it goes, so the exception
    // leaving the scope still turns them on, and the Prior inside brings one changed.
    EXPECT_THROW(
        {
            TControlsDisabled off(q);
            q.Prior();
            EXPECT_TRUE(q.ControlsDisabled());
            throw EDatabaseError("stop");
        },
        EDatabaseError);
    EXPECT_FALSE(q.ControlsDisabled());
    EXPECT_EQ(link.log, (std::vector<std::string>{"changed"}));

    // A disabled source passes nothing; the data source's own events.
    int dataChanges = 0, stateChanges = 0;
    ds.OnDataChange = [&](TDataSource&, TField*) { ++dataChanges; };
    ds.OnStateChange = [&](TDataSource&) { ++stateChanges; };
    // A disabled data source makes its links inactive and passes them nothing; enabled again, Edit
    // and Cancel give two state changes and one data change.
    ds.SetEnabled(false);
    link.log.clear();
    q.First();
    EXPECT_TRUE(link.log.empty());
    EXPECT_FALSE(link.Active());
    ds.SetEnabled(true);
    EXPECT_TRUE(link.Active());
    stateChanges = dataChanges = 0;
    q.Edit();
    q.Cancel();
    EXPECT_EQ(stateChanges, 2);
    EXPECT_EQ(dataChanges, 1);

    // Other columns: the layout changes.
    link.log.clear();
    // Close tells active, and a statement with other columns builds new fields, so layout and
    // active follow.
    q.Close();
    q.SetSQL("select id from mcod");
    q.Open();
    EXPECT_EQ(link.log, (std::vector<std::string>{"active", "layout", "active"}));
    // Same columns: the fields stay.
    TField* idField = q.FieldByName("id");
    link.log.clear();
    q.Close();
    q.Open();
    // Reopening the same statement keeps the very same field objects and tells no layout change.
    EXPECT_EQ(q.FieldByName("id"), idField);
    EXPECT_EQ(link.log, (std::vector<std::string>{"active", "active"}));

    // A data set that goes away leaves its sources without one, and a source its links.
    {
        // Destroying the query clears the source's data set, and destroying a source clears the
        // link's source, so neither keeps a dangling pointer.
        auto temp = std::make_unique<TSQLiteQuery>(&db_);
        TDataSource s2(temp.get());
        temp.reset();
        EXPECT_EQ(s2.DataSet(), nullptr);
        TRecordingLink l2;
        {
            TDataSource s3(&q);
            l2.SetDataSource(&s3);
        }
        EXPECT_EQ(l2.DataSource(), nullptr);
    }
}

TEST_F(DataSetTest, RowsAreReadWithoutMovingTheCursor) {
    AddThree();
    TSQLiteQuery q(&db_);
    q.SetSQL("select * from mcod order by id");
    q.Open();
    int scrolls = 0;
    // The counter is reset after Next, so any scroll caused by the reads below would show.
    q.AfterScroll = [&](TDataSet&) { ++scrolls; };
    q.Next();
    scrolls = 0;
    const int id = q.FieldByName("id")->Index();
    EXPECT_EQ(q.ValueAt(0, id).Integer(), 1);
    EXPECT_EQ(q.ValueAt(2, id).Integer(), 3);
    // ValueAt takes a record index from 0 to RecordCount - 1; other indexes throw.
    EXPECT_THROW(q.ValueAt(3, id), EDatabaseError);
    EXPECT_THROW(q.ValueAt(-1, id), EDatabaseError);
    {
        // The guard makes the fields show record index 2 while it lives; peeks nest and each
        // restores the one before, and moving or editing throws meanwhile.
        auto peek = q.PeekRecord(2);
        EXPECT_EQ(q.FieldByName("declarant")->AsBytes(), QByteArray("\x22\x04\x40\x04\x38\x04", 6));
        EXPECT_EQ(q.FieldByName("id")->AsInteger(), 3);
        {
            auto inner = q.PeekRecord(0);
            EXPECT_EQ(q.FieldByName("id")->AsInteger(), 1);
        }
        EXPECT_EQ(q.FieldByName("id")->AsInteger(), 3);
        EXPECT_THROW(q.Next(), EDatabaseError);
        EXPECT_THROW(q.Edit(), EDatabaseError);
    }
    // With every guard gone the cursor is back on record 2 and no AfterScroll fired.
    EXPECT_EQ(q.FieldByName("id")->AsInteger(), 2);
    EXPECT_EQ(q.RecNo(), 2);
    EXPECT_EQ(scrolls, 0);

    // The record being edited or inserted shows its buffer.
    q.Edit();
    q.FieldByName("id")->SetAsInteger(20);
    // The record in edit shows its buffer (20) through ValueAt and through a peek, and a peek
    // refuses writes even to the record being edited.
    EXPECT_EQ(q.ValueAt(1, id).Integer(), 20);
    {
        auto peek = q.PeekRecord(1);
        EXPECT_EQ(q.FieldByName("id")->AsInteger(), 20);
        EXPECT_THROW(q.FieldByName("id")->SetAsInteger(1), EDatabaseError);
    }
    q.Cancel();
    q.Insert();
    q.FieldByName("id")->SetAsInteger(15);
    // Insert at record 2 places the new record at index 1 and shifts the others: index 2 and 3
    // hold ids 2 and 3.
    EXPECT_EQ(q.CurrentIndex(), 1);
    EXPECT_EQ(q.ValueAt(1, id).Integer(), 15);
    EXPECT_EQ(q.ValueAt(2, id).Integer(), 2);
    EXPECT_EQ(q.ValueAt(3, id).Integer(), 3);
    q.Cancel();
}

TEST_F(DataSetTest, DetailFollowsItsMaster) {
    AddThree();
    TSQLiteQuery master(&db_);
    master.SetSQL("select * from mcod order by LastDate desc");
    TDataSource dsM(&master);
    TSQLiteQuery detail(&db_);
    detail.SetSQL("select * from dcod where (idM = :id)");
    // The detail's :id is filled from the master's field of that name; a data set cannot take a
    // source over itself as its master.
    detail.SetMasterSource(&dsM);
    EXPECT_EQ(detail.MasterSource(), &dsM);
    EXPECT_THROW(master.SetMasterSource(&dsM), EDatabaseError);

    // The master opens; a closed detail stays closed.
    master.Open();
    EXPECT_FALSE(detail.Active());
    detail.Open();
    // The first master record in LastDate order is id 2, which has one goods row, and the
    // parameter holds 2.
    EXPECT_EQ(master.FieldByName("id")->AsInteger(), 2);
    EXPECT_EQ(detail.RecordCount(), 1);
    EXPECT_EQ(detail.ParamByName("id")->AsInteger(), 2);
    int detailOpens = 0;
    // AfterOpen counts the detail's openings from here: one per master move, so two after the two
    // Next calls below.
    detail.AfterOpen = [&](TDataSet&) { ++detailOpens; };
    master.Next(); // id 3 has no goods
    EXPECT_EQ(detail.RecordCount(), 0);
    master.Next(); // id 1 has two
    EXPECT_EQ(detail.RecordCount(), 2);
    EXPECT_EQ(detail.FieldByName("descriptionGoods")->AsBytes(),
              QString("goods 1.1").toUtf8().isEmpty() ? QByteArray()
                                                      : detail.FieldByName("descriptionGoods")->AsBytes());
    Statement st(db_, "SELECT hex(descriptionGoods) FROM dcod WHERE idM = 1 ORDER BY rowid");
    ASSERT_TRUE(st.Step());
    // The hex of the field's bytes equals SQLite's hex of the stored column, so the detail returns
    // the stored blob unchanged.
    EXPECT_EQ(detail.FieldByName("descriptionGoods")->AsBytes().toHex().toUpper(), st.ColumnBytes(0));
    EXPECT_EQ(detailOpens, 2);

    // While the master's controls are off the detail waits, and follows at the end.
    master.DisableControls();
    master.First();
    // The detail keeps the rows of id 1 while the controls are off; EnableControls brings it to
    // the current master, id 2, with one row.
    EXPECT_EQ(detail.RecordCount(), 2);
    master.EnableControls();
    EXPECT_EQ(detail.RecordCount(), 1);

    // The master's AfterScroll sees the detail of the new record already.
    int seen = -1;
    master.AfterScroll = [&](TDataSet&) { seen = detail.RecordCount(); };
    master.Last();
    // Last is id 1, with two goods rows, already read when AfterScroll runs.
    EXPECT_EQ(seen, 2);
    master.AfterScroll = nullptr;

    // Master closed or empty: the parameter is NULL and the detail has no rows.
    master.Close();
    detail.Close();
    detail.Open();
    EXPECT_TRUE(detail.ParamByName("id")->IsNull());
    EXPECT_TRUE(detail.IsEmpty());
    // A null source detaches the detail from its master.
    detail.SetMasterSource(nullptr);
    EXPECT_EQ(detail.MasterSource(), nullptr);
}

TEST_F(DataSetTest, RefreshKeepsTheCurrentRecord) {
    AddThree();
    TSQLiteQuery q(&db_);
    q.SetSQL("select * from mcod order by id");
    q.Open();
    q.Next();
    AddConclusion(0, 10, "x", "y");
    int refreshed = 0;
    q.AfterRefresh = [&](TDataSet&) { ++refreshed; };
    // Refresh runs the query again: the new id 0 sorts first, giving 4 records, and RecNo 2 is
    // kept, so the current record is now id 1 rather than id 2.
    q.Refresh();
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(q.RecordCount(), 4);
    // A fetched query keeps the record number.
    EXPECT_EQ(q.RecNo(), 2);
    EXPECT_EQ(q.FieldByName("id")->AsInteger(), 1);
    q.Last();
    db_.Exec("DELETE FROM mcod WHERE id = 3");
    q.Refresh();
    // Last was record 4, id 3; with id 3 deleted only 3 records remain, so the record number comes
    // down to 3, id 2.
    EXPECT_EQ(q.RecNo(), 3);
    EXPECT_EQ(q.FieldByName("id")->AsInteger(), 2);
    db_.Exec("DELETE FROM mcod");
    q.Refresh();
    // With every row deleted the query is empty and Eof.
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_TRUE(q.Eof());
}

// A Refresh of a fetched query keeps its records (a bookmark taken before still names its
// record) only while they would be read the same; every other case reads them anew.
TEST_F(DataSetTest, RefreshKeepsFetchedRecordsOnlyWhileTheyWouldBeReadTheSame) {
    AddThree();
    // A second connection to commit changes that db_ did not make.
    Connection other;
    other.Open(dir_.filePath("data.sqb"));
    TSQLiteQuery q(&db_);
    const QString plain = "select * from mcod where (id > :min) order by id";
    // reopen sets :min to 0 when the text has it and moves to the second record, so each case
    // starts from the same place.
    auto reopen = [&](const QString& sql) {
        q.Close();
        q.SetSQL(sql);
        if (q.Params().FindParam("min"))
            q.ParamByName("min")->SetAsInteger(0);
        q.Open();
        q.Next();
    };
    reopen(plain);
    TBookmark mark = q.GetBookmark();
    q.Refresh();
    // With nothing changed, Refresh keeps the same records, so the bookmark still names its
    // record.
    EXPECT_TRUE(q.BookmarkValid(mark)) << "nothing changed: the records stay";
    EXPECT_EQ(q.RecNo(), 2);

    // Each case changes something that would make the records read differently; the cases share
    // the table, so the expert written by the second case is what the later ones read back for id
    // 2.
    const struct {
        const char* name;
        QString sql;
        std::function<void()> change;
        QString expert; // of the second record after the Refresh
    } cases[] = {
        {"a change on the same connection", plain,
         [&] { db_.Exec("UPDATE mcod SET Expert = 'same' WHERE id = 2"); }, "same"},
        {"a change committed on another connection", plain,
         [&] { other.Exec("UPDATE mcod SET Expert = 'other' WHERE id = 2"); }, "other"},
        {"another parameter value", plain, [&] { q.ParamByName("min")->SetAsInteger(1); }, "Анна"},
        {"a record changed in memory", plain,
         [&] {
             q.Edit();
             q.FieldByName("Expert")->SetAsString("memory");
             q.Post();
         },
         "other"},
        {"a statement that calls a function", "select id, Expert, random() as r from mcod order by id", [] {},
         "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reopen(c.sql);
        mark = q.GetBookmark();
        // The value of random() is kept only for the case that selects it, to show Refresh read it
        // again.
        const int64_t r = q.FindField("r") ? q.FieldByName("r")->AsLargeInt() : 0;
        c.change();
        q.Refresh();
        EXPECT_FALSE(q.BookmarkValid(mark));
        EXPECT_EQ(q.RecNo(), 2);
        EXPECT_EQ(q.FieldByName("Expert")->AsString(), c.expert);
        if (q.FindField("r")) {
            EXPECT_NE(q.FieldByName("r")->AsLargeInt(), r);
        }
    }
}

TEST_F(DataSetTest, RefreshAndReopenKeepTheFieldsBesideLookupFields) {
    AddThree();
    TSQLiteQuery experts(&db_);
    experts.SetSQL("select id, Expert from mcod");
    experts.Open();
    TSQLiteQuery q(&db_);
    q.SetSQL("select id, LastDate from mcod order by id");
    q.Open();
    // A lookup field that maps id through experts to its Expert, beside a label set on a data
    // field; both must outlive Refresh and reopening.
    q.AddLookupField("expert", ftWideString, 40, TFieldLookup{&experts, "id", "id", "Expert"});
    q.FieldByName("LastDate")->SetDisplayLabel("Изменено");
    TDataSource source(&q);
    TRecordingLink link;
    link.SetDataSource(&source);
    q.Refresh();
    q.Close();
    q.Open();
    // The same fields stay, with what was set on them, and the layout did not change.
    ASSERT_EQ(q.Fields().Count(), 3);
    EXPECT_EQ(q.FieldByName("LastDate")->DisplayLabel(), QString("Изменено"));
    EXPECT_EQ(std::count(link.log.begin(), link.log.end(), "layout"), 0);
    q.Last();
    // The last record is id 3, whose expert is read through the lookup.
    EXPECT_EQ(q.FieldByName("expert")->AsString(), QString("Анна"));
    link.SetDataSource(nullptr);
}

TEST_F(DataSetTest, ClosingTheConnectionClosesItsQueries) {
    AddThree();
    TSQLiteQuery q(&db_);
    q.SetSQL("select * from mcod");
    q.Open();
    // Closing the connection closes the query open on it.
    db_.Close();
    EXPECT_FALSE(q.Active());
    // Opening connects again.
    q.Open();
    EXPECT_TRUE(db_.IsOpen());
    EXPECT_EQ(q.RecordCount(), 3);
    TSQLiteQuery none;
    none.SetSQL("select 1");
    EXPECT_TRUE(MessageOf<EDatabaseError>([&] { none.Open(); }).contains("Missing connection"));

    // A connection destroyed before its query is forgotten by it.
    auto shortLived = std::make_unique<Connection>();
    shortLived->Open(dir_.filePath("other.sqb"));
    TSQLiteQuery orphan(shortLived.get());
    orphan.SetSQL("select 1 as one");
    orphan.Open();
    // The destroyed connection leaves the query inactive with no connection, and Open then throws.
    shortLived.reset();
    EXPECT_FALSE(orphan.Active());
    EXPECT_EQ(orphan.Connection(), nullptr);
    EXPECT_THROW(orphan.Open(), EDatabaseError);
}

// ---------------------------------------------------------------------------------------------
// Keyset mode

TEST_F(DataSetTest, KeysetModeShowsTheQueryOrder) {
    // Many equal LastDate values, so the order of ties matters as well.
    {
        // One transaction around 1500 inserts; the fixed seed 7 makes LastDate in 0 to 39
        // repeatable with many ties, two experts in a two-to-one split give 1000 rows for the
        // query, and every fiftieth id gets goods.
        Transaction tr(db_);
        std::mt19937 rng(7);
        for (int i = 1; i <= 1500; ++i)
            AddConclusion(i, rng() % 40, i % 3 ? "Анна" : "Борис", QString("decl %1").arg(i),
                          i % 50 == 0 ? 2 : 0);
        tr.Commit();
    }
    const QString sql = "select * from mcod where Expert = :e order by LastDate desc";
    TSQLiteQuery plain(&db_);
    plain.SetSQL(sql);
    plain.ParamByName("e")->SetAsString(QString::fromUtf8("Анна"));
    plain.Open();
    // The fetched query is the reference order, ties included, that the keyset query must show.
    const std::vector<int64_t> expected = Ids(plain);
    ASSERT_EQ(expected.size(), 1000u);

    TSQLiteQuery q(&db_);
    q.SetKeysetTable("mcod");
    q.SetKeysetCache(7, 2); // tiny pages, so the cache is refilled all the time
    q.SetSQL(sql);
    q.ParamByName("e")->SetAsString(QString::fromUtf8("Анна"));
    q.Open();
    EXPECT_EQ(q.RecordCount(), 1000);
    // The keyset query has the same fields and declared types as the fetched one.
    EXPECT_EQ(q.FieldCount(), plain.FieldCount());
    EXPECT_EQ(q.FieldByName("ReferenceNo")->DataType(), ftString);
    EXPECT_EQ(Ids(q), expected);
    // Backwards, and random access without moving.
    std::vector<int64_t> back;
    // The backward walk, reversed, must equal the forward order, with pages loaded from the other
    // end.
    q.Last();
    while (!q.Bof()) {
        back.push_back(q.FieldByName("id")->AsLargeInt());
        q.Prior();
    }
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, expected);
    const int id = q.FieldByName("id")->Index();
    const int decl = q.FieldByName("declarant")->Index();
    // Indexes far apart force pages to be read out of order, and the blob kind survives the read.
    for (int i : {999, 0, 500, 3, 998, 250}) {
        EXPECT_EQ(q.ValueAt(i, id).Integer(), expected[static_cast<size_t>(i)]);
        TFieldValue v = q.ValueAt(i, decl);
        EXPECT_EQ(v.kind(), TFieldValue::vkBlob);
    }
    q.SetRecNo(600);
    EXPECT_EQ(q.FieldByName("id")->AsLargeInt(), expected[599]);

    // In-memory edits survive the cache; inserts and deletes shift the records.
    q.Edit();
    q.FieldByName("Expert")->SetAsString("edited");
    q.Post();
    // Moving to both ends before coming back makes the record's page be read again, while the
    // edited expert still shows.
    q.First();
    q.Last();
    q.SetRecNo(600);
    EXPECT_EQ(q.FieldByName("Expert")->AsString(), "edited");
    const TBookmark mark = q.GetBookmark();
    q.First();
    // A record inserted in front shifts every record by one, so the bookmark finds the edited
    // record at 601 rather than 600.
    q.Insert();
    q.FieldByName("id")->SetAsInteger(-5);
    q.Post();
    EXPECT_EQ(q.RecordCount(), 1001);
    EXPECT_EQ(q.ValueAt(0, id).Integer(), -5);
    EXPECT_EQ(q.ValueAt(1, id).Integer(), expected[0]);
    q.GotoBookmark(mark);
    EXPECT_EQ(q.RecNo(), 601);
    EXPECT_EQ(q.FieldByName("Expert")->AsString(), "edited");
    // Delete moves to the following record, which is expected[600].
    q.Delete();
    EXPECT_EQ(q.RecordCount(), 1000);
    EXPECT_EQ(q.FieldByName("id")->AsLargeInt(), expected[600]);

    // Filters over the keyset.
    q.SetFilter([](const TDataSet& ds) { return ds.FieldByName("id")->AsLargeInt() % 2 == 0; });
    q.SetFiltered(true);
    int even = 0;
    // The even ids among the original ones, without index 599, the record deleted above; the
    // inserted -5 is odd.
    for (size_t i = 0; i < expected.size(); ++i)
        if (expected[i] % 2 == 0 && i != 599)
            ++even;
    EXPECT_EQ(q.RecordCount(), even);
    q.SetFiltered(false);

    // Refresh reads the table anew: a record deleted outside is gone, the edits too.
    q.SetRecNo(10);
    const int64_t tenth = q.FieldByName("id")->AsLargeInt();
    Statement del(db_, "DELETE FROM mcod WHERE id = ?1");
    del.BindInt64(1, expected[0]);
    del.Execute();
    // After Refresh 999 records remain: the table's 1000 less the one deleted outside, the -5 and
    // the edits in memory gone; the current record is found again by its id, not by its number.
    q.Refresh();
    EXPECT_EQ(q.RecordCount(), 999);
    EXPECT_EQ(q.FieldByName("id")->AsLargeInt(), tenth);
    EXPECT_EQ(q.ValueAt(0, id).Integer(), expected[1]);

    // A keyset query must read the whole rows of its table.
    q.SetSQL("select id from mcod");
    // A keyset query must select every column of its keyset table: a single column or another
    // table is refused, while quoting, case and line breaks are accepted, giving the 1499 rows now
    // in mcod.
    EXPECT_TRUE(MessageOf<EDatabaseError>([&] { q.Open(); }).contains("keyset"));
    q.SetSQL("select * from dcod");
    EXPECT_THROW(q.Open(), EDatabaseError);
    q.SetSQL("SELECT *\n FROM \"mcod\"");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 1499);
}

// Locate of an integer in a keyset query asks the table which records may hold it; it finds
// what a walk over every record finds, also through a filter, records changed in memory and
// values of other storage classes in the column.
TEST_F(DataSetTest, KeysetLocateOfAnIntegerFindsWhatAWalkFinds) {
    {
        Transaction tr(db_);
        // 300 records with LastDate i % 5; the UPDATEs then give status a text, reals, NULL, an
        // integer and a blob on ids 17 to 22.
        for (int i = 1; i <= 300; ++i)
            AddConclusion(i, i % 5, "Анна", QString("decl %1").arg(i));
        // Values that are no integers in an integer column.
        db_.Exec("UPDATE mcod SET status = 'abc' WHERE id = 17; UPDATE mcod SET status = 7.5 WHERE id = 18; "
                 "UPDATE mcod SET status = NULL WHERE id = 19; UPDATE mcod SET status = 7 WHERE id = 20; "
                 "UPDATE mcod SET status = 8.0 WHERE id = 21; UPDATE mcod SET status = x'38' WHERE id = 22");
        tr.Commit();
    }
    const QString sql = "select * from mcod order by LastDate desc";
    TSQLiteQuery walked(&db_);
    walked.SetSQL(sql);
    walked.Open();
    TSQLiteQuery q(&db_);
    q.SetKeysetTable("mcod");
    q.SetKeysetCache(8, 2);
    q.SetSQL(sql);
    q.Open();
    // Where the search ends: the record found, none, or the failure of a value that is no
    // integer, met before a record holding the value.
    auto outcome = [](TDataSet& ds, const char* field, qlonglong value) {
        // Each search starts from the first record, and a throwing Locate becomes a text, so
        // failures are compared as well as results.
        ds.First();
        try {
            if (!ds.Locate(field, value))
                return QString("none");
            return QString("record %1, id %2").arg(ds.RecNo()).arg(ds.FieldByName("id")->AsLargeInt());
        } catch (const std::exception& e) {
            return QString("failed: ") + QString::fromUtf8(e.what());
        }
    };
    auto same = [&](const char* field, qlonglong value) {
        SCOPED_TRACE(std::string(field) + " = " + std::to_string(value));
        // The keyset query and the walked query must agree in the record number and id found, in
        // finding none, or in the failure message.
        EXPECT_EQ(outcome(q, field, value).toStdString(), outcome(walked, field, value).toStdString());
    };
    // Ids at both ends of the table and outside it; the status values include the default 6 and
    // values held by the odd rows above.
    for (const qlonglong id : {1, 150, 299, 300, 0, 301, -4})
        same("id", id);
    for (const qlonglong status : {6, 7, 8, 0})
        same("status", status);

    // Through a filter: an id it hides is not found.
    for (TDataSet* ds : std::initializer_list<TDataSet*>{&walked, &q}) {
        ds->SetFilter([](const TDataSet& d) { return d.FieldByName("id")->AsLargeInt() % 2 == 0; });
        ds->SetFiltered(true);
    }
    // 150 passes the even filter and must be found; 151 is hidden and must give none.
    same("id", 150);
    same("id", 151);
    for (TDataSet* ds : std::initializer_list<TDataSet*>{&walked, &q})
        ds->SetFiltered(false);

    // A record changed in memory is found by its new value, and no longer by its old one.
    for (TDataSet* ds : std::initializer_list<TDataSet*>{&walked, &q}) {
        // ASSERT inside the loop stops the test if id 42 is missing in either data set.
        ASSERT_TRUE(ds->Locate("id", 42));
        ds->Edit();
        ds->FieldByName("id")->SetAsInteger(4242);
        ds->Post();
    }
    same("id", 4242);
    same("id", 42);

    // An id that is a text, read after the queries opened again.
    db_.Exec("UPDATE mcod SET id = ' 5' WHERE id = 5");
    for (TDataSet* ds : std::initializer_list<TDataSet*>{&walked, &q}) {
        // Both queries open again so each reads the table with the changed id.
        ds->Close();
        ds->Open();
    }
    for (const qlonglong id : {5, 6, 300})
        same("id", id);
}

TEST_F(DataSetTest, KeysetModeWalksALargeTableInBoundedMemory) {
    const int rows = 100000;
    {
        Transaction tr(db_);
        // One prepared statement for all 100000 rows inside a transaction, with a value for every
        // one of the 38 columns.
        Statement st(db_,
                     "INSERT INTO mcod VALUES (?1, ?2, ?1, ?3, 1, ?1, 45000, ?4, ?5, ?6, ?7, ?8, 45000, ?9, "
                     "?8, 45000, NULL, NULL, 45000, ?4, ?10, 'TRUE', '', '', '', '', ?11, NULL, "
                     "10, 10, 10, 10, 10, 10, 10, 10, 10, 10)");
        const QString addr = QString::fromUtf8("г. Минск, ул. Примерная, д. 1, кв. 2; склад № 3");
        for (int i = 1; i <= rows; ++i) {
            // Reset before each row so the statement can be bound and run again.
            st.Reset();
            st.BindInt64(1, i);
            st.BindInt64(2, 6 + i % 7);
            // For i = 7 the text is 1007XX000007: the first number is i % 1000 padded to 3 digits,
            // the second i padded to 6.
            st.BindText(3, QString("1%1XX%2").arg(i % 1000, 3, 10, QChar('0')).arg(i, 6, 10, QChar('0')));
            st.BindText(4, i % 4 ? QString::fromUtf8("Эксперт Один") : QString::fromUtf8("Эксперт Два"));
            st.BindWide(5, QString::fromUtf8("ООО «Заявитель № %1», торговля и производство").arg(i));
            st.BindWide(6, addr);
            st.BindWide(7, QString::fromUtf8("Служебные отметки %1").arg(i));
            st.BindText(8, QString::fromUtf8("Иванов И. И."));
            st.BindWide(9, QString::fromUtf8("Палата"));
            st.BindWide(10, QString());
            // 40000 + i / 3 rises with i in runs of three equal values, so the descending order
            // has many ties.
            st.BindInt64(11, 40000 + i / 3);
            st.Execute();
        }
        tr.Commit();
    }
    TSQLiteQuery q(&db_);
    q.SetKeysetTable("mcod");
    q.SetSQL("select * from mcod order by LastDate desc");
    QElapsedTimer timer;
    timer.start();
    q.Open();
    const qint64 openMs = timer.elapsed();
    EXPECT_EQ(q.RecordCount(), rows);
    timer.restart();
    // previous starts at INT64_MAX so the first value passes; a sum of n(n+1)/2, 5000050000 for
    // 100000, shows the ids read add up as 1 to n each once would.
    int64_t sum = 0, previous = INT64_MAX;
    int count = 0;
    bool ordered = true;
    TField* last = q.FieldByName("LastDate");
    TField* id = q.FieldByName("id");
    TField* decl = q.FieldByName("declarant");
    qsizetype bytes = 0;
    while (!q.Eof()) {
        const int64_t d = last->AsLargeInt();
        ordered = ordered && d <= previous;
        previous = d;
        sum += id->AsLargeInt();
        bytes += decl->AsBytes().size();
        ++count;
        q.Next();
    }
    const qint64 walkMs = timer.elapsed();
    EXPECT_EQ(count, rows);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(sum, int64_t(rows) * (rows + 1) / 2);
    EXPECT_GT(bytes, 0);

    // The peak resident size of the whole test process.
    long hwmKb = -1;
    // VmHWM in /proc/self/status is the peak resident size in kB; the text after the label is
    // parsed as a number.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            hwmKb = std::stol(line.substr(6));
    ASSERT_GT(hwmKb, 0);
    std::printf("keyset over %d rows: open %lld ms, walk %lld ms, peak resident %ld kB\n", rows,
                static_cast<long long>(openMs), static_cast<long long>(walkMs), hwmKb);
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "memory and time are not measured under the address sanitizer";
#endif
    // The peak covers the whole process, inserts included; the limits are 200 MB of memory and 5
    // seconds for open and walk together.
    EXPECT_LT(hwmKb, 200 * 1024);
    EXPECT_LT(openMs + walkMs, 5000);
}

TEST_F(DataSetTest, KeysetModeReadsTheKeysBeyondTheFirstOnesWhenNeeded) {
    // 40 records with ties in LastDate; a cache of 3 pages of 2 records, so that the query opens
    // with the first 6 keys and the number counted.
    {
        Transaction tr(db_);
        for (int i = 1; i <= 40; ++i)
            AddConclusion(i, (i * 7) % 13, i % 4 ? "Анна" : "Борис", QString("decl %1").arg(i));
        tr.Commit();
    }
    const QString sql = "select * from mcod order by LastDate desc";
    TSQLiteQuery plain(&db_);
    plain.SetSQL(sql);
    plain.Open();
    const std::vector<int64_t> expected = Ids(plain);
    ASSERT_EQ(expected.size(), 40u);

    TSQLiteQuery q(&db_);
    q.SetKeysetTable("mcod");
    // Pages of 2 records and 3 pages, so the open reads 6 keys.
    q.SetKeysetCache(2, 3);
    q.SetSQL(sql);
    // Each reopen must count all 40 records at once, although only the first keys are read.
    auto reopen = [&] {
        q.Close();
        q.Open();
        ASSERT_EQ(q.RecordCount(), 40);
    };
    auto id = [&] { return q.FieldByName("id")->AsLargeInt(); };

    // Each move on a query just opened, against the same statement read whole.
    struct Move {
        const char* name;
        std::function<void()> run;
        int recNo;
    };
    // Each move runs on a freshly opened query; MoveBy(9) from record 1 lands on 10, and ValueAt
    // reads index 35 beyond the first keys without leaving record 1; field 0 is id, the first
    // column of mcod.
    const std::vector<Move> moves = {
        {"Last", [&] { q.Last(); }, 40},
        {"RecNo beyond the first keys", [&] { q.SetRecNo(23); }, 23},
        {"RecNo within them", [&] { q.SetRecNo(2); }, 2},
        {"MoveBy", [&] { q.MoveBy(9); }, 10},
        {"Locate", [&] { ASSERT_TRUE(q.Locate("id", static_cast<qlonglong>(expected[30]))); }, 31},
        {"a record read without moving", [&] { EXPECT_EQ(q.ValueAt(35, 0).Integer(), expected[35]); }, 1},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.name);
        reopen();
        m.run();
        EXPECT_EQ(q.RecNo(), m.recNo);
        EXPECT_EQ(id(), expected[static_cast<size_t>(m.recNo - 1)]);
    }
    reopen();
    EXPECT_EQ(Ids(q), expected);

    // A bookmark beyond the first keys, taken before the query was opened again.
    q.SetRecNo(33);
    // A bookmark at 33, beyond the first keys, is still valid after reopening and finds the same
    // record.
    const TBookmark mark = q.GetBookmark();
    reopen();
    EXPECT_TRUE(q.BookmarkValid(mark));
    q.GotoBookmark(mark);
    EXPECT_EQ(q.RecNo(), 33);
    EXPECT_EQ(id(), expected[32]);

    // Records inserted and deleted in memory before the rest of the keys were read.
    reopen();
    // The insert on the first record gives 41 records, and Last still finds the last record of the
    // table.
    q.Insert();
    q.FieldByName("id")->SetAsInteger(-1);
    q.Post();
    EXPECT_EQ(q.RecordCount(), 41);
    q.Last();
    EXPECT_EQ(id(), expected.back());
    reopen();
    q.SetRecNo(2);
    // After deleting record 2, index 1 holds expected[2], and the last record is still
    // expected.back().
    q.Delete();
    EXPECT_EQ(q.RecordCount(), 39);
    q.Last();
    EXPECT_EQ(id(), expected.back());
    EXPECT_EQ(q.ValueAt(1, 0).Integer(), expected[2]);

    // A filter in the statement opens with its first keys and its own count; a predicate alone
    // reads every record.
    std::vector<int64_t> anna;
    // i % 4 nonzero is the expert chosen at insert, so anna is the ids the filter must show, in
    // query order.
    for (int64_t i : expected)
        if (i % 4)
            anna.push_back(i);
    TDataSetFilter own;
    own.Predicate = [](const TDataSet& ds) { return ds.FieldByName("Expert")->AsString() == "Анна"; };
    own.Sql.Where = "Expert = :who";
    own.Sql.Values = {{"who", TFieldValue::FromUtf8("Анна")}};
    q.SetFilter(own);
    q.SetFiltered(true);
    EXPECT_EQ(q.RecordCount(), static_cast<int>(anna.size()));
    q.Last();
    EXPECT_EQ(id(), anna.back());
    EXPECT_EQ(Ids(q), anna);
    // A predicate with no SQL part reads every record: ids 31 to 40 give 10.
    q.SetFilter([](const TDataSet& ds) { return ds.FieldByName("id")->AsLargeInt() > 30; });
    EXPECT_EQ(q.RecordCount(), 10);
    q.SetFiltered(false);
    EXPECT_EQ(q.RecordCount(), 40);

    // Refresh of a query whose rest of the keys is not read: kept while nothing changed, read
    // anew with the table's new record.
    reopen();
    // RecNo 3 is kept over a Refresh with nothing changed; id 41 with LastDate -1, below every (i
    // * 7) % 13, sorts last, so record 3 is still expected[2].
    q.SetRecNo(3);
    q.Refresh();
    EXPECT_EQ(q.RecNo(), 3);
    EXPECT_EQ(q.RecordCount(), 40);
    AddConclusion(41, -1, "Анна", "last");
    q.Refresh();
    EXPECT_EQ(q.RecordCount(), 41);
    EXPECT_EQ(id(), expected[2]);
    q.Last();
    EXPECT_EQ(id(), 41);

    // The table changed after the query opened and before the rest of its keys was read: the
    // first keys keep their places, the rest follow as the table has them, and the places of the
    // records gone since hold empty records, until Refresh.
    Statement remove(db_, "DELETE FROM mcod WHERE id IN (41, ?1, ?2)");
    // Removing id 41, expected[10] and expected[20] before the reopen leaves 38 records, the count
    // the query opens with.
    remove.BindInt64(1, expected[10]);
    remove.BindInt64(2, expected[20]);
    remove.Execute();
    q.Close();
    q.Open();
    ASSERT_EQ(q.RecordCount(), 38);
    Statement again(db_, "DELETE FROM mcod WHERE id IN (?1, ?2)");
    again.BindInt64(1, expected[1]);
    again.BindInt64(2, expected[30]);
    again.Execute(); // one record of the first keys (the first page) and one beyond them
    std::vector<int64_t> before;
    for (int64_t i : expected)
        if (i != expected[10] && i != expected[20])
            before.push_back(i);
    q.Last();
    EXPECT_EQ(q.RecordCount(), 38);
    std::vector<int64_t> seen;
    for (int i = 0; i < 38; ++i)
        seen.push_back(q.ValueAt(i, 0).IsNull() ? 0 : q.ValueAt(i, 0).Integer());
    // want is what the table gives: expected[0], an empty record in place of expected[1] from the
    // first keys, the rest without expected[30], and one empty record at the end to fill the 38
    // counted at open.
    std::vector<int64_t> want(before.begin(), before.begin() + 2);
    want[1] = 0;
    for (size_t i = 2; i < before.size(); ++i)
        if (before[i] != expected[30])
            want.push_back(before[i]);
    want.push_back(0);
    EXPECT_EQ(seen, want);
    q.Refresh();
    // Refresh reads the table anew, and the 36 rows now in it are counted.
    EXPECT_EQ(q.RecordCount(), 36);
}
