#pragma once
// The number and status changes of the central server and its clean-up date, as the
// synchronisation run receives them from "/changes" and as an offline update package carries
// them in "changes.xml". The two name the blank number's attributes, and the parameters of
// their statements, differently; everything else is the same.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>

namespace pugi {
class xml_node;
}
namespace platform::sqlite {
class Connection;
}
class TDM;

namespace serverchanges {

// The attribute names of the old and the new blank number of a "certificate-change", and the
// names of the statement's parameters that take them.
struct TNumberAttributes {
    const char* oldNo;
    const char* newNo;
    const char* oldParameter;
    const char* newParameter;
};
inline constexpr TNumberAttributes kSyncAttributes{"oldBlankNo", "newBlankNo", "oldCertNo", "newCertNo"};
inline constexpr TNumberAttributes kPackageAttributes{"oldPaperNo", "newPaperNo", "oldPaperNo", "newPaperNo"};

// One change, its values converted.
struct TChange {
    int32_t id = 0;
    int32_t newNo = 0;
    QByteArray newReferenceNo;
    int32_t newStatus = 0;
    int32_t gNum = 0;
    int32_t numNum = 0;
    int32_t oldNo = 0;
    QByteArray oldReferenceNo;
    int32_t oldStatus = 0;
};

// The statement of one change with the parameter names of names (also the failure's message).
QString ChangeSql(const TNumberAttributes& names);

// The change's id as a number; raises EConvertError when it is none.
int32_t ChangeId(const pugi::xml_node& node);
// The values of a "certificate-change"; raises EConvertError for a value that does not convert.
TChange ChangeOf(const pugi::xml_node& node, const TNumberAttributes& names);
// Updates the conclusion the change names and stores its id as lastChange, on db inside the
// caller's transaction. True when a conclusion was in the state the change names (and was
// changed); false when none was, and nothing but lastChange was written.
bool ApplyChange(platform::sqlite::Connection& db, const TChange& change, const TNumberAttributes& names);
// ApplyChange in a transaction of its own through writeUnderLock (WriteUnderNetLock or the
// page's): a failure of the statement is raised as Exception with its message, a blank and
// ChangeSql(names); ENetLockTaken as it is.
bool ApplyChangeInTransaction(
    const TChange& change, const TNumberAttributes& names,
    const std::function<void(const std::function<void(platform::sqlite::Connection&)>&)>& writeUnderLock);

// The day of the clean-up date "clean"/@date, and whether some conclusion is older (armed).
// Raises EConvertError for a date that does not convert.
struct TClean {
    int32_t day = 0;
    bool armed = false;
};
TClean CleanOf(TDM& dm, const pugi::xml_node& clean);

// The list query and its goods query opened again on the first conclusion.
void ReopenLists(TDM& dm);

// Reopens the lists so they show the database as the changes left it, also after a failure,
// then raises the first failure: the one given, else the reopening's own.
void ReopenListsThenRethrow(TDM& dm, std::exception_ptr failure);

// Runs write on the data module's connection in one immediate transaction, only while the
// setting NetGuid holds lockGuid; otherwise sets BlockedMode and raises ENetLockTaken.
void WriteUnderNetLock(const QString& lockGuid,
                       const std::function<void(platform::sqlite::Connection&)>& write);

} // namespace serverchanges
