// Filters with an SQL form: a keyset query applies the condition in the statement of its keys
// with the values bound, selects what the predicate selects, and reads its records anew when
// filtering changes; Refresh keeps a keyset that would be read again as it is.

#include "SQLiteQuery.h"
#include "Connection.h"
#include "Statement.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <functional>
#include <vector>

using platform::sqlite::Connection;
using platform::sqlite::Statement;

namespace {

using qvtest::TestRoot;

struct Row {
    int64_t id;
    QVariant expert; // QString: text; QByteArray: BLOB; invalid: NULL
    QVariant status; // int, QString (stored as the column's affinity makes it) or invalid
    int64_t lastDate;
};

class SqlFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        db_.Open(dir_.filePath("data.sqb"));
        db_.Exec("CREATE TABLE mcod (id INTEGER NOT NULL UNIQUE, status INTEGER DEFAULT 6, Expert TEXT, "
                 "note TEXT, LastDate INTEGER NOT NULL);"
                 "CREATE INDEX MCodeDate ON mcod (LastDate DESC)");
    }

    void Add(const Row& r) {
        Statement st(db_,
                     "INSERT INTO mcod (id, status, Expert, note, LastDate) VALUES (?1, ?2, ?3, ?4, ?5)");
        st.BindInt64(1, r.id);
        if (r.status.typeId() == QMetaType::Int)
            st.BindInt64(2, r.status.toInt());
        else if (r.status.isValid())
            st.BindText(2, r.status.toString());
        else
            st.BindNull(2);
        if (r.expert.typeId() == QMetaType::QString)
            st.BindText(3, r.expert.toString());
        else if (r.expert.typeId() == QMetaType::QByteArray)
            st.BindBlob(3, r.expert.toByteArray());
        else
            st.BindNull(3);
        st.BindText(4, QString("note %1").arg(r.id));
        st.BindInt64(5, r.lastDate);
        st.Execute();
    }

    // Conclusions of several authors, statuses and storage classes, newest last.
    void AddMany() {
        const QString names[] = {QString::fromUtf8("Иванов"), "O'Brien", "a\"b; DROP TABLE mcod; --",
                                 QString::fromUtf8("иванов"), "' or '1'='1"};
        const QVariant statuses[] = {7, 6, 9, 12, QVariant(), QString("7")};
        int64_t id = 0;
        for (int round = 0; round < 4; ++round)
            for (const QString& n : names)
                for (const QVariant& s : statuses) {
                    ++id;
                    Add({id, n, s, 1000 + (id * 7) % 40});
                }
        // The name as a BLOB of its UTF-8 bytes is not the name as text.
        Add({++id, QString::fromUtf8("Иванов").toUtf8(), 7, 2000});
        Add({++id, QVariant(), 7, 2001});
    }

    // The filter of one author with status 7 or 6, in both forms; calls counts the predicate.
    TDataSetFilter Own(const QString& name, int* calls = nullptr) {
        const QByteArray utf8 = name.toUtf8();
        TDataSetFilter f;
        f.Predicate = [utf8, calls](const TDataSet& ds) {
            if (calls)
                ++*calls;
            const TFieldValue e = ds.FieldByName("Expert")->Value();
            const TFieldValue s = ds.FieldByName("status")->Value();
            return e.kind() == TFieldValue::vkText && e.Bytes() == utf8 &&
                   s.kind() == TFieldValue::vkInteger && (s.Integer() == 7 || s.Integer() == 6);
        };
        f.Key = "own " + name;
        f.Sql.Where = "(Expert = :Who) and ((status = 7) or (status = 6))";
        f.Sql.Values = {{"Who", TFieldValue::FromUtf8(utf8)}};
        return f;
    }

    std::vector<int64_t> Ids(TDataSet& ds) {
        std::vector<int64_t> ids;
        for (ds.First(); !ds.Eof(); ds.Next())
            ids.push_back(ds.FieldByName("id")->AsLargeInt());
        return ids;
    }

    int64_t Count(const QString& sql) {
        Statement st(db_, sql);
        return st.Step() ? st.ColumnInt64(0) : -1;
    }

    QTemporaryDir dir_{TestRoot() + "/sqlfilter-XXXXXX"};
    Connection db_;
};

// Counts the statements that read the keys of a keyset query.
class KeyReads {
public:
    explicit KeyReads(Connection& db) : db_(db) {
        sqlite3_trace_v2(db_.Handle(), SQLITE_TRACE_STMT, &KeyReads::Trace, this);
    }
    ~KeyReads() { sqlite3_trace_v2(db_.Handle(), 0, nullptr, nullptr); }
    int count = 0;
    QStringList texts;

private:
    static int Trace(unsigned, void* self, void*, void* text) {
        auto* me = static_cast<KeyReads*>(self);
        const QString sql = QString::fromUtf8(static_cast<const char*>(text));
        if (sql.startsWith("SELECT rowid FROM")) {
            ++me->count;
            me->texts << sql;
        }
        return 0;
    }
    Connection& db_;
};

TEST_F(SqlFilterTest, SqlFormSelectsWhatThePredicateSelectsWithoutAskingIt) {
    AddMany();
    const int64_t rows = Count("SELECT count(*) FROM mcod");
    const QString names[] = {QString::fromUtf8("Иванов"), "O'Brien", "a\"b; DROP TABLE mcod; --",
                             "' or '1'='1", "nobody"};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // The predicate alone, over every record in memory.
        TSQLiteQuery all(&db_);
        all.SetSQL("select * from mcod order by LastDate desc, id");
        all.SetFilter(Own(name));
        all.SetFiltered(true);
        all.Open();
        const std::vector<int64_t> expected = Ids(all);

        // The keyset query applies the SQL form and never asks the predicate.
        int calls = 0;
        TSQLiteQuery keyset(&db_);
        keyset.SetSQL("select * from mcod order by LastDate desc, id");
        keyset.SetKeysetTable("mcod");
        keyset.SetKeysetCache(4, 2);
        keyset.SetFilter(Own(name, &calls));
        keyset.SetFiltered(true);
        keyset.Open();
        EXPECT_EQ(Ids(keyset), expected);
        EXPECT_EQ(keyset.RecordCount(), static_cast<int>(expected.size()));
        keyset.Refresh();
        EXPECT_EQ(Ids(keyset), expected);
        EXPECT_EQ(calls, 0);
    }
    // Sanity of the data: the text name matches four rounds of 7, 6 and "7" (stored as 7).
    TSQLiteQuery check(&db_);
    check.SetSQL("select * from mcod");
    check.SetKeysetTable("mcod");
    check.SetFilter(Own(QString::fromUtf8("Иванов")));
    check.SetFiltered(true);
    check.Open();
    EXPECT_EQ(check.RecordCount(), 12);
    // The values were bound: the table and all its rows are still there.
    EXPECT_EQ(Count("SELECT count(*) FROM mcod"), rows);
}

TEST_F(SqlFilterTest, SwitchingFilteringReadsTheRecordsAnew) {
    AddMany();
    const int all = static_cast<int>(Count("SELECT count(*) FROM mcod"));
    TSQLiteQuery q(&db_);
    q.SetSQL("select * from mcod order by LastDate desc");
    q.SetKeysetTable("mcod");
    q.Open();
    q.SetRecNo(5);
    KeyReads reads(db_);

    q.SetFilter(Own("O'Brien"));
    EXPECT_EQ(reads.count, 0); // not filtered yet
    EXPECT_EQ(q.RecordCount(), all);
    q.SetFiltered(true);
    EXPECT_EQ(reads.count, 1);
    EXPECT_EQ(q.RecordCount(), 12);
    EXPECT_EQ(q.RecNo(), 1);
    EXPECT_EQ(q.FieldByName("Expert")->AsString(), "O'Brien");

    // Another value of the same condition.
    q.SetFilter(Own(QString::fromUtf8("Иванов")));
    EXPECT_EQ(reads.count, 2);
    EXPECT_EQ(q.RecordCount(), 12);
    EXPECT_EQ(q.FieldByName("Expert")->AsString(), QString::fromUtf8("Иванов"));

    // Off and on again; a row added meanwhile is read with the rest.
    q.SetFiltered(false);
    EXPECT_EQ(q.RecordCount(), all);
    Add({9000, QString::fromUtf8("Иванов"), 6, 5000});
    q.SetFiltered(true);
    EXPECT_EQ(q.RecordCount(), 13);
    EXPECT_EQ(q.FieldByName("id")->AsLargeInt(), 9000);

    // A filter without SQL form is the predicate's again, over all the table's records.
    q.SetFilter([](const TDataSet& ds) { return ds.FieldByName("status")->AsLargeInt() == 12; }, "twelve");
    EXPECT_EQ(q.RecordCount(), 20);
    EXPECT_EQ(q.FilterKey(), "twelve");
    EXPECT_TRUE(q.SqlFilter().IsEmpty());
    q.SetFilter(nullptr);
    EXPECT_EQ(q.RecordCount(), all + 1);

    // A filter set while closed applies when the query opens.
    q.Close();
    q.SetFilter(Own("O'Brien"));
    q.Open();
    EXPECT_EQ(q.RecordCount(), 12);
    ASSERT_FALSE(reads.texts.isEmpty());
    EXPECT_TRUE(reads.texts.last().contains(":Who")) << reads.texts.last().toStdString();
    EXPECT_FALSE(reads.texts.last().contains("O'Brien"));
}

TEST_F(SqlFilterTest, ConditionJoinsTheQuerysOwnClauses) {
    AddMany();
    struct Case {
        const char* sql;
        bool inStatement; // false: the statement limits its rows, the predicate judges them
    };
    const Case cases[] = {
        {"select * from mcod", true},
        {"select * from mcod order by id desc", true},
        {"select * from mcod where LastDate >= :since order by LastDate desc, id", true},
        // Words of the clauses inside literals, comments and parentheses are no clauses; an own
        // condition with "or" keeps its meaning.
        {"select * from mcod where note <> 'x order by y' or (id in (select id from mcod order by id limit "
         "3)) "
         "/* where */ order by id",
         true},
        {"select * from mcod order by id;", true},
        // The first 40 records, then those of the filter among them.
        {"select * from mcod where note <> 'limit' order by id limit 40", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // The same records read without the SQL form.
        TSQLiteQuery plain(&db_);
        plain.SetSQL(c.sql);
        if (plain.Params().FindParam("since"))
            plain.ParamByName("since")->SetAsInteger(1020);
        plain.SetFilter(Own("O'Brien"));
        plain.SetFiltered(true);
        plain.Open();

        TSQLiteQuery keyset(&db_);
        keyset.SetSQL(c.sql);
        keyset.SetKeysetTable("mcod");
        if (keyset.Params().FindParam("since"))
            keyset.ParamByName("since")->SetAsInteger(1020);
        int calls = 0;
        keyset.SetFilter(Own("O'Brien", &calls));
        keyset.SetFiltered(true);
        keyset.Open();
        EXPECT_EQ(keyset.FiltersInStatement(), c.inStatement);
        const std::vector<int64_t> expected = Ids(plain);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(Ids(keyset), expected);
        EXPECT_EQ(calls > 0, !c.inStatement);
    }
}

TEST_F(SqlFilterTest, MisnamedParametersAreRefusedWhenTheQueryOpens) {
    AddMany();
    struct Case {
        const char* where;
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"Expert = :since", "since", "named both by the query and by its filter"},
        {"Expert = ?", "x", "must name its parameters"},
        {"Expert = :missing", "other", "Parameter 'missing' not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        TSQLiteQuery q(&db_);
        q.Name = "ASQM";
        q.SetSQL("select * from mcod where LastDate > :since");
        q.ParamByName("since")->SetAsInteger(0);
        q.SetKeysetTable("mcod");
        TDataSetFilter f;
        f.Sql.Where = c.where;
        f.Sql.Values = {{c.name, TFieldValue::FromUtf8("x")}};
        q.SetFilter(f);
        q.SetFiltered(true);
        try {
            q.Open();
            ADD_FAILURE() << "opened";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.Message().contains(c.message)) << e.Message().toStdString();
        }
        EXPECT_FALSE(q.Active());

        // Refused while open: the query stays unfiltered, as it was.
        q.SetFiltered(false);
        q.Open();
        const int all = q.RecordCount();
        EXPECT_THROW(q.SetFiltered(true), EDatabaseError);
        EXPECT_FALSE(q.Filtered());
        EXPECT_EQ(q.RecordCount(), all);
    }
}

TEST_F(SqlFilterTest, RecordsChangedInMemoryAreJudgedByThePredicate) {
    AddMany();
    TSQLiteQuery q(&db_);
    q.SetSQL("select * from mcod order by id");
    q.SetKeysetTable("mcod");
    int calls = 0;
    q.SetFilter(Own("O'Brien", &calls));
    q.SetFiltered(true);
    q.Open();
    const std::vector<int64_t> before = Ids(q);
    ASSERT_EQ(before.size(), 12u);

    // Edited out of the filter: hidden.
    q.First();
    q.Edit();
    q.FieldByName("status")->SetAsInteger(9);
    q.Post();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(q.RecordCount(), 11);
    EXPECT_EQ(q.FieldByName("id")->AsLargeInt(), before[1]);
    // Appended: shown when it passes, hidden when not.
    q.Append();
    q.FieldByName("id")->SetAsInteger(500);
    q.FieldByName("Expert")->SetAsString("O'Brien");
    q.FieldByName("status")->SetAsInteger(6);
    q.Post();
    EXPECT_EQ(q.RecordCount(), 12);
    q.Append();
    q.FieldByName("id")->SetAsInteger(501);
    q.FieldByName("Expert")->SetAsString("Someone");
    q.FieldByName("status")->SetAsInteger(6);
    q.Post();
    EXPECT_EQ(q.RecordCount(), 12);
    std::vector<int64_t> shown(before.begin() + 1, before.end());
    shown.push_back(500);
    EXPECT_EQ(Ids(q), shown);

    // Refresh drops the changes made in memory.
    q.Refresh();
    EXPECT_EQ(Ids(q), before);
}

TEST_F(SqlFilterTest, RefreshKeepsAKeysetThatWouldBeReadAsItIs) {
    AddMany();
    TSQLiteQuery q(&db_);
    q.SetSQL("select * from mcod where LastDate >= :since order by LastDate desc");
    q.SetKeysetTable("mcod");
    q.ParamByName("since")->SetAsInteger(0);
    q.SetFilter(Own(QString::fromUtf8("Иванов")));
    q.SetFiltered(true);
    q.Open();
    const int shown = q.RecordCount();
    q.SetRecNo(4);
    const int64_t fourth = q.FieldByName("id")->AsLargeInt();
    KeyReads reads(db_);

    struct Case {
        const char* name;
        std::function<void()> change; // nothing: the keys stay
        int reads;
        int count;
    };
    Connection other;
    other.Open(dir_.filePath("data.sqb"), Connection::OpenMode::ReadWrite);
    const Case cases[] = {
        {"nothing changed", nullptr, 0, shown},
        {"a row changed through this connection",
         [&] { db_.Exec("UPDATE mcod SET status = 9 WHERE id = " + QString::number(fourth)); }, 1, shown - 1},
        {"a row added by another connection",
         [&] {
             other.Exec(QString::fromUtf8("INSERT INTO mcod (id, status, Expert, LastDate) VALUES "
                                          "(7000, 7, 'Иванов', 3000)"));
         },
         1, shown},
        {"the schema changed", [&] { db_.Exec("CREATE INDEX extra ON mcod (note)"); }, 1, shown},
        {"another parameter value", [&] { q.ParamByName("since")->SetAsInteger(1030); }, 1, -1},
        {"nothing changed again", nullptr, 0, -1},
    };
    int lastCount = shown;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.change)
            c.change();
        const int before = reads.count;
        q.Refresh();
        EXPECT_EQ(reads.count - before, c.reads);
        if (c.count >= 0) {
            EXPECT_EQ(q.RecordCount(), c.count);
        } else if (!c.change) {
            EXPECT_EQ(q.RecordCount(), lastCount);
        }
        lastCount = q.RecordCount();
        // What the query shows is what a fresh reading shows.
        TSQLiteQuery fresh(&db_);
        fresh.SetSQL(q.SQL());
        fresh.SetKeysetTable("mcod");
        fresh.ParamByName("since")->SetValue(q.ParamByName("since")->Value());
        fresh.SetFilter(Own(QString::fromUtf8("Иванов")));
        fresh.SetFiltered(true);
        fresh.Open();
        const int at = q.RecNo();
        EXPECT_EQ(Ids(q), Ids(fresh));
        q.SetRecNo(at);
    }
    EXPECT_LT(lastCount, shown);
}

TEST_F(SqlFilterTest, QueriesThatReadEveryRecordUseThePredicate) {
    AddMany();
    TSQLiteQuery q(&db_);
    q.SetSQL("select * from mcod order by id");
    EXPECT_FALSE(q.FiltersInStatement());
    int calls = 0;
    q.SetFilter(Own("O'Brien", &calls));
    q.SetFiltered(true);
    q.Open();
    EXPECT_EQ(q.RecordCount(), 12);
    EXPECT_EQ(calls, Count("SELECT count(*) FROM mcod"));
}

} // namespace
