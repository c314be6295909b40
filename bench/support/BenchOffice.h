#pragma once
// The private headless office of the office benchmarks.

#include <memory>
#include <vector>

namespace platform::office {
class OfficeSession;
}

namespace bench {

struct ProgramFolder;

// A headless office of its own, a child of this process, with its profile and its log beside
// the program folder, made the current office session.
std::shared_ptr<platform::office::OfficeSession> OpenOffice(const ProgramFolder& folder);

// The median, least and greatest of the times of a benchmark's rounds (all 0 without rounds).
struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};
Spread SpreadOf(std::vector<double> values);

} // namespace bench
