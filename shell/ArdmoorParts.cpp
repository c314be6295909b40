/*
 * Fills MainFormParts() by calling each module's registration in turn; two of them get the
 * registry itself and the instance guid text passed in.
 */
#include "ArdmoorParts.h"

#include "AdminPages.h"
#include "uDlgFirstAdmin.h"

#include "CommonReportQV.h"
#include "FormView.h"
#include "uFormEdit.h"
#include "uFormSearch.h"
#include "uFormStatistic.h"
#include "uFormSync.h"
#include "uModifyPackage.h"
#include "uRollbackImport.h"

#include "MainServices.h"
#include "NetLock.h"

void RegisterArdmoorParts() {
    // The guid text is read inside the lambda, so each page made takes the value current at that
    // moment.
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
}
