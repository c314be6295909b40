#pragma once
// The reads and writes of conclusion rows (mcod and its goods and expertise rows) that the pages
// ask for: the list of the main window and its order, the font sizes of the preview, the
// deletion of a project, the link of an annulled conclusion to the one issued in its place, the
// counts and the number checks. Each works on the data module's queries; what a routine raises
// or swallows is said at it.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

class TDM;

// The statement of the whole list of conclusions (dm.ASQM), newest change first.
extern const QString kConclusionListSql;

// The goods query dm.ASQD reopened for the current conclusion of the list (none when it is
// empty). Raises ESQLiteError.
void ReopenGoodsOfCurrent(TDM& dm);
// The list on kConclusionListSql, opened on its first row, with the goods of that row. Raises
// ESQLiteError.
void OpenWholeList(TDM& dm);
// When a search replaced the list's statement: the whole list again with every search mark
// (pFilter) set, in a transaction of its own; marks that cannot be written stay as they are and
// the list opens all the same. Nothing happens while the list holds kConclusionListSql. Raises
// ESQLiteError when the list cannot be reopened.
void ShowWholeList(TDM& dm);
// The list ordered by field, one of the list's columns: descending when it is ordered by that
// field ascending now, else ascending. Raises Exception for a name that is no plain column name
// (nothing is run), ESQLiteError when the list cannot be opened.
void SortConclusionList(TDM& dm, const QString& field);

// The ten font sizes of the preview stored in the conclusion id, in a transaction of its own. A
// failure is rolled back and written as a warning with logPrefix + ": " + the statement; nothing
// is raised.
void StoreFontSizes(TDM& dm, int32_t id, const std::array<int, 10>& sizes, const QString& logPrefix);

// The conclusion id with its goods and expertise rows deleted in one transaction; on a failure
// it is rolled back and Exception raised with the reason and " id = " + id.
void DeleteConclusionRows(TDM& dm, int64_t id);

// The annulled conclusion numbered annulled learns that reference was issued in its place. Runs
// inside the caller's transaction; raises ESQLiteError.
void LinkInsteadConclusion(TDM& dm, const QByteArray& reference, const QByteArray& annulled);

// The number of conclusions. Raises ESQLiteError.
int64_t CountConclusions(TDM& dm);
// The number of conclusions of one status. Raises ESQLiteError.
int32_t CountConclusionsOfStatus(TDM& dm, int32_t status);
// The stored status of the conclusion id; none when there is no such conclusion. Raises
// ESQLiteError.
std::optional<int64_t> StoredStatus(TDM& dm, int64_t id);
// The number of conclusions ever issued: issued, spoiled blank, annulled, duplicate, issued in
// place. Raises ESQLiteError.
int64_t CountIssuedConclusions(TDM& dm);

// The first reference number of year digit gNum with a serial from min to max that a duplicate,
// an issued, an issued-in-place or an annulled conclusion holds; none when the range is free.
// Raises ESQLiteError.
std::optional<QString> FirstReferenceInRange(TDM& dm, int32_t gNum, int32_t min, int32_t max);

// The distinct days of last change from startDay on of the conclusions that are no projects, in
// order. Raises ESQLiteError.
QList<int64_t> ChangedDaysFrom(TDM& dm, int32_t startDay);

// What PRAGMA quick_check finds in the database file at path, opened read-only: {"ok"} for a
// whole one. Raises ESQLiteError when it cannot be opened or read.
QStringList QuickCheckFindings(const QString& path);
