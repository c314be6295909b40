#pragma once
// The prepared statements of one open connection, kept for their text once their Statement is
// done with them, so that a text run again is not parsed and planned again. A kept statement is
// reset with its bindings cleared. One prepared before this connection prepared a statement that
// changes the schema is not used again; after a change by another connection the library prepares
// a kept statement anew when it is next stepped, so its columns are to be read after its first
// step. The connection finalizes every kept statement before it closes.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

struct sqlite3_stmt;

namespace platform::sqlite {

class StatementCache {
public:
    StatementCache() = default;
    ~StatementCache();
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // A kept statement of exactly this text, with its tail; nullptr when none is kept. The
    // count of schema changes is the connection's now: a change since the statements were
    // kept lets them all go.
    sqlite3_stmt* Take(const QString& sql, QString* tail, uint64_t schemaChanges);
    // Keeps a statement its owner is done with (the oldest kept goes when the cache is full),
    // prepared when the connection's count of schema changes was schemaChanges; one prepared
    // before a later change is finalized. Never throws.
    void Keep(const QString& sql, sqlite3_stmt* stmt, const QString& tail, uint64_t schemaChanges,
              uint64_t schemaChangesNow) noexcept;

    static constexpr size_t kCapacity = 64;

private:
    struct Kept {
        QString sql;
        QString tail;
        sqlite3_stmt* stmt;
    };
    void DropAll() noexcept;

    uint64_t schemaChanges_ = 0; // the count the kept statements were prepared at
    std::vector<Kept> kept_; // the most recently kept last
};

} // namespace platform::sqlite
