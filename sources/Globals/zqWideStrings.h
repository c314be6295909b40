#pragma once
// A list of wide strings that owns its strings.

#include <QList>
#include <QString>

class TzqWideStrings {
public:
    TzqWideStrings() = default;

    // Appends a copy of S; returns its index.
    int Add(const QString& S);
    // The string at Index; the empty string when Index is outside 0..Count-1.
    QString Get(int Index) const;
    int Count() const { return static_cast<int>(items_.size()); }
    void Clear() { items_.clear(); }
    // Removes the string at Index; raises Exception "WideString index out of bounds" when
    // Index is outside 0..Count-1, before anything is removed.
    void Delete(int Index);

private:
    QList<QString> items_;
};
