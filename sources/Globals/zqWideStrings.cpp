/*
 * Implements the owned string list: Add returns the new last index, Get answers an out-of-range
 * index with an empty string, and Delete throws there.
 */
#include "zqWideStrings.h"

#include "Exception.h"

int TzqWideStrings::Add(const QString& S) {
    items_.append(S);
    return Count() - 1;
}

QString TzqWideStrings::Get(int Index) const {
    if (Index < 0 || Index >= Count())
        return QString();
    return items_.at(Index);
}

void TzqWideStrings::Delete(int Index) {
    if (Index < 0 || Index >= Count())
        throw Exception(QStringLiteral("WideString index out of bounds"));
    items_.removeAt(Index);
}
