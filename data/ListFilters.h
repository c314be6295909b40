#pragma once
// The filters of the main window's list of conclusions, each in two forms of one condition: the
// predicate that tests a record and the SQL form (a condition with bound values) that the
// list's keyset query applies in its statement. The user's name is compared as a value and never
// becomes part of a statement; Key only describes the filter (quotes doubled).

#include "DataSet.h"

namespace platform::sqlite {
class Connection;
}

#include <QString>

using TListFilter = TDataSetFilter;

// The start filter of the list: the conclusions whose Expert is userName (UTF-8) and whose
// status is 7 or 6. Key describes the filter (MainListFilter keeps it).
TListFilter OwnConclusionsFilter(const QString& userName);

// The list page's own-conclusions filter: Expert equals the user's name in UTF-8, stored as
// text or as the same bytes in a BLOB. blobNames false says that no conclusion holds the name
// as a BLOB (ExpertStoredAsBlob): the SQL form then compares with the text alone, which the
// index on the author reads in the list's order; with both forms every own record is read and
// sorted first.
TListFilter OwnExpertFilter(const QString& userName, bool blobNames = true);

// True when a conclusion of the database on db holds the user's name (UTF-8) as a BLOB in
// Expert; also when db is not open (nothing is known).
bool ExpertStoredAsBlob(platform::sqlite::Connection& db, const QString& userName);
