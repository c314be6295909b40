#pragma once
// Event-log writer, the current user's identity, system error texts and the global mutex.
// Nothing here throws: failures show only in the results.

#include <QString>
#include <QStringList>
#include <cstdint>

// Writes one event-log entry under SourceName with all of Strings (none is allowed).
void WriteEventLog(const QString& SourceName, int EventType, std::uint16_t Category,
                   const QStringList& Strings, std::uint32_t EventId) noexcept;

// The writer of the entries of one event source; one object serves one write.
class TzqEventLoggerW {
public:
    explicit TzqEventLoggerW(const QString& SourceName) noexcept;
    // Deregisters the source when it was registered.
    ~TzqEventLoggerW();
    TzqEventLoggerW(const TzqEventLoggerW&) = delete;
    TzqEventLoggerW& operator=(const TzqEventLoggerW&) = delete;

    // Registers the source on first use and writes the entry with the first StringCount of
    // Strings and the current user. The event type is kept to its low 16 bits.
    void ReportEvent(const QStringList& Strings, int EventType, int StringCount, std::uint32_t EventId,
                     std::uint16_t Category) noexcept;

private:
    QString FSourceName;
    bool FRegistered = false; // the sink needs no registration; this marks the source in use
};

// The effective user of the process: Sid gets "S-1-22-1-<uid>" (the identifier form that maps
// a Unix user id into the security-identifier space), AccountName the user's login name and
// DomainName the host name. Returns false with Sid empty when there is no identity; the names
// stay empty when the account cannot be looked up.
bool GetCurrentUserSid(QString& Sid, QString& AccountName, QString& DomainName) noexcept;

// The system text of a Windows system, network (2100-2999), WinInet (12000-12175) or
// certificate store (0x80092004) error code, ended by CR LF as system texts are; empty for a
// code without a text.
QString SysErrorMessageW(std::uint32_t ErrorCode) noexcept;

// Takes the single-instance lock of Name for the life of the process: 0 when it is new, 183
// when another process holds it, another system error code when it cannot be taken, 1 when
// the routine itself fails.
std::uint32_t CreateGlobalMutex(const QString& Name) noexcept;
