#pragma once
// The count of the statistics page: the conclusions issued (status 7), issued as duplicates
// (10) and issued in place of an annulled one (11) in a period, for given applicants and
// goods, and their total. It reads the database in windows of 200 ids through the data
// module's work queries and writes nothing.

#include "Exception.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class TDM;

// The conditions as the page holds them.
struct TStatisticConditions {
    std::optional<int32_t> BeginDay; // first issue day (day number), while its picker is shown
    std::optional<int32_t> EndDay;   // last issue day, while its picker is shown
    QStringList Goods;               // the goods rows; empty rows are passed over
    bool GoodsOr = false;            // one goods condition is enough ("Или"), else all ("И")
    QStringList Applicants;          // "name", "name#", "#address" or "name#address"
};

// The result table: row 0 the status texts and "ВСЕГО", row 1 the counts.
struct TStatisticResult {
    std::array<QString, 4> Texts;
    std::array<QString, 4> Counts;
};

// Raised by a hook to end the count at once (its page went away); no attempt is made again.
class EStatisticStopped : public Exception {
public:
    using Exception::Exception;
};

struct TStatisticHooks {
    // Serves the message loop between rows; may raise EStatisticStopped.
    std::function<void()> Serve;
    // The progress in per mille after each window.
    std::function<void(int)> Progress;
};

// True when the conclusion's declarant D and address A pass the applicant rows (no text in
// any row passes every conclusion).
bool ApplicantMatches(const QStringList& rows, const QString& declarant, const QString& address);

// The number of consecutive failed attempts after which the count gives up.
inline constexpr int kStatisticFailureLimit = 2000;
// The same when the failure is a stored value that does not convert (it is read again a few
// times only, so that the count ends within seconds).
inline constexpr int kStatisticValueFailureLimit = 2;

// Counts over dm's database. A failure that persists past the limit raises Exception
// "i>2000 " followed by the last failure's message; other failures raise as they come. The
// issue day of a conclusion is read only when BeginDay or EndDay is given.
TStatisticResult CountStatistic(TDM& dm, const TStatisticConditions& conditions,
                                const TStatisticHooks& hooks);
