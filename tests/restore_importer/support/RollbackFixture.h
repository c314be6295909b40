#pragma once
// The fixture of the restore importer's tests: a temporary program folder with the delivered
// Corvane.ini (ImportTraces as the test sets it), a new empty work copy data/temp.sqb made by the
// database format's own statements, the event log written to a file of the test, XML files
// written by the test, the importer program run as it is built (copied into the folder, whose
// work copy it then uses), and the work copy read back by the sqlite3 program.

#include "EventLog.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace rollbacktest {

// The day number of a date (whole days since 30 December 1899).
int64_t Day(int year, int month, int day);

// A child "row" of the root as Python's XML parser reads it: its attributes and the titles of the
// "commodity" elements of its "uGoodsList".
struct TPythonRow {
    QMap<QString, QString> attributes;
    QStringList titles;
};
// What Python's XML parser (expat, through xml.sax: no namespaces, nothing loaded from outside
// the file) reads of each file: nothing where it refuses the file, else its rows (one run of
// Python for all of them).
QList<std::optional<QList<TPythonRow>>> PythonReads(const QStringList& paths);
// Whether Python's XML parser takes each file for well-formed XML.
QList<bool> ExpatAccepts(const QStringList& paths);
// A text in another encoding, as the toolkit's converter (ICU) writes it; UTF-16 with its byte
// order mark.
QByteArray Encoded(const QString& text, const char* encoding);
// The bytes of a text as the importer stores wide texts (UTF-16LE), in upper-case hexadecimal.
QString WideHex(const QString& text);

struct TProgramRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

class RollbackFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString ProgramDir() const;
    QString WorkCopy() const;
    // A new, empty work copy (an old one is removed).
    void MakeWorkCopy() const;
    // Corvane.ini as delivered, with [Log] ImportTraces=value.
    void SetImportTraces(const QString& value) const;
    // Writes an XML file into the program folder and returns its path.
    QString WriteXml(const QString& name, const QByteArray& xml) const;
    // Runs the importer program with the one argument commandLine.
    TProgramRun Run(const QString& commandLine) const;
    // The same, and the peak resident memory of that one process in kilobytes (its own
    // figure, told by the system when it ends) in peakKilobytes.
    TProgramRun RunMeasured(const QString& commandLine, long& peakKilobytes) const;
    // Runs the importer program on a new, empty work copy with the file as its restore file:
    // it must refuse the file with the failure reply and leave the work copy as it was.
    void ExpectRefused(const QByteArray& file) const;
    // The output of the sqlite3 program for one statement on the work copy ("|" between
    // columns, one line per row, no line end after the last).
    QString Sql(const QString& statement) const;

    QList<platform::eventlog::Record> Events() const;
    void ClearEvents() const;

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString eventFile_;
};

} // namespace rollbacktest
