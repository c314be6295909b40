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
    // Not 0: both headers give the sizes in a ZIP64 extra field, the content's as this.
    quint64 zip64Size = 0;
};

// Writes a ZIP file whose headers Python builds field by field (its zipfile marks every name
// that is not ASCII as UTF-8): the members in order, deflated, each name written as given.
// Returns the names as ReadZipEntries gives them. A failure fails the running test.
QStringList WriteNamedZip(const QString& path, const QList<TNamedMember>& members);

// Writes a ZIP file with Info-ZIP's zip (/usr/bin/zip) as it is used on Linux, in a UTF-8
// locale: the members (name, bytes) are written as files into a folder of their own and zipped
// from there in order, deflated unless options (zip's own) say otherwise. A failure fails the
// running test.
void WriteInfoZip(const QString& path, const QList<QPair<QString, QByteArray>>& members,
                  const QStringList& options = {});

// A member as Python's zipfile reads it.
struct TZipEntry {
    // Its name: UTF-8 when marked so; unmarked, UTF-8 when its bytes are valid UTF-8 and CP866
    // otherwise. A Unicode path field is not read.
    QString name;
    bool marked = false;      // general purpose flag bit 11
    bool unicodePath = false; // an Info-ZIP Unicode path field (0x7075) in the central directory
};
// The members of the ZIP file in order. A failure fails the running test.
QList<TZipEntry> ReadZipEntries(const QString& path);

// Damages a member of the ZIP file as a transfer cut short would: both of its headers say its
// packed data take 0 bytes, its declared size and check sum stay. Returns what Python's zipfile
// says when it reads the member (empty when it reads it without a complaint). A failure fails
// the running test.
QString EmptyMemberData(const QString& path, const QString& member);

} // namespace qvtest
