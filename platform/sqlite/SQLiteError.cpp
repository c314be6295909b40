#include "SQLiteError.h"

namespace platform::sqlite {

ESQLiteError::ESQLiteError(int code, const QString& message) : Exception(message), code_(code) {}

} // namespace platform::sqlite
