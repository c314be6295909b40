/*
 * Keeps the GUID of the network lock's holder in the NetGuid setting of COMMON_USER, read either
 * directly on a connection (the OptionRows functions) or through the data module's option methods.
 * Taking and releasing read and write inside one immediate transaction, so two instances cannot
 * both find the setting empty and both take it. KeepNetLock and RefuseNetLockTaken share the
 * global BlockedMode: once it is set, KeepNetLock neither reads the lock again nor tells the user
 * a second time.
 */
#include "NetLock.h"

#include "CommonQV.h"
#include "OptionRows.h"
#include "uDataQV.h"

#include "Prompter.h"
#include "Connection.h"
#include "Statement.h"
#include "Transaction.h"

// Made during static initialisation, so every use within one process sees the same GUID.
const QUuid InstanceGuid = QUuid::createUuid();

namespace {

using platform::sqlite::Connection;
using platform::sqlite::Statement;
using platform::sqlite::Transaction;

void WriteNetGuid(Connection& connection, const QString& value) {
    WriteCommonOption(connection, kNetGuid, value);
}

} // namespace

QString GuidToText(const QUuid& guid) {
    // The stored setting is compared as exact text, so braces and upper case must match the form
    // that wrote it.
    return guid.toString(QUuid::WithBraces).toUpper();
}

QString InstanceGuidText() {
    return GuidToText(InstanceGuid);
}

QString ReadNetGuid(Connection& connection) {
    return ReadCommonOption(connection, kNetGuid);
}

bool NetLockHeld(Connection& connection, const QString& guid) {
    // An empty guid never counts as holding the lock, not even when the setting is empty too.
    return !guid.isEmpty() && ReadNetGuid(connection) == guid;
}

bool TakeNetLock(Connection& connection, const QString& guid) {
    Transaction transaction(connection, Transaction::Mode::Immediate);
    const QString holder = ReadNetGuid(connection);
    // When false is returned, the transaction is left uncommitted and nothing has been written.
    if (!holder.isEmpty() && holder != guid) {
        return false;
    }
    WriteNetGuid(connection, guid);
    transaction.Commit();
    return true;
}

bool ReleaseNetLock(Connection& connection, const QString& guid) {
    Transaction transaction(connection, Transaction::Mode::Immediate);
    const QString holder = ReadNetGuid(connection);
    // Releasing an empty lock or another instance's lock is refused, so a late shut-down cannot
    // clear a lock that another instance took in the meantime.
    if (holder.isEmpty() || holder != guid) {
        return false;
    }
    WriteNetGuid(connection, QString());
    transaction.Commit();
    return true;
}

QString NetLockHolder(TDM& dm) {
    return dm.ReadOption(kCommonUser, kNetGuid);
}

bool ClearNetLock(TDM& dm) {
    return dm.SaveOption(kCommonUser, kNetGuid, QString());
}

void ClearNetGuid(const QString& path) {
    Connection db;
    db.Open(path, Connection::OpenMode::ReadWrite);
    Transaction transaction(db, Transaction::Mode::Immediate);
    // Unlike WriteCommonOption's delete and insert, this update changes nothing when the file
    // holds no NetGuid row.
    Statement update(db, QStringLiteral("update Options set Value = :Value where (UserName = :UserName) and "
                                        "(ParamName = :ParamName)"));
    update.BindWide(QStringLiteral("Value"), QString());
    update.BindWide(QStringLiteral("UserName"), kCommonUser);
    update.BindWide(QStringLiteral("ParamName"), kNetGuid);
    update.Execute();
    transaction.Commit();
}

void RefuseNetLockTaken() {
    platform::CurrentPrompter().MessageBox(kNetLockTaken, QString(),
                                           platform::MB_OK | platform::MB_ICONWARNING);
    BlockedMode = true;
}

bool KeepNetLock(TDM& dm, const QString& guid) {
    // BlockedMode is tested first: once blocked, the holder is not read again and the result stays
    // false.
    if (!BlockedMode && NetLockHolder(dm) != guid)
        RefuseNetLockTaken();
    return !BlockedMode;
}
