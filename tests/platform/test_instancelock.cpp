// The single-instance lock between real processes: one holder at a time, whatever user runs
// it, freed when the holder ends, and not passed on to programs the holder starts.

#include "InstanceLock.h"

#include "SelfExec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <time.h>

namespace lock = platform::instancelock;

namespace {

constexpr const char* kNameVariable = "CORVANE_TEST_LOCK_NAME";
constexpr uid_t kOtherUser = 65534; // nobody

QString NameFromEnvironment() {
    return QString::fromUtf8(std::getenv(kNameVariable));
}

bool BecomeOtherUser() {
    return ::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0 && ::geteuid() == kOtherUser;
}

int ChildMain(const std::string& mode) {
    if (mode == "hold" || mode == "hold-as-other") {
        if (mode == "hold-as-other" && !BecomeOtherUser())
            return 2;
        selfexec::Say(std::to_string(lock::Acquire(NameFromEnvironment())));
        selfexec::WaitForEndOfInput();
        return 0;
    }
    if (mode == "probe" || mode == "probe-as-other") {
        if (mode == "probe-as-other" && !BecomeOtherUser())
            return 2;
        selfexec::Say(std::to_string(lock::Acquire(NameFromEnvironment())));
        return 0;
    }
    if (mode == "hold-and-start") {
        // Takes the lock, starts a program (this one again) that outlives us, and ends.
        selfexec::Say(std::to_string(lock::Acquire(NameFromEnvironment())));
        selfexec::Child started = selfexec::Spawn("linger");
        selfexec::Say(std::to_string(started.pid));
        started.pid = -1; // left running on purpose
        return 0;
    }
    if (mode == "linger") {
        timespec t{60, 0};
        while (::nanosleep(&t, &t) != 0) {
        }
        return 0;
    }
    return 3;
}

const bool childHandled = selfexec::RunChildModeIfAsked(&ChildMain);

std::string UniqueName() {
    static std::atomic<int> n{0};
    return "Global\\{corvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + "}";
}

selfexec::Child Start(const std::string& mode, const std::string& name) {
    return selfexec::Spawn(mode, {{kNameVariable, name}});
}

// Runs a probe process and returns its answer.
std::string Probe(const std::string& name, const std::string& mode = "probe") {
    selfexec::Child c = Start(mode, name);
    const std::string answer = c.ReadLine();
    EXPECT_EQ(c.Wait(), 0) << "probe " << mode;
    return answer;
}

bool Running(pid_t pid) {
    return ::waitpid(pid, nullptr, WNOHANG) == 0;
}

TEST(InstanceLock, OneHolderAtATimeAcrossProcesses) {
    (void)childHandled;
    const std::string name = UniqueName();

    selfexec::Child first = Start("hold", name);
    ASSERT_EQ(first.ReadLine(), "0");
    EXPECT_EQ(Probe(name), "183");
    EXPECT_EQ(Probe(name), "183");
    // Looking does not take it.
    EXPECT_TRUE(lock::IsTaken(QString::fromStdString(name)));
    EXPECT_TRUE(lock::IsTaken(QString::fromStdString(name)));

    first.CloseInput(); // the holder ends normally
    ASSERT_EQ(first.Wait(), 0);
    EXPECT_FALSE(lock::IsTaken(QString::fromStdString(name)));
    EXPECT_FALSE(lock::IsTaken(QString::fromStdString(name)));
    EXPECT_EQ(Probe(name), "0");

    // A holder that is killed frees the name as well.
    selfexec::Child killed = Start("hold", name);
    ASSERT_EQ(killed.ReadLine(), "0");
    EXPECT_EQ(Probe(name), "183");
    ASSERT_EQ(::kill(killed.pid, SIGKILL), 0);
    killed.Wait();
    EXPECT_EQ(Probe(name), "0");
}

TEST(InstanceLock, HolderOfAnotherUserCounts) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    const std::string name = UniqueName();
    {
        selfexec::Child root = Start("hold", name);
        ASSERT_EQ(root.ReadLine(), "0");
        EXPECT_EQ(Probe(name, "probe-as-other"), "183");
    }
    {
        selfexec::Child other = Start("hold-as-other", name);
        ASSERT_EQ(other.ReadLine(), "0");
        EXPECT_EQ(Probe(name), "183");
    }
}

TEST(InstanceLock, ProgramStartedByTheHolderDoesNotHoldIt) {
    // Orphans of our children become ours, so the started program can be watched and ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string name = UniqueName();

    selfexec::Child holder = Start("hold-and-start", name);
    ASSERT_EQ(holder.ReadLine(), "0");
    const pid_t started = static_cast<pid_t>(std::stol("0" + holder.ReadLine()));
    ASSERT_GT(started, 0);
    ASSERT_EQ(holder.Wait(), 0);

    ASSERT_TRUE(Running(started));
    EXPECT_EQ(Probe(name), "0");
    EXPECT_TRUE(Running(started)) << "the started program must still run during the probe";

    ::kill(started, SIGKILL);
    ::waitpid(started, nullptr, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(InstanceLock, NamesWithinOneProcess) {
    const std::string base = UniqueName();
    const QString shortName = QString::fromStdString(base);
    const QString cyrillic = QString::fromStdString(base) + QStringLiteral("-Заключения");
    // Too long for a socket address: hashed, and names that differ only at the end still differ.
    const QString longA = QString::fromStdString(base) + QString(200, QLatin1Char('a')) + QLatin1Char('1');
    const QString longB = QString::fromStdString(base) + QString(200, QLatin1Char('a')) + QLatin1Char('2');

    for (const QString& n : {shortName, cyrillic, longA, longB}) {
        SCOPED_TRACE(n.toStdString());
        EXPECT_LE(lock::AddressOf(n).size(), 107);
        EXPECT_EQ(lock::Acquire(n), lock::kCreated);
        EXPECT_EQ(lock::Acquire(n), lock::kTaken);
    }
    EXPECT_EQ(lock::AddressOf(shortName), "Corvane.InstanceLock/" + shortName.toUtf8());
    EXPECT_NE(lock::AddressOf(longA), lock::AddressOf(longB));

    // An empty name names no lock.
    EXPECT_EQ(lock::Acquire(QString()), lock::kCreated);
    EXPECT_EQ(lock::Acquire(QString()), lock::kCreated);
}

TEST(InstanceLock, LongNameHeldByAnotherProcess) {
    const std::string name = UniqueName() + std::string(150, 'z');
    selfexec::Child holder = Start("hold", name);
    ASSERT_EQ(holder.ReadLine(), "0");
    EXPECT_EQ(Probe(name), "183");
    EXPECT_EQ(lock::Acquire(QString::fromStdString(name)), lock::kTaken);
}

} // namespace
