#pragma once
// A database transaction that rolls back when it is left without a commit (for instance when
// an exception passes).

#include "Connection.h"

namespace platform::sqlite {

class Transaction {
public:
    enum class Mode {
        Deferred,  // BEGIN: locks are taken by the first read or write
        Immediate, // BEGIN IMMEDIATE: the write lock is taken at once
    };

    // Begins the transaction. Raises ESQLiteError (also when one is open already).
    explicit Transaction(Connection& connection, Mode mode = Mode::Deferred);
    // Rolls back unless committed or rolled back already; never throws.
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Raises ESQLiteError; when COMMIT fails the transaction is rolled back.
    void Commit();
    void Rollback();
    // True until Commit or Rollback.
    bool Active() const { return active_; }

private:
    Connection& connection_;
    bool active_ = false;
};

} // namespace platform::sqlite
