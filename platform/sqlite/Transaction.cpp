/*
 * Guards one explicit transaction on a connection: the constructor begins it, Commit or Rollback
 * ends it, and the destructor rolls back one still active, swallowing errors.
 */
#include "Transaction.h"

namespace platform::sqlite {

Transaction::Transaction(Connection& connection, Mode mode) : connection_(connection) {
    connection_.StartTransaction(mode == Mode::Immediate);
    active_ = true;
}

Transaction::~Transaction() {
    if (!active_)
        return;
    try {
        // Closing the connection has already rolled back.
        if (connection_.IsOpen())
            connection_.Rollback();
    } catch (...) {
    }
}

void Transaction::Commit() {
    if (!active_)
        throw ESQLiteError(21 /* SQLITE_MISUSE */, "The transaction is not active");
    active_ = false;
    connection_.Commit();
}

void Transaction::Rollback() {
    if (!active_)
        return;
    active_ = false;
    connection_.Rollback();
}

} // namespace platform::sqlite
