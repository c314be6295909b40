#pragma once
// What the workstation needs to fetch update packages and hand them to the installer: the
// parts of an update entry (kind%URL*version), the check of the file name a package is stored
// under, and the command line of the installer.

#include <QString>
#include <QStringList>

namespace updates {

// The parts of an update entry "kind%URL*version".
struct TUpdateEntry {
    QString kind;     // before the first "%"
    QString url;      // between the first "%" and the first "*"
    QString fileName; // the name the package is stored under (UpdatePackageFileNameW); empty
                      // when the URL gives no plain file name
    QString version;  // after the first "*"
};
TUpdateEntry ParseUpdateEntry(const QString& entry);
// The entry of a package as the update list holds it.
QString MakeUpdateEntry(const QString& kind, const QString& url, const QString& version);

// The installer's command line: the entries in order joined by ","; an entry holding a blank,
// a control character, a double quote or a comma is written in double quotes with its double
// quotes doubled.
QString InstallerCommandLine(const QStringList& entries);

} // namespace updates
