#pragma once
// The files every test folder's tests use: the root of their temporary folders, a file written
// or read whole, and a ZIP file written by a writer that is not ours.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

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

// Writes a ZIP file with Info-ZIP's /usr/bin/zip: the members (plain names, bytes) in order,
// deflated, as files of those names first. A failure fails the running test.
void WriteInfoZip(const QString& path, const QList<QPair<QString, QByteArray>>& members);

// The head of the running test's own executable: its ELF header and program header table, a
// position-independent program of this system that names its interpreter.
QByteArray OwnProgramHead();
// The head with its program interpreter's header made an empty one: what a library's head looks
// like (its dynamic segment, which tells a library from a static program, left out).
QByteArray WithoutInterpreter(QByteArray head);

// How WriteNamedZip writes a member's name.
enum class TZipName {
    Utf8,              // UTF-8, marked as UTF-8 (general purpose flag bit 11)
    Cp866,             // CP866, not marked: as the Windows archivers write Cyrillic names
    Utf8Unmarked,      // UTF-8 bytes, not marked
    Cp1251UnicodePath, // CP1251, not marked, with the UTF-8 name in an Info-ZIP Unicode path field
};
struct TNamedMember {
    QString name;
    TZipName written;
    QByteArray data;
};

// Writes a ZIP file whose headers Python builds field by field (its zipfile marks every name
// that is not ASCII as UTF-8): the members in order, deflated, each name written as given.
// Returns the names Python's zipfile reads back, unmarked names taken as CP866. A failure
// fails the running test.
QStringList WriteNamedZip(const QString& path, const QList<TNamedMember>& members);

} // namespace qvtest
