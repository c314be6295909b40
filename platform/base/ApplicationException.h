#pragma once
// The program's handler of failures that escape an event handler of a shared control and would
// reach the application: the program installs its own; without one they are dropped.

#include <exception>
#include <functional>

class QObject;

namespace platform {

using ApplicationExceptionHandler = std::function<void(QObject* sender, const std::exception& e)>;

// Installs handler (an empty one removes it) and returns the one it replaces.
ApplicationExceptionHandler SetApplicationExceptionHandler(ApplicationExceptionHandler handler);
// Hands e to the installed handler; never throws.
void HandleApplicationException(QObject* sender, const std::exception& e) noexcept;

} // namespace platform
