#pragma once
// The private headless office of the office benchmarks.

#include <memory>

namespace platform::office {
class OfficeSession;
}

namespace bench {

struct ProgramFolder;

// A headless office of its own, a child of this process, with its profile and its log beside
// the program folder, made the current office session.
std::shared_ptr<platform::office::OfficeSession> OpenOffice(const ProgramFolder& folder);

} // namespace bench
