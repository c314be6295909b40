#pragma once
// The offline update package, the main window's action "Модифицировать АРМ": a workstation
// without a connection takes the central server's number and status changes, its clean-up
// date and a new identity file from a file QV_*_update.zip.cod, a ZIP archive enciphered with
// the workstation key whose members "changes.xml" and "i.cod" (each optional) carry them.
// The package is deciphered and unpacked in memory only: a package on read-only media serves,
// and no deciphered byte reaches a disk.

#include <QString>

class TMainServices;
struct TMainFormParts;

// Puts the action's handler into the main window's parts; the database is written only while
// its setting NetGuid holds lockGuid.
void RegisterModifyPackage(TMainFormParts& parts, const QString& lockGuid);

// Lets the user pick a package and applies it. Failures reach the caller.
void aModifyExecute(TMainServices& mainForm, const QString& lockGuid);

// Applies the package file: each change whose id is above the setting lastChange in its own
// transaction together with the new lastChange, then the clean-up date (projects stay), then
// the identity file, which replaces data/i.cod and the identity values only once it passed
// every check. Raises on the first failure; the changes applied before it stay.
void ApplyOfflinePackage(const QString& path, const QString& lockGuid);
