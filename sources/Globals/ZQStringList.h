#pragma once
// The string list of the shared units: the platform's string list under a name of its own.

#include <QStringList>

class TZQStringList : public QStringList {
public:
    using QStringList::QStringList;
    TZQStringList() = default;
};
