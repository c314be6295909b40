// The workstation program. It reads no command line.

#include "ArdmoorParts.h"
#include "uFormMain.h"
#include "uStartup.h"

#include "FontAliases.h"
#include "QtPrompter.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // Before the first font is resolved: the stand-ins of the fonts the printouts name.
    LoadFontAliases(ProgramFontAliasesFile());
    QApplication app(argc, argv);
    platform::RegisterQtPrompter();
    RegisterArdmoorParts();
    TStartupHooks hooks;
    hooks.CloseOnTerminationSignal = true;
    return RunArdmoor(app, hooks);
}
