#pragma once
// The settings rows of COMMON_USER (table Options) on a connection of the caller: the
// synchronisation's marks and the network lock are kept there. Each runs inside the caller's
// transaction when it has one and raises ESQLiteError.

#include <QString>

namespace platform::sqlite {
class Connection;
}

// Replaces the setting name of COMMON_USER with value (delete, then insert).
void WriteCommonOption(platform::sqlite::Connection& db, const QString& name, const QString& value);
// The setting name of COMMON_USER as stored, empty when there is none.
QString ReadCommonOption(platform::sqlite::Connection& db, const QString& name);
