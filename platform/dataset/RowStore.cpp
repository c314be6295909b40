#include "RowStore.h"

#include <algorithm>
#include <atomic>

namespace {

// The keys of every memory store, growing: records appended to a store keep their keys in order.
int64_t NextMemoryKey() {
    static std::atomic<int64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

int TMemoryRowStore::Find(int64_t key) const {
    // Keys grow with the position of appended records, so a binary search finds them unless
    // records were inserted in between; fall back to a scan then.
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (it != keys_.end() && *it == key)
        return static_cast<int>(it - keys_.begin());
    auto lin = std::find(keys_.begin(), keys_.end(), key);
    return lin == keys_.end() ? -1 : static_cast<int>(lin - keys_.begin());
}

TFieldValue TMemoryRowStore::Value(int index, int field) {
    const TRecord& r = rows_.at(static_cast<size_t>(index));
    if (field < 0 || static_cast<size_t>(field) >= r.size())
        return TFieldValue();
    return r[static_cast<size_t>(field)];
}

int TMemoryRowStore::Insert(int index, TRecord record) {
    index = std::clamp(index, 0, Count());
    rows_.insert(rows_.begin() + index, std::move(record));
    keys_.insert(keys_.begin() + index, NextMemoryKey());
    return index;
}

void TMemoryRowStore::Remove(int index) {
    rows_.erase(rows_.begin() + index);
    keys_.erase(keys_.begin() + index);
}

void TMemoryRowStore::Clear() {
    rows_.clear();
    keys_.clear();
}
