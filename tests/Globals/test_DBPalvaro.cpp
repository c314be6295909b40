// Record-by-record search of data sets and the UTF-16LE text of BLOB fields and parameters.

#include "DBPalvaro.h"
#include "TestFiles.h"

#include "ClientDataSet.h"
#include "DataSource.h"
#include "SQLiteQuery.h"
#include "Connection.h"
#include "Statement.h"

#include "TestExceptions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <functional>

using platform::sqlite::Connection;
using platform::sqlite::Statement;

namespace {

using qvtest::TestRoot;

QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Rows of (text, wide, blob text, number); a missing text is NULL.
struct Row {
    const char* ansi; // nullptr: NULL
    const char* wide;
    const char* blob;
    int number;
};

void Fill(TClientDataSet& cds, std::initializer_list<Row> rows) {
    cds.FieldDefs().Clear();
    cds.FieldDefs().Add("id", ftAutoInc);
    cds.FieldDefs().Add("a", ftString, 40);
    cds.FieldDefs().Add("w", ftWideString, 40);
    cds.FieldDefs().Add("b", ftBlob);
    cds.FieldDefs().Add("n", ftInteger);
    cds.CreateDataSet();
    for (const Row& r : rows) {
        cds.Append();
        if (r.ansi)
            cds.FieldByName("a")->SetAsString(U(r.ansi));
        if (r.wide)
            cds.FieldByName("w")->SetAsString(U(r.wide));
        if (r.blob)
            SetBlobFromWide(U(r.blob), cds.FieldByName("b"));
        cds.FieldByName("n")->SetAsInteger(r.number);
        cds.Post();
    }
    cds.First();
}

using qvtest::MessageOf;

// Counts what the data links hear.
class TCountingLink : public TDataLink {
public:
    int changes = 0, scrolls = 0;
    void DataSetChanged() override { ++changes; }
    void DataSetScrolled(int) override { ++scrolls; }
};

} // namespace

TEST(DBPalvaro, LocateWideValueByOptions) {
    TClientDataSet cds;
    Fill(cds, {{"x", nullptr, nullptr, 1},
               {"", "Дата с", nullptr, 2},
               {"", "    Выдан (С)", nullptr, 3},
               {"", "", nullptr, 4},
               {"", "выдан", nullptr, 5},
               {"", "Выдан", nullptr, 6}});
    struct Case {
        const char* value;
        uint8_t options;
        int found; // the n of the record found, 0: none
    };
    const Case cases[] = {
        {"Выдан (С)", 5, 3}, // contains, the value behind four blanks
        {"выдан (с)", 4, 3}, // contains ignores case without bit 0 as well
        {"", 0, 4},          // the empty text, never the NULL of record 1
        {"Выдан", 0, 6},     // exact
        {"ВЫДАН", 0, 0},     // exact: case counts
        {"ВЫДАН", 1, 5},     // any case: the first of them
        {"вы", 3, 5},        // begins with
        {"вы", 2, 5},        // begins with ignores case
        {"Выдан (С)", 3, 0}, // the blanks in front: does not begin with it
        {"нет такого", 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " / " + std::to_string(c.options));
        cds.SetRecNo(2);
        const bool ok = LocateWideValue(&cds, "w", U(c.value), c.options);
        EXPECT_EQ(ok, c.found != 0);
        EXPECT_EQ(cds.FieldByName("n")->AsInteger(), c.found ? c.found : 2);
        EXPECT_FALSE(cds.ControlsDisabled());
    }
    // A missing field raises; the record and the controls are as before.
    cds.SetRecNo(3);
    EXPECT_THROW(LocateWideValue(&cds, "nosuch", "x", 0), EDatabaseError);
    EXPECT_EQ(cds.RecNo(), 3);
    EXPECT_FALSE(cds.ControlsDisabled());
}

// The search conditions as the search writes them: names and values as UTF-16LE BLOBs.
TEST(DBPalvaro, LocateWideValueReadsTheWideTextOfBlobFields) {
    TClientDataSet options;
    options.FieldDefs().Add("OptionName", ftBlob);
    options.FieldDefs().Add("Value", ftBlob);
    options.CreateDataSet();
    const std::pair<const char*, const char*> rows[] = {
        {"Всего документов: 40", ""},
        {"Найдено документов: 12", ""},
        {"Список поисковых условий, накладываемых при отборе.", ""},
        {"    Год выдачи", "4"},
        {"    Выдан (С)", "01.03.2024"},
        {"    Выдан до (По)", "31.03.2024"},
    };
    for (const auto& [name, value] : rows) {
        options.Append();
        SetBlobFromWide(U(name), options.FieldByName("OptionName"));
        SetBlobFromWide(U(value), options.FieldByName("Value"));
        options.Post();
    }
    const struct {
        const char* field;
        const char* value;
        uint8_t options;
        int recNo; // 0: not found
    } cases[] = {
        {"OptionName", "Выдан (С)", 5, 5},                           // contains: behind the four blanks
        {"OptionName", "выдан до", 5, 6},                            // contains ignores case
        {"OptionName", "    Год выдачи", 0, 4},                      // exact
        {"OptionName", "    год выдачи", 0, 0},                      // exact: case counts
        {"OptionName", "    ГОД ВЫДАЧИ", 1, 4},                      // any case
        {"OptionName", "найдено", 3, 2},                             // begins with
        {"Value", "31.03.2024", 0, 6},          {"Value", "", 0, 1}, // the empty text of a zero-length BLOB
        {"OptionName", "Выдан (С)", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " / " + c.value + " / " + std::to_string(c.options));
        options.SetRecNo(3);
        EXPECT_EQ(LocateWideValue(&options, c.field, U(c.value), c.options), c.recNo != 0);
        EXPECT_EQ(options.RecNo(), c.recNo ? c.recNo : 3);
    }
}

TEST(DBPalvaro, SearchesTellTheLinksOnceAndOnlyWhenMoved) {
    TClientDataSet cds;
    Fill(cds, {{"a", "a", nullptr, 1}, {"b", "b", nullptr, 2}, {"c", "c", nullptr, 3}});
    TDataSource src(&cds);
    TCountingLink link;
    link.SetDataSource(&src);
    int afterScroll = 0;
    cds.AfterScroll = [&](TDataSet&) { ++afterScroll; };
    EXPECT_FALSE(LocateWideValue(&cds, "w", "z", 0));
    EXPECT_EQ(link.changes + link.scrolls, 0);
    EXPECT_EQ(afterScroll, 0);
    EXPECT_TRUE(LocateWideValue(&cds, "w", "c", 0));
    EXPECT_EQ(link.changes, 1);
    EXPECT_EQ(link.scrolls, 0);
    EXPECT_EQ(afterScroll, 1);
}

TEST(DBPalvaro, LocateRecordOverSeveralKeys) {
    TClientDataSet cds;
    Fill(cds, {{"Петров", "один", "Синий", 10},
               {"Иванов", "два", "Красный", 20},
               {"Иванов", "три", "Красный", 30},
               {nullptr, "", nullptr, 40},
               {"ивушка", "пять", "", 50}});
    struct Case {
        QByteArray keys;
        QVariant values;
        uint8_t options;
        int found;
    };
    const Case cases[] = {
        {"a", U("ив"), 3, 20},                          // begins with, any case
        {"a", U("ИВ"), 2, 20},                          // begins with ignores case anyway
        {"a", U("ВУШ"), 4, 50},                         // contains
        {"a", U("иванов"), 0, 0},                       // exact
        {"a", U("иванов"), 1, 20},                      // any case
        {"a; n", QVariantList{U("Иванов"), 30}, 0, 30}, // both keys
        {"a,n", QVariantList{U("Иванов"), 30}, 0, 30},
        {"a n", QVariantList{U("Иванов"), 30}, 0, 30},
        {" ;a ,, n; ", QVariantList{U("Иванов"), 20}, 0, 20},
        {"a;n", QVariantList{U("Иванов"), 40}, 0, 0},
        {"n", 40, 5, 40}, // numbers: equal, options do not apply
        {"n", 41, 0, 0},
        {"n", QString("30"), 0, 30},
        {"b", U("красн"), 3, 20}, // BLOB read as wide text
        {"b", U("СИНИЙ"), 1, 10},
        {"w", U("Три"), 1, 30},   // wide text
        {"a", QVariant(), 0, 40}, // NULL matches NULL only
        {"b", QVariant(), 0, 40},
        {"a", QString(""), 0, 40}, // a NULL text compares as ''
        {"b", QString(""), 0, 40},
        {"w", QString(""), 0, 40},
        {"b", QString("x"), 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.toStdString() + " / " + c.values.toString().toStdString() + " / " +
                     std::to_string(c.options));
        cds.SetRecNo(1);
        const bool ok = LocateRecord(&cds, c.keys, c.values, c.options);
        EXPECT_EQ(ok, c.found != 0);
        EXPECT_EQ(cds.FieldByName("n")->AsInteger(), c.found ? c.found : 10);
        EXPECT_FALSE(cds.ControlsDisabled());
    }
}

TEST(DBPalvaro, LocateRecordRefusals) {
    TClientDataSet cds;
    Fill(cds, {{"a", "a", nullptr, 1}, {"b", "b", nullptr, 2}});
    cds.SetRecNo(2);
    for (const QByteArray& keys : {QByteArray(""), QByteArray(" ;, ")}) {
        EXPECT_EQ(MessageOf<Exception>([&] { LocateRecord(&cds, keys, 1, 0); }), "invalid KeyFields");
        EXPECT_EQ(cds.RecNo(), 2);
        EXPECT_FALSE(cds.ControlsDisabled());
    }

    // A column without a declared type has no type the search knows.
    QTemporaryDir dir(TestRoot() + "/dbpalvaro-XXXXXX");
    Connection db;
    db.Open(dir.filePath("t.sqb"));
    db.Exec("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);");
    TSQLiteQuery q(&db);
    q.SetSQL("select x, x + 1 as y from t order by x");
    q.Open();
    q.Next();
    EXPECT_EQ(MessageOf<Exception>([&] {
                  LocateRecord(&q, "x;y", QVariantList{1, 2}, 0);
              }),
              "unsupported DataType for field y");
    EXPECT_EQ(q.RecNo(), 2);
    EXPECT_FALSE(q.ControlsDisabled());
    EXPECT_TRUE(LocateRecord(&q, "x", 1, 0));
    EXPECT_EQ(q.RecNo(), 1);
}

TEST(DBPalvaro, BlobTextForm) {
    TClientDataSet cds;
    Fill(cds, {{"a", "a", nullptr, 1}});
    TField* b = cds.FieldByName("b");
    EXPECT_TRUE(b->IsNull());
    EXPECT_EQ(GetBlobAsWide(b), "");
    cds.Edit();
    SetBlobFromWide(U("AБ"), b);
    EXPECT_EQ(b->AsBytes(), QByteArray("\x41\x00\x11\x04", 4));
    EXPECT_EQ(GetBlobAsWide(b), U("AБ"));
    // Characters outside the basic plane are two code units.
    SetBlobFromWide(U("😀"), b);
    EXPECT_EQ(b->AsBytes(), QByteArray("\x3D\xD8\x00\xDE", 4));
    SetBlobFromWide(QString(), b);
    EXPECT_FALSE(b->IsNull());
    EXPECT_TRUE(b->AsBytes().isEmpty());
    EXPECT_EQ(GetBlobAsWide(b), "");
    // An odd last byte is dropped.
    b->SetAsBytes(QByteArray("\x41\x00\x42", 3));
    EXPECT_EQ(GetBlobAsWide(b), "A");
    // Copies are byte for byte, an empty source giving an empty BLOB.
    TField* w = cds.FieldByName("w");
    b->SetAsBytes(QByteArray("\x00\xFF\x10", 3));
    cds.Post();
    TClientDataSet other;
    Fill(other, {{"z", "z", "zz", 9}});
    other.Edit();
    CopyBlobField(b, other.FieldByName("b"));
    EXPECT_EQ(other.FieldByName("b")->AsBytes(), QByteArray("\x00\xFF\x10", 3));
    (void)w;
    cds.Edit();
    b->Clear();
    CopyBlobField(b, other.FieldByName("b"));
    EXPECT_FALSE(other.FieldByName("b")->IsNull());
    EXPECT_TRUE(other.FieldByName("b")->AsBytes().isEmpty());
    cds.Cancel();
    other.Cancel();
    // Writing needs the edit state.
    EXPECT_THROW(SetBlobFromWide("x", b), EDatabaseError);
}

TEST(DBPalvaro, ParametersCarryTheBlobTextIntoTheDatabase) {
    QTemporaryDir dir(TestRoot() + "/dbpalvaro-XXXXXX");
    Connection db;
    db.Open(dir.filePath("t.sqb"));
    db.Exec("CREATE TABLE Contragent (nameT BLOB, nameB BLOB)");
    TSQLiteQuery ins(&db);
    ins.SetSQL("INSERT INTO Contragent (nameT,nameB) VALUES (:nameT,:nameB);");
    ins.ParamByName("nameT")->SetAsString("stale");
    SetParamFromWide(U("AБ"), ins.ParamByName("nameT"));
    SetParamFromWide(QString(), ins.ParamByName("nameB"));
    EXPECT_EQ(ins.ParamByName("nameT")->DataType(), ftBlob);
    EXPECT_EQ(GetParamAsWide(ins.ParamByName("nameT")), U("AБ"));
    ins.ExecSQL();

    Statement st(db, "SELECT typeof(nameT), hex(nameT), typeof(nameB), length(nameB) FROM Contragent");
    ASSERT_TRUE(st.Step());
    EXPECT_EQ(st.ColumnText(0), "blob");
    EXPECT_EQ(st.ColumnText(1), "41001104");
    EXPECT_EQ(st.ColumnText(2), "blob");
    EXPECT_EQ(st.ColumnInt64(3), 0);

    // Read back through a query, and copied byte for byte into a parameter.
    TSQLiteQuery q(&db);
    q.SetSQL("select * from Contragent order by nameT");
    q.Open();
    EXPECT_EQ(GetBlobAsWide(q.FieldByName("nameT")), U("AБ"));
    EXPECT_EQ(GetBlobAsWide(q.FieldByName("nameB")), "");
    TSQLiteQuery del(&db);
    del.SetSQL("delete from Contragent where (nameT = :nameT) and (nameB = :nameB)");
    SetParamFromBlob(q.FieldByName("nameT"), del.ParamByName("nameT"));
    SetParamFromBlob(q.FieldByName("nameB"), del.ParamByName("nameB"));
    EXPECT_EQ(del.ParamByName("nameB")->DataType(), ftBlob);
    EXPECT_FALSE(del.ParamByName("nameB")->IsNull());
    del.ExecSQL();
    EXPECT_EQ(del.RowsAffected(), 1);

    // A parameter's value as a byte string, whatever its kind.
    TParam p("p");
    p.SetAsAnsi(QByteArray("\x41\x00", 2));
    EXPECT_EQ(GetParamAsWide(&p), "A");
    p.Clear();
    EXPECT_EQ(GetParamAsWide(&p), "");
}
