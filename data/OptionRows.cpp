/*
 * Reads and replaces the rows of Options keyed by COMMON_USER and a setting name, with statements
 * prepared on each call on the caller's connection.
 */
#include "OptionRows.h"

#include "CommonQV.h"

#include "Connection.h"
#include "Statement.h"

using platform::sqlite::Connection;
using platform::sqlite::Statement;

void WriteCommonOption(Connection& db, const QString& name, const QString& value) {
    Statement del(
        db, QStringLiteral("delete from Options where (UserName = :UserName) and (ParamName = :ParamName)"));
    del.BindWide(QStringLiteral("UserName"), kCommonUser);
    del.BindWide(QStringLiteral("ParamName"), name);
    // The delete removes every row with this name, duplicates included, so after the insert
    // exactly one remains; with no transaction open on the caller's side, the two steps commit
    // separately.
    del.Execute();
    Statement ins(
        db, QStringLiteral(
                "INSERT INTO Options (UserName,ParamName,Value) VALUES (:UserName,:ParamName,:Value);"));
    ins.BindWide(QStringLiteral("UserName"), kCommonUser);
    ins.BindWide(QStringLiteral("ParamName"), name);
    ins.BindWide(QStringLiteral("Value"), value);
    ins.Execute();
}

QString ReadCommonOption(Connection& db, const QString& name) {
    Statement select(
        db, QStringLiteral(
                "select Value from Options where (UserName = :UserName) and (ParamName = :ParamName)"));
    select.BindWide(QStringLiteral("UserName"), kCommonUser);
    select.BindWide(QStringLiteral("ParamName"), name);
    // Only the first row is read; a missing row gives an empty string, the same as an empty stored
    // value.
    return select.Step() ? select.ColumnWide(0) : QString();
}
