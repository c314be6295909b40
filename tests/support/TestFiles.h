#pragma once
// The files every test folder's tests use: the root of their temporary folders, a file written
// or read whole, and a ZIP file written by a writer that is not ours.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace qvtest {

// $CORVANE_TEST_TMP (made when missing) or, when it is not set, the system's temporary folder.
QString TestRoot();

// Writes the file whole, its folder made first; a failure fails the running test.
void WriteFile(const QString& path, const QByteArray& bytes);

// The file's bytes; a file that cannot be read fails the running test and gives no bytes.
QByteArray ReadFile(const QString& path);

// Writes a ZIP file with Python's zipfile: the members (name, bytes) in order, deflated. A
// failure fails the running test.
void WritePythonZip(const QString& path, const QList<QPair<QString, QByteArray>>& members);

} // namespace qvtest
