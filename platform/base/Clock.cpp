/*
 * Keeps the process-wide clock and pauser as atomic pointers that fall back to static system and
 * real instances while they are null; FixedClock and RecordingPauser guard their state with a
 * mutex, so tests may use them from several threads.
 */
#include "Clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>

namespace platform {

namespace {
SystemClock& TheSystemClock() {
    static SystemClock clock;
    return clock;
}
RealPauser& TheRealPauser() {
    static RealPauser pauser;
    return pauser;
}
std::atomic<Clock*> currentClock{nullptr};
std::atomic<Pauser*> currentPauser{nullptr};
} // namespace

Clock::~Clock() = default;

QDateTime SystemClock::Now() const {
    return QDateTime::currentDateTime();
}

FixedClock::FixedClock(const QDateTime& now) : now_(now) {}

QDateTime FixedClock::Now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void FixedClock::Set(const QDateTime& now) {
    std::lock_guard lock(mutex_);
    now_ = now;
}

void FixedClock::AdvanceMs(qint64 ms) {
    std::lock_guard lock(mutex_);
    now_ = now_.addMSecs(ms);
}

Clock& CurrentClock() {
    // The acquire load pairs with the release store in SetClock, so a clock published by one
    // thread is seen fully built by another; the pointer is not owned here.
    Clock* c = currentClock.load(std::memory_order_acquire);
    return c ? *c : TheSystemClock();
}

void SetClock(Clock* clock) {
    currentClock.store(clock, std::memory_order_release);
}

TDateTime NowDateTime() {
    return ToTDateTime(CurrentClock().Now());
}

int TodayDayNumber() {
    return static_cast<int>(DaysFromDayZero(CurrentClock().Now().date()));
}

Pauser::~Pauser() = default;

void RealPauser::Pause(int ms) {
    if (ms <= 0)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    // On the application thread, a nested event loop quits on a precise single-shot timer, so
    // events are still processed while waiting.
    if (app && QThread::currentThread() == app->thread()) {
        QEventLoop loop;
        QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        return;
    }
    QThread::msleep(static_cast<unsigned long>(ms));
}

void RecordingPauser::Pause(int ms) {
    std::lock_guard lock(mutex_);
    pauses_.append(ms);
}

QList<int> RecordingPauser::Pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
}

qint64 RecordingPauser::TotalMs() const {
    std::lock_guard lock(mutex_);
    // The sum is kept in qint64 and counts only positive pauses, which Pause would not wait for:
    // pauses 100, -5, 0 and 250 give 350.
    qint64 total = 0;
    for (int ms : pauses_)
        total += ms > 0 ? ms : 0;
    return total;
}

void RecordingPauser::Clear() {
    std::lock_guard lock(mutex_);
    pauses_.clear();
}

Pauser& CurrentPauser() {
    Pauser* p = currentPauser.load(std::memory_order_acquire);
    return p ? *p : TheRealPauser();
}

void SetPauser(Pauser* pauser) {
    currentPauser.store(pauser, std::memory_order_release);
}

} // namespace platform
