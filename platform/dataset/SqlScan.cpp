/*
 * Reads SQL text lexically, without parsing it. ScanTopLevel walks the text once, stepping over
 * literals and quoted names (through PastQuoted) and over comments, and keeps only the words and
 * semicolons found outside every pair of parentheses. WithCondition and WithoutOrder take their
 * cut points from that scan, so a keyword inside a subquery, a string or a comment never moves a
 * clause boundary. SplitSelectAll is a single regular expression whose second capture is the rest
 * those two work on. No state is kept between calls.
 */
#include "SqlScan.h"

#include <QRegularExpression>

namespace platform::sqlscan {

qsizetype PastQuoted(const QString& sql, qsizetype at) {
    const qsizetype n = sql.size();
    // For '[' the closing character is ']'; for a quote, the same quote closes it.
    const QChar close = sql[at] == '[' ? QChar(']') : sql[at];
    qsizetype i = at + 1;
    while (i < n) {
        if (sql[i] == close) {
            // In 'it''s' the doubled quote stays inside the literal. "[a]]" is not treated that
            // way and ends at the first ']'. Example: "'a''b' x" from 0 skips the pair at 3 and
            // returns 6.
            if (close != ']' && i + 1 < n && sql[i + 1] == close) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return n;
}

bool IsBlankSql(const QString& sql) {
    qsizetype i = 0;
    const qsizetype n = sql.size();
    while (i < n) {
        const QChar c = sql[i];
        if (c.isSpace() || c == ';') {
            ++i;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            // The newline that ends the comment is skipped on the next pass as a blank.
            while (i < n && sql[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
            // An unclosed block comment hides everything after it, so the text counts as blank.
            if (end < 0)
                return true;
            i = end + 2;
        } else {
            return false;
        }
    }
    return true;
}

TopLevelScan ScanTopLevel(const QString& sql) {
    TopLevelScan scan;
    const qsizetype n = sql.size();
    int depth = 0;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            i = PastQuoted(sql, i);
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (c == '(') {
            ++depth;
            ++i;
        } else if (c == ')') {
            // An unmatched ')' makes depth negative, and words are kept only while depth is
            // exactly 0.
            --depth;
            ++i;
        } else if (c == '?') {
            scan.nameless = true;
            ++i;
        } else if (c == ':' || c == '@' || c == '$') {
            // A named parameter: its name is no word of the statement.
            ++i;
            // The name stops at the first character that is not a letter, digit or underscore, so
            // ":a.b" names "a" and leaves ".b" to scan.
            while (i < n && (sql[i].isLetterOrNumber() || sql[i] == '_'))
                ++i;
        } else if (c.isLetter() || c == '_') {
            const qsizetype start = i;
            while (i < n && (sql[i].isLetterOrNumber() || sql[i] == '_' || sql[i] == '$'))
                ++i;
            // In "where x in (select y from u order by z)" only WHERE and the words around the
            // parentheses are kept, not the subquery's ORDER.
            if (depth == 0)
                scan.words.push_back({start, sql.mid(start, i - start).toUpper()});
        } else if (c.isDigit()) {
            // Numbers such as 1.5e3 or 0x1F are consumed whole, so their letters never become
            // words.
            while (i < n && (sql[i].isLetterOrNumber() || sql[i] == '.' || sql[i] == '_'))
                ++i;
        } else {
            if (c == ';' && depth == 0)
                scan.semicolons.push_back(i);
            ++i;
        }
    }
    return scan;
}

bool SplitSelectAll(const QString& sql, QString* table, QString* rest) {
    // The table must be a double-quoted name (inner quotes doubled) or a plain identifier, and the
    // rest must begin with whitespace. "select * from t1,t2" or a bracketed name therefore does
    // not match.
    static const QRegularExpression re(
        QStringLiteral("^\\s*select\\s+\\*\\s+from\\s+(\"(?:[^\"]|\"\")+\"|[A-Za-z_][A-Za-z0-9_]*)(\\s.*)?$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const auto m = re.match(sql);
    if (!m.hasMatch())
        return false;
    QString name = m.captured(1);
    if (name.startsWith('"'))
        name = name.mid(1, name.size() - 2).replace("\"\"", "\"");
    *table = name;
    *rest = m.captured(2);
    return true;
}

QString WithCondition(const QString& rest, const QString& condition) {
    const TopLevelScan scan = ScanTopLevel(rest);
    qsizetype where = -1;
    // Only the first statement is rewritten; anything from the first top-level semicolon on stays
    // in the tail.
    qsizetype end = scan.semicolons.empty() ? rest.size() : scan.semicolons.front();
    for (const TopLevelScan::Word& w : scan.words) {
        if (w.at >= end)
            break;
        if (w.upper == QLatin1String("WHERE") && where < 0) {
            where = w.at;
        } else if (w.upper == QLatin1String("GROUP") || w.upper == QLatin1String("ORDER") ||
                   w.upper == QLatin1String("LIMIT") || w.upper == QLatin1String("WINDOW")) {
            // The first GROUP, ORDER, LIMIT or WINDOW after the where clause ends it; the
            // condition goes before that clause.
            end = w.at;
            break;
        }
    }
    const QString tail = rest.mid(end);
    if (where < 0)
        return rest.left(end) + QStringLiteral(" WHERE (") + condition + QStringLiteral(") ") + tail;
    // 5 is the length of "WHERE". For " where x = 1 order by y", own is 6 and end is 13, giving "
    // WHERE ( x = 1 ) AND (c) order by y". The parentheses keep an OR in the own clause from
    // binding to the condition.
    const qsizetype own = where + 5;
    return rest.left(where) + QStringLiteral("WHERE (") + rest.mid(own, end - own) +
           QStringLiteral(") AND (") + condition + QStringLiteral(") ") + tail;
}

QString WithoutOrder(const QString& rest) {
    const TopLevelScan scan = ScanTopLevel(rest);
    const qsizetype end = scan.semicolons.empty() ? rest.size() : scan.semicolons.front();
    for (size_t i = 0; i + 1 < scan.words.size(); ++i) {
        const TopLevelScan::Word& w = scan.words[i];
        if (w.at >= end)
            break;
        // ORDER counts only when BY is the next top-level word; the loop stops one word early so
        // that word exists.
        if (w.upper == QLatin1String("ORDER") && scan.words[i + 1].upper == QLatin1String("BY"))
            return rest.left(w.at);
    }
    // Without ORDER BY, everything from the first top-level semicolon is dropped.
    return rest.left(end);
}

QString QuoteIdentifier(const QString& name) {
    QString q = name;
    // The name a"b becomes "a""b".
    q.replace('"', "\"\"");
    return '"' + q + '"';
}

} // namespace platform::sqlscan
