#include "BenchOffice.h"

#include "BenchDatabase.h"

#include "Office.h"

#include <QCoreApplication>

namespace bench {

std::shared_ptr<platform::office::OfficeSession> OpenOffice(const ProgramFolder& folder) {
    using namespace platform::office;
    OfficeStart start;
    start.pipeName = QStringLiteral("corvane_bench_") + QString::number(QCoreApplication::applicationPid());
    start.profileFolder = folder.dir.path() + QStringLiteral("/office-profile");
    start.headless = true;
    start.ownProcess = true;
    start.logFile = folder.dir.path() + QStringLiteral("/office.log");
    // A new profile's first start does the office's one-time work, among it checks of its
    // drawing that go on for seconds after the office answers; the office measured is the
    // second one on the profile, which does none of it.
    OfficeSession::Open(start)->Terminate();
    std::shared_ptr<OfficeSession> office = OfficeSession::Open(start);
    SetCurrentSession(office);
    return office;
}

} // namespace bench
