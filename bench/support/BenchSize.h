#pragma once
// The size of a benchmark's database. Header only: for every benchmark, those that link no
// shared set-up too.

#include <QtGlobal>

namespace bench {

// BENCH_CONCLUSIONS when set to a positive number, otherwise def: the number of conclusions a
// benchmark generates (its goals are held at its default size and at larger ones).
inline int ConclusionCount(int def) {
    const int n = qEnvironmentVariableIntValue("BENCH_CONCLUSIONS");
    return n > 0 ? n : def;
}

} // namespace bench
