#pragma once
// Secrets (passwords and their stored forms) held in memory only as long as needed.

#include <QByteArray>
#include <QString>

namespace platform {

// Overwrites the characters of this copy of a secret, then empties it.
void Wipe(QString& secret);
void Wipe(QByteArray& secret);

} // namespace platform
