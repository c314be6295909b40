#pragma once
// The record storage behind a data set (used by the data set classes of this library).
// Records are addressed by their store index; each has a key that stays its own while it
// lives (bookmarks hold keys).

#include "FieldValue.h"

#include <cstdint>
#include <vector>

class TRowStore {
public:
    virtual ~TRowStore() = default;
    virtual int Count() const = 0;
    virtual int64_t Key(int index) const = 0;
    // The store index of the record with that key, -1 when gone.
    virtual int Find(int64_t key) const = 0;
    // One value of a record, and a copy of the whole record.
    virtual TFieldValue Value(int index, int field) = 0;
    virtual TRecord Record(int index) = 0;
    virtual void Update(int index, TRecord record) = 0;
    // Inserts before index (Count() appends); returns the store index of the new record.
    virtual int Insert(int index, TRecord record) = 0;
    virtual void Remove(int index) = 0;
    virtual void Clear() = 0;
    // True when a key names the same record in a store read anew (rowids); false when keys
    // only number the records of one reading.
    virtual bool KeysSurviveRefresh() const { return false; }
};

// Every record in memory. Its keys are never used again by any other memory store, so that a
// bookmark of one reading names no record of another.
class TMemoryRowStore : public TRowStore {
public:
    int Count() const override { return static_cast<int>(rows_.size()); }
    int64_t Key(int index) const override { return keys_.at(static_cast<size_t>(index)); }
    int Find(int64_t key) const override;
    TFieldValue Value(int index, int field) override;
    TRecord Record(int index) override { return rows_.at(static_cast<size_t>(index)); }
    void Update(int index, TRecord record) override {
        rows_.at(static_cast<size_t>(index)) = std::move(record);
    }
    int Insert(int index, TRecord record) override;
    void Remove(int index) override;
    void Clear() override;

    // Appends without copying (for loading).
    void Add(TRecord record) { Insert(Count(), std::move(record)); }
    const TRecord& Row(int index) const { return rows_.at(static_cast<size_t>(index)); }

private:
    std::vector<TRecord> rows_;
    std::vector<int64_t> keys_;
};
