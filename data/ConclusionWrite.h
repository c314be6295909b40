#pragma once
// The save of a conclusion from the editor: its row from the insert record TDM::QueryInsM, its
// goods rows and its expertise acts, written in place of the stored rows it replaces, in one
// transaction on the data module's connection.

#include "CommonQV.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class TDM;

// One goods row as the editor holds it: the stored bytes of dcod's columns num,
// descriptionGoods, count6Goods, package6Goods, countGoods and documents, in that order. A
// column without a value (a field the row never got, as a project import leaves it) is stored
// NULL; an empty text is a zero-length BLOB.
using TGoodsRow = std::array<std::optional<QByteArray>, 6>;

// One expertise act: its day number and its number.
struct TExpertiseAct {
    int64_t day = 0;
    QString number;
};

// What the editor hands over besides the insert record.
struct TConclusionRows {
    uint8_t editMode = emNone; // a TEditMode; emNew replaces nothing
    int32_t oldId = 0;         // the stored conclusion the save replaces
    std::vector<TGoodsRow> goods;
    std::vector<TExpertiseAct> acts;
};

enum class TConclusionWrite {
    Written,      // committed
    NetLockTaken, // another instance holds the network lock: nothing written
    NoStoredId,   // a save in place of a stored conclusion without its id: nothing written
};

// Writes the conclusion of dm.QueryInsM with rows under the network lock of guid, read again
// inside the write's immediate transaction. Unless rows.editMode is emNew, the stored rows of
// rows.oldId go first (a stored project edited in place keeps its links to other conclusions in
// the insert record); a duplicate points the issued conclusion it copies to itself. A failure
// is rolled back and raised (ESQLiteError, Exception and kin).
TConclusionWrite WriteConclusion(TDM& dm, const TConclusionRows& rows, const QString& guid);
