#pragma once
// The query's reading of its own statement texts: where a statement's top level has its words
// and semicolons (outside literals, quoted names, comments and parentheses), a keyset
// statement's table and the rest after it, a condition joined to the where clause, the same
// rows without their order, and texts that hold no statement at all.
//
// Use:
//   QString table, rest;
//   if (SplitSelectAll("select * from mcod where x = 1 order by y", &table, &rest))
//       WithCondition(rest, "status = :s");  // " where (x = 1 ) AND (status = :s) order by y"

#include <QString>

#include <vector>

namespace platform::sqlscan {

// The words of a statement's text outside literals, quoted names, comments and parentheses,
// in upper case with their positions; the positions of such semicolons; and whether a nameless
// parameter ("?") occurs anywhere. Named parameters (":a", "@a", "$a") are no words.
struct TopLevelScan {
    struct Word {
        qsizetype at;
        QString upper;
    };
    std::vector<Word> words;
    std::vector<qsizetype> semicolons;
    bool nameless = false; // a "?" parameter anywhere
};
TopLevelScan ScanTopLevel(const QString& sql);

// The position past a literal or quoted name that opens at at (with ', ", ` or [): a doubled
// closing character (but "]]") stays inside; an unclosed one runs to the end of the text.
qsizetype PastQuoted(const QString& sql, qsizetype at);

// True when the text holds no statement: blanks, semicolons and comments only.
bool IsBlankSql(const QString& sql);

// A statement "select * from <table>[ <rest>]": the table's name (a quoted one unquoted) and
// the rest from the blank behind it. False for any other statement.
bool SplitSelectAll(const QString& sql, QString* table, QString* rest);

// The part of a keyset statement after its table with the condition joined to its where
// clause: "[alias] [WHERE (own) AND] (condition) [GROUP ...|ORDER ...|LIMIT ...|WINDOW ...]".
QString WithCondition(const QString& rest, const QString& condition);

// The part of a keyset statement after its table without its top-level ORDER BY clause (and
// what follows it): the same rows, for counting them.
QString WithoutOrder(const QString& rest);

// A name in double quotes, inner quotes doubled.
QString QuoteIdentifier(const QString& name);

} // namespace platform::sqlscan
