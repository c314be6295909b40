#pragma once
// The rows of an exchange packet as the database holds them: the conclusions that are no
// projects (those of one day of last change, or all of them), each with its expertise acts and
// goods rows. The statements are read column by column by the packet's writer.

#include "Statement.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace platform::sqlite {
class Connection;
}

namespace packetrows {

// The columns of mcod the packet reads, in this order.
enum TConclusionColumn {
    cId,
    cStatus,
    cReferenceNo,
    cPaperNo,
    cDateIssued,
    cModifiedDate,
    cGoDuplicate,
    cGoInstead,
    cGoCancel,
    cGoTrue,
    cExpert,
    cModifierExpert,
    cDeclarant,
    cAddress,
    cSupportInfo,
    cVrkName,
    cDeclaratorFio,
    cDeclarationDate,
    cFio10,
    cDate10,
    cFSize1, // fSize1 .. fSize10 follow
};

// Which conclusions a packet holds: those of one day, or all of them.
struct TSelection {
    bool byDay = false;
    uint32_t day = 0;

    // The condition on mcod: the statuses named as parameters, and :Day when it selects a day.
    QString Condition() const;
    void Bind(platform::sqlite::Statement& statement) const;
};

// The selected conclusions with the columns of TConclusionColumn, in table order, bound.
platform::sqlite::Statement SelectedConclusions(platform::sqlite::Connection& db,
                                                const TSelection& selection);
// The first selected conclusion with an id from :id on (bound by the caller before each step);
// the selection is bound.
platform::sqlite::Statement NextSelectedConclusion(platform::sqlite::Connection& db,
                                                   const TSelection& selection);
// The highest and the lowest id of mcod; 0 for an empty table.
int64_t HighestConclusionId(platform::sqlite::Connection& db);
int64_t LowestConclusionId(platform::sqlite::Connection& db);

// The expertise and goods rows of the selected conclusions: the rowids of each conclusion's
// rows in table order (the order in which a query of one conclusion's rows returns them), and
// the statements that read one row by its rowid. A table with an index on idM (the speed
// indexes of the data module) is asked for one conclusion's rows when they are wanted, so that
// what is held does not grow with the table; a table without one is scanned once up front.
class TDetails {
public:
    TDetails(platform::sqlite::Connection& db, const TSelection& selection);

    // Valid until the next call for the same table.
    using TRange = std::pair<const int64_t*, const int64_t*>;
    TRange Expertise(int64_t id) { return expertise_.Find(id); }
    TRange Goods(int64_t id) { return goods_.Find(id); }

    // Reads the row; false when it is gone. The columns: nume, de.
    bool ReadExpertise(int64_t rowid) { return Read(expertiseRow_, rowid); }
    sqlite3_stmt* ExpertiseRow() const { return expertiseRow_.Handle(); }
    // The columns: num, descriptionGoods, count6Goods, package6Goods, countGoods, documents.
    bool ReadGoods(int64_t rowid) { return Read(goodsRow_, rowid); }
    sqlite3_stmt* GoodsRow() const { return goodsRow_.Handle(); }

private:
    // The rows of one table of a conclusion: looked up through the index on idM, or, without
    // one, from all the table's rows of the selection ordered by idM, then rowid.
    class TRows {
    public:
        TRows(platform::sqlite::Connection& db, const QString& table, const TSelection& selection);

        TRange Find(int64_t id);

    private:
        std::unique_ptr<platform::sqlite::Statement> lookup_;
        std::vector<int64_t> found_;
        std::vector<int64_t> ids_;
        std::vector<int64_t> rowids_;
    };

    static bool Read(platform::sqlite::Statement& statement, int64_t rowid);

    platform::sqlite::Statement expertiseRow_;
    platform::sqlite::Statement goodsRow_;
    TRows expertise_;
    TRows goods_;
};

} // namespace packetrows
