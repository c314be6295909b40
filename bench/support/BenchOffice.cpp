#include "BenchOffice.h"

#include "BenchDatabase.h"

#include "Office.h"

#include "Exception.h"

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>

namespace bench {

std::shared_ptr<platform::office::OfficeSession> OpenOffice(const ProgramFolder& folder) {
    using namespace platform::office;
    OfficeStart start;
    start.pipeName = QStringLiteral("corvane_bench_") + QString::number(QCoreApplication::applicationPid());
    start.profileFolder = folder.dir.path() + QStringLiteral("/office-profile");
    start.headless = true;
    start.ownProcess = true;
    start.logFile = folder.dir.path() + QStringLiteral("/office.log");
    // The profile is made as the tests' seeded one: its first-start work done, and marked as set
    // up by this version, so that the office measured spends no time on either.
    QProcess seed;
    seed.start(QStringLiteral("sh"),
               {QStringLiteral(CORVANE_SEED_PROFILE), QStringLiteral(CORVANE_SOFFICE), start.profileFolder});
    if (!seed.waitForFinished(300000) || seed.exitStatus() != QProcess::NormalExit || seed.exitCode() != 0)
        throw Exception(QStringLiteral("The office profile was not made: ") +
                        QString::fromLocal8Bit(seed.readAll()).trimmed());
    std::shared_ptr<OfficeSession> office = OfficeSession::Open(start);
    SetCurrentSession(office);
    return office;
}

Spread SpreadOf(std::vector<double> values) {
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return {n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2, values.front(),
            values.back()};
}

} // namespace bench
