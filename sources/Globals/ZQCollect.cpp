/*
 * Keeps a list of untyped pointers with bounds-checked access. TmhListNumeric builds on it by
 * storing each int32_t in its own heap cell, which it owns and frees on delete, clear and
 * destruction.
 */
#include "ZQCollect.h"

TZQCollect::~TZQCollect() = default;

void TZQCollect::CheckIndex(int Index) const {
    // The valid range is 0..Count()-1. With 3 items, index 3 throws.
    if (Index < 0 || Index >= Count())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(Index));
}

int TZQCollect::Add(void* Item) {
    items_.append(Item);
    return Count() - 1;
}

void* TZQCollect::Get(int Index) const {
    CheckIndex(Index);
    return items_.at(Index);
}

int TZQCollect::IndexOf(void* Item) const {
    return static_cast<int>(items_.indexOf(Item));
}

void TZQCollect::Delete(int Index) {
    CheckIndex(Index);
    items_.removeAt(Index);
}

void TZQCollect::Clear() {
    items_.clear();
}

TmhListNumeric::~TmhListNumeric() {
    TmhListNumeric::Clear();
}

int TmhListNumeric::Add(int32_t Value) {
    auto* cell = new int32_t(Value);
    try {
        // If the append throws, the new cell is freed before rethrowing, so it does not leak.
        return TZQCollect::Add(cell);
    } catch (...) {
        delete cell;
        throw;
    }
}

int32_t TmhListNumeric::Items(int Index) const {
    return *static_cast<const int32_t*>(Get(Index));
}

int TmhListNumeric::IndexOf(int32_t Value) const {
    // The first match wins for duplicates.
    for (int i = 0; i < Count(); ++i) {
        if (*static_cast<const int32_t*>(Get(i)) == Value)
            return i;
    }
    return -1;
}

void TmhListNumeric::Delete(int Index) {
    // The cell is fetched before removal, because afterwards nothing points to it.
    auto* cell = static_cast<int32_t*>(Get(Index));
    TZQCollect::Delete(Index);
    delete cell;
}

void TmhListNumeric::Clear() {
    // Frees every cell before the base drops the pointers.
    for (int i = 0; i < Count(); ++i)
        delete static_cast<int32_t*>(Get(i));
    TZQCollect::Clear();
}
