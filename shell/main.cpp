// The workstation program. It reads no command line.

#include "uDlgNetExit.h"
#include "uFormMain.h"
#include "uStartup.h"

#include "exchange/uFormSync.h"
#include "conclusions/uFormEdit.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    MainFormParts().FormSync = [](TfMainForm& mainForm) { return MakeFormSyncPage(mainForm, InstanceGuidText()); };
    RegisterFormEdit();
    TStartupHooks hooks;
    hooks.CloseOnTerminationSignal = true;
    return RunArdmoor(app, hooks);
}
