#pragma once
// The programs' event log. An entry goes to the systemd journal as structured fields, or,
// when the environment variable CORVANE_EVENT_LOG names a file, is appended to that file as
// one JSON line (the sink the tests read back).
//
// Journal fields: EVENT_SOURCE, EVENT_ID ("0x%08X"), EVENT_TYPE, EVENT_CATEGORY,
// EVENT_STRING1..n, EVENT_USER (when known), MESSAGE (a one-line summary) and PRIORITY
// (error 3, warning 4, audit failure 5, everything else 6).
//
// File line: {"time":"<ISO-8601 UTC>","source":...,"id":"0x%08X","type":n,"category":n,
// "strings":[...],"user":...,"pid":n}, UTF-8, ended by a line feed. Every line is appended
// with a single write() on a descriptor opened with O_APPEND, so the lines of processes that
// write at the same time never interleave.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace platform::eventlog {

// Event types.
inline constexpr int kSuccess = 0;
inline constexpr int kError = 1;
inline constexpr int kWarning = 2;
inline constexpr int kInformation = 4;
inline constexpr int kAuditSuccess = 8;
inline constexpr int kAuditFailure = 16;

// The environment variable that selects the file sink.
inline constexpr const char* kFileSinkVariable = "CORVANE_EVENT_LOG";

struct Record {
    QString source;
    int type = kInformation;
    std::uint16_t category = 0;
    std::uint32_t eventId = 0;
    QStringList strings;
    QString user; // account name of the writer; empty when unknown

    // Stamped by Write at the moment of writing; filled by ReadFile.
    QDateTime time;
    qint64 pid = 0;
};

// Writes one entry. Never throws: an entry that cannot be written is lost without notice.
void Write(const Record& record) noexcept;

// The entries of a file written by the file sink, in file order. A missing file holds no
// entries. Throws EInOutError when the file cannot be read and Exception when a line is not
// a complete entry.
QList<Record> ReadFile(const QString& path);

} // namespace platform::eventlog
