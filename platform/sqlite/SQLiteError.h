#pragma once
// The failure of an SQLite call: the library's result code and its message.

#include "Exception.h"

namespace platform::sqlite {

class ESQLiteError : public Exception {
public:
    // code: the (extended) result code of the failing call; message: the library's text,
    // usually with the file it concerned.
    ESQLiteError(int code, const QString& message);
    // The failure of the statement sql: the message is reason followed by the statement in
    // parentheses.
    ESQLiteError(int code, const QString& reason, const QString& sql);

    // The extended result code (SQLITE_CONSTRAINT_UNIQUE, SQLITE_BUSY, ...).
    int Code() const noexcept { return code_; }
    // The primary result code (the low byte of Code()).
    int PrimaryCode() const noexcept { return code_ & 0xFF; }
    // The message without the statement; the whole message when it names none.
    const QString& Reason() const noexcept { return reason_; }
    // The text of the statement that failed; empty when the failure concerned none.
    const QString& Sql() const noexcept { return sql_; }

private:
    int code_;
    QString reason_;
    QString sql_;
};

} // namespace platform::sqlite
