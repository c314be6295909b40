/*
 * Builds the exception for a failed SQLite call; the statement form puts the statement in
 * parentheses after the reason and keeps both apart.
 */
#include "SQLiteError.h"

namespace platform::sqlite {

ESQLiteError::ESQLiteError(int code, const QString& message)
    : Exception(message), code_(code), reason_(message) {}

ESQLiteError::ESQLiteError(int code, const QString& reason, const QString& sql)
    : Exception(reason + QStringLiteral(" (") + sql + QLatin1Char(')')), code_(code), reason_(reason),
      sql_(sql) {}

} // namespace platform::sqlite
