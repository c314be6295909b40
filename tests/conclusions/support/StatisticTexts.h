#pragma once
// The row titles of the statistics page's result table, from the status names: issued (7),
// duplicate (10) and issued instead (11), in that order.

#include "CommonQV.h"

#include <QString>
#include <QStringList>

namespace qvtest {

inline QStringList CountedStatusTexts() {
    QStringList texts;
    for (const uint8_t status : {7, 10, 11}) {
        QString text;
        StatusToText(status, text);
        texts << text;
    }
    return texts;
}

} // namespace qvtest
