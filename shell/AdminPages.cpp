/*
 * Registers the options and users page factories with MainFormParts().
 */
#include "AdminPages.h"

#include "UsersForm.h"
#include "uFormMain.h"
#include "uFormOptions.h"

void RegisterAdminPages() {
    MainFormParts().fFormOptions = MakeFormOptionsPage;
    MainFormParts().fUsers = MakeUsersPage;
}
