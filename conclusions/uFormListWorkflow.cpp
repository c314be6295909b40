// The handlers of the list page that hand over to other parts of the program: the status
// workflow of a conclusion (new project, template, delete, issue, spoiled blank, annulment,
// duplicate, issue in place of an annulled one), the exports to Word and Excel, the printed list
// of found conclusions and the batch printing of the list.
//
// Those parts are not in the program yet: each handler is an empty hook until its part is
// added here, and the batch printing's action stays disabled.

#include "uFormList.h"

void TFormList::aNewExecute() {}

void TFormList::aTemplExecute() {}

void TFormList::aDeleteExecute() {}

void TFormList::aCompleteExecute() {}

void TFormList::aBadPaperExecute() {}

void TFormList::aCancelExecute() {}

void TFormList::aDuplicateExecute() {}

void TFormList::aInsteadExecute() {}

void TFormList::aReportCertsExecute() {}

void TFormList::aPasteListExecute() {}

void TFormList::aWinWordCertsExecute() {}

void TFormList::aExportToWordExecute() {}

void TFormList::aReportListSearchExecute() {}
