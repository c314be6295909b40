#pragma once
// The private headless office of a test program: one per program, started on first use with a
// copy of the seeded profile and a pipe name of its own, installed as the current session and
// ended when the program ends (also after failed tests, and on a fatal signal).

#include "Office.h"

#include <QString>

#include <memory>

namespace testoffice {

std::shared_ptr<platform::office::OfficeSession> Session();

// Another private headless office of this test program, under the name given (its profile and
// log in the program's temporary folder); the caller ends it.
std::shared_ptr<platform::office::OfficeSession> StartOffice(const QString& name);

// Another private office of this test program with windows, on the X display given (":n"), as
// the workstation's office runs: it lays documents out in the background, not at once as a
// headless one does. The caller ends it.
std::shared_ptr<platform::office::OfficeSession> StartOfficeWithWindows(const QString& name,
                                                                        const QByteArray& display);

// The test program's temporary folder (fixtures, saved copies, the office's profile and log).
QString Folder();

} // namespace testoffice
