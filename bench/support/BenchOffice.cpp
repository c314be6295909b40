#include "BenchOffice.h"

#include "support/BenchDatabase.h"

#include "platform/office/Office.h"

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
    std::shared_ptr<OfficeSession> office = OfficeSession::Open(start);
    SetCurrentSession(office);
    return office;
}

} // namespace bench
