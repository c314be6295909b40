#pragma once
// The start-up and shut-down of the workstation in their order: single instance, identity,
// users and logon, database, the network lock of the database, the list page, the archive
// copy at start, the synchronisation warning, the message loop, and the shut-down.

#include "NetLock.h"
#include "ListFilters.h"

#include <QString>
#include <functional>

class QApplication;
class QDialog;
class TfMainForm;

namespace platform::sqlite {
class Connection;
}

// The name of the lock that keeps the workstation to one instance per machine.
extern const QString ArdmoorMutexName;
// The application's help file (help is shown as HTML).
QString ApplicationHelpFile();

// What a caller may change in the run. Everything left empty behaves as the program does.
struct TStartupHooks {
    // The single-instance lock's name; empty: ArdmoorMutexName.
    QString MutexName;
    // Shows one of the start-up's modal dialogs (TFormDlgNetExit, TfDlgWarningSync,
    // TfDlgAdminPassword) and returns its result; empty: QDialog::exec.
    std::function<int(QDialog& dialog)> ExecDialog;
    // Runs right after the main window was created (before the users and the logon).
    std::function<void(TfMainForm& mainForm)> MainFormCreated;
    // Runs once inside the message loop, after the main window was shown. An exception it
    // throws ends the loop and is handled as one that escaped the loop.
    std::function<void(TfMainForm& mainForm)> InLoop;
    // The termination signal (SIGTERM) closes the main window as the user would, so that the
    // whole shut-down runs (a session that ends, a service manager that stops the program).
    bool CloseOnTerminationSignal = false;
};

// How a run ended.
struct TStartupReport {
    // True when the run ended at once (no shut-down steps, no stop event).
    bool EndedAtOnce = false;
    // The start-up step after which it ended at once (2, 9, 12 or 17); 0 when it shut down.
    int Step = 0;
    // True when an exception escaped start-up or the message loop (it was logged).
    bool Failed = false;
};

// Runs the workstation on app: start-up, the message loop, shut-down. Returns the process's
// exit code.
int RunArdmoor(QApplication& app, const TStartupHooks& hooks = {}, TStartupReport* report = nullptr);

// The network lock of the database: TakeNetLock and ReleaseNetLock (NetLock.h).
