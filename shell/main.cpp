// The workstation program. It reads no command line.

#include "uStartup.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    TStartupHooks hooks;
    hooks.CloseOnTerminationSignal = true;
    return RunArdmoor(app, hooks);
}
