#pragma once
// What the workstation needs to fetch update packages and hand them to the installer: the
// parts of an update entry (kind%URL*version), the check of the file name a package is stored
// under, the download of a package into its file, and the command line of the installer.

#include <QByteArray>
#include <QString>
#include <QStringList>

class THttpsConnection;

namespace updates {

// The parts of an update entry "kind%URL*version".
struct TUpdateEntry {
    QString kind;     // before the first "%"
    QString url;      // between the first "%" and the first "*"
    QString fileName; // the URL after its last "/"
    QString version;  // after the first "*"
};
TUpdateEntry ParseUpdateEntry(const QString& entry);
// The entry of a package as the update list holds it.
QString MakeUpdateEntry(const QString& kind, const QString& url, const QString& version);

// True for a plain file name: not empty, not "." or "..", no "/" or "\", no control
// character, not beginning with "-".
bool IsPlainFileName(const QString& name);

// The installer's command line: the entries in order joined by ","; an entry holding a blank,
// a control character, a double quote or a comma is written in double quotes with its double
// quotes doubled.
QString InstallerCommandLine(const QStringList& entries);

// Reads the rest of the answer of the sent request and replaces target with it as a whole
// (a temporary file beside it, then renamed). The answer's size events of the connection are
// fired while it is read. Raises when the answer is cut short or the file cannot be written;
// target is then left as it was.
void DownloadPackageToFile(THttpsConnection& connection, const QString& target);

} // namespace updates
