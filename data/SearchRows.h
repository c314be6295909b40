#pragma once
// The search's marks and lists in the database: the failures of a search marked in mcod.pFilter,
// the list of the found conclusions, and the bounds of the declaration dates the dialog starts
// from.

#include "Exception.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class TDM;

// The marks could not be written: the search stops before anything is shown as found.
class EMarkingFailed : public Exception {
public:
    using Exception::Exception;
};

// The conclusions of the row keys failed marked as not found (pFilter 'FALSE'), gathered in the
// temporary table temp.SearchFailed, in one transaction. When they cannot be written nothing is
// marked: EMarkingFailed with the reason.
void MarkFailures(TDM& dm, const std::vector<int64_t>& failed);

// The list shows the found conclusions (pFilter 'TRUE'), newest change first, opened on its
// first row with its goods. On failure it goes back to its former statement and the failure is
// raised.
void ShowFound(TDM& dm);

// The latest (latest true) or the earliest declaration date of the conclusions as a day number;
// none for an empty table or a date before day 0. A failure is logged with the statement and
// gives none.
std::optional<int64_t> DeclarationDayBound(TDM& dm, bool latest);
