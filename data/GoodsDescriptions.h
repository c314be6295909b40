#pragma once
// The goods descriptions of conclusion after conclusion, for outputs that walk a list: one
// statement prepared once on the data module's connection, with the goods query's own condition
// (dm.ASQD), so each conclusion's rows come in that query's order.

#include "Statement.h"

#include <QStringList>
#include <cstdint>

class TDM;

class TGoodsDescriptions {
public:
    // Raises ESQLiteError when the statement cannot be prepared.
    explicit TGoodsDescriptions(TDM& dm);
    // The descriptions of the goods rows of conclusion id (none for a conclusion without
    // goods). Raises ESQLiteError.
    QStringList Of(int64_t id);

private:
    platform::sqlite::Statement goods_;
};
