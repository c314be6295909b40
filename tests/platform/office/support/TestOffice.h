#pragma once
// The private headless office of a test program: one per program, started on first use with a
// copy of the seeded profile and a pipe name of its own, installed as the current session and
// ended when the program ends (also after failed tests, and on a fatal signal).

#include "platform/office/Office.h"

#include <QString>

#include <memory>

namespace testoffice {

std::shared_ptr<platform::office::OfficeSession> Session();

// The test program's temporary folder (fixtures, saved copies, the office's profile and log).
QString Folder();

} // namespace testoffice
