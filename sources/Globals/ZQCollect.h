#pragma once
// A list of untyped pointers, and over it a list of 32-bit integers whose values live in
// cells owned by the list.

#include "Exception.h"

#include <QList>
#include <cstdint>

// A list index was outside 0..Count-1.
class EListError : public Exception {
public:
    using Exception::Exception;
};

// A list of pointers; the list does not own what they point to.
class TZQCollect {
public:
    TZQCollect() = default;
    TZQCollect(const TZQCollect&) = delete;
    TZQCollect& operator=(const TZQCollect&) = delete;
    virtual ~TZQCollect();

    int Count() const { return static_cast<int>(items_.size()); }
    // Appends item; returns its index.
    int Add(void* Item);
    // The pointer at Index; raises EListError for a bad index.
    void* Get(int Index) const;
    // Index of the first occurrence of Item; -1 when absent.
    int IndexOf(void* Item) const;
    // Removes the pointer at Index; raises EListError for a bad index.
    virtual void Delete(int Index);
    // Empties the list.
    virtual void Clear();

protected:
    void CheckIndex(int Index) const;

private:
    QList<void*> items_;
};

// A list of 32-bit integers, each in a heap cell of its own that the list owns.
class TmhListNumeric : public TZQCollect {
public:
    TmhListNumeric() = default;
    ~TmhListNumeric() override;

    // Appends Value in a new cell; returns its index.
    int Add(int32_t Value);
    // The value at Index; raises EListError for a bad index.
    int32_t Items(int Index) const;
    // Index of the first cell equal to Value; -1 when absent or the list is empty.
    int IndexOf(int32_t Value) const;
    // Frees the cell at Index and removes it; raises EListError for a bad index.
    void Delete(int Index) override;
    // Frees every cell, then empties the list.
    void Clear() override;
};
