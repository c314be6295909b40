#pragma once
// The network lock of the database: setting NetGuid of COMMON_USER holds the GUID of the
// instance that works with the database. Every write of a page or of the exchange first checks
// that this instance still holds it; start-up takes it, shut-down releases it.

#include <QString>
#include <QUuid>

class TDM;

namespace platform::sqlite {
class Connection;
}

// The GUID of this process, made when the program is loaded, before start-up runs.
extern const QUuid InstanceGuid;
// Its text: upper-case hexadecimal in groups of 8, 4, 4, 4 and 12 digits joined by hyphens and
// enclosed in braces (38 characters).
QString InstanceGuidText();
// The text form above of any GUID.
QString GuidToText(const QUuid& guid);

// The setting that holds the lock.
inline const QString kNetGuid = QStringLiteral("NetGuid");
// What the user is told when a write is refused because another instance took the database.
inline const QString kNetLockTaken =
    QStringLiteral("Другой экземпляр программы захватил базу данных. Сохранение невозможно.");

// The lock's holder as stored, empty when there is none. Raises ESQLiteError.
QString ReadNetGuid(platform::sqlite::Connection& connection);
// True when guid (not empty) holds the lock; read on the connection, inside the caller's
// transaction when it has one. Raises ESQLiteError.
bool NetLockHeld(platform::sqlite::Connection& connection, const QString& guid);

// Each in one immediate transaction of its own. TakeNetLock writes guid when the setting is
// empty or holds guid already, and returns false (writing nothing) when it holds another
// instance's GUID. ReleaseNetLock empties the setting only when it still holds guid, and returns
// whether it did. Both raise ESQLiteError when the database cannot be read or written.
bool TakeNetLock(platform::sqlite::Connection& connection, const QString& guid);
bool ReleaseNetLock(platform::sqlite::Connection& connection, const QString& guid);

// The lock's holder read through the data module; empty when there is none or it cannot be read.
QString NetLockHolder(TDM& dm);
// Empties the lock whoever holds it (the user chose to release another instance's lock); false
// when it could not be stored (logged by the data module).
bool ClearNetLock(TDM& dm);
// Empties the lock in the database file at path: an archive copy may hold the lock of the
// instance that made it. Raises ESQLiteError.
void ClearNetGuid(const QString& path);

// The check before a page writes: when the program is not blocked yet and guid does not hold
// the lock, the user is told kNetLockTaken and the program becomes blocked. True while the
// program may write.
bool KeepNetLock(TDM& dm, const QString& guid);
// The refusal of a write that found the lock taken: kNetLockTaken told, the program blocked.
void RefuseNetLockTaken();
