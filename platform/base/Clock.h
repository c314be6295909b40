#pragma once
// Injected time: the clock that says what "now" and "today" are, and the pause service of
// the loops that wait between steps. Both are process-wide and replaceable, so that tests
// run with a fixed date and without waiting.

#include "DateTimeTypes.h"

#include <QDateTime>
#include <QList>
#include <mutex>

namespace platform {

class Clock {
public:
    virtual ~Clock();
    // The current local date and time.
    virtual QDateTime Now() const = 0;
};

// The system's local time.
class SystemClock : public Clock {
public:
    QDateTime Now() const override;
};

// A clock that shows the time it was given until it is set again.
class FixedClock : public Clock {
public:
    explicit FixedClock(const QDateTime& now);
    QDateTime Now() const override;
    void Set(const QDateTime& now);
    void AdvanceMs(qint64 ms);

private:
    mutable std::mutex mutex_;
    QDateTime now_;
};

// The clock in force: the system clock unless SetClock gave another one.
Clock& CurrentClock();
// Puts clock in force (the caller keeps ownership and keeps it alive while it is in force);
// nullptr puts the system clock back.
void SetClock(Clock* clock);

// CurrentClock().Now() as a TDateTime.
TDateTime NowDateTime();
// Today's day number: whole days since 30 December 1899.
int TodayDayNumber();

class Pauser {
public:
    virtual ~Pauser();
    // Waits ms milliseconds (nothing for 0 or less).
    virtual void Pause(int ms) = 0;
};

// Really waits. On the thread of a running QCoreApplication the wait serves that thread's
// events, so that windows keep painting; elsewhere the thread sleeps.
class RealPauser : public Pauser {
public:
    void Pause(int ms) override;
};

// Does not wait: writes down every pause asked for.
class RecordingPauser : public Pauser {
public:
    void Pause(int ms) override;
    QList<int> Pauses() const;
    qint64 TotalMs() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    QList<int> pauses_;
};

// The pause service in force: a RealPauser unless SetPauser gave another one.
Pauser& CurrentPauser();
// Puts pauser in force (the caller keeps ownership); nullptr puts the real one back.
void SetPauser(Pauser* pauser);

} // namespace platform
