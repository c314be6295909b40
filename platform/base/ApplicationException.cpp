/*
 * Holds one process-wide handler in a static and forwards escaped exceptions to it, swallowing
 * anything the handler itself throws.
 */
#include "ApplicationException.h"

#include <utility>

namespace platform {
namespace {

ApplicationExceptionHandler& Installed() {
    static ApplicationExceptionHandler handler;
    return handler;
}

} // namespace

ApplicationExceptionHandler SetApplicationExceptionHandler(ApplicationExceptionHandler handler) {
    return std::exchange(Installed(), std::move(handler));
}

void HandleApplicationException(QObject* sender, const std::exception& e) noexcept {
    try {
        // An empty std::function means that no handler is installed.
        if (Installed())
            Installed()(sender, e);
    } catch (...) {
    }
}

} // namespace platform
