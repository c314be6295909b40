#pragma once
// The text of the exception a call throws, for tests that check a failure's message.

#include <QString>

#include <functional>

namespace qvtest {

// The Message() of the E that f throws, or "<no exception>" when it throws none.
template <class E> QString MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.Message();
    }
    return QStringLiteral("<no exception>");
}

} // namespace qvtest
