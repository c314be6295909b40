// The SQLite layer: opening, the binding forms (checked by the library's typeof() and hex()),
// column reading, transactions and error codes.

#include "Connection.h"
#include "Statement.h"
#include "Transaction.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace platform::sqlite;

namespace {

using qvtest::TestRoot;

// Each test opens a fresh database file, test.sqb, in its own temporary folder; Open with a path
// creates the file, which the first test checks.
class SQLiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath("test.sqb");
        db_.Open(path_);
    }
    QTemporaryDir dir_{TestRoot() + "/sqlite-XXXXXX"};
    QString path_;
    Connection db_;
};

// Runs f and returns the code of the ESQLiteError it throws, or -1 when it returns normally; any
// other exception passes through to the test.
int CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ESQLiteError& e) {
        return e.Code();
    }
    return -1;
}

} // namespace

TEST_F(SQLiteTest, OpenCreatesAMissingFileOnlyWhenAsked) {
    EXPECT_TRUE(QFile::exists(path_));
    Connection other;
    const QString missing = dir_.filePath("missing.sqb");
    // Masking with 0xFF keeps the primary result code of an extended SQLite code. Opening
    // read-write without create mode must fail and leave no file behind.
    EXPECT_EQ(CodeOf([&] { other.Open(missing, Connection::OpenMode::ReadWrite); }) & 0xFF, SQLITE_CANTOPEN);
    EXPECT_FALSE(other.IsOpen());
    EXPECT_FALSE(QFile::exists(missing));

    // Open() without a path is refused; with one it reopens the last file.
    Connection fresh;
    EXPECT_NE(CodeOf([&] { fresh.Open(); }), -1);
    db_.Exec("CREATE TABLE t(a)");
    db_.Close();
    EXPECT_FALSE(db_.IsOpen());
    db_.Open();
    // Finding t in sqlite_master shows that Open() without a path reopened the file written before
    // the close.
    Statement st(db_, "SELECT count(*) FROM sqlite_master WHERE name = 't'");
    ASSERT_TRUE(st.Step());
    EXPECT_EQ(st.ColumnInt64(0), 1);
}

TEST_F(SQLiteTest, DoubleQuotedStringsAreIdentifiersOnly) {
    db_.Exec("CREATE TABLE t(a TEXT)");
    // SQLite can fall back to reading an unknown double-quoted name as a string; this connection
    // must reject it, for a missing column and in a VALUES list alike.
    EXPECT_EQ(CodeOf([&] { Statement st(db_, "SELECT \"nosuch\" FROM t"); }), SQLITE_ERROR);
    EXPECT_EQ(CodeOf([&] { db_.Exec("INSERT INTO t(a) VALUES (\"x\")"); }), SQLITE_ERROR);
    // In DDL as well.
    EXPECT_EQ(CodeOf([&] { db_.Exec("CREATE TABLE u(a TEXT CHECK (a <> \"x\"))"); }), SQLITE_ERROR);
    // A quoted identifier still names a column.
    db_.Exec("INSERT INTO t(\"a\") VALUES ('ok')");
    Statement st(db_, "SELECT \"a\" FROM t");
    ASSERT_TRUE(st.Step());
    EXPECT_EQ(st.ColumnText(0), "ok");
}

TEST_F(SQLiteTest, BindingFormsByIndexAndName) {
    struct Case {
        const char* what;
        std::function<void(Statement&, int)> byIndex;
        std::function<void(Statement&, const QString&)> byName;
        const char* type;
        const char* hex;
    };
    const QString wide = QString::fromUtf8("AБ");
    // 1099511627776 is 2 to the power 40, too big for 32 bits, so the 64-bit path is checked.
    // BindWide stores UTF-16 little-endian bytes as a blob: 'A' gives 41 00 and 'Б' (U+0411) gives
    // 11 04. Empty inputs bind an empty value of their class, never NULL.
    const Case cases[] = {
        {"null", [](Statement& s, int i) { s.BindNull(i); },
         [](Statement& s, const QString& n) { s.BindNull(n); }, "null", ""},
        {"int64", [](Statement& s, int i) { s.BindInt64(i, 1099511627776LL); },
         [](Statement& s, const QString& n) { s.BindInt64(n, 1099511627776LL); }, "integer", "1099511627776"},
        {"double", [](Statement& s, int i) { s.BindDouble(i, 1.5); },
         [](Statement& s, const QString& n) { s.BindDouble(n, 1.5); }, "real", "1.5"},
        {"text", [](Statement& s, int i) { s.BindText(i, QString::fromUtf8("Аб")); },
         [](Statement& s, const QString& n) { s.BindText(n, QString::fromUtf8("Аб")); }, "text", "D090D0B1"},
        {"empty text", [](Statement& s, int i) { s.BindText(i, QString()); },
         [](Statement& s, const QString& n) { s.BindText(n, QString()); }, "text", ""},
        {"utf8 bytes", [](Statement& s, int i) { s.BindUtf8(i, QByteArray("\xC3\xA9z")); },
         [](Statement& s, const QString& n) { s.BindUtf8(n, QByteArray("\xC3\xA9z")); }, "text", "C3A97A"},
        {"empty utf8", [](Statement& s, int i) { s.BindUtf8(i, QByteArray()); },
         [](Statement& s, const QString& n) { s.BindUtf8(n, QByteArray()); }, "text", ""},
        {"wide", [&](Statement& s, int i) { s.BindWide(i, wide); },
         [&](Statement& s, const QString& n) { s.BindWide(n, wide); }, "blob", "41001104"},
        {"empty wide", [](Statement& s, int i) { s.BindWide(i, QString()); },
         [](Statement& s, const QString& n) { s.BindWide(n, QString()); }, "blob", ""},
        {"blob", [](Statement& s, int i) { s.BindBlob(i, QByteArray("\x00\xFF\x01", 3)); },
         [](Statement& s, const QString& n) { s.BindBlob(n, QByteArray("\x00\xFF\x01", 3)); }, "blob",
         "00FF01"},
        {"empty blob", [](Statement& s, int i) { s.BindBlob(i, QByteArray()); },
         [](Statement& s, const QString& n) { s.BindBlob(n, QByteArray()); }, "blob", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Integers and reals are cast to text so the expected column reads as a number; every
        // other class goes through hex(), which shows text as its UTF-8 bytes and a blob as its
        // raw bytes.
        const char* sqlNumeric = "SELECT typeof(?1), CASE typeof(?1) WHEN 'integer' THEN CAST(?1 AS TEXT) "
                                 "WHEN 'real' THEN CAST(?1 AS TEXT) ELSE hex(?1) END";
        Statement a(db_, sqlNumeric);
        c.byIndex(a, 1);
        ASSERT_TRUE(a.Step());
        EXPECT_EQ(a.ColumnText(0), c.type);
        EXPECT_EQ(a.ColumnText(1), c.hex);
        // Names bind with or without the leading colon.
        for (const QString& name : {QString("v"), QString(":v")}) {
            Statement b(db_, "SELECT typeof(:v), CASE typeof(:v) WHEN 'integer' THEN CAST(:v AS TEXT) "
                             "WHEN 'real' THEN CAST(:v AS TEXT) ELSE hex(:v) END");
            c.byName(b, name);
            ASSERT_TRUE(b.Step());
            EXPECT_EQ(b.ColumnText(0), c.type);
            EXPECT_EQ(b.ColumnText(1), c.hex);
        }
    }
}

TEST_F(SQLiteTest, ParametersAndUnknownNames) {
    Statement st(db_, "SELECT :id, :Name, ?");
    // The nameless '?' takes index 3 but has an empty name; names come back without their colon,
    // and an unknown name gives index 0 rather than throwing.
    EXPECT_EQ(st.ParameterCount(), 3);
    EXPECT_EQ(st.ParameterIndex("id"), 1);
    EXPECT_EQ(st.ParameterIndex(":Name"), 2);
    EXPECT_EQ(st.ParameterIndex("nosuch"), 0);
    EXPECT_EQ(st.ParameterName(1), "id");
    EXPECT_EQ(st.ParameterName(3), "");
    // Binding through an unknown name or an index past the parameter count throws SQLITE_RANGE.
    EXPECT_EQ(CodeOf([&] { st.BindInt64("nosuch", 1); }), SQLITE_RANGE);
    EXPECT_EQ(CodeOf([&] { st.BindInt64(9, 1); }), SQLITE_RANGE);
}

TEST_F(SQLiteTest, ColumnsKeepTheirStorageClass) {
    db_.Exec("CREATE TABLE t(i INTEGER, r REAL, s TEXT(20), b BLOB, n)");
    Statement ins(db_, "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)");
    ins.BindInt64(1, -7);
    ins.BindDouble(2, 2.25);
    ins.BindText(3, QString::fromUtf8("Дом"));
    ins.BindWide(4, QString::fromUtf8("Дом"));
    ins.BindNull(5);
    ins.Execute();
    // Changes and LastInsertRowId describe the insert just run: one row, with rowid 1 in the empty
    // table.
    EXPECT_EQ(db_.Changes(), 1);
    EXPECT_EQ(db_.LastInsertRowId(), 1);

    Statement st(db_, "SELECT i, r, s, b, n, length(b) AS lb FROM t");
    ASSERT_TRUE(st.Step());
    EXPECT_EQ(st.ColumnCount(), 6);
    EXPECT_EQ(st.ColumnName(2), "s");
    // The declared type is reported as written, length included; the computed column lb has none
    // and gives an empty string.
    EXPECT_EQ(st.ColumnDeclType(2), "TEXT(20)");
    EXPECT_EQ(st.ColumnDeclType(5), "");
    // Lookup by name ignores letter case and returns -1 for an unknown name, while reading a
    // column through an unknown name throws SQLITE_RANGE.
    EXPECT_EQ(st.ColumnIndex("LB"), 5);
    EXPECT_EQ(st.ColumnIndex("nosuch"), -1);
    EXPECT_EQ(st.ColumnType(0), StorageClass::Integer);
    EXPECT_EQ(st.ColumnType(1), StorageClass::Float);
    EXPECT_EQ(st.ColumnType(2), StorageClass::Text);
    EXPECT_EQ(st.ColumnType(3), StorageClass::Blob);
    EXPECT_EQ(st.ColumnType("n"), StorageClass::Null);
    EXPECT_TRUE(st.ColumnIsNull(4));
    EXPECT_EQ(st.ColumnInt64("i"), -7);
    EXPECT_DOUBLE_EQ(st.ColumnDouble("r"), 2.25);
    EXPECT_EQ(st.ColumnText("s"), QString::fromUtf8("Дом"));
    // The same three letters come back as 6 UTF-8 bytes from the text column and as UTF-16
    // little-endian pairs from the blob column: 'Д' is U+0414 and so 14 04. length() of a blob
    // counts bytes, hence 6.
    EXPECT_EQ(st.ColumnBytes("s"), QByteArray("\xD0\x94\xD0\xBE\xD0\xBC"));
    EXPECT_EQ(st.ColumnBytes("b"), QByteArray("\x14\x04\x3E\x04\x3C\x04", 6));
    EXPECT_EQ(st.ColumnWide("b"), QString::fromUtf8("Дом"));
    EXPECT_EQ(st.ColumnInt64("lb"), 6);
    EXPECT_EQ(CodeOf([&] { st.ColumnText("nosuch"); }), SQLITE_RANGE);
    EXPECT_FALSE(st.Step());

    // Reset runs the statement again with its bindings.
    st.Reset();
    EXPECT_TRUE(st.Step());

    // Wide text: an odd last byte is dropped; NULL and an empty BLOB are empty.
    Statement wide(db_, "select x'41004200', x'4100420043', NULL, x''");
    ASSERT_TRUE(wide.Step());
    EXPECT_EQ(wide.ColumnWide(0), QStringLiteral("AB"));
    EXPECT_EQ(wide.ColumnWide(1), QStringLiteral("AB"));
    EXPECT_TRUE(wide.ColumnWide(2).isEmpty());
    EXPECT_TRUE(wide.ColumnWide(3).isEmpty());
}

TEST_F(SQLiteTest, ErrorsCarryTheExtendedCode) {
    db_.Exec("CREATE TABLE t(id INTEGER NOT NULL UNIQUE)");
    db_.Exec("INSERT INTO t VALUES (1)");
    try {
        Statement st(db_, "INSERT INTO t VALUES (1)");
        st.Execute();
        FAIL() << "no exception";
    } catch (const ESQLiteError& e) {
        // The exception keeps the extended code of a unique violation, PrimaryCode gives its
        // general class, and the message is the library's.
        EXPECT_EQ(e.Code(), SQLITE_CONSTRAINT_UNIQUE);
        EXPECT_EQ(e.PrimaryCode(), SQLITE_CONSTRAINT);
        EXPECT_TRUE(e.Message().contains("UNIQUE")) << e.what();
    }
    EXPECT_EQ(CodeOf([&] { Statement st(db_, "SELEC 1"); }), SQLITE_ERROR);
    // Text with no statement in it is reported as a misuse, not as a syntax error.
    EXPECT_EQ(CodeOf([&] { Statement st(db_, "   "); }), SQLITE_MISUSE);
    // An exception of the layer is an Exception of the programs.
    try {
        db_.Exec("nonsense");
    } catch (const Exception& e) {
        EXPECT_FALSE(e.Message().isEmpty());
    }
}

TEST_F(SQLiteTest, TailGivesTheRestOfTheText) {
    Statement st(db_, "SELECT 1; SELECT 2");
    // Tail holds what follows the first statement's semicolon, leading space included.
    EXPECT_EQ(st.Tail(), " SELECT 2");
}

TEST_F(SQLiteTest, TransactionRollsBackWhenAnExceptionLeavesIt) {
    db_.Exec("CREATE TABLE t(a INTEGER)");
    auto count = [&] {
        Statement st(db_, "SELECT count(*) FROM t");
        st.Step();
        return st.ColumnInt64(0);
    };
    // The transaction is destroyed while the exception unwinds; it was neither committed nor
    // rolled back, so its destructor rolls back and the insert is gone.
    try {
        Transaction tr(db_);
        db_.Exec("INSERT INTO t VALUES (1)");
        EXPECT_TRUE(db_.InTransaction());
        throw std::runtime_error("failure in the middle");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(db_.InTransaction());
    EXPECT_EQ(count(), 0);

    {
        Transaction tr(db_, Transaction::Mode::Immediate);
        db_.Exec("INSERT INTO t VALUES (2)");
        tr.Commit();
        // After Commit or Rollback the object is no longer active, so its destructor at the
        // closing brace has nothing left to do.
        EXPECT_FALSE(tr.Active());
    }
    EXPECT_EQ(count(), 1);

    {
        Transaction tr(db_);
        db_.Exec("INSERT INTO t VALUES (3)");
        tr.Rollback();
        EXPECT_FALSE(tr.Active());
    }
    EXPECT_EQ(count(), 1);

    // A transaction inside another is refused.
    Transaction outer(db_);
    // Beginning inside an open transaction fails with SQLITE_ERROR, and the outer one stays active
    // until it is destroyed at the end of the test.
    EXPECT_EQ(CodeOf([&] { Transaction inner(db_); }), SQLITE_ERROR);
    EXPECT_TRUE(outer.Active());
}

TEST_F(SQLiteTest, ImmediateTransactionTakesTheWriteLock) {
    db_.Exec("CREATE TABLE t(a INTEGER)");
    Connection other;
    other.Open(path_);
    // With no busy timeout a lock conflict fails at once with SQLITE_BUSY instead of waiting.
    other.SetBusyTimeout(0);
    EXPECT_EQ(other.BusyTimeout(), 0);
    // An immediate transaction takes the write lock as it begins, so a second immediate one on
    // another connection cannot start.
    Transaction tr(db_, Transaction::Mode::Immediate);
    EXPECT_EQ(CodeOf([&] { Transaction t2(other, Transaction::Mode::Immediate); }) & 0xFF, SQLITE_BUSY);
    // A deferred one starts, and fails only when it writes.
    Transaction t3(other);
    EXPECT_EQ(CodeOf([&] { other.Exec("INSERT INTO t VALUES (1)"); }) & 0xFF, SQLITE_BUSY);
}

TEST_F(SQLiteTest, CloseTellsTheListenersAndRollsBack) {
    db_.Exec("CREATE TABLE t(a INTEGER)");
    int told = 0;
    bool connected = false, disconnected = false;
    // AddCloseListener returns an id, used further down to remove the callback.
    const int id = db_.AddCloseListener([&] { ++told; });
    db_.AfterDisconnect = [&](Connection&) { disconnected = true; };
    db_.BeforeConnect = [&](Connection& c) { connected = !c.IsOpen(); };
    // The transaction is still open when Close runs, so the insert is rolled back, as the count of
    // 0 after reopening shows.
    db_.StartTransaction();
    db_.Exec("INSERT INTO t VALUES (1)");
    db_.Close();
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(disconnected);
    db_.Open();
    // BeforeConnect runs while the connection is not yet open, so it sees IsOpen false;
    // AfterDisconnect ran after the close.
    EXPECT_TRUE(connected);
    Statement st(db_, "SELECT count(*) FROM t");
    ASSERT_TRUE(st.Step());
    EXPECT_EQ(st.ColumnInt64(0), 0);
    // Once the listener is removed a second close does not call it, and any statement on the
    // closed connection is a misuse.
    db_.RemoveCloseListener(id);
    db_.Close();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(CodeOf([&] { db_.Exec("SELECT 1"); }), SQLITE_MISUSE);
}

// A text run again takes the statement kept of it: reset, with no bindings left, never shared
// with a statement of the same text still alive, and prepared anew once the schema changed.
TEST_F(SQLiteTest, AStatementRunAgainIsTheKeptOneWithNothingLeftOfItsLastRun) {
    db_.Exec("CREATE TABLE t(a, b)");
    const QString insert = "INSERT INTO t VALUES (:a, :b)";
    sqlite3_stmt* first = nullptr;
    {
        Statement st(db_, insert);
        // The raw handle is kept only to compare addresses; the Statement that owns it goes out of
        // scope at the closing brace.
        first = st.Handle();
        st.BindInt64("a", 1);
        st.BindText("b", "one");
        st.Execute();
    }
    {
        Statement again(db_, insert);
        EXPECT_EQ(again.Handle(), first);
        // Both alive: the second is its own statement.
        Statement beside(db_, insert);
        EXPECT_NE(beside.Handle(), again.Handle());
        again.BindInt64("a", 2); // b left unbound: NULL, not the last run's "one"
        again.Execute();
    }
    Statement read(db_, "SELECT a, typeof(b) FROM t ORDER BY a");
    ASSERT_TRUE(read.Step());
    EXPECT_EQ(read.ColumnText(1), "text");
    ASSERT_TRUE(read.Step());
    EXPECT_EQ(read.ColumnInt64(0), 2);
    EXPECT_EQ(read.ColumnText(1), "null");
    EXPECT_FALSE(read.Step());

    // After a change of the table the same text shows the new column before it is stepped.
    { Statement all(db_, "SELECT * FROM t"); EXPECT_EQ(all.ColumnCount(), 2); }
    db_.Exec("ALTER TABLE t ADD COLUMN c");
    Statement all(db_, "SELECT * FROM t");
    EXPECT_EQ(all.ColumnCount(), 3);
    EXPECT_EQ(all.ColumnName(2), "c");
}

// A statement left in the middle of its rows holds no read lock once it is done with, and one
// that outlives the connection's close is let go without touching the closed connection.
TEST_F(SQLiteTest, AKeptStatementHoldsNoLockAndOutlivesItsConnection) {
    db_.Exec("CREATE TABLE t(a)");
    db_.Exec("INSERT INTO t VALUES (1), (2)");
    {
        // The writer below, with no busy timeout, must succeed at once, so no lock from this
        // half-read statement may remain after it is destroyed.
        Statement half(db_, "SELECT a FROM t");
        ASSERT_TRUE(half.Step());
    }
    Connection writer;
    writer.Open(path_);
    writer.SetBusyTimeout(0);
    EXPECT_NO_THROW(writer.Exec("INSERT INTO t VALUES (3)"));

    // This statement is destroyed only after its connection closed; the reopened database then
    // counts 3 rows, the two inserted first and the writer's one.
    auto outliving = std::make_unique<Statement>(db_, "SELECT count(*) FROM t");
    db_.Close();
    outliving.reset();
    db_.Open();
    Statement count(db_, "SELECT count(*) FROM t");
    ASSERT_TRUE(count.Step());
    EXPECT_EQ(count.ColumnInt64(0), 3);
}
