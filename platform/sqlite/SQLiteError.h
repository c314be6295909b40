#pragma once
// The failure of an SQLite call: the library's result code and its message.

#include "Exception.h"

namespace platform::sqlite {

class ESQLiteError : public Exception {
public:
    // code: the (extended) result code of the failing call; message: the library's text,
    // usually with the statement or file it concerned.
    ESQLiteError(int code, const QString& message);

    // The extended result code (SQLITE_CONSTRAINT_UNIQUE, SQLITE_BUSY, ...).
    int Code() const noexcept { return code_; }
    // The primary result code (the low byte of Code()).
    int PrimaryCode() const noexcept { return code_ & 0xFF; }

private:
    int code_;
};

} // namespace platform::sqlite
