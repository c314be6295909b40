#include "StatementCache.h"

#include <sqlite3.h>

namespace platform::sqlite {

StatementCache::~StatementCache() {
    DropAll();
}

void StatementCache::DropAll() noexcept {
    for (const Kept& k : kept_)
        sqlite3_finalize(k.stmt);
    kept_.clear();
}

sqlite3_stmt* StatementCache::Take(const QString& sql, QString* tail, uint64_t schemaChanges) {
    if (schemaChanges != schemaChanges_) {
        DropAll();
        schemaChanges_ = schemaChanges;
        return nullptr;
    }
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
        if (it->sql != sql)
            continue;
        sqlite3_stmt* stmt = it->stmt;
        QString keptTail = std::move(it->tail);
        kept_.erase(std::next(it).base());
        // One the library knows to be out of date is prepared anew.
        if (sqlite3_expired(stmt)) {
            sqlite3_finalize(stmt);
            return nullptr;
        }
        *tail = std::move(keptTail);
        return stmt;
    }
    return nullptr;
}

void StatementCache::Keep(const QString& sql, sqlite3_stmt* stmt, const QString& tail, uint64_t schemaChanges,
                          uint64_t schemaChangesNow) noexcept {
    if (!stmt)
        return;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // A statement prepared before a change of the schema would show its old columns until it
    // is stepped again: it is not kept.
    if (schemaChanges != schemaChangesNow || sqlite3_expired(stmt)) {
        sqlite3_finalize(stmt);
        return;
    }
    if (schemaChangesNow != schemaChanges_) {
        DropAll();
        schemaChanges_ = schemaChangesNow;
    }
    try {
        if (kept_.size() >= kCapacity) {
            sqlite3_finalize(kept_.front().stmt);
            kept_.erase(kept_.begin());
        }
        kept_.push_back({sql, tail, stmt});
    } catch (...) {
        sqlite3_finalize(stmt);
    }
}

} // namespace platform::sqlite
