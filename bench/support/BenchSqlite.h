#pragma once
// The bare SQLite connections of the benchmarks' baselines. Header only: for the benchmarks
// that link SQLite themselves.

#include <QFile>
#include <QString>

#include <sqlite3.h>

#include <QtGlobal>

namespace bench {

// Ends the program with SQLite's message when rc is a failure.
inline void CheckSqlite(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        qFatal("%s: %s", what, sqlite3_errmsg(db));
}

// A connection of its own to the existing database file, for reading and writing, that waits up
// to 5 seconds for a lock; ends the program when the file cannot be opened.
inline sqlite3* OpenBareConnection(const QString& path) {
    sqlite3* db = nullptr;
    CheckSqlite(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr), db,
                "open");
    sqlite3_busy_timeout(db, 5000);
    return db;
}

} // namespace bench
