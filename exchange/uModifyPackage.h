#pragma once
// The offline update package, the main window's action "Модифицировать АРМ": a workstation
// without a connection takes the central server's number and status changes, its clean-up
// date and a new identity file from a file QV_*_update.zip.cod, a ZIP archive enciphered with
// the workstation key whose members "changes.xml" and "i.cod" (each optional) carry them.
// The package is deciphered and unpacked in memory only: a package on read-only media serves,
// and no deciphered byte reaches a disk. The archive is read from the deciphered bytes without a
// copy of them, and each member it reads has a bound (64 MB for changes.xml, 1 MB for i.cod),
// so that no size a package merely declares makes the memory grow.

#include "Exception.h"

#include <QString>

class TMainServices;
struct TMainFormParts;

// Puts the action's handler into the main window's parts; the database is written only while
// its setting NetGuid holds lockGuid.
void RegisterModifyPackage(TMainFormParts& parts, const QString& lockGuid);

// Lets the user pick a package, applies it and tells the user what it did: how many changes it
// applied, how many found no conclusion to change, how many old conclusions it deleted, whether
// it brought a new identity file, or that it held nothing new or could not be read (a package of
// another workstation). A failure is told too, with what was done before it, and then reaches
// the caller.
void aModifyExecute(TMainServices& mainForm, const QString& lockGuid);

// What a package did to the workstation.
struct TPackageOutcome {
    // Changes taken (their id above lastChange), each committed with its lastChange: those that
    // changed a conclusion, and those that found none in the state they name (annulled
    // meanwhile, say) and changed nothing but lastChange.
    int changes = 0;
    int notFound = 0;
    // Conclusions deleted as older than the clean-up date.
    int deleted = 0;
    // An identity file other than the one in data/i.cod took effect.
    bool identity = false;

    bool Changed() const { return changes > 0 || deleted > 0 || identity; }
    // Something of the package was new to the workstation, whether or not it changed a conclusion.
    bool Taken() const { return Changed() || notFound > 0; }
};

// The package file deciphers to no readable archive: made for another workstation (under
// another key), or damaged. Nothing was changed.
class EPackageUnreadable : public Exception {
public:
    using Exception::Exception;
};

// A member read into memory (changes.xml, i.cod) declares more than it may hold. Nothing was
// changed: both members are read before anything is applied.
class EPackageMemberTooLarge : public Exception {
public:
    using Exception::Exception;
};

// Applies the package file: each change whose id is above the setting lastChange in its own
// transaction together with the new lastChange, then the clean-up date (projects stay), then
// the identity file, which replaces data/i.cod and the identity values only once it passed
// every check. Raises on the first failure; the changes applied before it stay, and outcome
// holds what was done up to then.
void ApplyOfflinePackage(const QString& path, const QString& lockGuid, TPackageOutcome& outcome);
TPackageOutcome ApplyOfflinePackage(const QString& path, const QString& lockGuid);
