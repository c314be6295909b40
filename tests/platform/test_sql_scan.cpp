// The query's reading of statement texts: the top-level words and semicolons, blank texts, the
// keyset statement's table, the condition joined to the where clause and the order left out;
// the statements built are run by SQLite and must select the rows a hand-written one selects.

#include "SqlScan.h"
#include "Connection.h"
#include "Statement.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <vector>

using namespace platform::sqlscan;
using platform::sqlite::Connection;
using platform::sqlite::Statement;

namespace {

// Collects the upper-cased form of each top-level word the scanner reports and drops their
// positions, so a case can be written as a plain list.
QStringList Words(const QString& sql) {
    QStringList words;
    for (const TopLevelScan::Word& w : ScanTopLevel(sql).words)
        words << w.upper;
    return words;
}

// Runs a statement and gathers the first column of every row in order; comparing two such lists
// compares which rows two statements select and in what order.
std::vector<int64_t> RowIds(Connection& db, const QString& sql) {
    std::vector<int64_t> ids;
    Statement st(db, sql);
    while (st.Step())
        ids.push_back(st.ColumnInt64(0));
    return ids;
}

} // namespace

TEST(SqlScan, TopLevelWordsLeaveOutLiteralsNamesCommentsAndParentheses) {
    struct Case {
        const char* sql;
        QStringList words;
    };
    // Words inside string literals, quoted names, comments, parentheses and parameter names are
    // never listed, and neither are numbers; an unclosed literal or comment swallows the rest of
    // the text.
    const Case cases[] = {
        {"select a from t where b = 1 order by c",
         {"SELECT", "A", "FROM", "T", "WHERE", "B", "ORDER", "BY", "C"}},
        {"select 'order by' from t", {"SELECT", "FROM", "T"}},
        {"select 'it''s where' from t", {"SELECT", "FROM", "T"}},
        {"select \"order\", [group], `limit` from t", {"SELECT", "FROM", "T"}},
        {"select x -- where y\nfrom t", {"SELECT", "X", "FROM", "T"}},
        {"select x /* order by */ from t", {"SELECT", "X", "FROM", "T"}},
        {"select x from t where id in (select id from u order by v)",
         {"SELECT", "X", "FROM", "T", "WHERE", "ID", "IN"}},
        {"select x from t where a = :limit and b = @group and c = $order",
         {"SELECT", "X", "FROM", "T", "WHERE", "A", "AND", "B", "AND", "C"}},
        {"select 12e3, 0x1F from t", {"SELECT", "FROM", "T"}},
        {"select x$y, _z from t", {"SELECT", "X$Y", "_Z", "FROM", "T"}},
        {"select * from t where s = 'unclosed", {"SELECT", "FROM", "T", "WHERE", "S"}},
        {"select * from t /* unclosed order by", {"SELECT", "FROM", "T"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Words(QString::fromUtf8(c.sql)), c.words) << c.sql;

    // Positions are offsets into the text: the ';' at 8 sits inside a literal and the one at 21
    // inside parentheses, so only 10, 24 and 34 count, and the last word is the third select,
    // starting at 26.
    const TopLevelScan scan = ScanTopLevel(QStringLiteral("select ';'; select (1;2); select 3;"));
    EXPECT_EQ(scan.semicolons, (std::vector<qsizetype>{10, 24, 34}));
    EXPECT_EQ(scan.words.front().at, 0);
    EXPECT_EQ(scan.words.back().at, 26);
}

TEST(SqlScan, QuotedRunsEndPastTheirClosingCharacter) {
    struct Case {
        const char* sql;
        qsizetype at;
        qsizetype past;
    };
    // The result is the offset just past the closing character, or the text's length for an
    // unclosed run. A doubled quote, backquote or double quote stays inside the run, but brackets
    // do not double, so "[a]]b]" ends at 3, after the first ']'.
    const Case cases[] = {
        {"'abc' x", 0, 5}, {"'a''b' x", 0, 6}, {"x \"n\"\"m\" y", 2, 8},
        {"`a``b`", 0, 6},  {"[a]]b] x", 0, 3}, {"'unclosed", 0, 9},
        {"''", 0, 2},      {"'''' x", 0, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PastQuoted(QString::fromUtf8(c.sql), c.at), c.past) << c.sql;
}

TEST(SqlScan, NamelessParametersAreFoundAnywhereButInLiterals) {
    struct Case {
        const char* sql;
        bool nameless;
    };
    // A question mark is nameless with or without a number after it, also inside a subquery; one
    // in a literal, a quoted name or a comment does not count.
    const Case cases[] = {
        {"a = ?", true},          {"a in (select b from c where d = ?)", true},
        {"a = ?1", true},         {"a = :p and b = '?'", false},
        {"a = \"?\"", false},     {"a = 1 -- ?", false},
        {"a = 1 /* ? */", false}, {"a = :p", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScanTopLevel(QString::fromUtf8(c.sql)).nameless, c.nameless) << c.sql;
}

TEST(SqlScan, BlankTextsHoldNoStatement) {
    struct Case {
        const char* sql;
        bool blank;
    };
    // A text is blank when only whitespace, semicolons and comments remain, an unclosed block
    // comment included; a lone '-' does not start a comment, so "- 1" is not blank.
    const Case cases[] = {
        {"", true},
        {"  \n\t", true},
        {";;", true},
        {"-- only a comment", true},
        {"/* c */ ; -- d\n", true},
        {"/* unclosed", true},
        {"select 1", false},
        {"; select 1", false},
        {"-- c\nselect 1", false},
        {"/* c */x", false},
        {"- 1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsBlankSql(QString::fromUtf8(c.sql)), c.blank) << c.sql;
}

TEST(SqlScan, SplitSelectAllGivesTheTableAndTheRest) {
    struct Case {
        const char* sql;
        bool ok;
        const char* table;
        const char* rest;
    };
    // Only "select * from" with a single table is split. The table comes back unquoted with
    // doubled quotes undone, and the rest keeps everything after it, leading whitespace and an
    // alias included.
    const Case cases[] = {
        {"select * from mcod", true, "mcod", ""},
        {"  SELECT  *  FROM  mcod where a = 1", true, "mcod", " where a = 1"},
        {"select * from mcod\norder by x", true, "mcod", "\norder by x"},
        {"select * from \"my \"\"table\"\"\" m", true, "my \"table\"", " m"},
        {"select a from mcod", false, "", ""},
        {"select * from mcod, dcod", false, "", ""},
        {"delete from mcod", false, "", ""},
    };
    for (const Case& c : cases) {
        QString table, rest;
        EXPECT_EQ(SplitSelectAll(QString::fromUtf8(c.sql), &table, &rest), c.ok) << c.sql;
        if (c.ok) {
            EXPECT_EQ(table, QString::fromUtf8(c.table)) << c.sql;
            EXPECT_EQ(rest, QString::fromUtf8(c.rest)) << c.sql;
        }
    }
    // QuoteIdentifier goes the other way: it wraps the name in double quotes and doubles those
    // inside.
    EXPECT_EQ(QuoteIdentifier(QStringLiteral("my \"table\"")), QStringLiteral("\"my \"\"table\"\"\""));
}

TEST(SqlScan, ConditionAndCountStatementsSelectWhatAHandWrittenOneSelects) {
    Connection db;
    db.Open(QStringLiteral(":memory:"));
    Statement(db, QStringLiteral("create table t (a integer, b text, c integer)")).Execute();
    // Twelve rows: a runs from 1 to 12, c from 12 down to 1, and b is 'order by' for a = 3, 6, 9
    // and 12 and 'x' otherwise, so a literal looks like a clause.
    for (int i = 1; i <= 12; ++i)
        Statement(db, QStringLiteral("insert into t values (%1, '%2', %3)")
                          .arg(i)
                          .arg(i % 3 ? "x" : "order by")
                          .arg(13 - i))
            .Execute();

    struct Case {
        const char* rest;      // after "SELECT rowid FROM t"
        const char* condition; // joined to the where clause
        const char* expected;  // the same rows written by hand
    };
    // The cases cover no where clause, an order after it, an or that must stay grouped before the
    // added and, a literal holding "order by", a subquery with its own order, an alias used in the
    // condition and a trailing semicolon. For example b = 'order by' and a > 3 selects a = 6, 9
    // and 12.
    const Case cases[] = {
        {"", "a > 6", "select rowid from t where a > 6"},
        {" order by c", "a > 6", "select rowid from t where a > 6 order by c"},
        {" where b = 'x' order by c desc", "a < 9",
         "select rowid from t where b = 'x' and a < 9 order by c desc"},
        {" where b = 'x' or b = 'y'", "a < 5", "select rowid from t where (b = 'x' or b = 'y') and a < 5"},
        {" where b = 'order by'", "a > 3", "select rowid from t where b = 'order by' and a > 3"},
        {" where a in (select a from t order by c limit 5) order by a", "c < 4",
         "select rowid from t where a in (select a from t order by c limit 5) and c < 4 order by a"},
        {" t2 where t2.a > 2 limit 3", "t2.c > 1", "select rowid from t where a > 2 and c > 1 limit 3"},
        {" where a > 1; ", "a < 4", "select rowid from t where a > 1 and a < 4"},
    };
    for (const Case& c : cases) {
        const QString rest = QString::fromUtf8(c.rest);
        const QString joined = WithCondition(rest, QString::fromUtf8(c.condition));
        const std::vector<int64_t> expected = RowIds(db, QString::fromUtf8(c.expected));
        // A case that selects no rows would pass whatever the joined text was, so each
        // hand-written statement must return at least one row.
        ASSERT_FALSE(expected.empty()) << c.expected;
        EXPECT_EQ(RowIds(db, QStringLiteral("SELECT rowid FROM t") + joined), expected)
            << c.rest << " -> " << joined.toStdString();
        // Without its order the statement counts the same rows (a limit is never counted so).
        if (rest.contains(QStringLiteral("limit 3")))
            continue;
        Statement count(db, QStringLiteral("SELECT count(*) FROM t") + WithoutOrder(rest));
        ASSERT_TRUE(count.Step());
        // The reference count wraps the rest, up to its first semicolon, in a subquery, so the
        // count is of exactly the rows the full statement returns.
        Statement all(db, QStringLiteral("SELECT count(*) FROM (SELECT rowid FROM t") +
                              rest.section(';', 0, 0) + QLatin1Char(')'));
        ASSERT_TRUE(all.Step());
        EXPECT_EQ(count.ColumnInt64(0), all.ColumnInt64(0)) << c.rest;
    }
    // WithoutOrder cuts from the top-level "order by" to the end, a limit included, keeps the
    // space before it and ignores the words inside the literal; it also stops at the first
    // top-level semicolon.
    EXPECT_EQ(WithoutOrder(QStringLiteral(" where b = 'order by' order by c limit 2")),
              QStringLiteral(" where b = 'order by' "));
    EXPECT_EQ(WithoutOrder(QStringLiteral(" where a > 1; select 2")), QStringLiteral(" where a > 1"));
}
