// The workstation program. It reads no command line.

#include "AdminPages.h"
#include "uDlgFirstAdmin.h"
#include "uDlgNetExit.h"
#include "uFormMain.h"
#include "uStartup.h"

#include "uFormSync.h"
#include "uModifyPackage.h"
#include "uRollbackImport.h"
#include "CommonReportQV.h"
#include "FormView.h"
#include "uFormEdit.h"
#include "uFormSearch.h"
#include "uFormStatistic.h"

#include "FontAliases.h"
#include "QtPrompter.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // Before the first font is resolved: the stand-ins of the fonts the printouts name.
    LoadFontAliases(ProgramFontAliasesFile());
    QApplication app(argc, argv);
    platform::RegisterQtPrompter();
    MainFormParts().FormSync = [](TMainServices& main) { return MakeFormSyncPage(main, InstanceGuidText()); };
    RegisterFormEdit();
    RegisterFormView();
    RegisterReportFunctions();
    RegisterAdminPages();
    TfDlgFirstAdmin::Register();
    RegisterFormSearch();
    RegisterFormStatistic();
    RegisterRollbackImport(MainFormParts());
    RegisterModifyPackage(MainFormParts(), InstanceGuidText());
    TStartupHooks hooks;
    hooks.CloseOnTerminationSignal = true;
    return RunArdmoor(app, hooks);
}
