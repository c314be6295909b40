#pragma once
// The files every test folder's tests use: the root of their temporary folders, and a file
// written or read whole.

#include <QByteArray>
#include <QString>

namespace qvtest {

// $CORVANE_TEST_TMP (made when missing) or, when it is not set, the system's temporary folder.
QString TestRoot();

// Writes the file whole, its folder made first; a failure fails the running test.
void WriteFile(const QString& path, const QByteArray& bytes);

// The file's bytes; a file that cannot be read fails the running test and gives no bytes.
QByteArray ReadFile(const QString& path);

} // namespace qvtest
